/*
 * Turns a photo's EXIF values into text for the page and keeps the catalogue of fields that can be
 * shown. factoryDefaultExifKeys() builds one entry per field from a fixed table, asking the
 * plug-in's bundle for the display name and for whether the field starts enabled. An entry joins a
 * dictionary of its properties with an optional renderer that formats its value; without one,
 * exifDescription() does. Entries are saved in two forms: a property list that names the
 * renderer's class, and a keyed archive that holds the renderer object, for which
 * registerArchiving() must run before decoding.
 */
#include "QMPhotoEXIF.h"

#include "QMImageIO.h"
#include "QMPhotoResources.h"
#include "Platform/Bundle.h"
#include "Platform/NotificationCenter.h"
#include "Platform/PropertyList.h"

#include <QFile>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

// Posted by setObject() after the entry has changed, with the entry as its object;
// setExifEnabled() does not post it.
const QString kQMPhotoEXIFInfoChangedNotification = QStringLiteral("kQMPhotoEXIFInfoChangedNotification");

namespace {

// These strings are the keys of the saved property list and archive, so after changing one, values
// stored under the old string are no longer found.
const QString kKey = QStringLiteral("key");
const QString kTag = QStringLiteral("tag");
const QString kDisplay = QStringLiteral("display");
const QString kEnabled = QStringLiteral("enabled");
const QString kSynthesised = QStringLiteral("synthesised");
const QString kRenderer = QStringLiteral("renderer");

}  // namespace

// ---------------------------------------------------------------------------
// Fractions

namespace fraction {

// For x of zero or more, splits off the whole part and narrows an interval from a/b to c/d around
// the rest f until one end is within 0.0001 of it. Example: 2.5 gives i = 2 and f = 0.5; the first
// pass narrows 0/1 to 1/1 down to 1/2 to 2/3, the second finds 1/2 close enough, and the result is
// 2 * 2 + 1 = 5 over 2. None comes back when the value does not fit.
std::optional<std::pair<qint32, qint32>> toFract(double x)
{
    // Truncating these would be undefined; they print as decimals instead.
    if (!std::isfinite(x) || std::abs(x) >= 2147483648.0)
        return std::nullopt;
    const qint64 i = qint64(std::trunc(x));
    const double f = x - double(i);
    qint64 a = 0, b = 1, c = 1, d = 1;
    qint64 r = c, s = d;
    bool found = false;
    // k stays far below this for the terms allowed; the bound only keeps the conversion defined.
    auto term = [](double quotient) { return qint64(std::trunc(std::clamp(quotient, -1e12, 1e12))) + 1; };
    for (int pass = 0; pass < 100 && !found; ++pass) {
        // e1 and e2 are the distances from f to the lower and upper end, each scaled by that end's
        // denominator, so the tests against 0.0001 times the denominator compare the true distance
        // with 0.0001. Past both tests each is at least 0.0001, so the divisions below cannot be
        // by zero.
        const double e1 = f * double(b) - double(a);
        const double e2 = double(c) - f * double(d);
        // The upper end is tried first: 2.99995 leaves f = 0.99995, within 0.0001 of 1/1, and
        // gives 3.
        if (double(d) * 0.0001 > e2) {
            r = c, s = d, found = true;
        } else if (double(b) * 0.0001 > e1) {
            r = a, s = b, found = true;
        } else if (pass % 2 == 0) {
            // k is the smallest number of steps that carries the lower end, moved towards c/d,
            // strictly past f. That point becomes the new upper end, and the point one step
            // earlier, still not above f, the new lower end. For f = 0.5 the first pass has k = 2,
            // giving 2/3 above and 1/2 below.
            const qint64 k = term(e1 / e2);
            const qint64 p = a + k * c;
            const qint64 q = b + k * d;
            // Terms past these limits end the search with the upper end reached so far, which
            // keeps the fraction short and the later products well within 64 bits.
            if (p > 65536 || q > 65536) {
                r = c, s = d, found = true;
            } else {
                a = p - c, b = q - d;
                c = p, d = q;
            }
        } else {
            // The mirror of the even pass: the upper end moves towards a/b until it falls below f.
            // Taking turns narrows the interval from both sides.
            const qint64 k = term(e2 / e1);
            const qint64 p = c + k * a;
            const qint64 q = d + k * b;
            if (p > 32768 || q > 65536) {
                r = c, s = d, found = true;
            } else {
                const qint64 lowerP = p, lowerQ = q;
                // c and d are worked out from the old a and b, so they must be set before a and b
                // are replaced.
                c = p - a, d = q - b;
                a = lowerP, b = lowerQ;
            }
        }
    }
    if (!found)
        r = c, s = d;
    // The whole part goes back in over the found denominator. 2000000000.5 would need 4000000001
    // over 2, past the 32-bit range, so it gives none and prints as 2000000000.50.
    const qint64 numerator = i * s + r;
    if (numerator < INT32_MIN || numerator > INT32_MAX)
        return std::nullopt;
    return std::pair{qint32(numerator), qint32(s)};
}

}  // namespace fraction

