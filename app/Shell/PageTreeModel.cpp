/*
 * Shows a document's page tree as an item model whose single root row is the heading, with the
 * pages beneath it. An index points either to the heading object or straight to a page. Edits of
 * the tree are bracketed by treeWillChange and treeDidChange, which fold nested edits into one
 * layout change and carry persistent indexes over by page, not by row. A drag carries a number
 * that a process-wide table turns back into the object, so lists of different documents can
 * exchange pages. Hovering and dropping use the same validation, and a drop runs inside one such
 * bracket.
 */
#include "PageTreeModel.h"

#include "QMShellImages.h"
#include "QMShellStrings.h"

#include "MyDocument.h"
#include "QMPluginProtocol.h"

#include "Platform/Log.h"

#include <QMimeData>
#include <QPainter>

namespace {

const QString kPagesKey = QStringLiteral("pages");
const QString kAllPagesKey = QStringLiteral("allPages");

// The two hashes mirror each other and must be changed together. Numbers start at 1 and are not
// used again after their object is gone.
struct HandleTable {
    int next = 1;
    QHash<int, QObject *> items;
    QHash<QObject *, int> keys;
};

// One table for the whole process, so that a handle made by one document's list can be resolved by
// the list of another.
HandleTable &handleTable()
{
    static HandleTable table;
    return table;
}

}  // namespace

// An object keeps the same number for as long as it lives, however often it is dragged.
QString PageDragHandles::handleFor(QObject *item)
{
    HandleTable &table = handleTable();
    if (const auto found = table.keys.constFind(item); found != table.keys.cend())
        return QString::number(*found);
    const int key = table.next++;
    table.items.insert(key, item);
    table.keys.insert(item, key);
    // Removing both entries makes an old handle resolve to null, and gives a later object at the
    // same address a number of its own. The pointer serves only as a key here, since the object is
    // already being destroyed.
    QObject::connect(item, &QObject::destroyed, item, [key, item] {
        handleTable().items.remove(key);
        handleTable().keys.remove(item);
    });
    return QString::number(key);
}

// Null when the text is not a number, the number was never given out, or its object has been
// destroyed.
QObject *PageDragHandles::itemFor(const QString &text)
{
    bool ok = false;
    const int key = text.toInt(&ok);
    return ok ? handleTable().items.value(key) : nullptr;
}

// ---- The tree ----------------------------------------------------------------------

PageTreeModel::PageTreeModel(MyDocument &document, QObject *parent)
    : QAbstractItemModel(parent), m_document(document), m_heading(new QObject(this)),
      m_rowHeight(MyDocument::pageTableRowHeight())
{
    // validateDrop compares this name, which lets it recognise the heading of another document's
    // list as well as its own.
    m_heading->setObjectName(QStringLiteral("PagesListWebpagesHeading"));
    // Either key may open an edit, and one may be announced inside the other; the depth counter
    // keeps them a single change.
    connect(&m_document, &QMDocument::keyWillChange, this, [this](const QString &key) {
        if (key == kPagesKey || key == kAllPagesKey)
            treeWillChange();
    });
    connect(&m_document, &QMDocument::keyDidChange, this, [this](const QString &key) {
        if (key == kPagesKey || key == kAllPagesKey)
            treeDidChange();
    });
    connect(&m_document, &MyDocument::pagesReloaded, this, [this] {
        // Inside a structural edit its end shows the list again.
        if (m_changeDepth == 0)
            reloadAll();
    });
    connect(&m_document, &MyDocument::pageRowChanged, this, &PageTreeModel::rowChanged);
    connect(&m_document, &MyDocument::pageRowsChanged, this, &PageTreeModel::badgesChanged);
}

PageTreeModel::~PageTreeModel() = default;

bool PageTreeModel::isHeading(const QModelIndex &index) const
{
    return index.isValid() && index.internalPointer() == m_heading;
}

// Page indexes are created from QMPage pointers, so the void pointer has to be cast back to
// exactly that type. Whether the page still exists is not checked here; isLivePage answers that.
QMPage *PageTreeModel::pageAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || isHeading(index))
        return nullptr;
    return static_cast<QMPage *>(index.internalPointer());
}

QModelIndex PageTreeModel::headingIndex() const
{
    return createIndex(0, NameColumn, m_heading);
}

bool PageTreeModel::isLivePage(const QMPage *page) const
{
    return page && m_document.layoutIndexOfPage(page) >= 0;
}

