#pragma once
// The user defaults that shape an uploader's connections. The uploaders register
// them when first used and read them anew for every connection they open.

#include <QString>

namespace platform {
class UserDefaults;
}

extern const char *const kQMFTPLoggingEnabledKey;           // "FTPLoggingEnabled"
extern const char *const kQMFTPRecycleCountKey;             // "FTPRecycleCount"
extern const char *const kQMFTPConnectionTimeoutKey;        // "FTPConnectionTimeout"
extern const char *const kQMFTPControlTimeoutKey;           // "FTPControlTimeout"
extern const char *const kQMFTPTransferTimeoutKey;          // "FTPTransferTimeout"
extern const char *const kQMFTPUseNetworkProxySettingsKey;  // "FTPUseNetworkProxySettings"

struct QMUploaderSettings {
    bool loggingEnabled = false;
    int recycleCount = 0;
    int connectionTimeout = 30;   // seconds to connect (and be greeted)
    int controlTimeout = 135;     // seconds to wait for any one reply
    int transferTimeout = 3600;   // seconds without any data moving
    bool useNetworkProxySettings = false;

    // Registers the six keys (once per defaults object) and reads them.
    static QMUploaderSettings read(platform::UserDefaults &defaults);
};
