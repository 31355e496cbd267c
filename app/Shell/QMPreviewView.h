#pragma once
// The preview of one document's pages: a web view over a QMPreviewPage, which
// shows only the document's preview folder (through the confined qm-preview
// scheme) and offsite http and https pages, and follows links to the site's pages.
//
// The page, and with it the web engine, is made on first use (a load, the
// placeholder, previewPage(), showing the view), so a window that never shows
// its preview starts no engine. Reach the page through previewPage(), which
// makes it, rather than page().

#include <QUrl>
#include <QWebEngineView>

class MyDocument;
class QMPreviewPage;

class QMPreviewView : public QWebEngineView {
    Q_OBJECT
public:
    explicit QMPreviewView(MyDocument &document, QWidget *parent = nullptr);
    ~QMPreviewView() override;

    // A file inside the document's preview folder, or an offsite page's http or
    // https address; anything else loads nothing.
    void loadURL(const QUrl &url);
    // The page shown for a site without pages.
    void showPlaceholder();

    QMPreviewPage *previewPage();
    // Shows `document` from now on (a revert's replacement): a page made for the old
    // one is stopped and replaced at once, else the new one waits for first use.
    void setDocument(MyDocument &document);

    // Before the application object exists.
    static void registerURLScheme();

protected:
    void showEvent(QShowEvent *event) override;

private:
    MyDocument *m_document;
    QMPreviewPage *m_page = nullptr;
};
