#include "FHVavaruvo.h"
#include "FHVavaruvo_p.h"

#include "FHUUID.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/ParallelFor.h"
#include "Platform/Xattr.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

using namespace FHVavaruvoPrivate;

namespace {

// The largest "Contents.plist" read. A site of 10,000 pages lists them in about 1 MB.
constexpr qint64 kMaximumIndexBytes = qint64(64) << 20;

// Names the cache folder of a file that cannot carry the UUID attribute.
const QUuid kNameBasedCacheNamespace(QStringLiteral("72696430-1360-4C60-98D0-4ADCE785559A"));

bool lstatPath(const QString &path, struct stat *st) { return ::lstat(native(path).constData(), st) == 0; }

// `name` below the place `where` (the package first read is "").
QString below(const QString &where, const QString &name) { return where.isEmpty() ? name : child(where, name); }

// Why the entry `name` listed in an index (at `path`) cannot be read, or none:
// it must be a single component other than the index, and a real folder or (when
// not `folderOnly`) a regular file. `st` is filled when it exists.
std::optional<QString> entryProblem(const QString &name, const QString &path, struct stat *st, bool folderOnly)
{
    if (!platform::isSingleComponent(name))
        return QStringLiteral("it is not a single file name");
    if (name == kContentsName)
        return QStringLiteral("it names the index");
    if (!lstatPath(path, st))
        return platform::Error::fromErrno(errno).description;
    if (S_ISLNK(st->st_mode))
        return QStringLiteral("it is a symbolic link, which is not followed");
    if (folderOnly && !S_ISDIR(st->st_mode))
        return QStringLiteral("it is not a folder");
    if (!S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode))
        return QStringLiteral("it is not a regular file or folder");
    return std::nullopt;
}

// The symbolic links anywhere inside `folder`, as paths below it, in order.
QStringList symbolicLinksInside(const QString &folder)
{
    QStringList links;
    const QDir base(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink())
            links.append(base.relativeFilePath(it.filePath()));
    }
    links.sort();
    return links;
}

bool sameModificationTime(const struct stat &a, const struct stat &b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A cached copy stands for the stored entry: the same kind (file or folder) with
// the same modification time. A folder's copy gets its time when it is complete.
bool sameKindAndTime(const struct stat &stored, const struct stat &cached)
{
    return (stored.st_mode & S_IFMT) == (cached.st_mode & S_IFMT) && sameModificationTime(stored, cached);
}

std::optional<platform::Error> makeDirectories(const QString &path)
{
    std::error_code ec;
    std::filesystem::create_directories(native(path).toStdString(), ec);
    if (ec)
        return platform::Error::fromErrno(ec.value(), path);
    return std::nullopt;
}

}  // namespace

// ---- reader ----------------------------------------------------------------

// One read of a package and of everything below it: what it left out, and how
// much it may still list and parse. The packages of one nesting level are read
// side by side, each into a node of its own; the nodes are put together and their
// reports joined in reading order afterwards, so the answer is the same at any
// thread count.
class FHVavaruvoReader {
public:
    // `package`: the key of the package first read (StoredFiles::packageKey).
    FHVavaruvoReader(QString cacheRoot, QString package) : m_cacheRoot(std::move(cacheRoot)), m_package(std::move(package)) {}
    // The package at `dir` and everything below it. None with `error` set when it
    // cannot be read, or with exhausted() set when the whole read had to stop.
    FHVavaruvoPtr readAll(const QString &dir, platform::Error *error);
    const FHVavaruvoSkippedEntries &skipped() const { return m_skipped; }
    const std::optional<QString> &exhausted() const { return m_exhausted; }
    // The stored files read, by the files that serve them.
    StoredFiles::Map &storedFiles() { return m_storedFiles; }

private:
    // A stored file and what serves it; `folder` is set while its cache entry is
    // still to be made.
    struct Served {
        qsizetype version = 0;
        QString name;
        QString file;
        struct stat fileStat {};
        QString path;
        struct stat stat {};
        QString folder;
    };

