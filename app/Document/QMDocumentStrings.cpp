/*
 * Looks texts up in the "Document" table of the main bundle.
 */
#include "QMDocumentStrings.h"

#include "Platform/Bundle.h"

QString QMDocumentStrings::localized(const QString &key)
{
    return platform::Bundle::main().localizedString(key, {}, QStringLiteral("Document"));
}
