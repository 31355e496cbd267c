/*
 * Builds the table dialog of a text view and turns its controls into edits of the table at the
 * view's cursor. A control's signal calls a setter, which looks up the current table, returns
 * early when nothing would change, and otherwise hands a small function to the view's
 * changeCurrentTable(). In the other direction, the view's cursor, selection and edit signals run
 * updateFromSelection(), which fills the controls with their signals blocked, so that showing a
 * table does not edit it. No table pointer is kept between calls; the view's cursor is the shared
 * state that both directions read.
 */
#include "QMTableInspector.h"

#include "QMStyledTextDocument.h"
#include "QMTextView.h"

#include "Platform/Bundle.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTextTable>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString localized(const char *key, const char *value)
{
    return platform::Bundle::framework().localizedString(QString::fromLatin1(key), QString::fromUtf8(value));
}

// The box for a width of the table's format, 0 to 100 in tenths. With keyboard tracking off,
// valueChanged waits until typing is finished, so entering 12 makes one edit of 12 and not a first
// edit of 1.
QDoubleSpinBox *widthBox(QWidget *parent, const char *name)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(0, 100);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" px"));
    box->setKeyboardTracking(false);
    return box;
}

// The box for a number of rows or columns. The minimum of 1 keeps the dialog from asking for a
// table without rows or columns; keyboard tracking is off for the same reason as in widthBox(),
// and matters more here, since typing 12 over 20 would first cut the table down to 1.
QSpinBox *countBox(QWidget *parent, const char *name, int maximum)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(1, maximum);
    box->setKeyboardTracking(false);
    return box;
}

// An unset brush still answers a colour, so the style is tested first. The invalid colour returned
// for it is what showColour() draws as a struck-out box.
QColor colourOf(const QBrush &brush)
{
    return brush.style() != Qt::NoBrush ? brush.color() : QColor();
}

}  // namespace

// The view is both the parent and the source of the table; m_view is a guarded pointer, so it
// reads as null once the view is destroyed. The row and column limits, 500 and 63, bound what the
// boxes can show as well as what can be typed.
QMTableInspector::QMTableInspector(QMTextView *view)
    : QDialog(view, Qt::Tool),
      m_view(view),
      m_rows(countBox(this, "rowsBox", 500)),
      m_columns(countBox(this, "columnsBox", 63)),
      m_border(widthBox(this, "borderBox")),
      m_padding(widthBox(this, "paddingBox")),
      m_spacing(widthBox(this, "spacingBox")),
      m_borderColour(new QToolButton(this)),
      m_background(new QToolButton(this)),
      m_verticalAlignment(new QComboBox(this)),
      m_merge(new QPushButton(localized("TableMergeCells", "Merge Cells"), this)),
      m_split(new QPushButton(localized("TableSplitCells", "Split Cells"), this)),
      m_insert(new QPushButton(localized("TableInsert", "Insert Table"), this))
{
    setObjectName(QStringLiteral("tableInspector"));
    setWindowTitle(localized("TableInspectorTitle", "Table"));
    setModal(false);
    // The first choice for a new table is 2 by 2. It is set before the signals are connected, so
    // it cannot reach setRows() or setColumns().
    m_rows->setValue(2);
    m_columns->setValue(2);
    m_borderColour->setObjectName(QStringLiteral("borderColourButton"));
    m_background->setObjectName(QStringLiteral("backgroundButton"));
    m_verticalAlignment->setObjectName(QStringLiteral("verticalAlignmentBox"));
    m_verticalAlignment->addItem(localized("TableAlignTop", "Top"), int(VerticalAlignment::Top));
    m_verticalAlignment->addItem(localized("TableAlignMiddle", "Middle"), int(VerticalAlignment::Middle));
    m_verticalAlignment->addItem(localized("TableAlignBottom", "Bottom"), int(VerticalAlignment::Bottom));
    // Push buttons in a dialog are auto-default, so Return in a number box would otherwise press
    // one of them and insert, merge or split while the user meant to confirm a number.
    m_insert->setDefault(false);
    m_insert->setAutoDefault(false);
    m_merge->setAutoDefault(false);
    m_split->setAutoDefault(false);

    auto *form = new QFormLayout;
    form->addRow(localized("TableRows", "Rows:"), m_rows);
    form->addRow(localized("TableColumns", "Columns:"), m_columns);
    form->addRow(localized("TableBorder", "Border:"), m_border);
    form->addRow(localized("TableBorderColour", "Border colour:"), m_borderColour);
    form->addRow(localized("TablePadding", "Cell padding:"), m_padding);
    form->addRow(localized("TableSpacing", "Cell spacing:"), m_spacing);
    form->addRow(localized("TableBackground", "Cell background:"), m_background);
    form->addRow(localized("TableVerticalAlignment", "Vertical alignment:"), m_verticalAlignment);
    auto *cellButtons = new QHBoxLayout;
    cellButtons->addWidget(m_merge);
    cellButtons->addWidget(m_split);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(cellButtons);
    layout->addWidget(m_insert);

    // Outside a table these two setters return at once, and the numbers just stay in the boxes as
    // the choice that insertTable() reads.
    connect(m_rows, &QSpinBox::valueChanged, this, &QMTableInspector::setRows);
    connect(m_columns, &QSpinBox::valueChanged, this, &QMTableInspector::setColumns);
    connect(m_border, &QDoubleSpinBox::valueChanged, this, &QMTableInspector::setBorder);
    connect(m_padding, &QDoubleSpinBox::valueChanged, this, &QMTableInspector::setPadding);
    connect(m_spacing, &QDoubleSpinBox::valueChanged, this, &QMTableInspector::setSpacing);
    // activated is sent for the user's choice and not for setCurrentIndex(), so filling the box
    // from the selection does not come back as an edit.
    connect(m_verticalAlignment, &QComboBox::activated, this, [this](int index) {
        setVerticalAlignment(VerticalAlignment(m_verticalAlignment->itemData(index).toInt()));
    });
    connect(m_borderColour, &QToolButton::clicked, this,
            [this] { chooseColour(m_borderColour, [this](const QColor &colour) { setBorderColour(colour); }); });
    connect(m_background, &QToolButton::clicked, this,
            [this] { chooseColour(m_background, [this](const QColor &colour) { setBackgroundColour(colour); }); });
    connect(m_merge, &QPushButton::clicked, this, &QMTableInspector::mergeCells);
    connect(m_split, &QPushButton::clicked, this, &QMTableInspector::splitCells);
    connect(m_insert, &QPushButton::clicked, this, &QMTableInspector::insertTable);
    // Three signals are needed: the cursor can move without a selection, a selection can change,
    // and an edit can alter the table while the cursor stays where it was.
    connect(view, &QTextEdit::cursorPositionChanged, this, &QMTableInspector::updateFromSelection);
    connect(view, &QTextEdit::selectionChanged, this, &QMTableInspector::updateFromSelection);
    connect(view, &QMTextView::textEdited, this, &QMTableInspector::updateFromSelection);
    updateFromSelection();
}

