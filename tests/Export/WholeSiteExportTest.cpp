// A whole fixture site — pages of the simple page plug-ins, a movie album of a clip
// encoded at test start, a blog, a two-level tree, the fixture theme with its style
// variations and colour tag, a site logo and a hidden e-mail address — exported in
// each mode and compared with a golden listing (relative path and SHA-256 with
// dates masked), plus the exact navigation, breadcrumb, e-mail script, iframe,
// redirect, movie album, photo album and blog markup.
//
// QM_UPDATE_GOLDEN=1 rewrites the listing in tests/Export/golden/.

#include "ExportTestSupport.h"

#include "QMBlogPlugin.h"
#include "QMFarpagePlugin.h"
#include "QMMailwellPlugin.h"
#include "QMPhotoCache.h"
#include "QMPhotoPlugin.h"
#include "QMReelshelfPlugin.h"
#include "QMStyledPlugin.h"
#include "QMiFramePlugin.h"

#include "QMExporter.h"
#include "QMSiteSnapshot.h"
#include "QMTheme.h"

#include "MovieClip.h"
#include "SnapshelfFixtures.h"
#include "Platform/Bundle.h"
#include "Platform/PropertyList.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

// Relative path and SHA-256 of every file, one a line, with dates masked first.
// Files whose bytes are one of `clipDerived` (or `rendered`) are listed with a
// marker in place of their digest: the clip, its thumbnails and the album's
// pictures come out of the FFmpeg, libvips and JPEG libraries of the machine, so
// their digests would tie the listing to those builds, while matching the bytes
// still shows each file is the right copy.
QString goldenListing(const QString &folder, const QList<QByteArray> &clipDerived, const QList<QByteArray> &rendered = {})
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
        if (rendered.contains(bytes)) {
            lines << relative + QStringLiteral("<rendered from a photo>");
            continue;
        }
        bytes = QString::fromLatin1(bytes).replace(dates, QStringLiteral("<masked/>")).toLatin1();
        lines << relative + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    lines.sort();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QDateTime day(int year, int month, int dayOfMonth)
{
    return QDateTime(QDate(year, month, dayOfMonth), QTime(12, 0));
}

// The fixture blog: fifteen posts over March and April 2007 (every third in
// "Travel & Food" and General, the rest in the none category), one dated in the
// future, a draft and an undated post; 25 tags in the cloud, "Mac OS X" and "A+B"
// among them; a summary with read-more, a smiley, comments and a custom feed address.
std::shared_ptr<QMBlogPlugin> fixtureBlog()
{
    QMBlogPlugin::registerBundleClass();
    QMBlogPlugin::initializeClass(platform::Bundle::withPath(qmtest::pluginsPath(QStringLiteral("Blog.qmplugin"))));
    auto blog = std::make_shared<QMBlogPlugin>();
    // Categories: None 1, General 2, Personal 3, Work 4, then Travel & Food 5.
    QList<QMBlogCategoryPtr> categories = blog->categories();
    categories.append(QMBlogCategory::categoryWithName(QStringLiteral("Travel & Food"), blog.get()));
    blog->setCategories(categories);
    blog->fixUpCategoryIDs();
    blog->setPluginDefaults(QVariantMap{{"CommentsServiceAddress", "http://comments.example.org"}});
    const QVariantMap settings{{"archivePostsPeriod", qint64(1)},
                               {"archivePostsShowGaps", false},
                               {"enableSmileys", true},
                               {"enableComments", true},
                               {"commentsUserName", "ann"},
                               {"enableCustomRSSURL", true},
                               {"rssCustomFeedURL", "http://feeds.example.org/fern"},
                               {"rssTitle", "Fern news"}};
    for (auto it = settings.begin(); it != settings.end(); ++it)
        blog->setValueForKey(it.key(), it.value());
    QList<QMBlogEntryPtr> posts;
    const auto post = [&](qint32 ID, const QString &title, const std::optional<QDateTime> &date, const QList<qint32> &inCategories,
                          const QStringList &tags, qint32 status = 1) {
        QMBlogEntryPtr entry = QMBlogEntry::blogEntryWithBlogPlugin(blog.get());
        entry->setID(ID);
        entry->setGUID(QStringLiteral("GUID%1").arg(ID));
        entry->setTitle(title);
        if (date)
            entry->setDate(*date);
        entry->setStatus(status);
        entry->setEntryString(QStringLiteral("Body of %1").arg(title));
        entry->setCategoryIDs(inCategories);
        QList<QMBlogTag> list;
        for (const QString &tag : tags)
            list.append(QMBlogTag(tag));
        entry->setTags(list);
        posts.append(entry);
        return entry;
    };
    for (int i = 1; i <= 15; ++i) {
        // Post i carries t<i> and, for the first eight, t<i+15>: t01 ... t23.
        QStringList tags;
        for (int t = i; t <= 23; t += 15)
            tags.append(QStringLiteral("t%1").arg(t, 2, 10, QLatin1Char('0')));
        if (i == 1)
            tags += {QStringLiteral("Mac OS X"), QStringLiteral("A+B")};
        post(i, QStringLiteral("Post %1").arg(i), day(2007, i <= 7 ? 3 : 4, 1 + i), i % 3 == 1 ? QList<qint32>{5, 2} : QList<qint32>{1},
             tags);
    }
    posts[1]->setEntryString(QStringLiteral("Long body :-) here"));
    posts[1]->setEntrySummaryString(QStringLiteral("Short"));
    post(20, QStringLiteral("Future"), day(2030, 1, 1), {2}, {});
    post(21, QStringLiteral("Draft"), day(2007, 4, 3), {1}, {QStringLiteral("drafttag")}, 0);
    post(22, QStringLiteral("Undated"), std::nullopt, {1}, {});
    blog->setBlogEntries(posts);
    return blog;
}

