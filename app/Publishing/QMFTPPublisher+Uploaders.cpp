// The program's uploaders for FTP publishing runs, and how a server's SSH host key
// is put to the user.
#include "QMAlert.h"
#include "QMCurlFTPUploader.h"
#include "QMErrorReporter.h"
#include "QMFTPPublisher.h"
#include "QMSFTPUploader.h"

namespace {

// Asked on the connecting thread; the alerts hop to the main thread themselves.
class HostKeyAlerts : public QMHostKeyDelegate {
public:
    // Blocks the connecting thread until the user answers. Only the default button accepts the
    // key; every other answer counts as a refusal.
    bool acceptUnknownHostKey(const QMHostKey &key) override
    {
        return QMAlert::runInfoAlertOKCancel(QMPublishingStrings::localized("UnknownHostKeyTitle"),
                                             QMPublishingStrings::localized("UnknownHostKeyFormat")
                                                 .arg(key.host)
                                                 .arg(key.port)
                                                 .arg(key.keyType, key.fingerprint))
               == QMAlert::kDefaultReturn;
    }
    // Returns nothing because the user gets no choice here: the alert only shows the offered
    // fingerprint next to the recorded one.
    void refuseChangedHostKey(const QMHostKey &offered, const QString &recordedFingerprint) override
    {
        QMErrorReporter::reportError(QMPublishingStrings::localized("ChangedHostKeyFormat")
                                         .arg(offered.host)
                                         .arg(offered.port)
                                         .arg(offered.keyType, offered.fingerprint, recordedFingerprint),
                                     QMPublishingStrings::localized("ChangedHostKeyTitle"));
    }
};

}  // namespace

// The returned lambda captures nothing and reads only its arguments, so run threads can call it
// without touching a publisher.
QMFTPPublisher::UploaderMaker QMFTPPublisher::defaultUploaderMaker()
{
    return [](UploaderKind kind, const QMFTPConnectionSettings &settings) -> std::unique_ptr<QMFTPUploader> {
        switch (kind) {
        case UploaderKind::PersistentFTP:
            return std::make_unique<QMNcFTPUploader>(settings.server);
        case UploaderKind::PerOperationFTP:
            return std::make_unique<QMCFFTPUploader>(settings.server);
        case UploaderKind::SFTP: {
            // The uploader is handed a bare address, so the object must outlive it. Being static
            // it lasts until the program ends, and having no fields it can serve several
            // connections at once.
            static HostKeyAlerts alerts;
            auto sftp = std::make_unique<QMSFTPUploader>(settings.server);
            sftp->setUseCertificate(settings.useCertificate);
            sftp->setPublicKeyPath(settings.publicKeyPath);
            sftp->setPrivateKeyPath(settings.privateKeyPath);
            sftp->setCertificatePassphrase(settings.passphrase);
            sftp->setHostKeyDelegate(&alerts);
            return sftp;
        }
        }
        // Reached only for a kind outside the three cases. createFTP() turns the null into a
        // "CouldntConnect" error.
        return nullptr;
    };
}
