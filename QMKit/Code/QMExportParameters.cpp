/*
 * Converts between the loose parameter dictionary and the typed QMExportParameters, and answers
 * single questions straight from the dictionary. The constructor reads its string and flag fields
 * through stringValue() and boolValue(), so a string field of the wrong kind counts as missing;
 * dictionary() writes the set fields back under the same keys. Reading can touch the disk, because
 * the constructor goes through setExportPath(), which makes folders. One table of mode strings
 * serves both directions of the mode conversion.
 */
#include "QMExportParameters.h"

#include "FHTemporaryFilenames.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "Platform/Variant.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace {

using namespace QMExportParameterKeys;

// The position in this table is the QMExportMode value, so the order must follow the enum:
// "preview" stands at index 2, which is QMExportModePreview.
const std::array<QString, 5> &modeStrings()
{
    static const std::array<QString, 5> strings{QStringLiteral("export"), QStringLiteral("publish"),
                                                QStringLiteral("preview"), QStringLiteral("viewSourceCode"),
                                                QStringLiteral("convertingForWebViewDOM")};
    return strings;
}

// The quiet lookup: an unlisted string gives none here, where
// QMExportModeEnumFromExportModeString() throws. The comparison is exact, so "Preview" finds
// nothing.
std::optional<QMExportMode> modeForString(const QString &string)
{
    const auto &strings = modeStrings();
    const auto found = std::find(strings.begin(), strings.end(), string);
    if (found == strings.end())
        return std::nullopt;
    return QMExportMode(found - strings.begin());
}

// A bool gives 1 or 0 and a real is cut toward zero, so 1.9 becomes 1 and -0.5 becomes 0. NaN and
// infinity give none, as they have no integer to convert to.
std::optional<qint64> integerValue(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (platform::variant::isInteger(value))
        return value.toLongLong();
    if (platform::variant::isReal(value)) {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return qint64(std::trunc(d));
    }
    return std::nullopt;
}

bool isDirectory(const QByteArray &path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p where every folder made gets exactly 0700.
bool makePrivateDirectories(const QString &path)
{
    const QByteArray full = QFile::encodeName(path);
    // A folder already there is accepted with whatever permissions it has; 0700 is set only on
    // folders made below.
    if (isDirectory(full))
        return true;
    qsizetype end = 0;
    while (end < full.size()) {
        // The search starts one past the last cut, which skips a leading slash. "/a/b" gives the
        // levels "/a" (end 2) and "/a/b" (end 4), parents first.
        end = full.indexOf('/', end + 1);
        if (end < 0)
            end = full.size();
        const QByteArray level = full.left(end);
        // Doubled slashes: "a//b" gives "a", then "a/", skipped because it names the same folder,
        // then "a//b".
        if (level.isEmpty() || level.endsWith('/'))
            continue;
        if (::mkdir(level.constData(), 0700) == 0) {
            // The process umask can take bits away from the mode given to mkdir, so chmod sets the
            // exact ones.
            if (::chmod(level.constData(), 0700) != 0)
                return false;
        } else if (errno != EEXIST || !isDirectory(level)) {
            // An existing level is fine when it is a folder or a link to one, as stat follows
            // links; a plain file in the way ends the walk. Folders made before the failure stay
            // on disk.
            return false;
        }
    }
    return isDirectory(full);
}

// An empty string still counts as set and is written; only std::nullopt leaves the key out.
void insertIfSet(QVariantMap &dictionary, const QString &key, const std::optional<QString> &value)
{
    if (value)
        dictionary.insert(key, *value);
}

}  // namespace

std::optional<QString> QMExportModeStringFromExportModeEnum(qint64 mode)
{
    // The range is tested on the signed value, since a negative number cast to size_t would become
    // a huge index.
    if (mode < 0 || mode >= qint64(modeStrings().size()))
        return std::nullopt;
    return modeStrings()[size_t(mode)];
}

QMExportMode QMExportModeEnumFromExportModeString(const QString &string)
{
    if (const std::optional<QMExportMode> mode = modeForString(string))
        return *mode;
    throw platform::Exception(
        kQMInvalidArgumentExceptionName,
        QStringLiteral("Invalid export mode string passed to QMExportModeConvertingForWebViewDOM(): %1").arg(string));
}

