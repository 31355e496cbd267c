// Exports a site of one blog page of 5,000 and 50,000 posts spread over ten years
// (12 categories, 100 tags, three tags a post, one post in ten with a summary,
// monthly archives, category, tag and permalink pages, the full-text feed of every
// post with a podcast every 100 posts) with the built-in theme, on one thread and
// on all cores, and prints per run:
//   - the wall time and the time of each of the page's calls (body, extra files,
//     sidebar, head), the rest being the exporter's own work, and the feed's own
//     time (part of the extra files);
//   - the files and bytes written, and peak memory;
//   - the texts converted per post, the feed's included (aim: at most 1.5);
//   - the second copy: the exporter copying the sub-pages out of the page's
//     temporary folder, timed as a copy of that folder, and its share of the run.
// One thread means one render thread and one converting thread; all cores is the
// exporter's and the pool's default. The two trees must be identical.
//
// The same posts are written as a Hugo site with the same kinds of pages (post,
// month, category, tag, the main page of the newest posts) and the same sidebar
// lists (categories, months, tags), and the main page's RSS feed of every post with
// its full text and the same podcasts as enclosures, built with Hugo's own
// parallelism; both times and their ratio are printed.
//
// Usage: blog_export_bench [--rounds N] [posts ...] [work folder]
//   --rounds N  runs each export (and Hugo) N times and keeps the fastest (default 1)

#include "QMBlogExport_p.h"
#include "QMBlogPlugin.h"

#include "QMDocument.h"
#include "QMExportTheme.h"
#include "QMPage.h"
#include "QMTheme.h"

#include "BenchExport.h"
#include "Hugo.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <cstdio>
#include "TestPaths.h"

namespace {

constexpr int kCategories = 12;
constexpr int kTags = 100;
// One post in this many has a podcast.
constexpr int kPodcastEvery = 100;
constexpr int kPodcastBytes = 64 * 1024;

// The page's calls, timed where the exporter makes them.
class TimedBlog : public QMBlogPlugin {
public:
    enum Stage { Body, Extra, Sidebar, Head, Stages };
    std::atomic<qint64> nanoseconds[Stages] = {};

    template <typename Call>
    auto timed(Stage stage, Call call) -> decltype(call())
    {
        QElapsedTimer timer;
        timer.start();
        auto answer = call();
        nanoseconds[stage] += timer.nsecsElapsed();
        return answer;
    }

    QVariant contentHTML(const QVariantMap &params) override
    {
        return timed(Body, [&] { return QMBlogPlugin::contentHTML(params); });
    }
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) override
    {
        return timed(Extra, [&] { return QMBlogPlugin::extraFilesNeededInExportFolder(params); });
    }
    std::optional<QString> sidebarHTML(const QVariantMap &params) override
    {
        return timed(Sidebar, [&] { return QMBlogPlugin::sidebarHTML(params); });
    }
    std::optional<QString> pageContentHeaders(const QVariantMap &params) override
    {
        return timed(Head, [&] { return QMBlogPlugin::pageContentHeaders(params); });
    }
    void reset()
    {
        for (auto &stage : nanoseconds)
            stage = 0;
    }

};

struct Post {
    QString title;
    QDateTime date;
    QList<int> categories;  // 0 .. kCategories - 1
    QList<int> tags;        // 0 .. kTags - 1
    QString body;
    QString summary;
};

QList<Post> makePosts(int count)
{
    QList<Post> posts;
    posts.reserve(count);
    const QDateTime start(QDate(2015, 1, 1), QTime(9, 0));
    const qint64 span = qint64(3652) * 24 * 3600;
    for (int i = 0; i < count; ++i) {
        Post post;
        post.title = QStringLiteral("Post %1 about ferns").arg(i);
        post.date = start.addSecs(span * i / count);
        post.categories = {i % kCategories};
        if (i % 4 == 0)
            post.categories.append((i / 4 + 5) % kCategories);
        for (int t : {i % kTags, (i * 7 + 3) % kTags, (i * 13 + 11) % kTags})
            if (!post.tags.contains(t))
                post.tags.append(t);
        for (int p = 0; p < 4; ++p)
            post.body += QStringLiteral("Paragraph %1 of post %2: ferns and mosses grow best in indirect light and keep "
                                        "their colour through the winter. ")
                             .arg(p)
                             .arg(i);
        if (i % 10 == 0)
            post.summary = QStringLiteral("A short summary of post %1.").arg(i);
        posts.append(post);
    }
    return posts;
}

