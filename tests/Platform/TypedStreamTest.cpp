/*
 * Tests the reader of typedstream archives on archives that Python builds while the test runs. A
 * test hands Python statements to fixtures(), which runs them and returns the named archives as
 * bytes. TypedStream::unarchiveObjectWithData() then turns one into a QVariant, guided by a list
 * of allowed class names and, for the test's own class, a separate registry of decoders. Plain
 * values are compared as debug text, objects through their fields, and refused archives through
 * the exception's name and reason. The Python body and the C++ expectations are two halves of one
 * case and have to be changed together.
 */
#include "Platform/TypedStream.h"

#include "Platform/AttributedString.h"
#include "Platform/TextAttributes.h"

#include "TestSupport.h"

#include <QColor>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Debug text names the type as well as the value. Comparing QVariants directly would convert
// between number types, so an integer 3 could pass for the double 3.0, and true for 1.
std::string dump(const QVariant &value)
{
    QString text;
    QDebug(&text) << value;
    return text.toStdString();
}

// Runs `body` (Python, with `typedstream` imported and `out`, a dict of name ->
// bytes, to fill) and answers the archives it made.
QHash<QString, QByteArray> fixtures(const QString &body)
{
    // The body lands at the left margin of the script, so its statements must start in the first
    // column. Archives travel as hex because JSON has no form for raw bytes, and the module folder
    // arrives as the first argument.
    const QString script = QStringLiteral(R"PY(
import datetime, json, sys
sys.path.insert(0, sys.argv[1])
from typedstream import *
out = {}
%1
json.dump({k: v.hex() for k, v in out.items()}, sys.stdout)
)PY").arg(body);
    const qmtest::ProcessResult result =
        qmtest::runPython(script, {qmtest::sourcePath(QStringLiteral("tests/support"))});
    // A failed script is reported here with its error output. The function still returns, with
    // whatever could be parsed, so a lookup by name may then yield an empty archive.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    QHash<QString, QByteArray> archives;
    const QJsonObject object = QJsonDocument::fromJson(result.out).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        archives.insert(it.key(), QByteArray::fromHex(it.value().toString().toLatin1()));
    return archives;
}

// Strings, numbers, arrays, dictionaries and data decode in these tests without being named here;
// the list adds the further classes an archive may contain.
const QStringList kAllowed{QStringLiteral("NSSet"), QStringLiteral("NSMutableSet"), QStringLiteral("NSURL"),
                           QStringLiteral("NSDate")};

// A class of our own in the sequential form: a name, a count and, from version 2
// on, a child of the same class.
class Thing : public Archivable {
public:
    QString name;
    qint64 count = 0;
    std::shared_ptr<Thing> child;
    // Stays -1 until the decoder has read a version, so a missing version cannot be mistaken for
    // version 0.
    int version = -1;
    QString archiveClassName() const override { return QStringLiteral("QMTestThing"); }
    void encodeWithCoder(KeyedArchiver &) const override {}
};

// A registry of its own keeps the test class out of the shared one. It is a static filled under
// call_once, so several tests can ask for it while the class is registered a single time.
ClassRegistry &thingRegistry()
{
    static ClassRegistry registry;
    static std::once_flag once;
    std::call_once(once, [] {
        registry.registerClass(QStringLiteral("QMTestThing"), {QStringLiteral("QMTestBase")},
                               [](KeyedUnarchiver &coder) -> ArchivablePtr {
                                   // The sequential form has no keys, so these reads must follow
                                   // the order in which the values were written: name, count,
                                   // child. Swapping two of them would hand a value to the wrong
                                   // field or raise an exception.
                                   auto thing = std::make_shared<Thing>();
                                   thing->version = coder.versionForClassName(QStringLiteral("QMTestThing")).value_or(-1);
                                   thing->name = coder.decodeObject().toString();
                                   thing->count = coder.decodeInt();
                                   // Version 1 archives end after the count, so reading a child
                                   // from one would ask for a value that is not there.
                                   if (thing->version >= 2)
                                       thing->child = objectFromVariant<Thing>(coder.decodeObject());
                                   return thing;
                               });
    });
    return registry;
}

}  // namespace

