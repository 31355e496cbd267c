/*
 * Converts between the platform's AttributedString and a QTextDocument, in both directions. On the
 * way in, run attributes become character formats and the string is cut into blocks, lists and
 * tables, with what Qt cannot express kept in custom properties next to what it shows. On the way
 * out, text() walks the blocks and compares what each one shows with what was recorded at loading:
 * a font, marker, paragraph style or table cell that still matches is given back as stored, and
 * one that differs is rebuilt. Links sit in a table owned by the document, so a character format
 * holding a link key only has meaning together with that document.
 */
#include "QMStyledTextDocument.h"

#include "QMLink.h"
#include "QMStyledText.h"
#include "QMTextAttachment.h"
#include "QMTextAttachmentCell.h"
#include "QMWebSafeFonts.h"

#include <QHash>
#include <QTextBlock>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

using platform::AttributedString;
using platform::Font;
using platform::ParagraphStyle;
using platform::TextAlignment;
using platform::TextBlock;
using platform::TextBlockLayout;
using platform::TextList;

namespace {

// Of block formats: the alignment and list chain the block was read with, so that
// runs keep their own paragraph styles until the user changes the block.
constexpr int kLoadedBlockProperty = QTextFormat::UserProperty + 10;
// The list chain a block read from the text goes into (cleared once it is in a list).
constexpr int kPendingListProperty = QTextFormat::UserProperty + 11;

// The table is found again by this object name among the document's direct children; no other
// pointer to it is kept.
const QString kLinkTableName = QStringLiteral("QMTextLinkTable");

// The document's links, by key: formats hold keys, never the links themselves.
class LinkTable : public QObject {
public:
    using QObject::QObject;
    // Keys start at 1, being the list's size after the append, so the 0 that intProperty() gives
    // for an absent property matches no link. Entries are never removed, which keeps the keys held
    // by formats valid. Adding an equal link again yields a new key, and so a different format.
    int add(const QVariant &link)
    {
        m_links.append(link);
        return int(m_links.size());
    }
    // A key outside 1 to the number of links gives an invalid QVariant, which callers take as no
    // link.
    QVariant link(int key) const { return key > 0 && key <= m_links.size() ? m_links.at(key - 1) : QVariant(); }

private:
    QVariantList m_links;
};

// LinkTable has no Q_OBJECT macro, so the lookup goes by name on plain QObject and dynamic_cast
// then checks the type. The result is null until a first link has been added to the document.
const LinkTable *linkTable(const QTextDocument &document)
{
    return dynamic_cast<const LinkTable *>(
        document.findChild<const QObject *>(kLinkTableName, Qt::FindDirectChildrenOnly));
}

// Creates the table on first use. The document is its QObject parent and deletes it, so callers
// must not. The const_cast is sound because the document passed in here is itself not const.
LinkTable *linkTable(QTextDocument &document)
{
    if (auto *table = const_cast<LinkTable *>(linkTable(std::as_const(document))))
        return table;
    auto *table = new LinkTable(&document);
    table->setObjectName(kLinkTableName);
    return table;
}

// The character that ended a paragraph is not lost: anything but '\n' is stored on the block that
// follows it, and text() writes it back. U+2028 is not a separator here and stays inside its
// block.
bool isSeparator(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator;
}

// The type must match exactly, with no conversion tried. An empty result means the run has no
// paragraph style at all, which applyBlockState and setCell treat differently from a default one.
std::optional<ParagraphStyle> paragraphStyle(const QVariantMap &attributes)
{
    const QVariant value = attributes.value(platform::kParagraphStyleAttributeName);
    if (value.metaType() != QMetaType::fromType<ParagraphStyle>())
        return std::nullopt;
    return value.value<ParagraphStyle>();
}

// Wraps the chain in a form that fits a format property and can be compared as a QVariant. The
// order matters: the last entry is the innermost list, the one that draws the marker.
QVariantList listChainVariant(const QList<TextList> &lists)
{
    QVariantList chain;
    for (const TextList &list : lists)
        chain.append(QVariant::fromValue(list));
    return chain;
}

// Undoes listChainVariant. An invalid variant converts to an empty list, so a missing property
// reads as no lists.
QList<TextList> listChain(const QVariant &variant)
{
    QList<TextList> chain;
    for (const QVariant &entry : variant.toList())
        chain.append(entry.value<TextList>());
    return chain;
}

// Natural has no Qt counterpart and gives nothing, so callers leave the block's alignment property
// unset; alignmentOfBlock reads that absence back as Natural.
std::optional<Qt::Alignment> shownAlignment(TextAlignment alignment)
{
    switch (alignment) {
    case TextAlignment::Left:
        return Qt::AlignLeft;
    case TextAlignment::Right:
        return Qt::AlignRight;
    case TextAlignment::Center:
        return Qt::AlignHCenter;
    case TextAlignment::Justified:
        return Qt::AlignJustify;
    case TextAlignment::Natural:
        break;
    }
    return std::nullopt;
}

TextAlignment alignmentOfBlock(const QTextBlockFormat &format)
{
    // This test has to come first: alignment() answers AlignLeft for a block without the property,
    // which would turn Natural into an explicit Left.
    if (!format.hasProperty(QTextFormat::BlockAlignment))
        return TextAlignment::Natural;
    const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
    if (alignment & Qt::AlignRight)
        return TextAlignment::Right;
    if (alignment & Qt::AlignHCenter)
        return TextAlignment::Center;
    if (alignment & Qt::AlignJustify)
        return TextAlignment::Justified;
    if (alignment & Qt::AlignLeft)
        return TextAlignment::Left;
    return TextAlignment::Natural;
}

// What a block shows now, against what it was read with.
struct BlockState {
    TextAlignment alignment = TextAlignment::Natural;
    QList<TextList> lists;
    // These two flags decide whether applyBlockState overwrites the styles of the runs. While both
    // are false, each run keeps its own style, even where the runs of one paragraph disagree.
    bool alignmentChanged = false;
    bool listsChanged = false;
    // Null when the block is in no list. The document owns the list.
    QTextList *list = nullptr;
};

BlockState blockState(const QTextBlock &block)
{
    BlockState state;
    const QTextBlockFormat format = block.blockFormat();
    state.alignment = alignmentOfBlock(format);
    state.list = block.textList();
    if (state.list) {
        const QTextListFormat listFormat = state.list->format();
        // A list without the stored chain counts as one disc list. This keeps `lists` filled
        // whenever `list` is set, which text() relies on when it takes the last entry, so a chain
        // stored on a list must not be empty.
        state.lists = listFormat.hasProperty(kQMTextListsProperty)
                          ? listChain(listFormat.property(kQMTextListsProperty))
                          : QList<TextList>{TextList{QStringLiteral("{disc}")}};
    }
    // The recorded value is a pair, alignment first and list chain second. A block loaded as Left
    // with no lists and then centred gives alignmentChanged true and listsChanged false, so its
    // runs get the new alignment and keep their own text lists.
    if (format.hasProperty(kLoadedBlockProperty)) {
        const QVariantList loaded = format.property(kLoadedBlockProperty).toList();
        state.alignmentChanged = TextAlignment(loaded.value(0).toInt()) != state.alignment;
        state.listsChanged = listChain(loaded.value(1)) != state.lists;
    } else {
        // Made in the editor: what it shows is what it is.
        state.alignmentChanged = state.alignment != TextAlignment::Natural;
        state.listsChanged = !state.lists.isEmpty();
    }
    return state;
}

// A run's paragraph style after what the user did to its block.
void applyBlockState(QVariantMap &attributes, const BlockState &state)
{
    if (!state.alignmentChanged && !state.listsChanged)
        return;
    const std::optional<ParagraphStyle> stored = paragraphStyle(attributes);
    // Only the changed fields are replaced; the rest of the run's style, such as its text blocks
    // and writing direction, carries over.
    ParagraphStyle style = stored.value_or(ParagraphStyle());
    if (state.alignmentChanged)
        style.alignment = state.alignment;
    if (state.listsChanged)
        style.textLists = state.lists;
    // A run that had no style and would only receive the default one stays without the attribute.
    if (!stored && style == ParagraphStyle())
        return;
    attributes.insert(platform::kParagraphStyleAttributeName, QVariant::fromValue(style));
}

// The counterpart of shownVerticalAlignment. Values with no stored equivalent, including the
// AlignNormal of a cell whose alignment was never set, become Top.
TextBlockLayout::VerticalAlignment storedVerticalAlignment(QTextCharFormat::VerticalAlignment alignment)
{
    switch (alignment) {
    case QTextCharFormat::AlignMiddle:
        return TextBlockLayout::VerticalAlignment::Middle;
    case QTextCharFormat::AlignBottom:
        return TextBlockLayout::VerticalAlignment::Bottom;
    case QTextCharFormat::AlignBaseline:
        return TextBlockLayout::VerticalAlignment::Baseline;
    default:
        return TextBlockLayout::VerticalAlignment::Top;
    }
}

// A read table shows its first cell's border, padding and spacing (the XHTML
// conversion writes those for the whole table).
QTextTableFormat shownTableFormat(const platform::TextTable &table, const TextBlockLayout &firstCell)
{
    QTextTableFormat format;
    // Qt has one border, padding and spacing for a whole table, so the MinX edge stands for all
    // four; the cell's margin is shown as the spacing.
    format.setBorder(firstCell.width(TextBlockLayout::Border, TextBlockLayout::MinX));
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setCellPadding(firstCell.width(TextBlockLayout::Padding, TextBlockLayout::MinX));
    format.setCellSpacing(firstCell.width(TextBlockLayout::Margin, TextBlockLayout::MinX));
    if (firstCell.borderColors[TextBlockLayout::MinX].isValid())
        format.setBorderBrush(firstCell.borderColors[TextBlockLayout::MinX]);
    // cellsOf compares each cell's own table with this one to tell whether the table is still as
    // it was read.
    format.setProperty(kQMTextTableProperty, QVariant::fromValue(table));
    return format;
}

// A run's attributes with its paragraph in `cell` (the first of the paragraph's
// blocks), or in no cell.
void setCell(QVariantMap &attributes, const std::optional<TextBlock> &cell)
{
    const std::optional<ParagraphStyle> stored = paragraphStyle(attributes);
    const bool inCell = stored && !stored->textBlocks.isEmpty() && stored->textBlocks.first().isTableCell();
    // Nothing to do when the paragraph is already in exactly this cell, or when no cell is wanted
    // and it has none. Returning here also avoids giving a paragraph style to a run that had none.
    if (cell ? inCell && stored->textBlocks.first() == *cell : !inCell)
        return;
    ParagraphStyle style = stored.value_or(ParagraphStyle());
    // Only the first text block is treated as the table cell, so the old one is taken off the
    // front and the new one put there; any further text blocks keep their order.
    if (inCell)
        style.textBlocks.removeFirst();
    if (cell)
        style.textBlocks.prepend(*cell);
    attributes.insert(platform::kParagraphStyleAttributeName, QVariant::fromValue(style));
}

// Works on its own copy, so the attributes of the run passed in stay as they are.
QVariantMap withoutCell(QVariantMap attributes)
{
    setCell(attributes, std::nullopt);
    return attributes;
}

// The cells of the document's tables as stored: a table as read gives its own
// cells back; a table made or changed in the editor new ones (one table for all of
// them) with what it shows, over what its cells were read with.
class StoredCells {
public:
    // With no frame under the root there can be no table, and cellOf then skips the lookup for
    // every block. This flag and the cache below are taken from the document as it stands, so an
    // object must not be used across an edit.
    explicit StoredCells(const QTextDocument &document) : m_anyTable(!document.rootFrame()->childFrames().isEmpty()) {}

