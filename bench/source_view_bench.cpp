// The HTML source view and the movie album's player, on the offscreen platform.
// Prints:
// - the time to set and colour a 1 MB exported page (the aim: under 0.5 s);
// - the median and 99th-percentile time per keystroke in a 5,000-line text (the aim:
//   under 16 ms at the 99th percentile);
// - the frames per second the player shows for a 640 x 480 clip at 25 frames a
//   second (the aim: the clip's own rate). The clip is made with the ffmpeg tool.

#include "QMHTMLView.h"
#include "QMMAPMovieView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCursor>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Taken from nanoseconds because whole milliseconds would turn a fast keystroke into 0.
double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// An exported page's kind of source: head with a script, comments, nested divs with
// attributes, paragraphs and links.
QString exportedPage(qsizetype bytes)
{
    QString html = QStringLiteral(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n<head>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
        "<script type=\"text/javascript\">\n<!--\nfunction go(a, b) { if (a < b && b > 0) return \"x\"; }\n//-->\n"
        "</script>\n</head>\n<body>\n");
    // Adds whole entries until the length is reached, so the result runs over by part of an entry
    // and the closing tags. The text is plain ASCII, so characters and bytes agree. A single
    // arg(k) fills every %1 of an entry.
    for (int k = 0; html.size() < bytes; ++k) {
        html += QStringLiteral("<!-- entry %1 -->\n<div class=\"entry\" id=\"entry%1\">\n"
                               "  <h2 class=\"title\"><a href=\"entries/%1.html\" title=\"Entry %1\">Entry %1</a></h2>\n"
                               "  <p style=\"margin: 0\">Some text of the entry, with <em>emphasis</em> and "
                               "<a href=\"http://example.com/?a=1&amp;b=2\">a link</a>.</p>\n"
                               "  <img src=\"images/%1.jpg\" width=\"132\" height=\"99\" alt=\"Picture %1\" />\n"
                               "</div>\n")
                    .arg(k);
    }
    return html + QStringLiteral("</body>\n</html>\n");
}

// The page is made and the view shown before the clock starts; only setString is timed, so
// painting left to the event loop is not included.
void setAndColour()
{
    QMHTMLView view;
    view.resize(900, 700);
    view.show();
    const QString page = exportedPage(1 << 20);
    QElapsedTimer timer;
    timer.start();
    view.setString(page);
    std::printf("set and colour a %.2f MB page (%d lines): %.1f ms\n", double(page.size()) / (1 << 20),
                view.document()->blockCount(), elapsedMs(timer));
}

// Times 2,000 insertions of one character each at scattered places. They go through a text cursor
// rather than key events, and no events are processed in between, so the figure covers only the
// work done within insertText itself.
void keystrokes()
{
    QMHTMLView view;
    view.resize(900, 700);
    view.show();
    QString text = exportedPage(1 << 20);
    // The 1 MB page has more than 15,000 lines, so the cut always yields 5,000 and drops the
    // closing tags.
    const QStringList lines = text.split(QLatin1Char('\n')).mid(0, 5000);
    view.setString(lines.join(QLatin1Char('\n')));
    QCoreApplication::processEvents();
    // A fixed seed gives the same places and characters in every run, which keeps results
    // comparable.
    QRandomGenerator random(5000);
    // Mostly characters that open or close tags, comments and quoted values, where an edit can
    // change the colouring of the text after it. There is no line break among them, so the line
    // count stays as it was.
    const QString keys = QStringLiteral("<>\"- a=/!");
    std::vector<double> times;
    for (int k = 0; k < 2000; ++k) {
        QTextCursor cursor(view.document());
        // characterCount includes the final paragraph separator, so less one it is the text's
        // length. bounded leaves out its upper limit, which keeps the position inside the text as
        // it grows.
        cursor.setPosition(random.bounded(view.document()->characterCount() - 1));
        QElapsedTimer timer;
        timer.start();
        cursor.insertText(QString(keys[random.bounded(int(keys.size()))]));
        times.push_back(elapsedMs(timer));
    }
    // Percentiles are read by index from the sorted times: of 2,000, entry 1000 is the median and
    // entry 1980 the 99th percentile, with 19 slower ones above it.
    std::sort(times.begin(), times.end());
    std::printf("keystroke in %d lines: median %.3f ms, 99th percentile %.3f ms\n", view.document()->blockCount(),
                times[times.size() / 2], times[times.size() * 99 / 100]);
}

// Makes a clip of 4 seconds, 100 frames at 25 a second, and plays it once through. If the clip
// cannot be made or opened, it prints why and the other measurements still stand.
void player(const QString &folder)
{
    const QString clip = folder + QStringLiteral("/clip.mov");
    const int status = QProcess::execute(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("testsrc=size=640x480:rate=25"), QStringLiteral("-t"),
                                          QStringLiteral("4"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                                          QStringLiteral("-q:v"), QStringLiteral("4"), clip});
    // QProcess::execute gives a negative status when the tool cannot be started or crashes, so a
    // machine without ffmpeg ends here too.
    if (status != 0) {
        std::printf("player: the clip could not be made with ffmpeg\n");
        return;
    }
    QMMAPMovieView view;
    view.resize(640, 480);
    view.show();
    if (!view.setMovie(clip)) {
        std::printf("player: the clip does not open\n");
        return;
    }
    // Lets the seek that follows opening finish, so that its frames fall before the count and the
    // clock begin.
    while (view.isSeeking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 before = view.framesShown();
    QElapsedTimer timer;
    timer.start();
    view.play();
    // Sleeps until there are events instead of spinning, so the loop takes little time from the
    // player. It ends when the view stops playing.
    while (view.isPlaying())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Real time from play to stop, so late or dropped frames lower the rate: 100 frames in 5
    // seconds would print 20.
    const double seconds = elapsedMs(timer) / 1000;
    std::printf("player, 640 x 480 at %.0f frames a second: %.1f frames a second shown (%lld frames in %.2f s)\n",
                view.frameRate(), double(view.framesShown() - before) / seconds,
                static_cast<long long>(view.framesShown() - before), seconds);
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Holds the clip, and is removed with it when main returns.
    QTemporaryDir folder;
    setAndColour();
    keystrokes();
    player(folder.path());
    return 0;
}
