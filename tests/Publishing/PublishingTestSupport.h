#pragma once
// Fixtures of the publishing tests: a site document with pages, the document's
// publishing side, an export written with real manifests, and an uploader that
// copies into a local folder and fails where a test says.

#include "QMAbstractPlugin.h"
#include "QMDocument.h"
#include "QMFTPPublisher.h"
#include "QMFTPUploader.h"
#include "QMPage.h"
#include "QMPublishingControl.h"
#include "QMPublishingController.h"

#include "Platform/AlertPresenter.h"
#include "Platform/PasswordStore.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace pubtest {

class TestPagePlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    static std::optional<QString> pluginName() { return QStringLiteral("Publishing Test Page"); }
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<TestPagePlugin>::shared(); }
    void postPublishActions() override { ++postPublishCalls; }
    int postPublishCalls = 0;
};

// A document with pages "page0", "page1", ... and the document's side of publishing.
class Site : public QMPublishingDocument {
public:
    explicit Site(int pageCount, const QString &guid = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001"));
    ~Site() override;

    QMDocument &siteDocument() override { return *document; }
    bool startPublishExport(const QVariantMap &request) override;
    QString publishDirectory() override { return exportFolder; }
    void hideProgressSheet() override {}
    void performClearPublishingCache() override;

    QMPagePtr page(int index) const { return pages.at(index); }
    // Writes each listed page into <exportFolder>/<pageID>/ with its manifest:
    // file name -> contents.
    void writeExport(const QMap<QString, QMap<QString, QByteArray>> &pageFiles);
    // Every page's files at version `version` ("index.html", "photo.jpg").
    void writeWholeExport(int version, int pageCount = -1);
    void markAllChanged(bool changed);

    std::unique_ptr<QMDocument> document;
    QList<QMPagePtr> pages;
    QString exportFolder;
    QList<QVariantMap> requests;
    QMPublishingController *controller = nullptr;  // set by the test
};

// Copies into `remoteRoot` (a local folder standing for the server). Fails the
// upload of any file whose name is in `failOn`, and records every request.
class LocalUploader : public QMFTPUploader {
public:
    struct Script {
        QString remoteRoot;
        QStringList failOn;
        bool refuseLogin = false;
        int failAtUpload = -1;  // 1-based
        std::atomic<int> uploads{0};
        std::mutex mutex;
        QStringList directoryRequests;  // "name in parent"
        QStringList uploaded;           // remote paths in order
        std::function<void(const QString &)> beforeUpload;
    };
    LocalUploader(const QString &server, std::shared_ptr<Script> script)
        : QMFTPUploader(server), m_script(std::move(script))
    {
    }
    std::optional<QStringList> listContentsAtPath(const QString &path) override;
    bool uploadFile(const QString &localPath, const QString &remoteFolder) override;
    bool createDirectory(const std::optional<QString> &name, const QString &parent) override;
    bool deleteObjectAtPath(const QString &) override { return false; }
    bool objectExists(const QString &, bool) override { return false; }
    int capabilities() const override { return 1; }

private:
    QString local(const QString &remote) const;
    std::shared_ptr<Script> m_script;
};

// Installs a LocalUploader maker and an in-memory keyring and scripted alerts for
// the test's duration.
struct Environment {
    Environment();
    ~Environment();
    std::shared_ptr<LocalUploader::Script> script = std::make_shared<LocalUploader::Script>();
    std::shared_ptr<platform::ScriptedAlertPresenter> alerts;
    std::shared_ptr<platform::MemoryPasswordStore> keyring;
    std::shared_ptr<platform::AlertPresenter> previousAlerts;
    std::shared_ptr<platform::PasswordStore> previousKeyring;
};

// FTP settings for `server` with `user`/`password` and remote folder `path`.
QVariantMap ftpSettings(const QString &server, const QString &user, const QString &path, bool sftp = false,
                        bool saveInKeychain = true);

// Runs a publish of `pages` (empty: whole site) through the controller up to the
// end of the upload: prepare, default button, the export's end. Answers whether
// the upload ended (success or not) within the wait.
bool publish(QMPublishingDocument &site, QMPublishingController &controller, const QList<QMPagePtr> &pages = {});

// Whether the page has a published manifest (a new page has an empty one).
inline bool isPublished(const QMPage &page) { return page.manifest() && !page.manifest()->isEmpty(); }

// The files below `folder` (relative, sorted), without hidden ones.
QStringList filesBelow(const QString &folder);

}  // namespace pubtest