QString convertDoubleToFractionalString(double value)
{
    // 0.25 gives "1/4" and 3.0 gives "3", since a denominator of 1 is left off; a value toFract()
    // refuses prints with two decimals.
    const auto f = fraction::toFract(value);
    if (!f)
        return QString::asprintf("%.2f", value);
    if (f->second == 1)
        return QString::number(f->first);
    return QStringLiteral("%1/%2").arg(QString::number(f->first), QString::number(f->second));
}

// The plain text form shared by several renderers and by entries without one. Doubles print with
// the fewest digits that read back as the same number, so 2.8 stays "2.8"; lists are joined after
// describing each element, nested lists included; a type that QVariant cannot turn into text gives
// an empty string.
QString exifDescription(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &element : value.toList())
            parts << exifDescription(element);
        return parts.join(QStringLiteral(", "));
    }
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString();
    }
}

// ---------------------------------------------------------------------------
// Renderers

std::optional<QString> QMPhotoEXIFRenderer::renderExifValue(const QVariant &value) const
{
    return exifDescription(value);
}

std::optional<QString> QMPhotoEXIFRenderer::renderSynthesisedExifValue(const QVariantMap &) const
{
    return std::nullopt;
}

// The names here are persistent: propertyListForm() writes className() and this table reads it
// back, while kRendererClasses below lists the same names for archives. A new renderer needs both
// places, as an unknown name gives null and the entry silently falls back to plain text.
std::shared_ptr<QMPhotoEXIFRenderer> QMPhotoEXIFRenderer::create(const QString &className)
{
    static const QHash<QString, std::function<std::shared_ptr<QMPhotoEXIFRenderer>()>> factories = {
        {QStringLiteral("QMPhotoEXIFRenderer"), [] { return std::make_shared<QMPhotoEXIFRenderer>(); }},
        {QStringLiteral("QMPhotoNullEXIFRenderer"), [] { return std::make_shared<QMPhotoNullEXIFRenderer>(); }},
        {QStringLiteral("QMPhotoEXIFArrayRenderer"), [] { return std::make_shared<QMPhotoEXIFArrayRenderer>(); }},
        {QStringLiteral("QMPhotoEXIFIntegerRenderer"), [] { return std::make_shared<QMPhotoEXIFIntegerRenderer>(); }},
        {QStringLiteral("QMPhotoEXIFFloatingPointRenderer"),
         [] { return std::make_shared<QMPhotoEXIFFloatingPointRenderer>(); }},
        {QStringLiteral("QMPhotoEXIFFractionalRenderer"), [] { return std::make_shared<QMPhotoEXIFFractionalRenderer>(); }},
        {QStringLiteral("QMPhotoDimensionsRenderer"), [] { return std::make_shared<QMPhotoDimensionsRenderer>(); }},
    };
    const auto factory = factories.constFind(className);
    return factory == factories.constEnd() ? nullptr : (*factory)();
}

std::optional<QString> QMPhotoEXIFArrayRenderer::renderExifValue(const QVariant &value) const
{
    // The dots suit version lists: 2, 2, 0 gives "2.2.0", where exifDescription() would give "2,
    // 2, 0". A value that is not a list is described plainly.
    if (value.typeId() != QMetaType::QVariantList)
        return exifDescription(value);
    QStringList parts;
    for (const QVariant &element : value.toList())
        parts << exifDescription(element);
    return parts.join(QLatin1Char('.'));
}

std::optional<QString> QMPhotoEXIFIntegerRenderer::renderExifValue(const QVariant &value) const
{
    return QString::number(value.toLongLong());
}

