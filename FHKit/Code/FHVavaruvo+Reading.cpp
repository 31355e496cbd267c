#include "FHVavaruvo.h"
#include "FHVavaruvo_p.h"

#include "FHUUID.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/Xattr.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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
// much it may still list and parse.
class FHVavaruvoReader {
public:
    // `package`: the key of the package first read (StoredFiles::packageKey).
    FHVavaruvoReader(QString cacheRoot, QString package) : m_cacheRoot(std::move(cacheRoot)), m_package(std::move(package)) {}
    // The package at `dir`, which lies at `where` below the package first read.
    // None with `error` set when it cannot be read, or with exhausted() set when
    // the whole read has to stop.
    // `isFolder`: the caller has found `dir` to be a real folder already.
    FHVavaruvoPtr read(const QString &dir, const QString &where, int depth, platform::Error *error, bool isFolder = false);
    const FHVavaruvoSkippedEntries &skipped() const { return m_skipped; }
    const std::optional<QString> &exhausted() const { return m_exhausted; }
    // The stored files read, by the files that serve them.
    StoredFiles::Map &storedFiles() { return m_storedFiles; }

private:
    // `served` is set to what the answer names.
    QString servedPath(const QString &file, const QString &name, const struct stat &fileStat, struct stat *served);
    void skip(const QString &path, const QString &reason) { m_skipped.append({path, reason}); }
    bool spend(qint64 *left, qint64 amount, const QString &whenExhausted);

    QString m_cacheRoot;
    QString m_package;
    StoredFiles::Map m_storedFiles;
    FHVavaruvoSkippedEntries m_skipped;
    qint64 m_entriesLeft = FHVavaruvo::kMaximumEntriesPerRead;
    qint64 m_indexBytesLeft = FHVavaruvo::kMaximumIndexBytesPerRead;
    std::optional<QString> m_exhausted;
};

bool FHVavaruvoReader::spend(qint64 *left, qint64 amount, const QString &whenExhausted)
{
    if (amount > *left) {
        m_exhausted = whenExhausted;
        return false;
    }
    *left -= amount;
    return true;
}

FHVavaruvoPtr FHVavaruvoReader::read(const QString &dir, const QString &where, int depth, platform::Error *error,
                                     bool isFolder)
{
    const auto fail = [&](int code, const QString &cause) -> FHVavaruvoPtr {
        platform::setError(error, errorWithDescription(code, QStringLiteral("Couldn't read the sandwich at %1: %2").arg(dir, cause)));
        return nullptr;
    };
    if (depth > FHVavaruvo::kMaximumNestingDepth) {
        platform::warning(QStringLiteral("Sandwich at `%1' is nested more than %2 levels deep; it is not read")
                              .arg(dir, QString::number(FHVavaruvo::kMaximumNestingDepth)));
        return fail(ELOOP, QStringLiteral("it is nested more than %1 levels deep").arg(FHVavaruvo::kMaximumNestingDepth));
    }
    struct stat dirStat;
    if (!isFolder && ::stat(native(dir).constData(), &dirStat) < 0) {
        const int err = errno;
        return fail(err, platform::Error::fromErrno(err).description);
    }
    if (!isFolder && !S_ISDIR(dirStat.st_mode))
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
    if (::fstat(indexFd, &indexStat) == 0 && S_ISREG(indexStat.st_mode)) {
        if (indexStat.st_size > kMaximumIndexBytes) {
            platform::warning(QStringLiteral("%1 is %2 bytes long, more than a sandwich index may be (%3 bytes); it is not read")
                                  .arg(indexPath, QString::number(qint64(indexStat.st_size)), QString::number(kMaximumIndexBytes)));
            return fail(EFBIG, QStringLiteral("%1 is %2 bytes long, more than a sandwich index may be (%3 bytes)")
                                   .arg(indexPath, QString::number(qint64(indexStat.st_size)), QString::number(kMaximumIndexBytes)));
        }
        if (!spend(&m_indexBytesLeft, qint64(indexStat.st_size),
                   QStringLiteral("its indexes hold more than %1 bytes").arg(FHVavaruvo::kMaximumIndexBytesPerRead)))
            return nullptr;
    }
    platform::MaybeError readError;
    const std::optional<QByteArray> bytes = platform::readOpenFile(indexFd, indexPath, &readError);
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
    std::optional<QString> creator;
    const QVariant creatorValue = index.value(kCreatorKey);
    if (creatorValue.metaType().id() == QMetaType::QString)
        creator = creatorValue.toString();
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
        return nullptr;

    // A null string is no type; the empty string is one.
    const QString typeName = type.toString().isNull() ? QStringLiteral("") : type.toString();
    auto vavaruvo = std::make_shared<FHVavaruvo>(typeName, creator);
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

        FHVavaruvoFileMap files;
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
            struct stat servedStat;
            const QString served = servedPath(path, name, st, &servedStat);
            if (S_ISREG(st.st_mode))
                m_storedFiles[FileStamp::of(servedStat).file()].append(
                    {FileStamp::of(servedStat), child(m_package, below(where, name)), FileStamp::of(st)});
            files.insert(name, served);
        }

        FHVavaruvoSubsandwichMap subsandwiches;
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
            platform::Error nestedError;
            FHVavaruvoPtr nested = read(path, below(where, name), depth + 1, &nestedError, true);
            if (!nested) {
                if (m_exhausted)
                    return nullptr;
                platform::warning(QStringLiteral("Couldn't thaw subsandwich at `%1'").arg(path));
                skip(below(where, name), nestedError.description);
                continue;
            }
            subsandwiches.insert(name, nested);
        }

        const QVariant dictionary = entry.value(kDictionaryKey);
        if (dictionary.isValid() && dictionary.metaType().id() != QMetaType::QVariantMap)
            skip(indexWhere, QStringLiteral("\"%1\" of version %2 is not a dictionary").arg(kDictionaryKey).arg(i));
        auto filling = std::make_shared<FHVavaruvoFilling>(
            dictionary.metaType().id() == QMetaType::QVariantMap ? dictionary.toMap() : QVariantMap(), files,
            subsandwiches);
        vavaruvo->setVavaruvoFilling(filling, vavaruvo->nextVersionNumber());
    }

    for (auto it = relisted.cbegin(); it != relisted.cend(); ++it) {
        platform::warning(QStringLiteral("`%1' is listed %2 more times in sandwich at %3; only its first listing is read")
                              .arg(it.key(), QString::number(it.value()), dir));
        skip(below(where, it.key()),
             QStringLiteral("it is listed %1 more times; only its first listing is read").arg(it.value()));
    }
    return vavaruvo;
}

