/*
 * Checks the property-list reader, writer and validator by turning QVariant trees into XML or
 * binary bytes and back, with Python's plistlib as a second opinion in both directions. Values are
 * compared through canonical(), which renders them as tagged JSON; a Python function prints the
 * same form, so results from both sides can be compared as text. Small builders further down
 * assemble binary lists byte by byte, to produce structures such as cycles that a writer has no
 * reason to make. The remaining tests feed in deep, damaged and randomly changed input, and check
 * how files are replaced and how errors name the path.
 */
#include "Platform/PropertyList.h"

#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <future>
#include <limits>
#include <random>
#include <sys/stat.h>

using namespace platform;
using plist::Format;

namespace {

// Dates are built in UTC so that the results do not depend on the time zone of the machine.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A form both sides print the same way: exact bits for reals, tagged scalars.
QJsonValue canonical(const QVariant &value)
{
    // The tags keep apart values that plain JSON would blur: the integer 1 becomes "i:1", true
    // becomes "b:1" and 1.0 becomes "r:3ff0000000000000".
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return QStringLiteral("s:") + value.toString();
    case QMetaType::QByteArray:
        return QStringLiteral("d:") + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("b:1") : QStringLiteral("b:0");
    // Int and LongLong share a tag, so a value written from an int equals the qint64 read back. A
    // test that cares about the exact type has to check it separately.
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QStringLiteral("i:") + QString::number(value.toLongLong());
    case QMetaType::Double:
        // Sixteen hex digits, padded with zeros and with the highest byte first, match
        // struct.pack('>d', v).hex() on the Python side.
        return QStringLiteral("r:%1").arg(std::bit_cast<quint64>(value.toDouble()), 16, 16, QLatin1Char('0'));
    case QMetaType::QDateTime:
        // Qt prints three decimals and Python's isoformat prints six here, so .123 is extended to
        // .123000.
        return QStringLiteral("t:") + value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
               QStringLiteral("000");
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &item : value.toList())
            array.append(canonical(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        // QJsonObject keeps its keys sorted, so the order in which either side lists a dictionary
        // does not affect the comparison.
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), canonical(it.value()));
        return object;
    }
    default:
        // Uid is a custom type without a constant id to use as a case label, so it is recognised
        // by its meta type.
        if (value.metaType() == QMetaType::fromType<plist::Uid>())
            return QStringLiteral("u:") + QString::number(value.value<plist::Uid>().value);
        // An unexpected type still yields text, so a failed comparison shows its name.
        return QStringLiteral("?:") + QString::fromLatin1(value.typeName());
    }
}

std::string json(const QJsonValue &value)
{
    // A JSON document must hold an array or object at the top, and a canonical scalar is a bare
    // string, hence the wrapping array.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// This text is put in front of the scripts, which also rely on its imports. Its bool test must
// stay ahead of the int test, since bool is a subclass of int in Python and True would otherwise
// print as "i:1".
const char *kPythonCanonical = R"PY(
import datetime, json, plistlib, struct, sys
def canon(v):
    if isinstance(v, bool): return 'b:1' if v else 'b:0'
    if isinstance(v, int): return 'i:%d' % v
    if isinstance(v, float): return 'r:' + struct.pack('>d', v).hex()
    if isinstance(v, str): return 's:' + v
    if isinstance(v, bytes): return 'd:' + v.hex()
    if isinstance(v, datetime.datetime): return 't:' + v.isoformat(timespec='microseconds')
    if isinstance(v, list): return [canon(x) for x in v]
    if isinstance(v, dict): return {k: canon(x) for k, x in v.items()}
    if isinstance(v, plistlib.UID): return 'u:%d' % v.data
    return '?:' + type(v).__name__
)PY";

QJsonValue pythonReads(const QString &path)
{
    const QString script = QString::fromLatin1(kPythonCanonical) + QStringLiteral(R"PY(
with open(sys.argv[1], 'rb') as f:
    print(json.dumps(canon(plistlib.load(f))))
)PY");
    const qmtest::ProcessResult result = qmtest::runPython(script, {path});
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The brackets let a bare string through the parser. Output that does not parse gives an empty
    // array and so a null value, which then fails the caller's comparison.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + result.out + "]");
    return doc.array().isEmpty() ? QJsonValue() : doc.array().first();
}

