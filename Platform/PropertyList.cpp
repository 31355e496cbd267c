#include "Platform/PropertyList.h"
#include "Platform/Variant.h"

#include "Platform/Files.h"

#include <QFile>
#include <QHash>

#include <plist/plist.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::plist {

namespace {

constexpr qint64 kReferenceDateMSecsSinceEpoch = 978307200000LL;  // 2001-01-01T00:00:00Z
// Dates are limited to years 1 to 9999, what ISO 8601 text and other readers hold.
constexpr double kMaxDateSeconds = 1e12;

bool inDateRange(const QDateTime &date)
{
    const int year = date.toUTC().date().year();
    return date.isValid() && year >= 1 && year <= 9999;
}

struct NodeDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

quint64 readBigEndian(const uchar *p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// ---- Checks made before libplist parses: it recurses without limit, expands
// shared references into copies, and frees trees recursively. ----

// Binary layout: "bplist00", objects, offset table, 32-byte trailer.
std::optional<QString> checkBinaryStructure(const QByteArray &bytes)
{
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 n = quint64(bytes.size());
    if (n < 8 + 32)
        return QStringLiteral("binary property list is truncated");
    const uchar *trailer = d + n - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 top = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    const quint64 objectsEnd = n - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0 || top >= objectCount
        || tableOffset < 8 || tableOffset >= objectsEnd || objectCount > (objectsEnd - tableOffset) / quint64(offsetSize))
        return QStringLiteral("binary property list has a damaged trailer");

    auto objectOffset = [&](quint64 index) { return readBigEndian(d + tableOffset + index * quint64(offsetSize), offsetSize); };

    // Where an object's payload starts and how many units it has (the count in the
    // marker's low nibble, or an integer object after it).
    auto sizedPayload = [&](quint64 offset, quint64 &pos, quint64 &count) -> bool {
        count = d[offset] & 0x0f;
        pos = offset + 1;
        if (count != 0x0f)
            return true;
        if (pos >= objectsEnd || (d[pos] >> 4) != 0x1 || (d[pos] & 0x0f) > 3)
            return false;
        const int size = 1 << (d[pos] & 0x0f);
        if (pos + 1 + quint64(size) > objectsEnd)
            return false;
        count = readBigEndian(d + pos + 1, size);
        pos += 1 + quint64(size);
        return true;
    };

    auto isCleanString = [&](quint64 index) -> bool {
        const quint64 offset = objectOffset(index);
        if (offset < 8 || offset >= objectsEnd)
            return false;
        const int type = d[offset] >> 4;
        quint64 pos = 0, count = 0;
        if ((type != 0x5 && type != 0x6) || !sizedPayload(offset, pos, count))
            return false;
        const quint64 unit = type == 0x6 ? 2 : 1;
        if (count > (objectsEnd - pos) / unit)
            return false;
        for (quint64 i = 0; i < count; ++i)
            if (unit == 1 ? d[pos + i] == 0 : (d[pos + 2 * i] == 0 && d[pos + 2 * i + 1] == 0))
                return false;
        return true;
    };

    // The references held by container `index`; false when the object is damaged.
    auto references = [&](quint64 index, quint64 &firstRef, quint64 &refCount) -> bool {
        refCount = 0;
        const quint64 offset = objectOffset(index);
        if (offset < 8 || offset >= objectsEnd)
            return false;
        const uchar marker = d[offset];
        const int type = marker >> 4;
        if (type != 0xA && type != 0xB && type != 0xC && type != 0xD)
            return true;  // scalars hold no references
        quint64 count = 0, pos = 0;
        if (!sizedPayload(offset, pos, count))
            return false;
        const quint64 perEntry = type == 0xD ? 2 : 1;
        if (count > (objectsEnd - pos) / quint64(refSize) / perEntry)
            return false;
        firstRef = pos;
        refCount = count * perEntry;
        // libplist asserts (and aborts) on a key that is not a string or holds NUL.
        for (quint64 k = 0; type == 0xD && k < count; ++k) {
            const quint64 key = readBigEndian(d + pos + k * quint64(refSize), refSize);
            if (key >= objectCount || !isCleanString(key))
                return false;
        }
        return true;
    };

    const quint64 expansionLimit = kMaxExpansionBase + kMaxExpansion * objectCount;
    enum : uchar { Unvisited, InProgress, Done };
    std::vector<uchar> state(objectCount, Unvisited);
    std::vector<quint64> expanded(objectCount, 0);
    struct Frame {
        quint64 index, firstRef, refCount, next, size;
    };
    std::vector<Frame> stack;

    auto push = [&](quint64 index) -> std::optional<QString> {
        if (stack.size() >= size_t(kMaxDepth))
            return QStringLiteral("binary property list nests more than %1 levels deep").arg(kMaxDepth);
        Frame frame{index, 0, 0, 0, 1};
        if (!references(index, frame.firstRef, frame.refCount))
            return QStringLiteral("binary property list object %1 is damaged").arg(index);
        state[index] = InProgress;
        stack.push_back(frame);
        return std::nullopt;
    };

    if (auto why = push(top))
        return why;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.refCount) {
            const quint64 done = frame.index;
            const quint64 size = frame.size;
            state[done] = Done;
            expanded[done] = size;
            stack.pop_back();
            if (!stack.empty()) {
                stack.back().size += size;
                if (stack.back().size > expansionLimit)
                    return QStringLiteral("binary property list expands to too many values");
            }
            continue;
        }
        const quint64 child = readBigEndian(d + frame.firstRef + frame.next * quint64(refSize), refSize);
        ++frame.next;
        if (child >= objectCount)
            return QStringLiteral("binary property list refers to object %1 of %2").arg(child).arg(objectCount);
        if (state[child] == InProgress)
            return QStringLiteral("binary property list contains a reference cycle");
        if (state[child] == Done) {
            frame.size += expanded[child];
            if (frame.size > expansionLimit)
                return QStringLiteral("binary property list expands to too many values");
            continue;
        }
        if (auto why = push(child))
            return why;
    }
    return std::nullopt;
}

