// The Document menu's and the toolbar's validation as a table over the window's
// states, the menu in the real window, the page list's context menus (Alt
// included), the "Preview" submenu's "Other", the page info panel command, the
// name formatter and the published website's address.

#include "ShellTestSupport.h"

#include "DocumentMenuValidation.h"
#include "PageTableView.h"
#include "PageTreeModel.h"
#include "QMPageInfoController.h"
#include "QMSnippetsWindow.h"

#include "QMHTMLHandleMenu.h"

#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTest>
#include <QWindow>

namespace {

using DocumentMenuValidation::Result;
using DocumentMenuValidation::Space;
using DocumentMenuValidation::State;

// The starting point for most rows: a styled page with options is selected, nothing has changed,
// no panel is showing and the mode is left at its default.
State withPages()
{
    State state;
    state.hasPages = true;
    state.hasSelectedPage = true;
    state.selectedType = QStringLiteral("QMStyledPlugin");
    state.selectedHasOptionsView = true;
    return state;
}

// Takes the state by value and returns the altered copy, so each row of the table names only what
// differs from its starting point and the shared states stay as they are.
template <class Change>
State changed(State state, Change change)
{
    change(state);
    return state;
}

TEST(DocumentMenuValidationTest, TagsGiveTheirTitlesAndEnablingOverTheWindowsStates)
{
    const State none;  // an empty site
    const State pages = withPages();
    struct Case {
        const char *name;
        Space space;
        int tag;
        State state;
        // The answer of the inherited validation, which counts for some tags only. 7000 with pages
        // follows it and is off when it says false, while 7001 with a changed page is on even
        // then.
        bool standard;
        const char *key;  // "" leaves the title
        // The text to be put into the title's format, the page type for instance; "" where the
        // title takes none.
        const char *argument;
        bool enabled;
    };
    // Each row varies one thing, so a failing name points to the rule. The settings tab shows how
    // facts combine: tab and panel both showing gives the Hide title and is on even without an
    // options view, while the tab of a hidden panel counts for nothing and the Show title stays.
    const Case cases[] = {
        // Without pages: off, title untouched.
        {"info, no pages", Space::Menu, 5000, none, true, "", "", false},
        {"media inspector, no pages", Space::Menu, 5002, none, true, "", "", false},
        {"media browser, no pages", Space::Menu, 5003, none, true, "", "", false},
        {"mode, no pages", Space::Menu, 5004, none, true, "", "", false},
        {"code, no pages", Space::Menu, 5007, none, true, "", "", false},
        {"export all, no pages", Space::Menu, 7000, none, true, "", "", false},
        {"export, no pages", Space::Menu, 7001, changed(none, [](State &s) { s.someChanged = true; }), true, "", "", false},
        {"publish all, no pages", Space::Menu, 7002, none, true, "", "", false},
        {"publish, no pages", Space::Menu, 7003, none, true, "", "", false},
        // Without pages as usual.
        {"themes, no pages", Space::Menu, 5001, none, true, "ShowThemes", "", true},
        {"site setup, no pages", Space::Menu, 5005, none, true, "ShowSiteSetup", "", true},
        {"snippets, no pages", Space::Menu, 5006, none, true, "ShowSnippets", "", true},
        {"plug-in settings, no pages", Space::Menu, 5008, none, true, "ShowPluginSettingsFormatString",
         "NoPluginSelectedNamePlaceholder", false},
        {"publishing settings, no pages", Space::Menu, 7004, none, false, "", "", true},
        // Titles follow what shows.
        {"info", Space::Menu, 5000, pages, true, "GetInfo", "", true},
        {"info visible", Space::Menu, 5000, changed(pages, [](State &s) { s.pageInfoVisible = true; }), true, "HideInfo", "", true},
        {"info not handled", Space::Menu, 5000, pages, false, "GetInfo", "", false},
        {"drawer open", Space::Menu, 5001, changed(pages, [](State &s) { s.themesDrawerOpen = true; }), true, "HideThemes", "", true},
        {"media inspector visible", Space::Menu, 5002, changed(pages, [](State &s) { s.mediaInspectorVisible = true; }), true,
         "HideMediaInspector", "", true},
        {"media browser", Space::Menu, 5003, pages, true, "ShowMediaBrowser", "", true},
        {"edit mode", Space::Menu, 5004, pages, true, "SwitchToPreviewMode", "", true},
        {"preview mode", Space::Menu, 5004, changed(pages, [](State &s) { s.mode = 1; }), true, "SwitchToEditMode", "", true},
        {"code mode", Space::Menu, 5004, changed(pages, [](State &s) { s.mode = 2; }), true, "SwitchToPreviewMode", "", true},
        {"view code in edit", Space::Menu, 5007, pages, true, "ViewCode", "", true},
        {"view code in preview", Space::Menu, 5007, changed(pages, [](State &s) { s.mode = 1; }), true, "ViewCode", "", true},
        {"hide code", Space::Menu, 5007, changed(pages, [](State &s) { s.mode = 2; }), true, "HideCode", "", true},
        {"site setup visible", Space::Menu, 5005, changed(pages, [](State &s) { s.siteSetupVisible = true; }), true,
         "HideSiteSetup", "", true},
        {"snippets visible", Space::Menu, 5006, changed(pages, [](State &s) { s.snippetsVisible = true; }), true,
         "HideSnippets", "", true},
        // Plug-in settings: the selected page's type; no inherited validation.
        {"settings with options", Space::Menu, 5008, pages, false, "ShowPluginSettingsFormatString", "QMStyledPlugin", true},
        {"settings without options", Space::Menu, 5008, changed(pages, [](State &s) { s.selectedHasOptionsView = false; }),
         true, "ShowPluginSettingsFormatString", "QMStyledPlugin", false},
        {"settings without selection", Space::Menu, 5008, changed(pages, [](State &s) { s.hasSelectedPage = false; }), true,
         "ShowPluginSettingsFormatString", "NoPluginSelectedNamePlaceholder", false},
        {"settings tab shown", Space::Menu, 5008,
         changed(pages, [](State &s) { s.pageInfoVisible = s.pageSettingsTabShown = true; s.selectedHasOptionsView = false; }),
         false, "HidePluginSettingsFormatString", "QMStyledPlugin", true},
        {"settings tab of a hidden panel", Space::Menu, 5008, changed(pages, [](State &s) { s.pageSettingsTabShown = true; }),
         true, "ShowPluginSettingsFormatString", "QMStyledPlugin", true},
        // Export and publish of changed pages need one.
        {"export all", Space::Menu, 7000, pages, true, "", "", true},
        {"export all not handled", Space::Menu, 7000, pages, false, "", "", false},
        {"export, nothing changed", Space::Menu, 7001, pages, true, "", "", false},
        {"export, a page changed", Space::Menu, 7001, changed(pages, [](State &s) { s.someChanged = true; }), false, "", "", true},
        {"publish, nothing changed", Space::Menu, 7003, pages, true, "", "", false},
        {"publish, a page changed", Space::Menu, 7003, changed(pages, [](State &s) { s.someChanged = true; }), true, "", "", true},
        {"other tag", Space::Menu, 6002, none, true, "", "", true},
        // The toolbar's tags are their own space.
        {"toolbar publish, no pages", Space::Toolbar, 6002, none, true, "", "", false},
        {"toolbar page settings, no pages", Space::Toolbar, 6007, none, true, "", "", false},
        {"toolbar unused tag, no pages", Space::Toolbar, 6008, none, true, "", "", false},
        {"toolbar publish", Space::Toolbar, 6002, pages, true, "", "", true},
        {"toolbar 5000, no pages", Space::Toolbar, 5000, none, true, "", "", true},
        {"toolbar 7001, no pages", Space::Toolbar, 7001, none, true, "", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = DocumentMenuValidation::validate(c.space, c.tag, c.state, c.standard);
        // An empty key is a result too: it tells the caller to leave the item's title alone.
        EXPECT_EQ(result.titleKey, QString::fromLatin1(c.key));
        EXPECT_EQ(result.titleArgument, QString::fromLatin1(c.argument));
        EXPECT_EQ(result.enabled, c.enabled);
    }

    // Tree commands are off while busy; those on a page need one.
    EXPECT_TRUE(DocumentMenuValidation::treeCommandEnabled(none, false));
    EXPECT_FALSE(DocumentMenuValidation::treeCommandEnabled(none, true));
    EXPECT_TRUE(DocumentMenuValidation::treeCommandEnabled(pages, true));
    // Being busy outweighs everything else, so both kinds are tried again with pages present.
    EXPECT_FALSE(DocumentMenuValidation::treeCommandEnabled(changed(pages, [](State &s) { s.busy = true; }), false));
    EXPECT_FALSE(DocumentMenuValidation::treeCommandEnabled(changed(pages, [](State &s) { s.busy = true; }), true));
}

TEST(DocumentMenuValidationTest, OnlyHttpAndHttpsWebsitesAreVisited)
{
    const struct {
        const char *base;
        bool opened;
    } cases[] = {
        {"http://example.org/site/", true},       {"HTTPS://example.org", true},
        {"", false},                             {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},          {"ftp://example.org/", false},
        {"/home/user/site", false},              {"http://", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!DocumentMenuValidation::visitableWebsiteURL(QString::fromLatin1(c.base)).isEmpty(), c.opened) << c.base;
}

TEST(PageInfoControllerTest, TheNameFormatterAdmitsOnlyURLSafeNamesThatStayInTheFolder)
{
    // The strings are UTF-8 bytes, hence the escapes. Letters and digits beyond ASCII are refused,
    // as are hyphen, underscore, space and slash. Dots are allowed inside a name but not at its
    // start. The empty name is valid, so that a field can be cleared.
    const struct {
        const char *name;
        bool valid;
    } cases[] = {
        {"", true},       {"index.html", true}, {"Page2", true},      {"a.b.c", true},
        {"-", false},     {"my-page", false},   {"my_page", false},   {"my page", false},
        {"a/b", false},   {"caf\xc3\xa9", false}, {".", false},       {"..", false},
        {".htaccess", false}, {"\xe6\x97\xa5", false},
    };
    // Only validate() needs an object; the other functions are static.
    QMPageInfoController formatter;
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QMPageInfoController::isValidName(name), c.valid);
        // An invalid name is shown as an empty string, not shortened or repaired.
        EXPECT_EQ(QMPageInfoController::stringForObjectValue(name), c.valid ? name : QString());
        QString value;
        // This direction takes over whatever it is given, invalid names included; refusing them is
        // left to the check of the partial string.
        EXPECT_TRUE(QMPageInfoController::getObjectValue(&value, name));
        EXPECT_EQ(value, name);
        QString error;
        EXPECT_EQ(QMPageInfoController::isPartialStringValid(name, &error), c.valid);
        // The message is set only on refusal; for a valid name the string stays empty.
        EXPECT_EQ(error, c.valid ? QString() : QMPageInfoController::kInvalidURLMessage);
        QString input = name;
        int position = int(input.size());
        // There is no Intermediate answer: an invalid text is refused at once while it is being
        // typed. That works because the empty field, where typing begins, is acceptable.
        EXPECT_EQ(formatter.validate(input, position), c.valid ? QValidator::Acceptable : QValidator::Invalid);
    }
}

class DocumentMenuTest : public ShellTest {
protected:
    // The windows go before the base class clears up. Left to the member's own destruction they
    // would live until after TearDown.
    void TearDown() override
    {
        windows.clear();
        ShellTest::TearDown();
    }
    // The fixture owns the window. The vector may move its pointers as it grows, but the windows
    // stay where they are, so earlier references remain valid.
    DocumentWindow &windowFor(MyDocument &document)
    {
        windows.push_back(std::make_unique<DocumentWindow>(document));
        return *windows.back();
    }
    // Gives the first page with this title, or null. The page belongs to the document and must not
    // be kept past it.
    static QMPage *pageTitled(MyDocument &document, const QString &title)
    {
        for (const QMPagePtr &page : document.allPages())
            if (page->title() == title)
                return page.get();
        return nullptr;
    }
    // The caller owns the returned menu and has to delete it. The result is null where the row
    // offers no menu, for instance while the document is busy.
    static QMenu *contextMenu(DocumentWindow &window, QMPage *page)
    {
        auto *table = static_cast<PageTableView *>(window.pageTable());
        return table->menuForRow(window.pageTreeModel()->indexForPage(page));
    }
    // The items' names, "-" for a separator.
    static QStringList names(QMenu *menu)
    {
        QStringList result;
        for (QAction *item : menu->actions())
            result << (item->isSeparator() ? QStringLiteral("-") : item->objectName());
        return result;
    }
    // Looks only at the menu's own items, not into its submenus. Object names are used because the
    // titles change with the state and with Alt.
    static QAction *item(QMenu *menu, const QString &name)
    {
        for (QAction *action : menu->actions())
            if (action->objectName() == name)
                return action;
        return nullptr;
    }
    std::vector<std::unique_ptr<DocumentWindow>> windows;
};

TEST_F(DocumentMenuTest, TheDocumentMenuRetitlesAndEnablesWhenItOpens)
{
    auto document = newSite({});
    DocumentWindow &window = windowFor(*document);
    QMenu *menu = window.documentMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(window.menuBar()->actions().contains(menu->menuAction()));
    // An action without data counts as tag 0, so separators and untagged items never match the
    // tags asked for here.
    const auto byTag = [menu](int tag) -> QAction * {
        for (QAction *action : menu->actions())
            if (action->data().toInt() == tag)
                return action;
        return nullptr;
    };
    for (int tag : {5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007, 5008, 7000, 7001, 7002, 7003, 7004})
        EXPECT_TRUE(byTag(tag)) << tag;

    // No pages.
    emit menu->aboutToShow();
    for (int tag : {5000, 5002, 5003, 5004, 5007, 7000, 7001, 7002, 7003})
        EXPECT_FALSE(byTag(tag)->isEnabled()) << tag;
    EXPECT_TRUE(byTag(5006)->isEnabled());
    // The argument follows the format's key after a space, since the strings answer with their
    // keys here.
    EXPECT_EQ(byTag(5008)->text(), "ShowPluginSettingsFormatString NoPluginSelectedNamePlaceholder");
    EXPECT_FALSE(item(menu, "DuplicateThisPage")->isEnabled());

    // Pages, one in preview, and the hooks' panels showing.
    bool infoVisible = true;
    // Hooks tell the window whether panels outside it are showing. The variable is captured by
    // reference and has to outlive the menu openings below.
    window.panelHooks().pageInfoPanelVisible = [&] { return infoVisible; };
    window.panelHooks().themesDrawerOpen = [] { return true; };
    QMPlugin::Attributes styled;
    styled.pluginClass = QMPluginClass::pluginClassNamed("QMStyledPlugin");
    document->addPageToDocument(QMPlugin(styled));
    // Mode 1 is preview, so 5004 offers the way back to editing.
    document->setInterfaceMode(1);
    emit menu->aboutToShow();
    EXPECT_EQ(byTag(5000)->text(), "HideInfo");
    EXPECT_EQ(byTag(5001)->text(), "HideThemes");
    EXPECT_EQ(byTag(5004)->text(), "SwitchToEditMode");
    EXPECT_EQ(byTag(5008)->text(), "ShowPluginSettingsFormatString " + document->pages().first()->type());
    EXPECT_TRUE(byTag(7001)->isEnabled());  // the new page is changed
    EXPECT_TRUE(item(menu, "DuplicateThisPage")->isEnabled());
    // Takes away the mark the new page brought with it; 7001 and 7003 go off, although pages are
    // still there.
    document->markAllPagesAsChanged(false);
    emit menu->aboutToShow();
    EXPECT_FALSE(byTag(7001)->isEnabled());
    EXPECT_FALSE(byTag(7003)->isEnabled());

    // Busy: every tree command is off.
    document->createExporter();
    emit menu->aboutToShow();
    for (const char *name : {"ReplaceThisPage", "DuplicateThisPage", "RemoveThisPage", "AddPage"})
        EXPECT_FALSE(item(menu, name)->isEnabled()) << name;
    document->destroyExporter();

    // 5006 toggles the shared snippets window.
    QMSnippetsWindow *snippets = QMSnippetsWindow::snippetsWindow();
    snippets->hide();
    byTag(5006)->trigger();
    EXPECT_TRUE(snippets->isVisible());
    emit menu->aboutToShow();
    EXPECT_EQ(byTag(5006)->text(), "HideSnippets");
    byTag(5006)->trigger();
    EXPECT_FALSE(snippets->isVisible());
}

TEST_F(DocumentMenuTest, PageInfoSelectsAnotherPageInEditModeThenShowsThePanel)
{
    auto document = openExample();
    DocumentWindow &window = windowFor(*document);
    QList<int> shown;
    // Records the mode of each request in place of showing a panel, so the list tells both how
    // often and how it was asked for.
    window.panelHooks().showPageInfoPanel = [&](int mode) { shown << mode; };
    QMPage *walks = pageTitled(*document, "Walks");
    ASSERT_TRUE(walks);
    // Starts in code mode, so that the return to mode 0 below is seen to come from the call.
    document->setInterfaceMode(2);
    window.showPageInfoPanel(walks, 0);
    EXPECT_EQ(document->currentlySelectedPage(), walks);
    EXPECT_EQ(document->interfaceMode(), 0);
    EXPECT_EQ(shown, QList<int>{0});

    // The context menu's first item asks for mode 0; the menu item toggles with 2.
    QMenu *menu = contextMenu(window, document->pages().first().get());
    item(menu, "PageInspector")->trigger();
    // Deleted only after the trigger has returned, since the action belongs to the menu.
    delete menu;
    EXPECT_EQ(shown, (QList<int>{0, 0}));
    EXPECT_EQ(document->currentlySelectedPage(), document->pages().first().get());

    // A double-click on a row's icon opens it; further right the name is edited.
    window.resize(900, 600);
    window.show();
    QMPage *home = document->pages().first().get();
    const QRect row = window.pageTable()->visualRect(window.pageTreeModel()->indexForPage(home));
    // Ten pixels from the left edge of the row lie on the icon.
    QTest::mouseDClick(window.pageTable()->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 10, row.center().y()));
    EXPECT_EQ(shown, (QList<int>{0, 0, 0}));
    // Near the right end the double-click starts editing the name, so the list of requests must
    // not grow.
    QTest::mouseDClick(window.pageTable()->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 10, row.center().y()));
    EXPECT_EQ(shown.size(), 3);
    // The action button's menu is the selected row's.
    window.selectPage(walks);
    // The menu is built for the selected row, which is why the selection is made first; the caller
    // owns it.
    std::unique_ptr<QMenu> actions(window.actionButtonMenu());
    ASSERT_TRUE(actions);
    // The item carries its page as a QObject pointer in its data, which shows whose menu this is.
    EXPECT_EQ(item(actions.get(), "DuplicatePage")->data().value<QObject *>(), walks);

    // Nothing without pages.
    auto empty = newSite({});
    DocumentWindow &emptyWindow = windowFor(*empty);
    emptyWindow.panelHooks().showPageInfoPanel = [&](int mode) { shown << mode; };
    // Without a page given and without one in the site there is nothing to show, so the hook is
    // not called and the count stays at 3.
    emptyWindow.showPageInfoPanel(nullptr, 0);
    EXPECT_EQ(shown.size(), 3);
}

