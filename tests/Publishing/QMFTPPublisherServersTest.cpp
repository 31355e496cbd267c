// Publishing an exported site to real servers on 127.0.0.1.
#include "PublishingTestSupport.h"

#include "MyDocument.h"
#include "QMKeychain.h"
#include "QMKnownHosts.h"
#include "QMPageAttributes.h"

#include "QMBlogPlugin.h"

#include "Platform/Bundle.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include "TestServers.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QJsonObject>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

using namespace pubtest;

namespace {

// The program's uploader, with a hook that runs once `after` bytes of a file went
// out (on the upload thread, in the middle of the transfer).
class InterruptedUploader : public QMFTPUploader, QMUploaderDelegate {
public:
    InterruptedUploader(std::unique_ptr<QMFTPUploader> inner, quint64 after, std::function<void()> hook)
        : QMFTPUploader(inner->server()), m_inner(std::move(inner)), m_after(after), m_hook(std::move(hook))
    {
        m_inner->setDelegate(this);
    }
    void setName(const QString &name) override { m_inner->setName(name); }
    void setPassword(const QString &password) override { m_inner->setPassword(password); }
    void setPassiveMode(bool passive) override { m_inner->setPassiveMode(passive); }
    std::optional<QStringList> listContentsAtPath(const QString &path) override { return keep(m_inner->listContentsAtPath(path)); }
    bool uploadFile(const QString &localPath, const QString &remoteFolder) override
    {
        m_sent = 0;
        return keep(m_inner->uploadFile(localPath, remoteFolder));
    }
    bool createDirectory(const std::optional<QString> &name, const QString &parent) override
    {
        return keep(m_inner->createDirectory(name, parent));
    }
    bool deleteObjectAtPath(const QString &path) override { return m_inner->deleteObjectAtPath(path); }
    bool objectExists(const QString &path, bool isDirectory) override { return m_inner->objectExists(path, isDirectory); }
    int capabilities() const override { return m_inner->capabilities(); }

    void uploadedByteCount(quint64 count) override
    {
        m_sent += count;
        if (m_delegate)
            m_delegate->uploadedByteCount(count);
        if (m_hook && m_sent >= m_after)
            std::exchange(m_hook, nullptr)();
    }
    void uploadFileDidEnd(const QString &remoteLocation, const QString &localPath) override
    {
        if (m_delegate)
            m_delegate->uploadFileDidEnd(remoteLocation, localPath);
    }

private:
    template<class T>
    T keep(T result)
    {
        m_lastError = m_inner->lastError();
        return result;
    }
    std::unique_ptr<QMFTPUploader> m_inner;
    quint64 m_after;
    quint64 m_sent = 0;
    std::function<void()> m_hook;
};

struct FTPPublisherServers : ::testing::Test {
    Environment env;
    qmtest::TempDir dir;
    void SetUp() override
    {
        QMFTPPublisher::setUploaderMaker(nullptr);  // the program's uploaders
        auto &defaults = platform::UserDefaults::standard();
        defaults.setObject(3, QStringLiteral("FTPConnectionTimeout"));
        defaults.setObject(5, QStringLiteral("FTPControlTimeout"));
        defaults.setObject(5, QStringLiteral("FTPTransferTimeout"));
    }
    void TearDown() override
    {
        auto &defaults = platform::UserDefaults::standard();
        for (const char *key : {"FTPConnectionTimeout", "FTPControlTimeout", "FTPTransferTimeout", "UseNcFTP",
                                "FTPLoggingEnabled"})
            defaults.removeObjectForKey(QString::fromLatin1(key));
    }
};

// SFTP into the server's upload folder with its key pair.
QVariantMap sftpKeySettings(const qmtest::SSHTestServer &server)
{
    QVariantMap settings = ftpSettings(server.server(), server.userName(), server.root(), true, false);
    QVariantMap sftp = settings.value("settings").toMap();
    sftp.insert("enablePublicKeyAuthentication", true);
    sftp.insert("privateKeyPath", server.privateKeyPath());
    sftp.insert("publicKeyPath", server.publicKeyPath());
    settings.insert("settings", sftp);
    return settings;
}

}  // namespace

