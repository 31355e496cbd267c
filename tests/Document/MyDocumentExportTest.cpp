// Export, preview and publish runs driven through the document as the window
// drives them, on the example site with the built-in Plain theme.

#include "DocumentTestSupport.h"
#include "ScriptedPublishingControl.h"
#include "TestSupport.h"

#include "MyDocument.h"
#include "QMDocumentController.h"
#include "QMExportTheme.h"
#include "QMExporter.h"
#include "QMPluginProtocol.h"
#include "QMProgressController.h"
#include "QMThemeManager.h"

#include "Platform/NotificationCenter.h"
#include "Platform/TempRoot.h"
#include "Platform/UserDefaults.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Names that begin with this are recorded with it cut off, so
// "com.fernhollow.quillmere.export.site.start" is compared as plain "site.start" in the tests.
const QString kPrefix = QStringLiteral("com.fernhollow.quillmere.export.");

// Records the preview loads the document asks for.
class PreviewUserInterface : public MyDocumentHeadlessUserInterface {
public:
    void loadURLIntoWebView(const QUrl &url) override { loaded.append(url); }
    QString chooseSaveLocation(const QString &) override { return saveLocation; }
    // `useAsDefault` carries a value in both directions. The state the document passed in is
    // recorded first and only then overwritten with `tickDefault`, so swapping these two lines
    // would make the record show the answer instead of the proposal. An empty `exportFolder` plays
    // the part of a cancelled panel.
    QString chooseExportFolder(const QString &directory, const QString &name, bool &useAsDefault) override
    {
        asked.append({directory, name, useAsDefault});
        useAsDefault = tickDefault;
        return exportFolder;
    }
    QList<QUrl> loaded;
    QString saveLocation;
    // One record for each panel the document asked for. `ticked` is the state of the box as the
    // panel was opened, not what the user left it at.
    struct Panel {
        QString directory, name;
        bool ticked;
    };
    QList<Panel> asked;
    QString exportFolder;
    bool tickDefault = false;
};

// Every export notification about `document` or its pages, in order, short names.
class ExportNotifications {
public:
    // The observer is registered with an empty name and no object, so the callback does the
    // filtering itself. It holds `document` by reference, which means that this recorder has to be
    // destroyed before the document; TearDown keeps to that order.
    explicit ExportNotifications(MyDocument &document)
        : m_token(platform::NotificationCenter::defaultCenter().addObserver(
              QString(), {}, [this, &document](const platform::Notification &n) {
                  if (!n.name.startsWith(kPrefix))
                      return;
                  // Both casts give null when the notification carries no QObject or one that is
                  // not a page, and the condition below then drops it. A page passes only if its
                  // own document is the observed one, so exports of another open document are not
                  // recorded.
                  auto *object = n.object.value<QObject *>();
                  auto *page = qobject_cast<QMPage *>(object);
                  if (object != &document && !(page && page->document() == static_cast<QM40Document *>(&document)))
                      return;
                  // names() and clear() take the same mutex, so a notification posted on another
                  // thread can't change the list while a test is copying it.
                  std::lock_guard lock(m_mutex);
                  m_names.append(n.name.mid(kPrefix.size()));
              }))
    {
    }
    QStringList names() const
    {
        std::lock_guard lock(m_mutex);
        return m_names;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_names.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_names;
    // Declared last because members are initialised in declaration order: the mutex and the list
    // have to exist before the callback that uses them is registered. For the same reason the
    // token goes first on destruction.
    platform::ObserverToken m_token;
};

// An application (a desktop file over a script) that writes each argument it was
// started with, bracketed, one a line, into `output`. `field` is its Exec field code.
QString recordingApplication(const qmtest::TempDir &dir, const QString &name, const QString &field, const QString &output)
{
    const QString script = dir.file(name);
    // The quotes around $@ keep each argument whole, so a path with a space in it still gives a
    // single bracketed line. The shell creates `output` before the loop has written anything,
    // which is why the tests wait for a size above zero and not just for the file to exist.
    qmtest::writeFile(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '%1'\n").arg(output).toUtf8());
    // The Exec line below starts the script directly by its path, so the owner needs execute
    // permission on it.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString desktop = dir.file(name + ".desktop");
    qmtest::writeFile(desktop, QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %3\n").arg(name, script, field).toUtf8());
    return desktop;
}

// Gives each test a freshly loaded copy of the example site, a recorder for its export
// notifications, a scripted user interface and a scripted publishing control. Tests start a run on
// the document, wait with waitUntilIdle() and then look at what these helpers have recorded.
class MyDocumentExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The theme is registered once per suite and not once per test. The fixtures derived from
        // this one inherit the function, so it runs again for each of their suites in the same
        // process.
        QMThemeManager::registerObjectAtPath(qmtest::sourcePath(QStringLiteral("Resources/Themes/Plain.qmtheme")), false);
        QMThemeManager::registrationComplete();
    }

    void SetUp() override
    {
        // After the environment, whose own look-up knows no export themes.
        QMSiteThemes::setThemeLookup(QMExportTheme::lookupOver(
            [](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));
        // The control belongs to whoever called the factory; `publisher` is only a view of the
        // latest one made and is valid no longer than that control. The factory captures `this`,
        // so TearDown has to take it away before the fixture is gone.
        QMPublishingControls::setFactory([this](QMPublishingDocument &document) {
            auto control = std::make_unique<ScriptedPublishingControl>(document);
            publisher = control.get();
            return control;
        });
        // The tests work on a copy, since some of them save the document and would otherwise
        // change the example in the source tree.
        const QString copy = dir.file("Example.qmsw");
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), copy}), 0);
        document = std::make_unique<MyDocument>();
        document->setUserInterface(ui);
        platform::Error error;
        ASSERT_TRUE(document->readFromPath(copy, &error)) << error.toString().toStdString();
        document->observeNotifications();
        // Created after the document has been read, so nothing that loading may post ends up in
        // the recorded names.
        notifications = std::make_unique<ExportNotifications>(*document);
        environment.alerts->shown();
    }

    void TearDown() override
    {
        // The recorder refers to the document and so goes first. This also runs when a derived
        // SetUp has skipped the test, where both pointers are still null and resetting them does
        // nothing.
        notifications.reset();
        document.reset();
        QMPublishingControls::setFactory(nullptr);
    }

    // Not being busy is not enough: completion actions may still be queued, and much of what the
    // tests check is done by them. The result tells whether the document came to rest in time, so
    // callers assert on it before they look at any outcome.
    bool waitUntilIdle() { return qmtest::waitUntil([this] { return !document->busy() && document->pendingExportCompletionActions() == 0; }); }
    // Titles pile up over the whole test, in the order shown. A check with contains() therefore
    // also finds an alert from an earlier step of the same test.
    QStringList alertTitles() const
    {
        QStringList titles;
        for (const platform::Alert &alert : environment.alerts->shown())
            titles << alert.title;
        return titles;
    }

    // Declared first so that it is constructed before the other members and destroyed after them.
    DocumentTestEnvironment environment;
    qmtest::TempDir dir;
    std::shared_ptr<PreviewUserInterface> ui = std::make_shared<PreviewUserInterface>();
    std::unique_ptr<MyDocument> document;
    std::unique_ptr<ExportNotifications> notifications;
    ScriptedPublishingControl *publisher = nullptr;
};

