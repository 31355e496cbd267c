// HTML mode of the styled-text view: the editable web view over a package.
#include "QMStyledTextView.h"

#include "QMWebView.h"

void QMStyledTextView::setupWebView() {}
void QMStyledTextView::webViewFinishedLoading() {}
void QMStyledTextView::sendToWebView(const char *) {}
FHHTMLPackagePtr QMStyledTextView::htmlPackage() const { return nullptr; }
void QMStyledTextView::setHTMLPackage(const FHHTMLPackagePtr &) {}
void QMStyledTextView::onUpgradeToHTML(QAction *) {}
