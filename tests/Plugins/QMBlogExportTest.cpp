// A blog page exported through the exporter: the main page, archive, category,
// tag and permalink pages with their exact markup, the sidebar, the head link,
// the cases that decide which files are written, the faults (names used as
// paths, escaping, clashes, failed writes) and links from other pages into the blog.

#include "BlogTestSupport.h"
#include "ExportTestSupport.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMBlogExport.h"
#include "QMBlogExport_p.h"
#include "QMBlogPlugin.h"

#include "FHHTMLPackage.h"
#include "QMExporter.h"
#include "QMLink.h"
#include "QMStyledPlugin.h"
#include "QMTheme.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/TextAttributes.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

// Decodes UTF-8, which the tests need for literals written as byte escapes.
QString str(const char *text) { return QString::fromUtf8(text); }

// Local time, at noon unless an hour is given, which keeps a post well away from the day's ends.
QDateTime day(int year, int month, int dayOfMonth, int hour = 12)
{
    return QDateTime(QDate(year, month, dayOfMonth), QTime(hour, 0));
}

// The tests fill this by position, as in {1, "A", date, categories, tags, body, summary, status,
// name}. Moving or inserting a field would change the meaning of those lists.
struct PostSpec {
    qint32 ID = 0;
    QString title = {};
    // Without a value blog() doesn't call setDate(), which is how the undated post is made.
    std::optional<QDateTime> date = std::nullopt;
    // An empty list becomes {1}, the category None.
    QList<qint32> categories = {};  // IDs
    QStringList tags = {};
    QString body = "Body";
    QString summary = "";
    // The fixture's draft has 0 and gets no permalink page; 1 is a published post.
    qint32 status = 1;
    // Null leaves the post with its usual file name, made from GUID and ID.
    const char *permalinkName = nullptr;
};

// Tests describe posts as PostSpec values, blog() turns them into a plug-in, and exportBlog()
// exports it within a small site and gives back what was written. The environment member supplies
// the alerts that the failing cases look at.
class BlogExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        installBlogClass();
        themes = builtInThemePackages();
        // exportBlog() takes themes.first(), so an empty list has to stop the test here.
        ASSERT_FALSE(themes.isEmpty());
    }
    void TearDown() override
    {
        // The hooks are static and would reach into the next test. One of them captures a test's
        // locals by reference, so it mustn't outlive that test. TearDown() also runs after a
        // failed assertion.
        QMBlogExportTesting::setBeforeWrite({});
        QMBlogExportTesting::setFailingName({});
    }

    // Builds a plug-in with five categories, the given settings and one post for each spec. The
    // settings are keys and values handed to setValueForKey().
    std::shared_ptr<QMBlogPlugin> blog(const QList<PostSpec> &specs, const QVariantMap &settings = {})
    {
        auto plugin = std::make_shared<QMBlogPlugin>();
        // Categories: None 1, General 2, Personal 3, Work 4, then Travel & Food 5.
        QList<QMBlogCategoryPtr> categories = plugin->categories();
        categories.append(QMBlogCategory::categoryWithName(str("Travel & Food"), plugin.get()));
        plugin->setCategories(categories);
        // Runs once the new category is in the list, and gives it the ID 5 that the specs use.
        plugin->fixUpCategoryIDs();
        for (auto it = settings.begin(); it != settings.end(); ++it)
            plugin->setValueForKey(it.key(), it.value());
        QList<QMBlogEntryPtr> posts;
        for (const PostSpec &spec : specs) {
            QMBlogEntryPtr post = QMBlogEntry::blogEntryWithBlogPlugin(plugin.get());
            post->setID(spec.ID);
            // The GUID goes into the file name: the post with ID 2 gets "GUID2" and the page
            // GUID2-2.html.
            post->setGUID(QStringLiteral("GUID%1").arg(spec.ID));
            post->setTitle(spec.title);
            if (spec.date)
                post->setDate(*spec.date);
            post->setStatus(spec.status);
            post->setEntryString(spec.body);
            if (!spec.summary.isEmpty())
                post->setEntrySummaryString(spec.summary);
            post->setCategoryIDs(spec.categories.isEmpty() ? QList<qint32>{1} : spec.categories);
            QList<QMBlogTag> tags;
            for (const QString &tag : spec.tags)
                tags.append(QMBlogTag(tag));
            post->setTags(tags);
            // The override takes both the flag and the text. With "about" the page is about.html
            // in place of the GUID name.
            if (spec.permalinkName) {
                post->setOverridePermalinkName(true);
                post->setOverridePermalinkNameText(str(spec.permalinkName));
            }
            posts.append(post);
        }
        // The posts are stored in the order of the specs, with no sorting by date; one case below
        // depends on that.
        plugin->setBlogEntries(posts);
        return plugin;
    }

    // The main page and the list of names are taken right after the export, while read() goes to
    // the disk when it is called. A missing file should show up in names first.
    struct Exported {
        bool ok = false;
        QString root;
        QString page;      // the main page's text
        QString files;     // the page's files folder
        QStringList names;  // the files folder's entries, sorted
        QString read(const QString &name) const { return QString::fromUtf8(qmtest::readFile(files + "/" + name)); }
    };

    // Puts the plug-in on the second page of a site, at blog/blog.html, and exports to a fresh
    // folder. A failed export still returns, with ok false, so callers check ok themselves.
    Exported exportBlog(const std::shared_ptr<QMBlogPlugin> &plugin, const char *mode = "export",
                        const std::function<void(Site &)> &more = {}, const QString &uniqueID = str("BLOGPAGE"))
    {
        QMTheme theme(themes.first());
        Site site(QMExportTheme::fromTheme(theme));
        site.add(str("home"), str("Home"), str("<p>Welcome</p>"));
        QMPagePtr page = site.addPlugin(str("blog"), str("Blog"), plugin);
        page->setUniqueID(uniqueID);
        // Page and plug-in share the ID, which turns up in the output, for instance in
        // qm_unique_entry_id_20_BLOGPAGE, and is the target of links from other pages.
        plugin->setUniqueID(uniqueID);
        page->attributes()->setFilename(str("blog.html"));
        page->attributes()->setFoldername(str("blog"));
        site.document->setSiteBaseURL(str("http://example.org/site"));
        // Runs after the defaults above and before the snapshot, so a case can undo a default,
        // such as the base URL, or add pages.
        if (more)
            more(site);
        Exported out;
        // A new folder for each run, site1, site2 and so on, so files of an earlier run can't
        // satisfy or break a check.
        out.root = m_out.file(QStringLiteral("site%1").arg(++m_runs));
        QMExporter exporter(site.document.get());
        exporter.setRenderThreads(1);
        exporter.setBaseURL(site.document->siteBaseURL());
        // Lets a hook that runs during the export reach the exporter. The exporter is a local, so
        // the pointer is taken back as soon as the export ends.
        m_exporter = &exporter;
        out.ok = exporter.exportSite(site.document->makeSnapshot(), {}, out.root, str(mode));
        m_exporter = nullptr;
        // The extension follows the plug-in: with usePHPForSidebarContent the page is blog.php.
        const QString path = out.root + "/blog/blog." + (plugin->overrideFileExtension().value_or(str("html")));
        out.page = QString::fromUtf8(qmtest::readFile(path));
        out.files = out.root + "/blog/files";
        // Hidden files count too, so a leftover dot file would upset an exact comparison.
        // Subfolders don't appear here.
        out.names = QDir(out.files).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return out;
    }

    QStringList themes;
    qmtest::TempDir m_out;
    int m_runs = 0;
    QMExporter *m_exporter = nullptr;
    PluginTestEnvironment environment;
};

