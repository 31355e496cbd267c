#pragma once
// The publishing manifest: in every folder an export fills, ".qmmanifest.plist"
// lists, per page exported into that folder (or per common folder of a theme or a
// plug-in), each file with its size and MD5 digest. Publishing compares them with
// the manifests stored when the pages were last published.
//
//   wrapper       {"Pages": {pageID: page manifest}, "DigestAlgorithm": "MD5", "Version": 3}
//   page manifest {"Version": 3, "DigestAlgorithm": "MD5", "PageID", "DocumentGUID",
//                  "CreationDate", "PageDigests": {relative path: entry}}
//   entry         {"Size": bytes, "Digest": 16 bytes}  (empty for a folder manifest
//                                                       written without digests)
//
// Nothing here raises: an unreadable manifest reads as none, an unreadable file
// gets size 0 and the digest of no bytes, a failed write leaves the old manifest.
//
// An export keeps one generator with deferred writes: each folder's wrapper is
// read once, kept in memory and written by flush(), so pages sharing a folder cost
// one write in all. One generator is used by one thread.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace QMManifestKeys {
inline const QString kFileName = QStringLiteral(".qmmanifest.plist");
inline const QString kPages = QStringLiteral("Pages");
inline const QString kDigestAlgorithm = QStringLiteral("DigestAlgorithm");
inline const QString kVersion = QStringLiteral("Version");
inline const QString kPageID = QStringLiteral("PageID");
inline const QString kDocumentGUID = QStringLiteral("DocumentGUID");
inline const QString kCreationDate = QStringLiteral("CreationDate");
inline const QString kPageDigests = QStringLiteral("PageDigests");
inline const QString kSize = QStringLiteral("Size");
inline const QString kDigest = QStringLiteral("Digest");
inline const QString kMD5 = QStringLiteral("MD5");
}  // namespace QMManifestKeys

class QMManifestGenerator {
public:
    explicit QMManifestGenerator(bool deferWrites = false) : m_defer(deferWrites) {}

    static qint64 version() { return 3; }
    // Version 3: a copy; version 1: a copy with "Version" 3; above 3: logged, none;
    // anything else: none.
    static std::optional<QVariantMap> migratePageManifest(const QVariantMap &manifest);

    // The page manifest of the listed files (relative to `root`; folders skipped),
    // always with sizes and digests, put into the folder's wrapper under its page ID.
    QVariantMap generateManifestWithPaths(const QStringList &paths, const QString &root, const QString &pageID,
                                          const QString &documentGUID, bool includingDigests);
    // The same page manifest without touching any wrapper, so that it can be made
    // off the thread that keeps the wrappers. `known` answers the entry of a file
    // (by its full path) whose bytes are not written yet; otherwise the file is read.
    static QVariantMap pageManifestWithPaths(
        const QStringList &paths, const QString &root, const QString &pageID, const QString &documentGUID,
        const std::function<std::optional<QVariantMap>(const QString &path)> &known = {});
    // Puts a page manifest into its folder's wrapper, written (or kept) as usual.
    void addPageManifest(const QVariantMap &manifest, const QString &root, const QString &pageID);
    // Folders at or below `folder` hold no manifest yet (a tree this run is making):
    // their wrappers start empty instead of being looked for.
    void setFreshTree(const QString &folder) { m_freshTree = folder; }
    // The entry of a file holding `bytes`, and of the file at `path`.
    static QVariantMap entryForBytes(const QByteArray &bytes);
    static QVariantMap entryForFile(const QString &path);
    // The entry of the file open at `fd`, read from its start.
    static QVariantMap entryForOpenFile(int fd);
    // The manifest of every non-hidden file below `folder`, written as the folder's
    // only manifest; empty and unwritten when the folder does not exist.
    QVariantMap generateManifestForPath(const QString &folder, const QString &pageID, const QString &documentGUID,
                                        bool includingDigests);
    // Adds or replaces the entry of `relative` (below `root`) in `manifest`.
    static void addEntryForFile(const QString &relative, QVariantMap &manifest, const QString &root);

    static std::optional<QVariantMap> locateManifestAtPath(const QString &folder);
    // The first wrapper at `path` or above it; `location` gets its folder.
    static std::optional<QVariantMap> locateManifestStartingAtPath(const QString &path, QString *location = nullptr);
    // The folder's wrapper; one of the earlier form (no "Pages") without its "PageDigests".
    static std::optional<QVariantMap> readManifestWrapperFromPath(const QString &folder);
    // The digest of a regular file; anything else (a FIFO, a device) is never
    // opened blocking nor read, and counts as unreadable.
    static QByteArray md5(const QString &path, quint64 *fileSize);
    static QByteArray md5(int fd, quint64 *fileSize);
    static std::optional<QVariantMap> digestsForPath(const QString &folder, bool includingDigests);
    static QVariantMap embedManifestInWrapper(const QVariantMap &manifest);
    // Writes (or, deferred, keeps) the wrapper as the folder's manifest.
    void writeManifest(const QVariantMap &wrapper, const QString &folder);

    // Deferred writes: writes every kept wrapper; answers the folders that failed.
    // Inside a fresh tree flushed as a whole later, `syncEachFile` false skips the
    // per-file flush.
    QStringList flush(bool syncEachFile = true);

private:
    static QVariantMap newPageManifest(const QString &pageID, const QString &documentGUID);
    static bool writeNow(const QVariantMap &wrapper, const QString &folder, bool sync = true);

    bool m_defer;
    QString m_freshTree;
    QHash<QString, QVariantMap> m_kept;  // folder -> wrapper, deferred
    QStringList m_order;                 // folders in the order first kept
};

// Reading manifests, wrappers and entries.
namespace QMManifestAdditions {
QVariantMap pages(const QVariantMap &wrapper);
QString pageID(const QVariantMap &manifest);
QString guid(const QVariantMap &manifest);
QStringList paths(const QVariantMap &manifest);
QVariantMap entryForKey(const QVariantMap &manifest, const QString &path);
bool isDocumentManifest(const QVariantMap &manifest);
bool comparable(const QVariantMap &manifest, const std::optional<QVariantMap> &other);
bool compareEntry(const QVariantMap &entry, const std::optional<QVariantMap> &other);
}  // namespace QMManifestAdditions
