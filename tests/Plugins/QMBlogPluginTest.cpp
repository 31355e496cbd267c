// The blog page: its model rules, its sandwich (a saved and reopened document,
// Python's plistlib reading what it wrote and writing what it reads) and its old
// positional archive.

#include "BlogTestSupport.h"
#include "PluginTestSupport.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include "QMBlogPlugin.h"

#include "FHHTMLPackage.h"
#include "FHVavaruvo.h"
#include "MyDocument.h"
#include "QMPage.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"
#include "Platform/TypedStream.h"
#include "Platform/NotificationCenter.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Plain substring search, so the file-name checks below also pin which names stand next to each
// other and in what order.
bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// A text without a zone is read as local time, one ending in "Z" as UTC. Both end up as local
// times, so "2007-03-07T14:31:05Z" can be compared with a date the blog holds whatever the
// machine's time zone.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toLocalTime();
}

class Blog : public BlogFixture {};

// The filling the plug-in writes now.
struct Filling {
    // The settings and posts under their stored key names, such as "RSSTitleText", which differ
    // from the setting names that setValueForKey() takes, such as "rssTitle".
    QVariantMap dictionary;
    // File name in the sandwich to the path of the file on disk. Iterating the map yields the
    // paths, which is how the numbering test deletes what was written.
    FHVavaruvoFileMap files;
};

// The write is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value. After a failed write the caller therefore still gets whatever was filled in, and its own
// checks fail as well.
Filling fillingOf(const QMBlogPlugin &plugin)
{
    Filling filling;
    EXPECT_TRUE(plugin.writeVavaruvoFilling(filling.dictionary, filling.files));
    return filling;
}

// Reads into a newly made plug-in, so anything the dictionary leaves out shows the reader's own
// fallback and not a value left from earlier use. Posts whose bodies matter need the files map
// too; the table of fillings passes none.
std::shared_ptr<QMBlogPlugin> readFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files = {})
{
    auto plugin = std::make_shared<QMBlogPlugin>();
    plugin->readVavaruvoFilling(dictionary, files);
    return plugin;
}

// The folder must exist before the two files are written, hence mkpath() first. The picture is
// always written as fern.png, so the HTML passed in has to use that name if it is to show it.
QMStyledTextPtr packageText(const QString &folder, const QString &html)
{
    QDir().mkpath(folder);
    qmtest::writeFile(folder + "/index.html", html.toUtf8());
    qmtest::writeFile(folder + "/fern.png", qmtest::pngBytes(4, 4));
    return QMStyledText::styledTextWithHTMLPackage(FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(folder));
}

// A blog with every stored setting off its new-page value and twelve posts of
// every kind.
std::shared_ptr<QMBlogPlugin> richBlog(const QString &scratch)
{
    using namespace qmtest::styles;
    // The plug-in is made as a shared pointer because saving puts it on a document page. The posts
    // and categories below are created with its raw pointer, so it has to exist before them.
    auto blog = std::make_shared<QMBlogPlugin>();
    // These names are setting names, spelled as the plug-in knows them ("dateSeperator1"). Three
    // of the flags, showAtLeastPosts, summarizeEntryRSS and enableCustomRSSURL, have no key of
    // their own in the saved dictionary: reading turns them on again because ShowPostLimit,
    // SummariseEntryRSSCount and RSSCustomFeedURL are present. The homepage is not saved at all,
    // which the round trip checks.
    const QList<std::pair<const char *, QVariant>> settings{
        {"rssTitle", "Feed title"}, {"rssDescription", "About"}, {"rssCreator", "ann@example.org"},
        {"rssCopyright", "(c) Ann"}, {"rssLanguage", "French"}, {"rssHomepage", "http://ann.example.org/"},
        {"dateSeperator1", "-"}, {"dateSeperator2", "."}, {"dateSeperator3", ","}, {"dateSeperator4", ";"},
        {"dateModifier1", "Year"}, {"dateModifier2", "Month Name"}, {"dateModifier3", "Day"}, {"dateModifier4", "Weekday"},
        {"localizeDate", true}, {"commentsUserName", "annc"}, {"archivePostsPeriod", qint64(2)},
        {"rssFeedLinkName", "Feed"}, {"rssCommentsLinkName", "Comments feed"}, {"rssCustomFeedFilename", "news.xml"},
        {"rssCustomFeedURL", "http://feeds.example.org/ann"}, {"enableCustomRSSURL", true},
        {"showAtLeastPosts", true}, {"showPostLimit", qint64(7)}, {"categoryTitle", "In: "},
        {"categorySeparator", " / "}, {"commentSeparator", " - "}, {"summarizeEntryRSS", true},
        {"summarizeEntryRSSCount", qint64(4)}, {"sidebarSeparator", "<hr/>"},
        {"pingSettings", QVariantList{QVariantMap{{"name", "Mine"}, {"url", "http://ping.example.org/"}, {"rpc", qint64(0)}}}},
        {"permalinkLinkName", "Link"}, {"readMoreLinkName", "More"}, {"showCategoryPostCounts", true},
        {"enableSmileys", true}, {"enableRSS", true}, {"enablePing", true}, {"enableComments", true},
        {"enableCommentsInline", true}, {"archivePostsEnabled", false}, {"archivePostsShowGaps", false},
        {"generatePermalinkPages", false}, {"enableCustomiTunesTags", true}, {"generateRssEntriesForMainPageOnly", true},
        {"categoryPostsEnabled", false}, {"prependSummaryToPost", true}, {"tagsEnabled", false},
        {"tagCloudEnabled", false}, {"showPostCountsForTags", true}, {"usePHPForSidebarContent", true},
        {"tagsTitle", "Labels: "}, {"tagsSeparator", " + "}};
    // Goes through the keyed setter, the same way in for each type of value, so a misspelled name
    // here would surface later as a missing key or a default value in the comparisons.
    for (const auto &[name, value] : settings)
        blog->setValueForKey(QString::fromLatin1(name), value);
    // One tag has attributes and an empty value, the other a value and no attributes, so both
    // optional parts are stored once filled and once empty.
    blog->setChannelCustomTags({QMBlogCustomTag("atom:link", "", "xmlns:atom=\"http://www.w3.org/2005/Atom\" rel=\"self\""),
                                QMBlogCustomTag("ttl", "60", "")});
    // The channel's image does not go into the dictionary with the texts: it is written as the
    // file DefaultITunesImage.data, and reading has to join the two again for the equality check
    // to hold.
    QMBlogCustomiTunesTags channel;
    channel.author = "Ann";
    channel.ownerEmail = "ann@example.org";
    channel.ownerName = "Ann C";
    channel.category = "Arts,Design";
    channel.keywords = "a,b";
    channel.subtitle = "Sub";
    channel.summary = "Sum";
    channel.duration = 61.5;
    channel.isExplicit = true;
    channel.block = true;
    channel.imageData = qmtest::pngBytes(8, 8);
    blog->setChannelCustomiTunesTags(channel);
    // Two rows where the default control has five, and one of them disabled, so a reader that fell
    // back to the default would be noticed.
    blog->setSidebarControl(QVariantList{QVariantMap{{"name", "Tags"}, {"enabled", false}},
                                         QVariantMap{{"name", "Categories"}, {"enabled", true}}});
    // categories() hands back a list that is changed here and set again. fixUpCategoryIDs() then
    // numbers the new category: a new page uses 1 to 4, so "Travel & Food" becomes 5, and the
    // posts below count on that number.
    QList<QMBlogCategoryPtr> categories = blog->categories();
    categories.append(QMBlogCategory::categoryWithName("Travel & Food", blog.get()));
    blog->setCategories(categories);
    blog->fixUpCategoryIDs();

    QList<QMBlogEntryPtr> posts;
    // Twelve posts make the file numbers two digits wide. On a new blog nextID() starts at 0, so
    // each post's ID equals its index here, while its files carry index plus one: post 7 writes
    // "08-...".
    for (int i = 0; i < 12; ++i) {
        auto post = QMBlogEntry::blogEntryWithBlogPlugin(blog.get());
        post->setID(blog->nextID());
        post->setTitle(QStringLiteral("Post %1").arg(i));
        // Remainder 3 picks posts 3, 7 and 11.
        post->setStatus(i % 4 == 3 ? 0 : 1);  // drafts
        // Post 5 stays undated, to show that a missing date is left out of the stored post and
        // comes back as no date, not as the time of reading.
        if (i != 5)
            post->setDate(at("2007-03-07T15:31:05").addDays(i));
        // Two runs with different attributes, so that the body has styling to lose and a
        // comparison of the plain string alone would not be enough.
        post->setEntry(styled({{QStringLiteral("Body %1 ").arg(i), helvetica(true)}, {"plain", {}}}));
        posts.append(post);
    }
    // Replaces the styled body set in the loop with an HTML package, which is saved as the folder
    // 02-Body.htmld where the other bodies are .as files.
    posts[1]->setStyledTextEntry(packageText(scratch + "/body.htmld", "<p>From <em>the</em> package</p><img src=\"fern.png\"/>"));
    // Summaries are stored as files beside the body, here 03-Summary.as, so the post's dictionary
    // shows no key for them.
    posts[2]->setEntrySummary(styled({{"Summary two", helvetica()}}));
    posts[3]->setEntrySummaryString("Summary three");
    // General, Personal and the category added above. These IDs still resolve after reading,
    // unlike that of the none category.
    posts[2]->setCategoryIDs(QList<qint32>{2, 3, 5});
    posts[3]->setCategoryIDs(QList<qint32>{1});      // the none category
    posts[4]->setCategoryIDs(QList<qint32>{77});     // no category has it
    posts[6]->setCategoryIDs(QList<qint32>{3});
    // "travel" is on two posts and "Mac OS X" on one, which gives the counts 2 and 1 expected
    // after reading.
    posts[2]->setTags({QMBlogTag("Mac OS X"), QMBlogTag("travel")});
    posts[6]->setTags({QMBlogTag("travel")});
    // Post 2 is the one post given a GUID here, and in the sandwich its dictionary has a GUID key
    // while a plain post's has none.
    posts[2]->setGUID(QStringLiteral("0123456789abcdef0123456789abcdef"));
    // Tags with texts as well as an image: the texts are stored under ITunesCustomTags and the
    // image as 08-ITunesImage.data.
    QMBlogCustomiTunesTags iTunes;
    iTunes.subtitle = "Episode";
    iTunes.isExplicit = true;
    iTunes.imageData = qmtest::pngBytes(4, 4);
    posts[7]->setItunesTags(iTunes);
    // With nothing but an image, the post gets no ITunesCustomTags key; its file
    // 09-ITunesImage.data alone has to bring the tags back.
    QMBlogCustomiTunesTags imageOnly;
    imageOnly.imageData = qmtest::pngBytes(2, 2);
    posts[8]->setItunesTags(imageOnly);
    posts[7]->setCustomTags({QMBlogCustomTag("source", "Radio", "url=\"http://r.example.org/\"")});
    // The file really exists, with 1000 bytes, because a reference is made to it below.
    const QString podcast = scratch + "/episode.mp3";
    qmtest::writeFile(podcast, QByteArray(1000, 'x'));
    // The path and the reference are separate values, stored as PodcastFilename and
    // PodcastReference, and setting one is not relied on to set the other.
    posts[7]->setPodcast(podcast);
    posts[7]->setPodcastReference(QMFileReference::referenceTo(podcast));
    // The size of 1234 differs from the file's 1000 bytes, so an override that was recomputed from
    // the file would show.
    posts[7]->setPodcastOverride({{"override", true}, {"url", "http://cdn.example.org/e.mp3"}, {"size", qint64(1234)}, {"type", "audio/mpeg"}});
    // The flag and the count share one stored key, SummariseRSSSentenceCount.
    posts[9]->setSummarizeRSSEntry(true);
    posts[9]->setSummarizeRSSSentenceCount(3);
    // Post 10 has the flag and a name, post 11 below the flag without a name. The latter still
    // writes CustomPermalinkFilename, so a switched-on override is not lost for want of a text.
    posts[10]->setOverridePermalinkName(true);
    posts[10]->setOverridePermalinkNameText(QStringLiteral("about"));
    posts[11]->setOverridePermalinkName(true);
    blog->addBlogEntries(posts);
    // The two dates come last because announced changes move the last build date. They also
    // differ, so that a test can tell which of them was stored or copied.
    blog->setLastSavedBuildDate(at("2020-01-02T03:04:05"));
    blog->setLastBuildDate(at("2020-05-06T07:08:09"));
    return blog;
}

