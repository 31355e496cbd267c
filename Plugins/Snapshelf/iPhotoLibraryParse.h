#pragma once
// The photo library file ("AlbumData.xml", an XML property list from outside)
// read with libxml2's streaming reader: no network, no DTD, no entity
// substitution, and only the keys the album uses are kept, so memory follows
// what is kept rather than the file. A key whose value has the wrong type
// counts as absent. Any thread; the result is immutable and shared.

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

struct iPhotoLibraryParse {
    // Image ID → record with the texts "MediaType", "ImagePath", "ThumbPath",
    // "OriginalPath", "Caption", "Comment" (those the file has).
    std::optional<QHash<QString, QVariantMap>> masterImages;
    // Album records with "AlbumName", "Comments" (texts), "AlbumId" (qint64) and
    // "KeyList" (QStringList), in file order.
    std::optional<QList<QVariantMap>> albums;
    std::optional<QString> applicationVersion;
};

using iPhotoLibraryParsePtr = std::shared_ptr<const iPhotoLibraryParse>;
Q_DECLARE_METATYPE(iPhotoLibraryParsePtr)

// The parse of the file at `path`; none when it does not parse, with the
// parser's text (and line) in `errorText`.
iPhotoLibraryParsePtr parseiPhotoLibrary(const QString &path, QString *errorText);
