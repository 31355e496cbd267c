/*
 * Saves, finds and deletes internet passwords in the shared password store. Each operation builds
 * its key through the same helper, so an item is found or deleted only with the server, account
 * and protocol it was saved with. The detailed lookup sorts the store's codes into three outcomes,
 * and the optional-returning one reduces them to a password or nothing.
 */
#include "QMKeychain.h"

#include "Platform/PasswordStore.h"

namespace {

// Name and port both derive from the protocol code. Changing either derivation changes the key,
// and items already stored would no longer match.
platform::PasswordStore::Key keyFor(const QString &server, const QString &account, SecProtocolType protocol)
{
    return {server, account, QMKeychain::protocolName(protocol), QMKeychain::portForProtocol(protocol)};
}

}  // namespace

quint16 QMKeychain::portForProtocol(SecProtocolType protocol)
{
    switch (protocol) {
    case kSecProtocolTypeFTP:
        return 21;
    case kSecProtocolTypeSSH:
        return 22;
    default:
        return 0;
    }
}

QString QMKeychain::protocolName(SecProtocolType protocol)
{
    // The code packs four ASCII characters, highest byte first: 0x66747020 reads 'f', 't', 'p',
    // blank, and ends as "ftp" once the padding is removed.
    QString name;
    for (int shift = 24; shift >= 0; shift -= 8)
        name.append(QChar(char16_t((protocol >> shift) & 0xFF)));
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name.toLower();
}

int QMKeychain::addInternetPassword(const QString &password, const QString &server, const QString &account,
                                    SecProtocolType protocol)
{
    return platform::PasswordStore::shared()->store(keyFor(server, account, protocol), password);
}

QMKeychainLookup QMKeychain::lookupInternetPasswordForAccount(const QString &account, const QString &server,
                                                              SecProtocolType protocol)
{
    using platform::PasswordStore;
    QMKeychainLookup lookup;
    lookup.code = PasswordStore::shared()->find(keyFor(server, account, protocol), &lookup.password, &lookup.reason);
    switch (lookup.code) {
    case PasswordStore::kOK:
        lookup.status = QMKeychainLookup::Status::found;
        lookup.reason.clear();
        break;
    case PasswordStore::kItemNotFound:
        lookup.status = QMKeychainLookup::Status::notFound;
        lookup.reason.clear();
        break;
    // A locked keyring lands here too, so it is not mistaken for a missing password.
    default:
        lookup.status = QMKeychainLookup::Status::serviceError;
        // Whatever the store may have written is dropped, so a password is handed out only with
        // `found`.
        lookup.password.clear();
        // Ensures that a serviceError carries a text to show, even when the store gave none.
        if (lookup.reason.isEmpty())
            lookup.reason = QStringLiteral("the keyring failed (status %1)").arg(lookup.code);
        break;
    }
    return lookup;
}

std::optional<QString> QMKeychain::findInternetPasswordForAccount(const QString &account, const QString &server,
                                                                  SecProtocolType protocol)
{
    QMKeychainLookup lookup = lookupInternetPasswordForAccount(account, server, protocol);
    if (lookup.status != QMKeychainLookup::Status::found)
        return std::nullopt;
    // A member of a local is not moved implicitly on return; without std::move the string would be
    // copied.
    return std::move(lookup.password);
}

int QMKeychain::deleteInternetPasswordForAccount(const QString &account, const QString &server,
                                                 SecProtocolType protocol)
{
    return platform::PasswordStore::shared()->remove(keyFor(server, account, protocol));
}