// Depth of <array> and <dict> elements, skipping comments, CDATA and declarations.
std::optional<QString> checkXmlDepth(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    auto startsWith = [&](const char *at, const char *text) {
        const size_t length = strlen(text);
        return size_t(end - at) >= length && memcmp(at, text, length) == 0;
    };
    auto skipPast = [&](const char *from, const char *terminator) -> const char * {
        const size_t length = strlen(terminator);
        for (const char *q = from; size_t(end - q) >= length; ++q)
            if (memcmp(q, terminator, length) == 0)
                return q + length;
        return end;
    };
    auto isNameEnd = [&](const char *at) { return at == end || *at == '>' || *at == '/' || isspace(uchar(*at)); };

    int depth = 0;
    while (p < end) {
        p = static_cast<const char *>(memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        if (startsWith(p, "<!--")) {
            p = skipPast(p + 4, "-->");
        } else if (startsWith(p, "<![CDATA[")) {
            p = skipPast(p + 9, "]]>");
        } else if (startsWith(p, "<?") || startsWith(p, "<!")) {
            p = skipPast(p + 2, ">");
        } else if (startsWith(p, "</")) {
            if ((startsWith(p + 2, "array") && isNameEnd(p + 7)) || (startsWith(p + 2, "dict") && isNameEnd(p + 6)))
                depth = std::max(0, depth - 1);
            p = skipPast(p + 2, ">");
        } else {
            const bool container = (startsWith(p + 1, "array") && isNameEnd(p + 6))
                                   || (startsWith(p + 1, "dict") && isNameEnd(p + 5));
            const char *close = skipPast(p + 1, ">");
            if (container && !(close - p >= 2 && close[-2] == '/')) {
                if (++depth > kMaxDepth)
                    return QStringLiteral("property list nests more than %1 levels deep").arg(kMaxDepth);
            }
            p = close;
        }
    }
    return std::nullopt;
}

// ---- Dates: libplist 2.2's accessors take int32 seconds (1933 to 2068) and
// truncate microseconds, but its binary codec stores the double exactly. Dates go
// through a one-object binary list so nothing is lost. ----

std::optional<double> exactDateSeconds(plist_t node)
{
    NodePtr copy(plist_copy(node));
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(copy.get(), &bin, &length);
    if (!bin)
        return std::nullopt;
    const QByteArray bytes(bin, qsizetype(length));
    plist_to_bin_free(bin);
    if (bytes.size() < 8 + 32)
        return std::nullopt;
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *trailer = d + bytes.size() - 32;
    const int offsetSize = trailer[6];
    const quint64 top = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || tableOffset + (top + 1) * quint64(offsetSize) > quint64(bytes.size()))
        return std::nullopt;
    const quint64 offset = readBigEndian(d + tableOffset + top * quint64(offsetSize), offsetSize);
    if (offset + 9 > quint64(bytes.size()) || d[offset] != 0x33)
        return std::nullopt;
    return std::bit_cast<double>(readBigEndian(d + offset + 1, 8));
}

