// The machinery every export run of a document shares: one exporter at a time,
// the completion queue, the progress sheet, page queries, the questions before a
// run, opening the result with an application, cancel and the end of a run.

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"

#include "QMAbstractPlugin.h"
#include "QMAlert.h"
#include "QMErrorReporter.h"

#include "FHTemporaryFilenames.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/TempRoot.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <atomic>
#include <cstdio>

using QMDocumentStrings::localized;

namespace {

// Keys of the map handed to a completion step: "success" is present in each one, "param" only when
// the step was queued with a valid value.
const QString kSuccess = QStringLiteral("success");
const QString kParam = QStringLiteral("param");
// The step that normally ends a run. runExportCompletionActions() looks for this name to learn
// whether the step that destroys the exporter was skipped.
const QString kExportCompletionHandler = QStringLiteral("com_qmxp_exportCompletionHandler:");

// Atomic, so documents created on different threads still get different numbers, and with them
// different temporary folders.
std::atomic<qint64> nextDocumentNumber{0};

}  // namespace

// ---- Life ----------------------------------------------------------------------------

void MyDocument::initialiseExports()
{
    m_export = std::make_unique<ExportState>();
    m_documentNumber = nextDocumentNumber++;
    // Fires once, a second after its latest start, so several starts within that second lead to a
    // single updateWebView().
    m_export->webViewUpdateTimer.setSingleShot(true);
    m_export->webViewUpdateTimer.setInterval(1000);
    QObject::connect(&m_export->webViewUpdateTimer, &QTimer::timeout, this, [this] { updateWebView(); });
    m_publishingController = QMPublishingControls::make(*this);
}

void MyDocument::finishExports()
{
    // close() cancels the run and waits for the worker, which must be over before the state below
    // is taken apart.
    if (!m_closed && (busy() || m_export->workerRunning))
        close();
    removePreviewDirectory();
    m_export->observers.clear();
    m_export->webViewUpdateTimer.stop();
    m_progressController.reset();
}

// ---- Runs and their completion queue ---------------------------------------------------

bool MyDocument::busy() const
{
    // The exporter's existence is the busy flag: createExporter() raises it and destroyExporter()
    // lowers it.
    return m_export->exporter != nullptr;
}

// createExporter() makes no such check and would replace a running exporter, so this has to be
// asked before it.
void MyDocument::refuseWhenBusy() const
{
    if (busy())
        throw platform::Exception(QStringLiteral("Export In Progress"),
                                  QStringLiteral("An export is already in progress. Please wait until it is complete."));
}

// Answers false when the work threw and the error has been reported. An exception of neither kind
// caught here passes on to the caller.
bool MyDocument::reportingErrors(const QString &context, const std::function<void()> &work)
{
    try {
        work();
        return true;
    } catch (const platform::Exception &e) {
        QMErrorReporter::reportError(e.reason(), context);
    } catch (const std::exception &e) {
        QMErrorReporter::reportError(QString::fromLocal8Bit(e.what()), context);
    }
    return false;
}

QString MyDocument::exportMode() const
{
    // The copy is made while the lock is held, so a setExportMode() on another thread cannot alter
    // the string the caller receives.
    std::lock_guard lock(m_export->modeMutex);
    return m_export->mode;
}

void MyDocument::setExportMode(const QString &mode)
{
    std::lock_guard lock(m_export->modeMutex);
    m_export->mode = mode;
}

QMExporter *MyDocument::exporter() const
{
    return m_export->exporter.get();
}

