// The styled text view's parts that stand alone, on the offscreen platform. Prints:
// - the time to open the link panel's page menu on sites of 1,000 and 10,000
//   pages (sections of ten, as BenchSite.h makes them), with its first level filled
//   and laid out, then the time to open one section's submenu (the aim: under
//   100 ms);
// - the time to list a snippets folder of 1,000 files (the aim: under 0.2 s).

#include "QMLinkPanel.h"
#include "QMSnippetsController.h"

#include "BenchSite.h"
#include "MyDocument.h"

#include "Platform/AlertPresenter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

double milliseconds(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

constexpr int kRuns = 7;

void pageMenu(int count)
{
    MyDocument document;
    makeBenchSitePages(document, count, QStringLiteral("/nonexistent/Body.as"));
    const QMPagePtr first = document.tree()->pages().first();
    QList<double> opens, sections;
    for (int run = 0; run < kRuns; ++run) {
        QMLinkPanel panel(nullptr, first->plugin().get());
        panel.presentPanelWithLink(std::nullopt);
        QMenu *pages = panel.schemePopUp()->menu()->findChild<QMenu *>(QStringLiteral("pagesMenu"));
        QElapsedTimer timer;
        timer.start();
        pages->popup(QPoint(0, 0));  // fills its level, lays it out and shows it
        opens.append(milliseconds(timer));
        QMenu *section = pages->actions().at(pages->actions().size() / 2)->menu();
        timer.restart();
        section->popup(QPoint(200, 0));
        sections.append(milliseconds(timer));
        section->hide();
        pages->hide();
    }
    std::printf("link panel page menu, %d pages: open %.1f ms (median of %d), one section %.2f ms\n", count,
                median(opens), kRuns, median(sections));
}

void snippetListing(int count)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Snippets"));
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(QStringLiteral("%1/snippet%2.qmsnippet").arg(folder).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QMSnippetsController::snippetFileContents(
            {QString(), QStringLiteral("Snippet number %1").arg(i),
             QStringLiteral("<div class=\"box\">\n  <p>Some words &amp; more, number %1.</p>\n</div>").arg(i)}));
    }
    QMSnippetsController controller(folder);
    QList<double> times;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        controller.loadSnippets();
        times.append(milliseconds(timer));
    }
    std::printf("snippets folder of %d files: listed in %.1f ms (median of %d), %lld records\n", count, median(times),
                kRuns, static_cast<long long>(controller.snippets().size()));
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    BenchSitePlugin::registerClass();
    for (int count : benchSitePageCounts(argc, argv))
        pageMenu(count);
    snippetListing(1000);
    return 0;
}
