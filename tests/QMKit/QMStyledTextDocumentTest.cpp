/*
 * Checks the conversion between an AttributedString and a QTextDocument in both directions. Most
 * tests load a text with setText, inspect or edit the document through QTextCursor, and read the
 * result back with text for comparison with the source or with a hand-built expectation. The
 * stored string holds list markers as characters while the document leaves them to its lists, so
 * an offset in one is not in general a position in the other, and the tests search each
 * separately. The remaining checks cover the marker formatter on its own and the archive bytes of
 * the example site.
 */
#include "QMLink.h"
#include "QMStyledText.h"
#include "QMStyledTextDocument.h"
#include "QMTextAttachment.h"
#include "QMTextAttachmentCell.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include "Platform/AttributedString.h"

#include <QDirIterator>
#include <QTextBlock>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <gtest/gtest.h>

using namespace platform;
using namespace qmtest::styles;
namespace adapter = QMStyledTextDocument;

namespace {

// Two calls with the same name give equal but separately built attachments, which is what the
// neighbouring picture runs in everyKind need.
QVariantMap attachment(const QString &name)
{
    return {{kAttachmentAttributeName,
             QVariant::fromValue(QMTextAttachment(FileWrapper::regularFile(qmtest::pngBytes(4, 3), name)))}};
}

// The tag doubles as the directive's name and as the tool tip, so a run carries two attributes
// that both have to come back.
QVariantMap markup(const char *tag)
{
    return {{kQMTextViewMarkupDirectivesAttributeName,
             QVariantMap{{QStringLiteral("name"), QString::fromLatin1(tag)}, {QStringLiteral("tag"), QString::fromLatin1(tag)}}},
            {kToolTipAttributeName, QString::fromLatin1(tag)}};
}

const QVariantMap kRawHTML{{kQMTextViewIgnoreFormattingAttributeName, true}};

// Takes a QVariant because a link may be stored as a QMLink, a string or a QUrl, and the round
// trip has to return the same type it was given.
QVariantMap link(const QVariant &value)
{
    return {{kLinkAttributeName, value}};
}

// Every kind of run the stored text holds.
AttributedString everyKind()
{
    // The name "Home" appears nowhere in the href "ABCDEF", so finding it again later proves that
    // the whole QMLink was kept and not only the anchor address.
    QMLink page(QStringLiteral("ABCDEF"), true);
    page.setName(QStringLiteral("Home"));
    TextTable::Properties properties;
    properties.numberOfColumns = 2;
    // Both cells must be made from this one table value; two separate tables would not stand side
    // by side as columns 0 and 1.
    const TextTable table(properties);
    const QVariantMap arial = font(QStringLiteral("Arial"), QStringLiteral("Arial-BoldMT"), 14, true);
    // The tests look up "plain", "link", "one", "inner" and the first attachment character by
    // first occurrence. A new run holding one of these words must go after the run that is meant,
    // or those tests will examine the wrong place.
    return styled({
        {"Title\n", arial + colour(QColor(10, 20, 30)) + paragraph(TextAlignment::Center)},
        {"plain ", helvetica()},
        {"under", helvetica() + underline(2)},
        {" link", helvetica() + link(QVariant::fromValue(page))},
        {" text link", helvetica() + link(QStringLiteral("http://example.com/"))},
        {" url", helvetica() + link(QUrl(QStringLiteral("http://example.org/")))},
        {" h1", helvetica() + markup("h1")},
        {" <b>raw</b>", helvetica() + kRawHTML},
        {"\n", helvetica()},
        {"\t\u2022\tone\n", helvetica() + list({"{disc}"})},
        {"\t\u2022\ttwo\n", helvetica() + list({"{disc}"})},
        {"\t3.\tinner\n", helvetica() + list({"{disc}", "{decimal}."})},
        {"a\n", helvetica() + inCell(TextBlock::tableCell(table, 0, 1, 0, 1))},
        {"b\n", helvetica() + inCell(TextBlock::tableCell(table, 0, 1, 1, 1))},
        {"pictures ", helvetica()},
        {"\uFFFC", attachment(QStringLiteral("a.png"))},
        {"\uFFFC", attachment(QStringLiteral("a.png"))},
        {" plain file ", {}},
        {"\uFFFC", {{kAttachmentAttributeName, QVariant::fromValue(TextAttachment{FileWrapper::regularFile("x", "x.txt")})}}},
        {QString::fromUtf8("line\u2028break\r\n"), helvetica()},
        {"end", arial + paragraph(TextAlignment::Right)},
    });
}

}  // namespace

