#pragma once
// The site document's user-visible texts, from the program's "Document" strings table.

#include <QString>

namespace QMDocumentStrings {

// The text of `key`; the key itself when the table lacks it.
QString localized(const QString &key);
inline QString localized(const char *key) { return localized(QString::fromLatin1(key)); }

}  // namespace QMDocumentStrings
