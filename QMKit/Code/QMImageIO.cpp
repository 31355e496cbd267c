/*
 * Decodes images and thumbnails, reads pixel sizes and collects EXIF values, with libvips working
 * on the pixels and headers and exiv2 on the metadata. Both decoding functions test the header's
 * dimensions against a pixel limit before converting anything to a QImage. The EXIF reader opens
 * the metadata, walks the Photo group and stores each converted value under its renamed tag.
 * Library exceptions caught here become a null image, an invalid size, false or nullopt, so
 * callers test the answer instead of catching.
 */
#include "QMVipsSupport.h"

#include "QMImageIO.h"
#include "Platform/Log.h"

#include <QFile>
#include <QHash>
#include <QVariantList>
#include <exiv2/exiv2.hpp>
#include <mutex>

namespace {

void startExiv2()
{
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the setup has finished, so none
    // reads metadata with a half-initialized toolkit.
    std::call_once(once, [] {
        // The XMP toolkit must be set up before threads read metadata.
        Exiv2::XmpParser::initialize();
        // Odd files are reported by our answers, not on the terminal.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// Gives the caller sole ownership of an image whose metadata is already loaded, or null. exiv2
// reports unreadable files by throwing, so callers need a try block as well as the null test.
std::unique_ptr<Exiv2::Image> openMetadata(const QString &path)
{
    startExiv2();
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    if (!image.get())
        return nullptr;
    // Opening only identifies the format; exifData() stays empty until this has run.
    image->readMetadata();
    return std::unique_ptr<Exiv2::Image>(image.release());
}

// exiv2 spells a few tags differently from the keys persisted lists store.
QString keyForTag(const std::string &tagName)
{
    // Built once, on the first call. The left side is exiv2's spelling, the right side the stored
    // one; changing a right side would break lookups in lists already saved.
    static const QHash<QString, QString> renamed = {
        {QStringLiteral("SubSecTime"), QStringLiteral("SubsecTime")},
        {QStringLiteral("SubSecTimeOriginal"), QStringLiteral("SubsecTimeOriginal")},
        {QStringLiteral("SubSecTimeDigitized"), QStringLiteral("SubsecTimeDigitized")},
        {QStringLiteral("FlashpixVersion"), QStringLiteral("FlashPixVersion")},
        {QStringLiteral("FocalLengthIn35mmFilm"), QStringLiteral("FocalLenIn35mmFilm")},
        {QStringLiteral("SubjectDistanceRange"), QStringLiteral("SubjectDistRange")},
    };
    const QString name = QString::fromStdString(tagName);
    // The second argument is the fallback, so a tag without an entry, such as "FNumber", keeps its
    // own name.
    return renamed.value(name, name);
}

// "0221" → 2, 2, 1; "0230" → 2, 3; "0100" → 1, 0.
QVariantList versionNumbers(const Exiv2::Exifdatum &datum)
{
    // The version is stored as ASCII codes, so each number read is one character: 48, 50, 50, 49
    // becomes "0221".
    QByteArray digits;
    for (long i = 0; i < datum.count(); ++i)
        digits.append(char(datum.toLong(i)));
    QVariantList parts;
    // The empty list is still a valid QVariant, so a version tag that is too short stays in the
    // result with no numbers.
    if (digits.size() < 4)
        return parts;
    parts << digits.left(2).toLongLong() << qint64(digits.at(2) - '0');
    if (digits.at(3) != '0')
        parts << qint64(digits.at(3) - '0');
    return parts;
}

// Converts one datum to a number, text or list. The tests by key come before the switch on type
// because those tags would otherwise be treated as plain bytes or text. An invalid QVariant tells
// getImageEXIF to leave the tag out.
QVariant valueOf(const Exiv2::Exifdatum &datum, const QString &key)
{
    const Exiv2::TypeId type = datum.typeId();
    const long count = datum.count();
    if (key == QLatin1String("ExifVersion") || key == QLatin1String("FlashPixVersion"))
        return versionNumbers(datum);
    if (key == QLatin1String("MakerNote"))
        return {};  // the maker's private block, not a value to show
    if (key == QLatin1String("UserComment")) {
        // comment() gives the text without the character set marker that toString() would put in
        // front of it. The cast fails when the tag was stored with another type, and the plain
        // text is used then.
        const auto *comment = dynamic_cast<const Exiv2::CommentValue *>(&datum.value());
        const std::string text = comment ? comment->comment() : datum.toString();
        return QString::fromStdString(text).trimmed();
    }
    switch (type) {
    case Exiv2::asciiString:
    case Exiv2::string: {
        QString text = QString::fromStdString(datum.toString());
        // Text fields may be padded with NULs; everything from the first one on is cut.
        const qsizetype nul = text.indexOf(QChar(0));
        return nul >= 0 ? text.left(nul) : text;
    }
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: {
        auto real = [&datum, type](long i) {
            if (type == Exiv2::tiffFloat || type == Exiv2::tiffDouble)
                return double(datum.toFloat(i));
            const Exiv2::Rational r = datum.toRational(i);
            // 1/200 gives 0.005. A zero denominator gives 0.0, so no infinity or NaN reaches the
            // callers.
            return r.second == 0 ? 0.0 : double(r.first) / double(r.second);
        };
        // A single value is returned bare and several as a list, so callers must expect both
        // shapes.
        if (count == 1)
            return real(0);
        QVariantList list;
        for (long i = 0; i < count; ++i)
            list << real(i);
        return list;
    }
    default: {
        // Integers of every width, and undefined bytes, as whole numbers.
        if (count == 1 && key != QLatin1String("ISOSpeedRatings"))
            return qint64(datum.toLong(0));
        // Reached for several values, for none (an empty list), and for ISOSpeedRatings even with
        // one: 400 becomes a list holding 400, so readers of that key can rely on a list.
        QVariantList list;
        for (long i = 0; i < count; ++i)
            list << qint64(datum.toLong(i));
        return list;
    }
    }
}

}  // namespace

namespace {

// Whether the image's header allows decoding it; logs when not.
bool withinPixelLimit(const vips::VImage &header, const QString &path)
{
    // The numbers come from the header, so an oversized image is refused before memory is spent on
    // its pixels.
    if (!QMMediaTransformation::exceedsPixelLimit(header.width(), header.height()))
        return true;
    platform::log(QStringLiteral("The image file at '%1' is too large to read (%2 by %3 pixels)")
                      .arg(path, QString::number(header.width()), QString::number(header.height())));
    return false;
}

}  // namespace

QImage QMImageIO::imageFromFile(const QString &path)
{
    try {
        const vips::VImage image = QMVips::open({path, {}}, true);
        if (!withinPixelLimit(image, path))
            return {};
        return QMVips::toQImage(image);
    } catch (const std::exception &) {
        // libvips collects messages in an error buffer until it is cleared; without this, the text
        // of this failure would turn up in a later report.
        vips_error_clear();
        return {};
    }
}

QImage QMImageIO::thumbnailFromFile(const QString &path, int size)
{
    if (size <= 0)
        return {};
    QMVips::ensureStarted();
    try {
        // The limit applies to the source image, so its header is opened separately; the
        // thumbnail's own dimensions would always look small.
        if (!withinPixelLimit(QMVips::open({path, {}}), path))
            return {};
        // Width and height are both `size`, which makes a square box that the image is fitted
        // into, and VIPS_SIZE_DOWN forbids enlarging. With size 200, 4000 by 3000 becomes 200 by
        // 150, while 100 by 80 stays as it is.
        const vips::VImage thumbnail = QMVips::thumbnail(
            {path, {}}, size, vips::VImage::option()->set("height", size)->set("size", VIPS_SIZE_DOWN));
        return QMVips::toQImage(thumbnail);
    } catch (const std::exception &) {
        vips_error_clear();
        return {};
    }
}

bool QMImageIO::writeImage(const QImage &, const QString &, const QString &)
{
    return false;
}

namespace QMImage {

QSize fullResolutionSize(const QString &path)
{
    try {
        const vips::VImage header = QMVips::open({path, {}});
        return QSize(header.width(), header.height());
    } catch (const std::exception &) {
        vips_error_clear();
        return {};
    }
}

QSize fullResolutionSizeOfData(const QByteArray &data)
{
    try {
        const vips::VImage header = QMVips::open({{}, data});
        return QSize(header.width(), header.height());
    } catch (const std::exception &) {
        vips_error_clear();
        return {};
    }
}

QSizeF fullResolutionSize(const QImage &image)
{
    // size() counts pixels whatever the device pixel ratio: 400 pixels at ratio 2 answer 400, not
    // 200. A null image falls through and gives 0 by 0.
    if (!image.isNull() && image.width() > 0 && image.height() > 0)
        return QSizeF(image.size());
    return QSizeF(image.deviceIndependentSize());
}

bool isJPEGImage(const QString &path)
{
    // The loader chosen by libvips decides, not the file's extension. Comparing the prefix also
    // accepts loader names with a suffix.
    const QByteArray name = QMVips::loaderName({path, {}});
    if (name.startsWith("jpegload"))
        return true;
    if (!name.startsWith("tiffload"))
        return false;
    try {
        const auto image = openMetadata(path);
        if (!image)
            return false;
        // A TIFF can hold JPEG data, which the loader's name does not tell, so the compression tag
        // of the first image decides. A TIFF without the tag counts as not JPEG.
        const auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Compression"));
        if (it == image->exifData().end())
            return false;
        const long compression = it->toLong();
        return compression == 6 || compression == 32865;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace QMImage

std::optional<QVariantMap> QMQTEXIF::getImageEXIF(const QString &path)
{
    std::unique_ptr<Exiv2::Image> image;
    try {
        image = openMetadata(path);
    } catch (const std::exception &) {
        // exiv2 also throws the standard exceptions (out of range, overflow) on damaged files.
        image.reset();
    }
    // Reached both when the factory gave nothing and when reading threw.
    if (!image) {
        platform::log(QStringLiteral("Couldn't create image source for '%1'").arg(path));
        return std::nullopt;
    }
    QVariantMap exif;
    for (const Exiv2::Exifdatum &datum : image->exifData()) {
        // Photo is exiv2's name for the Exif sub-directory. Tags of the Image and GPSInfo groups,
        // such as Make or Orientation, are left out.
        if (datum.groupName() != "Photo")
            continue;
        const QString key = keyForTag(datum.tagName());
        const QVariant value = valueOf(datum, key);
        if (value.isValid())
            exif.insert(key, value);
    }
    // A readable image without such tags also gives nullopt, but without the log line above.
    if (exif.isEmpty())
        return std::nullopt;
    return exif;
}
