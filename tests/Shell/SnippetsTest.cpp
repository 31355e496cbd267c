// Snippet files and the snippets window: naming, the file form and its reading,
// saving that loses nothing, removal, drag and reveal.

#include "QMSnippetsWindow.h"
#include "QMThemeInstaller.h"
#include "TestSupport.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace {

// Runs the snippets controller and its window against real files in a temporary folder that is new
// for each test. Tests save through the controller or put files in the folder by hand, then
// compare its list with what is on disk. The fixture swaps in a scripted alert presenter before a
// test and puts the previous one back afterwards, so questions and errors are answered by the test
// and kept for checking. It does not create the snippets folder: constructing a controller does,
// so a test that writes files first has to make the folder itself.
class Snippets : public ::testing::Test {
protected:
    // setCurrent hands back the presenter it replaces. It is held for TearDown because the setting
    // outlives this fixture, and a later test would otherwise meet this one's presenter.
    void SetUp() override { m_previousAlerts = platform::AlertPresenter::setCurrent(alerts); }
    void TearDown() override { platform::AlertPresenter::setCurrent(m_previousAlerts); }

    QString folder() const { return dir.file(QStringLiteral("Snippets")); }
    // Hidden files count too, so a leftover dot file would break the exact comparisons. The result
    // is in name order, not in the order of saving.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    // A failed ASSERT leaves just this helper; the calling test records the failure and runs on.
    void write(const QString &name, const QByteArray &text) const { ASSERT_TRUE(qmtest::writeFile(folder() + "/" + name, text)); }

    qmtest::TempDir dir;
    // Shared with the presenter setting, so a test can queue answers and read the alerts shown
    // while the code under test uses the same object.
    std::shared_ptr<platform::ScriptedAlertPresenter> alerts = std::make_shared<platform::ScriptedAlertPresenter>();

private:
    std::shared_ptr<platform::AlertPresenter> m_previousAlerts;
};

QMSnippet saved(QMSnippetsController &controller, const QString &title, const QString &code = QString())
{
    QMSnippet snippet = QMSnippetsController::defaultSnippet();
    snippet.title = title;
    snippet.code = code;
    // An empty string is the answer of a save that worked. This is EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    EXPECT_EQ(controller.saveSnippet(snippet), QString());
    return snippet;
}

TEST_F(Snippets, NewNamesAreFreeAndNeverOverwrite)
{
    QMSnippetsController controller(folder());
    ASSERT_TRUE(QFileInfo(folder()).isDir());  // made when missing

    // The title is lowered and loses its apostrophe and space. A number is added to the last name
    // tried, not to the bare one: "dontpanic" is free, then "dontpanic1", and the third save finds
    // both taken and adds 2 to the latter, giving "dontpanic12".
    for (int i = 0; i < 3; ++i)
        saved(controller, QStringLiteral("Don't Panic"), QString::number(i));
    // Two different titles that come down to the same name, "a-b": the slash becomes a dash and
    // the capitals are lowered, so the second save must move on to "a-b1".
    saved(controller, QStringLiteral("A/B"), QStringLiteral("first"));
    saved(controller, QStringLiteral("a-b"), QStringLiteral("second"));
    EXPECT_EQ(files(), (QStringList{"a-b.qmsnippet", "a-b1.qmsnippet", "dontpanic.qmsnippet", "dontpanic1.qmsnippet",
                                    "dontpanic12.qmsnippet"}));
    EXPECT_TRUE(qmtest::readFile(folder() + "/a-b.qmsnippet").contains("first"));

    // Installed while the list is shown: the file on disk takes the name.
    const QString opened = dir.file(QStringLiteral("greeting.qmsnippet"));
    ASSERT_TRUE(qmtest::writeFile(opened, "installed"));
    ASSERT_TRUE(QFile::copy(opened, folder() + "/greeting.qmsnippet"));
    // The controller has not reloaded since the copy, so its list does not know the file; only a
    // look at the disk can send this save on to "greeting1".
    saved(controller, QStringLiteral("Greeting"), QStringLiteral("new"));
    EXPECT_EQ(qmtest::readFile(folder() + "/greeting.qmsnippet"), "installed");
    EXPECT_TRUE(qmtest::readFile(folder() + "/greeting1.qmsnippet").contains("new"));

    // A long title still names one file within 255 bytes, whole characters only.
    const QString longTitle = QString(200, QChar(u'\u00e9'));
    // In UTF-8 each of these characters takes two bytes, so the title alone would need 400. The
    // ending takes 10 of the 255, which leaves 245 for the rest, or 122 whole characters, and the
    // second save needs room for its number as well.
    saved(controller, longTitle);
    saved(controller, longTitle);
    for (const QString &name : files()) {
        EXPECT_LE(QFile::encodeName(name).size(), 255) << name.toStdString();
        // Shortening must take from the title's part and not from the ending, or the file would no
        // longer be listed as a snippet.
        EXPECT_TRUE(name.endsWith(".qmsnippet"));
    }
    // Three "dontpanic", two "a-b", two "greeting" and two long names; had the second long title
    // overwritten the first there would be eight.
    EXPECT_EQ(files().size(), 9);
}

