#pragma once
// The exporter's user-visible texts, from the program's "Export" strings table.

#include <QString>

namespace QMExportStrings {

// The text of `key`; the key itself when the table lacks it.
QString localized(const QString &key);
inline QString localized(const char *key) { return localized(QString::fromLatin1(key)); }

}  // namespace QMExportStrings
