/*
 * Checks each variant's type id before converting it, so Qt's own coercions, such as the string
 * "12" becoming a number, never happen. The readers that return an optional answer nullopt on a
 * mismatch, which lets a caller tell a missing setting from a stored zero or false.
 */
#pragma once
// Typed reads of stored values: a value of another type counts as absent.

#include <QVariant>
#include <QVariantMap>
#include <cmath>
#include <cstdint>
#include <optional>

namespace QMPhotoStored {

inline bool isInteger(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        return true;
    default:
        return false;
    }
}

inline std::optional<bool> boolean(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // The old coder stored flags as numbers.
    if (isInteger(v))
        return v.toLongLong() != 0;
    return std::nullopt;
}

inline std::optional<qint32> integer(const QVariant &v)
{
    if (isInteger(v))
        return qint32(qBound(qint64(INT32_MIN), v.toLongLong(), qint64(INT32_MAX)));
    // NaN and infinity count as absent because casting them to an integer is undefined. Other
    // values are clamped, then truncated toward zero: 2.9 gives 2 and 3e9 gives 2147483647.
    if (v.typeId() == QMetaType::Double && std::isfinite(v.toDouble()))
        return qint32(qBound(double(INT32_MIN), v.toDouble(), double(INT32_MAX)));
    return std::nullopt;
}

inline std::optional<float> real(const QVariant &v)
{
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float || isInteger(v))
        return float(v.toDouble());
    return std::nullopt;
}

inline std::optional<QString> string(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

inline QVariantMap map(const QVariant &v)
{
    // A mismatch gives an empty map, so nested lookups need no check.
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

inline std::optional<QVariantList> list(const QVariant &v)
{
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

}  // namespace QMPhotoStored
