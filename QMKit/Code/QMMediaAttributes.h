#pragma once
// The media-attributes dictionary of an attachment: its keys, the defaults an
// attachment starts with, and the typed getters every reader goes through.
// Colours are QColor values; booleans and numbers are read from any number.

#include "Platform/Export.h"
#include <QColor>
#include <QLatin1String>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace QMMediaAttributes {

inline constexpr QLatin1String kFlipHorizontally{"fliph"};
inline constexpr QLatin1String kFlipVertically{"flipv"};
inline constexpr QLatin1String kLockRatios{"lockratios"};
inline constexpr QLatin1String kOriginalWidth{"originalwidth"};
inline constexpr QLatin1String kOriginalHeight{"originalheight"};
inline constexpr QLatin1String kWidth{"width"};
inline constexpr QLatin1String kHeight{"height"};
inline constexpr QLatin1String kScale{"scale"};
inline constexpr QLatin1String kRotation{"rotation"};
inline constexpr QLatin1String kClip{"clip"};
inline constexpr QLatin1String kSquare{"square"};
inline constexpr QLatin1String kFillColour{"fillcolour"};
inline constexpr QLatin1String kEnableShadow{"enableshadow"};
inline constexpr QLatin1String kShadowOffset{"shadowoffset"};
inline constexpr QLatin1String kShadowBlur{"shadowblur"};
inline constexpr QLatin1String kShadowColour{"shadowcolour"};
inline constexpr QLatin1String kEnableBorder{"enableborder"};
inline constexpr QLatin1String kBorderSize{"bordersize"};
inline constexpr QLatin1String kBorderBlur{"borderblur"};
inline constexpr QLatin1String kBorderColour{"bordercolour"};
inline constexpr QLatin1String kAltTag{"alttag"};
inline constexpr QLatin1String kFileName{"filename"};
inline constexpr QLatin1String kType{"type"};
inline constexpr QLatin1String kOrientation{"orientation"};

// Values of kType.
enum MediaType { kMediaTypeNone = 0, kMediaTypeImage = 1, kMediaTypeMovie = 2, kMediaTypePDF = 3 };

// The platform's light grey: two thirds white.
TESSARINE_EXPORT QColor lightGreyColour();

// The defaults an attachment starts with, in the order they are put in.
// The original size is among them only when the image could be decoded; it
// is stored as whole pixels.
TESSARINE_EXPORT QList<QPair<QString, QVariant>> defaultAttributeList(std::optional<QSize> imagePixelSize);

// Puts the defaults into `attributes` in that order (replacing what is there
// under the same keys).
TESSARINE_EXPORT void putDefaults(QVariantMap &attributes, std::optional<QSize> imagePixelSize);
TESSARINE_EXPORT QVariantMap defaultAttributes(std::optional<QSize> imagePixelSize);

// The attachment's shown-size accessors: "width" when present (even 0), else
// "originalwidth"; an invalid QVariant when neither is there.
TESSARINE_EXPORT QVariant mediaAttributesWidth(const QVariantMap &attributes);
TESSARINE_EXPORT QVariant mediaAttributesHeight(const QVariantMap &attributes);

}  // namespace QMMediaAttributes

// Typed getters on any attributes dictionary. A missing key, or a value of the
// wrong kind, answers the getter's default.
namespace QMTextAttachmentAttributes {

TESSARINE_EXPORT bool flipVertically(const QVariantMap &attributes);
TESSARINE_EXPORT bool flipHorizontally(const QVariantMap &attributes);
TESSARINE_EXPORT bool lockRatios(const QVariantMap &attributes);
TESSARINE_EXPORT bool square(const QVariantMap &attributes);
TESSARINE_EXPORT bool clip(const QVariantMap &attributes);
TESSARINE_EXPORT bool enableShadow(const QVariantMap &attributes);
TESSARINE_EXPORT bool enableBorder(const QVariantMap &attributes);

TESSARINE_EXPORT double width(const QVariantMap &attributes);
TESSARINE_EXPORT double originalWidth(const QVariantMap &attributes);
TESSARINE_EXPORT double height(const QVariantMap &attributes);
TESSARINE_EXPORT double originalHeight(const QVariantMap &attributes);
TESSARINE_EXPORT double widthOrOriginalWidth(const QVariantMap &attributes);
TESSARINE_EXPORT double heightOrOriginalHeight(const QVariantMap &attributes);

TESSARINE_EXPORT double scale(const QVariantMap &attributes);  // 1.0 when missing
TESSARINE_EXPORT float rotation(const QVariantMap &attributes);

TESSARINE_EXPORT double shadowOffset(const QVariantMap &attributes);
TESSARINE_EXPORT double shadowBlur(const QVariantMap &attributes);
TESSARINE_EXPORT double borderOffset(const QVariantMap &attributes);  // "bordersize"
TESSARINE_EXPORT double borderBlur(const QVariantMap &attributes);

// A null string / an invalid colour stands for nil.
TESSARINE_EXPORT QString altTag(const QVariantMap &attributes);
TESSARINE_EXPORT QString fileName(const QVariantMap &attributes);
TESSARINE_EXPORT QColor fillColour(const QVariantMap &attributes);
TESSARINE_EXPORT QColor shadowColour(const QVariantMap &attributes);
TESSARINE_EXPORT QColor borderColour(const QVariantMap &attributes);

TESSARINE_EXPORT int mediaType(const QVariantMap &attributes);

}  // namespace QMTextAttachmentAttributes
