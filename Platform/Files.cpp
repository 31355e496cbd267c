#include "Platform/Files.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <new>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

// Reads up to this size never ask how much memory there is.
constexpr qint64 kAlwaysReadableBytes = qint64(1) << 20;

// Memory and swap together: more than the process could ever hold.
qint64 memoryBytes()
{
    struct sysinfo info;
    if (::sysinfo(&info) != 0 || info.mem_unit == 0)
        return std::numeric_limits<qint64>::max();
    const quint64 units = quint64(info.totalram) + quint64(info.totalswap);
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) / info.mem_unit;
    return units >= limit ? std::numeric_limits<qint64>::max() : qint64(units * info.mem_unit);
}

QString displayPath(const QByteArray &path) { return QFile::decodeName(path); }

Error errorAt(int err, const QByteArray &path) { return Error::fromErrno(err, displayPath(path)); }

QByteArray withoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray lastComponent(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

int closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

// Makes a rename or a new entry in `dir` durable. Some file systems refuse fsync
// on directories (EINVAL); there is nothing more to do there.
void syncDirectory(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        warning(QStringLiteral("Couldn't open %1 to flush it: %2").arg(displayPath(dir), Error::fromErrno(errno).description));
        return;
    }
    int rc;
    do
        rc = ::fsync(fd);
    while (rc < 0 && errno == EINTR);
    // A failure here comes after the rename already took effect: reporting the
    // operation as failed would make callers believe the old content is still there.
    if (rc < 0 && errno != EINVAL)
        warning(QStringLiteral("Couldn't flush directory %1: %2").arg(displayPath(dir), Error::fromErrno(errno).description));
    ::close(fd);
}

bool hasTemplateSuffix(const QByteArray &pathTemplate)
{
    return pathTemplate.endsWith("XXXXXX") && !lastComponent(pathTemplate).isEmpty();
}

// The six trailing X's replaced by letters and digits.
QByteArray fillTemplate(const QByteArray &pathTemplate)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray result = pathTemplate;
    for (qsizetype i = result.size(); i > 0 && i > result.size() - 6 && result[i - 1] == 'X'; --i)
        result[i - 1] = kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))];
    return result;
}

Error badTemplate(const QByteArray &pathTemplate)
{
    return Error::make(QString::fromLatin1(Error::kPOSIXDomain), EINVAL,
                       QStringLiteral("%1: a template must end in XXXXXX").arg(displayPath(pathTemplate)));
}

constexpr int kUniqueNameAttempts = 1000;

