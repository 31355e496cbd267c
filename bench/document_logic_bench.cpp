// The document logic behind the window on sites of 1,000 and 10,000 pages (every
// tenth page at the top level, nine children under it), with the document
// observing as its window does. For a page-title change, a site-title change, a
// reparent and a plug-in's "plugin.changed", prints the time per edit and the
// notifications posted, the window signals emitted and the change-count bumps
// each edit caused, and the time of one batch mark of every page alone (the part
// of an edit that has to grow with the site). Offscreen; no window.

#include "MyDocument.h"
#include "QMAbstractPlugin.h"
#include "QMPluginProtocol.h"

#include "Platform/AlertPresenter.h"
#include "Platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>

namespace {

class BenchmarkPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<BenchmarkPlugin>::shared(); }
};

struct Counts {
    qint64 notifications = 0;
    qint64 windowSignals = 0;
};

// Runs `edit` `rounds` times (each after `reset`, which is not timed) and prints
// the time and what each edit caused.
void measure(MyDocument &document, Counts &counts, int pages, const char *name, int rounds,
             const std::function<void(int)> &edit, const std::function<void()> &reset)
{
    qint64 nanoseconds = 0;
    qint64 notifications = 0;
    qint64 windowSignals = 0;
    qint64 bumps = 0;
    for (int i = 0; i < rounds; ++i) {
        reset();
        const Counts before = counts;
        const qint64 changes = document.unsavedChanges();
        QElapsedTimer timer;
        timer.start();
        edit(i);
        nanoseconds += timer.nsecsElapsed();
        notifications += counts.notifications - before.notifications;
        windowSignals += counts.windowSignals - before.windowSignals;
        bumps += document.unsavedChanges() - changes;
    }
    std::printf("%6d pages  %-22s %10.1f us/edit  notifications %8.1f  signals %6.1f  count bumps %8.1f\n", pages,
                name, double(nanoseconds) / rounds / 1e3, double(notifications) / rounds, double(windowSignals) / rounds,
                double(bumps) / rounds);
    std::fflush(stdout);
}

void run(int count)
{
    MyDocument document;
    QList<QMPagePtr> top;
    for (int i = 0; i < count; ++i) {
        auto plugin = std::make_shared<BenchmarkPlugin>();
        plugin->setUniqueID(QStringLiteral("page%1").arg(i));
        QMPagePtr page = QMPage::withPlugin(plugin, &document);
        page->setTitle(QStringLiteral("Page number %1").arg(i));
        if (i % 10 == 0 || top.isEmpty())
            top.append(page);
        else
            top.last()->addChild(page);
    }
    document.tree()->set_pages(top);
    document.setIndex(top.first().get());
    document.observeNotifications();

    Counts counts;
    const platform::ObserverToken all = platform::NotificationCenter::defaultCenter().addObserver(
        QString(), {}, [&counts](const platform::Notification &) { ++counts.notifications; });
    const auto signal = [&counts] { ++counts.windowSignals; };
    QObject::connect(&document, &MyDocument::pageRowChanged, signal);
    QObject::connect(&document, &MyDocument::pageRowsChanged, signal);
    QObject::connect(&document, &MyDocument::pagesReloaded, signal);
    QObject::connect(&document, &MyDocument::editedStateChanged, signal);

    // Every page unchanged before each edit, so that each edit marks them all.
    const auto unchanged = [&] { document.markAllPagesAsChanged(false); };
    const auto nothing = [] {};
    {
        unchanged();
        QElapsedTimer timer;
        timer.start();
        const int rounds = 20;
        for (int i = 0; i < rounds; ++i) {
            document.markAllPagesAsChanged(i % 2 == 0);
        }
        std::printf("%6d pages  %-22s %10.1f us/mark\n", count, "one batch mark", double(timer.nsecsElapsed()) / rounds / 1e3);
    }
    QMPage *titled = top.at(top.size() / 2)->children().first().get();
    measure(document, counts, count, "page title", 20,
            [&](int i) { titled->setTitle(QStringLiteral("Retitled %1").arg(i)); }, unchanged);
    measure(document, counts, count, "site title", 20,
            [&](int i) { document.setSiteTitle(QStringLiteral("Site %1").arg(i)); }, unchanged);
    QMPage *moved = top.at(1)->children().last().get();
    // A reparent marks nothing itself (the page list's drop does, afterwards).
    measure(document, counts, count, "reparent", 2000,
            [&](int i) { document.reparent(moved, top.at(i % 2 ? 1 : 2).get(), true); }, nothing);
    // Keystrokes: the page is already changed, as while typing.
    const QMPluginPtr typing = top.at(top.size() / 2)->children().last()->plugin();
    const QVariant plugin = QVariant::fromValue(dynamic_cast<QObject *>(typing.get()));
    measure(document, counts, count, "plugin.changed", 100000,
            [&](int) { platform::NotificationCenter::defaultCenter().post(kQMPluginChangedNotification, plugin); },
            nothing);
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    QMPluginClassOf<BenchmarkPlugin>::registerClass();
    for (int count : {1000, 10000})
        run(count);
    return 0;
}

#include "document_logic_bench.moc"
