#pragma once
// One theme's preview as the turning theme view shows it: a bitmap of the theme's
// picture rendered at exactly the pixel size the view asked for.
//
// The view asks for what it can see (requestImageOfSize), reads a bitmap back only
// at the size it needs (imageOfSize) and ends every such pass with sweepImageQueue,
// which drops the queued requests the pass did not renew. One process-wide worker
// takes requests first in, first out, decodes the theme's picture (largePreview, else
// preview), scales it into a fresh bitmap, stores it and posts
// themeImageDidLoadNotification on the main thread (object: the image as a
// QMThemeViewImagePtr). A picture that is missing or does not decode is drawn as the
// theme's title; such a bitmap is shown, but the next request renders again.
//
// Threads: requests, sweeps and imageOfSize on the main thread; rendering on the
// worker. Locks: an image's own lock, then the queue's, never the reverse; no
// notification is posted under either. An image stands in the queue at most once
// (requestedImage, cleared whenever it leaves the queue), so a failed render is
// retried by the next request. The worker starts with the first queued request and is
// stopped and joined when the application quits (or at exit); a later request starts
// a new one.
//
// The theme is held by pointer: the registry keeps every theme object for the life
// of the process, and whoever makes images of other themes keeps them as long.

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

class QMTheme;

inline const QString themeImageDidLoadNotification = QStringLiteral("themeImageDidLoadNotification");

class QMThemeViewImage;
using QMThemeViewImagePtr = std::shared_ptr<QMThemeViewImage>;

class QMThemeViewImage : public std::enable_shared_from_this<QMThemeViewImage> {
public:
    // No bitmap, zero wanted size, every flag clear.
    static QMThemeViewImagePtr withTheme(QMTheme *theme);
    ~QMThemeViewImage();
    QMThemeViewImage(const QMThemeViewImage &) = delete;
    QMThemeViewImage &operator=(const QMThemeViewImage &) = delete;

    QMTheme *theme() const { return m_theme; }
    QString name() const;  // the theme's title
    // Key 1 orders by name without regard to case; any other key ends the list
    // ("same"). No other image orders after this one. Answers -1, 0 or 1.
    int compareWithThemeImage(const QMThemeViewImage *other, const QList<int> &keys) const;

    // The stored bitmap when its pixel size is exactly `size`; else a null image.
    QImage imageOfSize(const QSizeF &size) const;
    // Main thread. With a bitmap of the wanted size stored, posts the notification at
    // once on this thread; otherwise records the size and queues the image unless it
    // is queued or being rendered already. Answers false only when imageFailed is set.
    bool requestImageOfSize(const QSizeF &size);
    // Main thread. Drops every queued image not requested since the previous sweep and
    // clears the marks.
    static void sweepImageQueue();

    void postNotificationName(const QString &name);
    QString description() const;  // "<ThemeImage: %p; %@>"

    // Stops the worker after its current picture and joins it; the queue is emptied and
    // nothing more is posted. What quitting runs; safe to call at any time.
    static void stopImageThread();

private:
    explicit QMThemeViewImage(QMTheme *theme);
    friend struct QMThemeViewImageWorker;

    QMTheme *const m_theme;
    mutable std::mutex m_mutex;  // guards the fields below
    QImage m_image;
    QSizeF m_imageSize{0, 0};    // the wanted size
    bool m_drawnFromTitle = false;  // m_image stands in for a picture that did not decode

    std::atomic<bool> m_imageFailed{false};     // never set: a failed render is retried
    std::atomic<bool> m_requestedImage{false};  // queued or being rendered
    std::atomic<bool> m_markedImage{false};     // requested since the last sweep
};

Q_DECLARE_METATYPE(QMThemeViewImagePtr)