// Builds one tree with the supported types and their edges: the smallest and largest qint64, empty
// strings, data and containers, text outside ASCII, and dates from year 1 to year 9999.
QVariantMap sampleValue(bool wholeSecondDates)
{
    // A factor for the milliseconds below: 123 * ms is 123 for the binary format and 0 for XML.
    const int ms = wholeSecondDates ? 0 : 1;
    return QVariantMap{
        {QStringLiteral("strings"), QVariantList{QString(), QStringLiteral("plain"), QStringLiteral("<&> \"quoted\" 'x'"),
                                                 QStringLiteral("Grüße, 東京, 😀 emoji"), QStringLiteral("tab\tnew\nline")}},
        {QStringLiteral("integers"),
         QVariantList{qint64(0), qint64(1), qint64(-1), qint64(-5), qint64(255), qint64(-129), qint64(1) << 40,
                      -(qint64(1) << 40), std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()}},
        {QStringLiteral("reals"), QVariantList{0.1, 1.0 / 3.0, 0.12345678901234568, -2.5e-300, 1e300, 100.0}},
        {QStringLiteral("bools"), QVariantList{true, false}},
        {QStringLiteral("data"), QVariantList{QByteArray(), QByteArray("\x00\x01\xff binary", 10)}},
        {QStringLiteral("dates"), QVariantList{utc(2023, 3, 8, 20, 26, 40, 123 * ms), utc(1999, 12, 31, 23, 59, 58, 750 * ms),
                                               utc(2001, 1, 1, 0, 0, 0), utc(1900, 1, 1, 12, 0, 0, 5 * ms),
                                               utc(2100, 6, 1, 0, 0, 1, 999 * ms), utc(4001, 1, 1, 0, 0, 0),
                                               utc(1, 1, 1, 0, 0, 0), utc(999, 5, 5, 5, 5, 5), utc(9999, 12, 31, 23, 59, 59)}},
        {QStringLiteral("nested"),
         QVariantMap{{QStringLiteral("empty list"), QVariantList{}},
                     {QStringLiteral("empty dict"), QVariantMap{}},
                     {QStringLiteral("ключ"), QVariantList{QVariantList{QVariantMap{{QStringLiteral("deep"), qint64(7)}}}}}}},
    };
}

}  // namespace

TEST(PropertyList, RoundTripsEveryTypeInBothFormats)
{
    for (Format format : {Format::XML, Format::Binary}) {
        SCOPED_TRACE(int(format));
        // XML carries whole seconds only.
        const QVariantMap value = sampleValue(format == Format::XML);
        QString why;
        const QByteArray bytes = plist::write(value, format, false, &why);
        ASSERT_FALSE(bytes.isEmpty()) << why.toStdString();
        // Starts as the opposite format, so the later check fails if read() leaves it untouched.
        Format detected = format == Format::XML ? Format::Binary : Format::XML;
        const std::optional<QVariant> back = plist::read(bytes, &detected, &why);
        ASSERT_TRUE(back) << why.toStdString();
        EXPECT_EQ(detected, format);
        EXPECT_EQ(json(canonical(*back)), json(canonical(value)));
        // canonical() gives int and qint64 the same tag, so the type is checked here on one
        // element, the -5 at index 3.
        EXPECT_EQ(back->toMap().value(QStringLiteral("integers")).toList().at(3).metaType().id(), QMetaType::LongLong);
    }
}

TEST(PropertyList, XmlDatesKeepWholeSecondsRoundedDown)
{
    const QVariantList dates{utc(2023, 3, 8, 20, 26, 40, 999), utc(2000, 12, 31, 23, 58, 20, 123)};
    const std::optional<QVariant> back = plist::read(plist::write(dates, Format::XML));
    ASSERT_TRUE(back);
    // 40.999 seconds becomes 40 and not 41: the fraction is cut off, not rounded to the nearest
    // second.
    EXPECT_EQ(back->toList(), (QVariantList{utc(2023, 3, 8, 20, 26, 40), utc(2000, 12, 31, 23, 58, 20)}));
    EXPECT_TRUE(plist::write(dates, Format::XML).contains("<date>2000-12-31T23:58:20Z</date>"));
}

TEST(PropertyList, OtherIntegerTypesAreWrittenAsIntegers)
{
    // 4000000000 does not fit a signed 32-bit int; passed through one it would come back as
    // -294967296.
    const QVariantList in{QVariant(int(-3)), QVariant(uint(4000000000u)), QVariant(short(-7)), QVariant(qulonglong(9)),
                          QVariant(qlonglong(-1) << 50)};
    for (Format format : {Format::XML, Format::Binary}) {
        const std::optional<QVariant> back = plist::read(plist::write(in, format));
        ASSERT_TRUE(back);
        // Whatever width went in, qint64 comes out.
        EXPECT_EQ(back->toList(), (QVariantList{qint64(-3), qint64(4000000000LL), qint64(-7), qint64(9), qint64(-1) << 50}));
    }
    // An unsigned value above INT64_MAX would come back negative.
    const auto why = plist::validate(QVariantMap{{QStringLiteral("n"), QVariant(quint64(1) << 63)}});
    // 1 << 63 is 9223372036854775808, one more than qint64 can hold. The reason must quote the key
    // that holds the value.
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->contains(QStringLiteral("\"n\""))) << why->toStdString();
}

TEST(PropertyList, LargeUnsignedValuesFromOtherWritersReadAsNegative)
{
    // libplist stores an unsigned 64-bit value; qint64 gets its two's-complement bits.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                           "<array><integer>18446744073709551615</integer><integer>-7</integer></array></plist>";
    const std::optional<QVariant> back = plist::read(xml);
    ASSERT_TRUE(back);
    // 18446744073709551615 is 2^64 - 1, with all 64 bits set, which reads as -1 in two's
    // complement. The -7 beside it shows that signed values are unaffected.
    EXPECT_EQ(back->toList(), (QVariantList{qint64(-1), qint64(-7)}));
}

