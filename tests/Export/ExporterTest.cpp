// Whole-site, listed and single-page export runs over a small site and the
// fixture theme: folders, page bodies, manifests, the staging swap, refusals,
// cancellation and failures.

#include "ExportTestSupport.h"

#include "QMExporter.h"
#include "QMManifestGenerator.h"
#include "QMSiteSnapshot.h"

#include "Platform/PropertyList.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

QString read(const QString &path)
{
    return QString::fromUtf8(qmtest::readFile(path));
}

// Answers bare entry names, not paths, so a caller that wants to act on one joins it to the folder
// again. QDir::Hidden is needed because the staging folder's name starts with a dot and would
// otherwise be left out, making the checks for leftovers pass without looking.
QStringList siblingsLike(const QString &folder, const QString &prefix)
{
    return QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The members are public because the arrange functions of the refusal cases are lambdas outside
// the class that change the target and the site of the running test.
class ExporterTest : public ::testing::Test {
public:
    // RefusalsAndFaultsEndTheRunOnce calls this again for its cases, so it has to replace the site
    // and the page handles completely and must not rely on running once per fixture. "about" is
    // added before "team", which takes it as its parent.
    void SetUp() override
    {
        site = fixtureSite(themes.path());
        home = site->add(QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("<p>Welcome</p>"));
        about = site->add(QStringLiteral("about"), QStringLiteral("About"), QStringLiteral("<p>About us</p>"));
        team = site->add(QStringLiteral("team"), QStringLiteral("Team"), QStringLiteral("<p>The team</p>"),
                         about.get());
        contact = site->add(QStringLiteral("contact"), QStringLiteral("Contact"), QStringLiteral("<p>Write</p>"));
        // This is a path only; no folder is made here, so the first export of a test meets a
        // target that does not exist yet.
        target = out.file(QStringLiteral("site"));
    }

    // Each call makes a new exporter and takes a new snapshot, so changes a test makes to the
    // document between two calls reach the second run. An empty page list stands for the whole
    // site; otherwise the numbers are positions in the snapshot's outline, as Site::position gives
    // them.
    bool run(const QString &mode = QStringLiteral("export"), const QList<qsizetype> &pages = {}, bool merge = false)
    {
        QMExporter exporter(site->document.get());
        exporter.setMergeFolders(merge);
        // The hook runs after the options are set and before the export begins, which lets a test
        // cancel early or keep a pointer to the exporter. Such a pointer is valid only until run()
        // returns, since the exporter is a local.
        if (onStart)
            onStart(exporter);
        return exporter.exportSite(site->document->makeSnapshot(), pages, target, mode);
    }

    // Members are destroyed in reverse order, so the temporary folders, declared first, outlive
    // the site whose theme package lies in one of them.
    qmtest::TempDir themes, out;
    std::unique_ptr<Site> site;
    QMPagePtr home, about, team, contact;
    QString target;
    // The list of shown alerts grows over the whole test, so a test with several failing runs
    // compares against an earlier count or looks at the last entry.
    Alerts alerts;
    std::function<void(QMExporter &)> onStart;
};

TEST_F(ExporterTest, WholeSiteLandsInPlaceWithNavigationAndManifests)
{
    // The recorder has to exist before the run, or it would miss the opening notification.
    Recorder recorder;
    ASSERT_TRUE(run());
    // Four start and end pairs stand for the four pages. They do not overlap: a page ends before
    // the next one starts.
    EXPECT_EQ(recorder.names(), (QStringList{"site.start", "page.start", "page.end", "page.start", "page.end",
                                             "page.start", "page.end", "page.start", "page.end", "site.end"}));
    EXPECT_TRUE(alerts.shown().empty());
    // Staging folders are made beside the target under this prefix, and a successful run must
    // leave none behind.
    EXPECT_TRUE(siblingsLike(out.path(), ".Quillmere-Export.").isEmpty());

    const QMap<QString, QString> files = listing(target);
    const QStringList expected{".qmmanifest.plist",
                               "about/.qmmanifest.plist",
                               "about/about.html",
                               "about/extra.html",
                               "about/team/.qmmanifest.plist",
                               "about/team/extra.html",
                               "about/team/team.html",
                               "contact/.qmmanifest.plist",
                               "contact/contact.html",
                               "contact/extra.html",
                               "extra.html",
                               "home.html",
                               "qm_common/themes/fixture/.qmmanifest.plist",
                               "qm_common/themes/fixture/colours-theme-default.css",
                               "qm_common/themes/fixture/css/main.css",
                               "qm_common/themes/fixture/css/wide.css",
                               "qm_common/themes/fixture/images/bg.gif"};
    // The keys of a QMap come out in ascending order, so the expected list is sorted by the same
    // QString comparison. Comparing the full lists catches a surplus file as well as a missing
    // one.
    QStringList listed = files.keys();
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(listed, sorted);

    // The team page, two levels down: links, trail, common files and its own colour sheet.
    const QString teamPage = read(target + "/about/team/team.html");
    EXPECT_TRUE(teamPage.contains("<title>Team - Fern Hollow</title>")) << teamPage.toStdString();
    // The page lies in about/team, so two steps up reach the site root, where the shared folder
    // qm_common is.
    EXPECT_TRUE(teamPage.contains("href=\"../../qm_common/themes/fixture/css/main.css\""));
    EXPECT_TRUE(teamPage.contains("href=\"../../qm_common/themes/fixture/colours-theme-default.css\""));
    EXPECT_TRUE(teamPage.contains("<link rel=\"stylesheet\" type=\"text/css\" media=\"screen\" "
                                  "href=\"../../qm_common/themes/fixture/css/wide.css\" />"));
    EXPECT_TRUE(teamPage.contains("<li><a href=\"../../home.html\">Home</a></li>"));
    EXPECT_TRUE(teamPage.contains("<li class=\"current\"><a href=\"team.html\">Team</a></li>"));
    // Trail links climb to the site root and come down again: About is "../../about/about.html"
    // here, not the shorter "../about.html". The text compares literally, so a change to how
    // relative paths are built shows up even if the links still work.
    EXPECT_TRUE(teamPage.contains("<p><a href=\"../../home.html\">Home</a> / <a href=\"../../about/about.html\">About</a> / "
                                  "<a href=\"team.html\">Team</a>"));
    EXPECT_TRUE(teamPage.contains("<div id=\"footer\">(c) 2026 <a href=\"mailto:me@example.org\">Contact Me</a></div>"));
    // The colour tag of the style sheet has been replaced by the value of the theme's default
    // colour variation.
    EXPECT_EQ(read(target + "/qm_common/themes/fixture/colours-theme-default.css"), "a { color: #336699; }\n");
    // A theme export file beside the page keeps the page's own trail.
    EXPECT_TRUE(read(target + "/about/team/extra.html").contains("<a href=\"team.html\">Team</a>"));

    // Manifests: the keys of the format, and digests that match the files.
    const QVariantMap wrapper = platform::plist::readFile(target + "/about/team/.qmmanifest.plist")->toMap();
    // QVariantMap keys are sorted, so these are exact key sets; a key added to the manifest format
    // fails here until the list is extended.
    EXPECT_EQ(wrapper.keys(), (QStringList{"DigestAlgorithm", "Pages", "Version"}));
    const QVariantMap manifest = wrapper.value("Pages").toMap().value("team").toMap();
    EXPECT_EQ(manifest.keys(), (QStringList{"CreationDate", "DigestAlgorithm", "DocumentGUID", "PageDigests",
                                            "PageID", "Version"}));
    EXPECT_EQ(manifest.value("DocumentGUID").toString(), "0A1B2C3D-0000-4000-8000-000000000001");
    const QVariantMap digests = manifest.value("PageDigests").toMap();
    // The manifest lists the page and the theme's export file but not itself.
    EXPECT_EQ(digests.keys(), (QStringList{"extra.html", "team.html"}));
    for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
        quint64 size = 0;
        // The digest is computed afresh from the file on disk, so the check also fails if a file
        // is altered after its entry was recorded.
        const QByteArray md5 = QMManifestGenerator::md5(target + "/about/team/" + it.key(), &size);
        EXPECT_EQ(it->toMap().value("Digest").toByteArray(), md5) << it.key().toStdString();
        EXPECT_EQ(it->toMap().value("Size").toULongLong(), size);
    }
    const QVariantMap common =
        platform::plist::readFile(target + "/qm_common/themes/fixture/.qmmanifest.plist")->toMap();
    // Files shared by the pages belong to no page, so their manifest is filed under a theme key
    // instead of a page ID.
    EXPECT_EQ(common.value("Pages").toMap().keys(), QStringList{"qm:theme:fixture"});

    // A second export of the unchanged site: every entry compares equal.
    ASSERT_TRUE(run());
    // The digests of the first run are still held in memory, although the manifest they came from
    // has been replaced. Only the file entries are compared, because the creation date may differ
    // between the runs.
    const QVariantMap again = platform::plist::readFile(target + "/about/team/.qmmanifest.plist")->toMap();
    const QVariantMap newDigests = again.value("Pages").toMap().value("team").toMap().value("PageDigests").toMap();
    for (auto it = digests.cbegin(); it != digests.cend(); ++it)
        EXPECT_TRUE(QMManifestAdditions::compareEntry(it->toMap(), newDigests.value(it.key()).toMap()));
}

