/*
 * Looks up character sets in one fixed table whose rows tie a charset name to a display name and
 * an encoding value. Lookups by charset name go through supported(), so they agree on the Latin 1
 * fallback; the lookup by display name scans the table itself and falls back the same way. Text
 * conversion first settles the name through the table, then hands the text to the string
 * utilities.
 */
#include "QMPageEncodings.h"

namespace {

struct Charset {
    QString name;
    QString display;
    QMStringEncoding encoding;
};

const QList<Charset> &charsets()
{
    // Built on first use, which the language makes thread-safe, and never changed, so references
    // to its rows stay valid. Row order matters because latin1() picks its row by position.
    static const QList<Charset> table{
        {QStringLiteral("us-ascii"), QStringLiteral("ASCII"), QMStringEncoding::ASCII},
        {QStringLiteral("iso-8859-1"), QStringLiteral("Western (ISO Latin 1)"), QMStringEncoding::ISOLatin1},
        {QStringLiteral("iso-8859-2"), QStringLiteral("Central European (ISO Latin 2)"), QMStringEncoding::ISOLatin2},
        {QStringLiteral("utf-8"), QStringLiteral("Unicode (UTF-8)"), QMStringEncoding::UTF8},
        {QStringLiteral("big5"), QStringLiteral("Traditional Chinese (Big 5)"), QMStringEncoding::Big5},
        {QStringLiteral("iso-8859-6"), QStringLiteral("Arabic (ISO 8859-6)"), QMStringEncoding::ISOLatinArabic},
        {QStringLiteral("iso-8859-7"), QStringLiteral("Greek (ISO 8859-7)"), QMStringEncoding::ISOLatinGreek},
        {QStringLiteral("iso-8859-5"), QStringLiteral("Cyrillic (ISO 8859-5)"), QMStringEncoding::ISOLatinCyrillic},
        {QStringLiteral("shift_jis"), QStringLiteral("Japanese (Shift JIS)"), QMStringEncoding::ShiftJIS},
        {QStringLiteral("iso-2022-kr"), QStringLiteral("Korean (ISO-2022-KR)"), QMStringEncoding::ISO2022KR},
    };
    return table;
}

const Charset &latin1()
{
    // Index 1 is the "iso-8859-1" row. A row inserted above it would silently change the fallback
    // of every lookup here.
    return charsets()[1];
}

// The table's entry for the name; Latin 1 for a name it does not know.
const Charset &supported(const QString &name)
{
    for (const Charset &charset : charsets())
        if (charset.name == name)
            return charset;
    return latin1();
}

}  // namespace

const QList<QPair<QString, QString>> &QMPageEncodings::_encodingMap()
{
    static const QList<QPair<QString, QString>> map = [] {
        QList<QPair<QString, QString>> pairs;
        for (const Charset &charset : charsets())
            pairs.append({charset.name, charset.display});
        return pairs;
    }();
    return map;
}

const QStringList &QMPageEncodings::availableEncodingDisplayStrings()
{
    // Each string must equal a display name in the table letter for letter, or
    // charsetForDisplayString() would turn that choice into "iso-8859-1".
    static const QStringList names{QStringLiteral("Western (ISO Latin 1)"), QStringLiteral("Unicode (UTF-8)"),
                                   QStringLiteral("Japanese (Shift JIS)")};
    return names;
}

QString QMPageEncodings::defaultCharset()
{
    return latin1().name;
}

QString QMPageEncodings::supportedCharset(const QString &charset)
{
    return supported(charset).name;
}

QString QMPageEncodings::displayStringForCharset(const QString &charset)
{
    return supported(charset).display;
}

QString QMPageEncodings::charsetForDisplayString(const QString &displayString)
{
    for (const Charset &charset : charsets())
        if (charset.display == displayString)
            return charset.name;
    return latin1().name;
}

QMStringEncoding QMPageEncodings::stringEncodingForCharset(const QString &charset)
{
    return supported(charset).encoding;
}

// The table's names are plain ASCII, so toLatin1() loses nothing, and its temporary lives until
// the call returns.
std::optional<QByteArray> QMPageEncodings::dataForCharset(const QString &text, const QString &charset)
{
    // iconv knows the table's names as they stand.
    return QMStringUtilities::dataUsingHTMLEscapesWithCharset(text, supportedCharset(charset).toLatin1().constData());
}
