#pragma once
// The document window's user-visible texts, from the program's "Shell" strings table.

#include <QString>

namespace QMShellStrings {

// The text of `key`; the key itself when the table lacks it.
QString localized(const QString &key);
inline QString localized(const char *key) { return localized(QString::fromLatin1(key)); }

}  // namespace QMShellStrings