TEST(QMStyledTextDocument, RoundTripsEveryRunKindUnchanged)
{
    const AttributedString text = everyKind();
    QTextDocument document;
    adapter::setText(document, text);
    EXPECT_EQ(adapter::text(document), text);
    // The two equal attachments stay two runs.
    EXPECT_EQ(adapter::text(document).runs().size(), text.runs().size());
}

TEST(QMStyledTextDocument, ShowsTheRunsAsTheEditorDrawsThem)
{
    QTextDocument document;
    adapter::setText(document, everyKind());
    // toPlainText gives one character for each document position, with block and table boundaries
    // as newlines, so an index into this string can be used directly as a cursor position.
    const QString shown = document.toPlainText();
    // Markers are the list's to draw.
    EXPECT_FALSE(shown.contains(QChar(0x2022)));
    EXPECT_TRUE(shown.contains(QLatin1String("\none\ntwo\ninner\n")));

    const QTextBlock item = document.findBlock(int(shown.indexOf(QLatin1String("one"))));
    ASSERT_NE(item.textList(), nullptr);
    // "one" and "two" share a list; "inner" is nested in a list of its own and so doesn't raise
    // the count to 3.
    EXPECT_EQ(item.textList()->count(), 2);
    EXPECT_EQ(item.textList()->format().style(), QTextListFormat::ListDisc);
    const QTextBlock inner = document.findBlock(int(shown.indexOf(QLatin1String("inner"))));
    ASSERT_NE(inner.textList(), nullptr);
    EXPECT_EQ(inner.textList()->format().style(), QTextListFormat::ListDecimal);
    // The paragraph style of "inner" names two lists, the disc list and the decimal one inside it,
    // which gives indent 2.
    EXPECT_EQ(inner.textList()->format().indent(), 2);

    EXPECT_EQ(document.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QTextCursor cursor(&document);
    // A cursor's charFormat describes the character before its position, so position 2 reads the
    // "i" of "Title".
    cursor.setPosition(2);
    EXPECT_EQ(cursor.charFormat().fontFamilies().toStringList(), QStringList{QStringLiteral("Arial")});
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);

    const int picture = int(shown.indexOf(QChar(0xFFFC)));
    // One past the picture, for the same reason: at the index itself the format of the preceding
    // space would be returned.
    cursor.setPosition(picture + 1);
    EXPECT_EQ(cursor.charFormat().objectType(), kQMTextAttachmentObjectType);
    EXPECT_EQ(cursor.charFormat().property(kQMTextAttachmentProperty).value<QMTextAttachment>().fileWrapper().preferredFilename(),
              QStringLiteral("a.png"));

    cursor.setPosition(int(shown.indexOf(QLatin1String("link"))) + 1);
    EXPECT_TRUE(cursor.charFormat().isAnchor());
    EXPECT_EQ(cursor.charFormat().anchorHref(), QStringLiteral("ABCDEF"));
    // The anchor format holds only a plain href, so the document is passed along to get back the
    // complete link.
    EXPECT_EQ(adapter::linkForCharFormat(document, cursor.charFormat()).value<QMLink>().name(), QStringLiteral("Home"));
}

TEST(QMStyledTextDocument, TypingChangesOnlyWhatWasTyped)
{
    const AttributedString text = everyKind();
    QTextDocument document;
    adapter::setText(document, text);
    // Both offsets come to 8 here, six characters of "Title\n" plus two, because no list marker
    // precedes "plain". They are still computed apart, one in the stored string and one in the
    // document.
    const qsizetype at = text.string().indexOf(QLatin1String("plain")) + 2;
    QTextCursor cursor(&document);
    cursor.setPosition(int(document.toPlainText().indexOf(QLatin1String("plain")) + 2));
    // insertText takes over the format of the character before the cursor, so the new letters are
    // expected in plain Helvetica like the "pl" before them.
    cursor.insertText(QStringLiteral("XY"));

    AttributedString expected = text.attributedSubstring(0, at);
    expected.append(QStringLiteral("XY"), helvetica());
    expected.append(text.attributedSubstring(at, text.length() - at));
    EXPECT_EQ(adapter::text(document), expected);
}

