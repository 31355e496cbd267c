#pragma once
// Temporary names, files and folders inside the private per-process root, file
// duplication, and errors made from POSIX error numbers.
//
// Every operation that can fail answers std::nullopt (no name) on failure. A
// prefix or extension of std::nullopt is "none"; an empty string is a present,
// empty value, which matters for the prefix (see temporaryFilenameWithPrefix).

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

class QMTuple;

using FHOptionalString = std::optional<QString>;

namespace TemporaryFilenames {

// The private root (made on first use); the system temporary folder, with a
// warning, when the root cannot be made.
TESSARINE_EXPORT QString applicationTemporaryDirectoryRootPath();

// A template is a full path whose last component ends in "XXXXXX"; the X's are
// replaced by letters and digits so that nothing exists under the name, then
// "." + extension is appended when one is given (and not empty).

// The unique name only; nothing is created.
TESSARINE_EXPORT FHOptionalString temporaryPathnameWithTemplate(const QString &pathTemplate, const FHOptionalString &extension = std::nullopt);
// root/"XXXXXX"
TESSARINE_EXPORT FHOptionalString temporaryPathname();
// root/"<prefix>-XXXXXX" when the prefix is not empty, else root/"XXXXXX".
TESSARINE_EXPORT FHOptionalString temporaryPathnameWithPrefix(const FHOptionalString &prefix, const FHOptionalString &extension = std::nullopt);

// An empty file, created exclusively (mode 0666 before the umask).
TESSARINE_EXPORT FHOptionalString temporaryFilenameWithTemplate(const QString &pathTemplate, const FHOptionalString &extension = std::nullopt);
TESSARINE_EXPORT FHOptionalString temporaryFilename();
// root/"<prefix>-XXXXXX" when a prefix is given (an empty one gives "-XXXXXX"),
// else root/"XXXXXX".
TESSARINE_EXPORT FHOptionalString temporaryFilenameWithPrefix(const FHOptionalString &prefix, const FHOptionalString &extension = std::nullopt);

// A new directory (intermediate directories are made as needed).
TESSARINE_EXPORT FHOptionalString temporaryDirectoryWithTemplate(const QString &pathTemplate, const FHOptionalString &extension = std::nullopt);
// The directory of a fresh temporaryPathname().
TESSARINE_EXPORT FHOptionalString temporaryDirectory();
// As temporaryFilenameWithPrefix, but a directory.
TESSARINE_EXPORT FHOptionalString temporaryDirectoryWithPrefix(const FHOptionalString &prefix, const FHOptionalString &extension = std::nullopt);

}  // namespace TemporaryFilenames

namespace IsDirectory {
// Whether an item exists at the path and is a directory (a final link is followed).
TESSARINE_EXPORT bool isDirectory(const QString &path);
}  // namespace IsDirectory

namespace DuplicateFile {
// A copy of the source at the destination (recursive for a directory) that keeps
// modification times and shares no data with the source: a reflink where the file
// system has them, else the bytes. The destination must not exist. `error` may be
// null.
TESSARINE_EXPORT bool duplicateItemAtPath(const QString &source, const QString &destination, platform::Error *error);
// The same with the source path as `first` and the destination path as `second`;
// answers the error, or none on success.
TESSARINE_EXPORT platform::MaybeError duplicateItemWithPathsInTuple(const QMTuple &paths);
}  // namespace DuplicateFile

namespace WriteToTemporaryFile {
// Writes the bytes to a new temporaryFilename() and answers its path.
TESSARINE_EXPORT FHOptionalString writeToTemporaryFile(const QByteArray &bytes, platform::Error *error);
}  // namespace WriteToTemporaryFile

// Domain "POSIX", code = the error number, description = the system's text.
TESSARINE_EXPORT platform::Error FHErrorWithPOSIXErrno(int errorNumber);
// Makes the error, stores it through `error` when given, and answers it.
TESSARINE_EXPORT platform::Error FHErrorSetErrorParameterWithWithPOSIXErrno(int errorNumber, platform::Error *error);
