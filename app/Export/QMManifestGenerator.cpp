/*
 * Records the size and MD5 digest of files in property-list manifests and compares such records.
 * Files are hashed into entries, entries are gathered by relative path in a page manifest, and
 * page manifests are stored by page ID in a folder's wrapper. Wrappers to be saved go through
 * writeManifest, which writes at once or, with deferred writes, keeps them in memory until flush()
 * is called. The kept wrappers and the list of their folders change together, and flush() empties
 * both. The reading helpers at the end work on the same maps.
 */
#include "QMManifestGenerator.h"

#include "QMExportFiles.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace QMManifestKeys;

namespace {

QString manifestPath(const QString &folder)
{
    return folder + QLatin1Char('/') + kFileName;
}

// Tests the stored type, because toLongLong() would also turn the string "3" into 3 and anything
// it cannot convert into 0.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong: return true;
    default: return false;
    }
}

}  // namespace

std::optional<QVariantMap> QMManifestGenerator::migratePageManifest(const QVariantMap &manifest)
{
    const QVariant stored = manifest.value(kVersion);
    // A missing version, or one that is no integer, becomes 0 and so ends at the nullopt below
    // without a log line.
    const qint64 found = isNumber(stored) ? stored.toLongLong() : 0;
    if (found == version())
        return manifest;
    if (found == 1) {
        QVariantMap migrated = manifest;
        migrated.insert(kVersion, version());
        return migrated;
    }
    if (found > version())
        platform::log(QStringLiteral("Attempt to migrate manifest version %1, which is greater than the current version %2")
                          .arg(found)
                          .arg(version()));
    return std::nullopt;
}

QVariantMap QMManifestGenerator::newPageManifest(const QString &pageID, const QString &documentGUID)
{
    return {{kVersion, version()},
            {kDigestAlgorithm, kMD5},
            {kPageID, pageID},
            {kDocumentGUID, documentGUID},
            {kCreationDate, QDateTime::currentDateTimeUtc()}};
}

QVariantMap QMManifestGenerator::generateManifestWithPaths(const QStringList &paths, const QString &root,
                                                           const QString &pageID, const QString &documentGUID,
                                                           bool includingDigests)
{
    (void)includingDigests;  // page manifests always carry sizes and digests
    QVariantMap manifest = pageManifestWithPaths(paths, root, pageID, documentGUID);
    addPageManifest(manifest, root, pageID);
    return manifest;
}

QVariantMap QMManifestGenerator::pageManifestWithPaths(
    const QStringList &paths, const QString &root, const QString &pageID, const QString &documentGUID,
    const std::function<std::optional<QVariantMap>(const QString &path)> &known)
{
    QVariantMap manifest = newPageManifest(pageID, documentGUID);
    QVariantMap digests;
    for (const QString &path : paths) {
        const QString full = root + QLatin1Char('/') + path;
        // Asked before the directory check and before any read, so an answer counts even for a
        // path that is not on disk yet. The question uses the full path, the entry is stored under
        // the relative one.
        if (known) {
            if (std::optional<QVariantMap> entry = known(full)) {
                digests.insert(path, *entry);
                continue;
            }
        }
        if (QMExportFiles::isDirectory(full))
            continue;
        digests.insert(path, entryForFile(full));
    }
    // Without entries the key is left out altogether; paths() and entryForKey() then see an empty
    // map.
    if (!digests.isEmpty())
        manifest.insert(kPageDigests, digests);
    return manifest;
}

// There are three cases: a kept wrapper is changed in place, one found on disk is read, extended
// and handed to writeManifest, and where there is none a new one is made around this manifest. A
// page ID already in the wrapper gets its manifest replaced; the other pages stay.
void QMManifestGenerator::addPageManifest(const QVariantMap &manifest, const QString &root, const QString &pageID)
{
    // A kept wrapper is changed where it is kept: a folder of many pages is not
    // copied for each one.
    const auto kept = m_defer ? m_kept.find(root) : m_kept.end();
    std::optional<QVariantMap> read;
    if (kept == m_kept.end()) {
        // The empty test matters because every absolute path starts with "/", and would count as
        // fresh when no tree is set. The added slash keeps "/out/site2" from counting as part of
        // "/out/site".
        const bool fresh = !m_freshTree.isEmpty()
            && (root == m_freshTree || root.startsWith(m_freshTree + QLatin1Char('/')));
        if (!fresh)
            read = readManifestWrapperFromPath(root);
        if (!read) {
            writeManifest(embedManifestInWrapper(manifest), root);
            return;
        }
    }
    QVariantMap &wrapper = kept != m_kept.end() ? *kept : *read;
    // take() removes the map from the wrapper, so the insert below works on a map the wrapper no
    // longer shares and need not copy all its pages first.
    QVariantMap pagesMap = wrapper.take(kPages).toMap();
    pagesMap.insert(pageID, manifest);
    wrapper.insert(kPages, pagesMap);
    // A kept wrapper was already changed through the reference. One read from disk is a local copy
    // and has to be handed over; with deferred writes this is also what makes the next page of the
    // folder find it in m_kept.
    if (read)
        writeManifest(wrapper, root);
}

