/*
 * Turns the stored preferences into one checked snapshot of connection settings. A
 * default-constructed settings object supplies the fallback values: they are registered first, so
 * that a key nobody has set reads as its default, and serve again when a stored time-out is not
 * positive. The result is a plain copy, so a later change to the defaults shows only after another
 * read.
 */
#include "QMUploaderSettings.h"

#include "Platform/UserDefaults.h"

#include <QVariantMap>
#include <algorithm>

const char *const kQMFTPLoggingEnabledKey = "FTPLoggingEnabled";
const char *const kQMFTPRecycleCountKey = "FTPRecycleCount";
const char *const kQMFTPConnectionTimeoutKey = "FTPConnectionTimeout";
const char *const kQMFTPControlTimeoutKey = "FTPControlTimeout";
const char *const kQMFTPTransferTimeoutKey = "FTPTransferTimeout";
const char *const kQMFTPUseNetworkProxySettingsKey = "FTPUseNetworkProxySettings";

namespace {

// A time-out of 0 or less would mean "wait for ever" to the libraries.
int positiveSeconds(qint64 value, int fallback)
{
    // The cap of 24 * 3600 = 86400 seconds is applied before narrowing to int, so a huge stored
    // value cannot overflow: 90000 gives 86400, and -5 gives the fallback.
    return value > 0 ? int(std::min<qint64>(value, 24 * 3600)) : fallback;
}

}  // namespace

QMUploaderSettings QMUploaderSettings::read(platform::UserDefaults &defaults)
{
    const QMUploaderSettings registered;
    // Registering merges the same values each time: cheap and idempotent.
    defaults.registerDefaults(QVariantMap{
        {QString::fromLatin1(kQMFTPLoggingEnabledKey), registered.loggingEnabled},
        {QString::fromLatin1(kQMFTPRecycleCountKey), qint64(registered.recycleCount)},
        {QString::fromLatin1(kQMFTPConnectionTimeoutKey), qint64(registered.connectionTimeout)},
        {QString::fromLatin1(kQMFTPControlTimeoutKey), qint64(registered.controlTimeout)},
        {QString::fromLatin1(kQMFTPTransferTimeoutKey), qint64(registered.transferTimeout)},
        {QString::fromLatin1(kQMFTPUseNetworkProxySettingsKey), registered.useNetworkProxySettings},
    });
    QMUploaderSettings s;
    s.loggingEnabled = defaults.boolForKey(QString::fromLatin1(kQMFTPLoggingEnabledKey));
    // Clamped while still 64 bits wide, so the cast loses nothing; a negative count becomes 0 and
    // the upper limit is 1048576.
    s.recycleCount = int(std::clamp<qint64>(defaults.integerForKey(QString::fromLatin1(kQMFTPRecycleCountKey)), 0, 1 << 20));
    s.connectionTimeout = positiveSeconds(defaults.integerForKey(QString::fromLatin1(kQMFTPConnectionTimeoutKey)), registered.connectionTimeout);
    s.controlTimeout = positiveSeconds(defaults.integerForKey(QString::fromLatin1(kQMFTPControlTimeoutKey)), registered.controlTimeout);
    s.transferTimeout = positiveSeconds(defaults.integerForKey(QString::fromLatin1(kQMFTPTransferTimeoutKey)), registered.transferTimeout);
    s.useNetworkProxySettings = defaults.boolForKey(QString::fromLatin1(kQMFTPUseNetworkProxySettingsKey));
    return s;
}
