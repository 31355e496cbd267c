// Step 4 of the end-to-end run, in a real web view: the text typed into a styled
// text page shows in the window's preview.

#include "ShellTestSupport.h"

#include "PageTreeModel.h"
#include "QMPreviewView.h"

#include <QAction>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QWebEnginePage>

namespace {

// Types a line into a page's editor, switches the window to its preview, then waits for the load
// and for that line to appear. ShellTest supplies the site and the folder for the screenshot.
class DocumentWindowWebEngine : public ShellTest {};

// Turns the asynchronous toPlainText into a plain call: the callback fills text and sets done, and
// the wait runs the event loop until then.
QString previewText(QMPreviewView *view)
{
    QString text;
    bool done = false;
    view->page()->toPlainText([&](const QString &plain) {
        text = plain;
        done = true;
    });
    qmtest::waitUntil([&] { return done; });
    return text;
}

TEST_F(DocumentWindowWebEngine, TypedTextShowsInThePreview)
{
    auto document = newSite();
    {
        // The inner block ends the window before the document it refers to.
        DocumentWindow window(*document);
        window.resize(1000, 700);
        window.show();
        QMPage *page = document->pages().first().get();
        auto *editor = page->view()->findChild<QTextEdit *>();
        ASSERT_TRUE(editor);
        editor->setFocus();
        QTest::keyClicks(editor, "Harbour lights at dusk");
        EXPECT_TRUE(window.pageTreeModel()->indexForPage(page).data(PageTreeModel::ChangedRole).toBool());

        // The spy must exist before the trigger, or a quick load could finish unseen.
        QSignalSpy loaded(window.previewView(), &QWebEngineView::loadFinished);
        window.toolbarItem(DocumentWindow::kPreviewTag)->trigger();
        EXPECT_EQ(window.editPreviewCodeView()->currentWidget(), window.previewView());
        ASSERT_TRUE(qmtest::waitUntil([&] { return !loaded.isEmpty(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(loaded.first().first().toBool());
        EXPECT_TRUE(qmtest::waitUntil([&] { return previewText(window.previewView()).contains("Harbour lights at dusk"); }));
        if (QScreen *screen = window.screen())
            screen->grabWindow(window.winId()).save(dir.file("preview.png"));
        // The document must be idle before the window and the site go away.
        ASSERT_TRUE(qmtest::waitUntil([&] { return !document->busy(); }));
    }
}

}  // namespace
