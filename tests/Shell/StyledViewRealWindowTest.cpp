// What a person sees of the styled text view, the link panel and the snippets
// window on a real X server, saved as screenshots (in $QM_SCREENSHOTS, else the
// build's "screenshots" folder): a styled-text page in its document window with
// the toolbar, its "Action Menu", the link panel opened from the toolbar for a page
// link, the panel for a page link with its page menu open, and the snippets window
// with a selection and its edit sheet.

#include "ShellTestSupport.h"

#include "QMDocumentController.h"
#include "QMLinkPanel.h"
#include "QMSnippetsWindow.h"
#include "QMStyledTextView.h"
#include "QMTextView.h"

#include "Platform/Bundle.h"
#include "Screenshots.h"

#include <QAbstractButton>
#include <QDir>
#include <QProcess>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

using qmtest::grabScreen;

// Puts the link panel, a styled-text page and the snippets window on a real screen and saves a
// picture at chosen moments, with checks of widget state in between. Windows and menus appear some
// time after they are asked for, so the tests wait for them to be exposed or visible before
// grabbing. Menus are hidden and panels cancelled once their picture is taken, so that they do not
// cover the next one or leave changes behind.
class StyledViewRealWindow : public ShellTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first so that the next line has the last word: the pictures should
        // show real texts and not their lookup keys.
        ShellTest::SetUp();
        platform::Bundle::setLocalizedStringsAnswerKeys(false);
    }
};

}  // namespace

TEST_F(StyledViewRealWindow, LinkPanelForAPageLink)
{
    std::unique_ptr<MyDocument> document = openExample();
    const QList<QMPagePtr> pages = document->tree()->allPages();
    // The first page lends its plugin to the panel and the second is the link's target, so two are
    // needed.
    ASSERT_GE(pages.size(), 2);
    QWidget host;
    host.resize(700, 420);
    host.setWindowTitle(QStringLiteral("Page"));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    // The panel gets a bare pointer to a plugin the document's page holds. Locals are destroyed in
    // reverse order, so the panel goes before the document.
    QMLinkPanel panel(nullptr, pages.first()->plugin().get());
    QMLink link(pages.at(1)->uniqueID(), true);
    link.setTitle(pages.at(1)->title());
    panel.presentPanelWithLink(link, &host);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // For a page link the field shows the target's title instead of its identifier, and is
    // disabled because there is no address to type.
    EXPECT_EQ(panel.urlField()->text(), pages.at(1)->title());
    EXPECT_FALSE(panel.urlField()->isEnabled());
    panel.onToggleCustomLinkAttributes();
    EXPECT_TRUE(grabScreen(QStringLiteral("link-panel-page-link")));

    QMenu *scheme = panel.schemePopUp()->menu();
    // popup returns at once, where exec would block until the menu closed and leave no chance for
    // a picture. The point is the button's lower left corner in screen coordinates.
    scheme->popup(panel.schemePopUp()->mapToGlobal(QPoint(0, panel.schemePopUp()->height())));
    ASSERT_TRUE(qmtest::waitUntil([&] { return scheme->isVisible(); }));
    // Found by object name, so this depends on the panel naming the submenu "pagesMenu".
    QMenu *pagesMenu = scheme->findChild<QMenu *>(QStringLiteral("pagesMenu"));
    scheme->setActiveAction(pagesMenu->menuAction());
    // The submenu is opened by hand at the right end of its entry. actionGeometry is relative to
    // the menu, hence the mapping to the screen; the line before highlights the entry as a
    // hovering pointer would.
    pagesMenu->popup(scheme->mapToGlobal(scheme->actionGeometry(pagesMenu->menuAction()).topRight()));
    ASSERT_TRUE(qmtest::waitUntil([&] { return pagesMenu->isVisible(); }));
    EXPECT_GE(pagesMenu->actions().size(), 1);
    EXPECT_TRUE(grabScreen(QStringLiteral("link-panel-page-menu")));
    pagesMenu->hide();
    scheme->hide();
    panel.onCancel();
}

