#include "FHVavaruvo.h"
#include "FHVavaruvo_p.h"

#include "FHTemporaryFilenames.h"
#include "FHUUID.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/Xattr.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kContentsName = QStringLiteral("Contents.plist");
const QString kTypeKey = QStringLiteral("Type");
const QString kCreatorKey = QStringLiteral("Creator");
const QString kFillingsKey = QStringLiteral("VavaruvoFillings");
const QString kSubsandwichesKey = QStringLiteral("Subsandwiches");
const QString kFilesKey = QStringLiteral("Files");
const QString kDictionaryKey = QStringLiteral("Dictionary");

// The largest "Contents.plist" read. A site of 10,000 pages lists them in about 1 MB.
constexpr qint64 kMaximumIndexBytes = qint64(64) << 20;

// Names the cache folder of a file that cannot carry the UUID attribute.
const QUuid kNameBasedCacheNamespace(QStringLiteral("72696430-1360-4C60-98D0-4ADCE785559A"));

std::atomic<int> g_uuidAttributeWriteFailure{0};

QByteArray native(const QString &path) { return QFile::encodeName(path); }

QString child(const QString &dir, const QString &name) { return dir + QLatin1Char('/') + name; }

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

// Whether `path` is `folder` or lies inside it (both resolved).
bool containsPath(const QString &folder, const QString &path)
{
    char realFolder[PATH_MAX];
    char realPath[PATH_MAX];
    if (!::realpath(native(folder).constData(), realFolder) || !::realpath(native(path).constData(), realPath))
        return false;
    const QByteArray f(realFolder);
    const QByteArray p(realPath);
    return p == f || p.startsWith(f == "/" ? f : f + '/');
}

platform::MaybeError setUUIDAttribute(const QString &path, const QByteArray &uuid)
{
    if (const int err = g_uuidAttributeWriteFailure.load())
        return platform::Error::fromErrno(err, path);
    return platform::xattr::set(path, QString::fromLatin1(kFHVavaruvoUUIDAttributeName), uuid,
                                platform::xattr::Links::DontFollow);
}

platform::Error errorWithDescription(int code, const QString &description)
{
    return platform::Error::make(QString::fromLatin1(platform::Error::kPOSIXDomain), code, description);
}

platform::Error describedError(const platform::Error &cause, const QString &description)
{
    return platform::Error::make(cause.domain, cause.code, description);
}

// Case-insensitive, stable over names in code-unit order, so "A" and "a" keep a fixed order.
QVariantList sortedNames(QStringList names)
{
    std::sort(names.begin(), names.end());
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    QVariantList result;
    result.reserve(names.size());
    for (const QString &name : names)
        result.append(name);
    return result;
}

std::optional<platform::Error> makeDirectories(const QString &path)
{
    std::error_code ec;
    std::filesystem::create_directories(native(path).toStdString(), ec);
    if (ec)
        return platform::Error::fromErrno(ec.value(), path);
    return std::nullopt;
}

bool isEmptyDirectory(const QString &path, int *err)
{
    DIR *dir = ::opendir(native(path).constData());
    if (!dir) {
        *err = errno;
        return false;
    }
    bool empty = true;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    *err = empty ? 0 : ENOTEMPTY;
    return empty;
}

void removeChildren(const QString &path)
{
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        platform::removeItem(child(path, name));
}

QString processName()
{
    const QString name = QString::fromLocal8Bit(program_invocation_short_name);
    return name.isEmpty() ? QStringLiteral("Quillmere") : name;
}

size_t hashOfKeys(const QStringList &keys)
{
    size_t h = size_t(keys.size());
    for (const QString &key : keys)
        h += qHash(key);
    return h;
}

bool sameSubsandwiches(const FHVavaruvoSubsandwichMap &a, const FHVavaruvoSubsandwichMap &b)
{
    if (a.size() != b.size())
        return false;
    for (auto ia = a.cbegin(), ib = b.cbegin(); ia != a.cend(); ++ia, ++ib) {
        if (ia.key() != ib.key())
            return false;
        if (ia.value() == ib.value())
            continue;
        if (!ia.value() || !ib.value() || !(*ia.value() == *ib.value()))
            return false;
    }
    return true;
}

