// Export file utilities, the publishing manifest, the PHP pipe and the e-mail
// hiding script, on real files and the real php.

#include "QMExportFiles.h"
#include "QMJavaScript.h"
#include "QMManifestGenerator.h"
#include "QMPHPController.h"

#include "Platform/Log.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A failed write is reported with its path, but ASSERT_TRUE leaves only this helper: the calling
// test runs on, and its later checks then work without the file. ASSERT_TRUE also needs the
// function to return void. Missing parent folders are made first, so a test can name a deep path
// straight away.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(qmtest::writeFile(path, bytes)) << path.toStdString();
}

// Runs the call and turns a platform::Exception into "name / reason", so one string comparison
// checks both parts. Other exception types are not caught here and reach the test framework.
QString raisedName(const std::function<void()> &call)
{
    try {
        call();
    } catch (const platform::Exception &e) {
        return e.name() + QStringLiteral(" / ") + e.reason();
    }
    // Nothing was raised. The null string equals none of the expected texts and starts with none
    // of the expected prefixes, so a call that should have raised and did not fails its check.
    return {};
}

}  // namespace

// The steps share one temporary folder and build on each other: the plain file named "file" serves
// twice as an impossible parent folder, and "src" and "dst" carry over from one copy to the next.
// Keep the order when adding steps.
TEST(ExportFiles, FoldersCopiesAndWrites)
{
    qmtest::TempDir dir;
    const QString deep = dir.file("a/b/c");
    QMExportFiles::createFolderAtPath(deep, false);
    EXPECT_TRUE(QFileInfo(deep).isDir());

    write(deep + "/x.txt", "x");
    write(deep + "/.hidden", "h");
    // With true the folder itself stays and its contents go. The check after it asks for hidden
    // and system entries as well, because a plain isEmpty() would overlook a leftover .hidden.
    QMExportFiles::createFolderAtPath(deep, true);
    EXPECT_TRUE(QDir(deep).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // Purged where nothing was: the folders above are made too.
    QMExportFiles::createFolderAtPath(dir.file("fresh/p/q"), true);
    EXPECT_TRUE(QFileInfo(dir.file("fresh/p/q")).isDir());

    // A file where a folder should go.
    write(dir.file("file"), "f");
    EXPECT_EQ(raisedName([&] { QMExportFiles::createFolderAtPath(dir.file("file/sub"), false); }),
              QStringLiteral("Could not create folder / Could not create folder %1").arg(dir.file("file/sub")));

    // Copies replace; folders are copied whole, without their links.
    write(dir.file("src/one.css"), "new");
    write(dir.file("src/img/a.gif"), "gif");
    // The link points at a file that exists on purpose: QFileInfo::exists() follows links and
    // answers false for a dangling one, so with a missing target the check below would pass even
    // if the link had been copied.
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(dir.file("src/img/link")).constData()), 0);
    write(dir.file("dst/one.css"), "old");
    QMExportFiles::copyFile(dir.file("src/one.css"), dir.file("dst/one.css"), false);
    EXPECT_EQ(qmtest::readFile(dir.file("dst/one.css")), "new");
    // The target dst/all does not exist yet and becomes the copy itself: src/img/a.gif ends up at
    // dst/all/img/a.gif, with no "src" level in between.
    QMExportFiles::copyFile(dir.file("src"), dir.file("dst/all"), false);
    EXPECT_EQ(qmtest::readFile(dir.file("dst/all/img/a.gif")), "gif");
    EXPECT_FALSE(QFileInfo(dir.file("dst/all/img/link")).exists());
    EXPECT_TRUE(raisedName([&] { QMExportFiles::copyFile(dir.file("missing"), dir.file("dst/m"), false); })
                    .startsWith("Could not copy file / Could not copy "));

    // Neither w nor w/x exists here, so the write has to make the parent folders itself. Where a
    // parent is a plain file, as in file/y below, it raises instead.
    QMExportFiles::writeDataToFile("page", dir.file("w/x/index.html"));
    EXPECT_EQ(qmtest::readFile(dir.file("w/x/index.html")), "page");
    EXPECT_TRUE(raisedName([&] { QMExportFiles::writeDataToFile("x", dir.file("file/y")); })
                    .startsWith("Exception Writing File / "));

    // Only empty folders go; a hidden file counts.
    QDir().mkpath(dir.file("e/empty"));
    write(dir.file("e/hid/.x"), "x");
    QMExportFiles::deleteFolderAtPathIfEmpty(dir.file("e/empty"));
    QMExportFiles::deleteFolderAtPathIfEmpty(dir.file("e/hid"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("e/empty")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("e/hid")));
    // Nor a file, nor a link to an empty folder.
    write(dir.file("e/file"), "f");
    QDir().mkpath(dir.file("e/target"));
    // The relative target is resolved from the link's own folder, so e/link leads to the empty
    // folder e/target. Code that followed the link would see an empty folder and delete something.
    ASSERT_EQ(::symlink("target", QFile::encodeName(dir.file("e/link")).constData()), 0);
    QMExportFiles::deleteFolderAtPathIfEmpty(dir.file("e/file"));
    QMExportFiles::deleteFolderAtPathIfEmpty(dir.file("e/link"));
    EXPECT_TRUE(QFileInfo::exists(dir.file("e/file")));
    // isSymLink() looks at the link itself. Together with the next check it shows that neither the
    // link nor the folder behind it was removed.
    EXPECT_TRUE(QFileInfo(dir.file("e/link")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.file("e/target")).isDir());
}

