#include "FHKeyValueUtilities.h"
#include "FHModelObject.h"

#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "TestSupport.h"

#include <QObject>
#include <gtest/gtest.h>

namespace {

// Covers one property of each kind the tests need: an object value, three scalar types and a
// read-only one. Each property takes a pair of lines, Q_PROPERTY and the accessor macro, and both
// must use the same name and type. Without the Q_PROPERTY line the code still compiles, but the
// setter throws when it is called, as Broken shows.
class Bookmark : public FHModelObject {
    Q_GADGET
    FH_MODEL_OBJECT(Bookmark);
    Q_PROPERTY(QString title READ title WRITE setTitle)
    FH_MODEL_PROPERTY(QString, title, setTitle);
    Q_PROPERTY(int count READ count WRITE setCount)
    FH_MODEL_PROPERTY(int, count, setCount);
    Q_PROPERTY(bool visible READ visible WRITE setVisible)
    FH_MODEL_PROPERTY(bool, visible, setVisible);
    Q_PROPERTY(float scale READ scale WRITE setScale)
    FH_MODEL_PROPERTY(float, scale, setScale);
    Q_PROPERTY(QString identifier READ identifier)
    FH_MODEL_READONLY_PROPERTY(QString, identifier);

public:
    // The read-only macro gives no public setter, so this writes the map entry directly. The key
    // has to be spelled exactly like the property, or identifier() would not find the value.
    void assignIdentifier(const QString &identifier) { setModelValue<QString>("identifier", identifier); }
};

// Adds one property to those of Bookmark, so a round trip succeeds only if the properties of the
// base class are collected as well.
class TaggedBookmark : public Bookmark {
    Q_GADGET
    FH_MODEL_OBJECT(TaggedBookmark);
    Q_PROPERTY(QVariantList tags READ tags WRITE setTags)
    FH_MODEL_PROPERTY(QVariantList, tags, setTags);
};

// Has a title like Bookmark but is no relative of it, which lets the equality test separate class
// from content. The attachment is held by pointer, so a copied Note shares it.
class Note : public FHModelObject {
    Q_GADGET
    FH_MODEL_OBJECT(Note);
    Q_PROPERTY(QString title READ title WRITE setTitle)
    FH_MODEL_PROPERTY(QString, title, setTitle);
    Q_PROPERTY(platform::ArchivablePtr attachment READ attachment WRITE setAttachment)
    FH_MODEL_PROPERTY(platform::ArchivablePtr, attachment, setAttachment);
};

// Declares accessors for a property it never declared.
class Broken : public FHModelObject {
    Q_GADGET
    FH_MODEL_OBJECT(Broken);
    // With no Q_PROPERTY for "ghost", the lookup by name finds nothing at run time, and the
    // generated setter throws instead of storing the value.
    FH_MODEL_PROPERTY(QString, ghost, setGhost);
};

// Encodes the object under "root" and returns the finished bytes. unarchive() asks for the same
// key, so the two must change together.
QByteArray archive(const platform::ArchivablePtr &object)
{
    platform::KeyedArchiver archiver;
    archiver.encodeObject(object, QStringLiteral("root"));
    return archiver.encodedData();
}

// Decodes the "root" object as a T, giving the unarchiver the class name from T's meta-object. A
// value of the wrong type surfaces as a platform::Exception, which this helper lets through to the
// caller.
template<class T>
std::shared_ptr<T> unarchive(const QByteArray &data)
{
    platform::KeyedUnarchiver unarchiver(data, {QString::fromLatin1(T::staticMetaObject.className())});
    return unarchiver.decodeObjectOfClass<T>(QStringLiteral("root"));
}

class ModelObject : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the fixture. A new model class that is
    // to be decoded belongs here too; Broken is absent because it is never archived.
    static void SetUpTestSuite()
    {
        FHModelObject::registerClass<Bookmark>();
        FHModelObject::registerClass<TaggedBookmark>();
        FHModelObject::registerClass<Note>();
    }
};

}  // namespace

