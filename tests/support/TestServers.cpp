/*
 * Starts real servers as child processes for tests and stops them again. The Python scripts report
 * their port through a file, while sshd is given a port picked beforehand and is probed by
 * connecting to it. Either way a server counts as ready only once its port is stored; otherwise
 * the error text says why. Keys, logs and port files live in the object's temporary folder, and
 * the accessors for logins and requests read them anew on each call. A restart asks for the same
 * port, so addresses handed out earlier stay valid.
 */
#include "TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>
#include "BuildPaths.h"

extern char **environ;

namespace qmtest {

bool canConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

namespace {

// Runs a short helper program to its end; answers whether it exited with 0.
bool runTool(const QString &program, const QStringList &args, QString *output)
{
    // Standard error is merged in so that the tool's complaint ends up in `output`. A tool that
    // cannot start or runs past 60 seconds counts as failed; in the latter case the QProcess
    // destructor kills it.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool finished = p.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString tail(const QString &path)
{
    QByteArray bytes = readFile(path);
    if (bytes.size() > 2000)
        bytes = bytes.right(2000);
    return QString::fromLocal8Bit(bytes);
}

// Starts a script that writes its port to `portFile` once it listens; answers the
// port, or 0 with the reason in `error`.
int startWithPortFile(ChildProcess &process, const QStringList &argv, const QString &portFile, const QString &log,
                      QString *error)
{
    // `portFile` must not exist yet: a leftover from an earlier run would end the wait at once and
    // yield the old port.
    if (!process.start(argv, log)) {
        *error = QStringLiteral("could not start ") + argv.value(0);
        return 0;
    }
    // An exit ends the wait too, so a script that dies early does not cost 30 seconds.
    const bool up = waitUntil([&] { return QFileInfo::exists(portFile) || !process.isRunning(); },
                              std::chrono::seconds(30));
    const int port = QString::fromLatin1(readFile(portFile)).trimmed().toInt();
    // `up` is also true when the process died, so the port decides: a text that is no number gives
    // 0 and counts as a failure.
    if (!up || port <= 0) {
        *error = argv.value(1) + QStringLiteral(" did not start: ") + tail(log);
        process.stop();
        return 0;
    }
    return port;
}

}  // namespace

// The port is released before it is returned, so another program can take it before the caller
// does; SSHTestServer therefore tries several.
int freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, which getsockname() then reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The socket is bound as in freeLocalPort() but stays open, without listen(), until the
// destructor. If a step fails, port() remains 0.
RefusingPort::RefusingPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        m_port = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ChildProcess::start(const QStringList &argv, const QString &logPath)
{
    // One object holds at most one child, so an earlier one is ended first.
    stop();
    // The argument bytes live here until the spawn is done, since `args` only points into them.
    std::vector<QByteArray> storage;
    for (const QString &arg : argv)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char *> args;
    for (QByteArray &arg : storage)
        args.push_back(arg.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = logPath.toLocal8Bit();
    // Input comes from /dev/null, so a child cannot wait for the terminal. The actions run in
    // order: the log has to be open as descriptor 1 before it is duplicated to 2.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn() does not search PATH, so the first argument has to be a path. It returns the
    // error number instead of setting errno.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    m_pid = pid;
    return true;
}

bool ChildProcess::isRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // waitpid() gives 0 while the child runs. Once it gives the pid, the child is reaped and the
    // number may go to another process, so m_pid is cleared lest stop() signal a stranger.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // Woken by the exit itself: a server that stops at once costs no polling interval.
    const int exitWatch = int(::syscall(SYS_pidfd_open, m_pid, 0));
    bool exited = false;
    // A pidfd turns readable when the process exits. poll() does not reap it, so the waitpid() at
    // the end still has to.
    if (exitWatch >= 0) {
        pollfd watch{exitWatch, POLLIN, 0};
        exited = ::poll(&watch, 1, 5000) > 0;
        ::close(exitWatch);
    } else {
        // Where pidfd_open() is not available, 100 checks 50 ms apart give the same five seconds.
        for (int i = 0; i < 100 && !exited; ++i) {
            exited = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
            if (!exited)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The loop's waitpid() has reaped the child already, so no signal or second wait may
        // follow.
        if (exited) {
            m_pid = -1;
            return;
        }
    }
    if (!exited)
        ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// m_root can be built from m_dir because m_dir is declared first.
LocalTestServer::LocalTestServer(const QString &rootName) : m_root(m_dir.file(rootName))
{
    QDir().mkpath(m_root);
}

// ---- FTP

FTPTestServer::FTPTestServer(Fault fault, qint64 faultBytes) : LocalTestServer(QStringLiteral("root"))
{
    const QString portFile = m_dir.file(QStringLiteral("port"));
    QStringList argv{QStringLiteral("/usr/bin/python3"),
                     qmtest::sourcePath(QStringLiteral("tests/support/ftp_test_server.py")),
                     QStringLiteral("--root"), m_root,
                     QStringLiteral("--port-file"), portFile,
                     QStringLiteral("--user"), user(),
                     QStringLiteral("--password"), password(),
                     QStringLiteral("--readonly-user"), readOnlyUser(),
                     QStringLiteral("--login-log"), m_dir.file(QStringLiteral("logins")),
                     QStringLiteral("--fault-bytes"), QString::number(faultBytes),
                     QStringLiteral("--fault")};
    switch (fault) {
    case Fault::None: argv << QStringLiteral("none"); break;
    case Fault::DiskFull: argv << QStringLiteral("diskfull"); break;
    case Fault::CutData: argv << QStringLiteral("cutdata"); break;
    case Fault::StallData: argv << QStringLiteral("stalldata"); break;
    case Fault::NeverGreets: argv << QStringLiteral("nogreet"); break;
    case Fault::RefusesPassive: argv << QStringLiteral("nopasv"); break;
    }
    // Kept without a port, so that restart() can add the one in use.
    m_argv = argv;
    m_port = startWithPortFile(m_process, argv, portFile, m_dir.file(QStringLiteral("server.log")), &m_error);
}

// Meant for a server that came up once, as m_port names the port to take again. Twenty tries with
// 250 ms between them allow about five seconds on top of the start times.
bool FTPTestServer::restart()
{
    m_process.stop();
    const QString portFile = m_dir.file(QStringLiteral("port"));
    const QStringList argv = m_argv + QStringList{QStringLiteral("--port"), QString::number(m_port)};
    // The old listener's port may take a moment to be free again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Otherwise the old file would pass for the new server's answer.
        QFile::remove(portFile);
        if (startWithPortFile(m_process, argv, portFile, m_dir.file(QStringLiteral("server.log")), &m_error) == m_port)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

int FTPTestServer::loginCount() const
{
    return int(readFile(m_dir.file(QStringLiteral("logins"))).count('\n'));
}

// ---- weblog pings

PingTestServer::PingTestServer() : LocalTestServer(QStringLiteral("root"))
{
    const QString portFile = m_dir.file(QStringLiteral("port"));
    m_port = startWithPortFile(m_process,
                               {QStringLiteral("/usr/bin/python3"),
                                qmtest::sourcePath(QStringLiteral("tests/support/ping_test_server.py")),
                                QStringLiteral("--port-file"), portFile, QStringLiteral("--log"),
                                m_dir.file(QStringLiteral("requests"))},
                               portFile, m_dir.file(QStringLiteral("server.log")), &m_error);
}

QString PingTestServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<QJsonObject> PingTestServer::requests() const
{
    QList<QJsonObject> list;
    // One JSON object a line; the newline at the end leaves an empty piece, which is skipped.
    for (const QByteArray &line : readFile(m_dir.file(QStringLiteral("requests"))).split('\n'))
        if (!line.isEmpty())
            list.append(QJsonDocument::fromJson(line).object());
    return list;
}

// ---- scripted SSH

ScriptedSSHTestServer::ScriptedSSHTestServer(Options options) : LocalTestServer(QStringLiteral("root"))
{
    const QString portFile = m_dir.file(QStringLiteral("port"));
    // In the order of the Auth enumerators, which serve as the index: KeyboardInteractive is 1 and
    // gives "kbdint".
    static const char *const auths[] = {"password", "kbdint", "both", "none"};
    const QStringList argv{QStringLiteral("/usr/bin/python3"),
                           qmtest::sourcePath(QStringLiteral("tests/support/ssh_test_server.py")),
                           QStringLiteral("--root"), m_root,
                           QStringLiteral("--port-file"), portFile,
                           QStringLiteral("--known-hosts"), m_dir.file(QStringLiteral("known_hosts")),
                           QStringLiteral("--user"), user(),
                           QStringLiteral("--password"), password(),
                           QStringLiteral("--auth"), QString::fromLatin1(auths[int(options.auth)]),
                           QStringLiteral("--prompts"), QString::number(options.prompts),
                           QStringLiteral("--auth-log"), m_dir.file(QStringLiteral("logins")),
                           QStringLiteral("--write-limit"), QString::number(options.writeLimit)};
    m_port = startWithPortFile(m_process, argv, portFile, m_dir.file(QStringLiteral("server.log")), &m_error);
}

QString ScriptedSSHTestServer::knownHostsLine() const
{
    return QString::fromLatin1(readFile(m_dir.file(QStringLiteral("known_hosts")))).trimmed();
}

QStringList ScriptedSSHTestServer::loginMethods() const
{
    return QString::fromLatin1(readFile(m_dir.file(QStringLiteral("logins")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// ---- SSH

SSHTestServer::SSHTestServer() : LocalTestServer(QStringLiteral("upload"))
{
    QString output;
    if (!runTool(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                  QStringLiteral("-C"), QStringLiteral("quillmere-test"), QStringLiteral("-f"), privateKeyPath()},
                 &output)) {
        m_error = QStringLiteral("ssh-keygen failed: ") + output;
        return;
    }
    // A public key file already has the one-line form that authorized_keys takes, so a copy is
    // enough to admit this key.
    QFile::copy(publicKeyPath(), m_dir.file(QStringLiteral("authorized_keys")));
    if (!makeHostKey())
        return;
    // sshd cannot tell which port it got, so a free one is picked and, should another
    // program take it first, picked again.
    for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
        // m_port is set only after sshd has come up, so isReady() stays false when all five tries
        // fail.
        const int port = freeLocalPort();
        if (port > 0 && launch(port))
            m_port = port;
    }
}

bool SSHTestServer::makeHostKey(const QString &type)
{
    const QString key = m_dir.file(QStringLiteral("host_") + type);
    // ssh-keygen asks before it overwrites a key, and nobody would answer.
    QFile::remove(key);
    QFile::remove(key + QStringLiteral(".pub"));
    QString output;
    if (!runTool(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(),
                  QStringLiteral("-f"), key},
                 &output)) {
        m_error = QStringLiteral("ssh-keygen failed: ") + output;
        return false;
    }
    return true;
}

// Writes the configuration anew on each call, so the port and the ECDSA flags take effect with
// this start. Answers true only when sshd runs and its port accepts connections.
bool SSHTestServer::launch(int port)
{
    if (::geteuid() == 0) {
        // Privilege separation wants this folder when sshd runs as root.
        ::mkdir("/run/sshd", 0755);
    }
    const QString config = m_dir.file(QStringLiteral("sshd_config"));
    // StrictModes is off because sshd would otherwise check who may write to the folders above
    // authorized_keys, and a temporary folder can fail that.
    QString text = QStringLiteral(
                             "Port %1\n"
                             "ListenAddress 127.0.0.1\n"
                             "HostKey %2\n"
                             "PidFile %3\n"
                             "AuthorizedKeysFile %4\n"
                             "StrictModes no\n"
                             "UsePAM no\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "PubkeyAuthentication yes\n"
                             "PermitRootLogin prohibit-password\n"
                             "Subsystem sftp internal-sftp\n"
                             "LogLevel VERBOSE\n")
                             .arg(port)
                             .arg(m_dir.file(QStringLiteral("host_ed25519")), m_dir.file(QStringLiteral("sshd.pid")),
                                  m_dir.file(QStringLiteral("authorized_keys")));
    if (m_ecdsaKey)
        text += QStringLiteral("HostKey %1\n").arg(m_dir.file(QStringLiteral("host_ecdsa")));
    // The ed25519 key stays configured, but sshd no longer offers it.
    if (m_ecdsaOnly)
        text += QStringLiteral("HostKeyAlgorithms ecdsa-sha2-nistp256\n");
    writeFile(config, text.toUtf8());
    const QString log = m_dir.file(QStringLiteral("sshd.log"));
    // start() appends, and the log quoted on failure should hold this attempt alone.
    QFile::remove(log);
    // -D keeps sshd in the foreground, so m_process holds the listener's pid; -e sends its
    // messages to standard error and so into the log.
    if (!m_process.start({QStringLiteral("/usr/sbin/sshd"), QStringLiteral("-D"), QStringLiteral("-e"),
                          QStringLiteral("-f"), config},
                         log)) {
        m_error = QStringLiteral("could not start /usr/sbin/sshd");
        return false;
    }
    const bool up = waitUntil([&] { return !m_process.isRunning() || canConnect(port); }, std::chrono::seconds(30));
    // If another program holds the port, canConnect() succeeds although this sshd has quit, so the
    // process is checked again.
    if (!up || !m_process.isRunning()) {
        m_error = QStringLiteral("sshd did not start: ") + tail(log);
        m_process.stop();
        return false;
    }
    m_error.clear();
    return true;
}

// The port stays the same because a known_hosts line contains it. A new host key is made while
// sshd is stopped and replaces only the ed25519 one.
bool SSHTestServer::restart(bool newHostKey)
{
    m_process.stop();
    if (newHostKey && !makeHostKey())
        return false;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (launch(m_port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

bool SSHTestServer::restartWithECDSAKey(bool ecdsaOnly)
{
    // The ECDSA key is made once and stays in use for later restarts, while `ecdsaOnly` is set
    // afresh by each call.
    if (!m_ecdsaKey && !makeHostKey(QStringLiteral("ecdsa")))
        return false;
    m_ecdsaKey = true;
    m_ecdsaOnly = ecdsaOnly;
    return restart(false);
}

QString SSHTestServer::userName() const
{
    const passwd *pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString SSHTestServer::knownHostsLine() const
{
    // The file reads "type key comment"; the first two fields follow the bracketed host and port,
    // the form known_hosts uses for ports other than 22.
    const QStringList parts = QString::fromLatin1(readFile(m_dir.file(QStringLiteral("host_ed25519.pub"))))
                                  .trimmed()
                                  .split(QLatin1Char(' '));
    if (parts.size() < 2)
        return QString();
    return QStringLiteral("[127.0.0.1]:%1 %2 %3").arg(m_port).arg(parts[0], parts[1]);
}

int SSHTestServer::dropConnections()
{
    const pid_t server = m_process.pid();
    if (server <= 0)
        return 0;
    // Children are found by the parent field of /proc/<pid>/stat, which every kernel
    // has (the "children" file needs a kernel option).
    int killed = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // For "812 (sshd) S 640 ..." the fields start at "S", so fields[1] is the parent, 640.
        // Only direct children of the listener match, and one whose kill fails is not counted.
        if (fields.size() > 1 && fields[1].toInt() == server && ::kill(pid_t(pid), SIGKILL) == 0)
            ++killed;
    }
    return killed;
}

QString SSHTestServer::hostKeyFingerprint(const QString &type) const
{
    QString output;
    if (!runTool(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                  m_dir.file(QStringLiteral("host_%1.pub").arg(type))},
                 &output))
        return QString();
    // ssh-keygen prints the key length, the fingerprint, the comment and the type, so the second
    // word is wanted.
    const QStringList parts = output.trimmed().split(QLatin1Char(' '));
    return parts.size() > 1 ? parts[1] : QString();
}

}  // namespace qmtest
