/*
 * Centres an image in a rectangle with its proportions kept, either wholly inside it or covering
 * it. All three entry points share one calculation and differ in the mode and in whether the
 * image's origin shifts the result.
 */
#include "iPhotoImageCell.h"

namespace {

enum class Scaling { Fit, Cover };

QRectF scaled(float w, float h, const QRectF &r, Scaling scaling, float originX = 0, float originY = 0)
{
    const float rx = float(r.x());
    const float ry = float(r.y());
    const float rw = float(r.width());
    const float rh = float(r.height());
    // Dividing by a zero side would give infinities and NaN sizes.
    if (rw == 0 || rh == 0)
        return {};
    const float sx = w / rw;
    const float sy = h / rh;
    // The scale is image units per rectangle unit, so the larger ratio fits. For 400x300 in
    // 100x100 the ratios are 4 and 3: Fit gives 100x75, Cover about 133x100, overhanging both
    // sides.
    const bool byX = scaling == Scaling::Fit ? sx > sy : sy > sx;
    const float s = byX ? sx : sy;
    // Written as a negation so that NaN is rejected too.
    if (!(s > 0))
        return {};
    const float width = w / s;
    const float height = h / s;
    return QRectF(originX + (rx + (rw - width) / 2.0f), originY + (ry + (rh - height) / 2.0f), width, height);
}

}  // namespace

QRectF iPhotoImageCell::imageRectUsingImageSize(const QSizeF &size, const QRectF &rect)
{
    return scaled(float(size.width()), float(size.height()), rect, Scaling::Fit);
}

QRectF iPhotoImageCell::imageRect(const QRectF &image, const QRectF &rect)
{
    return scaled(float(image.width()), float(image.height()), rect, Scaling::Fit, float(image.x()), float(image.y()));
}

QRectF iPhotoImageCell::imageRectForSquare(const QRectF &image, const QRectF &rect)
{
    return scaled(float(image.width()), float(image.height()), rect, Scaling::Cover, float(image.x()), float(image.y()));
}
