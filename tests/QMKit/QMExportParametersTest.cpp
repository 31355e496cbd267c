/*
 * Checks how export settings travel between a QVariantMap with string keys and the value type
 * QMExportParameters, together with the mode-string conversions, the free getters that read a raw
 * map, and the formatting of web colours. A map enters through the constructor or the factory and
 * leaves through dictionary(), so the round-trip tests compare whole maps and then look at single
 * fields. Setting an export path works on the disk, which is why those tests keep their paths in a
 * temporary folder. The colour test changes the process-wide user defaults and has to put them
 * back before it ends.
 */
#include "QMExportParameters.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/TempRoot.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

namespace {

// Answers 0 when stat fails, so a folder that was not made shows up as a mismatch with 0700. The
// mask drops the file-type bits: a folder's 040700 becomes 0700, while setuid, setgid and sticky
// bits would remain and spoil the match.
mode_t permissions(const QString &path)
{
    // The struct keyword is required, because the function of the same name hides the type.
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(ExportModes, StringsAndValues)
{
    // One table drives both directions, so a mode and its string can't drift apart in just one of
    // the two functions.
    const std::vector<std::pair<QMExportMode, QString>> modes{
        {QMExportModeExport, QStringLiteral("export")},
        {QMExportModePublish, QStringLiteral("publish")},
        {QMExportModePreview, QStringLiteral("preview")},
        {QMExportModeViewSourceCode, QStringLiteral("viewSourceCode")},
        {QMExportModeConvertingForWebViewDOM, QStringLiteral("convertingForWebViewDOM")},
    };
    for (const auto &[mode, string] : modes) {
        EXPECT_EQ(QMExportModeStringFromExportModeEnum(mode), std::optional<QString>(string));
        EXPECT_EQ(QMExportModeEnumFromExportModeString(string), mode);
    }
    // A number outside the table gives an empty optional, whereas an unknown string in the other
    // direction throws.
    EXPECT_FALSE(QMExportModeStringFromExportModeEnum(5));
    EXPECT_FALSE(QMExportModeStringFromExportModeEnum(-1));

    // "Preview" shows that the match is case-sensitive. The null string is rejected too, and since
    // it adds no text, the expected reason then ends right after the colon and space.
    for (const QString &bad : {QStringLiteral("draft"), QStringLiteral("Preview"), QString()}) {
        try {
            QMExportModeEnumFromExportModeString(bad);
            // Reached when the call returns normally. Without it a missing exception would pass
            // unnoticed, as the checks in the handler would not run.
            ADD_FAILURE() << "no exception for " << bad.toStdString();
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.name(), kQMInvalidArgumentExceptionName);
            EXPECT_EQ(e.reason(), QStringLiteral("Invalid export mode string passed to "
                                                 "QMExportModeConvertingForWebViewDOM(): ")
                                      + bad);
        }
    }
}

TEST(ExportParameters, DictionaryRoundTrip)
{
    qmtest::TempDir dir;
    // Lies inside the temporary folder because setting an export path can create folders.
    const QString path = dir.file(QStringLiteral("site"));
    // The variant made from this object holds a bare pointer, so the object is declared first and
    // outlives the variant and the maps that carry it.
    QObject theme;
    const QVariant themeValue = QVariant::fromValue<QObject *>(&theme);
    const QVariantMap attributes{{QStringLiteral("ImageFormat"), QStringLiteral("PNG")}};
    const QVariantList variations{QVariantMap{{QStringLiteral("Type"), QStringLiteral("Stylesheet")},
                                              {QStringLiteral("Files"), QStringList{QStringLiteral("a.css")}}}};

    // Each value here must come back unchanged, which limits what the map may hold. The two
    // common-path flags have to be opposites, because both are written from a single path mode,
    // and the mode and style numbers have to be known ones. "customheader" is present but empty,
    // to show that an empty string isn't dropped like a missing key.
    const QVariantMap full{
        {QStringLiteral("path"), path},
        {QStringLiteral("name"), QStringLiteral("index.html")},
        {QStringLiteral("title"), QStringLiteral("Home")},
        {QStringLiteral("location"), QStringLiteral("blog/2024")},
        {QStringLiteral("mode"), QStringLiteral("publish")},
        {QStringLiteral("filesfoldername"), QStringLiteral("files")},
        {QStringLiteral("imagesfoldername"), QStringLiteral("images")},
        {QStringLiteral("assetsfoldername"), QStringLiteral("assets")},
        {QStringLiteral("attributes"), attributes},
        {QStringLiteral("theme"), themeValue},
        {QStringLiteral("index"), QStringLiteral("index.html")},
        {QStringLiteral("themecommonpath"), QStringLiteral("qm_common/themes/Sky")},
        {QStringLiteral("plugincommonpath"), QStringLiteral("qm_common/plugins")},
        {QStringLiteral("commonpathsrelative"), false},
        {QStringLiteral("commonpathsabsolute"), true},
        {QStringLiteral("variations"), variations},
        {QStringLiteral("customcss"), QStringLiteral("p { color: red }")},
        {QStringLiteral("customjavascript"), QStringLiteral("go();")},
        {QStringLiteral("customheader"), QString()},
        {QStringLiteral("contentonlysubpages"), true},
        {QStringLiteral("pagecharset"), QStringLiteral("utf-8")},
        {QStringLiteral("FilenameExt"), QStringLiteral("html")},
        {QStringLiteral("base"), QStringLiteral("https://www.example.com/site/")},
        {QStringLiteral("stylename"), QStringLiteral("Blue")},
        {QStringLiteral("stylevariationmode"), qint64(1)},
    };
    // Takes the map by value, so the base maps stay intact for the following rows. Inserting an
    // existing key replaces its value, which is how a row overrides "mode" in minimalWritten.
    const auto with = [](QVariantMap d, const QVariantMap &changes, const QStringList &removed = {}) {
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            d.insert(it.key(), it.value());
        for (const QString &key : removed)
            d.remove(key);
        return d;
    };
    // Every dictionary the object writes has a path, the path-mode flags it knows,
    // "contentonlysubpages" and, for a valid mode, "mode".
    const QVariantMap minimal{{QStringLiteral("path"), path}};
    // Neither common-path flag appears, since a map without them is read as relative to the page,
    // and that mode writes no flag.
    const QVariantMap minimalWritten{{QStringLiteral("path"), path},
                                     {QStringLiteral("mode"), QStringLiteral("export")},
                                     {QStringLiteral("contentonlysubpages"), false},
                                     {QStringLiteral("stylevariationmode"), qint64(0)}};

    struct Case {
        const char *name;
        QVariantMap in;
        QVariantMap out;
    };
    // The rows pair an input with the map written after reading it. Unknown modes and style
    // numbers fall back to defaults, while an invalid URL or a value of the wrong type loses its
    // key: the name 7 is not turned into "7". Flags may be numbers, so 1 counts as true. When one
    // of the absolute and relative modes applies, both flags are written, which is why a lone
    // "commonpathsrelative" comes back with "commonpathsabsolute" set to false.
    const std::vector<Case> cases{
        {"every key", full, full},
        {"only a path", minimal, minimalWritten},
        {"preview mode", with(minimal, {{QStringLiteral("mode"), QStringLiteral("preview")}}),
         with(minimalWritten, {{QStringLiteral("mode"), QStringLiteral("preview")}})},
        {"unknown mode reads as export", with(minimal, {{QStringLiteral("mode"), QStringLiteral("draft")}}),
         minimalWritten},
        {"style mode 2 reads as 0", with(minimal, {{QStringLiteral("stylevariationmode"), 2}}), minimalWritten},
        {"relative common paths",
         with(minimal, {{QStringLiteral("commonpathsrelative"), true}}),
         with(minimalWritten,
              {{QStringLiteral("commonpathsabsolute"), false}, {QStringLiteral("commonpathsrelative"), true}})},
        {"absolute wins over relative",
         with(minimal, {{QStringLiteral("commonpathsabsolute"), 1}, {QStringLiteral("commonpathsrelative"), 1}}),
         with(minimalWritten,
              {{QStringLiteral("commonpathsabsolute"), true}, {QStringLiteral("commonpathsrelative"), false}})},
        {"neither flag stays neither",
         with(minimal, {{QStringLiteral("commonpathsabsolute"), false}, {QStringLiteral("commonpathsrelative"), false}}),
         minimalWritten},
        {"an invalid base URL is left out",
         with(minimal, {{QStringLiteral("base"), QStringLiteral("http://exa mple.com/")}}), minimalWritten},
        {"values of the wrong kind are left out",
         with(minimal, {{QStringLiteral("name"), 7}, {QStringLiteral("variations"), QStringLiteral("a.css")}}),
         minimalWritten},
        {"subpage is not a field", with(minimal, {{QStringLiteral("subpage"), true}}), minimalWritten},
    };
    for (const Case &c : cases) {
        // The first trip uses the factory and the second the constructor, so the two ways of
        // reading a map must also agree.
        const QMExportParameters parameters = QMExportParameters::exportParametersWithDictionary(c.in);
        EXPECT_EQ(parameters.dictionary(), c.out) << c.name;
        // A second trip changes nothing.
        EXPECT_EQ(QMExportParameters(parameters.dictionary()).dictionary(), c.out) << c.name;
    }

    // The fields the keys fill.
    const QMExportParameters p(full);
    EXPECT_EQ(p.exportMode(), QMExportModePublish);
    EXPECT_EQ(p.commonFilesPathMode(), QMCommonFilesPathModeAbsolute);
    // Several keys differ from the accessor they fill: "pagecharset" becomes encoding(),
    // "customcss" becomes customCSSPath() and "variations" becomes styles(). Renaming one side
    // must not change the other.
    EXPECT_EQ(p.encoding(), std::optional<QString>(QStringLiteral("utf-8")));
    EXPECT_EQ(p.customCSSPath(), std::optional<QString>(QStringLiteral("p { color: red }")));
    // The optional holds an empty string, which is not equal to an optional without a value.
    EXPECT_EQ(p.customHeader(), std::optional<QString>(QString()));
    EXPECT_EQ(p.styles(), std::optional<QVariantList>(variations));
    EXPECT_EQ(p.pageStyleMode(), 1);
    EXPECT_EQ(p.baseURL(), QUrl(QStringLiteral("https://www.example.com/site/")));
    // The theme is compared by address: the same object comes back, not a copy.
    EXPECT_EQ(p.theme().value<QObject *>(), &theme);
    EXPECT_EQ(p.exportPath(), std::optional<QString>(path));
    EXPECT_EQ(QMExportParameters(with(minimal, {{QStringLiteral("mode"), QStringLiteral("preview")}})).exportMode(),
              QMExportModePreview);
    // With neither flag in the map the mode is relative to the page, although a
    // default-constructed value, tested next, starts out absolute.
    EXPECT_EQ(QMExportParameters(minimal).commonFilesPathMode(), QMCommonFilesPathModeRelativeToPage);

    // A new value: mode export, absolute paths, nothing else.
    QMExportParameters fresh;
    // No "path" is written here, as default construction sets none. Reading a map without a path
    // differs: it picks a temporary folder.
    EXPECT_EQ(fresh.dictionary(), (QVariantMap{{QStringLiteral("commonpathsabsolute"), true},
                                               {QStringLiteral("commonpathsrelative"), false},
                                               {QStringLiteral("contentonlysubpages"), false},
                                               {QStringLiteral("mode"), QStringLiteral("export")},
                                               {QStringLiteral("stylevariationmode"), qint64(0)}}));
    // The setters accept values outside the known sets, and dictionary() then omits the keys that
    // depend on them. Mode, style mode and both path flags disappear, leaving the one key that is
    // always a plain bool. Reading a map behaves differently, since there a style mode of 2 turns
    // into 0.
    fresh.setExportMode(QMExportMode(9));
    fresh.setPageStyleMode(3);
    fresh.setCommonFilesPathMode(QMCommonFilesPathMode(7));
    EXPECT_EQ(fresh.dictionary(), (QVariantMap{{QStringLiteral("contentonlysubpages"), false}}));
}

TEST(ExportParameters, ExportPathIsMadePrivateOrReplaced)
{
    qmtest::TempDir dir;

    // A missing folder is made with its parents, each 0700.
    const QString nested = dir.file(QStringLiteral("a/b/c"));
    QMExportParameters parameters;
    parameters.setExportPath(nested);
    EXPECT_EQ(parameters.exportPath(), std::optional<QString>(nested));
    // Checks the parents as well as the last folder. Creating them with default permissions would
    // not do: under a umask of 022, 0777 becomes 0755.
    for (const QString &level : {dir.file(QStringLiteral("a")), dir.file(QStringLiteral("a/b")), nested})
        EXPECT_EQ(permissions(level), mode_t(0700)) << level.toStdString();

    // A file in the way: logged, the old value kept.
    const QString file = dir.file(QStringLiteral("plain"));
    // The file must exist, or the next call would simply create the folder and the failure path
    // would go untested.
    ASSERT_TRUE(qmtest::writeFile(file, "x"));
    {
        // The block ends this capture before the second one below begins.
        platform::LogCapture capture;
        // A folder can't be made beneath a regular file, whatever rights the user has, so this
        // fails even when the tests run as root.
        parameters.setExportPath(file + QStringLiteral("/inside"));
        EXPECT_TRUE(capture.contains(QStringLiteral("-setExportPath couldn't create directory at ") + file
                                     + QStringLiteral("/inside")));
    }
    EXPECT_EQ(parameters.exportPath(), std::optional<QString>(nested));

    // No path at all: the soft check, and a fresh temporary folder.
    platform::LogCapture capture;
    // The capture has to be in place first, because the warning is logged during construction. The
    // check reports and lets construction go on, so a usable object results.
    const QMExportParameters fromDictionary(QVariantMap{{QStringLiteral("name"), QStringLiteral("index.html")}});
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: FHVerifyExpression failed check for `path.has_value()'")));
    // Must stop the test on failure, since the next lines dereference the optional.
    ASSERT_TRUE(fromDictionary.exportPath());
    EXPECT_TRUE(QFileInfo(*fromDictionary.exportPath()).isDir());
    // The added slash demands a path inside the root. Without it, a root of /tmp/ab would also
    // match the sibling /tmp/abc.
    EXPECT_TRUE(fromDictionary.exportPath()->startsWith(platform::TempRoot::shared().path() + QLatin1Char('/')));
}

TEST(ExportParameters, DictionaryGetters)
{
    using namespace QMExportParams;
    // These getters read the map directly, without building a QMExportParameters, so "/tmp/x" need
    // not exist and no folder is made. The value types are mixed on purpose: 42 stands where a map
    // of attributes is usual, and the flags come as an int, a double, a bool and a string.
    const QVariantMap params{
        {QStringLiteral("mode"), QStringLiteral("preview")},
        {QStringLiteral("name"), QStringLiteral("index.php")},
        {QStringLiteral("FilenameExt"), QStringLiteral("php")},
        {QStringLiteral("title"), QStringLiteral("Contact")},
        {QStringLiteral("path"), QStringLiteral("/tmp/x")},
        {QStringLiteral("location"), QStringLiteral("contact")},
        {QStringLiteral("filesfoldername"), QStringLiteral("files")},
        {QStringLiteral("imagesfoldername"), QStringLiteral("images")},
        {QStringLiteral("assetsfoldername"), QStringLiteral("assets")},
        {QStringLiteral("attributes"), 42},
        {QStringLiteral("index"), QStringLiteral("index.html")},
        {QStringLiteral("themecommonpath"), QStringLiteral("t")},
        {QStringLiteral("plugincommonpath"), QStringLiteral("p")},
        {QStringLiteral("commonpathsrelative"), 1},
        {QStringLiteral("commonpathsabsolute"), 0.0},
        {QStringLiteral("base"), QStringLiteral("http://example.com/")},
        {QStringLiteral("contentonlysubpages"), true},
        {QStringLiteral("subpage"), QStringLiteral("YES")},  // not a number
    };
    const std::vector<std::pair<std::optional<QString>, QString>> strings{
        {exportMode(params), QStringLiteral("preview")},
        {exportFilename(params), QStringLiteral("index.php")},
        {exportFilenameExtension(params), QStringLiteral("php")},
        {exportPageTitle(params), QStringLiteral("Contact")},
        {exportPagePath(params), QStringLiteral("/tmp/x")},
        {exportPageLocation(params), QStringLiteral("contact")},
        {exportFilesFolderName(params), QStringLiteral("files")},
        {exportImagesFolderName(params), QStringLiteral("images")},
        {exportAssetsFolderName(params), QStringLiteral("assets")},
        {exportSiteIndexFilename(params), QStringLiteral("index.html")},
        {exportPathToCommonThemeFiles(params), QStringLiteral("t")},
        {exportPathToCommonPluginFiles(params), QStringLiteral("p")},
        {exportSiteBaseURL(params), QStringLiteral("http://example.com/")},
    };
    for (const auto &[got, expected] : strings)
        EXPECT_EQ(got, std::optional<QString>(expected));
    // The attributes come back as the raw variant, with no check that they form a map.
    EXPECT_EQ(exportPageAttributes(params), QVariant(42));
    EXPECT_TRUE(isPreviewExportMode(params));
    EXPECT_FALSE(isExportExportMode(params));
    EXPECT_FALSE(isPublishExportMode(params));
    // Flags are read by numeric value: the int 1 is true and the double 0.0 is false.
    EXPECT_TRUE(exportCommonPathsAreRelatve(params));
    EXPECT_FALSE(exportCommonPathsAreAbsolute(params));
    EXPECT_TRUE(contentOnlySubpagesEnabled(params));
    // The text "YES" is not taken as true. This key is served by a getter alone;
    // QMExportParameters drops it, as the round-trip test shows.
    EXPECT_FALSE(emitContentForSubpage(params));

    // Missing keys give an empty optional for strings, an invalid variant for the attributes and
    // false for flags, so callers can tell a missing string from an empty one but not a missing
    // flag from a false one.
    const QVariantMap empty;
    EXPECT_FALSE(exportMode(empty));
    EXPECT_FALSE(exportFilename(empty));
    EXPECT_FALSE(exportPageAttributes(empty).isValid());
    EXPECT_FALSE(isPreviewExportMode(empty));
    EXPECT_FALSE(exportCommonPathsAreRelatve(empty));
    EXPECT_FALSE(emitContentForSubpage(empty));
}

TEST(ExportParameters, WebColourStrings)
{
    struct Case {
        QColor colour;
        QString lower;
    };
    // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5, written as 7f (127) rather
    // than 80 (128). The values 0.2, 0.4 and 0.6 give 51, 102 and 153, which are 33, 66 and 99 in
    // hex. The last row starts from hue, saturation and value, so it has to be converted to RGB
    // first.
    const std::vector<Case> cases{
        {QColor::fromRgbF(1.0f, 0.5f, 0.0f), QStringLiteral("#ff7f00")},
        {QColor::fromRgbF(0.0f, 0.0f, 0.0f), QStringLiteral("#000000")},
        {QColor::fromRgbF(1.0f, 1.0f, 1.0f), QStringLiteral("#ffffff")},
        {QColor::fromRgbF(0.2f, 0.4f, 0.6f), QStringLiteral("#336699")},
        {QColor::fromHsvF(0.0f, 1.0f, 1.0f), QStringLiteral("#ff0000")},
    };
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    // Lower case is the result while the preference is unset, so this loop has to run before the
    // key is written.
    for (const Case &c : cases)
        EXPECT_EQ(QMColourUtilities::webColourString(c.colour), c.lower);
    // The new setting applies to the very next call, so the choice of case can't be cached from
    // the first loop.
    defaults.setObject(true, QStringLiteral("uppercaseColorCodes"));
    for (const Case &c : cases)
        EXPECT_EQ(QMColourUtilities::webColourString(c.colour), c.lower.toUpper());
    // The defaults are shared by the whole process; leaving the key set would change colour
    // strings in tests that run later.
    defaults.removeObjectForKey(QStringLiteral("uppercaseColorCodes"));
    // A default QColor is invalid and gives an empty string, not black.
    EXPECT_TRUE(QMColourUtilities::webColourString(QColor()).isEmpty());
}
