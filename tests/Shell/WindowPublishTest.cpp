// Publishing from the window's Publish command with two documents open, through
// the real publishing controller and uploaders: SFTP to an sshd and FTP to
// pyftpdlib on 127.0.0.1, the password in the test keyring, the host key accepted
// through the alert double, and the desktop notifications counted by a
// notification service on the test's own session bus.

#include "ShellTestSupport.h"
#include "TestServers.h"

#include "QMApplication.h"

#include "QMKeychain.h"
#include "QMNotificationController.h"
#include "QMPublishingController.h"

#include "Platform/NotificationCenter.h"
#include "Platform/PasswordStore.h"
#include "Platform/UserDefaults.h"

#include <QAction>
#include <QDBusConnection>
#include <QDirIterator>
#include <QFileInfo>
#include <atomic>
#include <sys/stat.h>

namespace {

class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &, const QStringList &,
                const QVariantMap &, int)
    {
        summaries << summary;
        return uint(summaries.size());
    }
};

// Each file below `root` (relative) with its inode and modification time: a file
// uploaded again is written under another name and renamed over the old one.
QMap<QString, QString> stamps(const QString &root)
{
    QMap<QString, QString> files;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0)
            files.insert(QDir(root).relativeFilePath(path),
                         QStringLiteral("%1 %2.%3").arg(info.st_ino).arg(info.st_mtim.tv_sec).arg(info.st_mtim.tv_nsec));
    }
    return files;
}

class WindowPublishServersSessionBus : public ShellTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a private session bus (run through tests/support/with-session-bus)";
        ShellTest::SetUp();
        QMApplication::registerDefaults();
        m_previousKeyring = platform::PasswordStore::setShared(std::make_shared<platform::MemoryPasswordStore>());
        QMPublishingController::install(true);
        auto &defaults = platform::UserDefaults::standard();
        defaults.setObject(3, QStringLiteral("FTPConnectionTimeout"));
        defaults.setObject(10, QStringLiteral("FTPControlTimeout"));
        defaults.setObject(10, QStringLiteral("FTPTransferTimeout"));

        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("qm-test-publish-notifications")));
        ASSERT_TRUE(bus->isConnected());
        ASSERT_TRUE(bus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                        QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override
    {
        if (!bus)
            return;
        windows.clear();
        bus->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("qm-test-publish-notifications"));
        QMPublishingControls::setFactory(nullptr);
        platform::PasswordStore::setShared(m_previousKeyring);
        auto &defaults = platform::UserDefaults::standard();
        for (const char *key : {"FTPConnectionTimeout", "FTPControlTimeout", "FTPTransferTimeout"})
            defaults.removeObjectForKey(QString::fromLatin1(key));
        ShellTest::TearDown();
    }
    // Presses the window's Publish item and waits for the run to end.
    // Presses the window's Publish item and waits for the upload to end.
    bool publishFromTheWindow(DocumentWindow &window)
    {
        const int before = uploadsEnded.load();
        window.toolbarItem(DocumentWindow::kPublishTag)->trigger();
        return waitForTheUpload(*window.document(), before);
    }
    bool waitForTheUpload(MyDocument &document, int before)
    {
        return qmtest::waitUntil([&] { return uploadsEnded.load() > before; }, std::chrono::seconds(60))
            && qmtest::waitUntil([&] { return !document.busy() && !document.publishingController().isPublishing(); });
    }
    void expectPagesOnTheServer(MyDocument &document, const QString &root)
    {
        EXPECT_TRUE(QFileInfo::exists(root + "/index.html"));
        const QString before = document.siteDefaultExportDestination();
        document.model().setSiteDefaultExportDestination(root);
        for (const QMPagePtr &page : document.allPages()) {
            if (!page->isExternalPage()) {
                EXPECT_TRUE(QFileInfo::exists(document.pageLocationInDefaultExportLocation(page.get())))
                    << page->title().toStdString();
            }
            EXPECT_FALSE(page->attributes()->changed()) << page->title().toStdString();
        }
        document.model().setSiteDefaultExportDestination(before);
    }
    // The publish-complete notifications received, once `expected` have come and
    // no further one follows shortly.
    qsizetype publishNotifications(qsizetype expected)
    {
        const auto count = [this] {
            return service.summaries.count(QStringLiteral("PublishCompleteTitle"));
        };
        qmtest::waitUntil([&] { return count() >= expected; });
        qmtest::waitUntil([&] { return count() > expected; }, std::chrono::milliseconds(300));
        return count();
    }
    DocumentWindow &windowFor(MyDocument &document)
    {
        windows.push_back(std::make_unique<DocumentWindow>(document));
        return *windows.back();
    }

    std::atomic<int> uploadsEnded{0};
    platform::ObserverToken uploadObserver = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("com.fernhollow.quillmere.publish.upload.complete"), {},
        [this](const platform::Notification &) { ++uploadsEnded; });
    NotificationService service;
    std::unique_ptr<QDBusConnection> bus;
    std::vector<std::unique_ptr<DocumentWindow>> windows;

