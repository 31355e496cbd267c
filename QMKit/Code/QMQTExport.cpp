/*
 * Reads pictures through libvips and writes them scaled, cropped and re-encoded. An exporter
 * object first loads only the header, which fixes the size and orientation; exportImage() then
 * works out a geometry from the media attributes or the wanted size, draws, encodes in memory and
 * writes the result. exportRenditions() does the same for several JPEG sizes from a single decode
 * and keeps no object state. Exceptions from libvips are caught within these calls and come back
 * as a status with an error, or as an empty optional. The movie calls hand over to QMMovie, apart
 * from the embed markup, which is built here.
 */
#include "QMVipsSupport.h"

#include "QMQTExport.h"
#include "QMMediaAttributes.h"
#include "QMMediaTransformation.h"
#include "QMMovie.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace MA = QMMediaAttributes;

namespace {

QString vipsMessage(const std::exception &e)
{
    // libvips ends its error lines with a line break, which would otherwise land in the middle of
    // the messages built from this text.
    return QString::fromUtf8(e.what()).trimmed();
}

// The loader libvips picks, without decoding ("jpegload_source", "pngload_buffer", ...).
QByteArray loaderFor(const QMVips::Source &source)
{
    return QMVips::loaderName(source);
}

// Answers a four-character code, padded with spaces where the name is shorter. Loaders are matched
// by prefix because one format has several, such as "jpegload", "jpegload_buffer" and
// "jpegload_source". The path matters only for ImageMagick pictures whose header names no format.
QByteArray codecTypeFor(const QByteArray &loader, const QString &path, const vips::VImage &header)
{
    if (loader.startsWith("jpegload"))
        return "jpeg";
    if (loader.startsWith("pngload"))
        return "png ";
    if (loader.startsWith("gifload"))
        return "gif ";
    if (loader.startsWith("tiffload"))
        return "tiff";
    if (loader.startsWith("webpload"))
        return "webp";
    if (loader.startsWith("heifload"))
        return "heic";
    if (loader.startsWith("pdfload"))
        return "pdf ";
    if (loader.startsWith("svgload"))
        return "svg ";
    // ImageMagick reads many formats through one loader, so the loader's name alone doesn't tell
    // them apart. A format not listed here falls through to the code cut from the loader's name,
    // "magi".
    if (loader.startsWith("magickload")) {
        // The format ImageMagick found, else the file's extension.
        const QString format = header.get_typeof("magick-format") == VIPS_TYPE_REF_STRING
                                   ? QString::fromUtf8(header.get_string("magick-format")).toLower()
                                   : QFileInfo(path).suffix().toLower();
        if (format == QLatin1String("psd"))
            return "8BPS";
        if (format == QLatin1String("pict") || format == QLatin1String("pct"))
            return "qdrw";
        if (format == QLatin1String("bmp") || format == QLatin1String("bmp2") || format == QLatin1String("bmp3"))
            return "bmp ";
    }
    // An unlisted loader gives its first four characters, so "jp2kload_source" becomes "jp2k". An
    // empty name becomes four spaces, so the answer has at least four characters.
    QByteArray code = loader.left(4);
    while (code.size() < 4)
        code.append(' ');
    return code;
}

// The saver's bytes for `image` in the chosen format; metadata and profiles stripped.
QByteArray encode(const vips::VImage &input, quint32 format, quint32 quality)
{
    vips::VImage image = input;
    VipsBlob *blob = nullptr;
    // A fresh option set for each save, since the libvips call takes ownership of the one it is
    // given and deletes it.
    auto options = [] { return vips::VImage::option()->set("strip", true); };
    switch (format) {
    case QMQTExport::kFormatTIFF:
        blob = image.tiffsave_buffer(options());
        break;
    case QMQTExport::kFormatBMP:
        blob = image.magicksave_buffer(options()->set("format", "bmp"));
        break;
    case QMQTExport::kFormatGIF:
        blob = image.gifsave_buffer(options());
        break;
    case QMQTExport::kFormatPNG:
        blob = image.pngsave_buffer(options());
        break;
    // Takes JPEG and any format value without a case above. The quality argument has an effect
    // only here.
    default:
        // JPEG has no alpha: transparent parts come out white.
        if (QMVips::hasAlpha(image))
            image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}))
                        .cast(VIPS_FORMAT_UCHAR);
        blob = image.jpegsave_buffer(options()->set("Q", QMQTExport::jpegQualityForQuality(quality)));
        break;
    }
    size_t length = 0;
    const void *bytes = vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr);
    // Copies the bytes before the blob is released below; the array must not point into memory
    // that libvips frees.
    QByteArray out(static_cast<const char *>(bytes), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

// Rounds a wanted size up to whole pixels, so 99.2 becomes 100. The negated test also catches NaN,
// which like zero and negative sizes gives 0, read by exportImage() as no size given.
float wholeUpwards(float value)
{
    if (!(value > 0))
        return 0;
    return std::ceil(value);
}

}  // namespace