// The keys the sandwich of richBlog holds, and those of each post.
const char *kPlistCheck = R"PY(
import os, plistlib, sys
found = None
for root, dirs, files in os.walk(sys.argv[1]):
    if "Contents.plist" in files:
        index = plistlib.load(open(os.path.join(root, "Contents.plist"), "rb"))
        if index.get("Type") == "Quillmere Blog Page Data":
            found = index
d = found["VavaruvoFillings"][0]["Dictionary"]
print(" ".join(sorted(d)))
flags = [k for k in d if k.startswith(("Enable", "Show", "Archive", "Generate", "Categories", "Prepend", "Tag", "UsePHP"))
         and not k.endswith("Text") and k not in ("ArchivePostsPeriod", "ShowPostLimit")]
bad = [k for k in flags if type(d[k]) is not bool and k != "Categories"]
print("nonbool " + " ".join(bad))
print("|".join(" ".join(sorted(e)) for e in d["Entries"]))
print(" ".join(found["VavaruvoFillings"][0]["Files"]))
)PY";

}  // namespace

// Compares the filling taken before the save with the one the reopened page would write, after
// adjusting the first for what reading changes on purpose. A stored key that reading dropped, or
// one it added, fails here.
TEST_F(Blog, RoundTripThroughASavedDocumentKeepsEveryStoredKey)
{
    const std::shared_ptr<QMBlogPlugin> blog = richBlog(dir.path());
    // Taken before saving, so it describes the page as built, independent of anything the save
    // itself might do to it.
    const Filling before = fillingOf(*blog);
    const QString path = dir.file("Site.qmsw");
    std::unique_ptr<MyDocument> reopened = saveAndReopen(blog, path);
    ASSERT_TRUE(reopened);
    // The cast gives null when the page came back with another kind of plug-in, so the assertion
    // on the next line also covers that the class was found again.
    auto read = std::dynamic_pointer_cast<QMBlogPlugin>(reopened->pageForUniqueID("PAGE")->plugin());
    ASSERT_TRUE(read);
    const Filling after = fillingOf(*read);

    // What the Parts change: podcasting is on, the none category is new (numbered
    // after the highest stored ID), so posts that named the old one or none name no category.
    QVariantMap expected = before.dictionary;
    // richBlog() leaves podcasting alone; reading turns it on whatever was stored.
    expected.insert("EnablePodcasting", true);
    QVariantList entries = expected.value("Entries").toList();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QVariantMap post = entries[i].toMap();
        // Posts written without category IDs come back holding ID 0. The reopened blog has no
        // category 0, its none category being 6, so those posts give kNotFound further down.
        if (!post.contains("CategoryIDs"))
            post.insert("CategoryIDs", QVariantList{qint64(0)});
        // toMap() returned a copy, so the changed post has to be put back in the list, and the
        // list back in the dictionary after the loop.
        entries[i] = post;
    }
    expected.insert("Entries", entries);
    // Comparing key by key names the key that differs. A key missing from the reopened filling
    // gives an invalid value and fails as well; the comparison of the key lists afterwards catches
    // extra ones.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(after.dictionary.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(after.dictionary.keys(), expected.keys());
    // Compares names only. The values are paths to written files, and the contents are checked one
    // by one through the posts below.
    EXPECT_EQ(after.files.keys(), before.files.keys());

    // The homepage set by richBlog() has no key in the sandwich, so the reopened page shows a new
    // page's value.
    EXPECT_EQ(read->rssHomepage(), QMBlogPlugin().rssHomepage());
    EXPECT_TRUE(read->enablePodcasting());
    const QList<QMBlogCategoryPtr> categories = read->categories();
    // The none category and the four named ones that were stored, with IDs 2 to 5.
    ASSERT_EQ(categories.size(), 5);
    EXPECT_TRUE(categories.first()->isNone());
    // The highest stored ID is 5, so the new none category gets 6 and not its former 1.
    EXPECT_EQ(categories.first()->categoryID(), 6);
    const QList<QMBlogEntryPtr> posts = read->blogEntries();
    ASSERT_EQ(posts.size(), 12);
    // This post was stored with ID 1, which belonged to the former none category and now matches
    // nothing.
    EXPECT_EQ(posts[3]->categoryNames(), "");
    EXPECT_EQ(posts[0]->categoryIndex(), QMBlogEntry::kNotFound);
    EXPECT_EQ(posts[4]->categoryIndex(), QMBlogEntry::kNotFound);
    // Names follow the post's IDs 2, 3 and 5.
    EXPECT_EQ(posts[2]->categoryNames(), "General, Personal, Travel & Food");
    EXPECT_FALSE(posts[5]->date());
    EXPECT_EQ(posts[2]->GUID(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(read->knownTags(), (QMap<QString, qint64>{{"Mac OS X", 1}, {"travel", 2}}));
    EXPECT_FALSE(posts[0]->movableTypeCategoryNames());
    // Asserted, not just expected, because the next line goes through htmlPackage().
    ASSERT_TRUE(posts[1]->styledTextEntry()->isHTMLPackage());
    EXPECT_TRUE(posts[1]->styledTextEntry()->htmlPackage()->HTMLForMainResource().value_or("").contains("the</em> package"));
    EXPECT_EQ(posts[0]->entry()->string(), "Body 0 plain");
    // Dereferences both sides, so text and attributes are compared and not whether the two are the
    // same object.
    EXPECT_EQ(*posts[0]->entry(), *blog->blogEntries()[0]->entry());
    EXPECT_EQ(read->channelCustomiTunesTags(), blog->channelCustomiTunesTags());
    // Sizes differ between the two posts (4 by 4 and 2 by 2), so images swapped between them would
    // be noticed.
    EXPECT_EQ(posts[7]->itunesTags()->imageData, qmtest::pngBytes(4, 4));
    EXPECT_EQ(posts[8]->itunesTags()->imageData, qmtest::pngBytes(2, 2));
    // The stored control and not sidebarControl(), which gives the default rows on a page that has
    // none of its own.
    EXPECT_EQ(read->storedSidebarControl(), blog->storedSidebarControl());
    EXPECT_EQ(read->sidebarSeparator(), "<hr/>");

    // Python reads exactly the keys written, flags as booleans.
    const qmtest::ProcessResult python = qmtest::runPython(kPlistCheck, {path});
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();
    std::vector<std::string> lines;
    // The output ends in a newline, so the split yields an empty last element; that is why the
    // size is checked with "at least".
    for (const QString &line : QString::fromUtf8(python.out).split('\n'))
        lines.push_back(line.toStdString());
    ASSERT_GE(lines.size(), 4);
    // Python sorts by code point, so capitals come first and RSSTitleText stands before
    // ReadMoreText. Adding or renaming a stored key means changing this list, in that order.
    EXPECT_EQ(lines[0],
              "ArchivePostsEnabled ArchivePostsPeriod ArchivePostsShowGaps Categories CategoriesEnabled "
              "CategoriesSeparatorText CategoriesTitleText ChannelCustomTags CommentSeparatorText CommentsRSSFeedText "
              "CommentsUserName CustomITunesTags DateModifier1 DateModifier2 DateModifier3 DateModifier4 "
              "DateSeparatorText1 DateSeparatorText2 DateSeparatorText3 DateSeparatorText4 EnableComments "
              "EnableCommentsInline EnableCustomiTunesTags EnablePing EnablePodcasting EnableRSS EnableSmileys Entries "
              "GeneratePermalinkPages GenerateRSSEntriesForMainPageOnly LastBuildDate LastID LastSavedBuildDate "
              "LocaliseDate PermalinkText PingSites PrependSummaryToPost RSSCopyrightText RSSCreator RSSCustomFeedFilename "
              "RSSCustomFeedURL RSSDescription RSSFeedLinkText RSSLanguage RSSTitleText ReadMoreText ShowCategoryPostCounts "
              "ShowPostLimit ShowTagPostCounts SidebarControl SidebarSeparator SummariseEntryRSSCount TagCloudEnabled "
              "TagsEnabled TagsSeparatorText TagsTitleText UsePHPForSidebarContent");
    // The trailing space belongs to the printed label; nothing after it means that each flag
    // Python looked at was a real boolean.
    EXPECT_EQ(lines[1], "nonbool ");
    std::vector<std::string> posted;
    for (const QString &post : QString::fromStdString(lines[2]).split('|'))
        posted.push_back(post.toStdString());
    ASSERT_EQ(posted.size(), 12);
    // A post with nothing extra has four keys. Its body is absent because it lives in a file.
    EXPECT_EQ(posted[0], "ID Posted PublishStatus Title");
    EXPECT_EQ(posted[2], "CategoryIDs GUID ID Posted PublishStatus Tags Title");
    EXPECT_EQ(posted[5], "ID PublishStatus Title");
    EXPECT_EQ(posted[7], "CustomTags ID ITunesCustomTags PodcastFilename PodcastOverride PodcastReference Posted PublishStatus Title");
    // Post 8 has an iTunes image and still shows no key for it; the file list below holds the
    // evidence.
    EXPECT_EQ(posted[8], "ID Posted PublishStatus Title");
    EXPECT_EQ(posted[9], "ID Posted PublishStatus SummariseRSSSentenceCount Title");
    // The permalink key is there although post 11 has the override switched on without a name.
    EXPECT_EQ(posted[11], "CustomPermalinkFilename ID Posted PublishStatus Title");
    // The files are listed post by post, the body before the summary, with the package in its
    // place among the styled texts. The check covers neighbours, so a changed order fails too.
    EXPECT_TRUE(contains(lines[3], "01-Body.as 02-Body.htmld 03-Body.as 03-Summary.as")) << lines[3];
    EXPECT_TRUE(contains(lines[3], "08-ITunesImage.data 09-Body.as 09-ITunesImage.data")) << lines[3];
    // rfind() with position 0 can match only at the start, which makes this a "starts with" test.
    EXPECT_TRUE(lines[3].rfind("01-Body.as", 0) == 0) << lines[3];
    EXPECT_TRUE(contains(lines[3], "DefaultITunesImage.data"));
}

// The width of the number comes from how many posts there are: 9 posts give "1-Body.as", 12 give
// "01-Body.as" and 100 give "001-Body.as".
TEST_F(Blog, FilesAreNumberedToTheDigitsOfThePostCount)
{
    for (const auto &[count, first, last] : {std::tuple{9, "1-Body.as", "9-Body.as"}, {12, "01-Body.as", "12-Body.as"},
                                             {100, "001-Body.as", "100-Body.as"}}) {
        SCOPED_TRACE(count);
        QMBlogPlugin blog;
        QList<QMBlogEntryPtr> posts;
        // The second post is left without a body. With 9 posts, 8 files are written and the last
        // is still "9-Body.as", so numbers come from a post's position and not from a count of
        // files.
        for (int i = 0; i < count; ++i) {
            auto post = QMBlogEntry::blogEntryWithBlogPlugin(&blog);
            if (i != 1)  // a post without a body still takes its number
                post->setEntryString(QStringLiteral("text %1").arg(i));
            posts.append(post);
        }
        blog.addBlogEntries(posts);
        const Filling filling = fillingOf(blog);
        EXPECT_TRUE(filling.files.contains(first));
        EXPECT_TRUE(filling.files.contains(last));
        // One less than the posts, for the post without a body.
        EXPECT_EQ(filling.files.size(), count - 1);
        // Writing a filling leaves real files on disk and nothing else in this test takes them
        // over, so they are removed here, once per count.
        for (const QString &file : filling.files)
            QFile::remove(file);
    }
}

namespace {

// Fillings written by plistlib, one per case, as an XML property list of
// {case: dictionary}.
const char *kFillingsScript = R"PY(
import plistlib, sys, datetime
def post(i, **extra):
    d = {"Title": "Post %d" % i, "ID": i, "PublishStatus": 1}
    d.update(extra)
    return d
cases = {
    "empty": {},
    "flags": {"EnableRSS": "1", "EnableComments": "yes", "EnablePing": "TRUE", "TagsEnabled": "0",
              "TagCloudEnabled": "no", "EnableSmileys": 0, "EnableCommentsInline": 1},
    "date part": {"DateModifier1": "%Y", "DateModifier2": "%Q", "DateModifier3": "%d", "DateModifier4": "%m"},
    "date parts": {"DateModifier1": "%Y", "DateModifier2": "%B", "DateModifier3": "%d", "DateModifier4": "%A"},
    "duplicate IDs": {"LastID": 9, "Entries": [post(1, CategoryIDs=[2]), post(2), post(5), post(4), post(6), post(7),
                                                post(8), post(5), post(10)]},
    "categories": {"Categories": [{"Name": "Travel", "ID": 4}, {"Name": "TRAVEL", "ID": 7}, {"Name": "Food"}]},
    "wrong kinds": {"Entries": [post(1), "not a post", post(2, Tags=["x"]), 7]},
    "switched": {"ShowPostLimit": 3, "SummariseEntryRSSCount": 5, "RSSCustomFeedURL": "http://f.example.org/",
                 "LastSavedBuildDate": datetime.datetime(2019, 1, 2, 3, 4, 5)},
}
plistlib.dump(cases, open(sys.argv[1], "wb"))
)PY";

}  // namespace

