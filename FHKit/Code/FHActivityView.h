#pragma once
// The views of the activity panel: the strip of operation pictures, the layout that
// places them, and the capsule-shaped progress bar.
//
// The strip shows one cell per operation in a horizontal row: the highlighted cell
// in front (larger), the others set back, each with a dim mirror image below it, the
// row scrolled so that the highlighted cell sits in the middle, the edges fading to
// black and the highlighted operation's title under the row. Only the visible cells
// are laid out and painted, and each distinct picture is turned into a cell bitmap
// once (kept in a small cache keyed by the picture's identity), so a strip of ten
// thousand operations that share a picture costs one bitmap.
//
// Main thread only, like every widget; the panel (FHActivityInterface) feeds it.

#include "Platform/Export.h"
#include "Platform/Operation.h"

#include <QCache>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <utility>

// The values the strip keeps on its scrolling area; sizes in points, y measured up
// from the bottom of the strip.
struct TESSARINE_EXPORT FHActivityStrip {
    QSizeF bounds{0, 0};                 // the scrolling area (W, H)
    int operationImageCount = 0;         // number of cells
    int highlightedOperationImage = 0;   // index of the cell in front
    QSizeF operationImageCellSize{0, 0}; // empty: unset
    QSizeF spacing{0, 0};                // width: gap between cells
    QSizeF margin{0, 0};                 // width: shifts the whole row
};

// Places the cells of a strip. One shared instance.
class TESSARINE_EXPORT FHActivityLayout {
public:
    static const FHActivityLayout &layoutManager();

    // Depth of the highlighted picture and of the others; the pictures left and right
    // of the highlighted one are otherwise untransformed.
    double zCenterPosition = 80.0;
    double zSidePosition = -30.0;
    // The perspective of every cell: a picture at depth z is drawn scaled by
    // 1 / (1 + z * kPerspective) about the cell's centre.
    static constexpr double kPerspective = -1.0 / 420.0;
    static double perspectiveScale(double depth) { return 1.0 / (1.0 + depth * kPerspective); }

    // Left edge of cell 0: floor(margin + (W - n*cw - (n-1)*spacing) / 2).
    double firstCellX(const FHActivityStrip &strip) const;
    // Cell frame (x, y, cw, ch) with y measured up from the bottom; a 100 x 100 cell
    // when the cell size is unset.
    QRectF frameOfCell(const FHActivityStrip &strip, int index) const;
    double depthOfCell(const FHActivityStrip &strip, int index) const;
    // The horizontal scroll offset that puts the highlighted cell's centre in the
    // middle of the strip (a cell width of 80 when the stored width is 0).
    double positionOfHighlightedOperationImageInLayer(const FHActivityStrip &strip) const;
};

class TESSARINE_EXPORT FHActivityView : public QWidget {
    Q_OBJECT

public:
    static constexpr double kCellSize = 128.0;
    static constexpr double kSpacing = 125.0;
    static constexpr double kBodyInset = 20.0;        // the body is the view's width less this
    static constexpr double kFadeWidth = 180.0;
    static constexpr double kDescriptionBottom = 55.0; // title line: this far above the bottom
    static constexpr double kDescriptionHeight = 32.0;
    static constexpr double kStatusIconSize = 32.0;

    explicit FHActivityView(QWidget *parent = nullptr);
    ~FHActivityView() override;

    // Appends a cell; the first cell added is highlighted at once. An operation
    // already shown is not added again.
    void addOperation(const platform::OperationPtr &operation);
    void addOperations(const QList<platform::OperationPtr> &operations);
    // Highlights the operation's cell and scrolls it to the middle; nothing when the
    // operation has no cell.
    void scrollToOperation(const platform::Operation *operation);
    // The operation's cell index, or -1.
    int indexOfOperation(const platform::Operation *operation) const;
    platform::OperationPtr operationAtIndex(int index) const;
    // Empties the strip.
    void clear();

    int operationImageCount() const { return int(m_operations.size()); }
    int highlightedOperationImage() const { return m_highlighted; }
    // The scroll layer's values for the current size.
    FHActivityStrip strip() const;
    // The current horizontal scroll offset (the highlighted cell centred).
    double scrollPosition() const;
    // The title under the strip: the highlighted operation's.
    QString descriptionText() const;
    // The cell under a point of the view (its picture or its mirror image), or -1
    // for the background.
    int operationIndexAt(const QPointF &point) const;
    // The picture's rectangle of a cell in view coordinates (empty when the cell
    // is not laid out).
    QRectF imageRectOfCell(int index) const;
    // How many distinct cell bitmaps are held.
    int cachedBitmapCount() const { return m_bitmaps.count(); }

    // The colour table: 0 white, 1 black, 2 white 50 %, 3 white 10 %, 4 clear,
    // 5 black 80 %.
    static QColor color(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A click on a cell's picture or mirror image.
    void clicked(FHActivityView *sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QRectF bodyRect() const;
    // Cells that may be visible at the current scroll offset, [first, last].
    std::pair<int, int> visibleRange() const;
    const QImage &bitmapFor(const platform::Operation &operation);
    void paintCell(class QPainter &painter, int index);

    QList<platform::OperationPtr> m_operations;
    QHash<const platform::Operation *, int> m_indexOf;
    int m_highlighted = 0;
    QCache<qint64, QImage> m_bitmaps;
    QImage m_clearBitmap;
};

// A progress bar drawn as a white capsule on black: the filled part grows from the
// left by value / maximum; a maximum of 0 or less shows an empty bar.
class TESSARINE_EXPORT FHProgressIndicator : public QWidget {
    Q_OBJECT

public:
    explicit FHProgressIndicator(QWidget *parent = nullptr);

    double doubleValue() const { return m_value; }
    double maxValue() const { return m_maximum; }
    void setDoubleValue(double value);
    void setMaxValue(double maximum);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_value = 0.0;
    double m_maximum = 0.0;
};
