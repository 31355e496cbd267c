#pragma once
// Internals shared by the property-list codec, its binary writer and the checks
// made on input before libplist parses it; not part of the library's interface.

#include "Platform/PropertyList.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace platform::plist::PropertyListPrivate {

inline quint64 readBigEndian(const uchar *p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

inline void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// What a value is as a property list.
enum class Kind { Invalid, String, Data, Date, Bool, Integer, Real, Array, Dictionary, UidValue, Other };
Kind kindOf(const QVariant &value);

// Why libplist must not be given these bytes (binary or XML), or none.
std::optional<QString> checkBinaryInput(const QByteArray &bytes);
std::optional<QString> checkXmlInput(const QByteArray &bytes);

// The binary form of a value that has passed validate().
QByteArray writeBinary(const QVariant &root);

}  // namespace platform::plist::PropertyListPrivate
