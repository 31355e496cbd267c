/*
 * Turns property-list bytes into QVariant trees and back, with libplist parsing both forms and
 * writing the XML one. Reading tells binary from XML, runs the matching input check, lets libplist
 * parse, then walks its nodes recursively into Qt values that outlive the tree. Writing validates
 * the value first, because the later steps cannot explain a wrong type, then hands it to
 * writeBinary() or builds a libplist tree for XML. A failure travels up as an empty optional, a
 * null node or an empty byte array, with its reason in a separate string.
 */
#include "Platform/PropertyList.h"
#include "Platform/PropertyList_p.h"
#include "Platform/Variant.h"

#include "Platform/Files.h"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform::plist {

using namespace PropertyListPrivate;

namespace {

// The 11323 days from 1970 to 2001 times 86400 seconds, in milliseconds. It is added when reading
// a date and subtracted when writing one.
constexpr qint64 kReferenceDateMSecsSinceEpoch = 978307200000LL;  // 2001-01-01T00:00:00Z
// Dates are limited to years 1 to 9999, what ISO 8601 text and other readers hold.
constexpr double kMaxDateSeconds = 1e12;

// The year is taken in UTC, so a local time of 00:30 on 1 January 10000 at +01:00 still counts as
// year 9999 and passes.
bool inDateRange(const QDateTime &date)
{
    const int year = date.toUTC().date().year();
    return date.isValid() && year >= 1 && year <= 9999;
}

// plist_t is a void pointer, hence the unique_ptr to void. Freeing a node frees its whole subtree,
// so a NodePtr must hold a root and not a child that its parent still owns.
struct NodeDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// ---- Dates: libplist 2.2's accessors take int32 seconds (1933 to 2068) and
// truncate microseconds, but its binary codec stores the double exactly. Dates go
// through a one-object binary list so nothing is lost. ----

std::optional<double> exactDateSeconds(plist_t node)
{
    // The copy detaches the date from its tree, so that it is serialised as the single object of
    // its own list.
    NodePtr copy(plist_copy(node));
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(copy.get(), &bin, &length);
    if (!bin)
        return std::nullopt;
    const QByteArray bytes(bin, qsizetype(length));
    plist_to_bin_free(bin);
    // 8 bytes of header and 32 of trailer are the least a binary list can have; the trailer reads
    // below rely on this.
    if (bytes.size() < 8 + 32)
        return std::nullopt;
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *trailer = d + bytes.size() - 32;
    const int offsetSize = trailer[6];
    const quint64 top = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    // The offset table must hold an entry for the top object. For the 50-byte list makeDateNode()
    // builds, the table is at 17, the top object is 0 and entries take 1 byte: 17 + 1 is within
    // 50, and the entry gives offset 8.
    if (offsetSize < 1 || offsetSize > 8 || tableOffset + (top + 1) * quint64(offsetSize) > quint64(bytes.size()))
        return std::nullopt;
    const quint64 offset = readBigEndian(d + tableOffset + top * quint64(offsetSize), offsetSize);
    // 0x33 marks a date, and the 9 bytes are that marker plus the big-endian double after it.
    if (offset + 9 > quint64(bytes.size()) || d[offset] != 0x33)
        return std::nullopt;
    return std::bit_cast<double>(readBigEndian(d + offset + 1, 8));
}

// Builds the smallest binary list that holds one date and lets libplist parse it: 8 bytes of
// header, 9 of date, 1 of offset table and 32 of trailer. The caller owns the node, which is null
// if libplist refuses the bytes.
plist_t makeDateNode(double seconds)
{
    QByteArray bin("bplist00");
    bin.append(char(0x33));
    appendBigEndian(bin, std::bit_cast<quint64>(seconds), 8);
    // The offsets here and in the trailer are fixed by the layout: the date starts after the
    // 8-byte header, and the table follows it at 8 + 9 = 17. Changing what comes before means
    // changing both.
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
        // One digit gets three zeros, so "1-01-01" becomes "0001-01-01". Years of four digits stay
        // as they are. The insertion lies behind the tag just found, so the next search still
        // starts at the right place.
        if (digits > 0 && digits < 4)
            xml.insert(year, QByteArray(4 - digits, '0'));
    }
    return xml;
}

// ---- libplist tree to QVariant ----

