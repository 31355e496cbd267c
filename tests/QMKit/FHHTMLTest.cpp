/*
 * Checks the exact XHTML that FHHTML makes from attributed text, and the attachment files it
 * writes beside it. Small builders turn directives, links and files into run attributes, and
 * goldenCases() pairs texts built from them with expected markup and folder contents. GoldenCases
 * exports them one by one, with a fresh folder, site and converter for each case. The tests after
 * it cover what a table row cannot express: a small thread stack, logged messages, a converter
 * used twice, cached image bytes, the web view mode and direct calls to the static helpers.
 * Expected strings are compared character by character, so even a changed space in a style
 * attribute fails a case.
 */
#include "FHHTML.h"

#include "FHExtensions.h"
#include "QMImageIO.h"
#include "QMLink.h"
#include "QMMediaAttributes.h"
#include "QMStyledText.h"
#include "QMTextAttachment.h"
#include "QMVipsSupport.h"

#include "PageFixtures.h"
#include "Platform/Log.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using platform::AttributedString;
using platform::FileWrapper;
using platform::ParagraphStyle;
using platform::TextAlignment;
using platform::TextBlock;
using platform::TextBlockLayout;
using platform::TextList;
using platform::TextTable;
using platform::WritingDirection;
namespace MA = QMMediaAttributes;
using namespace pagefixtures;
using namespace qmtest::styles;

namespace {

// ---------------------------------------------------------------- building styled text

QVariantMap markup(const QVariantMap &directive)
{
    return {{kQMTextViewMarkupDirectivesAttributeName, directive}};
}

// Name and tag are the same string, so two runs built with heading("h1") carry equal directives.
// One h1 element then covers both runs, even when their other attributes differ.
QVariantMap heading(const char *tag)
{
    return markup({{QStringLiteral("name"), QString::fromLatin1(tag)}, {QStringLiteral("tag"), QString::fromLatin1(tag)}});
}

// Marks a run whose text is HTML already. Its line breaks come out as plain newlines instead of
// <br />, with \r\n counted as one, while characters such as é are still written as named
// entities.
QVariantMap rawHTML()
{
    return {{kQMTextViewIgnoreFormattingAttributeName, true}};
}

// Takes a QVariant because the type of the value decides the outcome: a string becomes an href, a
// QMLink is resolved with its own settings, and a QUrl gives no link at all.
QVariantMap link(const QVariant &value)
{
    return {{platform::kLinkAttributeName, value}};
}

// setUp receives a default QMLink and may change it or assign a whole new one, as the page link
// cases do. The variant is made only after setUp returns, so it holds the finished link.
QVariant qmLink(const std::function<void(QMLink &)> &setUp)
{
    QMLink value;
    setUp(value);
    return QVariant::fromValue(value);
}

// ---------------------------------------------------------------- attached files

const QByteArray &tiffBytes()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and callers compare against the very same bytes.
    static const QByteArray bytes = imageBytes(".tif");
    return bytes;
}

// A one-second 320x240 movie made once by the ffmpeg program.
const QByteArray &movieBytes()
{
    // The lambda runs once, when a case first asks for the movie, and needs an ffmpeg program on
    // the search path. The file is read into memory while the temporary folder is still in scope.
    // The 320x240 frame size matters: the movie cases expect width 320 and height 256, which is
    // 240 plus 16 for the controller.
    static const QByteArray bytes = [] {
        qmtest::TempDir dir;
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=duration=1:size=320x240:rate=10", "-pix_fmt", "yuv420p", dir.file("m.mov")});
        // Blocks for up to 60 seconds, because the movie can only be read once ffmpeg has finished
        // writing it.
        ffmpeg.waitForFinished(60000);
        return qmtest::readFile(dir.file("m.mov"));
    }();
    return bytes;
}

// Makes a bare platform attachment without media attributes, so there is no stored size, alt text
// or file name to fall back on.
QVariantMap plainAttachment(const QByteArray &bytes, const QString &name)
{
    return {{platform::kAttachmentAttributeName,
             QVariant::fromValue(platform::TextAttachment{FileWrapper::regularFile(bytes, name)})}};
}


// Lists one level only, so an exported folder counts as a single entry. Hidden entries are
// included because the transformation pipeline file begins with a dot. Sorting by name puts
// capitals before small letters: "My Pic.png" comes before "pg_2.png".
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// ---------------------------------------------------------------- the golden table

struct Options {
    // How many folders below the top the exported text lies. An asset link climbs that many
    // levels, so depth 2 gives ../../assets/. A link to another page climbs one more, so depth 1
    // gives ../../b/index.html.
    long depth = 0;
    bool fromPage = false;  // exported as page "a" of the test site
    // Set on the site's page for every case, but the converter only sees that page when fromPage
    // is true. Without asPage() the value has no effect.
    QString pageImageFormat = QStringLiteral("Original");
    // When false, a font such as Zapfino is replaced by the default stack. When true, its own name
    // is written, escaped.
    bool allowWebUnsafeFonts = false;
    // Absent and null are different here: an absent value falls back to the target folder and
    // gives src="files/pg_1.png", while a null string gives src="pg_1.png" with no folder.
    std::optional<QString> imagesFolder;  // none: the target folder itself
    // Must be given in the order filesIn() returns, since the two lists are compared as joined
    // strings. Left empty, it requires that the export writes nothing into the folder.
    QStringList files;                    // what the target folder holds afterwards

    // The comma operator assigns first and then yields *this, so calls can be chained on a
    // temporary Options() inside a table row. The row copies the result before that temporary is
    // gone.
    Options &withDepth(long value) { return depth = value, *this; }
    Options &asPage(const QString &imageFormat = QStringLiteral("Original"))
    {
        fromPage = true;
        pageImageFormat = imageFormat;
        return *this;
    }
    Options &unsafeFonts() { return allowWebUnsafeFonts = true, *this; }
    Options &withImagesFolder(const QString &value) { return imagesFolder = value, *this; }
    Options &writing(const QStringList &value) { return files = value, *this; }
};

// The text is a function rather than a value, so it is built only when its case runs. Building the
// table therefore neither reads images nor starts ffmpeg.
struct Case {
    const char *name;
    std::function<AttributedString()> text;
    QString expected;
    Options options = {};
};

// Cells of one table must be made from one returned value. Two calls with equal arguments stand
// for two tables: the case that puts two table(1) cells side by side expects two table elements.
TextTable table(qint64 columns, TextTable::LayoutAlgorithm algorithm = TextTable::LayoutAlgorithm::Automatic)
{
    TextTable::Properties properties;
    properties.numberOfColumns = columns;
    properties.layoutAlgorithm = algorithm;
    return TextTable(properties);
}

// Only the opening tag, for a table whose cells set no border, padding, margin or border colour.
// The widths are printed with six decimals; rows, cells and the closing tag are written out in
// each case.
const QString kEmptyTable = QStringLiteral(R"(<table border="0.000000" cellpadding="0.000000" cellspacing="0.000000">)");

