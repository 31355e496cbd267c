// HTML mode of the styled-text view: the editable web view over a package.
#include "QMStyledTextView.h"

#include "QMAbstractPlugin.h"
#include "QMHTMLRendering.h"
#include "QMPluginProtocol.h"
#include "QMTextView.h"
#include "QMWebView.h"

#include <QFrame>
#include <QStackedWidget>
#include <QVBoxLayout>

void QMStyledTextView::setupWebView()
{
    // The stack's page holds a plain line box inset by 3 on every side, the web
    // view filling the box.
    auto *page = new QWidget(m_tabView);
    page->setObjectName(QStringLiteral("QMWebEditView"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(3, 3, 3, 3);
    auto *box = new QFrame(page);
    box->setFrameStyle(QFrame::Box | QFrame::Plain);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    m_webView = new QMWebEditView(box);
    m_webView->setEditable(true);
    boxLayout->addWidget(m_webView);
    pageLayout->addWidget(box);
    m_tabView->addWidget(page);
    m_webBox = page;
    connect(m_webView, &QMWebEditView::progressFinished, this, &QMStyledTextView::webViewFinishedLoading);
}

void QMStyledTextView::webViewFinishedLoading()
{
    m_htmlPackageToLoad.reset();
    postDidChangeModeNotification();
}

void QMStyledTextView::sendToWebView(const char *command)
{
    if (m_webView)
        m_webView->performEditingCommand(QString::fromLatin1(command));
}

FHHTMLPackagePtr QMStyledTextView::htmlPackage() const
{
    if (!isHTMLMode())
        return nullptr;
    if (m_htmlPackageToLoad)
        return m_htmlPackageToLoad;
    return m_webView ? m_webView->htmlPackage() : nullptr;
}

void QMStyledTextView::setHTMLPackage(const FHHTMLPackagePtr &package)
{
    setProsepaneMode(kHTMLMode);
    m_htmlPackageToLoad = package;
    // Returns once loaded; the mode is reported from webViewFinishedLoading() meanwhile.
    m_webView->loadHTMLPackage(package);
}

void QMStyledTextView::onUpgradeToHTML(QAction *)
{
    if (!isAttributedStringMode())
        return;
    const FHHTMLPackagePtr package = QMHTMLRendering::renderAttributedStringToHTMLPackage(
        m_textView->attributedString(), QMPageForPlugin(plugin()), QMExportModeConvertingForWebViewDOM);
    if (package)
        setHTMLPackage(package);
}
