/*
 * Uploads files over SFTP with libssh2's blocking calls, using one session at a time. Operations
 * that talk to the server begin with connect(), which returns at once when a session is up and
 * otherwise runs the whole chain: socket, known hosts, handshake, host key check, login, SFTP
 * start and login root. Errors in that chain are thrown as SFTPException and caught in connect().
 * Later errors go through fail(), which drops the session when the link is gone, so the next
 * operation reconnects. Uploads are written under a temporary name and renamed into place once
 * complete.
 */
#include "QMSFTPUploader.h"

#include "QMServerAddress.h"
#include "QMStringUtilities.h"
#include "QMUploaderSettings.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Given to the address parser, and compared in recordHostKey() to choose between a bare host name
// and the bracketed form with a port.
constexpr int kDefaultSSHPort = 22;
constexpr size_t kWritePiece = 32768;
// The most bytes libssh2 may write for a name or path; the arrays that use it are one byte larger.
constexpr size_t kNameBuffer = 1023;

// libssh2_init() sets up global state and must not run in two threads at once, so call_once lets
// one caller do it while others wait. The constructor calls this, which puts it before the first
// session.
void ensureLibraryInit()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// A key type as the bit value that goes into a known-hosts type mask, with the name that is put
// into QMHostKey.
struct KeyKind {
    int knownHostType;
    const char *name;
};

