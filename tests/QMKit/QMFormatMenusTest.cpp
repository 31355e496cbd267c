/*
 * Checks that the font and markup menus carry what a focused widget needs to act on them. Each
 * styled item holds a slot name, which QMFirstResponder reads back, and data naming the font or
 * markup. Triggering an item calls that slot on the focused widget, and validating a menu asks the
 * same widget whether its items are enabled. FontTaker stands in for the text view and records
 * what arrives, so it has to hold the focus before an item is triggered.
 */
#include "QMFirstResponder.h"
#include "QMMarkupAttributes.h"
#include "QMWebSafeFonts.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A focusable widget that answers the font items, as a text view does.
class FontTaker : public QWidget {
    Q_OBJECT
public:
    FontTaker() { setFocusPolicy(Qt::StrongFocus); }
    QStringList received;
    bool enable = true;

public slots:
    // Items find these slots by name, so the names must equal the strings
    // QMFirstResponder::action() returns for the menu items, such as "applyWebSafeFont".
    void applyWebSafeFont(QAction *item) { received << QStringLiteral("font ") + item->data().toString(); }
    void applyThemeDefaultFont(QAction *) { received << QStringLiteral("theme default"); }
    void applyMarkupAttributeToSelection(QAction *item)
    {
        received << QStringLiteral("markup ") + item->data().toMap().value(QStringLiteral("name")).toString();
    }
    // One flag answers for all items, so a test can flip it between two validations and see the
    // menu follow.
    bool validateMenuItem(QAction *) { return enable; }
};

// Focuses `widget` in its own active window.
bool focus(QWidget *widget)
{
    widget->show();
    widget->activateWindow();
    QApplication::setActiveWindow(widget->window());
    widget->setFocus();
    // The window system may grant activation some time after the request, so the focus is polled
    // for. Callers assert the result, because a trigger sent before the focus arrives would go
    // elsewhere.
    return qmtest::waitUntil([widget] { return QApplication::focusWidget() == widget; });
}

}  // namespace

TEST(FormatMenus, FontMenuIsStyledFromTheTables)
{
    const double systemSize = QApplication::font().pointSizeF();
    const std::optional<platform::Font> times = QMWebSafeFonts::menuItemTitleToFont(QStringLiteral("Times"));
    ASSERT_TRUE(times);
    // The menu title and the font family differ here: "Times" stands for "Times New Roman".
    EXPECT_EQ(times->postScriptName, QStringLiteral("TimesNewRomanPSMT"));
    EXPECT_EQ(times->familyName, QStringLiteral("Times New Roman"));
    EXPECT_EQ(times->pointSize, systemSize);
    // "Theme Default" has no font of its own, so it gets the same empty answer as an unlisted
    // title. Styling still has to tell the two apart.
    EXPECT_FALSE(QMWebSafeFonts::menuItemTitleToFont(QStringLiteral("Theme Default")));
    EXPECT_FALSE(QMWebSafeFonts::menuItemTitleToFont(QStringLiteral("Comic Sans")));

    QMenu menu;
    QAction *themeDefault = menu.addAction(QStringLiteral("Theme Default"));
    QAction *separator = menu.addSeparator();
    QAction *lucida = menu.addAction(QStringLiteral("Lucida Grande"));
    QAction *osaka = menu.addAction(QStringLiteral("Osaka"));
    QAction *unknown = menu.addAction(QStringLiteral("Comic Sans"));
    // A marker value that shows below whether styling overwrote the data of an item it could not
    // match.
    unknown->setData(42);
    // Taken before styling, to prove that the item without a font keeps its look.
    const QFont plainFont = themeDefault->font();
    // Has to exist before styling runs, or the message about the unmatched title would be missed.
    platform::LogCapture log;
    QMWebSafeFonts::styliseFontMenu(&menu);

    EXPECT_EQ(QMFirstResponder::action(themeDefault), "applyThemeDefaultFont");
    EXPECT_EQ(themeDefault->font(), plainFont);
    EXPECT_TRUE(QMFirstResponder::action(separator).isEmpty());
    EXPECT_EQ(QMFirstResponder::action(lucida), "applyWebSafeFont");
    EXPECT_EQ(lucida->font().family(), QStringLiteral("Lucida Grande"));
    EXPECT_EQ(lucida->font().pointSizeF(), systemSize);
    // The data repeats the title, and that string is what the receiving slot reads to learn which
    // font was chosen.
    EXPECT_EQ(lucida->data(), QVariant(QStringLiteral("Lucida Grande")));
    EXPECT_EQ(QMFirstResponder::action(osaka), "applyWebSafeFont");
    // A title without a font keeps its title, data and (no) action.
    EXPECT_TRUE(log.contains(QStringLiteral("No matching font for 'Comic Sans'")));
    EXPECT_TRUE(QMFirstResponder::action(unknown).isEmpty());
    EXPECT_EQ(unknown->data(), QVariant(42));
    EXPECT_EQ(unknown->text(), QStringLiteral("Comic Sans"));
}

