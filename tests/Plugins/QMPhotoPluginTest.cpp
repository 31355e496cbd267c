// The photo album page: its class answers and defaults, which setters mark the
// page and empty the render cache, the sandwich read from hand-made
// dictionaries and through a saved and reopened document, old positional
// archives (keyed ones from plistlib, typedstreams from our tooling), the
// library load outcomes with their alerts and browse loop, relocation of user
// files, and each copy of a page keeping its own render cache.

#include "PluginTestSupport.h"
#include "SnapshelfFixtures.h"
#include "TestSupport.h"

#include "QMPhotoPlugin.h"

#include "FHVavaruvo.h"
#include "MyDocument.h"
#include "QMPage.h"

#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/TypedStream.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <deque>
#include <gtest/gtest.h>

namespace {

// Two shapes of album are covered: "Trip" has the number 7, while "Nameless" has no AlbumId and so
// can be looked up by its name alone. Picture 12 belongs to both, and picture 11 has no Comment.
// SetUp replaces @ROOT@ with the test's own directory. The fixture writes none of the three jpg
// files, so tests on library pictures must not depend on the files being there.
const char *kLibrary = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Application Version</key><string>5.0.4 (263)</string>
	<key>List of Albums</key>
	<array>
		<dict>
			<key>AlbumId</key><integer>7</integer>
			<key>AlbumName</key><string>Trip</string>
			<key>Comments</key><string>From the library</string>
			<key>KeyList</key><array><string>10</string><string>11</string><string>12</string></array>
		</dict>
		<dict>
			<key>AlbumName</key><string>Nameless</string>
			<key>KeyList</key><array><string>12</string></array>
		</dict>
	</array>
	<key>Master Image List</key>
	<dict>
		<key>10</key><dict><key>MediaType</key><string>Image</string><key>Caption</key><string>Beach</string>
			<key>Comment</key><string>At noon</string><key>ImagePath</key><string>@ROOT@/beach.jpg</string></dict>
		<key>11</key><dict><key>MediaType</key><string>Image</string><key>Caption</key><string>Hill</string>
			<key>ImagePath</key><string>@ROOT@/hill.jpg</string></dict>
		<key>12</key><dict><key>MediaType</key><string>Image</string><key>Caption</key><string>Dune</string>
			<key>ImagePath</key><string>@ROOT@/dune.jpg</string></dict>
	</dict>
</dict>
</plist>
)";

// Old archives of the page: the positional values as the old coder wrote them,
// as a keyed archive (plistlib) or a typedstream (our encoder).
const char *kOldArchiveScript = R"PY(
import sys, plistlib
out, form, variant, root, support = sys.argv[1:6]
sys.path.insert(0, support)
import typedstream as ts

class Ref:
    def __init__(self, path): self.path = path
class Col:
    def __init__(self, *c): self.c = c
class Exif:
    def __init__(self, info, renderer): self.info, self.renderer = info, renderer

version = {"v4": 4, "v3": 3, "v5": 5}.get(variant, 4)
def image(path, caption, comment, enabled):
    return [Ref(path) if version >= 4 else path, caption, comment, enabled]
seq = [version]
if version > 3: seq.append(False)
seq += [root + "/Library/AlbumData.xml", 2, 6, 0.75, 12.0, 12.0]
if variant == "truncated":
    seq += [2**31 - 1, "First", "desc", 2**31 - 1]
else:
    seq += [2, "First", "One", 1] + image(root + "/photos/a.jpg", "a", "A comment", 1)
    seq += ["Second", "", 1] + image(root + "/gone/b.jpg", "b", "", 0)
    seq += [4, "First", 1, "One", "Second", 1, "", 7, 0, "Library words", 99, 0, "lost"]
    seq += [2, 7, 1, 11, 0, "Hill comment", 98, 1, 10, 1, ""]
    seq += [True, 800, 600, 7, "Start", "Forward", "Back", True, "Low"]
    seq += [[{"selectedAlbumID": 7, "images": [12, 10]}], False, False, 0, "8F0C4B9A-1D2E-4F50-9A6B-7C8D9E0F1A2B", True, 1, False]
    if variant == "nils":
        seq += [None] * 26
    else:
        exif = [Exif({"key": "FNumber", "tag": "fnumber", "display": "F-Stop", "enabled": True, "synthesised": False},
                     "QMPhotoEXIFFloatingPointRenderer"),
                Exif({"key": "ISOSpeedRatings", "tag": "iso", "display": "ISO", "enabled": False, "synthesised": False}, None)]
        seq += [3, True, 1, exif, True, True, True, False, True, Col(0.2, 0.4, 0.6), 5, 1.5, 2, 4.0, 3, 6.0, 25.0, True,
                root + "/Song.mp3", 80.0, True, "https://example.com/feed", False, 600, 400, False]

if form == "typed":
    def conv(v):
        if isinstance(v, Ref): return ts.Obj([("QMFileReference", 0), ("NSObject", 0)], [("@", [v.path]), ("@", [b"alias"])])
        if isinstance(v, Col): return ts.Color(1, *v.c, 1.0)
        if isinstance(v, Exif):
            info = dict(v.info)
            if v.renderer: info["renderer"] = ts.Obj([(v.renderer, 0), ("QMPhotoEXIFRenderer", 0), ("NSObject", 0)], [])
            return ts.Obj([("QMPhotoEXIFInfo", 0), ("NSObject", 0)], [("@", [{k: conv(x) for k, x in info.items()}])])
        if isinstance(v, list): return [conv(x) for x in v]
        if isinstance(v, dict): return {k: conv(x) for k, x in v.items()}
        return v
    page = ts.Obj([("QMPhotoPlugin", 0), ("QMAbstractPlugin", 0), ("NSObject", 0)], [("@", [conv(v)]) for v in seq])
    open(out, "wb").write(ts.Writer(big_endian=False).archive(page))
    sys.exit(0)

U = plistlib.UID
objects = ["$null"]
classes = {}
def add(value):
    objects.append(value)
    return U(len(objects) - 1)
def cls(name, chain):
    if name not in classes: classes[name] = add({"$classname": name, "$classes": [name] + chain})
    return classes[name]
def ref(v):
    if v is None: return U(0)
    if isinstance(v, (bool, int, float, str, bytes)): return add(v)
    if isinstance(v, Ref): return add({"$class": cls("QMFileReference", ["NSObject"]), "$0": add(v.path), "$1": add(b"alias")})
    if isinstance(v, Col): return add({"$class": cls("NSColor", ["NSObject"]), "NSColorSpace": 1, "NSRGB": " ".join(map(str, v.c)).encode() + b"\0"})
    if isinstance(v, Exif):
        info = dict(v.info)
        if v.renderer: info["renderer"] = "RENDERER:" + v.renderer
        return add({"$class": cls("QMPhotoEXIFInfo", ["NSObject"]), "info": ref(info)})
    if isinstance(v, list): return add({"$class": cls("NSArray", ["NSObject"]), "NS.objects": [ref(x) for x in v]})
    if isinstance(v, dict):
        keys = list(v)
        def item(x):
            if isinstance(x, str) and x.startswith("RENDERER:"):
                name = x[len("RENDERER:"):]
                return add({"$class": cls(name, ["QMPhotoEXIFRenderer", "NSObject"])})
            return ref(x)
        return add({"$class": cls("NSDictionary", ["NSObject"]), "NS.keys": [ref(k) for k in keys], "NS.objects": [item(v[k]) for k in keys]})
    raise TypeError(v)
page = {"$class": cls("QMPhotoPlugin", ["QMAbstractPlugin", "NSObject"])}
for i, v in enumerate(seq):
    page["$%d" % i] = ref(v)
top = add(page)
data = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": top}, "$objects": objects}
open(out, "wb").write(plistlib.dumps(data, fmt=plistlib.FMT_BINARY))
)PY";

// A folder chooser that answers from a script.
class ScriptedFolders : public QMPhotoFolderChooser {
public:
    // The answers are handed out front to back, one for each time the page asks for a folder.
    explicit ScriptedFolders(std::deque<std::optional<QString>> answers) : m_answers(std::move(answers)) {}
    // A script that has run out answers with no folder, the same as an explicit std::nullopt
    // entry. A browse loop that asks too often therefore gets a reply and does not read from an
    // empty queue.
    std::optional<QString> chooseFolder() override
    {
        // Counted before the empty check, so calls beyond the end of the script count too. That is
        // what lets a test expect exactly 2 and notice a third request.
        ++asked;
        if (m_answers.empty())
            return std::nullopt;
        // The front entry is copied before the pop, because pop_front destroys the element that
        // front() refers to.
        auto answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    int asked = 0;

private:
    std::deque<std::optional<QString>> m_answers;
};

// Each test gets a fresh fixture, with its own directory for the library, the pictures and the
// render cache. The bundle class, the cache root and the folder chooser are reached through static
// calls, so they are process-wide state that SetUp and TearDown have to manage.
class PhotoPlugin : public ::testing::Test {
protected:
    // The cache root is set before the test body makes a page, so renders land under this test's
    // directory, where cacheFolder() looks for them. The Library folder has to exist before the
    // library file is written into it.
    void SetUp() override
    {
        snapshelftest::useBundle();
        QMPhotoPlugin::registerBundleClass();
        QMPhotoCache::setDefaultRoot(dir.file("cache"));
        QDir().mkpath(dir.file("Library"));
        QDir().mkpath(dir.file("photos"));
        // A local copy is needed because QString::replace changes the string in place, while
        // kLibrary is shared by the tests and must keep its @ROOT@ marks.
        QString text = QString::fromUtf8(kLibrary);
        qmtest::writeFile(library(), text.replace("@ROOT@", dir.path()).toUtf8());
    }
    // Both settings are static and outlive the fixture. Left alone, a scripted chooser would go on
    // answering in the next test, and the cache root would still name a folder in this test's
    // directory.
    void TearDown() override
    {
        QMPhotoFolderChooser::setCurrent(nullptr);
        QMPhotoCache::setDefaultRoot(QString());
    }

