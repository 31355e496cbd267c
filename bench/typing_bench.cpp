// Typing into a styled text page: 1,000 characters typed one key at a time into a
// 10,000-paragraph styled text, on one page of the 10,000-page bench site and on
// the only page of a one-page site. Prints the median and 99th-percentile time per
// keystroke (the key event and the events it posts); the exports the burst caused
// while typing and in the pause after it (none: a change only marks the page), and
// when the preview is shown after the pause (one: the text converted once the
// typing paused is exported); and for comparison the same typing into Qt's text
// edit alone. Offscreen.

#include "BenchSite.h"
#include "Keystrokes.h"

#include "MyDocument.h"
#include "QMExportTheme.h"
#include "QMTheme.h"
#include "QMPage.h"
#include "QMStyledPlugin.h"
#include "QMStyledTextDocument.h"

#include "Platform/AlertPresenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <cstdio>

namespace {

// Counts the previews the document loads.
class CountingUserInterface : public MyDocumentHeadlessUserInterface {
public:
    void loadURLIntoWebView(const QUrl &) override { ++loads; }
    int loads = 0;
};

// The same typing into Qt's text edit alone over the same document: what the
// toolkit's own layout costs per key.
void runBareTextEdit(const platform::AttributedString &text)
{
    QTextEdit edit;
    QMStyledTextDocument::setText(*edit.document(), text);
    edit.resize(800, 600);
    edit.show();
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(int(text.length() / 2));
    edit.setTextCursor(cursor);
    QApplication::processEvents();
    const KeystrokeFigures figures = typeKeys(&edit);
    std::printf("  text edit alone: per keystroke median %.3f ms, 99th percentile %.3f ms\n", figures.median, figures.p99);
    std::fflush(stdout);
}

void run(int pages, const QString &bodyPath, const platform::AttributedString &text,
         const std::shared_ptr<platform::ScriptedAlertPresenter> &alerts)
{
    MyDocument document;
    auto interface = std::make_shared<CountingUserInterface>();
    document.setUserInterface(interface);
    makeBenchSitePages(document, pages - 1, bodyPath);
    static const QMTheme theme(QStringLiteral(QM_SOURCE_DIR "/Resources/Themes/Plain.qmtheme"));
    document.setTheme(QMExportTheme::fromTheme(theme));
    auto plugin = std::make_shared<QMStyledPlugin>();
    plugin->setEditedText(text);
    QMPagePtr page = QMPage::withPlugin(plugin, &document);
    page->setTitle(QStringLiteral("Typed page"));
    document.addPage(page, nullptr);
    // The home page, so that the preview exports it without a folder name of its own.
    document.setIndex(page.get());
    document.pageTableSelectionDidChange(page.get());

    auto *editor = qobject_cast<QMStyledPageEditor *>(plugin->userInteractionAndEditingView());
    editor->resize(800, 600);
    editor->show();
    QMTextView *view = editor->textEdit();
    view->setFocus();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(int(text.length() / 2));
    view->setTextCursor(cursor);
    QApplication::processEvents();
    document.setInterfaceMode(1);
    QApplication::processEvents();
    const int loadsBefore = interface->loads;
    const size_t alertsBefore = alerts->shown().size();

    const KeystrokeFigures figures = typeKeys(view);
    // The pause: the text is converted, and nothing is exported yet.
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 2500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const int pauseExports = interface->loads - loadsBefore + int(alerts->shown().size() - alertsBefore);
    // Showing the preview exports the page once.
    document.switchToPreviewMode();
    pause.restart();
    while (interface->loads - loadsBefore + int(alerts->shown().size() - alertsBefore) == pauseExports && pause.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (pause.elapsed() < 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

    const double median = figures.median;
    const double p99 = figures.p99;
    std::printf("%6d pages: per keystroke median %.3f ms, 99th percentile %.3f ms; exports while typing and in the "
                "pause: %d, when the preview is shown: %d (previews loaded %d, export errors %d); text kept: %s\n",
                pages, median, p99, pauseExports,
                int(interface->loads - loadsBefore + int(alerts->shown().size() - alertsBefore)) - pauseExports,
                interface->loads - loadsBefore, int(alerts->shown().size() - alertsBefore),
                plugin->styledText()->attributedString().length() == text.length() + 1000 ? "yes" : "no");
    for (size_t i = alertsBefore; i < alerts->shown().size(); ++i)
        std::printf("  alert: %s %s\n", qPrintable(alerts->shown().at(i).title), qPrintable(alerts->shown().at(i).message));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    platform::AlertPresenter::setCurrent(alerts);
    BenchSitePlugin::registerClass();
    QMStyledPlugin::registerBundleClass();
    QTemporaryDir dir;
    const QString body = dir.filePath(QStringLiteral("Body.as"));
    platform::Error error;
    if (!makeBenchSiteBody()->freezeToPath(body, false, &error)) {
        std::fprintf(stderr, "cannot write the bench body: %s\n", qPrintable(error.toString()));
        return 1;
    }
    const platform::AttributedString text = benchLongText(10000);
    runBareTextEdit(text);
    for (int pages : {1, 10000})
        run(pages, body, text, alerts);
    return 0;
}
