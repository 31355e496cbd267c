// The QuickLook preview of a site document: the index page rendered for preview
// with its files, and a square thumbnail of it.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"
#include "QMHTMLRendering.h"

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// Renders a page as a blue page with a style sheet beside it.
class PreviewingDocument : public MyDocument, public QMPageExporting {
public:
    // Called by the document under test, which is its own exporter here. It notes the arguments
    // for the tests and writes two fixed files, so no theme or plug-in affects the result.
    void exportPage(QM40Page *page, const QString &directory, const QString &, const QString &name, bool,
                    const QString &mode, bool, bool quickLook) override
    {
        exported = page;
        exportedMode = mode;
        exportedForQuickLook = quickLook;
        qmtest::writeFile(directory + "/" + name,
                          "<html><head><link rel=\"stylesheet\" href=\"style.css\"/></head><body>Home</body></html>");
        // The height makes the page taller than the thumbnail, so the blue reaches its middle
        // although the body holds one word.
        qmtest::writeFile(directory + "/style.css", "body { background: #0000ff; margin: 0; height: 2000px }");
    }
    void com_qmxp_destroyExporter() override {}
    QM40Page *exported = nullptr;
    QString exportedMode;
    bool exportedForQuickLook = false;
};

TEST(DocumentQuickLook, NothingWithoutAnIndexPage)
{
    DocumentTestEnvironment environment;
    PreviewingDocument document;
    EXPECT_FALSE(document.quickLookVavaruvo());
    // The null pointer shows that the exporter was not even called.
    EXPECT_FALSE(document.exported);
}

TEST(DocumentQuickLookWebEngine, PreviewFilesAndASquareThumbnailOfTheIndexPage)
{
    DocumentTestEnvironment environment;
    PreviewingDocument document;
    QMPagePtr home = makeSandwichPage(document, "Home", "home");
    document.addPage(home, nullptr);
    // The second page is there so that the check on the exported page can tell the index from
    // another one.
    document.addPage(makeSandwichPage(document, "Other", "other"), home.get());
    document.setIndex(home.get());

    const FHVavaruvoPtr quickLook = document.quickLookVavaruvo();
    ASSERT_TRUE(quickLook);
    EXPECT_EQ(document.exported, home.get());
    EXPECT_EQ(document.exportedMode, "preview");
    EXPECT_TRUE(document.exportedForQuickLook);
    EXPECT_EQ(quickLook->type(), "Quillmere QuickLook Data");
    const FHVavaruvoFileMap files = quickLook->vavaruvoFillingForVersion(0)->files();
    // The list is exact: the page, the style sheet written beside it and the thumbnail, with
    // nothing else from the directory.
    EXPECT_EQ(files.keys(), (QStringList{"Preview.html", "Thumbnail.jpg", "style.css"}));
    EXPECT_TRUE(qmtest::readFile(files.value("Preview.html")).contains("Home"));
    const QImage thumbnail(files.value("Thumbnail.jpg"), "JPEG");
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.size(), QSize(512, 512));
    // The style sheet was applied: the page is blue.
    const QColor middle = thumbnail.pixelColor(256, 256);
    // JPEG is lossy, so the test takes limits instead of exact values. The style sheet's blue has
    // red 0 and blue 255; an unstyled white page would also pass the blue check but fail on red
    // with 255.
    EXPECT_GT(middle.blue(), 200);
    EXPECT_LT(middle.red(), 60);
}

}  // namespace
