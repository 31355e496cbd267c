// The toolbar and the commands of the styled-text view.
#include "QMStyledTextView.h"

#include "FHExtensions.h"
#include "QMColorPanel.h"
#include "QMTextView.h"
#include "QMWebView.h"
#include "QMTextViewDefaultDelegate.h"
#include "QMTextViewPluginClient.h"

#include "Platform/Bundle.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// Compared with the data() of the menu bar's top-level actions in popUpFormatSubmenu(); unless a
// menu there carries this number, the pop-ups do not open.
constexpr int kFormatMenuTag = 6004;

QString localized(const char *key, const char *value)
{
    // The keys are plain ASCII, but a default value may hold more, such as the ellipsis of "Import
    // from File…", so it is decoded as UTF-8.
    return platform::Bundle::framework().localizedString(QString::fromLatin1(key), QString::fromUtf8(value));
}

QIcon toolbarImage(const char *name, const char *alternate)
{
    const platform::Bundle &bundle = platform::Bundle::framework();
    QIcon icon = ImageNamedInBundle::imageNamed(QString::fromLatin1(name), bundle);
    if (alternate) {
        // The alternate image is the one shown while the button is on.
        const QString path = bundle.pathForResource(QString::fromLatin1(alternate), QStringLiteral("png"));
        // An image that is not found leaves the icon without a picture of its own for the checked
        // state.
        if (!path.isEmpty())
            icon.addFile(path, QSize(), QIcon::Normal, QIcon::On);
    }
    return icon;
}

// The submenu of the item tagged `tag` among `actions`.
QMenu *submenuTagged(const QList<QAction *> &actions, int tag)
{
    // Looks at the given actions only, not inside their menus, and the first match wins. An action
    // with no data reads as 0, so 0 would match an untagged submenu and is no use as a tag.
    for (QAction *action : actions)
        if (action->menu() && action->data().toInt() == tag)
            return action->menu();
    return nullptr;
}

}  // namespace

