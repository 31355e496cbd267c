/*
 * Writes small picture files to a temporary directory, then reads them back to check EXIF values,
 * pixel sizes, JPEG detection and thumbnails. The pictures come from libvips and the tags from
 * Exiv2, so the readers are tested on files that other code produced. A failed read is expected as
 * an empty optional, an invalid size or a null image, depending on the call.
 */
#include "QMImageIO.h"
#include "QMVipsSupport.h"
#include "Platform/Log.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QFile>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

namespace {

// libvips takes saver settings in brackets after the file name, so options such as
// "[compression=jpeg]" are appended to the encoded path. The returned path leaves them out and
// names the real file.
QString savePlain(const QString &path, int width, int height, const char *options = "")
{
    QMVips::ensureStarted();
    // A constant image takes its size from the black one and its three bands from the three
    // values.
    const vips::VImage image = vips::VImage::black(width, height).new_from_image({200, 100, 50});
    image.write_to_file((QFile::encodeName(path) + options).constData());
    return path;
}

TEST(Exif, CameraValuesComeBackTyped)
{
    qmtest::TempDir dir;
    const QString photo = savePlain(dir.file("photo.jpg"), 64, 48);
    {
        // The tags reach the file only with writeMetadata(), and the inner scope releases the
        // Exiv2 image before the file is read again.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
        image->readMetadata();
        Exiv2::ExifData &exif = image->exifData();
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
        // Deliberately unlike the real 64 x 48 pixels, so the later check proves that the tag is
        // reported and not the picture's size.
        exif["Exif.Photo.PixelXDimension"] = uint32_t(3072);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(2304);
        exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(1, 0);
        exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
        exif["Exif.Photo.SubSecTime"] = "42";
        Exiv2::DataValue version(Exiv2::undefined);
        version.read("48 50 50 49");  // "0221"
        exif["Exif.Photo.ExifVersion"].setValue(&version);
        Exiv2::DataValue flashPix(Exiv2::undefined);
        flashPix.read("48 49 48 48");  // "0100"
        exif["Exif.Photo.FlashpixVersion"].setValue(&flashPix);
        image->writeMetadata();
    }

    const std::optional<QVariantMap> exif = QMQTEXIF::getImageEXIF(photo);
    ASSERT_TRUE(exif);
    EXPECT_DOUBLE_EQ(exif->value("ExposureTime").toDouble(), 0.004);
    EXPECT_EQ(exif->value("ExposureTime").metaType().id(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(exif->value("FNumber").toDouble(), 2.8);
    EXPECT_EQ(exif->value("ISOSpeedRatings").toList(), QVariantList{qint64(100)});
    EXPECT_EQ(exif->value("PixelXDimension"), QVariant(qint64(3072)));
    EXPECT_EQ(exif->value("PixelYDimension"), QVariant(qint64(2304)));
    EXPECT_EQ(exif->value("ExposureBiasValue"), QVariant(0.0));  // denominator 0
    EXPECT_EQ(exif->value("DateTimeOriginal").toString(), QStringLiteral("2024:05:01 10:20:30"));
    EXPECT_EQ(exif->value("SubsecTime").toString(), QStringLiteral("42"));  // the stored key's spelling
    // The digits come back as numbers without the leading zero: "0221" gives 2, 2, 1. "0100" also
    // loses its last zero and gives 1, 0.
    EXPECT_EQ(exif->value("ExifVersion").toList(), (QVariantList{qint64(2), qint64(2), qint64(1)}));
    EXPECT_EQ(exif->value("FlashPixVersion").toList(), (QVariantList{qint64(1), qint64(0)}));
    EXPECT_FALSE(exif->contains("Make"));  // only the EXIF sub-dictionary
}

TEST(Exif, FilesWithoutExifOrUnreadable)
{
    qmtest::TempDir dir;
    EXPECT_FALSE(QMQTEXIF::getImageEXIF(savePlain(dir.file("plain.png"), 8, 8)));
    // The capture has to exist before the failing call, or the message would not be recorded.
    platform::LogCapture capture;
    const QString missing = dir.file("missing.jpg");
    EXPECT_FALSE(QMQTEXIF::getImageEXIF(missing));
    EXPECT_TRUE(capture.contains(QStringLiteral("Couldn't create image source for '%1'").arg(missing)));
    const QString text = dir.file("text.jpg");
    qmtest::writeFile(text, "plain words");
    EXPECT_FALSE(QMQTEXIF::getImageEXIF(text));
}

TEST(Exif, SizesJpegTestAndThumbnails)
{
    qmtest::TempDir dir;
    const QString jpeg = savePlain(dir.file("a.jpg"), 64, 48);
    const QString png = savePlain(dir.file("a.png"), 30, 20);
    const QString tiff = savePlain(dir.file("a.tif"), 30, 20);
    const QString jpegTiff = savePlain(dir.file("b.tif"), 30, 20, "[compression=jpeg]");

    EXPECT_EQ(QMImage::fullResolutionSize(jpeg), QSize(64, 48));
    EXPECT_EQ(QMImage::fullResolutionSize(png), QSize(30, 20));
    EXPECT_FALSE(QMImage::fullResolutionSize(dir.file("missing.png")).isValid());
    EXPECT_EQ(QMImage::fullResolutionSize(QImage(5, 7, QImage::Format_RGB32)), QSizeF(5, 7));

    EXPECT_TRUE(QMImage::isJPEGImage(jpeg));
    EXPECT_FALSE(QMImage::isJPEGImage(png));
    EXPECT_FALSE(QMImage::isJPEGImage(tiff));
    EXPECT_FALSE(QMImage::isJPEGImage(jpegTiff));  // compression 7 is neither 6 nor 32865
    // Thumbnails are turned upright and never enlarged.
    mediafixtures::setExifOrientation(jpeg, 6);
    // Orientation 6 is a quarter turn, so the stored 64 x 48 shows as 48 x 64. Fitting the longer
    // side into 32 halves both, giving 24 x 32.
    EXPECT_EQ(QMImageIO::thumbnailFromFile(jpeg, 32).size(), QSize(24, 32));
    EXPECT_EQ(QMImageIO::thumbnailFromFile(png, 500).size(), QSize(30, 20));
    EXPECT_TRUE(QMImageIO::thumbnailFromFile(dir.file("missing.png"), 32).isNull());
    EXPECT_EQ(QMImageIO::imageFromFile(png).size(), QSize(30, 20));
    EXPECT_TRUE(QMImageIO::available());

    const QString target = dir.file("never.png");
    // The expected answer is a refusal that leaves no file at the target.
    EXPECT_FALSE(QMImageIO::writeImage(QImage(4, 4, QImage::Format_RGB32), target, "public.png"));
    EXPECT_FALSE(QFile::exists(target));
}

}  // namespace
