/*
 * Checks how attachment cells are sized, drawn, cached and archived. An attachment becomes a cell
 * through QMTextAttachmentCells, either asked directly by wrapperFrame or by way of a
 * QTextDocument whose registered handler lays the cell out and paints it for documentWith and
 * renderDocument. The attachment's media attributes decide the frame, the outline, the fill and
 * the image, and whether a transformed image can be used again. For archives, rawArchive writes
 * contents of the test's choosing, and QMTextAttachmentCellWrapper::fromArchive has to return the
 * right wrapper, one without a cell, or nothing. The last test needs a real display and an
 * external program, as it takes a screenshot.
 */
#include "QMTextAttachmentCell.h"

#include "QMMediaAttributes.h"
#include "QMTextAttachment.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "Platform/TextAttributes.h"
#include "TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace platform;
namespace QMA = QMMediaAttributes;

namespace {

// Differs from the outline, border and fill colours used below, so a pixel's colour tells which
// layer reached it.
const QColor kPageColour(0, 0, 255);
// Has to match the colour that qmtest::pngBytes paints, as the drawing test looks for it in the
// rendered page.
const QColor kImageColour(Qt::darkCyan);

// A 40 x 30 image attachment with the attributes changed as given.
QMTextAttachment imageAttachment(const QVariantMap &changes = {}, int type = QMA::kMediaTypeImage)
{
    QMTextAttachment attachment(FileWrapper::regularFile(qmtest::pngBytes(40, 30), QStringLiteral("p.png")));
    // The type is set apart from the bytes, which are a PNG even for the PDF type. That is why the
    // PDF case below can still expect a size of 40 x 30.
    attachment.setMediaType(type);
    // Attributes not named keep their defaults, and the layout cases lean on them: a rotation
    // alone is clipped, and the size follows the image unless kLockRatios is turned off.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        attachment.setMediaAttribute(it.key(), it.value());
    return attachment;
}

// A document holding the attachment alone, laid out with the cell handler.
std::unique_ptr<QTextDocument> documentWith(const QMTextAttachment &attachment)
{
    auto document = std::make_unique<QTextDocument>();
    // Without a margin the positions inside the first block are also positions on the page, which
    // renderDocument relies on.
    document->setDocumentMargin(0);
    // Registered before the text goes in, so the layout can ask the handler for the character's
    // size.
    QMTextAttachmentCells::registerHandler(document.get());
    QTextCharFormat format;
    format.setObjectType(kQMTextAttachmentObjectType);
    format.setProperty(kQMTextAttachmentProperty, QVariant::fromValue(attachment));
    // One object replacement character stands for the attachment. Its format carries both the
    // object type, which selects the handler, and the attachment itself.
    QTextCursor(document.get()).insertText(QString(QChar::ObjectReplacementCharacter), format);
    return document;
}

// The attachment's cell drawn by the document into a page of kPageColour; the
// frame is where the layout put the attachment.
QImage renderDocument(QTextDocument &document, QRectF *frame)
{
    const QTextLine line = document.firstBlock().layout()->lineAt(0);
    // The attachment is the line's tallest item: its top is the line's.
    *frame = QRectF(line.cursorToX(0), line.y(), line.naturalTextWidth(), line.ascent());
    QImage page(120, 100, QImage::Format_ARGB32);
    page.fill(kPageColour);
    QPainter painter(&page);
    document.drawContents(&painter);
    // The painter has to let go of the page before the image is returned.
    painter.end();
    return page;
}

QColor pixel(const QImage &image, QPointF at)
{
    // Rounds to the nearest pixel, so a coordinate ending in .5 goes up to the next one.
    return image.pixelColor(at.toPoint());
}

QRectF wrapperFrame(const QMTextAttachment &attachment)
{
    // The result is used unchecked, so the caller must pass an attachment that has a cell. The
    // empty line rectangle and zero position leave the frame to depend on the attachment alone.
    const auto cell = QMTextAttachmentCells::cellForAttachment(QVariant::fromValue(attachment));
    return cell->cellFrame(QRectF(), QPointF(), 0);
}

}  // namespace