const std::vector<Case> &goldenCases()
{
    // Sizes in the expected markup are cut, not rounded: 18.6 becomes 18px and 13.7 becomes 13px.
    // Bold is a strong element when the run needs no span, but turns into font-weight once a
    // colour, size or font opens one. Italic and underline remain elements inside the span.
    static const std::vector<Case> cases = {
        // Paragraphs and line breaks.
        {"empty text", [] { return AttributedString(); }, ""},
        {"line breaks", [] { return styled({{"one\ntwo\r\nthree\rfour", helvetica()}}); },
         "one<br />two<br />three<br />four"},
        {"left alignment opens no paragraph", [] { return styled({{"a\nb", paragraph(TextAlignment::Left)}}); },
         "a<br />b"},
        {"centre, then left",
         [] { return styled({{"mid\n", paragraph(TextAlignment::Center)}, {"left", paragraph(TextAlignment::Left)}}); },
         R"(<p style="text-align:center;">mid<br /></p><p style="text-align:left;">left</p>)"},
        {"natural alignment follows the writing direction",
         [] {
             // Natural alignment takes its side from the writing direction. The second run gives
             // no direction, so it stays in the right-aligned paragraph opened by the first; the
             // left-to-right run closes that paragraph and opens a left-aligned one.
             return styled({{"rtl\n", paragraph(TextAlignment::Natural, WritingDirection::RightToLeft)},
                            {"natural\n", paragraph(TextAlignment::Natural)},
                            {"ltr", paragraph(TextAlignment::Natural, WritingDirection::LeftToRight)}});
         },
         R"(<p style="text-align:right;">rtl<br />natural<br /></p><p style="text-align:left;">ltr</p>)"},
        {"justified", [] { return styled({{"j", paragraph(TextAlignment::Justified)}}); },
         R"(<p style="text-align:justify;">j</p>)"},

        // Fonts, colours, underline.
        {"bold in the default font", [] { return styled({{"b", helvetica(true)}}); }, "<strong>b</strong>"},
        {"bold at another size",
         [] { return styled({{"b", font("Helvetica", "Helvetica-Bold", 18.6, true)}}); },
         R"(<span style="font-size:18px; font-weight:bold; ">b</span>)"},
        {"red and bold", [] { return styled({{"r", helvetica(true) + colour(Qt::red)}}); },
         R"(<span style="color:#FF0000;font-weight:bold; ">r</span>)"},
        {"italic and underline inside a span",
         [] { return styled({{"x", font("Georgia", "Georgia-Italic", 14, false, true) + underline(1)}}); },
         R"(<span style="font:14px Georgia, serif; "><em><u>x</u></em></span>)"},
        {"a stacked bold font writes the weight twice",
         [] { return styled({{"x", font("Verdana", "Verdana-Bold", 13.7, true)}}); },
         R"(<span style="font:13px Verdana, serif; font-weight:bold; font-weight:bold; ">x</span>)"},
        {"an unsafe font takes the default stack", [] { return styled({{"z", font("Zapfino", "Zapfino", 12)}}); },
         R"(<span style="font:12px Verdana, Arial, Helvetica, sans-serif; ">z</span>)"},
        {"an unsafe font by its own name",
         [] { return styled({{"z", font("Zapfino", "Zapfino", 12) + colour(QColor(0x12, 0xab, 0xef))}}); },
         R"(<span style="font-size:12px; font-family:Zapfino; color:#12ABEF;">z</span>)",
         Options().unsafeFonts()},
        {"a font name is escaped", [] { return styled({{"z", font("Odd", "Odd\"><i>", 12)}}); },
         R"(<span style="font-size:12px; font-family:Odd&quot;&gt;&lt;i&gt;; ">z</span>)",
         Options().unsafeFonts()},
        {"underline style 0 is no underline", [] { return styled({{"u", helvetica() + underline(0)}}); }, "u"},
        {"underline without a font", [] { return styled({{"u", underline(1)}}); }, "<u>u</u>"},
        {"a run without attributes", [] { return styled({{"x\ny", {}}}); }, "x<br />y"},
        {"the author's markup stays, entities are named",
         [] { return styled({{"café © <b>x</b> & co", helvetica()}}); }, "caf&eacute; &copy; <b>x</b> & co"},

        // Markup directives and raw HTML.
        {"markup runs share, change and close their directive",
         [] {
             // A and B have equal directives, so they share one h1 although B is also blue, and
             // the colour leaves no span. C brings another directive, which closes h1 and opens
             // pre. D has none, which closes pre.
             return styled({{"A", heading("h1")},
                            {"B", heading("h1") + colour(Qt::blue)},
                            {"C", heading("pre")},
                            {"D", helvetica()}});
         },
         "<h1>AB</h1><pre>C</pre>D"},
        {"a paragraph inside the directive's element",
         [] {
             // The ptag entry adds a p inside the directive's element. The two close in reverse
             // order, p before blockquote.
             return styled({{"q", markup({{"name", "Quote"}, {"tag", "blockquote"}, {"ptag", true}})}});
         },
         "<blockquote><p>q</p></blockquote>"},
        {"literal open and close tags",
         [] {
             // With opentag and closetag the directive supplies its markup literally, attributes
             // included, and it is written without escaping.
             return styled({{"x", markup({{"name", "Box"}, {"opentag", "<div class=\"box\">"}, {"closetag", "</div>"}})}});
         },
         R"(<div class="box">x</div>)"},
        {"markup text loses its line breaks", [] { return styled({{"<?php\necho 1;\r\n?>", markup({{"name", "PHP"}})}}); },
         "<?php echo 1;?>"},
        {"raw HTML keeps its line breaks",
         [] { return styled({{"<div>\n<b>é</b>\r\n</div>", rawHTML()}, {"\nafter", helvetica()}}); },
         "<div>\n<b>&eacute;</b>\n</div><br />after"},
        {"a link inside markup", [] { return styled({{"T", heading("h2") + link(QStringLiteral("http://x.org/"))}}); },
         R"(<h2><a href="http://x.org/">T</a></h2>)"},

        // Lists.
        {"an ordered list drops empty lines and lines without a marker",
         [] {
             // The text splits into lines at \n. An item needs a tab, its marker and another tab;
             // what follows the second tab is its content, so "\t1.\tone" gives "one" and the
             // typed number is dropped. The empty line and "no marker" lack those tabs and vanish.
             // The numbering style comes from the {decimal} format, not from the text.
             return styled({{"\t1.\tone\n\n\t2.\ttwo\nno marker\n", list({"{decimal}"})}, {"end", helvetica()}});
         },
         R"(<ol class="arabic-numbers"><li>one</li><li>two</li></ol>end)"},
        {"list items are converted run by run",
         [] {
             // Items are divided by newlines, not by runs. The first item spans two runs, each
             // converted with its own style, and the newline at the start of the third run ends
             // it.
             return styled({{"\t•\tsome ", list({"{disc}"})},
                            {"bold", list({"{disc}"}) + helvetica(true)},
                            {"\n\t•\tsecond\n", list({"{disc}"})}});
         },
         R"(<ul class="disc"><li>some <strong>bold</strong></li><li>second</li></ul>)"},
        {"an unknown marker gives a list without a class",
         [] { return styled({{"\t-\tx\n", list({"{box}"})}}); }, "<ul><li>x</li></ul>"},
        {"a nested list sits inside an item",
         [] { return styled({{"\t•\tA\n", list({"{disc}"})}, {"\t•\t\t◦\tB\n", list({"{disc}", "{circle}"})}}); },
         R"(<ul class="disc"><li>A</li></ul><ul class="disc"><li><ul class="circle"><li>B</li></ul></li></ul>)"},
        {"an empty item, and markup closing inside its item",
         [] { return styled({{"\t•\t\n\t•\t", list({"{disc}"})}, {"T", list({"{disc}"}) + heading("h2")}}); },
         R"(<ul class="disc"><li></li><li><h2>T</h2></li></ul>)"},
        // An item is finished as a text of its own, then again with its list's text.
        {"raw HTML line breaks in an item become breaks",
         [] {
             // A raw \r is a newline before the list but a <br /> inside the item. The last run
             // starts no new item although it looks like one, because no \n comes before it: its
             // tabs and dash stay as text. The line separator before z also becomes a break.
             return styled({{"<i>\rr</i>", rawHTML()},
                            {"\t•\t", list({"{disc}"})},
                            {"<b>\rx</b>", list({"{disc}"}) + rawHTML()},
                            {"\t-\ty\u2028z", list({"{disc}"})}});
         },
         "<i>\nr</i><ul class=\"disc\"><li><b><br />x</b>\t-\ty<br />z</li></ul>"},
        {"a line without its marker's tabs is no item, even before lines with tabs",
         [] { return styled({{"\t1.\n\t\t\n\tx\n", list({"{decimal}"})}}); },
         R"(<ol class="arabic-numbers"><li></li></ol>)"},

        // Tables.
        {"one row of two cells",
         [] {
             // The numbers passed to tableCell are row, row span, column and column span. These
             // two cells lie in row 0 at columns 0 and 1, so they share one tr. The run without a
             // cell closes the table.
             const TextTable t = table(2);
             return styled({{"a\n", inCell(TextBlock::tableCell(t, 0, 1, 0, 1))},
                            {"b\n", inCell(TextBlock::tableCell(t, 0, 1, 1, 1))},
                            {"after", helvetica()}});
         },
         kEmptyTable + R"(<tr height="0"><td valign="top" width="0">a<br /></td><td valign="top" width="0">b<br /></td></tr></table>after)"},
        {"a cell of several runs",
         [] {
             // Three runs share this one block, so they fill a single td instead of opening three.
             // The final newline belongs to the cell as well and becomes its <br />.
             const TextBlock cell = TextBlock::tableCell(table(1), 0, 1, 0, 1);
             return styled({{"x ", inCell(cell)}, {"y", inCell(cell) + helvetica(true)}, {"\n", inCell(cell)}});
         },
         kEmptyTable + R"(<tr height="0"><td valign="top" width="0">x <strong>y</strong><br /></td></tr></table>)"},
        {"cell dimensions, spans and colours",
         [] {
             // One cell's layout feeds three elements. Border, padding, margin and border colour
             // go onto the table tag, the height onto the tr, and width, vertical alignment, spans
             // and background onto the td.
             TextBlockLayout layout;
             layout.setWidth(1.5, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Border);
             layout.setWidth(2, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Padding);
             layout.setWidth(3, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Margin);
             layout.setBorderColor(Qt::red);
             layout.backgroundColor = Qt::green;
             // Cut to a whole number, giving width="100".
             layout.setValue(100.7, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Width);
             // A negative height is written as height="0", the same as a height that was never
             // set.
             layout.setValue(-5, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Height);
             layout.verticalAlignment = TextBlockLayout::VerticalAlignment::Middle;
             // Row 0 with a row span of 3, and column 0 with a column span of 2, become
             // rowspan="3" and colspan="2". In other cases a span of 1 writes no attribute.
             return styled({{"c\n", inCell(TextBlock::tableCell(table(2), 0, 3, 0, 2, layout))}});
         },
         R"(<table border="1.500000" cellpadding="2.000000" cellspacing="3.000000" bordercolor="#FF0000">)"
         R"(<tr height="0"><td valign="middle" width="100" rowspan="3" colspan="2" bgcolor="#00FF00">c<br /></td></tr></table>)"},
        {"a fixed layout shares the width between the columns",
         [] {
             TextBlockLayout layout;
             // Baseline has no valign value of its own in the output and is written as "bottom".
             layout.verticalAlignment = TextBlockLayout::VerticalAlignment::Baseline;
             // The fixed algorithm divides 100 percent by the table's number of columns, not by
             // the cells present. Four columns give 25.000000% although only one cell exists.
             const TextTable t = table(4, TextTable::LayoutAlgorithm::Fixed);
             return styled({{"f\n", inCell(TextBlock::tableCell(t, 0, 1, 0, 1, layout))}});
         },
         kEmptyTable + R"(<tr height="0"><td valign="bottom" width="25.000000%">f<br /></td></tr></table>)"},
        {"a row left short ends where the next row starts",
         [] {
             // Cell a covers rows 0 and 1 of the first column, so the second tr holds only c, at
             // column 1. Cell d fills column 0 of row 2 and leaves column 1 blank. No filler cells
             // are written for covered or missing places.
             const TextTable t = table(2);
             return styled({{"a\n", inCell(TextBlock::tableCell(t, 0, 2, 0, 1))},
                            {"b\n", inCell(TextBlock::tableCell(t, 0, 1, 1, 1))},
                            {"c\n", inCell(TextBlock::tableCell(t, 1, 1, 1, 1))},
                            {"d\n", inCell(TextBlock::tableCell(t, 2, 1, 0, 1))}});
         },
         kEmptyTable + R"(<tr height="0"><td valign="top" width="0" rowspan="2">a<br /></td><td valign="top" width="0">b<br /></td></tr>)"
                       R"(<tr height="0"><td valign="top" width="0">c<br /></td></tr>)"
                       R"(<tr height="0"><td valign="top" width="0">d<br /></td></tr></table>)"},
        {"a cell at the last column there can be ends its row",
         [] {
             // The column is the largest 64-bit value, so adding the span of 1 to it would
             // overflow. The row must still count as finished: b, also in row 0, starts a new tr.
             const TextTable t = table(2);
             return styled({{"a\n", inCell(TextBlock::tableCell(t, 0, 1, std::numeric_limits<qint64>::max(), 1))},
                            {"b\n", inCell(TextBlock::tableCell(t, 0, 1, 0, 1))}});
         },
         kEmptyTable + R"(<tr height="0"><td valign="top" width="0">a<br /></td></tr>)"
                       R"(<tr height="0"><td valign="top" width="0">b<br /></td></tr></table>)"},
        {"a table followed directly by a list or another table",
         [] {
             // There is no ordinary text between the table and the list, so the list run itself
             // has to close the table. The last two cells have the same row and column but belong
             // to different tables; treated as one table, they would merge into a single cell.
             return styled({{"a\n", inCell(TextBlock::tableCell(table(2), 0, 1, 0, 1))},
                            {"\t•\tx\n", list({"{disc}"})},
                            {"b\n", inCell(TextBlock::tableCell(table(1), 0, 1, 0, 1))},
                            {"c\n", inCell(TextBlock::tableCell(table(1), 0, 1, 0, 1))}});
         },
         kEmptyTable + R"(<tr height="0"><td valign="top" width="0">a<br /></td></tr></table><ul class="disc"><li>x</li></ul>)"
             + kEmptyTable + R"(<tr height="0"><td valign="top" width="0">b<br /></td></tr></table>)"
             + kEmptyTable + R"(<tr height="0"><td valign="top" width="0">c<br /></td></tr></table>)"},
        {"markup, raw HTML and lists stay inside their cells",
         [] {
             // Markup opened in a cell is closed before its td, and the raw HTML keeps its \n
             // inside the cell where other text would get <br />. The final h2 has no cell, so it
             // closes the table before opening.
             const TextTable t = table(3);
             const TextBlock first = TextBlock::tableCell(t, 0, 1, 0, 1);
             // The list and the cell are both parts of the paragraph style, which is a single
             // attribute. This run therefore needs one style that holds the two together.
             ParagraphStyle listed;
             listed.textLists = {TextList{QStringLiteral("{decimal}")}};
             listed.textBlocks = {TextBlock::tableCell(t, 0, 1, 2, 1)};
             return styled({{"a", inCell(first)},
                            {"H", heading("h1") + inCell(first)},
                            {"<i>r</i>\n", rawHTML() + inCell(TextBlock::tableCell(t, 0, 1, 1, 1))},
                            {"\t1.\tx\n", {{platform::kParagraphStyleAttributeName, QVariant::fromValue(listed)}}},
                            {"H", heading("h2")}});
         },
         QStringLiteral("<table border=\"0.000000\" cellpadding=\"0.000000\" cellspacing=\"0.000000\"><tr height=\"0\">"
                        "<td valign=\"top\" width=\"0\">a<h1>H</h1></td><td valign=\"top\" width=\"0\"><i>r</i>\n</td>"
                        "<td valign=\"top\" width=\"0\"><ol class=\"arabic-numbers\"><li>x</li></ol></td></tr></table><h2>H</h2>")},
        {"paragraphs close before tables and lists and with their cells",
         [] {
             // A paragraph never stays open across a table, cell or list edge. Text c closes its
             // centred paragraph before the table, and a opens its own inside the td. Text e has
             // the same alignment as d but needs a new paragraph, since the list between them
             // closed the first.
             const TextTable t = table(2);
             ParagraphStyle centredCell;
             centredCell.alignment = TextAlignment::Center;
             centredCell.textBlocks = {TextBlock::tableCell(t, 0, 1, 0, 1)};
             return styled({{"c\n", paragraph(TextAlignment::Center)},
                            {"a\n", {{platform::kParagraphStyleAttributeName, QVariant::fromValue(centredCell)}}},
                            {"b\n", inCell(TextBlock::tableCell(t, 0, 1, 1, 1))},
                            {"d\n", paragraph(TextAlignment::Right)},
                            {"\t•\tx\n", list({"{disc}"})},
                            {"e", paragraph(TextAlignment::Right)}});
         },
         R"(<p style="text-align:center;">c<br /></p>)" + kEmptyTable
             + R"(<tr height="0"><td valign="top" width="0"><p style="text-align:center;">a<br /></p></td>)"
               R"(<td valign="top" width="0">b<br /></td></tr></table>)"
               R"(<p style="text-align:right;">d<br /></p><ul class="disc"><li>x</li></ul><p style="text-align:right;">e</p>)"},

        // Links.
        {"an address string", [] { return styled({{"t", link(QStringLiteral("http://x.org/?a=1&b=2"))}}); },
         R"(<a href="http://x.org/?a=1&amp;b=2">t</a>)"},
        {"a URL value is no link", [] { return styled({{"t", link(QUrl(QStringLiteral("http://x.org/")))}}); }, "t"},
        {"the target is written as rel",
         [] {
             // No target attribute is written; the target's value appears as rel instead.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l.setHref(QStringLiteral("http://x.org/"));
                                 l.setTarget(QStringLiteral("external"));
                             }))}});
         },
         R"(<a href="http://x.org/" rel="external">t</a>)"},
        {"a rel of its own wins over the target",
         [] {
             // With both set, only the link's own rel is written and "_blank" does not appear
             // anywhere.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l.setHref(QStringLiteral("http://x.org/"));
                                 l.setTarget(QStringLiteral("_blank"));
                                 l.setRel(QStringLiteral("nofollow"));
                             }))}});
         },
         R"(<a href="http://x.org/" rel="nofollow">t</a>)"},
        {"title and custom attributes, escaped",
         [] {
             // The title comes first after href, then the custom attributes in name order, class
             // before data-x. Values are escaped. Names cannot be escaped, so "bad name" with its
             // space and the one containing a quote are left out.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l.setAttributes({{"href", "http://x.org/"},
                                                  {"title", "Say \"hi\" & <b>"},
                                                  {"data-x", "1 > 0"},
                                                  {"class", "c"},
                                                  {"bad name", "v"},
                                                  {"on\"click", "x"}});
                             }))}});
         },
         R"(<a href="http://x.org/" title="Say &quot;hi&quot; &amp; &lt;b&gt;" class="c" data-x="1 &gt; 0">t</a>)"},
        {"a hostile address stays inside its attribute",
         [] { return styled({{"t", link(QStringLiteral("x\" onmouseover=\"evil()"))}}); },
         R"x(<a href="x&quot; onmouseover=&quot;evil()">t</a>)x"},
        {"an asset file two folders down",
         [] {
             // Only the last part of the file address survives. The folders, including the encoded
             // space in "My%20Docs", are dropped, and report.pdf is looked for under assets, two
             // levels up for depth 2.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l.setHref(QStringLiteral("file:///home/u/My%20Docs/report.pdf"));
                                 l.setAsset(1);
                             }))}});
         },
         R"(<a href="../../assets/report.pdf">t</a>)", Options().withDepth(2)},
        {"an asset file at the top",
         [] {
             // At depth 0 the path begins directly with assets/, without any ../ in front.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l.setHref(QStringLiteral("file:///tmp/report.pdf"));
                                 l.setAsset(1);
                             }))}});
         },
         R"(<a href="assets/report.pdf">t</a>)"},
        {"an asset elsewhere keeps its address",
         [] {
             // Only file addresses are moved to the assets folder. An http address is written
             // unchanged even though the link is marked as an asset.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l.setHref(QStringLiteral("http://cdn.example/x.pdf"));
                                 l.setAsset(1);
                             }))}});
         },
         R"(<a href="http://cdn.example/x.pdf">t</a>)"},
        {"an unknown asset kind is no link",
         [] {
             // The address would be usable, but asset kind 2 is not handled, so the whole link is
             // dropped and just its text remains.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l.setHref(QStringLiteral("http://x.org/"));
                                 l.setAsset(2);
                             }))}});
         },
         "t"},
        {"a page link outside a document",
         [] { return styled({{"t", link(QVariant::fromValue(QMLink(QStringLiteral("b"), true)))}}); }, "t"},
        {"a page link",
         [] { return styled({{"t", link(QVariant::fromValue(QMLink(QStringLiteral("b"), true)))}}); },
         R"(<a href="../../b/index.html" rel="self">t</a>)", Options().withDepth(1).asPage()},
        {"a link to an offsite page",
         [] {
             // Page c has an address of its own outside the site, so that address is written as it
             // stands, with no relative path or index.html added.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l = QMLink(QStringLiteral("c"), true);
                                 l.setTarget(QStringLiteral(""));
                             }))}});
         },
         R"(<a href="http://elsewhere.example/" rel="self">t</a>)", Options().asPage()},
        {"a sub-page link takes the page's extension",
         [] {
             // The sub-page ID is looked up through page b: "entry-7" becomes files/entry7.php,
             // with an extension that differs from the index.html of a plain page link. Depth 0
             // still climbs one level, to leave page a's folder.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l = QMLink(QStringLiteral("b"), true);
                                 l.setSubpageID(QStringLiteral("entry-7"));
                             }))}});
         },
         R"(<a href="../b/files/entry7.php" rel="self">t</a>)", Options().asPage()},
        {"a sub-page that cannot be found is no link",
         [] {
             // Page b exists but does not know this ID. The link is dropped instead of pointing to
             // the page itself, and the text stays.
             return styled({{"t", link(qmLink([](QMLink &l) {
                                 l = QMLink(QStringLiteral("b"), true);
                                 l.setSubpageID(QStringLiteral("gone"));
                             }))}});
         },
         "t", Options().asPage()},

        // Attachments.
        {"an untouched PNG is copied", [] { return styled({{kObject, image(pngBytes(), "photo.png")}}); },
         R"(<img class="imageStyle" alt="photo" src="files/pg_1.png" width="40" height="30"/>)",
         Options().writing({"pg_1.png"})},
        {"a TIFF is written as JPEG", [] { return styled({{kObject, image(tiffBytes(), "scan.tif")}}); },
         R"(<img class="imageStyle" alt="scan" src="files/pg_1.jpg" width="40" height="30"/>)",
         Options().writing({"pg_1.jpg"})},
        {"attachments are numbered; names are escaped",
         [] {
             // One counter numbers attachments of every kind, so the images after the PDF are 2
             // and 3. A file that is neither an image nor a movie becomes a link showing its name
             // without the extension. The extension "PNG" is written in small letters, and a
             // stored alt text takes the place of the file name.
             return styled({{kObject, image("%PDF-1.4 not really", "<b>&.pdf")},
                            {" ", helvetica()},
                            {kObject, image(pngBytes(), "a.png")},
                            {kObject, image(pngBytes(), "b.PNG", {{MA::kAltTag, "\"quoted\""}})}});
         },
         R"(<a href="files/pg_1.pdf">&lt;b&gt;&amp;</a> )"
         R"(<img class="imageStyle" alt="a" src="files/pg_2.png" width="40" height="30"/>)"
         R"(<img class="imageStyle" alt="&quot;quoted&quot;" src="files/pg_3.png" width="40" height="30"/>)",
         Options().writing({"pg_1.pdf", "pg_2.png", "pg_3.png"})},
        {"a stored file name is used only as one component",
         [] {
             // A plain name is used as it is, space included. A name with a path separator could
             // lead out of the folder, so it falls back to the numbered form. That number is 2,
             // because the first image used up 1 without showing it.
             return styled({{kObject, image(pngBytes(), "photo.png", {{MA::kFileName, "My Pic.png"}})},
                            {kObject, image(pngBytes(), "photo.png", {{MA::kFileName, "../evil.png"}})}});
         },
         R"(<img class="imageStyle" alt="photo" src="files/My Pic.png" width="40" height="30"/>)"
         R"(<img class="imageStyle" alt="photo" src="files/pg_2.png" width="40" height="30"/>)",
         Options().writing({"My Pic.png", "pg_2.png"})},
        {"stored file names: '..' is refused, quotes are escaped once",
         [] {
             // ".." contains no separator but names the parent folder, so it is refused too. The
             // second name is written to disk unescaped and escaped only in the src attribute,
             // which is why the two expected spellings differ.
             return styled({{kObject, image(pngBytes(), "photo.png", {{MA::kFileName, ".."}})},
                            {kObject, image(pngBytes(), "photo.png", {{MA::kFileName, "Say \"hi\" & <go>.png"}})}});
         },
         R"(<img class="imageStyle" alt="photo" src="files/pg_1.png" width="40" height="30"/>)"
         R"(<img class="imageStyle" alt="photo" src="files/Say &quot;hi&quot; &amp; &lt;go&gt;.png" width="40" height="30"/>)",
         Options().writing({"Say \"hi\" & <go>.png", "pg_1.png"})},
        {"a linked image opens its paragraph outside the link",
         [] {
             // Elements must nest as p, span, a, img. The p is opened by the image, not by the
             // text before it, and it has to come before the link's tag, because a paragraph
             // opened within the link would break the nesting.
             return styled({{"t\n", paragraph(TextAlignment::Natural, WritingDirection::LeftToRight)},
                            {kObject, image(pngBytes(), "photo.png") + colour(Qt::red) + link(QStringLiteral("http://x.org/"))
                                          + paragraph(TextAlignment::Natural, WritingDirection::LeftToRight)}});
         },
         R"(t<br /><p><span style="color:#FF0000;"><a href="http://x.org/">)"
         R"(<img class="imageStyle" alt="photo" src="files/pg_1.png" width="40" height="30"/></a></span></p>)",
         Options().writing({"pg_1.png"})},
        {"a rotated image shows the written file's size",
         [] {
             // The stored size is 40x30, but turning the picture by 90 degrees writes a 30x40
             // file. The tag follows the file, or the browser would squeeze the picture into the
             // wrong shape.
             return styled({{kObject, image(pngBytes(), "photo.png",
                                            {{MA::kRotation, 90.0}, {MA::kClip, false}, {MA::kLockRatios, false},
                                             {MA::kWidth, 40}, {MA::kHeight, 30}})}});
         },
         R"(<img class="imageStyle" alt="photo" src="files/pg_1.png" width="30" height="40"/>)",
         Options().writing({"pg_1.png"})},
        {"an unlocked size is shown as stored",
         [] {
             // Without a rotation the stored size wins over the PNG's own 40x30. The width 20.5 is
             // cut to 20.
             return styled({{kObject, image(pngBytes(), "photo.png",
                                            {{MA::kLockRatios, false}, {MA::kWidth, 20.5}, {MA::kHeight, 15}})}});
         },
         R"(<img class="imageStyle" alt="photo" src="files/pg_1.png" width="20" height="15"/>)",
         Options().writing({"pg_1.png"})},
        {"an unreadable image gets no size",
         [] { return styled({{kObject, plainAttachment("not an image", "broken.png")}}); },
         R"(<img class="imageStyle" alt="broken" src="files/pg_1.png"/>)", Options().writing({"pg_1.png"})},
        {"an attachment opens a paragraph for its own alignment",
         [] {
             // The image has no alignment of its own, so it may not stay in the centred paragraph.
             // That one is closed and a p without a style is opened. With nothing before it, the
             // same image opens no paragraph, as in the earlier image cases.
             return styled({{"c\n", paragraph(TextAlignment::Center)}, {kObject, image(pngBytes(), "photo.png")}});
         },
         R"(<p style="text-align:center;">c<br /></p><p><img class="imageStyle" alt="photo" src="files/pg_1.png" width="40" height="30"/></p>)",
         Options().writing({"pg_1.png"})},
        {"an images folder on another server",
         [] { return styled({{kObject, image(pngBytes(), "photo.png")}}); },
         R"(<img class="imageStyle" alt="photo" src="https://cdn.example.com/img/pg_1.png" width="40" height="30"/>)",
         Options().withImagesFolder(QStringLiteral("https://cdn.example.com/img/")).writing({"pg_1.png"})},
        {"no images folder", [] { return styled({{kObject, image(pngBytes(), "photo.png")}}); },
         R"(<img class="imageStyle" alt="photo" src="pg_1.png" width="40" height="30"/>)",
         Options().withImagesFolder(QString()).writing({"pg_1.png"})},
        {"the page's GIF format leaves the PNG beside it",
         [] { return styled({{kObject, image(pngBytes(), "photo.png")}}); },
         R"(<img class="imageStyle" alt="photo" src="files/pg_1.gif" width="40" height="30"/>)",
         Options().asPage(QStringLiteral("GIF")).writing({"pg_1.gif", "pg_1.png"})},
        {"a movie is embedded with room for its controller",
         [] { return styled({{kObject, image(movieBytes(), "clip.mov")}}); },
         R"(<!-- Movie code starts !--><div class="movie-frame"><script type="text/javascript">)"
         R"(QT_WriteOBJECT_XHTML('files/pg_1.mov', '320', '256', '', 'autoplay', 'false' );)"
         R"(</script></div><!-- Movie code ends !-->)",
         Options().writing({"pg_1.mov"})},
        {"a movie's name is escaped once, for its script string",
         [] { return styled({{kObject, image(movieBytes(), "clip.mov", {{MA::kFileName, "Bob's <clip> & co.mov"}})}}); },
         R"(<!-- Movie code starts !--><div class="movie-frame"><script type="text/javascript">)"
         R"(QT_WriteOBJECT_XHTML('files/Bob\'s \x3Cclip> \x26 co.mov', '320', '256', '', 'autoplay', 'false' );)"
         R"(</script></div><!-- Movie code ends !-->)",
         Options().writing({"Bob's <clip> & co.mov"})},
        {"a folder is copied whole",
         [] {
             // A directory wrapper keeps its extension in the exported name, pg_1.pack, and the
             // link shows its name without it. The inner a.txt is not part of the expected list,
             // which covers the top level only.
             const FileWrapper folder = FileWrapper::directory(
                 {{QStringLiteral("a.txt"), FileWrapper::regularFile("A")}}, QStringLiteral("bundle.pack"));
             return styled({{kObject, attachment(folder)}});
         },
         R"(<a href="files/pg_1.pack">bundle</a>)", Options().writing({"pg_1.pack"})},
    };
    return cases;
}

