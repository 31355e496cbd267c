/*
 * Shows one document in a main window: the page list on the left, a sliding stack of editor,
 * preview and code on the right, with toolbar and menus around them. followController opens, moves
 * and drops windows as the controller's documents come and go, and a map finds the window of a
 * document. Selection and mode commands go to the document first; its signals, connected in
 * followDocument, then change the views. stopFollowingDocument must cut those connections before
 * the window changes or gives up its document, and after letGo the document pointer is null.
 */
#include "DocumentWindow.h"

#include "QMDocumentThemeBinding.h"
#include "QMThemeInspectorController.h"
#include "QMThemeVariationController.h"

#include "PageTreeModel.h"
#include "PageTableView.h"
#include "QMPreviewView.h"
#include "QMShellImages.h"
#include "QMShellStrings.h"

#include "QMDocumentController.h"

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QVariantAnimation>

using QMShellStrings::localized;

namespace {

const QString kBigIconsKey = QStringLiteral("BigIconsInSourceList");
const QString kGeometryKey = QStringLiteral("MyDocumentWindow");
// One switch for all slide stacks. When it is off, slideTo changes the page at once, without
// movement.
bool gAnimations = true;

// The keys are bare addresses and keep nothing alive. A window enters itself in its constructor or
// in moveToDocument, and must take its entry out before the document or the window goes, or later
// lookups would return a dead pointer. The map is created at its first use.
QHash<const MyDocument *, DocumentWindow *> &windows()
{
    static QHash<const MyDocument *, DocumentWindow *> map;
    return map;
}

}  // namespace

// ---- Slide ---------------------------------------------------------------------------

void QMSlideStack::setAnimationsEnabled(bool enabled)
{
    gAnimations = enabled;
}

bool QMSlideStack::animationsEnabled()
{
    return gAnimations;
}

