/*
 * Checks how a kernel release string becomes a three-part version, first with literal strings and
 * then against the running machine. The good cases fix which trailing text is dropped and that a
 * missing patch number counts as zero; the failing ones fix the text of the exception. The last
 * part takes its expected values from uname and sysconf, so it holds on whatever host runs it.
 */
#include "FHSystem.h"

#include "Platform/Error.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

TEST(FHSystem, VersionFromTheKernelRelease)
{
    using V = FHSystem::SystemVersion;
    const struct {
        const char *release;
        V version;
    } cases[] = {
        {"6.1.0-18-amd64", {6, 1, 0}},
        {"5.10.209", {5, 10, 209}},
        {"4.19", {4, 19, 0}},
        {"6.8.0-rc3+", {6, 8, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FHSystem::systemVersionFromRelease(QLatin1String(c.release)), c.version) << c.release;

    // A major or minor number that cannot be read throws, unlike a missing patch number: "6" gets
    // past the major and fails on the minor.
    const struct {
        const char *release;
        const char *reason;
    } failures[] = {{"", "gestaltSystemVersionMajor returned -1"},
                    {"linux", "gestaltSystemVersionMajor returned -1"},
                    {"6", "gestaltSystemVersionMinor returned -1"}};
    for (const auto &f : failures) {
        try {
            FHSystem::systemVersionFromRelease(QLatin1String(f.release));
            ADD_FAILURE() << f.release;
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.name(), QStringLiteral("InternalInconsistency"));
            EXPECT_EQ(e.reason(), QLatin1String(f.reason));
        }
    }

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(FHSystem::systemVersion(), FHSystem::systemVersionFromRelease(QString::fromLatin1(names.release)));
    EXPECT_TRUE(FHSystem::isMacOSX1040OrLater());
    // The product is formed in 64 bits because page count times page size no longer fits 32 bits
    // from 4 GiB on; the quotient alone is narrowed.
    EXPECT_EQ(FHSystem::physicalRAMSizeInMegabytes(),
              quint32(quint64(sysconf(_SC_PHYS_PAGES)) * quint64(sysconf(_SC_PAGESIZE)) / (1024 * 1024)));
}