TEST_F(Snippets, EditedSnippetKeepsItsFile)
{
    QMSnippetsController controller(folder());
    saved(controller, QStringLiteral("Footer"), QStringLiteral("old"));
    // Taken from the controller's list so that it carries its file name. That name, not the title,
    // decides where the save goes, so no "pagefooter.qmsnippet" appears.
    QMSnippet edited = controller.snippets().first();
    edited.title = QStringLiteral("Page Footer");
    edited.code = QStringLiteral("new");
    EXPECT_EQ(controller.saveSnippet(edited), QString());
    EXPECT_EQ(files(), QStringList{"footer.qmsnippet"});
    // The list shows the edit without a call to loadSnippets.
    EXPECT_EQ(controller.snippets(), (QList<QMSnippet>{{"footer.qmsnippet", "Page Footer", "new"}}));
}

TEST_F(Snippets, FileFormAndEscapingRoundTrip)
{
    // Holds both kinds of quote, markup, and white space at both ends. XML line-end handling turns
    // the "\r\n" into "\n", which the last comparison allows for.
    const QMSnippet snippet{QString(), QStringLiteral("<Tom> & \"Jerry's\""),
                            QStringLiteral("  <a href=\"x?a=1&b=2\">it's</a>\r\n\tline two\n  ")};
    const QByteArray text = QMSnippetsController::snippetFileContents(snippet);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<snippet xmlns=\""));
    EXPECT_TRUE(text.contains("\">\n\t<title>&lt;Tom&gt; &amp; &quot;Jerry&apos;s&quot;</title>\n\t<content type=\"html\">"));
    EXPECT_TRUE(text.endsWith("</content>\n</snippet>\n"));

    QMSnippetsController controller(folder());
    EXPECT_EQ(controller.saveSnippet(snippet), QString());
    ASSERT_EQ(controller.snippets().size(), 1);
    EXPECT_EQ(controller.snippets().first().title, snippet.title);
    // Plain character data in a file without CDATA keeps every character.
    EXPECT_EQ(controller.snippets().first().code, QString(snippet.code).replace("\r\n", "\n"));
}

