// New, open, save, save as, revert and close through the document controller,
// with the change count each leaves.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"
#include "QMDocumentController.h"
#include "QMExportTheme.h"
#include "QMExporter.h"
#include "QMThemeManager.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/NotificationCenter.h"
#include "Platform/TempRoot.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QUndoStack>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Runs a document controller through its commands and checks what they leave behind: the change
// count, the document's path, packages on disk and the alerts shown. The controller's user
// interface factory hands out one shared object, so a test steers a later save by setting its
// location beforehand. Answers to alerts are likewise queued before the command that asks. The
// last two tests close a document while an export is running, and check that the event loop keeps
// turning, that the preview files go, and on which thread plug-ins and views are destroyed.
class SavingUserInterface : public MyDocumentHeadlessUserInterface {
public:
    // An empty location counts as a cancelled choice, which is how the first Save of a new
    // document comes back false.
    QString chooseSaveLocation(const QString &) override { return location; }
    QString location;
};

class QMDocumentControllerTest : public ::testing::Test {
protected:
    // The theme has to be registered before a test calls newDocument(), because a new document is
    // expected to start with the first registered theme.
    void SetUp() override
    {
        QMThemeManager::registerObjectAtPath(qmtest::sourcePath(QStringLiteral("Resources/Themes/Plain.qmtheme")), false);
        QMThemeManager::registrationComplete();
        QMSiteThemes::setThemeLookup(QMExportTheme::lookupOver(
            [](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));
    }

    // Members are destroyed in reverse order, so the controller goes first and the environment
    // last, after the temporary directory.
    DocumentTestEnvironment environment;
    qmtest::TempDir dir;
    std::shared_ptr<SavingUserInterface> ui = std::make_shared<SavingUserInterface>();
    // The lambda returns the same shared pointer at each call, so changing ui->location also
    // affects documents that are already open.
    QMDocumentController controller{[this] { return ui; }};
};

TEST_F(QMDocumentControllerTest, NewSaveAsEditRevertAndCloseKeepTheChangeCount)
{
    MyDocument *document = controller.newDocument();
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(controller.currentDocument(), document);
    ASSERT_TRUE(document->theme());
    EXPECT_EQ(document->theme()->themeName(), QMThemeManager::themes().first()->themeName().value_or(QString()));
    EXPECT_TRUE(document->useSiteTitle());
    EXPECT_TRUE(document->siteCopyright().startsWith(QStringLiteral("%1 %2 ").arg(QChar(0x00A9)).arg(QDate::currentDate().year())));
    EXPECT_EQ(document->siteBaseURL(), "");

    // A never-saved document: Save asks where (cancelled: nothing saved, still edited).
    document->setSiteTitle(QStringLiteral("Harbour"));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(controller.saveDocument(*document));
    EXPECT_TRUE(document->isDocumentEdited());
    ui->location = dir.file("Harbour.qmsw");
    EXPECT_TRUE(controller.saveDocument(*document));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->documentPath(), ui->location);

    // Save To: a copy; the document stays where it was and as edited as it was.
    document->setSiteTitle(QStringLiteral("Harbour Lights"));
    ui->location = dir.file("Copy.qmsw");
    EXPECT_TRUE(controller.saveDocumentTo(*document));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(document->documentPath(), dir.file("Harbour.qmsw"));
    EXPECT_TRUE(QFileInfo(dir.file("Copy.qmsw")).isDir());

    // Undo and redo move the change count; a revert forgets the edits.
    document->clearChangeCount();
    // The command changes nothing itself; what matters is its passing through the undo stack,
    // whose moves the document counts.
    struct Edit : QUndoCommand {
        void undo() override {}
        void redo() override {}
    };
    // QUndoStack takes ownership of the command and calls its redo() at once, so the push alone
    // brings the count to 1.
    document->undoManager().push(new Edit);
    EXPECT_EQ(document->unsavedChanges(), 1);
    document->undoManager().undo();
    EXPECT_EQ(document->unsavedChanges(), 0);
    document->undoManager().redo();
    document->setSiteTitle(QStringLiteral("Changed"));
    // The redo brings the count from 0 back to 1, and the new title adds one more outside the undo
    // stack.
    EXPECT_EQ(document->unsavedChanges(), 2);