// Builds the buttons from one table and then the bar that fills the rest of the row. The order of
// the rows matters: it becomes the order of m_toolbarButtons, from which layoutToolbar() takes
// each button's place and popUpFormatSubmenu() the button to open under.
void QMStyledTextView::setupTextToolbar()
{
    struct Button {
        const char *image;
        const char *alternate;
        const char *toolTipKey;
        const char *toolTip;
        // The member that keeps the button for later use; null where the button is only needed in
        // m_toolbarButtons.
        QAbstractButton *QMStyledTextView::*field;
        // Null marks a font trait button, whose click goes to addFontTrait() with the button
        // itself, as the trait is read from it.
        void (QMStyledTextView::*action)(QAction *);
    };
    static const Button kButtons[] = {
        {"QMTextBar_AddLink", nullptr, "AddLinkButtonToolTip", "Add a link", &QMStyledTextView::m_addLinkButton,
         &QMStyledTextView::onAddLink},
        {"QMTextBar_RemoveLink", nullptr, "RemoveLinkButtonToolTip", "Remove the link",
         &QMStyledTextView::m_removeLinkButton, &QMStyledTextView::onRemoveLink},
        {"QMTextBar_Bold_Normal", "QMTextBar_Bold_Alt", "BoldButtonToolTip", "Bold", &QMStyledTextView::m_boldButton,
         nullptr},
        {"QMTextBar_Italic_Normal", "QMTextBar_Italic_Alt", "ItalicsButtonToolTip", "Italic",
         &QMStyledTextView::m_italicsButton, nullptr},
        {"QMTextBar_Underline_Normal", "QMTextBar_Underline_Alt", "UnderlineButtonToolTip", "Underline",
         &QMStyledTextView::m_underlineButton, &QMStyledTextView::onUnderline},
        {"QMTextBar_FontsAction", nullptr, "FontButtonToolTip", "Fonts", nullptr, &QMStyledTextView::onFontChange},
        {"QMTextBar_AlignLeft_Normal", "QMTextBar_AlignLeft_Alt", "AlignLeftButtonToolTip", "Align left",
         &QMStyledTextView::m_alignLeftButton, &QMStyledTextView::alignLeft},
        {"QMTextBar_AlignCenter_Normal", "QMTextBar_AlignCenter_Alt", "AlignCenterButtonToolTip", "Centre",
         &QMStyledTextView::m_alignCenterButton, &QMStyledTextView::alignCenter},
        {"QMTextBar_AlignRight_Normal", "QMTextBar_AlignRight_Alt", "AlignRightButtonToolTip", "Align right",
         &QMStyledTextView::m_alignRightButton, &QMStyledTextView::alignRight},
        {"QMTextBar_List", nullptr, "ListButtonToolTip", "List", nullptr, &QMStyledTextView::onList},
        {"QMTextBar_HTML", nullptr, "HTMLAttributesButtonToolTip", "HTML markup", nullptr,
         &QMStyledTextView::onApplyHTMLAttribute},
        {"QMTextBar_ColourPicker", nullptr, "ChangeColourButtonToolTip", "Colours", nullptr,
         &QMStyledTextView::onColorPicker},
    };
    for (const Button &spec : kButtons) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(spec.image));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);  // the text keeps the focus and its selection
        button->setIcon(toolbarImage(spec.image, spec.alternate));
        button->setIconSize(QSize(kToolbarButtonWidth, kToolbarHeight));
        button->setToolTip(localized(spec.toolTipKey, spec.toolTip));
        // Only a button with a second image has an on state to show: bold, italic, underline and
        // the three alignments.
        button->setCheckable(spec.alternate != nullptr);
        if (spec.field)
            this->*spec.field = button;
        if (spec.action) {
            const auto action = spec.action;
            // The commands get a null action from here, so one that uses its sender must allow for
            // null.
            connect(button, &QToolButton::clicked, this, [this, action] { (this->*action)(nullptr); });
        } else {
            connect(button, &QToolButton::clicked, this, [this, button] { addFontTrait(button); });
        }
        m_toolbarButtons.append(button);
    }
    m_addLinkButton->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A));
    // addFontTrait() reads this property and hands the number to the text view: 2 from the bold
    // button, 1 from the italic one. A trait button without it would send 0.
    m_boldButton->setProperty("tag", 2);
    m_italicsButton->setProperty("tag", 1);

    m_bar = new QLabel(this);
    m_bar->setObjectName(QStringLiteral("Bar"));
    m_bar->setPixmap(horizontalBarImage());
    m_bar->setScaledContents(true);
    m_bar->lower();
    // Has to come last, since it places m_bar and every button of the list.
    layoutToolbar();
}

// Places the children by hand from the view's present size: the stack on top, the buttons in a row
// along the bottom edge, the bar to the right of them. Needs m_tabView and m_bar to exist. The
// sizes are held at 0 or more, for a view lower than the toolbar or narrower than the row of
// buttons.
void QMStyledTextView::layoutToolbar()
{
    const int w = width();
    const int h = height();
    m_tabView->setGeometry(0, 0, w, std::max(0, h - (kToolbarHeight - 2)));
    // The buttons overlap the tab view's bottom and each other by a point.
    for (int i = 0; i < m_toolbarButtons.size(); ++i) {
        m_toolbarButtons.at(i)->setGeometry(kToolbarButtonSpacing * i, h - kToolbarHeight, kToolbarButtonWidth,
                                            kToolbarHeight);
        m_toolbarButtons.at(i)->raise();
    }
    // The bar starts one past the last button's slot: with the 12 buttons of the table, at 12 *
    // kToolbarButtonSpacing + 1.
    const int barX = kToolbarButtonSpacing * int(m_toolbarButtons.size()) + 1;
    m_bar->setGeometry(barX, h - kToolbarHeight + 1, std::max(0, w - barX), kToolbarHeight);
}

void QMStyledTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manager looks after these children, so every change of size must place them again.
    layoutToolbar();
}

QPixmap QMStyledTextView::horizontalBarImage()
{
    // Loaded on the first call and shared by all views. A missing resource is remembered too, as a
    // null pixmap, and not looked up again.
    static const QPixmap image = [] {
        const QString path = platform::Bundle::framework().pathForResource(QStringLiteral("Bar"), QStringLiteral("png"));
        return path.isEmpty() ? QPixmap() : QPixmap(path);
    }();
    return image;
}

