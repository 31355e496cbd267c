// Exports photo album pages of camera-sized JPEGs (4000 x 3000, a quarter tagged
// orientation 6, all with EXIF; made in a child process, 200 of them, the rest
// copies of those under new names) with the album's
// defaults (square 128-pixel thumbnails, 640 x 480 pictures, "High", EXIF shown),
// cold cache: N photos on one worker, then N and M on all cores. Each run exports
// a site of one album page through the exporter, with the built-in Plain theme,
// into a new folder. Then the same pictures with vipsthumbnail (one process per
// worker, VIPS_CONCURRENCY=1), the all-cores export at libvips concurrency 1 and
// at the core count, a warm-cache export (time, renders, which should be 0, and
// the share of the exporter's own work: copies of the album's files, manifest
// digests and pages) and a site of four albums of N beside one album of 4 × N.
// Peak memory is per step (this process, reset before each) beside the largest
// vipsthumbnail process.
//
// The slideshow: the same N and M photos exported as a slideshow (full pictures
// only) beside the gallery, and the player's time from page load to its first
// picture for the N and M entries, served by php -S on 127.0.0.1 to an offscreen
// web view in a child process (--player), right after the gallery exports.
//
//   album_export_bench [small=200] [large=2000]

#include "PeakMemory.h"
#include "Vipsthumbnail.h"
#include "QMPhotoCache.h"
#include "QMPhotoPlugin.h"
#include "QMVipsSupport.h"
#include "iPhotoInterface.h"

#include "QMDocument.h"
#include "QMExportTheme.h"
#include "QMExporter.h"
#include "QMPage.h"
#include "QMSiteSnapshot.h"
#include "QMTheme.h"
#include "TestPaths.h"

#include "Platform/Bundle.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebEngineView>
#include <QCryptographicHash>
#include <QtConcurrent>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// Pictures made one by one; a multiple of four keeps a quarter of the copies turned.
constexpr int kDistinctPhotos = 200;

double report(const QString &step, qint64 ms, int photos, long peakKiB)
{
    const double seconds = double(ms) / 1000.0;
    const double rate = seconds > 0 ? photos / seconds : 0.0;
    std::printf("%-46s %8.2f s  %8.1f photos/s  peak %ld MiB\n", step.toUtf8().constData(), seconds, rate, peakKiB / 1024);
    std::fflush(stdout);
    return rate;
}

void makePhoto(const QString &path, int seed)
{
    const int width = 4000, height = 3000;
    const vips::VImage xyz = vips::VImage::xyz(width, height);
    const vips::VImage x = xyz.extract_band(0);
    const vips::VImage y = xyz.extract_band(1);
    const vips::VImage r = (x * (200.0 / width) + 20 + seed % 30);
    const vips::VImage g = (y * (180.0 / height) + 30);
    const vips::VImage b = ((x + y) * (120.0 / (width + height)) + 60);
    const vips::VImage noise = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
    (r.bandjoin({g, b}) + noise)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 90));
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
    if (seed % 4 == 0)
        exif["Exif.Image.Orientation"] = uint16_t(6);
    image->writeMetadata();
}

