/*
 * Checks how PostScript font names turn into CSS font stacks, menu titles into font names, and
 * names into family, bold and italic and back. Lookups are tried on two instances, one of which
 * answers nothing for unknown fonts, while the title and face lookups are static. The later tests
 * use the same knowledge on whole attributed strings and through platform::Font, where a resolver
 * is installed for the process and has to be removed again.
 */
#include "QMWebSafeFonts.h"

#include "StyledTextFixtures.h"

#include <gtest/gtest.h>

#include <vector>

TEST(WebSafeFonts, FontLookups)
{
    const QString arial = QStringLiteral("Arial, Verdana, Helvetica, sans-serif");
    const QString trebuchet = QStringLiteral("Trebuchet, Verdana, serif");
    // Also the stack that unknown fonts get. It differs from the one of Verdana-BoldItalic, so a
    // row shows whether its font was found or fell through.
    const QString fallback = QStringLiteral("Verdana, Arial, Helvetica, sans-serif");
    // One font name with the answers of both instances. They differ only where the font is
    // unknown: the default stack on one side, no value on the other.
    struct Case {
        const char *font;
        std::optional<QString> whenAllowed;  // switch off: the default stack for unknown fonts
        std::optional<QString> whenStrict;   // switch on: nothing for unknown fonts
    };
    // Lookup goes by the full name and not by family: Verdana-BoldItalic has its own stack, while
    // Verdana-Italic counts as unknown.
    const std::vector<Case> cases{
        {"ArialMT", arial, arial},
        {"Arial-BoldItalicMT", arial, arial},
        {"Courier-Bold", QStringLiteral("Courier, mono"), QStringLiteral("Courier, mono")},
        {"Georgia-Italic", QStringLiteral("Georgia, serif"), QStringLiteral("Georgia, serif")},
        {"Geneva", QStringLiteral("Geneva, serif"), QStringLiteral("Geneva, serif")},
        {"Helvetica-Bold", QStringLiteral("Helvetica, Arial, Verdana, sans-serif"),
         QStringLiteral("Helvetica, Arial, Verdana, sans-serif")},
        {"LucidaGrande", QStringLiteral("'Lucida Grande', LucidaGrande, Verdana, sans-serif"),
         QStringLiteral("'Lucida Grande', LucidaGrande, Verdana, sans-serif")},
        {"TimesNewRomanPS-BoldItalicMT", QStringLiteral("Times, Georgia, Courier, serif"),
         QStringLiteral("Times, Georgia, Courier, serif")},
        {"Trebuchet-BoldItalic", trebuchet, trebuchet},
        {"Verdana-BoldItalic", QStringLiteral("Verdana, serif"), QStringLiteral("Verdana, serif")},
        // Not in the built-in table: the strings table, else the default or nothing.
        {"HiraKakuPro-W3", QStringLiteral("'Hiragino Kaku Gothic Pro', sans-serif"),
         QStringLiteral("'Hiragino Kaku Gothic Pro', sans-serif")},
        {"HiraMinPro-W3", QStringLiteral("'Hiragino Mincho Pro', serif"), QStringLiteral("'Hiragino Mincho Pro', serif")},
        {"Osaka", QStringLiteral("Osaka, sans-serif"), QStringLiteral("Osaka, sans-serif")},
        {"Verdana-Italic", fallback, std::nullopt},
        {"ComicSansMS", fallback, std::nullopt},
        {"arialmt", fallback, std::nullopt},  // names match exactly
        {"", fallback, std::nullopt},
    };
    // Left as constructed, which pins that the switch is off unless someone sets it.
    QMWebSafeFonts allowing;
    QMWebSafeFonts strict;
    strict.setNilOnWebUnsafeFont(true);
    EXPECT_FALSE(allowing._nilOnWebUnsafeFont());
    EXPECT_TRUE(strict._nilOnWebUnsafeFont());
    for (const Case &c : cases) {
        const QString font = QString::fromLatin1(c.font);
        // Compares optionals, so no value and an empty string are different answers; a strict
        // lookup has to give the former.
        EXPECT_EQ(allowing.styleStringForFont(font), c.whenAllowed) << c.font;
        EXPECT_EQ(strict.styleStringForFont(font), c.whenStrict) << c.font;
    }

    // The menu titles and the fonts they stand for.
    const std::vector<std::pair<QString, std::optional<QString>>> titles{
        {QStringLiteral("Theme Default"), QStringLiteral("Theme Default")},
        {QStringLiteral("Arial"), QStringLiteral("ArialMT")},
        {QStringLiteral("Lucida Grande"), QStringLiteral("LucidaGrande")},
        {QStringLiteral("Times"), QStringLiteral("TimesNewRomanPSMT")},
        {QStringLiteral("Trebuchet"), QStringLiteral("TrebuchetMS")},
        {QStringLiteral("Hiragino Mincho Pro"), QStringLiteral("HiraMinPro-W3")},
        {QStringLiteral("Osaka"), QStringLiteral("Osaka")},
        {QStringLiteral("Comic Sans"), std::nullopt},
        {QStringLiteral("arial"), std::nullopt},
    };
    // Titles also match exactly, so "arial" finds nothing. "Theme Default" names no font and comes
    // back as itself.
    for (const auto &[title, font] : titles)
        EXPECT_EQ(QMWebSafeFonts::fontNameFromTitle(title), font) << title.toStdString();
    // A title added to the menu or taken from it has to be matched by a change here.
    EXPECT_EQ(QMWebSafeFonts::menuTitles().size(), 13);
    EXPECT_EQ(QMWebSafeFonts::menuTitles().first(), QStringLiteral("Theme Default"));
    // Guards the link between the two lists: a title offered in the menu but without a font name
    // would leave the user's choice without effect.
    for (const QString &title : QMWebSafeFonts::menuTitles())
        EXPECT_TRUE(QMWebSafeFonts::fontNameFromTitle(title)) << title.toStdString();

    // Faces: the family and traits of a name, and the name of a family's face.
    const std::optional<QMWebSafeFonts::Face> arialBold = QMWebSafeFonts::faceForPostScriptName(QStringLiteral("Arial-BoldMT"));
    // Ends the test when no face is found, since the lines below dereference the optional.
    ASSERT_TRUE(arialBold);
    EXPECT_EQ(arialBold->familyName, QStringLiteral("Arial"));
    EXPECT_TRUE(arialBold->bold);
    EXPECT_FALSE(arialBold->italic);
    const std::optional<QMWebSafeFonts::Face> timesItalic =
        QMWebSafeFonts::faceForPostScriptName(QStringLiteral("TimesNewRomanPS-ItalicMT"));
    ASSERT_TRUE(timesItalic);
    EXPECT_EQ(timesItalic->familyName, QStringLiteral("Times New Roman"));
    EXPECT_FALSE(timesItalic->bold);
    EXPECT_TRUE(timesItalic->italic);
    // Osaka has a font stack but no face entry, so having the one does not imply the other.
    EXPECT_FALSE(QMWebSafeFonts::faceForPostScriptName(QStringLiteral("Osaka")));
    // Each row gives a font, the wanted bold and italic, and the resulting name. The flags replace
    // the font's own traits and do not add to them: Arial-BoldMT with italic alone gives
    // Arial-ItalicMT, not a bold italic. A family without the wanted face gives no value.
    const std::vector<std::tuple<QString, bool, bool, std::optional<QString>>> faces{
        {QStringLiteral("ArialMT"), true, false, QStringLiteral("Arial-BoldMT")},
        {QStringLiteral("Arial-BoldMT"), false, true, QStringLiteral("Arial-ItalicMT")},
        {QStringLiteral("Georgia"), true, true, QStringLiteral("Georgia-BoldItalic")},
        {QStringLiteral("TrebuchetMS"), true, true, QStringLiteral("TrebuchetMS-BoldItalic")},
        {QStringLiteral("Trebuchet-BoldItalic"), false, false, QStringLiteral("TrebuchetMS")},
        {QStringLiteral("Verdana"), false, true, std::nullopt},
        {QStringLiteral("Geneva"), true, false, std::nullopt},
        {QStringLiteral("Osaka"), false, false, std::nullopt},
    };
    for (const auto &[font, bold, italic, expected] : faces)
        EXPECT_EQ(QMWebSafeFonts::postScriptNameForFace(font, bold, italic), expected) << font.toStdString();
}

