#pragma once
// libvips side of the media code. Include only from .cpp files of the kit (and
// tests), which link libvips; the public headers stay free of it.

#include "Platform/Export.h"
#include "QMMediaTransformation.h"

#include <QByteArray>
#include <QString>
#include <optional>
// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

namespace QMVips {

// Starts libvips once per process; safe from any thread.
TESSARINE_EXPORT void ensureStarted();

// What the pipeline draws from: a file or bytes in any format libvips reads.
struct TESSARINE_EXPORT Source {
    QString path;      // used when not empty
    QByteArray data;   // else these bytes
};

// A file's name is only ever a name: libvips reads "name[options]" as load
// options when it opens a file by name, so files are read as sources instead.
// Formats whose loaders take only names or bytes (ImageMagick's) are read as
// bytes, up to kMaximumFileBytes.
inline constexpr qint64 kMaximumFileBytes = qint64(QMMediaTransformation::kMaximumPixels) * 4;

// Opens the source lazily (header only until pixels are asked for); throws
// vips::VError when it is not an image libvips can read. Both open() and
// thumbnail() fail on data that ends early (when its pixels are read).
TESSARINE_EXPORT vips::VImage open(const Source &source, bool sequential = false);
// libvips's thumbnail of the source, `width` wide; consumes `options`.
TESSARINE_EXPORT vips::VImage thumbnail(const Source &source, int width, vips::VOption *options);
// The nickname of the loader that reads the source ("jpegload_source",
// "pngload_buffer", "magickload_buffer", ...), found from its first bytes without
// decoding; empty when none does.
TESSARINE_EXPORT QByteArray loaderName(const Source &source);

// sRGB, 8 bits a band, 3 bands or 4 with alpha.
TESSARINE_EXPORT vips::VImage toWorkingSpace(const vips::VImage &image);
TESSARINE_EXPORT bool hasAlpha(const vips::VImage &image);
TESSARINE_EXPORT vips::VImage withAlpha(const vips::VImage &image);

// The source cropped and scaled to the geometry's image rectangle, decoded with
// shrink-on-load where that gives the same picture.
TESSARINE_EXPORT vips::VImage drawnImage(const Source &source, const QMTransformGeometry &geometry);
// The same from pixels already in memory.
TESSARINE_EXPORT vips::VImage drawnImage(const vips::VImage &full, const QMTransformGeometry &geometry);

// Border, flips, shadow, rotation and fill around an already drawn image.
TESSARINE_EXPORT vips::VImage compose(const vips::VImage &drawn, const QMTransformGeometry &geometry);

TESSARINE_EXPORT vips::VImage fromQImage(const QImage &image);
TESSARINE_EXPORT QImage toQImage(const vips::VImage &image);

// The "orientation" libvips read from the EXIF data, or 0.
TESSARINE_EXPORT int orientation(const vips::VImage &image);

}  // namespace QMVips
