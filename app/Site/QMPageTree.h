#pragma once
// The ordered list of a site's top-level pages and the index (home) page. Below
// the top level the pages hold their children themselves; the tree's operations
// keep both levels consistent when pages are added, replaced, removed or moved.
// The tree posts nothing (the document announces "pages" around its calls).
//
// Also the page menu the link panel offers: a plain menu model the window layer
// turns into a real menu.
//
// Main thread.

#include "QMPage.h"
#include "QMPageMenu.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>


class QMPageTree : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant pageMenu READ pageMenuValue)

public:
    QMPageTree() = default;
    ~QMPageTree() override;

    // The top-level pages in order.
    const QList<QMPagePtr> &pages() const { return m_pages; }
    // Every page, depth first in outline order.
    QList<QMPagePtr> allPages() const;
    QMPage *index() const { return m_index; }
    // Stores the reference; the caller keeps the page in the tree.
    void setIndex(QMPage *page);
    void set_pages(const QList<QMPagePtr> &pages);
    void set_index(QMPage *page) { setIndex(page); }

    // Appends `page` at the top level, then moves it right after `after` among
    // after's siblings (it stays last when `after` is not in the tree).
    void addPage(const QMPagePtr &page, QMPage *after);
    // `replacement` takes the old page's place; the old page's children move,
    // in order, to the end of the replacement's. A none page throws the internal
    // inconsistency "The page to be replaced must not be nil." / "The replacement
    // page must not be nil.".
    void replacePage(QMPage *page, const QMPagePtr &replacement);
    // Takes the page out of the tree; without `andChildren` its children take its
    // place at the end of its former parent's children (or of the top level).
    // Removing the index page makes the first top-level page the index.
    void removePage(QMPage *page, bool andChildren);
    // Moves the page to the end of `parent`'s children (none: the top level).
    // Under itself or a descendant it logs "Attempt to add a page to its own
    // child" and changes nothing.
    void reparent(QMPage *page, QMPage *parent);

    // The whole page menu, every submenu filled.
    QMPageMenu pageMenu() const;
    static QMPageMenu _pageMenu(const QList<QMPagePtr> &pages);
    // One level of it: a page with children gets a lazy submenu, which
    // pageSubmenu(page) answers when it opens; the same items result.
    static QMPageMenu pageMenuLevel(const QList<QMPagePtr> &pages);
    static QMPageMenu pageSubmenu(const QMPage &page) { return submenuOfPage(page, false); }

    // The shared pointer that holds `page` in this tree; none when it is not here.
    QMPagePtr sharedPage(const QMPage *page) const;

private:
    static QMPageMenu submenuOfPage(const QMPage &page, bool filled);
    QVariant pageMenuValue() const { return QVariant::fromValue(pageMenu()); }
    qsizetype topLevelIndex(const QMPage *page) const;

    QList<QMPagePtr> m_pages;
    QPointer<QMPage> m_index;
};

using QMPageTreePtr = std::shared_ptr<QMPageTree>;
