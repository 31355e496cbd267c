// Pages whose plug-in is missing, or whose data cannot be decoded, open with
// placeholders and are written back unchanged. The fixture document is written
// by a Python script, apart from the C++ writer.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"
#include "QMKeyedUnarchiverDelegate.h"
#include "QMPluginPlaceholder.h"

#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Three pages cover three ways of storing data. Blog has a Data sandwich with a nested entry,
// Photos has a keyed archive of a class that is not installed, and Empty, a child of Photos, has
// neither. Empty also lacks "PluginMetadata", so no display name is known for its plug-in.
// `sandwich`, `root` and `plistlib` come from the prelude that writeSandwichesWithPython() puts in
// front.
const char *kFixtureScript = R"PY(
archive = plistlib.dumps({
    "$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": plistlib.UID(1)},
    "$objects": ["$null", {"$class": plistlib.UID(2), "title": plistlib.UID(3)},
                 {"$classname": "QMPhotoAlbumPlugin", "$classes": ["QMPhotoAlbumPlugin", "QMAbstractPlugin", "NSObject"]},
                 "Album"]}, fmt=plistlib.FMT_BINARY)

attributes = {"HasCustomThemeStyle": True, "OutputXMLDeclaration": False}
sandwich(root, "Quillmere Document", {"SiteAttributes": {"TitleText": "Fixture", "ThemeName": "Plain"}},
         subs=["Pages"], creator="Quillmere")
sandwich(root + "/Pages", "Pages", {"HomePage": "1-Blog"}, subs=["1-Blog", "2-Photos"])
sandwich(root + "/Pages/1-Blog", "Page",
         {"PageTitle": "Blog", "ID": "blog", "PluginClassName": "QMBlogPlugin",
          "PluginMetadata": {"Name": "Blog", "Author": "Someone", "URL": "https://example.org/blog"}},
         subs=["Data", "PageAttributes"])
sandwich(root + "/Pages/1-Blog/Data", "Quillmere Blog Page Data", {"Count": 2, "Names": ["a", "b"]},
         files={"Entries.txt": b"first\nsecond\n"}, subs=["Entry"])
sandwich(root + "/Pages/1-Blog/Data/Entry", "Entry", {"Title": "First"}, files={"body.html": b"<p>first</p>"})
sandwich(root + "/Pages/1-Blog/PageAttributes", "Page Attributes", attributes)
sandwich(root + "/Pages/2-Photos", "Page",
         {"PageTitle": "Photos", "ID": "photos", "PluginClassName": "QMPhotoAlbumPlugin",
          "PluginMetadata": {"Name": "Photo Album", "Author": "Someone Else"}},
         files={"Data.archive": archive}, subs=["ChildPages", "PageAttributes"])
sandwich(root + "/Pages/2-Photos/PageAttributes", "Page Attributes", attributes)
sandwich(root + "/Pages/2-Photos/ChildPages", "Pages", subs=["1-Empty"])
sandwich(root + "/Pages/2-Photos/ChildPages/1-Empty", "Page",
         {"PageTitle": "Empty", "ID": "empty", "PluginClassName": "QMGonePlugin"}, subs=["PageAttributes"])
sandwich(root + "/Pages/2-Photos/ChildPages/1-Empty/PageAttributes", "Page Attributes", attributes)
)PY";

// Type, dictionary and file bytes of a sandwich and everything below it.
QVariantMap contentsOf(const FHVavaruvoPtr &vavaruvo)
{
    // Index 0 is the one filling that the fixture's sandwiches hold. The result can be compared
    // with == across packages, since it holds contents and no paths.
    const FHVavaruvoFillingPtr filling = vavaruvo->vavaruvoFillingForVersion(0);
    QVariantMap contents{{"type", vavaruvo->type()}, {"dictionary", filling->dictionary()}};
    // The "file " and "sandwich " prefixes keep a file and a nested sandwich of the same name
    // apart, and keep both clear of the keys "type" and "dictionary".
    for (const auto &[name, path] : filling->files().asKeyValueRange())
        contents.insert("file " + name, qmtest::readFile(path));
    // Recursion puts the whole subtree into one map, so a difference in Blog's nested "Entry"
    // shows up when the top maps are compared.
    for (const auto &[name, sub] : filling->subsandwiches().asKeyValueRange())
        contents.insert("sandwich " + name, contentsOf(sub));
    return contents;
}

