/*
 * Checks that the parallel loop visits each index once within its thread limit, and that an
 * exception thrown by an item comes out of the call.
 */
#include "Platform/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(ParallelFor, EveryIndexRunsOnceAndResultsAreSeenAfterTheCall)
{
    // Covers no items at all, a single one, a few, and far more than the four threads allowed.
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(1000)}) {
        // Plain ints are enough because an index writes to its own element; reading them
        // afterwards relies on the call having waited for its threads.
        std::vector<int> runs(count, 0);
        std::vector<std::thread::id> where(count);
        platform::parallelFor(count, [&](std::size_t i) {
            ++runs[i];
            where[i] = std::this_thread::get_id();
        }, 4);
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), std::ptrdiff_t(count)) << count;
        EXPECT_LE(std::set<std::thread::id>(where.begin(), where.end()).size(), 4u);
    }
    EXPECT_GE(platform::scheduledProcessors(), 1);
}

TEST(ParallelFor, TheFirstExceptionStopsTheRunAndReachesTheCaller)
{
    // On one thread the run stops at the failing item.
    int calls = 0;
    EXPECT_THROW(platform::parallelFor(100, [&](std::size_t i) {
        ++calls;
        if (i == 3)
            throw std::runtime_error("bad item");
    }, 1), std::runtime_error);
    // Items 0, 1, 2 and 3 ran and the other 96 did not.
    EXPECT_EQ(calls, 4);
    // On several, the exception still reaches the caller after every thread is joined.
    EXPECT_THROW(platform::parallelFor(1000, [&](std::size_t i) {
        // Items 3, 10, 17 and so on throw, so several threads may fail in the same run while the
        // caller receives one exception.
        if (i % 7 == 3)
            throw std::runtime_error("bad item");
    }, 3), std::runtime_error);
}
