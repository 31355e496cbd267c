#pragma once
// The site document base class: it owns the settings model and the site layout,
// knows the document window, and answers what plug-ins and the kit ask of a
// document (QM40Document: pages by unique ID, link paths, files-folder names) and
// the document helpers the model calls (all pages, the index page and its file
// name, the default page attributes, unique page IDs, moving pages).
//
// The site document class of the program derives from it and adds the window,
// the site-setting setters, opening and saving.
//
// Scale: all pages, pages by ID and the layout table are cached and rebuilt only
// after the tree, a page's identity or a name changed (QMSiteGeneration), so
// look-ups do not walk the site. A page's unique ID is changed through
// QMPage::setUniqueID (or before the page joins the tree), never by calling its
// plug-in directly, so that the look-ups hear of it.
//
// Threads: the document lives on the main thread. While an export runs it holds
// that run's snapshot, and the QM40Document queries that arrive on other threads
// (plug-ins and the kit resolving links on the export worker) are answered from
// it, never from the live pages.

#include "QMDocumentModel.h"
#include "QMPage.h"
#include "QMPageTree.h"
#include "QMSiteLayout.h"
#include "QMSiteSupport.h"
#include "QMSiteTheme.h"

#include "FHKeyValueUtilities.h"
#include "QM40Document.h"

#include "Platform/NotificationCenter.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <mutex>
#include <optional>

class QMSiteSnapshot;
class QWidget;

class QMDocument : public QObject, public QM40Document, public FHObjectPathing {
    Q_OBJECT
    Q_INTERFACES(QM40Document)
    Q_PROPERTY(QObject *tree READ treeObject)
    Q_PROPERTY(QVariantList pages READ pagesValue)
    Q_PROPERTY(QString siteTitle READ siteTitle WRITE setSiteTitle)
    Q_PROPERTY(QString siteGoogleAnalyticsCode READ siteGoogleAnalyticsCode WRITE setSiteGoogleAnalyticsCode)
    Q_PROPERTY(QString siteCopyright READ siteCopyright WRITE setSiteCopyright)
    Q_PROPERTY(QString siteContactText READ siteContactText WRITE setSiteContactText)
    Q_PROPERTY(bool useSiteTitle READ useSiteTitle WRITE setUseSiteTitle)
    Q_PROPERTY(bool useSiteCopyright READ useSiteCopyright WRITE setUseSiteCopyright)
    Q_PROPERTY(bool useSiteSlogan READ useSiteSlogan WRITE setUseSiteSlogan)
    Q_PROPERTY(QVariantMap imageExportSettings READ imageExportSettings WRITE setImageExportSettings)

public:
    explicit QMDocument(QObject *parent = nullptr);
    ~QMDocument() override;

    QMDocumentModel &model() { return m_model; }
    const QMDocumentModel &model() const { return m_model; }
    QMSiteLayout &siteLayout() { return *m_siteLayout; }
    const QMSiteLayout &siteLayout() const { return *m_siteLayout; }

    // --- What plug-ins and the kit ask --------------------------------------------

    QWidget *window() const override;
    void setDocumentWindow(QWidget *window);
    // The model's UUID; made (upper case) and stored the first time it is asked.
    QString UUIDString() const override;
    std::optional<QString> fileNameOrSaveToFileName() const override;
    // The first page in outline order with that ID.
    QM40Page *pageFromUniqueID(const QString &uniqueID) const override;
    QMPageMenu pageMenuItems(const QVariant &parent) const override;
    // {"to", "from": unique IDs, "correction": depth correction}: the relative path;
    // none when either page is missing.
    std::optional<QString> pathFromPage(const QVariantMap &fromToCorrection, bool cruftlessLinks) const override;
    std::optional<QString> pageFilesFolderName(const QString &uniqueID) const override;

    // --- The pages ------------------------------------------------------------------

    QMPageTree *tree() const { return m_model.tree().get(); }
    QList<QMPagePtr> pages() const;
    // Refused: logs "setPages: called on QMDocument illegally".
    void setPages(const QList<QMPagePtr> &pages);
    // Every page, depth first in outline order (cached).
    QList<QMPagePtr> allPages() const;
    QMPage *pageForUniqueID(const QString &uniqueID) const;
    // "page<n>" with the smallest n from 0 that no page has.
    QString createUniquePageID() const;
    QMPage *index() const { return tree()->index(); }
    // Moves the site index file name from the old index page to `page`, makes it
    // the index, counts a change and marks every page changed (the last two and
    // the file name not while loading). A page with a parent is refused.
    bool setIndex(QMPage *page);
    // The index page's file name; "index.html" without an index page.
    QString siteIndexFilename() const;
    // The same with its extension replaced by the page's "FilenameExt" when they differ.
    QString siteIndexFilenameOverriddenForPage(const QMPage *page) const;
    // A top-level page (as QObject *) whose unique ID is the component.
    QVariant objectForPathComponent(const QString &component) const override;

