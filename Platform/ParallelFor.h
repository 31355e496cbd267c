#pragma once
// Running independent pieces of work side by side on plain threads.
//
// The threads are our own std::threads, joined before the call returns, so the
// work's results are visible to the caller without further locking and a
// ThreadSanitizer build sees every hand-over.

#include "Platform/Export.h"
#include <cstddef>
#include <functional>

namespace platform {

// The processors this process may run on (its affinity mask), at least 1.
TESSARINE_EXPORT int scheduledProcessors();

// Calls work(i) for every i in [0, count), on up to maxThreads threads (the
// calling thread among them; 0 means scheduledProcessors()). Returns when every
// call has returned. The first exception thrown stops further calls and is
// rethrown here.
TESSARINE_EXPORT void parallelFor(std::size_t count, const std::function<void(std::size_t)> &work, int maxThreads = 0);

} // namespace platform
