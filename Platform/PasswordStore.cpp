// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "Platform/PasswordStore.h"

#include "Platform/Log.h"

#include <QByteArray>

namespace platform {

namespace {

// Guards the g_store pointer only, not the calls made on the store.
std::mutex g_storeMutex;
// Null until shared() first needs it, and again after setShared(nullptr); the next shared() then
// makes a Secret Service store.
std::shared_ptr<PasswordStore> g_store;

// Zeroes a copy of a password once it is no longer needed.
struct Wiped {
    // fill() detaches a shared buffer and would then zero only its own copy, so this must be the
    // sole holder of the bytes. store() gets that by passing a temporary.
    QByteArray bytes;
    explicit Wiped(QByteArray b) : bytes(std::move(b)) {}
    ~Wiped() { bytes.fill('\0'); }
};

// Owns a GLib object and hands it back with `Free`.
template <class T, auto Free>
struct Deleter {
    // unique_ptr calls this only for a non-null pointer, so `Free` need not handle null.
    void operator()(T *ptr) const { Free(ptr); }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// A search result owns both the list and a reference to each item; this gives back both.
void freeItems(GList *list)
{
    g_list_free_full(list, g_object_unref);
}

using Connection = Owned<SecretService, g_object_unref>;
using ItemList = Owned<GList, freeItems>;
using Attributes = Owned<GHashTable, g_hash_table_unref>;
using Value = Owned<SecretValue, secret_value_unref>;

// The schema belongs to libsecret and must not be released.
const SecretSchema *schema()
{
    return secret_get_schema(SECRET_SCHEMA_TYPE_COMPAT_NETWORK);
}

// Storing and searching both build their attributes here, so what store() writes is what find()
// and remove() look for; changing an attribute would hide items saved earlier. The port is read
// from the variable arguments as an int, and the list must end with a null pointer.
Attributes attributesFor(const PasswordStore::Key &key)
{
    const QByteArray server = key.server.toUtf8();
    const QByteArray account = key.account.toUtf8();
    const QByteArray protocol = key.protocol.toUtf8();
    return Attributes(secret_attributes_build(schema(), "server", server.constData(), "user", account.constData(),
                                              "protocol", protocol.constData(), "port", key.port, "authtype",
                                              "default", nullptr));
}

// Why a call failed, with what failed in `reason` when asked. The service's texts
// never hold a secret.
int statusFor(GError *error, const char *what, QString *reason = nullptr)
{
    // Anything not recognised below stays kFailed. Takes over `error`, which must not be null: it
    // is freed at the end, after its message has been copied.
    int status = PasswordStore::kFailed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        status = PasswordStore::kLocked;
    } else if (error->domain == G_DBUS_ERROR) {
        // These codes mean that nobody answered on the bus or that the service could not be
        // started. Others, such as access denied, come from a working bus and stay kFailed.
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            status = PasswordStore::kNotAvailable;
            break;
        default:
            break;
        }
    } else if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_NOT_FOUND:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_BROKEN_PIPE:
            status = PasswordStore::kNotAvailable;
            break;
        default:
            break;
        }
    }
    const QString failure = QStringLiteral("Secret Service: %1 failed: %2").arg(QLatin1String(what), QString::fromUtf8(error->message));
    debugLog(failure);
    if (reason)
        *reason = failure;
    g_error_free(error);
    return status;
}

// The shared connection to the service with an open session, or null with the status.
Connection service(int *status, QString *reason = nullptr)
{
    GError *error = nullptr;
    // Returns a new reference to the shared service object, which Connection drops again. The
    // session is opened here because secrets can only be transferred within one. `status` is
    // written only on failure, so callers start with kOK.
    Connection service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) {
        // Whatever went wrong, there is no service to talk to.
        if (error)
            statusFor(error, "connecting", reason);
        else if (reason)
            *reason = QStringLiteral("Secret Service: connecting failed");
        *status = PasswordStore::kNotAvailable;
    }
    return service;
}

// The items with the key; false with the status when the search failed.
bool search(SecretService *service, const PasswordStore::Key &key, int flags, ItemList &items, int *status,
            QString *reason = nullptr)
{
    const Attributes attributes = attributesFor(key);
    GError *error = nullptr;
    items.reset(secret_service_search_sync(service, schema(), attributes.get(), SecretSearchFlags(flags), nullptr,
                                           &error));
    // Finding nothing is not an error: the result is then true with an empty `items`, and the
    // caller decides what that means.
    if (error) {
        *status = statusFor(error, "searching", reason);
        return false;
    }
    return true;
}

// Does `change` to every item; the status of the first failure, if any.
template <class Change>
int changeEach(GList *items, const char *what, Change change)
{
    int status = PasswordStore::kOK;
    for (GList *l = items; l; l = l->next) {
        GError *error = nullptr;
        // The change stands first in the condition, so it is tried on every item even after a
        // failure. If items 2 and 3 of three fail, the status comes from item 2, whose error
        // statusFor() frees; the error of item 3 is freed in the branch below without a log line.
        if (!change(SECRET_ITEM(l->data), &error) && status == PasswordStore::kOK)
            status = error ? statusFor(error, what) : PasswordStore::kFailed;
        else if (error)
            g_error_free(error);
    }
    return status;
}

}  // namespace

