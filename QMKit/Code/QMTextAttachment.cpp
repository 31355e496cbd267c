/*
 * Holds a file placed in styled text together with its media attributes, its decoded image and the
 * bytes of its last export. Copies share the image holder and the export cache, each behind its
 * own mutex. A change of file or attributes goes through attributesChanged(), which moves the
 * shared cache to a new revision; copies left at an older revision then read it as empty and
 * cannot write to it. The image is decoded on first request, and a new file gets a new holder, so
 * copies keep the picture of the old one. Archiving writes the attributes, cached bytes and file
 * in a fixed order that decoding repeats.
 */
#include "QMTextAttachment.h"

#include "QMImageIO.h"
#include "QMMediaAttributes.h"
#include "QMMediaExport.h"
#include "Platform/KeyedArchive.h"

#include <QBuffer>
#include <QImageReader>
#include <mutex>
#include <optional>

namespace QMA = QMMediaAttributes;

// The cached export bytes, shared by an attachment and its copies.
struct QMTextAttachment::CacheCell {
    // Guards the three fields below. An attachment's own m_revision lies outside it.
    std::mutex mutex;
    // Number of the latest change made by any of the sharers. The bytes belong to those
    // attachments whose m_revision equals it.
    quint64 revision = 0;
    QByteArray bytes;
    // What the bytes were exported for; none when there are no bytes or they were stored without a
    // key.
    std::optional<ExportKey> key;
};

// The decoded image, shared by copies that hold the same file.
struct QMTextAttachment::ImageHolder {
    std::mutex mutex;
    // None means not decoded yet; a null image means decoding was tried and failed.
    std::optional<QImage> image;
};

namespace {

// The name used for the version lookup, the allowed value class and both registrations. It has to
// stand before the constant below, whose initialiser runs registerArchiving() and so needs the
// name already built.
const QString kClassName = QStringLiteral("QMTextAttachment");

// Registered when the library loads, so that styled text holding attachments decodes.
const bool kRegisteredAtLoad = (QMTextAttachment::registerArchiving(), true);

// Only a regular file's own bytes are read. A symbolic link comes from a stored
// document and may name any file of the user's, or a FIFO that would block the
// read, so it is never followed.

// A reader of the file's image; none for anything but a regular file.
std::unique_ptr<QImageReader> imageReader(const platform::FileWrapper &wrapper, QBuffer &buffer)
{
    if (!wrapper.isRegularFile())
        return nullptr;
    // The reader keeps a pointer to the caller's buffer, so the buffer has to outlive it.
    buffer.setData(wrapper.regularFileContents());
    buffer.open(QIODevice::ReadOnly);
    return std::make_unique<QImageReader>(&buffer);
}

// The pixel size of the file's image as stored (no orientation applied), read
// from its header.
std::optional<QSize> imagePixelSize(const platform::FileWrapper &wrapper)
{
    if (!wrapper.isRegularFile())
        return std::nullopt;
    const QSize size = QMImage::fullResolutionSizeOfData(wrapper.regularFileContents());
    // An unreadable or zero size becomes none, so that default attributes are not built on a size
    // of 0.
    return size.isValid() && !size.isEmpty() ? std::optional<QSize>(size) : std::nullopt;
}

}  // namespace

// Gives the attachment a cache and image holder of its own but leaves the attributes empty. The
// public constructors build on it, and decoding uses it to fill in the stored attributes itself.
QMTextAttachment::QMTextAttachment(NoDefaults)
    : m_cache(std::make_shared<CacheCell>()), m_image(std::make_shared<ImageHolder>())
{
}

QMTextAttachment::QMTextAttachment() : QMTextAttachment(NoDefaults{})
{
    m_attributes = QMA::defaultAttributes(std::nullopt);
}

// Takes just the pixel size for the default attributes; the image itself is decoded when image()
// is first called.
QMTextAttachment::QMTextAttachment(const platform::FileWrapper &fileWrapper) : QMTextAttachment(NoDefaults{})
{
    m_fileWrapper = fileWrapper;
    m_attributes = QMA::defaultAttributes(imagePixelSize(fileWrapper));
}

