// Typedstreams (old unkeyed archives), unarchived as an old document's outer list
// is (its value classes, the default limits).

#include "FuzzSupport.h"

#include "Platform/AttributedString.h"
#include "Platform/TypedStream.h"

void qmfuzz::readInput(const QByteArray &bytes)
{
    static const QStringList allowed = platform::AttributedString::archiveClasses()
                                       + QStringList{QStringLiteral("NSSet"), QStringLiteral("NSMutableSet"),
                                                     QStringLiteral("NSURL"), QStringLiteral("NSDate")};
    platform::TypedStream::unarchiveObjectWithData(bytes, allowed);
}