// Where the stored file `file` (already checked to be a regular file or folder) is
// read from: an entry in the loading cache, so that the document's own entries can
// be replaced by the next save while what was read stays. A file's entry is a hard
// link of it: nothing here writes a stored file in place (new values replace the
// file), so the two names keep the bytes that were read, and a save over the
// document drops the old tree's name only. Across file systems, and for folders,
// the entry is a time-keeping copy. In place only when the cache cannot hold it.
QString FHVavaruvoReader::servedPath(const QString &file, const QString &name, const struct stat &fileStat,
                                     struct stat *served)
{
    *served = fileStat;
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

    const QString folder = child(m_cacheRoot, uuid->UUIDString());
    const QString cached = child(folder, name);
    struct stat cachedStat;
    if (!stampedNow && lstatPath(cached, &cachedStat)) {
        if (sameKindAndTime(fileStat, cachedStat)) {
            ::utimensat(AT_FDCWD, native(folder).constData(), nullptr, 0);  // keeps it from pruning
            *served = cachedStat;
            return cached;
        }
        platform::removeItem(cached);
    }
    // Each file has a folder of its own, made here the first time: made at once, and
    // its parents only when the cache itself is missing.
    const bool made = ::mkdir(native(folder).constData(), 0777) == 0 || errno == EEXIST;
    if (const std::optional<platform::Error> failure = made ? std::nullopt : makeDirectories(folder)) {
        platform::warning(QStringLiteral("Couldn't create directory for cached sandwich file path: %1, using sandwich "
                                         "file in-place at %2 (error=%3)")
                              .arg(folder, file, failure->toString()));
        return file;
    }
    if (S_ISREG(fileStat.st_mode) && ::link(native(file).constData(), native(cached).constData()) == 0)
        return cached;  // the same file: `served` stands as it is
    QStringList links;  // the reader reports them
    if (const platform::MaybeError failure = platform::copyItem(file, cached, platform::SymbolicLinks::Skip, &links)) {
        // Another reader may have just made the same entry.
        if (lstatPath(cached, &cachedStat) && sameKindAndTime(fileStat, cachedStat)) {
            *served = cachedStat;
            return cached;
        }
        platform::warning(QStringLiteral("Couldn't duplicate sandwich file for cached loading from %1 to %2, using "
                                         "sandwich file in-place (error=%3)")
                              .arg(file, cached, failure->toString()));
        return file;
    }
    if (lstatPath(cached, &cachedStat))
        *served = cachedStat;
    return cached;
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
    FHVavaruvoPtr result = reader.read(path, QString(), 1, &failure);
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