TEST_F(FTPPublisherServers, AnExportedSitePublishesWholeOverFTPWithBothUploaders)
{
    ExampleSite site(dir.path());
    ASSERT_TRUE(site.made) << site.exportError.toStdString();
    const size_t alertsAfterLoading = env.alerts->shown().size();  // the example's theme is not installed
    for (bool persistent : {true, false}) {
        SCOPED_TRACE(persistent ? "one connection" : "a connection per operation");
        qmtest::FTPTestServer server;
        ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
        platform::UserDefaults::standard().setObject(persistent, QStringLiteral("UseNcFTP"));
        for (const QMPagePtr &page : site.document.allPages())
            page->setManifest(std::nullopt);
        site.document.model().setDocumentManifests({});
        QMPublishingController controller(site);
        QMKeychain::addInternetPassword(server.password(), server.server(), server.user(), kSecProtocolTypeFTP);
        controller.setPublishingSettings(ftpSettings(server.server(), server.user(), QStringLiteral("www/site")));
        ASSERT_TRUE(publish(site, controller, {}));
        EXPECT_EQ(env.alerts->shown().size(), alertsAfterLoading)
            << env.alerts->shown().back().message.toStdString();
        expectSameTree(site.exportFolder, server.root() + "/www/site");
        EXPECT_EQ(publishedPages(site.document).size(), site.document.allPages().size());
        if (persistent) {
            EXPECT_EQ(server.loginCount(), 1);
        }
    }
}

TEST_F(FTPPublisherServers, ServerFaultsLeaveUnfinishedPagesUnpublishedAndTheNextPublishSendsThem)
{
    ExampleSite site(dir.path());
    ASSERT_TRUE(site.made) << site.exportError.toStdString();
    using Fault = qmtest::FTPTestServer::Fault;
    struct Case {
        const char *name;
        Fault fault;
        qint64 bytes;
        bool wrongPassword;
        bool readOnly;
        const char *reason;  // the start of the error shown
    } cases[] = {
        {"wrong password", Fault::None, 0, true, false, "LoginStepFailedFormat"},
        {"read-only user", Fault::None, 0, false, true, "FailedToUploadFile"},  // "www" is there
        {"disk full", Fault::DiskFull, 2000, false, false, "FailedToUploadFile"},
        {"data connection cut", Fault::CutData, 1500, false, false, "FailedToUploadFile"},
        {"server never greets", Fault::NeverGreets, 0, false, false, "LoginStepFailedFormat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QMPagePtr &page : site.document.allPages()) {
            page->setManifest(std::nullopt);
            page->attributes()->setChanged(true);
        }
        site.document.model().setDocumentManifests({});
        site.document.setPublishSettingsConfigured(false);
        qmtest::FTPTestServer server(c.fault, c.bytes);
        ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
        QDir().mkpath(server.root() + "/www");
        const QString user = c.readOnly ? server.readOnlyUser() : server.user();
        QMKeychain::addInternetPassword(c.wrongPassword ? QStringLiteral("wrong") : server.password(), server.server(),
                                        user, kSecProtocolTypeFTP);
        QMPublishingController controller(site);
        controller.setPublishingSettings(ftpSettings(server.server(), user, QStringLiteral("www")));
        const size_t before = env.alerts->shown().size();
        ASSERT_TRUE(publish(site, controller, site.document.allPages()));
        ASSERT_EQ(env.alerts->shown().size(), before + 1);
        const platform::Alert alert = env.alerts->shown().back();
        EXPECT_EQ(alert.title, QMPublishingStrings::localized("FTPPublishingError"));
        EXPECT_TRUE(alert.message.startsWith(QMPublishingStrings::localized(c.reason).section(QLatin1Char('%'), 0, 0)))
            << alert.message.toStdString();
        EXPECT_FALSE(site.document.publishSettingsConfigured());
        // What completed is published; everything else stays changed.
        const QStringList published = publishedPages(site.document);
        QStringList unpublished = changedPages(site.document);
        EXPECT_FALSE(unpublished.isEmpty());
        for (const QString &id : published)
            EXPECT_FALSE(unpublished.contains(id)) << id.toStdString();
        EXPECT_EQ(published.size() + unpublished.size(), site.document.allPages().size());
    }

    // A healthy server afterwards: the changed pages go and all end published.
    qmtest::FTPTestServer server;
    ASSERT_TRUE(server.isReady());
    QMKeychain::addInternetPassword(server.password(), server.server(), server.user(), kSecProtocolTypeFTP);
    QMPublishingController controller(site);
    controller.setPublishingSettings(ftpSettings(server.server(), server.user(), QStringLiteral("www")));
    QList<QMPagePtr> changed;
    for (const QMPagePtr &page : site.document.allPages())
        if (page->attributes()->changed())
            changed.append(page);
    ASSERT_TRUE(publish(site, controller, changed));
    EXPECT_TRUE(changedPages(site.document).isEmpty());
    EXPECT_EQ(publishedPages(site.document).size(), site.document.allPages().size());
}

