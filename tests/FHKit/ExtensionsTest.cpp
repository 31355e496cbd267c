/*
 * Exercises small helpers for colours, text truncation, URL paths, maps, digests, image types,
 * bundles and the system version, plus the directory index entry. Many tests are table driven: a
 * local array pairs inputs with expected results, and the input is usually streamed into the
 * failure message to identify the row. Colour results pass through hex(), so that a parsed colour
 * and a refused one can share one column of text. Widths are measured with the application font
 * instead of being written down, so a QApplication must exist first. The tests share no state with
 * each other.
 */
#include "FHExtensions.h"
#include "FHHTMLColor.h"
#include "FHSystem.h"
#include "QMDirectoryIndexEntry.h"

#include "Platform/Error.h"
#include "TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

using namespace HTMLColor;

namespace {

// An empty optional becomes "none", while an invalid QColor inside the optional would format as an
// empty string, so the two cases stay distinct in a table.
QString hex(const std::optional<QColor> &color)
{
    return color ? htmlColorString(*color) : QStringLiteral("none");
}

}  // namespace

// The text needs a leading # and three complete hex pairs; whatever follows them is ignored.
// "#12ABEFxyz" therefore reads as #12ABEF, while "#FF00" lacks its third pair and yields no
// colour.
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

    // The table compares through the formatter, which carries no alpha. Here the components and
    // the full opacity are checked on the colour itself.
    const QColor red = *colorWithHTMLColorString(QStringLiteral("#FF0000"));
    EXPECT_EQ(red, QColor(255, 0, 0));
    EXPECT_EQ(red.alphaF(), 1.0);
}

// Components are cut down to a byte, not rounded: 0.5 * 255 = 127.5 gives 7F. Alpha is dropped, an
// HSV colour is written as its RGB equivalent, and an invalid colour gives an empty string.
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

    // Because the formatter truncates, a component that came back from parsing slightly too small
    // would lose one. That could affect single values only, so all 256 are tried.
    for (int n = 0; n < 256; ++n) {
        // One arg() call replaces all three %1 markers, so n = 10 gives #0A0A0A. arg() writes
        // lower-case digits, hence toUpper() to match the formatter.
        const QString text = QStringLiteral("#%1%1%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
        EXPECT_EQ(hex(colorWithHTMLColorString(text)), text);
    }
}

// A tag is a name between percent signs, optionally followed by +, - or * and an operand. The
// operand is a hex colour, one number for all channels, or settings such as r(2) g(0.5) for single
// channels.
TEST(HTMLColor, ColourTags)
{
    // The keys include their percent signs. A value may be a hash string or a QColor; "blue" is
    // present but is not in hash form, so tags naming it yield no colour.
    const QVariantMap map{
        {QStringLiteral("%a%"), QStringLiteral("#336699")},  // 0.2, 0.4, 0.6
        {QStringLiteral("%red%"), QStringLiteral("#FF0000")},
        {QStringLiteral("%bad%"), QStringLiteral("blue")},
        {QStringLiteral("%q%"), QVariant::fromValue(QColor(0x10, 0x20, 0x30))},
    };
    // Results are truncated and clamped per channel. #336699 is 51, 102, 153, so * 0.5 gives 25,
    // 51, 76 or #19334C, and * 2 gives 102, 204 and a clamped 255 or #66CCFF. Channels left out of
    // a setting list count as 0, which is why g(0.5) g(1) blackens red and blue; its result 66 for
    // green shows that the later setting wins.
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
    // An unreadable operand is not a failure: it counts as 0, so multiplying by it gives black. An
    // operator with no operand, or with no closing percent sign after it, does fail.
    for (const auto &c : cases)
        EXPECT_EQ(hex(colorWithColorTagString(QString::fromLatin1(c.tag), map)), QLatin1String(c.expected)) << c.tag;
}