// Uses EXPECT throughout, so one failing case does not hide the ones after it. Attachment numbers,
// open markup and written files cannot carry over, because everything a case touches is created
// inside the loop.
TEST(XHTMLConversion, GoldenCases)
{
    for (const Case &testCase : goldenCases()) {
        // Adds the case name to any failure below; without it a failed comparison would not say
        // which table row it came from.
        SCOPED_TRACE(testCase.name);
        qmtest::TempDir dir;
        TestSite site;
        site.a.m_imageFormat = testCase.options.pageImageFormat;
        FHHTML converter;
        converter.setAllowWebUnsafeFonts(testCase.options.allowWebUnsafeFonts);
        // The template is nothing but the placeholder, so the result is the converted text alone
        // and the expected strings need no wrapper. The page is passed only for asPage() cases;
        // with nullptr, page links cannot be resolved and are dropped.
        const QString html = converter.exportAttributedString(
            testCase.text(), dir.path(), testCase.options.imagesFolder.value_or(dir.path()), QStringLiteral("pg"),
            QStringLiteral("%content%"), QStringLiteral("content"), testCase.options.fromPage ? &site.a : nullptr,
            testCase.options.depth);
        EXPECT_EQ(html.toStdString(), testCase.expected.toStdString());
        // Joining the names gives one readable line on failure. This also catches extra files, not
        // just missing ones.
        EXPECT_EQ(filesIn(dir.path()).join(QLatin1Char(' ')).toStdString(),
                  testCase.options.files.join(QLatin1Char(' ')).toStdString());
    }
}

