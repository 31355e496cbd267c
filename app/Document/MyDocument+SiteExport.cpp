// Exporting the whole site, or its changed pages, into a folder on a worker, and
// the two checks before an export or a publish (folder clashes, base URL).

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"

#include "QMAlert.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

using QMDocumentStrings::localized;

// Carries an export from the user's command to the files on disk. The commands refuse a second
// run, ask and check, then set m_exportAll, which exportSiteToPath reads to choose its pages, so
// the flag must be right before that call. The writing happens on a worker that uses a snapshot
// and page positions, and its result returns to the main thread, where the queued completion
// actions run. An empty page list means that no pages were picked out, so it has to be read
// together with m_exportAll.
QList<QMPagePtr> MyDocument::pagesToExport() const
{
    if (m_exportAll)
        return {};
    return changedPages();
}

bool MyDocument::preflightSiteStructure(const QList<QMPagePtr> &pages)
{
    // With no pages given, the whole site is checked, even if only the changed pages will be
    // exported.
    const QList<QMPagePtr> checked = pages.isEmpty() ? allPages() : pages;
    QList<QMPage *> clashing;
    QSet<QMPage *> seen;
    for (const QMPagePtr &page : checked) {
        const std::optional<QList<QMPage *>> collisions = QMSiteLayout::folderNameCollisions(page.get(), *this);
        // A page with no collision answer is passed over and does not fail the check.
        if (!collisions)
            continue;
        for (QMPage *other : *collisions)
            if (!seen.contains(other)) {
                // Two pages that clash with the same third page would otherwise put its title in
                // the message twice.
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
    // With a base URL set, neither icon can stop the export. Without one, the favicon is tested
    // first, so its message is the one shown when both icons are on.
    if (!siteBaseURL().isEmpty())
        return;
    if (useFavicon())
        throw platform::Exception(localized("FaviconError"), localized("DefineBaseURLForFAVICON"));
    if (useWebClipIcon())
        throw platform::Exception(localized("WebClipIconError"), localized("DefineBaseURLForWebClipIcon"));
}

void MyDocument::exportSiteToPath(const QString &path, const QList<QMPagePtr> &pages, const QString &mode)
{
    // Both checks leave by exception before the progress sheet is shown or an action is queued, so
    // a refused run has nothing to undo.
    refuseWhenBusy();
    warnIfBaseURLNeeded();

    QList<QMPagePtr> chosen;
    // m_exportAll wins over a list passed in. Otherwise the given pages are used, and an empty
    // list falls back to the changed pages.
    if (!m_exportAll)
        chosen = !pages.isEmpty() ? pages : changedPages();

    showProgressSheetWithCancel(QStringLiteral("%1 %2...").arg(localized("Exporting"), siteTitle()));
    QVariantList pageValues;
    for (const QMPagePtr &page : chosen)
        pageValues.append(QVariant::fromValue(static_cast<QObject *>(page.get())));
    const QVariantMap request{
        {QStringLiteral("pages"), pageValues},        {QStringLiteral("mode"), mode},
        {QStringLiteral("path"), path},               {QStringLiteral("root"), path},
        {QStringLiteral("name"), siteIndexFilename()}, {QStringLiteral("base"), siteBaseURL()},
    };
    // Queued before the worker starts, so the action is already in place however soon the run
    // ends.
    appendExportCompletionAction(QStringLiteral("com_qmxp_exportCompletionHandler:"), request, true);
    setExportMode(mode);
    createExporter().setBaseURL(siteBaseURL());

    // Page positions are worked out here, before the thread starts; the worker receives plain
    // numbers that refer to the snapshot and never the chosen live pages.
    const QList<qsizetype> positions = snapshotPositions(chosen);
    m_export->workerRunning = true;
    platform::MainThread::detach([self = QPointer<MyDocument>(this), exporter = m_export->exporter.get(),
                                  snapshot = m_export->snapshot, positions, request, mode]() mutable {
        const QDateTime start = QDateTime::currentDateTime();
        platform::log(QStringLiteral("Site export started at %1").arg(start.toString(Qt::ISODateWithMs)));
        bool success = false;
        // An exception inside, such as the missing theme, is reported and leaves success false.
        // Control still reaches the completion below, so a failed run ends in the same way as a
        // finished one.
        reportingErrors(QStringLiteral("Error exporting site"), [&] {
            if (!snapshot->site().theme)
                throw platform::Exception(QStringLiteral("No Theme"), QStringLiteral("No theme has been selected"));
            // A run cancelled before it began writes and announces nothing.
            if (!exporter->cancelled())
                success = exporter->exportSite(snapshot, positions, request.value(QStringLiteral("path")).toString(), mode);
        });
        // The snapshot shares the live plug-ins, QObjects that may own widgets: the
        // last reference to them may only go on the main thread, with the completion.
        platform::MainThread::invokeLater([self, success, snapshot = std::move(snapshot)] {
            // The document may have been closed while the worker ran; the guarded pointer is then
            // null and no action runs.
            if (!self)
                return;
            // Cleared before the actions run, so that an action already finds the worker finished.
            self->m_export->workerRunning = false;
            self->runExportCompletionActions(success);
        });
        const QDateTime end = QDateTime::currentDateTime();
        platform::log(QStringLiteral("Site export finished at %1").arg(end.toString(Qt::ISODateWithMs)));
        // Milliseconds are turned into seconds with six decimals: 1500 ms is logged as 1.500000.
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
        // Something that exists but is no folder is called an object in the message, and a missing
        // path is called a folder.
        QMAlert::runInfoAlert(title, QStringLiteral("%1 \"%2\" %3")
                                         .arg(localized(info.exists() ? "TheObjectAt" : "TheFolderAt"), destination,
                                              localized("SwitchToSiteSetup")));
        return false;
    }
    return true;
}

bool MyDocument::exportCommand(bool checkForUnchanged)
{
    bool started = false;
    reportingErrors(QStringLiteral("Site Export Error"), [&] {
        // A run under way: refused before any question.
        refuseWhenBusy();
        // A return in here only leaves the lambda; started stays false, and that is how the caller
        // learns that nothing began.
        if (!checkSiteDefaultExportDestination())
            return;
        // Set before the confirmation and the export, so that the export falls back to the changed
        // pages.
        m_exportAll = false;
        if (!confirmChangedPagesWithUser(false, checkForUnchanged) || !preflightSiteStructure())
            return;
        exportSiteToPath(model().siteDefaultExportDestination(), {}, QMExporterModes::kExport);
        started = true;
    });
    return started;
}

bool MyDocument::exportAllToFolder(const QString &folder, bool useAsDefault)
{
    // exportAllCommand comes back here only with a folder that is not empty, so the two methods
    // cannot call each other endlessly.
    if (folder.isEmpty())
        return exportAllCommand(true);
    return reportingErrors(QStringLiteral("Site Export Error"), [&] {
        if (useAsDefault)
            setSiteDefaultExportDestination(folder);
        m_exportAll = true;
        exportSiteToPath(folder, {}, QMExporterModes::kExport);
    });
}

bool MyDocument::exportAllCommand(bool checkForUnchanged)
{
    if (!reportingErrors(QStringLiteral("Site Export Error"), [this] { refuseWhenBusy(); }))
        return false;
    m_exportAll = true;
    if (!confirmChangedPagesWithUser(false, checkForUnchanged) || !preflightSiteStructure())
        return false;
    const QString destination = model().siteDefaultExportDestination();
    QString directory;
    QString name = siteTitle();
    if (!destination.isEmpty()) {
        // Cleaning drops a trailing slash, after which fileName() would be empty: "/sites/blog/"
        // gives the directory "/sites" and the name "blog".
        const QFileInfo info(QDir::cleanPath(destination));
        directory = info.path();
        name = info.fileName();
    }
    bool useAsDefault = useAsDefaultExportFolder();
    const QString chosen = userInterface().chooseExportFolder(directory, name, useAsDefault);
    // Stored before the test for a cancelled panel, so the check box setting is kept either way.
    setUseAsDefaultExportFolder(useAsDefault);
    if (chosen.isEmpty())
        return false;
    return exportAllToFolder(chosen, useAsDefault);
}
