#pragma once
// A tree of files at the sizes that matter to uploads (0 bytes, the 30000 bytes
// libssh2 takes of a 32768-byte write, just over, a whole piece, several pieces),
// a driver that sends it through an uploader as a publisher does, and the checks.

#include "QMFTPUploader.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <atomic>
#include <functional>
#include <mutex>

namespace qmtest {

struct UploadRecord {
    QString remoteFolder;
    QString localPath;
};

class RecordingUploaderDelegate : public QMUploaderDelegate {
public:
    void uploadedByteCount(quint64 count) override
    {
        std::lock_guard lock(m_mutex);
        m_bytes += count;
        if (count == 0)
            m_zeroCounts++;
    }
    void uploadFileDidEnd(const QString &remoteLocation, const QString &localPath) override
    {
        std::lock_guard lock(m_mutex);
        m_ended.append({remoteLocation, localPath});
        if (onFileEnd)
            onFileEnd(localPath);
    }
    quint64 bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    int zeroCounts() const
    {
        std::lock_guard lock(m_mutex);
        return m_zeroCounts;
    }
    QList<UploadRecord> ended() const
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }

    std::function<void(const QString &localPath)> onFileEnd;

private:
    mutable std::mutex m_mutex;
    quint64 m_bytes = 0;
    int m_zeroCounts = 0;
    QList<UploadRecord> m_ended;
};

// Relative paths of the files written under `root`, in upload order. Folder names
// hold characters a URL must escape.
inline QStringList makeUploadTree(const QString &root)
{
    const QList<QPair<QString, qint64>> files{
        {QStringLiteral("index.html"), 0},
        {QStringLiteral("a/30000.bin"), 30000},
        {QStringLiteral("a/b/30001.bin"), 30001},
        {QStringLiteral("a/b/32768.bin"), 32768},
        {QStringLiteral("odd %41 name #1/100000.bin"), 100000},
    };
    QStringList paths;
    for (const auto &[path, size] : files) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char(QRandomGenerator::global()->bounded(256));
        const QString full = root + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).absolutePath());
        writeFile(full, bytes);
        paths.append(path);
    }
    return paths;
}

inline quint64 treeSize(const QString &root, const QStringList &files)
{
    quint64 total = 0;
    for (const QString &f : files)
        total += quint64(QFileInfo(root + QLatin1Char('/') + f).size());
    return total;
}

// Sends `files` from `localRoot` into `remoteRoot` as the FTP publisher does: each
// missing folder level made once, then the file. Checks `cancel` before every file
// (the file in progress finishes). Answers how many files went, or -1 on a failure.
inline int uploadTree(QMFTPUploader &uploader, const QString &localRoot, const QStringList &files,
                      const QString &remoteRoot, const std::atomic<bool> *cancel = nullptr)
{
    QSet<QString> made;
    int sent = 0;
    for (const QString &file : files) {
        if (cancel && cancel->load())
            break;
        QStringList parts = (remoteRoot + QLatin1Char('/') + file).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        parts.removeLast();
        QString prefix = remoteRoot.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
        for (const QString &part : parts) {
            const QString key = prefix + QLatin1Char('/') + part;
            if (!made.contains(key)) {
                if (!uploader.createDirectory(part, prefix))
                    return -1;
                made.insert(key);
            }
            prefix = prefix.isEmpty() || prefix == QLatin1String("/") ? prefix + part : prefix + QLatin1Char('/') + part;
        }
        if (!uploader.uploadFile(localRoot + QLatin1Char('/') + file, prefix))
            return -1;
        ++sent;
    }
    return sent;
}

// Empty when every file of `files` is at `remoteDir` with the same bytes; else what differs.
inline QString compareTrees(const QString &localRoot, const QStringList &files, const QString &remoteDir)
{
    for (const QString &file : files) {
        const QString remote = remoteDir + QLatin1Char('/') + file;
        if (!QFileInfo::exists(remote))
            return file + QStringLiteral(" is missing");
        if (readFile(localRoot + QLatin1Char('/') + file) != readFile(remote))
            return file + QStringLiteral(" differs");
    }
    return QString();
}

}  // namespace qmtest
