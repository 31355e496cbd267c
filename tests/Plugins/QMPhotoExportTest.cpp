// The photo album's export: names, navigation, thumbnail blocks, image pages and
// the EXIF block against golden text; runs over real photos (rendered pictures
// read back with libvips and exiv2, pages checked by Tidy and libxml2), the
// faults of a run in one alert, and the album's internal links.

#include "ExportTestSupport.h"
#include "PluginTestSupport.h"
#include "MovieClip.h"
#include "SnapshelfFixtures.h"

#include "QMPhotoExport.h"
#include "QMPhotoPlugin.h"
#include "QMStyledPlugin.h"

#include "QMExportTheme.h"
#include "QMExporter.h"
#include "QMHTMLRendering.h"
#include "QMPage.h"
#include "QMTheme.h"
#include "QMThemeManager.h"
#include "QMLink.h"
#include "StyledTextFixtures.h"

#include "QMAbstractPlugin.h"
#include "Platform/Log.h"
#include "Platform/Files.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The parameters an export passes to the plugin. The name comes back in the home link of the image
// pages as "../index.html", and the files folder name is the prefix of the gallery's links and
// thumbnails. The charset is used both for the XML declaration and for the bytes of the image
// pages.
QVariantMap exportParams(const QString &charset = "utf-8")
{
    return {{"name", "index.html"}, {"title", "Trips"}, {"filesfoldername", "index_files"}, {"FilenameExt", "html"},
            {"mode", "export"}, {"attributes", QVariantMap{{"charset", charset}, {"xmlDecl", true}}}};
}

// Drops the folders but keeps the order, so a comparison with a literal list also checks the order
// in which the plugin hands over its files.
QStringList names(const QVariantList &files)
{
    QStringList out;
    for (const QVariant &file : files)
        out << QFileInfo(file.toString()).fileName();
    return out;
}

// The size as stored, before any EXIF orientation is applied. libvips opens files lazily, so this
// does not show that the pixels decode.
QSize pixelSize(const QString &path)
{
    const vips::VImage image = vips::VImage::new_from_file(QFile::encodeName(path).constData());
    return QSize(image.width(), image.height());
}

// Every file below `folder` but the hidden ones (the manifest holds dates), by relative path.
QMap<QString, QByteArray> siteFiles(const QString &folder)
{
    // A sorted map makes two sites comparable whatever order the directory iterator returns, and
    // lets keys() be compared with a literal list.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), qmtest::readFile(path));
    }
    return files;
}

// Counts without opening anything, because it is polled while another process is still writing
// into the folder.
qsizetype filesBelow(const QString &folder)
{
    qsizetype count = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++count;
    return count;
}

// exifData() is empty until readMetadata() has run. Without that call the checks for stripped
// metadata would pass for any picture.
bool hasExif(const QString &path)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    return !image->exifData().empty();
}

// Gives each test its own folder for photos and cache, and an environment whose alerts can be
// counted. The cache root, the readable check and the page writer are static settings shared by
// the whole process, so a test may replace them freely but TearDown has to put them back.
class PhotoExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        snapshelftest::useBundle();
        QMPhotoCache::setDefaultRoot(dir.file("cache"));
        QDir().mkpath(dir.file("photos"));
    }
    // GoogleTest also runs this after a fatal assertion. The hooks must go here, since some
    // capture locals of the test body by reference, and those are gone once the body has returned.
    void TearDown() override
    {
        QMPhotoPlugin::setImagePageWriter(nullptr);
        QMPhotoCache::setReadableCheck(nullptr);
        QMPhotoCache::setDefaultRoot(QString());
    }

    // A page "abc" whose user album holds `photos`, in order.
    std::shared_ptr<QMPhotoPlugin> album(const QStringList &photos)
    {
        // The unique ID becomes the prefix of the exported names, as in "abc-1000-full.jpg". The
        // first album is the user's own and is there before any library has been loaded.
        auto plugin = std::make_shared<QMPhotoPlugin>();
        plugin->setUniqueID("abc");
        plugin->selectAlbum(plugin->albums().first());
        for (const QString &photo : photos)
            plugin->addImageToCurrentAlbumFromFile(photo, -1);
        return plugin;
    }
    // The orientation is the EXIF value. With 6 the stored pixels lie on their side, so a 400 x
    // 300 file is meant to be seen as 300 x 400.
    QString photo(const QString &name, int width = 400, int height = 300, int orientation = 0)
    {
        return snapshelftest::savePhoto(dir.file("photos/" + name), width, height, orientation);
    }
    // For plugins that have a temporary folder, as the optional is dereferenced. cleanPath removes
    // a trailing slash, so callers can append "/" and a name.
    QString folderOf(const QMPhotoPlugin &plugin) { return QDir::cleanPath(*plugin.tempDirectory()); }

    PluginTestEnvironment environment;
    qmtest::TempDir dir;
};

}  // namespace

TEST(PhotoExportText, NamesAndNavigation)
{
    // The number is the position plus 1000, so position 2 gives 1002. The fixed width makes names
    // sort in album order, up to position 8999. The extension keeps its case.
    EXPECT_EQ(QMPhotoExport::fileName("abc", 2, "full", "MOV"), "abc-1002-full.MOV");
    EXPECT_EQ(QMPhotoExport::imagePageBase("abc", 2), "abc-1002-full");
    // Four settings from 0 to 3 have a value of their own. One outside that range, here 7, gets
    // the same 768 as setting 1.
    for (const auto &[quality, compressor] : std::vector<std::pair<int, int>>{{0, 1024}, {1, 768}, {2, 512}, {3, 256}, {7, 768}})
        EXPECT_EQ(QMPhotoExport::compressorQuality(quality), compressor) << quality;

    const QMPhotoExport::Navigation texts{"index.html", "Home", "Previous", "Next"};
    const QStringList three{"abc-1000-full.html", "abc-1001-full.html", "abc-1002-full.html"};
    // The index is a position in pages. The first page has no link back and the last none forward.
    // A single page has just the home link, still followed by its separator. Home is one folder up
    // because image pages lie in the files folder.
    struct Case {
        QStringList pages;
        qsizetype index;
        const char *links;
    };
    for (const Case &c : std::vector<Case>{
             {three, 0, R"(<a href="../index.html">Home</a> | <a href="abc-1001-full.html">Next</a>)"},
             {three, 1, R"(<a href="../index.html">Home</a> | <a href="abc-1000-full.html">Previous</a> | <a href="abc-1002-full.html">Next</a>)"},
             {three, 2, R"(<a href="../index.html">Home</a> | <a href="abc-1001-full.html">Previous</a>)"},
             {{"abc-1000-full.html"}, 0, R"(<a href="../index.html">Home</a> | )"},
         })
        EXPECT_EQ(QMPhotoExport::navigationLinks(texts, c.pages, c.index), c.links) << c.index;
    // The home text may be a title with a bare "&".
    EXPECT_EQ(QMPhotoExport::navigationLinks({"index.html", "Tom & Jerry", "P", "N"}, {"a.html"}, 0),
              R"(<a href="../index.html">Tom &amp; Jerry</a> | )");
}

