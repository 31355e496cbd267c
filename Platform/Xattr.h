#pragma once
// Extended attributes in the "user." namespace. Names are given and answered
// without the prefix: it is added on write, and reading answers only "user."
// attributes, with the prefix removed.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace platform::xattr {

enum class Links {
    DontFollow,  // a final symbolic link is itself read or changed
    Follow,      // a final symbolic link is followed
};

using Attributes = QMap<QString, QByteArray>;

// Every user attribute with its value; a file without any gives an empty map.
TESSARINE_EXPORT std::optional<Attributes> list(const QString &path, Links links = Links::DontFollow, MaybeError *error = nullptr);
// One attribute's value; ENODATA when it is not set.
TESSARINE_EXPORT std::optional<QByteArray> get(const QString &path, const QString &name, Links links = Links::DontFollow,
                              MaybeError *error = nullptr);
TESSARINE_EXPORT MaybeError set(const QString &path, const QString &name, const QByteArray &value, Links links = Links::DontFollow);
TESSARINE_EXPORT MaybeError remove(const QString &path, const QString &name, Links links = Links::DontFollow);

}  // namespace platform::xattr
