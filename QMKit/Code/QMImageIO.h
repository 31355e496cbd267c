#pragma once
// Image input: whole images and thumbnails from files, the pixel size and JPEG
// test of image files, and their EXIF values. All run on the calling thread and
// are safe from several threads at once.

#include "Platform/Export.h"
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <optional>

class TESSARINE_EXPORT QMImageIO {
public:
    static bool available() { return true; }
    // The first image of the file, or a null image.
    static QImage imageFromFile(const QString &path);
    // The whole image decoded (never an embedded preview), turned upright by its
    // EXIF orientation, at most `size` pixels on its longer side.
    static QImage thumbnailFromFile(const QString &path, int size);
    // Writing through this interface is not offered: answers false, writes nothing.
    static bool writeImage(const QImage &image, const QString &path, const QString &type);
};

// The pixel size and JPEG test of images (files or bytes).
namespace QMImage {

// The pixel size read from the file's header (no decode); an invalid size when
// the file is not an image.
TESSARINE_EXPORT QSize fullResolutionSize(const QString &path);
TESSARINE_EXPORT QSize fullResolutionSizeOfData(const QByteArray &data);
// The pixel size, else the image's own size.
TESSARINE_EXPORT QSizeF fullResolutionSize(const QImage &image);

// JPEG, or TIFF with JPEG compression (6, or old-style 32865).
TESSARINE_EXPORT bool isJPEGImage(const QString &path);

}  // namespace QMImage

class TESSARINE_EXPORT QMQTEXIF {
public:
    // The EXIF values of the file's first image, keyed by the EXIF tag names
    // ("ExposureTime", "FNumber", "ISOSpeedRatings", "PixelXDimension", ...).
    // Rationals are doubles, integers integers, texts strings; "ISOSpeedRatings"
    // is an array of numbers and the two version tags arrays of numbers
    // ("0221" gives 2, 2, 1). None when the file is no image or has no EXIF data.
    static std::optional<QVariantMap> getImageEXIF(const QString &path);
};
