#include "Platform/PropertyList_p.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform::plist::PropertyListPrivate {

namespace {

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

}  // namespace

std::optional<QString> checkBinaryInput(const QByteArray &bytes)
{
    return BinaryCheck(bytes).run();
}

std::optional<QString> checkXmlInput(const QByteArray &bytes)
{
    return XmlCheck(bytes).run();
}

}  // namespace platform::plist::PropertyListPrivate
