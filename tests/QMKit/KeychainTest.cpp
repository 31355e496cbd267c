// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "QMKeychain.h"

#include "Platform/Log.h"
#include "Platform/PasswordStore.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QLoggingCategory>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

using platform::PasswordStore;

namespace {

// The four bytes read as ASCII from the high end: 0x68 h, 0x74 t, 0x74 t, 0x70 p. The tests use it
// both as a protocol with no port of its own (0) and as a key under which nothing was stored.
constexpr SecProtocolType kHTTP = 0x68747470;  // 'http'

// The items the Secret Service holds for this server and account, with their
// attributes, read straight from the service.
std::vector<QMap<QString, QString>> keyringItems(const QString &server, const QString &account)
{
    std::vector<QMap<QString, QString>> result;
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        // Recorded as a failure because the empty result alone would look like "no items", which
        // is just what the checks after a delete expect.
        ADD_FAILURE() << "no Secret Service: " << (error ? error->message : "?");
        g_clear_error(&error);
        return result;
    }
    GHashTable *query = g_hash_table_new(g_str_hash, g_str_equal);
    // The table is made without destroy functions and only borrows its keys and values, so these
    // byte arrays must live until the search is done. Passing server.toUtf8().constData() straight
    // to the insert would leave a dangling pointer.
    const QByteArray serverBytes = server.toUtf8();
    const QByteArray accountBytes = account.toUtf8();
    g_hash_table_insert(query, gpointer("server"), gpointer(serverBytes.constData()));
    g_hash_table_insert(query, gpointer("user"), gpointer(accountBytes.constData()));
    // SECRET_SEARCH_ALL matters: without it the service search gives back one match at most, and a
    // duplicate item would go unseen. The query names no protocol, so FTP and SSH items of one
    // account are counted together. Secrets are not asked for, only attributes.
    GList *items = secret_service_search_sync(service, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    // A failed search gives a null list, so the loop is skipped and the result is empty, with the
    // failure already recorded by the check on error.
    for (GList *l = items; l; l = l->next) {
        QMap<QString, QString> attributes;
        // The call hands over a reference to the table, which is dropped at the end of each pass.
        // The strings are copied into QStrings before that.
        GHashTable *table = secret_item_get_attributes(SECRET_ITEM(l->data));
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init(&iter, table);
        while (g_hash_table_iter_next(&iter, &key, &value))
            attributes.insert(QString::fromUtf8(static_cast<const char *>(key)), QString::fromUtf8(static_cast<const char *>(value)));
        g_hash_table_unref(table);
        result.push_back(attributes);
    }
    // The search passes on both the list and a reference to each item, so the two are released
    // together.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(query);
    g_object_unref(service);
    return result;
}

// Files under `dirs` whose bytes hold `secret` in UTF-8 or UTF-16.
QStringList filesHolding(const QStringList &dirs, const QString &secret)
{
    const QByteArray utf8 = secret.toUtf8();
    // The length is given in bytes, two for each UTF-16 unit, since the constructor would
    // otherwise stop at the first zero byte, and ASCII letters have one in UTF-16. "Pä" is 2
    // units: 4 bytes here, but 3 bytes in UTF-8. The byte order is that of the machine.
    const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
    QStringList found;
    for (const QString &dir : dirs) {
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray bytes = qmtest::readFile(path);
            if (bytes.contains(utf8) || bytes.contains(utf16))
                found.append(path);
        }
    }
    return found;
}

// Read from the environment at each call, so the search follows the session that the test was
// started in.
QStringList privateXdgDirs()
{
    QStringList dirs;
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        dirs.append(qEnvironmentVariable(var));
    return dirs;
}

// Debug lines too, so that no password hides in a line that is usually off.
class DebugLogging {
public:
    // Filter rules hold for the whole process. The destructor sets empty rules instead of putting
    // back earlier ones, so two of these objects should not overlap.
    DebugLogging() { QLoggingCategory::setFilterRules(QStringLiteral("quillmere.debug.debug=true")); }
    ~DebugLogging() { QLoggingCategory::setFilterRules(QString()); }
};

// A fresh name for each call keeps items left by an aborted run, or made by another test, out of
// the exact item counts checked below.
QString uniqueServer()
{
    return QStringLiteral("ftp-%1.example.test").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

}  // namespace

