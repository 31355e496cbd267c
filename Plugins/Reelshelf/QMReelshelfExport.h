#pragma once
// What a movie album gives the exporter: the page body, and per movie a JPEG
// thumbnail, a pop-up page that plays the movie and the movie file itself.
// Works on a snapshot of the album; runs on the exporter's thread.

#include "QMReelshelfAlbum.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace QMReelshelfExport {

// 10 to the power max(3, digits of the movie count).
qint64 filenameBaseNumber(qsizetype movieCount);
// "<U>-movie-<id>.<the movie's extension, or mov>".
QString movieFilename(const QString &uniqueID, const QString &moviePath, qint64 movieID);
QString thumbnailFilename(const QString &uniqueID, qint64 number);
QString popupFilename(const QString &uniqueID, qint64 number, const QString &extension);

// The page body.
QString contentHTML(const QMReelshelfAlbumState &album, const QString &uniqueID, const QVariantMap &params);

// The pop-up page's text before the page's style block is put in.
QString popupPageTemplate(const QMMAPMovieData &movie, const QString &copyName, const QString &charset, bool autoplay);

// The pop-up page's bytes in the page's charset (QMPageCharset); characters it
// lacks become references, and a charset without converter gives UTF-8.
QByteArray encodedPage(const QString &page, const QString &charset);

// Writes thumbnails and pop-up pages into `folder` and answers the extra-files
// list: per movie its thumbnail path, its pop-up path and, unless previewing,
// {"name": copy name, "path": the movie file}. A failed write throws
// platform::Exception naming the file.
QVariantList extraFiles(const QMReelshelfAlbumState &album, const QString &uniqueID, const QString &folder,
                        const QVariantMap &params);

}  // namespace QMReelshelfExport
