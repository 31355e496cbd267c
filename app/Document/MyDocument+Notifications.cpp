// The document's answers to the notifications of the exporter, its pages, their
// plug-ins, the theme registry and inspector and the media editors. The
// exporter's arrive on the export thread; what touches the document or its pages
// moves to the main thread without waiting. Each acts only for this document's
// own runs and pages, except the theme list (every document) and a media change
// naming a document (every document forgets its current media).

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"
#include "QMNotificationController.h"

#include "QMDocumentController.h"

#include "QMPluginProtocol.h"
#include "QMTextAttachment.h"
#include "QMThemeManager.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/UserDefaults.h"

#include <QDateTime>
#include <algorithm>

void MyDocument::observeNotifications()
{
    // The tokens double as the "already observing" mark: a second registration would run each
    // handler twice per notification. The observers added by observeDocumentNotifications land in
    // the same list, so this one test covers both halves.
    if (!m_export->observers.empty())
        return;
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    const QVariant self = QVariant::fromValue(static_cast<QObject *>(this));
    // Handlers can run after the document is gone, because work queued for the main thread
    // outlives the call that queued it. The weak pointer then reads null and the work is dropped.
    const QPointer<MyDocument> guard(this);
    // The exporter names the page by its live QMPage, or by its unique ID.
    const auto ownPage = [guard](const QVariant &object) -> QMPage * {
        if (!guard)
            return nullptr;
        // A live page settles the matter here: one of another document gives null and is not tried
        // as an ID.
        if (auto *page = qobject_cast<QMPage *>(object.value<QObject *>()))
            return page->document() == static_cast<QM40Document *>(guard.data()) ? page : nullptr;
        return object.metaType().id() == QMetaType::QString ? guard->pageForUniqueID(object.toString()) : nullptr;
    };
    auto &observers = m_export->observers;

    // One desktop notification per export, sent only by the document that exported.
    observers.push_back(center.addObserver(QMExporterNotifications::kSiteExportDidEnd, self, [](const platform::Notification &) {
        QMNotificationController::sharedInstance().sendExportComplete();
    }));
    observers.push_back(center.addObserver(QMExporterNotifications::kSiteExportError, self, [](const platform::Notification &) {
        QMNotificationController::sharedInstance().sendExportError();
    }));
    // Registered without a filter because the notification's object is the page, not the document.
    // Runs of other documents therefore arrive here too, and ownPage sorts them out once on the
    // main thread.
    observers.push_back(center.addObserver(QMExporterNotifications::kPageExportDidStart, {}, [guard, ownPage](const platform::Notification &n) {
        const QVariant object = n.object;
        platform::MainThread::invokeLater([guard, ownPage, object] {
            // A non-null page also proves that the document still exists, since ownPage answers
            // null once the guard is empty. That is why guard is used without a test of its own.
            if (QMPage *page = ownPage(object))
                guard->setProgressMessage(QMDocumentStrings::localized("ExportingPage").arg(page->title()));
        });
    }));
    // A plug-in's progress while its page exports: "<page title>: <message>".
    observers.push_back(center.addObserver(kQMPluginExportStatusNotification, {}, [guard](const platform::Notification &n) {
        const QVariantMap status = n.object.toMap();
        // Held weakly because the plug-in may be deleted between the post on the export thread and
        // the main thread's turn; its message is then discarded.
        const QPointer<QObject> plugin(status.value(QStringLiteral("plugin")).value<QObject *>());
        const QString message = status.value(QStringLiteral("message")).toString();
        platform::MainThread::invokeLater([guard, plugin, message] {
            if (!guard || !plugin)
                return;
            // Finding the page through this document's own lookup keeps another document's plug-in
            // from writing into this progress sheet. A page "Photos" with the message "3 of 9"
            // shows as "Photos: 3 of 9".
            if (QMPage *page = guard->pageFromPlugin(dynamic_cast<QMPluginProtocol *>(plugin.data())))
                guard->setProgressMessage(QStringLiteral("%1: %2").arg(page->title(), message));
        });
    }));
    observers.push_back(center.addObserver(QMExporterNotifications::kPageExportError, {}, [guard, ownPage](const platform::Notification &n) {
        const QVariant object = n.object;
        platform::MainThread::invokeLater([ownPage, object] {
            if (QMPage *page = ownPage(object))
                platform::log(QStringLiteral("pageExportError: %1").arg(page->title()));
        });
    }));
    observers.push_back(center.addObserver(QMExporterNotifications::kPageExportDidEnd, {}, [guard, ownPage](const platform::Notification &n) {
        // Captured here and not in the queued work, because the run's completion steps may have
        // cleared the mode by the time the main thread gets to it.
        const QVariant object = n.object;
        // The mode of the run that exported the page, read while it runs.
        const QString mode = guard ? guard->exportMode() : QString();
        platform::MainThread::invokeLater([guard, ownPage, object, mode] {
            QMPage *page = ownPage(object);
            if (!page)
                return;
            emit guard->errorsPanelRefreshRequested(page);
            // Just the "export" mode with the user default switched on stamps the page and clears
            // its mark. After a publish or a preview the page stays marked as changed, although
            // its errors are refreshed in every mode.
            if (mode == QMExporterModes::kExport
                && platform::UserDefaults::standard().boolForKey(QStringLiteral("ClearChangedOnExporting"))) {
                page->attributes()->setLastExported(QDateTime::currentDateTime());
                page->attributes()->setChanged(false);
            }
        });
    }));
    observeDocumentNotifications();
}