TEST(PhotoExportText, ThumbnailBlocksAndPageBoxes)
{
    // The alternative text is plain text and is escaped whole, quotes included. The caption may
    // carry markup: its bare "&" is escaped but the b element stays. A square thumbnail is 128 x
    // 128 whatever the shape of the bounds.
    QMPhotoExport::Thumbnail t{"index_files", "abc-1000-full.html", "abc-1000-thumb.jpg", "Tom & Jerry \"1\"",
                               "Tom & <b>Jerry</b>", QRectF(0, 0, 400, 300), 128.0f, true, 1};
    EXPECT_EQ(QMPhotoExport::thumbnailBlock(t),
              "<div class=\"thumbnail-wrap\" style=\"width:128px; height:128px;\">\n"
              "<div class=\"thumbnail-frame\" style=\"width:128px;\">\n"
              "<a href=\"index_files/abc-1000-full.html\"><img src=\"index_files/abc-1000-thumb.jpg\" alt=\"Tom &amp; Jerry &quot;1&quot;\" width=\"128\" height=\"128\"/></a>\n"
              "<p class=\"thumbnail-caption\">Tom &amp; <b>Jerry</b></p>\n"
              "</div>\n</div>\n\n");
    // Not square, the picture is fitted into the 128 box: 300 x 400 is scaled by 128 / 400, which
    // gives 96 x 128. The surrounding elements keep their full size, and captions mode 0 drops the
    // caption paragraph.
    t.square = false;
    t.captionsMode = 0;
    t.bounds = QRectF(0, 0, 300, 400);
    EXPECT_EQ(QMPhotoExport::thumbnailBlock(t),
              "<div class=\"thumbnail-wrap\" style=\"width:128px; height:128px;\">\n"
              "<div class=\"thumbnail-frame\" style=\"width:128px;\">\n"
              "<a href=\"index_files/abc-1000-full.html\"><img src=\"index_files/abc-1000-thumb.jpg\" alt=\"Tom &amp; Jerry &quot;1&quot;\" width=\"96\" height=\"128\"/></a>\n"
              "</div>\n</div>\n\n");

    // With a maximum size the result is the box itself, not the fitted picture, which would be 640
    // x 426. Without one it is the picture's own size with the fractions cut off, so 3000.7
    // becomes 3000.
    EXPECT_EQ(QMPhotoExport::pageBox(QRectF(0, 0, 3000, 2000), true, 640, 480), QSizeF(640, 480));
    EXPECT_EQ(QMPhotoExport::pageBox(QRectF(0, 0, 3000.7, 2000.2), false, 640, 480), QSizeF(3000, 2000));
    // A side of 0 counts as off.
    EXPECT_EQ(QMPhotoExport::pageBox(QRectF(0, 0, 300, 200), true, 0, 480), QSizeF(300, 200));

    // The movie's name is text from outside inside a script string.
    EXPECT_EQ(QMPhotoExport::movieEmbed("abc-1003-full.MOV", 640, 480),
              "<!-- Movie code starts !-->\n<div class=\"movie-frame\">\n"
              "<script language=\"JavaScript\" type=\"text/javascript\">\n"
              "QT_WriteOBJECT_XHTML('abc-1003-full.MOV', '640', '496', '', 'autoplay', 'true' );\n</script>\n"
              "</div>\n<!-- Movie code ends !-->\n");
    // A quote would end the script string, so it gets a backslash. "<" and "&" have a meaning to
    // the HTML or XML parser even inside a script, so they become \x3C and \x26, which the script
    // reads back as the same characters.
    EXPECT_TRUE(QMPhotoExport::movieEmbed("it's <&>.mov", 1, 1).contains("QT_WriteOBJECT_XHTML('it\\'s \\x3C\\x26>.mov'"));

    EXPECT_EQ(QMPhotoExport::xmlDeclaration(exportParams("shift_jis")), R"(<?xml version="1.0" encoding="shift_jis"?>)");
    // The charset alone is not enough: without xmlDecl in the attributes the declaration is an
    // empty string.
    EXPECT_EQ(QMPhotoExport::xmlDeclaration({{"attributes", QVariantMap{{"charset", "utf-8"}}}}), "");
}

TEST(PhotoExportText, ExifBlockWithAndWithoutMissingTags)
{
    snapshelftest::useBundle();
    QMPhotoEXIFInfoList entries;
    QStringList shown;
    // Goes through the property-list form to get entries of its own, because enabling tags on the
    // shared factory entries would change them for the other tests.
    for (const auto &entry : QMPhotoEXIF::factoryDefaultExifKeys()) {
        auto copy = QMPhotoEXIFInfo::createWithPersistentForm(entry->propertyListForm());
        const QString key = copy->exifKey();
        // FocalLength is enabled but absent from the map below, which makes it the missing tag of
        // this test. QMImageDimensions is built from the two pixel tags, which are not enabled
        // themselves and so get no paragraph of their own.
        copy->setExifEnabled(key == "ExposureTime" || key == "FNumber" || key == "FocalLength" || key == "UserComment"
                             || key == "QMImageDimensions");
        entries << copy;
    }
    // The expected text takes its labels from the entries, so it stays right when a display name
    // changes.
    auto label = [&entries](const QString &key) {
        for (const auto &e : entries)
            if (e->exifKey() == key)
                return e->exifDisplayName();
        return QString();
    };
    // The comment stands for text from inside a photo. Its markup has to reach the page as visible
    // characters, not as a script element.
    const QVariantMap exif{{"ExposureTime", 0.004}, {"FNumber", 2.8}, {"PixelXDimension", 3072}, {"PixelYDimension", 2304},
                           {"UserComment", "<script>alert(1)</script> & \"x\""}};
    const QString present = QStringLiteral("<p class=\"exif-exposure-time\">%1: 1/250</p><p class=\"exif-f-number\">%2: 2.80</p>")
                                .arg(label("ExposureTime"), label("FNumber"));
    const QString comment = QStringLiteral("<p class=\"exif-user-comment\">%1: &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;</p>")
                                .arg(label("UserComment"));
    const QString dimensions = QStringLiteral("<p class=\"exif-dimensions\">%1: 3072 x 2304</p>").arg(label("QMImageDimensions"));
    // Paragraphs follow the order of the entries, not that of the map, which is why the comment
    // comes before the dimensions.
    EXPECT_EQ(QMPhotoExport::exifBlock(entries, exif, false), "<div class=\"exif-data\">" + present + comment + dimensions + "</div>");
    // With missing tags shown, FocalLength appears at its place in the list with its label and an
    // empty value.
    EXPECT_EQ(QMPhotoExport::exifBlock(entries, exif, true),
              "<div class=\"exif-data\">" + present
                  + QStringLiteral("<p class=\"exif-focal-length\">%1: </p>").arg(label("FocalLength")) + comment + dimensions + "</div>");
    // A picture without any EXIF map gets no block, not even the empty wrapper.
    EXPECT_EQ(QMPhotoExport::exifBlock(entries, std::nullopt, false), "");
}

