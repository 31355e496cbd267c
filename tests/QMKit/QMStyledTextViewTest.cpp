// The styled-text view's toolbar (offscreen): where its buttons sit, their states
// following the selection, what clicking them does to the text, the pop-ups at the
// buttons, the "Action Menu", and what the default delegate tells the host.

#include "QMColorPanel.h"
#include "QMPluginProtocol.h"
#include "QMStyledTextView.h"
#include "QMTextAttachment.h"
#include "QMTextView.h"
#include "QMTextViewDefaultDelegate.h"
#include "QMTextViewPluginClient.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include "Platform/Bundle.h"
#include "Platform/NotificationCenter.h"

#include <QAbstractButton>
#include <QAction>
#include <QColorDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTextCursor>

#include <gtest/gtest.h>

using namespace platform;
using namespace qmtest::styles;

namespace {

// Not a text view client, unlike ClientPlugin, so when this plug-in owns the view, the notice of
// an edit has to come from the default delegate.
class PlainPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<PlainPlugin>::shared(); }
};

// Both a plug-in and the text view's client. The link buttons need it, and the last test uses it
// to check that an edit is not announced twice.
class ClientPlugin : public QMTextViewPluginClient {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<ClientPlugin>::shared(); }
};

// Tells the view which plug-in it belongs to and counts the text changes passed on to it. The
// plug-in is held as a plain pointer and is not owned, so it has to outlive its use here.
class Owner : public QMStyledTextViewDelegate {
public:
    explicit Owner(QMAbstractPlugin *plugin) : m_plugin(plugin) {}
    QMAbstractPlugin *pluginForProsepaneView(QMStyledTextView *) override { return m_plugin; }
    void textDidChange(QMStyledTextView *) override { ++changes; }
    QMAbstractPlugin *m_plugin;
    int changes = 0;
};

// The notifications of one name posted while it lives, by their objects.
class Posted {
public:
    explicit Posted(const QString &name)
        : m_token(NotificationCenter::defaultCenter().addObserver(
              name, QVariant(), [this](const Notification &n) { objects.append(n.object); }))
    {
    }
    // Declared before the token, so the list exists before the first notification can arrive and
    // is still there when the token is destroyed.
    QVariantList objects;

private:
    ObserverToken m_token;
};

