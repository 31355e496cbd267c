// The album's slideshow player in a real web view: an exported album of photos
// and a movie served by php -S on 127.0.0.1 and through the preview scheme, its
// state read from the page; the feed of the page's own origin and of another; the
// notice from file://. Each state is saved as a screenshot (in $QM_SCREENSHOTS,
// else the build's "screenshots/slideshow" folder) for a person to look at.

#include "PreviewTestSupport.h"
#include "SnapshelfFixtures.h"
#include "MovieClip.h"
#include "TestServers.h"

#include "QMPhotoPlugin.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

namespace {

// On the offscreen platform, for example, the path ends in "/slideshow-offscreen". mkpath does
// nothing when the folder is already there, so every screenshot can ask for it again.
QString screenshotFolder()
{
    // One folder per platform, as the offscreen and X runs go side by side.
    const QString folder = (qEnvironmentVariableIsSet("QM_SCREENSHOTS") ? qEnvironmentVariable("QM_SCREENSHOTS")
                                                                         : qmtest::binaryPath(QStringLiteral("screenshots")))
                           + QStringLiteral("/slideshow-") + QGuiApplication::platformName();
    QDir().mkpath(folder);
    return folder;
}

// runJavaScript answers later through a callback, so this waits until the callback has filled the
// optional. Without an answer in time the test is marked failed but goes on with an invalid
// QVariant, which reads as an empty string, 0 or false.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    std::optional<QVariant> result;
    page->runJavaScript(script, [&](const QVariant &value) { result = value; });
    EXPECT_TRUE(qmtest::waitUntil([&] { return result.has_value(); })) << script.toStdString();
    return result.value_or(QVariant());
}

// The player's box as the tests read it: "state|index|kind|shown file|caption".
QString playerState(QWebEnginePage *page)
{
    // The field order is what the tests' prefixes rely on. A caption that is missing or hidden
    // gives an empty last field, so the string then ends in "|"; an attribute that isn't set is
    // joined as empty too. Only the last part of the shown path is kept, so the server, port and
    // folder don't matter to the comparison.
    return evaluate(page, QStringLiteral(
                              "(function () { var b = document.querySelector('.slideshow'); if (!b) return 'no box';"
                              " var c = b.querySelector('.qm-caption');"
                              " var shown = (b.getAttribute('data-shown') || '').split('/').pop();"
                              " return [b.getAttribute('data-state'), b.getAttribute('data-index'), b.getAttribute('data-kind'),"
                              " shown, c && c.style.display !== 'none' ? c.textContent : ''].join('|'); })()"))
        .toString();
}

// Polls playerState until the predicate accepts it, and keeps the last string read so that a
// timeout reports where the player stood. The result is also returned, because EXPECT_TRUE alone
// wouldn't stop the calling test; callers wrap this in ASSERT_TRUE.
bool waitForState(QWebEnginePage *page, const std::function<bool(const QString &)> &matches,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    QString last;
    const bool reached = qmtest::waitUntil([&] { return matches(last = playerState(page)); }, timeout);
    EXPECT_TRUE(reached) << "last state: " << last.toStdString();
    return reached;
}

void click(QWebEnginePage *page, const QString &selector)
{
    // The selector lands inside single quotes, so it can't contain one itself. click() runs the
    // page's handlers before it returns, so what they set at once can be read by the next
    // evaluate.
    evaluate(page, QStringLiteral("document.querySelector('%1').click(); true").arg(selector));
}

// php's built-in server on a free port of 127.0.0.1, serving `root`.
class PhpServer {
public:
    explicit PhpServer(const QString &root)
    {
        m_port = qmtest::freeLocalPort();
        // -n makes php ignore any php.ini, so the machine's settings don't affect the run, and -t
        // sets the folder served.
        m_php.start({QStringLiteral("/usr/bin/php"), QStringLiteral("-n"), QStringLiteral("-S"),
                     QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("-t"), root},
                    m_log.file(QStringLiteral("php.log")));
        // The process needs a moment before it listens, so loading a page straight after start
        // could be refused. On a timeout ready() stays false, which the tests check before they
        // use a URL.
        m_ready = qmtest::waitUntil([this] { return qmtest::canConnect(m_port); });
    }
    bool ready() const { return m_ready; }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path); }