// Null and the page already showing are ignored, so callers may repeat a request freely.
void QMSlideStack::slideTo(QWidget *widget)
{
    if (!widget || widget == currentWidget())
        return;
    // An earlier slide is ended first, so two animations do not run against each other.
    if (m_animation)
        m_animation->stop();
    // The page becomes current before it moves. currentWidget() is therefore right at once, and
    // for a hidden stack or with animations off the work is done here.
    setCurrentWidget(widget);
    if (!gAnimations || !isVisible())
        return;
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kDurationMs);
    // The page comes in from the left: in a stack 680 pixels wide, x runs from -680 to 0.
    animation->setStartValue(-width());
    animation->setEndValue(0);
    // The page may be deleted while it slides, as letGo does with the preview, so the callbacks
    // test a guarded pointer.
    QPointer<QWidget> target = widget;
    connect(animation, &QVariantAnimation::valueChanged, this, [target](const QVariant &x) {
        if (target)
            target->move(x.toInt(), 0);
    });
    connect(animation, &QVariantAnimation::finished, this, [target] {
        if (target)
            target->move(0, 0);
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- The window ------------------------------------------------------------------------

DocumentWindow::DocumentWindow(MyDocument &document, QWidget *parent) : QMainWindow(parent), m_document(&document)
{
    // Entered before the interface is built, so windowForDocument already finds this window while
    // the building goes on.
    windows().insert(&document, this);
    // The document holds its interface; the window stays owned by Qt.
    document.setUserInterface(std::shared_ptr<MyDocumentUserInterface>(std::shared_ptr<void>(), this));
    document.setDocumentWindow(this);
    // setUp fills and selects in widgets that buildInterface creates, so the two cannot change
    // places.
    buildInterface();
    setUp();
}

// Covers a window deleted without its document being closed. After an earlier letGo the call
// returns at once.
DocumentWindow::~DocumentWindow()
{
    letGo();
}

DocumentWindow *DocumentWindow::windowForDocument(const MyDocument *document)
{
    return windows().value(document);
}

// The controller is the context of the connections below, so they end with it, and the references
// that the lambdas hold to it are not used after its life.
void DocumentWindow::followController(QMDocumentController &controller)
{
    // The new window has no parent. In the usual course the documentWillClose handler below
    // deletes it.
    auto open = [&controller](MyDocument *document) {
        auto *window = new DocumentWindow(*document);
        window->m_controller = &controller;
        window->show();
        return window;
    };
    QObject::connect(&controller, &QMDocumentController::documentAdded, &controller, open);
    QObject::connect(&controller, &QMDocumentController::documentWillClose, &controller, [](MyDocument *document) {
        // The window must be looked up before letGo, which removes its entry from the map.
        if (DocumentWindow *window = windowForDocument(document)) {
            // The document still exists here, so the window can undo its ties to it in order.
            // Deletion is deferred because the close may have started in this window's own
            // closeEvent, which must be able to return.
            window->letGo();
            window->hide();
            window->deleteLater();
        }
    });
    // The controller deletes the old document once this returns: its window has moved on.
    QObject::connect(&controller, &QMDocumentController::documentReplaced, &controller,
                     [open](MyDocument *document, MyDocument *replacement) {
                         // A window that already shows the old document is kept and moved, so its
                         // place on screen stays. Without one, the replacement is opened like any
                         // new document.
                         if (DocumentWindow *window = windowForDocument(document))
                             window->moveToDocument(*replacement);
                         else
                             open(replacement);
                     });
    // Documents added before the connections were made sent their signal unheard. The test keeps
    // one that already has a window from getting a second.
    for (MyDocument *document : controller.documents())
        if (!windowForDocument(document))
            open(document);
}

// Runs once from the constructor. Just the buttons and menus are wired here; the document's
// signals wait for followDocument, since they must be connected again for each new document.
void DocumentWindow::buildInterface()
{
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);

    // Left: the page list above its bottom bar.
    auto *left = new QWidget(m_split);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    // The model is tied to this one document, so moveToDocument builds another instead of
    // refilling it.
    m_model = new PageTreeModel(*m_document, this);
    auto *table = new PageTableView(left);
    m_pageTable = table;
    m_pageTable->setObjectName(QStringLiteral("pageTable"));
    m_pageTable->setModel(m_model);
    m_pageTable->setHeaderHidden(true);
    m_pageTable->setIndentation(20);
    m_pageTable->setRootIsDecorated(true);
    m_pageTable->setUniformRowHeights(false);
    m_pageTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pageTable->setDragDropMode(QAbstractItemView::DragDrop);
    m_pageTable->setDragEnabled(true);
    m_pageTable->setAcceptDrops(true);
    m_pageTable->setDropIndicatorShown(true);
    m_pageTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    QFont font = m_pageTable->font();
    font.setPointSize(11);
    m_pageTable->setFont(font);
    // The name column takes the spare width and the badge column keeps 24 pixels. In a list 220
    // pixels wide the name gets about 196.
    m_pageTable->header()->setStretchLastSection(false);
    m_pageTable->header()->setSectionResizeMode(PageTreeModel::NameColumn, QHeaderView::Stretch);
    m_pageTable->header()->setSectionResizeMode(PageTreeModel::BadgeColumn, QHeaderView::Fixed);
    m_pageTable->header()->resizeSection(PageTreeModel::BadgeColumn, 24);
    leftLayout->addWidget(m_pageTable, 1);
    auto *bottomBar = new QWidget(left);
    auto *bottomLayout = new QHBoxLayout(bottomBar);
    bottomLayout->setContentsMargins(6, 2, 6, 2);
    // Add (a click opens the add-page sheet, the arrow the pop-up of page types),
    // remove and the action button with the selected page's context menu.
    m_addPageButton = new QToolButton(bottomBar);
    m_addPageButton->setObjectName(QStringLiteral("addPage"));
    m_addPageButton->setText(QStringLiteral("+"));
    m_addPageButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_addPagePopup = new QMenu(m_addPageButton);
    m_addPagePopup->setObjectName(QStringLiteral("addPagePopupMenu"));
    m_addPageButton->setMenu(m_addPagePopup);
    connect(m_addPageButton, &QToolButton::clicked, this, [this] { sendCommand("displayAddPageSheet"); });
    m_removePageButton = new QToolButton(bottomBar);
    m_removePageButton->setObjectName(QStringLiteral("removePage"));
    m_removePageButton->setText(QStringLiteral("\u2212"));
    connect(m_removePageButton, &QToolButton::clicked, this, [this] {
        if (m_document)
            m_document->removeSelectedPage(nullptr);
    });
    m_actionButton = new QToolButton(bottomBar);
    m_actionButton->setObjectName(QStringLiteral("pageAction"));
    m_actionButton->setText(QStringLiteral("\u2699"));
    connect(m_actionButton, &QToolButton::clicked, this, [this] {
        // The menu deletes itself when it closes, so actionButtonMenu must hand over a menu that
        // nobody keeps. Null means there is nothing to show.
        QMenu *menu = actionButtonMenu();
        if (!menu)
            return;
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // Just below the button.
        menu->popup(m_actionButton->mapToGlobal(QPoint(0, m_actionButton->height() + 4)));
    });
    bottomLayout->addWidget(m_addPageButton);
    bottomLayout->addWidget(m_removePageButton);
    bottomLayout->addWidget(m_actionButton);
    m_bigIcons = new QCheckBox(localized("BigIcons"), bottomBar);
    m_bigIcons->setObjectName(QStringLiteral("bigIcons"));
    bottomLayout->addWidget(m_bigIcons);
    bottomLayout->addStretch(1);
    leftLayout->addWidget(bottomBar);

    // Right: the views above the drawer, which stays closed and empty here.
    m_rightSplit = new QSplitter(Qt::Vertical, m_split);
    m_views = new QMSlideStack(m_rightSplit);
    m_views->setObjectName(QStringLiteral("editPreviewCodeView"));
    m_pluginArea = new QWidget(m_views);
    m_pluginArea->setObjectName(QStringLiteral("pluginArea"));
    auto *pluginLayout = new QVBoxLayout(m_pluginArea);
    pluginLayout->setContentsMargins(0, 0, 0, 0);
    m_preview = new QMPreviewView(*m_document, m_views);
    m_codeView = new QMHTMLView(m_views);
    m_codeView->setObjectName(QStringLiteral("codeView"));
    m_codeView->setReadOnly(true);
    m_views->addWidget(m_pluginArea);
    m_views->addWidget(m_preview);
    m_views->addWidget(m_codeView);
    m_drawer = new QWidget(m_rightSplit);
    m_drawer->setObjectName(QStringLiteral("drawer"));
    // Index 1 is the drawer. The sizes 1 and 0 are proportions that give the views the full
    // height, and the zero handle width leaves no visible grip beside the closed drawer.
    m_rightSplit->setCollapsible(1, true);
    m_rightSplit->setSizes({1, 0});
    m_rightSplit->setHandleWidth(0);

    // When the window is made 100 pixels wider, the right side takes all 100 and the page list
    // keeps its width.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({220, 680});
    setCentralWidget(m_split);

    // The toolbar must be complete before setUp runs: showDocument ends in showMode, which uses
    // the edit, preview and code items without a null check.
    buildToolbar();
    buildMenus();
    setUpAddPageButtonPopupMenu();
}

void DocumentWindow::buildToolbar()
{
    auto *toolbar = addToolBar(localized("Toolbar"));
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(32, 32));
    struct Item {
        const char *name;
        const char *label;
        const char *image;
        int tag;
    };
    // The label is a key for the translated text. Tag 0 marks an item without a tag, which is
    // found by its name alone.
    static const Item kItems[] = {
        {"publish", "ToolbarPublish", "tab_publish.png", kPublishTag},
        {"edit", "ToolbarEdit", "tab_edit.png", kEditTag},
        {"preview", "ToolbarPreview", "tab_preview.png", kPreviewTag},
        {"theme", "ToolbarTheme", "tab_theme.png", 0},
        {"code", "ToolbarCode", "tab_code.png", kCodeTag},
        {"pageInfo", "ToolbarPageInfo", "tab_info.png", kPageInfoTag},
        {"pageSettings", "ToolbarPageSettings", "tab_page_settings.png", kPageSettingsTag},
        {"siteSettings", "ToolbarSiteSettings", "tab_site_settings.png", 0},
        {"themeSearch", "ToolbarThemeSearch", "tab_search.png", 0},
    };
    for (const Item &item : kItems) {
        QAction *action = toolbar->addAction(QMShellImages::icon(QLatin1String(item.image)), localized(item.label));
        action->setObjectName(QLatin1String(item.name));
        // switchView puts "off" images on some items when there are no pages. The normal image's
        // name is kept here so that it can be put back.
        action->setProperty("imageName", QLatin1String(item.image));
        if (item.tag)
            action->setData(item.tag);
        m_toolbarItems.insert(QLatin1String(item.name), action);
    }
    // Their check marks follow the document's mode and are set in showMode.
    for (const char *name : {"edit", "preview", "code"})
        m_toolbarItems.value(QLatin1String(name))->setCheckable(true);
    connect(toolbarItem(kEditTag), &QAction::triggered, this, [this] { m_document->switchToEditMode(); });
    connect(toolbarItem(kPreviewTag), &QAction::triggered, this, [this] { m_document->switchToPreviewMode(); });
    connect(toolbarItem(kCodeTag), &QAction::triggered, this, [this] { m_document->switchToCodeMode(); });
    connect(toolbarItem(kPublishTag), &QAction::triggered, this,
            [this] { m_document->performPublish(MyDocument::optionKeyDown()); });
    connect(toolbarItem(kPageInfoTag), &QAction::triggered, this, &DocumentWindow::pageInfoRequested);
    connect(toolbarItem(kPageSettingsTag), &QAction::triggered, this, &DocumentWindow::pageSettingsRequested);
    connect(toolbarItem(QStringLiteral("siteSettings")), &QAction::triggered, this, &DocumentWindow::siteSettingsRequested);
    connect(toolbarItem(QStringLiteral("theme")), &QAction::triggered, this, &DocumentWindow::themesDrawerRequested);
    connect(toolbarItem(QStringLiteral("themeSearch")), &QAction::triggered, this, &DocumentWindow::themeSearchRequested);
}

