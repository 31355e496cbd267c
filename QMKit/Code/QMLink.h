#pragma once
// A link in styled text: the value of the text's link attribute ("NSLink").
// One model covers an outside address, a page of the same site (optionally one of
// the sub-pages its plug-in offers) and a file of the page's assets:
//
//   kind             internal  asset  "href" holds
//   outside address  false     0      the address
//   page             true      any    the page's unique ID (plus subpageID, anchor)
//   asset            false     1      the asset's URL as a string
//
// All HTML attributes of the anchor element live in one dictionary: the standard
// "href", "target", "title" and "rel" and any custom ones, which are written out
// as they stand. A copyable value; links compare by content.
//
// Archived as "QMLink" with the keys, in order: "attributes", "href", "anchor",
// "name", "target", "title", "rel", "internal" (boolean), "asset" (integer),
// "subpageID". Reading sets the separate keys through the setters, then replaces
// the whole dictionary by "attributes" when the archive has it, so archives made
// before the dictionary existed are rebuilt from the separate keys.

#include "Platform/Export.h"
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace platform

class TESSARINE_EXPORT QMLink {
public:
    // An empty attributes dictionary and no other values.
    QMLink() = default;
    // href := `href`, internal := `internal`, target := "self", no name, asset 0.
    QMLink(const QString &href, bool internal);

    // The standard attributes. A null string removes the key; the empty string is kept.
    QString href() const;
    void setHref(const QString &href);
    void setHREF(const QString &href) { setHref(href); }
    QString title() const;
    void setTitle(const QString &title);
    QString rel() const;
    void setRel(const QString &rel);
    // The "target" attribute as stored (normally a string: "self" is the same window).
    QVariant target() const;
    void setTarget(const QVariant &target);  // invalid removes the key

    // The name set, else the href, else the empty string.
    QString name() const;
    void setName(const QString &name);  // null: none
    // The stored name field alone (null when only the fallback applies).
    QString storedName() const { return m_name; }

    QString anchor() const { return m_anchor; }
    void setAnchor(const QString &anchor) { m_anchor = anchor; }
    QString subpageID() const { return m_subpageID; }
    void setSubpageID(const QString &subpageID) { m_subpageID = subpageID; }
    qint64 asset() const { return m_asset; }
    void setAsset(qint64 asset) { m_asset = asset; }
    bool internal() const { return m_internal; }
    void setInternal(bool internal) { m_internal = internal; }
    const QVariantMap &attributes() const { return m_attributes; }
    void setAttributes(const QVariantMap &attributes) { m_attributes = attributes; }

    bool operator==(const QMLink &) const = default;

    void encodeWithCoder(platform::KeyedArchiver &coder) const;
    // Throws platform::Exception "UnarchiveError" for values of the wrong kind.
    static QMLink decodeWithCoder(platform::KeyedUnarchiver &coder);
    // Registers "QMLink" with the shared class registry (done when the library loads).
    static void registerArchiving();

private:
    QString stringAttribute(const QString &key) const;
    void setStringAttribute(const QString &key, const QString &value);

    QString m_name;
    QVariantMap m_attributes;
    bool m_internal = false;
    qint64 m_asset = 0;
    QString m_subpageID;
    QString m_anchor;
};

Q_DECLARE_METATYPE(QMLink)
