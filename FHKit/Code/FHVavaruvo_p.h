#pragma once
// Internals shared by the sandwich's model, writer and reader, and its test hooks;
// not part of the library's interface.

#include "Platform/Error.h"

#include <QByteArray>
#include <QFile>
#include <QString>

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

}  // namespace FHVavaruvoPrivate

namespace FHVavaruvoTesting {
// Makes every write of a stored file's UUID attribute fail with `errorNumber`
// (0 restores), as on file systems without user attributes.
void setUUIDAttributeWriteFailure(int errorNumber);
}  // namespace FHVavaruvoTesting
