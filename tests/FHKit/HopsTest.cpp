/*
 * Sends captured messages between the main thread and workers, and checks which thread ran them,
 * what came back and where exceptions ended up. A hop to the main thread from elsewhere runs only
 * when that thread serves its events, so onWorker and serveEventsUntil keep the event loop turning
 * while other threads work. Counter is the usual receiver; its value and lastThread show
 * afterwards what ran and where. A background hop must start on the main thread, which goes on
 * serving events while it waits.
 */
#include "FHCurrentError.h"
#include "FHMessage.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace PerformOnMainThreadHigherOrderMessaging;
using namespace PerformOnMainThread;

namespace {

// A plain receiver: records the thread each call ran on.
struct Counter {
    int value = 0;
    QThread *lastThread = nullptr;

    int add(int n)
    {
        lastThread = QThread::currentThread();
        value += n;
        return value;
    }
    QString join(const QString &a, const QString &b)
    {
        lastThread = QThread::currentThread();
        return a + b;
    }
    // Does not touch lastThread, and neither do reset and failPlain, so a check of lastThread
    // speaks for the latest add, join or fail.
    bool isPositive() const { return value > 0; }
    void reset() { value = 0; }
    int fail(int)
    {
        // Recorded before the throw, so a test can still see where the failing call ran.
        lastThread = QThread::currentThread();
        throw platform::Exception(QStringLiteral("TestFailure"), QStringLiteral("failed on purpose"));
    }
    // Throws a standard exception, to show that hops also carry types other than
    // platform::Exception.
    void failPlain(const QString &, const QString &) { throw std::runtime_error("plain failure"); }
};

// Runs `body` on a plain worker thread while the main thread serves its events
// (bounded, so a lost hop fails the test instead of hanging it).
template<class F>
bool onWorker(F body)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // body must catch what it expects to be thrown, because an exception leaving a std::thread
        // function ends the program.
        body();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round handles events for at most about 5 ms and then looks at done again. Hops from the
    // worker are carried out inside these calls.
    while (!done && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    return done;
}

template<class Pred>
bool serveEventsUntil(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asks once more after the loop, so the answer is false on a timeout but true if the last
    // round met the condition.
    return pred();
}

QThread *mainThread()
{
    return QCoreApplication::instance()->thread();
}

}  // namespace

TEST(Hops, MainThreadHopFromAWorkerRunsOnTheMainThreadAndAnswersTheTypedResult)
{
    Counter counter;
    int sum = 0;
    bool positive = false;
    ASSERT_TRUE(onWorker([&] {
        // The three hops wait and so run in order: add answers 5, isPositive sees 5, and reset
        // brings the value back to 0.
        sum = performOnMainThread(FHCaptureMessage(&counter, &Counter::add, 5));
        positive = performOnMainThread(FHCaptureMessage(&counter, &Counter::isPositive));
        performOnMainThread(FHCaptureMessage(&counter, &Counter::reset));
    }));
    EXPECT_EQ(sum, 5);
    EXPECT_TRUE(positive);
    EXPECT_EQ(counter.value, 0);
    EXPECT_EQ(counter.lastThread, mainThread());
}

TEST(Hops, MainThreadHopOnTheMainThreadRunsAtOnce)
{
    // No event loop runs here: a queued call would never come back.
    Counter counter;
    EXPECT_EQ(performOnMainThread(FHCaptureMessage(&counter, &Counter::add, 2)), 2);
    performOnMainThread(FHCaptureMessage(&counter, &Counter::add, 3), true);
    // The earlier calls left 2 + 3 = 5, so adding 4 answers 9. That also proves the call before
    // this one had already run.
    EXPECT_EQ(performSelectorOnMainThread(&counter, &Counter::add, 4), 9);
    EXPECT_EQ(performSelectorOnMainThread(&counter, &Counter::join, QStringLiteral("a"), QStringLiteral("b")),
              QStringLiteral("ab"));
    EXPECT_EQ(counter.lastThread, mainThread());
}