TEST(TypedStream, RecognisesTheHeaderOfEitherByteOrder)
{
    // The second byte, 0x0b, is 11, the length of the word after it; either spelling has eleven
    // letters. With the two leading bytes and three trailing ones that makes the 16 bytes given.
    const QByteArray big = QByteArray("\x04\x0btypedstream\x81\xe8\x03", 16);
    const QByteArray little = QByteArray("\x04\x0bstreamtyped\x81\xe8\x03", 16);
    EXPECT_TRUE(TypedStream::hasTypedStreamHeader(big));
    EXPECT_TRUE(TypedStream::hasTypedStreamHeader(little));
    EXPECT_FALSE(TypedStream::hasTypedStreamHeader(big.left(12)));  // too short to hold anything
    // Long enough, but the last letter of the word is wrong. The explicit size of 14 is needed
    // because the text ends in a zero byte, where a plain C string would stop.
    EXPECT_FALSE(TypedStream::hasTypedStreamHeader(QByteArray("\x04\x0btypedstreaX\x00", 14)));
    EXPECT_FALSE(TypedStream::hasTypedStreamHeader(QByteArray("bplist00")));
}

// One dictionary holds every case, and it is written in both byte orders to be checked against a
// single expected map.
TEST(TypedStream, DecodesTheValueClassesInBothByteOrders)
{
    // The integers are chosen for their widths: 7 fits one byte, 30000 needs two and -2000000000
    // needs four. As one byte, -120 would be 0x88, in the region of tags such as 0x83, so it tests
    // that a number is not taken for a tag. The list named shared is stored under two keys, so its
    // second use refers back to the first.
    const QHash<QString, QByteArray> archives = fixtures(QStringLiteral(R"PY(
shared = ["shared", 1]
value = {
    "text": "Grüße 😀", "empty": "", "small": 7, "negative": -100, "tag range": -120, "short": 30000,
    "long": -2000000000, "true": True, "false": False, "real": 2.5, "whole real": 3.0, "tiny": 1e-300,
    "data": bytes(range(256)) * 2, "no data": b"", "nested": [[{"deep": ["x"]}], []],
    "nil inside": ["a", None, "b"], "date": datetime.datetime(2008, 3, 8, 12, 0, 0),
    "set": Set(["p", "q"]), "url": URL("page.html", URL("http://example.com/dir/")),
    "mutable": Mutable(["m", Mutable("s"), Mutable(b"d"), Mutable({"k": "v"})]),
    "a": shared, "b": shared,
}
out["big"] = Writer(big_endian=True).archive(value)
out["little"] = Writer(big_endian=False).archive(value)
)PY"));
    const QVariantList shared{QStringLiteral("shared"), qint64(1)};
    // Rebuilds Python's bytes(range(256)) * 2: the mask wraps the index, so 255 is followed by 0
    // again and each byte value occurs twice.
    QByteArray data;
    for (int i = 0; i < 512; ++i)
        data.append(char(i & 0xff));
    // Several source forms fold into one Qt type here. Integers of any width become qint64, sets
    // become lists, mutable containers look like fixed ones, a nil member becomes an invalid
    // QVariant that keeps its place, and a relative URL is resolved against its base.
    const QVariantMap expected{
        {QStringLiteral("text"), QStringLiteral("Grüße 😀")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("small"), qint64(7)},
        {QStringLiteral("negative"), qint64(-100)},
        {QStringLiteral("tag range"), qint64(-120)},
        {QStringLiteral("short"), qint64(30000)},
        {QStringLiteral("long"), qint64(-2000000000)},
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("whole real"), 3.0},
        {QStringLiteral("tiny"), 1e-300},
        {QStringLiteral("data"), data},
        {QStringLiteral("no data"), QByteArray("")},
        {QStringLiteral("nested"), QVariantList{QVariantList{QVariantMap{{QStringLiteral("deep"), QVariantList{QStringLiteral("x")}}}}, QVariantList{}}},
        {QStringLiteral("nil inside"), QVariantList{QStringLiteral("a"), QVariant(), QStringLiteral("b")}},
        {QStringLiteral("date"), QDateTime(QDate(2008, 3, 8), QTime(12, 0), Qt::UTC)},
        {QStringLiteral("set"), QVariantList{QStringLiteral("p"), QStringLiteral("q")}},
        {QStringLiteral("url"), QUrl(QStringLiteral("http://example.com/dir/page.html"))},
        {QStringLiteral("mutable"), QVariantList{QStringLiteral("m"), QStringLiteral("s"), QByteArray("d"),
                                                 QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}},
        {QStringLiteral("a"), shared},
        {QStringLiteral("b"), shared},
    };
    for (const char *order : {"big", "little"}) {
        SCOPED_TRACE(order);
        const QVariant decoded = TypedStream::unarchiveObjectWithData(archives.value(QLatin1String(order)), kAllowed);
        const QVariantMap map = decoded.toMap();
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(dump(map.value(it.key())), dump(it.value())) << it.key().toStdString();
        // The loop above looks up expected keys only, so this comparison catches extra ones. Both
        // maps are sorted by key, which makes the order of writing irrelevant.
        EXPECT_EQ(map.keys(), expected.keys());
    }
}