std::optional<QString> QMPhotoEXIFFloatingPointRenderer::renderExifValue(const QVariant &value) const
{
    return QString::asprintf("%.2f", value.toDouble());
}

std::optional<QString> QMPhotoEXIFFractionalRenderer::renderExifValue(const QVariant &value) const
{
    return convertDoubleToFractionalString(value.toDouble());
}

// Needs the whole EXIF dictionary instead of one value, since the text is put together from two
// fields, for example "1600 x 1200"; with either missing there is none.
std::optional<QString> QMPhotoDimensionsRenderer::renderSynthesisedExifValue(const QVariantMap &exif) const
{
    const QVariant x = exif.value(QStringLiteral("PixelXDimension"));
    const QVariant y = exif.value(QStringLiteral("PixelYDimension"));
    if (!x.isValid() || !y.isValid())
        return std::nullopt;
    return QStringLiteral("%1 x %2").arg(exifDescription(x), exifDescription(y));
}

// ---------------------------------------------------------------------------
// Entries

QMPhotoEXIFInfo::QMPhotoEXIFInfo(const QVariantMap &info, std::shared_ptr<QMPhotoEXIFRenderer> renderer)
    : m_info(info), m_renderer(std::move(renderer))
{
    // m_info never holds the renderer: it lives only in m_renderer, and both saved forms add it
    // back. This also lets createWithPersistentForm() pass its form whole.
    m_info.remove(kRenderer);
}

std::shared_ptr<QMPhotoEXIFInfo> QMPhotoEXIFInfo::createWithInfo(const QVariantMap &info,
                                                                 std::shared_ptr<QMPhotoEXIFRenderer> renderer)
{
    return std::make_shared<QMPhotoEXIFInfo>(info, std::move(renderer));
}

std::shared_ptr<QMPhotoEXIFInfo> QMPhotoEXIFInfo::createWithPersistentForm(const QVariantMap &form)
{
    const QVariant name = form.value(kRenderer);
    std::shared_ptr<QMPhotoEXIFRenderer> renderer;
    if (name.typeId() == QMetaType::QString)
        renderer = QMPhotoEXIFRenderer::create(name.toString());
    return createWithInfo(form, std::move(renderer));
}

std::shared_ptr<QMPhotoEXIFInfo> QMPhotoEXIFInfo::copy() const
{
    // The copy gets its own renderer, made anew from the class name, and its own dictionary, so
    // enabling a field in one does not touch the other.
    return createWithInfo(m_info, m_renderer ? QMPhotoEXIFRenderer::create(m_renderer->className()) : nullptr);
}

void QMPhotoEXIFInfo::setObject(const QVariant &value, const QString &key)
{
    // The renderer is set by class name; a value that is not a string, or an unknown name, removes
    // it and the entry goes back to plain text.
    if (key == kRenderer)
        m_renderer = value.typeId() == QMetaType::QString ? QMPhotoEXIFRenderer::create(value.toString()) : nullptr;
    else
        m_info.insert(key, value);
    platform::NotificationCenter::defaultCenter().post(kQMPhotoEXIFInfoChangedNotification,
                                                       QVariant::fromValue(static_cast<QObject *>(this)));
}

QString QMPhotoEXIFInfo::exifKey() const { return m_info.value(kKey).toString(); }
QString QMPhotoEXIFInfo::exifTag() const { return m_info.value(kTag).toString(); }
QString QMPhotoEXIFInfo::exifDisplayName() const { return m_info.value(kDisplay).toString(); }
bool QMPhotoEXIFInfo::exifEnabled() const { return m_info.value(kEnabled).toBool(); }
bool QMPhotoEXIFInfo::exifSynthesised() const { return m_info.value(kSynthesised).toBool(); }

void QMPhotoEXIFInfo::setExifEnabled(bool enabled)
{
    // Changes the flag without the notification; setObject() with the same key is the way that
    // tells observers.
    m_info.insert(kEnabled, enabled);
}

