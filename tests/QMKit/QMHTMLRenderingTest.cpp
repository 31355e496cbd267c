/*
 * Renders styled text and pages to HTML and checks the markup, the image files beside it and the
 * lifetime of the folders. Styled text can go to a named folder or to a temporary package, which
 * owns its folder. A whole page takes another path: its site is asked to export it, and
 * ExportingSite records that request instead of writing anything. The last test goes through
 * QMStyledText, which holds either a string or a package.
 */
#include "QMHTMLRendering.h"

#include "PageFixtures.h"
#include "QMExportParameters.h"
#include "QMStyledText.h"

#include "Platform/Log.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using platform::AttributedString;
using namespace pagefixtures;
using namespace qmtest::styles;

namespace {

// A site that can export pages. Every call becomes one line of text, so a test can compare
// arguments and call order in a single list.
class ExportingSite : public TestSite, public QMPageExporting {
    Q_OBJECT
public:
    void exportPage(QM40Page *page, const QString &directory, const QString &root, const QString &name,
                    bool includingChildren, const QString &mode, bool onBackgroundThread, bool quickLook) override
    {
        // The flags are written as words. A preview of page b reads "b /tmp/out /tmp/out
        // Preview.html alone preview here whole".
        calls.append(QStringList{page->uniqueID(), directory, root, name, includingChildren ? "children" : "alone",
                                 mode, onBackgroundThread ? "background" : "here", quickLook ? "quick-look" : "whole"}
                         .join(QLatin1Char(' ')));
    }
    void com_qmxp_destroyExporter() override { calls.append(QStringLiteral("destroy")); }

    QStringList calls;
};

AttributedString textWithImage()
{
    // The image hangs on a placeholder character as an attribute, so rendering has to replace that
    // character with an img tag and write the bytes to a file of their own.
    return styled({{"Look: ", helvetica()}, {kObject, image(pngBytes(), "photo.png")}});
}

TEST(XHTMLRendering, AStringRendersIntoAPackageWithTheParametersFolderNames)
{
    TestSite site;
    // A null unique ID, which leaves the renderer without its usual prefix for file names.
    TestPage unnamed(&site, QString());
    QMExportParameters parameters;
    // The name shows up as the folder part of the image's src; with default parameters that part
    // is "files", as the second page shows.
    parameters.setFilesFolderName(QStringLiteral("media"));
    const FHHTMLPackagePtr package = QMHTMLRenderingSupport::renderWithPage(textWithImage(), &unnamed, parameters);
    ASSERT_TRUE(package);
    const QString html = package->HTMLForMainResource().value_or(QString());
    // Without a unique ID the files take a random six-character prefix.
    static const QRegularExpression expected(
        QStringLiteral(R"(^Look: <img class="imageStyle" alt="photo" src="media/(\w{6})_1\.png" width="40" height="30"/>$)"));
    // The prefix differs on each run, so it is captured from the markup and used to look up the
    // image's file.
    const QRegularExpressionMatch match = expected.match(html);
    ASSERT_TRUE(match.hasMatch()) << html.toStdString();
    // Resources are looked up by file name, without the "media/" that the markup puts before it.
    EXPECT_EQ(package->dataForResourceAtPath(match.captured(1) + QStringLiteral("_1.png")), pngBytes());

    TestPage named(&site, QStringLiteral("P1"));
    const FHHTMLPackagePtr second = QMHTMLRenderingSupport::renderWithPage(textWithImage(), &named, QMExportParameters());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->HTMLForMainResource()->contains(QStringLiteral("src=\"files/P1_1.png\"")));

    // Rendering a package rather than a string yields a second package with equal HTML in a folder
    // of its own, so either can go without harming the other.
    const FHHTMLPackagePtr copy = QMHTMLRenderingSupport::renderWithPage(second, &named, QMExportParameters());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->path(), second->path());
    EXPECT_EQ(copy->HTMLForMainResource(), second->HTMLForMainResource());
}

TEST(XHTMLRendering, IntoAFolderAndIntoATemporaryPackage)
{
    TestSite site;
    qmtest::TempDir dir;
    // Here the image lies beside the page, so its src is the bare name "a_1.png", made of page a's
    // ID and the number 1.
    QMHTMLRendering::renderAttributedString(textWithImage(), dir.path(), QStringLiteral("page.html"), &site.a,
                                            QMExportModePreview);
    EXPECT_EQ(qmtest::readFile(dir.file("page.html")),
              R"(Look: <img class="imageStyle" alt="photo" src="a_1.png" width="40" height="30"/>)");
    EXPECT_EQ(qmtest::readFile(dir.file("a_1.png")), pngBytes());

    const FHHTMLPackagePtr package =
        QMHTMLRendering::renderAttributedStringToHTMLPackage(textWithImage(), &site.a, QMExportModeExport);
    ASSERT_TRUE(package);
    // The package route must give the same HTML as the folder route, although one was rendered for
    // export and the other for preview.
    EXPECT_EQ(package->HTMLForMainResource(), QString::fromUtf8(qmtest::readFile(dir.file("page.html"))));
    EXPECT_EQ(package->dataForResourceAtPath(QStringLiteral("a_1.png")), pngBytes());

    // A folder that cannot be written logs and leaves nothing.
    platform::LogCapture log;
    // The parent "missing" was never created, so the page file cannot be written there.
    QMHTMLRendering::renderAttributedString(styled({{"x", helvetica()}}), dir.file("missing/folder"),
                                            QStringLiteral("page.html"), &site.a, QMExportModeExport);
    EXPECT_TRUE(log.contains(QStringLiteral("-renderToDirectory couldn't write file: ")));
}