TEST_F(MyDocumentExport, ExportsPreviewsAndPublishesTheExampleSite)
{
    // The whole site into a folder.
    const QString target = dir.file("site");
    document->setExportAll(true);
    document->exportSiteToPath(target, {}, QMExporterModes::kExport);
    // exportSiteToPath() only starts the run. The busy state and the mode can be seen as soon as
    // it returns, while the files and the closing notifications have to be waited for.
    EXPECT_TRUE(document->busy());
    EXPECT_EQ(document->exportMode(), "export");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(QFileInfo::exists(target + "/index.html"));
    QStringList names = notifications->names();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), "site.start");
    EXPECT_EQ(names.last(), "site.end");
    // Compared with allPages() and not with a fixed number, so the check still holds when pages
    // are added to the example. One start and one end per page also shows that no page was
    // exported twice.
    EXPECT_EQ(names.count("page.start"), document->allPages().size());
    EXPECT_EQ(names.count("page.end"), document->allPages().size());
    EXPECT_FALSE(document->currentProgressController()->isShowing());
    EXPECT_TRUE(document->exportMode().isEmpty());
    EXPECT_FALSE(alertTitles().contains("Error exporting site")) << alertTitles().join("; ").toStdString();

    // One page into the preview folder, at its folder, as index.html, then loaded.
    notifications->clear();
    QMPage *lighthouse = document->pageForUniqueID("lighthouse");
    ASSERT_TRUE(lighthouse);
    // Set by hand so that the check after the run means something: the flag is true here and can
    // be false there only because the preview cleared it.
    lighthouse->attributes()->setChangedSinceLastPreview(true);
    document->setCurrentlySelectedPage(lighthouse);
    document->setInterfaceMode(1);
    document->updateWebView();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(ui->loaded.size(), 1);
    const QString preview = ui->loaded.first().toLocalFile();
    EXPECT_TRUE(preview.startsWith(QDir::cleanPath(document->previewDirectory()) + "/")) << preview.toStdString();
    EXPECT_TRUE(preview.endsWith("/index.html"));
    EXPECT_TRUE(QFileInfo::exists(preview));
    EXPECT_FALSE(lighthouse->attributes()->changedSinceLastPreview());
    // The recorder was emptied before the preview, so this is the complete list: a single page
    // posts its own start and end but no "site.start" or "site.end".
    EXPECT_EQ(notifications->names(), (QStringList{"page.start", "page.end"}));
    EXPECT_FALSE(lighthouse->untidiedHTML().isEmpty());

    // A publish fills the private publishing folder and hands it over.
    document->publishSite(false);
    // The control receives its folder before the run has fully wound down, so this wait is
    // followed by a second one for the document itself.
    ASSERT_TRUE(qmtest::waitUntil([&] { return !publisher->completedFolder.isEmpty(); }));
    ASSERT_TRUE(waitUntilIdle());
    // The stored settings reached the controller when loading ended.
    EXPECT_EQ(publisher->calls.mid(0, 4), (QStringList{"setPublishingSettings", "setPublishMode:2", "prepare", "defaultButton"}));
    EXPECT_FALSE(publisher->shownSheet);
    EXPECT_TRUE(publisher->startResult);
    EXPECT_TRUE(publisher->completedSuccess);
    EXPECT_EQ(publisher->completedFolder, document->publishDirectory());
    EXPECT_TRUE(publisher->completedFiles.contains("index.html")) << publisher->completedFiles.join(" ").toStdString();
    const QString root = QDir::cleanPath(platform::TempRoot::shared().madePath());
    EXPECT_TRUE(publisher->completedFolder.startsWith(root + "/"));
    // The mask picks three permission bits, and the result is zero only if none of them is set:
    // neither group nor others may read the temporary root, and others may not write to it.
    EXPECT_EQ(QFileInfo(root).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_FALSE(document->busy());
}

