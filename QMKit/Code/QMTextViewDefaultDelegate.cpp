/*
 * Follows one text view's signals and turns them into toolbar state, calls to the styled-text
 * view's delegate, and notifications. An edit, a selection change or a click arrives through
 * connections made in the constructor; the handler updates the buttons where needed, calls the
 * delegate, then posts a notification unless the plug-in is itself a client of the same text view.
 * Selection changes pass a filter on the last anchor and position, so one move is handled once.
 * The view is held weakly, so the handlers test it before use.
 */
#include "QMTextViewDefaultDelegate.h"

#include "QMAbstractPlugin.h"
#include "QMPluginProtocol.h"
#include "QMStyledTextDocument.h"
#include "QMStyledTextView.h"
#include "QMTextAttachment.h"
#include "QMTextAttachmentCell.h"
#include "QMTextView.h"
#include "QMTextViewPluginClient.h"

#include "Platform/NotificationCenter.h"

#include <QAbstractButton>
#include <QTextBlock>

namespace {

// The font manager's trait masks that the bold and italic buttons apply.
constexpr int kAddBoldMask = 2;
constexpr int kRemoveBoldMask = 4;
constexpr int kAddItalicMask = 1;
constexpr int kRemoveItalicMask = 0x1000000;

// A null object becomes an invalid QVariant, not a valid one that holds a null pointer, so a
// receiver can test for "nothing" with isValid().
QVariant asObject(QObject *object)
{
    return object ? QVariant::fromValue(object) : QVariant();
}

// The platform's alignment number of a block: 0 left, 1 right, 2 centre,
// 3 justified, 4 natural (no alignment set).
int alignmentNumber(const QTextBlockFormat &format)
{
    // The property has to be tested first: QTextBlockFormat::alignment() answers AlignLeft when
    // nothing is set, which would make a natural paragraph look like an explicitly left-aligned
    // one.
    if (!format.hasProperty(QTextFormat::BlockAlignment))
        return 4;
    const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
    if (alignment & Qt::AlignRight)
        return 1;
    if (alignment & Qt::AlignHCenter)
        return 2;
    if (alignment & Qt::AlignJustify)
        return 3;
    return alignment & Qt::AlignLeft ? 0 : 4;
}

// Accepts a missing button. setChecked() emits toggled() but not clicked(), so following the caret
// does not run handlers bound to clicks.
void setState(QAbstractButton *button, bool on)
{
    if (button && button->isChecked() != on)
        button->setChecked(on);
}

void setEnabled(QAbstractButton *button, bool enabled)
{
    if (button && button->isEnabled() != enabled)
        button->setEnabled(enabled);
}

}  // namespace

// Both the view and its text view must exist already, since the text view is dereferenced here.
// The connections use this object as context and the text view as sender, so Qt drops them when
// either is destroyed and the captured pointer is not used afterwards.
QMTextViewDefaultDelegate::QMTextViewDefaultDelegate(QMStyledTextView *view) : QObject(view), m_view(view)
{
    QMTextView *textView = view->textView();
    connect(textView, &QMTextView::textEdited, this, [this, textView] { textDidChange(textView); });
    // A caret move is a selection change too; a drag reports both signals once each.
    const auto selectionMoved = [this, textView] {
        // Anchor and position are compared as an ordered pair: selecting 3 to 7 and then 7 to 3
        // counts as a change, while the second signal of one move finds the same pair and stops.
        // The initial -1, -1 matches no real cursor, so the first signal gets through.
        const QTextCursor cursor = textView->textCursor();
        const std::pair<int, int> selection{cursor.anchor(), cursor.position()};
        if (selection == m_lastSelection)
            return;
        m_lastSelection = selection;
        textViewDidChangeSelection(textView);
    };
    connect(textView, &QTextEdit::cursorPositionChanged, this, selectionMoved);
    connect(textView, &QTextEdit::selectionChanged, this, selectionMoved);
    // Changing the typing attributes, such as turning bold on without a selection, moves no
    // cursor, so the selection handler would miss it.
    connect(textView, &QTextEdit::currentCharFormatChanged, this,
            [this, textView] { updateToolbarButtonStatesForTextView(textView); });
    connect(textView, &QMTextView::attachmentClicked, this, [this, textView](int index) { clickedOnCell(textView, index); });
    connect(textView, &QMTextView::attachmentDoubleClicked, this,
            [this, textView](int index) { doubleClickedOnCell(textView, index); });
}

QMAbstractPlugin *QMTextViewDefaultDelegate::plugin() const
{
    return m_view ? m_view->plugin() : nullptr;
}

QMAbstractPlugin *QMTextViewDefaultDelegate::pluginForTextView(QMTextView *) const
{
    return plugin();
}

QM40Document *QMTextViewDefaultDelegate::documentForTextView(QMTextView *textView) const
{
    const QMAbstractPlugin *owner = pluginForTextView(textView);
    return owner ? QMDocumentForPlugin(owner) : nullptr;
}

// Asks the delegate directly instead of going through the view's plugin(). Gives null when the
// view is gone, has no delegate, or the delegate names no plug-in.
QMAbstractPlugin *QMTextViewDefaultDelegate::quietPlugin() const
{
    return m_view && m_view->delegate() ? m_view->delegate()->pluginForProsepaneView(m_view) : nullptr;
}

