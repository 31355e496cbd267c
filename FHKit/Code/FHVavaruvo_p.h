#pragma once
// Internals shared by the sandwich's model, writer and reader, and its test hooks;
// not part of the library's interface.

#include "Platform/Error.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

struct stat;

namespace FHVavaruvoPrivate {

// The index and its keys.
inline const QString kContentsName = QStringLiteral("Contents.plist");
inline const QString kTypeKey = QStringLiteral("Type");
inline const QString kCreatorKey = QStringLiteral("Creator");
inline const QString kFillingsKey = QStringLiteral("VavaruvoFillings");
inline const QString kSubsandwichesKey = QStringLiteral("Subsandwiches");
inline const QString kFilesKey = QStringLiteral("Files");
inline const QString kDictionaryKey = QStringLiteral("Dictionary");

inline QByteArray native(const QString &path) { return QFile::encodeName(path); }

inline QString child(const QString &dir, const QString &name) { return dir + QLatin1Char('/') + name; }

inline platform::Error errorWithDescription(int code, const QString &description)
{
    return platform::Error::make(QString::fromLatin1(platform::Error::kPOSIXDomain), code, description);
}

// Stamps a stored file with its UUID (the 16 bytes), without following a final link.
platform::MaybeError setUUIDAttribute(const QString &path, const QByteArray &uuid);

// One version of one file: a later look that finds another stamp finds another
// file or changed bytes.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 seconds = 0;  // modification time
    qint64 nanoseconds = 0;
    static FileStamp of(const struct stat &st);
    QPair<quint64, quint64> file() const { return {device, inode}; }
    bool operator==(const FileStamp &) const = default;
};

// The stored files of a package whose bytes this process also holds in other files
// (the loading cache's copies, the files a save was written from), as the package's
// last read or write found them. A save over that package links such a stored file,
// while both are unchanged, into the new tree in place of copying the other file
// again: the old tree goes away, so nothing else shares the data. Thread-safe.
class StoredFiles {
public:
    struct Entry {
        FileStamp holder;  // the other file
        QString stored;    // absolute path of the stored file
        FileStamp storedStamp;
    };
    // By the holder's device and inode; one holder may back several stored files.
    using Map = QHash<QPair<quint64, quint64>, QList<Entry>>;

    // The key of a package path: absolute and clean.
    static QString packageKey(const QString &path);
    // Replaces what is known of the package.
    static void set(const QString &package, Map files);
    static Map of(const QString &package);
};

}  // namespace FHVavaruvoPrivate

namespace FHVavaruvoTesting {
// Makes every write of a stored file's UUID attribute fail with `errorNumber`
// (0 restores), as on file systems without user attributes.
void setUUIDAttributeWriteFailure(int errorNumber);
}  // namespace FHVavaruvoTesting