    // One package to read, and what its own index gave.
    struct Node {
        QString dir;
        QString where;  // below the package first read ("" for that one)
        int depth = 1;
        bool isFolder = false;  // found to be a real folder already

        bool read = false;
        platform::Error error;
        QString type;
        std::optional<QString> creator;
        struct Version {
            QVariantMap dictionary;
            FHVavaruvoFileMap files;
            QList<QPair<QString, qsizetype>> subsandwiches;  // name, node
        };
        QList<Version> versions;
        // What it left out, in reading order, with each subsandwich's node at the
        // place where its own report goes.
        QList<std::variant<FHVavaruvoSkippedEntry, qsizetype>> reports;
        QList<Served> served;  // its files, in reading order
        FHVavaruvoPtr vavaruvo;  // put together after every level is read
    };

    // Reads `node`'s index and serves its files; its subsandwiches are appended to
    // `children`, and `node` names them by their place there.
    void readNode(Node &node, QList<Node> *children);
    // Serves `served.file` from its cache entry when that is there already, else
    // names the cache folder its entry is to be made in (or serves it in place).
    void lookUpCacheEntry(Served &served);
    // Makes the entry in the folder made for it (`folderMade`: it exists).
    void makeCacheEntry(Served &served, bool folderMade);
    // Makes the folders and entries that the look-ups asked for: the folders one
    // after the other (they share the cache's own folder, whose lock would only be
    // fought over), the entries side by side.
    void makeCacheEntries(QList<Node> &nodes);
    bool spend(std::atomic<qint64> *left, qint64 amount, const QString &whenExhausted);
    bool isExhausted() const { return m_isExhausted.load(std::memory_order_relaxed); }
    // Lists the cache's folders once, before the first file is served.
    void listCacheFolders();
    void joinReports(const QList<Node> &nodes, qsizetype index);

    QString m_cacheRoot;
    QString m_package;
    // The cache's folders when the read began: a file whose folder is not among
    // them has no entry to look for.
    QSet<QString> m_cacheFolders;
    StoredFiles::Map m_storedFiles;
    FHVavaruvoSkippedEntries m_skipped;
    std::atomic<qint64> m_entriesLeft = FHVavaruvo::kMaximumEntriesPerRead;
    std::atomic<qint64> m_indexBytesLeft = FHVavaruvo::kMaximumIndexBytesPerRead;
    std::mutex m_exhaustedMutex;
    std::atomic<bool> m_isExhausted = false;
    std::optional<QString> m_exhausted;
};

bool FHVavaruvoReader::spend(std::atomic<qint64> *left, qint64 amount, const QString &whenExhausted)
{
    if (left->fetch_sub(amount) >= amount)
        return true;
    std::lock_guard lock(m_exhaustedMutex);
    if (!m_exhausted)
        m_exhausted = whenExhausted;
    m_isExhausted = true;
    return false;
}

void FHVavaruvoReader::listCacheFolders()
{
    DIR *stream = ::opendir(native(m_cacheRoot).constData());
    if (!stream)
        return;
    while (const struct dirent *entry = ::readdir(stream))
        if (entry->d_name[0] != '.')
            m_cacheFolders.insert(QString::fromLatin1(entry->d_name));
    ::closedir(stream);
}