plist_t makeDateNode(double seconds)
{
    QByteArray bin("bplist00");
    bin.append(char(0x33));
    appendBigEndian(bin, std::bit_cast<quint64>(seconds), 8);
    bin.append(char(8));                // offset table: the one object at 8
    bin.append(QByteArray(6, '\0'));    // trailer
    bin.append(char(1));                // offset size
    bin.append(char(1));                // reference size
    appendBigEndian(bin, 1, 8);         // objects
    appendBigEndian(bin, 0, 8);         // top object
    appendBigEndian(bin, 17, 8);        // offset table position
    plist_t node = nullptr;
    plist_from_bin(bin.constData(), uint32_t(bin.size()), &node);
    return node;
}

// libplist prints years below 1000 without padding ("1-01-01T..."), which other
// readers refuse. Text content cannot hold a raw "<date>", so this finds only dates.
QByteArray padXmlDateYears(QByteArray xml)
{
    static const QByteArray tag("<date>");
    for (qsizetype at = xml.indexOf(tag); at >= 0; at = xml.indexOf(tag, at + tag.size())) {
        const qsizetype year = at + tag.size();
        qsizetype digits = 0;
        while (year + digits < xml.size() && isdigit(uchar(xml.at(year + digits))))
            ++digits;
        if (digits > 0 && digits < 4)
            xml.insert(year, QByteArray(4 - digits, '0'));
    }
    return xml;
}

// ---- libplist tree to QVariant ----

std::optional<QVariant> fromNode(plist_t node, int depth, QString *why, bool allowUids)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(text, text ? qsizetype(length) : 0));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *data = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(data, data ? qsizetype(length) : 0));
    }
    case PLIST_DATE: {
        const std::optional<double> seconds = exactDateSeconds(node);
        const std::optional<QDateTime> date = seconds ? dateFromReferenceSeconds(*seconds) : std::nullopt;
        if (!date) {
            *why = QStringLiteral("property list holds a date out of range");
            return std::nullopt;
        }
        return QVariant(*date);
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        if (!allowUids)
            return QVariant(QVariantMap{{QStringLiteral("CF$UID"), static_cast<qint64>(value)}});
        return QVariant::fromValue(Uid{value});
    }
    case PLIST_ARRAY: {
        if (depth >= kMaxDepth) {
            *why = QStringLiteral("property list nests more than %1 levels deep").arg(kMaxDepth);
            return std::nullopt;
        }
        QVariantList list;
        list.reserve(qsizetype(plist_array_get_size(node)));
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            if (!item)
                break;
            std::optional<QVariant> value = fromNode(item, depth + 1, why, allowUids);
            if (!value) {
                free(iter);
                return std::nullopt;
            }
            list.append(std::move(*value));
        }
        free(iter);
        return QVariant(list);
    }
    case PLIST_DICT: {
        if (depth >= kMaxDepth) {
            *why = QStringLiteral("property list nests more than %1 levels deep").arg(kMaxDepth);
            return std::nullopt;
        }
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            const QString name = QString::fromUtf8(key);
            free(key);
            std::optional<QVariant> value = fromNode(item, depth + 1, why, allowUids);
            if (!value) {
                free(iter);
                return std::nullopt;
            }
            map.insert(name, std::move(*value));
        }
        free(iter);
        return QVariant(map);
    }
    default:
        *why = QStringLiteral("property list holds a node of unknown type");
        return std::nullopt;
    }
}

