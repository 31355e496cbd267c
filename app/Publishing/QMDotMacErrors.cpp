/*
 * Turns an online disk error number into text through a fixed switch, so that a code without an
 * entry, such as 104, still shows its number.
 */
#include "QMDotMacErrors.h"

#include "QMPublishingNames.h"

QString QMDotMacErrors::dotMacErrorString(int code)
{
    switch (code) {
    case 100: return QMPublishingStrings::localized("UnknownError");
    case 101: return QMPublishingStrings::localized("InvalidUserName");
    case 102: return QMPublishingStrings::localized("InsufficientStorageSpaceAvailable");
    case 103: return QMPublishingStrings::localized("NetworkError");
    default: return QStringLiteral("Unknown error: %1").arg(code);
    }
}
