// The document window over real documents (offscreen): opening, the selection
// switch and the plug-in editor host, the view modes, the toolbar's enabling, the
// big-icons box, typing and reordering as a user would, and closing through the
// controller.

#include "ShellTestSupport.h"

#include "PageTreeModel.h"
#include "QMPreviewView.h"

#include "QMDocumentController.h"
#include "QMPluginPlaceholder.h"
#include "QMPluginProtocol.h"

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTreeView>
#include <QUndoStack>
#include <QVariantAnimation>
#include <QWindow>

namespace {

// Fixture for tests that put a DocumentWindow over a document made by the helpers of ShellTest. A
// test gets its document first and hands it to windowFor, then drives the window through its
// toolbar items, page list and actions. Most checks compare three things that must agree: the
// selected row, the page the window says it shows, and where that page's editor widget sits in the
// widget tree.
class DocumentWindowTest : public ShellTest {
protected:
    // Windows are destroyed before the base class takes down what it set up, so no window is left
    // alive during that step.
    void TearDown() override
    {
        windows.clear();
        ShellTest::TearDown();
    }
    // The vector holds pointers, so a returned reference stays good when a second window is added
    // and the vector grows. It ends when the vector is cleared, either by TearDown or by the test
    // itself.
    DocumentWindow &windowFor(MyDocument &document)
    {
        windows.push_back(std::make_unique<DocumentWindow>(document));
        return *windows.back();
    }
    // True only if the page has a view, the view's direct parent is the plug-in area, and the
    // window names this page as shown. The null test comes first because a page may have no view
    // to ask for a parent.
    static bool inPluginArea(DocumentWindow &window, QMPage *page)
    {
        QWidget *view = page->view();
        return view && view->parentWidget() == window.pluginArea() && window.shownPage() == page;
    }
    // Gives null for no selection and also for several rows, so comparing the result with a page
    // also proves that exactly one row is selected.
    static QMPage *selectedPage(DocumentWindow &window)
    {
        const QModelIndexList rows = window.pageTable()->selectionModel()->selectedRows();
        return rows.size() == 1 ? window.pageTreeModel()->pageAt(rows.first()) : nullptr;
    }
    // Windows go before their documents.
    std::vector<std::unique_ptr<DocumentWindow>> windows;
};

TEST_F(DocumentWindowTest, TheExampleSiteOpensUneditedWithItsFirstPageInEditing)
{
    auto document = openExample();
    DocumentWindow &window = windowFor(*document);
    window.show();
    EXPECT_EQ(document->unsavedChanges(), 0);
    EXPECT_FALSE(window.isWindowModified());
    // Qt keeps the "[*]" marker in windowTitle() and swaps it for the modified sign only on
    // display, so the marker is part of the expected text even for an unedited document.
    EXPECT_EQ(window.windowTitle(), document->displayName() + "[*]");
    QMPage *first = document->pages().first().get();
    EXPECT_EQ(selectedPage(window), first);
    EXPECT_EQ(document->currentlySelectedPage(), first);
    EXPECT_TRUE(inPluginArea(window, first));
    EXPECT_EQ(window.editPreviewCodeView()->currentWidget(), window.pluginArea());
    EXPECT_TRUE(window.pageTable()->isExpanded(window.pageTreeModel()->headingIndex()));
    for (int tag : {6002, 6003, 6004, 6005, 6006, 6007})
        EXPECT_TRUE(window.toolbarItem(tag)->isEnabled()) << tag;
    EXPECT_TRUE(window.toolbarItem(DocumentWindow::kEditTag)->isChecked());
}

TEST_F(DocumentWindowTest, ANewEmptySiteShowsThePlaceholderWithItsItemsOff)
{
    // An empty class list makes a site without pages, so there is nothing to select when the
    // window opens.
    auto document = newSite({});
    DocumentWindow &window = windowFor(*document);
    EXPECT_EQ(window.editPreviewCodeView()->currentWidget(), window.previewView());
    for (int tag : {6002, 6003, 6004, 6005, 6006})
        EXPECT_FALSE(window.toolbarItem(tag)->isEnabled()) << tag;
    EXPECT_TRUE(window.toolbarItem("theme")->isEnabled());
    EXPECT_TRUE(window.toolbarItem("siteSettings")->isEnabled());
    // Pages are children of the heading row, so the count is taken under headingIndex() and not at
    // the root of the model.
    EXPECT_EQ(window.pageTreeModel()->rowCount(window.pageTreeModel()->headingIndex()), 0);
    EXPECT_EQ(document->unsavedChanges(), 0);

    // The first page added turns them on when it is selected.
    ASSERT_TRUE(document->addPage(makePage(*document, "QMStyledPlugin", "First"), nullptr));
    window.selectPage(document->pages().first().get());
    EXPECT_TRUE(window.toolbarItem(DocumentWindow::kPublishTag)->isEnabled());
    EXPECT_TRUE(inPluginArea(window, document->pages().first().get()));
}

TEST_F(DocumentWindowTest, EachBundlesEditorIsShownInTurn)
{
    auto document = newSite(kBundleClasses);
    ASSERT_EQ(document->pages().size(), kBundleClasses.size());
    DocumentWindow &window = windowFor(*document);
    window.resize(1000, 700);
    window.show();
    QList<QWidget *> shown;
    // One window goes through the pages in order, so each turn after the first has to swap out the
    // editor of the turn before. The trace names the plug-in class when a check in the loop fails.
    for (const QMPagePtr &page : document->pages()) {
        SCOPED_TRACE(page->plugin()->pluginClass().className().toStdString());
        window.selectPage(page.get());
        ASSERT_TRUE(inPluginArea(window, page.get()));
        EXPECT_TRUE(page->view()->isVisible());
        // Sized with the plug-in area.
        EXPECT_EQ(page->view()->geometry().size(), window.pluginArea()->contentsRect().size());
        // Editors shown earlier must have left the plug-in area. They are dereferenced here, so a
        // swap may take an editor out of its parent but must not delete it.
        for (QWidget *before : shown)
            EXPECT_NE(before->parentWidget(), window.pluginArea());
        shown.append(page->view());
    }
    // The editors stay the plug-ins' when the window goes.
    windows.clear();
    // A QWidget deletes its children when it is destroyed, and the last editor was still a child
    // of the plug-in area. The window therefore has to release it before going.
    for (const QMPagePtr &page : document->pages())
        EXPECT_TRUE(page->view());
}

TEST_F(DocumentWindowTest, ViewModesSwapTheViewsAndAMissingPluginTurnsPreviewOff)
{
    auto document = openExample();
    DocumentWindow &window = windowFor(*document);
    window.toolbarItem(DocumentWindow::kCodeTag)->trigger();
    EXPECT_EQ(window.editPreviewCodeView()->currentWidget(), window.codeView());
    EXPECT_TRUE(window.codeView()->isReadOnly());
    // Code mode is a toggle: triggering it a second time returns to the editor.
    window.toolbarItem(DocumentWindow::kCodeTag)->trigger();
    EXPECT_EQ(window.editPreviewCodeView()->currentWidget(), window.pluginArea());
    // Edit is not a toggle like Code. Triggered while the editor is already showing, it leaves the
    // editor in place.
    window.toolbarItem(DocumentWindow::kEditTag)->trigger();
    EXPECT_EQ(window.editPreviewCodeView()->currentWidget(), window.pluginArea());

    // A page whose plug-in is not installed (once the code view's export is done).
    ASSERT_TRUE(qmtest::waitUntil([&] { return !document->busy(); }));
    // The placeholder stands in for the absent plug-in, and the page is otherwise added and
    // selected like any other. Preview must follow the selection both ways: off for this page, on
    // again for the first one.
    QMPagePtr missing = QMPage::withPlugin(std::make_shared<QMPluginPlaceholder>(), document.get());
    missing->setUniqueID("missing");
    ASSERT_TRUE(document->addPage(missing, nullptr));
    window.selectPage(missing.get());
    EXPECT_FALSE(window.toolbarItem(DocumentWindow::kPreviewTag)->isEnabled());
    window.selectPage(document->pages().first().get());
    EXPECT_TRUE(window.toolbarItem(DocumentWindow::kPreviewTag)->isEnabled());
}

TEST_F(DocumentWindowTest, TheCodeViewShowsTheSelectedPagesHTMLReadOnly)
{
    auto document = newSite();
    DocumentWindow &window = windowFor(*document);
    QMPage *page = document->pages().first().get();
    window.toolbarItem(DocumentWindow::kCodeTag)->trigger();
    // Code mode starts work that keeps the document busy, and the text is compared only after that
    // has finished.
    ASSERT_TRUE(qmtest::waitUntil([&] { return !document->busy(); }));
    EXPECT_EQ(window.editPreviewCodeView()->currentWidget(), window.codeView());
    EXPECT_TRUE(window.codeView()->toPlainText().contains("<html"));
    EXPECT_EQ(window.codeView()->toPlainText(), page->untidiedHTML());
    // Switching to tidied code changes the text straight away; no second wait is needed before the
    // comparison.
    document->setShowTidiedCode(true);
    EXPECT_EQ(window.codeView()->toPlainText(), page->tidiedHTML());
    EXPECT_TRUE(window.codeView()->isReadOnly());
    // Coloured source beside its line numbers.
    EXPECT_TRUE(window.codeView()->isColouring());
    EXPECT_TRUE(window.codeView()->showsLineNumbers());
    // Highlighting is read from the layout of the first block, where Qt keeps formats laid over
    // the text, and not from the document's own character formats. One range in the tag colour is
    // enough.
    bool tagged = false;
    for (const QTextLayout::FormatRange &range : window.codeView()->document()->firstBlock().layout()->formats())
        tagged = tagged || range.format.foreground().color() == QMHTMLView::colour(QMHTMLView::Tag);
    EXPECT_TRUE(tagged);
}

// On a real X server: the example site's first page in code mode, for a person to
// compare with the source view's colours and gutter (build/screenshots/code-mode.png).
class DocumentWindowRealWindow : public DocumentWindowTest {};

// A suite name of its own lets a test filter pick this case or leave it out. It needs a display
// that can be captured and the "import" command on the path.
TEST_F(DocumentWindowRealWindow, CodeModeScreenshot)
{
    auto document = openExample();
    DocumentWindow &window = windowFor(*document);
    window.resize(1200, 800);
    window.show();
    window.toolbarItem(DocumentWindow::kCodeTag)->trigger();
    // A page whose source has comments besides scripts and attributes.
    for (const QMPagePtr &page : document->allPages()) {
        window.selectPage(page.get());
        ASSERT_TRUE(qmtest::waitUntil([&] { return !document->busy(); }));
        if (window.codeView()->toPlainText().contains(QStringLiteral("<!--")))
            break;
    }
    // Being exposed means the window is really on screen, and position (0, 0) means the code view
    // is at its resting place, so the picture does not catch it on the way in.
    ASSERT_TRUE(qmtest::waitUntil([&] {
        return window.windowHandle() && window.windowHandle()->isExposed() && window.codeView()->pos() == QPoint(0, 0);
    }));
    EXPECT_TRUE(window.codeView()->toPlainText().contains(QStringLiteral("<script")));
    const QString folder = qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    const QString shot = folder + QStringLiteral("/code-mode.png");
    // The capture is made by another process, so the painting must be done and handed to the
    // display before it starts: repaint() paints at once and sync() flushes to the window system.
    window.repaint();
    QGuiApplication::sync();
    // execute() blocks until the program ends and gives a negative value if it cannot start or
    // crashes, so 0 also proves that the command was found.
    EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}), 0);
    EXPECT_GT(QFileInfo(shot).size(), 0);
}