QVariantMap QMManifestGenerator::entryForFile(const QString &path)
{
    quint64 size = 0;
    const QByteArray digest = md5(path, &size);
    return QVariantMap{{kSize, qint64(size)}, {kDigest, digest}};
}

QVariantMap QMManifestGenerator::entryForOpenFile(int fd)
{
    quint64 size = 0;
    const QByteArray digest = md5(fd, &size);
    return QVariantMap{{kSize, qint64(size)}, {kDigest, digest}};
}

QVariantMap QMManifestGenerator::entryForBytes(const QByteArray &bytes)
{
    return QVariantMap{{kSize, qint64(bytes.size())},
                       {kDigest, QCryptographicHash::hash(bytes, QCryptographicHash::Md5)}};
}

QVariantMap QMManifestGenerator::generateManifestForPath(const QString &folder, const QString &pageID,
                                                         const QString &documentGUID, bool includingDigests)
{
    // A folder without files still gets a manifest, with an empty digest map; only a missing
    // result from digestsForPath stops here.
    const std::optional<QVariantMap> digests = digestsForPath(folder, includingDigests);
    if (!digests)
        return {};
    QVariantMap manifest = newPageManifest(pageID, documentGUID);
    manifest.insert(kPageDigests, *digests);
    // Unlike addPageManifest, this does not merge: pages already listed in the folder's wrapper
    // are dropped.
    writeManifest(embedManifestInWrapper(manifest), folder);
    return manifest;
}

void QMManifestGenerator::addEntryForFile(const QString &relative, QVariantMap &manifest, const QString &root)
{
    // toMap() gives a copy, so the changed map has to be inserted again. A manifest without
    // digests starts from an empty map.
    QVariantMap digests = manifest.value(kPageDigests).toMap();
    digests.insert(relative, entryForFile(root + QLatin1Char('/') + relative));
    manifest.insert(kPageDigests, digests);
}

std::optional<QVariantMap> QMManifestGenerator::locateManifestAtPath(const QString &folder)
{
    const std::optional<QByteArray> bytes = platform::readFile(manifestPath(folder), nullptr, false);
    if (!bytes)
        return std::nullopt;
    const std::optional<QVariant> value = platform::plist::read(*bytes);
    // A property list whose root is not a dictionary counts as no manifest.
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

std::optional<QVariantMap> QMManifestGenerator::locateManifestStartingAtPath(const QString &path, QString *location)
{
    QString current = path;
    // For "/a/b/c" this tries "/a/b/c", "/a/b" and "/a"; then the path is empty and the search
    // ends, so the root folder itself is not looked at. `location` is left unchanged when nothing
    // is found.
    while (!current.isEmpty() && current != QLatin1String("/")) {
        if (std::optional<QVariantMap> found = locateManifestAtPath(current)) {
            if (location)
                *location = current;
            return found;
        }
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash < 0 ? QString() : current.left(slash);
    }
    return std::nullopt;
}

std::optional<QVariantMap> QMManifestGenerator::readManifestWrapperFromPath(const QString &folder)
{
    std::optional<QVariantMap> wrapper = locateManifestAtPath(folder);
    // addPageManifest adds the pages to this same map and writes it back, so digests left here
    // would be saved beside them.
    if (wrapper && !wrapper->contains(kPages))
        wrapper->remove(kPageDigests);
    return wrapper;
}

QByteArray QMManifestGenerator::md5(const QString &path, quint64 *fileSize)
{
    // Non-blocking: opening a FIFO for reading would wait for a writer for good.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (fileSize)
            *fileSize = 0;
        // This is the same result as for an empty regular file; callers cannot tell the two apart.
        return QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5);
    }
    const QByteArray digest = md5(fd, fileSize);
    ::close(fd);
    return digest;
}

QByteArray QMManifestGenerator::md5(int fd, quint64 *fileSize)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    quint64 size = 0;
    struct stat st;
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // is read below.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[1 << 16];
        for (off_t offset = 0;;) {
            // pread() takes its own offset and leaves the descriptor's position alone, so hashing
            // starts at byte 0 wherever the caller has read or written to.
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // the end, or an unreadable file: what was read so far
            hash.addData(QByteArrayView(buffer, qsizetype(n)));
            // Counts the bytes hashed instead of using st_size, so size and digest describe the
            // same bytes even if the file's length changes meanwhile.
            size += quint64(n);
            offset += n;
        }
    }
    if (fileSize)
        *fileSize = size;
    return hash.result();
}

