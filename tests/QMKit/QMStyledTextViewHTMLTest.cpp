// HTML mode of the styled-text view in a real web view: showing a package, typing
// into it and capturing it back, the mode report, the editing commands and the
// upgrade from rich text; and a screenshot of it on a real X server.

#include "TestSupport.h"

#include "FHHTMLPackage.h"
#include "FHTemporaryFilenames.h"
#include "PageFixtures.h"
#include "QMStyledTextView.h"
#include "QMTextView.h"
#include "QMWebView.h"

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/TextAttributes.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QTimer>
#include <QScreen>
#include <QStackedWidget>
#include <QWebEnginePage>
#include <QWindow>

namespace {

// Stands in for the view's owner: lends it a plugin that lives as long as the delegate and keeps
// each reported mode in order, so a test can check both the last mode and how many reports came.
class RecordingDelegate : public QMStyledTextViewDelegate {
public:
    QMAbstractPlugin *pluginForProsepaneView(QMStyledTextView *) override { return &plugin; }
    void styledTextViewDidChangeMode(QMStyledTextView *, int mode) override { modes.append(mode); }

    pagefixtures::TestPlugin plugin;
    QList<int> modes;
};

// A styled-text view with a delegate, counting its mode notifications.
class StyledTextViewHTMLWebEngine : public ::testing::Test {
protected:
    // The delegate and the observer are in place before any content is set, so the first mode
    // change is counted too. The view is passed as the notification's object, which ties the count
    // to this view.
    void SetUp() override
    {
        view.setDelegate(&delegate);
        view.resize(600, 400);
        observation = platform::NotificationCenter::defaultCenter().addObserver(
            kQMStyledTextViewDidChangeModeNotification, QVariant::fromValue<QObject *>(&view),
            [this](const platform::Notification &) {
                ++notifications;
                // Sampled inside the notification, because a check made after the setter returns
                // could not tell whether loading had already ended when observers were told.
                loadingWhenNotified = view.htmlPackageToLoad() != nullptr;
            });
    }

    // Writes a small package into a folder called `name` and opens it. A second call with the same
    // name rewrites the first one's files, so a test that still needs an earlier package must pass
    // another name. The title sits in the head to show that captures hold the body's content
    // alone.
    FHHTMLPackagePtr package(const QByteArray &body, const QString &name = QStringLiteral("p"))
    {
        const QString folder = dir.file(name);
        QDir().mkpath(folder + "/images");
        qmtest::writeFile(folder + "/index.html", "<html><head><title>Kept out</title></head><body>" + body + "</body></html>");
        qmtest::writeFile(folder + "/images/a.png", qmtest::pngBytes(7, 5));
        return FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(folder);
    }

    // Runs a script and waits for its value. runJavaScript answers through a callback, so a nested
    // event loop runs until that callback stores the result and quits it. Other pending events are
    // handled meanwhile, which also makes this a way to let the page catch up.
    QVariant evaluate(const QString &script)
    {
        QEventLoop loop;
        QVariant result;
        view.webView()->page()->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            loop.quit();
        });
        loop.exec();
        return result;
    }

    // Captures the page as it stands now. The two bracketed texts keep "no package" apart from "a
    // package whose main file can't be read", and both show up plainly in a failed comparison.
    QString capturedHTML()
    {
        const FHHTMLPackagePtr captured = view.htmlPackage();
        return captured ? captured->HTMLForMainResource().value_or(QStringLiteral("(unreadable)")) : QStringLiteral("(none)");
    }

    // Selects the contents of the first element matching `selector`.
    void select(const QString &selector)
    {
        // The selector lands inside single quotes in the script, so it must not contain any
        // itself. The range covers the element's contents, not the element, and replaces whatever
        // was selected before.
        evaluate(QStringLiteral("var r = document.createRange(); r.selectNodeContents(document.querySelector('%1'));"
                                "getSelection().removeAllRanges(); getSelection().addRange(r); 1")
                     .arg(selector));
    }

    // Members are destroyed from the bottom up, so the order matters: the observation goes before
    // the view, and the view before the delegate it was given and the folder its packages were
    // written to.
    qmtest::TempDir dir;
    RecordingDelegate delegate;
    QMStyledTextView view;
    platform::ObserverToken observation;
    int notifications = 0;
    // Starts as true so that the check for false can pass only if the observer has really run.
    bool loadingWhenNotified = true;
};