TEST_F(DocumentWindowTest, SwapsSlideInFromTheLeftOverHalfASecond)
{
    auto document = newSite();
    DocumentWindow &window = windowFor(*document);
    window.resize(1000, 700);
    window.show();
    // The switch is static and so shared by all stacks. It is on only around the one call and
    // turned off again at once, which keeps other tests free of animation; the slide already
    // started keeps running.
    QMSlideStack::setAnimationsEnabled(true);
    window.editPreviewCodeView()->slideTo(window.codeView());
    QMSlideStack::setAnimationsEnabled(false);
    const auto animations = window.editPreviewCodeView()->findChildren<QVariantAnimation *>();
    ASSERT_EQ(animations.size(), 1);
    EXPECT_EQ(animations.first()->duration(), 500);
    // The new view starts one full stack width to the left, just out of sight, and ends at 0.
    EXPECT_EQ(animations.first()->startValue().toInt(), -window.editPreviewCodeView()->width());
    EXPECT_EQ(animations.first()->endValue().toInt(), 0);
    // The stack already reports the new view as current while it is still moving, so callers need
    // not wait for the slide.
    EXPECT_EQ(window.editPreviewCodeView()->currentWidget(), window.codeView());
    // The end has two parts: the view rests at the origin, and the finished animation is no longer
    // a child of the stack.
    EXPECT_TRUE(qmtest::waitUntil([&] { return window.codeView()->pos() == QPoint(0, 0) &&
                                               window.editPreviewCodeView()->findChildren<QVariantAnimation *>().isEmpty(); }));
}

