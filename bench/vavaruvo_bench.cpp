// Freezes and thaws a sandwich of 10,000 nested sandwiches with one small file
// each, and prints wall time, files per second and peak memory for each step:
// the first save, the first open (which fills the loading cache), a second open
// (served from the cache) and a save of the opened sandwich over itself.

#include "FHVavaruvo.h"

#include "PeakMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns milliseconds into seconds before dividing: 10,000 files in 2,500 ms print as 2.500 s and
// 4000 files/s. A step too quick for the millisecond clock reads as 0 ms and prints a rate of 0
// instead of dividing by zero.
void report(const char *step, qint64 ms, int files)
{
    const double seconds = double(ms) / 1000.0;
    std::printf("%-28s %8.3f s  %10.0f files/s  peak %ld KiB\n", step, seconds,
                seconds > 0 ? double(files) / seconds : 0.0, peakMemoryKiB());
    std::fflush(stdout);
}

// Recursive sum over every version of a sandwich: the files of each filling, then those of the
// sandwiches nested in it. In main each page holds one file in version 0 and the site itself holds
// none, so the sum must equal the number of pages.
int countFiles(const FHVavaruvoPtr &vavaruvo)
{
    int n = 0;
    for (const FHVavaruvoFillingPtr &filling : vavaruvo->versions()) {
        n += int(filling->files().size());
        for (const FHVavaruvoPtr &nested : filling->subsandwiches())
            n += countFiles(nested);
    }
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is no number, which makes a site without pages.
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    // Work and cache folders of our own, on the disk that holds $TMPDIR.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vavaruvo-bench-XXXXXX"));
    if (!work.isValid())
        return 2;
    // Set before the first thaw, so that the cache starts empty inside the temporary folder and
    // the first open has to fill it.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(work.filePath(QStringLiteral("cache"))));
    QCoreApplication app(argc, argv);

    const QString sources = work.filePath(QStringLiteral("src"));
    QDir().mkpath(sources);
    auto site = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.fernhollow.bench.site"), QStringLiteral("Quillmere"));
    FHVavaruvoSubsandwichMap pages;
    for (int i = 0; i < count; ++i) {
        // Padded to five digits, so i = 0 gives "00001-Entry" and the names sort in the order of
        // their numbers.
        const QString name = QStringLiteral("%1-Entry").arg(i + 1, 5, 10, QLatin1Char('0'));
        const QString path = sources + QLatin1Char('/') + name + QStringLiteral(".txt");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QStringLiteral("Entry %1\n").arg(i).toUtf8()) < 0)
            return 3;
        // Closing flushes the buffered text, so the file is complete on disk before its path goes
        // into a filling.
        file.close();
        auto page = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.fernhollow.bench.entry"));
        page->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(
                                     {{QStringLiteral("Title"), name}, {QStringLiteral("Index"), qint64(i)}},
                                     {{QStringLiteral("text.txt"), path}}, {}),
                                 0);
        pages.insert(name, page);
    }
    site->setSubsandwiches(pages, 0);
    std::printf("sandwich of %d nested sandwiches, one file each\n", count);

    const QString package = work.filePath(QStringLiteral("Site"));
    platform::Error error;
    QElapsedTimer timer;

    timer.start();
    if (!site->freezeToPath(package, true, &error)) {
        std::fprintf(stderr, "freeze failed: %s\n", qPrintable(error.toString()));
        return 1;
    }
    report("freeze (atomic, new)", timer.elapsed(), count);

    timer.restart();
    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error);
    // The walk over the files happens before the clock is read, so its time is part of the printed
    // step.
    if (!read || countFiles(read) != count)
        return 1;
    report("thaw (fills the cache)", timer.elapsed(), count);

    // Let go before the clock restarts, so that destroying the first tree is not timed as part of
    // the second open.
    read.reset();
    timer.restart();
    read = FHVavaruvo::thawFromPath(package, &error);
    if (!read || countFiles(read) != count)
        return 1;
    report("thaw (from the cache)", timer.elapsed(), count);

    timer.restart();
    if (!read->freezeToPath(package, true, &error)) {
        std::fprintf(stderr, "freeze failed: %s\n", qPrintable(error.toString()));
        return 1;
    }
    report("freeze over itself", timer.elapsed(), count);
    return 0;
}