std::optional<QString> QMPhotoEXIFInfo::renderValue(const QVariant &value) const
{
    QVariant shown = value;
    // The kit drops a version's trailing zero ("0100" gives 1, 0); the page prints three numbers.
    const QString key = exifKey();
    if ((key == QLatin1String("ExifVersion") || key == QLatin1String("FlashPixVersion"))
        && value.typeId() == QMetaType::QVariantList) {
        QVariantList numbers = value.toList();
        // 1, 0 becomes 1, 0, 0, which the array renderer prints as "1.0.0". An empty list stays
        // empty rather than turning into version 0.0.0.
        while (!numbers.isEmpty() && numbers.size() < 3)
            numbers << qint64(0);
        shown = numbers;
    }
    if (m_renderer)
        return m_renderer->renderExifValue(shown);
    return exifDescription(shown);
}

std::optional<QString> QMPhotoEXIFInfo::renderSynthesisedValueWithExif(const QVariantMap &exif) const
{
    if (!m_renderer)
        return std::nullopt;
    return m_renderer->renderSynthesisedExifValue(exif);
}

QVariantMap QMPhotoEXIFInfo::propertyListForm() const
{
    QVariantMap form = m_info;
    if (m_renderer)
        form.insert(kRenderer, m_renderer->className());
    return form;
}

// ---------------------------------------------------------------------------
// The catalogue

namespace {

std::mutex &catalogueLock()
{
    static std::mutex lock;
    return lock;
}

// The map read and the bundle it came from.
std::shared_ptr<const platform::Bundle> &mapBundle()
{
    static std::shared_ptr<const platform::Bundle> bundle;
    return bundle;
}

std::optional<QVariantMap> &enabledMap()
{
    static std::optional<QVariantMap> map;
    return map;
}

}  // namespace

bool QMPhotoEXIF::enabledForTag(const QString &tag)
{
    const std::shared_ptr<const platform::Bundle> bundle = QMPhotoResources::bundle();
    std::lock_guard lock(catalogueLock());
    // A different bundle makes the map stale. mapBundle() keeps its bundle alive, so a new one
    // cannot appear at the old address and pass for it.
    if (mapBundle() != bundle)
        enabledMap().reset();
    if (!enabledMap() && bundle) {
        mapBundle() = bundle;
        // A missing resource is looked for again on the next call.
        const QString path = bundle->pathForResource(QStringLiteral("ExifEnabledMap"), QStringLiteral("plist"));
        QFile file(path);
        if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
            const std::optional<QVariant> map = platform::plist::read(file.readAll());
            if (map && map->typeId() == QMetaType::QVariantMap)
                enabledMap() = map->toMap();
        }
    }
    return enabledMap() && enabledMap()->value(tag).toBool();
}

std::shared_ptr<QMPhotoEXIFInfo> QMPhotoEXIF::exifKeyDictionary(const QString &key, const QString &tag,
                                                                std::shared_ptr<QMPhotoEXIFRenderer> renderer,
                                                                const platform::Bundle *bundle, bool synthesised)
{
    const QString display = bundle ? bundle->localizedString(key, {}, QStringLiteral("EXIF")) : key;
    return QMPhotoEXIFInfo::createWithInfo({{kKey, key},
                                            {kTag, tag},
                                            {kDisplay, display},
                                            {kEnabled, enabledForTag(tag)},
                                            {kSynthesised, synthesised}},
                                           std::move(renderer));
}

