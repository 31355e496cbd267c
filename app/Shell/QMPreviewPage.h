#pragma once
// The web page of a document's preview, on the confined preview profile.
//
// - It loads what the document hands it: a file of the document's preview folder
//   (shown through its qm-preview URL) or an offsite page's http or https address.
//   Anything else loads nothing. A load that has not ended after 60 s is stopped;
//   a failed or stopped-by-timeout load logs "Failed to load '%@' into web view: %@".
// - It keeps navigation live: a followed link to a page of the site that is not
//   the page last exported for a followed link (or whose file is not there yet)
//   is cancelled, and the page is exported afresh and loaded; once that load has
//   finished, the page is selected (the document's selection request), without
//   being exported again.
// - The document's own loads are told by their URL: the last URL it loaded.
//
// Main thread. Errors of the export it starts are reported, never raised.

#include "QMPage.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>
#include <optional>

class MyDocument;
class QWebEngineLoadingInfo;

// What the preview does with a navigation of its main frame.
struct QMPreviewLinkDecision {
    enum Action { Pass, Follow };
    Action action = Pass;
    QMPage *page = nullptr;  // the page to export and load when following
};

class QMPreviewPage : public QWebEnginePage {
    Q_OBJECT
public:
    static constexpr int kLoadTimeoutMilliseconds = 60 * 1000;

    explicit QMPreviewPage(MyDocument &document, QObject *parent = nullptr);
    ~QMPreviewPage() override;

    void loadURL(const QUrl &url);
    // Our own page for a site without pages (localised path format
    // "placholderURL_QM4" filled with the resources folder).
    void showPlaceholder();

    // The last URL the document had loaded (escaped as requested); empty for none.
    QUrl documentLoadURL() const { return m_documentLoad; }
    // The page last exported and loaded because a link to it was followed.
    QMPage *lastLivePreviewedPage() const { return m_lastLivePreviewedPage; }

    // What is requested for a URL the document hands over: the preview URL of a
    // file in its preview folder, an http or https address; none for anything else.
    static std::optional<QUrl> urlToLoad(const QUrl &url, const QString &previewDirectory, qint64 documentNumber);
    // The link decision for a main-frame navigation to `url`. `documentLoad` is the
    // document's last load; `pageAtPath` answers the page exported at a path below
    // the preview folder ("./" for the folder itself), `fileExists` whether a file
    // is there now; `lastFollowed` is the page last exported for a followed link.
    static QMPreviewLinkDecision decideNavigation(const QUrl &url, const QUrl &documentLoad, qint64 documentNumber,
                                                  const std::function<QMPage *(const QString &)> &pageAtPath,
                                                  const std::function<bool(const QString &)> &fileExists,
                                                  const QMPage *lastFollowed);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    void follow(QMPage *page);
    void loadingChangedHere(const QWebEngineLoadingInfo &info);
    void loadTimedOut();
    void selectFollowedPage();
    void forgetFollowedPage();

    MyDocument &m_document;
    QUrl m_documentLoad;
    quint64 m_documentLoads = 0;
    QPointer<QMPage> m_lastLivePreviewedPage;
    // The page exported for a followed link, selected when the load of `m_followedURL`
    // finishes (the URL is known once its export has handed it over).
    QPointer<QMPage> m_followedPage;
    QUrl m_followedURL;
    QTimer m_timeout;
};
