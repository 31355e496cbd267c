/*
 * Turns the attachment value carried by a text format into a cell that measures and draws it in a
 * QTextDocument, and archives the cells by class name. For layout and for drawing alike, the
 * document's handler takes the attachment from the format, builds a plain cell around it, puts a
 * wrapper on that for image and PDF media, and asks the result for its frame or has it draw. A
 * wrapper reads the attributes from its cell's attachment on each call and keeps just the last
 * transformed image between drawings. An archive restores the kind of cell but no attachment,
 * which has to be set afterwards. A document needs registerHandler before its attachment
 * characters are laid out and drawn this way.
 */
#include "QMTextAttachmentCell.h"

#include "QMMediaAttributes.h"
#include "QMMediaTransformation.h"
#include "QMTextAttachment.h"
#include "Platform/Log.h"
#include "Platform/TextAttributes.h"
#include "Platform/UserDefaults.h"

#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QTransform>

#include <mutex>

namespace QMA = QMMediaAttributes;
namespace QMAttr = QMTextAttachmentAttributes;

// These names must stay above kRegisteredAtLoad: statics in one source file are initialised from
// top to bottom, and the registration at load already reads them.
const QString QMTextAttachmentCell::kPlatformClassName = QStringLiteral("NSTextAttachmentCell");
const QString QMTextAttachmentCell::kClassName = QStringLiteral("QMTextAttachmentCell");
const QString QMTextAttachmentCellWrapper::kClassName = QStringLiteral("QMTextAttachmentCellWrapper");
const QString QMImageTextAttachmentCellWrapper::kClassName = QStringLiteral("QMImageTextAttachmentCellWrapper");
const QString QMMovieTextAttachmentCellWrapper::kClassName = QStringLiteral("QMMovieTextAttachmentCellWrapper");
const QString QMPDFTextAttachmentCellWrapper::kClassName = QStringLiteral("QMPDFTextAttachmentCellWrapper");

namespace {

// Registered when the library loads, so that cell archives decode.
const bool kRegisteredAtLoad = (QMTextAttachmentCellWrapper::registerArchiving(), true);

// A cell archive holds a class name: anything much bigger is not one.
const platform::ArchiveLimits kCellArchiveLimits = [] {
    platform::ArchiveLimits limits;
    limits.maxDepth = 8;
    limits.maxObjects = 64;
    limits.maxBytes = 64 * 1024;
    limits.maxValues = 256;
    limits.expandedBytesBase = 64 * 1024;
    limits.expandedBytesPerInputByte = 4;
    return limits;
}();

// Compares the exact type held, with no conversion, so an invalid variant or one holding a pointer
// answers false.
bool isMediaAttachment(const QVariant &attachment)
{
    return attachment.metaType() == QMetaType::fromType<QMTextAttachment>();
}

bool isPlainAttachment(const QVariant &attachment)
{
    return attachment.metaType() == QMetaType::fromType<platform::TextAttachment>();
}

// Returned by value because the attachment taken from the variant is a temporary; a reference to
// its file would dangle.
platform::FileWrapper fileWrapperOf(const QVariant &attachment)
{
    if (isMediaAttachment(attachment))
        return attachment.value<QMTextAttachment>().fileWrapper();
    if (isPlainAttachment(attachment))
        return attachment.value<platform::TextAttachment>().fileWrapper;
    return {};
}

}  // namespace

// ---- the plain cell

void QMTextAttachmentCell::setAttachment(const QVariant &attachment)
{
    // Any other kind of value is stored as an invalid variant. From here on a valid m_attachment
    // is one of the two known types, which cellSize and draw rely on.
    m_attachment = isMediaAttachment(attachment) || isPlainAttachment(attachment) ? attachment : QVariant();
    // Drops the decoder of the former attachment. It is made again only for a plain attachment,
    // since a QMTextAttachment decodes its own file.
    m_imageSource.reset();
    if (isPlainAttachment(m_attachment))
        m_imageSource = std::make_shared<QMTextAttachment>(fileWrapperOf(m_attachment));
}

