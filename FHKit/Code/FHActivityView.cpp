/*
 * Paints a row of operation pictures and, in a separate widget sharing no state with it, a capsule
 * progress bar. The row stores no scroll offset or cell geometry: strip() packs the current size,
 * count and highlighted index into a value, FHActivityLayout computes positions from it, and
 * imageRectOfCell turns those into view coordinates. Painting and hit testing both go through
 * imageRectOfCell, so a click matches what is drawn. Adding, scrolling and clearing change the
 * operation list, its index or the highlight, then call update(), and the next paint event reads
 * the new state.
 */
#include "FHActivityView.h"

#include "FHOperation.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QFont>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

void requireMainThread()
{
    FH_ASSERT(platform::MainThread::isCurrent(), QStringLiteral("The activity view is used off the main thread"));
}

// Distinct pictures kept as cell bitmaps at once; a bitmap is 64 KiB.
constexpr int kBitmapCacheSize = 64;

}  // namespace

// ---- FHActivityLayout -----------------------------------------------------------

const FHActivityLayout &FHActivityLayout::layoutManager()
{
    static const FHActivityLayout layout;
    return layout;
}

// With W = 580, three cells of 128 and gaps of 125 the row is 634 wide, so cell 0 starts at
// floor(-27) = -27. A negative result is normal for a row wider than the strip; the scroll offset
// makes up for it. The floor keeps cell edges on whole units.
double FHActivityLayout::firstCellX(const FHActivityStrip &strip) const
{
    const QSizeF cell = strip.operationImageCellSize.isEmpty() ? QSizeF(100, 100) : strip.operationImageCellSize;
    const double n = strip.operationImageCount;
    return std::floor(strip.margin.width()
                      + (strip.bounds.width() - n * cell.width() - (n - 1) * strip.spacing.width()) * 0.5);
}

QRectF FHActivityLayout::frameOfCell(const FHActivityStrip &strip, int index) const
{
    if (strip.operationImageCount <= 0)
        return {};
    const QSizeF cell = strip.operationImageCellSize.isEmpty() ? QSizeF(100, 100) : strip.operationImageCellSize;
    const double x = firstCellX(strip) + index * (strip.spacing.width() + cell.width());
    // The row sits 40 above the vertical middle to leave room for the mirror images. With H = 300
    // and a cell of 128, y = 150 - 64 + 40 = 126, measured from the bottom.
    const double y = strip.bounds.height() * 0.5 - cell.height() * 0.5 + 40.0;
    return QRectF(x, y, cell.width(), cell.height());
}

double FHActivityLayout::depthOfCell(const FHActivityStrip &strip, int index) const
{
    return index == strip.highlightedOperationImage ? zCenterPosition : zSidePosition;
}

// The offset is the highlighted cell's centre less half the strip width. For three cells of 128,
// gaps of 125 and W = 580, the offsets for cells 0, 1 and 2 are -253, 0 and 253, so negative
// offsets are valid.
double FHActivityLayout::positionOfHighlightedOperationImageInLayer(const FHActivityStrip &strip) const
{
    double cellWidth = strip.operationImageCellSize.width();
    if (cellWidth == 0)
        cellWidth = 80.0;
    const double n = strip.operationImageCount;
    const double x0 =
        std::floor(strip.margin.width() + (strip.bounds.width() - n * cellWidth - (n - 1) * strip.spacing.width()) * 0.5);
    return x0 + strip.highlightedOperationImage * (strip.spacing.width() + cellWidth) + cellWidth * 0.5
           - strip.bounds.width() * 0.5;
}

// ---- FHActivityView -------------------------------------------------------------

FHActivityView::FHActivityView(QWidget *parent) : QWidget(parent), m_bitmaps(kBitmapCacheSize)
{
    requireMainThread();
    // This attribute stops Qt from erasing the background first, so paintEvent has to cover the
    // whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Made once here and shared by all cells that have no picture, so these take no room in the
    // cache.
    m_clearBitmap = FHOperation::bitmapForImage(QImage());
}

FHActivityView::~FHActivityView() = default;

// An index outside the table gives an invalid QColor. Entry 4 is black with alpha 0, so a gradient
// from black to it changes in opacity alone.
QColor FHActivityView::color(int index)
{
    static const QColor colors[] = {
        QColor::fromRgbF(1, 1, 1, 1), QColor::fromRgbF(0, 0, 0, 1),   QColor::fromRgbF(1, 1, 1, 0.5),
        QColor::fromRgbF(1, 1, 1, 0.1), QColor::fromRgbF(0, 0, 0, 0), QColor::fromRgbF(0, 0, 0, 0.8),
    };
    if (index < 0 || index >= int(std::size(colors)))
        return {};
    return colors[index];
}

