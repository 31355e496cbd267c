#pragma once
// Fixtures of the publishing tests: a site document with pages, the document's
// publishing side, an export written with real manifests, and an uploader that
// copies into a local folder and fails where a test says.

#include "MyDocument.h"
#include "QMAbstractPlugin.h"
#include "QMDocument.h"
#include "QMFTPPublisher.h"
#include "QMFTPUploader.h"
#include "QMPage.h"
#include "QMPageAttributes.h"
#include "QMPublishingControl.h"
#include "QMPublishingController.h"

#include "Platform/AlertPresenter.h"
#include "Platform/PasswordStore.h"

#include <QDir>
#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>

#include "TestSupport.h"
#include <gtest/gtest.h>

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
// upload of any file whose name is in `failOn` (after reporting half its bytes sent),
// and records every request.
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

// The example site, read into a document and exported for publishing by the
// exporter (in a child program, as the document's publish export would). `edit`,
// when given, changes the document first, and the change is saved before the export.
class ExampleSite : public QMPublishingDocument {
public:
    explicit ExampleSite(const QString &folder, const std::function<void(MyDocument &)> &edit = {})
        : exportFolder(folder + QStringLiteral("/QMPublishing")), documentPath(folder + QStringLiteral("/example.qmsw"))
    {
        document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
        made = qmtest::runChild(QStringLiteral("make_example"), {documentPath}).exitCode == 0;
        platform::Error error;
        if (made && edit) {
            made = document.readFromPath(documentPath, &error);
            if (made) {
                edit(document);
                made = document.saveToPath(documentPath, &error);
            }
            exportError = error.toString();
        }
        made = exportDocument(made) && (edit || document.readFromPath(documentPath, &error));
    }
    // Saves the document as it is now and exports it again over the last export,
    // as the publish export of an edited document does.
    bool exportAgain()
    {
        platform::Error error;
        const bool saved = document.saveToPath(documentPath, &error);
        exportError = error.toString();
        return exportDocument(saved);
    }
    QMDocument &siteDocument() override { return document; }
    bool startPublishExport(const QVariantMap &) override { return true; }
    QString publishDirectory() override { return exportFolder; }
    void hideProgressSheet() override {}
    void performClearPublishingCache() override {}

    MyDocument document;
    QString exportFolder;
    QString documentPath;
    QString exportError;
    bool made = false;

private:
    bool exportDocument(bool ready)
    {
        const auto exported = qmtest::runChild(QStringLiteral("export"),
                                               {documentPath, exportFolder, QStringLiteral("publish"),
                                                qmtest::sourcePath(QStringLiteral("Resources/Themes/Plain.qmtheme"))});
        if (ready)
            exportError = QString::fromUtf8(exported.err);
        // Files that cross the uploaders' piece sizes, listed by no manifest.
        QDir().mkpath(exportFolder + QStringLiteral("/sizes"));
        for (int size : {0, 30000, 30001, 32768, 100000}) {
            QByteArray bytes(size, '\0');
            for (int i = 0; i < size; ++i)
                bytes[i] = char((i * 131 + size) % 251);
            qmtest::writeFile(exportFolder + QStringLiteral("/sizes/file-%1.bin").arg(size), bytes);
        }
        return ready && exported.exitCode == 0;
    }
};

inline QStringList changedPages(QMDocument &document)
{
    QStringList ids;
    for (const QMPagePtr &page : document.allPages())
        if (page->attributes()->changed())
            ids.append(page->uniqueID());
    return ids;
}

inline QStringList publishedPages(QMDocument &document)
{
    QStringList ids;
    for (const QMPagePtr &page : document.allPages())
        if (isPublished(*page))
            ids.append(page->uniqueID());
    return ids;
}

// Every file below `a` (hidden ones left out) is in `b` with the same bytes.
inline void expectSameTree(const QString &a, const QString &b)
{
    const QStringList files = filesBelow(a);
    ASSERT_TRUE(files.contains("sizes/file-100000.bin"));
    EXPECT_EQ(files, filesBelow(b));
    for (const QString &file : files)
        EXPECT_EQ(qmtest::readFile(a + "/" + file), qmtest::readFile(b + "/" + file)) << file.toStdString();
}

}  // namespace pubtest
