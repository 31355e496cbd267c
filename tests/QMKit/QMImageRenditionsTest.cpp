/*
 * Checks what is read from an image header and what the export paths write, using gradients saved
 * through libvips. One group tags a landscape file as turned, so stored and upright sizes differ
 * and a mix-up shows in the output size. Another cuts a JPEG in half and expects each export route
 * to fail without leaving an output file.
 */
#include "QMImageIO.h"
#include "QMMediaExport.h"
#include "QMQTExport.h"
#include "QMVipsSupport.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using mediafixtures::gradient;

// The file format follows from the extension of the path, which is returned so that calls can be
// nested.
QString save(const vips::VImage &image, const QString &path)
{
    image.write_to_file(QFile::encodeName(path).constData());
    return path;
}

// A JPEG whose data stops halfway: libvips would otherwise draw the rest grey.
QString truncatedJPEG(const QString &path)
{
    // The whole picture stays beside the cut one, as "cut.jpg.whole.jpg" for "cut.jpg". The name
    // must still end in ".jpg" for libvips to choose the JPEG saver.
    const QString whole = save(gradient(400, 300), path + ".whole.jpg");
    const QByteArray bytes = qmtest::readFile(whole);
    qmtest::writeFile(path, bytes.left(bytes.size() / 2));
    return path;
}

TEST(ImageRenditions, OneHeaderReadGivesCodecFullSizeAndOrientation)
{
    qmtest::TempDir dir;
    // Wider than 16 bits hold: the description record wraps, the header does not.
    const QString panorama = save(gradient(40000, 8), dir.file("panorama.png"));
    // As a signed 16-bit number, 40000 would turn into 40000 - 65536 = -25536.
    const std::optional<QMImageHeader> wide = QMQTExport::readImageHeader(panorama);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->codecType, QByteArray("png "));
    EXPECT_EQ(wide->width, 40000);
    EXPECT_EQ(wide->orientation, 1);

    const QString portrait = save(gradient(300, 200), dir.file("portrait.jpg"));
    mediafixtures::setExifOrientation(portrait, 6);
    const std::optional<QMImageHeader> turned = QMQTExport::readImageHeader(portrait);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->codecType, QByteArray("jpeg"));
    // Width and height are as stored; only orientedSize() swaps them for the quarter turn.
    EXPECT_EQ(QSize(turned->width, turned->height), QSize(300, 200));
    EXPECT_EQ(turned->orientation, 6);
    EXPECT_EQ(turned->orientedSize(), QSize(200, 300));

    qmtest::writeFile(dir.file("text.jpg"), "not a picture");
    EXPECT_FALSE(QMQTExport::readImageHeader(dir.file("text.jpg")));
    EXPECT_FALSE(QMQTExport::readImageHeader(dir.file("missing.jpg")));
}

TEST(ImageRenditions, SizesAndSquaresAreTakenAgainstTheUprightPicture)
{
    qmtest::TempDir dir;
    const QString portrait = save(gradient(300, 200), dir.file("portrait.jpg"));
    mediafixtures::setExifOrientation(portrait, 6);
    const std::vector<QMImageRendition> renditions{
        {160, 160, false, dir.file("full.jpg")},
        {64, 96, true, dir.file("square.jpg")},
        {500, 450, false, dir.file("larger.jpg")},
    };
    platform::MaybeError error;
    // One call writes all three files. Upright, the picture is 200 x 300, so the 160 x 160 box
    // scales by 160/300 to 106.7 x 160, rounded to 107. The square takes the shorter box side, 64.
    // The 500 x 450 box scales by 1.5 to 300 x 450, so renditions may be enlarged, unlike
    // thumbnails.
    ASSERT_EQ(QMQTExport::exportRenditions(portrait, {}, renditions, 768, &error), 0);
    EXPECT_FALSE(error);
    // Upright 200 x 300: the box's height limits the portrait, not its stored width.
    EXPECT_EQ(QMImage::fullResolutionSize(dir.file("full.jpg")), QSize(107, 160));
    EXPECT_EQ(QMImage::fullResolutionSize(dir.file("square.jpg")), QSize(64, 64));
    EXPECT_EQ(QMImage::fullResolutionSize(dir.file("larger.jpg")), QSize(300, 450));
    // Written upright and without metadata.
    EXPECT_EQ(QMQTExport::readImageHeader(dir.file("full.jpg"))->orientation, 1);

    // From bytes as from a file.
    const QByteArray png = qmtest::pngBytes(40, 20);
    // With an empty path the bytes are the source; 40 x 20 scaled by a quarter gives 10 x 5.
    ASSERT_EQ(QMQTExport::exportRenditions({}, png, {{10, 10, false, dir.file("bytes.jpg")}}, 512), 0);
    EXPECT_EQ(QMImage::fullResolutionSize(dir.file("bytes.jpg")), QSize(10, 5));

    // A size of zero leaves nothing to draw.
    EXPECT_EQ(QMQTExport::exportRenditions(portrait, {}, {{0, 50, false, dir.file("none.jpg")}}, 512, &error),
              QMQTExport::kParamErr);
    EXPECT_TRUE(error);
    EXPECT_FALSE(qmtest::exists(dir.file("none.jpg")));
}

TEST(ImageRenditions, APhotoThatEndsEarlyIsUnreadableForEveryExport)
{
    qmtest::TempDir dir;
    const QString cut = truncatedJPEG(dir.file("cut.jpg"));
    platform::MaybeError error;
    EXPECT_EQ(QMQTExport::exportRenditions(cut, {}, {{100, 100, false, dir.file("r.jpg")}}, 512, &error),
              QMQTExport::kParamErr);
    ASSERT_TRUE(error);
    // The message must name the source file, so the user can tell which photo failed.
    EXPECT_TRUE(error->description.contains(cut)) << error->description.toStdString();
    EXPECT_FALSE(qmtest::exists(dir.file("r.jpg")));

    QMQTExport exporter(cut);
    exporter.setDestination(dir.file("e.jpg"));
    exporter.setWidth(100);
    exporter.setHeight(100);
    EXPECT_EQ(exporter.exportImage(), QMQTExport::kParamErr);
    EXPECT_FALSE(qmtest::exists(dir.file("e.jpg")));

    EXPECT_TRUE(QMImageIO::thumbnailFromFile(cut, 64).isNull());

    // A styled text's picture takes the failed-attachment path: nothing written.
    qmtest::TempDir out;
    // The output goes to a directory of its own, because the first one already holds the source
    // files and could not be checked for emptiness.
    QMMediaExport::AttachmentFile file;
    file.preferredFileName = "cut.jpg";
    file.contents = qmtest::readFile(cut);
    file.mediaAttributes = QVariantMap{{"lockratios", true}, {"scale", 0.5}};
    EXPECT_EQ(QMMediaExport::exportAttachment(file, "P", 1, out.path(), QMMediaExport::kFormatNone, 512, 0).outcome,
              QMMediaExport::AttachmentResult::Outcome::WriteFailed);
    EXPECT_TRUE(QDir(out.path()).isEmpty());
}

}  // namespace