// ---- type registry --------------------------------------------------------

struct Registry {
    std::shared_mutex mutex;
    QHash<QString, FHVavaruvoFactory> factories;
};

Registry &registry()
{
    static Registry *shared = new Registry;  // outlives every caller, static destruction included
    return *shared;
}

}  // namespace

// ---- writer ----------------------------------------------------------------

class FHVavaruvoWriter {
public:
    // Writes the package of `vavaruvo` into `dir`, a directory that was empty.
    // Everything written is new, so nothing is replaced in place.
    static bool write(const FHVavaruvo &vavaruvo, const QString &dir, int depth, platform::Error *error);

private:
    static bool fail(platform::Error *out, const platform::Error &error)
    {
        platform::setError(out, error);
        return false;
    }
};

bool FHVavaruvoWriter::write(const FHVavaruvo &vavaruvo, const QString &dir, int depth, platform::Error *error)
{
    QString type;
    std::optional<QString> creator;
    platform::plist::Format format;
    QList<FHVavaruvoFillingPtr> versions;
    {
        std::lock_guard lock(vavaruvo.m_mutex);
        type = vavaruvo.m_type;
        creator = vavaruvo.m_creator;
        format = vavaruvo.m_propertyListFormat;
        versions = vavaruvo.m_versions;
    }
    if (type.isNull())
        return fail(error, errorWithDescription(EINVAL, QStringLiteral("Couldn't write the sandwich at %1: it has no type").arg(dir)));
    if (depth > FHVavaruvo::kMaximumNestingDepth)
        return fail(error, errorWithDescription(ELOOP, QStringLiteral("Couldn't write the sandwich at %1: sandwiches are nested "
                                                                     "more than %2 levels deep")
                                                           .arg(dir, QString::number(FHVavaruvo::kMaximumNestingDepth))));

    QVariantMap index;
    index.insert(kTypeKey, type);
    if (creator)
        index.insert(kCreatorKey, *creator);
    QVariantList fillings;
    QList<QVariantMap> dictionaries;

    for (const FHVavaruvoFillingPtr &filling : versions) {
        const FHVavaruvoSubsandwichMap subsandwiches = filling ? filling->subsandwiches() : FHVavaruvoSubsandwichMap();
        const FHVavaruvoFileMap files = filling ? filling->files() : FHVavaruvoFileMap();
        const QVariantMap dictionary = filling ? filling->dictionary() : QVariantMap();

        QStringList written;
        for (auto it = subsandwiches.cbegin(); it != subsandwiches.cend(); ++it) {
            const QString path = child(dir, it.key());
            std::optional<platform::Error> here;  // a failure at this level, named below
            platform::Error nested;                // a nested write's failure, which names its entry
            if (!platform::isSingleComponent(it.key()) || it.key() == kContentsName)
                here = errorWithDescription(EINVAL, QStringLiteral("`%1' cannot name a subsandwich").arg(it.key()));
            else if (!it.value())
                here = errorWithDescription(EINVAL, QStringLiteral("no sandwich is given for `%1'").arg(it.key()));
            else if (::mkdir(native(path).constData(), 0777) < 0)
                here = platform::Error::fromErrno(errno, path);
            if (here || !write(*it.value(), path, depth + 1, &nested)) {
                const platform::Error &failure = here ? *here : nested;
                platform::log(QStringLiteral("Couldn't write subsandwich `%1' successfully: %2").arg(path, failure.toString()));
                if (!here)
                    return fail(error, nested);
                return fail(error, describedError(*here, QStringLiteral("Couldn't write subsandwich `%1': %2")
                                                             .arg(path, here->toString())));
            }
            written.append(it.key());
        }

        QStringList stored;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString &source = it.value();
            const QString destination = child(dir, it.key());
            std::optional<platform::Error> failure;
            struct stat st;
            if (!platform::isSingleComponent(it.key()) || it.key() == kContentsName) {
                failure = errorWithDescription(EINVAL, QStringLiteral("`%1' cannot name a stored file").arg(it.key()));
            } else if (source.isEmpty() || ::lstat(native(source).constData(), &st) < 0) {
                failure = platform::Error::fromErrno(source.isEmpty() ? ENOENT : errno, source);
            } else {
                // A link to the file itself, never to a symbolic link that names it.
                QString resolved = source;
                char real[PATH_MAX];
                if (S_ISLNK(st.st_mode) && ::realpath(native(source).constData(), real)
                    && ::stat(real, &st) == 0)
                    resolved = QFile::decodeName(real);
                // Folders are stored too: an HTML package ("htmld") is one. They are copied.
                if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
                    failure = errorWithDescription(EINVAL, QStringLiteral("%1: not a regular file or folder").arg(source));
                else if (S_ISDIR(st.st_mode) && containsPath(resolved, dir))
                    failure = errorWithDescription(EINVAL, QStringLiteral("%1: a folder cannot be stored inside itself").arg(source));
                else
                    failure = platform::duplicateItem(resolved, destination, platform::SymbolicLinks::Skip);
            }
            if (failure) {
                const QString line = QStringLiteral("Couldn't duplicate sandwich filling file from %1 to %2: %3")
                                         .arg(source, destination, failure->toString());
                platform::log(line);
                return fail(error, describedError(*failure, line));
            }
            if (const platform::MaybeError stamp = setUUIDAttribute(destination, FHUUID().UUIDData()))
                platform::warning(QStringLiteral("couldn't set extended attributes properly on %1: %2")
                                      .arg(destination, stamp->toString()));
            stored.append(it.key());
        }

        QVariantMap entry;
        entry.insert(kSubsandwichesKey, sortedNames(written));
        entry.insert(kFilesKey, sortedNames(stored));
        entry.insert(kDictionaryKey, dictionary);
        fillings.append(entry);
        dictionaries.append(dictionary);
    }
    index.insert(kFillingsKey, fillings);

    // Text XML cannot carry makes this one index binary; the reader takes both.
    const QByteArray bytes = platform::plist::write(index, platform::plist::writableFormat(index, format));
    if (bytes.isEmpty()) {
        const QString reason = platform::plist::validate(index).value_or(QStringLiteral("the serialiser failed"));
        platform::log(QStringLiteral("Couldn't serialise contents property list: %1").arg(reason));
        for (qsizetype version = 0; version < dictionaries.size(); ++version) {
            platform::log(QStringLiteral("Dictionary for version %1:").arg(version));
            const QVariantMap &dictionary = dictionaries.at(version);
            for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
                platform::log(QStringLiteral("Key `%1' (%2) -> %3")
                                  .arg(it.key(), platform::plist::typeName(QVariant(it.key())),
                                       platform::plist::typeName(it.value())));
        }
        return fail(error, errorWithDescription(EINVAL, QStringLiteral("Couldn't serialise the contents property list of %1: %2")
                                                            .arg(dir, reason)));
    }

    const QString indexPath = child(dir, kContentsName);
    if (const platform::MaybeError failure = platform::writeNewFile(indexPath, bytes)) {
        platform::log(QStringLiteral("Couldn't write property list to %1: %2").arg(indexPath, failure->toString()));
        return fail(error, describedError(*failure, QStringLiteral("Couldn't write property list to %1: %2")
                                                        .arg(indexPath, failure->toString())));
    }
    return true;
}