QImage QMTextAttachmentCell::image() const
{
    // The copy taken from the variant shares its image holder with the original, so the decoded
    // image outlives this temporary and later calls get the same one. The handler's cacheKey
    // lookup depends on that.
    if (isMediaAttachment(m_attachment))
        return m_attachment.value<QMTextAttachment>().image();
    return m_imageSource ? m_imageSource->image() : QImage();
}

QSizeF QMTextAttachmentCell::cellSize() const
{
    if (!m_attachment.isValid())
        return {0, 0};
    const QImage shown = image();
    if (!shown.isNull())
        return QSizeF(shown.size());
    return {kIconSize, kIconSize};
}

// The line and glyph position play no part: the frame starts at the baseline offset, here (0, 0),
// and has the cell's size. That is why the handler can pass empty values.
QRectF QMTextAttachmentCell::cellFrame(const QRectF &, const QPointF &, int) const
{
    return QRectF(cellBaselineOffset(), cellSize());
}

void QMTextAttachmentCell::draw(QPainter &painter, const QRectF &frame)
{
    if (!m_attachment.isValid())
        return;
    const QImage shown = image();
    if (!shown.isNull()) {
        // The image is stretched to fill the frame, whatever its own size.
        painter.drawImage(frame, shown);
        return;
    }
    // The type is judged by the file's name only, never by its contents.
    const platform::FileWrapper file = fileWrapperOf(m_attachment);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file.preferredFilename(), QMimeDatabase::MatchExtension);
    // The specific icon of the type is tried first, then the generic one. When the theme has
    // neither, nothing is painted, but the icon's space in the line stays.
    const QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (!icon.isNull())
        icon.paint(&painter, frame.toAlignedRect());
}

// Writes nothing, and the factory that registerArchiving installs for plain cells reads nothing;
// the two have to change together.
void QMTextAttachmentCell::encodeWithCoder(platform::KeyedArchiver &) const {}

// ---- the wrappers

std::optional<QVariantMap> QMTextAttachmentCellWrapper::mediaAttributes() const
{
    // No value (no cell, or a plain attachment) differs from an empty map: fillFrameBackground
    // paints white only for the former.
    if (!m_cell || !isMediaAttachment(m_cell->attachment()))
        return std::nullopt;
    return m_cell->attachment().value<QMTextAttachment>().mediaAttributes();
}

double QMTextAttachmentCellWrapper::cellBorder()
{
    // Layout and drawing both use this one value, so the room reserved and the image's place in it
    // agree. A changed preference takes effect in the next process.
    static const double border = [] {
        const qint64 stored = platform::UserDefaults::standard().integerForKey(QStringLiteral("StyledTextCellBorder"));
        return stored == 0 ? 2.0 : double(stored);
    }();
    return border;
}

QVariant QMTextAttachmentCellWrapper::attachment() const
{
    return m_cell ? m_cell->attachment() : QVariant();
}

// Without a cell the attachment is dropped, not kept for a cell set later.
void QMTextAttachmentCellWrapper::setAttachment(const QVariant &attachment)
{
    if (m_cell)
        m_cell->setAttachment(attachment);
}

// The plain size plus the border on both sides: a 640 x 480 image with a border of 2 gives 644 x
// 484. The media attributes don't count here; the handler lays out by cellFrame instead.
QSizeF QMTextAttachmentCellWrapper::cellSize() const
{
    if (!m_cell)
        return {0, 0};
    const double border = cellBorder();
    return m_cell->cellSize() + QSizeF(2 * border, 2 * border);
}

QPointF QMTextAttachmentCellWrapper::cellBaselineOffset() const
{
    return m_cell ? m_cell->cellBaselineOffset() : QPointF();
}