// Call after a change to the file or attributes. Suppose two copies are at revision 4 and one
// changes: the cell and that copy go to 5, the other stays at 4 and no longer sees or stores
// cached bytes. If the other then changes, it goes to 6 and takes the cell over.
void QMTextAttachment::attributesChanged()
{
    std::lock_guard<std::mutex> locker(m_cache->mutex);
    m_revision = ++m_cache->revision;
    m_cache->bytes.clear();
    m_cache->key.reset();
}

void QMTextAttachment::setFileWrapper(const platform::FileWrapper &fileWrapper)
{
    m_fileWrapper = fileWrapper;
    // A new holder rather than emptying the old one, which copies with the previous file may still
    // be using.
    m_image = std::make_shared<ImageHolder>();
    attributesChanged();
}

void QMTextAttachment::setMediaAttributes(const QVariantMap &attributes)
{
    m_attributes = attributes;
    attributesChanged();
}

// Drops the cached export even when the value is the one already stored. An invalid value still
// leaves the key in the map; use removeMediaAttribute() to take it out, since updateImageSize()
// goes by the presence of a key.
void QMTextAttachment::setMediaAttribute(const QString &key, const QVariant &value)
{
    m_attributes.insert(key, value);
    attributesChanged();
}

void QMTextAttachment::removeMediaAttribute(const QString &key)
{
    m_attributes.remove(key);
    attributesChanged();
}

// Width and height are worked out by QMMediaAttributes from the whole map, while the getters
// further down return the stored value, invalid when the key is absent.
QVariant QMTextAttachment::mediaAttributesWidth() const
{
    return QMA::mediaAttributesWidth(m_attributes);
}

void QMTextAttachment::setMediaAttributesWidth(const QVariant &width)
{
    setMediaAttribute(QMA::kWidth, width);
}

QVariant QMTextAttachment::mediaAttributesHeight() const
{
    return QMA::mediaAttributesHeight(m_attributes);
}

void QMTextAttachment::setMediaAttributesHeight(const QVariant &height)
{
    setMediaAttribute(QMA::kHeight, height);
}

QVariant QMTextAttachment::mediaAttributesLockRatios() const
{
    return m_attributes.value(QMA::kLockRatios);
}

void QMTextAttachment::setMediaAttributesLockRatios(const QVariant &lockRatios)
{
    setMediaAttribute(QMA::kLockRatios, lockRatios);
}

QVariant QMTextAttachment::mediaAttributesFlipHorizontally() const
{
    return m_attributes.value(QMA::kFlipHorizontally);
}

void QMTextAttachment::setMediaAttributesFlipHorizontally(const QVariant &flip)
{
    setMediaAttribute(QMA::kFlipHorizontally, flip);
}

QVariant QMTextAttachment::mediaAttributesFlipVertically() const
{
    return m_attributes.value(QMA::kFlipVertically);
}

void QMTextAttachment::setMediaAttributesFlipVertically(const QVariant &flip)
{
    setMediaAttribute(QMA::kFlipVertically, flip);
}

QVariant QMTextAttachment::mediaAttributesFillColour() const
{
    return m_attributes.value(QMA::kFillColour);
}

void QMTextAttachment::setMediaAttributesFillColour(const QVariant &colour)
{
    setMediaAttribute(QMA::kFillColour, colour);
}

void QMTextAttachment::setMediaType(int mediaType)
{
    setMediaAttribute(QMA::kType, qint64(mediaType));
}

// Decodes under the lock, so threads asking through copies at the same time wait for one decoding
// and share its result.
QImage QMTextAttachment::image() const
{
    std::lock_guard<std::mutex> locker(m_image->mutex);
    if (!m_image->image) {
        QBuffer buffer;
        const std::unique_ptr<QImageReader> reader = imageReader(m_fileWrapper, buffer);
        if (!reader)
            return {};  // a folder or a link: nothing kept, the next request tries again
        // Keeps the pixels as stored, in line with imagePixelSize(), which also ignores the
        // orientation.
        reader->setAutoTransform(false);
        // A failed read is kept as a null image and not tried again until the holder is replaced.
        m_image->image = reader->read();
    }
    return *m_image->image;
}

