/*
 * Decides which exported files a publish sends by comparing the digests in the new page manifests
 * with those stored in the document, then reports pages as complete while their files are
 * uploaded. The folder walk supplies relative paths; selection finds the manifest covering each
 * file and leaves a set of pending paths for each page. Completion works through these same sets,
 * so it needs a selection to have run first. One mutex guards this state: public methods take it
 * and the private helpers, called with it held, must not lock it again.
 */
#include "QMChangedFileSelection.h"

#include "QMDocument.h"
#include "QMManifestGenerator.h"
#include "QMPublishingNames.h"
#include "QMStringUtilities.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// Judges the last path component alone: "css/.htaccess" is hidden. A path without a slash is
// judged whole, because lastIndexOf gives -1 and mid then starts at 0.
bool isHiddenName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.mid(slash + 1).startsWith(QLatin1Char('.'));
}

// The upload set and the pending sets both hold paths built here, so they can be matched as plain
// strings.
QString joined(const QString &folder, const QString &relative)
{
    return QMStringUtilities::stripRepeatedPathSeparators(folder + QLatin1Char('/') + relative);
}

// "/out/a.html" gives "/out". Both "/a.html", whose slash is at 0, and a name without a slash give
// "/", where a climb through the parents ends.
QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// Depth first, a folder's files before its subfolders, names in byte order, so the
// files of one folder go up together. Entries are read without a stat each; the
// folders holding a manifest are noted on the way.
void walk(const QString &folder, const QString &prefix, QStringList &out, QStringList *manifestFolders)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    QList<QByteArray> files;
    QList<QByteArray> folders;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // This also skips "." and "..", without which the recursion would not end.
        if (name.startsWith('.')) {
            if (manifestFolders && name == ".qmmanifest.plist")
                manifestFolders->append(folder);
            continue;
        }
        unsigned char type = entry->d_type;
        // Some file systems do not report a type with the entry, so lstat is asked instead. An
        // entry it fails on counts as a file.
        if (type == DT_UNKNOWN) {
            struct stat info;
            const QByteArray path = QFile::encodeName(folder) + '/' + name;
            type = ::lstat(path.constData(), &info) == 0 ? (S_ISDIR(info.st_mode) ? DT_DIR : DT_REG) : DT_REG;
        }
        if (type == DT_DIR)
            folders.append(name);
        else if (type != DT_LNK || !QFileInfo(folder + QLatin1Char('/') + QFile::decodeName(name)).isDir())
            files.append(name);  // exports hold no links to folders; never leave the tree
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const QByteArray &name : std::as_const(files))
        out.append(prefix + QFile::decodeName(name));
    // The folder handle is closed by now, so a deep tree does not keep one open for each level.
    for (const QByteArray &name : std::as_const(folders)) {
        const QString child = QFile::decodeName(name);
        walk(folder + QLatin1Char('/') + child, prefix + child + QLatin1Char('/'), out, manifestFolders);
    }
}

[[noreturn]] void raisePublishingError(const QString &reason)
{
    throw platform::Exception(QStringLiteral("Publishing Error"), reason);
}

}  // namespace

// The empty prefix makes the listed paths relative to the root, while the manifest folders keep
// the root in front. They are appended to manifestFolders, which is not cleared first.
QStringList QMChangedFileSelection::listUploadableFiles(const QString &root, QStringList *manifestFolders)
{
    QStringList files;
    walk(root, QString(), files, manifestFolders);
    return files;
}

void QMChangedFileSelection::readManifests(const QStringList &folders)
{
    // The manifests are read side by side; comparing them with the document's
    // stored manifests stays on the calling thread.
    const QList<std::optional<QVariantMap>> read = QtConcurrent::blockingMapped(
        folders, [](const QString &folder) { return QMManifestGenerator::readManifestWrapperFromPath(folder); });
    // blockingMapped keeps the order of its input, so result i belongs to folder i. A read that
    // gave nothing is kept as an empty optional, and loadWrapper then does not try that folder
    // again.
    m_read.clear();
    for (qsizetype i = 0; i < folders.size(); ++i)
        m_read.insert(QMStringUtilities::stripRepeatedPathSeparators(folders.at(i)), read.at(i));
}

