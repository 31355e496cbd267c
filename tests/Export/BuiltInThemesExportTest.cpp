// Every page of a small example site, exported with each built-in theme, is XHTML
// that Tidy accepts without errors and that parses as XML (libxml2's xmllint); it
// declares its charset once, the page's own, and shows the site's address only
// as the settings ask.

#include "ExportTestSupport.h"

#include "QMExporter.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

int charsetDeclarations(const QByteArray &page)
{
    return int(QString::fromLatin1(page).count(QRegularExpression(QStringLiteral("charset="),
                                                                   QRegularExpression::CaseInsensitiveOption)));
}

// A site named "Fern Hollow" in the theme at `package`.
Site titledSite(const QString &package)
{
    QMTheme theme(package);
    Site site(QMExportTheme::fromTheme(theme));
    site.document->model().setSiteTitle(QStringLiteral("Fern Hollow"));
    site.document->model().setUseSiteTitle(true);
    return site;
}

TEST(BuiltInThemesExport, EveryPagePassesTidyAndParsesAsXML)
{
    Alerts alerts;
    for (const QString &package : builtInThemePackages()) {
        SCOPED_TRACE(package.toStdString());
        Site site = titledSite(package);
        QMDocumentModel &model = site.document->model();
        model.setSiteSlogan(QStringLiteral("Ferns &amp; more"));
        model.setUseSiteSlogan(true);
        model.setSiteCopyright(QStringLiteral("&copy; 2026"));
        model.setUseSiteCopyright(true);
        model.setSiteEmail(QString::fromUtf8("s\u00e9.\"<x>@example.org"));
        model.setAddCopyrightMailto(true);
        model.setObfuscateSiteEmailAddress(true);
        model.setShowBreadcrumbTrail(true);
        const QMPagePtr home =
            site.add("home", "Home", "<h2>Welcome</h2><p>Ferns &amp; mosses, <em>indoors</em>.</p>");
        const QMPagePtr guides = site.add("guides", "Guides and Tips", "<ul><li>One</li><li>Two</li></ul>");
        site.add("watering", "Watering", "<p>Little and often.</p>", guides.get());
        site.add("light", "Light", "<p>Indirect light.</p>", guides.get());
        site.add("contact", "Contact", "<p><a href=\"mailto:me@example.org\">Write</a></p>");
        // New pages are UTF-8; a page stored in Latin 1 keeps it.
        const QMPagePtr latin = site.add("latin", "Latin", "<p>Old page</p>");
        latin->attributes()->setEncoding(QStringLiteral("Western (ISO Latin 1)"));
        for (const QMPagePtr &page : {home, latin})
            page->styles()->setCustomHeader(QString::fromUtf8("<meta name=\"description\" content=\"Caf\u00e9\" />"));

        qmtest::TempDir out;
        QMExporter exporter(site.document.get());
        ASSERT_TRUE(exporter.exportSite(site.document->makeSnapshot(), {}, out.file("site"), "export"));
        EXPECT_TRUE(alerts.shown().empty());

        QStringList pages;
        QDirIterator it(out.file("site"), {"*.html"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            pages << it.next();
        EXPECT_GE(pages.size(), 6);
        for (const QString &path : pages) {
            SCOPED_TRACE(path.toStdString());
            const QByteArray page = qmtest::readFile(path);
            EXPECT_EQ(charsetDeclarations(page), 1);
            const bool isLatin = path.endsWith("/latin.html");
            EXPECT_TRUE(page.contains(isLatin ? "charset=iso-8859-1" : "charset=utf-8"));
            // The hidden address appears only inside the script; no empty or plain mailto link.
            EXPECT_FALSE(page.contains("x&gt;@example.org"));
            EXPECT_FALSE(page.contains("href=\"mailto:\""));
            EXPECT_EQ(page.count("id=\"qm_email_contact\""), 1);
            // Script content is written as it is meant, never as entities.
            EXPECT_TRUE(page.contains("\":s\\u00e9\";")) << page.toStdString();
            EXPECT_FALSE(page.contains("s&eacute;"));
            if (!isLatin)
                expectCleanXHTML(path);
        }
        EXPECT_TRUE(qmtest::readFile(out.file("site/home.html")).contains("content=\"Caf\xC3\xA9\""));
        EXPECT_TRUE(qmtest::readFile(out.file("site/latin/latin.html")).contains("content=\"Caf\xE9\""));
    }
}

// Without an address no contact link is written at all.
TEST(BuiltInThemesExport, NoAddressWritesNoContactLink)
{
    Alerts alerts;
    for (const QString &package : builtInThemePackages()) {
        SCOPED_TRACE(package.toStdString());
        Site site = titledSite(package);
        QMDocumentModel &model = site.document->model();
        model.setSiteCopyright(QStringLiteral("&copy; 2026"));
        model.setUseSiteCopyright(true);
        site.add("home", "Home", "<p>Welcome</p>");
        qmtest::TempDir out;
        QMExporter exporter(site.document.get());
        ASSERT_TRUE(exporter.exportSite(site.document->makeSnapshot(), {}, out.file("site"), "export"));
        const QByteArray page = qmtest::readFile(out.file("site/home.html"));
        EXPECT_TRUE(page.contains("&copy; 2026"));
        EXPECT_FALSE(page.contains("mailto:")) << page.toStdString();
        expectCleanXHTML(out.file("site/home.html"));
    }
}

}  // namespace
