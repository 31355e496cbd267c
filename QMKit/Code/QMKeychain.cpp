#include "QMKeychain.h"

#include "Platform/PasswordStore.h"

namespace {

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

std::optional<QString> QMKeychain::findInternetPasswordForAccount(const QString &account, const QString &server,
                                                                  SecProtocolType protocol)
{
    QString password;
    if (platform::PasswordStore::shared()->find(keyFor(server, account, protocol), &password) != platform::PasswordStore::kOK)
        return std::nullopt;
    return password;
}

int QMKeychain::deleteInternetPasswordForAccount(const QString &account, const QString &server,
                                                 SecProtocolType protocol)
{
    return platform::PasswordStore::shared()->remove(keyFor(server, account, protocol));
}
