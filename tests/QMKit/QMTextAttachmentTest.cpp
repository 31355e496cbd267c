/*
 * Checks how an attachment fills its attribute map from the file it wraps, and how resizing and
 * normalising rewrite that map. A decodable picture adds its pixel size to the defaults, which an
 * attachment without a file has too. Copies of an attachment share one cached export, and it
 * counts only for the attributes it was made from. Code that changes attributes and also wants a
 * cached export must therefore set the export last.
 */
#include "QMTextAttachment.h"

#include "QMMediaAttributes.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(TextAttachment, DefaultAttributes)
{
    const QMTextAttachment none;
    EXPECT_EQ(none.mediaAttributes().size(), 12);
    EXPECT_FALSE(none.mediaAttributes().contains(QMMediaAttributes::kOriginalWidth));
    EXPECT_TRUE(none.image().isNull());

    const QMTextAttachment undecodable(FileWrapper::regularFile("%PDF-1.4 not an image", QStringLiteral("notes.pdf")));
    EXPECT_EQ(undecodable.mediaAttributes().size(), 12);

    // The two entries beyond the default 12 are the original width and height, held as qint64
    // here. No display width was set, so the width getter answers with the original 64.
    const QMTextAttachment picture(FileWrapper::regularFile(qmtest::pngBytes(64, 48), QStringLiteral("p.png")));
    EXPECT_EQ(picture.mediaAttributes().size(), 14);
    EXPECT_EQ(picture.mediaAttributes().value(QMMediaAttributes::kOriginalWidth), QVariant(qint64(64)));
    EXPECT_EQ(picture.mediaAttributes().value(QMMediaAttributes::kOriginalHeight), QVariant(qint64(48)));
    EXPECT_EQ(picture.mediaAttributesWidth(), QVariant(qint64(64)));
    EXPECT_EQ(picture.image().size(), QSize(64, 48));

    // A folder gives no image.
    const QMTextAttachment folder(FileWrapper::directory({}, QStringLiteral("x.htmld")));
    EXPECT_TRUE(folder.image().isNull());
}

TEST(TextAttachment, ResizeBookkeeping)
{
    QMTextAttachment plain(FileWrapper::regularFile(qmtest::pngBytes(10, 10), QStringLiteral("a.png")));
    plain.updateImageSize(QSizeF(5, 4), 1.0);
    EXPECT_EQ(plain.mediaAttributes().value(QMMediaAttributes::kOriginalWidth), QVariant(5.0));
    EXPECT_EQ(plain.mediaAttributes().value(QMMediaAttributes::kOriginalHeight), QVariant(4.0));
    EXPECT_EQ(plain.mediaAttributes().value(QMMediaAttributes::kScale), QVariant(1.0));
    EXPECT_FALSE(plain.mediaAttributes().contains(QMMediaAttributes::kWidth));

    // The first attachment had no display width, so its resize left kWidth out. This copy has one,
    // which the resize must replace, 200 becoming 8, while the unset height stays unset.
    QMTextAttachment sized = plain;
    sized.setMediaAttributesWidth(200.0);
    sized.setCachedImage("old export");
    sized.updateImageSize(QSizeF(8, 6), 0.5);
    EXPECT_EQ(sized.mediaAttributesWidth(), QVariant(8.0));
    EXPECT_FALSE(sized.mediaAttributes().contains(QMMediaAttributes::kHeight));
    EXPECT_TRUE(sized.cachedImage().isEmpty());
}

TEST(TextAttachment, NormalisingShrinksOnlyJPEGFilesShownSmaller)
{
    QImage image(100, 80, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    const QByteArray jpeg = buffer.data();

    const struct {
        const char *name;
        double scale;
        bool normalised;
    } cases[] = {
        {"Photo.JPG", 0.5, true},
        {"photo.jpeg", 0.5, false},  // the other extension is left alone
        {"photo.jpg", 1.0, false},   // shown at its own size
        {"photo.jpg", 2.0, false},   // never enlarged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QMTextAttachment attachment(FileWrapper::regularFile(jpeg, QLatin1String(c.name)));
        // The scale goes in before the export, because changing an attribute empties the cache and
        // the last check on the cache would then prove nothing.
        attachment.setMediaAttribute(QMMediaAttributes::kScale, c.scale);
        attachment.setCachedImage("old export");
        const QMTextAttachment before = attachment;
        EXPECT_EQ(attachment.normalise(), c.normalised);
        if (!c.normalised) {
            EXPECT_TRUE(attachment == before);
            continue;
        }
        EXPECT_EQ(attachment.fileWrapper().preferredFilename(), QLatin1String(c.name));
        // 100 by 80 at scale 0.5 becomes a real 50 by 40 picture. The scale returns to 1.0 with
        // it, so the size on the page stays the same.
        EXPECT_EQ(attachment.image().size(), QSize(50, 40));
        EXPECT_EQ(QMTextAttachmentAttributes::originalWidth(attachment.mediaAttributes()), 50);
        EXPECT_EQ(QMTextAttachmentAttributes::originalHeight(attachment.mediaAttributes()), 40);
        EXPECT_EQ(QMTextAttachmentAttributes::scale(attachment.mediaAttributes()), 1.0);
        EXPECT_TRUE(attachment.cachedImage().isEmpty());
    }
}

TEST(TextAttachment, AnExportOfAnOldSnapshotNeverFillsTheCacheForNewAttributes)
{
    QMTextAttachment live(FileWrapper::regularFile(qmtest::pngBytes(4, 4), QStringLiteral("a.png")));
    live.setCachedImage("first");

    // The exporter works on a snapshot; the editor changes the live attachment meanwhile.
    QMTextAttachment snapshot = live;
    EXPECT_EQ(snapshot.cachedImage(), QByteArray("first"));
    // The change empties the shared cache, so the older copy loses the export as well.
    live.setMediaAttribute(QMMediaAttributes::kRotation, 90.0);
    EXPECT_TRUE(live.cachedImage().isEmpty());
    EXPECT_TRUE(snapshot.cachedImage().isEmpty());
    // The thread works on its own copy, and mutable lets the lambda call a modifying method on it.
    // Joining before the next check makes sure that the late write has happened.
    std::thread exporter([snapshot]() mutable { snapshot.setCachedImage("exported with the old rotation"); });
    exporter.join();
    EXPECT_TRUE(live.cachedImage().isEmpty());

    // A snapshot of the current attributes fills it for all copies.
    QMTextAttachment current = live;
    current.setCachedImage("rotated");
    EXPECT_EQ(live.cachedImage(), QByteArray("rotated"));
    live.clearCachedImage();
    EXPECT_TRUE(current.cachedImage().isEmpty());
    EXPECT_TRUE(live == current);
}