TEST(PropertyList, PythonReadsWhatWeWrite)
{
    qmtest::TempDir dir;
    for (Format format : {Format::XML, Format::Binary}) {
        SCOPED_TRACE(int(format));
        const QVariantMap value = sampleValue(format == Format::XML);
        const QString path = dir.file(format == Format::XML ? QStringLiteral("out.xml") : QStringLiteral("out.bin"));
        // writeFile() returns an optional error, so false means success.
        ASSERT_FALSE(plist::writeFile(path, value, format));
        EXPECT_EQ(json(pythonReads(path)), json(canonical(value)));
    }
}

TEST(PropertyList, TextXmlCannotCarryIsWrittenInBinaryUnchanged)
{
    qmtest::TempDir dir;
    QVariantList values;
    // Control characters that XML 1.0 does not allow, and the two noncharacters U+FFFE and U+FFFF.
    // Tab, line feed and carriage return are left out because XML can hold them.
    for (char16_t c : {0x0000, 0x0001, 0x0008, 0x000b, 0x000c, 0x000e, 0x001f, 0xfffe, 0xffff}) {
        const QString text = QStringLiteral("line") + QChar(c) + QStringLiteral("break");
        SCOPED_TRACE(text.toStdString());
        // As a value, and as a key where keys can hold it.
        QVariantMap value{{QStringLiteral("text"), QVariantList{QStringLiteral("plain"), text}}};
        // A key may not contain NUL, so that character is tried as a value alone.
        if (c != 0)
            value.insert(text, qint64(c));
        QString why;
        EXPECT_TRUE(plist::write(value, Format::XML, false, &why).isEmpty());
        // The code point is padded to four upper-case digits: 0x000b is reported as U+000B.
        EXPECT_TRUE(why.contains(QStringLiteral("U+%1").arg(QString::number(c, 16).rightJustified(4, QLatin1Char('0')).toUpper())))
            << why.toStdString();
        // Map keys are visited in order, and "line..." sorts before "text", so the bad key is
        // reported first. With NUL there is no such key, and the report names the second element
        // of "text".
        EXPECT_TRUE(why.contains(c ? QStringLiteral("the key at key path") : QStringLiteral("\"text/1\""))) << why.toStdString();
        // validate() accepts the value because it is a sound property list; it is the XML form
        // that cannot hold it.
        EXPECT_FALSE(plist::validate(value));

        // Asking for XML gives Binary when the text needs it, so a caller can pass the result
        // straight to write().
        ASSERT_EQ(plist::writableFormat(value, Format::XML), Format::Binary);
        const std::optional<QVariant> back = plist::read(plist::write(value, Format::Binary));
        EXPECT_EQ(back, QVariant(value));
        values.append(value);
    }
    const QString path = dir.file(QStringLiteral("controls.plist"));
    // One unsuitable string deep inside is enough to move the whole list to binary.
    ASSERT_FALSE(plist::writeFile(path, values, plist::writableFormat(values, Format::XML)));
    Format detected{};
    EXPECT_EQ(plist::readFile(path, nullptr, &detected), QVariant(values));
    EXPECT_EQ(detected, Format::Binary);
    EXPECT_EQ(json(pythonReads(path)), json(canonical(values)));

    // Tab, line feed and carriage return stay in XML.
    const QVariantMap plain{{QStringLiteral("a\tb"), QStringLiteral("c\nd\te")}};
    EXPECT_EQ(plist::writableFormat(plain, Format::XML), Format::XML);
    // A request for Binary is kept as it is.
    EXPECT_EQ(plist::writableFormat(values, Format::Binary), Format::Binary);
    EXPECT_EQ(plist::writableFormat(QVariantList{QUrl()}, Format::XML), Format::XML);  // not a list at all
}

TEST(PropertyList, LargeBinaryListsReadBackHereAndInPython)
{
    // Enough objects and bytes for wide references and offsets, counts that do not
    // fit a marker, repeated strings, UIDs of every width and a lone surrogate.
    QVariantList many;
    // Every third element is an integer and the others are strings in equal pairs: i = 4 and i = 5
    // both give "item 1". The count of 70000 is beyond what two bytes can hold.
    for (int i = 0; i < 70000; ++i)
        many.append(i % 3 ? QVariant(QStringLiteral("item %1").arg(i / 3)) : QVariant(qint64(i) * -977));
    QVariantList uids;
    // The values sit on both sides of the width limits: 255 is the last to fit one byte, 256 needs
    // two, 70000 needs more than two, and 0xffffffff fills four.
    for (quint64 uid : {0ULL, 15ULL, 255ULL, 256ULL, 70000ULL, 0xffffffffULL})
        uids.append(QVariant::fromValue(plist::Uid{uid}));
    const QString lone = QStringLiteral("lone ") + QChar(0xd800) + QStringLiteral(" surrogate, Grüße");
    const QVariantMap value{
        {QStringLiteral("many"), many},
        {QStringLiteral("uids"), uids},
        {QStringLiteral("long text"), QString(300, QLatin1Char('x')) + QStringLiteral("é")},
        {QStringLiteral("long data"), QByteArray(70000, '\x7f')},
        {QStringLiteral("lone"), lone},
        {QStringLiteral("when"), QVariantList(20, QVariant(utc(2024, 2, 29, 12, 0, 0, 1)))},
    };
    QVariantMap expected = value;
    // Text passes through UTF-8, which has no form for half a surrogate pair, so the expected
    // string goes through the same conversion. The other entries come back unchanged.
    expected[QStringLiteral("lone")] = QString::fromUtf8(lone.toUtf8());

    QString why;
    // The true argument lets UIDs be written; the matching argument to read() below returns them
    // as Uid values.
    const QByteArray bytes = plist::write(value, Format::Binary, true, &why);
    ASSERT_FALSE(bytes.isEmpty()) << why.toStdString();
    const std::optional<QVariant> back = plist::read(bytes, nullptr, &why, true);
    ASSERT_TRUE(back) << why.toStdString();
    EXPECT_EQ(json(canonical(*back)), json(canonical(expected)));

    qmtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("large.bin"));
    ASSERT_TRUE(qmtest::writeFile(path, bytes));
    EXPECT_EQ(json(pythonReads(path)), json(canonical(expected)));
}

