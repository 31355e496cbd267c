#pragma once
// One export run: the whole site, a list of pages, or one page (with or without
// its sub-pages) turned into a folder of pages and files through the theme.
//
// A run reads an immutable snapshot of the site (QMSiteSnapshot, taken on the main
// thread) whose themes are QMExportTheme records; it never reads the live model.
// It reports only through notifications posted synchronously on its own thread
// (names below; the object is the document given at construction, or the page:
// its live QMPage as a QObject, else its unique ID). A run's failure is a
// platform::Exception caught at the entry point: posted as an error notification,
// reported once through QMErrorReporter, and the entry point answers false.
//
// The user's folder is never destroyed:
//  - the plan refuses a page whose stored folder or file name would place it
//    outside the run's folder, and every run refuses a target at, inside or
//    around the site document's package, before anything is written;
//  - a linked target stays a link: the run goes to the folder it names;
//  - an "export" run that does not merge refuses a target that is neither missing,
//    empty, nor an earlier export (its ".qmmanifest.plist" at the top), before
//    anything is written, and checks again just before the exchange;
//  - a whole-site run that does not merge builds a hidden sibling staging folder
//    and swaps it in whole (renameat2 RENAME_EXCHANGE) only when complete; what
//    the earlier export did not make (hidden entries, and whatever is neither a
//    page's folder, a common folder nor a file of an old manifest) is first copied
//    into the new tree, so only the export is replaced; a target that is a mount
//    point, or whose parent cannot hold the staging folder, is refused before
//    rendering; a cancelled run removes the staging folder and leaves the target
//    as it was; a failed run leaves the target as it was and keeps the staging
//    folder;
//  - a listed or merging run makes each page's own entries (its page file, its
//    files, images and assets folders) under hidden names beside the live ones
//    and exchanges them in only when every page has succeeded; what pages share
//    and the manifests are written after that, and a file they replace is kept
//    aside until the run is over. The live site is untouched while pages render;
//    a run that fails or is cancelled leaves it as it was. Hidden entries a
//    killed run left are removed by the next run through their folder and never
//    carried into a whole-site export;
//  - a manifest that cannot be written fails the run (a staging run before its
//    exchange).
//
// Each folder's manifest is kept in memory and written once at the end of the run;
// theme files are copied once per run into the common folder.
//
// Pages are rendered side by side on render threads, a bounded number ahead of the
// run's thread, which commits them one by one in the one-thread order: it posts
// their notifications, hands over their results, keeps the manifests and the
// per-run records, and does whatever other pages may also write (common folders,
// theme files beside pages, files named by plug-ins). A render thread writes only
// into the page's own files, images and assets folders, and the page's own file
// when no other page of the run has it. So the files and notifications are those
// of a one-thread run; a failing page is reported when its turn comes.
//
// cancel() may come from any thread; everything else runs on the run's thread.

#include "QMExportTheme.h"
#include "QMManifestGenerator.h"
#include "QMSiteSnapshot.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace QMExporterNotifications {
inline const QString kSiteExportDidStart = QStringLiteral("com.fernhollow.quillmere.export.site.start");
inline const QString kPageExportDidStart = QStringLiteral("com.fernhollow.quillmere.export.page.start");
inline const QString kExportCancelled = QStringLiteral("com.fernhollow.quillmere.export.cancelled");
inline const QString kPageExportDidEnd = QStringLiteral("com.fernhollow.quillmere.export.page.end");
inline const QString kSiteExportDidEnd = QStringLiteral("com.fernhollow.quillmere.export.site.end");
inline const QString kSiteExportError = QStringLiteral("com.fernhollow.quillmere.export.site.error");
inline const QString kPageExportError = QStringLiteral("com.fernhollow.quillmere.export.page.error");
}  // namespace QMExporterNotifications

namespace QMExporterModes {
inline const QString kExport = QStringLiteral("export");
inline const QString kPublish = QStringLiteral("publish");
inline const QString kPreview = QStringLiteral("preview");
inline const QString kViewSourceCode = QStringLiteral("viewSourceCode");
inline const QString kConvertingForWebViewDOM = QStringLiteral("convertingForWebViewDOM");
}  // namespace QMExporterModes

// What one page's export produced for the window: stored on the page by the
// caller, on the main thread.
struct QMPageExportResult {
    qsizetype page = -1;
    QByteArray untidiedHTML;  // UTF-8
    QByteArray tidiedHTML;    // UTF-8
    QVariantList errorsAndWarnings;
};

class QMExporter {
public:
    explicit QMExporter(QObject *document = nullptr);
    ~QMExporter();
    QMExporter(const QMExporter &) = delete;
    QMExporter &operator=(const QMExporter &) = delete;