// The fixture blog: fifteen posts over March and April 2007, one dated in the
// future, two drafts, one undated post, categories, 27 tags and a summary.
QList<PostSpec> fixturePosts()
{
    QList<PostSpec> specs;
    for (int i = 0; i < 15; ++i) {
        // Posts 1 to 7 fall on 2 to 8 March and posts 8 to 15 on 9 to 16 April. Posts 1, 4, 7, 10
        // and 13 get Travel & Food before General; the others are left to the default category.
        PostSpec spec{i + 1, QStringLiteral("Post %1").arg(i + 1), day(2007, i < 7 ? 3 : 4, 2 + i)};
        if (i % 3 == 0)
            spec.categories = {5, 2};
        // 25 tags: post i carries t<i+1> and, for the first ten, t<i+16>.
        for (int t = i + 1; t <= 25; t += 15)
            spec.tags.append(QStringLiteral("t%1").arg(t, 2, 10, QLatin1Char('0')));
        specs.append(spec);
    }
    // Both tags need changes to become file names: spaces turn into hyphens, and "+" into its code
    // 002b, so "A+B" gives tag-a002bb.html.
    specs[0].tags += {str("Mac OS X"), str("A+B")};
    // Post 2 has both a summary and a body, so archive pages show "Short" with a read-more link
    // while its own page shows the body with the smiley.
    specs[1].summary = "Short";
    specs[1].body = "Long body :-) here";
    specs.append({20, "Future", day(2030, 1, 1)});
    // The one post with this tag is a draft, so the tag gets a page while the post gets none.
    specs.append({21, "Draft", day(2007, 4, 3), {}, {str("drafttag")}, "Body", "", 0});
    specs.append({22, "Undated", std::nullopt});
    return specs;
}

}  // namespace

