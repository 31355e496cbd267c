/*
 * Finds the bundle a plug-in belongs to, either from a store that keeps the first one given or
 * from the path of the loaded library, and reads images and texts from a bundle that may be null.
 */
#include "QMBundlePlugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

bool QMPluginBundleStore::initialize(const std::shared_ptr<const platform::Bundle> &bundle)
{
    std::lock_guard lock(m_lock);
    if (m_bundle || !bundle)
        return false;
    m_bundle = bundle;
    return true;
}

std::shared_ptr<const platform::Bundle> QMPluginBundleStore::bundle() const
{
    std::lock_guard lock(m_lock);
    return m_bundle;
}

std::shared_ptr<const platform::Bundle> QMPluginBundleForCode(const void *address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return nullptr;
    // <Name>.qmplugin/Contents/Linux/lib<Name>.so
    QDir folder = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir();
    // The operands must stay in this order because each cdUp() moves the folder the next test
    // looks at: /p/A.qmplugin/Contents/Linux/libA.so ends at /p/A.qmplugin.
    if (folder.dirName() != QLatin1String("Linux") || !folder.cdUp() || folder.dirName() != QLatin1String("Contents")
        || !folder.cdUp() || !folder.dirName().endsWith(QLatin1String(".qmplugin")))
        return nullptr;
    return platform::Bundle::withPath(folder.absolutePath());
}

QImage QMPluginBundleImage(const platform::Bundle *bundle, const QString &name)
{
    if (!bundle || name.isEmpty())
        return QImage();
    // The first type found wins, so a png hides a jpg of the same name.
    for (const char *type : {"png", "tiff", "tif", "jpg", "gif"}) {
        const QString path = bundle->pathForResource(name, QLatin1String(type));
        if (!path.isEmpty())
            return QImage(path);
    }
    return QImage();
}

QString QMPluginBundleString(const platform::Bundle *bundle, const QString &key)
{
    return bundle ? bundle->localizedString(key) : key;
}
