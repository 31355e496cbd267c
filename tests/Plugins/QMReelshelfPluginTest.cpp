// The movie album page: its class answers, adding movie files, its stored forms
// (the sandwich through a saved and reopened document, the old positional
// archive written by Python's plistlib) and its export through its own folder.

#include "MovieClip.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMReelshelfPlugin.h"

#include "MyDocument.h"
#include "QMPage.h"

#include "Platform/Bundle.h"
#include "Platform/KeyedArchive.h"
#include "Platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Keyed archives of the album as the old positional coder stored them: the
// album's values, then each movie's, as sequential values.
const char *kOldArchiveScript = R"PY(
import plistlib, sys
out, with_next_id = sys.argv[1], sys.argv[2] == "1"
U = plistlib.UID
objects = ["$null"]
def add(value):
    objects.append(value)
    return U(len(objects) - 1)
album_class = add({"$classname": "QMReelshelfPlugin", "$classes": ["QMReelshelfPlugin", "QMAbstractPlugin", "NSObject"]})
movie_class = add({"$classname": "QMMAPMovieData", "$classes": ["QMMAPMovieData", "NSObject"]})
reference_class = add({"$classname": "QMFileReference", "$classes": ["QMFileReference", "NSObject"]})
array_class = add({"$classname": "NSMutableArray", "$classes": ["NSMutableArray", "NSArray", "NSObject"]})
def movie(jpeg, w, h, path, title, scale, duration, poster, id_):
    reference = add({"$class": reference_class, "$0": add(path), "$1": add(b"")})
    return add({"$class": movie_class, "$0": add(jpeg), "$1": w, "$2": h, "$3": add(path), "$4": add(title),
                "$5": scale, "$6": duration, "$7": poster, "$8": add(id_), "$9": reference})
jpeg = open(sys.argv[3], "rb").read()
first = movie(jpeg, 320.0, 240.0, "/old/first.mov", "First", 600, 6000, 1800, 4)
second = movie(jpeg, 640.0, 480.0, "/old/second.mp4", "Second", 1000, 2000, 600, 9)
movies = add({"$class": array_class, "NS.objects": [first, second]})
album = {"$class": album_class, "$0": 1, "$1": movies, "$2": add("Old description"), "$3": add("Old title")}
if with_next_id:
    album["$4"] = add(10)
root = add(album)
data = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root}, "$objects": objects}
open(out, "wb").write(plistlib.dumps(data, fmt=plistlib.FMT_BINARY))
)PY";

// Registers the album's class before each test and gives the test its own environment, with
// recorded alerts, and its own folder. The change counter lives here too, so a test calls
// watchChanges() before the edits it wants to count.
class Reelshelf : public ::testing::Test {
protected:
    void SetUp() override { QMReelshelfPlugin::registerBundleClass(); }

    // Counts the plug-in's change broadcasts.
    int watchChanges(const QMReelshelfPlugin &plugin)
    {
        m_changes = 0;
        // Filters on this plug-in as the sender, so broadcasts of other plug-ins are not counted.
        // The sender is cast to QObject * because the variant stores exactly that pointer type,
        // and the const is dropped for the same reason.
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            kQMPluginChangedNotification, QVariant::fromValue(static_cast<QObject *>(const_cast<QMReelshelfPlugin *>(&plugin))),
            [this](const platform::Notification &) { ++m_changes; });
        return 0;
    }
    int changes() const { return m_changes; }

    PluginTestEnvironment environment;
    qmtest::TempDir dir;

private:
    int m_changes = 0;
    platform::ObserverToken m_token;
};

// Removes an existing target first, because QFile::copy() does not overwrite. The path is returned
// even if the copy failed; the failed expectation is recorded and the test goes on.
QString copyOfClip(const QString &to)
{
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(movieclip::sharedClip(), to));
    return to;
}

}  // namespace