// Gives a page's position among its siblings, or -1 when it is not in the tree. With A and B at
// the top and C under B, the map holds A = 0, B = 1, C = 0. It is filled on the first request and
// stays in use until endLayoutChange marks it stale, so a change of order must pass through there.
int PageTreeModel::rowOfPage(const QMPage *page) const
{
    if (!m_rowsValid) {
        m_rows.clear();
        // A std::function, because the lambda has to call itself for the sub-pages.
        const std::function<void(const QList<QMPagePtr> &)> walk = [&](const QList<QMPagePtr> &level) {
            for (qsizetype i = 0; i < level.size(); ++i) {
                m_rows.insert(level[i].get(), int(i));
                if (level[i]->countChildren() > 0)
                    walk(level[i]->children());
            }
        };
        walk(m_document.tree()->pages());
        m_rowsValid = true;
    }
    return m_rows.value(page, -1);
}

QModelIndex PageTreeModel::indexForPage(const QMPage *page, int column) const
{
    const int row = rowOfPage(page);
    return row < 0 ? QModelIndex() : createIndex(row, column, const_cast<QMPage *>(page));
}

QModelIndex PageTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return QModelIndex();
    // The root has one row only, the heading; pages begin one level below it.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, column, m_heading) : QModelIndex();
    if (isHeading(parent)) {
        const QList<QMPagePtr> &top = m_document.tree()->pages();
        return row < top.size() ? createIndex(row, column, top[row].get()) : QModelIndex();
    }
    const QMPage *page = pageAt(parent);
    if (!page || row >= page->countChildren())
        return QModelIndex();
    return createIndex(row, column, page->children()[row].get());
}

QModelIndex PageTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || isHeading(child))
        return QModelIndex();
    const QMPage *page = pageAt(child);
    if (!page)
        return QModelIndex();
    if (QMPage *up = page->parent())
        return indexForPage(up);
    // A page without a parent page is at the top level, which the model shows as a child of the
    // heading.
    return headingIndex();
}

int PageTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return 1;
    // Only the name column carries children, as Qt's views expect; other columns report none.
    if (parent.column() != NameColumn)
        return 0;
    if (isHeading(parent))
        return int(m_document.tree()->pages().size());
    const QMPage *page = pageAt(parent);
    return page ? int(page->countChildren()) : 0;
}

int PageTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool PageTreeModel::hasChildren(const QModelIndex &parent) const
{
    // The heading can always be expanded.
    if (isHeading(parent))
        return parent.column() == NameColumn;
    return rowCount(parent) > 0;
}

QPixmap PageTreeModel::iconForPage(const QMPage *page) const
{
    // Row height 36 goes with 32 pixel icons, every other height with 16 pixel ones.
    const int side = m_rowHeight == 36 ? 32 : 16;
    if (page->isIndex()) {
        if (m_homeIcon.isNull() || m_homeIcon.width() != side)
            m_homeIcon = QMShellImages::pixmap(QStringLiteral("WebsiteHome.icns"), QSize(side, side));
        return m_homeIcon;
    }
    const QMPluginPtr plugin = page->plugin();
    if (!plugin)
        return QPixmap();
    const QMPluginClass &pluginClass = plugin->pluginClass();
    // The size is part of the key, so the same plugin class can have a 16 and a 32 pixel icon
    // without one being taken for the other.
    const QString key = pluginClass.className() + QLatin1Char('/') + QString::number(side);
    if (const auto found = m_icons.constFind(key); found != m_icons.cend())
        return *found;
    const QImage image = pluginClass.pluginIcon();
    QPixmap icon;
    if (!image.isNull())
        icon = QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // An empty icon is stored too, so a class without an image is not asked again at each repaint.
    m_icons.insert(key, icon);
    return icon;
}

QVariant PageTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (isHeading(index)) {
        if (role == HeadingRole)
            return true;
        if (index.column() == NameColumn && role == Qt::DisplayRole)
            return QMShellStrings::localized("PagesListWebpagesHeading");
        if (role == Qt::SizeHintRole)
            return QSize(-1, 20);
        return QVariant();
    }
    const QMPage *page = pageAt(index);
    if (!page) {
        platform::log(QStringLiteral("Asking for value of nil item."));
        return QVariant();
    }
    switch (role) {
    case HeadingRole:
        return false;
    case DisabledRole:
        return !page->enabled();
    case ChangedRole:
        return page->attributes()->changed();
    case Qt::DisplayRole:
    case Qt::EditRole:
        return index.column() == NameColumn ? QVariant(page->title()) : QVariant();
    case Qt::DecorationRole:
        return index.column() == NameColumn ? QVariant(iconForPage(page)) : QVariant();
    case Qt::ForegroundRole:
        // An empty value leaves the text colour of an enabled page to the view.
        return page->enabled() ? QVariant() : QVariant(QColor(Qt::gray));
    case Qt::SizeHintRole:
        return QSize(-1, m_rowHeight);
    default:
        return QVariant();
    }
}

// Refuses the heading, for which pageAt gives null, and any edit while the page tree is locked. No
// dataChanged is emitted here; that happens in rowChanged when the document signals
// pageRowChanged.
bool PageTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    QMPage *page = pageAt(index);
    if (!page || role != Qt::EditRole || index.column() != NameColumn || !m_document.canEditPageTree())
        return false;
    // The document redraws the row.
    page->setTitle(value.toString());
    return true;
}