// ---- reader ----------------------------------------------------------------

// One read of a package and of everything below it: what it left out, and how
// much it may still list and parse.
class FHVavaruvoReader {
public:
    explicit FHVavaruvoReader(QString cacheRoot) : m_cacheRoot(std::move(cacheRoot)) {}
    // The package at `dir`, which lies at `where` below the package first read.
    // None with `error` set when it cannot be read, or with exhausted() set when
    // the whole read has to stop.
    FHVavaruvoPtr read(const QString &dir, const QString &where, int depth, platform::Error *error);
    const FHVavaruvoSkippedEntries &skipped() const { return m_skipped; }
    const std::optional<QString> &exhausted() const { return m_exhausted; }

private:
    QString servedPath(const QString &file, const QString &name, const struct stat &fileStat);
    void skip(const QString &path, const QString &reason) { m_skipped.append({path, reason}); }
    bool spend(qint64 *left, qint64 amount, const QString &whenExhausted);

    QString m_cacheRoot;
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

FHVavaruvoPtr FHVavaruvoReader::read(const QString &dir, const QString &where, int depth, platform::Error *error)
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
    if (::stat(native(dir).constData(), &dirStat) < 0) {
        const int err = errno;
        return fail(err, platform::Error::fromErrno(err).description);
    }
    if (!S_ISDIR(dirStat.st_mode))
        return fail(ENOTDIR, QStringLiteral("it is not a folder"));

