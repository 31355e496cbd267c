#pragma once
// Host keys of SSH servers, kept as OpenSSH known_hosts files: the user's own
// (~/.ssh/known_hosts, read only) and ours ($XDG_DATA_HOME/Quillmere/known_hosts),
// where a first-seen key is recorded once the user accepted it.

#include <QString>
#include <QStringList>

// What the user is shown about a server's host key.
struct QMHostKey {
    QString host;
    int port = 22;
    QString keyType;      // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString fingerprint;  // "SHA256:" and the unpadded base64 of the key's SHA-256
};

// Asked by the SFTP uploader on its connecting thread, which waits for the answer;
// an implementation that shows a window hops to the main thread itself.
class QMHostKeyDelegate {
public:
    virtual ~QMHostKeyDelegate() = default;
    // A key never seen for this host and port: true records it and goes on.
    virtual bool acceptUnknownHostKey(const QMHostKey &key) = 0;
    // The host offers another key than the recorded one: the connection is refused;
    // the user is told, with both fingerprints.
    virtual void refuseChangedHostKey(const QMHostKey &offered, const QString &recordedFingerprint) = 0;
};

namespace QMKnownHosts {

// $XDG_DATA_HOME/Quillmere/known_hosts
QString defaultRecordFile();
// ~/.ssh/known_hosts
QString defaultUserFile();

// "SHA256:" and the unpadded base64 of the SHA-256 of a key blob.
QString fingerprintOfKey(const QByteArray &keyBlob);

}  // namespace QMKnownHosts
