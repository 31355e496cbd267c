/*
 * Tests reading a photo library file into albums and images, from a small XML text written to a
 * temporary folder for each test. A reader is given a path, and albums() then loads the file,
 * returns nothing, or throws, depending on what it finds there. Parsed libraries are kept in the
 * QMSharedStorage handed to the reader, so readers sharing one storage share the parse, and a test
 * that needs a fresh parse makes a new storage. The last test leaves the library aside and follows
 * single images through the background making of thumbnails.
 */
#include "iPhotoInterface.h"
#include "QMAbstractPlugin.h"
#include "SnapshelfFixtures.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A library as the photo application writes it, reduced to the keys the album
// reads plus a few it ignores; @ROOT@ becomes the test's folder.
const char *kLibrary = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Application Version</key><string>@VERSION@</string>
	<key>Archive Path</key><string>@ROOT@</string>
	<key>List of Albums</key>
	<array>
		<dict>
			<key>AlbumId</key><integer>2</integer>
			<key>AlbumName</key><string>Photo Library</string>
			<key>KeyList</key><array><string>10</string><string>11</string></array>
		</dict>
		<dict>
			<key>AlbumId</key><integer>7</integer>
			<key>AlbumName</key><string>Holiday &amp; Friends</string>
			<key>Comments</key><string>Our summer</string>
			<key>KeyList</key><array><string>10</string><string>99</string><string>12</string><string>13</string><string>11</string></array>
			<key>Album Type</key><string>Regular</string>
		</dict>
		<dict>
			<key>AlbumId</key><string>not a number</string>
			<key>AlbumName</key><string>Odd</string>
			<key>KeyList</key><string>10</string>
		</dict>
	</array>
	<key>Master Image List</key>
	<dict>
		<key>10</key>
		<dict>
			<key>MediaType</key><string>Image</string>
			<key>Caption</key><string>Beach</string>
			<key>Comment</key><string>At noon</string>
			<key>ImagePath</key><string>@ROOT@/beach.jpg</string>
			<key>ThumbPath</key><string>@ROOT@/thumbs/beach.jpg</string>
			<key>Rating</key><integer>3</integer>
		</dict>
		<key>11</key>
		<dict>
			<key>MediaType</key><string>Image</string>
			<key>Caption</key><integer>5</integer>
			<key>ImagePath</key><string>@ROOT@/edited.jpg</string>
			<key>OriginalPath</key><string>@ROOT@/original.jpg</string>
		</dict>
		<key>12</key>
		<dict>
			<key>MediaType</key><string>Movie</string>
			<key>Caption</key><string>Clip</string>
			<key>ImagePath</key><string>@ROOT@/clip.jpg</string>
			<key>OriginalPath</key><string>@ROOT@/clip.MOV</string>
		</dict>
		<key>13</key>
		<dict>
			<key>MediaType</key><string>Movie</string>
			<key>Caption</key><string>Song</string>
			<key>ImagePath</key><string>@ROOT@/song.jpg</string>
			<key>OriginalPath</key><string>@ROOT@/song.MP4</string>
		</dict>
	</dict>
</dict>
</plist>
)";

// Fills in the placeholders and returns the path of the written file. The text is taken by value
// because replace() works in place, so a caller can use the same template again with another
// version.
QString writeLibrary(const qmtest::TempDir &dir, const QString &name, QString text, const QString &version = "5.0.4 (263)")
{
    text.replace(QStringLiteral("@ROOT@"), dir.path()).replace(QStringLiteral("@VERSION@"), version);
    const QString path = dir.file(name);
    qmtest::writeFile(path, text.toUtf8());
    return path;
}

QStringList names(const QList<iPhotoLibraryAlbumPtr> &albums)
{
    QStringList list;
    for (const auto &album : albums)
        list << album->name();
    return list;
}

