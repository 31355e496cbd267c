/*
 * Turns one input struct into positions along a horizontal row, keeping no state between calls.
 * rowOrigin() gives the left edge of the row before it is packed; placement() starts from there,
 * shifts side items towards the highlighted one and sets turn and depth, and layout() runs it over
 * the whole row. indicesInRect() inverts the same arithmetic, so a change to closeUp() must be
 * carried over there.
 */
#include "QMThemeImageLayout.h"

#include <cmath>

namespace {

// The distance a side item closes up on the highlighted one, d items away.
double closeUp(double c, qint64 d)
{
    // With c = 100 the neighbour moves 75 * 0.15 = 11.25 and the next item 75 * 1.15 = 86.25, so
    // from the neighbour outwards items stand c / 4 plus the gap apart.
    return c * QMThemeImageLayout::kSideSpacingFactor * (double(d) - QMThemeImageLayout::kRowScaleFactor);
}

}  // namespace

double QMThemeImageLayout::rowOrigin(const QMThemeImageLayoutInput &in)
{
    const double c = in.cellSize.width();
    const double s = in.spacing.width();
    const double n = double(in.count);
    // Three cells of 100 without gaps or margin in a width of 500 start at 100; a row wider than
    // the body can start below zero.
    return std::floor(in.margin.width() + (in.bounds.width() - n * c - (n - 1) * s) / 2);
}

QMThemeImagePlacement QMThemeImageLayout::placement(const QMThemeImageLayoutInput &in, qint64 index)
{
    const double c = in.cellSize.width();
    const double k = in.cellSize.height();
    const double base = rowOrigin(in) + double(index) * (c + in.spacing.width());
    QMThemeImagePlacement p;
    p.index = index;
    double x = base;
    if (index < in.highlighted) {
        const qint64 d = in.highlighted - index;
        x = base + closeUp(c, d);
        p.turn = -kTurnAngle;
        p.imageDepth = kSideDepth;
        p.containerDepth = kSideDepth - double(d);
    } else if (index > in.highlighted) {
        const qint64 d = index - in.highlighted;
        x = base - closeUp(c, d);
        p.turn = kTurnAngle;
        p.imageDepth = kSideDepth;
        p.containerDepth = kSideDepth - double(d);
    } else {
        p.turn = 0;
        p.imageDepth = kCenterDepth;
        p.containerDepth = kSideDepth;
    }
    p.glows = index == in.selected;
    p.frame = QRectF(x, in.bounds.height() / 2 - k / 2, c, k);
    return p;
}

std::vector<QMThemeImagePlacement> QMThemeImageLayout::layout(const QMThemeImageLayoutInput &in)
{
    std::vector<QMThemeImagePlacement> items;
    if (in.count <= 0)
        return items;
    items.reserve(size_t(in.count));
    for (qint64 i = 0; i < in.count; ++i)
        items.push_back(placement(in, i));
    return items;
}

std::optional<std::vector<qint64>> QMThemeImageLayout::indicesInRect(const QMThemeImageLayoutInput &in,
                                                                      const QRectF &rect)
{
    if (in.count <= 0)
        return std::nullopt;
    const double c = in.cellSize.width();
    const double pitch = c * (1 - kSideSpacingFactor) + in.spacing.width();
    // Item i on the right stands at a + i * pitch. With origin 100, c = 100, no gap and item 1
    // highlighted, a is 238.75 and pitch 25, which puts item 2 at 288.75, as placement() does.
    const double a = rowOrigin(in) + c * kSideSpacingFactor * (double(in.highlighted) + kRowScaleFactor);
    // A zero pitch (no cell width, no spacing) would divide by zero: every item then
    // stands at one place.
    qint64 first = 0;
    qint64 last = in.count - 1;
    if (pitch != 0) {
        first = qint64(std::floor((rect.x() - a) / pitch));
        last = qint64(std::ceil((rect.x() + rect.width() - a) / pitch));
    }
    first = std::max<qint64>(first, 0);
    last = std::min<qint64>(last, in.count - 1);
    if (last < first)
        return std::nullopt;
    std::vector<qint64> indices;
    indices.reserve(size_t(last - first + 1));
    for (qint64 i = first; i <= last; ++i)
        indices.push_back(i);
    return indices;
}

double QMThemeImageLayout::positionOfHighlighted(const QMThemeImageLayoutInput &in)
{
    QMThemeImageLayoutInput adjusted = in;
    // Replaced in the copy so that rowOrigin() and the cell's own offset use the same width.
    if (adjusted.cellSize.width() == 0)
        adjusted.cellSize.setWidth(100);
    const double c = adjusted.cellSize.width();
    return rowOrigin(adjusted) + double(in.highlighted) * (c + in.spacing.width()) - in.bounds.width() / 2 + c / 2;
}
