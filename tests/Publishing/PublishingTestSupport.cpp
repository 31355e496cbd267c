/*
 * Lets a test run a whole publish without a server. Site builds the document and writes export
 * folders, Environment swaps in the uploader, alerts and keyring, and publish() drives the
 * controller from preparation to the end of the upload. The uploaders a publisher makes share one
 * Script with the test, which sets failures in it beforehand and reads the recorded requests
 * afterwards. An Environment has to exist before publishing starts, and the site's exportFolder
 * must be set and filled by then.
 */
#include "PublishingTestSupport.h"

#include "QMDotMacPublisher.h"

#include "QMManifestGenerator.h"
#include "QMPageAttributes.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace pubtest {

Site::Site(int pageCount, const QString &guid) : document(std::make_unique<QMDocument>())
{
    document->model().setLoadingDocument(true);
    document->model().setGuid(guid);
    for (int i = 0; i < pageCount; ++i) {
        auto plugin = std::make_shared<TestPagePlugin>();
        // The ID and the folder name are the same "page0", "page1" and so on, and
        // writeWholeExport() uses these names as its keys; they have to stay in step.
        plugin->setUniqueID(QStringLiteral("page%1").arg(i));
        QMPagePtr page = QMPage::withPlugin(plugin, document.get());
        page->setTitle(QStringLiteral("Page %1").arg(i));
        page->attributes()->setFilename(QStringLiteral("index.html"));
        page->attributes()->setFoldername(QStringLiteral("page%1").arg(i));
        // pages.last() is still the page before this one, because the new page is appended only
        // afterwards; the first page gets null.
        document->addPage(page, pages.isEmpty() ? nullptr : pages.last().get());
        pages.append(page);
    }
    document->model().setLoadingDocument(false);
}

Site::~Site() = default;

// Only records the request. No export starts here: publish() reports its end itself.
bool Site::startPublishExport(const QVariantMap &request)
{
    requests.append(request);
    return true;
}

// Forgets both records of what was published, the manifest of each page and those of the document.
void Site::performClearPublishingCache()
{
    for (const QMPagePtr &page : std::as_const(pages))
        page->setManifest(std::nullopt);
    document->model().setDocumentManifests({});
}

// Pages that are not listed keep the files and manifest of an earlier export.
void Site::writeExport(const QMap<QString, QMap<QString, QByteArray>> &pageFiles)
{
    for (auto page = pageFiles.begin(); page != pageFiles.end(); ++page) {
        const QString folder = exportFolder + QLatin1Char('/') + page.key();
        QDir().mkpath(folder);
        QStringList paths;
        for (auto file = page->begin(); file != page->end(); ++file) {
            qmtest::writeFile(folder + QLatin1Char('/') + file.key(), file.value());
            paths.append(file.key());
        }
        // Runs after the files are written, since the generator is given only their names and
        // folder, not their contents.
        QMManifestGenerator generator;
        generator.generateManifestWithPaths(paths, folder, page.key(), document->UUIDString(), true);
    }
}

// Only index.html depends on the version, so going from version 1 to 2 changes one file per page
// and leaves photo.jpg alone. Page 1 at version 2 has "<p>page 1 v2</p>" and 101 bytes of "b". A
// negative pageCount means all pages.
void Site::writeWholeExport(int version, int pageCount)
{
    QMap<QString, QMap<QString, QByteArray>> files;
    const int count = pageCount < 0 ? int(pages.size()) : pageCount;
    for (int i = 0; i < count; ++i) {
        files[QStringLiteral("page%1").arg(i)] = {
            {QStringLiteral("index.html"), QStringLiteral("<p>page %1 v%2</p>").arg(i).arg(version).toUtf8()},
            {QStringLiteral("photo.jpg"), QByteArray(100 + i, char('a' + i % 26))},
        };
    }
    writeExport(files);
}

void Site::markAllChanged(bool changed)
{
    for (const QMPagePtr &page : std::as_const(pages))
        page->attributes()->setChanged(changed);
}

// Cleaning the path collapses doubled slashes, so "www/page0" and "/www//page0" lead to the same
// local folder.
QString LocalUploader::local(const QString &remote) const
{
    return QDir::cleanPath(m_script->remoteRoot + QLatin1Char('/') + remote);
}

