#include "Platform/PropertyList.h"
#include "Platform/Variant.h"

#include "Platform/Files.h"

#include <QFile>
#include <QHash>

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <string_view>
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
//
// libplist copies an object once for every reference to it, so the expanded tree is
// bounded in values and in bytes of text and data, both in proportion to the input.
// Each object is looked at once however often it is shared: its expanded size is
// kept, and a string's text is checked once, as a value or as a key.
class BinaryCheck
{
public:
    explicit BinaryCheck(const QByteArray &bytes)
        : d(reinterpret_cast<const uchar *>(bytes.constData()))
        , n(quint64(bytes.size()))
    {
    }

    std::optional<QString> run()
    {
        if (n < 8 + 32)
            return QStringLiteral("binary property list is truncated");
        const uchar *trailer = d + n - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = readBigEndian(trailer + 8, 8);
        const quint64 top = readBigEndian(trailer + 16, 8);
        m_tableOffset = readBigEndian(trailer + 24, 8);
        m_objectsEnd = n - 32;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_objectCount == 0
            || top >= m_objectCount || m_tableOffset < 8 || m_tableOffset >= m_objectsEnd
            || m_objectCount > (m_objectsEnd - m_tableOffset) / quint64(m_offsetSize))
            return QStringLiteral("binary property list has a damaged trailer");
        m_nodeLimit = kMaxExpansionBase + kMaxExpansion * m_objectCount;
        m_byteLimit = kMaxExpandedBytesBase + kMaxExpandedBytesPerByte * n;
        m_state.assign(m_objectCount, Unvisited);
        m_text.assign(m_objectCount, Text::Unchecked);
        m_nodes.assign(m_objectCount, 0);
        m_bytes.assign(m_objectCount, 0);
        return walk(top);
    }