// Each block reads one dictionary that Python wrote, so the values arrive with the types a
// property list gives them and not those the plug-in's own writer would choose.
TEST_F(Blog, ReadingTableOfFillingsWrittenByPython)
{
    const QString path = dir.file("fillings.plist");
    const qmtest::ProcessResult python = qmtest::runPython(kFillingsScript, {path});
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();
    // A file that cannot be read turns into an empty map, which the size check on the next line
    // reports before any case is looked up.
    const QVariantMap cases = platform::plist::readFile(path).value_or(QVariant()).toMap();
    ASSERT_EQ(cases.size(), 8);
    // A page that was made and not read. Some fallbacks are a new page's values and some are not,
    // and comparing with it shows which.
    const QMBlogPlugin fresh;

    {
        SCOPED_TRACE("absent keys");
        // Noted before reading because a page without a stored date takes the time of reading; the
        // check below can then ask for "not earlier than this".
        const QDateTime before = QDateTime::currentDateTime();
        auto blog = readFilling(cases.value("empty").toMap());
        EXPECT_TRUE(blog->flag("enableSmileys"));          // absent: on, while a new page has it off
        EXPECT_FALSE(fresh.flag("enableSmileys"));
        EXPECT_TRUE(blog->flag("categoryPostsEnabled"));   // absent: on
        EXPECT_FALSE(blog->flag("enableCustomiTunesTags"));
        EXPECT_FALSE(blog->flag("enableCustomRSSURL"));
        EXPECT_FALSE(blog->flag("showAtLeastPosts"));
        EXPECT_FALSE(blog->flag("summarizeEntryRSS"));
        // The count falls back to 1 while its option stays off; a stored count would switch the
        // option on.
        EXPECT_EQ(blog->summarizeEntryRSSCount(), 1);
        EXPECT_FALSE(blog->flag("usePHPForSidebarContent"));
        EXPECT_TRUE(blog->enablePodcasting());
        EXPECT_EQ(blog->rssFeedLinkName(), "Subscribe to RSS feed");
        EXPECT_EQ(blog->rssCommentsLinkName(), "Subscribe to comments feed");
        EXPECT_EQ(blog->commentSeparator(), " | ");
        EXPECT_EQ(blog->rssCustomFeedFilename(), "blog.xml");
        EXPECT_EQ(blog->dateSeperator(3), " ");
        EXPECT_EQ(blog->dateModifier(1), "Day");
        EXPECT_EQ(blog->categories().size(), fresh.categories().size());
        EXPECT_TRUE(blog->blogEntries().isEmpty());
        EXPECT_GE(blog->lastSavedBuildDate(), before);
        // With neither date stored, the last build date takes over the saved one, so the two are
        // equal and not merely close.
        EXPECT_EQ(blog->lastBuildDate(), blog->lastSavedBuildDate());
        // Filling in defaults does not count as a repair; replacing a duplicate ID, further down,
        // does.
        EXPECT_FALSE(blog->repaired());
    }
    {
        SCOPED_TRACE("text flags");
        auto blog = readFilling(cases.value("flags").toMap());
        // "1", "yes" and "TRUE" read as on, "0" and "no" as off, and the numbers 0 and 1 by their
        // value.
        for (const auto &[setting, on] : {std::pair{"enableRSS", true}, {"enableComments", true}, {"enablePing", true},
                                          {"tagsEnabled", false}, {"tagCloudEnabled", false}, {"enableSmileys", false},
                                          {"enableCommentsInline", true}})
            EXPECT_EQ(blog->flag(setting), on) << setting;
        // The text is converted on reading, so a later save writes a boolean and the text does not
        // travel on.
        EXPECT_EQ(blog->storedValue("enableRSS").typeId(), QMetaType::Bool);
    }
    {
        SCOPED_TRACE("a date part the table lacks resets all four");
        // Only the second part, "%Q", is unknown. The other three are good and are still dropped,
        // so a page cannot end up with a mix of stored and default parts.
        auto blog = readFilling(cases.value("date part").toMap());
        for (int n = 1; n <= 4; ++n)
            EXPECT_EQ(blog->dateModifier(n), fresh.dateModifier(n));
        // Four known parts are translated to the names the settings use: "%Y" to "Year", "%B" to
        // "Month Name", "%A" to "Weekday".
        auto known = readFilling(cases.value("date parts").toMap());
        EXPECT_EQ(known->dateModifier(1), "Year");
        EXPECT_EQ(known->dateModifier(2), "Month Name");
        EXPECT_EQ(known->dateModifier(4), "Weekday");
    }
    {
        SCOPED_TRACE("posts 3 and 8 both with ID 5");
        // The capture has to be in place before the read, since the repair is logged while the
        // posts are read.
        platform::LogCapture log;
        auto blog = readFilling(cases.value("duplicate IDs").toMap());
        // Stored as 1, 2, 5, 4, 6, 7, 8, 5, 10. The first post with ID 5 keeps it; the second
        // takes 9, the stored LastID, although 3 is free as well, and the counter moves on to 10.
        QList<qint32> IDs;
        for (const QMBlogEntryPtr &post : blog->blogEntries())
            IDs.append(post->ID());
        EXPECT_EQ(IDs, (QList<qint32>{1, 2, 5, 4, 6, 7, 8, 9, 10}));
        EXPECT_EQ(blog->lastID(), 10);
        EXPECT_EQ(log.lines().filter("Replaced duplicate ID").size(), 1);
        EXPECT_TRUE(log.contains("Blog Plugin: Replaced duplicate ID '5' with '9'"));
        EXPECT_TRUE(blog->repaired());
        // Posts stored without category IDs get the none category's.
        EXPECT_EQ(blog->blogEntries()[1]->categoryIDs(), QList<qint32>{1});
        // On its own the none category gives an empty text; next to another category it is spelled
        // out, as ModelRules shows.
        EXPECT_EQ(blog->blogEntries()[1]->categoryNames(), "");
        EXPECT_EQ(blog->blogEntries()[0]->categoryNames(), "General");
    }
    {
        SCOPED_TRACE("categories differing only in case");
        // "TRAVEL" repeats "Travel" but for case, so the later one loses its name while keeping
        // its place in the list and its ID 7.
        auto blog = readFilling(cases.value("categories").toMap());
        const QList<QMBlogCategoryPtr> categories = blog->categories();
        ASSERT_EQ(categories.size(), 4);
        EXPECT_TRUE(categories[0]->isNone());
        EXPECT_EQ(categories[1]->categoryName(), "Travel");
        EXPECT_EQ(categories[2]->categoryName(), "");
        EXPECT_EQ(categories[2]->categoryID(), 7);
        EXPECT_EQ(categories[3]->categoryName(), "Food");
        // Numbered in list order after the highest stored ID, the new none category first.
        EXPECT_EQ(categories[0]->categoryID(), 8);
        // The highest stored ID is 7: the none category takes 8 and Food, stored without an ID,
        // takes 9.
        EXPECT_EQ(categories[3]->categoryID(), 9);
    }
    {
        SCOPED_TRACE("posts of the wrong kind are dropped and reported");
        // Positions in the report count from 1 over the stored list, so the text and the number
        // between and after the two good posts are "post 2" and "post 4".
        auto blog = readFilling(cases.value("wrong kinds").toMap());
        ASSERT_EQ(blog->blogEntries().size(), 2);
        EXPECT_EQ(blog->skippedOnRead(), (QStringList{"post 2: not a dictionary", "post 4: not a dictionary"}));
        // The tag belongs to the post after the dropped one, so reading went on past the bad value
        // and counted what it kept.
        EXPECT_EQ(blog->knownTags().value("x"), 1);
    }
    {
        SCOPED_TRACE("values that switch their option on");
        // No flag is stored in this case. The presence of a limit, a sentence count or a feed
        // address is what turns the matching option on.
        auto blog = readFilling(cases.value("switched").toMap());
        EXPECT_TRUE(blog->flag("showAtLeastPosts"));
        EXPECT_EQ(blog->showPostLimit(), 3);
        EXPECT_TRUE(blog->flag("summarizeEntryRSS"));
        EXPECT_EQ(blog->summarizeEntryRSSCount(), 5);
        EXPECT_TRUE(blog->flag("enableCustomRSSURL"));
        EXPECT_EQ(blog->rssCustomFeedURL(), "http://f.example.org/");
        // Only the saved date is stored, and the last build date falls back to it.
        EXPECT_EQ(blog->lastBuildDate(), blog->lastSavedBuildDate());
        EXPECT_EQ(blog->lastSavedBuildDate().date(), QDate(2019, 1, 2));
    }
}

