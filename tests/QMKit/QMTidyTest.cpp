/*
 * Feeds pages to QMTidy::tidy and checks the map it returns, which holds the tidied bytes, the
 * same document as text and the list of diagnostics. Table-driven cases fix how the output
 * encoding and the options shape the document's head and its characters. The steps behind tidy,
 * finishOutput and tidyEncodingForEncoding, are also called directly with small inputs. The
 * remaining tests cover absent and very deep pages and a thread that cannot be started, the last
 * in a child process because it cuts its own address space.
 */
#include "QMTidy.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QList>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Ends in a blank line, because the cases compare it joined directly to what follows, as in
// kDoctype + "<html/>". Its second line starts with four spaces, which matters to the test for
// optimised output.
const QByteArray kDoctype = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
                            "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n\n";

// Adds no document type, so a case that wants one puts it in front of the returned string.
QString page(const QString &body)
{
    return "<html><head><title>T</title></head><body>" + body + "</body></html>";
}

// A missing key and empty data look the same here, so a test that needs the key to be present must
// look at the map itself.
QByteArray dataOf(const QVariantMap &result) { return result.value(kQMTidyTidiedDataKey).toByteArray(); }

TEST(Tidy, PagesComeBackAsXHTMLInTheirOwnEncoding)
{
    // Holds é once as a character and once as an entity. Shift JIS has no such letter, so both
    // must leave as &#233;, while the two kanji become the bytes 93 FA 96 7B.
    const QString japanese = QString::fromUtf8("<p>\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9 &amp; &eacute;</p>");  // 日本 é
    // Each row is one call of tidy with its expectations. An empty startsWith or textContains
    // matches whatever comes back, so a row can leave out the checks that do not concern it.
    const struct {
        const char *name;
        QString html;
        QMStringEncoding encoding;
        long options;
        // Compared from the first byte, so a stray declaration or blank line ahead of the document
        // type fails the row.
        QByteArray startsWith;
        QList<QByteArray> contains;
        // Catches leftovers that a prefix check would miss, such as the byte C3 in the euro row,
        // which would mean that UTF-8 had slipped into Latin 1 output.
        QList<QByteArray> lacks;
        // Looked for in the decoded string, not in the bytes. Characters that were written as
        // entities stay entities there: the euro sign in the Latin 1 row is expected as &euro;,
        // but é as the letter.
        QString textContains;
    } cases[] = {
        {"no document type", page("<p>x</p>"), QMStringEncoding::UTF8, 0,
         kDoctype + "<html xmlns=\"http://www.w3.org/1999/xhtml\">", {}, {"<?xml"}, "<p>x</p>"},
        {"XML declaration asked for", page("<p>x</p>"), QMStringEncoding::UTF8, QMTidy::kKeepXMLDeclaration,
         "<?xml version=\"1.0\"?>\n" + kDoctype, {}, {}, {}},
        {"the page's own XML declaration is dropped", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + page("<p>x</p>"),
         QMStringEncoding::UTF8, 0, kDoctype, {}, {"<?xml"}, {}},
        {"a document type of the page's own is kept",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">" + page("<p>x</p>"),
         QMStringEncoding::UTF8, 0, "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"", {}, {"Transitional"}, {}},
        {"a document type in a comment counts", "<!-- <!DOCTYPE x> -->\n" + page("<p>x</p>"), QMStringEncoding::UTF8, 0,
         {}, {"<!-- <!DOCTYPE x> -->"}, {"Transitional"}, {}},
        {"Latin 1", page(QString::fromUtf8("<p>caf\xc3\xa9</p>")), QMStringEncoding::ISOLatin1, 0, kDoctype,
         {"<p>caf\xe9</p>"}, {"<?xml"}, QString::fromUtf8("caf\xc3\xa9")},
        {"Latin 1 with a euro sign", page(QString::fromUtf8("<p>caf\xc3\xa9 \xe2\x82\xac</p>")), QMStringEncoding::ISOLatin1,
         0, kDoctype, {"<p>caf\xe9 &euro;</p>"}, {"<?xml", "\xc3"}, QString::fromUtf8("caf\xc3\xa9 &euro;")},
        {"Shift JIS with characters it lacks", page(japanese), QMStringEncoding::ShiftJIS, 0, kDoctype,
         {"<p>\x93\xfa\x96\x7b &#233; &amp; &#233;</p>"}, {"<?xml"}, QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac")},
        {"Shift JIS keeping its XML declaration", page(japanese), QMStringEncoding::ShiftJIS, QMTidy::kKeepXMLDeclaration,
         "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\n" + kDoctype, {}, {}, {}},
        {"Big 5", page(QString::fromUtf8("<p>\xe4\xb8\xad\xe6\x96\x87 \xc3\xbc</p>")), QMStringEncoding::Big5, 0, kDoctype,
         {"<p>\xa4\xa4\xa4\xe5 &#252;</p>"}, {}, QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87")},
        {"an encoding Tidy does not know", page(QString::fromUtf8("<p>\xc5\x81\xc3\xb3\x64\xc5\xba</p>")),  // Łódź
         QMStringEncoding::ISOLatin2, 0, kDoctype, {"<p>&Lstrok;&oacute;d&zacute;</p>"}, {}, "&oacute;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap result = QMTidy::tidy(c.html, c.encoding, false, c.options);
        const QByteArray data = dataOf(result);
        EXPECT_TRUE(data.startsWith(c.startsWith)) << data.toStdString();
        for (const QByteArray &part : c.contains)
            EXPECT_TRUE(data.contains(part)) << part.toStdString() << " not in\n" << data.toStdString();
        for (const QByteArray &part : c.lacks)
            EXPECT_FALSE(data.contains(part)) << part.toStdString() << " in\n" << data.toStdString();
        // Asked first because value() gives an empty string for a missing key, and rows with an
        // empty textContains would then pass without a string.
        ASSERT_TRUE(result.contains(kQMTidyTidiedStringKey));
        EXPECT_TRUE(result.value(kQMTidyTidiedStringKey).toString().contains(c.textContains));
    }
}

// The same page goes through tidy twice, and only the third argument differs, so the differences
// in layout come from that flag alone.
TEST(Tidy, OptimisingDropsIndentationAndBreaksBeforeBr)
{
    const QString html = page("<div><p>a<br>b</p></div>");
    const QByteArray pretty = dataOf(QMTidy::tidy(html, QMStringEncoding::UTF8, false, 0));
    const QByteArray optimised = dataOf(QMTidy::tidy(html, QMStringEncoding::UTF8, true, 0));
    // Without optimising, a child of the body stands on its own line, indented by two spaces.
    EXPECT_TRUE(pretty.contains("\n  <div>")) << pretty.toStdString();
    // The break falls between the text and the br element, which would show as extra white space
    // in the source; the optimised form keeps "a<br />" together.
    EXPECT_TRUE(pretty.contains("a\n")) << pretty.toStdString();
    EXPECT_TRUE(optimised.contains("\n<div>")) << optimised.toStdString();
    EXPECT_TRUE(optimised.contains("<p>a<br />")) << optimised.toStdString();
    // The search starts at the html element because the document type's own second line is
    // indented and would match "\n " in any output.
    EXPECT_FALSE(optimised.mid(optimised.indexOf("<html")).contains("\n ")) << optimised.toStdString();
}

TEST(Tidy, DiagnosticsAreTidysReportLinesWithTheirLineNumbers)
{
    const QString warnings = "<html>\n<head><title>t</title></head>\n<body>\n<p>one</i>\n<img src=\"a.png\">\n</body>\n</html>\n";
    const QVariantList diagnostics =
        QMTidy::tidy(warnings, QMStringEncoding::UTF8, false, 0).value(kQMTidyDiagnosticsKey).toList();
    QStringList items;
    QList<qint64> lines;
    // Each diagnostic is a map of the report line under "item" and the number read from it under
    // "line".
    for (const QVariant &diagnostic : diagnostics) {
        items << diagnostic.toMap().value("item").toString();
        lines << diagnostic.toMap().value("line").toLongLong();
    }
    EXPECT_EQ(items, (QStringList{"line 1 column 1 - Warning: missing <!DOCTYPE> declaration",
                                  "line 4 column 7 - Warning: discarding unexpected </i>",
                                  "line 5 column 1 - Warning: <img> lacks \"alt\" attribute",
                                  "Info: Document content looks like XHTML5"}));
    // The closing Info line names no position, so its number is 0; the others repeat the number in
    // their text.
    EXPECT_EQ(lines, (QList<qint64>{1, 4, 5, 0}));

    // Errors still give output, and the closing remarks are no diagnostics.
    const QString errors = "<html>\n<head><title>t</title></head>\n<body>\n<p>one <xyz>q</xyz></p>\n</body>\n</html>\n";
    const QVariantMap result = QMTidy::tidy(errors, QMStringEncoding::UTF8, false, 0);
    // The unknown element is dropped but its text is kept, so one error does not cost the reader
    // the paragraph.
    EXPECT_TRUE(dataOf(result).contains("<p>one q</p>"));
    const QVariantList withError = result.value(kQMTidyDiagnosticsKey).toList();
    // Must stop the test when it fails, since the next lines read the entry at index 1.
    ASSERT_GE(withError.size(), 2);
    // Column 8 because "<p>one " takes up the seven columns before the tag.
    EXPECT_EQ(withError.at(1).toMap().value("item").toString(), "line 4 column 8 - Error: <xyz> is not recognized!");
    EXPECT_EQ(withError.at(1).toMap().value("line").toLongLong(), 4);
    // Tidy ends its report with a summary and advice; neither those lines nor blank ones may reach
    // the list.
    for (const QVariant &diagnostic : withError) {
        const QString item = diagnostic.toMap().value("item").toString();
        EXPECT_FALSE(item.contains("Tidy found") || item.contains("must be fixed") || item.isEmpty()) << item.toStdString();
    }
}

TEST(Tidy, TheReportIsPrintedWhenTheUserAsksForIt)
{
    // The default is shared by the whole process, so it is removed again below before the checks
    // on the printed text; otherwise later tests would print their reports too.
    platform::UserDefaults::standard().setObject(true, "LogTidyDiagnostics");
    EXPECT_TRUE(QMTidy::logDiagnostics());
    // Capturing has to begin before the call and end right after it, so that the string holds what
    // tidy printed and nothing from the test itself.
    testing::internal::CaptureStdout();
    QMTidy::tidy("<p>x</i>", QMStringEncoding::UTF8, false, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    platform::UserDefaults::standard().removeObjectForKey("LogTidyDiagnostics");
    EXPECT_FALSE(QMTidy::logDiagnostics());
    // rfind with position 0 can only match at the very start, so this tests for a prefix: the
    // heading and the first report line must open the output.
    EXPECT_EQ(printed.rfind("\nDiagnostics:\n\nline 1 column 1 - Warning: missing <!DOCTYPE> declaration\n", 0), 0u)
        << printed;
    EXPECT_NE(printed.find("discarding unexpected </i>"), std::string::npos);
}

TEST(Tidy, WithoutAPageTheResultIsEmptyButComplete)
{
    // Has to exist before the call, as it is there to record the message that the call logs.
    platform::LogCapture capture;
    // A null QString stands for no page at all, unlike the empty string used at the end of this
    // test.
    const QVariantMap result = QMTidy::tidy(QString(), QMStringEncoding::UTF8, false, 0);
    EXPECT_TRUE(capture.contains("Couldn't prepare input for libtidy"));
    // The whole map is compared, so the three keys must be present with empty values and no
    // further key may appear.
    EXPECT_EQ(result, (QVariantMap{{kQMTidyTidiedDataKey, QByteArray()},
                                   {kQMTidyDiagnosticsKey, QVariantList()},
                                   {kQMTidyTidiedStringKey, QString()}}));
    // An empty page is a page: Tidy makes a document of it.
    EXPECT_TRUE(dataOf(QMTidy::tidy("", QMStringEncoding::UTF8, false, 0)).contains("<body>"));
}

// In a child process: cuts the address space to what the process uses and a
// little more, tidies `html`, and exits 1 printing the error raised, 0 without one.
[[noreturn]] void tidyWithoutRoomForItsStack(const QString &html)
{
    // Stays 0 when the file cannot be opened or read, which the check below turns into exit code
    // 2.
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        // The first number in statm is the total size of the process's address space, counted in
        // pages.
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // The present size plus 64 MB leaves room for ordinary allocations but not for a stack of
    // about 108 MB. Only the soft limit is lowered; the hard limit is passed as unlimited.
    const rlimit bound{rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20), RLIM_INFINITY};
    // Exit code 2 marks a failed setup, so it cannot pass for the expected error (1) or for a run
    // without one (0).
    if (pages <= 0 || ::setrlimit(RLIMIT_AS, &bound) != 0)
        std::_Exit(2);
    try {
        QMTidy::tidy(html, QMStringEncoding::UTF8, false, 0);
    } catch (const platform::Exception &e) {
        // Goes to stderr because that is the stream the death test matches its pattern against.
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.name()), qPrintable(e.reason()));
        // _Exit ends the process at once, without running exit handlers that might need memory the
        // limit no longer grants.
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(Tidy, AThreadThatCannotStartIsAnErrorNotAnEmptyPage)
{
    // Tidy runs on a thread whose stack grows with the page's tags (here about
    // 108 MB). Without address space for it the caller gets an error, never the
    // empty result.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The tags are never closed, so they nest 100000 deep and call for a large stack.
    const QString html = page(QString("<b>").repeated(100000) + "x");
    // The limit is set in the child only, so the test process keeps its memory. Both the exit code
    // and the message must match, and the pattern leaves the number of bytes open.
    EXPECT_EXIT(tidyWithoutRoomForItsStack(html), testing::ExitedWithCode(1),
                "TidyError: Couldn't start libtidy's thread \\(stack of [0-9]+ bytes\\)");
}

// Calls the last step directly, with output that Tidy need not have produced, such as an empty
// document or a declaration with nothing after it.
TEST(Tidy, FinishingPlacesTheDocumentTypeAndDropsTheXMLDeclaration)
{
    // The newline belongs to the declaration: when the declaration is dropped the newline goes as
    // well, so the document type starts at the first byte.
    const QByteArray xml = "<?xml version=\"1.0\"?>\n";
    const struct {
        QByteArray output;
        // Options 1 and 3 keep the declaration and 0 drops it. A kept declaration without a line
        // end gets one, so the document type still starts on a new line.
        long options;
        QByteArray expected;
    } cases[] = {
        {"<html/>", 0, kDoctype + "<html/>"},
        {xml + "<html/>", 0, kDoctype + "<html/>"},
        {xml + "<html/>", 1, xml + kDoctype + "<html/>"},
        {xml + "<!DOCTYPE html>\n<html/>", 0, "<!DOCTYPE html>\n<html/>"},
        {"<!-- <!DOCTYPE x> --><html/>", 0, "<!-- <!DOCTYPE x> --><html/>"},
        {"<?xml version=\"1.0\"?>", 0, kDoctype},
        {"<?xml version=\"1.0\"?>", 3, "<?xml version=\"1.0\"?>\n" + kDoctype},
        {"", 0, kDoctype},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMTidy::finishOutput(c.output, c.options), c.expected) << c.output.toStdString();
}

// Encodings without a name of their own here map to "ascii", which is why the Latin 2 page in the
// first test comes back with entities although Latin 2 has those letters.
TEST(Tidy, EncodingNames)
{
    const struct {
        QMStringEncoding encoding;
        const char *name;
    } cases[] = {
        {QMStringEncoding::ShiftJIS, "shiftjis"}, {QMStringEncoding::ISOLatin1, "latin1"},
        {QMStringEncoding::Big5, "big5"},         {QMStringEncoding::UTF8, "utf8"},
        {QMStringEncoding::ASCII, "ascii"},       {QMStringEncoding::ISOLatin2, "ascii"},
        {QMStringEncoding::ISO2022KR, "ascii"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMTidy::tidyEncodingForEncoding(c.encoding), c.name);
    // Pins the text of the keys as well, so code that looks up a result by the literal string
    // keeps finding it.
    EXPECT_EQ(QString(kQMTidyTidiedDataKey), "kQMTidyTidiedDataKey");
    EXPECT_EQ(QString(kQMTidyDiagnosticsKey), "kQMTidyDiagnosticsKey");
    EXPECT_EQ(QString(kQMTidyTidiedStringKey), "kQMTidyTidiedStringKey");
}

}  // namespace

namespace {

// Tidy recurses once per level of nesting, and indents each level by two more
// spaces: pages nested deeper than any real one must neither overflow the
// caller's stack nor make output that grows with the square of the depth.
TEST(Tidy, DeeplyNestedPagesAreTidiedWithoutCrashingOrBlowingUp)
{
    // Called on a thread with a small stack (256 KB), a few thousand levels are
    // already more than it holds.
    const QString nested = page(QString("<dl>").repeated(10000) + "deep");
    // Written by the thread and read here only after the join, so it needs no lock.
    QByteArray data;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // Carries both pointers through the single void pointer that a thread start allows. They point
    // at locals of this test, which outlive the thread because it is joined below.
    struct Call {
        const QString *html;
        QByteArray *data;
    } call{&nested, &data};
    // The lambda captures nothing, since only then does it convert to the plain function pointer
    // that pthread_create takes. If the thread cannot be created the test ends here, before a join
    // on an unset handle.
    ASSERT_EQ(pthread_create(&thread, &attributes, [](void *argument) -> void * {
                  const auto *c = static_cast<Call *>(argument);
                  *c->data = dataOf(QMTidy::tidy(*c->html, QMStringEncoding::UTF8, true, 0));
                  return nullptr;
              }, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // The innermost text shows that the page was tidied down to its last level and was not cut
    // off.
    EXPECT_TRUE(data.contains("deep")) << data.left(300).toStdString();

    // Indented, 16000 levels would take about 500 MB of spaces.
    const QString deep = page(QString("<div>").repeated(16000) + "deep");
    // Starts after the first deep page, so the message found below must come from the call that
    // asked for indentation.
    platform::LogCapture capture;
    data = dataOf(QMTidy::tidy(deep, QMStringEncoding::UTF8, false, 0));
    EXPECT_TRUE(data.contains("deep")) << data.left(300).toStdString();
    // The input has 16000 * 5 + 4 characters plus 55 from page(), which is 80059, so the limit is
    // 320236 bytes. Output that grew with the square of the depth would be far beyond it.
    EXPECT_LT(data.size(), 4 * deep.size());
    EXPECT_TRUE(capture.contains("written without indentation"));

    // A page of ordinary depth keeps its indentation.
    const QByteArray ordinary = dataOf(QMTidy::tidy(page(QString("<div>").repeated(40) + "x"), QMStringEncoding::UTF8, false, 0));
    // The first div is indented by two spaces, so the fortieth stands behind 40 * 2 = 80.
    EXPECT_TRUE(ordinary.contains("\n" + QByteArray(80, ' ') + "<div>")) << ordinary.toStdString();
}

}  // namespace