TEST_F(BlogExport, FixtureBlogWritesEveryPageCleanAndExact)
{
    // With the period 1 the archives are monthly, as in archive-apr-2007.html.
    QVariantMap settings{{"archivePostsPeriod", qint64(1)},
                         {"enableSmileys", true},
                         {"archivePostsShowGaps", false},
                         {"enableComments", true},
                         {"commentsUserName", "ann"}};
    auto plugin = blog(fixturePosts(), settings);
    plugin->setPluginDefaults(QVariantMap{{"CommentsServiceAddress", "http://comments.example.org"}});
    const Exported out = exportBlog(plugin);
    ASSERT_TRUE(out.ok);

    // January 2030 has no archive, since its post stands on the main page. Personal and Work have
    // no posts and so no page, and None gets no page although posts are in it.
    QStringList expected{"archive-apr-2007.html", "archive-mar-2007.html", "category-general.html",
                         "category-travel-0026-food.html", "tag-a002bb.html", "tag-drafttag.html", "tag-mac-os-x.html"};
    // The images every blog shares go to the plug-ins' common folder.
    for (const char *image : {"rss.gif", "smiley_angry.png", "smiley_embarrassed.png", "smiley_footinmouth.png", "smiley_gasp.png",
                              "smiley_laugh.png", "smiley_sad.png", "smiley_smile.png", "smiley_wink.png"})
        EXPECT_TRUE(QFileInfo::exists(out.root + "/qm_common/plugins/blog/" + str(image))) << image;
    for (int i = 1; i <= 15; ++i)
        expected.append(QStringLiteral("GUID%1-%1.html").arg(i));
    // There is no GUID21-21.html: post 21 is the draft. The undated post does get its page.
    expected.append(str("GUID20-20.html"));
    expected.append(str("GUID22-22.html"));
    for (int i = 1; i <= 25; ++i)
        expected.append(QStringLiteral("tag-t%1.html").arg(i, 2, 10, QLatin1Char('0')));
    // entryList() gave the names in order, so the expected list is sorted before the exact
    // comparison; one file too many fails it as well.
    expected.sort();
    EXPECT_EQ(out.names, expected);

    // The future post alone makes the most recent bucket: it alone is on the main page.
    EXPECT_TRUE(out.page.contains(str("<script type=\"text/javascript\" src=\"http://comments.example.org/load/ann\"></script>")));
    // Compares the post's markup whole, up to the closing tags. The main page lies above the files
    // folder, so its permalink starts with "files/".
    EXPECT_EQ(
        between(out.page, str("<div id=\"unique-entry-id-20\""), str("</div></div>")),
        str("<div id=\"unique-entry-id-20\" class=\"blog-entry\"><h1 class=\"blog-entry-title\"><a href=\"files/GUID20-20.html\" "
            "class=\"blog-permalink\">Future</a></h1><div class=\"blog-entry-date\">01/01/2030  </div>"
            "<div class=\"blog-entry-body\">Body"
            "<div class=\"blog-entry-comments\"><a class=\"blog-comment-link\" href=\"javascript:HaloScan('qm_unique_entry_id_20_BLOGPAGE');\">"
            "<script type=\"text/javascript\">postCount('qm_unique_entry_id_20_BLOGPAGE');</script></a> | "
            "<a class=\"blog-trackback-link\" href=\"javascript:HaloScanTB('qm_unique_entry_id_20_BLOGPAGE');\">"
            "<script type=\"text/javascript\">postCountTB('qm_unique_entry_id_20_BLOGPAGE'); </script></a></div></div>"))
        << out.page.toStdString();
    // Post 15 is the newest of April 2007, yet it stays off the main page because a later month
    // has a post.
    EXPECT_FALSE(out.page.contains(str("unique-entry-id-15\"")));

    // An archive page: read-more with the summary, a smiley beside the sub-page, categories.
    const QString march = out.read(str("archive-mar-2007.html"));
    // The archive page lies in the files folder itself, so the same kind of link has no folder in
    // front.
    EXPECT_EQ(between(march, str("<div id=\"unique-entry-id-2\""), str("</span>")),
              str("<div id=\"unique-entry-id-2\" class=\"blog-entry\"><h1 class=\"blog-entry-title\"><a href=\"GUID2-2.html\" "
                  "class=\"blog-permalink\">Post 2</a></h1><div class=\"blog-entry-date\">03/03/2007  </div>"
                  "<div class=\"blog-entry-body\">Short<span class=\"blog-read-more\"><a href=\"GUID2-2.html\">Read more...</a></span>"))
        << march.toStdString();
    // The categories come in the post's own order, 5 then 2. The comma belongs to the second span,
    // so a post with one category shows none.
    EXPECT_TRUE(march.contains(str("<span class=\"blog-entry-category\"><a href=\"category-travel-0026-food.html\">Travel &amp; Food</a></span>"
                                   "<span class=\"blog-entry-category\">, <a href=\"category-general.html\">General</a></span>")))
        << march.toStdString();
    EXPECT_TRUE(march.contains(str("<a href=\"../blog.html\">Blog</a> | <a href=\"archive-apr-2007.html\">Apr 2007</a>")));
    // The permalink page: the whole body, the smiley from the shared images beside it.
    const QString permalink = out.read(str("GUID2-2.html"));
    // On its own page the title is plain text, without the link it has on the other pages.
    EXPECT_TRUE(permalink.contains(str("<h1 class=\"blog-entry-title\">Post 2</h1>")));
    // The image's address is captured, not spelled out, and the check below follows it from the
    // files folder to see that the relative path leads to a real file.
    const QRegularExpressionMatch smiley =
        QRegularExpression(str("Long body <img class=\"blog-image-smiley\" src=\"([^\"]*smiley_smile.png)\" width=\"21\" "
                               "height=\"21\" alt=\"smile\" border=\"0\" /> here"))
            .match(permalink);
    ASSERT_TRUE(smiley.hasMatch()) << permalink.toStdString();
    EXPECT_TRUE(QFileInfo::exists(out.files + "/" + smiley.captured(1))) << smiley.captured(1).toStdString();
    // A category page leaves out the date line's categories; a tag page lists its posts.
    EXPECT_FALSE(out.read(str("category-general.html")).contains(str("blog-entry-category")));
    // The closing quote is part of the search; without it id-1 would also match id-10 to id-15.
    EXPECT_TRUE(out.read(str("tag-mac-os-x.html")).contains(str("unique-entry-id-1\"")));
    // A tag whose posts are all drafts has a page without posts.
    EXPECT_FALSE(out.read(str("tag-drafttag.html")).contains(str("unique-entry-id")));

    // Sidebar: categories, tag cloud classes, archives.
    EXPECT_TRUE(out.page.contains(str("<a href=\"files/category-travel-0026-food.html\" class=\"blog-category-link-enabled\">"
                                      "Travel &amp; Food</a><br />")))
        << out.page.toStdString();
    // Personal has no posts, so there is no page to link to and the name stands in a plain div.
    EXPECT_TRUE(out.page.contains(str("<div class=\"blog-category-link-disabled\">Personal</div>")));
    // The two archives stand side by side, newest month first.
    EXPECT_TRUE(out.page.contains(str("<a class=\"blog-archive-link-enabled\" href=\"files/archive-apr-2007.html\">Apr 2007</a><br />"
                                      "<a class=\"blog-archive-link-enabled\" href=\"files/archive-mar-2007.html\">Mar 2007</a><br />")))
        << out.page.toStdString();
    // The search stops before the size number, since that depends on how often the other tags are
    // used; the next test checks the sizes.
    EXPECT_TRUE(out.page.contains(str("<li><a href=\"files/tag-mac-os-x.html\" title=\"Mac OS X\" class=\"blog-tag-size-")));

    // The main page and the HTML pages in the files folder are checked together.
    QStringList pages{out.root + "/blog/blog.html"};
    for (const QString &name : out.names)
        if (name.endsWith(str(".html")))
            pages.append(out.files + "/" + name);
    expectCleanXHTML(pages);
}

