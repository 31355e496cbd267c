#pragma once
// What the program asks of the operating system: its version and the installed memory.

#include "Platform/Export.h"
#include <QString>
#include <QtGlobal>
#include <optional>

class TESSARINE_EXPORT FHSystem {
public:
    struct SystemVersion {
        quint32 major = 0;
        quint32 minor = 0;
        quint32 patchLevel = 0;
        bool operator==(const SystemVersion &) const = default;
    };

    // The running kernel's version ("6.1.0-18-amd64" gives 6, 1, 0), asked once per
    // process. A failed query throws "InternalInconsistency".
    static SystemVersion systemVersion();
    // The version in a kernel release text; a missing patch level is 0. Throws as above
    // when the major or minor number cannot be read.
    static SystemVersion systemVersionFromRelease(const QString &release);

    // Every system this program runs on is newer than the oldest one checked for.
    static bool isMacOSX1040OrLater() { return true; }

    // The installed memory in megabytes. A failed query throws "InternalInconsistency".
    static quint32 physicalRAMSizeInMegabytes();
};
