// The blog's RSS feed: its exact text for a blog with podcasts, iTunes and custom
// elements, as feed readers and podcast clients parse it (feedparser and
// podcastparser under Debian's python3, xmllint), hostile text that must leave it
// well-formed, the exceptions that end the export, unreadable podcasts, and links
// from other pages to a post's podcast.

#include "BlogTestSupport.h"
#include "ExportTestSupport.h"
#include "MovieClip.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMBlogExport_p.h"
#include "QMBlogFeed.h"
#include "QMBlogPlugin.h"

#include "QMExporter.h"
#include "QMLink.h"
#include "QMStyledPlugin.h"
#include "QMStyledText.h"
#include "QMTheme.h"

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/TextAttributes.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <ctime>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

QString str(const char *text) { return QString::fromUtf8(text); }

// Post dates are in the system zone; the tests run in one of +05:30.
struct InZone {
    // The old value is read in the initializer, before the body overwrites it, so the destructor
    // has something to go back to.
    explicit InZone(const char *zone) : previous(qgetenv("TZ"))
    {
        // Changing the variable alone is not enough: the C library keeps the zone it has already
        // loaded until tzset() reads TZ again. The destructor repeats the pair for the same
        // reason.
        qputenv("TZ", zone);
        ::tzset();
    }
    ~InZone()
    {
        // A null array means TZ was not set at all, which differs from set but empty, so the
        // variable is removed again instead of being left behind as an empty one.
        if (previous.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", previous);
        ::tzset();
    }
    QByteArray previous;
};

// Gives each date the same time of day, so the expected feed texts differ by day and month alone.
// The default offset is that of the zone InZone sets in the exact-text test.
QDateTime at(int year, int month, int day, int offsetMinutes = 330)
{
    // QTimeZone takes its offset in seconds: 330 minutes * 60 = 19800, which is +05:30.
    return QDateTime(QDate(year, month, day), QTime(15, 31, 5), QTimeZone(offsetMinutes * 60));
}

// JPEG on purpose: the export is expected to write iTunes images as PNG, and input that was PNG
// already could not show that a conversion took place.
QByteArray jpegBytes()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The values a direct feed run needs in place of an exporter's. Each call builds a new map, so a
// test may remove or replace an entry without touching the next run.
QVariantMap feedParams()
{
    return {{"base", "http://example.org/site"}, {"index", "index.html"},  {"location", "blog"},
            {"filesfoldername", "files"},        {"FilenameExt", "html"},  {"name", "blog.html"},
            {"mode", "export"}};
}

// What the checkers saw; fails the test when a checker did not run.
QJsonObject checkFeed(const QString &path)
{
    QProcess check;
    // The script path is resolved through qmtest::sourcePath, so it does not depend on the
    // directory the tests are started from.
    check.start(str("/usr/bin/python3"), {qmtest::sourcePath(str("tests/support/feed_check.py")), path});
    // waitForFinished() also returns false when the process could not be started or is still
    // running after 60 seconds, so those cases fail here as well as a non-zero exit.
    if (!check.waitForFinished(60000) || check.exitCode() != 0) {
        // The failure has to be recorded here. The empty object returned next would read as "bozo"
        // 0, which is the value that callers take for a well-formed feed.
        ADD_FAILURE() << "feed_check.py failed: " << check.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(check.readAllStandardOutput()).object();
}

QString xmllint(const QString &path)
{
    // Returns an empty string for exit code 0, otherwise the messages and the code, so a caller
    // compares with QString() and a mismatch prints the parser's own complaint.
    QProcess lint;
    // --noout keeps the parsed document from being printed, and --nonet keeps the parser from
    // fetching anything over the network.
    lint.start(str("xmllint"), {str("--noout"), str("--nonet"), path});
    lint.waitForFinished(60000);
    return lint.exitCode() == 0 ? QString() : QString::fromUtf8(lint.readAllStandardError()) + str(" exit ") + QString::number(lint.exitCode());
}

class BlogFeed : public BlogFixture {
protected:
    void SetUp() override
    {
        BlogFixture::SetUp();
        // Needed by feedOf(), which fills in the feed's inputs by hand; exportBlog() does not use
        // it.
        resources = platform::Bundle::withPath(qmtest::pluginsPath(str("Blog.qmplugin")))->resourcePath();
    }

    // Makes a plugin with the feed switched on and a creator address set. It has no posts yet; a
    // test makes them with post() and hands them over with setBlogEntries().
    std::shared_ptr<QMBlogPlugin> blog(const QVariantMap &settings = {})
    {
        auto plugin = std::make_shared<QMBlogPlugin>();
        // Categories: None 1, General 2, Personal 3, Work 4.
        plugin->fixUpCategoryIDs();
        // Set by default because this suite is about the feed; the conversion test turns it off
        // again for its first export.
        plugin->setValueForKey(str("enableRSS"), true);
        plugin->setValueForKey(str("rssCreator"), str("ann@example.org"));
        // Applied after the defaults, so a test can replace one of them: the hostile-text test
        // passes its own rssCreator, and that one wins. The map is walked in key order, not in the
        // order written.
        for (auto it = settings.begin(); it != settings.end(); ++it)
            plugin->setValueForKey(it.key(), it.value());
        return plugin;
    }

    // Builds a post without adding it to the blog. The ID matters beyond this helper: it shows up
    // in the feed as unique-entry-id-2 and in file names such as podcast_2.wav or
    // podcast_image_2.png.
    QMBlogEntryPtr post(const std::shared_ptr<QMBlogPlugin> &plugin, qint32 ID, const QString &title,
                        const std::optional<QDateTime> &date, qint32 category = 1, const QString &body = str("Body."))
    {
        QMBlogEntryPtr post = QMBlogEntry::blogEntryWithBlogPlugin(plugin.get());
        post->setID(ID);
        post->setGUID(QStringLiteral("GUID%1").arg(ID));
        post->setTitle(title);
        if (date)
            post->setDate(*date);
        // A post with status 1 gets an item. The exact-text test sets one post to 0 and expects
        // neither an item nor an image for it.
        post->setStatus(1);
        post->setEntryString(body);
        // The expected feed shows the effect: category 2 gives a category element "General", while
        // the default 1 (None) gives a dc:subject with the page title instead.
        post->setCategoryIDs(QList<qint32>{category});
        return post;
    }

    // The outcome of one direct run. An empty raisedName means that no platform exception was
    // raised; otherwise text stays empty, because the assignment never took place.
    struct FeedRun {
        QString text;
        QStringList errors;
        QVariantList copies;
        QString raisedName, raisedReason;
    };

    // Calls the feed generator directly, without a site or an exporter, so a test can alter any
    // parameter and see the errors, planned copies and exception that an export would otherwise
    // handle itself.
    FeedRun feedOf(const std::shared_ptr<QMBlogPlugin> &plugin, const QVariantMap &params = feedParams())
    {
        const QMBlogSnapshot shot = plugin->exportSnapshot();
        QMBlogFeedInputs inputs;
        // The inputs hold a pointer to the snapshot, not a copy, so shot must live as long as the
        // feed. Both are locals of this method, with shot declared first and so destroyed last.
        inputs.shot = &shot;
        inputs.uniqueID = str("BLOGPAGE");
        inputs.pageTitle = str("Blog");
        inputs.tempFolder = dir.file(str("temp"));
        QDir().mkpath(inputs.tempFolder);
        inputs.resources = resources;
        inputs.languages = plugin->languages();
        QMBlogFeed feed(inputs);
        FeedRun run;
        try {
            run.text = feed.feedsForEntries(params);
        } catch (const platform::Exception &e) {
            run.raisedName = e.name();
            run.raisedReason = e.reason();
        }
        // Read after the catch block, so errors and copies gathered before an exception are kept
        // too.
        run.errors = feed.errors();
        run.copies = feed.podcastCopies();
        return run;
    }

    // Writes UTF-8, as the feed's XML declaration says, because both checkers read from a path and
    // not from memory.
    QString save(const QString &text, const char *name = "feed.xml")
    {
        const QString path = dir.file(str(name));
        qmtest::writeFile(path, text.toUtf8());
        return path;
    }

    struct Exported {
        bool ok = false;
        QString root, files;
    };

    // Runs a complete export of a two-page site: a home page and the blog. The callback gets the
    // site when both pages and the base URL are in place but no snapshot has been taken, so what
    // it adds or changes is part of the export.
    Exported exportBlog(const std::shared_ptr<QMBlogPlugin> &plugin, const std::function<void(Site &)> &more = {})
    {
        const QStringList themes = builtInThemePackages();
        QMTheme theme(themes.first());
        Site site(QMExportTheme::fromTheme(theme));
        site.add(str("home"), str("Home"), str("<p>Welcome</p>"));
        QMPagePtr page = site.addPlugin(str("blog"), str("Blog"), plugin);
        // Page and plugin get the same fixed ID, so results can be predicted: a QMLink can name
        // the page as BLOGPAGE, and the ID is part of exported picture names such as
        // BLOGPAGE_blog_entry3_1.png.
        page->setUniqueID(str("BLOGPAGE"));
        plugin->setUniqueID(str("BLOGPAGE"));
        page->attributes()->setFilename(str("blog.html"));
        page->attributes()->setFoldername(str("blog"));
        site.document->setSiteBaseURL(str("http://example.org/site"));
        if (more)
            more(site);
        Exported out;
        // Counts up within a test, so a second export goes to site2 and cannot find files left by
        // the first in site1. gtest makes a new fixture for each test, so numbering starts again
        // there.
        out.root = dir.file(QStringLiteral("site%1").arg(++m_runs));
        QMExporter exporter(site.document.get());
        exporter.setRenderThreads(1);
        exporter.setBaseURL(site.document->siteBaseURL());
        // The snapshot is made here, after the callback; a change to the document before this
        // point is exported.
        out.ok = exporter.exportSite(site.document->makeSnapshot(), {}, out.root, str("export"));
        out.files = out.root + "/blog/files";
        return out;
    }

    QString resources;
    int m_runs = 0;
};

}  // namespace

// The fixture blog: a post in an archive page, a podcast post, an overridden
// enclosure, a draft, channel and post custom elements and iTunes images.
TEST_F(BlogFeed, FeedOfPodcastBlogIsExactAndReadersAgree)
{
    // Stays in force to the end of the test. The exact text includes local times, such as
    // "15:31:05 +0530" in lastBuildDate, which would otherwise follow the zone of the machine.
    InZone zone("Asia/Kolkata");
    // Items link to the archive page of their month, or to the main page.
    auto plugin = blog({{"archivePostsEnabled", true}, {"archivePostsPeriod", qint64(1)}, {"generatePermalinkPages", false},
                        {"enableCustomiTunesTags", true},
                        {"rssTitle", "Ann's News"}, {"rssDescription", "Notes & podcasts"}, {"rssCopyright", "© Ann"},
                        {"rssLanguage", "English"}});
    // The third argument is attribute text that goes into the element as it stands. The atom
    // prefix is not among those the rss element declares, so the tag brings its own xmlns:atom;
    // ttl has no prefix and needs nothing.
    plugin->setChannelCustomTags({QMBlogCustomTag(str("atom:link"), str("x"),
                                                  str("xmlns:atom=\"http://www.w3.org/2005/Atom\" rel=\"self\" "
                                                      "href=\"http://example.org/site/blog/files/blog.xml\"")),
                                  QMBlogCustomTag(str("ttl"), str("60"), str(""))});
    QMBlogCustomiTunesTags channel;
    channel.author = str("Ann Example");
    channel.ownerName = str("Ann");
    channel.ownerEmail = str("ann@example.org");
    // Split at the comma into a category and one nested inside it. The space after the comma is
    // kept, hence text=" Design" in the expected feed.
    channel.category = str("Arts, Design");
    channel.keywords = str("art,design work");
    channel.subtitle = str("Short");
    channel.summary = str("Longer summary");
    channel.imageData = jpegBytes();
    channel.isExplicit = true;
    plugin->setChannelCustomiTunesTags(channel);

    const QString podcast = dir.file(str("talk.wav"));
    movieclip::writeSilence(podcast);
    QList<QMBlogEntryPtr> posts;
    // The one post from March, with the others in April. With monthly archives its item links to
    // archive-mar-2007.html, while the April items link to the main page.
    posts.append(post(plugin, 1, str("March"), at(2007, 3, 5), 2));
    QMBlogEntryPtr talk = post(plugin, 2, str("Talk"), at(2007, 4, 5));
    talk->setPodcast(podcast);
    // Needs no declaration of its own, unlike atom:link above, because the rss element already
    // declares the dc prefix.
    talk->setCustomTags({QMBlogCustomTag(str("dc:source"), str("Studio"), str(""))});
    QMBlogCustomiTunesTags episode;
    episode.subtitle = str("Episode one");
    episode.imageData = jpegBytes();
    talk->setItunesTags(episode);
    posts.append(talk);
    QMBlogEntryPtr hosted = post(plugin, 3, str("Hosted"), at(2007, 4, 6));
    // Describes a podcast hosted elsewhere: no file is set, so address, size and type all come
    // from here. The space in the address must appear as %20 in the feed.
    hosted->setPodcastOverride({{"override", true}, {"url", "http://cdn.example.org/a b.mp3"}, {"size", quint64(1234)},
                                {"type", "audio/mpeg"}});
    posts.append(hosted);
    QMBlogEntryPtr draft = post(plugin, 4, str("Draft"), at(2007, 4, 7));
    draft->setStatus(0);
    // The draft gets the same image as the talk, so if drafts were treated like other posts there
    // would be a podcast_image_4.png. The test checks below that there is none.
    draft->setItunesTags(episode);
    posts.append(draft);
    plugin->setBlogEntries(posts);

    // The last change, once the page is in its site.
    const Exported out = exportBlog(plugin, [&](Site &) { plugin->setLastBuildDate(at(2007, 4, 8)); });
    ASSERT_TRUE(out.ok);
    const QString path = out.files + "/blog.xml";
    const QString feed = QString::fromUtf8(qmtest::readFile(path));
    const qint64 podcastSize = QFileInfo(podcast).size();
    // Two markers are filled in before comparing: %BODY%, the HTML of a post, and %SIZE%, the byte
    // count of the sound file. Items follow the order of the blog's posts. The channel's dc:date
    // is that of the first item, 5 March, while lastBuildDate is the 8 April set for the export.
    // Special characters in text are expected as hexadecimal references, such as &#x27; for the
    // apostrophe.
    const QString expected =
        str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" xmlns:admin=\"http://webns.net/mvcb/\" "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">"
            "<channel><title>Ann&#x27;s News</title><link>http://example.org/site/home.html</link>"
            "<description>Notes &#x26; podcasts</description><dc:language>en</dc:language>"
            "<dc:creator>ann@example.org</dc:creator><dc:rights>&#xa9; Ann</dc:rights>"
            "<dc:date>2007-03-05T15:31:05+05:30</dc:date><generator>Quillmere</generator>"
            "<admin:errorReportsTo rdf:resource=\"mailto:ann@example.org\" />"
            "<lastBuildDate>Sun, 08 Apr 2007 15:31:05 +0530</lastBuildDate>"
            "<atom:link xmlns:atom=\"http://www.w3.org/2005/Atom\" rel=\"self\" href=\"http://example.org/site/blog/files/blog.xml\">x</atom:link>"
            "<ttl>60</ttl>"
            "<itunes:author>Ann Example</itunes:author><itunes:owner><itunes:name>Ann</itunes:name>"
            "<itunes:email>ann@example.org</itunes:email></itunes:owner>"
            "<itunes:category text=\"Arts\"><itunes:category text=\" Design\"/></itunes:category>"
            "<itunes:keywords>art,design work</itunes:keywords><itunes:subtitle>Short</itunes:subtitle>"
            "<itunes:summary>Longer summary</itunes:summary>"
            "<itunes:image href=\"http://example.org/site/blog/files/podcast_channel.png\" />"
            "<itunes:explicit>yes</itunes:explicit>"
            "<item><title>March</title><dc:creator>ann@example.org</dc:creator><category>General</category>"
            "<dc:date>2007-03-05T15:31:05+05:30</dc:date>"
            "<link>http://example.org/site/blog/files/archive-mar-2007.html#unique-entry-id-1</link>"
            "<guid isPermaLink=\"true\">http://example.org/site/blog/files/archive-mar-2007.html#unique-entry-id-1</guid>"
            "<content:encoded><![CDATA[%BODY%]]></content:encoded></item>"
            "<item><title>Talk</title><dc:creator>ann@example.org</dc:creator><dc:subject>Blog</dc:subject>"
            "<dc:date>2007-04-05T15:31:05+05:30</dc:date>"
            "<link>http://example.org/site/blog/blog.html#unique-entry-id-2</link>"
            "<guid isPermaLink=\"true\">http://example.org/site/blog/blog.html#unique-entry-id-2</guid>"
            "<content:encoded><![CDATA[%BODY%]]></content:encoded>"
            "<enclosure url=\"http://example.org/site/blog/files/podcast_2.wav\" length=\"%SIZE%\" type=\"audio/x-wav\"/>"
            "<dc:source>Studio</dc:source><itunes:subtitle>Episode one</itunes:subtitle>"
            "<itunes:image href=\"http://example.org/site/blog/files/podcast_image_2.png\" /></item>"
            "<item><title>Hosted</title><dc:creator>ann@example.org</dc:creator><dc:subject>Blog</dc:subject>"
            "<dc:date>2007-04-06T15:31:05+05:30</dc:date>"
            "<link>http://example.org/site/blog/blog.html#unique-entry-id-3</link>"
            "<guid isPermaLink=\"true\">http://example.org/site/blog/blog.html#unique-entry-id-3</guid>"
            "<content:encoded><![CDATA[%BODY%]]></content:encoded>"
            "<enclosure url=\"http://cdn.example.org/a%20b.mp3\" length=\"1234\" type=\"audio/mpeg\"/></item>"
            "</channel></rss>");
    // The opening mark is 9 characters long, so adding 9 gives the first character of the body,
    // which runs up to the next "]]>". It is taken from the first item and expected in all three,
    // since the posts have the same text.
    const qsizetype bodyAt = feed.indexOf(str("<![CDATA[")) + 9;
    const QString body = feed.mid(bodyAt, feed.indexOf(str("]]>"), bodyAt) - bodyAt);
    // The body was cut from the feed under test, so comparing it with itself proves little; this
    // makes sure that it really holds the post's text.
    EXPECT_TRUE(body.contains(str("Body."))) << body.toStdString();
    EXPECT_EQ(feed.toStdString(),
              QString(expected).replace(str("%BODY%"), body).replace(str("%SIZE%"), QString::number(podcastSize)).toStdString());
    EXPECT_EQ(xmllint(path), QString());