// ---- QVariant to libplist tree (the value has passed validate()) ----

enum class Kind { Invalid, String, Data, Date, Bool, Integer, Real, Array, Dictionary, UidValue, Other };

Kind kindOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return Kind::Invalid;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QByteArray:
        return Kind::Data;
    case QMetaType::QDateTime:
        return Kind::Date;
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Kind::Integer;
    case QMetaType::Double:
        return Kind::Real;
    case QMetaType::QVariantList:
        return Kind::Array;
    case QMetaType::QVariantMap:
        return Kind::Dictionary;
    default:
        return value.metaType() == QMetaType::fromType<Uid>() ? Kind::UidValue : Kind::Other;
    }
}

plist_t toNode(const QVariant &value, Format format)
{
    switch (kindOf(value)) {
    case Kind::String:
        return plist_new_string(value.toString().toUtf8().constData());
    case Kind::Data: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case Kind::Date: {
        double seconds = secondsSinceReferenceDate(value.toDateTime());
        // XML holds whole seconds; libplist would truncate toward zero, which
        // moves dates before 2001 forward.
        if (format == Format::XML)
            seconds = std::floor(seconds);
        return makeDateNode(seconds);
    }
    case Kind::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case Kind::Integer:
        return plist_new_uint(variant::isUnsignedInteger(value) ? value.toULongLong() : static_cast<uint64_t>(value.toLongLong()));
    case Kind::Real:
        return plist_new_real(value.toDouble());
    case Kind::UidValue:
        return plist_new_uid(value.value<Uid>().value);
    case Kind::Array: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList()) {
            plist_t node = toNode(item, format);
            if (!node) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, node);
        }
        return array;
    }
    case Kind::Dictionary: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            plist_t node = toNode(it.value(), format);
            if (!node) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), node);
        }
        return dict;
    }
    case Kind::Invalid:
    case Kind::Other:
        break;
    }
    return nullptr;
}

// ---- Binary writer. libplist 2.2's slows down faster than the tree grows (its
// uniquing table and output buffer), so binary lists are written here directly
// from the value, which has passed validate(). Equal strings are stored once. ----

int bytesFor(quint64 value)
{
    if (value <= 0xff)
        return 1;
    if (value <= 0xffff)
        return 2;
    if (value <= 0xffffffffULL)
        return 4;
    return 8;
}

int sizeExponent(int bytes)
{
    return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
}

// Non-negative integers take the fewest bytes; negative ones take eight, the only
// width other readers treat as signed.
void appendInteger(QByteArray &out, qint64 value)
{
    const int size = value < 0 ? 8 : bytesFor(quint64(value));
    out.append(char(0x10 | sizeExponent(size)));
    appendBigEndian(out, quint64(value), size);
}

// A type marker with its count in the low nibble, or after it as an integer object.
void appendMarker(QByteArray &out, int type, qsizetype count)
{
    if (count < 15) {
        out.append(char((type << 4) | int(count)));
        return;
    }
    out.append(char((type << 4) | 0x0f));
    appendInteger(out, qint64(count));
}

void appendDouble(QByteArray &out, int marker, double value)
{
    out.append(char(marker));
    appendBigEndian(out, std::bit_cast<quint64>(value), 8);
}

class BinaryWriter
{
public:
    QByteArray write(const QVariant &root)
    {
        const quint64 top = add(root);
        return finish(top);
    }

private:
    // An object is its bytes in m_payload (a container's marker and count), then,
    // for containers, its references m_refs[firstRef, firstRef + refCount).
    struct Object {
        qsizetype start = 0;
        qsizetype length = 0;
        size_t firstRef = 0;
        size_t refCount = 0;
    };

