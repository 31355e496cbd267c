// The list and table dialogs of the text view: what they make is stored text that
// comes back unchanged through the adapter, exports as a table, and every change
// undoes in one step.

#include "FHHTML.h"
#include "QMListInspector.h"
#include "QMStyledTextDocument.h"
#include "QMTableInspector.h"
#include "QMTextView.h"
#include "QMWebSafeFonts.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include "Platform/AttributedString.h"
#include "Platform/Log.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTextList>
#include <QTextTable>

#include <gtest/gtest.h>

using namespace platform;
using namespace qmtest::styles;

namespace {

// The face resolver is installed once, before the first test of the suite builds a document, as
// the stored texts are compared with their fonts included.
class QMTextDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QMWebSafeFonts::installFaceResolver(); }
};

// Positions count in the shown document, where list markers take no characters, unlike in the
// stored text. The first setPosition moves the anchor too, so equal numbers leave a bare cursor.
// The edited cursor is a copy and has no effect until it is handed back to the view.
void select(QMTextView &view, int from, int to)
{
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
}

// Chooses the marker of `tag` in the list as a click does.
void clickMarker(QMListInspector &inspector, qint64 tag)
{
    // Emits the list's click signal directly instead of sending a mouse event, so the row need not
    // be scrolled into sight. The tag is kept in the item's UserRole data; an unknown one is
    // reported as a failure and nothing is emitted.
    QListWidget *list = inspector.markerList();
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->data(Qt::UserRole).toLongLong() == tag) {
            emit list->itemClicked(list->item(row));
            return;
        }
    ADD_FAILURE() << "no marker for tag " << tag;
}

// The cell a paragraph of stored text sits in.
std::optional<TextBlock> cellAt(const AttributedString &text, qsizetype index)
{
    // A missing attribute converts to a default style, so plain text drops out at the next check.
    // Only the first text block is looked at, and one that is no table cell gives nothing.
    const ParagraphStyle style = text.attribute(kParagraphStyleAttributeName, index).value<ParagraphStyle>();
    if (style.textBlocks.isEmpty() || !style.textBlocks.first().isTableCell())
        return std::nullopt;
    return style.textBlocks.first();
}

// Searches for the first occurrence anywhere in the text, so the search text must not turn up
// earlier than the paragraph meant. Text that isn't found fails the test and gives nothing, the
// same answer as for a paragraph outside a table.
std::optional<TextBlock> cellOf(const AttributedString &text, const char *paragraph)
{
    const qsizetype index = text.string().indexOf(QString::fromUtf8(paragraph));
    EXPECT_GE(index, 0) << paragraph;
    return index < 0 ? std::nullopt : cellAt(text, index);
}

// What comes back when the stored text is shown again and read.
AttributedString roundTrip(const AttributedString &text)
{
    // A fresh document has no view, undo history or earlier tables, so only what the stored text
    // carries can come back.
    QTextDocument document;
    QMStyledTextDocument::setText(document, text);
    return QMStyledTextDocument::text(document);
}

// The text and its runs' paragraph styles, for failures.
std::string describe(const AttributedString &text)
{
    // Each run is written with its location, length and attribute names. Paragraph styles add a
    // shortened block identity, so that runs whose blocks differ only by identity can be told
    // apart in a failure message.
    std::string out = text.string().toStdString();
    for (const AttributedString::Run &run : text.runs()) {
        out += " [" + std::to_string(run.location) + "+" + std::to_string(run.length);
        for (auto it = run.attributes.begin(); it != run.attributes.end(); ++it) {
            out += " " + it.key().toStdString();
            if (it.value().metaType() == QMetaType::fromType<ParagraphStyle>())
                for (const TextBlock &block : it.value().value<ParagraphStyle>().textBlocks)
                    out += ":" + std::to_string(quintptr(block.identity()) % 100000);
        }
        out += "]";
    }
    return out;
}

QString xhtml(const AttributedString &text)
{
    FHHTML converter;
    return converter.exportAttributedString(text, QString(), QString());
}

}  // namespace

