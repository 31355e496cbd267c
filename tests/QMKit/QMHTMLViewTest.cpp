/*
 * Checks the colouring of the HTML source view and the layout of its line number gutter. The rules
 * are written out here as four plain passes over the whole text: comments, tags, quoted values and
 * attribute names, each painting over the one before. That result is compared with the colours
 * read from the view's document, for fixed cases and after random edits. Other tests cover text
 * set from another thread, number widths and boxes for wrapped lines, and a screenshot of a long
 * text.
 */
#include "QMHTMLView.h"
#include "QMLineCountView.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QWindow>
#include <thread>
#include <gtest/gtest.h>

namespace {

// ---- the four passes over the whole text, as a scanner runs them --------------------

bool blank(QChar c)
{
    // The blanks include line ends and the no-break space U+00A0. The range from U+2000 stops at
    // U+200A, so the zero-width space U+200B counts as a character.
    const char16_t u = c.unicode();
    return u == ' ' || (u >= 0x09 && u <= 0x0D) || u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A)
        || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

// Skips blanks before each scan; a scan succeeds only when it consumed a character,
// and a failed scan leaves the location where it was.
struct Scanner {
    // Held by reference, so the text has to outlive the scanner.
    const QString &s;
    qsizetype loc = 0;

    // Only computes where the next scan would begin. The location itself stays, which is why a
    // failed scan can leave leading blanks to the caller.
    qsizetype skipped() const
    {
        qsizetype p = loc;
        while (p < s.size() && blank(s[p]))
            ++p;
        return p;
    }
    // True also when nothing but blanks remain, so blanks at the end of the text finish a pass.
    bool atEnd() const { return skipped() == s.size(); }
    bool upTo(const QString &target)
    {
        const qsizetype p = skipped();
        qsizetype q = p < s.size() ? s.indexOf(target, p) : -1;
        // A missing target counts as lying at the end of the text. Success therefore does not
        // prove that the target was found, and callers check the characters at the new location.
        if (q < 0)
            q = s.size();
        // When the target follows directly after the blanks, nothing was consumed and the scan
        // fails. In "  <!-- x -->" the location stays at 0, so the comment's colour starts at the
        // two blanks.
        if (p >= q)
            return false;
        loc = q;
        return true;
    }
    // Works like upTo() but stops at the first character that belongs to the set.
    bool upToAny(const QString &set)
    {
        const qsizetype p = skipped();
        qsizetype q = p;
        while (q < s.size() && !set.contains(s[q]))
            ++q;
        if (p >= q)
            return false;
        loc = q;
        return true;
    }
};

// One letter per character: . plain, C comment, T tag, Q quoted value, A attribute name.
QString colourWholeText(const QString &s)
{
    const qsizetype n = s.size();
    QString kinds(n, QLatin1Char('.'));
    // Clamps the end to the text, so callers may pass a position past it. Later fills replace
    // earlier letters, so the order of the passes matters.
    auto fill = [&](qsizetype from, qsizetype to, char kind) {
        for (qsizetype k = from; k < std::min(to, n); ++k)
            kinds[k] = QLatin1Char(kind);
    };
    // Turns an endless loop into a test failure. Each pass has to finish within n + 2 rounds.
    auto guard = [n](qsizetype &rounds) {
        if (++rounds <= n + 2)
            return true;
        ADD_FAILURE() << "the scan does not advance";
        return false;
    };
    qsizetype rounds = 0;
    Scanner sc{s};
    while (!sc.atEnd() && guard(rounds)) {
        sc.upTo(QStringLiteral("<!--"));
        const qsizetype start = sc.loc;
        qsizetype end = n;
        // The target is compared again because upTo() also succeeds by running to the end. The
        // location stays in front of "-->", and the next round searches on from there.
        if (sc.upTo(QStringLiteral("-->")) && s.mid(sc.loc, 3) == QLatin1String("-->")) {
            fill(start, sc.loc + 3, 'C');
            continue;
        }
        // No "-->" was found, so the search starts over from the same place for "--!>". If that is
        // missing too, the comment runs to the end of the text.
        sc.loc = start;
        if (sc.upTo(QStringLiteral("--!>")) && s.mid(sc.loc, 4) == QLatin1String("--!>"))
            end = sc.loc + 4;
        fill(start, end, 'C');
    }
    sc.loc = 0;
    rounds = 0;
    while (!sc.atEnd() && guard(rounds)) {
        sc.upTo(QStringLiteral("<"));
        const qsizetype start = sc.loc;
        qsizetype end = start;
        if (sc.upTo(QStringLiteral(">"))) {
            end = sc.loc;
            // A ">" right after "-" does not close a tag unless it is the last character. In "<a->
            // b>c" the one at 3 is passed over and the one at 6 closes the tag, so 0 to 6 are
            // coloured.
            while (end != 0 && end + 1 < n && s[end - 1] == QLatin1Char('-')) {
                sc.loc = end + 1;
                // If blanks and then ">" come next, this scan fails. In "<a-> >" the end becomes
                // 4, the character before it is ">", the loop stops and only the first four are
                // coloured.
                sc.upTo(QStringLiteral(">"));
                end = sc.loc;
            }
            if (sc.loc < n && s[sc.loc] == QLatin1Char('>'))
                end = sc.loc + 1;
        }
        // A tag that starts inside a comment is dropped whole, though the scan has already moved
        // past it. In "<!-- c --> <p>" the scan from 0 runs on to the last ">", so "<p>" stays
        // plain.
        if (start < n && kinds[start] != QLatin1Char('C'))
            fill(start, end, 'T');
    }
    sc.loc = 0;
    rounds = 0;
    while (!sc.atEnd() && guard(rounds)) {
        sc.upTo(QStringLiteral("\""));
        const qsizetype start = sc.loc;
        // Reached when no quote is left, and also when blanks precede the next one. In <a x="1"
        // "2" y="3"> the location stays on the blank at 8, and the pass ends before "2".
        if (start >= n || s[start] != QLatin1Char('"'))
            break;
        qsizetype end = n;
        if (start + 1 < n)
            sc.loc = start + 1;
        // An empty value: the closing quote follows at once, where upTo() would fail for want of a
        // character to consume.
        if (sc.loc < n && s[sc.loc] == QLatin1Char('"'))
            end = sc.loc + 1;
        else if (sc.upTo(QStringLiteral("\"")) && sc.loc < n && s[sc.loc] == QLatin1Char('"'))
            end = sc.loc + 1;
        sc.loc = end;
        // Quotes count only if the opening one lies in a tag. The location has already moved past
        // the value, so quotes in plain text are still paired off.
        if (kinds[start] == QLatin1Char('T'))
            fill(start, end, 'Q');
    }
    sc.loc = 0;
    rounds = 0;
    const QString ends = QStringLiteral("\"\t\r\n><");
    while (!sc.atEnd() && guard(rounds)) {
        sc.upTo(QStringLiteral(" "));
        const qsizetype start = sc.loc;
        // The name is coloured from the blank before it up to the character that ends it, and only
        // if that blank still has the tag colour. For <a href="u"> that is 2 to 7, the blank
        // through "=". If the text ends first, as in "a <b c", nothing is painted.
        if (sc.upToAny(ends) && sc.loc < n && ends.contains(s[sc.loc]) && start < n && kinds[start] == QLatin1Char('T'))
            fill(start, sc.loc, 'A');
    }
    return kinds;
}

// ---- what the view shows -------------------------------------------------------------

char letterOf(const QColor &colour)
{
    const std::pair<QMHTMLView::Colouring, char> kinds[] = {{QMHTMLView::Comment, 'C'},
                                                            {QMHTMLView::Tag, 'T'},
                                                            {QMHTMLView::QuotedValue, 'Q'},
                                                            {QMHTMLView::AttributeName, 'A'}};
    for (const auto &[kind, letter] : kinds) {
        if (QMHTMLView::colour(kind) == colour)
            return letter;
    }
    // A colour that is none of the four shows as "?" and so fails the comparison instead of
    // passing for plain.
    return '?';
}

// The view's colours; line ends (which carry none) as "|".
QString shownColours(const QMHTMLView &view)
{
    QString shown;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        // A block's length counts its separator, which is not part of the line.
        QString line(block.length() - 1, QLatin1Char('.'));
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            for (int k = range.start; k < range.start + range.length && k < line.size(); ++k)
                line[k] = QLatin1Char(letterOf(range.format.foreground().color()));
        }
        // The comparison with the first block matters when the first line is empty: the string is
        // still empty then, yet the second line needs its "|".
        if (!shown.isEmpty() || block != view.document()->begin())
            shown += QLatin1Char('|');
        shown += line;
    }
    return shown;
}

