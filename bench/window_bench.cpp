// The document window over sites of 1,000 and 10,000 pages (made as document_bench
// makes them: sections of ten, each page's plug-in with about 2 KB of styled text),
// on the offscreen platform. Prints:
// - the document's open alone, then an open through to the first painted page
//   list, with the window's share (the aim: within that open's time plus 20 %);
// - for a drag move and a title change, the time and the page list model's signals
//   per edit;
// - the model's signals for one batched mark of every page (the aim: one badge
//   dataChanged, and never a reset for a row edit).

#include "DocumentWindow.h"
#include "PageTreeModel.h"

#include "BenchSite.h"
#include "MyDocument.h"
#include "QMStyledText.h"

#include "PeakMemory.h"

#include "Platform/AlertPresenter.h"
#include "Platform/AttributedString.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {


double elapsed(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

// Counts what a model tells its views while it exists.
struct SignalCount : QObject {
    explicit SignalCount(QAbstractItemModel &model)
    {
        connect(&model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from) {
            ++dataChanged;
            if (from.column() == PageTreeModel::BadgeColumn)
                ++badges;
        });
        connect(&model, &QAbstractItemModel::layoutChanged, this, [this] { ++layouts; });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { ++resets; });
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this] { ++rows; });
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [this] { ++rows; });
        connect(&model, &QAbstractItemModel::rowsMoved, this, [this] { ++rows; });
    }
    QString text(int edits) const
    {
        return QStringLiteral("dataChanged %1 (badge %2), layoutChanged %3, rows %4, resets %5")
            .arg(double(dataChanged) / edits, 0, 'f', 1)
            .arg(double(badges) / edits, 0, 'f', 1)
            .arg(double(layouts) / edits, 0, 'f', 1)
            .arg(double(rows) / edits, 0, 'f', 1)
            .arg(double(resets) / edits, 0, 'f', 1);
    }
    int dataChanged = 0, badges = 0, layouts = 0, resets = 0, rows = 0;
};

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

QString makeSite(int count, const QString &folder, const QString &bodyPath)
{
    const QString path = QStringLiteral("%1/Site-%2.qmsw").arg(folder).arg(count);
    MyDocument document;
    makeBenchSitePages(document, count, bodyPath);
    platform::Error error;
    if (!document.saveToPath(path, &error))
        std::fprintf(stderr, "the site of %d pages could not be saved: %s\n", count, qPrintable(error.toString()));
    return path;
}

void run(int count, const QString &folder, const QString &bodyPath)
{
    const QString path = makeSite(count, folder, bodyPath);
    QElapsedTimer timer;
    double openAlone = 0;
    {
        MyDocument document;
        timer.start();
        platform::Error error;
        const bool ok = document.readFromPath(path, &error);
        openAlone = elapsed(timer);
        std::printf("%6d pages  open alone                 %8.3f s%s\n", count, openAlone, ok ? "" : "  FAILED");
    }

    MyDocument document;
    resetPeakMemory();
    timer.start();
    platform::Error error;
    document.readFromPath(path, &error);
    // As the document controller sets up every document it opens.
    document.observeNotifications();
    const double opened = elapsed(timer);
    auto window = std::make_unique<DocumentWindow>(document);
    PaintWatch watch;
    window->pageTable()->viewport()->installEventFilter(&watch);
    window->resize(1000, 700);
    window->show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double painted = elapsed(timer);
    std::printf("%6d pages  open to first painted list %8.3f s  (open %.3f s + window %.3f s; aim %.3f s: %s)  peak %ld KiB\n",
                count, painted, opened, painted - opened, opened * 1.2, painted <= opened * 1.2 ? "met" : "missed",
                peakMemoryKiB());

    PageTreeModel &model = *window->pageTreeModel();
    const int edits = 20;
    {
        SignalCount counted(model);
        timer.start();
        for (int i = 0; i < edits; ++i) {
            // The last top-level page dragged to the top, between the heading's rows.
            QMPage *page = document.pages().last().get();
            std::unique_ptr<QMimeData> drag(model.mimeData({model.indexForPage(page)}));
            model.dropMimeData(drag.get(), Qt::MoveAction, 0, 0, model.headingIndex());
            QCoreApplication::processEvents();
        }
        std::printf("%6d pages  drag move                  %8.3f ms per edit; %s\n", count, elapsed(timer) * 1000 / edits,
                    qPrintable(counted.text(edits)));
    }
    {
        document.markAllPagesAsChanged(true);
        SignalCount counted(model);
        timer.start();
        for (int i = 0; i < edits; ++i) {
            const QModelIndex row = model.indexForPage(document.pages().at(i + 1).get());
            model.setData(row, QStringLiteral("Renamed %1").arg(i));
            QCoreApplication::processEvents();
        }
        std::printf("%6d pages  title change               %8.3f ms per edit; %s\n", count,
                    elapsed(timer) * 1000 / edits, qPrintable(counted.text(edits)));
    }
    {
        document.markAllPagesAsChanged(false);
        SignalCount counted(model);
        timer.start();
        document.markAllPagesAsChanged(true);
        QCoreApplication::processEvents();
        std::printf("%6d pages  batched mark of every page %8.3f ms;          %s\n", count, elapsed(timer) * 1000,
                    qPrintable(counted.text(1)));
    }
    window.reset();
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window holds a web view, whose sandbox refuses to run as root.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    }
    QApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    QMSlideStack::setAnimationsEnabled(false);
    BenchSitePlugin::registerClass();
    QTemporaryDir folder(QStringLiteral("window-bench-XXXXXX"));
    QMStyledTextPtr body = makeBenchSiteBody();
    for (int count : benchSitePageCounts(argc, argv))
        run(count, folder.path(), body->path());
    return 0;
}
