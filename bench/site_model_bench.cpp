// Builds sites of 1,000 and 10,000 pages (100 top-level pages with their
// children) and prints the time of an export snapshot, of 10,000 look-ups by
// unique ID and by exported path (live document and snapshot), and of computing
// every page's root path and its navigation links to the top-level pages; then
// the cost per look-up at 10,000 pages against 1,000.

#include "QMAbstractPlugin.h"
#include "QMDocument.h"
#include "QMPage.h"
#include "QMSiteSnapshot.h"

#include "PeakMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

class BenchPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<BenchPlugin>::shared(); }
};

constexpr int kTopLevel = 100;
constexpr int kLookUps = 10000;

struct Site {
    QMDocument document;
    QList<QMPagePtr> pages;
    QStringList rootPaths;
};

QMPagePtr makePage(QMDocument &document, const QString &id)
{
    auto plugin = std::make_shared<BenchPlugin>();
    plugin->setUniqueID(id);
    QMPagePtr page = QMPage::withPlugin(plugin, &document);
    page->setTitle(id);
    return page;
}

// 100 top-level pages; the rest spread evenly below them. Every tenth section
// has an absolute folder, every seventh child shares its parent's folder.
void build(Site &site, int pageCount)
{
    const int childrenEach = pageCount / kTopLevel - 1;
    for (int top = 0; top < kTopLevel; ++top) {
        QMPagePtr section = makePage(site.document, QStringLiteral("section%1").arg(top));
        site.document.tree()->addPage(section, nullptr);
        if (top == 0)
            site.document.setIndex(section.get());
        else if (top % 10 == 0)
            section->attributes()->setFoldername(QStringLiteral("/archive/s%1").arg(top));
        site.pages.append(section);
        for (int child = 0; child < childrenEach; ++child) {
            QMPagePtr page = makePage(site.document, QStringLiteral("page%1_%2").arg(top).arg(child));
            section->addChild(page);
            if (child % 7 == 0)
                page->attributes()->setFoldername(QStringLiteral("/"));
            page->attributes()->setFilename(QStringLiteral("p%1.html").arg(child));
            site.pages.append(page);
        }
    }
}

double microsecondsPer(qint64 nanoseconds, int count)
{
    return double(nanoseconds) / 1000.0 / double(count);
}

struct Result {
    double idLookUp = 0;
    double pathLookUp = 0;
    double snapshotIdLookUp = 0;
    double snapshotPathLookUp = 0;
};

