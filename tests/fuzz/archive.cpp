// Keyed archives, unarchived as styled text is (its allow-list, its limits).

#include "FuzzSupport.h"

#include "Platform/AttributedString.h"

void qmfuzz::readInput(const QByteArray &bytes)
{
    platform::AttributedString::unarchive(bytes);
}