QVariantMap pageDictionary(const QString &package, const QString &page)
{
    // A sandwich that cannot be read is reported and gives an empty map, so the caller goes on to
    // its other pages instead of crashing on null.
    platform::Error error;
    FHVavaruvoPtr sandwich = FHVavaruvo::thawFromPath(package + "/" + page, &error);
    EXPECT_TRUE(sandwich) << error.toString().toStdString();
    return sandwich ? sandwich->vavaruvoFillingForVersion(0)->dictionary() : QVariantMap();
}

// The environment registers the test plug-ins but none of the classes the fixture names, which is
// why its pages have to become placeholders.
class MissingPlugins : public ::testing::Test {
protected:
    DocumentTestEnvironment environment;
    qmtest::TempDir dir;
};

// Follows one document through reading, the notice to the user, two saves with a reopening between
// them, and a third save after the source is deleted.
TEST_F(MissingPlugins, PagesOpenAsPlaceholdersAndAreWrittenBackUnchanged)
{
    const QString fixture = dir.file("Fixture.qmsw");
    const auto made = writeSandwichesWithPython(kFixtureScript, fixture);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    MyDocument document;
    auto ui = std::make_shared<ScriptedDocumentUserInterface>();
    document.setUserInterface(ui);
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(fixture, &error)) << error.toString().toStdString();
    // A plug-in that is not installed does not count as a skipped entry, so such a document is not
    // treated as incomplete.
    EXPECT_TRUE(document.skippedEntries().isEmpty());
    ASSERT_EQ(document.allPages().size(), 3);
    // The start page comes from "HomePage", which names the folder "1-Blog" and not the page's
    // unique ID.
    EXPECT_EQ(document.index()->uniqueID(), "blog");
    EXPECT_EQ(document.pageForUniqueID("empty")->parent(), document.pageForUniqueID("photos"));
    for (const QMPagePtr &page : document.allPages())
        EXPECT_TRUE(std::dynamic_pointer_cast<QMPluginPlaceholder>(page->plugin())) << page->title().toStdString();
    auto photos = std::dynamic_pointer_cast<QMPluginPlaceholder>(document.pageForUniqueID("photos")->plugin());
    // The name comes from "PluginMetadata". The Empty page has none, so its text below falls back
    // to the class name and says "class" in place of "type".
    EXPECT_EQ(photos->placeholderString(), "Missing plugin of type 'Photo Album'");
    auto empty = std::dynamic_pointer_cast<QMPluginPlaceholder>(document.pageForUniqueID("empty")->plugin());
    EXPECT_EQ(empty->placeholderString(), "Missing plugin of class 'QMGonePlugin'");

    // One alert names every missing plug-in, by its name where one is known.
    ASSERT_TRUE(qmtest::waitUntil([&] { return !ui->infos.isEmpty(); }));
    // Three plug-ins are missing, but there must be one message in total. It may arrive after
    // readFromPath() has returned, hence the wait.
    ASSERT_EQ(ui->infos.size(), 1);
    EXPECT_EQ(ui->infos[0].first, "Missing Plugins");
    // The expected order is that of the class names, QMBlogPlugin, QMGonePlugin,
    // QMPhotoAlbumPlugin, and not that of the displayed names or of the pages.
    EXPECT_TRUE(ui->infos[0].second.endsWith(" The missing plugins are:\n\nBlog\nQMGonePlugin\nPhoto Album\n"))
        << ui->infos[0].second.toStdString();

    // Saved twice: the data comes back as the fixture held it, and byte for byte
    // the same from one save to the next.
    const QString first = dir.file("First.qmsw");
    const QString second = dir.file("Second.qmsw");
    ASSERT_TRUE(document.saveToPath(first, &error)) << error.toString().toStdString();
    // The second save comes from a fresh document, so it also shows that the program can read back
    // its own output without losing placeholder data.
    MyDocument reopened;
    reopened.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    ASSERT_TRUE(reopened.readFromPath(first, &error));
    ASSERT_TRUE(reopened.saveToPath(second, &error));

    FHVavaruvoPtr original = FHVavaruvo::thawFromPath(fixture + "/Pages/1-Blog/Data", &error);
    FHVavaruvoPtr written = FHVavaruvo::thawFromPath(first + "/Pages/1-Blog/Data", &error);
    ASSERT_TRUE(original && written);
    // Compared by content, because the Python script and the C++ writer need not lay out an index
    // the same way. Two saves by the C++ writer are held to equal bytes on the next line.
    EXPECT_EQ(contentsOf(written), contentsOf(original));
    EXPECT_EQ(packageFiles(second + "/Pages/1-Blog/Data"), packageFiles(first + "/Pages/1-Blog/Data"));
    // The archive is an opaque file to the placeholder, so here bytes can be compared directly
    // with the fixture, after one save and after two.
    EXPECT_EQ(qmtest::readFile(first + "/Pages/2-Photos/Data.archive"), qmtest::readFile(fixture + "/Pages/2-Photos/Data.archive"));
    EXPECT_EQ(qmtest::readFile(second + "/Pages/2-Photos/Data.archive"), qmtest::readFile(fixture + "/Pages/2-Photos/Data.archive"));
    for (const QString &page : {QStringLiteral("Pages/1-Blog"), QStringLiteral("Pages/2-Photos"),
                                QStringLiteral("Pages/2-Photos/ChildPages/1-Empty")}) {
        const QVariantMap stored = pageDictionary(fixture, page);
        const QVariantMap rewritten = pageDictionary(second, page);
        // Just these four keys are held to the fixture's values. Empty has no "PluginMetadata"
        // there, so its lookup gives an invalid value, and the rewritten page must not have gained
        // an entry.
        for (const char *key : {"PluginClassName", "PluginMetadata", "ID", "PageTitle"})
            EXPECT_EQ(rewritten.value(key), stored.value(key)) << page.toStdString() << " " << key;
    }
    // Empty came without data, so saving must not invent a Data folder for it.
    EXPECT_FALSE(QDir(second + "/Pages/2-Photos/ChildPages/1-Empty/Data").exists());

    // The placeholder keeps its data after the folder it was read from is gone.
    ASSERT_TRUE(QDir(fixture).removeRecursively());
    const QString third = dir.file("Third.qmsw");
    ASSERT_TRUE(document.saveToPath(third, &error)) << error.toString().toStdString();
    // The fixture no longer exists, so the first save serves as the reference; it was compared
    // with the fixture above.
    EXPECT_EQ(packageFiles(third + "/Pages/1-Blog/Data"), packageFiles(first + "/Pages/1-Blog/Data"));
}