TEST(ExportFiles, RecordingExpandingAndPaths)
{
    QStringList recorded;
    // Of the five paths two are recorded, relative to /s/about and in call order. The hidden file
    // is dropped, /s/other lies outside, and /s/about2 shares only the leading text, so a bare
    // prefix comparison without the separator would wrongly take it in.
    for (const char *file : {"/s/about/files/a.png", "/s/about/.hidden", "/s/about2/x.html", "/s/other/y.html",
                             "/s/about/index.html"})
        QMExportFiles::addExportedFile(QString::fromLatin1(file), QStringLiteral("/s/about"), recorded);
    EXPECT_EQ(recorded, QStringList({"files/a.png", "index.html"}));

    qmtest::TempDir dir;
    write(dir.file("Contents/css/b.css"), "b");
    write(dir.file("Contents/css/a.css"), "a");
    write(dir.file("Contents/css/sub/c.css"), "c");
    write(dir.file("Contents/main.js"), "j");
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(dir.file("Contents/css/etc")).constData()), 0);
    // "css/" expands to the files below it, sub-folders included, in sorted order although b.css
    // was written before a.css. css/a.css is named a second time yet listed once, and the link to
    // /etc adds nothing.
    EXPECT_EQ(QMExportFiles::expandPaths({"css/", "main.js", "css/a.css"}, dir.file("Contents/")),
              QStringList({"css/a.css", "css/b.css", "css/sub/c.css", "main.js"}));
    // Refused are a step to the parent, an absolute path, a path that climbs out halfway
    // (a/../../b comes down to ../b), an empty path and an empty component.
    for (const char *bad : {"../x", "/etc/passwd", "a/../../b", "", "a//b"})
        EXPECT_TRUE(raisedName([&] { QMExportFiles::expandPaths({QString::fromLatin1(bad)}, dir.file("Contents/")); })
                        .startsWith("Invalid Theme / "))
            << bad;

    // Option 0 puts the relative prefix in front, option 1 ignores that prefix and starts at the
    // root with "/", and option 2 joins to the base address with exactly one slash, whether or not
    // the base ends in one. Other values, such as 3, raise.
    EXPECT_EQ(QMExportFiles::consolidatedPath("qm_common/themes/t", 0, "../../", ""), "../../qm_common/themes/t");
    EXPECT_EQ(QMExportFiles::consolidatedPath("qm_common/themes/t", 0, "", ""), "qm_common/themes/t");
    EXPECT_EQ(QMExportFiles::consolidatedPath("qm_common/themes/t", 1, "../", ""), "/qm_common/themes/t");
    EXPECT_EQ(QMExportFiles::consolidatedPath("c", 2, "", "http://x.org"), "http://x.org/c");
    EXPECT_EQ(QMExportFiles::consolidatedPath("c", 2, "", "http://x.org/"), "http://x.org/c");
    EXPECT_EQ(raisedName([] { QMExportFiles::consolidatedPath("c", 3, "", ""); }),
              "Invalid Option / Unrecognised consolidated path option");
}

