#pragma once
// Pictures that media tests make for themselves with libvips and exiv2.

#include "QMVipsSupport.h"

#include <QFile>
#include <QString>
#include <exiv2/exiv2.hpp>

namespace mediafixtures {

// An sRGB picture whose colour tells where each pixel came from.
inline vips::VImage gradient(int width, int height)
{
    QMVips::ensureStarted();
    const vips::VImage x = vips::VImage::xyz(width, height);
    const vips::VImage r = (x.extract_band(0) * (255.0 / width)).cast(VIPS_FORMAT_UCHAR);
    const vips::VImage g = (x.extract_band(1) * (255.0 / height)).cast(VIPS_FORMAT_UCHAR);
    return r.bandjoin({g, r}).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

inline void setExifOrientation(const QString &path, int orientation)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
    image->writeMetadata();
}

}  // namespace mediafixtures
