// Exports camera-sized JPEGs (4000 x 3000, made here in a temporary folder) at a
// web size (within 800 x 600, JPEG "High"), first on one core, then on all cores,
// and prints images per second and peak memory; then runs vipsthumbnail on the
// same files the same two ways as the reference. Peak memory is per step for the
// exporter (this process, whose peak is reset before each run) and the largest
// single vipsthumbnail process.
//
//   media_export_bench [count=200] [width=4000] [height=3000]

#include "PeakMemory.h"
#include "Vipsthumbnail.h"
#include "QMQTExport.h"
#include "QMVipsSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <atomic>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

void report(const char *step, qint64 ms, int images, long peak)
{
    const double seconds = double(ms) / 1000.0;
    std::printf("%-34s %8.2f s  %8.1f images/s  peak %ld MiB\n", step, seconds,
                seconds > 0 ? images / seconds : 0.0, peak / 1024);
    std::fflush(stdout);
}

// A photo-like picture: smooth colour fields with fine noise, so the JPEG has the
// size and decoding cost of a camera file.
void makePhoto(const QString &path, int width, int height, int seed)
{
    const vips::VImage xyz = vips::VImage::xyz(width, height);
    const vips::VImage x = xyz.extract_band(0);
    const vips::VImage y = xyz.extract_band(1);
    const vips::VImage r = (x * (200.0 / width) + 20 + seed % 30);
    const vips::VImage g = (y * (180.0 / height) + 30);
    const vips::VImage b = ((x + y) * (120.0 / (width + height)) + 60);
    const vips::VImage noise = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
    const vips::VImage photo = r.bandjoin({g, b}) + noise;
    photo.cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 90));
}

int exportAll(const QStringList &sources, const QString &outFolder, int threads)
{
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    std::atomic<int> failures{0};
    QtConcurrent::blockingMap(&pool, sources, [&](const QString &source) {
        QMQTExport exporter(source);
        exporter.setWidth(800);
        exporter.setHeight(600);
        exporter.setQuality(768);
        exporter.setDestination(QDir(outFolder).filePath(QFileInfo(source).fileName()));
        if (exporter.exportImage() != 0)
            ++failures;
    });
    return failures;
}

// vipsthumbnail over the files, split across `processes` processes; `peak` gets the
// largest peak memory of one of them (KiB).
bool thumbnailAll(const QStringList &sources, const QString &outFolder, int processes, long *peak)
{
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        QList<QByteArray> args{"vipsthumbnail", "--size", "800x600", "-o",
                               QFile::encodeName(outFolder + QStringLiteral("/%s.jpg[Q=75,strip]"))};
        for (int i = p; i < sources.size(); i += processes)
            args << QFile::encodeName(sources.at(i));
        const pid_t pid = spawnVipsthumbnail(args);
        if (pid != 0)
            children.push_back(pid);
    }
    bool ok = int(children.size()) == processes;
    *peak = 0;
    for (pid_t pid : children) {
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ok = false;
        *peak = std::max(*peak, long(usage.ru_maxrss));
    }
    return ok;
}

// Makes the photos in a child process, so their making leaves this process (and the
// vipsthumbnail processes it starts) at their own size.
bool makePhotos(const QString &self, const QString &folder, int count, int width, int height)
{
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    maker.start(self, {QStringLiteral("--make"), folder, QString::number(count), QString::number(width),
                       QString::number(height)});
    return maker.waitForFinished(-1) && maker.exitStatus() == QProcess::NormalExit && maker.exitCode() == 0;
}

QString photoPath(const QString &folder, int i)
{
    return QDir(folder).filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QMVips::ensureStarted();
    if (argc == 6 && QByteArray(argv[1]) == "--make") {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        QList<int> indexes;
        for (int i = 0; i < atoi(argv[3]); ++i)
            indexes << i;
        QtConcurrent::blockingMap(indexes, [&](int i) { makePhoto(photoPath(folder, i), atoi(argv[4]), atoi(argv[5]), i); });
        return 0;
    }
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int width = argc > 2 ? std::max(16, atoi(argv[2])) : 4000;
    const int height = argc > 3 ? std::max(16, atoi(argv[3])) : 3000;
    const int cores = QThread::idealThreadCount();

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/media-bench-XXXXXX"));
    const QString in = dir.filePath(QStringLiteral("in"));
    QDir().mkpath(in);
    QElapsedTimer timer;
    timer.start();
    if (!makePhotos(QCoreApplication::applicationFilePath(), in, count, width, height)) {
        std::printf("could not make the photos\n");
        return 1;
    }
    QStringList sources;
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        sources << photoPath(in, i);
        bytes += QFileInfo(sources.last()).size();
    }
    std::printf("made %d photos of %dx%d (%.1f MiB) in %.1f s; %d cores\n", count, width, height,
                double(bytes) / (1024 * 1024), double(timer.elapsed()) / 1000.0, cores);

    for (const int processes : {1, cores}) {
        const QString out = dir.filePath(QStringLiteral("vips-%1").arg(processes));
        QDir().mkpath(out);
        timer.restart();
        long peak = 0;
        const bool ok = thumbnailAll(sources, out, processes, &peak);
        const QByteArray label = QStringLiteral("vipsthumbnail, %1 process(es)").arg(processes).toUtf8();
        report(label.constData(), timer.elapsed(), count, peak);
        if (!ok)
            std::printf("  vipsthumbnail failed\n");
    }
    for (const int threads : {1, cores}) {
        const QString out = dir.filePath(QStringLiteral("ours-%1").arg(threads));
        QDir().mkpath(out);
        // One libvips worker per export: the parallelism is across images.
        vips_concurrency_set(1);
        resetPeakMemory();
        timer.restart();
        const int failures = exportAll(sources, out, threads);
        const QByteArray label = QStringLiteral("QMQTExport, %1 thread(s)").arg(threads).toUtf8();
        report(label.constData(), timer.elapsed(), count, peakMemoryKiB());
        if (failures)
            std::printf("  %d exports failed\n", failures);
    }
    return 0;
}
