/*
 * Remembers a file by its path and by an alias, so that the file can be found again after the path
 * stops working. setPath() makes both together; resolveRelativeTo() tries the path first, then the
 * alias, and refreshes both when the alias leads somewhere. A reference can be stored as a
 * property list or through the keyed archiver, which needs registerArchiving() to have run first.
 */
#include "QMFileReference.h"

#include "QMPathUtilities.h"

#include "Platform/KeyedArchive.h"

#include <QFileInfo>
#include <mutex>

namespace {

const QString kPathKey = QStringLiteral("Path");
const QString kAliasKey = QStringLiteral("Alias");
const QString kClassName = QStringLiteral("QMFileReference");

}  // namespace

QMFileReference QMFileReference::referenceTo(const QString &path, const QString &base)
{
    QMFileReference reference;
    reference.setPath(path, base);
    return reference;
}

// None only when both keys are missing. An entry of the wrong type is skipped without error, so a
// numeric "Path" alone still gives a reference, with no path in it.
std::optional<QMFileReference> QMFileReference::referenceWithDictionary(const QVariantMap &dictionary)
{
    const QVariant path = dictionary.value(kPathKey);
    const QVariant alias = dictionary.value(kAliasKey);
    if (!path.isValid() && !alias.isValid())
        return std::nullopt;
    QMFileReference reference;
    if (path.typeId() == QMetaType::QString)
        reference.m_path = path.toString();
    if (alias.typeId() == QMetaType::QByteArray)
        reference.m_alias = alias.toByteArray();
    return reference;
}

// Both keys are always written with non-null values, so the difference between null and empty is
// lost here; the archive form keeps it.
QVariantMap QMFileReference::propertyList() const
{
    return {{kPathKey, m_path.isNull() ? QString(QLatin1String("")) : m_path},
            {kAliasKey, m_alias.isNull() ? QByteArray("") : m_alias}};
}

void QMFileReference::setPath(const QString &path, const QString &base)
{
    m_path = path;
    // When no alias can be made the old one is still dropped, so it cannot point to a different
    // file than the path.
    m_alias = QMPathUtilities::aliasForPathRelativeTo(path, base).value_or(QByteArray());
}

bool QMFileReference::pathExists() const
{
    // A relative path is tested against the process's working directory, not against a base.
    return !m_path.isEmpty() && QFileInfo::exists(m_path);
}

std::optional<QString> QMFileReference::resolveRelativeTo(const QString &base)
{
    if (pathExists())
        return m_path;
    if (m_alias.isEmpty())
        return std::nullopt;
    const std::optional<QString> found = QMPathUtilities::resolveAliasRelativeTo(m_alias, base, true);
    if (!found)
        return std::nullopt;
    // Stores the found path and a new alias for it, so the next call can succeed on the path
    // alone. A failed search leaves the reference unchanged.
    setPath(*found, base);
    return found;
}

void QMFileReference::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ClassRegistry &registry = platform::ClassRegistry::shared();
        registry.registerValueClass(kClassName, {}, [](platform::KeyedUnarchiver &coder) {
            // The two objects carry no keys, so they must be read in the order the encoder below
            // writes them: path, then alias.
            const QVariant path = coder.decodeObject();
            const QVariant alias = coder.decodeObject();
            if (path.isValid() && path.typeId() != QMetaType::QString)
                coder.failWithReason(QStringLiteral("the path of a file reference is not a string"));
            if (alias.isValid() && alias.typeId() != QMetaType::QByteArray)
                coder.failWithReason(QStringLiteral("the alias of a file reference is not data"));
            QMFileReference reference;
            // An invalid QVariant converts to a null string, matching the encoder, which writes
            // null members as invalid ones.
            reference.m_path = path.toString();
            reference.m_alias = alias.toByteArray();
            return QVariant::fromValue(reference);
        });
        registry.registerValueEncoder(QMetaType::fromType<QMFileReference>(), kClassName,
                                      [](const QVariant &value, platform::KeyedArchiver &coder) {
                                          const QMFileReference reference = value.value<QMFileReference>();
                                          coder.encodeObject(reference.m_path.isNull() ? QVariant() : QVariant(reference.m_path));
                                          coder.encodeObject(reference.m_alias.isNull() ? QVariant() : QVariant(reference.m_alias));
                                      });
    });
}