    std::optional<TextBlock> cellOf(const QTextBlock &block)
    {
        if (!m_anyTable)
            return std::nullopt;
        QTextTable *table = qobject_cast<QTextTable *>(QTextCursor(block).currentFrame());
        if (!table)
            return std::nullopt;
        auto found = m_tables.find(table);
        // The cells are worked out once per table and then cached, so all blocks of a rebuilt
        // table refer to the same stored table.
        if (found == m_tables.end())
            found = m_tables.insert(table, cellsOf(*table));
        // For a position inside a merged cell Qt reports the cell's top left place, which is the
        // key cellsOf uses.
        const QTextTableCell cell = table->cellAt(block.position());
        const auto shown = found->constFind(std::pair(cell.row(), cell.column()));
        if (shown == found->constEnd())
            return std::nullopt;
        return *shown;
    }

private:
    using Cells = QHash<std::pair<int, int>, TextBlock>;

    // Gives the block the cell was loaded with, or nothing when the property is absent or of
    // another type, as in a cell added in the editor.
    static std::optional<TextBlock> readCell(const QTextTableCell &cell)
    {
        const QVariant stored = cell.format().property(kQMTextTableCellProperty);
        if (stored.metaType() != QMetaType::fromType<TextBlock>())
            return std::nullopt;
        return stored.value<TextBlock>();
    }

