// The export calls of every page plug-in made for different pages on several
// threads at once: each page's answers and files are byte for byte those of the
// same calls made on one thread, while the main thread edits the live pages (the
// export reads the site's snapshot). Built with -fsanitize=thread, the same test
// shows the data races between the calls.

#include "BlogTestSupport.h"
#include "ExportTestSupport.h"
#include "MovieClip.h"
#include "SnapshelfFixtures.h"

#include "QMBlogExport_p.h"
#include "QMBlogPlugin.h"
#include "QMFarpagePlugin.h"
#include "QMMailwellPlugin.h"
#include "QMPhotoPlugin.h"
#include "QMReelshelfPlugin.h"
#include "QMStyledPlugin.h"
#include "QMiFramePlugin.h"

#include "FHHTMLPackage.h"
#include "QMLink.h"
#include "QMMediaAttributes.h"
#include "QMPageAttributes.h"
#include "QMSiteSnapshot.h"
#include "QMStyledText.h"
#include "QMTextAttachment.h"

#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/Files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace exporttest;

namespace {

// With seven kinds of plug-in this gives 21 pages, and the HTML package page makes 22. Three of a
// kind let calls of the same class overlap on different threads.
constexpr int kPagesPerPlugin = 3;
constexpr int kThreads = 6;

// One page of the site as the export calls see it.
struct PageCase {
    // The page is the live one, whose plug-in gets the calls, while the parameters are taken from
    // the snapshot. The theme in them is a bare pointer, so the snapshot must outlive the case.
    QMPagePtr page;
    QVariantMap params;  // without the run's own folder
};

// The text of an answer, the same for the same answer on any thread: plain
// values as they are, files as their names (their bytes are compared as files).
QString describe(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QStringList parts;
        // QMap iterates in key order, so the same map gives the same text however it was filled.
        // Values are described by the same function, which handles nested maps and lists.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts.append(it.key() + QLatin1Char('=') + describe(it.value()));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &item : value.toList())
            parts.append(describe(item));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QByteArray:
        // A digest keeps answers.txt readable and still shows a change in any byte.
        return QStringLiteral("bytes:")
               + QString::fromLatin1(QCryptographicHash::hash(value.toByteArray(), QCryptographicHash::Sha256).toHex());
    default:
        return value.isValid() ? value.toString() : QStringLiteral("(none)");
    }
}

template <class T>
QString describe(const std::optional<T> &value)
{
    // The value is wrapped in a QVariant so that the overload above takes it. A missing optional
    // reads the same as an invalid value.
    return value ? describe(QVariant::fromValue(*value)) : QStringLiteral("(none)");
}

// Copies a file or folder an answer names into `folder` under its own name;
// answers that name.
QString copyInto(const QString &source, const QString &folder, QString name = QString())
{
    if (name.isEmpty())
        name = QFileInfo(source).fileName();
    const QString target = QDir(folder).filePath(name);
    // A folder is copied file by file with its inner paths kept. Empty folders leave no trace, as
    // only files are visited.
    if (QFileInfo(source).isDir()) {
        QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString copy = QDir(target).filePath(QDir(source).relativeFilePath(file));
            // QFile::copy does not create folders, so the parent of each target is made first.
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QFile::copy(file, copy);
        }
    } else {
        // QFile::copy does not replace an existing file. If two answers name files alike, the
        // first copy stays, so the order of the calls matters.
        QFile::copy(source, target);
    }
    // Only the name is answered, not the source path, because a source may lie in a folder that
    // differs from run to run.
    return QStringLiteral("file:") + name;
}

