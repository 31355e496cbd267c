/*
 * Asks the kernel for its version with uname() and for the installed memory with sysconf(), and
 * raises an assertion when either gives no usable answer. The version text is parsed separately,
 * so the parser also works on a text from elsewhere.
 */
#include "FHSystem.h"

#include "Platform/Log.h"

#include <QRegularExpression>
#include <cerrno>
#include <sys/utsname.h>
#include <unistd.h>

FHSystem::SystemVersion FHSystem::systemVersionFromRelease(const QString &release)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+)(?:\\.(\\d+))?)?"));
    const QRegularExpressionMatch match = pattern.match(release);
    bool ok = false;
    const quint32 major = match.captured(1).toUInt(&ok);
    FH_ASSERT(ok, QStringLiteral("gestaltSystemVersionMajor returned %1").arg(-1));
    // For a text such as "6" the second capture is empty, so toUInt() clears `ok` and the
    // assertion fires.
    const quint32 minor = match.captured(2).toUInt(&ok);
    FH_ASSERT(ok, QStringLiteral("gestaltSystemVersionMinor returned %1").arg(-1));
    const QString patch = match.captured(3);
    // Without patch text `ok` still holds the minor number's success, so "6.1-rc3" gives 6, 1, 0.
    const quint32 patchLevel = patch.isEmpty() ? 0 : patch.toUInt(&ok);
    FH_ASSERT(ok, QStringLiteral("gestaltSystemVersionBugFix returned %1").arg(-1));
    return {major, minor, patchLevel};
}

FHSystem::SystemVersion FHSystem::systemVersion()
{
    // Made once; a query that throws is tried again on the next call.
    static const SystemVersion version = [] {
        utsname names{};
        FH_ASSERT(uname(&names) == 0, QStringLiteral("gestaltSystemVersionMajor returned %1").arg(errno));
        return systemVersionFromRelease(QString::fromLatin1(names.release));
    }();
    return version;
}

quint32 FHSystem::physicalRAMSizeInMegabytes()
{
    // sysconf() can return -1 without setting errno; clearing it first keeps an older error out of
    // the message.
    errno = 0;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    FH_ASSERT(pages > 0 && pageSize > 0,
              QStringLiteral("gestaltPhysicalRAMSizeInMegabytes returned %1").arg(errno ? errno : -1));
    // Multiplied in 64 bits before dividing: 4194304 pages of 4096 bytes give 16384.
    return quint32(quint64(pages) * quint64(pageSize) / (1024 * 1024));
}
