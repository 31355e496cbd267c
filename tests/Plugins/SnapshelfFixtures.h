#pragma once
// Photos the album tests make for themselves with libvips and exiv2.

#include "QMPhotoResources.h"
#include "QMVipsSupport.h"
#include "Platform/Bundle.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QString>
#include <exiv2/exiv2.hpp>

namespace snapshelftest {

// A JPEG `width` by `height` with a gradient, tagged with `orientation` when given.
inline QString savePhoto(const QString &path, int width, int height, int orientation = 0)
{
    QMVips::ensureStarted();
    const vips::VImage x = vips::VImage::xyz(width, height);
    const vips::VImage r = (x.extract_band(0) * (255.0 / width)).cast(VIPS_FORMAT_UCHAR);
    const vips::VImage g = (x.extract_band(1) * (255.0 / height)).cast(VIPS_FORMAT_UCHAR);
    r.bandjoin({g, r})
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(QFile::encodeName(path).constData());
    if (orientation > 0) {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
        image->writeMetadata();
    }
    return path;
}

// A JPEG whose data stops halfway.
inline QString truncatedJPEG(const QString &path)
{
    const QString whole = savePhoto(path + QStringLiteral(".whole.jpg"), 400, 300);
    const QByteArray bytes = qmtest::readFile(whole);
    qmtest::writeFile(path, bytes.left(bytes.size() / 2));
    QFile::remove(whole);
    return path;
}

// The album's resources as the built bundle holds them, for the texts and maps
// read from it; made once per process.
inline void useBundle()
{
    static QTemporaryDir folder;
    static const bool made = [] {
        const QString resources = folder.filePath(QStringLiteral("Snapshelf.qmplugin/Contents/Resources"));
        QDir().mkpath(resources + QStringLiteral("/en.lproj"));
        const QDir source(qmtest::sourcePath(QStringLiteral("Plugins/Snapshelf/Resources")));
        for (const QString &name : {QStringLiteral("ExifEnabledMap.plist"), QStringLiteral("en.lproj/EXIF.strings"),
                                    QStringLiteral("en.lproj/Localizable.strings"), QStringLiteral("PhotoTemplate.html"),
                                    QStringLiteral("MovieTemplate.html"), QStringLiteral("SlideShowTemplate.html"),
                                    QStringLiteral("slideshow.swf")})
            QFile::copy(source.filePath(name), resources + QLatin1Char('/') + name);
        QMPhotoResources::setBundle(platform::Bundle::withPath(folder.filePath(QStringLiteral("Snapshelf.qmplugin"))));
        return true;
    }();
    (void)made;
}

}  // namespace snapshelftest