bool MyDocument::appendExportCompletionAction(const QString &selector, const QVariant &param, bool onFailure)
{
    // A selector missing from this table is logged and refused, and the queue stays as it was. A
    // null method marks a step that is accepted and queued but does nothing when its turn comes.
    static const QHash<QString, void (MyDocument::*)(const QVariantMap &)> steps{
        {kExportCompletionHandler, &MyDocument::exportCompletionHandler},
        {QStringLiteral("com_qmxp_completePagePreview:"), &MyDocument::completePagePreview},
        {QStringLiteral("com_qmxp_completeExportToDefaultLocation:"), &MyDocument::completeExportToDefaultLocation},
        {QStringLiteral("com_qmxp_completeWebViewUpdate:"), &MyDocument::completeWebViewUpdate},
        {QStringLiteral("com_qmxp_stopPreviewProgress:"), nullptr},
        {QStringLiteral("com_qmxp_publishSiteExportStageComplete:"), &MyDocument::publishSiteExportStageComplete},
    };
    const auto found = steps.constFind(selector);
    if (found == steps.constEnd()) {
        platform::log(QStringLiteral("com_qmxp_appendExportCompletionAction: I don't respond to the selector %1").arg(selector));
        return false;
    }
    const auto method = found.value();
    appendExportCompletionAction(
        selector,
        [method](MyDocument &document, const QVariantMap &completion) {
            if (method)
                (document.*method)(completion);
        },
        param, onFailure);
    return true;
}

void MyDocument::appendExportCompletionAction(const QString &name, CompletionStep step, const QVariant &param,
                                              bool onFailure)
{
    // Appending order is also running order, so a step that needs the exporter must be queued
    // before the completion handler, which destroys it.
    m_export->steps.push_back(QueuedStep{name, std::move(step), param, true, onFailure});
}

qsizetype MyDocument::pendingExportCompletionActions() const
{
    return qsizetype(m_export->steps.size());
}

void MyDocument::resetExportCompletionActions()
{
    m_export->steps.clear();
}

// Performs the queued steps in order; after a failed run only those queued with onFailure take
// part. Once a step throws, the rest are passed over. With steps A, B and the completion handler,
// an exception in A skips the other two and sets handlerSkipped, so finishRunAfterFailedStep() has
// to free the document in the handler's place.
void MyDocument::runExportCompletionActions(bool success)
{
    // Taken out first: a step may start the next run, whose steps are its own.
    std::vector<QueuedStep> steps = std::move(m_export->steps);
    m_export->steps.clear();
    bool failed = false;
    bool handlerSkipped = false;
    for (QueuedStep &step : steps) {
        if (!success && !step.onFailure)
            continue;
        if (failed) {
            handlerSkipped = handlerSkipped || step.selector == kExportCompletionHandler;
            continue;
        }
        QVariantMap completion{{kSuccess, success}};
        if (step.param.isValid())
            completion.insert(kParam, step.param);
        // Caught inside the loop, so the remaining steps are still looked through for the
        // completion handler.
        try {
            step.perform(*this, completion);
        } catch (const platform::Exception &e) {
            failed = true;
            QMErrorReporter::reportError(e.reason(), e.name());
        } catch (const std::exception &e) {
            failed = true;
            QMErrorReporter::reportError(QString::fromLocal8Bit(e.what()), step.selector);
        }
    }
    setExportMode(QString());
    // A raising step must not leave the document busy for good.
    if (handlerSkipped)
        finishRunAfterFailedStep();
}

// Does the part of exportCompletionHandler() that releases the document, without opening any
// result: afterwards busy() is false.
void MyDocument::finishRunAfterFailedStep()
{
    hideProgressSheet();
    destroyExporter();
    setExportMode(QString());
}

// The exporter is configured in a local pointer and stored only when its settings are complete,
// since storing it makes the document busy. The caller gets a reference that is valid until
// destroyExporter().
QMExporter &MyDocument::createExporter()
{
    const platform::UserDefaults &defaults = platform::UserDefaults::standard();
    auto exporter = std::make_unique<QMExporter>(this);
    // The exporter's own default stands unless the user defaults hold a value; boolForKey() alone
    // would overwrite it even for a key that was never set.
    if (defaults.objectForKey(QStringLiteral("ConsolidateCommonFiles")).isValid())
        exporter->setConsolidate(defaults.boolForKey(QStringLiteral("ConsolidateCommonFiles")));
    exporter->setConsolidatedPathsStyle(model().commonFileConsolidationMode());
    exporter->setMergeFolders(defaults.boolForKey(QStringLiteral("MergeFolders")));
    if (defaults.objectForKey(QStringLiteral("OptimisePublishing")).isValid())
        exporter->setOptimisePublishing(defaults.boolForKey(QStringLiteral("OptimisePublishing")));
    m_export->exporter = std::move(exporter);
    // Must come before the snapshot, or edits that the plugins still hold would be missing from
    // the export.
    commitPendingEdits();
    m_export->snapshot = makeSnapshot();
    m_export->snapshotPages = allPages();
    setExportSnapshot(m_export->snapshot);
    return *m_export->exporter;
}

