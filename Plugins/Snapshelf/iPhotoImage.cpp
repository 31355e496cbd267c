/*
 * Answers questions about one photo or movie from its record map and loads its pictures lazily.
 * Readers copy values out of the record under its lock; setters change it under that lock and
 * notify after releasing it. A thumbnail comes from the library's file through the shared cache,
 * or else a placeholder is shown while the image waits in the processing queue. The header
 * description is read once and feeds orientation, format and bounds.
 */
#include "iPhotoImage.h"

#include "iPhotoInterface.h"
#include "QMAbstractPlugin.h"
#include "QMImageIO.h"
#include "QMMovie.h"
#include "QMPathUtilities.h"
#include "QMPhotoResources.h"
#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QFileInfo>
#include <cmath>

namespace {

const QString kMediaType = QStringLiteral("MediaType");
const QString kImagePath = QStringLiteral("ImagePath");
const QString kThumbPath = QStringLiteral("ThumbPath");
const QString kOriginalPath = QStringLiteral("OriginalPath");
const QString kCaption = QStringLiteral("Caption");
const QString kComment = QStringLiteral("Comment");

std::optional<QString> resolvedPath(const QVariant &value)
{
    // Absent and non-string entries give nullopt, not an empty path, which is what lets
    // originalPath() fall back to "ImagePath".
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return QMPathUtilities::resolveAliases(value.toString());
}

}  // namespace

iPhotoImage::iPhotoImage() = default;

iPhotoImage::iPhotoImage(const QVariantMap &record, const QString &key) : m_plist(record), m_key(key) {}

iPhotoImage::~iPhotoImage() = default;

QVariant iPhotoImage::recordValue(const QString &key) const
{
    std::lock_guard lock(m_recordLock);
    return m_plist.value(key);
}

void iPhotoImage::changed()
{
    // The listener is a raw pointer that is not owned, so it must outlive this image or be reset.
    // Call this without m_recordLock: a listener that reads the record would otherwise deadlock on
    // the non-recursive mutex.
    if (m_notify)
        m_notify->notify();
}

bool iPhotoImage::isImage() const
{
    // Without a "MediaType" the comparison is against an invalid variant, so a user file is
    // neither image nor movie here.
    return recordValue(kMediaType) == QVariant(QStringLiteral("Image"));
}

bool iPhotoImage::isMovie() const
{
    return recordValue(kMediaType) == QVariant(QStringLiteral("Movie"));
}

bool iPhotoImage::isMusic() const
{
    const std::optional<QString> original = originalPath();
    return isMovie() && original && QFileInfo(*original).suffix().toLower() == QLatin1String("mp4");
}

QString iPhotoImage::path() const
{
    return resolvedPath(recordValue(kImagePath)).value_or(QString());
}

void iPhotoImage::setPath(const QString &path)
{
    {
        std::lock_guard lock(m_recordLock);
        m_plist.insert(kImagePath, path);
    }
    // An empty reference base means no reference is kept for this image, so an existing one is
    // left as it is.
    if (!m_referencePath.isEmpty())
        m_reference = QMFileReference::referenceTo(path, m_referencePath);
    changed();
}

std::optional<QString> iPhotoImage::thumbnailpath() const
{
    return resolvedPath(recordValue(kThumbPath));
}

std::optional<QString> iPhotoImage::originalPath() const
{
    if (const std::optional<QString> original = resolvedPath(recordValue(kOriginalPath)))
        return original;
    return resolvedPath(recordValue(kImagePath));
}

QImage iPhotoImage::image()
{
    // A failed load leaves m_image null, so the next call tries the file again and logs again.
    if (m_image.isNull()) {
        const QString file = path();
        if (!file.isEmpty())
            m_image = QMImageIO::imageFromFile(file);
        if (m_image.isNull())
            platform::log(QStringLiteral("*** Image is nil ***"));
    }
    return m_image;
}

QImage iPhotoImage::thumbnail()
{
    // The flag is tested as well as the image because the placeholder itself may be null, for
    // example without a bundle. Without that test each call would queue the image again.
    if (!m_thumbnail.isNull() || m_thumbnailIsPlaceholder)
        return m_thumbnail;
    if (const std::optional<QString> thumbPath = thumbnailpath()) {
        // Library thumbnails are the library's own files, shared across pages.
        const std::shared_ptr<QMSharedStorage> storage = sharedStorage();
        const QString cacheKey = QStringLiteral("ThumbnailCache");
        if (storage) {
            // The lock covers only the lookup, not the decoding below, so other pages need not
            // wait for a file read. Two pages may then decode the same file, and the later insert
            // replaces an equal entry.
            std::lock_guard lock(*storage);
            const QVariant cached = storage->storage().value(cacheKey).toMap().value(*thumbPath);
            if (cached.canConvert<QImage>())
                m_thumbnail = cached.value<QImage>();
        }
        if (m_thumbnail.isNull()) {
            m_thumbnail = QMImageIO::imageFromFile(*thumbPath);
            if (!m_thumbnail.isNull() && storage) {
                std::lock_guard lock(*storage);
                // toMap() returns a copy, so the changed map has to be stored back. It is fetched
                // again under this second lock to keep entries added during the decoding.
                QVariantMap cache = storage->storage().value(cacheKey).toMap();
                cache.insert(*thumbPath, m_thumbnail);
                storage->storage().insert(cacheKey, cache);
            }
        }
        // A library thumbnail that cannot be read is returned null, without placeholder or
        // queueing, and is tried again on the next call.
        return m_thumbnail;
    }
    m_thumbnail = thumbnailLoadingStandinSmall();
    m_thumbnailIsPlaceholder = true;
    // shared_from_this() needs an image already owned by a shared_ptr; otherwise it throws.
    iPhotoInterface::addToProcessingQueue(shared_from_this());
    return m_thumbnail;
}