// Null when the view is gone or its cursor is outside a table, so a non-null answer also tells the
// caller that m_view may be used.
QTextTable *QMTableInspector::currentTable() const
{
    return m_view ? m_view->textCursor().currentTable() : nullptr;
}

// Needs a live view, which callers make sure of through currentTable(). A selection across cells
// gives its rectangle; otherwise the cursor's cell gives its own place and spans, so a merged 2 by
// 2 cell at row 1, column 0 yields {1, 2, 0, 2}. Without either, the counts stay 0 and the
// callers' loops do not run.
std::array<int, 4> QMTableInspector::selectedCells() const
{
    const QTextCursor cursor = m_view->textCursor();
    std::array<int, 4> cells{-1, 0, -1, 0};
    if (cursor.hasComplexSelection()) {
        cursor.selectedTableCells(&cells[0], &cells[1], &cells[2], &cells[3]);
    } else if (QTextTable *table = cursor.currentTable()) {
        const QTextTableCell cell = table->cellAt(cursor.position());
        cells = {cell.row(), cell.rowSpan(), cell.column(), cell.columnSpan()};
    }
    return cells;
}

// Grows or shrinks the table at its end, so the rows that remain keep their numbers and contents.
// Going from 5 rows to 3 calls removeRows(3, 2), which takes away rows 3 and 4, counted from 0.
// The early return for an equal count avoids an empty edit.
void QMTableInspector::setRows(int rows)
{
    QTextTable *table = currentTable();
    if (!table || rows < 1 || rows == table->rows())
        return;
    m_view->changeCurrentTable([rows](QTextTable &shown) {
        if (rows > shown.rows())
            shown.appendRows(rows - shown.rows());
        else
            shown.removeRows(rows, shown.rows() - rows);
    });
}

// The same for columns: going from 2 to 4 appends 2 on the right, and going from 4 to 2 removes
// columns 2 and 3.
void QMTableInspector::setColumns(int columns)
{
    QTextTable *table = currentTable();
    if (!table || columns < 1 || columns == table->columns())
        return;
    m_view->changeCurrentTable([columns](QTextTable &shown) {
        if (columns > shown.columns())
            shown.appendColumns(columns - shown.columns());
        else
            shown.removeColumns(columns, shown.columns() - columns);
    });
}

