/*
 * Keeps rendered copies of photos and of movie poster frames on disk and answers requests for
 * them, rendering only what is absent or older than its source. A lookup turns each request into a
 * key, finds a file name in the map, checks that file, and sends whatever is left to one render
 * call whose results go back into the map. The map lives in memory until flush() writes it;
 * setID() reads it back for a page's identifier. Locks are taken in one order: render lock, map
 * lock, then the process-wide lock. Helpers ending in Locked expect the map lock to be held.
 */
#include "QMPhotoCache.h"

#include "QMMovie.h"
#include "QMQTExport.h"
#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <unistd.h>

namespace {

const QString kCacheFile = QStringLiteral("cache.plist");

// Guards the root override, the readability check and the set of live identifiers. It is not
// recursive, so nothing that takes it, such as claim() or defaultRoot(), may be called while it is
// held.
std::mutex &staticsLock()
{
    static std::mutex lock;
    return lock;
}

QString &defaultRootOverride()
{
    static QString root;
    return root;
}

std::function<bool(const QString &)> &readableCheck()
{
    static std::function<bool(const QString &)> check;
    return check;
}

// Identifiers held by live caches, in upper case.
QSet<QString> &liveIDs()
{
    static QSet<QString> ids;
    return ids;
}

bool claim(const QString &identifier)
{
    std::lock_guard lock(staticsLock());
    // Both spellings of one UUID become one entry, so a page stored with a lower-case identifier
    // still collides with a live cache that holds it in upper case.
    const QString key = identifier.toUpper();
    if (liveIDs().contains(key))
        return false;
    liveIDs().insert(key);
    return true;
}

void giveBack(const QString &identifier)
{
    std::lock_guard lock(staticsLock());
    liveIDs().remove(identifier.toUpper());
}

QString freshID()
{
    for (;;) {
        const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (claim(identifier))
            return identifier;
    }
}

bool isReadable(const QString &path)
{
    std::function<bool(const QString &)> check;
    {
        // The check is copied out and run without the lock, so it may be slow or call back into
        // this class's static functions without a deadlock.
        std::lock_guard lock(staticsLock());
        check = readableCheck();
    }
    if (check)
        return check(path);
    const QFileInfo info(path);
    return info.isFile() && ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

// A name from the map file is used only as one component of the folder.
bool isFileName(const QString &name)
{
    // Rejects names that would leave the folder, such as "../x", and a NUL, at which a system call
    // would cut the path short.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
           && !name.contains(QChar(0));
}

QHash<QString, QString> readMap(const QString &path)
{
    QHash<QString, QString> map;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return map;
    const std::optional<QVariant> list = platform::plist::read(file.readAll());
    if (!list || list->typeId() != QMetaType::QVariantMap)
        return map;
    const QVariantMap stored = list->toMap();
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        if (it.value().typeId() == QMetaType::QString && isFileName(it.value().toString()))
            map.insert(it.key(), it.value().toString());
    }
    return map;
}

bool makeFolder(const QString &path)
{
    if (QFileInfo(path).isDir() || QDir().mkpath(path))
        return true;
    platform::log(QStringLiteral("Photo Album: Couldn't create folder at '%1'").arg(path));
    return false;
}

[[noreturn]] void fail(const QString &name, const QString &reason = QString())
{
    throw platform::Exception(name, reason.isEmpty() ? name : reason);
}

}  // namespace

QMPhotoCache::QMPhotoCache(const QString &root) : m_root(root.isEmpty() ? defaultRoot() : root) {}

QMPhotoCache::~QMPhotoCache()
{
    // Only the claim and the in-memory map go; the renders stay on disk, and map changes since the
    // last flush() are lost.
    release();
}

void QMPhotoCache::setDefaultRoot(const QString &root)
{
    std::lock_guard lock(staticsLock());
    defaultRootOverride() = root;
}