    // The answer is the button's index and must be queued before the call. After Cancel the same
    // document comes back with its edits.
    environment.alerts->addAnswer(1);  // "Cancel"
    EXPECT_EQ(controller.revertDocumentToSaved(*document), document);
    EXPECT_EQ(document->siteTitle(), "Changed");
    environment.alerts->addAnswer(0);  // "Revert"
    // A confirmed revert gives a different object, so the old pointer is not used from here on.
    // The title is "Harbour" and not "Harbour Lights", since Save To put the later title in the
    // copy alone.
    MyDocument *reverted = controller.revertDocumentToSaved(*document);
    ASSERT_NE(reverted, document);
    EXPECT_EQ(reverted->siteTitle(), "Harbour");
    EXPECT_FALSE(reverted->isDocumentEdited());
    EXPECT_EQ(reverted->undoManager().count(), 0);
    EXPECT_EQ(controller.documents(), QList<MyDocument *>{reverted});
    // Two revert alerts were shown; the last is the confirmed one. Its text says "Harbour" while
    // the site title was "Changed", so the name is not the edited title.
    const platform::Alert revert = environment.alerts->shown().back();
    EXPECT_EQ(revert.title, "Revert");
    EXPECT_EQ(revert.message, "Harbour has been edited.  Are you sure you want to undo changes?");

    // Opening the same path gives the open document.
    EXPECT_EQ(controller.openDocumentAtPath(dir.file("Harbour.qmsw")), reverted);
}

// The plug-in records the document path it sees at each write. That must be the package being
// written, even when the document itself belongs elsewhere.
TEST_F(QMDocumentControllerTest, PagesWriteForTheSaveDestination)
{
    MyDocument *document = controller.newDocument();
    QMPagePtr page = makeSandwichPage(*document, QStringLiteral("Home"), QStringLiteral("home"));
    document->addPage(page, nullptr);
    auto *plugin = dynamic_cast<SandwichTestPlugin *>(page->plugin().get());
    ASSERT_TRUE(plugin);
    // With nothing written yet the index is -1 and value() gives an empty path, so the comparison
    // fails instead of reading out of range.
    const auto lastWritten = [&] { return plugin->documentPathsWritten.value(plugin->documentPathsWritten.size() - 1); };

    // Save To of an unsaved document, Save As, a plain Save, Save To of a saved one.
    struct Step {
        bool (QMDocumentController::*command)(MyDocument &);
        const char *location;
        // The path the plug-in should see during the write, against the one the document reports
        // later. They differ in the last row alone: written for Other.qmsw, while the document
        // stays with Site.qmsw.
        const char *writtenFor;
        const char *afterwards;
    };
    // The order matters, since each step starts from the state the one before it left: Save To
    // comes first while there is no saved path, and the plain Save needs the path that Save As has
    // set.
    const Step steps[] = {
        {&QMDocumentController::saveDocumentTo, "Copy.qmsw", "Copy.qmsw", "Copy.qmsw"},
        {&QMDocumentController::saveDocumentAs, "Site.qmsw", "Site.qmsw", "Site.qmsw"},
        {&QMDocumentController::saveDocument, "", "Site.qmsw", "Site.qmsw"},
        {&QMDocumentController::saveDocumentTo, "Other.qmsw", "Other.qmsw", "Site.qmsw"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.location);
        document->setSiteTitle(QString::fromLatin1(step.location) + QStringLiteral(" title"));
        // For the plain Save the location is empty, so if the command asked for a place it would
        // be cancelled and the assertion below would fail.
        ui->location = *step.location ? dir.file(QString::fromLatin1(step.location)) : QString();
        ASSERT_TRUE((controller.*step.command)(*document));
        EXPECT_EQ(lastWritten(), dir.file(QString::fromLatin1(step.writtenFor)));
        EXPECT_EQ(document->fileNameOrSaveToFileName(), dir.file(QString::fromLatin1(step.afterwards)));
    }
}

