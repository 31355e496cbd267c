/*
 * Turns batches of file events into delegate messages. The constructor records a modification date
 * for each chosen file that exists and then starts the stream, so a change made in between still
 * looks newer at the next batch. handleEvents() compares against those dates and moves them
 * forward.
 */
#include "FHFolderWatcher.h"

#include "Platform/Log.h"

#include <QFileInfo>

namespace {

// The modification date of the file, following symbolic links; invalid when there is none.
QDateTime modificationDate(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.lastModified() : QDateTime();
}

}  // namespace

FHFolderWatcher::FHFolderWatcher(const QString &directory, const QStringList &filenamesToWatchInsideDirectory,
                                 QObject *parent)
    : QObject(parent), m_path(directory)
{
    for (const QString &name : filenamesToWatchInsideDirectory) {
        const QDateTime date = modificationDate(m_path + QLatin1Char('/') + name);
        if (date.isValid())
            m_filesToWatch.insert(name, date);
    }
    // Parented to the watcher, so QObject deletes the stream and the destructor has nothing to
    // release.
    m_eventStream = new platform::FileEventStream(directory, 1000, this);
    connect(m_eventStream, &platform::FileEventStream::eventsOccurred, this, &FHFolderWatcher::handleEvents);
    // A failed start leaves a usable but silent watcher.
    if (const platform::MaybeError error = m_eventStream->startError())
        platform::warning(QStringLiteral("changes in \"%1\" are not seen: %2").arg(directory, error->description));
}

FHFolderWatcher::~FHFolderWatcher() = default;

FHFolderWatcherDelegate *FHFolderWatcher::delegate() const
{
    // The QPointer tracks the QObject side of the delegate and so tells whether the raw interface
    // pointer may still be used.
    return m_delegateObject ? m_delegate : nullptr;
}

void FHFolderWatcher::handleEvents(const QStringList &paths)
{
    // A delegate may destroy the watcher from inside a message.
    const QPointer<FHFolderWatcher> self(this);
    const QStringList names = m_filesToWatch.keys();
    for (const QString &name : names) {
        const QString fullPath = m_path + QLatin1Char('/') + name;
        const QDateTime current = modificationDate(fullPath);
        // A missing file keeps its recorded date. With 10:00 recorded, a file that returns dated
        // 09:00 stays silent; one dated 10:01 is reported.
        if (!current.isValid() || current <= m_filesToWatch.value(name))
            continue;
        // Stored before the message, since the watcher may be gone afterwards.
        m_filesToWatch.insert(name, current);
        if (FHFolderWatcherDelegate *target = delegate())
            target->folderWatcherFileInsidePathChanged(this, fullPath);
        if (!self)
            return;
    }
    for (const QString &path : paths) {
        if (FHFolderWatcherDelegate *target = delegate())
            target->folderWatcherPathChanged(this, path);
        if (!self)
            return;
    }
}