QString QMPhotoCache::defaultRoot()
{
    {
        std::lock_guard lock(staticsLock());
        if (!defaultRootOverride().isEmpty())
            return defaultRootOverride();
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quillmere/Snapshelf");
}

void QMPhotoCache::setReadableCheck(std::function<bool(const QString &)> check)
{
    std::lock_guard lock(staticsLock());
    readableCheck() = std::move(check);
}

bool QMPhotoCache::isValidID(const QString &text)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return uuid.match(text).hasMatch();
}

// "/p/a.jpg" at 160 by 120, cut square, gives "/p/a.jpg-160.00-120.00-square". The parts go in
// with one arg() call, so a "%1" inside a path is not taken as a placeholder.
QString QMPhotoCache::cacheKey(const QString &path, const QSizeF &size, bool square)
{
    // Sizes are the page's single-precision values; QString::number ignores the C library's locale.
    QString key = QStringLiteral("%1-%2-%3").arg(path, QString::number(double(float(size.width())), 'f', 2),
                                                 QString::number(double(float(size.height())), 'f', 2));
    if (square)
        key += QStringLiteral("-square");
    return key;
}

std::optional<QString> QMPhotoCache::ID() const
{
    std::lock_guard lock(m_mapLock);
    return m_id;
}

QString QMPhotoCache::idLocked()
{
    if (!m_id)
        m_id = freshID();
    return *m_id;
}

std::optional<QString> QMPhotoCache::directoryFor(const QString &identifier) const
{
    const QString folder = m_root + QLatin1Char('/') + identifier;
    if (!makeFolder(m_root) || !makeFolder(folder))
        return std::nullopt;
    return folder;
}

QString QMPhotoCache::directoryLocked()
{
    return directoryFor(idLocked()).value_or(QString());
}

void QMPhotoCache::clearLocked()
{
    if (m_id) {
        const QString folder = m_root + QLatin1Char('/') + *m_id;
        const QFileInfo info(folder);
        bool removed = true;
        // The link test comes first because exists() follows links: a dangling link would
        // otherwise be passed over, and removeRecursively() could reach the files of the folder a
        // link points at.
        if (info.isSymLink())
            removed = QFile::remove(folder);  // the link only, never what it points at
        else if (info.exists())
            removed = QDir(folder).removeRecursively();
        if (!removed)
            platform::log(QStringLiteral("Photo Album: Failed to clear cache at '%1'").arg(folder));
    }
    m_cache.clear();
}

void QMPhotoCache::releaseLocked()
{
    // Leaves m_id set; the caller must reset or replace it at once, or this cache would go on
    // using an identifier that another may claim.
    if (m_id)
        giveBack(*m_id);
}

void QMPhotoCache::clear()
{
    std::unique_lock rendering(m_renderLock);
    std::lock_guard lock(m_mapLock);
    clearLocked();
}

void QMPhotoCache::release()
{
    std::unique_lock rendering(m_renderLock);
    std::lock_guard lock(m_mapLock);
    releaseLocked();
    m_id.reset();
    m_cache.clear();
}

void QMPhotoCache::setID(const std::optional<QString> &identifier)
{
    std::unique_lock rendering(m_renderLock);
    std::lock_guard lock(m_mapLock);
    // The order matters: clearLocked() needs the old identifier to find its folder, and the old
    // claim must be returned before claim() below, or passing the identifier already held would
    // look like a second cache. The folder is deleted even in that case.
    clearLocked();
    releaseLocked();
    m_id.reset();
    if (!identifier || !isValidID(*identifier))
        return;
    if (!claim(*identifier)) {
        // A copy of a page that is open: its own folder, the other's left alone.
        m_id = freshID();
        return;
    }
    m_id = *identifier;
    m_cache = readMap(m_root + QLatin1Char('/') + *m_id + QLatin1Char('/') + kCacheFile);
}