TEST_F(BlogExport, TagCloudGroupsTwentyFiveTagsIntoTenClasses)
{
    // 25 tags used 25, 24, ... 1 times by one post each more.
    QList<PostSpec> specs;
    // The post at index i carries tag1 to tag(i+1). So tag1 is on all 25 posts, tag2 on 24, and
    // tag25 on the last one alone.
    for (int i = 0; i < 25; ++i) {
        PostSpec spec{i + 1, "P", day(2007, 3, 1 + i)};
        for (int t = 0; t <= i; ++t)
            spec.tags.append(QStringLiteral("tag%1").arg(t + 1));
        specs.append(spec);
    }
    // With archives off all the posts stay on the main page.
    const Exported out = exportBlog(blog(specs, {{"archivePostsEnabled", false}}));
    ASSERT_TRUE(out.ok);
    // tag1 is used most: class 10; groups of 3, 2, 3, 2, ... from the most used.
    const QList<int> sizes{10, 10, 10, 9, 9, 8, 8, 8, 7, 7, 6, 6, 6, 5, 5, 4, 4, 4, 3, 3, 2, 2, 2, 1, 1};
    // Groups of 3 and 2 in turn use up 25 tags in ten groups: tag1 to tag3 get 10, tag4 and tag5
    // get 9, and tag24 and tag25 get 1.
    for (int t = 0; t < 25; ++t)
        EXPECT_TRUE(out.page.contains(QStringLiteral("title=\"tag%1\" class=\"blog-tag-size-%2\" rel=\"tag\">")
                                          .arg(t + 1)
                                          .arg(sizes.at(t))))
            << t;
    // Listed by name, numbers by value.
    EXPECT_LT(out.page.indexOf(str(">tag9<")), out.page.indexOf(str(">tag10<")));
}