TEST(QMKeychain, PortsAndProtocolNames)
{
    // Port 0 stands for a protocol without a port here. The last row also pins down how a short
    // code is turned into a name: 0x41 0x46 0x50 0x20 is "AFP" and a space, and the expected name
    // is lower case with the padding gone.
    struct Case {
        SecProtocolType protocol;
        quint16 port;
        const char *name;
    } const cases[] = {
        {kSecProtocolTypeFTP, 21, "ftp"},
        {kSecProtocolTypeSSH, 22, "ssh"},
        {kHTTP, 0, "http"},
        {0x41465020, 0, "afp"},  // 'AFP '
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QMKeychain::portForProtocol(c.protocol), c.port) << c.name;
        EXPECT_EQ(QMKeychain::protocolName(c.protocol), QLatin1String(c.name));
    }
}

// The keychain hands the store the item's whole key, so FTP and SSH items of one
// server and account stay apart.
TEST(QMKeychain, KeysReachTheStoreWithProtocolAndPort)
{
    auto memory = std::make_shared<platform::MemoryPasswordStore>();
    // The shared store belongs to the whole process, so the old one is kept and put back at the
    // end. The checks in this test are all EXPECT, not ASSERT, because an early return would leave
    // the memory store in place for later tests.
    const auto previous = PasswordStore::setShared(memory);

    EXPECT_EQ(QMKeychain::addInternetPassword(QStringLiteral("ftp-pw"), QStringLiteral("example.org"),
                                              QStringLiteral("ann"), kSecProtocolTypeFTP), 0);
    EXPECT_EQ(QMKeychain::addInternetPassword(QStringLiteral("ssh-pw"), QStringLiteral("example.org"),
                                              QStringLiteral("ann"), kSecProtocolTypeSSH), 0);
    QString stored;
    // Asks the store directly with the full key written out, so the name "ftp" and port 21 must
    // have been supplied by QMKeychain: the calls above passed just the protocol code.
    EXPECT_EQ(memory->find({QStringLiteral("example.org"), QStringLiteral("ann"), QStringLiteral("ftp"), 21}, &stored,
                           nullptr), 0);
    EXPECT_EQ(stored, QStringLiteral("ftp-pw"));
    EXPECT_EQ(memory->find({QStringLiteral("example.org"), QStringLiteral("ann"), QStringLiteral("ssh"), 22}, &stored,
                           nullptr), 0);
    EXPECT_EQ(stored, QStringLiteral("ssh-pw"));

    // Same server and account, but a protocol that was never stored: the lookup must not fall back
    // to the FTP or SSH item, and the delete must report a missing item.
    EXPECT_EQ(QMKeychain::findInternetPasswordForAccount(QStringLiteral("ann"), QStringLiteral("example.org"), kHTTP),
              std::nullopt);
    EXPECT_EQ(QMKeychain::deleteInternetPasswordForAccount(QStringLiteral("ann"), QStringLiteral("example.org"), kHTTP),
              PasswordStore::kItemNotFound);
    PasswordStore::setShared(previous);
}

