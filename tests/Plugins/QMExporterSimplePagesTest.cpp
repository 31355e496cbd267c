// The styled text, iFrame and offsite pages exported through the exporter with
// every built-in theme: their bodies as golden text, the styled text's picture
// beside its page, the offsite page as a menu link or a redirect page, and every
// page clean for Tidy and libxml2.

#include "ExportTestSupport.h"

#include "QMFarpagePlugin.h"
#include "QMStyledPlugin.h"
#include "QMiFramePlugin.h"

#include "QMExporter.h"
#include "QMSiteSnapshot.h"
#include "QMTheme.h"

#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

// For each built-in theme, one site of four pages is built, exported once and read back from disk:
// styled text at the top as home.html, then an iFrame page, a forced redirect and an offsite link.
// The addresses carry ampersands, quotes or angle brackets, so the expected markup also proves the
// escaping. Last, the HTML files found in the output go through the XHTML check, whichever pages
// the theme produced.
TEST(QMExporterSimplePages, BodiesAndLinksWithEveryBuiltInTheme)
{
    Alerts alerts;
    for (const QString &package : builtInThemePackages()) {
        // The trace names the theme in a failure message, since the same checks run for each
        // package.
        SCOPED_TRACE(package.toStdString());
        QMTheme theme(package);
        Site site(QMExportTheme::fromTheme(theme));
        site.document->model().setSiteTitle(QStringLiteral("Fern Hollow"));

        auto text = std::make_shared<QMStyledPlugin>();
        using namespace qmtest::styles;
        const platform::TextAttachment picture{platform::FileWrapper::regularFile(qmtest::pngBytes(8, 8), "fern.png")};
        // Runs with plain helvetica() are expected without tags and the helvetica(true) run as
        // strong. The picture is a run of its own: one placeholder character whose attribute holds
        // the attachment.
        text->setEditedText(styled({{"Ferns and ", helvetica()},
                                    {"mosses", helvetica(true)},
                                    {", indoors.", helvetica()},
                                    {QString(QChar(platform::kAttachmentCharacter)),
                                     {{platform::kAttachmentAttributeName, QVariant::fromValue(picture)}}}}));
        site.addPlugin("home", "Home", text);

        auto frame = std::make_shared<QMiFramePlugin>();
        QMiFrameModel settings;
        settings.url = "http://maps.example.org/?q=fern&z=\"3\"";
        settings.width = "250";
        settings.height = "400";
        settings.border = false;
        // In percent mode the stored width of 250 does not reach the page: the frame is expected
        // at width="100%", while the height stays 400 and the border that is switched off becomes
        // frameborder="0".
        settings.widthMode = QMiFramePlugin::kPercentIndex;
        frame->updateWithModel(settings);
        site.addPlugin("map", "Map", frame);

        auto redirect = std::make_shared<QMFarpagePlugin>();
        redirect->urlTextDidChange("http://elsewhere.example/?a=1&b=2");
        // With the flag set, the page must exist in every theme, so moved.html can be read below
        // without a condition; the friends page leaves the flag alone and may end up as a menu
        // link only.
        redirect->setAlwaysCreateRedirectPage(true);
        site.addPlugin("moved", "Moved", redirect);

        auto link = std::make_shared<QMFarpagePlugin>();
        link->urlTextDidChange("http://friends.example/?x=<y>");
        site.addPlugin("friends", "Friends", link);

        qmtest::TempDir out;
        QMExporter exporter(site.document.get());
        ASSERT_TRUE(exporter.exportSite(site.document->makeSnapshot(), {}, out.file("site"), "export"));
        EXPECT_TRUE(alerts.shown().empty()) << (alerts.shown().empty() ? "" : alerts.shown()[0].message.toStdString());

        const QString home = QString::fromUtf8(qmtest::readFile(out.file("site/home.html")));
        EXPECT_NE(home.indexOf("Ferns and <strong>mosses</strong>, indoors."), -1) << home.toStdString();
        // The picture is written beside the page, where the body points.
        const QString image = between(home, "<img", ">");
        EXPECT_FALSE(image.isEmpty()) << home.toStdString();
        // The text from between() still has its delimiters: mid(5) drops the five characters of
        // src=" and chopped(1) the closing quote, so src="a/b.png" gives a/b.png. As home.html
        // lies at the top of the site, that path is joined to the site folder directly.
        const QString source = between(image, "src=\"", "\"").mid(5).chopped(1);
        EXPECT_TRUE(QFileInfo(out.file("site/" + source)).isFile()) << image.toStdString();
        // The offsite link page is a menu link to its address where the theme's menus
        // take one; elsewhere it is a page that sends the browser on.
        if (home.indexOf("href=\"http://friends.example/?x=&lt;y&gt;\"") < 0) {
            const QString friends = QString::fromUtf8(qmtest::readFile(out.file("site/friends/friends.html")));
            EXPECT_NE(friends.indexOf("<meta http-equiv=\"refresh\" content=\"0;url=http://friends.example/?x=&lt;y&gt;\" />"), -1)
                << friends.toStdString();
        }

        const QString map = QString::fromUtf8(qmtest::readFile(out.file("site/map/map.html")));
        EXPECT_EQ(between(map, "<iframe", "</iframe>"),
                  "<iframe name=\"target\" src=\"http://maps.example.org/?q=fern&amp;z=&quot;3&quot;\" width=\"100%\" "
                  "height=\"400\" frameborder=\"0\" scrolling=\"auto\"></iframe>")
            << map.toStdString();

        const QString moved = QString::fromUtf8(qmtest::readFile(out.file("site/moved/moved.html")));
        EXPECT_EQ(between(moved, "<meta http-equiv=\"refresh\"", ">"),
                  "<meta http-equiv=\"refresh\" content=\"0;url=http://elsewhere.example/?a=1&amp;b=2\" />")
            << moved.toStdString();

        int pages = 0;
        // Only home.html is at the top level; the other pages sit in folders of their own, so the
        // search has to descend.
        QDirIterator it(out.file("site"), {"*.html"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            ++pages;
            expectCleanXHTML(it.next());
        }
        // Home, map and moved are there with every theme, while friends may be just a link, hence
        // a lower bound and not an exact count. It also keeps the loop from passing on an empty
        // folder.
        EXPECT_GE(pages, 3);
    }
}

}  // namespace