TEST_F(QMTextDialogsTest, ListDialogAppliesEachMarkerAndTheStoredTextComesBack)
{
    struct Case {
        qint64 tag;
        const char *format;
        const char *first;
        const char *second;
    };
    const Case cases[] = {{1, "{disc}", "\u2022", "\u2022"},         {2, "{circle}", "\u25E6", "\u25E6"},
                          {3, "{square}", "\u25AA", "\u25AA"},       {4, "{decimal}", "1", "2"},
                          {5, "{lower-alpha}", "a", "b"},            {6, "{upper-alpha}", "A", "B"},
                          {7, "{lower-roman}", "i", "ii"},           {8, "{upper-roman}", "I", "II"}};
    const AttributedString text = styled({{"one\ntwo\nthree", helvetica()}});
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.format);
        QMTextView view;
        view.setAttributedString(text);
        // The selection runs from inside "one" to inside "two", which is enough to make both
        // paragraphs items; "three" stays outside the list.
        select(view, 1, 5);
        view.orderFrontListInspector(nullptr);
        QMListInspector *inspector = view.listInspector();
        ASSERT_NE(inspector, nullptr);
        EXPECT_TRUE(inspector->isVisible());
        EXPECT_FALSE(inspector->isModal());
        EXPECT_EQ(inspector->chosenTag(), 0);
        clickMarker(*inspector, testCase.tag);

        // The marker is stored as real characters between two tabs: for tag 4 the first line reads
        // tab, 1, tab, one. Index 1 below is therefore the marker itself, which must carry the
        // list style too.
        const AttributedString listed = view.attributedString();
        EXPECT_EQ(listed.string(), QStringLiteral("\t%1\tone\n\t%2\ttwo\nthree")
                                       .arg(QString::fromUtf8(testCase.first), QString::fromUtf8(testCase.second)));
        EXPECT_EQ(listed.attribute(kParagraphStyleAttributeName, 1).value<ParagraphStyle>().textLists,
                  QList<TextList>{TextList{QString::fromLatin1(testCase.format)}});
        EXPECT_EQ(inspector->chosenTag(), testCase.tag);
        EXPECT_EQ(roundTrip(listed), listed);

        // Shown again, the list draws the same marker.
        QMTextView again;
        again.setAttributedString(listed);
        const QTextList *shown = again.document()->begin().textList();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->format().style(), QMStyledTextDocument::listStyleForMarkerFormat(QString::fromLatin1(testCase.format)));

        // One undo takes the list off both paragraphs, and the open dialog follows without being
        // called.
        view.undo();
        EXPECT_EQ(view.attributedString(), text);
        EXPECT_EQ(inspector->chosenTag(), 0);
    }
}

TEST_F(QMTextDialogsTest, ListDialogFollowsTheSelectionAndAWeirdTagGivesTheDisc)
{
    QMTextView view;
    view.setAttributedString(styled({{"one\ntwo\nthree", helvetica()}}));
    select(view, 0, 5);
    // The toolbar's list button reaches the slot by name.
    ASSERT_TRUE(QMetaObject::invokeMethod(&view, "orderFrontListInspector", Q_ARG(QAction *, nullptr)));
    QMListInspector *inspector = view.listInspector();
    ASSERT_NE(inspector, nullptr);
    view.orderFrontListInspector(nullptr);
    EXPECT_EQ(view.listInspector(), inspector);  // one per view

    LogCapture log;
    inspector->applyMarker(9);
    EXPECT_TRUE(log.contains(QStringLiteral("Found weird tag 9, returning disc")));
    const AttributedString listed = view.attributedString();
    EXPECT_EQ(listed.string(), QStringLiteral("\t\u2022\tone\n\t\u2022\ttwo\nthree"));
    EXPECT_EQ(listed.attribute(kParagraphStyleAttributeName, 1).value<ParagraphStyle>().textLists,
              QList<TextList>{TextList{QStringLiteral("{disc}")}});

    // A bare cursor in the first item changes the marker of the whole list: position 4, in the
    // second item, reports 7 afterwards, while position 9 is outside the list and reports 0.
    select(view, 0, 0);
    clickMarker(*inspector, 7);
    EXPECT_EQ(inspector->chosenTag(), 7);
    select(view, 9, 9);  // in "three"
    EXPECT_EQ(inspector->chosenTag(), 0);
    select(view, 4, 4);
    EXPECT_EQ(inspector->chosenTag(), 7);
}

