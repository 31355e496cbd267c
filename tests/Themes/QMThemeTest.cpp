/*
 * Exercises QMTheme against real packages that the tests write into temporary folders. A property
 * list is built as a QVariantMap, written as Contents/Theme.plist, and the theme made from that
 * path is asked for its values. The first group covers variations, languages, absent or mistyped
 * keys, caching by modification date and re-reading into an existing object. The second group
 * plants names and links that lead outside the package, then checks both the answers and, through
 * an inotify watch, that nothing outside was opened. Language objects and packages must be in
 * place before the theme is constructed, because construction reads the property list.
 */
#include "QMTheme.h"
#include "QMThemeManager.h"
#include "ThemeFixtures.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace themetest;

namespace {

// Spells "absent" as a typed optional, so a comparison tells a missing value from an empty string:
// none() and "" are different answers, and several tests depend on that.
std::optional<QString> none() { return std::nullopt; }

}  // namespace

// ---- the theme model -------------------------------------------------------------

TEST(QMTheme, CompleteThemeAnswersWithItsVariationApplied)
{
    qmtest::TempDir dir;
    const QString path = writeTheme(dir.path(), "Complete.qmtheme", completeTheme("Complete"), completeThemeFiles());
    // Comes before the theme because the title depends on the language in force: "Complete Title"
    // is the English one, while themeName() stays "Complete".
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
    // The dotted key walks from the QMTextToolbar dictionary to its QMToolbarList entry and has to
    // agree with toolbarList(), with the variation already applied.
    EXPECT_EQ(theme.currentVariationObjectForKey("QMTextToolbar.QMToolbarList"), QVariant("<ol>%items%</ol>"));
    EXPECT_EQ(theme.variations(), QStringList{"Variation 1"});
    EXPECT_TRUE(theme.supportsPathTo());
    EXPECT_FALSE(theme.supportsToolbarRelTag());
    EXPECT_EQ(theme.QMTextX(), -1);
    // 129 is the fallback as well: a package without a property list answers the same width.
    // hasButtonWidth() is what tells a stored width from the fallback.
    EXPECT_EQ(theme.buttonWidth(), 129);
    EXPECT_FALSE(theme.hasButtonWidth());
    EXPECT_EQ(theme.preview().size, QSizeF(115, 125));
    EXPECT_EQ(theme.preview().fullPath(), path + "/Contents/preview.png");
    EXPECT_EQ(theme.templateForPageClass("QMTestPagePlugin"), none());
    EXPECT_EQ(theme.icon(), "imagetheme");
    EXPECT_TRUE(theme.description().endsWith("(Complete Title)>"));
    // Read by the plug-in base class through the export parameters.
    EXPECT_EQ(theme.property("colourTagFiles").toStringList(), QStringList{"colours.css"});
    // Element names are resolved against Contents, not against the package folder itself.
    EXPECT_EQ(theme.themeElementNameToFullPath("css/left.css"), path + "/Contents/css/left.css");
}

// A regional code falls back to its language, so "de-AT" gets the German title, and the underscore
// form "en_GB" works like a hyphenated one. French has no title here, so the answer is the plain
// theme name, "T".
TEST(QMTheme, TitleFollowsTheLanguage)
{
    qmtest::TempDir dir;
    const QString path = writeTheme(dir.path(), "T.qmtheme", completeTheme("T"));
    const struct {
        const char *language;
        const char *title;
    } cases[] = {{"de", "T Titel"}, {"de-AT", "T Titel"}, {"fr", "T"}, {"en_GB", "T Title"}};
    for (const auto &c : cases) {
        // Lives for one row, and the theme is constructed anew inside it, so no title chosen under
        // the previous language can carry over.
        Language language(c.language);
        EXPECT_EQ(QMTheme(path).themeTitle(), c.title) << c.language;
    }
}

