/*
 * Connects a plug-in to the text view it edits: link editing through a panel, and access to the
 * attributes of the selected attachment. Link editing has two halves: a click or the add button
 * stores a character range and requests the panel, and the panel's answer is later applied to that
 * stored range. Media editing works on a cached copy of the attributes, tied to the attachment's
 * position, which goes back into the text when the caller reports a change. A selection change
 * discards that copy.
 */
#include "QMTextViewPluginClient.h"

#include "QMAlert.h"
#include "QMPluginProtocol.h"
#include "QMStyledTextDocument.h"
#include "QMTextAttachmentCell.h"
#include "QMTextView.h"

#include "Platform/NotificationCenter.h"

#include <QAbstractButton>
#include <QTextBlock>

// Setting the same view again returns early, so signals are not connected twice. The old view's
// connections are cut by their stored handles and the cached attributes dropped, since they belong
// to the old text. Null just detaches.
void QMTextViewPluginClient::setProsepaneView(QMTextView *view)
{
    if (view == m_view)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_viewConnections))
        QObject::disconnect(connection);
    m_viewConnections.clear();
    m_currentAttributes.reset();
    m_view = view;
    if (!view)
        return;
    m_viewConnections.append(connect(view, &QMTextView::textEdited, this, [this] { textDidChange(); }));
    m_viewConnections.append(connect(view, &QTextEdit::selectionChanged, this, [this] { selectionDidChange(); }));
    m_viewConnections.append(connect(view, &QMTextView::linkClicked, this, [this](int index) { clickedOnLink(index); }));
    m_viewConnections.append(
        connect(view, &QMTextView::attachmentClicked, this, [this](int index) { clickedOnAttachment(index); }));
    m_viewConnections.append(connect(view, &QMTextView::attachmentDoubleClicked, this,
                                     [this](int index) { doubleClickedOnAttachment(index); }));
    selectionDidChange();
}

// Either button may be null. The closing call gives the buttons their enabled state at once
// instead of at the next selection change.
void QMTextViewPluginClient::setAddAndRemoveLinkButtons(QAbstractButton *add, QAbstractButton *remove)
{
    m_addButton = add;
    m_removeButton = remove;
    if (add)
        connect(add, &QAbstractButton::clicked, this, [this] { onAddLink(); });
    if (remove)
        connect(remove, &QAbstractButton::clicked, this, [this] { onRemoveLink(); });
    selectionDidChange();
}

void QMTextViewPluginClient::selectionDidChange()
{
    const bool selected = m_view && m_view->textCursor().hasSelection();
    if (m_addButton)
        m_addButton->setEnabled(selected);
    if (m_removeButton)
        m_removeButton->setEnabled(selected);
    // Dropped before the broadcast, so an observer that asks for the current attributes in
    // response gets those of the new selection. Pointers handed out by currentMediaAttributes()
    // end here.
    m_currentAttributes.reset();
    broadcastMediaChanged();
}

void QMTextViewPluginClient::onAddLink()
{
    if (!m_view)
        return;
    const QTextCursor cursor = m_view->textCursor();
    // Stored before the panel is requested, because the selection may have moved by the time the
    // panel answers. An empty selection stores an empty range, which panelCompletedWithLink()
    // ignores.
    m_linkRange = {cursor.selectionStart(), cursor.selectionEnd()};
    if (!cursor.hasSelection()) {
        QMAlert::runInfoAlert(QStringLiteral("Apply Link"), QStringLiteral("Please select some text before applying a link."));
        return;
    }
    emit linkPanelRequested(QMLink());
}

void QMTextViewPluginClient::onRemoveLink()
{
    if (!m_view)
        return;
    m_view->removeLink();
    broadcastPluginChanged();
}

// Second half of the link edit; it relies on the range left by onAddLink() or clickedOnLink(). The
// range is selected again first, because applyLink() works on the selection.
void QMTextViewPluginClient::panelCompletedWithLink(const QMLink &link)
{
    if (!m_view || m_linkRange.first >= m_linkRange.second)
        return;
    QTextCursor cursor = m_view->textCursor();
    cursor.setPosition(m_linkRange.first);
    // characterCount() includes the final paragraph separator, so one less is the last valid
    // cursor position. If the text shrank to "hello" (count 6), a stored range of 2 to 9 is cut to
    // 2 to 5.
    cursor.setPosition(std::min(m_linkRange.second, m_view->document()->characterCount() - 1), QTextCursor::KeepAnchor);
    m_view->setTextCursor(cursor);
    m_view->applyLink(QVariant::fromValue(link));
    broadcastPluginChanged();
}

// Returns true when a link was found at the index and the panel requested, and false without
// touching the selection otherwise.
bool QMTextViewPluginClient::clickedOnLink(int index)
{
    if (!m_view)
        return false;
    QTextDocument &document = *m_view->document();
    // Paragraph separators belong to no fragment, so this gives an invalid variant for them. The
    // widening below therefore stops at the paragraph's ends, even if the next paragraph has the
    // same link.
    const auto linkAt = [&document](int position) {
        const QTextBlock block = document.findBlock(position);
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().contains(position))
                return QMStyledTextDocument::linkForCharFormat(document, it.fragment().charFormat());
        return QVariant();
    };
    const QVariant link = linkAt(index);
    if (!link.isValid())
        return false;
    // The link's whole range: as far as the same link goes either way.
    int from = index;
    int to = index + 1;
    // With a link on characters 4 to 7 and a click at 5, from goes down to 4 and to goes up to 8,
    // the exclusive end. The stored range is then 4 to 8, so the panel's answer replaces the whole
    // link and not just the clicked character.
    while (from > 0 && linkAt(from - 1) == link)
        --from;
    while (to < document.characterCount() - 1 && linkAt(to) == link)
        ++to;
    m_linkRange = {from, to};
    QTextCursor cursor(&document);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    m_view->setTextCursor(cursor);
    // The format may hold a QMLink or a plain address; an address is wrapped so that the panel
    // receives one type.
    const QMLink shown = link.metaType() == QMetaType::fromType<QMLink>() ? link.value<QMLink>()
                                                                            : QMLink(link.toString(), false);
    emit linkPanelRequested(shown);
    return true;
}