// Root object 1 is a QMPage whose "plugin" points to object 4, an ArchiveTestPlugin with its text
// in object 6. The reader has to take the plug-in out of the archived page instead of expecting it
// at the root.
TEST_F(MissingPlugins, APageArchiveGivesItsPluginAndDuplicateIDsKeepBothPages)
{
    // "Data.archive" holding a whole page (as an upgraded old document stores it)
    // of an installed plug-in class; two pages share one unique ID.
    const char *script = R"PY(
archive = plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": plistlib.UID(1)},
    "$objects": ["$null", {"$class": plistlib.UID(2), "title": plistlib.UID(3), "plugin": plistlib.UID(4)},
                 {"$classname": "QMPage", "$classes": ["QMPage", "NSObject"]}, "Old title",
                 {"$class": plistlib.UID(5), "text": plistlib.UID(6)},
                 {"$classname": "ArchiveTestPlugin", "$classes": ["ArchiveTestPlugin", "QMAbstractPlugin", "NSObject"]},
                 "from a page archive"]}, fmt=plistlib.FMT_BINARY)
sandwich(root, "Quillmere Document", {}, subs=["Pages"])
sandwich(root + "/Pages", "Pages", subs=["1-A", "2-B"])
for name in ("1-A", "2-B"):
    sandwich(root + "/Pages/" + name, "Page", {"PageTitle": name, "ID": "same", "PluginClassName": "ArchiveTestPlugin"},
             files={"Data.archive": archive}, subs=["PageAttributes"])
    sandwich(root + "/Pages/" + name + "/PageAttributes", "Page Attributes", {})
)PY";
    const QString fixture = dir.file("Pages.qmsw");
    const auto made = writeSandwichesWithPython(script, fixture);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    MyDocument document;
    document.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(fixture, &error)) << error.toString().toStdString();
    ASSERT_EQ(document.pages().size(), 2);
    // Walks the page list instead of looking pages up by ID, since one ID cannot tell the two
    // apart.
    for (const QMPagePtr &page : document.pages()) {
        // The class is installed here, so the cast must give the real plug-in and not a
        // placeholder.
        auto plugin = std::dynamic_pointer_cast<ArchiveTestPlugin>(page->plugin());
        ASSERT_TRUE(plugin) << page->title().toStdString();
        EXPECT_EQ(plugin->text, "from a page archive");
        EXPECT_EQ(page->uniqueID(), "same");
    }
    // The title comes from the page's own dictionary. The "Old title" inside the archive must not
    // win over it.
    EXPECT_EQ(document.pages()[1]->title(), "2-B");
}

