// Keyed archives, unarchived as styled text is (its allow-list, its limits).

#include "FuzzSupport.h"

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
    qmfuzz::read([&] { platform::AttributedString::unarchive(bytes); });
    return 0;
}
