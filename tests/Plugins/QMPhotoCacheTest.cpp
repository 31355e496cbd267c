/*
 * Exercises the on-disk cache of rendered photos against real files in a temporary folder. Each
 * test sets up a cache root with sentinel files around it, asks a cache for renders of a source
 * picture, and then judges the returned paths, the picture headers and the folder listings. A
 * cache keeps its renders in a folder named by its identifier, with a map, cache.plist, that has
 * to be flushed before it is read from disk. One cache at a time holds an identifier, so it must
 * be released or given up by adoption before another can take it.
 */
#include "QMPhotoCache.h"
#include "iPhotoImage.h"
#include "MovieClip.h"
#include "SnapshelfFixtures.h"
#include "Platform/Error.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace {

using snapshelftest::savePhoto;

iPhotoImagePtr userImage(const QString &path)
{
    auto image = std::make_shared<iPhotoImage>();
    image->setPath(path);
    return image;
}

// Hidden files are listed too, so a leftover temporary file would show, and sorting by name lets
// two listings be compared directly.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives the name of the platform exception the body raises, or nothing when it returns normally.
// The reason is written only when one is raised; other exception types pass through and fail the
// test.
std::optional<QString> raisedName(const std::function<void()> &body, QString *reason = nullptr)
{
    try {
        body();
    } catch (const platform::Exception &e) {
        if (reason)
            *reason = e.reason();
        return e.name();
    }
    return std::nullopt;
}

// The cache root inside a folder with sentinel files beside and above it.
struct CacheFolders {
    // Has to stay the first member: the two paths below are built from it in order of declaration.
    qmtest::TempDir dir;
    QString top = dir.file("caches");
    QString root = top + QStringLiteral("/Quillmere/Snapshelf");
    CacheFolders()
    {
        // Makes the folders in between as well, among them Quillmere, where the second sentinel
        // goes.
        QDir().mkpath(root);
        qmtest::writeFile(dir.file("sentinel-above"), "keep");
        qmtest::writeFile(top + QStringLiteral("/Quillmere/sentinel-beside"), "keep");
        QDir().mkpath(dir.file("victim"));
        qmtest::writeFile(dir.file("victim/precious"), "keep");
    }
    void expectSentinelsAndNothingOutside() const
    {
        EXPECT_EQ(qmtest::readFile(dir.file("sentinel-above")), QByteArray("keep"));
        EXPECT_EQ(qmtest::readFile(top + QStringLiteral("/Quillmere/sentinel-beside")), QByteArray("keep"));
        EXPECT_EQ(qmtest::readFile(dir.file("victim/precious")), QByteArray("keep"));
        // An exact listing, so a stray folder made beside the root fails as surely as a deleted
        // sentinel. Capitals sort first.
        EXPECT_EQ(entries(top + QStringLiteral("/Quillmere")), (QStringList{"Snapshelf", "sentinel-beside"}));
    }
};

