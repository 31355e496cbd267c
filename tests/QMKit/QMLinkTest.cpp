/*
 * Checks a link value through its setters and through keyed archives. One helper writes archives
 * by hand, so that the decoder meets sets of keys and wrong types that do not come from the
 * encoder; two more decode an archive and send a link through encoder and decoder. The table test
 * builds one link per row, compares its attribute dictionary and its name, and then requires the
 * round trip to give an equal link. The second test fills the separate fields, reads them back
 * after a round trip, and checks the reason reported for values of the wrong type.
 */
#include "QMLink.h"

#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"

#include <gtest/gtest.h>

#include <functional>

using platform::plist::Uid;

namespace {

// Wraps an index into "$objects" as a reference. A plain integer would be stored as a number, and
// the reader could not follow it to the object.
QVariant uid(quint64 n)
{
    return QVariant::fromValue(Uid{n});
}

// A keyed archive whose root is a "QMLink" holding `keys`: strings become string
// objects, dictionaries NSDictionary objects of strings, anything else is stored
// inline. Written by hand, as another writer (or an older version) would.
QByteArray linkArchive(const QVariantMap &keys)
{
    // The fixed slots come first: 0 is "$null", 1 is kept free for the root, 2 is the QMLink class
    // and 3 the NSDictionary class. The literal uid(1), uid(2) and uid(3) below rely on this
    // order, so a further fixed object belongs behind these four.
    QVariantList objects{QStringLiteral("$null"), QVariant(),
                         QVariantMap{{QStringLiteral("$classname"), QStringLiteral("QMLink")},
                                     {QStringLiteral("$classes"), QVariantList{QStringLiteral("QMLink"), QStringLiteral("NSObject")}}},
                         QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSDictionary")},
                                     {QStringLiteral("$classes"),
                                      QVariantList{QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}}}};
    // Appends an object and answers the reference to it; the first one added gets index 4.
    auto add = [&](const QVariant &value) {
        objects.append(value);
        return uid(quint64(objects.size() - 1));
    };
    QVariantMap link{{QStringLiteral("$class"), uid(2)}};
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (it->metaType().id() == QMetaType::QString) {
            link.insert(it.key(), add(*it));
        } else if (it->metaType().id() == QMetaType::QVariantMap) {
            QVariantList names, values;
            const QVariantMap map = it->toMap();
            // Names and values are added in pairs, and the dictionary object after them. If
            // {"href": "B", "onclick": "go()"} is the first entry stored, the names get 4 and 6,
            // the values 5 and 7, and the dictionary 8.
            for (auto entry = map.begin(); entry != map.end(); ++entry) {
                names.append(add(entry.key()));
                values.append(add(*entry));
            }
            link.insert(it.key(), add(QVariantMap{{QStringLiteral("$class"), uid(3)},
                                                  {QStringLiteral("NS.keys"), names},
                                                  {QStringLiteral("NS.objects"), values}}));
        } else {
            // Booleans and integers go into the link without a reference. This is also how a test
            // puts a number where the decoder wants a string.
            link.insert(it.key(), *it);
        }
    }
    // The root is filled in last, because its references are known once the other objects have
    // their indexes.
    objects[1] = link;
    return platform::plist::write(QVariantMap{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                                              {QStringLiteral("$version"), qint64(100000)},
                                              {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
                                              {QStringLiteral("$objects"), objects}},
                                  platform::plist::Format::Binary, true);
}

QMLink unarchived(const QByteArray &archive)
{
    const QVariant root = platform::KeyedUnarchiver::unarchiveObjectWithData(archive, {QStringLiteral("QMLink")});
    // `value<QMLink>()` gives a default link for a variant of another type, which could pass for a
    // decoded empty one, so the type is checked first. ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(root.metaType(), QMetaType::fromType<QMLink>());
    return root.value<QMLink>();
}

QMLink roundTripped(const QMLink &link)
{
    return unarchived(platform::KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(link)));
}

}  // namespace

