#pragma once
// The small file and path operations of an export. Each either succeeds or raises
// platform::Exception with the name and reason the export reports; nothing already
// written is undone. Theme and stored names are checked before they become paths.

#include "Platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace QMExportFiles {

// Creates the folder and every missing folder above it; with `purge` the folder is
// first removed with its content (a failed removal is ignored). Raises "Could not
// create folder" / "Could not create folder <prefix>" naming the first prefix that
// could not be made. `fresh` says the caller expects nothing there (a folder of a
// tree the run has just begun): it is made at once, and looked at only when that
// fails; otherwise it is looked at first.
void createFolderAtPath(const QString &path, bool purge, bool fresh = false);

// Writes `data` to `path` (creating its folder), replacing any file there whole:
// the file is written beside it, flushed and renamed into place. Raises "Exception
// Writing File" with the system's reason. Inside a fresh tree that is flushed as a
// whole before anyone sees it, `flush` false writes a new file without the flush.
void writeDataToFile(const QByteArray &data, const QString &path, bool flush = true);
// The same write into an existing folder, answering the failure instead of raising.
platform::MaybeError writeFile(const QByteArray &data, const QString &path, bool flush);

// Copies a file or a whole folder (its symbolic links left out) to `to`, replacing
// what is there and creating the folder above. With `invisibles` false a source
// whose path begins with "." is skipped. Raises "Could not copy file" /
// "Could not copy <from> to <to>".
void copyFile(const QString &from, const QString &to, bool invisibles);

// Appends the path of `file` relative to `folder` to `list`, when the file lies
// below the folder (by whole components) and its name does not begin with ".".
void addExportedFile(const QString &file, const QString &folder, QStringList &list);

// Whether a relative name read from a theme may name a file inside it: every
// component (a trailing "/" aside) not empty, not "." or "..", no NUL, not absolute.
bool isSafeThemeName(const QString &name);

// The files named by `paths` relative to `base` (a folder), each folder expanded to
// every file below it at any depth (sorted, symbolic links neither followed nor
// listed), each path once, in order. A name that isSafeThemeName refuses raises
// "Invalid Theme" naming it; a name that does not exist or is itself a symbolic
// link is listed as it is, for the reader to refuse.
QStringList expandPaths(const QStringList &paths, const QString &base);

bool isDirectory(const QString &path);
// Removes the folder when nothing at all is below it; failures are ignored.
void deleteFolderAtPathIfEmpty(const QString &path);

// `base`, one "/" unless it already ends with one, and `path`.
QString appendPath(const QString &path, const QString &base);

// How a page refers to the common file `path` (relative to the export root):
// style 0 `pathToRoot` + path, 1 "/" + path, 2 appendPath(path, baseURL); other
// styles raise "Invalid Option" / "Unrecognised consolidated path option".
QString consolidatedPath(const QString &path, int style, const QString &pathToRoot, const QString &baseURL);

}  // namespace QMExportFiles
