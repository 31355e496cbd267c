#pragma once
// The program's site document: the QMDocument of the site model with its
// reading and writing (the site document package, its pages and the missing
// plug-ins), the end of loading, and the questions it asks the user through
// small interfaces, so that the logic runs headless.
//
// Reading and writing run on a worker (the main thread keeps serving its events
// and waits); plug-ins and pages are made on the main thread. While reading, the
// model's loadingDocument is set. Saving is atomic: the old document stays until
// the new one is complete on disk.
//
// A document whose package was read with entries left out (damaged or unsafe
// parts) remembers them: it warns when it opens, and its next save goes to a new
// location unless the user agrees to replace the original.

#include "FHActivityInterface.h"
#include "FHFolderWatcher.h"
#include "FHVavaruvo.h"
#include "QMDocument.h"
#include "QMPageVavaruvo.h"
#include "QMPlugin.h"
#include "QMPublishingControl.h"

#include "Platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class MyDocument;
class QMExporter;

// Object: the application; the page lists take their row height from
// "BigIconsInSourceList" again.
inline const QString kQMUserIconSizeDidChangeNotification = QStringLiteral("QMUserIconSizeDidChangeNotification");
// Object: {"document": the document, "path": the DOM path of a node edited in the
// preview, "value": its new text}.
inline const QString kMyDocumentEditingDelegateContentDidChange =
    QStringLiteral("kMyDocumentEditingDelegateContentDidChange");
class QMProgressController;
class QTimer;
class QUndoStack;

// The questions and notices of opening and saving, always asked on the main
// thread. The default answers through QMAlert and chooses no location (the
// window supplies a file dialog).
class MyDocumentUserInterface {
public:
    virtual ~MyDocumentUserInterface() = default;
    // An informational alert with one button.
    virtual void showInfo(const QString &title, const QString &message);
    // The original at `path` was read with entries left out; true replaces it.
    virtual bool confirmReplacingIncompleteOriginal(const QString &path, const FHVavaruvoSkippedEntries &skipped);
    // Where to save instead of `suggestedPath`; empty cancels the save.
    virtual QString chooseSaveLocation(const QString &suggestedPath);
    // A site document to open (a ".qmsw" folder or an old single file); empty cancels.
    virtual QString chooseDocumentToOpen() { return QString(); }
    // The notice after opening an old document; answers whether its suppression
    // box was ticked.
    virtual bool showUpgradeNoticeOnOpen(const QString &message, const QString &informative);
    // The question before saving an old document in the new format; true goes on.
    virtual bool confirmUpgradeOnSave(const QString &message, const QString &informative);
    // The activity panel of a read or a save, shown until hideActivity (the
    // window puts its view in a panel or sheet); nothing by default.
    virtual void showActivity(FHActivityInterface &activity, const QString &title);
    virtual void hideActivity(FHActivityInterface &activity);
    // The preview web view loads `url` (a file of the preview folder, or an external
    // page's address); nothing by default.
    virtual void loadURLIntoWebView(const QUrl &url);
    // The Export All save panel: starts in `directory` proposing `name`, with the box
    // that keeps the chosen folder as the default export folder (`useAsDefault`, in
    // and out). Empty cancels; the default cancels.
    virtual QString chooseExportFolder(const QString &directory, const QString &name, bool &useAsDefault);
    // The image normalisation sheet on the document's window (the large-document
    // alert's "Normalise"); nothing by default.
    virtual void showImageNormalisationSheet() {}
};

// For programs without a user (tools, child processes): shows nothing (the log
// has what alerts would say), never replaces an incomplete original, chooses no
// other location, goes on with an upgrade.
class MyDocumentHeadlessUserInterface : public MyDocumentUserInterface {
public:
    void showInfo(const QString &, const QString &) override {}
    bool confirmReplacingIncompleteOriginal(const QString &, const FHVavaruvoSkippedEntries &) override { return false; }
    bool showUpgradeNoticeOnOpen(const QString &, const QString &) override { return false; }
    bool confirmUpgradeOnSave(const QString &, const QString &) override { return true; }
};