TEST_F(MyDocumentExport, ASecondRunWhileBusyIsRefusedAndChangesNothing)
{
    // Lies in the publishing folder before the refused publish. If a refused run got as far as
    // emptying or refilling that folder, this file would be gone or changed at the end.
    const QString marker = document->publishDirectory() + "/earlier.html";
    ASSERT_TRUE(qmtest::writeFile(marker, "earlier publish"));
    document->setExportAll(true);
    document->exportSiteToPath(dir.file("site"), {}, QMExporterModes::kExport);
    ASSERT_TRUE(document->busy());
    // The count is taken after the first run has queued its own steps. A refused run that had
    // already added one of its own would show up as a higher number.
    const qsizetype queued = document->pendingExportCompletionActions();

    // A call that returns normally is recorded as a failure, and one that throws must carry the
    // expected name and reason. The queue is compared afterwards in both cases.
    const auto expectRefused = [&](const std::function<void()> &run) {
        try {
            run();
            ADD_FAILURE() << "not refused";
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.name(), "Export In Progress");
            EXPECT_EQ(e.reason(), "An export is already in progress. Please wait until it is complete.");
        }
        EXPECT_EQ(document->pendingExportCompletionActions(), queued);
    };
    expectRefused([&] { document->exportSiteToPath(dir.file("other"), {}, QMExporterModes::kExport); });
    expectRefused([&] { document->previewPageAndLoad(document->index()); });
    expectRefused([&] { document->startPublishExport({{"pages", QVariantList()}}); });
    EXPECT_EQ(qmtest::readFile(marker), "earlier publish");
    EXPECT_FALSE(QFileInfo::exists(dir.file("other")));

    // The command entry reports instead of letting the error cross the event loop.
    QDir().mkpath(dir.file("destination"));
    document->model().setSiteDefaultExportDestination(dir.file("destination"));
    EXPECT_FALSE(document->exportCommand(false));
    EXPECT_TRUE(alertTitles().contains("Site Export Error"));

    ASSERT_TRUE(waitUntilIdle());
    // The first run reaches its end undisturbed, and none of the refused ones has posted an end of
    // its own.
    EXPECT_EQ(notifications->names().count("site.end"), 1);
    EXPECT_TRUE(QFileInfo::exists(dir.file("site/index.html")));
}

TEST_F(MyDocumentExport, AStepThatRaisesIsReportedAndTheDocumentIsNotLeftBusy)
{
    std::vector<QString> ran;
    // Added before the export starts, so it waits in the same queue as the steps of the run
    // itself. It captures `ran` by reference, which is sound because the test waits for the queue
    // to drain before it returns.
    document->appendExportCompletionAction(QStringLiteral("failingStep"), [&](MyDocument &, const QVariantMap &) {
        ran.push_back("failing");
        throw platform::Exception(QStringLiteral("Step Failed"), QStringLiteral("the step broke"));
    }, QVariant(), true);
    // This overload finds the step by its name. An unknown name gives false instead of an
    // exception.
    EXPECT_FALSE(document->appendExportCompletionAction(QStringLiteral("noSuchStep:"), QVariant(), true));
    document->setExportAll(true);
    document->exportSiteToPath(dir.file("site"), {}, QMExporterModes::kExport);
    ASSERT_TRUE(waitUntilIdle());
    // The step threw, but it was taken off the queue and not tried again.
    EXPECT_EQ(ran.size(), 1u);
    const std::vector<platform::Alert> shown = environment.alerts->shown();
    ASSERT_FALSE(shown.empty());
    // The exception's name becomes the title of the alert and its reason becomes the message.
    EXPECT_EQ(shown.back().title, "Step Failed");
    EXPECT_EQ(shown.back().message, "the step broke");
    EXPECT_FALSE(document->busy());
    EXPECT_TRUE(document->exportMode().isEmpty());
    EXPECT_FALSE(document->currentProgressController()->isShowing());
}

TEST_F(MyDocumentExport, StepsRunInOrderAndOnlyThoseMarkedRunAfterAFailure)
{
    QStringList ran;
    // Builds a step that writes down its name, the success flag and whether a parameter was
    // passed, for example "A:1:1". `name` is copied because the returned function outlives this
    // call, while `ran` is shared by reference.
    const auto step = [&](const QString &name) {
        return [&ran, name](MyDocument &, const QVariantMap &completion) {
            ran << QStringLiteral("%1:%2:%3").arg(name).arg(completion.value("success").toBool()).arg(completion.contains("param"));
        };
    };
    // With success both steps run in the order they were added, giving "A:1:1" and "B:1:0". With
    // failure only B, added with true as its last argument, runs and gives "B:0:0". B has no
    // "param" entry because its parameter was an invalid QVariant.
    for (const bool success : {true, false}) {
        ran.clear();
        document->appendExportCompletionAction("A", step("A"), QStringLiteral("p"), false);
        document->appendExportCompletionAction("B", step("B"), QVariant(), true);
        // No real export is started here, so the mode is set by hand. That lets the check below
        // show that running the actions empties it.
        document->setExportMode(QMExporterModes::kExport);
        document->runExportCompletionActions(success);
        EXPECT_EQ(ran, (success ? QStringList{"A:1:1", "B:1:0"} : QStringList{"B:0:0"}));
        // The queue is empty after a failure too: a step that was passed over is dropped and does
        // not wait for the next run.
        EXPECT_EQ(document->pendingExportCompletionActions(), 0);
        EXPECT_TRUE(document->exportMode().isEmpty());
    }
}