TEST(TypedStream, DecodesObjectsOfOurClassesWithTheirVersionsAndSharing)
{
    // Version 1 packs name and count into one group, "@i", while version 2 writes three groups of
    // one value. The same decoder reads both, so its calls must not depend on how values are
    // grouped. The count 70000 is above 65535 and cannot fit in 16 bits.
    const QHash<QString, QByteArray> archives = fixtures(QStringLiteral(R"PY(
out["version 1"] = Writer().archive(Obj([("QMTestThing", 1), ("QMTestBase", 0), ("NSObject", 0)], [("@i", ["old", 5])]))
def thing(name, child):
    return Obj([("QMTestThing", 2), ("QMTestBase", 0), ("NSObject", 0)], [("@", [name]), ("i", [70000]), ("@", [child])])
leaf = thing("leaf", None)
out["version 2"] = Writer().archive([thing("parent", leaf), leaf])
out["text for a count"] = Writer().archive(["x", Obj([("QMTestThing", 1), ("NSObject", 0)], [("@@", ["name", "many"])])])
)PY"));
    const QStringList allowed{QStringLiteral("QMTestThing")};
    // The class is named in the allowed list and known to the registry passed along; the last case
    // below shows that registration alone is not enough.
    auto old = objectFromVariant<Thing>(
        TypedStream::unarchiveObjectWithData(archives.value(QStringLiteral("version 1")), allowed, thingRegistry()));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->version, 1);
    EXPECT_EQ(old->name, QStringLiteral("old"));
    EXPECT_EQ(old->count, 5);

    const QVariantList list = TypedStream::unarchiveObjectWithData(archives.value(QStringLiteral("version 2")), allowed,
                                                                    thingRegistry())
                                  .toList();
    // Stops the test here on a wrong size, since the next lines index the list.
    ASSERT_EQ(list.size(), 2);
    auto parent = objectFromVariant<Thing>(list[0]);
    auto leaf = objectFromVariant<Thing>(list[1]);
    ASSERT_TRUE(parent && leaf);
    EXPECT_EQ(parent->version, 2);
    EXPECT_EQ(parent->name, QStringLiteral("parent"));
    EXPECT_EQ(parent->count, 70000);
    EXPECT_EQ(parent->child, leaf);  // one instance, referred to twice
    EXPECT_EQ(leaf->name, QStringLiteral("leaf"));
    EXPECT_FALSE(leaf->child);

    // A value its decoder refuses is named with the offset of its object too.
    try {
        // The second value is the text "many", so decodeInt() in the registered decoder meets an
        // object where the count belongs.
        TypedStream::unarchiveObjectWithData(archives.value(QStringLiteral("text for a count")), allowed, thingRegistry());
        ADD_FAILURE() << "decoded";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.reason().startsWith(QLatin1String("typedstream offset "))) << e.reason().toStdString();
        EXPECT_TRUE(e.reason().contains(QLatin1String("not a number"))) << e.reason().toStdString();
    }

    // Outside the allowed classes, the offset of the object is named.
    try {
        // Uses the archive that decoded above, now with an empty allowed list, so the refusal
        // comes from the list and not from the bytes.
        TypedStream::unarchiveObjectWithData(archives.value(QStringLiteral("version 2")), {}, thingRegistry());
        ADD_FAILURE() << "decoded";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.reason().startsWith(QLatin1String("typedstream offset "))) << e.reason().toStdString();
        EXPECT_TRUE(e.reason().contains(QLatin1String("\"QMTestThing\" is not allowed here"))) << e.reason().toStdString();
    }
}

