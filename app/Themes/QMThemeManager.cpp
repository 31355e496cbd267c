/*
 * Decides which theme and plug-in bundles are in use and hands out the objects made from them.
 * Candidates enter the registry under a key of kind and name, where a strictly newer version
 * replaces an older one; once all are in, registrationComplete activates the plug-ins. Theme
 * objects are built from the registry when first asked for, and dropping the cached list makes the
 * next call build it again. The shared State sits behind a recursive lock, which these functions
 * release before they activate plug-ins, show the alert or post the list notice.
 */
#include "QMThemeManager.h"

#include "FHFolderWatcher.h"
#include "QMAlert.h"
#include "QMTheme.h"
#include "QMThemeValues.h"

#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace {

const QString kThemePrefix = QStringLiteral("theme:");
const QString kPluginPrefix = QStringLiteral("plugin:");
const QString kCheckForOldStyleThemes = QStringLiteral("CheckForOldStyleThemes");

struct State {
    // Recursive because themeForName calls themes with the lock already held; a plain mutex would
    // deadlock there.
    std::recursive_mutex mutex;
    QHash<QString, QMThemeManager::Entry> registry;
    // Unset means not built yet, while an empty list means there are no themes. themesByName is
    // valid only while this is set.
    std::optional<QList<QMTheme *>> themes;
    QHash<QString, QMTheme *> themesByName;
    std::optional<QList<QMPlugin>> plugins;
    qint64 incompatible = 0;
    bool warningShown = false;
    // One theme object per folder, kept for the life of the process.
    QHash<QString, QMTheme *> themeObjects;
};

State &state()
{
    static State *shared = [] {
        platform::UserDefaults::standard().registerDefaults({{kCheckForOldStyleThemes, true}});
        return new State;  // lives as long as the process, with the themes it holds
    }();
    return *shared;
}

QString extensionOf(const QString &path) { return QFileInfo(path).suffix().toLower(); }
bool isTheme(const QString &path) { return extensionOf(path) == QLatin1String("qmtheme"); }
bool isPlugin(const QString &path) { return extensionOf(path) == QLatin1String("qmplugin"); }

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