TEST_F(MyDocumentExport, FolderClashesAndAMissingBaseURLShowTheirAlerts)
{
    // Two pages that would be written into one folder.
    QMPage *walks = document->pageForUniqueID("walks");
    ASSERT_TRUE(walks);
    QMPage *other = nullptr;
    // Takes the last page that is neither `walks` nor the index page. Any such page will do, as
    // its folder and file name are replaced below.
    for (const QMPagePtr &page : document->pages())
        if (page.get() != walks && page.get() != document->index())
            other = page.get();
    ASSERT_TRUE(other);
    // Folder name and file name are both made equal, so the two pages would end up at the same
    // path.
    other->attributes()->setFoldername(walks->attributes()->foldername());
    other->attributes()->setFilename(walks->attributes()->filename());
    EXPECT_FALSE(document->preflightSiteStructure());
    const std::vector<platform::Alert> shown = environment.alerts->shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().title, "Folder Name Clashes");
    // Looking for the title with its line break shows that each clashing page stands at the end of
    // a line of the message.
    EXPECT_TRUE(shown.back().message.contains(walks->title() + "\n"));
    EXPECT_TRUE(shown.back().message.contains(other->title() + "\n"));

    // A favicon without a base URL stops the export before anything is queued.
    document->setSiteBaseURL(QString());
    document->model().setUseFavicon(true);
    // Both icons are switched on, and the favicon is reported first. Only once it is switched off
    // further down does the web clip icon get its turn to raise its own error.
    document->model().setUseWebClipIcon(true);
    try {
        document->exportSiteToPath(dir.file("site"), {}, QMExporterModes::kExport);
        ADD_FAILURE() << "not refused";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), "Favicon Error");
        EXPECT_TRUE(e.reason().contains("base URL"));
    }
    // The exception came before the document was marked as busy, so a later export isn't blocked
    // by this attempt.
    EXPECT_FALSE(document->busy());
    EXPECT_EQ(document->pendingExportCompletionActions(), 0);
    document->model().setUseFavicon(false);
    try {
        document->warnIfBaseURLNeeded();
        ADD_FAILURE() << "not refused";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), "Web Clip Icon Error");
    }
}

TEST_F(MyDocumentExport, ExternalPreviewStartsTheApplicationWithTheFileAsOneArgument)
{
    const QString output = dir.file("arguments");
    const QString viewer = recordingApplication(dir, "viewer", "%f", output);
    document->previewPageInExternalHandler(document->pageForUniqueID("lighthouse"), viewer);
    ASSERT_TRUE(waitUntilIdle());
    // The viewer is a separate process, so an idle document says nothing about whether the script
    // has written its arguments yet.
    ASSERT_TRUE(qmtest::waitUntil([&] { return QFileInfo(output).size() > 0; }));
    // Nothing is put between the folder and the file name, so previewDirectory() has to end in a
    // slash for this path to be right.
    const QString expected = QDir::cleanPath(document->previewDirectory() + "index.html");
    EXPECT_EQ(qmtest::readFile(output), QStringLiteral("[%1]\n").arg(expected).toUtf8());
    EXPECT_TRUE(QFileInfo::exists(expected));
}