class StyledTextViewTest : public ::testing::Test {
protected:
    // The sizes expected by the geometry test are worked out from this 600 x 300 view.
    void SetUp() override
    {
        view.resize(600, 300);
        view.setDelegate(&owner);
        view.show();
    }
    // Equal positions give a caret. The first setPosition moves the anchor too, the second only
    // the free end. The cursor made here is separate from the view's, so the selection takes
    // effect only once setTextCursor hands it back.
    void select(int from, int to)
    {
        QTextCursor cursor(view.textView()->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        view.textView()->setTextCursor(cursor);
    }
    // Returns a snapshot, so the tests ask again after each click instead of keeping an earlier
    // result.
    AttributedString text() const { return *view.attributedString(); }

    // Tool tips and menu titles are read when the view is made.
    struct KeysAnswered {
        // Has to run before the view is constructed, or the tool tips would be real texts and not
        // the keys that the tests compare. As the first member of the fixture it is built first.
        KeysAnswered() { Bundle::setLocalizedStringsAnswerKeys(true); }
    } keysAnswered;
    PlainPlugin plugin;
    // Members are built in the order written: the owner takes the plug-in's address, and the view
    // is made last, with the keys already switched on. They are destroyed in the reverse order, so
    // the view goes first.
    Owner owner{&plugin};
    QMStyledTextView view;
};

TEST_F(StyledTextViewTest, TwelveButtonsAndTheBarSitAtTheBottom)
{
    // The order of the rows is the order of the buttons from left to right. Other tests pick
    // buttons by these indexes: 5 for fonts, 10 for markup, 11 for colour.
    static const char *const kButtons[][2] = {
        {"QMTextBar_AddLink", "AddLinkButtonToolTip"},
        {"QMTextBar_RemoveLink", "RemoveLinkButtonToolTip"},
        {"QMTextBar_Bold_Normal", "BoldButtonToolTip"},
        {"QMTextBar_Italic_Normal", "ItalicsButtonToolTip"},
        {"QMTextBar_Underline_Normal", "UnderlineButtonToolTip"},
        {"QMTextBar_FontsAction", "FontButtonToolTip"},
        {"QMTextBar_AlignLeft_Normal", "AlignLeftButtonToolTip"},
        {"QMTextBar_AlignCenter_Normal", "AlignCenterButtonToolTip"},
        {"QMTextBar_AlignRight_Normal", "AlignRightButtonToolTip"},
        {"QMTextBar_List", "ListButtonToolTip"},
        {"QMTextBar_HTML", "HTMLAttributesButtonToolTip"},
        {"QMTextBar_ColourPicker", "ChangeColourButtonToolTip"},
    };
    const QList<QAbstractButton *> buttons = view.toolbarButtons();
    // Fatal on a mismatch, because the loop below indexes the list up to 11.
    ASSERT_EQ(buttons.size(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i]->objectName(), kButtons[i][0]);
        EXPECT_EQ(buttons[i]->toolTip(), kButtons[i][1]);
        // The buttons are 33 wide but start 32 apart, so neighbours share one pixel column. Button
        // 11 starts at 352 and ends at 385, which is where the bar image begins.
        EXPECT_EQ(buttons[i]->geometry(), QRect(32 * i, 300 - 24, 33, 24));
        EXPECT_FALSE(buttons[i]->icon().isNull());
        // Only the buttons with an alternate image are toggles.
        EXPECT_EQ(buttons[i]->isCheckable(), QString::fromLatin1(kButtons[i][0]).endsWith("_Normal"));
    }
    EXPECT_EQ(buttons[0], view.addLinkButton());
    EXPECT_EQ(buttons[8], view.alignRightButton());
    EXPECT_EQ(view.addLinkButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A));
    // The bar starts one pixel lower than the buttons, at 277 against 276, and takes the width
    // they leave: 600 - 385 = 215.
    EXPECT_EQ(view.barImageView()->geometry(), QRect(385, 300 - 23, 600 - 385, 24));
    EXPECT_FALSE(view.barImageView()->pixmap().isNull());
    EXPECT_EQ(view.tabView()->geometry(), QRect(0, 0, 600, 300 - 22));
    // The bar grows with the view.
    view.resize(800, 400);
    // Only the width and the vertical position follow the resize: the bar is now 415 wide at y
    // 377, and the buttons keep their x and move down to y 376.
    EXPECT_EQ(view.barImageView()->geometry(), QRect(385, 400 - 23, 800 - 385, 24));
    EXPECT_EQ(buttons[11]->geometry(), QRect(32 * 11, 400 - 24, 33, 24));
}

