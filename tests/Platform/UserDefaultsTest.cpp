/*
 * Checks platform::UserDefaults against property-list files on disk, for the larger part in a
 * temporary folder owned by the fixture. A store is built on the application file's path and finds
 * the global file and other domain files beside it, so tests that need global values on disk write
 * them before constructing the store. Python's plistlib serves as an independent reader and
 * writer, and a second UserDefaults on the same path shows what was really saved. Later tests put
 * obstacles where a file should be, such as truncated data, a socket or a FIFO, and check what is
 * logged, kept in memory and retried.
 */
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QPoint>
#include <QStandardPaths>
#include <atomic>
#include <cmath>
#include <limits>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>
#include <utility>

using platform::UserDefaults;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so domain files saved in one test are
    // not seen by the next.
    qmtest::TempDir dir;
    QString appPath() const { return dir.file(QStringLiteral("com.fernhollow.quillmere.plist")); }
    // No test passes this path to a store, yet values written here turn up in lookups: the name
    // must match the one the store looks for next to the application file.
    QString globalPath() const { return dir.file(QStringLiteral("GlobalPreferences.plist")); }

    // Writes a property list with Python's plistlib, the way another program would.
    void writeWithPython(const QString &path, const QString &pythonValue)
    {
        // The value is pasted into the script as a Python expression, while the path travels as
        // sys.argv[1] and so needs no quoting.
        const auto r = qmtest::runPython(
            QStringLiteral("import plistlib, sys, datetime\n"
                           "with open(sys.argv[1], 'wb') as f: plistlib.dump(%1, f, fmt=plistlib.FMT_XML)\n")
                .arg(pythonValue),
            {path});
        // A fatal assertion in a helper returns from the helper only; the calling test is marked
        // as failed but carries on.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
};

TEST_F(UserDefaultsTest, StandardInstanceLivesInTheConfigFolder)
{
    // standard() is bound to the configuration folder and not to the fixture's one, so a value set
    // here would land outside the temporary folder. The test looks only at the path and at the
    // object's identity.
    EXPECT_EQ(UserDefaults::standard().applicationDomainPath(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                  + QStringLiteral("/Quillmere/com.fernhollow.quillmere.plist"));
    EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::standard());
}

TEST_F(UserDefaultsTest, LooksUpApplicationThenGlobalThenRegistration)
{
    // "Shared" ends up in all three layers during this test, so taking away one layer uncovers the
    // next: "app", then "global", then "registered".
    writeWithPython(globalPath(), QStringLiteral("{'Shared': 'global', 'GlobalOnly': 7}"));
    UserDefaults d(appPath());
    d.registerDefaults({{QStringLiteral("Shared"), QStringLiteral("registered")},
                        {QStringLiteral("RegOnly"), true}});

    // With no application value yet, the global value wins over the registered one.
    EXPECT_EQ(d.objectForKey(QStringLiteral("Shared")), QVariant(QStringLiteral("global")));
    EXPECT_EQ(d.integerForKey(QStringLiteral("GlobalOnly")), 7);
    EXPECT_TRUE(d.boolForKey(QStringLiteral("RegOnly")));
    EXPECT_FALSE(d.objectForKey(QStringLiteral("Nothing")).isValid());

    d.setObject(QStringLiteral("app"), QStringLiteral("Shared"));
    EXPECT_EQ(d.stringForKey(QStringLiteral("Shared")), QStringLiteral("app"));

    // Removal touches the application domain only, which is why the global value shows again and
    // the key does not vanish.
    d.removeObjectForKey(QStringLiteral("Shared"));
    EXPECT_EQ(d.stringForKey(QStringLiteral("Shared")), QStringLiteral("global"));

    d.removePersistentDomain(UserDefaults::globalDomainName());
    EXPECT_EQ(d.stringForKey(QStringLiteral("Shared")), QStringLiteral("registered"));

    // Registering again merges and replaces only the keys given.
    d.registerDefaults({{QStringLiteral("Shared"), QStringLiteral("again")}});
    EXPECT_EQ(d.stringForKey(QStringLiteral("Shared")), QStringLiteral("again"));
    EXPECT_TRUE(d.boolForKey(QStringLiteral("RegOnly")));

    // Registered values are never written.
    ASSERT_TRUE(d.synchronize());
    // The set and the removal of "Shared" cancel out, so the file must exist and hold an empty
    // dictionary. Were it absent, Python would fail with nothing on its output, and the comparison
    // would show its error text.
    const auto r = qmtest::runPython(QStringLiteral("import plistlib, sys\n"
                                                    "print(sorted(plistlib.load(open(sys.argv[1], 'rb')).keys()))"),
                                     {appPath()});
    EXPECT_EQ(r.out.trimmed(), "[]") << r.err.toStdString();
}

