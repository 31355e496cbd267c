// A whole fixture site — pages of the simple page plug-ins, a movie album of a clip
// encoded at test start, a two-level tree, the fixture theme with its style
// variations and colour tag, a site logo and a hidden e-mail address — exported in
// each mode and compared with a golden listing (relative path and SHA-256 with
// dates masked), plus the exact navigation, breadcrumb, e-mail script, iframe,
// redirect and movie album markup.
//
// QM_UPDATE_GOLDEN=1 rewrites the listing in tests/Export/golden/.

#include "ExportTestSupport.h"

#include "QMFarpagePlugin.h"
#include "QMMailwellPlugin.h"
#include "QMReelshelfPlugin.h"
#include "QMStyledPlugin.h"
#include "QMiFramePlugin.h"

#include "QMExporter.h"
#include "QMSiteSnapshot.h"
#include "QMTheme.h"

#include "MovieClip.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

// Relative path and SHA-256 of every file, one a line, with dates masked first.
// Files whose bytes are one of `clipDerived` are listed with a marker in place of
// their digest: the clip and its thumbnails come out of the FFmpeg, libvips and
// JPEG libraries of the machine, so their digests would tie the listing to those
// builds, while matching the bytes still shows each file is the right copy.
QString goldenListing(const QString &folder, const QList<QByteArray> &clipDerived)
{
    static const QRegularExpression dates(QStringLiteral("<date>[^<]*</date>|\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"));
    QStringList lines;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QByteArray bytes = qmtest::readFile(path);
        const QString relative = QDir(folder).relativeFilePath(path) + QLatin1Char(' ');
        if (clipDerived.contains(bytes)) {
            lines << relative + QStringLiteral("<made from the clip>");
            continue;
        }
        bytes = QString::fromLatin1(bytes).replace(dates, QStringLiteral("<masked/>")).toLatin1();
        lines << relative + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    lines.sort();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

class WholeSiteExport : public ::testing::TestWithParam<const char *> {
public:
    void SetUp() override
    {
        site = fixtureSite(themes.path());
        useLogoAndHiddenEmail(*site);

        site->add(QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("<p>Welcome</p>"));
        QMPagePtr garden = site->addPlugin(QStringLiteral("garden"), QStringLiteral("Garden"), std::make_shared<QMStyledPlugin>());
        site->add(QStringLiteral("ferns"), QStringLiteral("Ferns"), QStringLiteral("<p>Ferns</p>"), garden.get());
        QMPagePtr mosses =
            site->add(QStringLiteral("mosses"), QStringLiteral("Mosses"), QStringLiteral("<p>Moss</p>"), garden.get());
        site->add(QStringLiteral("lichen"), QStringLiteral("Lichen"), QStringLiteral("<p>Lichen</p>"), mosses.get());

        auto frame = std::make_shared<QMiFramePlugin>();
        QMiFrameModel settings;
        settings.url = QStringLiteral("http://maps.example.org/?q=fern&z=\"3\"");
        settings.width = QStringLiteral("250");
        settings.height = QStringLiteral("400");
        settings.widthMode = 0;
        frame->updateWithModel(settings);
        site->addPlugin(QStringLiteral("map"), QStringLiteral("Map"), frame);

        // Two copies of the clip: one captioned by the author, one still by its file's name.
        QMReelshelfPlugin::registerBundleClass();
        const QString harbour = movies.file(QStringLiteral("Harbour.mov"));
        const QString tide = movies.file(QStringLiteral("Tide.mov"));
        ASSERT_TRUE(QFile::copy(movieclip::sharedClip(), harbour));
        ASSERT_TRUE(QFile::copy(movieclip::sharedClip(), tide));
        album = std::make_shared<QMReelshelfPlugin>();
        ASSERT_EQ(album->addMovieFiles({harbour, tide}, -1, false), 2);
        album->applyAlbumSetup(QStringLiteral("Harbour Films"), QStringLiteral("Boats at the <em>quay</em>"), false);
        QMMAPMovieData first = album->album().movie(0);
        ASSERT_TRUE(first.setValueForKey(QStringLiteral("Boats at dawn"), QStringLiteral("caption")));
        album->album().setMovie(0, first);
        site->addPlugin(QStringLiteral("movies"), QStringLiteral("Movies"), album);

        auto redirect = std::make_shared<QMFarpagePlugin>();
        redirect->urlTextDidChange(QStringLiteral("http://elsewhere.example/?a=1&b=2"));
        redirect->setAlwaysCreateRedirectPage(true);
        site->addPlugin(QStringLiteral("moved"), QStringLiteral("Moved"), redirect);

        auto link = std::make_shared<QMFarpagePlugin>();
        link->urlTextDidChange(QStringLiteral("http://friends.example/"));
        site->addPlugin(QStringLiteral("friends"), QStringLiteral("Friends"), link);

        site->addPlugin(QStringLiteral("contact"), QStringLiteral("Contact"), std::make_shared<QMMailwellPlugin>());
    }

    qmtest::TempDir themes, movies, out;
    std::unique_ptr<Site> site;
    std::shared_ptr<QMReelshelfPlugin> album;
    Alerts alerts;
};

TEST_P(WholeSiteExport, MatchesTheGoldenListingAndMarkup)
{
    const QString mode = QString::fromLatin1(GetParam());
    const QString target = out.file(QStringLiteral("site"));
    const std::shared_ptr<const QMSiteSnapshot> snapshot = site->document->makeSnapshot();
    QList<qsizetype> pages;
    if (mode == QLatin1String("listed"))
        for (qsizetype i = 0; i < qsizetype(snapshot->pages().size()); ++i)
            pages.append(i);
    if (mode == QLatin1String("merge")) {
        QDir().mkpath(target);
        ASSERT_TRUE(QMExporter(site->document.get()).exportSite(snapshot, {}, target, QStringLiteral("export")));
    }
    QMExporter exporter(site->document.get());
    exporter.setMergeFolders(mode == QLatin1String("merge"));
    ASSERT_TRUE(exporter.exportSite(snapshot, pages, target,
                                    mode == QLatin1String("publish") ? QStringLiteral("publish") : QStringLiteral("export")));
    EXPECT_TRUE(alerts.shown().empty()) << (alerts.shown().empty() ? "" : alerts.shown()[0].message.toStdString());

    QList<QByteArray> clipDerived{qmtest::readFile(movieclip::sharedClip())};
    for (const QMMAPMovieData &movie : album->album().movies())
        clipDerived.append(movie.jpgData);
    const QString listing = goldenListing(target, clipDerived);
    // Every mode gives the same site.
    const QString goldenPath = qmtest::sourcePath(QStringLiteral("tests/Export/golden/whole-site.txt"));
    if (qEnvironmentVariableIsSet("QM_UPDATE_GOLDEN")) {
        QFile file(goldenPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(listing.toUtf8());
    }
    EXPECT_EQ(listing.toStdString(), qmtest::readFile(goldenPath).toStdString());

    const QString lichen = QString::fromUtf8(qmtest::readFile(target + "/garden/mosses/lichen/lichen.html"));
    // Every crumb, the last included, carries the separator.
    EXPECT_EQ(between(lichen, "<div id=\"crumbs\">", "</div>").toStdString(),
              "<div id=\"crumbs\"><p><a href=\"../../../home.html\">Home</a> / "
              "<a href=\"../../../garden/garden.html\">Garden</a> / "
              "<a href=\"../../../garden/mosses/mosses.html\">Mosses</a> / <a href=\"lichen.html\">Lichen</a> / </p></div>")
        << lichen.toStdString();
    const QString ferns = QString::fromUtf8(qmtest::readFile(target + "/garden/ferns/ferns.html"));
    EXPECT_EQ(between(ferns, "<div id=\"nav\">", "</div>").toStdString(),
              "<div id=\"nav\"><ul>"
              "<li><a href=\"../../home.html\">Home</a></li>"
              "<li><a href=\"../../garden/garden.html\">Garden</a><ul>"
              "<li class=\"current\"><a href=\"ferns.html\">Ferns</a></li>"
              "<li><a href=\"../../garden/mosses/mosses.html\">Mosses</a></li></ul></li>"
              "<li><a href=\"../../map/map.html\">Map</a></li>"
              "<li><a href=\"../../movies/movies.html\">Movies</a></li>"
              "<li><a href=\"../../moved/moved.html\">Moved</a></li>"
              "<li><a href=\"http://friends.example/\">Friends</a></li>"
              "<li><a href=\"../../contact/contact.php\">Contact</a></li></ul></div>")
        << ferns.toStdString();
    EXPECT_EQ(between(ferns, "<div id=\"footer\">", "</div>").toStdString(),
              "<div id=\"footer\">(c) 2026 <a href=\"#\" id=\"qm_email_contact\">Contact Me</a>"
              "<script type=\"text/javascript\">var _qmObsfuscatedHref0 = \"mai\";var _qmObsfuscatedHref1 = \"lto\";"
              "var _qmObsfuscatedHref2 = \":fe\";var _qmObsfuscatedHref3 = \"rn@\";var _qmObsfuscatedHref4 = \"exa\";"
              "var _qmObsfuscatedHref5 = \"mpl\";var _qmObsfuscatedHref6 = \"e.o\";var _qmObsfuscatedHref7 = \"rg\";"
              "var _qmObsfuscatedHref = _qmObsfuscatedHref0+_qmObsfuscatedHref1+_qmObsfuscatedHref2+_qmObsfuscatedHref3+"
              "_qmObsfuscatedHref4+_qmObsfuscatedHref5+_qmObsfuscatedHref6+_qmObsfuscatedHref7; "
              "document.getElementById('qm_email_contact').href = _qmObsfuscatedHref;</script></div>")
        << ferns.toStdString();

    if (mode == QLatin1String("export")) {
        QStringList pages;
        QDirIterator it(target, {"*.html"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            pages << it.next();
        expectCleanXHTML(pages);
    }

    const QString map = QString::fromUtf8(qmtest::readFile(target + "/map/map.html"));
    EXPECT_EQ(between(map, "<iframe", "</iframe>").toStdString(),
              "<iframe name=\"target\" src=\"http://maps.example.org/?q=fern&amp;z=&quot;3&quot;\" width=\"250\" "
              "height=\"400\" frameborder=\"0\" scrolling=\"auto\"></iframe>")
        << map.toStdString();
    // An author's caption and markup stay as typed; a file name caption is text.
    const QString movies = QString::fromUtf8(qmtest::readFile(target + "/movies/movies.html"));
    EXPECT_EQ(between(movies, "<div id=\"content\">", "<div id=\"side\">").toStdString(),
              "<div id=\"content\">\n"
              "<div class=\"movie-page-title\">Harbour Films</div>\n"
              "<div class=\"movie-page-description\">Boats at the <em>quay</em></div>\n\n"
              "<div class=\"movie-thumbnail-frame\">\n"
              "\t<a href=\"files/movies-1000-pop.html\" onclick=\"window.open(this.href, '1000', 'width=380, height=346'); "
              "return false;\" onkeypress=\"this.onclick()\"><img src=\"files/movies-1000-thumb.jpg\" alt=\"Boats at dawn\" "
              "width=\"132\" height=\"99\" border=\"0\"/></a>\n"
              "\t<div class=\"movie-thumbnail-caption\">Boats at dawn</div>\n</div>\n\n"
              "<div class=\"movie-thumbnail-frame\">\n"
              "\t<a href=\"files/movies-1001-pop.html\" onclick=\"window.open(this.href, '1001', 'width=380, height=346'); "
              "return false;\" onkeypress=\"this.onclick()\"><img src=\"files/movies-1001-thumb.jpg\" alt=\"Tide.mov\" "
              "width=\"132\" height=\"99\" border=\"0\"/></a>\n"
              "\t<div class=\"movie-thumbnail-caption\">Tide.mov</div>\n</div>\n\n"
              "</div>\n<div id=\"side\">")
        << movies.toStdString();
    const QString popup = QString::fromUtf8(qmtest::readFile(target + "/movies/files/movies-1000-pop.html"));
    EXPECT_EQ(between(popup, "<div class=\"movie-frame\">", "</div>").toStdString(),
              "<div class=\"movie-frame\">\n"
              "\t\t\t<!-- Movie code here !-->\n"
              "\t\t\t<script language=\"JavaScript\" type=\"text/javascript\">\n"
              "\t\t\t\tQT_WriteOBJECT_XHTML('movies-movie-0.mov', '320', '256', '', 'autoplay', 'false' );\n"
              "\t\t\t</script>\n"
              "\t\t\t<!-- Movie code ends !-->\n"
              "\t\t<p class=\"movie-title\">Boats at dawn</p>\n"
              "\t\t</div>")
        << popup.toStdString();

    const QString moved = QString::fromUtf8(qmtest::readFile(target + "/moved/moved.html"));
    EXPECT_EQ(between(moved, "<meta http-equiv=\"refresh\"", ">").toStdString(),
              "<meta http-equiv=\"refresh\" content=\"0;url=http://elsewhere.example/?a=1&amp;b=2\" />")
        << moved.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeSiteExport, ::testing::Values("export", "merge", "listed", "publish"));

}  // namespace