TEST_F(StyledTextViewTest, ButtonStatesFollowTheSelection)
{
    const QVariantMap italic = font("Helvetica", "Helvetica-Oblique", 12, false, true);
    const QVariantMap link{{kLinkAttributeName, QVariant::fromValue(QMLink("http://fern.example/", false))}};
    // "plain bold italic under linked\ncentre\nright\nleft\njustified"
    view.setAttributedString(styled({{"plain ", helvetica()},
                                     {"bold ", helvetica(true)},
                                     {"italic ", italic},
                                     {"under ", helvetica() + underline(1)},
                                     {"linked\n", helvetica() + link},
                                     {"centre\n", paragraph(TextAlignment::Center)},
                                     {"right\n", paragraph(TextAlignment::Right)},
                                     {"left\n", paragraph(TextAlignment::Left)},
                                     {"justified", paragraph(TextAlignment::Justified)}}));
    const QString s = view.textView()->toPlainText();
    // Gives the first occurrence, so each word used must appear first in the run it stands for:
    // "bold" is at 6, "italic" at 11, "linked" at 24. A word that is missing would give -1.
    const auto at = [&s](const char *word) { return int(s.indexOf(QString::fromLatin1(word))); };
    // The add and remove columns are the enabled states of the link buttons; the other booleans
    // are checked states. Each tag goes with its button's state: 2 for bold off and 4 for bold on,
    // 1 for italic off and 0x1000000 for italic on.
    struct Case {
        const char *what;
        int from, to;
        bool add, remove, left, centre, right, bold;
        int boldTag;
        bool italic;
        int italicTag;
        bool underline;
    };
    // Both link buttons need a selection, so a caret inside the link enables neither. Text without
    // a paragraph style counts as left aligned, while justified text checks none of the three
    // alignment buttons. Where a selection mixes traits its first character decides: 2 to 8 begins
    // in "plain ", so bold stays off although "bo" is bold.
    const Case cases[] = {
        {"caret in plain text", 2, 2, false, false, true, false, false, false, 2, false, 1, false},
        {"plain selection", 0, 3, true, false, true, false, false, false, 2, false, 1, false},
        {"bold selection", at("bold"), at("bold") + 4, true, false, true, false, false, true, 4, false, 1, false},
        {"caret after bold (typing attributes)", at("bold") + 2, at("bold") + 2, false, false, true, false, false,
         true, 4, false, 1, false},
        {"from plain into bold: the start counts", 2, at("bold") + 2, true, false, true, false, false, false, 2, false,
         1, false},
        {"italic selection", at("italic"), at("italic") + 3, true, false, true, false, false, false, 2, true, 0x1000000,
         false},
        {"underlined selection", at("under"), at("under") + 3, true, false, true, false, false, false, 2, false, 1,
         true},
        {"linked selection", at("linked"), at("linked") + 3, true, true, true, false, false, false, 2, false, 1, false},
        {"caret in a link", at("linked") + 2, at("linked") + 2, false, false, true, false, false, false, 2, false, 1,
         false},
        {"centred paragraph", at("centre"), at("centre") + 2, true, false, false, true, false, false, 2, false, 1,
         false},
        {"right paragraph", at("right") + 1, at("right") + 1, false, false, false, false, true, false, 2, false, 1,
         false},
        {"left paragraph", at("left"), at("left") + 1, true, false, true, false, false, false, 2, false, 1, false},
        {"justified paragraph", at("justified"), at("justified") + 1, true, false, false, false, false, false, 2, false,
         1, false},
    };
    // The cases run on one view without a reset, so a button that kept its state from the case
    // before would show up here.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        select(c.from, c.to);
        EXPECT_EQ(view.addLinkButton()->isEnabled(), c.add);
        EXPECT_EQ(view.removeLinkButton()->isEnabled(), c.remove);
        EXPECT_EQ(view.alignLeftButton()->isChecked(), c.left);
        EXPECT_EQ(view.alignCenterButton()->isChecked(), c.centre);
        EXPECT_EQ(view.alignRightButton()->isChecked(), c.right);
        EXPECT_EQ(view.boldButton()->isChecked(), c.bold);
        EXPECT_EQ(view.boldButton()->property("tag").toInt(), c.boldTag);
        EXPECT_EQ(view.italicsButton()->isChecked(), c.italic);
        EXPECT_EQ(view.italicsButton()->property("tag").toInt(), c.italicTag);
        EXPECT_EQ(view.underlineButton()->isChecked(), c.underline);
    }
}

TEST_F(StyledTextViewTest, ButtonsChangeTheSelectionAndTheTypingAttributes)
{
    // "Hello " takes indexes 0 to 5 and "world" 6 to 10, which leaves 11 as the end of the text.
    view.setAttributedString(styled({{"Hello ", helvetica(true)}, {"world", helvetica()}}));
    const auto fontAt = [this](int index) { return text().attribute(kFontAttributeName, index).value<Font>(); };

    // Bold text: the button removes bold, then adds it back.
    select(0, 5);
    // The selection is not set again between the two clicks, so the second one also checks that
    // the first left it in place.
    view.boldButton()->click();
    EXPECT_FALSE(fontAt(0).bold);
    EXPECT_FALSE(view.boldButton()->isChecked());
    EXPECT_EQ(view.boldButton()->property("tag").toInt(), 2);
    view.boldButton()->click();
    EXPECT_TRUE(fontAt(0).bold);
    EXPECT_EQ(view.boldButton()->property("tag").toInt(), 4);

    select(6, 11);
    view.italicsButton()->click();
    EXPECT_TRUE(fontAt(6).italic);
    // "world" was never bold, so adding italic must not bring in another trait.
    EXPECT_FALSE(fontAt(6).bold);
    EXPECT_TRUE(view.italicsButton()->isChecked());
    view.underlineButton()->click();
    // A missing attribute would read as 0 here, so this covers both "not set" and "set to none".
    EXPECT_NE(text().attribute(kUnderlineStyleAttributeName, 8).toLongLong(), 0);
    EXPECT_TRUE(view.underlineButton()->isChecked());
    view.underlineButton()->click();
    // Switching underline off has to take the attribute away; a stored 0 would still be valid and
    // fail.
    EXPECT_FALSE(text().attribute(kUnderlineStyleAttributeName, 8).isValid());

    view.alignCenterButton()->click();
    // Read at index 0 although 6 to 11 is selected: alignment belongs to the paragraph, so the
    // unselected "Hello " takes it as well.
    const auto style = text().attribute(kParagraphStyleAttributeName, 0).value<ParagraphStyle>();
    EXPECT_EQ(style.alignment, TextAlignment::Center);
    EXPECT_TRUE(view.alignCenterButton()->isChecked());
    EXPECT_FALSE(view.alignLeftButton()->isChecked());

    // Without a selection the next typed text takes the trait.
    select(11, 11);
    view.boldButton()->click();
    EXPECT_TRUE(view.boldButton()->isChecked());
    // Inserted through the view's own cursor, because a bare cursor on the document would not know
    // of a trait chosen at the caret. The new character lands at index 11, the old end.
    view.textView()->textCursor().insertText(QStringLiteral("!"));
    EXPECT_TRUE(fontAt(11).bold);
}

