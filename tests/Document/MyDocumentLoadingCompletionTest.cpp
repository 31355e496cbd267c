// The end of loading a site document: the home page stored by name, IDs given to
// pages that store none, the first top-level page as index page when none is
// stored, and the two notices about upgrading an old document.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"

#include "Platform/UserDefaults.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Records the upgrade questions and answers them as scripted.
class UpgradeUserInterface : public ScriptedDocumentUserInterface {
public:
    // The returned flag stands for the tick box that silences the notice: the document stores a
    // true answer in the user defaults, as the last test checks.
    bool showUpgradeNoticeOnOpen(const QString &message, const QString &informative) override
    {
        // Joined with a bar, so one string comparison checks the message and the description
        // together.
        notices.append(message + "|" + informative);
        return tickSuppression;
    }
    bool confirmUpgradeOnSave(const QString &message, const QString &informative) override
    {
        questions.append(message + "|" + informative);
        return goOn;
    }
    QStringList notices;
    QStringList questions;
    // These starting answers neither silence the notice nor cancel a save; the test changes them
    // through its shared pointer between calls.
    bool tickSuppression = false;
    bool goOn = true;
};

// Collects the IDs in list order without descending into children, so one comparison covers the
// order, the count and the nesting level of the pages.
QStringList ids(const QList<QMPagePtr> &pages)
{
    QStringList result;
    for (const QMPagePtr &page : pages)
        result.append(page->uniqueID());
    return result;
}

class LoadingCompletion : public ::testing::Test {
protected:
    DocumentTestEnvironment environment;
    qmtest::TempDir dir;
};

TEST_F(LoadingCompletion, HomePageIsStoredByNameAndReadBack)
{
    MyDocument document;
    // A page's title is its ID in capitals, so a stored name such as "2-TWO" can't be mistaken for
    // the ID "two".
    for (const char *id : {"one", "two", "three"})
        document.addPage(makeSandwichPage(document, QString::fromLatin1(id).toUpper(), id), nullptr);
    document.setIndex(document.pageForUniqueID("two"));
    const QString path = dir.file("Site.qmsw");
    platform::Error error;
    ASSERT_TRUE(document.saveToPath(path, &error)) << error.toString().toStdString();
    platform::Error thawError;
    // Thaws the Pages folder itself, not the whole document, to see the raw stored values: the
    // home page is kept as "2-TWO", its position counted from one and its title, and not as its
    // unique ID.
    const FHVavaruvoPtr pages = FHVavaruvo::thawFromPath(path + "/Pages", &thawError);
    ASSERT_TRUE(pages) << thawError.toString().toStdString();
    EXPECT_EQ(pages->vavaruvoFillingForVersion(0)->dictionary(), (QVariantMap{{"HomePage", "2-TWO"}}));
    EXPECT_EQ(pages->vavaruvoFillingForVersion(0)->subsandwiches().keys(), (QStringList{"1-ONE", "2-TWO", "3-THREE"}));

    MyDocument reopened;
    reopened.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    ASSERT_TRUE(reopened.readFromPath(path, &error)) << error.toString().toStdString();
    // Reading must map "2-TWO" back to a page; the ID check below would dereference null if none
    // was found.
    ASSERT_TRUE(reopened.index());
    EXPECT_EQ(reopened.index()->uniqueID(), "two");
}

TEST_F(LoadingCompletion, PagesWithoutIDsAndWithoutAHomePage)
{
    // Written apart from the C++ writer: no "ID" anywhere, no "HomePage".
    const char *script = R"PY(
def page(path, title, children=()):
    sandwich(path, "Page", {"PageTitle": title, "PluginClassName": "QMGonePlugin"},
             subs=["PageAttributes"] + (["ChildPages"] if children else []))
    sandwich(path + "/PageAttributes", "Page Attributes")
    if children:
        sandwich(path + "/ChildPages", "Pages", subs=list(children))
        for name in children:
            page(path + "/ChildPages/" + name, name)
sandwich(root, "Quillmere Document", {"SiteAttributes": {"ThemeName": "Plain"}}, subs=["Pages"])
sandwich(root + "/Pages", "Pages", subs=["1-A", "2-B", "3-C"])
page(root + "/Pages/1-A", "A")
page(root + "/Pages/2-B", "B", ["1-B1", "2-B2"])
page(root + "/Pages/3-C", "C")
)PY";
    const QString path = dir.file("NoIDs.qmsw");
    const auto made = writeSandwichesWithPython(script, path);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    MyDocument document;
    document.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(path, &error)) << error.toString().toStdString();
    // Numbered in reading order, a page before its children.
    EXPECT_EQ(ids(document.pages()), (QStringList{"page0", "page1", "page4"}));
    // A is page0 and B is page1; B's children take 2 and 3 before C is reached, which is why C
    // above is page4.
    EXPECT_EQ(ids(document.pageForUniqueID("page1")->children()), (QStringList{"page2", "page3"}));
    ASSERT_TRUE(document.index());
    EXPECT_EQ(document.index()->uniqueID(), "page0");
    // IDs and an index page made up while loading must not count as an edit by the user.
    EXPECT_FALSE(document.isDocumentEdited());
}

TEST_F(LoadingCompletion, UpgradeNoticeCanBeSilencedButTheQuestionBeforeSavingCannot)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    // The standard defaults outlive this document, so a flag left there earlier would hide the
    // notice; the key is removed again at the end for later tests.
    defaults.removeObjectForKey("DoNotShowSaveFormatUpgradeSheet");
    MyDocument document;
    auto ui = std::make_shared<UpgradeUserInterface>();
    document.setUserInterface(ui);

    // Nothing to upgrade: no notice, and saving goes on without asking.
    document.warnUserAboutArchiveUpgradeOnOpen();
    EXPECT_TRUE(document.warnUserAboutArchiveUpgradeOnSave());
    EXPECT_TRUE(ui->notices.isEmpty());
    EXPECT_TRUE(ui->questions.isEmpty());

    document.model().setDocumentWillBeUpgradedOnSave(true);
    ui->tickSuppression = true;
    document.warnUserAboutArchiveUpgradeOnOpen();
    EXPECT_EQ(ui->notices, QStringList{"SaveFormatUpgrade|SaveFormatUpgradeDescription1"});
    EXPECT_TRUE(defaults.boolForKey("DoNotShowSaveFormatUpgradeSheet"));
    // The first call stored the tick; this one finds the flag and shows nothing, so the count
    // stays at one.
    document.warnUserAboutArchiveUpgradeOnOpen();
    EXPECT_EQ(ui->notices.size(), 1);

    // The suppression flag is set by now, yet the question is still put both times, and its answer
    // decides whether saving goes on.
    ui->goOn = false;
    EXPECT_FALSE(document.warnUserAboutArchiveUpgradeOnSave());
    ui->goOn = true;
    EXPECT_TRUE(document.warnUserAboutArchiveUpgradeOnSave());
    EXPECT_EQ(ui->questions, (QStringList{"SaveFormatUpgrade|SaveFormatUpgradeDescription2",
                                          "SaveFormatUpgrade|SaveFormatUpgradeDescription2"}));
    // A cancelled question cancels the save.
    ui->goOn = false;
    platform::Error error;
    EXPECT_FALSE(document.saveToPath(dir.file("Old.qmsw"), &error));
    // The refusal has to come before anything is written, so no file may appear at the target.
    EXPECT_FALSE(QFileInfo::exists(dir.file("Old.qmsw")));
    defaults.removeObjectForKey("DoNotShowSaveFormatUpgradeSheet");
}

}  // namespace