// Prevents double announcements. The cast gives null for a null plug-in or one of another class,
// and a client attached to a different text view does not count either.
bool QMTextViewDefaultDelegate::clientAnnounces(QMTextView *textView) const
{
    const auto *client = qobject_cast<QMTextViewPluginClient *>(quietPlugin());
    return client && client->prosepaneView() == textView;
}

// The delegate is called before the notification goes out, so it has handled the edit by the time
// observers hear of it. Without a plug-in the notification carries an invalid QVariant.
void QMTextViewDefaultDelegate::textDidChange(QMTextView *textView)
{
    updateToolbarButtonStatesForTextView(textView);
    if (m_view && m_view->delegate())
        m_view->delegate()->textDidChange(m_view);
    if (!clientAnnounces(textView))
        platform::NotificationCenter::defaultCenter().post(kQMPluginChangedNotification, asObject(quietPlugin()));
}

void QMTextViewDefaultDelegate::textViewDidChangeSelection(QMTextView *textView)
{
    updateToolbarButtonStatesForTextView(textView);
    if (m_view && m_view->delegate())
        m_view->delegate()->textViewDidChangeSelection(m_view);
    if (!textView || clientAnnounces(textView))
        return;
    // The first selected picture, else the document (no media selected).
    const auto selected = QMTextViewPluginClient::selectedMedia(*textView);
    // The dynamic_cast reaches the QObject side of the document; if there is no document or it is
    // no QObject, the result is null and an invalid QVariant is posted.
    const QVariant media = selected ? QVariant::fromValue(selected->second)
                                    : asObject(dynamic_cast<QObject *>(documentForTextView(textView)));
    platform::NotificationCenter::defaultCenter().post(kQMMediaChangedNotification, media);
}

void QMTextViewDefaultDelegate::clickedOnCell(QMTextView *textView, int index)
{
    if (m_view && m_view->delegate())
        m_view->delegate()->textViewClickedOnCell(m_view, index);
    if (!textView || clientAnnounces(textView))
        return;
    // Selects the single attachment character. With index 12 the cursor runs from 12 to 13, and
    // charFormat() below describes the character before position 13, which is the attachment
    // itself.
    QTextCursor cursor(textView->document());
    cursor.setPosition(index);
    cursor.setPosition(index + 1, QTextCursor::KeepAnchor);
    textView->setTextCursor(cursor);
    // Posted here as well as from the selection handler, because clicking an attachment that is
    // already selected changes no selection and would otherwise announce nothing.
    platform::NotificationCenter::defaultCenter().post(kQMMediaChangedNotification,
                                                       cursor.charFormat().property(kQMTextAttachmentProperty));
}

void QMTextViewDefaultDelegate::doubleClickedOnCell(QMTextView *textView, int index)
{
    if (m_view && m_view->delegate())
        m_view->delegate()->textViewDoubleClickedOnCell(m_view, index);
    if (!textView || clientAnnounces(textView))
        return;
    QMTextViewPluginClient::postDoubleClickedMedia(*textView, index);
}

void QMTextViewDefaultDelegate::updateToolbarButtonStatesForTextView(QMTextView *textView)
{
    if (!m_view || !textView)
        return;
    const QTextCursor cursor = textView->textCursor();
    const bool selected = cursor.hasSelection();
    QTextCharFormat format;
    if (selected) {
        QTextCursor first(textView->document());
        // QTextCursor::charFormat() describes the character before the cursor, so the position
        // goes one past the start: for a selection from 4 to 9, position 5 reads character 4.
        // Reading at 4 could give the format of the text in front of the selection.
        first.setPosition(cursor.selectionStart() + 1);
        format = first.charFormat();
    } else {
        format = textView->currentCharFormat();
    }
    const QTextBlock block = textView->document()->findBlock(cursor.selectionStart());

    setEnabled(m_view->addLinkButton(), selected);
    setEnabled(m_view->removeLinkButton(),
               selected && QMStyledTextDocument::linkForCharFormat(*textView->document(), format).isValid());

    // Taken from the first selected paragraph, even when the selection spans several. Natural
    // alignment (4) lights the left button; justified (3) lights none of the three.
    const int alignment = alignmentNumber(block.blockFormat());
    setState(m_view->alignLeftButton(), alignment == 0 || alignment == 4);
    setState(m_view->alignCenterButton(), alignment == 2);
    setState(m_view->alignRightButton(), alignment == 1);

    const std::optional<platform::Font> font = QMStyledTextDocument::fontForCharFormat(format);
    const bool bold = font && font->bold;
    const bool italic = font && font->italic;
    // State and tag must change together. For bold text the button is checked and its tag is 4, so
    // a click removes the trait; otherwise it is unchecked with tag 2, so a click adds it. Without
    // a readable font both traits count as off.
    setState(m_view->boldButton(), bold);
    if (QAbstractButton *button = m_view->boldButton())
        button->setProperty("tag", bold ? kRemoveBoldMask : kAddBoldMask);
    setState(m_view->italicsButton(), italic);
    if (QAbstractButton *button = m_view->italicsButton())
        button->setProperty("tag", italic ? kRemoveItalicMask : kAddItalicMask);

    setState(m_view->underlineButton(), format.fontUnderline());
}