    QString library() const { return dir.file("Library/AlbumData.xml"); }
    // Saves a picture under photos/ and returns its path, so a call can stand directly where a
    // file name is wanted. Tests compare that returned path with what a page reports after
    // loading.
    QString photo(const QString &name) { return snapshelftest::savePhoto(dir.file("photos/" + name), 40, 30); }

    // Counts the page's change broadcasts.
    void watch(const QMPhotoPlugin &plugin)
    {
        // Starting again from 0 lets one test watch several pages in turn, and leaves out what an
        // earlier page sent.
        m_changes = 0;
        // The observer is bound to this one sender, so changes in other pages stay out of the
        // count; the check with a second page's EXIF entry depends on that. The sender has to be
        // given as a plain QObject pointer, hence the const_cast; the page is not changed through
        // it.
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            kQMPluginChangedNotification, QVariant::fromValue(static_cast<QObject *>(const_cast<QMPhotoPlugin *>(&plugin))),
            [this](const platform::Notification &) { ++m_changes; });
    }
    int changes() const { return m_changes; }

    // A page reading the test's library.
    std::shared_ptr<QMPhotoPlugin> pageWithLibrary()
    {
        // The result of the load is not checked here. Tests that need the library see a failed
        // load through the album names or through a lookup of "Trip".
        auto plugin = std::make_shared<QMPhotoPlugin>();
        plugin->loadiPhotoFromPath(library());
        return plugin;
    }

    // Must match the way the cache names its folders, which is the identifier directly below the
    // default root given in SetUp. The render checks look at the disk through this path and do not
    // ask the cache.
    QString cacheFolder(const QString &id) const { return dir.file("cache/" + id); }
    // A render cache with one render in its folder.
    QString renderInto(QMPhotoPlugin &plugin, const std::optional<QString> &id = std::nullopt)
    {
        // Without a given identifier a random UUID is used, in upper case and without braces. It
        // is then read back from the cache, so the folder made below is the one the cache really
        // uses.
        plugin.cache().setID(id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
        const QString identifier = *plugin.cache().ID();
        QDir().mkpath(cacheFolder(identifier));
        // The content is no real picture. Tests ask only whether the file exists, which tells a
        // kept cache from an emptied one.
        qmtest::writeFile(cacheFolder(identifier) + "/render", "jpeg");
        return identifier;
    }

    // Returns the dictionary the page would store in a sandwich, and drops the files that go with
    // it. Two pages can then be compared by all they store at once.
    static QVariantMap written(const QMPhotoPlugin &plugin)
    {
        QVariantMap dictionary;
        FHVavaruvoFileMap files;
        // EXPECT is used because the ASSERT macros need a function that returns void. After a
        // failure the dictionary is still returned, with whatever was filled in.
        EXPECT_TRUE(plugin.writeVavaruvoFilling(dictionary, files));
        return dictionary;
    }

    // The page must exist in the document, since the result of the lookup is used at once. A page
    // with a plugin of another class gives a null pointer from the cast, so callers that are not
    // sure check the result. "PAGE" is also the identifier the archive test writes.
    static std::shared_ptr<QMPhotoPlugin> pluginOf(MyDocument &document, const QString &id = "PAGE")
    {
        return std::dynamic_pointer_cast<QMPhotoPlugin>(document.pageForUniqueID(id)->plugin());
    }

    // Holds the scripted alerts: tests queue button answers with addAnswer and read what appeared
    // from shown(). That list grows during a test, so tests note its size first and compare
    // afterwards.
    PluginTestEnvironment environment;
    qmtest::TempDir dir;

private:
    int m_changes = 0;
    // Declared after m_changes, so it is destroyed first: members go in reverse order, and the
    // observer's callback writes to that counter.
    platform::ObserverToken m_token;
};

// Keeps the order of the list, so comparing the result also checks that user albums come before
// the library's.
QStringList albumNames(const QList<iPhotoLibraryAlbumPtr> &albums)
{
    QStringList names;
    for (const auto &album : albums)
        names << album->name();
    return names;
}

// Used to check the arrangement of an album: the lists compare element by element, so {12, 10, 11}
// and {10, 11, 12} differ.
QList<quint64> imageIDs(const QList<iPhotoImagePtr> &images)
{
    QList<quint64> ids;
    for (const auto &image : images)
        ids << image->imageID();
    return ids;
}

}  // namespace

TEST_F(PhotoPlugin, ClassAnswersAndDefaults)
{
    EXPECT_EQ(QMPhotoPlugin::pluginAuthor(), "Fernhollow Software");
    EXPECT_EQ(QMPhotoPlugin::classExtraFilesNeededInExportFolder({}), std::nullopt);
    // The sandwich type makes a page only from a dictionary with "PhotoData".
    auto sandwich = FHVavaruvo::vavaruvoWithType("Quillmere Photo Album Data");
    sandwich->setDictionary({{"PhotoData", QVariantMap()}}, 0);
    EXPECT_EQ(FHVavaruvo::createWithVavaruvo(sandwich).value<QMPluginPtr>()->pluginClass().className(), "QMPhotoPlugin");
    // Capturing starts before the failing read, as the line it should catch is written during that
    // read.
    platform::LogCapture log;
    // The key alone is not enough: its value must itself be a dictionary. A string there gives a
    // null page and a log line.
    sandwich->setDictionary({{"PhotoData", "not a dictionary"}}, 0);
    EXPECT_EQ(QMPhotoPlugin::createWithVavaruvo(sandwich), nullptr);
    EXPECT_TRUE(log.contains("Couldn't load photo data from sandwich"));

    QMPhotoPlugin plugin;
    EXPECT_EQ(plugin.normaliseImages(), 0u);
    EXPECT_FALSE(plugin.providesPluginSettings());
    // The snapshot gathers the settings in one value, so the checks below all look at the same
    // moment of the page.
    const QMPhotoPluginState s = plugin.snapshot();
    EXPECT_TRUE(s.persistentPhotoCache && s.enableMPSupport && s.highQualityScaling && s.maxSizeEnabled);
    EXPECT_EQ(s.exportQuality, 1);
    EXPECT_EQ(QSize(s.maxSizeWidth, s.maxSizeHeight), QSize(640, 480));
    EXPECT_EQ(QSize(s.slideshowWidth, s.slideshowHeight), QSize(460, 320));
    EXPECT_EQ((QStringList{s.homeLink, s.nextLink, s.previousLink}), (QStringList{"Home", "Next", "Previous"}));
    EXPECT_EQ(s.slideshowBackgroundColour, QColor(Qt::black));
    // Comparing floats for equality is sound here because 0.5 has an exact binary form; the same
    // holds for the 0.75 used in later tests.
    EXPECT_EQ(s.scale, 0.5f);
    EXPECT_EQ(s.columns, 4);
    EXPECT_EQ(plugin.valignText(), "bottom");
    // The page has as many entries as the factory catalogue, while the next check compares
    // pointers, not contents: the first entry must be another object than the catalogue's.
    EXPECT_EQ(s.exifKeys.size(), QMPhotoEXIF::factoryDefaultExifKeys().size());
    EXPECT_NE(s.exifKeys.first(), QMPhotoEXIF::factoryDefaultExifKeys().first());  // the page's own entries
    const QVariantMap settings = *plugin.populatePluginSettings();
    EXPECT_EQ(settings.value("columns").toMap().value("display"), "Number of Columns");
    EXPECT_EQ(settings.value("scale").toMap().value("value").toDouble(), 0.5);

    // The album list starts with one user album, then the library's.
    auto withLibrary = pageWithLibrary();
    EXPECT_EQ(albumNames(withLibrary->albums()), (QStringList{"Your Album (click to change)", "Trip", "Nameless"}));
    EXPECT_EQ(withLibrary->countUserAlbums(), 1);
    // The type of the argument picks the lookup. A number is matched with AlbumId, a string finds
    // the album that has no AlbumId by its name, and an invalid QVariant finds nothing. The qint64
    // cast makes sure the variant holds a number of that width.
    EXPECT_EQ(withLibrary->findAlbumByID(qint64(7))->name(), "Trip");
    EXPECT_EQ(withLibrary->findAlbumByID(QString("Nameless"))->name(), "Nameless");
    EXPECT_EQ(withLibrary->findAlbumByID(QVariant()), nullptr);

    // Choosing a library album takes the library's comments where the page has none.
    const iPhotoLibraryAlbumPtr trip = withLibrary->albums().at(1);
    // Picture 11 has no comment in the library, so this checks that choosing the album does not
    // blank what the page already holds. Picture 10 is the opposite case: it has no comment of its
    // own yet and takes "At noon".
    trip->findImage(11)->setComment("Mine");
    // Switched on here so that the check below can show that choosing a library album switches it
    // off again. This comes before watch(), so its own broadcast is not counted.
    withLibrary->setIgnoreiPhoto(true);
    watch(*withLibrary);
    withLibrary->selectAlbum(trip);
    EXPECT_GE(changes(), 1);
    EXPECT_FALSE(withLibrary->snapshot().ignoreiPhoto);
    EXPECT_EQ(trip->comments(), "From the library");
    EXPECT_EQ(trip->findImage(10)->comment(), "At noon");
    EXPECT_EQ(trip->findImage(11)->comment(), "Mine");

    // A new page without a library at its usual place ignores the library, without an alert.
    const size_t alerts = environment.alerts->shown().size();
    auto fresh = std::dynamic_pointer_cast<QMPhotoPlugin>(QMPhotoPlugin::withDocument(nullptr));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->snapshot().ignoreiPhoto);
    EXPECT_EQ(environment.alerts->shown().size(), alerts);
}

