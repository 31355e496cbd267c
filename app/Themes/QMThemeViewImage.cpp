#include "QMThemeViewImage.h"
#include "QMThemeViewImage_p.h"

#include "QMTheme.h"

#include "Platform/MainThread.h"
#include "Platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <thread>

namespace {

// Sizes compare as the numbers they are, not fuzzily.
bool sameSize(const QSizeF &a, const QSizeF &b)
{
    return a.width() == b.width() && a.height() == b.height();
}

// The theme's large preview when it has one, else its preview; null when it is
// missing or does not decode.
QImage decodePicture(const QMTheme *theme)
{
    if (!theme)
        return QImage();
    const std::optional<QMThemeImage> large = theme->largePreview();
    return large ? large->load() : theme->preview().load();
}

// A fresh bitmap of `size` (each side truncated): the picture scaled to fill it, or
// the title on a faint white ground when there is no picture. Null when no bitmap of
// that size can be made.
QImage draw(const QImage &picture, const QString &title, const QSizeF &size)
{
    if (!(size.width() >= 1 && size.height() >= 1))
        return QImage();
    const QSize pixels(int(size.width()), int(size.height()));
    if (!picture.isNull()) {
        // Aspect ratio not kept: the picture fills the whole cell.
        QImage bitmap = picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (bitmap.isNull())
            return QImage();
        return bitmap.convertToFormat(QImage::Format_RGB32);
    }
    QImage bitmap(pixels, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        return QImage();
    bitmap.fill(QColor::fromRgbF(1, 1, 1, 0.1));
    QPainter painter(&bitmap);
    QFont font;
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(QPointF(0, 0), QSizeF(pixels)), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title);
    return bitmap;
}

}  // namespace

// The one worker and its first-in, first-out queue. Never destroyed: it may still be
// asked to stop at exit, after other statics are gone.
struct QMThemeViewImageWorker {
    static QMThemeViewImageWorker &shared()
    {
        static auto *worker = new QMThemeViewImageWorker;
        return *worker;
    }

    // With the image's lock held (image lock, then queue lock).
    void enqueue(QMThemeViewImagePtr image)
    {
        std::lock_guard lock(mutex);
        if (!thread.joinable()) {
            stopAtQuit();
            thread = std::thread([this] { run(); });
        }
        queue.push_back(std::move(image));
        cond.notify_one();
    }

    void sweep()
    {
        std::lock_guard lock(mutex);
        std::erase_if(queue, [](const QMThemeViewImagePtr &image) {
            if (image->m_markedImage.exchange(false))
                return false;
            image->m_requestedImage = false;
            return true;
        });
    }

    void stop()
    {
        std::thread running;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            running = std::move(thread);
            cond.notify_all();
        }
        if (running.joinable() && running.get_id() != std::this_thread::get_id())
            running.join();
        else if (running.joinable())
            running.detach();
        // Whatever stays queued leaves unrendered; the images go outside the lock.
        std::deque<QMThemeViewImagePtr> dropped;
        {
            std::lock_guard lock(mutex);
            for (const QMThemeViewImagePtr &image : queue)
                image->m_requestedImage = false;
            dropped.swap(queue);
            stopping = false;
        }
    }

    void hold(bool held)
    {
        std::lock_guard lock(mutex);
        holding = held;
        cond.notify_all();
    }

    // The application's quit stops the worker before the themes go; at exit catches a
    // program without one.
    void stopAtQuit()
    {
        if (hooked)
            return;
        hooked = true;
        std::atexit([] { shared().stop(); });
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { shared().stop(); });
            qAddPostRoutine([] { shared().stop(); });
        }
    }

    void run()
    {
        for (;;) {
            QMThemeViewImagePtr image;
            {
                std::unique_lock lock(mutex);
                cond.wait(lock, [this] { return stopping || (!holding && !queue.empty()); });
                if (stopping)
                    return;
                image = std::move(queue.front());
                queue.pop_front();
            }
            if (render(*image))
                platform::MainThread::invokeLater(
                    [image] { image->postNotificationName(themeImageDidLoadNotification); });
        }
    }

    bool isStopping()
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Renders at the wanted size until the size it rendered is still the one wanted.
    // Answers whether to post (not when stopping).
    bool render(QMThemeViewImage &image)
    {
        const QImage picture = decodePicture(image.m_theme);
        const QString title = image.name();
        for (;;) {
            QSizeF wanted;
            {
                std::lock_guard lock(image.m_mutex);
                wanted = image.m_imageSize;
            }
            if (isStopping()) {
                image.m_requestedImage = false;
                return false;
            }
            QImage bitmap = draw(picture, title, wanted);
            if (!bitmap.isNull())
                ++rendered;
            std::lock_guard lock(image.m_mutex);
            if (!sameSize(image.m_imageSize, wanted))
                continue;  // asked for another size meanwhile: draw again from the same picture
            if (!bitmap.isNull()) {
                image.m_image = std::move(bitmap);
                image.m_drawnFromTitle = picture.isNull();
            }
            // Stored or failed, it has left the queue: the next request queues it again.
            image.m_requestedImage = false;
            return true;
        }
    }

    std::mutex mutex;  // guards the fields below
    std::condition_variable cond;
    std::deque<QMThemeViewImagePtr> queue;
    std::thread thread;
    bool stopping = false;
    bool holding = false;
    bool hooked = false;
    std::atomic<qint64> rendered{0};
};

