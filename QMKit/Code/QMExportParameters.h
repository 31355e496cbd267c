#pragma once
// What the host tells a plug-in for one export, in its two forms: the export
// parameter dictionary (fixed lower-case keys, handed to the dictionary calls of
// the plug-in protocol) and QMExportParameters, the value made from it for
// renderForPage() and convertible back. Also the export modes and the web colour
// string that export code writes.

#include "Platform/Export.h"
#include <QColor>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

enum QMExportMode : qint64 {
    QMExportModeExport = 0,
    QMExportModePublish = 1,
    QMExportModePreview = 2,
    QMExportModeViewSourceCode = 3,
    QMExportModeConvertingForWebViewDOM = 4,
};

// How theme and common files are reached from a page.
enum QMCommonFilesPathMode : qint64 {
    QMCommonFilesPathModeAbsolute = 0,        // "commonpathsabsolute"
    QMCommonFilesPathModeRelative = 1,        // "commonpathsrelative"
    QMCommonFilesPathModeRelativeToPage = 2,  // neither flag: relative to the page, no base
};

// "export", "publish", "preview", "viewSourceCode", "convertingForWebViewDOM";
// none for any other value.
TESSARINE_EXPORT std::optional<QString> QMExportModeStringFromExportModeEnum(qint64 mode);
// The mode of one of those five strings. Any other string throws
// platform::Exception named kQMInvalidArgumentExceptionName.
TESSARINE_EXPORT QMExportMode QMExportModeEnumFromExportModeString(const QString &string);

inline const QString kQMInvalidArgumentExceptionName = QStringLiteral("InvalidArgumentException");

// Keys of the export parameter dictionary.
namespace QMExportParameterKeys {
inline const QString kPath = QStringLiteral("path");
inline const QString kName = QStringLiteral("name");
inline const QString kTitle = QStringLiteral("title");
inline const QString kLocation = QStringLiteral("location");
inline const QString kMode = QStringLiteral("mode");
inline const QString kFilesFolderName = QStringLiteral("filesfoldername");
inline const QString kImagesFolderName = QStringLiteral("imagesfoldername");
inline const QString kAssetsFolderName = QStringLiteral("assetsfoldername");
inline const QString kAttributes = QStringLiteral("attributes");
inline const QString kTheme = QStringLiteral("theme");
inline const QString kIndex = QStringLiteral("index");
inline const QString kThemeCommonPath = QStringLiteral("themecommonpath");
inline const QString kPluginCommonPath = QStringLiteral("plugincommonpath");
inline const QString kCommonPathsRelative = QStringLiteral("commonpathsrelative");
inline const QString kCommonPathsAbsolute = QStringLiteral("commonpathsabsolute");
inline const QString kVariations = QStringLiteral("variations");
inline const QString kCustomCSS = QStringLiteral("customcss");
inline const QString kCustomJavaScript = QStringLiteral("customjavascript");
inline const QString kCustomHeader = QStringLiteral("customheader");
inline const QString kContentOnlySubpages = QStringLiteral("contentonlysubpages");
inline const QString kPageCharset = QStringLiteral("pagecharset");
inline const QString kFilenameExt = QStringLiteral("FilenameExt");
inline const QString kBase = QStringLiteral("base");
inline const QString kStyleName = QStringLiteral("stylename");
inline const QString kStyleVariationMode = QStringLiteral("stylevariationmode");
inline const QString kSubpage = QStringLiteral("subpage");
}  // namespace QMExportParameterKeys

// The object form. A new value has every field none or zero: mode export, common
// paths absolute. Strings are none (std::nullopt) until set; the page attributes
// and the theme are whatever objects the host put into the dictionary, carried
// unchanged.
class TESSARINE_EXPORT QMExportParameters {
public:
    QMExportParameters() = default;
    // Reads the dictionary. An unknown "mode" keeps the mode at export and an
    // out-of-range "stylevariationmode" keeps the style mode at 0, without error.
    // A missing "path" gives a fresh temporary folder (see setExportPath).
    explicit QMExportParameters(const QVariantMap &dictionary);
    static QMExportParameters exportParametersWithDictionary(const QVariantMap &dictionary);

    // The dictionary form: only fields that are set, "contentonlysubpages" always,
    // "mode" and "stylevariationmode" only for values that have a key.
    QVariantMap dictionary() const;