TEST(SnapshelfCache, IdentifiersThatAreNoUUIDCountAsAbsent)
{
    CacheFolders folders;
    const QString photo = savePhoto(folders.dir.file("a.jpg"), 400, 300);
    // From the root, "../x" would land beside it and "../../.." is the temporary folder itself.
    // The last two are a UUID in braces and one a digit short, so nearly right is refused as well.
    const QStringList hostile = {"../x", "../../..", "../../victim", folders.dir.file("victim"), "",
                                 "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "6F9619FF-8B86-D011-B42D-00C04FC964F"};
    for (const QString &identifier : hostile) {
        QMPhotoCache cache(folders.root);
        cache.setID(identifier);
        // A refused identifier leaves the cache without one, and the first render then picks its
        // own.
        EXPECT_FALSE(cache.ID()) << identifier.toStdString();
        // The render makes a fresh identifier's folder inside the root; clearing deletes only that.
        ASSERT_TRUE(cache.cacheEntryForImage(*userImage(photo), {128, 96}, true, false));
        ASSERT_TRUE(cache.ID());
        EXPECT_TRUE(QMPhotoCache::isValidID(*cache.ID()));
        EXPECT_EQ(*cache.ID(), cache.ID()->toUpper());
        cache.clear();
        // Given once more after clearing, when the cache has already had a good identifier of its
        // own.
        cache.setID(identifier);
        folders.expectSentinelsAndNothingOutside();
    }
    // Every cache has cleared its folder by now, so nothing may be left in the root.
    EXPECT_TRUE(entries(folders.root).isEmpty()) << entries(folders.root).join(", ").toStdString();
}

TEST(SnapshelfCache, EntriesKeysAndSources)
{
    CacheFolders folders;
    const QString photo = savePhoto(folders.dir.file("a.jpg"), 400, 300);
    // Stored 300 by 200 with orientation 6, a quarter turn, so it is seen as 200 by 300.
    const QString portrait = savePhoto(folders.dir.file("p.jpg"), 300, 200, 6);
    QMPhotoCache cache(folders.root);
    cache.setQuality(768);
    const iPhotoImagePtr image = userImage(photo);

    // Square and full renders of one photo at one size are two entries.
    const QString full = *cache.cacheEntryForImage(*image, {128, 128}, true, false);
    const QString square = *cache.cacheEntryForImage(*image, {128, 128}, true, true);
    EXPECT_NE(full, square);
    // 400 by 300 fitted into 128 by 128 gives 128 by 96; the square one takes the shorter side,
    // 96, both ways.
    EXPECT_EQ(QMQTExport::readImageHeader(full)->orientedSize(), QSize(128, 96));
    EXPECT_EQ(QMQTExport::readImageHeader(square)->orientedSize(), QSize(96, 96));
    // Both at once, from one decode, and found again.
    const auto both = cache.cacheEntriesForImage(*image, {{{640, 426.67}, false}, {{128, 128}, false}}, true);
    ASSERT_TRUE(both);
    // Results come in the order asked, and the second is the file rendered earlier, not a new one.
    EXPECT_EQ(both->at(1), full);
    // Sizes are rounded up to whole pixels, then the proportions kept: 427 high.
    EXPECT_EQ(QMQTExport::readImageHeader(both->at(0))->orientedSize(), QSize(570, 427));

    // A source edited since its render is rendered again.
    auto setModified = [](const QString &path, int secondsAgo) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite)
               && file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
    };
    // The render is set back two minutes and the photo one, which makes the photo the newer
    // without any waiting.
    ASSERT_TRUE(setModified(full, 120));
    ASSERT_TRUE(setModified(photo, 60));
    const QString again = *cache.cacheEntryForImage(*image, {128, 128}, true, false);
    // A new render gets a new file name, which later lets an equal path prove that nothing was
    // rendered again.
    EXPECT_NE(again, full);
    // A rendered file gone by hand is rendered again too.
    ASSERT_TRUE(QFile::remove(square));
    EXPECT_TRUE(QFileInfo::exists(*cache.cacheEntryForImage(*image, {128, 128}, true, true)));

    // An orientation-6 portrait renders at its upright size.
    const QString upright = *cache.cacheEntryForImage(*userImage(portrait), {640, 480}, true, false);
    const std::optional<QMImageHeader> header = QMQTExport::readImageHeader(upright);
    ASSERT_TRUE(header);
    // The stored pixels are already turned, hence orientation 1. The height decides, and small
    // sources are enlarged: 300 to 480 is 1.6 times, and 200 × 1.6 is 320.
    EXPECT_EQ(QSize(header->width, header->height), QSize(320, 480));
    EXPECT_EQ(header->orientation, 1);

    // A library movie renders its poster picture; a movie kept as music gives nothing.
    const iPhotoImagePtr movie = std::make_shared<iPhotoImage>(
        QVariantMap{{"MediaType", "Movie"}, {"ImagePath", movieclip::sharedClip(320, 240)}}, QStringLiteral("5"));
    EXPECT_EQ(movie->format(), QStringLiteral("MooV"));
    EXPECT_EQ(movie->bounds(), QRectF(0, 0, 320, 240));
    const std::optional<QString> poster = cache.cacheEntryForImage(*movie, {64, 64}, true, false);
    ASSERT_TRUE(poster);
    EXPECT_EQ(QMQTExport::readImageHeader(*poster)->orientedSize(), QSize(64, 48));
    // The picture path is the good photo used above, so the empty result is not down to a missing
    // file. No exception is raised either.
    const iPhotoImage music(QVariantMap{{"MediaType", "Movie"}, {"ImagePath", photo}, {"OriginalPath", "/m/Song.MP4"}}, "6");
    EXPECT_FALSE(cache.cacheEntryForImage(music, {64, 64}, true, false));

    // The map as Python reads it.
    cache.flush();
    const QString map = folders.root + QLatin1Char('/') + *cache.ID() + QStringLiteral("/cache.plist");
    EXPECT_TRUE(qmtest::readFile(map).startsWith("bplist00"));
    // A key is the source path and the size as asked, to two decimals (426.67, not the rounded
    // 427), with a suffix for square renders. Values are bare file names. The re-render has
    // replaced the older entry under the same key, and the music item has none.
    const QString expected =
        QStringLiteral("{'%1-128.00-128.00': '%2', '%1-128.00-128.00-square': '%3', '%1-640.00-426.67': '%4', "
                       "'%5-640.00-480.00': '%6', '%7-64.00-64.00': '%8'}")
            .arg(photo, QFileInfo(again).fileName(),
                 QFileInfo(*cache.cacheEntryForImage(*image, {128, 128}, true, true)).fileName(),
                 QFileInfo(both->at(0)).fileName(), portrait, QFileInfo(upright).fileName(), movie->path(),
                 QFileInfo(*poster).fileName());
    qmtest::expectPythonReadsPlist(map, expected.toUtf8().constData());

    // A second cache of the same identifier (after the first lets it go) reads the map back.
    const QString identifier = *cache.ID();
    // The identifier is copied first and then let go; while it is held, another cache would be
    // given a different one.
    cache.release();
    QMPhotoCache reopened(folders.root);
    reopened.setID(identifier);
    // The same path as before means the entry came from the map on disk.
    EXPECT_EQ(*reopened.cacheEntryForImage(*image, {128, 128}, true, false), again);
    folders.expectSentinelsAndNothingOutside();
}