QMQTExport::QMQTExport(const QString &path)
{
    // Checks that the file is a readable image before load() opens it again. On failure load() is
    // not called, and the status and error set here are what exportImage() later reports.
    const std::optional<QMImageDescription> description = getImageDescription(path);
    if (!description) {
        m_status = kParamErr;
        m_error = platform::Error::make(QStringLiteral("QMQTExport"), kParamErr,
                                        QStringLiteral("The image file at '%1' cannot be read").arg(path));
        return;
    }
    load(path, {});
}

QMQTExport::QMQTExport(const QByteArray &data)
{
    load({}, data);
}

QMQTExport::~QMQTExport() = default;

std::unique_ptr<QMQTExport> QMQTExport::exporterWithFile(const QString &path)
{
    return std::make_unique<QMQTExport>(path);
}

std::unique_ptr<QMQTExport> QMQTExport::exporterWithData(const QByteArray &data)
{
    return std::make_unique<QMQTExport>(data);
}

// Takes either a path or data, the other being empty; both are kept because exportImage() opens
// the source again for the pixels. Failures are recorded in the object instead of thrown, so a
// caller learns of them from the status or from exportImage().
void QMQTExport::load(const QString &path, const QByteArray &data)
{
    m_source = path;
    m_data = data;
    const QString what = path.isEmpty() ? QStringLiteral("The image data") : QStringLiteral("The image file at '%1'").arg(path);
    auto refuse = [&](const QString &description) {
        m_status = kParamErr;
        m_error = platform::Error::make(QStringLiteral("QMQTExport"), kParamErr, description);
        // Only a refused file is logged; refused data is reported through the status and error
        // alone.
        if (!path.isEmpty())
            platform::log(QStringLiteral("_initWithFile: %1").arg(m_status));
    };
    try {
        const vips::VImage header = QMVips::open({path, data});
        // The header is all that is read so far; a picture this large would
        // take more memory to draw than one picture may have.
        if (QMMediaTransformation::exceedsPixelLimit(header.width(), header.height())) {
            refuse(QStringLiteral("%1 is too large to export (%2 by %3 pixels, more than %4)")
                       .arg(what, QString::number(header.width()), QString::number(header.height()),
                            QString::number(qint64(QMMediaTransformation::kMaximumPixels))));
            return;
        }
        m_fullSize = QSizeF(header.width(), header.height());
        m_sourceOrientation = QMVips::orientation(header);
        // Set last, so a header that throws or is too large doesn't mark the object as loaded.
        m_loaded = true;
    } catch (const std::exception &e) {
        refuse(QStringLiteral("%1 cannot be read: %2").arg(what, vipsMessage(e)));
    }
}

void QMQTExport::setWidth(float width)
{
    m_width = wholeUpwards(width);
}