private:
    enum : uchar { Unvisited, InProgress, Done };
    // What a string object holds; libplist would cut a key at U+0000, and an ASCII
    // string at its first NUL byte.
    enum class Text : uchar { Unchecked, Clean, HoldsNul, NotAString, Malformed };

    struct Frame {
        quint64 index, firstRef, refCount, next, nodes, bytes;
    };

    quint64 objectOffset(quint64 index) const
    {
        return readBigEndian(d + m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
    }

    // Where an object's payload starts and how many units it has (the count in the
    // marker's low nibble, or an integer object after it).
    bool sizedPayload(quint64 offset, quint64 &pos, quint64 &count) const
    {
        count = d[offset] & 0x0f;
        pos = offset + 1;
        if (count != 0x0f)
            return true;
        if (pos >= m_objectsEnd || (d[pos] >> 4) != 0x1 || (d[pos] & 0x0f) > 3)
            return false;
        const int size = 1 << (d[pos] & 0x0f);
        if (pos + 1 + quint64(size) > m_objectsEnd)
            return false;
        count = readBigEndian(d + pos + 1, size);
        pos += 1 + quint64(size);
        return true;
    }

    // A string object's text, or why it cannot be read as it is stored: libplist
    // would turn high bytes of an ASCII string and unpaired UTF-16 surrogates into
    // other text.
    Text checkText(quint64 index, QString *why) const
    {
        const quint64 offset = objectOffset(index);
        if (offset < 8 || offset >= m_objectsEnd)
            return Text::NotAString;
        const int type = d[offset] >> 4;
        if (type != 0x5 && type != 0x6)
            return Text::NotAString;
        quint64 pos = 0, count = 0;
        const quint64 unit = type == 0x6 ? 2 : 1;
        auto malformed = [&](const QString &reason) {
            if (why)
                *why = QStringLiteral("binary property list object %1 %2").arg(index).arg(reason);
            return Text::Malformed;
        };
        if (!sizedPayload(offset, pos, count) || count > (m_objectsEnd - pos) / unit)
            return malformed(QStringLiteral("is damaged"));
        bool nul = false;
        if (unit == 1) {
            for (quint64 i = 0; i < count; ++i) {
                if (d[pos + i] >= 0x80)
                    return malformed(QStringLiteral("is an ASCII string holding the byte 0x%1")
                                         .arg(d[pos + i], 2, 16, QLatin1Char('0')));
                if (d[pos + i] == 0)
                    return malformed(QStringLiteral("is an ASCII string holding a NUL byte"));
            }
            return Text::Clean;
        }
        for (quint64 i = 0; i < count; ++i) {
            const char16_t c = char16_t(readBigEndian(d + pos + 2 * i, 2));
            if (QChar::isHighSurrogate(c) && i + 1 < count
                && QChar::isLowSurrogate(char16_t(readBigEndian(d + pos + 2 * i + 2, 2)))) {
                ++i;
            } else if (QChar::isSurrogate(c)) {
                return malformed(QStringLiteral("is a UTF-16 string holding the unpaired surrogate U+%1")
                                     .arg(QString::number(uint(c), 16).toUpper()));
            } else if (c == 0) {
                nul = true;
            }
        }
        return nul ? Text::HoldsNul : Text::Clean;
    }

    Text text(quint64 index)
    {
        if (m_text[index] == Text::Unchecked)
            m_text[index] = checkText(index, nullptr);
        return m_text[index];
    }

    std::optional<QString> damaged(quint64 index) const
    {
        return QStringLiteral("binary property list object %1 is damaged").arg(index);
    }

    // Starts object `index`: a container's references, a leaf's bytes of text or data.
    std::optional<QString> push(quint64 index)
    {
        if (m_stack.size() >= size_t(kMaxDepth))
            return QStringLiteral("binary property list nests more than %1 levels deep").arg(kMaxDepth);
        const quint64 offset = objectOffset(index);
        if (offset < 8 || offset >= m_objectsEnd)
            return damaged(index);
        Frame frame{index, 0, 0, 0, 1, 0};
        const int type = d[offset] >> 4;
        quint64 pos = 0, count = 0;
        if (type == 0x4 || type == 0x5 || type == 0x6) {
            const quint64 unit = type == 0x6 ? 2 : 1;
            if (!sizedPayload(offset, pos, count) || count > (m_objectsEnd - pos) / unit)
                return damaged(index);
            if (type != 0x4 && text(index) == Text::Malformed) {
                QString why;
                checkText(index, &why);
                return why;
            }
            frame.bytes = count * unit;
        } else if (type == 0xA || type == 0xB || type == 0xC || type == 0xD) {
            if (!sizedPayload(offset, pos, count))
                return damaged(index);
            const quint64 perEntry = type == 0xD ? 2 : 1;
            if (count > (m_objectsEnd - pos) / quint64(m_refSize) / perEntry)
                return damaged(index);
            frame.firstRef = pos;
            frame.refCount = count * perEntry;
            // libplist asserts (and aborts) on a key that is not a string or holds NUL.
            for (quint64 k = 0; type == 0xD && k < count; ++k) {
                const quint64 key = readBigEndian(d + pos + k * quint64(m_refSize), m_refSize);
                if (key >= m_objectCount)
                    return damaged(index);
                const Text keyText = text(key);
                if (keyText == Text::Malformed) {
                    QString why;
                    checkText(key, &why);
                    return why;
                }
                if (keyText != Text::Clean)
                    return damaged(index);
            }
        }
        m_state[index] = InProgress;
        m_stack.push_back(frame);
        return std::nullopt;
    }

    // Adds a finished object's expanded size to the container that refers to it.
    std::optional<QString> add(Frame &parent, quint64 nodes, quint64 bytes) const
    {
        parent.nodes += nodes;
        parent.bytes += bytes;
        if (parent.nodes > m_nodeLimit)
            return QStringLiteral("binary property list expands to too many values");
        if (parent.bytes > m_byteLimit)
            return QStringLiteral("binary property list expands to more than %1 bytes of text and data").arg(m_byteLimit);
        return std::nullopt;
    }

    std::optional<QString> walk(quint64 top)
    {
        if (auto why = push(top))
            return why;
        while (!m_stack.empty()) {
            Frame &frame = m_stack.back();
            if (frame.next == frame.refCount) {
                const Frame done = frame;
                m_state[done.index] = Done;
                m_nodes[done.index] = done.nodes;
                m_bytes[done.index] = done.bytes;
                m_stack.pop_back();
                if (m_stack.empty())
                    return std::nullopt;
                if (auto why = add(m_stack.back(), done.nodes, done.bytes))
                    return why;
                continue;
            }
            const quint64 child = readBigEndian(d + frame.firstRef + frame.next * quint64(m_refSize), m_refSize);
            ++frame.next;
            if (child >= m_objectCount)
                return QStringLiteral("binary property list refers to object %1 of %2").arg(child).arg(m_objectCount);
            if (m_state[child] == InProgress)
                return QStringLiteral("binary property list contains a reference cycle");
            if (m_state[child] == Done) {
                if (auto why = add(frame, m_nodes[child], m_bytes[child]))
                    return why;
                continue;
            }
            if (auto why = push(child))
                return why;
        }
        return std::nullopt;
    }

    const uchar *d;
    const quint64 n;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
    quint64 m_objectsEnd = 0;
    quint64 m_nodeLimit = 0;
    quint64 m_byteLimit = 0;
    std::vector<uchar> m_state;
    std::vector<Text> m_text;
    std::vector<quint64> m_nodes;
    std::vector<quint64> m_bytes;
    std::vector<Frame> m_stack;
};