// Each row writes one Theme.plist and checks what the theme answers.
TEST(QMTheme, PropertyListEdgeCases)
{
    // One row: a label for failure messages, the property list to write, and the checks to run on
    // the theme read back from it.
    struct Case {
        const char *name;
        QVariantMap plist;
        std::function<void(const QMTheme &)> check;
    };
    // The two spellings carry different files, so the answer shows which key was used: a.css from
    // QMColourTagCSSFiles, not b.css and not both.
    QVariantMap bothColourKeys = minimalTheme("A");
    bothColourKeys.insert("QMColourTagCSSFiles", QVariantList{"a.css"});
    bothColourKeys.insert("QMColorTagCSSFiles", QVariantList{"b.css"});
    QVariantMap colorKeyOnly = minimalTheme("A");
    colorKeyOnly.insert("QMColorTagCSSFiles", QVariantList{"b.css"});
    // b.css is listed both as a colour-tag file and as a file to copy. The copy list drops it,
    // which leaves c.css.
    colorKeyOnly.insert("QMCopyFiles", QVariantList{"b.css", "c.css"});
    // Starts from a bare map, since a minimalTheme() package counts as text based and so brings a
    // toolbar with it.
    QVariantMap noToolbar{{"QMThemeName", "A"}};
    QVariantMap otherVariations = minimalTheme("A");
    // v2.html must not surface: a variation under another name is listed by variations() but its
    // values are not applied.
    otherVariations.insert("QMThemeVariations", QVariantList{QVariantMap{{"Name", "Variation 2"}, {"QMTemplateHTML", "v2.html"}}});
    QVariantMap twoVariationOnes = minimalTheme("A");
    twoVariationOnes.insert("QMThemeVariations",
                            QVariantList{QVariantMap{{"Name", "Variation 1"}, {"QMTemplateHTML", "first.html"}},
                                         QVariantMap{{"Name", "Variation 1"}, {"QMTemplateHTML", "second.html"}}});
    // The top-level list would reduce to d.css once the colour-tag file c.css is taken out. The
    // variation's own list replaces it and is used as written, so c.css stays.
    QVariantMap variationCopies = minimalTheme("A");
    variationCopies.insert("QMColourTagCSSFiles", QVariantList{"c.css"});
    variationCopies.insert("QMCopyFiles", QVariantList{"c.css", "d.css"});
    variationCopies.insert("QMThemeVariations",
                           QVariantList{QVariantMap{{"Name", "Variation 1"}, {"QMCopyFiles", QVariantList{"c.css"}}}});
    QVariantMap legacy = minimalTheme("A");
    // The last channel is text on purpose: a number stored as a string has to be read like the
    // other two.
    legacy.insert("QMNormalColor", QVariantList{255, 128, "0"});
    legacy.insert("QMButtonWidth", 200);
    // Also a number stored as text, and overridden: the variation's 30 must win over this 12.
    legacy.insert("QMTextX", "12");
    legacy.insert("QMThemeVariations", QVariantList{QVariantMap{{"Name", "Variation 1"}, {"QMTextX", 30}}});
    legacy.insert("QMThemeTechnology", "FL");
    QVariantMap legacyToolbar = minimalTheme("A");
    QVariantMap toolbar = textToolbar();
    toolbar.insert("QMToolbarCode", "<b>%title%</b>");
    toolbar.insert("QMToolbarSubCode", "<i>%title%</i>");
    legacyToolbar.insert("QMTextToolbar", toolbar);
    // Each key gets a value of the wrong kind: a list for a dictionary, a string for the
    // capabilities, and a bare string for a list of files.
    QVariantMap wrongTypes = minimalTheme("A");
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
             EXPECT_EQ(t.toolbarList(), "");
             // Without any toolbar dictionary the answer is an empty string. With a dictionary
             // that merely lacks this entry it is none, as the complete theme shows.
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
             // Guards the dereferences below. A failed ASSERT leaves this lambda, not the whole
             // test, so the later rows still run.
             ASSERT_TRUE(t.colorNorm());
             // Scaled by 1/256, not 1/255 (QColor keeps 16 bits a channel).
             EXPECT_NEAR(t.colorNorm()->redF(), 0.99609375, 1e-4);
             // 128/256 is exactly 0.5, whereas 128/255 would be about 0.502. The tolerance of 1e-4
             // is tight enough to tell the two apart.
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
             // The bare string is not turned into a list of one file; the copy list is absent,
             // which differs from an empty list.
             EXPECT_EQ(t.copyFiles(), std::optional<QStringList>());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the package name A.qmtheme, so a new folder gives each its own path and
        // keeps properties cached for an earlier row from answering. Declared first, it also
        // outlives the temporary theme.
        qmtest::TempDir dir;
        c.check(QMTheme(writeTheme(dir.path(), "A.qmtheme", c.plist)));
    }
}

