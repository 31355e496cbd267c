// Property lists, XML or binary. A list that reads must write back, in the format
// chosen for it, to bytes that read back to the same list.

#include "FuzzSupport.h"

#include "Platform/PropertyList.h"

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

void qmfuzz::readInput(const QByteArray &bytes)
{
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
}