class MyDocument : public QMDocument, public QMPublishingDocument, public FHFolderWatcherDelegate {
    Q_OBJECT
public:
    explicit MyDocument(QObject *parent = nullptr);
    ~MyDocument() override;

    void setUserInterface(std::shared_ptr<MyDocumentUserInterface> userInterface);
    MyDocumentUserInterface &userInterface() const { return *m_userInterface; }
    // The theme list is read again (a theme or style was installed).
    void updateThemes() { emit themesChanged(); }

    // --- Opening and saving (what the window calls) ------------------------------

    // Reads the site document at `path` and ends the loading; false, with an error
    // naming what failed, when it cannot be opened (the document is then not
    // bound to the path).
    bool readFromPath(const QString &path, platform::Error *error);
    // Saves to `path` (normally documentPath()); asks first when the document was
    // read incomplete from that path or must be upgraded. False with an error when
    // the save failed or was cancelled; the document at the path is then unchanged.
    // `upgradeConfirmed`: the upgrade question was asked already (before choosing where).
    bool saveToPath(const QString &path, platform::Error *error, bool upgradeConfirmed = false);
    // The question before an old document is saved in the new format; true goes on.
    bool warnUserAboutArchiveUpgradeOnSave();
    // What the last read left out; emptied by a save that replaced it.
    FHVavaruvoSkippedEntries skippedEntries() const { return m_skipped; }

    // --- The site document package ---------------------------------------------

    // Writes the document sandwich to `path` atomically (on a worker when called
    // on the main thread).
    bool saveAsVavaruvoToPath(const QString &path, platform::Error *error);
    // The document sandwich; none, with the error naming the page, when a page
    // cannot be written. Keeps the files it makes alive in `context`.
    FHVavaruvoPtr vavaruvo(QMVavaruvoWriteContext &context);
    // The preview of the index page ("Preview.html" with its files, "Thumbnail.jpg"
    // of 512 x 512) as a "Quillmere QuickLook Data" sandwich; none without an index
    // page or when nothing was made. The files stay in the private temporary root.
    FHVavaruvoPtr quickLookVavaruvo();
    // Reads the package into this document (on a worker when called on the main
    // thread). Queues the missing-plug-in alert when plug-ins were missing.
    bool loadFromVavaruvoAtPath(const QString &path, platform::Error *error);
    void loadSiteAttributes(const QVariantMap &attributes);
    QVariantMap siteAttributes() const;
    // True when the named theme was found; otherwise reports it, takes the first
    // installed theme and marks the selection as forced.
    bool loadTheme(const QString &themeName);

    // Kept as read and written back unchanged until publishing takes it.
    QVariantMap publishingSettings() const { return m_publishingSettings; }
    void setPublishingSettings(const QVariantMap &settings) { m_publishingSettings = settings; }

    // Site settings without their own setter in the base class.
    void setSiteLogoData(const QByteArray &data);

    // --- End of loading (main thread) --------------------------------------------

    void warnUserAboutMissingPlugins(const QMMissingPluginsInformation &missing);
    void loadDocumentDataCompleted();
    void warnUserAboutArchiveUpgradeOnOpen();
    // The TIFF check of a logo: alerts and answers true when the bytes are a TIFF image.
    bool checkAndWarnIfTIFF(const QByteArray &data, bool extendedWarning);

