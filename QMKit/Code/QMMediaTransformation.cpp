/*
 * Turns a picture's media attributes into pixel sizes and then draws the picture with them through
 * libvips. The geometry step does the arithmetic and the size checks and touches no pixels; its
 * result then drives two drawing steps, one that crops and scales the picture and one that adds
 * flips, border, shadow, rotation and fill around it. Pictures come in as a QImage or as encoded
 * bytes or a file, and the libvips start-up and its list of permitted loaders are shared by the
 * whole process. libvips works lazily, so a decoding or drawing error may surface only when pixels
 * are fetched; the QImage entry points catch it, log it and answer a null image. A parameter class
 * at the end converts between the attributes and a stored property list.
 */
#include "QMMediaTransformation.h"
#include "QMMediaAttributes.h"
#include "QMVipsSupport.h"
#include "FHHTMLColor.h"
#include "Platform/Log.h"
#include "Platform/Variant.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

using namespace QMTextAttachmentAttributes;
namespace MA = QMMediaAttributes;

namespace {

// Whole pixels, outwards, as an integral rectangle at the origin is made. The
// small allowance keeps floating-point dust (300.00000000000006) from adding a pixel.
double wholeValue(double value)
{
    // 300.4 becomes 301, while 300.00000000000006 stays 300. Zero, negative values and NaN fail
    // the comparison and give 0, which the callers read as "nothing to draw".
    return value > 0 ? std::ceil(value - 1e-6) : 0;
}

int whole(double value)
{
    // Sizes are checked against the pixel limit before they become pixels; this
    // only keeps the conversion defined for whatever comes in.
    return int(std::min(wholeValue(value), double(std::numeric_limits<int>::max())));
}

QColor transparent() { return QColor(0, 0, 0, 0); }

// Components run from 0 to 255, as libvips takes them for 8-bit bands. An invalid colour counts as
// fully transparent, so it can be passed on without a test.
std::vector<double> rgba(const QColor &colour)
{
    const QColor c = colour.isValid() ? colour.toRgb() : transparent();
    return {double(c.red()), double(c.green()), double(c.blue()), double(c.alpha())};
}

// For three-band images. The alpha is lost, so use this where the colour is known to be opaque or
// its alpha is applied separately, as the shadow does.
std::vector<double> rgb(const QColor &colour)
{
    std::vector<double> v = rgba(colour);
    v.pop_back();
    return v;
}

bool isOpaque(const QColor &colour) { return colour.isValid() && colour.alpha() == 255; }

}  // namespace

