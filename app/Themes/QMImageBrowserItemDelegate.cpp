/*
 * Paints a cell straight from the model's roles and keeps no state but the fixed cell size. The
 * height of the text block is worked out first from the two fonts, and the picture gets what is
 * left above it. The highlight goes down before picture and text, and the painter's state is
 * restored at the end, so nothing carries over to the next cell.
 */
#include "QMImageBrowserItemDelegate.h"

#include "QMImageBrowserPluginWrapper.h"

#include <QApplication>
#include <algorithm>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

QMImageBrowserItemDelegate::QMImageBrowserItemDelegate(QSize cellSize, QObject *parent)
    : QStyledItemDelegate(parent), m_cellSize(cellSize)
{
}

QSize QMImageBrowserItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return m_cellSize;
}

void QMImageBrowserItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect cell = option.rect.adjusted(3, 3, -3, -3);
    const QPalette &palette = option.palette;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (selected) {
        QPainterPath highlight;
        highlight.addRoundedRect(cell, 8, 8);
        painter->fillPath(highlight, palette.color(QPalette::Highlight));
    }

    const QFontMetrics titleMetrics(option.font);
    QFont small = option.font;
    // A font sized in pixels reports -1 points, so the floor of 6 applies; a 13 point font gives
    // 11.05.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.85));
    const QFontMetrics smallMetrics(small);
    const int textHeight = titleMetrics.height() + smallMetrics.height() + 4;

    // A 110 x 110 cell is 104 x 104 after the inset; a text block of 30 then leaves 92 x 62 for
    // the picture.
    const QRect imageArea(cell.left() + 6, cell.top() + 6, cell.width() - 12, cell.height() - textHeight - 12);
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();
    // A cell too low for its text gives an invalid area, and the picture is left out.
    if (!image.isNull() && imageArea.isValid()) {
        // Small pictures are enlarged too: 31 x 62 is the result for 50 x 100 in an area of 92 x
        // 62.
        const QSize fitted = image.size().scaled(imageArea.size(), Qt::KeepAspectRatio);
        // QRect::center() rounds down, so the + 1 lets a picture of the area's full, even width
        // start exactly at its edge.
        const QRect target(imageArea.center().x() - fitted.width() / 2 + 1, imageArea.center().y() - fitted.height() / 2 + 1,
                           fitted.width(), fitted.height());
        painter->drawImage(target, image);
    }

    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QRect line(cell.left() + 2, cell.bottom() - textHeight, cell.width() - 4, titleMetrics.height());
    painter->setPen(text);
    painter->setFont(option.font);
    painter->drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, line.width()));
    line.translate(0, titleMetrics.height() + 2);
    line.setHeight(smallMetrics.height());
    painter->setFont(small);
    painter->setPen(selected ? text : palette.color(QPalette::Disabled, QPalette::Text));
    painter->drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                      smallMetrics.elidedText(index.data(QMImageBrowserItemModel::kSubtitleRole).toString(),
                                              Qt::ElideRight, line.width()));
    painter->restore();
}
