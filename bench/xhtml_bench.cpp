// Converts a styled text of 1,000 and of 10,000 paragraphs to XHTML and prints
// paragraphs per second for each, so that a conversion that is not linear in the
// size of its text shows as a falling rate at 10,000. The paragraphs mix plain,
// bold, italic, coloured and linked runs in other fonts, changes of alignment,
// markup directives, raw HTML, lists and table rows. Then the same for lists
// nested 1,000 and 10,000 deep, and lists of as many lines without a marker.

#include "FHHTML.h"
#include "QMLink.h"
#include "QMStyledText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using platform::AttributedString;
using platform::Font;
using platform::ParagraphStyle;
using platform::TextAlignment;
using platform::TextBlock;
using platform::TextList;
using platform::TextTable;

namespace {

// Takes the family first, while Font takes the PostScript name first; mind the order when adding a
// caller. The map holds the font alone, and callers insert the other attributes of a run.
QVariantMap fontAttributes(const QString &family, const QString &postScriptName, double size, bool bold, bool italic)
{
    return {{platform::kFontAttributeName, QVariant::fromValue(Font{postScriptName, family, size, bold, italic})}};
}

// Wraps the style in a QVariant, the form in which the attribute map holds it. Lists and blocks
// are empty unless given.
QVariant paragraphStyle(TextAlignment alignment, const QList<TextList> &lists = {}, const QList<TextBlock> &blocks = {})
{
    ParagraphStyle style;
    style.alignment = alignment;
    style.textLists = lists;
    style.textBlocks = blocks;
    return QVariant::fromValue(style);
}

// One paragraph of several runs; every tenth is a list item, a table row or markup.
AttributedString paragraph(int number)
{
    // The index is (number / 3) % 4, so the alignment holds for three paragraphs and then changes:
    // 0 to 2 are left, 3 to 5 centred, 6 to 8 natural, 9 to 11 justified, and 12 is left again.
    static const TextAlignment alignments[] = {TextAlignment::Left, TextAlignment::Center, TextAlignment::Natural,
                                               TextAlignment::Justified};
    const QVariant style = paragraphStyle(alignments[(number / 3) % 4]);
    QVariantMap plain = fontAttributes(QStringLiteral("Helvetica"), QStringLiteral("Helvetica"), 12, false, false);
    plain.insert(platform::kParagraphStyleAttributeName, style);
    AttributedString text;
    // The last digit picks the kind: 3 is a list item, 6 a table row, 9 a heading with raw HTML,
    // and the other seven the paragraph of mixed runs. The mix is therefore the same at both
    // sizes, which keeps their rates comparable.
    switch (number % 10) {
    case 3: {
        static const QVariant list = paragraphStyle(TextAlignment::Natural, {TextList{QStringLiteral("{disc}")}});
        QVariantMap item = plain;
        item.insert(platform::kParagraphStyleAttributeName, list);
        text.append(QStringLiteral("\t•\tA list item with café and crème, number %1\n").arg(number), item);
        return text;
    }
    case 6: {
        // One table shared by all rows; the paragraph number tells the rows apart. Paragraph 16
        // adds two cells that differ in their column, 0 and then 1, each a paragraph with its own
        // newline.
        static const TextTable table = [] {
            TextTable::Properties properties;
            properties.numberOfColumns = 2;
            return TextTable(properties);
        }();
        QVariantMap cell = plain;
        cell.insert(platform::kParagraphStyleAttributeName,
                    paragraphStyle(TextAlignment::Natural, {}, {TextBlock::tableCell(table, number, 1, 0, 1)}));
        text.append(QStringLiteral("Cell %1\n").arg(number), cell);
        cell.insert(platform::kParagraphStyleAttributeName,
                    paragraphStyle(TextAlignment::Natural, {}, {TextBlock::tableCell(table, number, 1, 1, 1)}));
        text.append(QStringLiteral("Other cell\n"), cell);
        return text;
    }
    case 9: {
        const QVariantMap directive{{QStringLiteral("name"), QStringLiteral("Heading")},
                                    {QStringLiteral("tag"), QStringLiteral("h2")}};
        // Neither of these two runs has a font or a paragraph style; their one attribute is the
        // directive or the raw HTML flag.
        text.append(QStringLiteral("A heading %1\n").arg(number), {{kQMTextViewMarkupDirectivesAttributeName, directive}});
        text.append(QStringLiteral("<div class=\"raw\">\nraw HTML\n</div>\n"),
                    {{kQMTextViewIgnoreFormattingAttributeName, true}});
        return text;
    }
    default:
        break;
    }
    // From here seven runs are appended, plain ones alternating with bold, italic and linked ones,
    // so that attributes change at each boundary within the line.
    text.append(QStringLiteral("Paragraph %1 starts plainly, ").arg(number), plain);
    QVariantMap bold = plain;
    bold.insert(platform::kFontAttributeName, QVariant::fromValue(Font{QStringLiteral("Helvetica-Bold"),
                                                                       QStringLiteral("Helvetica"), 12, true, false}));
    text.append(QStringLiteral("goes bold"), bold);
    text.append(QStringLiteral(", then "), plain);
    QVariantMap italic = fontAttributes(QStringLiteral("Georgia"), QStringLiteral("Georgia-Italic"), 14, false, true);
    italic.insert(platform::kParagraphStyleAttributeName, style);
    italic.insert(platform::kForegroundColorAttributeName, QColor(0x33, 0x66, 0x99));
    text.append(QStringLiteral("italic in colour"), italic);
    text.append(QStringLiteral(" and finally "), plain);
    QVariantMap linked = plain;
    QMLink link;
    // The ampersand in the address and the quotes in the title are characters that have to be
    // escaped in XHTML attributes, so each link exercises that work too.
    link.setHref(QStringLiteral("http://example.com/page?id=%1&view=full").arg(number));
    link.setTitle(QStringLiteral("Page \"%1\"").arg(number));
    linked.insert(platform::kLinkAttributeName, QVariant::fromValue(link));
    text.append(QStringLiteral("a link"), linked);
    text.append(QStringLiteral(" — done.\n"), plain);
    return text;
}

// Numbers run from 0, so any ten paragraphs in a row include each kind once.
AttributedString styledText(int paragraphs)
{
    AttributedString text;
    for (int i = 0; i < paragraphs; ++i)
        text.append(paragraph(i));
    return text;
}

// Builds the text before the clock starts and times a single export of it. The result is 0 when no
// time was measured, which main checks before it divides.
double measure(int paragraphs, const QString &folder)
{
    const AttributedString text = styledText(paragraphs);
    FHHTML converter;
    // Ten paragraphs, numbers 0 to 9, touch each kind of content once, so the cost of first use
    // falls outside the measured run.
    converter.exportAttributedString(styledText(10), folder, QStringLiteral("warm"));  // loads the tables
    QElapsedTimer timer;
    timer.start();
    const QString html = converter.exportAttributedString(text, folder, QStringLiteral("bench"));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double rate = seconds > 0 ? paragraphs / seconds : 0;
    std::printf("%6d paragraphs  %6lld runs  %8.3f s  %10.0f paragraphs/s  (output %lld units)\n", paragraphs,
                static_cast<long long>(text.runs().size()), seconds, rate, static_cast<long long>(html.size()));
    std::fflush(stdout);
    return rate;
}

// Lists nested `levels` deep in one item, and one list of `levels` lines none of
// which holds its marker: both take time in proportion to their text.
double measureLists(int levels, const QString &folder)
{
    // The nested lists are one paragraph whose style holds `levels` lists and whose text has a
    // marker for each: two levels give tab, bullet, tab, tab, bullet, tab, "deep".
    ParagraphStyle nested;
    nested.textLists = QList<TextList>(levels, TextList{QStringLiteral("{disc}")});
    AttributedString text(QStringLiteral("\t•\t").repeated(levels) + QStringLiteral("deep\n"),
                          {{platform::kParagraphStyleAttributeName, QVariant::fromValue(nested)}});
    const QVariant flat = paragraphStyle(TextAlignment::Natural, {TextList{QStringLiteral("{disc}")}});
    // The single marker stands at the very end. A converter that looked ahead for it from each
    // line would read the rest of the text each time, and 10,000 lines would cost about a hundred
    // times as much as 1,000.
    text.append(QStringLiteral("no marker\n").repeated(levels) + QStringLiteral("\t•\tlast"),
                {{platform::kParagraphStyleAttributeName, flat}});
    FHHTML converter;
    QElapsedTimer timer;
    timer.start();
    const QString html = converter.exportAttributedString(text, folder, QStringLiteral("bench"));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Counts `levels` once although the text holds that many levels and that many lines, so the
    // rate compares the two sizes with each other, not with the paragraphs above.
    const double rate = seconds > 0 ? levels / seconds : 0;
    std::printf("%6d levels and lines  %8.3f s  %10.0f levels/s  (output %lld units)\n", levels, seconds, rate,
                static_cast<long long>(html.size()));
    std::fflush(stdout);
    return rate;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const double small = measure(1000, folder.path());
    const double large = measure(10000, folder.path());
    // A fall from 40,000 to 20,000 paragraphs per second prints 0.50; time growing with the square
    // of the size would print about 0.10. The ratio is printed and not judged: the exit code is 0
    // whatever it is.
    std::printf("rate at 10,000 / rate at 1,000: %.2f (1.00 is linear)\n", small > 0 ? large / small : 0.0);
    const double shallow = measureLists(1000, folder.path());
    const double deep = measureLists(10000, folder.path());
    std::printf("rate at 10,000 / rate at 1,000: %.2f (1.00 is linear)\n", shallow > 0 ? deep / shallow : 0.0);
    return 0;
}