// An action without data reads as 0, so asking for tag 0 would return some untagged item. Use the
// name for those. An unmatched tag gives null.
QAction *DocumentWindow::toolbarItem(int tag) const
{
    for (QAction *action : m_toolbarItems)
        if (action->data().toInt() == tag)
            return action;
    return nullptr;
}

// An unknown name gives null.
QAction *DocumentWindow::toolbarItem(const QString &name) const
{
    return m_toolbarItems.value(name);
}

// ---- Set-up and closing --------------------------------------------------------------------

void DocumentWindow::setUp()
{
    // On a first run nothing is stored, and stored data can be refused by restoreGeometry; both
    // end in the default size.
    const QByteArray geometry = platform::UserDefaults::standard().objectForKey(kGeometryKey).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(1000, 680);
    const bool big = platform::UserDefaults::standard().boolForKey(kBigIconsKey);
    // The box is set before it is connected, so showing the stored state does not count as a
    // change by the user and is not written back.
    m_bigIcons->setChecked(big);
    connect(m_bigIcons, &QCheckBox::toggled, this, &DocumentWindow::toggleBigIcons);
    showDocument(nullptr);
}

// Shared by a new window and by moveToDocument. It expects the model, the preview and m_document
// to belong to the same document already. Null for the page means the first one.
void DocumentWindow::showDocument(QMPage *selected)
{
    MyDocument &document = *m_document;
    // A document read from the old single-file format has no code-view binding.
    m_oldFlatVariant = document.model().documentWillBeUpgradedOnSave();
    // A document that was never saved has no path and leaves the remembered last path alone.
    if (!document.documentPath().isEmpty()) {
        setWindowFilePath(document.documentPath());
        platform::UserDefaults::standard().setObject(document.documentPath(), QStringLiteral("Last Document Path"));
    }
    updateTitle();
    // The window is not connected to the document yet, so this mode change is not heard here.
    // showMode at the end applies it to the views.
    document.switchToEditMode();
    setRowHeight(MyDocument::pageTableRowHeight());
    m_pageTable->expand(m_model->headingIndex());

    // Connected before a page is selected below, since the selection must reach the document and
    // its answer must reach the window.
    followDocument();
    m_tidiedCode = document.showTidiedCode();

    // The end of loading: the first row selected in edit mode, or the placeholder.
    if (document.pages().isEmpty())
        switchView(nullptr, false, true);
    else
        selectPage(selected ? selected : document.pages().first().get());
    showMode(document.interfaceMode());
    // Comes last, so that anything counted as a change during this set-up is dropped and the
    // document starts unedited.
    document.clearChangeCount();
}