// A refused login gives no list at all, which differs from the empty list of a folder that is
// empty or doesn't exist.
std::optional<QStringList> LocalUploader::listContentsAtPath(const QString &path)
{
    if (m_script->refuseLogin) {
        m_lastError = QStringLiteral("530 Login incorrect.");
        return std::nullopt;
    }
    return QDir(local(path)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

bool LocalUploader::uploadFile(const QString &localPath, const QString &remoteFolder)
{
    const QString name = QFileInfo(localPath).fileName();
    if (m_script->beforeUpload)
        m_script->beforeUpload(name);
    // Failed attempts are counted too. A retry therefore gets a new number and passes
    // failAtUpload, whereas a name in failOn fails every time. The number is kept in a local
    // because other uploaders may raise the shared counter meanwhile.
    const int number = ++m_script->uploads;
    if (m_script->failOn.contains(name) || number == m_script->failAtUpload) {
        // As a real transfer does, part of the file went out before it failed.
        const qint64 size = QFileInfo(localPath).size();
        // Half of a one-byte file would be zero bytes, so nothing is reported for it; a file of
        // 101 bytes reports 50.
        if (m_delegate && size > 1)
            m_delegate->uploadedByteCount(quint64(size / 2));
        m_lastError = QStringLiteral("452 Insufficient storage space");
        return false;
    }
    const QByteArray bytes = qmtest::readFile(localPath);
    if (!qmtest::writeFile(local(remoteFolder + QLatin1Char('/') + name), bytes))
        return false;
    {
        // The script is shared between uploaders, so its lists change only under the mutex.
        std::lock_guard lock(m_script->mutex);
        m_script->uploaded.append(QDir::cleanPath(remoteFolder + QLatin1Char('/') + name));
    }
    if (m_delegate) {
        // The bytes are reported before the end of the file, and an empty file reports only its
        // end.
        if (!bytes.isEmpty())
            m_delegate->uploadedByteCount(quint64(bytes.size()));
        m_delegate->uploadFileDidEnd(remoteFolder, localPath);
    }
    m_lastError.clear();
    return true;
}

bool LocalUploader::createDirectory(const std::optional<QString> &name, const QString &parent)
{
    if (m_script->refuseLogin)
        return false;
    {
        std::lock_guard lock(m_script->mutex);
        m_script->directoryRequests.append(QStringLiteral("%1 in \"%2\"").arg(name.value_or(QStringLiteral("-")), parent));
    }
    // Without a name there is nothing to make; the request was recorded with "-" and counts as
    // done.
    if (!name)
        return true;
    // mkpath also makes missing parents and succeeds when the folder is already there.
    return QDir().mkpath(local(parent + QLatin1Char('/') + *name));
}

Environment::Environment()
    : alerts(std::make_shared<platform::ScriptedAlertPresenter>()),
      keyring(std::make_shared<platform::MemoryPasswordStore>())
{
    // The previous presenter and store are kept so that the destructor can put them back.
    previousAlerts = platform::AlertPresenter::setCurrent(alerts);
    previousKeyring = platform::PasswordStore::setShared(keyring);
    // The maker holds its own reference to the script, so an uploader it made can outlive this
    // object. The kind is ignored: FTP and SFTP both get the local copy.
    auto shared = script;
    QMFTPPublisher::setUploaderMaker(
        [shared](QMFTPPublisher::UploaderKind, const QMFTPConnectionSettings &settings) -> std::unique_ptr<QMFTPUploader> {
            return std::make_unique<LocalUploader>(settings.server, shared);
        });
}

Environment::~Environment()
{
    QMFTPPublisher::setUploaderMaker(nullptr);
    platform::PasswordStore::setShared(previousKeyring);
    platform::AlertPresenter::setCurrent(previousAlerts);
}

// The map holds no password.
QVariantMap ftpSettings(const QString &server, const QString &user, const QString &path, bool sftp,
                        bool saveInKeychain)
{
    return QVariantMap{
        {QStringLiteral("publisher"), QStringLiteral("FTP")},
        {QStringLiteral("settings"),
         QVariantMap{{QStringLiteral("server"), server},
                     {QStringLiteral("user"), user},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("saveInKeychain"), saveInKeychain},
                     {QStringLiteral("passiveMode"), true},
                     {QStringLiteral("sftp"), sftp}}},
    };
}

bool publish(QMPublishingDocument &site, QMPublishingController &controller, const QList<QMPagePtr> &pages)
{
    controller.setPublishMode(QMPublishingControl::kPublishMode);
    controller.prepareToPublishDocument(site, pages, false);
    controller.onDefaultButton();
    // Stands in for the exporter: it reports success for whatever the test has already written
    // into the publish directory.
    controller.publishExportComplete(site.publishDirectory(), true);
    // One of the casts gives null, depending on the publisher, and the wait below skips a null
    // one.
    auto *ftp = qobject_cast<QMFTPPublisher *>(controller.publisher());
    auto *disk = qobject_cast<QMDotMacPublisher *>(controller.publisher());
    const bool ended = qmtest::waitUntil([&] {
        // The controller and the publisher must both have stopped, as either may finish before the
        // other.
        return !controller.isPublishing() && !(ftp && ftp->isRunning()) && !(disk && disk->isRunning());
    });
    // Handles events still queued after the end; several rounds, as one event may post another.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    return ended;
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.append(QDir(folder).relativeFilePath(path));
    }
    // The iterator promises no order, and callers compare these lists.
    files.sort();
    return files;
}

}  // namespace pubtest
