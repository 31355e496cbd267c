#pragma once
// Draws one cell of an icon-mode list as the image browsers show them: a square
// cell (110 x 110 by default) with the image scaled into its upper part, the title
// and, under it, the smaller grey subtitle (QMImageBrowserItemModel::kSubtitleRole),
// both elided; a rounded highlight behind a selected cell.

#include <QStyledItemDelegate>

class QMImageBrowserItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit QMImageBrowserItemDelegate(QSize cellSize = QSize(110, 110), QObject *parent = nullptr);

    QSize cellSize() const { return m_cellSize; }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QSize m_cellSize;
};