TEST_F(DocumentWindowTest, GeometryIsKeptUnderMyDocumentWindow)
{
    auto document = newSite();
    {
        // A local window in its own block, so it is closed and destroyed before the next one is
        // built.
        DocumentWindow window(*document);
        window.setGeometry(40, 50, 900, 640);
        window.show();
        window.close();
    }
    EXPECT_FALSE(platform::UserDefaults::standard().objectForKey("MyDocumentWindow").toByteArray().isEmpty());
    auto other = newSite();
    DocumentWindow &window = windowFor(*other);
    // The second window belongs to a different document, so the stored geometry is shared between
    // documents. Only the size is compared, not the position.
    EXPECT_EQ(window.size(), QSize(900, 640));
}

TEST_F(DocumentWindowTest, DomNodePathsNameDivsByTheirID)
{
    // Pairs of node name and ID, from the root down. Names are lowercased and joined with dots.
    const QList<QPair<QString, QString>> header{{"#document", ""}, {"HTML", ""}, {"BODY", ""}, {"DIV", "container"},
                                                {"DIV", "pageHeader"}, {"H1", ""}, {"#text", ""}};
    const QString path = DocumentWindow::domNodePath(header);
    EXPECT_EQ(path, "#document.html.body.div(container).div(pageHeader).h1.#text");
    EXPECT_EQ(MyDocument::domPathToSelector(path), "setSiteTitle:");
    // A DIV keeps its brackets even with an empty ID, while the ID of another element is dropped:
    // {"P", "x"} gives just "p".
    EXPECT_EQ(DocumentWindow::domNodePath({{"DIV", ""}, {"P", "x"}}), "div().p");
}