private:
    // Declared before m_php because members are destroyed in reverse order: the process object
    // goes first, and the folder with its log after it.
    qmtest::TempDir m_log;
    qmtest::ChildProcess m_php;
    int m_port = 0;
    bool m_ready = false;
};

// Gives each test its own temporary folder with photos, a movie and an album library that refers
// to them, and a web view already on screen. A test takes the plug-in from album(), writes its
// page with exportInto, and then loads the result over the address it wants to try.
class SlideshowWebEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        snapshelftest::useBundle();
        // The root is shared by the whole process, so TearDown resets it before this test's folder
        // is gone.
        QMPhotoCache::setDefaultRoot(dir.file("cache"));
        QDir().mkpath(dir.file("photos"));
        QDir().mkpath(dir.file("site"));
        const QString movie = dir.file("photos/Harbour.webm");
        // encode returns a text that is empty on success, so comparing it with "" prints the
        // reason when it fails. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_EQ(movieclip::encode(movie, 160, 120, 10, 10), "");
        QStringList photos;
        // One landscape, one portrait and one smaller picture. The paths savePhoto returns are
        // kept in this order, as they fill %1 to %3 of the library below.
        for (const auto &[name, width, height] : std::vector<std::tuple<QString, int, int>>{
                 {"A.jpg", 800, 600}, {"B.jpg", 600, 800}, {"C.jpg", 400, 300}})
            photos << snapshelftest::savePhoto(dir.file("photos/" + name), width, height);
        // KeyList sets the order of the slides: keys 1 to 4 become indexes 0 to 3, with the movie
        // last. The movie's path fills both of its places, since arg replaces each occurrence of
        // %4. The first caption holds an escaped ampersand, so the tests can see that it reaches
        // the page as "Tom & Jerry".
        const QString library = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Application Version</key><string>6.0</string>