// Undoes what createExporter() stored: the exporter, the snapshot, its page list and the published
// export snapshot go together, so none is left over for the next run.
void MyDocument::destroyExporter()
{
    m_export->exporter.reset();
    m_export->snapshot.reset();
    m_export->snapshotPages.clear();
    setExportSnapshot(nullptr);
}

// Gives each page's index in allPages(), in the order asked. A page that is not in the document is
// left out, so the result can be shorter than the request: in a document of A, B and C, asking for
// C, X and A gives 2 and 0.
QList<qsizetype> MyDocument::snapshotPositions(const QList<QMPagePtr> &pages) const
{
    QList<qsizetype> positions;
    if (pages.isEmpty())
        return positions;
    const QList<QMPagePtr> all = allPages();
    // Built once, so each page is found by a hash lookup instead of a walk through the whole
    // document.
    QHash<const QMPage *, qsizetype> index;
    for (qsizetype i = 0; i < all.size(); ++i)
        index.insert(all[i].get(), i);
    for (const QMPagePtr &page : pages) {
        const auto found = index.constFind(page.get());
        if (found != index.constEnd())
            positions.append(found.value());
    }
    return positions;
}

// ---- The progress sheet -------------------------------------------------------------

QMProgressController &MyDocument::progressController()
{
    // Each call dismisses and replaces the previous controller, so a reference from an earlier
    // call is no longer valid. To reach the present one, use currentProgressController(), which
    // may give null.
    if (m_progressController)
        m_progressController->dismiss();
    m_progressController = std::make_unique<QMProgressController>();
    return *m_progressController;
}

QMProgressController *MyDocument::currentProgressController() const
{
    return m_progressController.get();
}

void MyDocument::showProgressSheet(const QString &message)
{
    progressController().prime(window(), message, 0.25);
}

void MyDocument::showProgressSheetImmediately(const QString &message)
{
    progressController().prime(window(), message, 0);
}

void MyDocument::showProgressSheetWithCancel(const QString &message)
{
    QMProgressController &controller = progressController();
    // Set on a controller made just now, so no cancel action of an earlier sheet can remain.
    // Capturing this is enough because the document owns the controller.
    controller.setCancelAction([this] { exportCancelledHandler(); });
    controller.prime(window(), message, 0.25);
}

// On another thread the message is posted and not waited for, so a worker is not held up by the
// sheet. The controller is looked at only once the main thread runs the call, and the QPointer
// covers a document deleted by then. Without a controller the message is dropped.
void MyDocument::setProgressMessage(const QString &message)
{
    if (platform::MainThread::isCurrent()) {
        if (m_progressController)
            m_progressController->setMessage(message);
        return;
    }
    platform::MainThread::invokeLater([self = QPointer<MyDocument>(this), message] {
        if (self && self->m_progressController)
            self->m_progressController->setMessage(message);
    });
}

void MyDocument::hideProgressSheet()
{
    // The controller is dismissed but kept, until progressController() replaces it or
    // finishExports() frees it.
    if (m_progressController)
        m_progressController->dismiss();
}

// ---- Pages --------------------------------------------------------------------------------

QList<QMPagePtr> MyDocument::changedPages() const
{
    QList<QMPagePtr> changed;
    for (const QMPagePtr &page : allPages())
        if (page->attributes()->changed())
            changed.append(page);
    return changed;
}

QMPage *MyDocument::currentlySelectedPage() const
{
    return m_currentlySelectedPage;
}

void MyDocument::setCurrentlySelectedPage(QMPage *page)
{
    m_currentlySelectedPage = page;
}

// ---- Before a run ---------------------------------------------------------------------------

