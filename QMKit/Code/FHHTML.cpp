/*
 * Turns attributed text into HTML by walking its runs and appending to a single output string.
 * convert() keeps a stack of frames, one for the text and one for each list item being written; a
 * frame's State tracks the open paragraph, table, cell and markup, while the output, the
 * attachment number and the current directive are shared between frames. FinishingOutput records
 * how many line-break passes each stretch of output needs, and applies them once the walk is over,
 * before the template is filled in. Links and attachments go through processLink() and
 * processAttachment(), the latter also writing files to the export folder.
 */
#include "FHHTML.h"

#include "FHExtensions.h"
#include "FHHTMLColor.h"
#include "QM40Document.h"
#include "QM40Page.h"
#include "QMImageIO.h"
#include "QMLink.h"
#include "QMMarkupDirective.h"
#include "QMMediaAttributes.h"
#include "QMMediaExport.h"
#include "QMMediaTransformation.h"
#include "QMPluginProtocol.h"
#include "QMQTExport.h"
#include "QMStringUtilities.h"
#include "QMStyledText.h"
#include "QMTextAttachment.h"
#include "QMWebSafeFonts.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <climits>
#include <cmath>
#include <csignal>
#include <functional>

using platform::AttributedString;
using platform::Font;
using platform::ParagraphStyle;
using platform::TextBlock;
using platform::TextBlockLayout;
using platform::TextTable;
using Run = platform::AttributedString::Run;

// convert() names no family for text in this font, so such text takes whatever font surrounds it
// on the page.
const QString FHHTML::kDefaultFontFamily = QStringLiteral("Helvetica");

namespace {

// The value inside a variant when it holds a T, without copying it.
template<class T>
const T *peek(const QVariant &value)
{
    // The type has to match exactly, with no conversion, so a variant holding something merely
    // convertible gives null. The pointer leads into the variant and is good only while the
    // variant lives unchanged.
    return value.metaType() == QMetaType::fromType<T>() ? static_cast<const T *>(value.constData()) : nullptr;
}

// Null tells a missing attribute from one that is present with an empty value. The pointer leads
// into the map's own storage, so the map has to outlive it and stay unmodified.
const QVariant *attribute(const QVariantMap &attributes, const QString &name)
{
    const auto it = attributes.constFind(name);
    return it == attributes.constEnd() ? nullptr : &*it;
}

template<class T>
const T *attributeOf(const QVariantMap &attributes, const QString &name)
{
    const QVariant *value = attribute(attributes, name);
    return value ? peek<T>(*value) : nullptr;
}

const ParagraphStyle *paragraphStyleOf(const Run &run)
{
    return attributeOf<ParagraphStyle>(run.attributes, platform::kParagraphStyleAttributeName);
}

// The table cell a run's paragraph sits in: the first text block, when it is one.
const TextBlock *cellOf(const ParagraphStyle *style)
{
    if (!style || style->textBlocks.isEmpty() || !style->textBlocks.first().isTableCell())
        return nullptr;
    return &style->textBlocks.first();
}

// Accepts the same two types that processAttachment() can read. A run whose attachment value holds
// some other type is written as plain text instead.
bool hasAttachment(const QVariantMap &attributes)
{
    const QVariant *value = attribute(attributes, platform::kAttachmentAttributeName);
    return value && (peek<QMTextAttachment>(*value) || peek<platform::TextAttachment>(*value));
}

// Text from outside placed in an attribute value.
QString attributeValue(const QString &text)
{
    return QMStringUtilities::convertToEntities(QMStringUtilities::stringEscapedForHTMLAttribute(text));
}

QString elementText(const QString &text)
{
    return QMStringUtilities::convertToEntities(QMStringUtilities::stringEscapedForHTMLElementText(text));
}

// Whole, non-negative numbers of a dimension ("%lu" of the value).
quint64 unsignedDimension(double value)
{
    // The test is written as a negation so that NaN, which fails any comparison, gives 0 as well.
    if (!(value > 0))
        return 0;
    // The limit is the largest double below 2^64. Converting 2^64 or more to quint64 would be
    // undefined, so large values end at the maximum.
    if (value >= 18446744073709549568.0)
        return std::numeric_limits<quint64>::max();
    return quint64(value);
}

long wholeNumber(double value)
{
    if (std::isnan(value))
        return 0;
    // Where long has 64 bits, double(LONG_MAX) rounds up to 2^63, which long cannot hold, so the
    // equal case has to be caught here too. Values in range lose their fraction towards zero: 12.9
    // gives 12 and -12.9 gives -12.
    if (value >= double(LONG_MAX))
        return LONG_MAX;
    if (value <= double(LONG_MIN))
        return LONG_MIN;
    return long(value);
}

QString sixDecimals(double value)
{
    // A border of 1 comes out as "1.000000". QString::number() ignores the locale, so the decimal
    // sign stays a point as HTML needs.
    return QString::number(value, 'f', 6);
}

// "RRGGBB" of a colour; none when it has no colour to show (none, or alpha 0).
std::optional<QString> colourDigits(const QColor &colour)
{
    if (!colour.isValid() || colour.alphaF() == 0)
        return std::nullopt;
    // Drops the leading "#", because the callers write it themselves as part of the attribute.
    return HTMLColor::htmlColorString(colour.toRgb()).mid(1);
}

// The platform's path joining: "a" + "b" is "a/b"; an empty base gives the component.
QString joinPath(const QString &base, const QString &component)
{
    if (base.isEmpty())
        return component;
    if (base.endsWith(QLatin1Char('/')))
        return base + component;
    return base + QLatin1Char('/') + component;
}

QString deletingLastPathComponent(const QString &path)
{
    // "a/b/c.html" gives "a/b" and "/c.html" gives "/". A bare "c.html" has no folder and gives an
    // empty string, which joinPath() takes as no base at all.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString deletingPathExtension(const QString &path)
{
    const QString extension = QMMediaExport::pathExtension(path);
    // The extra 1 is the dot: "photo.jpeg" loses 4 + 1 units and becomes "photo".
    return extension.isEmpty() ? path : path.left(path.size() - extension.size() - 1);
}

bool hasURLScheme(const QString &reference)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(reference).hasMatch();
}

bool isAttributeName(const QString &name)
{
    // processLink() writes these names unescaped, so a key such as "on x" or one with a quote in
    // it must fail here, or it would break the tag apart.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_:][-A-Za-z0-9_:.]*$"));
    return pattern.match(name).hasMatch();
}

// The offsite address of a page whose plug-in says the page is a link elsewhere.
std::optional<QString> externalPageURL(const QM40Page *page)
{
    const std::shared_ptr<QMPluginProtocol> plugin = page ? page->plugin() : nullptr;
    if (!plugin)
        return std::nullopt;
    const std::optional<QVariantMap> contentURL = plugin->contentURL();
    if (!contentURL)
        return std::nullopt;
    // A content map without a usable "url" entry counts as no offsite page, and processLink() then
    // asks the document for a path instead.
    const QVariant url = contentURL->value(QStringLiteral("url"));
    if (!url.isValid() || url.isNull())
        return std::nullopt;
    return url.toString();
}

// The units [from, to) of the text, each run's attributes passed through `change`;
// found by a search, so a piece of a long text costs only its own runs.
AttributedString rebuild(const AttributedString &text, qsizetype from, qsizetype to,
                         const std::function<void(QVariantMap &)> &change = {})
{
    // Bounds outside the text are clamped, and `to` cannot end up before `from`, so a reversed
    // range gives an empty text rather than a negative length.
    from = qBound(qsizetype(0), from, text.length());
    to = qBound(from, to, text.length());
    if (from == to)
        return AttributedString();
    const QList<Run> &runs = text.runs();
    AttributedString part;
    for (qsizetype i = text.runIndexAt(from); i >= 0 && i < runs.size() && runs[i].location < to; ++i) {
        // Runs that straddle an edge of the range are cut to it: for the range [5, 12), a run over
        // units 0 to 7 gives units 5, 6 and 7.
        const qsizetype start = qMax(runs[i].location, from);
        const qsizetype end = qMin(runs[i].location + runs[i].length, to);
        // A copy, so that `change` leaves the attributes of the source text alone.
        QVariantMap attributes = runs[i].attributes;
        if (change)
            change(attributes);
        part.append(text.string().mid(start, end - start), attributes);
    }
    return part;
}

void dropOutermostTextList(QVariantMap &attributes)
{
    const auto it = attributes.find(platform::kParagraphStyleAttributeName);
    if (it == attributes.end())
        return;
    const ParagraphStyle *style = peek<ParagraphStyle>(*it);
    if (!style)
        return;
    // peek() gives read access only, so the style is changed in a copy and stored back as a new
    // variant.
    ParagraphStyle changed = *style;
    // The outermost list comes first in textLists: [disc, decimal] becomes [decimal], moving the
    // text up one level. A single list leaves none.
    if (changed.textLists.size() >= 2)
        changed.textLists.removeFirst();
    else
        changed.textLists.clear();
    *it = QVariant::fromValue(changed);
}

// The finishing pass over `text`, `rounds` times (0, 1 or 2), appended to `out`.
// One round: "\r\n", "\r" and "\n" become "<br />", and the line separators kept
// for raw HTML become "\n". A second round turns those "\n" into "<br />" too.
void finishLineBreaks(QStringView text, int rounds, QString &out)
{
    if (rounds <= 0) {
        out.append(text);
        return;
    }
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c != u'\r' && c != u'\n' && c != u'\u2028')
            continue;
        out.append(QStringView(data + start, i - start));
        if (c == u'\u2028' && rounds == 1) {
            out.append(QLatin1Char('\n'));
        } else {
            // A "\r\n" pair is one line break, so its second unit is skipped here.
            if (c == u'\r' && i + 1 < size && data[i + 1] == QLatin1Char('\n'))
                ++i;
            out.append(QLatin1String("<br />"));
        }
        start = i + 1;
    }
    out.append(QStringView(data + start, size - start));
}