    quint64 begin()
    {
        m_objects.push_back(Object{m_payload.size(), 0, 0, 0});
        return quint64(m_objects.size() - 1);
    }

    quint64 end(quint64 index)
    {
        m_objects[index].length = m_payload.size() - m_objects[index].start;
        return index;
    }

    quint64 addString(const QString &text)
    {
        if (auto it = m_strings.constFind(text); it != m_strings.constEnd())
            return *it;
        const quint64 index = begin();
        bool ascii = true;
        for (QChar c : text) {
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            appendMarker(m_payload, 0x5, text.size());
            m_payload.append(text.toLatin1());
        } else {
            // Through UTF-8 and back, as the other formats carry text: a lone
            // surrogate becomes U+FFFD instead of a unit other readers refuse.
            const QString clean = QString::fromUtf8(text.toUtf8());
            appendMarker(m_payload, 0x6, clean.size());
            for (QChar c : clean)
                appendBigEndian(m_payload, c.unicode(), 2);
        }
        m_strings.insert(text, index);
        return end(index);
    }

    void setReferences(quint64 index, const std::vector<quint64> &refs)
    {
        m_objects[index].firstRef = m_refs.size();
        m_objects[index].refCount = refs.size();
        m_refs.insert(m_refs.end(), refs.begin(), refs.end());
    }

    quint64 add(const QVariant &value)
    {
        const Kind kind = kindOf(value);
        if (kind == Kind::String)
            return addString(value.toString());
        const quint64 index = begin();
        switch (kind) {
        case Kind::Data: {
            const QByteArray data = value.toByteArray();
            appendMarker(m_payload, 0x4, data.size());
            m_payload.append(data);
            break;
        }
        case Kind::Date:
            appendDouble(m_payload, 0x33, secondsSinceReferenceDate(value.toDateTime()));
            break;
        case Kind::Bool:
            m_payload.append(char(value.toBool() ? 0x09 : 0x08));
            break;
        case Kind::Integer:
            appendInteger(m_payload, variant::isUnsignedInteger(value) ? qint64(value.toULongLong()) : value.toLongLong());
            break;
        case Kind::Real:
            appendDouble(m_payload, 0x23, value.toDouble());
            break;
        case Kind::UidValue: {
            const quint64 uid = value.value<Uid>().value;
            const int size = bytesFor(uid);
            m_payload.append(char(0x80 | (size - 1)));
            appendBigEndian(m_payload, uid, size);
            break;
        }
        case Kind::Array: {
            const QVariantList list = value.toList();
            appendMarker(m_payload, 0xA, list.size());
            end(index);
            std::vector<quint64> refs;
            refs.reserve(size_t(list.size()));
            for (const QVariant &item : list)
                refs.push_back(add(item));
            setReferences(index, refs);
            return index;
        }
        case Kind::Dictionary: {
            const QVariantMap map = value.toMap();
            appendMarker(m_payload, 0xD, map.size());
            end(index);
            // All keys' references, then all values'.
            std::vector<quint64> refs(2 * size_t(map.size()));
            size_t i = 0;
            for (auto it = map.begin(); it != map.end(); ++it, ++i) {
                refs[i] = addString(it.key());
                refs[size_t(map.size()) + i] = add(it.value());
            }
            setReferences(index, refs);
            return index;
        }
        case Kind::String:
        case Kind::Invalid:
        case Kind::Other:
            break;
        }
        return end(index);
    }

