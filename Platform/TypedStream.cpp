/*
 * Turns a typedstream, a serial archive of objects, into a binary keyed archive and, on request,
 * into decoded values. Reader walks the bytes once and builds a Graph whose objects, classes and
 * strings name one another by index. Translator then walks that graph from its root and appends
 * keyed objects to a flat list, so the graph must outlive it. Both stages keep to the caller's
 * limits, and failures come out as exceptions, with a byte offset where one is known. The reader
 * must fill its tables in stream order, since later references count positions in them.
 */
#include "Platform/TypedStream.h"

#include "Platform/KeyedArchive_p.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// Single-byte heads, as signed values. Heads from kFirstTag to kLastTag are tags;
// every other head is a number of its own.
constexpr int kTagInteger2 = -127;
constexpr int kTagInteger4 = -126;
// Announces raw floating-point bytes. Without it a float or double is stored as a plain number, so
// 12.0 can take a single byte.
constexpr int kTagFloat = -125;
// Introduces something spelled out here for the first time, which also takes the next number in
// its table. Later mentions are references to that number.
constexpr int kTagNew = -124;
constexpr int kTagNil = -123;
constexpr int kTagEndOfObject = -122;
constexpr int kFirstTag = -128;
constexpr int kLastTag = -111;
// References start just above the tags: head -110 names entry 0, -108 names entry 2 and 127 names
// entry 237. Higher entries use the two-byte or four-byte number form, so a stored 128 names entry
// 238.
constexpr qint64 kFirstReference = -110;
constexpr int kStreamerVersion = 4;

// The spelling of the signature tells the byte order. Both spellings have 11 bytes, which lets
// readHeader check the length against either one.
const QByteArray kSignatureBigEndian = QByteArrayLiteral("typedstream");
const QByteArray kSignatureLittleEndian = QByteArrayLiteral("streamtyped");

QString str(const char *text)
{
    return QString::fromLatin1(text);
}

// Offsets count from the start of the typedstream, so a message can be matched with the file's
// bytes. This never returns, which lets callers go on without a fallback value.
[[noreturn]] void failAt(qsizetype offset, const QString &reason)
{
    throw Exception(kUnarchiveErrorName, QStringLiteral("typedstream offset %1: %2").arg(offset).arg(reason));
}

// ---- The graph a typedstream holds -----------------------------------------------

// One typed value as read. `index` is an object, class or string index, by kind.
struct Value {
    // Text comes from C strings, selectors and the other shared strings, and turns into a QString.
    // Bytes come from character arrays and '+' strings and stay raw until the class that holds
    // them decides what they are.
    enum Kind : quint8 { Integer, Real, Bytes, Text, Object, Nil, ClassName };
    union {
        qint64 integer;
        double real;
        qint64 index;
    };
    quint32 offset = 0;
    Kind kind = Nil;
    // The encoding character is kept beside the kind because a nil loses its kind:
    // attributedString and color still need to know that a nil stood in an object's place.
    char type = 0;
    Value() : integer(0) {}
};

struct Object {
    // Stays -1 until the object has been read to its end, since readObject fills in the class and
    // the values last.
    qint64 classIndex = -1;
    qsizetype offset = 0;
    std::vector<Value> values;
};

struct ClassEntry {
    QString name;
    qint64 version = 0;
    // -1 ends the chain. It is also what a class holds while its own superclass is still being
    // read.
    qint64 superclass = -1;
};

// An entry of the table that object, class and C-string references count in.
struct SharedEntry {
    enum Kind : quint8 { ObjectEntry, ClassEntryKind, CString } kind;
    // Counts in the graph's objects, classes or strings, as the kind says. A reader must check the
    // kind first, because the same number means something else in each of the three lists.
    qint64 index;
};

struct Graph {
    // Links are indices and not pointers, because these lists grow while earlier entries are
    // already referred to. The links may form a cycle, which the translator reports.
    std::vector<Object> objects;
    std::vector<ClassEntry> classes;
    QList<QByteArray> strings;  // text of Bytes and Text values
    Value root;
};

// A parsed type encoding.
struct Type {
    // For example "{P=f[4i]}" becomes a '{' with two members: an 'f' that takes at least 1 byte
    // and a '[' with count 4 that takes at least 4, so the struct's minBytes is 5.
    char code = 0;
    qint64 count = 0;          // arrays
    std::vector<Type> members; // struct members; the element of an array; the target of a pointer
    qint64 minBytes = 1;       // the fewest input bytes a value of this type takes
};

// Both operands must be zero or more. The division tests for overflow before it can happen, and a
// product that does not fit becomes the largest qint64, which then fails the comparison with the
// bytes left.
qint64 saturatingMultiply(qint64 a, qint64 b)
{
    if (a == 0 || b == 0)
        return 0;
    return a > std::numeric_limits<qint64>::max() / b ? std::numeric_limits<qint64>::max() : a * b;
}

// Expects operands of zero or more, like saturatingMultiply, so the subtraction cannot itself
// overflow.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

bool isIntegerCode(char code)
{
    // strchr also finds the terminating zero of its list, so a zero code has to be ruled out
    // separately.
    return std::strchr("cCsSiIlLqQB", code) != nullptr && code != 0;
}

bool isUnsignedCode(char code)
{
    return std::strchr("CSILQ", code) != nullptr && code != 0;
}

// ---- Reading -----------------------------------------------------------------------

class Reader {
public:
    // Keeps references to both arguments, so they must outlive the reader. The clock starts here
    // and covers the whole read.
    Reader(const QByteArray &data, const TypedStreamLimits &limits) : m_data(data), m_limits(limits)
    {
        m_timer.start();
    }

    // Works once per Reader, since the finished graph is moved out at the end. The size check
    // comes first, before any byte is looked at. Only the first object is read; whatever follows
    // it in the data is not looked at.
    Graph read()
    {
        if (m_data.size() > m_limits.archive.maxBytes)
            failAt(0, QStringLiteral("the archive has %1 bytes, more than the %2 allowed")
                          .arg(m_data.size())
                          .arg(m_limits.archive.maxBytes));
        readHeader();
        std::vector<Value> values;
        const qsizetype offset = m_pos;
        const qint64 encoding = readSharedString();
        if (encoding < 0 || m_graph.strings.at(encoding) != "@")
            failAt(offset, str("the archive does not begin with an object"));
        // The encoding "@" holds one type that pushes exactly one value, so front() exists even
        // when the root is nil.
        readValues(encoding, values, 0);
        m_graph.root = values.front();
        return std::move(m_graph);
    }

private:
    [[noreturn]] void fail(const QString &reason) const { failAt(m_pos, reason); }

