#include "FHVavaruvo.h"
#include "FHVavaruvo_p.h"

#include "FHUUID.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHVavaruvoPrivate;

namespace {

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

}  // namespace

// ---- writer ----------------------------------------------------------------

class FHVavaruvoWriter {
public:
    // One write of a package and everything below it.
    struct Run {
        QString working;  // where the package is written
        QString target;   // where it ends up: `working` unless it is swapped in
        StoredFiles::Map replaced;  // of the package that the write replaces
        QHash<QPair<quint64, quint64>, qsizetype> taken;  // entries of `replaced` tried so far
        StoredFiles::Map written;   // what the new package holds
    };
    // Writes the package of `vavaruvo` into `dir`, a directory that was empty.
    // Everything written is new, so nothing is replaced in place.
    static bool write(const FHVavaruvo &vavaruvo, const QString &dir, int depth, Run &run, platform::Error *error);

private:
    // Puts the regular file `source` (found as `st`) at `destination`: a link of
    // the replaced package's own stored file when that holds the same, unchanged
    // bytes (`linked` is then set); else a copy with data of its own.
    static platform::MaybeError store(const QString &source, const struct stat &st, const QString &destination, Run &run,
                                      bool *linked);

    static bool fail(platform::Error *out, const platform::Error &error)
    {
        platform::setError(out, error);
        return false;
    }
};

platform::MaybeError FHVavaruvoWriter::store(const QString &source, const struct stat &st, const QString &destination,
                                             Run &run, bool *linked)
{
    *linked = false;
    const FileStamp holder = FileStamp::of(st);
    const auto found = run.replaced.constFind(holder.file());
    if (found != run.replaced.cend()) {
        // Each stored file goes into the new tree once; another holder of the same
        // bytes gets a copy.
        qsizetype &next = run.taken[holder.file()];
        while (next < found->size()) {
            const StoredFiles::Entry &entry = found->at(next++);
            struct stat stored;
            if (entry.holder == holder && ::lstat(native(entry.stored).constData(), &stored) == 0
                && S_ISREG(stored.st_mode) && FileStamp::of(stored) == entry.storedStamp
                && ::link(native(entry.stored).constData(), native(destination).constData()) == 0) {
                *linked = true;
                return std::nullopt;
            }
        }
    }
    return platform::copyItem(source, destination);
}

bool FHVavaruvoWriter::write(const FHVavaruvo &vavaruvo, const QString &dir, int depth, Run &run, platform::Error *error)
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
            if (here || !write(*it.value(), path, depth + 1, run, &nested)) {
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
            bool linked = false;
            if (!platform::isSingleComponent(it.key()) || it.key() == kContentsName) {
                failure = errorWithDescription(EINVAL, QStringLiteral("`%1' cannot name a stored file").arg(it.key()));
            } else if (source.isEmpty() || ::lstat(native(source).constData(), &st) < 0) {
                failure = platform::Error::fromErrno(source.isEmpty() ? ENOENT : errno, source);
            } else {
                // The file itself, never a symbolic link that names it.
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
                else if (S_ISDIR(st.st_mode))
                    failure = platform::copyItem(resolved, destination, platform::SymbolicLinks::Skip);
                else
                    failure = store(resolved, st, destination, run, &linked);
            }
            if (failure) {
                const QString line = QStringLiteral("Couldn't duplicate sandwich filling file from %1 to %2: %3")
                                         .arg(source, destination, failure->toString());
                platform::log(line);
                return fail(error, describedError(*failure, line));
            }
            // A linked file is the same version of the same file: it keeps its UUID,
            // and with it the loading cache's entry of it.
            if (const platform::MaybeError stamp = linked ? std::nullopt : setUUIDAttribute(destination, FHUUID().UUIDData()))
                platform::warning(QStringLiteral("couldn't set extended attributes properly on %1: %2")
                                      .arg(destination, stamp->toString()));
            struct stat written;
            if (S_ISREG(st.st_mode) && ::lstat(native(destination).constData(), &written) == 0)
                run.written[FileStamp::of(st).file()].append(
                    {FileStamp::of(st), run.target + destination.mid(run.working.size()), FileStamp::of(written)});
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
        FHVavaruvoWriter::Run run{swap.workingPath(), StoredFiles::packageKey(path), {}, {}, {}};
        run.replaced = StoredFiles::of(run.target);
        if (!FHVavaruvoWriter::write(*this, swap.workingPath(), 1, run, error))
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
        StoredFiles::set(run.target, std::move(run.written));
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
    // Nothing is replaced, so every file is a copy.
    FHVavaruvoWriter::Run run{path, StoredFiles::packageKey(path), {}, {}, {}};
    if (FHVavaruvoWriter::write(*this, path, 1, run, error)) {
        StoredFiles::set(run.target, std::move(run.written));
        return true;
    }
    // Leave the place as it was found.
    if (created)
        platform::removeItem(path);
    else
        removeChildren(path);
    return false;
}
