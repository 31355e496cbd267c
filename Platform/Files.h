#pragma once
// File operations that never leave a half-written file or directory at a path
// someone else may read: atomic file writes, copies that keep times, and the
// directory swap that puts a whole new document in place of the old one.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>
#include <sys/types.h>

struct stat;

namespace platform {

// A candidate name: the template's six trailing X's replaced by letters and digits.
// Nothing is created; callers create exclusively and retry on EEXIST.
TESSARINE_EXPORT QString fillPathTemplate(const QString &pathTemplate);

// The whole content of a regular file. With `followLinks` false, a symbolic link
// at `path` is refused (ELOOP) instead of read through; anything that is not a
// regular file is refused (a directory with EISDIR, others with EINVAL), and so is
// a file larger than memory and swap together (ENOMEM, before anything is allocated).
TESSARINE_EXPORT std::optional<QByteArray> readFile(const QString &path, MaybeError *error = nullptr, bool followLinks = true);

// Creates `path`, which must not exist yet, and writes `bytes` into it without a
// flush: for files inside a fresh tree that is flushed as a whole later.
TESSARINE_EXPORT MaybeError writeNewFile(const QString &path, const QByteArray &bytes, mode_t mode = 0666);

// Whether a replaced file must survive a crash of the machine.
enum class Durability {
    Flushed,    // the file and the rename are on disk when the write returns
    Unflushed,  // for files no crash has to keep (temporary files): readers still
                // see the old or the new content, never a part
};

// Writes `bytes` to a new temporary file beside `path`, flushes it and renames it
// over `path`. Another hard link to the old file keeps the old content, and a
// symbolic link at `path` is replaced, not followed. On failure
// the temporary is removed and whatever was at `path` is left as it was. A new
// file gets `mode` before the umask; a replaced regular file keeps its permissions.
TESSARINE_EXPORT MaybeError writeFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode = 0666,
                                                Durability durability = Durability::Flushed);

// What a copy does with the symbolic links inside a folder it copies.
enum class SymbolicLinks {
    Copy,  // copied as links, not followed
    Skip,  // left out: listed in `skipped` (paths below the copied folder) when
           // given, else each logged with a warning; `from` itself being a link
           // is an error (ELOOP)
};

// Copies a file, symbolic link (as a link, not followed) or directory tree,
// keeping permission bits, modification times and the holes of sparse files. A
// regular file is a reflink where the file system has them, else a copy of its
// bytes: either way it shares no data with `from`, so writing one never changes the
// other. `to` must not exist; after a failure nothing of the copy is left.
TESSARINE_EXPORT MaybeError copyItem(const QString &from, const QString &to, SymbolicLinks links = SymbolicLinks::Copy,
                    QStringList *skipped = nullptr);

// Copies the regular file just opened at `fd` (by openFileInside, say) to `to`,
// which must not exist, keeping its permission bits, times and holes; anything but
// a regular file is refused. `from` names it in errors. Does not close `fd`. After
// a failure nothing of the copy is left.
TESSARINE_EXPORT MaybeError copyOpenFile(int fd, const QString &from, const QString &to);

// A hard link for a regular file, else (links across file systems, directories,
// symbolic links) copyItem. `to` must not exist. The two names share one file, so
// this is only for a name that goes away soon; a copy that stays is copyItem.
TESSARINE_EXPORT MaybeError duplicateItem(const QString &from, const QString &to, SymbolicLinks links = SymbolicLinks::Copy,
                         QStringList *skipped = nullptr);

// Removes a file, link or directory tree; links are removed, never followed.
// A missing item is no error.
TESSARINE_EXPORT MaybeError removeItem(const QString &path);

// Exchanges the two existing entries `a` and `b` (files or folders) atomically
// (renameat2 RENAME_EXCHANGE). Where the file system cannot, `b` goes to a fresh
// name beside it first, then `a` to `b` and the old `b` to `a`; on failure what
// was moved is moved back.
TESSARINE_EXPORT MaybeError exchangeItems(const QString &a, const QString &b);

// A name read from a stored file may become one path component only: not empty,
// not "." or "..", without "/" or NUL.
TESSARINE_EXPORT bool isSingleComponent(const QString &name);

