// Opening fails cleanly, and a document read with entries left out warns and
// never silently replaces its original.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Gives both tests the registered plug-ins and a temporary folder, and builds a package with
// exactly one file gone.
class IncompleteDocument : public ::testing::Test {
protected:
    // A saved two-page document whose first page lost a data file.
    QString damagedDocument()
    {
        MyDocument document;
        document.setTheme(QMSiteThemes::themeForName("Plain"));
        document.addPage(makeSandwichPage(document, "Home", "home"), nullptr);
        document.addPage(makeSandwichPage(document, "News", "news"), document.pageForUniqueID("home"));
        const QString path = dir.file("Site.qmsw");
        platform::Error error;
        EXPECT_TRUE(document.saveToPath(path, &error)) << error.toString().toStdString();
        // The path follows from the page's position and title, 1 and "Home", and from the file
        // name SandwichTestPlugin uses. If the written layout changes, the removal fails here and
        // not later as a puzzling count.
        EXPECT_TRUE(QFile::remove(path + "/Pages/1-Home/Data/Body.txt"));
        return path;
    }

    DocumentTestEnvironment environment;
    qmtest::TempDir dir;
};

TEST_F(IncompleteDocument, SavingAsksAndGoesElsewhereUnlessTheUserAgrees)
{
    const QString path = damagedDocument();
    // Taken after the damage, so "kept" below means unchanged from the damaged state.
    const auto before = packageFiles(path);

    struct Case {
        bool replace;
        QString chosen;
        bool saved;
        bool originalKept;
    };
    // The three cases share one package on disk, so their order matters: the one that replaces the
    // original comes last, because the others need it still damaged. A null location stands for a
    // user who picks no place, and then the save must return false.
    const Case cases[] = {
        {false, dir.file("Copy.qmsw"), true, true},
        {false, QString(), false, true},
        {true, QString(), true, false},
    };
    for (const Case &c : cases) {
        MyDocument document;
        auto ui = std::make_shared<ScriptedDocumentUserInterface>();
        ui->replaceOriginal = c.replace;
        ui->chosenLocation = c.chosen;
        document.setUserInterface(ui);
        platform::Error error;
        ASSERT_TRUE(document.readFromPath(path, &error)) << error.toString().toStdString();
        // The loss of Body.txt is a single skipped entry. Both pages still open, and the notice
        // names the file.
        ASSERT_EQ(document.skippedEntries().size(), 1);
        EXPECT_TRUE(document.skippedEntries()[0].path.contains("Body.txt"));
        ASSERT_FALSE(ui->infos.isEmpty());
        EXPECT_TRUE(ui->infos[0].second.contains("Body.txt"));
        EXPECT_EQ(document.pages().size(), 2);

        // Saving to the path the document was read from is what brings up the question about
        // replacing it.
        EXPECT_EQ(document.saveToPath(path, &error), c.saved) << c.chosen.toStdString();
        // The counter starts at -1, so 1 shows both that the question was asked and that it
        // reported one skipped entry.
        EXPECT_EQ(ui->askedToReplace, 1);
        EXPECT_EQ(packageFiles(path) == before, c.originalKept);
        if (!c.chosen.isEmpty()) {
            // After saving elsewhere the document belongs to the new place, and the copy there
            // must open with both pages.
            EXPECT_EQ(document.documentPath(), c.chosen);
            MyDocument copy;
            copy.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
            ASSERT_TRUE(copy.readFromPath(c.chosen, &error));
            EXPECT_EQ(copy.pages().size(), 2);
        }
        // Once the original has been replaced with the user's consent, the list of left-out
        // entries must be empty again.
        if (c.saved && c.chosen.isEmpty()) {
            EXPECT_TRUE(document.skippedEntries().isEmpty());
        }
    }
}

TEST_F(IncompleteDocument, AFailedOpenIsReportedAndBindsNothing)
{
    const QString garbage = dir.file("Garbage.qmsw");
    QDir().mkpath(garbage);
    qmtest::writeFile(garbage + "/Contents.plist", "not a property list");
    const QString other = dir.file("Other.qmsw");
    QDir().mkpath(other);
    qmtest::writeFile(other + "/Contents.plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Type</key><string>Something</string>"
                      "<key>VavaruvoFillings</key><array/></dict></plist>");
    // Four ways to fail: a path that does not exist, an index that is no property list, a valid
    // index of another type, and a plain file where a folder is expected. The plain file is
    // written inside the loop, just before it is opened.
    for (const QString &path : {dir.file("Missing.qmsw"), garbage, other, dir.file("plain-file")}) {
        if (path.endsWith("plain-file"))
            qmtest::writeFile(path, "x");
        MyDocument document;
        document.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
        platform::Error error;
        EXPECT_FALSE(document.readFromPath(path, &error)) << path.toStdString();
        EXPECT_FALSE(error.toString().isEmpty());
        EXPECT_TRUE(document.documentPath().isEmpty());
        EXPECT_TRUE(document.pages().isEmpty());
        // The loading flag must be cleared on the failure path too, or the model would go on
        // reporting a load in progress.
        EXPECT_FALSE(document.model().loadingDocument());
    }
}

}  // namespace
