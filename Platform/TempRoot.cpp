#include "Platform/TempRoot.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Only a real directory that we own and no one else can enter will do.
bool isPrivateDirectory(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) == 0700;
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

TempRoot::~TempRoot() { QObject::disconnect(m_quitConnection); }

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
        return base;
    }

    QByteArray fallback = primary + "-XXXXXX";
    if (::mkdtemp(fallback.data()) && ::chmod(fallback.constData(), 0700) == 0)
        return QFile::decodeName(fallback);
    *failure = Error::fromErrno(errno).description;
    return QString();
}

QString TempRoot::path()
{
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
        return m_temporaryFolder;
    }
    m_root = root;
    if (m_removeAtQuit && QCoreApplication::instance())
        m_quitConnection = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                            [this] { spawnRemoval(); });
    return m_root;
}

QString TempRoot::madePath() const
{
    std::lock_guard lock(m_mutex);
    return m_root;
}

void TempRoot::spawnRemoval()
{
    const QString root = madePath();
    if (root.isEmpty())
        return;
    // Not waited for, and no shell: the path goes to rm as one argument.
    const QString program = QStringLiteral("/usr/bin/nice");
    const QStringList arguments{QStringLiteral("-n"), QStringLiteral("20"), QStringLiteral("/bin/rm"),
                                QStringLiteral("-rf"), root};
    if (!QProcess::startDetached(program, arguments)) {
        warning(QStringLiteral("Couldn't start the removal of %1").arg(root));
        return;
    }
    debugLog(QStringLiteral("Spawned rm task: %1 %2").arg(program, arguments.join(QLatin1Char(' '))));
}

}  // namespace platform