TEST_F(ModelObject, PropertiesLiveInTheMapAndArchiveUnderTheirNames)
{
    auto bookmark = std::make_shared<Bookmark>();
    // The variable is changed after the call to setTitle(), so the title check fails if the object
    // keeps a link to the caller's string instead of its own value.
    QString text = QStringLiteral("Home");
    bookmark->setTitle(text);
    text += QStringLiteral(" page");
    EXPECT_EQ(bookmark->title(), QStringLiteral("Home"));
    EXPECT_EQ(bookmark->count(), 0);
    EXPECT_FALSE(bookmark->visible());
    bookmark->setCount(5);
    bookmark->setVisible(true);
    // One half is exact in binary, so the scale prints as 0.5 in the listing and can be compared
    // with == after the round trip.
    bookmark->setScale(0.5f);
    bookmark->assignIdentifier(QStringLiteral("B-1"));

    const QByteArray data = archive(bookmark);
    // What the archive holds, as another reader sees it.
    const qmtest::ProcessResult listing = qmtest::runPython(QStringLiteral(R"(
import plistlib, sys
archive = plistlib.loads(sys.stdin.buffer.read())
objects = archive["$objects"]
root = objects[archive["$top"]["root"].data]
print(objects[root["$class"].data]["$classname"])
for key in sorted(k for k in root if k != "$class"):
    value = root[key]
    print(key, objects[value.data] if isinstance(value, plistlib.UID) else value)
)"),
                                                                       {}, data);
    ASSERT_EQ(listing.exitCode, 0) << listing.err.toStdString();
    // The first line is the class name, then come the keys in sorted order. Strings sit in the
    // object table and are reached through a UID, while other values print as they are. Python
    // prints True rather than 1 only if the flag was stored as a real boolean.
    EXPECT_EQ(QString::fromUtf8(listing.out),
              QStringLiteral("Bookmark\ncount 5\nidentifier B-1\nscale 0.5\ntitle Home\nvisible True\n"));

    const auto back = unarchive<Bookmark>(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), QStringLiteral("Home"));
    EXPECT_EQ(back->count(), 5);
    EXPECT_TRUE(back->visible());
    EXPECT_EQ(back->scale(), 0.5f);
    EXPECT_EQ(back->identifier(), QStringLiteral("B-1"));
    EXPECT_TRUE(back->isEqual(*bookmark));
}

