/*
 * Plays a movie by handing commands from the main thread to one decoding thread and getting frames
 * back as queued calls. play(), pause() and seek() change the Worker's fields under its mutex and
 * wake run(), which decodes outside that lock and hands frames to post(). showFrame() and ended()
 * then run on the main thread and drop whatever carries a generation other than the worker's
 * present one. setMovie() must open the reader before the thread starts, and clear() must join the
 * thread before the Worker is released.
 */
#include "QMMAPMovieView.h"

#include "QMMovie.h"

#include <QPainter>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {
std::atomic<int> g_runningWorkers{0};

// Calls for the main thread are posted while holding this, and taken after it: the
// queue inside Qt orders them too, but a thread checker sees only this.
std::mutex g_handOver;

void handedOver()
{
    const std::lock_guard taken(g_handOver);
}

// Frames posted to the main thread and not yet shown; more are dropped, not queued.
constexpr int kFramesInFlight = 2;
}  // namespace

// The decoding thread and what the main thread tells it. Every command bumps the
// generation, so frames of an earlier command that still arrive are not shown.
struct QMMAPMovieView::Worker {
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    bool playing = false;
    std::optional<double> seekTo;
    quint64 generation = 0;
    std::shared_ptr<std::atomic<int>> inFlight = std::make_shared<std::atomic<int>>(0);
    QMMovie::Reader reader;
    std::thread thread;

    // Runs until quit. The mutex is let go while waiting and while decoding, so a command need not
    // wait for the reader; `current` is the generation a piece of decoding began under.
    void run(QMMAPMovieView *view)
    {
        std::unique_lock lock(mutex);
        Clock::time_point startWall;
        double startMovie = 0;
        quint64 paced = 0;  // the generation the pace was set in
        while (!quit) {
            wake.wait(lock, [this] { return quit || seekTo || playing; });
            if (quit)
                break;
            const quint64 current = generation;
            // A seek comes before playing, so play() at the end, which seeks to 0 and then sets
            // playing, shows the frame at 0 first. A newer seek overwrites one not yet taken.
            if (seekTo) {
                const double target = *seekTo;
                seekTo.reset();
                lock.unlock();
                QImage frame;
                double at = 0;
                if (reader.seekNearest(target, &frame, &at))
                    post(view, frame, at, current);
                lock.lock();
                continue;
            }
            lock.unlock();
            QImage frame;
            double at = 0;
            const bool more = reader.nextFrame(&frame, &at);
            lock.lock();
            // A command came during decoding; this frame belongs to the old one.
            if (generation != current)
                continue;
            if (!more) {
                playing = false;
                const std::lock_guard posting(g_handOver);
                QMetaObject::invokeMethod(
                    view,
                    [view, current] {
                        handedOver();
                        view->ended(current);
                    },
                    Qt::QueuedConnection);
                continue;
            }
            // The first frame after a command sets the pace: with startMovie 2.0, a frame at 2.04
            // is due 40 ms after startWall. Time spent paused is therefore not caught up.
            if (paced != current) {
                paced = current;
                startWall = Clock::now();
                startMovie = at;
            }
            // Shown at the movie's pace from where playing began.
            const auto due = startWall + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at - startMovie));
            // The wait frees the mutex, and a command ends it early and drops the frame. A due
            // time already past posts at once.
            if (wake.wait_until(lock, due, [this, current] { return quit || generation != current; }))
                continue;
            post(view, frame, at, current);
        }
    }

    void post(QMMAPMovieView *view, const QImage &frame, double at, quint64 current)
    {
        // Only the worker thread raises the count, so checking first and raising after cannot pass
        // the limit; the main thread lowers it. The lambda shares ownership of the counter because
        // it may run after the Worker is gone.
        if (inFlight->load() >= kFramesInFlight)
            return;
        ++*inFlight;
        const std::lock_guard posting(g_handOver);
        QMetaObject::invokeMethod(
            view,
            [view, frame, at, current, count = inFlight] {
                handedOver();
                --*count;
                view->showFrame(frame, at, current);
            },
            Qt::QueuedConnection);
    }

    // Tells the worker something new; answers the generation it runs under.
    template<class Change>
    quint64 command(Change change)
    {
        // Generation and change go in under one lock, so the worker cannot see one without the
        // other.
        std::lock_guard guard(mutex);
        ++generation;
        change();
        wake.notify_all();
        return generation;
    }

    void stop()
    {
        command([this] { quit = true; });
        if (thread.joinable())
            thread.join();
    }
};

QMMAPMovieView::QMMAPMovieView(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(160, 120);
}

QMMAPMovieView::~QMMAPMovieView()
{
    clear();
}

int QMMAPMovieView::runningWorkers()
{
    return g_runningWorkers.load();
}

bool QMMAPMovieView::setMovie(const QString &path)
{
    clear();
    auto worker = std::make_shared<Worker>();
    if (!worker->reader.open(path))
        return false;
    m_natural = QMMovie::naturalSize(path);
    // Read before the thread exists, so the reader needs no lock here.
    m_duration = worker->reader.duration();
    m_frameRate = worker->reader.frameRate();
    m_atEnd = false;
    m_worker = worker;
    ++g_runningWorkers;
    worker->thread = std::thread([worker, this] {
        worker->run(this);
        --g_runningWorkers;
    });
    seek(0);
    return true;
}

void QMMAPMovieView::clear()
{
    // Join first: a std::thread destroyed while joinable ends the program, and after the join the
    // worker posts nothing more.
    if (m_worker) {
        m_worker->stop();
        m_worker.reset();
    }
    setPlaying(false);
    m_seeking = false;
    m_frame = QImage();
    m_natural = QSizeF();
    m_time = 0;
    m_duration = 0;
    m_frameRate = 0;
    update();
}

bool QMMAPMovieView::hasMovie() const
{
    return bool(m_worker);
}

void QMMAPMovieView::play()
{
    if (!m_worker || m_playing)
        return;
    if (m_atEnd)
        seek(0);
    m_atEnd = false;
    m_seeking = false;
    m_worker->command([this] { m_worker->playing = true; });
    setPlaying(true);
}

void QMMAPMovieView::pause()
{
    if (!m_worker || !m_playing)
        return;
    m_worker->command([this] { m_worker->playing = false; });
    setPlaying(false);
}

void QMMAPMovieView::seek(double seconds)
{
    if (!m_worker)
        return;
    m_atEnd = false;
    m_seeking = true;
    m_worker->command([this, seconds] {
        m_worker->playing = false;
        m_worker->seekTo = seconds;
    });
    setPlaying(false);
}

void QMMAPMovieView::showFrame(const QImage &frame, double seconds, quint64 generation)
{
    // Read without the mutex because generation changes only in command(), which the view calls on
    // the main thread.
    if (!m_worker || generation != m_worker->generation)
        return;
    m_frame = frame;
    m_time = seconds;
    m_seeking = false;
    ++m_framesShown;
    update();
    emit frameShown(seconds);
}

void QMMAPMovieView::ended(quint64 generation)
{
    if (!m_worker || generation != m_worker->generation)
        return;
    m_atEnd = true;
    setPlaying(false);
}

void QMMAPMovieView::setPlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

QRectF QMMAPMovieView::movieRect() const
{
    const QRectF bounds = rect();
    if (m_natural.isEmpty())
        return bounds;
    // A 1920x1080 movie in 400x400 bounds fits to 400x225 and starts at y = 200 - 112.5 = 87.5.
    const QSizeF fitted = m_natural.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

void QMMAPMovieView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (!m_frame.isNull())
        painter.drawImage(movieRect(), m_frame);
}
