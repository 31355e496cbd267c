/*
 * Checks how an attribute map becomes output geometry and then pixels. MT::geometry is tested as
 * arithmetic on a source size, and applyOrientation as the step that turns an EXIF number into
 * flips, turns and swapped sizes. The pixel tests draw pictures with four differently coloured
 * corners, so a wrong mirror or turn shows at a few sample points. One goes from JPEG files
 * through QMVips, the other from a QImage through transformImageUsingAttributes. The last test
 * converts attributes to a parameter list and back.
 */
#include "QMMediaAttributes.h"
#include "QMMediaTransformation.h"
#include "QMVipsSupport.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QFile>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

namespace {

namespace MT = QMMediaTransformation;

// One row of the geometry table. imageRect is where the scaled image lies before it is turned: a
// 300 by 200 source turned by 90 degrees has output 200 by 300 but still an imageRect of 300 by
// 200.
struct GeometryCase {
    const char *name;
    QSizeF source;
    QVariantMap attributes;
    QSize output;
    QRect imageRect;
};

TEST(MediaTransform, GeometryFollowsEachStep)
{
    const QVariantMap locked{{"lockratios", true}, {"scale", 1.0}};
    auto with = [&](QVariantMap extra) {
        QVariantMap a = locked;
        // Keys in extra replace those of locked, which lets a row put scale 0.5 in place of 1.0.
        a.insert(extra);
        return a;
    };
    // Broken lengths go up: border 2.2 takes 3 on each side (100 + 6 = 106), half of 101 is 51,
    // and the diagonal of a 100 square, 141.4, is 142. Border and shadow add up: 100 + 2 * 2 + 8 =
    // 112. For orientation 6, 300 by 200 is the size after the turn, so the image is drawn 200 by
    // 300 first.
    const std::vector<GeometryCase> cases = {
        {"square crop at half scale", {800, 600}, {{"square", true}, {"lockratios", true}, {"scale", 0.5}},
         {300, 300}, {0, 0, 300, 300}},
        {"border 2.2 grows each side by 3", {100, 50}, with({{"enableborder", true}, {"bordersize", 2.2}}),
         {106, 56}, {3, 3, 100, 50}},
        {"border colour of a disabled border is ignored", {100, 50}, with({{"bordersize", 9.0}}), {100, 50},
         {0, 0, 100, 50}},
        {"shadow 5/5 grows by 8", {100, 50}, with({{"enableshadow", true}, {"shadowoffset", 5.0}, {"shadowblur", 5.0}}),
         {108, 58}, {0, 0, 100, 50}},
        {"border and shadow", {100, 50},
         with({{"enableborder", true}, {"bordersize", 2.0}, {"enableshadow", true}, {"shadowoffset", 5.0},
               {"shadowblur", 5.0}}),
         {112, 62}, {2, 2, 100, 50}},
        {"quarter turn without clip", {300, 200}, with({{"rotation", 90.0}}), {200, 300}, {0, 0, 300, 200}},
        {"quarter turn with clip", {300, 200}, with({{"rotation", 90.0}, {"clip", true}}), {300, 200},
         {0, 0, 300, 200}},
        {"eighth turn without clip", {100, 100}, with({{"rotation", 45.0}}), {142, 142}, {0, 0, 100, 100}},
        {"orientation 6 swaps the explicit size", {640, 480},
         {{"lockratios", false}, {"width", 300}, {"height", 200}, {"clip", false}, {"orientation", 6}},
         {300, 200}, {0, 0, 200, 300}},
        {"orientation 8 on a locked image turns it", {64, 48}, with({{"orientation", 8}}), {48, 64},
         {0, 0, 64, 48}},
        {"orientation 1 changes nothing", {64, 48}, with({{"orientation", 1}}), {64, 48}, {0, 0, 64, 48}},
        {"orientation 0 changes nothing", {64, 48}, with({{"orientation", 0}}), {64, 48}, {0, 0, 64, 48}},
        {"orientation 9 changes nothing", {64, 48}, with({{"orientation", 9}}), {64, 48}, {0, 0, 64, 48}},
        {"explicit width only", {300, 200}, {{"lockratios", false}, {"width", 120}}, {120, 200}, {0, 0, 120, 200}},
        {"fractional scale is made whole outwards", {101, 51}, with({{"scale", 0.5}}), {51, 26}, {0, 0, 51, 26}},
        {"a third of 900 is 300, not 301", {1200, 900}, with({{"scale", 1.0 / 3.0}}), {400, 300}, {0, 0, 400, 300}},
        {"zero scale is empty", {100, 100}, with({{"scale", 0.0}}), {}, {}},
        {"zero source is empty", {0, 0}, locked, {}, {}},
    };
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QMTransformGeometry g = MT::geometry(c.attributes, c.source);
        // An empty result must equal a default QSize, which is -1 by -1 and not 0 by 0, because
        // that is what {} in the table builds.
        EXPECT_EQ(g.outputSize, c.output);
        EXPECT_EQ(g.imageRect, c.imageRect);
        EXPECT_EQ(g.isEmpty(), c.output.isEmpty());
    }