TEST_F(DocumentWindowTest, BigIconsAreRememberedAndSetInEveryWindow)
{
    // Both windows are built after this, so they start from small icons whatever was stored
    // before.
    platform::UserDefaults::standard().setObject(false, "BigIconsInSourceList");
    auto first = openExample();
    auto second = newSite();
    DocumentWindow &one = windowFor(*first);
    DocumentWindow &two = windowFor(*second);
    EXPECT_EQ(one.pageTable()->iconSize(), QSize(16, 16));
    one.bigIconsCheckBox()->setChecked(true);
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("BigIconsInSourceList"));
    // Only the box of the first window was ticked, yet both must change. The row height is the
    // icon size plus 4: 32 gives 36 here, and 16 gives 20 after the box is cleared.
    for (DocumentWindow *window : {&one, &two}) {
        EXPECT_EQ(window->pageTable()->iconSize(), QSize(32, 32));
        EXPECT_EQ(window->pageTreeModel()->rowHeight(), 36);
        const QModelIndex row = window->pageTreeModel()->index(0, 0, window->pageTreeModel()->headingIndex());
        EXPECT_EQ(row.data(Qt::DecorationRole).value<QPixmap>().size(), QSize(32, 32));
    }
    one.bigIconsCheckBox()->setChecked(false);
    EXPECT_EQ(two.pageTreeModel()->rowHeight(), 20);
}