    // Works in two steps: first it tries to return the cells exactly as read, and if a single one
    // no longer fits its place it builds new blocks for all of them. Old and new are never mixed
    // in one result.
    static Cells cellsOf(const QTextTable &table)
    {
        QList<QTextTableCell> shown;
        for (int row = 0; row < table.rows(); ++row)
            for (int column = 0; column < table.columns(); ++column) {
                const QTextTableCell cell = table.cellAt(row, column);
                // cellAt() returns the same merged cell for each place it covers, so only its top
                // left place counts. A cell spanning columns 0 and 1 is also found at column 1,
                // but reports column 0 and is skipped there.
                if (cell.row() == row && cell.column() == column)
                    shown.append(cell);
            }
        Cells cells;
        const QTextTableFormat format = table.format();
        const QVariant read = format.property(kQMTextTableProperty);
        if (read.metaType() == QMetaType::fromType<platform::TextTable>()) {
            const platform::TextTable readTable = read.value<platform::TextTable>();
            for (const QTextTableCell &cell : std::as_const(shown)) {
                const std::optional<TextBlock> block = readCell(cell);
                // A cell fits only if it belongs to the table read and still has its place and
                // spans. If the first row of a table is deleted, the cell read at row 1 now sits
                // at row 0 and the loop stops there.
                if (!block || !(block->table() == std::optional(readTable)) || block->startingRow() != cell.row()
                    || block->startingColumn() != cell.column() || block->rowSpan() != cell.rowSpan()
                    || block->columnSpan() != cell.columnSpan())
                    break;
                cells.insert(std::pair(cell.row(), cell.column()), *block);
            }
            if (cells.size() == shown.size())
                return cells;
            // Drops the cells that matched before the loop stopped; they are made anew with the
            // rest.
            cells.clear();
        }
        // Made afresh: the table's properties are those read where there were any.
        std::optional<platform::TextTable> base;
        if (read.metaType() == QMetaType::fromType<platform::TextTable>())
            base = read.value<platform::TextTable>();
        // When the table format holds no stored table, the first cell that has one supplies it.
        // Once `base` is set the condition fails for the cells after it.
        for (const QTextTableCell &cell : std::as_const(shown))
            if (const std::optional<TextBlock> block = readCell(cell); !base && block && block->table())
                base = block->table();
        // What the editor does not show is carried over from the base; the column count, border
        // width and border colour are then overwritten with what the table shows now.
        platform::TextTable::Properties properties = base ? base->properties() : platform::TextTable::Properties();
        properties.numberOfColumns = table.columns();
        const QColor borderColour =
            format.borderBrush().style() != Qt::NoBrush ? format.borderBrush().color() : QColor();
        properties.layout.setWidth(format.border(), TextBlockLayout::ValueType::Absolute, TextBlockLayout::Border);
        properties.layout.setBorderColor(borderColour);
        // One table object goes into all the cells. insertTable gathers only cells whose tables
        // compare equal, so cells with differing tables would not load again as one table.
        const platform::TextTable stored(properties);
        for (const QTextTableCell &cell : std::as_const(shown)) {
            const std::optional<TextBlock> block = readCell(cell);
            // The old layout is the starting point, so settings not written below survive for a
            // cell that was read.
            TextBlockLayout layout = block ? block->layout() : TextBlockLayout();
            const QTextCharFormat cellFormat = cell.format();
            layout.setWidth(format.border(), TextBlockLayout::ValueType::Absolute, TextBlockLayout::Border);
            layout.setWidth(format.cellPadding(), TextBlockLayout::ValueType::Absolute, TextBlockLayout::Padding);
            layout.setWidth(format.cellSpacing(), TextBlockLayout::ValueType::Absolute, TextBlockLayout::Margin);
            layout.setBorderColor(borderColour);
            // An invalid colour stands for no background, and insertAttributedString sets a
            // background only when the colour is valid.
            layout.backgroundColor =
                cellFormat.background().style() != Qt::NoBrush ? cellFormat.background().color() : QColor();
            layout.verticalAlignment = storedVerticalAlignment(cellFormat.verticalAlignment());
            cells.insert(std::pair(cell.row(), cell.column()),
                         TextBlock::tableCell(stored, cell.row(), cell.rowSpan(), cell.column(), cell.columnSpan(), layout));
        }
        return cells;
    }

