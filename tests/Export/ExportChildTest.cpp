// The export child program over the example site document: each mode exports,
// and a folder holding other work is refused with one line and left untouched.
// The example site as stored in the source tree, exported by the child with the
// plug-in bundles of the build and each built-in theme, is clean XHTML that
// declares its charset once and shows each page type's content.

#include "ExportTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

qmtest::ProcessResult runChild(const QString &name, const QStringList &arguments)
{
    QProcess process;
    process.start(qmtest::childProgram(name), arguments);
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(ExportChild, ExportsTheExampleSiteInEveryModeAndRefusesOtherWork)
{
    qmtest::TempDir dir;
    const QString document = dir.file("example.qmsw");
    ASSERT_EQ(runChild("make_example", {document}).exitCode, 0);
    const QString theme = qmtest::sourcePath(QStringLiteral("Resources/Themes/Plain.qmtheme"));
    for (const char *mode : {"export", "merge", "listed", "publish"}) {
        SCOPED_TRACE(mode);
        const QString target = dir.file(QStringLiteral("site-") + mode);
        const qmtest::ProcessResult result = runChild("export", {document, target, mode, theme});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(target + "/index.html"));
        EXPECT_TRUE(QFileInfo::exists(target + "/about/team/team.html"));
    }

    const QString busy = dir.file("busy");
    QDir().mkpath(busy);
    qmtest::writeFile(busy + "/thesis.tex", "work");
    const qmtest::ProcessResult refused = runChild("export", {document, busy, "export", theme});
    EXPECT_EQ(refused.exitCode, 1);
    const QList<QByteArray> lines = refused.err.trimmed().split('\n');
    EXPECT_TRUE(lines.last().startsWith("export failed: The folder")) << refused.err.toStdString();
    EXPECT_EQ(QDir(busy).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"thesis.tex"});
}

// The committed example (and the clip beside it) copied into `dir`, on the theme `themeName`.
QString exampleOnTheme(const qmtest::TempDir &dir, const QString &themeName)
{
    const QString document = dir.file("Example.qmsw");
    EXPECT_EQ(QProcess::execute("cp", {"-R", qmtest::sourcePath("examples/Example.qmsw"), qmtest::sourcePath("examples/Harbour.mov"),
                                       dir.path()}),
              0);
    const qmtest::ProcessResult themed = qmtest::runPython(
        "import plistlib, sys\n"
        "path = sys.argv[1] + '/Contents.plist'\n"
        "with open(path, 'rb') as f: d = plistlib.load(f)\n"
        "d['VavaruvoFillings'][0]['Dictionary']['SiteAttributes']['ThemeName'] = sys.argv[2]\n"
        "with open(path, 'wb') as f: plistlib.dump(d, f)\n",
        {document, themeName});
    EXPECT_EQ(themed.exitCode, 0) << themed.err.toStdString();
    return document;
}