// One file that no export wrote is followed through a listed run, a merging run and a plain full
// run, and must survive all three.
TEST_F(ExporterTest, ListedRunWritesOnlyThoseIntoTheTargetAndMergeKeepsOtherFiles)
{
    ASSERT_TRUE(run());
    qmtest::writeFile(target + "/keep.txt", "mine");
    Recorder recorder;
    // Only the listed page is exported. "team" lies below "about" but is not pulled in, hence the
    // single page pair in the notifications.
    ASSERT_TRUE(run(QStringLiteral("export"), {site->position(about)}));
    EXPECT_EQ(recorder.names(), (QStringList{"site.start", "page.start", "page.end", "site.end"}));
    EXPECT_EQ(read(target + "/keep.txt"), "mine");

    ASSERT_TRUE(run(QStringLiteral("export"), {}, true));
    EXPECT_EQ(read(target + "/keep.txt"), "mine");
    // Without merging the earlier export is replaced, and only the export.
    ASSERT_TRUE(run());
    EXPECT_EQ(read(target + "/keep.txt"), "mine");
    EXPECT_TRUE(QFile::exists(target + "/home.html"));
}

TEST_F(ExporterTest, PreviewAndDisabledPages)
{
    about->attributes()->setEnabled(false);
    ASSERT_TRUE(run());
    // Disabling "about" also drops "team" from the export, as its folder lies inside the missing
    // one.
    EXPECT_FALSE(QFileInfo::exists(target + "/about"));
    EXPECT_FALSE(read(target + "/home.html").contains("About"));

    const QString preview = out.file("preview");
    QMExporter exporter(site->document.get());
    ASSERT_TRUE(exporter.exportSite(site->document->makeSnapshot(), {}, preview, QStringLiteral("preview")));
    // "about" is still disabled at this point, yet the preview writes the page below it.
    EXPECT_TRUE(QFileInfo::exists(preview + "/about/team/team.html"));
    EXPECT_FALSE(QFileInfo::exists(preview + "/about/team/.qmmanifest.plist"));
    EXPECT_FALSE(QFileInfo::exists(preview + "/qm_common"));  // no consolidation in a preview
    // With no shared folder the theme's files lie beside the page, so the link has no steps up.
    EXPECT_TRUE(read(preview + "/about/team/team.html").contains("href=\"css/main.css\""));

    // A preview in place consolidates common files as a real export does.
    const QString inPlace = out.file("inplace");
    QMExporter consolidating(site->document.get());
    consolidating.setPreviewInPlace(true);
    ASSERT_TRUE(consolidating.exportSite(site->document->makeSnapshot(), {}, inPlace, QStringLiteral("preview")));
    EXPECT_TRUE(QFileInfo::exists(inPlace + "/qm_common"));
    EXPECT_FALSE(read(inPlace + "/about/team/team.html").contains("href=\"css/main.css\""));
}

