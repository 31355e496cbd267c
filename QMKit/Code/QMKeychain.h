#pragma once
// Internet passwords in the user's keyring (platform::PasswordStore::shared(), the
// Secret Service), keyed by server, account, protocol and port.
//
// Statuses are 0 for success, or the store's codes: -25300 no such item, -25291 no
// keyring service reachable, -25308 the keyring is locked and was not unlocked,
// -1 any other failure. Nothing is kept in clear text and no password is ever logged.

#include "Platform/Export.h"
#include <QString>
#include <QtGlobal>
#include <optional>

using SecProtocolType = quint32;
inline constexpr SecProtocolType kSecProtocolTypeFTP = 0x66747020;  // 'ftp '
inline constexpr SecProtocolType kSecProtocolTypeSSH = 0x73736820;  // 'ssh '

// What looking up a password found. Only `notFound` means that nothing is stored:
// a caller asks the user for a password then, and reports `serviceError` instead.
struct TESSARINE_EXPORT QMKeychainLookup {
    enum class Status {
        found,         // `password` holds it
        notFound,      // no item has this server, account and protocol
        serviceError,  // the keyring could not answer: none reachable, locked, or a failure
    };
    Status status = Status::notFound;
    QString password;
    int code = 0;    // the store's status: 0, -25300, or the failure's code
    QString reason;  // for serviceError, what failed; never holds a password
};

class TESSARINE_EXPORT QMKeychain {
public:
    // 21 for FTP, 22 for SSH, 0 for any other protocol.
    static quint16 portForProtocol(SecProtocolType protocol);

    // Replaces the password of the item with this server, account, protocol and
    // port, or adds the item.
    static int addInternetPassword(const QString &password, const QString &server, const QString &account,
                                   SecProtocolType protocol);
    // The password, or whether it is not stored or could not be read.
    static QMKeychainLookup lookupInternetPasswordForAccount(const QString &account, const QString &server,
                                                             SecProtocolType protocol);
    // The password; none when there is no such item or it cannot be read (tell the
    // two apart with lookupInternetPasswordForAccount).
    static std::optional<QString> findInternetPasswordForAccount(const QString &account, const QString &server,
                                                                 SecProtocolType protocol);
    // -25300 when there is no such item, else the status of deleting it.
    static int deleteInternetPasswordForAccount(const QString &account, const QString &server,
                                                SecProtocolType protocol);

    // The protocol's name among the item's attributes: "ftp", "ssh", or the
    // code's four characters without trailing blanks, in lower case.
    static QString protocolName(SecProtocolType protocol);
};
