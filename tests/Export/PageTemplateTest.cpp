// Page template processing: the two replacement passes, analytics, Tidy, charsets,
// prefixes, the PHP preview and cancellation.

#include "QMPageCharset.h"
#include "QMPageTemplate.h"

#include "Platform/Error.h"
#include "Platform/UserDefaults.h"

#include <QFileInfo>

#include <string>

#include <gtest/gtest.h>

namespace {

// Keys are given without percent signs, while templates write %title%. The values of content and
// style hold placeholders themselves, so a single plain pass would not finish the page. Tests
// change just the fields they are about.
QMPageTemplateInput input(const QString &code)
{
    QMPageTemplateInput in;
    in.templateCode = code;
    in.substitutions = {{"title", "Home"}, {"content", "<p>%title%</p>"}, {"style", "<link href=\"%pathto(a.css)%\"/>"}};
    in.supportsPathTo = true;
    in.themeFiles = {"a.css", "images/a.gif"};
    in.pageTitle = "Home";
    in.filename = "index.html";
    return in;
}

// Reads the bytes back as UTF-8, so it suits pages whose output is UTF-8 or ASCII. It also
// dereferences the result unchecked and must not be used for a cancelled page.
QString page(const QMPageTemplateInput &in)
{
    return QString::fromUtf8(QMPageTemplate::process(in)->data);
}

// Gives name and reason in one string, or an empty one when nothing was raised, so a page that
// wrongly succeeds fails the comparison.
QString failure(const QMPageTemplateInput &in)
{
    try {
        QMPageTemplate::process(in);
    } catch (const platform::Exception &e) {
        return e.name() + " / " + e.reason();
    }
    return {};
}

}  // namespace

TEST(PageTemplate, Placeholders)
{
    EXPECT_EQ(page(input("plain")), "plain");
    // %content% becomes <p>%title%</p> and then <p>Home</p>, and %style% brings in a
    // %pathto(a.css)% that resolves to a.css. The unknown %nokey% stays in the text.
    EXPECT_EQ(page(input("%content% %nokey% %style%")), "<p>Home</p> %nokey% <link href=\"a.css\"/>");

    QMPageTemplateInput consolidated = input("%pathto(images/a.gif)%");
    consolidated.consolidate = true;
    consolidated.themeCommonFiles = "common/theme";
    // A correction of 1 puts one ../ before the shared folder.
    consolidated.themeCommonFilesCorrection = 1;
    EXPECT_EQ(page(consolidated), "../common/theme/images/a.gif");
    // A slash at the end of the folder must not be doubled in the path.
    consolidated.themeCommonFiles = "common/theme/";
    EXPECT_EQ(page(consolidated), "../common/theme/images/a.gif");

    QMPageTemplateInput noPathto = input("%pathto(a.css)%");
    noPathto.supportsPathTo = false;
    EXPECT_EQ(page(noPathto), "%pathto(a.css)%");

    // A page whose text holds its own placeholder ends.
    QMPageTemplateInput self = input("<body>%content%</body>");
    // The inner %content% is left alone because it is already being expanded, while %title% beside
    // it still becomes T.
    self.substitutions = {{"content", "see %content% and %title%"}, {"title", "T"}};
    EXPECT_EQ(page(self), "<body>see %content% and T</body>");
}

