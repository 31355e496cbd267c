/*
 * Escapes, converts, cuts, checksums, compresses and summarises text. The escapers walk UTF-16
 * units and copy what needs no change, mostly through lookup tables for ASCII; where a character
 * outside the 16-bit range must stay whole, codePointAt joins its surrogate pair. Encoding work
 * runs through iconv, with one object owning the descriptor and another the growing output buffer.
 * Optional results are empty when the input cannot be handled. Apart from tables built once and
 * then only read, the functions share no state.
 */
#include "QMStringUtilities.h"

#include "QMCharacterConverter.h"

#include "Platform/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QStringView>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <vector>
#include <zlib.h>

namespace {

// Both the lookup table below and the public character set are built from this string, so the two
// cannot disagree.
constexpr char kSafeFilenameCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-_.";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

using AsciiTable = std::array<bool, 128>;

// The members must be ASCII. The tables are built at compile time, where an index outside the 128
// entries is a compile error and not a stray write.
constexpr AsciiTable asciiTable(const char *members)
{
    AsciiTable table{};
    for (const char *p = members; *p; ++p)
        table[size_t(*p)] = true;
    return table;
}

constexpr AsciiTable kSafeFilename = asciiTable(kSafeFilenameCharacters);
constexpr AsciiTable kWebFilename =
    asciiTable("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-_");
// "&", "<", ">", both quotes, the comma and line breaks are absent here, so
// convertToNumericalReferences replaces them along with all non-ASCII text.
constexpr AsciiTable kNoConversion =
    asciiTable("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 @:/-_?.=;+()#");

// The range test must come first, since the table has entries only for units below 128; any other
// unit counts as not a member.
bool inTable(const AsciiTable &table, char16_t unit)
{
    return unit < 128 && table[unit];
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point at `i` and how many units it takes: a pair counts as one, an
// unpaired surrogate as itself.
std::pair<char32_t, qsizetype> codePointAt(const char16_t *units, qsizetype length, qsizetype i)
{
    // Each half of a pair carries ten bits. For D83D DE00 the sum is 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, and the caller must step on by two units.
    const char16_t unit = units[i];
    if (isHighSurrogate(unit) && i + 1 < length && isLowSurrogate(units[i + 1]))
        return {char32_t(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)), 2};
    return {unit, 1};
}

// An unpaired surrogate counts as three bytes, the same as the replacement character U+FFFD.
qsizetype utf8Length(char32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// The UTF-8 form, or none when the text holds an unpaired surrogate.
std::optional<QByteArray> strictUtf8(const QString &text)
{
    const QStringView view(text);
    const char16_t *units = view.utf16();
    for (qsizetype i = 0; i < view.size();) {
        const auto [codePoint, width] = codePointAt(units, view.size(), i);
        // A valid pair comes back as 0x10000 or more, so a value in this range can only be an
        // unpaired half. toUtf8() would put a substitute in its place, and different texts could
        // then share one checksum.
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            return std::nullopt;
        i += width;
    }
    return text.toUtf8();
}

// Escapes every "&", even one that already begins a reference, so "&amp;" becomes "&amp;amp;" and
// escaping twice changes the text. Unchanged stretches are copied as whole runs, from runStart up
// to the character being replaced.
QString xmlEscaped(const QString &text)
{
    const QStringView view(text);
    QString result;
    result.reserve(view.size() + view.size() / 8);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < view.size(); ++i) {
        QLatin1StringView entity;
        switch (view[i].unicode()) {
        case u'<': entity = QLatin1StringView("&lt;"); break;
        case u'>': entity = QLatin1StringView("&gt;"); break;
        case u'&': entity = QLatin1StringView("&amp;"); break;
        case u'\'': entity = QLatin1StringView("&apos;"); break;
        case u'"': entity = QLatin1StringView("&quot;"); break;
        default: continue;
        }
        result.append(view.mid(runStart, i - runStart));
        result.append(entity);
        runStart = i + 1;
    }
    // A replacement sets runStart to at least 1, so 0 means nothing was replaced and the text can
    // be returned as it came.
    if (runStart == 0)
        return text;
    result.append(view.mid(runStart));
    return result;
}

bool isAsciiLetter(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

// Gives -1 for a unit that is no digit in the base, which is what ends the digit loops in
// referenceLength. Letters count only in base 16.
int digitValue(char16_t unit, int base)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (base == 16 && unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (base == 16 && unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// Refuses zero, most control characters, the surrogates, U+FFFE and U+FFFF. A numeric reference to
// one of these, such as "&#0;", is therefore not taken as a reference, and its "&" gets escaped.
bool isXMLCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the reference that begins with the "&" at `i`, ";" included; 0
// when none does. Stops at the first character that cannot continue one, so a
// scan never passes another "&".
qsizetype referenceLength(QStringView text, qsizetype i)
{
    const qsizetype n = text.size();
    qsizetype j = i + 1;
    if (j < n && text[j] == u'#') {
        ++j;
        const int base = j < n && (text[j] == u'x' || text[j] == u'X') ? 16 : 10;
        if (base == 16)
            ++j;
        // Remembers where the digits begin, so that "&#;" and "&#x;" are refused for having none.
        // In "&#x41;" the digits start at index 3, the ";" is at 5, and the length returned is 6.
        const qsizetype digits = j;
        // The value is held at 0x110000, one above the last code point. However many digits
        // follow, it cannot wrap round to a valid character, and the final check refuses it.
        char32_t value = 0;
        for (int d; j < n && (d = digitValue(text[j].unicode(), base)) >= 0; ++j)
            value = std::min<char32_t>(value * base + d, 0x110000);
        return j > digits && j < n && text[j] == u';' && isXMLCharacter(value) ? j + 1 - i : 0;
    }
    if (j >= n || !isAsciiLetter(text[j].unicode()))
        return 0;
    // Only the form of a named reference is checked, not whether the name exists: "&foo;" counts
    // as a reference, "&foo " does not.
    while (j < n && (isAsciiLetter(text[j].unicode()) || digitValue(text[j].unicode(), 10) >= 0))
        ++j;
    return j < n && text[j] == u';' ? j + 1 - i : 0;
}

// Text copied as it is: a comment or CDATA section from its "<", the contents of
// a script or style element from the end of its start tag to its end tag.
struct RawText {
    qsizetype from;
    qsizetype to;
};

// The raw text that the "<" at `i` begins, if any.
std::optional<RawText> rawTextAt(QStringView text, qsizetype i)
{
    const QStringView rest = text.mid(i);
    for (const auto &[open, close] : {std::pair{QLatin1StringView("<!--"), QLatin1StringView("-->")},
                                      std::pair{QLatin1StringView("<![CDATA["), QLatin1StringView("]]>")}}) {
        if (!rest.startsWith(open))
            continue;
        // The search starts after the opening mark, so the mark's own characters cannot serve as
        // part of the end. Without an end mark, the rest of the text is raw.
        const qsizetype end = text.indexOf(close, i + open.size());
        return RawText{i, end < 0 ? text.size() : end + close.size()};
    }
    for (const QLatin1StringView name : {QLatin1StringView("script"), QLatin1StringView("style")}) {
        // The character after the name must be able to end it, so that "<styles>" is not taken for
        // a style element. The name running up to the end of the text passes this test, but then
        // no ">" is found below.
        const qsizetype after = i + 1 + name.size();
        if (!rest.mid(1).startsWith(name, Qt::CaseInsensitive)
            || (after < text.size() && !QLatin1StringView(" \t\r\n/>").contains(text[after])))
            continue;
        const qsizetype startTagEnd = text.indexOf(u'>', after);
        // A start tag that is never closed, or that closes itself with "/>", has no contents to
        // protect.
        if (startTagEnd < 0 || text[startTagEnd - 1] == u'/')
            return std::nullopt;
        const qsizetype endTag = text.indexOf(QStringLiteral("</") + name, startTagEnd, Qt::CaseInsensitive);
        return RawText{startTagEnd + 1, endTag < 0 ? text.size() : endTag};
    }
    return std::nullopt;
}

// Cuts `text` to at most `maxBytes` of UTF-8, never inside a character.
QString cutToUtf8Bytes(const QString &text, qsizetype maxBytes)
{
    const QStringView view(text);
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < view.size();) {
        const auto [codePoint, width] = codePointAt(view.utf16(), view.size(), i);
        bytes += utf8Length(codePoint);
        // The character at `i` is the one that went over the limit, so the cut falls before it.
        // With "aé" and a limit of 2, the count goes from 1 to 3 and "a" is returned.
        if (bytes > maxBytes)
            return text.left(i);
        i += width;
    }
    return text;
}

qsizetype utf8Bytes(const QString &text)
{
    const QStringView view(text);
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < view.size();) {
        const auto [codePoint, width] = codePointAt(view.utf16(), view.size(), i);
        bytes += utf8Length(codePoint);
        i += width;
    }
    return bytes;
}

// Keeps a name a single component whatever text it was made from.
QString withoutSeparators(QString text)
{
    // The four hex digits are the same form stringEscapedForFilename gives these characters. The
    // text grows by three units for each replacement, so any length limit must be applied
    // afterwards.
    text.replace(QLatin1Char('/'), QLatin1StringView("002F"));
    text.replace(QChar(0), QLatin1StringView("0000"));
    return text;
}

// Owns one iconv descriptor and closes it once; copying is forbidden because two owners would
// close it twice. The handle may be used only when isOpen() is true, as iconv_open reports failure
// with the value -1.
class IconvConverter {
public:
    IconvConverter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~IconvConverter()
    {
        if (isOpen())
            iconv_close(m_cd);
    }
    IconvConverter(const IconvConverter &) = delete;
    IconvConverter &operator=(const IconvConverter &) = delete;
    bool isOpen() const { return m_cd != iconv_t(-1); }
    iconv_t handle() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Output that starts at 4096 bytes and doubles when full.
class GrowingOutput {
public:
    GrowingOutput() : m_bytes(4096, Qt::Uninitialized) {}
    char *cursor() { return m_bytes.data() + m_written; }
    size_t room() const { return size_t(m_bytes.size()) - m_written; }
    // Progress is kept as an offset and not as a pointer, because growing may move the buffer.
    // Callers must fetch cursor() and room() again after grow().
    void advanceTo(const char *cursor) { m_written = size_t(cursor - m_bytes.constData()); }
    void grow() { m_bytes.resize(m_bytes.size() * 2); }
    // Cuts off the unused room and gives the buffer away, so this must be the last call on the
    // object.
    QByteArray take()
    {
        m_bytes.resize(qsizetype(m_written));
        return std::move(m_bytes);
    }

private:
    QByteArray m_bytes;
    size_t m_written = 0;
};

// Converts all of `in` into `output`, growing it as needed. With no input, writes
// the bytes that end the output in the encoding's initial shift state.
bool convertAll(iconv_t cd, char *in, size_t inLeft, GrowingOutput &output)
{
    for (;;) {
        // iconv moves `in` and `inLeft` past what it has converted, so after a growth the next
        // round carries on from there. Only the output pointers need to be taken afresh.
        char *out = output.cursor();
        size_t outLeft = output.room();
        const size_t rc = in ? iconv(cd, &in, &inLeft, &out, &outLeft) : iconv(cd, nullptr, nullptr, &out, &outLeft);
        output.advanceTo(out);
        if (rc != size_t(-1))
            return true;
        // E2BIG means only that the output is full. Any other error ends the conversion, and what
        // was converted so far stays in `output`.
        if (errno != E2BIG)
            return false;
        output.grow();
    }
}

const char *iconvNameFor(QMStringEncoding encoding)
{
    switch (encoding) {
    case QMStringEncoding::ASCII: return "ASCII";
    case QMStringEncoding::ISOLatin1: return "LATIN1";
    case QMStringEncoding::UTF8: return "UTF-8";
    case QMStringEncoding::ShiftJIS: return "SHIFT-JIS";
    case QMStringEncoding::Big5: return "BIG-5";
    case QMStringEncoding::ISOLatin2: return "ISO-8859-2";
    case QMStringEncoding::ISOLatinCyrillic: return "ISO-8859-5";
    case QMStringEncoding::ISOLatinArabic: return "ISO-8859-6";
    case QMStringEncoding::ISOLatinGreek: return "ISO-8859-7";
    case QMStringEncoding::ISO2022KR: return "ISO-2022-KR";
    }
    return "ASCII";
}

// All of `length` bytes at `input` converted, shift state ended; none when a
// character has no form in the target, the input is malformed, or iconv lacks
// the converter.
std::optional<QByteArray> convertStrictly(const char *to, const char *from, const char *input, size_t length)
{
    IconvConverter converter(to, from);
    if (!converter.isOpen())
        return std::nullopt;
    // A null `input` is replaced by an empty string below, since convertAll reads a null pointer
    // as the request to end the shift state.
    GrowingOutput output;
    // iconv's interface takes a non-const input pointer; it never writes through it.
    if (!convertAll(converter.handle(), const_cast<char *>(input ? input : ""), length, output)
        || !convertAll(converter.handle(), nullptr, 0, output))
        return std::nullopt;
    return output.take();
}

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// The byte order is named because plain "UTF-16" may make iconv expect or write a byte order mark,
// while a QString holds bare units in the host's order.
constexpr const char *kHostUTF16 = "UTF-16LE";
#else
constexpr const char *kHostUTF16 = "UTF-16BE";
#endif

// Each entry is the effect of one byte on the checksum, most significant bit first, which is why
// the shifts go left and crcChecksum indexes with the top byte. Built on first use; the language
// makes that initialisation thread-safe.
const std::array<quint32, 256> &crcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 value = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
            entries[i] = value;
        }
        return entries;
    }();
    return table;
}