TEST(QMTheme, ExtensionAndMissingPropertyList)
{
    qmtest::TempDir dir;
    // The extension is matched without regard to case, both by the constructor and by the static
    // lookups.
    const QString capital = writeTheme(dir.path(), "Caps.QMTHEME", minimalTheme("Caps"));
    EXPECT_EQ(QMTheme(capital).themeName(), "Caps");
    EXPECT_TRUE(QMTheme::themeAtPathIsTextBased(capital));
    EXPECT_TRUE(QMTheme::themePropertiesAtPath(capital));

    // The property list here is valid; the extension alone makes the theme and the lookups answer
    // as if there were none.
    const QString other = writeTheme(dir.path(), "Other.theme", minimalTheme("Other"));
    EXPECT_EQ(QMTheme(other).themeName(), none());
    EXPECT_FALSE(QMTheme::themePropertiesAtPath(other));
    EXPECT_FALSE(QMTheme::themeAtPathIsTextBased(other));

    const QString missing = writeTheme(dir.path(), "Missing.qmtheme", {});
    // Constructing a theme without a property list does not fail. It yields an object that answers
    // with the when-absent values.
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
    // A toolbar dictionary is not enough to be text based: taking out this one entry turns the
    // answer to false.
    toolbar.remove("QMToolbarItemCurrent");
    notText.insert("QMTextToolbar", toolbar);
    EXPECT_FALSE(QMTheme::themeAtPathIsTextBased(writeTheme(dir.path(), "N.qmtheme", notText)));
    toolbar = textToolbar();
    // What counts is that the entry is present, not that it has content: an empty QMToolbarList
    // still makes the theme text based.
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
    // The cache goes by the modification date, so the new content becomes visible only if the
    // rewrite leaves a date different from the cached one.
    rewritePlist(path, minimalTheme("C2"));
    const auto second = QMTheme::themePropertiesAtPath(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->value("QMThemeName"), "C2");

    // Not a property list: none until the date changes.
    QFile file(path + "/Contents/Theme.plist");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a property list");
    file.close();
    // The last good snapshot, "C2", is not kept as a substitute when the newer file cannot be
    // parsed.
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
    // Holds on to the record from before the re-read, so the end of the test can show that
    // setupTheme() puts a new record in place instead of changing this one.
    const QMThemeRecordPtr before = theme.record();
    // Proves these values were there to begin with; without it, the checks for absence below could
    // pass on a theme that had never read them.
    ASSERT_TRUE(theme.largePreview() && theme.javascript() && theme.colorOver() && theme.middleOver());

    for (const char *key : {"QMThemeImageLarge", "QMTemplateJS", "QMColourTagCSSFiles", "QMOverColor",
                            "QMButtonMiddleOver", "QMTextToolbar", "QMThemeVariations"})
        plist.remove(key);
    rewritePlist(path, plist);
    // Re-reads into the same object, which is where values left over from the first read would
    // show up.
    theme.setupTheme(path);

    EXPECT_FALSE(theme.largePreview());
    EXPECT_FALSE(theme.javascript());
    EXPECT_FALSE(theme.colourTagFiles());
    EXPECT_FALSE(theme.colorOver());
    EXPECT_FALSE(theme.middleOver());
    EXPECT_EQ(theme.toolbarList(), "");
    // colours.css is back among the copied files: with QMColourTagCSSFiles gone, nothing takes it
    // out of the list.
    EXPECT_EQ(theme.copyFiles(), QStringList({"styles.css", "colours.css", "css", "js"}));
    // What a reader took before keeps its values.
    EXPECT_EQ(before->toolbarList, "<ol>%items%</ol>");
}