void QMPhotoCache::flush()
{
    std::shared_lock rendering(m_renderLock);
    std::lock_guard lock(m_mapLock);
    const QString folder = directoryLocked();
    const QString path = folder + QLatin1Char('/') + kCacheFile;
    QVariantMap map;
    for (auto it = m_cache.constBegin(); it != m_cache.constEnd(); ++it)
        map.insert(it.key(), it.value());
    const QByteArray bytes = platform::plist::write(map, platform::plist::Format::Binary);
    // The tests run left to right, so nothing is written when there is no folder or the map could
    // not be serialised. A true result from the write means an error.
    if (folder.isEmpty() || bytes.isEmpty() || platform::writeFileAtomically(path, bytes))
        platform::log(QStringLiteral("Photo Album: Failed to flush cache to '%1'").arg(path));
}

std::optional<QString> QMPhotoCache::ownerDocument() const
{
    std::lock_guard lock(m_mapLock);
    if (!m_id)
        return std::nullopt;
    QFile file(m_root + QLatin1Char('/') + *m_id + QStringLiteral(".owner"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

void QMPhotoCache::setOwnerDocument(const QString &documentPath)
{
    if (documentPath.isEmpty())
        return;
    std::lock_guard lock(m_mapLock);
    // Beside the folder: the folder holds only the renders and the map.
    const QString owner = m_root + QLatin1Char('/') + idLocked() + QStringLiteral(".owner");
    if (!makeFolder(m_root) || platform::writeFileAtomically(owner, documentPath.toUtf8()))
        platform::log(QStringLiteral("Photo Album: Couldn't record the owner of the cache at '%1'").arg(owner));
}

void QMPhotoCache::adoptFreshID()
{
    std::unique_lock rendering(m_renderLock);
    std::lock_guard lock(m_mapLock);
    const std::optional<QString> old = m_id;
    // m_cache needs no change: it holds bare file names, which stay valid because the links below
    // keep them. The old identifier becomes free for another cache to claim.
    releaseLocked();
    m_id = freshID();
    if (!old)
        return;
    const QString from = m_root + QLatin1Char('/') + *old;
    const std::optional<QString> to = directoryFor(*m_id);
    if (!to)
        return;
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QString target = *to + QLatin1Char('/') + entry.fileName();
        // A hard link takes no extra space for the data; the copy covers file systems that refuse
        // links. A file that fails both ways is logged, and its map entry then leads to a new
        // render at the next lookup.
        if (::link(QFile::encodeName(entry.filePath()).constData(), QFile::encodeName(target).constData()) != 0
            && !QFile::copy(entry.filePath(), target))
            platform::log(QStringLiteral("Photo Album: Couldn't bring '%1' into the cache at '%2'").arg(entry.filePath(), *to));
    }
}

std::optional<QString> QMPhotoCache::cacheEntryForImage(const iPhotoImage &image, const QSizeF &size, bool qualityScaling,
                                                        bool squareThumbnail)
{
    const auto entries = cacheEntriesForImage(image, {{size, squareThumbnail}}, qualityScaling);
    if (!entries)
        return std::nullopt;
    return entries->front();
}

std::optional<std::vector<QString>> QMPhotoCache::cacheEntriesForImage(
    const iPhotoImage &image, const std::vector<Request> &requests, bool,
    const std::function<void(const std::vector<QString> &)> &whileHeld, bool renderMissing)
{
    const QString path = image.path();
    const QFileInfo source(path);
    // These tests come before any lock and before the music test, so a missing or empty music file
    // throws too instead of giving none.
    if (path.isEmpty() || !source.exists())
        fail(QStringLiteral("Image file is missing"));
    if (!isReadable(path))
        fail(QStringLiteral("Image file cannot be read"));
    if (source.size() == 0)
        fail(QStringLiteral("Image file is empty"));
    if (image.isMusic())
        return std::nullopt;
    const QDateTime sourceTime = source.lastModified();

    std::shared_lock rendering(m_renderLock);
    std::vector<QString> answers(requests.size());
    std::vector<size_t> missing;
    QString folder;
    {
        std::lock_guard lock(m_mapLock);
        if (m_id)
            folder = m_root + QLatin1Char('/') + *m_id;
        for (size_t i = 0; i < requests.size(); ++i) {
            const auto name = m_cache.constFind(cacheKey(path, requests[i].size, requests[i].square));
            if (!folder.isEmpty() && name != m_cache.constEnd()) {
                const QString file = folder + QLatin1Char('/') + *name;
                // A render stamped 10:00:00 serves a source stamped 10:00:00 but not one stamped
                // 10:00:01. A deleted or empty file also counts as missing.
                const QFileInfo rendered(file);
                // A photo edited since its render is rendered again.
                if (rendered.isFile() && rendered.isReadable() && rendered.size() > 0 && rendered.lastModified() >= sourceTime) {
                    answers[i] = file;
                    continue;
                }
            }
            // Indices are kept so that the results of render() find their places in the answer:
            // with three requests and only number 1 cached, missing is 0, 2 and made[1] goes to
            // answers[2].
            missing.push_back(i);
        }
        if (!missing.empty() && !renderMissing)
            return std::nullopt;
        if (!missing.empty())
            folder = directoryLocked();
    }
    if (missing.empty()) {
        // Called with the render lock held shared and the map lock free. The callback must not
        // call flush(), clear(), setID() or another method that takes the render lock, since a
        // thread may not lock a shared_mutex twice.
        if (whileHeld)
            whileHeld(answers);
        return answers;
    }
    if (folder.isEmpty())
        fail(QStringLiteral("No cache directory"));
    std::vector<Request> wanted;
    for (size_t i : missing)
        wanted.push_back(requests[i]);
    // The map lock is not held while rendering, so other threads can look up and render meanwhile.
    // Two of them may make the same rendition; each file has its own name and the later entry
    // stays in the map.
    const std::vector<QString> made = render(image, wanted, folder);
    {
        std::lock_guard lock(m_mapLock);
        for (size_t j = 0; j < missing.size(); ++j) {
            const Request &request = requests[missing[j]];
            m_cache.insert(cacheKey(path, request.size, request.square), QFileInfo(made[j]).fileName());
            answers[missing[j]] = made[j];
        }
    }
    if (whileHeld)
        whileHeld(answers);
    return answers;
}

std::vector<QString> QMPhotoCache::render(const iPhotoImage &image, const std::vector<Request> &requests,
                                          const QString &folder)
{
    const QString path = image.path();
    QByteArray poster;
    // A movie is rendered from its frame at time 0, encoded as PNG in memory. For a still, poster
    // stays empty, which is what selects the exporter's input below.
    if (image.isMovie()) {
        platform::Error error;
        const QImage frame = QMMovie::posterFrame(path, 0.0, &error);
        if (!frame.isNull()) {
            QBuffer buffer(&poster);
            buffer.open(QIODevice::WriteOnly);
            frame.save(&buffer, "PNG");
        }
        if (poster.isEmpty())
            fail(QStringLiteral("Unexpected Error"),
                  QStringLiteral("status=%1: no poster picture of '%2'").arg(QMQTExport::kParamErr).arg(path));
    } else if (!image.imageDescription()) {
        platform::log(QStringLiteral("Photo Plugin: Could not get image description"));
        fail(QStringLiteral("Could not create image exporter"));
    }
    std::vector<QMImageRendition> renditions;
    std::vector<QString> files;
    for (const Request &request : requests) {
        files.push_back(folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        renditions.push_back({float(request.size.width()), float(request.size.height()), request.square, files.back()});
    }
    platform::MaybeError error;
    const qint32 status = poster.isEmpty() ? QMQTExport::exportRenditions(path, {}, renditions, quint32(m_quality), &error)
                                           : QMQTExport::exportRenditions({}, poster, renditions, quint32(m_quality), &error);
    if (status != 0) {
        // Some renditions may have been written before the failure, and no map entry would ever
        // name them.
        for (const QString &file : files)
            QFile::remove(file);
        fail(QStringLiteral("Unexpected Error"),
              QStringLiteral("status=%1: %2").arg(status).arg(error ? error->description : path));
    }
    return files;
}
