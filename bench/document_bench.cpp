// Opens and saves site documents of 1,000 and 10,000 pages (each page's plug-in
// stores about 2 KB of styled text in its data sandwich) and prints wall time and
// peak memory of each step: the first save, an open, and a save of the opened
// document over itself. Processor time is printed too: on a busy machine it is the
// steadier measure.
//
// Beside each figure stands the container's own time for the same tree: the saved
// package thawed, frozen to a new package and frozen over that one, as FHVavaruvo
// alone does it, so the document layer's share shows. Each open (the document's and
// the container's) fills a loading cache of its own. Last comes the floor: the
// package's folders and files made again with plain mkdir/open/write and read back.

#include "BenchSite.h"
#include "MyDocument.h"
#include "QMStyledText.h"

#include "FileFloor.h"
#include "PeakMemory.h"

#include "Platform/AlertPresenter.h"
#include "Platform/AttributedString.h"
#include "Platform/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {


// The peak resident memory since the last reset, in KiB; resets it for the next step.
long peakMemoryKiBAndReset()
{
    const long peak = peakMemoryKiB();
    resetPeakMemory();
    return peak;
}

// Processor time of the whole process (all threads), in seconds.
double cpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The container's time for each step, in seconds.
struct ContainerTimes {
    double thaw = -1;
    double freezeNew = -1;
    double freezeOver = -1;
};

double elapsed(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

// Each open reads through a loading cache of its own, as a first open does.
void useFreshLoadingCache(const QString &folder)
{
    static int count = 0;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(QStringLiteral("%1/cache-%2").arg(folder).arg(++count)));
}

// The saved package thawed, frozen to a new package and frozen over that one.
ContainerTimes containerTimes(const QString &package, const QString &folder)
{
    ContainerTimes times;
    platform::Error error;
    useFreshLoadingCache(folder);
    QElapsedTimer timer;
    timer.start();
    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error);
    times.thaw = elapsed(timer);
    if (!read) {
        std::fprintf(stderr, "container thaw failed: %s\n", qPrintable(error.toString()));
        return times;
    }
    const QString copy = folder + QStringLiteral("/Container.qmsw");
    timer.start();
    if (read->freezeToPath(copy, true, &error))
        times.freezeNew = elapsed(timer);
    timer.start();
    if (read->freezeToPath(copy, true, &error))
        times.freezeOver = elapsed(timer);
    read.reset();
    platform::DirectorySwap::waitForRemovals();
    QDir(copy).removeRecursively();
    return times;
}

// Wall time of one step and the processor time it took (which a busy machine does
// not stretch), both in seconds, beside `container`, the container's time for the
// same step.
void report(int pages, const char *step, double seconds, double cpu, bool ok, double container)
{
    std::printf("%6d pages  %-26s %8.3f s  cpu %7.3f s  peak %8ld KiB  container %7.3f s (%.1fx)%s\n", pages, step,
                seconds, cpu, peakMemoryKiBAndReset(), container, container > 0 ? seconds / container : 0.0,
                ok ? "" : "  FAILED");
    std::fflush(stdout);
    // A replaced package goes on a detached thread; it is not the next step's work.
    platform::DirectorySwap::waitForRemovals();
}

void run(int count, const QString &folder, const QString &bodyPath)
{
    const QString path = QStringLiteral("%1/Site-%2.qmsw").arg(folder).arg(count);
    QElapsedTimer timer;
    double seconds = 0, cpu = 0;
    bool saved = false;
    {
        MyDocument document;
        makeBenchSitePages(document, count, bodyPath);
        peakMemoryKiBAndReset();
        timer.start();
        cpu = cpuSeconds();
        platform::Error error;
        saved = document.saveToPath(path, &error);
        seconds = elapsed(timer);
        cpu = cpuSeconds() - cpu;
    }
    // Measured after the document's save, so as not to count in its time.
    const ContainerTimes container = containerTimes(path, folder);
    std::printf("%6d pages  saved; the container thaws it in %.3f s, freezes it anew in %.3f s and over itself in %.3f s\n",
                count, container.thaw, container.freezeNew, container.freezeOver);
    report(count, "save (new)", seconds, cpu, saved, container.freezeNew);

    MyDocument document;
    useFreshLoadingCache(folder);
    timer.start();
    cpu = cpuSeconds();
    platform::Error error;
    bool ok = document.readFromPath(path, &error);
    report(count, "open", elapsed(timer), cpuSeconds() - cpu, ok && document.allPages().size() == count, container.thaw);
    timer.start();
    cpu = cpuSeconds();
    ok = document.saveToPath(path, &error);
    report(count, "save over existing", elapsed(timer), cpuSeconds() - cpu, ok, container.freezeOver);

    const FloorShape shape = floorShapeOf(path);
    const FloorTimes floor = measureFloor(shape, folder + QStringLiteral("/floor"));
    std::printf("%6d pages  floor: %lld folders and %lld files (%.1f MiB) made with mkdir/open/write in %.3f s, "
                "read back in %.3f s\n",
                count, static_cast<long long>(shape.folders.size()), static_cast<long long>(shape.files.size()),
                double(shape.bytes) / 1048576.0, floor.create, floor.read);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    BenchSitePlugin::registerClass();
    QTemporaryDir folder(QStringLiteral("document-bench-XXXXXX"));
    QMStyledTextPtr body = makeBenchSiteBody();
    for (int count : benchSitePageCounts(argc, argv))
        run(count, folder.path(), body->path());
    return 0;
}