TEST(PageTemplate, AnalyticsTidyCharsetsAndPrefixes)
{
    // Two closing body tags show that the code goes in before each of them, not just the last.
    QMPageTemplateInput analytics = input("a</body>b</body>");
    analytics.analyticsCode = "X";
    EXPECT_EQ(page(analytics), "a<!-- Start Google Analytics -->\nX<!-- End Google Analytics --></body>b"
                               "<!-- Start Google Analytics -->\nX<!-- End Google Analytics --></body>");

    // Untidied: characters the charset lacks become references, for every charset.
    QMPageTemplateInput latin2 = input(QString::fromUtf8("\xc5\x99 \xe2\x82\xac \xf0\x9f\x98\x80"));
    // The charset name and the encoding are separate fields and are changed together throughout
    // these tests.
    latin2.charset = "iso-8859-2";
    latin2.encoding = QMStringEncoding::ISOLatin2;
    // The first letter exists in ISO 8859-2 as the byte F8. The euro sign U+20AC becomes 8364, and
    // the emoji, a surrogate pair in the QString, becomes the one reference 128512 and not two.
    EXPECT_EQ(QMPageTemplate::process(latin2)->data, QByteArray("\xf8 &#8364; &#128512;"));
    latin2.charset = "us-ascii";
    latin2.encoding = QMStringEncoding::ASCII;
    EXPECT_EQ(QMPageTemplate::process(latin2)->data, QByteArray("&#345; &#8364; &#128512;"));

    // Prefixes: the page prefix first; one the charset cannot hold fails the page.
    QMPageTemplateInput prefixed = input("body");
    prefixed.pagePrefix = "<?php $a=1; ?>";
    prefixed.pluginPrefix = "P";
    EXPECT_EQ(page(prefixed), "<?php $a=1; ?>Pbody");
    prefixed.charset = "us-ascii";
    prefixed.encoding = QMStringEncoding::ASCII;
    // This letter is outside ASCII. In page text it would become a reference, but a prefix may
    // hold code, so it raises instead.
    prefixed.pluginPrefix = QString::fromUtf8("\xc3\xa9");
    EXPECT_EQ(failure(prefixed),
              "Export Error / It wasn't possible to encode the plugin's page prefix using the current page encoding");
    // With the plugin prefix gone, the next error can only come from the page prefix.
    prefixed.pluginPrefix.reset();
    prefixed.pagePrefix = QString::fromUtf8("\xc3\xa9");
    EXPECT_EQ(failure(prefixed), "Export Error / It wasn't possible to encode the page prefix using the current page encoding");

    // Tidied pages: Tidy's text and messages; a charset Tidy lacks still comes out in it.
    QMPageTemplateInput tidied = input(QString::fromUtf8("<html><head><title>t</title></head><body><p>\xc5\x99<b>x</p></body></html>"));
    tidied.outputMode = 1;
    tidied.charset = "iso-8859-2";
    tidied.encoding = QMStringEncoding::ISOLatin2;
    const auto result = QMPageTemplate::process(tidied);
    ASSERT_TRUE(result);
    // Tidy has closed the open b element, and the letter is the single ISO 8859-2 byte, not a
    // reference.
    EXPECT_TRUE(result->data.contains("<p>\xf8<b>x</b></p>")) << result->data.toStdString();
    EXPECT_NE(result->tidiedHTML, result->untidiedHTML);
    EXPECT_FALSE(result->errorsAndWarnings.isEmpty());
    QMPageTemplateInput untidied = input("<p>x</p>");
    const auto plain = QMPageTemplate::process(untidied);
    // Without Tidy both texts are the same, so callers can read either.
    EXPECT_EQ(plain->tidiedHTML, plain->untidiedHTML);
}