TEST(PropertyList, WeReadWhatPythonWrites)
{
    qmtest::TempDir dir;
    // The script prints the canonical form of what it dumped, one line per file, so the expected
    // values come from Python. It changes a copy for XML, cutting the microseconds there while the
    // binary file keeps them.
    const QString script = QString::fromLatin1(kPythonCanonical) + QStringLiteral(R"PY(
value = {
    'negatives': [-1, -5, -129, -(2**40), -(2**63)],
    'bigs': [2**63 - 1, 2**40, 4000000000],
    'reals': [0.1, 1/3, 0.12345678901234568, -2.5e-300, 1e300],
    'unicode': 'Grüße, 東京, 😀',
    'data': b'\x00\x01\xffbinary',
    'flags': [True, False],
    'nested': {'list': [[{'deep': 'x'}], []], 'empty': {}},
    'dates': [datetime.datetime(2023, 3, 8, 20, 26, 40, 123000), datetime.datetime(1999, 12, 31, 23, 59, 58),
              datetime.datetime(2100, 6, 1, 0, 0, 1, 999000)],
}
for name, fmt in (('py.xml', plistlib.FMT_XML), ('py.bin', plistlib.FMT_BINARY)):
    v = dict(value)
    if fmt == plistlib.FMT_XML:
        v['dates'] = [d.replace(microsecond=0) for d in v['dates']]
    with open(sys.argv[1] + '/' + name, 'wb') as f:
        plistlib.dump(v, f, fmt=fmt)
    print(json.dumps(canon(v)))
)PY");
    const qmtest::ProcessResult result = qmtest::runPython(script, {dir.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    // The loop below indexes the lines by file, in the order the script wrote them: XML first,
    // then binary.
    ASSERT_EQ(lines.size(), 2);
    const QStringList names{QStringLiteral("py.xml"), QStringLiteral("py.bin")};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        MaybeError error;
        Format detected{};
        const std::optional<QVariant> value = plist::readFile(dir.file(names[i]), &error, &detected);
        ASSERT_TRUE(value) << error->description.toStdString();
        EXPECT_EQ(detected, i == 0 ? Format::XML : Format::Binary);
        EXPECT_EQ(json(canonical(*value)), json(QJsonDocument::fromJson("[" + lines[i] + "]").array().first()));
    }
}

TEST(PropertyList, ValidateNamesTheFirstBadValueWithItsPathAndTypes)
{
    const QVariantMap value{
        {QStringLiteral("fine"), QStringLiteral("x")},
        {QStringLiteral("site"), QVariantMap{{QStringLiteral("links"),
                                              QVariantList{QStringLiteral("a"), QUrl(QStringLiteral("http://x/"))}}}}};
    const auto why = plist::validate(value);
    ASSERT_TRUE(why);
    // The path joins keys and list positions: key "site", key "links", then index 1, the second
    // element.
    EXPECT_TRUE(why->contains(QStringLiteral("\"site/links/1\""))) << why->toStdString();
    // The reason names the type of the container as well as the type of the bad value.
    EXPECT_TRUE(why->contains(QStringLiteral("NSArray"))) << why->toStdString();
    EXPECT_TRUE(why->contains(QStringLiteral("QUrl"))) << why->toStdString();
    EXPECT_FALSE(plist::isPropertyListValue(value));

    QString writeWhy;
    EXPECT_TRUE(plist::write(value, Format::Binary, false, &writeWhy).isEmpty());
    // write() refuses with the same text as validate(), so callers may rely on either.
    EXPECT_EQ(writeWhy, *why);

    // value_or() turns a missing reason into an empty string, which fails the check instead of
    // reading an empty optional.
    EXPECT_TRUE(plist::validate(QVariant()).value_or(QString()).contains(QStringLiteral("nil")));
    EXPECT_FALSE(plist::validate(QVariantList{QStringLiteral("a\0b")}).has_value());  // binary lists carry it
    // The literal holds two characters, k and NUL. A NUL is accepted in a value, as the line above
    // shows, but not in a key.
    EXPECT_TRUE(plist::validate(QVariantMap{{QStringLiteral("k\0"), 1}}).has_value());
    // A default QDateTime is invalid and has no point in time to write.
    EXPECT_TRUE(plist::validate(QDateTime()).has_value());
    // One year past 9999, the last year used in the sample value.
    EXPECT_TRUE(plist::validate(utc(10000, 1, 1, 0, 0, 0)).has_value());

    const QVariant uid = QVariant::fromValue(plist::Uid{3});
    // UIDs are refused unless the second argument asks for them, as the next line does.
    EXPECT_TRUE(plist::validate(QVariantList{uid}).has_value());
    EXPECT_FALSE(plist::validate(QVariantList{uid}, true).has_value());
    EXPECT_TRUE(plist::isPropertyListValue(sampleValue(false)));
}

TEST(PropertyList, TypeNames)
{
    // Supported types go by their Foundation names, and bool, integers and reals share NSNumber. A
    // type outside the property-list set keeps its Qt name.
    const std::vector<std::pair<QVariant, QString>> cases{
        {QStringLiteral("s"), QStringLiteral("NSString")},   {QByteArray("d"), QStringLiteral("NSData")},
        {QDateTime::currentDateTimeUtc(), QStringLiteral("NSDate")}, {true, QStringLiteral("NSNumber")},
        {qint64(1), QStringLiteral("NSNumber")},             {2.5, QStringLiteral("NSNumber")},
        {7, QStringLiteral("NSNumber")},                     {QVariantList{}, QStringLiteral("NSArray")},
        {QVariantMap{}, QStringLiteral("NSDictionary")},     {QUrl(), QStringLiteral("QUrl")},
    };
    for (const auto &[value, name] : cases)
        EXPECT_EQ(plist::typeName(value), name);
}

TEST(PropertyList, UidsSurviveBinaryAndReadElsewhereAsTheirXmlForm)
{
    const QVariantMap value{{QStringLiteral("ref"), QVariant::fromValue(plist::Uid{300})}};
    // Without the extra argument a UID is refused and nothing is produced.
    EXPECT_TRUE(plist::write(value, Format::Binary).isEmpty());
    const QByteArray binary = plist::write(value, Format::Binary, true);
    const std::optional<QVariant> back = plist::read(binary, nullptr, nullptr, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toMap().value(QStringLiteral("ref")).value<plist::Uid>(), plist::Uid{300});

    // A file that is not an archive but holds a UID (damaged, or made by another
    // program) still reads as property-list values, which can be saved again.
    const std::optional<QVariant> plain = plist::read(binary);
    // Read without the UID argument, the same bytes give a dictionary with the single key CF$UID,
    // made of ordinary values. That is why validate() and the XML round trip below accept it.
    ASSERT_TRUE(plain);
    const QVariantMap expected{{QStringLiteral("ref"), QVariantMap{{QStringLiteral("CF$UID"), qint64(300)}}}};
    EXPECT_EQ(*plain, QVariant(expected));
    EXPECT_FALSE(plist::validate(*plain));
    EXPECT_EQ(plist::read(plist::write(*plain, Format::XML)), QVariant(expected));
}

TEST(PropertyList, GarbageGivesNoValueAndSaysWhy)
{
    // In order: no bytes, plain text, a binary header with nothing after it, a header followed by
    // 0xff bytes where the trailer should be, a dict that is not closed, and XML cut off inside a
    // closing tag.
    const QList<QByteArray> inputs{
        QByteArray(),
        QByteArray("hello world"),
        QByteArray("bplist00"),
        QByteArray("bplist00") + QByteArray(40, '\xff'),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key></plist>"),
        QByteArray("<plist version=\"1.0\"><integer>12</"),
    };
    for (const QByteArray &input : inputs) {
        QString why;
        EXPECT_FALSE(plist::read(input, nullptr, &why)) << input.toStdString();
        EXPECT_FALSE(why.isEmpty());
    }
}

namespace {

// A binary list whose objects are given as encoded bytes; 4-byte references.
QByteArray binaryList(const QList<QByteArray> &objects)
{
    // Lays out the header, the objects, the offset table and the trailer, in that order. Object 0
    // is the root, and the objects refer to each other by their position in the list.
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray &object : objects) {
        // Offsets count from the start of the data, so the first object sits at 8, right after the
        // header.
        offsets.append(quint64(out.size()));
        out.append(object);
    }
    const quint64 table = quint64(out.size());
    // Appends a number in the given count of bytes with the highest byte first, the byte order of
    // the format.
    auto be = [&](quint64 v, int size) {
        for (int i = size - 1; i >= 0; --i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    for (quint64 offset : offsets)
        be(offset, 8);
    // The trailer is 32 bytes: six zeros, the offset width 8, the reference width 4, then the
    // object count, the root index 0 and the table position in eight bytes each. The widths must
    // match what is written above and in arrayOf().
    out.append(QByteArray(6, '\0'));
    out.append(char(8));
    out.append(char(4));
    be(quint64(objects.size()), 8);
    be(0, 8);
    be(table, 8);
    return out;
}

// A marker with its count, in the low nibble or as an integer after it.
QByteArray marker(int type, qsizetype count)
{
    // Counts up to 14 fit the low nibble; 15 there means that an integer object with the count
    // follows. marker(0xA, 3) is the single byte a3.
    QByteArray out(1, char((type << 4) | (count < 15 ? int(count) : 0x0f)));
    if (count >= 15) {
        // 0x12 marks a four-byte integer, so marker(0x5, 30000) gives 5f 12 00 00 75 30.
        out.append(char(0x12));
        for (int i = 3; i >= 0; --i)
            out.append(char((quint64(count) >> (8 * i)) & 0xff));
    }
    return out;
}

// References are four bytes wide, the width binaryList() declares in its trailer. They are not
// checked, so tests can point at missing objects or back at the array itself.
QByteArray arrayOf(const QList<quint32> &refs)
{
    QByteArray object = marker(0xA, refs.size());
    for (quint32 ref : refs)
        for (int i = 3; i >= 0; --i)
            object.append(char((ref >> (8 * i)) & 0xff));
    return object;
}

QByteArray dictOf(const QList<quint32> &keys, const QList<quint32> &values)
{
    // A dictionary stores its count of pairs, then the key references, then the value references.
    // arrayOf() encodes the joined list, and its marker is cut off by measuring one for the
    // doubled count: with 8 pairs the array marker takes 6 bytes while the dictionary's own takes
    // 1.
    return marker(0xD, keys.size()) + arrayOf(keys + values).mid(marker(0xA, keys.size() * 2).size());
}

QByteArray asciiString(const QByteArray &bytes)
{
    return marker(0x5, bytes.size()) + bytes;
}

QByteArray utf16String(const QList<char16_t> &units)
{
    // The count is in UTF-16 units, not bytes, so a character outside the basic plane counts as
    // two.
    QByteArray object = marker(0x6, units.size());
    for (char16_t unit : units)
        object.append(char(unit >> 8)).append(char(unit & 0xff));
    return object;
}

}  // namespace

TEST(PropertyList, HostileBinaryStructuresAreRefused)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *reason;
    };
    QList<QByteArray> deep;
    // Object i is an array holding object i + 1, which makes 100000 levels that end in the true
    // value 0x09.
    for (quint32 i = 0; i < 100000; ++i)
        deep.append(arrayOf({i + 1}));
    deep.append(QByteArray(1, '\x09'));
    QList<QByteArray> laughs;  // each level refers twice to the next: 2^60 nodes
    for (quint32 i = 0; i < 60; ++i)
        laughs.append(arrayOf({i + 1, i + 1}));
    laughs.append(QByteArray(1, '\x09'));
    // The references are positions in the list, so {arrayOf({0})} contains itself and
    // {arrayOf({5})} points past its single object. The huge count is written as an eight-byte
    // integer, 2^40 elements with no references behind it.
    const QList<Case> cases{
        {"deep", binaryList(deep), "levels deep"},
        {"shared expansion", binaryList(laughs), "too many values"},
        {"self reference", binaryList({arrayOf({0})}), "cycle"},
        {"reference out of range", binaryList({arrayOf({5})}), "refers to object 5"},
        {"huge count", binaryList({QByteArray("\xaf\x13\x00\x00\x01\x00\x00\x00\x00\x00", 10)}), "damaged"},
        // Few values, but each copy of a shared string is made anew: 30,000 copies of
        // 30,000 characters from 150 KB.
        {"shared text", binaryList({arrayOf(QList<quint32>(30000, 1)), asciiString(QByteArray(30000, 'x'))}),
         "bytes of text and data"},
        {"shared key", binaryList({arrayOf(QList<quint32>(30000, 1)), dictOf({2}, {3}), asciiString(QByteArray(30000, 'k')),
                                   QByteArray(1, '\x09')}),
         "bytes of text and data"},
        // Text libplist would change: plistlib refuses these too.
        {"ASCII high byte", binaryList({asciiString("\xff")}), "holding the byte 0xff"},
        {"ASCII NUL", binaryList({arrayOf({1}), asciiString(QByteArray("a\0b", 3))}), "NUL byte"},
        {"lone high surrogate", binaryList({utf16String({0xd800})}), "unpaired surrogate U+D800"},
        {"high surrogate then text", binaryList({utf16String({u'a', 0xdbff, u'b'})}), "unpaired surrogate U+DBFF"},
        {"lone low surrogate", binaryList({utf16String({0xdc00, u'a'})}), "unpaired surrogate U+DC00"},
        {"key with a high byte", binaryList({dictOf({1}, {2}), asciiString("k\x80"), QByteArray(1, '\x09')}), "0x80"},
    };
    for (const Case &c : cases) {
        QString why;
        EXPECT_FALSE(plist::read(c.bytes, nullptr, &why)) << c.name;
        // Matching part of the reason shows that the input was refused by the intended check and
        // not by some other one.
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << c.name << ": " << why.toStdString();
    }
    // A modest amount of sharing is fine, and so is text kept as it was written.
    const std::optional<QVariant> shared = plist::read(binaryList({arrayOf({1, 1, 1}), arrayOf({2, 2}), QByteArray(1, '\x09')}));
    ASSERT_TRUE(shared);
    // The small shared structure is expanded in full: three copies of a list with two elements
    // each.
    EXPECT_EQ(shared->toList().size(), 3);
    // 200 copies of 30,000 characters make 6 million and are accepted; the refused case above
    // would have made 900 million.
    const std::optional<QVariant> sharedText =
        plist::read(binaryList({arrayOf(QList<quint32>(200, 1)), asciiString(QByteArray(30000, 'x'))}));
    ASSERT_TRUE(sharedText);
    EXPECT_EQ(sharedText->toList().value(199).toString().size(), 30000);
    const std::optional<QVariant> text =
        plist::read(binaryList({arrayOf({1, 2}), utf16String({0xd83d, 0xde00, 0, 0xfffe}), asciiString("\x7f")}));
    ASSERT_TRUE(text);
    // The first two units form the pair for U+1F600. The length 4 is passed explicitly because the
    // text contains a NUL. 0x7f is the highest ASCII byte and passes, unlike 0x80 and 0xff above.
    EXPECT_EQ(text->toList(), (QVariantList{QString::fromUtf16(u"\U0001F600\0\uFFFE", 4), QStringLiteral("\x7f")}));
}

