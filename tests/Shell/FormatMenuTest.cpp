// The window's Format menu: its tagged items, their validation by the focused
// widget when the menu is about to show, and (on a real X server) screenshots of the
// font and markup menus for a person to compare with the menus they stand for.

#include "ShellTestSupport.h"

#include "QMFirstResponder.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTreeView>
#include <QWindow>

namespace {

// Stands in for the text view: answers the Format menu's slots as it would.
class TextViewStandIn : public QWidget {
    Q_OBJECT
public:
    // The tests need this widget to be QApplication::focusWidget(), so it takes focus by every
    // route.
    explicit TextViewStandIn(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    // These three flags are the state that validateMenuItem reports; a test sets them, then has
    // the menu validate again.
    bool rawHTMLSelected = false;
    bool smartQuotes = true;
    bool pictureDialogShown = false;
    // One entry for each slot call, in call order, so a single list comparison checks both which
    // slots ran and in what order.
    QStringList received;

public slots:
    void applyWebSafeFont(QAction *item) { received << QStringLiteral("font ") + item->data().toString(); }
    void applyThemeDefaultFont(QAction *) { received << QStringLiteral("theme default"); }
    void applyMarkupAttributeToSelection(QAction *item)
    {
        received << QStringLiteral("markup ") + item->data().toMap().value(QStringLiteral("tag")).toString();
    }
    void applyIgnoreFormattingToSelection(QAction *) { received << QStringLiteral("raw HTML"); }
    void toggleAutomaticQuoteSubstitution(QAction *) { received << QStringLiteral("quotes"); }
    void takePicture(QAction *) { received << QStringLiteral("picture"); }
    // The result says whether the item is enabled, while the check mark is set on the item as a
    // side effect. Data that is no number, such as a font name, gives 0 from toInt and lands in
    // the default case, which leaves the item enabled.
    bool validateMenuItem(QAction *item)
    {
        switch (item->data().toInt()) {
        case 6001:
            item->setChecked(rawHTMLSelected);
            return true;
        case 6005:
            item->setChecked(smartQuotes);
            return true;
        case 6050:
            return !pictureDialogShown;
        default:
            return true;
        }
    }
};

class FormatMenuTest : public ShellTest {
protected:
    void TearDown() override
    {
        window.reset();
        document.reset();
        ShellTest::TearDown();
    }
    void openWindow()
    {
        document = newSite();
        window = std::make_unique<DocumentWindow>(*document);
        standIn = new TextViewStandIn(window.get());
        standIn->setGeometry(0, 0, 10, 10);
        window->show();
        QApplication::setActiveWindow(window.get());
        standIn->setFocus();
        ASSERT_TRUE(qmtest::waitUntil([this] { return QApplication::focusWidget() == standIn; }));
        format = window->menuBar()->findChild<QMenu *>(QStringLiteral("formatMenu"));
        ASSERT_TRUE(format);
    }
    // Searches the Format menu's own items only, not those of its submenus, and gives null when no
    // item carries the tag. The submenus are reached through their parent items, 6002 for fonts
    // and 6003 for markup.
    QAction *tagged(int tag) const
    {
        for (QAction *item : format->actions())
            if (item->data() == QVariant(tag))
                return item;
        return nullptr;
    }
    std::unique_ptr<MyDocument> document;
    std::unique_ptr<DocumentWindow> window;
    TextViewStandIn *standIn = nullptr;
    QMenu *format = nullptr;
};

}  // namespace

TEST_F(FormatMenuTest, HoldsTheTaggedItemsThatTheFocusedTextAnswers)
{
    openWindow();
    QMenu *fonts = tagged(6002)->menu();
    QMenu *markup = tagged(6003)->menu();
    ASSERT_TRUE(fonts && markup);
    EXPECT_EQ(fonts->actions().first()->text(), QStringLiteral("Theme Default"));
    EXPECT_EQ(fonts->actions().size(), 14);  // the thirteen titles and a separator

    // Validation runs as each menu is about to show.
    standIn->rawHTMLSelected = true;
    standIn->pictureDialogShown = true;
    // Emitting the signal by hand runs the validation without opening a menu. Both rounds are
    // needed: the second shows that check marks and enabled states are also taken back.
    emit format->aboutToShow();
    EXPECT_TRUE(tagged(6001)->isChecked());
    EXPECT_TRUE(tagged(6005)->isChecked());
    EXPECT_FALSE(tagged(6050)->isEnabled());
    standIn->rawHTMLSelected = false;
    standIn->smartQuotes = false;
    standIn->pictureDialogShown = false;
    emit format->aboutToShow();
    EXPECT_FALSE(tagged(6001)->isChecked());
    EXPECT_FALSE(tagged(6005)->isChecked());
    EXPECT_TRUE(tagged(6050)->isEnabled());

    // Each item reaches the focused widget with its item.
    emit fonts->aboutToShow();
    // The submenus validate on their own signals, so each has to be told separately before its
    // items are triggered.
    emit markup->aboutToShow();
    for (QAction *item : {fonts->actions().value(2), fonts->actions().first(), markup->actions().first(), tagged(6001),
                          tagged(6005), tagged(6050)}) {
        // Triggering a disabled action does nothing, so this check names the item at fault instead
        // of leaving a gap in the received list.
        ASSERT_TRUE(item->isEnabled()) << item->text().toStdString();
        item->trigger();
    }
    EXPECT_EQ(standIn->received, (QStringList{"font Arial", "theme default", "markup h1", "raw HTML", "quotes",
                                              "picture"}));

    // With the page list focused nothing answers them.
    window->pageTable()->setFocus();
    // Validation depends on the focused widget, so the focus must really have moved before the
    // menus are asked again.
    ASSERT_TRUE(qmtest::waitUntil([this] { return QApplication::focusWidget() == window->pageTable(); }));
    emit format->aboutToShow();
    emit fonts->aboutToShow();
    for (QAction *item : {tagged(6001), tagged(6005), tagged(6050), fonts->actions().value(2)})
        EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
}

// On a real X server: the Format menu open on its font menu, then on its markup
// menu (build/screenshots/format-fonts.png, format-markup.png).
class FormatMenuRealWindow : public FormatMenuTest {};

TEST_F(FormatMenuRealWindow, FontAndMarkupMenusScreenshots)
{
    openWindow();
    window->resize(900, 600);
    // The menus are placed relative to the window and photographed from the screen, so the window
    // has to be on the screen first.
    ASSERT_TRUE(qmtest::waitUntil([this] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    const QString folder = qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    for (const auto &[tag, name] : {std::pair{6002, "format-fonts.png"}, std::pair{6003, "format-markup.png"}}) {
        const QPoint corner = window->mapToGlobal(QPoint(40, window->menuBar()->height()));
        format->popup(corner);
        ASSERT_TRUE(qmtest::waitUntil([this] { return format->isVisible(); }));
        QMenu *submenu = tagged(tag)->menu();
        // The submenu is opened by hand at the top right corner of its parent item, converted from
        // menu to screen coordinates, so it appears beside that item as it would in use.
        submenu->popup(format->mapToGlobal(format->actionGeometry(tagged(tag)).topRight()));
        ASSERT_TRUE(qmtest::waitUntil(
            [submenu] { return submenu->isVisible() && submenu->windowHandle() && submenu->windowHandle()->isExposed(); }));
        submenu->repaint();
        // Another process takes the picture, so the drawing must have reached the X server before
        // it starts.
        QGuiApplication::sync();
        const QString shot = folder + QLatin1Char('/') + QString::fromLatin1(name);
        // The whole root window is captured with ImageMagick's import, since the menu and its
        // submenu are separate windows.
        EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}),
                  0);
        EXPECT_GT(QFileInfo(shot).size(), 0);
        submenu->close();
        format->close();
        // The next round pops up the same Format menu, so it must be closed before the loop goes
        // on.
        ASSERT_TRUE(qmtest::waitUntil([this] { return !format->isVisible(); }));
    }
}

#include "FormatMenuTest.moc"
