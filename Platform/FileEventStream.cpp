/*
 * Turns inotify events for a folder tree into batches of changed folder paths. The constructor
 * opens a non-blocking descriptor and watchTree() adds one watch per folder; from then on the
 * event loop calls readEvents(), which hands paths to report() and keeps the watches in step with
 * folders that come and go. report() collects paths until the single-shot timer calls deliver().
 * m_paths and m_watches hold the watches in both directions, so they have to be changed together.
 */
#include "Platform/FileEventStream.h"

#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint32_t kFolderEvents = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM
                                   | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FileEventStream::FileEventStream(const QString &directory, int latencyMilliseconds, QObject *parent)
    : QObject(parent), m_directory(QDir::cleanPath(QFileInfo(directory).absoluteFilePath()))
{
    m_latency.setSingleShot(true);
    m_latency.setInterval(latencyMilliseconds);
    connect(&m_latency, &QTimer::timeout, this, &FileEventStream::deliver);

    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_startError = Error::fromErrno(errno, QStringLiteral("watching \"%1\"").arg(m_directory));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FileEventStream::readEvents);
    watchTree(m_directory, true, false);
}

FileEventStream::~FileEventStream()
{
    // The notifier goes first, so that it does not outlive the descriptor it polls.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList FileEventStream::watchedDirectories() const
{
    QStringList paths = m_watches.keys();
    paths.sort();
    return paths;
}

// Watches `path` and the folders below it. Folders found below a folder that appeared
// after the start are reported too: what they hold was made before they were watched.
void FileEventStream::watchTree(const QString &path, bool isRoot, bool reportFound)
{
    // The watch is set before the children are listed: a folder made in between then shows up in
    // the listing or as an event, and one seen both ways just gets its existing descriptor again.
    // Only the root may be a symbolic link.
    const QByteArray encoded = QFile::encodeName(path);
    const int wd = inotify_add_watch(m_fd, encoded.constData(), kFolderEvents | (isRoot ? 0 : IN_DONT_FOLLOW));
    if (wd < 0) {
        const int err = errno;
        if (isRoot) {
            m_startError = Error::fromErrno(err, QStringLiteral("watching \"%1\"").arg(path));
        } else if (err == ENOSPC && !m_warnedLimit) {
            m_warnedLimit = true;
            warning(QStringLiteral("no more folders can be watched (the inotify watch limit is reached); changes below "
                                   "\"%1\" are not seen")
                        .arg(path));
        }
        return;
    }
    m_paths.insert(wd, path);
    m_watches.insert(path, wd);
    const QFileInfoList children =
        QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &child : children) {
        const QString childPath = path + QLatin1Char('/') + child.fileName();
        if (reportFound && !m_watches.contains(childPath))
            report(childPath);
        watchTree(childPath, false, reportFound);
    }
}

void FileEventStream::readEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            return;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Moved on here so that each "continue" below leads to the next event; event->len
            // covers the name and its padding.
            offset += ssize_t(sizeof(inotify_event) + event->len);

            // An overflow event carries the descriptor -1 and belongs to no folder, so it is
            // handled before the lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                rescan();
                continue;
            }
            // Events still queued for a descriptor that forgetTree() dropped find no path and are
            // skipped.
            const QString folder = m_paths.value(event->wd);
            if (folder.isEmpty())
                continue;
            if (event->mask & IN_IGNORED) {
                m_paths.remove(event->wd);
                // The path may already belong to a newer watch: if /a/b was watched as 3 and, once
                // made again, as 7, the late end of 3 must leave 7 in place.
                if (m_watches.value(folder) == event->wd)
                    m_watches.remove(folder);
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (folder == m_directory)
                    report(folder);
                continue;
            }
            report(folder);
            if (!(event->mask & IN_ISDIR) || event->len == 0)
                continue;
            const QString child = folder + QLatin1Char('/') + QFile::decodeName(event->name);
            if (event->mask & IN_MOVED_FROM) {
                // Watches keep following a moved folder, under a path that is stale now;
                // a new place inside the tree is watched again when it reports the move.
                forgetTree(child);
            } else if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && !QFileInfo(child).isSymLink()) {
                report(child);
                watchTree(child, false, true);
            }
        }
    }
}

// After the kernel dropped events: folders made meanwhile are not watched yet, and
// folders removed meanwhile never said so.
void FileEventStream::rescan()
{
    report(m_directory);
    if (!m_watches.contains(m_directory) || !QFileInfo(m_directory).isDir())
        return;
    // Works on a copy of the keys, since forgetTree() erases from m_watches; the contains() test
    // skips folders that already went with a parent.
    const QStringList watched = m_watches.keys();
    for (const QString &path : watched) {
        if (path != m_directory && m_watches.contains(path) && !QFileInfo(path).isDir())
            forgetTree(path);
    }
    watchTree(m_directory, true, true);
}

void FileEventStream::forgetTree(const QString &path)
{
    // With the slash, forgetting /a/b leaves /a/bc alone.
    const QString prefix = path + QLatin1Char('/');
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (it.key() == path || it.key().startsWith(prefix)) {
            inotify_rm_watch(m_fd, it.value());
            m_paths.remove(it.value());
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
}

void FileEventStream::report(const QString &path)
{
    if (!m_pendingSet.contains(path)) {
        m_pendingSet.insert(path);
        m_pending.append(path);
    }
    // A running timer is not restarted, so steady changes cannot postpone a batch: with a latency
    // of 1000, reports at 0, 400 and 900 ms go out together at about 1000 ms.
    if (!m_latency.isActive())
        m_latency.start();
}

void FileEventStream::deliver()
{
    // Emptied before the signal, so that a path reported while slots run starts a new batch.
    const QStringList batch = std::exchange(m_pending, {});
    m_pendingSet.clear();
    if (!batch.isEmpty())
        emit eventsOccurred(batch);
}

}  // namespace platform