    void need(qsizetype bytes, const char *what) const
    {
        // Compares with the bytes left instead of adding to m_pos, so a huge count cannot overflow
        // the sum.
        if (bytes > m_data.size() - m_pos)
            fail(QStringLiteral("the data ends inside %1").arg(QLatin1String(what)));
    }

    quint64 readRaw(int bytes, const char *what)
    {
        need(bytes, what);
        quint64 value = 0;
        const auto *p = reinterpret_cast<const unsigned char *>(m_data.constData()) + m_pos;
        // Puts the most significant byte first whatever the machine's own order. The bytes 01 02
        // give 258 in a big-endian stream and 513 in a little-endian one.
        for (int i = 0; i < bytes; ++i)
            value |= quint64(p[m_bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
        m_pos += bytes;
        return value;
    }

    int readHead(const char *what)
    {
        need(1, what);
        // The cast to signed char matters where plain char is unsigned: byte 0x84 must become -124
        // to match its tag.
        return static_cast<signed char>(m_data.at(m_pos++));
    }

    // A number whose head has been read; `width` gets the bytes of its form.
    qint64 numberFromHead(int head, int *width = nullptr)
    {
        int bytes = 1;
        qint64 value = head;
        if (head == kTagInteger2) {
            bytes = 2;
            // The narrowing cast restores the sign, since readRaw gives an unsigned value: 0xfffe
            // becomes -2. The four-byte form does the same at its own width.
            value = qint16(readRaw(2, "a two-byte number"));
        } else if (head == kTagInteger4) {
            bytes = 4;
            value = qint32(readRaw(4, "a four-byte number"));
        } else if (head >= kFirstTag && head <= kLastTag) {
            // No more bytes were taken on this path, so m_pos - 1 is still the position of the
            // head.
            failAt(m_pos - 1, QStringLiteral("tag 0x%1 stands where a number belongs").arg(head & 0xff, 2, 16, QLatin1Char('0')));
        }
        if (width)
            *width = bytes;
        return value;
    }

    qint64 readNumber(const char *what) { return numberFromHead(readHead(what)); }

    // The index a reference head (and what follows it) names in a table of `size`.
    qint64 referenceFromHead(int head, qsizetype size, const char *table)
    {
        // Taken before numberFromHead, which may move m_pos past two or four more bytes. The error
        // should point at the head.
        const qsizetype offset = m_pos - 1;
        const qint64 index = numberFromHead(head) - kFirstReference;
        // The range check is what lets callers index their table with the result directly. With 3
        // entries, heads -110 to -108 pass and -107 fails.
        if (index < 0 || index >= size)
            failAt(offset, QStringLiteral("reference %1 to a %2 that has not appeared (%3 so far)")
                               .arg(index)
                               .arg(QLatin1String(table))
                               .arg(size));
        return index;
    }

    // Must run before any other number of more than one byte is read, because it settles
    // m_bigEndian.
    void readHeader()
    {
        const int version = readHead("the header");
        if (version != kStreamerVersion)
            failAt(0, QStringLiteral("streamer version %1, not %2: not a typedstream this reader knows").arg(version).arg(kStreamerVersion));
        const qint64 length = readNumber("the header");
        if (length != kSignatureBigEndian.size())
            failAt(1, str("the header's signature is not 11 bytes long"));
        need(length, "the header's signature");
        const QByteArray signature = m_data.mid(m_pos, length);
        if (signature == kSignatureBigEndian)
            m_bigEndian = true;
        else if (signature == kSignatureLittleEndian)
            m_bigEndian = false;
        else
            failAt(1, str("the header has neither signature \"typedstream\" nor \"streamtyped\""));
        m_pos += length;
        // The value is not used, but it has to be read so that m_pos lands on the first type
        // encoding.
        readNumber("the header's system version");
    }

    // Counts each call of readValue, wrappers such as structs and pointers included, so types that
    // consume no input are still bounded. The clock is asked only once in 1024 values to keep the
    // check cheap.
    void tick()
    {
        if (++m_values > m_limits.archive.maxValues)
            fail(QStringLiteral("the archive holds more than %1 values").arg(m_limits.archive.maxValues));
        if ((m_values & 0x3ff) == 0 && m_timer.elapsed() > m_limits.maxTime.count())
            fail(QStringLiteral("reading took longer than %1 ms").arg(m_limits.maxTime.count()));
    }

    // Equal texts are stored again each time; an index stands for one appearance in the stream,
    // not for a distinct text.
    qint64 addString(QByteArray bytes)
    {
        m_graph.strings.append(std::move(bytes));
        return m_graph.strings.size() - 1;
    }

    // Bytes with their count; none for nil. `head` read already.
    std::optional<QByteArray> unsharedStringFromHead(int head)
    {
        if (head == kTagNil)
            return std::nullopt;
        const qsizetype offset = m_pos - 1;
        const qint64 length = numberFromHead(head);
        // The sign must be checked on its own: need() would let a negative length through, as it
        // is never more than the bytes left.
        if (length < 0)
            failAt(offset, QStringLiteral("a string of %1 bytes").arg(length));
        need(length, "a string");
        QByteArray bytes = m_data.mid(m_pos, length);
        m_pos += length;
        return bytes;
    }

    // An index into m_sharedStrings; -1 for nil.
    qint64 readSharedString()
    {
        const int head = readHead("a shared string");
        if (head == kTagNil)
            return -1;
        if (head == kTagNew) {
            const std::optional<QByteArray> bytes = unsharedStringFromHead(readHead("a shared string"));
            // Nil is written as a tag of its own in the first head. After the new tag there has to
            // be a text, because the string is about to take a number.
            if (!bytes)
                fail(str("a new shared string is nil"));
            // Checked before the append, so the limit stops the table from growing past it.
            addSharedEntry();
            m_sharedStrings.append(addString(*bytes));
            return m_sharedStrings.last();
        }
        // Resolves twice: the reference gives a position among the shared strings, and that entry
        // gives the index into the graph's strings, which also hold other texts.
        return m_sharedStrings.at(referenceFromHead(head, m_sharedStrings.size(), "shared string"));
    }

    void addSharedEntry()
    {
        // Both tables count together against one limit, although references into them are numbered
        // apart.
        if (qsizetype(m_shared.size()) + m_sharedStrings.size() >= m_limits.archive.maxObjects)
            fail(QStringLiteral("the archive holds more than %1 objects and strings").arg(m_limits.archive.maxObjects));
    }

    // ---- Type encodings

    Type parseType(const QByteArray &encoding, qsizetype &at, int depth, qsizetype offset)
    {
        if (depth > m_limits.maxTypeEncodingDepth)
            failAt(offset, QStringLiteral("the type encoding \"%1\" nests more than %2 levels deep")
                               .arg(QString::fromLatin1(encoding.left(64)))
                               .arg(m_limits.maxTypeEncodingDepth));
        // Quotes at most 64 characters, so a huge encoding does not end up whole in the message.
        auto bad = [&]() {
            failAt(offset, QStringLiteral("the type encoding \"%1\" cannot be read").arg(QString::fromLatin1(encoding.left(64))));
        };
        // Qualifiers (const, in, out, ...) change nothing stored.
        while (at < encoding.size() && std::strchr("rnNoORV", encoding.at(at)) && encoding.at(at) != 0)
            ++at;
        if (at >= encoding.size())
            bad();
        Type type;
        type.code = encoding.at(at++);
        switch (type.code) {
        case '{': {
            // Skips the struct's name, which is not kept. "{P=ff}" gives two members, while a bare
            // "{P}" gives none and takes no bytes.
            while (at < encoding.size() && encoding.at(at) != '=' && encoding.at(at) != '}')
                ++at;
            if (at >= encoding.size())
                bad();
            if (encoding.at(at) == '=')
                ++at;
            // Starts at zero because a struct has no head of its own in the stream; its size is
            // that of its members.
            type.minBytes = 0;
            while (at < encoding.size() && encoding.at(at) != '}') {
                type.members.push_back(parseType(encoding, at, depth + 1, offset));
                type.minBytes = saturatingAdd(type.minBytes, type.members.back().minBytes);
            }
            if (at >= encoding.size())
                bad();
            ++at;
            break;
        }
        case '[': {
            qint64 count = 0;
            bool digits = false;
            while (at < encoding.size() && encoding.at(at) >= '0' && encoding.at(at) <= '9') {
                // Saturates so that an absurdly long count stays large and is refused by the size
                // check in readValue, where a wrapped one could look small.
                count = saturatingAdd(saturatingMultiply(count, 10), encoding.at(at) - '0');
                digits = true;
                ++at;
            }
            if (!digits)
                bad();
            type.count = count;
            type.members.push_back(parseType(encoding, at, depth + 1, offset));
            if (at >= encoding.size() || encoding.at(at) != ']')
                bad();
            ++at;
            const Type &element = type.members.front();
            // A character array is stored as raw bytes, one each, with no heads. Other elements
            // are stored as full values with heads, so their minimum is multiplied by the count:
            // "[8s]" needs at least 8 bytes.
            if (element.code == 'c' || element.code == 'C')
                type.minBytes = count;
            else if (element.minBytes == 0 && count > 0)
                failAt(offset, QStringLiteral("the type encoding \"%1\" has an array of values that take no room")
                                   .arg(QString::fromLatin1(encoding.left(64))));
            else
                type.minBytes = saturatingMultiply(count, element.minBytes);
            break;
        }
        case '^':
            type.members.push_back(parseType(encoding, at, depth + 1, offset));
            // A pointer stores nothing of its own; the value it points to follows in its place.
            type.minBytes = type.members.front().minBytes;
            break;
        default:
            if (!isIntegerCode(type.code) && !std::strchr("fd*@#:%+", type.code))
                failAt(offset, QStringLiteral("the type encoding \"%1\" holds the type '%2', which typedstreams do not store")
                                   .arg(QString::fromLatin1(encoding.left(64)), QString::fromLatin1(QByteArray(1, type.code))));
        }
        return type;
    }

    // Parses an encoding once and keeps the result under its string index, so repeated references
    // to a shared encoding cost one lookup. The returned reference must survive nested reads that
    // add encodings; unordered_map keeps references to its elements valid when it grows.
    const std::vector<Type> &typesOf(qint64 encoding, qsizetype offset)
    {
        auto it = m_types.find(encoding);
        if (it == m_types.end()) {
            const QByteArray &text = m_graph.strings.at(encoding);
            std::vector<Type> types;
            qsizetype at = 0;
            // An encoding may list several types in a row: "i@" gives two, and the stream then
            // holds their values one after the other.
            while (at < text.size())
                types.push_back(parseType(text, at, 0, offset));
            if (types.empty())
                failAt(offset, str("an empty type encoding"));
            it = m_types.emplace(encoding, std::move(types)).first;
        }
        return it->second;
    }

    // ---- Values

    void readValues(qint64 encoding, std::vector<Value> &values, int depth)
    {
        const qsizetype offset = m_pos;
        // Reading an '@' here can come back into this method through readObject, so the loop runs
        // while m_types may be growing.
        for (const Type &type : typesOf(encoding, offset))
            readValue(type, values, depth);
    }

    void readValue(const Type &type, std::vector<Value> &values, int depth)
    {
        // Refuses impossible sizes before any loop or copy starts. An "[1000i]" with 20 bytes left
        // fails here and not after 20 elements.
        if (type.minBytes > m_data.size() - m_pos)
            fail(QStringLiteral("a value that needs at least %1 bytes, where %2 are left").arg(type.minBytes).arg(m_data.size() - m_pos));
        tick();
        Value value;
        value.offset = quint32(m_pos);
        value.type = type.code;
        switch (type.code) {
        case '{':
            // Members go straight into the same list, so a struct leaves no value of its own:
            // "{P=ff}" adds two numbers. The depth is unchanged because type nesting was already
            // bounded when the encoding was parsed.
            for (const Type &member : type.members)
                readValue(member, values, depth);
            return;
        case '^':
            readValue(type.members.front(), values, depth);
            return;
        case '[': {
            const Type &element = type.members.front();
            if (element.code == 'c' || element.code == 'C') {
                // Kept as one value whatever the count, so a 5-byte text is a single Bytes entry.
                // Other arrays add one value or more for each element.
                need(type.count, "an array of bytes");
                value.kind = Value::Bytes;
                value.index = addString(m_data.mid(m_pos, type.count));
                m_pos += type.count;
                values.push_back(value);
            } else {
                for (qint64 i = 0; i < type.count; ++i)
                    readValue(element, values, depth);
            }
            return;
        }
        case 'f':
        case 'd': {
            const int head = readHead("a number");
            value.kind = Value::Real;
            if (head == kTagFloat) {
                if (type.code == 'f') {
                    // Goes through an integer and memcpy because readRaw has already put the bytes
                    // in order; the bit pattern is then taken over unchanged.
                    const quint32 bits = quint32(readRaw(4, "a float"));
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    value.real = f;
                } else {
                    const quint64 bits = readRaw(8, "a double");
                    std::memcpy(&value.real, &bits, sizeof value.real);
                }
            } else {
                // The short form of a whole number. The kind is still Real, so later code need not
                // care which form was stored.
                value.real = double(numberFromHead(head));
            }
            break;
        }
        case '*': {
            const int head = readHead("a C string");
            if (head == kTagNil) {
                value.kind = Value::Nil;
            } else if (head == kTagNew) {
                const std::optional<QByteArray> bytes = unsharedStringFromHead(readHead("a C string"));
                value.kind = bytes ? Value::Text : Value::Nil;
                // The entry is made even when the new string turns out to be nil, because later
                // references count it all the same.
                addSharedEntry();
                value.index = addString(bytes.value_or(QByteArray()));
                m_shared.push_back(SharedEntry{SharedEntry::CString, value.index});
            } else {
                const SharedEntry &entry = m_shared.at(size_t(referenceFromHead(head, qsizetype(m_shared.size()), "object")));
                // C strings share their numbering with objects and classes, so a valid number can
                // still name the wrong kind.
                if (entry.kind != SharedEntry::CString)
                    fail(str("a C string refers to an object or class"));
                value.kind = Value::Text;
                value.index = entry.index;
            }
            break;
        }
        case '%':
        case ':': {
            // Selectors and '%' strings use the shared string table, the one that also holds type
            // encodings and class names, not the table of C strings.
            const qint64 string = readSharedString();
            value.kind = string < 0 ? Value::Nil : Value::Text;
            value.index = string;
            break;
        }
        case '+': {
            // These strings are written out in full each time and take no number in either table.
            const std::optional<QByteArray> bytes = unsharedStringFromHead(readHead("a string"));
            value.kind = bytes ? Value::Bytes : Value::Nil;
            if (bytes)
                value.index = addString(*bytes);
            break;
        }
        case '@': {
            // Only a nested object adds to the depth. readObject compares it with the limit for
            // new objects, since a reference does not recurse.
            const qint64 object = readObject(depth + 1);
            value.kind = object < 0 ? Value::Nil : Value::Object;
            value.index = object;
            break;
        }
        case '#': {
            const qint64 classIndex = readClass(0);
            value.kind = classIndex < 0 ? Value::Nil : Value::ClassName;
            value.index = classIndex;
            break;
        }
        default: {
            int width = 1;
            value.kind = Value::Integer;
            value.integer = numberFromHead(readHead("a number"), &width);
            // A one-byte or wider form is read as signed, so a large unsigned value arrives
            // negative. Masking to the stored width restores it: -56 in one byte becomes 200, and
            // -1 in four bytes becomes 4294967295.
            if (isUnsignedCode(type.code) && value.integer < 0)
                value.integer &= (width == 1 ? 0xff : width == 2 ? 0xffff : 0xffffffffLL);
            break;
        }
        }
        values.push_back(value);
    }

    // An index into m_graph.classes; -1 for nil (the end of a chain).
    qint64 readClass(int chainLength)
    {
        const int head = readHead("a class");
        if (head == kTagNil)
            return -1;
        if (head != kTagNew) {
            const SharedEntry &entry = m_shared.at(size_t(referenceFromHead(head, qsizetype(m_shared.size()), "object")));
            if (entry.kind != SharedEntry::ClassEntryKind)
                fail(str("a class refers to an object or C string"));
            // A known class brings its whole chain with it, so nothing more follows in the stream
            // for it.
            return entry.index;
        }
        // Each new superclass is one more level of recursion, so this bounds the stack.
        if (chainLength >= m_limits.archive.maxDepth)
            fail(QStringLiteral("a class chain longer than %1 classes").arg(m_limits.archive.maxDepth));
        const qsizetype offset = m_pos;
        const qint64 name = readSharedString();
        if (name < 0)
            failAt(offset, str("a class without a name"));
        ClassEntry entry;
        entry.name = QString::fromUtf8(m_graph.strings.at(name));
        entry.version = readNumber("a class version");
        // The class takes its number after its name has been read and before its superclass, so a
        // class at number 4 with a new superclass gives that one number 5. Another order would
        // shift the references that follow.
        addSharedEntry();
        const qint64 index = qint64(m_graph.classes.size());
        m_graph.classes.push_back(std::move(entry));
        m_shared.push_back(SharedEntry{SharedEntry::ClassEntryKind, index});
        const qint64 superclass = readClass(chainLength + 1);
        // A superclass may be a reference to a class still being read, even this one. With A above
        // B above A, B passes since A's link is still -1; the walk then fails when it returns to
        // A.
        int steps = 0;
        for (qint64 c = superclass; c >= 0; c = m_graph.classes[size_t(c)].superclass)
            if (c == index || ++steps > m_limits.archive.maxDepth)
                failAt(offset, QStringLiteral("the class \"%1\" has a class chain that loops or is too long")
                                   .arg(m_graph.classes[size_t(index)].name));
        // Found again by index: the nested read may have grown the list and moved its entries. It
        // is set after the walk, so the chain walked above does not yet contain this link.
        m_graph.classes[size_t(index)].superclass = superclass;
        return index;
    }

    // An index into m_graph.objects; -1 for nil.
    qint64 readObject(int depth)
    {
        const qsizetype offset = m_pos;
        const int head = readHead("an object");
        if (head == kTagNil)
            return -1;
        if (head != kTagNew) {
            const SharedEntry &entry = m_shared.at(size_t(referenceFromHead(head, qsizetype(m_shared.size()), "object")));
            if (entry.kind != SharedEntry::ObjectEntry)
                failAt(offset, str("an object refers to a class or C string"));
            return entry.index;
        }
        if (depth > m_limits.archive.maxDepth)
            failAt(offset, QStringLiteral("objects nest more than %1 levels deep").arg(m_limits.archive.maxDepth));
        // The object counts in the table before its class, so that its contents can
        // refer to it.
        addSharedEntry();
        // The place is reserved now and filled at the end. Objects nested in this one get higher
        // indices, and a reference back to this one already finds an entry.
        const qint64 index = qint64(m_graph.objects.size());
        m_graph.objects.emplace_back();
        m_graph.objects.back().offset = offset;
        m_shared.push_back(SharedEntry{SharedEntry::ObjectEntry, index});
        const qint64 classIndex = readClass(0);
        if (classIndex < 0)
            failAt(offset, str("an object without a class"));
        // Collected locally, because nested objects can move m_graph.objects and would leave a
        // reference into it dangling.
        std::vector<Value> values;
        for (;;) {
            need(1, "an object's contents");
            // Only peeks, since any other byte is the head of the next type encoding. An object
            // can have several groups, each an encoding with its values, and they all end up in
            // one flat list.
            if (static_cast<signed char>(m_data.at(m_pos)) == kTagEndOfObject) {
                ++m_pos;
                break;
            }
            const qint64 encoding = readSharedString();
            if (encoding < 0)
                fail(str("a nil type encoding"));
            readValues(encoding, values, depth);
        }
        // Taken only now that no nested read can move the list any more.
        Object &object = m_graph.objects[size_t(index)];
        object.classIndex = classIndex;
        object.values = std::move(values);
        return index;
    }

    const QByteArray &m_data;
    const TypedStreamLimits &m_limits;
    qsizetype m_pos = 0;
    bool m_bigEndian = true;
    qint64 m_values = 0;
    QElapsedTimer m_timer;
    Graph m_graph;
    // In order of first appearance, an object before its class and a class before its superclass.
    // References depend on this order, so entries are never removed or reused.
    std::vector<SharedEntry> m_shared;
    QList<qint64> m_sharedStrings;  // shared string number -> index into m_graph.strings
    std::unordered_map<qint64, std::vector<Type>> m_types;
};

// ---- Translating into a keyed archive ---------------------------------------------------

using KeyedArchivePrivate::appendUnsigned;

// Joins with single spaces: {1, 0.5, 0, 1} gives "1 0.5 0 1". Nine significant digits are enough
// to get a float back exactly, and QByteArray::number writes a point in every locale.
QByteArray components(std::initializer_list<double> values)
{
    QByteArray text;
    for (double value : values) {
        if (!text.isEmpty())
            text.append(' ');
        text.append(QByteArray::number(value, 'g', 9));
    }
    return text;
}

// Builds the keyed archive's object list from the graph. Children are translated before the object
// that holds them, and references are positions in that list, so entries may be appended but never
// moved.
class Translator {
public:
    Translator(const Graph &graph, const QStringList &allowed, const TypedStreamLimits &limits)
        : m_graph(graph), m_allowed(allowed.begin(), allowed.end()), m_limits(limits),
          m_uids(graph.objects.size(), -1), m_inProgress(graph.objects.size(), 0)
    {
        m_timer.start();
        // Takes position 0, so uid(0) stands for nil in all later references.
        m_objects.append(str("$null"));
    }

    QByteArray archive()
    {
        // Has to come before the map below, which copies m_objects; the list is complete only once
        // the root has been translated.
        const QVariant root = reference(m_graph.root, 0);
        const QVariantMap archive{
            {str("$archiver"), str("NSKeyedArchiver")},
            {str("$version"), qint64(100000)},
            {str("$top"), QVariantMap{{str("root"), root}}},
            {str("$objects"), m_objects},
        };
        QString why;
        const QByteArray bytes = plist::write(archive, plist::Format::Binary, true, &why);
        // An empty result is how the writer's failure shows here, with the reason in `why`.
        if (bytes.isEmpty())
            throw Exception(kUnarchiveErrorName, QStringLiteral("typedstream: its objects cannot be written as a keyed archive: %1").arg(why));
        return bytes;
    }

    // Where in the typedstream each object of the keyed archive stands.
    const QHash<quint64, qsizetype> &offsets() const { return m_offsets; }
    const QList<TypedStream::DroppedValue> &dropped() const { return m_dropped; }

private:
    static QVariant uid(quint64 value) { return QVariant::fromValue(plist::Uid{value}); }

    QVariant add(QVariant plain)
    {
        m_objects.append(std::move(plain));
        // With only "$null" in the list, the first object added gets reference 1.
        return uid(quint64(m_objects.size() - 1));
    }

    QString className(const Object &object) const { return m_graph.classes.at(size_t(object.classIndex)).name; }

    QString text(const Value &value) const { return QString::fromUtf8(m_graph.strings.at(value.index)); }

    // The object reference a value stands for (strings and class names become
    // string objects).
    QVariant reference(const Value &value, int depth)
    {
        // Numbers and strings become objects of their own here, because the result must be a
        // reference. An '@' object goes through objectReference and keeps its sharing, while a
        // plain text gets a new entry each time.
        switch (value.kind) {
        case Value::Nil:
            return uid(0);
        case Value::Object:
            return objectReference(value.index, value.offset, depth);
        case Value::Text:
            return add(text(value));
        case Value::Bytes:
            return add(m_graph.strings.at(value.index));
        case Value::ClassName:
            return add(m_graph.classes.at(size_t(value.index)).name);
        case Value::Integer:
            return add(value.integer);
        case Value::Real:
            return add(value.real);
        }
        return uid(0);
    }

    // An inline value for sequential contents.
    QVariant inlineValue(const Value &value, int depth)
    {
        switch (value.kind) {
        // Numbers and bytes stay in place, without an entry in the object list; the other kinds
        // fall back to a reference.
        case Value::Integer:
            return value.integer;
        case Value::Real:
            return value.real;
        case Value::Bytes:
            return m_graph.strings.at(value.index);
        default:
            return reference(value, depth);
        }
    }

    QVariant objectReference(qint64 index, qsizetype offset, int depth)
    {
        // An object met twice gets the same reference, so sharing in the typedstream is kept and
        // its contents are translated once. This must come before the cycle test, which concerns
        // objects not yet finished.
        if (m_uids[size_t(index)] >= 0)
            return uid(quint64(m_uids[size_t(index)]));
        const Object &object = m_graph.objects.at(size_t(index));
        // The object has no number until its contents are done, so a member that leads back to it
        // could not be given a reference.
        if (m_inProgress[size_t(index)])
            failAt(offset, QStringLiteral("an object of class \"%1\" refers back to itself (a reference cycle)").arg(className(object)));
        if (depth > m_limits.archive.maxDepth)
            failAt(offset, QStringLiteral("objects nest more than %1 levels deep").arg(m_limits.archive.maxDepth));
        // Asks the clock once in 1024 objects, on the translator's own timer; the time spent
        // reading is not counted.
        if ((++m_translated & 0x3ff) == 0 && m_timer.elapsed() > m_limits.maxTime.count())
            failAt(offset, QStringLiteral("translating took longer than %1 ms").arg(m_limits.maxTime.count()));
        m_inProgress[size_t(index)] = 1;
        const QVariant result = translate(object, depth + 1);
        m_inProgress[size_t(index)] = 0;
        // Each path of translate ends in add or addObject, so the result is a Uid and never 0.
        m_uids[size_t(index)] = qint64(result.value<plist::Uid>().value);
        // Lets an error about a keyed object be told as a place in the typedstream.
        m_offsets.insert(result.value<plist::Uid>().value, object.offset);
        return result;
    }

    [[noreturn]] void bad(const Object &object, const QString &what) const
    {
        failAt(object.offset, QStringLiteral("an object of class \"%1\" %2").arg(className(object), what));
    }

    // The object's values from `first` on, checked to be of `kind`.
    const Value &valueAt(const Object &object, size_t i, Value::Kind kind, const char *what) const
    {
        // Also covers a missing value, so callers can ask for i + 1 without checking the size
        // themselves.
        if (i >= object.values.size())
            bad(object, QStringLiteral("ends before its %1").arg(QLatin1String(what)));
        const Value &value = object.values[i];
        // Nil passes for objects and bytes only. A caller that asks for Bytes must therefore test
        // for Nil before it uses the index.
        if (value.kind != kind && !(kind == Value::Object && value.kind == Value::Nil)
            && !(kind == Value::Bytes && value.kind == Value::Nil))
            bad(object, QStringLiteral("holds something else where its %1 belongs").arg(QLatin1String(what)));
        return value;
    }

    QVariant classReference(const Object &object)
    {
        const QString name = className(object);
        // Descriptions are kept by name, so objects of one class share one entry, and the first
        // chain met under a name serves for all.
        if (const auto it = m_classUids.constFind(name); it != m_classUids.constEnd())
            return uid(*it);
        QVariantList classes;
        QVariantList versions;
        bool anyVersion = false;
        // Walks from the class itself up to its root, giving for example NSMutableString,
        // NSString, NSObject, with the versions in the same order.
        for (qint64 c = object.classIndex; c >= 0; c = m_graph.classes.at(size_t(c)).superclass) {
            if (classes.size() >= m_limits.archive.maxDepth)
                bad(object, str("has a class chain that loops or is too long"));
            classes.append(m_graph.classes.at(size_t(c)).name);
            versions.append(m_graph.classes.at(size_t(c)).version);
            anyVersion = anyVersion || m_graph.classes.at(size_t(c)).version != 0;
        }
        QVariantMap dictionary{{str("$classname"), name}, {str("$classes"), classes}};
        // Left out when all versions are 0, so the archive carries the list only where it says
        // something.
        if (anyVersion)
            dictionary.insert(str("$classversions"), versions);
        const QVariant reference = add(dictionary);
        m_classUids.insert(name, reference.value<plist::Uid>().value);
        return reference;
    }

    // An empty slot is taken first so that the object's number is lower than that of a class
    // description added for it. For a lone font the list becomes "$null", the name at 1, the font
    // at 2 and its class at 3.
    QVariant addObject(const Object &object, QVariantMap values)
    {
        const QVariant reference = add(QVariant());
        values.insert(str("$class"), classReference(object));
        m_objects[qsizetype(reference.value<plist::Uid>().value)] = values;
        return reference;
    }

    // Strings, numbers and data become plain values, which every archive may hold.
    bool allowedHere(const QString &name) const
    {
        static const QSet<QString> plain{str("NSString"), str("NSMutableString"), str("NSNumber"), str("NSData"),
                                         str("NSMutableData")};
        // A name passes when it is plain, listed by the caller, or a property list class of the
        // keyed reader.
        return plain.contains(name) || m_allowed.contains(name) || KeyedUnarchiver::propertyListClasses().contains(name);
    }

    void checkAllowed(const Object &object)
    {
        if (!allowedHere(className(object)))
            bad(object, str("is not allowed here"));
    }

    QVariantList objectReferences(const Object &object, size_t first, qint64 count, int depth)
    {
        // `first` must not exceed the number of values, as the subtraction is unsigned; callers
        // pass 1 after reading value 0. The check also bounds the reserve below. Values beyond the
        // count are ignored.
        if (count < 0 || qint64(object.values.size() - first) < count)
            bad(object, QStringLiteral("counts %1 members but holds %2").arg(count).arg(qint64(object.values.size() - first)));
        QVariantList references;
        references.reserve(qsizetype(count));
        for (qint64 i = 0; i < count; ++i)
            references.append(reference(valueAt(object, first + size_t(i), Value::Object, "members"), depth));
        return references;
    }

    QVariant translate(const Object &object, int depth)
    {
        // Chooses by exact class name, not by the chain, so a subclass of NSArray is handled by
        // the general case at the end.
        const QString name = className(object);
        if (name == QLatin1String("NSString") || name == QLatin1String("NSMutableString")) {
            const Value &bytes = valueAt(object, 0, Value::Bytes, "text");
            // A nil text gives an empty string, so the object still exists and is not turned into
            // nil.
            return add(bytes.kind == Value::Nil ? QString() : QString::fromUtf8(m_graph.strings.at(bytes.index)));
        }
        if (name == QLatin1String("NSData") || name == QLatin1String("NSMutableData")) {
            const qint64 length = valueAt(object, 0, Value::Integer, "length").integer;
            // Empty data may be stored as its length alone. QByteArray("") is empty but not null,
            // unlike a default-made one.
            if (length == 0 && object.values.size() == 1)
                return add(QByteArray(""));
            const Value &bytes = valueAt(object, 1, Value::Bytes, "bytes");
            // The length is stored twice, as a number and in the bytes' own encoding, and the two
            // must agree.
            if (bytes.kind == Value::Nil || m_graph.strings.at(bytes.index).size() != length)
                bad(object, QStringLiteral("counts %1 bytes but holds others").arg(length));
            return add(m_graph.strings.at(bytes.index));
        }
        if (name == QLatin1String("NSNumber"))
            return add(number(object));
        if (name == QLatin1String("NSArray") || name == QLatin1String("NSMutableArray") || name == QLatin1String("NSSet")
            || name == QLatin1String("NSMutableSet")) {
            checkAllowed(object);
            const qint64 count = valueAt(object, 0, Value::Integer, "count").integer;
            return addObject(object, {{str("NS.objects"), objectReferences(object, 1, count, depth)}});
        }
        if (name == QLatin1String("NSDictionary") || name == QLatin1String("NSMutableDictionary")) {
            const qint64 count = valueAt(object, 0, Value::Integer, "count").integer;
            // Reports the count in entries. objectReferences then makes the exact test on twice
            // the number: 2 entries need four values after the count.
            if (count < 0 || count > qint64(object.values.size()))
                bad(object, QStringLiteral("counts %1 entries but holds fewer").arg(count));
            const QVariantList items = objectReferences(object, 1, count * 2, depth);
            QVariantList keys;
            QVariantList values;
            // The flat list k1, v1, k2, v2 is split into keys k1, k2 and values v1, v2, so
            // position i in one belongs to position i in the other.
            for (qsizetype i = 0; i < items.size(); i += 2) {
                keys.append(items.at(i));
                values.append(items.at(i + 1));
            }
            return addObject(object, {{str("NS.keys"), keys}, {str("NS.objects"), values}});
        }
        if (name == QLatin1String("NSDate") || name == QLatin1String("NSCalendarDate")) {
            checkAllowed(object);
            return addObject(object, {{str("NS.time"), valueAt(object, 0, Value::Real, "time").real}});
        }
        if (name == QLatin1String("NSURL")) {
            checkAllowed(object);
            return url(object, depth);
        }
        if (name == QLatin1String("NSAttributedString") || name == QLatin1String("NSMutableAttributedString")) {
            checkAllowed(object);
            return attributedString(object, depth);
        }
        if (name == QLatin1String("NSColor")) {
            checkAllowed(object);
            return color(object, depth);
        }
        if (name == QLatin1String("NSFont")) {
            checkAllowed(object);
            return font(object, depth);
        }
        checkAllowed(object);
        QVariantMap values;
        // Classes without a case of their own keep their values in stream order under "$0", "$1"
        // and so on, as flattened by the reader: a struct of two floats fills two of these keys.
        for (size_t i = 0; i < object.values.size(); ++i)
            values.insert(QLatin1Char('$') + QString::number(i), inlineValue(object.values[i], depth));
        return addObject(object, values);
    }

    QVariant number(const Object &object)
    {
        // The number's own encoding, stored as a C string before the value. It is needed to tell a
        // truth value from a small integer.
        const Value &type = valueAt(object, 0, Value::Text, "type");
        if (object.values.size() != 2)
            bad(object, str("does not hold exactly one number"));
        const Value &value = object.values[1];
        const QByteArray code = m_graph.strings.at(type.index);
        if (value.kind == Value::Real)
            return value.real;
        if (value.kind != Value::Integer)
            bad(object, str("holds no number"));
        // A 'c' or 'B' that holds 0 or 1 becomes a bool, while a 'c' that holds 7 stays the number
        // 7.
        if ((code == "c" || code == "B") && (value.integer == 0 || value.integer == 1))
            return value.integer == 1;
        return value.integer;
    }

    QVariant url(const Object &object, int depth)
    {
        // The base (a URL or nil) and the relative string, in either order.
        if (object.values.size() != 2)
            bad(object, str("does not hold a base and a relative address"));
        // Assumes base first and swaps only when the first object is a string. A nil in front is
        // thus an absent base: nil, "page.html" gives the relative address "page.html".
        size_t relative = 1;
        const Value &first = valueAt(object, 0, Value::Object, "address");
        if (first.kind == Value::Object) {
            const QString firstClass = className(m_graph.objects.at(size_t(first.index)));
            if (firstClass == QLatin1String("NSString") || firstClass == QLatin1String("NSMutableString"))
                relative = 0;
        }
        return addObject(object, {{str("NS.base"), reference(valueAt(object, 1 - relative, Value::Object, "base"), depth)},
                                  {str("NS.relative"), reference(valueAt(object, relative, Value::Object, "address"), depth)}});
    }

    // The string, then runs: attribute dictionary number and length, each followed
    // by the dictionary when the number is new.
    QVariant attributedString(const Object &object, int depth)
    {
        const QVariant string = reference(valueAt(object, 0, Value::Object, "string"), depth);
        QVariantList dictionaries;
        // Maps a number used in the stream to a position in `dictionaries`. The stream's numbers
        // may start anywhere, while the archive counts positions from 0.
        QHash<qint64, quint64> positions;
        QByteArray info;
        size_t i = 1;
        while (i < object.values.size()) {
            const qint64 number = valueAt(object, i, Value::Integer, "attribute number").integer;
            const qint64 length = valueAt(object, i + 1, Value::Integer, "run length").integer;
            i += 2;
            if (length < 0)
                bad(object, QStringLiteral("has a run of %1 characters").arg(length));
            // Tests the type and not the kind, so a nil dictionary still counts as one; otherwise
            // it would be taken for the next run's number.
            if (i < object.values.size() && object.values[i].type == '@') {
                positions.insert(number, quint64(dictionaries.size()));
                dictionaries.append(attributeDictionary(object.values[i], depth));
                ++i;
            }
            const auto position = positions.constFind(number);
            if (position == positions.constEnd())
                bad(object, QStringLiteral("has a run with attributes %1, which have not appeared").arg(number));
            // Each run adds its length and then its dictionary position. Runs 1/5 with a
            // dictionary, 2/3 with a dictionary and 1/4 without give the pairs 5 0, 3 1 and 4 0.
            appendUnsigned(info, quint64(length));
            appendUnsigned(info, *position);
        }
        QVariantMap values{{str("NSString"), string}};
        // No dictionaries means no runs, since a run without a known one has already failed. The
        // string then stands alone, without either attribute key.
        if (!dictionaries.isEmpty()) {
            values.insert(str("NSAttributes"), add(QVariantMap{{str("NS.objects"), dictionaries},
                                                               {str("$class"), arrayClass()}}));
            values.insert(str("NSAttributeInfo"), add(info));
        }
        return addObject(object, values);
    }

    // Describes the array of dictionaries, which has no counterpart in the typedstream and so no
    // class entry to copy. It shares the name table with classReference, so NSArray is described
    // once, by whichever needs it first.
    QVariant arrayClass()
    {
        const QString name = str("NSArray");
        if (const auto it = m_classUids.constFind(name); it != m_classUids.constEnd())
            return uid(*it);
        const QVariant reference = add(QVariantMap{{str("$classname"), name}, {str("$classes"), QVariantList{name, str("NSObject")}}});
        m_classUids.insert(name, reference.value<plist::Uid>().value);
        return reference;
    }

    // A run's attributes; values of classes that text does not carry here are left out.
    QVariant attributeDictionary(const Value &value, int depth)
    {
        if (value.kind == Value::Nil)
            return uid(0);
        const qint64 index = value.index;
        // Runs that name the same dictionary object share one translated entry.
        if (m_uids[size_t(index)] >= 0)
            return uid(quint64(m_uids[size_t(index)]));
        const Object &object = m_graph.objects.at(size_t(index));
        const QString name = className(object);
        if (name != QLatin1String("NSDictionary") && name != QLatin1String("NSMutableDictionary"))
            failAt(value.offset, QStringLiteral("the attributes of a run are a \"%1\", not a dictionary").arg(name));
        const qint64 count = valueAt(object, 0, Value::Integer, "count").integer;
        // One value is the count itself, so 3 entries need 7 values in all.
        if (count < 0 || count * 2 > qint64(object.values.size()) - 1)
            bad(object, QStringLiteral("counts %1 entries but holds fewer").arg(count));
        static const QSet<QString> carried{
            str("NSString"), str("NSMutableString"), str("NSNumber"), str("NSData"), str("NSMutableData"),
            str("NSDate"), str("NSURL"), str("NSColor"), str("NSFont"),
        };
        QVariantList keys;
        QVariantList values;
        for (qint64 i = 0; i < count; ++i) {
            const Value &key = valueAt(object, size_t(1 + 2 * i), Value::Object, "key");
            const Value &item = valueAt(object, size_t(2 + 2 * i), Value::Object, "value");
            if (item.kind == Value::Object) {
                const QString itemClass = className(m_graph.objects.at(size_t(item.index)));
                // Leaves out the pair before either half is translated, so neither the key nor the
                // value adds anything to the archive. One unknown attribute thus costs only
                // itself, not the whole text; the caller can learn of it from the dropped list.
                if (!carried.contains(itemClass) || !allowedHere(itemClass)) {
                    platform::warning(QStringLiteral("typedstream offset %1: an attribute value of class \"%2\" is dropped from an attributed string")
                                          .arg(item.offset)
                                          .arg(itemClass));
                    m_dropped.append({qint64(item.offset), itemClass});
                    continue;
                }
            }
            keys.append(reference(key, depth));
            values.append(reference(item, depth));
        }
        const QVariant reference = addObject(object, {{str("NS.keys"), keys}, {str("NS.objects"), values}});
        // Recorded here because this path does not go through objectReference, which would
        // otherwise do it.
        m_uids[size_t(index)] = qint64(reference.value<plist::Uid>().value);
        return reference;
    }

    QVariant color(const Object &object, int depth)
    {
        const qint64 space = valueAt(object, 0, Value::Integer, "colour space").integer;
        std::vector<double> c;
        // Picks out floating-point values wherever they stand, so integers and objects between
        // them do not disturb the order of the components.
        for (size_t i = 1; i < object.values.size(); ++i)
            if (object.values[i].kind == Value::Real)
                c.push_back(object.values[i].real);
        // Must be called before components are indexed, as c holds only what the object happened
        // to store.
        auto needs = [&](size_t count) {
            if (c.size() < count)
                bad(object, QStringLiteral("holds %1 colour components, not %2").arg(c.size()).arg(count));
        };
        QVariantMap values{{str("NSColorSpace"), space}};
        switch (space) {
        case 1:
        case 2:
            needs(3);
            // The alpha is optional in the stream and becomes 1 when absent: three components 1,
            // 0, 0 give "1 0 0 1". The other spaces with components do the same.
            values.insert(str("NSRGB"), components({c[0], c[1], c[2], c.size() > 3 ? c[3] : 1.0}));
            break;
        case 3:
        case 4:
            needs(1);
            values.insert(str("NSWhite"), components({c[0], c.size() > 1 ? c[1] : 1.0}));
            break;
        case 5:
            needs(4);
            values.insert(str("NSCMYK"), components({c[0], c[1], c[2], c[3], c.size() > 4 ? c[4] : 1.0}));
            break;
        case 6: {
            // Catalogue name, colour name, and the colour itself.
            std::vector<const Value *> objects;
            // Selected by type so that a nil keeps its place; dropping it would make the colour
            // name stand where the catalogue name belongs.
            for (size_t i = 1; i < object.values.size(); ++i)
                if (object.values[i].type == '@')
                    objects.push_back(&object.values[i]);
            if (objects.size() < 2)
                bad(object, str("names no colour"));
            values.insert(str("NSCatalogName"), reference(*objects[0], depth));
            values.insert(str("NSColorName"), reference(*objects[1], depth));
            if (objects.size() > 2)
                values.insert(str("NSColor"), reference(*objects[2], depth));
            break;
        }
        // Other spaces keep only their number, with no components.
        default:
            break;
        }
        return addObject(object, values);
    }

    QVariant font(const Object &object, int depth)
    {
        const Value *name = nullptr;
        const Value *size = nullptr;
        // Takes the first object as the name and the first floating-point value as the size,
        // wherever they stand among the other values. A nil object does not count as a name.
        for (const Value &value : object.values) {
            if (!name && value.kind == Value::Object)
                name = &value;
            if (!size && value.kind == Value::Real)
                size = &value;
        }
        if (!name || !size)
            bad(object, str("holds no name and size"));
        return addObject(object, {{str("NSName"), reference(*name, depth)}, {str("NSSize"), size->real}, {str("NSfFlags"), qint64(16)}});
    }

    const Graph &m_graph;
    QSet<QString> m_allowed;
    const TypedStreamLimits &m_limits;
    QVariantList m_objects;
    // By object index in the graph: the number in the keyed archive, or -1 while the object has
    // not been finished.
    std::vector<qint64> m_uids;
    std::vector<char> m_inProgress;
    QHash<QString, quint64> m_classUids;
    QElapsedTimer m_timer;
    qint64 m_translated = 0;
    // Holds objects that went through objectReference. Class descriptions and other added entries
    // have no place of their own in the typedstream and are absent.
    QHash<quint64, qsizetype> m_offsets;
    QList<TypedStream::DroppedValue> m_dropped;
};

}  // namespace

namespace TypedStream {

bool hasTypedStreamHeader(const QByteArray &data)
{
    // A quick test that reads no further than the header's first 13 bytes: the version, the length
    // and 11 bytes of signature. Passing it does not mean that the rest can be read.
    if (data.size() <= 12 || data.at(0) != char(4) || data.at(1) != char(11))
        return false;
    const QByteArray signature = data.mid(2, 11);
    return signature == kSignatureBigEndian || signature == kSignatureLittleEndian;
}

QByteArray keyedArchiveWithData(const QByteArray &data, const QStringList &allowedClasses, const TypedStreamLimits &limits,
                                QList<DroppedValue> *dropped)
{
    const Graph graph = Reader(data, limits).read();
    Translator translator(graph, allowedClasses, limits);
    QByteArray keyed = translator.archive();
    // Set only once the translation has succeeded; after an exception the caller's list is as it
    // was.
    if (dropped)
        *dropped = translator.dropped();
    return keyed;
}

QVariant unarchiveObjectWithData(const QByteArray &data, const QStringList &allowedClasses, const ClassRegistry &registry,
                                 const TypedStreamLimits &limits, QList<DroppedValue> *dropped)
{
    const Graph graph = Reader(data, limits).read();
    Translator translator(graph, allowedClasses, limits);
    const QByteArray keyed = translator.archive();
    if (dropped)
        *dropped = translator.dropped();
    ArchiveLimits archiveLimits = limits.archive;
    // The translation is larger than the typedstream, whose size was checked.
    archiveLimits.maxBytes = std::max<qsizetype>(archiveLimits.maxBytes, keyed.size());
    // Covers the decoding alone. Errors from the reader and the translator were thrown earlier and
    // already speak in terms of the typedstream.
    try {
        return KeyedUnarchiver::unarchiveObjectWithData(keyed, allowedClasses, registry, archiveLimits);
    } catch (const Exception &exception) {
        // The keyed objects' numbers mean nothing to the reader of the file; the
        // offset of the first one named does.
        static const QRegularExpression objectNumber(QStringLiteral("object (\\d+)"));
        QString where;
        // Tries each number in the message until one has a known offset, since the first may
        // belong to a class description or a plain entry. If none has, the message goes out
        // without an offset.
        for (auto it = objectNumber.globalMatch(exception.reason()); it.hasNext();) {
            const auto offset = translator.offsets().constFind(it.next().captured(1).toULongLong());
            if (offset != translator.offsets().constEnd()) {
                where = QStringLiteral(" offset %1").arg(*offset);
                break;
            }
        }
        throw Exception(kUnarchiveErrorName, QStringLiteral("typedstream%1: %2").arg(where, exception.reason()));
    }
}

}  // namespace TypedStream

}  // namespace platform
