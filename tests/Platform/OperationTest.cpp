/*
 * Runs an operation whose main() counts its calls and can be told to throw, and checks that
 * start() leaves it finished after a normal run, a cancellation and an exception.
 */
#include "Platform/Operation.h"

#include "OperationKeys.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

class CountingOperation : public platform::Operation {
public:
    std::atomic<int> runs{0};
    bool fail = false;
    void main() override
    {
        ++runs;
        if (fail)
            throw std::runtime_error("failed");
    }
};

}  // namespace

TEST(Operation, StartRunsMainOnceUnlessCancelledAndAlwaysFinishes)
{
    CountingOperation plain;
    qmtest::OperationKeys keys(plain);
    plain.start();
    // The second start must neither run main() again nor send more key changes.
    plain.start();
    EXPECT_EQ(plain.runs, 1);
    EXPECT_TRUE(plain.isFinished());
    EXPECT_FALSE(plain.isExecuting());
    // The change of isFinished encloses the end of isExecuting, so by "did isFinished" the
    // executing change is already complete.
    EXPECT_EQ(keys.take(), (QStringList{QStringLiteral("will isExecuting"), QStringLiteral("did isExecuting"),
                                        QStringLiteral("will isFinished"), QStringLiteral("will isExecuting"),
                                        QStringLiteral("did isExecuting"), QStringLiteral("did isFinished")}));

    CountingOperation cancelled;
    // Cancelled before it starts: main() is skipped, yet the operation still finishes.
    cancelled.cancel();
    cancelled.start();
    EXPECT_EQ(cancelled.runs, 0);
    EXPECT_TRUE(cancelled.isFinished());

    CountingOperation failing;
    failing.fail = true;
    EXPECT_THROW(failing.start(), std::runtime_error);
    EXPECT_TRUE(failing.isFinished());
    EXPECT_FALSE(failing.isExecuting());
}