TEST_F(StyledTextViewHTMLWebEngine, ShowsThePackageAndReportsEachSwitchOnce)
{
    const QMStyledTextPtr stored =
        QMStyledText::styledTextWithHTMLPackage(package("<p id='p'>Harbour <b>news</b></p><img id='i' src='images/a.png'>"));
    const FHHTMLPackagePtr first = stored->htmlPackage();
    platform::LogCapture log;
    view.setProsepane(stored);

    // Reported once, inside the call, after loading ended.
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(loadingWhenNotified);
    EXPECT_EQ(delegate.modes, QList<int>{QMStyledTextView::kHTMLMode});
    EXPECT_TRUE(log.contains("Load HTML string started!"));
    ASSERT_TRUE(view.isHTMLMode());
    EXPECT_EQ(view.textEditingView(), view.webView());
    EXPECT_EQ(view.tabView()->currentWidget()->objectName(), "QMWebEditView");
    EXPECT_EQ(view.tabView()->currentWidget()->layout()->contentsMargins(), QMargins(3, 3, 3, 3));
    EXPECT_EQ(view.webView()->page()->url(), first->baseURL().resolved(QUrl("index.html")));
    EXPECT_EQ(evaluate("document.getElementById('p').textContent").toString(), "Harbour news");
    // An image that failed to load has a natural width of 0, so 7, the width of the generated PNG,
    // proves that the relative path was resolved inside the package folder.
    EXPECT_EQ(evaluate("document.getElementById('i').naturalWidth").toInt(), 7);
    EXPECT_TRUE(evaluate("document.body.isContentEditable").toBool());
    EXPECT_FALSE(view.htmlPackageToLoad());

    // Another package while in HTML mode reports again, once.
    view.setHTMLPackage(package("<p>Second</p>", "q"));
    // The mode is the same as before, yet the count goes from 1 to 2: each package shown is
    // reported, not just a change of mode. The name "q" keeps the files of `first` intact, as it
    // is loaded again below.
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(capturedHTML(), "<p>Second</p>");
    const QMStyledTextPtr value = view.styledText();
    ASSERT_TRUE(value && value->isHTMLPackage());
    EXPECT_EQ(value->htmlPackage()->HTMLForMainResource(), "<p>Second</p>");

    // Not editable: the body no longer is, and again when the next package loads.
    view.webView()->setEditable(false);
    EXPECT_FALSE(evaluate("document.body.isContentEditable").toBool());
    view.setHTMLPackage(first);
    EXPECT_FALSE(evaluate("document.body.isContentEditable").toBool());
    view.webView()->setEditable(true);
    // Only the reload of `first` added to the count; switching editing off and on is not reported.
    EXPECT_EQ(notifications, 3);

    // Back to rich text: reported at once; no package in mode 0.
    view.setAttributedString(platform::AttributedString(QStringLiteral("Plain")));
    EXPECT_EQ(notifications, 4);
    EXPECT_EQ(delegate.modes.last(), QMStyledTextView::kAttributedStringMode);
    EXPECT_FALSE(view.htmlPackage());
    EXPECT_EQ(view.textEditingView(), view.textView());
}

// Sends each character as a key press and release to the page.
void typeInto(QWidget *target, const QString &text)
{
    for (const QChar c : text) {
        // Qt's key codes for letters equal their upper-case characters, so 'g' is sent as 0x47
        // (Key_G), while the event's text keeps the case that is to be typed.
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
    }
}

