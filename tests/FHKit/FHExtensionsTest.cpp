/*
 * Exercises a set of small independent helpers: text truncation, URL paths, optional map values,
 * SHA-1, image type identifiers, a character set, dates and bundle images. Most of the tests are
 * tables of inputs with expected results. Truncation is instead checked against widths measured
 * with the application font, because pixel widths differ between machines. The order of the tests
 * does not matter.
 */
#include "FHExtensions.h"

#include "TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <gtest/gtest.h>

TEST(TZTruncate, EllipsizesAtTheEndAndInTheMiddle)
{
    const QFont font = QApplication::font();
    const QFontMetricsF metrics(font);
    const QString ellipsis = QStringLiteral("\u2026");
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog");
    const qreal full = metrics.horizontalAdvance(text);

    // A text exactly as wide as the limit fits and comes back unchanged.
    EXPECT_EQ(TZTruncate::ellipsizeToWidth(text, full, font), text);
    EXPECT_EQ(TZTruncate::centrallyEllipsizeToWidth(text, full + 10, font), text);
    // Even when the ellipsis itself is too wide it is still returned, never an empty string.
    EXPECT_EQ(TZTruncate::ellipsizeToWidth(text, metrics.horizontalAdvance(ellipsis) / 2, font), ellipsis);

    // A limit one unit below the full width checks the smallest overflow, where a cut is just
    // needed.
    for (const qreal width : {full / 2, full / 3, full - 1}) {
        const QString cut = TZTruncate::ellipsizeToWidth(text, width, font);
        ASSERT_TRUE(cut.endsWith(ellipsis));
        // The ellipsis is a single UTF-16 unit, so chopping one leaves the kept text.
        const QString kept = cut.chopped(1);
        EXPECT_TRUE(text.startsWith(kept));
        EXPECT_LE(metrics.horizontalAdvance(kept) + metrics.horizontalAdvance(ellipsis), width);
        // One more character would not have fitted.
        EXPECT_GT(metrics.horizontalAdvance(text.left(kept.size() + 1)) + metrics.horizontalAdvance(ellipsis), width);

        // The central cut is derived from the end cut and removes n + 2 characters around the
        // middle. With 43 characters and an end cut of 21, n is 22: 24 characters from index 21 -
        // 11 = 10 give way to one ellipsis, leaving 20, one fewer than the end cut.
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
        // Text far beyond the cut must not influence the result: keeping ten characters past it
        // gives the same answer as all 21500.
        EXPECT_EQ(cut, TZTruncate::ellipsizeToWidth(longText.left(kept.size() + 10), width, font));
        EXPECT_EQ(TZTruncate::centrallyEllipsizeToWidth(longText, width, font).size(), cut.size() - 1);
    }

    // Each face is a surrogate pair, two UTF-16 units. A cut between the halves would leave
    // invalid text, so many widths are tried in steps of 3 to hit such places.
    const QString faces = QStringLiteral("\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605");
    for (qreal width = 0; width < metrics.horizontalAdvance(faces); width += 3) {
        EXPECT_TRUE(TZTruncate::ellipsizeToWidth(faces, width, font).isValidUtf16()) << width;
        EXPECT_TRUE(TZTruncate::centrallyEllipsizeToWidth(faces, width, font).isValidUtf16()) << width;
    }
}

