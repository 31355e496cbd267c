#pragma once
// What the kernel alone takes for a tree: its folders and files made again with
// plain mkdir/open/write from one thread, then listed and read back with
// getdents/open/read. The benchmarks print it beside their own figures, so the part
// of a save, an open or an export that no program can avoid shows.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

struct FloorShape {
    QStringList folders;                   // relative, each after its parent
    QList<std::pair<QString, qint64>> files;  // relative path, size
    qint64 bytes = 0;
};

struct FloorTimes {
    double create = 0;
    double read = 0;
};

// The folders and files under `root` (hidden ones too), without following links.
inline FloorShape floorShapeOf(const QString &root)
{
    FloorShape shape;
    const QDir top(root);
    QDirIterator it(root, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString path = top.relativeFilePath(it.filePath());
        if (it.fileInfo().isDir()) {
            shape.folders.append(path);
        } else {
            shape.files.append({path, it.fileInfo().size()});
            shape.bytes += it.fileInfo().size();
        }
    }
    // Parents sort before their children.
    shape.folders.sort();
    return shape;
}

namespace floordetail {

inline double seconds(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

inline void readFolder(const QByteArray &folder, QByteArray &buffer)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' && (!entry->d_name[1] || (entry->d_name[1] == '.' && !entry->d_name[2])))
            continue;
        const QByteArray path = folder + '/' + entry->d_name;
        if (entry->d_type == DT_DIR) {
            readFolder(path, buffer);
            continue;
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        while (::read(fd, buffer.data(), size_t(buffer.size())) > 0) {
        }
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace floordetail

// Makes `shape` under `target` (which must not exist), then lists and reads it
// back; `target` is removed afterwards.
inline FloorTimes measureFloor(const FloorShape &shape, const QString &target)
{
    FloorTimes times;
    const QByteArray root = QFile::encodeName(target);
    QByteArray content(1 << 16, 'x');
    ::sync();
    QElapsedTimer timer;
    timer.start();
    ::mkdir(root.constData(), 0755);
    for (const QString &folder : shape.folders)
        ::mkdir((root + '/' + QFile::encodeName(folder)).constData(), 0755);
    for (const auto &[file, size] : shape.files) {
        const int fd = ::open((root + '/' + QFile::encodeName(file)).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        for (qint64 left = size; left > 0;) {
            const ssize_t written = ::write(fd, content.constData(), size_t(std::min<qint64>(left, content.size())));
            if (written <= 0)
                break;
            left -= written;
        }
        ::close(fd);
    }
    times.create = floordetail::seconds(timer);
    timer.start();
    floordetail::readFolder(root, content);
    times.read = floordetail::seconds(timer);
    QDir(target).removeRecursively();
    return times;
}