// The markup of a conversion, with the rounds of the finishing pass each part of
// it takes. The text's own markup takes one round and what closes after it none.
// A list item is finished as a text of its own and then again with the text
// around it: its markup takes two rounds, and what closes after it one round per
// list around it (more than two rounds change nothing).
struct FinishingOutput {
    QString text;
    QList<std::pair<qsizetype, int>> rounds;  // from an offset of the text on

    // Sets the rounds for what is appended from now on, so it has to be called before the text it
    // governs. A second call at the same offset replaces the first, which avoids empty parts.
    // finished() starts at the first recorded offset, so a call is also needed before anything is
    // written; enter() in convert() makes it.
    void owe(int count)
    {
        count = qMin(count, 2);
        if (!rounds.isEmpty() && rounds.last().first == text.size())
            rounds.last().second = count;
        else
            rounds.append({text.size(), count});
    }

    // Each part on its own: a "\r" that ends one part and a "\n" that starts the
    // next are two line breaks, as they were for a list item.
    QString finished() const
    {
        QString result;
        // A line break grows from one unit to the six of "<br />", so some room is reserved beyond
        // the current length.
        result.reserve(text.size() + text.size() / 8 + 16);
        for (qsizetype i = 0; i < rounds.size(); ++i) {
            const qsizetype from = rounds.at(i).first;
            const qsizetype to = i + 1 < rounds.size() ? rounds.at(i + 1).first : text.size();
            finishLineBreaks(QStringView(text).sliced(from, to - from), rounds.at(i).second, result);
        }
        return result;
    }
};

}  // namespace

// ---------------------------------------------------------------- conversion state

struct FHHTML::Arguments {
    // The folder attachments are written to on disk, as opposed to imagesFolder, which goes into
    // the references in the markup.
    QString toPath;
    QString imagesFolder;  // as given
    QString imagePrefix;
    QString HTMLTemplate;
    // Given without the percent signs: "content" stands for the placeholder "%content%" in the
    // template.
    QString contentTag;
    // May be null. Images then keep the default format and quality, and internal links write no
    // anchor.
    const QM40Page *page = nullptr;
    // The number of "../" steps put before a local asset. For internal page links it is handed to
    // the document, which works out the path.
    long depthCorrection = 0;
    QMExportMode exportMode = QMExportModeExport;
};

// What one text being converted (the whole text, or a list item in it) has open.
struct FHHTML::State {
    State(QString &output, const std::optional<QVariantMap> *currentDirective)
        : out(output), directive(currentDirective)
    {
    }

    QString &out;  // shared by the text and its list items
    const std::optional<QVariantMap> *directive;  // the converter's current one
    // 0 means left as well as no paragraph open, so left-aligned text at the start is written
    // without a paragraph tag.
    qint64 alignment = 0;
    bool paragraphOpen = false;
    bool markupOpen = false;
    std::optional<TextTable> table;
    // Keeps its value after cellOpen turns false, because leaveCell() still reads the column and
    // span once the cell has been closed.
    std::optional<TextBlock> cell;
    bool cellOpen = false;
    bool rowOpen = false;
    qint64 rowNumber = 0;  // the starting row of the open row's cells

    void closeMarkup()
    {
        if (markupOpen && directive && *directive)
            out += QMMarkupDirective::closeTag(**directive);
        markupOpen = false;
    }

    void closeParagraph()
    {
        if (paragraphOpen)
            out += QLatin1String("</p>");
        paragraphOpen = false;
        // Without this reset, the next run with the same alignment would look as if it were still
        // inside a paragraph and would open none.
        alignment = 0;
    }

    // What was opened inside a cell ends with it, so the markup stays balanced.
    void closeCell()
    {
        if (!cellOpen)
            return;
        closeMarkup();
        closeParagraph();
        out += QLatin1String("</td>");
        cellOpen = false;
    }

