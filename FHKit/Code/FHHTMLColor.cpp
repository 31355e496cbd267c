/*
 * Turns colour text into QColor values and back, and computes colours from tags that refer to a
 * caller's map. The small readers share one convention: each takes the text and a position, moves
 * the position past what it read, and answers none when nothing fits. A tag is split into name,
 * operator and operand; the name's colour comes from the map, the operand becomes three channel
 * amounts, and the two are combined per channel as fractions of 1, then clamped and stored as
 * 16-bit channels.
 */
#include "FHHTMLColor.h"

#include <QRgba64>
#include <array>
#include <charconv>

namespace HTMLColor {

namespace {

// The readers follow the conversions of C's scanf, on UTF-16 text.

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

void skipBlanks(const QString &s, qsizetype &pos)
{
    while (pos < s.size() && isBlank(s[pos]))
        ++pos;
}

// "%1023[^...]": 1 to 1023 characters outside `excluded`.
std::optional<QString> readRun(const QString &s, qsizetype &pos, QStringView excluded)
{
    // The position moves only past accepted characters, so a failed read leaves it unchanged. A
    // run longer than 1023 characters is cut there, and the caller sees the next character of the
    // same run.
    const qsizetype start = pos;
    while (pos < s.size() && pos - start < 1023 && !excluded.contains(s[pos]))
        ++pos;
    if (pos == start)
        return std::nullopt;
    return s.mid(start, pos - start);
}

bool isDigit(QChar c)
{
    // Only ASCII digits count; QChar::isDigit() would also accept digits of other scripts, which
    // the arithmetic on u'0' cannot convert.
    return c >= u'0' && c <= u'9';
}

// "%2X": blanks, then one or two hexadecimal digits.
std::optional<int> readHexPair(const QString &s, qsizetype &pos)
{
    // Blanks before a pair are allowed, so "#1 2 3" gives 1, 2 and 3, while "#12345" gives 0x12,
    // 0x34 and 0x5.
    skipBlanks(s, pos);
    int value = 0;
    int digits = 0;
    for (; digits < 2 && pos < s.size(); ++digits, ++pos) {
        const char16_t c = s[pos].unicode();
        const int digit = isDigit(c)                ? c - u'0'
                          : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                          : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                                     : -1;
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

// "%f": blanks, then a decimal number (sign, digits with a fraction, exponent) or
// "inf", "infinity" or "nan", read without regard to the locale.
std::optional<double> readNumber(const QString &s, qsizetype &pos)
{
    skipBlanks(s, pos);
    qsizetype at = pos;
    bool negative = false;
    // The sign is read here because std::from_chars accepts no leading plus; it is applied to the
    // result at the end.
    if (at < s.size() && (s[at] == u'+' || s[at] == u'-'))
        negative = s[at++] == u'-';
    const qsizetype numberStart = at;
    // "infinity" must come before "inf", or the shorter word would match first and leave "inity"
    // unread.
    for (const QLatin1String word : {QLatin1String("infinity"), QLatin1String("inf"), QLatin1String("nan")}) {
        if (QStringView(s).mid(at).startsWith(word, Qt::CaseInsensitive)) {
            at += word.size();
            break;
        }
    }
    if (at == numberStart) {
        qsizetype digits = 0;
        for (; at < s.size() && isDigit(s[at]); ++at)
            ++digits;
        if (at < s.size() && s[at] == u'.')
            for (++at; at < s.size() && isDigit(s[at]); ++at)
                ++digits;
        if (digits == 0)
            return std::nullopt;
        // An exponent belongs to the number only when a digit follows it. In "2em" the number is 2
        // and the position stays at the "e"; in "2e-1" all four characters are taken.
        if (at < s.size() && (s[at] == u'e' || s[at] == u'E')) {
            qsizetype exponent = at + 1;
            if (exponent < s.size() && (s[exponent] == u'+' || s[exponent] == u'-'))
                ++exponent;
            if (exponent < s.size() && isDigit(s[exponent])) {
                at = exponent;
                while (at < s.size() && isDigit(s[at]))
                    ++at;
            }
        }
    }
    const QByteArray text = QStringView(s).mid(numberStart, at - numberStart).toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), value);
    // The scan above has already fixed the number's extent, so the conversion must use all of it.
    // A value out of a double's range, such as "1e999", also ends here as none.
    if (error != std::errc() || end != text.constData() + text.size())
        return std::nullopt;
    pos = at;
    return negative ? -value : value;
}

using Components = std::array<double, 3>;

Components componentsOf(const QColor &color)
{
    // toRgb() comes first because the colour may be stored in another model, such as HSV. Alpha is
    // not carried along.
    const QRgba64 rgba = color.toRgb().rgba64();
    return {rgba.red() / 65535.0, rgba.green() / 65535.0, rgba.blue() / 65535.0};
}

std::optional<QColor> colorForTag(const QVariantMap &map, const QString &name)
{
    // The map's keys include both percent signs: the name "accent" is looked up as "%accent%". A
    // value may be a QColor or an HTML colour string; a missing key gives an invalid variant and
    // so none.
    const QVariant value = map.value(QLatin1Char('%') + name + QLatin1Char('%'));
    if (value.metaType() == QMetaType::fromType<QColor>()) {
        const QColor color = value.value<QColor>();
        return color.isValid() ? std::optional<QColor>(color) : std::nullopt;
    }
    if (value.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return colorWithHTMLColorString(value.toString());
}

double clampUnit(double value)
{
    // NaN fails every comparison, so the negated test catches it. It can arise from infinity times
    // 0.
    if (!(value > 0))  // also NaN
        return 0;
    return value > 1 ? 1 : value;
}

quint16 toChannel(double unit)
{
    // Adding 0.5 rounds to the nearest step: 0.5 gives 32768. The argument must already lie in
    // 0..1, since a larger one would not fit the 16 bits.
    return quint16(unit * 65535 + 0.5);
}

}  // namespace

std::optional<QColor> colorWithHTMLColorString(const QString &string)
{
    if (!string.startsWith(QLatin1Char('#')))
        return std::nullopt;
    qsizetype pos = 1;
    std::array<int, 3> rgb{};
    for (int &component : rgb) {
        const std::optional<int> value = readHexPair(string, pos);
        // All three components must be present: "#abc" reads 0xab and 0xc, finds nothing for the
        // third and answers none.
        if (!value)
            return std::nullopt;
        component = *value;
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

QString htmlColorString(const QColor &color)
{
    if (!color.isValid())
        return {};
    const QRgba64 rgba = color.toRgb().rgba64();
    // Integer arithmetic, so n/255 stored exactly as n*257 gives back n.
    const auto byte = [](quint16 channel) { return uint(channel) * 255u / 65535u; };
    return QStringLiteral("#%1%2%3")
        .arg(byte(rgba.red()), 2, 16, QLatin1Char('0'))
        .arg(byte(rgba.green()), 2, 16, QLatin1Char('0'))
        .arg(byte(rgba.blue()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

std::optional<QColor> colorWithColorTagString(const QString &tag, const QVariantMap &colorTagMap)
{
    // These characters end a name, so a map name that contains one cannot be reached: "%my-tag%"
    // means the colour of "%my%" minus the operand "tag".
    static constexpr QStringView kNameStop = u"% *+-";
    if (!tag.startsWith(QLatin1Char('%')))
        return std::nullopt;
    qsizetype pos = 1;
    const std::optional<QString> name = readRun(tag, pos, kNameStop);
    if (!name)
        return std::nullopt;
    // "%name%": the plain tag.
    if (pos < tag.size() && tag[pos] == u'%')
        return colorForTag(colorTagMap, *name);

    skipBlanks(tag, pos);
    if (pos >= tag.size() || !QStringView(u"+*-").contains(tag[pos]))
        return colorForTag(colorTagMap, *name);  // only the name was read
    const QChar op = tag[pos++];
    skipBlanks(tag, pos);
    const std::optional<QString> operand = readRun(tag, pos, u"%");
    // Unlike the plain name above, an operation needs its closing percent sign. Text after that
    // sign is not looked at.
    if (!operand || pos >= tag.size() || tag[pos] != u'%')
        return std::nullopt;

    const std::optional<QColor> base = colorForTag(colorTagMap, *name);
    if (!base)
        return std::nullopt;

    Components by{};
    if (const std::optional<QColor> color = colorWithHTMLColorString(*operand)) {
        by = componentsOf(*color);
    } else {
        qsizetype at = 0;
        // An operand that does not start with a number counts as 0. Channels that no setting names
        // keep that 0, so "+ r(0.2)" leaves green and blue alone, but "* r(0.5)" turns them to 0.
        const double all = readNumber(*operand, at).value_or(0);
        by = {all, all, all};
        // Up to three channel settings "r(0.2) g(0.1) b(0)".
        at = 0;
        for (int pair = 0; pair < 3 && at < operand->size(); ++pair) {
            const QChar letter = (*operand)[at].toLower();
            const int channel = letter == u'r' ? 0 : letter == u'g' ? 1 : letter == u'b' ? 2 : -1;
            if (channel < 0 || at + 1 >= operand->size() || (*operand)[at + 1] != u'(')
                break;
            at += 2;
            const std::optional<double> value = readNumber(*operand, at);
            if (!value)
                break;
            by[channel] = *value;
            // The value is already stored at this point, so a setting without its closing bracket
            // still counts but ends the list.
            if (at >= operand->size() || (*operand)[at] != u')')
                break;
            ++at;
            skipBlanks(*operand, at);
        }
    }

    const Components from = componentsOf(*base);
    Components result{};
    for (int i = 0; i < 3; ++i) {
        // With the base "#808080" and the operand "r(0.2)", "+" makes red 32896/65535 + 0.2, about
        // 0.702, stored as 46003, which htmlColorString() writes as B3; the whole result is
        // "#B38080".
        const double value = op == u'+' ? from[i] + by[i] : op == u'-' ? from[i] - by[i] : from[i] * by[i];
        result[i] = clampUnit(value);
    }
    return QColor::fromRgba64(toChannel(result[0]), toChannel(result[1]), toChannel(result[2]));
}

}  // namespace HTMLColor