TEST(Hops, ExceptionsInEveryWaitingHopReachTheCaller)
{
    Counter counter;
    const auto failing = FHCaptureMessage(&counter, &Counter::fail, 1);

    // Main-thread hops, from a worker and on the main thread itself.
    QStringList caughtOnWorker;
    // The exceptions are caught inside the worker, since the point is that they arrive on the
    // thread that made the hop.
    ASSERT_TRUE(onWorker([&] {
        try {
            performOnMainThread(failing);
        } catch (const platform::Exception &e) {
            caughtOnWorker << e.name();
        }
        try {
            performOnMainThread(failing, true);
        } catch (const platform::Exception &e) {
            caughtOnWorker << e.name();
        }
        try {
            performSelectorOnMainThread(&counter, &Counter::fail, 1);
        } catch (const platform::Exception &e) {
            caughtOnWorker << e.name();
        }
        try {
            performSelectorOnMainThread(&counter, &Counter::failPlain, QString(), QString(), true);
        } catch (const std::runtime_error &e) {
            caughtOnWorker << QString::fromLatin1(e.what());
        }
    }));
    EXPECT_EQ(caughtOnWorker, (QStringList{"TestFailure", "TestFailure", "TestFailure", "plain failure"}));
    EXPECT_THROW(performOnMainThread(failing), platform::Exception);

    // Background hops, whose worker threads end although the message threw.
    EXPECT_THROW(performOnBackgroundThread(failing), platform::Exception);
    // The latest call to fail was the background one, so it must have recorded another thread.
    EXPECT_NE(counter.lastThread, mainThread());
    EXPECT_THROW(performSelectorOnBackgroundThread(&counter, &Counter::failPlain, QString(), QString()),
                 std::runtime_error);
}

TEST(Hops, BackgroundHopRunsOnAWorkerAndAnswersItsResult)
{
    Counter counter;
    // The result is optional: a value means the message was performed, an empty one that it was
    // refused.
    const FHHopResult<int> sum = performOnBackgroundThread(FHCaptureMessage(&counter, &Counter::add, 7));
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(*sum, 7);
    EXPECT_NE(counter.lastThread, mainThread());

    const auto joined = performSelectorOnBackgroundThread(&counter, &Counter::join, QStringLiteral("x"), QStringLiteral("y"));
    EXPECT_EQ(joined, std::optional<QString>(QStringLiteral("xy")));
    // The second argument is dropped for a method that takes one.
    EXPECT_EQ(performSelectorOnBackgroundThread(&counter, &Counter::add, 1, QStringLiteral("unused")),
              std::optional<int>(8));
    // A message without a return value still gives a filled result, so the caller can tell it
    // apart from a refused hop.
    EXPECT_TRUE(performOnBackgroundThread(FHCaptureMessage(&counter, &Counter::reset)).has_value());
    EXPECT_EQ(counter.value, 0);
}

TEST(Hops, WorkerOfABackgroundHopCanHopToTheWaitingMainThread)
{
    Counter counter;
    QThread *workerThread = nullptr;
    const auto result = performOnBackgroundThread(FHMessage([&] {
        workerThread = QThread::currentThread();
        // Both would deadlock if the waiting main thread did not serve its events.
        const int first = performOnMainThread(FHCaptureMessage(&counter, &Counter::add, 2));
        // The 0 fills the second argument, which add does not take, so that the wait flag can
        // follow it.
        return first + *performSelectorOnMainThread(&counter, &Counter::add, 3, 0, true);
    }));
    ASSERT_TRUE(result.has_value());
    // The first hop answers 2 and the second the new value 5, which makes 7.
    EXPECT_EQ(*result, 7);
    EXPECT_NE(workerThread, mainThread());
    EXPECT_EQ(counter.lastThread, mainThread());
}

TEST(Hops, BackgroundHopsOffTheMainThreadLogAndPerformNothing)
{
    platform::LogCapture capture;
    QTimer timer;
    Counter counter;
    bool ran = false;
    // Both results start out filled, so finding them empty shows that the refused calls really
    // answered nothing.
    FHHopResult<bool> messageResult = true;
    FHHopResult<int> twinResult = 1;
    ASSERT_TRUE(onWorker([&] {
        messageResult = performOnBackgroundThread(FHMessage([&] { return ran = true; }, QStringLiteral("QMDocument")));
        twinResult = performSelectorOnBackgroundThread(&counter, &Counter::add, 1, 0);
        performOnBackgroundThread(FHCaptureMessage(&timer, &QTimer::isActive));
    }));
    EXPECT_FALSE(messageResult.has_value());
    EXPECT_FALSE(twinResult.has_value());
    EXPECT_FALSE(ran);
    EXPECT_EQ(counter.value, 0);
    // Comparing the whole list also rules out extra messages. The first name was passed in by
    // hand, and the last comes from the captured receiver.
    EXPECT_EQ(capture.lines(),
              (QStringList{"-[QMDocument performOnBackgroundThread:] called from non-main thread; returning nil",
                           "-performSelectorOnBackgroundThread called from non-main thread; returning nil",
                           "-[QTimer performOnBackgroundThread:] called from non-main thread; returning nil"}));
}

