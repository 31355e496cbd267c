#pragma once
// File references for paths: alias data that finds a file again after it was
// moved.
//
// Alias data is a binary property list, the alias record:
//   {"QuillmereAlias": 1, "Relative": the path relative to the base (only with
//    a base), "Absolute", "Name", "Device", "Inode", "Size", "Modified" (date)}.
// It resolves to the first of: the base joined with "Relative"; "Absolute"; an
// item with the same device and inode (and the same name, or the same size and
// modification time) at most 4 levels under the base folder, then under the
// file's original folder, visiting at most 10,000 entries in each. Data without
// the "QuillmereAlias" key (alias data of other systems) resolves to none.

#include "Platform/Export.h"
#include <QByteArray>
#include <QString>
#include <optional>

namespace QMPathUtilities {

// Symbolic links resolve by themselves, so both answer the path unchanged.
TESSARINE_EXPORT QString resolveAlias(const QString &path);
TESSARINE_EXPORT QString resolveAliases(const QString &path);

// The alias record of the file at `path`, relative to `base` when one is given;
// none when the file, or the given base, does not exist.
TESSARINE_EXPORT std::optional<QByteArray> aliasForPathRelativeTo(const QString &path, const QString &base = QString());

// The path of the item `alias` refers to, relative to `base` when one is given;
// none when nothing is found, the data is no alias record, or the given base
// does not exist. Resolution never asks the user, so `withoutUI` changes nothing.
TESSARINE_EXPORT std::optional<QString> resolveAliasRelativeTo(const QByteArray &alias, const QString &base = QString(),
                                              bool withoutUI = true);

}  // namespace QMPathUtilities
