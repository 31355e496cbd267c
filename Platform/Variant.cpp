/*
 * Sorts variants by their stored type id alone and converts nothing, so the string "12" is not a
 * number and an invalid variant is in no group.
 */
#include "Platform/Variant.h"

namespace platform::variant {

bool isSignedInteger(const QVariant &value)
{
    // Plain char counts as signed here, whatever its sign on the platform.
    switch (value.metaType().id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return true;
    default:
        return false;
    }
}

bool isUnsignedInteger(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isReal(const QVariant &value)
{
    const int id = value.metaType().id();
    return id == QMetaType::Double || id == QMetaType::Float;
}

}  // namespace platform::variant
