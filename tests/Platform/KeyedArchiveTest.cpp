/*
 * Exercises the keyed archiver and unarchiver in three ways: round trips through both, exchange of
 * archives with Python's plistlib, and hand-built object tables that must be refused with a given
 * reason. Shape is the custom class behind most cases; its encode and decode halves must stay in
 * step, and testRegistry() makes it known to both sides. Sample wires several Shapes into a graph
 * with shared references. For raw archives, classDictionary() and object() make the entries and
 * archiveOf() wraps them; a reference is an index into that entry list, so inserting or reordering
 * entries means renumbering the uid() calls.
 */
#include "Platform/KeyedArchive.h"

#include "TestSupport.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QColor>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace platform;

namespace {

// Fixed to UTC so that expected dates do not depend on the time zone of the machine. For example,
// utc(2001, 1, 2, 0, 0, 0, 500) is 86400.5 seconds after the start of 2001, the number the Python
// test expects to find stored for it.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Gives failure messages a readable form of a variant. The QDebug object is a temporary that ends
// with its statement, so the text is complete before it is converted.
std::string dump(const QVariant &value)
{
    QString text;
    QDebug(&text) << value;
    return text.toStdString();
}

// Wraps an index into "$objects" as a property list reference. In the hand-built archives, entry 0
// is normally the "$null" marker and entry 1 the root.
QVariant uid(quint64 n)
{
    return QVariant::fromValue(plist::Uid{n});
}

// A registered object class with keyed and sequential values and references to
// other shapes.
class Shape : public Archivable {
public:
    QString name;
    qint64 sides = 0;
    double scale = 0;
    bool filled = false;
    QByteArray blob;
    QVariant extra;
    // child and partner have the same type so that one shape can refer to the same object twice,
    // which shows whether sharing survives inside a single object as well as between two.
    std::shared_ptr<Shape> child;
    std::shared_ptr<Shape> partner;
    QStringList steps;  // sequential
    QString sneaky;     // under a key that starts with "$"
    // Both versions are filled in by decode() from what the archive records and are never encoded
    // as values. They are optional because an archive need not hold a version for a class.
    std::optional<int> version;
    std::optional<int> superVersion;

    static std::shared_ptr<Shape> named(const QString &name)
    {
        auto shape = std::make_shared<Shape>();
        shape->name = name;
        return shape;
    }

    QString archiveClassName() const override { return QStringLiteral("QMTestShape"); }

    // Mixes keyed values, which are found by name, with unkeyed ones, which are found only by
    // position. A change to the unkeyed part must be made in the same order in decode().
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        coder.encodeString(name, QStringLiteral("name"));
        coder.encodeInt(sides, QStringLiteral("sides"));
        coder.encodeDouble(scale, QStringLiteral("scale"));
        coder.encodeBool(filled, QStringLiteral("filled"));
        coder.encodeBytes(blob, QStringLiteral("blob"));
        coder.encodeObject(extra, QStringLiteral("extra"));
        coder.encodeObject(child, QStringLiteral("child"));
        coder.encodeObject(partner, QStringLiteral("partner"));
        // This key collides with the entry the archive format uses for an object's class. The
        // archiver stores it as "$$class", as the Python test shows, so the text does not
        // overwrite the class reference.
        coder.encodeString(sneaky, QStringLiteral("$class"));
        // Unkeyed values are stored under "$0", "$1" and so on. The count goes first, so a shape
        // with the steps "step1" and "step2" is stored as "$0": 2, "$1": "step1", "$2": "step2".
        coder.encodeInt(steps.size());
        for (const QString &step : steps)
            coder.encodeObject(step);
    }

    // Static because the registry keeps it as the factory for the class: it makes the object and
    // fills it from the coder. It also runs on hand-built objects that hold only some of the keys,
    // where the absent ones must not make it fail.
    static ArchivablePtr decode(KeyedUnarchiver &coder)
    {
        auto shape = std::make_shared<Shape>();
        shape->name = coder.decodeString(QStringLiteral("name"));
        shape->sides = coder.decodeInt(QStringLiteral("sides"));
        shape->scale = coder.decodeDouble(QStringLiteral("scale"));
        shape->filled = coder.decodeBool(QStringLiteral("filled"));
        shape->blob = coder.decodeBytes(QStringLiteral("blob"));
        shape->extra = coder.decodeObject(QStringLiteral("extra"));
        // The typed form checks what the reference leads to. A child that points at a string ends
        // the decoding with an error instead of giving a null pointer, while a reference to
        // nothing gives null.
        shape->child = coder.decodeObjectOfClass<Shape>(QStringLiteral("child"));
        shape->partner = coder.decodeObjectOfClass<Shape>(QStringLiteral("partner"));
        shape->sneaky = coder.decodeString(QStringLiteral("$class"));
        // Has to be the first unkeyed read, since it takes the count written ahead of the steps.
        // Reading a step earlier would shift each later value by one position.
        const qint64 count = coder.decodeInt();
        for (qint64 i = 0; i < count; ++i)
            shape->steps.append(coder.decodeObject().toString());
        // Versions are looked up by class name, so a decoder can ask about its superclass as well
        // as itself. For the registered classes this gives 3 here and 2 for the superclass below.
        shape->version = coder.versionForClassName(QStringLiteral("QMTestShape"));
        shape->superVersion = coder.versionForClassName(QStringLiteral("QMTestGraphic"));
        return shape;
    }
};

// These two names fill the allow lists. The URL class has to be listed too, although it is built
// in, because it is a value class and not one of the plain property list classes.
const QString kShape = QStringLiteral("QMTestShape");
const QString kURL = QStringLiteral("NSURL");