QMExportParameters::QMExportParameters(const QVariantMap &d)
{
    using QMExportParams::boolValue;
    using QMExportParams::stringValue;

    m_filenameExtension = stringValue(d, kFilenameExt);
    m_assetsFolderName = stringValue(d, kAssetsFolderName);
    m_pageAttributes = d.value(kAttributes);
    // A base that is missing, not a string or rejected by the strict parser ends as the empty URL,
    // which dictionary() leaves out.
    if (d.contains(kBase)) {
        const std::optional<QString> base = stringValue(d, kBase);
        const QUrl url = base ? QUrl(*base, QUrl::StrictMode) : QUrl();
        m_baseURL = url.isValid() ? url : QUrl();
    }
    // Absolute wins when both flags are true. With neither, the mode is relative to the page, not
    // the absolute that a default-made value starts with.
    if (boolValue(d, kCommonPathsAbsolute))
        m_commonFilesPathMode = QMCommonFilesPathModeAbsolute;
    else if (boolValue(d, kCommonPathsRelative))
        m_commonFilesPathMode = QMCommonFilesPathModeRelative;
    else
        m_commonFilesPathMode = QMCommonFilesPathModeRelativeToPage;
    m_contentOnlySubpages = boolValue(d, kContentOnlySubpages);
    m_customCSSPath = stringValue(d, kCustomCSS);
    m_customHeader = stringValue(d, kCustomHeader);
    m_customJavaScript = stringValue(d, kCustomJavaScript);
    m_filesFolderName = stringValue(d, kFilesFolderName);
    m_imagesFolderName = stringValue(d, kImagesFolderName);
    m_indexFilename = stringValue(d, kIndex);
    m_location = stringValue(d, kLocation);
    if (const std::optional<QString> modeString = stringValue(d, kMode)) {
        if (const std::optional<QMExportMode> mode = modeForString(*modeString))
            m_exportMode = *mode;
    }
    m_name = stringValue(d, kName);
    m_encoding = stringValue(d, kPageCharset);
    // A missing or non-string "path" arrives as none and leads to a temporary folder. If no folder
    // can be had, the export path stays none, as nothing has set it before.
    setExportPath(stringValue(d, kPath));
    m_pluginCommonPath = stringValue(d, kPluginCommonPath);
    m_styleName = stringValue(d, kStyleName);
    // The fraction is cut before the range test, so 1.9 is taken as 1, while 2 leaves the mode at
    // 0.
    if (const std::optional<qint64> styleMode = integerValue(d.value(kStyleVariationMode));
        styleMode && (*styleMode == 0 || *styleMode == 1))
        m_pageStyleMode = *styleMode;
    m_theme = d.value(kTheme);
    m_themeCommonPath = stringValue(d, kThemeCommonPath);
    m_title = stringValue(d, kTitle);
    const QVariant variations = d.value(kVariations);
    // Only a QVariantList is taken; a QStringList, for one, leaves the styles none.
    if (variations.metaType().id() == QMetaType::QVariantList)
        m_styles = variations.toList();
}

QMExportParameters QMExportParameters::exportParametersWithDictionary(const QVariantMap &dictionary)
{
    return QMExportParameters(dictionary);
}

void QMExportParameters::setExportPath(const std::optional<QString> &path)
{
    QString wanted;
    if (FH_VERIFY(path.has_value())) {
        wanted = *path;
    } else {
        const FHOptionalString temporary = TemporaryFilenames::temporaryDirectory();
        if (!temporary) {
            platform::log(QStringLiteral("-setExportPath couldn't create directory at %1")
                              .arg(TemporaryFilenames::applicationTemporaryDirectoryRootPath()));
            return;
        }
        wanted = *temporary;
    }
    // The temporary folder passes through this step as well. The member is assigned only after it,
    // so a stored path was a folder at the time it was set.
    if (wanted.isEmpty() || !makePrivateDirectories(wanted)) {
        platform::log(QStringLiteral("-setExportPath couldn't create directory at %1").arg(wanted));
        return;
    }
    m_exportPath = wanted;
}

// Made to be read back by the constructor, with one difference: a value without an export path
// writes no "path", and reading that makes a fresh temporary folder.
QVariantMap QMExportParameters::dictionary() const
{
    QVariantMap d;
    insertIfSet(d, kFilenameExt, m_filenameExtension);
    insertIfSet(d, kAssetsFolderName, m_assetsFolderName);
    if (m_pageAttributes.isValid())
        d.insert(kAttributes, m_pageAttributes);
    // Full encoding writes spaces and non-ASCII characters as percent escapes, a form the
    // constructor's strict parsing accepts.
    if (!m_baseURL.isEmpty())
        d.insert(kBase, m_baseURL.toString(QUrl::FullyEncoded));
    // The two flags are written as a pair. Relative-to-page writes neither, which is how the
    // constructor recognises it.
    if (m_commonFilesPathMode == QMCommonFilesPathModeAbsolute) {
        d.insert(kCommonPathsAbsolute, true);
        d.insert(kCommonPathsRelative, false);
    } else if (m_commonFilesPathMode == QMCommonFilesPathModeRelative) {
        d.insert(kCommonPathsAbsolute, false);
        d.insert(kCommonPathsRelative, true);
    }
    d.insert(kContentOnlySubpages, m_contentOnlySubpages);
    insertIfSet(d, kCustomCSS, m_customCSSPath);
    insertIfSet(d, kCustomHeader, m_customHeader);
    insertIfSet(d, kCustomJavaScript, m_customJavaScript);
    insertIfSet(d, kFilesFolderName, m_filesFolderName);
    insertIfSet(d, kImagesFolderName, m_imagesFolderName);
    insertIfSet(d, kIndex, m_indexFilename);
    insertIfSet(d, kLocation, m_location);
    insertIfSet(d, kMode, QMExportModeStringFromExportModeEnum(m_exportMode));
    insertIfSet(d, kName, m_name);
    insertIfSet(d, kPageCharset, m_encoding);
    insertIfSet(d, kPath, m_exportPath);
    insertIfSet(d, kPluginCommonPath, m_pluginCommonPath);
    insertIfSet(d, kStyleName, m_styleName);
    // setPageStyleMode() stores any number, so the range is tested again here.
    if (m_pageStyleMode == 0 || m_pageStyleMode == 1)
        d.insert(kStyleVariationMode, m_pageStyleMode);
    if (m_theme.isValid())
        d.insert(kTheme, m_theme);
    insertIfSet(d, kThemeCommonPath, m_themeCommonPath);
    insertIfSet(d, kTitle, m_title);
    if (m_styles)
        d.insert(kVariations, *m_styles);
    return d;
}