TEST(TextAttachmentCell, LayoutFramesFollowTheMediaAttributes)
{
    const double b = QMTextAttachmentCellWrapper::cellBorder();
    // Pins the border as a number, because the expected frames below are written in terms of b and
    // would follow a wrong value unnoticed.
    EXPECT_EQ(b, 2.0);  // "StyledTextCellBorder" unset

    struct Case {
        const char *name;
        QVariantMap changes;
        int type;
        QRectF frame;
    };
    // The cell border of 2 goes on every side, and the origin of (-2, -2) keeps the image itself
    // at (0, 0). The shadow adds 7.5 once to each dimension, so the width is 40 + 7.5 + 4 = 51.5;
    // a border of 3 counts on both sides, 46 + 4 = 50. Turned and unclipped, the frame is 34 x 44
    // from x -32; clipped, it stays the 44 x 34 of the unturned image.
    const Case cases[] = {
        {"plain image", {}, QMA::kMediaTypeImage, QRectF(-b, -b, 40 + 2 * b, 30 + 2 * b)},
        {"scaled", {{QMA::kScale, 0.5}}, QMA::kMediaTypeImage, QRectF(-b, -b, 20 + 2 * b, 15 + 2 * b)},
        {"shadow", {{QMA::kEnableShadow, true}}, QMA::kMediaTypeImage,
         QRectF(-b, -b, 40 + 7.5 + 2 * b, 30 + 7.5 + 2 * b)},
        {"border", {{QMA::kEnableBorder, true}, {QMA::kBorderSize, 3.0}}, QMA::kMediaTypeImage,
         QRectF(-b, -b, 46 + 2 * b, 36 + 2 * b)},
        {"explicit size", {{QMA::kLockRatios, false}, {QMA::kWidth, 100.0}, {QMA::kHeight, 50.0}},
         QMA::kMediaTypeImage, QRectF(-b, -b, 100 + 2 * b, 50 + 2 * b)},
        {"unlocked without size", {{QMA::kLockRatios, false}}, QMA::kMediaTypeImage,
         QRectF(-b, -b, 40 + 2 * b, 30 + 2 * b)},
        // Rotated about the origin: 40 x 30 turned a quarter clockwise spans x -30..0.
        {"rotation unclipped", {{QMA::kRotation, 90.0}, {QMA::kClip, false}}, QMA::kMediaTypeImage,
         QRectF(-30 - b, -b, 30 + 2 * b, 40 + 2 * b)},
        {"rotation clipped", {{QMA::kRotation, 90.0}}, QMA::kMediaTypeImage, QRectF(-b, -b, 40 + 2 * b, 30 + 2 * b)},
        // PDF cells keep the underlying frame whatever the attributes say.
        {"PDF", {{QMA::kScale, 0.5}, {QMA::kEnableBorder, true}}, QMA::kMediaTypePDF,
         QRectF(-b, -b, 40 + 2 * b, 30 + 2 * b)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF frame = wrapperFrame(imageAttachment(c.changes, c.type));
        EXPECT_NEAR(frame.x(), c.frame.x(), 1e-6);
        EXPECT_NEAR(frame.y(), c.frame.y(), 1e-6);
        EXPECT_NEAR(frame.width(), c.frame.width(), 1e-6);
        EXPECT_NEAR(frame.height(), c.frame.height(), 1e-6);
    }

    // The document lays the character out at the frame's size.
    auto document = documentWith(imageAttachment({{QMA::kEnableShadow, true}}));
    QRectF laidOut;
    renderDocument(*document, &laidOut);
    // The tolerance is looser than for the cell's own frame because Qt's text layout keeps its
    // sizes in fixed point.
    EXPECT_NEAR(laidOut.width(), 51.5, 1e-3);
    EXPECT_NEAR(laidOut.height(), 41.5, 1e-3);
}

TEST(TextAttachmentCell, CellsWithoutMediaOrWithoutCell)
{
    // A plain attachment (no media attributes) and a file that is no image.
    const auto plain = QMTextAttachmentCells::cellForAttachment(
        QVariant::fromValue(TextAttachment{FileWrapper::regularFile(qmtest::pngBytes(8, 6), QStringLiteral("a.png"))}));
    ASSERT_TRUE(plain);
    // The bare image size: the border of 2 on each side belongs to the wrappers, and a plain
    // attachment gets none.
    EXPECT_EQ(plain->cellSize(), QSizeF(8, 6));
    EXPECT_FALSE(std::dynamic_pointer_cast<QMTextAttachmentCellWrapper>(plain));

    QMTextAttachment notes(FileWrapper::regularFile("not an image", QStringLiteral("notes.pdf")));
    notes.setMediaType(QMA::kMediaTypePDF);
    // The media type picks the wrapper class, even though the data cannot be read as an image.
    const auto pdf = std::dynamic_pointer_cast<QMPDFTextAttachmentCellWrapper>(
        QMTextAttachmentCells::cellForAttachment(QVariant::fromValue(notes)));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->attachmentType(), 3);
    // With 2 + 2 for the border, this leaves 32 for the icon on each side.
    EXPECT_EQ(pdf->cellSize(), QSizeF(36, 36));  // the file icon and the cell border

    // A value that holds no attachment gives a null pointer, so callers have to check the result.
    EXPECT_FALSE(QMTextAttachmentCells::cellForAttachment(QVariant(QStringLiteral("no attachment"))));

    // A wrapper with no cell inside. It must report nothing at all, so the border is not added
    // either: the size is 0 x 0, not 4 x 4.
    QMImageTextAttachmentCellWrapper empty;
    EXPECT_EQ(empty.cellSize(), QSizeF(0, 0));
    EXPECT_TRUE(empty.cellFrame(QRectF(), QPointF(), 0).isNull());
    EXPECT_FALSE(empty.mediaAttributes());
    EXPECT_FALSE(empty.wantsToTrackMouse());
    QImage page(20, 20, QImage::Format_ARGB32);
    page.fill(kPageColour);
    QPainter painter(&page);
    // Given a real rectangle on purpose: the corner would show an outline and the middle a fill if
    // either were drawn without a cell.
    empty.draw(painter, QRectF(0, 0, 20, 20));
    painter.end();
    EXPECT_EQ(page.pixelColor(0, 0), kPageColour);
    EXPECT_EQ(page.pixelColor(10, 10), kPageColour);
}