// Tries the change on a copy of the format first and stops when the copy comes out equal, so that
// an unchanged value leaves no undo step. The change therefore runs twice and must give the same
// result both times, without side effects.
void QMTableInspector::changeTableFormat(const std::function<void(QTextTableFormat &)> &change)
{
    QTextTable *table = currentTable();
    if (!table)
        return;
    QTextTableFormat changed = table->format();
    change(changed);
    if (changed == table->format())
        return;
    m_view->changeCurrentTable([&change](QTextTable &shown) {
        QTextTableFormat format = shown.format();
        change(format);
        shown.setFormat(format);
    });
}

// The range of the box is not applied here: a direct caller's width goes into the format as given.
// The same holds for padding and spacing.
void QMTableInspector::setBorder(double width)
{
    changeTableFormat([width](QTextTableFormat &format) { format.setBorder(width); });
}

void QMTableInspector::setPadding(double width)
{
    changeTableFormat([width](QTextTableFormat &format) { format.setCellPadding(width); });
}

void QMTableInspector::setSpacing(double width)
{
    changeTableFormat([width](QTextTableFormat &format) { format.setCellSpacing(width); });
}

void QMTableInspector::setBorderColour(const QColor &colour)
{
    if (!colour.isValid())
        return;
    changeTableFormat([&colour](QTextTableFormat &format) { format.setBorderBrush(colour); });
}

// Applies a character-format change to the selected cells in two passes: the first collects the
// cells that would really change, the second edits them together. As in changeTableFormat(), the
// change runs twice on a cell, so it must depend on nothing but the format it is given.
void QMTableInspector::changeSelectedCells(const std::function<void(QTextCharFormat &)> &change)
{
    QTextTable *table = currentTable();
    if (!table)
        return;
    const auto [firstRow, rows, firstColumn, columns] = selectedCells();
    QList<QTextTableCell> cells;
    for (int row = firstRow; row < firstRow + rows; ++row)
        for (int column = firstColumn; column < firstColumn + columns; ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            // cellAt() answers the same merged cell for each place it covers, while row() and
            // column() give its top left. Comparing them takes a merged cell once: for one
            // covering columns 0 and 1 of row 0, the place (0, 0) passes and (0, 1) is skipped.
            if (cell.isValid() && cell.row() == row && cell.column() == column) {
                QTextCharFormat format = cell.format();
                change(format);
                if (format != cell.format())
                    cells.append(cell);
            }
        }
    if (cells.isEmpty())
        return;
    m_view->changeCurrentTable([&](QTextTable &) {
        for (QTextTableCell &cell : cells) {
            QTextCharFormat format = cell.format();
            change(format);
            cell.setFormat(format);
        }
    });
}

void QMTableInspector::setBackgroundColour(const QColor &colour)
{
    if (!colour.isValid())
        return;
    changeSelectedCells([&colour](QTextCharFormat &format) { format.setBackground(colour); });
}

// The choice is translated by shownVerticalAlignment() into the document's own alignment value;
// updateFromSelection() uses the same translation to find the item again.
void QMTableInspector::setVerticalAlignment(VerticalAlignment alignment)
{
    changeSelectedCells([alignment](QTextCharFormat &format) {
        format.setVerticalAlignment(QMStyledTextDocument::shownVerticalAlignment(alignment));
    });
}

// Needs a selection that spans cells; text selected inside one cell does not count. The empty
// cursor stands in when the view is gone and has no such selection.
void QMTableInspector::mergeCells()
{
    QTextTable *table = currentTable();
    const QTextCursor cursor = m_view ? m_view->textCursor() : QTextCursor();
    if (!table || !cursor.hasComplexSelection())
        return;
    const auto [firstRow, rows, firstColumn, columns] = selectedCells();
    if (rows * columns < 2)
        return;
    // The argument order differs from selectedCells(): mergeCells() takes both starting places
    // first and then both counts.
    m_view->changeCurrentTable(
        [&](QTextTable &shown) { shown.mergeCells(firstRow, firstColumn, rows, columns); });
}

// Splits the merged cells of the selection, or the cursor's cell, back into single ones. Their
// places are gathered first, so that a selection without merged cells makes no edit. Splitting
// leaves the table's row and column numbers as they were, so the gathered places still hold while
// the loop goes on.
void QMTableInspector::splitCells()
{
    QTextTable *table = currentTable();
    if (!table)
        return;
    const auto [firstRow, rows, firstColumn, columns] = selectedCells();
    QList<std::pair<int, int>> merged;
    for (int row = firstRow; row < firstRow + rows; ++row)
        for (int column = firstColumn; column < firstColumn + columns; ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            if (cell.row() == row && cell.column() == column && (cell.rowSpan() > 1 || cell.columnSpan() > 1))
                merged.append({row, column});
        }
    if (merged.isEmpty())
        return;
    m_view->changeCurrentTable([&merged](QTextTable &shown) {
        // With 1 by 1 as the size, the cell is reduced to its top left place and the rest of its
        // area becomes single cells: a 2 by 3 cell turns into six.
        for (const auto &[row, column] : std::as_const(merged))
            shown.splitCell(row, column, 1, 1);
    });
}

