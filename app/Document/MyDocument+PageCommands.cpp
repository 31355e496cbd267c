// Making, replacing, removing and duplicating pages, their confirmations and the
// add-page pop-up's list.

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"

#include "QMErrorReporter.h"
#include "QMThemeManager.h"

#include "QMAlert.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QSet>

using QMDocumentStrings::localized;

namespace {

// Compared by exact, case-sensitive equality with a plug-in's author in addPageMenuEntries, so a
// change here moves plug-ins between the two menu lists.
const QString kMakerName = QStringLiteral("Fernhollow Software");
const QString kErrorCreatingPage = QStringLiteral("Error creating page");
const QString kAllPagesKey = QStringLiteral("allPages");

// A format of the strings table with its one value ("%1"), or the value after it.
QString fill(const QString &format, const QString &value)
{
    // With a marker, "Page %1" and "2" give "Page 2"; without one, "Page" and "2" also give "Page
    // 2". The value is thus part of the result in both cases, which untitledPageTitle needs for
    // its loop to end.
    return format.contains(QLatin1String("%1")) ? format.arg(value) : format + QLatin1Char(' ') + value;
}

// Runs `work`, reporting what it raises as an error of making a page.
template <class Work>
void reportingPageErrors(Work work)
{
    // Both handlers swallow the exception after reporting it, so the caller goes on as if the work
    // had returned. A caller that must know the outcome sets a variable inside the work, as
    // replacePageInDocument does.
    try {
        work();
    } catch (const platform::Exception &exception) {
        QMErrorReporter::reportError(exception.reason(), kErrorCreatingPage);
    } catch (const std::exception &exception) {
        QMErrorReporter::reportError(QString::fromUtf8(exception.what()), kErrorCreatingPage);
    }
}

}  // namespace

QString MyDocument::untitledPageTitle() const
{
    // Collected once, so each try in the loop below is a set lookup and not another walk over the
    // pages.
    QSet<QString> titles;
    for (const QMPagePtr &page : pages())
        titles.insert(page->title());
    // The plain title counts as the first, hence the counter from 2: with the plain title and
    // number 2 taken, the loop stops at 3. Each number gives a different title and the set is
    // finite, so a free one is found.
    QString title = localized("UntitledPage");
    const QString format = localized("UntitledPageFormatString");
    for (int counter = 2; titles.contains(title); ++counter)
        title = fill(format, QString::number(counter));
    return title;
}

QString MyDocument::defaultFilename(const QString &name) const
{
    // The stored extension carries no dot, since the format below adds it. An absent or empty
    // value falls back to "html": "abc" becomes "abc.html".
    QString extension = defaultPageAttributes()->storedValue(kQMPageFilenameExtKey).toString();
    if (extension.isEmpty())
        extension = QStringLiteral("html");
    return QStringLiteral("%1.%2").arg(name, extension);
}

// The page is built completely before addPage puts it into the tree. A return or an exception
// before that point leaves the tree as it was, and the shared pointer drops the unfinished page.
QMPage *MyDocument::createPageUsingPluginClass(const QMPluginClass *pluginClass)
{
    if (!pluginClass || pageTreeEditRefused("createPage"))
        return nullptr;
    QMPagePtr page = QMPage::withPluginClass(*pluginClass, this);
    if (!page)
        return nullptr;
    const QString title = untitledPageTitle();
    const QString uniqueID = createUniquePageID();
    // The ID also becomes the stem of the file name, so an empty one must stop the command here.
    // The failure is raised as an exception, which addPageToDocument reports.
    FH_ASSERT(!uniqueID.isEmpty(), QStringLiteral("_createUniqueID created an empty ID"));
    page->setUniqueID(uniqueID);
    // The attributes and file name go in as one dictionary, which tells no one.
    QVariantMap attributes = defaultPageAttributes()->pageAttributes();
    // The new page is not in the tree yet, so an empty list means that it will be the first one.
    // This line has to stay before addPage.
    attributes.insert(kQMPageFilenameKey, defaultFilename(pages().isEmpty() ? QStringLiteral("index") : uniqueID));
    page->setPageAttributes(attributes);
    // Titled before it joins the tree: the command's own mark covers it.
    page->setTitle(title);
    if (!addPage(page, currentlySelectedPage()))
        return nullptr;
    return page.get();
}