// Swaps the document under a living window. The old document must still exist for the whole call,
// as selection, signals and undo stack are all taken from it. The order is: remember the
// selection, stop listening, cut the old ties, attach the replacement, then show it.
void DocumentWindow::moveToDocument(MyDocument &replacement)
{
    MyDocument *old = m_document;
    if (!old || old == &replacement)
        return;
    const QModelIndexList selected = m_pageTable->selectionModel()->selectedRows(PageTreeModel::NameColumn);
    const QMPage *selectedPage = selected.size() == 1 ? m_model->pageAt(selected.first()) : nullptr;
    // The page is remembered by its ID, because the page object belongs to the old document and
    // the replacement is searched for its own.
    const QString selectedID = selectedPage ? selectedPage->uniqueID() : QString();

    // Nothing of the window reads the old document after this.
    stopFollowingDocument();
    windows().remove(old);
    // The old document is changed only if it still points here, so a window or interface set on it
    // since then is left in place.
    if (old->window() == this)
        old->setDocumentWindow(nullptr);
    if (&old->userInterface() == static_cast<MyDocumentUserInterface *>(this))
        old->setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());

    m_document = &replacement;
    windows().insert(&replacement, this);
    // The shared pointer is built with an empty owner: it carries the window's address but no
    // count, so releasing it never deletes the window. The price is that the document must be
    // given another interface before the window goes.
    replacement.setUserInterface(std::shared_ptr<MyDocumentUserInterface>(std::shared_ptr<void>(), this));
    replacement.setDocumentWindow(this);
    // setModel makes a new selection model and does not delete the previous one, so it is picked
    // up here and deleted below. The view has let go of both old objects by then.
    QItemSelectionModel *oldSelection = m_pageTable->selectionModel();
    PageTreeModel *oldModel = m_model;
    m_model = new PageTreeModel(replacement, this);
    m_pageTable->setModel(m_model);
    delete oldSelection;
    delete oldModel;
    m_preview->setDocument(replacement);
    // The new stack is added and made active before the old one leaves, so the group is not
    // without an active stack in between and the undo items go straight to the new state.
    m_undoGroup->addStack(&replacement.undoManager());
    m_undoGroup->setActiveStack(&replacement.undoManager());
    m_undoGroup->removeStack(&old->undoManager());
    // Without a remembered ID, null is passed and the first page is selected.
    showDocument(selectedID.isEmpty() ? nullptr : replacement.pageForUniqueID(selectedID));
}

