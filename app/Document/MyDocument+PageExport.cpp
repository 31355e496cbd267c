// Exporting one page (with or without its sub-pages) on a worker or on the
// calling thread, the preview of a page in the preview folder, and when the
// preview is brought up to date.

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"

#include "QMErrorReporter.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QDir>

namespace {

QString str(const char *text)
{
    return QString::fromLatin1(text);
}

const QString kIndexHTML = QStringLiteral("index.html");

void reportPageError(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const platform::Exception *>(&error))
        QMErrorReporter::reportError(e->reason(), str("Error exporting page"));
    else
        QMErrorReporter::reportError(QString::fromLocal8Bit(error.what()), str("Error exporting page"));
}

// The folder part of a relative path ("" at the top).
QString folderPart(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

}  // namespace

void MyDocument::exportPage(QMPage *page, const QString &directory, const QString &root, const QString &name,
                            bool includingChildren, const QString &mode, bool onBackgroundThread)
{
    if (busy())
        throw platform::Exception(str("Export In Progress"),
                                  str("An export is already in progress. Please wait until it is complete."));
    const QVariantMap request{
        {str("page"), QVariant::fromValue(static_cast<QObject *>(page))},
        {str("path"), directory},
        {str("root"), root},
        {str("name"), name},
        {str("descend"), includingChildren},
        {str("mode"), mode},
        {str("base"), siteBaseURL()},
    };
    if (onBackgroundThread) {
        showProgressSheetWithCancel(QMDocumentStrings::localized("ExportingSite").arg(siteTitle()));
        appendExportCompletionAction(str("com_qmxp_exportCompletionHandler:"), request, true);
    }
    createExporter().setBaseURL(siteBaseURL());
    setExportMode(mode);
    startPageExportAsync(request, onBackgroundThread);
}

void MyDocument::startPageExportAsync(const QVariantMap &request, bool onBackgroundThread)
{
    qsizetype position = -1;
    const auto *page = qobject_cast<QMPage *>(request.value(str("page")).value<QObject *>());
    for (qsizetype i = 0; i < m_export->snapshotPages.size(); ++i)
        if (m_export->snapshotPages[i].get() == page)
            position = i;
    auto body = [exporter = m_export->exporter.get(), snapshot = m_export->snapshot, position, request] {
        try {
            if (!snapshot->site().theme)
                throw platform::Exception(str("No Theme"), str("No theme has been selected"));
            if (position < 0)
                throw platform::Exception(str("Export Error"), str("The page is not part of this site"));
            if (exporter->cancelled())
                return false;
            return exporter->exportPage(snapshot, position, request.value(str("path")).toString(),
                                        request.value(str("root")).toString(), request.value(str("name")).toString(),
                                        request.value(str("descend")).toBool(), request.value(str("mode")).toString());
        } catch (const std::exception &e) {
            reportPageError(e);
        }
        return false;
    };
    if (!onBackgroundThread) {
        // Nothing was queued: a queue run posted now could only meet the steps of a
        // later run and end it early.
        body();
        setExportMode(QString());
        return;
    }
    m_export->workerRunning = true;
    platform::MainThread::detach([self = QPointer<MyDocument>(this), body = std::move(body)] {
        const bool success = body();
        platform::MainThread::invokeLater([self, success] {
            if (!self)
                return;
            self->m_export->workerRunning = false;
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
    if (page->isExternalPage()) {
        m_userInterface->loadURLIntoWebView(QUrl(page->externalPageURL().value_or(QString())));
        return;
    }
    // Refused before anything is queued: the steps would run at the end of the other run.
    if (busy())
        throw platform::Exception(str("Export In Progress"),
                                  str("An export is already in progress. Please wait until it is complete."));
    const QString preview = previewDirectory();
    if (preview.isEmpty())
        throw platform::Exception(str("Export Error"), str("The preview folder could not be made"));
    const QString relative = folderPart(siteLayout().pathToPage(page, index(), *this, false, false));
    const QString target = relative.isEmpty() ? QDir::cleanPath(preview) : QDir::cleanPath(preview + relative);
    appendExportCompletionAction(str("com_qmxp_exportCompletionHandler:"), QVariant(), true);
    appendExportCompletionAction(str("com_qmxp_stopPreviewProgress:"), QVariant(), true);
    appendExportCompletionAction(str("com_qmxp_completeWebViewUpdate:"),
                                 QVariantMap{{str("location"), target}, {str("filename"), kIndexHTML}}, false);
    try {
        exportPage(page, target, QDir::cleanPath(preview), kIndexHTML, false, mode);
    } catch (...) {
        resetExportCompletionActions();
        throw;
    }
}

void MyDocument::completeWebViewUpdate(const QVariantMap &completion)
{
    const QVariantMap update = completion.value(str("param")).toMap();
    const QString location = QStringLiteral("%1/%2").arg(update.value(str("location")).toString(),
                                                         update.value(str("filename")).toString());
    m_userInterface->loadURLIntoWebView(location.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(QDir::cleanPath(location))
                                                                               : QUrl(location));
}

void MyDocument::updateWebView(const QString &mode)
{
    if (!exportMode().isEmpty())
        return;
    QMPage *page = currentlySelectedPage();
    if (!page) {
        platform::log(str("updateWebView: doesn't appear to be a currently selected page"));
        return;
    }
    try {
        previewPageAndLoad(page, mode);
    } catch (const std::exception &e) {
        reportPageError(e);
    }
}

void MyDocument::scheduleWebViewUpdateIfRequired()
{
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
    try {
        if (busy())
            throw platform::Exception(str("Export In Progress"),
                                      str("An export is already in progress. Please wait until it is complete."));
        const QString preview = previewDirectory();
        if (preview.isEmpty())
            throw platform::Exception(str("Export Error"), str("The preview folder could not be made"));
        appendExportCompletionAction(str("com_qmxp_completePagePreview:"), handler, false);
        try {
            exportPage(page, QDir::cleanPath(preview), QDir::cleanPath(preview), kIndexHTML, false,
                       QMExporterModes::kPreview);
        } catch (...) {
            resetExportCompletionActions();
            throw;
        }
    } catch (const std::exception &e) {
        reportPageError(e);
    }
}

void MyDocument::exportPageToDefaultLocation(QMPage *page, bool andChildren)
{
    if (!page || !checkSiteDefaultExportDestination())
        return;
    const QString location = pageLocationInDefaultExportLocation(page);
    const qsizetype slash = location.lastIndexOf(QLatin1Char('/'));
    try {
        exportPage(page, location.left(slash), model().siteDefaultExportDestination(), location.mid(slash + 1),
                   andChildren, QMExporterModes::kExport);
    } catch (const std::exception &e) {
        reportPageError(e);
    }
}
