// A movie album page exported through the exporter: thumbnails, pop-up pages and
// the movie copies land in the page's files folder where the body points; the
// copies are copies (never links to the author's movie); a preview copies none.

#include "ExportTestSupport.h"
#include "MovieClip.h"

#include "QMReelshelfPlugin.h"

#include "QMExporter.h"
#include "QMTheme.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace exporttest;

// One album with a single clip is exported twice, as "export" and as "preview", each pass with a
// new site and output folder. The folder of the page's files is read from the thumbnail's src, and
// the thumbnail, pop-up and movie paths are built on it, so a page that points elsewhere fails the
// file checks too. Both passes expect the same page and pop-up; only the movie copy differs by
// mode.
TEST(QMExporterMovieAlbum, ThumbnailsPopupsAndCopiesBesideThePage)
{
    Alerts alerts;
    QMReelshelfPlugin::registerBundleClass();
    const QStringList themes = builtInThemePackages();
    ASSERT_FALSE(themes.isEmpty());
    QMTheme theme(themes.first());

    qmtest::TempDir dir;
    const QString movie = dir.file("Harbour.mov");
    ASSERT_TRUE(QFile::copy(movieclip::sharedClip(), movie));
    auto album = std::make_shared<QMReelshelfPlugin>();
    ASSERT_EQ(album->addMovieFiles({movie}, -1, false), 1);
    album->applyAlbumSetup("Harbour Films", "Boats", false);

    for (const char *mode : {"export", "preview"}) {
        SCOPED_TRACE(mode);
        Site site(QMExportTheme::fromTheme(theme));
        site.add("home", "Home", QStringLiteral("<p>Welcome</p>"));
        site.addPlugin("movies", "Movies", album);
        qmtest::TempDir out;
        QMExporter exporter(site.document.get());
        ASSERT_TRUE(exporter.exportSite(site.document->makeSnapshot(), {}, out.file("site"), mode));
        EXPECT_TRUE(alerts.shown().empty()) << (alerts.shown().empty() ? "" : alerts.shown()[0].message.toStdString());

        const QString pagePath = out.file("site/movies/movies.html");
        const QString page = QString::fromUtf8(qmtest::readFile(pagePath));
        // For a src of "x/movies-1000-thumb.jpg" the group captures "x"; the class that excludes
        // quotes keeps the match inside one attribute.
        const QRegularExpressionMatch thumb =
            QRegularExpression("<img src=\"([^\"]+)/movies-1000-thumb.jpg\" alt=\"Harbour.mov\" width=\"132\" height=\"99\"")
                .match(page);
        ASSERT_TRUE(thumb.hasMatch()) << page.toStdString();
        // The src is relative to the page, so it is resolved against site/movies and not the
        // site's root.
        const QString files = QFileInfo(pagePath).absolutePath() + "/" + thumb.captured(1);
        EXPECT_EQ(qmtest::readFile(files + "/movies-1000-thumb.jpg"), album->album().movie(0).jpgData);
        const QByteArray popup = qmtest::readFile(files + "/movies-1000-pop.html");
        // The movie is named without a folder, because the pop-up page and the copy lie side by
        // side.
        EXPECT_TRUE(popup.contains("QT_WriteOBJECT_XHTML('movies-movie-0.mov', '320', '256', '', 'autoplay', 'false' );"))
            << popup.toStdString();
        expectCleanXHTML(pagePath);

        const QString copy = files + "/movies-movie-0.mov";
        if (QLatin1String(mode) == QLatin1String("preview")) {
            EXPECT_FALSE(QFileInfo::exists(copy));
        } else {
            // Equal bytes would also hold for a hard link, so the inode numbers must differ as
            // well.
            EXPECT_EQ(qmtest::readFile(copy), qmtest::readFile(movie));
            EXPECT_NE(qmtest::inode(copy), qmtest::inode(movie));
        }
    }
}