// Call it once for each document, after the view has its model. A second call would run the slots
// twice, and the selection model connected here is a new object after every setModel.
void DocumentWindow::followDocument()
{
    MyDocument *document = m_document;
    connect(document, &MyDocument::currentPageChanged, this, &DocumentWindow::switchView);
    connect(document, &MyDocument::interfaceModeChanged, this, &DocumentWindow::showMode);
    connect(document, &MyDocument::selectPageRequested, this, &DocumentWindow::selectPage);
    connect(document, &MyDocument::pageListFocusRequested, this, [this] { m_pageTable->setFocus(); });
    connect(document, &MyDocument::rowHeightChanged, this, &DocumentWindow::setRowHeight);
    connect(document, &MyDocument::editedStateChanged, this, [this](bool edited) { setWindowModified(edited); });
    connect(document, &MyDocument::codeViewBindingChanged, this, [this](bool tidied) {
        m_tidiedCode = tidied;
        refreshCodeView();
    });
    connect(document, &MyDocument::themeInspectorRefreshRequested, this, &DocumentWindow::refreshThemeInspector);
    // Acts only when the last page has gone while one is still shown. switchView then clears
    // m_shownPage, so a further reload does not repeat the change.
    connect(document, &MyDocument::pagesReloaded, this, [this] {
        // A page removed or a first page added changes what the views show.
        if (m_document && m_document->pages().isEmpty() && m_shownPage)
            switchView(nullptr, false, true);
    });
    connect(m_pageTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DocumentWindow::selectionChanged);
    connect(m_pageTable, &QTreeView::expanded, this, &DocumentWindow::selectionChanged);
    connect(m_pageTable, &QTreeView::collapsed, this, &DocumentWindow::selectionChanged);
}

