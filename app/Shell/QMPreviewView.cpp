#include "QMPreviewView.h"

#include "MyDocument.h"

QMPreviewView::QMPreviewView(MyDocument &document, QWidget *parent) : QWebEngineView(parent), m_document(document)
{
}

QMPreviewView::~QMPreviewView() = default;

void QMPreviewView::loadURL(const QUrl &url)
{
    if (url.isLocalFile() || url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        load(url);
}

void QMPreviewView::showPlaceholder()
{
    setHtml(QString());
}

void QMPreviewView::registerURLScheme()
{
}
