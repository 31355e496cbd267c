/*
 * Tests model objects whose declared properties live in a map keyed by property name, and which
 * archive, compare and copy themselves from that map. Small gadget classes pair each Q_PROPERTY
 * with accessor macros; archive() and unarchive() take them through a keyed archive and back. The
 * fixture registers the classes before any test decodes one. Several tests depend on whether an
 * entry exists in the map, which is not the same as what a getter returns, so even reading a
 * property can change a result.
 */
#include "FHModelObject.h"

#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "TestSupport.h"

#include <QObject>
#include <gtest/gtest.h>

namespace {

// The name in each Q_PROPERTY must match the one in its macro, since the accessors look the
// property up by name; Broken shows what a mismatch does.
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
    // The read-only macro makes no setter, so this writes the map entry directly; the string must
    // be the property's name for identifier() to find it.
    void assignIdentifier(const QString &identifier) { setModelValue<QString>("identifier", identifier); }
};

// Adds one property to those of Bookmark, to test archiving across two class levels and equality
// between base and subclass.
class TaggedBookmark : public Bookmark {
    Q_GADGET
    FH_MODEL_OBJECT(TaggedBookmark);
    Q_PROPERTY(QVariantList tags READ tags WRITE setTags)
    FH_MODEL_PROPERTY(QVariantList, tags, setTags);
};

// Holds one string and one object pointer, the two kinds that a copy treats differently.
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
    // Gives Broken its own meta-object, so that the failed lookup reports this class and not its
    // base.
    Q_GADGET
    FH_MODEL_OBJECT(Broken);
    FH_MODEL_PROPERTY(QString, ghost, setGhost);
};

QByteArray archive(const platform::ArchivablePtr &object)
{
    platform::KeyedArchiver archiver;
    archiver.encodeObject(object, QStringLiteral("root"));
    return archiver.encodedData();
}

// Decodes the object stored under "root", the key archive() writes. The class name comes from the
// meta-object of T, so T needs its own Q_GADGET.
template<class T>
std::shared_ptr<T> unarchive(const QByteArray &data)
{
    platform::KeyedUnarchiver unarchiver(data, {QString::fromLatin1(T::staticMetaObject.className())});
    return unarchiver.decodeObjectOfClass<T>(QStringLiteral("root"));
}

class ModelObject : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Broken is left out because it is never
    // decoded.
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
    QString text = QStringLiteral("Home");
    bookmark->setTitle(text);
    // Changing the local string after the set must not reach the stored title.
    text += QStringLiteral(" page");
    EXPECT_EQ(bookmark->title(), QStringLiteral("Home"));
    EXPECT_EQ(bookmark->count(), 0);
    EXPECT_FALSE(bookmark->visible());
    bookmark->setCount(5);
    bookmark->setVisible(true);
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
    // Keys come out sorted by the script. "True" shows that visible is archived as a boolean, not
    // as the number 1.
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
    const auto back = unarchive<Bookmark>(archive(std::make_shared<Bookmark>()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count(), 0);
    // The map is inspected directly because calling title() would itself create the entry whose
    // absence is checked. After the round trip count has an entry although it was never set.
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
    EXPECT_EQ(back->tags(), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(ModelObject, ReadOnlyPropertyHasNoSetter)
{
    // Goes through the meta-object, as generic code would, to show that a write by name is refused
    // too and leaves the value empty.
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
    EXPECT_EQ(first.hash(), 0u);

    // Reading an object property makes an empty entry for it.
    (void)first.title();
    // Both titles read as empty, but only the first object has an entry for it, and that alone
    // makes them unequal.
    EXPECT_FALSE(first.isEqual(second));
    (void)second.title();
    EXPECT_TRUE(first.isEqual(second));
    // Reading a scalar makes none.
    (void)first.count();
    EXPECT_TRUE(first.isEqual(second));

    first.setCount(3);
    second.setCount(3);
    first.setTitle(QStringLiteral("Same"));
    // Joining two pieces gives a string with its own storage, so equality must compare the text
    // and not the buffer.
    second.setTitle(QString(QStringLiteral("Sa")) + QStringLiteral("me"));
    EXPECT_TRUE(first.isEqual(second));
    // -0.0f == 0.0f is true in C++, so the expected inequality shows that scalars are not compared
    // with ==. It comes last for this pair because the two objects differ from here on.
    second.setScale(-0.0f);
    first.setScale(0.0f);
    EXPECT_FALSE(first.isEqual(second));

    // A subclass object can equal a base-class object, not the other way round.
    Bookmark plain;
    // All the maps here are empty, so only the class decides: the argument must be of the
    // receiver's class or a subclass of it. Equality is therefore not symmetric, and callers
    // cannot swap the two sides.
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

    // copy() returns a base-class pointer; the cast proves that the object behind it is still a
    // Note.
    const std::shared_ptr<FHModelObject> copied = note.copy();
    const auto copy = std::dynamic_pointer_cast<Note>(copied);
    ASSERT_TRUE(copy);
    // Compares pointers: the copy refers to the same attachment, so a change made through one note
    // would show in the other.
    EXPECT_EQ(copy->attachment(), platform::ArchivablePtr(attachment));
    EXPECT_EQ(copy->title(), QStringLiteral("Draft"));
    EXPECT_TRUE(copy->isEqual(note));
    copy->setTitle(QStringLiteral("Final"));
    EXPECT_EQ(note.title(), QStringLiteral("Draft"));
    // Each entry records how it was assigned: '&' for the shared pointer and 'C' for the copied
    // string.
    EXPECT_EQ(note.properties().at("attachment").assignmentMode(), '&');
    EXPECT_EQ(note.properties().at("title").assignmentMode(), 'C');

    TaggedBookmark tagged;
    EXPECT_TRUE(std::dynamic_pointer_cast<TaggedBookmark>(tagged.mutableCopy()));
}

TEST_F(ModelObject, ArchiveWithAValueOfAnotherTypeFailsToDecode)
{
    platform::KeyedArchiver archiver;
    // An archive that claims to be a Bookmark but holds text where a number belongs.
    struct Forged : platform::Archivable {
        // The decoder picks the class by this name, so the forged data is read back as a Bookmark.
        QString archiveClassName() const override { return QStringLiteral("Bookmark"); }
        void encodeWithCoder(platform::KeyedArchiver &coder) const override
        {
            coder.encodeObject(QStringLiteral("five"), QStringLiteral("count"));
        }
    };
    archiver.encodeObject(std::make_shared<Forged>(), QStringLiteral("root"));
    try {
        // Decoding must throw rather than turn "five" into 0, and the reason must name the key, so
        // that a bad archive can be traced to its property.
        unarchive<Bookmark>(archiver.encodedData());
        FAIL() << "decoded";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), platform::kUnarchiveErrorName);
        EXPECT_TRUE(e.reason().contains(QStringLiteral("\"count\""))) << e.reason().toStdString();
    }
}

TEST_F(ModelObject, AccessorForAnUndeclaredPropertyIsAHardAssertion)
{
    Broken broken;
    try {
        // Constructing Broken succeeds; the missing declaration is noticed only when an accessor
        // runs, and it surfaces as an exception that can be caught.
        broken.setGhost(QStringLiteral("boo"));
        FAIL() << "set";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("InternalInconsistency"));
        EXPECT_EQ(e.reason(), QStringLiteral("class_getProperty returned NULL for class:%1, propertyName:ghost")
                                  .arg(QString::fromLatin1(Broken::staticMetaObject.className())));
    }
}

#include "FHModelObjectTest.moc"
