#pragma once
// The window of one site document: the page list beside the edit, preview and code
// views, the toolbar and the window's own menu bar. A thin view: it follows the
// signals of MyDocument and calls its logic; it answers the document's questions
// as its user interface.
//
// One window per document of a QMDocumentController (followController). Closing
// the window closes the document through the controller, which may ask first; the
// window lets go of the document before the document closes, and goes with it.
// Main thread.

#include "DocumentMenuValidation.h"
#include "MyDocument.h"
#include "QMHTMLView.h"

#include <functional>

#include <QMainWindow>
#include <QPointer>
#include <QStackedWidget>

class PageTreeModel;
class QMAddPageSheetController;
class QMDocumentController;
class QMDocumentThemeBinding;
class QMThemeDocumentBinding;
class QMThemeInspectorController;
class QMThemeVariationController;
class QMImageNormalisationSheet;
class QMPreviewView;
class QAction;
class QCheckBox;
class QMenu;
class QToolButton;
class QPlainTextEdit;
class QSplitter;
class QTreeView;
class QUndoGroup;
class QVariantAnimation;

// A stacked widget whose swaps slide the new view in from the left.
class QMSlideStack : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;
    void slideTo(QWidget *widget);
    // Off: swaps happen at once (tests).
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();
    static constexpr int kDurationMs = 500;

private:
    QPointer<QVariantAnimation> m_animation;
};

class DocumentWindow : public QMainWindow, public MyDocumentUserInterface {
    Q_OBJECT
public:
    // Toolbar tags (menu tags are another space).
    enum ToolbarTag {
        kPublishTag = 6002,
        kEditTag = 6003,
        kPreviewTag = 6004,
        kCodeTag = 6005,
        kPageInfoTag = 6006,
        kPageSettingsTag = 6007,
    };

    // Sets itself as the document's user interface and window, and sets up.
    explicit DocumentWindow(MyDocument &document, QWidget *parent = nullptr);
    ~DocumentWindow() override;

    // Gives every document the controller adds a window, and takes it away with
    // the document.
    static void followController(QMDocumentController &controller);
    static DocumentWindow *windowForDocument(const MyDocument *document);

    MyDocument *document() const { return m_document; }
    PageTreeModel *pageTreeModel() const { return m_model; }
    QTreeView *pageTable() const { return m_pageTable; }
    QWidget *pluginArea() const { return m_pluginArea; }
    QMSlideStack *editPreviewCodeView() const { return m_views; }
    QMPreviewView *previewView() const { return m_preview; }
    QMHTMLView *codeView() const { return m_codeView; }
    QCheckBox *bigIconsCheckBox() const { return m_bigIcons; }
    // The toolbar item with the tag, or named by "theme", "siteSettings", "themeSearch".
    QAction *toolbarItem(int tag) const;
    QAction *toolbarItem(const QString &name) const;
    // The page whose editing view is in the plug-in area.
    QMPage *shownPage() const { return m_shownPage; }

    // The menu bar's item of that object name ("New", "Save", "Revert", "help", …).
    QAction *menuItem(const QString &name) const;
    // The Open dialog: a ".qmsw" folder or an old single-file document; empty when cancelled.
    static QString runOpenPanel(QWidget *parent);

    // One line for launch checks: the title, the page list's rows, the selected page and
    // whether the document is edited.
    QString launchDescription() const;

    // Selects the page in the list, expanding its ancestors (none clears).
    void selectPage(QMPage *page);

