/*
 * Stateless arithmetic for a grid of theme cells: rectangles within a cell, centred text, column
 * fitting and the positions a shift-click covers.
 */
#include "QMThemeCellGeometry.h"

#include <algorithm>
#include <cmath>

namespace QMThemeCellGeometry {

QMThemeCellRects cellRects(const QRectF &frame)
{
    const double x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    // The last two rectangles both end on the frame's bottom edge.
    return {QRectF(x, y, w, h - 5), QRectF(x + 14, y + h - 20, w - 28, 20), QRectF(x + 4, y + h - 18, w - 8, 18)};
}

double titleWidthLimit(const QRectF &frame)
{
    return cellRects(frame).title.width() - 8;
}

QPointF centredTextOrigin(const QRectF &rect, const QSizeF &textSize)
{
    return QPointF(rect.x() + (rect.width() - textSize.width()) * 0.5,
                   rect.y() + (rect.height() - textSize.height()) * 0.5);
}

std::optional<QMThemeMatrixFill> fillWidth(double width, double minimumCellWidth, double spacing)
{
    if (minimumCellWidth == 0)
        return std::nullopt;
    // No column fits a width below the minimum: one column, never a division by zero.
    const double fits = std::trunc(width / minimumCellWidth);
    // The cap keeps the int conversion in range; width 500 with minimum 150 gives 3 columns.
    const int columns = fits >= 1 ? int(std::min(fits, 1e6)) : 1;
    return QMThemeMatrixFill{columns, width / columns - (columns - 1) * spacing};
}

std::vector<int> shiftClickRun(int selected, int clicked, const std::function<bool(int)> &hasTheme)
{
    std::vector<int> run;
    const int step = selected > clicked ? 1 : -1;
    // Walks from the clicked position and stops before the selected one: clicked 2, selected 5
    // visits 2, 3, 4; equal positions give an empty run.
    for (int position = clicked; position != selected; position += step)
        if (!hasTheme || hasTheme(position))
            run.push_back(position);
    return run;
}

}  // namespace QMThemeCellGeometry
