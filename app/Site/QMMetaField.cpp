/*
 * Carries the four strings of a meta tag between the property list, the sequential archive and the
 * exported HTML. Null and empty strings stay distinct in storage; the name() and content() getters
 * fold null into "", which text() relies on. Both setters and setChanged end in announce(), which
 * does nothing until setAttributes has supplied an owner.
 */
#include "QMMetaField.h"

#include "QMPageAttributes.h"
#include "QMSiteSupport.h"

#include "Platform/Log.h"

#include <mutex>

namespace {

const QString kType = QStringLiteral("Type");
const QString kName = QStringLiteral("Name");
const QString kContent = QStringLiteral("Content");
const QString kLanguage = QStringLiteral("Language");

QString optionalString(platform::KeyedUnarchiver &coder)
{
    return QMSiteSupport::decodedString(coder, QStringLiteral("a meta field value"));
}

void insertIfNotNull(QVariantMap &map, const QString &key, const QString &value)
{
    // An empty but non-null string is still written, so it comes back as "" and not as a missing
    // value.
    if (!value.isNull())
        map.insert(key, value);
}

QString stringOrNull(const QVariantMap &map, const QString &key)
{
    const auto it = map.constFind(key);
    return it == map.constEnd() ? QString() : it->toString();
}

}  // namespace

// Members are initialised in their declaration order, and each call takes the next object from the
// coder. That order has to match the list in encodeWithCoder, or values land in the wrong fields.
QMMetaField::QMMetaField(platform::KeyedUnarchiver &coder)
    : m_type(optionalString(coder)),
      m_name(optionalString(coder)),
      m_content(optionalString(coder)),
      m_language(optionalString(coder))
{
}

QMMetaFieldPtr QMMetaField::metaFieldWithDictionary(const QVariantMap &dictionary)
{
    auto field = std::make_shared<QMMetaField>();
    field->m_type = stringOrNull(dictionary, kType);
    field->m_name = stringOrNull(dictionary, kName);
    field->m_content = stringOrNull(dictionary, kContent);
    field->m_language = stringOrNull(dictionary, kLanguage);
    return field;
}

QVariantMap QMMetaField::propertyList() const
{
    QVariantMap map;
    insertIfNotNull(map, kType, m_type);
    insertIfNotNull(map, kName, m_name);
    insertIfNotNull(map, kContent, m_content);
    insertIfNotNull(map, kLanguage, m_language);
    return map;
}

QMMetaFieldPtr QMMetaField::copy() const
{
    auto field = std::make_shared<QMMetaField>();
    field->m_type = m_type;
    field->m_name = m_name;
    field->m_content = m_content;
    field->m_language = m_language;
    return field;
}

QString QMMetaField::name() const
{
    return m_name.isNull() ? QString(QLatin1String("")) : m_name;
}

QString QMMetaField::content() const
{
    return m_content.isNull() ? QString(QLatin1String("")) : m_content;
}

void QMMetaField::setName(const QString &name)
{
    if (QMSiteSupport::replaceUnlessSame(m_name, name))
        announce();
}

void QMMetaField::setContent(const QString &content)
{
    if (QMSiteSupport::replaceUnlessSame(m_content, content))
        announce();
}

void QMMetaField::setChanged(bool)
{
    announce();
}

void QMMetaField::announce()
{
    // A copied or freshly read field has no owner yet, so its changes are stored without a
    // notification.
    if (m_attributes)
        m_attributes->postAttributeChangedNotification(kQMPageMetaFieldsKey);
}

QString QMMetaField::text() const
{
    // Both values go into one arg() call, so a "%2" inside the name stays text instead of being
    // replaced by the content.
    return QStringLiteral("<meta name=\"%1\" content=\"%2\" />\n\t\t")
        .arg(QMSiteSupport::escapedForAttributeKeepingReferences(name()),
             QMSiteSupport::escapedForAttributeKeepingReferences(content()));
}

void QMMetaField::setAttributes(QMPageAttributes *attributes)
{
    FH_ASSERT(attributes, QStringLiteral("[QMMetaField setAttributes] passed nil"));
    m_attributes = attributes;
}

QString QMMetaField::archiveClassName() const
{
    return QStringLiteral("QMMetaField");
}

void QMMetaField::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // A null string still takes its slot, as an invalid QVariant; skipping it would shift the
    // later values by one place on reading.
    for (const QString *value : {&m_type, &m_name, &m_content, &m_language})
        coder.encodeObject(value->isNull() ? QVariant() : QVariant(*value));
}

void QMMetaField::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ClassRegistry::shared().registerClass(
            QStringLiteral("QMMetaField"), {}, [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                return std::make_shared<QMMetaField>(coder);
            });
    });
}