// Without a session bus there is no keyring: every call fails with a status the
// caller can show, a lookup says so instead of answering "not stored", and nothing
// is written anywhere instead. A child process, so that no connection this process
// may hold is reused.
TEST(QMKeychain, WithoutSecretServiceFailsAndWritesNothing)
{
    qmtest::TempDir temp;
    const QString root = temp.path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The address is well formed but names a socket that does not exist inside the temporary
    // folder, so connecting fails at once.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus-here").arg(root));
    env.remove(QStringLiteral("DISPLAY"));  // no D-Bus autolaunch
    // libsecret picks its backend from this variable. An inherited value of "file" would make it
    // store in a local file and never need the bus.
    env.remove(QStringLiteral("SECRET_BACKEND"));
    // Used twice: to point the child at folders under root, and at the end to tell those folders
    // from anything the child created.
    const std::pair<const char *, const char *> dirs[] = {
        {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "tmp"},
    };
    for (const auto &[var, name] : dirs) {
        ASSERT_TRUE(QDir(root).mkpath(QLatin1String(name)));
        env.insert(QLatin1String(var), root + QLatin1Char('/') + QLatin1String(name));
    }
    const QString password = QStringLiteral("never-stored-Pässwörd-42");

    QProcess child;
    child.setProcessEnvironment(env);
    child.start(qmtest::childProgram(QStringLiteral("keychain")),
                {QStringLiteral("keep"), password, QStringLiteral("ftp.example.test"), QStringLiteral("ann")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    // The child exits with 0 although each keychain call fails; the outcomes are in the line it
    // prints.
    EXPECT_EQ(child.exitCode(), 0) << err.constData();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << out.constData() << err.constData();
    // The plain find can say no more than "none", as it would for a missing item. The lookup
    // fields carry the difference: serviceError with the status, not notFound.
    EXPECT_EQ(lines[0], QByteArray("add=-25291 first=serviceError:-25291 then=serviceError:-25291 find=none delete=-25291"))
        << err.constData();
    // "reason: " is 8 characters long, so a longer line has some text after it.
    EXPECT_TRUE(lines[1].startsWith("reason: ") && lines[1].size() > 8) << lines[1].constData();
    EXPECT_FALSE(out.contains(password.toUtf8()) || err.contains(password.toUtf8()));

    QStringList written;
    // Folders and hidden entries are listed too, so even an empty new folder counts as written.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        bool madeByTest = false;
        // Only an exact match is excused: root/config was made above, but root/config/x would be
        // reported.
        for (const auto &[var, name] : dirs)
            madeByTest = madeByTest || path == root + QLatin1Char('/') + QLatin1String(name);
        if (!madeByTest)
            written.append(path);
    }
    EXPECT_TRUE(written.isEmpty()) << written.join(QLatin1Char('\n')).toStdString();
}

// Runs in a private session with a real gnome-keyring (tests/support/with-keyring).
TEST(QMKeychainKeyring, LookupTellsAStoredPasswordFromAMissingOne)
{
    const QString server = uniqueServer();
    const QString password = QStringLiteral("Pässwörd-") + QUuid::createUuid().toString();
    // Looked up before anything is stored, so that the missing case is seen on a working keyring,
    // with the same key that is found after the add.
    QMKeychainLookup lookup = QMKeychain::lookupInternetPasswordForAccount(QStringLiteral("ann"), server, kSecProtocolTypeFTP);
    EXPECT_EQ(lookup.status, QMKeychainLookup::Status::notFound);
    EXPECT_EQ(lookup.code, PasswordStore::kItemNotFound);

    ASSERT_EQ(QMKeychain::addInternetPassword(password, server, QStringLiteral("ann"), kSecProtocolTypeFTP), 0);
    lookup = QMKeychain::lookupInternetPasswordForAccount(QStringLiteral("ann"), server, kSecProtocolTypeFTP);
    EXPECT_EQ(lookup.status, QMKeychainLookup::Status::found);
    EXPECT_EQ(lookup.password, password);
    EXPECT_EQ(lookup.code, 0);
    EXPECT_EQ(QMKeychain::deleteInternetPasswordForAccount(QStringLiteral("ann"), server, kSecProtocolTypeFTP), 0);
}

// A locked keyring whose unlock prompt nobody answers is an error, not a missing
// password (which would make the caller ask for one and store it over the old).
// The child has a keyring session of its own, as its collection stays locked.
TEST(QMKeychainKeyring, LockedKeyringIsAnErrorNotAMissingPassword)
{
    const QString password = QStringLiteral("locked-Pässwörd-") + QUuid::createUuid().toString();
    QProcess child;
    // The wrapper gets the child program as its first argument, followed by the child's own:
    // "lock" here, where the test without a bus passes "keep".
    child.start(qmtest::sourcePath(QStringLiteral("tests/support/with-keyring")),
                {qmtest::childProgram(QStringLiteral("keychain")), QStringLiteral("lock"), password, uniqueServer(),
                 QStringLiteral("ann")});
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    ASSERT_EQ(child.exitCode(), 0) << out.constData() << err.constData();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << out.constData();
    // The password was stored and found once, so the later failures concern an item that does
    // exist. The status -25308 also differs from the -25291 expected when there is no service at
    // all.
    EXPECT_EQ(lines[0], QByteArray("add=0 first=found:0 then=serviceError:-25308 find=none delete=-25308"));
    EXPECT_TRUE(lines[1].startsWith("reason: ") && lines[1].contains("locked")) << lines[1].constData();
    EXPECT_FALSE(out.contains(password.toUtf8()) || err.contains(password.toUtf8()));
}

TEST(QMKeychainKeyring, StoresFindsReplacesAndDeletesAnFTPPassword)
{
    // Declared before the capture, so debug lines are already on when capturing starts and stay on
    // until it has ended.
    DebugLogging debug;
    platform::LogCapture capture;
    const QString server = uniqueServer();
    const QString account = QStringLiteral("webmaster");
    // Characters of two and three UTF-8 bytes check that the text survives the trip to the service
    // and back. The UUID makes a match in a log line or file certain to come from this run.
    const QString first = QStringLiteral("first-Pässwörd-✓-") + QUuid::createUuid().toString();
    const QString second = QStringLiteral("second-密码-") + QUuid::createUuid().toString();

    ASSERT_EQ(QMKeychain::addInternetPassword(first, server, account, kSecProtocolTypeFTP), 0);
    EXPECT_EQ(QMKeychain::findInternetPasswordForAccount(account, server, kSecProtocolTypeFTP), first);

    // Read past QMKeychain, so the attributes are checked as the service holds them and not as the
    // code under test reports them.
    auto items = keyringItems(server, account);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value(QStringLiteral("protocol")), QStringLiteral("ftp"));
    EXPECT_EQ(items[0].value(QStringLiteral("port")), QStringLiteral("21"));
    EXPECT_EQ(items[0].value(QStringLiteral("authtype")), QStringLiteral("default"));

    // Another protocol or account is another item.
    EXPECT_EQ(QMKeychain::findInternetPasswordForAccount(account, server, kSecProtocolTypeSSH), std::nullopt);
    EXPECT_EQ(QMKeychain::findInternetPasswordForAccount(QStringLiteral("other"), server, kSecProtocolTypeFTP),
              std::nullopt);

    // Storing again replaces the password of the same item.
    ASSERT_EQ(QMKeychain::addInternetPassword(second, server, account, kSecProtocolTypeFTP), 0);
    EXPECT_EQ(QMKeychain::findInternetPasswordForAccount(account, server, kSecProtocolTypeFTP), second);
    items = keyringItems(server, account);
    // Still one item: a second add that made a duplicate would give 2 here, even if the lookup
    // above happened to return the new password.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value(QStringLiteral("port")), QStringLiteral("21"));

    EXPECT_EQ(QMKeychain::deleteInternetPasswordForAccount(account, server, kSecProtocolTypeFTP), 0);
    EXPECT_EQ(QMKeychain::findInternetPasswordForAccount(account, server, kSecProtocolTypeFTP), std::nullopt);
    EXPECT_TRUE(keyringItems(server, account).empty());
    EXPECT_EQ(QMKeychain::deleteInternetPasswordForAccount(account, server, kSecProtocolTypeFTP),
              PasswordStore::kItemNotFound);

    for (const QString &line : capture.lines()) {
        EXPECT_FALSE(line.contains(first) || line.contains(second)) << line.toStdString();
    }
    // Runs after the delete and compares raw bytes, so it catches a plain copy left behind in
    // these folders, not an encrypted one.
    EXPECT_TRUE(filesHolding(privateXdgDirs(), first).isEmpty());
    EXPECT_TRUE(filesHolding(privateXdgDirs(), second).isEmpty());
}

