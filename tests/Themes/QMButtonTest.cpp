// The old image themes' navigation button: its pictures from the theme's parts and
// its archive, keyed or in a typedstream written by our own test tooling.

#include "QMButton.h"
#include "QMTheme.h"
#include "ThemeFixtures.h"

#include "TestSupport.h"

#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"
#include "Platform/TypedStream.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <gtest/gtest.h>

using namespace themetest;

namespace {

// A picture of one flat colour, so that a single pixel is enough to tell which part of the button
// it came from.
QByteArray png(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Parts 10 (red), 1 (green, stretched) and 12 (blue) points wide, 20 high.
QVariantMap buttonTheme(const QString &name, bool withWidth, qint64 textX = -1)
{
    // The text position is always written, -1 unless the test passes its own, while the width is
    // left out on request so that a test can see what a button does without one.
    QVariantMap plist = minimalTheme(name);
    plist.insert(QStringLiteral("QMButtonLeft"), QStringLiteral("left.png"));
    plist.insert(QStringLiteral("QMButtonMiddle"), QStringLiteral("middle.png"));
    plist.insert(QStringLiteral("QMButtonRight"), QStringLiteral("right.png"));
    plist.insert(QStringLiteral("QMNormalColor"), QVariantList{255, 255, 255});
    plist.insert(QStringLiteral("QMVerticalPosition"), 4);
    plist.insert(QStringLiteral("QMTextX"), textX);
    if (withWidth)
        plist.insert(QStringLiteral("QMButtonWidth"), 129);
    return plist;
}

const QMap<QString, QByteArray> kParts{{QStringLiteral("left.png"), png(10, 20, Qt::red)},
                                       {QStringLiteral("middle.png"), png(1, 20, Qt::green)},
                                       {QStringLiteral("right.png"), png(12, 20, Qt::blue)}};

}  // namespace

TEST(QMButton, PicturesAreTheStretchedPartsWithTheTitle)
{
    qmtest::TempDir dir;
    QMTheme theme(writeTheme(dir.path(), "Buttons.qmtheme", buttonTheme("Buttons", true), kParts));
    QMButton button(theme);
    EXPECT_EQ(button.buttonWidth(), 129);
    // The theme's 255 is read as 255/256 = 0.99609375, not as 1.0. The tolerance is far smaller
    // than the gap of about 0.004 between the two.
    EXPECT_NEAR(button.colorNorm()->redF(), 0.99609375, 1e-4);
    EXPECT_EQ(button.textVertical(), 4);
    // Left part 10, width 129, 3 extra and right part 12 make 154.
    EXPECT_EQ(button.width(theme), 154);

    const QImage untitled = button.normDraw(theme);
    ASSERT_EQ(untitled.size(), QSize(154, 20));
    // The checks sit on both sides of each seam: red covers 0 to 9, green 10 to 141 (129 + 3 = 132
    // columns) and blue 142 to 153.
    EXPECT_EQ(untitled.pixelColor(0, 10), QColor(Qt::red));
    EXPECT_EQ(untitled.pixelColor(9, 10), QColor(Qt::red));
    EXPECT_EQ(untitled.pixelColor(10, 10), QColor(Qt::green));
    EXPECT_EQ(untitled.pixelColor(141, 10), QColor(Qt::green));  // L + B + 3 - 1
    EXPECT_EQ(untitled.pixelColor(142, 10), QColor(Qt::blue));
    EXPECT_EQ(untitled.pixelColor(153, 10), QColor(Qt::blue));

    // "<pagename>" draws the page's title, and nothing without a page.
    button.setPageTitle(QMButton::kPageNamePlaceholder);
    EXPECT_EQ(button.normDraw(theme), untitled);
    QObject page;
    // The button reads the title from this property, so a bare QObject can serve as the page.
    page.setProperty("_title", QStringLiteral("Harbour Walks"));
    button.setPage(&page);
    EXPECT_EQ(button.pageTitle(), QStringLiteral("Harbour Walks"));
    // Asks only that something was drawn, as the exact pixels depend on the fonts installed.
    EXPECT_NE(button.normDraw(theme), untitled);

    // The theme has no rollover parts: nothing to draw.
    EXPECT_TRUE(button.overDraw(theme).isNull());
}

TEST(QMButton, ATitleAtXZeroStartsAtTheLeftEdgeAndAThemeWithoutWidthKeepsTheButtons)
{
    qmtest::TempDir dir;
    QMTheme left(writeTheme(dir.path(), "Left.qmtheme", buttonTheme("Left", false, 0), kParts));
    QMButton button(left);
    EXPECT_EQ(button.buttonWidth(), 129);  // the default, as the theme sets none
    // Differs from the default of 129, so the check after changeToTheme can tell a kept width from
    // a reset one.
    button.setButtonWidth(40);
    button.changeToTheme(left);
    EXPECT_EQ(button.buttonWidth(), 40);
    button.setPageTitle(QStringLiteral("WWWWWWWW"));
    button.setColorNorm(QColor(Qt::black));
    const QImage picture = button.normDraw(left);
    ASSERT_EQ(picture.width(), 10 + 12 + 40 + 3);
    // Some of the title's black falls on the red left end.
    bool black = false;
    // Stops at the left part's 10 columns. Red has a red value of 255 and black 0, so a value
    // under 128 means text; the green and blue parts have 0 as well and would pass without any
    // title.
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < picture.height(); ++y)
            black = black || picture.pixelColor(x, y).red() < 128;
    EXPECT_TRUE(black);
}

