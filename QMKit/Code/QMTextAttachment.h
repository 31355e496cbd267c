#pragma once
// An image, movie or PDF file in styled text, with the media attributes (size,
// scale, rotation, flips, clipping, fill, shadow, border, alternative text,
// export file name) that the editor shows it with and the exporters apply. The
// value of the text's attachment attribute ("NSAttachment").
//
// A copyable value: a copy is a snapshot that a worker may read while the editor
// changes the original. Attachments compare by file and attributes. The bytes of
// the last exported image are cached in a cell that an attachment shares with its
// copies, with the format and quality they were exported in; every change of a
// copy's attributes or file empties the cell, and bytes stored from a copy whose
// attributes have changed since are dropped, so an export of an old snapshot never
// fills the cache for the new attributes.
//
// Archived as "QMTextAttachment" (class version 2; base class "NSTextAttachment",
// whose "NSFileWrapper" holds the file) with sequential values: the attributes
// dictionary, then (version 1 on) the cached image bytes or nil, then (version 2)
// the file wrapper or nil, which replaces the base class's when not nil. An archive
// that records an older version is read as that version.

#include "Platform/Export.h"
#include "Platform/AttributedString.h"

#include <QImage>
#include <QMetaType>
#include <QSizeF>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace platform

class TESSARINE_EXPORT QMTextAttachment {
public:
    static constexpr int kVersion = 2;

    // No file; the default attributes.
    QMTextAttachment();
    // The default attributes, with the original size when the file is an image
    // (a regular file; a symbolic link is not followed).
    explicit QMTextAttachment(const platform::FileWrapper &fileWrapper);

    const platform::FileWrapper &fileWrapper() const { return m_fileWrapper; }
    // A new file: the image is decoded anew and the cached image emptied.
    void setFileWrapper(const platform::FileWrapper &fileWrapper);

    // The media attributes (keys and getters: QMMediaAttributes.h).
    const QVariantMap &mediaAttributes() const { return m_attributes; }
    void setMediaAttributes(const QVariantMap &attributes);
    void setMediaAttribute(const QString &key, const QVariant &value);
    void removeMediaAttribute(const QString &key);

    // "width" when present, else "originalwidth" (invalid when neither is); the
    // setter stores "width". Height likewise.
    QVariant mediaAttributesWidth() const;
    void setMediaAttributesWidth(const QVariant &width);
    QVariant mediaAttributesHeight() const;
    void setMediaAttributesHeight(const QVariant &height);
    QVariant mediaAttributesLockRatios() const;
    void setMediaAttributesLockRatios(const QVariant &lockRatios);
    QVariant mediaAttributesFlipHorizontally() const;
    void setMediaAttributesFlipHorizontally(const QVariant &flip);
    QVariant mediaAttributesFlipVertically() const;
    void setMediaAttributesFlipVertically(const QVariant &flip);
    QVariant mediaAttributesFillColour() const;
    void setMediaAttributesFillColour(const QVariant &colour);
    // Stores "type": 1 image, 2 movie, 3 PDF.
    void setMediaType(int mediaType);

    // The image of the file (for the screen), decoded on first request and kept;
    // null when the file is no image (a folder is tried again on the next request).
    // Only a regular file is decoded: a symbolic link is not followed.
    QImage image() const;
    // Decodes the image again and empties the cached image.
    void updateImage();
    // After the stored file was resized: "scale", "originalwidth" and
    // "originalheight" take the new values, "width" and "height" only where present.
    void updateImageSize(const QSizeF &size, double scale);

    // Shrinks a JPEG file ("*.jpg" in any letter case, never "*.jpeg") to the size it
    // is shown at: the file is replaced (keeping its names), the original size becomes
    // the new one at scale 1. False, with nothing changed, for other files, images
    // that do not decode, and shown sizes not smaller in both directions.
    bool normalise();

    // Which export the cached bytes are for: the format and quality asked for.
    struct ExportKey {
        qint64 format = 0;
        quint32 quality = 0;
        bool operator==(const ExportKey &) const = default;
    };
    // The bytes of the image the last export wrote, whatever it asked for (as archived);
    // empty when none.
    QByteArray cachedImage() const;
    // The same when that export asked for `key`; empty otherwise.
    QByteArray cachedImage(const ExportKey &key) const;
    std::optional<ExportKey> cachedImageKey() const;
    // Bytes without a key (read from an archive, which does not hold it) are archived
    // again but never written by an export.
    void setCachedImage(const QByteArray &bytes, std::optional<ExportKey> key = std::nullopt);
    void clearCachedImage();

    bool operator==(const QMTextAttachment &other) const;

    void encodeWithCoder(platform::KeyedArchiver &coder) const;
    static QMTextAttachment decodeWithCoder(platform::KeyedUnarchiver &coder);
    // Registers "QMTextAttachment" with the shared class registry (done when the
    // library loads).
    static void registerArchiving();

private:
    struct CacheCell;
    struct ImageHolder;
    struct NoDefaults {};
    explicit QMTextAttachment(NoDefaults);
    // Empties the shared cache cell and makes this copy's attributes its current ones.
    void attributesChanged();

    platform::FileWrapper m_fileWrapper;
    QVariantMap m_attributes;
    std::shared_ptr<CacheCell> m_cache;
    quint64 m_revision = 0;
    std::shared_ptr<ImageHolder> m_image;
};

Q_DECLARE_METATYPE(QMTextAttachment)