// Creates a new file exclusively from the template; answers the open descriptor.
int makeUniqueFile(const QByteArray &pathTemplate, mode_t mode, QByteArray *made)
{
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const QByteArray candidate = fillTemplate(pathTemplate);
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            *made = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool makeUniqueDirectoryNative(const QByteArray &pathTemplate, mode_t mode, QByteArray *made)
{
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const QByteArray candidate = fillTemplate(pathTemplate);
        if (::mkdir(candidate.constData(), mode) == 0) {
            *made = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// Makes an empty placeholder "<p>.old.XXXXXX" of the kind `p` is, for `p` to be
// renamed onto, so that no one else's entry can be replaced by it. Answers false
// (errno set) when none could be made.
bool makeAsidePlaceholder(const QByteArray &p, bool directory, QByteArray *made)
{
    const QByteArray pathTemplate = p + ".old.XXXXXX";
    if (directory)
        return makeUniqueDirectoryNative(pathTemplate, 0700, made);
    const int placeholder = makeUniqueFile(pathTemplate, 0600, made);
    if (placeholder < 0)
        return false;
    ::close(placeholder);
    return true;
}

int writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        data += n;
        size -= n;
    }
    return 0;
}

int syncFile(int fd)
{
    int rc;
    do
        rc = ::fsync(fd);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// Removes the entry `name` of the open folder `parent` (AT_FDCWD: `name` is a path)
// and, when it is a folder, everything below it first; links are removed, never
// followed. Each entry is removed as what it was listed as, so that no call is
// made to fail on purpose. Answers 0 or the errno of the first failure.
int removeAt(int parent, const char *name, bool folder)
{
    if (!folder) {
        if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
            return 0;
        if (errno != EISDIR)
            return errno;  // else it became a folder since it was listed
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        if (errno == ENOTDIR || errno == ELOOP)  // no longer a folder
            return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : errno;
        return errno;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int first = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *child = entry->d_name;
        if (child[0] == '.' && (!child[1] || (child[1] == '.' && !child[2])))
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = ::fstatat(fd, child, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (const int error = removeAt(fd, child, isFolder); error && !first)
            first = error;
    }
    ::closedir(dir);
    if (first)
        return first;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

MaybeError removeNative(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? std::nullopt : MaybeError(errorAt(errno, path));
    if (const int error = removeAt(AT_FDCWD, path.constData(), S_ISDIR(st.st_mode)))
        return errorAt(error, path);
    return std::nullopt;
}

// ---- copying -------------------------------------------------------------

// Copies the bytes of `in` from its offset to `out` at its offset, `length` of
// them or (-1) up to the end, in the kernel where it can.
int copyStream(int in, int out, off_t length = -1)
{
    const auto wanted = [&length](size_t most) {
        return length < 0 ? most : size_t(std::min<off_t>(length, off_t(most)));
    };
    bool copiedAny = false;
    while (length != 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, wanted(size_t(1) << 30), 0);
        if (n > 0) {
            copiedAny = true;
            if (length > 0)
                length -= n;
            continue;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP
            || errno == EPERM || errno == ETXTBSY;
        if (copiedAny || !unsupported)
            return -1;
        break;
    }
    char buffer[1 << 16];
    while (length != 0) {
        const ssize_t n = ::read(in, buffer, wanted(sizeof buffer));
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (writeAll(out, buffer, n) < 0)
            return -1;
        if (length > 0)
            length -= n;
    }
    return 0;
}

// Copies the content of the regular file `in` (described by `st`, at offset 0) to
// the empty file `out`. A file with holes (fewer blocks than its size) is copied
// stretch by stretch of data, so that its holes stay holes: a plain copy would
// write every hole out in full.
int copyContents(int in, int out, const struct stat &st)
{
    // The size is known, so the copy ends there without asking once more for the
    // end; a file that tells no size (as some kernel files do) is read to its end.
    if (st.st_blocks * 512 >= st.st_size)
        return copyStream(in, out, st.st_size > 0 ? st.st_size : -1);
    for (off_t offset = 0;;) {
        const off_t data = ::lseek(in, offset, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;  // only a hole is left
        if (data < 0)  // a file system that cannot tell holes: copy it all
            return offset == 0 ? copyStream(in, out) : -1;
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || ::lseek(in, data, SEEK_SET) < 0 || ::lseek(out, data, SEEK_SET) < 0
            || copyStream(in, out, hole - data) < 0)
            return -1;
        offset = hole;
    }
    // The copy ends where the file ends now, also where that is in a hole.
    const off_t end = ::lseek(in, 0, SEEK_END);
    if (end < 0)
        return -1;
    int rc;
    do
        rc = ::ftruncate(out, end);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// Permission bits only: a copy owned by whoever copies must not carry set-id bits.
constexpr mode_t kCopiedModeBits = 0777;

// File systems that have answered that they make no reflinks: their files are
// copied without asking again.
std::mutex cloneLessDevicesLock;
QSet<dev_t> cloneLessDevices;

bool clone(int out, int in, dev_t device)
{
    {
        const std::lock_guard<std::mutex> guard(cloneLessDevicesLock);
        if (cloneLessDevices.contains(device))
            return false;
    }
    if (::ioctl(out, FICLONE, in) == 0)
        return true;
    // Not EXDEV: another pair of file systems may still clone.
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == ENOSYS) {
        const std::lock_guard<std::mutex> guard(cloneLessDevicesLock);
        cloneLessDevices.insert(device);
    }
    return false;
}

// Copies the open regular file `in` to the new file `to`, with its permission bits
// and times.
MaybeError copyOpen(int in, const QByteArray &from, const QByteArray &to, bool *createdTo)
{
    struct stat st;
    if (::fstat(in, &st) < 0)
        return errorAt(errno, from);
    if (!S_ISREG(st.st_mode))
        return errorAt(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, from);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return errorAt(errno, to);
    *createdTo = true;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // A reflink shares blocks only until either file is written: the copy's data is
    // still its own. Where the file system has none, the bytes are copied, holes kept.
    const bool cloned = clone(out, in, st.st_dev);
    if ((!cloned && copyContents(in, out, st) < 0) || ::fchmod(out, st.st_mode & kCopiedModeBits) < 0 || ::futimens(out, times) < 0) {
        const int err = errno;
        ::close(out);
        return errorAt(err, to);
    }
    if (::close(out) < 0 && errno != EINTR)
        return errorAt(errno, to);
    return std::nullopt;
}

MaybeError copyFile(const QByteArray &from, const QByteArray &to, bool *createdTo)
{
    // Non-blocking: a FIFO put in place of the file since it was looked at must not
    // hang the copy (copyOpen refuses it).
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return errorAt(errno, from);
    MaybeError error = copyOpen(in, from, to, createdTo);
    ::close(in);
    return error;
}

MaybeError copySymlink(const QByteArray &from, const QByteArray &to, const struct stat &st, bool *createdTo)
{
    QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return errorAt(errno, from);
        if (n < target.size()) {
            target.truncate(n);
            break;
        }
        target.resize(target.size() * 2);  // the link changed since lstat
    }
    if (::symlink(target.constData(), to.constData()) < 0)
        return errorAt(errno, to);
    *createdTo = true;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW) < 0)
        return errorAt(errno, to);
    return std::nullopt;
}

// How one copyItem call treats symbolic links below its source.
struct CopyOptions {
    SymbolicLinks links = SymbolicLinks::Copy;
    QStringList *skipped = nullptr;
    qsizetype sourceLength = 0;  // of the top source path: what follows it names an entry below it
};

MaybeError copyTree(const QByteArray &from, const QByteArray &to, bool *createdTo, const CopyOptions &options);

MaybeError copyDirectory(const QByteArray &from, const QByteArray &to, const struct stat &st, bool *createdTo,
                         const CopyOptions &options)
{
    // Writable by us while it fills; the source's bits are set at the end.
    if (::mkdir(to.constData(), 0700) < 0)
        return errorAt(errno, to);
    *createdTo = true;

    const int fd = ::open(from.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errorAt(errno, from);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        closeKeepingErrno(fd);
        return errorAt(errno, from);
    }
    MaybeError result;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                result = errorAt(errno, from);
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool childCreated = false;
        result = copyTree(from + '/' + name, to + '/' + name, &childCreated, options);
        if (result)
            break;
    }
    ::closedir(dir);
    if (result)
        return result;

    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::chmod(to.constData(), st.st_mode & kCopiedModeBits) < 0 || ::utimensat(AT_FDCWD, to.constData(), times, 0) < 0)
        return errorAt(errno, to);
    return std::nullopt;
}

