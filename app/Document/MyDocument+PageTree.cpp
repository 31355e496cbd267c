// Page-tree edits the window makes beyond the tree's own, the queries over all
// pages, image normalisation and the page copy.

#include "MyDocument+Export_p.h"

#include "QMPluginProtocol.h"

#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"

#include <algorithm>

// Edits, queries and copies the pages of one document. The site-wide methods walk allPages() and
// either write to each page or gather an answer from the page and its plug-in; a page may have no
// plug-in, and a plug-in may give no answer, so each walk decides what that absence means.
// duplicatePage works differently: it sends a page and its attributes through the keyed archiver
// and back, gives the result a new identity and returns it outside any tree, for the caller to
// insert.
bool MyDocument::canEditPageTree() const
{
    return !busy();
}

QMPage *MyDocument::pageFromPlugin(const QMPluginProtocol *plugin) const
{
    if (!plugin)
        return nullptr;
    // The kit's plug-in -> page map, then the page's document: no walk of the site.
    QM40Page *recorded = QMPageForPlugin(plugin);
    // The map is not limited to this document, so a page recorded for another one is turned away
    // here.
    if (!recorded || recorded->document() != static_cast<const QM40Document *>(this))
        return nullptr;
    auto *page = dynamic_cast<QMPage *>(recorded);
    // A page can name this document without being in its tree, as a fresh result of duplicatePage
    // does; the index test rejects it.
    return page && layoutIndexOfPage(page) >= 0 ? page : nullptr;
}

void MyDocument::applyAttributesToAllPages(const QVariantMap &attributes, const QMPage *except)
{
    // The exception is matched by address, so passing nullptr spares no page.
    for (const QMPagePtr &page : allPages())
        if (page.get() != except)
            page->attributes()->updatePageAttributes(attributes);
    // Announced once after the loop, when all the pages already hold the new values.
    emit pagesReloaded();
    markAllPagesAsChanged(true);
    updateChangeCount();
}

void MyDocument::applyDefaultPageInfoToAllPages()
{
    // A deep copy, so that neither the removal below nor later edits to a page reach the
    // document's defaults.
    QVariantMap attributes = QMPageAttributes::deepCopy(defaultPageAttributes()->pageAttributes());
    // Without this, every page would be given the same file name.
    attributes.remove(kQMPageFilenameKey);
    applyAttributesToAllPages(attributes, nullptr);
}

qsizetype MyDocument::countPagesWithCustomThemes() const
{
    qsizetype count = 0;
    for (const QMPagePtr &page : allPages())
        if (!page->themeName().isEmpty())
            ++count;
    return count;
}

QVariantList MyDocument::pagesOfClass(const QString &className) const
{
    QVariantList rows;
    for (const QMPagePtr &page : allPages()) {
        // An empty class name switches the filter off, and then pages without a plug-in are listed
        // too.
        if (!className.isEmpty()) {
            const QMPluginPtr plugin = page->plugin();
            if (!plugin)
                continue;
            const QMPluginClass &pluginClass = plugin->pluginClass();
            // A plug-in matches by its own class or by any listed superclass, so asking for a base
            // class also finds the pages of its subclasses.
            if (pluginClass.className() != className && !pluginClass.superclassNames().contains(className))
                continue;
        }
        rows.append(QVariantMap{{QStringLiteral("page"), QVariant::fromValue(static_cast<QObject *>(page.get()))},
                                {QStringLiteral("enabled"), true}});
    }
    return rows;
}

bool MyDocument::pluginWantsAsync(const QMPage *page)
{
    const QMPluginPtr plugin = page ? page->plugin() : nullptr;
    // A plug-in that gives no answer counts as not wanting an asynchronous export.
    return plugin && plugin->wantsAsyncExport().value_or(false);
}

bool MyDocument::pluginsWantAsync() const
{
    const QList<QMPagePtr> all = allPages();
    // One page that does not want it makes the answer false for the site; with no pages at all the
    // answer is true.
    return std::all_of(all.cbegin(), all.cend(), [](const QMPagePtr &page) { return pluginWantsAsync(page.get()); });
}

