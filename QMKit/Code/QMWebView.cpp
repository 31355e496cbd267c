#include "QMWebView.h"

#include "FHHTMLPackage+Web.h"
#include "Platform/Log.h"

#include <QWebEnginePage>

QMWebView::QMWebView(QWidget *parent) : QWebEngineView(parent)
{
    FHHTMLPackageURLProtocol::installOnProfile(page()->profile());
}

QMWebEditView::QMWebEditView(QWidget *parent) : QMWebView(parent) {}

void QMWebEditView::applyMarkupAttributeToSelection(QObject *)
{
    platform::log(QStringLiteral("applyMarkupAttributeToSelection"));
}