// Each step grows the result of the one before, so their order matters. Take an original of 400 x
// 300 with locked ratios at scale 0.5: 200 x 150. A shadow with blur 4 and offset 3 adds 5: 205 x
// 155. A border offset of 10 adds 20: 225 x 175. Rotation by 90 degrees without clipping gives 175
// x 225, and a cell border of 2 makes it 179 x 229.
QRectF QMTextAttachmentCellWrapper::cellFrame(const QRectF &lineFragment, const QPointF &glyphPosition,
                                              int characterIndex) const
{
    if (!m_cell)
        return {};
    QRectF frame = m_cell->cellFrame(lineFragment, glyphPosition, characterIndex);
    const std::optional<QVariantMap> attributes = mediaAttributes();
    // The type asked is the wrapper's own, not the "type" attribute. Movie and PDF wrappers keep
    // the underlying cell's size and only gain the cell border.
    if (attributes && attachmentType() == QMA::kMediaTypeImage) {
        const QVariantMap &a = *attributes;
        // With locked ratios only the scale counts and an explicit width or height is ignored;
        // unlocked, the scale is ignored.
        if (QMAttr::lockRatios(a))
            frame = scaledRectBounds(QRectF(frame.topLeft(), QSizeF(QMAttr::originalWidth(a), QMAttr::originalHeight(a))),
                                     QMAttr::scale(a));
        else
            frame.setSize(QSizeF(QMAttr::widthOrOriginalWidth(a), QMAttr::heightOrOriginalHeight(a)));
        if (QMAttr::enableShadow(a)) {
            // Added once to the width and once to the height, unlike the border offset below,
            // which counts for both sides.
            const double grow = QMAttr::shadowBlur(a) * 0.5 + QMAttr::shadowOffset(a);
            frame.setSize(frame.size() + QSizeF(grow, grow));
        }
        if (QMAttr::enableBorder(a)) {
            const double grow = 2 * QMAttr::borderOffset(a);
            frame.setSize(frame.size() + QSizeF(grow, grow));
        }
        // A clipped image keeps its unrotated frame, so rotation takes no more room in the line.
        if (!QMAttr::clip(a))
            frame = rotatedRectBounds(frame, QMAttr::rotation(a));
    }
    const double border = cellBorder();
    return frame.adjusted(-border, -border, border, border);
}

void QMTextAttachmentCellWrapper::draw(QPainter &painter, const QRectF &frame)
{
    if (!m_cell)
        return;
    const std::optional<QVariantMap> attributes = mediaAttributes();
    const QVariantMap current = attributes.value_or(QVariantMap());
    // The outline covers the outermost point of the frame. The fill starts further in, at the cell
    // border, so with a border of 1 or more it leaves the outline visible.
    if (!QMAttr::enableBorder(current) && !QMAttr::enableShadow(current))
        drawFrameOutline(painter, frame);
    const double border = cellBorder();
    fillFrameBackground(painter, frame.adjusted(border, border, -border, -border));

    painter.save();
    const QImage image = m_cell->image();
    if (!image.isNull()) {
        // Only the attributes are compared, not the image, so a wrapper has to stay with one image
        // for as long as it is used; the handler ensures this by its lookup key. The null test
        // makes the first drawing work even when the attributes are empty and so equal the initial
        // cached map.
        if (current != m_cachedMediaAttributes || m_cachedTransformImage.isNull()) {
            m_cachedTransformImage =
                QMMediaTransformation::transformImageUsingAttributesAndScreenResolution(image, current);
            m_cachedMediaAttributes = current;
        }
        // Qt's y axis already runs down the page: the image's top-left corner goes
        // to (border, border) from the frame's, as the flipped view places it.
        painter.drawImage(frame.topLeft() + QPointF(border, border), m_cachedTransformImage);
    }
    painter.restore();
}

