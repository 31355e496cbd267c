// Property lists, XML or binary. A list that reads must write back, in the format
// chosen for it, to bytes that read back to the same list.

#include "FuzzSupport.h"

#include "Platform/PropertyList.h"

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace plist = platform::plist;

namespace {

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "property list %s %s\n", what, qPrintable(detail));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qmfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    qmfuzz::read([&] {
        plist::Format detected = plist::Format::XML;
        const std::optional<QVariant> value = plist::read(bytes, &detected);
        if (!value)
            return;
        const plist::Format format = plist::writableFormat(*value, detected);
        QString why;
        const QByteArray written = plist::write(*value, format, false, &why);
        if (written.isEmpty())
            fail("read but not written:", why);
        const std::optional<QVariant> again = plist::read(written, nullptr, &why);
        if (!again)
            fail("written but not read back:", why);
        if (plist::write(*again, format) != written)
            fail("changed on the way back");
    });
    return 0;
}