    // Page edits of the window. Adding and replacing announce "pages" around the
    // tree's operation, removing and moving announce "allPages". Adding the only
    // page, or replacing the only page or the index page, makes the new page the
    // index. While canEditPageTree() is false (an export reads the tree) every edit
    // here and setIndex log a line, change nothing and answer false.
    virtual bool canEditPageTree() const { return true; }
    bool addPage(const QMPagePtr &page, QMPage *after);
    bool replacePage(QMPage *page, const QMPagePtr &replacement);
    bool removePage(QMPage *page, bool andChildren);
    // Moves a page with its children under `parent` (none: the top level),
    // refusing the index page ("... attempt to make index page the child of another
    // page") and a page under itself ("... attempt to add a page to its own child");
    // clears the manifest when asked and the parent changed.
    bool reparent(QMPage *page, QMPage *parent, bool clearManifest);
    // Moves a top-level page to `index`, counted before the move (a drop position
    // between rows); past the end: last. A page not at the top level stays.
    bool setRootPageIndex(QMPage *page, quint64 index);
    // Moves a child among its parent's children, as setRootPageIndex.
    bool setChildIndex(QMPage *page, quint64 index);
    // Restores each level's order from the pages' saved indexes.
    void reorderPages();

    // --- Site settings ----------------------------------------------------------------

    QString documentPath() const { return m_documentPath; }
    void setDocumentPath(const QString &path);
    // Save As and Save To remember their destination, and a plain Save forgets it:
    // fileNameOrSaveToFileName answers it while such a save runs, and afterwards
    // when the document has no file.
    void beginSaveOperation(const QString &destination, bool remembered);
    void endSaveOperation() { m_saving = false; }
    // Made (with the class defaults, without document) on first use.
    QMPageAttributesPtr defaultPageAttributes() const;
    void setDefaultPageAttributes(const QMPageAttributesPtr &attributes);
    // The site's own variations for the site theme, in the default attributes.
    QSet<QString> defaultSiteVariationsFlags();
    QVariantMap defaultSiteColourVariations();
    QMSiteThemePtr theme() const { return m_model.siteTheme(); }
    void setTheme(const QMSiteThemePtr &theme);
    // "" when none is set.
    QString siteBaseURL() const override;
    void setSiteBaseURL(const QString &url);
    bool useFavicon() const { return m_model.useFavicon(); }
    bool useWebClipIcon() const { return m_model.useWebClipIcon(); }
    bool loadingDocument() const { return m_model.loadingDocument(); }
    bool publishSettingsConfigured() const { return m_model.publishSettingsConfigured(); }
    void setPublishSettingsConfigured(bool configured) { m_model.setPublishSettingsConfigured(configured); }

    // Setters of the site settings read by key: nothing when the value is the one
    // stored; else store, count a change and, unless loading, mark every page changed.
    QString siteTitle() const override { return orEmpty(m_model.siteTitle()); }
    void setSiteTitle(const QString &title);
    QString siteGoogleAnalyticsCode() const { return orEmpty(m_model.siteGoogleAnalyticsCode()); }
    void setSiteGoogleAnalyticsCode(const QString &code);
    QString siteCopyright() const { return orEmpty(m_model.siteCopyright()); }
    void setSiteCopyright(const QString &copyright);
    QString siteContactText() const { return m_model.siteContactText(); }
    void setSiteContactText(const QString &text);
    bool useSiteTitle() const { return m_model.useSiteTitle(); }
    void setUseSiteTitle(bool use);
    bool useSiteCopyright() const { return m_model.useSiteCopyright(); }
    void setUseSiteCopyright(bool use);
    bool useSiteSlogan() const { return m_model.useSiteSlogan(); }
    void setUseSiteSlogan(bool use);
    QVariantMap imageExportSettings() const { return m_model.imageExportSettings(); }
    // A changed dictionary is stored; its "Format" and "Quality" go through their
    // setters, which count a change each when different.
    void setImageExportSettings(const QVariantMap &settings);
    QString imageExportFormat() const;
    void setImageExportFormat(const QString &format);
    QString imageExportQuality() const;
    void setImageExportQuality(const QString &quality);
    bool imageExportFormatIsOriginal() const { return imageExportFormat() == QStringLiteral("Original"); }

