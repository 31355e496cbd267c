#pragma once
// Movie queries over the FFmpeg libraries: natural size, poster frames and the
// fast-start copy. Files are opened read-only and closed before returning; every
// function is safe to call from several threads at once.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <memory>

namespace QMMovie {

// Whether the file opens as a movie with at least one video stream.
TESSARINE_EXPORT bool canOpen(const QString &path);

// The coded size times the sample aspect ratio, sides swapped for a display
// rotation of a quarter turn; (0, 0) when it cannot be told.
TESSARINE_EXPORT QSizeF naturalSize(const QString &path);
TESSARINE_EXPORT QSizeF naturalSizeFromData(const QByteArray &data);

// The frame shown at `seconds` (the first frame at or after that time, else the
// last one), at the natural size and turned upright. A null image with `error`
// set when the movie cannot be read.
TESSARINE_EXPORT QImage posterFrame(const QString &path, double seconds, platform::Error *error = nullptr);

// The movie's length in seconds; 0 when it cannot be told.
TESSARINE_EXPORT double duration(const QString &path);

// The picture as JPEG bytes (libvips, `quality` 1..100); empty when it cannot be encoded.
TESSARINE_EXPORT QByteArray jpegData(const QImage &image, int quality);

// Remuxes (stream copy) the movie into `target` with its index before the
// media data. The target is replaced only by a complete copy. Answers `target`;
// throws platform::Exception ("Invalid Movie" or "QuickTime Error") on failure.
TESSARINE_EXPORT QString copyForFastStart(const QString &moviePath, const QString &target);

// Reads the frames of one movie in order, for playing it: each at the natural size,
// turned upright, with its time. One thread at a time.
class TESSARINE_EXPORT Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool open(const QString &path, platform::Error *error = nullptr);
    // Seconds; 0 when unknown.
    double duration() const;
    // Frames per second as the stream tells; 0 when unknown.
    double frameRate() const;
    // The next frame; false at the end of the movie or when it cannot be decoded.
    bool nextFrame(QImage *image, double *seconds);
    // Goes to the frame whose time is nearest `seconds` and answers it; reading
    // goes on after it.
    bool seekNearest(double seconds, QImage *image, double *time);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace QMMovie
