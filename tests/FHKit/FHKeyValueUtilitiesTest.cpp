/*
 * Exercises helpers that announce a change, store a value or its default, convert numbers and walk
 * slash-separated paths through maps, lists and objects. The setters share one convention across
 * map, QObject and callback targets: the result tells whether a value was given, not whether
 * something was written. Path tests feed the nested data from site() in directly or behind a
 * PathRoot, and read captured log lines to tell a logged failure from a quiet miss.
 */
#include "FHKeyValueUtilities.h"

#include "Platform/Log.h"

#include <QObject>
#include <gtest/gtest.h>

namespace {

// Derives from nothing: the helper only needs an object with these two methods, and the shared
// list records their order.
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

// The entry under the empty key lets the path tests tell a path with one empty component, "/",
// from a path with no components, "".
QVariantMap site()
{
    return {{QStringLiteral("pages"), QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Home")}}}},
            {QString(), QStringLiteral("empty key")}};
}

}  // namespace

TEST(KeyValueUtilities, ValueChangedForKeyAnnouncesWillThenDid)
{
    Announcer announcer;
    ValueChangedForKey::valueChangedForKey(announcer, QStringLiteral("title"));
    EXPECT_EQ(announcer.events, (QStringList{"will title", "did title"}));
}

TEST(KeyValueUtilities, SetValueForKeyForms)
{
    using namespace SetValueForKeyAdditions;
    QVariantMap map{{QStringLiteral("k"), 1}};
    EXPECT_FALSE(setValueIfNotNil(map, QVariant(), QStringLiteral("k")));
    EXPECT_EQ(map.value(QStringLiteral("k")), 1);
    EXPECT_TRUE(setValueIfNotNil(map, 2, QStringLiteral("k")));
    EXPECT_EQ(map.value(QStringLiteral("k")), 2);
    // False here means the value was absent, yet the default 7 is still written, as the next check
    // shows.
    EXPECT_FALSE(setValue(map, QVariant(), QStringLiteral("k"), 7));
    EXPECT_EQ(map.value(QStringLiteral("k")), 7);
    // No value and no default: the key is set to none.
    EXPECT_FALSE(setValue(map, QVariant(), QStringLiteral("k"), QVariant()));
    EXPECT_FALSE(map.contains(QStringLiteral("k")));
    EXPECT_TRUE(setValue(map, 3, QStringLiteral("k"), 7));
    EXPECT_EQ(map.value(QStringLiteral("k")), 3);

    // The same rules hold for a QObject, where the key names a Qt property; objectName has a
    // getter that shows what was stored.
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
    const auto keep = [&](const QVariant &v) { seen = v; };
    // With neither a value nor a default the callback is not run, so seen stays invalid.
    EXPECT_FALSE(setValueIfNotNil(QVariant(), keep));
    EXPECT_FALSE(seen.isValid());
    EXPECT_TRUE(setValue(QVariant(4), keep));
    EXPECT_EQ(seen, 4);
    EXPECT_FALSE(setValue(QVariant(), keep, QVariant(9)));
    EXPECT_EQ(seen, 9);

    // An empty std::optional counts as no value, just as an invalid QVariant does, and the
    // callback then receives a plain QString.
    QString text;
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
    // A default of false is still a default: the flag was true from the call before and must be
    // cleared.
    EXPECT_FALSE(setBoolNumber(QVariant(), setFlag, false));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(setIntNumber(QVariant(), setNumber));
    EXPECT_EQ(number, 0);
    // Fractions are rounded, not cut: 12.7 arrives as 13.
    EXPECT_TRUE(setIntNumber(QVariant(12.7), setNumber));
    EXPECT_EQ(number, 13);
    EXPECT_FALSE(setIntNumber(QVariant(), setNumber, -1));
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(setFloatNumber(QVariant(0.25), [&](float f) { real = f; }));
    EXPECT_EQ(real, 0.25f);
    // 1 << 40 does not fit in 32 bits, so this would fail if the default were narrowed to int on
    // its way to the callback.
    EXPECT_FALSE(setIntegerNumber(QVariant(), [&](qint64 w) { word = w; }, qint64(1) << 40));
    EXPECT_EQ(word, qint64(1) << 40);
    EXPECT_TRUE(setIntegerNumber(QVariant(qint64(5)), [&](qint64 w) { word = w; }, 0));
    EXPECT_EQ(word, 5);
}

TEST(KeyValueUtilities, FloatSizedNumbers)
{
    // The variant must hold a float, not a double, so that 0.1f comes back exactly equal.
    const QVariant number = CGFloat::numberWithCGFloat(0.1f);
    EXPECT_EQ(number.metaType(), QMetaType::fromType<float>());
    EXPECT_EQ(CGFloat::CGFloatValue(number), 0.1f);
    EXPECT_EQ(CGFloat::CGFloatValue(QVariant(2.5)), 2.5f);
    EXPECT_EQ(CGFloat::CGFloatValue(QVariant()), 0.0f);

    // Text is read as far as it forms a number: leading spaces are skipped, "px" is ignored, and
    // the comma in "1,5" ends the number at 1. Text with no number at the start gives 0.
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
    // List indexes are read leniently, so " 0" and "0abc" both mean 0, but a component without
    // digits is refused rather than taken as 0. A trailing slash adds no step, while an empty
    // component in the middle is an illegal index. "missing/0" logs no index failure because the
    // walk has already ended in none before the 0 is reached.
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
        // A new capture for each case keeps a line logged by an earlier path from satisfying this
        // one.
        platform::LogCapture capture;
        EXPECT_EQ(ObjectPathSupport::objectForPath(root, QString::fromLatin1(c.path)), c.expected) << c.path;
        EXPECT_EQ(capture.contains(QStringLiteral("failed check for `indexIsLegal'")), c.failsIndexCheck) << c.path;
    }

