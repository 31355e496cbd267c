/*
 * Hands out the indexes of a loop to several threads through one shared counter. The calling
 * thread works along with the helpers, so the loop completes even if no helper can be started.
 */
#include "Platform/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <sched.h>
#include <thread>
#include <vector>

namespace platform {

int scheduledProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)> &work, int maxThreads)
{
    if (count == 0)
        return;
    // With count 3 and maxThreads 8 this gives 3 threads: the caller and 2 helpers. A negative
    // maxThreads acts like 0.
    const std::size_t threads =
        std::min(count, std::size_t(std::max(1, maxThreads > 0 ? maxThreads : scheduledProcessors())));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorLock;
    const auto run = [&] {
        // fetch_add gives each index to one thread; the counter may run past count, which ends the
        // loop.
        for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
            try {
                work(i);
            } catch (...) {
                // Catching here keeps run() from throwing, so the joins below are reached.
                const std::lock_guard<std::mutex> hold(errorLock);
                if (!firstError)
                    firstError = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    // A thread that cannot be made leaves its share to the others.
    try {
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(run);
    } catch (const std::system_error &) {
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace platform
