#pragma once
// How the album sizes every picture it shows or exports: fit a size into a
// rectangle, or make it cover one for square thumbnails. Pure functions,
// computed in single precision (the values come back exactly as floats);
// a rectangle with a zero side gives the zero rectangle.

#include <QRectF>
#include <QSizeF>

class iPhotoImageCell {
public:
    // The size scaled to fit `rect` (smaller sizes are enlarged), centred in it.
    static QRectF imageRectUsingImageSize(const QSizeF &size, const QRectF &rect);
    // The same fit for the size of `image`, with its origin added.
    static QRectF imageRect(const QRectF &image, const QRectF &rect);
    // The size of `image` scaled to cover `rect`, centred on it, with the image's
    // origin added; the overflowing side lies outside `rect`.
    static QRectF imageRectForSquare(const QRectF &image, const QRectF &rect);
};
