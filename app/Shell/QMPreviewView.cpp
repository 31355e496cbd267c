#include "QMPreviewView.h"

#include "MyDocument.h"
#include "QMPreviewPage.h"
#include "QMPreviewScheme.h"

#include <QPointer>

QMPreviewView::QMPreviewView(MyDocument &document, QWidget *parent) : QWebEngineView(parent), m_document(&document) {}

QMPreviewView::~QMPreviewView() = default;

QMPreviewPage *QMPreviewView::previewPage()
{
    if (!m_page) {
        m_page = new QMPreviewPage(*m_document, this);
        setPage(m_page);
    }
    return m_page;
}

void QMPreviewView::setDocument(MyDocument &document)
{
    if (&document == m_document)
        return;
    m_document = &document;
    if (!m_page)
        return;
    // The old page reads the old document: it goes now, not with the view (setPage
    // deletes a page that is the view's child).
    QPointer<QMPreviewPage> old = m_page;
    old->triggerAction(QWebEnginePage::Stop);
    m_page = nullptr;
    previewPage();
    delete old.data();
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