namespace {

const QString kDocumentKey = QStringLiteral("document");
const QString kPageKey = QStringLiteral("page");
const QString kAttributeKey = QStringLiteral("attribute");

// Runs `work` now on the main thread, else there without waiting.
void onMainThread(const QPointer<MyDocument> &guard, std::function<void()> work)
{
    // On the main thread the work runs inside the observer call, so its effects are in place when
    // the handler returns. From another thread it is queued, and the poster must not count on the
    // effects yet.
    if (platform::MainThread::isCurrent()) {
        if (guard)
            work();
        return;
    }
    platform::MainThread::invokeLater([guard, work = std::move(work)] {
        // Tested when the work runs, not when it was queued, since the document may have been
        // destroyed in between.
        if (guard)
            work();
    });
}

}  // namespace

// Accepts live page objects only; unlike the lambda of the same name in observeNotifications it
// does not look up unique IDs. Null, a foreign object or another document's page all give null, so
// callers need a single test.
QMPage *MyDocument::ownPage(const QVariant &object) const
{
    auto *page = qobject_cast<QMPage *>(object.value<QObject *>());
    return page && page->document() == static_cast<const QM40Document *>(this) ? page : nullptr;
}

// Registers the editing, theme and media observers through one helper. An empty filter lets in
// notifications from every document, so such a handler checks ownership itself, by page, plug-in
// or a "document" entry, unless it is meant for all documents. With `self` as the filter the
// centre does that selection.
void MyDocument::observeDocumentNotifications()
{
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    const QVariant self = QVariant::fromValue(static_cast<QObject *>(this));
    const QPointer<MyDocument> guard(this);
    auto &observers = m_export->observers;
    // Adds an observer whose work runs on the main thread while the document lives.
    const auto observe = [&](const QString &name, const QVariant &filter,
                             std::function<void(MyDocument &, const platform::Notification &)> handler) {
        // Handler and notification are captured by value because queued work runs after this call
        // has returned. The handler takes a plain reference to the document, which onMainThread
        // has just found alive.
        observers.push_back(center.addObserver(name, filter, [guard, handler](const platform::Notification &n) {
            onMainThread(guard, [guard, handler, n] { handler(*guard, n); });
        }));
    };
    const auto pluginOf = [](const platform::Notification &n) {
        return dynamic_cast<const QMPluginProtocol *>(n.object.value<QObject *>());
    };

    observe(kQMPluginChangedNotification, {}, [pluginOf](MyDocument &d, const platform::Notification &n) {
        QMPage *page = d.pageFromPlugin(pluginOf(n));
        if (!page)
            return;
        // The page is marked and the document's change count moves with it: the first decides what
        // a changed-pages export takes, the second records an edit to the document.
        page->attributes()->setChanged(true);
        d.updateChangeCount();
    });
    observe(kQMPluginChangedInvertNotification, {}, [pluginOf](MyDocument &d, const platform::Notification &n) {
        QMPage *page = d.pageFromPlugin(pluginOf(n));
        if (!page)
            return;
        d.markAllPagesAsChanged(true, page);
        d.updateChangeCount();
    });
    observe(kQMPageAttributeDidChangeNotification, {}, [](MyDocument &d, const platform::Notification &n) {
        d.pageDidChangeGeneric(n.object.toMap());
    });
    observe(kQMPageExternalAttributeDidChangeNotification, {}, [](MyDocument &d, const platform::Notification &n) {
        d.pageDidChangeGenericExternal(n.object.toMap());
    });
    observe(kQMPageChangedDidChangeNotification, {}, [](MyDocument &d, const platform::Notification &n) {
        d.pageDidChangeChanged(n.object.toMap());
    });
    observe(kQMPageStyleDidChangeNotification, {}, [](MyDocument &d, const platform::Notification &n) {
        QMPage *page = d.ownPage(n.object);
        if (!page)
            return;
        // Only the selected page is on show, so a style change elsewhere needs no preview update,
        // though that page is still marked as changed.
        if (page == d.currentlySelectedPage())
            d.scheduleWebViewUpdateIfRequired();
        page->attributes()->setChanged(true);
        d.updateChangeCount();
    });
    observe(kMyDocumentEditingDelegateContentDidChange, {}, [self](MyDocument &d, const platform::Notification &n) {
        const QVariantMap edited = n.object.toMap();
        // The object is a map, so a filter on the document could not match it; the comparison with
        // `self` does that work. Without it, an edit in one window would rename the site in every
        // open document.
        if (edited.value(kDocumentKey) != self)
            return;
        const QString selector = domPathToSelector(edited.value(QStringLiteral("path")).toString());
        const QString value = edited.value(QStringLiteral("value")).toString();
        if (selector == QStringLiteral("setSiteTitle:"))
            d.setSiteTitle(value);
        else if (selector == QStringLiteral("setSiteSlogan:"))
            d.setSiteSlogan(value);
    });
    observe(kQMThemeManagerThemeListChanged, {}, [](MyDocument &d, const platform::Notification &) { emit d.themesChanged(); });
    observe(kQMThemeInspectorControllerPageThemeChanged, self, [](MyDocument &d, const platform::Notification &) {
        if (QMPage *page = d.currentlySelectedPage())
            page->attributes()->setChanged(true);
        d.updateWebViewIfRequiredNow();
    });
    observe(kQMThemeInspectorControllerSiteThemeChanged, self, [](MyDocument &d, const platform::Notification &) {
        // A new site theme marks only the pages whose style variations mode is 1, whereas the page
        // theme handler above marks the selected page alone. Both mark first and then ask for the
        // preview update.
        for (const QMPagePtr &page : d.allPages())
            if (page->attributes()->styleVariationsMode() == 1)
                page->attributes()->setChanged(true);
        d.updateWebViewIfRequiredNow();
    });
    observe(kQMMediaChangedNotification, {}, [](MyDocument &d, const platform::Notification &n) {
        // An attachment travels as a value inside the variant and is recognised by its type, while
        // a document travels as an object pointer. Anything else leaves the current media as it
        // is.
        if (n.object.metaType() == QMetaType::fromType<QMTextAttachment>()) {
            // An attachment names no document: it was clicked in the active window.
            if (QMDocumentController::sharedDocumentController().currentDocument() == &d)
                d.setCurrentMedia(n.object);
        } else if (dynamic_cast<QM40Document *>(n.object.value<QObject *>())) {
            d.setCurrentMedia(QVariant());
        }
    });
    observe(kQMPluginDoubleClickedMediaNotification, {}, [](MyDocument &d, const platform::Notification &n) {
        // The comparison limits the request to the document whose current media was
        // double-clicked. The validity test comes first because two invalid variants compare
        // equal, which would open the inspector with no media chosen.
        if (d.m_currentMedia.isValid() && n.object == d.m_currentMedia)
            emit d.mediaInspectorRequested();
    });
    observe(kQMPluginPageSettingsRequestNotification, {}, [pluginOf](MyDocument &d, const platform::Notification &n) {
        QMPage *page = d.pageFromPlugin(pluginOf(n));
        if (!page)
            return;
        // Selection goes first so that the settings pane is requested for a page that is already
        // being shown.
        emit d.selectPageRequested(page);
        emit d.pluginSettingsPaneRequested(page);
    });
    observe(kQMUserIconSizeDidChangeNotification, {}, [](MyDocument &d, const platform::Notification &) {
        // The new height, 36 or 20 as read again from the user defaults, is announced before the
        // rows are reloaded, so the reload can use it.
        emit d.rowHeightChanged(pageTableRowHeight());
        emit d.pagesReloaded();
    });
}