// The export calls the exporter makes for one page, in its order, into `folder`:
// the answers go to "answers.txt", the files they name into "files/".
void exportPage(const PageCase &page, const QString &folder)
{
    QDir().mkpath(folder + QStringLiteral("/files"));
    const QString files = folder + QStringLiteral("/files");
    QVariantMap params = page.params;
    // The folder goes into a copy of the parameters, so the shared case is not changed by a
    // thread. It differs between runs, so an answer that contained it would make the comparison
    // fail.
    params.insert(QMExportParameterKeys::kPath, folder);
    QMPluginProtocol &plugin = *page.page->plugin();
    QStringList answers;
    // An exception leaving a thread's function would end the whole program. It is written down as
    // an answer instead, after those already collected.
    try {
        const std::optional<FHHTMLPackagePtr> rendered = plugin.renderForPage(QMExportParameters(params));
        // There are three outcomes: a package, an answer holding a null package, and no answer.
        // The last two are recorded differently, and both lead to contentHTML().
        if (rendered && *rendered) {
            answers << QStringLiteral("render: ") + (*rendered)->HTMLForMainResource().value_or(QStringLiteral("(none)"));
            // The cleaned path has no trailing slash or dot segments, so it can be compared with
            // absolutePath() below: "/t/p/" becomes "/t/p".
            const QString package = QDir::cleanPath((*rendered)->path());
            for (const QString &file : (*rendered)->subresourcesFullPathFilenames())
                if (QFileInfo(file).absolutePath() == package)
                    answers << QStringLiteral("resource: ") + copyInto(file, files);
        } else {
            answers << QStringLiteral("render: ") + (rendered ? QStringLiteral("nothing") : QStringLiteral("(none)"));
            answers << QStringLiteral("content: ") + describe(plugin.contentHTML(params));
        }
        const std::optional<QVariantList> extra = plugin.extraFilesNeededInExportFolder(params);
        // An item may be a path, a map with "path" and perhaps "name", or something else that is
        // only described. An empty name makes copyInto use the file's own name.
        for (const QVariant &item : extra.value_or(QVariantList())) {
            if (item.typeId() == QMetaType::QString) {
                answers << QStringLiteral("extra: ") + copyInto(item.toString(), files);
            } else if (item.toMap().contains(QStringLiteral("path"))) {
                const QVariantMap entry = item.toMap();
                answers << QStringLiteral("extra: ")
                               + copyInto(entry.value("path").toString(), files, entry.value("name").toString());
            } else {
                answers << QStringLiteral("extra: ") + describe(item);
            }
        }
        // An empty list adds no line at all, so this line keeps "no answer" distinguishable from
        // it.
        if (!extra)
            answers << QStringLiteral("extra: (none)");
        // This question goes to the plug-in's class rather than to the page's object. Pages of one
        // kind on several threads thus call the same class at once.
        answers << QStringLiteral("class files: ") + describe(plugin.pluginClass().extraFilesNeededInExportFolder(params));
        answers << QStringLiteral("sidebar: ") + describe(plugin.sidebarHTML(params));
        answers << QStringLiteral("headers: ") + describe(plugin.pageContentHeaders(params));
        answers << QStringLiteral("prefix: ") + describe(plugin.pageContentPrefix(params));
    } catch (const platform::Exception &exception) {
        answers << QStringLiteral("raised %1: %2").arg(exception.name(), exception.reason());
    }
    // The answers are written last and beside "files", so a copied file cannot collide with
    // answers.txt.
    qmtest::writeFile(folder + QStringLiteral("/answers.txt"), answers.join(QLatin1Char('\n')).toUtf8());
}

// Relative path -> bytes of every file below `folder`.
QMap<QString, QByteArray> contents(const QString &folder)
{
    // Relative paths make the results of two runs comparable. A folder that does not exist gives
    // an empty map, so a caller should check that something is there.
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(folder).relativeFilePath(path), qmtest::readFile(path));
    }
    return out;
}

