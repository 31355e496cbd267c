// Part of the body of class MyDocument (included inside it): export, preview and
// publish runs, their completion steps, the progress sheet, the export
// notifications, the preview and publishing folders and closing.
//
// One run at a time per document: the exporter exists from the set-up of a run
// (main thread) to the end of its completion steps, and while it does the
// document is busy and refuses a second run before queueing or touching anything.
// The run itself reads a snapshot of the site on a detached worker, then hands
// the completion steps to the main thread without waiting. No error crosses the
// event loop: every entry catches and reports through the error reporter.

public:
    // A completion step receives {"success": bool, "param": its parameter (absent
    // without one)}.
    using CompletionStep = std::function<void(MyDocument &, const QVariantMap &)>;

    // --- Runs and their completion queue ----------------------------------------

    // An export is running (the exporter exists).
    bool busy() const;
    // The mode of the running export ("export", "publish", "preview",
    // "viewSourceCode"), empty when none. Any thread.
    QString exportMode() const;
    void setExportMode(const QString &mode);
    QMExporter *exporter() const;
    // Queues one of the document's own steps by its name (e.g.
    // "com_qmxp_exportCompletionHandler:"); an unknown name queues nothing, logs and
    // answers false.
    bool appendExportCompletionAction(const QString &selector, const QVariant &param, bool onFailure);
    // Queues another step under a name for the log.
    void appendExportCompletionAction(const QString &name, CompletionStep step, const QVariant &param, bool onFailure);
    // Runs the queued steps for a run that ended so (main thread), then drops them
    // and clears the export mode. A step that raises ends the loop and is reported;
    // the run's clean-up (sheet hidden, exporter dropped) still happens.
    void runExportCompletionActions(bool success);
    void resetExportCompletionActions();
    qsizetype pendingExportCompletionActions() const;

    // Replaces the exporter by a new one set up from the user defaults and the
    // document, with a snapshot of the site for the worker.
    QMExporter &createExporter();
    // Drops the exporter and the run's snapshot: the document is no longer busy.
    void destroyExporter();

    // --- The progress sheet -----------------------------------------------------

    // A new progress panel, which replaces the previous one.
    QMProgressController &progressController();
    // The panel of the last sheet shown; none before the first.
    QMProgressController *currentProgressController() const;
    void showProgressSheet(const QString &message);
    void showProgressSheetImmediately(const QString &message);
    // With a cancel button that runs the export's cancel handler.
    void showProgressSheetWithCancel(const QString &message);
    // Any thread.
    void setProgressMessage(const QString &message);
    void hideProgressSheet() override;

    // --- Pages ----------------------------------------------------------------------

    QList<QMPagePtr> changedPages() const;
    // The page the window shows (the view switch sets it).
    QMPage *currentlySelectedPage() const;
    void setCurrentlySelectedPage(QMPage *page);

    // --- Before an export or a publish --------------------------------------------

    // Asks what the document's state makes necessary; true when the caller goes on
    // at once. A save the user chose restarts the command itself when it succeeds.
    bool confirmChangedPagesWithUser(bool publish, bool checkForUnchanged);
    // True when no page's folder clashes with another's; else shows the clashes.
    bool preflightSiteStructure(const QList<QMPagePtr> &pages = {});
    // Raises the favicon or web clip error when the site has no base URL but uses them.
    void warnIfBaseURLNeeded() const;
    // The pages an export without a list takes: all (empty) with export-all, else
    // the changed pages.
    QList<QMPagePtr> pagesToExport() const;
    void setExportAll(bool all) { m_exportAll = all; }
    void setPublishAll(bool all) { m_publishAll = all; }

    // --- Site export --------------------------------------------------------------------

    // Sets up a whole-site (or changed-pages) run into `path` and starts it. Raises
    // platform::Exception when busy or when the base-URL check fails, before
    // anything is shown or queued.
    void exportSiteToPath(const QString &path, const QList<QMPagePtr> &pages, const QString &mode);
    // The Export command: the default export folder must be usable (else its alert),
    // then the confirmations and the folder check; the changed pages (all when none
    // changed) go into the default folder. Failures, a run already under way among
    // them, are reported ("Site Export Error"); answers whether a run started.
    Q_INVOKABLE bool exportCommand(bool checkForUnchanged = true);
    // Export All. Without a folder: the confirmations and the folder check, then the
    // save panel (userInterface().chooseExportFolder) in the folder that holds the
    // default export folder, proposing its name (else the site title); the chosen
    // folder becomes the default only with the panel's box ticked. With a folder:
    // straight into it. Every page; failures reported as above.
    Q_INVOKABLE bool exportAllToFolder(const QString &folder = QString(), bool useAsDefault = false);
    // Checks the default export destination, warning when it is missing or not a folder.
    Q_INVOKABLE bool checkSiteDefaultExportDestination();

    // --- Single pages and the preview -----------------------------------------------

    // One page (and its sub-pages) into `directory` below `root`, on a worker or, with
    // onBackgroundThread false, on this thread (the caller then drops the exporter).
    // A quick look has the pages make nothing slow. Raises "Export In Progress" when busy.
    void exportPage(QMPage *page, const QString &directory, const QString &root, const QString &name,
                    bool includingChildren, const QString &mode, bool onBackgroundThread = true, bool quickLook = false);
    // Exports the page into the preview folder and has the web view load it.
    void previewPageAndLoad(QMPage *page, const QString &mode = QStringLiteral("preview"));
    // Re-exports and reloads the selected page (nothing while an export runs).
    void updateWebView(const QString &mode = QStringLiteral("preview"));
    void scheduleWebViewUpdateIfRequired();
    void updateWebViewIfRequiredNow();
    void cleanupWebViewUpdateTimer();
    // The page alone into the preview folder, opened in the application `handler`
    // (a desktop file or an executable) when the export succeeded.
    void previewPageInExternalHandler(QMPage *page, const QString &handler);
    void exportPageToDefaultLocation(QMPage *page, bool andChildren);
    // Opens an item with an application, through GIO with the item as one argument.
    void openURLWithHandler(const QUrl &url, const QString &handler);
    void openFileWithHandler(const QString &path, const QString &handler);
    // The cancel button of every export sheet.
    void exportCancelledHandler();

    // --- Publishing -----------------------------------------------------------------------

    QMPublishingControl &publishingController() { return *m_publishingController; }
    // The controller's settings become the stored ones (main thread, before a write).
    void takePublishingSettings();
    // Every page's plug-in keeps what its editor holds (main thread, before a save
    // and before an export or preview reads the pages).
    void commitPendingEdits();
    QMDocument &siteDocument() override { return *this; }
    // <private temporary root>/document-<N>/QMPublishing, made when missing; empty
    // when it cannot be made.
    QString publishDirectory() override;
    void showPublishingSettings();
    // Confirms, checks the folders and prepares the controller; false when the
    // command ended there.
    bool showPublishingController(bool confirm, bool showPublishingSettings = true);
    // Publishes the changed pages (every page with setPublishAll), asking first
    // when `confirm`.
    Q_INVOKABLE void publishSite(bool confirm = true);
    // The Publish and Publish All commands. With Alt held both ask whether to clear
    // the publishing cache first and then publish every page; Cancel publishes nothing.
    Q_INVOKABLE void performPublish(bool optionKey = optionKeyDown());
    Q_INVOKABLE void performPublishAll(bool optionKey = optionKeyDown());
    // The question about the cache: 1 cleared (OK), 1002 kept, 0 Cancel.
    int promptForClearPublishingCache();
    static bool optionKeyDown();
    void publishPageToDefaultLocation(QMPage *page, bool andChildren);
    bool startPublishExport(const QVariantMap &request) override;
    void performClearPublishingCache() override { clearPublishingCache(); }
    void clearPublishingCache();

    // --- A new site ----------------------------------------------------------------------

    // The settings of a new site: title, slogan, contact and copyright texts, the
    // user's e-mail, the site-wide switches on, and the first installed theme.
    void setUpNewSite();
    // The document's name for the user: its file's name, else "Untitled".
    QString displayName() const;
    std::shared_ptr<MyDocumentUserInterface> userInterfacePointer() const { return m_userInterface; }

    // --- Folders and closing ---------------------------------------------------------------

    // <private temporary root>/document-<N>/QMDocumentPagePreview/ (ends with "/"),
    // made on first use; empty when it cannot be made.
    QString previewDirectory();
    // The number that names this document's temporary folders.
    qint64 documentNumber() const { return m_documentNumber; }
    // Forgets every undo step without moving the change count (revert, close).
    void clearUndoHistory();
    // Starts observing the export and publish notifications (window set-up).
    void observeNotifications();
    // Cancels a running export or upload and waits for it (serving events), stops
    // observing, removes the preview folder and unloads the plug-ins.
    void close();

