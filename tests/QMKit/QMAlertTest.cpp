/*
 * Checks which integer QMAlert's run calls return, and which title, message, buttons and log lines
 * come with it, by swapping the current AlertPresenter. A scripted presenter supplies button
 * indexes, a recording one notes the thread it runs on, and the real message box is driven by
 * timers queued before the blocking call. The tests that replace the current presenter put the
 * previous one back afterwards. The last two tests bypass QMAlert and hand an Alert straight to a
 * MessageBoxAlertPresenter, to look at labels and pixels.
 */
#include "QMAlert.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

using platform::AlertPresenter;
using platform::ScriptedAlertPresenter;

namespace {

// setCurrent returns the presenter it replaces, which TearDown reinstalls even when an ASSERT has
// left the test body early. A test may install further presenters of its own, since m_previous was
// taken before any of them.
class AlertTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = AlertPresenter::setCurrent(m_presenter); }
    void TearDown() override { AlertPresenter::setCurrent(m_previous); }

    std::shared_ptr<ScriptedAlertPresenter> m_presenter = std::make_shared<ScriptedAlertPresenter>();
    std::shared_ptr<AlertPresenter> m_previous;
};

// Expected from runInfoAlertOKCancel as well: its "closed" row below wants this text with -1.
const QString kInfo = QStringLiteral("runInfoAlert returned an unexpected value: %1");
const QString kAlternate = QStringLiteral("runInfoAlertOKCancelAlternate returned an unexpected value: %1");

}  // namespace

