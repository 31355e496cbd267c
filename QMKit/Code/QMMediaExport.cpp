/*
 * Writes the attachments of a styled text into a folder, re-encoding images where a format or an
 * edit calls for it and copying everything else. Each attachment is first gathered into an
 * AttachmentFile, and the export works from that alone and answers with an AttachmentResult, so
 * one failed file does not stop the next. Encoded bytes are handed back and stored in the
 * attachment under the requested format and quality, and a later export with the same pair writes
 * them again without encoding. A separate path shrinks JPEG attachments inside the text itself.
 * Symbolic links are refused before any name or path is chosen.
 */
#include "QMVipsSupport.h"

#include "QMMediaExport.h"
#include "QMMediaAttributes.h"
#include "QMQTExport.h"
#include "QMStringUtilities.h"
#include "QMTextAttachment.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

using namespace QMTextAttachmentAttributes;
namespace MA = QMMediaAttributes;

namespace QMMediaExport {

// Decides whether exportAttachment may re-encode a file; whatever fails this test is copied byte
// for byte.
bool isImageFile(const QString &extension)
{
    const QString lower = extension.toLower();
    return lower == QLatin1String("jpg") || lower == QLatin1String("jpeg") || lower == QLatin1String("png")
           || lower == QLatin1String("gif") || isConvertibleToJPEG(extension);
}

bool isConvertibleToJPEG(const QString &extension)
{
    return extension == QLatin1String("tif") || extension == QLatin1String("tiff") || extension == QLatin1String("psd");
}

bool isMovieFile(const QString &extension)
{
    const QString lower = extension.toLower();
    return lower == QLatin1String("mov") || lower == QLatin1String("avi") || lower == QLatin1String("mpg")
           || lower == QLatin1String("mpeg");
}

bool isMusicFile(const QString &)
{
    return false;
}

// Names must match exactly, including case; any other name gets 1023, one below "Best".
quint32 imageQualityAsQTQuality(const QString &name)
{
    if (name == QLatin1String("Best"))
        return 1024;
    if (name == QLatin1String("High"))
        return 768;
    if (name == QLatin1String("Medium"))
        return 512;
    if (name == QLatin1String("Low"))
        return 256;
    return 1023;
}

// An unknown name gives kFormatNone, which exportAttachment takes as no format requested and then
// chooses from the file and its attributes.
qint64 imageFormatAsQTFormat(const QString &name)
{
    if (name == QLatin1String("JPEG"))
        return QMQTExport::kFormatJPEG;
    if (name == QLatin1String("PNG"))
        return QMQTExport::kFormatPNG;
    if (name == QLatin1String("GIF"))
        return QMQTExport::kFormatGIF;
    return kFormatNone;
}

// An unknown format gives a null string, and adjustImagePath then drops the extension instead of
// replacing it.
QString imageExtensionFromQTFormat(qint64 format)
{
    switch (format) {
    case QMQTExport::kFormatJPEG:
        return QStringLiteral("jpg");
    case QMQTExport::kFormatPNG:
        return QStringLiteral("png");
    case QMQTExport::kFormatGIF:
        return QStringLiteral("gif");
    default:
        return QString();
    }
}

// Answers the format to write, not the one the file is in: "tif", "tiff" and "psd" all lead to
// JPEG.
qint64 imageQTFormatFromExtension(const QString &extension)
{
    const QString lower = extension.toLower();
    if (lower == QLatin1String("jpg") || lower == QLatin1String("jpeg") || lower == QLatin1String("tif")
        || lower == QLatin1String("tiff") || lower == QLatin1String("psd"))
        return QMQTExport::kFormatJPEG;
    if (lower == QLatin1String("png"))
        return QMQTExport::kFormatPNG;
    if (lower == QLatin1String("gif"))
        return QMQTExport::kFormatGIF;
    return kFormatNone;
}

namespace {

// The extension as the platform's paths have it: after the last "." of the last
// component, unless that "." starts the name.
qsizetype extensionDot(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Three cases have no extension: no dot in the last component ("a.b/c"), a dot that starts the
    // name ("a/.profile") and a dot that ends it ("a/name."). With no slash at all, slash is -1,
    // so a dot at index 0 is still caught by the first test.
    if (dot <= slash + 1 || dot == path.size() - 1)
        return -1;
    return dot;
}

}  // namespace

QString pathExtension(const QString &path)
{
    const qsizetype dot = extensionDot(path);
    return dot < 0 ? QString() : path.mid(dot + 1);
}

QString adjustImagePath(const QString &path, const QString &extension)
{
    // A null path stays null, so "no path" is not turned into a name such as ".jpg".
    if (path.isNull())
        return QString();
    const qsizetype dot = extensionDot(path);
    // Only the last extension is exchanged: "out/a.b.tif" with "jpg" gives "out/a.b.jpg". A path
    // without one has the new extension added.
    const QString stem = dot < 0 ? path : path.left(dot);
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

// Tells whether the attributes change the picture, which decides between a plain copy and an
// encode when no format was requested. The defaults alone give false: no turn, no flips, no shadow
// or border enabled, ratios locked and a scale of 1.
bool mediaAttributesDoTransform(const QVariantMap &a)
{
    const float turn = rotation(a);
    if (turn != 0.0f || std::isnan(turn))
        return true;
    if (flipHorizontally(a) || flipVertically(a) || enableShadow(a) || enableBorder(a))
        return true;
    // With locked ratios the scale alone sets the size, so "width" and "height" are not looked at.
    // The comparison is made in float, so a scale of 1.00000001 counts as 1.
    if (lockRatios(a))
        return float(scale(a)) != 1.0f;
    // An unordered comparison (NaN) counts as different.
    return !(float(originalWidth(a)) == float(width(a))) || !(float(originalHeight(a)) == float(height(a)));
}

namespace {

using Result = AttachmentResult;

// Takes the result by value and returns it with the failure filled in, so the path, name and kind
// found so far still reach the caller.
Result writeFailure(Result result, const platform::Error &error)
{
    platform::log(QStringLiteral("Failed to write attachment to %1").arg(result.path));
    result.outcome = Result::Outcome::WriteFailed;
    result.error = error;
    return result;
}

platform::Error exportError(const QString &text)
{
    return platform::Error::make(QStringLiteral("QMMediaExport"), -1, text);
}

// A symbolic link read from a document may name any file of the user's, or a
// FIFO that would block the read: it is neither read, copied nor published.
Result skippedLink(const AttachmentFile &file, Result result)
{
    platform::warning(QStringLiteral("attachment \"%1\" is a symbolic link, which is not followed; not exported")
                          .arg(file.preferredFileName));
    result.outcome = Result::Outcome::Skipped;
    result.error = exportError(
        QStringLiteral("The attachment '%1' is a symbolic link, which is not followed").arg(file.preferredFileName));
    return result;
}

// A folder from a document without the symbolic links anywhere inside it, so the
// published folder holds no link out of itself.
platform::FileWrapper withoutLinks(const platform::FileWrapper &folder, const QString &where)
{
    // The entries are a local map, so erasing and replacing here leaves the given folder's own map
    // as it was. The argument named where only builds the path shown in the warning.
    QMap<QString, platform::FileWrapper> entries = folder.fileWrappers();
    for (auto it = entries.begin(); it != entries.end();) {
        const QString path = where + QLatin1Char('/') + it.key();
        if (it->isSymbolicLink()) {
            platform::warning(QStringLiteral("\"%1\" is a symbolic link, which is not followed; left out").arg(path));
            // erase already returns the following entry; advancing again would skip it, and a link
            // right after this one would stay in.
            it = entries.erase(it);
            continue;
        }
        // Recursion replaces each subfolder by its filtered copy, so links are dropped at every
        // depth.
        if (it->isDirectory())
            *it = withoutLinks(*it, path);
        ++it;
    }
    // A new wrapper is made from the remaining entries; it takes the preferred name here and needs
    // the file name set separately.
    platform::FileWrapper copy = platform::FileWrapper::directory(entries, folder.preferredFilename());
    copy.setFilename(folder.filename());
    return copy;
}

// The wrapper's own bytes put at the result's path.
Result copyAttachment(const AttachmentFile &file, Result result)
{
    if (file.kind == AttachmentFile::Kind::SymbolicLink)
        return skippedLink(file, result);
    // Whatever an earlier export left at the path goes first, so old entries cannot mix with those
    // of a folder written now. If the removal fails, nothing is written.
    if (const platform::MaybeError error = platform::removeItem(result.path))
        return writeFailure(result, *error);
    platform::MaybeError error;
    switch (file.kind) {
    case AttachmentFile::Kind::RegularFile:
        error = platform::writeFileAtomically(result.path, file.contents);
        break;
    case AttachmentFile::Kind::SymbolicLink:  // skipped above
        return skippedLink(file, result);
    case AttachmentFile::Kind::Directory:
        // A folder comes from its wrapper when there is one, else from its source path on disk;
        // with neither there is nothing to copy, and that is reported as an error.
        if (!file.wrapper.isNull())
            error = withoutLinks(file.wrapper, file.preferredFileName).writeToPath(result.path);
        else if (!file.sourcePath.isEmpty())
            error = platform::copyItem(file.sourcePath, result.path);
        else
            error = exportError(QStringLiteral("The folder '%1' has no files to copy").arg(result.fileName));
        break;
    }
    if (error)
        return writeFailure(result, *error);
    result.outcome = Result::Outcome::Written;
    return result;
}

}  // namespace

// Settles the name, then the kind, then the format, and ends in one of three ways: a plain copy, a
// write of cached bytes, or a fresh encode. The order matters, because a plain copy must leave
// before the path is given the extension of the chosen format.
AttachmentResult exportAttachment(const AttachmentFile &file, const QString &prefix, long number,
                                  const QString &folder, qint64 format, quint32 quality, int exportMode)
{
    Result result;
    // Tested before anything else, so a skipped link comes back with no file name or path of its
    // own.
    if (file.kind == AttachmentFile::Kind::SymbolicLink)
        return skippedLink(file, result);
    const QString preferredExtension = pathExtension(file.preferredFileName).toLower();
    const QString storedName = file.mediaAttributes ? fileName(*file.mediaAttributes) : QString();
    QString extension;
    // A stored file name wins if it is a single path component. Otherwise the name is built from
    // prefix and number: "page" and 3 give the stem "page_3".
    if (platform::isSingleComponent(storedName)) {
        result.fileName = storedName;
        extension = pathExtension(storedName);
        // The extension found here only classifies the file. A stored name "photo" with a
        // preferred "x.png" is treated as an image, yet a plain copy keeps the name "photo".
        if (extension.isEmpty())
            extension = preferredExtension;
    } else {
        // The prefix and the extension come from the page and the document: the name is
        // made one component of at most 255 bytes, so the file written is the one named.
        const QString stem = QStringLiteral("%1_%2").arg(prefix, QString::number(number));
        result.fileName = preferredExtension.isEmpty()
                              ? QMStringUtilities::safeFileName(stem + QLatin1Char('.'), QString())
                              : QMStringUtilities::safeFileName(stem, preferredExtension);
        extension = preferredExtension;
    }
    result.path = QDir(folder).filePath(result.fileName);

    const bool image = isImageFile(extension);
    // Movies are copied just like other files; the kind only tells the caller which sort it was.
    const bool movie = !image && (isMovieFile(extension) || isMusicFile(extension));
    result.kind = image ? Result::Kind::Image : movie ? Result::Kind::Movie : Result::Kind::Other;
    if (!image)
        return copyAttachment(file, result);

    // Which format, or a plain copy.
    qint64 chosen = format;
    // With no format requested, tif, tiff and psd files become JPEG even when nothing is edited.
    // Other images are copied as they are unless their attributes transform them, and then they
    // keep their own format. A requested format skips this block, so even an unedited image is
    // encoded.
    if (chosen == kFormatNone) {
        if (isConvertibleToJPEG(extension))
            chosen = QMQTExport::kFormatJPEG;
        else if (!file.mediaAttributes || !mediaAttributesDoTransform(*file.mediaAttributes)
                 || imageQTFormatFromExtension(extension) == kFormatNone)
            return copyAttachment(file, result);
        else
            chosen = imageQTFormatFromExtension(extension);
    }
    // This mode overrides the format chosen above: the original bytes go out under the original
    // name.
    if (exportMode == 4)
        return copyAttachment(file, result);

    // From here the file is named after what will be written, so "photo.tif" exported as JPEG
    // becomes "photo.jpg" in both the path and the name.
    const QString formatExtension = imageExtensionFromQTFormat(chosen);
    result.path = adjustImagePath(result.path, formatExtension);
    result.fileName = adjustImagePath(result.fileName, formatExtension);

    // The key holds the format as the caller asked for it, not the chosen one, and must match the
    // key the QMTextAttachment overload stores under; otherwise the cache would never hit. This
    // stands before the GIF detour, so cached GIF bytes go straight to the ".gif" path and no PNG
    // is made.
    if (file.mediaAttributes && !file.cachedImage.isEmpty()
        && file.cachedImageKey == QMTextAttachment::ExportKey{format, quality}) {
        if (const platform::MaybeError error = platform::writeFileAtomically(result.path, file.cachedImage))
            return writeFailure(result, *error);
        result.outcome = Result::Outcome::Written;
        return result;
    }

    // A GIF takes two steps: the exporter renders a PNG beside the target, and libvips then
    // converts that file. Path, name and format are switched to PNG for the first step and back to
    // GIF after it.
    const bool gifByWayOfPNG = chosen == QMQTExport::kFormatGIF;
    if (gifByWayOfPNG) {
        result.path = adjustImagePath(result.path, QStringLiteral("png"));
        result.fileName = adjustImagePath(result.fileName, QStringLiteral("png"));
        chosen = QMQTExport::kFormatPNG;
    }

    std::unique_ptr<QMQTExport> exporter;
    switch (file.kind) {
    case AttachmentFile::Kind::RegularFile:
        // This return and the one for folders leave the outcome at its initial value and fill in
        // only the error.
        if (file.contents.isEmpty()) {
            platform::log(QStringLiteral("Could not read the image data from the attachment"));
            result.error = exportError(QStringLiteral("The attachment '%1' holds no image data").arg(file.preferredFileName));
            return result;
        }
        exporter = QMQTExport::exporterWithData(file.contents);
        break;
    case AttachmentFile::Kind::SymbolicLink:
        return skippedLink(file, result);
    case AttachmentFile::Kind::Directory:
        platform::log(QStringLiteral("Don't know how to deal with directory wrappers when exporting an image"));
        result.error = exportError(QStringLiteral("The attachment '%1' is a folder, not an image").arg(file.preferredFileName));
        return result;
    }
    exporter->setFormat(quint32(chosen));
    exporter->setQuality(quality);
    exporter->setHighQualityScaling(true);
    if (file.mediaAttributes) {
        const QVariantMap &a = *file.mediaAttributes;
        exporter->setAttributes(a);
        // With locked ratios the size is always scale times the original: 800 by 600 at 0.5 gives
        // 400 by 300, whatever "width" says. Unlocked, each side is taken on its own, with 0 or a
        // missing value falling back to the original.
        const double w = lockRatios(a) ? scale(a) * originalWidth(a) : widthOrOriginalWidth(a);
        const double h = lockRatios(a) ? scale(a) * originalHeight(a) : heightOrOriginalHeight(a);
        exporter->setWidth(float(w));
        exporter->setHeight(float(h));
        exporter->setFlipHorizontally(flipHorizontally(a));
        exporter->setFlipVertically(flipVertically(a));
        exporter->setRotation(rotation(a));
        exporter->setClip(clip(a));
        exporter->setFillColour(fillColour(a));
        // The shadow values have non-zero defaults even when the shadow is off, so they are passed
        // on only when it is enabled.
        if (enableShadow(a)) {
            exporter->setShadowOffset(float(shadowOffset(a)));
            exporter->setShadowBlur(float(shadowBlur(a)));
            exporter->setShadowColour(shadowColour(a));
        }
    }
    exporter->setDestination(result.path);
    const qint32 status = exporter->exportImage();
    if (status != 0) {
        platform::log(QStringLiteral("Failed to write image attachment '%1' (%2)").arg(result.fileName).arg(status));
        // The exporter's own error is preferred; without one, the file name serves as the error
        // text.
        return writeFailure(result, exporter->error().value_or(exportError(result.fileName)));
    }
    // Kept for the attachment's cache; for a GIF these PNG bytes are replaced below by the
    // converted ones.
    QByteArray written = exporter->writtenBytes();

    if (gifByWayOfPNG) {
        // Recorded before the conversion, so the caller learns of the intermediate PNG even when
        // the GIF step fails; it is not deleted here.
        result.pngPath = result.path;
        const QString pngName = result.fileName;
        result.path = adjustImagePath(result.path, QStringLiteral("gif"));
        result.fileName = adjustImagePath(result.fileName, QStringLiteral("gif"));
        try {
            const vips::VImage png = QMVips::open({result.pngPath, {}});
            VipsBlob *blob = png.gifsave_buffer(vips::VImage::option()->set("strip", true));
            size_t length = 0;
            const void *bytes = vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr);
            // QByteArray copies the bytes, which is why the blob can be released on the next line;
            // a view made with fromRawData would dangle.
            written = QByteArray(static_cast<const char *>(bytes), qsizetype(length));
            vips_area_unref(VIPS_AREA(blob));
        } catch (const std::exception &e) {
            // libvips collects messages in one error buffer, and without the clear this text would
            // turn up in the next failure. The exception holds its own copy, so what() is still
            // good afterwards.
            vips_error_clear();
            platform::log(QStringLiteral("Failed to create GIF from image representation at '%1'").arg(pngName));
            return writeFailure(result, exportError(QStringLiteral("'%1' could not be converted to GIF: %2")
                                                        .arg(pngName, QString::fromUtf8(e.what()).trimmed())));
        }
        if (const platform::MaybeError error = platform::writeFileAtomically(result.path, written))
            return writeFailure(result, *error);
    }
    // Bytes are offered for caching only when there are attributes, the same condition the cache
    // lookup above requires.
    if (file.mediaAttributes)
        result.newCachedImage = written;
    result.outcome = Result::Outcome::Written;
    return result;
}

// Returns a smaller JPEG when the attributes show the image below its original size, and nothing
// when there is no reason to shrink or the data cannot be read. Nullopt always means that the
// attachment stays as it is.
std::optional<NormalisedImage> normaliseJPEG(const QByteArray &contents, const QString &preferredFileName,
                                             const QVariantMap &a)
{
    if (contents.isEmpty())
        return std::nullopt;
    QMVips::Source source{{}, contents};
    QSize decoded;
    try {
        // The real pixel size is read from the data, because the stored original size may differ
        // from it and is checked against it further down.
        const vips::VImage header = QMVips::open(source);
        decoded = QSize(header.width(), header.height());
    } catch (const std::exception &) {
        vips_error_clear();
        return std::nullopt;
    }
    if (pathExtension(preferredFileName).toLower() != QLatin1String("jpg"))
        return std::nullopt;

    const double originalW = originalWidth(a);
    const double originalH = originalHeight(a);
    double targetW, targetH;
    if (lockRatios(a)) {
        // The small subtraction absorbs rounding noise before rounding up: 100 at scale 0.55
        // computes as slightly more than 55 and would become 56 without it, while 801 at 0.5 is
        // 400.5 and still becomes 401.
        targetW = std::ceil(originalW * scale(a) - 1e-6);
        targetH = std::ceil(originalH * scale(a) - 1e-6);
    } else {
        targetW = widthOrOriginalWidth(a);
        targetH = heightOrOriginalHeight(a);
    }
    // Only ever shrinks: a larger target would upsample and lossily replace the original.
    if (!(targetW < originalW && targetH < originalH) || targetW <= 0 || targetH <= 0)
        return std::nullopt;

    // The smaller target side is the limit passed on, so a target of 400 by 300 passes 300. The
    // resulting size is worked out from the decoded size, not from the stored one.
    const QSize size = QMMediaTransformation::rescaledSizeForMaximumDimension(decoded, std::min(targetW, targetH));
    // The stored original size may not be the file's: the file itself must shrink too.
    if (size.isEmpty() || size.width() >= decoded.width() || size.height() >= decoded.height())
        return std::nullopt;
    try {
        // The size is forced so that the result has exactly the width and height checked above,
        // and rotation is off because an orientation tag could otherwise swap the two sides.
        const vips::VImage scaled = QMVips::thumbnail(QMVips::Source{{}, contents}, size.width(),
                                                      vips::VImage::option()
                                                          ->set("height", size.height())
                                                          ->set("size", VIPS_SIZE_FORCE)
                                                          ->set("no_rotate", true));
        VipsBlob *out = scaled.jpegsave_buffer();
        size_t length = 0;
        const void *bytes = vips_area_get_data(VIPS_AREA(out), &length, nullptr, nullptr, nullptr);
        // The bytes are copied before the blob is released. The result carries the target size
        // from the attributes, which can differ from the pixel size just produced.
        NormalisedImage result{QByteArray(static_cast<const char *>(bytes), qsizetype(length)), targetW, targetH};
        vips_area_unref(VIPS_AREA(out));
        return result;
    } catch (const std::exception &e) {
        vips_error_clear();
        platform::warning(QStringLiteral("Could not shrink the image '%1': %2")
                              .arg(preferredFileName, QString::fromUtf8(e.what()).trimmed()));
        return std::nullopt;
    }
}

QList<QMTextAttachment> attachmentsForRange(const platform::AttributedString &text, qsizetype location,
                                            qsizetype length)
{
    QList<QMTextAttachment> found;
    // A range that does not lie wholly inside the text gives an empty list; it is not clipped.
    if (location < 0 || length < 0 || location + length > text.length())
        return found;
    const qsizetype end = location + length;
    const QMetaType type = QMetaType::fromType<QMTextAttachment>();
    // Starts at the run that holds the location and goes on while runs begin before the end. A run
    // that the range only partly covers still counts, and a negative index ends the loop at once.
    for (qsizetype i = text.runIndexAt(location); i >= 0 && i < text.runs().size(); ++i) {
        const platform::AttributedString::Run &run = text.runs().at(i);
        if (run.length <= 0 || run.location >= end)
            break;
        const QVariant value = run.attributes.value(platform::kAttachmentAttributeName);
        // One entry is added per run, so an attachment whose characters are split over two runs
        // appears twice.
        if (value.metaType() == type)
            found << value.value<QMTextAttachment>();
    }
    return found;
}

QList<QMTextAttachment> attachments(const platform::AttributedString &text)
{
    return attachmentsForRange(text, 0, text.length());
}

int normaliseImageAttachments(platform::AttributedString &text)
{
    int count = 0;
    const QMetaType type = QMetaType::fromType<QMTextAttachment>();
    // The loop walks its own copy of the runs, since addAttribute changes the text's runs while it
    // is going on.
    const QList<platform::AttributedString::Run> runs = text.runs();
    for (const platform::AttributedString::Run &run : runs) {
        const QVariant value = run.attributes.value(platform::kAttachmentAttributeName);
        if (value.metaType() != type)
            continue;
        QMTextAttachment attachment = value.value<QMTextAttachment>();
        if (!attachment.normalise())
            continue;
        // The attachment changed here is a copy taken out of the variant, so it has to be put back
        // over the same range to take effect. The return value counts only such replacements.
        text.addAttribute(platform::kAttachmentAttributeName, QVariant::fromValue(attachment), run.location, run.length);
        ++count;
    }
    return count;
}

AttachmentFile attachmentFile(const QMTextAttachment &attachment)
{
    const platform::FileWrapper &wrapper = attachment.fileWrapper();
    AttachmentFile file;
    // The preferred name comes first, and the actual file name fills in when it is empty.
    file.preferredFileName = wrapper.preferredFilename().isEmpty() ? wrapper.filename() : wrapper.preferredFilename();
    switch (wrapper.kind()) {
    case platform::FileWrapper::Kind::SymbolicLink:
        // Its destination stays in the wrapper: the exporter never follows it.
        file.kind = AttachmentFile::Kind::SymbolicLink;
        break;
    case platform::FileWrapper::Kind::Directory:
        file.kind = AttachmentFile::Kind::Directory;
        // Folders are passed on as the wrapper, and copyAttachment filters and writes that;
        // regular files are passed on as bytes.
        file.wrapper = wrapper;
        break;
    default:
        file.kind = AttachmentFile::Kind::RegularFile;
        file.contents = wrapper.regularFileContents();
        break;
    }
    file.mediaAttributes = attachment.mediaAttributes();
    // The bytes are taken only for the key read: they may change in between.
    file.cachedImageKey = attachment.cachedImageKey();
    if (file.cachedImageKey)
        file.cachedImage = attachment.cachedImage(*file.cachedImageKey);
    return file;
}

AttachmentResult exportAttachment(QMTextAttachment &attachment, const QString &prefix, long number,
                                  const QString &folder, qint64 format, quint32 quality, int exportMode)
{
    AttachmentResult result =
        exportAttachment(attachmentFile(attachment), prefix, number, folder, format, quality, exportMode);
    // The key is built from the same format and quality the export was called with, so the next
    // identical call finds these bytes.
    if (result.newCachedImage)
        attachment.setCachedImage(*result.newCachedImage, QMTextAttachment::ExportKey{format, quality});
    return result;
}

QList<AttachmentResult> exportAttachments(const platform::AttributedString &text, const QString &prefix,
                                          long *counter, const QString &folder, qint64 format, quint32 quality,
                                          int exportMode)
{
    QList<AttachmentResult> results;
    for (QMTextAttachment attachment : attachments(text)) {
        AttachmentResult result = exportAttachment(attachment, prefix, *counter, folder, format, quality, exportMode);
        // Only skipped links give their number back; a failed write still uses one up. Starting at
        // 3 with a good file, a link and a failure, the numbers given are 3, 4 and 4, and the
        // counter ends at 5. The counter must not be null.
        if (result.outcome != AttachmentResult::Outcome::Skipped)
            ++*counter;
        results << result;
    }
    return results;
}

}  // namespace QMMediaExport
