// The online-disk uploader against Apache's mod_dav on 127.0.0.1.
#include "QMDotMacUploader.h"
#include "QMOnlineDisk.h"
#include "UploaderTestSupport.h"

#include "PublishingTestSupport.h"
#include "WebDAVTestServers.h"

#include "Platform/Log.h"

#include <gtest/gtest.h>

namespace {

// Records the uploader's reports in order, one line each.
class ReportLog : public QMUploaderDelegate {
public:
    void uploadDidStart(const QStringList &paths) override { add(QStringLiteral("start %1").arg(paths.size())); }
    void uploadDidEnd(bool ok) override
    {
        add(ok ? QStringLiteral("end ok") : QStringLiteral("end failed"));
        ended = true;
    }
    void uploadPageDidStart(const QString &relative, const QString &root) override
    {
        add(QStringLiteral("page %1%2").arg(relative, root.isEmpty() ? QStringLiteral(" (no local root)") : QString()));
        if (onPageStart)
            onPageStart(relative);
    }
    void uploadPageDidEnd(const QString &relative, const QString &) override { add(QStringLiteral("done ") + relative); }
    void uploadFileDidEnd(const QString &remote, const QString &local) override
    {
        add(QStringLiteral("file %1 <- %2").arg(remote, QFileInfo(local).fileName()));
    }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::atomic<bool> ended{false};
    std::function<void(const QString &)> onPageStart;

private:
    void add(const QString &line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    }
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

struct DotMacUploaderServers : ::testing::Test {
    pubtest::Environment env;  // scripted alerts answer the error reports
    qmtest::TempDir local;
    qmtest::WebDAVTestServer server;

    std::shared_ptr<QMOnlineDisk> disk(const QString &password = QString()) const
    {
        QMUploaderSettings settings;
        settings.connectionTimeout = 5;
        settings.controlTimeout = 10;
        settings.transferTimeout = 10;
        return std::make_shared<QMOnlineDisk>(
            QMOnlineDiskAccount{server.diskURL(), server.member(), password.isNull() ? server.password() : password},
            settings);
    }
    bool run(QMDotMacUploader &uploader, ReportLog &log, const QStringList &files, const QString &remoteRoot,
             bool deleteFirst = false)
    {
        uploader.setDelegate(&log);
        uploader.uploadFiles(files, local.path(), remoteRoot, deleteFirst);
        const bool ended = qmtest::waitUntil([&] { return log.ended.load() && !uploader.isRunning(); });
        uploader.join();
        return ended;
    }
};

}  // namespace

TEST_F(DotMacUploaderServers, ATreeGoesIntoMissingFoldersByteForByteWithReportsInOrder)
{
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    const QStringList files = qmtest::makeUploadTree(local.path());
    QMDotMacUploader uploader(disk());
    ReportLog log;
    ASSERT_TRUE(run(uploader, log, files, QStringLiteral("/Sites/my site")));
    EXPECT_EQ(qmtest::compareTrees(local.path(), files, server.root() + "/Sites/my site"), QString());
    const QStringList lines = log.lines();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.first(), "start 5");
    EXPECT_EQ(lines[1], "page /Sites/my site (no local root)");
    EXPECT_EQ(lines[2], "done /Sites/my site");
    EXPECT_EQ(lines.mid(3, 3), QStringList({"page index.html", "file /Sites/my site/index.html <- index.html",
                                            "done index.html"}));
    EXPECT_EQ(lines.last(), "end ok");
    EXPECT_EQ(lines.size(), 3 + 3 * files.size() + 1);

    // Each request is one PUT per file or one PROPFIND/MKCOL per folder seen: no
    // DELETE, and a folder known to exist is not asked about again.
    const QStringList requests = server.requests();
    EXPECT_EQ(requests.filter(QStringLiteral("DELETE")).size(), 0);
    EXPECT_EQ(requests.filter(QStringLiteral("PUT")).size(), files.size());
    EXPECT_EQ(requests.filter(QStringLiteral("MKCOL")).size(), 5);  // Sites, my site, a, a/b, odd...
    EXPECT_LE(requests.filter(QStringLiteral("PROPFIND")).size(), 6);
}

TEST_F(DotMacUploaderServers, ASecondUploadReplacesFilesAndDeleteFirstEmptiesTheSiteFolder)
{
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    const QStringList files = qmtest::makeUploadTree(local.path());
    {
        QMDotMacUploader uploader(disk());
        ReportLog log;
        ASSERT_TRUE(run(uploader, log, files, QStringLiteral("/Sites/site")));
    }
    qmtest::writeFile(server.root() + "/Sites/site/stale.html", "old");  // left by an older site
    qmtest::makeUploadTree(local.path());                                // new bytes, same names
    for (bool deleteFirst : {false, true}) {
        SCOPED_TRACE(deleteFirst ? "delete first" : "replace");
        QMDotMacUploader uploader(disk());
        ReportLog log;
        ASSERT_TRUE(run(uploader, log, files, QStringLiteral("/Sites/site"), deleteFirst));
        EXPECT_EQ(log.lines().last(), "end ok");
        EXPECT_EQ(qmtest::compareTrees(local.path(), files, server.root() + "/Sites/site"), QString());
        EXPECT_EQ(QFileInfo::exists(server.root() + "/Sites/site/stale.html"), !deleteFirst);
    }
    // Deleting first where nothing is there deletes nothing.
    QMDotMacUploader uploader(disk());
    ReportLog log;
    ASSERT_TRUE(run(uploader, log, files, QStringLiteral("/Sites/new"), true));
    EXPECT_EQ(log.lines().last(), "end ok");
    EXPECT_EQ(server.requests().filter(QStringLiteral("DELETE /disk/Sites/new")).size(), 0);
}