    std::optional<QString> filenameExtension() const { return m_filenameExtension; }
    void setFilenameExtension(const std::optional<QString> &value) { m_filenameExtension = value; }
    std::optional<QString> assetsFolderName() const { return m_assetsFolderName; }
    void setAssetsFolderName(const std::optional<QString> &value) { m_assetsFolderName = value; }
    QVariant pageAttributes() const { return m_pageAttributes; }
    void setPageAttributes(const QVariant &value) { m_pageAttributes = value; }
    // Empty when none.
    QUrl baseURL() const { return m_baseURL; }
    void setBaseURL(const QUrl &value) { m_baseURL = value; }
    QMCommonFilesPathMode commonFilesPathMode() const { return m_commonFilesPathMode; }
    void setCommonFilesPathMode(QMCommonFilesPathMode value) { m_commonFilesPathMode = value; }
    bool contentOnlySubpages() const { return m_contentOnlySubpages; }
    void setContentOnlySubpages(bool value) { m_contentOnlySubpages = value; }
    // The page's own style sheet text ("customcss").
    std::optional<QString> customCSSPath() const { return m_customCSSPath; }
    void setCustomCSSPath(const std::optional<QString> &value) { m_customCSSPath = value; }
    std::optional<QString> customHeader() const { return m_customHeader; }
    void setCustomHeader(const std::optional<QString> &value) { m_customHeader = value; }
    std::optional<QString> customJavaScript() const { return m_customJavaScript; }
    void setCustomJavaScript(const std::optional<QString> &value) { m_customJavaScript = value; }
    std::optional<QString> filesFolderName() const { return m_filesFolderName; }
    void setFilesFolderName(const std::optional<QString> &value) { m_filesFolderName = value; }
    std::optional<QString> imagesFolderName() const { return m_imagesFolderName; }
    void setImagesFolderName(const std::optional<QString> &value) { m_imagesFolderName = value; }
    std::optional<QString> indexFilename() const { return m_indexFilename; }
    void setIndexFilename(const std::optional<QString> &value) { m_indexFilename = value; }
    std::optional<QString> location() const { return m_location; }
    void setLocation(const std::optional<QString> &value) { m_location = value; }
    QMExportMode exportMode() const { return m_exportMode; }
    void setExportMode(QMExportMode value) { m_exportMode = value; }
    std::optional<QString> name() const { return m_name; }
    void setName(const std::optional<QString> &value) { m_name = value; }
    // The page's character set name ("pagecharset").
    std::optional<QString> encoding() const { return m_encoding; }
    void setEncoding(const std::optional<QString> &value) { m_encoding = value; }
    std::optional<QString> exportPath() const { return m_exportPath; }
    // None: logs the failed soft check and uses a fresh temporary folder instead.
    // A missing folder is made, with its missing parents, with permissions 0700.
    // When no folder can be had at the path, logs
    // "-setExportPath couldn't create directory at <path>" and keeps the old value.
    void setExportPath(const std::optional<QString> &path);
    std::optional<QString> pluginCommonPath() const { return m_pluginCommonPath; }
    void setPluginCommonPath(const std::optional<QString> &value) { m_pluginCommonPath = value; }
    std::optional<QString> styleName() const { return m_styleName; }
    void setStyleName(const std::optional<QString> &value) { m_styleName = value; }
    // 0 or 1.
    qint64 pageStyleMode() const { return m_pageStyleMode; }
    void setPageStyleMode(qint64 value) { m_pageStyleMode = value; }
    QVariant theme() const { return m_theme; }
    void setTheme(const QVariant &value) { m_theme = value; }
    std::optional<QString> themeCommonPath() const { return m_themeCommonPath; }
    void setThemeCommonPath(const std::optional<QString> &value) { m_themeCommonPath = value; }
    std::optional<QString> title() const { return m_title; }
    void setTitle(const std::optional<QString> &value) { m_title = value; }
    // The style variation files ("variations"): dictionaries {"Type", "Files"}.
    std::optional<QVariantList> styles() const { return m_styles; }
    void setStyles(const std::optional<QVariantList> &value) { m_styles = value; }

private:
    std::optional<QString> m_filenameExtension;
    std::optional<QString> m_assetsFolderName;
    QVariant m_pageAttributes;
    QUrl m_baseURL;
    QMCommonFilesPathMode m_commonFilesPathMode = QMCommonFilesPathModeAbsolute;
    bool m_contentOnlySubpages = false;
    std::optional<QString> m_customCSSPath;
    std::optional<QString> m_customHeader;
    std::optional<QString> m_customJavaScript;
    std::optional<QString> m_filesFolderName;
    std::optional<QString> m_imagesFolderName;
    std::optional<QString> m_indexFilename;
    std::optional<QString> m_location;
    QMExportMode m_exportMode = QMExportModeExport;
    std::optional<QString> m_name;
    std::optional<QString> m_encoding;
    std::optional<QString> m_exportPath;
    std::optional<QString> m_pluginCommonPath;
    std::optional<QString> m_styleName;
    qint64 m_pageStyleMode = 0;
    QVariant m_theme;
    std::optional<QString> m_themeCommonPath;
    std::optional<QString> m_title;
    std::optional<QVariantList> m_styles;
};