// Which files the page writes, case by case.
TEST_F(BlogExport, CasesThatDecideFiles)
{
    // Two posts in March and four in April, oldest first. April is the newest month, so these
    // cases turn on where the March posts go.
    const QList<PostSpec> spring{{1, "M1", day(2007, 3, 5)}, {2, "M2", day(2007, 3, 20)}, {3, "A1", day(2007, 4, 2)},
                                 {4, "A2", day(2007, 4, 10)}, {5, "A3", day(2007, 4, 20)}, {6, "A4", day(2007, 4, 25)}};
    // Category, tag and permalink pages are off, which leaves archives as the dated pages to look
    // for. Each case copies these settings before changing them.
    const QVariantMap monthly{{"archivePostsPeriod", qint64(1)}, {"categoryPostsEnabled", false},
                              {"tagsEnabled", false}, {"generatePermalinkPages", false}};
    const auto archives = [](const Exported &out) {
        return out.names.filter(QRegularExpression(str("^archive-")));
    };
    // Lists the main page's titles in page order. The pattern accepts plain text alone, so it
    // works while permalink pages are off; a title that is a link wouldn't match.
    const auto shown = [](const Exported &out) {
        QStringList titles;
        QRegularExpression title(str("<h1 class=\"blog-entry-title\">([^<]*)</h1>"));
        for (auto it = title.globalMatch(out.page); it.hasNext();)
            titles.append(it.next().captured(1));
        return titles;
    };

    {
        SCOPED_TRACE("empty blog");
        const Exported out = exportBlog(blog({}));
        EXPECT_TRUE(out.ok);
        // The export succeeds without a single HTML page in the files folder; files of other kinds
        // are left out of the check.
        EXPECT_TRUE(out.names.filter(QRegularExpression(str("\\.html$"))).isEmpty()) << out.names.join(' ').toStdString();
    }
    {
        SCOPED_TRACE("March and April, showAtLeastPosts off");
        const Exported out = exportBlog(blog(spring, monthly));
        // April is on the main page in full, so it needs no archive, and the posts there run from
        // the newest to the oldest.
        EXPECT_EQ(archives(out), QStringList{str("archive-mar-2007.html")});
        EXPECT_EQ(shown(out), (QStringList{"A4", "A3", "A2", "A1"}));
    }
    {
        SCOPED_TRACE("March and April, showAtLeastPosts 5");
        QVariantMap settings = monthly;
        settings.insert("showAtLeastPosts", true);
        settings.insert("showPostLimit", qint64(5));
        // Stored order: new posts at the front, so the first five of the stored order stand on the main page.
        QList<PostSpec> stored = spring;
        // Turns the posts into A4, A3, A2, A1, M2, M1.
        std::reverse(stored.begin(), stored.end());
        const Exported out = exportBlog(blog(stored, settings));
        EXPECT_EQ(archives(out), QStringList{str("archive-mar-2007.html")});
        // April has four posts, so one more is taken from March to reach five.
        EXPECT_EQ(shown(out), (QStringList{"A4", "A3", "A2", "A1", "M2"}));
        // M1 didn't fit among the five, so the March archive is still needed and must hold it.
        EXPECT_TRUE(out.read(str("archive-mar-2007.html")).contains(str(">M1<")));
    }
    {
        SCOPED_TRACE("archives off");
        QVariantMap settings = monthly;
        settings.insert("archivePostsEnabled", false);
        const Exported out = exportBlog(blog(spring, settings));
        EXPECT_TRUE(archives(out).isEmpty());
        // Without archives nothing can move off the main page, so all six posts are there.
        EXPECT_EQ(shown(out).size(), 6);
    }
    {
        SCOPED_TRACE("preview");
        QVariantMap settings = monthly;
        settings.insert("usePHPForSidebarContent", true);
        const Exported out = exportBlog(blog(spring, settings), "preview");
        // A preview leaves the archive pages out even though monthly archives are on, but it still
        // writes the sidebar file.
        EXPECT_TRUE(archives(out).isEmpty());
        EXPECT_TRUE(out.names.contains(str("sidebar-content.html")));
    }
    {
        SCOPED_TRACE("RSS on without a base URL");
        QVariantMap settings = monthly;
        settings.insert("enableRSS", true);
        for (const char *mode : {"export", "preview"}) {
            const Exported out = exportBlog(blog(spring, settings), mode, [](Site &site) {
                // Undoes the base URL that exportBlog() has just set.
                site.document->setSiteBaseURL(QString());
            });
            // Both modes refuse, and the alert tells the user about the missing Base URL.
            EXPECT_FALSE(out.ok) << mode;
            // back() on an empty list would be undefined, so the test stops here if no alert came.
            ASSERT_FALSE(environment.alerts->shown().empty());
            EXPECT_TRUE(environment.alerts->shown().back().message.contains(str("Base URL")))
                << environment.alerts->shown().back().message.toStdString();
        }
        // A new blog has RSS off, so the failures above come from the setting made here.
        EXPECT_FALSE(std::make_shared<QMBlogPlugin>()->flag(str("enableRSS")));
    }
    {
        SCOPED_TRACE("a custom feed address with RSS off");
        QVariantMap settings = monthly;
        settings.insert("enableCustomRSSURL", true);
        // The space must come out as %20 in the link, and both kinds of quotes in the title as
        // entities.
        settings.insert("rssCustomFeedURL", "http://feeds.example.org/a b");
        settings.insert("rssTitle", "Ann's \"news\"");
        const Exported out = exportBlog(blog(spring, settings));
        EXPECT_TRUE(out.page.contains(str("<link rel=\"alternate\" type=\"application/rss+xml\" title=\"Ann&apos;s &quot;news&quot;\" "
                                          "href=\"http://feeds.example.org/a%20b\" />")))
            << out.page.toStdString();
        // The custom address gives a link in the page's head, while the sidebar gets no feed link
        // because RSS itself is off.
        EXPECT_FALSE(out.page.contains(str("blog-rss-link")));
    }
    {
        SCOPED_TRACE("a page in Shift_JIS");
        QVariantMap settings = monthly;
        settings.insert("usePHPForSidebarContent", true);
        QList<PostSpec> posts = spring;
        // The first post is M1 of March, so its title goes to the archive page. Shift_JIS has the
        // two kanji but no euro sign, so the title mixes text that can be written with a character
        // that can't.
        posts[0].title = str("\xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac");  // 日本 €
        const Exported out = exportBlog(blog(posts, settings), "export", [](Site &site) {
            // The blog is the last page at this point, since the callback runs right after it was
            // added.
            site.pages.last()->attributes()->setEncoding(str("Japanese (Shift JIS)"));
        });
        ASSERT_TRUE(out.ok);
        for (const char *name : {"archive-mar-2007.php", "sidebar-content.html"}) {
            const QByteArray bytes = qmtest::readFile(out.files + "/" + name);
            QStringDecoder decoder("Shift_JIS");
            const QString text = decoder(bytes);
            EXPECT_FALSE(decoder.hasError()) << name;
            // The sidebar file is checked for its encoding alone; the title is looked for in the
            // archive.
            if (QByteArray(name).startsWith("archive")) {
                EXPECT_TRUE(text.contains(str("\xe6\x97\xa5\xe6\x9c\xac"))) << text.toStdString();
            }
            // These are the UTF-8 bytes of the first kanji; finding them would mean that the file
            // was written in UTF-8 after all.
            EXPECT_FALSE(bytes.contains("\xe6\x97\xa5")) << name;
        }
    }
    {
        SCOPED_TRACE("a cancel during the archives");
        QVariantMap settings = monthly;
        settings.insert("archivePostsPeriod", qint64(0));
        // One plug-in serves both exports, so the second run writes over the result of the first
        // with the same content settings.
        auto plugin = blog(spring, settings);
        const Exported before = exportBlog(plugin);
        ASSERT_TRUE(before.ok);
        const QMap<QString, QString> listed = listing(before.root);
        // Cancels in the middle of the work, when the first archive is about to be written. The
        // m_exporter test makes the hook do nothing outside an export.
        QMBlogExportTesting::setBeforeWrite([&](const QString &name) {
            if (name.startsWith(str("archive-")) && m_exporter) {
                m_exporter->cancel();
                plugin->cancelExport();
            }
        });
        QMTheme theme(themes.first());
        // The site is built by hand because exportBlog() would choose a new folder, and this case
        // has to export over the earlier one.
        Site site(QMExportTheme::fromTheme(theme));
        site.add(str("home"), str("Home"), str("<p>Welcome</p>"));
        QMPagePtr page = site.addPlugin(str("blog"), str("Blog"), plugin);
        page->setUniqueID(str("BLOGPAGE"));
        plugin->setUniqueID(str("BLOGPAGE"));
        page->attributes()->setFilename(str("blog.html"));
        page->attributes()->setFoldername(str("blog"));
        site.document->setSiteBaseURL(str("http://example.org/site"));
        QMExporter exporter(site.document.get());
        exporter.setRenderThreads(1);
        // Set by hand here, since the hook ignores writes while the pointer is null.
        m_exporter = &exporter;
        EXPECT_FALSE(exporter.exportSite(site.document->makeSnapshot(), {}, before.root, str("export")));
        m_exporter = nullptr;
        // The cancelled run must leave the listing of the finished site exactly as it was.
        EXPECT_EQ(listing(before.root), listed);
    }
}

