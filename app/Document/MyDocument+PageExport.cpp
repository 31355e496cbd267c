// Exporting one page (with or without its sub-pages) on a worker or on the
// calling thread, the preview of a page in the preview folder, and when the
// preview is brought up to date.

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"

#include "QMAlert.h"
#include "QMMediaExport.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/UserDefaults.h"

#include <QDir>

namespace {

// Previews are written under this name whatever the page's own file name is, so
// completeWebViewUpdate can find the result by the folder alone.
const QString kIndexHTML = QStringLiteral("index.html");

const QString kErrorExportingPage = QStringLiteral("Error exporting page");

// User defaults: document path -> whether its previews may run its PHP.
const QString kPHPInPreviewKey = QStringLiteral("PHPInPreviewDocuments");

// The folder part of a relative path ("" at the top).
QString folderPart(const QString &path)
{
    // "blog/entry.html" gives "blog", and "index.html" gives an empty string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

}  // namespace

// Prepares a run on the calling thread and hands it to startPageExportAsync, which exports there
// or on a worker. What is thrown while preparing reaches the caller; errors of the export itself
// are reported inside the run.
void MyDocument::exportPage(QMPage *page, const QString &directory, const QString &root, const QString &name,
                            bool includingChildren, const QString &mode, bool onBackgroundThread, bool quickLook)
{
    refuseWhenBusy();
    // startPageExportAsync reads these values back by the same keys, so both places must change
    // together. The page travels as a QObject pointer, which qobject_cast turns back into a QMPage
    // there.
    const QVariantMap request{
        {QStringLiteral("page"), QVariant::fromValue(static_cast<QObject *>(page))},
        {QStringLiteral("path"), directory},
        {QStringLiteral("root"), root},
        {QStringLiteral("name"), name},
        {QStringLiteral("descend"), includingChildren},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("base"), siteBaseURL()},
    };
    // Asked before the progress sheet shows.
    const bool runsPHP = mode != QMExporterModes::kPreview || mayRunPHPInPreview(page);
    // The sheet and the queued completion belong to a worker run only; a direct run finishes
    // before this method returns.
    if (onBackgroundThread) {
        showProgressSheetWithCancel(QMDocumentStrings::localized("ExportingSite").arg(siteTitle()));
        appendExportCompletionAction(QStringLiteral("com_qmxp_exportCompletionHandler:"), request, true);
    }
    QMExporter &exporter = createExporter();
    // The exporter has to be fully configured before the start below, since a worker may use it
    // from then on.
    exporter.setBaseURL(siteBaseURL());
    exporter.setRunsPHPInPreview(runsPHP);
    exporter.setQuickLook(quickLook);
    // While the mode is not empty, updateWebView leaves the preview alone, so a run does not set
    // off another one.
    setExportMode(mode);
    startPageExportAsync(request, onBackgroundThread);
}

// True also stands for "nothing to ask": the alert comes up only for a page whose extension is
// "php" in any case, in a document that processes PHP.
bool MyDocument::mayRunPHPInPreview(const QMPage *page)
{
    // Only a PHP page of a document that asks for PHP would run any.
    if (!page || !model().processPHP()
        || QMMediaExport::pathExtension(page->attributes()->filename()).toLower() != QLatin1String("php"))
        return true;
    // An answer given once holds for this document object, so later previews neither read the
    // defaults nor ask.
    if (m_export->runsPHPInPreview)
        return *m_export->runsPHPInPreview;
    // Answers are kept per document file, as its window's state is.
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    QVariantMap answers = defaults.dictionaryForKey(kPHPInPreviewKey).value_or(QVariantMap());
    const QString path = documentPath();
    // isValid separates a stored "no" from a path that has no entry; testing the boolean alone
    // would ask again after each refusal.
    if (!path.isEmpty() && answers.value(path).isValid()) {
        m_export->runsPHPInPreview = answers.value(path).toBool();
        return *m_export->runsPHPInPreview;
    }
    // The default button is the one that refuses, so confirming the alert without reading it runs
    // no PHP. Only the alternate button allows it.
    const int answer = QMAlert::runInfoAlert(QMDocumentStrings::localized("RunPHPInPreviewTitle").arg(displayName()),
                                             QMDocumentStrings::localized("RunPHPInPreviewMessage"),
                                             QMDocumentStrings::localized("DontRunPHP"),
                                             QMDocumentStrings::localized("RunPHP"));
    // An alert closed without a choice runs nothing and asks again next time.
    if (answer != QMAlert::kDefaultReturn && answer != QMAlert::kAlternateReturn)
        return false;
    m_export->runsPHPInPreview = answer == QMAlert::kAlternateReturn;
    // A document without a path keeps its answer in memory only, as there is no key to store it
    // under.
    if (!path.isEmpty()) {
        answers.insert(path, *m_export->runsPHPInPreview);
        defaults.setObject(answers, kPHPInPreviewKey);
    }
    return *m_export->runsPHPInPreview;
}

