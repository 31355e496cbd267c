// Every page of a small example site, exported with each built-in theme, is XHTML
// that Tidy accepts without errors and that parses as XML (libxml2's xmllint).

#include "ExportTestSupport.h"

#include "QMExporter.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

TEST(BuiltInThemesExport, EveryPagePassesTidyAndParsesAsXML)
{
    Alerts alerts;
    for (const QString &package : builtInThemePackages()) {
        SCOPED_TRACE(package.toStdString());
        QMTheme theme(package);
        Site site(QMExportTheme::fromTheme(theme));
        QMDocumentModel &model = site.document->model();
        model.setSiteTitle(QStringLiteral("Fern Hollow"));
        model.setUseSiteTitle(true);
        model.setSiteSlogan(QStringLiteral("Ferns &amp; more"));
        model.setUseSiteSlogan(true);
        model.setSiteCopyright(QStringLiteral("&copy; 2026"));
        model.setUseSiteCopyright(true);
        model.setSiteEmail(QStringLiteral("me\"<x>@example.org"));
        model.setAddCopyrightMailto(true);
        model.setObfuscateSiteEmailAddress(true);
        model.setShowBreadcrumbTrail(true);
        const QMPagePtr home =
            site.add("home", "Home", "<h2>Welcome</h2><p>Ferns &amp; mosses, <em>indoors</em>.</p>");
        const QMPagePtr guides = site.add("guides", "Guides and Tips", "<ul><li>One</li><li>Two</li></ul>");
        site.add("watering", "Watering", "<p>Little and often.</p>", guides.get());
        site.add("light", "Light", "<p>Indirect light.</p>", guides.get());
        site.add("contact", "Contact", "<p><a href=\"mailto:me@example.org\">Write</a></p>");

        qmtest::TempDir out;
        QMExporter exporter(site.document.get());
        ASSERT_TRUE(exporter.exportSite(site.document->makeSnapshot(), {}, out.file("site"), "export"));
        EXPECT_TRUE(alerts.shown().empty());

        int pages = 0;
        QDirIterator it(out.file("site"), {"*.html"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ++pages;
            expectCleanXHTML(path);
        }
        EXPECT_GE(pages, 5);
    }
}

}  // namespace
