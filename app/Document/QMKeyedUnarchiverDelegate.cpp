/*
 * Decides, per class the unarchiver cannot make, whether the placeholder stands in or the decoding
 * fails.
 */
#include "QMKeyedUnarchiverDelegate.h"

#include "QMPluginPlaceholder.h"

std::optional<QString> QMKeyedUnarchiverDelegate::cannotDecodeObjectOfClassName(platform::KeyedUnarchiver &,
                                                                                const QString &className,
                                                                                const QStringList &classes)
{
    if (!classes.contains(QStringLiteral("QMAbstractPlugin")) && (m_forced.isEmpty() || className != m_forced))
        return std::nullopt;
    // The static initialiser registers the placeholder once, before its name is first handed to
    // the unarchiver.
    static const bool registered = (QMPluginPlaceholder::registerClass(), true);
    (void)registered;
    m_missing.insert(className);
    return QString::fromLatin1(QMPluginPlaceholder::staticMetaObject.className());
}