    // The table works on a private copy.
    const QVariantMap caller{{"lockratios", false}, {"width", 300}, {"height", 200}, {"orientation", 6}};
    // Orientation 6 swaps the sizes and adds a rotation, so a write into the caller's map would
    // show as width 200 or a rotation key.
    MT::geometry(caller, {640, 480});
    EXPECT_EQ(caller.value("width").toInt(), 300);
    EXPECT_FALSE(caller.contains("rotation"));

    // The square crop is taken from the centre, measured from the bottom.
    EXPECT_EQ(MT::geometry({{"square", true}}, {800, 600}).squareCrop, QRect(100, 0, 600, 600));
    // (801 - 600) / 2 is 100.5 and the offset is 101, so an odd remainder leaves the extra pixel
    // below the crop.
    EXPECT_EQ(MT::centreCropRect({600, 801}, {600, 600}), QRect(0, 101, 600, 600));

    // The limit applies to the shorter side: 1200 becomes 400, and 1600 becomes 1600 * 400 / 1200
    // = 533.3, rounded up to 534.
    EXPECT_EQ(MT::rescaledSizeForMaximumDimension({1600, 1200}, 400), QSize(534, 400));
    EXPECT_EQ(MT::rescaledSizeForMaximumDimension({1200, 1600}, 400), QSize(400, 534));
}

TEST(MediaTransform, OrientationTable)
{
    // An invalid QVariant here means that the key must be absent, since QVariantMap::value returns
    // an invalid one for a missing key.
    struct Row {
        int orientation;
        QVariant fliph, flipv, rotation;
        bool swapped;
    };
    const std::vector<Row> rows = {
        {2, true, {}, {}, false},       {3, {}, {}, 180.0, false},     {4, {}, true, {}, false},
        {5, {}, true, 90.0, true},      {6, {}, {}, 90.0, true},       {7, {}, true, 270.0, true},
        {8, {}, {}, 270.0, true},
    };
    // The rotation of 45 tells replacing from adding: orientation 6 must give 90, not 135, while 2
    // and 4 must leave 45 in place.
    const QVariantMap base{{"width", 30}, {"height", 20}, {"rotation", 45.0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.orientation);
        QVariantMap a = base;
        a.insert("orientation", row.orientation);
        const QVariantMap out = MT::applyOrientation(a);
        EXPECT_EQ(out.value("fliph"), row.fliph);
        EXPECT_EQ(out.value("flipv"), row.flipv);
        EXPECT_EQ(out.value("rotation"), row.rotation.isValid() ? row.rotation : QVariant(45.0));
        EXPECT_EQ(out.value("width").toInt(), row.swapped ? 20 : 30);
    }
    // A toggle inverts a present flag; a swap needs both sizes.
    EXPECT_EQ(MT::applyOrientation({{"orientation", 2}, {"fliph", true}}).value("fliph"), QVariant(false));
    EXPECT_FALSE(MT::applyOrientation({{"orientation", 6}, {"width", 30}}).contains("height"));
}