    // The path of `page` under the default export destination ("%@/%@").
    QString pageLocationInDefaultExportLocation(const QMPage *page) const;
    // pathFromPage with the layout's own cruftless setting.
    std::optional<QString> pathFromPage(const QVariantMap &fromToCorrection) const;
    // The layout's relative path between two pages by unique ID (source, target).
    std::optional<QString> pathFromPageTo(const QString &from, const QString &to) const;

    // --- Changes ----------------------------------------------------------------------

    // Counts one change; the program's document marks itself edited.
    virtual void updateChangeCount();
    qint64 changeCount() const { return m_changeCount; }
    // Sets (or clears) every page's changed flag but `except`'s in one batch: the
    // flags change with their notifications, then pagesMarked hears once how many
    // changed. Answers that number.
    qsizetype markAllPagesAsChanged(bool changed = true, const QMPage *except = nullptr);
    // Set while a batch mark runs, so that the document's own per-page handler
    // holds off.
    bool markingPagesInBulk() const { return m_markingPages; }
    // The page inspector refreshes; nothing here.
    virtual void updatePageInspectorForCurrentPage() {}

    // --- Export snapshots ----------------------------------------------------------

    // A snapshot of the whole site for a worker (main thread).
    std::shared_ptr<const QMSiteSnapshot> makeSnapshot() const;
    // The snapshot of the running export; queries from other threads use it.
    void setExportSnapshot(std::shared_ptr<const QMSiteSnapshot> snapshot);
    std::shared_ptr<const QMSiteSnapshot> exportSnapshot() const;

    // --- The layout table ------------------------------------------------------------

    const QMLayoutTable &layoutTable() const;
    QMPage *pageAtLayoutIndex(qsizetype index) const;
    qsizetype layoutIndexOfPage(const QMPage *page) const;

    void willChangeValueForKey(const QString &key) { emit keyWillChange(key); }
    void didChangeValueForKey(const QString &key) { emit keyDidChange(key); }

signals:
    void keyWillChange(const QString &key);
    void keyDidChange(const QString &key);

protected:
    // Stores a different value (for texts: another stored object), then counts a
    // change and, with `mark` and not while loading, marks every page changed.
    // Answers whether it stored.
    template <class T, class Get, class Set>
    bool changeSetting(const T &value, Get get, Set set, bool mark = true)
    {
        const T stored = (m_model.*get)();
        if constexpr (std::is_same_v<T, QString>) {
            if (QMSiteSupport::sameInstance(value, stored) && value.isNull() == stored.isNull())
                return false;
        } else {
            if (value == stored)
                return false;
        }
        (m_model.*set)(value);
        updateChangeCount();
        if (mark && !loadingDocument())
            markAllPagesAsChanged();
        return true;
    }
    // Texts the settings answer: "" for none.
    static QString orEmpty(const QString &text) { return text.isNull() ? QString(QLatin1String("")) : text; }
    // After setTheme stored another theme; nothing here.
    virtual void siteThemeChanged() {}
    // After a batch mark in which `count` pages changed their flag; nothing here.
    virtual void pagesMarked(qsizetype count) { (void)count; }
    // Logs the refusal of a page-tree edit; true when the edit must not run.
    bool pageTreeEditRefused(const char *operation) const;

private:
    QObject *treeObject() const { return tree(); }
    QVariantList pagesValue() const;
    void refreshPageCaches() const;
    std::shared_ptr<const QMSiteSnapshot> workerSnapshot() const;

    QMDocumentModel m_model;
    std::unique_ptr<QMSiteLayout> m_siteLayout;
    QPointer<QWidget> m_documentWindow;
    QString m_documentPath;
    QString m_saveToFileName;
    bool m_saving = false;
    qint64 m_changeCount = 0;
    bool m_markingPages = false;

    struct PageCaches {
        quint64 structure = 0;
        const QMPageTree *tree = nullptr;
        QList<QMPagePtr> allPages;
        QHash<QString, QMPage *> byID;
        QHash<const QMPage *, qsizetype> position;
        quint64 layout = 0;
        bool tableBuilt = false;
        QMLayoutTable table;
    };
    mutable PageCaches m_caches;

    mutable std::mutex m_snapshotMutex;
    std::shared_ptr<const QMSiteSnapshot> m_exportSnapshot;
};