// Returns one registry shared by all callers, so archives are written and read against the same
// class names, superclass chains and versions.
ClassRegistry &testRegistry()
{
    static ClassRegistry registry;
    static std::once_flag once;
    // The registry outlives each call, so the registration is guarded to run once however many
    // tests ask for it.
    std::call_once(once, [] {
        // The superclass list and the version end up in the archive: the chain is written as
        // QMTestShape, QMTestGraphic, NSObject with the versions 3, 2, 0. Changing a number here
        // means changing the expectations in the round trip and Python tests.
        registry.registerClass(kShape, {QStringLiteral("QMTestGraphic")}, Shape::decode, 3);
        // This entry gives the superclass a version and makes it a registered class that tests can
        // leave off the allow list. Its decoder returns a null pointer, so it yields no object.
        registry.registerClass(QStringLiteral("QMTestGraphic"), {}, [](KeyedUnarchiver &) { return ArchivablePtr(); }, 2);
    });
    return registry;
}

// A sample graph: two shapes sharing a third, inside ordinary values.
struct Sample {
    // The shapes stay reachable as members, so a test can compare decoded values with the
    // originals. Only a and b are listed in root; shared is reached through them, by three
    // references in all.
    std::shared_ptr<Shape> a = Shape::named(QStringLiteral("a"));
    std::shared_ptr<Shape> b = Shape::named(QStringLiteral("b"));
    std::shared_ptr<Shape> shared = Shape::named(QStringLiteral("shared"));
    QVariantMap root;

    Sample()
    {
        a->sides = 3;
        a->scale = 1.5;
        a->filled = true;
        a->child = shared;
        a->partner = shared;
        a->steps = {QStringLiteral("step1"), QStringLiteral("step2")};
        a->sneaky = QStringLiteral("not a class");
        b->sides = -4;
        // The length is passed explicitly because the first byte is zero and would otherwise end
        // the data at once.
        b->blob = QByteArray("\x00\x01", 2);
        b->child = shared;
        b->extra = QVariantList{qint64(7), QStringLiteral("seven")};
        shared->scale = 0.25;
        // Holds one value for each plain kind plus some edge cases: an integer too big for 32
        // bits, text outside ASCII, half a second in a date, an empty list inside a dictionary, an
        // empty string and a key whose value is nothing.
        root = QVariantMap{
            {QStringLiteral("title"), QStringLiteral("Grüße 😀")},
            {QStringLiteral("count"), qint64(-42)},
            {QStringLiteral("large"), qint64(1) << 40},
            {QStringLiteral("ratio"), 2.5},
            {QStringLiteral("flag"), true},
            {QStringLiteral("blob"), QByteArray("\x00\xff", 2)},
            {QStringLiteral("when"), utc(2001, 1, 2, 0, 0, 0, 500)},
            {QStringLiteral("link"), QUrl(QStringLiteral("https://example.com/a%20b?q=1"))},
            {QStringLiteral("nested"), QVariantList{QVariantMap{{QStringLiteral("k"), QVariantList{}}}, QString()}},
            {QStringLiteral("nil"), QVariant()},
            {QStringLiteral("shapes"), QVariantList{variantFromObject(a), variantFromObject(b)}},
        };
    }
};

// Returns the reason a decode failed, or an empty string if it succeeded, so callers can test for
// either outcome. It also checks the name of the error; an exception of another type passes
// through and fails the calling test.
QString unarchiveError(const QByteArray &data, const QStringList &allowed = {}, ArchiveLimits limits = {})
{
    try {
        KeyedUnarchiver::unarchiveObjectWithData(data, allowed, testRegistry(), limits);
    } catch (const Exception &e) {
        EXPECT_EQ(e.name(), kUnarchiveErrorName);
        return e.reason();
    }
    return QString();
}

// Builds the entry that describes a class. "$classes" runs from the class itself up to NSObject,
// so "NSMutableArray" with the superclass "NSArray" gives NSMutableArray, NSArray, NSObject.
QVariantMap classDictionary(const QString &name, const QStringList &superclasses = {})
{
    QVariantList classes{name};
    for (const QString &s : superclasses)
        classes.append(s);
    classes.append(QStringLiteral("NSObject"));
    return {{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), classes}};
}

// Wraps a list of entries in the outer dictionary of an archive. The list is written as given,
// without checks, which lets tests pass in broken tables. Unless told otherwise, the root is entry
// 1, so entry 0 is left for "$null".
QByteArray archiveOf(const QVariantList &objects, const QVariantMap &top = {{QStringLiteral("root"), uid(1)}})
{
    const QVariantMap archive{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                              {QStringLiteral("$version"), qint64(100000)},
                              {QStringLiteral("$top"), top},
                              {QStringLiteral("$objects"), objects}};
    const QByteArray bytes = plist::write(archive, plist::Format::Binary, true);
    EXPECT_FALSE(bytes.isEmpty());
    return bytes;
}

// Adds the class reference to an object's values. classUid must be the position of the class
// dictionary in the list given to archiveOf(): in {"$null", object({}, 2), classDictionary(...)}
// the object is entry 1 and its class entry 2.
QVariantMap object(const QVariantMap &values, quint64 classUid)
{
    QVariantMap result = values;
    result.insert(QStringLiteral("$class"), uid(classUid));
    return result;
}

}  // namespace

