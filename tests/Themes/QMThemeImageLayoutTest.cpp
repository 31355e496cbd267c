#include "QMThemeImageLayout.h"

#include <gtest/gtest.h>

namespace {

// The theme view's body: 160-point cells, 5-point spacing, no margin.
QMThemeImageLayoutInput viewBody(double width, qint64 count, qint64 highlighted, qint64 selected)
{
    QMThemeImageLayoutInput in;
    in.bounds = QSizeF(width, 300);
    in.spacing = QSizeF(5, 5);
    in.cellSize = QSizeF(160, 160);
    in.count = count;
    in.highlighted = highlighted;
    in.selected = selected;
    return in;
}

}  // namespace

// The check values hold exactly: placement, depths, turns, glow, scroll position and
// the visible indices.
TEST(QMThemeImageLayout, CheckValues)
{
    const struct Case {
        const char *name;
        QMThemeImageLayoutInput in;
        double origin;
        std::vector<double> x;
        std::vector<double> containerDepth;
        std::vector<double> imageDepth;
        std::vector<double> turn;
        double position;
    } cases[] = {
        {"five at 800", viewBody(800, 5, 2, 2), -10, {128, 173, 320, 467, 512}, {-2, -1, 0, -1, -2},
         {0, 0, 100, 0, 0}, {-0.79, -0.79, 0, 0.79, 0.79}, 0},
        {"three at 600", viewBody(600, 3, 0, 0), 55, {55, 202, 247}, {0, -1, -2}, {100, 0, 0}, {0, 0.79, 0.79}, -165},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QMThemeImageLayout::rowOrigin(c.in), c.origin);
        const std::vector<QMThemeImagePlacement> items = QMThemeImageLayout::layout(c.in);
        ASSERT_EQ(items.size(), c.x.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(items[i].index, qint64(i));
            EXPECT_EQ(items[i].frame, QRectF(c.x[i], 150 - 80, 160, 160));
            EXPECT_EQ(items[i].containerDepth, c.containerDepth[i]);
            EXPECT_EQ(items[i].imageDepth, c.imageDepth[i]);
            EXPECT_EQ(items[i].turn, c.turn[i]);
            EXPECT_EQ(items[i].glows, qint64(i) == c.in.selected);
        }
        EXPECT_EQ(QMThemeImageLayout::positionOfHighlighted(c.in), c.position);
    }

    const auto five = QMThemeImageLayout::indicesInRect(viewBody(800, 5, 2, 2), QRectF(0, 0, 800, 300));
    ASSERT_TRUE(five);
    EXPECT_EQ(*five, (std::vector<qint64>{0, 1, 2, 3, 4}));
}

// The first neighbour on either side stands 147 points from the highlighted item, and
// neighbours on one side 45 apart; the glow follows the selection, not the highlight.
TEST(QMThemeImageLayout, SidesAndGlow)
{
    const QMThemeImageLayoutInput in = viewBody(1600, 9, 4, 7);
    const std::vector<QMThemeImagePlacement> items = QMThemeImageLayout::layout(in);
    ASSERT_EQ(items.size(), 9u);
    EXPECT_DOUBLE_EQ(items[4].frame.x() - items[3].frame.x(), 147);
    EXPECT_DOUBLE_EQ(items[5].frame.x() - items[4].frame.x(), 147);
    EXPECT_DOUBLE_EQ(items[1].frame.x() - items[0].frame.x(), 45);
    EXPECT_DOUBLE_EQ(items[8].frame.x() - items[7].frame.x(), 45);
    for (const QMThemeImagePlacement &p : items)
        EXPECT_EQ(p.glows, p.index == 7) << p.index;
}

// Nothing to place and nothing to request: no items, a rectangle beyond the row, and a
// missing cell size (which falls back to 100 points).
TEST(QMThemeImageLayout, EmptyAndOutside)
{
    const QMThemeImageLayoutInput none = viewBody(800, 0, 0, 0);
    EXPECT_TRUE(QMThemeImageLayout::layout(none).empty());
    EXPECT_FALSE(QMThemeImageLayout::indicesInRect(none, QRectF(0, 0, 800, 300)));

    const QMThemeImageLayoutInput five = viewBody(800, 5, 2, 2);
    EXPECT_FALSE(QMThemeImageLayout::indicesInRect(five, QRectF(2000, 0, 800, 300)));
    const auto right = QMThemeImageLayout::indicesInRect(five, QRectF(420, 0, 100, 300));
    ASSERT_TRUE(right);
    EXPECT_EQ(*right, (std::vector<qint64>{1, 2, 3, 4}));

    // Defaults of missing keys: 100 x 100 cells, no spacing, no margin.
    QMThemeImageLayoutInput defaults;
    defaults.bounds = QSizeF(500, 200);
    defaults.count = 3;
    EXPECT_EQ(QMThemeImageLayout::rowOrigin(defaults), 100);
    EXPECT_EQ(QMThemeImageLayout::placement(defaults, 0).frame, QRectF(100, 50, 100, 100));
    EXPECT_EQ(QMThemeImageLayout::placement(defaults, 1).frame, QRectF(188.75, 50, 100, 100));
    // A zero-width cell answers the position of a 100-point one.
    QMThemeImageLayoutInput zero = defaults;
    zero.cellSize = QSizeF(0, 100);
    EXPECT_EQ(QMThemeImageLayout::positionOfHighlighted(zero), QMThemeImageLayout::positionOfHighlighted(defaults));
    // No pitch at all: every item stands in one place and each is visible.
    const auto all = QMThemeImageLayout::indicesInRect(zero, QRectF(0, 0, 10, 10));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
}