TEST_F(ExporterTest, PluginsGetThePageAttributes)
{
    team->attributes()->setPagePrefix(QStringLiteral("<?php ?>"));
    ASSERT_TRUE(run());
    // The plug-in keeps the parameters of its latest contentHTML call, so this reads what the run
    // just handed over.
    const QVariantMap attributes = site->plugin(team).lastParams.value(QStringLiteral("attributes")).toMap();
    EXPECT_EQ(attributes.value(QStringLiteral("PagePrefix")).toString(), QStringLiteral("<?php ?>"));
    EXPECT_EQ(attributes.value(QStringLiteral("ID")).toString(), QStringLiteral("team"));
    // The whole map is compared, so the plug-in must receive the same attributes the page itself
    // reports, with nothing added or lost.
    EXPECT_EQ(attributes, team->attributes()->pageAttributes());
}

TEST_F(ExporterTest, ContentPackagesAndSelfReferringValues)
{
    // Content that names its own placeholder must not be expanded into itself. "%content%" stays
    // as typed, "%title%" becomes "Contact", and the lone percent sign in "100% sure" is not taken
    // for the start of a placeholder.
    site->plugin(contact).content = QStringLiteral("Type %content% or %title% here, 100% sure");
    // An "entirehtml" package takes the place of the theme's page template, but placeholders
    // inside it are still filled in.
    site->plugin(about).content = QVariantMap{{"entirehtml", "<html><body>%site_title% whole</body></html>"}};
    // The two extra files take different paths: the one with substitutions is laid out with the
    // page template, the one with "contentdata" is written byte for byte. Both land in the "files"
    // folder beside the page.
    site->plugin(home).extraFiles = QVariantList{
        QVariantMap{{"name", "sub.html"}, {"substitutions", QVariantMap{{"content", "<p>Sub</p>"}}}},
        QVariantMap{{"name", "raw.bin"}, {"contentdata", QByteArray("\x00\x01", 2)}}};
    ASSERT_TRUE(run());
    EXPECT_TRUE(read(target + "/contact/contact.html").contains("Type %content% or Contact here, 100% sure"))
        << read(target + "/contact/contact.html").toStdString();
    EXPECT_EQ(read(target + "/about/about.html"), "<html><body>Fern Hollow whole</body></html>");
    const QString sub = read(target + "/files/sub.html");
    EXPECT_TRUE(sub.contains("<div id=\"content\"><p>Sub</p></div>"));
    // sub.html lies one level below the home page, so its links need one step up that the home
    // page's own links do not.
    EXPECT_TRUE(sub.contains("href=\"../qm_common/themes/fixture/css/main.css\""));
    // The length is passed explicitly because the data starts with a zero byte, at which a plain C
    // string would end.
    EXPECT_EQ(qmtest::readFile(target + "/files/raw.bin"), QByteArray("\x00\x01", 2));
    const QVariantMap manifest = platform::plist::readFile(target + "/.qmmanifest.plist")->toMap();
    EXPECT_TRUE(manifest.value("Pages").toMap().value("home").toMap().value("PageDigests").toMap().contains(
        "files/sub.html"));
}

