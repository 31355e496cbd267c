// Passwords of FTP publishing in a real Secret Service (run inside a private
// keyring by run-gtest).
// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "PublishingTestSupport.h"

#include "QMKeychain.h"

#include "Platform/AlertPresenter.h"
#include "Platform/PasswordStore.h"

#include "TestSupport.h"

#include "QMFTPPublisherPane.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using namespace pubtest;

namespace {

// Every item of the Secret Service: its label and attributes as one text each.
QStringList keyringItemTexts()
{
    QStringList texts;
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        ADD_FAILURE() << "no Secret Service: " << (error ? error->message : "?");
        g_clear_error(&error);
        return texts;
    }
    GHashTable *query = g_hash_table_new(g_str_hash, g_str_equal);
    GList *items = secret_service_search_sync(service, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    g_clear_error(&error);
    for (GList *l = items; l; l = l->next) {
        gchar *label = secret_item_get_label(SECRET_ITEM(l->data));
        QString text = QString::fromUtf8(label);
        g_free(label);
        GHashTable *table = secret_item_get_attributes(SECRET_ITEM(l->data));
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init(&iter, table);
        while (g_hash_table_iter_next(&iter, &key, &value))
            text += QStringLiteral(" %1=%2").arg(QString::fromUtf8(static_cast<const char *>(key)),
                                                QString::fromUtf8(static_cast<const char *>(value)));
        g_hash_table_unref(table);
        texts.append(text);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(query);
    g_object_unref(service);
    return texts;
}

}  // namespace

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

// "ftp://user:password@host" in the server field, stored in a document or typed into
// the pane: the account goes to its field, the password to the keyring, and neither
// the settings the document stores nor any keyring item's label or attributes hold it.
TEST(FTPPublisherKeyring, APasswordTypedIntoTheServerGoesToTheKeyringOnly)
{
    auto alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    auto previous = platform::AlertPresenter::setCurrent(alerts);
    platform::PasswordStore::setShared(nullptr);  // the Secret Service
    const struct {
        const char *typed;
        const char *server;
        const char *user;
        const char *password;
        bool inPane;
    } cases[] = {
        {"ftp://anna:s3cr%40t-p%C3%A4ss@ftp.typed.test:2121/www", "ftp://ftp.typed.test:2121/www", "anna",
         "s3cr@t-päss", false},
        {"bernd:w0rd:with:colons@ftp.typed.test", "ftp.typed.test", "bernd", "w0rd:with:colons", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        const QString password = QString::fromUtf8(c.password);
        Site site(1);
        QMPublishingController controller(site);
        auto settings = ftpSettings(c.inPane ? QStringLiteral("ftp.typed.test") : QString::fromUtf8(c.typed),
                                    QStringLiteral("someone"), QStringLiteral("/site"), false, false);
        controller.setPublishingSettings(settings);
        auto &ftp = *qobject_cast<QMFTPPublisher *>(controller.publisher());
        if (c.inPane) {
            auto *pane = qobject_cast<QMFTPPublisherPane *>(ftp.view());
            ASSERT_NE(pane, nullptr);
            pane->serverField->setText(QString::fromUtf8(c.typed));
            emit pane->serverField->editingFinished();
            EXPECT_EQ(pane->serverField->text(), QString::fromUtf8(c.server));
            EXPECT_EQ(pane->userField->text(), QString::fromUtf8(c.user));
        }
        EXPECT_EQ(ftp.server(), QString::fromUtf8(c.server));
        EXPECT_EQ(ftp.user(), QString::fromUtf8(c.user));
        EXPECT_EQ(ftp.password(), password);
        EXPECT_TRUE(ftp.saveInKeychain());
        EXPECT_TRUE(ftp.areSettingsConfigured());
        const auto found = QMKeychain::lookupInternetPasswordForAccount(ftp.user(), ftp.server(), kSecProtocolTypeFTP);
        ASSERT_EQ(found.status, QMKeychainLookup::Status::found) << found.reason.toStdString();
        EXPECT_EQ(found.password, password);

        const QVariantMap stored = controller.publishingSettings();
        const QVariantMap own = stored.value(QStringLiteral("settings")).toMap();
        for (auto it = own.begin(); it != own.end(); ++it)
            EXPECT_FALSE(it.value().toString().contains(QStringLiteral("w0rd")) || it.value().toString().contains(QStringLiteral("s3cr")))
                << it.key().toStdString();
        EXPECT_EQ(own.value(QStringLiteral("server")).toString(), QString::fromUtf8(c.server));
        EXPECT_EQ(own.value(QStringLiteral("user")).toString(), QString::fromUtf8(c.user));
        for (const QString &item : keyringItemTexts())
            EXPECT_FALSE(item.contains(QStringLiteral("w0rd")) || item.contains(QStringLiteral("s3cr")))
                << item.toStdString();
        EXPECT_EQ(QMKeychain::deleteInternetPasswordForAccount(ftp.user(), ftp.server(), kSecProtocolTypeFTP), 0);
    }
    EXPECT_TRUE(alerts->shown().empty());
    platform::AlertPresenter::setCurrent(previous);
}