// Unlike a new page, the replacement takes its attributes from the page it replaces and not from
// the site's defaults. The ID and title come from the caller, who reads them from the current page
// beforehand.
QMPage *MyDocument::replacePageUsingPluginClass(const QMPluginClass *pluginClass, const QString &uniqueID,
                                                const QString &title)
{
    QMPage *current = currentlySelectedPage();
    if (!pluginClass || !current || pageTreeEditRefused("replacePage"))
        return nullptr;
    QMPagePtr page = QMPage::withPluginClass(*pluginClass, this);
    if (!page)
        return nullptr;
    page->setUniqueID(uniqueID);
    QVariantMap attributes = current->attributes()->pageAttributes();
    // Overrides the file name copied with the attributes, even when that was the index page's.
    // replacePageInDocument restores the index name afterwards.
    attributes.insert(kQMPageFilenameKey, defaultFilename(uniqueID));
    page->setPageAttributes(attributes);
    page->setTitle(title);
    if (!replacePage(current, page))
        return nullptr;
    return page.get();
}

QMPage *MyDocument::createPageOfPluginClassAndSyncUI(const QMPluginClass *pluginClass)
{
    // A null result means that nothing was made, so selection, mode and change count are left
    // alone.
    QMPage *page = createPageUsingPluginClass(pluginClass);
    if (page)
        postPageCreationUIActions(page);
    return page;
}

QMPage *MyDocument::replacePageOfPluginClassAndSyncUI(const QMPluginClass *pluginClass, const QString &uniqueID,
                                                      const QString &title)
{
    QMPage *page = replacePageUsingPluginClass(pluginClass, uniqueID, title);
    if (page)
        postPageCreationUIActions(page);
    return page;
}

void MyDocument::postPageCreationUIActions(QMPage *page)
{
    emit selectPageRequested(page);
    // Without a window nothing else moves the selection.
    pageTableSelectionDidChange(page);
    switchToEditMode();
    // Nothing stands between the two calls because the tree has already changed; the pair only
    // tells observers of the key to read the pages again. They must stay paired.
    willChangeValueForKey(kAllPagesKey);
    didChangeValueForKey(kAllPagesKey);
    // The change is counted and marked here, so a caller that gets a page back must not do it a
    // second time.
    updateChangeCount();
    emit pageListFocusRequested();
    markAllPagesAsChanged(true);
}

void MyDocument::addPageToDocument(const QMPlugin &record)
{
    const QMPluginClass *pluginClass = record.factory();
    if (!pluginClass)
        return;
    reportingPageErrors([&] { createPageOfPluginClassAndSyncUI(pluginClass); });
}

void MyDocument::replacePageInDocument(const QMPlugin &record)
{
    QMPage *current = currentlySelectedPage();
    bool replaced = false;
    if (const QMPluginClass *pluginClass = record.factory(); pluginClass && current) {
        // Copied as values before the replacement, which takes this page out of the tree.
        const QString uniqueID = current->uniqueID();
        const QString title = current->title();
        // The flag stays false when the replacement is refused, makes no page or throws, as the
        // error ends inside the wrapper.
        reportingPageErrors([&] { replaced = replacePageOfPluginClassAndSyncUI(pluginClass, uniqueID, title) != nullptr; });
    }
    reassignIndexFilename();
    pageTableSelectionDidChange(currentlySelectedPage());
    // A replacement made was counted and marked with the new page: once per command.
    if (!replaced) {
        markAllPagesAsChanged(true);
        updateChangeCount();
    }
}

void MyDocument::userSelectedPlugins(QList<QMPlugin> records, bool replacing)
{
    // The list is passed by value, so taking its first record leaves the caller's list alone. For
    // A, B, C with replacing set, A replaces the current page and B and C are added. Each added
    // page becomes the selected one, so the next lands after it and the order holds.
    if (replacing && !records.isEmpty())
        replacePageInDocument(records.takeFirst());
    for (const QMPlugin &record : std::as_const(records))
        addPageToDocument(record);
}

bool MyDocument::addPageViaMenu(const QString &title)
{
    const std::optional<QList<QMPlugin>> plugins = QMThemeManager::plugins();
    for (const QMPlugin &record : plugins.value_or(QList<QMPlugin>())) {
        // The first match wins when two plug-ins share a name. True means that the item was found,
        // not that a page was made: addPageToDocument reports its own errors.
        if (record.name() == title) {
            addPageToDocument(record);
            return true;
        }
    }
    // The menu is built from the same registry: an internal error, reported
    // here so that it never leaves the menu's action.
    reportingPageErrors([] { FH_ASSERT(false, QStringLiteral("unable to find plugin for menu item")); });
    return false;
}

