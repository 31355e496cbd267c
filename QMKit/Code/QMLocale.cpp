/*
 * Reads the user's first preferred language from the global defaults domain, checking the type at
 * each step so that a missing or malformed entry falls back to English.
 */
#include "QMLocale.h"

#include "Platform/UserDefaults.h"

QString QMLocale::currentLanguageCode()
{
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const std::optional<QVariantMap> global = defaults.persistentDomain(platform::UserDefaults::globalDomainName());
    if (global) {
        const QVariant languages = global->value(QStringLiteral("AppleLanguages"));
        // A string list passes too, since toList turns it into variants.
        if (languages.typeId() == QMetaType::QVariantList || languages.typeId() == QMetaType::QStringList) {
            const QVariantList list = languages.toList();
            if (!list.isEmpty() && list.first().typeId() == QMetaType::QString && !list.first().toString().isEmpty())
                return list.first().toString();
        }
    }
    return QStringLiteral("en");
}