    // The document's edited state (cleared at the end of loading and by a save).
    bool isDocumentEdited() const { return m_changes != 0; }
    void updateChangeCount() override;
    void clearChangeCount() { updateChangeCount(ChangeCleared); }
    // Done adds one change, undone takes one back, redone adds it again, cleared
    // forgets them all (a save, a revert, the end of loading).
    enum ChangeKind { ChangeDone = 0, ChangeUndone = 1, ChangeCleared = 2, ChangeRedone = 5 };
    void updateChangeCount(ChangeKind kind);
    // The edits not saved: done and redone changes less the undone ones.
    qint64 unsavedChanges() const { return m_changes; }
    // The document's one undo stack; undo and redo move the change count.
    QUndoStack &undoManager();

#include "MyDocument+Export.h"
#include "MyDocument+OldArchive.h"
#include "MyDocument+PageCommands.h"
#include "MyDocument+Window.h"

signals:
    // What the window follows. The page list is shown again (end of loading, tree
    // edits).
    void pagesReloaded();
    // One page's row (title, icon, badge) is drawn again.
    void pageRowChanged(QMPage *page);
    // Every row's changed badge is drawn again (one batch mark).
    void pageRowsChanged();
    // The page list selects the page (none: no selection).
    void selectPageRequested(QMPage *page);
    // The page list takes the keyboard focus (after a page was added).
    void pageListFocusRequested();
    // The view mode changed (0 edit, 1 preview, 2 code).
    void interfaceModeChanged(int mode);
    // The setup panel comes to the front; the mode stays.
    void setupPanelRequested();
    void editedStateChanged(bool edited);
    void currentMediaChanged();
    // The theme list was changed by the theme registry (or an add-on was installed).
    void themesChanged();
    // The page list's row height (36 or 20).
    void rowHeightChanged(int height);
    // The page shown changed (none: the placeholder of a site without pages);
    // `removeEnabled` for the remove and action buttons, `previewEnabled` false for
    // a page whose plug-in is missing.
    void currentPageChanged(QMPage *page, bool removeEnabled, bool previewEnabled);
    // The code view shows tidied or untidied HTML.
    void codeViewBindingChanged(bool tidied);

    // Hooks of the panels: they connect here and observe nothing themselves.
    void pageInspectorRefreshRequested();
    void pageSidebarModeChanged(QMPage *page, qint64 mode);
    void siteSidebarModeChanged(qint64 mode);
    // The errors panel shows the page's last export (none: the current page).
    void errorsPanelRefreshRequested(QMPage *page);
    void themeInspectorRefreshRequested();
    void mediaInspectorRequested();
    // The page was selected; the page inspector shows "Page Inspector - Plugin Settings".
    void pluginSettingsPaneRequested(QMPage *page);

private:
    bool loadOnWorker(const QString &path, platform::Error *error, FHVavaruvoSkippedEntries *skipped,
                      QMMissingPluginsInformation *missing);
    bool saveOnWorker(const QString &path, platform::Error *error);
    // Says which parts of the file just read were left out (the skipped entries).
    void showReadIncompleteAlert(const QString &fileName);
    // A page read on the loading thread, to be made on the main thread.
    struct PageToMake {
        QMPageVavaruvo::QMStoredPage stored;
        qsizetype parent = -1;  // the parent's position in the list; -1 at the top level
        FHFakeOperationPtr operation;
    };
    // Appends the pages of the level and those below, each before its children;
    // `index` becomes the position of the home page. False, with `failure` set,
    // when a page cannot be read.
    bool readPageLevel(const FHVavaruvoPtr &pages, qsizetype parent, quint64 &pageIndex, QList<PageToMake> &read,
                       qsizetype *index, QString *failure);

    // Runs `work` on a worker behind an activity panel (directly off the main thread).
    bool withActivity(const QString &title, const std::function<bool()> &work);
    // A started operation of the current panel; none without one.
    FHFakeOperationPtr startOperation(const QString &description);

    std::shared_ptr<MyDocumentUserInterface> m_userInterface;
    FHActivityInterface *m_activity = nullptr;
    QVariantMap m_publishingSettings;
    FHVavaruvoSkippedEntries m_skipped;
    QString m_readPath;
    // The stored theme name when neither it nor any other theme is installed,
    // written back so that the choice survives.
    QString m_unresolvedThemeName;
    qint64 m_changes = 0;
    std::unique_ptr<QUndoStack> m_undoStack;
    std::unique_ptr<ExportState> m_export;
};
