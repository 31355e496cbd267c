#pragma once
// The media-attributes dictionary of an attachment: its keys, the defaults an
// attachment starts with, and the typed getters every reader goes through.
// Colours are QColor values; booleans and numbers are read from any number.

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
QColor lightGreyColour();

// The defaults an attachment starts with, in the order they are put in.
// The original size is among them only when the image could be decoded; it
// is stored as whole pixels.
QList<QPair<QString, QVariant>> defaultAttributeList(std::optional<QSize> imagePixelSize);

// Puts the defaults into `attributes` in that order (replacing what is there
// under the same keys).
void putDefaults(QVariantMap &attributes, std::optional<QSize> imagePixelSize);
QVariantMap defaultAttributes(std::optional<QSize> imagePixelSize);

// The attachment's shown-size accessors: "width" when present (even 0), else
// "originalwidth"; an invalid QVariant when neither is there.
QVariant mediaAttributesWidth(const QVariantMap &attributes);
QVariant mediaAttributesHeight(const QVariantMap &attributes);

}  // namespace QMMediaAttributes

// Typed getters on any attributes dictionary. A missing key, or a value of the
// wrong kind, answers the getter's default.
namespace QMTextAttachmentAttributes {

bool flipVertically(const QVariantMap &attributes);
bool flipHorizontally(const QVariantMap &attributes);
bool lockRatios(const QVariantMap &attributes);
bool square(const QVariantMap &attributes);
bool clip(const QVariantMap &attributes);
bool enableShadow(const QVariantMap &attributes);
bool enableBorder(const QVariantMap &attributes);

double width(const QVariantMap &attributes);
double originalWidth(const QVariantMap &attributes);
double height(const QVariantMap &attributes);
double originalHeight(const QVariantMap &attributes);
double widthOrOriginalWidth(const QVariantMap &attributes);
double heightOrOriginalHeight(const QVariantMap &attributes);

double scale(const QVariantMap &attributes);  // 1.0 when missing
float rotation(const QVariantMap &attributes);

double shadowOffset(const QVariantMap &attributes);
double shadowBlur(const QVariantMap &attributes);
double borderOffset(const QVariantMap &attributes);  // "bordersize"
double borderBlur(const QVariantMap &attributes);

// A null string / an invalid colour stands for nil.
QString altTag(const QVariantMap &attributes);
QString fileName(const QVariantMap &attributes);
QColor fillColour(const QVariantMap &attributes);
QColor shadowColour(const QVariantMap &attributes);
QColor borderColour(const QVariantMap &attributes);

int mediaType(const QVariantMap &attributes);

}  // namespace QMTextAttachmentAttributes