TEST(SnapshelfCache, SourcesThatCannotBeRenderedRaiseAndLeaveNothing)
{
    CacheFolders folders;
    QMPhotoCache cache(folders.root);
    const QString empty = folders.dir.file("empty.jpg");
    qmtest::writeFile(empty, "");
    const QString locked = savePhoto(folders.dir.file("locked.jpg"), 40, 30);
    // The check is shared by the whole class, so it is taken off again after the loop. The locked
    // picture is otherwise good, so only this check can refuse it.
    QMPhotoCache::setReadableCheck([locked](const QString &path) { return path != locked; });
    const QString cut = snapshelftest::truncatedJPEG(folders.dir.file("cut.jpg"));
    const QString text = folders.dir.file("text.jpg");
    qmtest::writeFile(text, "no picture here");

    struct Case {
        QString path;
        const char *name;
    };
    // Each cause has its own exception name, as callers see it. The cut JPEG is the one whose
    // reason must also name the file.
    const Case cases[] = {
        {folders.dir.file("missing.jpg"), "Image file is missing"},
        {empty, "Image file is empty"},
        {locked, "Image file cannot be read"},
        {cut, "Unexpected Error"},
        {text, "Could not create image exporter"},
    };
    for (const Case &c : cases) {
        QString reason;
        EXPECT_EQ(raisedName([&] { cache.cacheEntryForImage(*userImage(c.path), {128, 96}, true, false); }, &reason),
                  QString::fromLatin1(c.name))
            << c.path.toStdString();
        if (c.path == cut) {
            EXPECT_TRUE(reason.contains(cut)) << reason.toStdString();
        }
    }
    QMPhotoCache::setReadableCheck(nullptr);
    // Nothing rendered and nothing entered.
    cache.flush();
    ASSERT_TRUE(cache.ID());
    // The failed attempts still gave the cache an identifier and a folder, but no partly written
    // picture stays in it.
    EXPECT_EQ(entries(folders.root + QLatin1Char('/') + *cache.ID()), QStringList{"cache.plist"});
    qmtest::expectPythonReadsPlist(folders.root + QLatin1Char('/') + *cache.ID() + QStringLiteral("/cache.plist"), "{}");
}

