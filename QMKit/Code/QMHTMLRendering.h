#pragma once
// Rendering styled text for a page: as an object that renders itself (the
// abstract QMHTMLRendering, which QMStyledText implements), and the class's entry
// points that run the XHTML converter into a folder or an HTML package, or the
// host's exporter for a whole page.
//
// The page is any QM40Page; rendering a whole page also needs its document to be
// a QMPageExporting. Rendering runs on the calling thread (the export worker or
// the main thread).

#include "Platform/Export.h"
#include "FHHTMLPackage.h"
#include "QMExportParameters.h"

#include "Platform/AttributedString.h"

#include <QByteArray>
#include <QString>
#include <optional>

class FHFrozenData;
class QM40Page;

class TESSARINE_EXPORT QMHTMLRendering {
public:
    virtual ~QMHTMLRendering() = default;

    // The rendered HTML in a package; none when nothing was rendered.
    virtual FHHTMLPackagePtr renderWithPage(const QM40Page *page, const QMExportParameters &parameters) const = 0;

    // Converts into `directory` (no images folder: markup names files bare; the
    // page's unique ID starts attachment file names) and writes the HTML there as
    // `indexFilename` in UTF-8. A failed write is logged.
    static void renderAttributedString(const platform::AttributedString &text, const QString &directory,
                                       const QString &indexFilename, const QM40Page *page, QMExportMode mode);
    // The same into a new temporary "RenderAttributedStringToHTMLPackageConversion-*.htmld"
    // folder, as a package; none when no "index.html" came to be.
    static FHHTMLPackagePtr renderAttributedStringToHTMLPackage(const platform::AttributedString &text,
                                                                const QM40Page *page, QMExportMode mode);
    // Runs the host's export of the page alone into `directory` under
    // `indexFilename`, on the calling thread, then lets go of the exporter. A quick
    // look has the page make nothing slow (QMExportParameterKeys::kQuickLook).
    static void renderPage(QM40Page *page, const QString &directory, const QString &indexFilename, QMExportMode mode,
                           bool quickLook = false);
};

namespace QMExportParameterKeys {
// Ours, in the export parameters of a quick look only: a page shows what it
// already has and makes nothing slow (the photo album renders no picture).
inline const QString kQuickLook = QStringLiteral("quicklook");
}  // namespace QMExportParameterKeys

// What renderPage() asks of the page's document: the host's export of one page.
class TESSARINE_EXPORT QMPageExporting {
public:
    virtual ~QMPageExporting() = default;
    // `mode` is the export mode's string; with `onBackgroundThread` false the
    // export has finished when this returns. `quickLook` goes to the page as
    // QMExportParameterKeys::kQuickLook.
    virtual void exportPage(QM40Page *page, const QString &directory, const QString &root, const QString &name,
                            bool includingChildren, const QString &mode, bool onBackgroundThread, bool quickLook) = 0;
    // Lets go of the exporter that exportPage() made.
    virtual void com_qmxp_destroyExporter() = 0;
};

// Rendering of values that are not QMStyledText.
namespace QMHTMLRenderingSupport {

// Converts in a new temporary folder, with the parameters' folder names; the
// folder is both target and images folder, so the markup refers to the files
// folder. Attachment files start with the page's unique ID, or a random name of
// six characters when the page has none.
TESSARINE_EXPORT FHHTMLPackagePtr renderWithPage(const platform::AttributedString &text, const QM40Page *page,
                                const QMExportParameters &parameters);
// A copy of the package.
TESSARINE_EXPORT FHHTMLPackagePtr renderWithPage(const FHHTMLPackagePtr &package, const QM40Page *page,
                                const QMExportParameters &parameters);
// Whether rendering the text writes files beside its HTML: it holds attachments.
TESSARINE_EXPORT bool needsFiles(const platform::AttributedString &text);
// The HTML that renderWithPage() puts into its package, converted in memory; none
// when the text needs files.
TESSARINE_EXPORT std::optional<QString> HTMLWithPage(const platform::AttributedString &text, const QM40Page *page,
                                                     const QMExportParameters &parameters);

}  // namespace QMHTMLRenderingSupport

// How a frozen data value is served to the web view.
namespace QMWebResourceSupport {

TESSARINE_EXPORT QByteArray webResourceData(const FHFrozenData &data);

}  // namespace QMWebResourceSupport