TEST_F(AlertTest, PressedButtonsMapToResults)
{
    const std::function<int()> info = [] { return QMAlert::runInfoAlert(QStringLiteral("T"), QStringLiteral("M")); };
    const std::function<int()> twoButtons = [] {
        return QMAlert::runInfoAlert(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Save"),
                                     QStringLiteral("Discard"));
    };
    const std::function<int()> okCancel = [] {
        return QMAlert::runInfoAlertOKCancel(QStringLiteral("T"), QStringLiteral("M"));
    };
    const std::function<int()> okCancelAlternate = [] {
        return QMAlert::runInfoAlertOKCancelAlternate(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Later"));
    };
    const std::function<int()> okCancelNoAlternate = [] {
        return QMAlert::runInfoAlertOKCancelAlternate(QStringLiteral("T"), QStringLiteral("M"), QString());
    };
    struct Case {
        const char *name;
        // Refers to one of the function objects above, which several rows share and which must
        // outlive the table.
        const std::function<int()> &call;
        QStringList buttons;
        int pressed;  // index of the pressed button, -1 for none
        // 1 for the first button, 1002 for the alternate, 0 for Cancel and for an index that
        // matches no button. With OK, Later, Cancel, index 1 gives 1002 and 2 gives 0; without an
        // alternate text Cancel moves up to index 1 and still gives 0.
        int result;
        QString logged;  // empty: nothing
    } const cases[] = {
        {"info OK", info, {"OK"}, 0, 1, {}},
        {"info closed", info, {"OK"}, -1, 0, kInfo.arg(-1)},
        {"info out of range", info, {"OK"}, 1, 0, kInfo.arg(1)},
        {"two default", twoButtons, {"Save", "Discard"}, 0, 1, {}},
        {"two alternate", twoButtons, {"Save", "Discard"}, 1, 1002, {}},
        {"two closed", twoButtons, {"Save", "Discard"}, -1, 0, {}},
        {"two out of range", twoButtons, {"Save", "Discard"}, 7, 0, {}},
        {"ok/cancel OK", okCancel, {"OK", "Cancel"}, 0, 1, {}},
        {"ok/cancel Cancel", okCancel, {"OK", "Cancel"}, 1, 0, {}},
        {"ok/cancel closed", okCancel, {"OK", "Cancel"}, -1, 0, kInfo.arg(-1)},
        {"ok/cancel/alternate OK", okCancelAlternate, {"OK", "Later", "Cancel"}, 0, 1, {}},
        {"ok/cancel/alternate alternate", okCancelAlternate, {"OK", "Later", "Cancel"}, 1, 1002, {}},
        {"ok/cancel/alternate Cancel", okCancelAlternate, {"OK", "Later", "Cancel"}, 2, 0, {}},
        {"ok/cancel/alternate out of range", okCancelAlternate, {"OK", "Later", "Cancel"}, 3, 0, kAlternate.arg(3)},
        {"ok/cancel/alternate closed", okCancelAlternate, {"OK", "Later", "Cancel"}, -1, 0, kAlternate.arg(-1)},
        {"no alternate: Cancel", okCancelNoAlternate, {"OK", "Cancel"}, 1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new presenter with a single answer for each row, so shown() holds this row's alert
        // alone.
        auto presenter = std::make_shared<ScriptedAlertPresenter>(std::vector<int>{c.pressed});
        AlertPresenter::setCurrent(presenter);
        // Must exist before the call below to catch its log lines, and ends with the row so that
        // they don't leak into the next.
        platform::LogCapture capture;
        EXPECT_EQ(c.call(), c.result);
        // ASSERT rather than EXPECT because the lines below index element 0; a failure ends the
        // whole test, later rows included.
        ASSERT_EQ(presenter->shown().size(), 1u);
        EXPECT_EQ(presenter->shown()[0].buttons, c.buttons);
        EXPECT_EQ(presenter->shown()[0].title, QStringLiteral("T"));
        EXPECT_EQ(presenter->shown()[0].message, QStringLiteral("M"));
        EXPECT_EQ(capture.lines(), c.logged.isEmpty() ? QStringList() : QStringList{c.logged});
    }
}

TEST_F(AlertTest, ShowsEachCallsTextsAndEmptyTextsForNone)
{
    // Answers are used up in call order: 0, 1, 0 become the results 1, 1002, 1 below.
    m_presenter->addAnswer(0);
    m_presenter->addAnswer(1);
    m_presenter->addAnswer(0);
    EXPECT_EQ(QMAlert::runInfoAlert(QString(), QString()), 1);
    EXPECT_EQ(QMAlert::runInfoAlert(QStringLiteral("A"), QString(), QStringLiteral("One"), QStringLiteral("Two")), 1002);
    EXPECT_EQ(QMAlert::runInfoAlert(QStringLiteral("B"), QString(), QStringLiteral("Three"), QStringLiteral("Four")), 1);
    const auto shown = m_presenter->shown();
    ASSERT_EQ(shown.size(), 3u);
    // A null QString went in; the presenter must receive one that is empty but not null.
    EXPECT_FALSE(shown[0].title.isNull());
    EXPECT_TRUE(shown[0].title.isEmpty());
    EXPECT_FALSE(shown[0].message.isNull());
    EXPECT_EQ(shown[1].buttons, (QStringList{"One", "Two"}));
    EXPECT_EQ(shown[2].buttons, (QStringList{"Three", "Four"}));
    EXPECT_EQ(shown[2].title, QStringLiteral("B"));
}

namespace {

class ThreadRecordingPresenter : public AlertPresenter {
public:
    int present(const platform::Alert &) override
    {
        thread = QThread::currentThread();
        return 0;
    }
    // Stays null if present() is never called, which makes the comparison with the main thread
    // fail.
    QThread *thread = nullptr;
};

}  // namespace

TEST(Alert, CalledFromAWorkerIsShownOnTheMainThread)
{
    auto presenter = std::make_shared<ThreadRecordingPresenter>();
    const auto previous = AlertPresenter::setCurrent(presenter);
    const auto result = platform::MainThread::runInBackground(
        [] { return QMAlert::runInfoAlertOKCancel(QStringLiteral("From a worker"), QString()); });
    // Restored before the ASSERT, which could otherwise return with this presenter still
    // installed; there is no TearDown here.
    AlertPresenter::setCurrent(previous);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 1);
    EXPECT_EQ(presenter->thread, qApp->thread());
}

namespace {

// Answers the next message box by clicking the button titled `title`, or with
// Escape when `title` is empty. A box still open 10 s later is closed and
// counted in `stuck`, so a broken answer fails the test instead of hanging it.
void answerNextMessageBox(const QString &title, QString *seenText, int *stuck)
{
    // Call this before the blocking alert call: the timer fires inside the box's own event loop.
    // Until a modal box is active it queues itself again. Both pointers must stay valid until the
    // box has closed.
    QTimer::singleShot(0, [title, seenText, stuck] {
        QPointer<QMessageBox> box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            answerNextMessageBox(title, seenText, stuck);
            return;
        }
        *seenText = box->text() + QLatin1Char('|') + box->informativeText();
        // With the box as context object the timeout is dropped once the box is destroyed, so a
        // box answered in time is never touched or counted.
        QTimer::singleShot(10000, box, [box, stuck] {
            ++*stuck;
            box->done(-1);
        });
        if (title.isEmpty()) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &escape);
            return;
        }
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == title)
                button->click();
        }
    });
}

}  // namespace