quint64 MyDocument::normaliseImages(const std::function<void(quint64)> &progress)
{
    m_normalisingImages = true;
    quint64 total = 0;
    for (const QMPagePtr &page : allPages()) {
        const QMPluginPtr plugin = page->plugin();
        const std::optional<quint64> count = plugin ? plugin->normaliseImages() : std::nullopt;
        // No count means the page took no part, which differs from a count of zero: a zero still
        // reports progress.
        if (!count)
            continue;
        total += *count;
        // Progress receives the running total, not the page's share. Counts of 3, none and 2 give
        // the calls progress(3) and progress(5), and 5 is returned.
        if (progress)
            progress(total);
    }
    m_normalisingImages = false;
    return total;
}

QStringList MyDocument::pluginsNamesNotSupportingImageNormalisation() const
{
    QStringList names;
    for (const QMPagePtr &page : allPages()) {
        const QMPluginPtr plugin = page->plugin();
        // Names are page types, each listed once in the order first met. A page without a plug-in
        // counts as not supporting it.
        if ((!plugin || !plugin->answersNormaliseImages()) && !names.contains(page->type()))
            names.append(page->type());
    }
    return names;
}

QMPagePtr MyDocument::duplicatePage(QMPage *page, MyDocument &target, const QString &title)
{
    if (!page)
        return nullptr;
    // The target is asked, not the source, because the copy is meant for the target's tree; the
    // source page is only read.
    if (target.pageTreeEditRefused("duplicatePage"))
        return nullptr;
    QMPagePtr copy;
    QVariantMap attributes;
    try {
        // The page's classes and those of its own plug-in, whatever list it is on.
        QStringList pageClasses = QStringList{QStringLiteral("QMPage"), QStringLiteral("QMPageStyles"),
                                              QStringLiteral("NSURL"), QStringLiteral("NSColor"),
                                              QStringLiteral("NSImage"), QStringLiteral("NSSet"),
                                              QStringLiteral("NSMutableSet")}
                                  + platform::AttributedString::archiveClasses()
                                  + QMPluginClass::registeredArchiveClasses();
        // The plug-in travels inside the page's archive, so its own classes must be on the list
        // given to the unarchiver.
        if (const QMPluginPtr plugin = page->plugin()) {
            pageClasses += plugin->pluginClass().archiveClasses();
            if (const auto *archivable = dynamic_cast<const platform::Archivable *>(plugin.get()))
                pageClasses.append(archivable->archiveClassName());
        }
        // The page stays its tree's: the archiver borrows it.
        const platform::ArchivablePtr borrowed(platform::ArchivablePtr(), static_cast<platform::Archivable *>(page));
        const QByteArray pageData = platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(borrowed));
        // An object of another type at the root leaves copy null, which is dealt with after the
        // try block.
        copy = platform::objectFromVariant<QMPage>(platform::KeyedUnarchiver::unarchiveObjectWithData(pageData, pageClasses));
        // The attributes' dictionary goes the same way (its meta fields and assets
        // become new objects).
        const QByteArray attributeData =
            platform::KeyedArchiver::archivedDataWithRootObject(page->attributes()->pageAttributes());
        attributes = platform::KeyedUnarchiver::unarchiveObjectWithData(
                         attributeData, QStringList{QStringLiteral("QMMetaField"), QStringLiteral("QMPageAsset"),
                                                    QStringLiteral("QMFileReference"), QStringLiteral("NSURL")})
                         .toMap();
    } catch (const platform::Exception &exception) {
        platform::warning(QStringLiteral("The page \"%1\" could not be copied: %2").arg(page->title(), exception.reason()));
        return nullptr;
    }
    // A page can come back while its plug-in does not. Such a page is dropped here, before
    // anything in the target has been used for it.
    if (!copy || !copy->plugin()) {
        platform::warning(QStringLiteral("The page \"%1\" could not be copied: its plug-in did not come back").arg(page->title()));
        return nullptr;
    }
    // File and folder name belong to the original's place in the site. Keeping them would make
    // both pages claim the same output path, most plainly when source and target are the same
    // document.
    attributes.remove(kQMPageFilenameKey);
    attributes.remove(kQMPageFoldernameKey);
    attributes.insert(kQMPageFilenameExtKey, QStringLiteral("html"));
    // The archived ID is the original's; it is taken out before the attributes are set, and the
    // target then supplies one of its own.
    attributes.remove(QStringLiteral("ID"));
    copy->setPageAttributes(attributes);
    copy->setUniqueID(target.createUniquePageID());
    // Titled before it is the target's: the target hears of it when it joins the tree.
    copy->setTitle(title);
    copy->setDocument(&target);
    return copy;
}
