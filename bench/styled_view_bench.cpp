// The styled text view's parts that stand alone, on the offscreen platform. Prints:
// - the time per keystroke (median and 99th percentile) typing 1,000 keys into the
//   styled text view of a page of the 10,000-page site, its toolbar following the
//   selection (the aim: the 99th percentile under 16 ms), and what the toolbar's
//   update alone takes of it;
// - the time to open the link panel's page menu on sites of 1,000 and 10,000
//   pages (sections of ten, as BenchSite.h makes them), with its first level filled
//   and laid out, then the time to open one section's submenu (the aim: under
//   100 ms);
// - the time to list a snippets folder of 1,000 files (the aim: under 0.2 s).

#include "QMLinkPanel.h"
#include "QMSnippetsController.h"
#include "QMStyledTextView.h"
#include "QMTextViewDefaultDelegate.h"

#include "BenchSite.h"
#include "Keystrokes.h"
#include "MyDocument.h"
#include "QMPage.h"
#include "QMStyledPlugin.h"

#include "Platform/AlertPresenter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QAbstractButton>
#include <QPushButton>
#include <QTextCursor>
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

void typingWithTheToolbar(int pages, const QString &bodyPath)
{
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    makeBenchSitePages(document, pages - 1, bodyPath);
    auto plugin = std::make_shared<QMStyledPlugin>();
    const platform::AttributedString text = benchLongText(10000);
    plugin->setEditedText(text);
    QMPagePtr page = QMPage::withPlugin(plugin, &document);
    document.addPage(page, nullptr);
    document.pageTableSelectionDidChange(page.get());

    auto *editor = qobject_cast<QMStyledPageEditor *>(plugin->userInteractionAndEditingView());
    editor->resize(800, 600);
    editor->show();
    QMTextView *view = editor->textEdit();
    view->setFocus();
    // Typing starts inside a bold run, so the toolbar has a state to keep.
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(int(view->toPlainText().indexOf(QStringLiteral("bold run"), text.length() / 2)) + 2);
    view->setTextCursor(cursor);
    QApplication::processEvents();
    const KeystrokeFigures figures = typeKeys(view);
    std::printf("typing into the styled text view, %d pages, toolbar following the selection: per keystroke median "
                "%.3f ms, 99th percentile %.3f ms; bold button on: %s\n",
                pages, figures.median, figures.p99, editor->styledTextView()->boldButton()->isChecked() ? "yes" : "no");
    // What following the selection adds to each of those keystrokes.
    QList<double> updates;
    QMTextViewDefaultDelegate *delegate = editor->styledTextView()->defaultTextViewDelegate();
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer timer;
        timer.start();
        delegate->updateToolbarButtonStatesForTextView(view);
        updates.append(milliseconds(timer));
    }
    std::sort(updates.begin(), updates.end());
    std::printf("  of which the toolbar update: median %.4f ms, 99th percentile %.4f ms\n", median(updates),
                updates.at(updates.size() * 99 / 100));
    std::fflush(stdout);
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
    QMStyledPlugin::registerBundleClass();
    QTemporaryDir dir;
    const QString body = dir.filePath(QStringLiteral("Body.as"));
    platform::Error error;
    if (!makeBenchSiteBody()->freezeToPath(body, false, &error)) {
        std::fprintf(stderr, "cannot write the bench body: %s\n", qPrintable(error.toString()));
        return 1;
    }
    typingWithTheToolbar(10000, body);
    for (int count : benchSitePageCounts(argc, argv))
        pageMenu(count);
    snippetListing(1000);
    return 0;
}
