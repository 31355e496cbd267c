/*
 * Translates between Qt values and the keyed-archive classes for arrays, sets, dictionaries,
 * strings, data, dates, URLs, colours and nulls. The registration function at the end ties class
 * names to decoders and Qt types to encoders; both kinds work on the coder they are handed and
 * keep no state between calls. Decoders check the type and shape of what they read and report a
 * mismatch through failWithReason, which must not return, because the lines after it use the value
 * as if the check had passed. Encoders write one normalised form, so a decoded value may be
 * archived again in a different shape.
 */
#include "Platform/KeyedArchive_p.h"

#include <QColor>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace platform {

using KeyedArchivePrivate::isUid;

namespace {

// Serves the set classes as well as the arrays, so members keep their stored order and duplicates
// are not removed.
QVariant decodeArray(KeyedUnarchiver &coder)
{
    return coder.decodeArrayOfObjects(QStringLiteral("NS.objects"));
}

QVariant decodeDictionary(KeyedUnarchiver &coder)
{
    const QVariantList keys = coder.decodeArrayOfObjects(QStringLiteral("NS.keys"));
    const QVariantList values = coder.decodeArrayOfObjects(QStringLiteral("NS.objects"));
    // Checked before the loop because it indexes both lists with one counter: three keys with two
    // objects would otherwise read past the end of the values.
    if (keys.size() != values.size())
        coder.failWithReason(QStringLiteral("NS.keys holds %1 keys but NS.objects %2 objects").arg(keys.size()).arg(values.size()));
    QVariantMap map;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys.at(i).metaType().id() != QMetaType::QString)
            coder.failWithReason(QStringLiteral("dictionary key %1 is a %2, not a string").arg(i).arg(plist::typeName(keys.at(i))));
        // The map sorts by key, so the stored order is lost, and when a key occurs twice the later
        // value replaces the earlier one.
        map.insert(keys.at(i).toString(), values.at(i));
    }
    return map;
}

QVariant decodeDate(KeyedUnarchiver &coder)
{
    // Absence is reported with its own message, so it cannot be taken for a stored time.
    if (!coder.containsValueForKey(QStringLiteral("NS.time")))
        coder.failWithReason(QStringLiteral("date without NS.time"));
    // The conversion answers an empty optional for a number it cannot turn into a date; the check
    // below has to come before the dereference.
    const std::optional<QDateTime> date = plist::dateFromReferenceSeconds(coder.decodeDouble(QStringLiteral("NS.time")));
    if (!date)
        coder.failWithReason(QStringLiteral("NS.time is out of range"));
    return *date;
}

// A value stored inline or as an object reference.
QVariant inlineOrReferenced(KeyedUnarchiver &coder, const QString &key, int typeId)
{
    const QVariant raw = coder.rawValueForKey(key);
    // Only a UID is followed to another object; anything else already is the value. Both routes
    // then pass the same type check.
    const QVariant value = isUid(raw) ? coder.decodeObject(key) : raw;
    // The type must match exactly and nothing is converted: a number where a string is wanted
    // fails, although QVariant could turn it into text.
    if (value.metaType().id() != typeId)
        coder.failWithReason(QStringLiteral("%1 is a %2, not a %3")
                                 .arg(key, plist::typeName(value), QString::fromLatin1(QMetaType(typeId).name())));
    return value;
}

QVariant decodeStringObject(KeyedUnarchiver &coder)
{
    return inlineOrReferenced(coder, QStringLiteral("NS.string"), QMetaType::QString);
}

QVariant decodeDataObject(KeyedUnarchiver &coder)
{
    // Newer writers name the bytes "NS.bytes".
    const QString data = QStringLiteral("NS.data");
    const QString bytes = QStringLiteral("NS.bytes");
    // NS.bytes is used only when NS.data is absent. With both present NS.data wins, and with
    // neither the lookup still goes to NS.data.
    const QString key = !coder.containsValueForKey(data) && coder.containsValueForKey(bytes) ? bytes : data;
    return inlineOrReferenced(coder, key, QMetaType::QByteArray);
}

// Rebuilds a URL from its two stored parts. Without a base the relative part is the whole URL;
// with one it is resolved by the usual URL rules, so a base path of /a/b and a relative "c" give
// /a/c.
QVariant decodeUrl(KeyedUnarchiver &coder)
{
    const QVariant base = coder.decodeObject(QStringLiteral("NS.base"));
    // An invalid variant stands for "no base" and passes; a base that decoded to some other type,
    // even a string, is refused.
    if (base.isValid() && base.metaType().id() != QMetaType::QUrl)
        coder.failWithReason(QStringLiteral("NS.base is a %1, not a URL").arg(plist::typeName(base)));
    const QUrl relative(inlineOrReferenced(coder, QStringLiteral("NS.relative"), QMetaType::QString).toString());
    return base.isValid() ? base.toUrl().resolved(relative) : relative;
}

void encodeDate(const QVariant &value, KeyedArchiver &coder)
{
    coder.encodeDouble(plist::secondsSinceReferenceDate(value.toDateTime()), QStringLiteral("NS.time"));
}

