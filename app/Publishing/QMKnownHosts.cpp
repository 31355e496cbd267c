#include "QMKnownHosts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

namespace QMKnownHosts {

QString defaultRecordFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Quillmere/known_hosts");
}

QString defaultUserFile()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

QString fingerprintOfKey(const QByteArray &keyBlob)
{
    const QByteArray digest = QCryptographicHash::hash(keyBlob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:")
           + QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

}  // namespace QMKnownHosts
