/*
 * Fills QMThemeManager from temporary folders through QMThemeInstaller and checks which themes are
 * listed, which copy of a name wins and how many are counted as incompatible. The manager keeps
 * static state, so the fixture resets it before and after each test, and tests that launch several
 * times reset it in between. Themes are written to disk first, then scanned, then looked up.
 * Further tests cover version comparison, change notifications and the warning about incompatible
 * themes.
 */
#include "FHFolderWatcher.h"
#include "QMTheme.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"
#include "ThemeFixtures.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace themetest;

namespace {

// The folders are members, so they are deleted only after TearDown has reset the manager and the
// themes in it have been let go of.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { QMThemeManager::reset(); }
    void TearDown() override { QMThemeManager::reset(); }

    // Scans a built-in themes folder and a user folder, as a launch does.
    void launch()
    {
        QMThemeInstaller::installAllObjects({m_builtIn.path(), m_plugins.path(), m_user.path(), true});
    }
    QStringList listedNames() const
    {
        // A theme without a name appears as (none), which keeps it visible in comparisons with the
        // expected list.
        QStringList names;
        for (const QMTheme *theme : QMThemeManager::themes())
            names.append(theme->themeName().value_or("(none)"));
        return names;
    }

    qmtest::TempDir m_builtIn, m_plugins, m_user;
};

// The last path part, so a path ending in /TwinNew.qmtheme gives TwinNew.qmtheme.
QString folderOf(const QString &path) { return path.section('/', -1); }

}  // namespace

