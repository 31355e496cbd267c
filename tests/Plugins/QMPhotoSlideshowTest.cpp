// The photo album as a slideshow: "monoslideshow.xml" against golden text (and
// parsed by libxml2), the page body, the run's files, the music file's rule, the
// clamped times written back, the feed mode and failures in the one alert.

#include "ExportTestSupport.h"
#include "PluginTestSupport.h"
#include "SnapshelfFixtures.h"

#include "QMPhotoPlugin.h"
#include "QMPhotoSlideshow.h"
#include "QMPluginProtocol.h"

#include "QMExporter.h"
#include "QMTheme.h"

#include "Platform/Files.h"
#include "Platform/NotificationCenter.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>

namespace {

// This is the element an unchanged Settings gives. The other cases differ from it by a few
// attributes, so a changed default has to be changed here and in each golden string below.
const QString kDefaultPreferences =
    R"(<preferences backgroundColor="000000" showControls="true" controlAutoHide="true" showImageInfo="never" )"
    R"(imageTransition="blend" imageTransitionTime="0.5" imageScaleMode="scaleToFill" imagePause="3.0" showLoadingIcon="true"/>)";

// The document libxml2 reads from the bytes (none when they do not parse).
std::shared_ptr<xmlDoc> parseXML(const QByteArray &bytes)
{
    // The flags keep libxml2 off the network and stop it printing. A document that does not parse
    // shows up as a null result for the caller to assert on.
    xmlDoc *doc = xmlReadMemory(bytes.constData(), int(bytes.size()), "monoslideshow.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // A shared_ptr made with a deleter runs it for a null pointer too, which is why the lambda
    // tests d first. The document owns its nodes, so a node taken from it is valid while this
    // pointer lives.
    return std::shared_ptr<xmlDoc>(doc, [](xmlDoc *d) { if (d) xmlFreeDoc(d); });
}

// The values of `attribute` on every element named `name`, in document order.
QStringList attributeValues(xmlNode *node, const char *name, const char *attribute)
{
    QStringList values;
    // The loop walks the siblings and the call below goes down into the children, so an element's
    // own value comes before those of its descendants.
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name)) {
            // xmlGetProp answers a fresh copy that has to be freed, or null when the attribute is
            // missing. A missing one still adds an empty string, so the list keeps one entry for
            // each matching element.
            xmlChar *value = xmlGetProp(node, BAD_CAST attribute);
            values << (value ? QString::fromUtf8(reinterpret_cast<const char *>(value)) : QString());
            xmlFree(value);
        }
        // The descent happens for nodes of other names as well. Starting from the root element,
        // this is how the "img" elements inside "album" are reached.
        values << attributeValues(node->children, name, attribute);
    }
    return values;
}

QString preferencesOf(const QString &xml)
{
    // The cut runs from the tag's start to the first "/>" after it, with 2 added to keep those two
    // characters. A ">" in a value is written as a character reference, so a value cannot end the
    // cut early.
    const qsizetype start = xml.indexOf("<preferences ");
    return xml.mid(start, xml.indexOf("/>", start) + 2 - start);
}

QVariantMap exportParams(const QString &charset = "utf-8")
{
    // The charset sits in the nested "attributes" map and turns up in the XML declaration. The
    // "filesfoldername" value becomes the folder in the player's address,
    // "photos_files/slideshow.swf".
    return {{"name", "index.html"}, {"title", "Trips"}, {"filesfoldername", "photos_files"}, {"FilenameExt", "html"},
            {"mode", "export"}, {"attributes", QVariantMap{{"charset", charset}, {"xmlDecl", true}}}};
}

QStringList names(const std::optional<QVariantList> &files)
{
    // The order of the answer is kept, so tests compare order as well as names. No answer and an
    // empty list both come out as an empty list here.
    QStringList out;
    for (const QVariant &file : files.value_or(QVariantList()))
        out << QFileInfo(file.toString()).fileName();
    return out;
}

}  // namespace

