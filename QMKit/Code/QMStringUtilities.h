#pragma once
// Small text and data functions used wherever user text becomes a file name, HTML,
// XML, RSS, PHP or a page in a legacy encoding. Each namespace gathers what
// extends one kind of value (strings, character sets, data). All functions may be
// called from any thread.

#include "Platform/Export.h"
#include <QByteArray>
#include <QSet>
#include <QString>
#include <optional>

// Text encodings the kit knows. The values are ours; documents store IANA charset
// names, never these numbers.
enum class QMStringEncoding {
    ASCII,
    ISOLatin1,
    UTF8,
    ShiftJIS,
    Big5,
    ISOLatin2,
    ISOLatinCyrillic,
    ISOLatinArabic,
    ISOLatinGreek,
    ISO2022KR,
};

namespace SafeFilenameCharacterSet {

// The 65 characters a file name keeps as they are: ASCII letters, digits, "-", "_", ".".
TESSARINE_EXPORT const QSet<char16_t> &safeFilenameCharacterSet();

}  // namespace SafeFilenameCharacterSet

namespace QMStringUtilities {

// A printf format for unsigned long values zero-padded to as many digits as
// `count` has: 7 → "%01lu", 42 → "%02lu", 1000 → "%04lu"; 0 counts as one digit.
TESSARINE_EXPORT QString formatStringZeroPaddedForUnsignedInteger(unsigned long count);

// Every run of "/" becomes one "/".
TESSARINE_EXPORT QString stripRepeatedPathSeparators(const QString &path);

// A leading "~" or "~/" stands for the user's home folder; other paths are unchanged.
TESSARINE_EXPORT QString stringByExpandingTildeInPath(const QString &path);

// Whether every UTF-8 byte of the last path component is an ASCII letter or digit,
// a space, ".", "-" or "_". An empty component passes; "." and ".." do not.
TESSARINE_EXPORT bool validWebFilename(const QString &path);

// Characters that have a named HTML entity become it; the markup characters
// `"` `&` `<` `>` stay. Not an escape: text from outside needs the ones below.
TESSARINE_EXPORT QString convertToEntities(const QString &text);

// Every "&" that begins no well-formed reference ("&name;", "&#38;", "&#x26;",
// naming a character XML allows) as "&amp;"; all else as it is. Keeps text that
// holds the author's markup well-formed. The contents of script and style
// elements, comments and CDATA sections are left alone: an "&" there is code.
TESSARINE_EXPORT QString stringWithBareAmpersandsEscaped(const QString &text);

// "<" "&lt;", ">" "&gt;", "&" "&amp;", "'" "&apos;", `"` "&quot;", in one pass.
TESSARINE_EXPORT QString stringEscapedForXMLElementText(const QString &text);
TESSARINE_EXPORT QString stringEscapedForHTMLElementText(const QString &text);
TESSARINE_EXPORT QString stringEscapedForHTMLAttribute(const QString &text);

// Characters outside the safe set are replaced: a space by "-", anything else by
// its UTF-16 code unit as "%04X" ("Über uns.html" → "00DCber-uns.html").
// Use safeFileName() on the result before it names a file.
TESSARINE_EXPORT QString stringEscapedForFilename(const QString &text);
TESSARINE_EXPORT QString stringEscapedForLowercaseFilename(const QString &text);

// A file name made from escaped text that is always one path component of at most
// 255 bytes: "" becomes "untitled", "." and ".." become "002E" per dot, and the
// stem is cut so that "<stem>.<extension>" fits. No "." is added for an empty
// extension.
TESSARINE_EXPORT QString safeFileName(const QString &name, const QString &extension);

// NO for ASCII letters, digits and the 14 characters space @ : / - _ ? . = ; + ( ) #.
TESSARINE_EXPORT bool needsConversion(char16_t unit);

// Each character that needs conversion (every character when `convertAll`) as
// "&#x<lower-case hex>;", one reference per code point; an unpaired surrogate is
// referenced as its unit.
TESSARINE_EXPORT QString convertToNumericalReferences(const QString &text, bool convertAll);

// At most `count` sentences of the text (10 when no count is given), those whose
// words occur most often in it, in their original order, joined by one space.
// None when no summary can be made (no words, or a count of 0).
TESSARINE_EXPORT std::optional<QString> summarizeToSentences(const QString &text, std::optional<unsigned> count = std::nullopt);

// The text's bytes in `encoding`, each character the encoding lacks written as
// "&#<code point>;". Only ASCII, ISO Latin 1, UTF-8, Shift JIS and Big 5 convert;
// any other encoding gives none, as does a conversion error.
TESSARINE_EXPORT std::optional<QByteArray> dataUsingHTMLEscapesWithCFStringEncoding(const QString &text, QMStringEncoding encoding);
// Our encodings have one numbering, so this is the same conversion.
TESSARINE_EXPORT std::optional<QByteArray> dataUsingHTMLEscapesWithNSStringEncoding(const QString &text, QMStringEncoding encoding);
// The same conversion to any charset glibc's iconv knows by `iconvName`; none when
// iconv has no such converter.
TESSARINE_EXPORT std::optional<QByteArray> dataUsingHTMLEscapesWithCharset(const QString &text, const char *iconvName);

// The text in `encoding`; none when a character has no form in it.
TESSARINE_EXPORT std::optional<QByteArray> encodedStrictly(const QString &text, QMStringEncoding encoding);
// The text the bytes in `encoding` hold; none when they are malformed in it.
TESSARINE_EXPORT std::optional<QString> decodedStrictly(const QByteArray &bytes, QMStringEncoding encoding);

// A backslash before every "\" and every "'".
TESSARINE_EXPORT QString stringEscapedForInclusionInSingleQuotedPHPString(const QString &text);

// The text as the inside of a script string literal of either quote: `\`, both
// quotes, `<` (so "</script>" cannot end the element) and line terminators escaped,
// and every other character outside printable ASCII as "\uXXXX", so no conversion to
// entities or to the page charset can change the script.
TESSARINE_EXPORT QString stringEscapedForJavaScriptString(const QString &text);

// Appends "/" unless the text already ends with one.
TESSARINE_EXPORT void appendForwardSlash(QString &text);

// Replaces every literal, case-sensitive occurrence; answers how many there were.
TESSARINE_EXPORT qsizetype replaceOccurrencesOfString(QString &text, const QString &target, const QString &replacement);

}  // namespace QMStringUtilities

namespace MD5_Checksum {

// The 16 raw bytes of the MD5 digest of the text's UTF-8 form; none when the text
// has no UTF-8 form (an unpaired surrogate).
TESSARINE_EXPORT std::optional<QByteArray> md5Checksum(const QString &text);

}  // namespace MD5_Checksum

namespace CRC_Checksum {

// CRC-32/BZIP2 of the text's UTF-8 form as 4 bytes in host byte order
// ("123456789" → 0xFC891918); none when the text has no UTF-8 form.
TESSARINE_EXPORT std::optional<QByteArray> crcChecksum(const QString &text);

}  // namespace CRC_Checksum

namespace QMDataCompress {

// zlib's one-call compress at the default level into a buffer as long as the
// input; data that does not shrink (and empty data) logs
// "zlib compress failed with error %d" and gives none.
TESSARINE_EXPORT std::optional<QByteArray> compress(const QByteArray &data);

}  // namespace QMDataCompress
