#pragma once
// One whole-site export as the benchmarks run it: as the program runs it, with the
// exporter on `threads` render threads (0: one per core) reading a snapshot of the
// document, at the document's base address; the code of each page, which the
// window would keep on the page, is dropped.

#include "QMDocument.h"
#include "QMExporter.h"
#include "QMSiteSnapshot.h"

#include "PeakMemory.h"

#include <QElapsedTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>

// Answers whether the export succeeded.
inline bool exportWholeSite(QMDocument &document, const QString &target, int threads = 0)
{
    QMExporter exporter(&document);
    exporter.setRenderThreads(threads);
    exporter.setPageResultHandler([](QMPageExportResult &&) {});
    exporter.setBaseURL(document.siteBaseURL());
    // As the program does: plug-ins' queries from render threads read the run's snapshot.
    const std::shared_ptr<const QMSiteSnapshot> site = document.makeSnapshot();
    document.setExportSnapshot(site);
    const bool done = exporter.exportSite(site, {}, target, QStringLiteral("export"));
    document.setExportSnapshot(nullptr);
    return done;
}

struct TimedExport {
    double seconds = 0;
    long peakKiB = 0;
};

// The same export, timed. Earlier runs' files still being written back would slow
// it: it starts with nothing left to write, and with a peak memory of its own.
inline TimedExport timedExport(QMDocument &document, const QString &target, int threads)
{
    ::sync();
    resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    if (!exportWholeSite(document, target, threads))
        std::fprintf(stderr, "export failed\n");
    return {double(timer.nsecsElapsed()) / 1e9, peakMemoryKiB()};
}
