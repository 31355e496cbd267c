#pragma once
// The character sets a page can be exported in: the IANA names stored in a
// page's "Encoding" attribute, the names the page inspector shows for them, and
// the page's text in its character set.
//
// Names are matched exactly, letter case included ("UTF-8" is not "utf-8"); any
// name outside the table stands for "iso-8859-1". The tables are built once and
// may be read from any thread.

#include "QMStringUtilities.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

class QMPageEncodings {
public:
    // The ten charsets with their display names, in table order.
    static const QList<QPair<QString, QString>> &_encodingMap();
    // What the page inspector offers: "Western (ISO Latin 1)", "Unicode (UTF-8)",
    // "Japanese (Shift JIS)".
    static const QStringList &availableEncodingDisplayStrings();

    static QString defaultCharset();  // "iso-8859-1"
    // The charset when the table has it, else "iso-8859-1".
    static QString supportedCharset(const QString &charset);
    // The display name of supportedCharset(charset).
    static QString displayStringForCharset(const QString &charset);
    // The charset whose display name is exactly `displayString`, else "iso-8859-1".
    static QString charsetForDisplayString(const QString &displayString);

    // The kit's encoding for supportedCharset(charset).
    static QMStringEncoding stringEncodingForCharset(const QString &charset);
    // The text in supportedCharset(charset) through iconv, each character the
    // charset lacks written as one "&#<code point>;"; none when iconv fails.
    static std::optional<QByteArray> dataForCharset(const QString &text, const QString &charset);
};
