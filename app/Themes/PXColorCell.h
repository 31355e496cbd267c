#pragma once
// A colour swatch as the style panels draw it: a white square outlined in dark grey
// with the colour filling it inset by 2, outlined again. Drawn without
// anti-aliasing, half a point off centre as the swatches always were.

#include <QColor>
#include <QRectF>

class QPainter;

class PXColorCell {
public:
    // The square the swatch takes within `frame`.
    static QRectF swatchRect(const QRectF &frame);
    // An invalid colour draws the empty square.
    static void drawWithFrame(QPainter &painter, const QRectF &frame, const QColor &colour);
};