// --- Commands of rich-text mode ----------------------------------------------------

void QMStyledTextView::addFontTrait(QAbstractButton *sender)
{
    if (!isAttributedStringMode() || !sender)
        return;
    m_textView->addFontTrait(sender->property("tag").toInt());
    // The click has already flipped the checkable button by itself, whatever became of the text,
    // so the button states are updated after the change.
    m_defaultDelegate->updateToolbarButtonStatesForTextView(m_textView);
}

void QMStyledTextView::onUnderline(QAction *)
{
    if (!isAttributedStringMode())
        return;
    m_textView->toggleUnderline();
    m_defaultDelegate->updateToolbarButtonStatesForTextView(m_textView);
}

void QMStyledTextView::onAddLink(QAction *)
{
    // Only a selection is linked; the button is disabled without one.
    if (!isAttributedStringMode() || !m_textView->textCursor().hasSelection())
        return;
    // The plug-in client over this text view asks for the link panel.
    auto *client = qobject_cast<QMTextViewPluginClient *>(m_delegate ? m_delegate->pluginForProsepaneView(this) : nullptr);
    // The plug-in may be of another class, or a client of some other text view; then no link is
    // added. onRemoveLink() differs here, as the text view can remove a link without the client.
    if (client && client->prosepaneView() == m_textView)
        client->onAddLink();
}

void QMStyledTextView::onRemoveLink(QAction *)
{
    if (!isAttributedStringMode())
        return;
    auto *client = qobject_cast<QMTextViewPluginClient *>(m_delegate ? m_delegate->pluginForProsepaneView(this) : nullptr);
    // The client goes first when it serves this very text view; otherwise the text view removes
    // the link directly, so the command also works with no delegate or no such plug-in.
    if (client && client->prosepaneView() == m_textView)
        client->onRemoveLink();
    else
        m_textView->removeLink();
}

void QMStyledTextView::applyWebSafeFont(QAction *sender)
{
    if (isAttributedStringMode())
        m_textView->applyWebSafeFont(sender);
}

void QMStyledTextView::onList(QAction *sender)
{
    // Called by name, so the compiler does not check it: renaming orderFrontListInspector or
    // changing its parameter would only show as a failed call at run time. The toolbar button
    // passes a null sender.
    if (isAttributedStringMode())
        QMetaObject::invokeMethod(m_textView, "orderFrontListInspector", Q_ARG(QAction *, sender));
}

void QMStyledTextView::applyMarkupAttributeToSelection(QAction *sender)
{
    if (isAttributedStringMode())
        m_textView->applyMarkupAttributeToSelection(sender);
}

// --- Commands of either mode -------------------------------------------------------

void QMStyledTextView::alignLeft(QAction *)
{
    // As in the other commands of this group, rich text is changed through the text view, while
    // HTML mode sends an editing command by name. In neither mode nothing happens.
    if (isAttributedStringMode())
        m_textView->setAlignment(Qt::AlignLeft);
    else if (isHTMLMode())
        sendToWebView("justifyLeft");
}

void QMStyledTextView::alignCenter(QAction *)
{
    if (isAttributedStringMode())
        m_textView->setAlignment(Qt::AlignHCenter);
    else if (isHTMLMode())
        sendToWebView("justifyCenter");
}

void QMStyledTextView::alignRight(QAction *)
{
    if (isAttributedStringMode())
        m_textView->setAlignment(Qt::AlignRight);
    else if (isHTMLMode())
        sendToWebView("justifyRight");
}

void QMStyledTextView::onIgnoreFormatting(QAction *sender)
{
    if (isAttributedStringMode())
        m_textView->applyIgnoreFormattingToSelection(sender);
    else if (isHTMLMode())
        sendToWebView("ignoreFormatting");
}

void QMStyledTextView::onClearFormatting(QAction *)
{
    if (isAttributedStringMode())
        m_textView->removeFormatting();
    else if (isHTMLMode())
        sendToWebView("removeFormat");
}