TEST(SnapshelfLibrary, AlbumsImagesAndComments)
{
    qmtest::TempDir dir;
    const auto storage = std::make_shared<QMSharedStorage>();
    iPhotoInterface reader(storage);
    reader.setPath(writeLibrary(dir, "AlbumData.xml", QString::fromUtf8(kLibrary)));
    const auto albums = reader.albums();
    ASSERT_TRUE(albums);
    // File order, without "Photo Library"; a wrong-typed "AlbumId" or "KeyList" counts as absent.
    EXPECT_EQ(names(*albums), (QStringList{"Holiday & Friends", "Odd"}));
    // The lookups come after albums(), which has loaded the file. Album 7 is the one with a proper
    // integer ID.
    const iPhotoLibraryAlbumPtr holiday = reader.findAlbum(7);
    ASSERT_TRUE(holiday);
    EXPECT_EQ(holiday->albumID2(), QVariant(qint64(7)));
    // The "AlbumId" of "Odd" is a string, so the album has no number and its name serves as the ID
    // instead.
    EXPECT_EQ(reader.findAlbumByName("Odd")->albumID2(), QVariant(QStringLiteral("Odd")));
    EXPECT_TRUE(reader.findAlbumByName("Odd")->images().isEmpty());
    EXPECT_FALSE(holiday->editable());

    // The missing ID and the ".MP4" movie (music) are left out.
    const QList<iPhotoImagePtr> images = holiday->images();
    // The key list is 10, 99, 12, 13, 11. Key 99 has no entry in the master list and 13 is the
    // ".MP4", which leaves 10, 12, 11: the order of the key list, not that of the master list. The
    // indexes used below rest on this order.
    QStringList ids;
    for (const auto &image : images)
        ids << image->imageIDOrPath();
    EXPECT_EQ(ids, (QStringList{"10", "12", "11"}));
    EXPECT_TRUE(images.at(0)->isImage());
    EXPECT_EQ(images.at(0)->thumbnailpath(), dir.file("thumbs/beach.jpg"));
    EXPECT_TRUE(images.at(1)->isMovie());
    EXPECT_EQ(images.at(1)->originalPath(), dir.file("clip.MOV"));
    EXPECT_EQ(images.at(2)->originalPath(), dir.file("original.jpg"));
    EXPECT_EQ(images.at(2)->caption(), QString());  // an integer caption counts as absent
    EXPECT_EQ(images.at(0)->displayString(), QStringLiteral("Beach"));

    // Comments by the version rule: above 4, from the file.
    EXPECT_TRUE(reader.importsCommentsFromLibrary());
    // Image 11 has no "Comment" in the file, so the import has nothing to put in place of this
    // text and it must survive.
    images.at(2)->setComment(QStringLiteral("mine"));
    reader.importComments(*holiday, false);
    EXPECT_EQ(holiday->comments(), QStringLiteral("Our summer"));
    // Before the import this image showed its caption, "Beach"; once it has a comment, the comment
    // is shown instead.
    EXPECT_EQ(images.at(0)->displayString(), QStringLiteral("At noon"));
    EXPECT_EQ(images.at(2)->comment(), QStringLiteral("mine"));
    // With true, the import overwrites a comment the album already has. The earlier call with
    // false filled one that was still empty.
    holiday->setComments(QStringLiteral("changed"));
    reader.importComments(*holiday, true);
    EXPECT_EQ(holiday->comments(), QStringLiteral("Our summer"));

    // 4.0.3 is not above 4, and an empty or non-numeric version must count as old too, not as an
    // error. Each version gets its own file and storage, so no parse carries over.
    for (const char *version : {"4.0.3", "", "x"}) {
        iPhotoInterface old(std::make_shared<QMSharedStorage>());
        old.setPath(writeLibrary(dir, QStringLiteral("old-%1.xml").arg(version), QString::fromUtf8(kLibrary), version));
        // Called only to load the file, since the version comes from there; the albums themselves
        // don't matter here.
        old.albums();
        EXPECT_FALSE(old.importsCommentsFromLibrary()) << version;
    }
    // Set up just before the call, so the line found can't come from the imports above.
    platform::LogCapture capture;
    EXPECT_FALSE(images.at(0)->fetchComment());
    EXPECT_TRUE(capture.contains(QStringLiteral("Photo Album: Error fetching comments")));

    // User albums.
    const iPhotoLibraryAlbumPtr mine = reader.createUserAlbum();
    // Unlike an album from the file, a user album can be edited. It has no number, so its ID is
    // its name, and importing finds no comment for it even when told to overwrite.
    EXPECT_TRUE(mine->editable());
    EXPECT_EQ(mine->albumID2(), QVariant(mine->name()));
    reader.importComments(*mine, true);
    EXPECT_TRUE(mine->comments().isEmpty());
}