    QByteArray finish(quint64 top)
    {
        const quint64 count = quint64(m_objects.size());
        const int refSize = bytesFor(count - 1);
        QByteArray out;
        out.reserve(qsizetype(8 + quint64(m_payload.size()) + m_refs.size() * quint64(refSize) + count * 8 + 32));
        out.append("bplist00", 8);
        std::vector<quint64> offsets;
        offsets.reserve(size_t(count));
        for (const Object &object : m_objects) {
            offsets.push_back(quint64(out.size()));
            out.append(m_payload.constData() + object.start, object.length);
            for (size_t r = 0; r < object.refCount; ++r)
                appendBigEndian(out, m_refs[object.firstRef + r], refSize);
        }
        const quint64 tableOffset = quint64(out.size());
        const int offsetSize = bytesFor(offsets.empty() ? 0 : offsets.back());
        for (quint64 offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(refSize));
        appendBigEndian(out, count, 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

    std::vector<Object> m_objects;
    QByteArray m_payload;
    std::vector<quint64> m_refs;
    QHash<QString, quint64> m_strings;
};

// ---- validate() ----

QString describePath(const QStringList &path)
{
    return path.join(QLatin1Char('/'));
}

std::optional<QString> validateValue(const QVariant &value, bool allowUids, QStringList &path, const QString &container,
                                     int depth)
{
    auto at = [&]() {
        return path.isEmpty() ? QStringLiteral("the root value")
                              : QStringLiteral("the value at key path \"%1\" (in an %2)").arg(describePath(path), container);
    };
    switch (kindOf(value)) {
    case Kind::String:
        if (value.toString().contains(QChar(0)))
            return QStringLiteral("%1 is an NSString holding U+0000, which property lists here cannot carry").arg(at());
        return std::nullopt;
    case Kind::Data:
    case Kind::Bool:
    case Kind::Real:
        return std::nullopt;
    case Kind::Date: {
        const QDateTime date = value.toDateTime();
        if (!inDateRange(date))
            return QStringLiteral("%1 is an invalid or out-of-range NSDate").arg(at());
        return std::nullopt;
    }
    case Kind::Integer:
        if (variant::isUnsignedInteger(value) && value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return QStringLiteral("%1 is an NSNumber (%2) above the largest signed 64-bit integer")
                .arg(at(), QString::fromLatin1(value.typeName()));
        return std::nullopt;
    case Kind::UidValue:
        if (allowUids)
            return std::nullopt;
        return QStringLiteral("%1 is a %2, which only keyed archives may hold").arg(at(), typeName(value));
    case Kind::Array:
    case Kind::Dictionary: {
        if (depth >= kMaxDepth)
            return QStringLiteral("%1 nests more than %2 levels deep").arg(at()).arg(kMaxDepth);
        const QString name = typeName(value);
        if (kindOf(value) == Kind::Array) {
            const QVariantList list = value.toList();
            for (qsizetype i = 0; i < list.size(); ++i) {
                path.append(QString::number(i));
                if (auto why = validateValue(list.at(i), allowUids, path, name, depth + 1))
                    return why;
                path.removeLast();
            }
        } else {
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                path.append(it.key());
                if (it.key().contains(QChar(0)))
                    return QStringLiteral("the key at key path \"%1\" (in an NSDictionary) is an NSString holding "
                                          "U+0000, which property lists here cannot carry")
                        .arg(describePath(path));
                if (auto why = validateValue(it.value(), allowUids, path, name, depth + 1))
                    return why;
                path.removeLast();
            }
        }
        return std::nullopt;
    }
    case Kind::Invalid:
    case Kind::Other:
        break;
    }
    return QStringLiteral("%1 is a %2, which is not a property-list type").arg(at(), typeName(value));
}


}  // namespace

double secondsSinceReferenceDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceDateMSecsSinceEpoch) / 1000.0;
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds)
        return std::nullopt;
    const qint64 msecs = std::llround(seconds * 1000.0) + kReferenceDateMSecsSinceEpoch;
    QDateTime date = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    if (!inDateRange(date))
        return std::nullopt;
    return date;
}

