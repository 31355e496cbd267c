#pragma once
// The list dialog of a styled-text view: the eight list markers (tags 1-8, the
// bullets and then the numbers) under two headers. Choosing one makes the selected
// paragraphs a list with that marker (QMTextView::applyListMarker, one undoable
// edit). It is not modal and follows the view's selection: the marker of the list
// the cursor is in is the one shown chosen. One per view, owned by it. Main thread.

#include "Platform/Export.h"

#include <QDialog>
#include <QPointer>

class QListWidget;
class QListWidgetItem;
class QMTextView;

class TESSARINE_EXPORT QMListInspector : public QDialog {
    Q_OBJECT
public:
    explicit QMListInspector(QMTextView *view);

    // Applies the marker of `tag` to the view's selection (another tag: the disc).
    void applyMarker(qint64 tag);
    // The tag of the marker shown chosen, 0 when none.
    qint64 chosenTag() const;
    QListWidget *markerList() const { return m_markers; }

public slots:
    // Shows the choice of the list the cursor is in.
    void updateFromSelection();

private:
    QPointer<QMTextView> m_view;
    QListWidget *m_markers;
};
