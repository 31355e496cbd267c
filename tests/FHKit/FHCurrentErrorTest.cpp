/*
 * Sets, reads and clears the current error, and checks that a value set on one thread is not seen
 * on another.
 */
#include "FHCurrentError.h"

#include <gtest/gtest.h>
#include <thread>

TEST(FHCurrentError, IsPerThread)
{
    FHErrorClearError();
    EXPECT_FALSE(FHErrorCurrentError().has_value());
    const platform::Error error = platform::Error::make(QStringLiteral("Test"), 3, QStringLiteral("three"));
    FHErrorSetError(error);
    EXPECT_EQ(FHErrorCurrentError(), error);

    // Starts out holding the error, so an empty value afterwards proves that the other thread
    // really read none.
    platform::MaybeError seenOnOtherThread = error;
    std::thread([&] { seenOnOtherThread = FHErrorCurrentError(); }).join();
    EXPECT_FALSE(seenOnOtherThread.has_value());

    FHErrorSetError(std::nullopt);
    EXPECT_FALSE(FHErrorCurrentError().has_value());
    FHErrorSetError(error);
    FHErrorClearError();
    EXPECT_FALSE(FHErrorCurrentError().has_value());
}