TEST_F(PhotoPlugin, EXIFDefaultsAreSharedAndEachPageOwnsItsList)
{
    QMPhotoPlugin first;
    // The defaults are shared between pages, so anything stored earlier is removed first.
    // Otherwise the list and flags this page starts from could come from a previous run or test.
    first.clearPluginDefaults();
    QMPhotoEXIFInfoList reordered = first.snapshot().exifKeys;
    // The first entry goes to position 3 and the three before it move up. An order different from
    // the catalogue's is needed to show that the saved order, and not the factory one, reaches the
    // next page.
    reordered.move(0, 3);
    first.setExifKeys(reordered);
    first.setShowExifTags(true);
    first.savePluginDefaults();
    // Made after savePluginDefaults, so it starts from the saved values. The flag for missing tags
    // was not touched and has to stay off.
    QMPhotoPlugin second;
    EXPECT_TRUE(second.snapshot().showExifTags);
    EXPECT_FALSE(second.snapshot().showMissingExifTags);
    EXPECT_EQ(second.snapshot().exifKeys.at(3)->exifKey(), reordered.at(3)->exifKey());
    // The entries are the page's own.
    second.snapshot().exifKeys.at(3)->setExifEnabled(!reordered.at(3)->exifEnabled());
    EXPECT_NE(second.snapshot().exifKeys.at(3)->exifEnabled(), first.snapshot().exifKeys.at(3)->exifEnabled());

    // These defaults have a flag but no list. The page must take the flag and fall back to the
    // factory order for the entries, not end up with an empty list.
    first.setPluginDefaults(QVariantMap{{"DefaultShowExifFlag", true}});
    QMPhotoPlugin onlyFlag;
    EXPECT_EQ(onlyFlag.snapshot().exifKeys.first()->exifKey(), QMPhotoEXIF::factoryDefaultExifKeys().first()->exifKey());
    EXPECT_TRUE(onlyFlag.snapshot().showExifTags);
    // Clears the shared defaults, both for the check below and so that later tests start from the
    // factory values.
    first.clearPluginDefaults();
    QMPhotoPlugin none;
    EXPECT_FALSE(none.snapshot().showExifTags);
}

TEST_F(PhotoPlugin, WhichSettersMarkThePageAndEmptyTheCache)
{
    using P = QMPhotoPlugin;
    // "marks" means at least one change broadcast from the page, and "clears" means that the
    // render file has gone from the cache folder. The two are separate, since a setting can change
    // the page and leave finished renders valid, as the maximum width does here.
    struct Case {
        const char *name;
        std::function<void(P &)> set;
        bool marks;
        bool clears;
    };
    // Rows in pairs show where the setters differ. setExportQuality(1) on a new page, which
    // already has 1, does nothing, yet setting "High" as text stores the same 1 and both marks and
    // clears. Through setValueForKey the value 1 marks without clearing, while 3 does both.
    // Setting the columns directly does not mark the page, but setting them by key does.
    const std::vector<Case> cases{
        {"persistent cache off", [](P &p) { p.setPersistentPhotoCache(false); }, true, true},
        {"persistent cache on again", [](P &p) { p.setPersistentPhotoCache(true); }, true, false},
        {"export quality", [](P &p) { p.setExportQuality(2); }, true, true},
        {"same export quality", [](P &p) { p.setExportQuality(1); }, false, false},
        {"scaling quality", [](P &p) { p.setHighQualityScaling(false); }, true, true},
        {"multi-threaded export", [](P &p) { p.setEnableMPSupport(false); }, true, false},
        {"same max width", [](P &p) { p.setMaxSizeWidth(640); }, false, false},
        {"max width", [](P &p) { p.setMaxSizeWidth(800); }, true, false},
        {"slideshow flag already on", [](P &p) { p.setSlideshowDisplayControls(true); }, false, false},
        {"show EXIF, unchanged", [](P &p) { p.setShowExifTags(false); }, true, false},
        {"show missing EXIF, unchanged", [](P &p) { p.setShowMissingExifTags(false); }, true, false},
        {"the same EXIF list", [](P &p) { p.setExifKeys(p.snapshot().exifKeys); }, false, false},
        {"columns", [](P &p) { p.setNumberOfPhotoColumns(6); }, false, false},
        {"empty home link", [](P &p) { p.setHomeLink(QString("")); }, false, false},
        {"home link", [](P &p) { p.setHomeLink(QString("Back")); }, true, false},
        {"same background", [](P &p) { p.setSlideshowBackgroundColour(QColor(Qt::black)); }, false, false},
        {"no background", [](P &p) { p.setSlideshowBackgroundColour(std::nullopt); }, true, false},
        {"no feed", [](P &p) { p.setSlideshowFlickrURL(std::nullopt); }, true, false},
        {"quality as text", [](P &p) { p.setExportQualityString(QString("Medium")); }, true, true},
        {"the same quality as text", [](P &p) { p.setExportQualityString(QString("High")); }, true, true},
        {"by key, same value", [](P &p) { p.setValueForKey(640, "maxSizeWidth"); }, true, false},
        {"by key, same quality", [](P &p) { p.setValueForKey(1, "exportQuality"); }, true, false},
        {"by key, quality", [](P &p) { p.setValueForKey(3, "exportQuality"); }, true, true},
        {"by key, columns", [](P &p) { p.setValueForKey(5, "columns"); }, true, false},
        {"by key, albums", [](P &p) { p.setValueForKey(QVariant::fromValue(p.albums()), "albums"); }, true, false},
        {"a change in the library's albums", [](P &p) { p.albums().first()->setName("Renamed"); }, true, false},
    };
    // Every row gets a new page, so each starts from the default values that words such as "same"
    // and "unchanged" refer to.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMPhotoPlugin plugin;
        // A new page already has the persistent cache on, so this row must first switch it off.
        // That has to happen before the render is made, since switching off empties the cache, and
        // before watch(), so that it is not counted.
        if (std::string(c.name) == "persistent cache on again")
            plugin.setPersistentPhotoCache(false);
        // The render and its identifier are in place before watching starts. Whatever this
        // preparation broadcasts stays out of the count, and the row's setter is the sole thing
        // that can remove the file.
        const QString id = renderInto(plugin);
        watch(plugin);
        c.set(plugin);
        // The number of broadcasts is left open on purpose, as a row states only whether the page
        // is marked. Checks that need an exact count, such as the EXIF entry below, compare it
        // directly.
        EXPECT_EQ(changes() > 0, c.marks);
        EXPECT_EQ(!QFile::exists(cacheFolder(id) + "/render"), c.clears);
    }

    QMPhotoPlugin plugin;
    plugin.setHomeLink(QString("Back"));
    // Taking the value away restores the built-in text "Home"; it does not leave the link without
    // text.
    plugin.setHomeLink(std::nullopt);
    EXPECT_EQ(plugin.snapshot().homeLink, "Home");
    // Text and number do not always map back to the same word: "Fast" is stored as 0, and 0 reads
    // back as "Best". "Medium" is stored as 2 and comes back unchanged.
    for (const auto &[text, quality, shown] : {std::tuple{"Medium", 2, "Medium"}, {"Fast", 0, "Best"}, {"", 1, "High"}}) {
        plugin.setExportQualityString(QString(text));
        EXPECT_EQ(plugin.snapshot().exportQuality, quality) << text;
        EXPECT_EQ(plugin.exportQualityString(), shown);
    }
    // A number outside the known range is accepted by the setter, and the text for it falls back
    // to "High".
    plugin.setExportQuality(9);
    EXPECT_EQ(plugin.exportQualityString(), "High");
    // A wrong-typed value sets nothing, yet the set by key is announced.
    EXPECT_FALSE(plugin.setValueForKey("wide", "maxSizeWidth"));
    EXPECT_EQ(plugin.snapshot().maxSizeWidth, 640);
    // An unknown key is answered with false, as a wrong type is, so a caller can't tell the two
    // apart by the result.
    EXPECT_FALSE(plugin.setValueForKey(1, "noSuchSetting"));

    // An entry of this page's EXIF list marks it; another page's entry does not.
    QMPhotoPlugin other;
    // Watching afresh sets the count back to 0 after the setters above. The page listens to the
    // entries of its own list, so changing one directly, without a setter of the page, still gives
    // exactly one broadcast.
    watch(plugin);
    other.snapshot().exifKeys.first()->setObject(true, "enabled");
    EXPECT_EQ(changes(), 0);
    plugin.snapshot().exifKeys.first()->setObject(true, "enabled");
    EXPECT_EQ(changes(), 1);
}

