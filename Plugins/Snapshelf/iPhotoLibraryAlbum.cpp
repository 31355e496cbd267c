/*
 * Keeps one album's record, its image objects and an index of them by ID. A library album turns
 * its key list into images when they are first asked for, while a user album counts as built from
 * the start. Changes of name, icon, description or image list are reported through changed().
 */
#include "iPhotoLibraryAlbum.h"

#include <atomic>

namespace {

const QString kAlbumName = QStringLiteral("AlbumName");
const QString kAlbumId = QStringLiteral("AlbumId");

std::atomic<int> &albumCount()
{
    static std::atomic<int> count{0};
    return count;
}

}  // namespace

iPhotoLibraryAlbum::iPhotoLibraryAlbum() : m_imagesBuilt(true), m_editable(true)
{
    // Only this constructor raises the count, so the first user album is "Untitled 1..." however
    // many library albums were read before.
    m_plist.insert(kAlbumName, QStringLiteral("Untitled %1...").arg(++albumCount()));
}

iPhotoLibraryAlbum::iPhotoLibraryAlbum(const QVariantMap &record, iPhotoLibraryParsePtr library)
    : m_plist(record), m_library(std::move(library))
{
}

void iPhotoLibraryAlbum::changed()
{
    // The album does not own this object; with null nobody is told.
    if (m_notify)
        m_notify->notify();
}

QList<iPhotoImagePtr> iPhotoLibraryAlbum::images()
{
    if (!m_imagesBuilt && m_library && m_library->masterImages && m_plist.contains(QStringLiteral("KeyList"))) {
        m_imagesBuilt = true;
        const QStringList ids = m_plist.value(QStringLiteral("KeyList")).toStringList();
        m_images.reserve(ids.size());
        // Keys "5", "9", "5" with no record for "9" give two separate image objects, both made
        // from record "5".
        for (const QString &id : ids) {
            const auto record = m_library->masterImages->constFind(id);
            if (record == m_library->masterImages->constEnd())
                continue;
            auto image = std::make_shared<iPhotoImage>(*record, id);
            if (image->isMusic())
                continue;
            image->setSharedStorage(sharedStorage());
            image->setEnabled(true);
            image->setNotify(m_notify);
            m_images << image;
        }
    }
    return m_images;
}

void iPhotoLibraryAlbum::setImages(const QList<iPhotoImagePtr> &images)
{
    m_images = images;
    // Keeps images() from adding the key list's images to the ones given here.
    m_imagesBuilt = true;
    m_byID.reset();
    changed();
}

void iPhotoLibraryAlbum::setIcon(const QImage &icon)
{
    m_icon = icon;
    changed();
}

quint64 iPhotoLibraryAlbum::albumID() const
{
    return m_plist.value(kAlbumId).toULongLong();
}

QVariant iPhotoLibraryAlbum::albumID2() const
{
    if (m_plist.contains(kAlbumId))
        return m_plist.value(kAlbumId);
    return m_plist.value(kAlbumName);
}

QString iPhotoLibraryAlbum::name() const
{
    return m_plist.value(kAlbumName).toString();
}

void iPhotoLibraryAlbum::setName(const QString &name)
{
    m_plist.insert(kAlbumName, name);
    changed();
}

void iPhotoLibraryAlbum::setComments(const QString &comments)
{
    m_description = comments;
    changed();
}

std::optional<QString> iPhotoLibraryAlbum::iPhotoComments() const
{
    // Kept apart from comments(), which stays empty until setComments() is called.
    const QVariant value = m_plist.value(QStringLiteral("Comments"));
    return value.typeId() == QMetaType::QString ? std::optional(value.toString()) : std::nullopt;
}

iPhotoImagePtr iPhotoLibraryAlbum::findImage(quint64 imageID)
{
    // Built on first use, so that stored pages of large albums find their images at once.
    if (!m_byID) {
        m_byID.emplace();
        const QList<iPhotoImagePtr> list = images();
        // Walks backwards because insert() replaces: for the IDs 7, 8, 7 the first image is
        // inserted last and wins.
        for (auto it = list.crbegin(); it != list.crend(); ++it)
            m_byID->insert((*it)->imageID(), *it);
    }
    // An unknown ID gives a null pointer.
    return m_byID->value(imageID);
}

iPhotoImagePtr iPhotoLibraryAlbum::findImageByPath(const QString &path)
{
    for (const iPhotoImagePtr &image : images()) {
        if (image->path() == path)
            return image;
    }
    return nullptr;
}

void iPhotoLibraryAlbum::purgeCachedImages()
{
    // Uses m_images directly, so a list not yet built is not built just to be purged.
    for (const iPhotoImagePtr &image : std::as_const(m_images))
        image->purgeCachedImages();
}

void iPhotoLibraryAlbum::setSharedStorage(const std::shared_ptr<QMSharedStorage> &storage)
{
    // Stored first, because images() may build the list now and hands this storage to each new
    // image.
    m_sharedStorage = storage;
    for (const iPhotoImagePtr &image : images())
        image->setSharedStorage(storage);
}