std::optional<QVariant> fromNode(plist_t node, int depth, QString *why, bool allowUids)
{
    // Converts one node and, for containers, its children by recursion. The nodes stay owned by
    // the caller's tree. On failure `why` is set at the point where the problem is found, and the
    // outer levels pass the empty result up unchanged.
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The cast brings back the sign: a node holding 0xFFFFFFFFFFFFFFFF becomes -1, the reverse
        // of what toNode() does.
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
        // The text belongs to the node and is copied here. A null pointer is paired with length 0
        // and gives an empty string.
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
        // The dictionary form consists of ordinary property-list types, so it passes validate()
        // without allowUids, which a Uid value would not.
        if (!allowUids)
            return QVariant(QVariantMap{{QStringLiteral("CF$UID"), static_cast<qint64>(value)}});
        return QVariant::fromValue(Uid{value});
    }
    case PLIST_ARRAY: {
        // The root has depth 0, so containers at depths 0 to 511 make up the 512 levels allowed.
        // Scalars inside the deepest container are still read, as the check is made for containers
        // alone.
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
                // The iterator is plain heap memory from libplist, outside the care of NodePtr, so
                // the early return has to free it as well as the normal end.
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
            // The key is a heap copy handed over by libplist. Freeing it before the recursion
            // means a failing child cannot leak it.
            free(key);
            std::optional<QVariant> value = fromNode(item, depth + 1, why, allowUids);
            if (!value) {
                free(iter);
                return std::nullopt;
            }
            // Should two keys turn into the same QString, insert() replaces the earlier value and
            // the last one stays.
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

plist_t toNode(const QVariant &value, Format format)
{
    // The returned node belongs to the caller until it is put into a container, which then frees
    // it along with itself. Null means failure, and a container with a failing child fails as a
    // whole.
    switch (kindOf(value)) {
    case Kind::String:
        // libplist takes a C string here and would stop at a NUL. The XML rules in validateValue()
        // refuse U+0000 before this point.
        return plist_new_string(value.toString().toUtf8().constData());
    case Kind::Data: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case Kind::Date: {
        // Half a second before 2001 is -0.5, which floor() makes -1, or 23:59:59 on 31 December
        // 2000. Truncation would give 0 and land in 2001.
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
        // A negative number keeps its bit pattern: -1 goes in as 0xFFFFFFFFFFFFFFFF. Unsigned
        // values too large for a qint64 have been refused by validateValue().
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
                // Frees the items appended so far too, since the array took them over.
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
        // A QVariantMap iterates in key order, so the keys reach libplist sorted, whatever order
        // they were inserted in.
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

// ---- validate() ----

QString describePath(const QStringList &path)
{
    return path.join(QLatin1Char('/'));
}

// XML 1.0 has no way to write these, not even as character references.
bool xmlCannotCarry(QChar c)
{
    // Looks at single UTF-16 units, so a character above U+FFFF is seen as two surrogates, neither
    // of which matches.
    const char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xfffe || u == 0xffff;
}

std::optional<QString> textXmlCannotCarry(const QString &text, const QString &what)
{
    const auto it = std::find_if(text.cbegin(), text.cend(), xmlCannotCarry);
    if (it == text.cend())
        return std::nullopt;
    // The code is padded to four digits, so a unit of 1 shows as "U+0001". Both arguments go into
    // one arg() call, which keeps a "%2" inside a key from being taken for a placeholder.
    return QStringLiteral("%1 holds U+%2, which XML property lists cannot carry (the binary format can)")
        .arg(what, QString::number(it->unicode(), 16).rightJustified(4, QLatin1Char('0')).toUpper());
}

// The callers fill this by position, UIDs first and XML second. Both members are bool, so swapping
// them would compile and silently exchange the two rules.
struct Rules {
    bool allowUids = false;
    bool xml = false;  // text must be one XML can carry
};

// Walks depth first and returns the first problem found. `path` is one stack shared by the whole
// recursion: a key or index is pushed before its value is checked and popped if it passes. After a
// failure it stays as it was, so a caller must not use it for a second walk.
std::optional<QString> validateValue(const QVariant &value, Rules rules, QStringList &path, const QString &container,
                                     int depth)
{
    auto at = [&]() {
        return path.isEmpty() ? QStringLiteral("the root value")
                              : QStringLiteral("the value at key path \"%1\" (in an %2)").arg(describePath(path), container);
    };
    switch (kindOf(value)) {
    case Kind::String: {
        if (!rules.xml)
            return std::nullopt;
        const QString text = value.toString();
        // This test comes first so that at(), which joins the whole key path, is not called for
        // text that passes.
        if (std::none_of(text.cbegin(), text.cend(), xmlCannotCarry))
            return std::nullopt;
        return textXmlCannotCarry(text, at());
    }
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
        // 9223372036854775807 passes and the next higher number does not, because it would read
        // back as negative. Signed types need no check.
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
        // Counts levels as fromNode() does, so 512 nested containers pass and the next one inside
        // them is refused.
        if (depth >= kMaxDepth)
            return QStringLiteral("%1 nests more than %2 levels deep").arg(at()).arg(kMaxDepth);
        const QString name = typeName(value);
        if (kindOf(value) == Kind::Array) {
            const QVariantList list = value.toList();
            for (qsizetype i = 0; i < list.size(); ++i) {
                // Array positions appear in key paths as decimal numbers, as in "items/0/name".
                path.append(QString::number(i));
                if (auto why = validateValue(list.at(i), rules, path, name, depth + 1))
                    return why;
                path.removeLast();
            }
        } else {
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                path.append(it.key());
                // Described only on failure: building it for every key would cost more than the check.
                const auto key = [&] {
                    return QStringLiteral("the key at key path \"%1\" (in an NSDictionary)").arg(describePath(path));
                };
                // Refused for both formats, unlike U+0000 in a string value, which the XML rule
                // alone refuses. It is tested before that rule, since the XML message would point
                // to the binary format as a way out.
                if (it.key().contains(QChar(0)))
                    return key() + QStringLiteral(" is an NSString holding U+0000, which property lists here cannot carry");
                if (rules.xml && std::any_of(it.key().cbegin(), it.key().cend(), xmlCannotCarry))
                    return textXmlCannotCarry(it.key(), key());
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

// Goes by the exact stored type and tries no conversion. A float, a QStringList or a QDate
// therefore ends up as Other and is refused by validate(), though Qt could convert it to an
// accepted type.
Kind PropertyListPrivate::kindOf(const QVariant &value)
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
        // The id of Uid is given out at run time, so it cannot be a case label and is compared
        // here.
        return value.metaType() == QMetaType::fromType<Uid>() ? Kind::UidValue : Kind::Other;
    }
}

// Half past the first second of 2001 gives 1500 ms, or 1.5; earlier dates come out negative. The
// range is not checked here; validateValue() does that before toNode() calls this.
double secondsSinceReferenceDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceDateMSecsSinceEpoch) / 1000.0;
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    // Must come before llround(), whose result is unspecified for NaN and for values too large for
    // its type. The limit is about 31,700 years either way, so the exact cut is left to
    // inDateRange().
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds)
        return std::nullopt;
    const qint64 msecs = std::llround(seconds * 1000.0) + kReferenceDateMSecsSinceEpoch;
    QDateTime date = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    // Checked after rounding, which can carry a time in the last half millisecond of 9999 into the
    // year 10000.
    if (!inDateRange(date))
        return std::nullopt;
    return date;
}

// `errorText` is written on failure and `detected` on success; in the other case each keeps what
// the caller had in it.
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
    // libplist takes lengths as 32-bit numbers, so a larger size would be cut short by the cast
    // below.
    if (quint64(bytes.size()) > std::numeric_limits<uint32_t>::max())
        return fail(QStringLiteral("property list is larger than 4 GiB"));
    const uint32_t length = uint32_t(bytes.size());
    const bool binary = plist_is_binary(bytes.constData(), length) != 0;
    if (auto problem = binary ? checkBinaryInput(bytes) : checkXmlInput(bytes))
        return fail(*problem);

    plist_t root = nullptr;
    if (binary)
        plist_from_bin(bytes.constData(), length, &root);
    else
        plist_from_xml(bytes.constData(), length, &root);
    if (!root)
        return fail(binary ? QStringLiteral("malformed binary property list")
                           : QStringLiteral("not a property list (neither binary nor valid XML)"));
    // Takes over the tree before the conversion, so it is freed on success and failure alike. The
    // values returned are copies and do not point into it.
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
    // An empty path makes the messages speak of "the root value", and the container name is not
    // used at that level.
    if (auto why = validateValue(value, Rules{allowUids, format == Format::XML}, path, QString(), 0)) {
        if (errorText)
            *errorText = *why;
        return {};
    }
    // Has to stay behind the validation, as writeBinary() expects a value that has passed it.
    if (format == Format::Binary)
        return writeBinary(value);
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
    // The buffer was allocated by libplist and goes back through its own function, once the bytes
    // are copied.
    plist_to_xml_free(buffer);
    return padXmlDateYears(std::move(bytes));
}

// Checks without the XML rule, so a string holding U+0001 is valid here although write() refuses
// it as XML.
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
    // What XML can carry is valid as such; only what it cannot needs the second look.
    QStringList path;
    // Binary is chosen when the XML rules find a problem and the plain rules find none, as for a
    // string holding U+0001. A value that fails both keeps XML, and write() then reports what is
    // wrong with it.
    if (preferred == Format::XML && validateValue(value, Rules{false, true}, path, QString(), 0) && !validate(value))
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
    // Types without an Objective-C name here, Uid among them, are shown by their Qt meta-type
    // name.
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
    // EIO stands in if the read failed without giving a reason, so the caller still gets an error.
    if (!bytes)
        return failWith(failure.value_or(Error::fromErrno(EIO, path)));
    QString why;
    // UIDs are not asked for, so a keyed archive read this way shows them as "CF$UID"
    // dictionaries.
    std::optional<QVariant> value = read(*bytes, detected, &why);
    if (!value)
        return failWith(Error::make(QStringLiteral("PropertyList"), 1, path + QStringLiteral(": ") + why));
    // Clears an error left in the variable from an earlier call.
    if (error)
        error->reset();
    return value;
}

MaybeError writeFile(const QString &path, const QVariant &value, Format format)
{
    QString why;
    const QByteArray bytes = write(value, format, false, &why);
    // Emptiness can serve as the failure sign because even the smallest list has some bytes.
    // Nothing has touched the file yet, so an existing one stays as it was.
    if (bytes.isEmpty())
        return Error::make(QStringLiteral("PropertyList"), 2,
                           QStringLiteral("Couldn't serialise property list for %1: %2").arg(path, why));
    return writeFileAtomically(path, bytes);
}

}  // namespace platform::plist