TEST_F(PhotoPlugin, SandwichDictionariesReadAsStored)
{
    // The cache identifier stored in the last case below. A folder with this name is made before
    // each case is read, so the test can see whether reading leaves its render alone.
    const QString uuid = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
    const QString kept = photo("kept.jpg");
    const QVariantMap libraryReference{{"Path", library()}};
    // Each row is a stored dictionary and the checks for the page read from it. The checks get
    // both the page, for its cache and load results, and a snapshot of its settings.
    struct Case {
        const char *name;
        QVariantMap dictionary;
        std::function<void(const QMPhotoPlugin &, const QMPhotoPluginState &)> check;
    };
    const std::vector<Case> cases{
        {"only PhotoData: absent keys give their read defaults",
         {{"PhotoData", QVariantMap()}},
         [](const QMPhotoPlugin &p, const QMPhotoPluginState &s) {
             // Read defaults are not those of a new page: a new page has quality 1 and the size
             // limit on, while a dictionary without these keys gives 0 and off. Changing one set
             // of defaults must not change the other, or stored pages would read differently.
             EXPECT_EQ(s.exportQuality, 0);
             EXPECT_FALSE(s.maxSizeEnabled);
             EXPECT_EQ(s.scale, 0.5f);  // kept, not 0.0
             EXPECT_TRUE(s.persistentPhotoCache && s.enableMPSupport && s.highQualityScaling && s.slideshowDisplayControls);
             EXPECT_EQ(s.slideshowFlickrURL, kQMPhotoDefaultFlickrURL);
             EXPECT_EQ(p.cache().ID(), std::nullopt);
             EXPECT_EQ(s.homeLink, "Home");
         }},
        {"wrong types count as absent",
         {{"UsePersistentPhotoCache", "no"},
          {"SlideshowMode", "1"},
          {"HTMLSlideshowSettings", QVariantMap{{"ImageExportQuality", "3"}, {"ThumbnailScaleFactor", -2.0},
                                                {"ImageExportScalingEnabled", true}, {"ImageExportScalingWidth", 0},
                                                {"ImageExportScalingHeight", 300}, {"NavigationNextLinkText", 5},
                                                {"EXIFTagsShown", "FNumber"}}},
          {"FlashSlideshowSettings", QVariantMap{{"ImageWidth", "wide"}, {"BackgroundColour", "#zz0000"}, {"MusicVolume", true}}},
          {"PhotoData", QVariantMap{{"PhotoCacheID", qint64(5)}, {"CustomAlbum", "album"}, {"SelectedAlbumID", QVariantList()}}}},
         [](const QMPhotoPlugin &p, const QMPhotoPluginState &s) {
             // The stored value is the string "no", not a boolean, so it is not interpreted and
             // the default of true stands. In the same way the string "1" for the slideshow mode
             // leaves 0.
             EXPECT_TRUE(s.persistentPhotoCache);
             EXPECT_EQ(s.albumOutputSyle, 0);
             EXPECT_EQ(s.exportQuality, 0);
             // -2.0 has the right type but is no usable scale, so the page keeps 0.5.
             EXPECT_EQ(s.scale, 0.5f);
             // The stored flag is true, but the width is 0, and a limit needs both sides. The
             // height of 300 does not save it.
             EXPECT_FALSE(s.maxSizeEnabled);  // a side of 0 is off
             EXPECT_EQ(s.nextLink, "Next");
             EXPECT_EQ(s.slideshowWidth, 460);
             EXPECT_EQ(s.slideshowBackgroundColour, QColor(Qt::black));
             // A boolean does not pass for a number here: true becomes neither 1 nor 100, and the
             // volume stays at 50.
             EXPECT_EQ(s.slideshowMusicVolume, 50.0f);
             EXPECT_EQ(p.cache().ID(), std::nullopt);
         }},
        {"a cache identifier that is no UUID is none",
         {{"PhotoData", QVariantMap{{"PhotoCacheID", "../x"}}}},
         [](const QMPhotoPlugin &p, const QMPhotoPluginState &) { EXPECT_EQ(p.cache().ID(), std::nullopt); }},
        {"values, an empty tag list, the library and a user album with a missing file",
         {{"UsePersistentPhotoCache", false},
          {"SlideshowMode", 1},
          {"HTMLSlideshowSettings", QVariantMap{{"ImageExportQuality", 3}, {"ThumbnailScaleFactor", 0.75},
                                                {"ImageExportScalingEnabled", true}, {"ImageExportScalingWidth", 800},
                                                {"ImageExportScalingHeight", 600}, {"EXIFTagsShown", QVariantList()},
                                                {"ShowEXIFTags", true}}},
          {"FlashSlideshowSettings", QVariantMap{{"ShowControls", false}, {"BackgroundColour", "#336699"},
                                                 {"FlickrRSSURL", "https://example.com/rss"}, {"MusicFullPathFilename", ""}}},
          {"PhotoData", QVariantMap{{"iPhotoPathReference", libraryReference},
                                    {"PhotoCacheID", uuid},
                                    {"SelectedAlbumID", 7},
                                    {"SelectedAlbumImageOrdering", QVariantList{12, 99, 10}},
                                    {"iPhotoLibraryAlbumsMetadata",
                                     QVariantMap{{"7", QVariantMap{{"Description", "Mine"}, {"DisabledImages", QVariantList{11}},
                                                                   {"Captions", QVariantMap{{"12", "Dusk"}}}}},
                                                 {"Nameless", QVariantMap{{"Description", "By name"}}}}},
                                    {"CustomAlbum", QVariantMap{{"Name", "Mine"},
                                                                {"Images", QVariantList{QVariantMap{{"FileReference", QVariantMap{{"Path", kept}}},
                                                                                                    {"Caption", "Noted"}, {"Enabled", true}},
                                                                                        QVariantMap{{"FileReference", QVariantMap{{"Path", "/gone/b.jpg"}}}}}}}}}}},
         [uuid, kept, this](const QMPhotoPlugin &p, const QMPhotoPluginState &s) {
             EXPECT_EQ(s.exportQuality, 3);
             EXPECT_EQ(s.scale, 0.75f);
             EXPECT_TRUE(s.maxSizeEnabled);
             EXPECT_EQ(s.albumOutputSyle, 1);
             EXPECT_FALSE(s.persistentPhotoCache);
             EXPECT_TRUE(s.showExifTags);
             // A list that is present but empty switches every tag off. It is independent of
             // ShowEXIFTags, which is true in the same dictionary and stays so.
             for (const auto &entry : s.exifKeys)
                 EXPECT_FALSE(entry->exifEnabled()) << entry->exifKey().toStdString();
             EXPECT_FALSE(s.slideshowDisplayControls);
             EXPECT_EQ(s.slideshowBackgroundColour->name(), "#336699");
             EXPECT_EQ(s.slideshowFlickrURL, "https://example.com/rss");
             // The identifier is taken, then the non-persistent page empties its folder.
             EXPECT_EQ(p.cache().ID(), uuid);
             EXPECT_FALSE(QFile::exists(cacheFolder(uuid) + "/render"));
             EXPECT_EQ(p.loadOutcome().missing || p.loadOutcome().empty || p.loadOutcome().unreadable, false);
             ASSERT_EQ(albumNames(*s.albums), (QStringList{"Mine", "Trip", "Nameless"}));
             const auto user = s.albums->at(0)->images();
             ASSERT_EQ(user.size(), 2);
             EXPECT_EQ(user[0]->path(), kept);
             // The caption comes from the file name, kept.jpg. The text stored under "Caption"
             // goes to the comment, as the next check shows, so the key and the property do not
             // match by name.
             EXPECT_EQ(user[0]->caption(), "kept");
             EXPECT_EQ(user[0]->comment(), "Noted");
             EXPECT_TRUE(user[0]->enabled());
             // A picture whose file can't be found keeps its place in the album, with an empty
             // path and switched off. Dropping it would shift the pictures after it and leave
             // nothing for the user to locate.
             EXPECT_EQ(user[1]->path(), "");
             EXPECT_FALSE(user[1]->enabled());
             EXPECT_TRUE(p.userImagesMissingOnLoad());
             EXPECT_FALSE(p.selectedAlbumMissingOnLoad());
             const auto trip = s.albums->at(1);
             // Compares pointers: the selected album must be the very object in the album list,
             // not a second one with the same contents.
             EXPECT_EQ(s.selectedAlbum, trip);
             EXPECT_EQ(trip->comments(), "Mine");
             // The metadata is matched by the key of its entry. "7" is the number of "Trip", while
             // "Nameless" finds the album without a number by name, as its comments show below.
             // The stored "Captions" text for picture 12 arrives as its comment.
             EXPECT_FALSE(trip->findImage(11)->enabled());
             EXPECT_EQ(trip->findImage(12)->comment(), "Dusk");
             EXPECT_EQ(s.albums->at(2)->comments(), "By name");
             // The stored order is 12, 99, 10. The album has no picture 99, so it is passed over,
             // and picture 11, which the order does not mention, is put at the end. The result is
             // 12, 10, 11, so nothing in the library is lost from view.
             EXPECT_EQ(imageIDs(p.arrangedImages()), (QList<quint64>{12, 10, 11}));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is built anew for each case, because a page with the persistent cache off
        // removes the render while it is being read.
        QDir(dir.file("cache")).removeRecursively();
        QDir().mkpath(cacheFolder(uuid));
        qmtest::writeFile(cacheFolder(uuid) + "/render", "jpeg");
        auto sandwich = FHVavaruvo::vavaruvoWithType("Quillmere Photo Album Data");
        sandwich->setDictionary(c.dictionary, 0);
        int announced = 0;
        // The invalid QVariant stands for no particular sender. The page does not exist yet, so
        // there is no pointer to filter by, and the observer has to be in place before the read
        // begins.
        platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
            kQMPluginChangedNotification, QVariant(), [&announced](const platform::Notification &) { ++announced; });
        auto plugin = std::dynamic_pointer_cast<QMPhotoPlugin>(QMPhotoPlugin::createWithVavaruvo(sandwich));
        ASSERT_TRUE(plugin);
        EXPECT_EQ(announced, 0);  // nothing is announced while a page is read
        c.check(*plugin, plugin->snapshot());
    }
}

TEST_F(PhotoPlugin, ReaderStepsLogInOrder)
{
    auto sandwich = FHVavaruvo::vavaruvoWithType("Quillmere Photo Album Data");
    // Three things fail on purpose: the user picture's file does not exist, and the album number
    // 3, used for both the metadata and the selection, is not in the library, where "Trip" has 7.
    // Each failure leaves its own log line.
    sandwich->setDictionary(
        {{"PhotoData", QVariantMap{{"iPhotoPathReference", QVariantMap{{"Path", library()}}},
                                   {"SelectedAlbumID", 3},
                                   {"CustomAlbum", QVariantMap{{"Images", QVariantList{QVariantMap{{"FileReference", QVariantMap{{"Path", "/gone/c.jpg"}}}}}}}},
                                   {"iPhotoLibraryAlbumsMetadata", QVariantMap{{"3", QVariantMap()}}}}}},
        0);
    platform::LogCapture log;
    auto plugin = std::dynamic_pointer_cast<QMPhotoPlugin>(QMPhotoPlugin::createWithVavaruvo(sandwich));
    ASSERT_TRUE(plugin);
    // Lines written by other parts while reading are left out, so the comparison covers the page's
    // own lines and their order.
    QStringList ours;
    for (const QString &line : log.lines())
        if (line.startsWith("Photo Album"))
            ours << line;
    // The order follows the steps of the reader: the library first, then the user's pictures, then
    // the stored words for library albums, and the selection last. The selection must come after
    // the albums are in place, as it is looked up among them.
    const QStringList expected{"Photo Album: Using iPhoto library at " + library(),
                                 "Photo Album 4: Couldn't locate photo at /gone/c.jpg",
                                 "Photo Album 4: Could not locate iPhoto album with ID 3",
                                 "Photo Album 4: Could not locate user's selected iPhoto album with ID 3"};
    // Joined into one string each, so a failure prints both logs in full.
    EXPECT_EQ(ours.join("\n").toStdString(), expected.join("\n").toStdString());
    EXPECT_TRUE(plugin->userImagesMissingOnLoad());
    EXPECT_TRUE(plugin->selectedAlbumMissingOnLoad());
    // With the stored selection not found, the first album, the user's own, becomes the selected
    // one, and the page is never without a selection here.
    EXPECT_EQ(plugin->selectedAlbum(), plugin->albums().first());

    // Once the document has loaded, both are reported, under "Photo Album" for a page without a title.
    const size_t before = environment.alerts->shown().size();
    // The count was taken after reading, so both alerts come from this call. Reading merely
    // records the two flags checked above; the user hears of them once the document is there.
    plugin->documentWasLoaded();
    const auto shown = environment.alerts->shown();
    // ASSERT, because the checks below index the two new alerts.
    ASSERT_EQ(shown.size(), before + 2);
    EXPECT_EQ(shown[before].title, "Photo Album");
    EXPECT_TRUE(shown[before].message.startsWith("Some images in your photo album could not be found"));
    EXPECT_EQ(shown[before + 1].message, QMPhotoPlugin::localized("selectedAlbumMissingAlert"));
    // Guards the check above: if the text were not found and the key itself came back, both sides
    // there would be equal and the test would pass with nothing readable shown.
    EXPECT_NE(shown[before + 1].message, "selectedAlbumMissingAlert");
}

TEST_F(PhotoPlugin, SaveAndReopenKeepsEveryStoredSetting)
{
    auto plugin = pageWithLibrary();
    // Three user albums, each with a file.
    QList<iPhotoLibraryAlbumPtr> albums = plugin->albums();
    // The list is a copy but its elements are shared pointers, so this renames the page's own
    // album.
    albums[0]->setName("First");
    for (const QString name : {"Second", "Third"}) {
        const iPhotoLibraryAlbumPtr album = plugin->iphoto()->createUserAlbum();
        album->setName(name);
        // The page still has one user album, as the longer list is handed over further down.
        // "Second" therefore goes to position 1 and "Third" to 1 + 1 = 2, both ahead of the
        // library's albums.
        albums.insert(plugin->countUserAlbums() + (name == "Third" ? 1 : 0), album);
    }
    for (const auto &album : albums)
        if (album->editable())
            album->setComments(album->name() + " words");
    plugin->setAlbums(albums);
    ASSERT_EQ(albumNames(plugin->albums()), (QStringList{"First", "Second", "Third", "Trip", "Nameless"}));
    for (const auto &album : plugin->userAlbums()) {
        // Adding a file works on the selected album, so each album has to be selected first.
        // Without this all three pictures would go into the same one.
        plugin->selectAlbum(album);
        plugin->addImageToCurrentAlbumFromFile(photo(album->name() + ".jpg"), -1);
        album->images().first()->setComment(album->name() + " comment");
    }
    const iPhotoLibraryAlbumPtr trip = plugin->albums().at(3);
    // The setters for the arrangement work on the selected album too. Selecting "Trip" last also
    // makes it the selection that is saved.
    plugin->selectAlbum(trip);
    trip->findImage(11)->setEnabled(false);
    QList<iPhotoImagePtr> arranged = trip->images();
    // Moving position 2 to the front turns 10, 11, 12 into 12, 10, 11, which is the order expected
    // after reopening.
    arranged.move(2, 0);
    plugin->setArrangedImages(arranged);
    // With all tags off the stored list is empty, not absent. The checks below make sure it is
    // written that way and read back as all off.
    for (const auto &entry : plugin->snapshot().exifKeys)
        entry->setExifEnabled(false);
    // Every setting the sandwich stores, away from its default.
    plugin->setPersistentPhotoCache(true);
    plugin->setEnableMPSupport(false);
    plugin->setAlbumOutputSyle(1);
    plugin->setShowCaptionsMode(3);
    plugin->setPhotoScale(0.75f);
    plugin->setSquareThumbnails(false);
    plugin->setExportQuality(2);
    plugin->setHighQualityScaling(false);
    plugin->setMaxSizeWidth(1024);
    plugin->setMaxSizeHeight(768);
    plugin->setHomeLink(QString("Start"));
    plugin->setNextLink(QString("On"));
    plugin->setPreviousLink(QString("Back"));
    plugin->setHomeLinkIsParentsName(true);
    plugin->setShowExifTags(true);
    plugin->setShowMissingExifTags(true);
    plugin->setSlideshowDisplayControls(false);
    plugin->setSlideshowDisplayInfo(true);
    plugin->setSlideshowShowLoadingIcon(false);
    plugin->setSlideshowActivateOnRollover(false);
    plugin->setSlideshowUseFlickr(true);
    plugin->setSlideshowFlickrURL(QString("https://example.com/feed"));
    plugin->setSlideshowWidth(800);
    plugin->setSlideshowHeight(500);
    plugin->setSlideshowBackgroundColour(QColor("#336699"));
    plugin->setSlideshowTransition(4);
    plugin->setSlideshowTransitionSpeed(1.5f);
    plugin->setSlideshowScaleIndex(3);
    plugin->setSlideshowLinkToLargeImages(true);
    plugin->setSlideshowImagePause(4.5f);
    plugin->setSlideshowKenBurnsEffect(2);
    plugin->setSlideshowKenBurnsInterval(6.0f);
    plugin->setSlideshowKenBurnsVariation(20.0f);
    plugin->setSlideshowWaitForSound(true);
    plugin->setSlideshowMusicVolume(80.0f);
    plugin->setMusicFile(dir.file("Song.mp3"));
    // And what the form does not hold.
    plugin->setNumberOfPhotoColumns(7);
    plugin->setPhotoSpacing(3.0f);
    plugin->setValign(0);
    plugin->setIgnoreiPhoto(true);
    const QMPhotoEXIFInfoList order = plugin->snapshot().exifKeys;
    // The entries in reverse order. The form records which tags are shown and not their order, so
    // after reopening the catalogue's order is expected again.
    QMPhotoEXIFInfoList reversed(order.rbegin(), order.rend());
    plugin->setExifKeys(reversed);
    // Made after the settings, because several of them, the export quality and the scaling among
    // them, empty the cache.
    const QString id = renderInto(*plugin);

    const QString path = dir.file("Site.qmsw");
    // The first page is still alive while the copy is read. That matters for the cache: two living
    // pages must not share one folder, so the copy cannot take the stored identifier.
    std::unique_ptr<MyDocument> reopened = saveAndReopen(plugin, path);
    ASSERT_TRUE(reopened);
    auto read = pluginOf(*reopened);
    ASSERT_TRUE(read);
    QVariantMap before = written(*plugin);
    QVariantMap after = written(*read);
    // The first page still lives: the copy has a cache of its own.
    const QString readID = after["PhotoData"].toMap()["PhotoCacheID"].toString();
    EXPECT_NE(readID.toUpper(), id);
    EXPECT_TRUE(QMPhotoCache::isValidID(readID));
    // Takes out the one value that has to differ between the two pages, so that all the rest can
    // be compared as a whole. The parameter is a copy, and the caller's dictionary stays as it
    // was.
    auto withoutID = [](QVariantMap d) {
        QVariantMap photoData = d["PhotoData"].toMap();
        photoData.remove("PhotoCacheID");
        d["PhotoData"] = photoData;
        return d;
    };
    EXPECT_EQ(withoutID(after), withoutID(before));
    // The first user album is stored under its own key, and the others follow in this list: three
    // albums give 2 entries here.
    EXPECT_EQ(before["PhotoData"].toMap()["AdditionalCustomAlbums"].toList().size(), 2);
    EXPECT_EQ(before["HTMLSlideshowSettings"].toMap()["EXIFTagsShown"], QVariantList());
    const QMPhotoPluginState s = read->snapshot();
    EXPECT_EQ(albumNames(*s.albums), (QStringList{"First", "Second", "Third", "Trip", "Nameless"}));
    EXPECT_EQ(s.albums->at(1)->images().first()->comment(), "Second comment");
    EXPECT_EQ(imageIDs(read->arrangedImages()), (QList<quint64>{12, 10, 11}));
    // Not in the form: the editor's initial values, the library not ignored, the tags in catalogue order.
    EXPECT_EQ(s.columns, 4);
    EXPECT_EQ(s.hspacing, 10.0f);
    EXPECT_EQ(s.valign, 1);
    EXPECT_FALSE(s.ignoreiPhoto);
    EXPECT_EQ(s.exifKeys.first()->exifKey(), QMPhotoEXIF::factoryDefaultExifKeys().first()->exifKey());
    for (const auto &entry : s.exifKeys)
        EXPECT_FALSE(entry->exifEnabled());

    // Once the first page is unloaded, a reader of the document takes the stored identifier.
    plugin->unloadPluginOnDocumentClose();
    MyDocument again;
    again.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    platform::Error error;
    ASSERT_TRUE(again.readFromPath(path, &error)) << error.toString().toStdString();
    EXPECT_EQ(pluginOf(again)->cache().ID(), id);
    EXPECT_TRUE(QFile::exists(cacheFolder(id) + "/render"));
}

TEST_F(PhotoPlugin, OldArchives)
{
    const QString kept = photo("a.jpg");
    // Unarchiving accepts just the classes named in this list. The page's own class is added
    // because it is the root object of these archives.
    QStringList allowed = QMPhotoPlugin::archiveClasses();
    allowed.append("QMPhotoPlugin");
    // Runs the script to write one archive and returns its bytes. The last argument is the folder
    // the script adds to its module path to find the typedstream encoder. A failed run is reported
    // with the script's error output, and reading then goes on with whatever was written.
    auto make = [&](const QString &form, const QString &variant) {
        const QString out = dir.file(form + "-" + variant + ".archive");
        const qmtest::ProcessResult made =
            qmtest::runPython(kOldArchiveScript, {out, form, variant, dir.path(), qmtest::sourcePath("tests/support")});
        EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
        return qmtest::readFile(out);
    };
    // Both formats give the same kind of result, so the checks below are written once and run for
    // each. An object that is no photo page would come back as null.
    auto read = [&](const QString &form, const QByteArray &data) {
        const QVariant root = form == "typed" ? platform::TypedStream::unarchiveObjectWithData(data, allowed)
                                              : platform::KeyedUnarchiver::unarchiveObjectWithData(data, allowed);
        return platform::objectFromVariant<QMPhotoPlugin>(root);
    };
    for (const QString form : {"keyed", "typed"}) {
        SCOPED_TRACE(form.toStdString());
        platform::LogCapture log;
        // The values are positional, without names, so each must be taken in turn. A record for an
        // album that is gone still has to be read to its end, or everything after it would be
        // shifted; the later checks on sizes and link texts would then fail.
        auto page = read(form, make(form, "v4"));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->loadedArchiveVersion(), 4);
        EXPECT_TRUE(log.contains("Photo Album: Reading archive version 4"));
        EXPECT_TRUE(log.contains("Photo Album: Couldn't locate photo at " + dir.file("gone/b.jpg")));
        EXPECT_TRUE(log.contains("Photo Album: Could not locate iPhoto album with ID 99 while fetching comments"));
        EXPECT_TRUE(log.contains("Photo Album: Could not locate iPhoto album with ID 98 while fetching selections"));
        const QMPhotoPluginState s = page->snapshot();
        // Two user albums come back reversed, before the library's.
        EXPECT_EQ(albumNames(*s.albums), (QStringList{"Second", "First", "Trip", "Nameless"}));
        // Position 1 is "First", because of the reversed order, and it holds a.jpg, the picture
        // that exists.
        const auto first = s.albums->at(1)->images();
        ASSERT_EQ(first.size(), 1);
        EXPECT_EQ(first[0]->path(), kept);
        EXPECT_EQ(first[0]->comment(), "A comment");
        EXPECT_TRUE(page->userImagesMissingOnLoad());
        const auto trip = s.albums->at(2);
        EXPECT_EQ(s.selectedAlbum, trip);
        // The album words come as groups of three: an album, a flag and the text. With flag 1 the
        // album is given by name, as "First" and "Second" are, and with 0 by its number, so 7, 0
        // is "Trip". The group for 99 is logged and its text dropped.
        EXPECT_EQ(trip->comments(), "Library words");
        // This comes from the group 7, 1, 11, 0, "Hill comment": album 7, one picture, number 11,
        // switched off, and its comment. The group for album 98 has the same form but finds no
        // album.
        EXPECT_FALSE(trip->findImage(11)->enabled());
        EXPECT_EQ(trip->findImage(11)->comment(), "Hill comment");
        // The stored order has 12 and 10 only; picture 11 is added at the end.
        EXPECT_EQ(imageIDs(page->arrangedImages()), (QList<quint64>{12, 10, 11}));
        EXPECT_EQ(s.showCaptionsMode, 2);
        EXPECT_EQ(s.columns, 6);
        EXPECT_EQ(s.scale, 0.75f);
        EXPECT_EQ(s.vspacing, 12.0f);
        EXPECT_EQ(QSize(s.maxSizeWidth, s.maxSizeHeight), QSize(800, 600));
        EXPECT_EQ((QStringList{s.homeLink, s.nextLink, s.previousLink}), (QStringList{"Start", "Forward", "Back"}));
        EXPECT_EQ(s.exportQuality, 3);  // item 32 after "Low"
        EXPECT_EQ(s.valign, 0);
        EXPECT_EQ(page->cache().ID(), "8F0C4B9A-1D2E-4F50-9A6B-7C8D9E0F1A2B");
        EXPECT_EQ(s.albumOutputSyle, 1);
        EXPECT_TRUE(s.slideshowDisplayControls);  // item 37 over item 31
        ASSERT_EQ(s.exifKeys.size(), 2);
        EXPECT_EQ(s.exifKeys[0]->exifKey(), "FNumber");
        EXPECT_TRUE(s.exifKeys[0]->exifEnabled());
        // The first entry was archived with a renderer object and must get one of the same class
        // back. The second had none, and null is the right answer for it.
        ASSERT_TRUE(s.exifKeys[0]->exifRenderer());
        EXPECT_EQ(s.exifKeys[0]->exifRenderer()->className(), "QMPhotoEXIFFloatingPointRenderer");
        EXPECT_EQ(s.exifKeys[1]->exifRenderer(), nullptr);
        // The components 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153, in hexadecimal 33, 66 and
        // 99.
        EXPECT_EQ(s.slideshowBackgroundColour->name(), "#336699");
        EXPECT_EQ(s.slideshowTransition, 5);
        EXPECT_EQ(s.slideshowMusicVolume, 80.0f);
        EXPECT_EQ(s.musicFile, dir.file("Song.mp3"));
        EXPECT_EQ(s.slideshowFlickrURL, "https://example.com/feed");
        EXPECT_EQ(QSize(s.slideshowWidth, s.slideshowHeight), QSize(600, 400));
        EXPECT_FALSE(s.squareThumbnails);
        // Frees the cache identifier. Both formats carry the same one, so without this the second
        // round would find it in use and fail the check on it.
        page->unloadPluginOnDocumentClose();
    }

    // Version 3: paths instead of references; nil items 32 to 57 keep their settings.
    {
        platform::LogCapture log;
        // This form has one value fewer at the start: the flag after the version number exists
        // from version 4 on. Reading it anyway would shift every later value by one.
        auto page = read("keyed", make("keyed", "v3"));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->loadedArchiveVersion(), 3);
        EXPECT_TRUE(log.contains("Photo Album: Reading archive version 3"));
        EXPECT_EQ(page->snapshot().albums->at(1)->images().first()->path(), kept);
        // The next archive carries the same cache identifier, so the page gives it up before that
        // one is read.
        page->unloadPluginOnDocumentClose();
        auto nils = read("keyed", make("keyed", "nils"));
        ASSERT_TRUE(nils);
        const QMPhotoPluginState s = nils->snapshot();
        // Taken from a new page instead of written out, so the test follows the defaults if they
        // change.
        const QMPhotoPluginState defaults = QMPhotoPlugin().snapshot();
        // Item 32 is nil here, so this 3 comes from the earlier text "Low". In the full archive
        // both sources give 3 and can't be told apart.
        EXPECT_EQ(s.exportQuality, 3);
        EXPECT_EQ(s.slideshowBackgroundColour, defaults.slideshowBackgroundColour);
        EXPECT_EQ(s.slideshowFlickrURL, defaults.slideshowFlickrURL);
        EXPECT_EQ(s.slideshowWidth, defaults.slideshowWidth);
        EXPECT_EQ(s.exifKeys.size(), defaults.exifKeys.size());
        EXPECT_EQ(s.squareThumbnails, defaults.squareThumbnails);
        EXPECT_FALSE(s.slideshowDisplayControls);  // item 31, not overridden by a nil item 37
        nils->unloadPluginOnDocumentClose();
    }
    // Version 5 is refused; a huge count in a short archive ends at once with an error.
    try {
        read("keyed", make("keyed", "v5"));
        // Reached only if nothing was thrown. EXPECT_THROW would check the type of the exception
        // but not its name and reason, which are tested below.
        ADD_FAILURE() << "version 5 was read";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), "Unknown Archive Version");
        EXPECT_EQ(e.reason(), "The Photo Album cannot read version 5 archives. You must use a more recent version of the Photo Album plugin.");
    }
    for (const QString form : {"keyed", "typed"})
        EXPECT_THROW(read(form, make(form, "truncated")), platform::Exception) << form.toStdString();

    // Written by our archiver and read back, the page keeps what the archive holds.
    auto page = pageWithLibrary();
    page->selectAlbum(page->albums().at(1));
    page->albums().at(1)->findImage(10)->setEnabled(false);
    page->setSlideshowBackgroundColour(QColor("#102030"));
    page->setMaxSizeWidth(900);
    // The round trip goes through memory, with the same list of allowed classes as the old
    // archives, so whatever our archiver writes must also pass that list.
    const QByteArray archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(page));
    auto copy = platform::objectFromVariant<QMPhotoPlugin>(platform::KeyedUnarchiver::unarchiveObjectWithData(archive, allowed));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->loadedArchiveVersion(), 4);
    EXPECT_EQ(copy->selectedAlbum()->name(), "Trip");
    EXPECT_FALSE(copy->selectedAlbum()->findImage(10)->enabled());
    EXPECT_EQ(copy->snapshot().slideshowBackgroundColour->name(), "#102030");
    EXPECT_EQ(copy->snapshot().maxSizeWidth, 900);
    EXPECT_EQ(copy->snapshot().exifKeys.size(), page->snapshot().exifKeys.size());
}