TEST_F(PhotoExport, GalleryPagesAndPicturesOfOneRun)
{
    // One picture larger than the 640 x 480 page box, one lying on its side and one smaller than
    // the box, with a name that needs escaping.
    const QString big = photo("Big.jpg", 3000, 2000);
    const QString turned = photo("Turned.jpg", 400, 300, 6);
    const QString tom = photo("Tom & Jerry.jpg", 200, 100);
    auto plugin = album({big, turned, tom});
    plugin->setShowExifTags(true);
    // The body comes first: contentHTML writes pages and pictures into the temporary folder, and
    // extraFilesNeededInExportFolder is then asked for what that run left to publish.
    const QString body = plugin->contentHTML(exportParams()).toString();
    EXPECT_TRUE(environment.alerts->shown().empty());
    EXPECT_TRUE(body.startsWith("<div class=\"album-title\">"));
    EXPECT_TRUE(body.endsWith("</div> <!--End album wrapper -->\n"));
    EXPECT_TRUE(body.contains("<a href=\"index_files/abc-1002-full.html\"><img src=\"index_files/abc-1002-thumb.jpg\" "
                              "alt=\"Tom &amp; Jerry\" width=\"128\" height=\"128\"/></a>\n"
                              "<p class=\"thumbnail-caption\">Tom &amp; Jerry</p>"))
        << body.toStdString();

    const QVariantList files = *plugin->extraFilesNeededInExportFolder(exportParams());
    // Three files for each picture, its page, the full picture and the thumbnail, in sorted order.
    EXPECT_EQ(names(files), QStringList({"abc-1000-full.html", "abc-1000-full.jpg", "abc-1000-thumb.jpg", "abc-1001-full.html",
                                         "abc-1001-full.jpg", "abc-1001-thumb.jpg", "abc-1002-full.html", "abc-1002-full.jpg",
                                         "abc-1002-thumb.jpg"}));
    const QString folder = folderOf(*plugin);
    const QString first = QString::fromUtf8(qmtest::readFile(folder + "/abc-1000-full.html"));
    EXPECT_TRUE(first.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE")) << first.toStdString();
    // The page announces the fitted size: 2000 * 640 / 3000 is 426.67, cut to 426.
    EXPECT_TRUE(first.contains("src=\"abc-1000-full.jpg\" alt=\"\" width=\"640\" height=\"426\""));
    EXPECT_TRUE(first.contains(R"(<a href="../index.html">Home</a> | <a href="abc-1001-full.html">Next</a>)"));
    EXPECT_TRUE(QString::fromUtf8(qmtest::readFile(folder + "/abc-1002-full.html")).contains("<p class=\"photo-caption\">Tom &amp; Jerry</p>"));
    for (const char *page : {"abc-1000-full.html", "abc-1001-full.html", "abc-1002-full.html"})
        exporttest::expectCleanXHTML(folder + "/" + QString::fromUtf8(page));

    // Rendered pictures: the sizes the pages announce, upright, no metadata.
    EXPECT_EQ(pixelSize(folder + "/abc-1000-full.jpg").width(), 640);
    EXPECT_EQ(pixelSize(folder + "/abc-1000-thumb.jpg"), QSize(128, 128));
    // Turned.jpg is stored as 400 x 300 with orientation 6. The rendered file carries no EXIF for
    // a viewer to go by, so its pixels themselves have to be taller than wide.
    const QSize upright = pixelSize(folder + "/abc-1001-full.jpg");
    EXPECT_LT(upright.width(), upright.height());
    for (const char *name : {"abc-1000-full.jpg", "abc-1001-full.jpg", "abc-1001-thumb.jpg"})
        EXPECT_FALSE(hasExif(folder + "/" + QString::fromUtf8(name))) << name;

    // A second run of the unchanged album hands over equal files.
    QByteArray before = qmtest::readFile(folder + "/abc-1001-full.jpg");
    // The temporary folder is the same one, so the bytes read before are compared with those the
    // second run left there.
    plugin->contentHTML(exportParams());
    EXPECT_EQ(qmtest::readFile(folder + "/abc-1001-full.jpg"), before);

    // Nothing selected: the folder is emptied, the body is "".
    for (const auto &image : plugin->arrangedImages())
        image->setEnabled(false);
    EXPECT_EQ(plugin->contentHTML(exportParams()).toString(), "");
    // The list is there but empty, which is different from having no value.
    EXPECT_TRUE(plugin->extraFilesNeededInExportFolder(exportParams())->isEmpty());
}

TEST_F(PhotoExport, BestQualityWithoutMaximumSizeCopiesTheSourceBytes)
{
    const QString source = photo("Tagged.jpg", 300, 200, 6);
    auto plugin = album({source});
    // Both settings are needed for a plain copy. A maximum size would require a new rendering, and
    // so would a lower quality.
    plugin->setExportQualityString(QStringLiteral("Best"));
    plugin->setMaxSizeEnabled(false);
    plugin->contentHTML(exportParams());
    const QString full = folderOf(*plugin) + "/abc-1000-full.jpg";
    // Equal bytes mean that the tags survive too, orientation included. This path neither turns
    // the picture nor strips its metadata, unlike the rendered ones.
    EXPECT_EQ(qmtest::readFile(full), qmtest::readFile(source));
    EXPECT_TRUE(hasExif(full));
}

TEST_F(PhotoExport, ImagePagesInThePageCharset)
{
    // The caption fits none of the charsets but UTF-8 as a whole: ISO-8859-1 has the accented
    // letter but not the two kanji, Shift_JIS has the kanji but not the letter. What a charset
    // lacks has to be written as a character reference.
    const QString caption = QStringLiteral("Caf\u00e9 \u6771\u4eac");
    auto plugin = album({photo(caption + ".jpg", 60, 40)});
    for (const char *charset : {"utf-8", "iso-8859-1", "shift_jis"}) {
        SCOPED_TRACE(charset);
        plugin->contentHTML(exportParams(charset));
        const QString page = folderOf(*plugin) + "/abc-1000-full.html";
        // Python decodes strictly, so a byte that is invalid in the announced charset ends the
        // script with an error. Unescaping then turns the character references back, and the
        // result must equal the caption in every charset.
        const qmtest::ProcessResult decoded = qmtest::runPython(
            "import sys, html; text = open(sys.argv[1], 'rb').read().decode(sys.argv[2]); "
            "sys.stdout.buffer.write(html.unescape(text.split('class=\"photo-caption\">')[1].split('<')[0]).encode('utf-8'))",
            {page, charset});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(decoded.out), caption);
    }
}

