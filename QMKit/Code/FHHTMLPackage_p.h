#pragma once
// Internals shared by the package model and its web half; not part of the library's
// interface.

#include <QString>
#include <QStringList>

namespace FHHTMLPackagePrivate {

inline const QString kIndexName = QStringLiteral("index.html");

enum class OpenFailure { None, NotFound, Denied };

// Opens the regular file named by `components` below `root`, following no
// symbolic link on the way (one is a denial, as is a "." or ".." component).
// Answers the descriptor, or -1 with the reason in `failure`.
int openInsidePackage(const QString &root, const QStringList &components, OpenFailure *failure);

}  // namespace FHHTMLPackagePrivate