    // The podcast was copied by the exporter; the images are PNG.
    EXPECT_EQ(qmtest::readFile(out.files + "/podcast_2.wav"), qmtest::readFile(podcast));
    for (const char *image : {"podcast_channel.png", "podcast_image_2.png"})
        EXPECT_TRUE(qmtest::readFile(out.files + "/" + str(image)).startsWith("\x89PNG\r\n\x1a\n")) << image;
    EXPECT_FALSE(QFileInfo::exists(out.files + "/podcast_image_4.png"));

    const QJsonObject seen = checkFeed(path);
    // feedparser sets bozo when a feed is not well-formed. The value would also read 0 if it were
    // absent, so the title and item checks that follow matter as well.
    EXPECT_EQ(seen.value("bozo").toInt(), 0) << seen.value("bozo_exception").toString().toStdString();
    EXPECT_EQ(seen.value("version").toString(), str("rss20"));
    EXPECT_EQ(seen.value("title").toString(), str("Ann's News"));
    EXPECT_EQ(seen.value("language").toString(), str("en"));
    EXPECT_EQ(seen.value("itunes_image").toString(), str("http://example.org/site/blog/files/podcast_channel.png"));
    const QJsonArray items = seen.value("items").toArray();
    ASSERT_EQ(items.size(), 3);
    const QStringList dates{"2007-03-05T15:31:05+05:30", "2007-04-05T15:31:05+05:30", "2007-04-06T15:31:05+05:30"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject item = items.at(i).toObject();
        // The path leaves out the part after "#". For the March item it is
        // /site/blog/files/archive-mar-2007.html; dropping the 5 characters of "/site" leaves a
        // path that can be looked up below the export folder.
        const QUrl link(item.value("link").toString());
        // Every item links to a file the export wrote.
        EXPECT_TRUE(QFileInfo::exists(out.root + link.path().mid(str("/site").size()))) << link.toString().toStdString();
        EXPECT_EQ(item.value("date").toString(), dates.at(i));
        EXPECT_GT(item.value("content_length").toInt(), 0);
    }
    const QJsonObject enclosure = items.at(1).toObject().value("enclosures").toArray().at(0).toObject();
    EXPECT_EQ(enclosure.value("href").toString(), str("http://example.org/site/blog/files/podcast_2.wav"));
    // Compared as text because feedparser hands attributes on as strings, whereas podcastparser's
    // file_size further down is a number.
    EXPECT_EQ(enclosure.value("length").toString(), QString::number(podcastSize));
    EXPECT_EQ(enclosure.value("type").toString(), str("audio/x-wav"));
    EXPECT_EQ(items.at(1).toObject().value("itunes_image").toString(),
              str("http://example.org/site/blog/files/podcast_image_2.png"));
    const QJsonObject hostedEnclosure = items.at(2).toObject().value("enclosures").toArray().at(0).toObject();
    EXPECT_EQ(hostedEnclosure.value("href").toString(), str("http://cdn.example.org/a%20b.mp3"));
    EXPECT_EQ(hostedEnclosure.value("length").toString(), str("1234"));