TEST_F(QMTextDialogsTest, TableDialogInsertsATableThatIsStoredExportedAndUndone)
{
    QMTextView view;
    const AttributedString text = styled({{"before\nafter", helvetica()}});
    view.setAttributedString(text);
    // Position 7 is the start of "after". The table splits that paragraph there, which leaves an
    // empty paragraph in front of the table.
    select(view, 7, 7);
    view.orderFrontTableInspector(nullptr);
    QMTableInspector *inspector = view.tableInspector();
    ASSERT_NE(inspector, nullptr);
    EXPECT_FALSE(inspector->isModal());
    // Outside a table the dialog can insert but has no border to edit; once the cursor stands in
    // the new table the two swap, as checked below.
    EXPECT_TRUE(inspector->insertButton()->isEnabled());
    EXPECT_FALSE(inspector->borderBox()->isEnabled());
    inspector->rowsBox()->setValue(2);
    inspector->columnsBox()->setValue(3);
    inspector->insertButton()->click();

    QTextTable *table = view.textCursor().currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 3);
    EXPECT_FALSE(inspector->insertButton()->isEnabled());
    EXPECT_TRUE(inspector->borderBox()->isEnabled());

    // The whole table goes in one step, and comes back in one.
    view.undo();
    EXPECT_EQ(view.attributedString(), text);
    EXPECT_EQ(view.textCursor().currentTable(), nullptr);
    view.redo();
    // The table is taken from the document again, because the pointer from before the undo need
    // not be valid after it.
    table = qobject_cast<QTextTable *>(view.document()->rootFrame()->childFrames().value(0));
    ASSERT_NE(table, nullptr);

    table->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("a"));
    table->cellAt(1, 2).firstCursorPosition().insertText(QStringLiteral("f"));
    // The six cells are stored row by row, one paragraph each: "a", four empty ones, then "f".
    // That gives five line ends between the two letters.
    const AttributedString stored = view.attributedString();
    // A table stands between two paragraphs: the one split at the cursor, empty here.
    EXPECT_EQ(stored.string(), QStringLiteral("before\n\na\n\n\n\n\nf\nafter"));
    // The line end is part of the search text because a bare "f" would be found in "before" first.
    const std::optional<TextBlock> a = cellOf(stored, "a\n");
    const std::optional<TextBlock> f = cellOf(stored, "f\n");
    ASSERT_TRUE(a && f);
    EXPECT_EQ(a->table(), f->table());
    EXPECT_EQ(a->table()->numberOfColumns(), 3);
    EXPECT_EQ(std::tuple(f->startingRow(), f->startingColumn(), f->rowSpan(), f->columnSpan()), std::tuple(1, 2, 1, 1));
    EXPECT_FALSE(cellOf(stored, "before"));
    EXPECT_FALSE(cellOf(stored, "after"));
    EXPECT_EQ(roundTrip(stored), stored);

    const QString html = xhtml(stored);
    EXPECT_TRUE(html.contains(QStringLiteral(R"(<table border="1.000000" cellpadding="2.000000" cellspacing="2.000000")")))
        << html.toStdString();
    EXPECT_EQ(html.count(QStringLiteral("<tr ")), 2) << html.toStdString();
    EXPECT_EQ(html.count(QStringLiteral("<td ")), 6) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral(">a<br /></td>"))) << html.toStdString();
}