// Decodes the current file anew into a holder of its own, leaving copies with theirs, and drops
// the export made from the former image. The revision stays the same.
void QMTextAttachment::updateImage()
{
    m_image = std::make_shared<ImageHolder>();
    image();
    clearCachedImage();
}

// Records the new original size and scale. The display width and height are replaced if present
// but not added, so an attachment without them stays that way. The map is written directly so that
// the cache is invalidated once, after the last value.
void QMTextAttachment::updateImageSize(const QSizeF &size, double scale)
{
    m_attributes.insert(QMA::kScale, scale);
    m_attributes.insert(QMA::kOriginalWidth, size.width());
    m_attributes.insert(QMA::kOriginalHeight, size.height());
    if (m_attributes.contains(QMA::kWidth))
        m_attributes.insert(QMA::kWidth, size.width());
    if (m_attributes.contains(QMA::kHeight))
        m_attributes.insert(QMA::kHeight, size.height());
    attributesChanged();
    updateImage();
}

// Replaces the file by the smaller JPEG that normaliseJPEG() makes from it; when it offers none,
// nothing changes and the answer is false.
bool QMTextAttachment::normalise()
{
    if (!m_fileWrapper.isRegularFile())
        return false;
    const std::optional<QMMediaExport::NormalisedImage> shrunk = QMMediaExport::normaliseJPEG(
        m_fileWrapper.regularFileContents(), m_fileWrapper.preferredFilename(), m_attributes);
    if (!shrunk)
        return false;
    platform::FileWrapper file = platform::FileWrapper::regularFile(shrunk->jpeg, m_fileWrapper.preferredFilename());
    file.setFilename(m_fileWrapper.filename());
    // The file goes in first, because updateImageSize() ends by decoding whatever file is held at
    // that moment.
    setFileWrapper(file);
    updateImageSize(QSizeF(shrunk->width, shrunk->height), 1.0);
    return true;
}

// Empty when nothing is cached or when a copy has since moved the cell to another revision.
QByteArray QMTextAttachment::cachedImage() const
{
    std::lock_guard<std::mutex> locker(m_cache->mutex);
    return m_cache->revision == m_revision ? m_cache->bytes : QByteArray();
}

// Bytes stored without a key match no key here, although the overload without an argument still
// returns them.
QByteArray QMTextAttachment::cachedImage(const ExportKey &key) const
{
    std::lock_guard<std::mutex> locker(m_cache->mutex);
    return m_cache->revision == m_revision && m_cache->key == key ? m_cache->bytes : QByteArray();
}

std::optional<QMTextAttachment::ExportKey> QMTextAttachment::cachedImageKey() const
{
    std::lock_guard<std::mutex> locker(m_cache->mutex);
    return m_cache->revision == m_revision ? m_cache->key : std::nullopt;
}

// Silently ignored when this attachment is behind the cell's revision, so a late export of an
// outdated copy cannot replace the bytes of the current one. Empty bytes also clear the key.
void QMTextAttachment::setCachedImage(const QByteArray &bytes, std::optional<ExportKey> key)
{
    std::lock_guard<std::mutex> locker(m_cache->mutex);
    if (m_cache->revision == m_revision) {
        m_cache->bytes = bytes;
        m_cache->key = bytes.isEmpty() ? std::nullopt : key;
    }
}

void QMTextAttachment::clearCachedImage()
{
    std::lock_guard<std::mutex> locker(m_cache->mutex);
    if (m_cache->revision == m_revision) {
        m_cache->bytes.clear();
        m_cache->key.reset();
    }
}

// The cached bytes and decoded image are left out, as they derive from the file and attributes.
bool QMTextAttachment::operator==(const QMTextAttachment &other) const
{
    return m_fileWrapper == other.m_fileWrapper && m_attributes == other.m_attributes;
}