// The manifest in `folder` lists every file below it (its own and hidden ones
// left out), each with the MD5 digest and size of its bytes.
void expectManifestListsFolder(const QString &folder)
{
    const QVariantMap wrapper = platform::plist::readFile(folder + "/.qmmanifest.plist").value_or(QVariant()).toMap();
    QMap<QString, QVariantMap> listed;
    for (const QVariant &page : wrapper.value("Pages").toMap()) {
        const QVariantMap digests = page.toMap().value("PageDigests").toMap();
        for (auto it = digests.begin(); it != digests.end(); ++it)
            listed.insert(it.key(), it.value().toMap());
    }
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        files.append(relative);
        const QByteArray bytes = qmtest::readFile(path);
        ASSERT_TRUE(listed.contains(relative)) << relative.toStdString();
        EXPECT_EQ(listed.value(relative).value("Digest").toByteArray(), QCryptographicHash::hash(bytes, QCryptographicHash::Md5))
            << relative.toStdString();
        EXPECT_EQ(listed.value(relative).value("Size").toLongLong(), bytes.size()) << relative.toStdString();
    }
    files.sort();
    EXPECT_EQ(QStringList(listed.keys()), files);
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

        blog = fixtureBlog();
        site->addPlugin(QStringLiteral("blog"), QStringLiteral("Blog"), blog);

        // A photo album of a wide photo, a tall one turned by its tag and a small one.
        QMPhotoPlugin::registerBundleClass();
        QMPhotoPlugin::initializeClass(platform::Bundle::withPath(qmtest::pluginsPath(QStringLiteral("Snapshelf.qmplugin"))));
        QMPhotoCache::setDefaultRoot(photoFiles.file(QStringLiteral("cache")));
        photos = std::make_shared<QMPhotoPlugin>();
        photos->selectAlbum(photos->albums().first());
        for (const auto &[name, width, height, orientation] :
             std::vector<std::tuple<QString, int, int, int>>{{QStringLiteral("Dunes & sea.jpg"), 900, 600, 0},
                                                             {QStringLiteral("Tower.jpg"), 400, 300, 6},
                                                             {QStringLiteral("Shell.jpg"), 120, 90, 0}})
            photos->addImageToCurrentAlbumFromFile(snapshelftest::savePhoto(photoFiles.file(name), width, height, orientation), -1);
        site->addPlugin(QStringLiteral("photos"), QStringLiteral("Photos"), photos);
    }
    void TearDown() override { QMPhotoCache::setDefaultRoot(QString()); }

    qmtest::TempDir themes, movies, photoFiles, out;
    std::unique_ptr<Site> site;
    std::shared_ptr<QMReelshelfPlugin> album;
    std::shared_ptr<QMPhotoPlugin> photos;
    std::shared_ptr<QMBlogPlugin> blog;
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
    // The album's pictures, as its last run left them in its temporary folder.
    QList<QByteArray> rendered;
    QDirIterator renders(*photos->tempDirectory(), {"*.jpg"}, QDir::Files);
    while (renders.hasNext())
        rendered.append(qmtest::readFile(renders.next()));
    EXPECT_EQ(rendered.size(), 6);
    const QString listing = goldenListing(target, clipDerived, rendered);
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
              "<li><a href=\"../../contact/contact.php\">Contact</a></li>"
              "<li><a href=\"../../blog/blog.html\">Blog</a></li>"
              "<li><a href=\"../../photos/photos.html\">Photos</a></li></ul></div>")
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

    // The blog: one post of each page type, the sidebar blocks, the head link,
    // the archive navigation and the tag cloud.
    const auto blogFile = [&](const QString &name) { return QString::fromUtf8(qmtest::readFile(target + "/blog/" + name)); };
    const QString blogPage = blogFile("blog.html");
    EXPECT_EQ(between(blogPage, "<div id=\"unique-entry-id-20\"", "</div></div>").toStdString(),
              "<div id=\"unique-entry-id-20\" class=\"blog-entry\"><h1 class=\"blog-entry-title\"><a href=\"files/GUID20-20.html\" "
              "class=\"blog-permalink\">Future</a></h1><div class=\"blog-entry-date\">01/01/2030  Filed in: <span class=\"blog-entry-category\">"
              "<a href=\"files/category-general.html\">General</a></span></div><div class=\"blog-entry-body\">Body of Future"
              "<div class=\"blog-entry-comments\"><a class=\"blog-comment-link\" href=\"javascript:HaloScan('qm_unique_entry_id_20_blog');\">"
              "<script type=\"text/javascript\">postCount('qm_unique_entry_id_20_blog');</script></a> | "
              "<a class=\"blog-trackback-link\" href=\"javascript:HaloScanTB('qm_unique_entry_id_20_blog');\">"
              "<script type=\"text/javascript\">postCountTB('qm_unique_entry_id_20_blog'); </script></a></div></div>")
        << blogPage.toStdString();
    EXPECT_EQ(between(blogPage, "<link rel=\"alternate\"", "/>").toStdString(),
              "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"Fern news\" href=\"http://feeds.example.org/fern\" />");
    EXPECT_TRUE(blogPage.contains("<script type=\"text/javascript\" src=\"http://comments.example.org/load/ann\"></script>"));
    EXPECT_TRUE(blogPage.contains("<a href=\"files/category-travel-0026-food.html\" class=\"blog-category-link-enabled\">"
                                  "Travel &amp; Food</a><br />"))
        << blogPage.toStdString();
    EXPECT_TRUE(blogPage.contains("<div class=\"blog-category-link-disabled\">Personal</div>"));
    EXPECT_TRUE(blogPage.contains("<a class=\"blog-archive-link-enabled\" href=\"files/archive-apr-2007.html\">Apr 2007</a><br />"
                                  "<a class=\"blog-archive-link-enabled\" href=\"files/archive-mar-2007.html\">Mar 2007</a><br />"))
        << blogPage.toStdString();
    EXPECT_TRUE(blogPage.contains("<li><a href=\"files/tag-mac-os-x.html\" title=\"Mac OS X\" class=\"blog-tag-size-"));
    EXPECT_TRUE(blogPage.contains("<li><a href=\"files/tag-a002bb.html\" title=\"A+B\" class=\"blog-tag-size-"));
    // 25 tags in ten classes of 3, 2, 3, 2, ... from the most used; the draft's tag is not in the cloud.
    QMap<int, int> classes;
    static const QRegularExpression size(QStringLiteral("class=\"blog-tag-size-(\\d+)\" rel=\"tag\""));
    for (auto it = size.globalMatch(blogPage); it.hasNext();)
        ++classes[it.next().captured(1).toInt()];
    EXPECT_EQ(classes, (QMap<int, int>{{10, 3}, {9, 2}, {8, 3}, {7, 2}, {6, 3}, {5, 2}, {4, 3}, {3, 2}, {2, 3}, {1, 2}}));
    EXPECT_FALSE(blogPage.contains("title=\"drafttag\""));

    const QString march = blogFile("files/archive-mar-2007.html");
    EXPECT_EQ(between(march, "<div id=\"unique-entry-id-2\"", "</span>").toStdString(),
              "<div id=\"unique-entry-id-2\" class=\"blog-entry\"><h1 class=\"blog-entry-title\"><a href=\"GUID2-2.html\" "
              "class=\"blog-permalink\">Post 2</a></h1><div class=\"blog-entry-date\">03/03/2007  </div>"
              "<div class=\"blog-entry-body\">Short<span class=\"blog-read-more\"><a href=\"GUID2-2.html\">Read more...</a></span>")
        << march.toStdString();
    EXPECT_TRUE(march.contains("<a href=\"../blog.html\">Blog</a> | <a href=\"archive-apr-2007.html\">Apr 2007</a>"))
        << march.toStdString();
    const QString april = blogFile("files/archive-apr-2007.html");
    // The newest bucket is the main page's: April links back to March only.
    EXPECT_TRUE(april.contains("<a href=\"../blog.html\">Blog</a> | <a href=\"archive-mar-2007.html\">Mar 2007</a>"))
        << april.toStdString();
    EXPECT_TRUE(blogFile("files/GUID2-2.html")
                    .contains("<div class=\"blog-entry-body\">Long body <img class=\"blog-image-smiley\" "
                              "src=\"../../qm_common/plugins/blog/smiley_smile.png\" width=\"21\" height=\"21\" alt=\"smile\" "
                              "border=\"0\" /> here"));
    const QString category = blogFile("files/category-travel-0026-food.html");
    // A category page's date line leaves out the categories.
    EXPECT_EQ(between(category, "<div id=\"unique-entry-id-1\"", "</div>").toStdString(),
              "<div id=\"unique-entry-id-1\" class=\"blog-entry\"><h1 class=\"blog-entry-title\"><a href=\"GUID1-1.html\" "
              "class=\"blog-permalink\">Post 1</a></h1><div class=\"blog-entry-date\">02/03/2007  </div>")
        << category.toStdString();
    const QString tag = blogFile("files/tag-mac-os-x.html");
    EXPECT_TRUE(tag.contains("<p class=\"blog-entry-tags\">Tags: <a href=\"tag-t01.html\" title=\"t01\" rel=\"tag\">t01</a>, "
                             "<a href=\"tag-t16.html\" title=\"t16\" rel=\"tag\">t16</a>, "
                             "<a href=\"tag-mac-os-x.html\" title=\"Mac OS X\" rel=\"tag\">Mac OS X</a>, "
                             "<a href=\"tag-a002bb.html\" title=\"A+B\" rel=\"tag\">A+B</a></p>"))
        << tag.toStdString();
    expectManifestListsFolder(target + "/blog");
    expectManifestListsFolder(target + "/qm_common/plugins/blog");

    // The album: a block per photo, image pages beside their pictures, all in the manifest.
    const QString gallery = QString::fromUtf8(qmtest::readFile(target + "/photos/photos.html"));
    EXPECT_TRUE(gallery.contains("<a href=\"files/photos-1000-full.html\"><img src=\"files/photos-1000-thumb.jpg\" "
                                 "alt=\"Dunes &amp; sea\" width=\"128\" height=\"128\"/></a>"))
        << gallery.toStdString();
    const QString dunes = QString::fromUtf8(qmtest::readFile(target + "/photos/files/photos-1000-full.html"));
    EXPECT_TRUE(dunes.contains("src=\"photos-1000-full.jpg\" alt=\"\" width=\"640\" height=\"426\"")) << dunes.toStdString();
    EXPECT_TRUE(dunes.contains(R"(<a href="../photos.html">Home</a> | <a href="photos-1001-full.html">Next</a>)"))
        << dunes.toStdString();
    expectManifestListsFolder(target + "/photos");

    const QString moved = QString::fromUtf8(qmtest::readFile(target + "/moved/moved.html"));
    EXPECT_EQ(between(moved, "<meta http-equiv=\"refresh\"", ">").toStdString(),
              "<meta http-equiv=\"refresh\" content=\"0;url=http://elsewhere.example/?a=1&amp;b=2\" />")
        << moved.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeSiteExport, ::testing::Values("export", "merge", "listed", "publish"));

