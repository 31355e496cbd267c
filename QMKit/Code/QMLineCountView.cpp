/*
 * Draws line numbers beside a text view. recalculateLines reads the owner's layout, stores one
 * rectangle per line fragment and sets the width; painting then stacks boxes from the stored
 * heights alone. After an edit or a new owner, the old numbers therefore stay until the lines are
 * taken again or set directly.
 */
#include "QMLineCountView.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

QMLineCountView::QMLineCountView(QWidget *parent)
    : QWidget(parent)
{
}

void QMLineCountView::setOwner(QPlainTextEdit *owner)
{
    m_owner = owner;
}

QString QMLineCountView::lineNumberString(qint64 number)
{
    return QString::number(number);
}

const QTextOption &QMLineCountView::lineNumberStyle() const
{
    // Built on first use and kept; the member is mutable so that this const getter can fill it.
    if (!m_style)
        m_style.emplace(Qt::AlignRight | Qt::AlignVCenter);
    return *m_style;
}

QList<QRectF> QMLineCountView::lineRangesWithWrapping() const
{
    if (!m_owner)
        return {};
    QTextDocument *document = m_owner->document();
    if (document->isEmpty())
        return {QRectF()};
    QList<QRectF> lines;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    // Line rectangles are relative to their own block, so the heights of the blocks before are
    // added. After a first block 30 high, the second block's lines move down by 30.
    qreal top = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Asking for the block's rectangle lays it out.
        const QRectF bounds = layout->blockBoundingRect(block);
        const QTextLayout *text = block.layout();
        for (int k = 0; k < text->lineCount(); ++k)
            lines.append(text->lineAt(k).rect().translated(0, top));
        top += bounds.height();
    }
    return lines;
}

void QMLineCountView::recalculateLines()
{
    m_lines = lineRangesWithWrapping();
    // Measuring one number ahead means 99 lines already get room for "100". Of the 8 extra points,
    // numberBoxes leaves 4 free at the right.
    const int width = fontMetrics().horizontalAdvance(lineNumberString(m_lines.size() + 1)) + 8;
    setFixedWidth(width);
    update();
}

QList<QRectF> QMLineCountView::numberBoxes() const
{
    QList<QRectF> boxes;
    if (!m_owner)
        return boxes;
    // From the top, each box a line's height high, starting one point above the view.
    qreal top = -1;
    for (const QRectF &line : m_lines) {
        boxes.append(QRectF(0, top, width() - 4, line.height()));
        top += line.height();
    }
    return boxes;
}

void QMLineCountView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // In a view 30 wide the frame runs from -1 to 30 and the fill from 0 to 29; the top and bottom
    // edges lie outside the view.
    const QRectF frame = QRectF(rect()).adjusted(-1, -2, 1, 2).adjusted(0, 0, -1, 0);
    painter.drawRect(frame);
    painter.fillRect(frame.adjusted(1, 0, -1, 0), QColor::fromRgbF(0.97f, 0.97f, 0.97f));
    const QList<QRectF> boxes = numberBoxes();
    for (qsizetype k = 0; k < boxes.size(); ++k)
        painter.drawText(boxes[k], lineNumberString(k + 1), lineNumberStyle());
}