TEST_F(DocumentMenuTest, ContextMenusListTheItemsEachKindOfPageOffers)
{
    auto document = openExample();
    DocumentWindow &window = windowFor(*document);
    QMPage *index = document->index();
    QMPage *walks = pageTitled(*document, "Walks");
    QMPage *child = walks->children().first().get();
    // The second half of the check after it matters: the index page has its own set of items and
    // would not do as the disabled case.
    QMPage *disabled = pageTitled(*document, "About us");
    ASSERT_TRUE(disabled && disabled != index);
    disabled->attributes()->setEnabled(false);
    // A link page without its redirect page is an external link.
    QMPagePtr link = makePage(*document, "QMFarpagePlugin", "Elsewhere");
    ASSERT_TRUE(document->addPage(link, nullptr));
    QMPage *external = link.get();
    ASSERT_TRUE(external->isExternalPage());
    // Clears all marks, then marks the external link alone. This is why it offers
    // MarkPageUnchanged and the other four offer MarkPageChanged.
    document->markAllPagesAsChanged(false);
    external->attributes()->setChanged(true);

    // The beginning that all five kinds share. The tails differ by rule: the index page is the
    // home page already and has no MakeHomePage, nor has a page below the top level; a disabled
    // page can be neither exported nor published; an external link has no Preview either.
    const QStringList head{"PageInspector", "-", "DuplicatePage", "ReplacePageMenu", "DeletePageMenu", "-"};
    const struct {
        const char *name;
        QMPage *page;
        QStringList tail;
    } cases[] = {
        {"index page", index, {"MarkPageChanged", "-", "ExportPage", "PublishPage", "-", "Preview"}},
        {"top-level page", walks, {"MakeHomePage", "MarkPageChanged", "-", "ExportPage", "PublishPage", "-", "Preview"}},
        {"disabled top-level page", disabled, {"MarkPageChanged", "-", "Preview"}},
        {"child page", child, {"MarkPageChanged", "-", "ExportPage", "PublishPage", "-", "Preview"}},
        {"external-link page", external, {"MarkPageUnchanged"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMenu> menu(contextMenu(window, c.page));
        ASSERT_TRUE(menu);
        // Joined and turned into std::string so that a mismatch prints as readable text.
        EXPECT_EQ(names(menu.get()).join(' ').toStdString(), (head + c.tail).join(' ').toStdString());
        EXPECT_EQ(item(menu.get(), "DuplicatePage")->text(), "DuplicatePage " + c.page->title());
        for (QAction *action : menu->actions())
            EXPECT_TRUE(action->isEnabled());
    }

    // The items act on their page.
    std::unique_ptr<QMenu> menu(contextMenu(window, walks));
    // Triggered on the walks page, whose mark was cleared above, so the change can only come from
    // this item.
    item(menu.get(), "MarkPageChanged")->trigger();
    EXPECT_TRUE(walks->attributes()->changed());
    item(menu.get(), "MakeHomePage")->trigger();
    EXPECT_EQ(document->index(), walks);

    // No menu on the heading, below the rows, or while busy.
    auto *table = static_cast<PageTableView *>(window.pageTable());
    // The heading is a row without a page, and an invalid index is what a point below the last row
    // gives; both must yield null.
    EXPECT_FALSE(table->menuForRow(window.pageTreeModel()->headingIndex()));
    EXPECT_FALSE(table->menuForRow(QModelIndex()));
    // Ends the menus for every page until the exporter is destroyed again.
    document->createExporter();
    EXPECT_FALSE(contextMenu(window, walks));
    document->destroyExporter();
}

TEST_F(DocumentMenuTest, WithAltExportActsOnThePageWithItsChildren)
{
    const QString folder = dir.file(QStringLiteral("Exported"));
    auto document = openExample();
    DocumentWindow &window = windowFor(*document);
    document->setSiteDefaultExportDestination(folder);
    QMPage *walks = pageTitled(*document, "Walks");
    // The copied example's film has no movie file to export.
    document->removePage(pageTitled(*document, "Harbour films"), true);
    // The run without Alt comes first, and the folder is emptied at the start of each, so a file
    // found afterwards was written by that run.
    for (const bool alt : {false, true}) {
        SCOPED_TRACE(alt ? "with Alt" : "without Alt");
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        std::unique_ptr<QMenu> menu(contextMenu(window, walks));
        QAction *exportItem = item(menu.get(), "ExportPage");
        QAction *publishItem = item(menu.get(), "PublishPage");
        EXPECT_EQ(exportItem->text(), "ExportPage");
        // The events go straight to the menu, which need not be on screen. Without Alt a release
        // is sent instead, and the single-page titles must stay.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
        QApplication::sendEvent(menu.get(), alt ? static_cast<QEvent *>(&press) : static_cast<QEvent *>(&release));
        EXPECT_EQ(exportItem->text(), alt ? "ExportPages" : "ExportPage");
        EXPECT_EQ(publishItem->text(), alt ? "PublishPages" : "PublishPage");
        // The same action serves both forms: what it exports depends on the alternate being shown
        // when it is triggered.
        exportItem->trigger();
        // The export runs on after the trigger returns, so the files are looked for only once the
        // document is no longer busy.
        ASSERT_TRUE(qmtest::waitUntil([&] { return !document->busy(); }));
        const QString walksPath = document->pageLocationInDefaultExportLocation(walks);
        EXPECT_TRUE(QFileInfo::exists(walksPath)) << walksPath.toStdString();
        for (const QMPagePtr &child : walks->children()) {
            const QString path = document->pageLocationInDefaultExportLocation(child.get());
            // The page itself is written in both runs, its children only with Alt.
            EXPECT_EQ(QFileInfo::exists(path), alt) << path.toStdString();
        }
    }
    // A page without sub-pages has no alternate.
    std::unique_ptr<QMenu> menu(contextMenu(window, document->index()));
    // Asks for the alternates directly, without a key event; the title stays singular because the
    // index page has no children.
    PageTableView::setAlternatesShown(menu.get(), true);
    EXPECT_EQ(item(menu.get(), "ExportPage")->text(), "ExportPage");
}

TEST_F(DocumentMenuTest, OtherAddsAChosenDesktopFileOnceAndItShowsInTheNextMenu)
{
    // The list is kept in the defaults and also in memory, so both are reset, here and at the end.
    // Otherwise an earlier choice would count as already present.
    platform::UserDefaults::standard().removeObjectForKey(QStringLiteral("OtherHTMLHandlers"));
    QMHTMLHandleMenu::setOthersArray(std::nullopt);
    const QString desktop = dir.file(QStringLiteral("quillmere-test-viewer.desktop"));
    {
        // The block closes the file, so its contents are on disk before the handler menu reads
        // them.
        QFile file(desktop);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=true %u\nMimeType=text/html;\n");
    }
    auto document = openExample();
    DocumentWindow &window = windowFor(*document);
    // The chooser is shared by all page lists. It is replaced by one that answers at once, since
    // the real one would wait for a person, and put back after use.
    const auto previous = PageTableView::otherHandlerChooser();
    PageTableView::otherHandlerChooser() = [&] { return desktop; };
    // The second round picks the same file again, in a new menu, to show that it is not added
    // twice.
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<QMenu> menu(contextMenu(window, document->index()));
        QMenu *preview = item(menu.get(), "Preview")->menu();
        // "Other" is found by its place as the last item, whatever handlers are installed on the
        // machine.
        QAction *other = preview->actions().last();
        EXPECT_EQ(other->objectName(), "Other");
        other->trigger();
    }
    PageTableView::otherHandlerChooser() = previous;
    // One entry after two choices, and it is the file's path, not its name.
    EXPECT_EQ(platform::UserDefaults::standard().arrayForKey(QStringLiteral("OtherHTMLHandlers")),
              std::optional<QVariantList>(QVariantList{desktop}));
    std::unique_ptr<QMenu> menu(contextMenu(window, document->index()));
    QStringList titles;
    for (QAction *action : item(menu.get(), "Preview")->menu()->actions())
        titles << action->text();
    // The title is the Name line of the desktop file. It is counted instead of comparing the whole
    // list, which depends on the machine.
    EXPECT_EQ(titles.count("Test Viewer"), 1);
    platform::UserDefaults::standard().removeObjectForKey(QStringLiteral("OtherHTMLHandlers"));
    QMHTMLHandleMenu::setOthersArray(std::nullopt);
}

// On a real X server, for a person to compare: the context menu with and without
// Alt, the Document menu with no pages and with pages (build/screenshots/).
class DocumentMenuRealWindow : public DocumentMenuTest {
protected:
    // Takes a picture of the whole screen, not of one widget, because menus are windows of their
    // own. It needs the import command and a running X server.
    static void shoot(const QString &name)
    {
        const QString folder = qmtest::binaryPath(QStringLiteral("screenshots"));
        QDir().mkpath(folder);
        const QString shot = folder + QLatin1Char('/') + name;
        // Drawing requests are pushed out first, then a short wait lets the server and the window
        // manager catch up; otherwise the picture may show a half-drawn menu.
        QGuiApplication::sync();
        QTest::qWait(200);
        EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}), 0);
        EXPECT_GT(QFileInfo(shot).size(), 0);
    }
    // An ASSERT that fails here leaves only this helper; the failure is recorded and the calling
    // test goes on.
    static void waitExposed(QWidget &widget)
    {
        ASSERT_TRUE(qmtest::waitUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }));
    }
};