// UTF-8, Latin 1 and ASCII pages are converted without iconv: the bytes must be
// the ones iconv gives, references included, whatever the text holds.
TEST(PageTemplate, DirectCharsetsMatchIconv)
{
    // Together these two units make U+1F600; either one alone is a lone surrogate.
    const char16_t high = 0xD83D, low = 0xDE00;
    // The characters 7F, 80, FF and 100 lie on both sides of the limits of ASCII and Latin 1. The
    // surrogate cases cover pairs, halves on their own, and a half at the very end, where there is
    // no next unit to look at.
    const QList<QString> texts{
        QString(),
        QStringLiteral("plain ASCII <p>&amp;</p>"),
        QString::fromUtf8("caf\xc3\xa9 \xc3\xbf \xc4\x80 \xe2\x82\xac \xef\xbb\xbf \xef\xbf\xbf"),
        QString(QChar(0xFEFF)) + QStringLiteral("BOM first"),
        QString(QChar(0x7F)) + QChar(0x80) + QChar(0xFF) + QChar(0x100),
        QString::fromUtf16(std::u16string{high, low, u'x', high, low}.c_str()),  // pairs
        QString::fromUtf16(std::u16string{u'a', low, u'b'}.c_str()),                // lone low
        QString::fromUtf16(std::u16string{u'a', high, u'b'}.c_str()),               // lone high
        QString::fromUtf16(std::u16string{high, high, low}.c_str()),                // lone high, then a pair
        QString::fromUtf16(std::u16string{u'a', high}.c_str()),                     // high at the end
        QString::fromUtf16(std::u16string{low, high}.c_str()),
    };
    // UTF-8 appears in both spellings because the case of the name must not change the result.
    for (const char *charset : {"utf-8", "UTF-8", "iso-8859-1", "us-ascii"}) {
        for (const QString &text : texts) {
            const std::optional<QByteArray> viaIconv =
                QMStringUtilities::dataUsingHTMLEscapesWithCharset(text, QByteArray(charset).toUpper().constData());
            ASSERT_TRUE(viaIconv) << charset;
            EXPECT_EQ(QMPageCharset::encodeWithReferences(text, QString::fromLatin1(charset)), *viaIconv)
                << charset << " " << text.toStdString();
        }
    }
    // The whole step, for a UTF-8 page holding a lone surrogate: its reference.
    QMPageTemplateInput utf8 = input(QString::fromUtf16(std::u16string{u'<', high, u'>'}.c_str()));
    utf8.charset = "utf-8";
    utf8.encoding = QMStringEncoding::UTF8;
    // A lone surrogate has no UTF-8 form, so it is written as its own number: D83D is 55357.
    EXPECT_EQ(QMPageTemplate::process(utf8)->data, QByteArray("<&#55357;>"));
    utf8.templateCode = QString::fromUtf8("\xc3\xa9%title%");
    EXPECT_EQ(QMPageTemplate::process(utf8)->data, QByteArray("\xc3\xa9Home"));
}

TEST(PageTemplate, PHPPreviewAndCancel)
{
    std::atomic<bool> cancelled{true};
    QMPageTemplateInput stopped = input("x");
    // The page holds a pointer to the flag, so the flag has to outlive the call. Once it is set,
    // process gives an empty result and raises nothing.
    stopped.cancelled = &cancelled;
    EXPECT_FALSE(QMPageTemplate::process(stopped));

    // This comes after the cancellation check, so that part still runs on machines without PHP.
    if (!QFileInfo("/usr/bin/php").isExecutable())
        GTEST_SKIP() << "php-cli is not installed";
    // A PHPCommand left in the user defaults could otherwise affect the runs below.
    platform::UserDefaults::standard().removeObjectForKey("PHPCommand");
    QMPageTemplateInput php = input("<?php echo 'A' . 'B'; ?>");
    // The extension is in capitals to show that its case is ignored.
    php.filename = "form.PHP";
    php.previewMode = true;
    EXPECT_EQ(page(php), "<?php echo 'A' . 'B'; ?>");  // the document does not process PHP
    php.processPHP = true;
    EXPECT_EQ(page(php), "AB");
    php.previewMode = false;
    // PHP runs only when previewMode and processPHP are both set; with the first one off, the
    // source comes out untouched.
    EXPECT_EQ(page(php), "<?php echo 'A' . 'B'; ?>");
    // A failing run keeps the page and reports each line.
    QMPageTemplateInput broken = input("<?php echo 'a' ?>\n<?php fail( ?>");
    broken.filename = "x.php";
    broken.previewMode = broken.processPHP = true;
    const auto result = QMPageTemplate::process(broken);
    EXPECT_EQ(result->data, broken.templateCode.toUtf8());
    EXPECT_FALSE(result->errorsAndWarnings.isEmpty());
}
