// The SFTP uploader against OpenSSH's sshd on 127.0.0.1, with key login.

#include "QMSFTPUploader.h"
#include "TestServers.h"
#include "UploaderTestSupport.h"

#include "Platform/UserDefaults.h"

#include <QProcess>
#include <gtest/gtest.h>

using qmtest::SSHTestServer;

namespace {

// Answers host key questions from a preset flag and keeps what it was asked, so a test can tell a
// refusal by consent from one that never asked.
class ScriptedHostKeyDelegate : public QMHostKeyDelegate {
public:
    // The key is noted before the answer is given, so refused keys count in asked as well.
    bool acceptUnknownHostKey(const QMHostKey &key) override
    {
        asked.append(key);
        return accept;
    }
    // Has no return value: the delegate is told about a changed key but cannot accept it.
    void refuseChangedHostKey(const QMHostKey &offered, const QString &recordedFingerprint) override
    {
        refused.append(offered);
        recorded = recordedFingerprint;
    }
    bool accept = false;
    QList<QMHostKey> asked;
    QList<QMHostKey> refused;
    QString recorded;
};

class QMSFTPUploaderServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can rely on a server
        // that is up.
        ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
        // Short limits keep the cases with a mute or refusing peer from waiting long.
        defaults.setObject(qint64(3), QStringLiteral("FTPConnectionTimeout"));
        defaults.setObject(qint64(3), QStringLiteral("FTPControlTimeout"));
    }

    // Builds an uploader that logs in with the server's key pair. It keeps no record of the host
    // key, so a test that expects to connect calls recordHostKey first or supplies a delegate that
    // consents.
    std::unique_ptr<QMSFTPUploader> makeUploader(const QString &address = QString())
    {
        auto uploader = std::make_unique<QMSFTPUploader>(address.isEmpty() ? server.server() : address);
        uploader->setUserDefaults(&defaults);
        uploader->setName(server.userName());
        uploader->setUseCertificate(true);
        uploader->setPrivateKeyPath(server.privateKeyPath());
        uploader->setPublicKeyPath(server.publicKeyPath());
        // The first file is the one that accepted keys are written to. The list of the user's own
        // files is left empty, so the known_hosts of the account running the tests cannot change
        // the outcome.
        uploader->setKnownHostsFiles(knownHosts(), {});
        return uploader;
    }
    // The folders of this path do not exist at first. recordHostKey makes them itself, while the
    // consent test leaves that to the uploader.
    QString knownHosts() const { return work.file(QStringLiteral("data/Quillmere/known_hosts")); }
    void recordHostKey()
    {
        QDir().mkpath(QFileInfo(knownHosts()).absolutePath());
        qmtest::writeFile(knownHosts(), (server.knownHostsLine() + QLatin1Char('\n')).toUtf8());
    }

    SSHTestServer server;
    qmtest::TempDir work;
    // Built from a path in work, so it must be declared after it. Uploaders receive a pointer to
    // it and must not outlive the fixture.
    platform::UserDefaults defaults{work.file(QStringLiteral("com.fernhollow.quillmere.plist"))};
    qmtest::TempDir local;
};

