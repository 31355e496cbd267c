/*
 * Keeps two process-wide tables, one from class name to plug-in class and one from plug-in to its
 * page, each behind its own reader/writer lock. Lookups take the lock shared and changes take it
 * exclusively. A page entry owns its plug-in, so a recorded plug-in lives at least until its entry
 * is removed, while the page is only watched.
 */
#include "QMPluginProtocol.h"

#include "Platform/Log.h"

#include <QHash>
#include <QPointer>

#include <mutex>
#include <shared_mutex>

namespace {

struct PluginClassRegistry {
    std::shared_mutex lock;
    QHash<QString, const QMPluginClass *> classes;
};

PluginClassRegistry &pluginClassRegistry()
{
    // Built on first use, so a class registered from another file's static initialiser finds the
    // table ready.
    static PluginClassRegistry registry;
    return registry;
}

struct PageEntry {
    QMPluginPtr plugin;          // kept alive while recorded
    QPointer<QObject> pageObject;  // says whether the page is still there
    QM40Page *page = nullptr;
};

struct PageMap {
    std::shared_mutex lock;
    QHash<const QMPluginProtocol *, PageEntry> entries;
};

PageMap &pageMap()
{
    static PageMap map;
    return map;
}

}  // namespace

void QMPluginClass::registerPluginClass(const QMPluginClass &pluginClass)
{
    PluginClassRegistry &registry = pluginClassRegistry();
    std::unique_lock lock(registry.lock);
    // Stores the address, not a copy, so the class object must outlive its entry.
    registry.classes.insert(pluginClass.className(), &pluginClass);
}

const QMPluginClass *QMPluginClass::pluginClassNamed(const QString &className)
{
    PluginClassRegistry &registry = pluginClassRegistry();
    std::shared_lock lock(registry.lock);
    return registry.classes.value(className, nullptr);
}

QStringList QMPluginClass::registeredArchiveClasses()
{
    PluginClassRegistry &registry = pluginClassRegistry();
    std::shared_lock lock(registry.lock);
    QStringList classes;
    for (const QMPluginClass *pluginClass : std::as_const(registry.classes)) {
        for (const QString &name : pluginClass->archiveClasses()) {
            if (!classes.contains(name))
                classes.append(name);
        }
    }
    return classes;
}

void SetQMPageForPlugin(QM40Page *page, const QMPluginPtr &plugin)
{
    if (!plugin) {
        // The file and line are those the kit has always named in this line, so
        // tools that look for it keep finding it.
        platform::verifyFailed("plugin", "SetQMPageForPlugin", "QMKit/Code/QMPluginProtocol", 43);
        return;
    }
    PageMap &map = pageMap();
    if (!page) {
        // Declared before the lock, so it is destroyed after the lock is released. A plug-in
        // destructor that calls back into this map would otherwise block on the non-recursive
        // mutex.
        QMPluginPtr released;  // let go of the plug-in outside the lock
        std::unique_lock lock(map.lock);
        released = map.entries.take(plugin.get()).plugin;
        return;
    }
    QObject *pageObject = dynamic_cast<QObject *>(page);
    if (!FH_VERIFY(pageObject))
        return;
    PageEntry entry{plugin, QPointer<QObject>(pageObject), page};
    std::unique_lock lock(map.lock);
    // A replaced entry holds the same plug-in, which the caller's pointer keeps alive, so no
    // plug-in is destroyed under the lock.
    map.entries.insert(plugin.get(), std::move(entry));
}

QM40Page *QMPageForPlugin(const QMPluginProtocol *plugin)
{
    PageMap &map = pageMap();
    std::shared_lock lock(map.lock);
    const auto it = map.entries.constFind(plugin);
    // The QPointer turns null when the page is destroyed, while the raw pointer would dangle.
    if (it == map.entries.constEnd() || it->pageObject.isNull())
        return nullptr;
    return it->page;
}

void QMRemovePageForPlugin(const QMPluginProtocol *plugin)
{
    PageMap &map = pageMap();
    QMPluginPtr released;
    {
        std::unique_lock lock(map.lock);
        released = map.entries.take(plugin).plugin;
    }
}

QM40Document *QMDocumentForPlugin(const QMPluginProtocol *plugin)
{
    QM40Page *page = QMPageForPlugin(plugin);
    return page ? page->document() : nullptr;
}
