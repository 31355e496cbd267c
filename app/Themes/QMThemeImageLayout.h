#pragma once
// The placement of the turning theme row: the highlighted item flat, in its own
// place and nearer; the items before it turned one way and packed to its left, those
// after it turned the other way and packed to its right, each further back the
// further it is from the highlighted item; the selected item glows.
//
// Pure functions over the values the view keeps for its body (QMThemeImageLayoutInput,
// whose defaults are those of a missing key). Coordinates are the body's, in points;
// only the row origin is rounded, every other position keeps its fraction. Any thread.

#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

struct QMThemeImageLayoutInput {
    QSizeF bounds;                   // W x H of the body
    QSizeF margin{0, 0};             // "margin": its width is added to the row's left edge
    QSizeF spacing{0, 0};            // "spacing": its width is the gap between cells
    QSizeF cellSize{100, 100};       // "themeImageCellSize"
    qint64 count = 0;                // "themeImageCount"
    qint64 highlighted = 0;          // "highlightedThemeImage"
    qint64 selected = 0;             // "selectedThemeImage"
};

// Where one item goes.
struct QMThemeImagePlacement {
    qint64 index = 0;
    QRectF frame;                // the item container's frame, (x, y, c, k)
    double containerDepth = 0;   // stacking order only: 0 for the highlighted item, -d at distance d
    double imageDepth = 0;       // the picture's depth: 100 for the highlighted item, else 0
    // The picture's turn in radians about the axis (0, -1, 0): -0.79 before the
    // highlighted item, 0.79 after it, 0 for it.
    double turn = 0;
    bool glows = false;          // the selected item casts the white glow
};

class QMThemeImageLayout {
public:
    static constexpr double kTurnAngle = 0.79;
    static constexpr double kCenterDepth = 100;
    static constexpr double kSideDepth = 0;
    static constexpr double kSideSpacingFactor = 0.75;
    static constexpr double kRowScaleFactor = 0.85;
    static constexpr double kGlowBlurRadius = 15;  // opaque white, offset (0, 0)

    // x0: the left edge of a row of `count` full cells with their gaps, centred in
    // the width, plus the margin; rounded down.
    static double rowOrigin(const QMThemeImageLayoutInput &in);

    // The item at `index`, placed relative to the highlighted one.
    static QMThemeImagePlacement placement(const QMThemeImageLayoutInput &in, qint64 index);

    // Every item in index order; none for a count of 0.
    static std::vector<QMThemeImagePlacement> layout(const QMThemeImageLayoutInput &in);

    // The indices, ascending, of the items within `rect` (body coordinates), reckoned
    // with the right-hand placement for all items, so a rectangle that reaches past
    // the highlighted item gets every visible item and perhaps a few left-hand ones
    // that are not. None for a count of 0 or a rectangle beyond the row.
    static std::optional<std::vector<qint64>> indicesInRect(const QMThemeImageLayoutInput &in, const QRectF &rect);

    // The body's horizontal scroll position that centres the highlighted item's
    // unturned cell (a cell width of 0 counts as 100).
    static double positionOfHighlighted(const QMThemeImageLayoutInput &in);
};