TEST_F(PhotoExport, FaultsReachOneAlertAndTheOtherPicturesExport)
{
    const QString good = photo("Good.jpg");
    const QString missing = photo("Missing.jpg");
    const QString empty = photo("Empty.jpg");
    const QString cut = snapshelftest::truncatedJPEG(dir.file("photos/Cut.jpg"));
    const QString locked = photo("Locked.jpg");
    const QString unwritten = photo("Unwritten.jpg");
    // The positions matter below: Good is 1000, Missing 1001, Empty 1002, Cut 1003, Locked 1004
    // and Unwritten 1005.
    auto plugin = album({good, missing, empty, cut, locked, unwritten});
    // A clean run first, whose files of the faulty entries must not be published again.
    QFile::remove(cut);
    // QFile::copy does not overwrite, so the truncated file had to be removed first. For the clean
    // run Cut.jpg is a whole picture.
    ASSERT_TRUE(QFile::copy(good, cut));
    plugin->contentHTML(exportParams());
    // Six pictures with three files each. These are the files that must not turn up again after
    // the second run.
    ASSERT_EQ(plugin->extraFilesNeededInExportFolder(exportParams())->size(), 18);
    QFile::remove(cut);
    snapshelftest::truncatedJPEG(cut);
    QFile::remove(missing);
    qmtest::writeFile(empty, QByteArray());
    // Root can read a file whatever its permissions, so the unreadable picture is simulated by
    // this check, which refuses the one path.
    QMPhotoCache::setReadableCheck([locked](const QString &path) { return path != locked; });
    // Tests run as root, so the page's write fails by injection.
    QMPhotoPlugin::setImagePageWriter([](const QString &path, const QByteArray &bytes) -> platform::MaybeError {
        // Fails for one page only. The other pages go through the real writer, so they are there
        // to be listed.
        if (path.endsWith("abc-1005-full.html"))
            return platform::Error::make(QStringLiteral("test"), 28, QStringLiteral("Disk full"));
        return platform::writeFileAtomically(path, bytes);
    });
    const QString body = plugin->contentHTML(exportParams()).toString();
    EXPECT_TRUE(body.contains("abc-1005-thumb.jpg"));  // the body holds every picture

    // Good keeps its three files. Missing, Empty, Cut and Locked keep their page but have no
    // picture or thumbnail, even though the first run had made them. The last one, whose page
    // could not be written, publishes nothing. That makes 3 + 4 files.
    const QStringList files = names(*plugin->extraFilesNeededInExportFolder(exportParams()));
    EXPECT_EQ(files, QStringList({"abc-1000-full.html", "abc-1000-full.jpg", "abc-1000-thumb.jpg", "abc-1001-full.html",
                                  "abc-1002-full.html", "abc-1003-full.html", "abc-1004-full.html"}));

    // The alert arrives by way of the event loop after contentHTML has returned, so the test has
    // to wait for it.
    ASSERT_TRUE(qmtest::waitUntil([&] { return environment.alerts->shown().size() == 1; }));
    const platform::Alert alert = environment.alerts->shown().front();
    EXPECT_EQ(alert.title, "Photo Export Errors");
    EXPECT_TRUE(alert.message.startsWith("There were 5 errors during the export:\n\n")) << alert.message.toStdString();
    // One text for each of the five faults. For the truncated picture just its name is looked for,
    // not the wording of the decoder's message.
    for (const char *reason : {"Image file is missing", "Image file is empty", "Image file cannot be read", "Cut",
                               "Error exporting html abc-1005-full.html"})
        EXPECT_TRUE(alert.message.contains(reason)) << reason;
}

TEST_F(PhotoExport, CancelAfterTwoOfFiveKeepsTheBodyAndShowsNoAlert)
{
    QStringList photos;
    for (int i = 0; i < 5; ++i)
        photos << photo(QStringLiteral("P%1.jpg").arg(i), 40, 30);
    auto plugin = album(photos);
    // Without parallel work the checks come one after another, so the third call means the same in
    // every run and the plain int counter is not shared between threads.
    plugin->setEnableMPSupport(false);
    int looked = 0;
    // Cancels from inside the run, at the third check. It still answers true, so cancelling is the
    // only thing that can stop the export and no fault is recorded.
    QMPhotoCache::setReadableCheck([&looked, &plugin](const QString &) {
        if (++looked == 3)
            plugin->cancelExport();
        return true;
    });
    // Has to exist before the run, as it collects the lines logged from here on.
    platform::LogCapture log;
    const QString body = plugin->contentHTML(exportParams()).toString();
    // The last thumbnail is in the body although its picture was not exported: the body does not
    // depend on how far the rendering got.
    EXPECT_TRUE(body.contains("abc-1004-thumb.jpg"));
    EXPECT_TRUE(log.lines().contains("Photo Album: Export was cancelled"));
    // Alerts come through the event loop. Without this call the next check could pass merely
    // because an alert was still waiting.
    QCoreApplication::processEvents();
    EXPECT_TRUE(environment.alerts->shown().empty());
    EXPECT_FALSE(names(*plugin->extraFilesNeededInExportFolder(exportParams())).contains("abc-1004-full.jpg"));
}