// Names from stored values, escaping and the faults the page's alert reports.
TEST_F(BlogExport, FaultTable)
{
    // Leaves the permalink pages as the HTML pages beside the main one, so the lists of names stay
    // short.
    const QVariantMap plain{{"archivePostsEnabled", false}, {"categoryPostsEnabled", false}, {"tagsEnabled", false}};
    {
        SCOPED_TRACE("permalink names that are no file name count as unset");
        // The first three names contain a slash and would lead to another folder, so those posts
        // fall back to GUID names. "about" is a plain name and is kept.
        const Exported out = exportBlog(blog({{1, "A", day(2007, 3, 1), {}, {}, "B", "", 1, "../x"},
                                              {2, "B", day(2007, 3, 2), {}, {}, "B", "", 1, "/abs"},
                                              {3, "C", day(2007, 3, 3), {}, {}, "B", "", 1, "a/b"},
                                              {4, "D", day(2007, 3, 4), {}, {}, "B", "", 1, "about"}},
                                             plain));
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.names.filter(QRegularExpression(str("html$"))),
                  (QStringList{"GUID1-1.html", "GUID2-2.html", "GUID3-3.html", "about.html"}));
        // "../x" taken as it stands would have landed here, one level above the files folder.
        EXPECT_FALSE(QFileInfo::exists(out.root + "/blog/x.html"));
    }
    {
        SCOPED_TRACE("the unique ID ..");
        // The ID goes to the page and the plug-in alike. It can't serve as a folder name, so the
        // export fails with an alert.
        const Exported out = exportBlog(blog({{1, "A", day(2007, 3, 1)}}, plain), "export", {}, str(".."));
        EXPECT_FALSE(out.ok);
        ASSERT_FALSE(environment.alerts->shown().empty());
        EXPECT_TRUE(environment.alerts->shown().back().message.contains(str("Could not create folder")))
            << environment.alerts->shown().back().message.toStdString();
    }
    {
        SCOPED_TRACE("quote in the feed title, quote in the comments user, smiley inside an address");
        QVariantMap settings = plain;
        settings.insert("enableRSS", true);
        settings.insert("rssTitle", "Say \"hi\"");
        settings.insert("rssFeedLinkName", "Feed");
        settings.insert("enableComments", true);
        settings.insert("commentsUserName", "a'b");
        settings.insert("enableSmileys", true);
        settings.insert("enableCommentsInline", true);
        auto plugin = blog({{1, "A", day(2007, 3, 1)}}, settings);
        platform::AttributedString body(str("see x :-) y"));
        // The link covers the first three characters, "see". The same smiley thus occurs once in
        // an address and once in the text.
        body.addAttribute(platform::kLinkAttributeName, str("http://example.org/:-)"), 0, 3);
        // Replaces the plain body that blog() gave the post.
        plugin->blogEntries().first()->setEntry(body);
        const Exported out = exportBlog(plugin);
        ASSERT_TRUE(out.ok);
        // In an attribute the quote becomes an entity; in the script addresses below the
        // apostrophe becomes %27.
        EXPECT_TRUE(out.page.contains(str("title=\"Say &quot;hi&quot;\">Feed</a>"))) << out.page.toStdString();
        EXPECT_TRUE(out.page.contains(str("/load/a%27b\"></script>")));
        // The address keeps its characters, while the smiley in the text turns into an image, as
        // the next check shows.
        EXPECT_TRUE(out.page.contains(str("href=\"http://example.org/:-)\"")));
        EXPECT_TRUE(out.page.contains(str(" x <img class=\"blog-image-smiley\"")));
        // Inline comments are loaded on the post's own page, with the user name escaped there too.
        const QString permalink = out.read(str("GUID1-1.html"));
        EXPECT_TRUE(permalink.contains(str("/comments/a%27b/qm_unique_entry_id_1_BLOGPAGE/?m=1\" type=\"text/javascript\"> </script>")))
            << permalink.toStdString();
    }
    {
        SCOPED_TRACE("sidebar orders keep the feed block balanced");
        QVariantMap settings = plain;
        settings.insert("enableRSS", true);
        settings.insert("rssFeedLinkName", "Feed");
        settings.insert("rssCommentsLinkName", "Comments");
        settings.insert("enableComments", true);
        settings.insert("commentsUserName", "ann");
        // Exports a blog with the given sidebar order and returns the part between the start of
        // the feed block and the comments link.
        const auto sidebar = [&](const QVariantList &control) {
            auto plugin = blog({{1, "A", day(2007, 3, 1)}}, settings);
            plugin->setSidebarControl(control);
            const Exported out = exportBlog(plugin);
            return between(out.page, str("<div id=\"blog-rss-feeds\">"), str("Comments</a>"));
        };
        const auto entry = [](const char *name, bool on = true) { return QVariantMap{{"name", name}, {"enabled", on}}; };
        // Four orders: both links together, the comments link off, the two swapped, and another
        // entry between them. The feed block's div has to open once and close properly in each.
        for (const QVariantList &control :
             {QVariantList{entry("RSS Link"), entry("Comments Link")}, QVariantList{entry("RSS Link"), entry("Comments Link", false)},
              QVariantList{entry("Comments Link"), entry("RSS Link")}, QVariantList{entry("RSS Link"), entry("Archives"), entry("Comments Link")}}) {
            // A new plug-in for each order, so nothing carries over from the one before.
            auto plugin = blog({{1, "A", day(2007, 3, 1)}}, settings);
            plugin->setSidebarControl(control);
            const Exported out = exportBlog(plugin);
            const QString html = out.page;
            EXPECT_EQ(html.count(str("<div id=\"blog-rss-feeds\">")), 1);
            expectCleanXHTML(out.root + "/blog/blog.html");
        }
        // When the two links stand together, a line break separates them inside the block.
        EXPECT_TRUE(sidebar({entry("RSS Link"), entry("Comments Link")}).contains(str("<br /><a class=\"blog-comments-rss-link\"")));
    }
    {
        SCOPED_TRACE("two posts with one custom name, and a failed write");
        // Posts 1 and 2 both ask for same.html, and the third post's write is made to fail below,
        // so one export meets two different faults.
        auto plugin = blog({{1, "A", day(2007, 3, 1), {}, {}, "B", "", 1, "same"},
                            {2, "B", day(2007, 3, 2), {}, {}, "B", "", 1, "same"},
                            {3, "C", day(2007, 3, 3)}},
                           plain);
        QMBlogExportTesting::setFailingName(str("GUID3-3.html"));
        // The count is taken first, because earlier cases have left alerts in the same list.
        const size_t before = environment.alerts->shown().size();
        const Exported out = exportBlog(plugin);
        // Neither fault stops the export: it succeeds, and the faults are reported in an alert.
        EXPECT_TRUE(out.ok);
        // The alert may come after exportSite() has returned, so the test waits for the list to
        // grow before it reads the last entry.
        ASSERT_TRUE(qmtest::waitUntil([&] { return environment.alerts->shown().size() > before; }));
        const QString message = environment.alerts->shown().back().message;
        EXPECT_TRUE(message.contains(str("same.html"))) << message.toStdString();
        EXPECT_TRUE(message.contains(str("GUID3-3.html"))) << message.toStdString();
        EXPECT_FALSE(out.names.contains(str("GUID3-3.html")));
    }
    {
        SCOPED_TRACE("a file where the temporary folder goes");
        auto plugin = blog({{1, "A", day(2007, 3, 1)}}, plain);
        plugin->setUniqueID(str("BLOCKED"));
        // Asked for after the ID is set to the one exportBlog() uses below, so that it is the
        // folder the export will want.
        const std::optional<QString> folder = plugin->tempFilesDirectory(str("QMBlogPlugin"));
        ASSERT_TRUE(folder);
        ASSERT_TRUE(QDir(*folder).removeRecursively());
        // A plain file now has the folder's name, so the folder can't be created.
        ASSERT_TRUE(qmtest::writeFile(*folder, "not a folder"));
        const Exported out = exportBlog(plugin, "export", {}, str("BLOCKED"));
        EXPECT_FALSE(out.ok);
        ASSERT_FALSE(environment.alerts->shown().empty());
        EXPECT_TRUE(environment.alerts->shown().back().message.contains(str("Could not create folder")));
        // The file lies outside this test's own output folder, so it is removed here; left behind,
        // it would block a later run.
        QFile::remove(*folder);
    }
    {
        SCOPED_TRACE("the sidebar of a blog that was emptied");
        // Both posts are in General. The first export puts April on the main page and March in an
        // archive, so the sidebar has links to lose.
        auto plugin = blog({{1, "A", day(2007, 3, 1), {2}}, {2, "B", day(2007, 4, 1), {2}}},
                           {{"archivePostsPeriod", qint64(1)}});
        ASSERT_TRUE(exportBlog(plugin).ok);
        plugin->setBlogEntries({});
        // The same plug-in again, so a sidebar kept from the first run would still link to the
        // March archive.
        const Exported out = exportBlog(plugin);
        ASSERT_TRUE(out.ok);
        EXPECT_FALSE(out.page.contains(str("archive-mar-2007")));
        EXPECT_TRUE(out.page.contains(str("<div class=\"blog-category-link-disabled\">General</div>")));
    }
}