TEST(TypedStream, DecodesAttributedStringsDroppingAttributeValuesOfOtherClasses)
{
    // The run lengths 5, 2, 6 and 1 add up to the 14 UTF-16 units of the text. So bold covers
    // indices 0 to 4, plain 5 and 6, link 7 to 12, and bold again the check mark at 13, which
    // explains the indices asked for below.
    const QHash<QString, QByteArray> archives = fixtures(QStringLiteral(R"PY(
bold = {"NSFont": Font("Helvetica-Bold", 14.0), "NSColor": Color(1, 1.0, 0.0, 0.25, 1.0)}
plain = {"NSFont": Font("Helvetica", 12.0),
         "NSParagraphStyle": Obj([("NSParagraphStyle", 0), ("NSObject", 0)], [("ci", [1, 2])])}
link = {"NSLink": URL("http://example.com/"), "NSColor": Color(3, 0.5)}
out["styled"] = Writer(big_endian=False).archive(AttributedString("Hello, world ✓", [(5, bold), (2, plain), (6, link), (1, bold)]))
)PY"));
    // The class names come from AttributedString itself, and the shared registry is used because
    // these are real classes and not the test's own.
    const QStringList allowed = AttributedString::archiveClasses();
    QList<TypedStream::DroppedValue> dropped;
    const QVariant decoded =
        TypedStream::unarchiveObjectWithData(archives.value(QStringLiteral("styled")), allowed, ClassRegistry::shared(), {}, &dropped);
    // Has to hold before value<AttributedString>() is called, which would quietly give a default
    // object for another type.
    ASSERT_EQ(decoded.metaType(), QMetaType::fromType<AttributedString>()) << dump(decoded);
    // What was left out is handed back, once per value stored.
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped[0].className, QStringLiteral("NSParagraphStyle"));
    // Bytes 0 to 12 hold the two leading bytes and the eleven letters of the header, so a real
    // object must start after them.
    EXPECT_GT(dropped[0].offset, 12);
    const AttributedString text = decoded.value<AttributedString>();
    EXPECT_EQ(text.string(), QStringLiteral("Hello, world ✓"));
    const QVariantMap first = text.attributesAtIndex(0);
    EXPECT_EQ(first.value(kFontAttributeName).value<Font>().postScriptName, QStringLiteral("Helvetica-Bold"));
    EXPECT_EQ(first.value(kFontAttributeName).value<Font>().pointSize, 14.0);
    EXPECT_EQ(first.value(kForegroundColorAttributeName).value<QColor>(), QColor::fromRgbF(1.0f, 0.0f, 0.25f));
    // The paragraph style's typedstream form is not read: left out, the font stays.
    EXPECT_EQ(text.attributesAtIndex(5).keys(), QStringList{kFontAttributeName});
    EXPECT_EQ(text.attributesAtIndex(7).value(QStringLiteral("NSLink")).toUrl(), QUrl(QStringLiteral("http://example.com/")));
    // The link's colour has one component, 0.5, which should appear as equal channels. QColor
    // keeps 16 bits per channel, so 0.5 comes back as about 0.500008 and needs a tolerance.
    EXPECT_NEAR(text.attributesAtIndex(7).value(kForegroundColorAttributeName).value<QColor>().redF(), 0.5, 0.001);
    // The last run reuses the attributes of the first, so its lookup must give an equal map.
    EXPECT_EQ(text.attributesAtIndex(13), first);
}