QString withLineEnds(const QString &text, QString kinds)
{
    // The passes colour line ends as well, but the view has no character there to colour, so both
    // sides use "|".
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k] == QLatin1Char('\n'))
            kinds[k] = QLatin1Char('|');
    }
    return kinds;
}

QString expectedColours(const QString &text)
{
    return withLineEnds(text, colourWholeText(text));
}

// The view's text as the passes see it (line ends as "\n", other characters as they are).
QString viewText(const QMHTMLView &view)
{
    // The raw text separates blocks with U+2029, which is turned into the line feed that the
    // passes expect.
    QString text = view.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

TEST(QMHTMLViewTest, ColoursEveryCharacterAsTheFourPasses)
{
    struct Case {
        const char *text;
        const char *colours;
    };
    const Case cases[] = {
        {"a <!-- c --> b", "..CCCCCCCCCC.."},
        {"a <!-- c --!> b", "..CCCCCCCCCCC.."},
        {"a <!-- c", "..CCCCCC"},
        {"  <!-- x -->", "CCCCCCCCCCCC"},       // blanks before a leading comment
        {"<!-- <b> -->x", "CCCCCCCCCCCC."},     // a tag inside a comment
        {"<!-- c --> <p>", "CCCCCCCCCC...."},   // the tag scan runs on past "-->"
        {"<a-> b>c", "TTTTAAT."},               // "->" does not close a tag
        {"<a->", "TTTT"},                       // ... unless it ends the text
        {"<a-> >", "TTTT.."},                   // a blank, then ">": the tag ended at "->"
        {"<a->\n b>", "TTTT|AAT"},
        {"<a->\n\n >", "TTTT||.."},
        {"a <b c", "..TTTT"},                   // an unclosed "<" runs to the end
        {"<a href=\"x.html\">t</a>", "TTAAAAAAQQQQQQQQT.TTTT"},
        {"say \"hi\" <b>", ".........TTT"},     // quotes outside tags stay plain
        {"<a x=\"1\" \"2\" y=\"3\">", "TTAAAQQQTTTTAAATTTT"},  // a blank before a quote ends the quote pass
        {"<a title=\" \">x\"y\"", "TTAAAAAAAQQQQQQQQ"},       // blanks then a quote: the value runs to the end
        {"<a\n href=\"u\">", "TT|AAAAAAQQQT"},
    };
    // One view serves all cases, so colours left over from the text before would show up as a
    // failure.
    QMHTMLView view;
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString colours = QString::fromLatin1(c.colours);
        // The passes are first checked against the handwritten letters, since the random test
        // below relies on them as its reference.
        EXPECT_EQ(expectedColours(text), colours) << "passes over: " << c.text;
        view.setString(text);
        EXPECT_EQ(shownColours(view), colours) << "view of: " << c.text;
    }
}