void MyDocument::pageDidChangeGeneric(const QVariantMap &info)
{
    // Attributes set while a document loads are not edits; without this test, opening a site would
    // mark its pages and move the change count.
    if (loadingDocument() || info.isEmpty())
        return;
    const QString attribute = info.value(kAttributeKey).toString();
    // The map names either a page or the document. A change to one of this document's pages is
    // dealt with entirely in this branch, and what follows is for site-wide defaults.
    if (QMPage *page = ownPage(info.value(kPageKey))) {
        page->attributes()->setChanged(true);
        if (!pages().isEmpty())
            emit pageRowChanged(page);
        updateChangeCount();
        if (page == currentlySelectedPage())
            scheduleWebViewUpdateIfRequired();
        // Quality and format affect the images a plug-in holds, so it is told separately; marking
        // the page does not reach it.
        if (attribute == kQMPageImageQualityKey || attribute == kQMPageImageFormatKey) {
            if (const QMPluginPtr plugin = page->plugin())
                plugin->allMediaAttributesChanged();
        } else if (attribute == kQMPageSidebarModeKey) {
            emit pageSidebarModeChanged(page, page->attributes()->sidebarMode());
        }
        return;
    }
    // Neither an own page nor this document: the change belongs to another open document.
    if (info.value(kDocumentKey).value<QObject *>() != this)
        return;
    // No page is marked here: a changed default moves the change count and refreshes the
    // inspector, and the sidebar mode is also signalled with its new site-wide value.
    if (attribute == kQMPageSidebarModeKey)
        emit siteSidebarModeChanged(defaultPageAttributes()->sidebarMode());
    updateChangeCount();
    updatePageInspectorForCurrentPage();
}

