// Archived styled text converted to the XHTML a page shows, attached files
// written to a scratch folder.

#include "FuzzSupport.h"

#include "FHHTML.h"

#include "Platform/AttributedString.h"

void qmfuzz::readInput(const QByteArray &bytes)
{
    if (const std::optional<platform::AttributedString> text = platform::AttributedString::unarchive(bytes))
        FHHTML().exportAttributedString(*text, emptyFolder(QStringLiteral("xhtml")), QStringLiteral("image"));
}