TEST(PhotoSlideshowText, DefaultPreferencesAndTheWholeFile)
{
    // The charset and both album texts are set on purpose: the declaration must name the charset,
    // and the texts hold an ampersand, an accented letter, angle brackets and quotes that must be
    // escaped.
    QMPhotoSlideshow::Settings settings;
    settings.charset = "iso-8859-1";
    settings.albumName = "Tom & Jerry";
    settings.albumDescription = "Caf\u00e9 <b>\"quoted\"</b>";
    // Each image is given as file name, title and description. The second has a different title
    // and description, so swapping the two would be noticed.
    const QString xml = QMPhotoSlideshow::configuration(
        settings, {{"abc-1000-full.jpg", "Tom & Jerry", "Tom & Jerry"}, {"abc-1001-full.MOV", "Boat", "x"}});
    // Special characters become hexadecimal references: "&" gives &#x26;, "<" gives &#x3c;, the
    // quote gives &#x22; and the accented e gives &#xe9;. The album's name serves as both id and
    // title.
    EXPECT_EQ(xml, R"(<?xml version="1.0" encoding="iso-8859-1"?><slideshow>)" + kDefaultPreferences
                       + R"(<album id="Tom &#x26; Jerry" title="Tom &#x26; Jerry" description="Caf&#xe9; &#x3c;b&#x3e;&#x22;quoted&#x22;&#x3c;/b&#x3e;" waitForSound="false">)"
                         R"(<img src="abc-1000-full.jpg" title="Tom &#x26; Jerry" description="Tom &#x26; Jerry" />)"
                         R"(<img src="abc-1001-full.MOV" title="Boat" description="x" />)"
                         R"(</album></slideshow>)");
    // One line, and what libxml2 reads back is the author's text.
    EXPECT_FALSE(xml.contains('\n'));
    // The text is pure ASCII because the accented letter is a reference. Its UTF-8 bytes are
    // therefore the same in the declared iso-8859-1, and libxml2 reads them without a mismatch.
    const auto doc = parseXML(xml.toUtf8());
    ASSERT_TRUE(doc);
    // Parsing turns the references back into characters, so these lists hold the plain text that
    // went in. Escaping twice would leave "&#x26;" visible here.
    EXPECT_EQ(attributeValues(xmlDocGetRootElement(doc.get()), "img", "description"), QStringList({"Tom & Jerry", "x"}));
    EXPECT_EQ(attributeValues(xmlDocGetRootElement(doc.get()), "album", "description"),
              QStringList{"Caf\u00e9 <b>\"quoted\"</b>"});
}