    void closeRow()
    {
        closeCell();
        if (rowOpen)
            out += QLatin1String("</tr>");
        rowOpen = false;
    }

    void closeTable()
    {
        // With no table open, the output stays untouched and an open paragraph goes on, so a run
        // outside any table can call this freely. With a table open, the paragraph inside its cell
        // is closed along the way by closeRow() and closeCell().
        if (table) {
            closeRow();
            out += QLatin1String("</table>");
        }
        table.reset();
        cell.reset();
        cellOpen = false;
        rowOpen = false;
    }

    // Closes the open paragraph (if any) and opens one for the alignment when it
    // differs from the current one.
    void changeAlignment(qint64 newAlignment, bool asAttribute)
    {
        if (newAlignment == alignment)
            return;
        // The old paragraph is closed even when the new alignment is 0. Going from centred back to
        // left text thus writes "</p>" and then a new paragraph that spells out its alignment.
        if (paragraphOpen)
            out += QLatin1String("</p>");
        if (asAttribute)
            out += QLatin1String("<p") + FHHTML::attributeForAlignment(newAlignment) + QLatin1Char('>');
        else
            out += QLatin1String("<p style=\"text-align:") + FHHTML::stringForAlignment(newAlignment)
                   + QLatin1String(";\">");
        paragraphOpen = true;
        alignment = newAlignment;
    }

    // Puts the output inside the cell a run's paragraph sits in, or outside any
    // table for a run in none. Every kind of run comes through here, so nothing
    // lands between a table's rows. A table never sits inside a paragraph.
    void enterCell(const TextBlock *newCell)
    {
        if (!newCell) {
            closeTable();
            return;
        }
        const TextTable &newTable = *newCell->table();
        const bool sameTable = table && *table == newTable;
        // More text for the same cell leaves everything open, markup included, so neighbouring
        // markup runs can share one tag.
        if (sameTable && cellOpen && *cell == *newCell)
            return;
        // From here on cell, row or table tags follow, so markup opened before them has to end
        // first.
        closeMarkup();
        const TextBlockLayout &layout = newCell->layout();
        if (!sameTable) {
            // The two calls serve different cases: closeTable() ends another table directly before
            // this one, and closeParagraph() ends a paragraph that was open outside any table.
            closeTable();
            closeParagraph();
            // The table's attributes hold one value for all sides and all cells, so they are read
            // from the MinX side of the first cell met.
            out += QLatin1String("<table border=\"")
                   + sixDecimals(layout.width(TextBlockLayout::Border, TextBlockLayout::MinX))
                   + QLatin1String("\" cellpadding=\"")
                   + sixDecimals(layout.width(TextBlockLayout::Padding, TextBlockLayout::MinX))
                   + QLatin1String("\" cellspacing=\"")
                   + sixDecimals(layout.width(TextBlockLayout::Margin, TextBlockLayout::MinX)) + QLatin1Char('"');
            if (const std::optional<QString> digits = colourDigits(layout.borderColors[TextBlockLayout::MinX]))
                out += QLatin1String(" bordercolor=\"#") + *digits + QLatin1String("\">");
            else
                out += QLatin1Char('>');
            table = newTable;
        }
        // Reached for another cell of the same table as well. The previous cell has to be closed
        // before the row check below can end its row.
        closeCell();
        // A cell of another row ends a row its cells left short of the last column.
        if (rowOpen && newCell->startingRow() != rowNumber)
            closeRow();
        // The row takes its height from the first cell written in it. Its row number is kept so
        // that a later cell with a different starting row is recognised as belonging to a new row.
        if (!rowOpen) {
            out += QLatin1String("<tr height=\"")
                   + QString::number(unsignedDimension(layout.value(TextBlockLayout::Height)))
                   + QLatin1String("\">");
            rowOpen = true;
            rowNumber = newCell->startingRow();
        }
        switch (layout.verticalAlignment) {
        case TextBlockLayout::VerticalAlignment::Top:
            out += QLatin1String("<td valign=\"top\" width=\"");
            break;
        case TextBlockLayout::VerticalAlignment::Middle:
            out += QLatin1String("<td valign=\"middle\" width=\"");
            break;
        case TextBlockLayout::VerticalAlignment::Bottom:
        case TextBlockLayout::VerticalAlignment::Baseline:
            out += QLatin1String("<td valign=\"bottom\" width=\"");
            break;
        default:
            out += QLatin1String("<td width=\"");
            break;
        }
        // A fixed layout shares the width evenly between the columns.
        if (newTable.layoutAlgorithm() == TextTable::LayoutAlgorithm::Fixed && newTable.numberOfColumns() > 0)
            out += sixDecimals(100.0 / double(newTable.numberOfColumns())) + QLatin1Char('%');
        else
            out += QString::number(unsignedDimension(layout.value(TextBlockLayout::Width)));
        out += QLatin1Char('"');
        if (newCell->rowSpan() != 1)
            out += QLatin1String(" rowspan=\"") + QString::number(newCell->rowSpan()) + QLatin1Char('"');
        if (newCell->columnSpan() != 1)
            out += QLatin1String(" colspan=\"") + QString::number(newCell->columnSpan()) + QLatin1Char('"');
        if (const std::optional<QString> digits = colourDigits(layout.backgroundColor))
            out += QLatin1String(" bgcolor=\"#") + *digits + QLatin1String("\">");
        else
            out += QLatin1Char('>');
        cell = *newCell;
        cellOpen = true;
    }

    // After a run: ends the open cell unless the next run (`next`: its cell, or
    // none) goes on in it, and the row when that cell reaches the last column.
    void leaveCell(const TextBlock *next)
    {
        // An equal cell in the next run means that the cell's text goes on, for instance in
        // another font, so nothing is closed yet.
        if (!cellOpen || (next && *next == *cell))
            return;
        closeCell();
        // `reach` is the column after the cell. In a table of three columns, a cell at column 1
        // with a span of 2 reaches 3 and ends the row, while one at column 0 with a span of 1
        // reaches 1 and leaves the row open for the next cell.
        qint64 reach = 0;
        // A sum that overflows is pinned to the end it ran past: a positive start can only
        // overflow upwards, any other only downwards.
        if (qAddOverflow(cell->startingColumn(), cell->columnSpan(), &reach))
            reach = cell->startingColumn() > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        if (rowOpen && reach >= table->numberOfColumns()) {
            out += QLatin1String("</tr>");
            rowOpen = false;
        }
    }
};

// ---------------------------------------------------------------- configuration

QString FHHTML::filesFolderName() const
{
    // A null name means that none was set. A name set to an empty string is kept as it is, and the
    // other two folder names work the same way.
    return m_filesFolderName.isNull() ? QStringLiteral("files") : m_filesFolderName;
}

QString FHHTML::imagesFolderName() const
{
    return m_imagesFolderName.isNull() ? QStringLiteral("images") : m_imagesFolderName;
}

