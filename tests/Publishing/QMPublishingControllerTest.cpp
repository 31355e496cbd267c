/*
 * Runs the publishing controller through whole publishes against a scripted FTP server whose
 * remote root is a local folder, then checks the files that arrived, the page states, the alerts
 * and the keyring. The fixture supplies a three-page site and a controller already set up for an
 * FTP account. A typical test writes an export, marks pages changed and calls publish, which
 * returns once the run has ended. The script object is shared by the runs of a test, so its
 * counters, failure point and hook have to be reset between them.
 */
#include "PublishingTestSupport.h"

#include "QMKeychain.h"
#include "QMPageAttributes.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/UserDefaults.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <functional>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pubtest;

namespace {

// Expected texts pass through the same lookup as the displayed ones, so the checks depend on
// string keys and not on wording.
QString L(const QString &key) { return QMPublishingStrings::localized(key); }

const QString kServer = QStringLiteral("ftp.example.com");
const QString kUser = QStringLiteral("webmaster");

// Members are destroyed in reverse order of declaration, so the controller goes before the site
// and the scripted environment it works with. Keep it last.
struct PublishingController : ::testing::Test {
    Environment env;
    qmtest::TempDir dir;
    Site site{3};
    std::unique_ptr<QMPublishingController> controller;

    void SetUp() override
    {
        site.exportFolder = dir.file(QStringLiteral("QMPublishing"));
        env.script->remoteRoot = dir.file(QStringLiteral("server"));
        QDir().mkpath(env.script->remoteRoot);
        // The password is stored before the settings name the account, and the settings do not
        // carry it; the first test checks that the publisher still ends up with it.
        QMKeychain::addInternetPassword(QStringLiteral("pässwörd"), kServer, kUser, kSecProtocolTypeFTP);
        controller = std::make_unique<QMPublishingController>(site);
        controller->setPublishingSettings(ftpSettings(kServer, kUser, QStringLiteral("/site")));
    }
    // Looks the publisher up on each call, so it follows the controller's current one. It may be
    // used only while the controller exists and its publisher is the FTP one, because the cast
    // gives null for another type.
    QMFTPPublisher &ftp() { return *qobject_cast<QMFTPPublisher *>(controller->publisher()); }
    QStringList published() const
    {
        QStringList ids;
        for (const QMPagePtr &page : site.pages)
            if (isPublished(*page))
                ids.append(page->uniqueID());
        return ids;
    }
    QStringList changed() const
    {
        QStringList ids;
        for (const QMPagePtr &page : site.pages)
            if (page->attributes()->changed())
                ids.append(page->uniqueID());
        return ids;
    }
    QString lastAlert() const
    {
        // Alerts pile up during a test, so this takes the newest and gives it as title, colon,
        // message; with none shown the result is empty.
        const auto shown = env.alerts->shown();
        return shown.empty() ? QString() : shown.back().title + QStringLiteral(": ") + shown.back().message;
    }
};

}  // namespace

TEST_F(PublishingController, APublishSendsTheSiteAndMarksEachCompletedPagePublished)
{
    site.writeWholeExport(1);
    site.markAllChanged(true);
    EXPECT_EQ(ftp().password(), QStringLiteral("pässwörd"));  // from the keyring, not the settings
    ASSERT_TRUE(publish(site, *controller, site.pages));
    // filesBelow gives paths relative to its folder, so the two lists can be compared directly
    // although the roots differ.
    EXPECT_EQ(filesBelow(env.script->remoteRoot + "/site"), filesBelow(site.exportFolder));
    EXPECT_EQ(published(), QStringList({"page0", "page1", "page2"}));
    EXPECT_TRUE(changed().isEmpty());
    EXPECT_TRUE(site.document->publishSettingsConfigured());
    EXPECT_EQ(site.requests.size(), 1);
    EXPECT_EQ(site.requests[0].value("path").toString(), QStringLiteral("/site"));
    EXPECT_EQ(site.requests[0].value("pages").toList().size(), 3);
    EXPECT_EQ(ftp().uploaded(), ftp().required());
    EXPECT_TRUE(env.alerts->shown().empty()) << lastAlert().toStdString();

    // Nothing changed: nothing is sent and the user is told so.
    env.script->uploads = 0;
    // No page is marked changed any more, yet publish still returns true: having nothing to send
    // ends the run with a notice, not as a failure.
    ASSERT_TRUE(publish(site, *controller, site.pages));
    EXPECT_EQ(env.script->uploads.load(), 0);
    EXPECT_EQ(env.alerts->shown().back().title, QStringLiteral("No Files to Publish"));
}