// Undoes followDocument and also drops what came from the pages. It needs m_document and the
// view's selection model to be in place still.
void DocumentWindow::stopFollowingDocument()
{
    // This connection comes from a page, not from the document, so the next line would not cut it.
    disconnect(m_codeBinding);
    disconnect(m_document, nullptr, this, nullptr);
    m_pageTable->selectionModel()->disconnect(this);
    m_pageTable->disconnect(this);
    // The editor view goes back to its owner before the pages that supply such views can go.
    detachEditingView();
    m_shownPage = nullptr;
}

// Parts the window from its document for good. The closing handler, closeEvent and the destructor
// may all come here, and the test at the top makes any later call do nothing.
void DocumentWindow::letGo()
{
    if (!m_document)
        return;
    // Stored first, while the window still has its full layout.
    platform::UserDefaults::standard().setObject(saveGeometry(), kGeometryKey);
    windows().remove(m_document);
    // Bindings and observing end before the document closes.
    stopFollowingDocument();
    // The styles controller was built on the inspector, so it goes first. Both are deleted while
    // m_document is still set, since their binding reads it.
    delete m_themeStyles;
    m_themeStyles = nullptr;
    delete m_themeInspector;
    m_themeInspector = nullptr;
    // The view is taken off the model before the model is deleted.
    m_pageTable->setModel(nullptr);
    delete m_model;
    m_model = nullptr;
    // The preview is stopped before its deletion. The null pointer makes loadURLIntoWebView ignore
    // requests that come later.
    m_preview->stop();
    delete m_preview;
    m_preview = nullptr;
    // The document's pointers back to this window are cleared only if they still lead here.
    if (m_document->window() == this)
        m_document->setDocumentWindow(nullptr);
    if (&m_document->userInterface() == static_cast<MyDocumentUserInterface *>(this))
        m_document->setUserInterface(std::make_shared<MyDocumentUserInterface>());
    // Done last, because the steps above still use the document. Null is also the sign that letGo
    // has run.
    m_document = nullptr;
}

void DocumentWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The active window's document is the current one: plug-ins' requests go to it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_document)
        (m_controller ? *m_controller : QMDocumentController::sharedDocumentController()).setCurrentDocument(m_document);
}

// A window already without a document just closes. Otherwise the controller decides: when
// closeDocument returns false, the event is ignored and the window stays open with its document.
void DocumentWindow::closeEvent(QCloseEvent *event)
{
    if (!m_document) {
        event->accept();
        return;
    }
    QMDocumentController &controller = m_controller ? *m_controller : QMDocumentController::sharedDocumentController();
    // The controller cannot close a document it does not list, so the window drops it here without
    // a question.
    if (!controller.documents().contains(m_document)) {
        letGo();
        event->accept();
        return;
    }
    // The controller asks about unsaved changes; the window goes with the document.
    if (!controller.closeDocument(*m_document))
        event->ignore();
    else
        event->accept();
}

// ---- Following the document --------------------------------------------------------------------

void DocumentWindow::updateTitle()
{
    // Qt shows "[*]" as the mark for unsaved changes while the window is modified and hides it
    // otherwise, so the title need not be rebuilt on each edit.
    setWindowTitle(m_document->displayName() + QStringLiteral("[*]"));
    setWindowModified(m_document->isDocumentEdited());
}

void DocumentWindow::selectionChanged()
{
    if (!m_document)
        return;
    // One selected row gives its page; none gives null, and the document is told of that too.
    const QModelIndexList selected = m_pageTable->selectionModel()->selectedRows(PageTreeModel::NameColumn);
    QMPage *page = selected.size() == 1 ? m_model->pageAt(selected.first()) : nullptr;
    m_document->pageTableSelectionDidChange(page);
}

void DocumentWindow::selectPage(QMPage *page)
{
    const QModelIndex index = m_model->indexForPage(page);
    // A page that is not in the list, or null, clears the selection instead of leaving the old
    // one.
    if (!index.isValid()) {
        m_pageTable->selectionModel()->clearSelection();
        return;
    }
    // Opens the parents from the nearest upwards: for a page two levels below the heading, first
    // its parent page and then the heading. The row must be reachable before it can be scrolled
    // to.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        m_pageTable->expand(up);
    // The change of selection goes through selectionChanged to the document; the views are not
    // touched here.
    m_pageTable->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_pageTable->scrollTo(index);
}