MaybeError copyTree(const QByteArray &from, const QByteArray &to, bool *createdTo, const CopyOptions &options)
{
    struct stat st;
    if (::lstat(from.constData(), &st) < 0)
        return errorAt(errno, from);
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, createdTo);
    if (S_ISLNK(st.st_mode) && options.links == SymbolicLinks::Skip) {
        if (from.size() <= options.sourceLength)
            return Error::make(QString::fromLatin1(Error::kPOSIXDomain), ELOOP,
                               QStringLiteral("%1 is a symbolic link, which is not followed").arg(displayPath(from)));
        if (options.skipped)
            options.skipped->append(displayPath(from.mid(options.sourceLength + 1)));
        else
            warning(QStringLiteral("\"%1\" is a symbolic link, which is not followed; left out").arg(displayPath(from)));
        return std::nullopt;
    }
    if (S_ISLNK(st.st_mode))
        return copySymlink(from, to, st, createdTo);
    if (S_ISDIR(st.st_mode))
        return copyDirectory(from, to, st, createdTo, options);
    return Error::make(QString::fromLatin1(Error::kPOSIXDomain), EINVAL,
                       QStringLiteral("%1: not a file, directory or symbolic link").arg(displayPath(from)));
}

int exchangePaths(const QByteArray &a, const QByteArray &b)
{
#ifdef RENAME_EXCHANGE
    return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
#else
    return int(::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), 2u /* RENAME_EXCHANGE */));
#endif
}

void syncParents(const QByteArray &a, const QByteArray &b)
{
    const QByteArray parentA = parentOf(a);
    const QByteArray parentB = parentOf(b);
    syncDirectory(parentA);
    if (parentB != parentA)
        syncDirectory(parentB);
}