TEST_F(StyledTextViewHTMLWebEngine, TypedEditsAreCapturedBackWithTheirQuotes)
{
    view.setHTMLPackage(package("<p id='p'>Harbour</p><img src='images/a.png'>"));
    view.show();
    view.activateWindow();
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    // The web view takes its keys through an inner widget, its focus proxy, so the events must be
    // sent there and can't be until it exists.
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.webView()->focusProxy() != nullptr; }));
    view.webView()->setFocus();
    // Collapsing the range to its end puts the caret after "Harbour", so the typed text is
    // appended instead of replacing the selection.
    evaluate("document.body.focus(); var r = document.createRange(); r.selectNodeContents(document.getElementById('p'));"
             "r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r); 1");

    EXPECT_FALSE(view.webView()->automaticQuoteSubstitutionEnabled());
    typeInto(view.webView()->focusProxy(), " said \"go\"");
    // Key events reach the page some time after they are sent, so the test polls for the last
    // characters typed.
    ASSERT_TRUE(qmtest::waitUntil([&] { return capturedHTML().contains("go\""); })) << capturedHTML().toStdString();

    view.webView()->performEditingCommand("toggleSmartQuotes");
    EXPECT_TRUE(view.webView()->automaticQuoteSubstitutionEnabled());
    evaluate("1");  // keys travel apart from scripts: let the toggle land first
    // Covers each case of quote substitution: after a space ' and " become opening quotes, after a
    // letter they become an apostrophe or a closing quote. The straight quotes typed around "go"
    // earlier stay as they were.
    typeInto(view.webView()->focusProxy(), " and 'it's \"on\"");
    const QString expected = QStringLiteral("<p id=\"p\">Harbour said \"go\" and \u2018it\u2019s \u201Con\u201D</p>"
                                            "<img src=\"images/a.png\">");
    ASSERT_TRUE(qmtest::waitUntil([&] { return capturedHTML() == expected; })) << capturedHTML().toStdString();
    const FHHTMLPackagePtr captured = view.htmlPackage();
    // Only text was edited, but the captured package must still carry the image with the same
    // bytes.
    EXPECT_EQ(captured->dataForResourceAtPath("images/a.png"), qmtest::pngBytes(7, 5));
}

