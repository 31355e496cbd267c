#pragma once
// Internals shared by the keyed archiver and its built-in value classes; not part
// of the library's interface.

#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"

#include <QByteArray>
#include <QVariant>

namespace platform::KeyedArchivePrivate {

inline bool isUid(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<plist::Uid>();
}

// The property-list classes, URLs and colours, with their encoders.
void registerBuiltInValueClasses(ClassRegistry &registry);

// An unsigned number in 7-bit groups, lowest first, the high bit set on all but the
// last: how "NSAttributeInfo" stores run lengths and attribute numbers.
inline void appendUnsigned(QByteArray &bytes, quint64 value)
{
    do {
        char byte = char(value & 0x7f);
        value >>= 7;
        if (value)
            byte = char(byte | 0x80);
        bytes.append(byte);
    } while (value);
}

}  // namespace platform::KeyedArchivePrivate
