/*
 * Holds a site's pages and settings and answers questions about pages by identifier, position and
 * path. Lookups share one cache, rebuilt when the structure generation or the tree object changes;
 * the layout table sits in the same cache and follows a second generation. The path and identifier
 * queries meant for workers ask the export snapshot first when they are off the main thread,
 * because the cache is filled without a lock. Adding, replacing, removing and moving pages first
 * asks whether the tree may be edited, then announces the change around the edit.
 */
#include "QMDocument.h"

#include "QMSiteSnapshot.h"
#include "QMSiteSupport.h"

#include "FHUUID.h"
#include "QMMediaExport.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <algorithm>

namespace {

// Adding and replacing announce "pages"; removing, reparenting and reordering announce "allPages".
// An observer that wants both kinds must watch both keys.
const QString kPagesKey = QStringLiteral("pages");
const QString kAllPagesKey = QStringLiteral("allPages");
const QString kImageExportFormatKey = QStringLiteral("Format");
const QString kImageExportQualityKey = QStringLiteral("Quality");

}  // namespace

QMDocument::QMDocument(QObject *parent) : QObject(parent), m_siteLayout(QMSiteLayout::siteLayoutWithDocument(this)) {}

QMDocument::~QMDocument()
{
    // Pages outlive nothing of ours: let them go before the layout and model.
    m_caches = PageCaches();
}

// --- What plug-ins and the kit ask ------------------------------------------------------

QWidget *QMDocument::window() const
{
    return m_documentWindow;
}

void QMDocument::setDocumentWindow(QWidget *window)
{
    m_documentWindow = window;
}

QString QMDocument::UUIDString() const
{
    // Made on the first request and stored, so later calls answer the same identifier. The
    // const_cast allows that from a const query, and updateChangeCount is not called, as asking is
    // not an edit.
    QString guid = m_model.guid();
    if (guid.isEmpty()) {
        // The "::" picks the free function; without it this method would call itself.
        guid = ::UUIDString();
        const_cast<QMDocumentModel &>(m_model).setGuid(guid);
    }
    return guid;
}

std::optional<QString> QMDocument::fileNameOrSaveToFileName() const
{
    // During a Save As or Save To, pages write for the destination.
    if (m_saving && !m_saveToFileName.isEmpty())
        return m_saveToFileName;
    // With a document at "/a" being saved to "/b", pages get "/b" while m_saving is set and "/a"
    // otherwise. A document without a path falls back to the remembered destination, and without
    // that there is no answer.
    if (!m_documentPath.isEmpty())
        return m_documentPath;
    if (!m_saveToFileName.isEmpty())
        return m_saveToFileName;
    return std::nullopt;
}

void QMDocument::beginSaveOperation(const QString &destination, bool remembered)
{
    // A destination that is not to be remembered clears the old one, so fileNameOrSaveToFileName
    // keeps giving the document's own path during that save.
    m_saveToFileName = remembered ? destination : QString();
    m_saving = true;
}

std::shared_ptr<const QMSiteSnapshot> QMDocument::workerSnapshot() const
{
    // Null on the main thread, and on a worker when no snapshot is set; the callers then go on to
    // the live document.
    return platform::MainThread::isCurrent() ? nullptr : exportSnapshot();
}

QM40Page *QMDocument::pageFromUniqueID(const QString &uniqueID) const
{
    if (const auto snapshot = workerSnapshot())
        return snapshot->pageFromUniqueID(uniqueID);
    return pageForUniqueID(uniqueID);
}

QMPageMenu QMDocument::pageMenuItems(const QVariant &parent) const
{
    // An invalid parent asks for the top level. A value that is not a page, or is a page of
    // another document, gives an empty menu.
    if (!parent.isValid())
        return QMPageTree::pageMenuLevel(tree()->pages());
    const auto *page = qobject_cast<const QMPage *>(parent.value<QObject *>());
    return page && page->document() == this ? QMPageTree::pageSubmenu(*page) : QMPageMenu();
}

std::optional<QString> QMDocument::pathFromPage(const QVariantMap &fromToCorrection, bool cruftlessLinks) const
{
    if (const auto snapshot = workerSnapshot())
        return snapshot->pathFromPage(fromToCorrection, cruftlessLinks);
    const QMPage *to = pageForUniqueID(fromToCorrection.value(QStringLiteral("to")).toString());
    const QMPage *from = pageForUniqueID(fromToCorrection.value(QStringLiteral("from")).toString());
    // A missing key reads as an empty identifier, so it ends here like an unknown page. A missing
    // correction reads as 0.
    if (!to || !from)
        return std::nullopt;
    const qint64 correction = fromToCorrection.value(QStringLiteral("correction")).toLongLong();
    return QMSiteSupport::percentEncodedPath(m_siteLayout->pathToPage(to, from, *this, correction, true, cruftlessLinks));
}