<key>Master Image List</key><dict>
<key>1</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%1</string><key>Caption</key><string>Tom &amp; Jerry</string></dict>
<key>2</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%2</string><key>Caption</key><string>Bridge</string></dict>
<key>3</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%3</string><key>Caption</key><string>Cliff</string></dict>
<key>4</key><dict><key>MediaType</key><string>Movie</string><key>ImagePath</key><string>%4</string><key>OriginalPath</key><string>%4</string><key>Caption</key><string>Harbour</string></dict>
</dict>
<key>List of Albums</key><array>
<dict><key>AlbumName</key><string>Holidays</string><key>AlbumId</key><integer>7</integer>
<key>KeyList</key><array><string>1</string><string>2</string><string>3</string><string>4</string></array></dict>
</array></dict></plist>)")
                                    .arg(photos[0], photos[1], photos[2], movie);
        QDir().mkpath(dir.file("Library"));
        ASSERT_TRUE(qmtest::writeFile(dir.file("Library/AlbumData.xml"), library.toUtf8()));
        // The view has to be visible, as the browser engine holds back animation frames in a
        // hidden page and screenshot() waits for them.
        view.resize(640, 480);
        view.show();
    }
    void TearDown() override { QMPhotoCache::setDefaultRoot(QString()); }

    // The album page of the library's album as a slideshow: 0.5 s pauses, captions always.
    std::shared_ptr<QMPhotoPlugin> album()
    {
        auto plugin = std::make_shared<QMPhotoPlugin>();
        // The ID becomes the start of the exported file names, which the tests match:
        // "abc-1000-full.jpg" for the first slide up to "abc-1003-full.webm" for the movie.
        plugin->setUniqueID("abc");
        EXPECT_TRUE(plugin->loadiPhotoFromPath(dir.file("Library/AlbumData.xml")));
        // The library names a single album, yet it is taken from index 1, as the plug-in's list
        // has another entry ahead of it.
        plugin->selectAlbum(plugin->albums()[1]);
        plugin->setAlbumOutputSyle(1);
        plugin->setSlideshowImagePause(0.5f);
        plugin->setSlideshowTransitionSpeed(0.2f);
        plugin->setSlideshowDisplayInfo(true);
        plugin->setSlideshowActivateOnRollover(false);
        // In decimal this is 32, 64, 96, the value the first test reads back from the stage's
        // style.
        plugin->setSlideshowBackgroundColour(QColor(0x20, 0x40, 0x60));
        return plugin;
    }
    // Exports the page into `folder` as "index.html" and its files folder "index_files".
    void exportInto(QMPhotoPlugin &plugin, const QString &folder)
    {
        // The names here have to agree with the files written below, because the markup refers to
        // its pictures through "index_files". A failed ASSERT in this helper leaves only the
        // helper, not the test that called it.
        const QVariantMap params{{"name", "index.html"}, {"title", "Holidays"}, {"filesfoldername", "index_files"},
                                 {"FilenameExt", "html"}, {"mode", "export"},
                                 {"attributes", QVariantMap{{"charset", "utf-8"}, {"xmlDecl", false}}}};
        const QString body = plugin.contentHTML(params).toString();
        ASSERT_FALSE(body.isEmpty());
        QDir().mkpath(folder + "/index_files");
        ASSERT_TRUE(qmtest::writeFile(folder + "/index.html",
                                      ("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                                       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                                       "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
                                       "<title>Holidays</title></head><body style=\"margin:20px\">\n" + body + "\n</body></html>\n")
                                          .toUtf8()));
        // An album without extra files would give a page with nothing to show, so both a missing
        // and an empty list fail here.
        const QVariantList files = plugin.extraFilesNeededInExportFolder(params).value_or(QVariantList());
        ASSERT_FALSE(files.isEmpty());
        // QFile::copy doesn't overwrite and returns false when the target exists. Each export
        // therefore needs a folder of its own, and two files with the same name would fail too.
        for (const QVariant &file : files)
            ASSERT_TRUE(QFile::copy(file.toString(), folder + "/index_files/" + QFileInfo(file.toString()).fileName()));
    }
    bool load(QWebEngineView &into, const QUrl &url)
    {
        std::optional<bool> loaded;
        // Connected before load() so that the signal can't be missed, and disconnected afterwards
        // because the lambda refers to a local variable of this call.
        const auto connection = QObject::connect(&into, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        into.load(url);
        const bool finished = qmtest::waitUntil([&] { return loaded.has_value(); });
        QObject::disconnect(connection);
        // The optional is read only when the wait succeeded; a timeout counts as a failed load.
        return finished && *loaded;
    }
    // Once the transitions have ended and a frame has been painted since.
    void screenshot(QWebEngineView &of, const QString &name)
    {
        // Animations that repeat forever are left out, as waiting for them would never end.
        EXPECT_TRUE(qmtest::waitUntil([&] {
            return evaluate(of.page(), "document.getAnimations().filter(function (a) { return a.playState === 'running'"
                                       " && a.effect.getComputedTiming().iterations !== Infinity; }).length === 0")
                .toBool();
        }));
        // A frame callback runs before its frame is painted. The second one, requested from inside
        // the first, runs at the next frame, when the earlier one has been through painting. The
        // closing "true" gives evaluate a plain value to return.
        evaluate(of.page(), "window.qmPainted = false; requestAnimationFrame(function () {"
                            " requestAnimationFrame(function () { window.qmPainted = true; }); }); true");
        EXPECT_TRUE(qmtest::waitUntil([&] { return evaluate(of.page(), "window.qmPainted === true").toBool(); }));
        EXPECT_TRUE(of.grab().save(screenshotFolder() + "/" + name + ".png")) << name.toStdString();
    }

    qmtest::TempDir dir;
    QWebEngineView view;
};