TEST_F(DocumentWindowTest, UndoAndRedoOfTheEditMenuActOnTheDocumentsStack)
{
    auto document = newSite();
    DocumentWindow &window = windowFor(*document);
    QAction *undo = nullptr;
    QAction *redo = nullptr;
    // The menu actions are found by their shortcut. Either pointer stays null if nothing matches,
    // which the assertion below stops on.
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->shortcut() == QKeySequence::Undo)
            undo = action;
        if (action->shortcut() == QKeySequence::Redo)
            redo = action;
    }
    ASSERT_TRUE(undo && redo);
    EXPECT_FALSE(undo->isEnabled());
    QString value = "before";
    // The command writes through a reference to the local string, so the string must outlive each
    // undo and redo of it.
    struct Set : QUndoCommand {
        QString &target;
        Set(QString &t) : target(t) {}
        void redo() override { target = "after"; }
        void undo() override { target = "before"; }
    };
    // push() runs redo() at once, so the value is already "after" when Undo is triggered.
    document->undoManager().push(new Set(value));
    EXPECT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_EQ(value, "before");
    redo->trigger();
    EXPECT_EQ(value, "after");
}

// The focused text undoes its own typing; with the page list focused, the
// document's stack steps back.
TEST_F(DocumentWindowTest, EditUndoReachesTheFocusedTextElseTheDocument)
{
    auto document = newSite();
    DocumentWindow &window = windowFor(*document);
    window.show();
    // Key focus needs an active window, so this one is made active before the editor asks for
    // focus.
    QApplication::setActiveWindow(&window);
    QMPage *first = document->pages().first().get();
    ASSERT_TRUE(inPluginArea(window, first));
    auto *editor = first->view()->findChild<QTextEdit *>();
    ASSERT_TRUE(editor);
    QAction *undo = nullptr;
    for (QAction *action : window.findChildren<QAction *>())
        if (action->shortcut() == QKeySequence::Undo)
            undo = action;
    ASSERT_TRUE(undo);
    QString value = "before";
    struct Set : QUndoCommand {
        QString &target;
        Set(QString &t) : target(t) {}
        void redo() override { target = "after"; }
        void undo() override { target = "before"; }
    };
    // This gives the document's stack a step of its own, so an Undo that went to the wrong place
    // would show in the index.
    document->undoManager().push(new Set(value));

    editor->setFocus();
    ASSERT_TRUE(qmtest::waitUntil([&] { return QApplication::focusWidget() == editor; }));
    QTest::keyClicks(editor, "Tide");
    ASSERT_TRUE(editor->toPlainText().contains("Tide"));
    EXPECT_TRUE(undo->isEnabled());
    // Read after the typing, since typing may itself add steps to the document's stack.
    const int steps = document->undoManager().index();
    undo->trigger();
    EXPECT_FALSE(editor->toPlainText().contains("Tide"));
    // An unchanged index proves that the text took back its own typing and the document's stack
    // was not touched.
    EXPECT_EQ(document->undoManager().index(), steps);

    window.pageTable()->setFocus();
    ASSERT_TRUE(qmtest::waitUntil([&] { return QApplication::focusWidget() == window.pageTable(); }));
    EXPECT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_EQ(document->undoManager().index(), steps - 1);
    // Only if the test's command was the sole step is it certainly the one undone. With more
    // steps, a later one was on top and the value stays "after".
    if (steps == 1)
        EXPECT_EQ(value, "before");
}