TEST(SmallExtensions, FullPathKeepsThePathAsWrittenDecoded)
{
    // The path is percent-decoded but not normalised: the trailing slash and ".." stay, %2F
    // becomes a plain slash, and a URL without a path gives an empty string.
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

TEST(SmallExtensions, SetObjectIfNotNilStoresOnlyPresentValues)
{
    QVariantMap map{{QStringLiteral("kept"), 1}};
    // An invalid QVariant counts as nil: nothing is stored, the existing value survives and the
    // result is false.
    EXPECT_FALSE(SetObjectIfNotNil::setObjectIfNotNil(map, QVariant(), QStringLiteral("kept")));
    EXPECT_EQ(map.value(QStringLiteral("kept")), 1);
    // A null QString wrapped in a QVariant is still a valid variant, so it counts as present and
    // is stored.
    EXPECT_TRUE(SetObjectIfNotNil::setObjectIfNotNil(map, QString(), QStringLiteral("empty")));
    EXPECT_TRUE(map.contains(QStringLiteral("empty")));
    EXPECT_TRUE(SetObjectIfNotNil::setObjectIfNotNil(map, 2, QStringLiteral("kept")));
    EXPECT_EQ(map.value(QStringLiteral("kept")), 2);
}

TEST(SmallExtensions, SHA1DigestOfKnownVectors)
{
    // The 56-byte text needs a second 64-byte block, as 56 + 1 padding byte + 8 length bytes make
    // 65. The million bytes run through many blocks.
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
        // The raw form is the 20 bytes that the 40 hex digits stand for.
        EXPECT_EQ(SHA1Digest::SHA1Digest(c.data), QByteArray::fromHex(c.digest));
    }
}

TEST(SmallExtensions, ImageTypeIdentifiers)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // Encodes the picture in memory, so the type has to be recognised from the bytes alone, with
    // no file name to help.
    const auto encoded = [&](const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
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
    // Only presence is checked, since both jpg and jpeg are common extensions for this type.
    EXPECT_TRUE(UTI::pathExtensionForUTI(QStringLiteral("public.jpeg")).has_value());
    // A valid identifier that is not an image type has no extension here.
    EXPECT_EQ(UTI::pathExtensionForUTI(QStringLiteral("public.plain-text")), std::nullopt);
}

TEST(SmallExtensions, Latin1SetLeavesOut127To143)
{
    const auto &set = CharacterSetEncodings::ISOLatin1CharacterSetIncludingControlCharacters();
    // Comparing addresses shows that repeated calls return the same set rather than building a new
    // one.
    EXPECT_EQ(&set, &CharacterSetEncodings::ISOLatin1CharacterSetIncludingControlCharacters());
    // The values sit on the edges of the two member ranges, 0 to 126 and 144 to 255, plus one far
    // outside Latin-1.
    const struct {
        char32_t c;
        bool member;
    } cases[] = {{0, true},     {10, true},    {126, true},   {127, false},    {135, false},
                 {143, false},  {144, true},   {0xE9, true},  {255, true},     {256, false}, {0x20AC, false}};
    for (const auto &c : cases)
        EXPECT_EQ(set.characterIsMember(c.c), c.member) << uint(c.c);
}

TEST(SmallExtensions, CalendarDateIsTheSameInstantInLocalTime)
{
    const QDateTime utc = QDateTime(QDate(2007, 3, 4), QTime(5, 6, 7, 8), Qt::UTC);
    const QDateTime local = CalendarDateWithDate::calendarDateWithDate(utc);
    EXPECT_EQ(local, utc);
    // QDateTime compares instants whatever their time spec, so the equality above cannot show that
    // the result is in local time.
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
}

TEST(SmallExtensions, ImageNamedFindsBundleImagesByName)
{
    qmtest::TempDir dir;
    // The images must lie in Contents/Resources, as that is the folder the lookup by name is
    // expected to search.
    const QString resources = dir.file(QStringLiteral("Shelf.qmplugin/Contents/Resources"));
    ASSERT_TRUE(QDir().mkpath(resources));
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(resources + QStringLiteral("/badge.png")));
    ASSERT_TRUE(image.save(resources + QStringLiteral("/photo.jpg")));
    const platform::Bundle bundle(dir.file(QStringLiteral("Shelf.qmplugin")));

    // A name works with or without its extension, and without one both the png and the jpg are
    // found.
    for (const char *name : {"badge", "badge.png", "photo"}) {
        const QIcon icon = ImageNamedInBundle::imageNamed(QLatin1String(name), bundle);
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_EQ(icon.pixmap(QSize(8, 6)).size(), QSize(8, 6)) << name;
    }
    EXPECT_TRUE(ImageNamedInBundle::imageNamed(QStringLiteral("missing"), bundle).isNull());
}