// The fixture themes: each row lays out the built-in and user folders, launches,
// and checks what is listed, which copy won and how many themes were incompatible.
TEST_F(Registry, LaunchScanOfFixtureThemes)
{
    using Layout = std::function<void(const QString &builtIn, const QString &user)>;
    // Taking one key out of the text toolbar is enough to make a theme incompatible. The twin is
    // copied after that change, so it has the same gap under another name and a higher version.
    QVariantMap notText = minimalTheme("Legacy");
    QVariantMap toolbar = textToolbar();
    toolbar.remove("QMToolbarItemCurrent");
    notText.insert("QMTextToolbar", toolbar);
    QVariantMap twinNotText = notText;
    twinNotText.insert("QMThemeName", "Twin");
    twinNotText.insert("QMVersion", "2.0");

    const struct Case {
        const char *name;
        Layout layout;
        QStringList listed;
        const char *winnerFolder;  // folder of "Twin" when the case has it
        qint64 incompatible;
    } cases[] = {
        {"complete", [](const QString &, const QString &u) { writeTheme(u, "Complete.qmtheme", completeTheme("Complete"), completeThemeFiles()); },
         {"Complete"}, nullptr, 0},
        {"not text-based", [&](const QString &, const QString &u) { writeTheme(u, "Legacy.qmtheme", notText); }, {}, nullptr, 1},
        {"capital extension", [](const QString &, const QString &u) { writeTheme(u, "Caps.QMTHEME", minimalTheme("Caps")); },
         {"Caps"}, nullptr, 0},
        {"in a hidden folder; a hidden package is ignored",
         [](const QString &, const QString &u) {
             // The count of incompatible themes stays 0 in this row, so the package with a leading
             // dot is passed over and not counted as rejected.
             writeTheme(u + "/.hidden", "Hidden.qmtheme", minimalTheme("Hidden"));
             writeTheme(u, ".Dot.qmtheme", minimalTheme("Dot"));
         },
         {"Hidden"}, nullptr, 0},
        {"in a sub-folder", [](const QString &, const QString &u) { writeTheme(u + "/a/b", "Deep.qmtheme", minimalTheme("Deep")); },
         {"Deep"}, nullptr, 0},
        {"no Theme.plist", [](const QString &, const QString &u) { writeTheme(u, "Empty.qmtheme", {}); }, {}, nullptr, 1},
        {"1.10 found after 1.9 wins",
         [](const QString &b, const QString &u) {
             // Parts are compared as whole numbers, 10 against 9, although 1.10 would be the
             // smaller decimal fraction. The next row swaps the folders to show that the order of
             // discovery does not change the winner.
             writeTheme(b, "TwinOld.qmtheme", minimalTheme("Twin", "1.9"));
             writeTheme(u, "TwinNew.qmtheme", minimalTheme("Twin", "1.10"));
         },
         {"Twin"}, "TwinNew.qmtheme", 0},
        {"1.10 found before 1.9 stays",
         [](const QString &b, const QString &u) {
             writeTheme(b, "TwinNew.qmtheme", minimalTheme("Twin", "1.10"));
             writeTheme(u, "TwinOld.qmtheme", minimalTheme("Twin", "1.9"));
         },
         {"Twin"}, "TwinNew.qmtheme", 0},
        {"equal versions: the built-in copy stays",
         [](const QString &b, const QString &u) {
             // The number 2 and the text 2.0 count as equal, so a missing second part is read as
             // 0. A copy found later replaces the earlier one only if its version is greater.
             writeTheme(b, "TwinBuiltIn.qmtheme", minimalTheme("Twin", 2));
             writeTheme(u, "TwinUser.qmtheme", minimalTheme("Twin", "2.0"));
         },
         {"Twin"}, "TwinBuiltIn.qmtheme", 0},
        {"a greater version that is not text-based",
         [&](const QString &b, const QString &u) {
             // Compatibility is judged before version: the 2.0 copy is counted as incompatible and
             // cannot push out the usable 1.0 copy.
             writeTheme(b, "TwinText.qmtheme", minimalTheme("Twin", "1.0"));
             writeTheme(u, "TwinLegacy.qmtheme", twinNotText);
         },
         {"Twin"}, "TwinText.qmtheme", 1},
        {"nameless themes share one key",
         [](const QString &, const QString &u) {
             // Both themes lack a name and are treated as two copies of one theme, so a single
             // entry remains.
             QVariantMap nameless = minimalTheme("x");
             nameless.remove("QMThemeName");
             writeTheme(u, "One.qmtheme", nameless);
             writeTheme(u, "Two.qmtheme", nameless);
         },
         {"(none)"}, nullptr, 0},
        {"sorted by name without regard to case",
         [](const QString &b, const QString &u) {
             // A comparison by character code would put beta last, because capitals come before
             // small letters there.
             writeTheme(b, "b.qmtheme", minimalTheme("beta"));
             writeTheme(u, "A.qmtheme", minimalTheme("Alpha"));
             writeTheme(u, "C.qmtheme", minimalTheme("Gamma"));
         },
         {"Alpha", "beta", "Gamma"}, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each row has to clear the themes and the
        // incompatible count of the row before.
        QMThemeManager::reset();
        qmtest::TempDir builtIn, user;
        c.layout(builtIn.path(), user.path());
        QMThemeInstaller::installAllObjects({builtIn.path(), m_plugins.path(), user.path(), true});
        EXPECT_EQ(listedNames(), c.listed);
        EXPECT_EQ(QMThemeManager::incompatibleCount(), c.incompatible);
        if (c.winnerFolder) {
            const QMTheme *twin = QMThemeManager::themeForName("Twin");
            ASSERT_TRUE(twin);
            EXPECT_EQ(folderOf(twin->path().value_or("")), c.winnerFolder);
        }
    }
}

TEST_F(Registry, IgnoringTheUserFolder)
{
    writeTheme(m_user.path(), "Mine.qmtheme", minimalTheme("Mine"));
    // The variable is read when standard() is called, so it can be unset straight afterwards. The
    // second call then has to see it gone and answer true.
    qputenv("QUILLMERE_IGNORE_USER_PLUGINS", "");  // set, even empty, counts
    QMThemeInstaller::SearchPaths paths = QMThemeInstaller::SearchPaths::standard();
    qunsetenv("QUILLMERE_IGNORE_USER_PLUGINS");
    EXPECT_FALSE(paths.scanUserFolder);
    EXPECT_TRUE(QMThemeInstaller::SearchPaths::standard().scanUserFolder);
    // The last value switches off the scan of the user folder, so the theme written there stays
    // unlisted although its folder is passed in.
    QMThemeInstaller::installAllObjects({m_builtIn.path(), m_plugins.path(), m_user.path(), false});
    EXPECT_EQ(listedNames(), QStringList());
}

TEST_F(Registry, BuiltInThemesAreListed)
{
    // Only the built-in folder is real; the other two are empty temporary folders, so every theme
    // looked at below comes from the built-in set.
    QMThemeInstaller::installAllObjects({QMThemeInstaller::builtInThemesFolder(), m_plugins.path(), m_user.path(), true});
    const QStringList names = listedNames();
    EXPECT_TRUE(names.contains("Plain")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains("Harbour"));
    EXPECT_EQ(QMThemeManager::incompatibleCount(), 0);
    for (const QMTheme *theme : QMThemeManager::themes()) {
        SCOPED_TRACE(theme->themeName().value_or("").toStdString());
        EXPECT_EQ(theme->themeAuthor(), "Fernhollow Software");
        EXPECT_TRUE(theme->shortName() && !theme->shortName()->isEmpty());
        EXPECT_FALSE(theme->preview().load().isNull());
        EXPECT_FALSE(theme->applicationSupportTheme());
    }
}

TEST_F(Registry, LookupKeepsObjectsAndAnswersByExactName)
{
    const QString path = writeTheme(m_user.path(), "Named.qmtheme", completeTheme("Named"));
    launch();
    QMTheme *theme = QMThemeManager::themeForName("Named");
    ASSERT_TRUE(theme);
    // A different case or an empty name gives a null pointer, not the nearest match.
    EXPECT_EQ(QMThemeManager::themeForName("named"), nullptr);
    EXPECT_EQ(QMThemeManager::themeForName(""), nullptr);
    EXPECT_EQ(theme->path(), path);
    EXPECT_EQ(theme->version(), "1.0");
    // The display title differs from the name; the watcher still finds the folder.
    EXPECT_NE(theme->themeTitle(), theme->themeName());
    const std::unique_ptr<FHFolderWatcher> watcher = QMThemeManager::watcherForThemeFiles(theme);
    ASSERT_TRUE(watcher);
    EXPECT_EQ(watcher->path(), path);

    int posted = 0;
    // The counter is checked right after each call without running an event loop, so the
    // notification has to be delivered before the call returns.
    platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        kQMThemeManagerThemeListChanged, {}, [&](const platform::Notification &) { ++posted; });
    const QString added = writeTheme(m_user.path(), "Added.qmtheme", minimalTheme("Added"));
    QMThemeManager::addExternalThemeAtPath(added);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(QMThemeManager::themeForName("Added"));
    // The rebuilt list keeps the object of a folder still registered.
    EXPECT_EQ(QMThemeManager::themeForName("Named"), theme);
    // Removing takes the theme out of the list and posts once more. The pointer is still used
    // below, so the object must outlive its listing, but it no longer gets a watcher.
    QMThemeManager::removeTheme(theme);
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(QMThemeManager::themeForName("Named"), nullptr);
    EXPECT_EQ(theme->themeName(), "Named");  // still alive, unlisted
    EXPECT_EQ(QMThemeManager::watcherForThemeFiles(theme), nullptr);
}

