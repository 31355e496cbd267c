#pragma once
// A unique identifier value. Its string is the 36-character 8-4-4-4-12 form in
// upper case; strings are read without regard to case.

#include "Platform/Export.h"
#include <QByteArray>
#include <QString>
#include <QUuid>
#include <cstddef>
#include <optional>

class TESSARINE_EXPORT FHUUID {
public:
    // A newly generated identifier.
    FHUUID();
    explicit FHUUID(const QUuid &uuid);

    static FHUUID uuid();
    // None unless the string is a UUID in the canonical form (any case, braces allowed).
    static std::optional<FHUUID> withString(const QString &string);
    // None unless the data is exactly 16 bytes (canonical byte order).
    static std::optional<FHUUID> withData(const QByteArray &data);
    // The all-zero identifier; one shared instance.
    static const FHUUID &nullUUID();

    const QUuid &qUuid() const { return m_uuid; }
    QString UUIDString() const;
    QString description() const { return UUIDString(); }
    QByteArray UUIDData() const;

    bool isEqualToUUID(const FHUUID &other) const { return m_uuid == other.m_uuid; }
    bool operator==(const FHUUID &other) const { return isEqualToUUID(other); }
    size_t hash() const;

private:
    QUuid m_uuid;
};

inline size_t qHash(const FHUUID &uuid, size_t seed = 0) { return uuid.hash() ^ seed; }

// The string of a newly generated identifier.
TESSARINE_EXPORT QString UUIDString();
