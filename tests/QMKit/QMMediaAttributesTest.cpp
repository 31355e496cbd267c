/*
 * Pins down how media attributes are kept in a variant map: which defaults go in, what the getters
 * answer for absent or mistyped values, and how the shown size is derived. The defaults exist as a
 * list and as a map; order is checked on the list, because a QVariantMap sorts by key. The later
 * tests build small maps by hand and read them through the getters.
 */
#include "QMMediaAttributes.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <functional>

namespace {

using namespace QMTextAttachmentAttributes;
namespace MA = QMMediaAttributes;

QStringList keysOf(const QList<QPair<QString, QVariant>> &list)
{
    QStringList keys;
    for (const auto &entry : list)
        keys << entry.first;
    return keys;
}

TEST(MediaAttributes, DefaultsComeInOrderAndHoldTheOriginalSizeOnlyForADecodedImage)
{
    const QStringList withoutImage = keysOf(MA::defaultAttributeList(std::nullopt));
    EXPECT_EQ(withoutImage, (QStringList{"fliph", "flipv", "lockratios", "scale", "rotation", "clip", "fillcolour",
                                         "shadowcolour", "shadowoffset", "shadowblur", "bordercolour", "bordersize"}));
    EXPECT_EQ(MA::defaultAttributes(std::nullopt).size(), 12);

    // The two size entries sit right after "lockratios", so the first five keys show their place;
    // the count rises from 12 to 14.
    const auto withImage = MA::defaultAttributeList(QSize(640, 480));
    EXPECT_EQ(keysOf(withImage).mid(0, 5), (QStringList{"fliph", "flipv", "lockratios", "originalwidth", "originalheight"}));
    const QVariantMap map = MA::defaultAttributes(QSize(640, 480));
    EXPECT_EQ(map.size(), 14);
    // Stored types are checked apart from the values, because the getters take integers, reals and
    // booleans alike and would hide a change of type.
    EXPECT_EQ(map.value("originalwidth").metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(map.value("fliph").metaType().id(), QMetaType::Bool);
    EXPECT_EQ(map.value("scale").metaType().id(), QMetaType::Double);

    EXPECT_FALSE(flipHorizontally(map));
    EXPECT_FALSE(flipVertically(map));
    EXPECT_TRUE(lockRatios(map));
    EXPECT_TRUE(clip(map));
    EXPECT_EQ(originalWidth(map), 640);
    EXPECT_EQ(originalHeight(map), 480);
    EXPECT_EQ(scale(map), 1.0);
    EXPECT_EQ(rotation(map), 0.0f);
    EXPECT_EQ(fillColour(map), QColor(Qt::white));
    EXPECT_EQ(shadowColour(map), QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3));
    EXPECT_EQ(shadowOffset(map), 5.0);
    EXPECT_EQ(shadowBlur(map), 5.0);
    EXPECT_EQ(borderColour(map), QColor(Qt::black));
    // `borderOffset` reads the key "bordersize".
    EXPECT_EQ(borderOffset(map), 2.0);
    // Never put in by the defaults.
    EXPECT_FALSE(enableShadow(map));
    EXPECT_FALSE(enableBorder(map));
    EXPECT_FALSE(map.contains("width"));
}

TEST(MediaAttributes, GettersAnswerTheirDefaultsForMissingOrForeignValues)
{
    struct Case {
        const char *name;
        // The getters return bool, int, float or double; converting to double lets one table hold
        // them.
        std::function<double(const QVariantMap &)> get;
        // The answer for an absent key, which can differ from the stored default: "lockratios"
        // answers false when missing, although the default map holds true. "scale" answers 1 in
        // both cases.
        double missing;
    };
    const std::vector<Case> cases = {
        {"fliph", [](auto &a) { return double(flipHorizontally(a)); }, 0},
        {"flipv", [](auto &a) { return double(flipVertically(a)); }, 0},
        {"lockratios", [](auto &a) { return double(lockRatios(a)); }, 0},
        {"square", [](auto &a) { return double(square(a)); }, 0},
        {"clip", [](auto &a) { return double(clip(a)); }, 0},
        {"enableshadow", [](auto &a) { return double(enableShadow(a)); }, 0},
        {"enableborder", [](auto &a) { return double(enableBorder(a)); }, 0},
        {"width", [](auto &a) { return width(a); }, 0},
        {"height", [](auto &a) { return height(a); }, 0},
        {"originalwidth", [](auto &a) { return originalWidth(a); }, 0},
        {"originalheight", [](auto &a) { return originalHeight(a); }, 0},
        {"scale", [](auto &a) { return scale(a); }, 1.0},
        {"rotation", [](auto &a) { return double(rotation(a)); }, 0},
        {"shadowoffset", [](auto &a) { return shadowOffset(a); }, 0},
        {"shadowblur", [](auto &a) { return shadowBlur(a); }, 0},
        {"bordersize", [](auto &a) { return borderOffset(a); }, 0},
        {"borderblur", [](auto &a) { return borderBlur(a); }, 0},
        {"type", [](auto &a) { return double(mediaType(a)); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get({}), c.missing);
        // QVariant itself would convert the text "3" to 3, so a getter has to look at the stored
        // type before it converts.
        EXPECT_EQ(c.get({{c.name, QStringLiteral("3")}}), c.missing);  // not a number
        // Any number is accepted: an integer, a real, a boolean.
        EXPECT_EQ(c.get({{c.name, qint64(1)}}), 1.0);
        EXPECT_EQ(c.get({{c.name, true}}), 1.0);
    }
    EXPECT_EQ(width({{"width", 12.5}}), 12.5);
    // The getter returns a float, and 0.1 as a double is not equal to 0.1f.
    EXPECT_EQ(rotation({{"rotation", 0.1}}), 0.1f);
    EXPECT_EQ(mediaType({{"type", 2}}), 2);

    EXPECT_TRUE(altTag({}).isNull());
    EXPECT_TRUE(fileName({{"filename", 3}}).isNull());
    EXPECT_EQ(altTag({{"alttag", QStringLiteral("A cat")}}), QStringLiteral("A cat"));
    EXPECT_FALSE(fillColour({}).isValid());
    // A colour has to be stored as a QColor; text that spells one gives an invalid colour.
    EXPECT_FALSE(borderColour({{"bordercolour", QStringLiteral("#000000")}}).isValid());
}

TEST(MediaAttributes, ShownSizeFallsBackToTheOriginal)
{
    const QVariantMap original{{"originalwidth", 800}, {"originalheight", 600}};
    EXPECT_EQ(widthOrOriginalWidth(original), 800);
    EXPECT_EQ(heightOrOriginalHeight(original), 600);

    // The two families of readers treat 0 differently. With a width of 0 and an original width of
    // 800, `widthOrOriginalWidth` answers 800, while `mediaAttributesWidth` falls back when the
    // key is absent and so answers 0.
    QVariantMap zeroWidth = original;
    zeroWidth.insert("width", 0.0);
    zeroWidth.insert("height", 90.0);
    EXPECT_EQ(widthOrOriginalWidth(zeroWidth), 800);  // 0 counts as unset here...
    EXPECT_EQ(heightOrOriginalHeight(zeroWidth), 90);
    EXPECT_EQ(MA::mediaAttributesWidth(zeroWidth).toDouble(), 0.0);  // ...but is present here
    EXPECT_EQ(MA::mediaAttributesHeight(zeroWidth).toDouble(), 90.0);
    EXPECT_EQ(MA::mediaAttributesWidth(original).toInt(), 800);
    // With neither key present the answer is an invalid variant, which a caller can tell from a
    // stored 0.
    EXPECT_FALSE(MA::mediaAttributesWidth({}).isValid());
}

}  // namespace