TEST(Link, Cases)
{
    const QString address = QStringLiteral("http://example.com/a");
    const struct {
        const char *what;
        // Called inside the loop after the row's trace is set, so a failure inside the lambda is
        // reported with the row's name.
        std::function<QMLink()> make;
        QVariantMap attributes;
        QString name;
    } cases[] = {
        {"a new link", [] { return QMLink(); }, {}, QStringLiteral("")},
        {"a link to an address names it until a name is set",
         [&] { return QMLink(address, false); },
         {{QStringLiteral("href"), address}, {QStringLiteral("target"), QStringLiteral("self")}},
         address},
        {"a set name wins",
         [&] {
             // With `false` the constructor sets "target" to "self" beside "href", which is why
             // the row expects a target that nothing here sets.
             QMLink link(address, false);
             link.setName(QStringLiteral("Example"));
             return link;
         },
         {{QStringLiteral("href"), address}, {QStringLiteral("target"), QStringLiteral("self")}},
         QStringLiteral("Example")},
        {"a null title removes the key, an empty one stays",
         [&] {
             QMLink link(address, false);
             link.setTitle(QStringLiteral("Title"));
             // QString() is null and QStringLiteral("") is not, though both are empty: the row
             // expects no "title" but a "rel" with an empty string.
             link.setTitle(QString());
             link.setRel(QStringLiteral(""));
             return link;
         },
         {{QStringLiteral("href"), address}, {QStringLiteral("target"), QStringLiteral("self")},
          {QStringLiteral("rel"), QStringLiteral("")}},
         address},
        {"setting href, rel and target changes the dictionary",
         [] {
             QMLink link;
             link.setHREF(QStringLiteral("ID-1"));
             link.setRel(QStringLiteral("external"));
             link.setTarget(QStringLiteral("_blank"));
             // An invalid QVariant takes "target" out again. The default constructor sets no
             // target of its own, so "href" and "rel" remain.
             link.setTarget(QVariant());
             return link;
         },
         {{QStringLiteral("href"), QStringLiteral("ID-1")}, {QStringLiteral("rel"), QStringLiteral("external")}},
         QStringLiteral("ID-1")},
        {"replacing the dictionary changes href, title, rel and target",
         [] {
             QMLink link(QStringLiteral("old"), false);
             // The dictionary is replaced, not merged: the constructor's "target" is gone, the
             // extra key "data-x" is kept, and the name follows the new "href".
             link.setAttributes({{QStringLiteral("href"), QStringLiteral("new")}, {QStringLiteral("data-x"), QStringLiteral("1")}});
             EXPECT_TRUE(link.title().isNull());
             EXPECT_FALSE(link.target().isValid());
             return link;
         },
         {{QStringLiteral("href"), QStringLiteral("new")}, {QStringLiteral("data-x"), QStringLiteral("1")}},
         QStringLiteral("new")},
        {"an archive without \"attributes\" is rebuilt from the separate keys",
         [] {
             // "internal" and "asset" are fields of their own and do not turn up in the rebuilt
             // dictionary.
             return unarchived(linkArchive({{QStringLiteral("href"), QStringLiteral("http://a.example/")},
                                            {QStringLiteral("title"), QStringLiteral("T")},
                                            {QStringLiteral("rel"), QStringLiteral("external")},
                                            {QStringLiteral("target"), QStringLiteral("self")},
                                            {QStringLiteral("internal"), false},
                                            {QStringLiteral("asset"), qint64(0)}}));
         },
         {{QStringLiteral("href"), QStringLiteral("http://a.example/")},
          {QStringLiteral("title"), QStringLiteral("T")},
          {QStringLiteral("rel"), QStringLiteral("external")},
          {QStringLiteral("target"), QStringLiteral("self")}},
         QStringLiteral("http://a.example/")},
        {"an archive with \"attributes\" reads back exactly that dictionary",
         [] {
             // The separate keys lose against "attributes": "href" is "B" and not "A", and the
             // title is not merged in.
             return unarchived(linkArchive(
                 {{QStringLiteral("attributes"),
                   QVariantMap{{QStringLiteral("href"), QStringLiteral("B")}, {QStringLiteral("onclick"), QStringLiteral("go()")}}},
                  {QStringLiteral("href"), QStringLiteral("A")},
                  {QStringLiteral("title"), QStringLiteral("dropped")}}));
         },
         {{QStringLiteral("href"), QStringLiteral("B")}, {QStringLiteral("onclick"), QStringLiteral("go()")}},
         QStringLiteral("B")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QMLink link = c.make();
        EXPECT_EQ(link.attributes(), c.attributes);
        EXPECT_EQ(link.name(), c.name);
        // QString compares null and empty as equal, so the line above would accept a null name for
        // the new link; this one does not.
        EXPECT_FALSE(link.name().isNull());
        // Whatever the link holds survives its own archive.
        EXPECT_EQ(roundTripped(link), link);
    }
}

TEST(Link, EveryFieldSurvivesTheArchive)
{
    QMLink link(QStringLiteral("PAGE-UUID"), true);
    link.setName(QStringLiteral("Blog:Entry"));
    link.setTitle(QStringLiteral("Blog:Entry"));
    link.setSubpageID(QStringLiteral("entry-7"));
    link.setAnchor(QStringLiteral("comments"));
    link.setAsset(1);
    // `setAttributes` replaces the whole dictionary, so the lambda starts from the present one and
    // adds "class". Otherwise the href and title set above would be lost.
    link.setAttributes([&] {
        QVariantMap attributes = link.attributes();
        attributes.insert(QStringLiteral("class"), QStringLiteral("more"));
        return attributes;
    }());
    const QMLink back = roundTripped(link);
    EXPECT_EQ(back, link);
    // Checked one by one, so that the test does not rest on which fields `operator==` compares.
    EXPECT_TRUE(back.internal());
    EXPECT_EQ(back.subpageID(), QStringLiteral("entry-7"));
    EXPECT_EQ(back.anchor(), QStringLiteral("comments"));
    EXPECT_EQ(back.storedName(), QStringLiteral("Blog:Entry"));
    EXPECT_EQ(back.asset(), 1);

    // Values of the wrong kind are refused with a reason naming the key.
    QString why;
    EXPECT_FALSE(platform::KeyedUnarchiver::unarchiveObjectWithData(
        linkArchive({{QStringLiteral("attributes"), QStringLiteral("not a dictionary")}}), {QStringLiteral("QMLink")}, &why));
    EXPECT_TRUE(why.contains(QLatin1String("\"attributes\""))) << why.toStdString();
    EXPECT_FALSE(platform::KeyedUnarchiver::unarchiveObjectWithData(linkArchive({{QStringLiteral("href"), qint64(3)}}), {QStringLiteral("QMLink")}, &why));
    EXPECT_TRUE(why.contains(QLatin1String("\"href\""))) << why.toStdString();
}