TEST(TextAttachmentCell, DrawingOutlineFillAndImage)
{
    const QColor grey = QMA::lightGreyColour();
    const double b = QMTextAttachmentCellWrapper::cellBorder();

    // Without border or shadow: the outline on the frame's edge pixels, the fill
    // inset by the cell border, the image from (border, border).
    {
        // The opaque image hides the red fill completely here, since both cover the same 40 x 30
        // area.
        auto document = documentWith(imageAttachment({{QMA::kFillColour, QColor(Qt::red)}}));
        QRectF frame;
        const QImage page = renderDocument(*document, &frame);
        ASSERT_EQ(frame.size(), QSizeF(44, 34));
        // The right and bottom of a QRectF lie one past the last pixel, hence the - 1: a frame 44
        // wide from 0 has its last column at 43.
        for (const QPointF edge : {frame.topLeft(), QPointF(frame.left(), frame.center().y()),
                                   QPointF(frame.right() - 1, frame.center().y()),
                                   QPointF(frame.center().x(), frame.bottom() - 1)})
            EXPECT_EQ(pixel(page, edge), grey) << edge.x() << "," << edge.y();
        // Along the diagonal the outline is at 0, a gap showing the page at 1, and the image
        // starts at 2 and ends at (41, 31).
        EXPECT_EQ(pixel(page, frame.topLeft() + QPointF(1, 1)), kPageColour);  // inside the outline, outside the fill
        EXPECT_EQ(pixel(page, frame.topLeft() + QPointF(b, b)), kImageColour);
        EXPECT_EQ(pixel(page, frame.topLeft() + QPointF(b - 1, b)), kPageColour);
        EXPECT_EQ(pixel(page, frame.topLeft() + QPointF(b + 39, b + 29)), kImageColour);
    }

    // With a border and a shadow: no outline; the fill shows where the shadowed
    // image leaves the cell open; the image (its border first) from (border, border).
    {
        auto document = documentWith(imageAttachment({{QMA::kFillColour, QColor(Qt::red)},
                                                      {QMA::kEnableBorder, true},
                                                      {QMA::kBorderSize, 3.0},
                                                      {QMA::kBorderColour, QColor(Qt::black)},
                                                      {QMA::kEnableShadow, true}}));
        QRectF frame;
        const QImage page = renderDocument(*document, &frame);
        // Both points would be grey if the outline were still drawn; with a border or shadow the
        // page shows through there.
        EXPECT_EQ(pixel(page, frame.topLeft()), kPageColour);
        EXPECT_EQ(pixel(page, QPointF(frame.left(), frame.center().y())), kPageColour);
        EXPECT_EQ(pixel(page, frame.topLeft() + QPointF(b, b)), QColor(Qt::black));
        // Three pixels further in, the border of size 3 ends and the picture begins.
        EXPECT_EQ(pixel(page, frame.topLeft() + QPointF(b + 3, b + 3)), kImageColour);
        // The shadow falls right and down, so the top right corner is the fill's.
        EXPECT_EQ(pixel(page, QPointF(frame.right() - b - 1, frame.top() + b)), QColor(Qt::red));
        EXPECT_EQ(pixel(page, QPointF(frame.right() - 1, frame.top() + b)), kPageColour);
    }

    // No decodable image: the outline and the fill only.
    {
        QMTextAttachment broken(FileWrapper::regularFile("not an image", QStringLiteral("p.png")));
        broken.setMediaType(QMA::kMediaTypeImage);
        // There is no image to measure, so the size has to come from the attributes, and these
        // count only with the ratio unlocked: 30 + 4 by 20 + 4 gives 34 x 24.
        broken.setMediaAttribute(QMA::kLockRatios, false);
        broken.setMediaAttribute(QMA::kWidth, 30.0);
        broken.setMediaAttribute(QMA::kHeight, 20.0);
        broken.setMediaAttribute(QMA::kFillColour, QColor(Qt::yellow));
        auto document = documentWith(broken);
        QRectF frame;
        const QImage page = renderDocument(*document, &frame);
        EXPECT_EQ(frame.size(), QSizeF(34, 24));
        EXPECT_EQ(pixel(page, frame.topLeft()), grey);
        EXPECT_EQ(pixel(page, frame.center()), QColor(Qt::yellow));
        EXPECT_EQ(pixel(page, frame.topLeft() + QPointF(b, b)), QColor(Qt::yellow));
    }
}

