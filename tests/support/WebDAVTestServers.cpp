/*
 * Starts real WebDAV servers on the local machine, Apache or a Python script, for tests to talk
 * to. Each constructor prepares its files or arguments, launches the process and waits for a file
 * that the server writes once it is up. Only then is the port stored; every failure on the way
 * fills m_error and returns early. The folders, the process and the port are shared state from the
 * base class, which the later calls use.
 */
#include "WebDAVTestServers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include "BuildPaths.h"

namespace qmtest {

namespace {

// Gives `path` and everything below it to `uid`, and lets others pass through its
// parents (the server runs as another user when the tests run as root).
void handOver(const QString &path, uid_t uid, gid_t gid)
{
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    ::chown(QFile::encodeName(path).constData(), uid, gid);
    while (it.hasNext())
        ::chown(QFile::encodeName(it.next()).constData(), uid, gid);
    // Walks up from the parent to just below "/": for /a/b/c it visits /a/b, then /a. These
    // folders keep their owner and gain only the search bit for others.
    for (QString dir = QFileInfo(path).absolutePath(); dir.size() > 1; dir = QFileInfo(dir).absolutePath()) {
        struct stat st {};
        // The mask drops the file type bits that stat reports: 040750 becomes 0750, and with the
        // added bit 0751.
        if (::stat(QFile::encodeName(dir).constData(), &st) == 0)
            ::chmod(QFile::encodeName(dir).constData(), (st.st_mode & 07777) | S_IXOTH);
    }
}

QString logTail(const QString &path)
{
    QByteArray bytes = readFile(path);
    // Keeps at most the last 2000 bytes, where a failed start usually explains itself; a missing
    // log gives an empty string.
    return QString::fromLocal8Bit(bytes.right(2000));
}

}  // namespace

WebDAVTestServer::WebDAVTestServer(qint64 limitRequestBody) : LocalTestServer(QStringLiteral("disk"))
{
    QDir().mkpath(m_root + QStringLiteral("/readonly"));
    // Apache creates the lock database files itself but not their folder, so it has to exist
    // before the start.
    QDir().mkpath(m_dir.file(QStringLiteral("lock")));
    const QString users = m_dir.file(QStringLiteral("users"));
    QProcess htpasswd;
    // -c creates the file, -b takes the password from the arguments instead of prompting, and -B
    // hashes it with bcrypt.
    htpasswd.start(QStringLiteral("htpasswd"), {QStringLiteral("-bcB"), users, member(), password()});
    if (!htpasswd.waitForFinished(60000) || htpasswd.exitCode() != 0) {
        m_error = QStringLiteral("htpasswd failed: ") + QString::fromLocal8Bit(htpasswd.readAllStandardError());
        return;
    }
    const int port = freeLocalPort();
    const bool asRoot = ::geteuid() == 0;
    // Only markers with digits are replaced by arg(), so the log format's own percent signs reach
    // Apache untouched. That format decides the lines requests() returns.
    QString text = QStringLiteral(
                       "ServerRoot %1\n"
                       "Listen 127.0.0.1:%2\n"
                       "ServerName 127.0.0.1\n"
                       "PidFile %1/httpd.pid\n"
                       "ErrorLog %1/error.log\n"
                       "LogLevel warn\n"
                       "LogFormat \"%m %U %>s\" requests\n"
                       "CustomLog %1/requests.log requests\n"
                       "Timeout 30\n")
                       .arg(m_dir.path())
                       .arg(port);
    // Each name fills both places: "dav_fs" loads dav_fs_module from mod_dav_fs.so. dav stands
    // before dav_fs, which builds on it.
    for (const char *module : {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user",
                               "alias", "dav", "dav_fs"})
        text += QStringLiteral("LoadModule %1_module /usr/lib/apache2/modules/mod_%1.so\n").arg(QLatin1String(module));
    if (asRoot)
        text += QStringLiteral("User www-data\nGroup www-data\n");
    // The four values go in with one arg() call, so a percent sign inside a path is not taken for
    // a marker. A limit of 1000 adds the line "LimitRequestBody 1000"; zero or less adds none.
    text += QStringLiteral(
                "DavLockDB %1/lock/DavLock\n"
                "Alias /disk %2\n"
                "<Directory %2>\n"
                "  Dav On\n"
                "  AuthType Basic\n"
                "  AuthName disk\n"
                "  AuthUserFile %3\n"
                "  Require valid-user\n"
                "%4"
                "</Directory>\n"
                "<Directory %2/readonly>\n"
                "  <LimitExcept GET HEAD OPTIONS PROPFIND>\n"
                "    Require all denied\n"
                "  </LimitExcept>\n"
                "</Directory>\n")
                .arg(m_dir.path(), m_root, users,
                     limitRequestBody > 0 ? QStringLiteral("  LimitRequestBody %1\n").arg(limitRequestBody)
                                          : QString());
    const QString config = m_dir.file(QStringLiteral("httpd.conf"));
    writeFile(config, text.toUtf8());
    // Comes after the users file, the configuration and the lock folder are written, so that all
    // of them change owner before the server needs them.
    if (asRoot) {
        if (const passwd *pw = ::getpwnam("www-data"))
            handOver(m_dir.path(), pw->pw_uid, pw->pw_gid);
    }
    const QString log = m_dir.file(QStringLiteral("console.log"));
    // With -X Apache does not detach, so the pid held by m_process is the server's own;
    // isRunning() and kill() depend on that.
    if (!m_process.start({QStringLiteral("/usr/sbin/apache2"), QStringLiteral("-X"), QStringLiteral("-f"), config},
                         log)) {
        m_error = QStringLiteral("could not start /usr/sbin/apache2");
        return;
    }
    // The listening socket is open before the pid file is written.
    const QString pidFile = m_dir.file(QStringLiteral("httpd.pid"));
    // The wait also ends when the process dies, so a rejected configuration fails at once instead
    // of after 30 seconds. That is why the process is checked again below.
    const bool up = waitUntil([&] { return QFileInfo::exists(pidFile) || !m_process.isRunning(); },
                              std::chrono::seconds(30));
    if (!up || !m_process.isRunning()) {
        m_error = QStringLiteral("apache2 did not start: ") + logTail(log) +
                  logTail(m_dir.file(QStringLiteral("error.log")));
        m_process.stop();
        return;
    }
    m_port = port;
}

void WebDAVTestServer::adoptFiles()
{
    // Without root the server runs as the same user as the tests, so there is nobody to hand files
    // to.
    if (::geteuid() != 0)
        return;
    // Covers only the disk folder, as the rest changed owner in the constructor. Call it after
    // adding files, or www-data may be unable to change them.
    if (const passwd *pw = ::getpwnam("www-data"))
        handOver(m_root, pw->pw_uid, pw->pw_gid);
}

QStringList WebDAVTestServer::requests() const
{
    QStringList lines;
    // The newline that ends the log leaves an empty last piece, which is dropped; with no log yet
    // the list is empty.
    for (const QByteArray &line : readFile(m_dir.file(QStringLiteral("requests.log"))).split('\n'))
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line));
    return lines;
}