// libplist 2.2 reads XML with a scanner of its own that builds the tree without
// recursion but frees it recursively, also when it gives up halfway. This walks the
// input as that scanner does (where a tag name ends, quoted runs inside tags,
// declarations and internal DTD subsets, comments and CDATA inside values) and
// bounds the depth of the tree it would build. Where the scanner would give up for
// the shape of the text, so does this; values are left to it.
class XmlCheck
{
public:
    explicit XmlCheck(const QByteArray &bytes)
        : m_begin(bytes.constData())
        , p(bytes.constData())
        , end(bytes.constData() + bytes.size())
    {
    }

    std::optional<QString> run()
    {
        // XML cannot carry NUL; libplist would end a tag name at one, and turn the
        // rest of a value after one into more NULs.
        if (const void *nul = memchr(m_begin, 0, size_t(end - m_begin)))
            return QStringLiteral("XML property list holds a NUL byte at offset %1")
                .arg(static_cast<const char *>(nul) - m_begin);
        bool haveRoot = false;
        int depth = 0;      // of the container new values go into
        int openRoot = 0;   // 1 while a root written as "<array/>" or "<dict/>" takes values
        std::vector<char> path;  // the open "plist", "array" and "dict" elements
        while (p < end) {
            skipSpace();
            if (p >= end)
                break;
            if (*p != '<' || ++p >= end)
                return malformed();
            if (*p == '?') {
                findText("?>", true);
                if (!take("?>"))
                    return malformed();
                continue;
            }
            if (*p == '!') {
                if (!skipDeclaration())
                    return malformed();
                continue;
            }
            const char *name = p;
            findAny(" \r\n\t<>", false);
            if (p >= end)
                return malformed();
            const qsizetype nameLength = p - name;
            if (*p != '>')
                findAny("<>", true);
            if (p >= end || *p != '>')
                return malformed();
            const bool empty = p[-1] == '/';
            // The scanner keeps the name up to the "/" of "<x/>".
            qsizetype kept = nameLength;
            if (empty && p - 1 - name < kept)
                kept = p - 1 - name;
            ++p;
            const QByteArrayView tag(name, kept);

            if (tag == "plist") {
                if (path.empty() && haveRoot)
                    return std::nullopt;  // the scanner stops at a second top-level list
                if (empty)
                    return malformed();
                path.push_back('p');
                continue;
            }
            if (tag.startsWith('/')) {
                const char type = tag == "/plist" ? 'p' : tag == "/array" ? 'a' : tag == "/dict" ? 'd' : 0;
                if (path.empty() || path.back() != type)
                    return malformed();
                path.pop_back();
                if (type == 'p')
                    continue;
                if (--depth == 0 && !openRoot)
                    return std::nullopt;  // the root is closed and the scanner done
                continue;
            }
            const bool container = tag == "array" || tag == "dict";
            if (!container) {
                static const QByteArrayView scalars[] = {"integer", "real", "true", "false", "string", "key", "data", "date"};
                if (std::find(std::begin(scalars), std::end(scalars), tag) == std::end(scalars))
                    return malformed();
                if (!empty && !skipValueText(tag))
                    return malformed();
            }
            if (!haveRoot) {
                haveRoot = true;
                if (!container)
                    return std::nullopt;  // a lone value is the whole list
                if (empty)
                    openRoot = 1;
            }
            if (container && !empty) {
                path.push_back(tag == "array" ? 'a' : 'd');
                if (++depth + openRoot > kMaxDepth)
                    return QStringLiteral("property list nests more than %1 levels deep").arg(kMaxDepth);
            }
        }
        return std::nullopt;
    }

private:
    std::optional<QString> malformed() const
    {
        return QStringLiteral("not a property list: the XML is malformed near offset %1")
            .arg(std::min(p, end) - m_begin);
    }

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }

    bool at(const char *text) const
    {
        const size_t length = strlen(text);
        return size_t(end - p) >= length && memcmp(p, text, length) == 0;
    }

    bool take(const char *text)
    {
        if (!at(text))
            return false;
        p += strlen(text);
        return true;
    }

    // Past a quoted run starting at p: onto its closing quote, or to the end.
    void skipQuoted()
    {
        ++p;
        const void *quote = memchr(p, '"', size_t(end - p));
        p = quote ? static_cast<const char *>(quote) : end;
    }

    // To the next of `stops`, or the end; with `quotes`, quoted runs are passed over.
    void findAny(std::string_view stops, bool quotes)
    {
        while (p < end) {
            if (quotes && *p == '"') {
                skipQuoted();
                if (p >= end)
                    return;
            }
            if (stops.find(*p) != std::string_view::npos)
                return;
            ++p;
        }
    }

    // To the next `text`; the scanner looks no further than where the whole text
    // would still fit, and with `quotes` passes quoted runs over.
    void findText(const char *text, bool quotes)
    {
        const qsizetype length = qsizetype(strlen(text));
        while (end - p > length) {
            if (at(text))
                return;
            if (quotes && *p == '"') {
                skipQuoted();
                if (p >= end)
                    return;
            }
            ++p;
        }
    }

    // "<!--...-->" and "<!DOCTYPE ...>" between elements; p is at the "!".
    bool skipDeclaration()
    {
        if (end - p > 3 && at("!--")) {
            p += 3;
            findText("-->", false);
            return take("-->");
        }
        if (end - p > 8 && at("!DOCTYPE")) {
            p += 8;
            while (p < end) {
                findAny(" \t\r\n[>", true);
                if (p >= end)
                    return false;
                if (*p == '[') {
                    findText("]>", true);
                    return take("]>");
                }
                if (*p == '>') {
                    ++p;
                    return true;
                }
                skipSpace();
            }
            return true;
        }
        return false;
    }

    // A value's text with its comments and CDATA sections, and its closing tag.
    bool skipValueText(QByteArrayView tag)
    {
        for (;;) {
            const void *open = memchr(p, '<', size_t(end - p));
            if (!open)
                return false;
            p = static_cast<const char *>(open) + 1;
            if (p >= end)
                return false;
            if (*p == '/')
                break;
            if (*p != '!' || end - ++p <= 1)
                return false;
            if (at("--")) {
                p += 2;
                findText("-->", false);
                if (!take("-->"))
                    return false;
            } else if (*p == '[') {
                ++p;
                if (end - p <= 8 || !take("CDATA["))
                    return false;
                findText("]]>", false);
                if (!take("]]>"))
                    return false;
            } else {
                return false;
            }
        }
        ++p;
        if (end - p <= tag.size() || QByteArrayView(p, tag.size()) != tag)
            return false;
        p += tag.size();
        skipSpace();
        if (p >= end || *p != '>')
            return false;
        ++p;
        return true;
    }

    const char *m_begin;
    const char *p;
    const char *end;
};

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
        // libplist reads an ASCII string only up to a NUL; UTF-16 ones whole.
        const bool ascii =
            std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() != 0 && c.unicode() < 0x80; });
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