QSize FHActivityView::sizeHint() const
{
    return QSize(600, 300);
}

QSize FHActivityView::minimumSizeHint() const
{
    return QSize(200, 260);
}

void FHActivityView::addOperation(const platform::OperationPtr &operation)
{
    addOperations({operation});
}

// Keeps m_indexOf and m_operations in step: each operation's stored value is its position in the
// list. That holds because cells are appended or all cleared together, never removed or reordered
// singly; a method that did so would have to rebuild the index. Null operations and duplicates,
// also those within the same call, are skipped.
void FHActivityView::addOperations(const QList<platform::OperationPtr> &operations)
{
    requireMainThread();
    const bool wasEmpty = m_operations.isEmpty();
    for (const platform::OperationPtr &operation : operations) {
        if (!operation || m_indexOf.contains(operation.get()))
            continue;
        m_indexOf.insert(operation.get(), int(m_operations.size()));
        m_operations.append(operation);
    }
    // Adding to a filled strip leaves the highlight where it is.
    if (wasEmpty && !m_operations.isEmpty())
        m_highlighted = 0;
    update();
}

void FHActivityView::scrollToOperation(const platform::Operation *operation)
{
    requireMainThread();
    // A null or unknown operation gives -1 here and changes nothing, since null is never stored as
    // a key.
    const int index = indexOfOperation(operation);
    if (index < 0 || index == m_highlighted)
        return;
    m_highlighted = index;
    update();
}

int FHActivityView::indexOfOperation(const platform::Operation *operation) const
{
    return m_indexOf.value(operation, -1);
}

platform::OperationPtr FHActivityView::operationAtIndex(int index) const
{
    return index >= 0 && index < m_operations.size() ? m_operations.at(index) : nullptr;
}

void FHActivityView::clear()
{
    requireMainThread();
    m_operations.clear();
    m_indexOf.clear();
    // Zero is also the value for an empty strip, so code that uses m_highlighted as a list index
    // must first check that there are operations.
    m_highlighted = 0;
    m_bitmaps.clear();
    update();
}

QRectF FHActivityView::bodyRect() const
{
    // Half the inset falls on each side: a view 600 wide has a body from 10 to 590. The lower
    // bound keeps the width from going negative in a very narrow view.
    return QRectF(kBodyInset * 0.5, 0, std::max(0.0, width() - kBodyInset), height());
}

FHActivityStrip FHActivityView::strip() const
{
    FHActivityStrip strip;
    strip.bounds = bodyRect().size();
    strip.operationImageCount = int(m_operations.size());
    strip.highlightedOperationImage = m_highlighted;
    strip.operationImageCellSize = QSizeF(kCellSize, kCellSize);
    strip.spacing = QSizeF(kSpacing, kSpacing);
    return strip;
}

double FHActivityView::scrollPosition() const
{
    // Worked out for the current size and count, so the highlighted cell stays in the
    // middle while cells are added or the view is resized.
    if (m_operations.isEmpty())
        return 0.0;
    return FHActivityLayout::layoutManager().positionOfHighlightedOperationImageInLayer(strip());
}

QString FHActivityView::descriptionText() const
{
    const platform::OperationPtr operation = operationAtIndex(m_highlighted);
    return operation ? FHOperationViewingSupport::localizedDescription(*operation) : QString();
}

// Finds the cells by arithmetic instead of testing each one, so the cost does not grow with the
// number of operations. The range may include a cell just outside the body, which clipping hides.
// With three cells, W = 580 and cell 0 highlighted, the raw values are -2 and 2, clamped to 0 and
// 2, although cell 2 starts at 732.
std::pair<int, int> FHActivityView::visibleRange() const
{
    const int n = int(m_operations.size());
    // The pair {0, -1} makes the callers' loops run zero times. It also keeps the clamps below
    // from getting an upper bound under their lower one.
    if (n == 0)
        return {0, -1};
    const FHActivityStrip s = strip();
    const FHActivityLayout &layout = FHActivityLayout::layoutManager();
    const double step = kCellSize + kSpacing;
    // The highlighted picture is drawn larger than its cell, by 420 / 340 = 1.235, so it sticks
    // out about 15 on each side. One more unit allows for rounding.
    const double pad = kCellSize * (FHActivityLayout::perspectiveScale(layout.zCenterPosition) - 1.0) * 0.5 + 1.0;
    const double x0 = layout.firstCellX(s);
    const double scroll = scrollPosition();
    const double first = std::floor((scroll - pad - kCellSize - x0) / step);
    const double last = std::ceil((scroll + s.bounds.width() + pad - x0) / step);
    // Clamping comes before the conversion to int, so a value out of int range is never converted.
    return {int(std::clamp(first, 0.0, double(n - 1))), int(std::clamp(last, 0.0, double(n - 1)))};
}

