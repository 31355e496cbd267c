/*
 * Checks logging through LogCapture, which collects the lines logged while it is installed, and
 * checks the soft and hard assertion macros. The logging tests install a capture before they log
 * and then compare lines() with the expected text. The soft check is judged by its return value
 * and its warning line, the hard one by the exception it throws.
 */
#include "Platform/Log.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace platform;

TEST(Log, WarningPrefixAndCapture)
{
    LogCapture capture;
    log(QStringLiteral("Document loading time: 0.5"));
    warning(QStringLiteral("disk is full"));
    EXPECT_EQ(capture.lines(), (QStringList{QStringLiteral("Document loading time: 0.5"),
                                            QStringLiteral("warning: disk is full")}));
}

TEST(Log, CapturesComeAndGoWhileOtherThreadsLog)
{
    // Every line reaches the outer capture, whichever inner capture stood in front
    // of it at the time; none is lost while a capture is installed or removed.
    LogCapture outer;
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 50000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kLinesEach; ++i)
                log(QStringLiteral("from a worker"));
            --running;
        });
    // Installs and removes inner captures for as long as a worker still logs, so the changes
    // overlap with the 4 * 50000 = 200000 calls counted below.
    while (running.load() > 0) {
        LogCapture inner;
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(outer.lines().size(), kThreads * kLinesEach);
}

TEST(Log, SoftCheckNamesExpressionFunctionFileAndLine)
{
    LogCapture capture;
    const int value = 3;
    EXPECT_TRUE(FH_VERIFY(value == 3));
    EXPECT_TRUE(capture.lines().isEmpty());
    // Must stay directly above the failing check: the + 1 points at the next line, and that number
    // is expected in the message.
    const int failingLine = __LINE__ + 1;
    EXPECT_FALSE(FH_VERIFY(value == 4));
    // Stops the test here on a wrong count, because first() needs a non-empty list.
    ASSERT_EQ(capture.lines().size(), 1);
    const QString line = capture.lines().first();
    EXPECT_TRUE(line.startsWith(QStringLiteral("warning: FHVerifyExpression failed check for `value == 4' in TestBody (")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("LogTest.cpp:%1)").arg(failingLine))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("), breaking into debugger if one is attached.")));
}

TEST(Log, HardAssertionThrowsInternalInconsistency)
{
    try {
        FH_ASSERT(1 + 1 == 3, QStringLiteral("arithmetic broke"));
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("InternalInconsistency"));
        EXPECT_EQ(e.reason(), QStringLiteral("arithmetic broke"));
    }
}
