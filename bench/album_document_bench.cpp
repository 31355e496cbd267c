// Saves, opens and copies site documents with four photo album pages: one holds
// a user album of 2,000 or 10,000 photos (copies of one small JPEG), and all
// four show the albums of one generated 50,000-image photo library. Prints, per
// size, the time to open (the library parse included: the process's parse cache
// is emptied first), to save and to copy the big page through its keyed archive,
// the number of library parses the open made, and peak memory. Other sizes: give
// them as arguments.

#include "QMPhotoPlugin.h"

#include "MyDocument.h"
#include "QMPage.h"
#include "QMSiteTheme.h"

#include "PeakMemory.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"

#include "QMVipsSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Stands in for an installed theme and offers no style variations. The lookup that main installs
// hands it out only for the name returned here, and run asks for "Plain", so the two strings must
// stay equal or the documents get a null theme.
class PlainTheme : public QMSiteTheme {
public:
    QString themeName() const override { return QStringLiteral("Plain"); }
    QString themeTitle() const override { return QStringLiteral("Plain Theme"); }
    QSet<QString> styleVariationEnabledPaths() const override { return {}; }
};

// The library's keys that the reader keeps, and a few it skips.
void writeLibrary(const QString &path, int images)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::exit(3);
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                     "<key>Application Version</key><string>5.0.4 (263)</string>\n<key>List of Albums</key>\n<array>\n";
    // One album per 100 images and never fewer than one: 50,000 images make 500 albums, 40 images
    // make one.
    const int albums = std::max(1, images / 100);
    for (int a = 0; a < albums; ++a) {
        out += "<dict><key>AlbumId</key><integer>" + QByteArray::number(a + 1) + "</integer><key>AlbumName</key><string>Album "
               + QByteArray::number(a + 1) + "</string><key>KeyList</key><array>";
        // Stepping by the album count deals the images out in turn, so each image is in exactly
        // one album. With 500 albums the first holds keys 1, 501, 1001 and so on, 100 in all. The
        // keys count from 1, like those of the master list below.
        for (int i = a; i < images; i += albums)
            out += "<string>" + QByteArray::number(i + 1) + "</string>";
        out += "</array></dict>\n";
    }
    out += "</array>\n<key>Master Image List</key>\n<dict>\n";
    file.write(out);
    for (int i = 0; i < images; ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        file.write("<key>" + n + "</key><dict><key>MediaType</key><string>Image</string><key>Caption</key><string>Photo " + n
                   + "</string><key>ImagePath</key><string>/home/user/Pictures/Library/IMG_" + n
                   + ".JPG</string><key>Rating</key><integer>3</integer></dict>\n");
    }
    file.write("</dict>\n</dict>\n</plist>\n");
}

// The time is read here, so everything since the caller's timer.start() counts, including the
// caller's check of the result.
void report(int photos, const char *step, const QElapsedTimer &timer, const QString &extra, bool ok)
{
    std::printf("%6d photos  %-8s %8.3f s  %-24s peak %8ld KiB%s\n", photos, step, double(timer.nsecsElapsed()) / 1e9,
                extra.toUtf8().constData(), peakMemoryKiB(), ok ? "" : "  FAILED");
    std::fflush(stdout);
    // The peak is cleared only after it was printed, so the next step starts from its own level.
    resetPeakMemory();
    // Waits after the time was read and before the next step starts its timer, so pending folder
    // removals count in neither.
    platform::DirectorySwap::waitForRemovals();
}

void emptyParseCache()
{
    // A throwaway plug-in is enough, because the storage reached through it is the one the other
    // instances share.
    QMPhotoPlugin any;
    const std::shared_ptr<QMSharedStorage> storage = any.sharedPluginStorage();
    // The storage object is its own mutex and stays locked while the entry is taken out.
    std::lock_guard lock(*storage);
    storage->storage().remove(QStringLiteral("iPhotoLibraryCache"));
}

