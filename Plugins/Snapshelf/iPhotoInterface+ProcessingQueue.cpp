/*
 * Renders thumbnails one at a time on a single background thread, which starts with the first call
 * that needs the queue and then runs for good. Callers add and remove images under the lock; the
 * worker takes the front image under the same lock, renders with the lock released and posts the
 * result to the main thread.
 */
#include "iPhotoInterface.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Lives for the process, as its thread does (never destroyed at exit).
struct ProcessingQueue {
    std::mutex lock;
    std::condition_variable signal;
    std::deque<iPhotoImagePtr> images;

    static ProcessingQueue &shared()
    {
        static ProcessingQueue *queue = [] {
            auto *made = new ProcessingQueue;
            std::thread([made] { made->run(); }).detach();
            return made;
        }();
        return *queue;
    }

    void run()
    {
        for (;;) {
            iPhotoImagePtr image;
            {
                std::unique_lock guard(lock);
                signal.wait(guard, [this] { return !images.empty(); });
                image = images.front();
                // With A, B, A queued, only B remains. The local copy is compared, as a reference
                // to the front element would change while elements move.
                std::erase(images, image);
            }
            // An exception leaving a thread's function ends the process, so failures are logged
            // and the loop goes on.
            try {
                const QImage thumbnail = image->renderThumbnail();
                platform::MainThread::invokeLater([image, thumbnail] { image->setThumbnail(thumbnail); });
            } catch (const platform::Exception &e) {
                platform::log(QStringLiteral("Photo Album: Exception creating thumbnail: %1").arg(e.reason()));
            } catch (const std::exception &e) {
                platform::log(QStringLiteral("Photo Album: Exception creating thumbnail: %1").arg(QString::fromUtf8(e.what())));
            }
        }
    }
};

}  // namespace

void iPhotoInterface::addToProcessingQueue(const iPhotoImagePtr &image)
{
    if (!image)
        return;
    ProcessingQueue &queue = ProcessingQueue::shared();
    {
        std::lock_guard guard(queue.lock);
        queue.images.push_back(image);
    }
    queue.signal.notify_one();
}

void iPhotoInterface::removeFromProcessingQueue(const iPhotoImage *image)
{
    ProcessingQueue &queue = ProcessingQueue::shared();
    std::lock_guard guard(queue.lock);
    // An image the worker has already taken is no longer here, and its rendering goes on.
    std::erase_if(queue.images, [image](const iPhotoImagePtr &queued) { return queued.get() == image; });
}
