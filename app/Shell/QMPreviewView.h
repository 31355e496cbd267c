#pragma once
// The preview of one document's pages: a web view over a QMPreviewPage, which
// shows only the document's preview folder (through the confined qm-preview
// scheme) and offsite http and https pages, and follows links to the site's pages.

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

    QMPreviewPage *previewPage() const { return m_page; }

    // Before the application object exists.
    static void registerURLScheme();

private:
    MyDocument &m_document;
    QMPreviewPage *m_page = nullptr;
};
