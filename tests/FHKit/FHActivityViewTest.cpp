/*
 * Checks the operation strip and the progress capsule by exact geometry, by pixels and by cache
 * counts. The layout is queried directly with a plain FHActivityStrip as input, so its numbers
 * need no widget. The view and the bar are rendered into images instead, and the bitmap count is
 * read after that paint.
 */
#include "FHActivityView.h"
#include "FHOperation.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

FHFakeOperationPtr fake(const QString &title)
{
    return FHFakeOperation::fakeOperationWithLocalizedDescription(title);
}

}  // namespace

// ---- layout -------------------------------------------------------------------------

TEST(FHActivityLayout, PlacesCellsAndCentresTheHighlightedOne)
{
    const FHActivityLayout &layout = FHActivityLayout::layoutManager();
    FHActivityStrip strip;
    strip.bounds = QSizeF(600, 300);
    strip.operationImageCount = 5;
    strip.highlightedOperationImage = 2;
    strip.operationImageCellSize = QSizeF(128, 128);
    strip.spacing = QSizeF(125, 125);

    // Cells repeat every 128 + 125 = 253 units. Centring cell 2 puts its left edge at 300 - 64 =
    // 236, so cell 0 starts at 236 - 2 * 253 = -270.
    EXPECT_EQ(layout.firstCellX(strip), -270);
    EXPECT_EQ(layout.positionOfHighlightedOperationImageInLayer(strip), 0);
    // The y of 126 is the centred position, (300 - 128) / 2 = 86, plus 40.
    EXPECT_EQ(layout.frameOfCell(strip, 0), QRectF(-270, 126, 128, 128));
    EXPECT_EQ(layout.frameOfCell(strip, 3), QRectF(-270 + 3 * 253, 126, 128, 128));
    // The highlighted cell stands forward at 80, while its neighbour and a cell two places away
    // share the same -30.
    EXPECT_EQ(layout.depthOfCell(strip, 2), 80);
    EXPECT_EQ(layout.depthOfCell(strip, 1), -30);
    EXPECT_EQ(layout.depthOfCell(strip, 4), -30);
    // The scale is 420 / (420 - 80), so a cell nearer the viewer is drawn larger.
    EXPECT_NEAR(FHActivityLayout::perspectiveScale(80), 420.0 / 340.0, 1e-9);

    strip.margin = QSizeF(10, 0);
    EXPECT_EQ(layout.firstCellX(strip), -260);

    // Unset sizes: 100 x 100 cells for the layout, a width of 80 for the scroll.
    FHActivityStrip unset;
    unset.bounds = QSizeF(600, 300);
    unset.operationImageCount = 1;
    // The same rule with the fallback size: (600 - 100) / 2 = 250 across and (300 - 100) / 2 + 40
    // = 140 down.
    EXPECT_EQ(layout.frameOfCell(unset, 0), QRectF(250, 140, 100, 100));
    EXPECT_EQ(layout.positionOfHighlightedOperationImageInLayer(unset), 0);
}

// ---- the strip at scale ---------------------------------------------------------------------

TEST(FHActivityView, PaintsOnlyVisibleCellsAndSharesBitmapsPerPicture)
{
    FHActivityView strip;
    strip.resize(800, 300);
    QList<platform::OperationPtr> ops;
    for (int i = 0; i < 2000; ++i) {
        auto op = fake(QString::number(i));
        QImage own(4, 4, QImage::Format_RGB32);
        own.fill(QColor::fromHsv(i % 360, 200, 200));
        op->setImageDescription(own);  // every operation its own picture
        ops.append(op);
    }
    strip.addOperations(ops);
    // Adding the same operations again must not duplicate them, so the count stays 2000 rather
    // than 4000.
    strip.addOperations(ops);
    EXPECT_EQ(strip.operationImageCount(), 2000);

    QImage shot(strip.size(), QImage::Format_ARGB32);
    // Scrolling has to come before the render, so that the bitmaps counted belong to the cells
    // around operation 1000.
    strip.scrollToOperation(ops[1000].get());
    strip.render(&shot);
    const int afterFirst = strip.cachedBitmapCount();
    EXPECT_GE(afterFirst, 3);
    EXPECT_LE(afterFirst, 8) << "only the cells in view are turned into bitmaps";

    // Operations sharing the default picture share one bitmap.
    FHActivityView shared;
    shared.resize(2000, 300);
    QList<platform::OperationPtr> plain;
    for (int i = 0; i < 50; ++i)
        plain.append(fake(QString::number(i)));
    shared.addOperations(plain);
    QImage wide(shared.size(), QImage::Format_ARGB32);
    shared.render(&wide);
    EXPECT_EQ(shared.cachedBitmapCount(), 1);
}

TEST(FHProgressIndicator, CapsuleFillsByValueOverMaximum)
{
    FHProgressIndicator bar;
    bar.resize(200, 20);
    auto shot = [&bar] {
        QImage image(bar.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        // DrawChildren without DrawWindowBackground keeps the widget from filling its background,
        // so unpainted pixels stay black.
        bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    bar.setMaxValue(100);
    bar.setDoubleValue(50);
    QImage half = shot();
    // At 50 of 100 the fill ends near the middle of the 200 pixels: x 60 lies inside it and x 150
    // beyond it.
    EXPECT_EQ(half.pixel(60, 10), qRgb(255, 255, 255));
    EXPECT_EQ(half.pixel(150, 10), qRgb(0, 0, 0));

    // Nothing to measure against: an empty bar.
    bar.setMaxValue(0);
    QImage empty = shot();
    EXPECT_EQ(empty.pixel(60, 10), qRgb(0, 0, 0));
    // The white rim is there either way.
    EXPECT_EQ(empty.pixel(100, 0), qRgb(255, 255, 255));
}