    // A step that answers no path components.
    platform::LogCapture capture;
    // The walk reaches the string "Home" with "more" still to go, and a string cannot answer a
    // component.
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
    // Inside the variant only a QObject pointer is visible, so the path support has to discover at
    // run time that the object answers components.
    EXPECT_EQ(ObjectPathSupport::objectForPath(QVariant::fromValue<QObject *>(&application),
                                               QStringLiteral("doc/pages/0/title")),
              QStringLiteral("Home"));
    EXPECT_FALSE(ObjectPathSupport::objectForPath(application, QStringLiteral("other/pages")).isValid());

    platform::LogCapture capture;
    QObject plain;
    // A plain QObject lacks FHObjectPathing, so the walk gives none and logs the object's class
    // name.
    EXPECT_FALSE(ObjectPathSupport::objectForPath(QVariant::fromValue(&plain), QStringLiteral("doc")).isValid());
    EXPECT_TRUE(capture.contains(QStringLiteral("called on class QObject that does not implement")));
}

TEST(KeyValueUtilities, FirstExistingObjectForKeys)
{
    const QVariantMap map{{QStringLiteral("b"), 2}, {QStringLiteral("c"), 3}};
    using FirstObjectForKeys::firstExistingObjectForKeys;
    EXPECT_EQ(firstExistingObjectForKeys(map, {QStringLiteral("a"), QStringLiteral("b")}), 2);
    // The order of the requested keys decides, not the order in the map: "c" is asked for first,
    // so 3 wins although "b" sorts earlier.
    EXPECT_EQ(firstExistingObjectForKeys(map, {QStringLiteral("c"), QStringLiteral("b")}), 3);
    EXPECT_FALSE(firstExistingObjectForKeys(map, {QStringLiteral("x"), QStringLiteral("y")}).isValid());
    EXPECT_FALSE(firstExistingObjectForKeys(map, {}).isValid());
}