TEST_F(Snippets, ReadingFollowsTheFileRules)
{
    struct Case {
        const char *what;
        QByteArray xml;
        QList<QMSnippet> records;
    };
    // Trimming comes with a CDATA section: the padded "<b>x</b>" and the following " tail " are
    // each trimmed and joined to "<b>x</b>tail". A record exists from its opening snippet tag,
    // while its title waits for the closing tag. So in the last case the mismatched "</oops>"
    // leaves a second record with an empty title instead of "B".
    const QList<Case> cases{
        {"CDATA content is trimmed, plain text after it too",
         "<snippet><title> T </title><content><![CDATA[\n\n  <b>x</b>\n\n]]> tail </content></snippet>",
         {{"f.qmsnippet", " T ", "<b>x</b>tail"}}},
        {"a title given only as CDATA reads as empty", "<snippet><title><![CDATA[T]]></title><content>c</content></snippet>",
         {{"f.qmsnippet", "", "c"}}},
        {"names in any case and with a prefix",
         "<s:Snippet xmlns:s=\"urn:x\"><s:TITLE>T</s:TITLE><CONTENT type=\"text\">c</CONTENT></s:Snippet>",
         {{"f.qmsnippet", "T", "c"}}},
        {"two snippet elements give two records of one file",
         "<r><snippet><title>A</title></snippet><snippet><title>B</title><content>b</content></snippet></r>",
         {{"f.qmsnippet", "A", ""}, {"f.qmsnippet", "B", "b"}}},
        {"title and content before any snippet are skipped", "<r><title>A</title><content>a</content><snippet/></r>",
         {{"f.qmsnippet", "", ""}}},
        {"a malformed file keeps the records made before the error",
         "<r><snippet><title>A</title><content>a</content></snippet><snippet><title>B</oops></r>",
         {{"f.qmsnippet", "A", "a"}, {"f.qmsnippet", "", ""}}},
    };
    for (const Case &c : cases) {
        QList<QMSnippet> records;
        QMSnippetsController::readSnippets(c.xml, QStringLiteral("f.qmsnippet"), records);
        EXPECT_EQ(records, c.records) << c.what;
    }
}

TEST_F(Snippets, ListingTakesOnlySnippetFiles)
{
    // The files must be there before the controller is built, because its constructor does the
    // reading; this test makes no load call.
    ASSERT_TRUE(QDir().mkpath(folder()));
    write("UPPER.QMSNIPPET", "<snippet><title>Upper</title><content>u</content></snippet>");
    write("other.xml", "<snippet><title>Other</title><content>o</content></snippet>");
    write("broken.qmsnippet", "<r><snippet><title>Broken</title><content>b</content></snippet><snippet><title>");
    write("z.qmsnippet", "not xml at all");
    QMSnippetsController controller(folder());
    QStringList titles;
    for (const QMSnippet &snippet : controller.snippets())
        titles.append(snippet.title);
    // File names set the order, capitals first. The unfinished second snippet of broken.qmsnippet
    // gives the empty title, while z.qmsnippet never reaches a snippet element and gives no record
    // at all.
    EXPECT_EQ(titles, (QStringList{"Upper", "Broken", ""}));
}

TEST_F(Snippets, FolderThatCannotBeMadeLeavesTheListEmpty)
{
    // Has to start capturing before the controller is built, since the constructor already tries
    // to make the folder.
    platform::LogCapture log;
    // The parent "missing" does not exist either, so the test relies on the controller not
    // creating parent folders.
    QMSnippetsController controller(dir.file(QStringLiteral("missing/Snippets")));
    controller.loadSnippets();
    EXPECT_EQ(controller.rowCount(), 0);
    // The constructor and the explicit load together leave one line in the log.
    EXPECT_EQ(log.lines().filter("Could not create the snippets folder").size(), 1);
}

TEST_F(Snippets, DragCarriesTheFirstRowsCodeAsPlainText)
{
    QMSnippetsController controller(folder());
    saved(controller, QStringLiteral("One"), QStringLiteral("<p>one</p>"));
    saved(controller, QStringLiteral("Two"), QStringLiteral("<p>two</p>"));
    // The rows are passed in reverse, so the test tells the topmost row from the first index in
    // the list. The caller owns the returned data.
    std::unique_ptr<QMimeData> data(controller.mimeData({controller.index(1, 0), controller.index(0, 0)}));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(data->text(), "<p>one</p>");
}