// Files over 30000 bytes need the short-write continuation; all must arrive exactly.
TEST_F(QMSFTPUploaderServers, UploadsTreeByteForByte)
{
    recordHostKey();
    const QStringList files = qmtest::makeUploadTree(local.path());
    auto uploader = makeUploader();
    qmtest::RecordingUploaderDelegate delegate;
    uploader->setDelegate(&delegate);

    // The first call on a new uploader connects by itself, and an empty path lists the login
    // folder.
    const auto home = uploader->listContentsAtPath(QString());
    ASSERT_TRUE(home.has_value()) << uploader->lastError().toStdString();
    EXPECT_TRUE(home->contains(QStringLiteral(".")) && home->contains(QStringLiteral("..")));
    EXPECT_FALSE(uploader->loginRoot().isEmpty());
    EXPECT_TRUE(uploader->createDirectory(std::nullopt, QStringLiteral("/")));

    const QString remoteRoot = server.root() + QStringLiteral("/site");
    ASSERT_EQ(qmtest::uploadTree(*uploader, local.path(), files, remoteRoot), files.size())
        << uploader->lastError().toStdString();
    // compareTrees describes a difference as text, so an empty string means that the trees are
    // equal.
    EXPECT_EQ(qmtest::compareTrees(local.path(), files, remoteRoot), QString());
    // The reported bytes must add up to the exact size of the tree, with no report of zero bytes
    // and one end for each file.
    EXPECT_EQ(delegate.bytes(), qmtest::treeSize(local.path(), files));
    EXPECT_EQ(delegate.zeroCounts(), 0);
    ASSERT_EQ(delegate.ended().size(), files.size());
    EXPECT_EQ(delegate.ended()[0].remoteFolder, remoteRoot);
    EXPECT_EQ(delegate.ended()[0].localPath, local.file(QStringLiteral("index.html")));

    // The upload has already made this folder; asking for it again is a success, not an error.
    EXPECT_TRUE(uploader->createDirectory(QStringLiteral("a"), remoteRoot));
    // The flag says whether a folder or a file is wanted: a passes as a folder and fails as a
    // file, while index.html passes as a file.
    EXPECT_TRUE(uploader->objectExists(remoteRoot + QStringLiteral("/a"), true));
    EXPECT_FALSE(uploader->objectExists(remoteRoot + QStringLiteral("/a"), false));
    EXPECT_TRUE(uploader->objectExists(remoteRoot + QStringLiteral("/index.html"), false));
    // Deletion answers false even for a file that was just seen to exist.
    EXPECT_FALSE(uploader->deleteObjectAtPath(remoteRoot + QStringLiteral("/index.html")));
    // A folder whose parent is missing is not made; a file into it fails.
    EXPECT_FALSE(uploader->createDirectory(QStringLiteral("x"), remoteRoot + QStringLiteral("/missing")));
    EXPECT_FALSE(uploader->uploadFile(local.file(QStringLiteral("a/30000.bin")), remoteRoot + QStringLiteral("/missing")));
    EXPECT_TRUE(uploader->lastError().contains(QStringLiteral("missing"))) << uploader->lastError().toStdString();
    // The session survives a refused request.
    EXPECT_TRUE(uploader->uploadFile(local.file(QStringLiteral("a/30000.bin")), remoteRoot));
    // A local file that cannot be read leaves the live remote copy alone.
    QFile::remove(local.file(QStringLiteral("index.html")));
    // The server's root is a local folder, so the remote copy can be written directly, with
    // contents that no upload could have produced.
    qmtest::writeFile(remoteRoot + QStringLiteral("/index.html"), "live page");
    // The local file has to be opened before the remote one is truncated; in the other order the
    // live page would be lost.
    EXPECT_FALSE(uploader->uploadFile(local.file(QStringLiteral("index.html")), remoteRoot));
    EXPECT_EQ(qmtest::readFile(remoteRoot + QStringLiteral("/index.html")), QByteArray("live page"));
}

