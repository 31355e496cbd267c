// What a person sees of the theme panels on a real X server, saved as screenshots
// (in $QM_SCREENSHOTS, else the build's "screenshots" folder): the inspector over
// Harbour's groups, the colour panel with the inspector's accessory, the style
// selector and action menus, the save sheet, and the duplicator with a refused name.

#include "ShellTestSupport.h"

#include "QMThemeDuplicator.h"
#include "QMThemeInspectorController.h"
#include "QMThemeManager.h"
#include "QMThemeVariationController.h"

#include "Platform/Bundle.h"
#include "Screenshots.h"

#include <QColorDialog>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

using qmtest::grabScreen;

class ThemeStylesRealWindow : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        platform::Bundle::setLocalizedStringsAnswerKeys(false);
    }
};

}  // namespace

TEST_F(ThemeStylesRealWindow, InspectorColourPanelMenusSheetAndDuplicator)
{
    std::unique_ptr<MyDocument> document = newSite();
    document->setTheme(QMSiteThemes::themeForName(QStringLiteral("Harbour")));
    DocumentWindow window(*document);
    window.resize(900, 600);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.selectPage(document->pages().first().get());

    // The inspector, opened by the window's command.
    window.performToggleThemesDrawer();
    QMThemeInspectorController *inspector = window.themeInspectorController();
    QWidget *panel = inspector->panel();
    panel->move(920, 40);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(grabScreen(QStringLiteral("theme-inspector")));

    // A swatch opens the shared colour panel with the accessory.
    QMThemeInspectorModel *model = inspector->model();
    const QModelIndex colours = model->index(model->rowCount() - 1, 0);
    inspector->colorCellClicked(model->index(0, QMThemeInspectorModel::EnabledColumn, colours));
    QWidget *accessory = inspector->colorPanelAccessoryView();
    ASSERT_TRUE(qmtest::waitUntil([&] { return accessory->isVisible(); }));
    EXPECT_TRUE(grabScreen(QStringLiteral("theme-colour-panel")));
    accessory->window()->hide();

    // The style selector and the action menu, in a stand-in for the pane that will hold them.
    QMThemeVariationController *styles = window.themeVariationController();
    QWidget pane;
    pane.setWindowTitle(QStringLiteral("Theme Styles"));
    auto *layout = new QVBoxLayout(&pane);
    layout->addWidget(styles->widget());
    layout->addStretch();
    pane.resize(300, 240);
    pane.move(40, 620);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    for (const auto &[button, name] : {std::pair{styles->themeStylesSelectorPopUpButton(), "theme-style-selector"},
                                       std::pair{styles->themeStylesActionPopUpButton(), "theme-style-actions"}}) {
        QMenu *menu = button->menu();
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        ASSERT_TRUE(qmtest::waitUntil([&] { return menu->isVisible(); }));
        EXPECT_TRUE(grabScreen(QString::fromLatin1(name)));
        menu->hide();
    }

    // The save sheet with a name typed.
    styles->onSaveStyle();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(styles->saveStyleAsPanel()));
    QTest::keyClicks(styles->styleNameField(), QStringLiteral("Evening"));
    EXPECT_TRUE(grabScreen(QStringLiteral("theme-style-save-sheet")));
    styles->onCancelSaveStyle();

    // The duplicator refusing a name.
    QMThemeDuplicator::duplicateTheme(QMThemeManager::themeForName(QStringLiteral("Harbour")));
    QDialog *duplicator = QMThemeDuplicator::shared().panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(duplicator));
    QLineEdit *name = QMThemeDuplicator::shared().nameField();
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("../Harbour"));
    EXPECT_FALSE(QMThemeDuplicator::shared().themeNameOK());
    EXPECT_TRUE(grabScreen(QStringLiteral("theme-duplicator-refused")));
    QMThemeDuplicator::shared().onCancel();
}