TEST(PhotoSlideshowText, PreferencesByTheSettings)
{
    using S = QMPhotoSlideshow::Settings;
    // Each case changes a default Settings through `set` and gives the complete element expected,
    // so an attribute that appears, vanishes or moves fails the case.
    struct Case {
        const char *name;
        std::function<void(S &)> set;
        const char *preferences;
    };
    // Some values drop attributes. Controls off drops controlAutoHide, transition 1 drops the
    // time, transition 20 drops the transition's name but keeps its time, scale 4 drops the scale
    // mode, and kenBurns 5 keeps its time and variation without a mode. Times are clamped, then
    // printed with one decimal: 0.05 gives 0.1, 5000 gives 1000.0, a pause of 0.2 gives 0.5, and
    // 4.25 prints as 4.2. Volume prints without decimals and may stand without a music name. No
    // colour gives 000000.
    const std::vector<Case> cases{
        {"controls off", [](S &s) { s.controls = false; },
         R"(<preferences backgroundColor="000000" showControls="false" showImageInfo="never" imageTransition="blend" imageTransitionTime="0.5" imageScaleMode="scaleToFill" imagePause="3.0" showLoadingIcon="true"/>)"},
        {"captions on roll-over", [](S &s) { s.captions = true; },
         R"(<preferences backgroundColor="000000" showControls="true" controlAutoHide="true" showImageInfo="onRollOverIfAvailable" imageTransition="blend" imageTransitionTime="0.5" imageScaleMode="scaleToFill" imagePause="3.0" showLoadingIcon="true"/>)"},
        {"captions always", [](S &s) { s.captions = true; s.rollover = false; },
         R"(<preferences backgroundColor="000000" showControls="true" controlAutoHide="false" showImageInfo="always" imageTransition="blend" imageTransitionTime="0.5" imageScaleMode="scaleToFill" imagePause="3.0" showLoadingIcon="true"/>)"},
        {"link to large images", [](S &s) { s.linkToLarge = true; },
         R"(<preferences backgroundColor="000000" showControls="true" controlAutoHide="true" showImageInfo="never" linkToImage="true" imageTransition="blend" imageTransitionTime="0.5" imageScaleMode="scaleToFill" imagePause="3.0" showLoadingIcon="true"/>)"},
        {"no transition", [](S &s) { s.transition = 1; },
         R"(<preferences backgroundColor="000000" showControls="true" controlAutoHide="true" showImageInfo="never" imageTransition="noTransition" imageScaleMode="scaleToFill" imagePause="3.0" showLoadingIcon="true"/>)"},
        {"transition 20, the last named and clamped times", [](S &s) { s.transition = 20; s.transitionTime = 0.05f; s.pause = 100000.0f; },
         R"(<preferences backgroundColor="000000" showControls="true" controlAutoHide="true" showImageInfo="never" imageTransitionTime="0.1" imageScaleMode="scaleToFill" imagePause="86400.0" showLoadingIcon="true"/>)"},
        {"transition 13, long time, short pause, scale 4", [](S &s) { s.transition = 13; s.transitionTime = 5000.0f; s.pause = 0.2f; s.scale = 4; },
         R"(<preferences backgroundColor="000000" showControls="true" controlAutoHide="true" showImageInfo="never" imageTransition="leftToRight" imageTransitionTime="1000.0" imagePause="0.5" showLoadingIcon="true"/>)"},
        {"pan and zoom 2, downscale to fit", [](S &s) { s.kenBurns = 2; s.scale = 2; s.kenBurnsTime = 4.25f; s.kenBurnsVariation = 12.5f; },
         R"(<preferences backgroundColor="000000" showControls="true" controlAutoHide="true" showImageInfo="never" imageTransition="blend" imageTransitionTime="0.5" imageScaleMode="downscaleToFit" imagePause="3.0" kenBurnsMode="randomPan" kenBurnsTime="4.2" kenBurnsVariationPercent="12.5" showLoadingIcon="true"/>)"},
        {"pan and zoom 5", [](S &s) { s.kenBurns = 5; },
         R"(<preferences backgroundColor="000000" showControls="true" controlAutoHide="true" showImageInfo="never" imageTransition="blend" imageTransitionTime="0.5" imageScaleMode="scaleToFill" imagePause="3.0" kenBurnsTime="2.0" kenBurnsVariationPercent="50.0" showLoadingIcon="true"/>)"},
        {"music copied, white, no spinner", [](S &s) { s.musicName = "Tom & Jerry.mp3"; s.musicVolume = 75.0f; s.background = QColor(Qt::white); s.showLoadingIcon = false; },
         R"(<preferences backgroundColor="FFFFFF" showControls="true" controlAutoHide="true" showImageInfo="never" imageTransition="blend" imageTransitionTime="0.5" imageScaleMode="scaleToFill" imagePause="3.0" backgroundMusic="Tom &#x26; Jerry.mp3" backgroundMusicVolume="75" showLoadingIcon="false"/>)"},
        {"music not copied, a colour", [](S &s) { s.musicVolume = 50.0f; s.background = QColor(0x12, 0xAB, 0x34); },
         R"(<preferences backgroundColor="12AB34" showControls="true" controlAutoHide="true" showImageInfo="never" imageTransition="blend" imageTransitionTime="0.5" imageScaleMode="scaleToFill" imagePause="3.0" backgroundMusicVolume="50" showLoadingIcon="true"/>)"},
        {"no colour", [](S &s) { s.background = std::nullopt; }, kDefaultPreferences.toUtf8().constData()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings for each case keep one case's change from leaking into the next.
        S settings;
        settings.charset = "utf-8";
        c.set(settings);
        const QString xml = QMPhotoSlideshow::configuration(settings, {});
        EXPECT_EQ(preferencesOf(xml), QString::fromUtf8(c.preferences));
        // The golden text alone would not show that the whole document is well formed, so each
        // variant is parsed too, here with an album that has no images.
        EXPECT_TRUE(parseXML(xml.toUtf8()));
    }
    // Exact comparison of floats works here because the clamp answers the limit itself, the same
    // float literal as the one expected.
    EXPECT_EQ(QMPhotoSlideshow::clampedTransitionTime(0.05f), 0.1f);
    EXPECT_EQ(QMPhotoSlideshow::clampedImagePause(100000.0f), 86400.0f);
}

TEST(PhotoSlideshowText, LinksTheFeedAndThePage)
{
    QMPhotoSlideshow::Settings settings;
    settings.charset = "utf-8";
    // With this on, each image gets a link attribute that repeats its src, placed between src and
    // title.
    settings.linkToLarge = true;
    EXPECT_TRUE(QMPhotoSlideshow::configuration(settings, {{"a-1000-full.jpg", "T", "D"}})
                    .endsWith(R"(<img src="a-1000-full.jpg" link="a-1000-full.jpg" title="T" description="D" /></album></slideshow>)"));

    // The feed: no image listed, and a "]]>" in its address cannot end the section.
    settings.flickrURL = "http://127.0.0.1/feed?a=1&b=]]><x/>";
    // The same image is passed as before. With a feed address set it must be left out, and the
    // album holds the flickr element instead.
    const QString xml = QMPhotoSlideshow::configuration(settings, {{"a-1000-full.jpg", "T", "D"}});
    // The address is split inside its "]]>": the first section ends after "]]", and a second one
    // opens with ">". The text "b=]]><x/>" thus becomes "b=]]" in one section and "><x/>" in the
    // next, and "<x/>" stays text.
    EXPECT_TRUE(xml.endsWith(R"(waitForSound="false"><flickr><![CDATA[http://127.0.0.1/feed?a=1&b=]]]]><![CDATA[><x/>]]></flickr></album></slideshow>)"))
        << xml.toStdString();
    const auto doc = parseXML(xml.toUtf8());
    ASSERT_TRUE(doc);
    // The path is root, preferences, its next sibling album, then the album's first child. It
    // relies on the file being one line, since whitespace between tags would add text nodes and
    // shift the steps.
    xmlNode *flickr = xmlDocGetRootElement(doc.get())->children->next->children;
    ASSERT_TRUE(flickr && xmlStrEqual(flickr->name, BAD_CAST "flickr"));
    // The content of both sections is joined into one newly allocated string, which gives back the
    // address as it was set. The caller frees it.
    xmlChar *text = xmlNodeGetContent(flickr);
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char *>(text)), "http://127.0.0.1/feed?a=1&b=]]><x/>");
    xmlFree(text);

    // The page body: every occurrence of the five placeholders.
    EXPECT_EQ(QMPhotoSlideshow::page("%slideshow_charset% %slideshow_background_color% %slideshow_swf_location% "
                                     "%slideshow_width%x%slideshow_height% %slideshow_width%",
                                     "photos_files", 460, 320),
              "iso-8859-1 #666666 photos_files/slideshow.swf 460x320 460");
}