TEST_F(Reelshelf, ClassAnswers)
{
    EXPECT_EQ(QMReelshelfPlugin::pluginAuthor(), "Fernhollow Software");
    EXPECT_EQ(QMReelshelfPlugin::classExtraFilesNeededInExportFolder({}), QVariantList());
    QMReelshelfPlugin plugin;
    // An empty string is an answer of its own here, unlike the styled text page, whose sidebar
    // gives no value.
    EXPECT_EQ(plugin.sidebarHTML({}), QString(""));
    EXPECT_EQ(plugin.normaliseImages(), 0u);
    EXPECT_EQ(plugin.pluginClass().className(), "QMReelshelfPlugin");
    // These are the classes nested in an album's archive. The plug-in's own class is not among
    // them, so whoever reads an archive has to add it to the allowed list.
    EXPECT_EQ(plugin.pluginClass().archiveClasses(), (QStringList{"QMMAPMovieData", "QMFileReference"}));
    // Goes from the stored type name to an instance. The sandwich has no filling at all and still
    // yields an album.
    EXPECT_EQ(FHVavaruvo::createWithVavaruvo(FHVavaruvo::vavaruvoWithType("Quillmere Movie Album Data"))
                  .value<QMPluginPtr>()
                  ->pluginClass()
                  .className(),
              "QMReelshelfPlugin");

    // The decision rests on the extension alone, whatever its case; none of these files exist.
    // "mov" without a dot and ".mov" with nothing before it have no extension and are refused.
    for (const auto &[path, accepted] : {std::pair{"/m/a.mov", true}, {"/m/a.MP4", true}, {"/m/a.M4v", true},
                                         {"/m/a.3gp", true}, {"/m/a.txt", false}, {"/m/mov", false}, {"/m/.mov", false}})
        EXPECT_EQ(QMReelshelfPlugin::acceptsFile(path), accepted) << path;
}

TEST_F(Reelshelf, AddingFilesSkipsOthersAndReportsUnreadableOnes)
{
    QMReelshelfPlugin plugin;
    watchChanges(plugin);
    const QString upper = copyOfClip(dir.file("HARBOUR.MOV"));
    const QString lower = copyOfClip(dir.file("dusk.m4v"));
    qmtest::writeFile(dir.file("notes.txt"), "text");
    // Passes the extension check but cannot be opened as a movie, while the sound file opens and
    // has no picture. The two take different alert paths.
    qmtest::writeFile(dir.file("broken.mov"), "not a movie");
    movieclip::writeSilence(dir.file("silence.wav"));

    // Row -1 appends, and the last argument tells a drop from the open panel. The result counts
    // the movies added: one of four here, with one file skipped and two reported.
    EXPECT_EQ(plugin.addMovieFiles({upper, dir.file("notes.txt"), dir.file("broken.mov"), dir.file("silence.wav")}, -1, false), 1);
    // The open panel's alerts take the bundle's texts (here their keys); notes.txt is skipped silently.
    auto shown = environment.alerts->shown();
    // The presenter keeps collecting through the test, so the later size of 3 includes these two.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "CouldNotOpenFile");
    EXPECT_EQ(shown[0].message, "The file \"broken.mov\" is in an unknown format.");
    EXPECT_EQ(shown[1].title, "CouldNotDisplayMovie");
    EXPECT_EQ(shown[1].message, "The file \"silence.wav\" does not contain video data.");
    EXPECT_EQ(changes(), 1);

    // A drop inserts at its row, with the fixed texts.
    EXPECT_EQ(plugin.addMovieFiles({dir.file("broken.mov"), lower}, 0, true), 1);
    shown = environment.alerts->shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].title, "Could not open file!");
    EXPECT_EQ(shown[2].buttons, QStringList{"OK"});
    const QList<QMMAPMovieData> movies = plugin.album().movies();
    ASSERT_EQ(movies.size(), 2);
    EXPECT_EQ(movies[0].movieTitle, "dusk.m4v");
    // IDs follow the order of adding, not the row: the clip dropped in front was added second and
    // gets 1, while the earlier one moves to row 1 and keeps 0. The next free ID is then 2.
    EXPECT_EQ(movies[0].movieID, 1);
    EXPECT_EQ(movies[1].movieTitle, "HARBOUR.MOV");
    EXPECT_EQ(movies[1].movieID, 0);
    EXPECT_EQ(plugin.album().nextMovieID(), 2);
    EXPECT_EQ(changes(), 2);

    // Nothing added, nothing broadcast.
    EXPECT_EQ(plugin.addMovieFiles({dir.file("notes.txt")}, -1, true), 0);
    EXPECT_EQ(changes(), 2);
}