// ---------------------------------------------------------------- beyond the table

TEST(XHTMLConversion, DeeplyNestedListsNeedNoDeepStack)
{
    // Each level of a list item was converted by recursion, copying the rest of its
    // line: 10,000 levels overflowed the stack. Here on a thread of 256 KB.
    constexpr int kDepth = 10000;
    // One list per nesting level, outermost first, all on a single paragraph.
    ParagraphStyle style;
    style.textLists = QList<TextList>(kDepth, TextList{QStringLiteral("{disc}")});
    // Each level takes one "\t•\t" from the front of the line, so the prefix is repeated as often
    // as there are lists. The line ends in \r, which does not split items the way \n does and so
    // becomes <br /> in the innermost one.
    const AttributedString text(QStringLiteral("\t•\t").repeated(kDepth) + QStringLiteral("deep\r"),
                                {{platform::kParagraphStyleAttributeName, QVariant::fromValue(style)}});
    QString html;
    std::unique_ptr<QThread> thread(QThread::create([&] { html = FHHTML().exportAttributedString(text, QString(), "p"); }));
    // Has to come before start(), since the stack size of a running thread cannot be changed.
    thread->setStackSize(256 * 1024);
    thread->start();
    // The lambda writes to html by reference, so the thread must have ended before the string is
    // read.
    thread->wait();
    // The result is about 310,000 characters long: 21 for opening and 10 for closing each of the
    // 10,000 levels. EXPECT_TRUE with the first and last 200 characters keeps a failure readable
    // where EXPECT_EQ would print both strings whole.
    EXPECT_TRUE(html == QStringLiteral("<ul class=\"disc\"><li>").repeated(kDepth) + QStringLiteral("deep<br />")
                            + QStringLiteral("</li></ul>").repeated(kDepth))
        << html.left(200).toStdString() << " ... " << html.right(200).toStdString();
}