std::optional<QVariant> read(const QByteArray &bytes, Format *detected, QString *errorText, bool allowUids)
{
    QString why;
    auto fail = [&](const QString &reason) -> std::optional<QVariant> {
        if (errorText)
            *errorText = reason;
        return std::nullopt;
    };
    if (bytes.isEmpty())
        return fail(QStringLiteral("property list is empty"));
    if (quint64(bytes.size()) > std::numeric_limits<uint32_t>::max())
        return fail(QStringLiteral("property list is larger than 4 GiB"));
    const uint32_t length = uint32_t(bytes.size());
    const bool binary = plist_is_binary(bytes.constData(), length) != 0;
    if (auto problem = binary ? checkBinaryStructure(bytes) : checkXmlDepth(bytes))
        return fail(*problem);

    plist_t root = nullptr;
    if (binary)
        plist_from_bin(bytes.constData(), length, &root);
    else
        plist_from_xml(bytes.constData(), length, &root);
    if (!root)
        return fail(binary ? QStringLiteral("malformed binary property list")
                           : QStringLiteral("not a property list (neither binary nor valid XML)"));
    NodePtr owner(root);
    std::optional<QVariant> value = fromNode(root, 0, &why, allowUids);
    if (!value)
        return fail(why);
    if (detected)
        *detected = binary ? Format::Binary : Format::XML;
    return value;
}

QByteArray write(const QVariant &value, Format format, bool allowUids)
{
    return write(value, format, allowUids, nullptr);
}

QByteArray write(const QVariant &value, Format format, bool allowUids, QString *errorText)
{
    if (auto why = validate(value, allowUids)) {
        if (errorText)
            *errorText = *why;
        return {};
    }
    if (format == Format::Binary)
        return BinaryWriter().write(value);
    NodePtr root(toNode(value, format));
    if (!root) {
        if (errorText)
            *errorText = QStringLiteral("libplist could not build the property list");
        return {};
    }
    char *buffer = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &buffer, &length);
    if (!buffer || length == 0) {
        if (errorText)
            *errorText = QStringLiteral("libplist could not serialise the property list");
        return {};
    }
    QByteArray bytes(buffer, qsizetype(length));
    plist_to_xml_free(buffer);
    return padXmlDateYears(std::move(bytes));
}

std::optional<QString> validate(const QVariant &value, bool allowUids)
{
    QStringList path;
    return validateValue(value, allowUids, path, QString(), 0);
}

bool isPropertyListValue(const QVariant &value)
{
    return !validate(value).has_value();
}

QString typeName(const QVariant &value)
{
    switch (kindOf(value)) {
    case Kind::String:
        return QStringLiteral("NSString");
    case Kind::Data:
        return QStringLiteral("NSData");
    case Kind::Date:
        return QStringLiteral("NSDate");
    case Kind::Bool:
    case Kind::Integer:
    case Kind::Real:
        return QStringLiteral("NSNumber");
    case Kind::Array:
        return QStringLiteral("NSArray");
    case Kind::Dictionary:
        return QStringLiteral("NSDictionary");
    case Kind::Invalid:
        return QStringLiteral("nil");
    case Kind::UidValue:
    case Kind::Other:
        break;
    }
    return QString::fromLatin1(value.metaType().name());
}

std::optional<QVariant> readFile(const QString &path, MaybeError *error, Format *detected)
{
    auto failWith = [&](const Error &e) -> std::optional<QVariant> {
        setError(error, e);
        return std::nullopt;
    };
    // Regular files only: a FIFO would block the reader and a device never end.
    MaybeError failure;
    const std::optional<QByteArray> bytes = platform::readFile(path, &failure);
    if (!bytes)
        return failWith(failure.value_or(Error::fromErrno(EIO, path)));
    QString why;
    std::optional<QVariant> value = read(*bytes, detected, &why);
    if (!value)
        return failWith(Error::make(QStringLiteral("PropertyList"), 1, path + QStringLiteral(": ") + why));
    if (error)
        error->reset();
    return value;
}

MaybeError writeFile(const QString &path, const QVariant &value, Format format)
{
    QString why;
    const QByteArray bytes = write(value, format, false, &why);
    if (bytes.isEmpty())
        return Error::make(QStringLiteral("PropertyList"), 2,
                           QStringLiteral("Couldn't serialise property list for %1: %2").arg(path, why));
    return writeFileAtomically(path, bytes);
}

}  // namespace platform::plist