QString photoPath(const QString &folder, int i)
{
    return QDir(folder).filePath(QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
}

bool makePhotos(const QString &folder, int count)
{
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    maker.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--make"), folder, QString::number(count)});
    return maker.waitForFinished(-1) && maker.exitStatus() == QProcess::NormalExit && maker.exitCode() == 0;
}

// vipsthumbnail over one worker's share: the picture size, then the thumbnail.
bool thumbnailAll(const QStringList &sources, const QString &outFolder, long *peak)
{
    for (const bool thumbnail : {false, true}) {
        QList<QByteArray> args{"vipsthumbnail", "--size", thumbnail ? "128x128" : "640x480"};
        if (thumbnail)
            args << "--smartcrop" << "centre";
        args << "-o" << QFile::encodeName(outFolder + (thumbnail ? "/%s-thumb.jpg[Q=75,strip]" : "/%s.jpg[Q=75,strip]"));
        for (const QString &source : sources)
            args << QFile::encodeName(source);
        const pid_t pid = spawnVipsthumbnail(args);
        if (pid == 0)
            return false;
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
        *peak = std::max(*peak, long(usage.ru_maxrss));
    }
    return true;
}

// Runs every process's share at once (the all-cores reference).
bool thumbnailAllAtOnce(const QStringList &sources, const QString &outFolder, int processes, long *peak)
{
    std::vector<std::thread> threads;
    std::atomic<bool> ok{true};
    std::mutex peakLock;
    for (int p = 0; p < processes; ++p) {
        QStringList share;
        for (int i = p; i < sources.size(); i += processes)
            share << sources.at(i);
        threads.emplace_back([&, share] {
            long own = 0;
            if (!thumbnailAll(share, outFolder, &own))
                ok = false;
            std::lock_guard lock(peakLock);
            *peak = std::max(*peak, own);
        });
    }
    for (std::thread &t : threads)
        t.join();
    return ok;
}

// The page's calls, timed where the exporter makes them.
class TimedAlbum : public QMPhotoPlugin {
public:
    QVariant contentHTML(const QVariantMap &params) override
    {
        QElapsedTimer timer;
        timer.start();
        QVariant body = QMPhotoPlugin::contentHTML(params);
        nanoseconds += timer.nsecsElapsed();
        return body;
    }
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) override
    {
        QElapsedTimer timer;
        timer.start();
        std::optional<QVariantList> files = QMPhotoPlugin::extraFilesNeededInExportFolder(params);
        nanoseconds += timer.nsecsElapsed();
        return files;
    }
    std::atomic<qint64> nanoseconds{0};
};

std::shared_ptr<TimedAlbum> albumOf(const QStringList &photos, const QString &id, bool multiThreaded)
{
    auto plugin = std::make_shared<TimedAlbum>();
    plugin->setUniqueID(id);
    plugin->setIgnoreiPhoto(true);
    plugin->selectAlbum(plugin->albums().first());
    for (const QString &photo : photos)
        plugin->addImageToCurrentAlbumFromFile(photo, -1);
    plugin->setShowExifTags(true);
    plugin->setEnableMPSupport(multiThreaded);
    // Only the export is measured: the editor's thumbnails of the new pictures are not made.
    for (const iPhotoImagePtr &image : plugin->arrangedImages())
        iPhotoInterface::removeFromProcessingQueue(image.get());
    return plugin;
}

// A site of the albums, one page each (the first is the home page), with the
// built-in Plain theme.
std::unique_ptr<QMDocument> siteOf(const std::vector<std::shared_ptr<TimedAlbum>> &albums)
{
    static const QMTheme theme(QStringLiteral(QM_SOURCE_DIR "/Resources/Themes/Plain.qmtheme"));
    auto document = std::make_unique<QMDocument>();
    document->model().setLoadingDocument(true);
    document->setTheme(QMExportTheme::fromTheme(theme));
    document->model().setSiteTitle(QStringLiteral("Bench"));
    for (size_t a = 0; a < albums.size(); ++a) {
        QMPagePtr page = QMPage::withPlugin(albums[a], document.get());
        page->setTitle(QStringLiteral("Photos %1").arg(a + 1));
        document->tree()->addPage(page, nullptr);
        if (a == 0)
            document->setIndex(page.get());
    }
    document->model().setLoadingDocument(false);
    return document;
}

// The whole site into a new folder through the exporter, on all cores, as the
// program exports it.
void exportSite(QMDocument &document, const QString &target)
{
    ::sync();
    QMExporter exporter(&document);
    exporter.setPageResultHandler([](QMPageExportResult &&) {});
    const std::shared_ptr<const QMSiteSnapshot> site = document.makeSnapshot();
    document.setExportSnapshot(site);
    if (!exporter.exportSite(site, {}, target, QStringLiteral("export")))
        std::fprintf(stderr, "export to %s failed\n", qPrintable(target));
    document.setExportSnapshot(nullptr);
}