// Rotation is about the origin, not the centre, so the position moves too; the handler uses only
// the size. A 100 x 100 rectangle turned by 45 degrees needs about 141.4 x 141.4.
QRectF QMTextAttachmentCellWrapper::rotatedRectBounds(const QRectF &rect, double degrees)
{
    return QTransform().rotate(degrees).mapRect(rect);
}

QRectF QMTextAttachmentCellWrapper::scaledRectBounds(const QRectF &rect, double factor)
{
    return QRectF(rect.topLeft(), rect.size() * factor);
}

void QMTextAttachmentCellWrapper::drawFrameOutline(QPainter &painter, const QRectF &rect)
{
    // The stroke's own outline is filled: Qt draws one-point pens as thin lines,
    // which leave the corners partly uncovered.
    QPainterPath frame;
    // Half a point in, a stroke of width 1 covers exactly the outermost point inside the rectangle
    // and nothing outside it.
    frame.addRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    QPainterPathStroker stroker;
    stroker.setWidth(1.0);
    // Mitred joins keep the corners square; bevelled or round ones would cut them off.
    stroker.setJoinStyle(Qt::MiterJoin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(stroker.createStroke(frame), QMA::lightGreyColour());
    painter.restore();
}

void QMTextAttachmentCellWrapper::fillFrameBackground(QPainter &painter, const QRectF &rect) const
{
    const std::optional<QVariantMap> attributes = mediaAttributes();
    if (!attributes) {
        painter.fillRect(rect, Qt::white);
        return;
    }
    const QColor fill = QMAttr::fillColour(*attributes);
    // An invalid colour means no fill: what lies below the attachment shows through.
    if (!fill.isValid())
        return;
    painter.save();
    painter.fillRect(rect, fill);
    painter.restore();
}

// Skips the outline, the fill and the transformed image. The plain cell gets the whole frame, cell
// border included, and draws its image or icon across it.
void QMMovieTextAttachmentCellWrapper::draw(QPainter &painter, const QRectF &frame)
{
    if (m_cell)
        m_cell->draw(painter, frame);
}

// ---- archives

void QMTextAttachmentCellWrapper::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // Only the class name of the cell is written, or nil without one. The attachment is not part
    // of the archive.
    coder.encodeObject(m_cell ? QVariant(m_cell->archiveClassName()) : QVariant());
}

void QMTextAttachmentCellWrapper::decodeWithCoder(QMTextAttachmentCellWrapper &wrapper,
                                                  platform::KeyedUnarchiver &coder)
{
    // Starts without a cell, so an unknown name or an archive with no value leaves the wrapper
    // empty instead of keeping an earlier cell.
    wrapper.m_cell.reset();
    const QVariant stored = coder.containsSequentialValue() ? coder.decodeObject() : QVariant();
    if (stored.metaType().id() == QMetaType::QString) {
        // Only our own cell kinds are made from a name read from outside.
        const QString name = stored.toString();
        if (name == QMTextAttachmentCell::kPlatformClassName || name == QMTextAttachmentCell::kClassName)
            wrapper.m_cell = std::make_shared<QMTextAttachmentCell>();
        return;
    }
    // encodeWithCoder writes a name, so this is for an archive that holds the cell object itself.
    wrapper.m_cell = platform::objectFromVariant<QMTextAttachmentCell>(stored);
}

// fromArchive accepts just these names. A new wrapper class has to be added here as well as in
// registerArchiving, or its archives are refused.
QStringList QMTextAttachmentCellWrapper::archiveClasses()
{
    return {QMTextAttachmentCellWrapper::kClassName,
            QMImageTextAttachmentCellWrapper::kClassName,
            QMMovieTextAttachmentCellWrapper::kClassName,
            QMPDFTextAttachmentCellWrapper::kClassName,
            QMTextAttachmentCell::kPlatformClassName,
            QMTextAttachmentCell::kClassName};
}

