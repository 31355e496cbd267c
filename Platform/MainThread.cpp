#include "Platform/MainThread.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::MainThread {

bool isCurrent()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || app->thread() == QThread::currentThread();
}

namespace detail {

namespace {

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::Exception &e) {
        return e.name() + QStringLiteral(": ") + e.reason();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

// Runs a body nobody waits for; what it throws ends here.
void runLogged(const std::function<void()> &body, const char *where) noexcept
{
    try {
        body();
    } catch (...) {
        try {
            log(QStringLiteral("Uncaught exception in %1: %2").arg(QLatin1String(where), describe(std::current_exception())));
        } catch (...) {
        }
    }
}

class BackgroundThread : public QThread {
public:
    explicit BackgroundThread(std::function<void()> body) : m_body(std::move(body)) {}
    bool done() const { return m_done.load(std::memory_order_acquire); }

protected:
    void run() override
    {
        runLogged(m_body, "background thread");
        // Set before `finished` is emitted, so the loop that `finished` wakes sees it.
        m_done.store(true, std::memory_order_release);
    }

private:
    std::function<void()> m_body;
    std::atomic<bool> m_done{false};
};

// The threads detach() started, until they are joined. Quitting waits for them.
// Never destroyed: its threads may outlive every other static.
class DetachedThreads {
public:
    static DetachedThreads &shared()
    {
        static auto *threads = new DetachedThreads;
        return *threads;
    }

    void start(std::function<void()> body)
    {
        watchForExit();
        std::lock_guard lock(m_mutex);
        joinEnded();
        std::thread thread(
            [this](std::function<void()> work) {
                runLogged(work, "detached thread");
                work = nullptr;  // what the work holds goes before the thread counts as ended
                std::lock_guard ended(m_mutex);
                m_ended.push_back(std::this_thread::get_id());
                m_changed.notify_all();
            },
            std::move(body));
        // The thread cannot report its end before it is listed: that needs the lock.
        const std::thread::id id = thread.get_id();
        m_threads.emplace(id, std::move(thread));
    }

    void setExitBound(std::chrono::milliseconds bound)
    {
        std::lock_guard lock(m_mutex);
        m_exitBound = bound;
    }

    // Joins the threads as they end, until none is left or the exit deadline (set by
    // the first wait of a quit) passes. `serveEvents`: on the main thread while the
    // application still exists, so work that hops there can end.
    void waitAtExit(bool serveEvents)
    {
        std::unique_lock lock(m_mutex);
        if (!m_exitDeadline)
            m_exitDeadline = std::chrono::steady_clock::now() + m_exitBound;
        for (;;) {
            joinEnded();
            if (m_threads.empty()) {
                m_exitDeadline.reset();
                m_warned = false;
                return;
            }
            if (std::chrono::steady_clock::now() >= *m_exitDeadline) {
                if (!m_warned) {
                    m_warned = true;
                    warning(QStringLiteral("%1 detached thread(s) still running after waiting %2 ms at exit; "
                                           "exiting without them")
                                .arg(m_threads.size())
                                .arg(m_exitBound.count()));
                }
                return;
            }
            if (serveEvents) {
                lock.unlock();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                lock.lock();
                m_changed.wait_for(lock, std::chrono::milliseconds(5), [this] { return !m_ended.empty(); });
            } else {
                m_changed.wait_until(lock, *m_exitDeadline, [this] { return !m_ended.empty(); });
            }
        }
    }

private:
    DetachedThreads() = default;

    // Under the lock. An ended thread has finished its work; joining it only waits
    // for its last clean-up.
    void joinEnded()
    {
        for (const std::thread::id id : m_ended) {
            const auto it = m_threads.find(id);
            it->second.join();
            m_threads.erase(it);
        }
        m_ended.clear();
    }

    // The wait at exit, for a program without an application object (and for what
    // is left after it). It runs before the destructors of the statics made before
    // the first detach().
    static void watchForExit()
    {
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit([] { shared().waitAtExit(false); }); });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::thread::id, std::thread> m_threads;  // running, or ended and not yet joined
    std::vector<std::thread::id> m_ended;
    std::chrono::milliseconds m_exitBound{10'000};
    std::optional<std::chrono::steady_clock::time_point> m_exitDeadline;
    bool m_warned = false;
};

// Every application object waits for detached work when it quits (serving its
// events) and when it goes. Hooked in as it is made, so that the wait at quit comes
// before the other handlers of aboutToQuit, such as removing the temporary files
// the work may still use.
void waitForDetachedWorkAtQuit()
{
    QCoreApplication *app = QCoreApplication::instance();
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { DetachedThreads::shared().waitAtExit(true); });
    qAddPostRoutine([] { DetachedThreads::shared().waitAtExit(false); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(waitForDetachedWorkAtQuit)

// Posts `call` to the main thread's event queue. The call is made and posted under
// a mutex of ours that the main thread takes again before running it: Qt's queue
// orders the two, but ThreadSanitizer does not see inside Qt, and would take what
// the call carries across for a race.
template<class F>
void postToMainThread(QCoreApplication *app, F call)
{
    static std::mutex handOver;
    std::lock_guard lock(handOver);
    QMetaObject::invokeMethod(
        app,
        [call = std::move(call)]() mutable {
            { std::lock_guard ordered(handOver); }
            call();
        },
        Qt::QueuedConnection);
}

void invokeAndWait(const std::function<void()> &body)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) {
        body();
        return;
    }
    // The wait is on our own mutex rather than a blocking queued call, so that what
    // the body hands back is ordered for ThreadSanitizer too. The signal comes from
    // the call's destructor, so the wait also ends when the application goes away
    // first and drops the call unrun; the caller's outcome then has no value (notRun).
    struct Handshake {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    struct Signal {
        std::shared_ptr<Handshake> handshake;
        Signal(std::shared_ptr<Handshake> h) : handshake(std::move(h)) {}
        Signal(Signal &&) = default;
        ~Signal()
        {
            if (!handshake)
                return;
            std::lock_guard lock(handshake->mutex);
            handshake->done = true;
            handshake->ended.notify_all();
        }
    };
    auto handshake = std::make_shared<Handshake>();
    auto signal = std::make_shared<Signal>(handshake);
    postToMainThread(app, [&body, signal]() mutable {
        body();
        signal.reset();
    });
    signal.reset();
    std::unique_lock lock(handshake->mutex);
    handshake->ended.wait(lock, [&] { return handshake->done; });
}

void invokeLater(std::function<void()> body)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        runLogged(body, "main-thread call");
        return;
    }
    postToMainThread(app, [body = std::move(body)] { runLogged(body, "main-thread call"); });
}

bool runInBackground(std::function<void()> body)
{
    if (!isCurrent()) {
        debugLog(QStringLiteral("runInBackground called off the main thread; nothing run"));
        return false;
    }
    if (!QCoreApplication::instance()) {
        std::thread worker(std::move(body));
        worker.join();
        return true;
    }
    BackgroundThread worker(std::move(body));
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker.start();
    while (!worker.done()) {
        loop.exec();
        // exec() returns at once while the application is quitting; keep serving
        // events one pass at a time until the worker's `finished` arrives.
        if (!worker.done())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    worker.wait();
    return true;
}

void detach(std::function<void()> body)
{
    DetachedThreads::shared().start(std::move(body));
}

void notRun()
{
    throw Exception(QStringLiteral("InternalInconsistency"),
                    QStringLiteral("the main thread ended before running a call it was asked to run"));
}

}  // namespace detail

void setDetachedWorkExitBound(std::chrono::milliseconds bound)
{
    detail::DetachedThreads::shared().setExitBound(bound);
}

}  // namespace platform::MainThread
