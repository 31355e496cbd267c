/*
 * Holds one movie's data and moves it between three sources: a positional archive, a property list
 * with a separate thumbnail file, and the movie file itself. The archive constructor and
 * encodeWithCoder mirror each other slot by slot. withPropertyList rebuilds a movie from cached
 * values when they are complete and the thumbnail decodes, and otherwise goes through
 * setupWithFileReference to readFile, which opens the movie and makes a poster frame. The
 * on-screen thumbnail is never stored but scaled again from the JPEG or the frame, so the JPEG and
 * natural size must be set before it is made. Times are 32-bit counts of time-scale units, clamped
 * on the way in.
 */
#include "QMMAPMovieData.h"

#include "QMMovie.h"

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaType>
#include <cmath>
#include <limits>
#include <mutex>
#include <sys/stat.h>

namespace {

const QString kFileReference = QStringLiteral("FileReference");
const QString kPosterTime = QStringLiteral("PosterTime");
const QString kCaption = QStringLiteral("Caption");
const QString kCachedMetadata = QStringLiteral("CachedMetadata");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");
const QString kTimeScale = QStringLiteral("TimeScale");
const QString kDuration = QStringLiteral("Duration");

// Out-of-range values stick to the nearest limit instead of wrapping: 3000000000 becomes
// 2147483647. At a scale of 1000 that caps a time at just under 25 days.
qint32 clampedInt32(qint64 value)
{
    return qint32(std::clamp<qint64>(value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Answers a null image when the bytes are no JPEG, and the picture at full size when the display
// size is empty.
QImage imageOfJPEG(const QByteArray &jpeg, const QSizeF &displaySize)
{
    QImage image = QImage::fromData(jpeg, "JPEG");
    if (image.isNull() || displaySize.isEmpty())
        return image;
    // The display size already carries the right proportions, so the aspect ratio is ignored here;
    // keeping it could shave a pixel off a side after rounding.
    return image.scaled(QSize(int(std::lround(displaySize.width())), int(std::lround(displaySize.height()))),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A value read positionally that must be of one kind (or nil).
QVariant decodedOfType(platform::KeyedUnarchiver &coder, QMetaType::Type type, const char *what)
{
    // Takes the next slot even if its kind turns out wrong. Nil passes the check, and the callers'
    // conversions turn it into an empty value.
    const QVariant value = coder.decodeObject();
    if (value.isValid() && !value.isNull() && value.typeId() != type)
        coder.failWithReason(QStringLiteral("the movie's %1 is of the wrong kind").arg(QLatin1String(what)));
    return value;
}

}  // namespace

// ---- archiving --------------------------------------------------------------------

QMMAPMovieData::QMMAPMovieData(platform::KeyedUnarchiver &coder)
{
    // Slots have no names, so these reads must stay in the order in which encodeWithCoder writes
    // them. A new, removed or swapped read shifts the meaning of everything after it.
    jpgData = decodedOfType(coder, QMetaType::QByteArray, "JPEG data").toByteArray();
    const double width = coder.decodeDouble();
    const double height = coder.decodeDouble();
    // An infinite or NaN side becomes 0, which makes the size count as empty, and
    // thumbnailDisplaySize then falls back to the JPEG's pixels.
    originalMovieSize = QSizeF(std::isfinite(width) ? width : 0, std::isfinite(height) ? height : 0);
    movieFilename = decodedOfType(coder, QMetaType::QString, "file name").toString();
    movieTitle = decodedOfType(coder, QMetaType::QString, "title").toString();
    movieTimeScale = clampedInt32(coder.decodeInt());
    movieDuration = clampedInt32(coder.decodeInt());
    movieTime = clampedInt32(coder.decodeInt());
    const QVariant id = coder.decodeObject();
    // Nil leaves movieID unset, which is distinct from an id of 0.
    if (id.isValid() && !id.isNull()) {
        bool ok = false;
        const qint64 number = id.toLongLong(&ok);
        // toLongLong would also accept text such as "12", so strings and byte arrays are refused
        // by type even when the conversion succeeds.
        if (!ok || id.typeId() == QMetaType::QString || id.typeId() == QMetaType::QByteArray)
            coder.failWithReason(QStringLiteral("the movie's id is not a number"));
        movieID = number;
    }
    const QVariant reference = coder.decodeObject();
    if (reference.metaType() == QMetaType::fromType<QMFileReference>())
        movieReference = reference.value<QMFileReference>();
    else if (reference.isValid() && !reference.isNull())
        coder.failWithReason(QStringLiteral("the movie's reference is not a file reference"));
    // Comes last because thumbnailDisplaySize reads both the natural size and the JPEG data.
    thumbnail = imageOfJPEG(jpgData, thumbnailDisplaySize());
}

void QMMAPMovieData::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // Missing JPEG data is written as nil and still fills its slot, so the later slots keep their
    // places. The id and the reference below do the same.
    coder.encodeObject(jpgData.isNull() ? QVariant() : QVariant(jpgData));
    coder.encodeDouble(originalMovieSize.width());
    coder.encodeDouble(originalMovieSize.height());
    coder.encodeObject(QVariant(movieFilename.isNull() ? QString(QLatin1String("")) : movieFilename));
    coder.encodeObject(QVariant(movieTitle.isNull() ? QString(QLatin1String("")) : movieTitle));
    coder.encodeInt(movieTimeScale);
    coder.encodeInt(movieDuration);
    coder.encodeInt(movieTime);
    coder.encodeObject(movieID ? QVariant(*movieID) : QVariant());
    coder.encodeObject(movieReference ? QVariant::fromValue(*movieReference) : QVariant());
}

void QMMAPMovieData::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A movie's last slot can hold a file reference, so that class has to be decodable too.
        QMFileReference::registerArchiving();
        platform::ClassRegistry::shared().registerClass(
            kArchiveClassName, {}, [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                return std::make_shared<QMMAPMovieData>(coder);
            });
    });
}

// ---- stored form ------------------------------------------------------------------

QVariantMap QMMAPMovieData::propertyList() const
{
    // Zero and empty values are left out, and reading a missing key gives the same zero or empty
    // value back. The JPEG, the file name and the id are not part of this form; withPropertyList
    // gets the JPEG through its thumbnail path.
    QVariantMap list;
    if (movieReference)
        list.insert(kFileReference, movieReference->propertyList());
    if (movieTime != 0)
        list.insert(kPosterTime, qint64(movieTime));
    if (!movieTitle.isEmpty())
        list.insert(kCaption, movieTitle);
    QVariantMap metadata;
    if (originalMovieSize.width() != 0)
        metadata.insert(kWidth, double(originalMovieSize.width()));
    if (originalMovieSize.height() != 0)
        metadata.insert(kHeight, double(originalMovieSize.height()));
    if (movieTimeScale != 0)
        metadata.insert(kTimeScale, qint64(movieTimeScale));
    if (movieDuration != 0)
        metadata.insert(kDuration, qint64(movieDuration));
    // A movie with no known size or times has no metadata entry at all, and withPropertyList then
    // returns it without opening the movie file.
    if (!metadata.isEmpty())
        list.insert(kCachedMetadata, metadata);
    return list;
}

std::optional<QMMAPMovieData> QMMAPMovieData::withPropertyList(const QVariant &list, const QString &thumbnailPath)
{
    if (list.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = list.toMap();
    QMMAPMovieData movie;
    if (map.value(kFileReference).typeId() == QMetaType::QVariantMap)
        movie.movieReference = QMFileReference::referenceWithDictionary(map.value(kFileReference).toMap());
    const qint32 posterTime = clampedInt32(map.value(kPosterTime).toLongLong());
    movie.movieTime = posterTime;
    movie.movieTitle = map.value(kCaption).toString();
    if (!map.contains(kCachedMetadata))
        return movie;

    const QVariantMap metadata = map.value(kCachedMetadata).toMap();
    // One missing value is enough to distrust the cache. As propertyList omits zeros, a movie
    // stored with a duration of 0 counts as incomplete.
    const bool complete = metadata.contains(kWidth) && metadata.contains(kHeight) && metadata.contains(kTimeScale)
                          && metadata.contains(kDuration);
    QByteArray jpeg;
    if (complete && !thumbnailPath.isEmpty()) {
        if (std::optional<QByteArray> bytes = platform::readFile(thumbnailPath, nullptr, false))
            jpeg = *bytes;
    }
    // The picture is decoded once just to prove it readable; a damaged thumbnail file leads to the
    // re-read below instead of a movie without a picture.
    if (complete && !jpeg.isEmpty() && !QImage::fromData(jpeg, "JPEG").isNull()) {
        movie.originalMovieSize = QSizeF(metadata.value(kWidth).toDouble(), metadata.value(kHeight).toDouble());
        movie.movieTimeScale = clampedInt32(metadata.value(kTimeScale).toLongLong());
        movie.movieDuration = clampedInt32(metadata.value(kDuration).toLongLong());
        movie.jpgData = jpeg;
        movie.thumbnail = imageOfJPEG(jpeg, movie.thumbnailDisplaySize());
        return movie;
    }
    // The caption was set above, so setupWithFileReference keeps it. Without a reference there is
    // nothing to read, and the movie goes back with its caption and poster time only.
    if (movie.movieReference)
        movie.setupWithFileReference(*movie.movieReference, posterTime);
    return movie;
}

// The reference is taken over even on failure, while all other fields change only after readFile
// has succeeded. The id is not touched.
bool QMMAPMovieData::setupWithFileReference(const QMFileReference &reference, qint32 posterTime)
{
    movieReference = reference;
    if (reference.path().isEmpty())
        return false;
    Reading reading = readFile(reference.path(), posterTime);
    if (!reading.movie)
        return false;
    QMMAPMovieData &read = *reading.movie;
    thumbnail = read.thumbnail;
    jpgData = read.jpgData;
    originalMovieSize = read.originalMovieSize;
    movieFilename = reference.path();
    // A caption the author gave stays.
    if (movieTitle.isEmpty())
        movieTitle = lastComponent(reference.path());
    movieTimeScale = read.movieTimeScale;
    movieDuration = read.movieDuration;
    // Can differ from the posterTime passed in: for 0, readFile picks a time itself.
    movieTime = read.movieTime;
    return true;
}

// ---- adding a file ----------------------------------------------------------------

QMMAPMovieData::Reading QMMAPMovieData::readFile(const QString &path, qint32 posterTime)
{
    Reading reading;
    if (!QMMovie::canOpen(path)) {
        // A file that opens but shows nothing (sound only) has no video; anything else is unknown.
        reading.failure = QMMovie::duration(path) > 0 ? Failure::NoVideo : Failure::CannotOpen;
        return reading;
    }
    const QSizeF size = QMMovie::naturalSize(path);
    if (size.width() <= 0 || size.height() <= 0) {
        reading.failure = Failure::NoVideo;
        return reading;
    }
    const double seconds = QMMovie::duration(path);
    // Seconds become whole units of the new scale: 12.3456 s gives 12346.
    const qint32 duration = clampedInt32(qint64(std::llround(seconds * kNewMovieTimeScale)));
    const qint32 time = defaultPosterTime(duration, kNewMovieTimeScale, posterTime);
    // The poster time is turned back into seconds for the decoder. On failure the error code lands
    // directly in the reading.
    std::optional<Thumbnail> made = generateThumbnail(path, double(time) / kNewMovieTimeScale, &reading.errorCode);
    if (!made) {
        reading.failure = Failure::NoThumbnail;
        return reading;
    }
    QMMAPMovieData movie;
    movie.thumbnail = made->thumbnail;
    movie.jpgData = made->jpgData;
    movie.originalMovieSize = size;
    movie.movieFilename = path;
    movie.movieTitle = lastComponent(path);
    movie.movieTimeScale = kNewMovieTimeScale;
    movie.movieDuration = duration;
    movie.movieTime = time;
    // Setting the movie marks success; failure stays None.
    reading.movie = movie;
    return reading;
}

// ---- thumbnails -------------------------------------------------------------------

QSizeF QMMAPMovieData::thumbnailSize(const QSizeF &box)
{
    if (box.width() <= 0 || box.height() <= 0)
        return QSizeF(0, 0);
    const double aspect = box.width() / box.height();
    if (aspect > 1)
        return QSizeF(kThumbnailSide, kThumbnailSide / aspect);
    return QSizeF(kThumbnailSide * aspect, kThumbnailSide);
}

QSizeF QMMAPMovieData::thumbnailDisplaySize() const
{
    if (!originalMovieSize.isEmpty())
        return thumbnailSize(originalMovieSize);
    // Decodes the whole JPEG just for its size, so this path costs more. Unreadable data ends as 0
    // by 0.
    const QImage full = QImage::fromData(jpgData, "JPEG");
    return thumbnailSize(QSizeF(full.size()));
}

std::optional<QMMAPMovieData::Thumbnail> QMMAPMovieData::generateThumbnail(const QString &path, double seconds,
                                                                           int *errorCode)
{
    platform::Error error;
    const QImage frame = QMMovie::posterFrame(path, seconds, &error);
    if (frame.isNull()) {
        if (errorCode)
            *errorCode = error.code;
        return std::nullopt;
    }
    Thumbnail made;
    made.jpgData = QMMovie::jpegData(frame, kJPEGQuality);
    if (made.jpgData.isEmpty()) {
        // Tells a failed JPEG encoding from a failed frame, which reports the decoder's own code.
        if (errorCode)
            *errorCode = -1;
        return std::nullopt;
    }
    // Scaled from the frame itself, not from the JPEG, so it carries no compression loss. Its
    // proportions come from the frame's pixels.
    const QSizeF display = thumbnailSize(QSizeF(frame.size()));
    made.thumbnail = frame.scaled(QSize(int(std::lround(display.width())), int(std::lround(display.height()))),
                                  Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return made;
}

qint32 QMMAPMovieData::defaultPosterTime(qint32 duration, qint32 timeScale, qint32 posterTime)
{
    // A poster time of 0 means "not chosen". A duration of 12346 gives 3703.8, rounded to 3704.
    // With an unknown duration or scale the 0 is passed through.
    if (duration != 0 && timeScale != 0 && posterTime == 0)
        return clampedInt32(qint64(std::floor(double(duration) * 0.3 + 0.5)));
    return posterTime;
}

double QMMAPMovieData::posterSeconds() const
{
    // A scale of 0, as in a movie not yet read, gives 0 seconds instead of a division by zero. For
    // example, 28650 at scale 1000 is 28.65 s.
    return movieTimeScale > 0 ? double(movieTime) / movieTimeScale : 0;
}

double QMMAPMovieData::durationSeconds() const
{
    return movieTimeScale > 0 ? double(movieDuration) / movieTimeScale : 0;
}

// ---- texts ------------------------------------------------------------------------

QString QMMAPMovieData::fileSizeString(qint64 bytes)
{
    if (bytes <= 0)
        return QString();
    struct Unit {
        double size;
        const char *key;
    };
    // Must run from largest to smallest, since the loop takes the first unit that fits. Units are
    // decimal: 1500000 bytes show as 1.5 Mb, and 999 match none and stay in bytes, still with one
    // decimal.
    static constexpr Unit units[] = {{1e12, "Tb"}, {1e9, "Gb"}, {1e6, "Mb"}, {1e3, "Kb"}};
    double value = double(bytes);
    QString key = QStringLiteral("bytes");
    for (const Unit &unit : units) {
        if (double(bytes) >= unit.size) {
            value = double(bytes) / unit.size;
            key = QLatin1String(unit.key);
            break;
        }
    }
    const QString word = platform::Bundle::main().localizedString(key, key);
    return QStringLiteral("%1 %2").arg(QLocale::system().toString(value, 'f', 1), word);
}

QString QMMAPMovieData::movieFileSizeString() const
{
    if (movieFilename.isEmpty())
        return QString();
    // lstat does not follow symbolic links, so for a link the size is that of the link itself.
    struct stat info {};
    if (::lstat(QFile::encodeName(movieFilename).constData(), &info) != 0)
        return QString();
    return fileSizeString(qint64(info.st_size));
}

QVariant QMMAPMovieData::valueForKey(const QString &key) const
{
    if (key == QLatin1String("caption") || key == QLatin1String("movieTitle"))
        return movieTitle;
    if (key == QLatin1String("thumbnail"))
        return thumbnail;
    if (key == QLatin1String("movieFilename"))
        return movieFilename;
    if (key == QLatin1String("movieFileSizeString"))
        return movieFileSizeString();
    if (key == QLatin1String("movieDurationString"))
        return movieDurationString();
    // An unknown key gives an invalid value rather than an error.
    return QVariant();
}

// The caption is the one value that can be edited here, under either of its two names. Other keys
// answer false and change nothing.
bool QMMAPMovieData::setValueForKey(const QVariant &value, const QString &key)
{
    if (key != QLatin1String("caption") && key != QLatin1String("movieTitle"))
        return false;
    movieTitle = value.toString();
    return true;
}

bool QMMAPMovieData::operator==(const QMMAPMovieData &other) const
{
    // The thumbnail is left out because it is derived: readFile scales it from the frame and the
    // archive from the JPEG, so equal movies may differ in its pixels.
    return jpgData == other.jpgData && originalMovieSize == other.originalMovieSize
           && movieFilename == other.movieFilename && movieTitle == other.movieTitle
           && movieTimeScale == other.movieTimeScale && movieDuration == other.movieDuration
           && movieTime == other.movieTime && movieID == other.movieID && movieReference == other.movieReference;
}