TEST(TZTruncate, EllipsizesAtTheEndAndInTheMiddle)
{
    const QFont font = QApplication::font();
    const QFontMetricsF metrics(font);
    const QString ellipsis = QStringLiteral("\u2026");
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog");
    const qreal full = metrics.horizontalAdvance(text);

    // The limit is inclusive: text exactly as wide as the space stays whole.
    EXPECT_EQ(TZTruncate::ellipsizeToWidth(text, full, font), text);
    EXPECT_EQ(TZTruncate::centrallyEllipsizeToWidth(text, full + 10, font), text);
    // The ellipsis is returned even where it does not fit by itself; the result is not emptied.
    EXPECT_EQ(TZTruncate::ellipsizeToWidth(text, metrics.horizontalAdvance(ellipsis) / 2, font), ellipsis);

    for (const qreal width : {full / 2, full / 3, full - 1}) {
        const QString cut = TZTruncate::ellipsizeToWidth(text, width, font);
        ASSERT_TRUE(cut.endsWith(ellipsis));
        // The ellipsis is a single UTF-16 unit, so chopping one unit leaves exactly the kept
        // prefix.
        const QString kept = cut.chopped(1);
        EXPECT_TRUE(text.startsWith(kept));
        EXPECT_LE(metrics.horizontalAdvance(kept) + metrics.horizontalAdvance(ellipsis), width);
        // One more character would not have fitted.
        EXPECT_GT(metrics.horizontalAdvance(text.left(kept.size() + 1)) + metrics.horizontalAdvance(ellipsis), width);

        // The middle cut is derived from the end cut. With 43 characters and 20 kept, cut has 21,
        // so n = 22; 24 characters are replaced from 21 - 11 = 10, leaving 19 plus the ellipsis.
        // The result is one unit shorter than the end cut, as the size check for the long text
        // also expects.
        const qsizetype n = text.size() - cut.size();
        QString middle = text;
        middle.replace(text.size() / 2 - n / 2, n + 2, ellipsis);
        EXPECT_EQ(TZTruncate::centrallyEllipsizeToWidth(text, width, font), middle);
    }

    // A long title (a pasted paragraph) is cut by the same rule; dropping one character
    // at a time and measuring the rest took minutes here.
    const QString longText = text.repeated(500);
    for (const qreal width : {full / 2, full * 3}) {
        const QString cut = TZTruncate::ellipsizeToWidth(longText, width, font);
        const QString kept = cut.chopped(1);
        ASSERT_TRUE(cut.endsWith(ellipsis));
        EXPECT_TRUE(longText.startsWith(kept));
        EXPECT_LE(metrics.horizontalAdvance(kept) + metrics.horizontalAdvance(ellipsis), width);
        EXPECT_GT(metrics.horizontalAdvance(longText.left(kept.size() + 1)) + metrics.horizontalAdvance(ellipsis), width);
        // Text far beyond the cut must not influence it: ten characters past the kept part give
        // the same answer as all 21500.
        EXPECT_EQ(cut, TZTruncate::ellipsizeToWidth(longText.left(kept.size() + 10), width, font));
        EXPECT_EQ(TZTruncate::centrallyEllipsizeToWidth(longText, width, font).size(), cut.size() - 1);
    }

    // Each face takes two UTF-16 units. A cut between them would leave half a pair, which
    // isValidUtf16() rejects, so the width is stepped finely across all possible cuts.
    const QString faces = QStringLiteral("\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605");
    for (qreal width = 0; width < metrics.horizontalAdvance(faces); width += 3) {
        EXPECT_TRUE(TZTruncate::ellipsizeToWidth(faces, width, font).isValidUtf16()) << width;
        EXPECT_TRUE(TZTruncate::centrallyEllipsizeToWidth(faces, width, font).isValidUtf16()) << width;
    }
}

