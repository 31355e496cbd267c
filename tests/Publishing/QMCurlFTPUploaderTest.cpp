// The FTP uploader in both connection policies, against pyftpdlib on 127.0.0.1.

#include "QMCurlFTPUploader.h"
#include "QMCurlSupport.h"
#include "TestServers.h"
#include "UploaderTestSupport.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <gtest/gtest.h>

using Policy = QMCurlFTPUploader::Policy;
using qmtest::FTPTestServer;

// How test names show the policy.
void PrintTo(Policy policy, std::ostream *os)
{
    *os << (policy == Policy::Persistent ? "persistent" : "per operation");
}

namespace {

// Defaults of a private domain, with time-outs short enough for a test to wait out.
struct TestDefaults {
    // Members are built in the order they stand in, so the directory has to come before the
    // defaults, whose file path is made from it.
    qmtest::TempDir dir;
    platform::UserDefaults defaults{dir.file(QStringLiteral("com.fernhollow.quillmere.plist"))};
    TestDefaults()
    {
        defaults.setObject(qint64(3), QStringLiteral("FTPConnectionTimeout"));
        defaults.setObject(qint64(3), QStringLiteral("FTPControlTimeout"));
        defaults.setObject(qint64(2), QStringLiteral("FTPTransferTimeout"));
    }
};

// QMNcFTPUploader keeps its connection between operations, QMCFFTPUploader logs in for each one.
// The uploader is handed a pointer to `defaults`, so these have to live as long as it is used.
// Passive mode starts switched on; a test of active mode clears it before the first transfer.
std::unique_ptr<QMCurlFTPUploader> makeUploader(Policy policy, const QString &server, platform::UserDefaults &defaults,
                                                const QString &user, const QString &password)
{
    std::unique_ptr<QMCurlFTPUploader> uploader;
    if (policy == Policy::Persistent)
        uploader = std::make_unique<QMNcFTPUploader>(server);
    else
        uploader = std::make_unique<QMCFFTPUploader>(server);
    uploader->setUserDefaults(&defaults);
    uploader->setName(user);
    uploader->setPassword(password);
    uploader->setPassiveMode(true);
    return uploader;
}

// Runs each TEST_P once per policy. The defaults and the local folder belong to the fixture and so
// outlive the uploaders that a test body makes.
class QMCurlFTPUploaderServers : public ::testing::TestWithParam<Policy> {
protected:
    // Uses the regular account with its right password; cases with another login or address call
    // makeUploader() themselves.
    std::unique_ptr<QMCurlFTPUploader> uploaderFor(const FTPTestServer &server)
    {
        return makeUploader(GetParam(), server.server(), settings.defaults, server.user(), server.password());
    }
    TestDefaults settings;
    qmtest::TempDir local;
};

TEST_P(QMCurlFTPUploaderServers, UploadsTreesByteForByteToAbsoluteAndRelativeRoots)
{
    FTPTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    const QStringList files = qmtest::makeUploadTree(local.path());

    // The second root has no leading slash, so it starts at the login folder. That folder is the
    // server's root here, which is why both results are found below server.root().
    for (const QString &remoteRoot : {QStringLiteral("/site/pub"), QStringLiteral("docs")}) {
        SCOPED_TRACE(remoteRoot.toStdString());
        auto uploader = uploaderFor(server);
        qmtest::RecordingUploaderDelegate delegate;
        uploader->setDelegate(&delegate);
        // An empty path lists the login folder, so a value here shows that the login worked before
        // files are sent.
        ASSERT_TRUE(uploader->listContentsAtPath(QString()).has_value()) << uploader->lastError().toStdString();
        ASSERT_EQ(qmtest::uploadTree(*uploader, local.path(), files, remoteRoot), files.size())
            << uploader->lastError().toStdString();
        EXPECT_EQ(qmtest::compareTrees(local.path(), files, server.root() + QLatin1Char('/') + remoteRoot), QString());
        // The reported bytes must add up to the size of the tree exactly; a part counted twice or
        // left out would show.
        EXPECT_EQ(delegate.bytes(), qmtest::treeSize(local.path(), files));
        EXPECT_EQ(delegate.zeroCounts(), 0);
        // Stops the test on a wrong count, as the checks below read the entry at index 2.
        ASSERT_EQ(delegate.ended().size(), files.size());
        // The folder as the caller gave it, the full local path.
        EXPECT_EQ(delegate.ended()[2].remoteFolder, remoteRoot + QStringLiteral("/a/b"));
        EXPECT_EQ(delegate.ended()[2].localPath, local.file(QStringLiteral("a/b/30001.bin")));
        // Existing folders count as made; nothing is ever deleted.
        EXPECT_TRUE(uploader->createDirectory(QStringLiteral("a"), remoteRoot));
        EXPECT_FALSE(uploader->deleteObjectAtPath(remoteRoot + QStringLiteral("/index.html")));
        // A second upload replaces the file.
        qmtest::writeFile(local.file(QStringLiteral("a/30000.bin")), "short now");
        // The new content is 9 bytes long. A longer remote file must lose its old tail and not
        // just be written over at its start, so the whole content is compared.
        ASSERT_TRUE(uploader->uploadFile(local.file(QStringLiteral("a/30000.bin")), remoteRoot + QStringLiteral("/a")));
        EXPECT_EQ(qmtest::readFile(server.root() + QLatin1Char('/') + remoteRoot + QStringLiteral("/a/30000.bin")),
                  QByteArray("short now"));
        const auto listing = uploader->listContentsAtPath(remoteRoot);
        ASSERT_TRUE(listing.has_value());
        // A space, a percent sign and a "#" have meanings of their own in a URL; the name must
        // still arrive on the server as it is spelled locally.
        EXPECT_TRUE(listing->contains(QStringLiteral("odd %41 name #1")));
        EXPECT_TRUE(uploader->objectExists(remoteRoot + QStringLiteral("/index.html"), false));
        EXPECT_FALSE(uploader->objectExists(remoteRoot + QStringLiteral("/missing.html"), false));
        // A local file that cannot be read leaves the live remote copy alone.
        const QString live = server.root() + QLatin1Char('/') + remoteRoot + QStringLiteral("/index.html");
        // Gives the remote file a text that no upload sent, so that an untouched file can be told
        // from one emptied or replaced.
        qmtest::writeFile(live, "live page");
        QFile::remove(local.file(QStringLiteral("index.html")));
        EXPECT_FALSE(uploader->uploadFile(local.file(QStringLiteral("index.html")), remoteRoot));
        EXPECT_EQ(qmtest::readFile(live), QByteArray("live page"));
        // index.html was removed and 30000.bin changed, so the tree is made anew before the next
        // root is compared with it.
        qmtest::makeUploadTree(local.path());
    }
    // One login serves a whole run only when the connection persists.
    if (GetParam() == Policy::Persistent)
        EXPECT_EQ(server.loginCount(), 2);
    else
        EXPECT_GT(server.loginCount(), 20);
}

TEST_P(QMCurlFTPUploaderServers, ServerRefusingPassiveModeIsServedInActiveMode)
{
    FTPTestServer server(FTPTestServer::Fault::RefusesPassive);
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    const QStringList files = qmtest::makeUploadTree(local.path());
    auto uploader = uploaderFor(server);
    // The count must be complete, so the file whose transfer met the refusal has to go through in
    // active mode too.
    ASSERT_EQ(qmtest::uploadTree(*uploader, local.path(), files, QStringLiteral("/site")), files.size())
        << uploader->lastError().toStdString();
    EXPECT_TRUE(uploader->fellBackToActiveMode());
    EXPECT_EQ(qmtest::compareTrees(local.path(), files, server.root() + QStringLiteral("/site")), QString());

    // With the passive flag clear, active mode is used from the start.
    auto active = uploaderFor(server);
    active->setPassiveMode(false);
    EXPECT_TRUE(active->uploadFile(local.file(files.last()), QStringLiteral("/")));
    // The flag reports a switch forced by the server. Here passive mode was off from the start,
    // nothing was refused, and it stays false.
    EXPECT_FALSE(active->fellBackToActiveMode());
}

// Each fault gives a clear error, no end report, and the password nowhere.
TEST_P(QMCurlFTPUploaderServers, FaultsFailWithClearErrors)
{
    struct Case {
        const char *name;
        FTPTestServer::Fault fault;
        qint64 faultBytes;
        // Owner is the regular user with the right password. The other values each change one
        // thing: the password, the user, the address or the spelling of the user name.
        enum { Owner, WrongPassword, ReadOnly, NoServer, LineBreakInName } account;
        const char *errorFragment;  // any of these, separated by "|"
        bool loggedIn;              // whether a listing of "" still works
        // Cases that leave this out send 200000 bytes, well above the 20000 in the fault column,
        // so data is still to come when the fault strikes.
        qint64 fileSize = 200000;
    };
    // The same fault can surface as a server reply or as a socket error, depending on which side
    // notices first, hence the alternatives in the error column.
    const Case cases[] = {
        {"wrong password", FTPTestServer::Fault::None, 0, Case::WrongPassword, "530|denied", false},
        {"disk full", FTPTestServer::Fault::DiskFull, 5000, Case::Owner, "426|space|Send failure", true},
        {"read-only user", FTPTestServer::Fault::None, 0, Case::ReadOnly, "550", true},
        {"data connection cut", FTPTestServer::Fault::CutData, 20000, Case::Owner, "426|reset|closed|Send|Recv|sending|receiving", true},
        // More than the socket buffers hold, so that the sender is held up.
        {"data no longer read", FTPTestServer::Fault::StallData, 20000, Case::Owner, "timed out|too slow|Timeout", true, 64 << 20},
        {"never greets", FTPTestServer::Fault::NeverGreets, 0, Case::Owner, "timed out|Timeout", false},
        {"nothing listening", FTPTestServer::Fault::None, 0, Case::NoServer, "connect", false},
        {"line break in the account name", FTPTestServer::Fault::None, 0, Case::LineBreakInName, "control character", false},
    };
    const QString file = local.file(QStringLiteral("big.bin"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile data(file);
        // resize() sets the length on the file itself, so the uploader finds the full size by path
        // although `data` is still open and nothing was written through it.
        ASSERT_TRUE(data.open(QIODevice::WriteOnly) && data.resize(c.fileSize));
        FTPTestServer server(c.fault, c.faultBytes);
        ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
        const qmtest::RefusingPort refusing;
        const QString address = c.account == Case::NoServer ? refusing.server() : server.server();
        // A line break ends an FTP command, so a name sent as it stands would turn the rest into a
        // command of its own that makes a folder.
        const QString user = c.account == Case::ReadOnly          ? server.readOnlyUser()
                             : c.account == Case::LineBreakInName ? server.user() + QStringLiteral("\r\nMKD injected")
                                                                  : server.user();
        const QString password = c.account == Case::WrongPassword ? QStringLiteral("not-the-password") : server.password();
        auto uploader = makeUploader(GetParam(), address, settings.defaults, user, password);
        qmtest::RecordingUploaderDelegate delegate;
        uploader->setDelegate(&delegate);

        EXPECT_FALSE(uploader->uploadFile(file, QStringLiteral("/")));
        // Read at once, because the operations further down may leave an error of their own.
        const QString error = uploader->lastError();
        bool named = false;
        // One matching alternative is enough, in any case of letters: "530|denied" accepts either
        // the reply code or the word.
        for (const QString &fragment : QString::fromLatin1(c.errorFragment).split(QLatin1Char('|')))
            named = named || error.contains(fragment, Qt::CaseInsensitive);
        EXPECT_TRUE(named) << error.toStdString();
        // In the wrong-password case this looks for the rejected password, which must not be shown
        // either.
        EXPECT_FALSE(error.contains(password));
        EXPECT_TRUE(delegate.ended().isEmpty());
        if (c.account == Case::ReadOnly) {
            // The read-only user can log in and list, but neither send a file nor make a folder.
            EXPECT_FALSE(uploader->createDirectory(QStringLiteral("new"), QStringLiteral("/")));
        }
        // Tells a failed transfer from a failed login: after a cut or stalled upload the same
        // uploader must still be able to list, while a bad account or a dead server gives no
        // value.
        EXPECT_EQ(uploader->listContentsAtPath(QString()).has_value(), c.loggedIn);
        // This folder would exist if the part of the user name after the line break had been
        // carried out.
        EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/injected")));
    }
}

TEST_P(QMCurlFTPUploaderServers, FolderThatCannotBeListedAfterLogin)
{
    FTPTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    auto uploader = uploaderFor(server);
    if (GetParam() == Policy::Persistent) {
        // The kept connection answers a missing folder with an empty list, so an empty result does
        // not prove that the folder exists.
        const auto listing = uploader->listContentsAtPath(QStringLiteral("missing"));
        ASSERT_TRUE(listing.has_value());
        EXPECT_TRUE(listing->isEmpty());
    } else {
        // The login itself works here. A failed login gives an empty optional under both policies,
        // so the exception stands for a folder that could not be listed.
        EXPECT_THROW(uploader->listContentsAtPath(QStringLiteral("missing")), platform::Exception);
    }
    // No name under "/" is the connection check; it makes nothing.
    EXPECT_TRUE(uploader->createDirectory(std::nullopt, QStringLiteral("/")));
    auto refused = makeUploader(GetParam(), server.server(), settings.defaults, server.user(), QStringLiteral("wrong"));
    // The persistent uploader has to log in for this check and reports the refusal. The
    // per-operation one answers true even with a wrong password, so under that policy only a
    // listing tells whether the account works.
    EXPECT_EQ(refused->createDirectory(std::nullopt, QStringLiteral("/")), GetParam() == Policy::PerOperation);
}

TEST_P(QMCurlFTPUploaderServers, DebugLogMasksThePassword)
{
    FTPTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    settings.defaults.setObject(true, QStringLiteral("FTPLoggingEnabled"));
    const QString file = local.file(QStringLiteral("page.html"));
    qmtest::writeFile(file, "<p>hello</p>");
    platform::LogCapture capture;
    {
        // The uploader ends with this scope, so whatever it logs while closing its connection is
        // captured before the lines are searched.
        auto uploader = uploaderFor(server);
        ASSERT_TRUE(uploader->uploadFile(file, QStringLiteral("/")));
    }
    // Shows that the login was logged at all; the search for the password below would also pass on
    // an empty log.
    EXPECT_TRUE(capture.contains(QStringLiteral("PASS ********")));
    // Sent under its temporary name, then put in place.
    EXPECT_TRUE(capture.contains(QStringLiteral("STOR .page.html.qmpart")));
    // Until this rename the final name keeps its old content, so a transfer that breaks off does
    // not touch the published page.
    EXPECT_TRUE(capture.contains(QStringLiteral("RNTO page.html")));
    for (const QString &line : capture.lines())
        EXPECT_FALSE(line.contains(server.password())) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Policies, QMCurlFTPUploaderServers, ::testing::Values(Policy::Persistent, Policy::PerOperation),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the text from PrintTo with its space would not do.
                             return info.param == Policy::Persistent ? std::string("Persistent") : std::string("PerOperation");
                         });

// The connection goes after uploads 1, n+1, 2n+1, ...: 7 uploads with n = 3 log in 3 times.
TEST(QMNcFTPUploaderServers, RecyclesTheConnectionAfterEveryNthUpload)
{
    FTPTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    TestDefaults settings;
    settings.defaults.setObject(qint64(3), QStringLiteral("FTPRecycleCount"));
    qmtest::TempDir local;
    auto uploader = makeUploader(Policy::Persistent, server.server(), settings.defaults, server.user(), server.password());
    for (int i = 1; i <= 7; ++i) {
        const QString file = local.file(QStringLiteral("f%1.txt").arg(i));
        qmtest::writeFile(file, QByteArray::number(i));
        ASSERT_TRUE(uploader->uploadFile(file, QStringLiteral("/")));
        // The first login serves upload 1, the second uploads 2 to 4 and the third uploads 5 to 7.
        // Each group ends with the connection closed.
        if (i == 1 || i == 4 || i == 7)
            EXPECT_FALSE(uploader->isConnected()) << i;
        else
            EXPECT_TRUE(uploader->isConnected()) << i;
    }
    EXPECT_EQ(server.loginCount(), 3);
    // Still known although the connection was closed after upload 7.
    EXPECT_EQ(uploader->loginRoot(), QStringLiteral("/"));
}

// Files going into the folder of the previous one need no CWD on a kept connection.
TEST(QMNcFTPUploaderServers, ReusesItsWorkingFolder)
{
    FTPTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    TestDefaults settings;
    settings.defaults.setObject(true, QStringLiteral("FTPLoggingEnabled"));
    qmtest::TempDir local;
    auto uploader = makeUploader(Policy::Persistent, server.server(), settings.defaults, server.user(), server.password());
    ASSERT_TRUE(uploader->createDirectory(QStringLiteral("pages"), QStringLiteral("/site")));
    ASSERT_TRUE(uploader->createDirectory(QStringLiteral("other"), QStringLiteral("/site")));
    // Starts after both folders are made, so that folder changes needed for making them are not
    // counted.
    platform::LogCapture capture;
    for (int i = 1; i <= 4; ++i) {
        const QString file = local.file(QStringLiteral("p%1.html").arg(i));
        qmtest::writeFile(file, QByteArray::number(i));
        ASSERT_TRUE(uploader->uploadFile(file, QStringLiteral("/site/pages")));
    }
    int changes = 0;
    // The "> " belongs to the pattern, so only the command as sent counts and not a line that
    // mentions CWD elsewhere.
    for (const QString &line : capture.lines())
        changes += line.contains(QLatin1String("> CWD ")) ? 1 : 0;
    // The first upload changes into /site/pages and the next three find the connection already
    // there.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(server.loginCount(), 1);
}

TEST(QMCurlSupport, DebugLinesNeverShowSecrets)
{
    // The line end is dropped. FTP commands may be written in either case, so the lower-case form
    // below has to be masked as well.
    EXPECT_EQ(QMCurl::maskedLine("PASS s3cret\r\n"), QStringLiteral("PASS ********"));
    EXPECT_EQ(QMCurl::maskedLine("pass s3cret"), QStringLiteral("PASS ********"));
    // The whole value goes, since Basic credentials are merely encoded and can be turned back into
    // name and password.
    EXPECT_EQ(QMCurl::maskedLine("Authorization: Basic dXNlcjpzM2NyZXQ="), QStringLiteral("Authorization: ********"));
    EXPECT_EQ(QMCurl::maskedLine("USER alice"), QStringLiteral("USER alice"));
}

TEST(QMCurlSupport, PathsAreEscapedComponentByComponent)
{
    const auto text = [](const QString &path, bool folder) {
        QMCurl::UrlHandle url = QMCurl::makeUrl("ftp", QStringLiteral("example.org"), 2121, path, folder);
        // libcurl may write escapes in either case.
        return url ? QMCurl::urlText(url.get()).toLower() : QStringLiteral("(none)");
    };
    EXPECT_EQ(text(QString(), true), QStringLiteral("ftp://example.org:2121/"));
    // An FTP path starts at the login folder, so an absolute one needs its first slash escaped as
    // %2f. Left plain it would mean a folder below the login folder.
    EXPECT_EQ(text(QStringLiteral("/"), true), QStringLiteral("ftp://example.org:2121/%2f/"));
    // The doubled slash leaves no empty component, and without the folder flag there is no closing
    // slash.
    EXPECT_EQ(text(QStringLiteral("/pub//docs"), false), QStringLiteral("ftp://example.org:2121/%2fpub/docs"));
    // The percent sign itself is escaped, so "%41" travels as "%2541" and decodes to "%41" again,
    // not to "A".
    EXPECT_EQ(text(QStringLiteral("odd %41 #1/a?b"), true), QStringLiteral("ftp://example.org:2121/odd%20%2541%20%231/a%3fb/"));
    // "@" and "/" would end the host part early, so such a host gives no URL at all. An IPv6
    // address in brackets is accepted.
    EXPECT_EQ(QMCurl::makeUrl("ftp", QStringLiteral("ex@mple/x"), 21, QString(), true), nullptr);
    EXPECT_NE(QMCurl::makeUrl("ftp", QStringLiteral("[::1]"), 21, QString(), true), nullptr);
}

}  // namespace