TEST_F(SlideshowWebEngine, PlaysPhotosAndAMovieServedOverHTTP)
{
    // The show runs on its own up to the wrap back to the first picture; after that it is paused
    // and moved by clicks. The order of the waits follows the slides, so a new picture in the
    // library would shift the indexes and file names below.
    auto plugin = album();
    exportInto(*plugin, dir.file("site"));
    PhpServer server(dir.file("site"));
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(load(view, QUrl(server.url("index.html"))));
    QWebEnginePage *page = view.page();

    // The first picture with its caption, then the next after the pause.
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|0|image|abc-1000-full.jpg|"); }));
    EXPECT_TRUE(playerState(page).endsWith("|Tom & Jerry")) << playerState(page).toStdString();
    EXPECT_EQ(evaluate(page, "document.querySelector('.qm-stage').style.backgroundColor").toString(), "rgb(32, 64, 96)");
    // A.jpg is 800 pixels wide, so 640 shows that the page got a scaled copy and not the photo
    // itself.
    EXPECT_EQ(evaluate(page, "document.querySelector('.qm-slide img').naturalWidth").toInt(), 640);
    // Only the picture shown and the next are fetched.
    const int fetched = evaluate(page, "performance.getEntriesByType('resource').filter(function (e) {"
                                       " return /-full\\.(jpg|webm)$/.test(e.name); }).length")
                            .toInt();
    EXPECT_GE(fetched, 1);
    EXPECT_LE(fetched, 2);
    screenshot(view, "1-first-image");
    // Nothing is clicked here, so reaching index 1 shows that the pause timer moved the show on.
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|1|image|abc-1001-full.jpg|Bridge"); }));
    screenshot(view, "2-next-image");

    // The movie plays, muted, and the show goes on when it ends.
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|3|movie|abc-1003-full.webm|Harbour"); }));
    // A piece of script that finds the movie, pasted into the larger scripts below and used again
    // once the show is paused.
    const QString video = "document.querySelector('.qm-slide video')";
    // The state can name the movie before any of it has played, so this polls until the time has
    // passed 0.3 seconds. Muted matters because browsers let muted video start without a user's
    // click.
    EXPECT_TRUE(qmtest::waitUntil([&] {
        return evaluate(page, "(function (v) { return !!v && v.muted && v.currentTime > 0.3; })(" + video + ")").toBool();
    }));
    // Its frames are flat greys, unlike the photos.
    const QStringList pixel = evaluate(page, "(function (v) { var c = document.createElement('canvas'); c.width = c.height = 8;"
                                             " var x = c.getContext('2d'); x.drawImage(v, 0, 0, 8, 8);"
                                             " return Array.from(x.getImageData(4, 4, 1, 1).data.slice(0, 3)).join(','); })(" + video + ")")
                                  .toString()
                                  .split(',');
    // The script joins red, green and blue with commas; alpha is cut off by slice(0, 3).
    ASSERT_EQ(pixel.size(), 3);
    // Grey has three equal channels, and 4 leaves room for rounding in the video's colours:
    // 120,121,119 gives 1 + 2 = 3 and passes, while a photo's 120,140,90 gives 20 + 50 = 70 and
    // fails.
    EXPECT_LE(std::abs(pixel[0].toInt() - pixel[1].toInt()) + std::abs(pixel[1].toInt() - pixel[2].toInt()), 4) << pixel.join(',').toStdString();
    // Playback is already past the start, so the first frame's grey serves as the lower limit,
    // again with 4 to spare. A black picture, from a video that isn't drawn, would pass the check
    // for grey but is meant to stop here.
    EXPECT_GE(pixel[0].toInt(), movieclip::greyOfFrame(0) - 4);
    // Index 3 is the last, so going on from the movie wraps round to 0.
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|0|image|"); }));

    // Paused, the controls go forward and back.
    click(page, ".qm-play");
    // Pausing changes data-playing only. data-state still reads "playing", which is why the waits
    // below keep that prefix although the show stands still.
    EXPECT_EQ(evaluate(page, "document.querySelector('.slideshow').getAttribute('data-playing')").toString(), "false");
    click(page, ".qm-next");
    // Each click waits for its slide before the next click is sent, so the steps are checked one
    // by one: 0, 1, 2 and back to 1.
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|1|image|abc-1001-full.jpg"); }));
    click(page, ".qm-next");
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|2|image|abc-1002-full.jpg"); }));
    click(page, ".qm-prev");
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|1|image|abc-1001-full.jpg"); }));
    screenshot(view, "4-controls");

    // Back past the first to the movie, which plays to its end and stays while paused;
    // playing again goes on from there.
    click(page, ".qm-prev");
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|0|image|"); }));
    // Going back from index 0 wraps to the last slide, 3.
    click(page, ".qm-prev");
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|3|movie|abc-1003-full.webm"); }));
    EXPECT_TRUE(qmtest::waitUntil([&] { return evaluate(page, video + ".ended").toBool(); }));
    screenshot(view, "3-movie-ended-while-paused");
    // Read again after the screenshot, with the movie over: had its end moved the show on despite
    // the pause, the index would be 0 by now.
    EXPECT_TRUE(playerState(page).startsWith("playing|3|movie|"));
    click(page, ".qm-play");
    ASSERT_TRUE(waitForState(page, [](const QString &s) { return s.startsWith("playing|0|image|abc-1000-full.jpg"); }));
}

