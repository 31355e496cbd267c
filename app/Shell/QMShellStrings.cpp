/*
 * Looks up interface texts in the main bundle's "Shell" table.
 */
#include "QMShellStrings.h"

#include "Platform/Bundle.h"

QString QMShellStrings::localized(const QString &key)
{
    return platform::Bundle::main().localizedString(key, {}, QStringLiteral("Shell"));
}
