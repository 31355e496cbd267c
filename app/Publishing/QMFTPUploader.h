#pragma once
// What every uploader keeps: one transfer method (FTP or SFTP) that knows nothing
// of sites, pages or manifests, driven synchronously from a publisher's worker
// thread; and the delegate through which uploaders report back.

#include <QString>
#include <QStringList>
#include <optional>

// Receives an uploader's reports, on the thread that called the operation. A
// delegate that touches the interface or a document hops to the main thread itself.
// Every callback does nothing by default.
class QMUploaderDelegate {
public:
    virtual ~QMUploaderDelegate() = default;

    // The run-level and item-level reports are sent by the online-disk uploader only;
    // FTP runs get them from the FTP publisher itself.
    virtual void uploadDidStart(const QStringList &relativePaths) { Q_UNUSED(relativePaths); }
    // The run succeeded and was not cancelled.
    virtual void uploadDidEnd(bool succeeded) { Q_UNUSED(succeeded); }
    virtual void uploadPageDidStart(const QString &relativePath, const QString &localRoot)
    {
        Q_UNUSED(relativePath);
        Q_UNUSED(localRoot);
    }
    // Bytes that have just gone out; never 0 (a zero-byte file sends none).
    virtual void uploadedByteCount(quint64 count) { Q_UNUSED(count); }
    virtual void uploadPageDidEnd(const QString &relativePath, const QString &localRoot)
    {
        Q_UNUSED(relativePath);
        Q_UNUSED(localRoot);
    }
    // A file arrived whole. `remoteLocation` is the remote folder as the caller gave
    // it (FTP, SFTP) or the remote file path (online disk); `localPath` is the full
    // path of the local file.
    virtual void uploadFileDidEnd(const QString &remoteLocation, const QString &localPath)
    {
        Q_UNUSED(remoteLocation);
        Q_UNUSED(localPath);
    }
};

// Why an uploader's last operation failed, in the terms the user is told.
enum class QMUploadFailure {
    None,
    HostNotFound,       // the server's name did not resolve
    ConnectionRefused,  // nothing accepts connections at that address and port
    TimedOut,           // the server did not answer in time
    LoginRefused,       // the server did not accept the account and its password or key
    HostKeyRefused,     // the server's host key was changed or not trusted: the user was told
    ConnectionLost,     // the connection broke
    Refused,            // the server or the local side refused the request (see lastError)
};

// The type of an uploader's logger. Nothing sets one and no uploader uses it.
class QMFTPLogger {
public:
    virtual ~QMFTPLogger() = default;
};

// The contract of the FTP and SFTP uploaders. All operations block the calling
// thread (a worker, never the main thread) until the server answered or the attempt
// failed; every connection is bounded by the connection and control time-outs.
//
// Remote paths are absolute when they begin with "/", else relative to the folder the
// server puts the account in after login (the login folder). An uploader connects when
// an operation first needs it and, except where its class says otherwise, keeps the
// connection for the operations that follow; the next operation after a failed
// connection tries again.
class QMFTPUploader {
public:
    // `server` as the user typed it: "host", "host:port", "[v6]:port", or a URL.
    explicit QMFTPUploader(const QString &server) : m_server(server) {}
    virtual ~QMFTPUploader() = default;
    QMFTPUploader(const QMFTPUploader &) = delete;
    QMFTPUploader &operator=(const QMFTPUploader &) = delete;

    QString server() const { return m_server; }

    // Account name; empty logs in as "anonymous" (FTP).
    virtual void setName(const QString &name) { m_name = name; }
    // Passed to the library as an option, never in a URL, never logged.
    virtual void setPassword(const QString &password) { m_password = password; }
    virtual void setPassiveMode(bool passive) { Q_UNUSED(passive); }
    virtual bool passiveMode() const { return false; }

    // The folder's entry names; "" lists the login folder. A present list (even an
    // empty one) means the uploader could log in; none means the server could not be
    // reached or refused the login.
    virtual std::optional<QStringList> listContentsAtPath(const QString &path) = 0;

    // Stores the local file under its own last component inside `remoteFolder`,
    // replacing a file of that name, in binary, with no resume or append. The bytes
    // go to temporaryNameFor() in the same folder, which is renamed over the live
    // name only once the server confirmed the whole file: a transfer cut short
    // leaves the live file as it was. Sends uploadedByteCount() as bytes go out and,
    // when the file is in place, uploadFileDidEnd(remoteFolder as given, localPath)
    // and answers true. Any failure (the transfer or the rename) answers false and
    // sends no end report.
    virtual bool uploadFile(const QString &localPath, const QString &remoteFolder) = 0;
    // The hidden name a file is sent under before it replaces `name`; the same at
    // every attempt, so an interrupted upload leaves one leftover that the next
    // attempt overwrites. Never longer than a file name may be.
    static QString temporaryNameFor(const QString &name);

    // True when the folder `name` exists inside `parent` afterwards (an existing one
    // counts). No name with parent "/" makes nothing: it is the connection check.
    virtual bool createDirectory(const std::optional<QString> &name, const QString &parent) = 0;

    // Publishing never deletes remote files: always false.
    virtual bool deleteObjectAtPath(const QString &path) = 0;

    // Whether something is at `path`; the uploaders differ in whether they check
    // that its kind matches `isDirectory`.
    virtual bool objectExists(const QString &path, bool isDirectory) = 0;

    // Not owned; set before the first operation. Without one nothing is reported.
    void setDelegate(QMUploaderDelegate *delegate) { m_delegate = delegate; }
    QMUploaderDelegate *delegate() const { return m_delegate; }
    void setLogger(QMFTPLogger *logger) { m_logger = logger; }

    // 0 for the per-operation FTP uploader, 1 for the others; nothing reads it.
    virtual int capabilities() const = 0;

    // A short text naming what the last failed operation failed on (the server's
    // reply or the library's error), for the publisher's error message; empty when
    // the last operation succeeded. Never contains the password.
    QString lastError() const { return m_lastError; }
    // What kind of failure that was, and whether it happened while connecting and
    // logging in (before the operation itself was sent).
    QMUploadFailure lastFailure() const { return m_lastFailure; }
    bool failedAtLogin() const { return m_failedAtLogin; }

protected:
    void setFailure(QMUploadFailure failure, bool atLogin)
    {
        m_lastFailure = failure;
        m_failedAtLogin = atLogin;
    }

    QString m_server;
    QString m_name;
    QString m_password;
    QString m_lastError;
    QMUploadFailure m_lastFailure = QMUploadFailure::None;
    bool m_failedAtLogin = false;
    QMUploaderDelegate *m_delegate = nullptr;
    QMFTPLogger *m_logger = nullptr;
};
