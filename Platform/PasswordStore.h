#pragma once
// Internet passwords by server, account, protocol and port.
//
// The process's store is the desktop's Secret Service (gnome-keyring, KWallet...)
// reached over D-Bus through libsecret; new items go to the default collection.
// There is no clear-text store: without a Secret Service every call fails with
// kNotAvailable and nothing is written anywhere. Passwords never reach a log.
//
// All methods may be called from any thread. A call may wait for the user when
// the service asks to unlock its collection.

#include "Platform/Export.h"
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace platform {

class TESSARINE_EXPORT PasswordStore {
public:
    // Status codes (those of the keychain calls).
    static constexpr int kOK = 0;
    static constexpr int kItemNotFound = -25300;
    static constexpr int kNotAvailable = -25291;  // no Secret Service reachable
    static constexpr int kLocked = -25308;        // the item's collection is locked and was not unlocked
    static constexpr int kFailed = -1;

    struct Key {
        QString server;
        QString account;
        QString protocol;  // "ftp", "ssh", ...
        int port = 0;
        auto tie() const { return std::tie(server, account, protocol, port); }
        bool operator<(const Key &other) const { return tie() < other.tie(); }
    };

    virtual ~PasswordStore() = default;
    // Replaces the password of the items with this key, or adds one item when
    // there is none.
    virtual int store(const Key &key, const QString &password) = 0;
    // kOK with the password, or why there is none: kItemNotFound when no item has
    // this key, another status when the store could not answer, with `reason`
    // saying what failed (never a password).
    virtual int find(const Key &key, QString *password, QString *reason) = 0;
    // Deletes the items with this key; kItemNotFound when there is none.
    virtual int remove(const Key &key) = 0;

    // The process's store: the Secret Service unless another was set.
    static std::shared_ptr<PasswordStore> shared();
    // Makes `store` the process's store (null restores the Secret Service);
    // answers the previous one.
    static std::shared_ptr<PasswordStore> setShared(std::shared_ptr<PasswordStore> store);
};

// The Secret Service over libsecret, with the compat network schema
// ("server", "user", "protocol", "port", "authtype" = "default").
class TESSARINE_EXPORT SecretServicePasswordStore : public PasswordStore {
public:
    int store(const Key &key, const QString &password) override;
    int find(const Key &key, QString *password, QString *reason) override;
    int remove(const Key &key) override;
};

// A store in this process's memory, for tests of code that keeps passwords.
class TESSARINE_EXPORT MemoryPasswordStore : public PasswordStore {
public:
    int store(const Key &key, const QString &password) override;
    int find(const Key &key, QString *password, QString *reason) override;
    int remove(const Key &key) override;

private:
    std::mutex m_mutex;
    std::map<Key, QString> m_items;
};

}  // namespace platform