// Runs on one page from start to end, so the order of the blocks matters: later counts of
// announcements and the expected categories depend on what was set before.
TEST_F(Blog, ModelRules)
{
    QMBlogPlugin blog;
    // From here changes() counts this page's announcements. The tests compare it with a number
    // noted just before a step, because earlier steps have already added to it.
    watch(blog);
    // Numbering: posts from 0, categories from 1 with the none category first.
    EXPECT_EQ(blog.nextID(), 0);
    // Each call uses up a number, even when no post takes it.
    EXPECT_EQ(blog.nextID(), 1);
    EXPECT_EQ(blog.nextID(), 2);
    QList<qint32> categoryIDs;
    for (const QMBlogCategoryPtr &category : blog.categories())
        categoryIDs.append(category->categoryID());
    EXPECT_EQ(categoryIDs, (QList<qint32>{1, 2, 3, 4}));
    EXPECT_TRUE(blog.categories().first()->isNone());
    {
        // Unordered IDs 1, 4, 2: the next is one above the highest, 5. Counting the list would
        // give 4 and going by its last element 3, and the first of these is already taken.
        QMBlogPlugin other;
        QList<QMBlogCategoryPtr> three;
        for (qint32 ID : {1, 4, 2}) {
            three.append(QMBlogCategory::categoryWithName(QStringLiteral("c%1").arg(ID), &other));
            three.last()->setCategoryID(ID);
        }
        other.setCategories(three);
        EXPECT_EQ(other.nextCategoryID(), 5);
    }

    // A first ID that names no category.
    auto post = QMBlogEntry::blogEntryWithBlogPlugin(&blog);
    // The post joins the blog before its tags change, and the tag edits below then show in
    // knownTags().
    blog.addBlogEntries({post});
    // The index goes by the first ID alone. 99 matches nothing, so the result is the "not found"
    // number although the second ID, 2, is a valid category.
    post->setCategoryIDs(QList<qint32>{99, 2});
    EXPECT_EQ(post->categoryIndex(), 2147483647);
    EXPECT_FALSE(post->categoryObjectForCategories(blog.categories()));
    EXPECT_EQ(post->dictionaryForEncoding().value("categoryIndex").toLongLong(), 2147483647);
    // Setting the "not found" index leaves the IDs as they are, so writing back an index that was
    // just read does not wipe them.
    post->setCategoryIndex(2147483647);
    EXPECT_EQ(post->categoryIDs(), (QList<qint32>{99, 2}));
    // A repeated ID is dropped and the order of first appearance kept: 3, 3, 1 becomes 3, 1.
    post->setCategoryIDs(QList<qint32>{3, 3, 1});
    EXPECT_EQ(post->categoryIDs(), (QList<qint32>{3, 1}));
    // Names follow the order of the post's IDs, not that of the category list.
    EXPECT_EQ(post->categoryNames(), "Personal, None");

    // Tags: counted once per post and distinct tag; another order announces, the same list does not.
    post->setTags({QMBlogTag("a"), QMBlogTag("b"), QMBlogTag("a")});
    EXPECT_EQ(blog.knownTags(), (QMap<QString, qint64>{{"a", 1}, {"b", 1}}));
    int before = changes();
    // The counts stay the same, a and b once each, but the list itself has changed order, and that
    // alone is worth one announcement.
    post->setTags({QMBlogTag("b"), QMBlogTag("a"), QMBlogTag("a")});
    EXPECT_EQ(blog.knownTags(), (QMap<QString, qint64>{{"a", 1}, {"b", 1}}));
    EXPECT_EQ(changes(), before + 1);
    before = changes();
    post->setTags({QMBlogTag("b"), QMBlogTag("a"), QMBlogTag("a")});
    EXPECT_EQ(changes(), before);
    // Tags differ by case, so "A" is a new one. "a" and "b" leave the map altogether once no post
    // has them; they do not stay with a count of 0.
    post->setTags({QMBlogTag("A")});
    EXPECT_EQ(blog.knownTags(), (QMap<QString, qint64>{{"A", 1}}));

    // GUIDs: a post's own is made once; the plug-in's are MD5 digests.
    const QString guid = post->GUID();
    EXPECT_EQ(guid.size(), 36);
    EXPECT_EQ(guid, guid.toUpper());
    EXPECT_EQ(post->GUID(), guid);
    const std::optional<QString> digest = QMBlogPlugin::guid();
    ASSERT_TRUE(digest);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(*digest).hasMatch());
    // A second call gives another digest, so a caller that needs a lasting one has to keep it.
    EXPECT_NE(QMBlogPlugin::guid(), digest);

    // Flags announce on a change only; the feed texts on every call; the settings
    // set only by key announce too, and every announcement moves the build date.
    blog.setLastBuildDate(at("2001-01-01T00:00:00"));
    // RSS is already off on a new page, so this call changes nothing and must leave both the count
    // and the build date alone.
    before = changes();
    blog.setValueForKey("enableRSS", false);
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(blog.lastBuildDate(), at("2001-01-01T00:00:00"));
    // Sets the text to what it already is, and is still announced once.
    blog.setValueForKey("rssFeedLinkName", blog.rssFeedLinkName());
    EXPECT_EQ(changes(), before + 1);
    EXPECT_GT(blog.lastBuildDate(), at("2001-01-01T00:00:00"));
    // The check is for exactly one announcement per call, so a setter that announced twice, by
    // itself and again through the keyed path, would fail too.
    for (const auto &[name, value] : QList<std::pair<const char *, QVariant>>{
             {"rssTitle", "T"}, {"rssDescription", "D"}, {"rssCreator", "c@example.org"}, {"rssCopyright", "C"},
             {"rssLanguage", "German"}, {"dateSeperator1", "."}, {"dateModifier1", "Year"}, {"localizeDate", true},
             {"commentsUserName", "u"}, {"sidebarSeparator", "|"}, {"usePHPForSidebarContent", true},
             {"showPostCountsForTags", true}, {"pingSettings", QVariantList()}}) {
        before = changes();
        blog.setValueForKey(QString::fromLatin1(name), value);
        EXPECT_EQ(changes(), before + 1) << name;
    }
    // Follows from the loop above, which switched usePHPForSidebarContent on.
    EXPECT_EQ(blog.overrideFileExtension(), QString("php"));
    blog.setValueForKey("usePHPForSidebarContent", false);
    EXPECT_FALSE(blog.overrideFileExtension());
    // Podcasting cannot be switched off; the call is accepted and has no effect.
    blog.setValueForKey("enablePodcasting", false);
    EXPECT_TRUE(blog.enablePodcasting());
    EXPECT_EQ(blog.sidebarControl(), QMBlogPlugin::defaultSidebarControl());
    EXPECT_EQ(blog.sidebarControl().size(), 5);

    // Nothing is announced while a page is made or read.
    before = changes();
    auto read = std::make_shared<QMBlogPlugin>();
    // Watching the new page starts the count again, which is why the checks below compare with 0
    // and 1 though the first page has announced many times.
    watch(*read);
    // The dictionary holds a setting and a post with a tag, both of which would be announced if
    // they were set on a finished page.
    read->readVavaruvoFilling({{"RSSTitleText", "x"}, {"Entries", QVariantList{QVariantMap{{"Tags", QVariantList{"t"}}}}}}, {});
    EXPECT_EQ(changes(), 0);
    // Shows that the silence ends with the read: the first change afterwards is announced.
    read->setValueForKey("rssTitle", "y");
    EXPECT_EQ(changes(), 1);
}