void QMStyledTextView::onToggleSmartQuotes(QAction *sender)
{
    if (isAttributedStringMode())
        m_textView->toggleAutomaticQuoteSubstitution(sender);
    else if (isHTMLMode())
        sendToWebView("toggleSmartQuotes");
}

// --- Pop-ups -----------------------------------------------------------------------

void QMStyledTextView::popUpFormatSubmenu(int tag, int index)
{
    // The host's main menu, found by its tags: the kit knows no window class.
    const QMenuBar *menuBar = window()->findChild<QMenuBar *>();
    // Two steps down from the menu bar: first the menu tagged kFormatMenuTag, then the submenu
    // tagged `tag` directly inside it. If either is absent, the command ends without a pop-up.
    QMenu *format = menuBar ? submenuTagged(menuBar->actions(), kFormatMenuTag) : nullptr;
    QMenu *submenu = format ? submenuTagged(format->actions(), tag) : nullptr;
    if (!submenu)
        return;
    // value() gives null for an index outside the list, and the menu then opens at the mouse
    // pointer instead of under the button's lower left corner.
    const QAbstractButton *button = m_toolbarButtons.value(index);
    submenu->popup(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
}

void QMStyledTextView::onFontChange(QAction *)
{
    // 5 is the row of the fonts button in kButtons, counted from 0; it has to follow when rows are
    // added or moved.
    popUpFormatSubmenu(QMTextView::kFontMenuTag, 5);
}

void QMStyledTextView::onApplyHTMLAttribute(QAction *)
{
    // 10 is likewise the row of the HTML markup button.
    popUpFormatSubmenu(QMTextView::kMarkupMenuTag, 10);
}

void QMStyledTextView::onColorPicker(QAction *)
{
    // The button works as a switch: a second click puts the panel away.
    if (QMColorPanel::isVisible())
        QMColorPanel::orderOut();
    else
        QMColorPanel::orderFront(QStringLiteral("QMStyledTextView"));
}

// Makes a new menu on each call and deletes the one before, so a caller must not keep the pointer
// past the next call. The view is the menu's parent and deletes the last one.
QMenu *QMStyledTextView::actionMenu()
{
    delete m_actionMenu.data();
    auto *menu = new QMenu(QStringLiteral("Action Menu"), this);
    menu->setObjectName(QStringLiteral("Action Menu"));
    // Items without an action are shown disabled; a layout may give them one.
    menu->addAction(localized("UseWebSafeFonts", "Use Web-Safe Fonts"))->setEnabled(false);
    QAction *smartQuotes = menu->addAction(localized("UseSmartQuotes", "Use Smart Quotes"));
    smartQuotes->setCheckable(true);
    // The check mark is read once, while the menu is built, from the editor of the current mode; a
    // menu kept for longer would not follow later changes. In neither mode it is off.
    smartQuotes->setChecked(isAttributedStringMode() ? m_textView->automaticQuoteSubstitutionEnabled()
                                                     : isHTMLMode() && m_webView->automaticQuoteSubstitutionEnabled());
    connect(smartQuotes, &QAction::triggered, this, [this, smartQuotes] { onToggleSmartQuotes(smartQuotes); });
    menu->addSeparator();
    menu->addAction(localized("ImportFromFile", "Import from File…"))->setEnabled(false);
    menu->addAction(localized("ExportToFile", "Export to File…"))->setEnabled(false);
    m_actionMenu = menu;
    return menu;
}

void QMStyledTextView::onAction(QAction *)
{
    actionMenu()->popup(QCursor::pos());
}

bool QMStyledTextView::isEditable() const
{
    // Answers for the editor of the current mode; in neither mode the view counts as not editable.
    if (isAttributedStringMode())
        return !m_textView->isReadOnly();
    return isHTMLMode() && m_webView->isEditable();
}

void QMStyledTextView::setEditable(bool editable)
{
    // Reaches the current mode's editor only. The other one keeps its own setting, which
    // isEditable() reports after a change of mode.
    if (isAttributedStringMode())
        m_textView->setReadOnly(!editable);
    else if (isHTMLMode())
        m_webView->setEditable(editable);
}
