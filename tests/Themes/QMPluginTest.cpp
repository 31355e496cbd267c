/*
 * Puts sound and altered plug-in bundles through QMThemeManager and compares the log, the registry
 * entries and the final plug-in list with a table. Each bundle is copied and changed on disk
 * first, then registered, and registrationComplete comes before the QMPlugin records are read
 * back. The manager's state is shared by the whole process, so the tests call reset before they
 * rely on it being empty. The second test asks the same questions of a record and a manager that
 * were given nothing.
 */
#include "QMPlugin.h"
#include "QMThemeManager.h"
#include "ThemeFixtures.h"

#include "Platform/Log.h"
#include "TestSupport.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace themetest;

// Bundles made from the test bundle CMake builds; each row breaks one in its own
// way. The launch goes on past every broken one, and only the good one is listed.
TEST(PluginActivation, BrokenBundlesAreSkippedWithTheirLogLine)
{
    struct Case {
        const char *name;
        const char *built;
        std::function<void(const QString &bundle)> breakIt;
        QString logged;  // empty: nothing about this bundle
        bool registered;
    };
    // The returned function captures by value because it is stored in the table and runs long
    // after set and remove have gone out of scope.
    const auto info = [](QVariantMap set, QStringList remove = {}) {
        return [=](const QString &bundle) { editInfoPlist(bundle, set, remove); };
    };
    // A failed ASSERT leaves only the function it stands in, so here it ends this lambda and the
    // test itself goes on with the next bundle. ASSERT also needs a function that returns void.
    const auto noLibrary = [](const QString &bundle) {
        ASSERT_TRUE(QFile::remove(bundle + "/Contents/Linux/libNoLibrary.so"));
    };
    // Loading code for a version the host refuses would crash on this library.
    const auto versionFiveGarbage = [](const QString &bundle) {
        editInfoPlist(bundle, {{"QMPluginAPIVersion", 5}});
        qmtest::writeFile(bundle + "/Contents/Linux/libVersionFive.so", "not a library");
    };
    // The two result columns are independent. NoLibrary is registered and still logs that it will
    // not be used, while VersionOne is turned away without any line. Typed is registered silently
    // too, yet it is missing from the plug-in list checked at the end.
    const Case cases[] = {
        {"Good", "QMTestPlugin", nullptr, {}, true},
        {"VersionFive", "QMTestPlugin", versionFiveGarbage, "VersionFive.qmplugin implements a plugin version >4, skipping", false},
        {"VersionText", "QMTestPlugin", info({{"QMPluginAPIVersion", "3"}}),
         "has a very silly version number (should be >0): 3", false},
        {"VersionZero", "QMTestPlugin", info({{"QMPluginAPIVersion", 0}}),
         "has a very silly version number (should be >0): 0", false},
        {"VersionOne", "QMTestPlugin", info({{"QMPluginAPIVersion", 1}}), {}, false},
        {"NoVersion", "QMTestPlugin", info({}, {"QMPluginAPIVersion"}),
         "is missing an QMPluginAPIVersion (QM4) or com.rivoduduvezeziride.zurerededaza.plugin.apiversion (QM3) key", false},
        {"OldKey", "QMTestPlugin",
         info({{"com.rivoduduvezeziride.zurerededaza.plugin.apiversion", 3}}, {"QMPluginAPIVersion"}), {}, true},
        {"NoLibrary", "QMTestPlugin", noLibrary, "has not defined a principal class and will not be used", true},
        {"NoEntry", "QMTestPluginNoEntry", nullptr, "has not defined a principal class and will not be used", true},
        {"NoPrincipalClass", "QMTestPlugin", info({}, {"NSPrincipalClass"}),
         "has not defined a principal class and will not be used", true},
        {"UnknownClass", "QMTestPlugin", info({{"NSPrincipalClass", "NoSuchPlugin"}}),
         "has not defined a principal class and will not be used", true},
        {"OldInterface", "QMTestPluginOldInterface", nullptr,
         "does not conform to the latest plugin interface and will not be used", true},
        {"RefusesToStart", "QMTestPlugin", info({{"QMTestRefuseInitialize", true}}),
         "did not initialise correctly and will not be used", true},
        {"Typed", "QMTestPlugin", info({{"NSPrincipalClass", "QMTestServicePlugin"}}), {}, true},
    };

    qmtest::TempDir dir;
    QMThemeManager::reset();
    QStringList bundles;
    for (const Case &c : cases) {
        const QString bundle = copyTestBundle(c.built, dir.path(), c.name);
        if (c.breakIt)
            c.breakIt(bundle);
        bundles.append(bundle);
    }
    // The capture starts before the first registration, because a bundle with a bad version is
    // reported on while it is being registered or completed.
    platform::LogCapture log;
    for (const QString &bundle : bundles)
        QMThemeManager::registerObjectAtPath(bundle, false);
    QStringList registered;
    // Entries are read before registrationComplete, so this list shows what registration accepted,
    // including bundles such as RefusesToStart that never reach the plug-in list.
    for (const QMThemeManager::Entry &entry : QMThemeManager::sortedEntries())
        registered.append(entry.name);
    QMThemeManager::registrationComplete();

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registered.contains(QString("plugin:") + c.name), c.registered);
        const QString bundle = dir.path() + '/' + c.name + ".qmplugin";
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged)) << log.lines().join('\n').toStdString();
            continue;
        }
        // A row without an expected text must leave no line about its own bundle, by full path or
        // by folder name. The blank after the extension matches messages that go on after the
        // name.
        for (const QString &line : log.lines())
            EXPECT_FALSE(line.contains(bundle + " ") || line.contains(QString(c.name) + ".qmplugin "))
                << line.toStdString();
    }
    // dlopen was never tried on the refused version's library.
    EXPECT_FALSE(log.contains("libVersionFive.so"));

    const std::optional<QList<QMPlugin>> plugins = QMThemeManager::plugins();
    ASSERT_TRUE(plugins);
    QStringList listed;
    for (const QMPlugin &plugin : *plugins)
        listed.append(plugin.path().value_or("").section('/', -1));
    // The comparison covers order as well as content, so first() below is the Good bundle.
    EXPECT_EQ(listed, QStringList({"Good.qmplugin", "OldKey.qmplugin"}));
    const QMPlugin &good = plugins->first();
    EXPECT_EQ(good.name(), "Test Page");
    EXPECT_EQ(good.version(), "1.2");
    EXPECT_EQ(good.comments(), "A page made by the tests");
    EXPECT_EQ(good.author(), std::nullopt);  // a missing value leaves out that attribute alone
    ASSERT_TRUE(good.factory());
    EXPECT_EQ(good.factory()->className(), "QMTestPagePlugin");
    QMThemeManager::reset();
}

TEST(PluginActivation, RecordWithoutAttributes)
{
    // A default record answers with empty texts and a null factory, unlike the missing author
    // above, which is nullopt.
    const QMPlugin empty;
    EXPECT_EQ(empty.name(), "");
    EXPECT_EQ(empty.version(), "");
    EXPECT_EQ(empty.path(), "");
    EXPECT_EQ(empty.factory(), nullptr);
    QMThemeManager::reset();
    EXPECT_FALSE(QMThemeManager::plugins().has_value());  // before registration completes
    // A bundle that does not exist has version 0 and raises no error.
    EXPECT_EQ(QMPlugin::pluginVersionAtPath("/nonexistent/X.qmplugin"), 0);
}