// A stored document runs PHP in its previews only once the user said so, asked once
// per document; the answer outlives the document's window.
TEST_F(MyDocumentExport, PreviewAsksOnceBeforeTheDocumentsPHPRuns)
{
    document->model().setProcessPHP(true);
    QMPage *walks = document->pageForUniqueID("walks");
    QMPage *lighthouse = document->pageForUniqueID("lighthouse");
    ASSERT_TRUE(walks && lighthouse);
    for (QMPage *page : {walks, lighthouse}) {
        page->attributes()->setFilename(page->uniqueID() + ".php");
        // The word is split in the source, so "ranphp" can appear in the output only if the code
        // was executed. A page that keeps its PHP as text shows the two halves apart.
        page->attributes()->setPagePrefix(QStringLiteral("<?php echo 'ran' . 'php'; ?>"));
    }
    const QString path = document->documentPath();
    platform::Error error;
    // Saved to its own path because the document is read again from disk below, and a copy of it
    // is made; both need the PHP setting and the two changed pages.
    ASSERT_TRUE(document->saveToPath(path, &error)) << error.toString().toStdString();
    // Gives the contents of the file that was loaded, or a null string unless exactly one load was
    // asked for. The list is emptied first, so only this preview counts.
    const auto preview = [&](QMPage *page) {
        ui->loaded.clear();
        document->previewPageAndLoad(page);
        EXPECT_TRUE(waitUntilIdle());
        return ui->loaded.size() == 1 ? QString::fromUtf8(qmtest::readFile(ui->loaded.first().toLocalFile())) : QString();
    };
    // Counts every alert shown so far, not only PHP questions, so an unexpected alert of another
    // kind would also upset the comparisons.
    const auto questions = [&] { return int(environment.alerts->shown().size()); };

    // An HTML page runs no PHP and asks nothing.
    const int before = questions();
    EXPECT_FALSE(preview(document->index()).contains("ranphp"));
    EXPECT_EQ(questions(), before);

    // Declined: the page keeps its PHP as text, and the question is not asked again.
    environment.alerts->addAnswer(0);
    EXPECT_TRUE(preview(walks).startsWith("<?php echo"));
    ASSERT_EQ(questions(), before + 1);
    EXPECT_EQ(environment.alerts->shown().back().buttons.size(), 2);
    EXPECT_TRUE(preview(lighthouse).startsWith("<?php echo"));
    EXPECT_EQ(questions(), before + 1);

    // Another window on the same document remembers the answer; a copy elsewhere asks again and may run it.
    document.reset();
    document = std::make_unique<MyDocument>();
    document->setUserInterface(ui);
    ASSERT_TRUE(document->readFromPath(path, &error)) << error.toString().toStdString();
    // No answer has been queued here. The first document object is gone, so the refusal has to
    // come from something kept outside it.
    EXPECT_TRUE(preview(document->pageForUniqueID("walks")).startsWith("<?php echo"));
    EXPECT_EQ(questions(), before + 1);

    // The copy has the same content at a different path, so an answer tied to the content alone
    // would wrongly carry over to it.
    const QString copy = dir.file("Copy.qmsw");
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), path, copy}), 0);
    document.reset();
    document = std::make_unique<MyDocument>();
    document->setUserInterface(ui);
    ASSERT_TRUE(document->readFromPath(copy, &error)) << error.toString().toStdString();
    // Answer 1 allows PHP to run, where answer 0 declined it above. The second preview below
    // queues no answer, so the permission has to have been remembered just as the refusal was.
    environment.alerts->addAnswer(1);
    EXPECT_TRUE(preview(document->pageForUniqueID("walks")).startsWith("ranphp"));
    EXPECT_EQ(questions(), before + 2);
    EXPECT_TRUE(preview(document->pageForUniqueID("walks")).startsWith("ranphp"));
    EXPECT_EQ(questions(), before + 2);
}

TEST_F(MyDocumentExport, TheExportedSiteOpensInTheChosenApplicationWhenAsked)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const QString output = dir.file("arguments");
    defaults.setObject(true, "PreviewAfterExport");
    defaults.setObject(recordingApplication(dir, "browser", "%f", output), "PreviewAfterExportHandler");
    document->setExportAll(true);
    // The space in the folder name is deliberate: the path must still reach the application as one
    // argument and so as one bracketed line.
    document->exportSiteToPath(dir.file("site one"), {}, QMExporterModes::kExport);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(qmtest::waitUntil([&] { return QFileInfo(output).size() > 0; }));
    EXPECT_EQ(qmtest::readFile(output), QStringLiteral("[%1]\n").arg(dir.file("site one/index.html")).toUtf8());

    // Relative to the base URL: the base URL, one "/", the index file.
    QFile::remove(output);
    defaults.setObject(recordingApplication(dir, "remote", "%u", output), "PreviewAfterExportHandler");
    document->model().setPreviewAfterExportRelativeToBaseURL(true);
    // The base URL already ends in a slash, so simply adding "/index.html" would give two of them.
    document->setSiteBaseURL(QStringLiteral("https://harbour.example/lights/"));
    document->exportSiteToPath(dir.file("site two"), {}, QMExporterModes::kExport);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(qmtest::waitUntil([&] { return QFileInfo(output).size() > 0; }));
    EXPECT_EQ(qmtest::readFile(output), "[https://harbour.example/lights/index.html]\n");

    // A cancelled export opens nothing.
    QFile::remove(output);
    document->exportSiteToPath(dir.file("site three"), {}, QMExporterModes::kExport);
    document->exportCancelledHandler();
    ASSERT_TRUE(waitUntilIdle());
    // The result is ignored on purpose. The wait gives an application started by mistake half a
    // second to create its file, and the check after it decides.
    qmtest::waitUntil([&] { return QFileInfo::exists(output); }, std::chrono::milliseconds(500));
    EXPECT_FALSE(QFileInfo::exists(output));
    // The defaults come from standard() and are not owned by this test, so the two keys set above
    // are taken out again.
    defaults.removeObjectForKey("PreviewAfterExport");
    defaults.removeObjectForKey("PreviewAfterExportHandler");
}

TEST_F(MyDocumentExport, APluginsExportStatusBecomesTheProgressMessage)
{
    document->showProgressSheet(QStringLiteral("Exporting"));
    // An object that is no plugin of this document. Its message goes out first, so the first
    // change away from "Exporting" has to come from the index page's plugin.
    QObject stranger;
    const auto post = [](QObject *plugin, const QString &message) {
        platform::NotificationCenter::defaultCenter().post(
            kQMPluginExportStatusNotification,
            QVariantMap{{"plugin", QVariant::fromValue(plugin)}, {"message", message}, {"progress", 0.5}});
    };
    post(&stranger, QStringLiteral("not ours"));
    // The plugin is held through an interface pointer, while the notification carries a QObject;
    // dynamic_cast crosses from one to the other and would give null for a plugin that isn't one.
    post(dynamic_cast<QObject *>(document->index()->plugin().get()), QStringLiteral("half way"));
    ASSERT_TRUE(qmtest::waitUntil([&] { return document->currentProgressController()->message() != "Exporting"; }));
    EXPECT_EQ(document->currentProgressController()->message(), "Home: half way");
}