// Escapes are decoded, even %2F into an ordinary slash, but the path is not normalised: "/a/../b"
// and a trailing slash stay. A URL without a path gives an empty string.
TEST(SmallExtensions, FullPathKeepsThePathAsWrittenDecoded)
{
    const struct {
        const char *url;
        const char *path;
    } cases[] = {
        {"file:///Users/me/My%20Site/", "/Users/me/My Site/"},
        {"http://example.com/caf%C3%A9/index.html", "/caf\u00e9/index.html"},
        {"http://example.com/a/../b", "/a/../b"},
        {"http://example.com", ""},
        {"x-htmlpackage://ABC/p%2Fq", "/p/q"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FullPath::fullPath(QUrl(QString::fromUtf8(c.url))), QString::fromUtf8(c.path)) << c.url;
}

// The return value tells whether something was stored. An absent value leaves the existing entry
// alone, and a present one overwrites it.
TEST(SmallExtensions, SetObjectIfNotNilStoresOnlyPresentValues)
{
    QVariantMap map{{QStringLiteral("kept"), 1}};
    EXPECT_FALSE(SetObjectIfNotNil::setObjectIfNotNil(map, QVariant(), QStringLiteral("kept")));
    EXPECT_EQ(map.value(QStringLiteral("kept")), 1);
    // A null QString still makes a valid QVariant, so it counts as present and is stored.
    EXPECT_TRUE(SetObjectIfNotNil::setObjectIfNotNil(map, QString(), QStringLiteral("empty")));
    EXPECT_TRUE(map.contains(QStringLiteral("empty")));
    EXPECT_TRUE(SetObjectIfNotNil::setObjectIfNotNil(map, 2, QStringLiteral("kept")));
    EXPECT_EQ(map.value(QStringLiteral("kept")), 2);
}

// The 56-byte row leaves no room for padding and length in one 64-byte block, so it needs a
// second; the million bytes run through many blocks.
TEST(SmallExtensions, SHA1DigestOfKnownVectors)
{
    const struct {
        QByteArray data;
        const char *digest;
    } cases[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {QByteArray(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SHA1Digest::SHA1DigestHexString(c.data), QLatin1String(c.digest));
        EXPECT_EQ(SHA1Digest::SHA1Digest(c.data), QByteArray::fromHex(c.digest));
    }
}

TEST(SmallExtensions, ImageTypeIdentifiers)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // Encodes in memory, so the type can be recognised only from the bytes, with no file name to
    // help.
    const auto encoded = [&](const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // ASSERT_ macros return without a value and cannot be used in a lambda that returns bytes.
        EXPECT_TRUE(image.save(&buffer, format)) << format;
        return bytes;
    };
    EXPECT_EQ(UTI::UTIForImageData(encoded("PNG")), QStringLiteral("public.png"));
    EXPECT_EQ(UTI::UTIForImageData(encoded("JPEG")), QStringLiteral("public.jpeg"));
    EXPECT_EQ(UTI::UTIForImageData(encoded("BMP")), QStringLiteral("com.microsoft.bmp"));
    EXPECT_EQ(UTI::UTIForImageData("plain words, no picture"), std::nullopt);
    EXPECT_EQ(UTI::UTIForImageData(QByteArray()), std::nullopt);

    EXPECT_EQ(UTI::pathExtensionForUTI(QStringLiteral("public.png")), QStringLiteral("png"));
    EXPECT_EQ(UTI::pathExtensionForUTI(QStringLiteral("com.compuserve.gif")), QStringLiteral("gif"));
    // JPEG has more than one customary extension, so only the presence of an answer is required.
    EXPECT_TRUE(UTI::pathExtensionForUTI(QStringLiteral("public.jpeg")).has_value());
    EXPECT_EQ(UTI::pathExtensionForUTI(QStringLiteral("public.plain-text")), std::nullopt);
}

// Both edges of each range are probed: 126 and 144 belong, 127 and 143 do not, and 255 is the last
// member.
TEST(SmallExtensions, Latin1SetLeavesOut127To143)
{
    const auto &set = CharacterSetEncodings::ISOLatin1CharacterSetIncludingControlCharacters();
    EXPECT_EQ(&set, &CharacterSetEncodings::ISOLatin1CharacterSetIncludingControlCharacters());
    const struct {
        char32_t c;
        bool member;
    } cases[] = {{0, true},     {10, true},    {126, true},   {127, false},    {135, false},
                 {143, false},  {144, true},   {0xE9, true},  {255, true},     {256, false}, {0x20AC, false}};
    for (const auto &c : cases)
        EXPECT_EQ(set.characterIsMember(c.c), c.member) << uint(c.c);
}

// QDateTime equality compares instants whatever the time specification, so the local specification
// needs its own check.
TEST(SmallExtensions, CalendarDateIsTheSameInstantInLocalTime)
{
    const QDateTime utc = QDateTime(QDate(2007, 3, 4), QTime(5, 6, 7, 8), Qt::UTC);
    const QDateTime local = CalendarDateWithDate::calendarDateWithDate(utc);
    EXPECT_EQ(local, utc);
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
}

TEST(SmallExtensions, ImageNamedFindsBundleImagesByName)
{
    qmtest::TempDir dir;
    const QString resources = dir.file(QStringLiteral("Shelf.qmplugin/Contents/Resources"));
    ASSERT_TRUE(QDir().mkpath(resources));
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(resources + QStringLiteral("/badge.png")));
    ASSERT_TRUE(image.save(resources + QStringLiteral("/photo.jpg")));
    const platform::Bundle bundle(dir.file(QStringLiteral("Shelf.qmplugin")));

    // A name works with or without its extension, and "photo" shows that the search is not limited
    // to PNG files.
    for (const char *name : {"badge", "badge.png", "photo"}) {
        const QIcon icon = ImageNamedInBundle::imageNamed(QLatin1String(name), bundle);
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_EQ(icon.pixmap(QSize(8, 6)).size(), QSize(8, 6)) << name;
    }
    EXPECT_TRUE(ImageNamedInBundle::imageNamed(QStringLiteral("missing"), bundle).isNull());
}