private:
    struct ExportState;
    struct QueuedStep;

    // The document's own completion steps.
    void exportCompletionHandler(const QVariantMap &completion);
    void completePagePreview(const QVariantMap &completion);
    void completeExportToDefaultLocation(const QVariantMap &completion);
    void completeWebViewUpdate(const QVariantMap &completion);
    void publishSiteExportStageComplete(const QVariantMap &completion);
    // Raises "Export In Progress" while an export runs.
    void refuseWhenBusy() const;
    // Whether a preview of `page` may run the document's PHP: asks once per document
    // (the answer kept with the document's window state) before a PHP page runs.
    bool mayRunPHPInPreview(const QMPage *page);
    // Runs `work`; an error it raises is reported under `context`. False after an error.
    static bool reportingErrors(const QString &context, const std::function<void()> &work);
    // Made and let go with the document.
    void initialiseExports();
    void finishExports();
    // The run's clean-up when its completion handler was skipped.
    void finishRunAfterFailedStep();
    // Saves (asking where when never saved), then restarts the command on success.
    void saveDocumentThenResume(bool publish);
    bool exportAllCommand(bool checkForUnchanged);
    void startPageExportAsync(const QVariantMap &request, bool onBackgroundThread);
    // The results of a page run stored on its pages (main thread).
    void storePageResults();
    void exportSiteToPathAsync(const QVariantMap &request);
    // Positions of `pages` in the run's snapshot.
    QList<qsizetype> snapshotPositions(const QList<QMPagePtr> &pages) const;
    // The document's folder below the private temporary root ("document-<N>").
    QString documentTemporaryFolder() const;
    // Deletes the preview folder when it was made inside the private temporary root.
    void removePreviewDirectory();
    // Waits, serving events, until no export runs and no upload is under way.
    void waitUntilIdle();

    std::unique_ptr<QMPublishingControl> m_publishingController;
    std::unique_ptr<QMProgressController> m_progressController;
    QPointer<QMPage> m_currentlySelectedPage;
    QString m_previewDirectory;
    qint64 m_documentNumber = 0;
    int m_interfaceMode = 0;
    bool m_exportAll = false;
    bool m_publishAll = false;
    bool m_closed = false;