TEST(FormatMenus, MarkupMenuFollowsTheKitsList)
{
    // The expected entries come from the framework's own list, so the loop checks that the menu
    // mirrors it entry by entry, while the literal titles further down pin its content and order.
    const std::optional<QVariant> list = platform::plist::readFile(
        platform::Bundle::framework().pathForResource(QStringLiteral("markup"), QStringLiteral("plist")));
    ASSERT_TRUE(list);
    const QVariantList entries = list->toList();
    const std::unique_ptr<QMenu> menu(QMMarkupAttributes::setupMarkupMenu());
    const QList<QAction *> items = menu->actions();
    // Stops the test here on a mismatch, since the loop indexes both lists with the same number.
    ASSERT_EQ(items.size(), entries.size());
    QStringList titles;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariantMap entry = entries[i].toMap();
        if (entry.value(QStringLiteral("separator")).toBool()) {
            EXPECT_TRUE(items[i]->isSeparator()) << i;
            titles << QStringLiteral("-");
            continue;
        }
        // The item carries its whole entry, so keys such as "ptag" and "cleartags" reach the slot
        // along with the name.
        EXPECT_EQ(items[i]->data().toMap(), entry) << i;
        EXPECT_EQ(QMFirstResponder::action(items[i]), "applyMarkupAttributeToSelection");
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
        titles << items[i]->text();
    }
    EXPECT_EQ(titles, (QStringList{"Heading 1", "Heading 2", "Heading 3", "Block Quote", "Preformatted", "Code", "-",
                                   "Clear Markup"}));
    // Index 3 is "Block Quote", counting from "Heading 1" at 0.
    EXPECT_TRUE(items[3]->data().toMap().value(QStringLiteral("ptag")).toBool());
    EXPECT_TRUE(items.last()->data().toMap().value(QStringLiteral("cleartags")).toBool());
}

TEST(FormatMenus, ItemsReachAndAreValidatedByTheFocusedWidget)
{
    QMenu fonts;
    fonts.addAction(QStringLiteral("Theme Default"));
    QAction *georgia = fonts.addAction(QStringLiteral("Georgia"));
    QMWebSafeFonts::styliseFontMenu(&fonts);
    const std::unique_ptr<QMenu> markup(QMMarkupAttributes::setupMarkupMenu());

    FontTaker taker;
    ASSERT_TRUE(focus(&taker));
    georgia->trigger();
    fonts.actions().first()->trigger();
    markup->actions().first()->trigger();
    // Three triggers give three records in the order they were sent, from two different menus.
    EXPECT_EQ(taker.received, (QStringList{"font Georgia", "theme default", "markup Heading 1"}));

    QMFirstResponder::validateMenu(&fonts);
    EXPECT_TRUE(georgia->isEnabled());
    taker.enable = false;
    // Enabled states are computed only when a menu is validated, so the changed flag needs a
    // second pass to show.
    QMFirstResponder::validateMenu(&fonts);
    EXPECT_FALSE(georgia->isEnabled());

    // A focused widget without the slots disables the items and receives nothing.
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    ASSERT_TRUE(focus(&other));
    QMFirstResponder::validateMenu(markup.get());
    EXPECT_FALSE(markup->actions().first()->isEnabled());
    // The return value tells whether a receiver was found. FontTaker still exists but no longer
    // has the focus, so its count stays at 3.
    EXPECT_FALSE(QMFirstResponder::sendAction(georgia));
    EXPECT_EQ(taker.received.size(), 3);
}

#include "QMFormatMenusTest.moc"