// Checks for a table again, although the button is disabled inside one, because the method is
// public and can be called directly.
void QMTableInspector::insertTable()
{
    if (m_view && !currentTable())
        m_view->insertTable(m_rows->value(), m_columns->value());
}

// Starts the colour dialog at the colour that showColour() stored on the button. Cancelling
// returns an invalid colour, and then nothing is applied.
void QMTableInspector::chooseColour(QToolButton *button, const std::function<void(const QColor &)> &apply)
{
    const QColor colour = QColorDialog::getColor(button->property("colour").value<QColor>(), this, QString(),
                                                 QColorDialog::DontUseNativeDialog);
    if (colour.isValid())
        apply(colour);
}

// Keeps the colour as a property of the button as well as drawing it, since the icon cannot be
// read back by chooseColour().
void QMTableInspector::showColour(QToolButton *button, const QColor &colour)
{
    button->setProperty("colour", colour);
    QPixmap swatch(36, 14);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setPen(Qt::gray);
    if (colour.isValid()) {
        painter.fillRect(swatch.rect(), colour);
    } else {
        // No colour: a struck-out box.
        painter.drawLine(0, swatch.height() - 1, swatch.width() - 1, 0);
    }
    // A one-pixel outline is drawn one pixel beyond the width and height given, so the rectangle
    // is shrunk by 1 to keep the right and bottom edges, at 35 and 13, inside the 36 by 14 swatch.
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    // Painting has to end before the pixmap is handed on as an icon.
    painter.end();
    button->setIcon(swatch);
    button->setIconSize(swatch.size());
}

void QMTableInspector::updateFromSelection()
{
    QTextTable *table = currentTable();
    const bool inTable = table != nullptr;
    // The row and column boxes are left out of this list: they stay usable outside a table, where
    // they hold the size for a new one.
    for (QWidget *control : std::initializer_list<QWidget *>{m_border, m_padding, m_spacing, m_borderColour, m_background,
                                                            m_verticalAlignment, m_merge, m_split})
        control->setEnabled(inTable);
    m_insert->setEnabled(!inTable && m_view);
    if (!inTable)
        return;
    const QTextTableFormat format = table->format();
    // The cell at the cursor's position stands for the whole selection in the background and
    // alignment controls, even if the other cells differ.
    const QTextCharFormat cell = table->cellAt(m_view->textCursor().position()).format();
    // Without the blockers, filling the boxes would edit the table. A table of 600 rows is shown
    // as 500, the box's maximum, and that signal would make setRows() delete 100 rows.
    const QSignalBlocker rows(m_rows), columns(m_columns), border(m_border), padding(m_padding), spacing(m_spacing),
        alignment(m_verticalAlignment);
    m_rows->setValue(table->rows());
    m_columns->setValue(table->columns());
    m_border->setValue(format.border());
    m_padding->setValue(format.cellPadding());
    m_spacing->setValue(format.cellSpacing());
    showColour(m_borderColour, colourOf(format.borderBrush()));
    showColour(m_background, colourOf(cell.background()));
    // An alignment that matches no item is shown as the first one, Top.
    int shownAlignment = 0;
    for (int index = 0; index < m_verticalAlignment->count(); ++index) {
        const auto alignment = VerticalAlignment(m_verticalAlignment->itemData(index).toInt());
        if (QMStyledTextDocument::shownVerticalAlignment(alignment) == cell.verticalAlignment())
            shownAlignment = index;
    }
    m_verticalAlignment->setCurrentIndex(shownAlignment);
    // Starts from disabled, because the button's own state serves as the flag that ends the outer
    // loop once a spanning cell is found.
    m_split->setEnabled(false);
    const auto [firstRow, spannedRows, firstColumn, spannedColumns] = selectedCells();
    for (int row = firstRow; row < firstRow + spannedRows && !m_split->isEnabled(); ++row)
        for (int column = firstColumn; column < firstColumn + spannedColumns; ++column) {
            const QTextTableCell shownCell = table->cellAt(row, column);
            if (shownCell.rowSpan() > 1 || shownCell.columnSpan() > 1)
                m_split->setEnabled(true);
        }
    m_merge->setEnabled(m_view->textCursor().hasComplexSelection());
}
