// Stores an FTP password through the keychain, in whatever session the environment
// names, looks it up, optionally locks the keyring's default collection, looks it up
// again, finds it and deletes it, and prints the answers:
//   add=<status> first=<lookup>:<code> then=<lookup>:<code> find=<found|none> delete=<status>
//   reason: <why the second lookup failed, if it did>
// Arguments: "lock" or "keep", password, server, account. A locked collection stays
// locked (nobody can answer the unlock prompt), so "lock" wants a keyring session
// of its own (tests/support/with-keyring).

// GLib's headers come before Qt's: Qt defines `signals` as a macro.
#include <libsecret/secret.h>

#include "QMKeychain.h"

#include <cstdio>

namespace {

const char *statusName(QMKeychainLookup::Status status)
{
    switch (status) {
    case QMKeychainLookup::Status::found:
        return "found";
    case QMKeychainLookup::Status::notFound:
        return "notFound";
    case QMKeychainLookup::Status::serviceError:
        return "serviceError";
    }
    return "?";
}

bool lockDefaultCollection()
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection *collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)
                : nullptr;
    bool locked = false;
    if (collection) {
        GList *objects = g_list_append(nullptr, collection);
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (error) {
        std::fprintf(stderr, "locking failed: %s\n", error->message);
        g_error_free(error);
    }
    if (service)
        g_object_unref(service);
    return locked;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s lock|keep password server account\n", argv[0]);
        return 2;
    }
    const bool lock = QByteArray(argv[1]) == "lock";
    const QString password = QString::fromUtf8(argv[2]);
    const QString server = QString::fromUtf8(argv[3]);
    const QString account = QString::fromUtf8(argv[4]);
    const int added = QMKeychain::addInternetPassword(password, server, account, kSecProtocolTypeFTP);
    const QMKeychainLookup first = QMKeychain::lookupInternetPasswordForAccount(account, server, kSecProtocolTypeFTP);
    if (lock && !lockDefaultCollection())
        return 3;
    const QMKeychainLookup then = QMKeychain::lookupInternetPasswordForAccount(account, server, kSecProtocolTypeFTP);
    const bool found = QMKeychain::findInternetPasswordForAccount(account, server, kSecProtocolTypeFTP).has_value();
    const int deleted = QMKeychain::deleteInternetPasswordForAccount(account, server, kSecProtocolTypeFTP);
    std::printf("add=%d first=%s:%d then=%s:%d find=%s delete=%d\nreason: %s\n", added, statusName(first.status),
                first.code, statusName(then.status), then.code, found ? "found" : "none", deleted,
                qPrintable(then.reason));
    return 0;
}