TEST_F(ModelObject, UnsetScalarsArchiveAsZeroAndUnsetObjectsAreLeftOut)
{
    // The source object has had nothing set. Its scalar is still written, as 0, so the decoded
    // object gets a "count" entry, while the unset title leaves no trace in the archive.
    const auto back = unarchive<Bookmark>(archive(std::make_shared<Bookmark>()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count(), 0);
    // Looks at the map without calling title() first: reading an object property creates an empty
    // entry, and the check for a missing "title" would then fail.
    const auto &entries = back->properties();
    EXPECT_TRUE(entries.contains("count"));
    EXPECT_FALSE(entries.contains("title"));
}

TEST_F(ModelObject, SubclassArchivesItsBaseClassPropertiesToo)
{
    auto tagged = std::make_shared<TaggedBookmark>();
    tagged->setTitle(QStringLiteral("News"));
    tagged->setTags({QStringLiteral("a"), QStringLiteral("b")});
    const auto back = unarchive<TaggedBookmark>(archive(tagged));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), QStringLiteral("News"));
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(back->tags(), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(ModelObject, ReadOnlyPropertyHasNoSetter)
{
    // Goes through Qt's meta-object, the route generic code would take. With no WRITE function in
    // the declaration, writeOnGadget() returns false and the object stays as it was.
    const QMetaProperty identifier =
        Bookmark::staticMetaObject.property(Bookmark::staticMetaObject.indexOfProperty("identifier"));
    EXPECT_FALSE(identifier.isWritable());
    Bookmark bookmark;
    EXPECT_FALSE(identifier.writeOnGadget(&bookmark, QStringLiteral("X")));
    EXPECT_EQ(bookmark.identifier(), QString());
}

TEST_F(ModelObject, EqualityFollowsTheMapAndTheClass)
{
    Bookmark first;
    Bookmark second;
    EXPECT_TRUE(first.isEqual(second));
    // An object whose map is still empty is expected to hash to 0.
    EXPECT_EQ(first.hash(), 0u);

    // Reading an object property makes an empty entry for it.
    (void)first.title();
    // Both titles read the same, yet only the first object has an entry for it. Equality compares
    // the maps, so a mere read can make two objects unequal until the other one is read too.
    EXPECT_FALSE(first.isEqual(second));
    (void)second.title();
    EXPECT_TRUE(first.isEqual(second));
    // Reading a scalar makes none.
    (void)first.count();
    EXPECT_TRUE(first.isEqual(second));

    first.setCount(3);
    second.setCount(3);
    first.setTitle(QStringLiteral("Same"));
    // Joined at run time from two pieces, so the strings are equal by content and not because they
    // share the same data.
    second.setTitle(QString(QStringLiteral("Sa")) + QStringLiteral("me"));
    EXPECT_TRUE(first.isEqual(second));
    // As floats, -0.0 and 0.0 compare equal with ==. The expected inequality means that stored
    // scalars are told apart more strictly than that.
    second.setScale(-0.0f);
    first.setScale(0.0f);
    EXPECT_FALSE(first.isEqual(second));

    // A subclass object can equal a base-class object, not the other way round.
    Bookmark plain;
    // Both maps are empty here, so only the class decides. The other object must be of the
    // receiver's class or derived from it: a TaggedBookmark is a Bookmark, but a Bookmark is no
    // TaggedBookmark. A Note fails in both directions.
    TaggedBookmark tagged;
    EXPECT_TRUE(plain.isEqual(tagged));
    EXPECT_FALSE(tagged.isEqual(plain));
    Note note;
    EXPECT_FALSE(plain.isEqual(note));
    EXPECT_FALSE(note.isEqual(plain));
}

TEST_F(ModelObject, CopiesKeepTheClassCopyValuesAndShareReferences)
{
    auto attachment = std::make_shared<Bookmark>();
    Note note;
    note.setTitle(QStringLiteral("Draft"));
    note.setAttachment(attachment);

    const std::shared_ptr<FHModelObject> copied = note.copy();
    const auto copy = std::dynamic_pointer_cast<Note>(copied);
    ASSERT_TRUE(copy);
    // Compares pointers: the copy refers to the very same attachment. The title, in contrast, is a
    // value, so changing it in the copy below leaves the original at "Draft".
    EXPECT_EQ(copy->attachment(), platform::ArchivablePtr(attachment));
    EXPECT_EQ(copy->title(), QStringLiteral("Draft"));
    EXPECT_TRUE(copy->isEqual(note));
    copy->setTitle(QStringLiteral("Final"));
    EXPECT_EQ(note.title(), QStringLiteral("Draft"));
    // Each map entry records how its value was assigned: '&' for the shared pointer, 'C' for the
    // copied string.
    EXPECT_EQ(note.properties().at("attachment").assignmentMode(), '&');
    EXPECT_EQ(note.properties().at("title").assignmentMode(), 'C');

    // mutableCopy() returns a base pointer, so the cast succeeds only if the copy was made as the
    // subclass.
    TaggedBookmark tagged;
    EXPECT_TRUE(std::dynamic_pointer_cast<TaggedBookmark>(tagged.mutableCopy()));
}

TEST_F(ModelObject, ArchiveWithAValueOfAnotherTypeFailsToDecode)
{
    platform::KeyedArchiver archiver;
    // An archive that claims to be a Bookmark but holds text where a number belongs.
    struct Forged : platform::Archivable {
        QString archiveClassName() const override { return QStringLiteral("Bookmark"); }
        void encodeWithCoder(platform::KeyedArchiver &coder) const override
        {
            coder.encodeObject(QStringLiteral("five"), QStringLiteral("count"));
        }
    };
    // The forged class name leads the decoder to build a real Bookmark, whose "count" is an int.
    // The text "five" does not fit, and the error must name the key, so that a damaged archive can
    // be traced to its property.
    archiver.encodeObject(std::make_shared<Forged>(), QStringLiteral("root"));
    try {
        unarchive<Bookmark>(archiver.encodedData());
        FAIL() << "decoded";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), platform::kUnarchiveErrorName);
        EXPECT_TRUE(e.reason().contains(QStringLiteral("\"count\""))) << e.reason().toStdString();
    }
}