TEST(KeyedArchive, CustomObjectsRoundTripWithSharingSequentialValuesAndVersions)
{
    Sample sample;
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(sample.root, testRegistry());
    // Only the class of each object needs to be allowed. QMTestGraphic is in the chain of each
    // Shape but is not listed, and decoding still succeeds.
    const QVariant decoded = KeyedUnarchiver::unarchiveObjectWithData(data, {kShape, kURL}, testRegistry());
    const QVariantMap map = decoded.toMap();

    // The shapes are taken out of both maps because decoding makes new objects; they are checked
    // field by field further down.
    QVariantMap plainParts = map;
    plainParts.remove(QStringLiteral("shapes"));
    QVariantMap expectedPlain = sample.root;
    expectedPlain.remove(QStringLiteral("shapes"));
    EXPECT_EQ(plainParts, expectedPlain) << dump(plainParts);
    // A lookup gives an invalid variant for a missing key too. It is the map comparison above that
    // proves the key itself was kept.
    EXPECT_FALSE(map.value(QStringLiteral("nil")).isValid());
    // Variants of different number types can compare equal, so the stored type is checked on its
    // own.
    EXPECT_EQ(map.value(QStringLiteral("count")).metaType().id(), QMetaType::LongLong);

    const QVariantList shapes = map.value(QStringLiteral("shapes")).toList();
    ASSERT_EQ(shapes.size(), 2);
    const auto a = objectFromVariant<Shape>(shapes.at(0));
    const auto b = objectFromVariant<Shape>(shapes.at(1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name, QStringLiteral("a"));
    EXPECT_EQ(a->sides, 3);
    EXPECT_EQ(a->scale, 1.5);
    EXPECT_TRUE(a->filled);
    EXPECT_EQ(a->steps, sample.a->steps);
    EXPECT_EQ(a->sneaky, QStringLiteral("not a class"));
    EXPECT_EQ(a->version, 3);
    EXPECT_EQ(a->superVersion, 2);
    EXPECT_EQ(b->sides, -4);
    EXPECT_EQ(b->blob, QByteArray("\x00\x01", 2));
    EXPECT_EQ(b->extra, (QVariantList{qint64(7), QStringLiteral("seven")}));
    EXPECT_FALSE(b->partner);
    // One shared object, decoded once.
    ASSERT_TRUE(a->child);
    // These compare pointers, not contents. Equal but separate copies would fail here.
    EXPECT_EQ(a->child, a->partner);
    EXPECT_EQ(a->child, b->child);
    EXPECT_EQ(a->child->name, QStringLiteral("shared"));
    EXPECT_EQ(a->child->scale, 0.25);
}

// Checks the stored form with an independent reader, so that an error made alike in the archiver
// and the unarchiver cannot cancel out.
TEST(KeyedArchive, PythonSeesTheSameObjectGraph)
{
    Sample sample;
    qmtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("graph.archive"));
    ASSERT_TRUE(qmtest::writeFile(path, KeyedArchiver::archivedDataWithRootObject(sample.root, testRegistry())));

    // The script follows the UIDs itself and prints the graph as JSON. Booleans and data are
    // wrapped in small tagged objects so their stored type stays visible. For each shape name it
    // also collects the entry indexes it met, so a second stored copy of "shared" would raise that
    // count from 1 to 2.
    const QString script = QStringLiteral(R"PY(
import json, plistlib, sys
from plistlib import UID
with open(sys.argv[1], 'rb') as f:
    archive = plistlib.load(f)
assert archive['$archiver'] == 'NSKeyedArchiver' and archive['$version'] == 100000
objects = archive['$objects']
assert objects[0] == '$null'
seen = {}
def res(v):
    return obj(v.data) if isinstance(v, UID) else scalar(v)
def scalar(v):
    if isinstance(v, bool): return {'bool': v}
    if isinstance(v, bytes): return {'data': v.hex()}
    if isinstance(v, list): return [res(x) for x in v]
    return v
def obj(i):
    if i == 0: return None
    o = objects[i]
    if not isinstance(o, dict): return scalar(o)
    cls = objects[o['$class'].data]
    name = cls['$classname']
    if name in ('NSArray', 'NSMutableArray'): return [res(x) for x in o['NS.objects']]
    if name in ('NSDictionary', 'NSMutableDictionary'):
        return {res(k): res(v) for k, v in zip(o['NS.keys'], o['NS.objects'])}
    if name == 'NSDate': return {'date': o['NS.time']}
    if name == 'NSURL': return {'url': res(o['NS.relative']), 'base': res(o['NS.base'])}
    out = {'$classes': cls['$classes'], '$classversions': cls.get('$classversions')}
    for k, v in o.items():
        if k != '$class': out[k] = res(v)
    seen.setdefault(out['name'], set()).add(i)
    return out
graph = res(archive['$top']['root'])
shape_objects = sum(1 for o in objects if isinstance(o, dict) and '$class' in o
                    and objects[o['$class'].data]['$classname'] == 'QMTestShape')
print(json.dumps({'graph': graph, 'uids': {k: len(v) for k, v in seen.items()}, 'shapeObjects': shape_objects}))
)PY");
    const qmtest::ProcessResult result = qmtest::runPython(script, {path});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Output that is not JSON gives an empty object here, which then fails the comparisons below.
    const QJsonObject answer = QJsonDocument::fromJson(result.out).object();

    // Each shape is stored once, and every reference to the shared one is the same UID.
    EXPECT_EQ(answer.value(QStringLiteral("shapeObjects")).toInt(), 3);
    EXPECT_EQ(answer.value(QStringLiteral("uids")).toObject(),
              (QJsonObject{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 1}, {QStringLiteral("shared"), 1}}));

    // Stands for the shared shape wherever it is referenced. It has no steps, so its only unkeyed
    // value is the count, "$0": 0.
    const QByteArray shared = R"({"$classes": ["QMTestShape", "QMTestGraphic", "NSObject"], "$classversions": [3, 2, 0],
        "name": "shared", "sides": 0, "scale": 0.25, "filled": {"bool": false}, "blob": {"data": ""},
        "extra": null, "child": null, "partner": null, "$$class": "", "$0": 0})";
    // Data appears as hex and dates as seconds since the start of 2001, so "when" is one day plus
    // half a second, 86400.5. "large" is 2 to the power 40, or 1099511627776.
    const QByteArray expected = R"({
        "title": "Grüße 😀", "count": -42, "large": 1099511627776, "ratio": 2.5, "flag": {"bool": true},
        "blob": {"data": "00ff"}, "when": {"date": 86400.5},
        "link": {"url": "https://example.com/a%20b?q=1", "base": null},
        "nested": [{"k": []}, ""], "nil": null,
        "shapes": [
          {"$classes": ["QMTestShape", "QMTestGraphic", "NSObject"], "$classversions": [3, 2, 0],
           "name": "a", "sides": 3, "scale": 1.5, "filled": {"bool": true}, "blob": {"data": ""},
           "extra": null, "child": SHARED, "partner": SHARED, "$$class": "not a class",
           "$0": 2, "$1": "step1", "$2": "step2"},
          {"$classes": ["QMTestShape", "QMTestGraphic", "NSObject"], "$classversions": [3, 2, 0],
           "name": "b", "sides": -4, "scale": 0.0, "filled": {"bool": false}, "blob": {"data": "0001"},
           "extra": [7, "seven"], "child": SHARED, "partner": null, "$$class": "", "$0": 0}
        ]})";
    // The placeholder is replaced in the text before parsing, because it stands where a JSON value
    // belongs. The check on the next line catches a mistake in the literals before the comparison.
    const QJsonDocument expectedGraph = QJsonDocument::fromJson(QByteArray(expected).replace("SHARED", shared));
    ASSERT_FALSE(expectedGraph.isNull());
    // QJsonObject keeps its keys sorted, so the order in which either side wrote them has no
    // effect. Comparing text also makes a failure print both graphs.
    EXPECT_EQ(QJsonDocument(answer.value(QStringLiteral("graph")).toObject()).toJson(QJsonDocument::Compact).toStdString(),
              expectedGraph.toJson(QJsonDocument::Compact).toStdString());
}

