#pragma once
// A reference to a user's file: its path plus alias data relative to a base path
// (usually the document), so that a moved file can be found again.
//
// Property-list form: {"Path": the path or "", "Alias": the alias data or empty
// data}. Archived form (keyed archives, class "QMFileReference"): two sequential
// objects, the path and then the alias data.

#include "Platform/Export.h"
#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <optional>

class TESSARINE_EXPORT QMFileReference {
public:
    QMFileReference() = default;

    // A reference to `path` with alias data relative to `base` (none for no base).
    static QMFileReference referenceTo(const QString &path, const QString &base = QString());
    // The "Path" and "Alias" entries that are present (the alias taken unchanged);
    // none when neither is.
    static std::optional<QMFileReference> referenceWithDictionary(const QVariantMap &dictionary);

    QVariantMap propertyList() const;

    QString path() const { return m_path; }
    // Stores `path` and replaces the alias by one relative to `base`; the alias is
    // empty when none can be made (for example when the file does not exist).
    void setPath(const QString &path, const QString &base = QString());
    // Empty when there is none.
    QByteArray alias() const { return m_alias; }
    void setAlias(const QByteArray &alias) { m_alias = alias; }

    // Whether there is a path and a file or folder exists there.
    bool pathExists() const;
    // The stored path when something exists there; else the path the alias
    // resolves to relative to `base`, which then becomes the stored path with a
    // fresh alias. None when nothing is found; the reference is then unchanged.
    std::optional<QString> resolveRelativeTo(const QString &base = QString());

    bool operator==(const QMFileReference &other) const = default;

    // Lets keyed archives hold QMFileReference values (a QVariant of this type).
    static void registerArchiving();

private:
    QString m_path;
    QByteArray m_alias;
};

Q_DECLARE_METATYPE(QMFileReference)