std::optional<QVariantMap> readPropertyList(const QString &folder, const QString &relative)
{
    const int fd = platform::openFileInside(folder, relative);
    if (fd < 0)
        return std::nullopt;
    const std::optional<QByteArray> bytes =
        platform::readOpenFile(fd, folder + QLatin1Char('/') + relative, nullptr, QMThemeValues::kMaxThemeFileBytes);
    ::close(fd);
    if (!bytes)
        return std::nullopt;
    const std::optional<QVariant> value = platform::plist::read(*bytes);
    // A list whose top level is an array or a string is refused, since callers look values up by
    // key.
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

// The caller holds the mutex. Names are the prefixed keys, so plug-ins come before themes; names
// equal except for case have no fixed order between them.
QList<QMThemeManager::Entry> sortedEntriesLocked(const State &s)
{
    QList<QMThemeManager::Entry> entries = s.registry.values();
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

void postThemeListChanged()
{
    platform::NotificationCenter::defaultCenter().post(kQMThemeManagerThemeListChanged);
}

}  // namespace

void QMThemeManager::registerObjectAtPath(const QString &candidate, bool external)
{
    const QString path = withoutTrailingSlashes(candidate);
    if (QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
        return;
    const bool theme = isTheme(path);
    QString key;
    if (theme) {
        // A theme without a name gets the bare key "theme:", so all such themes share one entry
        // and compete by version.
        key = kThemePrefix + QMTheme::themeNameAtPath(path).value_or(QString());
    } else if (isPlugin(path)) {
        const qint64 api = QMPlugin::pluginVersionAtPath(path);
        // Only plug-in versions 2 to 4 are accepted; lower ones are dropped without a log line.
        if (api <= 1)
            return;
        if (api > 4) {
            platform::log(QStringLiteral("%1 implements a plugin version >4, skipping").arg(QFileInfo(path).fileName()));
            return;
        }
        key = kPluginPrefix + QMPlugin::pluginNameAtPath(path).value_or(QString());
    } else {
        return;
    }

    State &s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.registry.constFind(key);
    if (found != s.registry.constEnd()) {
        // A known key: only a strictly greater version takes it over.
        const std::optional<QString> newVersion = getObjectVersion(path);
        const std::optional<QString> oldVersion = getObjectVersion(found->path);
        // With 1.2 registered, another 1.2 is refused and 1.3 takes over, so among equals the
        // first one offered stays.
        if (!newVersion || !oldVersion || !versionGreaterThan(*newVersion, *oldVersion))
            return;
    }
    // Tested only after the version check: a duplicate that is not newer is not counted as
    // incompatible, and a newer incompatible one leaves the registered entry in place.
    if (theme && !QMTheme::themeAtPathIsTextBased(path)) {
        ++s.incompatible;
        return;
    }
    s.registry.insert(key, Entry{path, key, external});
}

void QMThemeManager::registrationComplete()
{
    State &s = state();
    QStringList bundles;
    {
        std::lock_guard lock(s.mutex);
        s.themes.reset();
        s.themesByName.clear();
        // Emptied first, so that a plug-in asking for the list while it is being activated gets no
        // entries from an earlier run.
        s.plugins = QList<QMPlugin>();
        for (const Entry &entry : sortedEntriesLocked(s)) {
            if (isPlugin(entry.path))
                bundles.append(entry.path);
        }
    }
    // Plug-in code runs outside the lock; it may ask the registry.
    QList<QMPlugin> activated;
    for (const QString &path : std::as_const(bundles)) {
        if (std::optional<QMPlugin> plugin = activatePluginAtPath(path))
            activated.append(std::move(*plugin));
    }
    std::lock_guard lock(s.mutex);
    s.plugins = activated;
}

std::optional<QMPlugin> QMThemeManager::activatePluginAtPath(const QString &path)
{
    return QMPlugin::activatePluginAtPath(path);
}

QList<QMThemeManager::Entry> QMThemeManager::sortedEntries()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return sortedEntriesLocked(s);
}

QList<QMTheme *> QMThemeManager::themes()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (s.themes)
        return *s.themes;
    QList<QMTheme *> list;
    s.themesByName.clear();
    for (const Entry &entry : sortedEntriesLocked(s)) {
        if (!isTheme(entry.path))
            continue;
        // The object for a path is reused and set up again, so pointers held elsewhere stay valid
        // across a rebuild. The reference points into themeObjects, so nothing may insert there
        // while it is in use.
        QMTheme *&theme = s.themeObjects[entry.path];
        if (theme) {
            theme->setupTheme(entry.path);
        } else {
            // moveToThread has to be called from the object's current thread, which right after
            // construction is this one.
            theme = new QMTheme(entry.path);
            // Made on whichever thread asked first; it belongs to the main thread.
            if (QCoreApplication *app = QCoreApplication::instance(); app && theme->thread() != app->thread())
                theme->moveToThread(app->thread());
        }
        list.append(theme);
        // Nameless themes are listed but cannot be found by name; of two with the same name, the
        // later one in the list wins.
        if (const std::optional<QString> name = theme->themeName(); name && !name->isEmpty())
            s.themesByName.insert(*name, theme);
    }
    s.themes = list;
    return list;
}

std::optional<QList<QMPlugin>> QMThemeManager::plugins()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.plugins;
}

QMTheme *QMThemeManager::themeForName(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.themes)
        themes();
    return s.themesByName.value(name, nullptr);
}

std::optional<QString> QMThemeManager::pathForTheme(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    State &s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.registry.constFind(kThemePrefix + name);
    if (found == s.registry.constEnd())
        return std::nullopt;
    return found->path;
}

void QMThemeManager::addExternalThemeAtPath(const QString &path)
{
    registerObjectAtPath(path, true);
    // The cache must be dropped before the notice, or an observer that calls themes at once could
    // get the old list. The notice goes out even when the path was refused.
    invalidateThemes();
    postThemeListChanged();
}

