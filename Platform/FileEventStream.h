#pragma once
// Change events below one folder, batched over a latency.
//
// The stream watches the folder and every folder below it (through inotify); folders
// that appear later are watched as they appear, symbolic links to folders are not
// followed. Whatever changes in a watched folder (an entry made, removed, renamed,
// written or its attributes changed) reports that folder's path. The first report
// starts the latency; when it has passed, one batch with every reported path, each
// once and in first-seen order, is delivered by `eventsOccurred` on the thread that
// made the stream (whose event loop must run). There is no history: only changes
// after construction are reported. When the kernel drops events, the folder itself
// is reported and the folders below it are looked for again.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace platform {

class TESSARINE_EXPORT FileEventStream : public QObject {
    Q_OBJECT

public:
    explicit FileEventStream(const QString &directory, int latencyMilliseconds = 1000, QObject *parent = nullptr);
    ~FileEventStream() override;
    FileEventStream(const FileEventStream &) = delete;
    FileEventStream &operator=(const FileEventStream &) = delete;

    QString directory() const { return m_directory; }
    // Why watching could not start (no inotify, or the folder cannot be watched).
    MaybeError startError() const { return m_startError; }
    // The folders watched now.
    QStringList watchedDirectories() const;

signals:
    void eventsOccurred(const QStringList &paths);

private:
    void readEvents();
    void watchTree(const QString &path, bool isRoot, bool reportFound);
    void forgetTree(const QString &path);
    void rescan();
    void report(const QString &path);
    void deliver();

    QString m_directory;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, QString> m_paths;  // watch descriptor -> folder
    QHash<QString, int> m_watches;
    QStringList m_pending;
    QSet<QString> m_pendingSet;
    QTimer m_latency;
    MaybeError m_startError;
    bool m_warnedLimit = false;
};

}  // namespace platform