// ---- files from outside -----------------------------------------------------------
// Themes come from outside: file names that leave the package, and symbolic links
// inside it, must never lead to a file outside the package being opened.

namespace {

// Records every open of an entry in a folder (the folder's own entries only).
class OpenWatch {
public:
    explicit OpenWatch(const QString &folder)
    {
        // IN_NONBLOCK lets opened() stop when the queue is empty; a blocking descriptor would hang
        // the test in the good case, where nothing was opened.
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(m_fd); }
    bool valid() const { return m_fd >= 0; }
    // The names opened or read since the watch began.
    QStringList opened() const
    {
        // Reading drains the queue, so a second call reports just what happened after the first.
        QStringList names;
        // The bytes are read through inotify_event pointers, so the buffer needs that type's
        // alignment.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // An empty queue gives -1 because the descriptor does not block, and that is the
            // normal way out of the loop.
            if (n <= 0)
                break;
            // One read can return several events of different lengths. Each is a fixed header
            // followed by `len` bytes of name, so the step has to add both.
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // An event on the watched folder itself carries no name and has a `len` of zero.
                // Otherwise the name is NUL-terminated and may be padded, so it is read up to the
                // first NUL.
                names.append(event->len ? QString::fromUtf8(event->name) : QStringLiteral("(folder)"));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_fd = -1;
};

}  // namespace

TEST(HostileTheme, NamesLeavingThePackageAndLinksAreRefused)
{
    qmtest::TempDir dir;
    const QString outside = dir.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(qmtest::writeFile(outside + "/secret.txt", "secret"));
    // Opening a FIFO for reading waits until a writer appears, so code that followed a link to it
    // would hang, not just return wrong data.
    ASSERT_EQ(::mkfifo(QFile::encodeName(outside + "/pipe").constData(), 0600), 0);

    // Handed to a C file call, this name would end at the NUL and become "a", a different file
    // from the one that was checked.
    const QString nul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.css");
    const struct Case {
        const char *name;
        QString file;
    } cases[] = {
        {"parent folder", "../x"},
        {"absolute", "/etc/passwd"},
        {"absolute, outside", outside + "/secret.txt"},
        {"climbing out", "a/../../b"},
        {"through the folder above Contents", "../../outside/secret.txt"},
        {"NUL inside", nul},
        {"link to a file outside", "link.txt"},
        {"link to a FIFO outside", "pipe.js"},
        {"through a linked folder", "linked/secret.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap plist = minimalTheme("H");
        // The same name goes into every kind of entry that takes a file, so one row covers the
        // template, script, preview, copied, exported, colour-tag and style-group paths.
        plist.insert("QMTemplateHTML", c.file);
        plist.insert("QMTemplateJS", c.file);
        plist.insert("QMThemeImage", c.file);
        plist.insert("QMCopyFiles", QVariantList{"styles.css", c.file});
        plist.insert("QMExportFiles", QVariantList{c.file});
        plist.insert("QMColourTagCSSFiles", QVariantList{c.file});
        plist.insert("QMStyleVariations",
                     QVariantMap{{"QMStyleGroups",
                                  QVariantList{QVariantMap{{"GroupName", "G"},
                                                           {"GroupMembers", QVariantList{QVariantMap{
                                                                                {"Name", "M"}, {"Type", "Stylesheet"},
                                                                                {"Files", QVariantList{c.file}}}}}}}}});
        // Binary, which can carry a NUL inside a string.
        const QString path = dir.path() + "/H.qmtheme";
        // The rows reuse one path, and QFile::link does not replace an existing entry, so the
        // previous row's package has to go first.
        platform::removeItem(path);
        ASSERT_TRUE(QDir().mkpath(path + "/Contents"));
        // writeFile() returns an error, hence ASSERT_FALSE: a true value would mean the write
        // failed.
        ASSERT_FALSE(platform::plist::writeFile(path + "/Contents/Theme.plist", plist, platform::plist::Format::Binary));
        ASSERT_TRUE(QFile::link(outside + "/secret.txt", path + "/Contents/link.txt"));
        ASSERT_TRUE(QFile::link(outside + "/pipe", path + "/Contents/pipe.js"));
        ASSERT_TRUE(QFile::link(outside, path + "/Contents/linked"));

        // Starts after the outside files and the links have been made, so that what it records
        // comes from reading the theme and not from the preparation.
        OpenWatch watch(outside);
        ASSERT_TRUE(watch.valid());
        platform::LogCapture log;
        // Setup and the reads must not block: were the FIFO opened for reading, they would.
        // Names of links inside the package pass the name check; reading them is refused.
        const bool nameInside = !c.file.contains("..") && !c.file.startsWith('/') && !c.file.contains(QChar(u'\0'));
        // Runs on another thread so that a blocked open ends in a timeout instead of hanging the
        // whole run. The lambda holds references to this row's locals, so it must have finished
        // before the row ends.
        auto done = std::async(std::launch::async, [&] {
            QMTheme theme(path);
            EXPECT_EQ(theme.html(), nameInside ? std::optional<QString>(c.file) : std::nullopt);
            // Absent even for pipe.js, whose name passes: this accessor gives the script's text,
            // and reading through the link is refused.
            EXPECT_EQ(theme.javascript(), std::nullopt);  // the script is read at setup
            // A refused name is left out; a link's name is a colour-tag file here, so it goes too.
            EXPECT_EQ(theme.copyFiles(), QStringList{"styles.css"});
            EXPECT_EQ(theme.exportFiles(), nameInside ? QStringList{c.file} : QStringList());
            EXPECT_TRUE(theme.preview().load().isNull());
            EXPECT_EQ(theme.readElement(c.file), std::nullopt);
            // Resolving a name checks the name alone, so link.txt gets a path although
            // readElement() refuses to read it.
            EXPECT_EQ(theme.themeElementNameToFullPath(c.file).has_value(), nameInside);
            const QMStyleVariationsPtr groups = theme.styleVariationGroups();
            ASSERT_TRUE(groups);
            // A refused name empties the member's file list but leaves the group and the member in
            // place.
            EXPECT_EQ(groups->groups().at(0).members.at(0)->files.size(), nameInside ? 1 : 0);
        });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Release a reader stuck on the FIFO before failing.
            const int writer = ::open(QFile::encodeName(outside + "/pipe").constData(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
            // The non-blocking open for writing lets a waiting reader go on, and fails at once if
            // there is none. Waiting here keeps the locals alive until the thread has stopped
            // using them.
            done.wait();
            FAIL() << "reading the theme blocked";
        }
        EXPECT_TRUE(log.contains("warning: ")) << log.lines().join('\n').toStdString();
        // Checked once the worker has finished, so the list is final. The FIFO and secret.txt both
        // lie directly in the watched folder.
        EXPECT_EQ(watch.opened(), QStringList()) << "a file outside the package was opened";
    }
}

TEST(HostileTheme, LinkedPropertyListIsNotRead)
{
    qmtest::TempDir dir;
    const QString outside = dir.path() + "/outside";
    // The target is a valid theme, so following the link would give the name "Real"; an absent
    // name shows that the link was refused.
    writeTheme(outside, "Real.qmtheme", minimalTheme("Real"));
    const QString path = dir.path() + "/Linked.qmtheme";
    ASSERT_TRUE(QDir().mkpath(path + "/Contents"));
    // Here the property list itself is the link, so the refusal has to happen before there are any
    // entries to check.
    ASSERT_TRUE(QFile::link(outside + "/Real.qmtheme/Contents/Theme.plist", path + "/Contents/Theme.plist"));
    platform::LogCapture log;
    EXPECT_EQ(QMTheme::themeNameAtPath(path), std::nullopt);
    EXPECT_TRUE(log.contains("warning: "));
}