// Turns the manifest of a folder into a wrapper with one entry per page, each paired with the
// stored manifest it may be compared with. Gives null when reading yields nothing, and
// coveringWrapper then goes on to the parent folder.
QMChangedFileSelection::Wrapper *QMChangedFileSelection::loadWrapper(const QString &folder,
                                                                     const QMDocument &document)
{
    using namespace QMManifestAdditions;
    const auto known = m_read.constFind(folder);
    const auto read = known != m_read.constEnd() ? *known : QMManifestGenerator::readManifestWrapperFromPath(folder);
    if (!read)
        return nullptr;
    auto wrapper = std::make_shared<Wrapper>();
    wrapper->folder = folder;
    const QVariantMap pageManifests = pages(*read);
    for (auto it = pageManifests.begin(); it != pageManifests.end(); ++it) {
        PageEntry entry;
        entry.manifest = it.value().toMap();
        entry.pageID = pageID(entry.manifest);
        // The key under which the page is listed serves as its ID when the manifest itself gives
        // none.
        if (entry.pageID.isEmpty())
            entry.pageID = it.key();
        entry.digests = entry.manifest.value(QMManifestKeys::kPageDigests).toMap();
        if (entry.digests.isEmpty())
            raisePublishingError(QStringLiteral("The manifest for the page at \"%1\" contains no files").arg(folder));

        std::optional<QVariantMap> stored;
        // A document manifest that the model does not hold just leaves stored empty, so its files
        // count as new. An ordinary page that the document does not know is an error.
        if (isDocumentManifest(entry.manifest)) {
            const QVariantMap manifests = document.model().documentManifests();
            if (manifests.contains(entry.pageID))
                stored = manifests.value(entry.pageID).toMap();
        } else {
            const QMPage *page = document.pageForUniqueID(entry.pageID);
            if (!page)
                raisePublishingError(
                    QStringLiteral("The manifest for the folder at \"%1\" does not correspond to a page in the site")
                        .arg(folder));
            stored = page->manifest();
        }
        // Each of these steps may leave stored empty, hence the repeated test. The destination
        // comes first, so a manifest published elsewhere is not migrated for nothing.
        if (stored && !m_destination.isEmpty() && !publishedTo(*stored, m_destination))
            stored.reset();
        // A manifest without a version reads as 0 and is treated as that old.
        if (stored && stored->value(QMManifestKeys::kVersion).toLongLong() < QMManifestGenerator::version())
            stored = QMManifestGenerator::migratePageManifest(*stored);
        // From here on, a set entry.stored means that its digests can be compared directly;
        // selectChangedFiles relies on this.
        if (stored && comparable(entry.manifest, stored))
            entry.stored = std::move(stored);
        m_pageFolder.insert(entry.pageID, folder);
        wrapper->pages.append(std::move(entry));
    }
    // The hash holds a shared pointer, so the raw pointer returned here stays valid when the hash
    // grows. It ends when the next selection clears the hash.
    m_wrappers.insert(folder, wrapper);
    return wrapper.get();
}

// Climbs towards the root until a manifest is found and remembers the answer for the folders
// passed. With a manifest in "/out/blog", the first search from "/out/blog/img" stores "/out/blog"
// for both folders, and later files there need one lookup. Without a document it uses only
// wrappers already loaded.
QMChangedFileSelection::Wrapper *QMChangedFileSelection::coveringWrapper(const QString &folder,
                                                                         const QMDocument *document)
{
    QStringList visited;
    QString current = folder;
    Wrapper *found = nullptr;
    for (;;) {
        const auto known = m_covering.constFind(current);
        if (known != m_covering.constEnd()) {
            // An empty string is a remembered "none", as opposed to a folder that has not been
            // searched yet.
            found = known->isEmpty() ? nullptr : m_wrappers.value(*known).get();
            break;
        }
        visited.append(current);
        if (auto wrapper = m_wrappers.constFind(current); wrapper != m_wrappers.constEnd()) {
            found = wrapper->get();
            break;
        }
        if (document && (m_readAll ? m_read.contains(current)
                                     : QFileInfo::exists(current + QLatin1Char('/') + QMManifestKeys::kFileName))) {
            found = loadWrapper(current, *document);
            if (found)
                break;
        }
        // The length test also ends the climb for a path that does not lie below the root.
        if (current == m_root || current.size() <= m_root.size() || current == QLatin1String("/"))
            break;
        current = parentFolder(current);
    }
    // Only a search that was able to load manifests gives an answer worth remembering.
    if (document) {
        for (const QString &each : visited)
            m_covering.insert(each, found ? found->folder : QString(QLatin1String("")));
    }
    return found;
}