void WebDAVTestServer::kill()
{
    // A pid of 0 would signal the tests' whole process group, hence the check. The leading colons
    // pick the system call over this method of the same name.
    if (m_process.pid() > 0)
        ::kill(m_process.pid(), SIGKILL);
    m_process.stop();
}

ScriptedDAVServer::ScriptedDAVServer(Options options) : LocalTestServer(QStringLiteral("disk"))
{
    const QString portFile = m_dir.file(QStringLiteral("port"));
    // Every option is passed in both modes, with numbers as decimal text, so an unset `available`
    // arrives as -1.
    const QStringList argv{QStringLiteral("/usr/bin/python3"),
                           qmtest::sourcePath(QStringLiteral("tests/support/webdav_test_responder.py")),
                           QStringLiteral("--mode"),
                           options.proxy ? QStringLiteral("proxy") : QStringLiteral("responder"),
                           QStringLiteral("--port-file"), portFile,
                           QStringLiteral("--available"), QString::number(options.available),
                           QStringLiteral("--used"), QString::number(options.used),
                           QStringLiteral("--put-status"), QString::number(options.putStatus),
                           QStringLiteral("--upstream-port"), QString::number(options.upstreamPort),
                           QStringLiteral("--stall-after"), QString::number(options.stallAfter),
                           QStringLiteral("--marker"), markerPath()};
    const QString log = m_dir.file(QStringLiteral("server.log"));
    if (!m_process.start(argv, log)) {
        m_error = QStringLiteral("could not start the WebDAV responder");
        return;
    }
    const bool up = waitUntil([&] { return QFileInfo::exists(portFile) || !m_process.isRunning(); },
                              std::chrono::seconds(30));
    // The port comes from the child here, not from this side. Missing or non-numeric text converts
    // to 0, so a script that died before writing the file is caught by the port test without
    // asking isRunning() again.
    const int port = QString::fromLatin1(readFile(portFile)).trimmed().toInt();
    if (!up || port <= 0) {
        m_error = QStringLiteral("the WebDAV responder did not start: ") + logTail(log);
        m_process.stop();
        return;
    }
    m_port = port;
}

}  // namespace qmtest