TEST_F(DotMacUploaderServers, CancellingDuringTheThirdOfTenFilesFinishesItAndSendsNoMore)
{
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    QStringList files;
    for (int i = 0; i < 10; ++i) {
        files.append(QStringLiteral("f%1.html").arg(i));
        qmtest::writeFile(local.file(files.last()), QByteArray(100, char('a' + i)));
    }
    QMDotMacUploader uploader(disk());
    ReportLog log;
    log.onPageStart = [&](const QString &relative) {
        if (relative == QLatin1String("f2.html"))
            uploader.cancel();
    };
    ASSERT_TRUE(run(uploader, log, files, QStringLiteral("/Sites/c")));
    const QStringList lines = log.lines();
    EXPECT_EQ(lines.last(), "end failed");
    EXPECT_TRUE(lines.contains("done f2.html"));
    EXPECT_FALSE(lines.contains("page f3.html"));
    EXPECT_TRUE(QFileInfo::exists(server.root() + "/Sites/c/f2.html"));
    EXPECT_FALSE(QFileInfo::exists(server.root() + "/Sites/c/f3.html"));
}

TEST_F(DotMacUploaderServers, AnswersOfTheDiskMapToTheirErrorTypes)
{
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    qmtest::writeFile(local.file("a.html"), "a");
    EXPECT_EQ(disk()->validateCredentials(), 1);
    EXPECT_EQ(disk(QStringLiteral("wrong"))->validateCredentials(), QMOnlineDisk::kInvalidUserName);
    qmtest::RefusingPort closed;
    QMOnlineDisk unreachable(QMOnlineDiskAccount{QStringLiteral("http://127.0.0.1:%1/disk").arg(closed.port()),
                                                 QStringLiteral("m"), QStringLiteral("p")},
                             QMUploaderSettings{});
    EXPECT_EQ(unreachable.validateCredentials(), QMOnlineDisk::kNetworkError);

    auto d = disk();
    EXPECT_EQ(d->kindAt(QStringLiteral("/nothing")), QMOnlineDisk::Kind::Absent);
    EXPECT_EQ(d->kindAt(QStringLiteral("/readonly")), QMOnlineDisk::Kind::Collection);
    const auto readOnly = d->put(local.file("a.html"), QStringLiteral("/readonly/a.html"));
    EXPECT_FALSE(readOnly.successful);
    EXPECT_EQ(readOnly.httpStatus, 403);
    EXPECT_EQ(readOnly.errorType, QMOnlineDisk::kUnknownError);
    const auto noParent = d->put(local.file("a.html"), QStringLiteral("/missing/a.html"));
    EXPECT_EQ(noParent.httpStatus, 409);
    ASSERT_TRUE(d->put(local.file("a.html"), QStringLiteral("/a.html")).successful);
    EXPECT_EQ(d->kindAt(QStringLiteral("/a.html")), QMOnlineDisk::Kind::File);
    // Apache tells no quota: unknown, and not a failure.
    QMOnlineDiskTransaction t;
    EXPECT_FALSE(d->quota(&t).has_value());
    EXPECT_TRUE(t.successful);
}

TEST_F(DotMacUploaderServers, WithDebugLoggingNeitherThePasswordNorTheAuthorizationHeaderIsLogged)
{
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    const QStringList files = qmtest::makeUploadTree(local.path());
    QMUploaderSettings settings;
    settings.loggingEnabled = true;
    platform::LogCapture capture;
    QMDotMacUploader uploader(std::make_shared<QMOnlineDisk>(
        QMOnlineDiskAccount{server.diskURL(), server.member(), server.password()}, settings));
    ReportLog log;
    ASSERT_TRUE(run(uploader, log, files, QStringLiteral("/Sites/logged")));
    EXPECT_EQ(log.lines().last(), "end ok");
    const QStringList lines = capture.lines();
    EXPECT_FALSE(lines.filter(QStringLiteral("Authorization: ********")).isEmpty());
    const QString basic = QString::fromLatin1((server.member() + ":" + server.password()).toUtf8().toBase64());
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(server.password())) << line.toStdString();
        EXPECT_FALSE(line.contains(basic)) << line.toStdString();
    }
}