TEST(TextAttachmentCell, TransformedImageIsKeptWhileAttributesAreEqual)
{
    QMTextAttachment attachment = imageAttachment();
    // Built by hand so that a single wrapper sees all the attachments in turn; the kept image
    // lives in the wrapper.
    QMImageTextAttachmentCellWrapper wrapper(std::make_shared<QMTextAttachmentCell>(QVariant::fromValue(attachment)));
    QImage page(80, 80, QImage::Format_ARGB32);
    QPainter painter(&page);
    wrapper.draw(painter, QRectF(0, 0, 44, 34));
    // A QImage's key stays the same while its pixels are shared and differs for a newly made
    // image, so equal keys mean that nothing was transformed again.
    const qint64 first = wrapper.cachedTransformImage().cacheKey();
    // Needed for the key comparison to mean anything, since null images share one key and would
    // look like a cache hit.
    ASSERT_FALSE(wrapper.cachedTransformImage().isNull());

    // An equal copy of the attributes keeps the image; a change makes a new one.
    QMTextAttachment copy = attachment;
    copy.setMediaAttributes(QVariantMap(attachment.mediaAttributes()));
    wrapper.setAttachment(QVariant::fromValue(copy));
    wrapper.draw(painter, QRectF(0, 0, 44, 34));
    EXPECT_EQ(wrapper.cachedTransformImage().cacheKey(), first);

    copy.setMediaAttribute(QMA::kScale, 0.5);
    wrapper.setAttachment(QVariant::fromValue(copy));
    // The new cell is 20 + 4 by 15 + 4, while the kept image is the bare 20 x 15.
    wrapper.draw(painter, QRectF(0, 0, 24, 19));
    EXPECT_NE(wrapper.cachedTransformImage().cacheKey(), first);
    EXPECT_EQ(wrapper.cachedTransformImage().size(), QSize(20, 15));
    // The attributes kept beside the image must move on with it, or the next draw would be
    // compared with old ones.
    EXPECT_EQ(wrapper.cachedMediaAttributes(), copy.mediaAttributes());
}

