#pragma once
// A file's extended attributes as a dictionary name -> QByteArray. Names are given
// and answered without the "user." namespace, which is the only one used.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QString>
#include <QVariantMap>
#include <optional>

namespace FHExtendedAttributesSupport {

// Every user attribute of the item; an empty dictionary when it has none. A final
// symbolic link is followed only with `traverseLink`. None on failure, with `error`
// (which may be null) set from the error number.
TESSARINE_EXPORT std::optional<QVariantMap> extendedAttributesOfItemAtPath(const QString &path, bool traverseLink,
                                                          platform::Error *error);

// Sets each attribute whole, without following a final symbolic link. A value that
// is not a QByteArray is skipped with a warning. The first failure answers false
// with `error` set and leaves the remaining attributes unset.
TESSARINE_EXPORT bool setExtendedAttributes(const QVariantMap &attributes, const QString &path, platform::Error *error);

}  // namespace FHExtendedAttributesSupport