Result run(int pageCount)
{
    Site site;
    QElapsedTimer timer;
    timer.start();
    build(site, pageCount);
    const qint64 buildNs = timer.nsecsElapsed();
    const QMSiteLayout &layout = site.document.siteLayout();
    for (const QMPagePtr &page : site.pages)
        site.rootPaths.append(layout.pathToPage(page.get(), site.document.index(), site.document, false, false));

    // First look-ups build the cached tables; time them apart.
    timer.restart();
    site.document.pageForUniqueID(QStringLiteral("section1"));
    site.document.siteLayout().pageFromPath(site.rootPaths.last(), QString(), site.document);
    const qint64 cacheNs = timer.nsecsElapsed();

    timer.restart();
    const auto snapshot = site.document.makeSnapshot();
    const qint64 snapshotNs = timer.nsecsElapsed();
    std::printf("%6d pages\n", pageCount);
    std::printf("  build the tree                      %10.3f ms\n", double(buildNs) / 1e6);
    std::printf("  first look-ups (cached tables)      %10.3f ms\n", double(cacheNs) / 1e6);
    std::printf("  snapshot                            %10.3f ms\n", double(snapshotNs) / 1e6);

    const int count = int(site.pages.size());
    Result result;
    int hits = 0;
    // Two patterns of 10,000 look-ups: 1,000 pages spread evenly over the site,
    // each asked 10 times (the same working set at every size, so the times show
    // how a look-up grows with the site), and every page of the site in a
    // scattered order (its working set grows with the site, and with it cache
    // misses). The keys are made before the clock runs.
    auto keys = [&](bool spread) {
        std::pair<QStringList, QStringList> made;
        for (int i = 0; i < kLookUps; ++i) {
            const int page = spread ? ((i * 7919) % 1000) * (count / 1000) : (i * 7919) % count;
            made.first.append(site.pages[page]->uniqueID());
            made.second.append(site.rootPaths[page]);
        }
        return made;
    };
    // Each pass is timed three times; the fastest counts (the machine is shared).
    auto fastest = [&timer](const std::function<int()> &pass) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 3; ++round) {
            timer.restart();
            if (pass() < 0)
                std::printf("impossible\n");
            best = std::min(best, timer.nsecsElapsed());
        }
        return microsecondsPer(best, kLookUps);
    };
    for (const bool spread : {true, false}) {
        const auto [ids, paths] = keys(spread);
        const double idLookUp = fastest([&] {
            for (int i = 0; i < kLookUps; ++i)
                hits += site.document.pageForUniqueID(ids[i]) != nullptr;
            return hits;
        });
        const double pathLookUp = fastest([&] {
            for (int i = 0; i < kLookUps; ++i)
                hits += layout.pageFromPath(paths[i], QString(), site.document) != nullptr;
            return hits;
        });
        const double snapshotIdLookUp = fastest([&] {
            for (int i = 0; i < kLookUps; ++i)
                hits += snapshot->pageWithUniqueID(ids[i]) >= 0;
            return hits;
        });
        const double snapshotPathLookUp = fastest([&] {
            for (int i = 0; i < kLookUps; ++i)
                hits += snapshot->pageFromPath(paths[i], QString()) >= 0;
            return hits;
        });
        std::printf("  %d look-ups, %s:\n", kLookUps, spread ? "1,000 pages spread over the site" : "every page, scattered");
        std::printf("    by ID: live %.3f us, snapshot %.3f us; by path: live %.3f us, snapshot %.3f us each\n",
                    idLookUp, snapshotIdLookUp, pathLookUp, snapshotPathLookUp);
        if (spread)
            result = {idLookUp, pathLookUp, snapshotIdLookUp, snapshotPathLookUp};
    }

    // Every page's place and its links to the top-level pages, as a page export asks.
    timer.restart();
    qsizetype characters = 0;
    for (qsizetype page = 0; page < qsizetype(snapshot->pages().size()); ++page) {
        characters += snapshot->pathToPage(page, snapshot->indexPage(), 0, false, false).size();
        characters += snapshot->pathToRootFromPage(page).size();
        for (qsizetype top : snapshot->topLevel())
            characters += snapshot->pathToPage(top, page, 0, true).size();
    }
    const qint64 navigationNs = timer.nsecsElapsed();

    timer.restart();
    for (const QMPagePtr &page : site.pages)
        characters += layout.pathToPage(page.get(), site.document.index(), site.document, false, false).size();
    const qint64 livePathsNs = timer.nsecsElapsed();

    std::printf("  (%d found, %lld characters of paths)\n", hits, static_cast<long long>(characters));
    std::printf("  root paths and %d navigation links per page, snapshot %10.3f ms (%.3f us per page)\n", kTopLevel,
                double(navigationNs) / 1e6, microsecondsPer(navigationNs, count));
    std::printf("  root paths, live                    %10.3f ms  (%.3f us per page)\n", double(livePathsNs) / 1e6,
                microsecondsPer(livePathsNs, count));
    std::printf("  peak memory                         %10ld KiB\n", peakMemoryKiB());
    std::fflush(stdout);
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Result small = run(1000);
    const Result large = run(10000);
    std::printf("cost per look-up over the same 1,000 pages, 10,000-page site against 1,000: by ID %.2fx, by path %.2fx, "
                "snapshot by ID %.2fx, snapshot by path %.2fx\n",
                large.idLookUp / small.idLookUp, large.pathLookUp / small.pathLookUp,
                large.snapshotIdLookUp / small.snapshotIdLookUp, large.snapshotPathLookUp / small.snapshotPathLookUp);
    return 0;
}

#include "site_model_bench.moc"