// Brings toolbar, editor, preview and code into line with the current page. The page may be null,
// and the unnamed second argument has no effect.
void DocumentWindow::switchView(QMPage *page, bool, bool previewEnabled)
{
    const bool hasPages = m_document && !m_document->pages().isEmpty();
    const QStringList pageItems{QStringLiteral("publish"), QStringLiteral("code"), QStringLiteral("edit"),
                                QStringLiteral("preview"), QStringLiteral("pageInfo"), QStringLiteral("pageSettings")};
    // The normal images are put back first, since an earlier call without pages may have left the
    // "off" ones.
    for (const QString &name : pageItems) {
        QAction *action = m_toolbarItems.value(name);
        action->setIcon(QMShellImages::icon(action->property("imageName").toString()));
    }
    validateToolbar();
    if (!hasPages) {
        // The theme item is left alone.
        m_toolbarItems.value(QStringLiteral("preview"))->setIcon(QMShellImages::icon(QStringLiteral("tab_preview_off.png")));
        m_toolbarItems.value(QStringLiteral("edit"))->setIcon(QMShellImages::icon(QStringLiteral("tab_edit_off.png")));
        // With no pages the editor and the shown page are dropped, and then the code view is
        // refreshed, which empties it because m_shownPage is null.
        detachEditingView();
        m_shownPage = nullptr;
        m_preview->showPlaceholder();
        m_views->slideTo(m_preview);
        refreshCodeView();
        return;
    }
    // Comes after validateToolbar, so that call cannot undo it.
    if (!previewEnabled)
        m_toolbarItems.value(QStringLiteral("preview"))->setEnabled(false);
    m_shownPage = page;
    // A page without an editing view leaves the one shown.
    if (QWidget *view = page ? page->view() : nullptr)
        showEditingView(view);
    // The previous page's binding is cut first; otherwise its later changes would go on refreshing
    // a view that shows another page.
    disconnect(m_codeBinding);
    if (page)
        m_codeBinding = connect(page, &QMPage::keyDidChange, this, [this](const QString &key) {
            if (key == QStringLiteral("tidiedHTML") || key == QStringLiteral("untidiedHTML"))
                refreshCodeView();
        });
    refreshCodeView();
    // Comes last, so the stack slides to a view that already has the new page's content.
    showMode(m_document->interfaceMode());
}

// The same view again is left as it is. Another one first sends the present view out, so the
// plug-in area holds one editor at a time.
void DocumentWindow::showEditingView(QWidget *view)
{
    if (view == m_editingView)
        return;
    detachEditingView();
    m_editingView = view;
    // The plug-in area holds it and sizes it with itself.
    m_pluginArea->layout()->addWidget(view);
    view->show();
}

void DocumentWindow::detachEditingView()
{
    if (!m_editingView)
        return;
    // The view is the plug-in's: it leaves the window, it is not deleted with it.
    m_pluginArea->layout()->removeWidget(m_editingView);
    m_editingView->hide();
    m_editingView->setParent(nullptr);
    m_editingView = nullptr;
}

// Mode 1 is the preview and 2 the code; any other value shows the editor, but only 0 checks its
// item. Without pages no item is checked and the preview stays in view, whatever the mode.
void DocumentWindow::showMode(int mode)
{
    if (!m_document)
        return;
    const bool hasPages = !m_document->pages().isEmpty();
    toolbarItem(kEditTag)->setChecked(hasPages && mode == 0);
    toolbarItem(kPreviewTag)->setChecked(hasPages && mode == 1);
    toolbarItem(kCodeTag)->setChecked(hasPages && mode == 2);
    if (!hasPages) {
        m_views->slideTo(m_preview);
        return;
    }
    switch (mode) {
    case 1:
        m_views->slideTo(m_preview);
        break;
    case 2:
        // The text is brought up to date before the view slides in, so no old code is seen on the
        // way.
        refreshCodeView();
        m_views->slideTo(m_codeView);
        break;
    default:
        m_views->slideTo(m_pluginArea);
        break;
    }
}