// XML 1.0 has no way to write these, not even as character references.
bool xmlCannotCarry(QChar c)
{
    const char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xfffe || u == 0xffff;
}

std::optional<QString> textXmlCannotCarry(const QString &text, const QString &what)
{
    const auto it = std::find_if(text.cbegin(), text.cend(), xmlCannotCarry);
    if (it == text.cend())
        return std::nullopt;
    return QStringLiteral("%1 holds U+%2, which XML property lists cannot carry (the binary format can)")
        .arg(what, QString::number(it->unicode(), 16).rightJustified(4, QLatin1Char('0')).toUpper());
}

struct Rules {
    bool allowUids = false;
    bool xml = false;  // text must be one XML can carry
};

std::optional<QString> validateValue(const QVariant &value, Rules rules, QStringList &path, const QString &container,
                                     int depth)
{
    auto at = [&]() {
        return path.isEmpty() ? QStringLiteral("the root value")
                              : QStringLiteral("the value at key path \"%1\" (in an %2)").arg(describePath(path), container);
    };
    switch (kindOf(value)) {
    case Kind::String:
        return rules.xml ? textXmlCannotCarry(value.toString(), at()) : std::nullopt;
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
        if (rules.allowUids)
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
                if (auto why = validateValue(list.at(i), rules, path, name, depth + 1))
                    return why;
                path.removeLast();
            }
        } else {
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                path.append(it.key());
                const QString key = QStringLiteral("the key at key path \"%1\" (in an NSDictionary)").arg(describePath(path));
                if (it.key().contains(QChar(0)))
                    return key + QStringLiteral(" is an NSString holding U+0000, which property lists here cannot carry");
                if (rules.xml) {
                    if (auto why = textXmlCannotCarry(it.key(), key))
                        return why;
                }
                if (auto why = validateValue(it.value(), rules, path, name, depth + 1))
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
    if (auto problem = binary ? BinaryCheck(bytes).run() : XmlCheck(bytes).run())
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
    QStringList path;
    if (auto why = validateValue(value, Rules{allowUids, format == Format::XML}, path, QString(), 0)) {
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
    return validateValue(value, Rules{allowUids, false}, path, QString(), 0);
}

bool isPropertyListValue(const QVariant &value)
{
    return !validate(value).has_value();
}

Format writableFormat(const QVariant &value, Format preferred)
{
    QStringList path;
    if (preferred == Format::XML && !validate(value) && validateValue(value, Rules{false, true}, path, QString(), 0))
        return Format::Binary;
    return preferred;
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
