/*
 * Finds image files in the bundle's "Images" folder and wraps them as icons and pixmaps; icon and
 * pixmap both rest on path.
 */
#include "QMShellImages.h"

#include "Platform/Bundle.h"

#include <QFileInfo>

QString QMShellImages::path(const QString &name)
{
    const platform::Bundle &bundle = platform::Bundle::main();
    const QString folder = QStringLiteral("Images");
    const QFileInfo info(name);
    const QString suffix = info.suffix().toLower();
    // A PNG or SVG name is tried exactly first; if it is missing, the stem search below still
    // applies.
    if (suffix == QLatin1String("png") || suffix == QLatin1String("svg")) {
        if (QString found = bundle.pathForResource(name, QString(), folder); !found.isEmpty())
            return found;
    }
    // "Logo.pdf" is looked up as "Logo.png", then "Logo.svg". completeBaseName cuts only the last
    // suffix, so "a.b.tiff" gives "a.b".
    const QString stem = suffix.isEmpty() ? name : info.completeBaseName();
    for (const char *type : {"png", "svg"})
        if (QString found = bundle.pathForResource(stem, QLatin1String(type), folder); !found.isEmpty())
            return found;
    return QString();
}

QIcon QMShellImages::icon(const QString &name)
{
    const QString file = path(name);
    return file.isEmpty() ? QIcon() : QIcon(file);
}

QPixmap QMShellImages::pixmap(const QString &name, const QSize &size)
{
    return icon(name).pixmap(size);
}