// Four distinct corners: red top-left, green top-right, blue bottom-left, yellow bottom-right.
vips::VImage cornerImage(int width, int height)
{
    QMVips::ensureStarted();
    // The right and bottom blocks take width - w2 and height - h2, so odd sizes still add up.
    const int w2 = width / 2, h2 = height / 2;
    auto block = [](int w, int h, std::vector<double> c) { return vips::VImage::black(w, h).new_from_image(c); };
    const vips::VImage top = block(w2, h2, {255, 0, 0}).join(block(width - w2, h2, {0, 255, 0}), VIPS_DIRECTION_HORIZONTAL);
    const vips::VImage bottom =
        block(w2, height - h2, {0, 0, 255}).join(block(width - w2, height - h2, {255, 255, 0}), VIPS_DIRECTION_HORIZONTAL);
    // copy changes the interpretation tag and no pixel values; it marks the three bands as sRGB.
    return top.join(bottom, VIPS_DIRECTION_VERTICAL).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

QColor pixel(const vips::VImage &image, int x, int y)
{
    // getpoint returns one number per band, so the image needs at least three; with exactly three,
    // alpha counts as 255.
    const std::vector<double> p = image.getpoint(x, y);
    return QColor(int(p[0]), int(p[1]), int(p[2]), p.size() > 3 ? int(p[3]) : 255);
}

// The corner colours differ from one another by 255 in at least one channel, so a tolerance of 40
// absorbs JPEG loss without confusing two of them.
bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// What a camera stores for an upright picture shown with EXIF orientation `o`.
vips::VImage storedForOrientation(const vips::VImage &upright, int o)
{
    // Undoes what a viewer does. Orientation 6 is shown turned 90 degrees clockwise, so the stored
    // picture is the upright one turned by 270, and 8 is the reverse. The other orientations are
    // their own inverses. For 5, the clockwise turn moves (x, y) to (h - 1 - y, x), and the flip
    // then gives (y, x).
    switch (o) {
    case 2: return upright.flip(VIPS_DIRECTION_HORIZONTAL);
    case 3: return upright.rot(VIPS_ANGLE_D180);
    case 4: return upright.flip(VIPS_DIRECTION_VERTICAL);
    case 5: return upright.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL);  // transpose
    case 6: return upright.rot(VIPS_ANGLE_D270);
    case 7: return upright.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_VERTICAL);  // transverse
    case 8: return upright.rot(VIPS_ANGLE_D90);
    default: return upright;
    }
}

using mediafixtures::setExifOrientation;

TEST(MediaTransform, EveryExifOrientationComesOutUpright)
{
    qmtest::TempDir dir;
    const vips::VImage upright = cornerImage(64, 48);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const QString path = dir.file(QStringLiteral("o%1.jpg").arg(o));
        storedForOrientation(upright, o).jpegsave(QFile::encodeName(path).constData(),
                                                  vips::VImage::option()->set("Q", 95));
        setExifOrientation(path, o);

        const QMVips::Source source{path, {}};
        const vips::VImage stored = QMVips::open(source);
        // Stops when the tag is not read back, since the attributes below take o and not the value
        // from the file.
        ASSERT_EQ(QMVips::orientation(stored), o);
        // What the image export gives its own attributes: no clip key, so turns grow the frame.
        const QVariantMap attributes{{"lockratios", true}, {"scale", 1.0}, {"orientation", o}};
        // The size is that of the stored pixels: orientation 6 starts from 48 by 64, and its turn
        // makes 64 by 48.
        const QMTransformGeometry g = MT::geometry(attributes, QSizeF(stored.width(), stored.height()));
        const vips::VImage out = QMVips::compose(QMVips::drawnImage(source, g), g);
        ASSERT_EQ(out.width(), 64);
        ASSERT_EQ(out.height(), 48);
        // The samples lie 4 pixels in from the edges (63 - 4 = 59, 47 - 4 = 43), well away from
        // the middle, where JPEG smears the colours together.
        EXPECT_TRUE(near(pixel(out, 4, 4), Qt::red)) << pixel(out, 4, 4).name().toStdString();
        EXPECT_TRUE(near(pixel(out, 59, 4), Qt::green)) << pixel(out, 59, 4).name().toStdString();
        EXPECT_TRUE(near(pixel(out, 4, 43), Qt::blue)) << pixel(out, 4, 43).name().toStdString();
        EXPECT_TRUE(near(pixel(out, 59, 43), Qt::yellow)) << pixel(out, 59, 43).name().toStdString();
    }
}

