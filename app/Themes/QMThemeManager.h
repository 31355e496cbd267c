#pragma once
// The process-wide registry of installed themes and page plug-ins.
//
// The installer's launch scan offers every candidate path (registerObjectAtPath);
// the registry keeps one entry per key: "theme:<QMThemeName>" for a text-based theme
// package, "plugin:<CFBundleName>" for a plug-in bundle of API version 2 to 4. A
// known key is taken over only by a strictly greater version. registrationComplete
// then activates every plug-in bundle in sorted key order.
//
// Theme objects: the registry owns one QMTheme per registered folder for the life of
// the process. The sorted theme list is built on first request; rebuilding it (after
// a theme was added or removed) re-sets up the object of each folder still registered,
// and a removed theme's object stays alive, unlisted, so no pointer ever dangles.
// Lookups by name use a hash beside the list.
//
// Every operation may be called from any thread; the state is guarded by one lock.
// The theme-list notification is posted on the calling thread, outside the lock.

#include "QMPlugin.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class FHFolderWatcher;
class QMTheme;

// Posted with no object and no user info whenever a theme is added or removed.
inline const QString kQMThemeManagerThemeListChanged = QStringLiteral("kQMThemeManagerThemeListChanged");
// Posted by the theme inspector with the document as object: the current page's,
// or the site's, style variations changed.
inline const QString kQMThemeInspectorControllerPageThemeChanged =
    QStringLiteral("kQMThemeInspectorControllerPageThemeChanged");
inline const QString kQMThemeInspectorControllerSiteThemeChanged =
    QStringLiteral("kQMThemeInspectorControllerSiteThemeChanged");

class QMThemeManager {
public:
    struct Entry {
        QString path;
        QString name;  // the registry key itself
        bool external = false;
    };

    static void registerObjectAtPath(const QString &path, bool external);
    static void registrationComplete();
    static std::optional<QMPlugin> activatePluginAtPath(const QString &path);

    // Registered entries in sorted key order (case-insensitive over the whole key).
    static QList<Entry> sortedEntries();

    // Ordered by theme name without regard to case.
    static QList<QMTheme *> themes();
    // None before registrationComplete.
    static std::optional<QList<QMPlugin>> plugins();
    // Exact, case-sensitive; none for "" or an unknown name.
    static QMTheme *themeForName(const QString &name);
    static std::optional<QString> pathForTheme(const QString &name);
    static void addExternalThemeAtPath(const QString &path);
    static void removeTheme(const QMTheme *theme);
    static void invalidateThemes();

    // "CFBundleVersion" for a plug-in path, "QMVersion" for a theme path, else none.
    static std::optional<QString> getObjectVersionTag(const QString &path);
    // A plug-in's Contents/Info.plist, a theme's contents/Theme.plist (else
    // Contents/Theme.plist); none when unreadable or for any other path.
    static std::optional<QVariantMap> getObjectPlist(const QString &path);
    // The version text: "" without a property list or key name; none when the value is
    // missing or neither number nor text.
    static std::optional<QString> getObjectVersion(const QString &path);
    static std::optional<QString> versionForPath(const QString &path) { return getObjectVersion(path); }
    // By the leading integer of the whole text, then of the second "."-component.
    static bool versionGreaterThan(const QString &a, const QString &b);

    // A watcher on the theme's "Contents/Theme.plist"; none when the theme has no folder.
    static std::unique_ptr<FHFolderWatcher> watcherForThemeFiles(const QMTheme *theme);

    // Once per run, when a theme was rejected as not text-based: an alert, if
    // "CheckForOldStyleThemes" (default YES) asks for it.
    static void showIncompatibleThemesWarningIfNecessary();
    static qint64 incompatibleCount();

    // Forgets every registration, the lists and the warning state (tests, benchmarks).
    // Theme objects made so far stay alive.
    static void reset();
};