std::shared_ptr<PasswordStore> PasswordStore::shared()
{
    std::lock_guard lock(g_storeMutex);
    if (!g_store)
        g_store = std::make_shared<SecretServicePasswordStore>();
    // Callers get their own reference, so a store replaced through setShared() lives on until its
    // last user lets go.
    return g_store;
}

std::shared_ptr<PasswordStore> PasswordStore::setShared(std::shared_ptr<PasswordStore> store)
{
    std::lock_guard lock(g_storeMutex);
    // May be null when shared() has not run yet. Handing the old store back also means it is not
    // destroyed under the lock.
    std::shared_ptr<PasswordStore> previous = std::move(g_store);
    g_store = std::move(store);
    return previous;
}

int SecretServicePasswordStore::store(const Key &key, const QString &password)
{
    int status = kOK;
    const Connection connection = service(&status);
    if (!connection)
        return status;
    ItemList items;
    // Asks for all matches, unlocked, because an existing item has to be writable and each
    // duplicate is updated.
    if (!search(connection.get(), key, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK, items, &status))
        return status;

    const Wiped secret(password.toUtf8());
    // Copies the bytes with their explicit length, so wiping `secret` later does not touch it and
    // a zero byte does not cut the password short.
    const Value value(secret_value_new(secret.bytes.constData(), secret.bytes.size(), "text/plain"));
    if (items) {
        // Every item with this key gets the new password, so no stale one is found later.
        return changeEach(items.get(), "replacing a password", [&](SecretItem *item, GError **error) {
            return secret_item_set_secret_sync(item, value.get(), nullptr, error);
        });
    }
    // Account "me" on server "host" is shown as "me@host". Both values go in with one arg() call,
    // so a "%2" inside the account is left as it is.
    const QByteArray label = QStringLiteral("%1@%2").arg(key.account, key.server).toUtf8();
    const Attributes attributes = attributesFor(key);
    GError *error = nullptr;
    if (!secret_service_store_sync(connection.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label.constData(), value.get(), nullptr, &error))
        return error ? statusFor(error, "storing a password") : kFailed;
    return kOK;
}

int SecretServicePasswordStore::find(const Key &key, QString *password, QString *reason)
{
    int status = kOK;
    const Connection connection = service(&status, reason);
    if (!connection)
        return status;
    ItemList items;
    // Without SECRET_SEARCH_ALL at most one item comes back, and its secret is loaded in the same
    // call.
    if (!search(connection.get(), key, SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS, items, &status, reason))
        return status;
    // `reason` stays untouched here; a missing item is an ordinary answer.
    if (!items)
        return kItemNotFound;
    SecretItem *item = SECRET_ITEM(items->data);
    const Value value(secret_item_get_secret(item));
    if (!value) {
        // The search unlocks what it can; a collection still locked was refused
        // (or its prompt dismissed).
        const bool locked = secret_item_get_locked(item);
        if (reason)
            *reason = locked ? QStringLiteral("Secret Service: the keyring holding the password is locked")
                             : QStringLiteral("Secret Service: the password could not be loaded");
        return locked ? kLocked : kFailed;
    }
    gsize length = 0;
    // The bytes belong to `value`, so they are copied into the QString before it goes out of
    // scope. A null `password` just asks whether a loadable password exists.
    const gchar *bytes = secret_value_get(value.get(), &length);
    if (password)
        *password = QString::fromUtf8(bytes, qsizetype(length));
    return kOK;
}

int SecretServicePasswordStore::remove(const Key &key)
{
    int status = kOK;
    const Connection connection = service(&status);
    if (!connection)
        return status;
    ItemList items;
    // Fetches every match, since one item left behind would still be found by the next find().
    if (!search(connection.get(), key, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK, items, &status))
        return status;
    if (!items)
        return kItemNotFound;
    return changeEach(items.get(), "deleting a password", [](SecretItem *item, GError **error) {
        return secret_item_delete_sync(item, nullptr, error);
    });
}

int MemoryPasswordStore::store(const Key &key, const QString &password)
{
    std::lock_guard lock(m_mutex);
    // Adds the key or overwrites its password, so a key has one entry at most, unlike in the
    // Secret Service store.
    m_items[key] = password;
    return kOK;
}

// The unnamed last parameter is the reason; a missing key is the only failure here and the status
// says it all.
int MemoryPasswordStore::find(const Key &key, QString *password, QString *)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_items.find(key);
    if (it == m_items.end())
        return kItemNotFound;
    if (password)
        *password = it->second;
    return kOK;
}

int MemoryPasswordStore::remove(const Key &key)
{
    std::lock_guard lock(m_mutex);
    // erase() answers how many entries went, 0 or 1, so removing a key twice gives kOK and then
    // kItemNotFound.
    return m_items.erase(key) ? kOK : kItemNotFound;
}

}  // namespace platform