TEST(QMStyledTextDocument, EditsInTheDocumentComeBackAsAttributes)
{
    QTextDocument document;
    adapter::setText(document, styled({{"ab\n", helvetica()}, {"\t\u2022\tone\n", helvetica() + list({"{disc}"})},
                                        {"\t\u2022\ttwo", helvetica() + list({"{disc}"})}}));
    QTextCursor cursor(&document);
    // Bold over "a": the face's own name.
    cursor.setPosition(0);
    // Keeping the anchor at 0 selects just "a". Merging a format that sets only the weight leaves
    // family and size alone.
    cursor.setPosition(1, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    // A new item between the two: numbered by the list, and "two" follows it.
    cursor.setPosition(int(document.toPlainText().indexOf(QLatin1String("one"))) + 3);
    // A block inserted at the end of "one" inherits its block format and list membership, which
    // makes "new" an item without further calls.
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("new"));
    // Right alignment for the first paragraph.
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    QTextCursor(document.firstBlock()).mergeBlockFormat(right);

    const AttributedString result = adapter::text(document);
    // None of the edits touched a marker; text writes them from the list membership of each block.
    EXPECT_EQ(result.string(), QStringLiteral("ab\n\t\u2022\tone\n\t\u2022\tnew\n\t\u2022\ttwo"));
    EXPECT_EQ(result.attribute(kFontAttributeName, 0).value<Font>().postScriptName, QStringLiteral("Helvetica-Bold"));
    EXPECT_EQ(result.attribute(kFontAttributeName, 1).value<Font>().postScriptName, QStringLiteral("Helvetica"));
    EXPECT_EQ(result.attribute(kParagraphStyleAttributeName, 0).value<ParagraphStyle>().alignment, TextAlignment::Right);
    const qsizetype item = result.string().indexOf(QLatin1String("new"));
    EXPECT_EQ(result.attribute(kParagraphStyleAttributeName, item).value<ParagraphStyle>().textLists,
              QList<TextList>{TextList{QStringLiteral("{disc}")}});

    // Out of the list: the marker goes, and so does the list in the paragraph style.
    QTextCursor out(document.findBlock(int(document.toPlainText().indexOf(QLatin1String("new")))));
    // Removing the block from the list leaves its text in place; only the membership that produced
    // the marker is gone.
    out.block().textList()->remove(out.block());
    const AttributedString removed = adapter::text(document);
    EXPECT_TRUE(removed.string().contains(QLatin1String("one\nnew\n\t")));
    EXPECT_TRUE(removed.attribute(kParagraphStyleAttributeName, removed.string().indexOf(QLatin1String("new")))
                    .value<ParagraphStyle>()
                    .textLists.isEmpty());
}

TEST(QMStyledTextDocument, MarkersFollowTheirFormat)
{
    // Only the part in braces is replaced, and characters around it stay: "({upper-roman})" with 9
    // gives "(IX)". Letters count without a zero, so 26 is "z", 27 is "aa" and 28 is "ab".
    const struct {
        const char *format;
        int number;
        const char *marker;
    } cases[] = {{"{disc}", 1, "\u2022"},      {"{decimal}.", 3, "3."},     {"{lower-alpha})", 28, "ab)"},
                 {"{upper-alpha}", 2, "B"},     {"{lower-roman}", 14, "xiv"}, {"({upper-roman})", 9, "(IX)"},
                 {"{circle}", 1, "\u25E6"},     {"{square}", 1, "\u25AA"}};
    for (const auto &c : cases)
        EXPECT_EQ(adapter::markerForItemNumber(TextList{QString::fromUtf8(c.format)}, c.number), QString::fromUtf8(c.marker))
            << c.format;
}