std::optional<QString> QMDocument::pageFilesFolderName(const QString &uniqueID) const
{
    if (const auto snapshot = workerSnapshot())
        return snapshot->pageFilesFolderName(uniqueID);
    const QMPage *page = pageForUniqueID(uniqueID);
    if (!page)
        return std::nullopt;
    const qsizetype position = layoutIndexOfPage(page);
    if (position < 0)
        return std::nullopt;
    // Uses a position in the page list as a row of the layout table, which relies on build()
    // keeping the order of the pages it is given.
    return layoutTable().pages()[position].filesFolderName;
}

std::optional<QString> QMDocument::pathFromPage(const QVariantMap &fromToCorrection) const
{
    // Takes the link style from the site layout, for callers that do not choose one.
    return pathFromPage(fromToCorrection, m_siteLayout->cruftlessLinks());
}

std::optional<QString> QMDocument::pathFromPageTo(const QString &from, const QString &to) const
{
    return pathFromPage({{QStringLiteral("from"), from}, {QStringLiteral("to"), to}, {QStringLiteral("correction"), 0}});
}

// --- The pages ---------------------------------------------------------------------------

QList<QMPagePtr> QMDocument::pages() const
{
    return tree()->pages();
}

QVariantList QMDocument::pagesValue() const
{
    QVariantList list;
    for (const QMPagePtr &page : pages())
        list.append(QMSiteSupport::objectValue(page.get()));
    return list;
}

void QMDocument::setPages(const QList<QMPagePtr> &)
{
    // The new list is ignored: the page tree changes through addPage, replacePage, removePage and
    // the moving methods, which check and announce the edit.
    platform::log(QStringLiteral("setPages: called on QMDocument illegally"));
}

void QMDocument::refreshPageCaches() const
{
    // Read before the walk, so a change made during it leaves an older number in the cache and the
    // next call rebuilds.
    const quint64 structure = QMSiteGeneration::structure();
    // The tree is compared as well, since a different tree object needs a new cache even when the
    // number is the same.
    if (m_caches.structure == structure && m_caches.tree == tree())
        return;
    PageCaches fresh;
    fresh.structure = structure;
    fresh.tree = tree();
    fresh.allPages = tree()->allPages();
    fresh.byID.reserve(fresh.allPages.size());
    fresh.position.reserve(fresh.allPages.size());
    for (qsizetype i = 0; i < fresh.allPages.size(); ++i) {
        QMPage *page = fresh.allPages[i].get();
        // With duplicates the first page in outline order wins, as a walk would find it.
        const QString identifier = page->uniqueID();
        if (!fresh.byID.contains(identifier))
            fresh.byID.insert(identifier, page);
        // Both maps hold plain pointers; the allPages list in the same struct holds the page
        // handles, so the three must be replaced together.
        fresh.position.insert(page, i);
    }
    // Replacing the whole struct also drops the old layout table, so new positions are not looked
    // up in rows built from old pages.
    m_caches = std::move(fresh);
}

QList<QMPagePtr> QMDocument::allPages() const
{
    refreshPageCaches();
    // Returned by value, so a caller's loop keeps its own list when something inside it makes the
    // cache refresh.
    return m_caches.allPages;
}

QMPage *QMDocument::pageForUniqueID(const QString &uniqueID) const
{
    refreshPageCaches();
    // Null for an unknown identifier.
    return m_caches.byID.value(uniqueID);
}

QString QMDocument::createUniquePageID() const
{
    refreshPageCaches();
    // Takes the lowest free number: with page0, page1 and page3 in use it answers "page2". Nothing
    // is reserved, so a second call before the page is added gives the same name.
    for (qint64 number = 0;; ++number) {
        const QString candidate = QStringLiteral("page%1").arg(number);
        if (!m_caches.byID.contains(candidate))
            return candidate;
    }
}

bool QMDocument::pageTreeEditRefused(const char *operation) const
{
    // True means refused, so callers leave at once, before they announce or change anything.
    if (canEditPageTree())
        return false;
    platform::log(QStringLiteral("%1: the pages cannot change while the site is being exported").arg(QLatin1String(operation)));
    return true;
}

