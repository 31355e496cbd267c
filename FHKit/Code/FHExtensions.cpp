/*
 * Collects small independent helpers for text truncation, URLs, dictionaries, digests, image
 * types, dates, character sets and bundle images. They share no changing state, and most are a
 * single step over a Qt call. The two truncation functions build on each other, as the middle cut
 * takes its length from the end cut, and the two image type functions read one table in opposite
 * directions.
 */
#include "FHExtensions.h"

#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QMimeDatabase>

#include <algorithm>
#include <vector>

namespace TZTruncate {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

}  // namespace

QString ellipsizeToWidth(const QString &string, qreal width, const QFont &font)
{
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(string) <= width)
        return string;
    const qreal ellipsisWidth = metrics.horizontalAdvance(kEllipsis);

    // The lengths a cut may leave: character ends, a surrogate pair being one character.
    std::vector<qsizetype> ends{0};
    for (qsizetype i = 0; i < string.size();) {
        i += (string[i].isHighSurrogate() && i + 1 < string.size() && string[i + 1].isLowSurrogate()) ? 2 : 1;
        ends.push_back(i);
    }
    const auto fits = [&](size_t end) { return metrics.horizontalAdvance(string.left(ends[end])) + ellipsisWidth <= width; };

    // Dropping one character at a time measures the text once per character, which
    // stalls on long texts; a binary search finds the same cut, as a text grows no
    // narrower when characters are added. The last steps go one character at a time
    // from a little past it, so kerning that narrows a longer text cannot change the cut.
    size_t fitting = 0;
    size_t tooWide = ends.size() - 1;
    while (tooWide - fitting > 1) {
        const size_t middle = fitting + (tooWide - fitting) / 2;
        (fits(middle) ? fitting : tooWide) = middle;
    }
    size_t end = std::min(tooWide + 8, ends.size() - 1);
    // Position 0 is accepted unmeasured, so a width too small even for the ellipsis still gives
    // the ellipsis.
    while (end > 0 && !fits(end))
        --end;
    return string.left(ends[end]) + kEllipsis;
}

// For 20 code units whose end cut is 9 and the ellipsis, n = 20 - 10 = 10. Then start = 5 and stop
// = 17, leaving 5 units, the ellipsis and 3 units.
QString centrallyEllipsizeToWidth(const QString &string, qreal width, const QFont &font)
{
    const QString end = ellipsizeToWidth(string, width, font);
    const qsizetype n = string.size() - end.size();
    // This covers a text that fits whole and one where the ellipsis replaced a single code unit;
    // the end cut is returned as it is.
    if (n < 1)
        return end;
    qsizetype start = string.size() / 2 - n / 2;
    qsizetype stop = std::min(start + n + 2, string.size());
    // Surrogate pairs go whole.
    if (start > 0 && string[start].isLowSurrogate() && string[start - 1].isHighSurrogate())
        --start;
    if (stop < string.size() && string[stop].isLowSurrogate() && string[stop - 1].isHighSurrogate())
        ++stop;
    QString result = string;
    result.replace(start, stop - start, kEllipsis);
    return result;
}

}  // namespace TZTruncate

namespace FullPath {

QString fullPath(const QUrl &url)
{
    // Decoding happens once: "a%2520b" becomes "a%20b".
    return url.path(QUrl::FullyDecoded);
}

}  // namespace FullPath

namespace SetObjectIfNotNil {

bool setObjectIfNotNil(QVariantMap &dictionary, const QVariant &object, const QString &key)
{
    // An invalid object leaves an existing entry under the key in place. A QVariant holding a null
    // QString is valid and is stored.
    if (!object.isValid())
        return false;
    dictionary.insert(key, object);
    return true;
}

}  // namespace SetObjectIfNotNil

namespace SHA1Digest {

QByteArray SHA1Digest(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

QString SHA1DigestHexString(const QByteArray &data)
{
    return QString::fromLatin1(SHA1Digest(data).toHex().toUpper());
}

}  // namespace SHA1Digest

namespace UTI {

namespace {

struct ImageType {
    const char *identifier;
    const char *mimeType;
};

// Used for lookups both ways, so a new row serves both functions. Where data could match several
// rows, the first one wins.
constexpr ImageType kImageTypes[] = {
    {"public.jpeg", "image/jpeg"},
    {"public.png", "image/png"},
    {"com.compuserve.gif", "image/gif"},
    {"public.tiff", "image/tiff"},
    {"com.microsoft.bmp", "image/bmp"},
    {"com.microsoft.ico", "image/vnd.microsoft.icon"},
    {"com.apple.icns", "image/x-icns"},
    {"public.jpeg-2000", "image/jp2"},
    {"org.webmproject.webp", "image/webp"},
    {"public.heic", "image/heic"},
    {"com.adobe.photoshop-image", "image/vnd.adobe.photoshop"},
    {"com.truevision.tga-image", "image/x-tga"},
};

}  // namespace

std::optional<QString> UTIForImageData(const QByteArray &data)
{
    const QMimeType type = QMimeDatabase().mimeTypeForData(data);
    for (const ImageType &known : kImageTypes) {
        // Testing inheritance rather than equality also accepts formats derived from a listed one.
        // Unrecognised data gets a generic type that matches no row.
        if (type.inherits(QLatin1String(known.mimeType)))
            return QString::fromLatin1(known.identifier);
    }
    return std::nullopt;
}

std::optional<QString> pathExtensionForUTI(const QString &typeIdentifier)
{
    for (const ImageType &known : kImageTypes) {
        if (typeIdentifier == QLatin1String(known.identifier)) {
            const QString suffix = QMimeDatabase().mimeTypeForName(QLatin1String(known.mimeType)).preferredSuffix();
            // A type name that the MIME database does not know has an empty suffix, which is
            // answered as none.
            if (suffix.isEmpty())
                return std::nullopt;
            return suffix;
        }
    }
    return std::nullopt;
}

}  // namespace UTI

namespace CalendarDateWithDate {

QDateTime calendarDateWithDate(const QDateTime &date)
{
    return date.toLocalTime();
}

}  // namespace CalendarDateWithDate

namespace CharacterSetEncodings {

const CharacterSet &ISOLatin1CharacterSetIncludingControlCharacters()
{
    static const CharacterSet set = [] {
        std::bitset<256> members;
        for (int c = 0; c < 256; ++c)
            members.set(size_t(c), c <= 126 || c >= 144);
        return CharacterSet(members);
    }();
    return set;
}

}  // namespace CharacterSetEncodings

namespace ImageNamedInBundle {

QIcon imageNamed(const QString &name, const platform::Bundle &bundle)
{
    // The name is tried as given first. Only then are the types tried, and their order decides
    // when the bundle holds several files of one name.
    QString path = bundle.pathForResource(name, QString());
    static const char *const kTypes[] = {"png", "tiff", "tif", "jpg", "jpeg", "gif", "icns", "bmp", "ico"};
    for (const char *type : kTypes) {
        if (!path.isEmpty())
            break;
        path = bundle.pathForResource(name, QLatin1String(type));
    }
    return path.isEmpty() ? QIcon() : QIcon(path);
}

}  // namespace ImageNamedInBundle
