#pragma once
// The photo library reader of one album page. It finds the library file
// ("AlbumData.xml"), parses it once per path for the whole process (the parse
// is kept in the plug-in class's shared storage under "iPhotoLibraryCache", so
// later changes of the file are not seen) and builds the library's albums; it
// also makes the user's own albums. Main thread, except the thumbnail queue: one
// process-wide thread renders the thumbnails of user files (calling thread
// media work) and hands each to the main thread as a QImage.
//
// A file that cannot be read gives no albums (logged); one that does not parse
// throws platform::Exception "Couldn't read iPhoto album data", and error() then
// answers the parser's text.

#include "iPhotoImage.h"
#include "iPhotoLibraryAlbum.h"
#include "iPhotoLibraryParse.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QMSharedStorage;

extern const QString kiPhotoInterfaceChanged;

class iPhotoInterface : public QObject, public iPhotoInterfaceNotification {
public:
    static std::unique_ptr<iPhotoInterface> createWithStorage(const std::shared_ptr<QMSharedStorage> &storage);
    // Notify flag on; locates the library file.
    explicit iPhotoInterface(const std::shared_ptr<QMSharedStorage> &storage = nullptr);
    ~iPhotoInterface() override;

    QString libraryFilePath();
    QString path() const { return m_path; }
    // Another path drops the albums and the parse; the same text does nothing.
    void setPath(const QString &path);

    std::optional<QList<iPhotoLibraryAlbumPtr>> albums();
    std::optional<QString> applicationVersion() const;
    std::optional<QString> error() const { return m_error; }
    iPhotoLibraryAlbumPtr findAlbum(quint64 albumID);
    iPhotoLibraryAlbumPtr findAlbumByName(const QString &name);

    // Posts kiPhotoInterfaceChanged (the reader as QObject *) when the flag is on.
    void notify() override;
    void setNotify(bool on) { m_notify = on; }

    // Whether comments come from the parsed file: the first part of "Application
    // Version" is above 4. Otherwise each image's fetchComment() is asked.
    bool importsCommentsFromLibrary() const;
    // The library's "Comments" and "Comment" into a library album's description
    // and its images' comments, where the library has a value; without
    // `overwrite` only empty ones are filled. User albums are left alone.
    void importComments(iPhotoLibraryAlbum &album, bool overwrite);

    iPhotoLibraryAlbumPtr createUserAlbum();
    void purgeCachedImages();
    std::shared_ptr<QMSharedStorage> sharedStorage() const { return m_sharedStorage.lock(); }
    void setSharedStorage(const std::shared_ptr<QMSharedStorage> &storage);

    // The thumbnail queue (see the top). An image may be queued more than once;
    // taking it removes every occurrence.
    static void addToProcessingQueue(const iPhotoImagePtr &image);
    static void removeFromProcessingQueue(const iPhotoImage *image);

private:
    iPhotoLibraryParsePtr m_plist;
    std::optional<QList<iPhotoLibraryAlbumPtr>> m_albums;
    bool m_haveMasterImages = false;
    QString m_path;
    std::optional<QString> m_error;
    bool m_notify = true;
    std::weak_ptr<QMSharedStorage> m_sharedStorage;
};