    // The same feed as podcastparser reads it, which is how a podcast client would see it.
    const QJsonObject client = seen.value("podcast").toObject();
    EXPECT_EQ(client.value("cover_url").toString(), str("http://example.org/site/blog/files/podcast_channel.png"));
    const QJsonArray episodes = client.value("episodes").toArray();
    ASSERT_EQ(episodes.size(), 3);  // by title
    // Sorted by title the order is Hosted, March, Talk, so these indexes differ from those of the
    // items above: 0 is the hosted file, 1 the post without a podcast, 2 the talk.
    EXPECT_EQ(episodes.at(0).toObject().value("enclosures").toArray().at(0).toObject().value("url").toString(),
              str("http://cdn.example.org/a%20b.mp3"));
    EXPECT_TRUE(episodes.at(1).toObject().value("enclosures").toArray().isEmpty());
    const QJsonObject talkEpisode = episodes.at(2).toObject();
    EXPECT_EQ(talkEpisode.value("title").toString(), str("Talk"));
    EXPECT_EQ(talkEpisode.value("episode_art_url").toString(), str("http://example.org/site/blog/files/podcast_image_2.png"));
    EXPECT_EQ(talkEpisode.value("enclosures").toArray().at(0).toObject().value("file_size").toInteger(), podcastSize);
}

