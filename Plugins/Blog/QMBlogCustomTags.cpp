/*
 * Converts a blog's custom feed tags and its iTunes tags between memory, keyed archives and
 * property lists. A custom tag remembers for each of its three texts whether it was present, so a
 * missing text and an empty one stay distinct in an archive. The iTunes tags move their text
 * fields through one shared table, while the duration, flags and image are handled one by one. The
 * two stored forms use different keys and different rules for leaving values out, so a change to a
 * field usually has to be made in both.
 */
#include "QMBlogCustomTags.h"

#include <mutex>

namespace {

const QString kTag = QStringLiteral("Tag");
const QString kValue = QStringLiteral("Value");
const QString kAttributes = QStringLiteral("Attributes");

// An absent key gives no value, while a stored empty string gives an empty one; encodeWithCoder()
// relies on this to write back only what was there.
std::optional<QString> optionalText(platform::KeyedUnarchiver &coder, const QString &key)
{
    if (!coder.containsValueForKey(key))
        return std::nullopt;
    return coder.decodeString(key);
}

}  // namespace

// ---- QMBlogCustomTag ----------------------------------------------------------------------

QMBlogCustomTag::QMBlogCustomTag(const QString &tag, const QString &value, const QString &attributes)
    : m_tag(tag), m_value(value), m_attributes(attributes)
{
}

QMBlogCustomTag::QMBlogCustomTag(platform::KeyedUnarchiver &coder)
    : m_tag(optionalText(coder, QStringLiteral("tag"))),
      m_value(optionalText(coder, QStringLiteral("value"))),
      m_attributes(optionalText(coder, QStringLiteral("attributes")))
{
}

QVariantMap QMBlogCustomTag::propertyList() const
{
    return {{kTag, tag()}, {kValue, value()}, {kAttributes, attributes()}};
}

QMBlogCustomTag QMBlogCustomTag::customTagWithPropertyList(const QVariant &list)
{
    QMBlogCustomTag made;
    // Anything but a map gives a tag with none of its texts set, rather than an error.
    if (list.metaType().id() != QMetaType::QVariantMap)
        return made;
    const QVariantMap map = list.toMap();
    // Testing for the key first keeps a missing text unset; a plain lookup would turn it into an
    // empty string.
    if (map.contains(kTag))
        made.m_tag = map.value(kTag).toString();
    if (map.contains(kValue))
        made.m_value = map.value(kValue).toString();
    if (map.contains(kAttributes))
        made.m_attributes = map.value(kAttributes).toString();
    return made;
}

void QMBlogCustomTag::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // Skipped when unset, so that the key stays absent and decoding finds no value again.
    if (m_tag)
        coder.encodeString(*m_tag, QStringLiteral("tag"));
    if (m_value)
        coder.encodeString(*m_value, QStringLiteral("value"));
    if (m_attributes)
        coder.encodeString(*m_attributes, QStringLiteral("attributes"));
}

void QMBlogCustomTag::registerArchiving()
{
    static std::once_flag once;
    // Later calls do nothing, so callers need not track whether the class is registered.
    std::call_once(once, [] {
        platform::ClassRegistry::shared().registerClass(
            kArchiveClassName, {}, [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                return std::make_shared<QMBlogCustomTag>(coder);
            });
    });
}

// ---- QMBlogCustomiTunesTags ---------------------------------------------------------------

namespace {

// Property-list keys of the text fields, in field order.
struct TextField {
    const char *coderKey;
    const char *listKey;
    // A pointer to member: `this->*text.field` picks the string of this row in a given object,
    // which lets one loop serve all the text fields.
    QString QMBlogCustomiTunesTags::*field;
};
// Archiving and property lists loop over this table in both directions, so a text field added here
// is handled by all four. Changing a key makes values stored under the old one unreadable.
const TextField kTextFields[] = {
    {"author", "Author", &QMBlogCustomiTunesTags::author},
    {"ownerEmail", "OwnerEmail", &QMBlogCustomiTunesTags::ownerEmail},
    {"ownerName", "OwnerName", &QMBlogCustomiTunesTags::ownerName},
    {"category", "Category", &QMBlogCustomiTunesTags::category},
    {"keywords", "Keywords", &QMBlogCustomiTunesTags::keywords},
    {"subtitle", "Subtitle", &QMBlogCustomiTunesTags::subtitle},
    {"summary", "Summary", &QMBlogCustomiTunesTags::summary},
};

}  // namespace