// The placeholder is the content tag between percent signs, and every occurrence in the template
// is filled, here two. A template that holds more than the placeholder is reported in the log, but
// the export still goes through.
TEST(XHTMLConversion, TemplateIsFilledAndAMismatchIsLogged)
{
    FHHTML converter;
    platform::LogCapture log;
    const QString html = converter.exportAttributedString(styled({{"x", helvetica(true)}}), QString(), QString(),
                                                          QStringLiteral("p"),
                                                          QStringLiteral("<div>%body%</div><p>%body%</p>"),
                                                          QStringLiteral("body"));
    EXPECT_EQ(html, "<div><strong>x</strong></div><p><strong>x</strong></p>");
    EXPECT_TRUE(log.contains(
        QStringLiteral("-exportAttributedString: contentTag (body) != theTemplate (<div>%body%</div><p>%body%</p>)")));
}

TEST(XHTMLConversion, TheMarkupDirectiveOutlivesTheConversion)
{
    // The same converter is used for both exports on purpose, because the test is about state left
    // over from the first.
    FHHTML converter;
    converter.exportAttributedString(styled({{"a", heading("h1")}}), QString(), QStringLiteral("p"));
    // An assertion that stops the test, since the next line dereferences the directive.
    ASSERT_TRUE(converter.currentMarkupAttribute());
    EXPECT_EQ(converter.currentMarkupAttribute()->value(QStringLiteral("tag")), QStringLiteral("h1"));
    // A new conversion starts with its markup closed: the old directive is not closed again.
    EXPECT_EQ(converter.exportAttributedString(styled({{"b", heading("h2")}}), QString(), QStringLiteral("p")),
              "<h2>b</h2>");
}

