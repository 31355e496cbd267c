// Old unkeyed (typedstream) page archives whose styled text holds pictures: the
// text opens through the document, and each picture it cannot keep is listed as
// skipped and shown in the read-incomplete alert; the original is not replaced
// without asking.

#include "BlogTestSupport.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMBlogPlugin.h"
#include "QMStyledPlugin.h"

#include "MyDocument.h"
#include "QMPage.h"

#include "Platform/Bundle.h"

#include <gtest/gtest.h>

namespace {

// A package of two pages whose "Data.archive" files are typedstreams: a blog with
// a post holding a picture, and a styled-text page holding one.
const char *kPackageScript = R"PY(
import os, plistlib, sys
sys.path.insert(0, sys.argv[1])
from typedstream import *
root_path = sys.argv[2]
attachment = Obj([("NSTextAttachment", 0), ("NSObject", 0)], [("@", [None])])
def picture(before, after):
    return AttributedString(before + "\ufffc" + after, [(len(before), {}), (1, {"NSAttachment": attachment}), (len(after), {})])
posts = [{"title": "Pic", "entry": picture("Look ", " here"), "id": 2, "status": 0}]
values = [posts, None, "Desc"] + [None] * 27
blog = Writer(big_endian=True).archive(Obj([("QMBlogPlugin", 0), ("QMAbstractPlugin", 0), ("NSObject", 0)],
                                           [("@", [v]) for v in values]))
styled = Writer(big_endian=False).archive(Obj([("QMStyledPlugin", 0), ("QMAbstractPlugin", 0), ("NSObject", 0)],
                                              [("@", [picture("Styled ", " text")]), ("c", [0])]))
def sandwich(path, type_, dictionary=None, files=None, subs=None):
    os.makedirs(path, exist_ok=True)
    index = {"Type": type_, "VavaruvoFillings": [{"Subsandwiches": sorted(subs or [], key=str.lower),
             "Files": sorted((files or {}).keys(), key=str.lower), "Dictionary": dictionary or {}}]}
    for name, content in (files or {}).items():
        open(os.path.join(path, name), "wb").write(content)
    plistlib.dump(index, open(os.path.join(path, "Contents.plist"), "wb"))
sandwich(root_path, "Quillmere Document", {"SiteAttributes": {"TitleText": "Old", "ThemeName": "Plain"}}, subs=["Pages"])
sandwich(root_path + "/Pages", "Pages", {"HomePage": "1-Blog"}, subs=["1-Blog", "2-Text"])
for name, title, cls, data in (("1-Blog", "Blog", "QMBlogPlugin", blog), ("2-Text", "Text", "QMStyledPlugin", styled)):
    sandwich(root_path + "/Pages/" + name, "Page", {"PageTitle": title, "ID": title.upper(), "PluginClassName": cls},
             files={"Data.archive": data}, subs=["PageAttributes"])
    sandwich(root_path + "/Pages/" + name + "/PageAttributes", "Page Attributes", {})
)PY";

// Plays the user for the document: it keeps what would have been shown and refuses to replace the
// original. The test holds it through the same shared pointer as the document, so it can look at
// the records afterwards.
class RecordingInterface : public MyDocumentUserInterface {
public:
    // Title and message are joined into one string, so one entry stands for one alert.
    void showInfo(const QString &title, const QString &message) override { shown.append(title + "\n" + message); }
    bool confirmReplacingIncompleteOriginal(const QString &, const FHVavaruvoSkippedEntries &) override
    {
        ++confirmations;
        // False means the incomplete original must stay, which makes saveToPath() fail later in
        // the test.
        return false;
    }
    QStringList shown;
    int confirmations = 0;
};

}  // namespace

// Python writes the package, the document reads it, and the test then checks the texts, the
// skipped list and a refused save, in that order. The save comes last because it depends on the
// skipped entries found while reading.
TEST(OldArchivePictures, TypedStreamPagesKeepTheirTextAndReportPictures)
{
    // Provides the "Plain" theme that the package names in its SiteAttributes.
    PluginTestEnvironment environment;
    installBlogClass();
    // The second page names QMStyledPlugin as its class, so the class is registered before the
    // document is read, as installBlogClass() does for the blog.
    QMStyledPlugin::registerBundleClass();
    qmtest::TempDir dir;
    const QString path = dir.file("Old.qmsw");
    // The script takes the folder of the typedstream module as its first argument and the
    // package's path as its second.
    const qmtest::ProcessResult python =
        qmtest::runPython(kPackageScript, {qmtest::sourcePath(QStringLiteral("tests/support")), path});
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();

    MyDocument document;
    auto interface = std::make_shared<RecordingInterface>();
    // Set before reading, because the alert about skipped entries is raised during readFromPath().
    document.setUserInterface(interface);
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(path, &error)) << error.toString().toStdString();

    // The script makes the ID from the title in capitals, so the page titled "Blog" is "BLOG".
    QMPage *blogPage = document.pageForUniqueID("BLOG");
    ASSERT_TRUE(blogPage);
    auto blog = std::dynamic_pointer_cast<QMBlogPlugin>(blogPage->plugin());
    ASSERT_TRUE(blog);
    ASSERT_EQ(blog->blogEntries().size(), 1);
    // The picture's place stays in the text as U+FFFC, the bytes ef bf bc. "Look " and " here"
    // with that character between them make 11 characters.
    EXPECT_EQ(blog->blogEntries()[0]->entry()->string(), QString::fromUtf8("Look \xef\xbf\xbc here"));
    EXPECT_EQ(blog->rssDescription(), "Desc");

    QMPage *textPage = document.pageForUniqueID("TEXT");
    ASSERT_TRUE(textPage);
    auto styled = std::dynamic_pointer_cast<QMStyledPlugin>(textPage->plugin());
    ASSERT_TRUE(styled);
    ASSERT_TRUE(styled->styledText());
    EXPECT_EQ(styled->styledText()->attributedString().string(), QString::fromUtf8("Styled \xef\xbf\xbc text"));
    // The archive stores a 0 byte after the styled text, which reads back as off.
    EXPECT_FALSE(styled->makeAllFontsWebSafe());

    // One skipped entry per picture, named by its page's archive, and one alert.
    const FHVavaruvoSkippedEntries skipped = document.skippedEntries();
    // An assertion rather than an expectation, since the lines below index both entries.
    ASSERT_EQ(skipped.size(), 2);
    // The path starts at the page's folder, without "Pages/" in front, and the entries follow the
    // order of the pages.
    EXPECT_EQ(skipped[0].path, "1-Blog/Data.archive");
    EXPECT_TRUE(skipped[0].reason.contains("NSTextAttachment")) << skipped[0].reason.toStdString();
    EXPECT_EQ(skipped[1].path, "2-Text/Data.archive");
    // Two pictures on two pages still give a single alert; the text checked below is from the
    // second page, so the alert covers more than the first.
    ASSERT_EQ(interface->shown.size(), 1);
    EXPECT_TRUE(interface->shown[0].contains("2-Text/Data.archive")) << interface->shown[0].toStdString();

    // Saving over the original asks first; refused, the original stays.
    const QByteArray original = qmtest::readFile(path + "/Pages/1-Blog/Data.archive");
    // The same path as the one read, so the interface is asked once and its refusal makes the save
    // return false.
    EXPECT_FALSE(document.saveToPath(path, &error));
    EXPECT_EQ(interface->confirmations, 1);
    // Comparing the bytes shows that the refusal came before anything was written to this archive.
    EXPECT_EQ(qmtest::readFile(path + "/Pages/1-Blog/Data.archive"), original);
}