// The example's home page in its document window: the toolbar under the text with
// a bold word selected, then the "Action Menu" and the link panel over a page link.
TEST_F(StyledViewRealWindow, StyledTextPageToolbarActionMenuAndLinkPanel)
{
    QMDocumentController controller([] { return std::make_shared<MyDocumentHeadlessUserInterface>(); });
    const QString site = dir.file(QStringLiteral("Example.qmsw"));
    // A site is a folder, hence the recursive copy. The test makes text bold, so it works on the
    // copy and leaves the example as it was.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), site}), 0);
    // Set up before the open, so that a window exists for the document when windowForDocument asks
    // for it below.
    DocumentWindow::followController(controller);
    MyDocument *document = controller.openDocumentAtPath(site);
    ASSERT_TRUE(document);
    DocumentWindow *window = DocumentWindow::windowForDocument(document);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QMStyledTextView *view = nullptr;
    // The window may hold styled text views that are not on show, so the search takes a visible
    // one and is repeated until the page has appeared.
    ASSERT_TRUE(qmtest::waitUntil([&] {
        for (QMStyledTextView *shown : window->findChildren<QMStyledTextView *>())
            if (shown->isVisible())
                view = shown;
        return view != nullptr;
    }));
    QMTextView *text = view->textView();
    text->setFocus();
    QTextCursor cursor(text->document());
    // Selects from the start of the text to the end of its first word, giving the bold and link
    // buttons something to act on.
    cursor.setPosition(0);
    cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    text->setTextCursor(cursor);
    view->boldButton()->click();
    EXPECT_TRUE(view->boldButton()->isChecked());
    // The click further down depends on this, as click does nothing on a disabled button.
    EXPECT_TRUE(view->addLinkButton()->isEnabled());
    EXPECT_TRUE(grabScreen(QStringLiteral("styled-view-toolbar")));

    QMenu *actions = view->actionMenu();
    actions->popup(view->mapToGlobal(QPoint(QMStyledTextView::kToolbarButtonSpacing * 12 + 8, view->height())));
    ASSERT_TRUE(qmtest::waitUntil([&] { return actions->isVisible(); }));
    EXPECT_TRUE(grabScreen(QStringLiteral("styled-view-action-menu")));
    actions->hide();

    view->addLinkButton()->click();
    QMLinkPanel *panel = nullptr;
    // findChild also finds a hidden panel, so being visible is tested as well.
    ASSERT_TRUE(qmtest::waitUntil([&] {
        panel = window->findChild<QMLinkPanel *>();
        return panel && panel->isVisible();
    }));
    const QList<QMPagePtr> pages = document->tree()->allPages();
    ASSERT_GE(pages.size(), 2);
    QMLink link(pages.at(1)->uniqueID(), true);
    link.setTitle(pages.at(1)->title());
    // Replaces whatever link the toolbar opened the panel with, so the picture shows a link to the
    // second page.
    panel->setCurrentLink(link);
    EXPECT_EQ(panel->urlField()->text(), pages.at(1)->title());
    EXPECT_TRUE(grabScreen(QStringLiteral("styled-view-link-panel")));
    panel->onCancel();
    // The bold click changed the document; with the count cleared, closing has no unsaved changes
    // to ask about.
    document->clearChangeCount();
    EXPECT_TRUE(controller.closeAllDocuments());
}

TEST_F(StyledViewRealWindow, SnippetsWindow)
{
    QMSnippetsController controller(dir.file(QStringLiteral("Snippets")));
    // std::pair deduces const char * for both members, so literals of different lengths still make
    // one list type. They hold dashes and an ellipsis outside ASCII, hence fromUtf8 below.
    for (const auto &[title, code] : {std::pair{"Page footer", "<footer>\n  <p>&copy; The Harbour Club</p>\n</footer>"},
                                      std::pair{"Map link", "<a href=\"https://maps.example/harbour\">Find us</a>"},
                                      std::pair{"Opening hours", "<table>\n  <tr><td>Mon–Fri</td><td>9–17</td></tr>\n</table>"},
                                      std::pair{"Newsletter form", "<form action=\"subscribe.php\">…</form>"}})
        ASSERT_EQ(controller.saveSnippet({QString(), QString::fromUtf8(title), QString::fromUtf8(code)}), QString());
    QMSnippetsWindow window(controller);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Comes first because setting the current index also changes the selection; the next call then
    // adds to it, ending with rows 1 and 2.
    window.table()->setCurrentIndex(controller.index(1, 0));
    window.table()->selectionModel()->select(QItemSelection(controller.index(1, 0), controller.index(2, 0)),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.table()->setFocus();
    EXPECT_TRUE(grabScreen(QStringLiteral("snippets-window")));

    // Narrows the selection to row 2 but leaves the current index on row 1. The title check below
    // therefore shows that editing follows the selection.
    window.table()->selectionModel()->select(controller.index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window.editSnippet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.editSheet()));
    EXPECT_EQ(window.titleField()->text(), controller.snippets().at(2).title);
    EXPECT_TRUE(grabScreen(QStringLiteral("snippets-edit-sheet")));
    window.cancelEdit();
}