TEST(PropertyList, DeepXmlIsRefused)
{
    // Every way of opening a list that libplist reads as one, and ways of hiding its
    // closing tag or the nesting from a simpler scan.
    const int levels = 100000;
    // The entry with a NUL needs an explicit length of 8, or the literal would end at that byte.
    // It is also the one refused for a different reason than depth.
    const QList<std::pair<QByteArray, const char *>> openings{
        {"<array>", "levels deep"},
        {"<array\t>", "levels deep"},
        {"<array\r\n>", "levels deep"},
        {QByteArray("<array\0>", 8), "NUL byte"},
        {"<array q=\"/>\">", "levels deep"},
        {"<dict><key>k</key><array x='a'>", "levels deep"},
        {"<array><!DOCTYPE x [<a></array>]>", "levels deep"},
        {"<array><?pi \"?></array>\"?>", "levels deep"},
    };
    for (const auto &[opening, reason] : openings) {
        SCOPED_TRACE(opening.toStdString());
        // The openings are repeated with no closing tags at the end, and the reason must still be
        // the depth or the NUL byte.
        const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">" + opening.repeated(levels);
        QString why;
        EXPECT_FALSE(plist::read(xml, nullptr, &why));
        EXPECT_TRUE(why.contains(QLatin1String(reason))) << why.toStdString();
    }
    QString why;

    QVariant nested = QVariantList{};
    // Wraps an empty list enough times to pass the limit, so the writer and the validator are held
    // to it as well as the reader.
    for (int i = 0; i < plist::kMaxDepth + 5; ++i)
        nested = QVariantList{nested};
    EXPECT_TRUE(plist::write(nested, Format::Binary).isEmpty());
    const auto validateWhy = plist::validate(nested);
    ASSERT_TRUE(validateWhy);
    EXPECT_TRUE(validateWhy->contains(QStringLiteral("levels deep")));

    // Self-closing containers and comments do not count as nesting.
    const QByteArray flat = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>" + QByteArray("<array/>").repeated(2000) +
                            QByteArray("<!-- <array> -->").repeated(2000) + "</array></plist>";
    const std::optional<QVariant> value = plist::read(flat, nullptr, &why);
    ASSERT_TRUE(value) << why.toStdString();
    // The 2000 empty arrays are elements; the 2000 comments between them and the closing tag add
    // none.
    EXPECT_EQ(value->toList().size(), 2000);

    // What libplist reads around and inside values does not count either.
    const QByteArray unusual =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY x \"]>\"> ]>\n<plist version=\"1.0\"><dict>"
        "<key>a<!-- <array> --></key><string><![CDATA[<array></dict>]]>&lt;</string>"
        "<key>b</key><array q=\"<dict>\"/><key>c</key><true></true><key>d</key><string/>"
        "</dict></plist><array><array>";
    const std::optional<QVariant> read = plist::read(unusual, nullptr, &why);
    ASSERT_TRUE(read) << why.toStdString();
    // The comment inside the first key disappears, leaving "a". The CDATA text and the &lt; after
    // it join into one string, and the two arrays opened after </plist> are ignored.
    EXPECT_EQ(*read, QVariant(QVariantMap{{QStringLiteral("a"), QStringLiteral("<array></dict><")},
                                          {QStringLiteral("b"), QVariantList{}},
                                          {QStringLiteral("c"), true},
                                          {QStringLiteral("d"), QString()}}));
}

