/*
 * Ties a plug-in, its attributes, its styles and its child pages together as one node of a site's
 * page tree. Children are owned through shared pointers while the parent link is a raw back
 * pointer, so edits to the tree must keep both sides in step and then bump QMSiteGeneration. The
 * unique ID lives in the plug-in, not in the page. The plug-in pointer and the export results each
 * have a mutex, and readers get copies taken under it. Changes to observed values are wrapped in
 * willChangeValueForKey and didChangeValueForKey, which also announce the keys computed from them.
 */
#include "QMPage.h"

#include "QMDocument.h"
#include "QMMetaField.h"
#include "QMPageAsset.h"
#include "QMSiteSupport.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/NotificationCenter.h"

#include <QWidget>

#include <algorithm>

namespace {

// These strings are archive keys, change keys or both: kThemeName, for one, names the archived
// value and the announced property. Renaming one therefore affects pages already saved as well as
// listeners.
const QString kTitle = QStringLiteral("title");
const QString kPlugin = QStringLiteral("plugin");
const QString kUniqueID = QStringLiteral("uniqueID");
const QString kManifest = QStringLiteral("manifest");
const QString kButtonName = QStringLiteral("buttonName");
const QString kStyles = QStringLiteral("styles");
const QString kThemeName = QStringLiteral("themeName");
const QString kStyleName = QStringLiteral("mostRecentlySelectedStyleName");
const QString kErrorsAndWarnings = QStringLiteral("errorsAndWarnings");
const QString kUntidiedHTML = QStringLiteral("untidiedHTML");
const QString kTidiedHTML = QStringLiteral("tidiedHTML");
const QString kExternalAssets = QStringLiteral("ExternalAssets");

// Registered when the library loads, so that page archives decode.
const bool kRegisteredAtLoad = (QMPage::registerArchiving(), true);

// The lookup is one level deep, since the announcing methods don't recurse. That is why the
// errorsAndWarnings list names the attributed keys itself instead of reaching them through the two
// HTML keys. The lists are function statics, so the returned reference stays valid.
const QStringList &derivedKeys(const QString &key)
{
    static const QStringList none;
    static const QStringList ofErrors{kTidiedHTML, kUntidiedHTML, QStringLiteral("untidiedAttributedHTML"),
                                      QStringLiteral("tidiedAttributedHTML")};
    static const QStringList ofUntidied{QStringLiteral("untidiedAttributedHTML")};
    static const QStringList ofTidied{QStringLiteral("tidiedAttributedHTML")};
    static const QStringList ofTheme{QStringLiteral("theme"), QStringLiteral("theme.themeTitle")};
    if (key == kErrorsAndWarnings)
        return ofErrors;
    if (key == kUntidiedHTML)
        return ofUntidied;
    if (key == kTidiedHTML)
        return ofTidied;
    if (key == kThemeName)
        return ofTheme;
    return none;
}

// Nullness is compared besides the instance, so a missing string and an empty one never count as
// the same.
bool sameStored(const QString &a, const QString &b)
{
    return QMSiteSupport::sameInstance(a, b) && a.isNull() == b.isNull();
}

// Keeps "no value" apart from "" in the archive: null becomes an invalid QVariant, an empty string
// stays a string.
QVariant stringOrNil(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

QString decodedString(platform::KeyedUnarchiver &coder, const QString &key)
{
    return QMSiteSupport::decodedString(coder, key, QStringLiteral("the page's \"%1\"").arg(key));
}

}  // namespace

QMPage::QMPage() = default;

QMPage::~QMPage()
{
    // The views are released while the page still holds the plug-in. The registry entry is removed
    // only if it still points here, because the same plug-in may since have been recorded for
    // another page.
    if (m_plugin) {
        m_plugin->releaseViews();
        if (QMPageForPlugin(m_plugin.get()) == this)
            QMRemovePageForPlugin(m_plugin.get());
    }
    QMSiteGeneration::structureChanged();
}

QMPagePtr QMPage::withPluginClass(const QMPluginClass &pluginClass, QMDocument *document)
{
    return withPlugin(pluginClass.create(document), document);
}

QMPagePtr QMPage::withPlugin(const QMPluginPtr &plugin, QMDocument *document)
{
    // A plug-in class that fails to create an instance ends up here through withPluginClass, so
    // callers of either factory must expect a null page.
    if (!plugin)
        return nullptr;
    QMPagePtr page(new QMPage);
    page->m_plugin = plugin;
    // The plug-in is registered before it receives the document, so that a lookup of its page can
    // already succeed during setDocument.
    page->recordForPlugin();
    page->setDocument(document);
    // Starts with an empty list rather than none, so allChildren() on a new page gives an empty
    // list and not nullopt.
    page->m_children.emplace();
    // Built after setDocument, so the attributes are created for a page whose document is already
    // set.
    page->m_attributes = std::make_shared<QMPageAttributes>(page.get());
    page->m_manifest = QVariantMap();
    page->m_styles = std::make_shared<QMPageStyles>(page.get());
    page->m_mostRecentlySelectedStyleName = QMSiteSupport::localised(QStringLiteral("ThemeDefaultMenuItem"));
    QMSiteGeneration::structureChanged();
    return page;
}

QMPagePtr QMPage::emptyPage()
{
    return QMPagePtr(new QMPage);
}

QMPagePtr QMPage::withCoder(platform::KeyedUnarchiver &coder)
{
    // Decoding runs on the main thread while the calling thread waits, which is what makes
    // capturing the coder by reference valid. Document, parent and children are not read here; the
    // caller has to link the page afterwards.
    return platform::MainThread::invokeAndWait([&coder] {
        QMPagePtr page = emptyPage();
        // Goes through the setter, so an archived page without a title gets "". The button and
        // theme names below are assigned directly, stay null when absent and announce nothing.
        page->setTitle(decodedString(coder, kTitle));
        const QVariant pluginValue = coder.decodeObject(kPlugin);
        // A missing plug-in is accepted and leaves the page without one; an object of the wrong
        // kind fails the decoding.
        if (pluginValue.isValid()) {
            const auto plugin = std::dynamic_pointer_cast<QMPluginProtocol>(platform::objectFromVariant(pluginValue));
            if (!plugin)
                coder.failWithReason(QStringLiteral("the page's plug-in is not a page plug-in"));
            page->m_plugin = plugin;
            page->recordForPlugin();
        }
        if (auto styles = coder.decodeObjectOfClass<QMPageStyles>(kStyles)) {
            // Decoded styles don't know their page until they are told, unlike the ones created in
            // the other branch.
            styles->setPage(page.get());
            page->m_styles = styles;
        } else {
            page->m_styles = std::make_shared<QMPageStyles>(page.get());
        }
        const QVariant manifest = coder.decodeObject(kManifest);
        if (manifest.isValid()) {
            if (manifest.typeId() != QMetaType::QVariantMap)
                coder.failWithReason(QStringLiteral("the page's manifest is not a dictionary"));
            page->m_manifest = manifest.toMap();
        }
        page->m_buttonName = decodedString(coder, kButtonName);
        page->m_themeName = decodedString(coder, kThemeName);
        // Attributes are not part of the page's archive, so a decoded page starts with new ones.
        page->m_attributes = std::make_shared<QMPageAttributes>(page.get());
        const QString uniqueID = decodedString(coder, kUniqueID);
        // The ID is kept by the plug-in, so this has to follow the plug-in's decoding; without a
        // plug-in the archived ID is dropped.
        if (!uniqueID.isNull() && page->m_plugin)
            page->m_plugin->setUniqueID(uniqueID);
        page->m_mostRecentlySelectedStyleName = decodedString(coder, kStyleName);
        return page;
    });
}

// --- Plug-in and identity -----------------------------------------------------------

std::shared_ptr<QMPluginProtocol> QMPage::plugin() const
{
    // The shared pointer is copied under the lock, so the caller's plug-in stays alive even if
    // setPlugin replaces it meanwhile. Methods that use it more than once keep one copy and so
    // work with a single plug-in throughout.
    std::lock_guard lock(m_pluginMutex);
    return m_plugin;
}

void QMPage::setPlugin(const QMPluginPtr &plugin)
{
    // Declared outside the locked block so that the last reference to the old plug-in is not
    // dropped while the mutex is held.
    QMPluginPtr old;
    {
        std::lock_guard lock(m_pluginMutex);
        old = m_plugin;
        m_plugin = plugin;
    }
    // Setting the same plug-in again keeps its entry, and an entry that by now names another page
    // is left alone.
    if (old && old != plugin && QMPageForPlugin(old.get()) == this)
        QMRemovePageForPlugin(old.get());
    // Reads the plug-in through plugin(), which takes the same mutex, so the call has to stay
    // outside the block above.
    recordForPlugin();
    QMSiteGeneration::structureChanged();
}

void QMPage::recordForPlugin()
{
    if (const QMPluginPtr current = plugin())
        SetQMPageForPlugin(this, current);
}

QString QMPage::uniqueID() const
{
    const QMPluginPtr current = plugin();
    return current ? current->uniqueID() : QString();
}

void QMPage::setUniqueID(const QString &uniqueID)
{
    // Without a plug-in there is nowhere to keep the ID and the value is discarded, though the
    // structure generation still moves on.
    if (const QMPluginPtr current = plugin())
        current->setUniqueID(uniqueID);
    QMSiteGeneration::structureChanged();
}

QM40Document *QMPage::document() const
{
    return m_document.data();
}

QMDocument *QMPage::siteDocument() const
{
    return m_document;
}

QObject *QMPage::documentObject() const
{
    return m_document.data();
}

void QMPage::setDocument(QMDocument *document)
{
    // The page's own link is set first, then the plug-in gets the window, the attributes get the
    // document and the plug-in gets the document last. A plug-in reacting to setDocument thus
    // finds the window and the attributes already updated. A null document clears the window too.
    m_document = document;
    const QMPluginPtr current = plugin();
    if (current)
        current->setDocumentWindow(document ? document->window() : nullptr);
    if (m_attributes)
        m_attributes->setDocument(document);
    if (current)
        current->setDocument(document);
    updateAssetsReferencePath();
    QMSiteGeneration::layoutChanged();
}

QString QMPage::type() const
{
    const QMPluginPtr current = plugin();
    return current ? current->pluginClass().pluginName().value_or(QString()) : QString();
}

QImage QMPage::icon() const
{
    const QMPluginPtr current = plugin();
    return current ? current->pluginClass().pluginIcon() : QImage();
}

QWidget *QMPage::view() const
{
    const QMPluginPtr current = plugin();
    return current ? current->userInteractionAndEditingView() : nullptr;
}

bool QMPage::hasOptionsAndConfigurationView() const
{
    const QMPluginPtr current = plugin();
    return current && current->optionsAndConfigurationView();
}

void QMPage::unloadPluginOnDocumentClose()
{
    if (const QMPluginPtr current = plugin())
        current->unloadPluginOnDocumentClose();
}

void QMPage::removeViewFromScreen()
{
    QWidget *editingView = view();
    if (editingView && editingView->parentWidget()) {
        // A parent widget deletes its children, so detaching the view keeps it from going down
        // with the window it was shown in. Hiding comes first because a widget without a parent is
        // a window of its own.
        editingView->hide();
        editingView->setParent(nullptr);
    }
}

QVariant QMPage::pluginValue() const
{
    return QVariant::fromValue(plugin());
}

// --- Titles and theme ---------------------------------------------------------------

QString QMPage::title() const
{
    return m_title;
}

void QMPage::setTitle(const QString &title)
{
    // A stored none never counts as the value given, so none becomes "" once.
    if (!m_title.isNull() && sameStored(title, m_title))
        return;
    // Null is stored as "", and from then on equal text is ignored. With nothing stored,
    // setTitle(null) stores "" and posts; a second setTitle(null) compares "" with "" and returns.
    const QString newTitle = title.isNull() ? QString(QLatin1String("")) : title;
    if (!m_title.isNull() && newTitle == m_title)
        return;
    m_title = newTitle;
    postExternalAttributeChanged();
}

void QMPage::setButtonName(const QString &buttonName)
{
    // Unlike setTitle, this compares instances and not text, and it doesn't turn null into "".
    if (QMSiteSupport::replaceUnlessSame(m_buttonName, buttonName))
        postExternalAttributeChanged();
}

void QMPage::setThemeName(const QString &themeName)
{
    // Follows the rules of setTitle: the first null becomes "" and is announced, equal text later
    // is not. The key change also covers "theme" and "theme.themeTitle", which depend on this
    // name.
    if (!m_themeName.isNull() && sameStored(themeName, m_themeName))
        return;
    const QString newName = themeName.isNull() ? QString(QLatin1String("")) : themeName;
    if (!m_themeName.isNull() && newName == m_themeName)
        return;
    willChangeValueForKey(kThemeName);
    m_themeName = newName;
    didChangeValueForKey(kThemeName);
    postAttributeChanged();
}

bool QMPage::pageUsesDefaultSiteTheme() const
{
    return m_themeName.isEmpty();
}

QMSiteThemePtr QMPage::theme() const
{
    // A name that matches no known theme falls through to the document's theme, just like an empty
    // name. The result is null when there is no document either.
    if (!m_themeName.isEmpty())
        if (QMSiteThemePtr own = QMSiteThemes::themeForName(m_themeName))
            return own;
    return m_document ? m_document->theme() : nullptr;
}

// Despite reading like a getter, this can write. If the dictionary has no entry for the current
// theme, the theme's own enabled paths are entered under its title and stored. With site defaults
// in use and a dictionary that knows only theme "A", asking under theme "B" adds "B" to the
// document's default attributes.
QSet<QString> QMPage::currentVariationsFlags(bool *fromSiteDefaults)
{
    if (fromSiteDefaults)
        *fromSiteDefaults = false;
    std::optional<QVariantMap> dictionary = m_attributes->styleVariationsForMode();
    const bool inSiteDefaults = m_attributes->styleVariationsMode() == 1;
    // The answer comes from the defaults unless both dictionaries are missing.
    if (inSiteDefaults && fromSiteDefaults && (dictionary || m_attributes->styleVariations()))
        *fromSiteDefaults = true;
    // The holder is where a new entry gets written back: the page's own attributes, or the
    // document's defaults when the dictionary came from there. Writing to the wrong one would copy
    // site-wide entries into the page or the reverse.
    std::shared_ptr<QMPageAttributes> holder = m_attributes;
    if (!dictionary) {
        // With no dictionary at all, an empty one is stored on the page itself, and the page stays
        // the holder even in site defaults mode.
        m_attributes->setStyleVariations(QVariantMap());
        dictionary = QVariantMap();
    } else if (inSiteDefaults && m_document) {
        holder = m_document->defaultPageAttributes();
    }
    const QMSiteThemePtr pageTheme = theme();
    if (!pageTheme)
        return {};
    const QString title = pageTheme->themeTitle();
    if (!dictionary->contains(title)) {
        dictionary->insert(title, QVariant::fromValue(pageTheme->styleVariationEnabledPaths()));
        holder->replaceStyleVariations(*dictionary);
    }
    return QMSiteSupport::pathSet(dictionary->value(title));
}

QVariantMap QMPage::currentColourVariations()
{
    std::optional<QVariantMap> colours = m_attributes->colourVariationsForMode();
    if (!colours) {
        // The empty map goes to the page's attributes, while the second read follows the mode
        // again. It can still find nothing if the mode points elsewhere, hence the repeated check.
        m_attributes->setColourVariations(QVariantMap());
        colours = m_attributes->colourVariationsForMode();
        if (!colours)
            return {};
    }
    const QMSiteThemePtr pageTheme = theme();
    if (!pageTheme)
        return {};
    const QString title = pageTheme->themeTitle();
    if (!colours->contains(title)) {
        // Colours start as an empty map for a theme seen for the first time, where the style flags
        // start from the theme's enabled paths. The write goes to the attributes the mode selects.
        colours->insert(title, QVariantMap());
        std::shared_ptr<QMPageAttributes> holder = m_attributes;
        if (m_attributes->styleVariationsMode() == 1 && m_document)
            holder = m_document->defaultPageAttributes();
        holder->replaceColourVariations(*colours);
    }
    return colours->value(title).toMap();
}

// --- Attributes, styles, assets ---------------------------------------------------

void QMPage::setPageAttributes(const QVariantMap &attributes)
{
    m_attributes->setPageAttributes(attributes);
    updateAssetsReferencePath();
}

void QMPage::setPageAttributesFromQMPageAttributes(const QMPageAttributesPtr &attributes)
{
    // Takes over the given object itself, not a copy, so later changes made through the caller's
    // pointer show up in this page.
    m_attributes = attributes;
    updateAssetsReferencePath();
    QMSiteGeneration::layoutChanged();
}

QMPageStylesPtr QMPage::styles() const
{
    return m_styles;
}

void QMPage::setStyles(const QMPageStylesPtr &styles)
{
    m_styles = styles;
}

QVariantMap QMPage::pageAssets() const
{
    QVariantList assets;
    for (const QMPageAssetPtr &asset : m_attributes->externalPageAssets())
        assets.append(platform::variantFromObject(asset));
    return {{kExternalAssets, assets}};
}

void QMPage::setPageAssets(const QVariantMap &assets)
{
    QList<QMPageAssetPtr> list;
    // Entries that are not page assets are skipped, and a map without the "ExternalAssets" key
    // empties the list.
    for (const QVariant &item : assets.value(kExternalAssets).toList())
        if (auto asset = platform::objectFromVariant<QMPageAsset>(item))
            list.append(asset);
    m_attributes->setExternalPageAssets(list);
    // The new assets have not seen the document's path yet, so it has to be handed to them after
    // the list is replaced.
    updateAssetsReferencePath();
}

void QMPage::updateAssetsReferencePath()
{
    if (!m_document || !m_attributes)
        return;
    const QString path = m_document->documentPath();
    // A document without a path leaves the assets with the reference path they had.
    if (path.isEmpty())
        return;
    for (const QMPageAssetPtr &asset : m_attributes->externalPageAssets())
        asset->setReferencePath(path);
}

QVariantMap QMPage::notificationData(const QString &attributeKey) const
{
    QVariantMap data;
    // Without a document the map is empty, yet the post methods still send their notification;
    // observers can't count on "document" or "page" being present.
    if (!m_document)
        return data;
    data.insert(QStringLiteral("document"), QMSiteSupport::objectValue(m_document));
    data.insert(QStringLiteral("page"), QMSiteSupport::objectValue(const_cast<QMPage *>(this)));
    if (!attributeKey.isEmpty())
        data.insert(QStringLiteral("attribute"), attributeKey);
    return data;
}

void QMPage::postExternalAttributeChanged()
{
    platform::NotificationCenter::defaultCenter().post(kQMPageExternalAttributeDidChangeNotification,
                                                       notificationData(QString()));
}

void QMPage::postAttributeChanged()
{
    platform::NotificationCenter::defaultCenter().post(kQMPageAttributeDidChangeNotification,
                                                       notificationData(QString()));
}

// --- Tree links -----------------------------------------------------------------------

void QMPage::setParent(QMPage *parent)
{
    // Sets the back link only. The parent's list is not touched, which is why addChild calls adopt
    // first.
    m_parent = parent;
    QMSiteGeneration::structureChanged();
}

void QMPage::adopt(const QMPagePtr &child)
{
    // The list is created on the first child, so "no list" and "empty list" remain different
    // states. The child's parent link is left to the caller.
    if (!m_children)
        m_children.emplace();
    m_children->append(child);
}

void QMPage::addChild(const QMPagePtr &page)
{
    if (!page)
        return;
    adopt(page);
    page->setParent(this);
}

void QMPage::addChildren(const QList<QMPagePtr> &pages)
{
    for (const QMPagePtr &page : pages)
        if (page)
            adopt(page);
    // Parent links are written directly instead of through setParent, so a whole batch bumps the
    // structure generation once. The loop covers the children already present as well.
    if (m_children)
        for (const QMPagePtr &child : *m_children)
            child->m_parent = this;
    QMSiteGeneration::structureChanged();
}

// Searches the whole subtree, not just the direct children. With andChildren false, the removed
// page's children move up to this page: removing B, which holds X and Y, from [A, B, C] first
// gives [A, B, C, X, Y] and then [A, C, X, Y].
void QMPage::removeChild(QMPage *page, bool andChildren)
{
    if (!m_children || !page)
        return;
    if (const qsizetype index = childIndex(page); index >= 0) {
        // Keeps the page alive through the steps below, even when the list held its last
        // reference.
        const QMPagePtr removed = m_children->at(index);
        removed->m_parent = nullptr;
        // Appending at the end leaves the index found above valid for removeAt.
        if (!andChildren && removed->m_children)
            addChildren(*removed->m_children);
        m_children->removeAt(index);  // the grandchildren went after it
        QMSiteGeneration::structureChanged();
    }
    // Works on a copy, so the children stay referenced for the length of the recursion. From here
    // on the page pointer is only compared, never followed.
    const QList<QMPagePtr> children = *m_children;
    for (const QMPagePtr &child : children)
        child->removeChild(page, andChildren);
}

bool QMPage::replaceChild(const QMPage *page, const QMPagePtr &replacement)
{
    // Only the slot in the list changes; both pages keep the parent link they had, so linking the
    // replacement is up to the caller.
    const qsizetype index = childIndex(page);
    if (index < 0 || !replacement)
        return false;
    (*m_children)[index] = replacement;
    QMSiteGeneration::structureChanged();
    return true;
}

void QMPage::sortChildrenBySavedIndex()
{
    if (!m_children)
        return;
    // Pages with equal saved indexes keep their present order, which the stable sort guarantees.
    // Only this level is sorted.
    std::stable_sort(m_children->begin(), m_children->end(),
                     [](const QMPagePtr &a, const QMPagePtr &b) { return a->savedIndex() < b->savedIndex(); });
    QMSiteGeneration::structureChanged();
}

qsizetype QMPage::childIndex(const QMPage *page) const
{
    if (!m_children)
        return -1;
    for (qsizetype i = 0; i < m_children->size(); ++i)
        if (m_children->at(i).get() == page)
            return i;
    return -1;
}

// The index means "before the page now at that place". In [A, B, C, D], moving A to 2 gives [B, A,
// C, D], moving C to 0 gives [C, A, B, D], and any index of 4 or more puts the page last.
void QMPage::setChildIndex(QMPage *page, quint64 index)
{
    const qsizetype current = childIndex(page);
    if (current < 0 || quint64(current) == index)
        return;
    const quint64 count = quint64(m_children->size());
    // Taking the page out shifts the later ones down by one, so a target behind it is lowered by
    // one. A target past the end becomes the last place of the full list, which is the append
    // position once the page is out.
    if (index >= count)
        index = count - 1;
    else if (quint64(current) < index)
        --index;
    const QMPagePtr moved = m_children->takeAt(current);
    m_children->insert(qsizetype(index), moved);
    QMSiteGeneration::structureChanged();
}

std::optional<QList<QMPagePtr>> QMPage::allChildren() const
{
    // Distinguishes a page that never had a child list (nullopt) from one whose list is empty.
    if (!m_children)
        return std::nullopt;
    QList<QMPagePtr> pages;
    appendAllChildren(pages);
    return pages;
}

void QMPage::appendAllChildren(QList<QMPagePtr> &pages) const
{
    if (!m_children)
        return;
    // Depth first, each page before its own children: with A holding X and followed by B, the
    // order is A, X, B.
    for (const QMPagePtr &child : *m_children) {
        pages.append(child);
        child->appendAllChildren(pages);
    }
}

QMPage *QMPage::pageFromUniqueID(const QString &uniqueID)
{
    // The page itself is tested before its subtree, and the first match in depth-first order wins.
    // Qt treats null and empty strings as equal, so an empty ID matches a page without a plug-in.
    if (this->uniqueID() == uniqueID)
        return this;
    if (m_children)
        for (const QMPagePtr &child : *m_children)
            if (QMPage *found = child->pageFromUniqueID(uniqueID))
                return found;
    return nullptr;
}

bool QMPage::containsPage(const QMPage *page) const
{
    // A page contains itself here, whereas isDescendedFrom starts at the parent and never counts
    // the page itself.
    if (page == this)
        return true;
    if (m_children)
        for (const QMPagePtr &child : *m_children)
            if (child->containsPage(page))
                return true;
    return false;
}

bool QMPage::isDescendedFrom(const QMPage *page) const
{
    for (const QMPage *ancestor = m_parent; ancestor; ancestor = ancestor->m_parent)
        if (ancestor == page)
            return true;
    return false;
}

bool QMPage::isIndex() const
{
    return m_document && m_document->index() == this;
}

QString QMPage::position() const
{
    // Built from the leaf upwards by putting each ancestor's ID in front: "b" becomes "a/b" and
    // then "r/a/b" for a root "r".
    QString path = uniqueID();
    for (const QMPage *ancestor = m_parent; ancestor; ancestor = ancestor->m_parent)
        path = QStringLiteral("%1/%2").arg(ancestor->uniqueID(), path);
    return path;
}

// Counts folder levels from the site's root. "/a/b/" is trimmed to "a/b", whose one slash gives 2,
// and the leading slash makes that final. A relative "a/b" below a parent of depth 1 gives 3.
qint64 QMPage::pathDepth() const
{
    if (isIndex())
        return 0;
    const QString folder = m_attributes->foldername();
    if (folder == QLatin1String("/"))
        return 0;
    qsizetype start = 0;
    qsizetype end = folder.size();
    // Outer slashes are trimmed so that "a/" and "a" count alike. An empty folder name has no
    // slashes and still counts as one level.
    while (start < end && folder[start] == QLatin1Char('/'))
        ++start;
    while (end > start && folder[end - 1] == QLatin1Char('/'))
        --end;
    const qint64 share = QStringView(folder).mid(start, end - start).count(QLatin1Char('/')) + 1;
    if (folder.startsWith(QLatin1Char('/')))
        return share;
    return share + (m_parent ? m_parent->pathDepth() : 0);
}

qint64 QMPage::hierarchyDepth() const
{
    qint64 depth = 0;
    for (const QMPage *ancestor = m_parent; ancestor; ancestor = ancestor->m_parent)
        ++depth;
    return depth;
}

QVariant QMPage::objectForPathComponent(const QString &component) const
{
    // Children take precedence; the plug-in is asked only when no direct child has that ID.
    if (m_children)
        for (const QMPagePtr &child : *m_children)
            if (child->uniqueID() == component)
                return QMSiteSupport::objectValue(child.get());
    const QMPluginPtr current = plugin();
    return current ? current->objectForPathComponent(component) : QVariant();
}

// --- External pages and enabled state -------------------------------------------------

bool QMPage::isExternalPage() const
{
    return externalPageURL().has_value();
}

std::optional<QString> QMPage::externalPageURL() const
{
    const QMPluginPtr current = plugin();
    const std::optional<QVariantMap> content = current ? current->contentURL() : std::nullopt;
    if (!content)
        return std::nullopt;
    const QVariant url = content->value(QStringLiteral("url"));
    // A "url" entry that is absent or null means the page is not external, while an empty string
    // still counts as a URL.
    if (!url.isValid() || url.isNull())
        return std::nullopt;
    return url.toString();
}

std::optional<QString> QMPage::externalPageTarget() const
{
    const QMPluginPtr current = plugin();
    const std::optional<QVariantMap> content = current ? current->contentURL() : std::nullopt;
    if (!content)
        return std::nullopt;
    const QString target = content->value(QStringLiteral("target")).toString();
    // A missing and an empty target both become "self"; nullopt is kept for plug-ins that give no
    // content URL.
    return target.isEmpty() ? QStringLiteral("self") : target;
}

bool QMPage::enabled() const
{
    // One disabled ancestor disables the whole branch below it, whatever the page's own setting
    // says.
    for (const QMPage *page = this; page; page = page->m_parent)
        if (!page->m_attributes->enabled())
            return false;
    return true;
}

// --- Export results -------------------------------------------------------------------

std::optional<QVariantList> QMPage::errorsAndWarnings() const
{
    // This mutex covers the error list and both HTML results; callers get a copy, never a
    // reference to the guarded data.
    std::lock_guard lock(m_resultsMutex);
    return m_errorsAndWarnings;
}

QVariant QMPage::errorsAndWarningsValue() const
{
    const std::optional<QVariantList> list = errorsAndWarnings();
    return list ? QVariant(*list) : QVariant();
}

void QMPage::setErrorsAndWarnings(const std::optional<QVariantList> &list)
{
    willChangeValueForKey(kErrorsAndWarnings);
    {
        // The lock covers the assignment alone. Listeners called by the announcements may read
        // errorsAndWarnings(), which takes the same mutex.
        std::lock_guard lock(m_resultsMutex);
        m_errorsAndWarnings = list;
    }
    didChangeValueForKey(kErrorsAndWarnings);
}

// The methods with a trailing underscore change the value without announcing it. Whoever uses them
// has to announce the change separately if listeners should see it.
void QMPage::resetErrorsAndWarnings_()
{
    std::lock_guard lock(m_resultsMutex);
    m_errorsAndWarnings.reset();
}

void QMPage::resetErrorsAndWarnings()
{
    willChangeValueForKey(kErrorsAndWarnings);
    resetErrorsAndWarnings_();
    didChangeValueForKey(kErrorsAndWarnings);
}

void QMPage::appendErrorsAndWarnings_(const QVariantList &records)
{
    std::lock_guard lock(m_resultsMutex);
    // Appending even an empty list turns "no results" into a list, which errorsAndWarningsValue()
    // then reports as a valid value.
    if (!m_errorsAndWarnings)
        m_errorsAndWarnings.emplace();
    m_errorsAndWarnings->append(records);
}

void QMPage::appendErrorsAndWarnings(const QVariantList &records)
{
    willChangeValueForKey(kErrorsAndWarnings);
    appendErrorsAndWarnings_(records);
    didChangeValueForKey(kErrorsAndWarnings);
}

// The pointer to member lets both HTML results share one locked read; storeResult is the matching
// write.
QString QMPage::result(QString QMPage::*field) const
{
    std::lock_guard lock(m_resultsMutex);
    return this->*field;
}

void QMPage::storeResult(QString QMPage::*field, const QString &html)
{
    std::lock_guard lock(m_resultsMutex);
    this->*field = html;
}

void QMPage::announceResult(QString QMPage::*field, const QString &key, const QString &html)
{
    // Listeners hear of the change before and after the store, both times with the mutex free, so
    // they can read the old and then the new value.
    willChangeValueForKey(key);
    storeResult(field, html);
    didChangeValueForKey(key);
}

std::optional<platform::AttributedString> QMPage::attributedResult(QString QMPage::*field) const
{
    // The attributed form is never stored but built from the HTML at each call, after the lock has
    // been released. A null result gives nullopt, an empty one an empty attributed string.
    const QString html = result(field);
    return html.isNull() ? std::nullopt : std::optional(platform::AttributedString(html));
}

QString QMPage::untidiedHTML() const
{
    return result(&QMPage::m_untidiedHTML);
}

void QMPage::setUntidiedHTML_(const QString &html)
{
    storeResult(&QMPage::m_untidiedHTML, html);
}

void QMPage::setUntidiedHTML(const QString &html)
{
    announceResult(&QMPage::m_untidiedHTML, kUntidiedHTML, html);
}

QString QMPage::tidiedHTML() const
{
    return result(&QMPage::m_tidiedHTML);
}

void QMPage::setTidiedHTML_(const QString &html)
{
    storeResult(&QMPage::m_tidiedHTML, html);
}

void QMPage::setTidiedHTML(const QString &html)
{
    announceResult(&QMPage::m_tidiedHTML, kTidiedHTML, html);
}

std::optional<platform::AttributedString> QMPage::untidiedAttributedHTML() const
{
    return attributedResult(&QMPage::m_untidiedHTML);
}

std::optional<platform::AttributedString> QMPage::tidiedAttributedHTML() const
{
    return attributedResult(&QMPage::m_tidiedHTML);
}

// --- What the kit reads -----------------------------------------------------------------

QString QMPage::imageFormat() const
{
    // A page from emptyPage() may have no attributes yet; this getter and the two below then
    // answer with fixed defaults.
    return m_attributes ? m_attributes->imageFormat() : QStringLiteral("Original");
}

QString QMPage::imageQuality() const
{
    return m_attributes ? m_attributes->imageQuality() : QStringLiteral("High");
}

QString QMPage::filenameExt() const
{
    return m_attributes ? m_attributes->filenameExt() : QStringLiteral("html");
}

// --- Key-change announcements -------------------------------------------------------

void QMPage::willChangeValueForKey(const QString &key)
{
    emit keyWillChange(key);
    for (const QString &derived : derivedKeys(key))
        emit keyWillChange(derived);
}

void QMPage::didChangeValueForKey(const QString &key)
{
    emit keyDidChange(key);
    for (const QString &derived : derivedKeys(key))
        emit keyDidChange(derived);
}

// --- Archiving --------------------------------------------------------------------------

QString QMPage::archiveClassName() const
{
    return QStringLiteral("QMPage");
}

// The counterpart of withCoder, which reads the same keys. Children, parent, document and
// attributes are not written, so whoever saves a page has to store those separately.
void QMPage::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeObject(stringOrNil(m_title), kTitle);
    // A plug-in that is not archivable becomes a null pointer here, as does a missing one.
    const auto archivable = std::dynamic_pointer_cast<platform::Archivable>(plugin());
    coder.encodeObject(platform::ArchivablePtr(archivable), kPlugin);
    // Stored beside the plug-in because withCoder sets it on the decoded plug-in again.
    const QString identifier = uniqueID();
    coder.encodeObject(stringOrNil(identifier), kUniqueID);
    coder.encodeObject(m_manifest ? QVariant(*m_manifest) : QVariant(), kManifest);
    coder.encodeObject(stringOrNil(m_buttonName), kButtonName);
    coder.encodeObject(platform::ArchivablePtr(m_styles), kStyles);
    coder.encodeObject(stringOrNil(m_themeName), kThemeName);
    coder.encodeObject(stringOrNil(m_mostRecentlySelectedStyleName), kStyleName);
}

void QMPage::registerArchiving()
{
    static std::once_flag once;
    // Also runs while the library loads. The classes a page's data may contain are registered
    // along with the page, and repeated calls do nothing.
    std::call_once(once, [] {
        QMPageStyles::registerArchiving();
        QMMetaField::registerArchiving();
        QMPageAsset::registerArchiving();
        platform::ClassRegistry::shared().registerClass(
            QStringLiteral("QMPage"), {},
            [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr { return withCoder(coder); });
    });
}

QVariantList QMPage::linkAssets() const
{
    // Gives plain name and URL pairs, where pageAssets() hands out the asset objects themselves.
    QVariantList assets;
    for (const QMPageAssetPtr &asset : m_attributes->externalPageAssets())
        assets.append(QVariantMap{{QStringLiteral("name"), asset->name()}, {QStringLiteral("url"), asset->url()}});
    return assets;
}