std::optional<QVariantMap> QMManifestGenerator::digestsForPath(const QString &folder, bool includingDigests)
{
    namespace fs = std::filesystem;
    if (!QMExportFiles::isDirectory(folder))
        return std::nullopt;
    QVariantMap digests;
    const fs::path base(QFile::encodeName(folder).toStdString());
    std::error_code ec;
    // The queries in the body share `ec`, but increment() sets or clears it before the condition
    // tests it. So only a failure to open the folder or to advance ends the walk, and the digests
    // gathered until then are returned.
    for (fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        // The manifest's own name starts with a dot, so this also keeps a manifest from listing
        // itself.
        const bool hidden = it->path().filename().string().starts_with('.');
        if (hidden) {
            // Skipping the entry alone would still descend into it; this cancels the descent, so
            // files with ordinary names below a hidden folder are left out too.
            if (it->is_directory(ec) && !it->is_symlink(ec))
                it.disable_recursion_pending();
            continue;
        }
        // is_regular_file() follows links, so a link to a file has to be ruled out separately.
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        // With the base "/out/site", the file "/out/site/img/a.png" is listed as "img/a.png".
        const QString relative =
            QFile::decodeName(QByteArray::fromStdString(fs::relative(it->path(), base, ec).generic_string()));
        if (!includingDigests) {
            // The empty entry still records that the file exists, but compareEntry() never finds
            // it equal to anything.
            digests.insert(relative, QVariantMap());
            continue;
        }
        quint64 size = 0;
        const QByteArray digest = md5(QFile::decodeName(QByteArray::fromStdString(it->path().string())), &size);
        digests.insert(relative, QVariantMap{{kSize, qint64(size)}, {kDigest, digest}});
    }
    return digests;
}

QVariantMap QMManifestGenerator::embedManifestInWrapper(const QVariantMap &manifest)
{
    return {{kPages, QVariantMap{{manifest.value(kPageID).toString(), manifest}}},
            {kDigestAlgorithm, kMD5},
            {kVersion, version()}};
}

void QMManifestGenerator::writeManifest(const QVariantMap &wrapper, const QString &folder)
{
    if (!m_defer) {
        writeNow(wrapper, folder);
        return;
    }
    // A folder is listed only when first kept; a later wrapper replaces the earlier one and the
    // folder keeps its place. The list gives flush() a fixed order, which a QHash does not have.
    if (!m_kept.contains(folder))
        m_order.append(folder);
    m_kept.insert(folder, wrapper);
}

bool QMManifestGenerator::writeNow(const QVariantMap &wrapper, const QString &folder, bool sync)
{
    const QByteArray bytes = platform::plist::write(wrapper, platform::plist::Format::XML);
    // Empty output counts as a failure before the file is touched.
    if (bytes.isEmpty())
        return false;
    if (const platform::MaybeError error = QMExportFiles::writeFile(bytes, manifestPath(folder), sync)) {
        platform::warning(QStringLiteral("Could not write the manifest of %1: %2").arg(folder, error->description));
        return false;
    }
    return true;
}

QStringList QMManifestGenerator::flush(bool syncEachFile)
{
    QStringList failed;
    for (const QString &folder : std::as_const(m_order)) {
        // One failed folder does not stop the rest from being written.
        if (!writeNow(m_kept.value(folder), folder, syncEachFile))
            failed.append(folder);
    }
    // Wrappers that failed are forgotten too, so a second flush() does not retry them. A later
    // addPageManifest reads the folder's file again, unless the folder lies in the fresh tree.
    m_kept.clear();
    m_order.clear();
    return failed;
}

namespace QMManifestAdditions {

QVariantMap pages(const QVariantMap &wrapper) { return wrapper.value(kPages).toMap(); }
QString pageID(const QVariantMap &manifest) { return manifest.value(kPageID).toString(); }
QString guid(const QVariantMap &manifest) { return manifest.value(kDocumentGUID).toString(); }
QStringList paths(const QVariantMap &manifest) { return manifest.value(kPageDigests).toMap().keys(); }

QVariantMap entryForKey(const QVariantMap &manifest, const QString &path)
{
    return manifest.value(kPageDigests).toMap().value(path).toMap();
}

bool isDocumentManifest(const QVariantMap &manifest)
{
    return pageID(manifest).startsWith(QLatin1String("qm:"));
}

bool comparable(const QVariantMap &manifest, const std::optional<QVariantMap> &other)
{
    if (!other)
        return false;
    const QVariant v1 = manifest.value(kVersion), v2 = other->value(kVersion);
    const QVariant a1 = manifest.value(kDigestAlgorithm), a2 = other->value(kDigestAlgorithm);
    // The types are tested first because missing values would convert to 0 and to an empty string
    // and so look equal: two manifests that both lack a version are not comparable.
    return isNumber(v1) && isNumber(v2) && v1.toLongLong() == v2.toLongLong() && a1.typeId() == QMetaType::QString
           && a2.typeId() == QMetaType::QString && a1.toString() == a2.toString();
}

bool compareEntry(const QVariantMap &entry, const std::optional<QVariantMap> &other)
{
    if (!other)
        return false;
    const QVariant s1 = entry.value(kSize), s2 = other->value(kSize);
    const QVariant d1 = entry.value(kDigest), d2 = other->value(kDigest);
    // Sizes are compared as numbers since isNumber() admits four integer types, and the same size
    // may be held in different ones. An entry without size or digest equals nothing, not even
    // itself.
    return isNumber(s1) && isNumber(s2) && d1.typeId() == QMetaType::QByteArray && d2.typeId() == QMetaType::QByteArray
           && s1.toLongLong() == s2.toLongLong() && d1.toByteArray() == d2.toByteArray();
}

}  // namespace QMManifestAdditions
