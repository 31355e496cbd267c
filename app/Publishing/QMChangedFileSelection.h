#pragma once
// Which exported files a publish sends, and when a page counts as published.
//
// A file stays out of the upload only when the first page manifest that lists it
// and can be compared with its page's stored manifest (same version and digest
// algorithm, published to the same destination) records the same size and digest.
// A stored manifest that records no destination was published somewhere unknown:
// it is not compared. Each folder's manifest is read once per run and each file
// decided in one pass.
//
// A page's pending set holds the files it lists that are in the upload and are new
// or changed for that page; it completes when all of them were uploaded (a single
// remaining path with no file behind it does not hold it back). Selection runs on
// the main thread; completion on the upload thread, one path at a time.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

class QMDocument;

class QMChangedFileSelection {
public:
    // The files below `root` (relative, in upload order) without hidden entries or
    // folders, and without descending into hidden folders; `manifestFolders` gets
    // the folders that hold a manifest.
    static QStringList listUploadableFiles(const QString &root, QStringList *manifestFolders = nullptr);

    // Where this run publishes (QMDestinationKeys); set before selecting. Empty:
    // stored manifests are compared wherever they were published.
    void setDestination(const QVariantMap &destination) { m_destination = destination; }
    // Whether a stored page manifest records `destination` as where it was published.
    static bool publishedTo(const QVariantMap &storedManifest, const QVariantMap &destination);

    // Runs the change detection over `files` (from listUploadableFiles) against
    // the stored manifests of `document`, answers the files to upload, in the same
    // order, and builds the pending sets. Raises platform::Exception "Publishing
    // Error" for a page manifest without files or without a page in the site.
    // The manifests of `manifestFolders` are read at once (all side by side);
    // without them each folder is looked for as the files need it.
    QStringList selectChangedFiles(const QStringList &files, const QString &root, const QMDocument &document,
                                   const std::optional<QStringList> &manifestFolders = std::nullopt);

    // `localPath` reached the server: answers the page manifests that are now
    // complete (each once), with this run's destination recorded in them.
    QList<QVariantMap> completePath(const QString &localPath);

    // Page ID -> the entries of its stored manifest (paths relative to the
    // manifest's folder) for files that go up. They are forgotten before the upload
    // starts: a file whose upload is cut short must not pass for published when its
    // old contents come back.
    QHash<QString, QStringList> staleEntries() const;

    QString root() const { return m_root; }
    // Page ID -> the absolute paths still pending.
    QHash<QString, QSet<QString>> pendingSets() const;

private:
    struct PageEntry {
        QString pageID;
        QVariantMap manifest;                 // the new page manifest
        QVariantMap digests;                  // its "PageDigests"
        std::optional<QVariantMap> stored;    // migrated, when comparable
        QSet<QString> pending;
        bool completed = false;
    };
    struct Wrapper {
        QString folder;
        QList<PageEntry> pages;  // "Pages" in dictionary order
    };

    // The wrapper covering `folder` (at it or above it, not above the root); null
    // when none. Read once per run.
    Wrapper *coveringWrapper(const QString &folder, const QMDocument *document);
    Wrapper *loadWrapper(const QString &folder, const QMDocument &document);
    // Reads the manifests of these folders at once (kept until the selection ends).
    void readManifests(const QStringList &folders);

    QString m_root;
    QVariantMap m_destination;
    QHash<QString, std::shared_ptr<Wrapper>> m_wrappers;  // manifest folder -> wrapper
    QHash<QString, QString> m_covering;                   // folder -> manifest folder ("" none)
    QHash<QString, QString> m_pageFolder;                 // page ID -> manifest folder
    QHash<QString, std::optional<QVariantMap>> m_read;    // manifest folder -> wrapper, while selecting
    bool m_readAll = false;                               // m_read holds every manifest there is
    QHash<QString, QStringList> m_stale;                  // page ID -> stored entries of files going up
    mutable std::mutex m_mutex;
};