// Reading the dictionary form, one key each. A missing key, or a value of another
// kind, gives none or false. Booleans are read from numbers (non-zero is true).
namespace QMExportParams {

TESSARINE_EXPORT std::optional<QString> exportMode(const QVariantMap &params);  // "mode"
TESSARINE_EXPORT bool isPreviewExportMode(const QVariantMap &params);
TESSARINE_EXPORT bool isExportExportMode(const QVariantMap &params);
TESSARINE_EXPORT bool isPublishExportMode(const QVariantMap &params);
TESSARINE_EXPORT std::optional<QString> exportFilename(const QVariantMap &params);           // "name"
TESSARINE_EXPORT std::optional<QString> exportFilenameExtension(const QVariantMap &params);  // "FilenameExt"
TESSARINE_EXPORT std::optional<QString> exportPageTitle(const QVariantMap &params);          // "title"
TESSARINE_EXPORT std::optional<QString> exportPagePath(const QVariantMap &params);           // "path"
TESSARINE_EXPORT std::optional<QString> exportPageLocation(const QVariantMap &params);       // "location"
TESSARINE_EXPORT std::optional<QString> exportFilesFolderName(const QVariantMap &params);    // "filesfoldername"
TESSARINE_EXPORT std::optional<QString> exportImagesFolderName(const QVariantMap &params);   // "imagesfoldername"
TESSARINE_EXPORT std::optional<QString> exportAssetsFolderName(const QVariantMap &params);   // "assetsfoldername"
TESSARINE_EXPORT QVariant exportPageAttributes(const QVariantMap &params);                   // "attributes"
TESSARINE_EXPORT std::optional<QString> exportSiteIndexFilename(const QVariantMap &params);  // "index"
TESSARINE_EXPORT std::optional<QString> exportPathToCommonThemeFiles(const QVariantMap &params);   // "themecommonpath"
TESSARINE_EXPORT std::optional<QString> exportPathToCommonPluginFiles(const QVariantMap &params);  // "plugincommonpath"
// Spelt as plug-ins have always called it.
TESSARINE_EXPORT bool exportCommonPathsAreRelatve(const QVariantMap &params);   // "commonpathsrelative"
TESSARINE_EXPORT bool exportCommonPathsAreAbsolute(const QVariantMap &params);  // "commonpathsabsolute"
TESSARINE_EXPORT std::optional<QString> exportSiteBaseURL(const QVariantMap &params);  // "base"
TESSARINE_EXPORT bool contentOnlySubpagesEnabled(const QVariantMap &params);  // "contentonlysubpages"
TESSARINE_EXPORT bool emitContentForSubpage(const QVariantMap &params);       // "subpage"

// The value under `key` when it is a string.
TESSARINE_EXPORT std::optional<QString> stringValue(const QVariantMap &params, const QString &key);
// The value under `key` read as a boolean number; false when missing.
TESSARINE_EXPORT bool boolValue(const QVariantMap &params, const QString &key);

}  // namespace QMExportParams

namespace QMColourUtilities {

// "#" and the red, green and blue components, each times 255 in single precision
// and truncated, as two lower-case hexadecimal digits ((1, 0.5, 0) gives
// "#ff7f00"); upper case when the user default "uppercaseColorCodes" is on. The
// colour is converted to RGB first; an invalid colour gives the empty string.
TESSARINE_EXPORT QString webColourString(const QColor &colour);

}  // namespace QMColourUtilities