TEST_F(QMDocumentControllerTest, ClosingWithUnsavedChangesAsksFirst)
{
    MyDocument *document = controller.newDocument();
    document->setSiteTitle(QStringLiteral("Edited"));
    // The list of shown alerts grows over time, so the test compares with its size before the
    // close.
    const size_t before = environment.alerts->shown().size();
    environment.alerts->addAnswer(2);  // Cancel
    // A cancelled close leaves the document in the controller's list, so the same pointer can be
    // used for the second attempt.
    EXPECT_FALSE(controller.closeDocument(*document));
    EXPECT_EQ(controller.documents().size(), 1);
    ASSERT_EQ(environment.alerts->shown().size(), before + 1);
    EXPECT_TRUE(environment.alerts->shown().back().title.contains("Edited") || environment.alerts->shown().back().title.contains("Untitled"));
    environment.alerts->addAnswer(1);  // Don't Save
    EXPECT_TRUE(controller.closeDocument(*document));
    EXPECT_TRUE(controller.documents().isEmpty());
    EXPECT_EQ(controller.currentDocument(), nullptr);
}

TEST_F(QMDocumentControllerTest, ClosingDuringAnExportCancelsItAndWaitsWithoutBlockingTheEventLoop)
{
    const QString copy = dir.file("Example.qmsw");
    // The package is a directory, hence the recursive copy. Working on a copy keeps the example in
    // the source tree unchanged.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), copy}), 0);
    platform::Error error;
    MyDocument *document = controller.openDocumentAtPath(copy, &error);
    ASSERT_TRUE(document) << error.toString().toStdString();
    EXPECT_FALSE(document->isDocumentEdited());
    const QString preview = document->previewDirectory();
    ASSERT_TRUE(QFileInfo(preview).isDir());
    // A file inside a subdirectory means that clearing the preview has to go deeper than its top
    // level.
    ASSERT_TRUE(QDir().mkpath(preview + "/walks") && qmtest::writeFile(preview + "/walks/index.html", "<p>walks</p>"));
    document->setExportAll(true);
    document->exportSiteToPath(dir.file("site"), {}, QMExporterModes::kExport);
    // The call has returned and the document is still busy, so the close below does meet a running
    // export.
    ASSERT_TRUE(document->busy());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A zero interval timer fires whenever the event loop turns. The ticks can rise during
    // closeDocument() only if it processes events while it waits.
    timer.start(0);
    EXPECT_TRUE(controller.closeDocument(*document));
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(controller.documents().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(preview));
    // It left its place at once; its files go on a thread of their own.
    const QDir root(platform::TempRoot::shared().madePath());
    // The removal may end after closeDocument() has returned, so the test waits for the renamed
    // directories to disappear.
    EXPECT_TRUE(qmtest::waitUntil([&] { return root.entryList({QStringLiteral("ClosedPreview-*")}, QDir::AllEntries).isEmpty(); }));
}