// A post written in HTML mode holds its body as a package: its page shows the
// package's HTML, with the package's files beside it on every page.
TEST_F(BlogExport, PackageBodyShowsItsHTMLAndFiles)
{
    const QString folder = m_out.file(str("body.htmld"));
    ASSERT_TRUE(QDir().mkpath(folder + "/pics"));
    // One case for each kind of address: a file of the package in double quotes, one in single
    // quotes with a fragment, an absolute address, and a file that isn't in the package.
    ASSERT_TRUE(qmtest::writeFile(folder + "/index.html",
                                  "<p>From the <em>package</em></p><img src=\"fern.png\" alt=\"fern\"/>"
                                  "<a href='pics/moss.png#top'>moss</a><a href=\"http://example.org/x.png\">far</a>"
                                  "<a href=\"missing.png\">gone</a>"));
    // The two images differ in size, so a mix-up of the copies would show in the byte comparison.
    ASSERT_TRUE(qmtest::writeFile(folder + "/fern.png", qmtest::pngBytes(4, 4)));
    ASSERT_TRUE(qmtest::writeFile(folder + "/pics/moss.png", qmtest::pngBytes(2, 2)));
    auto plugin = blog({{1, "HTML", day(2007, 3, 1)}, {2, "Styled", day(2007, 3, 2)}},
                       {{"archivePostsEnabled", false}, {"categoryPostsEnabled", false}, {"tagsEnabled", false}});
    // Post 2 keeps its styled body, to show that the two kinds live side by side in one blog.
    for (const QMBlogEntryPtr &post : plugin->blogEntries())
        if (post->ID() == 1)
            post->setStyledTextEntry(QMStyledText::styledTextWithHTMLPackage(FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(folder)));
    const Exported out = exportBlog(plugin);
    ASSERT_TRUE(out.ok);

    // %1 stands for the way to the files folder: "files/" on the main page and nothing on the
    // permalink page. Addresses of files in the package get the post's folder in front and keep
    // their quotes and "#top"; the other two stay as written.
    const QString expected = str("<div class=\"blog-entry-body\"><p>From the <em>package</em></p><img src=\"%1BLOGPAGE_blog_entry1/fern.png\" "
                                 "alt=\"fern\"/><a href='%1BLOGPAGE_blog_entry1/pics/moss.png#top'>moss</a>"
                                 "<a href=\"http://example.org/x.png\">far</a><a href=\"missing.png\">gone</a></div>");
    const QString permalink = out.read(str("GUID1-1.html"));
    EXPECT_TRUE(out.page.contains(expected.arg(str("files/")))) << out.page.toStdString();
    EXPECT_TRUE(permalink.contains(expected.arg(QString()))) << permalink.toStdString();
    EXPECT_EQ(qmtest::readFile(out.files + "/BLOGPAGE_blog_entry1/fern.png"), qmtest::pngBytes(4, 4));
    EXPECT_EQ(qmtest::readFile(out.files + "/BLOGPAGE_blog_entry1/pics/moss.png"), qmtest::pngBytes(2, 2));
    // The HTML is already in the page, so index.html isn't copied beside the images.
    EXPECT_FALSE(QFileInfo::exists(out.files + "/BLOGPAGE_blog_entry1/index.html"));
    // The styled post beside it is unchanged.
    EXPECT_TRUE(out.page.contains(str("<div class=\"blog-entry-body\">Body</div>")));
}

