#include "QMThemeCellGeometry.h"

#include <gtest/gtest.h>

using namespace QMThemeCellGeometry;

// The image, reflection and title rectangles of two frames, the title's width limit,
// and an unrounded centred title.
TEST(QMThemeCellGeometry, CellRectangles)
{
    const struct Case {
        QRectF frame;
        QMThemeCellRects rects;
        double titleLimit;
    } cases[] = {
        {QRectF(0, 0, 160, 158), {QRectF(0, 0, 160, 153), QRectF(14, 138, 132, 20), QRectF(4, 140, 152, 18)}, 144},
        {QRectF(10, 30, 201, 100), {QRectF(10, 30, 201, 95), QRectF(24, 110, 173, 20), QRectF(14, 112, 193, 18)}, 185},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame.width());
        const QMThemeCellRects rects = cellRects(c.frame);
        EXPECT_EQ(rects.image, c.rects.image);
        EXPECT_EQ(rects.reflection, c.rects.reflection);
        EXPECT_EQ(rects.title, c.rects.title);
        EXPECT_EQ(titleWidthLimit(c.frame), c.titleLimit);
    }
    EXPECT_EQ(centredTextOrigin(QRectF(4, 140, 152, 18), QSizeF(51, 15)), QPointF(54.5, 141.5));
}

// Fill width at several widths, one of them below the minimum; none while the
// minimum is 0.
TEST(QMThemeCellGeometry, FillWidth)
{
    const struct Case {
        double width;
        int columns;
        double cellWidth;
    } cases[] = {
        {800, 5, 160 - 4 * 5},
        {450, 3, 150 - 2 * 5},
        {1600, 10, 160 - 9 * 5},
        {899, 5, 899.0 / 5 - 4 * 5},
        {100, 1, 100},
        {0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const std::optional<QMThemeMatrixFill> fill = fillWidth(c.width, 150, 5);
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->columns, c.columns);
        EXPECT_DOUBLE_EQ(fill->cellWidth, c.cellWidth);
    }
    EXPECT_FALSE(fillWidth(800, 0, 5));
}

// Third selected, sixth clicked: sixth, fifth, fourth; either direction; cells
// without a theme are passed over; the selected cell itself adds nothing.
TEST(QMThemeCellGeometry, ShiftClickRun)
{
    EXPECT_EQ(shiftClickRun(2, 5), (std::vector<int>{5, 4, 3}));
    EXPECT_EQ(shiftClickRun(5, 1), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(shiftClickRun(0, 4, [](int p) { return p != 2; }), (std::vector<int>{4, 3, 1}));
    EXPECT_TRUE(shiftClickRun(3, 3).empty());
}
