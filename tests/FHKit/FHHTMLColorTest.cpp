/*
 * Checks reading and writing of hash colours, and tags such as %a * 0.5% that look up a colour in
 * a map and do arithmetic on it. Cases sit in tables, and parsed colours pass through hex() so
 * that a missing one compares as text. Tag results therefore also show the formatter's truncation.
 */
#include "FHHTMLColor.h"

#include <gtest/gtest.h>

using namespace HTMLColor;

namespace {

// A missing colour becomes "none", which keeps it apart from the empty string htmlColorString
// gives for an invalid QColor.
QString hex(const std::optional<QColor> &color)
{
    return color ? htmlColorString(*color) : QStringLiteral("none");
}

}  // namespace

TEST(HTMLColor, ReadsOnlyTheHashAndThreeHexPairs)
{
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"#FF0000", "#FF0000"},  {"#ff8000", "#FF8000"}, {"#12abEF", "#12ABEF"}, {"#12ABEFxyz", "#12ABEF"},
        {"FF0000", "none"},      {"#FF00", "none"},      {"", "none"},           {"#GG0000", "none"},
        {"##FF0000", "none"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hex(colorWithHTMLColorString(QString::fromLatin1(c.text))), QLatin1String(c.expected)) << c.text;

    const QColor red = *colorWithHTMLColorString(QStringLiteral("#FF0000"));
    EXPECT_EQ(red, QColor(255, 0, 0));
    EXPECT_EQ(red.alphaF(), 1.0);
}

TEST(HTMLColor, FormatsTruncatedUpperCaseComponentsAndRoundTripsEveryByte)
{
    const struct {
        QColor color;
        const char *expected;
    } cases[] = {
        {QColor::fromRgbF(1, 0.5f, 0), "#FF7F00"},
        {QColor(0x12, 0xab, 0xef), "#12ABEF"},
        {QColor(1, 2, 3, 4), "#010203"},
        {QColor::fromHsv(0, 255, 255), "#FF0000"},
        {QColor(), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(htmlColorString(c.color), QLatin1String(c.expected)) << c.expected;

    // Truncation could lose a step when a byte becomes a fraction and comes back, so every grey is
    // tried; 10 gives #0A0A0A, padded to two digits.
    for (int n = 0; n < 256; ++n) {
        const QString text = QStringLiteral("#%1%1%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
        EXPECT_EQ(hex(colorWithHTMLColorString(text)), text);
    }
}

TEST(HTMLColor, ColourTags)
{
    const QVariantMap map{
        {QStringLiteral("%a%"), QStringLiteral("#336699")},  // 0.2, 0.4, 0.6
        {QStringLiteral("%red%"), QStringLiteral("#FF0000")},
        {QStringLiteral("%bad%"), QStringLiteral("blue")},
        {QStringLiteral("%q%"), QVariant::fromValue(QColor(0x10, 0x20, 0x30))},
    };
    // Channels are computed separately and clamped: 51 * 0.5 is 25.5, cut to 25 (19 in hex), while
    // 153 * 2 stops at FF. Once a channel is named, those left out count as 0, so subtraction
    // spares them but multiplication blackens them. A repeated channel takes its last value.
    const struct {
        const char *tag;
        const char *expected;
    } cases[] = {
        {"%a%", "#336699"},
        {"%q%", "#102030"},
        {"%a + #101010%", "#4376A9"},
        {"%a * 0.5%", "#19334C"},
        {"%a - r(0.2)%", "#006699"},
        {"%a*0.5%", "#19334C"},
        {"%a + 1%", "#FFFFFF"},
        {"%red - 2%", "#000000"},
        {"%a - #FFFFFF%", "#000000"},
        {"%a * r(2) g(0.5) b(1)%", "#663399"},
        {"%a * r(2)g(0.5)b(1)%", "#663399"},
        {"%a * g(0.5) g(1)%", "#006600"},
        {"%a * R( 0.5 )%", "#190000"},
        {"%a * 2 r(1)%", "#66CCFF"},  // channel settings count only at the start
        {"%a * nonsense%", "#000000"},
        {"%a * nan%", "#000000"},
        {"%a * 1e0 %", "#336699"},
        {"%a", "#336699"},  // only the name could be read
        {"%a +%", "none"},
        {"%a + %", "none"},
        {"%a + 0.5", "none"},
        {"%missing%", "none"},
        {"%missing * 2%", "none"},
        {"%bad%", "none"},
        {"%bad + 1%", "none"},
        {"a%", "none"},
        {"%%", "none"},
        {"% a%", "none"},
        {"", "none"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hex(colorWithColorTagString(QString::fromLatin1(c.tag), map)), QLatin1String(c.expected)) << c.tag;
}
