#include "QMChangedFileSelection.h"

#include "QMDocument.h"
#include "QMManifestGenerator.h"
#include "QMPublishingNames.h"
#include "QMStringUtilities.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool isHiddenName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.mid(slash + 1).startsWith(QLatin1Char('.'));
}

QString joined(const QString &folder, const QString &relative)
{
    return QMStringUtilities::stripRepeatedPathSeparators(folder + QLatin1Char('/') + relative);
}

QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// Depth first, a folder's files before its subfolders, names in byte order, so the
// files of one folder go up together.
void walk(const QString &folder, const QString &prefix, QStringList &out)
{
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QList<QFileInfo> folders;
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().startsWith(QLatin1Char('.')))
            continue;
        if (entry.isDir())
            folders.append(entry);
        else
            out.append(prefix + entry.fileName());
    }
    for (const QFileInfo &entry : folders) {
        if (entry.isSymLink())
            continue;  // exports hold no links to folders; never leave the tree
        walk(entry.filePath(), prefix + entry.fileName() + QLatin1Char('/'), out);
    }
}

[[noreturn]] void raisePublishingError(const QString &reason)
{
    throw platform::Exception(QStringLiteral("Publishing Error"), reason);
}

}  // namespace

QStringList QMChangedFileSelection::listUploadableFiles(const QString &root)
{
    QStringList files;
    walk(root, QString(), files);
    return files;
}

QMChangedFileSelection::Wrapper *QMChangedFileSelection::loadWrapper(const QString &folder,
                                                                     const QMDocument &document)
{
    using namespace QMManifestAdditions;
    auto read = QMManifestGenerator::readManifestWrapperFromPath(folder);
    if (!read)
        return nullptr;
    auto wrapper = std::make_shared<Wrapper>();
    wrapper->folder = folder;
    const QVariantMap pageManifests = pages(*read);
    for (auto it = pageManifests.begin(); it != pageManifests.end(); ++it) {
        PageEntry entry;
        entry.manifest = it.value().toMap();
        entry.pageID = pageID(entry.manifest);
        if (entry.pageID.isEmpty())
            entry.pageID = it.key();
        entry.digests = entry.manifest.value(QMManifestKeys::kPageDigests).toMap();
        if (entry.digests.isEmpty())
            raisePublishingError(QStringLiteral("The manifest for the page at \"%1\" contains no files").arg(folder));

        std::optional<QVariantMap> stored;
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
        if (stored && stored->value(QMManifestKeys::kVersion).toLongLong() < QMManifestGenerator::version())
            stored = QMManifestGenerator::migratePageManifest(*stored);
        if (stored && comparable(entry.manifest, stored))
            entry.stored = std::move(stored);
        m_pageFolder.insert(entry.pageID, folder);
        wrapper->pages.append(std::move(entry));
    }
    m_wrappers.insert(folder, wrapper);
    return wrapper.get();
}

QMChangedFileSelection::Wrapper *QMChangedFileSelection::coveringWrapper(const QString &folder,
                                                                         const QMDocument *document)
{
    QStringList visited;
    QString current = folder;
    Wrapper *found = nullptr;
    for (;;) {
        const auto known = m_covering.constFind(current);
        if (known != m_covering.constEnd()) {
            found = known->isEmpty() ? nullptr : m_wrappers.value(*known).get();
            break;
        }
        visited.append(current);
        if (auto wrapper = m_wrappers.constFind(current); wrapper != m_wrappers.constEnd()) {
            found = wrapper->get();
            break;
        }
        if (document && QFileInfo::exists(current + QLatin1Char('/') + QMManifestKeys::kFileName)) {
            found = loadWrapper(current, *document);
            if (found)
                break;
        }
        if (current == m_root || current.size() <= m_root.size() || current == QLatin1String("/"))
            break;
        current = parentFolder(current);
    }
    if (document) {
        for (const QString &each : visited)
            m_covering.insert(each, found ? found->folder : QString(QLatin1String("")));
    }
    return found;
}

QStringList QMChangedFileSelection::selectChangedFiles(const QStringList &files, const QString &root,
                                                       const QMDocument &document)
{
    using namespace QMManifestAdditions;
    std::lock_guard lock(m_mutex);
    m_root = QMStringUtilities::stripRepeatedPathSeparators(root);
    if (m_root.size() > 1 && m_root.endsWith(QLatin1Char('/')))
        m_root.chop(1);
    m_wrappers.clear();
    m_covering.clear();
    m_pageFolder.clear();

    QStringList upload;
    upload.reserve(files.size());
    QSet<QString> uploading;
    for (const QString &file : files) {
        const QString path = joined(m_root, file);
        const Wrapper *wrapper = coveringWrapper(parentFolder(path), &document);
        bool unchanged = false;
        if (wrapper) {
            QString relative = path.mid(wrapper->folder.size());
            while (relative.startsWith(QLatin1Char('/')))
                relative.remove(0, 1);
            for (const PageEntry &page : wrapper->pages) {
                if (!page.stored)
                    continue;
                const auto listed = page.digests.constFind(relative);
                if (listed == page.digests.constEnd())
                    continue;
                unchanged = compareEntry(listed->toMap(), entryForKey(*page.stored, relative));
                break;
            }
        }
        if (!unchanged) {
            upload.append(file);
            uploading.insert(path);
        }
    }

    // Pending sets: what each page lists that goes up and is new or changed for it.
    for (const auto &wrapper : std::as_const(m_wrappers)) {
        for (PageEntry &page : wrapper->pages) {
            for (auto it = page.digests.constBegin(); it != page.digests.constEnd(); ++it) {
                if (isHiddenName(it.key())) {
                    if (!page.stored)
                        platform::log(QStringLiteral("Found . file in manifest: '%1'").arg(it.key()));
                    continue;
                }
                const QString path = joined(wrapper->folder, it.key());
                if (!uploading.contains(path))
                    continue;
                if (!page.stored || !compareEntry(it.value().toMap(), entryForKey(*page.stored, it.key())))
                    page.pending.insert(path);
            }
        }
    }
    return upload;
}

QList<QVariantMap> QMChangedFileSelection::completePath(const QString &localPath)
{
    std::lock_guard lock(m_mutex);
    QList<QVariantMap> completed;
    if (m_root.isEmpty() || !localPath.startsWith(m_root))
        return completed;
    const QString path = QMStringUtilities::stripRepeatedPathSeparators(localPath);
    Wrapper *wrapper = coveringWrapper(parentFolder(path), nullptr);
    if (!wrapper)
        return completed;
    for (PageEntry &page : wrapper->pages) {
        if (page.completed || !page.pending.remove(path))
            continue;
        if (page.pending.size() == 1 && !QFileInfo::exists(*page.pending.constBegin()))
            page.pending.clear();
        if (page.pending.isEmpty()) {
            page.completed = true;
            completed.append(page.manifest);
        }
    }
    return completed;
}

QHash<QString, QSet<QString>> QMChangedFileSelection::pendingSets() const
{
    std::lock_guard lock(m_mutex);
    QHash<QString, QSet<QString>> sets;
    for (const auto &wrapper : m_wrappers)
        for (const PageEntry &page : wrapper->pages)
            sets.insert(page.pageID, page.pending);
    return sets;
}