// A test adds its pages, takes a snapshot, makes it the document's export snapshot, turns it into
// cases and hands those to exportAll(). The snapshot has to stay alive until the export has ended.
class PluginExportParallel : public ::testing::Test {
protected:
    void SetUp() override
    {
        QMStyledPlugin::registerBundleClass();
        QMFarpagePlugin::registerBundleClass();
        QMiFramePlugin::registerBundleClass();
        QMMailwellPlugin::registerBundleClass();
        QMReelshelfPlugin::registerBundleClass();
        QMPhotoPlugin::registerBundleClass();
        snapshelftest::useBundle();
        // The cache root is shared by all photo plug-ins in the process, so the albums exported at
        // the same time use one cache folder.
        QMPhotoCache::setDefaultRoot(dir.file("photo-cache"));
        installBlogClass();
        site = fixtureSite(themes.path());
        // The clip is read once and its bytes are used for attachments and album files. An empty
        // clip would make the movie checks meaningless.
        movie = qmtest::readFile(movieclip::sharedClip());
        ASSERT_FALSE(movie.isEmpty());
    }

    void TearDown() override { QMPhotoCache::setDefaultRoot(QString()); }

    // A styled text with a link to another page, a picture of its own, a picture
    // every page shares (bordered, so its export is made and cached) and a movie.
    platform::AttributedString styledText(int number, const QString &linkedPage) const
    {
        using namespace qmtest::styles;
        // An attachment takes one character in the text, and the attribute on that character
        // carries the attachment itself.
        const QString object(QChar(platform::kAttachmentCharacter));
        // The width depends on the number: 8 for page 0, 10 for page 2. Pages therefore have
        // different pictures under the same file name, and a mix-up between threads changes bytes.
        const platform::TextAttachment own{
            platform::FileWrapper::regularFile(qmtest::pngBytes(8 + number, 6), QStringLiteral("own.png"))};
        const platform::TextAttachment clip{platform::FileWrapper::regularFile(movie, QStringLiteral("clip.mov"))};
        // The order of the three attachments decides their exported numbers: the own picture is 1,
        // the shared one 2 and the movie 3, as "text0_1.png" and "text0_3.mov" show later.
        return styled({{QStringLiteral("Page %1 of ").arg(number), helvetica()},
                       {QStringLiteral("ferns"), helvetica(true)},
                       {QStringLiteral(", see "), helvetica()},
                       {QStringLiteral("the next page"),
                        helvetica() + QVariantMap{{platform::kLinkAttributeName, QVariant::fromValue(QMLink(linkedPage, true))}}},
                       {object, {{platform::kAttachmentAttributeName, QVariant::fromValue(own)}}},
                       {object, {{platform::kAttachmentAttributeName, QVariant::fromValue(sharedPicture)}}},
                       {object, {{platform::kAttachmentAttributeName, QVariant::fromValue(clip)}}}});
    }