TEST(PropertyList, MutatedInputNeverCrashes)
{
    const QByteArray binary = plist::write(sampleValue(false), Format::Binary);
    const QByteArray xml = plist::write(sampleValue(true), Format::XML);
    // XML refused before libplist sees it must be XML libplist refuses too.
    using FromXml = void (*)(const char *, uint32_t, void **);
    using Free = void (*)(void *);
    // The libplist functions are looked up by name in the running process, with their signatures
    // declared above, so those must agree with the library.
    const auto fromXml = reinterpret_cast<FromXml>(dlsym(RTLD_DEFAULT, "plist_from_xml"));
    const auto freeNode = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "plist_free"));
    ASSERT_TRUE(fromXml && freeNode);
    int refusedBeforeParsing = 0;
    // The fixed seed makes the same changes in each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (const QByteArray &original : {binary, xml}) {
        for (int round = 0; round < 1500; ++round) {
            QByteArray bytes = original;
            // One to four edits, each replacing a byte, cutting the end off or inserting a byte.
            const int edits = 1 + int(random() % 4);
            for (int e = 0; e < edits; ++e) {
                const qsizetype at = qsizetype(random() % quint32(bytes.size()));
                switch (random() % 3) {
                case 0:
                    bytes[at] = char(random());
                    break;
                case 1:
                    // At least one byte is kept, since the next edit takes a remainder by the size
                    // and must not divide by zero.
                    bytes.truncate(std::max<qsizetype>(at, 1));
                    break;
                default:
                    bytes.insert(at, char(random()));
                    break;
                }
            }
            QString why;
            const std::optional<QVariant> value = plist::read(bytes, nullptr, &why);
            if (!value) {
                EXPECT_FALSE(why.isEmpty());
            }
            // This reason claims that the XML itself is broken, so libplist is asked to confirm
            // it. Other refusals, such as the depth limit, make no such claim.
            if (!value && why.contains(QLatin1String("XML is malformed"))) {
                ++refusedBeforeParsing;
                // Starts as null so that a parse which produces nothing leaves it null for the
                // check.
                void *root = nullptr;
                fromXml(bytes.constData(), uint32_t(bytes.size()), &root);
                EXPECT_EQ(root, nullptr) << why.toStdString() << "\n" << bytes.toStdString();
                if (root)
                    freeNode(root);
            }
        }
    }
    // Guards the comparison itself: if the wording of the reason changed, the branch above would
    // not run and the test would pass without having compared anything.
    EXPECT_GT(refusedBeforeParsing, 100);
}