// Each archive is broken in a single way, and the reason must say which. A second part cuts a good
// archive at each possible length.
TEST(TypedStream, RefusesDamagedAndHostileArchivesNamingWhereAndWhat)
{
    // Where the writer's normal calls would not produce the damage, bytes are appended to w.out by
    // hand. The limits are passed clearly: 300 nested lists against 256 levels, and 40 nested
    // struct types against 32. Two cases promise far more than they hold: 2147483647 members with
    // one present, and 999999999 bytes with three present. Byte 0x95 is reported as reference 3,
    // so 0x92 counts as 0; the superclass byte 0x93 is then reference 1, the class QMSelfish
    // itself, as its object took 0.
    const QHash<QString, QByteArray> archives = fixtures(QStringLiteral(R"PY(
w = Writer(); out["valid"] = w.archive(["a", {"b": b"c"}])
loop = []; loop.append(loop)
out["cycle"] = Writer().archive(loop)
evil = Obj([("QMEvilThing", 0), ("NSObject", 0)], [("@", ["x"])])
out["class not allowed"] = Writer().archive(["ok", evil])
deep = "end"
for _ in range(300): deep = [deep]
out["deep"] = Writer().archive(deep)
w = Writer(); w.group("@", [Obj([("NSArray", 0), ("NSObject", 0)], [("i", [2**31 - 1]), ("@", ["one"])])])
out["huge count"] = bytes(w.out)
w = Writer(); w.shared_string("@"); w.out += bytes([TAG_NEW, TAG_NEW]); w.shared_string("NSData"); w.integer(0); w.out.append(TAG_NIL)
w.shared_string("[999999999c]"); w.out += b"abc"
out["huge array"] = bytes(w.out)
w = Writer(); w.shared_string("@"); w.out += bytes([0x95])
out["dangling reference"] = bytes(w.out)
w = Writer(); w.shared_string("@"); w.out += bytes([TAG_NEW, TAG_NEW]); w.shared_string("NSArray"); w.integer(0); w.out.append(TAG_NIL)
w.shared_string("i"); w.out += bytes([TAG_FLOAT, 0, 0])
out["tag for a number"] = bytes(w.out)
w = Writer(); w.shared_string("@"); w.out += bytes([TAG_NEW, TAG_NEW]); w.shared_string("QMSelfish"); w.integer(0); w.out.append(0x93)
w.shared_string("i"); w.integer(1); w.out.append(TAG_END)
out["class is its own superclass"] = bytes(w.out)
w = Writer(); w.shared_string("@"); w.out += bytes([TAG_NEW, TAG_NEW]); w.shared_string("NSArray"); w.integer(0); w.out.append(TAG_NIL)
w.shared_string("{a=" * 40 + "i" + "}" * 40)
out["deep type"] = bytes(w.out)
w = Writer(); w.shared_string("i")
out["root is no object"] = bytes(w.out)
out["wrong version"] = b"\x03" + Writer().archive("x")[1:]
)PY"));
    const struct {
        const char *name;
        // A fragment of the exception's reason. It is matched letter by letter, so a change of
        // wording in the reader has to be repeated here.
        const char *reason;
    } cases[] = {
        {"cycle", "refers back to itself (a reference cycle)"},
        {"class not allowed", "\"QMEvilThing\" is not allowed here"},
        {"deep", "objects nest more than 256 levels deep"},
        {"huge count", "counts 2147483647 members but holds 1"},
        {"huge array", "needs at least 999999999 bytes"},
        {"dangling reference", "reference 3 to a object that has not appeared"},
        {"tag for a number", "tag 0x83 stands where a number belongs"},
        {"class is its own superclass", "class chain that loops or is too long"},
        {"deep type", "nests more than 32 levels deep"},
        {"root is no object", "does not begin with an object"},
        {"wrong version", "streamer version 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = archives.value(QLatin1String(c.name));
        // A misspelt name would give an empty archive, which is refused for a different reason;
        // stopping here shows the real cause.
        ASSERT_FALSE(data.isEmpty());
        try {
            TypedStream::unarchiveObjectWithData(data, kAllowed);
            // Reached only if no exception was thrown, which would mean the damaged archive was
            // accepted.
            ADD_FAILURE() << "decoded";
        } catch (const Exception &e) {
            EXPECT_EQ(e.name(), kUnarchiveErrorName);
            EXPECT_TRUE(e.reason().contains(QLatin1String(c.reason))) << e.reason().toStdString();
            // Asks for less than the earlier tests, which want an offset named as well; here the
            // reason need only begin with the format's name.
            EXPECT_TRUE(e.reason().startsWith(QLatin1String("typedstream"))) << e.reason().toStdString();
        }
    }

    // Cut anywhere, the archive fails cleanly.
    const QByteArray valid = archives.value(QStringLiteral("valid"));
    // The uncut archive must decode first, so that the failures below can be put down to the cut.
    EXPECT_TRUE(TypedStream::unarchiveObjectWithData(valid, kAllowed).isValid());
    // Runs from zero bytes up to one byte short of the whole, so even the loss of the last byte
    // must be noticed.
    for (qsizetype length = 0; length < valid.size(); ++length) {
        try {
            TypedStream::unarchiveObjectWithData(valid.left(length), kAllowed);
            ADD_FAILURE() << "decoded a cut of " << length << " bytes";
        } catch (const Exception &e) {
            // The reason depends on where the cut falls, so only the exception's name is compared.
            EXPECT_EQ(e.name(), kUnarchiveErrorName);
        }
    }
}
