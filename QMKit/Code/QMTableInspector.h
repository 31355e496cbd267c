#pragma once
// The table dialog of a styled-text view. With the cursor outside a table it
// inserts one of the chosen rows and columns at the selection; inside one it edits
// that table: rows and columns (added or taken away at the end), border, cell
// padding and spacing, border colour, and for the selected cells (the cursor's
// cell without a selection) background colour and vertical alignment, and merging
// or splitting them. Every change is one undoable edit of the view
// (QMTextView::changeCurrentTable). It is not modal and follows the view's
// selection. One per view, owned by it. Main thread.

#include "Platform/Export.h"
#include "Platform/TextAttributes.h"

#include <QDialog>
#include <QPointer>
#include <array>
#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;
class QTextTable;
class QTextTableFormat;
class QTextCharFormat;
class QToolButton;
class QMTextView;

class TESSARINE_EXPORT QMTableInspector : public QDialog {
    Q_OBJECT
public:
    using VerticalAlignment = platform::TextBlockLayout::VerticalAlignment;

    explicit QMTableInspector(QMTextView *view);

    // The changes the controls make; each does nothing when the cursor is in no
    // table or the value is the table's already.
    void setRows(int rows);
    void setColumns(int columns);
    void setBorder(double width);
    void setPadding(double width);
    void setSpacing(double width);
    void setBorderColour(const QColor &colour);
    void setBackgroundColour(const QColor &colour);
    void setVerticalAlignment(VerticalAlignment alignment);
    void mergeCells();
    void splitCells();
    // A table of the rows and columns shown, when the cursor is in none.
    void insertTable();

    QSpinBox *rowsBox() const { return m_rows; }
    QSpinBox *columnsBox() const { return m_columns; }
    QDoubleSpinBox *borderBox() const { return m_border; }
    QDoubleSpinBox *paddingBox() const { return m_padding; }
    QDoubleSpinBox *spacingBox() const { return m_spacing; }
    QComboBox *verticalAlignmentBox() const { return m_verticalAlignment; }
    QPushButton *insertButton() const { return m_insert; }
    QPushButton *mergeButton() const { return m_merge; }
    QPushButton *splitButton() const { return m_split; }

public slots:
    // Shows the table the cursor is in (or the choices for a new one).
    void updateFromSelection();

private:
    QTextTable *currentTable() const;
    // The selected cells' places: first row, rows, first column, columns.
    std::array<int, 4> selectedCells() const;
    void changeTableFormat(const std::function<void(QTextTableFormat &format)> &change);
    void changeSelectedCells(const std::function<void(QTextCharFormat &format)> &change);
    void chooseColour(QToolButton *button, const std::function<void(const QColor &)> &apply);
    static void showColour(QToolButton *button, const QColor &colour);

    QPointer<QMTextView> m_view;
    QSpinBox *m_rows;
    QSpinBox *m_columns;
    QDoubleSpinBox *m_border;
    QDoubleSpinBox *m_padding;
    QDoubleSpinBox *m_spacing;
    QToolButton *m_borderColour;
    QToolButton *m_background;
    QComboBox *m_verticalAlignment;
    QPushButton *m_merge;
    QPushButton *m_split;
    QPushButton *m_insert;
};