// Works in two halves: an untimed one that builds and saves the document, then the timed open,
// save and copy on a second document read back from that file.
void run(int count, const QString &folder, const QString &library, const QString &jpeg)
{
    const QString photos = QStringLiteral("%1/photos-%2").arg(folder).arg(count);
    QDir().mkpath(photos);
    // The number is padded to five digits, so photo 42 is IMG_00042.jpg. The import below builds
    // the same names and must keep the same pattern.
    for (int i = 0; i < count; ++i)
        QFile::copy(jpeg, QStringLiteral("%1/IMG_%2.jpg").arg(photos).arg(i, 5, 10, QLatin1Char('0')));
    const QString path = QStringLiteral("%1/Album-%2.qmsw").arg(folder).arg(count);
    {
        // The block ends this document's life before the timed open, so its pages are not alive
        // beside those of the document being measured.
        MyDocument document;
        document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
        document.setTheme(QMSiteThemes::themeForName(QStringLiteral("Plain")));
        for (int p = 0; p < 4; ++p) {
            auto album = std::make_shared<QMPhotoPlugin>();
            album->loadiPhotoFromPath(library);
            // The import below adds to the current album, so an album has to be selected first.
            album->selectAlbum(album->albums().first());
            if (p == 0) {
                QList<iPhotoImagePtr> images;
                for (int i = 0; i < count; ++i) {
                    album->addImageToCurrentAlbumFromFile(
                        QStringLiteral("%1/IMG_%2.jpg").arg(photos).arg(i, 5, 10, QLatin1Char('0')), -1);
                }
            }
            // The timed half finds the page with the many photos again as ALBUM0.
            album->setUniqueID(QStringLiteral("ALBUM%1").arg(p));
            QMPagePtr page = QMPage::withPlugin(album, &document);
            page->setTitle(QStringLiteral("Album %1").arg(p));
            document.addPage(page, nullptr);
        }
        platform::Error error;
        if (!document.saveToPath(path, &error))
            std::printf("first save failed: %s\n", error.toString().toUtf8().constData());
    }
    // Building the pages above loaded the library in this process. Without this call the open
    // could reuse that parse and its time would leave the parsing out.
    emptyParseCache();
    resetPeakMemory();
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    // Has to exist before the read, since the parses are counted from the lines logged during it.
    platform::LogCapture log;
    QElapsedTimer timer;
    timer.start();
    platform::Error error;
    bool ok = document.readFromPath(path, &error);
    int parses = 0;
    // The count depends on the exact start of this log message. If the wording changes, the
    // benchmark prints 0 parses without failing.
    for (const QString &line : log.lines())
        parses += line.startsWith(QStringLiteral("Placed iPhoto Library into cache")) ? 1 : 0;
    QMPage *page = document.pageForUniqueID(QStringLiteral("ALBUM0"));
    auto album = page ? std::dynamic_pointer_cast<QMPhotoPlugin>(page->plugin()) : nullptr;
    // value(0) gives null for an empty list, so the chain stops there and first() is never called
    // on an empty list.
    ok = ok && album && album->userAlbums().value(0) && album->userAlbums().first()->images().size() == count;
    report(count, "open", timer, QStringLiteral("library parses %1").arg(parses), ok);
    // Without the album there is nothing to copy, so both the save and the copy are skipped for
    // this size.
    if (!album)
        return;
    timer.start();
    ok = document.saveToPath(path, &error);
    report(count, "save", timer, QString(), ok);
    // The unarchiver is given the list of classes it may build. The root object's own class is
    // added to those the plug-in names for its contents.
    QStringList allowed = QMPhotoPlugin::archiveClasses();
    allowed.append(QStringLiteral("QMPhotoPlugin"));
    // Covers both directions: writing the archive and building the second album from it.
    timer.start();
    const QByteArray archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(album));
    auto copy = platform::objectFromVariant<QMPhotoPlugin>(platform::KeyedUnarchiver::unarchiveObjectWithData(archive, allowed));
    ok = copy && copy->userAlbums().value(0) && copy->userAlbums().first()->images().size() == count;
    report(count, "copy", timer, QStringLiteral("archive %1 KiB").arg(archive.size() / 1024), ok);
    for (const QMPagePtr &each : document.allPages())
        if (const QMPluginPtr plugin = each->plugin())
            plugin->unloadPluginOnDocumentClose();
    // The copy belongs to no page, so the loop above does not reach it.
    if (copy)
        copy->unloadPluginOnDocumentClose();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    const QMSiteThemePtr theme = std::make_shared<PlainTheme>();
    // The lambda holds its own shared pointer to the theme, which keeps it alive as long as the
    // lookup is installed. Other names give null.
    QMSiteThemes::setThemeLookup([theme](const QString &name) { return name == theme->themeName() ? theme : nullptr; });
    QMPhotoPlugin::registerBundleClass();
    // Taken from the executable's folder, so the benchmark finds the bundle from whatever
    // directory it is started in.
    const QString bundle = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/quillmere/PlugIns/Snapshelf.qmplugin");
    QMPhotoPlugin::initializeClass(platform::Bundle::withPath(bundle));
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(QString::fromLocal8Bit(argv[i]).toInt());
    if (sizes.isEmpty())
        sizes = {2000, 10000};
    // The template is relative, so the folder is made in the working directory. It is deleted with
    // its contents when main returns.
    QTemporaryDir folder(QStringLiteral("album-document-bench-XXXXXX"));
    // Keeps the renders inside the temporary folder, apart from the user's own cache, and has to
    // come before the first album is made.
    QMPhotoCache::setDefaultRoot(folder.filePath(QStringLiteral("cache")));
    const QString library = folder.filePath(QStringLiteral("AlbumData.xml"));
    writeLibrary(library, 50000);
    const QString jpeg = folder.filePath(QStringLiteral("photo.jpg"));
    // libvips has to be running before the picture below is made.
    QMVips::ensureStarted();
    vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 3)).write_to_file(QFile::encodeName(jpeg).constData());
    for (int count : sizes)
        run(count, folder.path(), library, jpeg);
    return 0;
}