namespace QMMediaTransformation {

// Rewrites an orientation tag as the flip, rotation and size attributes that make the picture
// upright: tag 6 with 400 x 300 gives rotation 90 and 300 x 400. The tag itself stays in the map,
// so applying this twice would exchange the sizes back and undo the flips.
QVariantMap applyOrientation(const QVariantMap &attributes)
{
    const QVariant value = attributes.value(MA::kOrientation);
    if (!platform::variant::isNumber(value))
        return attributes;
    QVariantMap changed = attributes;
    // An absent flip counts as off. A flip already asked for cancels against a mirrored
    // orientation, because two flips along one axis restore the picture.
    auto toggle = [&changed](QLatin1String key) {
        changed.insert(key, changed.contains(key) ? !changed.value(key).toBool() : true);
    };
    // Width and height size the picture before it is rotated, so for a quarter turn the upright
    // size has to be exchanged. With only one of the two present the map is left as it is.
    auto swap = [&changed] {
        if (changed.contains(MA::kWidth) && changed.contains(MA::kHeight)) {
            const QVariant width = changed.value(MA::kWidth);
            changed.insert(MA::kWidth, changed.value(MA::kHeight));
            changed.insert(MA::kHeight, width);
        }
    };
    // Flips are drawn before the rotation, so the mirrored orientations take
    // the rotation that makes transpose (5) and transverse (7) upright.
    switch (value.toInt()) {
    case 2:
        toggle(MA::kFlipHorizontally);
        break;
    case 3:
        // The rotation replaces one already in the attributes; it is not added to it.
        changed.insert(MA::kRotation, 180.0);
        break;
    case 4:
        toggle(MA::kFlipVertically);
        break;
    case 5:
        // Traced for a picture H pixels high: the flip takes (x, y) to (x, H-1-y), and the
        // clockwise quarter turn takes that to (y, x), which is the transpose.
        toggle(MA::kFlipVertically);
        changed.insert(MA::kRotation, 90.0);
        swap();
        break;
    case 6:
        changed.insert(MA::kRotation, 90.0);
        swap();
        break;
    case 7:
        // The same flip followed by three quarter turns takes (x, y) to (H-1-y, W-1-x), the
        // transpose along the other diagonal.
        toggle(MA::kFlipVertically);
        changed.insert(MA::kRotation, 270.0);
        swap();
        break;
    case 8:
        changed.insert(MA::kRotation, 270.0);
        swap();
        break;
    // Tag 1 is already upright; values outside 2 to 8 are treated the same way.
    default:
        break;
    }
    return changed;
}

// The vertical offset is rounded down from the bottom edge and then converted to a top-down one,
// so an odd spare pixel falls at the top but at the right horizontally. Cutting 75 x 75 from 100 x
// 75 gives x = 12; from 75 x 100 it gives yUp = 12 and y = 100 - 75 - 12 = 13.
QRect centreCropRect(const QSize &extent, const QSize &size)
{
    const int x = int(std::floor((extent.width() - size.width()) * 0.5));
    const int yUp = int(std::floor((extent.height() - size.height()) * 0.5));
    return QRect(x, extent.height() - size.height() - yUp, size.width(), size.height());
}

QSize rotatedBoundingSize(const QSize &size, double degrees)
{
    const double radians = degrees * M_PI / 180.0;
    const double c = std::abs(std::cos(radians));
    const double s = std::abs(std::sin(radians));
    return QSize(whole(size.width() * c + size.height() * s), whole(size.width() * s + size.height() * c));
}

bool exceedsPixelLimit(double width, double height)
{
    // Written as a negated "fits" so that NaN, for which each comparison is false, counts as too
    // large. The sides are tested as well as the product, since a side of zero would hide a huge
    // other side.
    return !(width <= kMaximumPixels && height <= kMaximumPixels && width * height <= kMaximumPixels);
}

// Sizes grow in the order in which compose() draws: picture, border, shadow, rotation. For 400 x
// 300 at scale 0.5, border 2, shadow offset 3 and blur 5, and rotation 90: the picture is 200 x
// 150, the canvas 204 x 154, the shadowed size 210 x 160 and the output 160 x 210. An early return
// leaves the later fields at their defaults, so check tooLarge and isEmpty() before drawing.
QMTransformGeometry geometry(const QVariantMap &callerAttributes, const QSizeF &sourceSize)
{
    QMTransformGeometry g;
    g.sourceSize = sourceSize;
    g.attributes = callerAttributes.contains(MA::kOrientation) ? applyOrientation(callerAttributes) : callerAttributes;
    const QVariantMap &a = g.attributes;
    // Every size is checked before it becomes pixels; past the limit nothing is drawn.
    auto tooLarge = [&g](double width, double height) {
        // Each check overwrites the flag, which works because the callers return at the first one
        // that fails.
        g.tooLarge = exceedsPixelLimit(wholeValue(width), wholeValue(height));
        return g.tooLarge;
    };

    double w = sourceSize.width();
    double h = sourceSize.height();
    g.square = square(a);
    // The crop is in source pixels and cut to whole ones, while w and h keep their fraction for
    // the scaling below. A width and height given in the attributes can still stretch the square
    // to another shape.
    if (g.square) {
        w = h = std::min(w, h);
        const int side = int(std::min(sourceSize.width(), sourceSize.height()));
        g.squareCrop = centreCropRect(sourceSize.toSize(), QSize(side, side));
    }
    if (lockRatios(a)) {
        w *= scale(a);
        h *= scale(a);
    } else {
        // Zero means "not given" and keeps the source's own size in that direction.
        if (width(a) != 0)
            w = width(a);
        if (height(a) != 0)
            h = height(a);
    }
    if (tooLarge(w, h))
        return g;
    // If either side comes to nothing the rectangle stays empty, yet a border can still make a
    // canvas; compose() then paints that canvas without a picture.
    if (whole(w) > 0 && whole(h) > 0)
        g.imageRect = QRect(0, 0, whole(w), whole(h));

    if (enableBorder(a)) {
        // A fractional border takes the next whole pixel, so 1.2 draws as 2. The picture moves in
        // by that width, since its rectangle is measured from the corner of the canvas.
        const double b = std::ceil(borderOffset(a));
        if (b > 0) {
            if (tooLarge(w + 2 * b, h + 2 * b))
                return g;
            g.border = int(b);
            g.borderColour = borderColour(a);
            w += 2 * b;
            h += 2 * b;
            g.imageRect.translate(g.border, g.border);
        }
    }
    g.canvasSize = QSize(whole(w), whole(h));
    if (g.canvasSize.isEmpty())
        return g;  // nothing to draw: outputSize stays empty

    g.flipHorizontally = flipHorizontally(a);
    g.flipVertically = flipVertically(a);

    g.shadowedSize = g.canvasSize;
    if (enableShadow(a)) {
        // Room is added once per direction, at the right and the bottom, because the canvas itself
        // stays in the top-left corner. Half the blur is what compose() uses as the Gaussian's
        // sigma, so both places must change together.
        const double grow = std::ceil(shadowOffset(a)) + std::ceil(shadowBlur(a) * 0.5);
        if (tooLarge(w + grow, h + grow))
            return g;
        w += grow;
        h += grow;
        g.shadowedSize = QSize(whole(w), whole(h));
        if (g.shadowedSize.isEmpty())
            return g;
        g.shadow = true;
        g.shadowOffset = shadowOffset(a);
        g.shadowBlur = shadowBlur(a);
        g.shadowColour = shadowColour(a).isValid() ? shadowColour(a) : QColor(Qt::black);
        g.shadowGrow = int(grow);
    }

    g.rotation = rotation(a);
    g.clip = clip(a);
    QSize output = g.shadowedSize;
    // With clip on, the output keeps the unrotated size and whatever turns past its edges is cut
    // off; without it the output grows to the bounding box.
    if (g.rotation != 0 && !g.clip) {
        output = rotatedBoundingSize(g.shadowedSize, g.rotation);
        if (tooLarge(output.width(), output.height()))
            return g;
    }
    g.outputSize = output;
    g.fillColour = fillColour(a);
    return g;
}

// The factor brings the shorter side to `length`, and the longer one passes it: 800 x 600 at 300
// gives 300 / 600 = 0.5, thus 400 x 300. An empty size gives 0, which also avoids the division by
// a zero height.
double rescaleFactorForMaximumDimension(const QSize &size, double length)
{
    if (size.isEmpty())
        return 0;
    const double aspect = double(size.width()) / size.height();
    return aspect > 1 ? length / size.height() : length / size.width();
}

// An empty result means either that the input was empty or that the scaled picture would pass the
// pixel limit. The limit is tested on doubles, before a value that may not fit is converted to
// int.
QSize rescaledSizeForMaximumDimension(const QSize &size, double length)
{
    const double factor = rescaleFactorForMaximumDimension(size, length);
    const double w = wholeValue(factor * size.width());
    const double h = wholeValue(factor * size.height());
    if (exceedsPixelLimit(w, h))
        return QSize();
    return QSize(int(w), int(h));
}

QImage rescaleToMaximumDimension(const QImage &image, double length)
{
    const QSize target = rescaledSizeForMaximumDimension(image.size(), length);
    if (target.isEmpty())
        return QImage();
    // Only the target rectangle is filled in, so drawnImage() neither crops nor does anything but
    // resize. The pixels are computed inside toQImage(), which therefore has to stay within the
    // try block.
    try {
        QMTransformGeometry g;
        g.imageRect = QRect(QPoint(0, 0), target);
        return QMVips::toQImage(QMVips::drawnImage(QMVips::fromQImage(image), g));
    } catch (const std::exception &e) {
        platform::warning(QStringLiteral("Could not rescale image: %1").arg(QString::fromUtf8(e.what())));
        return QImage();
    }
}

// `originalImageSize`, not the size of `image`, is the base for scaling, so a smaller rendition of
// the picture can be passed and still comes out at the size the attributes mean. Too large a
// request, an empty result and a libvips error all give a null image.
QImage transformImageUsingAttributes(const QImage &image, const QVariantMap &attributes, const QSizeF &originalImageSize)
{
    const QMTransformGeometry g = geometry(attributes, originalImageSize);
    if (g.tooLarge) {
        platform::warning(QStringLiteral("Could not transform image: the media attributes ask for more than %1 pixels")
                              .arg(qint64(kMaximumPixels)));
        return QImage();
    }
    if (g.isEmpty())
        return QImage();
    try {
        // Stays null when there is no picture to draw; compose() takes that as a canvas holding
        // only the border colour or transparency.
        vips::VImage drawn;
        if (!image.isNull() && !g.imageRect.isEmpty())
            drawn = QMVips::drawnImage(QMVips::fromQImage(image), g);
        return QMVips::toQImage(QMVips::compose(drawn, g));
    } catch (const std::exception &e) {
        platform::warning(QStringLiteral("Could not transform image: %1").arg(QString::fromUtf8(e.what())));
        return QImage();
    }
}

QImage transformImageUsingAttributes(const QImage &image, const QVariantMap &attributes)
{
    // Without this test a null picture whose attributes give a width and height would come back as
    // a blank canvas of that size.
    if (image.width() == 0 || image.height() == 0)
        return image.copy();
    return transformImageUsingAttributes(image, attributes, QSizeF(image.size()));
}

QImage transformImageUsingAttributesAndScreenResolution(const QImage &image, const QVariantMap &attributes)
{
    return transformImageUsingAttributes(image, attributes, QSizeF(image.size()));
}

}  // namespace QMMediaTransformation

