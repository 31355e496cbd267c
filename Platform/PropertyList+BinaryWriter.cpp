#include "Platform/PropertyList_p.h"
#include "Platform/Variant.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <vector>

namespace platform::plist::PropertyListPrivate {

namespace {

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

}  // namespace

QByteArray writeBinary(const QVariant &root)
{
    return BinaryWriter().write(root);
}

}  // namespace platform::plist::PropertyListPrivate