// Titles and site texts keep the author's markup, but a bare "&" must not make the pages invalid.
TEST_F(ExporterTest, BareAmpersandsInTitlesAndSiteTextsLeaveValidPages)
{
    const QMPagePtr fish = site->add(QStringLiteral("fish"), QStringLiteral("Fish & Chips"), QStringLiteral("<p>Fried</p>"));
    // This title mixes entities with a bare "&" at the end. Only the bare one may be escaped:
    // "Caf&eacute; &amp; Bar &" becomes "Caf&eacute; &amp; Bar &amp;", and the existing "&amp;"
    // must not turn into "&amp;amp;".
    const QMPagePtr cafe =
        site->add(QStringLiteral("cafe"), QStringLiteral("Caf&eacute; &amp; Bar &"), QStringLiteral("<p>Coffee</p>"), fish.get());
    // The button name shows up in the title element of the page, while the link text keeps the
    // page title, so both strings have to be checked.
    cafe->setButtonName(QStringLiteral("Tea & Cake"));
    fish->attributes()->setSidebarMode(0);
    fish->attributes()->setSidebar(QStringLiteral("<p>Salt & vinegar</p>"));
    // The model is taken by reference; the changes reach the export through the snapshot that
    // run() makes afterwards.
    QMDocumentModel &model = site->document->model();
    model.setSiteTitle(QStringLiteral("Fern & Hollow"));
    model.setSiteCopyright(QStringLiteral("(c) 2026 Fern & Co"));
    model.setSiteContactText(QStringLiteral("Write & ask"));
    ASSERT_TRUE(run());

    const QString fishPage = read(target + "/fish/fish.html");
    EXPECT_TRUE(fishPage.contains("<title>Fish &amp; Chips - Fern &amp; Hollow</title>")) << fishPage.toStdString();
    EXPECT_TRUE(fishPage.contains("<li class=\"current\"><a href=\"fish.html\">Fish &amp; Chips</a>"));
    EXPECT_TRUE(fishPage.contains("<p>Salt &amp; vinegar</p>")) << fishPage.toStdString();
    EXPECT_TRUE(fishPage.contains("<div id=\"footer\">(c) 2026 Fern &amp; Co <a href=\"mailto:me@example.org\">Write &amp; ask</a></div>"));
    const QString cafePage = read(target + "/fish/cafe/cafe.html");
    EXPECT_TRUE(cafePage.contains("<title>Tea &amp; Cake - Fern &amp; Hollow</title>")) << cafePage.toStdString();
    EXPECT_TRUE(cafePage.contains("<a href=\"cafe.html\">Caf&eacute; &amp; Bar &amp;</a>"));
    EXPECT_TRUE(read(target + "/home.html").contains("<li><a href=\"fish/fish.html\">Fish &amp; Chips</a></li>"));
    EXPECT_TRUE(read(target + "/fish/extra.html").contains("<p>Fern &amp; Hollow: "));

    // The three pages cover the root and both levels of nesting, since the text checks above would
    // not notice invalid markup elsewhere in a page.
    for (const QString &page : {target + "/home.html", target + "/fish/fish.html", target + "/fish/cafe/cafe.html"})
        expectCleanXHTML(page);
}

