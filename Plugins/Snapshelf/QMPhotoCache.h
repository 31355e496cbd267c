#pragma once
// The render cache of one album page: every rendition of a photo (scaled,
// optionally cut square, JPEG) kept in a folder of its own,
// <root>/<ID>/<new UUID>, with a map from "<source path>-<w>-<h>" ("-square"
// appended for square cuts) to the file's name, stored as the binary list
// "cache.plist" in that folder.
//
// Only an identifier in UUID form is taken (anything else counts as absent), and
// nothing outside the root ($XDG_CACHE_HOME/Quillmere/Snapshelf) is ever made or
// removed. Live caches hold their identifiers in a process-wide registry: a
// second cache given a held identifier takes a fresh one and deletes nothing.
//
// Threads: lookups and renders run on the calling thread, several at once, and
// hold the cache's reader-writer lock shared; clear(), setID() and the
// identifier changes hold it exclusively, so a folder is never deleted under a
// render. The map has its own lock; flush() serialises under it. The quality
// may be set from any thread. A failed lookup
// throws platform::Exception (name and reason as below); failures to make,
// delete or write the folder or map are only logged.

#include "iPhotoImage.h"

#include <QHash>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

class QMPhotoCache {
public:
    // `root` empty: the default root (see setDefaultRoot).
    explicit QMPhotoCache(const QString &root = QString());
    ~QMPhotoCache();
    QMPhotoCache(const QMPhotoCache &) = delete;
    QMPhotoCache &operator=(const QMPhotoCache &) = delete;

    // The root new caches use; empty restores $XDG_CACHE_HOME/Quillmere/Snapshelf.
    static void setDefaultRoot(const QString &root);
    static QString defaultRoot();
    QString root() const { return m_root; }

    // Whether `text` is an identifier in UUID form (8-4-4-4-12 hexadecimal digits, either case).
    static bool isValidID(const QString &text);

    void setQuality(qint32 quality) { m_quality = quality; }
    qint32 quality() const { return m_quality; }
    std::optional<QString> ID() const;
    // Empties the cache (deleting its folder), then takes `identifier`: none when
    // it is not in UUID form, a fresh one (empty map) when another live cache
    // holds it, else it with the map of its folder.
    void setID(const std::optional<QString> &identifier);
    // Gives the identifier back to the registry (the page is unloaded); the
    // folder stays.
    void release();
    // Deletes the folder and empties the map; the identifier stays.
    void clear();
    // Writes "cache.plist" (binary, atomically).
    void flush();

    // The document that last wrote the map, from "<ID>.owner" beside the folder;
    // none without identifier or file.
    std::optional<QString> ownerDocument() const;
    // Records `documentPath` as the owner (nothing for an empty path).
    void setOwnerDocument(const QString &documentPath);
    // Takes a fresh identifier and brings the old folder's renders and map into
    // the new folder by hard link (else copy); the old folder stays as it was.
    void adoptFreshID();

    struct Request {
        QSizeF size;
        bool square = false;
    };
    // The rendered file for each request, from the cache when it holds one
    // newer than the source, else rendered (all missing ones from one decode)
    // and entered. Throws "Image file is missing", "Image file cannot be read",
    // "Image file is empty", "Could not create image exporter", "No cache
    // directory" or "Unexpected Error" ("status=%d: <what failed>"). A music item
    // gives none. `whileHeld`, when given, gets the entries before the lock is
    // let go, so a clear() on another thread cannot remove them under it. With
    // `renderMissing` false nothing is rendered or made: none unless the cache
    // holds every request.
    std::optional<std::vector<QString>> cacheEntriesForImage(
        const iPhotoImage &image, const std::vector<Request> &requests, bool qualityScaling,
        const std::function<void(const std::vector<QString> &)> &whileHeld = {}, bool renderMissing = true);
    std::optional<QString> cacheEntryForImage(const iPhotoImage &image, const QSizeF &size, bool qualityScaling,
                                              bool squareThumbnail);
    // The key of a rendition, in the C locale.
    static QString cacheKey(const QString &path, const QSizeF &size, bool square);

    // For tests: how readability of a source is decided (root can read everything).
    static void setReadableCheck(std::function<bool(const QString &)> check);

private:
    QString idLocked();
    QString directoryLocked();
    std::optional<QString> directoryFor(const QString &identifier) const;
    void clearLocked();
    void releaseLocked();
    std::vector<QString> render(const iPhotoImage &image, const std::vector<Request> &requests, const QString &directory);

    QString m_root;
    std::atomic<qint32> m_quality{1023};
    mutable std::shared_mutex m_renderLock;
    mutable std::mutex m_mapLock;
    QHash<QString, QString> m_cache;
    std::optional<QString> m_id;
};
