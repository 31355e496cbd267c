/*
 * Carries out the export's folder, file and path work on top of the platform layer and plain POSIX
 * calls. The writing functions first make the parent folder through createFolderAtPath(), then
 * write or copy, and turn an error value into a platform::Exception. Only writeFile() hands the
 * error back, and the cleanup of empty folders drops it. No state is kept between calls, and
 * folder creation accepts that another thread makes the same folder at the same moment.
 */
#include "QMExportFiles.h"

#include "Platform/Files.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace QMExportFiles {

namespace {

[[noreturn]] void raise(const char *name, const QString &reason)
{
    throw platform::Exception(QString::fromLatin1(name), reason);
}

QString parentOf(const QString &path)
{
    // Both "/a" and a name without a slash answer "/", so the result is never empty.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

void createFolderAtPath(const QString &path, bool purge, bool fresh)
{
    bool missing = false;  // known not to exist
    bool walk = false;     // known to need its parents made
    if (fresh && path.startsWith(QLatin1Char('/'))) {
        if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
            return;
        if (errno == EEXIST && !purge)
            return;  // as below: whatever is there is left alone
        // ENOENT from mkdir means that a folder above is missing. There is then nothing to remove
        // or look at, so the code goes straight to the walk.
        walk = missing = errno == ENOENT;
    }
    if (!walk && purge) {
        (void)platform::removeItem(path);
        // Just removed: its parent is there in the common case.
        if (path.startsWith(QLatin1Char('/')) && ::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
            return;
    } else if (!walk) {
        struct stat existing;
        if (::stat(QFile::encodeName(path).constData(), &existing) == 0 && S_ISDIR(existing.st_mode))
            return;  // the common case: nothing to walk
        // Remembered so that the walk below does not look at the full path a second time.
        missing = errno == ENOENT;
    }
    // For "/a/b/c" the prefixes are "/a", "/a/b" and "/a/b/c". If only "/a" exists, the backward
    // search stops at index 0, first becomes 1, and the last two are made in order.
    QStringList prefixes;
    QString prefix;
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + component;
        prefixes.append(prefix);
    }
    // The deepest prefix that exists, looked for from the end: usually the parent.
    // Anything there, a file too, is left alone; the next level then fails.
    qsizetype first = 0;
    for (qsizetype i = prefixes.size() - (missing ? 2 : 1); i >= 0; --i) {
        struct stat st;
        if (::stat(QFile::encodeName(prefixes[i]).constData(), &st) == 0) {
            first = i + 1;
            break;
        }
    }
    for (qsizetype i = first; i < prefixes.size(); ++i) {
        // EEXIST is accepted because another render thread may have made the same folder between
        // the search and this call.
        if (::mkdir(QFile::encodeName(prefixes[i]).constData(), 0777) != 0 && errno != EEXIST)
            raise("Could not create folder", QStringLiteral("Could not create folder %1").arg(prefixes[i]));
    }
}

platform::MaybeError writeFile(const QByteArray &data, const QString &path, bool flush)
{
    // A new file is tried first when no flush is asked for; only a file that already exists takes
    // the slower atomic path.
    platform::MaybeError error = flush ? std::nullopt : platform::writeNewFile(path, data);
    if (flush || (error && error->code == EEXIST))  // written before in this run: replace it whole
        error = platform::writeFileAtomically(path, data);
    return error;
}

void writeDataToFile(const QByteArray &data, const QString &path, bool flush)
{
    createFolderAtPath(parentOf(path), false);
    if (const platform::MaybeError error = writeFile(data, path, flush)) {
        const QString reason =
            error->description.isEmpty() ? QStringLiteral("Could not write file to '%1'").arg(path) : error->description;
        raise("Exception Writing File", reason);
    }
}

void copyFile(const QString &from, const QString &to, bool invisibles)
{
    if (!invisibles && from.startsWith(QLatin1Char('.')))
        return;
    createFolderAtPath(parentOf(to), false);
    // The old item goes first, so a folder copied over a folder does not mix with what was there.
    platform::MaybeError error = platform::removeItem(to);
    if (!error)
        error = platform::copyItem(from, to, platform::SymbolicLinks::Skip);
    if (error)
        raise("Could not copy file", QStringLiteral("Could not copy %1 to %2").arg(from, to));
}

void addExportedFile(const QString &file, const QString &folder, QStringList &list)
{
    if (QStringView(file).mid(file.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1Char('.')))
        return;
    // The closing slash makes the match respect whole components: with folder "/out/a", the file
    // "/out/a/x.css" gives "x.css", while "/out/ab/x.css" is left out.
    QString prefix = folder;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    if (!file.startsWith(prefix) || file.size() == prefix.size())
        return;
    list.append(file.mid(prefix.size()));
}

bool isSafeThemeName(const QString &name)
{
    QString trimmed = name;
    if (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return platform::isRelativePathInside(trimmed);
}

QStringList expandPaths(const QStringList &paths, const QString &base)
{
    namespace fs = std::filesystem;
    QStringList result;
    QSet<QString> seen;
    // The set answers whether a path was seen, the list keeps the order of first appearance.
    auto add = [&](const QString &relative) {
        if (!seen.contains(relative)) {
            seen.insert(relative);
            result.append(relative);
        }
    };
    QString root = base;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    for (const QString &path : paths) {
        if (!isSafeThemeName(path))
            raise("Invalid Theme", QStringLiteral("The theme names a file outside itself: %1").arg(path));
        QString relative = path;
        if (relative.endsWith(QLatin1Char('/')))
            relative.chop(1);
        const fs::path full(QFile::encodeName(root + relative).toStdString());
        std::error_code ec;
        // The status of the entry itself, not of a link's target: a link to a folder is therefore
        // listed as one name and not expanded.
        const fs::file_status status = fs::symlink_status(full, ec);
        if (!fs::is_directory(status)) {
            add(relative);  // a link too: opening it refuses it
            continue;
        }
        QStringList below;
        for (fs::recursive_directory_iterator it(full, fs::directory_options::none, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec))
                below.append(relative + QLatin1Char('/')
                             + QFile::decodeName(QByteArray::fromStdString(
                                 fs::relative(it->path(), full, ec).generic_string())));
        }
        // Directory iteration has no defined order; sorting gives the same list, and so the same
        // manifest order, on each run.
        below.sort();
        for (const QString &file : below)
            add(file);
    }
    return result;
}

bool isDirectory(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void deleteFolderAtPathIfEmpty(const QString &path)
{
    // Fails, as it should, on a file, a link or a folder that is not empty.
    (void)::rmdir(QFile::encodeName(path).constData());
}

QString appendPath(const QString &path, const QString &base)
{
    return base.endsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path;
}

QString consolidatedPath(const QString &path, int style, const QString &pathToRoot, const QString &baseURL)
{
    switch (style) {
    // An empty pathToRoot is a page at the top of the site. appendPath() would turn it into "/" +
    // path, which is an absolute link, so the path is used alone.
    case 0: return pathToRoot.isEmpty() ? path : appendPath(path, pathToRoot);
    case 1: return QLatin1Char('/') + path;
    case 2: return appendPath(path, baseURL);
    default: raise("Invalid Option", QStringLiteral("Unrecognised consolidated path option"));
    }
}

}  // namespace QMExportFiles