QString categoryName(int c) { return QStringLiteral("Category %1").arg(c + 1); }
QString tagName(int t) { return QStringLiteral("tag%1").arg(t + 1); }

std::shared_ptr<TimedBlog> makeBlog(const QList<Post> &posts, const QString &podcast)
{
    auto blog = std::make_shared<TimedBlog>();
    // The none category alone, then ours.
    QList<QMBlogCategoryPtr> categories{blog->categories().first()};
    for (int c = 0; c < kCategories; ++c)
        categories.append(QMBlogCategory::categoryWithName(categoryName(c), blog.get()));
    blog->setCategories(categories);
    blog->fixUpCategoryIDs();
    blog->setValueForKey(QStringLiteral("archivePostsPeriod"), qint64(1));
    blog->setValueForKey(QStringLiteral("enableRSS"), true);
    blog->setValueForKey(QStringLiteral("summarizeEntryRSS"), false);
    blog->setValueForKey(QStringLiteral("generateRssEntriesForMainPageOnly"), false);
    blog->setValueForKey(QStringLiteral("generatePermalinkPages"), true);
    blog->setValueForKey(QStringLiteral("categoryPostsEnabled"), true);
    blog->setValueForKey(QStringLiteral("tagsEnabled"), true);
    QList<QMBlogEntryPtr> entries;
    entries.reserve(posts.size());
    for (qsizetype i = posts.size() - 1; i >= 0; --i) {
        const Post &spec = posts.at(i);
        QMBlogEntryPtr post = QMBlogEntry::blogEntryWithBlogPlugin(blog.get());
        post->setID(qint32(i + 1));
        post->setGUID(QStringLiteral("GUID-%1").arg(i));
        post->setTitle(spec.title);
        post->setStatus(1);
        post->setDate(spec.date);
        platform::AttributedString body(spec.body);
        body.addAttribute(QStringLiteral("NSFont"), QStringLiteral("Bold"), 0, 9);
        post->setEntry(body);
        if (!spec.summary.isEmpty())
            post->setEntrySummaryString(spec.summary);
        if (i % kPodcastEvery == 0)
            post->setPodcast(podcast);
        QList<qint32> IDs;
        for (int c : spec.categories)
            IDs.append(categories.at(c + 1)->categoryID());
        post->setCategoryIDs(IDs);
        QList<QMBlogTag> tags;
        for (int t : spec.tags)
            tags.append(QMBlogTag(tagName(t)));
        post->setTags(tags);
        entries.append(post);
    }
    blog->setBlogEntries(entries);
    return blog;
}

struct Tree {
    qint64 files = 0;
    qint64 bytes = 0;
    QByteArray digest;
};

Tree readTree(const QString &folder)
{
    QMap<QString, QByteArray> digests;
    Tree tree;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++tree.files;
        tree.bytes += it.fileInfo().size();
        // Manifests carry their creation date.
        if (it.fileName() == QStringLiteral(".qmmanifest.plist"))
            continue;
        QFile file(it.filePath());
        file.open(QIODevice::ReadOnly);
        digests.insert(QDir(folder).relativeFilePath(it.filePath()),
                       QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
        hash.addData(it.key().toUtf8());
        hash.addData(it.value());
    }
    tree.digest = hash.result().toHex().left(16);
    return tree;
}

struct Run {
    double seconds = 0;
    double stages[TimedBlog::Stages] = {};
    double secondCopy = 0;
    double feed = 0;
    double conversionsPerPost = 0;
    long peakKiB = 0;
    Tree tree;
};

