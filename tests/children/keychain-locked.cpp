// Stores an FTP password through the keychain, looks it up, locks the keyring's
// default collection and looks it up again, printing the answers:
//   add=<status> unlocked=<lookup>:<code> locked=<lookup>:<code> find=<found|none>
//   reason: <why the locked lookup failed>
// Run it in a keyring session of its own (tests/support/with-keyring): the
// collection stays locked, as nobody can answer the unlock prompt.
// Arguments: password, server, account.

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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s password server account\n", argv[0]);
        return 2;
    }
    const QString password = QString::fromUtf8(argv[1]);
    const QString server = QString::fromUtf8(argv[2]);
    const QString account = QString::fromUtf8(argv[3]);
    const int added = QMKeychain::addInternetPassword(password, server, account, kSecProtocolTypeFTP);
    const QMKeychainLookup unlocked = QMKeychain::lookupInternetPasswordForAccount(account, server, kSecProtocolTypeFTP);
    if (!lockDefaultCollection())
        return 3;
    const QMKeychainLookup locked = QMKeychain::lookupInternetPasswordForAccount(account, server, kSecProtocolTypeFTP);
    const bool found = QMKeychain::findInternetPasswordForAccount(account, server, kSecProtocolTypeFTP).has_value();
    std::printf("add=%d unlocked=%s:%d locked=%s:%d find=%s\nreason: %s\n", added, statusName(unlocked.status),
                unlocked.code, statusName(locked.status), locked.code, found ? "found" : "none",
                qPrintable(locked.reason));
    return 0;
}
