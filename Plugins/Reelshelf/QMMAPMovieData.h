#pragma once
// One movie of a movie album: its poster frame (on-screen thumbnail and JPEG),
// natural size, times, caption, id and the reference to its file. A value: the
// album copies movies freely, and an export works on copies.
//
// Times are in time-scale units; movies added here get the scale 1000 (times in
// milliseconds), stored ones keep the scale they were stored with.

#include "QMFileReference.h"

#include "Platform/KeyedArchive.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class QMMAPMovieData : public platform::Archivable {
public:
    static inline const QString kArchiveClassName = QStringLiteral("QMMAPMovieData");
    // The longer side of a thumbnail as shown.
    static constexpr double kThumbnailSide = 132;
    static constexpr int kJPEGQuality = 75;
    static constexpr qint32 kNewMovieTimeScale = 1000;

    QMMAPMovieData() = default;
    // The old positional form: JPEG data, width, height, file name, title, time
    // scale, duration, poster time, id, reference.
    explicit QMMAPMovieData(platform::KeyedUnarchiver &coder);
    QString archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    // Makes the class (and the file references it holds) decodable; once per process is enough.
    static void registerArchiving();

    QImage thumbnail;               // the poster frame at its display size
    QByteArray jpgData;             // the poster frame's full pixels as JPEG
    QSizeF originalMovieSize{0, 0}; // natural width and height
    QString movieFilename;          // absolute path; empty until known
    QString movieTitle;             // the caption
    qint32 movieTimeScale = 0;
    qint32 movieDuration = 0;
    qint32 movieTime = 0;           // poster time
    std::optional<qint64> movieID;
    std::optional<QMFileReference> movieReference;

    // ---- stored form (one entry of the album's "Movies")
    QVariantMap propertyList() const;
    // None when `list` is not a dictionary, or when the movie has to be re-read
    // from its file and that fails. With all four cached values and a readable
    // thumbnail file the movie file is not opened.
    static std::optional<QMMAPMovieData> withPropertyList(const QVariant &list, const QString &thumbnailPath);

    // ---- adding a file
    enum class Failure { None, CannotOpen, NoVideo, NoThumbnail };
    struct Reading;
    // The movie at `path` with its poster frame at `posterTime` (scale 1000; 0:
    // 30 % into the movie), caption the file's name.
    static Reading readFile(const QString &path, qint32 posterTime = 0);

    // ---- thumbnails
    // The box fitted into 132 by 132, aspect kept.
    static QSizeF thumbnailSize(const QSizeF &box);
    // thumbnailSize of the natural size (of the JPEG's pixels when the size is unknown).
    QSizeF thumbnailDisplaySize() const;
    struct Thumbnail {
        QImage thumbnail;
        QByteArray jpgData;
    };
    // The frame at `seconds` of the movie at `path`; none with `errorCode` set on failure.
    static std::optional<Thumbnail> generateThumbnail(const QString &path, double seconds, int *errorCode = nullptr);
    // The poster time when none is set: duration × 0.3, rounded.
    static qint32 defaultPosterTime(qint32 duration, qint32 timeScale, qint32 posterTime);
    double posterSeconds() const;
    double durationSeconds() const;

    // "%.1f <unit>" in the user's locale, units from the program's strings; empty
    // for a missing file or an empty one.
    QString movieFileSizeString() const;
    static QString fileSizeString(qint64 bytes);
    QString movieDurationString() const { return QString(); }

    // The value the table shows for a column identifier; setting "caption" or
    // "movieTitle" changes the caption.
    QVariant valueForKey(const QString &key) const;
    bool setValueForKey(const QVariant &value, const QString &key);

    bool operator==(const QMMAPMovieData &other) const;

private:
    bool setupWithFileReference(const QMFileReference &reference, qint32 posterTime);
};

struct QMMAPMovieData::Reading {
    std::optional<QMMAPMovieData> movie;
    Failure failure = Failure::None;
    int errorCode = 0;  // the decoder's code when no thumbnail could be made
};
