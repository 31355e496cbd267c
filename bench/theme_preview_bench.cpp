// Generates 500 themes with 640 x 480 preview pictures, hands them to a preview
// catalogue and drives the preview worker as the turning view does (the layout's
// visible items request their pictures at 160 x 160, each pass ends with the sweep).
// Prints the time until the catalogue is published, the time until a screenful of
// items has its pictures, and for a 20-step move made faster than the worker can
// follow: pictures rendered against requested, and peak memory.

#include "QMTheme.h"
#include "QMThemeImageLayout.h"
#include "QMThemePreviewCatalog.h"
#include "QMThemeViewImage.h"
#include "QMThemeViewImage_p.h"

#include "PeakMemory.h"

#include "Platform/PropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kThemes = 500;
constexpr int kMoveSteps = 20;
const QSizeF kCell(160, 160);

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QByteArray previewPng(int i)
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
    // Some detail, so the picture is not one colour.
    for (int y = 0; y < image.height(); y += 16)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, i % 256));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

QString writeTheme(const QString &folder, int i, const QByteArray &png)
{
    const QString package = folder + QStringLiteral("/Generated%1.qmtheme").arg(i);
    const QVariantMap plist{
        {"QMThemeName", QStringLiteral("Generated Theme %1").arg(i, 3, 10, QLatin1Char('0'))},
        {"QMThemeImage", "preview.png"},
        {"QMTemplateHTML", "index.html"},
        {"QMTextToolbar", QVariantMap{{"QMToolbarList", "<ul>%items%</ul>"},
                                      {"QMToolbarItemNormal", "<li>%title%</li>"},
                                      {"QMToolbarItemCurrent", "<li>%title%</li>"}}}};
    writeFile(package + "/Contents/Theme.plist", platform::plist::write(plist, platform::plist::Format::XML));
    writeFile(package + "/Contents/preview.png", png);
    return package;
}

// The view's body: 1600 points wide less 20, 160-point cells with 5-point spacing.
QMThemeImageLayoutInput body(qint64 count, qint64 highlighted)
{
    QMThemeImageLayoutInput in;
    in.bounds = QSizeF(1580, 400);
    in.spacing = QSizeF(5, 5);
    in.cellSize = kCell;
    in.count = count;
    in.highlighted = highlighted;
    return in;
}

std::vector<qint64> visibleIndices(qint64 count, qint64 highlighted)
{
    const QMThemeImageLayoutInput in = body(count, highlighted);
    const QRectF visible(QMThemeImageLayout::positionOfHighlighted(in), 0, in.bounds.width(), in.bounds.height());
    return QMThemeImageLayout::indicesInRect(in, visible).value_or(std::vector<qint64>());
}

struct Pass {
    int requests = 0;
    int ready = 0;
};

// One update of the view: each visible item takes its bitmap or requests one; then the sweep.
Pass updatePass(const std::vector<QMThemeViewImagePtr> &items, qint64 highlighted)
{
    Pass pass;
    for (const qint64 i : visibleIndices(qint64(items.size()), highlighted)) {
        if (!items[size_t(i)]->imageOfSize(kCell).isNull()) {
            ++pass.ready;
        } else {
            items[size_t(i)]->requestImageOfSize(kCell);
            ++pass.requests;
        }
    }
    QMThemeViewImage::sweepImageQueue();
    return pass;
}

bool allReady(const std::vector<QMThemeViewImagePtr> &items, qint64 highlighted)
{
    for (const qint64 i : visibleIndices(qint64(items.size()), highlighted))
        if (items[size_t(i)]->imageOfSize(kCell).isNull())
            return false;
    return true;
}

void serveUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void report(const char *step, qint64 ns)
{
    std::printf("%-44s %10.3f ms  peak %ld KiB\n", step, double(ns) / 1e6, peakMemoryKiB());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QMTheme>> themes;
    QList<QMTheme *> list;
    for (int i = 0; i < kThemes; ++i) {
        themes.push_back(std::make_unique<QMTheme>(writeTheme(dir.path(), i, previewPng(i))));
        list.append(themes.back().get());
    }
    std::printf("%d themes with 640 x 480 previews generated; peak %ld KiB\n", kThemes, peakMemoryKiB());
    resetPeakMemory();

    QElapsedTimer timer;
    timer.start();
    auto catalog = QMThemePreviewCatalog::create();
    catalog->addThemes(list);
    serveUntil([&] { return catalog.use_count() == 1; });
    report("catalogue published", timer.nsecsElapsed());

    std::vector<QMThemeViewImagePtr> items;
    for (const QMThemeViewImagePtr &image : catalog->allThemeImages().value_or(QList<QMThemeViewImagePtr>()))
        items.push_back(image);
    std::sort(items.begin(), items.end(), [](const QMThemeViewImagePtr &a, const QMThemeViewImagePtr &b) {
        return a->compareWithThemeImage(b.get(), {1, 0}) < 0;
    });

    const qint64 start = kThemes / 2;
    const qint64 renderedBefore = qmthemeviewimage::renderedCount();
    timer.restart();
    const Pass first = updatePass(items, start);
    serveUntil([&] { return allReady(items, start); });
    report("screenful rendered", timer.nsecsElapsed());
    std::printf("  items visible %d, pictures rendered %lld\n", first.requests + first.ready,
                qmthemeviewimage::renderedCount() - renderedBefore);

    // The move: one pass per step, as fast as the main thread can go, then the last
    // screen completes.
    resetPeakMemory();
    const qint64 moveBefore = qmthemeviewimage::renderedCount();
    int requested = 0;
    timer.restart();
    for (int step = 1; step <= kMoveSteps; ++step) {
        requested += updatePass(items, start + step).requests;
        QCoreApplication::processEvents();
    }
    const qint64 end = start + kMoveSteps;
    serveUntil([&] { return allReady(items, end); });
    report("20-step move, last screen rendered", timer.nsecsElapsed());
    std::printf("  pictures requested %d, rendered %lld, visible at the end %zu\n", requested,
                qmthemeviewimage::renderedCount() - moveBefore, visibleIndices(kThemes, end).size());

    QMThemeViewImage::stopImageThread();
    return 0;
}