namespace {

// An object of any class name holding one sequential value, for archives that
// the cells' own classes would never write.
class RawObject : public Archivable {
public:
    RawObject(QString name, QVariant value) : m_name(std::move(name)), m_value(std::move(value)) {}
    QString archiveClassName() const override { return m_name; }
    // Written without a key, which is how the wrappers' own contents are expected to be read back.
    void encodeWithCoder(KeyedArchiver &coder) const override { coder.encodeObject(m_value); }

private:
    QString m_name;
    QVariant m_value;
};

QByteArray rawArchive(const QString &rootClass, const QVariant &value)
{
    // A registry of its own lets names through on the writing side only. It is not passed to
    // fromArchive, which therefore judges the names by its own list.
    ClassRegistry registry;
    // NSTask is registered every time because a nested object may bear that name. The decoder
    // returns null, as this registry is used for writing alone.
    for (const QString &name : {rootClass, QStringLiteral("NSTask")})
        registry.registerClass(name, {}, [](KeyedUnarchiver &) { return ArchivablePtr(); });
    return KeyedArchiver::archivedDataWithRootObject(
        variantFromObject(std::make_shared<RawObject>(rootClass, value)), registry);
}

}  // namespace

TEST(TextAttachmentCell, ArchivesRoundTrip)
{
    // Both names for the cell have to be accepted, the platform's and the class's own.
    for (const QString &cellClass : {QMTextAttachmentCell::kPlatformClassName, QMTextAttachmentCell::kClassName}) {
        SCOPED_TRACE(cellClass.toStdString());
        const auto wrapper = QMTextAttachmentCellWrapper::fromArchive(
            rawArchive(QMPDFTextAttachmentCellWrapper::kClassName, cellClass));
        ASSERT_TRUE(std::dynamic_pointer_cast<QMPDFTextAttachmentCellWrapper>(wrapper));
        EXPECT_TRUE(wrapper->underlyingCell());
    }

    const QMImageTextAttachmentCellWrapper original(std::make_shared<QMTextAttachmentCell>());
    // The archiver takes a shared object, so a copy of the const original is archived.
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(
        variantFromObject(std::make_shared<QMImageTextAttachmentCellWrapper>(original)));
    const auto back = QMTextAttachmentCellWrapper::fromArchive(data);
    ASSERT_TRUE(std::dynamic_pointer_cast<QMImageTextAttachmentCellWrapper>(back));
    EXPECT_TRUE(back->underlyingCell());

    // The written form is the cell's class name; an archived cell object is taken as is.
    EXPECT_TRUE(plist::read(data).value_or(QVariant()).toMap().value(QStringLiteral("$objects")).toList().contains(
        QVariant(QMTextAttachmentCell::kPlatformClassName)));
    // rawArchive does not register the cell's class name, and this archive holds a cell object
    // instead of a name, so it needs its own registry. No decoders are given, since it only
    // writes.
    ClassRegistry registry;
    registry.registerClass(QMMovieTextAttachmentCellWrapper::kClassName, {}, {});
    registry.registerClass(QMTextAttachmentCell::kPlatformClassName, {}, {});
    const auto movie = QMTextAttachmentCellWrapper::fromArchive(KeyedArchiver::archivedDataWithRootObject(
        variantFromObject(std::make_shared<RawObject>(QMMovieTextAttachmentCellWrapper::kClassName,
                                                      variantFromObject(std::make_shared<QMTextAttachmentCell>()))),
        registry));
    ASSERT_TRUE(std::dynamic_pointer_cast<QMMovieTextAttachmentCellWrapper>(movie));
    EXPECT_TRUE(movie->underlyingCell());
}