void QMQTExport::setHeight(float height)
{
    m_height = wholeUpwards(height);
}

// Maps the quality steps to the JPEG "Q" value; anything but the three listed values, such as 0 or
// 768, gives 75.
int QMQTExport::jpegQualityForQuality(quint32 quality)
{
    switch (quality) {
    case 256:
        return 25;
    case 512:
        return 50;
    case 1024:
        return 100;
    default:
        return 75;
    }
}

// Unknown formats answer "jpg", matching encode(), whose default branch writes JPEG. A format
// added to one switch needs adding to the other, or the name and the content part ways.
QString QMQTExport::extensionForFormat(quint32 format)
{
    switch (format) {
    case kFormatTIFF:
        return QStringLiteral("tiff");
    case kFormatBMP:
        return QStringLiteral("bmp");
    case kFormatGIF:
        return QStringLiteral("gif");
    case kFormatPNG:
        return QStringLiteral("png");
    default:
        return QStringLiteral("jpg");
    }
}

qint32 QMQTExport::fail(qint32 status, const platform::Error &error)
{
    m_status = status;
    m_error = error;
    return status;
}

// Returns 0 on success, else the status that is also stored with the error. The steps run from
// geometry through drawing and encoding to writing, so a failure before the last step leaves the
// destination untouched.
qint32 QMQTExport::exportImage()
{
    m_written.clear();
    if (!m_loaded || m_path.isEmpty()) {
        // A status and error left by a failed load are kept, as they say more than the general
        // message made here.
        if (m_status == 0)
            m_status = kParamErr;
        if (!m_error)
            m_error = platform::Error::make(QStringLiteral("QMQTExport"), m_status,
                                            m_loaded ? QStringLiteral("No destination for the exported image")
                                                     : QStringLiteral("No image to export"));
        return m_status;
    }
    m_status = 0;
    m_error.reset();
    const QMVips::Source source{m_source, m_data};
    const QString sourceName = m_source.isEmpty() ? QStringLiteral("the image data") : QStringLiteral("'%1'").arg(m_source);

    // Without attributes, a wanted size becomes a scale that fits the picture inside it. For 4000
    // by 3000 pixels in a box of 800 by 800 the ratios are 0.2 and about 0.267; the smaller wins
    // and gives 800 by 600. Both sides must be set, otherwise the picture keeps its own size.
    if (!m_attributes && m_width > 0 && m_height > 0 && m_fullSize.width() > 0 && m_fullSize.height() > 0) {
        QVariantMap own;
        own.insert(MA::kScale, std::min(m_width / m_fullSize.width(), m_height / m_fullSize.height()));
        own.insert(MA::kLockRatios, true);
        if (m_squareImage)
            own.insert(MA::kSquare, 1);
        m_attributes = own;
    }
    // The orientation read from the file replaces one already in the attributes. When the header
    // gave none above 0, the attributes stay as they are.
    if (m_attributes && m_sourceOrientation > 0)
        m_attributes->insert(MA::kOrientation, m_sourceOrientation);

    QByteArray bytes;
    try {
        vips::VImage image;
        if (m_attributes) {
            const QMTransformGeometry g = QMMediaTransformation::geometry(*m_attributes, m_fullSize);
            // Tested before anything is drawn, because a modest source with a large scale can
            // still ask for a huge result.
            if (g.tooLarge)
                return fail(kParamErr, platform::Error::make(QStringLiteral("QMQTExport"), kParamErr,
                                                             QStringLiteral("The media attributes of %1 ask for an image of more than %2 pixels")
                                                                 .arg(sourceName, QString::number(qint64(QMMediaTransformation::kMaximumPixels)))));
            if (g.isEmpty())
                return fail(kParamErr, platform::Error::make(QStringLiteral("QMQTExport"), kParamErr,
                                                             QStringLiteral("The media attributes leave nothing to draw of %1")
                                                                 .arg(sourceName)));
            vips::VImage drawn;
            // The result can have an area although no part of the picture falls inside it.
            // compose() then gets a default-constructed image, and the source isn't decoded.
            if (!g.imageRect.isEmpty())
                drawn = QMVips::drawnImage(source, g);
            image = QMVips::compose(drawn, g);
        } else if (m_sourceOrientation > 1) {
            // The written file carries no orientation of its own, so it is saved upright.
            image = QMVips::toWorkingSpace(QMVips::open(source).autorot());
        } else {
            image = QMVips::toWorkingSpace(QMVips::open(source, true));
        }
        // Inside the try because libvips works lazily: many decoding errors show up only when the
        // saver pulls the pixels.
        bytes = encode(image, m_format, m_quality);
    } catch (const std::exception &e) {
        platform::log(QStringLiteral("Failed to write image to disk"));
        return fail(kParamErr, platform::Error::make(QStringLiteral("QMQTExport"), kParamErr,
                                                     QStringLiteral("The image %1 could not be exported: %2")
                                                         .arg(sourceName, vipsMessage(e))));
    }
    if (const platform::MaybeError error = platform::writeFileAtomically(m_path, bytes)) {
        platform::log(QStringLiteral("Failed to write image to disk"));
        // An error whose code is 0 is reported as kParamErr, since 0 means success to the caller.
        return fail(error->code != 0 ? error->code : kParamErr, *error);
    }
    // Filled only after the write succeeded and cleared at the start of the call, so it doesn't
    // hold bytes of an earlier export after a failure.
    m_written = bytes;
    return 0;
}