// Writes the file twice, under its key and as the last of three unkeyed values. Those are read
// back by position, so missing bytes or a missing file are written as an empty value to hold their
// place. The cache key is not written.
void QMTextAttachment::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    const QVariant wrapper = m_fileWrapper.isNull() ? QVariant() : QVariant::fromValue(m_fileWrapper);
    if (wrapper.isValid())
        coder.encodeObject(wrapper, QStringLiteral("NSFileWrapper"));
    coder.encodeObject(QVariant(m_attributes));
    const QByteArray cached = cachedImage();
    coder.encodeObject(cached.isEmpty() ? QVariant() : QVariant(cached));
    coder.encodeObject(wrapper);
}

QMTextAttachment QMTextAttachment::decodeWithCoder(platform::KeyedUnarchiver &coder)
{
    auto wrapperOrNil = [&](const QVariant &value, const QString &what) {
        if (value.isValid() && value.metaType() != QMetaType::fromType<platform::FileWrapper>())
            coder.failWithReason(QStringLiteral("the attachment's %1 is not a file wrapper").arg(what));
        return value.value<platform::FileWrapper>();
    };
    platform::FileWrapper wrapper =
        wrapperOrNil(coder.decodeObject(QStringLiteral("NSFileWrapper")), QStringLiteral("\"NSFileWrapper\""));

    // Archives that record no version hold what their writer wrote.
    const int version = coder.versionForClassName(kClassName).value_or(0);
    // Tells whether the archive holds a value added in version `since`. Version 1 has the cached
    // bytes but no unkeyed file; without a recorded version, values are read as long as some
    // remain.
    auto has = [&](int since) { return version >= since || (version == 0 && coder.containsSequentialValue()); };

    const QVariant attributes = coder.decodeObject();
    if (attributes.isValid() && attributes.metaType().id() != QMetaType::QVariantMap)
        coder.failWithReason(QStringLiteral("the attachment's media attributes are not a dictionary"));
    QByteArray cached;
    if (has(1)) {
        const QVariant bytes = coder.decodeObject();
        if (bytes.isValid() && bytes.metaType().id() != QMetaType::QByteArray)
            coder.failWithReason(QStringLiteral("the attachment's cached image is not data"));
        cached = bytes.toByteArray();
    }
    if (has(2)) {
        const platform::FileWrapper stored = wrapperOrNil(coder.decodeObject(), QStringLiteral("file"));
        // The unkeyed file wins over the keyed one, unless it is empty. This has to be settled
        // before the default attributes below are worked out from the file's size.
        if (!stored.isNull())
            wrapper = stored;
    }

    QMTextAttachment attachment(NoDefaults{});
    attachment.m_fileWrapper = wrapper;
    attachment.m_attributes =
        attributes.isValid() ? attributes.toMap() : QMA::defaultAttributes(imagePixelSize(wrapper));
    // Written without the lock because nothing else shares this new cell yet. The bytes come back
    // without a key.
    attachment.m_cache->bytes = cached;
    return attachment;
}

// May be called repeatedly; the flag lets the registration run once.
void QMTextAttachment::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::AttributedString::registerArchiving();  // the base class and the file wrapper
        platform::AttributedString::allowAttributeValueClass(kClassName);
        platform::ClassRegistry &registry = platform::ClassRegistry::shared();
        registry.registerValueClass(
            kClassName, {QStringLiteral("NSTextAttachment")},
            [](platform::KeyedUnarchiver &coder) { return QVariant::fromValue(decodeWithCoder(coder)); }, kVersion);
        // Encoding is looked up by the value's Qt type and decoding by class name, so both must be
        // registered for an attachment to survive a round trip.
        registry.registerValueEncoder(QMetaType::fromType<QMTextAttachment>(), kClassName,
                                      [](const QVariant &value, platform::KeyedArchiver &coder) {
                                          value.value<QMTextAttachment>().encodeWithCoder(coder);
                                      });
    });
}