TEST(QMButton, ArchivesKeepTheSevenValuesInOrderFromBothFormats)
{
    QMButton::registerArchiving();
    QMButton button;
    button.setFontNorm(QFont(QStringLiteral("Helvetica"), 12));
    button.setColorNorm(QColor(Qt::red));
    button.setPageTitle(QMButton::kPageNamePlaceholder);
    button.setButtonWidth(90);
    button.setPageTextVertical(6);
    // Shared by both decoders. The keyed archive holds just a button, while the typedstream below
    // also needs the theme and image classes.
    const QStringList allowed{QStringLiteral("QMButton"), QStringLiteral("NSFont"), QStringLiteral("NSColor"),
                              QStringLiteral("QMTheme"), QStringLiteral("NSImage")};
    const QByteArray keyed = platform::KeyedArchiver::archivedDataWithRootObject(
        platform::variantFromObject(std::make_shared<QMButton>(button)));
    auto decoded = platform::objectFromVariant<QMButton>(platform::KeyedUnarchiver::unarchiveObjectWithData(keyed, allowed));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fontNorm()->pointSizeF(), 12);
    // Never set on the button, so it has to come back as absent and not as some default font.
    EXPECT_FALSE(decoded->fontOver());
    EXPECT_EQ(decoded->colorNorm(), QColor(Qt::red));
    EXPECT_EQ(decoded->buttonWidth(), 90);
    EXPECT_EQ(decoded->textVertical(), 6);

    // The same button and a theme with an unreadable preview, as an old typedstream.
    const qmtest::ProcessResult made = qmtest::runPython(QStringLiteral(R"PY(
import sys
sys.path.insert(0, sys.argv[1])
from typedstream import *
button = Obj([("QMButton", 2), ("NSObject", 0)], [("@", [Font("Helvetica", 12.0)]), ("@", [None]),
             ("@", [Color(1, 1.0, 0.0, 0.0, 1.0)]), ("@", [None]), ("@", ["<pagename>"]), ("@", [90]), ("@", [6.0])])
preview = Obj([("NSImage", 0), ("NSObject", 0)], [("i", [7]), ("@", [b"not a picture"])])
theme = Obj([("QMTheme", 0), ("NSObject", 0)], [("@", [preview])])
sys.stdout.buffer.write(Writer(big_endian=False).archive([button, theme]))
)PY"),
                                                                 {qmtest::sourcePath(QStringLiteral("tests/support"))});
    // The script lists the seven values in archive order, with None for the ones not set: font,
    // none, red, none, title, 90 and 6. A failed run stops here with Python's own message.
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QVariantList list = platform::TypedStream::unarchiveObjectWithData(made.out, allowed).toList();
    // Ends the test on a wrong count, as both entries are indexed below.
    ASSERT_EQ(list.size(), 2);
    auto old = platform::objectFromVariant<QMButton>(list[0]);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->fontNorm()->family(), QStringLiteral("Helvetica"));
    EXPECT_EQ(old->colorNorm(), QColor(Qt::red));
    EXPECT_EQ(old->pageTitle(), QString());  // the placeholder, without a page
    EXPECT_EQ(old->buttonWidth(), 90);
    EXPECT_EQ(old->textVertical(), 6);
    // The preview is no picture this program reads: skipped, the theme's archive still decodes.
    EXPECT_EQ(list[1].metaType().id(), QMetaType::QImage);
    // The theme comes back as its preview image alone. A null image that still has the image type
    // shows the entry kept its place in the list.
    EXPECT_TRUE(list[1].value<QImage>().isNull());
}