TEST_F(QMSFTPUploaderServers, UnknownHostKeyIsRecordedOnlyOnConsent)
{
    ScriptedHostKeyDelegate prompt;
    {
        // The uploader lives only in this block, so the later ones open connections of their own
        // and meet the host key anew.
        auto uploader = makeUploader();
        uploader->setHostKeyDelegate(&prompt);
        EXPECT_FALSE(uploader->connect());
        EXPECT_TRUE(uploader->lastError().contains(QStringLiteral("not known"))) << uploader->lastError().toStdString();
        ASSERT_EQ(prompt.asked.size(), 1);
        EXPECT_EQ(prompt.asked[0].host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(prompt.asked[0].port, server.port());
        EXPECT_EQ(prompt.asked[0].keyType, QStringLiteral("ssh-ed25519"));
        EXPECT_EQ(prompt.asked[0].fingerprint, server.hostKeyFingerprint());
        // A refusal leaves nothing behind, not even an empty file.
        EXPECT_FALSE(QFileInfo::exists(knownHosts()));
    }
    {
        // Without anyone to ask, an unknown key is refused.
        auto uploader = makeUploader();
        EXPECT_FALSE(uploader->connect());
    }
    prompt.accept = true;
    {
        auto uploader = makeUploader();
        uploader->setHostKeyDelegate(&prompt);
        ASSERT_TRUE(uploader->connect()) << uploader->lastError().toStdString();
        // The list carries over from the first block: one question refused there and one accepted
        // here.
        EXPECT_EQ(prompt.asked.size(), 2);
    }
    // OpenSSH reads what was recorded.
    const QString recorded = QString::fromUtf8(qmtest::readFile(knownHosts()));
    // A host on a port other than 22 is written as bracketed name, colon and port, the form in
    // which OpenSSH looks it up.
    EXPECT_TRUE(recorded.startsWith(QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 ").arg(server.port()))) << recorded.toStdString();
    // This uploader has no delegate, so it can connect only because the key is found in the file.
    auto again = makeUploader();
    EXPECT_TRUE(again->connect()) << again->lastError().toStdString();
    EXPECT_EQ(prompt.asked.size(), 2);
}

// The user's own known_hosts (hashed names, as OpenSSH writes them) is read, never written.
TEST_F(QMSFTPUploaderServers, KeyKnownToTheUsersOwnFileNeedsNoQuestion)
{
    const QString userFile = work.file(QStringLiteral("ssh/known_hosts"));
    QDir().mkpath(QFileInfo(userFile).absolutePath());
    qmtest::writeFile(userFile, (server.knownHostsLine() + QLatin1Char('\n')).toUtf8());
    QProcess hash;
    // ssh-keygen -H replaces the host names in the file with hashes, so the entry can no longer be
    // found by comparing text; the uploader has to hash the name it looks for.
    hash.start(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), userFile});
    ASSERT_TRUE(hash.waitForFinished(30000) && hash.exitCode() == 0);
    ASSERT_TRUE(qmtest::readFile(userFile).startsWith("|1|"));
    // Taken after the hashing, so the comparison at the end covers the uploader alone.
    const QByteArray before = qmtest::readFile(userFile);

    auto uploader = makeUploader();
    uploader->setKnownHostsFiles(knownHosts(), {userFile});
    EXPECT_TRUE(uploader->connect()) << uploader->lastError().toStdString();
    // A key found in the user's file is not copied into the uploader's own.
    EXPECT_FALSE(QFileInfo::exists(knownHosts()));
    EXPECT_EQ(qmtest::readFile(userFile), before);
}

TEST_F(QMSFTPUploaderServers, ChangedHostKeyIsRefusedNamingTheHost)
{
    recordHostKey();
    const QByteArray before = qmtest::readFile(knownHosts());
    // Has to be read before the restart, which replaces the key; after it the same call gives the
    // new fingerprint.
    const QString oldFingerprint = server.hostKeyFingerprint();
    ASSERT_TRUE(server.restart(true)) << server.errorText().toStdString();

    ScriptedHostKeyDelegate prompt;
    prompt.accept = true;  // must not even be asked
    auto uploader = makeUploader();
    uploader->setHostKeyDelegate(&prompt);
    EXPECT_FALSE(uploader->connect());
    EXPECT_TRUE(prompt.asked.isEmpty());
    ASSERT_EQ(prompt.refused.size(), 1);
    EXPECT_EQ(prompt.refused[0].host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(prompt.refused[0].fingerprint, server.hostKeyFingerprint());
    EXPECT_EQ(prompt.recorded, oldFingerprint);
    EXPECT_TRUE(uploader->lastError().contains(QStringLiteral("127.0.0.1"))) << uploader->lastError().toStdString();
    EXPECT_TRUE(uploader->lastError().contains(QStringLiteral("changed")));
    // The old entry stays, so the next connection is refused as well until someone removes it.
    EXPECT_EQ(qmtest::readFile(knownHosts()), before);
}

// With only the ed25519 key recorded, a server that also holds an ECDSA key is asked
// for the recorded kind; one that offers only ECDSA is refused as a changed key.
TEST_F(QMSFTPUploaderServers, HostKeyOfAnotherTypeIsAChangedKeyNotANewServer)
{
    recordHostKey();
    const QByteArray before = qmtest::readFile(knownHosts());
    const QString recorded = server.hostKeyFingerprint();
    ScriptedHostKeyDelegate prompt;
    prompt.accept = true;  // must never be asked

    // The server now holds both keys. The uploader has to ask for the type it has on record, or it
    // would be offered a key that does not match.
    ASSERT_TRUE(server.restartWithECDSAKey(false)) << server.errorText().toStdString();
    {
        auto uploader = makeUploader();
        uploader->setHostKeyDelegate(&prompt);
        EXPECT_TRUE(uploader->connect()) << uploader->lastError().toStdString();
    }
    EXPECT_TRUE(prompt.asked.isEmpty());
    EXPECT_TRUE(prompt.refused.isEmpty());

    ASSERT_TRUE(server.restartWithECDSAKey(true)) << server.errorText().toStdString();
    const QString offered = server.hostKeyFingerprint(QStringLiteral("ecdsa"));
    // Were the two fingerprints equal, the checks below could not tell the offered key from the
    // recorded one.
    ASSERT_NE(offered, recorded);
    auto uploader = makeUploader();
    uploader->setHostKeyDelegate(&prompt);
    EXPECT_FALSE(uploader->connect());
    EXPECT_TRUE(prompt.asked.isEmpty());
    ASSERT_EQ(prompt.refused.size(), 1);
    EXPECT_EQ(prompt.refused[0].keyType, QStringLiteral("ecdsa-sha2-nistp256"));
    EXPECT_EQ(prompt.refused[0].fingerprint, offered);
    EXPECT_EQ(prompt.refused[0].port, server.port());
    EXPECT_EQ(prompt.recorded, recorded);
    const QString error = uploader->lastError();
    // The text has to name host and port and show both fingerprints, so the user can compare them.
    for (const QString &part : {QStringLiteral("127.0.0.1:%1").arg(server.port()), offered, recorded})
        EXPECT_TRUE(error.contains(part)) << error.toStdString() << " lacks " << part.toStdString();
    EXPECT_EQ(qmtest::readFile(knownHosts()), before);
}

TEST_F(QMSFTPUploaderServers, LoginAndConnectionFaultsFailWithClearErrors)
{
    recordHostKey();
    {
        // The server offers only key login.
        auto uploader = makeUploader();
        // Switches the uploader from key to password login, which this server does not offer, so
        // no password could succeed.
        uploader->setUseCertificate(false);
        uploader->setPassword(QStringLiteral("whatever-it-is"));
        EXPECT_FALSE(uploader->listContentsAtPath(QString()).has_value());
        EXPECT_TRUE(uploader->lastError().contains(QStringLiteral("Password nor keyboard-Interactive")))
            << uploader->lastError().toStdString();
    }
    {
        auto uploader = makeUploader();
        // The host key is known, so the missing key file is what makes the connection fail.
        uploader->setPrivateKeyPath(local.file(QStringLiteral("no-such-key")));
        uploader->setPublicKeyPath(QString());
        EXPECT_FALSE(uploader->connect());
        EXPECT_FALSE(uploader->lastError().isEmpty());
    }
    {
        const qmtest::RefusingPort refusing;
        auto uploader = makeUploader(refusing.server());
        // With no name given this asks for no folder of its own, yet it needs a session and
        // therefore reports the refused connection.
        EXPECT_FALSE(uploader->createDirectory(std::nullopt, QStringLiteral("/")));
        EXPECT_TRUE(uploader->lastError().contains(QStringLiteral("Couldn't connect"))) << uploader->lastError().toStdString();
    }
    {
        // A peer that accepts and never speaks is given up on after the control time-out.
        qmtest::FTPTestServer silent(qmtest::FTPTestServer::Fault::NeverGreets);
        ASSERT_TRUE(silent.isReady()) << silent.errorText().toStdString();
        auto uploader = makeUploader(silent.server());
        EXPECT_FALSE(uploader->connect());
        EXPECT_TRUE(uploader->lastError().contains(QStringLiteral("Failed to start ssh session")))
            << uploader->lastError().toStdString();
    }
}

// A dropped link fails the operation in progress; the next one connects again.
TEST_F(QMSFTPUploaderServers, DroppedConnectionFailsThenReconnects)
{
    recordHostKey();
    const QString file = local.file(QStringLiteral("page.html"));
    // Over 30000 bytes, so the file takes more than one write.
    qmtest::writeFile(file, QByteArray(50000, 'p'));
    auto uploader = makeUploader();
    ASSERT_TRUE(uploader->uploadFile(file, server.root())) << uploader->lastError().toStdString();
    // A count above zero shows that the upload had left a session open to be cut.
    ASSERT_GT(server.dropConnections(), 0);
    // Repeats the upload until one fails, for up to 20 seconds, so the test does not depend on how
    // soon the cut is noticed.
    EXPECT_TRUE(qmtest::waitUntil([&] { return !uploader->uploadFile(file, server.root()); }, std::chrono::seconds(20)));
    EXPECT_FALSE(uploader->lastError().isEmpty());
    EXPECT_FALSE(uploader->isConnected());
    // No call to connect is needed: the failed operation gave up the session, and this one opens
    // another.
    EXPECT_TRUE(uploader->uploadFile(file, server.root())) << uploader->lastError().toStdString();
    EXPECT_EQ(qmtest::readFile(server.root() + QStringLiteral("/page.html")), QByteArray(50000, 'p'));
}

// Cancel is seen between files: the file in progress arrives whole, nothing after it.
TEST_F(QMSFTPUploaderServers, CancelStopsBeforeTheNextFile)
{
    recordHostKey();
    const QStringList files = qmtest::makeUploadTree(local.path());
    auto uploader = makeUploader();
    qmtest::RecordingUploaderDelegate delegate;
    std::atomic<bool> cancel = false;
    // Runs when a file has ended, so the flag is set after the third file has arrived and before
    // the fourth is looked at.
    delegate.onFileEnd = [&](const QString &localPath) {
        if (localPath.endsWith(QLatin1String("30001.bin")))
            cancel = true;
    };
    uploader->setDelegate(&delegate);
    const QString remoteRoot = server.root() + QStringLiteral("/site");
    EXPECT_EQ(qmtest::uploadTree(*uploader, local.path(), files, remoteRoot, &cancel), 3);
    // The first three files must be complete, so the cancel has not cut the third short.
    EXPECT_EQ(qmtest::compareTrees(local.path(), files.mid(0, 3), remoteRoot), QString());
    EXPECT_FALSE(QFileInfo::exists(remoteRoot + QStringLiteral("/a/b/32768.bin")));
}

}  // namespace

namespace {

using qmtest::ScriptedSSHTestServer;

// Writes the server's host key to the known hosts file first, so a failure to connect comes from
// the login and not from an unknown key. The file is rewritten on each call because each scripted
// server brings its own entry. The caller's defaults must outlive the uploader.
std::unique_ptr<QMSFTPUploader> passwordUploader(const ScriptedSSHTestServer &server, const qmtest::TempDir &work,
                                                 platform::UserDefaults &defaults, const QString &password)
{
    const QString knownHosts = work.file(QStringLiteral("known_hosts"));
    qmtest::writeFile(knownHosts, (server.knownHostsLine() + QLatin1Char('\n')).toUtf8());
    auto uploader = std::make_unique<QMSFTPUploader>(server.server());
    uploader->setUserDefaults(&defaults);
    uploader->setKnownHostsFiles(knownHosts, {});
    uploader->setName(server.user());
    uploader->setPassword(password);
    return uploader;
}

// One method is tried: password when offered, else keyboard-interactive answering the
// first question with the password; a server asking nothing lets the account in.
TEST(QMSFTPUploaderScriptedServers, LogsInWithTheOneMethodTheServerOffers)
{
    using Auth = ScriptedSSHTestServer::Auth;
    // Where both methods are offered, password has to win. Three questions check that the ones
    // after the first do not stop the login.
    struct Case {
        const char *name;
        Auth auth;
        int prompts;
        const char *method;  // as the server logged it; "" for none
    };
    const Case cases[] = {
        {"password", Auth::Password, 1, "password"},
        {"keyboard-interactive", Auth::KeyboardInteractive, 1, "keyboard-interactive"},
        {"keyboard-interactive, three questions", Auth::KeyboardInteractive, 3, "keyboard-interactive"},
        {"both offered", Auth::Both, 1, "password"},
        {"no authentication", Auth::None, 1, ""},
    };
    qmtest::TempDir work;
    platform::UserDefaults defaults(work.file(QStringLiteral("com.fernhollow.quillmere.plist")));
    const QString file = work.file(QStringLiteral("page.bin"));
    QByteArray bytes(100000, Qt::Uninitialized);
    // The values repeat every 251 bytes, which does not fit evenly into 30000: byte 0 is 0, while
    // byte 30000 is 210000 % 251 = 164. A block written twice or at the wrong offset therefore
    // shows up in the comparison.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 251);
    qmtest::writeFile(file, bytes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last value limits writing; -1 sets no limit, and the test below uses 40000.
        ScriptedSSHTestServer server({c.auth, c.prompts, -1});
        ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
        // A server without authentication lets the wrong password in too, so there is no refusal
        // to check.
        if (c.auth != Auth::None) {
            auto refused = passwordUploader(server, work, defaults, QStringLiteral("wrong"));
            EXPECT_FALSE(refused->connect());
            EXPECT_FALSE(refused->lastError().isEmpty());
            // The error text is shown to the user and must not contain the password.
            EXPECT_FALSE(refused->lastError().contains(server.password()));
        }
        auto uploader = passwordUploader(server, work, defaults, server.password());
        // An empty remote folder means the login folder, here "/".
        ASSERT_TRUE(uploader->uploadFile(file, QString())) << uploader->lastError().toStdString();
        EXPECT_EQ(uploader->loginRoot(), QStringLiteral("/"));
        EXPECT_EQ(qmtest::readFile(server.root() + QStringLiteral("/page.bin")), bytes);
        const QStringList expected = *c.method ? QStringList{QString::fromLatin1(c.method)} : QStringList();
        // The refused attempt above is not in this list, so one entry means one successful login
        // by one method.
        EXPECT_EQ(server.loginMethods(), expected);
    }
}

TEST(QMSFTPUploaderScriptedServers, RefusedWriteFailsTheUploadAndTheSessionGoesOn)
{
    // Writing is refused beyond 40000 bytes, so a file of 100000 fails partway, after data has
    // already been sent.
    ScriptedSSHTestServer server({ScriptedSSHTestServer::Auth::Password, 1, 40000});
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    qmtest::TempDir work;
    platform::UserDefaults defaults(work.file(QStringLiteral("com.fernhollow.quillmere.plist")));
    auto uploader = passwordUploader(server, work, defaults, server.password());
    qmtest::RecordingUploaderDelegate delegate;
    uploader->setDelegate(&delegate);
    const QString big = work.file(QStringLiteral("big.bin"));
    qmtest::writeFile(big, QByteArray(100000, 'b'));
    EXPECT_FALSE(uploader->uploadFile(big, QStringLiteral("/")));
    EXPECT_TRUE(uploader->lastError().contains(QStringLiteral("Failed to write"))) << uploader->lastError().toStdString();
    // A file that failed is not reported as ended; the list holds files that arrived whole.
    EXPECT_TRUE(delegate.ended().isEmpty());
    const QString small = work.file(QStringLiteral("small.bin"));
    // 30001 bytes stay below the limit but still need a second write, so the same session is shown
    // to handle a split file after the refusal.
    qmtest::writeFile(small, QByteArray(30001, 's'));
    EXPECT_TRUE(uploader->uploadFile(small, QStringLiteral("/"))) << uploader->lastError().toStdString();
    EXPECT_EQ(delegate.ended().size(), 1);
}

}  // namespace
