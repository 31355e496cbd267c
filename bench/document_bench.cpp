// Opens and saves site documents of 1,000 and 10,000 pages (each page's plug-in
// stores about 2 KB of styled text in its data sandwich) and prints wall time and
// peak memory of each step: the first save, an open, and a save of the opened
// document over itself. Processor time is printed too: on a busy machine it is the
// steadier measure.

#include "MyDocument.h"
#include "QMAbstractPlugin.h"
#include "QMStyledText.h"

#include "PeakMemory.h"

#include "Platform/AlertPresenter.h"
#include "Platform/AttributedString.h"
#include "Platform/Files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

const QString kType = QStringLiteral("Quillmere Benchmark Page Data");

// Keeps its styled text in a backing file, as the styled text page does.
class BenchmarkPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<BenchmarkPlugin>::shared(); }
    FHVavaruvoPtr vavaruvo() const override
    {
        auto sandwich = FHVavaruvo::vavaruvoWithType(kType);
        sandwich->setVavaruvoFilling(
            FHVavaruvoFilling::vavaruvoFillingWithDictionary({{QStringLiteral("Version"), 1}},
                                                             {{QStringLiteral("Body.as"), bodyPath}}, {}),
            0);
        return sandwich;
    }
    static QMPluginPtr createWithVavaruvo(const FHVavaruvoPtr &vavaruvo)
    {
        auto plugin = std::make_shared<BenchmarkPlugin>();
        plugin->bodyPath = vavaruvo->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("Body.as"));
        return plugin;
    }
    QString bodyPath;
};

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

// Wall time of one step, and the processor time it took (which a busy machine
// does not stretch); `cpuStart` is cpuSeconds() when the step began.
void report(int pages, const char *step, const QElapsedTimer &timer, double cpuStart, bool ok)
{
    std::printf("%6d pages  %-26s %8.3f s  cpu %7.3f s  peak %8ld KiB%s\n", pages, step, double(timer.nsecsElapsed()) / 1e9,
                cpuSeconds() - cpuStart, peakMemoryKiBAndReset(), ok ? "" : "  FAILED");
    std::fflush(stdout);
    // A replaced package goes on a detached thread; it is not the next step's work.
    platform::DirectorySwap::waitForRemovals();
}

void run(int count, const QString &folder, const QString &bodyPath)
{
    const QString path = QStringLiteral("%1/Site-%2.qmsw").arg(folder).arg(count);
    {
        MyDocument document;
        QList<QMPagePtr> top;
        for (int i = 0; i < count; ++i) {
            auto plugin = std::make_shared<BenchmarkPlugin>();
            plugin->bodyPath = bodyPath;
            plugin->setUniqueID(QStringLiteral("page%1").arg(i));
            QMPagePtr page = QMPage::withPlugin(plugin, &document);
            page->setTitle(QStringLiteral("Page number %1").arg(i));
            // Every tenth page starts a section of nine children.
            if (i % 10 == 0 || top.isEmpty())
                top.append(page);
            else
                top.last()->addChild(page);
        }
        document.tree()->set_pages(top);
        peakMemoryKiBAndReset();
        QElapsedTimer timer;
        timer.start();
        const double cpu = cpuSeconds();
        platform::Error error;
        const bool ok = document.saveToPath(path, &error);
        report(count, "save (new)", timer, cpu, ok);
    }
    MyDocument document;
    QElapsedTimer timer;
    timer.start();
    double cpu = cpuSeconds();
    platform::Error error;
    bool ok = document.readFromPath(path, &error);
    report(count, "open", timer, cpu, ok && document.allPages().size() == count);
    timer.start();
    cpu = cpuSeconds();
    ok = document.saveToPath(path, &error);
    report(count, "save over existing", timer, cpu, ok);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    QMPluginClassOf<BenchmarkPlugin>::registerClass();
    FHVavaruvo::setFactoryClass(
        [](const FHVavaruvoPtr &vavaruvo) { return QVariant::fromValue(BenchmarkPlugin::createWithVavaruvo(vavaruvo)); }, kType);
    QTemporaryDir folder(QStringLiteral("document-bench-XXXXXX"));
    // About 2 KB of styled text: alternating plain and bold runs.
    platform::AttributedString text;
    for (int i = 0; i < 20; ++i)
        text.append(platform::AttributedString(QStringLiteral("Some words of a paragraph, run %1. ").arg(i).repeated(3),
                                               i % 2 ? QVariantMap{{QStringLiteral("NSFont"), QStringLiteral("Bold")}}
                                                     : QVariantMap()));
    QMStyledTextPtr body = QMStyledText::styledTextWithAttributedString(text);
    for (int count : {1000, 10000})
        run(count, folder.path(), body->path());
    return 0;
}

#include "document_bench.moc"