Run exportBlog(QMDocument &document, TimedBlog &blog, const QString &target, int threads, int posts)
{
    QDir(target).removeRecursively();
    blog.reset();
    const int poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    if (threads == 1)
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    const std::uint64_t conversions = QMBlogExportTesting::conversions();
    const std::uint64_t feed = QMBlogExportTesting::feedNanoseconds();
    const TimedExport timed = timedExport(document, target, threads);
    Run run;
    run.seconds = timed.seconds;
    run.peakKiB = timed.peakKiB;
    QThreadPool::globalInstance()->setMaxThreadCount(poolThreads);
    run.conversionsPerPost = double(QMBlogExportTesting::conversions() - conversions) / posts;
    run.feed = double(QMBlogExportTesting::feedNanoseconds() - feed) / 1e9;
    for (int s = 0; s < TimedBlog::Stages; ++s)
        run.stages[s] = double(blog.nanoseconds[s].load()) / 1e9;
    run.tree = readTree(target);

    // The second copy: what the exporter does with the page's temporary folder,
    // again, into a scratch folder on the same disk.
    const std::optional<QString> temporary = blog.tempFilesDirectory(QStringLiteral("QMBlogPlugin"));
    const QString scratch = target + QStringLiteral(".copy");
    QDir(scratch).removeRecursively();
    ::sync();
    QElapsedTimer timer;
    timer.start();
    if (temporary && platform::copyItem(*temporary, scratch))
        std::fprintf(stderr, "the temporary folder could not be copied\n");
    run.secondCopy = double(timer.nsecsElapsed()) / 1e9;
    QDir(scratch).removeRecursively();
    return run;
}

