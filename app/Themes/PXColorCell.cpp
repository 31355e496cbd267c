/*
 * Fits the largest square into a frame and paints the swatch there, leaving the painter's state as
 * it was found.
 */
#include "PXColorCell.h"

#include <QPainter>

QRectF PXColorCell::swatchRect(const QRectF &frame)
{
    const QRectF r = frame.adjusted(0.5, 0.5, -0.5, -0.5);
    if (r.width() > r.height()) {
        // Centres with the full frame width, not the inset one: a 40 x 20 frame at the origin
        // gives side 19 and x = 0.5 + 10.5 = 11.
        const double side = r.height();
        return QRectF(r.x() + (frame.width() - side) / 2, r.y(), side, side);
    }
    const double side = r.width();
    return QRectF(r.x(), r.y() + (frame.height() - side) / 2, side, side);
}

void PXColorCell::drawWithFrame(QPainter &painter, const QRectF &frame, const QColor &colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRectF square = swatchRect(frame);
    painter.setPen(QPen(Qt::darkGray, 1));
    painter.setBrush(Qt::white);
    painter.drawRect(square);
    const QRectF inner = square.adjusted(2, 2, -2, -2);
    painter.setBrush(colour.isValid() ? QBrush(colour) : QBrush(Qt::NoBrush));
    painter.drawRect(inner);
    painter.restore();
}