    // --- Panels that later parts of the window provide ------------------------------
    // Unset hooks answer "not visible" and do nothing.
    struct PanelHooks {
        // The page info panel: visible, showing its "pageSettings" tab; shown as
        // the key window with its pane switched (0 page settings, 1 site settings,
        // any other mode: the pane stays); ordered out.
        std::function<bool()> pageInfoPanelVisible;
        std::function<bool()> pageInfoPanelShowsPageSettings;
        std::function<void(int mode)> showPageInfoPanel;
        std::function<void()> hidePageInfoPanel;
        std::function<bool()> mediaInspectorVisible;
        std::function<void()> showMediaInspector;
        std::function<void()> hideMediaInspector;
        // The site setup panel runs as a sheet; it ends with 1 (OK) or 0 (cancel).
        std::function<bool()> siteSetupVisible;
        std::function<void()> showSiteSetup;
        std::function<void(int returnCode)> endSiteSetup;
        // The theme drawer.
        std::function<bool()> themesDrawerOpen;
        std::function<void()> showHideThemeDrawer;
    };
    PanelHooks &panelHooks() { return m_hooks; }

    // --- The Document menu, its validation and the page commands ---------------------
    QMenu *documentMenu() const { return m_documentMenu; }
    // What the validation reads of this window and its document now.
    DocumentMenuValidation::State menuState() const;
    // Titles and enables the Document menu's items (run as it is about to show).
    void validateDocumentMenu();
    // Enables the toolbar's tagged items.
    void validateToolbar();
    // Calls a command of the window by its slot name; false when the window has none.
    bool sendCommand(const char *slot);
    bool handlesCommand(const char *slot) const;
    // Nothing without pages. Another page than the selected one is selected in
    // edit mode first; then the pane follows `mode`, the theme inspector is
    // refreshed and the panel shows.
    void showPageInfoPanel(QMPage *page, int mode);
    void hidePageInfoPanel();
    // The replace confirmation; on OK the add-page sheet opens to replace the page.
    void showReplacePagePanel(QMPage *page);
    // The add-page button's pop-up: the maker's page types, then "Third Party".
    QMenu *addPagePopupMenu() const { return m_addPagePopup; }
    void setUpAddPageButtonPopupMenu();
    QToolButton *addPageButton() const { return m_addPageButton; }
    QToolButton *removePageButton() const { return m_removePageButton; }
    QToolButton *actionButton() const { return m_actionButton; }
    // The action button's menu: the first selected row's context menu.
    QMenu *actionButtonMenu();

    // --- The dormant in-preview editing ---------------------------------------------
    // Makes the preview's page header editable.
    void enableEditing();
    // The path of a DOM node from the document down, one (node name, "ID" attribute)
    // per node: "div(<id>)" for a div, else the lower-cased node name, joined by ".".
    static QString domNodePath(const QList<QPair<QString, QString>> &nodes);
    QUrl urlToLoad() const { return m_urlToLoad; }
    void setUrlToLoad(const QUrl &url) { m_urlToLoad = url; }

    // --- Theme styles ----------------------------------------------------------------------
    // The theme inspector and the style selector with its action menu (made on first use).
    QMThemeInspectorController *themeInspectorController();
    QMThemeVariationController *themeVariationController();
    QMThemeDocumentBinding &themeBinding();
    // Shows the theme styles pane and opens the inspector when hidden; never hides it.
    void toggleThemesDrawer();
    void performToggleThemesDrawer() { toggleThemesDrawer(); }
    // --- Sheets ---------------------------------------------------------------------------
    // The add-page sheet of this window, made on first use; its confirmation goes to
    // the document's userSelectedPlugins with the context it was opened with.
    QMAddPageSheetController *addPageSheetController();
    // Opens the add-page sheet (`replacing`: the current page's type is replaced).
    Q_INVOKABLE void displayAddPageSheet(bool replacing = false);
    QMImageNormalisationSheet *imageNormalisationSheet();
    // Opens the image normalisation sheet.
    Q_INVOKABLE void performNormaliseImages();
    // The Document menu's export and publishing commands, on this window's document.
    Q_INVOKABLE void performExportAll();
    Q_INVOKABLE void performExport();
    Q_INVOKABLE void performPublishAll();
    Q_INVOKABLE void performPublish();
    Q_INVOKABLE void performClearPublishingCache();
    Q_INVOKABLE void performShowPublishingSettings();