// A relative name read from a stored file (a package's own file list) may become a
// path below the package only when every "/"-separated part of it is one component:
// "css/main.css" passes; "", "/x", "../x", "a/../../b" and "a//b" don't.
TESSARINE_EXPORT bool isRelativePathInside(const QString &name);

// Opens the regular file `relative` below the folder `root` for reading without
// following a symbolic link anywhere below `root` (ELOOP); `relative` must pass
// isRelativePathInside (EINVAL). Anything but a regular file is refused (EISDIR,
// EINVAL), and opening never blocks on a FIFO. Answers the descriptor, which the
// caller closes, or -1.
TESSARINE_EXPORT int openFileInside(const QString &root, const QString &relative, MaybeError *error = nullptr);

// The whole content of the file open at `fd` (from openFileInside), at most
// `maxBytes` of it (EFBIG past that); `path` names it in errors. Does not close `fd`.
// A file larger than memory and swap together fails with ENOMEM before anything is
// allocated. `known`: what the caller's own fstat of `fd` found, so that it is not
// asked again.
TESSARINE_EXPORT std::optional<QByteArray> readOpenFile(int fd, const QString &path, MaybeError *error = nullptr,
                                       qint64 maxBytes = std::numeric_limits<qint64>::max(),
                                       const struct stat *known = nullptr);

// Makes a new empty directory from a template whose last component ends in
// "XXXXXX"; the X's become letters and digits, retried while the name exists.
// `mode` is applied before the umask. Answers the path made.
TESSARINE_EXPORT std::optional<QString> makeUniqueDirectory(const QString &pathTemplate, MaybeError *error = nullptr,
                                           mode_t mode = 0777);

// Puts the directory `newTree` at `target` (normally a sibling of it):
//  - flushes the file system that holds `newTree` (syncfs) first;
//  - `target` missing: renames `newTree` to it;
//  - otherwise exchanges the two atomically (renameat2 RENAME_EXCHANGE), so
//    `target` holds the complete old or the complete new tree at every moment,
//    then removes the old tree;
//  - where the file system cannot exchange, moves `target` aside to a fresh
//    `target` + ".old.XXXXXX", renames `newTree` to `target` and removes the old
//    copy. When the second rename fails the old copy is put back; when that fails
//    too, both `newTree` and the old copy are kept and the error names both.
// On success `newTree` no longer exists. On failure (once `newTree` was found to be
// a directory) it is removed, except in the last case, where it may hold the only
// copy of the new content.
class TESSARINE_EXPORT DirectorySwap {
public:
    enum class Method {
        Automatic,   // exchange where the file system has it, else two renames
        TwoRenames,  // always the two-rename path (for tests)
    };

    static MaybeError swap(const QString &newTree, const QString &target, Method method = Method::Automatic);

    // The working-directory form: prepare() makes target + ".save-in-progress.XXXXXX",
    // the caller fills workingPath(), commit() swaps it in. A working directory that
    // was never committed is removed when the object goes.
    //
    // The working directory is locked (flock) while this object holds it. After a
    // successful commit, the target's siblings of that exact name pattern that no
    // one holds locked (left by a save that was killed) are removed. Unlike swap(),
    // commit() leaves the replaced tree under the working directory's name and
    // removes it, as it removes those leftovers, on a detached thread that holds it
    // locked meanwhile: a large tree does not hold up the save. Nothing is removed
    // before the new tree is in place; a process that ends (or is killed) first
    // leaves the rest to the next commit's cleaning.
    explicit DirectorySwap(QString target, Method method = Method::Automatic);
    ~DirectorySwap();
    DirectorySwap(const DirectorySwap &) = delete;
    DirectorySwap &operator=(const DirectorySwap &) = delete;

    MaybeError prepare();
    const QString &workingPath() const { return m_working; }
    const QString &target() const { return m_target; }
    MaybeError commit();

    // Waits until the removals that commits started have ended.
    static void waitForRemovals();

private:
    // `replacedTree` set: an exchanged previous tree is left at the new tree's old
    // name, given there, instead of being removed.
    static MaybeError swap(const QString &newTree, const QString &target, Method method, QByteArray *replacedTree);
    void unlock();

    QString m_target;
    QString m_working;
    int m_lock = -1;  // the working directory, open and locked
    Method m_method;
};

}  // namespace platform
