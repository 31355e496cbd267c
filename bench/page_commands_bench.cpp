// The page commands in the document window over sites of 1,000 and 10,000 pages
// (BenchSite.h: sections of ten), offscreen, with the document observing as the
// window makes it. For Add Page, Duplicate and Remove with children prints the
// time per command, the same less one batch mark of every page (the part that has
// to grow with the site; aim: within 2x from 1,000 to 10,000 pages), the
// notifications posted, the page list model's signals and the change-count bumps
// per command; then the time to open the Document menu (aim: under 5 ms at 10,000
// pages). Prints only.

#include "DocumentWindow.h"
#include "PageTreeModel.h"

#include "BenchSite.h"
#include "MyDocument.h"
#include "QMStyledText.h"

#include "Platform/AlertPresenter.h"
#include "Platform/NotificationCenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// A bench page that the page copy can archive and read back (its text stays shared).
class DuplicablePagePlugin : public BenchSitePlugin {
    Q_OBJECT
public:
    DuplicablePagePlugin() = default;
    explicit DuplicablePagePlugin(platform::KeyedUnarchiver &) {}
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<DuplicablePagePlugin>::shared(); }
};

struct Counts {
    qint64 notifications = 0;
    qint64 modelSignals = 0;
};

double batchMarkMicroseconds(MyDocument &document)
{
    const int rounds = 10;
    QElapsedTimer timer;
    qint64 total = 0;
    for (int i = 0; i < rounds; ++i) {
        document.markAllPagesAsChanged(false);
        timer.start();
        document.markAllPagesAsChanged(true);
        total += timer.nsecsElapsed();
    }
    return double(total) / rounds / 1e3;
}

void measure(MyDocument &document, Counts &counts, int pages, const char *name, int rounds, double markUs,
             const std::function<void(int)> &command)
{
    qint64 nanoseconds = 0;
    qint64 notifications = 0;
    qint64 modelSignals = 0;
    qint64 bumps = 0;
    for (int i = 0; i < rounds; ++i) {
        // Every page unchanged first, so that each command marks them all.
        document.markAllPagesAsChanged(false);
        document.clearChangeCount();
        const Counts before = counts;
        QElapsedTimer timer;
        timer.start();
        command(i);
        QCoreApplication::processEvents();
        nanoseconds += timer.nsecsElapsed();
        notifications += counts.notifications - before.notifications;
        modelSignals += counts.modelSignals - before.modelSignals;
        bumps += document.unsavedChanges();
    }
    const double us = double(nanoseconds) / rounds / 1e3;
    std::printf("%6d pages  %-22s %10.1f us  (less the mark %9.1f us)  notifications %8.1f  model signals %5.1f  "
                "count bumps %8.1f\n",
                pages, name, us, us - markUs, double(notifications) / rounds, double(modelSignals) / rounds,
                double(bumps) / rounds);
    std::fflush(stdout);
}

void run(int count, const QString &bodyPath)
{
    MyDocument document;
    makeBenchSitePages(document, count, bodyPath);
    document.setIndex(document.pages().first().get());
    document.observeNotifications();
    auto window = std::make_unique<DocumentWindow>(document);
    window->resize(1000, 700);
    window->show();
    QCoreApplication::processEvents();
    PageTreeModel &model = *window->pageTreeModel();

    Counts counts;
    const platform::ObserverToken all = platform::NotificationCenter::defaultCenter().addObserver(
        QString(), {}, [&counts](const platform::Notification &) { ++counts.notifications; });
    const auto signal = [&counts] { ++counts.modelSignals; };
    QObject::connect(&model, &QAbstractItemModel::dataChanged, signal);
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, signal);
    QObject::connect(&model, &QAbstractItemModel::modelReset, signal);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, signal);
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, signal);

    const double markUs = batchMarkMicroseconds(document);
    std::printf("%6d pages  %-22s %10.1f us\n", count, "one batch mark", markUs);
    const QMPluginClass &pageClass = QMPluginClassOf<DuplicablePagePlugin>::shared();
    const int rounds = 20;
    QList<QPointer<QMPage>> added;
    measure(document, counts, count, "Add Page", rounds, markUs, [&](int i) {
        document.setCurrentlySelectedPage(document.pages().at(i % document.pages().size()).get());
        added.append(document.createPageOfPluginClassAndSyncUI(&pageClass));
    });
    measure(document, counts, count, "Duplicate", rounds, markUs,
            [&](int i) { document.duplicatePage(added.at(i % added.size())); });
    // Each round removes a section: a top-level page with its nine children.
    measure(document, counts, count, "Remove with children", rounds, markUs, [&](int) {
        QMPage *section = nullptr;
        for (const QMPagePtr &page : document.pages())
            if (page->countChildren() == 9 && page.get() != document.index())
                section = page.get();
        document.removeSheetDidEnd(section, 1);
    });

    QMenu *menu = window->documentMenu();
    const int opens = 50;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < opens; ++i)
        emit menu->aboutToShow();
    std::printf("%6d pages  %-22s %10.3f ms  (aim under 5 ms)\n", count, "open the Document menu",
                double(timer.nsecsElapsed()) / opens / 1e6);
    // The validation's worst case: no page changed, so the scan runs to the end.
    document.markAllPagesAsChanged(false);
    timer.start();
    for (int i = 0; i < opens; ++i)
        emit menu->aboutToShow();
    std::printf("%6d pages  %-22s %10.3f ms\n", count, "  ...nothing changed", double(timer.nsecsElapsed()) / opens / 1e6);
    window.reset();
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    }
    QApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    QMSlideStack::setAnimationsEnabled(false);
    BenchSitePlugin::registerClass();
    QMPluginClassOf<DuplicablePagePlugin>::registerClass();
    QMStyledTextPtr body = makeBenchSiteBody();
    for (int count : benchSitePageCounts(argc, argv))
        run(count, body->path());
    return 0;
}

#include "page_commands_bench.moc"
