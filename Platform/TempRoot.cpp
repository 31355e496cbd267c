/*
 * Gives the process a private temporary directory named after an identifier and its pid, and
 * clears away those that ended processes left behind. The directory is made on the first call of
 * path(), locked, and remembered under a mutex for later calls. At application quit a detached rm
 * can delete it. A purge spares a directory whose pid still runs or whose lock is held, so both
 * marks protect a root in use.
 */
#include "Platform/TempRoot.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A lone "/" is kept, since cutting it would leave an empty path; "/tmp//" becomes "/tmp".
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Only a real directory that we own and no one else can enter will do.
bool isPrivateDirectory(const QByteArray &path)
{
    // lstat() does not follow links, so a symbolic link to a suitable directory fails the S_ISDIR
    // test. The mask includes the setuid, setgid and sticky bits, so 02700 is refused as well.
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) == 0700;
}

// An exclusive lock on the directory, or -1 when another process holds one.
int lockDirectory(const QByteArray &path)
{
    // The lock lives as long as the open descriptor. O_CLOEXEC keeps it out of programs started
    // later, which could otherwise hold the lock after this process ends. A failed open also gives
    // -1.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "<identifier>-<pid>" or "<identifier>-<pid>-XXXXXX".
bool isRootName(const QString &name, const QString &identifier)
{
    // With the identifier "app", "app-123" and "app-123-Ab12Cd" match, while "app-x" and
    // "app-123-abc" do not. The identifier is cut off before splitting, so it may contain hyphens
    // itself.
    if (!name.startsWith(identifier + QLatin1Char('-')))
        return false;
    const QStringList parts = name.mid(identifier.size() + 1).split(QLatin1Char('-'));
    if (parts.size() > 2 || parts[0].isEmpty() || (parts.size() == 2 && parts[1].size() != 6))
        return false;
    for (QChar c : parts[0])
        if (!c.isDigit())
            return false;
    return true;
}

// Whether the process a root is named after still runs. A new root is made a
// moment before it is locked, so the lock alone would let a purge take it then.
bool ownerRuns(const QString &name, const QString &identifier)
{
    const qint64 pid = name.mid(identifier.size() + 1).section(QLatin1Char('-'), 0, 0).toLongLong();
    // Signal 0 delivers nothing and just tests for existence; EPERM means the process exists under
    // another user. The lower bound matters because kill() takes 0 and negative numbers as process
    // groups. A number too long to parse gives 0 and counts as not running.
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

TempRoot &TempRoot::shared()
{
    static TempRoot root(systemTemporaryFolder(), QString::fromLatin1(kDefaultIdentifier), true);
    return root;
}

QString TempRoot::systemTemporaryFolder()
{
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    return tmpdir.isEmpty() ? QStringLiteral("/tmp") : withoutTrailingSlashes(tmpdir);
}

TempRoot::TempRoot(QString temporaryFolder, QString identifier, bool removeAtQuit)
    : m_temporaryFolder(withoutTrailingSlashes(std::move(temporaryFolder))), m_identifier(std::move(identifier)),
      m_removeAtQuit(removeAtQuit)
{
}

TempRoot::~TempRoot()
{
    // The quit handler captures `this`, so it must be cut off before the object goes. Closing the
    // descriptor releases the lock; the directory itself is not removed here.
    QObject::disconnect(m_quitConnection);
    if (m_lock >= 0)
        ::close(m_lock);
}

QString TempRoot::make(QString *failure)
{
    const QString base = m_temporaryFolder + QLatin1Char('/') + m_identifier + QLatin1Char('-')
        + QString::number(qint64(::getpid()));
    const QByteArray primary = QFile::encodeName(base);
    if (::mkdir(primary.constData(), 0700) == 0) {
        // The umask may have taken the owner's bits; it can only have narrowed them.
        if (::chmod(primary.constData(), 0700) == 0)
            return base;
    } else if (errno == EEXIST && isPrivateDirectory(primary)) {
        // A directory of this name can be left from an earlier process with the same pid. It is
        // reused if it passes the privacy test, with whatever it still contains.
        return base;
    }

    // Reached when the plain name is taken by something unsuitable or could not be set up.
    // mkdtemp() overwrites the X's in place, so the array then holds the real name.
    QByteArray fallback = primary + "-XXXXXX";
    if (::mkdtemp(fallback.data()) && ::chmod(fallback.constData(), 0700) == 0)
        return QFile::decodeName(fallback);
    *failure = Error::fromErrno(errno).description;
    return QString();
}

QString TempRoot::path()
{
    // Held while the directory is being made, so two threads calling at once get the same root.
    std::lock_guard lock(m_mutex);
    if (!m_root.isEmpty())
        return m_root;
    QString failure;
    const QString root = make(&failure);
    if (root.isEmpty()) {
        const QString attempted = m_temporaryFolder + QLatin1Char('/') + m_identifier + QLatin1Char('-')
            + QString::number(qint64(::getpid()));
        warning(QStringLiteral("-applicationTemporaryDirectoryRootPath Couldn't create temporary application "
                               "directory at %1 (%2), returning NSTemporaryDirectory() instead")
                    .arg(attempted, failure));
        // The empty string tells the caller that there is no root. m_root stays empty, so the next
        // call tries again.
        return QString();
    }
    m_root = root;
    // Held until the process ends; a purge by another instance skips a locked root.
    m_lock = lockDirectory(QFile::encodeName(root));
    // Without an application object at this moment no removal is arranged, and the directory waits
    // for a later purge.
    if (m_removeAtQuit && QCoreApplication::instance())
        m_quitConnection = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                            [this] { spawnRemoval(); });
    return m_root;
}

// Unlike path(), creates nothing: the result is empty until a root has been made.
QString TempRoot::madePath() const
{
    std::lock_guard lock(m_mutex);
    return m_root;
}

int TempRoot::purgeStaleRoots(bool *failed) const
{
    if (failed)
        *failed = false;
    const QString own = madePath();
    int removed = 0;
    DIR *dir = ::opendir(QFile::encodeName(m_temporaryFolder).constData());
    if (!dir)
        return 0;
    // The names are gathered first and the listing closed, so removals do not change the folder
    // while it is being read.
    QStringList names;
    while (dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (isRootName(name, m_identifier))
            names.append(name);
    }
    ::closedir(dir);
    for (const QString &name : names) {
        const QString path = m_temporaryFolder + QLatin1Char('/') + name;
        if (path == own)
            continue;
        const QByteArray encoded = QFile::encodeName(path);
        struct stat st;
        if (::lstat(encoded.constData(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        bool ok = true;
        if (S_ISLNK(st.st_mode)) {
            // Removes the link alone and leaves its target untouched.
            ok = ::unlink(encoded.constData()) == 0;
        } else if (S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700) {
            if (ownerRuns(name, m_identifier))
                continue;
            // Holding the lock during the removal also keeps two purges from working on the same
            // root.
            const int lock = lockDirectory(encoded);
            if (lock < 0)
                continue;  // its process still runs
            // Links inside are removed, never followed.
            ok = QDir(path).removeRecursively();
            ::close(lock);
        } else {
            continue;
        }
        // Entries skipped above count neither as removed nor as failed. One failure sets the flag,
        // and the loop goes on with the rest.
        if (ok)
            ++removed;
        else if (failed)
            *failed = true;
    }
    return removed;
}

void TempRoot::spawnRemoval()
{
    const QString root = madePath();
    if (root.isEmpty())
        return;
    // Not waited for, and no shell: the path goes to rm as one argument.
    const QString program = QStringLiteral("/usr/bin/nice");
    // Runs rm at the lowest priority. It is started detached, so it can finish after this process
    // has quit.
    const QStringList arguments{QStringLiteral("-n"), QStringLiteral("20"), QStringLiteral("/bin/rm"),
                                QStringLiteral("-rf"), root};
    if (!QProcess::startDetached(program, arguments)) {
        warning(QStringLiteral("Couldn't start the removal of %1").arg(root));
        return;
    }
    debugLog(QStringLiteral("Spawned rm task: %1 %2").arg(program, arguments.join(QLatin1Char(' '))));
}

}  // namespace platform