TEST(WebSafeFonts, WebUnsafeFontsInText)
{
    using platform::AttributedString;
    // Passes an empty first argument, so that the results below can only differ by the PostScript
    // name.
    const auto fontAttributes = [](const char *postScriptName) {
        return qmtest::styles::font(QString(), QString::fromLatin1(postScriptName), 12);
    };
    // Text without characters has no runs to look at, so the answer is false.
    EXPECT_FALSE(QMWebSafeFonts::containsWebUnsafeFonts(AttributedString()));

    AttributedString safe(QStringLiteral("Regular Georgia and Helvetica"), fontAttributes("Georgia"));
    // "Regular Georgia and " is 20 characters long, so the range 20, 9 covers exactly the word
    // Helvetica.
    safe.setAttributes(fontAttributes("Helvetica"), 20, 9);
    EXPECT_FALSE(QMWebSafeFonts::containsWebUnsafeFonts(safe));
    // Text that names no font is not reported either; only a font that is named and unknown
    // counts.
    EXPECT_FALSE(QMWebSafeFonts::containsWebUnsafeFonts(AttributedString(QStringLiteral("no font at all"))));
    EXPECT_FALSE(QMWebSafeFonts::containsWebUnsafeFonts(
        AttributedString(QStringLiteral("from the strings table"), fontAttributes("Osaka"))));

    AttributedString unsafe = safe;
    // Position 8, length 7 is the word Georgia. One such run between known fonts is enough to
    // change the answer.
    unsafe.setAttributes(fontAttributes("Papyrus"), 8, 7);
    EXPECT_TRUE(QMWebSafeFonts::containsWebUnsafeFonts(unsafe));
}

TEST(WebSafeFonts, ResolvesFacesOfFontsKnownByNameAlone)
{
    // Sets a resolver for the whole process, so it must come before the first font is made. The
    // checks below are EXPECTs, which do not leave the test, so the reset at its end is reached
    // even when one fails.
    QMWebSafeFonts::installFaceResolver();
    const platform::Font times = platform::Font::fromPostScriptName(QStringLiteral("TimesNewRomanPS-BoldItalicMT"), 14);
    // Only the resolver can supply the spaces: the name itself has none to read.
    EXPECT_EQ(times.familyName, QStringLiteral("Times New Roman"));
    EXPECT_TRUE(times.bold);
    EXPECT_TRUE(times.italic);
    // Names outside the table are read from the name itself.
    const platform::Font other = platform::Font::fromPostScriptName(QStringLiteral("Papyrus-Bold"), 14);
    // The part before the hyphen becomes the family, and the part after it sets the traits.
    EXPECT_EQ(other.familyName, QStringLiteral("Papyrus"));
    EXPECT_TRUE(other.bold);
    platform::Font::setFaceResolver({});  // other suites read names without it
}