TEST(Manifest, PageAndFolderManifests)
{
    using namespace QMManifestKeys;
    qmtest::TempDir dir;
    write(dir.file("site/index.html"), "home");
    write(dir.file("site/files/a.png"), "png");
    write(dir.file("site/other.html"), "other");
    QMManifestGenerator generator;
    // This first entry for page0 is replaced by the later call with the same page ID, not merged
    // with it: the file read back lists index.html alone under page0, while page1, written in
    // between, is kept.
    generator.generateManifestWithPaths({"index.html", "files/a.png", "files"}, dir.file("site"), "page0", "GUID", false);
    generator.generateManifestWithPaths({"other.html"}, dir.file("site"), "page1", "GUID", true);
    write(dir.file("site/index.html"), "home, again");
    const QVariantMap page0 =
        generator.generateManifestWithPaths({"index.html"}, dir.file("site"), "page0", "GUID", true);

    // Real plistlib reads what we wrote.
    const auto python = qmtest::runPython(
        "import plistlib,sys,hashlib\n"
        "w=plistlib.load(open(sys.argv[1],'rb'))\n"
        "print(sorted(w), w['Version'], w['DigestAlgorithm'], sorted(w['Pages']))\n"
        "p=w['Pages']['page0']\n"
        "print(sorted(p), sorted(p['PageDigests']))\n"
        "e=p['PageDigests']['index.html']\n"
        "print(e['Size'], e['Digest']==hashlib.md5(b'home, again').digest())\n",
        {dir.file("site/.qmmanifest.plist")});
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();
    // Size 11 is the length of "home, again", so the entry describes the rewritten file and not
    // the earlier "home". The digest is stored as raw MD5 bytes, which is why Python compares it
    // with digest() and not hexdigest().
    EXPECT_EQ(python.out,
              "['DigestAlgorithm', 'Pages', 'Version'] 3 MD5 ['page0', 'page1']\n"
              "['CreationDate', 'DigestAlgorithm', 'DocumentGUID', 'PageDigests', 'PageID', 'Version'] ['index.html']\n"
              "11 True\n");

    // A common folder: hidden entries left out, sub-folders by relative path.
    write(dir.file("common/img/x.gif"), "x");
    write(dir.file("common/.secret/y"), "y");
    write(dir.file("common/.DS"), "z");
    // A hidden folder hides what is in it: y has an ordinary name but is left out because it lies
    // under .secret.
    const QVariantMap withDigests = generator.generateManifestForPath(dir.file("common"), "qm:theme:T", "GUID", true);
    EXPECT_EQ(QMManifestAdditions::paths(withDigests), QStringList({"img/x.gif"}));
    EXPECT_TRUE(QMManifestAdditions::isDocumentManifest(withDigests));
    const QVariantMap without = generator.generateManifestForPath(dir.file("common"), "qm:theme:T", "GUID", false);
    const QVariantMap emptyEntry = QMManifestAdditions::entryForKey(without, "img/x.gif");
    EXPECT_TRUE(emptyEntry.isEmpty());
    // An empty entry does not even match itself, so a path listed without size and digest is not
    // mistaken for an unchanged file.
    EXPECT_FALSE(QMManifestAdditions::compareEntry(emptyEntry, emptyEntry));
    // A missing folder gives an empty manifest, and asking for one must not create the folder.
    EXPECT_TRUE(generator.generateManifestForPath(dir.file("nothing"), "qm:x", "G", true).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.file("nothing")));

    // Comparing and locating.
    const QVariantMap again = QMManifestGenerator::readManifestWrapperFromPath(dir.file("site"))->value(kPages).toMap().value("page0").toMap();
    // page0 is the map returned in memory and "again" is the same page read back from disk, so
    // these checks also cover the trip through the property list.
    EXPECT_TRUE(QMManifestAdditions::comparable(page0, again));
    EXPECT_TRUE(QMManifestAdditions::compareEntry(QMManifestAdditions::entryForKey(page0, "index.html"),
                                                  QMManifestAdditions::entryForKey(again, "index.html")));
    QString where;
    // The search starts at a file two levels down and climbs until it finds a manifest. It hands
    // back the folder holding the manifest, not the path of the manifest file.
    EXPECT_TRUE(QMManifestGenerator::locateManifestStartingAtPath(dir.file("site/files/a.png"), &where));
    EXPECT_EQ(where, dir.file("site"));

    // Broken manifests read as none.
    write(dir.file("broken/.qmmanifest.plist"), "not a plist");
    EXPECT_FALSE(QMManifestGenerator::locateManifestAtPath(dir.file("broken")));
    write(dir.file("array/.qmmanifest.plist"),
          platform::plist::write(QVariantList{1, 2}, platform::plist::Format::XML));
    // This one parses as a property list, but its root is an array where a dictionary is needed,
    // so it counts as no manifest too.
    EXPECT_FALSE(QMManifestGenerator::locateManifestAtPath(dir.file("array")));
}