QMPhotoEXIFInfoList QMPhotoEXIF::factoryDefaultExifKeys()
{
    static std::once_flag once;
    static QMPhotoEXIFInfoList list;
    // Runs at the first call only, so the display names and enabled flags are those of the bundle
    // present then; a bundle that changes later does not alter the list.
    std::call_once(once, [] {
        struct Row {
            const char *key;
            const char *tag;
            const char *renderer;
        };
        // The order here is the order of the list returned. Each tag is looked up in
        // ExifEnabledMap, a null renderer means plain text, and a renderer name must be one that
        // create() knows, since a misspelt one would silently give plain text as well.
        static const Row rows[] = {
            {"ExposureTime", "exif-exposure-time", "QMPhotoEXIFFractionalRenderer"},
            {"FNumber", "exif-f-number", "QMPhotoEXIFFloatingPointRenderer"},
            {"ExposureProgram", "exif-exposure-program", nullptr},
            {"SpectralSensitivity", "exif-spectral-sensitivity", nullptr},
            {"ISOSpeedRatings", "exif-iso-rating", "QMPhotoEXIFArrayRenderer"},
            {"OECF", "exif-oecf-value", nullptr},
            {"ExifVersion", "exif-version", "QMPhotoEXIFArrayRenderer"},
            {"DateTimeOriginal", "exif-datetime-original", nullptr},
            {"DateTimeDigitized", "exif-datetime-digitized", nullptr},
            {"ComponentsConfiguration", "exif-components-configuration", nullptr},
            {"CompressedBitsPerPixel", "exif-compressed-bits-per-pixel", nullptr},
            {"ShutterSpeedValue", "exif-shutter-speed", "QMPhotoEXIFFractionalRenderer"},
            {"ApertureValue", "exif-aperture", "QMPhotoEXIFFloatingPointRenderer"},
            {"BrightnessValue", "exif-brightness", "QMPhotoEXIFFloatingPointRenderer"},
            {"ExposureBiasValue", "exif-exposure-bias", nullptr},
            {"MaxApertureValue", "exif-max-aperture", "QMPhotoEXIFFloatingPointRenderer"},
            {"SubjectDistance", "exif-subject-distance", nullptr},
            {"MeteringMode", "exif-metering-mode", nullptr},
            {"LightSource", "exif-light-source", nullptr},
            {"Flash", "exif-flash", nullptr},
            {"FocalLength", "exif-focal-length", "QMPhotoEXIFFloatingPointRenderer"},
            {"SubjectArea", "exif-subject-area", nullptr},
            {"MakerNote", "exif-maker-note", nullptr},
            {"UserComment", "exif-user-comment", nullptr},
            {"SubsecTime", "exif-subsec-time", nullptr},
            {"SubsecTimeOriginal", "exif-subsec-time-original", nullptr},
            {"SubsecTimeDigitized", "exif-subsec-time-digitized", nullptr},
            {"FlashPixVersion", "exif-flashpix-version", "QMPhotoEXIFArrayRenderer"},
            {"ColorSpace", "exif-colour-space", nullptr},
            {"PixelXDimension", "exif-pixel-x-dimension", nullptr},
            {"PixelYDimension", "exif-pixel-y-dimension", nullptr},
            {"QMImageDimensions", "exif-dimensions", "QMPhotoDimensionsRenderer"},
            {"RelatedSoundFile", "exif-sound-file", nullptr},
            {"FlashEnergy", "exif-flash-energy", nullptr},
            {"SpatialFrequencyResponse", "exif-spatial-frequency-response", nullptr},
            {"FocalPlaneXResolution", "exif-focalplane-x-resolution", "QMPhotoEXIFFloatingPointRenderer"},
            {"FocalPlaneYResolution", "exif-focalplane-y-resolution", "QMPhotoEXIFFloatingPointRenderer"},
            {"FocalPlaneResolutionUnit", "exif-focalplane-resolution-unit", nullptr},
            {"SubjectLocation", "exif-subject-location", nullptr},
            {"ExposureIndex", "exif-exposure-index", nullptr},
            {"SensingMethod", "exif-sensing-method", nullptr},
            {"FileSource", "exif-file-source", nullptr},
            {"SceneType", "exif-scene-type", nullptr},
            {"CFAPattern", "exif-cfa-pattern", nullptr},
            {"CustomRendered", "exif-custom-rendered", nullptr},
            {"ExposureMode", "exif-exposure-mode", nullptr},
            {"WhiteBalance", "exif-white-balance", nullptr},
            {"DigitalZoomRatio", "exif-digital-zoom-ratio", nullptr},
            {"FocalLenIn35mmFilm", "exif-35mm-focal-length", nullptr},
            {"SceneCaptureType", "exif-scene-capture-type", nullptr},
            {"GainControl", "exif-gain-control", nullptr},
            {"Contrast", "exif-contrast", nullptr},
            {"Saturation", "exif-saturation", nullptr},
            {"Sharpness", "exif-sharpness", nullptr},
            {"DeviceSettingDescription", "exif-device-setting-description", nullptr},
            {"SubjectDistRange", "exif-subject-distance-range", nullptr},
            {"ImageUniqueID", "exif-image-uniqueid", nullptr},
            {"Gamma", "exif-gamma", nullptr},
        };
        const std::shared_ptr<const platform::Bundle> bundle = QMPhotoResources::bundle();
        for (const Row &row : rows) {
            const QString key = QString::fromLatin1(row.key);
            list << exifKeyDictionary(key, QString::fromLatin1(row.tag),
                                      row.renderer ? QMPhotoEXIFRenderer::create(QString::fromLatin1(row.renderer)) : nullptr,
                                      bundle.get(), key == QLatin1String("QMImageDimensions"));
        }
    });
    // The list is copied but its entries are shared pointers, so a change to one is seen by every
    // caller; take a copy() of an entry before changing it.
    return list;
}

