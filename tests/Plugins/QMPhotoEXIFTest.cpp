/*
 * Checks the EXIF table of the photo album: the built-in list of tags, its property-list form, and
 * the renderers that turn raw values into text. The first test edits copies of the factory entries
 * and sends them through a binary property list and back. The second hands values straight to
 * renderers created by class name, without a photo. The last joins both ends: exiv2 writes tags
 * into a real JPEG, exifValuesForPath reads them, and the matching factory entry renders each one.
 * Factory entries are shared between calls, so a test has to copy an entry before it changes it.
 */
#include "QMPhotoEXIF.h"
#include "QMVipsSupport.h"
#include "Platform/NotificationCenter.h"
#include "Platform/PropertyList.h"
#include "TestSupport.h"

#include <QFile>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

TEST(SnapshelfExif, FactoryListAndPersistedRoundTrip)
{
    const QMPhotoEXIFInfoList factory = QMPhotoEXIF::factoryDefaultExifKeys();
    // Fatal, because the fixed positions below, up to at(56), would reach past the end of a
    // shorter list.
    ASSERT_EQ(factory.size(), 58);
    EXPECT_EQ(factory.first()->exifKey(), QStringLiteral("ExposureTime"));
    EXPECT_EQ(factory.at(1)->exifTag(), QStringLiteral("exif-f-number"));
    EXPECT_EQ(factory.at(56)->exifKey(), QStringLiteral("ImageUniqueID"));
    EXPECT_EQ(factory.last()->exifTag(), QStringLiteral("exif-gamma"));
    QStringList synthesised;
    for (const auto &entry : factory) {
        EXPECT_TRUE(entry->exifTag().startsWith(QStringLiteral("exif-")));
        if (entry->exifSynthesised())
            synthesised << entry->exifKey();
    }
    EXPECT_EQ(synthesised, QStringList{QStringLiteral("QMImageDimensions")});
    // Made once: the same entries every call.
    EXPECT_EQ(QMPhotoEXIF::factoryDefaultExifKeys().first(), factory.first());
    // Without a table entry the display name is the key.
    EXPECT_EQ(factory.at(5)->exifDisplayName(), QStringLiteral("OECF"));

    // The copies keep the setters below away from the shared factory entries, which the later
    // tests read again.
    QMPhotoEXIFInfoList page;
    for (const auto &entry : factory)
        page << entry->copy();
    page.at(3)->setExifEnabled(true);
    page.at(1)->setExifEnabled(false);
    // Swapping the two ends shows that the stored form keeps the order of the list and does not
    // fall back to the factory order.
    page.swapItemsAt(0, 57);
    const QByteArray stored =
        platform::plist::write(QMPhotoEXIF::exifKeysInPropertyListForm(page), platform::plist::Format::Binary);
    const std::optional<QVariant> read = platform::plist::read(stored);
    ASSERT_TRUE(read);
    const QMPhotoEXIFInfoList back = QMPhotoEXIF::exifKeysFromPropertyListForm(read->toList());
    ASSERT_EQ(back.size(), 58);
    for (qsizetype i = 0; i < page.size(); ++i) {
        EXPECT_EQ(back.at(i)->exifKey(), page.at(i)->exifKey());
        EXPECT_EQ(back.at(i)->exifEnabled(), page.at(i)->exifEnabled()) << i;
        // Class names are compared because the entries read back hold renderer objects of their
        // own. An entry without renderer counts as an empty name.
        EXPECT_EQ(back.at(i)->exifRenderer() ? back.at(i)->exifRenderer()->className() : QString(),
                  page.at(i)->exifRenderer() ? page.at(i)->exifRenderer()->className() : QString())
            << i;
    }
    // The entry at 2 has no renderer, and its stored form leaves the key out altogether.
    EXPECT_FALSE(factory.at(2)->propertyListForm().contains(QStringLiteral("renderer")));
    EXPECT_EQ(factory.at(0)->propertyListForm().value(QStringLiteral("renderer")),
              QVariant(QStringLiteral("QMPhotoEXIFFractionalRenderer")));
    // An unknown class name leaves the entry without renderer.
    EXPECT_FALSE(QMPhotoEXIFInfo::createWithPersistentForm({{"key", "X"}, {"renderer", "NSObject"}})->exifRenderer());

    // Only a change by key is announced.
    int posted = 0;
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        kQMPhotoEXIFInfoChangedNotification, QVariant::fromValue(static_cast<QObject *>(page.at(2).get())),
        [&](const platform::Notification &) { ++posted; });
    page.at(2)->setExifEnabled(true);
    EXPECT_EQ(posted, 0);
    page.at(2)->setObject(false, QStringLiteral("enabled"));
    EXPECT_EQ(posted, 1);
}