QMBlogCustomiTunesTags::QMBlogCustomiTunesTags(platform::KeyedUnarchiver &coder)
{
    for (const TextField &text : kTextFields)
        this->*text.field = coder.decodeString(QLatin1String(text.coderKey));
    imageData = coder.decodeObject(QStringLiteral("imageData")).toByteArray();
    // Decoded as an object so that absence can be told from zero: an invalid QVariant leaves the
    // duration unset.
    const QVariant seconds = coder.decodeObject(QStringLiteral("duration"));
    if (seconds.isValid())
        duration = seconds.toDouble();
    isExplicit = coder.decodeBool(QStringLiteral("explicit"));
    block = coder.decodeBool(QStringLiteral("block"));
    // Defaults to true when the key is missing, unlike the two flags above, so it is false only if
    // false was stored.
    convertImage = !coder.containsValueForKey(QStringLiteral("convertImage")) || coder.decodeBool(QStringLiteral("convertImage"));
}

// Lists only what differs from an empty set of tags: texts that are not empty, a duration that is
// set and flags that are true. The image data and convertImage are not included.
std::optional<QVariantMap> QMBlogCustomiTunesTags::propertyList() const
{
    QVariantMap list;
    for (const TextField &text : kTextFields)
        if (!(this->*text.field).isEmpty())
            list.insert(QLatin1String(text.listKey), this->*text.field);
    // Tests whether a duration is set, not its size, so a duration of 0 is still listed.
    if (duration)
        list.insert(QStringLiteral("Duration"), *duration);
    if (isExplicit)
        list.insert(QStringLiteral("IsExplicit"), true);
    if (block)
        list.insert(QStringLiteral("IsBlocked"), true);
    // With only an author set the result is a map with one entry; with nothing to list there is no
    // map at all.
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

QMBlogCustomiTunesTags QMBlogCustomiTunesTags::iTunesTagsWithPropertyList(const QVariant &list, const QByteArray &data)
{
    QMBlogCustomiTunesTags made = tags();
    // A value of another type is read as an empty map, so each field keeps what tags() gave it.
    const QVariantMap map = list.metaType().id() == QMetaType::QVariantMap ? list.toMap() : QVariantMap();
    // Fields whose key is missing keep their starting value, which matches propertyList() leaving
    // out empty texts.
    for (const TextField &text : kTextFields)
        if (map.contains(QLatin1String(text.listKey)))
            made.*text.field = map.value(QLatin1String(text.listKey)).toString();
    if (map.contains(QStringLiteral("Duration")))
        made.duration = map.value(QStringLiteral("Duration")).toDouble();
    if (map.contains(QStringLiteral("IsExplicit")))
        made.isExplicit = map.value(QStringLiteral("IsExplicit")).toBool();
    if (map.contains(QStringLiteral("IsBlocked")))
        made.block = map.value(QStringLiteral("IsBlocked")).toBool();
    // The image arrives separately from the list. A null array means none was given; an empty but
    // non-null one is still stored.
    if (!data.isNull())
        made.imageData = data;
    return made;
}

void QMBlogCustomiTunesTags::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // Empty texts are written too, unlike in propertyList().
    for (const TextField &text : kTextFields)
        coder.encodeString(this->*text.field, QLatin1String(text.coderKey));
    // Image and duration are written only when present, so that decoding can restore their
    // absence.
    if (!imageData.isNull())
        coder.encodeObject(QVariant(imageData), QStringLiteral("imageData"));
    if (duration)
        coder.encodeObject(QVariant(*duration), QStringLiteral("duration"));
    coder.encodeBool(isExplicit, QStringLiteral("explicit"));
    coder.encodeBool(block, QStringLiteral("block"));
    // Must be written even when false, because the decoder takes a missing key as true.
    coder.encodeBool(convertImage, QStringLiteral("convertImage"));
}

void QMBlogCustomiTunesTags::registerArchiving()
{
    static std::once_flag once;
    // Registration happens on the first call only; the factory then builds the tags through the
    // decoding constructor.
    std::call_once(once, [] {
        platform::ClassRegistry::shared().registerClass(
            kArchiveClassName, {}, [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                return std::make_shared<QMBlogCustomiTunesTags>(coder);
            });
    });
}
