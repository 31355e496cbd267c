#pragma once
// The page list's view and its rows: icons of disabled pages drawn at 60 %
// opacity, the changed badge (white on the selected row, blue elsewhere), the
// heading as a group row; a page dragged in from another document's list is
// offered as a copy.

#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeView>

class PageRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    mutable QPixmap m_badgeSelected;
    mutable QPixmap m_badge;
};

class PageTableView : public QTreeView {
    Q_OBJECT
public:
    explicit PageTableView(QWidget *parent = nullptr);

protected:
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};