Qt::ItemFlags PageTreeModel::flags(const QModelIndex &index) const
{
    // The empty area takes part in drag and drop, but validateDrop still refuses every page there.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    if (isHeading(index))
        return Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (index.column() == NameColumn && m_document.canEditPageTree())
        flags |= Qt::ItemIsEditable;
    return flags;
}

void PageTreeModel::setRowHeight(int height)
{
    if (height == m_rowHeight)
        return;
    m_rowHeight = height;
    // The cached icons were made for the old height. The reload then has the view lay out its rows
    // again with the new size hints.
    m_icons.clear();
    m_homeIcon = QPixmap();
    reloadAll();
}

// ---- Following the document --------------------------------------------------------

void PageTreeModel::beginLayoutChange()
{
    // An already open layout change is kept, so the signal is not sent twice and the held pages
    // are not replaced.
    if (m_inLayoutChange)
        return;
    m_inLayoutChange = true;
    emit layoutAboutToBeChanged();
    // The pages named by persistent indexes stay alive until they are mapped again.
    m_heldPages.clear();
    // The list is read after the signal, because views and selection models may create persistent
    // indexes in answer to it. Holding the pages also keeps their addresses from being reused by
    // new pages, which endLayoutChange would mistake for the old ones.
    for (const QModelIndex &index : persistentIndexList())
        if (QMPage *page = pageAt(index); isLivePage(page))
            if (QMPagePtr held = m_document.tree()->sharedPage(page))
                m_heldPages.append(held);
}