bool MyDocument::confirmChangedPagesWithUser(bool publish, bool checkForUnchanged)
{
    const QString title = localized(publish ? "PublishSite" : "SiteExport");
    if (allPages().isEmpty()) {
        QMAlert::runInfoAlert(title, localized(publish ? "NoPagesToPublish" : "NoPagesToExport"));
        return false;
    }
    const bool neverSaved = documentPath().isEmpty();
    if (neverSaved || isDocumentEdited()) {
        const int answer = QMAlert::runInfoAlertOKCancelAlternate(
            title, localized(neverSaved ? "HasNotBeenSaved" : "UnsavedEdits"), localized("DontSave"));
        // Goes on with the document as it is in memory, and without the question about unchanged
        // pages below.
        if (answer == QMAlert::kAlternateReturn)
            return true;
        // The queued save repeats the command later, so this attempt ends with false just as a
        // cancelled one does.
        if (answer == QMAlert::kDefaultReturn)
            saveDocumentThenResume(publish);
        return false;
    }
    // The last question is put only when the caller wants the check and no page is marked as
    // changed.
    if (!checkForUnchanged || !changedPages().isEmpty())
        return true;
    return QMAlert::runInfoAlertOKCancel(title, localized(publish ? "NoPagesHaveChanged" : "NoPagessHaveChangedExport"))
        == QMAlert::kDefaultReturn;
}

void MyDocument::saveDocumentThenResume(bool publish)
{
    // The command has returned by the time the save runs; a save that did not
    // happen ends it silently.
    platform::MainThread::invokeLater([self = QPointer<MyDocument>(this), publish] {
        if (!self)
            return;
        QString path = self->documentPath();
        // A document without a path needs a place first; the site title with ".qmsw" is the
        // suggested name, and an empty answer drops the whole request.
        if (path.isEmpty())
            path = self->userInterface().chooseSaveLocation(self->siteTitle() + QStringLiteral(".qmsw"));
        if (path.isEmpty())
            return;
        platform::Error error;
        if (!self->saveToPath(path, &error)) {
            QMErrorReporter::reportError(error.toString(), localized("Error saving document"));
            return;
        }
        // Issues the command again now that the document is saved; m_exportAll picks between the
        // two kinds of export.
        if (publish)
            self->publishSite(false);
        else if (self->m_exportAll)
            self->exportAllCommand(false);
        else
            self->exportCommand(false);
    });
}

// ---- Opening the result -------------------------------------------------------------------

void MyDocument::openURLWithHandler(const QUrl &url, const QString &handler)
{
    if (!url.isValid() || url.isEmpty()) {
        platform::log(QStringLiteral("Nil url"));
        return;
    }
    // The handler is the path of an application on disk, not an identifier, which is why its
    // existence can be tested here.
    if (handler.isEmpty() || !QFileInfo::exists(handler)) {
        platform::log(QStringLiteral("Handler at '%1' doesn't exist").arg(handler));
        return;
    }
    if (const platform::MaybeError error = platform::Workspace::openURL(url, QUrl::fromLocalFile(handler)))
        platform::log(QStringLiteral("LSOpenFromURLSpec: %1 (%2)").arg(error->code).arg(error->description));
}

void MyDocument::openFileWithHandler(const QString &path, const QString &handler)
{
    // An empty path turns into an empty URL, which openURLWithHandler() logs and ignores.
    openURLWithHandler(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path), handler);
}

// ---- Cancel and the end of a run ----------------------------------------------------------

void MyDocument::exportCancelledHandler()
{
    setProgressMessage(QStringLiteral("Cancelling..."));
    if (m_export->exporter)
        m_export->exporter->cancel();
    // The request goes to the plugin of each page, whether or not that page is part of the run. A
    // page without a plugin, or one whose plugin answers false, is just logged.
    for (const QMPagePtr &page : allPages()) {
        const QMPluginPtr plugin = page->plugin();
        if (!plugin || !plugin->cancelExport())
            platform::log(QStringLiteral("Page '%1' doesn't respond to the cancelExport selector").arg(page->title()));
    }
}