TEST_F(PhotoPlugin, LibraryLoadOutcomesAndAlerts)
{
    const QString empty = dir.file("Empty/AlbumData.xml");
    QDir().mkpath(dir.file("Empty"));
    QString noAlbums = QString::fromUtf8(kLibrary);
    // Renaming the key leaves a file that parses well but has no album list, which is a different
    // outcome from a file that can't be read at all.
    noAlbums.replace("<key>List of Albums</key>", "<key>Unused</key>");
    qmtest::writeFile(empty, noAlbums.toUtf8());
    const QString broken = dir.file("Broken/AlbumData.xml");
    QDir().mkpath(dir.file("Broken"));
    // Cut off in the middle of a key, so the parser has to fail. No part of the library may be
    // taken from it.
    qmtest::writeFile(broken, "<plist><dict><key>oops");
    // Neither this file nor its folder is created.
    const QString missing = dir.file("Moved/AlbumData.xml");

    struct Case {
        const char *name;
        QString path;
        bool ignored;
        int answer;  // of the alert: 1 OK, 1002 "Ignore iPhoto", 0 Cancel
        bool loaded, isMissing, isEmpty, isUnreadable;
        QString message;
    };
    // For the missing library two flags are set, missing and empty, and the alert is the one for
    // missing, so that is tested before empty. The ignored row gets the same flags from the same
    // path, but no alert.
    const std::vector<Case> cases{
        {"good", library(), false, 0, true, false, false, false, ""},
        // The reader keeps its usual library, which has no albums here.
        {"missing", missing, false, 0, false, true, true, false,
         "The iPhoto album saved with this site cannot be found. It was previously located at '" + missing +
             "'. Would you like to search for it ?\n"},
        {"empty", empty, false, 1002, false, false, true, false,
         "The iPhoto library at '" + empty + "' does not appear to contain any albums. Would you like to locate a new one ?"},
        {"unreadable", broken, false, 0, false, false, false, true,
         "The iPhoto library at '" + broken + "' could not be read.\n\nThis is often caused by a problem with iPhoto mishandling "
         "Albums with the '&' (or other non-alphanumeric characters) in their name. Try locating any such albums and renaming "
         "them. Then Quit iPhoto and try Quillmere again.\n\nWould you like to locate a different iPhoto Album instead ?\n"},
        {"ignored", missing, true, 0, false, true, true, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMPhotoPlugin plugin;
        // The flag does not stop the load from being tried and its outcome recorded. It holds back
        // the alert.
        plugin.setIgnoreiPhoto(c.ignored);
        EXPECT_EQ(plugin.loadiPhotoFromPath(c.path), c.loaded);
        const auto &outcome = plugin.loadOutcome();
        EXPECT_EQ((std::tuple{outcome.missing, outcome.empty, outcome.unreadable}), (std::tuple{c.isMissing, c.isEmpty, c.isUnreadable}));
        const size_t before = environment.alerts->shown().size();
        // The alert script takes the position of a button, not its code: OK is 0, "Ignore iPhoto"
        // is 1 and Cancel is 2, so 1002 becomes 1. An answer is queued only where an alert is
        // expected; a spare one would be used up by a later alert.
        if (!c.message.isEmpty())
            environment.alerts->addAnswer(c.answer == 1002 ? 1 : c.answer == 1 ? 0 : 2);
        // The result says whether an alert was shown, so it must agree with the presence of a
        // message.
        EXPECT_EQ(plugin.showiPhotoLibraryAlbumAlerts(), !c.message.isEmpty());
        const auto shown = environment.alerts->shown();
        ASSERT_EQ(shown.size(), before + (c.message.isEmpty() ? 0 : 1));
        if (c.message.isEmpty())
            continue;
        EXPECT_EQ(shown.back().title, "Photo Album");
        EXPECT_EQ(shown.back().message, c.message);
        EXPECT_EQ(shown.back().buttons, (QStringList{"OK", "Ignore iPhoto", "Cancel"}));
        // Cancel leaves the setting off. "Ignore iPhoto" is the one answer among these rows that
        // switches it on.
        EXPECT_EQ(plugin.snapshot().ignoreiPhoto, c.answer == 1002);
    }

    // Browsing: a folder without the library file, then (after OK) a broken one, then a good one.
    QMPhotoPlugin plugin;
    watch(plugin);
    // The folder exists but has no AlbumData.xml in it. This is noticed before the page's library
    // is touched, so the page must stay unmarked.
    auto folders = std::make_shared<ScriptedFolders>(std::deque<std::optional<QString>>{dir.file("photos")});
    QMPhotoFolderChooser::setCurrent(folders);
    const size_t before = environment.alerts->shown().size();
    environment.alerts->addAnswer(0);
    plugin.browseForiPhotoLibraryAlbum();
    auto shown = environment.alerts->shown();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().title, "iPhoto Album Missing");
    EXPECT_EQ(shown.back().message, "The folder " + dir.file("photos") + " does not appear to contain an iPhoto album");
    EXPECT_EQ(changes(), 0);

    // Two folders for one browse: the broken library leads to an alert, OK asks for a folder
    // again, and the second one loads. Exactly 2 requests show that the loop stops after a good
    // library.
    folders = std::make_shared<ScriptedFolders>(std::deque<std::optional<QString>>{dir.file("Broken"), dir.file("Library")});
    QMPhotoFolderChooser::setCurrent(folders);
    environment.alerts->addAnswer(0);  // OK: choose again
    platform::LogCapture log;
    plugin.browseForiPhotoLibraryAlbum();
    EXPECT_EQ(folders->asked, 2);
    EXPECT_TRUE(log.contains("Photo Album: Couldn't load iPhoto album from '" + broken + "'"));
    EXPECT_EQ(albumNames(plugin.albums()), (QStringList{"Your Album (click to change)", "Trip", "Nameless"}));
    // The user chooses a folder, and the page itself adds the name of the library file to it.
    EXPECT_EQ(plugin.iphoto()->path(), library());
    EXPECT_GE(changes(), 1);  // the album list set by key
}