// `position` is the sentence's index in the text, which lets the summary return to reading order
// after sorting by score.
struct Sentence {
    qsizetype position = 0;
    QString text;
    QStringList words;
    quint64 score = 0;
};

// Runs of letters of three or more, case-folded.
QStringList wordsOf(QStringView text)
{
    QStringList words;
    const char16_t *units = text.utf16();
    qsizetype start = -1;
    qsizetype letters = 0;
    // Closes the current run, if there is one. Letters are counted as code points while `start`
    // and `end` are unit indexes, so a letter stored as a pair counts once. "don't" gives only
    // "don", as the lone "t" is too short.
    auto finish = [&](qsizetype end) {
        if (start >= 0 && letters >= 3)
            words.append(text.mid(start, end - start).toString().toCaseFolded());
        start = -1;
        letters = 0;
    };
    for (qsizetype i = 0; i < text.size();) {
        const auto [codePoint, width] = codePointAt(units, text.size(), i);
        if (QChar::isLetter(codePoint)) {
            if (start < 0)
                start = i;
            ++letters;
        } else {
            finish(i);
        }
        i += width;
    }
    finish(text.size());
    return words;
}

// A sentence ends at ".", "!" or "?" only when white space or the end of the text follows, so
// "3.5" stays whole and "Wait... what?" splits once, after the third dot.
std::vector<Sentence> sentencesOf(const QString &text)
{
    std::vector<Sentence> sentences;
    const QStringView view(text);
    qsizetype start = 0;
    auto finish = [&](qsizetype end) {
        const QStringView piece = view.mid(start, end - start).trimmed();
        if (!piece.isEmpty())
            sentences.push_back(Sentence{qsizetype(sentences.size()), piece.toString(), wordsOf(piece), 0});
        start = end;
    };
    for (qsizetype i = 0; i < view.size(); ++i) {
        const char16_t unit = view[i].unicode();
        if ((unit == u'.' || unit == u'!' || unit == u'?') && (i + 1 == view.size() || view[i + 1].isSpace()))
            finish(i + 1);
    }
    // Takes in text after the last end mark. When nothing but white space is left, the piece is
    // dropped.
    finish(view.size());
    return sentences;
}

}  // namespace