TEST_F(StyledTextViewTest, LinkButtonsGoThroughThePluginClient)
{
    ClientPlugin client;
    Owner clientOwner(&client);
    view.setDelegate(&clientOwner);
    // The client has to know the text view before a link is requested, since it is the one that
    // later writes the link into the text.
    client.setProsepaneView(view.textView());
    QList<QMLink> requested;
    // The test plays the host: it records the request where a host would open a panel, and gives
    // the panel's answer by hand below.
    QObject::connect(&client, &QMTextViewPluginClient::linkPanelRequested,
                     [&](const QMLink &link) { requested.append(link); });
    view.setAttributedString(AttributedString(QStringLiteral("Some words")));

    // No selection: no panel and no alert (the button is disabled anyway).
    select(2, 2);
    // Called directly, because click() does nothing on a disabled button and would leave the
    // handler's own check for a selection untried.
    view.onAddLink();
    EXPECT_TRUE(requested.isEmpty());
    select(0, 4);
    view.addLinkButton()->click();
    ASSERT_EQ(requested.size(), 1);
    client.panelCompletedWithLink(QMLink(QStringLiteral("http://fern.example/"), false));
    EXPECT_EQ(text().attribute(kLinkAttributeName, 1).value<QMLink>().href(), "http://fern.example/");
    // Selected again so that the removal does not depend on what the link edit did to the
    // selection.
    select(0, 4);
    EXPECT_TRUE(view.removeLinkButton()->isEnabled());
    view.removeLinkButton()->click();
    EXPECT_FALSE(text().attribute(kLinkAttributeName, 1).isValid());
}

TEST_F(StyledTextViewTest, TheActionMenuHoldsItsFiveEntriesWithTheSmartQuotesTick)
{
    // Turns each entry into one string with its enabled and checked state, so a single list
    // comparison covers order, separators and states.
    const auto entries = [](QMenu *menu) {
        QStringList shown;
        for (QAction *action : menu->actions())
            shown.append(action->isSeparator()
                             ? QStringLiteral("-")
                             : action->text() + (action->isEnabled() ? "" : " (disabled)") + (action->isChecked() ? " ✓" : ""));
        return shown;
    };
    QMenu *menu = view.actionMenu();
    EXPECT_EQ(menu->title(), "Action Menu");
    EXPECT_EQ(entries(menu), (QStringList{"UseWebSafeFonts (disabled)", "UseSmartQuotes ✓", "-",
                                          "ImportFromFile (disabled)", "ExportToFile (disabled)"}));
    menu->actions().at(1)->trigger();
    EXPECT_FALSE(view.textView()->automaticQuoteSubstitutionEnabled());
    // Fetches the menu again rather than reusing the pointer, so the check holds whether the tick
    // is updated in place or on request.
    EXPECT_EQ(entries(view.actionMenu()).at(1), "UseSmartQuotes");
}