TEST(PropertyList, FilesAreWrittenAtomicallyAndErrorsNameThePath)
{
    qmtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("Contents.plist"));
    ASSERT_FALSE(plist::writeFile(path, QVariantMap{{QStringLiteral("v"), 1}}, Format::XML));
    ::chmod(QFile::encodeName(path).constData(), 0640);
    // Replaces the XML file with a binary one. The mode 0640 set just before must carry over to
    // the new content.
    ASSERT_FALSE(plist::writeFile(path, QVariantMap{{QStringLiteral("v"), 2}}, Format::Binary));

    Format detected{};
    const std::optional<QVariant> back = plist::readFile(path, nullptr, &detected);
    ASSERT_TRUE(back);
    EXPECT_EQ(detected, Format::Binary);
    // The int 2 that was written comes back as a qint64.
    EXPECT_EQ(back->toMap().value(QStringLiteral("v")), QVariant(qint64(2)));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Hidden entries are listed too, so a temporary file left behind would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Contents.plist")});

    // A value that cannot be written leaves the old file alone.
    const MaybeError bad = plist::writeFile(path, QVariantMap{{QStringLiteral("v"), QUrl()}}, Format::XML);
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->description.contains(QStringLiteral("QUrl")));
    // The old content is still 2, since the refused value did not reach the file.
    EXPECT_EQ(plist::readFile(path)->toMap().value(QStringLiteral("v")), QVariant(qint64(2)));

    // A folder that is not there: the error names the path and the system's reason.
    const QString missing = dir.file(QStringLiteral("no such folder/x.plist"));
    const MaybeError writeError = plist::writeFile(missing, QVariantMap{}, Format::XML);
    ASSERT_TRUE(writeError);
    EXPECT_EQ(writeError->domain, QStringLiteral("POSIX"));
    EXPECT_EQ(writeError->code, ENOENT);
    // The folder is what this message must mention; the read error further down has to start with
    // the full file path.
    EXPECT_TRUE(writeError->description.contains(dir.file(QStringLiteral("no such folder")))) << writeError->description.toStdString();

    MaybeError readError;
    EXPECT_FALSE(plist::readFile(missing, &readError));
    ASSERT_TRUE(readError);
    EXPECT_EQ(readError->code, ENOENT);
    EXPECT_TRUE(readError->description.startsWith(missing));

    // Writing over a folder fails and removes the temporary file.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // True here means that an error was returned.
    EXPECT_TRUE(plist::writeFile(dir.file(QStringLiteral("folder")), QVariantMap{}, Format::XML));
    // Two entries remain, Contents.plist and the folder; a third would be a leftover temporary
    // file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);

    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("junk")), "not a plist"));
    EXPECT_FALSE(plist::readFile(dir.file(QStringLiteral("junk")), &readError));
    // The path leads the message for damaged content just as it does for a failed open.
    EXPECT_TRUE(readError->description.startsWith(dir.file(QStringLiteral("junk"))));
}

TEST(PropertyList, ReadingAFileThatIsNotARegularFileFailsAtOnce)
{
    qmtest::TempDir dir;
    const QString fifo = dir.file(QStringLiteral("Contents.plist"));
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open() would
    // hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Reading on another thread lets the test notice a hang after ten seconds instead of hanging
    // itself.
    auto reading = std::async(std::launch::async, [&] {
        MaybeError error;
        const bool read = plist::readFile(fifo, &error).has_value();
        return std::make_pair(read, error);
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Blocked in open(): a writer that goes away at once lets it finish.
        ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
        // This records the failure and carries on, so that get() below still collects the thread.
        // The future would wait for it on destruction in any case, which is why the blocked open
        // has to be released first.
        ADD_FAILURE() << "reading a FIFO blocked";
    }
    const auto [read, error] = reading.get();
    EXPECT_FALSE(read);
    ASSERT_TRUE(error.has_value());
    // The refusal reports EINVAL, since the path exists but is not a regular file.
    EXPECT_EQ(error->code, EINVAL);
    EXPECT_TRUE(error->description.startsWith(fifo)) << error->description.toStdString();
}