// Fails in two ways, both logged and answered with null: the unarchiver throws a
// platform::Exception, or the archive decodes but its root is no wrapper. A plain cell as root is
// the second case, although its class is on the list.
std::shared_ptr<QMTextAttachmentCellWrapper> QMTextAttachmentCellWrapper::fromArchive(const QByteArray &data)
{
    QVariant root;
    try {
        root = platform::KeyedUnarchiver::unarchiveObjectWithData(data, archiveClasses(),
                                                                  platform::ClassRegistry::shared(),
                                                                  kCellArchiveLimits);
    } catch (const platform::Exception &error) {
        platform::log(QStringLiteral("Unarchived object is not an attachment cell: %1").arg(error.reason()));
        return nullptr;
    }
    std::shared_ptr<QMTextAttachmentCellWrapper> wrapper =
        platform::objectFromVariant<QMTextAttachmentCellWrapper>(root);
    if (!wrapper)
        platform::log(QStringLiteral("Unarchived object is not an attachment cell: %1")
                          .arg(root.isValid() ? QString::fromLatin1(root.typeName()) : QStringLiteral("nil")));
    return wrapper;
}

void QMTextAttachmentCellWrapper::registerArchiving()
{
    static std::once_flag once;
    // Runs once per process, so a call after the one at load changes nothing.
    std::call_once(once, [] {
        platform::ClassRegistry &registry = platform::ClassRegistry::shared();
        const QString cellBase = QStringLiteral("NSCell");
        auto blankCell = [](platform::KeyedUnarchiver &) -> platform::ArchivablePtr {
            return std::make_shared<QMTextAttachmentCell>();
        };
        registry.registerClass(QMTextAttachmentCell::kPlatformClassName, {cellBase}, blankCell);
        registry.registerClass(QMTextAttachmentCell::kClassName, {QMTextAttachmentCell::kPlatformClassName, cellBase},
                               blankCell);
        auto wrapperClass = [&registry](const QString &name, auto make, QStringList superclasses) {
            // The inner function keeps its own copy of `make`, because the registry calls it long
            // after this function has returned. All four wrapper classes share the one reader,
            // which fills the part they inherit.
            registry.registerClass(name, superclasses, [make](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                auto wrapper = make();
                decodeWithCoder(*wrapper, coder);
                return wrapper;
            });
        };
        wrapperClass(kClassName, [] { return std::make_shared<QMTextAttachmentCellWrapper>(); }, {});
        wrapperClass(QMImageTextAttachmentCellWrapper::kClassName,
                     [] { return std::make_shared<QMImageTextAttachmentCellWrapper>(); }, {kClassName});
        wrapperClass(QMMovieTextAttachmentCellWrapper::kClassName,
                     [] { return std::make_shared<QMMovieTextAttachmentCellWrapper>(); }, {kClassName});
        wrapperClass(QMPDFTextAttachmentCellWrapper::kClassName,
                     [] { return std::make_shared<QMPDFTextAttachmentCellWrapper>(); }, {kClassName});
    });
}

// ---- the document's handler

namespace {

std::shared_ptr<QMTextAttachmentCellWrapper> wrapperForType(int type, std::shared_ptr<QMTextAttachmentCell> cell)
{
    switch (type) {
    case QMA::kMediaTypeImage:
        return std::make_shared<QMImageTextAttachmentCellWrapper>(std::move(cell));
    case QMA::kMediaTypePDF:
        return std::make_shared<QMPDFTextAttachmentCellWrapper>(std::move(cell));
    // Movies and attachments without a media type get no wrapper, so cellForAttachment shows them
    // with the plain cell.
    default:
        return nullptr;
    }
}

int mediaTypeOf(const QVariant &attachment)
{
    return isMediaAttachment(attachment) ? QMAttr::mediaType(attachment.value<QMTextAttachment>().mediaAttributes())
                                         : QMA::kMediaTypeNone;
}

}  // namespace

