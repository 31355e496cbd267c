/*
 * Pins down the exact output of the string helpers, from file names and markup escaping to legacy
 * encodings, checksums, compression and summaries. Most tests walk a table of inputs and expected
 * results and print the input on failure. Where an outside reference exists, the test runs Python
 * and compares with its codecs, zlib or entity list. Text is UTF-16, so surrogate pairs have to
 * stay together and lone halves need an answer of their own. Helpers that can fail return an empty
 * optional, which is distinct from empty data.
 */
#include "QMCharacterConverter.h"
#include "QMStringUtilities.h"

#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

#include "TestSupport.h"

#include <QtEndian>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>

using namespace QMStringUtilities;

namespace {

// Texts with characters outside the BMP and unpaired surrogates, spelled out.
const QString kGrinning = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600
// D83D and DE00 are the halves of U+1F600. High directly followed by low would form kGrinning
// again, so the tests put another character between them.
const QString kLoneHigh = QString(QChar(0xD83D));
const QString kLoneLow = QString(QChar(0xDE00));

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

}  // namespace

TEST(StringUtilities, FilenameEscaping)
{
    struct Case {
        QString text;
        QString escaped;
        QString lowercase;
    };
    // A UTF-16 unit outside the set becomes four hexadecimal digits, so the emoji, being two
    // units, gives eight. A space is the exception and becomes a hyphen. The lowercase form lowers
    // the kept letters as well as the digits.
    const Case cases[] = {
        {u8("Über uns.html"), "00DCber-uns.html", "00dcber-uns.html"},
        {"a/b", "a002Fb", "a002fb"},
        {"Keep-these_.AZaz09", "Keep-these_.AZaz09", "keep-these_.azaz09"},
        {"a+b&c", "a002Bb0026c", "a002bb0026c"},
        {kGrinning, "D83DDE00", "d83dde00"},
        {QString(QChar(0)), "0000", "0000"},
        {"", "", ""},
        {"  ", "--", "--"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(stringEscapedForFilename(c.text), c.escaped) << c.text.toStdString();
        EXPECT_EQ(stringEscapedForLowercaseFilename(c.text), c.lowercase) << c.text.toStdString();
    }

    const QSet<char16_t> &safe = SafeFilenameCharacterSet::safeFilenameCharacterSet();
    // 52 letters, 10 digits and the signs - _ . make 65. The loop ties the set to the escaper:
    // below 0x100, a unit is in the set exactly when escaping leaves it as it is.
    EXPECT_EQ(safe.size(), 65);
    for (char16_t unit = 0; unit < 0x100; ++unit)
        EXPECT_EQ(safe.contains(unit), stringEscapedForFilename(QString(QChar(unit))) == QString(QChar(unit)))
            << int(unit);
}

TEST(StringUtilities, SafeFileNameIsOneShortComponent)
{
    struct Case {
        QString name;
        QString extension;
        QString expected;
    };
    // The limit is 255 bytes of UTF-8 with dot and extension included: .html takes 5 and leaves
    // 250 for the stem. The names . and .. stand for directories, so their dots are written as
    // 002E, while ... is an ordinary name and stays.
    const Case cases[] = {
        {"about", "html", "about.html"},
        {"01-Home", "", "01-Home"},
        {"", "html", "untitled.html"},
        {"", "", "untitled"},
        {".", "", "002E"},
        {"..", "", "002E002E"},
        {"..", "html", "002E002E.html"},
        {"...", "", "..."},
        {"a/b", "x/y", "a002Fb.x002Fy"},
        {QString(300, u'a'), "html", QString(250, u'a') + ".html"},
        {QString(300, u'a'), "", QString(255, u'a')},
        // Two-byte characters are never split: 127 of them fill 254 bytes.
        {QString(200, QChar(0xE9)), "", QString(127, QChar(0xE9))},
        // Surrogate pairs stay whole: 63 four-byte characters fill 252 bytes.
        {kGrinning.repeated(100), "", kGrinning.repeated(63)},
    };
    for (const Case &c : cases) {
        const QString made = safeFileName(c.name, c.extension);
        EXPECT_TRUE(platform::isSingleComponent(made)) << made.toStdString();
        EXPECT_LE(made.toUtf8().size(), 255) << made.toStdString();
        EXPECT_EQ(made, c.expected) << c.name.toStdString();
    }
    // An absurd extension is cut too, and the stem keeps at least its first bytes.
    EXPECT_TRUE(safeFileName("name", QString(400, u'e')).startsWith("name."));

    // Titles escaped and then made safe, as page and archive names are made.
    const QString titles[] = {"", ".", "..", u8("Über uns"), u8("日本語").repeated(40), kGrinning.repeated(80), "a/../b"};
    for (const QString &title : titles) {
        // Escaping keeps dots, so .. reaches safeFileName unchanged and has to be caught there.
        // The 120 Japanese characters become 480 digits, which are then cut to 250.
        const QString made = safeFileName(stringEscapedForFilename(title), "html");
        EXPECT_TRUE(platform::isSingleComponent(made)) << title.toStdString();
        EXPECT_LE(made.toUtf8().size(), 255) << title.toStdString();
        EXPECT_TRUE(made.endsWith(".html"));
    }
}

TEST(StringUtilities, ValidWebFilename)
{
    // The last path component is judged after a trailing slash is dropped, so ../ counts as .. and
    // fails. A space is accepted. An empty path is valid, but a lone slash is not.
    const std::pair<QString, bool> cases[] = {
        {"/site/my page.html", true},
        {"index.html", true},
        {"A-Z_0.9", true},
        {"", true},
        {"/site/", true},  // the component is "site"
        {u8("café.html"), false},
        {"a+b.html", false},
        {".", false},
        {"..", false},
        {"/site/..", false},
        {"../", false},
        {"/", false},
        {"tab\there", false},
        {kGrinning, false},
    };
    for (const auto &[path, valid] : cases)
        EXPECT_EQ(validWebFilename(path), valid) << path.toStdString();
}

TEST(StringUtilities, MarkupEscaping)
{
    // These escapers do not look for existing references: &amp; becomes &amp;amp;, so a second run
    // changes the text again. The three functions must agree on each row, which is why quotes are
    // escaped in element text too.
    const std::pair<QString, QString> xml[] = {
        {"a < b > c & d 'e' \"f\"", "a &lt; b &gt; c &amp; d &apos;e&apos; &quot;f&quot;"},
        {"&amp;", "&amp;amp;"},
        {"<<&&", "&lt;&lt;&amp;&amp;"},
        {u8("plain text, café ") + kGrinning, u8("plain text, café ") + kGrinning},
        {"", ""},
    };
    for (const auto &[text, escaped] : xml) {
        EXPECT_EQ(stringEscapedForXMLElementText(text), escaped) << text.toStdString();
        EXPECT_EQ(stringEscapedForHTMLElementText(text), escaped);
        EXPECT_EQ(stringEscapedForHTMLAttribute(text), escaped);
    }

    // Backslash and single quote are escaped; a newline, a dollar sign and double quotes pass
    // unchanged. A backslash before a quote turns into three backslashes and the quote: two for
    // the backslash, one for the quote.
    const std::pair<QString, QString> php[] = {
        {"it's", "it\\'s"},
        {"C:\\dir\\'x'", "C:\\\\dir\\\\\\'x\\'"},
        {"\"quoted\" $var\n", "\"quoted\" $var\n"},
        {"", ""},
    };
    for (const auto &[text, escaped] : php)
        EXPECT_EQ(stringEscapedForInclusionInSingleQuotedPHPString(text), escaped) << text.toStdString();
}

TEST(StringUtilities, BareAmpersandsInMarkup)
{
    // An ampersand stays when it begins a complete reference: a name that starts with a letter, or
    // a number after #, closed by a semicolon. So &frac12; is kept and &1a; is not. The long row
    // of nines checks that a huge number does not wrap round to a valid one. Script and style
    // match in either case but as whole names, so the contents of scripts are escaped. An unclosed
    // script or comment runs to the end of the text.
    const std::pair<QString, QString> cases[] = {
        {"Fish & Chips", "Fish &amp; Chips"},
        {"Fish &", "Fish &amp;"},
        {"&", "&amp;"},
        {"&&&&", "&amp;&amp;&amp;&amp;"},
        {"&amp; &eacute; &#38; &#x26; &#X1F600; &frac12;", "&amp; &eacute; &#38; &#x26; &#X1F600; &frac12;"},
        {"&amp;amp;", "&amp;amp;"},
        {"&; &#; &#x; &# 38; & name; &1a; &na-me;", "&amp;; &amp;#; &amp;#x; &amp;# 38; &amp; name; &amp;1a; &amp;na-me;"},
        {"&eacute &#38 &#x26", "&amp;eacute &amp;#38 &amp;#x26"},
        // A reference must name a character XML allows.
        {"&#0; &#x1; &#xD800; &#xFFFE; &#x110000; &#99999999999999999999;",
         "&amp;#0; &amp;#x1; &amp;#xD800; &amp;#xFFFE; &amp;#x110000; &amp;#99999999999999999999;"},
        {"&#9; &#xD7FF; &#x10FFFF;", "&#9; &#xD7FF; &#x10FFFF;"},
        {"&&amp;&", "&amp;&amp;&amp;"},
        {"<em>R&amp;B</em> & <a href=\"?a=1&b=2\" title=\"x &quot;y&quot;\">", "<em>R&amp;B</em> &amp; <a href=\"?a=1&amp;b=2\" title=\"x &quot;y&quot;\">"},
        // Code keeps its "&": script and style contents, comments, CDATA.
        {"<script type=\"text/javascript\" src=\"a?b&c\">if (a && b) x = '&';</script> &",
         "<script type=\"text/javascript\" src=\"a?b&amp;c\">if (a && b) x = '&';</script> &amp;"},
        {"<SCRIPT>a && b</Script>&", "<SCRIPT>a && b</Script>&amp;"},
        {"<style>a & b {}</style><!-- & --><![CDATA[ && ]]>&", "<style>a & b {}</style><!-- & --><![CDATA[ && ]]>&amp;"},
        {"<script src=\"x&y\"/> & <scripts>&</scripts>", "<script src=\"x&amp;y\"/> &amp; <scripts>&amp;</scripts>"},
        {"<!-- & never closed &", "<!-- & never closed &"},
        {"<script>& never closed", "<script>& never closed"},
        {"<script & no end tag", "<script &amp; no end tag"},
        {u8("Café & crème ") + kGrinning + "&", u8("Café &amp; crème ") + kGrinning + "&amp;"},
        {"", ""},
    };
    for (const auto &[text, escaped] : cases) {
        EXPECT_EQ(stringWithBareAmpersandsEscaped(text), escaped) << text.toStdString();
        // A second run must change nothing, because the references written by the first are
        // complete ones.
        EXPECT_EQ(stringWithBareAmpersandsEscaped(escaped), escaped) << "again: " << escaped.toStdString();
    }

    // Long runs stay linear and exact.
    const QString run = QString("&").repeated(200000) + QString("a").repeated(200000);
    EXPECT_EQ(stringWithBareAmpersandsEscaped(run), QString("&amp;").repeated(200000) + QString("a").repeated(200000));
    // A name has no length limit: 100,000 letters closed by a semicolon are kept, and without it
    // the ampersand is escaped. mid(1) drops the bare ampersand from the expected text.
    const QString name = "&" + QString("a").repeated(100000);
    EXPECT_EQ(stringWithBareAmpersandsEscaped(name + ";"), name + ";");
    EXPECT_EQ(stringWithBareAmpersandsEscaped(name), "&amp;" + name.mid(1));
}

TEST(StringUtilities, NumericalReferences)
{
    const QString kept = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 @:/-_?.=;+()#";
    for (char16_t unit = 0; unit < 0x80; ++unit)
        EXPECT_EQ(needsConversion(unit), !kept.contains(QChar(unit))) << int(unit);
    // needsConversion sees one UTF-16 unit and cannot recognise a pair; joining the halves is left
    // to convertToNumericalReferences.
    EXPECT_TRUE(needsConversion(0xE9));
    EXPECT_TRUE(needsConversion(0xD83D));

    struct Case {
        QString text;
        bool all;
        QString expected;
    };
    // Values are in lowercase hexadecimal without leading zeros, so a newline gives &#xa;. A pair
    // becomes one reference, and a lone half gets one with its own value, also at the end of the
    // text, where there is no next unit to read. With all set, kept characters are converted too.
    const Case cases[] = {
        {"Tom & Jerry!", false, "Tom &#x26; Jerry&#x21;"},
        {"Tom & Jerry!", true, "&#x54;&#x6f;&#x6d;&#x20;&#x26;&#x20;&#x4a;&#x65;&#x72;&#x72;&#x79;&#x21;"},
        {kept, false, kept},
        {u8("café\n"), false, "caf&#xe9;&#xa;"},
        {"a" + kGrinning + "b", false, "a&#x1f600;b"},
        {kLoneHigh + "x" + kLoneLow, false, "&#xd83d;x&#xde00;"},
        {"x" + kLoneHigh, true, "&#x78;&#xd83d;"},
        {"", true, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(convertToNumericalReferences(c.text, c.all), c.expected) << c.text.toStdString();
}

TEST(StringUtilities, NamedEntities)
{
    struct Case {
        QString text;
        bool skipTags;
        QString expected;
    };
    // With skipTags set, angle brackets, ampersands and double quotes stay, so tags survive;
    // without it they become entities as well. A character with no name in the table, like the
    // emoji, passes through unchanged.
    const Case cases[] = {
        {u8("<p class=\"x\">café & crème</p>"), true, "<p class=\"x\">caf&eacute; & cr&egrave;me</p>"},
        {u8("<p>café & \"x\"</p>"), false, "&lt;p&gt;caf&eacute; &amp; &quot;x&quot;&lt;/p&gt;"},
        {u8("5 € · ©\u00A0Ω"), true, "5 &euro; &middot; &copy;&nbsp;&Omega;"},
        {"it's " + kGrinning, true, "it's " + kGrinning},  // HTML 4 has no &apos;
        {"plain", false, "plain"},
        {"", true, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QMCharacterConverter::encodeUnicodeForHTML(c.text, c.skipTags), c.expected)
            << c.text.toStdString();
    EXPECT_EQ(convertToEntities(u8("<b>Zoë</b>")), "<b>Zo&euml;</b>");
}

TEST(StringUtilities, EntityResourceIsTheHTML4Set)
{
    const QString path = platform::Bundle::framework().pathForResource("HTMLEncodings", "txt");
    ASSERT_FALSE(path.isEmpty());
    const QMap<unsigned, QString> table = QMCharacterConverter::readEntityTable(qmtest::readFile(path));

    QStringList lines;
    // QMap iterates in the order of its keys, the code points, and the Python list is sorted by
    // code point too, so the two texts can be compared directly.
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        lines.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    const auto python = qmtest::runPython(R"(
import html.entities, sys
for name, code in sorted(html.entities.name2codepoint.items(), key=lambda kv: kv[1]):
    print(name, code)
)");
    ASSERT_EQ(python.exitCode, 0) << python.err.constData();
    EXPECT_EQ(lines.join('\n') + '\n', QString::fromUtf8(python.out));
    EXPECT_EQ(table.size(), 252);
}

TEST(StringUtilities, EntityTableFormat)
{
    struct Case {
        const char *text;
        QMap<unsigned, QString> expected;
    };
    // A record has four tokens, of which the first is the name and the third the code. It is
    // stored once the fourth has been read, so lt without its last token is dropped. The bad row
    // spells its code as 6 and a letter O; reading stops there, and the intact lt record after it
    // is not reached.
    const Case cases[] = {
        {"amp x 38 y\nlt x 60 y\n", {{38, "amp"}, {60, "lt"}}},
        // Records are whitespace-separated tokens, not lines.
        {"  amp\tx\n38 y lt x\n60 y", {{38, "amp"}, {60, "lt"}}},
        // A later record with the same code wins.
        {"first x 233 y second x 233 y", {{233, "second"}}},
        // An incomplete record at the end is not stored.
        {"amp x 38 y lt x 60", {{38, "amp"}}},
        // A code that is not a decimal number ends the reading.
        {"amp x 38 y bad x 6O y lt x 60 y", {{38, "amp"}}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QMCharacterConverter::readEntityTable(c.text), c.expected) << c.text;
}

TEST(StringUtilities, ZeroPaddingFormat)
{
    // The width is the number of decimal digits in the count, and 1 for zero. The last row needs a
    // 64-bit unsigned long, whose largest value has 20 digits.
    const std::pair<unsigned long, QString> cases[] = {
        {0, "%01lu"}, {7, "%01lu"}, {9, "%01lu"}, {10, "%02lu"}, {12, "%02lu"},
        {42, "%02lu"}, {99, "%02lu"}, {1000, "%04lu"}, {ULONG_MAX, "%020lu"},
    };
    for (const auto &[count, format] : cases)
        EXPECT_EQ(formatStringZeroPaddedForUnsignedInteger(count), format) << count;
    // Numbered names sort as their numbers do.
    const QByteArray format = formatStringZeroPaddedForUnsignedInteger(120).toLatin1();
    // 120 has three digits, so the width is 3. The argument must be an unsigned long to match %lu,
    // hence 7ul.
    EXPECT_EQ(QString::asprintf(format.constData(), 7ul), "007");
}

TEST(StringUtilities, PathCleanUp)
{
    const std::pair<QString, QString> strip[] = {
        {"a///b//c", "a/b/c"}, {"//", "/"}, {"/a/b/", "/a/b/"}, {"ftp://host//dir", "ftp:/host/dir"}, {"", ""},
    };
    for (const auto &[path, stripped] : strip)
        EXPECT_EQ(stripRepeatedPathSeparators(path), stripped) << path.toStdString();

    const std::pair<QString, QString> slash[] = {{"", "/"}, {"a", "a/"}, {"a/", "a/"}, {"/", "/"}};
    for (const auto &[path, withSlash] : slash) {
        // appendForwardSlash changes its argument, and the table is constant, so it works on a
        // copy.
        QString text = path;
        appendForwardSlash(text);
        EXPECT_EQ(text, withSlash) << path.toStdString();
    }

    struct Replace {
        QString text, target, replacement, result;
        qsizetype count;
    };
    // Matches are taken from left to right without overlap, so aaa holds one aa and becomes ba.
    // Case matters, and an empty target matches nothing.
    const Replace replaces[] = {
        {"a.b.c", ".", "/", "a/b/c", 2},
        {"aaa", "aa", "b", "ba", 1},
        {"Case case", "case", "X", "Case X", 1},
        {"none", "x", "y", "none", 0},
        {"abc", "", "y", "abc", 0},
    };
    for (const Replace &r : replaces) {
        QString text = r.text;
        EXPECT_EQ(replaceOccurrencesOfString(text, r.target, r.replacement), r.count) << r.text.toStdString();
        EXPECT_EQ(text, r.result);
    }
}

TEST(StringUtilities, LegacyEncodingOutput)
{
    struct Case {
        QString text;
        QMStringEncoding encoding;
        std::optional<QByteArray> expected;
    };
    // Characters the encoding lacks become decimal references: 8364 is U+20AC and 128512 is
    // U+1F600. Lone surrogates need one even in UTF-8, which has no form for them: 56832 is DE00
    // and 55357 is D83D. Empty text succeeds with empty data, while a refused encoding gives no
    // value.
    const Case cases[] = {
        {u8("a€b"), QMStringEncoding::ISOLatin1, QByteArray("a&#8364;b")},
        {u8("café"), QMStringEncoding::ISOLatin1, QByteArray("caf\xE9")},
        {u8("café"), QMStringEncoding::ASCII, QByteArray("caf&#233;")},
        {u8("é") + kGrinning, QMStringEncoding::UTF8, u8("é").toUtf8() + kGrinning.toUtf8()},
        // One reference per code point, not one per surrogate.
        {"x" + kGrinning, QMStringEncoding::ISOLatin1, QByteArray("x&#128512;")},
        // Unpaired surrogates, inside and at the very end.
        {kLoneLow + "x" + kLoneHigh, QMStringEncoding::ASCII, QByteArray("&#56832;x&#55357;")},
        {kLoneHigh + "x", QMStringEncoding::UTF8, QByteArray("&#55357;x")},
        {"", QMStringEncoding::ASCII, QByteArray("")},
        // Encodings outside the five.
        {"abc", QMStringEncoding::ISOLatin2, std::nullopt},
        {"abc", QMStringEncoding::ISO2022KR, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dataUsingHTMLEscapesWithCFStringEncoding(c.text, c.encoding), c.expected) << c.text.toStdString();
        EXPECT_EQ(dataUsingHTMLEscapesWithNSStringEncoding(c.text, c.encoding), c.expected);
    }

    // The output grows past its first 4096 bytes.
    const auto euros = dataUsingHTMLEscapesWithCFStringEncoding(u8("€").repeated(10000), QMStringEncoding::ASCII);
    // Stops here without a value, since the next line dereferences the optional. The expected data
    // is 10,000 times 7 bytes.
    ASSERT_TRUE(euros);
    EXPECT_EQ(*euros, QByteArray("&#8364;").repeated(10000));

    EXPECT_EQ(dataUsingHTMLEscapesWithCharset("abc", "NO-SUCH-CHARSET"), std::nullopt);
}

// The multibyte and stateful encodings, checked against Python's codecs with
// decimal references for what they lack.
TEST(StringUtilities, LegacyEncodingMatchesPython)
{
    // A row sets either encoding or iconvName. The two ISO rows go by charset name because the
    // functions that take a QMStringEncoding refuse ISOLatin2 and ISO2022KR.
    struct Case {
        QString text;
        std::optional<QMStringEncoding> encoding;
        const char *iconvName;
        const char *pythonCodec;
    };
    const Case cases[] = {
        {u8("日本語のページ € ") + kGrinning + " end", QMStringEncoding::ShiftJIS, nullptr, "shift_jis"},
        {u8("中文網頁 ") + kGrinning + " end", QMStringEncoding::Big5, nullptr, "big5"},
        {u8("żółć € ") + kGrinning, std::nullopt, "ISO-8859-2", "iso8859_2"},
        // Stateful: each reference must be written after shifting back to ASCII.
        {u8("한국 ") + kGrinning + u8("x 국") + kGrinning, std::nullopt, "ISO-2022-KR", "iso2022_kr"},
    };
    for (const Case &c : cases) {
        const auto ours = c.encoding ? dataUsingHTMLEscapesWithCFStringEncoding(c.text, *c.encoding)
                                     : dataUsingHTMLEscapesWithCharset(c.text, c.iconvName);
        ASSERT_TRUE(ours) << c.pythonCodec;
        // xmlcharrefreplace writes one decimal reference per code point, the same form as ours, so
        // the bytes can be compared directly.
        const auto python = qmtest::runPython(
            "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8')"
            ".encode(sys.argv[1], 'xmlcharrefreplace'))",
            {c.pythonCodec}, c.text.toUtf8());
        ASSERT_EQ(python.exitCode, 0) << python.err.constData();
        EXPECT_EQ(*ours, python.out) << c.pythonCodec;
    }
}

TEST(StringUtilities, Checksums)
{
    const auto crc = CRC_Checksum::crcChecksum("123456789");
    ASSERT_TRUE(crc);
    ASSERT_EQ(crc->size(), 4);
    quint32 value = 0;
    // The four bytes hold the checksum in the machine's own byte order, so they are copied into an
    // integer before comparing. zlib's crc32 gives CBF43926 for the same text and cannot stand in
    // for this one.
    std::memcpy(&value, crc->constData(), 4);
    EXPECT_EQ(value, 0xFC891918u);
    EXPECT_EQ(CRC_Checksum::crcChecksum("")->toHex(), QByteArray("00000000"));

    const std::pair<QString, QByteArray> md5[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {u8("Über"), "e4fc557f576be7e92b592f15007c2b2d"},  // of its UTF-8 bytes
    };
    for (const auto &[text, hex] : md5) {
        const auto digest = MD5_Checksum::md5Checksum(text);
        ASSERT_TRUE(digest);
        EXPECT_EQ(digest->toHex(), hex) << text.toStdString();
    }

    // Texts without a UTF-8 form.
    EXPECT_EQ(MD5_Checksum::md5Checksum("a" + kLoneHigh), std::nullopt);
    // They give no value, rather than the checksum of a text with a replacement character in it.
    EXPECT_EQ(CRC_Checksum::crcChecksum(kLoneLow), std::nullopt);
}

TEST(StringUtilities, Compress)
{
    const QByteArray original = QByteArray("The same line again and again.\n").repeated(200);
    const auto packed = QMDataCompress::compress(original);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), original.size());
    // zlib.decompress expects the zlib header and trailer, so this fixes the container format and
    // not just the deflate data.
    const auto python = qmtest::runPython(
        "import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))", {}, *packed);
    ASSERT_EQ(python.exitCode, 0) << python.err.constData();
    EXPECT_EQ(python.out, original);

    // -5 is zlib's Z_BUF_ERROR, no room left for output. Neither ten different digits nor empty
    // input gets shorter by compression, so callers must expect no value for such data. A new
    // LogCapture in each pass keeps the first message from counting for the second.
    for (const QByteArray &data : {QByteArray("0123456789"), QByteArray()}) {
        platform::LogCapture capture;
        EXPECT_EQ(QMDataCompress::compress(data), std::nullopt);
        EXPECT_TRUE(capture.contains("zlib compress failed with error -5")) << capture.lines().join('\n').toStdString();
    }
}

TEST(StringUtilities, SentenceSummary)
{
    const QString text = "Cats sleep a lot. The weather was grey today! Cats and more cats chase cats. "
                         "Did anyone see the game? Dogs like cats sometimes.";
    struct Case {
        std::optional<unsigned> count;
        std::optional<QString> expected;
    };
    // Adding up how often each word of three or more letters occurs in the text, with cats at 5,
    // gives 5 + 1 + 1 = 7 for the first sentence, 18 for the one with three cats and 1 + 1 + 5 + 1
    // = 8 for the last. No count returns the whole text; a count of 0 gives no value.
    const Case cases[] = {
        {1, "Cats and more cats chase cats."},
        {2, "Cats and more cats chase cats. Dogs like cats sometimes."},
        // Kept in the order of the text, not of their scores (7 < 8).
        {3, "Cats sleep a lot. Cats and more cats chase cats. Dogs like cats sometimes."},
        {std::nullopt, text},
        {0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(summarizeToSentences(text, c.count), c.expected) << (c.count ? int(*c.count) : -1);

    // Words of fewer than three letters do not count; with none left there is no summary.
    EXPECT_EQ(summarizeToSentences("A b. 12 34! ?? ..."), std::nullopt);
    EXPECT_EQ(summarizeToSentences(""), std::nullopt);
    // A decimal point is no sentence end.
    EXPECT_EQ(summarizeToSentences("Pi is 3.14 roughly", 1), "Pi is 3.14 roughly");
}