void MyDocument::startPageExportAsync(const QVariantMap &request, bool onBackgroundThread)
{
    qsizetype position = -1;
    const auto *page = qobject_cast<QMPage *>(request.value(QStringLiteral("page")).value<QObject *>());
    // The live page is turned into its position in the snapshot, because the run works on the
    // snapshot and must not touch the live page. A page that is not found leaves -1, which the
    // body reports.
    for (qsizetype i = 0; i < m_export->snapshotPages.size(); ++i)
        if (m_export->snapshotPages[i].get() == page)
            position = i;
    // The body captures no document pointer, so it can run while the document changes. The
    // snapshot and request are held by the body itself, but the exporter is a bare pointer that
    // m_export has to keep until the body ends.
    auto body = [exporter = m_export->exporter.get(), snapshot = m_export->snapshot, position, request] {
        bool success = false;
        // Exceptions end inside the body and leave success false, so a failed worker run still
        // reaches its completion on the main thread.
        reportingErrors(kErrorExportingPage, [&] {
            if (!snapshot->site().theme)
                throw platform::Exception(QStringLiteral("No Theme"), QStringLiteral("No theme has been selected"));
            if (position < 0)
                throw platform::Exception(QStringLiteral("Export Error"), QStringLiteral("The page is not part of this site"));
            // A run cancelled before it starts ends without success and without an error message.
            if (!exporter->cancelled())
                success = exporter->exportPage(snapshot, position, request.value(QStringLiteral("path")).toString(),
                                               request.value(QStringLiteral("root")).toString(),
                                               request.value(QStringLiteral("name")).toString(),
                                               request.value(QStringLiteral("descend")).toBool(),
                                               request.value(QStringLiteral("mode")).toString());
        });
        return success;
    };
    if (!onBackgroundThread) {
        // Nothing was queued: a queue run posted now could only meet the steps of a
        // later run and end it early.
        body();
        // Cleared here because no completion follows a direct run; otherwise updateWebView would
        // go on taking the export as running.
        setExportMode(QString());
        return;
    }
    // Set before the thread starts and cleared in the main-thread completion, so the main thread
    // never sees a started worker without the flag.
    m_export->workerRunning = true;
    // The document may be destroyed while the worker runs. The guarded pointer is only passed
    // through the worker and tested on the main thread. The lambda is mutable so that the body can
    // be moved out of it.
    platform::MainThread::detach([self = QPointer<MyDocument>(this), body = std::move(body)]() mutable {
        const bool success = body();
        // The body holds the snapshot, which shares the live plug-ins: it goes on the
        // main thread, with the completion.
        platform::MainThread::invokeLater([self, success, body = std::move(body)] {
            if (!self)
                return;
            self->m_export->workerRunning = false;
            // Stored before the completion actions run, so that those already find the new HTML
            // and warnings on the pages.
            self->storePageResults();
            self->runExportCompletionActions(success);
        });
    });
}

void MyDocument::storePageResults()
{
    if (!m_export->exporter)
        return;
    for (const QMPageExportResult &result : m_export->exporter->results()) {
        // Results name pages by snapshot position. value() answers a null pointer for a position
        // out of range, and that result is skipped.
        const QMPagePtr page = m_export->snapshotPages.value(result.page);
        if (!page)
            continue;
        page->setUntidiedHTML_(QString::fromUtf8(result.untidiedHTML));
        page->setTidiedHTML_(QString::fromUtf8(result.tidiedHTML));
        page->setErrorsAndWarnings(result.errorsAndWarnings);
    }
}

