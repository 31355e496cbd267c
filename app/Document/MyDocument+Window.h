// Part of the body of class MyDocument (included inside it): the logic behind the
// document window. Page-tree edits and queries, the page copy, site settings,
// view modes, the reaction to a new current page, the current media, theme file
// watching and the handlers of the page, plug-in, theme and media notifications.
//
// Nothing here touches a widget: the window follows the signals of MyDocument and
// calls these. Main thread. While an export or a preview run reads the tree
// (busy()), page-tree edits are refused with a log line.

public:
    // --- Page-tree edits and queries ----------------------------------------------

    // False while an export or a preview run reads the tree.
    bool canEditPageTree() const override;
    // The page whose plug-in this is, when it is a page of this document; O(1).
    QMPage *pageFromPlugin(const QMPluginProtocol *plugin) const;
    // Merges `attributes` into every page but `except`, reloads the list and marks
    // every page changed; one change.
    void applyAttributesToAllPages(const QVariantMap &attributes, const QMPage *except);
    // The default page attributes without "Filename", to every page.
    void applyDefaultPageInfoToAllPages();
    // Pages whose own theme name is present and not empty.
    qsizetype countPagesWithCustomThemes() const;
    // {"page": the page (QObject *), "enabled": true} for each page whose plug-in is
    // of `className` or derives from it (every page when empty), in allPages order.
    QVariantList pagesOfClass(const QString &className) const;
    static bool pluginWantsAsync(const QMPage *page);
    // True when every page wants asynchronous export (also without pages).
    bool pluginsWantAsync() const;
    // Runs every page's normaliseImages; `progress` hears the running total after
    // each page that answered. Answers the total.
    quint64 normaliseImages(const std::function<void(quint64 total)> &progress = {});
    bool normalisingImages() const { return m_normalisingImages; }
    // The type names of the pages whose plug-in cannot normalise, each once, in
    // page order.
    QStringList pluginsNamesNotSupportingImageNormalisation() const;
    // A copy of `page` for `target` through the keyed archiver: without children,
    // parent or tree, its attributes without "Filename" and "Foldername" and with
    // "FilenameExt" "html", a fresh ID from `target`, the title `title`. None
    // when the page cannot be archived or `target` cannot take pages now.
    static QMPagePtr duplicatePage(QMPage *page, MyDocument &target, const QString &title);

    // --- Site settings -------------------------------------------------------------

    QString siteSlogan() const;
    void setSiteSlogan(const QString &slogan);
    QString siteEmail() const;
    void setSiteEmail(const QString &email);
    QString siteLogoFilename() const;
    // Stores the path and, when the file can be read, its bytes as the logo data
    // (no marking, no change count).
    void setSiteLogoFilename(const QString &path);
    // The logo well's file: the image and its bytes; the file name unless the
    // bytes are TIFF (which warns).
    void setSiteLogo(const QString &path);
    bool addCopyrightMailto() const { return model().addCopyrightMailto(); }
    void setAddCopyrightMailto(bool add);
    bool obfuscateSiteEmailAddress() const { return model().obfuscateSiteEmailAddress(); }
    void setObfuscateSiteEmailAddress(bool obfuscate);
    QString siteDefaultExportDestination() const { return model().siteDefaultExportDestination(); }
    void setSiteDefaultExportDestination(const QString &path);
    QString siteDefaultPublishDestination() const { return model().siteDefaultPublishDestination(); }
    void setSiteDefaultPublishDestination(const QString &destination);
    bool showBreadcrumbTrail() const { return model().showBreadcrumbTrail(); }
    // Also refreshes the preview at once when it shows, even while loading.
    void setShowBreadcrumbTrail(bool show);
    bool previewAfterExportRelativeToBaseURL() const { return model().previewAfterExportRelativeToBaseURL(); }
    void setPreviewAfterExportRelativeToBaseURL(bool relative);
    qint32 commonFileConsolidationMode() const { return model().commonFileConsolidationMode(); }
    void setCommonFileConsolidationMode(qint32 mode);
    bool processPHP() const { return model().processPHP(); }
    void setProcessPHP(bool process);
    bool useSiteLogo() const { return model().useSiteLogo(); }
    void setUseSiteLogo(bool use);
    bool showTidiedCode() const { return model().showTidiedCode(); }
    void setShowTidiedCode(bool show);
    bool useAsDefaultExportFolder() const { return m_useAsDefaultExportFolder; }
    void setUseAsDefaultExportFolder(bool use) { m_useAsDefaultExportFolder = use; }
    // Turning it off drops the theme watcher; one change.
    bool watchCurrentThemeFiles() const { return m_watchCurrentThemeFiles; }
    void setWatchCurrentThemeFiles(bool watch);
    // The published manifests of common folders.
    std::optional<QVariantMap> manifestForKey(const QString &key) const;
    // None removes the key; one change.
    void setManifestForKey(const std::optional<QVariantMap> &manifest, const QString &key);
    void clearDocumentManifests();
    void clearPageManifest(QMPage *page);
    // The base URL of a new site: "OnlineDiskHomePagePrefix", "/", the member and
    // "/" when a member is set in "OnlineDiskDefaultAccount"; else "".
    static QString newSiteBaseURL();

    // --- View modes and the current page ---------------------------------------------

    // 0 edit, 1 preview, 2 code; setup (3) is a panel and never the mode.
    int interfaceMode() const { return m_interfaceMode; }
    // Records the mode and posts "QMDocumentViewDidSwitchTabs"; above 3 logs
    // "Unknown selectedItem %ld" and changes nothing.
    void setInterfaceMode(int mode);
    int previouslySelectedItem() const { return m_previouslySelectedItem; }
    void switchToEditMode();
    // Exports the page again, also when already in preview.
    void switchToPreviewMode();
    // A toggle: leaving returns to the mode it was entered from; entering exports
    // in "viewSourceCode" only when the page changed since its last preview.
    void switchToCodeMode();
    void switchToSetupMode();
    // The window's selection changed to `page` (none: no selection).
    void pageTableSelectionDidChange(QMPage *page);
    // The attachment the media inspector shows; invalid when none.
    QVariant currentMedia() const { return m_currentMedia; }
    void setCurrentMedia(const QVariant &media);
    void updatePageInspectorForCurrentPage() override { emit pageInspectorRefreshRequested(); }
    // The page list's row height from "BigIconsInSourceList": 36 or 20.
    static int pageTableRowHeight();

    // --- The dormant editing map of the preview ---------------------------------------

    // The setter for an edited node of the preview ("setSiteTitle:"); empty when
    // the path maps to none.
    static QString domPathToSelector(const QString &path);
    // None: nothing is editable in place.
    static std::optional<QVariantMap> editableMappings() { return std::nullopt; }

    // --- Theme file watching -----------------------------------------------------------

    FHFolderWatcher *currentThemeFileWatcher() const { return m_themeWatcher.get(); }
    void setCurrentThemeFileWatcher(std::unique_ptr<FHFolderWatcher> watcher);
    void folderWatcherFileInsidePathChanged(FHFolderWatcher *watcher, const QString &path) override;
    void folderWatcherPathChanged(FHFolderWatcher *watcher, const QString &path) override;
    void watchedFileDidChange(const QString &path);
    bool themeRefreshPending() const;

protected:
    void pagesMarked(qsizetype count) override;
    void siteThemeChanged() override;

private:
    // Watches the theme's files when watching is on (none: drops the watcher).
    void watchTheme(const QMSiteThemePtr &theme);
    void createRefreshTimer();
    // The handlers of the page, plug-in, theme and media notifications.
    void observeDocumentNotifications();
    void pageDidChangeGeneric(const QVariantMap &info);
    void pageDidChangeGenericExternal(const QVariantMap &info);
    void pageDidChangeChanged(const QVariantMap &info);
    // The page of a page notification when it is this document's.
    QMPage *ownPage(const QVariant &object) const;

    int m_previouslySelectedItem = 0;
    bool m_normalisingImages = false;
    bool m_useAsDefaultExportFolder = false;
    bool m_watchCurrentThemeFiles = false;
    bool m_lastEdited = false;
    QVariant m_currentMedia;
    std::unique_ptr<FHFolderWatcher> m_themeWatcher;
    std::unique_ptr<QTimer> m_themeRefreshTimer;
