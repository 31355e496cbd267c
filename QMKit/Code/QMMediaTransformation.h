#pragma once
// Drawing an image as its media attributes say: size or scale, square crop,
// flips, border, drop shadow, rotation with or without clipping, fill, and the
// EXIF orientation. All sizes are pixels. The pixels go through libvips; this
// header shows only Qt types, for on-screen use. Every function is safe to call
// from several threads at once.

#include "Platform/Export.h"
#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QVariantMap>

// Where each step of the transformation puts things, for a source of a given size.
struct TESSARINE_EXPORT QMTransformGeometry {
    QVariantMap attributes;   // the caller's attributes after the orientation table
    QSizeF sourceSize;
    bool square = false;
    QRect squareCrop;         // centre square of the source (top-left origin), when square
    QRect imageRect;          // where the (cropped) source is drawn in the bordered canvas
    bool flipHorizontally = false;
    bool flipVertically = false;
    int border = 0;           // ceil(bordersize) when the border is enabled
    QColor borderColour;
    QSize canvasSize;         // image plus border
    bool shadow = false;
    int shadowGrow = 0;       // ceil(offset) + ceil(blur / 2)
    double shadowOffset = 0;
    double shadowBlur = 0;
    QColor shadowColour;
    QSize shadowedSize;       // canvas plus shadow
    double rotation = 0;      // degrees clockwise as seen
    bool clip = false;
    QSize outputSize;         // after rotation; the fill keeps it
    QColor fillColour;        // invalid: no fill
    bool tooLarge = false;    // a step would pass kMaximumPixels; nothing is drawn

    bool isEmpty() const { return outputSize.isEmpty(); }
};

namespace QMMediaTransformation {

// The most pixels an image may have to be decoded whole or made: stored
// attributes and image headers come from outside, and one picture must not
// exhaust memory (this is 16384 x 16384, or 1 GB at four bytes a pixel).
inline constexpr double kMaximumPixels = 268435456.0;
// Whether a width x height picture is more than that (a NaN side counts as more).
TESSARINE_EXPORT bool exceedsPixelLimit(double width, double height);

// The media attributes with the EXIF orientation table applied (flips, rotation,
// width/height swap). Orientations other than 2..8 change nothing.
TESSARINE_EXPORT QVariantMap applyOrientation(const QVariantMap &attributes);

TESSARINE_EXPORT QMTransformGeometry geometry(const QVariantMap &attributes, const QSizeF &sourceSize);

// The transformed image; a null image when the working size is zero. The
// source's pixel size is the source size. `image` may have any format.
TESSARINE_EXPORT QImage transformImageUsingAttributes(const QImage &image, const QVariantMap &attributes,
                                     const QSizeF &originalImageSize);
// A copy of `image` when its size has a zero side.
TESSARINE_EXPORT QImage transformImageUsingAttributes(const QImage &image, const QVariantMap &attributes);
// The same without the zero-size test (what on-screen cells draw with).
TESSARINE_EXPORT QImage transformImageUsingAttributesAndScreenResolution(const QImage &image, const QVariantMap &attributes);

// The centre crop rectangle of a `size` cut out of `extent` (top-left origin):
// floor((W - w) / 2) from the bottom-left, as the crop is measured y-up.
TESSARINE_EXPORT QRect centreCropRect(const QSize &extent, const QSize &size);

// The scale that puts the shorter side of `size` at `length`, and the integral
// size of the result (made whole outwards): 400 on 1600x1200 gives 534x400.
TESSARINE_EXPORT double rescaleFactorForMaximumDimension(const QSize &size, double length);
TESSARINE_EXPORT QSize rescaledSizeForMaximumDimension(const QSize &size, double length);
// Lanczos rescale of an image so its shorter side is `length`.
TESSARINE_EXPORT QImage rescaleToMaximumDimension(const QImage &image, double length);

// Edge length of the axis-aligned box around a w x h rectangle rotated by
// `degrees`, made whole outwards (ignoring floating-point dust).
TESSARINE_EXPORT QSize rotatedBoundingSize(const QSize &size, double degrees);

}  // namespace QMMediaTransformation

// The settings of a web image transformation, convertible from and to media
// attributes, and the property list that describes it.
class TESSARINE_EXPORT QMWebImageTransformationParameters {
public:
    QMWebImageTransformationParameters();
    explicit QMWebImageTransformationParameters(const QVariantMap &attributes);  // initWithDictionary

    QVariantMap dictionaryWithOriginalImageSize(const QSizeF &size) const;
    QVariantMap propertyList() const;

    int sizeOrScale() const { return m_sizeOrScale; }  // 0 size mode, 1 scale mode
    void setSizeOrScale(int value) { m_sizeOrScale = value; }
    QSizeF size() const { return m_size; }
    void setSize(const QSizeF &value) { m_size = QSizeF(float(value.width()), float(value.height())); }
    float scale() const { return m_scale; }
    void setScale(float value) { m_scale = value; }
    float rotationInDegrees() const { return m_rotation; }
    void setRotationInDegrees(float value) { m_rotation = value; }
    bool flippedHorizontally() const { return m_flipH; }
    void setFlippedHorizontally(bool value) { m_flipH = value; }
    bool flippedVertically() const { return m_flipV; }
    void setFlippedVertically(bool value) { m_flipV = value; }
    bool isClipped() const { return m_clipped; }
    void setClipped(bool value) { m_clipped = value; }
    QColor fillColour() const { return m_fillColour; }
    void setFillColour(const QColor &value) { m_fillColour = value; }
    bool shadowEnabled() const { return m_shadowEnabled; }
    void setShadowEnabled(bool value) { m_shadowEnabled = value; }
    float shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(float value) { m_shadowOffset = value; }
    float shadowBlur() const { return m_shadowBlur; }
    void setShadowBlur(float value) { m_shadowBlur = value; }
    QColor shadowColour() const { return m_shadowColour; }
    void setShadowColour(const QColor &value) { m_shadowColour = value; }
    bool borderEnabled() const { return m_borderEnabled; }
    void setBorderEnabled(bool value) { m_borderEnabled = value; }
    float borderWidth() const { return m_borderWidth; }
    void setBorderWidth(float value) { m_borderWidth = value; }
    QColor borderColour() const { return m_borderColour; }
    void setBorderColour(const QColor &value) { m_borderColour = value; }

private:
    int m_sizeOrScale = 1;
    QSizeF m_size{0, 0};
    float m_scale = 1.0f;
    float m_rotation = 0.0f;
    bool m_flipH = false;
    bool m_flipV = false;
    bool m_clipped = true;
    QColor m_fillColour;
    bool m_shadowEnabled = false;
    float m_shadowOffset = 5.0f;
    float m_shadowBlur = 5.0f;
    QColor m_shadowColour;
    bool m_borderEnabled = false;
    float m_borderWidth = 2.0f;
    QColor m_borderColour;
};
