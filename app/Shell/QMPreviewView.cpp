#include "QMPreviewView.h"

#include "MyDocument.h"
#include "QMPreviewPage.h"
#include "QMPreviewScheme.h"

QMPreviewView::QMPreviewView(MyDocument &document, QWidget *parent)
    : QWebEngineView(parent), m_document(document), m_page(new QMPreviewPage(document, this))
{
    setPage(m_page);
}

QMPreviewView::~QMPreviewView() = default;

void QMPreviewView::loadURL(const QUrl &url)
{
    m_page->loadURL(url);
}

void QMPreviewView::showPlaceholder()
{
    m_page->showPlaceholder();
}

void QMPreviewView::registerURLScheme()
{
    QMPreviewScheme::registerScheme();
}