TEST(FHSystem, VersionFromTheKernelRelease)
{
    using V = FHSystem::SystemVersion;
    // A missing third number becomes 0 and any suffix is dropped: "6.8.0-rc3+" reads as 6, 8, 0.
    const struct {
        const char *release;
        V version;
    } cases[] = {
        {"6.1.0-18-amd64", {6, 1, 0}},
        {"5.10.209", {5, 10, 209}},
        {"4.19", {4, 19, 0}},
        {"6.8.0-rc3+", {6, 8, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FHSystem::systemVersionFromRelease(QLatin1String(c.release)), c.version) << c.release;

    // The reason names the first number that could not be read: "6" supplies a major version and
    // fails on the minor.
    const struct {
        const char *release;
        const char *reason;
    } failures[] = {{"", "gestaltSystemVersionMajor returned -1"},
                    {"linux", "gestaltSystemVersionMajor returned -1"},
                    {"6", "gestaltSystemVersionMinor returned -1"}};
    for (const auto &f : failures) {
        // The exception is caught by hand because its name and reason are checked too; ADD_FAILURE
        // is reached only if nothing was thrown.
        try {
            FHSystem::systemVersionFromRelease(QLatin1String(f.release));
            ADD_FAILURE() << f.release;
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.name(), QStringLiteral("InternalInconsistency"));
            EXPECT_EQ(e.reason(), QLatin1String(f.reason));
        }
    }

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(FHSystem::systemVersion(), FHSystem::systemVersionFromRelease(QString::fromLatin1(names.release)));
    EXPECT_TRUE(FHSystem::isMacOSX1040OrLater());
    // The product is formed in 64 bits before dividing: 2097152 pages of 4096 bytes are 8 GiB, too
    // large for 32 bits, and give 8192.
    EXPECT_EQ(FHSystem::physicalRAMSizeInMegabytes(),
              quint32(quint64(sysconf(_SC_PHYS_PAGES)) * quint64(sysconf(_SC_PAGESIZE)) / (1024 * 1024)));
}

TEST(QMDirectoryIndexEntry, EqualsEntriesAndStringsWithTheSameNameCaseSensitively)
{
    const auto index = QMDirectoryIndexEntry::directoryIndexEntryWithFilename(QStringLiteral("index.html"));
    EXPECT_EQ(QMDirectoryIndexEntry().filename(), QString());
    EXPECT_TRUE(index == QMDirectoryIndexEntry(QStringLiteral("index.html")));
    EXPECT_TRUE(index == QStringLiteral("index.html"));
    EXPECT_FALSE(index == QStringLiteral("Index.html"));
    EXPECT_FALSE(index == QMDirectoryIndexEntry(QStringLiteral("Index.html")));
    // Entries compare equal to plain strings, so their hashes must agree as well.
    EXPECT_EQ(qHash(index), qHash(QStringLiteral("index.html")));

    // Entries behave as values: renaming the copy leaves the original unchanged.
    QMDirectoryIndexEntry copy = index;
    copy.setFilename(QStringLiteral("index.php"));
    EXPECT_EQ(index.filename(), QStringLiteral("index.html"));

    // The lookup uses a freshly made entry, so it succeeds only if hash and equality both go by
    // the name.
    const QSet<QMDirectoryIndexEntry> names{index, copy, QMDirectoryIndexEntry(QStringLiteral("index.htm"))};
    EXPECT_TRUE(names.contains(QMDirectoryIndexEntry(QStringLiteral("index.php"))));
    EXPECT_FALSE(names.contains(QMDirectoryIndexEntry(QStringLiteral("INDEX.PHP"))));
}
