// Part of the body of class MyDocument (included inside it): the commands that
// make, replace, remove and duplicate pages, their confirmations and the add-page
// pop-up's list.
//
// Every command that changes the tree ends with one change counted and one batch
// mark of every page (besides what the tree edit itself counts). Confirmations go
// through QMAlert: 1 for the default button, 1002 for the other, 0 for Cancel.
// Main thread; while busy() the tree edits underneath refuse and nothing changes.

public:
    // --- Page commands ------------------------------------------------------------

    // The title of a new page: "UntitledPage", or "UntitledPageFormatString" with
    // 2, 3, … while a top-level page has it (sub-pages are not compared).
    QString untitledPageTitle() const;
    // A new page of the class after the current page (at the end of the top level
    // without one), with the site's default attributes, a new ID and title; its
    // file name "index.<ext>" for the first page, else "<ID>.<ext>". None when the
    // class makes no page or the tree cannot change now.
    QMPage *createPageUsingPluginClass(const QMPluginClass *pluginClass);
    // A page of the class in the current page's place, with its ID, title,
    // attributes and children; its file name "<ID>.<ext>".
    QMPage *replacePageUsingPluginClass(const QMPluginClass *pluginClass, const QString &uniqueID, const QString &title);
    QMPage *createPageOfPluginClassAndSyncUI(const QMPluginClass *pluginClass);
    QMPage *replacePageOfPluginClassAndSyncUI(const QMPluginClass *pluginClass, const QString &uniqueID,
                                              const QString &title);
    // Selects the new page, shows it in edit mode, counts one change and marks
    // every page changed.
    void postPageCreationUIActions(QMPage *page);
    // A page of the record's class; an error is reported as "Error creating page".
    // A record without class does nothing.
    void addPageToDocument(const QMPlugin &record);
    // The current page replaced by one of the record's class; then the index page
    // gets the site index file name again, one change and one mark.
    void replacePageInDocument(const QMPlugin &record);
    // The add-page sheet's answer: with `replacing` the current page is replaced by
    // the first record's class, then every remaining record adds a page, in order.
    void userSelectedPlugins(QList<QMPlugin> records, bool replacing);
    // The add-page pop-up's item: a page of the first registry plug-in whose name
    // is `title`. False (an internal error) when none has it.
    bool addPageViaMenu(const QString &title);
    // The add-page pop-up's entries, in registry order: the maker's plug-ins go
    // to the top level, the others under "Third Party".
    struct AddPageMenuEntries {
        QList<QMPlugin> ownPlugins;
        QList<QMPlugin> thirdParty;
    };
    static AddPageMenuEntries addPageMenuEntries(const QList<QMPlugin> &plugins);

    // The confirmations. `page` none: the current page; no page: nothing. Replace
    // answers true when the user chose OK (the caller then opens the add-page sheet
    // to replace that page, now selected).
    bool showReplacePagePanel(QMPage *page = nullptr);
    void removeSelectedPage(QMPage *page = nullptr);
    // The removal sheet's end: 1 removes with the sub-pages, 1002 ("JustThisPage")
    // moves the children up in order, anything else changes nothing.
    void removeSheetDidEnd(QMPage *page, int returnCode);
    // A copy titled "Copy" (with the title) right after the page, then shown as
    // a new page.
    QMPage *duplicatePage(QMPage *page);
    // The file name the confirmations name a page by: its title, else its file name.
    static QString pageNameForConfirmation(const QMPage *page);

private:
    // Gives the index page the site index file name again, counting nothing.
    void reassignIndexFilename();
    // The new page's file name "<name>.<default extension>".
    QString defaultFilename(const QString &name) const;