// Calls processLink directly to see what the golden case for a missing sub-page cannot show: the
// false return value, the untouched output string and the message naming the ID.
TEST(XHTMLConversion, AnUnmappedSubpageIsLogged)
{
    TestSite site;
    platform::LogCapture log;
    QString html;
    QMLink value(QStringLiteral("b"), true);
    value.setSubpageID(QStringLiteral("gone"));
    EXPECT_FALSE(FHHTML().processLink(QVariant::fromValue(value), &site.a, 0, html));
    EXPECT_TRUE(html.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Couldn't resolve subpage 'gone'")));
}

// List items are converted as texts of their own, yet they must share the outer attachment
// counter. If numbering restarted in each item, both pictures would claim pg_1.png.
TEST(XHTMLConversion, ListItemsContinueTheAttachmentNumbers)
{
    qmtest::TempDir dir;
    // The picture runs carry the list style as well, which keeps them inside the items. The
    // newline at the start of the third run ends the first item, and the last picture has no list,
    // so it comes after the closing tag.
    const AttributedString text = styled({{"\t•\t", list({"{disc}"})},
                                          {kObject, list({"{disc}"}) + image(pngBytes(), "one.png")},
                                          {"\n\t•\t", list({"{disc}"})},
                                          {kObject, list({"{disc}"}) + image(pngBytes(), "two.png")},
                                          {"\n", list({"{disc}"})},
                                          {kObject, image(pngBytes(), "three.png")}});
    const QString html = FHHTML().exportAttributedString(text, dir.path(), QStringLiteral("pg"));
    // The file list proves the numbers 1 to 3, including the middle picture. The checks below only
    // look at the beginning and end of the markup, to tie pictures one and three to their numbers.
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"pg_1.png", "pg_2.png", "pg_3.png"}));
    EXPECT_TRUE(html.startsWith(QStringLiteral(R"(<ul class="disc"><li><p><img class="imageStyle" alt="one" src="files/pg_1.png")")))
        << html.toStdString();
    EXPECT_TRUE(html.endsWith(QStringLiteral(R"(alt="three" src="files/pg_3.png" width="40" height="30"/>)")))
        << html.toStdString();
}

