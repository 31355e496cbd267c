/*
 * Keeps the top-level page list and the index page in step while pages are added, replaced,
 * removed or moved. A page's parent link tells where it is held: with a parent it is looked up
 * among that parent's children, without one in m_pages. sharedPage turns a raw pointer into the
 * owning one, which the moves hold on to while a page changes hands. Changes to the top-level list
 * raise the structure generation, a new index the layout generation. The menu functions walk the
 * same tree, wholly or one level at a time.
 */
#include "QMPageTree.h"

#include "QMSiteSupport.h"

#include "Platform/Log.h"

QMPageTree::~QMPageTree() = default;

QList<QMPagePtr> QMPageTree::allPages() const
{
    QList<QMPagePtr> all;
    for (const QMPagePtr &page : m_pages) {
        all.append(page);
        page->appendAllChildren(all);
    }
    return all;
}

void QMPageTree::setIndex(QMPage *page)
{
    // Setting the same page again leaves the generation alone, so tables cached under it stay
    // valid.
    if (m_index == page)
        return;
    m_index = page;
    QMSiteGeneration::layoutChanged();
}

void QMPageTree::set_pages(const QList<QMPagePtr> &pages)
{
    m_pages = pages;
    QMSiteGeneration::structureChanged();
}

qsizetype QMPageTree::topLevelIndex(const QMPage *page) const
{
    for (qsizetype i = 0; i < m_pages.size(); ++i)
        if (m_pages[i].get() == page)
            return i;
    return -1;
}

QMPagePtr QMPageTree::sharedPage(const QMPage *page) const
{
    if (!page)
        return nullptr;
    // The parent link alone decides which list is searched, so it has to agree with the list that
    // really holds the page.
    if (const QMPage *parent = page->parent()) {
        for (const QMPagePtr &child : parent->children())
            if (child.get() == page)
                return child;
        return nullptr;
    }
    const qsizetype index = topLevelIndex(page);
    return index < 0 ? nullptr : m_pages[index];
}

void QMPageTree::addPage(const QMPagePtr &page, QMPage *after)
{
    if (!page)
        return;
    // Appended before the move because reparent finds a page without a parent only in m_pages.
    m_pages.append(page);
    QMSiteGeneration::structureChanged();
    if (!after)
        return;
    if (QMPage *parent = after->parent()) {
        reparent(page.get(), parent);
        // reparent left the page last. With `after` at 0 among [A, B] the new page stands at 2 and
        // moves to 1.
        parent->setChildIndex(page.get(), quint64(parent->childIndex(after) + 1));
        return;
    }
    const qsizetype afterIndex = topLevelIndex(after);
    if (afterIndex < 0)
        return;
    // Taking the last entry off does not shift `after`: [A, B, C, P] with P after A becomes [A, B,
    // C], then [A, P, B, C].
    m_pages.removeLast();
    m_pages.insert(afterIndex + 1, page);
}

void QMPageTree::replacePage(QMPage *page, const QMPagePtr &replacement)
{
    FH_ASSERT(page, QStringLiteral("The page to be replaced must not be nil."));
    FH_ASSERT(replacement, QStringLiteral("The replacement page must not be nil."));
    const QMPagePtr old = sharedPage(page);  // kept alive until the end
    page->removeViewFromScreen();
    QMPage *parent = page->parent();
    if (parent) {
        page->setParent(nullptr);
        replacement->setParent(parent);
        if (!parent->replaceChild(page, replacement))
            return;
    } else {
        const qsizetype position = topLevelIndex(page);
        if (position < 0)
            return;
        m_pages[position] = replacement;
        QMSiteGeneration::structureChanged();
    }
    // The children still name the old page as their parent, so reparent finds them through it
    // although it has left the tree.
    for (const QMPagePtr &child : page->children())
        reparent(child.get(), replacement.get());
}

void QMPageTree::removePage(QMPage *page, bool andChildren)
{
    if (!page)
        return;
    const QMPagePtr held = sharedPage(page);  // kept alive while it is taken out
    page->removeViewFromScreen();
    const QList<QMPagePtr> topLevel = m_pages;
    for (const QMPagePtr &top : topLevel)
        top->removeChild(page, andChildren);
    const qsizetype position = topLevelIndex(page);
    // Children are appended before the page is taken out, so `position` still holds: removing B
    // with children x and y from [A, B, C] gives [A, B, C, x, y], then [A, C, x, y].
    if (position >= 0) {
        if (!andChildren)
            for (const QMPagePtr &child : page->children()) {
                child->setParent(nullptr);
                m_pages.append(child);
            }
        m_pages.removeAt(position);  // the children went after it
        QMSiteGeneration::structureChanged();
    }
    // Done last, so that the first entry is read from the list without the removed page.
    if (m_index == page)
        setIndex(m_pages.isEmpty() ? nullptr : m_pages.first().get());
}

