#pragma once
// Small text functions of the blog's export, feed and pings: the one URL encoder,
// the calendar formats of post dates, and the escapes for values put into
// attributes. Any thread.

#include <QDateTime>
#include <QString>

namespace QMBlogText {

// Keeps ASCII letters, digits and -._~:/?#[]@!$&'()*+,;= and a "%" that starts
// two hexadecimal digits; every other UTF-8 byte becomes "%XX" (upper case).
// Never fails.
QString urlEscaped(const QString &text);
// Keeps only ASCII letters, digits and -._~; every other UTF-8 byte "%XX".
QString percentEncodedUnreserved(const QString &text);

// The date in a calendar format ("%d", "%B", "%Y", ...), with the user's names
// when `localized`, else English ones.
QString formatDate(const QDateTime &date, const QString &format, bool localized);

// A value from outside as an attribute value: attribute escapes, then named entities.
QString attribute(const QString &text);

// Letter case ignored, runs of digits compared by value ("x9" before "x10"),
// whatever the locale; answers <0, 0 or >0.
int compareNaturally(const QString &a, const QString &b);

}  // namespace QMBlogText