TEST(SnapshelfExif, RenderersAndFractions)
{
    // Renderers are made from the same class names that the property-list form stores.
    auto renderer = [](const char *name) { return QMPhotoEXIFRenderer::create(QString::fromLatin1(name)); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *renderer;
        QVariant value;
        std::optional<QString> expected;
    };
    // Fractions are approximated, not copied digit by digit: 3.14159265 gives 355/113, which is
    // 3.14159292, and 0.99999 rounds to 1. A whole number drops its denominator. Beyond the signed
    // 32-bit range, as with 2147483647.5, the text has two decimals instead. An empty array gives
    // an empty string, while the null renderer gives no value at all.
    const Case cases[] = {
        {"QMPhotoEXIFFractionalRenderer", 0.004, "1/250"},
        {"QMPhotoEXIFFractionalRenderer", 1.0 / 60.0, "1/60"},
        {"QMPhotoEXIFFractionalRenderer", 0.5, "1/2"},
        {"QMPhotoEXIFFractionalRenderer", 2.5, "5/2"},
        {"QMPhotoEXIFFractionalRenderer", 2.0, "2"},
        {"QMPhotoEXIFFractionalRenderer", 0.99999, "1"},
        {"QMPhotoEXIFFractionalRenderer", 3.14159265, "355/113"},
        {"QMPhotoEXIFFractionalRenderer", 0.000125, "1/8000"},
        {"QMPhotoEXIFFractionalRenderer", -0.5, "0"},
        {"QMPhotoEXIFFractionalRenderer", -1.5, "-1"},
        {"QMPhotoEXIFFractionalRenderer", 40000.0, "40000"},
        {"QMPhotoEXIFFractionalRenderer", nan, "nan"},
        {"QMPhotoEXIFFractionalRenderer", inf, "inf"},
        {"QMPhotoEXIFFractionalRenderer", -inf, "-inf"},
        {"QMPhotoEXIFFractionalRenderer", 1e10, "10000000000.00"},
        {"QMPhotoEXIFFractionalRenderer", 2147483647.5, "2147483647.50"},
        {"QMPhotoEXIFFloatingPointRenderer", 2.8, "2.80"},
        {"QMPhotoEXIFFloatingPointRenderer", 0.5, "0.50"},
        {"QMPhotoEXIFArrayRenderer", QVariantList{qint64(100)}, "100"},
        {"QMPhotoEXIFArrayRenderer", QVariantList{qint64(2), qint64(2), qint64(1)}, "2.2.1"},
        {"QMPhotoEXIFArrayRenderer", QVariantList{}, ""},
        {"QMPhotoEXIFIntegerRenderer", qint64(-5000000000), "-5000000000"},
        {"QMPhotoEXIFRenderer", 0.1, "0.1"},
        {"QMPhotoEXIFRenderer", QVariantList{qint64(1), 2.5}, "1, 2.5"},
        {"QMPhotoNullEXIFRenderer", 1.0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(renderer(c.renderer)->renderExifValue(c.value), c.expected) << c.renderer << " " << c.value.toString().toStdString();

    const auto dimensions = renderer("QMPhotoDimensionsRenderer");
    EXPECT_EQ(dimensions->renderSynthesisedExifValue({{"PixelXDimension", qint64(3072)}, {"PixelYDimension", qint64(2304)}}),
              QStringLiteral("3072 x 2304"));
    // With one side missing there is no value, not half a text such as "3072 x ".
    EXPECT_EQ(dimensions->renderSynthesisedExifValue({{"PixelXDimension", qint64(3072)}}), std::nullopt);
    EXPECT_EQ(convertDoubleToFractionalString(0.004), QStringLiteral("1/250"));
}

TEST(SnapshelfExif, APhotosValuesRenderThroughTheFactoryEntries)
{
    qmtest::TempDir dir;
    const QString photo = dir.file("photo.jpg");
    QMVips::ensureStarted();
    // The picture is 64 x 48 while the tags below say 3072 x 2304, so the dimensions expected at
    // the end can come only from the tags.
    vips::VImage::black(64, 48).new_from_image({90, 120, 30}).write_to_file(QFile::encodeName(photo).constData());
    {
        // The block ends the life of the exiv2 image before the file is opened again for reading.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
        image->readMetadata();
        Exiv2::ExifData &exif = image->exifData();
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
        exif["Exif.Photo.PixelXDimension"] = uint32_t(3072);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(2304);
        Exiv2::DataValue version(Exiv2::undefined);
        // DataValue reads decimal byte values, here the ASCII digits. The leading 0 goes and the
        // rest is joined by dots, so 0221 renders as 2.2.1.
        version.read("48 50 50 49");  // "0221"
        exif["Exif.Photo.ExifVersion"].setValue(&version);
        Exiv2::DataValue flashPix(Exiv2::undefined);
        flashPix.read("48 49 48 48");  // "0100"
        exif["Exif.Photo.FlashpixVersion"].setValue(&flashPix);
        image->writeMetadata();
    }
    const std::optional<QVariantMap> exif = QMPhotoEXIF::exifValuesForPath(photo);
    ASSERT_TRUE(exif);
    const auto index = QMPhotoEXIF::exifIndexForKeys(QMPhotoEXIF::factoryDefaultExifKeys());
    // A synthesised entry needs the whole map, the others just the value under their own key. Pass
    // keys of the factory list only, since the entry is dereferenced as it comes.
    auto rendered = [&](const char *key) {
        const auto entry = index.value(QString::fromLatin1(key));
        return entry->exifSynthesised() ? entry->renderSynthesisedValueWithExif(*exif)
                                        : entry->renderValue(exif->value(QString::fromLatin1(key)));
    };
    EXPECT_EQ(rendered("ExposureTime"), QStringLiteral("1/250"));
    EXPECT_EQ(rendered("FNumber"), QStringLiteral("2.80"));
    EXPECT_EQ(rendered("ISOSpeedRatings"), QStringLiteral("100"));
    EXPECT_EQ(rendered("ExifVersion"), QStringLiteral("2.2.1"));
    // The key is spelled FlashPixVersion here but FlashpixVersion in exiv2, so this also covers
    // the step from one spelling to the other.
    EXPECT_EQ(rendered("FlashPixVersion"), QStringLiteral("1.0.0"));
    EXPECT_EQ(rendered("QMImageDimensions"), QStringLiteral("3072 x 2304"));
}

}  // namespace