void iPhotoImage::setThumbnail(const QImage &thumbnail)
{
    m_thumbnail = thumbnail;
    // With the flag cleared, a null image passed here makes the next thumbnail() start afresh.
    m_thumbnailIsPlaceholder = false;
}

void iPhotoImage::purgeThumbnail()
{
    m_thumbnail = QImage();
    m_thumbnailIsPlaceholder = false;
    m_standinSmall = QImage();
    m_standinLarge = QImage();
}

QImage iPhotoImage::thumbnailLoadingStandinSmall()
{
    if (m_standinSmall.isNull())
        m_standinSmall = QMPhotoResources::image(QStringLiteral("photo_clock"));
    return m_standinSmall;
}

QImage iPhotoImage::thumbnailLoadingStandinLarge()
{
    if (m_standinLarge.isNull())
        m_standinLarge = QMPhotoResources::image(QStringLiteral("loading_preview_normal"));
    return m_standinLarge;
}

QImage iPhotoImage::renderThumbnail() const
{
    const QString file = path();
    // The result is returned and not stored, since m_thumbnail has no lock; setThumbnail() is the
    // way to put it in place.
    const QImage thumbnail = QMImageIO::thumbnailFromFile(file, 256);
    if (thumbnail.isNull())
        throw platform::Exception(QStringLiteral("Thumbnail"), QStringLiteral("No thumbnail could be made of '%1'").arg(file));
    return thumbnail;
}

quint64 iPhotoImage::imageID() const
{
    // An empty or non-numeric key converts to 0, which therefore stands for "no library ID" and
    // makes imageIDOrPath() answer the path.
    return m_key.toULongLong();
}

QString iPhotoImage::imageIDOrPath() const
{
    return imageID() != 0 ? m_key : path();
}

QString iPhotoImage::comment() const
{
    std::lock_guard lock(m_recordLock);
    return m_comment;
}

void iPhotoImage::setComment(const QString &comment)
{
    {
        std::lock_guard lock(m_recordLock);
        m_comment = comment;
    }
    changed();
}

std::optional<QString> iPhotoImage::iPhotoComments() const
{
    const QVariant value = recordValue(kComment);
    return value.typeId() == QMetaType::QString ? std::optional(value.toString()) : std::nullopt;
}

QString iPhotoImage::caption() const
{
    const QVariant value = recordValue(kCaption);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void iPhotoImage::setCaption(const QString &caption)
{
    {
        std::lock_guard lock(m_recordLock);
        m_plist.insert(kCaption, caption);
    }
    changed();
}

QString iPhotoImage::displayString() const
{
    const QString own = comment();
    // The user's comment wins over the caption. The library's own "Comment" is not considered.
    return own.isEmpty() ? caption() : own;
}

void iPhotoImage::setEnabled(bool enabled)
{
    m_enabled = enabled;
    changed();
}

bool iPhotoImage::fetchComment()
{
    platform::log(QStringLiteral("Photo Album: Error fetching comments %1")
                      .arg(QStringLiteral("no scripting bridge to iPhoto for '%1'").arg(path())));
    return false;
}

void iPhotoImage::setFilenameAndCaptionFromPath()
{
    const QString file = path();
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    {
        std::lock_guard lock(m_recordLock);
        // For "trip.day1.jpg" the caption becomes "trip.day1" and the file name "trip.day1.jpg".
        // The record is written directly, so unlike setCaption() this sends no notification.
        m_plist.insert(kCaption, info.completeBaseName());
    }
    m_filename = info.fileName();
    iPhotoInterface::addToProcessingQueue(shared_from_this());
}

std::optional<QMImageHeader> iPhotoImage::imageDescription() const
{
    // Held during the file read, so a second thread waits for the result instead of reading too.
    // path() and isMovie() take m_recordLock inside it; code that took the two locks in the
    // opposite order could deadlock.
    std::lock_guard lock(m_descriptionLock);
    // The outer optional says whether a read was tried and the inner one whether it succeeded, so
    // a failure is remembered as well.
    if (m_description)
        return *m_description;
    std::optional<QMImageHeader> description;
    const QString file = path();
    if (isMovie()) {
        const QSizeF size = QMMovie::naturalSize(file);
        if (size.width() > 0 && size.height() > 0) {
            description = QMImageHeader{QByteArrayLiteral("MooV"), qint32(std::lround(size.width())),
                                        qint32(std::lround(size.height())), 1};
        }
    }
    // Reached for images, and also for movies that report no usable size.
    if (!description)
        description = QMQTExport::readImageHeader(file);
    m_description = description;
    return description;
}

int iPhotoImage::orientation() const
{
    const std::optional<QMImageHeader> description = imageDescription();
    // Without a description the image counts as upright, orientation 1.
    return description ? description->orientation : 1;
}

std::optional<QString> iPhotoImage::format() const
{
    const std::optional<QMImageHeader> description = imageDescription();
    if (!description)
        return std::nullopt;
    return QString::fromLatin1(description->codecType);
}

QRectF iPhotoImage::bounds() const
{
    const std::optional<QMImageHeader> description = imageDescription();
    if (!description)
        return QRectF();
    return QRectF(QPointF(0, 0), QSizeF(description->orientedSize()));
}

void iPhotoImage::purgeCachedImages()
{
    // Drops only pixels, which load again on demand; the record and the description stay.
    purgeImage();
    purgeThumbnail();
}