    void addPages()
    {
        // The shared picture must be complete, border included, before the loop, because
        // styledText() puts it into each text it builds.
        sharedPicture = QMTextAttachment(platform::FileWrapper::regularFile(qmtest::pngBytes(24, 16), QStringLiteral("shared.png")));
        sharedPicture.setMediaAttribute(QMMediaAttributes::kEnableBorder, true);
        sharedPicture.setMediaAttribute(QMMediaAttributes::kBorderSize, 2.0);
        for (int i = 0; i < kPagesPerPlugin; ++i) {
            auto text = std::make_shared<QMStyledPlugin>();
            // The links form a ring: text0 leads to text1, text1 to text2, and the remainder
            // brings text2 back to text0, so each link has a target in the site.
            text->setEditedText(styledText(i, QStringLiteral("text%1").arg((i + 1) % kPagesPerPlugin)));
            site->addPlugin(QStringLiteral("text%1").arg(i), QStringLiteral("Text %1").arg(i), text);

            auto form = std::make_shared<QMMailwellPlugin>();
            form->updateForm([&](QMMailwellForm &model) {
                model.headerText = styledText(i, QStringLiteral("text0"));
                model.sentMessageText = platform::AttributedString(QStringLiteral("Thank you, form %1.").arg(i));
                model.sendTo = QStringLiteral("form%1@example.org").arg(i);
            });
            site->addPlugin(QStringLiteral("form%1").arg(i), QStringLiteral("Form %1").arg(i), form);

            auto frame = std::make_shared<QMiFramePlugin>();
            QMiFrameModel settings;
            // The ampersand and the quotes in the address have to be escaped in the page, and the
            // number makes each frame's answer different.
            settings.url = QStringLiteral("http://maps.example.org/?q=%1&z=\"3\"").arg(i);
            settings.width = QString::number(200 + i);
            frame->updateWithModel(settings);
            site->addPlugin(QStringLiteral("frame%1").arg(i), QStringLiteral("Frame %1").arg(i), frame);

            auto redirect = std::make_shared<QMFarpagePlugin>();
            redirect->urlTextDidChange(QStringLiteral("http://elsewhere.example/%1?a=1&b=2").arg(i));
            redirect->setAlwaysCreateRedirectPage(true);
            site->addPlugin(QStringLiteral("away%1").arg(i), QStringLiteral("Away %1").arg(i), redirect);

            auto album = std::make_shared<QMReelshelfPlugin>();
            QStringList clips;
            for (int m = 0; m < 2; ++m) {
                clips << dir.file(QStringLiteral("album%1-%2.mov").arg(i).arg(m));
                EXPECT_TRUE(qmtest::writeFile(clips.last(), movie));
            }
            // Both clips must be accepted, since later checks look for the second one under the
            // number 1001.
            EXPECT_EQ(album->addMovieFiles(clips, -1, false), 2);
            // The last argument is true for albums 0 and 2 and false for album 1, so both settings
            // are exported. The pop-up page checked later belongs to album 2.
            album->applyAlbumSetup(QStringLiteral("Films %1").arg(i), QStringLiteral("Boats & <water>"), i % 2 == 0);
            site->addPlugin(QStringLiteral("album%1").arg(i), QStringLiteral("Album %1").arg(i), album);

            // A photo album: its pictures render on the run's own workers.
            auto photos = std::make_shared<QMPhotoPlugin>();
            photos->selectAlbum(photos->albums().first());
            QDir().mkpath(dir.file("photos"));
            // The three pictures are 60, 70 and 80 wide, which keeps their files apart. The
            // ampersand in the names tests escaping in titles.
            for (int m = 0; m < 3; ++m)
                photos->addImageToCurrentAlbumFromFile(
                    snapshelftest::savePhoto(dir.file(QStringLiteral("photos/P%1-%2 & co.jpg").arg(i).arg(m)), 60 + 10 * m, 40, m == 1 ? 6 : 0), -1);
            photos->setShowExifTags(true);
            site->addPlugin(QStringLiteral("photos%1").arg(i), QStringLiteral("Photos %1").arg(i), photos);

            // A blog: its posts render on the page's thread into its own folder.
            auto blog = std::make_shared<QMBlogPlugin>();
            blog->setValueForKey(QStringLiteral("archivePostsPeriod"), qint64(1));
            blog->setValueForKey(QStringLiteral("enableSmileys"), true);
            QList<QMBlogEntryPtr> posts;
            for (int p = 0; p < 6; ++p) {
                // An entry is made for a particular blog, so the blog has to exist before its
                // posts.
                QMBlogEntryPtr post = QMBlogEntry::blogEntryWithBlogPlugin(blog.get());
                // The number and the GUID together name the post's page: GUID "G5" with ID 5 gives
                // "G5-5.html".
                post->setID(p);
                post->setGUID(QStringLiteral("G%1").arg(p));
                post->setStatus(1);
                post->setTitle(QStringLiteral("Post %1 :-)").arg(p));
                // The remainder spreads six posts over March, April and May 2007. Posts 0 and 3
                // fall in March, which gives the "archive-mar-2007.html" checked below.
                post->setDate(QDateTime(QDate(2007, 3 + p % 3, 1 + p), QTime(9, 0)));
                post->setEntry(styledText(i + p, QStringLiteral("text0")));
                post->setCategoryIDs(QList<qint32>{2 + p % 2});
                // Each post has one of four tags and the common tag "All", so a tag's list of
                // posts can hold a few posts or all six.
                post->setTags({QMBlogTag(QStringLiteral("tag%1").arg(p % 4)), QMBlogTag(QStringLiteral("All"))});
                posts.append(post);
            }
            blog->setBlogEntries(posts);
            site->addPlugin(QStringLiteral("blog%1").arg(i), QStringLiteral("Blog %1").arg(i), blog);
        }
        // A styled text page whose text is an HTML package, which export copies.
        const QString package = dir.file("body.htmld");
        QDir().mkpath(package);
        // The image is named relative to the page, so the export has to copy fern.png along with
        // the text.
        qmtest::writeFile(package + "/index.html", "<p>From <em>the</em> package</p><img src=\"fern.png\"/>");
        qmtest::writeFile(package + "/fern.png", qmtest::pngBytes(4, 4));
        auto packaged = std::make_shared<QMStyledPlugin>();
        packaged->setProsepane(QMStyledText::styledTextWithHTMLPackage(FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(package)));
        site->addPlugin(QStringLiteral("package"), QStringLiteral("Package"), packaged);
    }