// Handles attributes that matter beyond the page itself, so a change to one page marks all of
// them, where pageDidChangeGeneric marks just the one.
void MyDocument::pageDidChangeGenericExternal(const QVariantMap &info)
{
    if (loadingDocument() || info.isEmpty())
        return;
    if (QMPage *page = ownPage(info.value(kPageKey))) {
        // A page not yet in the tree has no row; its joining marks the pages.
        // (Asked without the layout table, which a tree edit has just dropped.)
        const QList<QMPagePtr> top = tree()->pages();
        // A sub-page passes by having a parent. A page without one must be among the top-level
        // pages, otherwise it has not joined the tree and is ignored.
        if (!page->parent()
            && std::none_of(top.begin(), top.end(), [page](const QMPagePtr &p) { return p.get() == page; }))
            return;
        // Its row shows the new title or name even when every page was marked already.
        emit pageRowChanged(page);
        markAllPagesAsChanged(true);
        if (page == currentlySelectedPage())
            scheduleWebViewUpdateIfRequired();
        // A changed folder name also discards the page's stored manifest; other external
        // attributes leave it alone.
        if (info.value(kAttributeKey).toString() == kQMPageFoldernameKey)
            page->setManifest(std::nullopt);
        return;
    }
    // A change to the site's own external attribute only moves the change count and marks no page.
    if (info.value(kDocumentKey).value<QObject *>() == this)
        updateChangeCount();
}

void MyDocument::pageDidChangeChanged(const QVariantMap &info)
{
    // A batch mark draws the rows and counts the changes once, when it ends.
    if (markingPagesInBulk() || loadingDocument() || info.isEmpty())
        return;
    QMPage *page = ownPage(info.value(kPageKey));
    if (!page)
        return;
    // Reacts to the mark being set or cleared. It redraws and counts but does not call setChanged,
    // which would feed back into this handler.
    if (!pages().isEmpty())
        emit pageRowChanged(page);
    updateChangeCount();
}

void MyDocument::pagesMarked(qsizetype count)
{
    // Without observers the per-page handler would not have run either, so a batch marked before
    // window set-up counts nothing and draws nothing.
    if (count == 0 || m_export->observers.empty())
        return;
    // What the per-page handler would have done, once.
    if (!loadingDocument()) {
        // One call per marked page keeps the count equal to that of single marks: a batch of 3
        // pages moves it by three calls. While loading it is not moved.
        for (qsizetype i = 0; i < count; ++i)
            updateChangeCount();
    }
    // Sent once for the whole batch instead of a pageRowChanged per page, and also while loading,
    // when the count is left alone.
    emit pageRowsChanged();
}