    // An index is names and small dictionaries; a huge one (a sparse file costs
    // nothing on disk) would only exhaust memory.
    const QString indexPath = child(dir, kContentsName);
    const QString indexWhere = below(where, kContentsName);
    struct stat indexStat;
    if (lstatPath(indexPath, &indexStat) && S_ISREG(indexStat.st_mode)) {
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
    const std::optional<QByteArray> bytes = platform::readFile(indexPath, &readError, false);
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
            files.insert(name, servedPath(path, name, st));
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
            FHVavaruvoPtr nested = read(path, below(where, name), depth + 1, &nestedError);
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

// Where the stored file `file` (already checked to be a regular file) is read
// from: a hard link (else a time-keeping copy) in the loading cache, so that the
// document's own entries can be replaced by the next save. In place only when the
// cache cannot hold it.
QString FHVavaruvoReader::servedPath(const QString &file, const QString &name, const struct stat &fileStat)
{
    std::optional<FHUUID> uuid;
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
        }
    }

    const QString folder = child(m_cacheRoot, uuid->UUIDString());
    const QString cached = child(folder, name);
    struct stat cachedStat;
    if (lstatPath(cached, &cachedStat)) {
        if (sameKindAndTime(fileStat, cachedStat)) {
            ::utimensat(AT_FDCWD, native(folder).constData(), nullptr, 0);  // keeps it from pruning
            return cached;
        }
        platform::removeItem(cached);
    }
    if (const std::optional<platform::Error> failure = makeDirectories(folder)) {
        platform::warning(QStringLiteral("Couldn't create directory for cached sandwich file path: %1, using sandwich "
                                         "file in-place at %2 (error=%3)")
                              .arg(folder, file, failure->toString()));
        return file;
    }
    QStringList links;  // the reader reports them
    if (const platform::MaybeError failure = platform::duplicateItem(file, cached, platform::SymbolicLinks::Skip, &links)) {
        // Another reader may have just made the same entry.
        if (lstatPath(cached, &cachedStat) && sameKindAndTime(fileStat, cachedStat))
            return cached;
        platform::warning(QStringLiteral("Couldn't duplicate sandwich file for cached loading from %1 to %2, using "
                                         "sandwich file in-place (error=%3)")
                              .arg(file, cached, failure->toString()));
        return file;
    }
    return cached;
}

// ---- FHVavaruvoFilling -----------------------------------------------------

FHVavaruvoFilling::FHVavaruvoFilling(QVariantMap dictionary, FHVavaruvoFileMap files, FHVavaruvoSubsandwichMap subsandwiches)
    : m_dictionary(std::move(dictionary)), m_files(std::move(files)), m_subsandwiches(std::move(subsandwiches))
{
}

FHVavaruvoFilling::~FHVavaruvoFilling() { deleteReferencedFiles(); }