namespace QMExportParams {

// The stored type must be exactly QString: a number is not turned into text, though QVariant could
// do it.
std::optional<QString> stringValue(const QVariantMap &params, const QString &key)
{
    const auto it = params.constFind(key);
    if (it == params.constEnd() || it->metaType().id() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

bool boolValue(const QVariantMap &params, const QString &key)
{
    const QVariant value = params.value(key);
    if (!platform::variant::isNumber(value))
        return false;
    // Reals are compared as reals, so 0.25 counts as true; going through an integer would make it
    // 0.
    if (platform::variant::isReal(value))
        return value.toDouble() != 0.0;
    if (platform::variant::isUnsignedInteger(value))
        return value.toULongLong() != 0;
    return value.toLongLong() != 0;
}

std::optional<QString> exportMode(const QVariantMap &params) { return stringValue(params, kMode); }
// None equals no string, so without a "mode" all three tests are false, although
// QMExportParameters treats the same dictionary as export.
bool isPreviewExportMode(const QVariantMap &params) { return exportMode(params) == QStringLiteral("preview"); }
bool isExportExportMode(const QVariantMap &params) { return exportMode(params) == QStringLiteral("export"); }
bool isPublishExportMode(const QVariantMap &params) { return exportMode(params) == QStringLiteral("publish"); }
std::optional<QString> exportFilename(const QVariantMap &params) { return stringValue(params, kName); }
std::optional<QString> exportFilenameExtension(const QVariantMap &params) { return stringValue(params, kFilenameExt); }
std::optional<QString> exportPageTitle(const QVariantMap &params) { return stringValue(params, kTitle); }
std::optional<QString> exportPagePath(const QVariantMap &params) { return stringValue(params, kPath); }
std::optional<QString> exportPageLocation(const QVariantMap &params) { return stringValue(params, kLocation); }
std::optional<QString> exportFilesFolderName(const QVariantMap &params) { return stringValue(params, kFilesFolderName); }
std::optional<QString> exportImagesFolderName(const QVariantMap &params) { return stringValue(params, kImagesFolderName); }
std::optional<QString> exportAssetsFolderName(const QVariantMap &params) { return stringValue(params, kAssetsFolderName); }
QVariant exportPageAttributes(const QVariantMap &params) { return params.value(kAttributes); }
std::optional<QString> exportSiteIndexFilename(const QVariantMap &params) { return stringValue(params, kIndex); }
std::optional<QString> exportPathToCommonThemeFiles(const QVariantMap &params)
{
    return stringValue(params, kThemeCommonPath);
}
std::optional<QString> exportPathToCommonPluginFiles(const QVariantMap &params)
{
    return stringValue(params, kPluginCommonPath);
}
// Each flag is read on its own, so this and the absolute test can both be true; only
// QMExportParameters settles on one.
bool exportCommonPathsAreRelatve(const QVariantMap &params) { return boolValue(params, kCommonPathsRelative); }
bool exportCommonPathsAreAbsolute(const QVariantMap &params) { return boolValue(params, kCommonPathsAbsolute); }
// The raw string, without the URL check that the constructor makes.
std::optional<QString> exportSiteBaseURL(const QVariantMap &params) { return stringValue(params, kBase); }
bool contentOnlySubpagesEnabled(const QVariantMap &params) { return boolValue(params, kContentOnlySubpages); }
// This key has no field in QMExportParameters, so it is lost on a trip through the object form.
bool emitContentForSubpage(const QVariantMap &params) { return boolValue(params, kSubpage); }

}  // namespace QMExportParams

namespace QMColourUtilities {

QString webColourString(const QColor &colour)
{
    if (!colour.isValid())
        return QString();
    const QColor rgb = colour.toRgb();
    // Components run from 0 to 1, so the result is at most 255 and fits two digits. The cast cuts:
    // 0.5 gives 127.5, then 127, written "7f". It also yields the type that %llx expects.
    const auto channel = [](float component) { return qulonglong(component * 255.0f); };
    QString text = QString::asprintf("#%02llx%02llx%02llx", channel(rgb.redF()), channel(rgb.greenF()),
                                     channel(rgb.blueF()));
    if (platform::UserDefaults::standard().boolForKey(QStringLiteral("uppercaseColorCodes")))
        text = text.toUpper();
    return text;
}

}  // namespace QMColourUtilities