TEST_F(PhotoPlugin, UserFilesAreFoundAgainAfterTheDocumentMoved)
{
    for (const QString form : {"sandwich", "archive"}) {
        SCOPED_TRACE(form.toStdString());
        // The document and the pictures share one folder, so renaming it moves both together. The
        // path from the document to the picture stays the same while the full path changes.
        const QString site = dir.file(form);
        QDir().mkpath(site + "/photos");
        const QString photoPath = snapshelftest::savePhoto(site + "/photos/p.jpg", 40, 30);
        const QString document = site + "/Site.qmsw";
        // The document is there before the file is added, as for a page of a saved site.
        QDir().mkpath(document);

        auto page = std::make_shared<QMPhotoPlugin>();
        page->selectAlbum(page->albums().first());
        page->addImageToCurrentAlbumFromFile(photoPath, -1);
        // The reference is relative to the document, as a saved page's is.
        const iPhotoImagePtr image = page->albums().first()->images().first();
        // The reference path is set first, so that the path given next is recorded relative to the
        // document. A full path alone would be useless after the move.
        image->setReferencePath(document);
        image->setPath(photoPath);
        platform::Error error;
        if (form == "sandwich") {
            ASSERT_TRUE(saveAndReopen(page, document));
        } else {
            ASSERT_TRUE(writeArchivedPageDocument(
                document, platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(page)), "QMPhotoPlugin",
                "PAGE", "Holidays"));
        }
        // The page is finished with before its folder is renamed, and its cache identifier becomes
        // free for the documents opened below.
        page->unloadPluginOnDocumentClose();
        ASSERT_TRUE(QDir().rename(site, site + "-moved"));

        platform::LogCapture log;
        const size_t before = environment.alerts->shown().size();
        MyDocument moved;
        moved.setUserInterface(std::make_shared<MyDocumentUserInterface>());
        ASSERT_TRUE(moved.readFromPath(site + "-moved/Site.qmsw", &error)) << error.toString().toStdString();
        auto read = pluginOf(moved);
        ASSERT_TRUE(read);
        // 0 marks a page that was not read from an archive, as from the sandwich; the archive
        // written here has version 4.
        EXPECT_EQ(read->loadedArchiveVersion(), form == "archive" ? 4 : 0);
        // The flag stays set although the picture turns up: it records that the stored path failed
        // while reading. The search relative to the document comes afterwards, and the alert
        // depends on that search, not on this flag.
        EXPECT_TRUE(read->userImagesMissingOnLoad());
        const iPhotoImagePtr found = read->albums().first()->images().first();
        EXPECT_EQ(found->path(), site + "-moved/photos/p.jpg");
        EXPECT_EQ(found->caption(), "p");
        EXPECT_EQ(environment.alerts->shown().size(), before);  // everything found: no alert
        read->unloadPluginOnDocumentClose();

        // A file gone for good is logged and reported under the page's title.
        QFile::remove(site + "-moved/photos/p.jpg");
        MyDocument lost;
        lost.setUserInterface(std::make_shared<MyDocumentUserInterface>());
        ASSERT_TRUE(lost.readFromPath(site + "-moved/Site.qmsw", &error)) << error.toString().toStdString();
        // The log names the path stored in the document, from before the move. The path found in
        // between was never saved.
        EXPECT_TRUE(log.contains("Couldn't locate image formerly at '" + photoPath + "'"));
        const auto shown = environment.alerts->shown();
        ASSERT_EQ(shown.size(), before + 1);
        // "Holidays" was given to the archived document above, while the sandwich document has
        // "Page" as the title of its page.
        EXPECT_EQ(shown.back().title, form == "archive" ? "Holidays" : "Page");
        EXPECT_EQ(shown.back().message, "Some images in your photo album could not be found and will not be shown. You can "
                                        "locate them yourself by double-clicking on the image thumbnail.");
        pluginOf(lost)->unloadPluginOnDocumentClose();
    }
}