TEST(SnapshelfLibrary, FilesThatGiveNoAlbums)
{
    snapshelftest::useBundle();
    qmtest::TempDir dir;
    const auto storage = std::make_shared<QMSharedStorage>();
    QString noAlbums = QString::fromUtf8(kLibrary);
    // The file stays well-formed and only lacks the key the reader looks for. That gives no
    // albums, but no exception either, unlike the broken files further down.
    noAlbums.replace(QStringLiteral("<key>List of Albums</key>"), QStringLiteral("<key>Other Albums</key>"));
    iPhotoInterface reader(storage);
    reader.setPath(writeLibrary(dir, "none.xml", noAlbums));
    EXPECT_FALSE(reader.albums());

    // Unreadable: logged, no albums.
    platform::LogCapture capture;
    reader.setPath(dir.file("missing.xml"));
    EXPECT_FALSE(reader.albums());
    EXPECT_TRUE(capture.contains(QStringLiteral("Photo Album: Couldn't load any album information from %1").arg(dir.file("missing.xml"))));

    // Does not parse: raises with the parser's text, which error() keeps.
    for (const QByteArray &broken : {QByteArray("<plist><dict><key>List of Albums</key><array>"), QByteArray("")}) {
        qmtest::writeFile(dir.file("broken.xml"), broken);
        // Both passes use the same path, so each takes a new storage and nothing kept from the
        // first can answer for the second.
        iPhotoInterface bad(std::make_shared<QMSharedStorage>());
        bad.setPath(dir.file("broken.xml"));
        try {
            bad.albums();
            // Without this line a call that returns normally would pass the test unnoticed.
            ADD_FAILURE() << "no exception for " << broken.constData();
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.name(), QStringLiteral("Couldn't read iPhoto album data"));
            ASSERT_TRUE(bad.error());
            EXPECT_FALSE(bad.error()->isEmpty());
            // The reason must carry both the parser's text and the path, so that the message alone
            // tells which file failed and why.
            EXPECT_TRUE(e.reason().contains(*bad.error())) << e.reason().toStdString();
            EXPECT_TRUE(e.reason().contains(dir.file("broken.xml"))) << e.reason().toStdString();
        }
    }
}

TEST(SnapshelfLibrary, ParsedOncePerPathAndEntitiesStayOut)
{
    qmtest::TempDir dir;
    const auto storage = std::make_shared<QMSharedStorage>();
    const QString path = writeLibrary(dir, "AlbumData.xml", QString::fromUtf8(kLibrary));
    {
        platform::LogCapture capture;
        iPhotoInterface first(storage);
        first.setPath(path);
        ASSERT_TRUE(first.albums());
        EXPECT_TRUE(capture.contains(QStringLiteral("Placed iPhoto Library into cache: ")));
    }
    // Later changes of the file are not seen: the second reader reuses the parse.
    qmtest::writeFile(path, "no longer a library");
    platform::LogCapture capture;
    iPhotoInterface second(storage);
    second.setPath(path);
    const auto albums = second.albums();
    ASSERT_TRUE(albums);
    // The template has three albums; "Photo Library" is left out.
    EXPECT_EQ(albums->size(), 2);
    EXPECT_TRUE(capture.contains(QStringLiteral("Found cached iPhoto Library: ")));

    // An external entity naming a local file shows nothing of it.
    qmtest::writeFile(dir.file("secret.txt"), "TOP-SECRET");
    // writeLibrary() also replaces @ROOT@ inside the DOCTYPE, so the entity names a file that
    // really exists. If it were expanded, the album name would read "ATOP-SECRETB". The second
    // pair nests entities: lol2 stands for eight times "lol".
    const QString hostile = writeLibrary(dir, "hostile.xml", QStringLiteral(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY xxe SYSTEM \"file://@ROOT@/secret.txt\">"
        "<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>\n"
        "<plist version=\"1.0\"><dict><key>Master Image List</key><dict/>"
        "<key>List of Albums</key><array><dict><key>AlbumName</key><string>A&xxe;B</string>"
        "<key>Comments</key><string>&lol2;</string></dict></array></dict></plist>\n"));
    iPhotoInterface reader(std::make_shared<QMSharedStorage>());
    reader.setPath(hostile);
    const auto read = reader.albums();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1);
    // The album is still read, with the entity simply dropped from between the two letters.
    EXPECT_EQ(read->first()->name(), QStringLiteral("AB"));
    EXPECT_FALSE(read->first()->iPhotoComments()->contains(QStringLiteral("lol")));
}