TEST_F(ModelObject, AccessorForAnUndeclaredPropertyIsAHardAssertion)
{
    // Creating the object is harmless; the exception comes from the setter, at the moment it looks
    // the property up.
    Broken broken;
    try {
        broken.setGhost(QStringLiteral("boo"));
        FAIL() << "set";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("InternalInconsistency"));
        EXPECT_EQ(e.reason(), QStringLiteral("class_getProperty returned NULL for class:%1, propertyName:ghost")
                                  .arg(QString::fromLatin1(Broken::staticMetaObject.className())));
    }
}

// Key-value utilities

namespace {

// Records the calls in order. It has no base class, so the helper under test can rely only on the
// two method names.
struct Announcer {
    QStringList events;
    void willChangeValueForKey(const QString &key) { events << QStringLiteral("will ") + key; }
    void didChangeValueForKey(const QString &key) { events << QStringLiteral("did ") + key; }
};

// Answers "doc" with a dictionary, nothing else.
class PathRoot : public QObject, public FHObjectPathing {
public:
    QVariantMap doc;
    QVariant objectForPathComponent(const QString &component) const override
    {
        return component == QStringLiteral("doc") ? QVariant(doc) : QVariant();
    }
};

// "pages" holds a single dictionary, which makes 0 the only index that exists. The path tests
// below depend on that.
QVariantMap site()
{
    return {{QStringLiteral("pages"), QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Home")}}}},
            {QString(), QStringLiteral("empty key")}};
}

}  // namespace

TEST(KeyValueUtilities, ValueChangedForKeyAnnouncesWillThenDid)
{
    Announcer announcer;
    // One call sends both notices, with "will" first, for callers that report a change without
    // making it through a setter.
    ValueChangedForKey::valueChangedForKey(announcer, QStringLiteral("title"));
    EXPECT_EQ(announcer.events, (QStringList{"will title", "did title"}));
}

TEST(KeyValueUtilities, SetValueForKeyForms)
{
    using namespace SetValueForKeyAdditions;
    QVariantMap map{{QStringLiteral("k"), 1}};
    // The result tells whether the given value was used, not whether anything was stored. An
    // invalid QVariant with the default 7 returns false and still leaves 7 in the map.
    EXPECT_FALSE(setValueIfNotNil(map, QVariant(), QStringLiteral("k")));
    EXPECT_EQ(map.value(QStringLiteral("k")), 1);
    EXPECT_TRUE(setValueIfNotNil(map, 2, QStringLiteral("k")));
    EXPECT_EQ(map.value(QStringLiteral("k")), 2);
    EXPECT_FALSE(setValue(map, QVariant(), QStringLiteral("k"), 7));
    EXPECT_EQ(map.value(QStringLiteral("k")), 7);
    // No value and no default: the key is set to none.
    EXPECT_FALSE(setValue(map, QVariant(), QStringLiteral("k"), QVariant()));
    EXPECT_FALSE(map.contains(QStringLiteral("k")));
    EXPECT_TRUE(setValue(map, 3, QStringLiteral("k"), 7));
    EXPECT_EQ(map.value(QStringLiteral("k")), 3);

    // The same helpers also take a QObject and set the property of that name, with the same
    // meaning of the result.
    QObject object;
    EXPECT_FALSE(setValueIfNotNil(&object, QVariant(), QStringLiteral("objectName")));
    EXPECT_TRUE(setValueIfNotNil(&object, QStringLiteral("named"), QStringLiteral("objectName")));
    EXPECT_EQ(object.objectName(), QStringLiteral("named"));
    EXPECT_FALSE(setValue(&object, QVariant(), QStringLiteral("objectName"), QStringLiteral("fallback")));
    EXPECT_EQ(object.objectName(), QStringLiteral("fallback"));
}

TEST(KeyValueUtilities, SetValueViaSetterForms)
{
    using namespace SetValueForKeyAdditions;
    QVariant seen;
    // Keeps the last value it was handed. After setValueIfNotNil() with no value, "seen" is still
    // invalid, which shows that the setter was not called at all.
    const auto keep = [&](const QVariant &v) { seen = v; };
    EXPECT_FALSE(setValueIfNotNil(QVariant(), keep));
    EXPECT_FALSE(seen.isValid());
    EXPECT_TRUE(setValue(QVariant(4), keep));
    EXPECT_EQ(seen, 4);
    EXPECT_FALSE(setValue(QVariant(), keep, QVariant(9)));
    EXPECT_EQ(seen, 9);

    QString text;
    // An empty std::optional plays the part that an invalid QVariant plays above: the default goes
    // to the setter and the result is false.
    EXPECT_FALSE(setValue(std::optional<QString>(), [&](const QString &s) { text = s; }, QStringLiteral("default")));
    EXPECT_EQ(text, QStringLiteral("default"));
    EXPECT_TRUE(setValueIfNotNil(std::optional<QString>(QStringLiteral("given")), [&](const QString &s) { text = s; }));
    EXPECT_EQ(text, QStringLiteral("given"));

    bool flag = false;
    int number = 0;
    float real = 0;
    qint64 word = 0;
    const auto setFlag = [&](bool b) { flag = b; };
    const auto setNumber = [&](int i) { number = i; };
    EXPECT_FALSE(setBoolNumber(QVariant(), setFlag));
    EXPECT_TRUE(setBoolNumber(QVariant(1), setFlag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(setBoolNumber(QVariant(), setFlag, false));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(setIntNumber(QVariant(), setNumber));
    EXPECT_EQ(number, 0);
    // Converting a double QVariant to int rounds to the nearest number, so 12.7 arrives as 13;
    // truncation would give 12.
    EXPECT_TRUE(setIntNumber(QVariant(12.7), setNumber));
    EXPECT_EQ(number, 13);
    EXPECT_FALSE(setIntNumber(QVariant(), setNumber, -1));
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(setFloatNumber(QVariant(0.25), [&](float f) { real = f; }));
    EXPECT_EQ(real, 0.25f);
    // 2 to the power of 40 does not fit in 32 bits, so a default narrowed to int on its way would
    // be caught.
    EXPECT_FALSE(setIntegerNumber(QVariant(), [&](qint64 w) { word = w; }, qint64(1) << 40));
    EXPECT_EQ(word, qint64(1) << 40);
    EXPECT_TRUE(setIntegerNumber(QVariant(qint64(5)), [&](qint64 w) { word = w; }, 0));
    EXPECT_EQ(word, 5);
}

TEST(KeyValueUtilities, FloatSizedNumbers)
{
    // The number must stay a float inside the QVariant. An invalid QVariant reads as 0, and a
    // double such as 2.5 is converted.
    const QVariant number = CGFloat::numberWithCGFloat(0.1f);
    EXPECT_EQ(number.metaType(), QMetaType::fromType<float>());
    EXPECT_EQ(CGFloat::CGFloatValue(number), 0.1f);
    EXPECT_EQ(CGFloat::CGFloatValue(QVariant(2.5)), 2.5f);
    EXPECT_EQ(CGFloat::CGFloatValue(QVariant()), 0.0f);

    // Leading blanks are skipped and parsing stops at the first character that cannot continue the
    // number: "3.5px" gives 3.5, and "1,5" gives 1 because a comma is no decimal point. Text that
    // starts with no number gives 0 and not an error.
    const struct {
        const char *text;
        float value;
    } cases[] = {{"3.5", 3.5f},   {"  3.5px", 3.5f}, {"-1e2", -100.0f}, {"1,5", 1.0f},
                 {"abc", 0.0f},   {"", 0.0f},        {".25", 0.25f},    {"0.1", 0.1f}};
    for (const auto &c : cases)
        EXPECT_EQ(CGFloatValue::CGFloatValue(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(KeyValueUtilities, ObjectPaths)
{
    const QVariant root = site();
    const QVariant home = QStringLiteral("Home");
    const QVariant none;
    // List steps are read like leading integers, so " 0" and "0abc" both mean 0. An index outside
    // the list or a step with no number fails the check and is logged, whereas a key missing from
    // a dictionary ends the path quietly.
    const struct {
        const char *path;
        QVariant expected;
        bool failsIndexCheck;
    } cases[] = {
        {"pages/0/title", home, false},
        {"pages/ 0/title", home, false},
        {"pages/0abc/title", home, false},
        {"pages/", site().value(QStringLiteral("pages")), false},
        {"pages/5/title", none, true},
        {"pages/-1/title", none, true},
        {"pages/x/title", none, true},
        {"pages//title", none, true},
        {"missing/0", none, false},
        {"", none, false},
        {"/", QStringLiteral("empty key"), false},
    };
    for (const auto &c : cases) {
        // A new capture for each case, so a message logged for one path cannot count for the next.
        platform::LogCapture capture;
        EXPECT_EQ(ObjectPathSupport::objectForPath(root, QString::fromLatin1(c.path)), c.expected) << c.path;
        EXPECT_EQ(capture.contains(QStringLiteral("failed check for `indexIsLegal'")), c.failsIndexCheck) << c.path;
    }

    // A step that answers no path components.
    platform::LogCapture capture;
    // The walk reaches the string "Home" with one step left. A string answers no components, so
    // the result is invalid and the log names its class.
    EXPECT_FALSE(ObjectPathSupport::objectForPath(root, QStringLiteral("pages/0/title/more")).isValid());
    EXPECT_TRUE(capture.contains(QStringLiteral("failed check for `respondsToObjectForPathComponent'")));
    EXPECT_TRUE(capture.contains(QStringLiteral(
        "error: -objectForPath method called on class QString that does not implement the -objectForPathComponent: "
        "selector")));
}

TEST(KeyValueUtilities, ObjectPathsThroughObjectsThatAnswerComponents)
{
    PathRoot application;
    application.doc = site();
    EXPECT_EQ(ObjectPathSupport::objectForPath(application, QStringLiteral("doc/pages/0/title")), QStringLiteral("Home"));
    // Here the helper gets only a QObject pointer in a QVariant and must find the FHObjectPathing
    // interface on the object itself.
    EXPECT_EQ(ObjectPathSupport::objectForPath(QVariant::fromValue<QObject *>(&application),
                                               QStringLiteral("doc/pages/0/title")),
              QStringLiteral("Home"));
    EXPECT_FALSE(ObjectPathSupport::objectForPath(application, QStringLiteral("other/pages")).isValid());

    platform::LogCapture capture;
    // A QObject without that interface is logged and yields nothing, as the string did above.
    QObject plain;
    EXPECT_FALSE(ObjectPathSupport::objectForPath(QVariant::fromValue(&plain), QStringLiteral("doc")).isValid());
    EXPECT_TRUE(capture.contains(QStringLiteral("called on class QObject that does not implement")));
}

TEST(KeyValueUtilities, FirstExistingObjectForKeys)
{
    const QVariantMap map{{QStringLiteral("b"), 2}, {QStringLiteral("c"), 3}};
    using FirstObjectForKeys::firstExistingObjectForKeys;
    // The order of the list decides, not that of the map: asking for "c" before "b" gives 3.
    // Absent keys are skipped, and if none exists the result is invalid.
    EXPECT_EQ(firstExistingObjectForKeys(map, {QStringLiteral("a"), QStringLiteral("b")}), 2);
    EXPECT_EQ(firstExistingObjectForKeys(map, {QStringLiteral("c"), QStringLiteral("b")}), 3);
    EXPECT_FALSE(firstExistingObjectForKeys(map, {QStringLiteral("x"), QStringLiteral("y")}).isValid());
    EXPECT_FALSE(firstExistingObjectForKeys(map, {}).isValid());
}

#include "ModelObjectTest.moc"
