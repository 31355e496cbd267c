// Exporting the whole site, or its changed pages, into a folder on a worker, and
// the two checks before an export or a publish (folder clashes, base URL).

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"

#include "QMAlert.h"
#include "QMErrorReporter.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

QString str(const char *text)
{
    return QString::fromLatin1(text);
}

QString localized(const char *key)
{
    return QMDocumentStrings::localized(key);
}

const QString kExportInProgress = QStringLiteral("Export In Progress");
const QString kExportInProgressReason = QStringLiteral("An export is already in progress. Please wait until it is complete.");

}  // namespace

QList<QMPagePtr> MyDocument::pagesToExport() const
{
    if (m_exportAll)
        return {};
    return changedPages();
}

bool MyDocument::preflightSiteStructure(const QList<QMPagePtr> &pages)
{
    const QList<QMPagePtr> checked = pages.isEmpty() ? allPages() : pages;
    QList<QMPage *> clashing;
    QSet<QMPage *> seen;
    for (const QMPagePtr &page : checked) {
        const std::optional<QList<QMPage *>> collisions = QMSiteLayout::folderNameCollisions(page.get(), *this);
        if (!collisions)
            continue;
        for (QMPage *other : *collisions)
            if (!seen.contains(other)) {
                seen.insert(other);
                clashing.append(other);
            }
    }
    if (clashing.isEmpty())
        return true;
    QString message = localized("RenameFoldersBeforeExporting");
    for (const QMPage *page : clashing)
        message += QStringLiteral("%1\n").arg(page->title());
    QMAlert::runInfoAlert(localized("NameClashes"), message);
    return false;
}

void MyDocument::warnIfBaseURLNeeded() const
{
    if (!siteBaseURL().isEmpty())
        return;
    if (useFavicon())
        throw platform::Exception(localized("FaviconError"), localized("DefineBaseURLForFAVICON"));
    if (useWebClipIcon())
        throw platform::Exception(localized("WebClipIconError"), localized("DefineBaseURLForWebClipIcon"));
}

void MyDocument::exportSiteToPath(const QString &path, const QList<QMPagePtr> &pages, const QString &mode)
{
    if (busy())
        throw platform::Exception(kExportInProgress, kExportInProgressReason);
    warnIfBaseURLNeeded();

    QList<QMPagePtr> chosen;
    if (!m_exportAll)
        chosen = !pages.isEmpty() ? pages : changedPages();

    showProgressSheetWithCancel(QStringLiteral("%1 %2...").arg(localized("Exporting"), siteTitle()));
    QVariantList pageValues;
    for (const QMPagePtr &page : chosen)
        pageValues.append(QVariant::fromValue(static_cast<QObject *>(page.get())));
    const QVariantMap request{
        {str("pages"), pageValues},        {str("mode"), mode},
        {str("path"), path},               {str("root"), path},
        {str("name"), siteIndexFilename()}, {str("base"), siteBaseURL()},
    };
    appendExportCompletionAction(str("com_qmxp_exportCompletionHandler:"), request, true);
    setExportMode(mode);
    createExporter().setBaseURL(siteBaseURL());

    const QList<qsizetype> positions = snapshotPositions(chosen);
    m_export->workerRunning = true;
    platform::MainThread::detach([self = QPointer<MyDocument>(this), exporter = m_export->exporter.get(),
                                  snapshot = m_export->snapshot, positions, request, mode] {
        const QDateTime start = QDateTime::currentDateTime();
        platform::log(QStringLiteral("Site export started at %1").arg(start.toString(Qt::ISODateWithMs)));
        bool success = false;
        try {
            if (!snapshot->site().theme)
                throw platform::Exception(str("No Theme"), str("No theme has been selected"));
            // A run cancelled before it began writes nothing (a run clears the flag as it starts).
            if (!exporter->cancelled())
                success = exporter->exportSite(snapshot, positions, request.value(str("path")).toString(), mode);
        } catch (const platform::Exception &e) {
            QMErrorReporter::reportError(e.reason(), str("Error exporting site"));
        } catch (const std::exception &e) {
            QMErrorReporter::reportError(QString::fromLocal8Bit(e.what()), str("Error exporting site"));
        }
        platform::MainThread::invokeLater([self, success] {
            if (!self)
                return;
            self->m_export->workerRunning = false;
            self->runExportCompletionActions(success);
        });
        const QDateTime end = QDateTime::currentDateTime();
        platform::log(QStringLiteral("Site export finished at %1").arg(end.toString(Qt::ISODateWithMs)));
        platform::log(QStringLiteral("Site export duration is %1").arg(double(start.msecsTo(end)) / 1000.0, 0, 'f', 6));
    });
}

bool MyDocument::checkSiteDefaultExportDestination()
{
    const QString title = localized("DefaultExportDestination");
    const QString destination = model().siteDefaultExportDestination();
    if (destination.isEmpty()) {
        QMAlert::runInfoAlert(title, localized("SetDefaultExport"));
        return false;
    }
    const QFileInfo info(destination);
    if (!info.exists() || !info.isDir()) {
        QMAlert::runInfoAlert(title, QStringLiteral("%1 \"%2\" %3")
                                         .arg(localized(info.exists() ? "TheObjectAt" : "TheFolderAt"), destination,
                                              localized("SwitchToSiteSetup")));
        return false;
    }
    return true;
}

bool MyDocument::exportCommand(bool checkForUnchanged)
{
    try {
        if (!confirmChangedPagesWithUser(false, checkForUnchanged) || !preflightSiteStructure())
            return false;
        if (!checkSiteDefaultExportDestination())
            return false;
        exportSiteToPath(model().siteDefaultExportDestination(), {}, QMExporterModes::kExport);
        return true;
    } catch (const platform::Exception &e) {
        QMErrorReporter::reportError(e.reason(), str("Site Export Error"));
    } catch (const std::exception &e) {
        QMErrorReporter::reportError(QString::fromLocal8Bit(e.what()), str("Site Export Error"));
    }
    return false;
}

bool MyDocument::exportAllToFolder(const QString &folder, bool useAsDefault)
{
    if (folder.isEmpty())
        return false;
    try {
        if (useAsDefault)
            model().setSiteDefaultExportDestination(folder);
        exportSiteToPath(folder, {}, QMExporterModes::kExport);
        return true;
    } catch (const platform::Exception &e) {
        QMErrorReporter::reportError(e.reason(), str("Site Export Error"));
    } catch (const std::exception &e) {
        QMErrorReporter::reportError(QString::fromLocal8Bit(e.what()), str("Site Export Error"));
    }
    return false;
}
