#pragma once
// The window's images, looked up by the names the program's parts give them in the
// "Images" folder of the resources. A name ending in ".pdf", ".icns" or ".tiff"
// finds our PNG (or SVG) of the same stem, since Qt reads none of those here.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace QMShellImages {

// The file of the image `name`; empty when there is none.
QString path(const QString &name);
// A null icon when there is no such image.
QIcon icon(const QString &name);
QPixmap pixmap(const QString &name, const QSize &size);

}  // namespace QMShellImages
