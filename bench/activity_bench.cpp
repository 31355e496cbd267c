// Activity panel at publishing scale: one fake operation per uploaded file.
//
// An uploader thread hands operations to a shown panel one by one, starts and
// finishes them (every tenth gets a warning, every hundredth fails), while the main
// thread serves its event loop as the program does. At 1,000 and 10,000 operations
// it prints the time per operation, the peak resident memory (getrusage ru_maxrss)
// and the memory per operation above the empty panel, which should stay flat as
// the count grows.
//
//   activity_bench [count]      (default 10000)

#include "FHActivityInterface.h"
#include "FHActivityView.h"
#include "FHOperation.h"
#include "PeakMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::max(1000, atoi(argv[1])) : 10000;

    auto panel = FHActivityInterface::activityInterfaceWithDelegate(nullptr);
    QWidget *view = panel->view();
    view->resize(800, 420);
    view->show();
    QImage frame(view->size(), QImage::Format_ARGB32);
    view->render(&frame);
    // Warm up what every operation shares (default picture, status icons).
    {
        auto warm = FHFakeOperation::fakeOperationWithLocalizedDescription(QStringLiteral("warm-up"));
        warm->finish();
        (void)warm->statusIcon();
        (void)warm->CGImageDescription();
    }
    app.processEvents();
    const long baseline = peakMemoryKiB();

    std::printf("%10s %12s %12s %14s %14s %10s\n", "operations", "elapsed ms", "us/op", "peak RSS KiB",
                "KiB/op", "bitmaps");

    std::atomic<int> handedOver{0};
    std::atomic<int> target{0};
    std::atomic<bool> quit{false};
    std::thread uploader([&] {
        int next = 0;
        while (!quit.load()) {
            const int until = target.load();
            if (next >= until) {
                QThread::usleep(200);
                continue;
            }
            for (; next < until; ++next) {
                auto op = FHFakeOperation::fakeOperationWithLocalizedDescription(
                    QStringLiteral("Uploading page-%1.html").arg(next));
                panel->observeOperation(op);
                op->start();
                if (next % 10 == 0)
                    op->addWarningString(QStringLiteral("slow server"));
                if (next % 100 == 0)
                    op->addErrorString(QStringLiteral("Failed to upload file"));
                op->finish();
                handedOver.store(next + 1);
            }
        }
    });

    QElapsedTimer clock;
    clock.start();
    for (int milestone : {1000, total}) {
        target.store(milestone);
        // Serve the loop until every operation is counted and shown.
        while (panel->numberOfFinishedActivities() < unsigned(milestone)
               || panel->activityView()->operationImageCount() < milestone) {
            app.processEvents(QEventLoop::AllEvents, 5);
        }
        view->render(&frame);
        const double ms = clock.nsecsElapsed() / 1e6;
        const long rss = peakMemoryKiB();
        std::printf("%10d %12.1f %12.2f %14ld %14.3f %10d\n", milestone, ms, ms * 1000.0 / milestone, rss,
                    double(rss - baseline) / milestone, panel->activityView()->cachedBitmapCount());
        std::fflush(stdout);
    }
    quit.store(true);
    uploader.join();
    std::printf("panel: %u of %u finished, strip highlights cell %d, baseline RSS %ld KiB\n",
                panel->numberOfFinishedActivities(), panel->totalNumberOfActivities(),
                panel->activityView()->highlightedOperationImage(), baseline);
    panel->uninit();
    return 0;
}