namespace {

// The old positional archive of a blog page as a keyed archive, all 59 values or
// the first 30, in a site document whose one page stores it as its plug-in data.
const char *kOldBlogScript = R"PY(
import datetime, os, plistlib, sys
root_path, count = sys.argv[1], int(sys.argv[2])
evil = len(sys.argv) > 3
U = plistlib.UID
objects = ["$null"]
classes = {}
def add(value):
    objects.append(value)
    return U(len(objects) - 1)
def cls(name, chain):
    if name not in classes:
        classes[name] = add({"$classname": name, "$classes": [name] + chain + ["NSObject"]})
    return classes[name]
def obj(v):
    if v is None:
        return U(0)
    if isinstance(v, (str, bytes, bool, int, float)):
        return add(v)
    if isinstance(v, datetime.datetime):
        return add({"$class": cls("NSDate", []), "NS.time": (v - datetime.datetime(2001, 1, 1)).total_seconds()})
    if isinstance(v, list):
        return add({"$class": cls("NSMutableArray", ["NSArray"]), "NS.objects": [obj(x) for x in v]})
    if isinstance(v, dict):
        keys = list(v)
        return add({"$class": cls("NSMutableDictionary", ["NSDictionary"]), "NS.keys": [obj(k) for k in keys],
                    "NS.objects": [obj(v[k]) for k in keys]})
    return v(add)  # an object of ours
def custom(tag, value):
    return lambda add: add({"$class": cls("QMBlogCustomTag", []), "tag": add(tag), "value": add(value)})
posts = [
    {"title": "Draft", "status": 1, "id": 3, "categoryIndex": 2, "categoryIDs": [3], "guid": "G-3",
     "date": datetime.datetime(2007, 3, 7, 14, 31, 5)},
    {"title": "Two", "status": 0, "id": 4, "categoryIndex": 1, "categoryIDs": [2, 3],
     "tagsDictionary": [{"tagName": "x"}, {"tagName": "y"}], "customTags": [custom("ttl", "5")]},
    {"title": 5, "id": 6},
    {"title": "Plain", "id": 7},
]
values = [posts, "http://home.example.org/", "Desc", "me@example.org", "(c)", "German", 11,
          "-", "-", " ", "", "Year", "Month", "Day", "None", True,
          "1", "annc", True, False, "Year", "yes", "Title", True,
          "Feed", "Comments", "yes", 6, "news.xml", [custom("a", "b")],
          [{"categoryName": "None", "categoryID": 1, "categoryNone": True},
           {"categoryName": "Travel", "categoryID": 2}, {"categoryName": "Food", "categoryID": 3}],
          " / ", True, 3, False, "nonsense", None,
          True, True, True, [{"name": "P", "url": "http://p.example.org/", "rpc": 0}], "Link", True, "More", True,
          None, 1, True, False, True, "Tags:", ", ", "In:", True,
          datetime.datetime(2020, 1, 2, 3, 4, 5), "http://feed.example.org/", True, True, " - "]
assert len(values) == 59
if evil:
    posts[1]["itunesTags"] = lambda add: add({"$class": cls("QMEvilThing", []), "x": add(1)})
page = {"$class": cls("QMBlogPlugin", ["QMAbstractPlugin"])}
for i, v in enumerate(values[:count]):
    page["$%d" % i] = obj(v)
root = add(page)
data = plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root}, "$objects": objects},
                      fmt=plistlib.FMT_BINARY)