QString FHHTML::assetsFolderName() const
{
    return m_assetsFolderName.isNull() ? QStringLiteral("assets") : m_assetsFolderName;
}

// ---------------------------------------------------------------- small conversions

QString FHHTML::stringForAlignment(qint64 alignment)
{
    switch (alignment) {
    case 1:
        return QStringLiteral("right");
    case 2:
        return QStringLiteral("center");
    case 3:
        return QStringLiteral("justify");
    // Takes in 0 and 4 as well as any number that has no case of its own, so a stored value out of
    // range still gives valid CSS.
    default:
        return QStringLiteral("left");
    }
}

QString FHHTML::attributeForAlignment(qint64 alignment)
{
    // These two need no style, so a paragraph opened with this attribute is a bare "<p>".
    if (alignment == 0 || alignment == 4)
        return QString(QLatin1String(""));
    // The leading space lets the result follow a tag name directly: 2 gives "
    // style="text-align:center;" ", ready to go after "<p".
    return QLatin1String(" style=\"text-align:") + stringForAlignment(alignment) + QLatin1String(";\" ");
}

QString FHHTML::htmlBulletStyleFromCocoaTextListMarkerFormat(const QString &markerFormat, int *listType)
{
    struct Marker {
        const char *format;
        const char *className;
        int listType;
    };
    static constexpr Marker kMarkers[] = {
        {"{disc}", "disc", kUnorderedList},
        {"{circle}", "circle", kUnorderedList},
        {"{square}", "square", kUnorderedList},
        {"{decimal}", "arabic-numbers", kOrderedList},
        {"{upper-alpha}", "upper-alpha", kOrderedList},
        {"{lower-alpha}", "lower-alpha", kOrderedList},
        {"{upper-roman}", "upper-roman", kOrderedList},
        {"{lower-roman}", "lower-roman", kOrderedList},
    };
    // The whole format has to match. When none does, the result is null and *listType is left as
    // the caller set it, so callers need to give it a starting value.
    for (const Marker &marker : kMarkers) {
        if (markerFormat == QLatin1String(marker.format)) {
            if (listType)
                *listType = marker.listType;
            return QString::fromLatin1(marker.className);
        }
    }
    return QString();
}

QString FHHTML::textListStyleAttribute(const AttributedString &text, int *listType)
{
    if (text.length() == 0)
        return QString();
    // The first unit speaks for the whole text. The variant is kept in a local because `style`
    // points into it.
    const QVariant value = text.attribute(platform::kParagraphStyleAttributeName, 0);
    const ParagraphStyle *style = peek<ParagraphStyle>(value);
    if (!style || style->textLists.isEmpty())
        return QString();
    return htmlBulletStyleFromCocoaTextListMarkerFormat(style->textLists.first().markerFormat, listType);
}

