#pragma once
// One custom meta tag of a page: the page attributes' "Headers" list holds them,
// each writes one line of the page's head block, and a change of its name or
// content is announced through the attributes that own it ("MetaFields").
//
// Property-list form: {"Type", "Name", "Content", "Language"}, each key only when
// its field has a value. Archived form (class "QMMetaField"): the four strings as
// sequential objects in that order. The owner is never stored: a read or copied
// meta field has none until its attributes claim it.
//
// Owned through QMMetaFieldPtr by one attributes' list; the owner link is weak and
// empty once the attributes are gone. Main thread.

#include "Platform/KeyedArchive.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <memory>

class QMPageAttributes;
class QMMetaField;
using QMMetaFieldPtr = std::shared_ptr<QMMetaField>;

class QMMetaField : public platform::Archivable {
public:
    QMMetaField() = default;
    // The archived form.
    explicit QMMetaField(platform::KeyedUnarchiver &coder);

    static QMMetaFieldPtr metaFieldWithDictionary(const QVariantMap &dictionary);
    QVariantMap propertyList() const;
    // An independent copy without owner.
    QMMetaFieldPtr copy() const;

    // The field, or "" when it has no value.
    QString name() const;
    QString content() const;
    // Store the value unless it is the very one held (equal text held elsewhere
    // counts as a change), then announce "MetaFields" through the owner.
    void setName(const QString &name);
    void setContent(const QString &content);
    // Announces a change through the owner; the flag itself is not kept.
    void setChanged(bool changed);

    // Kept and stored; no part of the tag. A null string is no value.
    QString type() const { return m_type; }
    QString language() const { return m_language; }

    // `<meta name="NAME" content="CONTENT" />` and "\n\t\t"; name and content are
    // escaped for the attribute (a stored document must not inject markup into
    // every exported page), references already in them kept.
    QString text() const;

    // Claims the meta field for `attributes`; none is refused as an internal
    // inconsistency ("[QMMetaField setAttributes] passed nil").
    void setAttributes(QMPageAttributes *attributes);
    QMPageAttributes *attributes() const { return m_attributes; }

    QString archiveClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static void registerArchiving();

private:
    void announce();

    QString m_type;
    QString m_name;
    QString m_content;
    QString m_language;
    QPointer<QMPageAttributes> m_attributes;
};