FHVavaruvoPtr FHVavaruvoReader::readAll(const QString &dir, platform::Error *error)
{
    listCacheFolders();
    QList<Node> nodes(1);
    nodes[0].dir = dir;
    // Level by level: a level's nodes are read side by side, and the next level
    // is what they list.
    for (qsizetype first = 0, end = 1; first < end && !isExhausted(); first = end, end = nodes.size()) {
        QList<QList<Node>> children(end - first);
        platform::parallelFor(std::size_t(end - first), [&](std::size_t i) {
            readNode(nodes[first + qsizetype(i)], &children[qsizetype(i)]);
        });
        for (qsizetype i = 0; i < children.size(); ++i) {
            Node &parent = nodes[first + i];
            // The parent names its subsandwiches by their place in `children`.
            const qsizetype base = nodes.size();
            for (Node::Version &version : parent.versions)
                for (auto &subsandwich : version.subsandwiches)
                    subsandwich.second += base;
            for (auto &report : parent.reports)
                if (qsizetype *child = std::get_if<qsizetype>(&report))
                    *child += base;
            nodes.append(std::move(children[i]));
        }
    }
    if (isExhausted())
        return nullptr;
    makeCacheEntries(nodes);

    // Children come after their parents: put together from the last node up.
    for (qsizetype i = nodes.size() - 1; i >= 0; --i) {
        Node &node = nodes[i];
        if (!node.read)
            continue;
        for (const Served &served : std::as_const(node.served)) {
            node.versions[served.version].files.insert(served.name, served.path);
            if (S_ISREG(served.fileStat.st_mode))
                m_storedFiles[FileStamp::of(served.stat).file()].append(
                    {FileStamp::of(served.stat), child(m_package, below(node.where, served.name)), FileStamp::of(served.fileStat)});
        }
        node.served.clear();
        node.vavaruvo = std::make_shared<FHVavaruvo>(node.type, node.creator);
        for (Node::Version &version : node.versions) {
            FHVavaruvoSubsandwichMap subsandwiches;
            for (const auto &[name, child] : std::as_const(version.subsandwiches))
                if (nodes[child].vavaruvo)
                    subsandwiches.insert(name, nodes[child].vavaruvo);
            node.vavaruvo->setVavaruvoFilling(std::make_shared<FHVavaruvoFilling>(std::move(version.dictionary),
                                                                                  std::move(version.files),
                                                                                  std::move(subsandwiches)),
                                              node.vavaruvo->nextVersionNumber());
        }
        node.versions.clear();
    }
    if (!nodes[0].vavaruvo) {
        platform::setError(error, nodes[0].error);
        return nullptr;
    }
    joinReports(nodes, 0);
    return nodes[0].vavaruvo;
}

void FHVavaruvoReader::joinReports(const QList<Node> &nodes, qsizetype index)
{
    const Node &node = nodes[index];
    for (const auto &report : node.reports) {
        if (const FHVavaruvoSkippedEntry *entry = std::get_if<FHVavaruvoSkippedEntry>(&report)) {
            m_skipped.append(*entry);
            continue;
        }
        const Node &child = nodes[std::get<qsizetype>(report)];
        joinReports(nodes, std::get<qsizetype>(report));
        if (!child.vavaruvo) {
            platform::warning(QStringLiteral("Couldn't thaw subsandwich at `%1'").arg(child.dir));
            m_skipped.append({child.where, child.error.description});
        }
    }
}

