/*
 * Remembers, by cleaned absolute package path and for the life of the process, which stored files
 * a save left in a package, so that a later save over it can link unchanged files.
 */
#include "FHVavaruvo_p.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>
#include <sys/stat.h>

namespace FHVavaruvoPrivate {

namespace {

std::mutex storedFilesMutex;
QHash<QString, StoredFiles::Map> &storedFilesByPackage()
{
    static QHash<QString, StoredFiles::Map> packages;
    return packages;
}

}  // namespace

FileStamp FileStamp::of(const struct stat &st)
{
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec),
            qint64(st.st_mtim.tv_nsec)};
}

QString StoredFiles::packageKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void StoredFiles::set(const QString &package, Map files)
{
    std::lock_guard lock(storedFilesMutex);
    // An empty map drops the key; of() then answers an empty map, as for an unknown package.
    if (files.isEmpty())
        storedFilesByPackage().remove(package);
    else
        storedFilesByPackage().insert(package, std::move(files));
}

StoredFiles::Map StoredFiles::of(const QString &package)
{
    std::lock_guard lock(storedFilesMutex);
    return storedFilesByPackage().value(package);
}

}  // namespace FHVavaruvoPrivate