TEST_F(Reelshelf, TheSandwichRoundTripsThroughTheDocumentAndFindsItsMovies)
{
    auto plugin = std::make_shared<QMReelshelfPlugin>();
    // Movies and site are placed side by side under one folder, so that renaming the parent later
    // moves both and keeps their relative position.
    QDir().mkpath(dir.file("a/movies"));
    const QString clip = copyOfClip(dir.file("a/movies/harbour.mov"));
    ASSERT_EQ(plugin->addMovieFiles({clip, copyOfClip(dir.file("a/movies/dusk.mp4"))}, -1, false), 2);
    plugin->applyAlbumSetup("Harbour Films", "Boats\nand water", true);
    // The movie is taken as a copy, changed, and put back with setMovie(); changing the copy alone
    // would leave the album as it was.
    QMMAPMovieData renamed = plugin->album().movie(1);
    renamed.setValueForKey("Dusk, <b>late</b>", "caption");
    plugin->album().setMovie(1, renamed);
    // Time 700 falls in the clip's frame 7. The grey of that frame is checked further down in the
    // thumbnail read back from the saved document.
    ASSERT_TRUE(plugin->setPosterTime(1, 700));

    const QString path = dir.file("a/sites/Site.qmsw");
    QDir().mkpath(dir.file("a/sites"));
    std::unique_ptr<MyDocument> reopened = saveAndReopen(plugin, path);
    platform::Error error;
    ASSERT_TRUE(reopened);
    // The thumbnail files are numbered by the movie's place in the list.
    EXPECT_TRUE(qmtest::exists(path + "/Pages/1-Page/Data/Movie0-Thumbnail.jpg"));
    EXPECT_TRUE(qmtest::exists(path + "/Pages/1-Page/Data/Movie1-Thumbnail.jpg"));
    auto read = std::dynamic_pointer_cast<QMReelshelfPlugin>(reopened->pageForUniqueID("PAGE")->plugin());
    ASSERT_TRUE(read);
    // The file names come back through the references made at saving, once the document is set.
    QMReelshelfAlbumState expected = plugin->album().snapshot();
    QMReelshelfAlbumState got = read->album().snapshot();
    // The references are checked by path and alias and then dropped, so that the comparison after
    // the loop covers the remaining values. It also catches a missing movie, which this loop over
    // the movies read would pass by. value() yields a default movie for an index the expected list
    // lacks.
    for (qsizetype i = 0; i < got.movies.size(); ++i) {
        ASSERT_TRUE(got.movies[i].movieReference);
        EXPECT_EQ(got.movies[i].movieReference->path(), expected.movies.value(i).movieFilename);
        EXPECT_FALSE(got.movies[i].movieReference->alias().isEmpty());
        got.movies[i].movieReference.reset();
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(read->filesRecoveredOnLoad());
    // The tolerance of 8 allows for JPEG being lossy; a neighbouring check on the bytes alone
    // would not show which frame was taken.
    EXPECT_NEAR(QImage::fromData(read->album().movie(1).jpgData).pixelColor(10, 10).lightness(), movieclip::greyOfFrame(7), 8);

    // Saved again (its file now exists to be relative to), a site moved with its
    // movies beside it finds them through the stored aliases.
    ASSERT_TRUE(reopened->saveToPath(path, &error)) << error.toString().toStdString();
    // The first document is released before its folder is renamed, and the next one reads
    // everything from disk.
    reopened.reset();
    // From here the absolute paths under "a" no longer exist, so the movie's file name can come
    // out under "b" just by resolving it again.
    ASSERT_TRUE(QDir().rename(dir.file("a"), dir.file("b")));
    MyDocument moved;
    moved.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    ASSERT_TRUE(moved.readFromPath(dir.file("b/sites/Site.qmsw"), &error)) << error.toString().toStdString();
    auto found = std::dynamic_pointer_cast<QMReelshelfPlugin>(moved.pageForUniqueID("PAGE")->plugin());
    ASSERT_TRUE(found);
    ASSERT_EQ(found->album().count(), 2);
    EXPECT_EQ(found->album().movie(0).movieFilename, dir.file("b/movies/harbour.mov"));
}

TEST_F(Reelshelf, SandwichEntriesThatAreNoMoviesKeepTheThumbnailNumbering)
{
    const QString clip = movieclip::sharedClip();
    const QMMAPMovieData movie = *QMMAPMovieData::readFile(clip).movie;
    qmtest::writeFile(dir.file("t0.jpg"), movie.jpgData);
    qmtest::writeFile(dir.file("t2.jpg"), movie.jpgData);
    QVariantMap first = movie.propertyList();
    first.insert("Caption", "First");
    QVariantMap third = movie.propertyList();
    third.insert("Caption", "Third");
    // Points at a file that does not exist, so this entry's picture cannot come from the movie and
    // has to come from the stored thumbnail.
    third.insert("FileReference", QVariantMap{{"Path", dir.file("gone.mov")}});
    auto sandwich = FHVavaruvo::vavaruvoWithType("Quillmere Movie Album Data");
    // The string in the middle is not a movie but still takes up number 1. The third entry
    // therefore keeps Movie2-Thumbnail.jpg although it ends in row 1; counting just the accepted
    // movies would look for file 1, which is not there.
    sandwich->setDictionary({{"Movies", QVariantList{first, "not a movie", third}}, {"AutoplayMovies", true}}, 0);
    sandwich->setFiles({{"Movie0-Thumbnail.jpg", dir.file("t0.jpg")}, {"Movie2-Thumbnail.jpg", dir.file("t2.jpg")}}, 0);

    auto plugin = std::dynamic_pointer_cast<QMReelshelfPlugin>(QMReelshelfPlugin::createWithVavaruvo(sandwich));
    ASSERT_TRUE(plugin);
    const QMReelshelfAlbumState state = plugin->album().snapshot();
    ASSERT_EQ(state.movies.size(), 2);
    EXPECT_EQ(state.movies[1].movieTitle, "Third");
    EXPECT_EQ(state.movies[1].jpgData, movie.jpgData);  // from file 2, without opening the missing movie
    // Unlike the thumbnail numbers, the IDs run without a gap: the entry at place 2 gets 1.
    EXPECT_EQ(state.movies[0].movieID, 0);
    EXPECT_EQ(state.movies[1].movieID, 1);
    EXPECT_TRUE(state.autoplayMovies);
    // Missing title and description read as empty.
    EXPECT_EQ(state.albumTitle, "");
    EXPECT_EQ(state.albumDescription, "");
}

TEST_F(Reelshelf, OldArchivesReadWithAndWithoutTheNextMovieID)
{
    // The archives need a real JPEG, since the test expects a thumbnail of a certain size after
    // reading and the script stores no thumbnail.
    const QMMAPMovieData movie = *QMMAPMovieData::readFile(movieclip::sharedClip()).movie;
    qmtest::writeFile(dir.file("poster.jpg"), movie.jpgData);
    // The unarchiver accepts the listed classes and throws on others, so the plug-in's name joins
    // those of the objects nested in it.
    QStringList allowed = QMReelshelfPlugin::archiveClasses();
    allowed.append("QMReelshelfPlugin");
    for (const bool withNextID : {true, false}) {
        const QString archive = dir.file(withNextID ? "new.archive" : "older.archive");
        // The script takes the output path, the flag for the trailing next ID, and the JPEG file,
        // in that order.
        const qmtest::ProcessResult made =
            qmtest::runPython(kOldArchiveScript, {archive, withNextID ? "1" : "0", dir.file("poster.jpg")});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const QVariant root = platform::KeyedUnarchiver::unarchiveObjectWithData(qmtest::readFile(archive), allowed);
        auto plugin = platform::objectFromVariant<QMReelshelfPlugin>(root);
        ASSERT_TRUE(plugin);
        const QMReelshelfAlbumState state = plugin->album().snapshot();
        EXPECT_TRUE(state.autoplayMovies);
        EXPECT_EQ(state.albumTitle, "Old title");
        EXPECT_EQ(state.albumDescription, "Old description");
        ASSERT_EQ(state.movies.size(), 2);
        // The positional values are checked one by one, because two numbers read in the wrong
        // order would still decode. Scale, duration and poster time are 600, 6000 and 1800, all
        // different for that reason of telling them apart.
        const QMMAPMovieData &first = state.movies[0];
        EXPECT_EQ(first.movieFilename, "/old/first.mov");
        EXPECT_EQ(first.movieTitle, "First");
        EXPECT_EQ(first.originalMovieSize, QSizeF(320, 240));
        EXPECT_EQ(first.movieTimeScale, 600);
        EXPECT_EQ(first.movieDuration, 6000);
        EXPECT_EQ(first.movieTime, 1800);
        EXPECT_EQ(first.movieID, 4);
        // The path is stored twice, as the movie's file name and inside its reference, and both
        // have to come back.
        EXPECT_EQ(first.movieReference->path(), "/old/first.mov");
        EXPECT_EQ(first.jpgData, movie.jpgData);
        // 320 by 240 scaled to a width of 132 has a height of 99.
        EXPECT_EQ(first.thumbnail.size(), QSize(132, 99));
        EXPECT_EQ(state.movies[1].movieID, 9);
        // An archive that ends before the next ID reads it as 0; it is not worked out from the
        // stored IDs 4 and 9.
        EXPECT_EQ(state.nextMovieID, withNextID ? 10 : 0);

        // Written again by our keyed archiver and read back, nothing changes.
        const QByteArray again = platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(plugin));
        auto reread = platform::objectFromVariant<QMReelshelfPlugin>(
            platform::KeyedUnarchiver::unarchiveObjectWithData(again, allowed));
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->album().snapshot(), state);
    }
    // The movies' classes are allowed only where the album's archive is read.
    const QString archive = dir.file("new.archive");
    // With the plug-in's class alone allowed, the nested movie classes make the whole read fail
    // instead of being skipped.
    EXPECT_THROW(platform::KeyedUnarchiver::unarchiveObjectWithData(qmtest::readFile(archive), {"QMReelshelfPlugin"}),
                 platform::Exception);

    // A document page storing the archive opens with the album, not a placeholder.
    ASSERT_TRUE(writeArchivedPageDocument(dir.file("Old.qmsw"), qmtest::readFile(archive), "QMReelshelfPlugin", "MOVIES", "Movies"));
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(dir.file("Old.qmsw"), &error)) << error.toString().toStdString();
    auto plugin = std::dynamic_pointer_cast<QMReelshelfPlugin>(document.pageForUniqueID("MOVIES")->plugin());
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->album().count(), 2);
    EXPECT_EQ(plugin->album().albumTitle(), "Old title");
}