TEST(KeyedArchive, DecodesAnArchiveWrittenByPython)
{
    qmtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("python.archive"));
    // enc() reserves an entry for a container before it encodes the contents, so the root gets
    // index 1 and class dictionaries come after the objects that use them. The reader must
    // therefore cope with references to later entries. The memo gives the list used under both "a"
    // and "b" a single entry.
    const QString script = QStringLiteral(R"PY(
import datetime, plistlib, sys
from plistlib import UID
objects = ['$null']
classes = {}
memo = {}
def add(o):
    objects.append(o)
    return UID(len(objects) - 1)
def cls(name, *supers):
    if name not in classes:
        classes[name] = add({'$classname': name, '$classes': [name, *supers, 'NSObject']})
    return classes[name]
def enc(v):
    if v is None: return UID(0)
    if id(v) in memo: return memo[id(v)]
    if isinstance(v, (str, int, float, bool, bytes)): return add(v)
    ref = add(None)
    memo[id(v)] = ref
    if isinstance(v, list):
        o = {'NS.objects': [enc(x) for x in v], '$class': cls('NSMutableArray', 'NSArray')}
    elif isinstance(v, dict):
        o = {'NS.keys': [enc(k) for k in v], 'NS.objects': [enc(x) for x in v.values()],
             '$class': cls('NSMutableDictionary', 'NSDictionary')}
    elif isinstance(v, datetime.datetime):
        o = {'NS.time': (v - datetime.datetime(2001, 1, 1)).total_seconds(), '$class': cls('NSDate')}
    elif v[0] == 'mstring':
        o = {'NS.string': v[1], '$class': cls('NSMutableString', 'NSString')}
    elif v[0] == 'mdata':
        o = {'NS.data': v[1], '$class': cls('NSMutableData', 'NSData')}
    elif v[0] == 'url':
        o = {'NS.base': enc(('url', None, v[1])) if v[1] else UID(0), 'NS.relative': enc(v[2]), '$class': cls('NSURL')}
    objects[ref.data] = o
    return ref
shared = [1, 'two']
value = {
    'title': 'Grüße 😀', 'count': -42, 'min': -(2**63), 'max': 2**63 - 1, 'ratio': 0.1, 'flag': True,
    'data': b'\x00\xff', 'when': datetime.datetime(2023, 3, 8, 20, 26, 40, 123000),
    'before': datetime.datetime(1999, 12, 31, 23, 59, 59, 500000),
    'nested': {'list': [[{'deep': 'x'}], []], 'empty': {}},
    'mstring': ('mstring', 'mutable'), 'mdata': ('mdata', b'abc'),
    'url': ('url', 'https://example.com/dir/', 'page.html'), 'plainurl': ('url', None, 'file:///tmp/a%20b.txt'),
    'nil': None, 'a': shared, 'b': shared,
}
archive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': enc(value)}, '$objects': objects}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)
)PY");
    const qmtest::ProcessResult result = qmtest::runPython(script, {path});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();

    const QVariantList shared{qint64(1), QStringLiteral("two")};
    // Mutable strings and data come back as ordinary ones, and the URL with a base comes back
    // resolved against it. The dates test both sides of the 2001 reference point: "when" is stored
    // as 700000000.123 seconds and "before" as -31622400.5.
    const QVariantMap expected{
        {QStringLiteral("title"), QStringLiteral("Grüße 😀")},
        {QStringLiteral("count"), qint64(-42)},
        {QStringLiteral("min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("max"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("ratio"), 0.1},
        {QStringLiteral("flag"), true},
        {QStringLiteral("data"), QByteArray("\x00\xff", 2)},
        {QStringLiteral("when"), utc(2023, 3, 8, 20, 26, 40, 123)},
        {QStringLiteral("before"), utc(1999, 12, 31, 23, 59, 59, 500)},
        {QStringLiteral("nested"),
         QVariantMap{{QStringLiteral("list"), QVariantList{QVariantList{QVariantMap{{QStringLiteral("deep"), QStringLiteral("x")}}},
                                                           QVariantList{}}},
                     {QStringLiteral("empty"), QVariantMap{}}}},
        {QStringLiteral("mstring"), QStringLiteral("mutable")},
        {QStringLiteral("mdata"), QByteArray("abc")},
        {QStringLiteral("url"), QUrl(QStringLiteral("https://example.com/dir/page.html"))},
        {QStringLiteral("plainurl"), QUrl(QStringLiteral("file:///tmp/a%20b.txt"))},
        {QStringLiteral("nil"), QVariant()},
        {QStringLiteral("a"), shared},
        {QStringLiteral("b"), shared},
    };
    QString why;
    // This overload takes no registry and does not throw: a failure gives an empty optional and
    // puts the reason into the string.
    const std::optional<QVariant> decoded = KeyedUnarchiver::unarchiveObjectWithData(qmtest::readFile(path), {kURL}, &why);
    ASSERT_TRUE(decoded) << why.toStdString();
    EXPECT_EQ(decoded->toMap(), expected) << dump(*decoded);
}

// Covers both ways a class can be refused: by the caller's allow list and by the registry.
TEST(KeyedArchive, ClassOutsideTheAllowListFailsNamingIt)
{
    Sample sample;
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(sample.root, testRegistry());
    // The list is not empty but names another class, so having a list at all does not let a Shape
    // through.
    const QString why = unarchiveError(data, {QStringLiteral("QMTestOther"), kURL});
    EXPECT_TRUE(why.contains(QStringLiteral("\"QMTestShape\""))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("not allowed"))) << why.toStdString();

    QString errorText;
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(data, {kURL}, &errorText));
    EXPECT_TRUE(errorText.contains(QStringLiteral("QMTestShape"))) << errorText.toStdString();

    // Allowed but unknown to the registry.
    const QByteArray evil = archiveOf({QStringLiteral("$null"), object({}, 2), classDictionary(QStringLiteral("QMEvil"))});
    // The class is neither allowed nor registered, and the allow list is what gets reported. Only
    // when the caller allows the name does the missing registration show.
    EXPECT_TRUE(unarchiveError(evil).contains(QStringLiteral("\"QMEvil\", which is not allowed")));
    EXPECT_TRUE(unarchiveError(evil, {QStringLiteral("QMEvil")}).contains(QStringLiteral("not registered")));
}