    // The parameters of each page, as the exporter makes them from the snapshot.
    std::vector<PageCase> cases(const QMSiteSnapshot &snapshot) const
    {
        using namespace QMExportParameterKeys;
        std::vector<PageCase> out;
        for (const QMPagePtr &page : site->pages) {
            // The snapshot is asked by the page's position in the site, so the snapshot must have
            // been made after the last page was added or moved.
            const QMPageSnapshot &p = snapshot.page(site->position(page));
            const auto theme = std::dynamic_pointer_cast<const QMExportTheme>(p.theme);
            // EXPECT is used because ASSERT returns without a value, which a function with a
            // result does not allow.
            EXPECT_TRUE(theme);
            // A plug-in may replace the page's extension, and then the name takes that one.
            // kFilenameExt below still holds the page's own.
            const QString name = p.filenameNoExt + QLatin1Char('.')
                                 + p.plugin()->overrideFileExtension().value_or(p.filenameExt());
            QVariantMap params{{kName, name},
                               {kTitle, p.title},
                               {kMode, QStringLiteral("export")},
                               {kFilesFolderName, p.filenameNoExt + QStringLiteral("_files")},
                               {kImagesFolderName, p.filenameNoExt + QStringLiteral("_files")},
                               {kAssetsFolderName, QStringLiteral("assets")},
                               {kAttributes, p.attributeValues},
                               {kTheme, QVariant::fromValue(static_cast<QObject *>(const_cast<QMExportTheme *>(theme.get())))},
                               {kIndex, QStringLiteral("index.html")},
                               {kCustomCSS, QStringLiteral("body { margin: 0; }")},
                               {kPageCharset, QStringLiteral("utf-8")},
                               {kFilenameExt, p.filenameExt()},
                               {kStyleName, QString()},
                               {kStyleVariationMode, p.styleVariationsMode}};
            out.push_back({page, params});
        }
        return out;
    }

    // Every page exported into <root>/<page ID>, the pages handed out to `threads`
    // threads at once. Meanwhile the main thread keeps changing the live pages'
    // image format, which the export (reading the snapshot) must neither see nor
    // race with.
    void exportAll(const std::vector<PageCase> &pages, const QString &root, int threads,
                   const std::function<void()> &duringRun = {})
    {
        // Taking a number from this counter is atomic, so each page goes to exactly one thread. A
        // free thread takes the next page, which balances quick and slow ones.
        std::atomic<size_t> next{0};
        std::atomic<int> running{threads};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                // Each page has its own folder, named after its ID, so threads do not write to the
                // same place. With one thread the pages are exported in their order.
                for (size_t i = next++; i < pages.size(); i = next++)
                    exportPage(pages[i], QDir(root).filePath(pages[i].page->uniqueID()));
                // The count drops when a thread finds no more pages, and the main thread's loop
                // below ends when it reaches zero.
                --running;
            });
        bool jpeg = false;
        while (running.load() > 0) {
            // A given callback replaces the image format edits. It is called again and again, so
            // it should wait a little itself and must return for the end of the run to be noticed.
            if (duringRun) {
                duringRun();
                continue;
            }
            // The format flips on each pass, so the live pages keep changing during the export. An
            // export that read them instead of the snapshot would answer differently from time to
            // time.
            jpeg = !jpeg;
            for (const PageCase &page : pages)
                page.page->attributes()->setImageFormat(jpeg ? kQMPageImageFormatJPEG : kQMPageImageFormatPNG);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A count of zero does not yet mean the threads have ended. Joining makes sure of it
        // before the counters they refer to go out of scope.
        for (std::thread &worker : workers)
            worker.join();
    }

    qmtest::TempDir themes;
    qmtest::TempDir dir;
    qmtest::TempDir out;
    Alerts alerts;
    // The site is declared after the folders and is therefore destroyed before them, while the
    // files it was built from still exist.
    std::unique_ptr<Site> site;
    QByteArray movie;
    QMTextAttachment sharedPicture;
};