// ---------------------------------------------------------------------------
// libvips pipeline

namespace QMVips {

// Later calls return at once. A thread that arrives during the first call waits for it, so it
// cannot use libvips before the loaders below are blocked.
void ensureStarted()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillmere"))
            platform::warning(QStringLiteral("libvips could not start: %1").arg(QString::fromUtf8(vips_error_buffer())));
        // Every export is a one-off: keeping finished operations only holds memory.
        vips_cache_set_max(0);
        // One thread per pipeline: callers run exports in parallel themselves, and
        // libvips 8.14's worker threads can lose a loader's error (a truncated
        // photo then comes out whole, its lower part grey).
        vips_concurrency_set(1);
        // Images come from documents and themes others made: the loaders libvips
        // marks untrusted (ImageMagick, librsvg, poppler, ...) never see them.
        // ImageMagick alone comes back, for the formats the program reads through
        // it, each recognised by its own first bytes before it gets there.
        vips_block_untrusted_set(TRUE);
        // These come after the general block, which would otherwise shut ImageMagick out again.
        // The setting covers the named class and those derived from it.
        vips_operation_block_set("VipsForeignLoadMagick", FALSE);
        vips_operation_block_set("VipsForeignSaveMagick", FALSE);  // our own pixels, as BMP
    });
}

