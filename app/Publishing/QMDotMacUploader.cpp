/*
 * Copies a list of local files and folders to an online disk on a worker thread. uploadFiles
 * stores the job and starts the worker, which deletes the old site if asked, makes the site
 * folder, then takes the entries in order, making missing parent folders as it goes. A failed
 * request becomes an exception that ends the run there. uploadFiles rewrites the job's fields only
 * after join has waited for the previous worker. Delegate calls come from the worker.
 */
#include "QMDotMacUploader.h"

#include "QMDotMacErrors.h"
#include "QMErrorReporter.h"
#include "QMOnlineDisk.h"
#include "QMPublishingNames.h"
#include "QMStringUtilities.h"

#include "Platform/Error.h"

#include <QFileInfo>
#include <QUrl>

QMDotMacUploader::QMDotMacUploader(std::shared_ptr<QMOnlineDisk> disk) : m_disk(std::move(disk)) {}

QMDotMacUploader::~QMDotMacUploader()
{
    // The upload loop looks at this flag between entries, so join may still wait for a request in
    // progress. The delegate must stay valid until then, as it still gets uploadDidEnd.
    m_cancelled = true;
    join();
}

void QMDotMacUploader::join()
{
    // A call from the worker itself skips the join, since a thread cannot wait for its own end.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

QString QMDotMacUploader::joinRemote(const QString &a, const QString &b)
{
    return QMStringUtilities::stripRepeatedPathSeparators(a + QLatin1Char('/') + b);
}

void QMDotMacUploader::uploadFiles(const QStringList &files, const QString &localRoot, const QString &remoteRoot,
                                   bool deleteSiteFirst)
{
    join();
    m_files = files;
    m_localRoot = localRoot;
    m_remoteRoot = remoteRoot;
    m_deleteSiteFirst = deleteSiteFirst;
    m_cancelled = false;
    m_knownCollections.clear();
    // Set before the thread starts; set afterwards, it could overwrite the false that a short run
    // stores at its end.
    m_running = true;
    m_thread = std::thread([this, files] { performFileUploadAsync(files); });
}

void QMDotMacUploader::performFileUploadAsync(const QStringList &files)
{
    bool success = true;
    if (m_delegate)
        m_delegate->uploadDidStart(files);
    try {
        if (!m_disk)
            throw platform::Exception(QStringLiteral(".Mac transaction failed"),
                                      QMDotMacErrors::dotMacErrorString(QMOnlineDisk::kUnknownError));
        if (m_deleteSiteFirst) {
            QMOnlineDiskTransaction found;
            // Asks the disk directly: remotePathExistsAndIsADirectory would remember the folder as
            // existing, and it would then not be made again after the removal.
            const auto kind = m_disk->kindAt(m_remoteRoot, &found);
            checkTransaction(found);
            if (kind && *kind != QMOnlineDisk::Kind::Absent)
                checkTransaction(m_disk->remove(m_remoteRoot));
        }
        performFileUpload();
    } catch (const platform::Exception &error) {
        success = false;
        QMErrorReporter::reportError(error.reason(), QStringLiteral(".Mac publish failed"));
    } catch (const std::exception &error) {
        success = false;
        QMErrorReporter::reportError(QString::fromUtf8(error.what()), QStringLiteral(".Mac publish failed"));
    }
    // A cancelled run ends as not succeeded even when no request failed. m_running is still true
    // while the delegate handles uploadDidEnd.
    const bool ended = success && !m_cancelled.load();
    if (m_delegate)
        m_delegate->uploadDidEnd(ended);
    m_running = false;
}

void QMDotMacUploader::performFileUpload()
{
    // The site folder itself first: an entry with no local side.
    uploadObject(m_remoteRoot, QString(), QStringLiteral("/"));
    for (const QString &entry : std::as_const(m_files)) {
        if (m_cancelled.load())
            break;
        uploadObject(entry, m_localRoot, m_remoteRoot);
    }
}

// With remote root "/Sites/demo" and local root "/tmp/out", the entry "images/a.png" first makes
// "/Sites/demo/images", then puts "/tmp/out/images/a.png" at "/Sites/demo/images/a.png". If a
// request fails, the exception skips uploadPageDidEnd, so a started page may never be reported as
// ended.
void QMDotMacUploader::uploadObject(const QString &relativePath, const QString &localRoot, const QString &remoteRoot)
{
    if (m_delegate)
        m_delegate->uploadPageDidStart(relativePath, localRoot);
    const QString folderPart = relativePath.contains(QLatin1Char('/')) ? relativePath.section(QLatin1Char('/'), 0, -2)
                                                                      : QString();
    createDirectoryAndAllParentDirectories(joinRemote(remoteRoot, folderPart));
    const QString localPath = localRoot.isEmpty() ? QString() : localRoot + QLatin1Char('/') + relativePath;
    const QString remotePath = joinRemote(remoteRoot, relativePath);
    if (localPath.isEmpty() || pathIsDirectory(localPath)) {
        createDirectoryAndAllParentDirectories(remotePath);
    } else {
        // No delete first: the PUT replaces the live file only when it succeeds.
        checkTransaction(m_disk->put(localPath, remotePath));
        if (m_delegate)
            m_delegate->uploadFileDidEnd(remotePath, localPath);
    }
    if (m_delegate)
        m_delegate->uploadPageDidEnd(relativePath, localRoot);
}

bool QMDotMacUploader::createDirectoryAndAllParentDirectories(const QString &remotePath)
{
    const QString path = QMStringUtilities::stripRepeatedPathSeparators(remotePath);
    if (path.isEmpty() || path == QLatin1String("/"))
        return true;
    if (remotePathExistsAndIsADirectory(path))
        return true;
    // The last slash goes first, or the "parent" of "/Sites/demo/" would be the folder itself.
    // Here it becomes "/Sites", whose own parent is empty, which stops the recursion; folders are
    // then made from the top down.
    QString parent = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
    parent = parent.section(QLatin1Char('/'), 0, -2);
    if (!parent.isEmpty() && !remotePathExistsAndIsADirectory(parent))
        createDirectoryAndAllParentDirectories(parent);
    checkTransaction(m_disk->makeCollection(path));
    m_knownCollections.insert(path);
    return true;
}

bool QMDotMacUploader::remotePathExistsAndIsADirectory(const QString &remotePath)
{
    if (m_knownCollections.contains(remotePath))
        return true;
    QMOnlineDiskTransaction transaction;
    const auto kind = m_disk->kindAt(remotePath, &transaction);
    checkTransaction(transaction);
    if (kind == QMOnlineDisk::Kind::Collection) {
        // Only a found folder is remembered; an absent one may be made later in the same run.
        m_knownCollections.insert(remotePath);
        return true;
    }
    return false;
}

bool QMDotMacUploader::pathIsDirectory(const QString &localPath)
{
    const QFileInfo info(localPath);
    return info.exists() && info.isDir();
}

void QMDotMacUploader::checkTransaction(const QMOnlineDiskTransaction &transaction) const
{
    if (transaction.successful)
        return;
    QString reason = QMDotMacErrors::dotMacErrorString(transaction.errorType);
    if (transaction.errorType == QMOnlineDisk::kInvalidUserName && m_disk) {
        // Whatever request met it, a refused account is a failed login.
        const QUrl disk(m_disk->account().diskURL);
        // QUrl gives port -1 when the address names none, so the host then stands alone; host
        // "disk" with port 8080 gives "disk:8080".
        const QString server = disk.port() > 0 ? QStringLiteral("%1:%2").arg(disk.host()).arg(disk.port()) : disk.host();
        reason = QMPublishingStrings::localized("LoginStepFailedFormat").arg(server, reason);
    } else if (!transaction.detail.isEmpty()) {
        reason += QStringLiteral(" (%1)").arg(transaction.detail);
    }
    throw platform::Exception(QStringLiteral(".Mac transaction failed"), reason);
}