qsizetype filesBelow(const QString &folder)
{
    qsizetype count = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// ---- the slideshow

sockaddr_in localAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = localAddress(0);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool canConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = localAddress(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The child's part: loads `url` in an offscreen web view and prints the player's
// time from navigation start to its first picture shown, in milliseconds.
int playerFirstImage(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(640, 480);
    view.show();
    view.load(QUrl(QString::fromLocal8Bit(argv[2])));
    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        view.page()->runJavaScript(QStringLiteral("(function (b) { return b ? b.getAttribute('data-first-shown') || '' : ''; })"
                                                  "(document.querySelector('.slideshow'))"),
                                   [&](const QVariant &value) {
                                       if (!value.toString().isEmpty() && shown.isEmpty()) {
                                           shown = value.toString();
                                           app.quit();
                                       }
                                   });
    });
    poll.start(5);
    QTimer::singleShot(120'000, &app, &QApplication::quit);
    app.exec();
    std::printf("%s\n", shown.isEmpty() ? "none" : qPrintable(shown));
    return shown.isEmpty() ? 1 : 0;
}

// The player's first picture for the page at `url`: the median of three loads, in ms (-1 when none showed).
double playerMilliseconds(const QString &url)
{
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-sandbox"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--player"), url});
        child.waitForFinished(180'000);
        bool ok = false;
        const double ms = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (ok)
            times.push_back(ms);
    }
    if (times.empty())
        return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The slideshow exports of `first` and `all` at all cores, cold cache, against