QMThemeViewImage::QMThemeViewImage(QMTheme *theme) : m_theme(theme) {}

QMThemeViewImage::~QMThemeViewImage() = default;

QMThemeViewImagePtr QMThemeViewImage::withTheme(QMTheme *theme)
{
    return QMThemeViewImagePtr(new QMThemeViewImage(theme));
}

QString QMThemeViewImage::name() const
{
    return m_theme ? m_theme->themeTitle().value_or(QString()) : QString();
}

int QMThemeViewImage::compareWithThemeImage(const QMThemeViewImage *other, const QList<int> &keys) const
{
    if (!other)
        return 1;
    for (const int key : keys) {
        if (key != 1)
            return 0;
        const int order = QString::compare(name(), other->name(), Qt::CaseInsensitive);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

QImage QMThemeViewImage::imageOfSize(const QSizeF &size) const
{
    std::lock_guard lock(m_mutex);
    if (m_image.isNull() || double(m_image.width()) != size.width() || double(m_image.height()) != size.height())
        return QImage();
    return m_image;
}

bool QMThemeViewImage::requestImageOfSize(const QSizeF &size)
{
    if (m_imageFailed)
        return false;
    bool ready = false;
    {
        std::lock_guard lock(m_mutex);
        m_markedImage = true;
        // A title stands in for a picture that did not decode: try the picture again.
        if (!m_image.isNull() && !m_drawnFromTitle && sameSize(size, m_imageSize)) {
            ready = true;
        } else {
            m_imageSize = size;
            if (!m_requestedImage.exchange(true))
                QMThemeViewImageWorker::shared().enqueue(shared_from_this());
        }
    }
    // Posted outside the lock: observers read the bitmap back through it.
    if (ready)
        postNotificationName(themeImageDidLoadNotification);
    return true;
}

void QMThemeViewImage::sweepImageQueue()
{
    QMThemeViewImageWorker::shared().sweep();
}

void QMThemeViewImage::postNotificationName(const QString &name)
{
    platform::NotificationCenter::defaultCenter().post(name, QVariant::fromValue(shared_from_this()));
}

QString QMThemeViewImage::description() const
{
    return QString::asprintf("<ThemeImage: %p; ", static_cast<const void *>(this)) + name() + QLatin1Char('>');
}

void QMThemeViewImage::stopImageThread()
{
    QMThemeViewImageWorker::shared().stop();
}

namespace qmthemeviewimage {

void holdImageThread(bool held)
{
    QMThemeViewImageWorker::shared().hold(held);
}

qint64 renderedCount()
{
    return QMThemeViewImageWorker::shared().rendered;
}

}  // namespace qmthemeviewimage
