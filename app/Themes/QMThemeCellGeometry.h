#pragma once
// The geometry of theme tiles, as pure functions: the rectangles of a list or matrix
// cell, where its title is drawn, and the matrix's fill-width columns and Shift-click
// run. Coordinates run downwards, in points. Any thread.

#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>
#include <vector>

// The rectangles of a cell whose frame is (x, y, w, h).
struct QMThemeCellRects {
    QRectF image;       // (x, y, w, h - 5): the frame less its bottom 5 points
    QRectF reflection;  // (x + 14, y + h - 20, w - 28, 20)
    QRectF title;       // (x + 4, y + h - 18, w - 8, 18)
};

// The matrix's columns in fill-width mode.
struct QMThemeMatrixFill {
    int columns = 1;
    double cellWidth = 0;
};

namespace QMThemeCellGeometry {

QMThemeCellRects cellRects(const QRectF &frame);

// The width a title is shortened to in its middle: the title rectangle's less 8.
double titleWidthLimit(const QRectF &frame);

// The top-left corner of a text box of `textSize` centred in `rect`, unrounded.
QPointF centredTextOrigin(const QRectF &rect, const QSizeF &textSize);

// Columns n = max(1, trunc(width / minimum width)) and cell width
// width / n - (n - 1) * spacing (the whole spacing term comes off each cell). None
// while the minimum cell width is 0 (fill-width layout off).
std::optional<QMThemeMatrixFill> fillWidth(double width, double minimumCellWidth, double spacing);

// The cells a Shift-click at `clicked` adds: from the click towards `selected`,
// stopping before it, keeping only positions `hasTheme` accepts (all when empty).
std::vector<int> shiftClickRun(int selected, int clicked, const std::function<bool(int)> &hasTheme = {});

}  // namespace QMThemeCellGeometry