QString &FHHTML::substituteNewlines(QString &text)
{
    // The break after an opening PHP tag is the white space that ends the tag, so it is turned
    // into a space before the other breaks go. Otherwise "<?php\necho 1;" would shrink to
    // "<?phpecho 1;". The text is changed in place and the same reference returned.
    const QString php = QStringLiteral("<?php ");
    text.replace(QLatin1String("<?php\r\n"), php);
    text.replace(QLatin1String("<?php\r"), php);
    text.replace(QLatin1String("<?php\n"), php);
    text.remove(QLatin1String("\r\n"));
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

QString &FHHTML::substituteNewlinesForIgnoreFormatting(QString &text)
{
    const QString separator(QChar(u'\u2028'));
    text.replace(QLatin1String("\r\n"), separator);
    text.replace(QLatin1Char('\r'), separator);
    text.replace(QLatin1Char('\n'), separator);
    return text;
}

// ---------------------------------------------------------------- entry points

QString FHHTML::exportAttributedString(const AttributedString &text, const QString &toPath, const QString &imagePrefix)
{
    // Passing toPath as the images folder too makes convert() write filesFolderName() into the
    // references instead of the path on disk.
    return exportAttributedString(text, toPath, toPath, imagePrefix, QStringLiteral("%content%"),
                                  QStringLiteral("content"));
}

QString FHHTML::exportAttributedString(const AttributedString &text, const QString &toPath,
                                       const QString &imagesFolder, const QString &imagePrefix,
                                       const QString &HTMLTemplate, const QString &contentTag,
                                       const QM40Page *fromPage, long depthCorrection, QMExportMode exportMode)
{
    const Arguments arguments{toPath, imagesFolder, imagePrefix, HTMLTemplate, contentTag,
                              fromPage, depthCorrection, exportMode};
    // Passed by reference through the whole conversion, so the numbering runs on from the text
    // into its list items and back, and starts again at 1 with the next export.
    long attachmentNumber = 1;
    return convert(text, arguments, attachmentNumber);
}

// A text being converted: the whole text, or one item of a list in it (the units
// after the item's marker, inside the lists written around it). Items are
// converted in turn from this stack, never by recursion, so that no nesting of
// lists can overflow the thread's stack.
struct FHHTML::Frame {
    // The list the text is writing: its element and the lines still to make items of.
    struct List {
        // Refers to one of the literals "ul" and "ol", so it stays valid although it owns no
        // characters.
        QLatin1String element;
        // Start and end offsets into the whole text, not into the frame.
        QList<std::pair<qsizetype, qsizetype>> lines;
        qsizetype nextLine = 0;
        qsizetype after = 0;  // the run after the list
    };

    State state;
    // The frame's units [from, to) of the whole text. They need not fall on run borders, as an
    // item starts after its marker and may end inside a run.
    qsizetype from = 0;
    qsizetype to = 0;
    // Also the index in a run's textLists of the next list to open.
    qsizetype depth = 0;  // the lists written around the text
    qsizetype index = 0;  // its next run
    std::optional<List> list;
};

QString FHHTML::convert(const AttributedString &text, const Arguments &arguments, long &attachmentNumber)
{
    const QString placeholder = QLatin1Char('%') + arguments.contentTag + QLatin1Char('%');
    // A template with more in it than the bare placeholder is reported here, yet the conversion
    // goes on and fills it in at the end.
    if (placeholder != arguments.HTMLTemplate) {
        platform::log(QStringLiteral("-exportAttributedString: contentTag (%1) != theTemplate (%2)")
                          .arg(arguments.contentTag, arguments.HTMLTemplate));
        // SIGTRAP ends a process by default, so it is raised only where a debugger is there to
        // catch it.
        if (platform::debuggerAttached())
            std::raise(SIGTRAP);
    }

    qint64 imageFormat = QMMediaExport::kFormatNone;
    quint32 imageQuality = 768;
    if (arguments.page) {
        // A page without these attributes is treated like one whose format and quality strings are
        // null.
        const auto *attributes = dynamic_cast<const FHHTMLPageAttributes *>(arguments.page);
        imageFormat = QMMediaExport::imageFormatAsQTFormat(attributes ? attributes->imageFormat() : QString());
        imageQuality = QMMediaExport::imageQualityAsQTQuality(attributes ? attributes->imageQuality() : QString());
    }
    // The reference written into the markup.
    const QString imagesFolder = !arguments.toPath.isNull() && arguments.toPath == arguments.imagesFolder
                                     ? filesFolderName()
                                     : arguments.imagesFolder;
    QMWebSafeFonts fonts;
    FinishingOutput output;
    output.text.reserve(text.length() + text.length() / 2 + 64);
    QString &out = output.text;

    const QList<Run> &runs = text.runs();
    const QString &characters = text.string();
    // A list item sits in no table cell: its list, when in one, wrote it inside the cell.
    const auto cellAt = [&](const Frame &frame, qsizetype runIndex) -> const TextBlock * {
        return frame.depth == 0 && runIndex < runs.size() ? cellOf(paragraphStyleOf(runs[runIndex])) : nullptr;
    };
    std::vector<Frame> frames;
    const auto enter = [&](qsizetype from, qsizetype to, qsizetype depth) {
        // An item with nothing after its marker gets an index past the last run, so the next round
        // finds it finished and closes it.
        frames.push_back(Frame{State(out, &m_currentMarkupAttribute), from, to, depth,
                               from < to ? text.runIndexAt(from) : runs.size(), std::nullopt});
        output.owe(depth == 0 ? 1 : 2);
    };

    enter(0, text.length(), 0);
    // One round does one step for the innermost text: it starts the next item of its list or
    // closes that list, ends the text, or writes its next run.
    while (!frames.empty()) {
        // These references hold only until the stack changes. enter() may move the frames and
        // pop_back() removes one, so the branches that call them do not use `frame` or `state`
        // afterwards.
        Frame &frame = frames.back();
        State &state = frame.state;

        if (frame.list) {
            // Each line holding its "\t<marker>\t" makes an item of what follows the marker.
            Frame::List &list = *frame.list;
            std::optional<std::pair<qsizetype, qsizetype>> item;
            while (!item && list.nextLine < list.lines.size()) {
                const auto [from, to] = list.lines.at(list.nextLine++);
                const QStringView line = QStringView(characters).sliced(from, to - from);
                // In "\t-\tMilk" the tabs are at 0 and 2, so the item starts at from + 3 and holds
                // "Milk". The tabs are looked for in the line alone, so a marker cannot be pieced
                // together from two lines.
                const qsizetype firstTab = line.indexOf(QLatin1Char('\t'));
                const qsizetype secondTab = firstTab < 0 ? -1 : line.indexOf(QLatin1Char('\t'), firstTab + 1);
                if (secondTab >= 0)
                    item = std::pair(from + secondTab + 1, to);
            }
            if (item) {
                // Written before enter() changes the rounds, so the tag is still part of the text
                // around the item.
                out += QLatin1String("<li>");
                enter(item->first, item->second, frame.depth + 1);
                continue;
            }
            out += QLatin1String("</") + list.element + QLatin1Char('>');
            frame.index = list.after;
            frame.list.reset();
            // The runs of a list go to its items and skip the leaveCell() at the end of the loop.
            // The cell the list sits in is therefore left here, judged by the run after the list.
            state.leaveCell(cellAt(frame, frame.index));
            continue;
        }

        if (frame.index >= runs.size() || runs[frame.index].location >= frame.to) {
            // Whatever is still open closes innermost first, after the finishing
            // pass of the text; an item's closing is finished with its list's text.
            output.owe(int(frame.depth));
            // closeTable() has to come before closeParagraph(): in a table the open paragraph lies
            // inside the cell and must end before "</td>".
            state.closeMarkup();
            state.closeTable();
            state.closeParagraph();
            frames.pop_back();
            if (!frames.empty()) {
                // Puts back the rounds of the text around the item before "</li>" and anything
                // after it is written.
                output.owe(frames.back().depth == 0 ? 1 : 2);
                out += QLatin1String("</li>");
            }
            continue;
        }

        const Run &run = runs[frame.index];
        // A run can reach beyond an item on both sides, holding its marker or the next line, so
        // just the part inside the frame is written.
        const qsizetype start = qMax(run.location, frame.from);
        const qsizetype end = qMin(run.location + run.length, frame.to);
        const QVariantMap &attributes = run.attributes;
        const auto runText = [&] { return characters.mid(start, end - start); };
        const QVariant *link = attribute(attributes, platform::kLinkAttributeName);
        const ParagraphStyle *style = paragraphStyleOf(run);
        const TextBlock *cell = frame.depth == 0 ? cellOf(style) : nullptr;

        // A markup run: the directive stays open into the following markup runs.
        if (const QVariantMap *directive = attributeOf<QVariantMap>(attributes, kQMTextViewMarkupDirectivesAttributeName)) {
            state.enterCell(cell);
            // Neighbouring runs whose directives have the same name share one tag. For a different
            // name the tag is closed before the assignment below, because closeMarkup() builds the
            // closing tag from the directive still stored there.
            if (m_currentMarkupAttribute && state.markupOpen
                && QMMarkupDirective::name(*m_currentMarkupAttribute) != QMMarkupDirective::name(*directive))
                state.closeMarkup();
            m_currentMarkupAttribute = *directive;
            if (!state.markupOpen) {
                out += QMMarkupDirective::openTag(*directive);
                state.markupOpen = true;
            }
            // processLink() writes the opening tag itself and returns whether it did, so "</a>" is
            // written just when there is something to close.
            const bool anchor = link && processLink(*link, arguments.page, arguments.depthCorrection, out);
            if (hasAttachment(attributes)) {
                processAttachment(*attribute(attributes, platform::kAttachmentAttributeName), arguments.imagePrefix,
                                  &attachmentNumber, arguments.toPath, imagesFolder, imageFormat, imageQuality, out,
                                  arguments.exportMode);
            } else {
                QString content = runText();
                out += QMStringUtilities::convertToEntities(substituteNewlines(content));
            }
            if (anchor)
                out += QLatin1String("</a>");
            // The index moves on first, so that the cell passed is the one of the following run.
            state.leaveCell(cellAt(frame, ++frame.index));
            continue;
        }

        // From here on the run is not a markup run, so open markup ends before a cell, list or
        // paragraph can start inside it.
        state.closeMarkup();

        // Raw HTML: its line breaks survive the finishing pass as plain new lines.
        if (const QVariant *raw = attribute(attributes, kQMTextViewIgnoreFormattingAttributeName); raw && raw->toBool()) {
            state.enterCell(cell);
            QString content = runText();
            out += QMStringUtilities::convertToEntities(substituteNewlinesForIgnoreFormatting(content));
            state.leaveCell(cellAt(frame, ++frame.index));
            continue;
        }

        state.enterCell(cell);
        // The lists around the text are already written, so only a deeper one opens here. A style
        // with two lists opens its first at depth 0 and its second at depth 1; at depth 2 the text
        // itself is written.
        if (style && style->textLists.size() > frame.depth) {
            // A list is a block of its own: never inside a paragraph. It takes every
            // following run with the same paragraph style, which in an item is the
            // rest of the item.
            state.closeParagraph();
            qsizetype after = runs.size();
            qsizetype listEnd = frame.to;
            Frame::List list;
            if (frame.depth == 0) {
                qsizetype last = frame.index;
                while (last + 1 < runs.size()) {
                    // Runs with an equal style belong to the list even when their fonts or links
                    // differ. The first run with another style is left to the main loop, which may
                    // start a new list with it.
                    const ParagraphStyle *next = paragraphStyleOf(runs[last + 1]);
                    if (!next || !(*next == *style))
                        break;
                    ++last;
                }
                after = last + 1;
                listEnd = runs[last].location + runs[last].length;
                // The lines of the range; empty ones make no item.
                const QStringView range = QStringView(characters).sliced(start, listEnd - start);
                // "\t1.\tA\n\n\t2.\tB\n" gives two lines, as the empty one between them is passed
                // over and the last "\n" starts no further line. Adding `start` turns offsets in
                // the range into offsets in the whole text.
                for (qsizetype from = 0; from < range.size();) {
                    qsizetype newline = range.indexOf(QLatin1Char('\n'), from);
                    if (newline < 0)
                        newline = range.size();
                    if (newline > from)
                        list.lines.append({start + from, start + newline});
                    from = newline + 1;
                }
            } else {
                // An item holds no line break.
                after = text.runIndexAt(frame.to - 1) + 1;
                // The rest of the item is the single line. `after` lies past the item's last run,
                // so the item ends as soon as this list is closed.
                list.lines.append({start, listEnd});
            }
            // Runs holding nothing but line breaks write no list tags. They are skipped, but the
            // cell still has to be left as after any other run.
            if (list.lines.isEmpty()) {
                frame.index = after;
                state.leaveCell(cellAt(frame, after));
                continue;
            }
            // The starting value stands when the marker format is not a known one; the list is
            // then a "<ul>" without a class.
            int listType = kUnorderedList;
            const QString className =
                htmlBulletStyleFromCocoaTextListMarkerFormat(style->textLists.at(frame.depth).markerFormat, &listType);
            list.element = listType == kUnorderedList ? QLatin1String("ul") : QLatin1String("ol");
            list.after = after;
            out += QLatin1Char('<') + list.element;
            if (!className.isNull())
                out += QLatin1String(" class=\"") + className + QLatin1Char('"');
            out += QLatin1Char('>');
            // From now on the rounds of the loop write the items. The frame's index stays on the
            // list's first run until the list is closed and moves it to `after`.
            frame.list = std::move(list);
            continue;
        }
        if (style) {
            qint64 alignment = qint64(style->alignment);
            bool changes = true;
            // Natural alignment follows the writing direction, 0 (left) for left to right and 1
            // (right) for right to left. Where the style names neither direction, the paragraph in
            // progress simply goes on.
            if (style->alignment == platform::TextAlignment::Natural) {
                switch (style->baseWritingDirection) {
                case platform::WritingDirection::LeftToRight:
                    alignment = 0;
                    break;
                case platform::WritingDirection::RightToLeft:
                    alignment = 1;
                    break;
                default:
                    changes = false;
                    break;
                }
            }
            if (changes)
                state.changeAlignment(alignment, false);
        }
        const bool hasAttached = hasAttachment(attributes);
        // An attachment starts a paragraph for its own alignment, taken as stored;
        // before the run's inline elements open, so that they close inside it.
        if (hasAttached)
            state.changeAlignment(style ? qint64(style->alignment) : 0, true);

        bool bold = false;
        bool italic = false;
        // A stored underline style of 0 is "no underline".
        const QVariant *underlineStyle = attribute(attributes, platform::kUnderlineStyleAttributeName);
        const bool underline = underlineStyle && underlineStyle->toLongLong() != 0;
        bool spanOpen = false;
        // Font and colour share one span. Whichever comes first opens the style attribute, and the
        // quote that closes it is written after the last declaration.
        const auto openSpan = [&] {
            if (!spanOpen)
                out += QLatin1String("<span style=\"");
            spanOpen = true;
        };
        if (const Font *font = attributeOf<Font>(attributes, platform::kFontAttributeName)) {
            bold = font->bold;
            italic = font->italic;
            const QString size = QString::number(wholeNumber(font->pointSize));
            // Another family writes its size in any case, while the default family writes one only
            // when it differs from the default size.
            if (font->familyName != kDefaultFontFamily) {
                openSpan();
                fonts.setNilOnWebUnsafeFont(m_allowWebUnsafeFonts);
                // With a font stack the shorthand "font:" is used. It resets the weight in CSS, so
                // "font-weight:bold" has to come after it. Without a stack, the font's own name is
                // written with a separate size.
                if (const std::optional<QString> stack = fonts.styleStringForFont(font->postScriptName))
                    out += QLatin1String("font:") + size + QLatin1String("px ") + attributeValue(*stack)
                           + QLatin1String("; ") + (bold ? QLatin1String("font-weight:bold; ") : QLatin1String(""));
                else
                    out += QLatin1String("font-size:") + size + QLatin1String("px; font-family:")
                           + attributeValue(font->postScriptName) + QLatin1String("; ");
            } else if (font->pointSize != kDefaultFontSize) {
                openSpan();
                out += QLatin1String("font-size:") + size + QLatin1String("px; ");
            }
        }
        if (const QColor *colour = attributeOf<QColor>(attributes, platform::kForegroundColorAttributeName);
            colour && colour->isValid()) {
            openSpan();
            out += QLatin1String("color:") + HTMLColor::htmlColorString(colour->toRgb()) + QLatin1Char(';');
        }
        // Bold goes into the span when there is one and into "<strong>" otherwise. The closing
        // tags below make the same choice from spanOpen, so it must not change in between.
        if (bold && spanOpen)
            out += QLatin1String("font-weight:bold; ");
        if (spanOpen)
            out += QLatin1String("\">");
        if (bold && !spanOpen)
            out += QLatin1String("<strong>");
        if (italic)
            out += QLatin1String("<em>");
        if (underline)
            out += QLatin1String("<u>");

        const bool anchor = link && processLink(*link, arguments.page, arguments.depthCorrection, out);
        if (hasAttached)
            processAttachment(*attribute(attributes, platform::kAttachmentAttributeName), arguments.imagePrefix,
                              &attachmentNumber, arguments.toPath, imagesFolder, imageFormat, imageQuality, out,
                              arguments.exportMode);
        else
            out += QMStringUtilities::convertToEntities(runText());

        // Closes in the reverse order of opening: link, underline, italic, then "<strong>" or the
        // span. A new inline element needs its closing tag at the mirrored place.
        if (anchor)
            out += QLatin1String("</a>");
        if (underline)
            out += QLatin1String("</u>");
        if (italic)
            out += QLatin1String("</em>");
        if (bold && !spanOpen)
            out += QLatin1String("</strong>");
        if (spanOpen)
            out += QLatin1String("</span>");

        state.leaveCell(cellAt(frame, ++frame.index));
    }

    QString result = output.finished();
    if (arguments.HTMLTemplate == placeholder)
        return result;
    // Filled in after the finishing pass, so line breaks in the template itself stay as they are.
    // The placeholder is replaced wherever it occurs, so a template naming it twice gets the
    // content twice.
    QString filled = arguments.HTMLTemplate;
    filled.replace(placeholder, result);
    return filled;
}

// ---------------------------------------------------------------- links

bool FHHTML::processLink(const QVariant &value, const QM40Page *page, long depthCorrection, QString &html) const
{
    // Without an address nothing is written and the result is false, whatever else the link holds.
    // An address that is empty but not null still makes an anchor.
    std::optional<QString> address;
    QVariant target;
    QString title;
    QString rel;
    QVariantMap custom;

    if (value.metaType() == QMetaType::fromType<QString>()) {
        if (!value.toString().isNull())
            address = value.toString();
    } else if (const QMLink *link = peek<QMLink>(value)) {
        title = link->title();
        rel = link->rel();
        custom = link->attributes();
        target = link->target();
        if (link->internal()) {
            QM40Document *document = page ? page->document() : nullptr;
            // Null when the document has no page with this ID. No offsite address is found then,
            // and the document is still asked for a path by the ID alone.
            QM40Page *targetPage = document ? document->pageFromUniqueID(link->href()) : nullptr;
            if (!document) {
                // A page outside a document links to no page.
            } else if (const std::optional<QString> offsite = externalPageURL(targetPage)) {
                address = *offsite;
                // An offsite page gets "self" when the link names no target. It shows up in the
                // tag only if the link has no rel of its own.
                if (!target.isValid() || target.toString().isEmpty())
                    target = QStringLiteral("self");
            } else {
                const QVariantMap fromTo{{QStringLiteral("from"), page->uniqueID()},
                                         {QStringLiteral("to"), link->href()},
                                         {QStringLiteral("correction"), qint64(depthCorrection)}};
                address = document->pathFromPage(fromTo, false);
                const std::shared_ptr<QMPluginProtocol> plugin = targetPage ? targetPage->plugin() : nullptr;
                if (address && !link->subpageID().isEmpty() && plugin) {
                    // When the plug-in maps the subpage to no file, the address remains the path
                    // of the page itself.
                    if (const std::optional<QString> file = plugin->internalPageLinkFileMapper(link->subpageID())) {
                        const std::optional<QString> filesFolder = document->pageFilesFolderName(targetPage->uniqueID());
                        // A subpage that cannot be placed drops the address altogether, so the
                        // text is written without an anchor rather than with one leading to the
                        // wrong page.
                        if (file->isEmpty() || !filesFolder) {
                            platform::log(QStringLiteral("Couldn't resolve subpage '%1'").arg(link->subpageID()));
                            address.reset();
                        } else {
                            // For the address "blog/index.html", the files folder "files" and the
                            // file "post", this gives "blog/files/post". With "html" as the target
                            // page's extension it then becomes "blog/files/post.html"; a file that
                            // brings its own extension keeps it.
                            QString path = joinPath(joinPath(deletingLastPathComponent(*address), *filesFolder), *file);
                            const auto *attributes = dynamic_cast<const FHHTMLPageAttributes *>(targetPage);
                            const QString extension = attributes ? attributes->filenameExt() : QString();
                            if (QMMediaExport::pathExtension(path).isEmpty() && !extension.isEmpty())
                                path += QLatin1Char('.') + extension;
                            address = path;
                        }
                    }
                }
            }
        } else if (link->asset() == 0) {
            if (!link->href().isNull())
                address = link->href();
        } else if (link->asset() == 1) {
            const QUrl url(link->href());
            if (url.isLocalFile()) {
                QString path;
                for (long step = 0; step < depthCorrection; ++step)
                    path += QLatin1String("../");
                address = path + joinPath(assetsFolderName(), QFileInfo(url.toLocalFile()).fileName());
            } else if (!link->href().isNull()) {
                address = link->href();
            }
        }
    } else {
        return false;
    }
    if (!address)
        return false;

    html += QLatin1String("<a href=\"") + attributeValue(*address) + QLatin1Char('"');
    if (!rel.isEmpty())
        html += QLatin1String(" rel=\"") + attributeValue(rel) + QLatin1Char('"');
    else if (target.isValid())
        // The target is written as the rel attribute.
        html += QLatin1String(" rel=\"") + attributeValue(target.toString()) + QLatin1Char('"');
    if (!title.isEmpty())
        html += QLatin1String(" title=\"") + attributeValue(title) + QLatin1Char('"');
    QStringList pairs;
    // The map is sorted by key, so the same link gives the same markup each time. Names the tag
    // handles itself are passed over, as a repeated attribute would not be valid HTML.
    for (auto it = custom.constBegin(); it != custom.constEnd(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("title") || key == QLatin1String("rel") || key == QLatin1String("href")
            || key == QLatin1String("target") || !isAttributeName(key))
            continue;
        pairs.append(key + QLatin1String("=\"") + attributeValue(it.value().toString()) + QLatin1Char('"'));
    }
    if (!pairs.isEmpty())
        html += QLatin1Char(' ') + pairs.join(QLatin1Char(' '));
    html += QLatin1Char('>');
    return true;
}

// ---------------------------------------------------------------- attachments

void FHHTML::processAttachment(const QVariant &value, const QString &prefix, long *attachmentNumber,
                               const QString &toPath, const QString &imagesFolder, qint64 format, quint32 quality,
                               QString &html, QMExportMode exportMode) const
{
    const QMTextAttachment *mediaAttachment = peek<QMTextAttachment>(value);
    const platform::TextAttachment *plainAttachment = peek<platform::TextAttachment>(value);
    if (!mediaAttachment && !plainAttachment)
        return;
    const platform::FileWrapper &wrapper = mediaAttachment ? mediaAttachment->fileWrapper() : plainAttachment->fileWrapper;
    // Leaves without markup and without using up a number.
    if (wrapper.isNull())
        return;

    QMMediaExport::AttachmentFile file;
    QMMediaExport::AttachmentResult result;
    if (mediaAttachment) {
        // The copy shares the cache cell, so the bytes written are cached for the text's own attachment.
        QMTextAttachment shared = *mediaAttachment;
        // Kept beside the export result because the markup below needs the preferred file name and
        // the media attributes.
        file = QMMediaExport::attachmentFile(shared);
        result = QMMediaExport::exportAttachment(shared, prefix, *attachmentNumber, toPath, format, quality,
                                                 int(exportMode));
    } else {
        // A plain attachment is a file without media attributes.
        QMTextAttachment holder;
        holder.setFileWrapper(wrapper);
        file = QMMediaExport::attachmentFile(holder);
        // The holder serves only to get a file description from a bare wrapper. With the
        // attributes and cached image cleared, the image branch below falls back to the file's
        // name and its own pixel size.
        file.mediaAttributes.reset();
        file.cachedImage.clear();
        result = QMMediaExport::exportAttachment(file, prefix, *attachmentNumber, toPath, format, quality,
                                                 int(exportMode));
    }
    switch (result.outcome) {
    case QMMediaExport::AttachmentResult::Outcome::Skipped:
        return;
    case QMMediaExport::AttachmentResult::Outcome::WriteFailed:
        // A failed write still uses up its number, so the next attachment is exported under a new
        // one; a skipped attachment does not.
        ++*attachmentNumber;
        return;
    case QMMediaExport::AttachmentResult::Outcome::Written:
        break;
    }

    const QString fallback = deletingPathExtension(file.preferredFileName);
    QString source;
    // An empty folder leaves the bare file name. A folder with a URL scheme is put in front as
    // given, with no slash added, while "files" and "a.png" are joined to "files/a.png".
    if (imagesFolder.isEmpty())
        source = result.fileName;
    else if (hasURLScheme(imagesFolder))
        source = imagesFolder + result.fileName;
    else
        source = joinPath(imagesFolder, result.fileName);

    switch (result.kind) {
    case QMMediaExport::AttachmentResult::Kind::Movie: {
        QSizeF size = QMQTExport::getMovieDimensions(result.path);
        if (size.width() < 1 || size.height() < 1) {
            platform::log(QStringLiteral("Couldn't determine dimensions of movie at %1").arg(result.path));
            // No player is written without a size, but the number still moves on below, because
            // the file itself has been exported.
            break;
        }
        // A movie of 320 by 240 is embedded as 320 by 256.
        size.setHeight(size.height() + 16);  // the controller bar
        html += QMQTExport::quicktimeEmbedHTMLForSrc(source, wholeNumber(size.width()), wholeNumber(size.height()),
                                                      false);
        break;
    }
    case QMMediaExport::AttachmentResult::Kind::Image: {
        using namespace QMTextAttachmentAttributes;
        const QVariantMap attributes = file.mediaAttributes.value_or(QVariantMap());
        // An alternative text stored as empty is kept; only a null one gives way to the file name
        // without its extension.
        const QString alt = file.mediaAttributes && !altTag(attributes).isNull() ? altTag(attributes) : fallback;
        QSize pixels = QMImage::fullResolutionSize(result.path);
        if (!pixels.isValid())
            pixels = QSize(0, 0);
        // The stored size is what the file shows only when nothing else shapes it.
        const bool storedSizeShown = file.mediaAttributes && !lockRatios(attributes) && rotation(attributes) == 0.0f
                                     && !enableBorder(attributes) && !enableShadow(attributes);
        // Width and height are looked up separately, and a side with no stored value takes the
        // pixels of the exported file.
        const long width = storedSizeShown && attributes.contains(QMMediaAttributes::kWidth)
                               ? wholeNumber(QMTextAttachmentAttributes::width(attributes))
                               : pixels.width();
        const long height = storedSizeShown && attributes.contains(QMMediaAttributes::kHeight)
                                ? wholeNumber(QMTextAttachmentAttributes::height(attributes))
                                : pixels.height();
        if (exportMode == QMExportModeConvertingForWebViewDOM) {
            const QMWebImageTransformationParameters parameters =
                file.mediaAttributes ? QMWebImageTransformationParameters(attributes)
                                     : QMWebImageTransformationParameters();
            // The file is named after the digest of its content, so images with equal parameters
            // share one file and changed parameters lead to a new name in the source address.
            const QByteArray pipeline =
                platform::plist::write(QVariantList{parameters.propertyList()}, platform::plist::Format::XML);
            const QString name = QStringLiteral(".TransformationPipeline-%1.plist")
                                     .arg(SHA1Digest::SHA1DigestHexString(pipeline));
            // A failed write is logged and no more: the image tag is still written, with the name
            // in its query.
            if (const platform::MaybeError error =
                    platform::writeFileAtomically(QDir(toPath).filePath(name), pipeline))
                platform::log(QStringLiteral("Failed to write attachment to %1").arg(QDir(toPath).filePath(name)));
            source += QLatin1String("?TransformationPipeline=") + name;
        }
        html += QLatin1String("<img class=\"imageStyle\" alt=\"") + attributeValue(alt) + QLatin1String("\" src=\"")
                + attributeValue(source) + QLatin1Char('"');
        // The size is written as a pair or not at all. A file whose size could not be read counts
        // as 0 by 0 and so leaves the size to the browser.
        if (width != 0 && height != 0)
            html += QLatin1String(" width=\"") + QString::number(width) + QLatin1String("\" height=\"")
                    + QString::number(height) + QLatin1Char('"');
        html += QLatin1String("/>");
        break;
    }
    case QMMediaExport::AttachmentResult::Kind::Other:
        // A file that is neither movie nor image becomes a link to itself, with its name without
        // the extension as the text.
        html += QLatin1String("<a href=\"") + attributeValue(source) + QLatin1String("\">") + elementText(fallback)
                + QLatin1String("</a>");
        break;
    }
    ++*attachmentNumber;
}

// ---------------------------------------------------------------- text operations

namespace NSStringOperations {

QList<AttributedString> componentsSeparatedByString(const AttributedString &text, const QString &separator)
{
    QList<AttributedString> pieces;
    const QString &characters = text.string();
    // An empty separator would be found at `from` again and again without moving on, so the text
    // is returned whole here, or as no piece when it is empty.
    if (separator.isEmpty()) {
        if (text.length() > 0)
            pieces.append(text);
        return pieces;
    }
    qsizetype from = 0;
    // Empty pieces are left out. "a,,b" split at "," gives "a" from [0, 1), nothing at 2 and "b"
    // from [3, 4); `from` then becomes 5, past the size of 4, and the loop ends. The last piece
    // needs no separator after it, as a failed search counts as a hit at the end.
    while (from <= characters.size()) {
        qsizetype at = characters.indexOf(separator, from);
        if (at < 0)
            at = characters.size();
        if (at > from)
            pieces.append(rebuild(text, from, at));
        from = at + separator.size();
    }
    return pieces;
}

AttributedString attributedStringWithoutOutermostTextList(const AttributedString &text)
{
    if (text.length() == 0)
        return text;
    // Each run's style is changed on its own, so runs with different lists lose their own
    // outermost one. The characters stay as they are, markers and tabs included.
    return rebuild(text, 0, text.length(), dropOutermostTextList);
}

}  // namespace NSStringOperations
