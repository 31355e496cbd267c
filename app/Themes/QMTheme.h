#pragma once
// One installed theme: a folder NAME.qmtheme whose Contents/Theme.plist names the
// page template, style sheets, scripts, pictures, navigation templates, capabilities
// and style variations.
//
// Setup reads Theme.plist (through the process-wide cache, themePropertiesAtPath)
// and computes every value the rest of the program asks for once, into an immutable
// record: the theme variation named "Variation 1" applied, the style groups built
// with their member paths, every file name checked. A re-read builds a new record
// and swaps it in whole; a key that has gone takes its when-absent value. The
// exporter takes record() once per run and reads it from its worker thread.
//
// File names from Theme.plist and its variations are used only when they are
// relative paths inside the theme (QMThemeValues::acceptFileName); others are left
// out with a "warning: " line. Theme files are read without following symbolic
// links (readElement). Pictures are kept by reference and decoded only when drawn.
//
// A theme made from a path that does not end in ".qmtheme" (any letter case), or
// whose Theme.plist is missing or does not parse, has every property empty.
//
// The registry (QMThemeManager) owns one QMTheme per registered folder for the life
// of the process; accessors may be called from any thread.

#include "QMStyleVariations.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

// A picture of the theme, by reference: `name` inside the theme's Contents folder.
struct QMThemeImage {
    QString themeFolder;
    std::optional<QString> name;  // none: refers to no file and draws nothing
    QSizeF size;                  // the size it is shown at; empty: the picture's own
    // The decoded picture; null when there is no file, it cannot be read safely or
    // it does not decode.
    QImage load() const;
    std::optional<QString> fullPath() const;
};

// The values of one setup, fixed from then on.
struct QMThemeRecord {
    QString folder;  // the folder the theme was set up from
    std::shared_ptr<const QVariantMap> properties;  // Theme.plist as cached; null when none

    std::optional<QString> themeName, themeTitle, themeAuthor, shortName;
    std::optional<QStringList> keywords;
    QMThemeImage preview;
    std::optional<QMThemeImage> largePreview;

    // Theme variation "Variation 1" applied.
    std::optional<QString> html;
    std::optional<QString> javascript;  // the script's text; the file name when the variation names one
    std::optional<QStringList> exportFiles, copyFiles, colourTagFiles;
    qint64 textX = -1;

    bool hasTextToolbar = false;
    std::optional<QString> toolbarList, toolbarItemNormal, toolbarItemCurrent, toolbarItemCurrentAncestor;
    std::optional<QString> toolbarBreadCrumb, toolbarBreadCrumbItem, toolbarBreadCrumbSeparator;
    bool toolbarAlwaysDisplayFullNavigation = false;
    qint64 toolbarSupportedLevels = 0;
    std::optional<QString> toolbarCode, toolSeparator, toolbarPreview;
    std::optional<QString> subToolbarCode, subToolSeparator, subToolbarPreview;

    bool supportsToolbarRelTag = false, supportsPathTo = false, supportsContentOnlySubPages = false;
    std::optional<QString> technology;  // "FL", "QT" or whatever the theme says

    QVariantList variations;                        // "QMThemeVariations" as read
    std::optional<QVariantMap> currentVariation;    // the first entry named "Variation 1"
    QMStyleVariationsPtr styleVariations;           // null: no style variations

    // Legacy image buttons.
    QMThemeImage leftNorm, middleNorm, rightNorm;
    std::optional<QMThemeImage> leftOver, middleOver, rightOver;
    QFont fontNorm, fontOver;
    std::optional<QColor> colorNorm, colorOver;
    QVariant yDefault;
    double buttonWidth = 129;
    bool hasButtonWidth = false;
};

using QMThemeRecordPtr = std::shared_ptr<const QMThemeRecord>;

