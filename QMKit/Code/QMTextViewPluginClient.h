#pragma once
// The base of page plug-ins whose content is styled text edited in a QMTextView:
// the glue between that view, the host and the link panel. It enables the add-link
// and remove-link buttons with the selection, asks for the link panel and applies
// its result, announces text and media changes to the host, and answers the host's
// media inspector with the selected attachment's media attributes.
//
// Undo history lives with the view's document (QMTextView), so there is no table
// of undo managers to hand a new view a dead one's stack. Main thread.

#include "Platform/Export.h"
#include "QMAbstractPlugin.h"
#include "QMLink.h"
#include "QMTextAttachment.h"

#include <QPointer>
#include <optional>

class QAbstractButton;
class QMTextView;

class TESSARINE_EXPORT QMTextViewPluginClient : public QMAbstractPlugin {
    Q_OBJECT
public:
    QMTextView *prosepaneView() const { return m_view; }
    // The view whose text this plug-in edits (not owned).
    void setProsepaneView(QMTextView *view);
    // The buttons trigger onAddLink() and onRemoveLink(); enabled with a selection.
    void setAddAndRemoveLinkButtons(QAbstractButton *add, QAbstractButton *remove);

    // With a selection, remembers it and asks for the link panel for a new link;
    // without, the "Apply Link" alert.
    void onAddLink();
    void onRemoveLink();
    // The link panel's result: applied over the remembered range (nothing when empty).
    void panelCompletedWithLink(const QMLink &link);
    // A click on a link: its whole range is remembered and selected, a plain address
    // becomes a QMLink, and the panel is asked for. False outside a link.
    bool clickedOnLink(int index);
    // A click on an attachment selects it; a double click on a QMTextAttachment posts
    // its media attributes for the host's media inspector.
    void clickedOnAttachment(int index);
    void doubleClickedOnAttachment(int index);

    // The first selected QMTextAttachment and its place in the document.
    std::optional<std::pair<int, QMTextAttachment>> currentMedia() const;
    static std::optional<std::pair<int, QMTextAttachment>> selectedMedia(const QMTextView &view);
    // Posts the media attributes of the QMTextAttachment at `index` for the host's
    // media inspector (nothing for another attachment).
    static void postDoubleClickedMedia(const QMTextView &view, int index);
    // Edited in place by the media inspector; currentMediaAttributesChanged() puts them
    // back into the text.
    QVariantMap *currentMediaAttributes() override;
    void currentMediaAttributesChanged() override;
    void allMediaAttributesChanged() override;

signals:
    // The link panel is to show `link` (a new, empty one for onAddLink()).
    void linkPanelRequested(const QMLink &link);

protected:
    // The text changed in the view (once per edit).
    virtual void textDidChange() { broadcastPluginChanged(); }
    void selectionDidChange();

private:
    QPointer<QMTextView> m_view;
    QPointer<QAbstractButton> m_addButton;
    QPointer<QAbstractButton> m_removeButton;
    std::pair<int, int> m_linkRange{0, 0};  // from, to in the view's document
    std::optional<std::pair<int, QVariantMap>> m_currentAttributes;
    QList<QMetaObject::Connection> m_viewConnections;
};
