// The toolbar and the commands of the styled-text view.
#include "QMStyledTextView.h"

#include "QMTextView.h"

void QMStyledTextView::setupTextToolbar() {}

QPixmap QMStyledTextView::horizontalBarImage() { return {}; }

void QMStyledTextView::onUnderline(QAction *) {}
void QMStyledTextView::onAddLink(QAction *) {}
void QMStyledTextView::onRemoveLink(QAction *) {}
void QMStyledTextView::applyWebSafeFont(QAction *) {}
void QMStyledTextView::onList(QAction *) {}
void QMStyledTextView::applyMarkupAttributeToSelection(QAction *) {}
void QMStyledTextView::alignLeft(QAction *) {}
void QMStyledTextView::alignCenter(QAction *) {}
void QMStyledTextView::alignRight(QAction *) {}
void QMStyledTextView::onIgnoreFormatting(QAction *) {}
void QMStyledTextView::onClearFormatting(QAction *) {}
void QMStyledTextView::onToggleSmartQuotes(QAction *) {}
void QMStyledTextView::onFontChange(QAction *) {}
void QMStyledTextView::onApplyHTMLAttribute(QAction *) {}
void QMStyledTextView::onAction(QAction *) {}
void QMStyledTextView::onColorPicker(QAction *) {}
bool QMStyledTextView::isEditable() const { return true; }
void QMStyledTextView::setEditable(bool) {}
