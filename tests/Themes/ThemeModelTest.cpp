/*
 * Checks how a theme answers once its bundle has been written to a temporary folder and read back
 * through QMTheme. Fixture helpers supply the property list as a map, a test changes keys in it,
 * writeTheme puts it on disk and returns the bundle's path, and a theme built from that path is
 * queried. Later tests turn to the static functions and to re-reading, where the file changes
 * between two requests. The preferred language and the cached properties are shared between theme
 * objects, so tests use a scoped language and separate folders or bundle names to stay apart.
 */
#include "QMTheme.h"
#include "QMThemeManager.h"
#include "ThemeFixtures.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace themetest;

namespace {

// Sets the preferred language for the test's lifetime.
class Language {
public:
    // The language list gets one entry, so a test knows exactly which language is asked for. Build
    // this before the theme and keep it alive while titles are read.
    explicit Language(const QString &code)
    {
        platform::UserDefaults::standard().setPersistentDomain({{"AppleLanguages", QVariantList{code}}},
                                                               platform::UserDefaults::globalDomainName());
    }
    // Removes the whole domain and does not put back an earlier value, so two of these must not
    // overlap: the end of the inner one would also take away the outer one's language.
    ~Language() { platform::UserDefaults::standard().removePersistentDomain(platform::UserDefaults::globalDomainName()); }
};

// A typed empty optional to compare answers with. It keeps "no value" distinct from an empty
// string, a difference several toolbar checks depend on.
std::optional<QString> none() { return std::nullopt; }

}  // namespace

TEST(QMTheme, CompleteThemeAnswersWithItsVariationApplied)
{
    qmtest::TempDir dir;
    const QString path = writeTheme(dir.path(), "Complete.qmtheme", completeTheme("Complete"), completeThemeFiles());
    Language english("en");
    QMTheme theme(path);

    EXPECT_EQ(theme.themeName(), "Complete");
    EXPECT_EQ(theme.themeTitle(), "Complete Title");
    EXPECT_EQ(theme.themeAuthor(), "Fernhollow Software");
    EXPECT_EQ(theme.shortName(), "complete");
    EXPECT_EQ(theme.keywords(), QStringList({"one", "two"}));
    EXPECT_EQ(theme.html(), "index.html");
    EXPECT_EQ(theme.javascript(), "var theme = 1;");  // the script's text, read at setup
    EXPECT_EQ(theme.exportFiles(), QStringList{"extra.html"});
    EXPECT_EQ(theme.colourTagFiles(), QStringList{"colours.css"});
    // The colour-tag sheet is written per page, so it is not also copied unchanged.
    EXPECT_EQ(theme.copyFiles(), QStringList({"styles.css", "css", "js"}));
    EXPECT_EQ(theme.toolbarList(), "<ol>%items%</ol>");  // from "Variation 1"
    EXPECT_EQ(theme.toolbarItemNormal(), "<li><a href=\"%url%\">%title%</a>%subitems%</li>");
    EXPECT_EQ(theme.toolbarItemCurrentAncestor(), none());  // a toolbar without it: none, not ""
    EXPECT_EQ(theme.toolbarBreadCrumbSeparator(), " / ");
    // The dotted key walks into the variation's nested dictionary, and the answer matches
    // toolbarList() above because the variation's value is the one in force.
    EXPECT_EQ(theme.currentVariationObjectForKey("QMTextToolbar.QMToolbarList"), QVariant("<ol>%items%</ol>"));
    EXPECT_EQ(theme.variations(), QStringList{"Variation 1"});
    EXPECT_TRUE(theme.supportsPathTo());
    EXPECT_FALSE(theme.supportsToolbarRelTag());
    EXPECT_EQ(theme.QMTextX(), -1);
    // 129 is the width when the theme gives none: hasButtonWidth() is false here, and a theme with
    // no property list answers 129 as well.
    EXPECT_EQ(theme.buttonWidth(), 129);
    EXPECT_FALSE(theme.hasButtonWidth());
    EXPECT_EQ(theme.preview().size, QSizeF(115, 125));
    EXPECT_EQ(theme.preview().fullPath(), path + "/Contents/preview.png");
    EXPECT_EQ(theme.templateForPageClass("QMTestPagePlugin"), none());
    EXPECT_EQ(theme.icon(), "imagetheme");
    EXPECT_TRUE(theme.description().endsWith("(Complete Title)>"));
    // Read by the plug-in base class through the export parameters.
    EXPECT_EQ(theme.property("colourTagFiles").toStringList(), QStringList{"colours.css"});
    EXPECT_EQ(theme.themeElementNameToFullPath("css/left.css"), path + "/Contents/css/left.css");
}

