/*
 * Writes a dictionary of extended attributes to a real file and reads it back, then tries links
 * and missing paths. An empty optional means failure with the details in error, whereas an empty
 * map means the item was read and has no attributes. The test skips itself where the file system
 * does not support user attributes.
 */
#include "FHExtendedAttributesSupport.h"

#include "Platform/Log.h"
#include "TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(FHExtendedAttributesSupport, ReadAndWriteDictionaries)
{
    qmtest::TempDir dir;
    if (!qmtest::supportsUserXattrs(dir.path()))
        GTEST_SKIP() << "no user extended attributes here";
    const QString file = dir.file(QStringLiteral("f"));
    ASSERT_TRUE(qmtest::writeFile(file, "x"));
    platform::Error error;

    const std::optional<QVariantMap> none = FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(file, false, &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());

    platform::LogCapture capture;
    // The integer is there to be refused, since values must be byte arrays. The length of 2 is
    // given explicitly because the data starts with a zero byte, which would otherwise end the
    // literal.
    const QVariantMap attributes{{QStringLiteral("one"), QByteArray("1")},
                                 {QStringLiteral("number"), 42},
                                 {QStringLiteral("two"), QByteArray("\x00\x01", 2)}};
    // A value of the wrong type is skipped with a warning and does not fail the call; the other
    // two are still written.
    EXPECT_TRUE(FHExtendedAttributesSupport::setExtendedAttributes(attributes, file, &error));
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: Skipping non-NSData value in extended attributes dictionary: 42")));
    const std::optional<QVariantMap> read = FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(file, false, &error);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (QVariantMap{{QStringLiteral("one"), QByteArray("1")}, {QStringLiteral("two"), QByteArray("\x00\x01", 2)}}));

    // A final link is followed only when asked.
    const QString link = dir.file(QStringLiteral("link"));
    // The target "f" is relative, so it resolves against the folder that holds the link.
    ASSERT_EQ(::symlink("f", QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(link, true, &error), read);
    const std::optional<QVariantMap> ofLink = FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(link, false, &error);
    ASSERT_TRUE(ofLink);
    EXPECT_TRUE(ofLink->isEmpty());

    EXPECT_FALSE(FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(dir.file(QStringLiteral("gone")), false, &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(FHExtendedAttributesSupport::setExtendedAttributes({{QStringLiteral("a"), QByteArray("1")}},
                                                                    dir.file(QStringLiteral("gone")), &error));
    EXPECT_EQ(error.code, ENOENT);
}