namespace {

// Runs on an image's "postclose" signal, when the loader has finished with the bytes.
void releaseBytes(VipsImage *, QByteArray *bytes) { delete bytes; }

// The formats read through ImageMagick, recognised as ImageMagick recognises
// them: BMP, Photoshop, and PICT (with or without its 512-byte header). Every
// other format ImageMagick reads (drawing scripts, PostScript handed to
// Ghostscript, SVG, ...) stays out.
bool magickMayRead(const QByteArray &bytes)
{
    if (bytes.startsWith("BM") || bytes.startsWith("8BPS"))
        return true;
    if (bytes.size() >= 12 && bytes.mid(10, 2) == QByteArrayView("\x11\x01", 2))
        return true;
    // The same position as above, offset 10, behind a 512-byte header: 512 + 10 = 522, and 522 + 6
    // = 528 is the shortest length holding all six bytes. The explicit lengths are needed because
    // the patterns may contain NUL.
    return bytes.size() >= 528 && bytes.mid(522, 6) == QByteArrayView("\x00\x11\x02\xff\x0c\x00", 6);
}

bool isBlocked(const char *loader)
{
    // A name that GLib does not know counts as blocked. The flags live in the class, so a
    // reference is held while they are read.
    const GType type = g_type_from_name(loader);
    if (!type)
        return true;
    gpointer klass = g_type_class_ref(type);
    const bool blocked = VIPS_OPERATION_CLASS(klass)->flags & VIPS_OPERATION_BLOCKED;
    g_type_class_unref(klass);
    return blocked;
}

// The loader libvips would read `bytes` with, when it is one the program allows
// (libvips finds blocked loaders too, and refuses them only when they start).
const char *allowedLoaderForBytes(const QByteArray &bytes)
{
    // A null answer can leave text in libvips's error buffer; the callers clear it.
    const char *name = vips_foreign_find_load_buffer(bytes.constData(), size_t(bytes.size()));
    if (!name || isBlocked(name)
        || (QByteArrayView(name).startsWith("VipsForeignLoadMagick") && !magickMayRead(bytes)))
        return nullptr;
    return name;
}

void checkLoaderForBytes(const QByteArray &bytes)
{
    if (!allowedLoaderForBytes(bytes)) {
        // The buffer collects messages, so text left by the search would otherwise turn up in a
        // later, unrelated error.
        vips_error_clear();
        throw vips::VError("the bytes are not in an image format the program reads");
    }
}

// A file as libvips reads it without ever parsing its name: a source over the
// file when a loader reads such sources, else (loaders that take only names or
// bytes) its bytes, the first `headBytes` of them when given.
struct FileInput {
    // Either the source is set or the bytes are used. Test the source first, as empty bytes may
    // also mean an empty file.
    std::optional<vips::VSource> source;
    QByteArray bytes;
};

FileInput fileInput(const QString &path, std::optional<qint64> headBytes = std::nullopt)
{
    ensureStarted();
    // Throws when the file cannot be opened. Loaders that cannot read from a source, or are
    // blocked, fall through to the bytes, where allowedLoaderForBytes() makes the final choice.
    vips::VSource source = vips::VSource::new_from_file(QFile::encodeName(path).constData());
    const char *loader = vips_foreign_find_load_source(source.get_source());
    if (loader && !isBlocked(loader))
        return {source, {}};
    vips_error_clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw vips::VError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    // The size limit guards whole reads only; a read of the head is already bounded by
    // `headBytes`.
    if (!headBytes && file.size() > kMaximumFileBytes)
        throw vips::VError(QStringLiteral("%1: the file is too large to read (%2 bytes)")
                               .arg(path, QString::number(file.size()))
                               .toStdString());
    const QByteArray bytes = file.read(headBytes ? std::min(*headBytes, file.size()) : file.size());
    // A failed read may return few or no bytes, just like a short file, so only the error state
    // tells them apart.
    if (file.error() != QFileDevice::NoError)
        throw vips::VError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    return {std::nullopt, bytes};
}

// Takes over `options`. They are deleted here only if the loader check fails; once passed to
// thumbnail_buffer(), libvips frees them whether or not it succeeds, and deleting them again would
// be a double free.
vips::VImage thumbnailOfBytes(const QByteArray &bytes, int width, vips::VOption *options)
{
    try {
        checkLoaderForBytes(bytes);
    } catch (...) {
        delete options;
        throw;
    }
    // The pixels may be decoded after this function has returned, so the bytes are copied into a
    // blob that the operation holds a reference to. The unref below gives up only our own
    // reference.
    VipsBlob *blob = vips_blob_copy(bytes.constData(), size_t(bytes.size()));
    try {
        vips::VImage image = vips::VImage::thumbnail_buffer(blob, width, options);
        vips_area_unref(VIPS_AREA(blob));
        return image;
    } catch (...) {
        vips_area_unref(VIPS_AREA(blob));
        throw;
    }
}

// The number of values sets the number of bands: one gives a grey mask, three an opaque colour,
// four a colour with alpha.
vips::VImage solid(const QSize &size, const std::vector<double> &values)
{
    return vips::VImage::black(size.width(), size.height())
        .new_from_image(values)
        .copy(vips::VImage::option()->set("interpretation", values.size() >= 3 ? VIPS_INTERPRETATION_sRGB
                                                                                 : VIPS_INTERPRETATION_B_W));
}

// Crops or pads (transparently) to exactly `size`, keeping the top-left corner.
vips::VImage exactly(const vips::VImage &image, const QSize &size)
{
    // An image of the right size is returned untouched and so stays without alpha if it had none;
    // only the padding path adds it.
    if (image.width() == size.width() && image.height() == size.height())
        return image;
    return withAlpha(image).embed(0, 0, size.width(), size.height(),
                                  vips::VImage::option()->set("extend", VIPS_EXTEND_BACKGROUND)
                                      ->set("background", std::vector<double>{0, 0, 0, 0}));
}

vips::VImage over(const vips::VImage &base, const vips::VImage &overlay, int x = 0, int y = 0)
{
    // The result has the size of `base`. Compositing yields floating-point bands, hence the cast
    // back to 8 bits.
    return base.composite2(overlay, VIPS_BLEND_MODE_OVER, vips::VImage::option()->set("x", x)->set("y", y))
        .cast(VIPS_FORMAT_UCHAR);
}

// The two directions scale independently, so the proportions follow `size`, not the picture. Alpha
// is multiplied in first, as the filter would otherwise mix the hidden colour of transparent
// pixels into visible edges. libvips rounds the result itself, and exactly() evens out a pixel of
// difference.
vips::VImage resized(const vips::VImage &image, const QSize &size)
{
    if (image.width() == size.width() && image.height() == size.height())
        return image;
    const double hscale = double(size.width()) / image.width();
    const double vscale = double(size.height()) / image.height();
    auto options = [&] {
        return vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3);
    };
    vips::VImage out;
    if (hasAlpha(image))
        out = image.premultiply().resize(hscale, options()).unpremultiply().cast(VIPS_FORMAT_UCHAR);
    else
        out = image.resize(hscale, options());
    return exactly(out, size);
}

}  // namespace