void removeOrWarn(const QByteArray &path)
{
    if (const MaybeError error = removeNative(path))
        warning(QStringLiteral("Couldn't remove %1: %2").arg(displayPath(path), error->description));
}

Error moveError(int err, const QByteArray &from, const QByteArray &to)
{
    return Error::fromErrno(err, QStringLiteral("Couldn't move %1 to %2").arg(displayPath(from), displayPath(to)));
}

int lockFile(int fd, int operation)
{
    int rc;
    do
        rc = ::flock(fd, operation);
    while (rc < 0 && errno == EINTR);
    return rc;
}

const QByteArray kWorkingInfix = QByteArrayLiteral(".save-in-progress.");

// Whether `name` is `target` + ".save-in-progress." + six letters or digits, as
// fillTemplate makes them.
bool isWorkingDirectoryName(const QByteArray &name, const QByteArray &target)
{
    const qsizetype prefix = target.size() + kWorkingInfix.size();
    if (name.size() != prefix + 6 || !name.startsWith(target) || name.mid(target.size(), kWorkingInfix.size()) != kWorkingInfix)
        return false;
    for (qsizetype i = prefix; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name.at(i))))
            return false;
    return true;
}

// Removals of replaced trees and leftovers that detached threads still run.
struct PendingRemovals {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};

PendingRemovals &pendingRemovals()
{
    static auto *pending = new PendingRemovals;
    return *pending;
}

// Removes `path` on a detached thread, so that a large tree does not hold up the
// save that replaced it. `lockFd` holds the tree locked meanwhile (a later save's
// cleaning passes it by) and is closed at the end. A process that ends first leaves
// the rest to the next save's cleaning.
void removeLater(QByteArray path, int lockFd)
{
    PendingRemovals &pending = pendingRemovals();
    {
        std::lock_guard lock(pending.mutex);
        ++pending.count;
    }
    MainThread::detach([path = std::move(path), lockFd] {
        struct Finish {
            int fd;
            ~Finish()
            {
                ::close(fd);
                PendingRemovals &pending = pendingRemovals();
                {
                    std::lock_guard lock(pending.mutex);
                    --pending.count;
                }
                pending.done.notify_all();
            }
        } finish{lockFd};
        removeOrWarn(path);
    });
}

// Locks the directory `path` (ours, held by no one) and removes it later; false
// when it is gone, not ours or held.
bool lockAndRemoveLater(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && lockFile(fd, LOCK_EX | LOCK_NB) == 0) {
        removeLater(path, fd);
        return true;
    }
    ::close(fd);
    return false;
}

// Removes the working directories of earlier saves to `target` that were killed:
// ours, that no living save holds locked (held while they go, so a save that has
// just made such a name sees it gone).
void removeStaleWorkingDirectories(const QByteArray &target)
{
    const QByteArray parent = parentOf(target);
    const QByteArray name = lastComponent(target);
    DIR *dir = ::opendir(parent.constData());
    if (!dir)
        return;
    QList<QByteArray> candidates;
    while (const dirent *entry = ::readdir(dir))
        if (isWorkingDirectoryName(QByteArray(entry->d_name), name))
            candidates.append(parent + '/' + entry->d_name);
    ::closedir(dir);
    for (const QByteArray &path : std::as_const(candidates))
        lockAndRemoveLater(path);
}

}  // namespace

QString fillPathTemplate(const QString &pathTemplate)
{
    return displayPath(fillTemplate(nativePath(pathTemplate)));
}

