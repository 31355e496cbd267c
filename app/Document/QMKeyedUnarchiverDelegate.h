#pragma once
// The unarchiver delegate of a page archive: a plug-in whose class is not
// installed (its recorded classes include "QMAbstractPlugin") decodes as an empty
// QMPluginPlaceholder, and its class name is recorded; any other class that
// cannot be decoded still fails the decoding. One delegate per archive and thread.

#include "Platform/KeyedArchive.h"

#include <QSet>
#include <QString>

class QMKeyedUnarchiverDelegate : public platform::KeyedUnarchiverDelegate {
public:
    QMKeyedUnarchiverDelegate() = default;
    // Also substitutes the placeholder for `className` whatever its recorded
    // classes (a second attempt at an archive that failed to decode).
    explicit QMKeyedUnarchiverDelegate(QString forcedClassName) : m_forced(std::move(forcedClassName)) {}

    std::optional<QString> cannotDecodeObjectOfClassName(platform::KeyedUnarchiver &unarchiver, const QString &className,
                                                         const QStringList &classes) override;

    // The class names that were replaced.
    const QSet<QString> &missing() const { return m_missing; }

private:
    QString m_forced;
    QSet<QString> m_missing;
};
