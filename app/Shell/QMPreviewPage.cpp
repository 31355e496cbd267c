/*
 * Shows a document's preview in the web engine and turns clicks on links to the site's own pages
 * into a fresh export of the target. loadURL records what it requests in m_documentLoad and
 * m_documentLoads before loading, and the navigation and loading callbacks are matched against
 * that record. A followed link runs from acceptNavigationRequest through decideNavigation to
 * follow, which notes the page it waits for. loadingChangedHere then selects that page once its
 * own load has succeeded, or forgets it on failure.
 */
#include "QMPreviewPage.h"

#include "MyDocument.h"
#include "QMErrorReporter.h"
#include "QMExporter.h"
#include "QMPage.h"
#include "QMPreviewScheme.h"
#include "QMSiteLayout.h"

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QWebEngineLoadingInfo>

namespace {

const QString kErrorExportingPage = QStringLiteral("Error exporting page");

// The same load, whatever its fragment and its "+" escapes.
bool sameLoad(const QUrl &a, const QUrl &b)
{
    // An empty URL stands for "nothing loaded" or "nothing awaited", so two empty ones must not
    // count as a match.
    if (a.isEmpty() || b.isEmpty())
        return false;
    const auto form = [](const QUrl &url) {
        return QMPreviewScheme::plusEscapedURL(url).adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    };
    return form(a) == form(b);
}

void logLoadFailure(const QUrl &url, const QString &reason)
{
    // The two-argument arg() fills both markers in one pass. With chained calls, a "%20" inside
    // the URL would be taken for a place marker.
    platform::log(QStringLiteral("Failed to load '%1' into web view: %2").arg(url.toString(), reason));
}

}  // namespace

QMPreviewPage::QMPreviewPage(MyDocument &document, QObject *parent)
    : QWebEnginePage(QMPreviewScheme::profile(), parent), m_document(document)
{
    // The scheme handler finds the preview folder through this registration, so it has to precede
    // the first load.
    QMPreviewScheme::addDocument(document);
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kLoadTimeoutMilliseconds);
    connect(&m_timeout, &QTimer::timeout, this, &QMPreviewPage::loadTimedOut);
    connect(this, &QWebEnginePage::loadingChanged, this, &QMPreviewPage::loadingChangedHere);
}

QMPreviewPage::~QMPreviewPage() = default;

std::optional<QUrl> QMPreviewPage::urlToLoad(const QUrl &url, const QString &previewDirectory, qint64 documentNumber)
{
    if (url.isLocalFile()) {
        const std::optional<QUrl> preview = QMPreviewScheme::previewURLForFile(url, previewDirectory, documentNumber);
        if (!preview)
            return std::nullopt;
        return QMPreviewScheme::plusEscapedURL(*preview);
    }
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && url.isValid() && !url.host().isEmpty())
        return QMPreviewScheme::plusEscapedURL(url);
    return std::nullopt;
}

QMPreviewLinkDecision QMPreviewPage::decideNavigation(const QUrl &url, const QUrl &documentLoad, qint64 documentNumber,
                                                      const std::function<QMPage *(const QString &)> &pageAtPath,
                                                      const std::function<bool(const QString &)> &fileExists,
                                                      const QMPage *lastFollowed)
{
    // load() comes back through acceptNavigationRequest. Without this test the document's own load
    // of a page would be followed, exported and loaded again, without end. A link to a fragment of
    // the loaded page passes here too.
    if (sameLoad(url, documentLoad))
        return {};
    std::optional<QString> path = QMPreviewScheme::relativePath(url, documentNumber);
    if (!path)
        return {};
    // relativePath answers "" for the preview folder itself, while both callbacks expect "./".
    if (path->isEmpty())
        *path = QStringLiteral("./");
    QMPage *page = pageAtPath(*path);
    if (!page)
        return {};
    // Only the page followed last, with its file still present, passes without an export. Clicking
    // A, B and then A again exports three times, because B has replaced A as the last followed
    // page by then.
    if (!fileExists(*path) || page != lastFollowed)
        return {QMPreviewLinkDecision::Follow, page};
    return {};
}

void QMPreviewPage::loadURL(const QUrl &url)
{
    const std::optional<QUrl> target = urlToLoad(url, m_document.previewDirectory(), m_document.documentNumber());
    if (!target) {
        platform::warning(
            QStringLiteral("not loading '%1' into web view: only files of the preview and web pages are shown")
                .arg(url.toString()));
        return;
    }
    // Both are set before load(), since the navigation request it causes is compared with
    // m_documentLoad. The counter shows that a load happened even when the same URL is loaded
    // twice.
    m_documentLoad = *target;
    ++m_documentLoads;
    m_timeout.start();
    load(*target);
}

void QMPreviewPage::showPlaceholder()
{
    // A page still awaited must not be selected once the placeholder has taken its place, and no
    // timeout may fire for the load it replaces.
    forgetFollowedPage();
    m_documentLoad = QUrl();
    m_timeout.stop();
    const platform::Bundle &bundle = platform::Bundle::main();
    const QString path = bundle.localizedString(QStringLiteral("placholderURL_QM4"),
                                                QStringLiteral("%1/Placeholder/Placeholder.html"))
                             .arg(bundle.resourcePath());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        platform::warning(QStringLiteral("the placeholder page %1 cannot be read").arg(path));
    // Self-contained: it needs no base and reads nothing else.
    setHtml(QString::fromUtf8(file.readAll()));
}