std::optional<QMImageDescription> QMQTExport::getImageDescription(const QString &path)
{
    const QMVips::Source source{path, {}};
    try {
        const QByteArray loader = loaderFor(source);
        // Thrown to share the failure path below with the errors of libvips.
        if (loader.isEmpty())
            throw std::runtime_error("not an image");
        const vips::VImage header = QMVips::open(source);
        QMImageDescription description;
        description.codecType = codecTypeFor(loader, path, header);
        description.width = qint16(header.width());
        description.height = qint16(header.height());
        // The field has 32 bits, so larger files are capped: a file of 3 GB reports 2147483647
        // instead of wrapping to a negative size.
        description.dataSize = qint32(std::min<qint64>(QFileInfo(path).size(), INT32_MAX));
        return description;
    } catch (const std::exception &) {
        // libvips collects messages in a shared buffer, so an uncleared one would turn up in the
        // text of a later, unrelated error.
        vips_error_clear();
        platform::log(QStringLiteral("[QMQTExport getImageDescription] failed for %1 with status=%2\n").arg(path).arg(kParamErr));
        return std::nullopt;
    }
}

QSize QMImageHeader::orientedSize() const
{
    // Orientations 5 to 8 include a quarter turn, which swaps the sides: 4000 by 3000 stored with
    // orientation 6 is seen as 3000 by 4000.
    return orientation >= 5 && orientation <= 8 ? QSize(height, width) : QSize(width, height);
}

std::optional<QMImageHeader> QMQTExport::readImageHeader(const QString &path)
{
    const QMVips::Source source{path, {}};
    try {
        // The loader is found from the source that open() reads, so the file is read once.
        const vips::VImage header = QMVips::open(source);
        // Asks for the field's type first, because get_string() throws when the field is absent,
        // and a missing loader name shouldn't make the whole header unreadable.
        const char *loader = vips_image_get_typeof(header.get_image(), VIPS_META_LOADER)
                                 ? header.get_string(VIPS_META_LOADER)
                                 : "";
        QMImageHeader answer;
        answer.codecType = codecTypeFor(QByteArray(loader), path, header);
        answer.width = header.width();
        answer.height = header.height();
        const int orientation = QMVips::orientation(header);
        // Values outside 1 to 8 count as 1, upright, so callers can rely on the range.
        answer.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
        return answer;
    } catch (const std::exception &) {
        vips_error_clear();
        return std::nullopt;
    }
}