namespace SafeFilenameCharacterSet {

const QSet<char16_t> &safeFilenameCharacterSet()
{
    static const QSet<char16_t> set = [] {
        QSet<char16_t> members;
        for (const char *p = kSafeFilenameCharacters; *p; ++p)
            members.insert(char16_t(*p));
        return members;
    }();
    return set;
}

}  // namespace SafeFilenameCharacterSet

namespace QMStringUtilities {

// Makes a printf format as wide as the largest number to be printed: 100 has three digits and
// gives "%03lu", 0 still counts as one and gives "%01lu". The argument printed with it must be an
// unsigned long.
QString formatStringZeroPaddedForUnsignedInteger(unsigned long count)
{
    unsigned long digits = 1;
    for (unsigned long rest = count / 10; rest > 0; rest /= 10)
        ++digits;
    return QStringLiteral("%0") + QString::number(digits) + QStringLiteral("lu");
}

// "a//b///c" becomes "a/b/c", and a leading "//" becomes "/". It is meant for plain paths: the
// "//" of a URL would be reduced as well.
QString stripRepeatedPathSeparators(const QString &path)
{
    QString result;
    result.reserve(path.size());
    for (const QChar c : path) {
        if (c == QLatin1Char('/') && result.endsWith(QLatin1Char('/')))
            continue;
        result.append(c);
    }
    return result;
}

// Only the current user's home is expanded; "~name/file" comes back unchanged. Dropping just the
// "~" keeps the "/" that joins the two parts.
QString stringByExpandingTildeInPath(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

bool validWebFilename(const QString &path)
{
    QStringView rest(path);
    // A trailing "/" does not end in a component of its own.
    while (rest.size() > 1 && rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    // Only the last component is judged: "a%b/img 1.jpg/" is checked as "img 1.jpg" and passes. A
    // path of slashes alone is checked as "/", which is not an allowed character, and an empty
    // path has nothing to refuse and passes.
    const QStringView component = rest == QLatin1StringView("/") ? rest : rest.mid(rest.lastIndexOf(QLatin1Char('/')) + 1);
    if (component == QLatin1StringView(".") || component == QLatin1StringView(".."))
        return false;
    // Any non-ASCII character has UTF-8 bytes outside the allowed ones.
    return std::all_of(component.begin(), component.end(),
                       [](QChar c) { return inTable(kWebFilename, c.unicode()); });
}

QString convertToEntities(const QString &text)
{
    return QMCharacterConverter::encodeUnicodeForHTML(text, true);
}

// Escapes only an "&" that begins no reference, so markup that is already escaped stays as it is:
// "a & b &lt; c" becomes "a &amp; b &lt; c". Comments, CDATA sections and the contents of script
// and style elements are copied untouched.
QString stringWithBareAmpersandsEscaped(const QString &text)
{
    const QStringView view(text);
    QString result;
    result.reserve(view.size() + 16);
    qsizetype copied = 0;
    std::optional<RawText> raw;
    for (qsizetype i = 0; i < view.size();) {
        // The jump moves only the reading position. `copied` stays behind, so the raw text goes
        // out with the next run that is appended.
        if (raw && i == raw->from) {
            i = raw->to;
            raw.reset();
            continue;
        }
        const char16_t unit = view[i].unicode();
        if (unit == u'<' && !raw) {
            raw = rawTextAt(view, i);
            // A comment or CDATA section starts at this "<", so the loop goes round without
            // advancing and takes the jump above. For script and style the raw text starts later,
            // and an "&" in the start tag's attributes is still escaped on the way.
            if (raw && raw->from == i)
                continue;
        } else if (unit == u'&' && referenceLength(view, i) == 0) {
            result.append(view.mid(copied, i - copied));
            result.append(QLatin1StringView("&amp;"));
            copied = i + 1;
        }
        ++i;
    }
    result.append(view.mid(copied));
    return result;
}

QString stringEscapedForXMLElementText(const QString &text)
{
    return xmlEscaped(text);
}

QString stringEscapedForHTMLElementText(const QString &text)
{
    return xmlEscaped(text);
}

QString stringEscapedForHTMLAttribute(const QString &text)
{
    return xmlEscaped(text);
}

// Works unit by unit: "a/b c" becomes "a002Fb-c", "é" becomes "00E9", and a surrogate pair gives
// eight digits. The result cannot be turned back, because digits and "-" in the input pass through
// unmarked.
QString stringEscapedForFilename(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (inTable(kSafeFilename, unit)) {
            result.append(c);
        } else if (unit == u' ') {
            result.append(QLatin1Char('-'));
        } else {
            const char digits[4] = {kUpperHex[(unit >> 12) & 0xF], kUpperHex[(unit >> 8) & 0xF],
                                    kUpperHex[(unit >> 4) & 0xF], kUpperHex[unit & 0xF]};
            result.append(QLatin1StringView(digits, 4));
        }
    }
    return result;
}

QString stringEscapedForLowercaseFilename(const QString &text)
{
    // Lowering comes after escaping, so the hex digits are lowered too. "É" gives "00c9" and "é"
    // gives "00e9", which means non-ASCII letters that differ only in case still give different
    // names.
    return stringEscapedForFilename(text).toLower();
}

QString safeFileName(const QString &name, const QString &extension)
{
    constexpr qsizetype kMaxBytes = 255;
    // Room for the longest replacement stem ("untitled", "002E002E").
    constexpr qsizetype kMinStemBytes = 8;

    QString ext = withoutSeparators(extension);
    // At most 246 bytes of extension are kept, which with the dot leaves at least 8 for the stem.
    if (!ext.isEmpty())
        ext = cutToUtf8Bytes(ext, kMaxBytes - 1 - kMinStemBytes);
    const qsizetype extBytes = ext.isEmpty() ? 0 : 1 + utf8Bytes(ext);

    QString stem = withoutSeparators(name);
    // Empty, "." and ".." cannot name a file. ".." becomes "002E002E", one group for each dot.
    if (stem.isEmpty())
        stem = QStringLiteral("untitled");
    else if (stem == QLatin1StringView(".") || stem == QLatin1StringView(".."))
        stem = QStringLiteral("002E").repeated(stem.size());
    // Cut last, once replacements have set the real length. With the extension "jpg", extBytes is
    // 4 and the stem gets 251 bytes: 251 + 1 + 3 = 255.
    stem = cutToUtf8Bytes(stem, kMaxBytes - extBytes);

    return ext.isEmpty() ? stem : stem + QLatin1Char('.') + ext;
}

bool needsConversion(char16_t unit)
{
    return !inTable(kNoConversion, unit);
}

QString convertToNumericalReferences(const QString &text, bool convertAll)
{
    const QStringView view(text);
    const char16_t *units = view.utf16();
    QString result;
    result.reserve(view.size() + view.size() / 4);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < view.size();) {
        // Both halves of a surrogate pair are outside the table, so a pair always reaches
        // codePointAt whole and gives one reference.
        if (!convertAll && !needsConversion(units[i])) {
            ++i;
            continue;
        }
        const auto [codePoint, width] = codePointAt(units, view.size(), i);
        result.append(view.mid(runStart, i - runStart));
        char buffer[16];
        // The reference is built backwards from the end of the buffer, as the digits come out
        // lowest first: "<" is 0x3C, so "c" is stored, then "3", giving "&#x3c;". Six digits at
        // most plus four other characters fit in 16.
        int n = sizeof buffer;
        buffer[--n] = ';';
        char32_t rest = codePoint;
        do {
            buffer[--n] = kLowerHex[rest & 0xF];
            rest >>= 4;
        } while (rest);
        buffer[--n] = 'x';
        buffer[--n] = '#';
        buffer[--n] = '&';
        result.append(QLatin1StringView(buffer + n, qsizetype(sizeof buffer) - n));
        i += width;
        runStart = i;
    }
    result.append(view.mid(runStart));
    return result;
}

// Keeps the sentences whose words are most frequent in the whole text, ten when no count is given.
// In "Cats sleep. Cats eat fish. Dogs bark." the word "cats" counts 2 and the others 1, so the
// scores are 3, 4 and 2, and a count of 1 keeps "Cats eat fish." A count of 0, or a text without
// words, gives none.
std::optional<QString> summarizeToSentences(const QString &text, std::optional<unsigned> count)
{
    const unsigned wanted = count.value_or(10);
    if (wanted == 0)
        return std::nullopt;
    std::vector<Sentence> sentences = sentencesOf(text);

    QHash<QString, quint64> frequency;
    for (const Sentence &sentence : sentences)
        for (const QString &word : sentence.words)
            ++frequency[word];
    if (frequency.isEmpty())
        return std::nullopt;
    for (Sentence &sentence : sentences)
        for (const QString &word : sentence.words)
            sentence.score += frequency.value(word);

    // Best scores first, earlier sentences first among equals; then back to text order.
    std::stable_sort(sentences.begin(), sentences.end(),
                     [](const Sentence &a, const Sentence &b) { return a.score > b.score; });
    if (sentences.size() > wanted)
        sentences.resize(wanted);
    std::sort(sentences.begin(), sentences.end(),
              [](const Sentence &a, const Sentence &b) { return a.position < b.position; });

    QStringList kept;
    for (const Sentence &sentence : sentences)
        kept.append(sentence.text);
    return kept.join(QLatin1Char(' '));
}

std::optional<QByteArray> dataUsingHTMLEscapesWithCFStringEncoding(const QString &text, QMStringEncoding encoding)
{
    switch (encoding) {
    case QMStringEncoding::ASCII:
    case QMStringEncoding::ISOLatin1:
    case QMStringEncoding::UTF8:
    case QMStringEncoding::ShiftJIS:
    case QMStringEncoding::Big5: return dataUsingHTMLEscapesWithCharset(text, iconvNameFor(encoding));
    // The remaining encodings are refused here, although encodedStrictly and decodedStrictly
    // accept them.
    default: return std::nullopt;
    }
}

std::optional<QByteArray> dataUsingHTMLEscapesWithNSStringEncoding(const QString &text, QMStringEncoding encoding)
{
    return dataUsingHTMLEscapesWithCFStringEncoding(text, encoding);
}

// Characters the charset lacks become decimal references: "€" in Latin-1 is written "&#8364;". An
// "&" already in the text is not escaped, so the input is treated as markup. A null or unknown
// charset name gives none.
std::optional<QByteArray> dataUsingHTMLEscapesWithCharset(const QString &text, const char *iconvName)
{
    if (!iconvName)
        return std::nullopt;
    IconvConverter converter(iconvName, kHostUTF16);
    if (!converter.isOpen())
        return std::nullopt;
    const iconv_t cd = converter.handle();

    const QStringView view(text);
    const char16_t *units = view.utf16();
    // iconv's interface takes a non-const input pointer; it never writes through it.
    char *const start = reinterpret_cast<char *>(const_cast<char16_t *>(units));
    char *in = start;
    size_t inLeft = size_t(view.size()) * sizeof(char16_t);
    GrowingOutput output;

    while (inLeft > 0) {
        char *out = output.cursor();
        size_t outLeft = output.room();
        const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        output.advanceTo(out);
        // Success means all input was consumed, so inLeft is 0 and the loop ends.
        if (rc != size_t(-1))
            continue;
        if (errno == E2BIG) {
            output.grow();
            continue;
        }
        // EILSEQ: a character the encoding lacks (or an unpaired surrogate);
        // EINVAL: a high surrogate that ends the text.
        if (errno != EILSEQ && errno != EINVAL)
            return std::nullopt;
        // iconv stops with `in` at the start of the character it could not convert, so the byte
        // offset halved is that character's unit index.
        const qsizetype index = qsizetype((in - start) / qsizetype(sizeof(char16_t)));
        const auto [codePoint, width] = codePointAt(units, view.size(), index);
        // The reference goes through the converter too, so a stateful encoding
        // shifts back to ASCII for it.
        char16_t reference[16];
        size_t length = 0;
        char digits[12];
        const int count = std::snprintf(digits, sizeof digits, "&#%u;", unsigned(codePoint));
        for (int k = 0; k < count; ++k)
            reference[length++] = char16_t(digits[k]);
        if (!convertAll(cd, reinterpret_cast<char *>(reference), length * sizeof(char16_t), output))
            return std::nullopt;
        in += width * qsizetype(sizeof(char16_t));
        // `in` and `inLeft` must move together, by the whole character; two units for a pair, or
        // its second half would be met again as an unpaired surrogate.
        inLeft -= size_t(width) * sizeof(char16_t);
    }
    if (!convertAll(cd, nullptr, 0, output))
        return std::nullopt;
    return output.take();
}

std::optional<QByteArray> encodedStrictly(const QString &text, QMStringEncoding encoding)
{
    return convertStrictly(iconvNameFor(encoding), kHostUTF16, reinterpret_cast<const char *>(text.utf16()),
                           size_t(text.size()) * sizeof(char16_t));
}

std::optional<QString> decodedStrictly(const QByteArray &bytes, QMStringEncoding encoding)
{
    const std::optional<QByteArray> units =
        convertStrictly(kHostUTF16, iconvNameFor(encoding), bytes.constData(), size_t(bytes.size()));
    if (!units)
        return std::nullopt;
    // The size is in bytes, two for each UTF-16 unit. The constructor copies them, so the string
    // does not depend on the local buffer.
    return QString(reinterpret_cast<const QChar *>(units->constData()), units->size() / qsizetype(sizeof(char16_t)));
}

// The backslash needs escaping as much as the quote: a text ending in one would otherwise escape
// the closing quote of the string.
QString stringEscapedForInclusionInSingleQuotedPHPString(const QString &text)
{
    QString result;
    result.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            result.append(QLatin1Char('\\'));
        result.append(c);
    }
    return result;
}

