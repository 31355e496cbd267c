/*
 * Finds the address in a web-location file, trying the file as a property list first and its
 * companion second. For the companion, the bytes go through two parsers in turn: one cuts the
 * resource fork out of the AppleDouble container, the other walks the fork's map to the first
 * matching resource. Both read through a bounds-checked reader whose empty result ends the parse,
 * so a truncated table gives no address instead of a partial one.
 */
#include "QMWebLocation.h"

#include "QMSiteSupport.h"

#include "Platform/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// Big-endian reads that fail instead of reading past the end.
class Reader {
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}

    bool has(qint64 offset, qint64 length) const
    {
        // Compares the length with what remains after the offset, since adding the two could
        // overflow. With 10 bytes, offset 8 and length 4, the test is 4 <= 2 and fails.
        return offset >= 0 && length >= 0 && offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    std::optional<quint32> u32(qint64 offset) const { return read(offset, 4); }
    std::optional<quint32> u24(qint64 offset) const { return read(offset, 3); }
    std::optional<quint32> u16(qint64 offset) const { return read(offset, 2); }
    std::optional<QByteArray> bytes(qint64 offset, qint64 length) const
    {
        if (!has(offset, length))
            return std::nullopt;
        return m_bytes.mid(offset, length);
    }

private:
    // Shifts the bytes in from the most significant end: 0x01 0x02 gives 1 * 256 + 2 = 258. The
    // quint8 cast keeps bytes of 0x80 and above from being sign-extended over the higher bits.
    std::optional<quint32> read(qint64 offset, int width) const
    {
        if (!has(offset, width))
            return std::nullopt;
        quint32 value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | quint8(m_bytes[offset + i]);
        return value;
    }

    // A reference, not a copy: the array must outlive the reader, so don't construct one from a
    // temporary.
    const QByteArray &m_bytes;
};

std::optional<QByteArray> readBounded(const QString &path)
{
    // Only regular files: a FIFO or device would block or never end.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > QMWebLocation::kMaxFileSize)
        return std::nullopt;
    // Asks for one byte beyond the limit, so a file that grew after the size check is noticed and
    // refused instead of being silently cut.
    QByteArray bytes = file.read(QMWebLocation::kMaxFileSize + 1);
    if (bytes.size() > QMWebLocation::kMaxFileSize)
        return std::nullopt;
    return bytes;
}

QString addressText(const QByteArray &bytes)
{
    // Stateless decoding counts a sequence cut off at the end as an error, so such bytes also take
    // the Latin-1 path, where each byte maps to one character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

}  // namespace

namespace QMWebLocation {

std::optional<QByteArray> firstURLResource(const QByteArray &fork)
{
    const Reader r(fork);
    const auto dataOffset = r.u32(0);
    const auto mapOffset = r.u32(4);
    if (!dataOffset || !mapOffset)
        return std::nullopt;
    const qint64 map = *mapOffset;
    const auto typeListOffset = r.u16(map + 24);
    if (!typeListOffset)
        return std::nullopt;
    const qint64 typeList = map + *typeListOffset;
    const auto typeCountMinusOne = r.u16(typeList);
    if (!typeCountMinusOne)
        return std::nullopt;
    // 0xFFFF is an empty type list.
    const qint64 typeCount = (*typeCountMinusOne + 1) & 0xFFFF;
    for (qint64 i = 0; i < typeCount; ++i) {
        // Entries of 8 bytes follow the 2-byte count, so the second one starts at typeList + 10.
        const qint64 entry = typeList + 2 + i * 8;
        const auto type = r.u32(entry);
        const auto countMinusOne = r.u16(entry + 4);
        const auto referenceListOffset = r.u16(entry + 6);
        if (!type || !countMinusOne || !referenceListOffset)
            return std::nullopt;
        if (*type != 0x75726C20)  // "url "
            continue;
        // Reference lists are measured from the type list, not from the map. The 3-byte data
        // offset sits at byte 5 of a reference, after the ID, name offset and attributes.
        const qint64 reference = typeList + *referenceListOffset;
        const auto resourceDataOffset = r.u24(reference + 5);
        if (!resourceDataOffset)
            return std::nullopt;
        const qint64 data = qint64(*dataOffset) + *resourceDataOffset;
        const auto length = r.u32(data);
        if (!length)
            return std::nullopt;
        // Skips the 4-byte length in front of the data. A length of zero gives an empty array,
        // which still counts as found.
        return r.bytes(data + 4, *length);
    }
    return std::nullopt;
}

std::optional<QByteArray> resourceForkOfAppleDouble(const QByteArray &appleDouble)
{
    const Reader r(appleDouble);
    // An empty optional differs from the number as well, so input shorter than 4 bytes also leaves
    // here.
    if (r.u32(0) != 0x00051607u)
        return std::nullopt;
    const auto count = r.u16(24);
    if (!count)
        return std::nullopt;
    for (qint64 i = 0; i < *count; ++i) {
        const qint64 entry = 26 + i * 12;
        const auto id = r.u32(entry);
        const auto offset = r.u32(entry + 4);
        const auto length = r.u32(entry + 8);
        if (!id || !offset || !length)
            return std::nullopt;
        if (*id == 2)
            return r.bytes(*offset, *length);
    }
    return std::nullopt;
}

std::optional<QString> grabWeblocResource(const QString &path)
{
    // An unreadable file, a list that doesn't parse and a "URL" that is no string all fall through
    // to the companion; an empty "URL" string is returned as it is.
    if (const std::optional<QByteArray> bytes = readBounded(path)) {
        const std::optional<QVariant> list = platform::plist::read(*bytes);
        if (list && list->typeId() == QMetaType::QVariantMap) {
            const QVariant url = list->toMap().value(QStringLiteral("URL"));
            if (url.typeId() == QMetaType::QString)
                return url.toString();
        }
    }
    const QString folder = QMSiteSupport::deletingLastPathComponent(path);
    const QString companion =
        QMSiteSupport::joinPath(folder, QStringLiteral("._") + QMSiteSupport::lastPathComponent(path));
    const std::optional<QByteArray> appleDouble = readBounded(companion);
    if (!appleDouble)
        return std::nullopt;
    const std::optional<QByteArray> fork = resourceForkOfAppleDouble(*appleDouble);
    const std::optional<QByteArray> resource = fork ? firstURLResource(*fork) : std::nullopt;
    if (!resource)
        return std::nullopt;
    return addressText(*resource);
}

}  // namespace QMWebLocation
