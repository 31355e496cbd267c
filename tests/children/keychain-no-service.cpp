// Stores, finds and deletes an FTP password through the keychain, in whatever
// session the environment names, and prints the answers:
//   add=<status> find=<found|none> delete=<status>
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
    const int deleted = QMKeychain::deleteInternetPasswordForAccount(account, server, kSecProtocolTypeFTP);
    std::printf("add=%d find=%s delete=%d\n", added, found ? "found" : "none", deleted);
    return 0;
}