TEST(Manifest, DeferredWritesAndMigration)
{
    qmtest::TempDir dir;
    write(dir.file("a.html"), "a");
    write(dir.file("b.html"), "b");
    // With true the generator collects pages in memory and touches the disk only at flush(), which
    // then writes both pages into one manifest.
    QMManifestGenerator generator(true);
    generator.generateManifestWithPaths({"a.html"}, dir.path(), "page0", "G", true);
    generator.generateManifestWithPaths({"b.html"}, dir.path(), "page1", "G", true);
    EXPECT_FALSE(QFileInfo::exists(dir.file(".qmmanifest.plist")));
    EXPECT_TRUE(generator.flush().isEmpty());
    const auto wrapper = QMManifestGenerator::locateManifestAtPath(dir.path());
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(QMManifestAdditions::pages(*wrapper).keys(), QStringList({"page0", "page1"}));

    platform::LogCapture log;
    // Version 1 is raised to 3 and version 3 is accepted as it is. Version 2, a missing version
    // and anything newer than 3, such as 4, give no result, and the newer one is logged as well.
    EXPECT_EQ(QMManifestGenerator::migratePageManifest({{"Version", 1}})->value("Version").toLongLong(), 3);
    EXPECT_TRUE(QMManifestGenerator::migratePageManifest({{"Version", 3}}));
    EXPECT_FALSE(QMManifestGenerator::migratePageManifest({{"Version", 2}}));
    EXPECT_FALSE(QMManifestGenerator::migratePageManifest({}));
    EXPECT_FALSE(QMManifestGenerator::migratePageManifest({{"Version", 4}}));
    EXPECT_TRUE(log.contains("Attempt to migrate manifest version 4, which is greater than the current version 3"));
}

TEST(PHPPipe, RunsErrorsAndLimits)
{
    if (!QFileInfo("/usr/bin/php").isExecutable())
        GTEST_SKIP() << "php-cli is not installed";
    auto &defaults = platform::UserDefaults::standard();
    // create() takes the command from this setting, so it has to be in place before the call.
    defaults.setObject(QStringLiteral("/usr/bin/php"), "PHPCommand");

    auto php = QMPHPController::create();
    ASSERT_TRUE(php);
    EXPECT_FALSE(php->errors());
    EXPECT_EQ(php->pipeDataToPHP("<p><?php echo 1+1; ?></p>"), QByteArray("<p>2</p>"));
    EXPECT_EQ(php->status(), 0);

    // A parse error reaches standard output, one entry per non-empty line.
    EXPECT_TRUE(php->pipeDataToPHP("<?php echo 'a'\n\necho 'b' ?>"));
    // The run above still returned output, because PHP printed its message there. Only the exit
    // status tells that the script failed.
    EXPECT_NE(php->status(), 0);
    const auto entries = php->lineAndItemDictionaryOfErrors(0);
    // Besides guarding the dereference, this stops an empty list from passing the loop below
    // without a single check.
    ASSERT_TRUE(entries && !entries->isEmpty());
    for (const QVariant &entry : *entries) {
        EXPECT_EQ(entry.toMap().value("line"), "1");
        EXPECT_TRUE(entry.toMap().value("item").toString().contains("PHP Parse error")
                    || entry.toMap().value("item").toString().contains("syntax error"));
    }

    // An endless loop is cut at the time limit; endless output at the size limit.
    php->setLimits(1500, 1 << 20);
    EXPECT_FALSE(php->pipeDataToPHP("<?php while (true) {} ?>"));
    EXPECT_EQ(php->errors()->size(), 1);
    EXPECT_FALSE(php->pipeDataToPHP("<?php while (true) { echo str_repeat('x', 4096); } ?>"));
    EXPECT_TRUE(php->errors()->first().contains("more than"));

    // A command that is not executable: logged, nothing runs.
    defaults.setObject(QStringLiteral("/etc/passwd"), "PHPCommand");
    platform::LogCapture log;
    EXPECT_FALSE(QMPHPController::create());
    EXPECT_TRUE(log.contains("The file at '/etc/passwd' is not an executable command line tool"));
    // The defaults are shared by the whole process, so the unusable command is taken out again
    // before other tests run.
    defaults.removeObjectForKey("PHPCommand");
}