TEST(QMHTMLViewTest, FixedWidthFontAndWrappedLines)
{
    QMHTMLView view;
    EXPECT_EQ(view.font().family(), QStringLiteral("Monaco"));
    EXPECT_EQ(view.font().pointSize(), 10);
    EXPECT_EQ(view.font().styleHint(), QFont::Monospace);
    // QFontInfo describes the font really in use, so this also holds for a substitute where Monaco
    // is not installed.
    EXPECT_TRUE(QFontInfo(view.font()).fixedPitch());
    EXPECT_EQ(view.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(view.showsLineNumbers());
    view.setShowLineNumbers(false);
    EXPECT_FALSE(view.showsLineNumbers());
}

// Lines of HTML made of pieces that exercise every rule, blanks and line ends included.
QString randomPiece(QRandomGenerator &random)
{
    static const char *pieces[] = {"<", ">", "-", "->", "-->", "--!>", "<!--", "\"", " ", "  ", "\t", "\n", "\n\n",
                                   "<a", " href=", "=\"x\"", "</p>", "<p class=\"c\">", "text", "x", "<br/>",
                                   "<script>if (a < b && c > d) s = \"q\";</script>", " \"", "\" ", "\r"};
    return QString::fromUtf8(pieces[random.bounded(int(std::size(pieces)))]);
}

QString randomHTML(QRandomGenerator &random, int pieces)
{
    QString html;
    for (int k = 0; k < pieces; ++k)
        html += randomPiece(random);
    return html;
}

TEST(QMHTMLViewTest, ColouringBlockByBlockEqualsTheWholeTextAfterRandomEdits)
{
    // A fixed seed gives the same texts and edits on every run, so a failure can be repeated from
    // its round and edit numbers.
    QRandomGenerator random(20261218);
    QMHTMLView view;
    for (int round = 0; round < 40; ++round) {
        view.setString(randomHTML(random, 200));
        // The expected colours come from the text the document holds, not from the string passed
        // in, because the document keeps line ends in its own form.
        ASSERT_EQ(shownColours(view), expectedColours(viewText(view))) << "after setting " << round;
        for (int edit = 0; edit < 30; ++edit) {
            QTextCursor cursor(view.document());
            // The character count includes the final block separator, where no text can be edited.
            const int length = view.document()->characterCount() - 1;
            // The upper bound is exclusive, so adding one allows an insertion at the very end.
            const int at = random.bounded(length + 1);
            cursor.setPosition(at);
            if (random.bounded(3) == 0 && at < length) {
                // Removes 1 to 12 characters, cut short at the end of the text. About one edit in
                // three is a removal.
                cursor.setPosition(std::min(length, at + 1 + random.bounded(12)), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            } else {
                cursor.insertText(randomHTML(random, 1 + random.bounded(3)));
            }
            const QString text = viewText(view);
            // Compared after every edit, since a change in one line can recolour lines far below,
            // as when a "<!--" loses its end. Stopping at the first difference keeps the failing
            // text small enough to study.
            ASSERT_EQ(shownColours(view), expectedColours(text)) << "round " << round << " edit " << edit << "\n"
                                                                 << text.toStdString();
        }
    }
}

TEST(QMHTMLViewTest, TextFromAnotherThreadArrivesLaterInOrder)
{
    QMHTMLView view;
    view.setString(QStringLiteral("before"));
    // Joined without running events: nothing is set until the main thread runs them.
    std::thread([&] {
        for (int k = 0; k < 20; ++k)
            view.setString(QStringLiteral("<p class=\"n\">%1</p>").arg(k));
    }).join();
    // Even after the thread has finished the old text is still there, because the calls wait in
    // the main thread's event queue.
    EXPECT_EQ(view.toPlainText(), QStringLiteral("before"));
    // Waits for the last of the twenty texts, which is the one left when they are applied in
    // order.
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.toPlainText() == QStringLiteral("<p class=\"n\">19</p>"); }));
    EXPECT_EQ(shownColours(view), expectedColours(view.toPlainText()));

    // Lazily: set, not coloured, until the next edit colours the whole text.
    std::thread([&] { view.setString(QStringLiteral("<b>x</b>\n<i>y</i>"), true); }).join();
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.toPlainText() == QStringLiteral("<b>x</b>\n<i>y</i>"); }));
    // Eight plain characters on each side of the line end, although both lines hold tags.
    EXPECT_EQ(shownColours(view), QStringLiteral("........|........"));
    // A new cursor stands at position 0, so the edit touches only the first line, yet the second
    // has to gain its colours too.
    QTextCursor(view.document()).insertText(QStringLiteral("z"));
    EXPECT_EQ(shownColours(view), expectedColours(viewText(view)));
}

