#pragma once
// Classifying the numeric QVariant types that property lists, archives and
// frozen values all treat as numbers.

#include "Platform/Export.h"
#include <QVariant>

namespace platform::variant {

TESSARINE_EXPORT bool isSignedInteger(const QVariant &value);    // char, short, int, long, long long (signed)
TESSARINE_EXPORT bool isUnsignedInteger(const QVariant &value);  // their unsigned forms
TESSARINE_EXPORT bool isReal(const QVariant &value);             // double, float
inline bool isInteger(const QVariant &value) { return isSignedInteger(value) || isUnsignedInteger(value); }
// Booleans count as numbers, as the platform's number class holds them.
inline bool isNumber(const QVariant &value)
{
    return value.metaType().id() == QMetaType::Bool || isInteger(value) || isReal(value);
}

}  // namespace platform::variant