TEST_F(PhotoExport, MissingLibraryStillExportsTheUserAlbumAndNothingStale)
{
    auto plugin = album({photo("A.jpg")});
    // Loading fails because the path does not exist, and the outcome records it as missing. The
    // user album is still there and can be selected.
    EXPECT_FALSE(plugin->loadiPhotoFromPath(dir.file("Gone/AlbumData.xml")));
    EXPECT_TRUE(plugin->loadOutcome().missing);
    plugin->selectAlbum(plugin->albums().first());
    // Left by an earlier run of a bigger album.
    qmtest::writeFile(folderOf(*plugin) + "/abc-1001-full.html", "old");
    EXPECT_TRUE(plugin->contentHTML(exportParams()).toString().contains("abc-1000-thumb.jpg"));
    // The temporary folder still held a page numbered 1001 before the run. An album of one picture
    // may publish 1000 only.
    EXPECT_EQ(names(*plugin->extraFilesNeededInExportFolder(exportParams())),
              QStringList({"abc-1000-full.html", "abc-1000-full.jpg", "abc-1000-thumb.jpg"}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(environment.alerts->shown().empty());
}

// The export child is killed while it renders, flushes or publishes: the next
// export reads the cache, every published picture decodes whole, and the target
// holds the old site or the new one.
TEST_F(PhotoExport, AnExportKilledAtRandomPointsLeavesTheOldSiteOrTheNew)
{
    QStringList photos;
    // Pictures 0 and 4 get orientation 6, so the interrupted runs also include pictures that have
    // to be turned.
    for (int i = 0; i < 8; ++i)
        photos << photo(QStringLiteral("P%1.jpg").arg(i), 1600, 1200, i % 4 == 0 ? 6 : 0);
    // The old document holds the first three pictures and the new one all eight, so the two sites
    // differ in their number of files as well as in their content.
    const QString oldDocument = dir.file("old.qmsw"), newDocument = dir.file("new.qmsw");
    ASSERT_TRUE(saveAndReopen(album(photos.mid(0, 3)), oldDocument, "abc"));
    ASSERT_TRUE(saveAndReopen(album(photos), newDocument, "abc"));
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    // The child is a process of its own and does not see the cache root set in SetUp. This
    // variable puts its cache where the test can count the files and clear them.
    childEnvironment.insert("XDG_CACHE_HOME", dir.file("xdg"));
    // An ASSERT inside a lambda leaves just the lambda, not the test. The failure is still
    // recorded, but the caller carries on.
    const auto start = [&](QProcess &child, const QString &document, const QString &target) {
        child.setProcessEnvironment(childEnvironment);
        child.start(qmtest::childProgram("export"), {document, target, "export"});
        ASSERT_TRUE(child.waitForStarted());
    };
    const auto exportWhole = [&](const QString &document, const QString &target) {
        QProcess child;
        start(child, document, target);
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    };
    // An undisturbed export into a folder of its own gives the bytes of the new site, against
    // which every later state is compared.
    exportWhole(newDocument, dir.file("reference"));
    const QMap<QString, QByteArray> newSite = siteFiles(dir.file("reference"));
    const QString target = dir.file("site");
    exportWhole(oldDocument, target);
    const QMap<QString, QByteArray> oldSite = siteFiles(target);
    // If both sites were equal, the check for old or new after each kill would prove nothing.
    ASSERT_NE(oldSite, newSite);

    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // An empty cache makes the child render all the pictures again. With the renders of the
        // round before, it would have little left to be interrupted in.
        QDir(dir.file("xdg")).removeRecursively();
        // Killed once the cache holds a random number of renders (up to all 16 and the map).
        const qsizetype renders = QRandomGenerator::global()->bounded(18);
        QProcess child;
        start(child, newDocument, target);
        // A child that finishes early also ends the wait, since the count might then not be
        // reached any more. The result is ignored: the kill comes at whatever point the child has
        // got to.
        qmtest::waitUntil([&] { return filesBelow(dir.file("xdg")) >= renders || child.state() == QProcess::NotRunning; },
                          std::chrono::seconds(60));
        child.kill();  // SIGKILL
        // Waits until the process is really gone, so that the files are not looked at while it may
        // still write.
        child.waitForFinished();

        // The map of a cache may be absent, in which case the loop does nothing, but one that
        // exists must parse as a whole property list.
        QDirIterator maps(dir.file("xdg"), {"cache.plist"}, QDir::Files, QDirIterator::Subdirectories);
        while (maps.hasNext()) {
            const QString map = maps.next();
            EXPECT_TRUE(platform::plist::readFile(map).has_value()) << map.toStdString();
        }
        const QMap<QString, QByteArray> site = siteFiles(target);
        // Compares names and bytes, so a mixture fails too, such as new pages beside old pictures
        // or a file too few.
        EXPECT_TRUE(site == oldSite || site == newSite) << QStringList(site.keys()).join(", ").toStdString();
        for (auto it = site.begin(); it != site.end(); ++it) {
            if (!it.key().endsWith(".jpg"))
                continue;
            try {
                // Opening reads little more than the header. avg() forces all the pixels to be
                // decoded, and with "fail" set libvips raises an error for truncated data where it
                // would otherwise go on with what it has.
                vips::VImage::new_from_file(QFile::encodeName(target + "/" + it.key()).constData(),
                                            vips::VImage::option()->set("fail", true))
                    .avg();
            } catch (const vips::VError &error) {
                ADD_FAILURE() << it.key().toStdString() << ": " << error.what();
            }
        }
        // The next export goes on from what the killed one left.
        exportWhole(newDocument, target);
        EXPECT_EQ(siteFiles(target), newSite);
        // Puts the old site back as the starting point, so that the next round again has two
        // possible outcomes to tell apart.
        exportWhole(oldDocument, target);
    }
}

TEST_F(PhotoExport, NoTemporaryFolderPurgesNothingElse)
{
    auto plugin = album({photo("A.jpg")});
    plugin->setUniqueID("a/b");  // no folder can be made for it
    // Fatal, since with a folder in place the rest of the test would not exercise the case it is
    // about.
    ASSERT_FALSE(plugin->tempDirectory());
    const QString previous = QDir::currentPath();
    // An empty folder path would mean the current directory. Making that the test's own folder
    // shows whether a purge went there: the sentinel would be gone.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    qmtest::writeFile(dir.file("sentinel"), "keep");
    plugin->contentHTML(exportParams());
    EXPECT_TRUE(QFile::exists(dir.file("sentinel")));
    // Put back before the next ASSERT, which may return early. Otherwise later tests would run in
    // a directory that is deleted with this fixture.
    QDir::setCurrent(previous);
    ASSERT_TRUE(qmtest::waitUntil([&] { return environment.alerts->shown().size() == 1; }));
    EXPECT_TRUE(environment.alerts->shown().front().message.contains("Error exporting html"));
}

TEST_F(PhotoExport, InternalLinksNameTheExportedImagePages)
{
    const QString a = photo("A.jpg"), b = photo("B.jpg"), c = photo("C.jpg"), d = photo("D.jpg");
    // The keys skip 1233 on purpose of the checks below: a picture is looked up by its key, so
    // position and key must not be interchangeable. %1 to %4 are the paths of the four photos.
    QString library = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Application Version</key><string>6.0</string>
<key>Master Image List</key><dict>
<key>1230</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%1</string><key>Caption</key><string>A</string></dict>
<key>1231</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%2</string><key>Caption</key><string>B</string></dict>
<key>1232</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%3</string><key>Caption</key><string>C</string></dict>
<key>1234</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%4</string><key>Caption</key><string>Harbour</string></dict>
</dict>
<key>List of Albums</key><array>
<dict><key>AlbumName</key><string>Holidays</string><key>AlbumId</key><integer>7</integer>
<key>KeyList</key><array><string>1230</string><string>1231</string><string>1232</string><string>1234</string></array></dict>
</array></dict></plist>)").arg(a, b, c, d);
    QDir().mkpath(dir.file("Library"));
    qmtest::writeFile(dir.file("Library/AlbumData.xml"), library.toUtf8());
    auto plugin = std::make_shared<QMPhotoPlugin>();
    plugin->setUniqueID("abc");
    ASSERT_TRUE(plugin->loadiPhotoFromPath(dir.file("Library/AlbumData.xml")));
    const auto albums = plugin->albums();
    // The user album comes first, the library's Holidays second.
    ASSERT_EQ(albums.size(), 2);
    plugin->selectAlbum(albums[1]);
    // Disables picture 1231, which has to vanish from the list of links and from the numbering.
    albums[1]->images()[1]->setEnabled(false);

    const QVariantList links = *plugin->internalPageLinks();
    ASSERT_EQ(links.size(), 3);
    // A subpage ID is the word fullres, the album's ID and the picture's key, joined by colons.
    EXPECT_EQ(links[2].toMap(), (QVariantMap{{"pageID", "abc"}, {"title", "Harbour"}, {"subpageID", "fullres:7:1234"}}));
    struct Case {
        const char *link;
        QString file;
        QString name;
    };
    // Numbers count enabled pictures only: 1230 is 1000, 1232 is 1001 and 1234 is 1002, where
    // counting the disabled one would give 1003. An unknown key, an ID with too few parts and
    // another first word all give an empty file and an empty name.
    for (const Case &c : std::vector<Case>{{"fullres:7:1234", "abc-1002-full", "Harbour"},
                                           {"fullres:7:1231", QString(), "B"},  // disabled: named, no file
                                           {"fullres:7:999", QString(), QString()},
                                           {"fullres:7", QString(), QString()},
                                           {"other:7:1234", QString(), QString()}}) {
        EXPECT_EQ(plugin->internalPageLinkFileMapper(c.link), c.file) << c.link;
        EXPECT_EQ(plugin->internalPageLinkNameMapper(c.link), c.name) << c.link;
    }

    // A user file whose path holds ":" resolves.
    const QString colon = photo("a:b.jpg");
    auto user = album({colon});
    const QVariantList userLinks = *user->internalPageLinks();
    ASSERT_EQ(userLinks.size(), 1);
    // In the user album the last part is the file's path, which here contains a colon itself. The
    // ID can therefore not simply be split at every colon.
    const QString subpage = userLinks[0].toMap().value("subpageID").toString();
    EXPECT_TRUE(subpage.endsWith(":" + colon)) << subpage.toStdString();
    EXPECT_EQ(user->internalPageLinkFileMapper(subpage), "abc-1000-full");
}

