#pragma once
// Real servers on 127.0.0.1 for the publishing tests (CTest label "servers": put
// them in suites whose name contains "Servers"). Each runs under a temporary folder
// of its own, on a free port, and is stopped by its process id when the object goes.

#include "TestSupport.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <sys/types.h>

namespace qmtest {

// A port of 127.0.0.1 that nothing listens on right now.
int freeLocalPort();
// Whether something accepts connections on that port of 127.0.0.1.
bool canConnect(int port);

// A port of 127.0.0.1 held bound without listening while the object lives: a
// connection to it is refused, and no other test's server can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return m_port; }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A child process started with posix_spawn, its output in `logPath`; stopped (TERM,
// then KILL) and reaped by its pid.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const QStringList &argv, const QString &logPath);
    void stop();
    bool isRunning();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// What every test server has: a temporary folder, a folder clients work in, the
// port it listens on and, when it did not come up, why. The process is stopped by
// its pid when the object goes.
class LocalTestServer {
public:
    LocalTestServer(const LocalTestServer &) = delete;
    LocalTestServer &operator=(const LocalTestServer &) = delete;

    // False (with the reason in errorText()) when it did not come up.
    bool isReady() const { return m_port > 0; }
    QString errorText() const { return m_error; }
    int port() const { return m_port; }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString root() const { return m_root; }
    pid_t pid() const { return m_process.pid(); }

protected:
    explicit LocalTestServer(const QString &rootName);
    ~LocalTestServer() { m_process.stop(); }

    TempDir m_dir;
    QString m_root;
    int m_port = 0;
    QString m_error;
    ChildProcess m_process;
};

// pyftpdlib (/usr/bin/python3, tests/support/ftp_test_server.py). The account
// user()/password() owns root(); readOnlyUser() may only list and read there.
class FTPTestServer : public LocalTestServer {
public:
    enum class Fault {
        None,
        DiskFull,        // a stored file keeps `faultBytes` bytes, then "no space"
        CutData,         // the data connection of an upload is cut after `faultBytes`
        StallData,       // an upload's data stops being read after `faultBytes`
        NeverGreets,     // accepts and never says a word
        RefusesPassive,  // EPSV and PASV refused: active mode only
    };

    explicit FTPTestServer(Fault fault = Fault::None, qint64 faultBytes = 0);

    QString user() const { return QStringLiteral("user"); }
    QString password() const { return QStringLiteral("s3cret-pass"); }
    QString readOnlyUser() const { return QStringLiteral("reader"); }
    // Logins completed so far.
    int loginCount() const;
    // Stops the server at once, as a server that dies; restart() brings it back on
    // the same port and folder.
    void kill() { m_process.stop(); }
    bool restart();

private:
    QStringList m_argv;
};

// A weblog-update directory (/usr/bin/python3, tests/support/ping_test_server.py):
// the path of the address chooses its reply (see the script).
class PingTestServer : public LocalTestServer {
public:
    PingTestServer();

    // "http://127.0.0.1:<port><path>".
    QString url(const QString &path) const;
    // What it received so far, one object {"path", "query", "body", "type"} per request.
    QList<QJsonObject> requests() const;
};

// A scriptable SSH server with SFTP (/usr/bin/python3, tests/support/ssh_test_server.py,
// asyncssh) for the logins OpenSSH offers only with PAM and for SFTP faults. SFTP is
// confined to root(), which the client sees as "/".
class ScriptedSSHTestServer : public LocalTestServer {
public:
    enum class Auth { Password, KeyboardInteractive, Both, None };
    struct Options {
        Auth auth = Auth::Password;
        int prompts = 1;        // keyboard-interactive questions
        qint64 writeLimit = -1;  // writes fail once a file would grow past this
    };

    explicit ScriptedSSHTestServer(Options options);

    QString user() const { return QStringLiteral("user"); }
    QString password() const { return QStringLiteral("pässword-ß"); }
    // The host key as a known_hosts line.
    QString knownHostsLine() const;
    // The login methods used so far, one per successful login.
    QStringList loginMethods() const;
};

// OpenSSH's sshd (/usr/sbin/sshd -D -e -f <own config>) for SFTP with key login as
// the current user: its own host key, authorized_keys and user key pair in a
// temporary folder; root() is an empty folder to upload into (an absolute path). Run as root it needs /run/sshd, which it makes when missing.
class SSHTestServer : public LocalTestServer {
public:
    SSHTestServer();

    // Stops and starts again on the same port; with `newHostKey` under a host key
    // made afresh (a changed host key, as clients see it).
    bool restart(bool newHostKey);
    // Stops and starts again on the same port holding an ECDSA host key beside the
    // ed25519 one; with `ecdsaOnly` it offers only the ECDSA key.
    bool restartWithECDSAKey(bool ecdsaOnly);

    QString userName() const;
    QString privateKeyPath() const { return m_dir.file(QStringLiteral("id_ed25519")); }
    QString publicKeyPath() const { return m_dir.file(QStringLiteral("id_ed25519.pub")); }
    // A known_hosts line for the current host key, as OpenSSH would record it.
    QString knownHostsLine() const;
    // A host key's fingerprint as ssh-keygen prints it ("SHA256:..."); `type` is
    // "ed25519" or "ecdsa".
    QString hostKeyFingerprint(const QString &type = QStringLiteral("ed25519")) const;
    // Kills the processes serving the open connections (not the listener), as a
    // dropped link looks to clients; answers how many there were.
    int dropConnections();

private:
    bool makeHostKey(const QString &type = QStringLiteral("ed25519"));
    bool launch(int port);

    bool m_ecdsaKey = false;
    bool m_ecdsaOnly = false;
};

}  // namespace qmtest