TEST_F(StyledTextViewTest, FontAndMarkupButtonsPopUpTheFormatSubmenus)
{
    // The buttons find their submenus by the number stored on the menu action: first the menu
    // tagged 6004 in the menu bar, then 6002 or 6003 inside it.
    QMainWindow window;
    QMenu *format = window.menuBar()->addMenu(QStringLiteral("Format"));
    format->menuAction()->setData(6004);
    // A same-tagged menu elsewhere is not taken.
    QMenu *decoy = window.menuBar()->addMenu(QStringLiteral("Other"));
    // Carries the same number as Fonts but sits outside the 6004 menu, so a search across the
    // whole menu bar could pick it by mistake.
    decoy->addMenu(QStringLiteral("Decoy"))->menuAction()->setData(6002);
    QMenu *fonts = format->addMenu(QStringLiteral("Fonts"));
    fonts->menuAction()->setData(6002);
    fonts->addAction(QStringLiteral("Georgia"));
    QMenu *markup = format->addMenu(QStringLiteral("Markup"));
    markup->menuAction()->setData(6003);
    markup->addAction(QStringLiteral("h1"));
    // Has no parent here because setCentralWidget hands it to the window, which deletes it. It has
    // to sit in that window to reach its menu bar; the fixture's view stands alone.
    auto *styled = new QMStyledTextView;
    window.setCentralWidget(styled);
    window.show();

    styled->toolbarButtons().at(5)->click();
    EXPECT_TRUE(fonts->isVisible());
    EXPECT_FALSE(markup->isVisible());
    // Closed before the next click, so each visibility check speaks for one button only.
    fonts->hide();
    styled->toolbarButtons().at(10)->click();
    EXPECT_TRUE(markup->isVisible());
    markup->hide();
    // Without a menu bar nothing pops up (and nothing fails).
    view.toolbarButtons().at(5)->click();
}

TEST_F(StyledTextViewTest, TheColourButtonShowsAndHidesTheSharedPanel)
{
    // The panel is shared by the whole process, so it is hidden first; left open by other code, it
    // would make the first click hide it.
    QMColorPanel::orderOut();
    view.toolbarButtons().at(11)->click();
    EXPECT_TRUE(QMColorPanel::isVisible());
    // Bringing the panel to the front again must return the same object and leave it visible, so
    // that the next click hides it.
    EXPECT_EQ(QMColorPanel::orderFront(QStringLiteral("QMStyledTextView")), QMColorPanel::sharedPanel());
    view.toolbarButtons().at(11)->click();
    EXPECT_FALSE(QMColorPanel::isVisible());
}

TEST_F(StyledTextViewTest, TheDefaultDelegateTellsTheHostOnce)
{
    // The picture follows "ab" at index 2. Typing "x" ahead of it moves it to 3, which is why 3 to
    // 4 is selected below.
    QMTextAttachment picture(FileWrapper::regularFile(qmtest::pngBytes(2, 2), QStringLiteral("dot.png")));
    AttributedString body(QStringLiteral("ab"));
    body.append(QString(QChar(kAttachmentCharacter)), {{kAttachmentAttributeName, QVariant::fromValue(picture)}});
    view.setAttributedString(body);
    {
        // The inner block ends these two observers before the second half, which counts from zero
        // with its own.
        Posted changed(kQMPluginChangedNotification);
        Posted media(kQMMediaChangedNotification);
        view.textView()->textCursor().insertText(QStringLiteral("x"));
        ASSERT_EQ(changed.objects.size(), 1);
        EXPECT_EQ(changed.objects[0].value<QObject *>(), &plugin);
        EXPECT_EQ(owner.changes, 1);
        // Drops whatever the edit itself posted, so the counts below belong to the two selections.
        media.objects.clear();
        select(3, 4);  // the picture
        ASSERT_EQ(media.objects.size(), 1);
        EXPECT_EQ(media.objects[0].metaType(), QMetaType::fromType<QMTextAttachment>());
        select(0, 1);  // no picture: no document here either
        ASSERT_EQ(media.objects.size(), 2);
        // Leaving the picture is announced as well, with an empty object, so a listener can tell
        // that nothing is selected any more.
        EXPECT_FALSE(media.objects[1].isValid());
    }
    // A plug-in that is the text view's own client announces the edit itself:
    // the host hears of it once.
    ClientPlugin client;
    Owner clientOwner(&client);
    view.setDelegate(&clientOwner);
    client.setProsepaneView(view.textView());
    Posted changed(kQMPluginChangedNotification);
    view.textView()->textCursor().insertText(QStringLiteral("y"));
    EXPECT_EQ(changed.objects.size(), 1);
    // The delegate still hears of the change itself; only the notification must not be doubled.
    EXPECT_EQ(clientOwner.changes, 1);
}

}  // namespace

#include "QMStyledTextViewTest.moc"