    bool m_anyTable;
    // Keyed by pointer, which holds only as long as the document keeps its table objects.
    QHash<const QTextTable *, Cells> m_tables;
};

QString toRoman(int number, bool upper)
{
    // The values must fall in size, with the subtractive pairs in their places, because the loop
    // takes the largest that fits: 14 gives "x", leaving 4, then "iv". Zero and negative numbers
    // give an empty string.
    static const std::pair<int, const char *> kNumerals[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                             {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                             {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                             {1, "i"}};
    QString out;
    for (const auto &[value, numeral] : kNumerals)
        for (; number >= value; number -= value)
            out += QLatin1String(numeral);
    return upper ? out.toUpper() : out;
}

QString toAlpha(int number, bool upper)
{
    QString out;
    // Letters count from 1 with no zero digit, hence the minus one in both places. For 28, 27 % 26
    // = 1 gives 'b' and 27 / 26 = 1 goes on to give 'a', so the result is "ab"; 26 gives "z". Zero
    // or less gives an empty string.
    for (; number > 0; number = (number - 1) / 26)
        out.prepend(QChar(u'a' + (number - 1) % 26));
    return upper ? out.toUpper() : out;
}

// Inserts a styled string at the cursor; the blocks it starts get their formats
// and its list items their lists.
void insertAttributedString(QTextDocument &document, QTextCursor &cursor, const AttributedString &text)
{
    const QString &string = text.string();
    const QList<AttributedString::Run> &runs = text.runs();
    // Formats are kept by run index. Converting a run with a link adds an entry to the link table,
    // so without this a run split over several paragraphs would get a new key, and a different
    // format, for each piece.
    QHash<qsizetype, QTextCharFormat> formats;
    // The reference points into the hash and may be invalidated by a later call that inserts
    // another run's format, so use it or copy it before calling again.
    const auto formatOfRun = [&](qsizetype index) -> const QTextCharFormat & {
        auto it = formats.find(index);
        if (it == formats.end())
            it = formats.insert(index, QMStyledTextDocument::charFormatForAttributes(document, runs[index].attributes));
        return *it;
    };
    // The runs of [from, to) at the cursor.
    const auto insertPieces = [&](QTextCursor &at, qsizetype from, qsizetype to) {
        // Cuts the range at run boundaries: with runs 0 to 5 and 5 to 9, the range 3 to 7 goes in
        // as 3 to 5 and 5 to 7. The range must hold no paragraph separator, since insertText()
        // would start a block of its own for it.
        for (qsizetype i = from; i < to;) {
            const qsizetype index = text.runIndexAt(i);
            const AttributedString::Run &run = runs[index];
            const qsizetype pieceEnd = std::min(to, run.location + run.length);
            const QTextCharFormat &format = formatOfRun(index);
            if (format.hasProperty(kQMTextAttachmentProperty)) {
                // One character each, so that equal attachments side by side stay two.
                for (qsizetype k = i; k < pieceEnd; ++k)
                    at.insertText(QString(string[k]), format);
            } else {
                at.insertText(string.mid(i, pieceEnd - i), format);
            }
            i = pieceEnd;
        }
    };
    // The paragraphs from `from` on that are cells of one table, as a table after the
    // cursor (which ends in the block after it, with `separator` the table's last
    // paragraph separator); answers where the text goes on, or 0 when they are no
    // table that a QTextTable shows as stored (each cell once, in row order, every
    // place covered).
    const auto insertTable = [&](QTextCursor &at, qsizetype from, QChar &separator) -> qsizetype {
        // Consecutive paragraphs with an equal table cell block, gathered into one cell.
        struct Cell {
            platform::TextBlock block;
            QList<std::pair<qsizetype, qsizetype>> paragraphs;  // start, separator
        };
        const std::optional<ParagraphStyle> first = paragraphStyle(text.attributesAtIndex(from));
        if (from >= string.size() || !first || first->textBlocks.isEmpty() || !first->textBlocks.first().isTableCell())
            return 0;
        const platform::TextTable table = *first->textBlocks.first().table();
        QList<Cell> cells;
        for (qsizetype start = from; start < string.size();) {
            qsizetype end = start;
            while (end < string.size() && !isSeparator(string[end]))
                ++end;
            const std::optional<ParagraphStyle> style = paragraphStyle(text.attributesAtIndex(start));
            // Ends the table at the first paragraph outside it, and also at one with no separator
            // after it. If the second cell of a one-row, two-column table lacks its separator, its
            // place stays uncovered below and the table is refused.
            if (end >= string.size() || !style || style->textBlocks.isEmpty() || !style->textBlocks.first().isTableCell()
                || !(*style->textBlocks.first().table() == table))
                break;
            // Only the cell just before is compared. A cell that comes back after another one gets
            // a second entry, which the order check below refuses.
            if (cells.isEmpty() || !(cells.last().block == style->textBlocks.first()))
                cells.append({style->textBlocks.first(), {}});
            cells.last().paragraphs.append({start, end});
            start = end + 1;
        }
        // The grid is as large as the furthest cell reaches, and at least as wide as the table's
        // own column count, so a declared column that no cell fills makes the covering check fail.
        qint64 rows = 0;
        qint64 columns = table.numberOfColumns();
        for (const Cell &cell : std::as_const(cells)) {
            // Keeps the indexes into `covered` from going negative and makes sure that each cell
            // takes up at least one place.
            if (cell.block.startingRow() < 0 || cell.block.startingColumn() < 0 || cell.block.rowSpan() < 1
                || cell.block.columnSpan() < 1)
                return 0;
            rows = std::max(rows, cell.block.startingRow() + cell.block.rowSpan());
            columns = std::max(columns, cell.block.startingColumn() + cell.block.columnSpan());
        }
        // Bounds both the `covered` list and the table created from it: 100 rows by 100 columns
        // still pass, 101 by 100 do not.
        if (cells.isEmpty() || rows * columns > 10'000)
            return 0;
        // One flag per place, row by row. In a 2 by 2 grid a cell at row 0 spanning both columns
        // marks 0 and 1, and the cells of row 1 mark 2 and 3. A place marked twice is an overlap
        // and one left unmarked a gap; either refuses the table.
        QList<bool> covered(rows * columns, false);
        std::pair<qint64, qint64> previous{-1, -1};
        for (const Cell &cell : std::as_const(cells)) {
            const std::pair<qint64, qint64> place{cell.block.startingRow(), cell.block.startingColumn()};
            // Places must strictly increase by row and then column, the order in which a
            // QTextTable holds its cells and text() later walks them.
            if (!(previous < place))
                return 0;
            previous = place;
            for (qint64 r = place.first; r < place.first + cell.block.rowSpan(); ++r)
                for (qint64 c = place.second; c < place.second + cell.block.columnSpan(); ++c) {
                    if (covered[r * columns + c])
                        return 0;
                    covered[r * columns + c] = true;
                }
        }
        if (covered.contains(false))
            return 0;
        // All checks lie above this line because a result of 0 promises the caller an untouched
        // document; from here on the table is built without turning back.
        QTextTable *shown = at.insertTable(int(rows), int(columns), shownTableFormat(table, cells.first().block.layout()));
        // Cells are merged while still empty, so no text is moved by the merging, and before the
        // loop below looks them up by place.
        for (const Cell &cell : std::as_const(cells))
            if (cell.block.rowSpan() > 1 || cell.block.columnSpan() > 1)
                shown->mergeCells(int(cell.block.startingRow()), int(cell.block.startingColumn()), int(cell.block.rowSpan()),
                                  int(cell.block.columnSpan()));
        // Becomes the index of the last separator used. Each cell has at least one paragraph, so
        // this starting value is always replaced.
        qsizetype last = from - 1;
        for (const Cell &cell : std::as_const(cells)) {
            QTextCursor inCell =
                shown->cellAt(int(cell.block.startingRow()), int(cell.block.startingColumn())).firstCursorPosition();
            bool firstParagraph = true;
            // A table is only tried after some separator, so start - 1 is a valid index. text()
            // reads a separator's attributes and character from the block that follows it, which
            // is why both are stored here on the paragraph after.
            for (const auto &[start, end] : cell.paragraphs) {
                // The separator before a paragraph keeps its format with the block.
                const QTextCharFormat &before = formatOfRun(text.runIndexAt(start - 1));
                if (firstParagraph) {
                    // The first block's character format is the cell's: it keeps its spans.
                    QTextCharFormat cellFormat = before;
                    // The format comes from a run and knows nothing of spans; setting it without
                    // these two values would undo the merging above.
                    cellFormat.setTableCellRowSpan(int(cell.block.rowSpan()));
                    cellFormat.setTableCellColumnSpan(int(cell.block.columnSpan()));
                    inCell.setBlockCharFormat(cellFormat);
                } else {
                    inCell.insertBlock(QTextBlockFormat(), before);
                }
                firstParagraph = false;
                const std::optional<ParagraphStyle> style = paragraphStyle(text.attributesAtIndex(start));
                const TextAlignment alignment = style ? style->alignment : TextAlignment::Natural;
                QTextBlockFormat blockFormat;
                if (string[start - 1] != QLatin1Char('\n'))
                    blockFormat.setProperty(kQMParagraphSeparatorProperty, QString(string[start - 1]));
                if (const auto aligned = shownAlignment(alignment))
                    blockFormat.setAlignment(*aligned);
                // The chain is left empty because list items in a cell are not made into lists:
                // their tabs and markers go in as plain text. text() then sees no list change and
                // the runs keep their own text lists.
                blockFormat.setProperty(kLoadedBlockProperty, QVariantList{int(alignment), QVariant(QVariantList())});
                inCell.setBlockFormat(blockFormat);
                insertPieces(inCell, start, end);
                last = end;
            }
        }
        // This pass follows the text because setBlockCharFormat on a cell's first block replaces
        // the cell's format and would wipe out what is set here. Starting from the cell's current
        // format keeps the spans.
        for (const Cell &cell : std::as_const(cells)) {
            QTextTableCell shownCell = shown->cellAt(int(cell.block.startingRow()), int(cell.block.startingColumn()));
            QTextCharFormat cellFormat = shownCell.format();
            const TextBlockLayout &layout = cell.block.layout();
            if (layout.backgroundColor.isValid())
                cellFormat.setBackground(layout.backgroundColor);
            cellFormat.setVerticalAlignment(QMStyledTextDocument::shownVerticalAlignment(layout.verticalAlignment));
            cellFormat.setProperty(kQMTextTableCellProperty, QVariant::fromValue(cell.block));
            shownCell.setFormat(cellFormat);
        }
        // Qt keeps a block after a table, so one step on from the last cell leaves it. The cell is
        // taken out of that block's format below; text() puts it back on the table's last
        // separator, as it takes the cell from the block before the separator.
        at = shown->lastCursorPosition();
        at.movePosition(QTextCursor::NextBlock);
        // The paragraph after the table is in no cell: what is typed there stays out.
        at.setBlockCharFormat(
            QMStyledTextDocument::charFormatForAttributes(document, withoutCell(runs[text.runIndexAt(last)].attributes)));
        separator = string[last];
        return last + 1;
    };
    // Blocks that are to become list items. The lists are made only after all the text is in, when
    // neighbouring items can be compared.
    QList<QTextBlock> listBlocks;
    const bool intoTable = cursor.currentTable() != nullptr;
    // A block's length counts its separator, so 1 means empty. An empty block takes over the first
    // paragraph's format; otherwise the first paragraph joins the text already there and the block
    // keeps its own format.
    const bool replaceFirstBlock = cursor.atBlockStart() && cursor.block().length() <= 1;
    QChar separatorBefore = QLatin1Char('\n');
    qsizetype runIndex = 0;
    // Running up to and including the string's size handles the paragraph after a trailing
    // separator: "a\n" gives a block with "a" and then an empty one at index 2. An empty string
    // makes one pass as well.
    for (qsizetype start = 0; start <= string.size();) {
        qsizetype end = start;
        while (end < string.size() && !isSeparator(string[end]))
            ++end;
        // The paragraph's style is its first run's (the separator's when it is empty).
        while (runIndex < runs.size() && runs[runIndex].location + runs[runIndex].length <= start)
            ++runIndex;
        const std::optional<ParagraphStyle> style =
            runIndex < runs.size() ? paragraphStyle(runs[runIndex].attributes) : std::nullopt;
        qsizetype contentStart = start;
        QTextBlockFormat blockFormat = start == 0 && !replaceFirstBlock ? cursor.blockFormat() : QTextBlockFormat();
        if (start > 0 || replaceFirstBlock) {
            if (separatorBefore != QLatin1Char('\n'))
                blockFormat.setProperty(kQMParagraphSeparatorProperty, QString(separatorBefore));
            const TextAlignment alignment = style ? style->alignment : TextAlignment::Natural;
            if (const auto shown = shownAlignment(alignment))
                blockFormat.setAlignment(*shown);
            if (style && style->baseWritingDirection == platform::WritingDirection::RightToLeft)
                blockFormat.setLayoutDirection(Qt::RightToLeft);
            QList<TextList> lists;
            if (style && !style->textLists.isEmpty()) {
                // The item's "\t<marker>\t" is the list's to draw.
                const qsizetype tab = string.indexOf(QLatin1Char('\t'), start + 1);
                // For "\t1.\tMilk" the second tab is at 3, so the marker is "1." and the content
                // starts at 4. A paragraph with text lists but not this shape goes in as plain
                // text with an empty recorded chain, so its runs keep their lists when read back.
                if (end - start >= 2 && string[start] == QLatin1Char('\t') && tab > start && tab < end) {
                    lists = style->textLists;
                    blockFormat.setProperty(kPendingListProperty, listChainVariant(lists));
                    // Holds the marker's text, its attributes and the item's number in its list.
                    // The number is unknown until the list exists, so -1 stands in for it.
                    blockFormat.setProperty(kQMListMarkerProperty,
                                            QVariantList{string.mid(start + 1, tab - start - 1),
                                                         text.attributesAtIndex(start), -1});
                    contentStart = tab + 1;
                }
            }
            // Recorded for every block set up here, even with nothing special to show, since
            // blockState treats a block without it as made in the editor.
            blockFormat.setProperty(kLoadedBlockProperty,
                                    QVariantList{int(alignment), QVariant(listChainVariant(lists))});
            cursor.setBlockFormat(blockFormat);
            if (!lists.isEmpty())
                listBlocks.append(cursor.block());
        }
        insertPieces(cursor, contentStart, end);
        if (end >= string.size())
            break;
        separatorBefore = string[end];
        // Inside a cell, paragraphs of cells stay paragraphs: no table goes into a table.
        if (const qsizetype after = intoTable ? 0 : insertTable(cursor, end + 1, separatorBefore); after > 0) {
            // The table itself closed the paragraph and the cursor is already in the block after
            // it, so no block is inserted. separatorBefore now holds the table's last separator,
            // for that next block.
            start = after;
            continue;
        }
        // The new block's character format carries the separator's attributes, where text() looks
        // for them. Its block format is set in the next pass of the loop.
        cursor.insertBlock(QTextBlockFormat(), formatOfRun(text.runIndexAt(end)));
        start = end + 1;
    }
    // Consecutive items with the same chain make one list.
    QTextList *list = nullptr;
    QVariant listFormatChain;
    QTextBlock previous;
    for (const QTextBlock &block : std::as_const(listBlocks)) {
        QTextBlockFormat format = block.blockFormat();
        const QVariant chain = format.property(kPendingListProperty);
        format.clearProperty(kPendingListProperty);
        QTextCursor(block).setBlockFormat(format);
        // The blocks must be direct neighbours as well as have equal chains, so a plain paragraph
        // between two items gives two lists, and the second counts its items from the start again.
        if (list && chain == listFormatChain && previous.isValid() && previous.next() == block) {
            list->add(block);
        } else {
            const QList<TextList> lists = listChain(chain);
            QTextListFormat listFormat;
            listFormat.setStyle(QMStyledTextDocument::listStyleForMarkerFormat(lists.last().markerFormat));
            // The depth of nesting becomes the indent: a chain of two lists is shown at indent 2
            // with the innermost list's style. The chain is not empty, as only blocks with lists
            // were collected.
            listFormat.setIndent(int(lists.size()));
            listFormat.setProperty(kQMTextListsProperty, chain);
            list = QTextCursor(block).createList(listFormat);
            listFormatChain = chain;
        }
        // The marker read stands while the item keeps this place.
        QTextBlockFormat marked = block.blockFormat();
        // The block format was read again just above because joining the list changed it; writing
        // back the earlier copy would take the block out of its list.
        QVariantList marker = marked.property(kQMListMarkerProperty).toList();
        marker[2] = list->itemNumber(block);
        marked.setProperty(kQMListMarkerProperty, marker);
        QTextCursor(block).setBlockFormat(marked);
        previous = block;
    }
}

}  // namespace

namespace QMStyledTextDocument {

// An attribute leaves `other` only once the format can give it back by itself. What remains is
// stored whole, so unknown attributes, and values of an unexpected type such as a font that is no
// Font, pass through the document unchanged.
QTextCharFormat charFormatForAttributes(QTextDocument &document, const QVariantMap &attributes)
{
    QTextCharFormat format;
    QVariantMap other = attributes;
    const QVariant font = attributes.value(platform::kFontAttributeName);
    if (font.metaType() == QMetaType::fromType<Font>()) {
        setFont(format, font.value<Font>());
        other.remove(platform::kFontAttributeName);
    }
    const QVariant colour = attributes.value(platform::kForegroundColorAttributeName);
    if (colour.metaType() == QMetaType::fromType<QColor>()) {
        format.setForeground(colour.value<QColor>());
        other.remove(platform::kForegroundColorAttributeName);
    }
    if (attributes.contains(platform::kLinkAttributeName)) {
        setLink(document, format, attributes.value(platform::kLinkAttributeName));
        other.remove(platform::kLinkAttributeName);
    }
    if (attributes.contains(kQMTextViewMarkupDirectivesAttributeName)) {
        format.setProperty(kQMMarkupDirectivesProperty, attributes.value(kQMTextViewMarkupDirectivesAttributeName));
        other.remove(kQMTextViewMarkupDirectivesAttributeName);
    }
    if (attributes.contains(kQMTextViewIgnoreFormattingAttributeName)) {
        format.setProperty(kQMIgnoreFormattingProperty, attributes.value(kQMTextViewIgnoreFormattingAttributeName));
        other.remove(kQMTextViewIgnoreFormattingAttributeName);
    }
    if (attributes.contains(platform::kAttachmentAttributeName)) {
        const QVariant attachment = attributes.value(platform::kAttachmentAttributeName);
        format.setProperty(kQMTextAttachmentProperty, attachment);
        // Any attachment value is stored and returned, but only a QMTextAttachment gets the object
        // type under which it is laid out as an object.
        if (attachment.metaType() == QMetaType::fromType<QMTextAttachment>())
            format.setObjectType(kQMTextAttachmentObjectType);
        other.remove(platform::kAttachmentAttributeName);
    }
    // Qt's flag only says on or off, so the style's number stays in `other`; the tool tip below is
    // likewise shown from the format but given back from there.
    if (attributes.value(platform::kUnderlineStyleAttributeName).toLongLong() != 0)
        format.setFontUnderline(true);
    if (attributes.contains(platform::kToolTipAttributeName))
        format.setToolTip(attributes.value(platform::kToolTipAttributeName).toString());
    if (!other.isEmpty())
        format.setProperty(kQMOtherAttributesProperty, other);
    return format;
}

QVariantMap attributesForCharFormat(const QTextDocument &document, const QTextCharFormat &format)
{
    // The attributes kept aside come first and those read from the format go over them, so a
    // change made in the editor wins.
    QVariantMap attributes = format.property(kQMOtherAttributesProperty).toMap();
    if (const std::optional<Font> font = fontForCharFormat(format))
        attributes.insert(platform::kFontAttributeName, QVariant::fromValue(*font));
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
        attributes.insert(platform::kForegroundColorAttributeName, format.foreground().color());
    const QVariant link = linkForCharFormat(document, format);
    if (link.isValid())
        attributes.insert(platform::kLinkAttributeName, link);
    if (format.hasProperty(kQMMarkupDirectivesProperty))
        attributes.insert(kQMTextViewMarkupDirectivesAttributeName, format.property(kQMMarkupDirectivesProperty));
    if (format.hasProperty(kQMIgnoreFormattingProperty))
        attributes.insert(kQMTextViewIgnoreFormattingAttributeName, format.property(kQMIgnoreFormattingProperty));
    if (format.hasProperty(kQMTextAttachmentProperty))
        attributes.insert(platform::kAttachmentAttributeName, format.property(kQMTextAttachmentProperty));
    const bool underlined = format.fontUnderline();
    // The stored number is touched only when on or off has changed. A stored 2 that is still
    // underlined stays 2, underlining switched off removes the attribute, and underlining switched
    // on where there was none gives 1.
    if (underlined != (attributes.value(platform::kUnderlineStyleAttributeName).toLongLong() != 0)) {
        if (underlined)
            attributes.insert(platform::kUnderlineStyleAttributeName, qint64(1));
        else
            attributes.remove(platform::kUnderlineStyleAttributeName);
    }
    return attributes;
}

QVariant linkForCharFormat(const QTextDocument &document, const QTextCharFormat &format)
{
    if (!format.hasProperty(kQMLinkProperty))
        return {};
    const LinkTable *table = linkTable(document);
    // A document that never received a link has no table, and the key then gives no link. A key
    // must be looked up in the document that issued it.
    return table ? table->link(format.intProperty(kQMLinkProperty)) : QVariant();
}

void setLink(QTextDocument &document, QTextCharFormat &format, const QVariant &link)
{
    // An invalid link clears all three traces: the key, the anchor flag and the address. A key
    // left behind would make linkForCharFormat find the old link again.
    if (!link.isValid()) {
        format.clearProperty(kQMLinkProperty);
        format.setAnchor(false);
        format.clearProperty(QTextFormat::AnchorHref);
        return;
    }
    // The key leads back to the link in its original type. The address set below is only a text
    // form for Qt and is not read back here.
    format.setProperty(kQMLinkProperty, linkTable(document)->add(link));
    format.setAnchor(true);
    QString href;
    if (link.metaType() == QMetaType::fromType<QMLink>())
        href = link.value<QMLink>().href();
    else if (link.metaType() == QMetaType::fromType<QUrl>())
        href = link.toUrl().toString();
    else
        href = link.toString();
    format.setAnchorHref(href);
}

// The font in the format is compared with the descriptor stored by setFont. While family, size,
// bold and italic all agree, the descriptor is returned whole, with its PostScript name; otherwise
// a new one is derived.
std::optional<Font> fontForCharFormat(const QTextCharFormat &format)
{
    const QString family = format.fontFamilies().toStringList().value(0);
    const double size = format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize() : 0;
    // Weights of Bold and above count as bold; lighter ones, such as DemiBold, count as regular.
    const bool bold = format.fontWeight() >= QFont::Bold;
    const bool italic = format.fontItalic();
    const QVariant stored = format.property(kQMFontDescriptorProperty);
    std::optional<Font> descriptor;
    if (stored.metaType() == QMetaType::fromType<Font>()) {
        descriptor = stored.value<Font>();
        if (descriptor->familyName == family && descriptor->pointSize == size && descriptor->bold == bold
            && descriptor->italic == italic)
            return descriptor;
    } else if (family.isEmpty() && size == 0 && !bold && !italic) {
        // No descriptor and nothing set means the text has no font attribute, and none is invented
        // for it.
        return std::nullopt;
    }
    // The face changed in the editor: a descriptor of the new face.
    const Font base = descriptor.value_or(Font{QStringLiteral("Helvetica"), QStringLiteral("Helvetica"), 12});
    // Whatever the format leaves unset, a family or a size, is filled from the old descriptor, or
    // from Helvetica 12 when there was none.
    Font font;
    font.familyName = family.isEmpty() ? base.familyName : family;
    font.pointSize = size > 0 ? size : base.pointSize;
    font.bold = bold;
    font.italic = italic;
    std::optional<QString> name;
    // The old PostScript name can only lead to the matching bold or italic face within its own
    // family; after a change of family the name is built below.
    if (font.familyName == base.familyName)
        name = QMWebSafeFonts::postScriptNameForFace(base.postScriptName, bold, italic);
    if (!name) {
        // Builds a name from the family without spaces and the face: "Courier New" in bold italic
        // gives "CourierNew-BoldItalic", and without either "CourierNew".
        const QString face = QString(bold ? QStringLiteral("Bold") : QString()) + (italic ? QStringLiteral("Italic") : QString());
        QString regular = font.familyName;
        regular.remove(QLatin1Char(' '));
        name = face.isEmpty() ? regular : regular + QLatin1Char('-') + face;
    }
    font.postScriptName = *name;
    return font;
}

// An empty family or a size of 0 is left unset rather than written. fontForCharFormat reads these
// back as empty and 0, so they still match the descriptor stored at the end.
void setFont(QTextCharFormat &format, const Font &font)
{
    if (!font.familyName.isEmpty())
        format.setFontFamilies({font.familyName});
    else
        format.clearProperty(QTextFormat::FontFamilies);
    if (font.pointSize > 0)
        format.setFontPointSize(font.pointSize);
    else
        format.clearProperty(QTextFormat::FontPointSize);
    format.setFontWeight(font.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(font.italic);
    format.setProperty(kQMFontDescriptorProperty, QVariant::fromValue(font));
}

QString markerForItemNumber(const TextList &list, int number)
{
    const QString &format = list.markerFormat;
    const qsizetype open = format.indexOf(QLatin1Char('{'));
    const qsizetype close = format.indexOf(QLatin1Char('}'), open + 1);
    // A format without a complete pair of braces has nothing to fill in and is itself the marker.
    if (open < 0 || close < 0)
        return format;
    // Only the first pair is replaced and the text around it stays. With "({decimal})." and number
    // 3, the braces are at 1 and 9, so the result is "(" + "3" + ")." = "(3).". An unknown keyword
    // gives the same bullet as disc.
    const QStringView keyword = QStringView(format).sliced(open + 1, close - open - 1);
    QString marker;
    if (keyword == u"disc")
        marker = QString(QChar(0x2022));
    else if (keyword == u"circle")
        marker = QString(QChar(0x25E6));
    else if (keyword == u"square")
        marker = QString(QChar(0x25AA));
    else if (keyword == u"decimal")
        marker = QString::number(number);
    else if (keyword == u"lower-alpha" || keyword == u"lower-latin")
        marker = toAlpha(number, false);
    else if (keyword == u"upper-alpha" || keyword == u"upper-latin")
        marker = toAlpha(number, true);
    else if (keyword == u"lower-roman")
        marker = toRoman(number, false);
    else if (keyword == u"upper-roman")
        marker = toRoman(number, true);
    else
        marker = QString(QChar(0x2022));
    return format.left(open) + marker + format.mid(close + 1);
}

// Top, and a value outside the enumeration, end at the return below; storedVerticalAlignment maps
// the four results back.
QTextCharFormat::VerticalAlignment shownVerticalAlignment(platform::TextBlockLayout::VerticalAlignment alignment)
{
    switch (alignment) {
    case platform::TextBlockLayout::VerticalAlignment::Middle:
        return QTextCharFormat::AlignMiddle;
    case platform::TextBlockLayout::VerticalAlignment::Bottom:
        return QTextCharFormat::AlignBottom;
    case platform::TextBlockLayout::VerticalAlignment::Baseline:
        return QTextCharFormat::AlignBaseline;
    case platform::TextBlockLayout::VerticalAlignment::Top:
        break;
    }
    return QTextCharFormat::AlignTop;
}

// The keyword is looked for with its braces anywhere in the format, so "{decimal}." gives
// ListDecimal. This only sets how Qt draws the list; the marker text in the output comes from the
// stored marker or markerForItemNumber.
QTextListFormat::Style listStyleForMarkerFormat(const QString &markerFormat)
{
    static const std::pair<const char *, QTextListFormat::Style> kStyles[] = {
        {"{disc}", QTextListFormat::ListDisc},
        {"{circle}", QTextListFormat::ListCircle},
        {"{square}", QTextListFormat::ListSquare},
        {"{decimal}", QTextListFormat::ListDecimal},
        {"{lower-alpha}", QTextListFormat::ListLowerAlpha},
        {"{upper-alpha}", QTextListFormat::ListUpperAlpha},
        {"{lower-roman}", QTextListFormat::ListLowerRoman},
        {"{upper-roman}", QTextListFormat::ListUpperRoman},
    };
    for (const auto &[keyword, style] : kStyles)
        if (markerFormat.contains(QLatin1String(keyword)))
            return style;
    return QTextListFormat::ListDisc;
}

void setText(QTextDocument &document, const AttributedString &text)
{
    // Switching undo off drops the history, so the loading cannot be undone and no older step can
    // be applied to the new text. Undo is on afterwards, whatever it was before.
    document.setUndoRedoEnabled(false);
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    insertAttributedString(document, cursor, text);
    cursor.endEditBlock();
    document.setUndoRedoEnabled(true);
    // Comes last because the insertion itself marks the document as modified.
    document.setModified(false);
}

void insertText(QTextCursor &cursor, const AttributedString &text)
{
    QTextDocument *document = cursor.document();
    if (!document)
        return;
    // The edit block joins the removal and the insertion into one undo step. The selection goes
    // first, so that insertAttributedString sees whether the block at the cursor is empty once the
    // old text is gone.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    insertAttributedString(*document, cursor, text);
    cursor.endEditBlock();
}

AttributedString text(const QTextDocument &document)
{
    // characterCount() includes the separator Qt keeps at the document's end. It is not written
    // out, since the last block has no next one, so an empty document gives an empty string.
    return text(document, 0, document.characterCount());
}

// `from` and `to` are document positions, with `to` left out. List markers have no position in the
// document but are written out as text, so the result can be longer than to - from.
AttributedString text(const QTextDocument &document, int from, int to)
{
    AttributedString out;
    // Kept by format index for the text fragments, so a format used many times is converted once.
    // The copies handed out are changed for each block; the kept ones must stay free of any
    // block's state.
    QHash<int, QVariantMap> attributesByFormat;
    const auto attributesOf = [&](const QTextCharFormat &format, int index) -> QVariantMap {
        auto it = attributesByFormat.find(index);
        if (it == attributesByFormat.end())
            it = attributesByFormat.insert(index, attributesForCharFormat(document, format));
        return *it;
    };
    StoredCells cells(document);
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
        const BlockState state = blockState(block);
        const std::optional<TextBlock> cell = cells.cellOf(block);
        // The first block may begin before `from`. An item whose start lies outside the range is
        // written without its marker.
        if (state.list && block.position() >= from) {
            const QVariantList stored = block.blockFormat().property(kQMListMarkerProperty).toList();
            const int number = state.list->itemNumber(block);
            const TextList &innermost = state.lists.last();
            // The marker read stands while the item has the same number in its list and the chain
            // is unchanged. Otherwise it is made anew from the zero-based item number: with
            // "{decimal}." starting at 1, the item numbered 2 gets "3.".
            QString marker = stored.size() == 3 && stored.at(2).toInt() == number && !state.listsChanged
                                 ? stored.at(0).toString()
                                 : markerForItemNumber(innermost, int(innermost.startingItemNumber) + number);
            QVariantMap attributes = stored.size() == 3 ? stored.at(1).toMap() : QVariantMap();
            // An item made in the editor has no stored marker attributes, so it takes those of its
            // first text, or of the block when it is empty. The attachment is removed, as the
            // marker's characters are not the attachment's.
            if (stored.size() != 3) {
                const QTextBlock::iterator first = block.begin();
                attributes = !first.atEnd() ? attributesForCharFormat(document, first.fragment().charFormat())
                                            : attributesForCharFormat(document, block.charFormat());
                attributes.remove(platform::kAttachmentAttributeName);
            }
            applyBlockState(attributes, state);
            if (cell)
                setCell(attributes, cell);
            out.append(QLatin1Char('\t') + marker + QLatin1Char('\t'), attributes);
        }
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Cuts the fragment to the range: one at position 10 with length 5, asked for 12 to
            // 14, gives its characters 2 and 3.
            const int start = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (start >= end)
                continue;
            QVariantMap attributes = attributesOf(fragment.charFormat(), fragment.charFormatIndex());
            applyBlockState(attributes, state);
            if (cell)
                setCell(attributes, cell);
            const QString part = fragment.text().mid(start - fragment.position(), end - start);
            // One append for each character, matching how insertPieces puts attachments in.
            if (attributes.contains(platform::kAttachmentAttributeName)) {
                for (QChar c : part)
                    out.append(QString(c), attributes);
            } else {
                out.append(part, attributes);
            }
        }
        const QTextBlock next = block.next();
        // The block's length includes its separator, so this is the separator's position. Its
        // attributes and character are stored on the next block, but its paragraph style and cell
        // are those of the paragraph it ends, hence `state` and `cell` of this block.
        const int separator = block.position() + block.length() - 1;
        if (next.isValid() && separator >= from && separator < to) {
            QVariantMap attributes = attributesForCharFormat(document, next.charFormat());
            applyBlockState(attributes, state);
            if (cell)
                setCell(attributes, cell);
            const QString character = next.blockFormat().property(kQMParagraphSeparatorProperty).toString();
            // Blocks without a recorded character, among them those made in the editor, are
            // separated by '\n'.
            out.append(character.isEmpty() ? QStringLiteral("\n") : character, attributes);
        }
    }
    return out;
}

}  // namespace QMStyledTextDocument