QStringList QMChangedFileSelection::selectChangedFiles(const QStringList &files, const QString &root,
                                                       const QMDocument &document,
                                                       const std::optional<QStringList> &manifestFolders)
{
    using namespace QMManifestAdditions;
    std::lock_guard lock(m_mutex);
    m_root = QMStringUtilities::stripRepeatedPathSeparators(root);
    // The climb compares folders with m_root as text, and parentFolder gives no trailing slash.
    // The root "/" has to keep its only character.
    if (m_root.size() > 1 && m_root.endsWith(QLatin1Char('/')))
        m_root.chop(1);
    // Pending sets of an earlier run must go, or completePath would go on reporting its pages.
    m_wrappers.clear();
    m_covering.clear();
    m_pageFolder.clear();
    m_read.clear();
    m_stale.clear();
    m_readAll = manifestFolders.has_value();
    if (manifestFolders)
        readManifests(*manifestFolders);

    QStringList upload;
    upload.reserve(files.size());
    QSet<QString> uploading;
    for (const QString &file : files) {
        const QString path = joined(m_root, file);
        const Wrapper *wrapper = coveringWrapper(parentFolder(path), &document);
        bool unchanged = false;
        if (wrapper) {
            // Digest keys are relative to the manifest's folder: "/out/blog/index.html" under
            // "/out/blog" leaves "/index.html", and the loop makes it "index.html".
            QString relative = path.mid(wrapper->folder.size());
            while (relative.startsWith(QLatin1Char('/')))
                relative.remove(0, 1);
            for (const PageEntry &page : wrapper->pages) {
                // A page without a comparable manifest cannot tell whether the file changed, so
                // the next page is asked.
                if (!page.stored)
                    continue;
                const auto listed = page.digests.constFind(relative);
                if (listed == page.digests.constEnd())
                    continue;
                unchanged = compareEntry(listed->toMap(), entryForKey(*page.stored, relative));
                break;
            }
        }
        // A file with no covering manifest, or listed by no comparable page, goes up as well.
        if (!unchanged) {
            upload.append(file);
            uploading.insert(path);
        }
    }

    // Pending sets: what each page lists that goes up and is new or changed for it.
    for (const auto &wrapper : std::as_const(m_wrappers)) {
        for (PageEntry &page : wrapper->pages) {
            const QVariantMap stored = page.stored ? page.stored->value(QMManifestKeys::kPageDigests).toMap() : QVariantMap();
            for (auto it = page.digests.constBegin(); it != page.digests.constEnd(); ++it) {
                if (isHiddenName(it.key())) {
                    if (!page.stored)
                        platform::log(QStringLiteral("Found . file in manifest: '%1'").arg(it.key()));
                    continue;
                }
                const QString path = joined(wrapper->folder, it.key());
                // Files that stay behind are not waited for. A page whose pending set remains
                // empty is not reported by completePath, which has to remove a path first.
                if (!uploading.contains(path))
                    continue;
                const auto old = stored.constFind(it.key());
                if (old != stored.constEnd())
                    m_stale[page.pageID].append(it.key());
                if (!page.stored || old == stored.constEnd() || !compareEntry(it.value().toMap(), old->toMap()))
                    page.pending.insert(path);
            }
        }
    }
    // The raw manifests served the lookup only; completion works from m_wrappers and m_covering.
    m_read.clear();
    m_readAll = false;
    return upload;
}

QList<QVariantMap> QMChangedFileSelection::completePath(const QString &localPath)
{
    std::lock_guard lock(m_mutex);
    QList<QVariantMap> completed;
    if (m_root.isEmpty() || !localPath.startsWith(m_root))
        return completed;
    const QString path = QMStringUtilities::stripRepeatedPathSeparators(localPath);
    // The null document keeps the upload thread from reading manifests or touching the document.
    Wrapper *wrapper = coveringWrapper(parentFolder(path), nullptr);
    if (!wrapper)
        return completed;
    for (PageEntry &page : wrapper->pages) {
        // Removing fails for a path that is not pending, so a repeated or unrelated path completes
        // nothing.
        if (page.completed || !page.pending.remove(path))
            continue;
        if (page.pending.size() == 1 && !QFileInfo::exists(*page.pending.constBegin()))
            page.pending.clear();
        if (page.pending.isEmpty()) {
            page.completed = true;
            QVariantMap manifest = page.manifest;
            // Stored under the key that publishedTo reads, and in a copy, so page.manifest stays
            // as it was loaded.
            if (!m_destination.isEmpty())
                manifest.insert(QMDestinationKeys::kDestination, m_destination);
            completed.append(manifest);
        }
    }
    return completed;
}

// Five settings decide and other keys are ignored. A key missing on both sides compares as two
// empty strings and matches, as do the number 21 and the text "21".
bool QMChangedFileSelection::publishedTo(const QVariantMap &storedManifest, const QVariantMap &destination)
{
    using namespace QMDestinationKeys;
    const QVariantMap recorded = storedManifest.value(kDestination).toMap();
    if (recorded.isEmpty())
        return false;
    // Compared as text: a number read back from a document may come as another type.
    for (const QString &key : {kProtocol, kServer, kPort, kUser, kPath}) {
        if (recorded.value(key).toString() != destination.value(key).toString())
            return false;
    }
    return true;
}

QHash<QString, QStringList> QMChangedFileSelection::staleEntries() const
{
    std::lock_guard lock(m_mutex);
    return m_stale;
}

// Copies the sets under the lock, so the caller can read them while uploads go on shrinking the
// originals.
QHash<QString, QSet<QString>> QMChangedFileSelection::pendingSets() const
{
    std::lock_guard lock(m_mutex);
    QHash<QString, QSet<QString>> sets;
    for (const auto &wrapper : m_wrappers)
        for (const PageEntry &page : wrapper->pages)
            sets.insert(page.pageID, page.pending);
    return sets;
}