// Substitutes QMTestShape for classes whose chain names `base`, and records them.
class SubstitutingDelegate : public KeyedUnarchiverDelegate {
public:
    // Returning no value leaves the original failure in place. Each question is recorded as the
    // class name, a colon and the full chain, which lets the test check how often it was asked and
    // with what.
    std::optional<QString> cannotDecodeObjectOfClassName(KeyedUnarchiver &, const QString &className,
                                                         const QStringList &classes) override
    {
        asked.append(className + QLatin1Char(':') + classes.join(QLatin1Char(',')));
        if (classes.contains(QStringLiteral("QMTestBase")))
            return substitute;
        return std::nullopt;
    }
    // Changed by the test between runs, to try an answer the unarchiver cannot use.
    QString substitute = kShape;
    QStringList asked;
};

// The entries are numbered as follows: 1 is the list, 2 its class, 3 an object whose name is entry
// 4 and whose class is 6, and 5 an object without values whose class is 7.
TEST(KeyedArchive, DelegateDecodesAnotherClassForOneThatCannotBeDecoded)
{
    // A list holding an object of an unregistered class derived from QMTestBase, and
    // one of a registered class that is not allowed here.
    const QByteArray data = archiveOf({QStringLiteral("$null"),
                                       object({{QStringLiteral("NS.objects"), QVariantList{uid(3), uid(5)}}}, 2),
                                       classDictionary(QStringLiteral("NSArray")),
                                       object({{QStringLiteral("name"), uid(4)}}, 6), QStringLiteral("gone"),
                                       object({}, 7),
                                       classDictionary(QStringLiteral("QMMissing"), {QStringLiteral("QMTestBase")}),
                                       classDictionary(QStringLiteral("QMTestGraphic"), {QStringLiteral("QMTestBase")})});
    SubstitutingDelegate delegate;
    // The allow list is empty, yet the substitute decodes, so a class named by the delegate does
    // not have to be on the list as well.
    const QVariantList list =
        KeyedUnarchiver::unarchiveObjectWithData(data, {}, testRegistry(), {}, &delegate).toList();
    ASSERT_EQ(list.size(), 2);
    const auto shape = objectFromVariant<Shape>(list[0]);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->name, QStringLiteral("gone"));  // decoded by the substitute's decoder
    EXPECT_TRUE(objectFromVariant<Shape>(list[1]));
    // The whole list is compared, so the delegate must be asked exactly once for each of the two
    // classes, in the order of the objects.
    EXPECT_EQ(delegate.asked, (QStringList{QStringLiteral("QMMissing:QMMissing,QMTestBase,NSObject"),
                                           QStringLiteral("QMTestGraphic:QMTestGraphic,QMTestBase,NSObject")}));

    // No answer, or an answer that names no registered object class, fails as before.
    const QByteArray other = archiveOf({QStringLiteral("$null"), object({}, 2), classDictionary(QStringLiteral("QMEvil"))});
    // The chain of this class lacks QMTestBase, so the delegate gives no answer and the usual
    // error comes out.
    try {
        KeyedUnarchiver::unarchiveObjectWithData(other, {}, testRegistry(), {}, &delegate);
        ADD_FAILURE() << "decoded a class the delegate refused";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.reason().contains(QStringLiteral("\"QMEvil\", which is not allowed"))) << e.reason().toStdString();
    }
    // The URL class is known to the unarchiver but is a value class, not a registered object
    // class, so it is refused as a substitute with a reason of its own.
    delegate.substitute = kURL;
    try {
        KeyedUnarchiver::unarchiveObjectWithData(data, {}, testRegistry(), {}, &delegate);
        ADD_FAILURE() << "decoded a value class as a substitute";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.reason().contains(QStringLiteral("no registered object class"))) << e.reason().toStdString();
    }
}