TEST_F(Reelshelf, ExportEmptiesItsFolderAndFillsIt)
{
    QMReelshelfPlugin plugin;
    // Set first, because the ID is part of both the export folder's path and the exported file
    // names.
    plugin.setUniqueID("ALBUM");
    ASSERT_EQ(plugin.addMovieFiles({copyOfClip(dir.file("harbour.mov"))}, -1, false), 1);
    const std::optional<QString> folder = plugin.tempFilesDirectory();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->endsWith("/ALBUM/QMReelshelfPlugin"));
    qmtest::writeFile(*folder + "/stale.html", "from an earlier export");

    const QVariantMap params{{"filesfoldername", "files"}, {"FilenameExt", "html"}, {"mode", "publish"}};
    // Asking for the body is what empties the folder, as the stale file shows. It therefore has to
    // come before the request for the extra files, whose thumbnails and pop-ups are written into
    // the same folder.
    const QString body = plugin.contentHTML(params).toString();
    EXPECT_TRUE(body.contains("<img src=\"files/ALBUM-1000-thumb.jpg\" alt=\"harbour.mov\" width=\"132\" height=\"99\""));
    EXPECT_FALSE(qmtest::exists(*folder + "/stale.html"));
    const std::optional<QVariantList> files = plugin.extraFilesNeededInExportFolder(params);
    ASSERT_TRUE(files);
    // One movie gives a thumbnail, a pop-up and a copy request, so "publish" asks for copies just
    // as "export" does.
    ASSERT_EQ(files->size(), 3);
    EXPECT_EQ(qmtest::readFile(files->at(0).toString()), plugin.album().movie(0).jpgData);
    EXPECT_TRUE(files->at(1).toString().endsWith("/ALBUM-1000-pop.html"));
    EXPECT_EQ(files->at(2).toMap(), (QVariantMap{{"name", "ALBUM-movie-0.mov"}, {"path", dir.file("harbour.mov")}}));
}