TEST_F(Snippets, WindowSavesEditsAndRemoves)
{
    QMSnippetsController controller(folder());
    QMSnippetsWindow window(controller);

    // Opens the sheet on a default snippet; nothing reaches the disk until doneEdit, which is why
    // cancelling leaves the folder empty.
    window.addSnippet();
    ASSERT_TRUE(window.editSheet()->isVisible());
    EXPECT_EQ(window.titleField()->text(), "Untitled Snippet");
    window.titleField()->setText(QStringLiteral("Cancelled"));
    window.cancelEdit();
    EXPECT_FALSE(window.editSheet()->isVisible());
    EXPECT_TRUE(files().isEmpty());

    for (const char *title : {"One", "Two", "Three", "Four"}) {
        window.addSnippet();
        window.titleField()->setText(QString::fromLatin1(title));
        window.codeField()->setPlainText(QStringLiteral("code of ") + title);
        EXPECT_TRUE(window.doneEdit());
        EXPECT_FALSE(window.editSheet()->isVisible());
    }
    ASSERT_EQ(files().size(), 4);

    // Removing three after one confirmation deletes three files; Cancel none.
    window.table()->selectionModel()->select(QItemSelection(controller.index(0, 0), controller.index(2, 0)),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    alerts->addAnswer(1);  // Cancel
    window.remSnippet();
    EXPECT_EQ(files().size(), 4);
    alerts->addAnswer(0);  // Remove
    window.remSnippet();
    // One question for each call, not one for each selected row. The selection survives the
    // cancelled call, so the second works on the same three rows.
    ASSERT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(alerts->shown().back().title, "Delete Snippet");
    EXPECT_EQ(alerts->shown().back().buttons.first(), "Remove");
    // Rows run Four, One, Three, Two, not in the order of adding, so removing rows 0 to 2 leaves
    // Two.
    EXPECT_EQ(files(), QStringList{"two.qmsnippet"});
    EXPECT_EQ(controller.rowCount(), 1);
}

TEST_F(Snippets, FailedWriteKeepsTheSheetOpen)
{
    QMSnippetsController controller(folder());
    QMSnippetsWindow window(controller);
    // The folder goes away under the open window: nothing can be written there.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    // A plain file under the folder's name stops the folder from being made again, and makes the
    // write fail even for a user whom permissions would not stop.
    ASSERT_TRUE(qmtest::writeFile(folder(), "not a folder"));

    window.addSnippet();
    window.titleField()->setText(QStringLiteral("Kept"));
    window.codeField()->setPlainText(QStringLiteral("<p>typed</p>"));
    EXPECT_FALSE(window.doneEdit());
    EXPECT_TRUE(window.editSheet()->isVisible());
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_TRUE(alerts->shown().front().message.contains("kept.qmsnippet"));
    EXPECT_EQ(window.codeField()->toPlainText(), "<p>typed</p>");

    // Once the folder is back, the same sheet saves.
    ASSERT_TRUE(QFile::remove(folder()));
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Nothing is typed again: the fields still hold the text, and the failed try has not used up
    // the name.
    EXPECT_TRUE(window.doneEdit());
    EXPECT_EQ(files(), QStringList{"kept.qmsnippet"});
}

TEST_F(Snippets, TheProgramsControllerUsesTheInstallersFolder)
{
    EXPECT_EQ(QMSnippetsController::snippetsController()->folder(), QMThemeInstaller::pathToSnippets());
    // Compares addresses: the shared window must work on the shared controller itself, not on a
    // second one for the same folder.
    EXPECT_EQ(&QMSnippetsWindow::snippetsWindow()->controller(), QMSnippetsController::snippetsController());
    EXPECT_FALSE(QMSnippetsWindow::snippetsWindow()->isVisible());
}

// A file manager on the test's private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId;
public slots:
    // Qt exports the slot by its name and parameter types, a string list and a string, so changing
    // either would make the caller's D-Bus call miss it.
    void ShowItems(const QStringList &uris, const QString &startup)
    {
        shown = uris;
        startupId = startup;
    }
};

TEST_F(Snippets, RevealSessionBus)
{
    // A named connection of its own keeps the fake service apart from the default session
    // connection and lets it be closed at the end.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("filemanager"));
    ASSERT_TRUE(bus.isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
    // The service name is claimed after the object is registered, so whoever sees the name finds
    // an object that can answer.
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QMSnippetsController controller(folder());
    saved(controller, QStringLiteral("Odd name #1"));
    controller.revealSnippet(0);
    // The call is delivered through the event loop, so it has to be waited for.
    EXPECT_TRUE(qmtest::waitUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(folder() + "/oddname#1.qmsnippet").toString()});
    // A bare "#" would start a URL fragment and cut the file name short, so it must travel as
    // "%23".
    EXPECT_TRUE(manager.shown.first().endsWith("oddname%231.qmsnippet"));

    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("filemanager"));
}

}  // namespace

#include "SnippetsTest.moc"
