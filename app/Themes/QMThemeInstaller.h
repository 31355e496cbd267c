#pragma once
// Where themes, plug-ins, saved theme styles and snippets live, the launch scan that
// offers them to the registry, and installing one that the user opens.
//
// Places: the user folder is $XDG_DATA_HOME/Quillmere (themes and plug-ins at any
// depth, "Theme Styles", "Snippets"); built-in themes are the "Themes" folder of the
// program's resources (<program>/../share/quillmere/Themes when installed); built-in
// plug-ins are <program>/../lib/quillmere/PlugIns. The launch scan walks the
// built-in themes deep, the built-in plug-ins flat and, unless
// QUILLMERE_IGNORE_USER_PLUGINS is set (to anything), the user folder deep; so a
// built-in item wins over a user copy of equal version.
//
// Installing copies into a hidden sibling of the destination and renames it into
// place, so a failed copy leaves nothing half-written and whatever was installed
// before stays whole. A plug-in replacing an installed copy moves that copy to the
// Trash first (a loaded library is never written over). Installing a plug-in over
// itself changes nothing. Installed themes and plug-ins are found by the next launch.
// Main thread.

#include <QString>
#include <optional>

class QMThemeInstaller {
public:
    struct SearchPaths {
        QString builtInThemes;
        QString builtInPlugins;
        QString userFolder;
        bool scanUserFolder = true;
        static SearchPaths standard();
    };

    static void installAllObjects();
    static void installAllObjects(const SearchPaths &paths);
    // Deep (external): every entry below `folder` not named with a leading "." is
    // offered, without descending into packages or following linked folders. Flat:
    // every entry of `folder` itself.
    static void scanDirectoryAndRegister(const QString &folder, bool external);

    // Computed once and created (with parents) on first use; a failure is ignored.
    static QString applicationSupportFolder();
    static QString pathToUserPlugins() { return applicationSupportFolder(); }
    static QString pathToThemeVariations();  // "Theme Styles" in the user folder, not created
    static QString pathToSnippets();         // "Snippets" in the user folder, not created
    static QString builtInThemesFolder();
    static QString builtInPluginsFolder();

    // YES when copied; NO when a theme of that folder name is there already.
    // Symbolic links inside the theme are left out of the copy.
    static bool installTheme(const QString &path);
    // Asks before replacing an installed copy whose version is known; YES when the
    // bundle is in place (or was the installed copy itself).
    static bool installPlugin(const QString &path);
    // Into "Theme Styles" (made with parents); NO when the name is taken.
    static bool installStyle(const QString &path);
    // Into "Snippets"; YES without copying when the name is taken.
    static bool installSnippet(const QString &path);

    // A complete copy of `source` in a new hidden sibling of `destination` (which the
    // scan never registers); none when the copy failed, and then nothing is left.
    static std::optional<QString> copyIntoHiddenSibling(const QString &source, const QString &destination);
    // Renames without replacing anything that is at `to`.
    static bool renameIntoPlace(const QString &from, const QString &to);
};