bool QMDocument::setIndex(QMPage *page)
{
    QMPage *old = index();
    // Setting the present index again answers false, just like a refusal: the result tells whether
    // the index changed.
    if (page == old)
        return false;
    if (pageTreeEditRefused("setIndex"))
        return false;
    if (page && page->parent()) {
        platform::warning(QStringLiteral("The index page must be a top-level page; \"%1\" has a parent")
                              .arg(page->title()));
        return false;
    }
    const bool loading = loadingDocument();
    // Read before the old page's filename is cleared below, since it is handed on to the new page.
    // Without an old index this comes to "index.html".
    const QString filename =
        old ? old->attributes()->storedValue(kQMPageFilenameKey).toString() : siteIndexFilename();
    if (old)
        old->attributes()->setFilename(QString(QLatin1String("")));
    // A null page is allowed and leaves the site without an index.
    tree()->setIndex(page);
    // While loading, the page keeps the filename it came with.
    if (page && !loading)
        page->attributes()->setFilename(filename);
    updateChangeCount();
    // Filenames have just moved between pages, so the links in other pages may be out of date.
    if (!loading)
        markAllPagesAsChanged();
    return true;
}

QString QMDocument::siteIndexFilename() const
{
    const QMPage *page = index();
    const QString filename = page ? page->attributes()->filename() : QString();
    // Covers both a site without an index page and an index page with an empty filename.
    return filename.isEmpty() ? QStringLiteral("index.html") : filename;
}

QString QMDocument::siteIndexFilenameOverriddenForPage(const QMPage *page) const
{
    const QString filename = siteIndexFilename();
    if (!page)
        return filename;
    const QString extension = page->attributes()->storedValue(kQMPageFilenameExtKey).toString();
    // With "index.html", a stored extension "html" or none leaves the name alone, while "php"
    // sends it through adjustImagePath.
    if (extension.isEmpty() || QMMediaExport::pathExtension(filename) == extension)
        return filename;
    return QMMediaExport::adjustImagePath(filename, extension);
}

QVariant QMDocument::objectForPathComponent(const QString &component) const
{
    // Looks at top-level pages only; a child page's identifier finds nothing here, unlike in
    // pageForUniqueID.
    for (const QMPagePtr &page : pages())
        if (page->uniqueID() == component)
            return QMSiteSupport::objectValue(page.get());
    return QVariant();
}

bool QMDocument::addPage(const QMPagePtr &page, QMPage *after)
{
    if (pageTreeEditRefused("addPage"))
        return false;
    willChangeValueForKey(kPagesKey);
    tree()->addPage(page, after);
    // The first page of a site becomes its index. The count is taken after the edit, and setIndex
    // runs before didChange, so observers told then find the index in place.
    if (allPages().size() == 1)
        setIndex(page.get());
    didChangeValueForKey(kPagesKey);
    return true;
}

bool QMDocument::replacePage(QMPage *page, const QMPagePtr &replacement)
{
    if (pageTreeEditRefused("replacePage"))
        return false;
    // Noted before the swap, because afterwards the tree no longer holds the page to compare with.
    const bool wasIndex = page && page == index();
    willChangeValueForKey(kPagesKey);
    tree()->replacePage(page, replacement);
    if (allPages().size() == 1 || wasIndex)
        setIndex(replacement.get());
    didChangeValueForKey(kPagesKey);
    return true;
}

bool QMDocument::removePage(QMPage *page, bool andChildren)
{
    if (pageTreeEditRefused("removePage"))
        return false;
    willChangeValueForKey(kAllPagesKey);
    tree()->removePage(page, andChildren);
    didChangeValueForKey(kAllPagesKey);
    return true;
}

bool QMDocument::reparent(QMPage *page, QMPage *parent, bool clearManifest)
{
    static const char *const kFunction = "-[MyDocument(Private) com_qmxp_reparent:parent:clearManifest:]";
    // Covers a top-level page asked to move to the top level too, as both parents are then null.
    // Nothing is logged, since nothing is wrong.
    if (!page || page->parent() == parent)
        return false;
    if (pageTreeEditRefused("reparent"))
        return false;
    // setIndex accepts only top-level pages, and this keeps the same rule from the other side.
    if (parent && page == index()) {
        platform::log(QStringLiteral("%1 - attempt to make index page the child of another page").arg(QLatin1String(kFunction)));
        return false;
    }
    // Putting a page below itself or one of its descendants would cut the branch off the tree in a
    // closed ring.
    if (parent && (parent == page || parent->isDescendedFrom(page))) {
        platform::log(QStringLiteral("%1 - attempt to add a page to its own child").arg(QLatin1String(kFunction)));
        return false;
    }
    willChangeValueForKey(kAllPagesKey);
    tree()->reparent(page, parent);
    if (clearManifest)
        page->setManifest(std::nullopt);
    didChangeValueForKey(kAllPagesKey);
    return true;
}

