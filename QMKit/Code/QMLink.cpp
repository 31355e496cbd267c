/*
 * Holds a link's HTML attributes in one dictionary and moves the whole link in and out of keyed
 * archives. The accessors for href, title and rel go through one pair of string helpers, so that a
 * null string and an absent key mean the same to them. The archive functions rest on this:
 * encoding turns null into an invalid variant, and decoding feeds the setters first and the
 * dictionary last.
 */
#include "QMLink.h"

#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"

#include <mutex>

namespace {

// These four serve both as dictionary keys and as archive keys, so changing one would also change
// what is read from existing archives.
const QString kHref = QStringLiteral("href");
const QString kTarget = QStringLiteral("target");
const QString kTitle = QStringLiteral("title");
const QString kRel = QStringLiteral("rel");

// Registered when the library loads, so that styled text holding links decodes.
const bool kRegisteredAtLoad = (QMLink::registerArchiving(), true);

}  // namespace

// Going through the setters means that a null `href` leaves no "href" key at all, while "self" is
// always stored as the target.
QMLink::QMLink(const QString &href, bool internal) : m_internal(internal)
{
    setHref(href);
    setTarget(QStringLiteral("self"));
}

QString QMLink::stringAttribute(const QString &key) const
{
    const auto it = m_attributes.constFind(key);
    return it == m_attributes.constEnd() ? QString() : it->toString();
}

// Removing on null keeps null strings out of the dictionary, where they would count as present
// keys and make two otherwise equal links differ.
void QMLink::setStringAttribute(const QString &key, const QString &value)
{
    if (value.isNull())
        m_attributes.remove(key);
    else
        m_attributes.insert(key, value);
}

QString QMLink::href() const
{
    return stringAttribute(kHref);
}

void QMLink::setHref(const QString &href)
{
    setStringAttribute(kHref, href);
}

QString QMLink::title() const
{
    return stringAttribute(kTitle);
}

void QMLink::setTitle(const QString &title)
{
    setStringAttribute(kTitle, title);
}

QString QMLink::rel() const
{
    return stringAttribute(kRel);
}

void QMLink::setRel(const QString &rel)
{
    setStringAttribute(kRel, rel);
}

QVariant QMLink::target() const
{
    return m_attributes.value(kTarget);
}

void QMLink::setTarget(const QVariant &target)
{
    // A variant holding a null string is itself valid, so it needs its own test to be treated as
    // absent.
    if (target.isValid() && !(target.metaType().id() == QMetaType::QString && target.toString().isNull()))
        m_attributes.insert(kTarget, target);
    else
        m_attributes.remove(kTarget);
}

// A stored name that is empty but not null is returned as it is; only null falls back to the href.
// The result is never null.
QString QMLink::name() const
{
    if (!m_name.isNull())
        return m_name;
    const QString reference = href();
    return reference.isNull() ? QStringLiteral("") : reference;
}

void QMLink::setName(const QString &name)
{
    m_name = name;
}

void QMLink::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    auto stringOrNil = [](const QString &value) { return value.isNull() ? QVariant() : QVariant(value); };
    coder.encodeObject(QVariant(m_attributes), QStringLiteral("attributes"));
    coder.encodeObject(stringOrNil(href()), kHref);
    coder.encodeObject(stringOrNil(m_anchor), QStringLiteral("anchor"));
    coder.encodeObject(stringOrNil(m_name), QStringLiteral("name"));
    coder.encodeObject(target(), kTarget);
    coder.encodeObject(stringOrNil(title()), kTitle);
    coder.encodeObject(stringOrNil(rel()), kRel);
    coder.encodeBool(m_internal, QStringLiteral("internal"));
    coder.encodeInt(m_asset, QStringLiteral("asset"));
    coder.encodeObject(stringOrNil(m_subpageID), QStringLiteral("subpageID"));
}

// The separate keys must be read before "attributes". Were the setters to run last, a key missing
// from the archive would arrive as null and remove its entry from the restored dictionary.
QMLink QMLink::decodeWithCoder(platform::KeyedUnarchiver &coder)
{
    QMLink link;
    link.setHref(coder.decodeString(kHref));
    link.setAnchor(coder.decodeString(QStringLiteral("anchor")));
    link.setName(coder.decodeString(QStringLiteral("name")));
    link.setTarget(coder.decodeObject(kTarget));
    link.setTitle(coder.decodeString(kTitle));
    link.setRel(coder.decodeString(kRel));
    link.setInternal(coder.decodeBool(QStringLiteral("internal")));
    link.setAsset(coder.decodeInt(QStringLiteral("asset")));
    link.setSubpageID(coder.decodeString(QStringLiteral("subpageID")));
    const QVariant attributes = coder.decodeObject(QStringLiteral("attributes"));
    if (attributes.isValid()) {
        // Checked before toMap(), which yields an empty map for another type and would silently
        // wipe the attributes just set.
        if (attributes.metaType().id() != QMetaType::QVariantMap)
            coder.failWithReason(QStringLiteral("the link's \"attributes\" is not a dictionary"));
        link.setAttributes(attributes.toMap());
    }
    return link;
}

void QMLink::registerArchiving()
{
    // Makes repeated calls harmless: the load-time call and any later one register just once.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::AttributedString::allowAttributeValueClass(QStringLiteral("QMLink"));  // the value of "NSLink"
        platform::ClassRegistry &registry = platform::ClassRegistry::shared();
        registry.registerValueClass(QStringLiteral("QMLink"), {}, [](platform::KeyedUnarchiver &coder) {
            return QVariant::fromValue(decodeWithCoder(coder));
        });
        registry.registerValueEncoder(QMetaType::fromType<QMLink>(), QStringLiteral("QMLink"),
                                      [](const QVariant &value, platform::KeyedArchiver &coder) {
                                          value.value<QMLink>().encodeWithCoder(coder);
                                      });
    });
}