// A path takes precedence over data. With `sequential` the rows can be read just once, from top to
// bottom, so use it only for a pipeline that does that.
vips::VImage open(const Source &source, bool sequential)
{
    ensureStarted();
    auto options = [sequential] {
        // A picture whose data ends early is unreadable, never drawn with a grey lower part.
        auto options = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
        if (sequential)
            options->set("access", VIPS_ACCESS_SEQUENTIAL);
        return options;
    };
    if (!source.path.isEmpty()) {
        const FileInput input = fileInput(source.path);
        if (input.source)
            return vips::VImage::new_from_source(*input.source, "", options());
        // Goes round once more with the path empty, so the bytes pass the same loader check as
        // bytes given directly.
        return open(Source{{}, input.bytes}, sequential);
    }
    checkLoaderForBytes(source.data);
    // libvips reads the bytes in place, so the image keeps its own reference to them.
    auto *bytes = new QByteArray(source.data);
    vips::VImage image;
    try {
        image = vips::VImage::new_from_buffer(bytes->constData(), size_t(bytes->size()), "", options());
    } catch (...) {
        // No image exists yet to release the bytes, so a failed open has to free them here; after
        // success the signal handler below owns them.
        delete bytes;
        throw;
    }
    g_signal_connect(image.get_image(), "postclose", G_CALLBACK(releaseBytes), bytes);
    return image;
}

// Takes over `options` on each path, including the failing ones, so the caller must neither delete
// nor reuse them.
vips::VImage thumbnail(const Source &source, int width, vips::VOption *options)
{
    ensureStarted();
    // libvips 8.14 hands "fail_on" to the loader only when it opens a file by
    // name; sources and bytes get it through the loader's option string.
    options->set("fail_on", VIPS_FAIL_ON_TRUNCATED)->set("option_string", "fail_on=truncated");
    if (source.path.isEmpty())
        return thumbnailOfBytes(source.data, width, options);
    FileInput input;
    try {
        input = fileInput(source.path);
    } catch (...) {
        delete options;
        throw;
    }
    if (input.source)
        return vips::VImage::thumbnail_source(*input.source, width, options);
    return thumbnailOfBytes(input.bytes, width, options);
}

// Answers libvips's short name for the loader, empty when none is permitted or the file cannot be
// read. The name also tells how the data is read, so the same PNG gives "pngload_source" from a
// file and "pngload_buffer" from bytes.
QByteArray loaderName(const Source &source)
{
    ensureStarted();
    const char *name = nullptr;
    try {
        if (source.path.isEmpty()) {
            name = allowedLoaderForBytes(source.data);
        } else {
            // A buffer loader knows its format from the first bytes.
            const FileInput input = fileInput(source.path, qint64(1) << 20);
            // The source's loader needs no second check for being blocked, since fileInput() hands
            // out a source only after making that check.
            name = input.source ? vips_foreign_find_load_source(input.source->get_source())
                                : allowedLoaderForBytes(input.bytes);
        }
    } catch (const std::exception &) {
        name = nullptr;
    }
    if (!name) {
        vips_error_clear();
        return {};
    }
    const char *nickname = vips_nickname_find(g_type_from_name(name));
    return QByteArray(nickname ? nickname : name);
}

// Goes by the band count alone: 2 is grey with alpha, 4 is RGB with alpha. A CMYK image has four
// bands too, so convert with toWorkingSpace() before relying on this.
bool hasAlpha(const vips::VImage &image) { return image.bands() == 2 || image.bands() == 4; }

vips::VImage withAlpha(const vips::VImage &image)
{
    // 255 is opaque only for 8-bit bands; on a 16-bit image it would be almost transparent.
    return hasAlpha(image) ? image : image.bandjoin_const({255});
}

