/*
 * Exercises Bundle on the program's own bundles and on a small plug-in tree that SetUp builds
 * afresh for each fixture test. The tests compare returned paths and texts with what that tree
 * holds, so a change to the tree changes what they expect. PreferredLanguages switches the
 * language setting for a scope, and lookups inside it must follow that setting. Tests of damaged
 * input alter files on disk first and construct the Bundle afterwards, with a LogCapture already
 * in place when messages are to be counted.
 */
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QCoreApplication>
#include <QFileInfo>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using platform::Bundle;
using platform::UserDefaults;

namespace {

// Sets the user's preferred languages for one test.
class PreferredLanguages {
public:
    // The list is in order of preference, first language first. The setting is shared by the whole
    // process, so two of these objects must not overlap: the destructor drops the whole global
    // domain, which would take the other's languages with it.
    explicit PreferredLanguages(const QStringList &languages)
    {
        UserDefaults::standard().setPersistentDomain(
            {{QStringLiteral("AppleLanguages"), QVariant(languages)}}, UserDefaults::globalDomainName());
    }
    ~PreferredLanguages() { UserDefaults::standard().removePersistentDomain(UserDefaults::globalDomainName()); }
};

class BundleTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so a test may damage its bundle without
    // affecting the next one.
    qmtest::TempDir dir;
    QString bundlePath;

