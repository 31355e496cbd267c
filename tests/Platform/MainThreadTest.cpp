/*
 * Checks how work moves between the application thread and others: waiting calls, queued calls,
 * background work and detached threads. Results and exceptions have to come back to the caller,
 * while queued and detached work reports its failures to the log. Many tests have a worker call
 * into the main thread, which works only while the main thread processes events, so they wait
 * through helpers or runInBackground instead of blocking. The last test starts child processes,
 * since it looks at what happens as a program ends.
 */
#include "Platform/MainThread.h"

#include "Platform/Log.h"
#include "TestSupport.h"

#include <QProcess>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace platform;

TEST(MainThread, IsCurrentOnlyOnTheApplicationThread)
{
    EXPECT_TRUE(MainThread::isCurrent());
    // Starts as true so that the false expected below can only come from the worker's own answer.
    bool onWorkerIsCurrent = true;
    std::thread([&] { onWorkerIsCurrent = MainThread::isCurrent(); }).join();
    EXPECT_FALSE(onWorkerIsCurrent);
}

TEST(MainThread, InvokeAndWaitOnTheMainThreadRunsAtOnce)
{
    // No event loop is running here, so a queued call would never come back.
    QThread *ranOn = nullptr;
    EXPECT_EQ(MainThread::invokeAndWait([&] {
                  ranOn = QThread::currentThread();
                  return 7;
              }),
              7);
    EXPECT_EQ(ranOn, QThread::currentThread());
    // The direct call also lets an exception through to the caller with its type intact.
    EXPECT_THROW(MainThread::invokeAndWait([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(MainThread, InvokeAndWaitFromWorkerRunsOnMainAndReturns)
{
    QThread *const mainThread = QThread::currentThread();
    QThread *ranOn = nullptr;
    int value = 0;
    std::unique_ptr<QString> moved;
    bool voidRan = false;
    // The main thread has to keep handling events while this worker runs; if it merely blocked,
    // the calls below would wait for a thread that never serves them.
    EXPECT_TRUE(qmtest::runOnWorker([&] {
        value = MainThread::invokeAndWait([&] {
            ranOn = QThread::currentThread();
            return 42;
        });
        // A unique_ptr cannot be copied, so this holds only if the result is moved all the way
        // back to the worker.
        moved = MainThread::invokeAndWait([] { return std::make_unique<QString>(QStringLiteral("move-only")); });
        MainThread::invokeAndWait([&] { voidRan = MainThread::isCurrent(); });
    }));
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_EQ(value, 42);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, QStringLiteral("move-only"));
    EXPECT_TRUE(voidRan);
}

TEST(MainThread, InvokeAndWaitCarriesExceptionsBack)
{
    QString name, reason;
    bool runtimeError = false;
    EXPECT_TRUE(qmtest::runOnWorker([&] {
        try {
            // Thrown on the main thread but caught on the worker, with name and reason preserved.
            MainThread::invokeAndWait([] { raiseGeneric(QStringLiteral("main said no")); });
        } catch (const Exception &e) {
            name = e.name();
            reason = e.reason();
        }
        try {
            MainThread::invokeAndWait([]() -> int { throw std::runtime_error("bad"); });
        } catch (const std::runtime_error &) {
            runtimeError = true;
        }
    }));
    EXPECT_EQ(name, QStringLiteral("GenericException"));
    EXPECT_EQ(reason, QStringLiteral("main said no"));
    EXPECT_TRUE(runtimeError);
}

TEST(MainThread, InvokeLaterQueuesToTheMainThread)
{
    QThread *const mainThread = QThread::currentThread();
    std::atomic<int> calls{0};
    QThread *ranOn = nullptr;

    MainThread::invokeLater([&] { ++calls; });
    EXPECT_EQ(calls.load(), 0);  // queued even on the main thread

    std::thread([&] {
        // Owning a unique_ptr makes this closure move-only, so invokeLater has to accept callables
        // that cannot be copied. The int lives in the closure because the posting thread ends
        // before the call runs.
        MainThread::invokeLater([&, owned = std::make_unique<int>(5)] {
            ranOn = QThread::currentThread();
            calls += *owned;
        });
    }).join();
    // The first call adds 1 and the second adds 5, so 6 means both ran. The second sets ranOn
    // before it adds, so ranOn is ready once the total is seen.
    EXPECT_TRUE(qmtest::waitUntil([&] { return calls.load() == 6; }));
    EXPECT_EQ(ranOn, mainThread);
}

TEST(MainThread, InvokeLaterExceptionIsLoggedNotPropagated)
{
    LogCapture capture;
    std::atomic<bool> after{false};
    MainThread::invokeLater([] { throw std::runtime_error("queued failure"); });
    // Queued behind the throwing call, this one shows that the queue goes on after a failure and
    // tells the test when to look at the log.
    MainThread::invokeLater([&] { after = true; });
    EXPECT_TRUE(qmtest::waitUntil([&] { return after.load(); }));
    EXPECT_TRUE(capture.contains(QStringLiteral("queued failure")));
}

TEST(MainThread, RunInBackgroundRunsOnAnotherThreadAndReturns)
{
    QThread *const mainThread = QThread::currentThread();
    QThread *ranOn = nullptr;
    std::optional<int> result = MainThread::runInBackground([&] {
        ranOn = QThread::currentThread();
        return 9;
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 9);
    EXPECT_NE(ranOn, mainThread);
    EXPECT_NE(ranOn, nullptr);

    auto moved = MainThread::runInBackground([] { return std::make_unique<int>(3); });
    // Two separate conditions: the optional holds a result, and the pointer inside it is not null.
    ASSERT_TRUE(moved && *moved);
    EXPECT_EQ(**moved, 3);

    bool voidRan = false;
    // A void callable yields std::monostate, so the optional can still tell "ran" from "did not
    // run".
    const std::optional<std::monostate> ran = MainThread::runInBackground([&] { voidRan = true; });
    EXPECT_TRUE(ran.has_value());
    EXPECT_TRUE(voidRan);
}

TEST(MainThread, RunInBackgroundServesTheMainThreadMeanwhile)
{
    // The worker hops back to the main thread several times, and a timer started
    // before the hop fires during it: the nested loop serves both.
    std::atomic<bool> timerFired{false};
    QTimer::singleShot(0, [&] { timerFired = true; });
    QThread *const mainThread = QThread::currentThread();
    const std::optional<int> sum = MainThread::runInBackground([&] {
        int total = 0;
        // Hops that run on the main thread add 1 + 2 + 3 + 4 + 5 = 15; a single one on another
        // thread would add -1000 and spoil the sum.
        for (int i = 1; i <= 5; ++i)
            total += MainThread::invokeAndWait([&] { return QThread::currentThread() == mainThread ? i : -1000; });
        qmtest::waitUntil([&] { return timerFired.load(); });
        return total;
    });
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, 15);
}

TEST(MainThread, RunInBackgroundNested)
{
    // A hop issued by a main-thread call that a background worker requested.
    const auto outer = MainThread::runInBackground([] {
        // The innermost work returns 2, the main-thread step turns it into 20, and the outer
        // worker passes that on. An empty inner result would show up as -1.
        return MainThread::invokeAndWait([] {
            const auto inner = MainThread::runInBackground([] { return 2; });
            return inner ? *inner * 10 : -1;
        });
    });
    ASSERT_TRUE(outer);
    EXPECT_EQ(*outer, 20);
}

TEST(MainThread, RunInBackgroundRethrowsOnTheMainThread)
{
    try {
        (void)MainThread::runInBackground([]() -> int { raiseGeneric(QStringLiteral("worker failed")); });
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("worker failed"));
    }
    // The hop ended cleanly: another one works.
    EXPECT_EQ(MainThread::runInBackground([] { return 1; }).value_or(0), 1);
}

TEST(MainThread, RunInBackgroundOffTheMainThreadRunsNothing)
{
    std::atomic<bool> ran{false};
    // Starts as true, so the test passes only if the call really returned an empty optional.
    bool answered = true;
    std::thread([&] {
        answered = MainThread::runInBackground([&] {
                       ran = true;
                       return 1;
                   }).has_value();
    }).join();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran.load());
}

TEST(MainThread, DetachRunsOnItsOwnThreadAndSurvivesExceptions)
{
    LogCapture capture;
    std::atomic<QThread *> ranOn{nullptr};
    MainThread::detach([&ranOn] {
        // Stored before the throw, so the value is already set when the exception's log line
        // appears.
        ranOn = QThread::currentThread();
        throw Exception(QStringLiteral("UploadFailed"), QStringLiteral("server went away"));
    });
    // An int is not derived from any exception class and carries no text, hence the "unknown
    // exception" wording expected below.
    MainThread::detach([] { throw 17; });
    // The two threads may log in either order, so the wait ends only when both lines are there.
    qmtest::waitUntil([&] {
        return capture.contains(QStringLiteral("UploadFailed: server went away")) &&
               capture.contains(QStringLiteral("unknown exception"));
    });
    EXPECT_TRUE(capture.contains(QStringLiteral("Uncaught exception in detached thread: UploadFailed: server went away")));
    EXPECT_TRUE(capture.contains(QStringLiteral("unknown exception")));
    EXPECT_NE(ranOn.load(), nullptr);
    EXPECT_NE(ranOn.load(), QThread::currentThread());
}

// A program that quits while detached work runs waits for that work (serving the
// main thread's hops meanwhile) before its singletons go; work that never ends is
// left behind after the bound, with a warning line. A child process each, as the
// waits happen at quit and exit.
TEST(MainThread, QuittingWaitsForDetachedWork)
{
    // One row per child run: app and work are passed as its arguments, marker and warns are what
    // must be found afterwards. The endless rows expect an empty marker and the warning.
    struct Case {
        const char *app;
        const char *work;
        QByteArray marker;  // what the work wrote by the time the process ended
        bool warns;
    } const cases[] = {
        {"app", "finishes", "finished", false},
        {"app", "hops", "hopped", false},
        {"plain", "finishes", "finished", false},
        {"app", "endless", "", true},
        {"plain", "endless", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.app) + " " + c.work);
        // A new directory for each case keeps a marker written by an earlier child from satisfying
        // a later one.
        qmtest::TempDir temp;
        const QString marker = temp.file(QStringLiteral("marker"));
        QProcess child;
        child.start(qmtest::childProgram(QStringLiteral("detached-at-exit")),
                    {QLatin1String(c.app), QLatin1String(c.work), marker});
        // The limit of 60 seconds has to stay above the time the child itself spends waiting for
        // endless work.
        ASSERT_TRUE(child.waitForFinished(60'000));
        const QByteArray err = child.readAllStandardError();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        // Leaving work behind still counts as a normal end, so the endless cases must also exit
        // with 0.
        EXPECT_EQ(child.exitCode(), 0) << err.constData();
        EXPECT_EQ(qmtest::readFile(marker), c.marker);
        // Compared with warns in both directions: the line must appear for endless work and must
        // be absent when the work completes.
        EXPECT_EQ(err.contains("warning: 1 detached thread(s) still running"), c.warns) << err.constData();
        EXPECT_FALSE(err.contains("Uncaught exception")) << err.constData();
    }
}