// Text from anywhere that would break XML leaves the feed well-formed; custom
// elements that cannot be written are left out, one alert entry each.
TEST_F(BlogFeed, HostileTextLeavesFeedWellFormed)
{
    // Gathers what XML cannot take as it is: markup characters and quotes, the "]]>" that ends a
    // CDATA section, and three characters not allowed at all, namely control character 1, half a
    // surrogate pair and U+FFFE. The emoji, a complete pair, is allowed and has to survive.
    const QString hostile = str("A & B < C ]]> \"q\" \x01 ") + QChar(0xD800) + str(" \U0001F600 ") + QChar(0xFFFE) + str(" end");
    auto plugin = blog({{"rssTitle", hostile}, {"rssDescription", hostile}, {"rssCopyright", hostile},
                        {"rssCreator", str("a&b<c>@example.org")}, {"enableCustomiTunesTags", true}});
    // Three of these must be written and three left out. "media" is declared nowhere, "href=x & y"
    // has an unquoted value and a bare ampersand, and a name may not start with a digit. The
    // "markup" content is well-formed and is kept as elements; the hostile content must not cost
    // its element an error.
    plugin->setChannelCustomTags({
        QMBlogCustomTag(str("atom:link"), str("kept"), str("xmlns:atom=\"http://www.w3.org/2005/Atom\" href=\"x\"")),
        QMBlogCustomTag(str("media:thumb"), str("undeclared prefix"), str("")),
        QMBlogCustomTag(str("bad"), str("attributes"), str("href=x & y")),
        QMBlogCustomTag(str("2bad"), str("not a name"), str("")),
        QMBlogCustomTag(str("escaped"), hostile, str("")),
        QMBlogCustomTag(str("markup"), str("<b>bold</b> &#xe9;"), str("")),
    });
    QMBlogCustomiTunesTags channel;
    channel.author = hostile;
    channel.subtitle = hostile;
    plugin->setChannelCustomiTunesTags(channel);
    // The added ending puts two more brackets directly before a "]]>", so splitting the CDATA
    // section has to cope with a run of four.
    QMBlogEntryPtr one = post(plugin, 1, hostile, at(2007, 3, 5), 1, hostile + str(" ]]]]> x"));
    QMBlogEntryPtr two = post(plugin, 2, hostile, at(2007, 3, 6));
    // Puts the text into attribute values, where an unescaped double quote would end the value
    // early.
    two->setPodcastOverride({{"override", true}, {"url", hostile}, {"size", quint64(5)}, {"type", hostile}});
    two->setCustomTags({QMBlogCustomTag(str("x:y"), str("v"), str(""))});
    plugin->setBlogEntries({one, two});

    QVariantMap params = feedParams();
    // Replaces the folder name, so the hostile text also reaches the feed through the export
    // parameters and not just through the blog's own content.
    params.insert(str("location"), hostile);
    const FeedRun run = feedOf(plugin, params);
    ASSERT_EQ(run.raisedName, QString()) << run.raisedReason.toStdString();
    const QString path = save(run.text);
    EXPECT_EQ(xmllint(path), QString()) << run.text.toStdString();
    const QJsonObject seen = checkFeed(path);
    EXPECT_EQ(seen.value("bozo").toInt(), 0) << seen.value("bozo_exception").toString().toStdString();
    EXPECT_EQ(seen.value("items").toArray().size(), 2);
    // One reference for the whole character U+1F600. References to its two UTF-16 halves, d83d and
    // de00, would not be legal XML.
    EXPECT_TRUE(run.text.contains(str("&#x1f600;")));
    EXPECT_TRUE(run.text.contains(str("<atom:link xmlns:atom=\"http://www.w3.org/2005/Atom\" href=\"x\">kept</atom:link>")));
    EXPECT_TRUE(run.text.contains(str("<markup><b>bold</b> &#xe9;</markup>")));
    // In the order in which the errors must come: the three channel elements as listed above, then
    // the one of the second post.
    const QStringList leftOut{"media:thumb", "bad", "2bad", "x:y"};
    ASSERT_EQ(run.errors.size(), leftOut.size()) << run.errors.join('\n').toStdString();
    for (qsizetype i = 0; i < leftOut.size(); ++i)
        EXPECT_TRUE(run.errors.at(i).contains(leftOut.at(i))) << run.errors.at(i).toStdString();

    // The parts that make this so.
    EXPECT_EQ(QMBlogFeed::xmlAllowed(str("a\x01\tb") + QChar(0xDC00) + QChar(0xFFFF) + str("\U0001F600")), str("a\tb\U0001F600"));
    // Each "]]>" is cut between the brackets and the ">": one section ends after "]]" and a new
    // one opens before ">". A parser joins the sections and gets "a]]>b]]>" back.
    EXPECT_EQ(QMBlogFeed::cdataContent(str("a]]>b]]>")), str("a]]]]><![CDATA[>b]]]]><![CDATA[>"));
}