bool QMDocument::setRootPageIndex(QMPage *page, quint64 index)
{
    if (!page || page->parent())
        return false;
    if (pageTreeEditRefused("setRootPageIndex"))
        return false;
    // A copy of the list: the tree is unchanged until set_pages hands the new order back.
    QList<QMPagePtr> topLevel = pages();
    const auto found = std::find_if(topLevel.cbegin(), topLevel.cend(), [page](const QMPagePtr &p) { return p.get() == page; });
    const qsizetype current = found == topLevel.cend() ? -1 : found - topLevel.cbegin();
    if (current < 0)
        return false;
    // The index is a gap in the list as it stands before the move; taking out a page in front of
    // that gap shifts it down by one. In A B C D, moving A to 2 becomes 1 and gives B A C D, with
    // A before C as asked. Moving D to 1 needs no shift and gives A D B C. The unsigned value
    // cannot wrap here, being greater than current.
    if (quint64(current) < index)
        --index;
    // One page is taken out before the insertion, so size minus one is the end of the list; a
    // larger index means last.
    index = std::min<quint64>(index, quint64(topLevel.size() - 1));
    // Already in place: counts as success, without announcing a change.
    if (quint64(current) == index)
        return true;
    willChangeValueForKey(kAllPagesKey);
    // takeAt runs before the insertion, being its argument, so the index refers to the shortened
    // list.
    topLevel.insert(qsizetype(index), topLevel.takeAt(current));
    tree()->set_pages(topLevel);
    didChangeValueForKey(kAllPagesKey);
    return true;
}

bool QMDocument::setChildIndex(QMPage *page, quint64 index)
{
    if (!page || !page->parent())
        return false;
    if (pageTreeEditRefused("setChildIndex"))
        return false;
    willChangeValueForKey(kAllPagesKey);
    // Clamping and shifting of the index are left to the parent page; setRootPageIndex does them
    // itself because top-level pages have no parent.
    page->parent()->setChildIndex(page, index);
    didChangeValueForKey(kAllPagesKey);
    return true;
}

void QMDocument::reorderPages()
{
    QList<QMPagePtr> topLevel = pages();
    // Stable, so pages with equal saved indexes keep their present order.
    std::stable_sort(topLevel.begin(), topLevel.end(),
                     [](const QMPagePtr &a, const QMPagePtr &b) { return a->savedIndex() < b->savedIndex(); });
    tree()->set_pages(topLevel);
    // The top level is set first, then each page sorts its own children, which covers all levels.
    // allPages answers a copy, so the sorting does not disturb this loop.
    for (const QMPagePtr &page : allPages())
        page->sortChildrenBySavedIndex();
}

// --- Site settings -------------------------------------------------------------------------

void QMDocument::setDocumentPath(const QString &path)
{
    if (path == m_documentPath)
        return;
    // Stored before the pages are told, because a page that asks fileNameOrSaveToFileName can be
    // answered from it.
    m_documentPath = path;
    for (const QMPagePtr &page : allPages())
        page->updateAssetsReferencePath();
}

QMPageAttributesPtr QMDocument::defaultPageAttributes() const
{
    QMPageAttributesPtr defaults = m_model.defaultPageAttributes();
    if (!defaults) {
        defaults = QMPageAttributes::defaultPageAttributesObject();
        // Stored at once, so that later calls get the same object and changes made through it, as
        // in defaultSiteVariationsFlags, are kept.
        const_cast<QMDocumentModel &>(m_model).setDefaultPageAttributes(defaults);
    }
    return defaults;
}

void QMDocument::setDefaultPageAttributes(const QMPageAttributesPtr &attributes)
{
    // Compares the objects, not their contents: an equal but separate object is still taken over.
    if (attributes == m_model.defaultPageAttributes())
        return;
    m_model.setDefaultPageAttributes(attributes);
    if (attributes)
        attributes->setDocument(this);
}

