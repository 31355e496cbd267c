/*
 * Checks how an image is placed in a cell, running a table of cases through either the fit
 * (imageRect) or the cover (imageRectForSquare). Both keep the proportions and centre the result;
 * the fit may leave bands, while the cover may run past the edges. For 400 x 300 in 256 x 256 the
 * fit scales by 256/400, giving 256 x 192 at y = (256 - 192) / 2 = 32. The cover scales by
 * 256/300, giving 341.33 x 256 at x = -42.67.
 */
#include "iPhotoImageCell.h"

#include <gtest/gtest.h>
#include <cmath>

namespace {

struct FitCase {
    const char *what;
    QRectF image;
    QRectF rect;
    bool cover;
    QRectF expected;  // to two decimals
};

TEST(SnapshelfGeometry, FitAndCover)
{
    const FitCase cases[] = {
        {"landscape fit", {0, 0, 400, 300}, {0, 0, 256, 256}, false, {0, 32, 256, 192}},
        {"landscape cover", {0, 0, 400, 300}, {0, 0, 256, 256}, true, {-42.67, 0, 341.33, 256}},
        {"square into a wide area", {0, 0, 100, 100}, {0, 0, 256, 128}, false, {64, 0, 128, 128}},
        {"smaller is enlarged", {0, 0, 10, 20}, {0, 0, 100, 100}, false, {25, 0, 50, 100}},
        {"origins of both are added", {5, 7, 400, 300}, {10, 20, 256, 256}, false, {15, 59, 256, 192}},
        {"cover with origins", {5, 7, 400, 300}, {10, 20, 256, 256}, true, {-27.67, 27, 341.33, 256}},
        {"zero side fits into nothing", {0, 0, 400, 300}, {0, 0, 0, 256}, false, {}},
        {"zero side covers nothing", {0, 0, 400, 300}, {0, 0, 256, 0}, true, {}},
        {"zero image", {0, 0, 0, 0}, {0, 0, 256, 256}, false, {}},
    };
    for (const FitCase &c : cases) {
        const QRectF r = c.cover ? iPhotoImageCell::imageRectForSquare(c.image, c.rect)
                                 : iPhotoImageCell::imageRect(c.image, c.rect);
        for (const auto &[got, want] : {std::pair{r.x(), c.expected.x()}, std::pair{r.y(), c.expected.y()},
                                        std::pair{r.width(), c.expected.width()},
                                        std::pair{r.height(), c.expected.height()}}) {
            // Zero sides invite a division by zero, so NaN and infinity are reported apart from a
            // merely wrong value.
            EXPECT_TRUE(std::isfinite(got)) << c.what;
            // The tolerance is half a unit of the table's second decimal.
            EXPECT_NEAR(got, want, 0.005) << c.what;
        }
    }
    // The size form is the rectangle form at the origin.
    EXPECT_EQ(iPhotoImageCell::imageRectUsingImageSize({400, 300}, {0, 0, 256, 256}), QRectF(0, 32, 256, 192));
    // Single precision: a third comes back as the float it is.
    EXPECT_EQ(iPhotoImageCell::imageRectForSquare({0, 0, 400, 300}, {0, 0, 256, 256}).width(), double(400.0f / (300.0f / 256.0f)));
}

}  // namespace