// Ends a run: the sheet goes first, then the follow-up for the run's mode, and the exporter last.
// A request without a param arrives as an empty map and is treated like a publish, with nothing to
// open.
void MyDocument::exportCompletionHandler(const QVariantMap &completion)
{
    hideProgressSheet();
    const QVariantMap request = completion.value(kParam).toMap();
    const QString mode = request.value(QStringLiteral("mode")).toString();
    if (request.isEmpty() || mode == QMExporterModes::kPublish) {
        // Nothing more: the publish's own step has run before this one.
    } else if (mode == QMExporterModes::kPreview) {
        // The cast gives null when the request names no page or another kind of object, and then
        // no mark is cleared.
        if (auto *page = qobject_cast<QMPage *>(request.value(QStringLiteral("page")).value<QObject *>()))
            page->attributes()->setChangedSinceLastPreview(false);
    } else {
        const platform::UserDefaults &defaults = platform::UserDefaults::standard();
        const std::optional<QString> handler = defaults.stringForKey(QStringLiteral("PreviewAfterExportHandler"));
        const QMExporter *exporter = m_export->exporter.get();
        // The result is opened only after a successful, uncancelled export, with the preference on
        // and an application chosen.
        if (exporter && exporter->success() && !exporter->cancelled() && defaults.boolForKey(QStringLiteral("PreviewAfterExport"))
            && handler && !handler->isEmpty()) {
            const QString path = request.value(QStringLiteral("path")).toString();
            const QString root = request.value(QStringLiteral("root")).toString();
            const QString name = request.value(QStringLiteral("name")).toString();
            if (model().previewAfterExportRelativeToBaseURL()) {
                // URL punctuation stays as it is. The percent sign is among the kept characters,
                // so a base URL that already contains %20 does not end up with %2520.
                const QString base = QString::fromLatin1(QUrl::toPercentEncoding(siteBaseURL(), ":/?#[]@!$&'()*+,;=%~"));
                if (!base.isEmpty() && !path.isEmpty() && !root.isEmpty() && !name.isEmpty() && path.startsWith(root)) {
                    // Maps the exported file to its place on the site. With root "/out", path
                    // "/out/blog" and name "index.html" this gives "/blog/index.html", and the
                    // loop below strips the leading slash. cleanPath() also folds the double slash
                    // that a path ending in one would leave.
                    QString relative = QDir::cleanPath(path.mid(root.size()) + QLatin1Char('/') + name);
                    while (relative.startsWith(QLatin1Char('/')))
                        relative.remove(0, 1);
                    // Unlike the base, this is a raw file path, so a literal percent sign must
                    // become %25; only the separators are kept.
                    const QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(relative, "/"));
                    const QString joined = base.endsWith(QLatin1Char('/')) ? base + escaped : base + QLatin1Char('/') + escaped;
                    // Strict mode makes a malformed address invalid instead of correcting it, and
                    // openURLWithHandler() then logs it.
                    openURLWithHandler(QUrl(joined, QUrl::StrictMode), *handler);
                }
            } else {
                openFileWithHandler(QDir(path).filePath(name), *handler);
            }
        }
    }
    // Last, because the code above still asks the exporter how the run went. From here on another
    // run may start.
    destroyExporter();
}

void MyDocument::completePagePreview(const QVariantMap &completion)
{
    // The param is the application to show the page with; without one the preview files are left
    // unopened. The file name is appended directly, so the directory has to end in a slash.
    const QString handler = completion.value(kParam).toString();
    if (!handler.isEmpty())
        openFileWithHandler(previewDirectory() + QStringLiteral("index.html"), handler);
}

void MyDocument::completeExportToDefaultLocation(const QVariantMap &completion)
{
    // With no stored application the handler is empty, and the open call only logs it. Unlike
    // exportCompletionHandler(), this step does not look at the PreviewAfterExport switch.
    const QString handler = platform::UserDefaults::standard().stringForKey(QStringLiteral("PreviewAfterExportHandler")).value_or(QString());
    if (model().previewAfterExportRelativeToBaseURL())
        openURLWithHandler(QUrl(siteBaseURL()), handler);
    else
        openFileWithHandler(completion.value(kParam).toString(), handler);
}

// ---- Folders and closing --------------------------------------------------------------------

QString MyDocument::documentTemporaryFolder() const
{
    return QStringLiteral("document-%1").arg(m_documentNumber);
}