// The password given through the keyring, or typed into the server field as
// "ftp://user:password@host", reaches no log line and no file, with both uploaders.
TEST_F(FTPPublisherServers, ThePasswordReachesNoLogLineWithFTPDebugLoggingOn)
{
    ExampleSite site(dir.path());
    ASSERT_TRUE(site.made);
    platform::UserDefaults::standard().setObject(true, QStringLiteral("FTPLoggingEnabled"));
    for (bool typedInServer : {false, true}) {
        for (bool persistent : {true, false}) {
            SCOPED_TRACE(typedInServer ? "typed into the server field" : "from the keyring");
            SCOPED_TRACE(persistent ? "one connection" : "a connection per operation");
            qmtest::FTPTestServer server;
            ASSERT_TRUE(server.isReady());
            platform::UserDefaults::standard().setObject(persistent, QStringLiteral("UseNcFTP"));
            for (const QMPagePtr &page : site.document.allPages())
                page->setManifest(std::nullopt);
            site.document.model().setDocumentManifests({});
            platform::LogCapture capture;
            QMPublishingController controller(site);
            if (typedInServer) {
                controller.setPublishingSettings(ftpSettings(
                    QStringLiteral("ftp://%1:%2@%3").arg(server.user(), server.password(), server.server()), QString(),
                    QStringLiteral("www"), false, false));
            } else {
                QMKeychain::addInternetPassword(server.password(), server.server(), server.user(), kSecProtocolTypeFTP);
                controller.setPublishingSettings(ftpSettings(server.server(), server.user(), QStringLiteral("www")));
            }
            ASSERT_TRUE(publish(site, controller, {}));
            expectSameTree(site.exportFolder, server.root() + "/www");
            EXPECT_FALSE(capture.lines().isEmpty());
            for (const QString &line : capture.lines())
                EXPECT_FALSE(line.contains(server.password())) << line.toStdString();
            // Nor any file the program wrote: the saved document, the settings, the caches.
            site.document.setPublishingSettings(controller.publishingSettings());
            platform::Error error;
            const QString saved = dir.file(QStringLiteral("saved-%1-%2.qmsw").arg(int(typedInServer)).arg(int(persistent)));
            ASSERT_TRUE(site.document.saveToPath(saved, &error)) << error.description.toStdString();
            platform::UserDefaults::standard().synchronize();
            QStringList roots{dir.path()};
            for (const char *var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
                roots.append(qEnvironmentVariable(var));
            for (const QString &root : roots) {
                QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    const QString path = it.next();
                    EXPECT_FALSE(qmtest::readFile(path).contains(server.password().toUtf8())) << path.toStdString();
                }
            }
        }
    }
}

TEST_F(FTPPublisherServers, AnExportedSitePublishesWholeOverSFTPWithAKeyAndAServerRefusingPassiveOverFTP)
{
    ExampleSite site(dir.path());
    ASSERT_TRUE(site.made) << site.exportError.toStdString();
    const size_t alertsAfterLoading = env.alerts->shown().size();
    {
        qmtest::SSHTestServer server;
        ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
        QMPublishingController controller(site);
        controller.setPublishingSettings(sftpKeySettings(server));
        env.alerts->addAnswer(0);  // the first-seen host key is trusted
        ASSERT_TRUE(publish(site, controller, {}));
        ASSERT_EQ(env.alerts->shown().size(), alertsAfterLoading + 1);
        EXPECT_TRUE(env.alerts->shown().back().message.contains("SHA256:"));
        expectSameTree(site.exportFolder, server.root());
        EXPECT_EQ(publishedPages(site.document).size(), site.document.allPages().size());
    }
    {
        qmtest::FTPTestServer server(qmtest::FTPTestServer::Fault::RefusesPassive);
        ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
        for (const QMPagePtr &page : site.document.allPages())
            page->setManifest(std::nullopt);
        site.document.model().setDocumentManifests({});
        QMKeychain::addInternetPassword(server.password(), server.server(), server.user(), kSecProtocolTypeFTP);
        QMPublishingController controller(site);
        controller.setPublishingSettings(ftpSettings(server.server(), server.user(), QStringLiteral("site")));
        ASSERT_TRUE(publish(site, controller, {}));
        EXPECT_EQ(env.alerts->shown().size(), alertsAfterLoading + 1);
        expectSameTree(site.exportFolder, server.root() + "/site");
    }
}