// Stored folder and file names may hold characters that end or escape a URL path.
TEST_F(ExporterTest, LinksToPagesWithURLCharactersInTheirNamesResolve)
{
    // In a link, "?" would start a query and "#" a fragment, and "%" in the next name would read
    // as an escape, so an unescaped name would point to another file or none.
    about->attributes()->setFoldername(QStringLiteral("a?b #c"));
    team->attributes()->setFilename(QStringLiteral("t#1 50%.html"));
    // The leading slash must not make the folder absolute: the page is expected at
    // "køb?/contact.html" inside the target.
    contact->attributes()->setFoldername(QStringLiteral("/k\u00f8b?"));
    ASSERT_TRUE(run());

    const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    // On disk the names keep their characters unescaped; only the links are escaped.
    const QStringList pages{target + "/home.html", target + "/a?b #c/about.html", target + "/a?b #c/team/t#1 50%.html",
                            target + "/k\u00f8b?/contact.html"};
    int pageLinks = 0;
    for (const QString &page : pages) {
        SCOPED_TRACE(page.toStdString());
        const QString text = read(page);
        ASSERT_FALSE(text.isEmpty());
        for (auto it = href.globalMatch(text); it.hasNext();) {
            const QString link = it.next().captured(1);
            // Mail links name no file, and links into the shared theme folder do not carry page
            // names, so neither is counted.
            if (link.startsWith(QLatin1String("mailto:")) || link.contains(QLatin1String("qm_common")))
                continue;
            ++pageLinks;
            // A link names a file only through its path: no query, no fragment, nothing unescaped.
            for (const QChar c : {QChar('?'), QChar('#'), QChar(' ')})
                EXPECT_FALSE(link.contains(c)) << link.toStdString();
            // The link is resolved as a browser would do it, against the file URL of the page that
            // holds it. From home.html, "a%3Fb%20%23c/about.html" decodes to the file about.html
            // in the folder "a?b #c".
            const QUrl url = QUrl::fromLocalFile(page).resolved(QUrl(link));
            EXPECT_TRUE(url.query().isEmpty() && url.fragment().isEmpty()) << link.toStdString();
            EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile()) << link.toStdString();
        }
    }
    // The lower bound keeps the loop from passing when the pattern finds few links or none;
    // sixteen is an average of four links on each of the four pages.
    EXPECT_GE(pageLinks, 16);
    EXPECT_TRUE(read(target + "/home.html").contains("href=\"a%3Fb%20%23c/about.html\""));
    EXPECT_TRUE(read(target + "/a?b #c/about.html").contains("/team/t%231%2050%25.html\""));
    // The letter "ø" is escaped as its two UTF-8 bytes, C3 and B8.
    EXPECT_TRUE(read(target + "/home.html").contains("href=\"k%C3%B8b%3F/contact.html\""));
}

TEST_F(ExporterTest, CancelAfterTheSecondPageLeavesTheTargetAsItWas)
{
    ASSERT_TRUE(run());
    const QMap<QString, QString> before = listing(target);
    // The home page now differs from the exported one, so if the cancelled run were swapped into
    // place, the hashes in the listing would change.
    site->plugin(home).content = QStringLiteral("<p>changed</p>");
    Recorder recorder;
    QMExporter *current = nullptr;
    int ended = 0;
    // The count goes up only for "page.end", because the name is tested first. run() sets the
    // exporter pointer through onStart before the export starts, so it is valid when the second
    // page ends.
    recorder.onEvent = [&](const QString &name) {
        if (name == "page.end" && ++ended == 2)
            current->cancel();
    };
    onStart = [&](QMExporter &exporter) { current = &exporter; };
    EXPECT_FALSE(run());
    // The page in progress finishes: its cancel notice comes before its end, then the run's.
    EXPECT_EQ(recorder.names(), (QStringList{"site.start", "page.start", "page.end", "page.start", "page.end",
                                             "cancelled", "site.end"}));
    // The listing masks the creation dates in the manifests, so equality means that names and
    // contents are unchanged.
    EXPECT_EQ(listing(target), before);
    EXPECT_TRUE(siblingsLike(out.path(), ".Quillmere-Export.").isEmpty());
}