TEST(KeyedArchive, ValueClassesDecodeOnlyWhereNamedButPropertyListClassesEverywhere)
{
    const QVariantMap plain{{QStringLiteral("list"), QVariantList{QStringLiteral("a")}},
                            {QStringLiteral("when"), utc(2001, 1, 1, 0, 0, 0)},
                            {QStringLiteral("nested"), QVariantMap{{QStringLiteral("k"), QByteArray("v")}}}};
    // An empty allow list is enough for strings, lists, dictionaries, dates and data.
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject(plain), {}), plain);
    // NSNull and the mutable classes, as other writers store them.
    const QByteArray mutableList = archiveOf({QStringLiteral("$null"), object({{QStringLiteral("NS.objects"), QVariantList{uid(3), uid(4)}}}, 2),
                                              classDictionary(QStringLiteral("NSMutableArray"), {QStringLiteral("NSArray")}),
                                              object({}, 5), object({{QStringLiteral("NS.string"), QStringLiteral("s")}}, 6),
                                              classDictionary(QStringLiteral("NSNull")),
                                              classDictionary(QStringLiteral("NSMutableString"), {QStringLiteral("NSString")})});
    // Entry 3 is an NSNull object, which becomes an invalid variant in the list and is not
    // dropped. Entry 4 is a mutable string, which becomes a plain one.
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(mutableList, {}, testRegistry()),
              QVariant(QVariantList{QVariant(), QStringLiteral("s")}));

    // Each value sits inside a list, so the check is shown to reach nested values and not just the
    // root. The same bytes are refused first and then accepted once their class is named.
    for (const QVariant &value : {QVariant(QUrl(QStringLiteral("https://example.com/"))), QVariant(QColor(Qt::red))}) {
        const QByteArray data = KeyedArchiver::archivedDataWithRootObject(QVariantList{value});
        const QString className = value.metaType().id() == QMetaType::QUrl ? kURL : QStringLiteral("NSColor");
        QString why;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(data, {kShape}, &why)) << dump(value);
        EXPECT_TRUE(why.contains(QStringLiteral("\"%1\", which is not allowed").arg(className))) << why.toStdString();
        EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(data, {className}), QVariant(QVariantList{value}));
    }
}