MyDocument::AddPageMenuEntries MyDocument::addPageMenuEntries(const QList<QMPlugin> &plugins)
{
    AddPageMenuEntries entries;
    for (const QMPlugin &record : plugins) {
        const QMPluginClass *pluginClass = record.factory();
        // A record without a class has no author to compare and lands in the third-party list.
        const bool own = pluginClass && pluginClass->pluginAuthor() == kMakerName;
        (own ? entries.ownPlugins : entries.thirdParty).append(record);
    }
    return entries;
}

QString MyDocument::pageNameForConfirmation(const QMPage *page)
{
    const QString title = page->title();
    return title.isEmpty() ? page->attributes()->filename() : title;
}

bool MyDocument::showReplacePagePanel(QMPage *page)
{
    if (!page)
        page = currentlySelectedPage();
    if (!page)
        return false;
    // All three values are filled in one pass, so a page title that itself contains "%3" appears
    // as typed.
    const QString message = QStringLiteral("%1 '%2' %3")
                                .arg(localized("ReplacePage"), pageNameForConfirmation(page), localized("InYourWebsite"));
    if (QMAlert::runInfoAlertOKCancel(message, localized("CannotUndo")) != QMAlert::kDefaultReturn)
        return false;
    // The selection has to move before the caller opens the add-page sheet, because
    // replacePageInDocument works on the selected page and is not told which one was confirmed.
    emit selectPageRequested(page);
    pageTableSelectionDidChange(page);
    return true;
}

void MyDocument::removeSelectedPage(QMPage *page)
{
    if (!page)
        page = currentlySelectedPage();
    if (!page)
        return;
    // Decides both the wording and the buttons: the third choice, which keeps the sub-pages, is
    // offered only when there are some.
    const bool withChildren = page->countChildren() > 0;
    const QString message =
        QStringLiteral("%1 '%2' %3")
            .arg(localized("PermanentlyRemove"), pageNameForConfirmation(page),
                 localized(withChildren ? "AndSubPages" : "FromYourWebsite"));
    const int answer = withChildren
                           ? QMAlert::runInfoAlertOKCancelAlternate(message, localized("CannotUndo"), localized("JustThisPage"))
                           : QMAlert::runInfoAlertOKCancel(message, localized("CannotUndo"));
    removeSheetDidEnd(page, answer);
}

void MyDocument::removeSheetDidEnd(QMPage *page, int returnCode)
{
    if (!page || (returnCode != QMAlert::kDefaultReturn && returnCode != QMAlert::kAlternateReturn))
        return;
    // The flag is true for the default button and takes the sub-pages along. A refused removal
    // returns before anything is marked or counted.
    if (!removePage(page, returnCode == QMAlert::kDefaultReturn))
        return;
    // Removing the old index page can make another page the index, and that one may still have a
    // file name built from its ID.
    reassignIndexFilename();
    // The selection stays on a page that is left, else falls to the first page.
    QMPage *current = currentlySelectedPage();
    // A negative index means that the page is no longer in the tree. This also covers a selected
    // sub-page that went with its removed parent.
    if (current && layoutIndexOfPage(current) < 0)
        current = nullptr;
    if (!current && !pages().isEmpty())
        current = pages().first().get();
    if (current) {
        emit selectPageRequested(current);
        pageTableSelectionDidChange(current);
    } else {
        // No page is left: the window shows the placeholder.
        setCurrentlySelectedPage(nullptr);
        emit currentPageChanged(nullptr, false, true);
    }
    markAllPagesAsChanged(true);
    updateChangeCount();
}

QMPage *MyDocument::duplicatePage(QMPage *page)
{
    if (!page)
        return nullptr;
    const QMPagePtr copy = duplicatePage(page, *this, fill(localized("Copy"), page->title()));
    // The original serves as the position for the copy. If the copy cannot be made or added, the
    // selection and change count stay untouched.
    if (!copy || !addPage(copy, page))
        return nullptr;
    postPageCreationUIActions(copy.get());
    return copy.get();
}

// Does nothing when the site has no index page. The name is fixed, whatever the default extension
// is, and goes straight into the attributes.
void MyDocument::reassignIndexFilename()
{
    // What setting the index to none and back gives it, without counting twice.
    if (QMPage *page = index())
        page->attributes()->setFilename(QStringLiteral("index.html"));
}