TEST_F(ExporterTest, CancelBeforeTheRunStartsStopsIt)
{
    ASSERT_TRUE(run());
    const QMap<QString, QString> before = listing(target);
    site->plugin(home).content = QStringLiteral("<p>changed</p>");
    Recorder recorder;
    // The cancel request comes before exportSite is called, so the start of a run must not reset
    // it.
    onStart = [](QMExporter &exporter) { exporter.cancel(); };
    EXPECT_FALSE(run());
    EXPECT_TRUE(recorder.names().contains("cancelled"));
    EXPECT_EQ(listing(target), before);
    EXPECT_TRUE(siblingsLike(out.path(), ".Quillmere-Export.").isEmpty());
}

// One way to make a run fail: "arrange" spoils the site or the target just before the run, and
// "reasonPart" is text that the resulting alert must contain.
struct Refusal {
    const char *name;
    std::function<void(ExporterTest &)> arrange;
    const char *reasonPart;
};

TEST_F(ExporterTest, RefusalsAndFaultsEndTheRunOnce)
{
    const QString package = themes.path() + "/Fixture.qmtheme";
    const std::vector<Refusal> cases{
        {"non-empty folder without an earlier export",
         [](ExporterTest &t) { qmtest::writeFile(t.target + "/thesis.tex", "work"); }, "holds no earlier export"},
        {"theme without a toolbar list",
         [package](ExporterTest &t) {
             // The record is copied out of the package and changed in memory, so the theme files
             // on disk stay as they are and the faulty theme exists only for this case.
             QMThemeRecord record = *QMTheme(package).record();
             record.toolbarList = QString();
             t.site->document->setTheme(std::make_shared<QMExportTheme>(std::make_shared<QMThemeRecord>(record)));
         },
         ""},
        {"theme template outside the theme",
         [package](ExporterTest &t) {
             QMThemeRecord record = *QMTheme(package).record();
             record.html = QStringLiteral("../../escape.html");
             t.site->document->setTheme(std::make_shared<QMExportTheme>(std::make_shared<QMThemeRecord>(record)));
         },
         "outside"},
        {"theme copy files outside the theme",
         [package](ExporterTest &t) {
             QMThemeRecord record = *QMTheme(package).record();
             record.copyFiles = QStringList{"/etc"};
             t.site->document->setTheme(std::make_shared<QMExportTheme>(std::make_shared<QMThemeRecord>(record)));
         },
         ""},
        {"site title used but unset",
         [](ExporterTest &t) { t.site->document->model().setSiteTitle(QString()); }, "The title of the current site"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases must not affect one another, so the site is built anew before the next fault is
        // arranged.
        SetUp();
        QDir().mkpath(target);
        c.arrange(*this);
        // The listing is taken after the fault is arranged, so it includes thesis.tex in the first
        // case; the refused run has to leave that file alone.
        const QMap<QString, QString> before = listing(target);
        // The fixture's alert list still holds those of earlier cases, so one more than before
        // means exactly one alert for this run.
        const size_t alertsBefore = alerts.shown().size();
        Recorder recorder;
        EXPECT_FALSE(run());
        EXPECT_EQ(recorder.names().count("site.error"), 1);
        // A failed run ends with its error notification and sends no "site.end", unlike a
        // cancelled run, which does.
        EXPECT_FALSE(recorder.names().contains("site.end"));
        ASSERT_EQ(alerts.shown().size(), alertsBefore + 1);
        EXPECT_TRUE(alerts.shown().back().message.contains(QString::fromUtf8(c.reasonPart)))
            << alerts.shown().back().message.toStdString();
        EXPECT_EQ(listing(target), before);
        // A failed run's staging folder is kept for inspection; remove it for the next case.
        for (const QString &staging : siblingsLike(out.path(), ".Quillmere-Export."))
            QDir(out.file(staging)).removeRecursively();
        QDir(target).removeRecursively();
    }
}

TEST_F(ExporterTest, AnEmptyDestinationIsRefused)
{
    target.clear();
    for (bool merge : {false, true}) {
        // The recorder is local to the loop body, so the count starts from zero for both merge
        // settings.
        Recorder recorder;
        EXPECT_FALSE(run(QStringLiteral("export"), {}, merge));
        EXPECT_EQ(recorder.names().count("site.error"), 1);
        EXPECT_FALSE(recorder.names().contains("page.start"));
    }
    QMExporter exporter(site->document.get());
    // The single-page entry point takes its folder and root from the caller, so it has to turn
    // down missing ones itself.
    EXPECT_FALSE(exporter.exportPage(site->document->makeSnapshot(), site->position(about), QString(), QString(),
                                     "about.html", true, QStringLiteral("export")));
}

TEST_F(ExporterTest, SinglePageRunWritesThePageAndItsSubPages)
{
    QMExporter exporter(site->document.get());
    const QString root = out.file("one");
    Recorder recorder;
    // The "true" asks for the pages below "about" as well. The target folder and the site root are
    // given separately, which is how "team" ends up in about/team below the root.
    ASSERT_TRUE(exporter.exportPage(site->document->makeSnapshot(), site->position(about), root + "/about", root,
                                    "about.html", true, QStringLiteral("export")));
    EXPECT_TRUE(QFileInfo::exists(root + "/about/about.html"));
    EXPECT_TRUE(QFileInfo::exists(root + "/about/team/team.html"));
    // A single-page run sends page notifications but no "site.start" or "site.end".
    EXPECT_EQ(recorder.names(), (QStringList{"page.start", "page.end", "page.start", "page.end"}));
    // There is one result for each page written, the requested page first.
    ASSERT_EQ(exporter.results().size(), 2u);
    EXPECT_TRUE(exporter.results()[0].untidiedHTML.contains("About us"));
}

TEST_F(ExporterTest, LogoAndFaviconAreWrittenWithTheirTag)
{
    // The size is the one expected in the img tag below, so width and height must come from the
    // picture data itself.
    QImage logo(40, 30, QImage::Format_RGB32);
    logo.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    QMDocumentModel &model = site->document->model();
    model.setUseSiteLogo(true);
    model.setSiteLogoData(png);
    model.setFaviconData("icon");
    model.setUseFavicon(true);
    struct Case {
        QString fileName;
        const char *written;
        const char *src;
    };
    // A file name with a letter outside ASCII is replaced by the fixed name "qmsitelogo.png", both
    // on disk and in the tag.
    const QString accented = QStringLiteral("F") + QChar(0xe4) + QStringLiteral("rn.png");
    // A space is allowed in the file name but not in the link: "my logo.png" is written as it
    // stands and referred to as "my%20logo.png".
    for (const Case &c : {Case{"my logo.png", "my logo.png", "my%20logo.png"},
                          Case{accented, "qmsitelogo.png", "qmsitelogo.png"}}) {
        SCOPED_TRACE(c.fileName.toStdString());
        model.setSiteLogoFilename(c.fileName);
        ASSERT_TRUE(run());
        EXPECT_EQ(qmtest::readFile(target + "/qm_common/images/" + c.written), png);
        EXPECT_EQ(qmtest::readFile(target + "/favicon.ico"), "icon");
        EXPECT_TRUE(read(target + "/about/team/team.html")
                        .contains(QStringLiteral("<img src=\"../../qm_common/images/%1\" width=\"40\" "
                                                 "height=\"30\" alt=\"Site logo\"/>")
                                      .arg(QString::fromLatin1(c.src))));
    }
    // The logo is still switched on, so missing data has to stop the run instead of giving pages
    // without a picture.
    model.setSiteLogoData({});
    EXPECT_FALSE(run());
    EXPECT_EQ(alerts.shown().back().message, "The site uses a logo, but no logo picture has been set.");
}

TEST_F(ExporterTest, SidebarsPlainAndStyled)
{
    // Mode 0 takes the sidebar text as markup, so its tags reach the page unchanged; mode 1, used
    // for "team", takes the styled text instead.
    contact->attributes()->setSidebarMode(0);
    contact->attributes()->setSidebar(QStringLiteral("Plain <b>side</b>"));
    team->attributes()->setSidebarMode(1);
    team->attributes()->setSidebarStyled(platform::AttributedString(QStringLiteral("Styled side")));
    site->plugin(home).sidebar = QStringLiteral("<p>From the plug-in</p>");
    ASSERT_TRUE(run());
    EXPECT_TRUE(read(target + "/contact/contact.html").contains("<div id=\"side\">Plain <b>side</b></div>"));
    EXPECT_TRUE(read(target + "/about/team/team.html").contains("Styled side"));
    // No working files of the sidebar conversion may remain beside the page; hidden entries are
    // included in the search.
    EXPECT_TRUE(QDir(target + "/about/team").entryList({"qm_tmp_sidebar*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_TRUE(read(target + "/home.html").contains("<p>From the plug-in</p></div>"));
}

TEST_F(ExporterTest, PreviewOfAnEndlessPHPPageIsCutAtTheLimit)
{
    // PHP is processed only if the site allows it and the page's own file name ends in ".php", so
    // both have to be set for the endless loop to run.
    site->document->model().setProcessPHP(true);
    contact->attributes()->setFilename(QStringLiteral("contact.php"));
    site->plugin(contact).content = QStringLiteral("<?php while (true) {} ?>");
    QMExporter exporter(site->document.get());
    const QString root = out.file("preview");
    ASSERT_TRUE(exporter.exportPage(site->document->makeSnapshot(), site->position(contact), root, root,
                                    "contact.php", false, QStringLiteral("preview")));
    // A script that is cut off does not fail the export: the call still succeeds and the problem
    // is reported as a single entry in the page's result.
    ASSERT_EQ(exporter.results().size(), 1u);
    EXPECT_EQ(exporter.results()[0].errorsAndWarnings.size(), 1);
    // The page keeps its unprocessed bytes.
    EXPECT_TRUE(read(root + "/contact.php").contains("<?php while (true) {} ?>"));
}

// The preview writes every page as "index.html"; whether PHP runs follows the page's own name.
TEST_F(ExporterTest, PreviewRunsPHPByThePagesOwnExtensionWhenAllowed)
{
    site->document->model().setProcessPHP(true);
    contact->attributes()->setFilename(QStringLiteral("contact.php"));
    // The script joins two strings, so "ranphp" appears in the output only if it was really run;
    // the source text does not contain that word.
    site->plugin(contact).content = QStringLiteral("<p><?php echo 'ran' . 'php'; ?></p>");
    about->attributes()->setFilename(QStringLiteral("about.html"));
    site->plugin(about).content = QStringLiteral("<p><?php echo 'ran' . 'php'; ?></p>");
    // The calls share one folder and file name, so each call overwrites the page of the one before
    // and reads it back at once.
    const auto preview = [&](const QMPagePtr &page, bool allowed) {
        QMExporter exporter(site->document.get());
        exporter.setRunsPHPInPreview(allowed);
        const QString root = out.file("preview");
        EXPECT_TRUE(exporter.exportPage(site->document->makeSnapshot(), site->position(page), root, root,
                                        "index.html", false, QStringLiteral("preview")));
        return read(root + "/index.html");
    };
    // Only the first call meets both conditions. The second lacks the permission, and the third
    // has it but the page is named "about.html"; both keep the source text.
    EXPECT_TRUE(preview(contact, true).contains("<p>ranphp</p>"));
    EXPECT_TRUE(preview(contact, false).contains("<?php echo 'ran' . 'php'; ?>"));
    EXPECT_TRUE(preview(about, true).contains("<?php echo 'ran' . 'php'; ?>"));
}

// A package may hold several keys, and the first kind that fits decides: "entirehtml" comes before
// "contentdata", which comes before "path".
TEST(ExporterPackages, KindsInTheirOrder)
{
    EXPECT_EQ(QMExporter::contentPackageType(QStringLiteral("<p>x</p>")), 0);
    EXPECT_EQ(QMExporter::contentPackageType(QVariantMap{{"entirehtml", "x"}, {"contentdata", QByteArray("y")}}), 2);
    EXPECT_EQ(QMExporter::contentPackageType(QVariantMap{{"contentdata", QByteArray("y")}, {"path", "/p"}}), 3);
    EXPECT_EQ(QMExporter::contentPackageType(QVariantMap{{"substitutions", QVariantMap{{"content", "c"}}}}), 1);
    // Substitutions count as a package of their own only if they include "content"; with just a
    // title the value is treated like plain content.
    EXPECT_EQ(QMExporter::contentPackageType(QVariantMap{{"substitutions", QVariantMap{{"title", "t"}}}}), 0);
    EXPECT_EQ(QMExporter::contentPackageType(QVariantMap{{"path", "/p"}}), 4);
}

}  // namespace
