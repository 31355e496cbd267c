#pragma once
// Uploads one list of files to the member's online disk on a thread of its own:
// makes the missing remote folders, puts each file (a PUT alone replaces the live
// copy only once the new one arrived, so a failed upload leaves the old file), can
// first delete the whole remote site folder, stops between files when cancelled,
// and reports each step to its delegate on its thread.

#include "QMFTPUploader.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <thread>

class QMOnlineDisk;
struct QMOnlineDiskTransaction;

class QMDotMacUploader {
public:
    explicit QMDotMacUploader(std::shared_ptr<QMOnlineDisk> disk);
    // Waits for the thread (a run still going is cancelled first).
    ~QMDotMacUploader();
    QMDotMacUploader(const QMDotMacUploader &) = delete;
    QMDotMacUploader &operator=(const QMDotMacUploader &) = delete;

    // Not owned; set before the upload starts.
    void setDelegate(QMUploaderDelegate *delegate) { m_delegate = delegate; }
    // Starts the upload and returns at once. `files` are relative to both roots.
    void uploadFiles(const QStringList &files, const QString &localRoot, const QString &remoteRoot,
                     bool deleteSiteFirst);
    // The upload stops before the next entry.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled.load(); }
    bool isRunning() const { return m_running.load(); }
    // Waits for the thread to end (it must not be waiting for the caller's thread).
    void join();

    // Joins two remote paths with single separators.
    static QString joinRemote(const QString &a, const QString &b);

private:
    void performFileUploadAsync(const QStringList &files);
    void performFileUpload();
    void uploadObject(const QString &relativePath, const QString &localRoot, const QString &remoteRoot);
    bool createDirectoryAndAllParentDirectories(const QString &remotePath);
    bool remotePathExistsAndIsADirectory(const QString &remotePath);
    static bool pathIsDirectory(const QString &localPath);
    // Raises ".Mac transaction failed" unless the request succeeded.
    void checkTransaction(const QMOnlineDiskTransaction &transaction) const;

    std::shared_ptr<QMOnlineDisk> m_disk;
    QMUploaderDelegate *m_delegate = nullptr;
    QStringList m_files;
    QString m_localRoot;
    QString m_remoteRoot;
    bool m_deleteSiteFirst = false;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_running{false};
    // Collections known to exist during this run (made or found).
    QSet<QString> m_knownCollections;
    std::thread m_thread;
};