TEST_F(QMTextDialogsTest, TableDialogChangesAreStoredAndUndoInOneStep)
{
    // A heading across both columns over two cells.
    TextTable::Properties properties;
    properties.numberOfColumns = 2;
    const TextTable table(properties);
    TextBlockLayout layout;
    layout.setWidth(1, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Border);
    // tableCell takes the starting row, row span, starting column and column span, so 0, 1, 0, 2
    // is a heading over both columns.
    const AttributedString text = styled({{"before\n", helvetica()},
                                          {"heading\n", helvetica(true) + inCell(TextBlock::tableCell(table, 0, 1, 0, 2, layout))},
                                          {"left\n", helvetica() + inCell(TextBlock::tableCell(table, 1, 1, 0, 1, layout))},
                                          {"right\n", helvetica() + inCell(TextBlock::tableCell(table, 1, 1, 1, 1, layout))},
                                          {"after", helvetica()}});
    // In the document "left" starts at 15 and "right" at 20, so 16 is a bare cursor inside "left",
    // and 16 to 22 reaches into both cells of the second row.
    const auto inLeft = [](QMTextView &view) { select(view, 16, 16); };
    const auto leftAndRight = [](QMTextView &view) { select(view, 16, 22); };

    // The place step sets the cursor or selection before the dialog opens, change drives the
    // dialog's controls, and check gets the table shown afterwards with the stored text read from
    // the view.
    struct Case {
        const char *name;
        int steps;  // changes made, each one undo step
        std::function<void(QMTextView &)> place;
        std::function<void(QMTableInspector &)> change;
        std::function<void(const QTextTable &, const AttributedString &)> check;
    };
    const Case cases[] = {
        {"more rows", 1, inLeft, [](QMTableInspector &inspector) { inspector.rowsBox()->setValue(3); },
         [](const QTextTable &shown, const AttributedString &stored) {
             EXPECT_EQ(shown.rows(), 3);
             EXPECT_EQ(stored.string(), QStringLiteral("before\nheading\nleft\nright\n\n\nafter"));
             // The new row adds two empty paragraphs. The search hits the first of them, so adding
             // 1 lands on the second, the cell at row 2, column 1.
             const std::optional<TextBlock> last = cellAt(stored, stored.string().indexOf(QLatin1String("\n\nafter")) + 1);
             ASSERT_TRUE(last);
             EXPECT_EQ(std::pair(last->startingRow(), last->startingColumn()), std::pair(2LL, 1LL));
             EXPECT_EQ(last->table(), cellOf(stored, "heading")->table());  // one table
         }},
        {"fewer columns", 1, inLeft, [](QMTableInspector &inspector) { inspector.columnsBox()->setValue(1); },
         [](const QTextTable &shown, const AttributedString &stored) {
             EXPECT_EQ(shown.columns(), 1);
             // The column goes with its text, so "right" is gone, and the heading's span shrinks
             // from 2 to 1 to fit.
             EXPECT_EQ(stored.string(), QStringLiteral("before\nheading\nleft\nafter"));
             const std::optional<TextBlock> heading = cellOf(stored, "heading");
             ASSERT_TRUE(heading);
             EXPECT_EQ(heading->columnSpan(), 1);
             EXPECT_EQ(heading->table()->numberOfColumns(), 1);
         }},
        {"border", 1, inLeft, [](QMTableInspector &inspector) { inspector.borderBox()->setValue(3); },
         [](const QTextTable &shown, const AttributedString &stored) {
             EXPECT_EQ(shown.format().border(), 3);
             // Read from "right" although the cursor was in "left": the border belongs to the
             // table, so the new width must reach a cell without the cursor too.
             EXPECT_EQ(cellOf(stored, "right")->layout().width(TextBlockLayout::Border, TextBlockLayout::MinX), 3);
             EXPECT_TRUE(xhtml(stored).contains(QStringLiteral(R"(<table border="3.000000")")));
         }},
        {"padding and spacing", 2, inLeft,
         [](QMTableInspector &inspector) {
             inspector.paddingBox()->setValue(4);
             inspector.spacingBox()->setValue(5);
         },
         [](const QTextTable &, const AttributedString &stored) {
             EXPECT_TRUE(xhtml(stored).contains(QStringLiteral(R"(cellpadding="4.000000" cellspacing="5.000000")")));
         }},
        {"colours", 2, inLeft,
         [](QMTableInspector &inspector) {
             inspector.setBorderColour(QColor(255, 0, 0));
             inspector.setBackgroundColour(QColor(0, 0, 255));
         },
         [](const QTextTable &, const AttributedString &stored) {
             // The background goes to the cell with the cursor, so the colour of "right" stays
             // invalid, which means that none was set.
             EXPECT_EQ(cellOf(stored, "left")->layout().backgroundColor, QColor(0, 0, 255));
             EXPECT_FALSE(cellOf(stored, "right")->layout().backgroundColor.isValid());
             const QString html = xhtml(stored);
             EXPECT_TRUE(html.contains(QStringLiteral(R"(bordercolor="#FF0000")"))) << html.toStdString();
             EXPECT_TRUE(html.contains(QStringLiteral(R"(bgcolor="#0000FF">left)"))) << html.toStdString();
         }},
        {"vertical alignment", 1, leftAndRight,
         [](QMTableInspector &inspector) {
             // Setting the index from code doesn't emit activated, which Qt keeps for a choice by
             // the user, so the test emits it itself. Index 1 stands for Middle.
             inspector.verticalAlignmentBox()->setCurrentIndex(1);
             emit inspector.verticalAlignmentBox()->activated(1);
         },
         [](const QTextTable &, const AttributedString &stored) {
             EXPECT_EQ(cellOf(stored, "left")->layout().verticalAlignment, TextBlockLayout::VerticalAlignment::Middle);
             EXPECT_EQ(cellOf(stored, "right")->layout().verticalAlignment, TextBlockLayout::VerticalAlignment::Middle);
             EXPECT_EQ(cellOf(stored, "heading")->layout().verticalAlignment, TextBlockLayout::VerticalAlignment::Top);
         }},
        {"merge", 1, leftAndRight, [](QMTableInspector &inspector) { inspector.mergeButton()->click(); },
         [](const QTextTable &shown, const AttributedString &stored) {
             // After the merge, grid position 1, 1 is covered by the cell that starts at column 0.
             // Both paragraphs now sit in one cell, so "left" and "right" yield equal blocks.
             EXPECT_EQ(shown.cellAt(1, 1).column(), 0);
             const std::optional<TextBlock> merged = cellOf(stored, "left");
             ASSERT_TRUE(merged);
             EXPECT_EQ(merged->columnSpan(), 2);
             EXPECT_EQ(cellOf(stored, "right"), merged);
         }},
        {"split", 1, [](QMTextView &view) { select(view, 8, 8); },
         [](QMTableInspector &inspector) {
             EXPECT_TRUE(inspector.splitButton()->isEnabled());
             inspector.splitButton()->click();
         },
         [](const QTextTable &shown, const AttributedString &stored) {
             // Splitting gives position 0, 1 its own cell again. It is empty, which shows as the
             // extra empty paragraph between "heading" and "left".
             EXPECT_EQ(shown.cellAt(0, 1).column(), 1);
             EXPECT_EQ(cellOf(stored, "heading")->columnSpan(), 1);
             EXPECT_EQ(stored.string(), QStringLiteral("before\nheading\n\nleft\nright\nafter"));
         }},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QMTextView view;
        view.setAttributedString(text);
        // The text must survive a plain load and read first; otherwise a later difference could
        // not be put down to the dialog.
        ASSERT_EQ(view.attributedString(), text) << describe(view.attributedString()) << "\n" << describe(text);
        testCase.place(view);
        ASSERT_NE(view.textCursor().currentTable(), nullptr);
        view.orderFrontTableInspector(nullptr);
        QMTableInspector *inspector = view.tableInspector();
        EXPECT_EQ(inspector->rowsBox()->value(), 2);
        EXPECT_EQ(inspector->borderBox()->value(), 1);
        testCase.change(*inspector);
        const AttributedString changed = view.attributedString();
        ASSERT_NE(view.textCursor().currentTable(), nullptr);
        testCase.check(*view.textCursor().currentTable(), changed);
        EXPECT_EQ(roundTrip(changed), changed);

        // One step per change; all undone, the table is the one read.
        for (int step = 0; step < testCase.steps; ++step) {
            // Checked before each undo, this shows that no case took fewer steps than listed; the
            // comparison after the loop shows that none took more.
            EXPECT_NE(view.attributedString(), text);
            view.undo();
        }
        EXPECT_EQ(view.attributedString(), text) << describe(view.attributedString()) << "\n" << describe(text);
    }
}

TEST_F(QMTextDialogsTest, TextTypedAfterATableIsInNoCell)
{
    const TextBlock cell = TextBlock::tableCell(TextTable(), 0, 1, 0, 1);
    // The last piece opens with a line end, so an empty paragraph follows the cell. The typing
    // happens there, right behind the table, where cell formatting could leak in.
    const AttributedString text =
        styled({{"x\n", helvetica()}, {"cell\n", helvetica() + inCell(cell)}, {"\nend", helvetica()}});
    QMTextView view;
    view.setAttributedString(text);
    ASSERT_EQ(view.attributedString(), text);
    QTextCursor cursor = view.textCursor();
    // Cell boundaries take one character in the plain text too, so its index serves as a document
    // position: "end" is found at 8, and 7 is the empty paragraph before it.
    cursor.setPosition(int(view.document()->toPlainText().indexOf(QLatin1String("end"))) - 1);
    ASSERT_EQ(cursor.currentTable(), nullptr);
    cursor.insertText(QStringLiteral("typed"));
    const AttributedString typed = view.attributedString();
    EXPECT_EQ(typed.string(), QStringLiteral("x\ncell\ntyped\nend"));
    EXPECT_EQ(cellOf(typed, "cell"), cell);
    EXPECT_FALSE(cellOf(typed, "typed"));
    EXPECT_EQ(roundTrip(typed), typed);
}

TEST_F(QMTextDialogsTest, CommandsOnSelectedCellsKeepTheTable)
{
    TextTable::Properties properties;
    properties.numberOfColumns = 2;
    const TextTable table(properties);
    const TextBlock left = TextBlock::tableCell(table, 0, 1, 0, 1);
    const TextBlock right = TextBlock::tableCell(table, 0, 1, 1, 1);
    // The left cell holds two paragraphs made with the same block, so a command can span
    // paragraphs without leaving the cell.
    const AttributedString text = styled({{"x\n", helvetica()},
                                          {"one\ntwo\n", helvetica() + inCell(left)},
                                          {"three\n", helvetica() + inCell(right)},
                                          {"end", helvetica()}});
    // Within one cell across its paragraphs, and across both cells.
    for (const auto &[from, to, bolded] : {std::tuple(2, 9, "one\ntwo"), std::tuple(3, 13, "ne\ntwo\nthree")}) {
        SCOPED_TRACE(bolded);
        QMTextView view;
        view.setAttributedString(text);
        // In the second case the selection ends at 13, after "thr", yet the last letter of "three"
        // is expected to change as well: a selection over several cells takes each cell whole.
        select(view, from, to);
        view.changeFontSize(2);
        const AttributedString changed = view.attributedString();
        EXPECT_EQ(changed.string(), text.string());
        // A second frame here would mean that the command had split the table or put its text back
        // as a new one.
        EXPECT_EQ(view.document()->rootFrame()->childFrames().size(), 1);
        const auto *shown = qobject_cast<QTextTable *>(view.document()->rootFrame()->childFrames().value(0));
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->childFrames().isEmpty()) << "no table inside a cell";
        EXPECT_EQ(cellOf(changed, "two"), left);
        EXPECT_EQ(cellOf(changed, "three"), right);
        const qsizetype start = changed.string().indexOf(QString::fromLatin1(bolded));
        EXPECT_EQ(changed.attribute(kFontAttributeName, start).value<Font>().pointSize, 14);
        EXPECT_EQ(changed.attribute(kFontAttributeName, start + qsizetype(strlen(bolded)) - 1).value<Font>().pointSize, 14);
        EXPECT_EQ(roundTrip(changed), changed);
        view.undo();
        EXPECT_EQ(view.attributedString(), text) << describe(view.attributedString());
    }
}
