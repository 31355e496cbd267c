/*
 * Fetches the exporter's texts from the main bundle's "Export" table.
 */
#include "QMExportStrings.h"

#include "Platform/Bundle.h"

namespace QMExportStrings {

QString localized(const QString &key)
{
    return platform::Bundle::main().localizedString(key, {}, QStringLiteral("Export"));
}

}  // namespace QMExportStrings
