// Publishing an exported site to real servers on 127.0.0.1.
#include "PublishingTestSupport.h"

#include "MyDocument.h"
#include "QMKeychain.h"
#include "QMPageAttributes.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include "TestServers.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <gtest/gtest.h>

using namespace pubtest;

namespace {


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
        if (persistent)
            EXPECT_EQ(server.loginCount(), 1);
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
        {"wrong password", Fault::None, 0, true, false, "FailedToCreateDirectory"},
        {"read-only user", Fault::None, 0, false, true, "FailedToUploadFile"},  // "www" is there
        {"disk full", Fault::DiskFull, 2000, false, false, "FailedToUploadFile"},
        {"data connection cut", Fault::CutData, 1500, false, false, "FailedToUploadFile"},
        {"server never greets", Fault::NeverGreets, 0, false, false, "FailedToCreateDirectory"},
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
        EXPECT_TRUE(alert.message.startsWith(QMPublishingStrings::localized(c.reason))) << alert.message.toStdString();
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
        QVariantMap settings = ftpSettings(server.server(), server.userName(), server.root(), true, false);
        QVariantMap sftp = settings.value("settings").toMap();
        sftp.insert("enablePublicKeyAuthentication", true);
        sftp.insert("privateKeyPath", server.privateKeyPath());
        sftp.insert("publicKeyPath", server.publicKeyPath());
        settings.insert("settings", sftp);
        controller.setPublishingSettings(settings);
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
