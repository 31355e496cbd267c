#pragma once
// Property lists in XML or binary form, as QVariant values restricted to
// QString, QByteArray, QDateTime, bool, qint64, double, QVariantList and QVariantMap.
//
// Over libplist 2.2 (binary lists are written by our own code, in time linear in
// their size), with these rules:
//  - Integers: libplist 2.2 has no signed node, so a qint64 travels as the
//    two's-complement bits of an unsigned node; both formats write negative values
//    as other readers expect. Values above INT64_MAX read back as negative qint64.
//    On write, int, uint, qlonglong and the other integer types are accepted;
//    unsigned values above INT64_MAX are refused (they would come back negative).
//  - Dates are UTC, years 1 to 9999. Binary lists keep the stored seconds exactly; XML carries whole
//    seconds only (the format has no fraction). QDateTime holds milliseconds, so a
//    read rounds to the nearest millisecond.
//  - Keys cannot hold U+0000 (libplist keeps C strings). XML cannot carry U+0000,
//    the other controls but tab, line feed and carriage return, U+FFFE or U+FFFF:
//    write() refuses such text in XML, and writableFormat() picks binary for it.
//  - Containers nest at most kMaxDepth levels. Input is checked before libplist
//    sees it. XML: nesting deeper than kMaxDepth, as libplist's scanner sees tags,
//    and NUL bytes are refused. Binary: reference cycles, nesting deeper than
//    kMaxDepth, shared references that would expand past kMaxExpansion values or
//    kMaxExpandedBytesPerByte bytes of text and data per byte read, and strings
//    libplist would read as other text (an ASCII string holding a byte above 0x7F
//    or a NUL, a UTF-16 string holding an unpaired surrogate) are refused.
//  - UID nodes appear only in keyed archives. read() gives them as Uid values when
//    asked to, else as the dictionary {"CF$UID": n} that stands for one in XML, so
//    every value read elsewhere is a property-list value that can be written back.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QVariant>
#include <optional>

namespace platform::plist {

enum class Format { XML = 100, Binary = 200 };

// Deepest nesting of arrays and dictionaries read or written.
inline constexpr int kMaxDepth = 512;
// A binary list may share objects; its expanded tree is limited to
// kMaxExpansion nodes per object stored plus kMaxExpansionBase.
inline constexpr quint64 kMaxExpansion = 8;
inline constexpr quint64 kMaxExpansionBase = 1'000'000;
// ...and its strings and data to kMaxExpandedBytesPerByte bytes per byte of the
// list plus kMaxExpandedBytesBase.
inline constexpr quint64 kMaxExpandedBytesPerByte = 16;
inline constexpr quint64 kMaxExpandedBytesBase = quint64(64) << 20;

// A UID node; appears only inside keyed archives.
struct TESSARINE_EXPORT Uid {
    quint64 value = 0;
    bool operator==(const Uid &) const = default;
};

// Parses XML or binary (detected). No value when the bytes are not a property list;
// `errorText` then says why. `allowUids` is for keyed archives (see above).
TESSARINE_EXPORT std::optional<QVariant> read(const QByteArray &bytes, Format *detected = nullptr, QString *errorText = nullptr,
                             bool allowUids = false);

// Serialises `value`; empty when it holds a non-property-list value (see validate())
// or, in XML, text XML cannot carry.
// `allowUids` lets keyed archives carry Uid values.
TESSARINE_EXPORT QByteArray write(const QVariant &value, Format format, bool allowUids = false);
// The same, saying why in `errorText` when the result is empty.
TESSARINE_EXPORT QByteArray write(const QVariant &value, Format format, bool allowUids, QString *errorText);

// The first value that is not a property-list type, described with its key path and
// type names; no value when everything is valid.
TESSARINE_EXPORT std::optional<QString> validate(const QVariant &value, bool allowUids = false);
TESSARINE_EXPORT bool isPropertyListValue(const QVariant &value);

// `preferred`, or Binary where it is XML and `value` holds text XML cannot carry.
// Every reader here takes both formats.
TESSARINE_EXPORT Format writableFormat(const QVariant &value, Format preferred = Format::XML);

// The Objective-C-ish type name used in log lines ("NSString", "NSNumber", ...).
TESSARINE_EXPORT QString typeName(const QVariant &value);

TESSARINE_EXPORT std::optional<QVariant> readFile(const QString &path, MaybeError *error = nullptr, Format *detected = nullptr);
// Written atomically (temporary file, fsync, rename).
TESSARINE_EXPORT MaybeError writeFile(const QString &path, const QVariant &value, Format format);

// Dates as property lists and keyed archives store them: seconds since
// 2001-01-01 00:00:00 UTC.
TESSARINE_EXPORT double secondsSinceReferenceDate(const QDateTime &date);
// UTC, rounded to the nearest millisecond; none for NaN, infinities and dates
// outside the years 1 to 9999 (the range property lists are written for).
TESSARINE_EXPORT std::optional<QDateTime> dateFromReferenceSeconds(double seconds);

}  // namespace platform::plist

Q_DECLARE_METATYPE(platform::plist::Uid)