TEST_F(MyDocumentExport, ExportAllExportsEveryPageWhenSomeHaveChanged)
{
    // Only one page is left marked as changed. A run limited to changed pages would post a single
    // "page.start", so the count below tells the two kinds of run apart.
    document->markAllPagesAsChanged(false);
    document->pageForUniqueID("lighthouse")->attributes()->setChanged(true);
    ASSERT_TRUE(document->exportAllToFolder(dir.file("site"), false));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(notifications->names().count("page.start"), document->allPages().size());
}

// Export All asks where through the save panel: in the folder holding the default
// export folder, proposing its name; the choice becomes the default only when ticked.
TEST_F(MyDocumentExport, ExportAllAsksForTheFolderAndKeepsItAsDefaultOnlyWhenTicked)
{
    document->markAllPagesAsChanged(false);
    // With no page changed and no edit pending, the one question left before the export is whether
    // to go on although nothing has changed. The answer queued in the loop is meant for it.
    document->clearChangeCount();
    // The panel should get this path in two parts: the folder "exports" to open in and the name
    // "earlier" to propose.
    const QString earlier = dir.file("exports/earlier");
    document->model().setSiteDefaultExportDestination(earlier);
    const struct {
        const char *chosen;
        bool tick;
        const char *defaultAfter;
    } cases[] = {
        {"", true, "exports/earlier"},          // cancelled: nothing changes
        {"first", false, "exports/earlier"},    // exported, the default kept
        {"second", true, "second"},             // exported, and the new default
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen);
        ui->exportFolder = *c.chosen ? dir.file(c.chosen) : QString();
        ui->tickDefault = c.tick;
        environment.alerts->addAnswer(0);  // export although nothing changed
        // Called by name through the meta-object, without arguments. The result says whether such
        // a method was found and called, not whether the user went through with the export.
        EXPECT_EQ(QMetaObject::invokeMethod(document.get(), "exportAllToFolder"), true);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(document->siteDefaultExportDestination(), dir.file(c.defaultAfter));
        EXPECT_EQ(QFileInfo::exists(ui->exportFolder + "/index.html"), *c.chosen != '\0');
    }
    ASSERT_EQ(ui->asked.size(), 3);
    EXPECT_EQ(ui->asked[0].directory, dir.file("exports"));
    EXPECT_EQ(ui->asked[0].name, "earlier");
    EXPECT_FALSE(ui->asked[0].ticked);
    // The box keeps its last state.
    EXPECT_TRUE(ui->asked[1].ticked);
    // The names add up over all three cases, and the cancelled one exports nothing, which leaves
    // two full runs.
    EXPECT_EQ(notifications->names().count("page.start"), 2 * document->allPages().size());

    // Without a default folder the site's title is proposed.
    document->model().setSiteDefaultExportDestination(QString());
    ui->exportFolder.clear();
    environment.alerts->addAnswer(1);  // the new default was an edit: go on without saving
    EXPECT_FALSE(document->exportAllToFolder());
    EXPECT_EQ(ui->asked.back().name, document->siteTitle());
}