// "<" is written as an escape so that "</script>" in the text cannot end the element around the
// script. Control and non-ASCII units become four-digit escapes; a pair gives two, which
// JavaScript reads as one character.
QString stringEscapedForJavaScriptString(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'"': out += QLatin1String("\\\""); break;
        case u'\'': out += QLatin1String("\\'"); break;
        case u'<': out += QLatin1String("\\x3C"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

void appendForwardSlash(QString &text)
{
    if (!text.endsWith(QLatin1Char('/')))
        text.append(QLatin1Char('/'));
}

qsizetype replaceOccurrencesOfString(QString &text, const QString &target, const QString &replacement)
{
    // An empty target would match at every position, and the counting loop, which advances by the
    // target's length, would never end.
    if (target.isEmpty())
        return 0;
    // Counted as replace() finds them: left to right, without overlaps.
    qsizetype occurrences = 0;
    // Stepping by the whole target keeps matches apart: "aa" in "aaaa" is found at 0 and 2, so the
    // count is 2.
    for (qsizetype at = text.indexOf(target); at >= 0; at = text.indexOf(target, at + target.size()))
        ++occurrences;
    if (occurrences > 0)
        text.replace(target, replacement, Qt::CaseSensitive);
    return occurrences;
}

}  // namespace QMStringUtilities

namespace MD5_Checksum {

std::optional<QByteArray> md5Checksum(const QString &text)
{
    const std::optional<QByteArray> bytes = strictUtf8(text);
    if (!bytes)
        return std::nullopt;
    // The result is the 16 raw digest bytes, not hex text.
    return QCryptographicHash::hash(*bytes, QCryptographicHash::Md5);
}

}  // namespace MD5_Checksum

namespace CRC_Checksum {

std::optional<QByteArray> crcChecksum(const QString &text)
{
    const std::optional<QByteArray> bytes = strictUtf8(text);
    if (!bytes)
        return std::nullopt;
    const std::array<quint32, 256> &table = crcTable();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : *bytes)
        crc = (crc << 8) ^ table[((crc >> 24) ^ quint8(byte)) & 0xFF];
    crc = ~crc;
    // The four bytes are in the host's order, so 0x12345678 is stored as 78 56 34 12 on a
    // little-endian machine. An empty text gives four zero bytes.
    return QByteArray(reinterpret_cast<const char *>(&crc), sizeof crc);
}

}  // namespace CRC_Checksum

namespace QMDataCompress {

std::optional<QByteArray> compress(const QByteArray &data)
{
    // The output has as many bytes as the input, so a result is never longer than its source. When
    // zlib needs more room, it reports an error and the answer is none.
    QByteArray output(data.size(), Qt::Uninitialized);
    uLongf outputLength = uLongf(output.size());
    const int rc = ::compress(reinterpret_cast<Bytef *>(output.data()), &outputLength,
                              reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()));
    if (rc != Z_OK) {
        platform::log(QStringLiteral("zlib compress failed with error %1").arg(rc));
        return std::nullopt;
    }
    output.resize(qsizetype(outputLength));
    return output;
}

}  // namespace QMDataCompress