QString MyDocument::previewDirectory()
{
    // Made on first use and then remembered. A failure leaves the path empty, so the next call
    // tries again.
    if (m_previewDirectory.isEmpty())
        m_previewDirectory = QMAbstractPlugin::tempFilesDirectory(QStringLiteral("QMDocumentPagePreview/"),
                                                                  documentTemporaryFolder())
                                 .value_or(QString());
    return m_previewDirectory;
}

QString MyDocument::publishDirectory()
{
    // Not remembered, unlike the preview directory: each call asks for the folder anew.
    return QMAbstractPlugin::tempFilesDirectory(QStringLiteral("QMPublishing"), documentTemporaryFolder())
        .value_or(QString());
}

void MyDocument::removePreviewDirectory()
{
    // Removed only when it is ours: a folder inside the private temporary root.
    const QString preview = m_previewDirectory;
    const QString root = platform::TempRoot::shared().madePath();
    // Forgotten before the checks, so a later previewDirectory() asks for a folder again whatever
    // becomes of this one.
    m_previewDirectory.clear();
    // The added slash keeps a sibling such as "/tmp/root2" from passing as a folder inside
    // "/tmp/root", and cleanPath() resolves any ".." first.
    if (preview.isEmpty() || root.isEmpty() || !QDir::cleanPath(preview).startsWith(QDir::cleanPath(root) + QLatin1Char('/')))
        return;
    // A whole site's preview is thousands of files, each unlink a wait for the disk:
    // the folder leaves its place at once (renamed over an empty folder of the
    // root) and is removed on a thread of its own. Where it cannot move, it is
    // removed here.
    const QByteArray from = QFile::encodeName(QDir::cleanPath(preview));
    const FHOptionalString aside = TemporaryFilenames::temporaryDirectoryWithPrefix(QStringLiteral("ClosedPreview"));
    if (aside && ::rename(from.constData(), QFile::encodeName(*aside).constData()) == 0) {
        // The path is captured by value and the document not at all, since the thread can outlive
        // both this call and the document.
        platform::MainThread::detach([aside = *aside] {
            if (const platform::MaybeError failure = platform::removeItem(aside))
                platform::warning(QStringLiteral("Couldn't remove the closed preview %1: %2").arg(aside, failure->description));
        });
        return;
    }
    // The move failed, so the folder made to receive it is of no use and goes too.
    if (aside)
        platform::removeItem(*aside);
    QDir(preview).removeRecursively();
}

// Blocks the caller while a nested event loop keeps delivering the events a run needs to finish.
// There is no time limit: a run that does not end keeps this waiting.
void MyDocument::waitUntilIdle()
{
    // All three are needed: the exporter may be gone while a worker still runs, and a publish has
    // a state of its own.
    const auto idle = [this] {
        return !busy() && !m_export->workerRunning && !m_publishingController->isPublishing();
    };
    if (idle())
        return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (idle())
            loop.quit();
    });
    poll.start(10);
    loop.exec();
}

// Works in a fixed order: stop the sources of new work, cancel what is running, wait for it, then
// release folders, history and plugins. A call after the document has closed does nothing.
void MyDocument::close()
{
    if (m_closed)
        return;
    setCurrentThemeFileWatcher(nullptr);
    if (m_themeRefreshTimer)
        m_themeRefreshTimer->stop();
    cleanupWebViewUpdateTimer();
    if (busy())
        exportCancelledHandler();
    if (m_publishingController->isPublishing())
        m_publishingController->cancelPublishing();
    // Cancelling only asks. Without this wait the preview folder could be removed, and plugins
    // unloaded, while the run still uses them.
    waitUntilIdle();
    m_publishingController->hide();
    m_export->observers.clear();
    removePreviewDirectory();
    // The change count is not moved by this: clearingUndo makes the stack's observer take over the
    // new index without counting the steps.
    clearUndoHistory();
    m_closed = true;
    for (const QMPagePtr &page : allPages())
        page->unloadPluginOnDocumentClose();
}

void MyDocument::commitPendingEdits()
{
    // The cast gives null for a page without a plugin and for a plugin not based on
    // QMAbstractPlugin, and such pages are passed over.
    for (const QMPagePtr &page : allPages())
        if (auto *plugin = dynamic_cast<QMAbstractPlugin *>(page->plugin().get()))
            plugin->commitPendingEdits();
}
