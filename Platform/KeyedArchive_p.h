#pragma once
// Internals shared by the keyed archiver and its built-in value classes; not part
// of the library's interface.

#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"

#include <QVariant>

namespace platform::KeyedArchivePrivate {

inline bool isUid(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<plist::Uid>();
}

// The property-list classes, URLs and colours, with their encoders.
void registerBuiltInValueClasses(ClassRegistry &registry);

}  // namespace platform::KeyedArchivePrivate