TEST(XHTMLConversion, FailedWritesAreCountedAndLogged)
{
    qmtest::TempDir dir;
    // A file where the target folder should be: nothing can be written below it.
    const QString target = dir.file("not-a-folder");
    ASSERT_TRUE(qmtest::writeFile(target, "x"));
    // Two linked files and a movie, so both ways of writing an attachment meet the failure. The
    // contents need not be valid, because the write fails before they matter.
    const AttributedString text = styled({{kObject, image("%PDF", "a.pdf")},
                                          {kObject, image("%PDF", "b.pdf")},
                                          {kObject, image("not a movie", "c.mov")}});
    platform::LogCapture log;
    const QString html = FHHTML().exportAttributedString(text, target, QStringLiteral("pg"));
    // A file that could not be written gets no link or movie markup, so the page never points at
    // something missing.
    EXPECT_EQ(html, "");
    // The numbers in the three messages go up by one each time, which shows that a failed write
    // still uses up its number.
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to write attachment to %1/pg_1.pdf").arg(target)));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to write attachment to %1/pg_2.pdf").arg(target)));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to write attachment to %1/pg_3.mov").arg(target)));
}

TEST(XHTMLConversion, AMovieWithoutASizeIsCountedWithoutMarkup)
{
    qmtest::TempDir dir;
    // Here the folder is fine and the movie's bytes are copied, but no frame size can be read from
    // them. It leaves no markup, yet it has taken number 1, so the picture after it is pg_2.png.
    const AttributedString text =
        styled({{kObject, image("not a movie", "c.mov")}, {kObject, image(pngBytes(), "p.png")}});
    platform::LogCapture log;
    const QString html = FHHTML().exportAttributedString(text, dir.path(), QStringLiteral("pg"));
    EXPECT_TRUE(log.contains(QStringLiteral("Couldn't determine dimensions of movie at %1").arg(dir.file("pg_1.mov"))));
    EXPECT_EQ(html, R"(<img class="imageStyle" alt="p" src="files/pg_2.png" width="40" height="30"/>)");
}

TEST(XHTMLConversion, ExportedImagesAreCachedAndTheCacheIsWrittenAgain)
{
    qmtest::TempDir first;
    // Copied into the text below before the export, yet scan sees the cached bytes afterwards.
    // Copies of an attachment therefore share their cache.
    const QMTextAttachment scan(FileWrapper::regularFile(tiffBytes(), QStringLiteral("scan.tif")));
    const AttributedString text = styled({{kObject, {{platform::kAttachmentAttributeName, QVariant::fromValue(scan)}}}});
    FHHTML().exportAttributedString(text, first.path(), QStringLiteral("pg"));
    const QByteArray written = qmtest::readFile(first.file("pg_1.jpg"));
    // Stops here if nothing was written; otherwise an empty file and an empty cache would compare
    // as equal and prove nothing.
    ASSERT_FALSE(written.isEmpty());
    EXPECT_EQ(scan.cachedImage(), written);  // the text's own attachment holds the bytes

    QMTextAttachment cached = scan;
    // The key is kept from the real export, so the cached bytes count as current for the same
    // picture. Using different bytes makes the source visible: finding them in the second folder
    // means the TIFF was not converted again.
    cached.setCachedImage("cached bytes", scan.cachedImageKey());  // as if that export had written them
    qmtest::TempDir second;
    FHHTML().exportAttributedString(
        styled({{kObject, {{platform::kAttachmentAttributeName, QVariant::fromValue(cached)}}}}), second.path(),
        QStringLiteral("pg"));
    EXPECT_EQ(qmtest::readFile(second.file("pg_1.jpg")), "cached bytes");
}