// A refused login, a server that is not there or one that dies during the run is
// told once, naming the step that failed (the login, whatever needed it) and the
// cause in words, whatever the protocol.
TEST_F(FTPPublisherServers, AFailureIsToldOnceNamingTheStepAndTheCauseInWords)
{
    enum class Kind { PersistentFTP, PerOperationFTP, SFTP };
    enum class Fault { WrongPassword, NothingListening, DiesMidRun };
    const struct {
        const char *name;
        Kind kind;
        Fault fault;
        const char *cause;
    } cases[] = {
        {"FTP, one connection, wrong password", Kind::PersistentFTP, Fault::WrongPassword, "LoginRefusedCause"},
        {"FTP, one connection, no server", Kind::PersistentFTP, Fault::NothingListening, "ConnectionRefusedCause"},
        {"FTP, one connection, server dies", Kind::PersistentFTP, Fault::DiesMidRun, "ConnectionLostCause"},
        {"FTP per operation, wrong password", Kind::PerOperationFTP, Fault::WrongPassword, "LoginRefusedCause"},
        {"FTP per operation, no server", Kind::PerOperationFTP, Fault::NothingListening, "ConnectionRefusedCause"},
        {"FTP per operation, server dies", Kind::PerOperationFTP, Fault::DiesMidRun, "ConnectionLostCause"},
        {"SFTP, wrong password", Kind::SFTP, Fault::WrongPassword, "LoginRefusedCause"},
        {"SFTP, no server", Kind::SFTP, Fault::NothingListening, "ConnectionRefusedCause"},
    };
    const QByteArray big(400000, 'b');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Site site(1);
        site.exportFolder = dir.file(QStringLiteral("QMPublishing-%1").arg(&c - cases));
        site.writeExport({{QStringLiteral("page0"), {{QStringLiteral("index.html"), "<p>page</p>"},
                                                      {QStringLiteral("big.bin"), big}}}});
        site.markAllChanged(true);
        platform::UserDefaults::standard().setObject(c.kind == Kind::PersistentFTP, QStringLiteral("UseNcFTP"));
        std::unique_ptr<qmtest::FTPTestServer> ftp;
        std::unique_ptr<qmtest::ScriptedSSHTestServer> ssh;
        std::unique_ptr<qmtest::RefusingPort> nothing;
        QString server;
        QString user = QStringLiteral("user");
        QString password = QStringLiteral("wrong");
        if (c.fault == Fault::NothingListening) {
            nothing = std::make_unique<qmtest::RefusingPort>();
            server = nothing->server();
        } else if (c.kind == Kind::SFTP) {
            ssh = std::make_unique<qmtest::ScriptedSSHTestServer>(qmtest::ScriptedSSHTestServer::Options{});
            ASSERT_TRUE(ssh->isReady()) << ssh->errorText().toStdString();
            QDir().mkpath(QFileInfo(QMKnownHosts::defaultRecordFile()).absolutePath());
            qmtest::writeFile(QMKnownHosts::defaultRecordFile(), (ssh->knownHostsLine() + QLatin1Char('\n')).toUtf8());
            server = ssh->server();
            user = ssh->user();
        } else {
            // Dying mid-run: the big file's data stops being read, then the server is killed.
            ftp = c.fault == Fault::DiesMidRun
                      ? std::make_unique<qmtest::FTPTestServer>(qmtest::FTPTestServer::Fault::StallData, 100000)
                      : std::make_unique<qmtest::FTPTestServer>();
            ASSERT_TRUE(ftp->isReady()) << ftp->errorText().toStdString();
            server = ftp->server();
            user = ftp->user();
            if (c.fault == Fault::DiesMidRun)
                password = ftp->password();
        }
        std::thread killer;
        if (c.fault == Fault::DiesMidRun)
            killer = std::thread([&] {
                const QString partial = ftp->root() + QStringLiteral("/www/page0/.big.bin.qmpart");
                if (qmtest::waitUntil([&] { return QFileInfo(partial).size() >= 50000; }))
                    ::kill(ftp->pid(), SIGKILL);
            });
        QMKeychain::addInternetPassword(password, server, user, kSecProtocolTypeFTP);
        QMPublishingController controller(site);
        controller.setPublishingSettings(ftpSettings(server, user, QStringLiteral("www"), c.kind == Kind::SFTP));
        const size_t before = env.alerts->shown().size();
        ASSERT_TRUE(publish(site, controller, site.pages));
        if (killer.joinable())
            killer.join();
        ASSERT_EQ(env.alerts->shown().size(), before + 1);
        const platform::Alert alert = env.alerts->shown().back();
        EXPECT_EQ(alert.title, QMPublishingStrings::localized("FTPPublishingError"));
        const QString cause = QMPublishingStrings::localized(c.cause);
        if (c.fault == Fault::DiesMidRun)
            EXPECT_EQ(alert.message, QStringLiteral("%1 '%2': %3")
                                         .arg(QMPublishingStrings::localized("FailedToUploadFile"),
                                              QStringLiteral("page0/big.bin"), cause));
        else
            EXPECT_EQ(alert.message, QMPublishingStrings::localized("LoginStepFailedFormat").arg(server, cause));
        EXPECT_EQ(changedPages(*site.document).size(), 1);
        QFile::remove(QMKnownHosts::defaultRecordFile());
    }

    // The settings test says the same.
    const qmtest::RefusingPort nothing;
    Site site(1);
    QMPublishingController controller(site);
    controller.setPublishingSettings(ftpSettings(nothing.server(), QStringLiteral("user"), QStringLiteral("www")));
    auto &ftp = *qobject_cast<QMFTPPublisher *>(controller.publisher());
    ftp.setPassword(QStringLiteral("password"));
    controller.setPublishMode(QMPublishingControl::kSettingsMode);
    controller.showSheetForDocument(site, {});
    const size_t before = env.alerts->shown().size();
    controller.onDefaultButton();
    ASSERT_TRUE(qmtest::waitUntil([&] { return !ftp.isRunning() && env.alerts->shown().size() > before; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(env.alerts->shown().size(), before + 1);
    EXPECT_EQ(env.alerts->shown().back().title, QMPublishingStrings::localized("FTPLoginFailed"));
    EXPECT_EQ(env.alerts->shown().back().message,
              QMPublishingStrings::localized("LoginStepFailedFormat")
                  .arg(nothing.server(), QMPublishingStrings::localized("ConnectionRefusedCause")));

    // A changed host key is told by its own alert, and by nothing else.
    qmtest::SSHTestServer sshd;
    ASSERT_TRUE(sshd.isReady()) << sshd.errorText().toStdString();
    QDir().mkpath(QFileInfo(QMKnownHosts::defaultRecordFile()).absolutePath());
    qmtest::writeFile(QMKnownHosts::defaultRecordFile(), (sshd.knownHostsLine() + QLatin1Char('\n')).toUtf8());
    const QString recorded = sshd.hostKeyFingerprint();
    ASSERT_TRUE(sshd.restart(true)) << sshd.errorText().toStdString();
    Site keySite(1);
    keySite.exportFolder = dir.file(QStringLiteral("QMPublishing-key"));
    keySite.writeWholeExport(1);
    keySite.markAllChanged(true);
    QMPublishingController keyController(keySite);
    keyController.setPublishingSettings(sftpKeySettings(sshd));
    const size_t beforeKey = env.alerts->shown().size();
    ASSERT_TRUE(publish(keySite, keyController, keySite.pages));
    ASSERT_EQ(env.alerts->shown().size(), beforeKey + 1);
    EXPECT_EQ(env.alerts->shown().back().title, QMPublishingStrings::localized("ChangedHostKeyTitle"));
    EXPECT_TRUE(env.alerts->shown().back().message.contains(recorded));
    EXPECT_TRUE(env.alerts->shown().back().message.contains(sshd.hostKeyFingerprint()));
    QFile::remove(QMKnownHosts::defaultRecordFile());
}

// A server that dies in the middle of a large file leaves the live file as it was,
// the failed file's bytes do not count as sent, and once the edit is undone the
// next publish leaves a whole file on the server.
TEST_F(FTPPublisherServers, AServerDyingDuringALargeFileLeavesTheLiveFileWholeAndTheUndoIsPublishedWhole)
{
    struct Case {
        const char *name;
        bool sftp;
        bool persistent;
    } cases[] = {{"FTP, one connection", false, true}, {"FTP, a connection per operation", false, false}, {"SFTP", true, false}};
    QByteArray before(6 << 20, Qt::Uninitialized), edited(6 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < before.size(); ++i) {
        before[i] = char(i * 7 + i / 4093);
        edited[i] = char(i * 13 + i / 4091);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Site site(1);
        site.exportFolder = dir.file(QString::fromLatin1(c.name));
        const auto exportVersion = [&](const QByteArray &large) {
            site.writeExport({{"page0", {{"index.html", "<p>hello</p>"}, {"large.bin", large}}}});
            site.markAllChanged(true);
        };
        std::unique_ptr<qmtest::FTPTestServer> ftp;
        std::unique_ptr<qmtest::SSHTestServer> ssh;
        QVariantMap settings;
        QString remote;
        std::function<void()> kill;
        if (c.sftp) {
            ssh = std::make_unique<qmtest::SSHTestServer>();
            ASSERT_TRUE(ssh->isReady()) << ssh->errorText().toStdString();
            settings = ftpSettings(ssh->server(), ssh->userName(), ssh->root(), true, false);
            QVariantMap sftp = settings.value("settings").toMap();
            sftp.insert("enablePublicKeyAuthentication", true);
            sftp.insert("privateKeyPath", ssh->privateKeyPath());
            sftp.insert("publicKeyPath", ssh->publicKeyPath());
            settings.insert("settings", sftp);
            env.alerts->addAnswer(0);  // the first-seen host key is trusted
            remote = ssh->root() + "/page0/large.bin";
            kill = [&] { EXPECT_GT(ssh->dropConnections(), 0); };
        } else {
            ftp = std::make_unique<qmtest::FTPTestServer>();
            ASSERT_TRUE(ftp->isReady()) << ftp->errorText().toStdString();
            platform::UserDefaults::standard().setObject(c.persistent, QStringLiteral("UseNcFTP"));
            QMKeychain::addInternetPassword(ftp->password(), ftp->server(), ftp->user(), kSecProtocolTypeFTP);
            settings = ftpSettings(ftp->server(), ftp->user(), QStringLiteral("www"));
            remote = ftp->root() + "/www/page0/large.bin";
            kill = [&] { ftp->kill(); };
        }
        QMPublishingController controller(site);
        controller.setPublishingSettings(settings);
        exportVersion(before);
        const auto remoteIs = [&](const QByteArray &bytes) { return qmtest::readFile(remote) == bytes; };
        ASSERT_TRUE(publish(site, controller));
        ASSERT_TRUE(remoteIs(before));

        // The edit goes up, and the server dies a megabyte into the file.
        exportVersion(edited);
        QMFTPPublisher::setUploaderMaker([&](QMFTPPublisher::UploaderKind kind, const QMFTPConnectionSettings &connection) {
            return std::make_unique<InterruptedUploader>(QMFTPPublisher::defaultUploaderMaker()(kind, connection), 1 << 20,
                                                         kill);
        });
        const size_t alerts = env.alerts->shown().size();
        ASSERT_TRUE(publish(site, controller));
        QMFTPPublisher::setUploaderMaker(nullptr);
        EXPECT_EQ(env.alerts->shown().size(), alerts + 1);  // the failure
        EXPECT_TRUE(remoteIs(before)) << QFileInfo(remote).size();
        EXPECT_EQ(controller.publisher()->uploaded(), 0u);  // a megabyte went out, nothing arrived
        EXPECT_TRUE(site.page(0)->attributes()->changed());

        // The user undoes the edit and publishes again.
        if (ftp) {
            ASSERT_TRUE(ftp->restart());
        }
        exportVersion(before);
        ASSERT_TRUE(publish(site, controller));
        EXPECT_EQ(env.alerts->shown().size(), alerts + 1);
        EXPECT_TRUE(remoteIs(before)) << QFileInfo(remote).size();
        EXPECT_FALSE(site.page(0)->attributes()->changed());
        // Nothing else is left in the folder.
        EXPECT_EQ(QDir(QFileInfo(remote).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"index.html", "large.bin"}));
    }
}

// The example site with its blog's feed and weblog pings on. A publish sends the
// feed with the rest, byte for byte, and the blog pings its directory once, with
// the site's title and address, after its pages reached the server. A publish in
// which they do not (a refused login, a folder the server will not make) pings
// nothing: runs of one blog ping in order, so once the next successful publish's
// ping has answered, any ping of those would have arrived before it.
TEST_F(FTPPublisherServers, TheBlogPingsOnceAfterItsPagesReachTheServerAndNeverAfterAFailure)
{
    QMBlogPlugin::registerBundleClass();
    QMBlogPlugin::initializeClass(platform::Bundle::withPath(qmtest::pluginsPath(QStringLiteral("Blog.qmplugin"))));
    const auto blogOf = [](MyDocument &document) {
        QMPage *page = document.pageForUniqueID(QStringLiteral("news"));
        return page ? dynamic_cast<QMBlogPlugin *>(page->plugin().get()) : nullptr;
    };
    ExampleSite site(dir.path(), [&](MyDocument &document) {
        document.setSiteBaseURL(QStringLiteral("http://harbour-lights.example/walks"));
        if (QMBlogPlugin *blog = blogOf(document))
            blog->setValueForKey(QStringLiteral("enableRSS"), true);
    });
    ASSERT_TRUE(site.made) << site.exportError.toStdString();
    QMBlogPlugin *blog = blogOf(site.document);
    ASSERT_TRUE(blog);
    const QStringList exported = filesBelow(site.exportFolder);
    const auto feed = std::find_if(exported.begin(), exported.end(),
                                   [](const QString &file) { return file.endsWith(QStringLiteral("/files/blog.xml")); });
    ASSERT_NE(feed, exported.end()) << exported.join(' ').toStdString();
    const QString blogFolder = feed->section(QLatin1Char('/'), 0, 0);

    qmtest::PingTestServer directory;
    ASSERT_TRUE(directory.isReady()) << directory.errorText().toStdString();
    blog->setValueForKey(QStringLiteral("enablePing"), true);
    blog->setValueForKey(QStringLiteral("pingSettings"),
                         QVariantList{QVariantMap{{"name", "Walks directory"}, {"url", directory.url("/RPC2")}, {"rpc", 1}}});
    const auto pinged = [&] {
        qsizetype count = 0;
        for (const platform::Alert &alert : env.alerts->shown())
            count += alert.title == QStringLiteral("Success") ? 1 : 0;
        return count;
    };
    qmtest::FTPTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    const auto publishAll = [&](const QString &password) {
        for (const QMPagePtr &page : site.document.allPages()) {
            page->setManifest(std::nullopt);
            page->attributes()->setChanged(true);
        }
        site.document.model().setDocumentManifests({});
        site.document.setPublishSettingsConfigured(false);
        QMKeychain::addInternetPassword(password, server.server(), server.user(), kSecProtocolTypeFTP);
        QMPublishingController controller(site);
        controller.setPublishingSettings(ftpSettings(server.server(), server.user(), QStringLiteral("www")));
        EXPECT_TRUE(publish(site, controller, {}));
    };

    publishAll(server.password());
    ASSERT_TRUE(qmtest::waitUntil([&] { return pinged() == 1; }));
    expectSameTree(site.exportFolder, server.root() + "/www");
    QList<QJsonObject> requests = directory.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.at(0).value("path").toString(), QStringLiteral("/RPC2"));
    EXPECT_EQ(requests.at(0).value("type").toString(), QStringLiteral("text/xml"));
    EXPECT_EQ(requests.at(0).value("body").toString(),
              QStringLiteral("<?xml version=\"1.0\"?>\t<methodCall>\t<methodName>weblogUpdates.ping</methodName>\t\t"
                             "<params>\t\t\t<param><value>Harbour Lights</value></param>\t\t\t"
                             "<param><value>http://harbour-lights.example/walks/</value></param>\t\t</params>\t"
                             "</methodCall>"));

    struct Case {
        const char *name;
        bool wrongPassword;
    } cases[] = {{"a refused login", true}, {"the blog's folder refused", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A file where the blog's folder goes: the server refuses to make the folder.
        const QString folder = server.root() + "/www/" + blogFolder;
        if (!c.wrongPassword) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
            ASSERT_TRUE(qmtest::writeFile(folder, "in the way"));
        }
        const size_t before = env.alerts->shown().size();
        publishAll(c.wrongPassword ? QStringLiteral("wrong") : server.password());
        ASSERT_EQ(env.alerts->shown().size(), before + 1);
        EXPECT_EQ(env.alerts->shown().back().title, QMPublishingStrings::localized("FTPPublishingError"));
        EXPECT_FALSE(isPublished(*site.document.pageForUniqueID(QStringLiteral("news"))));
        if (!c.wrongPassword) {
            ASSERT_TRUE(QFile::remove(folder));
        }
    }
    publishAll(server.password());
    ASSERT_TRUE(qmtest::waitUntil([&] { return pinged() == 2; }));
    expectSameTree(site.exportFolder, server.root() + "/www");
    EXPECT_EQ(directory.requests().size(), 2);
}