TEST(ExportChild, TheExampleSiteShowsEveryPageTypeCleanlyWithEachBuiltInTheme)
{
    const QRegularExpression charset(QStringLiteral("charset="), QRegularExpression::CaseInsensitiveOption);
    for (const QString &package : exporttest::builtInThemePackages()) {
        const QString themeName = QFileInfo(package).completeBaseName();
        SCOPED_TRACE(themeName.toStdString());
        qmtest::TempDir dir;
        const QString document = exampleOnTheme(dir, themeName);
        const QString site = dir.file("site");
        const qmtest::ProcessResult result = runChild("export", {document, site, "export"});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();

        QStringList xhtml;
        QDirIterator it(site, {"*.html", "*.php"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The mailer is a script, not a page.
            if (path.endsWith("/mailer.php"))
                continue;
            const QString page = QString::fromUtf8(qmtest::readFile(path));
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(page.count(charset), 1);
            EXPECT_TRUE(page.contains("charset=utf-8", Qt::CaseInsensitive));
            // No page is left as the placeholder of a page type that was not installed.
            EXPECT_FALSE(page.contains("Missing plugin", Qt::CaseInsensitive)) << page.toStdString();
            if (path.endsWith(".html"))
                xhtml << path;
        }
        EXPECT_GE(xhtml.size(), 10);
        exporttest::expectCleanXHTML(xhtml);

        const auto page = [&](const QString &relative) { return QString::fromUtf8(qmtest::readFile(site + "/" + relative)); };
        // Styled text, with letters beyond ASCII in a title and a body.
        EXPECT_TRUE(page("index.html").contains("Welcome to the Harbour Lights walking club."));
        EXPECT_TRUE(page("about/history/history.html").contains("tr&egrave;s long d&eacute;tour"));
        EXPECT_TRUE(page("cafes/cafes.html").contains("Caf&eacute; stops"));
        EXPECT_TRUE(page("cafes/cafes.html").contains("Cr&egrave;me br&ucirc;l&eacute;e"));
        // The logo, and the hidden contact address.
        EXPECT_TRUE(page("index.html").contains("harbour-lights.png"));
        EXPECT_TRUE(page("index.html").contains("id=\"qm_email_contact\""));
        // The iFrame page.
        EXPECT_TRUE(page("walks/map/map.html").contains(
            "<iframe name=target src=\"https://www.openstreetmap.org/export/embed.html?bbox=-5.07,50.14,-5.03,50.16&amp;layer=mapnik\"")
            || page("walks/map/map.html").contains(
            "src=\"https://www.openstreetmap.org/export/embed.html?bbox=-5.07,50.14,-5.03,50.16&amp;layer=mapnik\""))
            << page("walks/map/map.html").toStdString();
        // The movie album: its thumbnail, pop-up page and the copy of the clip.
        const QString films = page("walks/films/films.html");
        EXPECT_TRUE(films.contains("Evening at the quay")) << films.toStdString();
        const QStringList filmFiles = QDir(site + "/walks/films/files").entryList(QDir::Files);
        EXPECT_EQ(filmFiles.filter(QRegularExpression("thumb\\.jpg$")).size(), 1) << filmFiles.join(' ').toStdString();
        EXPECT_EQ(filmFiles.filter(QRegularExpression("pop\\.html$")).size(), 1);
        EXPECT_EQ(filmFiles.filter(QRegularExpression("\\.mov$")).size(), 1);
        // The blog: its newest month on the main page, the earlier one an archive, a
        // page per post, category and tag pages, all among the clean pages above.
        const QString news = page("news/news.html");
        EXPECT_TRUE(news.contains("Seals at the point")) << news.toStdString();
        EXPECT_FALSE(news.contains("Spring tides"));
        const QString march = page("news/files/archive-mar-2026.html");
        EXPECT_TRUE(march.contains("A detour over the cliffs.")) << march.toStdString();
        EXPECT_TRUE(page("news/files/6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3B02-2.html").contains("smiley_smile.png"));
        for (const QString &name : {"category-walks-0026-weather.html", "tag-cliffs.html"})
            EXPECT_TRUE(xhtml.contains(site + "/news/files/" + name)) << name.toStdString();
        EXPECT_EQ(xhtml.filter(QRegularExpression("/news/files/[0-9A-F-]+-\\d\\.html$")).size(), 4);
        // The offsite page sends the visitor on.
        EXPECT_TRUE(page("weather/weather.html").contains("https://weather.example.org/coast?place=harbour&amp;days=3"))
            << page("weather/weather.html").toStdString();
        // The contact form and its mailer, which PHP reads.
        const QString contact = page("contact/contact.php");
        EXPECT_TRUE(contact.startsWith("<?php session_start(); ?>"));
        EXPECT_TRUE(contact.contains("<form action=\"./files/mailer.php\""));
        for (const QString &php : {site + "/contact/contact.php", site + "/contact/files/mailer.php"}) {
            QProcess lint;
            lint.start("php", {"-l", php});
            ASSERT_TRUE(lint.waitForFinished(60000));
            EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardOutput().toStdString();
        }
    }
}

}  // namespace