TEST(QMStyledTextDocument, PartOfTheDocumentIsTheTextBetweenItsPositions)
{
    QTextDocument document;
    // The document shows "abcd\nef", so "b" is at 1, the newline at 4 and the end at 7. The end
    // position is exclusive: 1 to 3 yields "b" and "c" in their two fonts.
    adapter::setText(document, styled({{"ab", helvetica()}, {"cd\n", helvetica(true)}, {"\t\u2022\tef", list({"{disc}"})}}));
    EXPECT_EQ(adapter::text(document, 1, 3), styled({{"b", helvetica()}, {"c", helvetica(true)}}));
    // A whole item carries its marker.
    EXPECT_EQ(adapter::text(document, 4, 7).string(), QStringLiteral("\n\t\u2022\tef"));
}

TEST(QMStyledTextDocument, ExampleSiteTextsStoreByteIdentical)
{
    QDirIterator files(qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), {QStringLiteral("*.as")}, QDir::Files,
                       QDirIterator::Subdirectories);
    int count = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        const QByteArray stored = qmtest::readFile(path);
        QString error;
        const std::optional<AttributedString> text = AttributedString::unarchive(stored, &error);
        ASSERT_TRUE(text) << path.toStdString() << ": " << error.toStdString();
        QTextDocument document;
        adapter::setText(document, *text);
        // Comparing archives is stricter than comparing texts: object order and number forms must
        // also be reproduced, so saving an unedited page leaves its file as it was.
        EXPECT_EQ(adapter::text(document).archive(), stored) << path.toStdString();
        ++count;
    }
    // Without this the test would pass when the folder is missing or holds no matching file, since
    // the loop would never run.
    EXPECT_GT(count, 5);
}

TEST(QMStyledTextDocument, TablesAreShownAsTablesAndComeBackUnchanged)
{
    TextTable::Properties properties;
    properties.numberOfColumns = 2;
    const TextTable table(properties);
    const TextBlock wide = TextBlock::tableCell(table, 0, 1, 0, 2);
    const TextBlock left = TextBlock::tableCell(table, 1, 1, 0, 1);
    const TextBlock right = TextBlock::tableCell(table, 1, 1, 1, 1);
    // "one" and "more" are two paragraphs of the same left cell, so a cell must be able to hold
    // several blocks and return them as one run.
    const AttributedString text = styled({{"before\n", helvetica()},
                                          {"heading\n", helvetica(true) + inCell(wide)},
                                          {"one\nmore\n", helvetica() + inCell(left)},
                                          {"two\n", helvetica() + inCell(right)},
                                          {"after", helvetica()}});
    QTextDocument document;
    adapter::setText(document, text);
    EXPECT_EQ(adapter::text(document), text);
    const QTextBlock more = document.findBlock(int(document.toPlainText().indexOf(QLatin1String("more"))));
    QTextTable *shown = QTextCursor(more).currentTable();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->rows(), 2);
    EXPECT_EQ(shown->columns(), 2);
    // The heading spans both columns.
    EXPECT_EQ(shown->cellAt(0, 1).column(), 0);
    // Grid position (0, 1) is covered by the cell that starts in column 0, which is why asking for
    // it reports column 0.
    EXPECT_EQ(shown->cellAt(0, 0).columnSpan(), 2);
    EXPECT_EQ(shown->cellAt(more.position()).column(), 0);

    // Typing in a cell keeps the cell's paragraph style; a table ending the text too.
    QTextCursor cursor(more);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral("!"));
    const AttributedString typed = adapter::text(document);
    EXPECT_EQ(typed.string(), QStringLiteral("before\nheading\none\nmore!\ntwo\nafter"));
    EXPECT_EQ(typed.attribute(kParagraphStyleAttributeName, typed.string().indexOf(QLatin1Char('!'))),
              text.attribute(kParagraphStyleAttributeName, text.string().indexOf(QLatin1String("more"))));
    // A QTextDocument keeps a block after a table even when the text ends there; reading back must
    // not turn that block into an extra paragraph.
    const AttributedString ending = styled({{"x\n", helvetica()}, {"cell\n", helvetica() + inCell(TextBlock::tableCell(TextTable(), 0, 1, 0, 1))}});
    adapter::setText(document, ending);
    EXPECT_EQ(adapter::text(document), ending);
}