    // --- MyDocumentUserInterface --------------------------------------------------------
    QString chooseSaveLocation(const QString &suggestedPath) override;
    QString chooseDocumentToOpen() override;
    void loadURLIntoWebView(const QUrl &url) override;
    // A non-native save panel for a folder, with the default-folder box under it.
    QString chooseExportFolder(const QString &directory, const QString &name, bool &useAsDefault) override;
    void showImageNormalisationSheet() override { performNormaliseImages(); }

signals:
    // Hooks of the toolbar items whose commands come with later parts of the window.
    void pageInfoRequested();
    void pageSettingsRequested();
    void siteSettingsRequested();
    void themesDrawerRequested();
    void themeSearchRequested();
    // The Preferences… item, which the preferences window answers.
    void preferencesRequested();
    // The page inspector shows its theme styles pane ("Page Inspector - Theme Styles").
    void themeStylesPaneRequested();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildInterface();
    void buildToolbar();
    void buildMenus();
    void buildDocumentMenu();
    // A Document menu command: runs `act` on the window's document.
    QAction *addDocumentCommand(QMenu *menu, const QString &name, int tag, std::function<void()> act);
    void togglePageInfo();
    void togglePluginSettings();
    void toggleMediaInspector();
    void toggleSiteSetup();
    void toggleSnippetsWindow();
    void visitPublishedWebsite();
    QMDocumentController &documentController() const;
    void setUp();
    // Shows m_document as at the end of loading; `selected` is the page to select
    // (none: the first).
    void showDocument(QMPage *selected);
    void followDocument();
    void stopFollowingDocument();
    // A revert's replacement takes the old document's place in this same window:
    // the page list, editor, preview, undo and every connection follow it, and the
    // selected page stays selected when the replacement has it.
    void moveToDocument(MyDocument &replacement);
    // The document closes: everything that reads it lets go, then the window goes.
    void letGo();

    void switchView(QMPage *page, bool removeEnabled, bool previewEnabled);
    void showEditingView(QWidget *view);
    void detachEditingView();
    void showMode(int mode);
    void refreshCodeView();
    void selectionChanged();
    void setRowHeight(int height);
    void updateTitle();
    void toggleBigIcons(bool big);
    void refreshThemeInspector();

    QPointer<MyDocument> m_document;
    QMDocumentController *m_controller = nullptr;
    PageTreeModel *m_model = nullptr;
    QSplitter *m_split = nullptr;
    QSplitter *m_rightSplit = nullptr;
    QTreeView *m_pageTable = nullptr;
    QCheckBox *m_bigIcons = nullptr;
    QMSlideStack *m_views = nullptr;
    QWidget *m_pluginArea = nullptr;
    QWidget *m_drawer = nullptr;
    QMPreviewView *m_preview = nullptr;
    QMHTMLView *m_codeView = nullptr;
    // Holds the document's undo stack, so Undo and Redo follow a revert's replacement.
    QUndoGroup *m_undoGroup = nullptr;
    QHash<QString, QAction *> m_toolbarItems;
    QPointer<QWidget> m_editingView;
    QPointer<QMPage> m_shownPage;
    QMetaObject::Connection m_codeBinding;
    bool m_tidiedCode = false;
    bool m_oldFlatVariant = false;
    QUrl m_urlToLoad;
    std::unique_ptr<QMDocumentThemeBinding> m_themeBinding;
    QMThemeInspectorController *m_themeInspector = nullptr;
    QMThemeVariationController *m_themeStyles = nullptr;
    PanelHooks m_hooks;
    QMenu *m_documentMenu = nullptr;
    QMenu *m_addPagePopup = nullptr;
    QToolButton *m_addPageButton = nullptr;
    QToolButton *m_removePageButton = nullptr;
    QToolButton *m_actionButton = nullptr;
    QMAddPageSheetController *m_addPageSheet = nullptr;
    QMImageNormalisationSheet *m_normalisationSheet = nullptr;
};