void encodeArray(const QVariant &value, KeyedArchiver &coder)
{
    coder.encodeArrayOfObjects(value.toList(), QStringLiteral("NS.objects"));
}

void encodeDictionary(const QVariant &value, KeyedArchiver &coder)
{
    const QVariantMap map = value.toMap();
    QVariantList keys;
    keys.reserve(map.size());
    for (auto it = map.keyBegin(); it != map.keyEnd(); ++it)
        keys.append(*it);
    // Keys and values are both taken in the map's key order, so index i in one list belongs to
    // index i in the other, the pairing decodeDictionary relies on.
    coder.encodeArrayOfObjects(keys, QStringLiteral("NS.keys"));
    coder.encodeArrayOfObjects(map.values(), QStringLiteral("NS.objects"));
}

void encodeUrl(const QVariant &value, KeyedArchiver &coder)
{
    // The base is written as null and the complete URL goes into NS.relative, which decodeUrl
    // returns unresolved. A URL read with a base therefore comes back out as a single absolute
    // string.
    coder.encodeObject(QVariant(), QStringLiteral("NS.base"));
    coder.encodeString(value.toUrl().toString(QUrl::FullyEncoded), QStringLiteral("NS.relative"));
}

// ---- Colours ----
//
// "NSColorSpace": 1 calibrated RGB, 2 device RGB ("NSRGB"), 3 calibrated white,
// 4 device white ("NSWhite"), 5 CMYK ("NSCMYK"), 6 a named colour of a catalogue
// ("NSCatalogName", "NSColorName", with the resolved colour under "NSColor").
// Components are ASCII numbers separated by spaces, alpha last and optional, often
// followed by a NUL. Written as calibrated RGB.

enum ColorSpace { kCalibratedRGB = 1, kDeviceRGB = 2, kCalibratedWhite = 3, kDeviceWhite = 4, kCMYK = 5, kNamed = 6 };

// Reads up to five numbers, enough for CMYK with alpha, and leaves it to colorFromComponents to
// decide whether there are enough. Empty bytes give an empty list, not an error here.
QList<double> colorComponents(KeyedUnarchiver &coder, const QString &key)
{
    const QVariant raw = coder.rawValueForKey(key);
    const QByteArray bytes = isUid(raw) ? coder.decodeObject(key).toByteArray() : coder.decodeBytes(key);
    QList<double> components;
    // Everything from the first NUL on is cut off, since a trailing NUL would otherwise stick to
    // the last number and make its conversion fail. Runs of white space then shrink to single
    // spaces.
    const QList<QByteArray> words = bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'))
                                        .simplified()
                                        .split(' ');
    for (const QByteArray &word : words) {
        // Splitting empty bytes still yields one empty word, which must not count as a bad number.
        if (word.isEmpty())
            continue;
        bool ok = false;
        const double value = word.toDouble(&ok);
        // The size is tested before the append, so a fifth number is accepted and a sixth fails.
        if (!ok || components.size() == 5)
            coder.failWithReason(QStringLiteral("%1 holds \"%2\", not colour components")
                                     .arg(key, QString::fromLatin1(bytes.left(64))));
        // Finiteness is tested first because std::clamp would hand a NaN back unchanged. "1.2"
        // becomes 1.0, "-0.1" becomes 0.0, and an infinity or NaN becomes 0.0.
        components.append(std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0);
    }
    return components;
}

// `needed` is the number of components without alpha and also picks the colour model: 1 grey, 3
// RGB, otherwise CMYK, which indexes four. With `needed` 1, "0.5 0.25" gives mid grey at alpha
// 0.25. Numbers after the alpha position are ignored.
QColor colorFromComponents(KeyedUnarchiver &coder, const QString &key, int needed)
{
    const QList<double> c = colorComponents(coder, key);
    if (c.size() < needed)
        coder.failWithReason(QStringLiteral("%1 holds %2 colour components, not %3").arg(key).arg(c.size()).arg(needed));
    const double alpha = c.size() > needed ? c.at(needed) : 1.0;
    switch (needed) {
    case 1:
        return QColor::fromRgbF(float(c[0]), float(c[0]), float(c[0]), float(alpha));
    case 3:
        return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(alpha));
    default:
        return QColor::fromCmykF(float(c[0]), float(c[1]), float(c[2]), float(c[3]), float(alpha)).toRgb();
    }
}

// The system catalogue's text colours, as they stand in ordinary text.
QColor namedColor(const QString &name)
{
    static const QHash<QString, QColor> table{
        {QStringLiteral("textColor"), Qt::black},
        {QStringLiteral("controlTextColor"), Qt::black},
        {QStringLiteral("labelColor"), Qt::black},
        {QStringLiteral("headerTextColor"), Qt::black},
        {QStringLiteral("selectedTextColor"), Qt::black},
        {QStringLiteral("selectedControlTextColor"), Qt::black},
        {QStringLiteral("blackColor"), Qt::black},
        {QStringLiteral("textBackgroundColor"), Qt::white},
        {QStringLiteral("controlBackgroundColor"), Qt::white},
        {QStringLiteral("controlColor"), Qt::white},
        {QStringLiteral("whiteColor"), Qt::white},
    };
    // An unknown name gives a default-constructed, invalid QColor, which decodeColor tests for
    // before it tries the stored colour.
    return table.value(name);
}