TEST(SnapshelfLibrary, ImagesDescriptionsAndThumbnailQueue)
{
    qmtest::TempDir dir;
    // The pixels are 600 x 400, and orientation 6 means a quarter turn, so the bounds checked
    // below have the sides swapped: 400 x 600.
    const QString portrait = snapshelftest::savePhoto(dir.file("portrait.jpg"), 600, 400, 6);
    auto image = std::make_shared<iPhotoImage>();
    image->setPath(portrait);
    image->setFilenameAndCaptionFromPath();
    EXPECT_EQ(image->caption(), QStringLiteral("portrait"));
    EXPECT_EQ(image->filename(), QStringLiteral("portrait.jpg"));
    // Only a path was set and no media type, so the image counts as neither kind, although its
    // format is known.
    EXPECT_FALSE(image->isImage());
    EXPECT_FALSE(image->isMovie());
    EXPECT_EQ(image->format(), QStringLiteral("jpeg"));
    EXPECT_EQ(image->orientation(), 6);
    EXPECT_EQ(image->bounds(), QRectF(0, 0, 400, 600));
    // Without an ID from a library, the path identifies the image.
    EXPECT_EQ(image->imageIDOrPath(), portrait);

    // The placeholder first, then a thumbnail of at most 256 pixels, upright.
    auto shown = std::make_shared<iPhotoImage>();
    shown->setPath(portrait);
    // Called for its effect, which is to put the placeholder in place; the returned picture is
    // ignored.
    shown->thumbnail();
    EXPECT_TRUE(shown->thumbnailIsPlaceholder());
    // Queued twice on purpose: a repeated request must still end in one proper thumbnail.
    iPhotoInterface::addToProcessingQueue(shown);
    iPhotoInterface::addToProcessingQueue(shown);
    // The thumbnail arrives later, so the test waits for the placeholder to go before it measures
    // anything.
    ASSERT_TRUE(qmtest::waitUntil([&] { return !shown->thumbnailIsPlaceholder(); }));
    EXPECT_EQ(shown->thumbnail().height(), 256);
    // The upright 400 x 600 is scaled by 256/600, so the width is 170.67; one pixel either way
    // allows for rounding.
    EXPECT_NEAR(shown->thumbnail().width(), 171, 1);

    // A file that fails logs the line and keeps its placeholder.
    platform::LogCapture capture;
    auto broken = std::make_shared<iPhotoImage>();
    broken->setPath(snapshelftest::truncatedJPEG(dir.file("cut.jpg")));
    // This image is never queued by hand, so the log line awaited next shows that thumbnail()
    // itself starts the work.
    broken->thumbnail();
    ASSERT_TRUE(qmtest::waitUntil([&] { return capture.contains(QStringLiteral("Photo Album: Exception creating thumbnail: ")); }));
    EXPECT_TRUE(capture.contains(dir.file("cut.jpg")));
    EXPECT_TRUE(broken->thumbnailIsPlaceholder());
}

}  // namespace