// The real message box on the offscreen platform: the clicked button, and Escape
// as Cancel.
TEST(Alert, MessageBoxAnswersTheClickedButton)
{
    const auto previous = AlertPresenter::setCurrent(std::make_shared<platform::MessageBoxAlertPresenter>());
    QString seen;
    int stuck = 0;
    answerNextMessageBox(QStringLiteral("Later"), &seen, &stuck);
    EXPECT_EQ(QMAlert::runInfoAlertOKCancelAlternate(QStringLiteral("Publish?"), QStringLiteral("3 pages changed"),
                                                     QStringLiteral("Later")), 1002);
    // The alert's title arrives as the box's text and its message as the informative text, joined
    // by '|'.
    EXPECT_EQ(seen, QStringLiteral("Publish?|3 pages changed"));

    answerNextMessageBox(QString(), &seen, &stuck);
    EXPECT_EQ(QMAlert::runInfoAlertOKCancelAlternate(QStringLiteral("Publish?"), QString(), QStringLiteral("Later")), 0);

    answerNextMessageBox(QStringLiteral("OK"), &seen, &stuck);
    EXPECT_EQ(QMAlert::runInfoAlertOKCancel(QStringLiteral("Sure?"), QString()), 1);
    // A result of 0 can't tell Escape from a box closed by the timeout, since unmatched answers
    // give 0 too; this counter can.
    EXPECT_EQ(stuck, 0);
    AlertPresenter::setCurrent(previous);
}

namespace {

// The removal question of a page whose title holds markup, in the message form of
// the page commands ("%@ '%@' %@"), with texts as their keys.
platform::Alert removalQuestion()
{
    platform::Alert alert;
    // The three-argument arg() fills all places in one pass, so a '%' sequence inside a title
    // would not be replaced again.
    alert.title = QStringLiteral("%1 '%2' %3").arg("PermanentlyRemove", "<b>Walks</b> & Co", "AndSubPages");
    alert.message = QStringLiteral("CannotUndo <i>%1</i>").arg("<b>Walks</b> & Co");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("JustThisPage")};
    // Index into buttons: Cancel is in the middle here, not last.
    alert.cancelButton = 1;
    return alert;
}

// Shows `alert` in the real message box; `inspect` sees the box once it is up,
// then Escape closes it.
void presentAndInspect(const platform::Alert &alert, const std::function<void(QMessageBox &)> &inspect)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The box can already be the active modal widget before it is visible, so keep polling
        // until both hold.
        if (!box || !box->isVisible())
            return;
        // Stopped before inspect runs, because inspect may process events itself and a further
        // tick would enter it again.
        poll.stop();
        inspect(*box);
        // Ends the box directly, without a key event, which lets the blocking present() below
        // return.
        box->done(-1);
    });
    poll.start(10);
    // Blocks until the handler above closes the box, so the captured references stay valid. The
    // current presenter is not involved and needs no restoring.
    platform::MessageBoxAlertPresenter().present(alert);
}

}  // namespace

// What users typed is shown as it stands: markup in a title is text, not HTML.
TEST(Alert, MessageBoxShowsTitlesAsPlainText)
{
    QStringList formats;
    presentAndInspect(removalQuestion(), [&](QMessageBox &box) {
        // Object names Qt gives the box's two labels. A label that isn't found adds no entry, so
        // the comparison below fails instead of passing unnoticed.
        for (const char *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
            if (auto *label = box.findChild<QLabel *>(QLatin1String(name)))
                formats << QStringLiteral("%1:%2:%3").arg(name).arg(int(label->textFormat())).arg(label->text());
    });
    EXPECT_EQ(formats, (QStringList{QStringLiteral("qt_msgbox_label:%1:PermanentlyRemove '<b>Walks</b> & Co' AndSubPages").arg(int(Qt::PlainText)),
                                    QStringLiteral("qt_msgbox_informativelabel:%1:CannotUndo <i><b>Walks</b> & Co</i>").arg(int(Qt::PlainText))}));
}

// On a real X server: a screenshot of the removal question for a person to look
// at (build/screenshots/removal-question.png), the title drawn literally.
TEST(AlertRealWindow, RemovalQuestionScreenshot)
{
    const QString folder = qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    const QString shot = folder + QStringLiteral("/removal-question.png");
    // A picture left from an earlier run would satisfy the size check at the end.
    QFile::remove(shot);
    // Stays -1, and fails the check below, if the box never comes up for inspection.
    int status = -1;
    presentAndInspect(removalQuestion(), [&](QMessageBox &box) {
        // Drawn on the screen before the picture is taken.
        EXPECT_TRUE(qmtest::waitUntil([&] { return box.windowHandle() && box.windowHandle()->isExposed(); }));
        // repaint() draws at once and sync() waits for the X server to handle it, so the separate
        // process below finds the finished box on the screen.
        box.repaint();
        QGuiApplication::sync();
        // Captures the root window, that is the whole screen. execute() waits for the tool to
        // finish, so the box is still open meanwhile, and returns a negative value if it can't be
        // started.
        status = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
    });
    EXPECT_EQ(status, 0);
    EXPECT_GT(QFileInfo(shot).size(), 0);
}