// Same corner layout as cornerImage, for the QImage entry point. RGB32 has no alpha, so
// transparent pixels in a result come from the transformation.
QImage cornerQImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, y < height / 2 ? (x < width / 2 ? Qt::red : Qt::green)
                                                     : (x < width / 2 ? Qt::blue : Qt::yellow));
    return image;
}

TEST(MediaTransform, PixelsOfBorderShadowFlipAndRotation)
{
    const QImage source = cornerQImage(40, 20);
    const QColor white(Qt::white);

    // Border in its colour, the image inside it, mirrored left to right.
    QImage out = MT::transformImageUsingAttributes(
        source, {{"lockratios", true}, {"enableborder", true}, {"bordersize", 3.0}, {"bordercolour", QColor(Qt::magenta)},
                 {"fliph", true}, {"fillcolour", white}});
    // 40 + 2 * 3 by 20 + 2 * 3. Point (5, 5) is (2, 2) inside the image. The size is asserted
    // first because pixelColor outside an image gives an invalid colour.
    ASSERT_EQ(out.size(), QSize(46, 26));
    EXPECT_TRUE(near(out.pixelColor(0, 0), Qt::magenta));
    EXPECT_TRUE(near(out.pixelColor(45, 25), Qt::magenta));
    EXPECT_TRUE(near(out.pixelColor(5, 5), Qt::green));
    EXPECT_TRUE(near(out.pixelColor(40, 5), Qt::red));

    // A sharp black shadow falls down and to the right over the fill.
    out = MT::transformImageUsingAttributes(
        source, {{"lockratios", true}, {"enableshadow", true}, {"shadowoffset", 4.0}, {"shadowblur", 0.0},
                 {"shadowcolour", QColor(Qt::black)}, {"fillcolour", white}});
    // Without blur the frame grows by the offset alone. The shadow starts at x = 4 and y = 4, so
    // (42, 1) lies above it and (1, 22) to its left.
    ASSERT_EQ(out.size(), QSize(44, 24));
    EXPECT_TRUE(near(out.pixelColor(42, 22), Qt::black));
    EXPECT_TRUE(near(out.pixelColor(42, 1), white));
    EXPECT_TRUE(near(out.pixelColor(1, 22), white));
    EXPECT_TRUE(near(out.pixelColor(1, 1), Qt::red));

    // A clockwise quarter turn puts the bottom-left corner at the top-left.
    out = MT::transformImageUsingAttributes(source, {{"lockratios", true}, {"rotation", 90.0}});
    ASSERT_EQ(out.size(), QSize(20, 40));
    EXPECT_TRUE(near(out.pixelColor(2, 2), Qt::blue));
    EXPECT_TRUE(near(out.pixelColor(17, 2), Qt::red));

    // Clipped, the frame stays and the cut corners take the fill.
    out = MT::transformImageUsingAttributes(source, {{"lockratios", true}, {"rotation", 90.0}, {"clip", true},
                                                     {"fillcolour", white}});
    // The turned picture is 20 by 40 and sits centred in the frame, so it covers x from 10 to 29
    // and loses 10 rows at the top and at the bottom. Point (12, 2) is (2, 12) in the turned
    // picture, still in its blue quarter.
    ASSERT_EQ(out.size(), QSize(40, 20));
    EXPECT_TRUE(near(out.pixelColor(1, 10), white));
    EXPECT_TRUE(near(out.pixelColor(12, 2), Qt::blue));

    // Any angle: the frame grows to the turned box, the corners stay transparent without fill.
    out = MT::transformImageUsingAttributes(source, {{"lockratios", true}, {"rotation", 30.0}});
    EXPECT_EQ(out.size(), MT::rotatedBoundingSize({40, 20}, 30));
    EXPECT_EQ(out.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(out.pixelColor(out.width() / 2, out.height() / 2).alpha(), 255);

    // Scaled to an explicit size.
    out = MT::transformImageUsingAttributes(source, {{"width", 10}, {"height", 30}});
    EXPECT_EQ(out.size(), QSize(10, 30));
    EXPECT_TRUE(near(out.pixelColor(1, 1), Qt::red));

    // Zero-sized results and sources.
    EXPECT_TRUE(MT::transformImageUsingAttributes(source, {{"lockratios", true}, {"scale", 0.0}}).isNull());
    EXPECT_TRUE(MT::transformImageUsingAttributes(QImage(), {{"lockratios", true}}).isNull());
}

TEST(MediaTransform, WebImageTransformationParameters)
{
    const QMWebImageTransformationParameters fresh;
    const QVariantMap list = fresh.propertyList();
    EXPECT_EQ(list.value("TransformationName").toString(), QStringLiteral("WebImageTransformation"));
    const QVariantMap p = list.value("TransformationParameters").toMap();
    EXPECT_EQ(p.size(), 16);
    EXPECT_EQ(p.value("UseScaleFactor"), QVariant(true));
    EXPECT_EQ(p.value("ScaleFactor").toDouble(), 1.0);
    EXPECT_EQ(p.value("Clipped"), QVariant(true));
    EXPECT_EQ(p.value("FillColour").toString(), QStringLiteral("#FFFFFF"));
    EXPECT_EQ(p.value("ShadowColour").toString(), QStringLiteral("#AAAAAA"));
    EXPECT_EQ(p.value("BorderColour").toString(), QStringLiteral("#000000"));

    QMWebImageTransformationParameters sized({{"lockratios", false}, {"width", 120}, {"height", 80}, {"rotation", 90.0},
                                              {"fillcolour", QColor::fromRgbF(1, 0.5, 0)}});
    EXPECT_EQ(sized.sizeOrScale(), 0);
    EXPECT_EQ(sized.size(), QSizeF(120, 80));
    // Half of 255 is 127.5 and 7F is 127, so the channel is cut, not rounded.
    EXPECT_EQ(sized.propertyList().value("TransformationParameters").toMap().value("FillColour").toString(),
              QStringLiteral("#FF7F00"));
    // The original width 640.7 is cut to 640. Keys without effect are left out: no shadowoffset
    // while the shadow is off, no scale while the size is explicit.
    const QVariantMap back = sized.dictionaryWithOriginalImageSize({640.7, 480.2});
    EXPECT_EQ(back.value("lockratios"), QVariant(false));
    EXPECT_EQ(back.value("width").toDouble(), 120);
    EXPECT_EQ(back.value("height").toDouble(), 80);
    EXPECT_EQ(back.value("originalwidth"), QVariant(qint64(640)));
    EXPECT_EQ(back.value("enableshadow"), QVariant(false));
    EXPECT_FALSE(back.contains("shadowoffset"));
    EXPECT_FALSE(back.contains("scale"));

    // A missing colour ends the parameters at its entry.
    QMWebImageTransformationParameters noFill({{"fillcolour", QVariant()}});
    const QVariantMap cut = noFill.propertyList().value("TransformationParameters").toMap();
    // Eight of the 16 entries remain. BorderWidth is gone although it sorts before FillColour in
    // the map, so what counts is the order in which entries are added.
    EXPECT_EQ(cut.size(), 8);
    EXPECT_FALSE(cut.contains("FillColour"));
    EXPECT_FALSE(cut.contains("BorderWidth"));
}

}  // namespace