TEST_F(PublishingController, AFailedOrCancelledUploadMarksOnlyTheCompletedPagesAndTheNextPublishSendsTheRest)
{
    // Files go out page by page, two for each: index.html, then photo.jpg. Failing the 4th upload
    // leaves page1 with one file of its two; cancelling during the 2nd lets that file finish,
    // which completes page0. Both cases therefore end with page0 alone published.
    struct Case {
        const char *name;
        int failAt;         // the upload that fails, 1-based (page1/photo.jpg is the 4th)
        int cancelAt;       // the upload during which the user cancels
        const char *alert;  // what the user is told
    } cases[] = {
        {"a file refused by the server", 4, -1, "FTPPublishingError:FailedToUploadFile 'page1/photo.jpg' (452"},
        {"cancelled during the second file", -1, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Site fresh(3);
        fresh.exportFolder = site.exportFolder;
        // The cases share one export folder and one server folder, so both are emptied before the
        // export is written again.
        QDir(site.exportFolder).removeRecursively();
        QDir(env.script->remoteRoot).removeRecursively();
        fresh.writeWholeExport(1);
        fresh.markAllChanged(true);
        QMPublishingController publisher(fresh);
        publisher.setPublishingSettings(ftpSettings(kServer, kUser, QStringLiteral("/site")));
        env.script->failAtUpload = c.failAt;
        env.script->uploads = 0;
        // The hook runs before the upload is counted: during the second file the counter still
        // reads 1, and 1 + 1 matches a cancelAt of 2. With -1 it never matches. Waiting for the
        // main thread holds the file back until the cancel has been handled, so the cancel cannot
        // arrive late.
        env.script->beforeUpload = [&, cancelAt = c.cancelAt](const QString &) {
            if (env.script->uploads.load() + 1 == cancelAt)
                platform::MainThread::invokeAndWait([&] { publisher.onCancelButton(); });
        };
        // The alert list carries over from the previous case, so the checks below count from here.
        const size_t alertsBefore = env.alerts->shown().size();
        ASSERT_TRUE(publish(fresh, publisher, fresh.pages));
        // The hook refers to this iteration's publisher, while the script outlives it.
        env.script->beforeUpload = nullptr;

        QStringList done, stillChanged;
        for (const QMPagePtr &page : fresh.pages) {
            if (isPublished(*page))
                done.append(page->uniqueID());
            if (page->attributes()->changed())
                stillChanged.append(page->uniqueID());
        }
        EXPECT_EQ(done, QStringList{"page0"});
        EXPECT_EQ(stillChanged, QStringList({"page1", "page2"}));
        // Only a page that reached the server runs its plug-in's after-publishing actions.
        const auto postPublishCalls = [&](int index) {
            // Reads the counter at the time of the call, so one lambda serves both checks: 1, 0, 0
            // after the broken run and 1, 1, 1 after the next, where page0 must not have run its
            // actions a second time.
            return std::dynamic_pointer_cast<TestPagePlugin>(fresh.page(index)->plugin())->postPublishCalls;
        };
        EXPECT_EQ(QList<int>({postPublishCalls(0), postPublishCalls(1), postPublishCalls(2)}), QList<int>({1, 0, 0}));
        // One completed page is not enough; a run that was broken off does not confirm the
        // settings.
        EXPECT_FALSE(fresh.document->publishSettingsConfigured());
        const auto shown = env.alerts->shown();
        // An empty text means that no alert may appear: the user who cancels is not told about it.
        if (*c.alert) {
            ASSERT_EQ(shown.size(), alertsBefore + 1);
            // The colon separates the title key from the message. The message's first word,
            // FailedToUploadFile, is a key as well and is looked up, while the rest, from
            // 'page1/photo.jpg' on, is taken literally. Only the start is compared, so the wording
            // after the server's 452 is left open.
            const QStringList parts = QString::fromLatin1(c.alert).split(QLatin1Char(':'));
            const QString expected = L(parts[0]) + ": " + L(parts[1].section(' ', 0, 0)) + " " + parts[1].section(' ', 1);
            EXPECT_TRUE((shown.back().title + ": " + shown.back().message).startsWith(expected))
                << (shown.back().title + ": " + shown.back().message).toStdString();
        } else {
            EXPECT_EQ(shown.size(), alertsBefore);
        }

        // The next publish of the changed pages sends exactly what did not complete.
        env.script->failAtUpload = -1;
        env.script->uploaded.clear();
        ASSERT_TRUE(publish(fresh, publisher, {fresh.page(1), fresh.page(2)}));
        // In the first case page1/index.html had already arrived, but it is sent again because
        // page1 as a whole did not complete.
        EXPECT_EQ(env.script->uploaded, QStringList({"/site/page1/index.html", "/site/page1/photo.jpg",
                                                     "/site/page2/index.html", "/site/page2/photo.jpg"}));
        for (const QMPagePtr &page : fresh.pages) {
            EXPECT_TRUE(isPublished(*page)) << page->uniqueID().toStdString();
            EXPECT_FALSE(page->attributes()->changed()) << page->uniqueID().toStdString();
        }
        EXPECT_EQ(QList<int>({postPublishCalls(0), postPublishCalls(1), postPublishCalls(2)}), QList<int>({1, 1, 1}));
    }
}

// The bar counts a file's bytes only while the file may still arrive: a failed
// file takes back what it had reported.
TEST_F(PublishingController, ProgressCountsOnlyTheBytesOfFilesThatArrived)
{
    site.writeWholeExport(1);
    struct Case {
        const char *name;
        int failAt;  // 1-based; -1: none
    } cases[] = {{"every file arrives", -1}, {"the first file fails", 1}, {"the fourth file fails", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, the manifests of an earlier case would match the unchanged export and
        // its files would not be sent again, even with the pages marked changed.
        site.performClearPublishingCache();
        site.markAllChanged(true);
        env.script->failAtUpload = c.failAt;
        env.script->uploads = 0;
        env.script->uploaded.clear();
        ASSERT_TRUE(publish(site, *controller, site.pages));
        quint64 arrived = 0;
        for (const QString &path : env.script->uploaded)
            arrived += quint64(QFileInfo(env.script->remoteRoot + path).size());
        // Three pages of two files make 6. A failure ends the run, so failing the 1st leaves 0
        // files and failing the 4th leaves 3.
        EXPECT_EQ(env.script->uploaded.size(), c.failAt < 0 ? 6 : c.failAt - 1);
        EXPECT_EQ(ftp().uploaded(), arrived);
        // The required total is the size of the whole export in all three cases; a failure lowers
        // what was uploaded, not what was needed.
        quint64 all = 0;
        for (const QString &path : filesBelow(site.exportFolder))
            all += quint64(QFileInfo(site.exportFolder + "/" + path).size());
        EXPECT_EQ(ftp().required(), all);
    }
}

// Stored manifests record where they were published; a publish to any other place
// sends the whole site, whatever is marked changed.
TEST_F(PublishingController, APublishToAnotherDestinationSendsTheWholeSite)
{
    struct Case {
        const char *name;
        // Alters the destination after the first publish. The site is passed too because the last
        // case edits stored manifests and leaves the publisher alone.
        std::function<void(QMFTPPublisher &, Site &)> move;
    } cases[] = {
        {"another remote folder", [](QMFTPPublisher &ftp, Site &) { ftp.setPath(QStringLiteral("/moved")); }},
        {"another server", [](QMFTPPublisher &ftp, Site &) { ftp.setServer(QStringLiteral("ftp.example.org")); }},
        {"another port", [](QMFTPPublisher &ftp, Site &) { ftp.setServer(kServer + QStringLiteral(":2121")); }},
        {"another account", [](QMFTPPublisher &ftp, Site &) { ftp.setUser(QStringLiteral("someone")); }},
        {"SFTP instead of FTP", [](QMFTPPublisher &ftp, Site &) { ftp.setSftp(true); }},
        // Stored before destinations were recorded: where they went is unknown.
        {"manifests without a destination", [](QMFTPPublisher &, Site &fresh) {
             for (const QMPagePtr &page : fresh.pages) {
                 // This map is a copy, so the page sees the removal only through setManifest. The
                 // other entries stay, which leaves the missing destination as the one reason to
                 // send everything.
                 QVariantMap manifest = *page->manifest();
                 manifest.remove(QStringLiteral("Destination"));
                 page->setManifest(manifest);
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Site fresh(3);
        fresh.exportFolder = site.exportFolder;
        QDir(env.script->remoteRoot).removeRecursively();
        fresh.writeWholeExport(1);
        fresh.markAllChanged(true);
        QMPublishingController publisher(fresh);
        publisher.setPublishingSettings(ftpSettings(kServer, kUser, QStringLiteral("/site")));
        ASSERT_TRUE(publish(fresh, publisher, fresh.pages));
        // Marks page1 alone as changed and asks for that page alone, without touching its exported
        // files. At a known destination this sends nothing, so any upload after the move comes
        // from the change of place.
        const auto republishPage1 = [&] {
            env.script->uploaded.clear();
            fresh.page(1)->attributes()->setChanged(true);
            return publish(fresh, publisher, {fresh.page(1)});
        };
        ASSERT_TRUE(republishPage1());
        EXPECT_TRUE(env.script->uploaded.isEmpty());  // published there already

        c.move(*qobject_cast<QMFTPPublisher *>(publisher.publisher()), fresh);
        ASSERT_TRUE(republishPage1());
        EXPECT_TRUE(fresh.requests.back().value("forcePublishAllPages").toBool());
        // All 6 files go out although one page was requested. In the cases that stay in /site the
        // first publish has already put the files there, so this count, not the comparison of
        // folders below, proves that they were sent again.
        EXPECT_EQ(env.script->uploaded.size(), 6);
        // Read after the move: /moved in the first case, /site in the others.
        const QString folder = publisher.publisher()->path();
        EXPECT_EQ(filesBelow(env.script->remoteRoot + folder), filesBelow(fresh.exportFolder));
        EXPECT_EQ(publishedPages(*fresh.document).size(), 3);

        // The new place is recorded: nothing more to send there.
        ASSERT_TRUE(republishPage1());
        EXPECT_TRUE(env.script->uploaded.isEmpty());
    }
}

TEST_F(PublishingController, PublishingOneDocumentLeavesAnotherOpenDocumentAlone)
{
    Site other(3, QStringLiteral("FFFFFFFF-0000-4000-8000-000000000002"));
    other.exportFolder = dir.file(QStringLiteral("OtherPublishing"));
    other.markAllChanged(true);
    // A second live controller, so that any publishing result not limited to its own document
    // would show up in the other site's pages or manifests.
    QMPublishingController otherController(other);

    site.writeWholeExport(1);
    site.markAllChanged(true);
    ASSERT_TRUE(publish(site, *controller, site.pages));
    EXPECT_EQ(published().size(), 3);
    for (const QMPagePtr &page : other.pages) {
        EXPECT_FALSE(isPublished(*page));
        EXPECT_TRUE(page->attributes()->changed());
    }
    EXPECT_TRUE(other.document->model().documentManifests().isEmpty());
}

TEST_F(PublishingController, ReadingSettingsNeverWritesTheKeyringAndOnlyTheUsersCommitsDo)
{
    // Another document keeps the same account without saving its password.
    Site other(1);
    // Both counts are taken before the reader exists, so creating it, giving it settings, reading
    // them back and hiding it must all leave the other document unedited.
    const qint64 otherBefore = other.document->changeCount();
    const qint64 before = site.document->changeCount();
    QMPublishingController reader(other);
    reader.setPublishingSettings(ftpSettings(kServer, kUser, QStringLiteral("/x"), false, false));
    const QVariantMap read = reader.publishingSettings();
    EXPECT_FALSE(read.value("settings").toMap().contains("password"));
    // The exact count makes this check fail when a setting is added or dropped without being
    // considered here.
    EXPECT_EQ(read.value("settings").toMap().size(), 11);
    reader.hide();  // no sheet was shown: nothing committed
    EXPECT_EQ(QMKeychain::findInternetPasswordForAccount(kUser, kServer, kSecProtocolTypeFTP),
              QStringLiteral("pässwörd"));

    // The user clears the flag on the sheet and closes it: now the item goes.
    controller->showSheetForDocument(site, {});
    // Clearing the flag alone does not remove the item; hiding a sheet that was shown commits it.
    // The reader above was hidden without a sheet and so left the same item in place.
    ftp().setSaveInKeychain(false);
    controller->hide();
    EXPECT_EQ(QMKeychain::findInternetPasswordForAccount(kUser, kServer, kSecProtocolTypeFTP), std::nullopt);
    // Taking settings is no edit; changing one on the sheet is.
    EXPECT_EQ(other.document->changeCount(), otherBefore);
    EXPECT_GT(site.document->changeCount(), before);
}

TEST_F(PublishingController, EachRemoteFolderIsRequestedOncePerRun)
{
    // A request is logged as the name and the folder it is made in. An absolute root is walked
    // from "/", so /pub/docs needs pub, docs and then page0; a relative one starts from the empty
    // path. The lists must match in full and in order, so a folder requested twice fails the test.
    struct Case {
        QString root;
        QStringList expected;
    } cases[] = {
        {"/pub/docs", {"pub in \"/\"", "docs in \"/pub\"", "page0 in \"/pub/docs\""}},
        {"docs", {"docs in \"\"", "page0 in \"docs\""}},
        {"/", {"- in \"/\"", "page0 in \"/\""}},
    };
    site.writeWholeExport(1, 1);
    for (const Case &c : cases) {
        controller->setPublishingSettings(QVariantMap());
        auto settings = ftpSettings(kServer, kUser, c.root);
        // A new site for each root has no manifests, so its page has to be sent and its folder
        // requested.
        Site fresh(1);
        fresh.exportFolder = site.exportFolder;
        QMPublishingController publisher(fresh);
        publisher.setPublishingSettings(settings);
        env.script->directoryRequests.clear();
        ASSERT_TRUE(publish(fresh, publisher));
        EXPECT_EQ(env.script->directoryRequests, c.expected) << c.root.toStdString();
    }
}

TEST_F(PublishingController, TheLoginTestReportsARefusedLoginAndConfiguresOnSuccess)
{
    controller->setPublishMode(QMPublishingControl::kSettingsMode);
    controller->showSheetForDocument(site, {});
    env.script->refuseLogin = true;
    controller->onDefaultButton();
    // The button only starts the login. The test waits for the end of the run and for the alert,
    // since the checks below need both.
    ASSERT_TRUE(qmtest::waitUntil([&] { return !ftp().isRunning() && !env.alerts->shown().empty(); }));
    EXPECT_EQ(lastAlert(), L("FTPLoginFailed") + ": " + L("CouldntConnect"));
    EXPECT_FALSE(site.document->publishSettingsConfigured());

    env.script->refuseLogin = false;
    controller->prepareToPublishDocument(site, {}, true);
    controller->onDefaultButton();
    ASSERT_TRUE(qmtest::waitUntil([&] { return site.document->publishSettingsConfigured(); }));
    // Nothing in the test hides the sheet: a successful login closes it.
    EXPECT_FALSE(controller->sheet().isOnScreen());
    EXPECT_TRUE(controller->areSettingsConfigured());
}

TEST(FTPPublisher, SettingsThatCannotPublishAreRefusedWithTheirReason)
{
    // An exclamation mark is refused in the last path component but passes in an earlier one.
    // Inside a name, a tab is reported against the name and a space against the path. A missing
    // password is accepted for SFTP but not for plain FTP, and an anonymous login needs neither
    // user nor password.
    struct Case {
        QString path, server, user, password;
        bool anonymous, sftp;
        const char *failure;  // "" passes
    } cases[] = {
        {"site", "h", "u", "p", false, false, ""},
        {"a!b/site", "h", "u", "p", false, false, ""},
        {"site!", "h", "u", "p", false, false, "InvalidSiteName"},
        {" site\t", "h", "u", "p", false, false, ""},  // trimmed at both ends
        {"my\tsite", "h", "u", "p", false, false, "InvalidSiteName"},
        {"my site", "h", "u", "p", false, false, "InvalidSitePath"},
        {"site", "", "u", "p", false, false, "InvalidFTPServer"},
        {"site", "h", "", "", true, false, ""},
        {"site", "h", "", "p", false, false, "InvalidFTPCredentials"},
        {"site", "h", "u", "", false, true, ""},
        {"site", "h", "u", "", false, false, "InvalidFTPCredentials"},
    };
    for (const Case &c : cases) {
        QMFTPPublisher publisher(nullptr);
        publisher.setPath(c.path);
        publisher.setServer(c.server);
        publisher.setUser(c.user);
        publisher.setPassword(c.password);
        publisher.setAnonymous(c.anonymous);
        publisher.setSftp(c.sftp);
        QString failure;
        try {
            publisher.validate();
            // Reached only when the settings pass. Exported files may have spaces in their names,
            // unlike the site path.
            publisher.validateFiles({"index.html", "sub dir/with space.html"}, "/tmp");
        } catch (const platform::Exception &error) {
            failure = error.name();
        }
        // The exception's name is the localized text, so the expected key is looked up first; an
        // empty result means that nothing was thrown.
        EXPECT_EQ(failure, *c.failure ? L(c.failure) : QString()) << c.path.toStdString() << " " << c.server.toStdString();
    }
}

TEST_F(PublishingController, ClosingTheDocumentDuringAnUploadCancelsAndWaitsWhileTheWindowKeepsWorking)
{
    site.writeWholeExport(1);
    std::atomic<bool> uploading{false};
    env.script->beforeUpload = [&](const QString &) {
        // Reports that a file is under way and then holds it for 100 ms, so that the controller is
        // destroyed in the middle of an upload.
        uploading = true;
        QThread::msleep(100);
    };
    // The steps are taken one by one because publish would return only after the run, and the
    // document has to close during it.
    controller->setPublishMode(QMPublishingControl::kPublishMode);
    controller->prepareToPublishDocument(site, {}, false);
    controller->onDefaultButton();
    controller->publishExportComplete(site.exportFolder, true);
    ASSERT_TRUE(controller->isPublishing());
    ASSERT_TRUE(qmtest::waitUntil([&] { return uploading.load(); }));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A 5 ms timer fires many times within the 100 ms hold, but only if the destructor keeps
    // serving events while it waits for the upload.
    timer.start(5);
    controller.reset();  // as closing the document does
    EXPECT_GT(ticks, 0);                         // events were served while waiting
    EXPECT_EQ(env.script->uploads.load(), 1);    // the file in progress finished, no more
    EXPECT_FALSE(site.document->publishSettingsConfigured());
}