void QMPageTree::reparent(QMPage *page, QMPage *parent)
{
    // A page already under this parent keeps its position; it is not moved to the end.
    if (!page || page->parent() == parent)
        return;
    // Without this test the page would end up inside its own subtree, cut off from the top level,
    // and walks over the tree would not end.
    if (parent && page->containsPage(parent)) {
        platform::log(QStringLiteral("Attempt to add a page to its own child"));
        return;
    }
    // Holds the page between leaving its old place and joining the new one, when no list may own
    // it.
    QMPagePtr held = sharedPage(page);
    if (!held)
        return;
    // A page has one place in the tree: its old parent lets go of it.
    const bool wasTopLevel = !page->parent();
    if (QMPage *old = page->parent())
        old->removeChild(page, true);
    if (!parent) {
        m_pages.append(held);
        QMSiteGeneration::structureChanged();
        return;
    }
    parent->addChild(held);
    if (wasTopLevel) {
        const qsizetype position = topLevelIndex(page);
        if (position >= 0)
            m_pages.removeAt(position);
        QMSiteGeneration::structureChanged();
    }
}

QMPageMenu QMPageTree::pageMenu() const
{
    return _pageMenu(m_pages);
}

namespace {

// Items for the plug-in's link entries that have a non-empty title.
QMPageMenu linkItems(const QVariantList &entries, bool withChildren)
{
    QMPageMenu items;
    for (const QVariant &entry : entries) {
        const QVariantMap link = entry.toMap();
        const QVariant title = link.value(QStringLiteral("title"));
        // The title has to be a string: a number such as 5 is skipped, not converted.
        if (title.typeId() != QMetaType::QString || title.toString().isEmpty())
            continue;
        QMPageMenuItem item{title.toString(), link, false, {}};
        // Passing false stops the recursion, so link menus are at most two levels deep.
        if (withChildren)
            item.submenu = linkItems(link.value(QStringLiteral("children")).toList(), false);
        items.append(item);
    }
    return items;
}

}  // namespace

// Child pages come first, then the plug-in's links. `filled` recurses through the whole subtree,
// otherwise only the next level is made.
QMPageMenu QMPageTree::submenuOfPage(const QMPage &page, bool filled)
{
    QMPageMenu submenu;
    if (page.countChildren() > 0)
        submenu = filled ? _pageMenu(page.children()) : pageMenuLevel(page.children());
    const QMPluginPtr plugin = page.plugin();
    const std::optional<QVariantList> links = plugin ? plugin->internalPageLinks() : std::nullopt;
    if (links) {
        const QMPageMenu linkMenu = linkItems(*links, true);
        // The untitled dividing entry is added only between two non-empty groups, so a submenu
        // neither starts nor ends with it.
        if (!linkMenu.isEmpty() && !submenu.isEmpty())
            submenu.append(QMPageMenuItem{QString(), QVariant(), true, {}});
        submenu.append(linkMenu);
    }
    return submenu;
}

QMPageMenu QMPageTree::_pageMenu(const QList<QMPagePtr> &pages)
{
    QMPageMenu menu;
    menu.reserve(pages.size());
    for (const QMPagePtr &page : pages)
        menu.append({page->title(), QMSiteSupport::objectValue(page.get()), false, submenuOfPage(*page, true)});
    return menu;
}

QMPageMenu QMPageTree::pageMenuLevel(const QList<QMPagePtr> &pages)
{
    QMPageMenu menu;
    menu.reserve(pages.size());
    for (const QMPagePtr &page : pages) {
        QMPageMenuItem item{page->title(), QMSiteSupport::objectValue(page.get()), false, {}};
        // Children wait for the submenu to open; a plug-in's links alone are here.
        if (page->countChildren() > 0)
            item.lazySubmenu = true;
        else
            item.submenu = submenuOfPage(*page, false);
        menu.append(item);
    }
    return menu;
}