namespace QMTextAttachmentCells {

std::shared_ptr<QMTextAttachmentCellProtocol> cellForAttachment(const QVariant &attachment)
{
    if (!isMediaAttachment(attachment) && !isPlainAttachment(attachment))
        return nullptr;
    auto cell = std::make_shared<QMTextAttachmentCell>(attachment);
    // The cell is copied into the call, not moved, since it is still needed as the result when
    // there is no wrapper.
    if (auto wrapper = wrapperForType(mediaTypeOf(attachment), cell))
        return wrapper;
    return cell;
}

}  // namespace QMTextAttachmentCells

// Qt asks the handler for each attachment character's size when it lays a line out
// and has it draw the character in the rectangle that size got.
class QMTextAttachmentCellHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *, int position, const QTextFormat &format) override
    {
        const std::shared_ptr<QMTextAttachmentCellProtocol> cell = cellFor(format);
        if (!cell)
            return {0, 0};
        // Only the size is used. The frame's corner, which the cell border and rotation can make
        // negative, is dropped, and Qt chooses where the character goes.
        return cell->cellFrame(QRectF(), QPointF(), position).size();
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override
    {
        if (const std::shared_ptr<QMTextAttachmentCellProtocol> cell = cellFor(format))
            cell->draw(*painter, rect);
    }

private:
    // Wrappers are kept by the image they show, so that each keeps its transformed
    // image while the attributes stay the same.
    std::shared_ptr<QMTextAttachmentCellProtocol> cellFor(const QTextFormat &format)
    {
        // A new cell is built for each call, so the format's current attachment is what gets
        // measured and drawn.
        const QVariant attachment = format.property(kQMTextAttachmentProperty);
        std::shared_ptr<QMTextAttachmentCellProtocol> made = QMTextAttachmentCells::cellForAttachment(attachment);
        auto wrapper = std::dynamic_pointer_cast<QMTextAttachmentCellWrapper>(made);
        if (!wrapper)
            return made;
        const QImage image = wrapper->underlyingCell()->image();
        // Without a decoded image there is nothing worth keeping, and a null image can't serve as
        // a key.
        if (image.isNull())
            return made;
        // cacheKey identifies the image's contents, so a changed picture gets another wrapper. The
        // type is part of the key because image and PDF wrappers lay out differently.
        const QPair<qint64, int> key(image.cacheKey(), wrapper->attachmentType());
        auto kept = m_wrappers.value(key);
        if (!kept) {
            // Bounds the memory held by transformed images: the 257th key empties the whole table
            // first. Wrappers dropped this way only have their images transformed again at the
            // next drawing.
            if (m_wrappers.size() >= kMaximumKept)
                m_wrappers.clear();
            m_wrappers.insert(key, wrapper);
            return wrapper;
        }
        // The kept wrapper takes the new cell to see this attachment's attributes; if they differ
        // from the cached ones, draw transforms the image again. Attachments with the same image
        // share one wrapper, so a result has to be used before the next call puts another cell
        // into it.
        kept->setUnderlyingCell(wrapper->underlyingCell());
        return kept;
    }

    static constexpr qsizetype kMaximumKept = 256;
    QHash<QPair<qint64, int>, std::shared_ptr<QMTextAttachmentCellWrapper>> m_wrappers;
};

namespace QMTextAttachmentCells {

void registerHandler(QTextDocument *document)
{
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    // Handlers belong to the layout object, not to the document. After the document gets another
    // layout this has to be called again, and the test then finds no handler and adds one.
    if (dynamic_cast<QMTextAttachmentCellHandler *>(layout->handlerForObject(kQMTextAttachmentObjectType)))
        return;
    // The document is the handler's parent and deletes it; the layout does not own it.
    layout->registerHandler(kQMTextAttachmentObjectType, new QMTextAttachmentCellHandler(document));
}

}  // namespace QMTextAttachmentCells

#include "QMTextAttachmentCell.moc"