TEST(PhotoSlideshowText, TheMusicWellsRule)
{
    qmtest::TempDir dir;
    qmtest::writeFile(dir.file("Song.MP3"), "ID3");
    qmtest::writeFile(dir.file("id_rsa"), "private");
    qmtest::writeFile(dir.file("Tune.wav"), "RIFF");
    QDir().mkpath(dir.file("Folder.mp3"));
    // The link points at a file that is accepted under its own name, so its refusal below can come
    // only from its being a link.
    QFile::link(dir.file("Song.MP3"), dir.file("Link.mp3"));
    // The extension is compared without regard to case, so "Song.MP3" passes. A folder with the
    // right extension, a link and a missing file are refused, so the name alone is not enough.
    for (const auto &[name, accepted] : std::vector<std::pair<QString, bool>>{
             {"Song.MP3", true}, {"id_rsa", false}, {"Tune.wav", false}, {"Folder.mp3", false}, {"Link.mp3", false},
             {"Missing.mp3", false}})
        EXPECT_EQ(QMPhotoSlideshow::isAcceptableMusicFile(dir.file(name)), accepted) << name.toStdString();
    EXPECT_FALSE(QMPhotoSlideshow::isAcceptableMusicFile(QString()));
}

// Each test gets its own temporary folder for photos and cache. The usual order is slideshow(),
// then contentHTML(), which writes the run's files, then the list of extra files and
// configurationOf().
class PhotoSlideshow : public ::testing::Test {
protected:
    void SetUp() override
    {
        snapshelftest::useBundle();
        // The cache root is static and shared by the whole process. It is pointed into this test's
        // folder here and set back in TearDown.
        QMPhotoCache::setDefaultRoot(dir.file("cache"));
        QDir().mkpath(dir.file("photos"));
    }
    void TearDown() override
    {
        // The writer is static as well. Without the reset, the failing one installed by a test
        // would also serve the tests that run after it.
        QMPhotoPlugin::setImagePageWriter(nullptr);
        QMPhotoCache::setDefaultRoot(QString());
    }