void MyDocument::previewPageAndLoad(QMPage *page, const QString &mode)
{
    if (!page)
        return;
    // An external page has nothing to export: its address is loaded directly, even during a run,
    // and a missing address loads an empty URL.
    if (page->isExternalPage()) {
        m_userInterface->loadURLIntoWebView(QUrl(page->externalPageURL().value_or(QString())));
        return;
    }
    // Refused before anything is queued: the steps would run at the end of the other run.
    refuseWhenBusy();
    const QString preview = previewDirectory();
    if (preview.isEmpty())
        throw platform::Exception(QStringLiteral("Export Error"), QStringLiteral("The preview folder could not be made"));
    // The preview repeats the site's folder structure: a page at "blog/entry.html" goes to the
    // "blog" folder below the root, a top-level page into the root itself.
    const QString relative = folderPart(siteLayout().pathToPage(page, index(), *this, false, false));
    const QString root = QDir::cleanPath(preview);
    // The parts are joined without a separator, so the preview path must end in a slash. With
    // "/tmp/p/", "blog" gives "/tmp/p/blog", while "../x" gives "/tmp/x" and is refused below. The
    // slash in that comparison keeps "/tmp/p2" from passing as a folder of "/tmp/p".
    const QString target = relative.isEmpty() ? root : QDir::cleanPath(preview + relative);
    // Stored names decide the folder: it has to stay inside the preview folder.
    if (target != root && !target.startsWith(root + QLatin1Char('/')))
        throw platform::Exception(QStringLiteral("Illegal Page Name"),
                                  QStringLiteral("The page \"%1\" has a folder name that leads outside the preview "
                                                 "folder: %2")
                                      .arg(page->title(), relative));
    // These steps are queued before the export starts, so that they are in place when it
    // completes. The last one carries the folder and file name that completeWebViewUpdate loads.
    appendExportCompletionAction(QStringLiteral("com_qmxp_exportCompletionHandler:"), QVariant(), true);
    appendExportCompletionAction(QStringLiteral("com_qmxp_stopPreviewProgress:"), QVariant(), true);
    appendExportCompletionAction(QStringLiteral("com_qmxp_completeWebViewUpdate:"),
                                 QVariantMap{{QStringLiteral("location"), target}, {QStringLiteral("filename"), kIndexHTML}}, false);
    try {
        exportPage(page, target, root, kIndexHTML, false, mode);
    } catch (...) {
        // Without this, the steps queued above would stay and run at the end of a later export.
        // The exception goes on to the caller, where updateWebView reports it.
        resetExportCompletionActions();
        throw;
    }
}

void MyDocument::completeWebViewUpdate(const QVariantMap &completion)
{
    // The dictionary queued by previewPageAndLoad arrives under "param".
    const QVariantMap update = completion.value(QStringLiteral("param")).toMap();
    const QString location = QStringLiteral("%1/%2").arg(update.value(QStringLiteral("location")).toString(),
                                                         update.value(QStringLiteral("filename")).toString());
    // An absolute path becomes a file URL, which keeps characters such as "#" as part of the name;
    // parsed as a URL, the rest would become a fragment. Anything else is taken as a URL already.
    m_userInterface->loadURLIntoWebView(location.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(QDir::cleanPath(location))
                                                                               : QUrl(location));
}

void MyDocument::updateWebView(const QString &mode)
{
    if (!exportMode().isEmpty())
        return;
    QMPage *page = currentlySelectedPage();
    if (!page) {
        platform::log(QStringLiteral("updateWebView: doesn't appear to be a currently selected page"));
        return;
    }
    // What previewPageAndLoad throws is reported here and goes no further, so callers need no
    // handler of their own.
    reportingErrors(kErrorExportingPage, [&] { previewPageAndLoad(page, mode); });
}

void MyDocument::scheduleWebViewUpdateIfRequired()
{
    // updateWebViewIfRequiredNow tests the same two modes, so a change to the set belongs in both
    // places.
    if (m_interfaceMode != 1 && m_interfaceMode != 2)
        return;
    m_export->webViewUpdateTimer.start();
}

void MyDocument::updateWebViewIfRequiredNow()
{
    if (m_interfaceMode == 1 || m_interfaceMode == 2)
        updateWebView();
}

void MyDocument::cleanupWebViewUpdateTimer()
{
    m_export->webViewUpdateTimer.stop();
}

void MyDocument::previewPageInExternalHandler(QMPage *page, const QString &handler)
{
    if (!page || handler.isEmpty())
        return;
    // Covers the refusal and the folder error as well as the export, so this method reports and
    // does not throw them.
    reportingErrors(kErrorExportingPage, [&] {
        refuseWhenBusy();
        const QString preview = previewDirectory();
        if (preview.isEmpty())
            throw platform::Exception(QStringLiteral("Export Error"), QStringLiteral("The preview folder could not be made"));
        appendExportCompletionAction(QStringLiteral("com_qmxp_completePagePreview:"), handler, false);
        try {
            // The preview folder is both target and root: the page goes to its top level whatever
            // its place in the site, unlike in previewPageAndLoad.
            exportPage(page, QDir::cleanPath(preview), QDir::cleanPath(preview), kIndexHTML, false,
                       QMExporterModes::kPreview);
        } catch (...) {
            // Drops the step queued above, then rethrows to the surrounding reportingErrors, which
            // shows the message.
            resetExportCompletionActions();
            throw;
        }
    });
}

void MyDocument::exportPageToDefaultLocation(QMPage *page, bool andChildren)
{
    if (!page || !checkSiteDefaultExportDestination())
        return;
    const QString location = pageLocationInDefaultExportLocation(page);
    // Splits the full location at its last slash: "/out/blog/entry.html" gives the folder
    // "/out/blog" and the name "entry.html". The site's destination is passed separately as the
    // root.
    const qsizetype slash = location.lastIndexOf(QLatin1Char('/'));
    reportingErrors(kErrorExportingPage, [&] {
        exportPage(page, location.left(slash), model().siteDefaultExportDestination(), location.mid(slash + 1),
                   andChildren, QMExporterModes::kExport);
    });
}
