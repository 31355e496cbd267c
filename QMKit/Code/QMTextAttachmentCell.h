#pragma once
// How an attachment sits in the editor's QTextDocument: an object-replacement
// character whose format has this object type and carries the attachment
// (a QMTextAttachment in a QVariant) under this property. The adapter writes
// it; the cell handler registered for the object type lays it out and draws it.
//
// The cells, on the main thread only:
//  - QMTextAttachmentCell, the plain cell: the attachment's image at its pixel
//    size, or a file icon for other files;
//  - the wrappers, which stand in for an attachment's plain cell and lay out and
//    draw image (type 1) and PDF (type 3) media with the media attributes: size,
//    shadow, border, rotation without clipping, fill, and the cell border kept
//    free around every wrapped cell ("StyledTextCellBorder", 2 when 0 or unset).
// Which cell shows an attachment follows its media type ("type"), which the
// editor sets from the wrapper it gives the attachment.
//
// Frames are in the text's coordinates, y down, as Qt draws them.

#include "Platform/Export.h"
#include "Platform/KeyedArchive.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTextFormat>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class QPainter;
class QTextDocument;
class QMTextAttachment;

inline constexpr int kQMTextAttachmentObjectType = QTextFormat::UserObject + 1;
inline constexpr int kQMTextAttachmentProperty = QTextFormat::UserProperty + 1;

// What lays out and draws an attachment in the text: a plain cell or a wrapper.
class TESSARINE_EXPORT QMTextAttachmentCellProtocol : public platform::Archivable {
public:
    // The attachment shown (a QMTextAttachment or a platform::TextAttachment);
    // invalid when none.
    virtual QVariant attachment() const = 0;
    virtual void setAttachment(const QVariant &attachment) = 0;
    virtual QSizeF cellSize() const = 0;
    virtual QPointF cellBaselineOffset() const = 0;
    // The frame of the attachment's character relative to its glyph position.
    virtual QRectF cellFrame(const QRectF &lineFragment, const QPointF &glyphPosition, int characterIndex) const = 0;
    virtual void draw(QPainter &painter, const QRectF &frame) = 0;
    virtual bool wantsToTrackMouse() const = 0;
};

// The platform's attachment cell. Archived under the platform's class name
// "NSTextAttachmentCell" with nothing of its own; "QMTextAttachmentCell", which
// only forwarded to it, reads back as the same blank cell.
class TESSARINE_EXPORT QMTextAttachmentCell : public QMTextAttachmentCellProtocol {
public:
    static const QString kPlatformClassName;  // "NSTextAttachmentCell"
    static const QString kClassName;          // "QMTextAttachmentCell"
    // The size of the icon a file that is no image shows as.
    static constexpr double kIconSize = 32;

    QMTextAttachmentCell() = default;
    explicit QMTextAttachmentCell(const QVariant &attachment) { setAttachment(attachment); }

    QVariant attachment() const override { return m_attachment; }
    void setAttachment(const QVariant &attachment) override;
    // The attachment's image (null when the file is no image).
    QImage image() const;
    // The image's pixel size; the icon's without an image; zero without an attachment.
    QSizeF cellSize() const override;
    QPointF cellBaselineOffset() const override { return {}; }
    QRectF cellFrame(const QRectF &lineFragment, const QPointF &glyphPosition, int characterIndex) const override;
    void draw(QPainter &painter, const QRectF &frame) override;
    bool wantsToTrackMouse() const override { return false; }

    QString archiveClassName() const override { return kPlatformClassName; }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

private:
    QVariant m_attachment;
    // Decodes a plain attachment's file for its image, as a QMTextAttachment would.
    std::shared_ptr<QMTextAttachment> m_imageSource;
};

// Stands in the text for an attachment's plain cell: keeps the cell and forwards
// to it, but lays out and draws the media with the attachment's attributes. Type 1
// (image); the subclasses answer their own.
//
// Archived as one sequential object, the name of the underlying cell's class. Read
// back, the name of a plain cell class gives a blank plain cell, any other name no
// cell; an archived plain cell itself is taken as it is. A wrapper without a cell
// has zero sizes, draws nothing and tracks no mouse.
class TESSARINE_EXPORT QMTextAttachmentCellWrapper : public QMTextAttachmentCellProtocol {
public:
    static const QString kClassName;  // "QMTextAttachmentCellWrapper"

    QMTextAttachmentCellWrapper() = default;
    explicit QMTextAttachmentCellWrapper(std::shared_ptr<QMTextAttachmentCell> cell) : m_cell(std::move(cell)) {}

