/*
 * Renders a styled text to an HTML package, either with export parameters and the value left
 * alone, or in place for the web view; an empty value gives no package.
 */
#include "QMStyledText.h"

#include "QMHTMLRendering.h"

FHHTMLPackagePtr QMStyledText::renderWithPage(const QM40Page *page, const QMExportParameters &parameters) const
{
    const Field held = field();
    if (held.string)
        return QMHTMLRenderingSupport::renderWithPage(attributedString(), page, parameters);
    if (held.package)
        return QMHTMLRenderingSupport::renderWithPage(held.package, page, parameters);
    return nullptr;
}

bool QMStyledText::convertToHTMLPackageWithPage(const QM40Page *page)
{
    const Field held = field();
    if (held.package)
        return true;
    if (!held.string)
        return false;
    const FHHTMLPackagePtr package =
        QMHTMLRendering::renderAttributedStringToHTMLPackage(attributedString(), page, QMExportModeConvertingForWebViewDOM);
    if (!package)
        return false;
    // The setter replaces both members at once, so the value stops holding its styled string here.
    setHtmlPackage(package);
    return true;
}