// The example site with its blog's feed on, published whole; then one post's text
// is edited and the changed pages are published. The server receives exactly the
// files whose bytes the edit changed (the post's page, the pages that list it, the
// feed) and nothing else: every other file keeps the time it was sent first.
TEST_F(FTPPublisherServers, AnEditedPostSendsOnlyThePagesThatShowItAndTheFeed)
{
    QMBlogPlugin::registerBundleClass();
    QMBlogPlugin::initializeClass(platform::Bundle::withPath(qmtest::pluginsPath(QStringLiteral("Blog.qmplugin"))));
    const auto blogOf = [](MyDocument &document) {
        QMPage *page = document.pageForUniqueID(QStringLiteral("news"));
        return page ? dynamic_cast<QMBlogPlugin *>(page->plugin().get()) : nullptr;
    };
    ExampleSite site(dir.path(), [&](MyDocument &document) {
        document.setSiteBaseURL(QStringLiteral("http://harbour-lights.example/walks"));
        if (QMBlogPlugin *blog = blogOf(document))
            blog->setValueForKey(QStringLiteral("enableRSS"), true);
    });
    ASSERT_TRUE(site.made) << site.exportError.toStdString();
    qmtest::FTPTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    QMKeychain::addInternetPassword(server.password(), server.server(), server.user(), kSecProtocolTypeFTP);
    const QString served = server.root() + "/www";
    {
        QMPublishingController controller(site);
        controller.setPublishingSettings(ftpSettings(server.server(), server.user(), QStringLiteral("www")));
        ASSERT_TRUE(publish(site, controller, {}));
    }
    expectSameTree(site.exportFolder, served);
    ASSERT_TRUE(changedPages(site.document).isEmpty());

    QHash<QString, QByteArray> before;
    const QDateTime longAgo(QDate(2001, 1, 1), QTime(12, 0), Qt::UTC);
    for (const QString &file : filesBelow(site.exportFolder)) {
        before.insert(file, qmtest::readFile(site.exportFolder + "/" + file));
        QFile sent(served + "/" + file);
        ASSERT_TRUE(sent.open(QIODevice::ReadWrite));
        ASSERT_TRUE(sent.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }

    QMBlogPlugin *blog = blogOf(site.document);
    ASSERT_TRUE(blog);
    QMBlogEntryPtr edited;
    for (const QMBlogEntryPtr &post : blog->blogEntries())
        if (post->title() == QStringLiteral("Seals at the point"))
            edited = post;
    ASSERT_TRUE(edited);
    edited->setEntryString(QStringLiteral("Four seals on the rocks below the point, watching us back."));
    site.document.pageForUniqueID(QStringLiteral("news"))->attributes()->setChanged(true);
    ASSERT_TRUE(site.exportAgain()) << site.exportError.toStdString();

    QStringList differ;
    for (const QString &file : filesBelow(site.exportFolder))
        if (before.value(file) != qmtest::readFile(site.exportFolder + "/" + file))
            differ.append(file);
    {
        QMPublishingController controller(site);
        controller.setPublishingSettings(ftpSettings(server.server(), server.user(), QStringLiteral("www")));
        QList<QMPagePtr> changed;
        for (const QMPagePtr &page : site.document.allPages())
            if (page->attributes()->changed())
                changed.append(page);
        ASSERT_TRUE(publish(site, controller, changed));
    }
    expectSameTree(site.exportFolder, served);
    EXPECT_TRUE(changedPages(site.document).isEmpty());
    QStringList sent;
    for (const QString &file : filesBelow(served))
        if (QFileInfo(served + "/" + file).lastModified() != longAgo)
            sent.append(file);
    // The edit reaches the post's page, the main page, its category's and tags'
    // pages and the feed; the March archive does not list it.
    const QString post = QStringLiteral("news/files/6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3B04-4.html");
    EXPECT_EQ(differ, QStringList({post, "news/files/blog.xml", "news/files/category-walks-0026-weather.html",
                                   "news/files/tag-cliffs.html", "news/files/tag-seals.html", "news/news.html"}));
    // A page's manifest records only files in its own folder: the site logo in the
    // common images folder and the size files are listed by none, so they go with
    // every publish.
    QStringList expected = differ;
    expected << QStringLiteral("qm_common/images/harbour-lights.png");
    for (const QString &file : filesBelow(served))
        if (file.startsWith(QStringLiteral("sizes/")))
            expected << file;
    expected.sort();
    EXPECT_EQ(sent, expected);
}