TEST(Hops, HopsThatNobodyWaitsForRunLaterAndLogWhatTheyThrow)
{
    platform::LogCapture capture;
    Counter counter;
    std::atomic<bool> detachedRan{false};
    ASSERT_TRUE(onWorker([&] {
        performOnMainThread(FHCaptureMessage(&counter, &Counter::add, 1), false);
        // Nobody waits for this call, so there is no result to give yet and the optional is empty.
        EXPECT_FALSE(performSelectorOnMainThread(&counter, &Counter::add, 2, 0, false).has_value());
        performOnMainThread(FHCaptureMessage(&counter, &Counter::fail, 0), false);
    }));
    detachNewThreadSelector(FHMessage([&] {
        detachedRan = true;
        throw std::runtime_error("detached failure");
    }));
    // The queued calls refer to locals of this test, so it has to serve events until they have
    // run. The value reaches 3 from 1 + 2; the failing call adds nothing.
    ASSERT_TRUE(serveEventsUntil([&] {
        return counter.value == 3 && detachedRan && capture.contains(QStringLiteral("detached failure"));
    }));
    EXPECT_TRUE(capture.contains(QStringLiteral("Uncaught exception in main-thread call: TestFailure: failed on purpose")));
}

TEST(Hops, MessageToAReceiverDestroyedMeanwhileFailsInsteadOfTouchingIt)
{
    auto timer = std::make_unique<QTimer>();
    const auto message = FHCaptureMessage(timer.get(), &QTimer::isActive);
    EXPECT_FALSE(message.perform());
    // The message outlives its receiver here, so performing it must raise an exception instead of
    // calling through a dangling pointer.
    timer.reset();
    try {
        performOnMainThread(message);
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("GenericException"));
        // The class name is still reported although the object is gone.
        EXPECT_TRUE(e.reason().contains(QStringLiteral("QTimer")));
    }
}

TEST(Hops, CapturedMessageCanBePerformedSeveralTimes)
{
    Counter counter;
    const auto message = FHCaptureMessage(&counter, &Counter::add, 10);
    EXPECT_EQ(message.perform(), 10);
    EXPECT_EQ(performMessage(message), 20);
    // The message keeps its argument and its receiver, so three performances add 10 each time, the
    // last of them on a worker.
    EXPECT_EQ(*performOnBackgroundThread(message), 30);
    EXPECT_EQ(message.receiverClassName(), QStringLiteral("(anonymous namespace)::Counter"));
}

TEST(Hops, CurrentErrorIsPerThread)
{
    // The error belongs to the thread, and earlier code on this one may have left an error behind.
    FHErrorClearError();
    EXPECT_FALSE(FHErrorCurrentError().has_value());
    const platform::Error error = platform::Error::make(QStringLiteral("Test"), 3, QStringLiteral("three"));
    FHErrorSetError(error);
    EXPECT_EQ(FHErrorCurrentError(), error);

    // Starts out filled, so an empty value afterwards proves that the other thread read its own,
    // unset error.
    platform::MaybeError seenOnOtherThread = error;
    std::thread([&] { seenOnOtherThread = FHErrorCurrentError(); }).join();
    EXPECT_FALSE(seenOnOtherThread.has_value());

    FHErrorSetError(std::nullopt);
    EXPECT_FALSE(FHErrorCurrentError().has_value());
    // Set again so that the call to FHErrorClearError has something to clear; storing nullopt has
    // just emptied it.
    FHErrorSetError(error);
    FHErrorClearError();
    EXPECT_FALSE(FHErrorCurrentError().has_value());
}
