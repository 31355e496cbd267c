#pragma once
// Theme packages and plug-in bundles made by the tests, written from the Parts.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

namespace themetest {

// The three navigation templates a text-based theme needs.
QVariantMap textToolbar();

// A minimal text-based Theme.plist.
QVariantMap minimalTheme(const QString &name, const QVariant &version = {});

// A theme using everything: display names in two languages, a radio group of two
// style sheets, a check-box group with a script, a colour member with a colour-tag
// style sheet, "Variation 1" overriding QMToolbarList, and a saved style.
QVariantMap completeTheme(const QString &name);
QMap<QString, QByteArray> completeThemeFiles();

// Writes <folder>/<package> with Contents/Theme.plist (XML) and `files` (paths
// relative to Contents). Answers the package path.
QString writeTheme(const QString &folder, const QString &package, const QVariantMap &plist,
                   const QMap<QString, QByteArray> &files = {});
// Writes Contents/Theme.plist again, with a modification date one second later.
void rewritePlist(const QString &package, const QVariantMap &plist);

// A copy of a test bundle built by CMake (QMTestPlugin, QMTestPluginNoEntry,
// QMTestPluginOldInterface) as <folder>/<name>.qmplugin, with its library renamed to
// match and "CFBundleName" set to `name`. Answers the bundle path.
QString copyTestBundle(const QString &built, const QString &folder, const QString &name);
void editInfoPlist(const QString &bundle, const QVariantMap &set, const QStringList &remove = {});

// Sets the preferred language for the object's lifetime.
class Language {
public:
    explicit Language(const QString &code);
    ~Language();
};

// A folder nothing can be written into for the object's lifetime: read-only for an
// ordinary user, immutable for root (whom permissions do not stop).
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString &folder);
    ~UnwritableFolder();
    bool ok() const { return m_ok; }

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_ok = false;
};

}  // namespace themetest