FHVavaruvoFillingPtr FHVavaruvoFilling::vavaruvoFilling() { return std::make_shared<FHVavaruvoFilling>(); }

FHVavaruvoFillingPtr FHVavaruvoFilling::vavaruvoFillingWithDictionary(const QVariantMap &dictionary)
{
    return std::make_shared<FHVavaruvoFilling>(dictionary, FHVavaruvoFileMap(), FHVavaruvoSubsandwichMap());
}

FHVavaruvoFillingPtr FHVavaruvoFilling::vavaruvoFillingWithDictionary(const QVariantMap &dictionary,
                                                                      const FHVavaruvoFileMap &files,
                                                                      const FHVavaruvoSubsandwichMap &subsandwiches)
{
    return std::make_shared<FHVavaruvoFilling>(dictionary, files, subsandwiches);
}

QVariantMap FHVavaruvoFilling::dictionary() const
{
    std::lock_guard lock(m_mutex);
    return m_dictionary;
}

void FHVavaruvoFilling::setDictionary(const QVariantMap &dictionary)
{
    std::lock_guard lock(m_mutex);
    m_dictionary = dictionary;
}

FHVavaruvoFileMap FHVavaruvoFilling::files() const
{
    std::lock_guard lock(m_mutex);
    return m_files;
}

void FHVavaruvoFilling::setFiles(const FHVavaruvoFileMap &files)
{
    std::lock_guard lock(m_mutex);
    m_files = files;
}

FHVavaruvoSubsandwichMap FHVavaruvoFilling::subsandwiches() const
{
    std::lock_guard lock(m_mutex);
    return m_subsandwiches;
}

void FHVavaruvoFilling::setSubsandwiches(const FHVavaruvoSubsandwichMap &subsandwiches)
{
    std::lock_guard lock(m_mutex);
    m_subsandwiches = subsandwiches;
}

bool FHVavaruvoFilling::deleteFilesOnDisposal() const
{
    std::lock_guard lock(m_mutex);
    return m_deleteFilesOnDisposal;
}

void FHVavaruvoFilling::setDeleteFilesOnDisposal(bool deleteFilesOnDisposal)
{
    std::lock_guard lock(m_mutex);
    m_deleteFilesOnDisposal = deleteFilesOnDisposal;
}

FHVavaruvoFillingPtr FHVavaruvoFilling::copy() const
{
    std::lock_guard lock(m_mutex);
    return std::make_shared<FHVavaruvoFilling>(m_dictionary, m_files, m_subsandwiches);
}

FHVavaruvoFillingPtr FHVavaruvoFilling::copyDuplicatingFiles() const
{
    auto result = std::make_shared<FHVavaruvoFilling>(dictionary(), FHVavaruvoFileMap(), subsandwiches());
    const FHVavaruvoFileMap sources = files();
    FHOptionalString folder;
    if (!sources.isEmpty())
        folder = TemporaryFilenames::temporaryDirectoryWithTemplate(
            child(TemporaryFilenames::applicationTemporaryDirectoryRootPath(), processName() + QStringLiteral("-XXXXXX")));
    FHVavaruvoFileMap duplicates;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        const QString destination = folder ? child(*folder, it.key()) : QStringLiteral("(null)");
        platform::MaybeError failure;
        if (!folder)
            failure = errorWithDescription(EIO, QStringLiteral("no temporary folder"));
        else if (!platform::isSingleComponent(it.key()))
            failure = errorWithDescription(EINVAL, QStringLiteral("`%1' is not a file name").arg(it.key()));
        else
            failure = platform::duplicateItem(it.value(), destination, platform::SymbolicLinks::Skip);
        if (failure) {
            platform::log(QStringLiteral("-[FHVavaruvoFilling copyDuplicatingFiles: couldn't duplicate file from %1 to %2: %3")
                              .arg(it.value(), destination, failure->toString()));
            continue;
        }
        duplicates.insert(it.key(), destination);
    }
    result->setFiles(duplicates);
    result->setDeleteFilesOnDisposal(true);
    return result;
}