// Works in three passes: check every size, decode once at the largest scale needed, then draw and
// write each rendition in order. A size that can't be drawn therefore refuses the whole batch
// before a file is written, whereas a failed write leaves the files before it in place.
qint32 QMQTExport::exportRenditions(const QString &path, const QByteArray &data,
                                    const std::vector<QMImageRendition> &renditions, quint32 quality,
                                    platform::MaybeError *error)
{
    const QString sourceName = path.isEmpty() ? QStringLiteral("the image data") : QStringLiteral("'%1'").arg(path);
    // The caller may pass a null error pointer; the status is returned either way.
    auto fail = [error](qint32 status, const QString &description) {
        if (error)
            *error = platform::Error::make(QStringLiteral("QMQTExport"), status, description);
        return status;
    };
    if (error)
        error->reset();
    // Nothing to make counts as success, and the source isn't opened.
    if (renditions.empty())
        return 0;
    const QMVips::Source source{path, data};
    try {
        const vips::VImage header = QMVips::open(source);
        if (QMMediaTransformation::exceedsPixelLimit(header.width(), header.height()))
            return fail(kParamErr, QStringLiteral("The image %1 is too large to export (%2 by %3 pixels)")
                                       .arg(sourceName, QString::number(header.width()), QString::number(header.height())));
        const int orientation = QMVips::orientation(header);
        // Scale and crop are taken against the picture as it is seen.
        const QSizeF upright = orientation >= 5 && orientation <= 8 ? QSizeF(header.height(), header.width())
                                                                    : QSizeF(header.width(), header.height());
        std::vector<QMTransformGeometry> geometries;
        double largest = 0;
        for (const QMImageRendition &rendition : renditions) {
            const float width = wholeUpwards(rendition.width);
            const float height = wholeUpwards(rendition.height);
            // The smaller ratio fits the picture inside the wanted box. A side of zero or less was
            // turned into 0 above, which makes the scale 0 and is refused below.
            const double scale = std::min(width / upright.width(), height / upright.height());
            // No orientation goes in here, unlike in exportImage(): the shared base picture is
            // already turned upright, and the geometry is measured against that.
            QVariantMap attributes{{MA::kScale, scale}, {MA::kLockRatios, true}};
            if (rendition.square)
                attributes.insert(MA::kSquare, 1);
            const QMTransformGeometry g = QMMediaTransformation::geometry(attributes, upright);
            if (!(scale > 0) || g.tooLarge || g.isEmpty() || g.imageRect.isEmpty())
                return fail(kParamErr, QStringLiteral("A size of %1 by %2 leaves nothing to draw of %3")
                                           .arg(QString::number(rendition.width), QString::number(rendition.height), sourceName));
            geometries.push_back(g);
            // The base must be as large as the most demanding rendition, so the others are only
            // scaled down from it. For 6000 by 4000 pixels with boxes of 1500 and 300 a side, the
            // scales are 0.25 and 0.05, and the base is about 1500 by 1000.
            largest = std::max(largest, scale);
        }
        // Left without the square attribute even if renditions have it, since each of them makes
        // its own crop from the whole picture.
        const QMTransformGeometry whole = QMMediaTransformation::geometry(
            {{MA::kScale, largest}, {MA::kLockRatios, true}}, upright);
        if (whole.tooLarge || whole.imageRect.isEmpty())
            return fail(kParamErr, QStringLiteral("The image %1 is too large to export").arg(sourceName));
        // One decode, shrunk on load and turned upright; the renditions are cut from it.
        const QSize size = whole.imageRect.size();
        // Forcing the size gives exactly the computed width and height, without libvips fitting
        // the aspect ratio again. copy_memory() runs the decode now and keeps the pixels;
        // otherwise each encode below would pull them from the source again.
        const vips::VImage base = QMVips::toWorkingSpace(QMVips::thumbnail(
                                                             source, size.width(),
                                                             vips::VImage::option()
                                                                 ->set("height", size.height())
                                                                 ->set("size", VIPS_SIZE_FORCE)))
                                      .copy_memory();
        for (size_t i = 0; i < renditions.size(); ++i) {
            // The geometries were pushed in the order of the renditions, so one index serves both.
            const vips::VImage image = QMVips::compose(QMVips::drawnImage(base, geometries[i]), geometries[i]);
            const QByteArray bytes = encode(image, kFormatJPEG, quality);
            // Renders, which a cache can make again: replaced whole, but not flushed.
            if (const platform::MaybeError written = platform::writeFileAtomically(renditions[i].destination, bytes, 0666,
                                                                                   platform::Durability::Unflushed)) {
                platform::log(QStringLiteral("Failed to write image to disk"));
                if (error)
                    *error = *written;
                // As in exportImage(), a write error with code 0 must not be returned as success.
                return written->code != 0 ? written->code : kParamErr;
            }
        }
    } catch (const std::exception &e) {
        vips_error_clear();
        return fail(kParamErr, QStringLiteral("The image %1 could not be exported: %2").arg(sourceName, vipsMessage(e)));
    }
    return 0;
}