    const std::shared_ptr<QMTextAttachmentCell> &underlyingCell() const { return m_cell; }
    void setUnderlyingCell(std::shared_ptr<QMTextAttachmentCell> cell) { m_cell = std::move(cell); }

    virtual int attachmentType() const { return 1; }
    // The underlying cell's attachment's attributes when it is a QMTextAttachment.
    std::optional<QVariantMap> mediaAttributes() const;
    // Points kept free around the wrapped cell, read once per process.
    static double cellBorder();

    QVariant attachment() const override;
    void setAttachment(const QVariant &attachment) override;
    QSizeF cellSize() const override;
    QPointF cellBaselineOffset() const override;
    // The underlying frame; for images sized by the attributes (scale or explicit
    // size, plus shadow and border, the rotated bounds when not clipped); then grown
    // by the cell border on every side. Empty without a cell.
    QRectF cellFrame(const QRectF &lineFragment, const QPointF &glyphPosition, int characterIndex) const override;
    // The outline (without border and shadow), the fill inside the cell border, and
    // the transformed image at (border, border) from the frame's corner.
    void draw(QPainter &painter, const QRectF &frame) override;
    bool wantsToTrackMouse() const override { return m_cell && m_cell->wantsToTrackMouse(); }

    // The bounding box of `rect` rotated by `degrees` about the origin.
    static QRectF rotatedRectBounds(const QRectF &rect, double degrees);
    // `rect`'s origin with its size times `factor`.
    static QRectF scaledRectBounds(const QRectF &rect, double factor);
    // Strokes `rect` half a point in, in light grey.
    static void drawFrameOutline(QPainter &painter, const QRectF &rect);
    // Fills `rect` with the fill colour when there are attributes, else white.
    void fillFrameBackground(QPainter &painter, const QRectF &rect) const;

    // The transformed image the last drawing made, and the attributes it was made with.
    const QImage &cachedTransformImage() const { return m_cachedTransformImage; }
    const QVariantMap &cachedMediaAttributes() const { return m_cachedMediaAttributes; }

    QString archiveClassName() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    // Reads what encodeWithCoder wrote into `wrapper`.
    static void decodeWithCoder(QMTextAttachmentCellWrapper &wrapper, platform::KeyedUnarchiver &coder);

    // The classes a cell archive may hold: the wrappers and the plain cells.
    static QStringList archiveClasses();
    // The wrapper archived in `data`; null, with the reason logged, when the archive
    // is damaged, names a class outside archiveClasses() or passes the bounds.
    static std::shared_ptr<QMTextAttachmentCellWrapper> fromArchive(const QByteArray &data);
    // Registers the cell classes with the shared class registry (done when the
    // library loads).
    static void registerArchiving();

protected:
    std::shared_ptr<QMTextAttachmentCell> m_cell;
    QVariantMap m_cachedMediaAttributes;
    QImage m_cachedTransformImage;
};

class TESSARINE_EXPORT QMImageTextAttachmentCellWrapper : public QMTextAttachmentCellWrapper {
public:
    static const QString kClassName;
    using QMTextAttachmentCellWrapper::QMTextAttachmentCellWrapper;
    QString archiveClassName() const override { return kClassName; }
};

// Movies show as their plain cell shows them.
class TESSARINE_EXPORT QMMovieTextAttachmentCellWrapper : public QMTextAttachmentCellWrapper {
public:
    static const QString kClassName;
    using QMTextAttachmentCellWrapper::QMTextAttachmentCellWrapper;
    int attachmentType() const override { return 2; }
    void draw(QPainter &painter, const QRectF &frame) override;
    QString archiveClassName() const override { return kClassName; }
};

class TESSARINE_EXPORT QMPDFTextAttachmentCellWrapper : public QMTextAttachmentCellWrapper {
public:
    static const QString kClassName;
    using QMTextAttachmentCellWrapper::QMTextAttachmentCellWrapper;
    int attachmentType() const override { return 3; }
    QString archiveClassName() const override { return kClassName; }
};

namespace QMTextAttachmentCells {

// The cell that shows `attachment` (the value of kQMTextAttachmentProperty): an
// image or PDF wrapper around the plain cell for media types 1 and 3, else the
// plain cell; null when the value is no attachment.
TESSARINE_EXPORT std::shared_ptr<QMTextAttachmentCellProtocol> cellForAttachment(const QVariant &attachment);

// Lays out and draws the document's attachment characters with their cells from
// now on. The handler belongs to the document; registering again changes nothing.
TESSARINE_EXPORT void registerHandler(QTextDocument *document);

}  // namespace QMTextAttachmentCells