void QMTextViewPluginClient::clickedOnAttachment(int index)
{
    if (!m_view)
        return;
    QTextCursor cursor(m_view->document());
    cursor.setPosition(index);
    cursor.setPosition(index + 1, QTextCursor::KeepAnchor);
    m_view->setTextCursor(cursor);
    // Needed for a click on an attachment that is already selected, where setTextCursor() changes
    // nothing and the selection handler may stay silent.
    broadcastMediaChanged();
}

void QMTextViewPluginClient::doubleClickedOnAttachment(int index)
{
    if (m_view)
        postDoubleClickedMedia(*m_view, index);
}

// Static so that QMTextViewDefaultDelegate can post the same notification without a client. The
// cursor goes to index + 1 because charFormat() describes the character before it. Posts nothing
// if that character carries no QMTextAttachment.
void QMTextViewPluginClient::postDoubleClickedMedia(const QMTextView &view, int index)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(index + 1);
    const QVariant attachment = cursor.charFormat().property(kQMTextAttachmentProperty);
    if (attachment.metaType() != QMetaType::fromType<QMTextAttachment>())
        return;
    platform::NotificationCenter::defaultCenter().post(kQMPluginDoubleClickedMediaNotification,
                                                       attachment.value<QMTextAttachment>().mediaAttributes());
}

std::optional<std::pair<int, QMTextAttachment>> QMTextViewPluginClient::currentMedia() const
{
    return m_view ? selectedMedia(*m_view) : std::nullopt;
}

// Gives the first attachment in the selection with its position, or nothing. An empty selection
// finds nothing, because no fragment overlaps it.
std::optional<std::pair<int, QMTextAttachment>> QMTextViewPluginClient::selectedMedia(const QMTextView &view)
{
    const QTextCursor selection = view.textCursor();
    const QTextDocument &document = *view.document();
    for (QTextBlock block = document.findBlock(selection.selectionStart());
         block.isValid() && block.position() < selection.selectionEnd(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Clips the fragment to the selection. For a selection from 3 to 8 and an attachment
            // at 5, start is 5 and the end is 6, so it counts; a fragment covering 0 to 3 gives 3
            // against 3 and is skipped.
            const int start = std::max(fragment.position(), selection.selectionStart());
            if (start >= std::min(fragment.position() + fragment.length(), selection.selectionEnd()))
                continue;
            const QVariant attachment = fragment.charFormat().property(kQMTextAttachmentProperty);
            if (attachment.metaType() == QMetaType::fromType<QMTextAttachment>())
                return std::pair{start, attachment.value<QMTextAttachment>()};
        }
    }
    return std::nullopt;
}

// The pointer leads to this object's cached copy, not into the text: edits made through it reach
// the text through currentMediaAttributesChanged(). Repeated calls for the same position keep the
// copy, and with it edits not yet written back. Null when no attachment is selected.
QVariantMap *QMTextViewPluginClient::currentMediaAttributes()
{
    const auto media = currentMedia();
    if (!media)
        return nullptr;
    if (!m_currentAttributes || m_currentAttributes->first != media->first)
        m_currentAttributes = std::pair{media->first, media->second.mediaAttributes()};
    return &m_currentAttributes->second;
}

void QMTextViewPluginClient::currentMediaAttributesChanged()
{
    // Writes back only if a copy was fetched and still belongs to the selected attachment's
    // position; otherwise the attributes of one picture could land on another.
    const auto media = currentMedia();
    if (!media || !m_currentAttributes || m_currentAttributes->first != media->first)
        return;
    // The changed attributes go into the text; setting them empties the cached bytes.
    QMTextAttachment changed = media->second;
    changed.setMediaAttributes(m_currentAttributes->second);
    changed.clearCachedImage();
    QTextCursor cursor(m_view->document());
    cursor.setPosition(media->first);
    cursor.setPosition(media->first + 1, QTextCursor::KeepAnchor);
    QTextCharFormat format = cursor.charFormat();
    format.setProperty(kQMTextAttachmentProperty, QVariant::fromValue(changed));
    cursor.setCharFormat(format);
    // Makes the layout process this one character again, so the attachment is drawn from its new
    // attributes.
    m_view->document()->markContentsDirty(media->first, 1);
}

// Covers the whole text, not just the selection. It reads formats without writing any back, so it
// adds no undo step.
void QMTextViewPluginClient::allMediaAttributesChanged()
{
    if (!m_view)
        return;
    // Copies share their cache cell: emptying one empties the text's.
    const QTextDocument &document = *m_view->document();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QVariant attachment = it.fragment().charFormat().property(kQMTextAttachmentProperty);
            if (attachment.metaType() == QMetaType::fromType<QMTextAttachment>())
                attachment.value<QMTextAttachment>().clearCachedImage();
        }
}