// A value shared by many references counts its bytes at every one, so that a small
// archive cannot hand its reader gigabytes of text to walk.
TEST(KeyedArchive, SharedValuesCountTheirBytesEachTimeTheyAreHandedOut)
{
    // 30,000 references to a text of 30,000 characters would hand out 900 million characters from
    // an archive of less than 300,000 bytes.
    const QString longText(30'000, QLatin1Char('x'));
    QVariantList references;
    for (int i = 0; i < 30'000; ++i)
        references.append(uid(3));
    const QByteArray data = archiveOf(
        {QStringLiteral("$null"), object({{QStringLiteral("NS.objects"), references}}, 2), classDictionary(QStringLiteral("NSArray")), longText});
    // Makes sure the archive itself is small, so that the refusal below comes from expansion and
    // not from its size.
    ASSERT_LT(data.size(), 300'000);
    const QString why = unarchiveError(data);
    EXPECT_TRUE(why.contains(QStringLiteral("expands to more than"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("bytes"))) << why.toStdString();

    // The budget grows with the archive: what it holds itself always fits.
    const QByteArray large = archiveOf({QStringLiteral("$null"), QString(200'000, QLatin1Char('y'))});
    // The base is zero, so the budget comes from the archive size alone. The text takes a little
    // over 200,000 bytes stored, so a factor of 3 allows over 600,000 and it fits. A factor of 1
    // is too little, because a character counts as more than one byte.
    EXPECT_EQ(unarchiveError(large, {}, ArchiveLimits{.expandedBytesBase = 0, .expandedBytesPerInputByte = 3}), QString());
    EXPECT_TRUE(unarchiveError(large, {}, ArchiveLimits{.expandedBytesBase = 0, .expandedBytesPerInputByte = 1})
                    .contains(QStringLiteral("bytes")));
}

TEST(KeyedArchive, HostileArchivesFailCleanly)
{
    const QString null = QStringLiteral("$null");
    const QVariantMap arrayClass = classDictionary(QStringLiteral("NSArray"));
    const QVariantMap dictClass = classDictionary(QStringLiteral("NSDictionary"));

    // Entries 1 to 300 are lists that each hold the next entry, 301 is the leaf and 302 the array
    // class. That is 300 levels, past the limit of 256.
    QVariantList deep{null};
    for (quint64 i = 1; i <= 300; ++i)
        deep.append(object({{QStringLiteral("NS.objects"), QVariantList{uid(i + 1)}}}, 302));
    deep.append(QStringLiteral("leaf"));
    deep.append(arrayClass);

    QVariantList laughs{null};  // each level lists the next twice: 2^40 values
    // Entry 41 is the text and 42 the class. The 40 levels stay under the nesting limit and
    // contain no cycle, so the limit on expansion is the one that has to stop this archive.
    for (quint64 i = 1; i <= 40; ++i)
        laughs.append(object({{QStringLiteral("NS.objects"), QVariantList{uid(i + 1), uid(i + 1)}}}, 42));
    laughs.append(QStringLiteral("boom"));
    laughs.append(arrayClass);

    // Edits the finished bytes. Each replacement used below is as long as the text it replaces,
    // because a binary property list finds its objects by byte offset and a change in length would
    // break the file in a different way.
    auto replace = [](QByteArray data, const QByteArray &from, const QByteArray &to) { return data.replace(from, to); };
    const QByteArray wellFormed = archiveOf({null, QStringLiteral("x")});

    // reason is a part of the expected error text, and limits stays at its defaults unless a case
    // needs to reach a limit with little data.
    struct Case {
        const char *name;
        QByteArray data;
        const char *reason;
        ArchiveLimits limits = {};
    };
    // Each case aims at one rule, so its reason must come from that rule and not from an earlier
    // one. The "$null" entry counts as an object: it and three strings exceed a maximum of 3.
    const std::vector<Case> cases{
        {"UID out of range", archiveOf({null}, {{QStringLiteral("root"), uid(5)}}), "refers to object 5"},
        {"self-referencing array",
         archiveOf({null, object({{QStringLiteral("NS.objects"), QVariantList{uid(1)}}}, 2), arrayClass}), "cycle"},
        {"cycle through a dictionary",
         archiveOf({null, object({{QStringLiteral("NS.objects"), QVariantList{uid(3)}}}, 2), arrayClass,
                    object({{QStringLiteral("NS.keys"), QVariantList{uid(5)}}, {QStringLiteral("NS.objects"), QVariantList{uid(1)}}}, 4),
                    dictClass, QStringLiteral("k")}),
         "cycle"},
        {"deep nesting", archiveOf(deep), "nest more than 256 levels"},
        {"shared expansion", archiveOf(laughs), "expands to more than"},
        {"NS.objects not an array", archiveOf({null, object({{QStringLiteral("NS.objects"), QStringLiteral("x")}}, 2), arrayClass}),
         "\"NS.objects\" is a NSString, not an array"},
        {"NS.objects holding a number", archiveOf({null, object({{QStringLiteral("NS.objects"), QVariantList{qint64(1)}}}, 2), arrayClass}),
         "not an object reference"},
        {"$class not a reference", archiveOf({null, QVariantMap{{QStringLiteral("$class"), QStringLiteral("NSArray")}}}),
         "\"$class\" that is not an object reference"},
        {"$class pointing at a string", archiveOf({null, object({}, 2), QStringLiteral("NSArray")}), "not a class dictionary"},
        {"$classname missing", archiveOf({null, object({}, 2), QVariantMap{}}), "no \"$classname\""},
        {"dictionary key not a string",
         archiveOf({null, object({{QStringLiteral("NS.keys"), QVariantList{uid(3)}}, {QStringLiteral("NS.objects"), QVariantList{uid(3)}}}, 2),
                    dictClass, qint64(4)}),
         "not a string"},
        {"keys and objects differ in count",
         archiveOf({null, object({{QStringLiteral("NS.keys"), QVariantList{uid(3)}}, {QStringLiteral("NS.objects"), QVariantList{}}}, 2),
                    dictClass, QStringLiteral("k")}),
         "NS.keys holds 1 keys but NS.objects 0"},
        {"date with a string time",
         archiveOf({null, object({{QStringLiteral("NS.time"), QStringLiteral("noon")}}, 2), classDictionary(QStringLiteral("NSDate"))}),
         "\"NS.time\" is a NSString"},
        {"URL with a string base",
         archiveOf({null, object({{QStringLiteral("NS.base"), uid(3)}, {QStringLiteral("NS.relative"), uid(3)}}, 2),
                    classDictionary(QStringLiteral("NSURL")), QStringLiteral("x")}),
         "NS.base is a NSString"},
        {"plain array in $objects", archiveOf({null, QVariantList{}}), "cannot stand in"},
        {"dictionary without $class", archiveOf({null, QVariantMap{{QStringLiteral("a"), 1}}}), "without \"$class\""},
        {"first object not $null", archiveOf({QStringLiteral("nothing"), QStringLiteral("x")}), "\"$null\""},
        {"no $objects", replace(wellFormed, "$objects", "$objectz"), "\"$objects\""},
        {"no $top", replace(wellFormed, "$top", "$tip"), "\"$top\""},
        {"another archiver", replace(wellFormed, "NSKeyedArchiver", "NSKeyedArchivex"), "\"$archiver\""},
        {"not a property list", QByteArray("garbage in"), "not a keyed archive"},
        {"not a dictionary", plist::write(QVariantList{}, plist::Format::Binary), "not a keyed archive"},
        {"too many objects", archiveOf({null, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}), "more than the 3 allowed",
         ArchiveLimits{.maxObjects = 3}},
        {"too large", wellFormed, "bytes, more than the 16 allowed", ArchiveLimits{.maxBytes = 16}},
        {"wrong type for a custom key",
         archiveOf({null, object({{QStringLiteral("sides"), QStringLiteral("three")}}, 2), classDictionary(kShape)}),
         "value for key \"sides\" is a NSString, not a number (in object 1 of class \"QMTestShape\")"},
        {"wrong class for a typed reference",
         archiveOf({null, object({{QStringLiteral("child"), uid(3)}}, 2), classDictionary(kShape), QStringLiteral("x")}),
         "value for key \"child\" is a NSString, not the object expected"},
    };
    for (const Case &c : cases) {
        // If an archive decodes after all, the text is empty and the check below fails, naming the
        // case.
        const QString why = unarchiveError(c.data, {kShape, kURL}, c.limits);
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << c.name << ": " << why.toStdString();
    }
}

// Damages a good archive at random many times. A decode may succeed or fail, but a failure must be
// reported as the unarchiver's own error.
TEST(KeyedArchive, MutatedArchivesNeverCrash)
{
    Sample sample;
    const QByteArray original = KeyedArchiver::archivedDataWithRootObject(sample.root, testRegistry());
    // The fixed seed produces the same number sequence on each run, so a failure can be repeated.
    std::mt19937 random(7);
    int decoded = 0;
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes = original;
        // Makes one to three changes per round. The position is taken from the current size, since
        // an earlier change may have shortened the data.
        for (int e = 1 + int(random() % 3); e > 0; --e) {
            const qsizetype at = qsizetype(random() % quint32(bytes.size()));
            // About one change in four cuts the data off. At least one byte is kept, otherwise the
            // next change would take a remainder by zero.
            if (random() % 4 == 0)
                bytes.truncate(std::max<qsizetype>(at, 1));
            else
                bytes[at] = char(random());
        }
        // Success is allowed, because a changed byte may fall inside a text or a number and leave
        // the structure intact.
        try {
            KeyedUnarchiver::unarchiveObjectWithData(bytes, {kShape, kURL}, testRegistry());
            ++decoded;
        } catch (const Exception &e) {
            EXPECT_EQ(e.name(), kUnarchiveErrorName);
        }
    }
    // At least one round must have been refused; if all of them decoded, the changes would not be
    // reaching anything that is checked.
    EXPECT_LT(decoded, 2000);
}

TEST(KeyedArchive, ArchivingErrors)
{
    // Reuses a registered class name, so the archiver gets past the registry check and runs into
    // the cycle itself.
    struct Cycle : Archivable {
        std::shared_ptr<Archivable> next;
        QString archiveClassName() const override { return kShape; }
        void encodeWithCoder(KeyedArchiver &coder) const override { coder.encodeObject(next, QStringLiteral("next")); }
    };
    auto loop = std::make_shared<Cycle>();
    // The object now owns itself through its shared pointer and would never be freed. The reset at
    // the end of the test breaks that ownership.
    loop->next = loop;
    struct Unregistered : Archivable {
        QString archiveClassName() const override { return QStringLiteral("QMNobody"); }
        void encodeWithCoder(KeyedArchiver &) const override {}
    };
    // Wraps an empty list 300 times, which makes 301 nested lists.
    QVariant deep = QVariantList{};
    for (int i = 0; i < 300; ++i)
        deep = QVariantList{deep};

    // Each value is paired with a part of the expected reason. The unsigned maximum is there
    // because it does not fit a signed 64-bit integer.
    const std::vector<std::pair<QVariant, QString>> cases{
        {variantFromObject(loop), QStringLiteral("reference cycle")},
        {variantFromObject(std::make_shared<Unregistered>()), QStringLiteral("\"QMNobody\" is not registered")},
        {QVariantList{QPoint(1, 2)}, QStringLiteral("value of type QPoint")},
        {QVariant(std::numeric_limits<quint64>::max()), QStringLiteral("above the largest")},
        {QDateTime(), QStringLiteral("invalid")},
        {deep, QStringLiteral("nest more than 256 levels")},
    };
    for (const auto &[value, reason] : cases) {
        try {
            KeyedArchiver::archivedDataWithRootObject(value, testRegistry());
            ADD_FAILURE() << "archived " << reason.toStdString();
        } catch (const Exception &e) {
            EXPECT_EQ(e.name(), kArchiveErrorName);
            EXPECT_TRUE(e.reason().contains(reason)) << e.reason().toStdString();
        }
    }
    loop->next.reset();
}

// Uses the archiver and unarchiver objects directly, with several keys at the top level, instead
// of the helpers that handle a single root.
TEST(KeyedArchive, TopLevelKeysAndPlainRootValues)
{
    KeyedArchiver archiver(testRegistry());
    archiver.encodeObject(QStringLiteral("first"), QStringLiteral("root"));
    archiver.encodeInt(12, QStringLiteral("count"));
    const QByteArray data = archiver.encodedData();
    // Asking for the data completes the archive. It can be asked for again and gives the same
    // bytes, but encoding anything more throws.
    EXPECT_EQ(archiver.encodedData(), data);
    EXPECT_THROW(archiver.encodeInt(1, QStringLiteral("late")), Exception);

    KeyedUnarchiver unarchiver(data, {}, testRegistry());
    EXPECT_EQ(unarchiver.decodeObject(QStringLiteral("root")), QVariant(QStringLiteral("first")));
    EXPECT_EQ(unarchiver.decodeInt(QStringLiteral("count")), 12);
    // A missing key is not an error: it reads as zero or as an invalid variant. A caller that must
    // tell a stored zero from an absent one cannot do so from this result.
    EXPECT_EQ(unarchiver.decodeInt(QStringLiteral("missing")), 0);
    EXPECT_FALSE(unarchiver.decodeObject(QStringLiteral("missing")).isValid());
    // The class is registered, but no object of it was archived, so there is no version to report.
    EXPECT_FALSE(unarchiver.versionForClassName(kShape));

    // Every plain value comes back with its type.
    for (const QVariant &value : {QVariant(QStringLiteral("s")), QVariant(QStringLiteral("nul\0inside")), QVariant(qint64(-9)),
                                  QVariant(int(5)), QVariant(0.5), QVariant(true), QVariant(QByteArray("b")), QVariant()}) {
        // The text with a zero character in the middle keeps its full length, because
        // QStringLiteral takes the size from the literal. It must come back uncut.
        const QVariant back = KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject(value), {});
        // An int is read back as a 64-bit integer, so that is the type expected for it; the other
        // values are compared with the originals.
        const QVariant expected = value.metaType().id() == QMetaType::Int ? QVariant(qint64(5)) : value;
        EXPECT_EQ(back, expected) << dump(back);
    }
}