// In this mode the picture is not turned or converted. Its changes are described in a separate
// property list, and the src names that file in its query so that the reader of the page can apply
// them.
TEST(XHTMLConversion, ConvertingForTheWebViewCopiesAndNamesThePipeline)
{
    qmtest::TempDir dir;
    // A rotated TIFF would normally be turned and written as a JPEG. Both changes are absent here:
    // the file keeps its .tif extension and the tag keeps the unrotated 40x30.
    const AttributedString text =
        styled({{kObject, image(tiffBytes(), "scan.tif", {{MA::kRotation, 90.0}, {MA::kAltTag, "Scan"}})}});
    const QString html = FHHTML().exportAttributedString(text, dir.path(), dir.path(), QStringLiteral("pg"),
                                                         QStringLiteral("%content%"), QStringLiteral("content"),
                                                         nullptr, 0, QMExportModeConvertingForWebViewDOM);
    const QStringList files = filesIn(dir.path());
    // Exactly the picture and its pipeline file. The test stops otherwise, because first() and
    // last() below rely on this count.
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    // The name begins with a dot, which sorts before letters, so the pipeline is first and the
    // picture last.
    const QString pipeline = files.first();
    EXPECT_EQ(files.last(), "pg_1.tif");
    EXPECT_EQ(qmtest::readFile(dir.file("pg_1.tif")), tiffBytes());  // copied as it is
    const QByteArray plist = qmtest::readFile(dir.file(pipeline));
    // The file is named after the SHA-1 digest of its own contents, so equal pipelines get equal
    // names and a changed one gets a new name.
    EXPECT_EQ(pipeline, QStringLiteral(".TransformationPipeline-%1.plist").arg(SHA1Digest::SHA1DigestHexString(plist)));
    EXPECT_TRUE(plist.contains("<array>"));
    EXPECT_EQ(html, QStringLiteral(R"(<img class="imageStyle" alt="Scan" src="files/pg_1.tif?TransformationPipeline=%1" width="40" height="30"/>)")
                        .arg(pipeline));
}

// ---------------------------------------------------------------- the small pieces

TEST(XHTMLConversion, SmallConversions)
{
    // Alignments are passed as plain numbers. An unknown one such as 7 is named "left", while
    // attributeForAlignment gives an empty string for 4, the natural alignment, so that no style
    // attribute is written. The result for 3 has a space at both ends.
    EXPECT_EQ(FHHTML::stringForAlignment(2), "center");
    EXPECT_EQ(FHHTML::stringForAlignment(7), "left");
    EXPECT_EQ(FHHTML::attributeForAlignment(4), "");
    EXPECT_EQ(FHHTML::attributeForAlignment(3), R"( style="text-align:justify;" )");

    // Columns are the marker format, the expected class name and the list type, 1 for bulleted and
    // 0 for numbered. The last row shows that the format must match exactly: "{decimal}." with a
    // trailing dot is unknown.
    const std::vector<std::tuple<const char *, const char *, int>> markers = {
        {"{disc}", "disc", 1},          {"{circle}", "circle", 1},           {"{square}", "square", 1},
        {"{decimal}", "arabic-numbers", 0}, {"{upper-alpha}", "upper-alpha", 0}, {"{lower-alpha}", "lower-alpha", 0},
        {"{upper-roman}", "upper-roman", 0}, {"{lower-roman}", "lower-roman", 0}, {"{decimal}.", nullptr, 7},
    };
    for (const auto &[marker, className, type] : markers) {
        // Starts at 7, which is neither list type, so the last row can tell that an unknown marker
        // leaves the caller's variable alone.
        int listType = 7;
        EXPECT_EQ(FHHTML::htmlBulletStyleFromCocoaTextListMarkerFormat(QString::fromUtf8(marker), &listType),
                  className ? QString::fromLatin1(className) : QString())
            << marker;
        EXPECT_EQ(listType, type) << marker;
    }

    // Line breaks are removed, except that one right after "<?php" becomes a space, since the tag
    // would otherwise run into the code. So "<?php\r\nA\r<?php" becomes "<?php A<?php", for all
    // three kinds of line ending.
    QString php = QStringLiteral("<?php\r\nA\r<?php\rB\n<?php\nC");
    EXPECT_EQ(FHHTML::substituteNewlines(php), "<?php A<?php B<?php C");
    // Each break becomes one U+2028 line separator, with \r\n counted as a single break. This sets
    // the breaks of raw HTML apart from ordinary ones, which turn into <br />.
    QString raw = QStringLiteral("a\r\nb\rc\nd");
    EXPECT_EQ(FHHTML::substituteNewlinesForIgnoreFormatting(raw), QStringLiteral("a\u2028b\u2028c\u2028d"));
}

TEST(XHTMLConversion, TextOperationsOfTheListConversion)
{
    // The first run ends with two newlines and the last is just one, so splitting meets empty
    // pieces in the middle and at the end.
    const AttributedString text = styled({{"\t•\tone\n\n", list({"{disc}", "{circle}"})},
                                          {"two", list({"{disc}"}) + helvetica(true)},
                                          {"\n", helvetica()}});
    const QList<AttributedString> pieces = NSStringOperations::componentsSeparatedByString(text, QStringLiteral("\n"));
    // The empty pieces are dropped, leaving "\t•\tone" and "two". The test stops on another count
    // because both are indexed next.
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0], styled({{"\t•\tone", list({"{disc}", "{circle}"})}}));
    EXPECT_EQ(pieces[1], styled({{"two", list({"{disc}"}) + helvetica(true)}}));

    // Removes the first list of each run and leaves the text, tabs and markers alone. Disc with
    // circle becomes circle; a run whose only list was disc keeps a paragraph style with no lists;
    // the run without lists is unchanged.
    EXPECT_EQ(NSStringOperations::attributedStringWithoutOutermostTextList(text),
              styled({{"\t•\tone\n\n", list({"{circle}"})},
                      {"two", paragraph(TextAlignment::Natural) + helvetica(true)},
                      {"\n", helvetica()}}));

    // A start value of 5 makes sure the call really sets the type. The text holds a nested disc
    // and circle list, and the outer one, disc, decides the answer.
    int listType = 5;
    EXPECT_EQ(FHHTML::textListStyleAttribute(text, &listType), "disc");
    EXPECT_EQ(listType, FHHTML::kUnorderedList);
    // Text without any list gives a null string, which lets a caller tell it apart from a list.
    EXPECT_TRUE(FHHTML::textListStyleAttribute(styled({{"x", helvetica()}}), &listType).isNull());
}

}  // namespace
