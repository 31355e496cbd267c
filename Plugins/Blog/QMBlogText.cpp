/*
 * Text helpers for building URLs, dates, HTML attributes and sort orders. Each function works from
 * its arguments alone and keeps no state; only a localized date also depends on the system locale.
 * The two URL escapers share one byte-wise encoder and differ in whether reserved characters and
 * existing escapes survive.
 */
#include "QMBlogText.h"

#include "QMStringUtilities.h"

#include <QLocale>

namespace QMBlogText {

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~';
}

// Works on UTF-8 bytes, so one non-ASCII character gives several escapes: "é" becomes "%C3%A9".
// With keepReserved, URL delimiters and complete escapes pass through: "a b%20" gives "a%20b%20",
// and without it "a%20b%2520".
QString percentEncoded(const QString &text, bool keepReserved)
{
    static const QByteArray reserved(":/?#[]@!$&'()*+,;=");
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        // A percent sign is kept only when two hex digits follow, so "100%" becomes "100%25". The
        // length test comes before both reads past i.
        if (isUnreserved(c) || (keepReserved && reserved.contains(c))
            || (keepReserved && c == '%' && i + 2 < bytes.size() && isHex(bytes.at(i + 1)) && isHex(bytes.at(i + 2)))) {
            out += QLatin1Char(c);
            continue;
        }
        // The uchar cast keeps bytes from 0x80 up from turning negative where char is signed; the
        // width of 2 pads a tab to "%09".
        out += QStringLiteral("%%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

}  // namespace

// For text that is already a URL: escaping the result again changes nothing.
QString urlEscaped(const QString &text)
{
    return percentEncoded(text, true);
}

// For a single component such as a query value, where "&" or "/" must not act as a delimiter.
QString percentEncodedUnreserved(const QString &text)
{
    return percentEncoded(text, false);
}

// Expands strftime-like codes. The locale affects only day names, month names and the am/pm text;
// numbers always use ASCII digits.
QString formatDate(const QDateTime &date, const QString &format, bool localized)
{
    const QLocale locale = localized ? QLocale::system() : QLocale::c();
    const QDate day = date.date();
    const QTime time = date.time();
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A percent sign ending the format has no code after it and is copied as it stands.
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const QChar code = format.at(++i);
        switch (code.unicode()) {
        case 'a': out += locale.dayName(day.dayOfWeek(), QLocale::ShortFormat); break;
        case 'A': out += locale.dayName(day.dayOfWeek(), QLocale::LongFormat); break;
        case 'b': out += locale.monthName(day.month(), QLocale::ShortFormat); break;
        case 'B': out += locale.monthName(day.month(), QLocale::LongFormat); break;
        case 'd': out += QStringLiteral("%1").arg(day.day(), 2, 10, QLatin1Char('0')); break;
        case 'e': out += QString::number(day.day()); break;
        case 'j': out += QStringLiteral("%1").arg(day.dayOfYear(), 3, 10, QLatin1Char('0')); break;
        case 'm': out += QStringLiteral("%1").arg(day.month(), 2, 10, QLatin1Char('0')); break;
        case 'y': out += QStringLiteral("%1").arg(day.year() % 100, 2, 10, QLatin1Char('0')); break;
        case 'Y': out += QString::number(day.year()); break;
        case 'H': out += QStringLiteral("%1").arg(time.hour(), 2, 10, QLatin1Char('0')); break;
        // Maps 0 to 12, 12 to 12 and 13 to 1.
        case 'I': out += QStringLiteral("%1").arg((time.hour() + 11) % 12 + 1, 2, 10, QLatin1Char('0')); break;
        case 'M': out += QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0')); break;
        case 'S': out += QStringLiteral("%1").arg(time.second(), 2, 10, QLatin1Char('0')); break;
        case 'p': out += time.hour() < 12 ? locale.amText() : locale.pmText(); break;
        case 'Z': out += date.timeZoneAbbreviation(); break;
        case 'z': {
            // Whole minutes; the sign is written apart from the absolute value, so -210 gives
            // "-0330".
            const int offset = date.offsetFromUtc() / 60;
            out += QStringLiteral("%1%2%3")
                       .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                       .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                       .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
            break;
        }
        case '%': out += QLatin1Char('%'); break;
        // An unknown code stays visible, percent sign included.
        default: out += c; out += code;
        }
    }
    return out;
}

QString attribute(const QString &text)
{
    return QMStringUtilities::convertToEntities(QMStringUtilities::stringEscapedForHTMLAttribute(text));
}

// Orders digit runs by value and other characters by case-folded UTF-16 unit, so "a2" precedes
// "a10". Zero does not mean identical: "A07" and "a7" compare equal. Callers should rely only on
// the sign of the result.
int compareNaturally(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const QChar x = a.at(i), y = b.at(j);
        if (x.isDigit() && y.isDigit() && x.unicode() < 128 && y.unicode() < 128) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).unicode() < 128 && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).unicode() < 128 && b.at(ej).isDigit())
                ++ej;
            // Leading zeros do not count; then the longer run is the larger number.
            QStringView na = QStringView(a).mid(i, ei - i), nb = QStringView(b).mid(j, ej - j);
            // Keeps the last digit, so "00" compares as "0".
            while (na.size() > 1 && na.front() == QLatin1Char('0'))
                na = na.mid(1);
            while (nb.size() > 1 && nb.front() == QLatin1Char('0'))
                nb = nb.mid(1);
            if (na.size() != nb.size())
                return na.size() < nb.size() ? -1 : 1;
            // With equal lengths, text order is numeric order, so runs too long for an integer
            // type cannot overflow.
            if (const int order = na.compare(nb))
                return order;
            i = ei;
            j = ej;
            continue;
        }
        const char16_t fx = x.toCaseFolded().unicode(), fy = y.toCaseFolded().unicode();
        if (fx != fy)
            return fx < fy ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a prefix of the other by these rules; the shorter sorts first.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

}  // namespace QMBlogText