bool QMPreviewPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    // Frames inside a page load as they are; only the main frame can lead to another page of the
    // site.
    if (!isMainFrame)
        return true;
    const QString folder = m_document.previewDirectory();
    const QMPreviewLinkDecision decision = decideNavigation(
        url, m_documentLoad, m_document.documentNumber(),
        [this](const QString &path) { return m_document.siteLayout().pageFromIndexFilePath(path, QString(), m_document); },
        [&folder](const QString &path) {
            // A folder's page is its index file.
            QString file = path == QLatin1String("./") ? QString() : path;
            // "./" becomes "index.html" and "blog/" becomes "blog/index.html". The name is
            // appended to the folder as it stands, so the folder has to end in "/".
            if (file.isEmpty() || file.endsWith(QLatin1Char('/')))
                file += QStringLiteral("index.html");
            return QFileInfo(folder + file).isFile();
        },
        m_lastLivePreviewedPage);
    if (decision.action == QMPreviewLinkDecision::Pass)
        return true;
    // Refusing the navigation leaves the old page showing until the export hands over its own
    // load.
    follow(decision.page);
    return false;
}

void QMPreviewPage::follow(QMPage *page)
{
    // A newer click replaces the one still waiting. The load count is taken before the export
    // starts, so that any load made from here on can be told apart.
    forgetFollowedPage();
    m_lastLivePreviewedPage = page;
    m_followedPage = page;
    const quint64 loadsBefore = m_documentLoads;
    const bool external = page->isExternalPage();
    try {
        m_document.previewPageAndLoad(page);
    } catch (const platform::Exception &e) {
        forgetFollowedPage();
        QMErrorReporter::reportError(e.reason(), kErrorExportingPage);
        return;
    } catch (const std::exception &e) {
        forgetFollowedPage();
        QMErrorReporter::reportError(QString::fromLocal8Bit(e.what()), kErrorExportingPage);
        return;
    }
    // The URL to wait for is the load the export's completion hands over; a failed
    // export hands none, and its page is then not selected.
    const auto bind = [this, page, loadsBefore](bool success) {
        // With 4 loads before, a count of 5 means a new URL was handed over and m_documentLoad
        // holds it. If another link was followed meanwhile, m_followedPage differs and neither
        // branch touches it. The captured page pointer is only compared, never dereferenced.
        if (m_followedPage == page && success && m_documentLoads != loadsBefore)
            m_followedURL = m_documentLoad;
        else if (m_followedPage == page)
            forgetFollowedPage();
    };
    // An external page is bound at once, without waiting for an export to complete; the load count
    // still tells whether anything was loaded.
    if (external)
        bind(true);
    else
        m_document.appendExportCompletionAction(
            QStringLiteral("followedPreviewLinkLoaded"),
            [self = QPointer<QMPreviewPage>(this), bind](MyDocument &, const QVariantMap &completion) {
                // The completion may run after this page is deleted, so the guarded pointer is
                // checked before bind touches any member.
                if (self)
                    bind(completion.value(QStringLiteral("success")).toBool());
            },
            QVariant(), true);
}

void QMPreviewPage::loadingChangedHere(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        // The load under way has ended, under whatever address it was redirected to.
        m_timeout.stop();
        // Success of some other load leaves the followed page waiting.
        if (m_followedPage && sameLoad(info.url(), m_followedURL))
            selectFollowedPage();
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // A failed or stopped load other than the document's latest must not stop the timer that
        // now guards the newer one.
        if (!sameLoad(info.url(), m_documentLoad))
            return;
        m_timeout.stop();
        // A stopped load is not logged here: loadTimedOut has already logged its own stop, and
        // other stops are no failure.
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            logLoadFailure(info.url(), info.errorString());
        if (sameLoad(info.url(), m_followedURL))
            forgetFollowedPage();
        return;
    }
}

void QMPreviewPage::loadTimedOut()
{
    logLoadFailure(m_documentLoad, QStringLiteral("The request timed out."));
    triggerAction(QWebEnginePage::Stop);
}

void QMPreviewPage::selectFollowedPage()
{
    // The page is copied before the members are cleared, and they are cleared before the
    // selection, so a load that the selection sets off finds nothing pending. The guarded pointer
    // is null if the page was deleted in the meantime.
    const QPointer<QMPage> page = m_followedPage;
    forgetFollowedPage();
    if (!page)
        return;
    // The page shows, freshly exported: the view switch its selection sets off must
    // not export it again (the document does not update the preview during a run).
    const bool holdMode = m_document.exportMode().isEmpty();
    // The mode is held only while the signal is emitted, which covers directly connected
    // receivers. A mode that was already set is left alone, both here and afterwards.
    if (holdMode)
        m_document.setExportMode(QMExporterModes::kPreview);
    emit m_document.selectPageRequested(page);
    if (holdMode)
        m_document.setExportMode(QString());
}

// Page and URL are cleared together, as the URL means nothing without its page.
// m_lastLivePreviewedPage stays, because decideNavigation still needs it.
void QMPreviewPage::forgetFollowedPage()
{
    m_followedPage.clear();
    m_followedURL = QUrl();
}