TEST(TextAttachmentCell, HostileArchivesGiveNoCell)
{
    // A class name outside our cell kinds gives a wrapper without a cell.
    for (const QVariant &named : {QVariant(QStringLiteral("NSTask")), QVariant(QStringLiteral("NSImageCell")),
                                  QVariant(qint64(7)), QVariant()}) {
        // The root class is a known one here and only its contents are wrong: a foreign name, a
        // number, or nothing. That costs the wrapper its cell but not its existence, unlike the
        // cases further down.
        const auto wrapper = QMTextAttachmentCellWrapper::fromArchive(
            rawArchive(QMImageTextAttachmentCellWrapper::kClassName, named));
        ASSERT_TRUE(wrapper);
        EXPECT_FALSE(wrapper->underlyingCell());
        EXPECT_EQ(wrapper->cellSize(), QSizeF(0, 0));
    }

    // A valid cell name lies at the bottom of 200 nested lists, so it is the depth that must be
    // refused.
    QVariant deep = QStringLiteral("NSTextAttachmentCell");
    for (int i = 0; i < 200; ++i)
        deep = QVariantList{deep};
    // Every string is different, so the archive cannot store them as one shared entry.
    QVariantList many;
    for (int i = 0; i < 100000; ++i)
        many.append(QStringLiteral("cell %1").arg(i));

    struct Case {
        const char *name;
        QByteArray data;
    };
    // Each of these must yield no wrapper at all. The first holds a valid cell name, so only its
    // root class can be the reason.
    const Case cases[] = {
        {"root class outside the list", rawArchive(QStringLiteral("NSTask"), QStringLiteral("NSTextAttachmentCell"))},
        {"cell object outside the list",
         rawArchive(QMImageTextAttachmentCellWrapper::kClassName,
                    variantFromObject(std::make_shared<RawObject>(QStringLiteral("NSTask"), QVariant())))},
        {"deep nesting", rawArchive(QMImageTextAttachmentCellWrapper::kClassName, deep)},
        {"huge count", rawArchive(QMImageTextAttachmentCellWrapper::kClassName, many)},
        {"not an archive", QByteArray("bplist00 damaged")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a message logged for an earlier archive cannot satisfy a
        // later one.
        LogCapture log;
        EXPECT_FALSE(QMTextAttachmentCellWrapper::fromArchive(c.data));
        EXPECT_TRUE(log.contains(QStringLiteral("Unarchived object is not an attachment cell")));
    }
}

// On a real X server: a picture with a border and a shadow beside the same picture
// plain (outlined), in a text edit, for a person to compare with the cell drawing
// they stand for (build/screenshots/attachment-cell.png).
TEST(TextAttachmentCellRealWindow, BorderAndShadowScreenshot)
{
    QImage picture(120, 90, QImage::Format_RGB32);
    QPainter paint(&picture);
    QLinearGradient gradient(0, 0, 120, 90);
    gradient.setColorAt(0, QColor(250, 200, 60));
    gradient.setColorAt(1, QColor(40, 90, 200));
    paint.fillRect(picture.rect(), gradient);
    // Painting has to end before the picture is saved.
    paint.end();
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    picture.save(&png, "PNG");

    QTextEdit edit;
    edit.resize(560, 240);
    // As in documentWith, the handler comes before the first attachment.
    QMTextAttachmentCells::registerHandler(edit.document());
    QTextCursor cursor(edit.document());
    // The cursor is captured by reference and moves on with each insertion, so text and pictures
    // follow one another. Both pictures use the same PNG bytes and differ only in their
    // attributes.
    const auto insert = [&cursor, &png](const QVariantMap &changes) {
        QMTextAttachment attachment(FileWrapper::regularFile(png.data(), QStringLiteral("picture.png")));
        attachment.setMediaType(QMA::kMediaTypeImage);
        for (auto it = changes.begin(); it != changes.end(); ++it)
            attachment.setMediaAttribute(it.key(), it.value());
        QTextCharFormat format;
        format.setObjectType(kQMTextAttachmentObjectType);
        format.setProperty(kQMTextAttachmentProperty, QVariant::fromValue(attachment));
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    };
    cursor.insertText(QStringLiteral("Bordered and shadowed "));
    insert({{QMA::kEnableBorder, true}, {QMA::kBorderSize, 4.0}, {QMA::kEnableShadow, true}});
    cursor.insertText(QStringLiteral(" plain "));
    insert({});
    cursor.insertText(QStringLiteral(" end."));
    edit.show();
    // The window handle does not exist until the edit is shown, so it is tested before asking
    // whether the window is on screen.
    ASSERT_TRUE(qmtest::waitUntil([&edit] { return edit.windowHandle() && edit.windowHandle()->isExposed(); }));
    const QString folder = qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    const QString shot = folder + QStringLiteral("/attachment-cell.png");
    // repaint draws at once instead of waiting for the event loop, and sync has the window system
    // catch up; otherwise the screenshot could be taken too early.
    edit.repaint();
    QGuiApplication::sync();
    // Grabs the whole root window with ImageMagick's import and waits for it to finish. A program
    // that cannot be started gives a negative result, so that fails here too.
    EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}), 0);
    EXPECT_GT(QFileInfo(shot).size(), 0);
}