// the gallery's rates of the same run, then the player's first picture for each.
void benchSlideshow(const QTemporaryDir &dir, const QStringList &first, const QStringList &all, double galleryRateSmall,
                    double galleryRateLarge)
{
    std::printf("\nslideshow\n");
    QElapsedTimer timer;
    const QString site = dir.filePath(QStringLiteral("slideshow-site"));
    std::vector<std::pair<int, double>> rates;
    for (const QStringList *photos : {&first, &all}) {
        const int count = int(photos->size());
        QMPhotoCache::setDefaultRoot(dir.filePath(QStringLiteral("cache-slideshow-%1").arg(count)));
        auto plugin = albumOf(*photos, QStringLiteral("s%1").arg(count), true);
        plugin->setAlbumOutputSyle(1);
        const std::unique_ptr<QMDocument> slideshowSite = siteOf({plugin});
        resetPeakMemory();
        timer.restart();
        exportSite(*slideshowSite, site + QStringLiteral("/%1").arg(count));
        rates.emplace_back(count, report(QStringLiteral("slideshow, %1 photos, all cores").arg(count), timer.elapsed(), count, peakMemoryKiB()));
    }
    std::printf("slideshow against gallery (same photos, this run): %.2fx at %d, %.2fx at %d (aim >= 1.0)\n",
                galleryRateSmall > 0 ? rates[0].second / galleryRateSmall : 0.0, rates[0].first,
                galleryRateLarge > 0 ? rates[1].second / galleryRateLarge : 0.0, rates[1].first);

    const int port = freeLocalPort();
    QProcess php;
    php.start(QStringLiteral("php"), {QStringLiteral("-n"), QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(port),
                                      QStringLiteral("-t"), site});
    for (int i = 0; i < 200 && !canConnect(port); ++i)
        QThread::msleep(50);
    std::vector<double> times;
    for (const auto &[count, rate] : rates) {
        const double ms = playerMilliseconds(QStringLiteral("http://127.0.0.1:%1/%2/index.html").arg(port).arg(count));
        std::printf("%-46s %8.0f ms (median of 3)\n", qPrintable(QStringLiteral("player, first picture of %1 entries").arg(count)), ms);
        times.push_back(ms);
    }
    std::printf("player's first picture at %d against %d entries: %.2fx the time (aim <= 1.5)\n", rates[1].first, rates[0].first,
                times[0] > 0 ? times[1] / times[0] : 0.0);
    php.terminate();
    php.waitForFinished(5000);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--player")
        return playerFirstImage(argc, argv);
    QCoreApplication app(argc, argv);
    QMVips::ensureStarted();
    if (argc == 4 && QByteArray(argv[1]) == "--make") {
        // Up to kDistinctPhotos pictures; the others are byte copies of them under
        // their own names (each a file of its own, read from disk as a new photo).
        const QString folder = QString::fromLocal8Bit(argv[2]);
        const int count = atoi(argv[3]);
        QList<int> indexes;
        for (int i = 0; i < std::min(count, kDistinctPhotos); ++i)
            indexes << i;
        QtConcurrent::blockingMap(indexes, [&](int i) { makePhoto(photoPath(folder, i), i); });
        for (int i = kDistinctPhotos; i < count; ++i) {
            if (!QFile::copy(photoPath(folder, i % kDistinctPhotos), photoPath(folder, i)))
                return 1;
        }
        return 0;
    }
    // The page templates come from the built bundle.
    QMPhotoPlugin::registerBundleClass();
    QMPhotoPlugin::initializeClass(platform::Bundle::withPath(QCoreApplication::applicationDirPath()
                                                              + QStringLiteral("/../lib/quillmere/PlugIns/Snapshelf.qmplugin")));
    const int small = argc > 1 ? std::max(4, atoi(argv[1])) : 200;
    const int large = argc > 2 ? std::max(small, atoi(argv[2])) : 2000;
    const int cores = QThread::idealThreadCount();

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/album-bench-XXXXXX"));
    // About 3.5 MB per photo, its renders, the reference's outputs and the cache.
    const qint64 needed = qint64(large) * 3'600'000;
    const qint64 available = QStorageInfo(dir.path()).bytesAvailable();
    if (available < needed) {
        std::printf("needs %.1f GB of scratch space in %s, %.1f GB free\n", needed / 1e9, qPrintable(dir.path()), available / 1e9);
        return 1;
    }
    const QString in = dir.filePath(QStringLiteral("in"));
    QDir().mkpath(in);
    QElapsedTimer timer;
    timer.start();
    if (!makePhotos(in, large)) {
        std::printf("could not make the photos\n");
        return 1;
    }
    QStringList all;
    for (int i = 0; i < large; ++i)
        all << photoPath(in, i);
    const QStringList first = all.mid(0, small);
    std::printf("made %d photos of 4000x3000 in %.1f s; %d cores\n", large, timer.elapsed() / 1000.0, cores);

    int runs = 0;
    const auto site = [&] { return dir.filePath(QStringLiteral("site-%1").arg(++runs)); };
    auto coldRun = [&](const QString &label, const QStringList &photos, bool multiThreaded) {
        const QString target = site();
        QMPhotoCache::setDefaultRoot(dir.filePath(QStringLiteral("cache-%1").arg(runs)));
        auto plugin = albumOf(photos, QStringLiteral("abc"), multiThreaded);
        auto document = siteOf({plugin});
        resetPeakMemory();
        timer.restart();
        exportSite(*document, target);
        return std::make_tuple(report(label, timer.elapsed(), int(photos.size()), peakMemoryKiB()), plugin, std::move(document));
    };

    coldRun(QStringLiteral("album, %1 photos, one worker").arg(small), first, false);
    vips_concurrency_set(cores);
    const double coresRate = std::get<0>(coldRun(QStringLiteral("album, %1 photos, libvips concurrency %2").arg(small).arg(cores), first, true));
    vips_concurrency_set(1);
    const auto [smallRate, warmPlugin, warmSite] = coldRun(QStringLiteral("album, %1 photos, all cores").arg(small), first, true);
    const long smallPeak = peakMemoryKiB();
    const double largeRate = std::get<0>(coldRun(QStringLiteral("album, %1 photos, all cores").arg(large), all, true));
    const long largePeak = peakMemoryKiB();
    benchSlideshow(dir, first, all, smallRate, largeRate);

    // Warm: everything is in the cache; what is left is links, and the exporter's
    // copies, manifest digests and pages.
    const QString cache = warmPlugin->cache().root();
    const qsizetype before = filesBelow(cache);
    warmPlugin->nanoseconds = 0;
    const QString warmTarget = site();
    resetPeakMemory();
    timer.restart();
    exportSite(*warmSite, warmTarget);
    const qint64 warmNs = timer.nsecsElapsed();
    report(QStringLiteral("album, %1 photos, warm cache").arg(small), warmNs / 1'000'000, small, peakMemoryKiB());
    const double exporterSeconds = double(warmNs - warmPlugin->nanoseconds.load()) / 1e9;
    std::printf("  renders in the warm run: %lld; the exporter's copies, digests and pages: %.2f s (%.0f%% of the warm run)\n",
                qint64(filesBelow(cache) - before), exporterSeconds, warmNs > 0 ? 1e11 * exporterSeconds / double(warmNs) : 0.0);

    // A site of four albums, which the exporter renders side by side, against one album of four times the photos.
    const QStringList four = all.mid(0, std::min<int>(4 * small, large));
    QMPhotoCache::setDefaultRoot(dir.filePath(QStringLiteral("cache-four")));
    std::vector<std::shared_ptr<TimedAlbum>> albums;
    for (int a = 0; a < 4; ++a)
        albums.push_back(albumOf(four.mid(a * small, small), QStringLiteral("a%1").arg(a), true));
    const std::unique_ptr<QMDocument> fourSite = siteOf(albums);
    const QString fourTarget = site();
    resetPeakMemory();
    timer.restart();
    exportSite(*fourSite, fourTarget);
    const double fourRate = report(QStringLiteral("four albums of %1, one site").arg(small), timer.elapsed(), int(four.size()), peakMemoryKiB());
    const double oneRate = std::get<0>(coldRun(QStringLiteral("one album of %1").arg(four.size()), four, true));

    long peak = 0;
    const QString out = dir.filePath(QStringLiteral("vips"));
    QDir().mkpath(out);
    timer.restart();
    thumbnailAllAtOnce(first, out, cores, &peak);
    const double vipsSmall = report(QStringLiteral("vipsthumbnail, %1 photos, %2 processes").arg(small).arg(cores), timer.elapsed(), small, peak);
    peak = 0;
    timer.restart();
    thumbnailAllAtOnce(all, out, cores, &peak);
    const double vipsLarge = report(QStringLiteral("vipsthumbnail, %1 photos, %2 processes").arg(large).arg(cores), timer.elapsed(), large, peak);

    std::printf("ratio to vipsthumbnail: %.2fx at %d, %.2fx at %d (aim >= 1.0)\n", vipsSmall > 0 ? smallRate / vipsSmall : 0.0, small,
                vipsLarge > 0 ? largeRate / vipsLarge : 0.0, large);
    std::printf("peak memory at %d against %d: %.2fx (aim <= 1.2)\n", large, small, smallPeak > 0 ? double(largePeak) / smallPeak : 0.0);
    std::printf("libvips concurrency 1 against %d: %.2fx (aim >= 1.0)\n", cores, coresRate > 0 ? smallRate / coresRate : 0.0);
    std::printf("four albums against one: %.2fx the time (aim <= 1.1)\n", fourRate > 0 ? oneRate / fourRate : 0.0);
    QMPhotoCache::setDefaultRoot(QString());
    return 0;
}
