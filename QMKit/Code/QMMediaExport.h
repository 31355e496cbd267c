#pragma once
// Writing one attached file into an export folder: copied as it is, or exported
// as an image with its media attributes applied (GIF by way of PNG), under the
// name the attachment's attributes or its number give. The markup for it is the
// caller's. Also the small classifications of attached files by extension.

#include "Platform/Export.h"
#include "QMTextAttachment.h"

#include "Platform/AttributedString.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>


namespace QMMediaExport {

// Image formats as the exporter's codes; kFormatNone means "copy unchanged".
inline constexpr qint64 kFormatNone = -1;

TESSARINE_EXPORT bool isImageFile(const QString &extension);           // jpg jpeg png gif (any case), or convertible
TESSARINE_EXPORT bool isConvertibleToJPEG(const QString &extension);   // exactly "tif", "tiff", "psd"
TESSARINE_EXPORT bool isMovieFile(const QString &extension);           // mov avi mpg mpeg (any case)
TESSARINE_EXPORT bool isMusicFile(const QString &extension);           // never
TESSARINE_EXPORT quint32 imageQualityAsQTQuality(const QString &name); // Best 1024, High 768, Medium 512, Low 256, else 1023
TESSARINE_EXPORT qint64 imageFormatAsQTFormat(const QString &name);    // "JPEG", "PNG", "GIF", else none
TESSARINE_EXPORT QString imageExtensionFromQTFormat(qint64 format);    // "jpg", "png", "gif", else ""
TESSARINE_EXPORT qint64 imageQTFormatFromExtension(const QString &extension);
// The extension after the last "." of the path's last component; empty when that
// "." starts the name or ends the path.
TESSARINE_EXPORT QString pathExtension(const QString &path);
// The path without its extension, with `extension` appended; null for a null path.
TESSARINE_EXPORT QString adjustImagePath(const QString &path, const QString &extension);
// Whether exporting changes the picture: a rotation, a flip, shadow or border,
// or a size other than the original.
TESSARINE_EXPORT bool mediaAttributesDoTransform(const QVariantMap &attributes);

// The attached file as the styled text holds it. A symbolic link (read from a
// document, so it may name any file) is never followed: such an attachment is
// skipped with a warning naming it, and links inside a folder are left out.
struct TESSARINE_EXPORT AttachmentFile {
    enum class Kind { RegularFile, SymbolicLink, Directory };
    Kind kind = Kind::RegularFile;
    QString preferredFileName;
    QByteArray contents;      // a regular file's bytes
    QString sourcePath;       // where a directory's files are on disk
    platform::FileWrapper wrapper;  // a directory held in memory, written as it is (without links)
    std::optional<QVariantMap> mediaAttributes;  // a media attachment's (a snapshot)
    QByteArray cachedImage;   // bytes of the last export, when still valid
    // The format and quality that export asked for; bytes without it are not written.
    std::optional<QMTextAttachment::ExportKey> cachedImageKey;
};

struct TESSARINE_EXPORT AttachmentResult {
    enum class Kind { Image, Movie, Other };
    enum class Outcome {
        Written,      // the file is in place: write its markup, count it
        WriteFailed,  // logged; count it, no markup
        Skipped,      // nothing to export (no data, a directory as image, a symbolic link): no markup, not counted
    };
    Kind kind = Kind::Other;
    Outcome outcome = Outcome::Skipped;
    QString fileName;          // as written into the folder
    QString path;              // folder + file name
    QString pngPath;           // the intermediate PNG a GIF export leaves beside it
    std::optional<QByteArray> newCachedImage;  // store as the attachment's cached bytes
    platform::MaybeError error;
};

// `number` is the attachment counter; `prefix` the page's image prefix; `format`
// the page's image format (kFormatNone or an exporter code); `quality` on the
// exporter's scale; `exportMode` 4 copies images unchanged. A file name from the
// attributes is used only when it is one path component; otherwise the
// generated "<prefix>_<number>.<ext>" is used, made one component of at most 255
// bytes ("/" and NUL spelt out as "002F" and "0000"), so nothing outside `folder`
// is written and `fileName` is exactly the file written.
TESSARINE_EXPORT AttachmentResult exportAttachment(const AttachmentFile &file, const QString &prefix, long number,
                                  const QString &folder, qint64 format, quint32 quality, int exportMode);

// The exported image bytes of a JPEG attachment shrunk to the size it is shown
// at, and that size; none when the file is not named "*.jpg" (any case; never
// "*.jpeg"), does not decode, or the shown size is not smaller in both
// directions. The bytes keep the file's metadata.
struct TESSARINE_EXPORT NormalisedImage {
    QByteArray jpeg;
    double width = 0;
    double height = 0;
};
TESSARINE_EXPORT std::optional<NormalisedImage> normaliseJPEG(const QByteArray &contents, const QString &preferredFileName,
                                             const QVariantMap &attributes);

// ---- over a styled text's attachments

// The media attachments (QMTextAttachment values, not plain attachments) of the
// runs that start inside the range, in text order; empty when the range ends
// beyond the text.
TESSARINE_EXPORT QList<QMTextAttachment> attachmentsForRange(const platform::AttributedString &text, qsizetype location,
                                            qsizetype length);
TESSARINE_EXPORT QList<QMTextAttachment> attachments(const platform::AttributedString &text);
// Normalises every media attachment of the text in place; answers how many shrank.
TESSARINE_EXPORT int normaliseImageAttachments(platform::AttributedString &text);

// The attached file of an attachment: a snapshot of its file, attributes and cached bytes.
TESSARINE_EXPORT AttachmentFile attachmentFile(const QMTextAttachment &attachment);
// Exports one attachment (see above) and stores the bytes written as its cached
// image for `format` and `quality`; the cache is shared with the attachment it was
// copied from and ignores bytes for attributes that changed meanwhile.
TESSARINE_EXPORT AttachmentResult exportAttachment(QMTextAttachment &attachment, const QString &prefix, long number,
                                  const QString &folder, qint64 format, quint32 quality, int exportMode);
// Every media attachment of the text in turn, numbered from `*counter`, which
// grows by one for each one written or failed (not for those skipped).
TESSARINE_EXPORT QList<AttachmentResult> exportAttachments(const platform::AttributedString &text, const QString &prefix,
                                          long *counter, const QString &folder, qint64 format, quint32 quality,
                                          int exportMode);

}  // namespace QMMediaExport
