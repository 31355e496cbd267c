// Stores, finds and deletes an FTP password through the keychain, in whatever
// session the environment names, and prints the answers:
//   add=<status> find=<found|none> lookup=<serviceError|...>:<code> delete=<status>
//   reason: <why the lookup failed>
// Arguments: password, server, account.

#include "QMKeychain.h"

#include <QFile>
#include <cstdio>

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
    const bool found = QMKeychain::findInternetPasswordForAccount(account, server, kSecProtocolTypeFTP).has_value();
    const QMKeychainLookup lookup = QMKeychain::lookupInternetPasswordForAccount(account, server, kSecProtocolTypeFTP);
    const int deleted = QMKeychain::deleteInternetPasswordForAccount(account, server, kSecProtocolTypeFTP);
    const char *status = lookup.status == QMKeychainLookup::Status::serviceError ? "serviceError"
                         : lookup.status == QMKeychainLookup::Status::notFound   ? "notFound"
                                                                                  : "found";
    std::printf("add=%d find=%s lookup=%s:%d delete=%d\nreason: %s\n", added, found ? "found" : "none", status,
                lookup.code, deleted, qPrintable(lookup.reason));
    return 0;
}