QSet<QString> QMDocument::defaultSiteVariationsFlags()
{
    const QMSiteThemePtr site = theme();
    if (!site)
        return {};
    const QMPageAttributesPtr defaults = defaultPageAttributes();
    QVariantMap variations = defaults->styleVariations().value_or(QVariantMap());
    const QString title = site->themeTitle();
    // Choices are kept per theme title. The first request for a theme stores the variations it
    // enables itself; later requests answer what is stored, so a change of theme and back keeps
    // the user's choices.
    if (!variations.contains(title)) {
        variations.insert(title, QVariant::fromValue(site->styleVariationEnabledPaths()));
        defaults->replaceStyleVariations(variations);
    }
    return QMSiteSupport::pathSet(variations.value(title));
}

QVariantMap QMDocument::defaultSiteColourVariations()
{
    const QMSiteThemePtr site = theme();
    if (!site)
        return {};
    const QMPageAttributesPtr defaults = defaultPageAttributes();
    QVariantMap colours = defaults->colourVariations().value_or(QVariantMap());
    const QString title = site->themeTitle();
    // Same scheme as for the variations, but a theme starts with an empty map and so without any
    // colour of its own stored.
    if (!colours.contains(title)) {
        colours.insert(title, QVariantMap());
        defaults->replaceColourVariations(colours);
    }
    return colours.value(title).toMap();
}

void QMDocument::setTheme(const QMSiteThemePtr &siteTheme)
{
    if (siteTheme == m_model.siteTheme())
        return;
    // Stored before siteThemeChanged, so whatever reacts there finds the new theme.
    m_model.setSiteTheme(siteTheme);
    siteThemeChanged();
}

QString QMDocument::siteBaseURL() const
{
    const QString url = m_model.siteBaseURL();
    // Callers get an empty string for an unset address, never a null one.
    return url.isNull() ? QString(QLatin1String("")) : url;
}

void QMDocument::setSiteBaseURL(const QString &url)
{
    const QString newURL = url.isNull() ? QString(QLatin1String("")) : url;
    // Qt treats a null and an empty string as equal, so the second test is needed: setting an
    // empty address where none was stored yet is a change and gets written.
    if (newURL == m_model.siteBaseURL() && !m_model.siteBaseURL().isNull())
        return;
    m_model.setSiteBaseURL(newURL);
    updateChangeCount();
    if (!loadingDocument())
        markAllPagesAsChanged();
}

void QMDocument::setSiteTitle(const QString &title)
{
    // This setter and those down to setUseSiteSlogan differ in the pair of model members they
    // pass, so both members of a pair must belong to the same setting.
    changeSetting(title, &QMDocumentModel::siteTitle, &QMDocumentModel::setSiteTitle);
}

void QMDocument::setSiteGoogleAnalyticsCode(const QString &code)
{
    changeSetting(code, &QMDocumentModel::siteGoogleAnalyticsCode, &QMDocumentModel::setSiteGoogleAnalyticsCode);
}

void QMDocument::setSiteCopyright(const QString &copyright)
{
    changeSetting(copyright, &QMDocumentModel::siteCopyright, &QMDocumentModel::setSiteCopyright);
}

void QMDocument::setSiteContactText(const QString &text)
{
    changeSetting(text, &QMDocumentModel::siteContactText, &QMDocumentModel::setSiteContactText);
}

void QMDocument::setUseSiteTitle(bool use)
{
    changeSetting(use, &QMDocumentModel::useSiteTitle, &QMDocumentModel::setUseSiteTitle);
}

void QMDocument::setUseSiteCopyright(bool use)
{
    changeSetting(use, &QMDocumentModel::useSiteCopyright, &QMDocumentModel::setUseSiteCopyright);
}

void QMDocument::setUseSiteSlogan(bool use)
{
    changeSetting(use, &QMDocumentModel::useSiteSlogan, &QMDocumentModel::setUseSiteSlogan);
}

void QMDocument::setImageExportSettings(const QVariantMap &settings)
{
    const QVariantMap old = m_model.imageExportSettings();
    if (settings == old)
        return;
    // Format and quality go through their setters, which count their changes.
    QVariantMap stored = settings;
    // The old format and quality are put back, or taken out if there were none, because the
    // setters compare with the stored value: had the new one been stored already, they would see
    // no difference and count nothing. If only the format differs, the quality setter returns
    // early and the count rises by one.
    for (const QString &key : {kImageExportFormatKey, kImageExportQualityKey}) {
        if (old.contains(key))
            stored.insert(key, old.value(key));
        else
            stored.remove(key);
    }
    m_model.setImageExportSettings(stored);
    setImageExportQuality(settings.value(kImageExportQualityKey).toString());
    setImageExportFormat(settings.value(kImageExportFormatKey).toString());
}