std::optional<QByteArray> readFile(const QString &path, MaybeError *error, bool followLinks)
{
    // Non-blocking so that a FIFO planted in a package cannot hang the reader.
    const int fd = ::open(nativePath(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        setError(error, Error::fromErrno(errno, path));
        return std::nullopt;
    }
    std::optional<QByteArray> bytes = readOpenFile(fd, path, error);
    ::close(fd);
    return bytes;
}

std::optional<QByteArray> readOpenFile(int fd, const QString &path, MaybeError *error, qint64 maxBytes,
                                       const struct stat *known)
{
    auto fail = [&](int err) -> std::optional<QByteArray> {
        setError(error, Error::fromErrno(err, path));
        return std::nullopt;
    };
    struct stat st;
    if (known)
        st = *known;
    else if (::fstat(fd, &st) < 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (st.st_size > maxBytes)
        return fail(EFBIG);
    // A damaged or planted file may be far larger than memory (a sparse file costs
    // nothing on disk): that is an error for the caller, not an exception, and it
    // is found before anything is allocated, whatever the kernel would grant. A
    // file of a mebibyte or less fits into any machine without asking.
    if (st.st_size > kAlwaysReadableBytes && st.st_size > memoryBytes())
        return fail(ENOMEM);
    QByteArray bytes;
    try {
        bytes.reserve(qsizetype(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(errno);
            if (n == 0)
                break;
            // The file may have grown since fstat.
            if (bytes.size() + n > maxBytes)
                return fail(EFBIG);
            bytes.append(buffer, n);
        }
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }
    return bytes;
}

int openFileInside(const QString &root, const QString &relative, MaybeError *error)
{
    const QString path = root + QLatin1Char('/') + relative;
    auto fail = [&](int err) {
        setError(error, Error::fromErrno(err, path));
        return -1;
    };
    if (!isRelativePathInside(relative))
        return fail(EINVAL);
    int directory = ::open(nativePath(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return fail(errno);
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // Non-blocking, so that a FIFO put into a package cannot stall the open.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const QByteArray part = QFile::encodeName(parts.at(i));
        const int next = ::openat(directory, part.constData(), flags);
        int err = errno;
        // A link in place of a folder fails as "not a directory": say what it is.
        struct stat link;
        if (next < 0 && err == ENOTDIR && ::fstatat(directory, part.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(link.st_mode))
            err = ELOOP;
        ::close(directory);
        if (next < 0)
            return fail(err);
        directory = next;
    }
    struct stat st;
    int err = 0;
    if (::fstat(directory, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (err != 0) {
        ::close(directory);
        return fail(err);
    }
    ::fcntl(directory, F_SETFL, ::fcntl(directory, F_GETFL) & ~O_NONBLOCK);
    return directory;
}

MaybeError writeNewFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QByteArray native = nativePath(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return errorAt(errno, native);
    const int failed = writeAll(fd, bytes.constData(), bytes.size()) < 0 ? closeKeepingErrno(fd) : ::close(fd);
    if (failed < 0) {
        const int err = errno;
        ::unlink(native.constData());
        return errorAt(err, native);
    }
    return std::nullopt;
}

MaybeError writeFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode, Durability durability)
{
    const bool flush = durability == Durability::Flushed;
    const QByteArray target = withoutTrailingSlashes(nativePath(path));
    if (target.isEmpty())
        return Error::fromErrno(ENOENT, path);
    const QByteArray dir = parentOf(target);
    // Hidden, beside the target so the rename stays on one file system; the
    // name is cut so that the suffix still fits into a 255-byte component.
    const QByteArray base = lastComponent(target).left(200);
    const QByteArray pathTemplate = (dir == "/" ? QByteArray("/") : dir + '/') + '.' + base + ".XXXXXX";

    // A replaced file keeps its permissions (a private settings file stays private).
    // The temporary is made with them, so it is never open to more people than the
    // file it replaces, not even while it is still empty.
    struct stat existing;
    const bool keepMode = ::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    QByteArray temporary;
    const int fd = makeUniqueFile(pathTemplate, keepMode ? existing.st_mode & 0777 : mode, &temporary);
    if (fd < 0)
        return Error::fromErrno(errno, path);
    if ((keepMode && ::fchmod(fd, existing.st_mode & 0777) < 0)
        || writeAll(fd, bytes.constData(), bytes.size()) < 0 || (flush && syncFile(fd) < 0)) {
        const int err = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return Error::fromErrno(err, path);
    }
    if (::close(fd) < 0 && errno != EINTR) {
        const int err = errno;
        ::unlink(temporary.constData());
        return Error::fromErrno(err, path);
    }
    if (::rename(temporary.constData(), target.constData()) < 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return Error::fromErrno(err, path);
    }
    if (flush)
        syncDirectory(dir);
    return std::nullopt;
}

MaybeError copyItem(const QString &from, const QString &to, SymbolicLinks links, QStringList *skipped)
{
    const QByteArray source = withoutTrailingSlashes(nativePath(from));
    const QByteArray destination = withoutTrailingSlashes(nativePath(to));
    bool created = false;
    QStringList leftOut;
    MaybeError error = copyTree(source, destination, &created, {links, skipped ? &leftOut : nullptr, source.size()});
    if (error && created)
        removeNative(destination);
    if (!error && skipped)
        *skipped += leftOut;
    return error;
}

MaybeError copyOpenFile(int fd, const QString &from, const QString &to)
{
    const QByteArray destination = nativePath(to);
    bool created = false;
    MaybeError error = copyOpen(fd, nativePath(from), destination, &created);
    if (error && created)
        ::unlink(destination.constData());
    return error;
}

MaybeError duplicateItem(const QString &from, const QString &to, SymbolicLinks links, QStringList *skipped)
{
    const QByteArray source = withoutTrailingSlashes(nativePath(from));
    const QByteArray destination = withoutTrailingSlashes(nativePath(to));
    struct stat st;
    if (::lstat(source.constData(), &st) == 0 && S_ISREG(st.st_mode)
        && ::link(source.constData(), destination.constData()) == 0)
        return std::nullopt;
    return copyItem(from, to, links, skipped);
}

MaybeError removeItem(const QString &path)
{
    return removeNative(withoutTrailingSlashes(nativePath(path)));
}

MaybeError exchangeItems(const QString &a, const QString &b)
{
    const QByteArray x = withoutTrailingSlashes(nativePath(a));
    const QByteArray y = withoutTrailingSlashes(nativePath(b));
    if (exchangePaths(x, y) == 0)
        return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return moveError(errno, x, y);
    struct stat yStat;
    if (::lstat(y.constData(), &yStat) < 0)
        return errorAt(errno, y);
    QByteArray aside;
    if (!makeAsidePlaceholder(y, S_ISDIR(yStat.st_mode), &aside))
        return errorAt(errno, y + ".old.XXXXXX");
    if (::rename(y.constData(), aside.constData()) < 0) {
        const int err = errno;
        removeOrWarn(aside);
        return moveError(err, y, aside);
    }
    if (::rename(x.constData(), y.constData()) < 0) {
        const int err = errno;
        (void)::rename(aside.constData(), y.constData());
        return moveError(err, x, y);
    }
    if (::rename(aside.constData(), x.constData()) < 0) {
        const int err = errno;
        (void)::rename(y.constData(), x.constData());
        (void)::rename(aside.constData(), y.constData());
        return moveError(err, aside, x);
    }
    return std::nullopt;
}

bool isSingleComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

bool isRelativePathInside(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    return std::all_of(parts.begin(), parts.end(), [](const QString &part) { return isSingleComponent(part); });
}

std::optional<QString> makeUniqueDirectory(const QString &pathTemplate, MaybeError *error, mode_t mode)
{
    const QByteArray native = withoutTrailingSlashes(nativePath(pathTemplate));
    if (!hasTemplateSuffix(native)) {
        setError(error, badTemplate(native));
        return std::nullopt;
    }
    QByteArray made;
    if (!makeUniqueDirectoryNative(native, mode, &made)) {
        setError(error, errorAt(errno, native));
        return std::nullopt;
    }
    if (error)
        error->reset();
    return displayPath(made);
}

// ---- DirectorySwap -------------------------------------------------------

MaybeError DirectorySwap::swap(const QString &newTree, const QString &target, Method method)
{
    return swap(newTree, target, method, nullptr);
}

MaybeError DirectorySwap::swap(const QString &newTree, const QString &target, Method method, QByteArray *replacedTree)
{
    const QByteArray w = withoutTrailingSlashes(nativePath(newTree));
    const QByteArray p = withoutTrailingSlashes(nativePath(target));

    // Everything written into the new tree reaches the disk before any name
    // points at it: one syncfs instead of an fsync per file.
    const int fd = ::open(w.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errorAt(errno, w);
    if (::syncfs(fd) < 0) {
        const int err = errno;
        ::close(fd);
        removeOrWarn(w);
        return Error::fromErrno(err, QStringLiteral("Couldn't flush %1").arg(displayPath(w)));
    }
    ::close(fd);

    struct stat targetStat;
    if (::lstat(p.constData(), &targetStat) < 0) {
        if (errno != ENOENT) {
            const int err = errno;
            removeOrWarn(w);
            return errorAt(err, p);
        }
        if (::rename(w.constData(), p.constData()) < 0) {
            const int err = errno;
            removeOrWarn(w);
            return moveError(err, w, p);
        }
        syncParents(p, w);
        return std::nullopt;
    }

    if (method == Method::Automatic) {
        if (exchangePaths(w, p) == 0) {
            syncParents(p, w);
            // `w` now holds the previous tree.
            if (replacedTree)
                *replacedTree = w;
            else
                removeOrWarn(w);
            return std::nullopt;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            const int err = errno;
            removeOrWarn(w);
            return moveError(err, w, p);
        }
    }

    // Two renames: the old copy moves onto a placeholder we made, so no one
    // else's entry can be replaced by it.
    QByteArray old;
    if (!makeAsidePlaceholder(p, S_ISDIR(targetStat.st_mode), &old)) {
        const int err = errno;
        removeOrWarn(w);
        return errorAt(err, p + ".old.XXXXXX");
    }
    if (::rename(p.constData(), old.constData()) < 0) {
        const int err = errno;
        removeOrWarn(old);
        removeOrWarn(w);
        return moveError(err, p, old);
    }
    if (::rename(w.constData(), p.constData()) == 0) {
        syncParents(p, w);
        removeOrWarn(old);
        return std::nullopt;
    }
    const int moveErr = errno;
    if (::rename(old.constData(), p.constData()) == 0) {
        syncParents(p, w);
        removeOrWarn(w);
        return moveError(moveErr, w, p);
    }
    const int putBackErr = errno;
    const Error failedMove = moveError(moveErr, w, p);
    const Error failedPutBack = moveError(putBackErr, old, p);
    return Error::make(QString::fromLatin1(Error::kPOSIXDomain), putBackErr,
                       QStringLiteral("%1; %2. The new copy is kept at %3 and the previous one at %4.")
                           .arg(failedMove.description, failedPutBack.description, displayPath(w), displayPath(old)));
}

DirectorySwap::DirectorySwap(QString target, Method method) : m_target(std::move(target)), m_method(method)
{
    while (m_target.size() > 1 && m_target.endsWith(QLatin1Char('/')))
        m_target.chop(1);
}

DirectorySwap::~DirectorySwap()
{
    if (!m_working.isEmpty())
        removeItem(m_working);
    unlock();
}

void DirectorySwap::unlock()
{
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
}

MaybeError DirectorySwap::prepare()
{
    if (!m_working.isEmpty())
        return std::nullopt;
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        MaybeError error;
        const std::optional<QString> made =
            makeUniqueDirectory(m_target + QString::fromLatin1(kWorkingInfix) + QStringLiteral("XXXXXX"), &error);
        if (!made)
            return error;
        const QByteArray native = nativePath(*made);
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            continue;  // taken for a killed save's leftover and removed
        if (fd < 0) {
            const int err = errno;
            removeOrWarn(native);
            return errorAt(err, native);
        }
        // Where the file system has no locks, no save removes working folders either.
        struct stat st;
        if (lockFile(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0) {
            ::close(fd);  // as above, between mkdir and flock
            continue;
        }
        m_working = *made;
        m_lock = fd;
        return std::nullopt;
    }
    return errorAt(EEXIST, nativePath(m_target + QString::fromLatin1(kWorkingInfix) + QStringLiteral("XXXXXX")));
}

MaybeError DirectorySwap::commit()
{
    if (m_working.isEmpty())
        return Error::make(QString::fromLatin1(Error::kPOSIXDomain), EINVAL,
                           QStringLiteral("%1: no working directory was prepared").arg(m_target));
    const QString working = std::exchange(m_working, QString());
    QByteArray replaced;
    const MaybeError error = swap(working, m_target, m_method, &replaced);
    unlock();
    if (error)
        return error;
    // The replaced tree has a working directory's name: when another save's
    // cleaning took it first, it goes there.
    if (!replaced.isEmpty())
        lockAndRemoveLater(replaced);
    removeStaleWorkingDirectories(withoutTrailingSlashes(nativePath(m_target)));
    return std::nullopt;
}

void DirectorySwap::waitForRemovals()
{
    PendingRemovals &pending = pendingRemovals();
    std::unique_lock lock(pending.mutex);
    pending.done.wait(lock, [&] { return pending.count == 0; });
}

}  // namespace platform