TEST_F(StyledTextViewHTMLWebEngine, EditingCommandsChangeTheSelection)
{
    // The command, the body it starts from and the body expected back. justifyLeft starts from
    // right-aligned text so that there is something to change. In ignoreFormatting the selected
    // text spells out a tag with curly quotes (the UTF-8 bytes E2 80 9C and 9D); it comes back as
    // a real element whose attribute has straight quotes.
    const struct {
        const char *command;
        QByteArray body;
        QString expected;
    } cases[] = {
        {"justifyCenter", "<p id='s'>Tide</p>", R"(<p id="s" style="text-align: center;">Tide</p>)"},
        {"justifyRight", "<p id='s'>Tide</p>", R"(<p id="s" style="text-align: right;">Tide</p>)"},
        {"justifyLeft", "<p id='s' style='text-align: right'>Tide</p>", R"(<p id="s" style="text-align: left;">Tide</p>)"},
        {"removeFormat", "<p id='s'><b>Tide</b> <i>table</i></p>", R"(<p id="s">Tide table</p>)"},
        {"ignoreFormatting", "<p id='s'>&lt;em class=\xE2\x80\x9Cx\xE2\x80\x9D&gt;Tide&lt;/em&gt;</p>",
         R"(<p id="s"><em class="x">Tide</em></p>)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        view.setHTMLPackage(package(c.body, QString::fromLatin1(c.command)));
        select("#s");
        EXPECT_TRUE(view.webView()->performEditingCommand(QString::fromLatin1(c.command)));
        // Captured with no wait in between: a command's effect must show in the very next capture.
        EXPECT_EQ(capturedHTML(), c.expected);
    }
    platform::LogCapture log;
    // An unknown command is refused with false and named in the log.
    EXPECT_FALSE(view.webView()->performEditingCommand("bold"));
    EXPECT_TRUE(log.contains("QMWebEditView has no editing command \"bold\""));
}

TEST_F(StyledTextViewHTMLWebEngine, RichTextCommandsAreIgnoredWhileAlignmentReachesTheWebView)
{
    view.setAttributedString(platform::AttributedString(QStringLiteral("Rich")));
    view.setHTMLPackage(package("<p id='s'>Tide</p>"));
    select("#s");
    // These act on rich text, so in HTML mode they must leave the page's markup untouched, even
    // with text selected there.
    view.onUnderline();
    view.onList();
    view.onRemoveLink();
    EXPECT_EQ(capturedHTML(), R"(<p id="s">Tide</p>)");
    view.alignCenter();
    EXPECT_EQ(capturedHTML(), R"(<p id="s" style="text-align: center;">Tide</p>)");
    view.onToggleSmartQuotes();
    // One toggle sets both views, so the setting holds whichever mode is showing.
    EXPECT_TRUE(view.webView()->automaticQuoteSubstitutionEnabled());
    EXPECT_TRUE(view.textView()->automaticQuoteSubstitutionEnabled());
}

// Moves the process's temporary root aside and puts a file in its place, so that
// no temporary folder can be made, until destroyed.
class BlockedTemporaryRoot {
public:
    BlockedTemporaryRoot() : m_root(TemporaryFilenames::applicationTemporaryDirectoryRootPath())
    {
        // The file is written only if the folder was moved. With a plain file at that path, no
        // folder can be created beneath it.
        m_moved = QDir().rename(m_root, m_root + ".aside") && qmtest::writeFile(m_root, "blocked");
    }
    ~BlockedTemporaryRoot()
    {
        // The blocking file has to go first, since the rename back needs its name to be free.
        QFile::remove(m_root);
        QDir().rename(m_root + ".aside", m_root);
    }
    // To be asserted before relying on the block; otherwise a failed rename would let the upgrade
    // succeed.
    bool isBlocked() const { return m_moved; }

private:
    QString m_root;
    bool m_moved = false;
};

TEST_F(StyledTextViewHTMLWebEngine, UpgradeConvertsOnceAndStaysInRichTextWithoutAPackage)
{
    platform::AttributedString text(QStringLiteral("Tide "));
    text.append(QStringLiteral("tables"), {{platform::kUnderlineStyleAttributeName, 1}});
    view.setAttributedString(text);
    ASSERT_EQ(notifications, 0);  // already in rich text

    {
        // The inner scope ends the block before the second upgrade, which needs the temporary root
        // back.
        BlockedTemporaryRoot blocked;
        ASSERT_TRUE(blocked.isBlocked());
        view.onUpgradeToHTML();
    }
    // A failed upgrade must leave the mode, the notification count and the text as they were.
    EXPECT_TRUE(view.isAttributedStringMode());
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(view.attributedString()->string(), "Tide tables");

    view.onUpgradeToHTML();
    ASSERT_TRUE(view.isHTMLMode());
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(evaluate("document.body.textContent.trim()").toString(), "Tide tables");
    // The one underlined run, "tables", must become exactly one u element.
    EXPECT_EQ(evaluate("document.getElementsByTagName('u').length").toInt(), 1);
    const QString upgraded = capturedHTML();

    // Already in HTML mode, so a second upgrade neither reports nor alters the markup.
    view.onUpgradeToHTML();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(capturedHTML(), upgraded);
}

// MARK: - What a person sees

bool grabScreen(const QString &name)
{
    // The environment variable picks the output folder; without it the images go beside the test
    // binaries.
    const QString folder = qEnvironmentVariableIsSet("QM_SCREENSHOTS") ? qEnvironmentVariable("QM_SCREENSHOTS")
                                                                        : qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    // Two frames of the compositor after the last change.
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    // Window 0 means the whole screen, so the window is captured as displayed. The result says
    // only whether the image was saved; nothing compares its contents.
    return QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The same fixture under a suite name of its own, so that the test needing a real screen can be
// selected or left out by filter.
class StyledTextViewHTMLRealWindow : public StyledTextViewHTMLWebEngine {};

TEST_F(StyledTextViewHTMLRealWindow, HTMLMode)
{
    view.setWindowTitle(QStringLiteral("Harbour News"));
    view.resize(700, 420);
    view.move(40, 40);
    view.show();
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    // The 7 by 5 image is drawn at 140 by 100, twenty times its size both ways, so it is visible
    // and keeps its proportions.
    view.setHTMLPackage(package("<h2>Harbour News</h2><p>The <b>spring regatta</b> starts on <i>Saturday</i> at ten."
                                " Boats gather by the <a href='https://example.org/'>north pier</a>.</p>"
                                "<p style='text-align: center'><img src='images/a.png' width='140' height='100'></p>"
                                "<ul><li>Sign up at the club house</li><li>Bring a life jacket</li></ul>"));
    // Leaves "spring regatta" selected and the page focused, so the screenshot also shows how a
    // selection looks.
    select("b");
    view.webView()->setFocus();
    EXPECT_TRUE(grabScreen(QStringLiteral("styled-view-html-mode")));
}

}  // namespace