TEST(SnapshelfCache, CopiesOfOneIdentifierKeepApart)
{
    CacheFolders folders;
    const QString photo = savePhoto(folders.dir.file("a.jpg"), 400, 300);
    auto first = std::make_unique<QMPhotoCache>(folders.root);
    const QString rendering = *first->cacheEntryForImage(*userImage(photo), {64, 64}, true, false);
    // Puts cache.plist in the folder before the listing is taken, as the later comparisons count
    // it.
    first->flush();
    const QString identifier = *first->ID();
    const QString folder = folders.root + QLatin1Char('/') + identifier;
    const QStringList rendered = entries(folder);

    // A copy given the held identifier takes its own and deletes nothing; clearing it leaves the first alone.
    QMPhotoCache copy(folders.root);
    // The lower-case spelling has to be recognised as the identifier already held.
    copy.setID(identifier.toLower());
    ASSERT_TRUE(copy.ID());
    EXPECT_NE(copy.ID()->toUpper(), identifier);
    copy.clear();
    copy.setID(std::nullopt);
    EXPECT_EQ(entries(folder), rendered);

    // The owner file sits beside the folder, never inside it.
    first->setOwnerDocument(QStringLiteral("/docs/Site.qmsw"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral(".owner")));
    // The listing is unchanged, so the owner file cannot be mistaken for a render.
    EXPECT_EQ(entries(folder), rendered);
    EXPECT_EQ(first->ownerDocument(), QStringLiteral("/docs/Site.qmsw"));

    // Released, the identifier is taken again, with its map.
    first->release();
    QMPhotoCache later(folders.root);
    later.setID(identifier);
    EXPECT_EQ(later.ID(), identifier);
    // The path of the first render again: the map was read back and nothing was rendered.
    EXPECT_EQ(later.cacheEntryForImage(*userImage(photo), {64, 64}, true, false), rendering);

    // Adopting brings the renders into a fresh folder by hard link; the old folder stays as it was.
    later.adoptFreshID();
    ASSERT_TRUE(later.ID());
    EXPECT_NE(later.ID(), identifier);
    const QString adopted = folders.root + QLatin1Char('/') + *later.ID();
    EXPECT_EQ(entries(adopted), rendered);
    // Equal inodes show one file under two names, not a copy. The map still fits in the new folder
    // because it holds file names without folders.
    EXPECT_EQ(qmtest::inode(adopted + QStringLiteral("/cache.plist")), qmtest::inode(folder + QStringLiteral("/cache.plist")));
    // The same file name, but the path returned now lies in the adopted folder.
    EXPECT_EQ(later.cacheEntryForImage(*userImage(photo), {64, 64}, true, false),
              adopted + QLatin1Char('/') + QFileInfo(rendering).fileName());
    EXPECT_EQ(entries(folder), rendered);
    QMPhotoCache another(folders.root);
    another.setID(identifier);  // given back by the adoption
    EXPECT_EQ(another.ID(), identifier);
    folders.expectSentinelsAndNothingOutside();
}

TEST(SnapshelfCacheParallel, RendersOnSeveralThreadsWhileTheMainThreadClears)
{
    CacheFolders folders;
    QStringList photos;
    for (int i = 0; i < 4; ++i)
        photos << savePhoto(folders.dir.file(QStringLiteral("p%1.jpg").arg(i)), 200 + i * 10, 150);
    QMPhotoCache cache(folders.root);
    std::atomic<int> done{0};
    // The workers only count their failures, and the main thread judges the total once they have
    // ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // The loop variable is captured by value, as it moves on while the thread runs.
        workers.emplace_back([&, t] {
            const iPhotoImagePtr image = userImage(photos.at(t));
            for (int round = 0; round < 6; ++round) {
                try {
                    // The square size has the same key in every round, so it may be found or
                    // rendered again; the other grows from 100 to 105 and makes a new key each
                    // time.
                    const auto files = cache.cacheEntriesForImage(*image, {{{64, 64}, true}, {{100.0 + round, 100}, false}}, true);
                    if (!files || files->size() != 2)
                        ++failures;
                } catch (const platform::Exception &) {
                    // Caught here because an exception leaving a thread's function ends the whole
                    // program.
                    ++failures;
                }
            }
            // Counted after the last round, whether or not renders failed, so the loop below comes
            // to an end.
            ++done;
        });
    }
    while (done.load() < 4) {
        // Clears while renders are under way, which may neither make a call fail nor come back
        // empty. Whether the returned files still exist is not checked, as a clear may have
        // removed them.
        cache.clear();
        cache.flush();
    }
    // Joined before the vector goes, since destroying a thread that is still joinable terminates
    // the program.
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    folders.expectSentinelsAndNothingOutside();
}

}  // namespace
