/*
 * Fills and reads the dictionary that describes how an attachment is shown. The first namespace
 * builds the defaults as an ordered list and copies them into a map; the second reads any such map
 * through four private helpers that check a value's type before using it. A getter therefore never
 * fails: a missing or mistyped entry gives its fallback, which is mostly zero, false, a null
 * string or an invalid colour.
 */
#include "QMMediaAttributes.h"
#include "Platform/Variant.h"

namespace QMMediaAttributes {

QColor lightGreyColour()
{
    return QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
}

QList<QPair<QString, QVariant>> defaultAttributeList(std::optional<QSize> imagePixelSize)
{
    // The order survives only in this list: a QVariantMap sorts by key, so code that needs the
    // order must use the list.
    QList<QPair<QString, QVariant>> list;
    list.append({kFlipHorizontally, false});
    list.append({kFlipVertically, false});
    list.append({kLockRatios, true});
    // Without a decoded size both keys stay absent, and originalWidth and originalHeight then
    // answer 0.
    if (imagePixelSize) {
        list.append({kOriginalWidth, qint64(imagePixelSize->width())});
        list.append({kOriginalHeight, qint64(imagePixelSize->height())});
    }
    list.append({kScale, 1.0});
    list.append({kRotation, 0.0});
    list.append({kClip, true});
    list.append({kFillColour, QColor(Qt::white)});
    // Shadow and border get colours and sizes here but no "enableshadow" or "enableborder", so
    // both read as off until one is set.
    list.append({kShadowColour, lightGreyColour()});
    list.append({kShadowOffset, 5.0});
    list.append({kShadowBlur, 5.0});
    list.append({kBorderColour, QColor(Qt::black)});
    list.append({kBorderSize, 2.0});
    return list;
}

void putDefaults(QVariantMap &attributes, std::optional<QSize> imagePixelSize)
{
    for (const auto &[key, value] : defaultAttributeList(imagePixelSize))
        attributes.insert(key, value);
}

QVariantMap defaultAttributes(std::optional<QSize> imagePixelSize)
{
    QVariantMap attributes;
    putDefaults(attributes, imagePixelSize);
    return attributes;
}

QVariant mediaAttributesWidth(const QVariantMap &attributes)
{
    // Tests for the key, not the value: a stored 0 is returned as 0, unlike in
    // widthOrOriginalWidth.
    return attributes.contains(kWidth) ? attributes.value(kWidth) : attributes.value(kOriginalWidth);
}

QVariant mediaAttributesHeight(const QVariantMap &attributes)
{
    return attributes.contains(kHeight) ? attributes.value(kHeight) : attributes.value(kOriginalHeight);
}

}  // namespace QMMediaAttributes

namespace QMTextAttachmentAttributes {
namespace {

using namespace QMMediaAttributes;

double number(const QVariantMap &attributes, QLatin1String key, double fallback)
{
    // Looks the entry up once and reads it in place; a value that is not a number counts as
    // missing.
    const auto it = attributes.constFind(key);
    if (it == attributes.constEnd() || !platform::variant::isNumber(*it))
        return fallback;
    return it->toDouble();
}

bool boolean(const QVariantMap &attributes, QLatin1String key)
{
    // Any non-zero number is true, and a missing key is false because the fallback is 0.
    return number(attributes, key, 0.0) != 0.0;
}

QColor colour(const QVariantMap &attributes, QLatin1String key)
{
    const QVariant value = attributes.value(key);
    // Only a real QColor passes; a colour name held as a string is not converted and gives an
    // invalid colour.
    return value.metaType().id() == QMetaType::QColor ? value.value<QColor>() : QColor();
}

QString string(const QVariantMap &attributes, QLatin1String key)
{
    const QVariant value = attributes.value(key);
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

bool flipVertically(const QVariantMap &a) { return boolean(a, kFlipVertically); }
bool flipHorizontally(const QVariantMap &a) { return boolean(a, kFlipHorizontally); }
bool lockRatios(const QVariantMap &a) { return boolean(a, kLockRatios); }
bool square(const QVariantMap &a) { return boolean(a, kSquare); }
bool clip(const QVariantMap &a) { return boolean(a, kClip); }
bool enableShadow(const QVariantMap &a) { return boolean(a, kEnableShadow); }
bool enableBorder(const QVariantMap &a) { return boolean(a, kEnableBorder); }

double width(const QVariantMap &a) { return number(a, kWidth, 0.0); }
double originalWidth(const QVariantMap &a) { return number(a, kOriginalWidth, 0.0); }
double height(const QVariantMap &a) { return number(a, kHeight, 0.0); }
double originalHeight(const QVariantMap &a) { return number(a, kOriginalHeight, 0.0); }

double widthOrOriginalWidth(const QVariantMap &a)
{
    // Zero stands for "not set": "width" 0 with "originalwidth" 800 gives 800, where
    // mediaAttributesWidth would return the stored 0.
    const double w = width(a);
    return w != 0.0 ? w : originalWidth(a);
}

double heightOrOriginalHeight(const QVariantMap &a)
{
    const double h = height(a);
    return h != 0.0 ? h : originalHeight(a);
}

// The fallback is 1 because callers multiply the original size by this value; 0 would make the
// image vanish.
double scale(const QVariantMap &a) { return number(a, kScale, 1.0); }
float rotation(const QVariantMap &a) { return float(number(a, kRotation, 0.0)); }

double shadowOffset(const QVariantMap &a) { return number(a, kShadowOffset, 0.0); }
double shadowBlur(const QVariantMap &a) { return number(a, kShadowBlur, 0.0); }
double borderOffset(const QVariantMap &a) { return number(a, kBorderSize, 0.0); }
double borderBlur(const QVariantMap &a) { return number(a, kBorderBlur, 0.0); }

QString altTag(const QVariantMap &a) { return string(a, kAltTag); }
QString fileName(const QVariantMap &a) { return string(a, kFileName); }
QColor fillColour(const QVariantMap &a) { return colour(a, kFillColour); }
QColor shadowColour(const QVariantMap &a) { return colour(a, kShadowColour); }
QColor borderColour(const QVariantMap &a) { return colour(a, kBorderColour); }

int mediaType(const QVariantMap &a) { return int(number(a, kType, 0.0)); }

}  // namespace QMTextAttachmentAttributes