QHash<QString, std::shared_ptr<QMPhotoEXIFInfo>> QMPhotoEXIF::exifIndexForKeys(const QMPhotoEXIFInfoList &list)
{
    QHash<QString, std::shared_ptr<QMPhotoEXIFInfo>> index;
    for (const auto &entry : list)
        index.insert(entry->exifKey(), entry);
    return index;
}

std::optional<QVariantMap> QMPhotoEXIF::exifValuesForPath(const QString &path)
{
    return QMQTEXIF::getImageEXIF(path);
}

QVariantList QMPhotoEXIF::exifKeysInPropertyListForm(const QMPhotoEXIFInfoList &list)
{
    QVariantList forms;
    for (const auto &entry : list)
        forms << entry->propertyListForm();
    return forms;
}

QMPhotoEXIFInfoList QMPhotoEXIF::exifKeysFromPropertyListForm(const QVariantList &list)
{
    QMPhotoEXIFInfoList entries;
    // Elements that are not dictionaries are skipped, so the result can be shorter than the stored
    // list.
    for (const QVariant &form : list) {
        if (form.typeId() == QMetaType::QVariantMap)
            entries << QMPhotoEXIFInfo::createWithPersistentForm(form.toMap());
    }
    return entries;
}

// ---- archiving -------------------------------------------------------------------------

namespace {

const QString kRendererKey = QStringLiteral("renderer");
// The base class must stay first: registerArchiving() takes the first name as the superclass of
// all the others.
const QStringList kRendererClasses{QStringLiteral("QMPhotoEXIFRenderer"),           QStringLiteral("QMPhotoNullEXIFRenderer"),
                                   QStringLiteral("QMPhotoEXIFArrayRenderer"),      QStringLiteral("QMPhotoEXIFIntegerRenderer"),
                                   QStringLiteral("QMPhotoEXIFFloatingPointRenderer"), QStringLiteral("QMPhotoEXIFFractionalRenderer"),
                                   QStringLiteral("QMPhotoDimensionsRenderer")};

}  // namespace

void QMPhotoEXIFInfo::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    QVariantMap info = m_info;
    if (m_renderer)
        info.insert(kRendererKey, platform::variantFromObject(m_renderer));
    coder.encodeObject(QVariant(info), QStringLiteral("info"));
}

void QMPhotoEXIF::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ClassRegistry &registry = platform::ClassRegistry::shared();
        for (const QString &name : kRendererClasses) {
            const QStringList superclasses =
                name == kRendererClasses.first() ? QStringList() : QStringList{kRendererClasses.first()};
            // Nothing is read from the coder: the class name alone is enough to make a renderer.
            registry.registerClass(name, superclasses, [name](platform::KeyedUnarchiver &) -> platform::ArchivablePtr {
                return QMPhotoEXIFRenderer::create(name);
            });
        }
        registry.registerClass(QStringLiteral("QMPhotoEXIFInfo"), {}, [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
            QVariant stored;
            // The dictionary is looked for under "info" first and then as the next unkeyed value,
            // so both layouts decode.
            if (coder.containsValueForKey(QStringLiteral("info")))
                stored = coder.decodeObject(QStringLiteral("info"));
            else if (coder.containsSequentialValue())
                stored = coder.decodeObject();
            if (stored.typeId() != QMetaType::QVariantMap)
                coder.failWithReason(QStringLiteral("an EXIF entry holds no dictionary"));
            QVariantMap info = stored.toMap();
            auto renderer = platform::objectFromVariant<QMPhotoEXIFRenderer>(info.take(kRendererKey));
            return QMPhotoEXIFInfo::createWithInfo(info, renderer);
        });
    });
}

// Names the classes that registerArchiving() registers; a class added there belongs here too.
QStringList QMPhotoEXIF::archiveClasses()
{
    return QStringList{QStringLiteral("QMPhotoEXIFInfo")} + kRendererClasses;
}