// The cached Theme.plist of a theme folder: parsed once per modification date of
// the file, with the style variations' default selection repaired; none for a
// missing or unparsable file. Safe from any thread; the snapshot never changes.
std::shared_ptr<const QVariantMap> CachedThemeDataAtPath(const QString &folder);

class QMTheme : public QObject {
    Q_OBJECT
    // Read by the plug-in base class through the export parameter "theme".
    Q_PROPERTY(QStringList colourTagFiles READ colourTagFilesList)
    Q_PROPERTY(QString themeName READ themeNameText)
    Q_PROPERTY(QString themeTitle READ themeTitleText)

public:
    explicit QMTheme(QObject *parent = nullptr);  // every property empty
    explicit QMTheme(const QString &path, QObject *parent = nullptr);

    // --- Class operations --------------------------------------------------------
    static bool hasThemeExtension(const QString &path);
    // The cached Theme.plist of a folder ending in ".qmtheme"; none for any other path.
    static std::shared_ptr<const QVariantMap> themePropertiesAtPath(const QString &path);
    static std::optional<QString> themeNameAtPath(const QString &path);
    // A theme the registry may list: its Theme.plist has a top-level QMTextToolbar with
    // values for QMToolbarList, QMToolbarItemNormal and QMToolbarItemCurrent.
    static bool themeAtPathIsTextBased(const QString &path);
    static std::optional<QString> pathWithThemeName(const QString &name);
    // One flag for the whole process, set by the last theme set up.
    static bool canResize();

    // --- Life cycle ----------------------------------------------------------------
    void setupTheme(const QString &path);
    void setupTheme();  // from path(), else the folder of the last setup
    QMThemeRecordPtr record() const;
    QString description() const;

    // --- Identity and place --------------------------------------------------------
    std::optional<QString> themeName() const { return record()->themeName; }
    std::optional<QString> themeTitle() const { return record()->themeTitle; }
    std::optional<QString> themeAuthor() const { return record()->themeAuthor; }
    std::optional<QString> shortName() const { return record()->shortName; }
    std::optional<QStringList> keywords() const { return record()->keywords; }
    // The folder the registry holds for themeName().
    std::optional<QString> path() const;
    QString version() const;  // "QMVersion" as text; "" when absent
    bool applicationSupportTheme() const;
    // path() (or, for a theme the registry does not hold, its own folder) joined with
    // "Contents" and `name`; none for a name refused by the file-name gate.
    std::optional<QString> themeElementNameToFullPath(const QString &name) const;
    // The content of a theme file, read without following symbolic links; none with a
    // "warning: " line when the name is refused or the file cannot be read.
    std::optional<QByteArray> readElement(const QString &name) const;

    // --- Pictures --------------------------------------------------------------------
    QMThemeImage preview() const { return record()->preview; }  // shown at 115 x 125
    std::optional<QMThemeImage> largePreview() const { return record()->largePreview; }

    // --- Templates and files (variation first) -----------------------------------
    std::optional<QString> html() const { return record()->html; }
    std::optional<QString> javascript() const { return record()->javascript; }
    std::optional<QStringList> exportFiles() const { return record()->exportFiles; }
    std::optional<QStringList> copyFiles() const { return record()->copyFiles; }
    std::optional<QStringList> colourTagFiles() const { return record()->colourTagFiles; }
    std::optional<QString> templateForPageClass(const QString &pageClass) const;  // always none
    QStringList themeFiles() const { return {}; }

