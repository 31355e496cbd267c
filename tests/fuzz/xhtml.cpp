// Archived styled text converted to the XHTML a page shows, attached files
// written to a scratch folder.

#include "FuzzSupport.h"

#include "FHHTML.h"

#include "Platform/AttributedString.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qmfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    qmfuzz::read([&] {
        if (const std::optional<platform::AttributedString> text = platform::AttributedString::unarchive(bytes))
            FHHTML().exportAttributedString(*text, qmfuzz::emptyFolder(QStringLiteral("xhtml")), QStringLiteral("image"));
    });
    return 0;
}
