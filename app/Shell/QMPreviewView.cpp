#include "QMPreviewView.h"

#include "MyDocument.h"
#include "QMPreviewPage.h"
#include "QMPreviewScheme.h"

QMPreviewView::QMPreviewView(MyDocument &document, QWidget *parent) : QWebEngineView(parent), m_document(document) {}

QMPreviewView::~QMPreviewView() = default;

QMPreviewPage *QMPreviewView::previewPage()
{
    if (!m_page) {
        m_page = new QMPreviewPage(m_document, this);
        setPage(m_page);
    }
    return m_page;
}

void QMPreviewView::loadURL(const QUrl &url)
{
    previewPage()->loadURL(url);
}

void QMPreviewView::showPlaceholder()
{
    previewPage()->showPlaceholder();
}

void QMPreviewView::showEvent(QShowEvent *event)
{
    // Before the view would make a page of its own on the default profile.
    previewPage();
    QWebEngineView::showEvent(event);
}

void QMPreviewView::registerURLScheme()
{
    QMPreviewScheme::registerScheme();
}