// Steps 3 and 5 of the end-to-end run: typing marks the row and the document;
// a second page moved by a drop.
TEST_F(DocumentWindowTest, TypingMarksTheRowAndADropReorders)
{
    auto document = newSite();
    DocumentWindow &window = windowFor(*document);
    window.show();
    QMPage *first = document->pages().first().get();
    ASSERT_TRUE(inPluginArea(window, first));
    auto *editor = first->view()->findChild<QTextEdit *>();
    ASSERT_TRUE(editor);
    // Page marks and change count are cleared first, so whatever is marked afterwards comes from
    // the typing.
    document->markAllPagesAsChanged(false);
    document->clearChangeCount();
    editor->setFocus();
    QTest::keyClicks(editor, "Harbour lights at dusk");
    const QModelIndex row = window.pageTreeModel()->indexForPage(first);
    EXPECT_TRUE(qmtest::waitUntil([&] { return row.data(PageTreeModel::ChangedRole).toBool(); }));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(window.isWindowModified());

    ASSERT_TRUE(document->addPage(makePage(*document, "QMStyledPlugin", "Second"), first));
    QMPage *second = document->pages().last().get();
    // Cleared again after the page is added, so the marks checked below come from the drop alone.
    document->markAllPagesAsChanged(false);
    // mimeData() hands over a new object, which the test has to own.
    std::unique_ptr<QMimeData> drag(window.pageTreeModel()->mimeData({window.pageTreeModel()->indexForPage(second)}));
    // Row 0 under the heading means before the first page, so the order first, second becomes
    // second, first. Both pages must be marked, including the one that was not dragged.
    ASSERT_TRUE(window.pageTreeModel()->dropMimeData(drag.get(), Qt::MoveAction, 0, 0,
                                                     window.pageTreeModel()->headingIndex()));
    EXPECT_EQ(document->pages().first().get(), second);
    EXPECT_EQ(document->pages().last().get(), first);
    EXPECT_TRUE(first->attributes()->changed());
    EXPECT_TRUE(second->attributes()->changed());
    // The selection stays on the page being edited.
    EXPECT_EQ(selectedPage(window), first);
}

TEST_F(DocumentWindowTest, OneWindowPerDocumentClosedThroughTheController)
{
    QMDocumentController controller;
    // From here the controller's new documents get their windows without windowFor. Such a window
    // is not in the fixture's vector and goes only when it is closed.
    DocumentWindow::followController(controller);
    MyDocument *document = controller.newDocument();
    DocumentWindow *window = DocumentWindow::windowForDocument(document);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(document->window(), window);
    // Compared as the interface part of the window, whose address may differ from that of the
    // window object itself.
    EXPECT_EQ(&document->userInterface(), static_cast<MyDocumentUserInterface *>(window));

    // Edited: the close asks; Cancel keeps both.
    document->setSiteTitle("Changed");
    ASSERT_TRUE(document->isDocumentEdited());
    // A QPointer turns null when the window is destroyed, so it can be tested after the plain
    // pointer is no longer valid.
    QPointer<DocumentWindow> watched = window;
    // The answer is the number of the button and must be queued before close(), which asks during
    // the call. A refused close returns false and leaves window and document as they were.
    alerts->addAnswer(2);  // Cancel
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(watched);
    EXPECT_EQ(controller.documents().size(), 1);

    // Don't Save: the document closes and its window goes.
    alerts->addAnswer(1);
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(controller.documents().isEmpty());
    // The document leaves the controller during close(), but the window may be deleted a little
    // later, so its end is waited for. The plain document and window pointers must not be used
    // after this close.
    EXPECT_TRUE(qmtest::waitUntil([&] { return !watched; }));
}

}  // namespace
