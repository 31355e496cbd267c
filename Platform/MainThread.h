#pragma once
// Moving work between the main thread and other threads.
//
// The main thread is the thread of the QCoreApplication. Without an application
// object there is no event loop to hop to, so every thread counts as the main
// thread: invokeAndWait and invokeLater run the work at once on the calling
// thread, and runInBackground runs it on a new thread and simply waits for it.
//
// The work is taken by value (moved in) and shared with the other thread through
// a shared_ptr; results travel back by move, so move-only results work. Results
// must be values, not references. An exception never crosses an event loop: it
// is caught where the work entered its thread and either rethrown in the waiting
// caller or, for work nobody waits for, logged.

#include "Platform/Export.h"
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform::MainThread {

TESSARINE_EXPORT bool isCurrent();

namespace detail {

// What a piece of work returns, with void stored as std::monostate.
template<class R>
using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template<class F>
using ResultOf = std::invoke_result_t<F &>;

// Throws: the main thread went away before running a call.
[[noreturn]] TESSARINE_EXPORT void notRun();

// The outcome of one piece of work, filled on the thread that ran it.
template<class R>
struct Outcome {
    static_assert(!std::is_reference_v<R>, "work handed to another thread must return a value");
    std::optional<Stored<R>> value;
    std::exception_ptr error;

    template<class F>
    void run(F &f) noexcept
    {
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                value.emplace();
            } else {
                value.emplace(f());
            }
        } catch (...) {
            error = std::current_exception();
        }
    }

    // Rethrows the work's exception.
    Stored<R> take()
    {
        if (error)
            std::rethrow_exception(error);
        if (!value)
            notRun();
        return std::move(*value);
    }
};

// invokeAndWait and runInBackground get bodies that never throw; invokeLater and
// detach catch and log what their bodies throw.
TESSARINE_EXPORT void invokeAndWait(const std::function<void()> &body);
TESSARINE_EXPORT void invokeLater(std::function<void()> body);
TESSARINE_EXPORT bool runInBackground(std::function<void()> body);
TESSARINE_EXPORT void detach(std::function<void()> body);

}  // namespace detail

// Runs f on the main thread and waits for it: at once when already there, else as
// a queued call that the main thread's (possibly nested) event loop serves. An
// exception from f is rethrown here.
template<class F>
auto invokeAndWait(F f) -> decltype(f())
{
    using R = detail::ResultOf<F>;
    if (isCurrent())
        return f();
    auto work = std::make_shared<F>(std::move(f));
    auto outcome = std::make_shared<detail::Outcome<R>>();
    detail::invokeAndWait([work, outcome] { outcome->run(*work); });
    if constexpr (std::is_void_v<R>)
        outcome->take();
    else
        return outcome->take();
}

// Queues f to the main thread and returns at once. An exception from f is logged.
// f, and what it captured, is destroyed on the main thread once it has run.
template<class F>
void invokeLater(F f)
{
    // Only the queued call holds the work, so what it captured goes on the main thread.
    auto work = std::make_shared<F>(std::move(f));
    detail::invokeLater([work = std::move(work)] { (*work)(); });
}

// Main thread only. Runs f on a new thread while the main thread runs a nested
// event loop until f ends; that loop serves input, timers and queued calls, so f
// may use invokeAndWait. Answers f's result (std::monostate for void), or, when
// called off the main thread, std::nullopt without running f; callers log their
// own line for that case. An exception from f is rethrown here.
template<class F>
auto runInBackground(F f) -> std::optional<detail::Stored<detail::ResultOf<F>>>
{
    using R = detail::ResultOf<F>;
    auto work = std::make_shared<F>(std::move(f));
    auto outcome = std::make_shared<detail::Outcome<R>>();
    if (!detail::runInBackground([work, outcome] { outcome->run(*work); }))
        return std::nullopt;
    return outcome->take();
}

// Runs f on a new detached thread and returns at once. An exception escaping f is
// caught on that thread and logged.
//
// The process keeps track of such threads: when the application quits (serving
// the main thread's events meanwhile, so the work can still hop there), when the
// application object goes and at exit, it waits for them to end before the
// program's singletons go. The wait is bounded (see setDetachedWorkExitBound); a
// thread still running past the bound is left behind with a warning line.
template<class F>
void detach(F f)
{
    auto work = std::make_shared<F>(std::move(f));
    detail::detach([work] { (*work)(); });
}

// How long quitting waits, in all, for detached threads; 10 seconds unless set.
TESSARINE_EXPORT void setDetachedWorkExitBound(std::chrono::milliseconds bound);

}  // namespace platform::MainThread