// ---- gutter --------------------------------------------------------------------------

TEST(QMLineCountViewTest, WidthIsTheNumberOnePastTheLineCountPlusEight)
{
    QMHTMLView owner;
    QMLineCountView gutter;
    // Without an owner there is no text to measure, so the list is empty rather than holding one
    // line.
    EXPECT_TRUE(gutter.lineRangesWithWrapping().isEmpty());
    gutter.setOwner(&owner);
    EXPECT_EQ(gutter.lineRangesWithWrapping().size(), 1);  // no text: one empty line
    const QFontMetrics metrics(gutter.font());
    // The second value is the line count plus one. With 9 lines the width is that of "10", so the
    // gutter grows one line before the extra digit is needed.
    for (const auto &[lines, widest] : {std::pair{9, "10"}, {10, "11"}, {999, "1000"}}) {
        QStringList text;
        for (int k = 0; k < lines; ++k)
            text.append(QStringLiteral("<p>%1</p>").arg(k));
        owner.setString(text.join(QLatin1Char('\n')));
        // The test asks for the lines to be measured again after each new text, before it reads
        // the width.
        gutter.recalculateLines();
        EXPECT_EQ(gutter.lines().size(), lines);
        EXPECT_EQ(gutter.width(), metrics.horizontalAdvance(QString::fromLatin1(widest)) + 8) << lines << " lines";
    }
}