    // --- Navigation templates (variation first) ------------------------------------
    // "" when the theme has no QMTextToolbar; none when it has one without the key.
    std::optional<QString> toolbarList() const { return record()->toolbarList; }
    std::optional<QString> toolbarItemNormal() const { return record()->toolbarItemNormal; }
    std::optional<QString> toolbarItemCurrent() const { return record()->toolbarItemCurrent; }
    std::optional<QString> toolbarItemCurrentAncestor() const { return record()->toolbarItemCurrentAncestor; }
    std::optional<QString> toolbarBreadCrumb() const { return record()->toolbarBreadCrumb; }
    std::optional<QString> toolbarBreadCrumbItem() const { return record()->toolbarBreadCrumbItem; }
    std::optional<QString> toolbarBreadCrumbSeparator() const { return record()->toolbarBreadCrumbSeparator; }
    bool toolbarAlwaysDisplayFullNavigation() const { return record()->toolbarAlwaysDisplayFullNavigation; }
    qint64 toolbarSupportedLevels() const { return record()->toolbarSupportedLevels; }

    // --- Capabilities ----------------------------------------------------------------
    bool supportsToolbarRelTag() const { return record()->supportsToolbarRelTag; }
    bool supportsPathTo() const { return record()->supportsPathTo; }
    bool supportsContentOnlySubPages() const { return record()->supportsContentOnlySubPages; }

    // --- Theme variation ---------------------------------------------------------------
    std::optional<QVariantMap> currentVariationDictionary() const { return record()->currentVariation; }
    // The value at a dotted key path inside the current variation; invalid for none.
    QVariant currentVariationObjectForKey(const QString &keyPath) const;
    QStringList variations() const;
    // A stored name; the variation in use is always "Variation 1".
    QString currentVariation() const;
    void setCurrentVariation(const QString &name);

    // --- Style variations ----------------------------------------------------------------
    QMStyleVariationsPtr styleVariationGroups() const { return record()->styleVariations; }
    // The default selection, a new set; none when the theme has no style groups.
    std::optional<QSet<QString>> styleVariationEnabledPaths() const;
    std::optional<QString> variationPathForMember(const QMStyleVariationMember *member) const;

    // --- Legacy image button and navigation ------------------------------------------
    QMThemeImage leftNorm() const { return record()->leftNorm; }
    QMThemeImage middleNorm() const { return record()->middleNorm; }
    QMThemeImage rightNorm() const { return record()->rightNorm; }
    std::optional<QMThemeImage> leftOver() const { return record()->leftOver; }
    std::optional<QMThemeImage> middleOver() const { return record()->middleOver; }
    std::optional<QMThemeImage> rightOver() const { return record()->rightOver; }
    QFont fontNorm() const { return record()->fontNorm; }
    QFont fontOver() const { return record()->fontOver; }
    std::optional<QColor> colorNorm() const { return record()->colorNorm; }
    std::optional<QColor> colorOver() const { return record()->colorOver; }
    QVariant yDefault() const { return record()->yDefault; }
    double buttonWidth() const { return record()->buttonWidth; }
    bool hasButtonWidth() const { return record()->hasButtonWidth; }
    qint64 QMTextX() const { return record()->textX; }
    std::optional<QString> QMToolbarCode() const { return record()->toolbarCode; }
    std::optional<QString> QMToolSeparator() const { return record()->toolSeparator; }
    std::optional<QString> QMToolbarPreview() const { return record()->toolbarPreview; }
    std::optional<QString> QMSubToolbarCode() const { return record()->subToolbarCode; }
    std::optional<QString> QMSubToolSeparator() const { return record()->subToolSeparator; }
    std::optional<QString> QMSubToolbarPreview() const { return record()->subToolbarPreview; }
    // Names of the program's images: "flash", "quicktime" or none; "texttheme" or "imagetheme".
    std::optional<QString> technology() const;
    QString icon() const;

private:
    // The folder a file of the theme is found in: path(), else the folder set up from;
    // none when `name` is refused.
    std::optional<QString> folderForElement(const QString &name) const;
    QStringList colourTagFilesList() const { return colourTagFiles().value_or(QStringList()); }
    QString themeNameText() const { return themeName().value_or(QString()); }
    QString themeTitleText() const { return themeTitle().value_or(QString()); }

    mutable std::mutex m_mutex;
    QMThemeRecordPtr m_record;
    QString m_currentVariationName;
};