    // A slideshow page "abc" whose user album holds photos named `photos`.
    std::shared_ptr<QMPhotoPlugin> slideshow(const QStringList &photos)
    {
        auto plugin = std::make_shared<QMPhotoPlugin>();
        // The ID is the prefix of the exported names: the first photo becomes "abc-1000-full.jpg"
        // and the second "abc-1001-full.jpg".
        plugin->setUniqueID("abc");
        plugin->setAlbumOutputSyle(1);
        // Photos are added to the current album, so the album has to be selected before the loop.
        plugin->selectAlbum(plugin->albums().first());
        plugin->albums().first()->setName("Tom & Jerry");
        for (const QString &name : photos)
            plugin->addImageToCurrentAlbumFromFile(snapshelftest::savePhoto(dir.file("photos/" + name), 400, 300), -1);
        return plugin;
    }
    QString configurationOf(const QMPhotoPlugin &plugin)
    {
        // The file exists only after a run has written it, so call this after contentHTML().
        return QString::fromUtf8(qmtest::readFile(*plugin.tempDirectory() + "/monoslideshow.xml"));
    }
    QByteArray bundleFile(const QString &name)
    {
        // The bytes come from the source tree, which makes them an independent reference for what
        // the run copies and inlines.
        return qmtest::readFile(qmtest::sourcePath("Plugins/Snapshelf/Resources/" + name));
    }

    PluginTestEnvironment environment;
    qmtest::TempDir dir;
};