void printRun(const char *label, const Run &run)
{
    std::printf("  %-9s %8.2f s  body %6.2f  extra files %6.2f (feed %5.2f)  sidebar %5.2f  head %5.2f  exporter %6.2f s\n",
                label, run.seconds, run.stages[TimedBlog::Body], run.stages[TimedBlog::Extra], run.feed,
                run.stages[TimedBlog::Sidebar], run.stages[TimedBlog::Head],
                run.seconds - run.stages[TimedBlog::Body] - run.stages[TimedBlog::Extra] - run.stages[TimedBlog::Sidebar]
                    - run.stages[TimedBlog::Head]);
    std::printf("            %7lld files  %8.1f MiB  %.2f conversions/post  second copy %.2f s (%.0f %%)  peak %ld MiB\n",
                (long long)run.tree.files, double(run.tree.bytes) / 1048576.0, run.conversionsPerPost, run.secondCopy,
                100.0 * run.secondCopy / run.seconds, run.peakKiB / 1024);
    std::fflush(stdout);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// The same posts for Hugo: one page per post; month, category and tag pages as
// taxonomies; the main page with the newest posts; every page with the sidebar's
// lists of categories, months and tags. The main page alone has a feed: every post
// with its full text, and a podcast post's file (a resource of its page, copied
// into the site) as the enclosure.
void writeHugoSite(const QString &folder, const QList<Post> &posts, const QByteArray &podcast)
{
    writeFile(folder + "/hugo.toml",
              "baseURL = 'http://example.org/'\ntitle = 'Bench'\n"
              "disableKinds = ['sitemap']\n"
              "[outputs]\nhome = ['HTML', 'RSS']\nsection = ['HTML']\ntaxonomy = ['HTML']\nterm = ['HTML']\n"
              "[taxonomies]\ncategory = 'categories'\ntag = 'tags'\nmonth = 'months'\n"
              "[pagination]\npagerSize = 10\n");
    writeFile(folder + "/layouts/index.rss.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
              "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>{{ .Site.Title }}</title>"
              "<link>{{ .Permalink }}</link><description>Bench</description>"
              "{{ range where .Site.RegularPages \"Section\" \"posts\" }}<item><title>{{ .Title }}</title>"
              "<link>{{ .Permalink }}</link><guid isPermaLink=\"true\">{{ .Permalink }}</guid>"
              "<pubDate>{{ .Date.Format \"Mon, 02 Jan 2006 15:04:05 -0700\" }}</pubDate>"
              "<content:encoded>{{ printf \"<![CDATA[%s]]>\" .Content | safeHTML }}</content:encoded>"
              "{{ with .Resources.GetMatch \"*.mp3\" }}<enclosure url=\"{{ .Permalink }}\" "
              "length=\"{{ len .Content }}\" type=\"audio/mpeg\"/>{{ end }}</item>{{ end }}</channel></rss>\n");
    const QByteArray sidebar =
        "<div id=\"side\"><ul>{{ range .Site.Taxonomies.categories }}<li><a href=\"{{ .Page.RelPermalink }}\">"
        "{{ .Page.Title }}</a></li>{{ end }}</ul><ul>{{ range .Site.Taxonomies.months.Alphabetical.Reverse }}"
        "<li><a href=\"{{ .Page.RelPermalink }}\">{{ .Page.Title }}</a></li>{{ end }}</ul><ul>"
        "{{ range .Site.Taxonomies.tags.Alphabetical }}<li><a href=\"{{ .Page.RelPermalink }}\">{{ .Page.Title }}</a>"
        "</li>{{ end }}</ul></div>";
    const QByteArray entry =
        "<div class=\"blog-entry\"><h1><a href=\"{{ .RelPermalink }}\">{{ .Title }}</a></h1>"
        "<div>{{ .Date.Format \"01/02/2006\" }}</div><div>{{ if .Summary }}{{ .Summary }}{{ else }}{{ .Content }}{{ end }}"
        "</div><p>{{ range .Params.tags }}<a href=\"/tags/{{ . | urlize }}/\">{{ . }}</a> {{ end }}</p></div>";
    writeFile(folder + "/layouts/partials/sidebar.html", sidebar);
    writeFile(folder + "/layouts/partials/entry.html", entry);
    const QByteArray head = "<!DOCTYPE html><html><head><title>{{ .Title }}</title></head><body><div id=\"content\">";
    const QByteArray foot = "</div>{{ partial \"sidebar.html\" . }}</body></html>\n";
    writeFile(folder + "/layouts/_default/single.html", head + "{{ partial \"entry.html\" . }}" + foot);
    writeFile(folder + "/layouts/_default/list.html", head + "{{ range .Pages }}{{ partial \"entry.html\" . }}{{ end }}" + foot);
    writeFile(folder + "/layouts/_default/terms.html", head + foot);
    writeFile(folder + "/layouts/index.html",
              head + "{{ range first 10 (where .Site.RegularPages \"Section\" \"posts\") }}{{ partial \"entry.html\" . }}{{ end }}"
                  + foot);
    for (qsizetype i = 0; i < posts.size(); ++i) {
        const Post &post = posts.at(i);
        QStringList categories, tags;
        for (int c : post.categories)
            categories.append(QLatin1Char('"') + categoryName(c) + QLatin1Char('"'));
        for (int t : post.tags)
            tags.append(QLatin1Char('"') + tagName(t) + QLatin1Char('"'));
        QString text = QStringLiteral("---\ntitle: \"%1\"\ndate: %2\ncategories: [%3]\ntags: [%4]\nmonths: [\"%5\"]\n")
                           .arg(post.title, post.date.toString(Qt::ISODate), categories.join(QStringLiteral(", ")),
                                tags.join(QStringLiteral(", ")), post.date.toString(QStringLiteral("yyyy-MM")));
        if (!post.summary.isEmpty())
            text += QStringLiteral("summary: \"%1\"\n").arg(post.summary);
        text += QStringLiteral("---\n**") + post.body.left(9) + QStringLiteral("**") + post.body.mid(9) + QLatin1Char('\n');
        if (i % kPodcastEvery == 0) {
            const QString bundle = QStringLiteral("%1/content/posts/post-%2").arg(folder).arg(i);
            writeFile(bundle + "/index.md", text.toUtf8());
            writeFile(bundle + "/podcast.mp3", podcast);
        } else {
            writeFile(QStringLiteral("%1/content/posts/post-%2.md").arg(folder).arg(i), text.toUtf8());
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    QMBlogPlugin::registerBundleClass();
    QMBlogPlugin::initializeClass(platform::Bundle::withPath(QStringLiteral(QM_PLUGINS_DIR "/Blog.qmplugin")));

    int rounds = 1;
    QList<int> sizes;
    QString work;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool number = false;
        const int value = arguments.at(i).toInt(&number);
        if (arguments.at(i) == QStringLiteral("--rounds") && i + 1 < arguments.size())
            rounds = std::max(1, arguments.at(++i).toInt());
        else if (number)
            sizes.append(value);
        else
            work = arguments.at(i);
    }
    if (sizes.isEmpty())
        sizes = {5000, 50000};
    QTemporaryDir scratch(QStringLiteral("/tmp/blog_export_bench-XXXXXX"));
    if (work.isEmpty())
        work = scratch.path();
    QDir().mkpath(work);

    std::printf("blog export: %d categories, %d tags, permalinks, monthly archives, full-text feed with a podcast "
                "every %d posts; %d cores\n",
                kCategories, kTags, kPodcastEvery, QThread::idealThreadCount());
    // A podcast of its size: the feed reads its length, the exporter copies it.
    QByteArray podcastBytes(kPodcastBytes, '\0');
    for (int i = 0; i < kPodcastBytes; ++i)
        podcastBytes[i] = char(i * 131 % 251);
    const QString podcast = work + QStringLiteral("/podcast.mp3");
    writeFile(podcast, podcastBytes);
    double first = 0;
    for (int size : sizes) {
        std::printf("%d posts\n", size);
        const QList<Post> posts = makePosts(size);
        QMDocument document;
        document.model().setLoadingDocument(true);
        QMTheme theme(QStringLiteral(QM_SOURCE_DIR "/Resources/Themes/Plain.qmtheme"));
        document.setTheme(QMExportTheme::fromTheme(theme));
        document.model().setSiteTitle(QStringLiteral("Bench"));
        document.model().setUseSiteTitle(true);
        document.setSiteBaseURL(QStringLiteral("http://example.org/"));
        const std::shared_ptr<TimedBlog> blog = makeBlog(posts, podcast);
        blog->setUniqueID(QStringLiteral("blog"));
        QMPagePtr page = QMPage::withPlugin(blog, &document);
        page->setTitle(QStringLiteral("Blog"));
        document.tree()->addPage(page, nullptr);
        document.setIndex(page.get());
        document.model().setLoadingDocument(false);

        Run single, all;
        for (int round = 0; round < rounds; ++round) {
            const Run one = exportBlog(document, *blog, QStringLiteral("%1/one-%2").arg(work).arg(size), 1, size);
            const Run many = exportBlog(document, *blog, QStringLiteral("%1/all-%2").arg(work).arg(size), 0, size);
            if (round == 0 || one.seconds < single.seconds)
                single = one;
            if (round == 0 || many.seconds < all.seconds)
                all = many;
        }
        printRun("1 thread", single);
        printRun("all cores", all);
        std::printf("  trees %s\n", single.tree.digest == all.tree.digest ? "identical" : "DIFFER");
        if (first == 0)
            first = all.seconds;
        else
            std::printf("  %.1fx the time of %d posts for %.1fx the posts\n", all.seconds / first, sizes.first(),
                        double(size) / sizes.first());
        QDir(QStringLiteral("%1/one-%2").arg(work).arg(size)).removeRecursively();
        QDir(QStringLiteral("%1/all-%2").arg(work).arg(size)).removeRecursively();

        const QString hugoSite = QStringLiteral("%1/hugo-%2").arg(work).arg(size);
        writeHugoSite(hugoSite, posts, podcastBytes);
        double hugo = -1;
        for (int round = 0; round < rounds; ++round) {
            QDir(hugoSite + "/public").removeRecursively();
            const double seconds = runHugo(hugoSite);
            if (round == 0 || seconds < hugo)
                hugo = seconds;
        }
        if (hugo < 0) {
            std::printf("  hugo not installed; its input is in %s\n", qPrintable(hugoSite));
            continue;
        }
        qint64 files = 0;
        QDirIterator it(hugoSite + "/public", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++files;
        }
        std::printf("  hugo      %8.2f s  %lld files  ours/hugo %.2f (all cores)\n", hugo, (long long)files,
                    all.seconds / hugo);
        std::fflush(stdout);
        QDir(hugoSite).removeRecursively();
    }
    return 0;
}
