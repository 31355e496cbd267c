#pragma once

#include <QUrl>
#include <QWebEngineView>

class MyDocument;

// The preview of one document's pages.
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

    // Before the application object exists.
    static void registerURLScheme();

private:
    MyDocument &m_document;
};
