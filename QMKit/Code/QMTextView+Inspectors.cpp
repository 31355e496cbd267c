// The list and table dialogs of the text view, and the table edits they make.

#include "QMListInspector.h"
#include "QMStyledTextDocument.h"
#include "QMTableInspector.h"
#include "QMTextAttachmentCell.h"
#include "QMTextView.h"

#include <QTextTable>

namespace {

// Brings a tool window up beside its view the first time, and to the front.
void orderFront(QDialog *dialog, bool first, QWidget *view)
{
    if (first && view->isVisible())
        dialog->move(view->mapToGlobal(QPoint(view->width() + 12, 0)));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace

QMListInspector *QMTextView::listInspector() const
{
    return m_listInspector;
}

QMTableInspector *QMTextView::tableInspector() const
{
    return m_tableInspector;
}

void QMTextView::orderFrontListInspector(QAction *)
{
    const bool first = !m_listInspector;
    if (first)
        m_listInspector = new QMListInspector(this);
    orderFront(m_listInspector, first, this);
}

void QMTextView::orderFrontTableInspector(QAction *)
{
    const bool first = !m_tableInspector;
    if (first)
        m_tableInspector = new QMTableInspector(this);
    orderFront(m_tableInspector, first, this);
}

QTextTable *QMTextView::insertTable(int rows, int columns)
{
    if (rows < 1 || columns < 1 || textCursor().currentTable())
        return nullptr;
    QTextTable *table = nullptr;
    editAsOneStep([&](QTextCursor &cursor) {
        // The cells type in the selection's character style, without its paragraph's.
        QTextCharFormat typing = cursor.charFormat();
        QVariantMap other = typing.property(kQMOtherAttributesProperty).toMap();
        if (other.remove(platform::kParagraphStyleAttributeName))
            typing.setProperty(kQMOtherAttributesProperty, other);
        typing.clearProperty(kQMTextAttachmentProperty);
        typing.setObjectType(QTextFormat::NoObject);
        cursor.setPosition(cursor.selectionStart());
        QTextTableFormat format;
        format.setBorder(1);
        format.setCellPadding(2);
        format.setCellSpacing(2);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        table = cursor.insertTable(rows, columns, format);
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                QTextCharFormat cellFormat = typing;
                cellFormat.setObjectType(QTextFormat::TableCellObject);
                cell.setFormat(cellFormat);
            }
    });
    QTextCursor inFirstCell = table->cellAt(0, 0).firstCursorPosition();
    setTextCursor(inFirstCell);
    return table;
}

bool QMTextView::changeCurrentTable(const std::function<void(QTextTable &)> &change)
{
    QTextTable *table = textCursor().currentTable();
    if (!table)
        return false;
    editAsOneStep([&](QTextCursor &) {
        // Edited, the table is no longer the one read: it is stored from what it shows.
        QTextTableFormat format = table->format();
        if (format.hasProperty(kQMTextTableProperty)) {
            format.clearProperty(kQMTextTableProperty);
            table->setFormat(format);
        }
        change(*table);
    });
    return true;
}