TEST(EmailHidingScript, PiecesAndEscapes)
{
    // The address is cut into pieces of three characters, numbered from 0 and joined again by the
    // script: "abcdefg" gives abc, def and g.
    EXPECT_EQ(QMJavaScript::obsfuscatedHrefElementRewriterScriptWithHref("abcdefg", "x"),
              "<script type=\"text/javascript\">var _qmObsfuscatedHref0 = \"abc\";var _qmObsfuscatedHref1 = \"def\";"
              "var _qmObsfuscatedHref2 = \"g\";var _qmObsfuscatedHref = "
              "_qmObsfuscatedHref0+_qmObsfuscatedHref1+_qmObsfuscatedHref2; "
              "document.getElementById('x').href = _qmObsfuscatedHref;</script>");
    // A length that divides evenly leaves no empty last piece: six characters give two variables.
    EXPECT_TRUE(QMJavaScript::obsfuscatedHrefElementRewriterScriptWithHref("abcdef", "x")
                    .contains("_qmObsfuscatedHref = _qmObsfuscatedHref0+_qmObsfuscatedHref1;"));
    // Quotes, backslashes and "</script>" cannot leave the string.
    const QString hostile = QMJavaScript::obsfuscatedHrefElementRewriterScriptWithHref(
        "mailto:a\"b\\c</script>@x", "id");
    // The output rightly ends with its own closing script tag, so the check looks for the tag
    // followed by "@", which could come only from the address.
    EXPECT_FALSE(hostile.contains("</script>@"));
    // Cutting comes before escaping: the third piece is the three characters :a" and grows to four
    // once the quote has its backslash.
    EXPECT_TRUE(hostile.contains("\":a\\\"\"") && hostile.contains("\\x3C"));
    // The script is ASCII: no later conversion to entities or to the page charset reaches into it.
    const QString accented = QMJavaScript::obsfuscatedHrefElementRewriterScriptWithHref(
        QString::fromUtf8("mailto:s\xC3\xA9.&\xF0\x9F\x98\x80@x"), "id");
    EXPECT_TRUE(accented.contains("var _qmObsfuscatedHref2 = \":s\\u00e9\";")) << accented.toStdString();
    EXPECT_TRUE(accented.contains("var _qmObsfuscatedHref3 = \".\\x26\\ud83d\\ude00\";")) << accented.toStdString();
    for (const QChar c : accented)
        EXPECT_LT(c.unicode(), 0x7F);

    EXPECT_EQ(QuoteEscapes::componentsOfLength("abcd", 3), QStringList({"abc", "d"}));
    EXPECT_TRUE(QuoteEscapes::componentsOfLength("", 3).isEmpty());
    // A length of zero gives an empty list, where a plain loop advancing by the length would never
    // end.
    EXPECT_TRUE(QuoteEscapes::componentsOfLength("abc", 0).isEmpty());
    // A character outside the BMP stays whole.
    EXPECT_EQ(QuoteEscapes::componentsOfLength(QString::fromUtf8("ab\xF0\x9F\x98\x80" "cd"), 3),
              QStringList({QString::fromUtf8("ab\xF0\x9F\x98\x80"), "cd"}));
    // The two quotes are treated differently: the double one becomes an HTML entity, the single
    // one gets a backslash.
    EXPECT_EQ(QuoteEscapes::stringWithQuotesEscapedWithBlackslashes("a\"b'c"), "a&quot;b\\'c");
}
