#pragma once
// One photo or movie of an album: a record of the photo library, or a file the
// user added (a record of its own holding "ImagePath" and "Caption"). Made and
// changed on the main thread. The export's workers and the thumbnail thread
// read the record under its lock; the description (codec, 32-bit pixel size,
// orientation, from one header read) is made once, under its own lock, on
// whichever thread asks first.

#include "QMFileReference.h"
#include "QMQTExport.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QMSharedStorage;

// Told of every change of an album or image (the library reader).
class iPhotoInterfaceNotification {
public:
    virtual ~iPhotoInterfaceNotification() = default;
    virtual void notify() = 0;
};

class iPhotoImage : public std::enable_shared_from_this<iPhotoImage> {
public:
    // A user file (no record from the library, no ID).
    iPhotoImage();
    // A library image.
    iPhotoImage(const QVariantMap &record, const QString &key);
    ~iPhotoImage();
    iPhotoImage(const iPhotoImage &) = delete;
    iPhotoImage &operator=(const iPhotoImage &) = delete;

    bool isImage() const;
    bool isMovie() const;
    // A movie whose original has the extension "mp4" (any case): the library's music.
    bool isMusic() const;

    QString path() const;
    // Also replaces the reference when a reference base is set; notifies.
    void setPath(const QString &path);
    std::optional<QString> thumbnailpath() const;
    std::optional<QString> originalPath() const;

    std::optional<QMFileReference> reference() const { return m_reference; }
    void setReference(const std::optional<QMFileReference> &reference) { m_reference = reference; }
    QString referencePath() const { return m_referencePath; }
    void setReferencePath(const QString &path) { m_referencePath = path; }

    // The full image, loaded on first use; null (logged) when it cannot be made.
    QImage image();
    void setImage(const QImage &image) { m_image = image; }
    void purgeImage() { m_image = QImage(); }

    // Main thread. A library image loads "ThumbPath" through the shared
    // "ThumbnailCache"; a user file shows the placeholder and is queued.
    QImage thumbnail();
    void setThumbnail(const QImage &thumbnail);
    void purgeThumbnail();
    bool thumbnailIsPlaceholder() const { return m_thumbnailIsPlaceholder; }
    QImage thumbnailLoadingStandinSmall();
    QImage thumbnailLoadingStandinLarge();
    // The thumbnail of the file at `path()`: at most 256 pixels, upright. Any
    // thread; throws platform::Exception when none can be made.
    QImage renderThumbnail() const;

    quint64 imageID() const;
    QString imageIDOrPath() const;
    QString key() const { return m_key; }
    QString comment() const;
    void setComment(const QString &comment);
    std::optional<QString> iPhotoComments() const;
    QString caption() const;
    void setCaption(const QString &caption);
    QString displayString() const;
    bool enabled() const { return m_enabled.load(); }
    void setEnabled(bool enabled);
    QString filename() const { return m_filename; }
    void setFilename(const QString &filename) { m_filename = filename; }
    void setNotify(iPhotoInterfaceNotification *notify) { m_notify = notify; }
    // Asks the photo application for the comment; there is no scripting bridge
    // here, so it logs the failure and answers false.
    bool fetchComment();
    // Caption = file name without extension, file name = last component; queues a thumbnail.
    void setFilenameAndCaptionFromPath();

    // Made once (see the top); none when the file is no readable image or movie.
    std::optional<QMImageHeader> imageDescription() const;
    int orientation() const;
    std::optional<QString> format() const;
    QRectF bounds() const;

    void purgeCachedImages();
    std::shared_ptr<QMSharedStorage> sharedStorage() const { return m_sharedStorage.lock(); }
    void setSharedStorage(const std::shared_ptr<QMSharedStorage> &storage) { m_sharedStorage = storage; }

private:
    QVariant recordValue(const QString &key) const;
    void changed();

    mutable std::mutex m_recordLock;
    QVariantMap m_plist;
    QImage m_image;
    QImage m_thumbnail;
    bool m_thumbnailIsPlaceholder = false;
    QImage m_standinSmall;
    QImage m_standinLarge;
    QString m_comment;  // under m_recordLock: the export reads it on its threads
    QString m_key;
    std::atomic<bool> m_enabled{true};
    QString m_filename;
    iPhotoInterfaceNotification *m_notify = nullptr;
    mutable std::mutex m_descriptionLock;
    mutable std::optional<std::optional<QMImageHeader>> m_description;
    std::optional<QMFileReference> m_reference;
    QString m_referencePath;
    std::weak_ptr<QMSharedStorage> m_sharedStorage;
};

using iPhotoImagePtr = std::shared_ptr<iPhotoImage>;
