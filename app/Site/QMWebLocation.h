#pragma once
// The address stored in a web-location file (".webloc").
//
// Two carriers are read, in this order:
//  1. the file itself as a property list with a "URL" string (how such files are
//     written today);
//  2. its AppleDouble companion "._<name>" in the same folder (magic 0x00051607),
//     whose resource-fork entry (ID 2) holds a classic resource map; the data of
//     the first resource of type "url " is the address, taken whole, without a
//     terminator, as UTF-8 when it is valid UTF-8 and as Latin-1 otherwise.
// Every offset and length is checked against the bytes read, and files larger
// than kMaxFileSize are not read; anything malformed gives none.

#include <QByteArray>
#include <QString>
#include <optional>

namespace QMWebLocation {

inline constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

std::optional<QString> grabWeblocResource(const QString &path);

// The first "url " resource of a classic resource fork, checked as above.
std::optional<QByteArray> firstURLResource(const QByteArray &fork);
// The resource fork entry of an AppleDouble file.
std::optional<QByteArray> resourceForkOfAppleDouble(const QByteArray &appleDouble);

}  // namespace QMWebLocation
