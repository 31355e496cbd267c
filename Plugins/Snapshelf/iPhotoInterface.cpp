/*
 * Locates the photo library file, turns its parse into album objects and serves lookups, comment
 * import and change notices over them. The constructor settles the path; albums() then gets the
 * parse, from the shared cache or by parsing, and builds the album list once, and the finders go
 * through it. Parse and albums are dropped together, by a new path or a purge, so the next
 * albums() call starts again.
 */
#include "iPhotoInterface.h"

#include "QMAbstractPlugin.h"
#include "QMPathUtilities.h"
#include "QMPhotoResources.h"
#include "QMStringUtilities.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QFile>

const QString kiPhotoInterfaceChanged = QStringLiteral("kiPhotoInterfaceChanged");

namespace {

const QString kLibraryCacheKey = QStringLiteral("iPhotoLibraryCache");

bool initLogging()
{
    return platform::UserDefaults::standard().boolForKey(QStringLiteral("SnapshelfInitLog"));
}

QString address(const void *pointer)
{
    return QString::number(quintptr(pointer), 16);
}

}  // namespace

std::unique_ptr<iPhotoInterface> iPhotoInterface::createWithStorage(const std::shared_ptr<QMSharedStorage> &storage)
{
    return std::make_unique<iPhotoInterface>(storage);
}

iPhotoInterface::iPhotoInterface(const std::shared_ptr<QMSharedStorage> &storage) : m_sharedStorage(storage)
{
    libraryFilePath();
}

iPhotoInterface::~iPhotoInterface() = default;

QString iPhotoInterface::libraryFilePath()
{
    // A path already set wins; the preferences are read only while it is empty.
    if (!m_path.isEmpty())
        return m_path;
    QString path;
    const std::optional<QVariantMap> domain =
        platform::UserDefaults::standard().persistentDomain(QStringLiteral("com.apple.iPhoto"));
    const QVariant root = domain ? domain->value(QStringLiteral("RootDirectory")) : QVariant();
    if (root.typeId() == QMetaType::QString) {
        path = QMStringUtilities::stringByExpandingTildeInPath(
            QMPathUtilities::resolveAliases(root.toString() + QStringLiteral("/AlbumData.xml")));
    } else {
        path = QMStringUtilities::stringByExpandingTildeInPath(QMPathUtilities::resolveAliases(
            QMStringUtilities::stringByExpandingTildeInPath(QStringLiteral("~/Pictures/iPhoto Library/AlbumData.xml"))));
    }
    setPath(path);
    return m_path;
}

void iPhotoInterface::setPath(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    // The albums hold the parse they were built from, so both go together; keeping either would
    // mix two libraries.
    m_albums.reset();
    m_haveMasterImages = false;
    m_plist.reset();
}

std::optional<QList<iPhotoLibraryAlbumPtr>> iPhotoInterface::albums()
{
    const bool logging = initLogging();
    if (!m_plist) {
        const QString path = libraryFilePath();
        if (logging)
            platform::log(QStringLiteral("Loading photo album at path %1").arg(path));
        QFile file(path);
        // Opened just to learn whether the file can be read. This comes before the cache lookup,
        // so an unreadable file gives no albums even when its parse is cached.
        if (!file.open(QIODevice::ReadOnly)) {
            platform::log(QStringLiteral("Photo Album: Couldn't load any album information from %1").arg(path));
            return m_albums;
        }
        file.close();
        const std::shared_ptr<QMSharedStorage> storage = sharedStorage();
        if (storage) {
            // The lock covers each access to the shared storage but is not held while the file is
            // parsed.
            std::lock_guard lock(*storage);
            const QVariant cached = storage->storage().value(kLibraryCacheKey).toMap().value(path);
            if (cached.canConvert<iPhotoLibraryParsePtr>())
                m_plist = cached.value<iPhotoLibraryParsePtr>();
        }
        if (m_plist) {
            platform::log(QStringLiteral("Found cached iPhoto Library: %1").arg(address(m_plist.get())));
        } else {
            QString errorText;
            m_plist = parseiPhotoLibrary(path, &errorText);
            if (!m_plist) {
                // Set before the throw, so that error() has the text when the caller catches.
                // m_plist stays null, so the next call parses again.
                m_error = errorText;
                throw platform::Exception(
                    QStringLiteral("Couldn't read iPhoto album data"),
                    QMPhotoResources::fill(QMPhotoResources::localizedString(QStringLiteral("CorruptedAlbumDataXMLFileFormatString")),
                                           {errorText, path}));
            }
            m_error.reset();
            if (storage) {
                std::lock_guard lock(*storage);
                // This map is a copy: it is changed and put back whole, which keeps the parses of
                // other paths.
                QVariantMap cache = storage->storage().value(kLibraryCacheKey).toMap();
                cache.insert(path, QVariant::fromValue(m_plist));
                storage->storage().insert(kLibraryCacheKey, cache);
                platform::log(QStringLiteral("Placed iPhoto Library into cache: %1").arg(address(m_plist.get())));
            }
        }
    }
    if (m_albums)
        return m_albums;
    // Without the master image list no key can be resolved to an image, so no albums are built.
    if (!m_plist->masterImages)
        return m_albums;
    m_haveMasterImages = true;
    if (m_plist->albums) {
        if (logging)
            platform::log(QStringLiteral("About to setup album list in main iPhoto plugin..."));
        QList<iPhotoLibraryAlbumPtr> albums;
        for (const QVariantMap &record : *m_plist->albums) {
            if (record.value(QStringLiteral("AlbumName")) == QVariant(QStringLiteral("Photo Library")))
                continue;
            auto album = std::make_shared<iPhotoLibraryAlbum>(record, m_plist);
            // Must come before setSharedStorage(): that call already builds the album's images,
            // and they take over the notify pointer as it is at that moment.
            album->setNotify(this);
            album->setSharedStorage(sharedStorage());
            album->setEditable(false);
            album->setIcon(QMPhotoResources::image(QStringLiteral("Album")));
            albums << album;
        }
        m_albums = albums;
        if (logging)
            platform::log(QStringLiteral("Album setup done"));
    }
    return m_albums;
}