// libssh2 numbers key types one way for the session and another way for known hosts, so the value
// from libssh2_session_hostkey() cannot go into a mask directly. A type without a case becomes
// KEY_UNKNOWN, which checkHostKey() refuses before it looks anything up.
KeyKind keyKind(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return {LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa"};
    case LIBSSH2_HOSTKEY_TYPE_DSS: return {LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss"};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return {LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256"};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return {LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384"};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return {LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521"};
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return {LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519"};
    default: return {LIBSSH2_KNOWNHOST_KEY_UNKNOWN, "unknown"};
    }
}

// The known-host key types in the order their host-key methods are asked for, with
// those methods' names.
struct RecordableKind {
    int knownHostType;
    const char *methods;
};
// RSA has three methods because the same key can sign with SHA-512, SHA-256 or SHA-1. The order of
// the rows also decides which recorded key checkHostKey() reports when a server shows a type that
// is not recorded for it.
constexpr RecordableKind kRecordableKinds[] = {
    {LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519"},
    {LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256"},
    {LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384"},
    {LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521"},
    {LIBSSH2_KNOWNHOST_KEY_SSHRSA, "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
    {LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss"},
};

// A collection uses its session's allocator, so it has to be freed before the session. In
// attemptConnection() the local handle is destroyed while an exception unwinds, which is before
// connect() calls cleanup().
struct KnownHostsDeleter {
    void operator()(LIBSSH2_KNOWNHOSTS *h) const { libssh2_knownhost_free(h); }
};
using KnownHostsHandle = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter>;

// Carries the text for m_lastError and the failure category out of the connection steps. Only
// connect() catches it, so raise() must not be reached from code that runs outside
// attemptConnection().
class SFTPException {
public:
    SFTPException(QString reason, QMUploadFailure failure) : reason(std::move(reason)), failure(failure) {}
    QString reason;
    QMUploadFailure failure;
};

// What a libssh2 error says about the link itself.
QMUploadFailure failureOfSessionError(int error, QMUploadFailure otherwise)
{
    // The caller's own reading of the error is kept unless the link is to blame. A rejected
    // password keeps the LoginRefused that authenticate() passes in, while a time-out during the
    // same call becomes TimedOut.
    switch (error) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
        return QMUploadFailure::TimedOut;
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_BANNER_RECV:
    case LIBSSH2_ERROR_KEX_FAILURE:
        return QMUploadFailure::ConnectionLost;
    default:
        return otherwise;
    }
}

}  // namespace

// Holds the connection and the login choices of one uploader. sftp depends on session, and session
// on socket. connected is set only after every connection step has succeeded, so while it is true
// both session and sftp can be used without a null check.
struct QMSFTPUploader::Private {
    QMSFTPUploader *q = nullptr;
    LIBSSH2_SESSION *session = nullptr;
    LIBSSH2_SFTP *sftp = nullptr;
    int socket = -1;
    bool connected = false;
    // The absolute folder the server reported at login, which resolve() puts before relative
    // paths.
    QString loginRoot;
    bool useCertificate = false;
    QString publicKeyPath;
    QString privateKeyPath;
    QString passphrase;
    // Not owned. While it is null, a host with no recorded key is refused.
    QMHostKeyDelegate *hostKeyDelegate = nullptr;
    QString recordFile = QMKnownHosts::defaultRecordFile();
    // These files are read for known keys and never written; newly accepted keys go to recordFile
    // alone.
    QStringList readOnlyFiles{QMKnownHosts::defaultUserFile()};
    // Not owned. The constructor sets it and setUserDefaults() never leaves it null.
    platform::UserDefaults *defaults = nullptr;
    QMUploaderSettings settings;

    [[noreturn]] static void raise(const QString &reason, QMUploadFailure failure = QMUploadFailure::Refused)
    {
        throw SFTPException(reason, failure);
    }

    // Has to be called before another libssh2 call replaces the error. The last argument of 0
    // leaves the message buffer with libssh2, so the text is copied into a QString. For an SFTP
    // protocol error the server's status is added, so a denied permission ends in (3).
    QString lastSftpError() const
    {
        if (!session)
            return QStringLiteral("Unknown error");
        char *message = nullptr;
        int length = 0;
        const int code = libssh2_session_last_error(session, &message, &length, 0);
        QString text = message && length > 0 ? QString::fromUtf8(message, length) : QStringLiteral("Unknown error");
        if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp)
            text = QStringLiteral("%1 (%2)").arg(text).arg(long(libssh2_sftp_last_error(sftp)));
        return text;
    }

    // After a failure of the link itself the session cannot go on: the next
    // operation connects again.
    void dropIfBroken()
    {
        if (!session)
            return;
        // Only errors of the link end the session. A missing folder or a denied permission falls
        // to the default branch, so one bad path does not cost a new login.
        switch (libssh2_session_last_errno(session)) {
        case LIBSSH2_ERROR_SOCKET_SEND:
        case LIBSSH2_ERROR_SOCKET_RECV:
        case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        case LIBSSH2_ERROR_TIMEOUT:
        case LIBSSH2_ERROR_SOCKET_TIMEOUT:
            cleanup();
            connected = false;
            break;
        default:
            break;
        }
    }

    // Records a failure that happens after login. The category is read from the session before
    // dropIfBroken(), which may free it. For the same reason callers build the whole line,
    // including lastSftpError(), before calling this.
    void fail(const QString &line)
    {
        q->m_lastError = line;
        q->setFailure(session ? failureOfSessionError(libssh2_session_last_errno(session), QMUploadFailure::Refused)
                              : QMUploadFailure::Refused,
                      false);
        platform::log(line);
        dropIfBroken();
    }

    // Makes the absolute path that the SFTP calls are given. With a login root of /srv/site, the
    // path photos becomes /srv/site/photos, /tmp/a stays absolute, and an empty path means the
    // login root itself.
    QString resolve(const QString &path) const
    {
        if (path.startsWith(QLatin1Char('/')))
            return QMStringUtilities::stripRepeatedPathSeparators(path);
        if (path.isEmpty())
            return loginRoot;
        return QMStringUtilities::stripRepeatedPathSeparators(loginRoot + QLatin1Char('/') + path);
    }

    // Releases from the top down: shutting down SFTP still sends on the session, and the session
    // uses the socket, so the socket is closed last. Each handle is reset once released, so the
    // method can be called twice or on a connection that failed halfway. It leaves connected
    // alone; callers that had a live session clear it themselves.
    void cleanup()
    {
        if (sftp) {
            libssh2_sftp_shutdown(sftp);
            sftp = nullptr;
        }
        if (session) {
            libssh2_session_free(session);
            session = nullptr;
        }
        if (socket >= 0) {
            ::close(socket);
            socket = -1;
        }
    }

    // Asks for IPv4 addresses only and tries the first one found. The descriptor is stored in the
    // member as soon as it exists, so when a later step raises, the cleanup() in connect() closes
    // it.
    void openSocket(const QMServerAddress &address)
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        addrinfo *found = nullptr;
        const QByteArray host = address.host.toUtf8();
        if (host.isEmpty() || ::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
            raise(QStringLiteral("Couldn't resolve host '%1'").arg(address.host), QMUploadFailure::HostNotFound);
        // Created before the checks below, so the address list is also freed when one of them
        // raises.
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
        if (found->ai_family != AF_INET)
            raise(QStringLiteral("Don't understand addresses of type '%1'").arg(found->ai_family));
        if (!found->ai_addr)
            raise(QStringLiteral("No addresses in resolved host entry"));
        if (!found->ai_canonname)
            raise(QStringLiteral("No host name in resolved host entry"));
        const QString name = QString::fromUtf8(found->ai_canonname);
        platform::log(QStringLiteral("Connecting to %1...").arg(name));

        sockaddr_in addr{};
        std::memcpy(&addr, found->ai_addr, sizeof addr);
        // The lookup was given no service name, so the address comes back without a port, which is
        // filled in here in network byte order.
        addr.sin_port = htons(quint16(address.port));
        const QString refused = QStringLiteral("Couldn't connect to host '%1:%2'").arg(address.host).arg(address.port);
        // Non-blocking only for the connect itself, so that poll() can limit the wait. The flag is
        // taken off again afterwards, because the session is used in blocking mode.
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket < 0)
            raise(refused);
        // A silent peer must not hold the thread longer than the connection time-out.
        if (::connect(socket, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            if (errno != EINPROGRESS)
                raise(refused + QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))),
                      QMUploadFailure::ConnectionRefused);
            pollfd pfd{socket, POLLOUT, 0};
            int ready;
            do {
                // poll() counts in milliseconds and the setting in seconds, so 30 becomes 30000.
                // If a signal interrupts the wait, it starts again with the full time.
                ready = ::poll(&pfd, 1, settings.connectionTimeout * 1000);
            } while (ready < 0 && errno == EINTR);
            if (ready == 0)
                raise(refused + QStringLiteral(" (timed out)"), QMUploadFailure::TimedOut);
            // A writable socket only means that the attempt has ended. SO_ERROR tells how: 0 for a
            // connection, or for example ECONNREFUSED when nothing listens on the port.
            int error = 0;
            socklen_t len = sizeof error;
            if (ready < 0 || ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
                raise(refused + QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(error ? error : errno))),
                      error == ETIMEDOUT ? QMUploadFailure::TimedOut : QMUploadFailure::ConnectionRefused);
        }
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
        platform::log(QStringLiteral("Connected to %1").arg(name));
    }

    // Puts the read-only files and the record file into one collection, so a key from any of them
    // counts. A missing file is normal, as before the first accepted key, and is skipped silently.
    // Problems while reading only give a warning, and hosts whose keys were not read then count as
    // not recorded.
    KnownHostsHandle loadKnownHosts()
    {
        KnownHostsHandle hosts(libssh2_knownhost_init(session));
        if (!hosts)
            raise(QStringLiteral("Failed to start ssh session: %1").arg(-1));
        QStringList files = readOnlyFiles;
        files.append(recordFile);
        for (const QString &file : files) {
            if (file.isEmpty() || !QFileInfo::exists(file))
                continue;
            if (libssh2_knownhost_readfile(hosts.get(), QFile::encodeName(file).constData(),
                                           LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
                platform::warning(QStringLiteral("Some host keys in '%1' could not be read").arg(file));
        }
        return hosts;
    }

    // A key recorded for the host of that type, if any: a key that cannot match
    // anything is checked, so hashed names and "[host]:port" are matched as libssh2
    // matches them.
    static libssh2_knownhost *recordedKeyOfType(LIBSSH2_KNOWNHOSTS *hosts, const QMServerAddress &address, int knownHostType)
    {
        const QByteArray host = address.host.toUtf8();
        // A real key starts with a four-byte length, so a single zero byte can never equal one. A
        // recorded key of the type therefore gives MISMATCH along with its entry, and no such key
        // gives NOTFOUND. The returned entry belongs to the collection and is valid only as long
        // as that is.
        static const char probe[] = {0};
        libssh2_knownhost *entry = nullptr;
        const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownHostType;
        if (libssh2_knownhost_checkp(hosts, host.constData(), address.port, probe, sizeof probe, mask, &entry)
                == LIBSSH2_KNOWNHOST_CHECK_MISMATCH
            && entry)
            return entry;
        return nullptr;
    }

    // As OpenSSH does: the host-key methods of the keys recorded for the host come
    // first, so a server holding several keys shows the one we know instead of one
    // that would look like a new server.
    void preferRecordedHostKeyTypes(LIBSSH2_KNOWNHOSTS *hosts, const QMServerAddress &address)
    {
        // Has to happen before the handshake, which is where the method is negotiated. For a host
        // with only an RSA key recorded, the list starts with rsa-sha2-512, rsa-sha2-256 and
        // ssh-rsa. With nothing recorded, libssh2's own order stays in force.
        QStringList methods;
        for (const RecordableKind &kind : kRecordableKinds) {
            if (recordedKeyOfType(hosts, address, kind.knownHostType))
                methods += QString::fromLatin1(kind.methods).split(QLatin1Char(','));
        }
        if (methods.isEmpty())
            return;
        const char **supported = nullptr;
        const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supported);
        // The remaining supported methods go to the end instead of being dropped. A server that no
        // longer has the recorded type can then still finish the handshake, and checkHostKey()
        // refuses it with a precise reason.
        for (int i = 0; i < count; ++i) {
            const QString method = QString::fromLatin1(supported[i]);
            if (!methods.contains(method))
                methods.append(method);
        }
        // The array was allocated by libssh2 for the caller, so it goes back through the session's
        // own free function.
        if (count > 0)
            libssh2_free(session, supported);
        if (libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, methods.join(QLatin1Char(',')).toLatin1().constData())
            != 0)
            platform::warning(QStringLiteral("The recorded host key types of '%1' could not be asked for").arg(address.display()));
    }

    // Returns only if the key is already recorded or has just been accepted; every other outcome
    // raises. It has to run after the handshake, which supplies the key, and before
    // authenticate(), so that no password goes to a server whose key was refused.
    void checkHostKey(LIBSSH2_KNOWNHOSTS *hosts, const QMServerAddress &address)
    {
        size_t keyLength = 0;
        int keyType = 0;
        const char *key = libssh2_session_hostkey(session, &keyLength, &keyType);
        if (!key || keyLength == 0)
            raise(QStringLiteral("The server '%1' sent no host key").arg(address.host));
        const KeyKind kind = keyKind(keyType);
        QMHostKey offered;
        offered.host = address.host;
        offered.port = address.port;
        offered.keyType = QString::fromLatin1(kind.name);
        offered.fingerprint = QMKnownHosts::fingerprintOfKey(QByteArray(key, qsizetype(keyLength)));
        if (kind.knownHostType == LIBSSH2_KNOWNHOST_KEY_UNKNOWN)
            raise(QStringLiteral("The host key of '%1' is of a type that cannot be checked").arg(address.host));

        const QByteArray host = address.host.toUtf8();
        const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | kind.knownHostType;
        libssh2_knownhost *entry = nullptr;
        const int check = libssh2_knownhost_checkp(hosts, host.constData(), address.port, key, keyLength, mask, &entry);
        if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH)
            return;
        // The lookup is by key type. If an ED25519 key is recorded and the server shows an RSA
        // key, libssh2 answers NOTFOUND; the loop then finds the ED25519 entry, and the case is
        // handled as a changed key.
        if (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
            // A host with a recorded key of another type is not a new server.
            entry = nullptr;
            for (const RecordableKind &other : kRecordableKinds) {
                if ((entry = recordedKeyOfType(hosts, address, other.knownHostType)))
                    break;
            }
        } else if (check != LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
            raise(QStringLiteral("The host key of '%1' could not be checked").arg(address.host));
        }
        if (entry) {
            QString recorded;
            // The entry keeps its key in base64. Decoding it first gives both fingerprints the
            // same kind of input, so the two can be compared in the message.
            if (entry->key)
                recorded = QMKnownHosts::fingerprintOfKey(QByteArray::fromBase64(QByteArray(entry->key)));
            // The delegate is only informed here. It returns no answer, and the connection is
            // refused whatever it does.
            if (hostKeyDelegate)
                hostKeyDelegate->refuseChangedHostKey(offered, recorded);
            raise(QStringLiteral("The host key of '%1' has changed (now %2, recorded %3); the connection was refused")
                      .arg(address.display(), offered.fingerprint, recorded),
                  QMUploadFailure::HostKeyRefused);
        }
        // The delegate is asked only when no key of a listed type is recorded for the host. After
        // a yes the key is recorded, so the next connection matches above and does not ask again.
        if (!hostKeyDelegate || !hostKeyDelegate->acceptUnknownHostKey(offered))
            raise(QStringLiteral("The host key of '%1' (%2) is not known and was not accepted")
                      .arg(address.display(), offered.fingerprint),
                  QMUploadFailure::HostKeyRefused);
        recordHostKey(address, key, keyLength, kind);
    }

    void recordHostKey(const QMServerAddress &address, const char *key, size_t keyLength, const KeyKind &kind)
    {
        // A new collection holding just this entry is enough to format its line, which is then
        // appended, leaving earlier lines untouched. If recording fails there is only a warning
        // and the login continues, but the host will be unknown again next time.
        KnownHostsHandle hosts(libssh2_knownhost_init(session));
        // Follows the OpenSSH form: port 22 gives example.org, and port 2222 gives
        // [example.org]:2222.
        const QByteArray name = (address.port == kDefaultSSHPort ? address.host
                                                                 : QStringLiteral("[%1]:%2").arg(address.host).arg(address.port))
                                    .toUtf8();
        libssh2_knownhost *stored = nullptr;
        char line[8192];
        size_t lineLength = 0;
        const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | kind.knownHostType;
        if (!hosts
            || libssh2_knownhost_addc(hosts.get(), name.constData(), nullptr, key, keyLength, nullptr, 0, mask, &stored) != 0
            || libssh2_knownhost_writeline(hosts.get(), stored, line, sizeof line, &lineLength,
                                           LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
            platform::warning(QStringLiteral("The host key of '%1' could not be recorded").arg(address.display()));
            return;
        }
        QDir().mkpath(QFileInfo(recordFile).absolutePath());
        QFile file(recordFile);
        // Asked before open(), because opening for append creates the file. Only a file created
        // here is limited to its owner; an existing one keeps its permissions.
        const bool existed = file.exists();
        if (!file.open(QIODevice::Append) || file.write(line, qint64(lineLength)) != qint64(lineLength) || !file.flush()) {
            platform::warning(QStringLiteral("The host key of '%1' could not be recorded in '%2'").arg(address.display(), recordFile));
            return;
        }
        if (!existed)
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    static void keyboardInteractive(const char *, int, const char *, int, int promptCount,
                                    const LIBSSH2_USERAUTH_KBDINT_PROMPT *, LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses,
                                    void **abstract)
    {
        // The session's user pointer, which attemptConnection() set to this object when it created
        // the session.
        auto *self = static_cast<Private *>(*abstract);
        if (promptCount < 1 || !self)
            return;
        // Only the first prompt is answered, with the password; libssh2 frees it.
        const QByteArray password = self->q->m_password.toUtf8();
        // Plain malloc matches the default allocator the session was created with, which libssh2
        // will use to free the answer. The extra byte is for the closing zero and is not counted
        // in the length.
        char *copy = static_cast<char *>(std::malloc(size_t(password.size()) + 1));
        if (!copy)
            return;
        std::memcpy(copy, password.constData(), size_t(password.size()) + 1);
        responses[0].text = copy;
        responses[0].length = unsigned(password.size());
    }

    // Logs in with the key files when useCertificate is set, and does not fall back to a password
    // if that fails. Otherwise the password method is preferred, and keyboard-interactive is used
    // when the server offers that but not password.
    void authenticate()
    {
        const QByteArray user = q->m_name.toUtf8();
        int rc;
        if (useCertificate) {
            const QByteArray publicKey = QFile::encodeName(QMStringUtilities::stringByExpandingTildeInPath(publicKeyPath));
            const QByteArray privateKey = QFile::encodeName(QMStringUtilities::stringByExpandingTildeInPath(privateKeyPath));
            const QByteArray secret = passphrase.toUtf8();
            // With no public key path libssh2 gets a null pointer and has to work from the private
            // key file alone.
            rc = libssh2_userauth_publickey_fromfile_ex(session, user.constData(), unsigned(user.size()),
                                                        publicKey.isEmpty() ? nullptr : publicKey.constData(),
                                                        privateKey.constData(), secret.constData());
        } else {
            // Asking for the list is itself a login attempt with the method none. A null result
            // can therefore mean that the server let the user in without credentials, which is
            // checked before it is treated as an error.
            const char *methods = libssh2_userauth_list(session, user.constData(), unsigned(user.size()));
            if (!methods) {
                if (libssh2_userauth_authenticated(session))
                    return;
                raise(lastSftpError(), failureOfSessionError(libssh2_session_last_errno(session), QMUploadFailure::Refused));
            }
            const QStringList offered = QString::fromLatin1(methods).split(QLatin1Char(','));
            if (offered.contains(QLatin1String("password"))) {
                const QByteArray password = q->m_password.toUtf8();
                rc = libssh2_userauth_password_ex(session, user.constData(), unsigned(user.size()), password.constData(),
                                                  unsigned(password.size()), nullptr);
            } else if (offered.contains(QLatin1String("keyboard-interactive"))) {
                rc = libssh2_userauth_keyboard_interactive_ex(session, user.constData(), unsigned(user.size()),
                                                              &Private::keyboardInteractive);
            } else {
                raise(QStringLiteral("Password nor keyboard-Interactive authentication is supported on the SFTP server"));
            }
        }
        if (rc != 0) {
            // A key file that cannot be read is ours to fix, not the server's refusal.
            const QMUploadFailure refused = rc == LIBSSH2_ERROR_FILE ? QMUploadFailure::Refused : QMUploadFailure::LoginRefused;
            raise(lastSftpError(), failureOfSessionError(rc, refused));
        }
    }

    // Runs the connection steps in the one order that works, each relying on those before it. A
    // raise leaves whatever was built so far in the members, and connect() releases it.
    void attemptConnection()
    {
        // Read again for each attempt, so changed time-outs apply from the next connection.
        settings = QMUploaderSettings::read(*defaults);
        const QMServerAddress address = QMServerAddress::parse(q->m_server, kDefaultSSHPort);
        openSocket(address);
        // The last argument becomes the pointer that keyboardInteractive() receives, and the null
        // arguments select the default allocators.
        session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
        if (!session)
            raise(QStringLiteral("Failed to start ssh session: %1").arg(-1));
        libssh2_session_set_blocking(session, 1);
        // Every blocking call fails with LIBSSH2_ERROR_TIMEOUT instead of waiting for ever.
        libssh2_session_set_timeout(session, long(settings.controlTimeout) * 1000L);
        const KnownHostsHandle hosts = loadKnownHosts();
        preferRecordedHostKeyTypes(hosts.get(), address);
        const int started = libssh2_session_handshake(session, socket);
        if (started != 0)
            raise(QStringLiteral("Failed to start ssh session: %1 (%2)").arg(started).arg(lastSftpError()),
                  failureOfSessionError(started, QMUploadFailure::ConnectionLost));
        checkHostKey(hosts.get(), address);
        authenticate();
        sftp = libssh2_sftp_init(session);
        if (!sftp)
            raise(QStringLiteral("Failed to start sftp session"));
        char buffer[kNameBuffer + 1] = {};
        // Asking for the real path of "." gives the absolute folder in which the login starts.
        const int length = libssh2_sftp_symlink_ex(sftp, ".", 1, buffer, unsigned(kNameBuffer), LIBSSH2_SFTP_REALPATH);
        if (length <= 0)
            raise(QStringLiteral("Failed to determine the login root"));
        loginRoot = QString::fromUtf8(buffer, length);
    }

    // Puts the whole file at `from` in place of `to`. SFTP version 3 servers (OpenSSH
    // among them) refuse to rename over an existing file: it is removed first then.
    bool moveOver(const QString &from, const QString &to)
    {
        const QByteArray source = from.toUtf8();
        const QByteArray target = to.toUtf8();
        auto rename = [&] {
            return libssh2_sftp_rename_ex(sftp, source.constData(), unsigned(source.size()), target.constData(),
                                          unsigned(target.size()),
                                          LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC
                                              | LIBSSH2_SFTP_RENAME_NATIVE);
        };
        if (rename() == 0)
            return true;
        // Kept now because the calls below replace the session's last error. If the second try
        // fails as well, the message shows both texts.
        const QString refused = lastSftpError();
        // Only an answer from the server leads to the removal of the target. After a time-out or a
        // lost connection the condition stops here and the old file is not touched.
        if (libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL
            && libssh2_sftp_unlink_ex(sftp, target.constData(), unsigned(target.size())) == 0 && rename() == 0)
            return true;
        fail(QStringLiteral("Failed to rename '%1' to '%2' (%3; %4)").arg(from, to, refused, lastSftpError()));
        return false;
    }

    // This kind of stat follows symbolic links, so a link to a folder counts as a folder. If the
    // server leaves out the permissions the type cannot be told, and the answer is false.
    bool isFolder(const QString &resolved)
    {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const QByteArray path = resolved.toUtf8();
        if (libssh2_sftp_stat_ex(sftp, path.constData(), unsigned(path.size()), LIBSSH2_SFTP_STAT, &attrs) != 0)
            return false;
        return (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISDIR(attrs.permissions);
    }
};

// Nothing is contacted here; the first operation or an explicit connect() does that. q has to be
// set before Private methods that report errors or read the login data can run.
QMSFTPUploader::QMSFTPUploader(const QString &server) : QMFTPUploader(server), d(std::make_unique<Private>())
{
    ensureLibraryInit();
    d->q = this;
    d->defaults = &platform::UserDefaults::standard();
    d->settings = QMUploaderSettings::read(*d->defaults);
}

QMSFTPUploader::~QMSFTPUploader()
{
    disconnect();
    d->cleanup();
}

// Like the key paths and the passphrase set below, this is read in authenticate(). A change made
// while connected waits for the next login.
void QMSFTPUploader::setUseCertificate(bool enabled)
{
    d->useCertificate = enabled;
}

void QMSFTPUploader::setPublicKeyPath(const QString &path)
{
    d->publicKeyPath = path;
}

void QMSFTPUploader::setPrivateKeyPath(const QString &path)
{
    d->privateKeyPath = path;
}

void QMSFTPUploader::setCertificatePassphrase(const QString &passphrase)
{
    d->passphrase = passphrase;
}

// Not owned, so the delegate has to outlive each connect() that may ask it.
void QMSFTPUploader::setHostKeyDelegate(QMHostKeyDelegate *delegate)
{
    d->hostKeyDelegate = delegate;
}

// Replaces the default files for both reading and recording, from the next connection on. The
// record file is also read, so it need not be repeated in the read-only list.
void QMSFTPUploader::setKnownHostsFiles(const QString &recordFile, const QStringList &readOnlyFiles)
{
    d->recordFile = recordFile;
    d->readOnlyFiles = readOnlyFiles;
}

// Null goes back to the standard defaults, which is why attemptConnection() can use the pointer
// unchecked.
void QMSFTPUploader::setUserDefaults(platform::UserDefaults *defaults)
{
    d->defaults = defaults ? defaults : &platform::UserDefaults::standard();
}

// True from a completed login until disconnect(), or until fail() sees an error of the link. A
// server that hangs up in between is noticed only by the next operation.
bool QMSFTPUploader::isConnected() const
{
    return d->connected;
}

// Empty before the first login. It keeps its last value after a disconnect, until the next login
// replaces it.
QString QMSFTPUploader::loginRoot() const
{
    return d->loginRoot;
}

bool QMSFTPUploader::connect()
{
    // Makes the call cheap enough to begin each operation. The link itself is not tested here.
    if (d->connected)
        return true;
    try {
        d->attemptConnection();
    } catch (const SFTPException &e) {
        m_lastError = e.reason;
        // The only setFailure() call that passes true, which sets a failed connection apart from a
        // failed operation.
        setFailure(e.failure, true);
        d->cleanup();
        platform::log(QStringLiteral("Failed to connect: %1").arg(e.reason));
        return false;
    }
    d->connected = true;
    m_lastError.clear();
    setFailure(QMUploadFailure::None, false);
    return true;
}

void QMSFTPUploader::disconnect()
{
    if (!d->connected)
        return;
    d->cleanup();
    d->connected = false;
}

// No value means there was no connection. An empty list can mean an empty folder, with m_lastError
// cleared, or one that could not be opened, with m_lastError set.
std::optional<QStringList> QMSFTPUploader::listContentsAtPath(const QString &path)
{
    if (!connect())
        return std::nullopt;
    const QString resolved = d->resolve(path);
    const QByteArray utf8 = resolved.toUtf8();
    LIBSSH2_SFTP_HANDLE *dir = libssh2_sftp_open_ex(d->sftp, utf8.constData(), unsigned(utf8.size()), 0, 0, LIBSSH2_SFTP_OPENDIR);
    if (!dir) {
        d->fail(QStringLiteral("Failed to open directory handle to '%1' (%2)").arg(resolved, d->lastSftpError()));
        return QStringList();
    }
    QStringList names;
    char buffer[kNameBuffer + 1];
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    for (;;) {
        const int length = libssh2_sftp_readdir_ex(dir, buffer, kNameBuffer, nullptr, 0, &attrs);
        if (length <= 0)
            break;
        // Names are taken as the server sends them, so "." and ".." are in the list if it reports
        // them.
        names.append(QString::fromUtf8(buffer, length));
    }
    libssh2_sftp_close_handle(dir);
    m_lastError.clear();
    setFailure(QMUploadFailure::None, false);
    return names;
}

// Writes to a temporary name in the target folder, so the live name never shows a half-written
// file. The delegate gets byte counts that add up to the file size, and hears of the end only
// after the rename.
bool QMSFTPUploader::uploadFile(const QString &localPath, const QString &remoteFolder)
{
    if (!connect())
        return false;
    const QString folder = d->resolve(remoteFolder) + QLatin1Char('/');
    const QString name = QFileInfo(localPath).fileName();
    const QString live = QMStringUtilities::stripRepeatedPathSeparators(folder + name);
    const QString remote = QMStringUtilities::stripRepeatedPathSeparators(folder + temporaryNameFor(name));
    // The local file is read first, so that nothing is sent for a file that cannot be.
    QFile file(localPath);
    const uchar *data = nullptr;
    // A size of -1 stands for a file that could not be opened. An empty file is not mapped, since
    // there is nothing to map; the write loop is then skipped and an empty remote file is created.
    const qint64 size = file.open(QIODevice::ReadOnly) ? file.size() : -1;
    if (size > 0)
        data = file.map(0, size);
    if (size < 0 || (size > 0 && !data)) {
        d->fail(QStringLiteral("Failed to open file at '%1' (%2)").arg(localPath, file.errorString()));
        return false;
    }
    const QByteArray remoteUtf8 = remote.toUtf8();
    LIBSSH2_SFTP_HANDLE *handle = libssh2_sftp_open_ex(d->sftp, remoteUtf8.constData(), unsigned(remoteUtf8.size()),
                                                       LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644,
                                                       LIBSSH2_SFTP_OPENFILE);
    if (!handle) {
        d->fail(QStringLiteral("Failed to open file handle to '%1' (%2)").arg(remote, d->lastSftpError()));
        return false;
    }
    // libssh2 may take only part of a piece (30000 of 32768 against OpenSSH) and may
    // already have sent it: the rest goes in the next call, never the piece again.
    qint64 offset = 0;
    while (offset < size) {
        // A file of 70000 bytes goes out as pieces of 32768, 32768 and 4464. If the first call
        // takes 30000 bytes of a piece, the inner loop sends the other 2768 before offset moves
        // on.
        const size_t piece = size_t(std::min<qint64>(qint64(kWritePiece), size - offset));
        size_t done = 0;
        while (done < piece) {
            const ssize_t n = libssh2_sftp_write(handle, reinterpret_cast<const char *>(data + offset) + done, piece - done);
            if (n <= 0) {
                // Taken before the handle is closed, because closing is another request and could
                // replace the error text.
                const QString error = d->lastSftpError();
                libssh2_sftp_close_handle(handle);
                d->fail(QStringLiteral("Failed to write all bytes to file '%1' (%2)").arg(remote, error));
                return false;
            }
            done += size_t(n);
            if (m_delegate)
                m_delegate->uploadedByteCount(quint64(n));
        }
        offset += qint64(piece);
    }
    // The result counts here, unlike in the error path: a server may report a failed write only on
    // closing. Ignoring it could let an incomplete file replace the live one.
    if (libssh2_sftp_close_handle(handle) != 0) {
        d->fail(QStringLiteral("Failed to write all bytes to file '%1' (%2)").arg(remote, d->lastSftpError()));
        return false;
    }
    if (!d->moveOver(remote, live))
        return false;
    m_lastError.clear();
    setFailure(QMUploadFailure::None, false);
    if (m_delegate)
        m_delegate->uploadFileDidEnd(remoteFolder, localPath);
    return true;
}

// True only if the path exists and is of the kind asked for, so a file asked for as a directory
// gives false. A failed stat also gives false and leaves m_lastError as it was, since a missing
// object is an ordinary answer.
bool QMSFTPUploader::objectExists(const QString &path, bool isDirectory)
{
    if (!connect())
        return false;
    const QString resolved = d->resolve(path);
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const QByteArray utf8 = resolved.toUtf8();
    if (libssh2_sftp_stat_ex(d->sftp, utf8.constData(), unsigned(utf8.size()), LIBSSH2_SFTP_STAT, &attrs) != 0)
        return false;
    const bool folder = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISDIR(attrs.permissions);
    return folder == isDirectory;
}

bool QMSFTPUploader::createDirectory(const std::optional<QString> &name, const QString &parent)
{
    if (!connect())
        return false;
    // Without a name the parent itself is the folder to create. For the parent photos and the name
    // 2024 the target is photos/2024 under the login root.
    const QString target = (!name || name->isEmpty()) ? d->resolve(parent)
                                                     : QMStringUtilities::stripRepeatedPathSeparators(d->resolve(parent) + QLatin1Char('/') + *name);
    // An existing folder counts as success. It is looked for first because mkdir on an existing
    // path is answered with an error.
    if (d->isFolder(target)) {
        m_lastError.clear();
        setFailure(QMUploadFailure::None, false);
        return true;
    }
    const QByteArray utf8 = target.toUtf8();
    // Creates the last part of the path only, so a caller that needs nested folders has to create
    // them from the top down.
    if (libssh2_sftp_mkdir_ex(d->sftp, utf8.constData(), unsigned(utf8.size()), 0755) != 0) {
        d->fail(QStringLiteral("Failed to create directory at '%1' (%2)").arg(target, d->lastSftpError()));
        return false;
    }
    m_lastError.clear();
    setFailure(QMUploadFailure::None, false);
    return true;
}

bool QMSFTPUploader::deleteObjectAtPath(const QString &)
{
    platform::log(QStringLiteral("deleteObjectAtPath not implemented"));
    return false;
}