void FHVavaruvoReader::readNode(Node &node, QList<Node> *children)
{
    const QString &dir = node.dir;
    const QString &where = node.where;
    const auto fail = [&](int code, const QString &cause) {
        node.error = errorWithDescription(code, QStringLiteral("Couldn't read the sandwich at %1: %2").arg(dir, cause));
    };
    const auto skip = [&](const QString &path, const QString &reason) {
        node.reports.append(FHVavaruvoSkippedEntry{path, reason});
    };
    if (isExhausted())
        return;
    if (node.depth > FHVavaruvo::kMaximumNestingDepth) {
        platform::warning(QStringLiteral("Sandwich at `%1' is nested more than %2 levels deep; it is not read")
                              .arg(dir, QString::number(FHVavaruvo::kMaximumNestingDepth)));
        return fail(ELOOP, QStringLiteral("it is nested more than %1 levels deep").arg(FHVavaruvo::kMaximumNestingDepth));
    }
    struct stat dirStat;
    if (!node.isFolder && ::stat(native(dir).constData(), &dirStat) < 0) {
        const int err = errno;
        return fail(err, platform::Error::fromErrno(err).description);
    }
    if (!node.isFolder && !S_ISDIR(dirStat.st_mode))
        return fail(ENOTDIR, QStringLiteral("it is not a folder"));

    // An index is names and small dictionaries; a huge one (a sparse file costs
    // nothing on disk) would only exhaust memory. Opened once, never through a
    // link, and without blocking on a FIFO.
    const QString indexPath = child(dir, kContentsName);
    const QString indexWhere = below(where, kContentsName);
    const int indexFd = ::open(native(indexPath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (indexFd < 0) {
        const platform::Error openError = platform::Error::fromErrno(errno, indexPath);
        return fail(openError.code, openError.description);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeIndex{indexFd};
    struct stat indexStat;
    const bool indexStated = ::fstat(indexFd, &indexStat) == 0;
    if (indexStated && S_ISREG(indexStat.st_mode)) {
        if (indexStat.st_size > kMaximumIndexBytes) {
            platform::warning(QStringLiteral("%1 is %2 bytes long, more than a sandwich index may be (%3 bytes); it is not read")
                                  .arg(indexPath, QString::number(qint64(indexStat.st_size)), QString::number(kMaximumIndexBytes)));
            return fail(EFBIG, QStringLiteral("%1 is %2 bytes long, more than a sandwich index may be (%3 bytes)")
                                   .arg(indexPath, QString::number(qint64(indexStat.st_size)), QString::number(kMaximumIndexBytes)));
        }
        if (!spend(&m_indexBytesLeft, qint64(indexStat.st_size),
                   QStringLiteral("its indexes hold more than %1 bytes").arg(FHVavaruvo::kMaximumIndexBytesPerRead)))
            return;
    }
    platform::MaybeError readError;
    const std::optional<QByteArray> bytes = platform::readOpenFile(indexFd, indexPath, &readError,
                                                                   std::numeric_limits<qint64>::max(),
                                                                   indexStated ? &indexStat : nullptr);
    if (!bytes)
        return fail(readError ? readError->code : EIO, readError ? readError->description : indexPath);
    QString parseError;
    const std::optional<QVariant> parsed = platform::plist::read(*bytes, nullptr, &parseError);
    if (!parsed)
        return fail(EINVAL, QStringLiteral("%1 is not a property list (%2)").arg(indexPath, parseError));
    if (parsed->metaType().id() != QMetaType::QVariantMap)
        return fail(EINVAL, QStringLiteral("%1 is not a dictionary").arg(indexPath));
    const QVariantMap index = parsed->toMap();
    const QVariant type = index.value(kTypeKey);
    const QVariant fillings = index.value(kFillingsKey);
    if (type.metaType().id() != QMetaType::QString)
        return fail(EINVAL, QStringLiteral("%1 has no \"%2\" string").arg(indexPath, kTypeKey));
    if (fillings.metaType().id() != QMetaType::QVariantList)
        return fail(EINVAL, QStringLiteral("%1 has no \"%2\" array").arg(indexPath, kFillingsKey));
    const QVariant creatorValue = index.value(kCreatorKey);
    if (creatorValue.metaType().id() == QMetaType::QString)
        node.creator = creatorValue.toString();
    else if (creatorValue.isValid())
        skip(indexWhere, QStringLiteral("\"%1\" is not a string").arg(kCreatorKey));

    const auto listOf = [](const QVariantMap &entry, const QString &key) {
        const QVariant value = entry.value(key);
        return value.metaType().id() == QMetaType::QVariantList ? value.toList() : QVariantList();
    };
    const QVariantList elements = fillings.toList();
    qint64 listed = elements.size();
    for (const QVariant &element : elements) {
        const QVariantMap entry = element.toMap();
        listed += listOf(entry, kFilesKey).size() + listOf(entry, kSubsandwichesKey).size();
    }
    if (!spend(&m_entriesLeft, listed,
               QStringLiteral("its indexes list more than %1 fillings, files and subsandwiches")
                   .arg(FHVavaruvo::kMaximumEntriesPerRead)))
        return;

    // A null string is no type; the empty string is one.
    node.type = type.toString().isNull() ? QStringLiteral("") : type.toString();
    const auto nameOf = [](const QVariant &value) {
        return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
    };
    // A name belongs to one entry across versions and kinds: the first listing wins.
    QSet<QString> claimed;
    QMap<QString, qint64> relisted;
    const auto claim = [&](const QString &name) {
        if (!platform::isSingleComponent(name))
            return true;  // never an entry; skipped where it is listed
        if (claimed.contains(name)) {
            ++relisted[name];
            return false;
        }
        claimed.insert(name);
        return true;
    };
    const auto listIn = [&](const QVariantMap &entry, const QString &key, qsizetype version) {
        const QVariant value = entry.value(key);
        if (value.isValid() && value.metaType().id() != QMetaType::QVariantList)
            skip(indexWhere, QStringLiteral("\"%1\" of version %2 is not an array").arg(key).arg(version));
        return listOf(entry, key);
    };

    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QVariant &element = elements.at(i);
        if (element.metaType().id() != QMetaType::QVariantMap) {
            platform::warning(QStringLiteral("Skipping filling %1 of sandwich at %2: it is not a dictionary").arg(QString::number(i), dir));
            skip(indexWhere, QStringLiteral("version %1 is not a dictionary").arg(i));
            continue;
        }
        const QVariantMap entry = element.toMap();
        Node::Version version;

        for (const QVariant &value : listIn(entry, kFilesKey, i)) {
            const QString name = nameOf(value);
            if (!claim(name))
                continue;
            const QString path = child(dir, name);
            struct stat st;
            // A regular file, or a real folder (an HTML package); never a symbolic
            // link, a FIFO or a device.
            if (const std::optional<QString> problem = entryProblem(name, path, &st, false)) {
                const QString shown = name.isEmpty() ? value.toString() : name;
                platform::warning(QStringLiteral("Filename `%1' doesn't exist in sandwich at %2").arg(shown, dir));
                skip(below(where, shown), *problem);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                for (const QString &link : symbolicLinksInside(path)) {
                    platform::warning(QStringLiteral("\"%1\" is a symbolic link, which is not followed; left out")
                                          .arg(child(path, link)));
                    skip(below(below(where, name), link), QStringLiteral("it is a symbolic link, which is not followed"));
                }
            }
            Served served;
            served.version = node.versions.size();
            served.name = name;
            served.file = path;
            served.fileStat = st;
            lookUpCacheEntry(served);
            node.served.append(std::move(served));
        }

        for (const QVariant &value : listIn(entry, kSubsandwichesKey, i)) {
            const QString name = nameOf(value);
            if (!claim(name))
                continue;
            const QString path = child(dir, name);
            struct stat st;
            if (const std::optional<QString> problem = entryProblem(name, path, &st, true)) {
                const QString shown = name.isEmpty() ? value.toString() : name;
                platform::warning(QStringLiteral("Subsandwich `%1' doesn't exist in sandwich at %2").arg(shown, dir));
                skip(below(where, shown), *problem);
                continue;
            }
            Node nested;
            nested.dir = path;
            nested.where = below(where, name);
            nested.depth = node.depth + 1;
            nested.isFolder = true;
            version.subsandwiches.append({name, children->size()});
            node.reports.append(children->size());
            children->append(std::move(nested));
        }

        const QVariant dictionary = entry.value(kDictionaryKey);
        if (dictionary.isValid() && dictionary.metaType().id() != QMetaType::QVariantMap)
            skip(indexWhere, QStringLiteral("\"%1\" of version %2 is not a dictionary").arg(kDictionaryKey).arg(i));
        if (dictionary.metaType().id() == QMetaType::QVariantMap)
            version.dictionary = dictionary.toMap();
        node.versions.append(std::move(version));
    }

    for (auto it = relisted.cbegin(); it != relisted.cend(); ++it) {
        platform::warning(QStringLiteral("`%1' is listed %2 more times in sandwich at %3; only its first listing is read")
                              .arg(it.key(), QString::number(it.value()), dir));
        skip(below(where, it.key()),
             QStringLiteral("it is listed %1 more times; only its first listing is read").arg(it.value()));
    }
    node.read = true;
}

// Where a stored file (already checked to be a regular file or folder) is read
// from: an entry in the loading cache, so that the document's own entries can be
// replaced by the next save while what was read stays. A file's entry is a hard
// link of it: nothing here writes a stored file in place (new values replace the
// file), so the two names keep the bytes that were read, and a save over the
// document drops the old tree's name only. Across file systems, and for folders,
// the entry is a time-keeping copy. In place only when the cache cannot hold it.
void FHVavaruvoReader::lookUpCacheEntry(Served &served)
{
    const QString &file = served.file;
    const struct stat &fileStat = served.fileStat;
    served.path = file;
    served.stat = fileStat;
    std::optional<FHUUID> uuid;
    bool stampedNow = false;  // a UUID given just now has no cache folder yet
    if (const std::optional<QByteArray> value =
            platform::xattr::get(file, QString::fromLatin1(kFHVavaruvoUUIDAttributeName), platform::xattr::Links::DontFollow))
        uuid = FHUUID::withData(*value);  // another length counts as none
    if (!uuid) {
        const FHUUID fresh;
        if (const platform::MaybeError failure = setUUIDAttribute(file, fresh.UUIDData())) {
            platform::warning(QStringLiteral("Couldn't retroactively set UUID extended attribute on sandwich file path %1, "
                                             "using in-place (error=%2)")
                                  .arg(file, failure->toString()));
            // Without an attribute the file is still cached, under a name made from
            // what identifies this version of it, so that repeated opens agree.
            const QString absolute = QFileInfo(file).absoluteFilePath();
            const QByteArray key = absolute.toUtf8() + '\n' + QByteArray::number(qint64(fileStat.st_size)) + '\n'
                + QByteArray::number(qint64(fileStat.st_mtim.tv_sec)) + '.'
                + QByteArray::number(qint64(fileStat.st_mtim.tv_nsec));
            uuid = FHUUID(QUuid::createUuidV5(kNameBasedCacheNamespace, key));
        } else {
            uuid = fresh;
            stampedNow = true;
        }
    }

    const QString folderName = uuid->UUIDString();
    const QString folder = child(m_cacheRoot, folderName);
    // A folder that was not there when the read began holds no entry to look for.
    if (!stampedNow && m_cacheFolders.contains(folderName)) {
        const QString cached = child(folder, served.name);
        struct stat cachedStat;
        if (lstatPath(cached, &cachedStat)) {
            if (sameKindAndTime(fileStat, cachedStat)) {
                ::utimensat(AT_FDCWD, native(folder).constData(), nullptr, 0);  // keeps it from pruning
                served.path = cached;
                served.stat = cachedStat;
                return;
            }
            platform::removeItem(cached);
        }
    }
    served.folder = folder;
}

void FHVavaruvoReader::makeCacheEntries(QList<Node> &nodes)
{
    QList<Served *> toMake;
    for (Node &node : nodes)
        for (Served &served : node.served)
            if (!served.folder.isEmpty())
                toMake.append(&served);
    if (toMake.isEmpty())
        return;
    // Each file has a folder of its own, made here the first time, and the cache
    // itself only when it is missing.
    bool cacheMade = false;
    QHash<QString, bool> made;
    made.reserve(toMake.size());
    for (Served *served : std::as_const(toMake)) {
        if (made.contains(served->folder))
            continue;
        std::optional<platform::Error> failure;
        if (::mkdir(native(served->folder).constData(), 0777) < 0 && errno != EEXIST) {
            failure = platform::Error::fromErrno(errno, served->folder);
            if (failure->code == ENOENT && !cacheMade) {
                cacheMade = true;
                failure = makeDirectories(served->folder);
            }
        }
        const bool ok = !failure;
        if (failure) {
            platform::warning(QStringLiteral("Couldn't create directory for cached sandwich file path: %1, using sandwich "
                                             "file in-place at %2 (error=%3)")
                                  .arg(served->folder, served->file, failure->toString()));
        }
        made.insert(served->folder, ok);
    }
    platform::parallelFor(std::size_t(toMake.size()), [&](std::size_t i) {
        Served &served = *toMake[qsizetype(i)];
        makeCacheEntry(served, made.value(served.folder));
    });
}

void FHVavaruvoReader::makeCacheEntry(Served &served, bool folderMade)
{
    const QString folder = std::exchange(served.folder, QString());
    if (!folderMade)
        return;  // served in place
    const QString &file = served.file;
    const QString cached = child(folder, served.name);
    if (S_ISREG(served.fileStat.st_mode) && ::link(native(file).constData(), native(cached).constData()) == 0) {
        served.path = cached;  // the same file: its stat stands as it is
        return;
    }
    struct stat cachedStat;
    QStringList links;  // the reader reports them
    if (const platform::MaybeError failure = platform::copyItem(file, cached, platform::SymbolicLinks::Skip, &links)) {
        // Another reader may have just made the same entry.
        if (lstatPath(cached, &cachedStat) && sameKindAndTime(served.fileStat, cachedStat)) {
            served.path = cached;
            served.stat = cachedStat;
            return;
        }
        platform::warning(QStringLiteral("Couldn't duplicate sandwich file for cached loading from %1 to %2, using "
                                         "sandwich file in-place (error=%3)")
                              .arg(file, cached, failure->toString()));
        return;
    }
    served.path = cached;
    if (lstatPath(cached, &cachedStat))
        served.stat = cachedStat;
}

FHVavaruvoPtr FHVavaruvo::thawFromPath(const QString &path, platform::Error *error, FHVavaruvoSkippedEntries *skipped)
{
    if (skipped)
        skipped->clear();
    if (path.isEmpty()) {
        platform::setError(error, errorWithDescription(EINVAL, QStringLiteral("Couldn't read a sandwich: no path is given")));
        return nullptr;
    }
    FHVavaruvoReader reader(loadingCachePath(), StoredFiles::packageKey(path));
    platform::Error failure;
    FHVavaruvoPtr result = reader.readAll(path, &failure);
    if (const std::optional<QString> &exhausted = reader.exhausted()) {
        platform::setError(error, errorWithDescription(EFBIG, QStringLiteral("Couldn't read the sandwich at %1: %2").arg(path, *exhausted)));
        return nullptr;
    }
    if (!result) {
        platform::setError(error, failure);
        return nullptr;
    }
    if (skipped)
        *skipped = reader.skipped();
    StoredFiles::set(StoredFiles::packageKey(path), std::move(reader.storedFiles()));
    return result;
}

QStringList FHVavaruvo::freezeThawDefaultSupportedPathExtensions() { return QStringList(); }

QString FHVavaruvo::loadingCachePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Quillmere/VavaruvoLoadingCache");
}

int FHVavaruvo::pruneLoadingCache(std::chrono::seconds maxAge)
{
    const QString root = loadingCachePath();
    const time_t cutoff = ::time(nullptr) - time_t(maxAge.count());

    // Cache entries are links of stored files (copies across file systems); entries
    // made by earlier versions may be several links of one file (every save stamped
    // a fresh UUID on the file it linked). Such a file still belongs to a document
    // when it has more links than the cache itself holds.
    using FileKey = QPair<quint64, quint64>;  // device, inode
    struct Folder {
        QString path;
        bool old = false;
        QList<QPair<FileKey, nlink_t>> files;
    };
    QList<Folder> folders;
    QHash<FileKey, nlink_t> linksInCache;
    const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        Folder folder;
        folder.path = child(root, name);
        struct stat st;
        if (!lstatPath(folder.path, &st) || !S_ISDIR(st.st_mode))
            continue;
        folder.old = st.st_mtim.tv_sec <= cutoff;
        const QStringList entries =
            QDir(folder.path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString &entry : entries) {
            struct stat es;
            if (!lstatPath(child(folder.path, entry), &es) || !S_ISREG(es.st_mode))
                continue;
            const FileKey key(quint64(es.st_dev), quint64(es.st_ino));
            folder.files.append({key, es.st_nlink});
            ++linksInCache[key];
        }
        folders.append(folder);
    }

    int removed = 0;
    for (const Folder &folder : std::as_const(folders)) {
        if (!folder.old)
            continue;
        const bool stillUsed = std::any_of(folder.files.cbegin(), folder.files.cend(), [&](const auto &file) {
            return file.second > linksInCache.value(file.first);
        });
        if (!stillUsed && !platform::removeItem(folder.path))
            ++removed;
    }
    return removed;
}