// Each exception the feed raises, with its name and reason.
TEST_F(BlogFeed, ExceptionsNameWhatFailed)
{
    // One way to make the feed fail. The change gets the plugin, the post and the parameters, and
    // alters what it needs before the feed is made; name labels the case in a failure message.
    struct Case {
        const char *name;
        std::function<void(QMBlogPlugin &, QMBlogEntry &, QVariantMap &)> change;
        const char *raised;
        QString reason;
    };
    const QString localizedBase = QMBlogPlugin::localized(str("BlogURLRequired"));
    // Both address cases raise the same exception name, so the reason is what tells a missing base
    // from an empty index.
    const QString localizedIndex = QMBlogPlugin::localized(str("BaseURLRequired"));
    // Turns on the iTunes elements, which blog() leaves unset, and starts from empty tags, so the
    // field set by the case is the one that can raise.
    const auto iTunes = [](QMBlogPlugin &plugin, const std::function<void(QMBlogCustomiTunesTags &)> &set) {
        plugin.setValueForKey(str("enableCustomiTunesTags"), true);
        QMBlogCustomiTunesTags tags;
        set(tags);
        plugin.setChannelCustomiTunesTags(tags);
    };
    // Each case spoils one thing. The size case supplies a type and the type case a size; both
    // lack an address too, yet the reason must name the size or the type. "A,B,C" is one category
    // more than the two allowed. In "fine,café" the first keyword passes and the reason quotes
    // just the second.
    const QList<Case> cases{
        {"no base", [](auto &, auto &, QVariantMap &p) { p.remove("base"); }, "Base URL Required", localizedBase},
        {"no index", [](auto &, auto &, QVariantMap &p) { p.insert("index", ""); }, "Base URL Required", localizedIndex},
        {"no size",
         [](auto &, QMBlogEntry &e, auto &) { e.setPodcastOverride({{"override", true}, {"type", "audio/mpeg"}}); },
         "Invalid Enclosure", "You need to provide a podcast file or a size in the Advanced... panel for entry 'Post'"},
        {"no type",
         [](auto &, QMBlogEntry &e, auto &) { e.setPodcastOverride({{"override", true}, {"size", quint64(3)}}); },
         "Invalid Enclosure", "You need to provide a podcast file or a mime type in the Advanced... panel for entry 'Post'"},
        {"unknown type",
         [this](auto &, QMBlogEntry &e, auto &) {
             // The file must exist and have content: a missing or empty podcast gives an error
             // entry instead of an exception, as the next test shows. Here the unknown extension
             // is what is left to fail on.
             qmtest::writeFile(dir.file("talk.xyz"), "data");
             e.setPodcast(dir.file("talk.xyz"));
         },
         "Invalid Enclosure",
         QStringLiteral("Could not determine the mime type of the podcast at '%1' for entry 'Post'").arg(dir.file("talk.xyz"))},
        {"owner email",
         [&](QMBlogPlugin &p, auto &, auto &) { iTunes(p, [](auto &t) { t.ownerEmail = "ann@exämple.org"; }); },
         "Invalid Owner Email",
         "The podcast owner email 'ann@exämple.org' contains invalid characters. It should be a valid email address."},
        {"category", [&](QMBlogPlugin &p, auto &, auto &) { iTunes(p, [](auto &t) { t.category = "A,B,C"; }); },
         "Invalid Category", "The category listing 'A,B,C' cannot contain more than two items separated by a ','"},
        {"keyword", [&](QMBlogPlugin &p, auto &, auto &) { iTunes(p, [](auto &t) { t.keywords = "fine,café"; }); },
         "Invalid Keyword", "The keyword 'café' cannot contain any international or non-alphanumeric characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new plugin, post and parameter map for each case, so a setting changed by one cannot
        // cause the exception expected from another.
        auto plugin = blog();
        QMBlogEntryPtr entry = post(plugin, 1, str("Post"), at(2007, 3, 5));
        QVariantMap params = feedParams();
        c.change(*plugin, *entry, params);
        plugin->setBlogEntries({entry});
        const FeedRun run = feedOf(plugin, params);
        EXPECT_EQ(run.raisedName, str(c.raised));
        EXPECT_EQ(run.raisedReason, c.reason);
    }
}

// A podcast that cannot be read, or is empty, gives no enclosure and one entry.
TEST_F(BlogFeed, UnreadablePodcastsGiveNoEnclosureAndOneEntryEach)
{
    auto plugin = blog({{"enableCustomiTunesTags", true}});
    qmtest::writeFile(dir.file("empty.mp3"), "");
    QMBlogEntryPtr empty = post(plugin, 1, str("Empty"), at(2007, 3, 5));
    empty->setPodcast(dir.file("empty.mp3"));
    empty->setCustomTags({QMBlogCustomTag(str("extra"), str("x"), str(""))});
    // The empty title is deliberate: the message for this post has to use the localized "NoTitle"
    // text in its place.
    QMBlogEntryPtr missing = post(plugin, 2, str(""), at(2007, 3, 6));
    missing->setPodcast(dir.file("gone.mp3"));
    plugin->setBlogEntries({empty, missing});
    const FeedRun run = feedOf(plugin);
    ASSERT_EQ(run.raisedName, QString());
    EXPECT_FALSE(run.text.contains(str("<enclosure")));
    // A podcast that cannot be read also costs the post its custom elements, although "extra"
    // itself is valid.
    EXPECT_FALSE(run.text.contains(str("<extra>")));
    // Nothing may be queued for copying either, or the exporter would be asked for files that are
    // missing or empty.
    EXPECT_TRUE(run.copies.isEmpty());
    ASSERT_EQ(run.errors.size(), 2);
    // The message takes the path first and the title second, and the errors come in the order of
    // the posts.
    EXPECT_EQ(run.errors.at(0), QMBlogPlugin::localized(str("CouldNotReadPodcastAlertMessage")).arg(dir.file("empty.mp3"), str("Empty")));
    EXPECT_EQ(run.errors.at(1),
              QMBlogPlugin::localized(str("CouldNotReadPodcastAlertMessage"))
                  .arg(dir.file("gone.mp3"), QMBlogPlugin::localized(str("NoTitle"))));
}

// A styled-text page linking to a post's podcast points at the copy the export made.
TEST_F(BlogFeed, LinkToPodcastReachesTheCopiedFile)
{
    auto plugin = blog();
    const QString podcast = dir.file(str("talk.wav"));
    movieclip::writeSilence(podcast);
    QMBlogEntryPtr talk = post(plugin, 7, str("Talk"), at(2007, 3, 5));
    talk->setPodcast(podcast);
    plugin->setBlogEntries({talk});
    QMLink link(str("BLOGPAGE"), true);
    // Addresses the podcast of the post with ID 7 within the page, not a file name; the export has
    // to turn it into podcast_7.wav.
    link.setSubpageID(str("podcast:7"));
    platform::AttributedString text(str("listen"));
    // Covers the whole text, so the page has one link and nothing around it.
    text.addAttribute(platform::kLinkAttributeName, QVariant::fromValue(link), 0, text.length());
    const Exported out = exportBlog(plugin, [&](Site &site) {
        QMStyledPlugin::registerBundleClass();
        auto page = std::make_shared<QMStyledPlugin>();
        page->setEditedText(text);
        site.addPlugin(str("links"), str("Links"), page);
    });
    ASSERT_TRUE(out.ok);
    const QString links = QString::fromUtf8(qmtest::readFile(out.root + "/links/links.html"));
    // The address is relative to the page holding the link: from links/ up one level and into the
    // blog's files folder.
    EXPECT_TRUE(links.contains(str("href=\"../blog/files/podcast_7.wav\""))) << links.toStdString();
    EXPECT_EQ(qmtest::readFile(out.files + "/podcast_7.wav"), qmtest::readFile(podcast));
}

// A post's full text is converted once: the feed takes what its sub-pages
// converted. Only a text whose conversion depends on where it goes is converted
// again for the feed: a link to another page (its path from the blog's page) and a
// picture (at the site's address).
TEST_F(BlogFeed, ItemTextsReuseThePostsConversionWhereItReadsAlike)
{
    auto plugin = blog();
    const QVariantMap bold{{str("NSFont"), str("Bold")}};
    QMBlogEntryPtr plain = post(plugin, 1, str("Plain"), at(2007, 3, 5));
    platform::AttributedString plainText(str("Ferns & mosses "));
    // This run is marked so that its tags pass through as HTML. The expected feed text has them
    // unescaped, keeps the "&" before them as it is, and shows no tag for the font of the run that
    // follows.
    plainText.append(str("<b>grow</b>"), {{kQMTextViewIgnoreFormattingAttributeName, true}});
    plainText.append(str(" in shade."), bold);
    plain->setEntry(plainText);
    QMBlogEntryPtr linked = post(plugin, 2, str("Linked"), at(2007, 3, 6));
    platform::AttributedString linkText(str("see home"));
    // Start 4, length 4: just the word "home" in "see home".
    linkText.addAttribute(platform::kLinkAttributeName, QVariant::fromValue(QMLink(str("home"), true)), 4, 4);
    linked->setEntry(linkText);
    QMBlogEntryPtr pictured = post(plugin, 3, str("Pictured"), at(2007, 3, 7));
    const platform::TextAttachment picture{platform::FileWrapper::regularFile(qmtest::pngBytes(8, 8), "fern.png")};
    platform::AttributedString pictureText(str("A fern: "));
    // The attachment character holds the picture's place in the text, and the attribute on it
    // carries the file.
    pictureText.append(QString(QChar(platform::kAttachmentCharacter)),
                       {{platform::kAttachmentAttributeName, QVariant::fromValue(picture)}});
    pictured->setEntry(pictureText);
    // Newest first; the texts read from the feed below are compared in this same order.
    plugin->setBlogEntries({pictured, linked, plain});

    // Exports the same blog with the feed on or off and returns how many conversions that took.
    // The counter keeps running across exports, so the value from before is subtracted.
    const auto conversionsOf = [&](bool feed) {
        plugin->setValueForKey(str("enableRSS"), feed);
        const std::uint64_t before = QMBlogExportTesting::conversions();
        const Exported out = exportBlog(plugin);
        EXPECT_TRUE(out.ok);
        return std::pair(QMBlogExportTesting::conversions() - before, out);
    };
    const auto [withoutFeed, pages] = conversionsOf(false);
    const auto [withFeed, out] = conversionsOf(true);
    // The difference is what the feed adds: one conversion for the linked post, one for the
    // pictured post and none for the plain one. Converting every post again would give 3.
    EXPECT_EQ(withFeed - withoutFeed, 2u);
    const QString feed = QString::fromUtf8(qmtest::readFile(out.files + "/blog.xml"));
    QStringList texts;
    // The lazy group stops at the first closing mark, so each match holds one item's text; a
    // greedy one would run from the first item to the last.
    static const QRegularExpression encoded(str("<content:encoded><!\\[CDATA\\[(.*?)\\]\\]></content:encoded>"));
    for (auto it = encoded.globalMatch(feed); it.hasNext();)
        texts.append(it.next().captured(1));
    // Shows why two texts cannot be reused: the picture has its full address at the site, and the
    // link leads from the blog's page up to home.html. The plain text reads the same wherever it
    // is placed.
    EXPECT_EQ(texts, (QStringList{str("A fern: <img class=\"imageStyle\" alt=\"fern\" "
                                      "src=\"http://example.org/site/blog/files/BLOGPAGE_blog_entry3_1.png\" "
                                      "width=\"8\" height=\"8\"/>"),
                                  str("see <a href=\"../home.html\" rel=\"self\">home</a>"),
                                  str("Ferns & mosses <b>grow</b> in shade.")}))
        << feed.toStdString();
}
