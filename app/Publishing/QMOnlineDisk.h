#pragma once
// The member's online disk: a WebDAV server reached through libcurl. Every request
// is synchronous on the calling thread and bounded by the uploader time-outs. The
// password goes to libcurl as an option, never into a URL or a log line.
//
// Failed requests carry an error type whose text the user sees
// (QMDotMacErrors::dotMacErrorString): 101 refused login, 102 no room (507, 413),
// 103 the server could not be reached or the link dropped, 100 anything else.

#include "QMUploaderSettings.h"

#include <QString>
#include <memory>
#include <optional>

struct QMOnlineDiskAccount {
    QString diskURL;  // the WebDAV root of the member's disk ("http://host:port/path")
    QString member;
    QString password;
};

// The outcome of one request (the service's "transaction").
struct QMOnlineDiskTransaction {
    bool successful = false;
    int errorType = 0;      // 0 on success
    long httpStatus = 0;    // 0 when no answer came
    QString detail;         // method, path and what failed; never a password
};

class QMOnlineDisk {
public:
    enum ErrorType { kUnknownError = 100, kInvalidUserName = 101, kInsufficientStorage = 102, kNetworkError = 103 };
    enum class Kind { Absent, File, Collection };
    struct Quota {
        quint64 quota = 0;
        quint64 used = 0;
    };

    QMOnlineDisk(QMOnlineDiskAccount account, QMUploaderSettings settings);
    ~QMOnlineDisk();
    QMOnlineDisk(const QMOnlineDisk &) = delete;
    QMOnlineDisk &operator=(const QMOnlineDisk &) = delete;

    const QMOnlineDiskAccount &account() const { return m_account; }

    // 1 when the disk root answers the member's login; else 101 (refused), 103 (not
    // reachable) or 100.
    int validateCredentials();
    // What is at `path`, from one PROPFIND; none when the request failed.
    std::optional<Kind> kindAt(const QString &path, QMOnlineDiskTransaction *transaction = nullptr);
    QMOnlineDiskTransaction makeCollection(const QString &path);
    // One PUT: the remote file is replaced only once the whole body arrived.
    QMOnlineDiskTransaction put(const QString &localPath, const QString &remotePath);
    QMOnlineDiskTransaction remove(const QString &path);
    // The quota of the disk root; none with `transaction` successful means the
    // server does not tell (quota unknown).
    std::optional<Quota> quota(QMOnlineDiskTransaction *transaction = nullptr);

    // The request URL for a remote path below the disk root (for logs and tests).
    QString urlFor(const QString &path, bool folder) const;

    // Parses a 207 multistatus answer: the first response's resource type and the
    // RFC 4331 quota properties when present.
    struct Multistatus {
        bool parsed = false;
        bool collection = false;
        std::optional<quint64> available;
        std::optional<quint64> used;
    };
    static Multistatus parseMultistatus(const QByteArray &xml);

private:
    struct Reply;
    Reply request(const char *method, const QString &path, bool folder, const QByteArray &body,
                  const char *depth, const QString &uploadFile);

    QMOnlineDiskAccount m_account;
    QMUploaderSettings m_settings;
    void *m_handle = nullptr;  // CURL*, reused so the connection stays open
};
