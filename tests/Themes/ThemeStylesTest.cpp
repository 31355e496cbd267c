// Saved theme styles and the style selector: the ".qmstyle" files, the menus built
// from them, and applying, saving, replacing and making the master style.

#include "QMThemeInspectorController.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"
#include "QMThemeStyles.h"
#include "QMThemeVariationController.h"
#include "ThemeFixtures.h"
#include "ThemeStylesTestSupport.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Files.h"
#include "Platform/NotificationCenter.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

using namespace themetest;

namespace {

// Builds the bytes of a style file. An empty name or an empty display-name map leaves that key out
// altogether, which is how a test gets a style without a name. The colours are the same in each
// file, so styles differ by theme, names and selections.
QByteArray styleFile(const QString &theme, const QString &name, const QVariantMap &displayNames = {},
                     const QStringList &selections = {"Layout.Left"})
{
    // The string list becomes a list of variants, the general array form used for property lists
    // in these tests.
    QVariantMap style{{"Theme Name", theme}, {"Selections", QVariant(selections).toList()}, {"Colours", QVariantMap{{"%colour1%", "#112233"}}}};
    if (!name.isEmpty())
        style.insert("Style Name", name);
    if (!displayNames.isEmpty())
        style.insert("Display Name", displayNames);
    return platform::plist::write(style, platform::plist::Format::XML);
}

// Every change notice posted while it lives.
struct Notices {
    // Keeps copies of a notice's parts, so they can be examined after the post has returned.
    struct Seen {
        QString name;
        QVariant object;
        QVariantMap userInfo;
    };
    std::vector<Seen> seen;
    // The callback captures this object's address, so a Notices must stay where it was built. The
    // list is declared before both tokens, so it exists before the first callback can run and is
    // destroyed after the tokens.
    platform::ObserverToken page = platform::NotificationCenter::defaultCenter().addObserver(
        kQMThemeInspectorControllerPageThemeChanged, {}, [this](const platform::Notification &n) { seen.push_back({n.name, n.object, n.userInfo}); });
    platform::ObserverToken site = platform::NotificationCenter::defaultCenter().addObserver(
        kQMThemeInspectorControllerSiteThemeChanged, {}, [this](const platform::Notification &n) { seen.push_back({n.name, n.object, n.userInfo}); });
};

// Flattens a menu into strings, with "-" for a separator, so one comparison covers the order, the
// grouping and the number of items.
QStringList titles(QMenu *menu)
{
    QStringList result;
    for (QAction *item : menu->actions())
        result.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    return result;
}

// Gives the first checked item's text, or an empty string when nothing is checked, which is the
// expected result for a style that is no longer listed.
QString checkedTitle(QMenu *menu)
{
    for (QAction *item : menu->actions())
        if (item->isChecked())
            return item->text();
    return {};
}

// Compares the text as the menu holds it, so an ampersand in a name must be given doubled. Of
// several items with one title the first is returned, and nullptr if there is none.
QAction *itemTitled(QMenu *menu, const QString &title)
{
    for (QAction *item : menu->actions())
        if (item->text() == title)
            return item;
    return nullptr;
}

// Gives each test an empty styles folder, an empty style cache and an alert presenter that answers
// from a script. The styles folder and the current presenter are shared by the whole process, so
// both are dealt with again in TearDown.
class ThemeStyles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The call hands back the presenter it replaces, which TearDown puts back.
        m_previous = platform::AlertPresenter::setCurrent(m_alerts);
        platform::removeItem(QMThemeStyles::pathToThemeVariations());
        // The cache outlives a test. Clearing it after the folder is removed keeps styles read by
        // an earlier test out of this one.
        QMThemeStyles::clearCache();
    }
    void TearDown() override
    {
        platform::AlertPresenter::setCurrent(m_previous);
        // Also clears the plain file that the failed-save test puts at this path.
        platform::removeItem(QMThemeStyles::pathToThemeVariations());
    }
    // A theme "Styled" with two built-in styles of one display name.
    QString writeStyledTheme(const QString &name = "Styled")
    {
        // Both files carry the style name "Dark", but one names the theme "Another". Built-in
        // styles are listed because they lie inside the bundle, so the menu is expected to show
        // both whatever theme they name.
        QMap<QString, QByteArray> files = completeThemeFiles();
        files.remove("Theme Styles/Dark.qmstyle");
        files.insert("Theme Styles/Dark.qmstyle", styleFile("Another", "Dark"));
        files.insert("Theme Styles/Dark again.qmstyle", styleFile(name, "Dark", {}, {"Layout.Right"}));
        return writeTheme(m_folder.path(), name + ".qmtheme", completeTheme(name), files);
    }
    void writeUserStyle(const QString &file, const QByteArray &bytes)
    {
        // The styles folder does not exist after SetUp, so it is made before the first file is
        // written.
        QDir().mkpath(QMThemeStyles::pathToThemeVariations());
        ASSERT_TRUE(qmtest::writeFile(QMThemeStyles::pathToThemeVariations() + '/' + file, bytes));
    }

    std::shared_ptr<platform::ScriptedAlertPresenter> m_alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    std::shared_ptr<platform::AlertPresenter> m_previous;
    qmtest::TempDir m_folder;
};

}  // namespace