TEST(QMTheme, TitleFollowsTheLanguage)
{
    qmtest::TempDir dir;
    const QString path = writeTheme(dir.path(), "T.qmtheme", completeTheme("T"));
    // "de-AT" falls back to the German title and "en_GB", with an underscore, still finds the
    // English one. "fr" gets the bare theme name "T".
    const struct {
        const char *language;
        const char *title;
    } cases[] = {{"de", "T Titel"}, {"de-AT", "T Titel"}, {"fr", "T"}, {"en_GB", "T Title"}};
    for (const auto &c : cases) {
        // Set before the theme is built and dropped at the end of each turn. The same bundle is
        // read four times, so a title held over from the previous language would fail the next
        // row.
        Language language(c.language);
        EXPECT_EQ(QMTheme(path).themeTitle(), c.title) << c.language;
    }
}

// Each row writes one Theme.plist and checks what the theme answers.
TEST(QMTheme, PropertyListEdgeCases)
{
    // The name labels a failure, the map becomes the row's Theme.plist, and the function receives
    // the theme read from it.
    struct Case {
        const char *name;
        QVariantMap plist;
        std::function<void(const QMTheme &)> check;
    };
    QVariantMap bothColourKeys = minimalTheme("A");
    bothColourKeys.insert("QMColourTagCSSFiles", QVariantList{"a.css"});
    bothColourKeys.insert("QMColorTagCSSFiles", QVariantList{"b.css"});
    QVariantMap colorKeyOnly = minimalTheme("A");
    // b.css is named both as a colour-tag sheet and as a file to copy, so the copy list should
    // come back as c.css alone.
    colorKeyOnly.insert("QMColorTagCSSFiles", QVariantList{"b.css"});
    colorKeyOnly.insert("QMCopyFiles", QVariantList{"b.css", "c.css"});
    // Written out by hand instead of starting from minimalTheme, so that the name is the only key.
    QVariantMap noToolbar{{"QMThemeName", "A"}};
    QVariantMap otherVariations = minimalTheme("A");
    // The variation must still be listed, but its v2.html must not replace index.html, because a
    // variation is applied only under the name "Variation 1".
    otherVariations.insert("QMThemeVariations", QVariantList{QVariantMap{{"Name", "Variation 2"}, {"QMTemplateHTML", "v2.html"}}});
    QVariantMap twoVariationOnes = minimalTheme("A");
    twoVariationOnes.insert("QMThemeVariations",
                            QVariantList{QVariantMap{{"Name", "Variation 1"}, {"QMTemplateHTML", "first.html"}},
                                         QVariantMap{{"Name", "Variation 1"}, {"QMTemplateHTML", "second.html"}}});
    QVariantMap variationCopies = minimalTheme("A");
    // The theme's own copy list would shrink to d.css, since c.css is its colour-tag sheet. The
    // variation's list takes its place and keeps c.css, which shows that the reduction does not
    // reach a variation's values.
    variationCopies.insert("QMColourTagCSSFiles", QVariantList{"c.css"});
    variationCopies.insert("QMCopyFiles", QVariantList{"c.css", "d.css"});
    variationCopies.insert("QMThemeVariations",
                           QVariantList{QVariantMap{{"Name", "Variation 1"}, {"QMCopyFiles", QVariantList{"c.css"}}}});
    QVariantMap legacy = minimalTheme("A");
    // Mixes numbers with a numeric string to show that both are accepted as colour channels.
    legacy.insert("QMNormalColor", QVariantList{255, 128, "0"});
    legacy.insert("QMButtonWidth", 200);
    // A number held as a string, which the variation's 30 has to override.
    legacy.insert("QMTextX", "12");
    legacy.insert("QMThemeVariations", QVariantList{QVariantMap{{"Name", "Variation 1"}, {"QMTextX", 30}}});
    legacy.insert("QMThemeTechnology", "FL");
    QVariantMap legacyToolbar = minimalTheme("A");
    QVariantMap toolbar = textToolbar();
    toolbar.insert("QMToolbarCode", "<b>%title%</b>");
    toolbar.insert("QMToolbarSubCode", "<i>%title%</i>");
    legacyToolbar.insert("QMTextToolbar", toolbar);
    QVariantMap wrongTypes = minimalTheme("A");
    // Each of these three keys holds a type its reader does not accept. In particular, the plain
    // string for QMCopyFiles must not turn into a list of one file.
    wrongTypes.insert("QMStyleVariations", QVariantList{"not", "a", "dictionary"});
    wrongTypes.insert("QMThemeCapabilities", "yes");
    wrongTypes.insert("QMCopyFiles", "styles.css");

    const Case cases[] = {
        {"both colour-tag keys: the first wins", bothColourKeys,
         [](const QMTheme &t) { EXPECT_EQ(t.colourTagFiles(), QStringList{"a.css"}); }},
        {"the older colour-tag key alone; copied files lose it", colorKeyOnly,
         [](const QMTheme &t) {
             EXPECT_EQ(t.colourTagFiles(), QStringList{"b.css"});
             EXPECT_EQ(t.copyFiles(), QStringList{"c.css"});
         }},
        {"no QMTextToolbar: empty templates", noToolbar,
         [](const QMTheme &t) {
             // With the whole dictionary gone, even the current-ancestor template is an empty
             // string, while a toolbar that merely lacks that entry gives none().
             EXPECT_EQ(t.toolbarList(), "");
             EXPECT_EQ(t.toolbarItemCurrentAncestor(), "");
             EXPECT_EQ(t.toolbarBreadCrumb(), "");
             EXPECT_FALSE(t.toolbarAlwaysDisplayFullNavigation());
             EXPECT_EQ(t.toolbarSupportedLevels(), 0);
         }},
        {"no variation named Variation 1", otherVariations,
         [](const QMTheme &t) {
             EXPECT_EQ(t.html(), "index.html");
             EXPECT_EQ(t.variations(), QStringList{"Variation 2"});
         }},
        {"two named Variation 1: the first applies", twoVariationOnes,
         [](const QMTheme &t) { EXPECT_EQ(t.html(), "first.html"); }},
        {"a variation's copy list is not reduced", variationCopies,
         [](const QMTheme &t) { EXPECT_EQ(t.copyFiles(), QStringList{"c.css"}); }},
        {"legacy button values", legacy,
         [](const QMTheme &t) {
             // Stops this check before the optional is dereferenced below.
             ASSERT_TRUE(t.colorNorm());
             // Scaled by 1/256, not 1/255 (QColor keeps 16 bits a channel).
             EXPECT_NEAR(t.colorNorm()->redF(), 0.99609375, 1e-4);
             // 128/256 is 0.5, while 128/255 would be about 0.50196. The tolerance of 0.0001 is
             // wider than one 16-bit step, about 0.000015, yet narrow enough to tell the two
             // scales apart.
             EXPECT_NEAR(t.colorNorm()->greenF(), 0.5, 1e-4);
             EXPECT_EQ(t.colorNorm()->blueF(), 0.0);
             EXPECT_EQ(t.buttonWidth(), 200);
             EXPECT_TRUE(t.hasButtonWidth());
             EXPECT_EQ(t.QMTextX(), 30);  // the variation's
             EXPECT_EQ(t.technology(), "flash");
         }},
        {"legacy navigation texts", legacyToolbar,
         [](const QMTheme &t) {
             EXPECT_EQ(t.QMToolbarCode(), "<b>%title%</b>");
             EXPECT_EQ(t.QMSubToolbarCode(), "<i>%title%</i>");
             EXPECT_EQ(t.icon(), "texttheme");
         }},
        {"values of the wrong type count as absent", wrongTypes,
         [](const QMTheme &t) {
             EXPECT_FALSE(t.styleVariationGroups());
             EXPECT_FALSE(t.supportsPathTo());
             EXPECT_EQ(t.copyFiles(), std::optional<QStringList>());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row writes a bundle called A.qmtheme. A folder per row keeps their paths apart, so
        // properties cached for one row cannot answer for the next.
        qmtest::TempDir dir;
        // The temporary theme lives until the whole statement ends, so the reference passed to the
        // check stays valid throughout.
        c.check(QMTheme(writeTheme(dir.path(), "A.qmtheme", c.plist)));
    }
}

TEST(QMTheme, ExtensionAndMissingPropertyList)
{
    qmtest::TempDir dir;
    // The extension is compared without regard to case, by the constructor and by the static
    // functions alike.
    const QString capital = writeTheme(dir.path(), "Caps.QMTHEME", minimalTheme("Caps"));
    EXPECT_EQ(QMTheme(capital).themeName(), "Caps");
    EXPECT_TRUE(QMTheme::themeAtPathIsTextBased(capital));
    EXPECT_TRUE(QMTheme::themePropertiesAtPath(capital));

    // The property list itself is valid here; the extension alone makes the theme answer nothing.
    const QString other = writeTheme(dir.path(), "Other.theme", minimalTheme("Other"));
    EXPECT_EQ(QMTheme(other).themeName(), none());
    EXPECT_FALSE(QMTheme::themePropertiesAtPath(other));
    EXPECT_FALSE(QMTheme::themeAtPathIsTextBased(other));

    // An empty map leaves the bundle without a Theme.plist.
    const QString missing = writeTheme(dir.path(), "Missing.qmtheme", {});
    QMTheme empty(missing);
    EXPECT_EQ(empty.themeTitle(), none());
    EXPECT_EQ(empty.buttonWidth(), 129);
    EXPECT_EQ(empty.toolbarList(), "");
    EXPECT_FALSE(QMTheme::themeAtPathIsTextBased(missing));
    // A missing file is looked for again: once written, the next request finds it.
    writeTheme(dir.path(), "Missing.qmtheme", minimalTheme("Found"));
    EXPECT_EQ(QMTheme::themeNameAtPath(missing), "Found");

    QVariantMap notText = minimalTheme("N");
    QVariantMap toolbar = textToolbar();
    // A toolbar without this key does not count as text based, even though the dictionary is
    // present.
    toolbar.remove("QMToolbarItemCurrent");
    notText.insert("QMTextToolbar", toolbar);
    EXPECT_FALSE(QMTheme::themeAtPathIsTextBased(writeTheme(dir.path(), "N.qmtheme", notText)));
    toolbar = textToolbar();
    // An empty template still counts as present: the test is for the key, not for its text. The
    // bundle gets a new name so that the earlier result for N.qmtheme plays no part.
    toolbar.insert("QMToolbarList", "");
    notText.insert("QMTextToolbar", toolbar);
    EXPECT_TRUE(QMTheme::themeAtPathIsTextBased(writeTheme(dir.path(), "E.qmtheme", notText)));
}

TEST(QMTheme, CacheParsesOncePerModificationDate)
{
    qmtest::TempDir dir;
    const QString path = writeTheme(dir.path(), "C.qmtheme", minimalTheme("C"));
    const auto first = QMTheme::themePropertiesAtPath(path);
    EXPECT_EQ(QMTheme::themePropertiesAtPath(path), first);  // the same snapshot
    // The cache goes by modification date, so the rewritten file has to carry a different one or
    // the snapshot holding "C" would be returned again.
    rewritePlist(path, minimalTheme("C2"));
    const auto second = QMTheme::themePropertiesAtPath(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->value("QMThemeName"), "C2");

    // Not a property list: none until the date changes.
    QFile file(path + "/Contents/Theme.plist");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a property list");
    // Closing flushes the text to disk before the next request reads the file.
    file.close();
    EXPECT_FALSE(QMTheme::themePropertiesAtPath(path));
}

// A re-read builds the theme afresh: keys that have gone take their when-absent values.
TEST(QMTheme, RereadForgetsRemovedKeys)
{
    qmtest::TempDir dir;
    QVariantMap plist = completeTheme("R");
    plist.insert("QMOverColor", QVariantList{10, 20, 30});
    plist.insert("QMButtonMiddleOver", "over.png");
    const QString path = writeTheme(dir.path(), "R.qmtheme", plist, completeThemeFiles());
    QMTheme theme(path);
    // Held across the re-read to show that setupTheme leaves an already issued record unchanged.
    const QMThemeRecordPtr before = theme.record();
    // The checks after the re-read prove something only if these values were there to begin with.
    ASSERT_TRUE(theme.largePreview() && theme.javascript() && theme.colorOver() && theme.middleOver());

    for (const char *key : {"QMThemeImageLarge", "QMTemplateJS", "QMColourTagCSSFiles", "QMOverColor",
                            "QMButtonMiddleOver", "QMTextToolbar", "QMThemeVariations"})
        plist.remove(key);
    rewritePlist(path, plist);
    // Runs setup again on the same object, which is where a value from the first read could
    // linger.
    theme.setupTheme(path);

    EXPECT_FALSE(theme.largePreview());
    EXPECT_FALSE(theme.javascript());
    EXPECT_FALSE(theme.colourTagFiles());
    EXPECT_FALSE(theme.colorOver());
    EXPECT_FALSE(theme.middleOver());
    EXPECT_EQ(theme.toolbarList(), "");
    // colours.css is back in the copy list: with its colour-tag key gone it is an ordinary file
    // again.
    EXPECT_EQ(theme.copyFiles(), QStringList({"styles.css", "colours.css", "css", "js"}));
    // What a reader took before keeps its values.
    EXPECT_EQ(before->toolbarList, "<ol>%items%</ol>");
}