TEST(QMThemeManagerVersions, Comparison)
{
    // Only the first two parts count, so 2.0.1 is not greater than 2.0. Leading zeros have no
    // effect, which makes 1.05 equal to 1.5. Text that is not a number behaves as 0, so 0.1 beats
    // beta, while a blank and a plus sign before a number are accepted. Equal versions answer
    // false in both directions.
    const struct {
        const char *a, *b;
        bool greater;
    } cases[] = {
        {"1.10", "1.9", true}, {"1.9", "1.10", false}, {"2.0.1", "2.0", false}, {"2.0", "2.0.1", false},
        {"1.5", "1.05", false}, {"1.05", "1.5", false}, {"0.1", "beta", true}, {"beta", "0.1", false},
        {" +3", "2.9", true}, {"-1", "0", false}, {"10", "9.99", true}, {"1.2.3", "1.2.1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMThemeManager::versionGreaterThan(c.a, c.b), c.greater) << c.a << " > " << c.b;
}

TEST(QMThemeManagerVersions, VersionTextOfAPackage)
{
    qmtest::TempDir dir;
    // Numbers are turned into text, but a list is not, and it is answered like a missing version
    // with nullopt.
    const struct {
        const char *name;
        QVariant version;
        std::optional<QString> expected;
    } cases[] = {
        {"number", 2, "2"}, {"real", 1.5, "1.5"}, {"text", "1.10", "1.10"}, {"missing", {}, std::nullopt},
        {"other type", QVariantList{1}, std::nullopt},
    };
    for (const auto &c : cases) {
        const QString path = writeTheme(dir.path(), QString(c.name) + ".qmtheme", minimalTheme("V", c.version));
        EXPECT_EQ(QMThemeManager::getObjectVersion(path), c.expected) << c.name;
    }
    // A path without a readable theme gives an empty text, which callers can tell apart from the
    // nullopt of a theme without a version.
    EXPECT_EQ(QMThemeManager::getObjectVersion(dir.path() + "/Nothing.qmtheme"), "");
    EXPECT_EQ(QMThemeManager::getObjectVersion(dir.path()), "");
}

TEST_F(Registry, IncompatibleThemesWarningOncePerRun)
{
    // Two answers are queued although one alert is expected, and the final count would show a
    // second one.
    auto presenter = std::make_shared<platform::ScriptedAlertPresenter>(std::vector<int>{0, 0});
    const auto previous = platform::AlertPresenter::setCurrent(presenter);
    platform::UserDefaults &defaults = platform::UserDefaults::standard();

    QMThemeManager::showIncompatibleThemesWarningIfNecessary();  // nothing rejected: nothing shown
    EXPECT_TRUE(presenter->shown().empty());

    // A theme with nothing but a name is rejected at the launch below, which gives the warning a
    // reason to appear.
    QVariantMap notText{{"QMThemeName", "Old"}};
    writeTheme(m_user.path(), "Old.qmtheme", notText);
    launch();
    // With the setting off nothing is shown, and the run still counts as dealt with. Removing the
    // key therefore brings no alert in the call that follows, and it also stops the setting from
    // reaching later tests.
    defaults.setObject(false, "CheckForOldStyleThemes");
    QMThemeManager::showIncompatibleThemesWarningIfNecessary();
    defaults.removeObjectForKey("CheckForOldStyleThemes");
    QMThemeManager::showIncompatibleThemesWarningIfNecessary();  // already dealt with
    EXPECT_TRUE(presenter->shown().empty());

    // The reset starts a new run, and the new launch counts the old theme again. Of the two calls
    // that follow only one may show the alert.
    QMThemeManager::reset();
    launch();
    QMThemeManager::showIncompatibleThemesWarningIfNecessary();
    QMThemeManager::showIncompatibleThemesWarningIfNecessary();
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown().front().title, "Some themes cannot be used");
    platform::AlertPresenter::setCurrent(previous);
}
