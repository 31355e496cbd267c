/*
 * Turns UTF-16 page text into the bytes of a charset, writing what does not fit as decimal
 * references. encodeWithReferences picks the route: UTF-8 and the two single-byte charsets take a
 * whole-string Qt conversion when nothing needs a reference and a loop over code units otherwise,
 * while other names go to QMStringUtilities. pageCharset finds the name in a page's parameters. No
 * state is kept between calls.
 */
#include "QMPageCharset.h"

#include "QMExportParameters.h"
#include "QMStringUtilities.h"

#include <QObject>
#include <cstdio>

namespace QMPageCharset {

namespace {

// Surrogates run from 0xD800 to 0xDFFF and share their top five bits, so one mask covers high and
// low halves alike.
bool isSurrogate(char16_t unit)
{
    return (unit & 0xF800) == 0xD800;
}

// The length of the surrogate pair at `i`: 2, or 0 for a lone surrogate.
qsizetype pairAt(const char16_t *units, qsizetype length, qsizetype i)
{
    // Expects a surrogate at `i`. A low one (0xDC00 and up) cannot start a pair; the bounds test
    // must come before `units[i + 1]` is read.
    return units[i] < 0xDC00 && i + 1 < length && (units[i + 1] & 0xFC00) == 0xDC00 ? 2 : 0;
}

void appendReference(QByteArray &out, char32_t codePoint)
{
    char digits[16];
    const int count = std::snprintf(digits, sizeof digits, "&#%u;", unsigned(codePoint));
    out.append(digits, count);
}

// The charsets whose conversion is done here, byte for byte as iconv does it
// (a lone surrogate, which iconv refuses, becomes a reference to itself); the
// others go through iconv.
enum class Direct { None, ASCII, Latin1, UTF8 };

Direct directCharset(const QString &charset)
{
    // Names match whole but for case: "UTF-8" is converted here, while "utf8" ends up as None.
    if (charset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0)
        return Direct::UTF8;
    if (charset.compare(QLatin1String("iso-8859-1"), Qt::CaseInsensitive) == 0)
        return Direct::Latin1;
    if (charset.compare(QLatin1String("us-ascii"), Qt::CaseInsensitive) == 0)
        return Direct::ASCII;
    return Direct::None;
}

// `limit` is the first code unit that does not fit: 0x100 for Latin 1, 0x80 for ASCII.
QByteArray singleByteWithReferences(QStringView text, char16_t limit)
{
    if (limit == 0x100 ? QtPrivate::isLatin1(text) : QtPrivate::isAscii(text))
        return text.toLatin1();
    const char16_t *units = text.utf16();
    const qsizetype length = text.size();
    QByteArray out;
    out.reserve(length);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = units[i];
        if (c < limit) {
            out.append(char(c));
        } else if (isSurrogate(c) && pairAt(units, length, i) == 2) {
            // U+1F600 is stored as D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
            // "&#128512;". Stepping `i` keeps the low half from being written again.
            appendReference(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            appendReference(out, c);
        }
    }
    return out;
}

QByteArray utf8WithReferences(QStringView text)
{
    if (!hasLoneSurrogate(text))
        return text.toUtf8();
    const char16_t *units = text.utf16();
    QByteArray out;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isSurrogate(units[i]))
            continue;
        if (pairAt(units, text.size(), i) == 2) {
            ++i;
            continue;
        }
        // Flushes the text before the lone surrogate and restarts after it: "a", 0xD800, "b"
        // becomes "a&#55296;b".
        out.append(text.mid(run, i - run).toUtf8());
        appendReference(out, units[i]);
        run = i + 1;
    }
    out.append(text.mid(run).toUtf8());
    return out;
}

}  // namespace

bool hasLoneSurrogate(QStringView text)
{
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isSurrogate(units[i]))
            continue;
        if (pairAt(units, text.size(), i) == 0)
            return true;
        ++i;
    }
    return false;
}

bool isUTF8(const QString &charset)
{
    return directCharset(charset) == Direct::UTF8;
}

QString pageCharset(const QVariantMap &params)
{
    const QVariant attributes = params.value(QMExportParameterKeys::kAttributes);
    QString charset;
    if (attributes.typeId() == QMetaType::QVariantMap)
        charset = attributes.toMap().value(QStringLiteral("charset")).toString();
    else if (QObject *object = attributes.value<QObject *>())
        charset = object->property("charset").toString();
    // Attributes with a missing or empty charset count the same as no attributes.
    if (charset.isEmpty())
        charset = params.value(QMExportParameterKeys::kPageCharset).toString();
    return charset.isEmpty() ? QStringLiteral("iso-8859-1") : charset;
}

std::optional<QByteArray> encodeWithReferences(const QString &text, const QString &charset)
{
    switch (directCharset(charset)) {
    case Direct::UTF8: return utf8WithReferences(text);
    case Direct::Latin1: return singleByteWithReferences(text, 0x100);
    case Direct::ASCII: return singleByteWithReferences(text, 0x80);
    case Direct::None: break;
    }
    return QMStringUtilities::dataUsingHTMLEscapesWithCharset(text, charset.toUpper().toLatin1().constData());
}

}  // namespace QMPageCharset