// The fixture blog beside a home page, exported as a preview, without consolidated
// common files, in a theme that takes sub-pages as content only, and with the PHP
// sidebar.
class BlogSiteExport : public ::testing::TestWithParam<const char *> {
public:
    void SetUp() override
    {
        const QString variant = QString::fromLatin1(GetParam());
        QVariantMap plist = fixtureThemePlist(QStringLiteral("Fixture"));
        if (variant == QLatin1String("contentonly"))
            plist.insert("QMThemeCapabilities", QVariantMap{{"QMSupportsPathTo", true}, {"QMSupportsContentOnlySubPages", true}});
        QMTheme theme(writeTheme(themes.path(), QStringLiteral("Fixture"), plist, fixtureThemeFiles()));
        site = std::make_unique<Site>(QMExportTheme::fromTheme(theme));
        site->document->model().setSiteTitle(QStringLiteral("Fern Hollow"));
        site->document->model().setUseSiteTitle(true);
        site->add(QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("<p>Welcome</p>"));
        blog = fixtureBlog();
        if (variant == QLatin1String("php"))
            blog->setValueForKey(QStringLiteral("usePHPForSidebarContent"), true);
        site->addPlugin(QStringLiteral("blog"), QStringLiteral("Blog"), blog);
    }

    qmtest::TempDir themes, out;
    std::unique_ptr<Site> site;
    std::shared_ptr<QMBlogPlugin> blog;
    Alerts alerts;
};

