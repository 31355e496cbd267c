#pragma once
// Property lists in XML or binary form, as QVariant values restricted to
// QString, QByteArray, QDateTime, bool, qint64, double, QVariantList and QVariantMap.

#include "Platform/Error.h"

#include <QByteArray>
#include <QMetaType>
#include <QVariant>
#include <optional>

namespace platform::plist {

enum class Format { XML = 100, Binary = 200 };

// A UID node; appears only inside keyed archives.
struct Uid {
    quint64 value = 0;
    bool operator==(const Uid &) const = default;
};

// Parses XML or binary (detected). No value when the bytes are not a property list;
// `errorText` then says why.
std::optional<QVariant> read(const QByteArray &bytes, Format *detected = nullptr, QString *errorText = nullptr);

// Serialises `value`; empty when it holds a non-property-list value (see validate()).
// `allowUids` lets keyed archives carry Uid values.
QByteArray write(const QVariant &value, Format format, bool allowUids = false);

// The first value that is not a property-list type, described with its key path and
// type names; no value when everything is valid.
std::optional<QString> validate(const QVariant &value, bool allowUids = false);
bool isPropertyListValue(const QVariant &value);

// The Objective-C-ish type name used in log lines ("NSString", "NSNumber", ...).
QString typeName(const QVariant &value);

std::optional<QVariant> readFile(const QString &path, MaybeError *error = nullptr, Format *detected = nullptr);
// Written atomically (temporary file, fsync, rename).
MaybeError writeFile(const QString &path, const QVariant &value, Format format);

}  // namespace platform::plist

Q_DECLARE_METATYPE(platform::plist::Uid)
