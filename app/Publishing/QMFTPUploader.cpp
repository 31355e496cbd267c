#include "QMFTPUploader.h"

#include <QCryptographicHash>

QString QMFTPUploader::temporaryNameFor(const QString &name)
{
    const QString temporary = QLatin1Char('.') + name + QStringLiteral(".qmpart");
    if (temporary.toUtf8().size() <= 255)
        return temporary;
    // A name near the limit: its digest stands in for it.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex();
    return QLatin1Char('.') + QString::fromLatin1(digest) + QStringLiteral(".qmpart");
}
