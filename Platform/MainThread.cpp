#include "Platform/MainThread.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <thread>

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

}  // namespace

void invokeAndWait(const std::function<void()> &body)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) {
        body();
        return;
    }
    // If the application goes away first, the queued call is dropped unrun and the
    // wait ends; the caller's outcome then has no value (notRun).
    QMetaObject::invokeMethod(app, body, Qt::BlockingQueuedConnection);
}

void invokeLater(std::function<void()> body)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        runLogged(body, "main-thread call");
        return;
    }
    QMetaObject::invokeMethod(
        app, [body = std::move(body)] { runLogged(body, "main-thread call"); }, Qt::QueuedConnection);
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
    std::thread([body = std::move(body)] { runLogged(body, "detached thread"); }).detach();
}

void notRun()
{
    throw Exception(QStringLiteral("InternalInconsistency"),
                    QStringLiteral("the main thread ended before running a call it was asked to run"));
}

}  // namespace detail

}  // namespace platform::MainThread
