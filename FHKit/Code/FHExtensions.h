#pragma once
// Small extensions of platform classes that several subsystems share, one namespace
// per extension.

#include "Platform/Export.h"
#include "Platform/Bundle.h"

#include <QByteArray>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <bitset>
#include <optional>

namespace TZTruncate {

// The string cut at its end so that it and a trailing ellipsis ("…") fit `width` when
// drawn in `font`; unchanged when it fits whole, the ellipsis alone when nothing else
// fits. A surrogate pair is cut as one character.
TESSARINE_EXPORT QString ellipsizeToWidth(const QString &string, qreal width, const QFont &font);

// The same cut made in the middle: as many characters as the end cut removed, and
// two more, give way to the ellipsis around the string's centre.
TESSARINE_EXPORT QString centrallyEllipsizeToWidth(const QString &string, qreal width, const QFont &font);

}  // namespace TZTruncate

namespace FullPath {

// The URL's path as written (a trailing slash kept), percent escapes decoded as UTF-8.
TESSARINE_EXPORT QString fullPath(const QUrl &url);

}  // namespace FullPath

namespace SetObjectIfNotNil {

// Stores the object under the key only when there is one (a valid QVariant); answers
// whether it stored.
TESSARINE_EXPORT bool setObjectIfNotNil(QVariantMap &dictionary, const QVariant &object, const QString &key);

}  // namespace SetObjectIfNotNil

namespace SHA1Digest {

// The 20-byte SHA-1 digest of the bytes.
TESSARINE_EXPORT QByteArray SHA1Digest(const QByteArray &data);
// That digest as 40 upper-case hexadecimal digits.
TESSARINE_EXPORT QString SHA1DigestHexString(const QByteArray &data);

}  // namespace SHA1Digest

namespace UTI {

// The type identifier ("public.jpeg", "public.png", ...) of the image format the data
// is in; none when it is no image format known here.
TESSARINE_EXPORT std::optional<QString> UTIForImageData(const QByteArray &data);
// The preferred file-name extension for an image type identifier; none for others.
TESSARINE_EXPORT std::optional<QString> pathExtensionForUTI(const QString &typeIdentifier);

}  // namespace UTI

namespace CalendarDateWithDate {

// The same instant in the local time zone.
TESSARINE_EXPORT QDateTime calendarDateWithDate(const QDateTime &date);

}  // namespace CalendarDateWithDate

namespace CharacterSetEncodings {

class TESSARINE_EXPORT CharacterSet {
public:
    explicit CharacterSet(std::bitset<256> members) : m_members(members) {}
    bool characterIsMember(char32_t character) const { return character < 256 && m_members.test(character); }

private:
    std::bitset<256> m_members;
};

// The code points 0 to 126 and 144 to 255; made once and kept.
TESSARINE_EXPORT const CharacterSet &ISOLatin1CharacterSetIncludingControlCharacters();

}  // namespace CharacterSetEncodings

namespace ImageNamedInBundle {

// An image of the bundle's image resource `name` (with its extension, or without it
// for the usual image types), read from the file only when it is drawn; a null icon
// when the bundle has no such resource.
TESSARINE_EXPORT QIcon imageNamed(const QString &name, const platform::Bundle &bundle);

}  // namespace ImageNamedInBundle