    void SetUp() override
    {
        // Several entries in this tree exist for one case. notes.txt is both at the top and in
        // de.lproj, hello.txt is in two languages, english-only.txt is in one, the star is in a
        // subfolder, and the table Extra is in Base alone. The path is passed as an argument and
        // arrives as sys.argv[1].
        bundlePath = dir.file(QStringLiteral("Blog.qmplugin"));
        // Made by Python's plistlib, as a plug-in's build would.
        const auto r = qmtest::runPython(QStringLiteral(R"(
import os, plistlib, sys
b = sys.argv[1]
res = os.path.join(b, 'Contents', 'Resources')
def mk(rel, data=b''):
    p = os.path.join(b, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, 'wb') as f: f.write(data)
def strings(lang, table, d):
    mk(os.path.join('Contents', 'Resources', lang + '.lproj', table + '.strings'),
       plistlib.dumps(d, fmt=plistlib.FMT_XML))
mk('Contents/Info.plist', plistlib.dumps({'CFBundleIdentifier': 'com.fernhollow.quillmere.blog',
                                          'CFBundleName': 'Blog', 'NSPrincipalClass': 'QMBlogPlugin'}))
mk('Contents/Linux/libBlog.so')
mk('Contents/Resources/icon.png', b'png')
mk('Contents/Resources/notes.txt', b'plain')
mk('Contents/Resources/Images/star.png', b'png')
mk('Contents/Resources/Images/moon.png', b'png')
mk('Contents/Resources/de.lproj/hello.txt', b'hallo')
mk('Contents/Resources/en.lproj/hello.txt', b'hello')
mk('Contents/Resources/en.lproj/english-only.txt', b'en')
mk('Contents/Resources/de.lproj/notes.txt', b'localized copy')
strings('de', 'Localizable', {'PluginName': 'Tagebuch', 'Greeting': 'Hallo %@'})
strings('en', 'Localizable', {'PluginName': 'Blog', 'Greeting': 'Hello %@', 'OnlyEnglish': 'Only in English'})
strings('Base', 'Extra', {'Percent': 'per cent'})
)"),
                                         {bundlePath});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-built bundle.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Joins strings without looking at the disk, so it gives the path a lookup should return,
    // whether or not the file is there.
    QString res(const QString &rel) const { return bundlePath + QStringLiteral("/Contents/Resources/") + rel; }
};

TEST(BundleMainTest, MainAndFrameworkBundles)
{
    const Bundle &main = Bundle::main();
    EXPECT_EQ(main.identifier(), QStringLiteral("com.fernhollow.quillmere"));
    EXPECT_FALSE(main.infoError());
    // The lookup returns a QVariant, so the expected string is wrapped to compare both type and
    // value.
    EXPECT_EQ(main.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")), QVariant(QStringLiteral("Quillmere")));
    // Tests run from the build tree, so resources come from the source tree.
    EXPECT_EQ(QFileInfo(main.resourcePath()).canonicalFilePath(),
              QFileInfo(qmtest::sourcePath(QStringLiteral("Resources"))).canonicalFilePath());
    // Compared without canonicalFilePath(), because a lookup must extend resourcePath() exactly as
    // that is spelled.
    EXPECT_EQ(main.pathForResource(QStringLiteral("Info"), QStringLiteral("plist")),
              main.resourcePath() + QStringLiteral("/Info.plist"));

    const Bundle &framework = Bundle::framework();
    EXPECT_EQ(framework.identifier(), QStringLiteral("com.fernhollow.tessarine"));
    // The framework's own tests link its objects, so its code is in the test program.
    EXPECT_EQ(QFileInfo(framework.executablePath()).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    // The framework has no resource root of its own here: its resources are a folder inside the
    // main bundle's.
    EXPECT_EQ(framework.resourcePath(), main.resourcePath() + QStringLiteral("/Tessarine"));
}

TEST_F(BundleTest, PluginBundleLayout)
{
    Bundle b(bundlePath);
    EXPECT_FALSE(b.infoError());
    EXPECT_EQ(b.identifier(), QStringLiteral("com.fernhollow.quillmere.blog"));
    EXPECT_EQ(b.objectForInfoDictionaryKey(QStringLiteral("NSPrincipalClass")), QVariant(QStringLiteral("QMBlogPlugin")));
    // Exactly the three keys SetUp wrote; a larger count would mean that loading adds keys of its
    // own.
    EXPECT_EQ(b.infoDictionary().size(), 3);
    EXPECT_EQ(b.bundlePath(), bundlePath);
    EXPECT_EQ(b.resourcePath(), bundlePath + QStringLiteral("/Contents/Resources"));
    // The Info.plist names no executable, so the path must be worked out: libBlog.so in
    // Contents/Linux, with "Blog" matching both CFBundleName and the folder name.
    EXPECT_EQ(b.executablePath(), bundlePath + QStringLiteral("/Contents/Linux/libBlog.so"));
    EXPECT_TRUE(QFileInfo::exists(b.executablePath()));
}

TEST_F(BundleTest, FindsResourcesNonLocalizedFirstThenByLanguage)
{
    // One Bundle serves both language scopes below, so an answer remembered from the German scope
    // would fail in the French one.
    Bundle b(bundlePath);
    {
        PreferredLanguages languages({QStringLiteral("de"), QStringLiteral("en")});
        EXPECT_EQ(b.pathForResource(QStringLiteral("icon"), QStringLiteral("png")), res(QStringLiteral("icon.png")));
        // The extension may be part of the name, or come as a type with or without its dot. All
        // three forms must reach icon.png, and ".png" must not turn into "icon..png".
        EXPECT_EQ(b.pathForResource(QStringLiteral("icon.png"), {}), res(QStringLiteral("icon.png")));
        EXPECT_EQ(b.pathForResource(QStringLiteral("icon"), QStringLiteral(".png")), res(QStringLiteral("icon.png")));
        // de.lproj holds a notes.txt too, and German is preferred, yet the copy outside the
        // language folders wins.
        EXPECT_EQ(b.pathForResource(QStringLiteral("notes"), QStringLiteral("txt")), res(QStringLiteral("notes.txt")));
        EXPECT_EQ(b.pathForResource(QStringLiteral("hello"), QStringLiteral("txt")),
                  res(QStringLiteral("de.lproj/hello.txt")));
        // German comes first but lacks this file, so the search goes on to the next language.
        EXPECT_EQ(b.pathForResource(QStringLiteral("english-only"), QStringLiteral("txt")),
                  res(QStringLiteral("en.lproj/english-only.txt")));
        EXPECT_EQ(b.pathForResource(QStringLiteral("star"), QStringLiteral("png"), QStringLiteral("Images")),
                  res(QStringLiteral("Images/star.png")));
        // A lookup does not descend into subfolders: star.png is found when "Images" is named, as
        // above, and not otherwise.
        EXPECT_TRUE(b.pathForResource(QStringLiteral("star"), QStringLiteral("png")).isEmpty());
        EXPECT_TRUE(b.pathForResource(QStringLiteral("missing"), QStringLiteral("png")).isEmpty());
        // Nothing outside the resource folder is reachable.
        EXPECT_TRUE(b.pathForResource(QStringLiteral("../Info"), QStringLiteral("plist")).isEmpty());
        // Contents/Info.plist does exist, so the empty result comes from refusing the "..", not
        // from a missing file.
        EXPECT_TRUE(b.pathForResource(QStringLiteral("Info"), QStringLiteral("plist"), QStringLiteral("..")).isEmpty());
        EXPECT_TRUE(b.pathForResource(QStringLiteral("/etc/passwd"), {}).isEmpty());

        // The list is sorted by name: SetUp wrote the star first, but the moon leads.
        EXPECT_EQ(b.pathsForResourcesOfType(QStringLiteral("png"), QStringLiteral("Images")),
                  (QStringList{res(QStringLiteral("Images/moon.png")), res(QStringLiteral("Images/star.png"))}));
        // Files outside the language folders come first, then those of a single language.
        // de.lproj/notes.txt is left out because its name is already listed, and english-only.txt
        // does not appear, although pathForResource() finds it by going on to English.
        EXPECT_EQ(b.pathsForResourcesOfType(QStringLiteral("txt")),
                  (QStringList{res(QStringLiteral("notes.txt")), res(QStringLiteral("de.lproj/hello.txt"))}));
    }
    {
        // There is no fr.lproj, so English is used although the user did not ask for it.
        PreferredLanguages languages({QStringLiteral("fr")});
        EXPECT_EQ(b.pathForResource(QStringLiteral("hello"), QStringLiteral("txt")),
                  res(QStringLiteral("en.lproj/hello.txt")));
        EXPECT_EQ(b.pathsForResourcesOfType(QStringLiteral("txt")),
                  (QStringList{res(QStringLiteral("notes.txt")), res(QStringLiteral("en.lproj/english-only.txt")),
                               res(QStringLiteral("en.lproj/hello.txt"))}));
    }
}

TEST_F(BundleTest, LocalizedStringsFallBackByLanguageThenToTheKey)
{
    Bundle b(bundlePath);
    {
        // The bundle has neither de-AT nor fr. The region is dropped to reach de.lproj.
        PreferredLanguages languages({QStringLiteral("de-AT"), QStringLiteral("fr")});
        EXPECT_EQ(b.localizedString(QStringLiteral("PluginName")), QStringLiteral("Tagebuch"));
        // The fallback works per key: the German table exists but lacks this one, so the English
        // table answers, though English is not among the preferences.
        EXPECT_EQ(b.localizedString(QStringLiteral("OnlyEnglish")), QStringLiteral("Only in English"));
        EXPECT_EQ(b.localizedString(QStringLiteral("Missing Plugins")), QStringLiteral("Missing Plugins"));
        // A default passed by the caller takes the place of the key when no table has it.
        EXPECT_EQ(b.localizedString(QStringLiteral("Missing"), QStringLiteral("Shown instead")),
                  QStringLiteral("Shown instead"));
        // Extra is found in Base.lproj alone, so Base has to be searched besides the language
        // folders.
        EXPECT_EQ(b.localizedString(QStringLiteral("Percent"), {}, QStringLiteral("Extra")), QStringLiteral("per cent"));
        EXPECT_EQ(b.localizedString(QStringLiteral("PluginName"), {}, QStringLiteral("NoSuchTable")),
                  QStringLiteral("PluginName"));
        // A table name with a path in it ends like an unknown table: the key comes back.
        EXPECT_EQ(b.localizedString(QStringLiteral("PluginName"), {}, QStringLiteral("../../Info")),
                  QStringLiteral("PluginName"));
    }
    {
        // A language change takes effect at once.
        PreferredLanguages languages({QStringLiteral("en")});
        // The same object answered "Tagebuch" in the scope above, so tables it has loaded must not
        // pin the language.
        EXPECT_EQ(b.localizedString(QStringLiteral("PluginName")), QStringLiteral("Blog"));
    }
}

TEST_F(BundleTest, DamagedFilesGiveClearResults)
{
    ASSERT_TRUE(qmtest::writeFile(bundlePath + QStringLiteral("/Contents/Info.plist"), "<plist><dict><key>"));
    // Quoted text with an equals sign, instead of a property list, counts as a damaged table here.
    ASSERT_TRUE(qmtest::writeFile(res(QStringLiteral("de.lproj/Localizable.strings")), "\"PluginName\" = \"x\";"));
    PreferredLanguages languages({QStringLiteral("de")});
    // The capture must exist before the Bundle does, or the message about Info.plist would be
    // missed.
    platform::LogCapture log;

    Bundle b(bundlePath);
    ASSERT_TRUE(b.infoError());
    EXPECT_TRUE(b.infoError()->description.contains(bundlePath + QStringLiteral("/Contents/Info.plist")));
    EXPECT_TRUE(b.infoDictionary().isEmpty());
    // With no readable Info.plist the getters give empty values, and resources are still found, as
    // the icon lookup below shows.
    EXPECT_TRUE(b.identifier().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Info.plist")));
    EXPECT_EQ(b.pathForResource(QStringLiteral("icon"), QStringLiteral("png")), res(QStringLiteral("icon.png")));

    // The damaged German table is reported once and skipped.
    EXPECT_EQ(b.localizedString(QStringLiteral("PluginName")), QStringLiteral("Blog"));
    EXPECT_EQ(b.localizedString(QStringLiteral("Greeting")), QStringLiteral("Hello %@"));
    // Two keys were looked up while the German table was damaged, yet one line names it: a failed
    // load is remembered and not tried again for each key.
    EXPECT_EQ(log.lines().filter(QStringLiteral("de.lproj/Localizable.strings")).size(), 1);

    // Info.plist that is a list, or none at all.
    ASSERT_TRUE(qmtest::writeFile(bundlePath + QStringLiteral("/Contents/Info.plist"),
                                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"));
    // Well-formed XML is not enough, since the root must be a dictionary. A new Bundle is made so
    // that the changed file is read.
    EXPECT_TRUE(Bundle(bundlePath).infoError());
    ASSERT_TRUE(QFile::remove(bundlePath + QStringLiteral("/Contents/Info.plist")));
    const Bundle bare(bundlePath);
    ASSERT_TRUE(bare.infoError());
    // A missing Info.plist is reported as an error too, with an empty dictionary instead of a
    // failed construction.
    EXPECT_TRUE(bare.infoDictionary().isEmpty());
}

TEST_F(BundleTest, FifosInPlaceOfFilesDoNotBlock)
{
    const QString info = bundlePath + QStringLiteral("/Contents/Info.plist");
    const QString strings = res(QStringLiteral("de.lproj/Localizable.strings"));
    // mkfifo() fails on a name that is taken, so the regular file has to go first.
    for (const QString &path : {info, strings}) {
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    PreferredLanguages languages({QStringLiteral("de")});
    platform::LogCapture log;
    // The loading runs on its own thread so that a blocked open() shows up as a timeout instead of
    // hanging the test program. The lambda returns copies, as the Bundle ends with it.
    auto loading = std::async(std::launch::async, [&] {
        const Bundle b(bundlePath);
        return std::make_pair(b.infoError(), b.localizedString(QStringLiteral("PluginName")));
    });
    // The future from std::async waits for its thread when destroyed, so a blocked reader must be
    // released even after the failure is certain. Opening for writing without blocking lets a
    // waiting reader through, and fails harmlessly if there is none.
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Blocked in open(): writers that go away at once let it finish.
        for (const QString &path : {info, strings})
            ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "reading a FIFO blocked";
    }
    const auto [error, text] = loading.get();
    ASSERT_TRUE(error);
    // EINVAL is also what readFile() gives for a FIFO, so the file is refused for its kind and not
    // read as empty.
    EXPECT_EQ(error->code, EINVAL);
    EXPECT_TRUE(log.contains(info));
    EXPECT_EQ(text, QStringLiteral("Blog"));  // the English table
}

TEST_F(BundleTest, BundlesAreSharedPerPath)
{
    const auto first = Bundle::withPath(bundlePath);
    ASSERT_TRUE(first);
    // Comparing shared pointers compares identity: a trailing slash or a ".." in the path must
    // lead to the same object, not to an equal one.
    EXPECT_EQ(Bundle::withPath(bundlePath + QStringLiteral("/")), first);
    EXPECT_EQ(Bundle::withPath(bundlePath + QStringLiteral("/Contents/..")), first);
    EXPECT_FALSE(Bundle::withPath(dir.file(QStringLiteral("Nope.qmplugin"))));
    // A path that does not exist and an empty one both give a null pointer.
    EXPECT_FALSE(Bundle::withPath(QString()));

    const QString other = dir.file(QStringLiteral("Other.qmplugin"));
    ASSERT_TRUE(QDir().mkpath(other));
    // Sized before the threads start, so each writes its own element and the vector never moves;
    // no lock is needed.
    std::vector<std::shared_ptr<const Bundle>> seen(8);
    std::vector<std::thread> threads;
    // The folder has not been asked for before, so the eight threads compete to create its Bundle.
    // The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = Bundle::withPath(other); });
    for (auto &t : threads)
        t.join();
    // Read after the joins, which make the threads' writes visible here.
    for (const auto &b : seen)
        EXPECT_EQ(b, seen.front());
    EXPECT_NE(seen.front(), first);
}

}  // namespace