TEST_F(PhotoSlideshow, ARunWritesTheConfigurationPlayerAndFullImagesOnly)
{
    auto plugin = slideshow({"A.jpg", "B & C.jpg"});
    // Both times lie outside their ranges on purpose. The run has to use 0.1 and 86400 and later
    // store them in the page.
    plugin->setSlideshowTransitionSpeed(0.05f);
    plugin->setSlideshowImagePause(100000.0f);
    int changes = 0;
    // The observer is tied to this plug-in and counts its change notifications, so the test can
    // tell when the write-back happens.
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        kQMPluginChangedNotification, QVariant::fromValue(static_cast<QObject *>(plugin.get())),
        [&changes](const platform::Notification &) { ++changes; });

    const QString body = plugin->contentHTML(exportParams("iso-8859-1")).toString();
    // The expected body is built from the bundle's template with the size 460 by 320, which this
    // page has without any size being set.
    EXPECT_EQ(body, QMPhotoSlideshow::page(QString::fromUtf8(bundleFile("SlideShowTemplate.html")), "photos_files", 460, 320));
    EXPECT_TRUE(body.contains(R"(data-player="photos_files/slideshow.swf")"));
    // Only the full pictures are listed, with no thumbnails or photo pages, followed by the
    // configuration and the player.
    EXPECT_EQ(names(plugin->extraFilesNeededInExportFolder(exportParams())),
              QStringList({"abc-1000-full.jpg", "abc-1001-full.jpg", "monoslideshow.xml", "slideshow.swf"}));
    EXPECT_TRUE(environment.alerts->shown().empty()) << environment.alerts->shown().front().message.toStdString();

    // The declaration still names iso-8859-1 although the extra files were asked for with utf-8,
    // so it is the content call that decides what the configuration holds.
    const QString xml = configurationOf(*plugin);
    EXPECT_TRUE(xml.startsWith(R"(<?xml version="1.0" encoding="iso-8859-1"?><slideshow><preferences backgroundColor="000000" )"
                               R"(showControls="true" controlAutoHide="true" showImageInfo="never" imageTransition="blend" )"
                               R"(imageTransitionTime="0.1" imageScaleMode="scaleToFill" imagePause="86400.0" showLoadingIcon="true"/>)"
                               R"(<album id="Tom &#x26; Jerry" title="Tom &#x26; Jerry" description="" waitForSound="false">)"
                               R"(<img src="abc-1000-full.jpg" title="A" description="A" />)"
                               R"(<img src="abc-1001-full.jpg" title="B &#x26; C" description="B &#x26; C" />)"))
        << xml.toStdString();
    EXPECT_TRUE(parseXML(xml.toUtf8()));

    // The player is our script: the page carries the same source inline.
    const QByteArray player = bundleFile("slideshow.swf");
    EXPECT_EQ(qmtest::readFile(*plugin->tempDirectory() + "/slideshow.swf"), player);
    // The closing marker follows the player's last byte directly. The player's source must not
    // contain "]]>", as that would end the section early and break the page.
    EXPECT_TRUE(body.contains("//<![CDATA[\n" + QString::fromUtf8(player) + "//]]>\n</script>"));

    // The clamped times are the settings now, and the page is marked.
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(qmtest::waitUntil([&] { return plugin->snapshot().slideshowImagePause == 86400.0f; }));
    EXPECT_EQ(plugin->snapshot().slideshowTransitionSpeed, 0.1f);
    // The number of notifications is left open, since two settings change and only the marking of
    // the page matters.
    EXPECT_GE(changes, 1);
}

TEST_F(PhotoSlideshow, TheFeedRunsWithoutPicturesOrJobs)
{
    // The album has no pictures at all, so a body with a player proves that the feed does not
    // depend on them.
    auto plugin = slideshow({});
    plugin->setSlideshowUseFlickr(true);
    const QString body = plugin->contentHTML(exportParams()).toString();
    EXPECT_TRUE(body.contains(R"(data-player="photos_files/slideshow.swf")"));
    EXPECT_EQ(names(plugin->extraFilesNeededInExportFolder(exportParams())), QStringList({"monoslideshow.xml", "slideshow.swf"}));
    // No address was set, so the one in the snapshot is the page's default. Comparing with the
    // snapshot keeps the test independent of what that address is.
    EXPECT_TRUE(configurationOf(*plugin).endsWith(
        "<flickr><![CDATA[" + plugin->snapshot().slideshowFlickrURL.value() + "]]></flickr></album></slideshow>"));

    // Selected pictures are not used either.
    auto withPhotos = slideshow({"A.jpg"});
    withPhotos->setSlideshowUseFlickr(true);
    withPhotos->contentHTML(exportParams());
    // The album has a picture this time, yet the list is the same two files: feed mode exports no
    // "abc-1000-full.jpg".
    EXPECT_EQ(names(withPhotos->extraFilesNeededInExportFolder(exportParams())), QStringList({"monoslideshow.xml", "slideshow.swf"}));
    EXPECT_TRUE(environment.alerts->shown().empty());
}

TEST_F(PhotoSlideshow, MusicIsCopiedOnlyWhenTheWellWouldTakeIt)
{
    qmtest::writeFile(dir.file("Song.MP3"), "ID3 music");
    qmtest::writeFile(dir.file("id_rsa"), "private key");
    qmtest::writeFile(dir.file("Tune.wav"), "RIFF");
    QDir().mkpath(dir.file("Folder.mp3"));
    // The link carries an accepted extension but leads to a file that is not music. Following it
    // would copy that file into the exported site.
    QFile::link(dir.file("id_rsa"), dir.file("Key.mp3"));
    struct Case {
        const char *file;
        const char *attributes;  // what stands before showLoadingIcon
        QStringList copied;
    };
    // A refused file that exists still gives the volume, but no backgroundMusic. Having imagePause
    // directly before the volume proves that nothing stands between them. A missing file gives
    // neither attribute.
    for (const Case &c : std::vector<Case>{
             {"Song.MP3", R"(backgroundMusic="Song.MP3" backgroundMusicVolume="50" )", {"Song.MP3"}},
             {"id_rsa", R"(imagePause="3.0" backgroundMusicVolume="50" )", {}},
             {"Key.mp3", R"(imagePause="3.0" backgroundMusicVolume="50" )", {}},
             {"Folder.mp3", R"(imagePause="3.0" backgroundMusicVolume="50" )", {}},
             {"Tune.wav", R"(imagePause="3.0" backgroundMusicVolume="50" )", {}},
             {"Missing.mp3", R"(imagePause="3.0" )", {}},
         }) {
        SCOPED_TRACE(c.file);
        auto plugin = slideshow({});
        // Feed mode needs no pictures, so the music is the one thing that can add to the usual two
        // files.
        plugin->setSlideshowUseFlickr(true);
        // The setter takes whatever path it is given. The rule is applied during the run, which is
        // what this test checks.
        plugin->setMusicFile(dir.file(c.file));
        plugin->contentHTML(exportParams());
        EXPECT_TRUE(configurationOf(*plugin).contains(QString::fromUtf8(c.attributes) + "showLoadingIcon=\"true\"/>"))
            << configurationOf(*plugin).toStdString();
        QStringList extra = names(plugin->extraFilesNeededInExportFolder(exportParams()));
        // With the two usual files taken out, what remains must be the copied music or nothing.
        extra.removeAll("monoslideshow.xml");
        extra.removeAll("slideshow.swf");
        EXPECT_EQ(extra, c.copied);
        if (!c.copied.isEmpty()) {
            EXPECT_EQ(qmtest::readFile(*plugin->tempDirectory() + "/Song.MP3"), "ID3 music");
        }
        // The stored path stays.
        EXPECT_EQ(plugin->snapshot().musicFile, dir.file(c.file));
    }
    // Refused music is left out quietly and does not count as an export error.
    EXPECT_TRUE(environment.alerts->shown().empty());
}

TEST_F(PhotoSlideshow, AConfigurationThatCannotBeWrittenReachesTheAlert)
{
    auto plugin = slideshow({"A.jpg", "B.jpg"});
    // Tests run as root, so the write fails by injection.
    QMPhotoPlugin::setImagePageWriter([](const QString &path, const QByteArray &bytes) -> platform::MaybeError {
        // Only the configuration's write fails. Other paths go to the real writer, so the rest of
        // the run behaves as usual.
        if (path.endsWith("/monoslideshow.xml"))
            return platform::Error::make(QStringLiteral("test"), 28, QStringLiteral("Disk full"));
        return platform::writeFileAtomically(path, bytes);
    });
    // Without a configuration the page gets no body. An answer without a value also reads as an
    // empty string here.
    EXPECT_EQ(plugin->contentHTML(exportParams()).toString(), "");
    // The pictures still export.
    EXPECT_EQ(names(plugin->extraFilesNeededInExportFolder(exportParams())), QStringList({"abc-1000-full.jpg", "abc-1001-full.jpg"}));
    // The alert arrives after the calls return, so the test waits for it. The assertion also
    // guards front() below against an empty list.
    ASSERT_TRUE(qmtest::waitUntil([&] { return environment.alerts->shown().size() == 1; }));
    const platform::Alert alert = environment.alerts->shown().front();
    EXPECT_EQ(alert.title, "Photo Export Errors");
    // A single failure gives the singular sentence and one line, even though two pictures were
    // part of the same run.
    EXPECT_EQ(alert.message, "There was one error during the export:\n\nError exporting slideshow.xml\n");
}

TEST_F(PhotoSlideshow, ThePageWithItsInlinePlayerIsCleanInEveryBuiltInTheme)
{
    QMPhotoPlugin::registerBundleClass();
    const QStringList themes = exporttest::builtInThemePackages();
    // An empty list would let the loop pass without checking anything.
    ASSERT_FALSE(themes.isEmpty());
    auto photos = slideshow({"A.jpg"});
    for (const QString &path : themes) {
        SCOPED_TRACE(path.toStdString());
        QMTheme theme(path);
        exporttest::Site site(QMExportTheme::fromTheme(theme));
        // The ampersand in the title makes each theme prove that it escapes the page's name.
        site.addPlugin("abc", "Photos & more", photos);
        qmtest::TempDir out;
        QMExporter exporter(site.document.get());
        ASSERT_TRUE(exporter.exportSite(site.document->makeSnapshot(), {}, out.file("site"), "export"));
        // The filter matches pages and the player, and the extension sorts each hit into its list.
        // One page is expected because a slideshow exports no page for each photo.
        QStringList pages, players;
        for (QDirIterator it(out.file("site"), {"*.html", "slideshow.swf"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            (it.next().endsWith(".html") ? pages : players) << it.filePath();
        ASSERT_EQ(pages.size(), 1) << pages.join(", ").toStdString();
        ASSERT_EQ(players.size(), 1);
        // The configuration has to lie in the same folder as the player.
        EXPECT_TRUE(QFile::exists(QFileInfo(players.first()).absolutePath() + "/monoslideshow.xml"));
        EXPECT_TRUE(QString::fromUtf8(qmtest::readFile(pages.first())).contains(QString::fromUtf8(bundleFile("slideshow.swf"))));
        exporttest::expectCleanXHTML(pages);
    }
}