// A keyed archive of a page whose plug-in is of class `pluginClass` with the recorded chain.
QByteArray pageArchive(const QString &pluginClass, const QStringList &chain)
{
    // References between archived objects are positions in the object list, so reordering that
    // list means renumbering these.
    auto uid = [](quint64 n) { return QVariant::fromValue(platform::plist::Uid{n}); };
    // By position: 0 is the null marker, 1 the page, 2 the page's class, 3 its title, 4 the
    // plug-in and 5 the plug-in's class. The plug-in object carries nothing but its class, because
    // the tests look at how that class is resolved.
    const QVariantList objects{"$null",
                               QVariantMap{{"$class", uid(2)}, {"title", uid(3)}, {"plugin", uid(4)}},
                               QVariantMap{{"$classname", "QMPage"}, {"$classes", QVariantList{"QMPage", "NSObject"}}},
                               "Old page",
                               QVariantMap{{"$class", uid(5)}},
                               QVariantMap{{"$classname", pluginClass}, {"$classes", QVariant(chain).toList()}}};
    // "$top" names object 1 as the root, which is the page.
    return platform::plist::write(QVariantMap{{"$archiver", "NSKeyedArchiver"},
                                              {"$version", qint64(100000)},
                                              {"$top", QVariantMap{{"root", uid(1)}}},
                                              {"$objects", objects}},
                                  platform::plist::Format::Binary, true);
}

TEST(KeyedUnarchiverDelegate, AMissingPluginClassDecodesAsAPlaceholderAndOtherClassesFail)
{
    DocumentTestEnvironment environment;
    // Neither plug-in class is on this list, so whether decoding goes on depends on the delegate.
    const QStringList allowed{"QMPage"};
    QMKeyedUnarchiverDelegate delegate;
    // The recorded chain contains QMAbstractPlugin, which marks the unknown class as a plug-in.
    // That is enough for a placeholder to take its place while the page around it, title included,
    // decodes normally.
    const auto page = platform::objectFromVariant<QMPage>(platform::KeyedUnarchiver::unarchiveObjectWithData(
        pageArchive("QMGonePlugin", {"QMGonePlugin", "QMAbstractPlugin", "NSObject"}), allowed,
        platform::ClassRegistry::shared(), {}, &delegate));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "Old page");
    EXPECT_TRUE(std::dynamic_pointer_cast<QMPluginPlaceholder>(page->plugin()));
    EXPECT_EQ(delegate.missing(), QSet<QString>{"QMGonePlugin"});

    // A class that is no plug-in is not replaced, unless it is the one forced.
    const QByteArray other = pageArchive("QMSomethingElse", {"QMSomethingElse", "NSObject"});
    // A new delegate for each decoding, because missing() is read afterwards and must reflect that
    // one run.
    QMKeyedUnarchiverDelegate plain;
    // This chain goes straight from QMSomethingElse to NSObject, so nothing marks it as a plug-in
    // and decoding must throw. The refused class must not be listed as missing either.
    EXPECT_THROW(platform::KeyedUnarchiver::unarchiveObjectWithData(other, allowed, platform::ClassRegistry::shared(), {}, &plain),
                 platform::Exception);
    EXPECT_TRUE(plain.missing().isEmpty());
    // Naming the class in the constructor makes the delegate accept it as a plug-in despite its
    // chain. The same bytes that threw above now decode, and the class is recorded.
    QMKeyedUnarchiverDelegate forced("QMSomethingElse");
    const auto again = platform::objectFromVariant<QMPage>(
        platform::KeyedUnarchiver::unarchiveObjectWithData(other, allowed, platform::ClassRegistry::shared(), {}, &forced));
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::dynamic_pointer_cast<QMPluginPlaceholder>(again->plugin()));
    EXPECT_EQ(forced.missing(), QSet<QString>{"QMSomethingElse"});
}