// Flips the layout's upward y, subtracts the scroll offset, then scales about the cell's centre.
// In a view 300 high the frame's y of 126 becomes a top of 300 - 126 - 128 = 46 and a centre of
// 110. The highlighted picture is then about 158 wide and the others, scaled by 420 / 450, about
// 119.
QRectF FHActivityView::imageRectOfCell(int index) const
{
    if (index < 0 || index >= m_operations.size())
        return {};
    const FHActivityLayout &layout = FHActivityLayout::layoutManager();
    const FHActivityStrip s = strip();
    const QRectF frame = layout.frameOfCell(s, index);
    const QRectF body = bodyRect();
    // The layout measures y upwards from the bottom of the strip.
    const QRectF cell(body.left() + frame.x() - scrollPosition(), body.top() + body.height() - frame.y() - frame.height(),
                      frame.width(), frame.height());
    const double scale = FHActivityLayout::perspectiveScale(layout.depthOfCell(s, index));
    QRectF image(0, 0, cell.width() * scale, cell.height() * scale);
    image.moveCenter(cell.center());
    return image;
}

int FHActivityView::operationIndexAt(const QPointF &point) const
{
    // The mirror rectangle must be built as in paintCell, or clicks would no longer match the
    // picture.
    auto hits = [&](int index) {
        const QRectF image = imageRectOfCell(index);
        const QRectF mirror = image.translated(0, image.height());
        return image.contains(point) || mirror.contains(point);
    };
    // The highlighted cell lies in front of its neighbours.
    if (!m_operations.isEmpty() && hits(m_highlighted))
        return m_highlighted;
    const auto [first, last] = visibleRange();
    for (int i = first; i <= last; ++i) {
        if (i != m_highlighted && hits(i))
            return i;
    }
    return -1;
}

// The reference may point into the cache, which owns its bitmaps and can delete them on a later
// insert or clear. Copy the QImage before calling this again.
const QImage &FHActivityView::bitmapFor(const platform::Operation &operation)
{
    const auto *fhOperation = dynamic_cast<const FHOperation *>(&operation);
    if (!fhOperation)
        return m_clearBitmap;
    const QImage picture = fhOperation->imageDescription();
    if (picture.isNull())
        return m_clearBitmap;
    // Copies of one picture share its cache key, so operations that share a picture
    // share its bitmap.
    const qint64 key = picture.cacheKey();
    if (QImage *cached = m_bitmaps.object(key))
        return *cached;
    auto *bitmap = new QImage(FHOperation::bitmapForImage(picture));
    // Each bitmap has the default cost of 1, so the cache limit counts bitmaps, and the least
    // recently used ones go first.
    m_bitmaps.insert(key, bitmap);
    return *bitmap;
}

void FHActivityView::paintCell(QPainter &painter, int index)
{
    const platform::OperationPtr &operation = m_operations.at(index);
    const QImage bitmap = bitmapFor(*operation);  // a shared copy: the cache may drop its own
    const QRectF image = imageRectOfCell(index);
    const QRectF mirror = image.translated(0, image.height());

    painter.drawImage(image, bitmap);

    // The mirror image directly below, shaded from 80 % to fully black.
    painter.save();
    // The origin moves to the mirror's bottom left and y is turned upwards, so the picture's top
    // row lands at the bottom and its lower edge meets the picture above.
    painter.translate(mirror.left(), mirror.bottom());
    painter.scale(1, -1);
    painter.drawImage(QRectF(0, 0, mirror.width(), mirror.height()), bitmap);
    painter.restore();
    QLinearGradient shade(mirror.topLeft(), mirror.bottomLeft());
    shade.setColorAt(0, color(5));
    shade.setColorAt(1, color(1));
    // The shade reaches slightly past the mirror at the sides and bottom, so that no bright
    // antialiased edge shows around it.
    painter.fillRect(mirror.adjusted(-0.5, 0, 0.5, 1), shade);

    if (const auto *fhOperation = dynamic_cast<const FHOperation *>(operation.get())) {
        const QImage icon = fhOperation->statusIcon();
        if (!icon.isNull()) {
            // The icon grows with its picture: about 39.5 on the highlighted cell and 29.9 on the
            // others. The factor 0.85 below lets 15 % of it hang over the picture's lower right
            // corner.
            const double side = kStatusIconSize * image.width() / kCellSize;
            painter.drawImage(QRectF(image.right() - side * 0.85, image.bottom() - side * 0.85, side, side), icon);
        }
    }
}

