#pragma once
// The FTP uploader, on libcurl, in two connection policies:
//
// - persistent (QMNcFTPUploader, chosen when "UseNcFTP" is on): one control
//   connection for the run, logged in once; relative paths resolve against the
//   folder the server put the account in (PWD after login); a file going into the
//   same folder as the previous one needs no CWD; "FTPRecycleCount" n > 0 drops the
//   connection after uploads 1, n+1, 2n+1, ... and the next operation logs in again.
// - per operation (QMCFFTPUploader): a fresh connection for every listing, upload
//   and folder request.
//
// Every connection has the three time-outs of the user defaults (connect and
// greeting, each reply, no data moving). Passive mode tries EPSV, then PASV; a server
// refusing both switches the uploader to active mode for the rest of its life and
// that operation is repeated once. A file goes up under its temporary name and,
// once the server confirmed it, RNFR and RNTO on the same connection put it over the
// live one. The password goes to libcurl as an option, never
// into a URL; with "FTPLoggingEnabled" the conversation is logged with PASS masked.

#include "QMFTPUploader.h"

#include <memory>

namespace platform {
class UserDefaults;
}

class QMCurlFTPUploader : public QMFTPUploader {
public:
    enum class Policy { Persistent, PerOperation };

    QMCurlFTPUploader(const QString &server, Policy policy);
    ~QMCurlFTPUploader() override;

    Policy policy() const;

    void setPassiveMode(bool passive) override;
    bool passiveMode() const override;

    // Persistent: a folder that cannot be listed after login gives an empty list.
    // Per operation: it raises "FTP Error" (the login test then fails).
    std::optional<QStringList> listContentsAtPath(const QString &path) override;
    bool uploadFile(const QString &localPath, const QString &remoteFolder) override;
    // Makes every missing level of the target; an existing folder succeeds.
    bool createDirectory(const std::optional<QString> &name, const QString &parent) override;
    bool deleteObjectAtPath(const QString &path) override;
    // A folder: whether it can be entered; a file: whether its name is in the
    // parent's listing (the kind is not checked).
    bool objectExists(const QString &path, bool isDirectory) override;
    int capabilities() const override;

    // Persistent policy: logs in (when not already) and learns the login folder.
    bool connect();
    void disconnect();
    bool isConnected() const;
    QString loginRoot() const;
    // Whether passive mode was refused and the uploader went over to active mode.
    bool fellBackToActiveMode() const;

    // Where the time-outs and switches are read (the standard defaults unless set);
    // not owned.
    void setUserDefaults(platform::UserDefaults *defaults);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// One connection for the whole run.
class QMNcFTPUploader : public QMCurlFTPUploader {
public:
    explicit QMNcFTPUploader(const QString &server) : QMCurlFTPUploader(server, Policy::Persistent) {}
};

// One connection per operation.
class QMCFFTPUploader : public QMCurlFTPUploader {
public:
    explicit QMCFFTPUploader(const QString &server) : QMCurlFTPUploader(server, Policy::PerOperation) {}
};