void QMThemeManager::removeTheme(const QMTheme *theme)
{
    if (theme) {
        State &s = state();
        std::lock_guard lock(s.mutex);
        // Only the registry entry goes. The object stays in themeObjects, so a caller still
        // holding the pointer can go on using it.
        s.registry.remove(kThemePrefix + theme->themeName().value_or(QString()));
    }
    invalidateThemes();
    postThemeListChanged();
}

void QMThemeManager::invalidateThemes()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.themes.reset();
    s.themesByName.clear();
}

std::optional<QString> QMThemeManager::getObjectVersionTag(const QString &path)
{
    if (isPlugin(path))
        return QStringLiteral("CFBundleVersion");
    if (isTheme(path))
        return QStringLiteral("QMVersion");
    return std::nullopt;
}

std::optional<QVariantMap> QMThemeManager::getObjectPlist(const QString &path)
{
    if (isPlugin(path))
        return readPropertyList(path, QStringLiteral("Contents/Info.plist"));
    if (isTheme(path)) {
        // On a case-sensitive file system these are two different folders; the lower-case one wins
        // when it can be read.
        if (std::optional<QVariantMap> lower = readPropertyList(path, QStringLiteral("contents/Theme.plist")))
            return lower;
        return readPropertyList(path, QStringLiteral("Contents/Theme.plist"));
    }
    return std::nullopt;
}

std::optional<QString> QMThemeManager::getObjectVersion(const QString &path)
{
    const std::optional<QVariantMap> plist = getObjectPlist(path);
    const std::optional<QString> tag = getObjectVersionTag(path);
    // An unreadable list yields an empty string, not none, so callers have to allow for both.
    if (!plist || !tag)
        return QString();
    const QVariant value = plist->value(*tag);
    if (QMThemeValues::isNumber(value))
        return QMThemeValues::numberText(value);
    return QMThemeValues::string(value);
}

// Compares the first two components as numbers: 1.10 beats 1.9 because 10 is greater than 9, and 2
// beats 1.9 on the major part. A missing second part counts as 0, so 1 and 1.0 are equal, as are
// 1.2.1 and 1.2.3.
bool QMThemeManager::versionGreaterThan(const QString &a, const QString &b)
{
    const int majorA = QMThemeValues::leadingInt(a);
    const int majorB = QMThemeValues::leadingInt(b);
    if (majorA != majorB)
        return majorA > majorB;
    auto minor = [](const QString &version) {
        const QStringList parts = version.split(QLatin1Char('.'));
        return QMThemeValues::leadingInt(parts.size() >= 2 ? parts.at(1) : QStringLiteral("0"));
    };
    return minor(a) > minor(b);
}

std::unique_ptr<FHFolderWatcher> QMThemeManager::watcherForThemeFiles(const QMTheme *theme)
{
    if (!theme)
        return nullptr;
    const std::optional<QString> folder = pathForTheme(theme->themeName().value_or(QString()));
    if (!folder)
        return nullptr;
    return std::make_unique<FHFolderWatcher>(*folder, QStringList{QStringLiteral("Contents/Theme.plist")});
}

void QMThemeManager::showIncompatibleThemesWarningIfNecessary()
{
    State &s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.incompatible <= 0 || s.warningShown)
            return;
        // Marked under the lock, so two threads cannot both show the alert. It is set before the
        // preference is read, so switching the preference on later in the run brings up nothing.
        s.warningShown = true;
    }
    if (!platform::UserDefaults::standard().boolForKey(kCheckForOldStyleThemes))
        return;
    const platform::Bundle &bundle = platform::Bundle::main();
    const QString table = QStringLiteral("Themes");
    QMAlert::runInfoAlert(bundle.localizedString(QStringLiteral("IncompatibleThemes"), {}, table),
                          bundle.localizedString(QStringLiteral("NotUpgradedThemes"), {}, table));
}

qint64 QMThemeManager::incompatibleCount()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.incompatible;
}

// themeObjects is not cleared, so pointers handed out earlier stay valid and a path registered
// again gets its old object back.
void QMThemeManager::reset()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.registry.clear();
    s.themes.reset();
    s.themesByName.clear();
    s.plugins.reset();
    s.incompatible = 0;
    s.warningShown = false;
}