std::optional<QString> iPhotoInterface::applicationVersion() const
{
    return m_plist ? m_plist->applicationVersion : std::nullopt;
}

iPhotoLibraryAlbumPtr iPhotoInterface::findAlbum(quint64 albumID)
{
    // An album without an ID answers 0, so a search for 0 finds the first of those. A library that
    // does not parse makes this call throw.
    for (const iPhotoLibraryAlbumPtr &album : albums().value_or(QList<iPhotoLibraryAlbumPtr>())) {
        if (album->albumID() == albumID)
            return album;
    }
    return nullptr;
}

iPhotoLibraryAlbumPtr iPhotoInterface::findAlbumByName(const QString &name)
{
    for (const iPhotoLibraryAlbumPtr &album : albums().value_or(QList<iPhotoLibraryAlbumPtr>())) {
        if (album->name() == name)
            return album;
    }
    return nullptr;
}

void iPhotoInterface::notify()
{
    if (m_notify)
        platform::NotificationCenter::defaultCenter().post(kiPhotoInterfaceChanged,
                                                           QVariant::fromValue(static_cast<QObject *>(this)));
}

bool iPhotoInterface::importsCommentsFromLibrary() const
{
    // The version is unknown until albums() has obtained a parse, and the answer is then false.
    // "9.4.3" gives 9 and true, "4.0" gives 4 and false, and a first part that is no number counts
    // as 0.
    const std::optional<QString> version = applicationVersion();
    if (!version)
        return false;
    const QStringList parts = version->split(QLatin1Char('.'));
    return !parts.isEmpty() && parts.first().trimmed().toInt() > 4;
}

void iPhotoInterface::importComments(iPhotoLibraryAlbum &album, bool overwrite)
{
    if (album.editable())
        return;
    if (const std::optional<QString> comments = album.iPhotoComments(); comments && (overwrite || album.comments().isEmpty()))
        album.setComments(*comments);
    for (const iPhotoImagePtr &image : album.images()) {
        if (const std::optional<QString> comment = image->iPhotoComments(); comment && (overwrite || image->comment().isEmpty()))
            image->setComment(*comment);
    }
}

iPhotoLibraryAlbumPtr iPhotoInterface::createUserAlbum()
{
    // The new album goes to the caller and is not added to m_albums, so findAlbum() does not
    // return it and a later setSharedStorage() on the reader does not reach it.
    auto album = std::make_shared<iPhotoLibraryAlbum>();
    album->setSharedStorage(sharedStorage());
    album->setEditable(true);
    album->setNotify(this);
    album->setIcon(QMPhotoResources::image(QStringLiteral("Folder")));
    album->setName(QMPhotoResources::localizedString(QStringLiteral("YourAlbumClickToChange")));
    return album;
}

void iPhotoInterface::purgeCachedImages()
{
    // The images are purged before the list is released, since others may still hold these albums.
    // The path and the process-wide cache stay, so albums() can build new album objects from the
    // cached parse.
    if (m_albums) {
        for (const iPhotoLibraryAlbumPtr &album : std::as_const(*m_albums))
            album->purgeCachedImages();
    }
    m_albums.reset();
    m_haveMasterImages = false;
    m_plist.reset();
}

void iPhotoInterface::setSharedStorage(const std::shared_ptr<QMSharedStorage> &storage)
{
    // Held weakly, so the reader does not keep the storage alive. Albums already built are told
    // here; later ones get it in albums().
    m_sharedStorage = storage;
    if (m_albums) {
        for (const iPhotoLibraryAlbumPtr &album : std::as_const(*m_albums))
            album->setSharedStorage(storage);
    }
}