QString QMDocument::imageExportFormat() const
{
    return m_model.imageExportSettings().value(kImageExportFormatKey).toString();
}

void QMDocument::setImageExportFormat(const QString &format)
{
    // An absent key reads as an empty string, so the contains() test lets an empty format be
    // stored the first time.
    if (format == imageExportFormat() && m_model.imageExportSettings().contains(kImageExportFormatKey))
        return;
    m_model.setImageExportSetting(kImageExportFormatKey, format);
    updateChangeCount();
}

QString QMDocument::imageExportQuality() const
{
    return m_model.imageExportSettings().value(kImageExportQualityKey).toString();
}

void QMDocument::setImageExportQuality(const QString &quality)
{
    // Same test as for the format: an absent quality and an empty one are told apart.
    if (quality == imageExportQuality() && m_model.imageExportSettings().contains(kImageExportQualityKey))
        return;
    m_model.setImageExportSetting(kImageExportQualityKey, quality);
    updateChangeCount();
}

QString QMDocument::pageLocationInDefaultExportLocation(const QMPage *page) const
{
    // The path runs from the index page to this page and is put below the default export folder.
    // Both values go in with one arg() call, so a percent sign in the folder's name is not taken
    // for a place to fill.
    return QStringLiteral("%1/%2").arg(m_model.siteDefaultExportDestination(),
                                       m_siteLayout->pathToPage(page, index(), *this, false, false));
}

// --- Changes ---------------------------------------------------------------------------------

void QMDocument::updateChangeCount()
{
    ++m_changeCount;
}

qsizetype QMDocument::markAllPagesAsChanged(bool changed, const QMPage *except)
{
    qsizetype count = 0;
    m_markingPages = true;
    for (const QMPagePtr &page : allPages()) {
        // Pages already in the wanted state are neither touched nor counted.
        if (page.get() == except || page->attributes()->changed() == changed)
            continue;
        page->attributes()->setChanged(changed);
        ++count;
    }
    // The flag is up just for the loop; pagesMarked then reports the total once, also when it is
    // 0.
    m_markingPages = false;
    pagesMarked(count);
    return count;
}

// --- Snapshots -------------------------------------------------------------------------------

std::shared_ptr<const QMSiteSnapshot> QMDocument::makeSnapshot() const
{
    // Making a snapshot does not put it into use; workers see it after setExportSnapshot.
    return QMSiteSnapshot::make(*this);
}

void QMDocument::setExportSnapshot(std::shared_ptr<const QMSiteSnapshot> snapshot)
{
    // Workers fetch the pointer through exportSnapshot while the main thread may replace it, so
    // both sides take this lock.
    std::lock_guard lock(m_snapshotMutex);
    m_exportSnapshot = std::move(snapshot);
}

std::shared_ptr<const QMSiteSnapshot> QMDocument::exportSnapshot() const
{
    std::lock_guard lock(m_snapshotMutex);
    // The caller's copy shares ownership, so a worker can finish with its snapshot even when
    // another has been set meanwhile.
    return m_exportSnapshot;
}

// --- The layout table --------------------------------------------------------------------------

const QMLayoutTable &QMDocument::layoutTable() const
{
    // Comes first, as it may replace the page list that the table is built from.
    refreshPageCaches();
    // Read before building, so a layout change during the build causes another one at the next
    // call.
    const quint64 layout = QMSiteGeneration::layout();
    if (!m_caches.tableBuilt || m_caches.layout != layout) {
        m_caches.table = QMLayoutTable::build(m_caches.allPages, *this);
        m_caches.layout = layout;
        m_caches.tableBuilt = true;
    }
    // A reference into the cache: a later refresh or rebuild replaces what it refers to, so it
    // must not be held across edits.
    return m_caches.table;
}

QMPage *QMDocument::pageAtLayoutIndex(qsizetype index) const
{
    refreshPageCaches();
    // The inverse of layoutIndexOfPage; an index out of range, including its -1, gives null.
    return index >= 0 && index < m_caches.allPages.size() ? m_caches.allPages[index].get() : nullptr;
}

qsizetype QMDocument::layoutIndexOfPage(const QMPage *page) const
{
    refreshPageCaches();
    // A page that is not in the tree, or null, gives -1, which callers must test before indexing
    // the table.
    return m_caches.position.value(page, -1);
}
