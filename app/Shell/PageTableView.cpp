/*
 * Draws the cells of the page list and makes a page dragged in from another document a copy. The
 * delegate asks the model's roles which of three ways to paint a cell: as heading, as changed
 * badge, or as a row whose icon is painted separately. The drag handlers resolve the dragged page
 * through the same model and compare its document with the model's own. They only adjust the
 * event's action and leave the rest of the drag and drop to QTreeView.
 */
#include "PageTableView.h"

#include "PageTreeModel.h"
#include "QMShellImages.h"

#include "MyDocument.h"

#include <QDragMoveEvent>
#include <QPainter>

void PageRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (index.data(PageTreeModel::HeadingRole).toBool()) {
        opt.font.setBold(true);
        opt.font.setCapitalization(QFont::AllUppercase);
        opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::PlaceholderText));
        opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        return;
    }
    if (index.column() == PageTreeModel::BadgeColumn) {
        // The plain cell goes first so that the selection background lies beneath the badge.
        opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        if (!index.data(PageTreeModel::ChangedRole).toBool())
            return;
        const bool selected = opt.state & QStyle::State_Selected;
        // Each badge is loaded at its first use and then kept; the members are mutable because
        // paint() is const.
        QPixmap &badge = selected ? m_badgeSelected : m_badge;
        if (badge.isNull())
            badge = QMShellImages::pixmap(selected ? QStringLiteral("page_changed_white.pdf")
                                                   : QStringLiteral("page_changed_blue.pdf"),
                                          QSize(12, 12));
        const QRect target(QPoint(0, 0), QSize(12, 12));
        // Moves the square from centre to centre. Its own integer centre is (5, 5), so in a 20 by
        // 20 cell at the origin, with centre (9, 9), it lands at (4, 4).
        painter->drawPixmap(target.translated(opt.rect.center() - target.center()), badge);
        return;
    }
    // The icon of a disabled page is drawn dimmed over the row.
    const QPixmap icon = index.data(Qt::DecorationRole).value<QPixmap>();
    // The style gets an empty icon but is still told there is a decoration, so it reserves the
    // space and sets the text beside it without painting an icon.
    opt.icon = QIcon();
    opt.decorationSize = opt.widget ? static_cast<const QAbstractItemView *>(opt.widget)->iconSize() : opt.decorationSize;
    opt.features |= QStyleOptionViewItem::HasDecoration;
    opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    if (icon.isNull())
        return;
    const QRect decoration = opt.widget->style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, opt.widget);
    // Fits the icon into the reserved space and centres it: a 32 by 16 icon in a 16 by 16 space
    // becomes 16 by 8, placed 4 pixels down.
    const QSize size = icon.size().scaled(decoration.size(), Qt::KeepAspectRatio);
    const QRect target(decoration.topLeft() + QPoint((decoration.width() - size.width()) / 2,
                                                     (decoration.height() - size.height()) / 2),
                       size);
    // The painter is shared with the rows drawn after this one, so the opacity must not outlast
    // the icon.
    painter->save();
    if (index.data(PageTreeModel::DisabledRole).toBool())
        painter->setOpacity(0.6);
    painter->drawPixmap(target, icon);
    painter->restore();
}

PageTableView::PageTableView(QWidget *parent) : QTreeView(parent)
{
    setItemDelegate(new PageRowDelegate(this));
}

void PageTableView::dragMoveEvent(QDragMoveEvent *event)
{
    // The base class decides first whether the position takes the drop; a refusal is left as it
    // is.
    QTreeView::dragMoveEvent(event);
    auto *pages = qobject_cast<PageTreeModel *>(model());
    if (!pages || !event->isAccepted())
        return;
    // A page of another document comes in as a copy.
    auto *page = qobject_cast<QMPage *>(pages->draggedItem(event->mimeData()));
    if (page && page->siteDocument() != &pages->document()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void PageTableView::dropEvent(QDropEvent *event)
{
    auto *pages = qobject_cast<PageTreeModel *>(model());
    auto *page = pages ? qobject_cast<QMPage *>(pages->draggedItem(event->mimeData())) : nullptr;
    if (page && page->siteDocument() != &pages->document())
        event->setDropAction(Qt::CopyAction);
    // The action is changed before this call because the base class reads it from the event.
    QTreeView::dropEvent(event);
}
