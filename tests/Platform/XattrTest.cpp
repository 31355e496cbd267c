/*
 * Checks the list, get, set and remove functions of platform::xattr on a real file in a temporary
 * folder. set and remove return an error that is empty on success, while list and get return an
 * optional and can fill an error passed by pointer. Raw system calls are mixed in to see what the
 * file system really holds. The tests cover the mapping of names, the contents of errors and the
 * treatment of symbolic links.
 */
#include "Platform/Xattr.h"

#include "TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace platform;

class XattrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, so the tests never run against a file system
        // without user attributes.
        if (!qmtest::supportsUserXattrs(m_dir.path()))
            GTEST_SKIP() << "no user extended attributes here";
        m_file = m_dir.file(QStringLiteral("file"));
        ASSERT_TRUE(qmtest::writeFile(m_file, "content"));
    }
    qmtest::TempDir m_dir;
    QString m_file;
};

TEST_F(XattrTest, RoundTripWithoutTheUserPrefix)
{
    // Starts out filled, so the later comparison shows that a successful call clears an old error.
    MaybeError error = Error::make(QStringLiteral("x"), 1, QString());
    const std::optional<xattr::Attributes> none = xattr::list(m_file, xattr::Links::DontFollow, &error);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
    EXPECT_EQ(error, std::nullopt);

    // Sixteen bytes beginning with a zero, so a value handled as a C string would come back empty.
    const QByteArray uuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray large(3000, 'L');
    EXPECT_EQ(xattr::set(m_file, QStringLiteral("zez.ededudaveroverovor.ovuvedid.urez"), uuid), std::nullopt);
    // An empty value is still an attribute: it is listed, and get returns an empty array instead
    // of nullopt.
    EXPECT_EQ(xattr::set(m_file, QStringLiteral("empty"), QByteArray()), std::nullopt);
    EXPECT_EQ(xattr::set(m_file, QStringLiteral("large"), large), std::nullopt);
    // Only "user." attributes are ours; a trusted one (root only) is not reported.
    ::setxattr(QFile::encodeName(m_file).constData(), "trusted.qm-other", "t", 1, 0);

    char raw[32];
    // Asks the system directly, which shows that set added "user." to the name. The 16 is the
    // length of the stored value.
    EXPECT_EQ(::getxattr(QFile::encodeName(m_file).constData(), "user.zez.ededudaveroverovor.ovuvedid.urez", raw,
                         sizeof raw),
              16);
    const xattr::Attributes expected{{QStringLiteral("zez.ededudaveroverovor.ovuvedid.urez"), uuid},
                                     {QStringLiteral("empty"), QByteArray()},
                                     {QStringLiteral("large"), large}};
    EXPECT_EQ(xattr::list(m_file), expected);
    EXPECT_EQ(xattr::get(m_file, QStringLiteral("zez.ededudaveroverovor.ovuvedid.urez")), uuid);
    EXPECT_EQ(xattr::get(m_file, QStringLiteral("empty")), QByteArray());

    // The new value replaces all 3000 bytes, leaving just the five of "short".
    EXPECT_EQ(xattr::set(m_file, QStringLiteral("large"), "short"), std::nullopt);
    EXPECT_EQ(xattr::get(m_file, QStringLiteral("large")), QByteArray("short"));
    EXPECT_EQ(xattr::remove(m_file, QStringLiteral("empty")), std::nullopt);
    EXPECT_EQ(xattr::list(m_file)->keys(),
              (QStringList{QStringLiteral("large"), QStringLiteral("zez.ededudaveroverovor.ovuvedid.urez")}));
}

TEST_F(XattrTest, ErrorsCarryErrnoAndPath)
{
    MaybeError error;
    // A missing attribute gives nullopt, and the error code tells it apart from other failures.
    EXPECT_EQ(xattr::get(m_file, QStringLiteral("missing"), xattr::Links::DontFollow, &error), std::nullopt);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ENODATA);
    EXPECT_TRUE(error->description.startsWith(m_file)) << error->description.toStdString();

    const MaybeError removed = xattr::remove(m_file, QStringLiteral("missing"));
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->code, ENODATA);

    const QString absent = m_dir.file(QStringLiteral("absent"));
    // error still holds ENODATA from the first call, so these checks also show that a new failure
    // overwrites it.
    EXPECT_EQ(xattr::list(absent, xattr::Links::DontFollow, &error), std::nullopt);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, QStringLiteral("POSIX"));
    EXPECT_EQ(error->description, absent + QStringLiteral(": No such file or directory"));
    const MaybeError setError = xattr::set(absent, QStringLiteral("a"), "b");
    ASSERT_TRUE(setError.has_value());
    EXPECT_EQ(setError->code, ENOENT);
}

TEST_F(XattrTest, FinalLinkFollowedOnlyWhenAsked)
{
    const QString link = m_dir.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(m_file, link));
    // With Follow the value lands on the target, where it can be read through the file's own path.
    EXPECT_EQ(xattr::set(link, QStringLiteral("via-link"), "v", xattr::Links::Follow), std::nullopt);
    EXPECT_EQ(xattr::get(m_file, QStringLiteral("via-link")), QByteArray("v"));
    EXPECT_EQ(xattr::list(link, xattr::Links::Follow), (xattr::Attributes{{QStringLiteral("via-link"), "v"}}));
    // The default does not follow: the link itself has no attributes, which is an empty result and
    // not an error.
    EXPECT_EQ(xattr::list(link), xattr::Attributes());
    EXPECT_EQ(xattr::get(link, QStringLiteral("via-link")), std::nullopt);
    // The link itself cannot carry user attributes.
    EXPECT_TRUE(xattr::set(link, QStringLiteral("on-link"), "x").has_value());
    // The refused set must not have fallen through to the target, so "via-link" is still its only
    // attribute.
    EXPECT_EQ(xattr::list(m_file)->keys(), QStringList{QStringLiteral("via-link")});
    EXPECT_EQ(xattr::remove(link, QStringLiteral("via-link"), xattr::Links::Follow), std::nullopt);
    EXPECT_EQ(xattr::list(m_file), xattr::Attributes());
}