// One placeholder is filled step by step, so each check depends on the setters called before it.
TEST(PluginPlaceholder, NoticeAndWriteBackAnswers)
{
    QMPluginPlaceholder placeholder;
    EXPECT_EQ(placeholder.placeholderString(), "Missing Plugin");
    // Unset values must come back as absent, which lets a caller tell "nothing stored" from an
    // empty value.
    EXPECT_FALSE(placeholder.archivingName());
    EXPECT_FALSE(placeholder.archivingData());
    EXPECT_FALSE(placeholder.vavaruvo());
    placeholder.setMissingClassName("QMBlogPlugin");
    placeholder.setMissingClassInfo({{"Author", "Someone"}});
    // An author alone does not change the notice; without a name it still shows the class.
    EXPECT_EQ(placeholder.placeholderString(), "Missing plugin of class 'QMBlogPlugin'");
    EXPECT_EQ(placeholder.archivingAuthor(), "Someone");
    EXPECT_FALSE(placeholder.archivingName());
    // The name is found under "CFBundleName" here, while the fixture pages above store it as
    // "Name". Both keys must lead to the "type" wording.
    placeholder.setMissingClassInfo({{"CFBundleName", "Blog"}, {"URL", "https://example.org"}});
    EXPECT_EQ(placeholder.placeholderString(), "Missing plugin of type 'Blog'");
    EXPECT_EQ(placeholder.archivingHomepageURL(), QUrl("https://example.org"));
    placeholder.setArchive("bytes");
    EXPECT_EQ(placeholder.archivingData(), QByteArray("bytes"));
    EXPECT_EQ(placeholder.archivingClassName(), "QMBlogPlugin");
    const auto first = placeholder.renderForPage(QMExportParameters());
    ASSERT_TRUE(first && *first);
    // Rendering twice must give equal results, so repeated calls do not depend on a first one.
    EXPECT_EQ(*first, *placeholder.renderForPage(QMExportParameters()));

    const QString html = placeholder.contentHTML({}).toString();
    EXPECT_TRUE(html.contains("Missing plugin of type 'Blog'")) << html.toStdString();

    // A duplicate keeps everything; archived and unarchived, a placeholder is an empty one.
    const QMPluginPlaceholderPtr copy = placeholder.duplicate();
    EXPECT_EQ(copy->archive(), "bytes");
    EXPECT_EQ(copy->missingClassInfo(), placeholder.missingClassInfo());
    // The unarchiver finds classes by their registered name, so this has to come before the
    // decoding below. This test has no environment to do it.
    QMPluginPlaceholder::registerClass();
    const QByteArray archived = platform::KeyedArchiver::archivedDataWithRootObject(
        platform::variantFromObject(std::static_pointer_cast<platform::Archivable>(copy)));
    auto decoded = platform::objectFromVariant<QMPluginPlaceholder>(
        platform::KeyedUnarchiver::unarchiveObjectWithData(archived, {"QMPluginPlaceholder"}));
    ASSERT_TRUE(decoded);
    // The copy held bytes, a class name and class info when it was archived. Finding all three
    // empty shows that a placeholder's own encoding carries none of them.
    EXPECT_TRUE(decoded->archive().isEmpty());
    EXPECT_TRUE(decoded->missingClassName().isEmpty());
    EXPECT_TRUE(decoded->missingClassInfo().isEmpty());
    EXPECT_FALSE(decoded->vavaruvo());
}

}  // namespace