QVariant decodeColor(KeyedUnarchiver &coder)
{
    const qint64 space = coder.decodeInt(QStringLiteral("NSColorSpace"));
    const QString rgbKey = coder.containsValueForKey(QStringLiteral("NSRGB")) ? QStringLiteral("NSRGB")
                                                                              : QStringLiteral("NSComponents");
    switch (space) {
    case kCalibratedRGB:
    case kDeviceRGB:
        return colorFromComponents(coder, rgbKey, 3);
    case kCalibratedWhite:
    case kDeviceWhite:
        return colorFromComponents(coder, QStringLiteral("NSWhite"), 1);
    case kCMYK:
        return colorFromComponents(coder, QStringLiteral("NSCMYK"), 4);
    case kNamed: {
        // The table takes precedence over the colour stored in the archive; that one is decoded
        // only for names the table lacks, and black is the last resort when it is not a colour.
        const QColor known = namedColor(coder.decodeString(QStringLiteral("NSColorName")));
        if (known.isValid())
            return known;
        const QVariant resolved = coder.decodeObject(QStringLiteral("NSColor"));
        if (resolved.metaType().id() == QMetaType::QColor)
            return resolved;
        return QColor(Qt::black);
    }
    default:
        // Pattern and other colours have no RGB value; text shows them as black.
        return QColor(Qt::black);
    }
}

// Converts any valid colour to RGB first, so a CMYK or HSV colour is not restored in its own
// model. Opaque red is written as "1 0 0" and a NUL, which colorComponents cuts off again.
void encodeColor(const QVariant &value, KeyedArchiver &coder)
{
    const QColor color = value.value<QColor>();
    if (!color.isValid())
        throw Exception(kArchiveErrorName, QStringLiteral("cannot archive an invalid colour"));
    const QColor rgb = color.toRgb();
    QByteArray components = QByteArray::number(rgb.redF(), 'g', 6) + ' ' + QByteArray::number(rgb.greenF(), 'g', 6) +
                            ' ' + QByteArray::number(rgb.blueF(), 'g', 6);
    // The test uses the 8-bit alpha, so an alpha such as 0.999, which reads as 255, is left out
    // and decodes as 1.0.
    if (rgb.alpha() != 255)
        components += ' ' + QByteArray::number(rgb.alphaF(), 'g', 6);
    components.append('\0');
    coder.encodeInt(kCalibratedRGB, QStringLiteral("NSColorSpace"));
    coder.encodeBytes(components, QStringLiteral("NSRGB"));
}

}  // namespace

void KeyedArchivePrivate::registerBuiltInValueClasses(ClassRegistry &registry)
{
    const QString array = QStringLiteral("NSArray");
    const QString dictionary = QStringLiteral("NSDictionary");
    const QString string = QStringLiteral("NSString");
    const QString data = QStringLiteral("NSData");
    registry.registerValueClass(array, {}, decodeArray);
    registry.registerValueClass(QStringLiteral("NSMutableArray"), {array}, decodeArray);
    registry.registerValueClass(dictionary, {}, decodeDictionary);
    registry.registerValueClass(QStringLiteral("NSMutableDictionary"), {dictionary}, decodeDictionary);
    registry.registerValueClass(QStringLiteral("NSDate"), {}, decodeDate);
    // Sets decode to the list of their members; property lists have no sets.
    registry.registerValueClass(QStringLiteral("NSSet"), {}, decodeArray);
    registry.registerValueClass(QStringLiteral("NSMutableSet"), {QStringLiteral("NSSet")}, decodeArray);
    registry.registerValueClass(QStringLiteral("NSURL"), {}, decodeUrl);
    registry.registerValueClass(string, {}, decodeStringObject);
    registry.registerValueClass(QStringLiteral("NSMutableString"), {string}, decodeStringObject);
    registry.registerValueClass(data, {}, decodeDataObject);
    registry.registerValueClass(QStringLiteral("NSMutableData"), {data}, decodeDataObject);

    // Each Qt type gets one encoder and one class name, so a decoded mutable array or a set, both
    // plain lists by then, is archived again as NSArray.
    registry.registerValueEncoder(QMetaType::fromType<QVariantList>(), array, encodeArray);
    registry.registerValueEncoder(QMetaType::fromType<QVariantMap>(), dictionary, encodeDictionary);
    registry.registerValueEncoder(QMetaType::fromType<QDateTime>(), QStringLiteral("NSDate"), encodeDate);
    registry.registerValueEncoder(QMetaType::fromType<QUrl>(), QStringLiteral("NSURL"), encodeUrl);

    registry.registerValueClass(QStringLiteral("NSColor"), {}, decodeColor);
    // The placeholder arrays hold where an element is missing.
    registry.registerValueClass(QStringLiteral("NSNull"), {}, [](KeyedUnarchiver &) { return QVariant(); });
    registry.registerValueEncoder(QMetaType::fromType<QColor>(), QStringLiteral("NSColor"), encodeColor);
}

}  // namespace platform
