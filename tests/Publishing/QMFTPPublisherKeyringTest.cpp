// Passwords of FTP publishing in a real Secret Service (run inside a private
// keyring by run-gtest).
#include "PublishingTestSupport.h"

#include "QMKeychain.h"

#include "Platform/AlertPresenter.h"
#include "Platform/PasswordStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace pubtest;

TEST(FTPPublisherKeyring, StoresReadsAndReplacesANonASCIIPasswordAtTheUsersCommitsOnly)
{
    auto alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    auto previous = platform::AlertPresenter::setCurrent(alerts);
    platform::PasswordStore::setShared(nullptr);  // the Secret Service
    const QString server = QStringLiteral("ftp.keyring.test:2121");
    const QString user = QStringLiteral("jürgen");
    const QString first = QStringLiteral("pässwörd ✓ 密码");
    const QString second = QStringLiteral("nöuveau 🔑");

    Site site(1);
    {
        QMPublishingController controller(site);
        controller.setPublishingSettings(ftpSettings(server, user, QStringLiteral("/site")));
        auto &ftp = *qobject_cast<QMFTPPublisher *>(controller.publisher());
        EXPECT_TRUE(ftp.password().isEmpty());
        // Reading the settings writes nothing.
        controller.publishingSettings();
        EXPECT_EQ(QMKeychain::lookupInternetPasswordForAccount(user, server, kSecProtocolTypeFTP).status,
                  QMKeychainLookup::Status::notFound);
        controller.showSheetForDocument(site, {});
        ftp.setPassword(first);
        controller.hide();
    }
    auto found = QMKeychain::lookupInternetPasswordForAccount(user, server, kSecProtocolTypeFTP);
    ASSERT_EQ(found.status, QMKeychainLookup::Status::found) << found.reason.toStdString();
    EXPECT_EQ(found.password, first);

    {
        QMPublishingController controller(site);
        controller.setPublishingSettings(ftpSettings(server, user, QStringLiteral("/site")));
        auto &ftp = *qobject_cast<QMFTPPublisher *>(controller.publisher());
        EXPECT_EQ(ftp.password(), first);
        controller.showSheetForDocument(site, {});
        ftp.setPassword(second);
        controller.hide();
    }
    found = QMKeychain::lookupInternetPasswordForAccount(user, server, kSecProtocolTypeFTP);
    EXPECT_EQ(found.password, second);
    EXPECT_EQ(QMKeychain::deleteInternetPasswordForAccount(user, server, kSecProtocolTypeFTP), 0);
    EXPECT_EQ(QMKeychain::lookupInternetPasswordForAccount(user, server, kSecProtocolTypeFTP).status,
              QMKeychainLookup::Status::notFound);  // one item: replaced, not added
    EXPECT_TRUE(alerts->shown().empty());
    platform::AlertPresenter::setCurrent(previous);
}