TEST(QMKeychainKeyring, FTPAndSSHItemsOfOneAccountStayApart)
{
    const QString server = uniqueServer();
    const QString account = QStringLiteral("ann");
    ASSERT_EQ(QMKeychain::addInternetPassword(QStringLiteral("account password"), server, account, kSecProtocolTypeFTP), 0);
    ASSERT_EQ(QMKeychain::addInternetPassword(QStringLiteral("key passphrase"), server, account, kSecProtocolTypeSSH), 0);
    // Two items for one server and account, since the search leaves the protocol open. A store
    // keyed by server and account alone would show 1.
    EXPECT_EQ(keyringItems(server, account).size(), 2u);

    // Only the FTP item may go: the passphrase must still be found under SSH before that item is
    // deleted in turn.
    EXPECT_EQ(QMKeychain::deleteInternetPasswordForAccount(account, server, kSecProtocolTypeFTP), 0);
    EXPECT_EQ(QMKeychain::findInternetPasswordForAccount(account, server, kSecProtocolTypeSSH),
              QStringLiteral("key passphrase"));
    EXPECT_EQ(QMKeychain::deleteInternetPasswordForAccount(account, server, kSecProtocolTypeSSH), 0);
    EXPECT_TRUE(keyringItems(server, account).empty());
}