TEST_P(BlogSiteExport, WritesCleanPagesForTheVariant)
{
    const QString variant = QString::fromLatin1(GetParam());
    const QString target = out.file(QStringLiteral("site"));
    QMExporter exporter(site->document.get());
    exporter.setConsolidate(variant != QLatin1String("separate"));
    ASSERT_TRUE(exporter.exportSite(site->document->makeSnapshot(), {}, target,
                                    variant == QLatin1String("preview") ? QStringLiteral("preview") : QStringLiteral("export")));
    EXPECT_TRUE(alerts.shown().empty()) << (alerts.shown().empty() ? "" : alerts.shown()[0].message.toStdString());
    const QString files = target + "/blog/files/";
    const auto read = [&](const QString &path) { return QString::fromUtf8(qmtest::readFile(path)); };

    // The blog's pages (the theme's extra file aside): main, 2 archives, 2 categories,
    // 26 tags (one of a draft), 17 permalinks.
    const QString extension = variant == QLatin1String("php") ? QStringLiteral("*.php") : QStringLiteral("*.html");
    QStringList pages;
    QDirIterator it(target + "/blog", {extension}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (const QString page = it.next(); !page.endsWith("/extra.html"))
            pages << page;
    if (variant == QLatin1String("preview")) {
        // A preview writes the main page alone: no archive, category, tag or permalink page.
        EXPECT_EQ(pages, QStringList{target + "/blog/blog.html"});
        EXPECT_TRUE(read(target + "/blog/blog.html").contains("href=\"files/GUID20-20.html\""));
    } else {
        EXPECT_EQ(pages.size(), 1 + 2 + 2 + 26 + 17) << pages.join(' ').toStdString();
        expectManifestListsFolder(target + "/blog");
    }
    if (variant != QLatin1String("php"))
        expectCleanXHTML(pages);

    if (variant == QLatin1String("separate")) {
        // The shared images lie in the page's files folder, beside the sub-pages.
        EXPECT_FALSE(QFileInfo::exists(target + "/qm_common/plugins/blog"));
        EXPECT_TRUE(QFileInfo::exists(files + "smiley_smile.png"));
        EXPECT_TRUE(read(files + "GUID2-2.html").contains("Long body <img class=\"blog-image-smiley\" src=\"smiley_smile.png\""));
    }
    if (variant == QLatin1String("contentonly")) {
        // Sub-pages come in the theme's own page, the permalink's title naming the
        // post, its categories and the site.
        const QString permalink = read(files + "GUID1-1.html");
        EXPECT_TRUE(permalink.contains("<title>Post 1 | Travel &amp; Food, General | Fern Hollow - Fern Hollow</title>"))
            << permalink.toStdString();
        EXPECT_TRUE(permalink.contains("<div class=\"blog-permalink-entries\"><div id=\"unique-entry-id-1\""));
        EXPECT_TRUE(read(files + "archive-mar-2007.html").contains("<div id=\"nav\">"));
    }
    if (variant == QLatin1String("php")) {
        for (const QString &path : pages) {
            QProcess lint;
            lint.start("php", {"-l", path});
            ASSERT_TRUE(lint.waitForFinished(60000));
            EXPECT_EQ(lint.exitCode(), 0) << lint.readAll().toStdString();
        }
        // Run by PHP, the main page shows its sidebar.
        QProcess run;
        run.setWorkingDirectory(target + "/blog");
        run.start("php", {"blog.php"});
        ASSERT_TRUE(run.waitForFinished(60000));
        const QByteArray shown = run.readAllStandardOutput();
        EXPECT_TRUE(shown.contains("<a class=\"blog-archive-link-enabled\" href=\"files/archive-apr-2007.php\">Apr 2007</a>"))
            << shown.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, BlogSiteExport, ::testing::Values("preview", "separate", "contentonly", "php"));

}  // namespace