void FHActivityView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // This fills the whole widget and so must come before the clip, which leaves out the margins
    // beside the body.
    painter.fillRect(rect(), color(1));
    const QRectF body = bodyRect();
    painter.setClipRect(body);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);

    if (!m_operations.isEmpty()) {
        const auto [first, last] = visibleRange();
        for (int i = first; i <= last; ++i) {
            if (i != m_highlighted)
                paintCell(painter, i);
        }
        // Painted last so that the highlighted cell covers its neighbours wherever they meet.
        if (m_highlighted >= first && m_highlighted <= last)
            paintCell(painter, m_highlighted);
    }

    // Edge fades from black to clear, meeting the highlighted cell's edges.
    const double middle = body.left() + body.width() * 0.5;
    // The fades go over the cells and stop at the unscaled cell edges, 64 from the middle. They
    // are drawn before the title, which therefore stays at full brightness.
    const double halfCell = kCellSize * 0.5;
    const QRectF leftFade(body.left(), body.top(), std::max(0.0, middle - halfCell - body.left()), body.height());
    const QRectF rightFade(middle + halfCell, body.top(), std::max(0.0, body.right() - middle - halfCell), body.height());
    QLinearGradient left(leftFade.topLeft(), leftFade.topRight());
    left.setColorAt(0, color(1));
    left.setColorAt(1, color(4));
    painter.fillRect(leftFade, left);
    QLinearGradient right(rightFade.topRight(), rightFade.topLeft());
    right.setColorAt(0, color(1));
    right.setColorAt(1, color(4));
    painter.fillRect(rightFade, right);

    // The highlighted operation's title.
    const QString title = descriptionText();
    if (!title.isEmpty()) {
        QFont font = this->font();
        font.setBold(true);
        font.setPointSizeF(13);
        painter.setFont(font);
        painter.setPen(color(0));
        // In a view 300 high the title's box runs from y = 213 to 245, over the mirror images.
        const QRectF line(body.left() + 5, body.bottom() - kDescriptionBottom - kDescriptionHeight, body.width() - 10,
                          kDescriptionHeight);
        painter.drawText(line, Qt::AlignCenter | Qt::TextWordWrap, title);
    }
}

void FHActivityView::mousePressEvent(QMouseEvent *event)
{
    // Other buttons and clicks on the background go to the base class, which ignores them so that
    // the parent widget can receive them. A hit is reported on the press, without waiting for the
    // release.
    if (event->button() != Qt::LeftButton || operationIndexAt(event->position()) < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    emit clicked(this);
}

// ---- FHProgressIndicator --------------------------------------------------------

FHProgressIndicator::FHProgressIndicator(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize FHProgressIndicator::sizeHint() const
{
    return QSize(300, 20);
}

void FHProgressIndicator::setDoubleValue(double value)
{
    // An unchanged value schedules no repaint, so frequent progress updates with the same number
    // cost little.
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void FHProgressIndicator::setMaxValue(double maximum)
{
    if (maximum == m_maximum)
        return;
    m_maximum = maximum;
    update();
}

void FHProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();

    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() * 0.5, bounds.height() * 0.5);
    // The clip rounds the ends of the filled part and also cuts off the outer half of the 3-wide
    // outline, leaving 1.5 inside the widget.
    painter.setClipPath(capsule);
    // The checks rule out division by zero and keep NaN and infinities out of the clamp; the bar
    // is then drawn empty.
    if (m_maximum > 0 && std::isfinite(m_value) && std::isfinite(m_maximum)) {
        // Values below 0 or above the maximum are held to an empty or full bar. At 300 wide, a
        // value of 30 out of 60 fills 295 * 0.5 = 147.5, starting at x = 3.5.
        const double fraction = std::clamp(m_value / m_maximum, 0.0, 1.0);
        painter.fillRect(QRectF(bounds.x() + 3.5, bounds.y(), (bounds.width() - 5) * fraction, bounds.height()),
                         Qt::white);
    }
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(capsule);

    // Drawn after the fill, so this black ring separates the white outline from the white bar.
    painter.setPen(QPen(Qt::black, 2));
    const QRectF inner = bounds.adjusted(3, 3, -3, -3);
    painter.drawRoundedRect(inner, inner.height() * 0.5, inner.height() * 0.5);
}