TEST_F(DocumentMenuRealWindow, ContextAndDocumentMenusScreenshots)
{
    // The pictures are meant for a person, so they show the real wording instead of the keys.
    platform::Bundle::setLocalizedStringsAnswerKeys(false);
    auto document = openExample();
    DocumentWindow &window = windowFor(*document);
    window.resize(1200, 800);
    window.show();
    waitExposed(window);
    QMPage *walks = pageTitled(*document, "Walks");
    window.selectPage(walks);
    const QRect row = window.pageTable()->visualRect(window.pageTreeModel()->indexForPage(walks));
    const QPoint at = window.pageTable()->viewport()->mapToGlobal(row.center());
    for (const bool alt : {false, true}) {
        QMenu *menu = contextMenu(window, walks);
        // popup() returns at once, whereas exec() would hold the test until someone closed the
        // menu.
        menu->popup(at);
        waitExposed(*menu);
        // Switched after the menu is on screen, as Alt would do it; the repaint makes sure the new
        // titles are drawn before the picture is taken.
        PageTableView::setAlternatesShown(menu, alt);
        menu->repaint();
        shoot(alt ? QStringLiteral("context-menu-alt.png") : QStringLiteral("context-menu.png"));
        menu->close();
        delete menu;
    }
    const auto showDocumentMenu = [&](const QString &name) {
        // Opens the menu from the menu bar, so it appears in its usual place and is validated for
        // the window's present state.
        window.menuBar()->setActiveAction(window.documentMenu()->menuAction());
        waitExposed(*window.documentMenu());
        shoot(name);
        window.documentMenu()->close();
    };
    showDocumentMenu(QStringLiteral("document-menu-pages.png"));
    // Removes the first window from the screen before the second picture. The references to it,
    // including the one inside showDocumentMenu, are dead from here on.
    windows.clear();
    auto empty = newSite({});
    DocumentWindow &emptyWindow = windowFor(*empty);
    emptyWindow.resize(1200, 800);
    emptyWindow.show();
    waitExposed(emptyWindow);
    // Written out again because showDocumentMenu is tied to the window that has just been
    // destroyed.
    emptyWindow.menuBar()->setActiveAction(emptyWindow.documentMenu()->menuAction());
    waitExposed(*emptyWindow.documentMenu());
    shoot(QStringLiteral("document-menu-no-pages.png"));
    emptyWindow.documentMenu()->close();
}

}  // namespace
