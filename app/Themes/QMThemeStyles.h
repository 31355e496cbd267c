#pragma once
// Saved theme styles: ".qmstyle" files, small XML property lists naming the theme
// a style is for ("Theme Name"), its enabled variation paths ("Selections"), its
// colours by tag ("Colours") and its name ("Style Name", "Display Name" per
// language).
//
// Built-in styles are the files of a theme's "Contents/Theme Styles"; the user's
// own live in the "Theme Styles" folder of the user folder. Listing reads every
// file of a folder each time, but a file is parsed again only when its path,
// modification time or size changed, so reopening a menu over an unchanged folder
// reads no file. A file that is no property list logs once per change; an
// unreadable one is skipped silently.
//
// Saving writes an XML property list atomically: the old file stays until the new
// one is complete. Only the last level of the styles folder is created.
// Main thread.

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

inline const QString kQMThemeVariationDictionaryThemeNameKey = QStringLiteral("Theme Name");
inline const QString kQMThemeVariationDictionarySelectionsKey = QStringLiteral("Selections");
inline const QString kQMThemeVariationDictionaryColoursKey = QStringLiteral("Colours");
inline const QString kQMThemeVariationStyleNameKey = QStringLiteral("Style Name");
inline const QString kQMThemeVariationStyleDisplayNameKey = QStringLiteral("Display Name");

// One style file as listed.
struct QMThemeStyle {
    QString path;
    QVariantMap dictionary;
    QString displayName;
};

class QMThemeStyles {
public:
    static QString themeVariationFilenameExtension() { return QStringLiteral("qmstyle"); }
    static QString builtInStyleThemePathComponents() { return QStringLiteral("Contents/Theme Styles"); }
    // The user styles folder; not created.
    static QString pathToThemeVariations();
    // "<theme name> - <style name>.qmstyle", with "/" and NUL in either name made "_"
    // so that the file stays in the styles folder.
    static QString themeVariationFilenameForVariationName(const QString &styleName, const QString &themeName);
    static QString themeVariationFullPathFilenameForVariationName(const QString &styleName, const QString &themeName);

    // The dictionary of a style file; none for an unreadable file, a file that is
    // no property list (logged "Couldn't read property list at %@: %@") or whose
    // root is no dictionary. Cached by (path, modification time, size).
    static std::optional<QVariantMap> styleDictionaryWithPropertyListAtPath(const QString &path);
    // The "Display Name" entry for the current language, else "Style Name"; none
    // when neither is a text.
    static std::optional<QString> displayNameForStyleDictionary(const QVariantMap &style);
    static std::optional<QString> displayNameForStyleDictionary(const QVariantMap &style, const QString &languageCode);

    // Every style of the theme's built-in folder, in the order the file system
    // lists them, whatever its "Theme Name".
    static QList<QMThemeStyle> builtInStyles(const QString &themeFolder);
    // Every style of the user folder whose "Theme Name" is `themeName`, in the order
    // the file system lists them.
    static QList<QMThemeStyle> userStyles(const QString &themeName, const QString &folder = pathToThemeVariations());

    // A style dictionary with all five keys.
    static QVariantMap styleDictionary(const QString &themeName, const QStringList &selections,
                                       const QVariantMap &colours, const QString &styleName,
                                       const QString &languageCode);

    enum class SaveFailure { None, PropertyListCreation, Writing };
    // Writes `style` to `path` as an XML property list, atomically, creating the
    // folder of `path` (one level, a failure ignored). `errorText` says why the
    // property list could not be made.
    static SaveFailure saveStyle(const QVariantMap &style, const QString &path, QString *errorText = nullptr);

    // Files parsed since the start (benchmarks); and the cache emptied (tests).
    static quint64 filesParsed();
    static void clearCache();
};