TEST(QMLineCountViewTest, AWrappedLineGetsABoxPerFragmentFromTheTop)
{
    QMHTMLView owner;
    // Narrow enough that the 200 letters of the second line cannot fit in one row.
    owner.resize(200, 300);
    owner.show();
    owner.setString(QStringLiteral("<p>one</p>\n") + QString(200, QLatin1Char('x')) + QStringLiteral("\n<p>three</p>"));
    QMLineCountView gutter;
    gutter.setOwner(&owner);
    gutter.recalculateLines();
    const QList<QRectF> lines = gutter.lines();
    ASSERT_GT(lines.size(), 3);  // the long line wraps
    // The first and third lines take one row each, so all the others belong to the wrapped line.
    EXPECT_EQ(owner.document()->findBlockByNumber(1).layout()->lineCount(), lines.size() - 2);
    // The boxes are compared with the gutter's own width, so its size is settled before they are
    // requested.
    gutter.resize(gutter.width(), 400);
    const QList<QRectF> boxes = gutter.numberBoxes();
    ASSERT_EQ(boxes.size(), lines.size());
    // The first box begins one pixel above the view, and each next one begins where the previous
    // ended. With rows 14 high the tops would be -1, 13 and 27.
    qreal top = -1;
    for (qsizetype k = 0; k < boxes.size(); ++k) {
        EXPECT_DOUBLE_EQ(boxes[k].top(), top) << "box " << k + 1;
        EXPECT_DOUBLE_EQ(boxes[k].height(), lines[k].height());
        EXPECT_DOUBLE_EQ(boxes[k].width(), gutter.width() - 4);
        EXPECT_DOUBLE_EQ(boxes[k].left(), 0);
        top += lines[k].height();
    }
    EXPECT_EQ(QMLineCountView::lineNumberString(3), QStringLiteral("3"));
    // The mask removes the vertical part of the alignment, so only the horizontal part is
    // compared.
    EXPECT_EQ(gutter.lineNumberStyle().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

}  // namespace

namespace {

// On a real X server: 5,000 lines as the page inspector's HTML sidebar holds them,
// scrolled to the end, for a person to compare with the source view's colours and
// ruler (build/screenshots/source-view-5000-lines.png).
TEST(QMHTMLViewRealWindow, FiveThousandLinesScrolledToTheEndScreenshot)
{
    QStringList lines;
    // Each round adds four lines, so 1250 rounds make the 5000 blocks checked below. They mix
    // comments, tags, quoted values and quotes in plain text.
    for (int k = 0; k < 1250; ++k) {
        lines << QStringLiteral("<!-- entry %1 -->").arg(k)
              << QStringLiteral("<div class=\"entry\" id=\"e%1\"><a href=\"entries/%1.html\" title=\"Entry\">Entry %1</a></div>").arg(k)
              << QStringLiteral("<script type=\"text/javascript\">if (a < b) go(\"x\");</script>")
              << QStringLiteral("<p style=\"margin: 0\">Text with \"quotes\" outside tags</p>");
    }
    QMHTMLView view;
    view.resize(360, 500);
    view.setString(lines.join(QLatin1Char('\n')));
    view.show();
    // The scroll range depends on the size of the view and its text, so both are set before the
    // maximum is read.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    // A window that is not exposed yet has nothing on screen to capture.
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    EXPECT_EQ(view.document()->blockCount(), 5000);
    const QString folder = qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    const QString shot = folder + QStringLiteral("/source-view-5000-lines.png");
    // Draws at once instead of waiting for the event loop, then syncs with the window system, so
    // that the picture shows the scrolled text.
    view.repaint();
    QGuiApplication::sync();
    // Runs the external "import" program on the root window, so it has to be installed. An exit
    // code other than 0 fails the test.
    EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}), 0);
    EXPECT_GT(QFileInfo(shot).size(), 0);
}

}  // namespace