private:
    std::shared_ptr<platform::PasswordStore> m_previousKeyring;
};

TEST_F(WindowPublishServersSessionBus, SitesPublishBySFTPAndFTPFromThePublishCommand)
{
    auto other = newSite();  // another open document, which publishes nothing
    windowFor(*other);
    auto document = newSite({"QMStyledPlugin", "QMStyledPlugin", "QMiFramePlugin"});
    document->setDocumentPath(dir.file("Site.qmsw"));  // as if saved: no question about it
    DocumentWindow &window = windowFor(*document);
    document->markAllPagesAsChanged(true);
    document->clearChangeCount();

    // SFTP with the password in the keyring; the first-seen host key is accepted.
    {
        qmtest::ScriptedSSHTestServer server(qmtest::ScriptedSSHTestServer::Options{});
        ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
        ASSERT_EQ(QMKeychain::addInternetPassword(server.password(), server.server(), server.user(), kSecProtocolTypeFTP), 0);
        const QVariantMap sftp{{"server", server.server()}, {"user", server.user()}, {"path", "/www"},
                               {"saveInKeychain", true}, {"passiveMode", true}, {"sftp", true}};
        document->publishingController().setPublishingSettings({{"publisher", "FTP"}, {"settings", sftp}});
        ASSERT_TRUE(document->publishingController().areSettingsConfigured());
        const size_t before = alerts->shown().size();
        alerts->addAnswer(0);  // trust the host key
        ASSERT_TRUE(publishFromTheWindow(window));
        ASSERT_GT(alerts->shown().size(), before);
        QStringList said;
        for (size_t i = before; i < alerts->shown().size(); ++i)
            said << alerts->shown().at(i).title + ": " + alerts->shown().at(i).message;
        EXPECT_TRUE(said.join("\n").contains("UnknownHostKeyTitle")) << said.join("\n").toStdString();
        expectPagesOnTheServer(*document, server.root() + "/www");
        EXPECT_EQ(publishNotifications(1), 1);

        // Nothing changed since: a second Publish (answered OK) uploads nothing.
        const QMap<QString, QString> published = stamps(server.root());
        // The stored manifests are an edit: go on without saving (else: publish
        // although no page changed).
        alerts->addAnswer(document->isDocumentEdited() ? 1 : 0);
        alerts->addAnswer(0);  // the notice that nothing was uploaded
        const size_t asked = alerts->shown().size();
        window.toolbarItem(DocumentWindow::kPublishTag)->trigger();
        ASSERT_TRUE(qmtest::waitUntil([&] { return alerts->shown().size() >= asked + 2; }, std::chrono::seconds(60)));
        EXPECT_EQ(alerts->shown().back().title, "No Files to Publish");
        ASSERT_TRUE(qmtest::waitUntil([&] { return !document->busy() && !document->publishingController().isPublishing(); }));
        EXPECT_EQ(stamps(server.root()), published);
        EXPECT_EQ(publishNotifications(1), 1);
    }

    // FTP with the password in the keyring, from another site's window; Publish
    // with Alt answered Cancel first.
    qmtest::FTPTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    ASSERT_EQ(QMKeychain::addInternetPassword(server.password(), server.server(), server.user(), kSecProtocolTypeFTP), 0);
    auto second = newSite({"QMStyledPlugin", "QMMailwellPlugin"});
    second->setDocumentPath(dir.file("Second.qmsw"));
    windowFor(*second);
    const QVariantMap ftp{{"server", server.server()}, {"user", server.user()}, {"path", "site"},
                          {"saveInKeychain", true}, {"passiveMode", true}, {"sftp", false}};
    second->publishingController().setPublishingSettings({{"publisher", "FTP"}, {"settings", ftp}});
    ASSERT_TRUE(second->publishingController().areSettingsConfigured());
    alerts->addAnswer(2);  // Cancel
    second->performPublish(true);
    EXPECT_FALSE(second->busy());
    EXPECT_FALSE(second->publishingController().isPublishing());
    EXPECT_TRUE(stamps(server.root()).isEmpty());

    alerts->addAnswer(0);  // clear the cache
    alerts->addAnswer(0);  // the cleared cache is an edit: save it, then publish
    const int before = uploadsEnded.load();
    second->performPublish(true);
    ASSERT_TRUE(waitForTheUpload(*second, before));
    expectPagesOnTheServer(*second, server.root() + "/site");
    // Publish All hands over no list of changed pages: no second notification.
    EXPECT_EQ(publishNotifications(1), 1);
}

}  // namespace

#include "WindowPublishTest.moc"