void FHVavaruvoFilling::deleteReferencedFiles()
{
    FHVavaruvoFileMap files;
    {
        std::lock_guard lock(m_mutex);
        if (!m_deleteFilesOnDisposal)
            return;
        files = m_files;
    }
    for (const QString &path : std::as_const(files))
        if (!path.isEmpty())
            platform::removeItem(path);  // errors ignored
}

bool FHVavaruvoFilling::isEqualToVavaruvoFilling(const FHVavaruvoFilling &other) const
{
    if (this == &other)
        return true;
    return sameSubsandwiches(subsandwiches(), other.subsandwiches()) && files() == other.files()
        && dictionary() == other.dictionary() && deleteFilesOnDisposal() == other.deleteFilesOnDisposal();
}

size_t FHVavaruvoFilling::hash() const
{
    const FHVavaruvoSubsandwichMap subs = subsandwiches();
    const FHVavaruvoFileMap fileMap = files();
    size_t h = hashOfKeys(dictionary().keys()) + hashOfKeys(fileMap.keys()) + hashOfKeys(fileMap.values())
        + hashOfKeys(subs.keys());
    for (const FHVavaruvoPtr &nested : subs)
        h += nested ? nested->hash() : 0;
    return h + (deleteFilesOnDisposal() ? 1 : 0);
}

QString FHVavaruvoFilling::description() const
{
    std::lock_guard lock(m_mutex);
    return QStringLiteral("FHVavaruvoFilling(%1 subsandwiches, %2 files, %3 keys)")
        .arg(m_subsandwiches.size())
        .arg(m_files.size())
        .arg(m_dictionary.size());
}

// ---- FHVavaruvo ------------------------------------------------------------

FHVavaruvo::FHVavaruvo(const QString &type, const std::optional<QString> &creator) : m_type(type), m_creator(creator) {}

FHVavaruvoPtr FHVavaruvo::vavaruvoWithType(const QString &type) { return std::make_shared<FHVavaruvo>(type); }

FHVavaruvoPtr FHVavaruvo::vavaruvoWithType(const QString &type, const std::optional<QString> &creator)
{
    return std::make_shared<FHVavaruvo>(type, creator);
}

void FHVavaruvo::setFactoryClass(const FHVavaruvoFactory &factory, const QString &type)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    if (factory)
        r.factories.insert(type, factory);
    else
        r.factories.remove(type);
}

FHVavaruvoFactory FHVavaruvo::factoryClassForType(const QString &type)
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    return r.factories.value(type);
}

QVariant FHVavaruvo::createWithVavaruvo(const FHVavaruvoPtr &vavaruvo)
{
    if (!vavaruvo)
        return QVariant();
    const FHVavaruvoFactory factory = factoryClassForType(vavaruvo->type());
    return factory ? factory(vavaruvo) : QVariant();
}