def sandwich(path, type_, dictionary=None, files=None, subs=None):
    os.makedirs(path, exist_ok=True)
    index = {"Type": type_, "VavaruvoFillings": [{"Subsandwiches": sorted(subs or [], key=str.lower),
             "Files": sorted((files or {}).keys(), key=str.lower), "Dictionary": dictionary or {}}]}
    for name, content in (files or {}).items():
        open(os.path.join(path, name), "wb").write(content)
    plistlib.dump(index, open(os.path.join(path, "Contents.plist"), "wb"))
sandwich(root_path, "Quillmere Document", {"SiteAttributes": {"TitleText": "Old", "ThemeName": "Plain"}}, subs=["Pages"])
sandwich(root_path + "/Pages", "Pages", {"HomePage": "1-Blog"}, subs=["1-Blog"])
sandwich(root_path + "/Pages/1-Blog", "Page", {"PageTitle": "Blog", "ID": "BLOG", "PluginClassName": "QMBlogPlugin"},
         files={"Data.archive": data}, subs=["PageAttributes"])
sandwich(root_path + "/Pages/1-Blog/PageAttributes", "Page Attributes", {})
)PY";

// Writes the document with Python and opens it. The document goes out through the reference
// because it owns the page and has to outlive the call; the result is null when the page is
// missing or its plug-in is not a blog.
std::shared_ptr<QMBlogPlugin> openOldBlog(const QString &path, int positions, std::unique_ptr<MyDocument> &document,
                                          bool evil = false)
{
    // The script takes the number of leading values to write. It looks only at whether a third
    // argument is there, not at its text.
    QStringList arguments{path, QString::number(positions)};
    if (evil)
        arguments.append("evil");
    const qmtest::ProcessResult python = qmtest::runPython(kOldBlogScript, arguments);
    EXPECT_EQ(python.exitCode, 0) << python.err.toStdString();
    document = std::make_unique<MyDocument>();
    document->setUserInterface(std::make_shared<MyDocumentUserInterface>());
    platform::Error error;
    // Opening must succeed even when the page's archive is refused, so this is checked in the
    // "evil" case as well; there the cast below gives null instead.
    EXPECT_TRUE(document->readFromPath(path, &error)) << error.toString().toStdString();
    QMPage *page = document->pageForUniqueID("BLOG");
    return page ? std::dynamic_pointer_cast<QMBlogPlugin>(page->plugin()) : nullptr;
}

}  // namespace

