#pragma once
// The SFTP uploader, on libssh2: one TCP connection and SSH session for the run,
// logged in with a key pair, a password or keyboard-interactive answers.
//
// The TCP connect is bounded by "FTPConnectionTimeout" and every blocking libssh2
// call by "FTPControlTimeout". Before anything secret is sent, the server's host key
// is checked against the known_hosts files (QMKnownHosts.h), the key types recorded
// for the host asked for first: a first-seen key goes to the host-key delegate and
// is recorded only when it accepts (no delegate: refused); a key that differs from a
// recorded one, of its type or another, is refused, naming host, port and both
// fingerprints. Writes that the library takes only in part are continued with the
// rest, never repeated. A file is written under its temporary name and, once closed,
// renamed over the live one; a server that will not rename over an existing file
// gets the live file removed first.

#include "QMFTPUploader.h"
#include "QMKnownHosts.h"

#include <memory>

namespace platform {
class UserDefaults;
}

class QMSFTPUploader : public QMFTPUploader {
public:
    explicit QMSFTPUploader(const QString &server);
    ~QMSFTPUploader() override;

    // Key-pair login. Paths may begin with "~"; an empty public-key path lets the
    // library take the public key from the private key file.
    void setUseCertificate(bool enabled);
    void setPublicKeyPath(const QString &path);
    void setPrivateKeyPath(const QString &path);
    void setCertificatePassphrase(const QString &passphrase);

    // SFTP has no data-port mode.
    void setPassiveMode(bool) override {}
    bool passiveMode() const override { return false; }

    // Every name of the folder, "." and ".." included; a folder that cannot be
    // opened gives an empty list.
    std::optional<QStringList> listContentsAtPath(const QString &path) override;
    bool uploadFile(const QString &localPath, const QString &remoteFolder) override;
    // One level: the parent must exist. An existing folder answers true unasked.
    bool createDirectory(const std::optional<QString> &name, const QString &parent) override;
    bool deleteObjectAtPath(const QString &path) override;
    bool objectExists(const QString &path, bool isDirectory) override;
    int capabilities() const override { return 1; }

    bool connect();
    void disconnect();
    bool isConnected() const;
    QString loginRoot() const;

    // Not owned. Without one, a first-seen host key is refused.
    void setHostKeyDelegate(QMHostKeyDelegate *delegate);
    // Where first-seen keys are recorded, and the files only read (defaults:
    // QMKnownHosts::defaultRecordFile() and defaultUserFile()).
    void setKnownHostsFiles(const QString &recordFile, const QStringList &readOnlyFiles);
    // Where the time-outs are read (the standard defaults unless set); not owned.
    void setUserDefaults(platform::UserDefaults *defaults);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