QSizeF QMQTExport::getMovieDimensions(const QString &path)
{
    return QMMovie::naturalSize(path);
}

QSizeF QMQTExport::getMovieDimensionsFromData(const QByteArray &data)
{
    return QMMovie::naturalSizeFromData(data);
}

bool QMQTExport::getPotentialQuickTimeMovie(const QString &path)
{
    // Tries the movie reader first, then accepts anything libvips has a loader for, so a still
    // picture answers true as well.
    if (QMMovie::canOpen(path))
        return true;
    return !loaderFor({path, {}}).isEmpty();
}

QString QMQTExport::quicktimeEmbedHTMLForSrc(const QString &src, long width, long height, bool autoplay)
{
    // The source sits in a single-quoted script string inside XHTML.
    QString quoted;
    // Backslashes and single quotes are escaped so they can't end the script string. "<" and "&"
    // become script escapes because an XHTML parser would read them as markup before the script
    // runs. The source a&b's.mov thus becomes a\x26b\'s.mov.
    quoted.reserve(src.size());
    for (const QChar c : src) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            quoted += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('<'))
            quoted += QLatin1String("\\x3C");
        else if (c == QLatin1Char('&'))
            quoted += QLatin1String("\\x26");
        else
            quoted += c;
    }
    return QLatin1String("<!-- Movie code starts !-->") + QLatin1String("<div class=\"movie-frame\">")
           + QLatin1String("<script type=\"text/javascript\">")
           // One pass: a "%2" in the source (an escaped "/" in a URL) stays as it is.
           + QStringLiteral("QT_WriteOBJECT_XHTML('%1', '%2', '%3', '', 'autoplay', '%4' ")
                 .arg(quoted, QString::number(width), QString::number(height),
                      autoplay ? QStringLiteral("true") : QStringLiteral("false"))
           + QLatin1String(");</script>") + QLatin1String("</div>") + QLatin1String("<!-- Movie code ends !-->");
}

QString QMQTExport::flattenQuickTimeMovieForFastStart(const QString &moviePath, const QString &directory)
{
    try {
        // The file name is fixed, so calls with the same directory share one destination path.
        return QMMovie::copyForFastStart(moviePath, QDir(directory).filePath(QStringLiteral("flattened.mov")));
    } catch (const platform::Exception &e) {
        platform::log(QStringLiteral("Exception while flattening movie: %1").arg(e.reason()));
        // A null string tells the caller that no flattened copy can be used. Only platform
        // exceptions end here; others pass through to the caller.
        return QString();
    }
}