TEST_F(SlideshowWebEngine, PlaysThroughThePreviewSchemeWithMusicAndLinksWithoutCaptions)
{
    PreviewSite site;
    // QMPreviewView belongs to a document and does its own loading, so this test uses neither the
    // fixture's view nor its load().
    QMPreviewView preview(*site.document);
    preview.resize(640, 480);
    preview.show();
    auto plugin = album();
    plugin->setSlideshowDisplayInfo(false);
    // Music the first picture waits for, and links to the large pictures.
    movieclip::writeSilence(dir.file("Song.mp3"));
    plugin->setMusicFile(dir.file("Song.mp3"));
    // With this set, reaching the first picture below also shows that the music didn't hold the
    // show up for good.
    plugin->setSlideshowWaitForSound(true);
    // Given in percent here; the page's audio element counts from 0 to 1, so 40 is read back as
    // 0.4.
    plugin->setSlideshowMusicVolume(40.0f);
    plugin->setSlideshowLinkToLargeImages(true);
    // The folder is joined without a slash, so previewDirectory() has to end in one. The page must
    // lie under it to be reached through the preview scheme.
    const QString folder = site.document->previewDirectory() + "album";
    exportInto(*plugin, folder);
    std::optional<bool> loaded;
    QObject::connect(preview.page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    // A file URL goes in, and the scheme check below shows that the view turned it into its own.
    preview.loadURL(QUrl::fromLocalFile(folder + "/index.html"));
    ASSERT_TRUE(qmtest::waitUntil([&] { return loaded.has_value(); }));
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(preview.url().scheme(), "qm-preview");
    // Compared whole rather than by prefix: the closing "|" with nothing after it proves that the
    // caption is off, though the album has one.
    ASSERT_TRUE(waitForState(preview.page(), [](const QString &s) { return s == "playing|0|image|abc-1000-full.jpg|"; }));
    EXPECT_EQ(evaluate(preview.page(), "(function (a) { return [a.loop, a.volume, a.src.split('/').pop()].join(); })"
                                       "(document.querySelector('audio.qm-music'))")
                  .toString(),
              "true,0.4,Song.mp3");
    // With links on, the slide itself is the anchor. tagName is in capitals because the page is
    // parsed as HTML, whatever its XHTML doctype says.
    EXPECT_EQ(evaluate(preview.page(), "(function (s) { return s.tagName + ' ' + s.getAttribute('href').split('/').pop(); })"
                                       "(document.querySelector('.qm-slide'))")
                  .toString(),
              "A abc-1000-full.jpg");
    screenshot(preview, "5-preview-no-captions");
    ASSERT_TRUE(waitForState(preview.page(), [](const QString &s) { return s == "playing|1|image|abc-1001-full.jpg|"; }));
}

TEST_F(SlideshowWebEngine, AFeedOfThePagesOriginPlaysAndAnotherOriginsGivesItsLink)
{
    // The feed beside the page, its pictures on the same server.
    QDir().mkpath(dir.file("site/pool"));
    snapshelftest::savePhoto(dir.file("site/pool/one.jpg"), 500, 300);
    snapshelftest::savePhoto(dir.file("site/pool/two.jpg"), 300, 500);
    // The two items name their pictures in different ways, one by enclosure and one by
    // media:content, so both forms get read. Their addresses start with "/", so they resolve to
    // whichever server is in use.
    const QByteArray feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/"><channel><title>Pool</title>
<item><title>One</title><link>http://127.0.0.1/one</link><enclosure url="/pool/one.jpg" type="image/jpeg" length="1"/></item>
<item><title>Two</title><media:content url="/pool/two.jpg" type="image/jpeg"/></item>
</channel></rss>)";
    ASSERT_TRUE(qmtest::writeFile(dir.file("site/feed.xml"), feed));
    PhpServer server(dir.file("site"));
    ASSERT_TRUE(server.ready());
    auto plugin = album();
    plugin->setSlideshowUseFlickr(true);
    plugin->setSlideshowFlickrURL(server.url("feed.xml"));
    // The server is already running, but it reads files from disk on each request, so a page
    // exported under its root now can be loaded.
    exportInto(*plugin, dir.file("site/same"));
    ASSERT_TRUE(load(view, QUrl(server.url("same/index.html"))));
    // The file name and caption come from the feed's first item, not from the album, whose own
    // pictures are exported all the same.
    ASSERT_TRUE(waitForState(view.page(), [](const QString &s) { return s == "playing|0|image|one.jpg|One"; }));
    screenshot(view, "6-feed-same-origin");
    ASSERT_TRUE(waitForState(view.page(), [](const QString &s) { return s == "playing|1|image|two.jpg|Two"; }));

    // The same feed from another port is another origin, which sends no permission.
    QDir().mkpath(dir.file("other"));
    ASSERT_TRUE(qmtest::writeFile(dir.file("other/feed.xml"), feed));
    // An origin is scheme, host and port together, so a second server on the same address but
    // another port is enough to make the browser refuse the page's request.
    PhpServer other(dir.file("other"));
    ASSERT_TRUE(other.ready());
    auto elsewhere = album();
    elsewhere->setSlideshowUseFlickr(true);
    elsewhere->setSlideshowFlickrURL(other.url("feed.xml"));
    exportInto(*elsewhere, dir.file("site/elsewhere"));
    ASSERT_TRUE(load(view, QUrl(server.url("elsewhere/index.html"))));
    ASSERT_TRUE(waitForState(view.page(), [](const QString &s) { return s.startsWith("notice|"); }));
    // The notice still carries the feed's full address, so a visitor can open the feed directly.
    EXPECT_EQ(evaluate(view.page(), "document.querySelector('.qm-feed-link').href").toString(), other.url("feed.xml"));
    screenshot(view, "7-feed-other-origin");
}

TEST_F(SlideshowWebEngine, OpenedFromAFileItShowsANotice)
{
    // The export is the same as in the HTTP test; only the way it is opened differs, so the notice
    // comes from the file address.
    auto plugin = album();
    exportInto(*plugin, dir.file("site"));
    ASSERT_TRUE(load(view, QUrl::fromLocalFile(dir.file("site/index.html"))));
    ASSERT_TRUE(waitForState(view.page(), [](const QString &s) { return s.startsWith("notice|"); }));
    // Only part of the sentence is matched, which leaves the rest of the wording free to change.
    EXPECT_TRUE(evaluate(view.page(), "document.querySelector('.qm-notice').textContent").toString().contains("published or previewed"));
    screenshot(view, "8-file-notice");
}

}  // namespace