// Publish with Alt asks about the publishing cache first: OK clears it, the third
// button keeps it, Cancel publishes nothing; either way on it publishes every page.
TEST_F(MyDocumentExport, PublishWithAltAsksAboutTheCacheFirst)
{
    const struct {
        int button;  // OK, Don't Clear, Cancel
        bool published, cleared;
    } cases[] = {{2, false, false}, {1, true, false}, {0, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        // The publish of the previous case may still be running. Changing the page flags under it,
        // or starting another publish, has to wait until it is done.
        ASSERT_TRUE(waitUntilIdle());
        document->markAllPagesAsChanged(false);
        document->clearChangeCount();
        // The index page's manifest serves as the sign for the cache: it is put back for every
        // case, and having no value afterwards means that the cache was cleared.
        document->index()->setManifest(QVariantMap{{"PageID", "home"}});
        // Emptied so that a "defaultButton" found below was called in this case and not in an
        // earlier one.
        publisher->calls.clear();
        environment.alerts->addAnswer(c.button);
        // Then: publish although nothing changed, or (the cleared cache is an edit)
        // without saving first.
        if (c.published)
            environment.alerts->addAnswer(c.cleared ? 1 : 0);
        document->performPublish(true);
        // Counted from the end because alerts add up across the cases. A case that publishes shows
        // a second question after this one, so it is the last but one; after Cancel it is the
        // last.
        const platform::Alert asked = environment.alerts->shown().at(environment.alerts->shown().size() - (c.published ? 2 : 1));
        EXPECT_EQ(asked.title, "Publish Site");
        EXPECT_EQ(asked.buttons.size(), 3);
        EXPECT_EQ(publisher->calls.contains("defaultButton"), c.published);
        EXPECT_EQ(!document->index()->manifest().has_value(), c.cleared);
        if (c.published)
            EXPECT_TRUE(publisher->preparedPages.isEmpty());  // every page
    }
    ASSERT_TRUE(waitUntilIdle());
}

TEST_F(MyDocumentExport, CancelStopsTheRunAndNothingOpens)
{
    document->setExportAll(true);
    document->exportSiteToPath(dir.file("site"), {}, QMExporterModes::kExport);
    document->exportCancelledHandler();
    // The message changes at once, while the run itself may still be winding down; the wait after
    // it covers the rest.
    EXPECT_EQ(document->currentProgressController()->message(), "Cancelling...");
    ASSERT_TRUE(waitUntilIdle());
    // The exporter must be let go after a cancelled run as well, not only after one that finished.
    EXPECT_TRUE(document->exporter() == nullptr);
    EXPECT_FALSE(document->currentProgressController()->isShowing());
}

TEST_F(MyDocumentExport, ConfirmationsBeforeAnExport)
{
    document->markAllPagesAsChanged(false);
    document->clearChangeCount();
    // The second argument decides whether the user is asked when nothing has changed: with false
    // the call goes through without a question. The first one picks the title, "Export Site" for
    // false and "Publish Site" for true.
    EXPECT_TRUE(document->confirmChangedPagesWithUser(false, false));
    environment.alerts->addAnswer(1);  // Cancel
    EXPECT_FALSE(document->confirmChangedPagesWithUser(false, true));
    EXPECT_EQ(environment.alerts->shown().back().title, "Export Site");
    EXPECT_EQ(environment.alerts->shown().back().message, "No page has changed since the last export. Export anyway?");
    environment.alerts->addAnswer(0);  // OK
    EXPECT_TRUE(document->confirmChangedPagesWithUser(false, true));

    // Unsaved edits: Don't Save goes on, Cancel stops, OK saves and starts again.
    document->setSiteTitle(QStringLiteral("Harbour Lights at Night"));
    // This question has three buttons, so the numbers differ from those above: 0 is OK, 1 is Don't
    // Save and 2 is Cancel.
    environment.alerts->addAnswer(1);
    EXPECT_TRUE(document->confirmChangedPagesWithUser(true, true));
    EXPECT_EQ(environment.alerts->shown().back().title, "Publish Site");
    environment.alerts->addAnswer(2);
    EXPECT_FALSE(document->confirmChangedPagesWithUser(false, true));
    QDir().mkpath(dir.file("destination"));
    // After saving, the export starts again by itself and needs a destination, which it takes from
    // the default folder.
    document->model().setSiteDefaultExportDestination(dir.file("destination"));
    environment.alerts->addAnswer(0);
    // False although the user agreed: this attempt ends here, and a new one follows once the
    // document has been saved. The caller must not go on by itself, or the site would be exported
    // twice.
    EXPECT_FALSE(document->confirmChangedPagesWithUser(false, true));
    EXPECT_FALSE(document->busy());
    // The file is waited for first. The restarted export has not begun yet, so waitUntilIdle()
    // could return at once, before there was anything to wait for.
    ASSERT_TRUE(qmtest::waitUntil([&] { return QFileInfo::exists(dir.file("destination/index.html")); }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(MyDocumentExport, PublishQuestionsAndTheHandOver)
{
    // Settings not configured: the sheet is shown and nothing is exported yet.
    publisher->settingsConfigured = false;
    document->publishSite(false);
    EXPECT_TRUE(publisher->shownSheet);
    EXPECT_FALSE(publisher->calls.contains("defaultButton"));
    EXPECT_FALSE(document->busy());

    // Another base URL: Cancel stops with nothing queued; OK adopts it and exports all.
    document->setSiteBaseURL(QStringLiteral("https://harbour.example/"));
    document->markAllPagesAsChanged(false);
    const QVariantMap request{{"path", "/"}, {"pages", QVariantList()}, {"forcePublishAllPages", false},
                              {"base", "https://lights.example/"}};
    environment.alerts->addAnswer(1);
    EXPECT_FALSE(document->startPublishExport(request));
    EXPECT_FALSE(document->busy());
    EXPECT_EQ(document->pendingExportCompletionActions(), 0);
    EXPECT_EQ(document->siteBaseURL(), "https://harbour.example/");
    environment.alerts->addAnswer(0);
    EXPECT_TRUE(document->startPublishExport(request));
    EXPECT_EQ(document->siteBaseURL(), "https://lights.example/");
    // All pages were marked as unchanged above, so adopting the new base URL is what marked every
    // one of them as changed.
    EXPECT_EQ(document->changedPages().size(), document->allPages().size());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(publisher->completedSuccess);

    // Forcing every page clears the stored manifests; a failing hand-over is
    // reported and leaves the document free.
    document->markAllPagesAsChanged(false);
    document->index()->setManifest(QVariantMap{{"PageID", "home"}});
    publisher->raiseOnComplete = QStringLiteral("the server went away");
    // The base in this request was adopted by the previous publish, so the question about it
    // doesn't come up again and no answer is queued.
    QVariantMap forced = request;
    forced.insert("forcePublishAllPages", true);
    EXPECT_TRUE(document->startPublishExport(forced));
    EXPECT_FALSE(document->index()->manifest().has_value());
    EXPECT_EQ(document->changedPages().size(), document->allPages().size());
    ASSERT_TRUE(waitUntilIdle());
    const platform::Alert reported = environment.alerts->shown().back();
    EXPECT_EQ(reported.title, "Publishing Error");
    EXPECT_EQ(reported.message, "the server went away");
    EXPECT_FALSE(document->busy());
    EXPECT_FALSE(document->currentProgressController()->isShowing());
}

// A desktop notification service on the private session bus of the test.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Holds the arguments of one Notify call that the test compares; the others are left unnamed
    // in the slot and dropped.
    struct Received {
        QString app, summary, body;
        QVariantMap hints;
        int timeout = 0;
    };
    std::vector<Received> received;

public slots:
    // The bus finds this slot by its name and argument types through the meta-object, so both have
    // to match what the caller sends. The returned id is the number of calls so far, which makes
    // the first one 1 and never 0.
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int timeout)
    {
        received.push_back({app, summary, body, hints, timeout});
        return uint(received.size());
    }
};

// Suites named *SessionBus* run on a private session bus (tests/support/run-gtest).
class MyDocumentExportSessionBus : public MyDocumentExport {
protected:
    void SetUp() override
    {
        // Skipping returns before the base SetUp, so no document exists then and TearDown has to
        // cope with empty members.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a private session bus (run through tests/support/with-session-bus)";
        MyDocumentExport::SetUp();
    }
};

TEST_F(MyDocumentExportSessionBus, OneDesktopNotificationPerExportReachesTheService)
{
    // A connection with a name of its own is separate from QDBusConnection::sessionBus(), so the
    // service can be dropped again without touching the shared connection.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("qm-test-notifications"));
    ASSERT_TRUE(bus.isConnected());
    NotificationService service;
    // The object is registered before the service name is claimed, so anyone who sees the name on
    // the bus also finds the object behind it.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    // Another open document that also observes: it sends nothing for this export.
    QMDocumentController controller;
    controller.newDocument();

    document->setExportAll(true);
    document->exportSiteToPath(dir.file("site"), {}, QMExporterModes::kExport);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(qmtest::waitUntil([&] { return !service.received.empty(); }));
    // The result is ignored: the wait only gives a second notification, such as one from the other
    // document, 300 milliseconds to arrive before the count is checked.
    qmtest::waitUntil([&] { return service.received.size() > 1; }, std::chrono::milliseconds(300));
    ASSERT_EQ(service.received.size(), 1u);
    const NotificationService::Received &note = service.received.front();
    EXPECT_EQ(note.app, "Quillmere");
    EXPECT_EQ(note.summary, "Export complete");
    EXPECT_EQ(note.body, "The site has been exported.");
    EXPECT_EQ(note.hints.value("urgency").toInt(), 1);
    EXPECT_EQ(note.timeout, -1);

    // `service` is a local object and must be off the bus before it is destroyed. The name has to
    // be free again too, since the next test requires that nobody owns it.
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("qm-test-notifications"));
}

TEST_F(MyDocumentExportSessionBus, WithoutTheServiceTheRunStillCompletes)
{
    // Checked first because with a notification service on the bus the run below would prove
    // nothing about doing without one.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    document->setExportAll(true);
    document->exportSiteToPath(dir.file("site"), {}, QMExporterModes::kExport);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(QFileInfo::exists(dir.file("site/index.html")));
    EXPECT_FALSE(document->busy());
}

// A document whose page folder leads out of the export or preview folder: the
// preview, Export All and the single-page export refuse it and touch nothing there.
class HostileInputsDocumentExport : public MyDocumentExport {};

TEST_F(HostileInputsDocumentExport, APageFolderOutsideTheTargetIsRefusedByEveryCommand)
{
    QMPage *walks = document->pageForUniqueID("walks");
    ASSERT_TRUE(walks);
    // Two steps up and into another folder: with "exports/site" below `dir` as the target, this
    // leads to "victim" directly below `dir`, outside the export folder.
    walks->attributes()->setFoldername(QStringLiteral("../../victim"));
    const QString preview = QDir::cleanPath(document->previewDirectory());
    const QString destination = dir.file("exports/site");
    QDir().mkpath(destination);
    document->model().setSiteDefaultExportDestination(destination);
    // Pairs each command with the folder that the page would reach through it. The preview starts
    // from its own directory and so has a different victim; the other two start from `destination`
    // and share one.
    const std::vector<std::pair<QString, std::function<void()>>> commands{
        {QDir::cleanPath(preview + "/../../victim"),
         [&] {
             document->setCurrentlySelectedPage(walks);
             document->setInterfaceMode(1);
             document->updateWebView();
         }},
        {dir.file("victim"), [&] { document->exportAllToFolder(destination, false); }},
        {dir.file("victim"), [&] { document->exportPageToDefaultLocation(walks, false); }},
    };
    for (const auto &[victim, command] : commands) {
        SCOPED_TRACE(victim.toStdString());
        // The folders and their files are made anew for each command. A run that wrote to,
        // replaced or emptied any of them would lose or change its keep.txt.
        for (const char *folder : {"files", "images", "walks_files"})
            ASSERT_TRUE(QDir().mkpath(victim + "/" + folder) && qmtest::writeFile(victim + "/" + folder + "/keep.txt", "mine"));
        // Alerts from the earlier commands are still in the list, so each command has to add at
        // least one, and the last has to name the page.
        const size_t alertsBefore = environment.alerts->shown().size();
        command();
        ASSERT_TRUE(waitUntilIdle());
        for (const char *folder : {"files", "images", "walks_files"})
            EXPECT_EQ(qmtest::readFile(victim + "/" + folder + "/keep.txt"), "mine") << folder;
        ASSERT_GT(environment.alerts->shown().size(), alertsBefore);
        EXPECT_TRUE(environment.alerts->shown().back().message.contains(walks->title()))
            << environment.alerts->shown().back().message.toStdString();
        EXPECT_TRUE(ui->loaded.isEmpty());
        // The second and third commands share a victim folder, so it is removed to let each of
        // them start from the same state.
        QDir(victim).removeRecursively();
    }
}

}  // namespace

#include "MyDocumentExportTest.moc"