// Documents in the old format and a missing page leave the view empty. Otherwise m_tidiedCode
// chooses between the page's two versions of its HTML.
void DocumentWindow::refreshCodeView()
{
    if (m_oldFlatVariant || !m_shownPage) {
        m_codeView->clear();
        return;
    }
    const QString html = m_tidiedCode ? m_shownPage->tidiedHTML() : m_shownPage->untidiedHTML();
    // Several paths lead here for one change, such as switchView and then showMode, so text that
    // is already shown is not set again.
    if (m_codeView->toPlainText() != html)
        m_codeView->setString(html);
}

void DocumentWindow::setRowHeight(int height)
{
    // A height of 36 gives icons of 32 pixels, and every other height gives 16.
    const int side = height == 36 ? 32 : 16;
    m_pageTable->setIconSize(QSize(side, side));
    m_model->setRowHeight(height);
}

void DocumentWindow::toggleBigIcons(bool big)
{
    // Stored before anyone is told, so a listener that reads the setting gets the new value.
    platform::UserDefaults::standard().setObject(big, kBigIconsKey);
    // The application tells every window; without the program's application
    // object (tools, tests) the window tells them itself.
    if (!QMetaObject::invokeMethod(qApp, "togglePageTableIconSize"))
        platform::NotificationCenter::defaultCenter().post(kQMUserIconSizeDidChangeNotification,
                                                           QVariant::fromValue(static_cast<QObject *>(qApp)));
}

// Builds one line of text, for example: Window "Shop" visible yes, pages [Home, News], selected
// "Home", editor shown, edited no. Only rows directly below the heading are listed, not their
// subpages. It needs the model, so it must not be called after letGo.
QString DocumentWindow::launchDescription() const
{
    QStringList rows;
    const QModelIndex heading = m_model->headingIndex();
    for (int row = 0; row < m_model->rowCount(heading); ++row)
        rows << m_model->index(row, PageTreeModel::NameColumn, heading).data().toString();
    const QModelIndexList selected = m_pageTable->selectionModel()->selectedRows();
    const QMPage *page = selected.size() == 1 ? m_model->pageAt(selected.first()) : nullptr;
    // The six values go in through a single arg call, so a page title that contains "%2" is not
    // taken for a placeholder.
    return QStringLiteral("Window \"%1\" visible %2, pages [%3], selected \"%4\", editor %5, edited %6")
        .arg(windowTitle().remove(QStringLiteral("[*]")), isVisible() ? QStringLiteral("yes") : QStringLiteral("no"),
             rows.join(QStringLiteral(", ")), page ? page->title() : QString(),
             m_editingView && m_editingView->parentWidget() == m_pluginArea ? QStringLiteral("shown")
                                                                             : QStringLiteral("none"),
             isWindowModified() ? QStringLiteral("yes") : QStringLiteral("no"));
}

// ---- The dormant in-preview editing ---------------------------------------------------------

void DocumentWindow::enableEditing()
{
    // The script runs asynchronously after this call returns, and a page without a "pageHeader"
    // element is left unchanged.
    m_preview->page()->runJavaScript(QStringLiteral(
        "(function(){var e=document.getElementById('pageHeader');if(e)e.contentEditable='true';})()"));
}

// Joins the names in lower case with dots, in the order given, and adds the id for div elements
// only. BODY, DIV with id "main" and P give "body.div(main).p"; an empty list gives an empty
// string.
QString DocumentWindow::domNodePath(const QList<QPair<QString, QString>> &nodes)
{
    QStringList segments;
    for (const auto &[name, id] : nodes) {
        const QString lower = name.toLower();
        segments.append(lower == QLatin1String("div") ? QStringLiteral("div(%1)").arg(id) : lower);
    }
    return segments.join(QLatin1Char('.'));
}

// ---- The document's user interface ------------------------------------------------------------

QString DocumentWindow::chooseSaveLocation(const QString &suggestedPath)
{
    // A cancelled dialog returns an empty string.
    return QFileDialog::getSaveFileName(this, QString(), suggestedPath);
}

void DocumentWindow::loadURLIntoWebView(const QUrl &url)
{
    // letGo has deleted the preview by the time a closing window gets a late request, which is
    // then ignored.
    if (m_preview)
        m_preview->loadURL(url);
}