// Positions count from 1 in the comments here, while the archive's keys start at "$0": position 17
// is the value under "$16".
TEST_F(Blog, OldKeyedArchivesOpenAsBlogPages)
{
    std::unique_ptr<MyDocument> document;
    // Set up before the document opens, because the complaint about the badly typed title is
    // logged during reading.
    platform::LogCapture log;
    const std::shared_ptr<QMBlogPlugin> blog = openOldBlog(dir.file("Full.qmsw"), 59, document);
    ASSERT_TRUE(blog);
    // Flags: only the exact "1" at 17 and 22, the boolean value of a text at 27.
    EXPECT_TRUE(blog->flag("enableComments"));
    // Position 22 holds "yes", which is not the exact "1" asked for there, while the same text at
    // 27 turns showAtLeastPosts on.
    EXPECT_FALSE(blog->flag("enableRSS"));
    EXPECT_TRUE(blog->flag("showAtLeastPosts"));
    // Position 21 holds the text "Year" and 47 the number 1; the later one wins.
    EXPECT_EQ(blog->archivePostsPeriod(), 1);  // 47 after 21
    EXPECT_FALSE(blog->flag("enableCustomiTunesTags"));
    EXPECT_TRUE(blog->flag("enableSmileys"));  // none at 46
    // Unlike the sandwich, the old archive does carry the homepage.
    EXPECT_EQ(blog->rssHomepage(), "http://home.example.org/");
    EXPECT_EQ(blog->rssCustomFeedFilename(), "news.xml");
    EXPECT_EQ(blog->showPostLimit(), 6);
    EXPECT_EQ(blog->commentSeparator(), " - ");
    EXPECT_EQ(blog->lastSavedBuildDate().date(), QDate(2020, 1, 2));
    EXPECT_EQ(blog->lastBuildDate(), blog->lastSavedBuildDate());
    // The old tags have no attributes, so they read as tags with empty ones.
    EXPECT_EQ(blog->channelCustomTags(), (QList<QMBlogCustomTag>{QMBlogCustomTag("a", "b", "")}));
    EXPECT_TRUE(blog->flag("usePHPForSidebarContent"));
    EXPECT_EQ(document->pageForUniqueID("BLOG")->plugin()->overrideFileExtension(), QString("php"));

    // The post of the wrong kind is left out and reported; status is stored inverted;
    // one stored ID gives way to the stored position, two are taken.
    const QList<QMBlogEntryPtr> posts = blog->blogEntries();
    // Four posts are stored; the third has a number for a title.
    ASSERT_EQ(posts.size(), 3);
    EXPECT_TRUE(log.contains("Dictionary has incorrect type for key title (type is NSNumber, should be NSString)"));
    EXPECT_EQ(blog->skippedOnRead(), QStringList{"post 3: value for key \"title\" of the wrong kind"});
    // Stored as 1 and read as 0; the second post goes the other way, and the third, stored without
    // a status, reads as 1.
    EXPECT_EQ(posts[0]->status(), 0);
    EXPECT_EQ(posts[1]->status(), 1);
    EXPECT_EQ(posts[2]->status(), 1);
    // The stored position 2, counted from 0, is Food, whose ID is 3. For the next post the
    // position would give Travel alone, but its two IDs are kept.
    EXPECT_EQ(posts[0]->categoryIDs(), QList<qint32>{3});
    EXPECT_EQ(posts[1]->categoryIDs(), (QList<qint32>{2, 3}));
    EXPECT_EQ(posts[1]->categoryNames(), "Travel, Food");
    EXPECT_EQ(posts[2]->categoryIDs(), QList<qint32>{1});  // the repairs: the none category
    EXPECT_EQ(posts[0]->GUID(), "G-3");
    EXPECT_EQ(posts[1]->tags(), (QList<QMBlogTag>{QMBlogTag("x"), QMBlogTag("y")}));
    EXPECT_EQ(posts[1]->customTags(), (QList<QMBlogCustomTag>{QMBlogCustomTag("ttl", "5", "")}));
    EXPECT_EQ(blog->knownTags(), (QMap<QString, qint64>{{"x", 1}, {"y", 1}}));
    // The archive counts seconds from the start of 2001 in UTC, hence the "Z" on the expected
    // date.
    EXPECT_EQ(posts[0]->date(), at("2007-03-07T14:31:05Z"));

    // A stream that ends after position 30 reads the rest as none.
    std::unique_ptr<MyDocument> shortDocument;
    // Position 30 is the channel's custom tags and 31 the categories, so the categories and what
    // follows them fall back, while the feed file name at 29 is still read.
    const std::shared_ptr<QMBlogPlugin> early = openOldBlog(dir.file("Short.qmsw"), 30, shortDocument);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->blogEntries().size(), 3);
    EXPECT_EQ(early->categories().size(), QMBlogPlugin().categories().size());  // no categories stored
    EXPECT_EQ(early->summarizeEntryRSSCount(), 1);
    EXPECT_TRUE(early->flag("categoryPostsEnabled"));
    EXPECT_TRUE(early->flag("enableSmileys"));
    EXPECT_EQ(early->commentSeparator(), " | ");
    EXPECT_FALSE(early->flag("enableCustomRSSURL"));
    EXPECT_EQ(early->rssCustomFeedFilename(), "news.xml");
}

namespace {

// A short typedstream of the blog page whose post holds a picture.
const char *kTypedStreamScript = R"PY(
import datetime, sys
sys.path.insert(0, sys.argv[1])
from typedstream import *
attachment = Obj([("NSTextAttachment", 0), ("NSObject", 0)], [("@", [None])])
body = AttributedString("Look \ufffc here", [(5, {}), (1, {"NSAttachment": attachment}), (5, {})])
posts = [{"title": "Pic", "entry": body, "id": 2, "status": 0}]
values = [posts, None, "Desc"] + [None] * 13 + ["1"] + [None] * 13
chain = [("QMBlogPlugin", 0), ("QMAbstractPlugin", 0), ("NSObject", 0)]
data = Writer(big_endian=True).archive(Obj(chain, [("@", [v]) for v in values]))
open(sys.argv[2], "wb").write(data)
)PY";

}  // namespace