FHVavaruvoPtr FHVavaruvo::thawFromPath(const QString &path, platform::Error *error, FHVavaruvoSkippedEntries *skipped)
{
    if (skipped)
        skipped->clear();
    if (path.isEmpty()) {
        platform::setError(error, errorWithDescription(EINVAL, QStringLiteral("Couldn't read a sandwich: no path is given")));
        return nullptr;
    }
    FHVavaruvoReader reader(loadingCachePath());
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

    // Every save stamps a fresh UUID on the very file it links, so one file ends up
    // linked from several cache folders. A file still belongs to a document only when
    // it has more links than the cache itself holds.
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

QString FHVavaruvo::type() const
{
    std::lock_guard lock(m_mutex);
    return m_type;
}

void FHVavaruvo::setType(const QString &type)
{
    std::lock_guard lock(m_mutex);
    m_type = type;
}

std::optional<QString> FHVavaruvo::creator() const
{
    std::lock_guard lock(m_mutex);
    return m_creator;
}

void FHVavaruvo::setCreator(const std::optional<QString> &creator)
{
    std::lock_guard lock(m_mutex);
    m_creator = creator;
}

platform::plist::Format FHVavaruvo::propertyListFormat() const
{
    std::lock_guard lock(m_mutex);
    return m_propertyListFormat;
}

void FHVavaruvo::setPropertyListFormat(platform::plist::Format format)
{
    std::lock_guard lock(m_mutex);
    m_propertyListFormat = format;
}

QList<FHVavaruvoFillingPtr> FHVavaruvo::vavaruvoFillingVersions() const
{
    std::lock_guard lock(m_mutex);
    return m_versions;
}

void FHVavaruvo::setVavaruvoFillingVersions(const QList<FHVavaruvoFillingPtr> &versions)
{
    QList<FHVavaruvoFillingPtr> copy = versions;
    for (FHVavaruvoFillingPtr &filling : copy)
        if (!filling)
            filling = FHVavaruvoFilling::vavaruvoFilling();  // versions run without gaps
    std::lock_guard lock(m_mutex);
    m_versions = copy;
}

FHVavaruvoFillingPtr FHVavaruvo::vavaruvoFillingForVersion(qsizetype version) const
{
    std::lock_guard lock(m_mutex);
    return version >= 0 && version < m_versions.size() ? m_versions.at(version) : nullptr;
}

bool FHVavaruvo::setVavaruvoFilling(const FHVavaruvoFillingPtr &filling, qsizetype version)
{
    std::lock_guard lock(m_mutex);
    if (!filling || version < 0 || version > m_versions.size())
        return false;
    if (version == m_versions.size())
        m_versions.append(filling);
    else
        m_versions[version] = filling;
    return true;
}

bool FHVavaruvo::setDictionary(const QVariantMap &dictionary, qsizetype version)
{
    FHVavaruvoFillingPtr filling = vavaruvoFillingForVersion(version);
    if (!filling)
        filling = FHVavaruvoFilling::vavaruvoFilling();
    filling->setDictionary(dictionary);
    return setVavaruvoFilling(filling, version);
}

bool FHVavaruvo::setFiles(const FHVavaruvoFileMap &files, qsizetype version)
{
    FHVavaruvoFillingPtr filling = vavaruvoFillingForVersion(version);
    if (!filling)
        filling = FHVavaruvoFilling::vavaruvoFilling();
    filling->setFiles(files);
    return setVavaruvoFilling(filling, version);
}

bool FHVavaruvo::setSubsandwiches(const FHVavaruvoSubsandwichMap &subsandwiches, qsizetype version)
{
    FHVavaruvoFillingPtr filling = vavaruvoFillingForVersion(version);
    if (!filling)
        filling = FHVavaruvoFilling::vavaruvoFilling();
    filling->setSubsandwiches(subsandwiches);
    return setVavaruvoFilling(filling, version);
}

qsizetype FHVavaruvo::nextVersionNumber() const
{
    std::lock_guard lock(m_mutex);
    return m_versions.size();
}

bool FHVavaruvo::freezeToPath(const QString &path, bool atomically, platform::Error *error)
{
    if (path.isEmpty()) {
        platform::setError(error, errorWithDescription(EINVAL, QStringLiteral("Couldn't write a sandwich: no path is given")));
        return false;
    }
    if (type().isNull()) {
        platform::setError(error, errorWithDescription(EINVAL, QStringLiteral("Couldn't write the sandwich to %1: it has no type").arg(path)));
        return false;
    }

    if (atomically) {
        platform::DirectorySwap swap(path);
        if (const platform::MaybeError failure = swap.prepare()) {
            platform::setError(error, *failure);
            return false;
        }
        // A failure leaves the working directory to the swap object, which removes it.
        if (!FHVavaruvoWriter::write(*this, swap.workingPath(), 1, error))
            return false;
        // The package that is replaced keeps its permissions (a private one stays
        // private); the owner keeps full access, which the next save needs to remove it.
        struct stat previous;
        if (::stat(native(path).constData(), &previous) == 0 && S_ISDIR(previous.st_mode)
            && ::chmod(native(swap.workingPath()).constData(), (previous.st_mode & 07777) | S_IRWXU) < 0) {
            platform::setError(error, platform::Error::fromErrno(errno, swap.workingPath()));
            return false;
        }
        if (const platform::MaybeError failure = swap.commit()) {
            platform::setError(error, *failure);
            return false;
        }
        return true;
    }

    // In place: only into a new or empty directory, so nothing there is replaced
    // or mixed with what an earlier write left.
    bool created = false;
    struct stat st;
    if (::stat(native(path).constData(), &st) == 0) {
        int err = 0;
        if (!S_ISDIR(st.st_mode)) {
            platform::setError(error, errorWithDescription(ENOTDIR, QStringLiteral("Couldn't write the sandwich to %1: it is not a folder").arg(path)));
            return false;
        }
        if (!isEmptyDirectory(path, &err)) {
            platform::setError(error, err == ENOTEMPTY
                                ? errorWithDescription(ENOTEMPTY, QStringLiteral("Couldn't write the sandwich into %1: the folder is not "
                                                                                 "empty (only an atomic save replaces a sandwich)")
                                                                      .arg(path))
                                : platform::Error::fromErrno(err, path));
            return false;
        }
    } else if (errno != ENOENT || ::mkdir(native(path).constData(), 0777) < 0) {
        platform::setError(error, platform::Error::fromErrno(errno, path));
        return false;
    } else {
        created = true;
    }
    if (FHVavaruvoWriter::write(*this, path, 1, error))
        return true;
    // Leave the place as it was found.
    if (created)
        platform::removeItem(path);
    else
        removeChildren(path);
    return false;
}

FHVavaruvoPtr FHVavaruvo::copy() const
{
    std::lock_guard lock(m_mutex);
    auto result = std::make_shared<FHVavaruvo>(m_type, m_creator);
    result->m_versions = m_versions;
    return result;
}

FHVavaruvoPtr FHVavaruvo::copyDuplicatingFiles() const
{
    const QList<FHVavaruvoFillingPtr> versions = vavaruvoFillingVersions();
    auto result = std::make_shared<FHVavaruvo>(type(), creator());
    for (const FHVavaruvoFillingPtr &filling : versions)
        result->m_versions.append(filling->copyDuplicatingFiles());
    return result;
}

bool FHVavaruvo::isEqualToVavaruvo(const FHVavaruvo &other) const
{
    if (this == &other)
        return true;
    if (type() != other.type() || creator() != other.creator())
        return false;
    const QList<FHVavaruvoFillingPtr> mine = vavaruvoFillingVersions();
    const QList<FHVavaruvoFillingPtr> theirs = other.vavaruvoFillingVersions();
    if (mine.size() != theirs.size())
        return false;
    for (qsizetype i = 0; i < mine.size(); ++i)
        if (mine.at(i) != theirs.at(i) && !(*mine.at(i) == *theirs.at(i)))
            return false;
    return true;
}

size_t FHVavaruvo::hash() const
{
    const std::optional<QString> c = creator();
    size_t h = qHash(type()) + (c ? qHash(*c) : 0);
    for (const FHVavaruvoFillingPtr &filling : vavaruvoFillingVersions())
        h = h * 31 + filling->hash();
    return h;
}

QString FHVavaruvo::description() const
{
    std::lock_guard lock(m_mutex);
    return QStringLiteral("Vavaruvo(Type:'%1'%2, Versions:%3)")
        .arg(m_type, m_creator ? QStringLiteral(", Creator:'%1'").arg(*m_creator) : QString(),
             QString::number(m_versions.size()));
}

namespace FHVavaruvoTesting {
void setUUIDAttributeWriteFailure(int errorNumber) { g_uuidAttributeWriteFailure.store(errorNumber); }
}  // namespace FHVavaruvoTesting