TEST_F(PluginExportParallel, PagesOnSeveralThreadsExportAsOnOne)
{
    addPages();
    const std::shared_ptr<const QMSiteSnapshot> snapshot = site->document->makeSnapshot();
    // The export calls read from this snapshot until it is taken away again. Both runs share it,
    // so the edits made to live pages between and during them must not show.
    site->document->setExportSnapshot(snapshot);
    const std::vector<PageCase> pages = cases(*snapshot);
    // The count is 7 times 3 plus 1, which is 22. It also proves that the fixture's site starts
    // without pages of its own.
    ASSERT_EQ(pages.size(), size_t(7 * kPagesPerPlugin + 1));

    // The run on one thread gives the reference. The main thread edits the live pages during this
    // run too.
    exportAll(pages, out.file("one"), 1);
    exportAll(pages, out.file("several"), kThreads);
    site->document->setExportSnapshot(nullptr);

    for (const PageCase &page : pages) {
        const QString id = page.page->uniqueID();
        SCOPED_TRACE(id.toStdString());
        const QMap<QString, QByteArray> one = contents(out.file("one/" + id));
        const QMap<QString, QByteArray> several = contents(out.file("several/" + id));
        const QString answers = QString::fromUtf8(one.value("answers.txt"));
        // An exception raised alike in both runs would compare as equal, so its trace in the
        // answers is looked for separately.
        EXPECT_FALSE(answers.contains("raised")) << answers.toStdString();
        EXPECT_EQ(one.keys(), several.keys()) << answers.toStdString();
        for (auto it = one.cbegin(); it != one.cend(); ++it) {
            // A file missing from the second run gives empty bytes here; the comparison of the
            // keys above names the missing file.
            const QByteArray other = several.value(it.key());
            // This affects the message alone: texts are printed in full, and other files by their
            // sizes.
            const bool text = it.key().endsWith(".txt") || it.key().endsWith(".html") || it.key().endsWith(".php");
            EXPECT_TRUE(other == it.value())
                << it.key().toStdString() << " differs: "
                << (text ? (it.value() + "\n---\n" + other).toStdString()
                         : QStringLiteral("%1 and %2 bytes").arg(it.value().size()).arg(other.size()).toStdString());
        }
    }

    // The exports did their work: pictures, movies, mailers, pop-ups and links.
    const QString text = QString::fromUtf8(qmtest::readFile(out.file("one/text0/answers.txt")));
    EXPECT_TRUE(text.contains("<a href=\"text1/text1.html\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("resource: file:text0_1.png")) << text.toStdString();
    EXPECT_TRUE(text.contains("resource: file:text0_3.mov")) << text.toStdString();
    const QString package = QString::fromUtf8(qmtest::readFile(out.file("one/package/answers.txt")));
    EXPECT_TRUE(package.contains("render: <p>From <em>the</em> package</p>")) << package.toStdString();
    EXPECT_EQ(qmtest::readFile(out.file("one/package/files/fern.png")), qmtest::pngBytes(4, 4));
    EXPECT_TRUE(qmtest::exists(out.file("one/form1/files/mailer.php")));
    EXPECT_TRUE(qmtest::exists(out.file("one/album2/files/album2-1001-pop.html")));
    EXPECT_EQ(qmtest::readFile(out.file("one/album2/files/album2-movie-1.mov")), movie);
    // The numbers start at 1000, so 1002 is the last of the three pictures.
    EXPECT_TRUE(qmtest::exists(out.file("one/photos1/files/photos1-1002-full.html")));
    EXPECT_TRUE(qmtest::exists(out.file("one/photos1/files/photos1-1002-thumb.jpg")));
    const QString blog = QString::fromUtf8(qmtest::readFile(out.file("one/blog1/answers.txt")));
    EXPECT_TRUE(blog.contains("extra: file:archive-mar-2007.html")) << blog.toStdString();
    // The page of the last of the six posts shows that the blog was written to its end.
    EXPECT_TRUE(qmtest::exists(out.file("one/blog1/files/G5-5.html")));
}

// Blogs exported on several threads while the main thread makes five edits to
// them: each blog's files are those of a one-thread export of the blog before the
// first edit or after one of them, never a mix of two states.
TEST_F(PluginExportParallel, BlogsEditedDuringTheRunExportOneState)
{
    // One blog for each thread lets all of them be exported at the same time, so an edit can reach
    // several blogs in the middle of their work.
    constexpr int kBlogs = kThreads;
    // The function is called twice and must build equal blogs each time, because the files of the
    // second set are compared with those of the first. The pointers it answers are what the edits
    // work on.
    const auto addBlogs = [&] {
        std::vector<std::shared_ptr<QMBlogPlugin>> blogs;
        for (int i = 0; i < kBlogs; ++i) {
            auto blog = std::make_shared<QMBlogPlugin>();
            blog->setValueForKey(QStringLiteral("archivePostsPeriod"), qint64(1));
            QList<QMBlogEntryPtr> posts;
            for (int p = 0; p < 12; ++p) {
                QMBlogEntryPtr post = QMBlogEntry::blogEntryWithBlogPlugin(blog.get());
                post->setID(p);
                post->setGUID(QStringLiteral("G%1").arg(p));
                post->setStatus(1);
                post->setTitle(QStringLiteral("Post %1").arg(p));
                // Twelve posts spread over January to April, three a month: post 11 falls on 12
                // April. An edit thus touches several archive pages, and a mix of states becomes
                // visible.
                post->setDate(QDateTime(QDate(2007, 1 + p % 4, 1 + p), QTime(9, 0)));
                post->setEntryString(QStringLiteral("Text %1 of blog %2").arg(p).arg(i));
                post->setCategoryIDs(QList<qint32>{2 + p % 2});
                post->setTags({QMBlogTag(QStringLiteral("tag%1").arg(p % 3))});
                posts.append(post);
            }
            blog->setBlogEntries(posts);
            site->addPlugin(QStringLiteral("blog%1").arg(i), QStringLiteral("Blog %1").arg(i), blog);
            blogs.push_back(blog);
        }
        return blogs;
    };
    // Posts, titles and categories, each edit on the main thread as the editor makes it.
    const std::vector<std::function<void(QMBlogPlugin &)>> edits{
        [](QMBlogPlugin &blog) { blog.blogEntries().at(3)->setTitle(QStringLiteral("Renamed post")); },
        [](QMBlogPlugin &blog) {
            QMBlogEntryPtr post = QMBlogEntry::blogEntryWithBlogPlugin(&blog);
            // The number 40 lies outside the 0 to 11 in use, so the new post's page cannot share a
            // name with an existing one.
            post->setID(40);
            post->setGUID(QStringLiteral("G40"));
            post->setStatus(1);
            post->setTitle(QStringLiteral("New post"));
            post->setDate(QDateTime(QDate(2007, 2, 20), QTime(9, 0)));
            post->setEntryString(QStringLiteral("Fresh"));
            // No other post has category 4 at this point, so this edit also changes which
            // categories hold posts.
            post->setCategoryIDs(QList<qint32>{4});
            QList<QMBlogEntryPtr> posts = blog.blogEntries();
            // The later edits pick posts by their index in the list this changes. The edits must
            // therefore run in the listed order, both here and for the reference states.
            posts.prepend(post);
            blog.setBlogEntries(posts);
        },
        [](QMBlogPlugin &blog) { blog.categories().at(1)->setCategoryName(QStringLiteral("Renamed category")); },
        [](QMBlogPlugin &blog) { blog.blogEntries().at(5)->setCategoryIDs(QList<qint32>{3, 4}); },
        [](QMBlogPlugin &blog) {
            // The list is changed as a copy and handed back whole, so the blog goes from the old
            // list to the new one in a single call.
            QList<QMBlogEntryPtr> posts = blog.blogEntries();
            posts.removeAt(7);
            blog.setBlogEntries(posts);
        }};
    // Each call takes a new snapshot, so it starts from the blogs as they are at that moment. The
    // local pointer keeps the snapshot alive while the cases refer to it.
    const auto exportBlogs = [&](const QString &root, int threads, const std::function<void()> &duringRun = {}) {
        const std::shared_ptr<const QMSiteSnapshot> snapshot = site->document->makeSnapshot();
        site->document->setExportSnapshot(snapshot);
        exportAll(cases(*snapshot), root, threads, duringRun);
        site->document->setExportSnapshot(nullptr);
    };

    // Every state, one after another on one thread.
    std::vector<std::shared_ptr<QMBlogPlugin>> blogs = addBlogs();
    // Five edits give six states: state0 is exported before the first edit and state5 after the
    // last. The test below the export skips editing once the last state is written.
    for (size_t state = 0; state <= edits.size(); ++state) {
        exportBlogs(out.file(QStringLiteral("state%1").arg(state)), 1);
        if (state < edits.size())
            for (const auto &blog : blogs)
                edits[state](*blog);
    }

    // The same blogs made again, edited while they export.
    site = fixtureSite(themes.path());
    // New blogs on a new site start from state 0 again, with the same page IDs, so their folders
    // can be compared with the references.
    blogs = addBlogs();
    // The hook counts on the exporting threads while the main thread reads, so the counter has to
    // be atomic.
    std::atomic<int> writes{0};
    QMBlogExportTesting::setBeforeWrite([&](const QString &) { ++writes; });
    size_t made = 0;
    exportBlogs(out.file("edited"), kThreads, [&] {
        // One edit each time the blogs have written a few more files.
        if (made < edits.size() && writes.load() >= int(made + 1) * 8) {
            for (const auto &blog : blogs)
                edits[made](*blog);
            ++made;
        }
        // The wait ends at the next threshold or after 20 milliseconds. The time limit lets
        // exportAll() notice the end of the run when no more files are written.
        qmtest::waitUntil([&] { return writes.load() >= int(made + 1) * 8; }, std::chrono::milliseconds(20));
    });
    // The hook refers to the local counter, so it has to be removed before the counter goes out of
    // scope.
    QMBlogExportTesting::setBeforeWrite({});
    // Without an edit during the run the test would compare plain exports and prove nothing about
    // editing.
    EXPECT_GT(made, 0u);
    // Edits the run was too short for are made after it has ended, so they cannot have reached the
    // exported files.
    for (; made < edits.size(); ++made)
        for (const auto &blog : blogs)
            edits[made](*blog);

    for (int i = 0; i < kBlogs; ++i) {
        const QString id = QStringLiteral("blog%1").arg(i);
        SCOPED_TRACE(id.toStdString());
        const QMap<QString, QByteArray> edited = contents(out.file("edited/" + id));
        // Two missing folders would both read as empty maps and count as a match, so the export
        // must have left its answers.
        ASSERT_TRUE(edited.contains("answers.txt"));
        bool matched = false;
        // The whole set of names and bytes must equal one of the six states. Files from two states
        // together match none of them, while different blogs may match different states.
        for (size_t state = 0; state <= edits.size() && !matched; ++state)
            matched = contents(out.file(QStringLiteral("state%1/").arg(state) + id)) == edited;
        EXPECT_TRUE(matched) << edited.value("answers.txt").toStdString();
    }
}

}  // namespace
