#pragma once
// Named HTML entities from the framework's resource "HTMLEncodings.txt".

#include "Platform/Export.h"
#include <QByteArray>
#include <QMap>
#include <QString>

class TESSARINE_EXPORT QMCharacterConverter {
public:
    // Each UTF-16 unit the entity table names becomes "&<name>;", except `"` `&`
    // `<` `>` when `skipTags` is set, which stay as they are. Linear in the text.
    // The table is read on first use and read again while it is still empty.
    static QString encodeUnicodeForHTML(const QString &text, bool skipTags);

    // The table's format: whitespace-separated records of four tokens (name, ignored,
    // decimal code, ignored). Reading stops at the first incomplete record or the
    // first code that is not a decimal number; a later record wins over an earlier
    // one with the same code.
    static QMap<unsigned, QString> readEntityTable(const QByteArray &bytes);
};