TEST_F(PhotoExport, AStyledPageLinksToAnExportedImagePage)
{
    QMStyledPlugin::registerBundleClass();
    QMPhotoPlugin::registerBundleClass();
    qmtest::TempDir themes;
    std::unique_ptr<exporttest::Site> site = exporttest::fixtureSite(themes.path());
    auto photos = album({photo("A.jpg"), photo("B.jpg")});
    site->addPlugin("abc", "Photos", photos);
    QMLink link(QStringLiteral("abc"), true);
    // Takes the ID from the plugin's own list of links. Entry 1 is B.jpg, which is exported as
    // abc-1001.
    link.setSubpageID(photos->internalPageLinks()->at(1).toMap().value("subpageID").toString());
    using namespace qmtest::styles;
    auto text = std::make_shared<QMStyledPlugin>();
    text->setEditedText(styled({{QStringLiteral("See "), helvetica()},
                                {QStringLiteral("the second photo"),
                                 helvetica() + QVariantMap{{platform::kLinkAttributeName, QVariant::fromValue(link)}}}}));
    site->addPlugin("text", "Text", text);

    qmtest::TempDir out;
    QMExporter exporter(site->document.get());
    ASSERT_TRUE(exporter.exportSite(site->document->makeSnapshot(), {}, out.file("site"), "export"));
    const QString page = out.file("site/text/text.html");
    const QString html = QString::fromUtf8(qmtest::readFile(page));
    // Leaves the folder part of the link open and captures it whole, because it depends on where
    // the two pages lie in the site.
    const QRegularExpressionMatch match = QRegularExpression("href=\"([^\"]*abc-1001-full.html)\"").match(html);
    ASSERT_TRUE(match.hasMatch()) << html.toStdString();
    // Resolves the link as a browser would, from the folder of the page that contains it, and
    // looks for the file there.
    EXPECT_TRUE(QFile::exists(QFileInfo(page).absolutePath() + "/" + match.captured(1))) << match.captured(1).toStdString();
}