// Pages' plug-ins are QObjects that may own widgets: when the document is closed
// during the last page of an export, they and their views still go on the main
// thread, although the export's worker ends after the document has gone.
TEST_F(QMDocumentControllerTest, ClosingDuringTheLastPageOfAnExportLetsPlugInsAndViewsGoOnTheMainThread)
{
    const QString copy = dir.file("Example.qmsw");
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), copy}), 0);

    // The worker logs its end after handing its completion to the main thread; it
    // is held there until the document is closed, so that whatever it still holds
    // then would be the last reference to the pages' plug-ins.
    struct Gate {
        // Guards both counters, which the main thread and the export's worker change.
        std::mutex mutex;
        std::condition_variable changed;
        // The worker may pass once closes exceeds passes. In the first round the close makes it 1
        // against 0, the worker goes on and passes becomes 1, so the next worker is held until
        // closes reaches 2.
        int closes = 0;
        int passes = 0;
    };
    const auto gate = std::make_shared<Gate>();
    // Puts the previous log sink back on leaving the test, also when an assertion returns early.
    struct SinkGuard {
        platform::LogSink previous;
        ~SinkGuard() { platform::setLogSink(std::move(previous)); }
    } sink{platform::setLogSink([gate](const QString &line) {
        // Other log lines return at once; holding them would stop threads that have nothing to do
        // with the end of the export.
        if (!line.startsWith(QLatin1String("Site export finished at")))
            return;
        std::unique_lock lock(gate->mutex);
        // The condition is checked before waiting, so a close that came first is not missed. After
        // 20 seconds the worker goes on regardless, so a missing close cannot hang it for good.
        gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->closes > gate->passes; });
        ++gate->passes;
    })};

    // The outcome depends on thread timing, so the sequence is repeated, reopening the same copy
    // and exporting to a new directory each time.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        platform::Error error;
        MyDocument *document = controller.openDocumentAtPath(copy, &error);
        ASSERT_TRUE(document) << error.toString().toStdString();

        // Every plug-in, and the view it shows, reports where it is destroyed.
        struct Destroyed {
            std::atomic<int> all{0};
            std::atomic<int> offMainThread{0};
        };
        // The connections below hold shared ownership, so the counters outlive this round if an
        // object is destroyed late.
        const auto destroyed = std::make_shared<Destroyed>();
        int expected = 0;
        int exported = 0;  // pages that, with all their parents, are enabled
        QSet<QObject *> pages;
        for (const QMPagePtr &page : document->allPages()) {
            // The pointers serve for comparing addresses in the observer and are not followed
            // there.
            pages.insert(page.get());
            bool enabled = true;
            // Climbs until a disabled page or the root: an enabled page below a disabled parent is
            // not counted.
            for (const QMPage *p = page.get(); p && enabled; p = p->parent())
                enabled = p->enabled();
            exported += enabled ? 1 : 0;
            for (QObject *object : {dynamic_cast<QObject *>(page->plugin().get()), static_cast<QObject *>(page->view())}) {
                if (!object)
                    continue;
                ++expected;
                // A direct connection runs the lambda on the thread that destroys the object. A
                // queued one would run it on the receiver's thread and hide a destruction on the
                // worker.
                QObject::connect(object, &QObject::destroyed, object, [destroyed] {
                    ++destroyed->all;
                    if (!platform::MainThread::isCurrent())
                        ++destroyed->offMainThread;
                }, Qt::DirectConnection);
            }
        }
        // With no objects to watch the thread check would prove nothing, and with no exported
        // pages the close would never be triggered.
        ASSERT_GT(expected, 0);
        ASSERT_GT(exported, 0);

        // The close comes as the last page starts (told on the export's thread).
        std::atomic<int> started{0};
        platform::ObserverToken lastPage = platform::NotificationCenter::defaultCenter().addObserver(
            QMExporterNotifications::kPageExportDidStart, {}, [&](const platform::Notification &n) {
                // Notifications about other objects are skipped before the counter moves. With
                // five exported pages, the fifth start goes on to the close.
                if (!pages.contains(n.object.value<QObject *>()) || ++started != exported)
                    return;
                // The observer runs on the export's thread, so the close is queued for the main
                // thread while the worker carries on.
                platform::MainThread::invokeLater([&] {
                    EXPECT_TRUE(controller.closeDocument(*document));
                    std::lock_guard lock(gate->mutex);
                    // Counted after the close has returned, so the worker is let past its log line
                    // when the document has already gone.
                    ++gate->closes;
                    gate->changed.notify_all();
                });
            });
        document->setExportAll(true);
        document->exportSiteToPath(dir.file(QStringLiteral("site%1").arg(round)), {}, QMExporterModes::kExport);
        // Waiting here also lets the queued close run. Equal counters show that the worker has got
        // past the gate as well.
        ASSERT_TRUE(qmtest::waitUntil([&] {
            std::lock_guard lock(gate->mutex);
            return gate->closes == round + 1 && gate->passes == gate->closes;
        }));
        // The observer refers to locals of this round and must be removed before they go out of
        // scope.
        lastPage.reset();
        EXPECT_TRUE(controller.documents().isEmpty());
        EXPECT_TRUE(qmtest::waitUntil([&] { return destroyed->all.load() == expected; }))
            << destroyed->all.load() << " of " << expected << " destroyed";
        EXPECT_EQ(destroyed->offMainThread.load(), 0);
    }
}

}  // namespace
