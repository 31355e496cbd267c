// The open-and-save child: round trips from outside the process, and saves
// killed at random moments always leave a document that opens.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Runs a separate program that opens one package and saves it to another path, then judges it by
// exit code, error output and the package it leaves. The fixture writes the source packages and
// opens the results again in the test's own process. One test chains two round trips and tries a
// missing source; the other kills the child at random moments and counts the pages left in the
// target.
QString childPath()
{
    return qmtest::childProgram(QStringLiteral("document_resave"));
}

class ResaveChild : public ::testing::Test {
protected:
    // A saved document of `count` top-level pages, each with a child every tenth page.
    QString savedDocument(int count)
    {
        MyDocument document;
        document.setTheme(QMSiteThemes::themeForName("Plain"));
        QList<QMPagePtr> top;
        for (int i = 0; i < count; ++i) {
            QMPagePtr page = makeSandwichPage(document, QStringLiteral("Page %1").arg(i), QStringLiteral("p%1").arg(i));
            // The long text gives each page some weight: 1000 pages carry two million characters,
            // so a save lasts longer and a kill is likelier to land inside it.
            page->attributes()->setSidebar(QString(2000, QLatin1Char('x')));
            document.addPage(page, top.isEmpty() ? nullptr : top.last().get());
            top.append(page);
        }
        const QString path = dir.file("Site.qmsw");
        platform::Error error;
        // A fatal assertion cannot be used in a function that returns a value, so a failed save is
        // recorded and the path is returned anyway.
        EXPECT_TRUE(document.saveToPath(path, &error)) << error.toString().toStdString();
        return path;
    }

    qsizetype openedPageCount(const QString &path)
    {
        MyDocument document;
        document.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
        platform::Error error;
        if (!document.readFromPath(path, &error)) {
            ADD_FAILURE() << error.toString().toStdString();
            // No page count is negative, so the caller's comparison fails too.
            return -1;
        }
        return document.allPages().size();
    }

    DocumentTestEnvironment environment;
    qmtest::TempDir dir;
};

TEST_F(ResaveChild, RoundTripsAndReportsFailures)
{
    const QString source = savedDocument(3);
    const QString target = dir.file("Resaved.qmsw");
    const QString again = dir.file("Again.qmsw");
    QProcess child;
    // The second pass reads what the first one wrote, so data lost by the child in one trip shows
    // up in the next.
    for (const auto &[from, to] : {std::pair{source, target}, std::pair{target, again}}) {
        child.start(childPath(), {from, to});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    }
    // The child has none of the test plug-ins: its pages are placeholders that
    // write the same data back, so the test's plug-ins find theirs again.
    EXPECT_EQ(packageFiles(again), packageFiles(target));
    EXPECT_EQ(openedPageCount(target), 3);
    MyDocument reopened;
    reopened.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    platform::Error openError;
    ASSERT_TRUE(reopened.readFromPath(again, &openError));
    EXPECT_EQ(std::dynamic_pointer_cast<SandwichTestPlugin>(reopened.pageForUniqueID("p2")->plugin())->text, "text of Page 2");
    EXPECT_EQ(reopened.theme()->themeName(), "Plain");

    // The source does not exist: the child must end with code 1 and one line of error text.
    child.start(childPath(), {dir.file("Nothing.qmsw"), target});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 1);
    const QByteArray error = child.readAllStandardError();
    EXPECT_TRUE(error.startsWith("open failed: ")) << error.toStdString();
    EXPECT_EQ(error.count('\n'), 1);
}

TEST_F(ResaveChild, KilledSavesAlwaysLeaveADocumentThatOpens)
{
    const QString source = savedDocument(1000);
    const QString target = dir.file("Target.qmsw");
    QProcess once;
    // One complete save comes first, so the target is already a whole package before the first
    // kill.
    once.start(childPath(), {source, target});
    ASSERT_TRUE(once.waitForFinished(120000));
    ASSERT_EQ(once.exitCode(), 0) << once.readAllStandardError().toStdString();
    for (int round = 0; round < 8; ++round) {
        QProcess child;
        child.start(childPath(), {source, target, "repeat"});
        ASSERT_TRUE(child.waitForStarted());
        // The kill comes between 200 and 1699 ms after the start, since bounded(1500) gives 0 to
        // 1499.
        QThread::msleep(200 + QRandomGenerator::global()->bounded(1500));
        child.kill();  // SIGKILL
        child.waitForFinished();
        // The source has 1000 pages as well, so the old package and the new one both pass; a
        // partly written one does not. The next round saves over whatever this one left.
        EXPECT_EQ(openedPageCount(target), 1000) << "round " << round;
    }
}

}  // namespace