TEST_F(PhotoPlugin, CopiesKeepTheirOwnRenderCache)
{
    QStringList allowed = QMPhotoPlugin::archiveClasses();
    allowed.append("QMPhotoPlugin");
    auto page = std::make_shared<QMPhotoPlugin>();
    const QString id = renderInto(*page);
    page->selectAlbum(page->albums().first());
    page->addImageToCurrentAlbumFromFile(photo("mine.jpg"), -1);

    // A page copied through its keyed archive while the original lives.
    const QByteArray archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(page));
    auto copy = platform::objectFromVariant<QMPhotoPlugin>(platform::KeyedUnarchiver::unarchiveObjectWithData(archive, allowed));
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->cache().ID());
    // The archive holds the original's identifier, but the original is still alive, so the copy
    // must take another one. If both used the same folder, the clear() below would remove the
    // original's render.
    EXPECT_NE(*copy->cache().ID(), id);
    copy->cache().clear();
    EXPECT_TRUE(QFile::exists(cacheFolder(id) + "/render"));
    // The copy is let go here, so it plays no part in the steps on saved documents.
    copy.reset();

    // Save As: the page, now of another document, adopts a copy of the renders.
    const QString first = dir.file("First.qmsw");
    std::unique_ptr<MyDocument> reopened = saveAndReopen(page, first);
    ASSERT_TRUE(reopened);
    // Both holders are removed in turn, the reopened document and the original page. After that
    // nothing uses the stored identifier, and the document read below can take it over with its
    // renders.
    reopened.reset();
    page->unloadPluginOnDocumentClose();
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(first, &error)) << error.toString().toStdString();
    auto opened = pluginOf(document);
    EXPECT_EQ(opened->cache().ID(), id);
    // The cache also knows which document it belongs to. That is how a later reader can tell a
    // moved document from a copy, whose original is still at this path.
    EXPECT_EQ(opened->cache().ownerDocument(), first);
    const QString second = dir.file("Second.qmsw");
    // The host tells the page once Save As has succeeded: the references follow it.
    watch(*opened);
    ASSERT_TRUE(document.saveToPath(second, &error)) << error.toString().toStdString();
    EXPECT_EQ(opened->userAlbums().first()->images().first()->referencePath(), second);
    EXPECT_GE(changes(), 1);
    // After Save As there are two documents, so the page has to leave the old folder to the first
    // one and take a new identifier. The renders are copied, not moved: the test finds one in each
    // folder.
    const QString savedAs = *opened->cache().ID();
    EXPECT_NE(savedAs, id);
    EXPECT_EQ(opened->cache().ownerDocument(), second);
    EXPECT_TRUE(QFile::exists(cacheFolder(savedAs) + "/render"));

    // Clearing one leaves the other's renders whole.
    opened->cache().clear();
    EXPECT_TRUE(QFile::exists(cacheFolder(id) + "/render"));
    // Ends the use of the second cache, so that no page is left holding any identifier from this
    // test when the copied folder is opened.
    opened->unloadPluginOnDocumentClose();

    // A copied document folder opened afresh (nothing holds the identifier)
    // finds the original still there and adopts the renders too.
    ASSERT_TRUE(qmtest::runPython("import shutil, sys; shutil.copytree(sys.argv[1], sys.argv[2])", {first, dir.file("Copy.qmsw")}).exitCode == 0);
    MyDocument copied;
    copied.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    ASSERT_TRUE(copied.readFromPath(dir.file("Copy.qmsw"), &error)) << error.toString().toStdString();
    const auto copiedPage = pluginOf(copied);
    // The stored identifier is free this time, but it belongs to First.qmsw, which still exists.
    // Taking it would make the two documents share renders as soon as both are open, so a new one
    // is expected.
    EXPECT_NE(copiedPage->cache().ID(), id);
    EXPECT_TRUE(QFile::exists(cacheFolder(*copiedPage->cache().ID()) + "/render"));
    // Clearing the copy's cache must again leave the original's file alone, which shows that the
    // renders were duplicated and the folder is not shared.
    copiedPage->cache().clear();
    EXPECT_TRUE(QFile::exists(cacheFolder(id) + "/render"));
}