    bool consolidate() const { return m_consolidate; }
    void setConsolidate(bool consolidate) { m_consolidate = consolidate; }
    int consolidatedPathsStyle() const { return m_consolidatedPathsStyle; }
    void setConsolidatedPathsStyle(int style) { m_consolidatedPathsStyle = style; }
    bool mergeFolders() const { return m_mergeFolders; }
    void setMergeFolders(bool merge) { m_mergeFolders = merge; }
    // Previews normally keep common files beside each page; the document may ask for
    // them consolidated as in a real export.
    bool previewInPlace() const { return m_previewInPlace; }
    void setPreviewInPlace(bool inPlace) { m_previewInPlace = inPlace; }
    const QString &baseURL() const { return m_baseURL; }
    void setBaseURL(const QString &url) { m_baseURL = url; }
    // Whether page manifests of common folders carry digests ("OptimisePublishing").
    void setOptimisePublishing(bool optimise) { m_optimisePublishing = optimise; }
    // Whether a preview pipes the document's PHP pages through PHP (when the document
    // asks for it): the document sets it off until the user allowed its code to run.
    void setRunsPHPInPreview(bool runs) { m_runsPHPInPreview = runs; }
    // A quick look: pages get QMExportParameterKeys::kQuickLook and make nothing slow.
    void setQuickLook(bool quickLook) { m_quickLook = quickLook; }
    // Threads that render pages side by side; 0 (the default) is one per core and 1
    // renders on the run's own thread. The written files and the order of the
    // notifications are the same for any number.
    int renderThreads() const { return m_renderThreads; }
    void setRenderThreads(int threads) { m_renderThreads = threads < 0 ? 0 : threads; }

    void cancel() { m_cancelled.store(true); }
    bool cancelled() const { return m_cancelled.load(); }
    bool success() const { return m_success; }

    // Pages are positions in the snapshot's outline order; an empty list is the
    // whole site. True only when the run ended without an error, was not cancelled
    // and (with a staging folder) the new site replaced the target.
    bool exportSite(std::shared_ptr<const QMSiteSnapshot> site, const QList<qsizetype> &pages, const QString &path,
                    const QString &mode);
    // One page into `path` (its folder) below `root`, under `name`.
    bool exportPage(std::shared_ptr<const QMSiteSnapshot> site, qsizetype page, const QString &path,
                    const QString &root, const QString &name, bool includingChildren, const QString &mode);

    // Creates the folder (emptied first with `purge`); false when that failed.
    static bool createFolder(const QString &path, bool purge);

    // The page results of the last run, in the order the pages were exported. With
    // a handler set, each result goes to it as its page is written and none is kept.
    const std::vector<QMPageExportResult> &results() const { return m_results; }
    void setPageResultHandler(std::function<void(QMPageExportResult &&)> handler) { m_resultHandler = std::move(handler); }

    // The kind of a content package: 0 plain content, 1 sub-page substitutions,
    // 2 entire HTML, 3 data, 4 a file to copy.
    static int contentPackageType(const QVariant &content);

private:
    struct Run;
    struct PageJob;
    struct PageWork;

    bool exportSiteInner(Run &run, const QList<qsizetype> &pages, const QString &path);
    // The pages of a run in the order a one-thread run exports them, their folders
    // relative to the run's root. Raises, before anything is written, for a page
    // whose stored names would place it outside the root.
    void planPageTree(Run &run, qsizetype page, const QString &folder, const QString &name, bool includingChildren,
                      std::vector<PageJob> &jobs) const;
    // Renders the jobs (side by side when there are threads for it) and commits
    // them in order on the run's thread.
    void runJobs(Run &run, std::vector<PageJob> &jobs);
    // Everything of one page that touches only the page itself; what other pages
    // may touch as well is left in the job for commitPage.
    void renderPage(Run &run, PageJob &job);
    void commitPage(Run &run, PageJob &job);
    void exportOnePage(Run &run, PageJob &job);
    void writePageFiles(Run &run, PageJob &job, PageWork &work);
    QString exportLogo(Run &run, PageJob &job, const QString &filesFolderName, bool consolidate);
    void publishStaged(Run &run);
    void finishRun(Run &run);
    void beginRun();
    void post(const QString &name, const QVariant &object) const;
    QVariant pageObject(const QMSiteSnapshot &site, qsizetype page) const;

    QPointer<QObject> m_document;
    std::atomic<bool> m_cancelled{false};
    bool m_ranBefore = false;
    bool m_success = false;
    bool m_consolidate = true;
    bool m_mergeFolders = false;
    bool m_previewInPlace = false;
    int m_consolidatedPathsStyle = 0;
    int m_renderThreads = 0;
    bool m_optimisePublishing = true;
    bool m_runsPHPInPreview = true;
    bool m_quickLook = false;
    QString m_baseURL;
    std::vector<QMPageExportResult> m_results;
    std::function<void(QMPageExportResult &&)> m_resultHandler;
    std::unique_ptr<Run> m_run;
};
