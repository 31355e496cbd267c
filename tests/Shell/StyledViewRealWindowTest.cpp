// What a person sees of the link panel and the snippets window on a real X server,
// saved as screenshots (in $QM_SCREENSHOTS, else the build's "screenshots"
// folder): the panel for a page link with its page menu open, and the snippets
// window with a selection and its edit sheet.

#include "ShellTestSupport.h"

#include "QMLinkPanel.h"
#include "QMSnippetsWindow.h"

#include "Platform/Bundle.h"

#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

bool grabScreen(const QString &name)
{
    const QString folder = qEnvironmentVariableIsSet("QM_SCREENSHOTS") ? qEnvironmentVariable("QM_SCREENSHOTS")
                                                                        : qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    QTest::qWait(300);  // painted
    return QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

class StyledViewRealWindow : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        platform::Bundle::setLocalizedStringsAnswerKeys(false);
    }
};

}  // namespace

TEST_F(StyledViewRealWindow, LinkPanelForAPageLink)
{
    std::unique_ptr<MyDocument> document = openExample();
    const QList<QMPagePtr> pages = document->tree()->allPages();
    ASSERT_GE(pages.size(), 2);
    QWidget host;
    host.resize(700, 420);
    host.setWindowTitle(QStringLiteral("Page"));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    QMLinkPanel panel(nullptr, pages.first()->plugin().get());
    QMLink link(pages.at(1)->uniqueID(), true);
    link.setTitle(pages.at(1)->title());
    panel.presentPanelWithLink(link, &host);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.urlField()->text(), pages.at(1)->title());
    EXPECT_FALSE(panel.urlField()->isEnabled());
    panel.onToggleCustomLinkAttributes();
    EXPECT_TRUE(grabScreen(QStringLiteral("link-panel-page-link")));

    QMenu *scheme = panel.schemePopUp()->menu();
    scheme->popup(panel.schemePopUp()->mapToGlobal(QPoint(0, panel.schemePopUp()->height())));
    ASSERT_TRUE(qmtest::waitUntil([&] { return scheme->isVisible(); }));
    QMenu *pagesMenu = scheme->findChild<QMenu *>(QStringLiteral("pagesMenu"));
    scheme->setActiveAction(pagesMenu->menuAction());
    pagesMenu->popup(scheme->mapToGlobal(scheme->actionGeometry(pagesMenu->menuAction()).topRight()));
    ASSERT_TRUE(qmtest::waitUntil([&] { return pagesMenu->isVisible(); }));
    EXPECT_GE(pagesMenu->actions().size(), 1);
    EXPECT_TRUE(grabScreen(QStringLiteral("link-panel-page-menu")));
    pagesMenu->hide();
    scheme->hide();
    panel.onCancel();
}

TEST_F(StyledViewRealWindow, SnippetsWindow)
{
    QMSnippetsController controller(dir.file(QStringLiteral("Snippets")));
    for (const auto &[title, code] : {std::pair{"Page footer", "<footer>\n  <p>&copy; The Harbour Club</p>\n</footer>"},
                                      std::pair{"Map link", "<a href=\"https://maps.example/harbour\">Find us</a>"},
                                      std::pair{"Opening hours", "<table>\n  <tr><td>Mon–Fri</td><td>9–17</td></tr>\n</table>"},
                                      std::pair{"Newsletter form", "<form action=\"subscribe.php\">…</form>"}})
        ASSERT_EQ(controller.saveSnippet({QString(), QString::fromUtf8(title), QString::fromUtf8(code)}), QString());
    QMSnippetsWindow window(controller);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.table()->setCurrentIndex(controller.index(1, 0));
    window.table()->selectionModel()->select(QItemSelection(controller.index(1, 0), controller.index(2, 0)),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.table()->setFocus();
    EXPECT_TRUE(grabScreen(QStringLiteral("snippets-window")));

    window.table()->selectionModel()->select(controller.index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window.editSnippet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.editSheet()));
    EXPECT_EQ(window.titleField()->text(), controller.snippets().at(2).title);
    EXPECT_TRUE(grabScreen(QStringLiteral("snippets-edit-sheet")));
    window.cancelEdit();
}
