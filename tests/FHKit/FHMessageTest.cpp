// What the captured messages add over the platform's hops (whose threads, waiting
// and exceptions tests/Platform/MainThreadTest.cpp covers): bound calls performed
// again and again, receivers that went away, typed answers, the second argument
// dropped for one-argument methods, and the log lines of hops refused off the main
// thread.

#include "FHMessage.h"

#include "Platform/Log.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <variant>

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
    void reset()
    {
        lastThread = QThread::currentThread();
        value = 0;
    }
};

// "Name: reason" of the exception `hop` throws.
template<class F>
QString failureOf(F hop)
{
    try {
        hop();
    } catch (const platform::Exception &e) {
        return e.name() + QStringLiteral(": ") + e.reason();
    }
    return QStringLiteral("no exception");
}

QThread *mainThread()
{
    return QCoreApplication::instance()->thread();
}

}  // namespace

TEST(FHMessage, CapturedMessageHoldsItsArgumentsAndCanBePerformedSeveralTimes)
{
    Counter counter;
    QString suffix = QStringLiteral("b");
    const auto add = FHCaptureMessage(&counter, &Counter::add, 10);
    const auto join = FHCaptureMessage(&counter, &Counter::join, QStringLiteral("a"), suffix);
    suffix = QStringLiteral("changed");  // copied when captured
    EXPECT_EQ(add.perform(), 10);
    EXPECT_EQ(performMessage(add), 20);
    EXPECT_EQ(*performOnBackgroundThread(add), 30);
    EXPECT_EQ(join(), QStringLiteral("ab"));

    // Log lines name a plain receiver by its C++ type, a QObject by its class.
    EXPECT_EQ(add.receiverClassName(), QStringLiteral("(anonymous namespace)::Counter"));
    QTimer timer;
    EXPECT_EQ(FHCaptureMessage(&timer, &QTimer::isActive).receiverClassName(), QStringLiteral("QTimer"));
    EXPECT_EQ(FHMessage([] { return 1; }).receiverClassName(), QStringLiteral("FHMessage"));
}

TEST(FHMessage, MessageToAReceiverDestroyedMeanwhileFailsInsteadOfTouchingIt)
{
    auto timer = std::make_unique<QTimer>();
    const auto message = FHCaptureMessage(timer.get(), &QTimer::isActive);
    EXPECT_FALSE(message.perform());
    timer.reset();
    const QString gone = QStringLiteral("GenericException: the receiver of a captured message (QTimer) was destroyed");
    EXPECT_TRUE(failureOf([&] { performOnMainThread(message); }).startsWith(gone));
    EXPECT_TRUE(failureOf([&] { performOnBackgroundThread(message); }).startsWith(gone));
}

TEST(FHMessage, EachHopRunsWhereItSaysAndAnswersInTheMessagesType)
{
    Counter counter;
    int sum = 0;
    std::optional<int> notWaitedFor = 1;
    std::optional<QString> joined;
    ASSERT_TRUE(qmtest::runOnWorker([&] {
        sum = performOnMainThread(FHCaptureMessage(&counter, &Counter::add, 5));
        performOnMainThread(FHCaptureMessage(&counter, &Counter::add, 1), true);
        joined = performSelectorOnMainThread(&counter, &Counter::join, QStringLiteral("x"), QStringLiteral("y"), true);
        // A hop nobody waits for answers none and runs later.
        notWaitedFor = performSelectorOnMainThread(&counter, &Counter::add, 100, 0, false);
    }));
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(joined, std::optional<QString>(QStringLiteral("xy")));
    EXPECT_FALSE(notWaitedFor.has_value());
    EXPECT_EQ(counter.lastThread, mainThread());
    ASSERT_TRUE(qmtest::waitUntil([&] { return counter.value == 106; }));

    // Background hops answer the result, std::monostate for void; the second argument
    // is dropped for a method that takes one.
    const FHHopResult<int> added = performOnBackgroundThread(FHCaptureMessage(&counter, &Counter::add, 1));
    EXPECT_EQ(added, std::optional<int>(107));
    EXPECT_NE(counter.lastThread, mainThread());
    EXPECT_EQ(performSelectorOnBackgroundThread(&counter, &Counter::add, 1, QStringLiteral("unused")),
              std::optional<int>(108));
    const FHHopResult<void> reset = performOnBackgroundThread(FHCaptureMessage(&counter, &Counter::reset));
    EXPECT_EQ(reset, std::optional<std::monostate>(std::monostate()));
    EXPECT_EQ(counter.value, 0);
}

TEST(FHMessage, BackgroundHopsOffTheMainThreadLogAndPerformNothing)
{
    platform::LogCapture capture;
    QTimer timer;
    Counter counter;
    bool ran = false;
    FHHopResult<bool> messageResult = true;
    FHHopResult<int> twinResult = 1;
    ASSERT_TRUE(qmtest::runOnWorker([&] {
        messageResult = performOnBackgroundThread(FHMessage([&] { return ran = true; }, QStringLiteral("QMDocument")));
        twinResult = performSelectorOnBackgroundThread(&counter, &Counter::add, 1, 0);
        performOnBackgroundThread(FHCaptureMessage(&timer, &QTimer::isActive));
    }));
    EXPECT_FALSE(messageResult.has_value());
    EXPECT_FALSE(twinResult.has_value());
    EXPECT_FALSE(ran);
    EXPECT_EQ(counter.value, 0);
    EXPECT_EQ(capture.lines(),
              (QStringList{"-[QMDocument performOnBackgroundThread:] called from non-main thread; returning nil",
                           "-performSelectorOnBackgroundThread called from non-main thread; returning nil",
                           "-[QTimer performOnBackgroundThread:] called from non-main thread; returning nil"}));
}
