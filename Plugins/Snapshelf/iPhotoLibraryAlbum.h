#pragma once
// One album: read from the photo library (its record and the library's master
// image list), or made by the user (editable, its images put in by the page).
// Main thread.

#include "iPhotoImage.h"
#include "iPhotoLibraryParse.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

class QMSharedStorage;

class iPhotoLibraryAlbum {
public:
    // A user album named "Untitled %d..." from the process-wide count every album raises.
    iPhotoLibraryAlbum();
    // A library album.
    iPhotoLibraryAlbum(const QVariantMap &record, iPhotoLibraryParsePtr library);

    // Built from the record's "KeyList" on first use: IDs without a record and music are left out.
    QList<iPhotoImagePtr> images();
    void setImages(const QList<iPhotoImagePtr> &images);
    QImage icon() const { return m_icon; }
    void setIcon(const QImage &icon);
    quint64 albumID() const;
    // "AlbumId" (a number), else "AlbumName" (a text).
    QVariant albumID2() const;
    QString name() const;
    void setName(const QString &name);
    QString comments() const { return m_description; }
    void setComments(const QString &comments);
    std::optional<QString> iPhotoComments() const;
    bool editable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    // The first image with that ID, from a map built on first use and dropped by setImages.
    iPhotoImagePtr findImage(quint64 imageID);
    iPhotoImagePtr findImageByPath(const QString &path);
    void setNotify(iPhotoInterfaceNotification *notify) { m_notify = notify; }
    void purgeCachedImages();
    std::shared_ptr<QMSharedStorage> sharedStorage() const { return m_sharedStorage.lock(); }
    void setSharedStorage(const std::shared_ptr<QMSharedStorage> &storage);

private:
    void changed();

    QVariantMap m_plist;
    QString m_description;
    QList<iPhotoImagePtr> m_images;
    bool m_imagesBuilt = false;
    std::optional<QHash<quint64, iPhotoImagePtr>> m_byID;
    QImage m_icon;
    iPhotoLibraryParsePtr m_library;
    bool m_editable = false;
    iPhotoInterfaceNotification *m_notify = nullptr;
    std::weak_ptr<QMSharedStorage> m_sharedStorage;
};

using iPhotoLibraryAlbumPtr = std::shared_ptr<iPhotoLibraryAlbum>;