// Brings an image to what the drawing code expects: 8-bit sRGB with three or four bands. Images
// that are already grey, sRGB or untyped skip the colour conversion and are sorted out by their
// band count below.
vips::VImage toWorkingSpace(const vips::VImage &input)
{
    vips::VImage image = input;
    switch (image.interpretation()) {
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_MULTIBAND:
    case VIPS_INTERPRETATION_B_W:
        break;
    default:
        // Other colour spaces (16-bit, CMYK, Lab, ...) are converted; anything
        // libvips cannot convert is taken band by band as it is.
        if (vips_colourspace_issupported(image.get_image()))
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        break;
    }
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    switch (image.bands()) {
    case 1:
        image = vips::VImage::bandjoin({image, image, image});
        break;
    case 2: {
        const vips::VImage grey = image.extract_band(0);
        image = vips::VImage::bandjoin({grey, grey, grey, image.extract_band(1)});
        break;
    }
    case 3:
    case 4:
        break;
    default:
        // Of five or more bands the first four are kept, and the fourth then counts as alpha.
        image = image.extract_band(0, vips::VImage::option()->set("n", 4));
        break;
    }
    // Joining grey bands leaves the old interpretation in place, so the tag is set to match the
    // bands.
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The square is worked out again from the decoded picture instead of taken from g.squareCrop,
// whose units are those of the source size and may differ from these pixels. The image rectangle
// must not be empty, as resizing to nothing fails.
vips::VImage drawnImage(const vips::VImage &full, const QMTransformGeometry &g)
{
    vips::VImage image = toWorkingSpace(full);
    if (g.square) {
        const int side = std::min(image.width(), image.height());
        const QRect crop = QMMediaTransformation::centreCropRect(QSize(image.width(), image.height()), QSize(side, side));
        image = image.crop(crop.x(), crop.y(), crop.width(), crop.height());
    }
    return resized(image, g.imageRect.size());
}

vips::VImage drawnImage(const Source &source, const QMTransformGeometry &g)
{
    ensureStarted();
    const QSize size = g.imageRect.size();
    // The thumbnailer shrinks on load; with a square crop it fills the target
    // and cuts the centre, which is the same picture only for a square target.
    if (!g.square || size.width() == size.height()) {
        // The size is forced so that both sides come out as asked, even out of proportion.
        // Automatic rotation is off because geometry() has already turned the orientation tag into
        // attributes; the picture would be turned twice otherwise.
        auto options = vips::VImage::option()
                           ->set("height", size.height())
                           ->set("size", VIPS_SIZE_FORCE)
                           ->set("no_rotate", true);
        if (g.square)
            options->set("crop", VIPS_INTERESTING_CENTRE);
        const vips::VImage image = thumbnail(source, size.width(), options);
        // Decoded once here: the steps after it read the pixels more than once
        // and out of order, which a sequential decode cannot serve.
        return resized(toWorkingSpace(image), size).copy_memory();
    }
    return drawnImage(open(source), g).copy_memory();
}

// `drawn` is expected at the size of g.imageRect, or null for no picture. The order matters: flips
// touch only the picture, so the shadow still falls to the right and down, while the rotation
// turns border and shadow along with it.
vips::VImage compose(const vips::VImage &drawn, const QMTransformGeometry &g)
{
    const QSize canvasSize = g.canvasSize;
    vips::VImage canvas;
    if (drawn.is_null() || g.imageRect.isEmpty()) {
        canvas = solid(canvasSize, rgba(g.border > 0 ? g.borderColour : transparent()));
    } else {
        vips::VImage layer = drawn;
        if (g.flipHorizontally)
            layer = layer.flip(VIPS_DIRECTION_HORIZONTAL);
        if (g.flipVertically)
            layer = layer.flip(VIPS_DIRECTION_VERTICAL);
        if (g.border > 0) {
            const int b = g.border;
            // A picture without alpha on an opaque border stays at three bands and needs no
            // compositing. Otherwise the border colour lies under the whole canvas and shows
            // through transparent parts of the picture.
            if (!hasAlpha(layer) && isOpaque(g.borderColour)) {
                canvas = layer.embed(b, b, canvasSize.width(), canvasSize.height(),
                                     vips::VImage::option()->set("extend", VIPS_EXTEND_BACKGROUND)
                                         ->set("background", rgb(g.borderColour)));
            } else {
                canvas = over(solid(canvasSize, rgba(g.borderColour)), withAlpha(layer), b, b);
            }
        } else {
            canvas = exactly(layer, canvasSize);
        }
    }

    if (g.shadow) {
        const QSize size = g.shadowedSize;
        const vips::VImage base = solid(size, rgba(g.fillColour.isValid() ? g.fillColour : transparent()));
        // The shadow takes its outline from the canvas's alpha, so a cut-out picture casts its own
        // shape and an opaque one a full rectangle.
        const vips::VImage mask = hasAlpha(canvas) ? canvas.extract_band(canvas.bands() - 1)
                                                   : solid(canvasSize, {255});
        // Keeps the offset within what embed() can take: at a width of 210, an offset of 5000
        // becomes 210, just past the right edge. Area outside the mask is filled with 0, meaning
        // no shadow.
        const int offset = int(std::clamp<long>(std::lround(g.shadowOffset), -size.width(), size.width()));
        vips::VImage alpha = mask.embed(offset, offset, size.width(), size.height());
        // The platform's blur radius spreads about twice the Gaussian's sigma.
        if (g.shadowBlur > 0)
            alpha = alpha.gaussblur(g.shadowBlur * 0.5);
        const QColor colour = g.shadowColour.toRgb();
        // The mask is scaled by the colour's own alpha, so an alpha of 51 leaves a fifth of the
        // shadow's strength. The colour bands below then need only RGB.
        if (colour.alpha() != 255)
            alpha = (alpha * (colour.alpha() / 255.0)).cast(VIPS_FORMAT_UCHAR);
        const vips::VImage shadow = solid(size, rgb(colour)).bandjoin(alpha.cast(VIPS_FORMAT_UCHAR));
        // Fill, shadow and canvas are stacked in that order, with the canvas at the top left,
        // where geometry() left no extra room.
        canvas = over(over(base, shadow), withAlpha(canvas));
    }

    if (g.rotation != 0) {
        // fmod keeps the sign, so -90 first stays -90 and then becomes 270; 450 becomes 90.
        double turn = std::fmod(double(g.rotation), 360.0);
        if (turn < 0)
            turn += 360.0;
        const QSize out = g.outputSize;
        const double quarter = turn / 90.0;
        // An angle just short of a full turn can round to 4 quarters; the remainder below makes
        // that 0, no turn at all.
        if (std::abs(quarter - std::round(quarter)) < 1e-9) {
            // Whole quarter turns are exact, without resampling.
            switch (int(std::round(quarter)) % 4) {
            case 1:
                canvas = canvas.rot(VIPS_ANGLE_D90);
                break;
            case 2:
                canvas = canvas.rot(VIPS_ANGLE_D180);
                break;
            case 3:
                canvas = canvas.rot(VIPS_ANGLE_D270);
                break;
            default:
                break;
            }
            // Happens with clip on: a 200 x 100 canvas turned by a quarter is 100 x 200 but must
            // fit 200 x 100 again. The offsets are 50 and -50, so it is centred, cut above and
            // below, and padded at the sides.
            if (canvas.width() != out.width() || canvas.height() != out.height()) {
                canvas = withAlpha(canvas).embed(int(std::floor((out.width() - canvas.width()) * 0.5)),
                                                 int(std::floor((out.height() - canvas.height()) * 0.5)),
                                                 out.width(), out.height(),
                                                 vips::VImage::option()->set("extend", VIPS_EXTEND_BACKGROUND)
                                                     ->set("background", std::vector<double>{0, 0, 0, 0}));
            }
        } else {
            // The input offsets move the canvas's centre to the origin, the matrix turns it there,
            // and the output offsets move it to the centre of the result; `oarea` cuts or pads to
            // the output size. Alpha is multiplied in beforehand for the same reason as in
            // resized().
            const double radians = turn * M_PI / 180.0;
            const double c = std::cos(radians);
            const double s = std::sin(radians);
            // y points down here, so this matrix turns clockwise as seen.
            canvas = withAlpha(canvas)
                         .premultiply()
                         .affine({c, -s, s, c},
                                 vips::VImage::option()
                                     ->set("oarea", std::vector<int>{0, 0, out.width(), out.height()})
                                     ->set("idx", -canvas.width() * 0.5)
                                     ->set("idy", -canvas.height() * 0.5)
                                     ->set("odx", out.width() * 0.5)
                                     ->set("ody", out.height() * 0.5)
                                     ->set("interpolate", vips::VInterpolate::new_from_name("bicubic"))
                                     ->set("extend", VIPS_EXTEND_BACKGROUND)
                                     ->set("background", std::vector<double>{0, 0, 0, 0}))
                         .unpremultiply()
                         .cast(VIPS_FORMAT_UCHAR);
        }
    }

    // Comes last so that it also fills the corners the rotation opened. An opaque fill removes the
    // alpha band; a translucent one goes underneath and keeps it. A canvas without alpha has
    // nothing for the fill to show through.
    if (g.fillColour.isValid() && hasAlpha(canvas)) {
        if (isOpaque(g.fillColour))
            canvas = canvas.flatten(vips::VImage::option()->set("background", rgb(g.fillColour))).cast(VIPS_FORMAT_UCHAR);
        else
            canvas = over(solid(QSize(canvas.width(), canvas.height()), rgba(g.fillColour)), canvas);
    }
    return canvas.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

vips::VImage fromQImage(const QImage &image)
{
    ensureStarted();
    // This format stores the bytes as R, G, B, A on any machine, with alpha not multiplied in. At
    // four bytes a pixel the rows have no padding, so the buffer is the width x height x 4 bytes
    // libvips expects.
    const QImage rgbaImage = image.convertToFormat(QImage::Format_RGBA8888);
    // Copied: the converted QImage goes away with this function.
    VipsImage *copy = vips_image_new_from_memory_copy(rgbaImage.constBits(), size_t(rgbaImage.sizeInBytes()),
                                                      rgbaImage.width(), rgbaImage.height(), 4, VIPS_FORMAT_UCHAR);
    // The exception takes its text from libvips's error buffer.
    if (!copy)
        throw vips::VError();
    return vips::VImage(copy).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

QImage toQImage(const vips::VImage &input)
{
    // copy_memory() runs the whole pipeline, so errors from earlier lazy steps are thrown here.
    // Callers need a handler around this call, not just around the steps that built the image.
    const vips::VImage image = withAlpha(toWorkingSpace(input)).copy_memory();
    QImage out(image.width(), image.height(), QImage::Format_RGBA8888);
    // A failed allocation leaves the QImage null. The exception derives from std::exception, so
    // the callers' handlers catch it along with libvips's errors.
    if (out.isNull())
        throw std::bad_alloc();
    size_t size = 0;
    const auto *pixels = static_cast<const uchar *>(vips_image_get_data(image.get_image()));
    // Now the length of one row: 100 pixels make 400 bytes. Rows are copied one at a time because
    // QImage decides where each of its rows starts.
    size = size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        memcpy(out.scanLine(y), pixels + size * y, size);
    return out;
}

int orientation(const vips::VImage &image)
{
    // 0 stands for "no orientation". Asking for the type first avoids leaving an error message
    // behind for a picture that simply has none. The value is not checked for range;
    // applyOrientation() ignores those it does not know.
    if (vips_image_get_typeof(image.get_image(), VIPS_META_ORIENTATION) == 0)
        return 0;
    int value = 0;
    if (vips_image_get_int(image.get_image(), VIPS_META_ORIENTATION, &value))
        return 0;
    return value;
}

}  // namespace QMVips

// ---------------------------------------------------------------------------

QMWebImageTransformationParameters::QMWebImageTransformationParameters()
    : m_fillColour(Qt::white), m_shadowColour(MA::lightGreyColour()), m_borderColour(Qt::black)
{
}

// Starts from the defaults and replaces only what the map mentions, so a partial map is fine.
// m_sizeOrScale is 1 when the scale counts and 0 when the size does.
QMWebImageTransformationParameters::QMWebImageTransformationParameters(const QVariantMap &a)
    : QMWebImageTransformationParameters()
{
    if (a.contains(MA::kLockRatios))
        m_sizeOrScale = QMTextAttachmentAttributes::lockRatios(a) ? 1 : 0;
    // The size is taken only as a pair; a width without a height leaves the default size.
    if (a.contains(MA::kWidth) && a.contains(MA::kHeight))
        setSize(QSizeF(QMTextAttachmentAttributes::width(a), QMTextAttachmentAttributes::height(a)));
    if (a.contains(MA::kScale))
        m_scale = float(QMTextAttachmentAttributes::scale(a));
    if (a.contains(MA::kRotation))
        m_rotation = QMTextAttachmentAttributes::rotation(a);
    if (a.contains(MA::kFlipHorizontally))
        m_flipH = QMTextAttachmentAttributes::flipHorizontally(a);
    if (a.contains(MA::kFlipVertically))
        m_flipV = QMTextAttachmentAttributes::flipVertically(a);
    if (a.contains(MA::kClip))
        m_clipped = QMTextAttachmentAttributes::clip(a);
    if (a.contains(MA::kFillColour))
        m_fillColour = QMTextAttachmentAttributes::fillColour(a);
    if (a.contains(MA::kEnableShadow))
        m_shadowEnabled = QMTextAttachmentAttributes::enableShadow(a);
    if (a.contains(MA::kShadowOffset))
        m_shadowOffset = float(QMTextAttachmentAttributes::shadowOffset(a));
    if (a.contains(MA::kShadowBlur))
        m_shadowBlur = float(QMTextAttachmentAttributes::shadowBlur(a));
    if (a.contains(MA::kShadowColour))
        m_shadowColour = QMTextAttachmentAttributes::shadowColour(a);
    if (a.contains(MA::kEnableBorder))
        m_borderEnabled = QMTextAttachmentAttributes::enableBorder(a);
    if (a.contains(MA::kBorderSize))
        m_borderWidth = float(QMTextAttachmentAttributes::borderOffset(a));
    if (a.contains(MA::kBorderColour))
        m_borderColour = QMTextAttachmentAttributes::borderColour(a);
}

// The way back to attributes. Original sizes lose their fraction, so 300.7 is stored as 300.
// Details of a disabled shadow or border are left out, and a map read back therefore has the
// defaults for them.
QVariantMap QMWebImageTransformationParameters::dictionaryWithOriginalImageSize(const QSizeF &size) const
{
    QVariantMap a;
    a.insert(MA::kOriginalWidth, qint64(size.width()));
    a.insert(MA::kOriginalHeight, qint64(size.height()));
    a.insert(MA::kRotation, double(m_rotation));
    a.insert(MA::kFlipHorizontally, m_flipH);
    a.insert(MA::kFlipVertically, m_flipV);
    a.insert(MA::kClip, m_clipped);
    if (m_fillColour.isValid())
        a.insert(MA::kFillColour, m_fillColour);
    // Writes either the size or the scale, whichever is in force; the other value is not kept in
    // the map.
    if (m_sizeOrScale == 0) {
        a.insert(MA::kLockRatios, false);
        a.insert(MA::kWidth, m_size.width());
        a.insert(MA::kHeight, m_size.height());
    } else {
        a.insert(MA::kLockRatios, true);
        a.insert(MA::kScale, double(m_scale));
    }
    a.insert(MA::kEnableShadow, m_shadowEnabled);
    if (m_shadowEnabled) {
        a.insert(MA::kShadowOffset, double(m_shadowOffset));
        a.insert(MA::kShadowBlur, double(m_shadowBlur));
        if (m_shadowColour.isValid())
            a.insert(MA::kShadowColour, m_shadowColour);
    }
    a.insert(MA::kEnableBorder, m_borderEnabled);
    if (m_borderEnabled) {
        a.insert(MA::kBorderSize, double(m_borderWidth));
        if (m_borderColour.isValid())
            a.insert(MA::kBorderColour, m_borderColour);
    }
    return a;
}

// Unlike the attribute map, this holds size and scale together, and the shadow and border settings
// even when they are switched off. Colours are stored as HTML strings.
QVariantMap QMWebImageTransformationParameters::propertyList() const
{
    QVariantMap parameters;
    // Filled in order; a missing colour ends the list there, as it always has.
    [&] {
        // The lambda lets a missing colour end the filling while the outer map is still returned.
        // Without a valid fill colour the list stops after these eight entries; without a valid
        // shadow colour it stops after twelve, so no border settings are stored either.
        parameters.insert(QStringLiteral("UseScaleFactor"), m_sizeOrScale == 1);
        parameters.insert(QStringLiteral("Width"), m_size.width());
        parameters.insert(QStringLiteral("Height"), m_size.height());
        parameters.insert(QStringLiteral("ScaleFactor"), double(m_scale));
        parameters.insert(QStringLiteral("Rotation"), double(m_rotation));
        parameters.insert(QStringLiteral("FlippedHorizontally"), m_flipH);
        parameters.insert(QStringLiteral("FlippedVertically"), m_flipV);
        parameters.insert(QStringLiteral("Clipped"), m_clipped);
        if (!m_fillColour.isValid())
            return;
        parameters.insert(QStringLiteral("FillColour"), HTMLColor::htmlColorString(m_fillColour));
        parameters.insert(QStringLiteral("ShadowEnabled"), m_shadowEnabled);
        parameters.insert(QStringLiteral("ShadowOffset"), double(m_shadowOffset));
        parameters.insert(QStringLiteral("ShadowBlur"), double(m_shadowBlur));
        if (!m_shadowColour.isValid())
            return;
        parameters.insert(QStringLiteral("ShadowColour"), HTMLColor::htmlColorString(m_shadowColour));
        parameters.insert(QStringLiteral("BorderEnabled"), m_borderEnabled);
        parameters.insert(QStringLiteral("BorderWidth"), double(m_borderWidth));
        if (!m_borderColour.isValid())
            return;
        parameters.insert(QStringLiteral("BorderColour"), HTMLColor::htmlColorString(m_borderColour));
    }();
    return {{QStringLiteral("TransformationName"), QStringLiteral("WebImageTransformation")},
            {QStringLiteral("TransformationParameters"), parameters}};
}