TEST_F(ThemeStyles, SavedStylesReadBackEqualUnderSafeFileNames)
{
    // A slash or a NUL in a name becomes "_", while dots stay: "N_ul - " plus ".." plus ".qmstyle"
    // gives the three dots in the last row. The theme name there is joined from pieces because a
    // NUL inside a plain literal would end the string early.
    const struct Case {
        QString theme, style, file;
    } cases[] = {
        {"Minimal", "Dark", "Minimal - Dark.qmstyle"},
        {"A/B", "x/y", "A_B - x_y.qmstyle"},
        {QString("N") + QChar(0) + "ul", "..", QString("N_ul - ...qmstyle")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(QMThemeStyles::themeVariationFilenameForVariationName(c.style, c.theme), c.file);
        const QString path = QMThemeStyles::themeVariationFullPathFilenameForVariationName(c.style, c.theme);
        // With the slashes replaced, the file lies directly in the styles folder. A name such as
        // "x/y" would otherwise point into a subfolder.
        EXPECT_EQ(QFileInfo(path).path(), QMThemeStyles::pathToThemeVariations());
        if (c.theme.contains(QChar(0))) {
            // XML cannot carry NUL: the stored name cannot be written, and the save says so.
            EXPECT_EQ(QMThemeStyles::saveStyle(QMThemeStyles::styleDictionary(c.theme, {}, {}, c.style, "en"), path),
                      QMThemeStyles::SaveFailure::PropertyListCreation);
            continue;
        }
        // The style name is passed with the language "en", and from the two comes the "Display
        // Name" entry checked below.
        const QVariantMap style = QMThemeStyles::styleDictionary(c.theme, {"Layout.Left", "Extras.Top"},
                                                                 {{"%colour1%", "#AABBCC"}}, c.style, "en");
        ASSERT_EQ(QMThemeStyles::saveStyle(style, path), QMThemeStyles::SaveFailure::None);
        // The names keep their exact text inside the file.
        EXPECT_EQ(QMThemeStyles::styleDictionaryWithPropertyListAtPath(path), style);
        // The map keeps its keys sorted, so they can be compared with a fixed list.
        EXPECT_EQ(style.keys(), (QStringList{"Colours", "Display Name", "Selections", "Style Name", "Theme Name"}));
    }
}

TEST_F(ThemeStyles, ListingFiltersNamesAndReadsOnlyChangedFiles)
{
    // With German preferred, the first style has to appear as "Meins", while the second, without
    // display names, falls back to its style name.
    Language german("de");
    writeUserStyle("mine.qmstyle", styleFile("Styled", "Mine", {{"de", "Meins"}}));
    writeUserStyle("plain.qmstyle", styleFile("Styled", "Plain"));
    // This file and the four entries after it must stay out of the list: another theme's style, a
    // style without a name, a file that is no property list, a property list whose root is an
    // array, and a folder with the right extension.
    writeUserStyle("other.qmstyle", styleFile("Other", "Theirs"));
    writeUserStyle("nameless.qmstyle", styleFile("Styled", ""));
    writeUserStyle("broken.qmstyle", "not a property list");
    writeUserStyle("array.qmstyle", platform::plist::write(QVariantList{"x"}, platform::plist::Format::XML));
    QDir().mkpath(QMThemeStyles::pathToThemeVariations() + "/folder.qmstyle");

    // Sorts the names, so the test does not depend on the order in which the folder is read.
    auto names = [] {
        QStringList listed;
        for (const QMThemeStyle &style : QMThemeStyles::userStyles("Styled"))
            listed.append(style.displayName);
        listed.sort();
        return listed;
    };
    EXPECT_EQ(names(), (QStringList{"Meins", "Plain"}));
    // The counter is compared with its value at this point, because the first listing has already
    // raised it.
    const quint64 parsed = QMThemeStyles::filesParsed();
    EXPECT_EQ(names(), (QStringList{"Meins", "Plain"}));
    EXPECT_EQ(QMThemeStyles::filesParsed(), parsed) << "an unchanged folder is read again";

    // A changed file (same size, newer time) is read again, and only that one.
    const QString changed = QMThemeStyles::pathToThemeVariations() + "/plain.qmstyle";
    ASSERT_TRUE(qmtest::writeFile(changed, styleFile("Styled", "Plan")));
    // Moves the file's time five seconds ahead. Two writes in quick succession could otherwise
    // share a timestamp, and the change would go unnoticed.
    const struct utimbuf later{::time(nullptr) + 5, ::time(nullptr) + 5};
    ASSERT_EQ(::utime(QFile::encodeName(changed).constData(), &later), 0);
    EXPECT_EQ(names(), (QStringList{"Meins", "Plan"}));
    // One more parse in total: the other files, including those that gave no style, are answered
    // from what was remembered.
    EXPECT_EQ(QMThemeStyles::filesParsed(), parsed + 1);
}

TEST_F(ThemeStyles, SelectorMenuListsBuiltInAndUserStyles)
{
    QMTheme theme(writeStyledTheme());
    // Two user styles share this name and must give one item, unlike the two built-in styles
    // called "Dark". The ampersand checks that menu texts double it, since a single one would mark
    // a shortcut letter.
    writeUserStyle("a.qmstyle", styleFile("Styled", "Mine & Yours"));
    writeUserStyle("b.qmstyle", styleFile("Styled", "Mine & Yours", {}, {"Layout.Right"}));
    writeUserStyle("c.qmstyle", styleFile("Other", "Not for this theme"));
    FakeBinding binding;
    binding.theme = &theme;
    QMThemeVariationController controller(binding, nullptr);

    const struct Case {
        // Each row sets the last applied style and the earlier selection, then states which item
        // is checked and what the replace item offers. Replacing is possible only while the last
        // style is a listed user style.
        const char *name;
        QString lastStyle;
        // When "Custom" was selected it stays checked after the update, yet the replace item still
        // names the style that was edited.
        bool customSelectedBefore;
        QString checked;
        QString replaceTitle;
        bool replaceEnabled;
    } cases[] = {
        {"a user style applied", "Mine & Yours", false, "Mine && Yours", "Replace Style \u201cMine && Yours\u201d", true},
        {"a built-in style applied", "Dark", false, "Dark", "Replace Style", false},
        {"the theme default", "Theme Default", false, "Theme Default", "Replace Style", false},
        {"an edit after a style", "Mine & Yours", true, "Custom", "Replace Style \u201cMine && Yours\u201d", true},
        {"nothing applied yet", "", false, "Theme Default", "Replace Style", false},
        {"a style no longer listed", "Gone", false, "", "Replace Style", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        binding.styleName = c.lastStyle;
        // "nothing" matches no item, so the selection left by the previous row is dropped and the
        // update has to work from the binding's style name.
        controller.selectItemWithTitle(c.customSelectedBefore ? "Custom" : "nothing");
        controller.themeStylesSelectorMenuNeedsUpdate();
        // Built-in styles of one name give two items, user styles one; other themes' none.
        EXPECT_EQ(titles(controller.selectorMenu()),
                  (QStringList{"Theme Styles", "Custom", "-", "Built-in Styles", "Theme Default", "Dark", "Dark", "-",
                               "My Styles", "Mine && Yours"}));
        EXPECT_EQ(checkedTitle(controller.selectorMenu()), c.checked);
        // The replace item belongs to a second menu with its own update, so its text and state are
        // checked after this call.
        controller.themeStylesActionMenuNeedsUpdate();
        EXPECT_EQ(controller.replaceItem()->text(), c.replaceTitle);
        EXPECT_EQ(controller.replaceItem()->isEnabled(), c.replaceEnabled);
    }
    // Index 1 is "Custom", directly below the "Theme Styles" heading.
    EXPECT_FALSE(controller.selectorMenu()->actions()[1]->isEnabled()) << "Custom is never chosen from the menu";
}

TEST_F(ThemeStyles, ApplyingReplacesTheModesSetAndPostsItsNotice)
{
    // The theme has to be registered with the manager before it can be found by name.
    QMThemeManager::addExternalThemeAtPath(QMThemeInstaller::builtInThemesFolder() + "/Harbour.qmtheme");
    QMTheme *harbour = QMThemeManager::themeForName("Harbour");
    ASSERT_TRUE(harbour);
    // Reads the style straight from the bundle, so the expected values do not pass through the
    // style code being tested.
    const QVariantMap dark = platform::plist::readFile(harbour->path().value() + "/Contents/Theme Styles/Dark.qmstyle")
                                 ->toMap();
    const QStringList darkSelections = dark.value("Selections").toStringList();
    // The binding keeps selections as a set, so the file's list is converted before the comparison
    // and its order does not matter.
    const QSet<QString> darkSet(darkSelections.begin(), darkSelections.end());

    // Mode 0 works on the page's own set and mode 1 on the master's. The same steps run for both,
    // and each mode must leave the other's set alone.
    for (const qint64 mode : {0, 1}) {
        SCOPED_TRACE(mode);
        FakeBinding binding;
        binding.theme = harbour;
        binding.mode = mode;
        const qint64 other = 1 - mode;
        // A copy, not a pointer, so a later change to that set would show up as a difference.
        const QSet<QString> otherBefore = *binding.variationsFlags(other);
        QMThemeVariationController controller(binding, nullptr);
        Notices notices;

        controller.themeStylesSelectorMenuNeedsUpdate();
        QAction *item = itemTitled(controller.selectorMenu(), "Dark");
        ASSERT_TRUE(item) << "Harbour's Dark style is listed";
        item->trigger();
        EXPECT_EQ(binding.flags[mode], darkSet);
        EXPECT_EQ(binding.colours[mode], dark.value("Colours").toMap());
        EXPECT_EQ(binding.flags[other], otherBefore) << "the other mode's set is untouched";
        EXPECT_EQ(binding.styleName, "Dark");
        EXPECT_EQ(controller.selectedItemTitle(), "Dark");
        // Exactly one notice is expected, and the entry read below exists only if this holds.
        ASSERT_EQ(notices.seen.size(), 1u);
        EXPECT_EQ(notices.seen[0].name, mode == 0 ? kQMThemeInspectorControllerPageThemeChanged
                                                  : kQMThemeInspectorControllerSiteThemeChanged);
        EXPECT_EQ(notices.seen[0].object.value<QObject *>(), &binding.document);
        // The controller names itself as the notifier, which sets this notice apart from one
        // posted by somebody else.
        EXPECT_EQ(notices.seen[0].userInfo.value("Notifier").value<QObject *>(), &controller);
        EXPECT_EQ(controller.selectedItemTitle(), "Dark") << "its own notice keeps the selection";

        // The theme default restores the enabled paths and empties the colours.
        itemTitled(controller.selectorMenu(), "Theme Default")->trigger();
        // The default comes from the theme's enabled paths, not from a style file.
        EXPECT_EQ(binding.flags[mode], harbour->styleVariationEnabledPaths().value());
        EXPECT_TRUE(binding.colours[mode].isEmpty());
        EXPECT_EQ(binding.styleName, "Theme Default");

        // Another's change (the inspector posts without user info) selects "Custom".
        platform::NotificationCenter::defaultCenter().post(kQMThemeInspectorControllerPageThemeChanged,
                                                           binding.noticeObject());
        // The page notice is posted in both turns, so a controller in master mode has to react to
        // it as well. The binding's style name changes along with the selection.
        EXPECT_EQ(controller.selectedItemTitle(), "Custom");
        EXPECT_EQ(binding.styleName, "Custom");
    }

    // A mode neither page nor master posts nothing.
    FakeBinding odd;
    odd.theme = harbour;
    // 2 lies outside the two known modes, so there is no notice name to choose.
    odd.mode = 2;
    QMThemeVariationController controller(odd, nullptr);
    Notices notices;
    controller.styleVariationDidChange();
    EXPECT_TRUE(notices.seen.empty());
}

TEST_F(ThemeStyles, SaveReplaceAndMakeMaster)
{
    // A theme name holding "/" still saves into the styles folder.
    QMTheme theme(writeStyledTheme("Min/imal"));
    // The rest of the test depends on the slash surviving in the theme's name, so it stops here if
    // it does not.
    ASSERT_EQ(theme.themeName(), "Min/imal");
    FakeBinding binding;
    binding.theme = &theme;
    binding.flags[0] = {"Layout.Left", "Extras.Top"};
    binding.colours[0] = {{"%colour1%", "#010203"}};
    QMThemeVariationController controller(binding, nullptr);

    // The panel opens without blocking, so the test can go on to fill in the field and press the
    // button itself.
    controller.onSaveStyle();
    EXPECT_TRUE(controller.saveStyleAsPanel()->isVisible());
    EXPECT_FALSE(controller.saveStyleOKButton()->isEnabled()) << "an empty name cannot be saved";
    controller.styleNameField()->setText("Night/Day");
    EXPECT_TRUE(controller.saveStyleOKButton()->isEnabled());
    controller.saveStyleOKButton()->click();
    EXPECT_FALSE(controller.saveStyleAsPanel()->isVisible());
    // Both slashes turn into "_" in the file name, while the names stored inside the file keep
    // them.
    const QString saved = QMThemeStyles::pathToThemeVariations() + "/Min_imal - Night_Day.qmstyle";
    // The selections come from an unordered set but are stored sorted, which puts "Extras.Top"
    // before "Layout.Left".
    const QVariantMap expected{{"Theme Name", "Min/imal"},
                               {"Selections", QVariantList{"Extras.Top", "Layout.Left"}},
                               {"Colours", QVariantMap{{"%colour1%", "#010203"}}},
                               {"Style Name", "Night/Day"},
                               {"Display Name", QVariantMap{{"en", "Night/Day"}}}};
    // A missing file gives an empty map here, so the comparison fails with a message and no empty
    // optional is dereferenced.
    EXPECT_EQ(platform::plist::readFile(saved).value_or(QVariant()).toMap(), expected);

    // Listed for the theme, applied, edited, then replaced on confirmation.
    controller.themeStylesSelectorMenuNeedsUpdate();
    // Choosing the item makes "Night/Day" the last applied style, and that is the style the
    // replace action will overwrite.
    itemTitled(controller.selectorMenu(), "Night/Day")->trigger();
    // Changes the page's set after the style was applied, so a replaced file can be told from an
    // untouched one.
    binding.flags[0] = {"Layout.Right"};
    // Cancel goes first and must leave the saved selections as they were. The second step
    // confirms, and then the edited set is in the file.
    const struct {
        int answer;  // button index: 0 the default (cancel), 1 replace
        QStringList selections;
    } steps[] = {{0, {"Extras.Top", "Layout.Left"}}, {1, {"Layout.Right"}}};
    for (const auto &step : steps) {
        // The answer is queued before the action, because the alert is answered while that call is
        // running.
        m_alerts->addAnswer(step.answer);
        controller.onReplaceLastSelectedCustomStyle();
        EXPECT_EQ(m_alerts->shown().back().buttons, (QStringList{"Cancel", "Replace"}));
        EXPECT_EQ(platform::plist::readFile(saved)->toMap().value("Selections").toStringList(), step.selections);
    }

    // Make master from the page's own set copies it and posts the page notice.
    {
        // The inner block ends this observer before the next part, which counts its notices from
        // zero.
        Notices notices;
        controller.onSetCustomisedPageStyleAsMasterStyle();
        EXPECT_EQ(binding.flags[1], binding.flags[0]);
        EXPECT_EQ(binding.colours[1], binding.colours[0]);
        // Making the master also switches the page over to following it, and the last part of the
        // test relies on this mode.
        EXPECT_EQ(binding.mode, 1);
        ASSERT_EQ(notices.seen.size(), 1u);
        // It is the page notice although the master's set was written, because the page is what
        // changed to another source.
        EXPECT_EQ(notices.seen[0].name, kQMThemeInspectorControllerPageThemeChanged);
    }
    // From a page that follows the master only the mode is set again.
    binding.flags[0] = {"Layout.Left"};
    Notices notices;
    controller.onSetCustomisedPageStyleAsMasterStyle();
    // The page's own set is now "Layout.Left", but the mode is 1, so it must not be copied and the
    // master keeps "Layout.Right" from before.
    EXPECT_EQ(binding.flags[1], QSet<QString>{"Layout.Right"});
    EXPECT_EQ(binding.mode, 1);
    EXPECT_TRUE(notices.seen.empty());
}

// A save that fails must be reported once, and neither the page's selections nor what lies on disk
// may change.
TEST_F(ThemeStyles, FailedSaveShowsTheAlertAndKeepsTheSelection)
{
    QMTheme theme(writeStyledTheme());
    FakeBinding binding;
    binding.theme = &theme;
    binding.flags[0] = {"Layout.Left"};
    QMThemeVariationController controller(binding, nullptr);
    // The styles folder cannot be made: a file holds its name.
    ASSERT_TRUE(qmtest::writeFile(QMThemeStyles::pathToThemeVariations(), "in the way"));
    controller.onSaveStyle();
    controller.styleNameField()->setText("Dark");
    // Calls the button's action directly, with a valid name already in the field, so the folder is
    // what makes the save fail.
    controller.onSaveStyleOK();
    ASSERT_EQ(m_alerts->shown().size(), 1u);
    EXPECT_EQ(m_alerts->shown()[0].title, "The style could not be saved.");
    EXPECT_EQ(binding.flags[0], QSet<QString>{"Layout.Left"});
    // The file in the way is still there with its text, so the save did not clear it to make room
    // for the folder.
    EXPECT_EQ(qmtest::readFile(QMThemeStyles::pathToThemeVariations()), "in the way");
}

// Collects the addresses the desktop is asked to open. It has to be a QObject with a slot because
// the URL handler is called by method name, and the .moc file included at the end supplies the
// code for that.
class Opened : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl &url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

TEST_F(ThemeStyles, RevealOpensTheStylesFolderWithoutMakingIt)
{
    Opened opened;
    // Sends file addresses to the collector, so no file manager opens during the test. The handler
    // is process-wide and is removed again before the checks, while the collector still exists.
    QDesktopServices::setUrlHandler("file", &opened, "open");
    // No theme is set on the binding; showing the folder does not need one.
    FakeBinding binding;
    QMThemeVariationController controller(binding, nullptr);
    controller.onShowVariationsInFinder();
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QMThemeStyles::pathToThemeVariations())});
    // SetUp removed the folder, so finding it here would mean that the action had created it.
    EXPECT_FALSE(QFileInfo::exists(QMThemeStyles::pathToThemeVariations()));
}

#include "ThemeStylesTest.moc"