void PageTreeModel::endLayoutChange()
{
    if (!m_inLayoutChange)
        return;
    // Must come before the mapping below, which would otherwise get rows from before the edit.
    m_rowsValid = false;
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before) {
        if (isHeading(index)) {
            after.append(createIndex(0, index.column(), m_heading));
            continue;
        }
        QMPage *page = static_cast<QMPage *>(index.internalPointer());
        // A page that has left the document maps to an invalid index, so its selection or expanded
        // state is dropped instead of moving to whichever page took its row.
        after.append(isLivePage(page) ? indexForPage(page, index.column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    // The pages are let go only after the last use of their pointers, and the flag is cleared
    // before the signal so that a slot can start a new layout change.
    m_heldPages.clear();
    m_inLayoutChange = false;
    emit layoutChanged();
}

// Only the outermost edit opens the layout change. For two nested edits the depth runs 0, 1, 2, 1,
// 0: it opens on the first step and closes on the last.
void PageTreeModel::treeWillChange()
{
    if (m_changeDepth++ == 0)
        beginLayoutChange();
}

void PageTreeModel::treeDidChange()
{
    // Without this case the depth would fall below zero, and the next treeWillChange would no
    // longer open a layout change.
    if (m_changeDepth == 0) {
        // An edit announced only after the fact.
        reloadAll();
        return;
    }
    if (--m_changeDepth == 0)
        endLayoutChange();
}

// An empty layout change for edits that have already happened. It still discards the cached rows
// and maps every persistent index to the page's present place.
void PageTreeModel::reloadAll()
{
    beginLayoutChange();
    endLayoutChange();
}

void PageTreeModel::rowChanged(QMPage *page)
{
    const QModelIndex first = indexForPage(page, NameColumn);
    // A page outside the tree has no index, so nothing is signalled for it.
    if (first.isValid())
        emit dataChanged(first, indexForPage(page, BadgeColumn));
}

void PageTreeModel::badgesChanged()
{
    // One signal for the badge column: the view draws every visible row again.
    const QModelIndex heading = headingIndex();
    const int count = rowCount(heading);
    // With no pages the last row would be -1, which gives an invalid index.
    if (count > 0)
        emit dataChanged(index(0, BadgeColumn, heading), index(count - 1, BadgeColumn, heading), {ChangedRole});
}

// ---- Drag and drop -----------------------------------------------------------------

QStringList PageTreeModel::mimeTypes() const
{
    return {kDragType};
}

QMimeData *PageTreeModel::mimeData(const QModelIndexList &indexes) const
{
    QObject *item = nullptr;
    // A selected row supplies an index for each of its columns. They all name the same object and
    // count as one item; a second object cancels the drag.
    for (const QModelIndex &index : indexes) {
        QObject *here = isHeading(index) ? m_heading : static_cast<QObject *>(pageAt(index));
        if (!here)
            continue;
        if (item && item != here) {
            platform::log(QStringLiteral("Drag and drop in the source list doesn't support multiple selection!"));
            return nullptr;
        }
        item = here;
    }
    if (!item)
        return nullptr;
    auto *data = new QMimeData;
    data->setData(kDragType, PageDragHandles::handleFor(item).toLatin1());
    return data;
}

Qt::DropActions PageTreeModel::supportedDragActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions PageTreeModel::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

// The result can belong to another document, and it can be a heading instead of a page, so callers
// cast and check it.
QObject *PageTreeModel::draggedItem(const QMimeData *data) const
{
    if (!data || !data->hasFormat(kDragType))
        return nullptr;
    return PageDragHandles::itemFor(QString::fromLatin1(data->data(kDragType)));
}

// The rules run in order and the first that applies decides. Because the heading is tested before
// the index page, the index page can still be moved among the top-level pages, while a drop onto
// or between the children of another page is refused.
Qt::DropAction PageTreeModel::validateDrop(QObject *dragged, int row, const QModelIndex &parent) const
{
    if (!dragged)
        return Qt::IgnoreAction;
    auto *page = qobject_cast<QMPage *>(dragged);
    if (!page) {
        // A heading validates only over the root, and no drop takes it.
        return !parent.isValid() && dragged->objectName() == m_heading->objectName() ? Qt::MoveAction
                                                                                     : Qt::IgnoreAction;
    }
    auto *owner = dynamic_cast<MyDocument *>(page->siteDocument());
    // A page that has been taken out of its document since the drag began is refused.
    if (!owner || owner->layoutIndexOfPage(page) < 0)
        return Qt::IgnoreAction;
    // Within one document a page moves; from another one it is copied and the original stays where
    // it is.
    const Qt::DropAction allowed = owner == &m_document ? Qt::MoveAction : Qt::CopyAction;
    // 1: over the root, above the heading.
    if (!parent.isValid())
        return Qt::IgnoreAction;
    // 2: the heading takes any page at any position.
    if (isHeading(parent))
        return allowed;
    // 3: not a page.
    QMPage *target = pageAt(parent);
    // Row -1 means a drop onto the target itself. Dropping onto the present parent would change
    // nothing, but a row of 0 or more under that parent is a reorder and passes.
    if (!target)
        return Qt::IgnoreAction;
    // 4: the dragged page or its subtree.
    if (target == page || target->isDescendedFrom(page))
        return Qt::IgnoreAction;
    // 5: onto its current parent.
    if (row == -1 && target == page->parent())
        return Qt::IgnoreAction;
    // 6: the index page stays at the top level.
    if (page->isIndex())
        return Qt::IgnoreAction;
    return allowed;
}

Qt::DropAction PageTreeModel::dropActionFor(const QMimeData *data, int row, const QModelIndex &parent) const
{
    if (!m_document.canEditPageTree())
        return Qt::IgnoreAction;
    return validateDrop(draggedItem(data), row, parent);
}

// The action proposed by the view is ignored, as in dropMimeData; validateDrop works out move or
// copy from the two documents.
bool PageTreeModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int,
                                    const QModelIndex &parent) const
{
    return dropActionFor(data, row, parent) != Qt::IgnoreAction;
}

bool PageTreeModel::dropMimeData(const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent)
{
    QObject *dragged = draggedItem(data);
    const Qt::DropAction action = dropActionFor(data, row, parent);
    auto *page = qobject_cast<QMPage *>(dragged);
    if (action == Qt::IgnoreAction || !page)
        return false;
    // Null here means the heading, so the page goes to the top level. An invalid parent has
    // already been refused above.
    QMPage *target = pageAt(parent);
    // The whole edit is one layout change of the list.
    treeWillChange();
    if (action == Qt::CopyAction) {
        // A copy first joins this document at the top level and then takes the same path as a
        // moved page.
        const QMPagePtr copy = MyDocument::duplicatePage(page, m_document, page->title());
        if (!copy || !m_document.addPage(copy, nullptr)) {
            // Every way out after treeWillChange has to close the bracket; otherwise the depth
            // stays raised and the list no longer follows later edits.
            treeDidChange();
            return false;
        }
        // The shared pointer ends with this block, so from here on the page is kept alive by the
        // document it was added to.
        page = copy.get();
    }
    m_document.reparent(page, target, true);
    if (!target) {
        const qsizetype count = m_document.pages().size();
        // Row -1, a drop onto the heading itself, and rows past the end both put the page last.
        // With a count of 5, row -1 gives 5, row 2 gives 2 and row 9 gives 5.
        m_document.setRootPageIndex(page, row < 0 || row > count ? quint64(count) : quint64(row));
    } else if (row >= 0) {
        // Reached only for a drop between sub-pages. After a drop onto a page, with row -1, the
        // position is the one reparent gave it.
        m_document.setChildIndex(page, quint64(row));
    }
    // Parent and position are both settled by now, so the view sees the move as one step and never
    // the state between them.
    treeDidChange();
    m_document.updateChangeCount();
    m_document.markAllPagesAsChanged();
    return true;
}