TEST_F(PhotoExport, AlbumAndImagePagesAreCleanInEveryBuiltInTheme)
{
    QMPhotoPlugin::registerBundleClass();
    const QStringList themes = exporttest::builtInThemePackages();
    ASSERT_FALSE(themes.isEmpty());
    // Both the file name and the page title below contain "&", so an unescaped one in any template
    // would break the XHTML.
    auto photos = album({photo("A & B.jpg"), photo("C.jpg", 300, 400)});
    photos->setShowExifTags(true);
    // With the missing tags shown as well, the pages carry the longer form of the EXIF block,
    // whatever the photos contain.
    photos->setShowMissingExifTags(true);
    for (const QString &path : themes) {
        SCOPED_TRACE(path.toStdString());
        QMTheme theme(path);
        exporttest::Site site(QMExportTheme::fromTheme(theme));
        site.addPlugin("abc", "Photos & more", photos);
        // A new folder for each theme, so pages of the theme before are not counted with this one.
        qmtest::TempDir out;
        QMExporter exporter(site.document.get());
        ASSERT_TRUE(exporter.exportSite(site.document->makeSnapshot(), {}, out.file("site"), "export"));
        // The album page (the site's only page, so its home) and its two image pages.
        QStringList pages;
        QDirIterator it(out.file("site"), {"*.html"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            pages << it.next();
        // Fatal, because the check after it looks only at the pages found and would not notice one
        // that was not written.
        ASSERT_EQ(pages.size(), 3) << pages.join(", ").toStdString();
        exporttest::expectCleanXHTML(pages);
    }
}

namespace {

// A document that renders its index page through its own exporter, as a quick
// look asks of it.
class QuickLookingDocument : public MyDocument, public QMPageExporting {
public:
    // Joins the two interfaces: the exporting one passes a QM40Page, MyDocument wants a QMPage.
    // The other arguments go through unchanged. The cast gives null for a page of another class.
    void exportPage(QM40Page *page, const QString &directory, const QString &root, const QString &name,
                    bool includingChildren, const QString &mode, bool onBackgroundThread, bool quickLook) override
    {
        MyDocument::exportPage(dynamic_cast<QMPage *>(page), directory, root, name, includingChildren, mode,
                               onBackgroundThread, quickLook);
    }
    void com_qmxp_destroyExporter() override { destroyExporter(); }
};

class PhotoExportQuickLookWebEngine : public PhotoExport {};

}  // namespace

TEST_F(PhotoExportQuickLookWebEngine, ShowsTheCachedPicturesAndRendersNothing)
{
    // The theme has to be registered and the lookup set before themeForName is asked for "Plain"
    // further down.
    QMThemeManager::registerObjectAtPath(qmtest::sourcePath("Resources/Themes/Plain.qmtheme"), false);
    QMThemeManager::registrationComplete();
    QMSiteThemes::setThemeLookup(
        QMExportTheme::lookupOver([](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));
    auto photos = album({photo("A.jpg"), photo("B.jpg"), photo("C.jpg", 300, 400), photo("D.jpg")});
    // Renders of the first and third picture only.
    const QList<iPhotoImagePtr> images = photos->arrangedImages();
    // Disabled for one export, so that the cache gets renders of pictures 0 and 2 and nothing for
    // the other two.
    images[1]->setEnabled(false);
    images[3]->setEnabled(false);
    photos->contentHTML(exportParams());
    // Enabled again, all four count. The third picture was exported as 1001 above and is now 1002,
    // so its cached render has to be found without regard to its number.
    images[1]->setEnabled(true);
    images[3]->setEnabled(true);
    const QMap<QString, QByteArray> cache = siteFiles(dir.file("cache"));
    ASSERT_EQ(cache.size(), 5);  // four renders and the map

    QuickLookingDocument document;
    document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    document.setTheme(QMSiteThemes::themeForName("Plain"));
    QMPagePtr page = QMPage::withPlugin(photos, &document);
    page->setTitle("Photos");
    document.addPage(page, nullptr);
    document.setIndex(page.get());
    const FHVavaruvoPtr quickLook = document.quickLookVavaruvo();
    ASSERT_TRUE(quickLook);
    // Equal paths and equal bytes: the quick look has neither added a render to the cache nor
    // removed or rewritten one.
    EXPECT_EQ(siteFiles(dir.file("cache")), cache);

    const QString preview = quickLook->vavaruvoFillingForVersion(0)->files().value("Preview.html");
    const QString html = QString::fromUtf8(qmtest::readFile(preview));
    QStringList thumbnails;
    for (const QRegularExpressionMatch &match : QRegularExpression("abc-\\d+-thumb\\.jpg").globalMatch(html))
        thumbnails << match.captured();
    // Pictures 1 and 3 have no cached render. They are left out of the gallery, and the others do
    // not move up: 1002 stays 1002.
    EXPECT_EQ(thumbnails, (QStringList{"abc-1000-thumb.jpg", "abc-1002-thumb.jpg"})) << html.toStdString();
    // The shown pictures keep their names, lead to each other, and are the cached renders.
    QStringList written;
    for (const QString &file : siteFiles(QFileInfo(preview).absolutePath()).keys())
        if (file.contains("abc-"))
            written << QFileInfo(file).fileName();
    EXPECT_EQ(written, (QStringList{"abc-1000-full.html", "abc-1000-full.jpg", "abc-1000-thumb.jpg", "abc-1002-full.html",
                                    "abc-1002-full.jpg", "abc-1002-thumb.jpg"}));
    // Finds the folder of the pictures through the link in the page, so the test does not depend
    // on the folder's name.
    const QString folder = QFileInfo(QDir(QFileInfo(preview).absolutePath()).filePath(
                                         QRegularExpression("src=\"([^\"]*abc-1002-thumb.jpg)\"").match(html).captured(1)))
                               .absolutePath();
    // The thumbnail is byte for byte one of the cached files, which shows that it was taken over
    // and not made anew.
    EXPECT_TRUE(cache.values().contains(qmtest::readFile(folder + "/abc-1002-thumb.jpg")));
    // Navigation skips the picture that is not shown: the next one after 1000 is 1002.
    EXPECT_TRUE(qmtest::readFile(folder + "/abc-1000-full.html").contains("href=\"abc-1002-full.html\">Next"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(environment.alerts->shown().empty());
}

// Under ThreadSanitizer (tests/tsan/run): the run's workers render while the
// main thread edits the album and empties the cache.
TEST(SnapshelfCacheParallel, ExportRunsWhileTheMainThreadEditsTheAlbumAndClearsTheCache)
{
    // This test does not use the fixture, so it does the same setup here and resets the cache root
    // itself at the end.
    snapshelftest::useBundle();
    PluginTestEnvironment environment;
    qmtest::TempDir dir;
    QMPhotoCache::setDefaultRoot(dir.file("cache"));
    QDir().mkpath(dir.file("photos"));
    auto plugin = std::make_shared<QMPhotoPlugin>();
    plugin->setUniqueID("abc");
    plugin->selectAlbum(plugin->albums().first());
    for (int i = 0; i < 6; ++i)
        plugin->addImageToCurrentAlbumFromFile(snapshelftest::savePhoto(dir.file(QStringLiteral("photos/P%1.jpg").arg(i)), 80 + i, 60), -1);
    const QList<iPhotoImagePtr> images = plugin->arrangedImages();
    // The only variable both threads use while the worker runs, hence atomic. bodies belongs to
    // the worker until join() and is read after that.
    std::atomic<bool> finished{false};
    QStringList bodies;
    // Do not put a fatal assertion between here and join(): returning while the thread is still
    // joinable would end the whole process.
    std::thread run([&] {
        for (int round = 0; round < 3; ++round)
            bodies << plugin->contentHTML(exportParams()).toString();
        finished = true;
    });
    // Goes on for as long as the three exports take, so edits and clears fall at changing points
    // of the run. Each pass edits another of the six pictures and flips the shape of the
    // thumbnails.
    for (int i = 0; !finished.load(); ++i) {
        plugin->cache().clear();
        images[i % images.size()]->setComment(QStringLiteral("Edit %1").arg(i));
        plugin->setSquareThumbnails(i % 2 == 0);
        QCoreApplication::processEvents();
    }
    run.join();
    // Whatever was edited meanwhile, each body must reach the sixth and last picture.
    for (const QString &body : bodies)
        EXPECT_TRUE(body.contains("abc-1005-thumb.jpg"));
    // A clear waits for the renders a job is linking: nothing failed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(environment.alerts->shown().empty()) << environment.alerts->shown().front().message.toStdString();
    QMPhotoCache::setDefaultRoot(QString());
}

TEST_F(PhotoExport, LibraryAlbumWithAMovie)
{
    const QString a = photo("A.jpg", 3000, 2000), b = photo("B.jpg"), c = photo("C.jpg");
    const QString movie = dir.file("photos/Harbour.MOV");
    ASSERT_TRUE(QFile::copy(movieclip::sharedClip(), movie));
    // The names hold "&amp;" as XML requires, so the plugin sees a plain "&" and has to escape it
    // again for HTML. %4 stands twice in the movie's entry, and arg() replaces both with the same
    // path.
    QString library = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Application Version</key><string>6.0</string>
<key>Master Image List</key><dict>
<key>1</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%1</string><key>Caption</key><string>Tom &amp; Jerry</string></dict>
<key>2</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%2</string><key>Caption</key><string>B</string></dict>
<key>3</key><dict><key>MediaType</key><string>Image</string><key>ImagePath</key><string>%3</string><key>Caption</key><string>C</string></dict>
<key>4</key><dict><key>MediaType</key><string>Movie</string><key>ImagePath</key><string>%4</string><key>OriginalPath</key><string>%4</string><key>Caption</key><string>Harbour 'at' night</string></dict>
</dict>
<key>List of Albums</key><array>
<dict><key>AlbumName</key><string>Holidays &amp; more</string><key>AlbumId</key><integer>7</integer>
<key>KeyList</key><array><string>1</string><string>2</string><string>3</string><string>4</string></array></dict>
</array></dict></plist>)").arg(a, b, c, movie);
    QDir().mkpath(dir.file("Library"));
    qmtest::writeFile(dir.file("Library/AlbumData.xml"), library.toUtf8());
    auto plugin = std::make_shared<QMPhotoPlugin>();
    plugin->setUniqueID("abc");
    ASSERT_TRUE(plugin->loadiPhotoFromPath(dir.file("Library/AlbumData.xml")));
    plugin->selectAlbum(plugin->albums()[1]);
    const QString body = plugin->contentHTML(exportParams()).toString();
    EXPECT_TRUE(environment.alerts->shown().empty()) << environment.alerts->shown().front().message.toStdString();
    // The title is the album's name from the library. The description element is written even when
    // there is no description.
    EXPECT_TRUE(body.startsWith("<div class=\"album-title\">Holidays &amp; more</div>\n<div class=\"album-description\"></div>\n\n"
                                "<div class=\"album-wrapper\"> <!--Start album wrapper -->\n\n"));
    EXPECT_TRUE(body.contains("alt=\"Tom &amp; Jerry\""));

    const QString folder = folderOf(*plugin);
    // The order is by character code, so the capital M of "MOV" comes before the h of "html". A
    // movie has a thumbnail as well, rendered as JPEG.
    EXPECT_EQ(names(*plugin->extraFilesNeededInExportFolder(exportParams())),
              QStringList({"abc-1000-full.html", "abc-1000-full.jpg", "abc-1000-thumb.jpg", "abc-1001-full.html",
                           "abc-1001-full.jpg", "abc-1001-thumb.jpg", "abc-1002-full.html", "abc-1002-full.jpg",
                           "abc-1002-thumb.jpg", "abc-1003-full.MOV", "abc-1003-full.html", "abc-1003-thumb.jpg"}));
    // A movie is copied as it is, not rendered.
    EXPECT_EQ(qmtest::readFile(folder + "/abc-1003-full.MOV"), qmtest::readFile(movie));
    const QString moviePage = QString::fromUtf8(qmtest::readFile(folder + "/abc-1003-full.html"));
    // The movie takes the whole 640 x 480 box of the default settings, and the height written is
    // 16 more: 496.
    EXPECT_TRUE(moviePage.contains("QT_WriteOBJECT_XHTML('abc-1003-full.MOV', '640', '496', '', 'autoplay', 'true' );"))
        << moviePage.toStdString();
    // The movie is the last of the four, so its page leads back to 1002 and has no link forward.
    EXPECT_TRUE(moviePage.contains(R"(<a href="../index.html">Home</a> | <a href="abc-1002-full.html">Previous</a>)"));
    EXPECT_TRUE(moviePage.contains("<p class=\"photo-caption\">Harbour 'at' night</p>"));
    const QString first = QString::fromUtf8(qmtest::readFile(folder + "/abc-1000-full.html"));
    // The image page is titled with the album's name, not with "Trips" from the export parameters.
    EXPECT_TRUE(first.contains("<title>Holidays &amp; more</title>"));
    EXPECT_TRUE(first.contains("width=\"640\" height=\"426\""));
    exporttest::expectCleanXHTML(QStringList{folder + "/abc-1000-full.html", folder + "/abc-1003-full.html"});
}