TEST_F(UserDefaultsTest, TypedGettersConvertAsThePlatformDoes)
{
    // One value to register under key, with the result expected from each of the four getters. An
    // empty asString means that the type has no string form.
    struct Case {
        const char *key;
        QVariant value;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        std::optional<QString> asString;
    };
    // Text is read in two ways: "YES" is true as a bool but 0 as a number. For " 42.5px" the
    // leading space is skipped and reading stops at the "p", giving 42.5, which is cut to 42 as an
    // integer. 0.8 is true although its integer is 0, so the bool cannot be derived from the
    // integer.
    const QList<Case> cases = {
        {"yes", QStringLiteral("YES"), true, 0, 0.0, QStringLiteral("YES")},
        {"true", QStringLiteral("True"), true, 0, 0.0, QStringLiteral("True")},
        {"one", QStringLiteral("1"), true, 1, 1.0, QStringLiteral("1")},
        {"no", QStringLiteral("NO"), false, 0, 0.0, QStringLiteral("NO")},
        {"numtext", QStringLiteral(" 42.5px"), true, 42, 42.5, QStringLiteral(" 42.5px")},
        {"zero", qint64(0), false, 0, 0.0, QStringLiteral("0")},
        {"neg", qint64(-3), true, -3, -3.0, QStringLiteral("-3")},
        {"dbl", 0.8, true, 0, 0.8, QStringLiteral("0.8")},
        {"booltrue", true, true, 1, 1.0, QStringLiteral("1")},
        {"int", 12, true, 12, 12.0, QStringLiteral("12")},
        // Out of an integer's range (a damaged or hand-edited file): the nearest end.
        {"huge", 1e300, true, std::numeric_limits<qint64>::max(), 1e300, QStringLiteral("1e+300")},
        {"tiny", -1e300, true, std::numeric_limits<qint64>::min(), -1e300, QStringLiteral("-1e+300")},
        {"hugetext", QStringLiteral("99999999999999999999"), true, std::numeric_limits<qint64>::max(), 1e20,
         QStringLiteral("99999999999999999999")},
        {"list", QVariantList{1}, false, 0, 0.0, std::nullopt},
        {"data", QByteArray("x"), false, 0, 0.0, std::nullopt},
    };
    UserDefaults d(appPath());
    QVariantMap registered;
    for (const Case &c : cases)
        registered.insert(QString::fromLatin1(c.key), c.value);
    d.registerDefaults(registered);
    for (const Case &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        // Adds the row's key to failure messages, since the same four lines run for each row.
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d.boolForKey(key), c.asBool);
        EXPECT_EQ(d.integerForKey(key), c.asInteger);
        EXPECT_DOUBLE_EQ(d.doubleForKey(key), c.asDouble);
        EXPECT_EQ(d.stringForKey(key), c.asString);
    }

    // NaN lies at neither end of the integer range, so unlike 1e300 it is not clamped but gives 0.
    d.registerDefaults({{QStringLiteral("nan"), std::nan("")}});
    EXPECT_EQ(d.integerForKey(QStringLiteral("nan")), 0);

    // The list was registered with a plain int inside and comes back with a qint64: integers are
    // widened inside containers too.
    EXPECT_EQ(d.arrayForKey(QStringLiteral("list")), QVariantList{qint64(1)});
    // The container and data getters do not convert. A value of another type gives an empty
    // optional, just as a missing key does, while boolForKey and integerForKey fall back to false
    // and 0.
    EXPECT_FALSE(d.arrayForKey(QStringLiteral("data")));
    EXPECT_EQ(d.dataForKey(QStringLiteral("data")), QByteArray("x"));
    EXPECT_FALSE(d.dataForKey(QStringLiteral("list")));
    EXPECT_FALSE(d.dictionaryForKey(QStringLiteral("list")));
    EXPECT_FALSE(d.stringForKey(QStringLiteral("missing")));
    EXPECT_FALSE(d.boolForKey(QStringLiteral("missing")));
    EXPECT_EQ(d.integerForKey(QStringLiteral("missing")), 0);

    // Caller conveniences are stored as property-list types.
    d.setObject(QStringList{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("names"));
    // The types are compared, not just the contents, because code that inspects the stored variant
    // sees QVariantList and LongLong whatever the caller passed in.
    EXPECT_EQ(d.objectForKey(QStringLiteral("names")).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(d.objectForKey(QStringLiteral("int")).typeId(), QMetaType::LongLong);
}

TEST_F(UserDefaultsTest, PersistsAsAnXmlPropertyListAcrossInstances)
{
    // UTC and whole seconds, because a date in an XML property list carries neither a zone offset
    // nor fractions; anything finer would not compare equal after loading.
    const QDateTime when(QDate(2007, 5, 6), QTime(7, 8, 9), Qt::UTC);
    {
        UserDefaults d(appPath());
        d.setObject(QStringLiteral("Grüße"), QStringLiteral("text"));
        d.setObject(qint64(-5), QStringLiteral("negative"));
        d.setObject(0.8, QStringLiteral("ThemeZoomValue"));
        d.setObject(true, QStringLiteral("flag"));
        // The length is given explicitly because the first byte is zero and would otherwise end
        // the data at once.
        d.setObject(QByteArray("\x00\x01", 2), QStringLiteral("bytes"));
        d.setObject(when, QStringLiteral("date"));
        d.setObject(QVariantMap{{QStringLiteral("Blog"), QVariantMap{{QStringLiteral("n"), qint64(1)}}}},
                    QStringLiteral("Plugins"));
        d.setObject(QVariantList{QStringLiteral("/usr/bin/a")}, QStringLiteral("OtherHTMLHandlers"));
        EXPECT_TRUE(d.synchronize());
    }

    const QString folder = dir.path();
    // Hidden entries are listed as well, so a temporary or lock file left behind by the save would
    // make this fail.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("com.fernhollow.quillmere.plist")});
    EXPECT_TRUE(qmtest::readFile(appPath()).startsWith("<?xml"));

    // "is True" tells a real boolean from the integer 1, which Python treats as equal to True. The
    // doubled backslashes leave the \x00 escapes for Python to interpret.
    const auto r = qmtest::runPython(
        QStringLiteral("import plistlib, sys, datetime\n"
                       "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                       "assert d['text'] == 'Grüße', d\n"
                       "assert d['negative'] == -5 and d['ThemeZoomValue'] == 0.8 and d['flag'] is True, d\n"
                       "assert d['bytes'] == b'\\x00\\x01' and d['Plugins'] == {'Blog': {'n': 1}}, d\n"
                       "assert d['date'] == datetime.datetime(2007, 5, 6, 7, 8, 9), d\n"
                       "assert d['OtherHTMLHandlers'] == ['/usr/bin/a'], d\n"),
        {appPath()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    // The first store is gone by now, so these values can only come from the file.
    UserDefaults again(appPath());
    EXPECT_EQ(again.stringForKey(QStringLiteral("text")), QStringLiteral("Grüße"));
    EXPECT_EQ(again.integerForKey(QStringLiteral("negative")), -5);
    EXPECT_DOUBLE_EQ(again.doubleForKey(QStringLiteral("ThemeZoomValue")), 0.8);
    EXPECT_TRUE(again.boolForKey(QStringLiteral("flag")));
    EXPECT_EQ(again.dataForKey(QStringLiteral("bytes")), QByteArray("\x00\x01", 2));
    EXPECT_EQ(again.objectForKey(QStringLiteral("date")).toDateTime(), when);
    // Reads the whole domain instead of one key, and shows that the nested integer is still a
    // qint64 after the trip through XML.
    EXPECT_EQ(again.persistentDomain(UserDefaults::applicationDomainName())->value(QStringLiteral("Plugins")),
              QVariant(QVariantMap{{QStringLiteral("Blog"), QVariantMap{{QStringLiteral("n"), qint64(1)}}}}));
}

TEST_F(UserDefaultsTest, TextXmlCannotCarryIsSavedInABinaryListUnchanged)
{
    // A pasted vertical tab, and U+0000, which only the binary format carries.
    const QString pasted = QStringLiteral("My\vSite");
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    {
        UserDefaults d(appPath());
        d.setObject(pasted, QStringLiteral("SiteTitle"));
        d.setObject(withNul, QStringLiteral("nul"));
        EXPECT_TRUE(d.synchronize());
    }
    // "bplist00" is the signature that opens a binary property list. XML 1.0 allows neither of the
    // two characters, not even as a character reference.
    EXPECT_TRUE(qmtest::readFile(appPath()).startsWith("bplist00"));
    // Python sees the escapes \v and \0 here; in 'a\0b' the octal escape ends before the "b", so
    // the string has three characters.
    const auto r = qmtest::runPython(QStringLiteral("import plistlib, sys\n"
                                                    "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                                    "assert d == {'SiteTitle': 'My\\vSite', 'nul': 'a\\0b'}, d\n"),
                                     {appPath()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    UserDefaults again(appPath());
    EXPECT_EQ(again.stringForKey(QStringLiteral("SiteTitle")), pasted);
    EXPECT_EQ(again.stringForKey(QStringLiteral("nul")), withNul);

    // Once that text is gone the file is XML again.
    again.removeObjectForKey(QStringLiteral("SiteTitle"));
    // Both values have to go or be replaced, as either one alone would keep the file binary.
    again.removeObjectForKey(QStringLiteral("nul"));
    again.setObject(QStringLiteral("My Site"), QStringLiteral("SiteTitle"));
    EXPECT_TRUE(again.synchronize());
    // The format follows from the contents at each save. It is not carried over from the file that
    // was loaded, which was binary here.
    EXPECT_TRUE(qmtest::readFile(appPath()).startsWith("<?xml"));
}

TEST_F(UserDefaultsTest, ChangesAreSavedWithoutAnExplicitSynchronize)
{
    {
        // Nothing calls synchronize() and no event loop runs in this block, so the destructor has
        // to write the change.
        UserDefaults d(appPath());
        d.setObject(QStringLiteral("v"), QStringLiteral("onDestroy"));
    }
    EXPECT_EQ(UserDefaults(appPath()).stringForKey(QStringLiteral("onDestroy")), QStringLiteral("v"));

    // A change made on a worker is written by the owner's event loop shortly after.
    UserDefaults d(appPath());
    // The worker has ended before the wait begins, so the save cannot depend on it. d is still
    // alive while the file is polled, which rules out the destructor as the one that saved the
    // value.
    std::thread([&d] { d.setObject(qint64(3), QStringLiteral("fromWorker")); }).join();
    EXPECT_TRUE(qmtest::waitUntil([&] { return qmtest::readFile(appPath()).contains("fromWorker"); }));
}

TEST_F(UserDefaultsTest, RefusesValuesThatAreNotPropertyLists)
{
    UserDefaults d(appPath());
    platform::LogCapture log;
    // QPoint has no counterpart among the property-list types, so the call returns false, logs the
    // quoted key and stores nothing.
    EXPECT_FALSE(d.setObject(QVariant::fromValue(QPoint(1, 2)), QStringLiteral("point")));
    // One unsuitable element is enough to refuse the whole list; the "ok" next to it is not stored
    // on its own.
    EXPECT_FALSE(d.setObject(QVariantList{QStringLiteral("ok"), QVariant::fromValue(QPoint(1, 2))},
                             QStringLiteral("nested")));
    EXPECT_TRUE(log.contains(QStringLiteral("\"point\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("\"nested\"")));
    EXPECT_FALSE(d.objectForKey(QStringLiteral("point")).isValid());
    EXPECT_FALSE(d.objectForKey(QStringLiteral("nested")).isValid());

    // Clears the earlier messages so that the next check can only match what registerDefaults
    // logs.
    log.clear();
    // Registration drops the unsuitable entry and keeps the others, so "good" is still usable.
    // setPersistentDomain below reports the refusal through its return value.
    d.registerDefaults({{QStringLiteral("bad"), QVariant::fromValue(QPoint())}, {QStringLiteral("good"), 1}});
    EXPECT_TRUE(log.contains(QStringLiteral("\"bad\"")));
    EXPECT_FALSE(d.objectForKey(QStringLiteral("bad")).isValid());
    EXPECT_EQ(d.integerForKey(QStringLiteral("good")), 1);

    EXPECT_FALSE(d.setPersistentDomain({{QStringLiteral("p"), QVariant::fromValue(QPoint())}},
                                       UserDefaults::applicationDomainName()));
    EXPECT_FALSE(d.objectForKey(QStringLiteral("p")).isValid());
}

TEST_F(UserDefaultsTest, SignalsChangesOfEffectiveValuesOnly)
{
    UserDefaults d(appPath());
    QStringList seen;
    // A lambda connected without a context object is called directly during the emit, so seen is
    // up to date as soon as the changing call returns.
    QObject::connect(&d, &UserDefaults::changed, [&seen](const QString &key) { seen.append(key); });
    // Hands over the collected keys and empties the list, so each check covers only the calls
    // since the previous one.
    auto keys = [&seen] { return std::exchange(seen, QStringList()); };

    d.registerDefaults({{QStringLiteral("A"), 1}, {QStringLiteral("B"), 2}});
    // Both keys go from no value to a value. They are expected in the sorted order of the map.
    EXPECT_EQ(keys(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

    d.setObject(5, QStringLiteral("A"));
    d.setObject(5, QStringLiteral("A"));  // same value
    d.setObject(2, QStringLiteral("B"));  // same as registered
    // A went from 1 to 5 once. The second set left it at 5, and B now has an application value of
    // 2 that equals the registered 2, so neither is a change to a reader.
    EXPECT_EQ(keys(), QStringList{QStringLiteral("A")});

    d.registerDefaults({{QStringLiteral("A"), 9}});  // hidden by the application value
    EXPECT_TRUE(keys().isEmpty());

    d.removeObjectForKey(QStringLiteral("A"));
    d.removeObjectForKey(QStringLiteral("Missing"));
    // A falls back from 5 to 9, the value registered while it was hidden; removing a key that was
    // never there is silent.
    EXPECT_EQ(keys(), QStringList{QStringLiteral("A")});
    EXPECT_EQ(d.integerForKey(QStringLiteral("A")), 9);

    d.setObject(QVariant(), QStringLiteral("B"));  // invalid value removes; B stays 2
    EXPECT_TRUE(keys().isEmpty());

    // The application domain is empty at this point and A reads 9 from the registered values.
    // Setting A to 9 changes nothing for a reader, so only the new key C is signalled.
    d.setPersistentDomain({{QStringLiteral("A"), 9}, {QStringLiteral("C"), 3}}, UserDefaults::applicationDomainName());
    EXPECT_EQ(keys(), QStringList{QStringLiteral("C")});

    // This domain is not part of the lookup order, so its A cannot alter the effective value.
    d.setPersistentDomain({{QStringLiteral("A"), 1}}, QStringLiteral("com.example.unrelated"));
    EXPECT_TRUE(keys().isEmpty());
}

TEST_F(UserDefaultsTest, PersistentDomainsByName)
{
    UserDefaults d(appPath());
    const QString app = UserDefaults::applicationDomainName();
    ASSERT_TRUE(d.persistentDomain(app));  // exists from the start, so plug-ins can store theirs
    EXPECT_TRUE(d.persistentDomain(app)->isEmpty());

    // This is a copy. Nothing in the store changes until the edited map is handed back with
    // setPersistentDomain.
    QVariantMap domain = *d.persistentDomain(app);
    QVariantMap plugins;
    plugins.insert(QStringLiteral("Blog"), QVariantMap{{QStringLiteral("Entries"), 10}});
    plugins.insert(QStringLiteral("Snapshelf"), QVariantMap{{QStringLiteral("Size"), 3}});
    domain.insert(QStringLiteral("Plugins"), plugins);
    ASSERT_TRUE(d.setPersistentDomain(domain, app));
    // The 10 went in as an int two maps down and is expected back as a qint64, so widening reaches
    // nested dictionaries.
    EXPECT_EQ(d.dictionaryForKey(QStringLiteral("Plugins"))->value(QStringLiteral("Blog")).toMap().value(
                  QStringLiteral("Entries")),
              QVariant(qint64(10)));

    const QString other = QStringLiteral("com.example.other");
    // A domain that was never set and has no file gives no value at all, whereas the application
    // domain is there but empty.
    EXPECT_FALSE(d.persistentDomain(other));
    ASSERT_TRUE(d.setPersistentDomain({{QStringLiteral("x"), 1}}, other));
    EXPECT_FALSE(d.objectForKey(QStringLiteral("x")).isValid());  // not searched
    ASSERT_TRUE(d.synchronize());
    EXPECT_TRUE(QFileInfo::exists(dir.file(other + QStringLiteral(".plist"))));
    // A new store is told only the application path; it finds the other domain's file in the same
    // folder by name.
    EXPECT_EQ(UserDefaults(appPath()).persistentDomain(other)->value(QStringLiteral("x")), QVariant(qint64(1)));

    d.removePersistentDomain(other);
    EXPECT_FALSE(d.persistentDomain(other));
    ASSERT_TRUE(d.synchronize());
    // Removing a named domain deletes its file at the next synchronize().
    EXPECT_FALSE(QFileInfo::exists(dir.file(other + QStringLiteral(".plist"))));

    d.removePersistentDomain(app);
    // The application domain behaves differently: after removal it is still present, as an empty
    // map.
    EXPECT_TRUE(d.persistentDomain(app)->isEmpty());

    platform::LogCapture log;
    // The name becomes part of a file name, so an empty name, ".." and names with a slash are
    // refused. "../escape" would otherwise resolve to a file one level above the folder.
    for (const QString &bad : {QString(), QStringLiteral(".."), QStringLiteral("../escape"), QStringLiteral("a/b")}) {
        EXPECT_FALSE(d.setPersistentDomain({{QStringLiteral("x"), 1}}, bad)) << bad.toStdString();
        EXPECT_FALSE(d.persistentDomain(bad));
    }
    // Saves first, so that a wrongly accepted name would have produced its file before the check.
    ASSERT_TRUE(d.synchronize());
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/../escape.plist")));
}

TEST_F(UserDefaultsTest, PreferredLanguagesComeFromTheSystemUnlessSetGlobally)
{
    // Each name is cut to its language and repeats are dropped, keeping the first position:
    // "de-DE", "de-Latn-DE" and "de" give one "de" ahead of "fr". Underscores count as separators
    // as well, "C" stands for English, and an empty list stays empty.
    const struct {
        QStringList in;
        QStringList out;
    } cases[] = {
        {{"de-DE", "de-Latn-DE", "de", "fr", "fr-FR"}, {"de", "fr"}},
        {{"en-US", "pt_BR", "en"}, {"en", "pt"}},
        {{"C"}, {"en"}},
        {{}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UserDefaults::languagesFromLocaleNames(c.in), c.out) << c.in.join(',').toStdString();

    {
        // The folder has no global file yet, so the languages are derived from the system and also
        // appear in the global domain. The block ends this store before Python writes the file,
        // and the next store starts from that file.
        UserDefaults d(appPath());
        const QStringList derived = UserDefaults::languagesFromLocaleNames(QLocale::system().uiLanguages());
        EXPECT_EQ(d.preferredLanguages(), derived);
        EXPECT_EQ(d.persistentDomain(UserDefaults::globalDomainName())->value(QStringLiteral("AppleLanguages")),
                  QVariant(QVariantList(derived.begin(), derived.end())));
    }

    writeWithPython(globalPath(), QStringLiteral("{'AppleLanguages': ['de', 'en']}"));
    UserDefaults d(appPath());
    EXPECT_EQ(d.preferredLanguages(), (QStringList{QStringLiteral("de"), QStringLiteral("en")}));
    // Registered values rank below the global domain, so "fr" does not displace "de".
    d.registerDefaults({{QStringLiteral("AppleLanguages"), QVariantList{QStringLiteral("fr")}}});
    EXPECT_EQ(d.preferredLanguages().value(0), QStringLiteral("de"));
}

TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideAndDefaultsStartEmpty)
{
    // Cut off after a key, with no value and no closing tags, so it cannot be parsed.
    const QByteArray garbage = "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
    ASSERT_TRUE(qmtest::writeFile(appPath(), garbage));
    // Has to exist before the store, because the message is expected right after construction.
    platform::LogCapture log;
    UserDefaults d(appPath());
    EXPECT_TRUE(log.contains(appPath()));
    EXPECT_FALSE(d.objectForKey(QStringLiteral("a")).isValid());
    d.setObject(1, QStringLiteral("fresh"));
    ASSERT_TRUE(d.synchronize());
    // The unreadable bytes are kept unchanged under a new name, while the original path now holds
    // a valid file with "fresh".
    EXPECT_EQ(qmtest::readFile(appPath() + QStringLiteral(".damaged")), garbage);
    EXPECT_EQ(UserDefaults(appPath()).integerForKey(QStringLiteral("fresh")), 1);

    // A plist whose root is not a dictionary counts as damaged too; the first copy stays.
    ASSERT_TRUE(qmtest::writeFile(appPath(), "<plist><array/></plist>"));
    // ".damaged" is already taken from the first round, so this copy gets the suffix "-2" and does
    // not overwrite it.
    UserDefaults(appPath()).synchronize();
    EXPECT_EQ(qmtest::readFile(appPath() + QStringLiteral(".damaged")), garbage);
    EXPECT_EQ(qmtest::readFile(appPath() + QStringLiteral(".damaged-2")), "<plist><array/></plist>");
}

TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsNeverReplaced)
{
    // Opening a socket fails even for root, as an unreadable file (permissions, I/O
    // errors) does for a user. Sockets need a short path.
    QTemporaryDir shortDir(QStringLiteral("/tmp/qm-ud-XXXXXX"));
    ASSERT_TRUE(shortDir.isValid());
    const QString path = shortDir.filePath(QStringLiteral("com.fernhollow.quillmere.plist"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // Strictly less, so that at least one byte of the zero-filled array remains as the terminator
    // after the copy.
    ASSERT_LT(size_t(native.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    // bind() creates the socket's entry in the folder. Closing the descriptor does not remove it,
    // so the entry is still in the way when the store tries to read.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);

    platform::LogCapture log;
    UserDefaults d(path);
    EXPECT_TRUE(log.contains(QStringLiteral("could not read user defaults at ") + path));
    d.setObject(QStringLiteral("v"), QStringLiteral("changed"));
    // The store does not know what the entry holds, so saving must fail instead of putting a new
    // file in its place.
    EXPECT_FALSE(d.synchronize());
    EXPECT_TRUE(log.contains(QStringLiteral("could not save user defaults to ") + path));
    struct stat st {};
    // lstat() examines the entry without opening it, which shows that the socket is still there
    // and was not replaced.
    ASSERT_EQ(::lstat(native.constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The failed save does not lose the change; it can still be read from memory.
    EXPECT_EQ(d.stringForKey(QStringLiteral("changed")), QStringLiteral("v"));

    // Once the entry is gone the pending change is written.
    ASSERT_EQ(::unlink(native.constData()), 0);
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(UserDefaults(path).stringForKey(QStringLiteral("changed")), QStringLiteral("v"));
}

TEST_F(UserDefaultsTest, AFifoInPlaceOfADomainFileDoesNotBlock)
{
    // A plain open of a FIFO for reading waits until some writer opens it, which could hang the
    // store while it loads.
    ASSERT_EQ(::mkfifo(QFile::encodeName(globalPath()).constData(), 0600), 0);
    platform::LogCapture log;
    // Runs on its own thread so that the test can give up waiting. The store is created, used and
    // destroyed there, and only the result of the save comes back.
    auto loading = std::async(std::launch::async, [&] {
        UserDefaults d(appPath());
        d.setPersistentDomain({{QStringLiteral("AppleLanguages"), QVariantList{QStringLiteral("de")}}},
                              UserDefaults::globalDomainName());
        return d.synchronize();
    });
    // The future's destructor also waits for the thread, so a blocked reader must be released
    // before the test can end. With O_NONBLOCK the writing open succeeds if a reader is waiting
    // and fails at once if none is, so the test cannot hang here itself.
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Blocked in open(): a writer that goes away at once lets it finish.
        ::close(::open(QFile::encodeName(globalPath()).constData(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "reading a FIFO blocked";
    }
    EXPECT_FALSE(loading.get());  // not replaced either
    // Read after get(), when the worker has finished logging.
    EXPECT_TRUE(log.contains(QStringLiteral("could not read user defaults at ") + globalPath()));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(globalPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(UserDefaultsTest, FailedSaveIsReportedAndKeptPending)
{
    // A file where the folder should be makes every write fail, even for root.
    const QString blocker = dir.file(QStringLiteral("blocked"));
    ASSERT_TRUE(qmtest::writeFile(blocker, "x"));
    // "blocked" is a regular file, so no folder can be created beneath it.
    const QString path = blocker + QStringLiteral("/Quillmere/com.fernhollow.quillmere.plist");

    UserDefaults d(path);
    d.setObject(QStringLiteral("kept"), QStringLiteral("k"));
    {
        platform::LogCapture log;
        EXPECT_FALSE(d.synchronize());
        EXPECT_TRUE(log.contains(path));
    }
    // The value is still served from memory after the failed save.
    EXPECT_EQ(d.stringForKey(QStringLiteral("k")), QStringLiteral("kept"));

    ASSERT_TRUE(QFile::remove(blocker));
    // No value is set again, so this writes the change left over from the failed attempt. It must
    // also create both missing folders on the way.
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(UserDefaults(path).stringForKey(QStringLiteral("k")), QStringLiteral("kept"));
}

TEST_F(UserDefaultsTest, WorkersReadWhileTheMainThreadWrites)
{
    UserDefaults d(appPath());
    // Both numbers are written equal each time, so a reader that finds them different has seen
    // half of an update. The registered pair means that the key has a value before the first
    // write.
    d.registerDefaults({{QStringLiteral("pair"), QVariantMap{{QStringLiteral("a"), 0}, {QStringLiteral("b"), 0}}}});
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Both numbers are taken from one returned dictionary. Two separate lookups could
                // differ legitimately if a write fell between them.
                const auto pair = d.dictionaryForKey(QStringLiteral("pair"));
                if (!pair || pair->value(QStringLiteral("a")) != pair->value(QStringLiteral("b")))
                    ++torn;
                // The results are ignored; these calls make the other read paths compete with the
                // writer too.
                d.persistentDomain(UserDefaults::applicationDomainName());
                d.preferredLanguages();
                ++reads;
            }
        });
    }
    for (int i = 1; i <= 2000; ++i) {
        d.setObject(QVariantMap{{QStringLiteral("a"), i}, {QStringLiteral("b"), i}}, QStringLiteral("pair"));
        // Saves at 500, 1000, 1500 and 2000, so that writing the file also overlaps with the
        // readers.
        if (i % 500 == 0)
            d.synchronize();
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    // Without at least one completed read, a torn count of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(d.dictionaryForKey(QStringLiteral("pair"))->value(QStringLiteral("a")), QVariant(qint64(2000)));
}

}  // namespace