// Links from a styled-text page into the blog.
TEST_F(BlogExport, LinksIntoTheBlogReachFilesTheExportWrote)
{
    // Post 1 is in category 5 and has a tag; post 2 has a custom file name. Together they give the
    // link kinds below something to point to.
    auto plugin = blog({{1, "A", day(2007, 3, 1), {5}, {str("Mac OS X")}}, {2, "B", day(2007, 3, 2), {}, {}, "B", "", 1, "about"}},
                       {{"archivePostsEnabled", false}});
    // Makes a text whose whole length links to one sub-page of the blog. The page ID is the one
    // exportBlog() gives by default.
    const auto linked = [](const char *text, const char *subpageID) {
        QMLink link(str("BLOGPAGE"), true);
        link.setSubpageID(str(subpageID));
        platform::AttributedString part(str(text));
        part.addAttribute(platform::kLinkAttributeName, QVariant::fromValue(link), 0, part.length());
        return part;
    };
    platform::AttributedString text;
    // A sub-page ID is a kind, a colon and a value. No post has the ID 9, so the last link has no
    // target.
    for (const auto &[label, ID] : std::initializer_list<std::pair<const char *, const char *>>{
             {"one", "permalink:1"}, {"two", "permalink:2"}, {"cat", "category:5"}, {"tag", "tag:Mac OS X"}, {"gone", "permalink:9"}}) {
        text.append(linked(label, ID));
        // The plain space keeps neighbouring links from touching.
        text.append(str(" "));
    }
    // Created before the export, so that it hears the message about the link that can't be
    // resolved.
    platform::LogCapture capture;
    const Exported out = exportBlog(plugin, "export", [&](Site &site) {
        QMStyledPlugin::registerBundleClass();
        auto page = std::make_shared<QMStyledPlugin>();
        page->setEditedText(text);
        site.addPlugin(str("links"), str("Links"), page);
    });
    ASSERT_TRUE(out.ok);
    const QString links = QString::fromUtf8(qmtest::readFile(out.root + "/links/links.html"));
    // Captures the part after "../blog/", which is what the file check below needs, and skips
    // links that don't lead into the blog's files folder.
    const QRegularExpression href(str("<a href=\"\\.\\./blog/(files/[^\"]+)\""));
    QStringList targets;
    for (auto it = href.globalMatch(links); it.hasNext();)
        targets.append(it.next().captured(1));
    // Four targets for five labels: "gone" produced no link into the files folder. The second uses
    // the custom name, so links follow the names the export chose.
    EXPECT_EQ(targets, (QStringList{"files/GUID1-1.html", "files/about.html", "files/category-travel-0026-food.html",
                                    "files/tag-mac-os-x.html"}))
        << links.toStdString();
    for (const QString &target : targets)
        EXPECT_TRUE(QFileInfo::exists(out.root + "/blog/" + target)) << target.toStdString();
    EXPECT_TRUE(capture.contains(str("Couldn't resolve subpage 'permalink:9'")));

    // The mappers themselves.
    EXPECT_EQ(plugin->internalPageLinkFileMapper(str("permalink:")), QString());
    // An unknown kind gives a null string inside the optional. The tag below gives null as well,
    // because its case differs from "Mac OS X".
    EXPECT_TRUE(plugin->internalPageLinkFileMapper(str("permalinks:1"))->isNull());
    EXPECT_TRUE(plugin->internalPageLinkFileMapper(str("tag:mac os x"))->isNull());
    // The name comes back as stored, with a bare "&" and no HTML escaping.
    EXPECT_EQ(plugin->internalPageLinkNameMapper(str("category:5")), str("Travel & Food"));
    const QVariantList offered = plugin->internalPageLinks().value_or(QVariantList());
    ASSERT_FALSE(offered.isEmpty());
    // The posts are offered newest first, and post 2 is a day younger.
    EXPECT_EQ(offered.first().toMap().value("subpageID").toString(), str("permalink:2"));
}

// With the PHP option every page passes PHP's syntax check, the main page run by
// PHP shows its sidebar, and the sidebar file the sub-pages include holds no PHP.
TEST_F(BlogExport, PHPSidebarIsIncludedBySubpages)
{
    // The separator holds PHP code on purpose. The sidebar file is included by PHP pages, where
    // such code would run.
    QVariantMap settings{{"archivePostsPeriod", qint64(1)}, {"usePHPForSidebarContent", true}, {"sidebarSeparator", "<?php echo 1; ?>"}};
    // April stays on the main page and March gets an archive, so there is one sub-page to check;
    // both posts are in General.
    const Exported out = exportBlog(blog({{1, "March", day(2007, 3, 5), {2}}, {2, "April", day(2007, 4, 5), {2}}}, settings));
    ASSERT_TRUE(out.ok);
    const QString subpage = out.files + "/archive-mar-2007.php";
    // The option changes the extension of the main page and the sub-page alike to .php. php -l
    // parses a file without running it.
    for (const QString &path : {out.root + "/blog/blog.php", subpage}) {
        QProcess lint;
        lint.start(str("php"), {str("-l"), path});
        ASSERT_TRUE(lint.waitForFinished(60000));
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAll().toStdString();
    }
    const QString sidebar = out.read(str("sidebar-content.html"));
    // No PHP opening tag of any kind may reach the file, the separator's included.
    EXPECT_FALSE(sidebar.contains(str("<?"))) << sidebar.toStdString();
    // The sidebar file is written for pages in the files folder, so its links have no folder and
    // carry the .php extension.
    EXPECT_TRUE(sidebar.contains(str("href=\"category-general.php\""))) << sidebar.toStdString();

    // Run by PHP: the main page shows its sidebar, and the file the sub-pages include
    // comes out as written.
    QProcess run;
    // PHP starts in the page's own folder, so that relative paths in the page are found.
    run.setWorkingDirectory(out.root + "/blog");
    run.start(str("php"), {str("blog.php")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_TRUE(run.readAllStandardOutput().contains("<div id=\"blog-categories\">"));
    QProcess include;
    include.setWorkingDirectory(out.files);
    // Includes the file as a sub-page would. With nothing in it for PHP to run, the output must
    // equal the file's text.
    include.start(str("php"), {str("-r"), str("include 'sidebar-content.html';")});
    ASSERT_TRUE(include.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(include.readAllStandardOutput()), sidebar);
}