// Checks both archive formats for content the blog cannot take: a foreign class rejects the whole
// keyed archive, a picture in a typedstream costs only the picture.
TEST_F(Blog, ArchivesRefuseOtherClassesAndReportDroppedPictures)
{
    // A class outside the blog's list is refused, and named.
    std::unique_ptr<MyDocument> document;
    // The returned plug-in is ignored on purpose; the document is what the last check of this half
    // looks at.
    openOldBlog(dir.file("Evil.qmsw"), 59, document, true);
    // Reads the archive out of the saved package and decodes it directly, since opening the
    // document does not hand back the reason for a refusal.
    const QByteArray evil = qmtest::readFile(dir.file("Evil.qmsw/Pages/1-Blog/Data.archive"));
    ASSERT_FALSE(evil.isEmpty());
    QString reason;
    // The page's own class has to be added; the test does not count on archiveClasses() to name
    // it.
    const QStringList allowed = QStringList{"QMBlogPlugin"} + QMBlogPlugin::archiveClasses();
    EXPECT_FALSE(platform::KeyedUnarchiver::unarchiveObjectWithData(evil, allowed, &reason));
    EXPECT_TRUE(reason.contains("QMEvilThing")) << reason.toStdString();
    // The page itself is still in the document, but it did not get a half-read blog.
    EXPECT_FALSE(std::dynamic_pointer_cast<QMBlogPlugin>(document->pageForUniqueID("BLOG")->plugin()));

    // A typedstream post with a picture keeps its text; the picture is reported.
    const QString path = dir.file("old.typedstream");
    const qmtest::ProcessResult python =
        qmtest::runPython(kTypedStreamScript, {qmtest::sourcePath(QStringLiteral("tests/support")), path});
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();
    QList<platform::TypedStream::DroppedValue> dropped;
    // The same list of allowed classes serves both formats. The dropped list is an output: values
    // left out are reported there while the rest is still returned.
    const QVariant root = platform::TypedStream::unarchiveObjectWithData(qmtest::readFile(path), allowed,
                                                                         platform::ClassRegistry::shared(), {}, &dropped);
    auto blog = platform::objectFromVariant<QMBlogPlugin>(root);
    ASSERT_TRUE(blog);
    ASSERT_EQ(blog->blogEntries().size(), 1);
    // The replacement character that stood for the picture stays in the text, so the length and
    // the positions after it do not shift.
    EXPECT_EQ(blog->blogEntries()[0]->entry()->string(), QString::fromUtf8("Look \xef\xbf\xbc here"));
    EXPECT_EQ(blog->rssDescription(), "Desc");
    EXPECT_TRUE(blog->flag("enableComments"));
    // One picture gives one report, named by its class, so the loss can be told to the user.
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped[0].className, "NSTextAttachment");
}

// Copies a page by way of an archive, not a sandwich, and the two differ: here the GUID of each
// post comes along, while the sidebar's settings do not.
TEST_F(Blog, PageCopyKeepsPostsAndSettings)
{
    const std::shared_ptr<QMBlogPlugin> blog = richBlog(dir.path());
    const QByteArray archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(blog));
    QString reason;
    // Decoded with the same list of classes as an old archive, so a class newly written by the
    // archiver has to be in archiveClasses() or the copy is refused.
    const std::optional<QVariant> root = platform::KeyedUnarchiver::unarchiveObjectWithData(
        archive, QStringList{"QMBlogPlugin"} + QMBlogPlugin::archiveClasses(), &reason);
    ASSERT_TRUE(root) << reason.toStdString();
    auto copy = platform::objectFromVariant<QMBlogPlugin>(*root);
    ASSERT_TRUE(copy);

    const QList<QMBlogEntryPtr> originals = blog->blogEntries();
    const QList<QMBlogEntryPtr> copies = copy->blogEntries();
    // Asserted because the loop and the fixed indexes below would run past the end of a shorter
    // list.
    ASSERT_EQ(copies.size(), originals.size());
    for (qsizetype i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copies[i]->ID(), originals[i]->ID());
        // Checked for each post, including those that richBlog() gave no GUID.
        EXPECT_EQ(copies[i]->GUID(), originals[i]->GUID());
        EXPECT_EQ(copies[i]->title(), originals[i]->title());
        EXPECT_EQ(copies[i]->status(), originals[i]->status());
        EXPECT_EQ(copies[i]->date(), originals[i]->date());
        EXPECT_EQ(copies[i]->tags(), originals[i]->tags());
        EXPECT_EQ(copies[i]->podcastOverride(), originals[i]->podcastOverride());
        // The body is compared here only where entry() gives one; the HTML package of post 1 has
        // its own check below.
        if (originals[i]->entry()) {
            EXPECT_EQ(copies[i]->entry(), originals[i]->entry());
        }
    }
    EXPECT_EQ(copies[2]->categoryIDs(), originals[2]->categoryIDs());
    EXPECT_EQ(copies[7]->itunesTags(), originals[7]->itunesTags());
    EXPECT_EQ(copies[7]->customTags(), originals[7]->customTags());
    EXPECT_EQ(copies[7]->podcastReference(), originals[7]->podcastReference());
    // Both parts must hold before the next lines follow the pointers, and the first guards the
    // second.
    ASSERT_TRUE(copies[1]->styledTextEntry() && copies[1]->styledTextEntry()->isHTMLPackage());
    EXPECT_TRUE(copies[1]->styledTextEntry()->htmlPackage()->HTMLForMainResource().value_or("").contains("the</em> package"));
    // Reads the picture from the copy's own folder, so a copy that took the HTML without its
    // images would fail.
    EXPECT_EQ(qmtest::readFile(copies[1]->styledTextEntry()->path() + "/fern.png"), qmtest::pngBytes(4, 4));
    EXPECT_EQ(copy->knownTags(), blog->knownTags());

    // The settings, but the sidebar's, which start unset; the saved build date is the last build date.
    QVariantMap expected = blog->snapshot().settings.values;
    expected.remove("sidebarSeparator");
    // The original holds 2020-01-02 as saved and 2020-05-06 as last build date; the copy is
    // expected to have the later one as saved.
    expected.insert("lastSavedBuildDate", blog->lastBuildDate());
    expected.insert("enablePodcasting", true);
    const QVariantMap got = copy->snapshot().settings.values;
    // Goes through the expected names only; a setting that exists just in the copy is not
    // reported.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(got.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_FALSE(copy->storedSidebarControl());
    EXPECT_EQ(copy->sidebarSeparator(), "");
    EXPECT_EQ(copy->channelCustomTags(), blog->channelCustomTags());
    EXPECT_EQ(copy->channelCustomiTunesTags(), blog->channelCustomiTunesTags());
    // Compares the values of the categories, because the copy has category objects of its own and
    // the pointers would differ.
    QList<QMBlogCategoryValue> categories;
    for (const QMBlogCategoryPtr &category : copy->categories())
        categories.append(category->value());
    EXPECT_EQ(categories, blog->snapshot().categories);
}

namespace {

// A blog whose editor would hold text: counts the document's requests to keep it.
class PendingBlog : public QMBlogPlugin {
public:
    // Stands in for an editor with unsaved typing: being asked to commit changes the first post.
    // With no posts, value(0) gives a null pointer and just the count goes up.
    void commitPendingEdits() override
    {
        ++commits;
        if (auto post = blogEntries().value(0))
            post->setTitle(QStringLiteral("Typed"));
    }
    // Read by the test to see that one save asks once.
    int commits = 0;
};

}  // namespace

// The title is changed inside the commit itself, so it can reach the file only if the document
// asks before it writes the page.
TEST_F(Blog, ASaveKeepsWhatTheEditorHoldsFirst)
{
    auto blog = std::make_shared<PendingBlog>();
    // The post starts without the title "Typed", so finding it later cannot come from the set-up.
    blog->addBlogEntries({QMBlogEntry::blogEntryWithBlogPlugin(blog.get())});
    std::unique_ptr<MyDocument> reopened = saveAndReopen(blog, dir.file("Pending.qmsw"));
    ASSERT_TRUE(reopened);
    // Counts on the original page, which was the one saved; the reopened page is a separate
    // object.
    EXPECT_EQ(blog->commits, 1);
    auto read = std::dynamic_pointer_cast<QMBlogPlugin>(reopened->pageForUniqueID("PAGE")->plugin());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->blogEntries().value(0)->title(), QString("Typed"));
}