TEST(XHTMLRendering, ARenderedPackageIsTheRenderedFolderAndGoesWithIt)
{
    // Every page of an export renders one: a folder left behind for each, or a copy
    // of each, costs the export as much as the page itself.
    TestSite site;
    // Both routes to a package are held to the same rule about the folder.
    for (const bool viaString : {true, false}) {
        SCOPED_TRACE(viaString ? "renderWithPage" : "renderAttributedStringToHTMLPackage");
        FHHTMLPackagePtr package =
            viaString ? QMHTMLRenderingSupport::renderWithPage(textWithImage(), &site.a, QMExportParameters())
                      : QMHTMLRendering::renderAttributedStringToHTMLPackage(textWithImage(), &site.a, QMExportModeExport);
        ASSERT_TRUE(package);
        // Copied now, because the path is needed after the package is gone.
        const QString folder = package->path();
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("RenderAttributedStringToHTMLPackageConversion-")))
            << folder.toStdString();
        EXPECT_EQ(package->dataForResourceAtPath(QStringLiteral("a_1.png")), pngBytes());
        package.reset();
        // Dropping the last reference to the package deletes its folder. Code that needs the files
        // must therefore keep the package alive.
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    }
}

TEST(XHTMLRendering, AWholePageIsExportedByItsDocument)
{
    ExportingSite site;
    QMHTMLRendering::renderPage(&site.b, QStringLiteral("/tmp/out"), QStringLiteral("Preview.html"),
                                QMExportModePreview);
    // The extra argument turns on the quick-look flag; the first call shows that it is off by
    // default.
    QMHTMLRendering::renderPage(&site.a, QStringLiteral("/tmp/out"), QStringLiteral("Preview.html"),
                                QMExportModePreview, true);
    // The exporter is destroyed after each page, not once at the end. The given folder serves as
    // both directory and root, and children are left out.
    EXPECT_EQ(site.calls, (QStringList{"b /tmp/out /tmp/out Preview.html alone preview here whole", "destroy",
                                       "a /tmp/out /tmp/out Preview.html alone preview here quick-look", "destroy"}));
}

TEST(XHTMLRendering, AStyledTextValueRendersWhatItHolds)
{
    TestSite site;
    const QMStyledTextPtr text = QMStyledText::styledTextWithAttributedString(textWithImage());
    const FHHTMLPackagePtr package = text->renderWithPage(&site.a, QMExportParameters());
    ASSERT_TRUE(package);
    EXPECT_EQ(package->HTMLForMainResource(),
              R"(Look: <img class="imageStyle" alt="photo" src="files/a_1.png" width="40" height="30"/>)");

    // A value that already holds a package renders to a package with the same HTML.
    const FHHTMLPackagePtr copy = QMStyledText::styledTextWithHTMLPackage(package)->renderWithPage(&site.a, {});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->HTMLForMainResource(), package->HTMLForMainResource());
    // A value that holds nothing gives a null package, so callers have to test the result.
    EXPECT_FALSE(QMStyledText().renderWithPage(&site.a, {}));

    // Converted for the web view, images stay as they are and name their pipeline.
    ASSERT_TRUE(text->convertToHTMLPackageWithPage(&site.a));
    // The conversion changes the value in place: the same object now holds a package instead of a
    // string.
    ASSERT_TRUE(text->isHTMLPackage());
    const QString html = text->htmlPackage()->HTMLForMainResource().value_or(QString());
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"a_1.png?TransformationPipeline=.TransformationPipeline-")))
        << html.toStdString();
    EXPECT_EQ(text->htmlPackage()->dataForResourceAtPath(QStringLiteral("a_1.png")), pngBytes());
    // Converting a second time succeeds because a package is already there, while an empty value
    // reports failure.
    EXPECT_TRUE(text->convertToHTMLPackageWithPage(&site.a));
    EXPECT_FALSE(QMStyledText().convertToHTMLPackageWithPage(&site.a));
}

}  // namespace

#include "QMHTMLRenderingTest.moc"
