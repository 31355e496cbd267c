// Publishing to the online disk: an exported site to Apache's mod_dav, the faults
// a disk can answer with, the quota, the error texts and the sign-up offer.
#include "PublishingTestSupport.h"

#include "QMDotMacErrors.h"
#include "QMDotMacPublisher.h"
#include "QMDotMacSignupController.h"
#include "QMKeychain.h"
#include "QMManifestGenerator.h"

#include "Platform/UserDefaults.h"

#include "WebDAVTestServers.h"

#include <QCoreApplication>
#include <QDialog>
#include <gtest/gtest.h>

using namespace pubtest;

namespace {

// Looks the expected text up by its key, so the checks do not depend on its wording.
QString T(const char *key) { return QMPublishingStrings::localized(key); }

// The outer map names the publisher and the inner one holds that publisher's own settings. `user`
// is empty because the default account is used; a test with a typed account replaces the inner
// map. `path` becomes the site's folder on the disk.
QVariantMap diskSettings(const QString &path)
{
    return QVariantMap{{QStringLiteral("publisher"), QStringLiteral(".Mac")},
                       {QStringLiteral("settings"),
                        QVariantMap{{QStringLiteral("path"), path},
                                    {QStringLiteral("user"), QString()},
                                    {QStringLiteral("useDefault"), true},
                                    {QStringLiteral("publishToSites"), true},
                                    {QStringLiteral("deleteSiteFirst"), false},
                                    {QStringLiteral("publishToPersonalDomain"), false}}}};
}

// Fixture for the tests that talk to a disk. It writes to the standard defaults, which the whole
// process shares, so each key set during a test has to be removed in TearDown() or it would reach
// the tests that run later.
struct DotMacPublisherServers : ::testing::Test {
    Environment env;
    qmtest::TempDir dir;

    void SetUp() override
    {
        auto &defaults = platform::UserDefaults::standard();
        // These keys carry FTP in their names, but they bound the waits for the online disk too.
        defaults.setObject(3, QStringLiteral("FTPConnectionTimeout"));
        defaults.setObject(10, QStringLiteral("FTPControlTimeout"));
        defaults.setObject(10, QStringLiteral("FTPTransferTimeout"));
        // Public addresses are built from this prefix, the member name and the site's folder.
        defaults.setObject(QStringLiteral("http://home.example"), QMOnlineDiskDefaults::kHomePagePrefix);
    }
    void TearDown() override
    {
        auto &defaults = platform::UserDefaults::standard();
        // The last two keys are set by useDisk() or by a test itself, not by SetUp().
        for (const QString &key : {QStringLiteral("FTPConnectionTimeout"), QStringLiteral("FTPControlTimeout"),
                                   QStringLiteral("FTPTransferTimeout"), QMOnlineDiskDefaults::kHomePagePrefix,
                                   QMOnlineDiskDefaults::kURL, QMOnlineDiskDefaults::kDefaultAccount})
            defaults.removeObjectForKey(key);
    }
    // The default account: `member` on the disk at `url`, its password in the keyring.
    void useDisk(const QString &url, const QString &member, const QString &password)
    {
        auto &defaults = platform::UserDefaults::standard();
        defaults.setObject(url, QMOnlineDiskDefaults::kURL);
        defaults.setObject(member, QMOnlineDiskDefaults::kDefaultAccount);
        // The entry goes by host, member and protocol, without the port, so servers on the same
        // host share it. Call this before the controller gets its settings, because setting them
        // already starts a quota read with this account.
        QMKeychain::addInternetPassword(password, QUrl(url).host(), member, QMDotMacPublisher::keyringProtocol());
    }
};

}  // namespace

TEST_F(DotMacPublisherServers, AnExportedSitePublishesWholeAndAChangedPageAloneGoesNext)
{
    qmtest::WebDAVTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    useDisk(server.diskURL(), server.member(), server.password());
    ExampleSite site(dir.path());
    ASSERT_TRUE(site.made) << site.exportError.toStdString();
    // Loading the example site may show alerts of its own, so the publish is measured against this
    // count and not against zero.
    const size_t alertsAfterLoading = env.alerts->shown().size();
    QMPublishingController controller(site);
    controller.setPublishingSettings(diskSettings(QStringLiteral("my site")));
    auto *publisher = qobject_cast<QMDotMacPublisher *>(controller.publisher());
    // The cast gives null if the settings led to another kind of publisher.
    ASSERT_NE(publisher, nullptr);
    // The space stays plain in both strings; the escaped form appears in the requests, which is
    // why the path is decoded further down.
    EXPECT_EQ(publisher->remoteRoot(), "/Sites/my site");
    EXPECT_EQ(publisher->remoteBaseURL(), "http://home.example/member/my site/");

    ASSERT_TRUE(publish(site, controller, {}));
    ASSERT_EQ(env.alerts->shown().size(), alertsAfterLoading) << env.alerts->shown().back().message.toStdString();
    expectSameTree(site.exportFolder, server.root() + "/Sites/my site");
    // As many pages are recorded as published as the site has, so no page was left waiting for one
    // of its files.
    EXPECT_EQ(publishedPages(site.document).size(), site.document.allPages().size());
    // "deleteSiteFirst" is off in these settings, so a publish may write over files but not remove
    // one.
    EXPECT_EQ(server.requests().filter(QStringLiteral("DELETE")).size(), 0);

    // One page's file changes: only it goes.
    // One page's file changes (and its page's manifest with it, as an export
    // would write): only it goes.
    QString changed;
    // Finds the first HTML file that a page's manifest lists. A file outside the manifests goes
    // with every publish and would prove nothing about changed pages.
    for (const QString &file : filesBelow(site.exportFolder).filter(QStringLiteral(".html"))) {
        const QString folder = QFileInfo(site.exportFolder + "/" + file).absolutePath();
        const QString name = QFileInfo(file).fileName();
        auto wrapper = QMManifestGenerator::readManifestWrapperFromPath(folder);
        if (!wrapper)
            continue;
        QVariantMap pages = wrapper->value(QMManifestKeys::kPages).toMap();
        // Ends at the first page that lists the file, so only one manifest is altered.
        for (auto page = pages.begin(); page != pages.end() && changed.isEmpty(); ++page) {
            QVariantMap manifest = page->toMap();
            if (!manifest.value(QMManifestKeys::kPageDigests).toMap().contains(name))
                continue;
            // The file has to change before its entry is made, because the entry describes what is
            // on disk. The other way round the manifest would keep the old digest and the page
            // would look unchanged.
            qmtest::writeFile(folder + "/" + name, qmtest::readFile(folder + "/" + name) + "<!-- edited -->\n");
            QMManifestGenerator::addEntryForFile(name, manifest, folder);
            *page = manifest;
            changed = file;
        }
        if (!changed.isEmpty()) {
            // `pages` and `manifest` are copies taken out of the maps around them. Each must be
            // put back before the wrapper is written, or the new entry would be lost.
            wrapper->insert(QMManifestKeys::kPages, pages);
            QMManifestGenerator().writeManifest(*wrapper, folder);
            break;
        }
    }
    ASSERT_FALSE(changed.isEmpty());
    // The server's request list runs on from the first publish, so the second one is read from
    // this position.
    const qsizetype putsBefore = server.requests().filter(QStringLiteral("PUT ")).size();
    ASSERT_TRUE(publish(site, controller, {}));
    // (The size fixtures and the site's logo in the common images folder belong
    // to no manifest and always go.)
    QStringList puts = server.requests().filter(QStringLiteral("PUT ")).mid(putsBefore);
    puts.removeIf([](const QString &line) {
        return line.contains(QLatin1String("/sizes/")) || line.contains(QLatin1String("/qm_common/images/"));
    });
    // Stops on a wrong count and prints the requests; the next check reads the first one.
    ASSERT_EQ(puts.size(), 1) << puts.join(QLatin1Char('\n')).toStdString();
    // Request lines hold the path percent-encoded, as the space in "my site" requires, while
    // `changed` is a plain local path.
    EXPECT_TRUE(QUrl::fromPercentEncoding(puts.first().toUtf8()).contains(changed)) << puts.first().toStdString();
    // The files that were not sent again must still be on the disk beside the changed one.
    expectSameTree(site.exportFolder, server.root() + "/Sites/my site");
}

TEST_F(DotMacPublisherServers, DiskFaultsShowTheirTextAndLeaveTheLiveFilesAndPagesAsTheyWere)
{
    // Every exported file is over the proxy's stall point, so the first PUT is the
    // one cut short.
    const auto exportVersion = [](Site &site, int version) {
        // index.html is 300 equal bytes and the version digit, photo.jpg 3000 and the digit.
        // Versions 1 and 2 therefore have the same sizes, 301 and 3001, and differ only in the
        // last byte, so only a comparison of contents can tell them apart.
        QMap<QString, QMap<QString, QByteArray>> files;
        for (int i = 0; i < 3; ++i)
            files[QStringLiteral("page%1").arg(i)] = {
                {QStringLiteral("index.html"), QByteArray(300, char('a' + i)) + QByteArray::number(version)},
                {QStringLiteral("photo.jpg"), QByteArray(3000, char('k' + i)) + QByteArray::number(version)},
            };
        site.writeExport(files);
        return files;
    };
    // Says what stands behind the disk's address: Apache itself, a path on it that cannot take the
    // site, Apache with a body limit, a scripted server answering by itself, or a scripted proxy
    // whose Apache is killed.
    enum class Target { Apache, MissingParent, ReadOnly, Limited, Responder, KilledApache };
    struct Case {
        const char *name;
        Target target;
        bool wrongPassword;
        // A number for dotMacErrorString(): 100 is the unknown error, 101 the user name, 102 the
        // storage space and 103 the network.
        int errorType;
    } cases[] = {
        {"wrong password", Target::Apache, true, 101},
        {"missing parent", Target::MissingParent, false, 100},
        {"read-only folder", Target::ReadOnly, false, 100},
        {"body over the limit", Target::Limited, false, 102},
        {"insufficient storage", Target::Responder, false, 102},
        {"server killed during a PUT", Target::KilledApache, false, 103},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Site site(3);
        site.exportFolder = dir.file(QStringLiteral("QMPublishing-%1").arg(int(c.target)));
        // Version 1 is kept as the content of the live site. The next line writes version 2 over
        // the export, and that is what the publish tries to send.
        const auto previous = exportVersion(site, 1);
        exportVersion(site, 2);
        site.markAllChanged(true);

        // 200 bytes is less than the 301 of the smaller page file, so neither file of a page fits.
        // The other targets pass 0.
        qmtest::WebDAVTestServer apache(c.target == Target::Limited ? 200 : 0);
        ASSERT_TRUE(apache.isReady()) << apache.errorText().toStdString();
        std::unique_ptr<qmtest::ScriptedDAVServer> scripted;
        QString url = apache.diskURL();
        // `url` is what the publisher is told and `liveFolder` is where the live files lie on
        // Apache's disk. The read-only case moves both, the missing parent only the first.
        QString liveFolder = apache.root() + "/Sites/site";
        if (c.target == Target::MissingParent) {
            url += QStringLiteral("/gone");
        } else if (c.target == Target::ReadOnly) {
            url += QStringLiteral("/readonly");
            liveFolder = apache.root() + "/readonly/Sites/site";
        } else if (c.target == Target::Responder) {
            scripted = std::make_unique<qmtest::ScriptedDAVServer>(qmtest::ScriptedDAVServer::Options{});
        } else if (c.target == Target::KilledApache) {
            qmtest::ScriptedDAVServer::Options proxy;
            proxy.proxy = true;
            proxy.upstreamPort = apache.port();
            // Every page file is longer than these 100 bytes, so its upload cannot be finished
            // when the proxy stalls.
            proxy.stallAfter = 100;
            scripted = std::make_unique<qmtest::ScriptedDAVServer>(proxy);
        }
        if (scripted) {
            ASSERT_TRUE(scripted->isReady()) << scripted->errorText().toStdString();
            url = scripted->diskURL();
        }
        // The live site: the previous version, put there directly.
        for (auto page = previous.begin(); page != previous.end(); ++page)
            for (auto file = page->begin(); file != page->end(); ++file) {
                QDir().mkpath(liveFolder + "/" + page.key());
                qmtest::writeFile(liveFolder + "/" + page.key() + "/" + file.key(), file.value());
            }
        apache.adoptFiles();
        // The wrong password goes through the keyring just like the right one, so the login fails
        // at the disk and not before.
        useDisk(url, apache.member(), c.wrongPassword ? QStringLiteral("wrong") : apache.password());

        QMPublishingController controller(site);
        site.controller = &controller;
        controller.setPublishingSettings(diskSettings(QStringLiteral("site")));
        std::atomic<bool> killed{false};
        std::thread killer;
        if (c.target == Target::KilledApache)
            killer = std::thread([&] {
                // Waits for the proxy's marker file before killing Apache, so that the server goes
                // away while a PUT is under way and not before the publish has begun.
                if (qmtest::waitUntil([&] { return QFileInfo::exists(scripted->markerPath()); }))
                    apache.kill();
                killed = true;
            });
        // The quota read first fails too, quietly: one failure, one alert.
        const size_t before = env.alerts->shown().size();
        auto *publisher = qobject_cast<QMDotMacPublisher *>(controller.publisher());
        // The quota read started with the settings. Waiting for it keeps its failure apart from
        // the publish, and since `before` was taken earlier, an alert from it would make the count
        // below one too many.
        ASSERT_TRUE(qmtest::waitUntil([&] { return !publisher->isFetchingQuota(); }));
        // A true result means that the run came to its end, not that it succeeded; every case here
        // fails.
        ASSERT_TRUE(publish(site, controller, site.pages));
        // Only the case with the killed server starts this thread. Joining it here also makes sure
        // that it is done with Apache before the results are checked.
        if (killer.joinable())
            killer.join();
        ASSERT_EQ(env.alerts->shown().size(), before + 1);
        const platform::Alert alert = env.alerts->shown().back();
        EXPECT_EQ(alert.title, ".Mac publish failed");
        // A refused account names the login that failed.
        const QString text = QMDotMacErrors::dotMacErrorString(c.errorType);
        // A refused login is reported with host and port around the text. The other messages begin
        // with the text and may go on with details.
        if (c.wrongPassword)
            EXPECT_EQ(alert.message, T("LoginStepFailedFormat").arg(QStringLiteral("127.0.0.1:%1").arg(apache.port()), text));
        else
            EXPECT_TRUE(alert.message.startsWith(text)) << alert.message.toStdString();
        EXPECT_TRUE(publishedPages(*site.document).isEmpty());
        // All 3 pages stay marked as changed, so the next publish sends them again.
        EXPECT_EQ(changedPages(*site.document).size(), 3);
        EXPECT_FALSE(site.document->publishSettingsConfigured());
        // Reads each live file back against version 1: a refused or broken PUT must not leave any
        // part of version 2 under the file's final name.
        for (auto page = previous.begin(); page != previous.end(); ++page)
            for (auto file = page->begin(); file != page->end(); ++file)
                EXPECT_EQ(qmtest::readFile(liveFolder + "/" + page.key() + "/" + file.key()), file.value())
                    << (page.key() + "/" + file.key()).toStdString();
    }
}

TEST_F(DotMacPublisherServers, TheQuotaShowsFromAServerThatTellsItAndIsUnknownOtherwise)
{
    qmtest::ScriptedDAVServer::Options options;
    options.available = 1500;
    options.used = 500;
    qmtest::ScriptedDAVServer responder(options);
    ASSERT_TRUE(responder.isReady()) << responder.errorText().toStdString();
    qmtest::WebDAVTestServer apache;
    ASSERT_TRUE(apache.isReady()) << apache.errorText().toStdString();

    Site site(1);
    for (const QString &url : {responder.diskURL(), apache.diskURL()}) {
        SCOPED_TRACE(url.toStdString());
        // Both servers get Apache's member and password, so only the address changes between the
        // two passes.
        useDisk(url, apache.member(), apache.password());
        QMPublishingController controller(site);
        controller.setPublishingSettings(diskSettings(QStringLiteral("site")));
        auto *publisher = qobject_cast<QMDotMacPublisher *>(controller.publisher());
        ASSERT_NE(publisher, nullptr);
        ASSERT_TRUE(publisher->account().has_value());
        // Fetched on a worker: the main thread is free meanwhile.
        ASSERT_TRUE(qmtest::waitUntil([&] { return !publisher->isFetchingQuota(); }));
        const auto quota = publisher->quotaDisplay();
        if (url == responder.diskURL()) {
            EXPECT_TRUE(quota.enabled);
            EXPECT_EQ(quota.value, 500u);
            // The maximum is the sum of the two figures, 500 used and 1500 available.
            EXPECT_EQ(quota.maximum, 2000u);
            EXPECT_EQ(publisher->available(), 1500u);
        } else {
            // A display that is not enabled stands for an unknown quota, which is not the same as
            // a full or an empty disk.
            EXPECT_FALSE(quota.enabled);
        }
    }
    // A server that tells no quota is no error to the user, so nothing is shown for it.
    EXPECT_TRUE(env.alerts->shown().empty());
}

TEST(DotMacErrors, CodesHaveTheirTextsAndOthersTheirNumber)
{
    EXPECT_EQ(QMDotMacErrors::dotMacErrorString(100), T("UnknownError"));
    EXPECT_EQ(QMDotMacErrors::dotMacErrorString(101), T("InvalidUserName"));
    EXPECT_EQ(QMDotMacErrors::dotMacErrorString(102), T("InsufficientStorageSpaceAvailable"));
    EXPECT_EQ(QMDotMacErrors::dotMacErrorString(103), T("NetworkError"));
    // 104 lies just past the last number that has a text; such numbers appear in the message
    // themselves.
    EXPECT_EQ(QMDotMacErrors::dotMacErrorString(104), "Unknown error: 104");
    EXPECT_EQ(QMDotMacErrors::dotMacErrorString(0), "Unknown error: 0");
}

TEST(DotMacSignupController, TheOfferShowsOncePerRunAndNeverWhenInhibited)
{
    auto &defaults = platform::UserDefaults::standard();
    auto &offer = QMDotMacSignupController::controllerWithApplicationID(QStringLiteral("QMXP"));
    // There is one controller for the whole process. The ID of the first call stays, and a later
    // one with another ID gets the same object.
    EXPECT_EQ(&QMDotMacSignupController::controllerWithApplicationID(QStringLiteral("other")), &offer);
    EXPECT_EQ(offer.appID(), "QMXP");

    defaults.setObject(true, QStringLiteral("InhibitDotMacSignupOffer"));
    offer.signUp();
    EXPECT_FALSE(offer.window()->isVisible());
    // An inhibited call does not use up the offer, which is why it can still appear once the key
    // is removed.
    EXPECT_FALSE(QMDotMacSignupController::wasShown());

    defaults.removeObjectForKey(QStringLiteral("InhibitDotMacSignupOffer"));
    offer.signUp();
    EXPECT_TRUE(offer.window()->isVisible());
    offer.onSignUp();
    EXPECT_FALSE(offer.window()->isVisible());
    // Having been shown is remembered for the rest of the process and not reset here, so another
    // test in the same run would not see the window open.
    offer.signUp();
    EXPECT_FALSE(offer.window()->isVisible());
}

TEST(DotMacPublisher, RemoteFoldersURLsAndSiteNamesFollowTheSettings)
{
    Environment env;
    qmtest::TempDir dir;
    Site site(1);
    site.exportFolder = dir.path();
    platform::UserDefaults::standard().setObject(QStringLiteral("http://home.example"),
                                                 QMOnlineDiskDefaults::kHomePagePrefix);
    // Works without a controller, as the folder, address and name rules need only the settings
    // made below and the prefix in the defaults.
    QMDotMacPublisher publisher(nullptr);
    publisher.setDotMacUseDefaultCredentials(false);
    publisher.setDotMacUser(QStringLiteral("member"));
    publisher.setDotMacPath(QStringLiteral("travel"));
    // The root is "/Sites/" and the path. The personal domain puts "/Web" in front, and switching
    // off publishing to a site drops the name but keeps the closing slash.
    EXPECT_EQ(publisher.remoteRoot(), "/Sites/travel");
    publisher.setDotMacPublishToPersonalDomain(true);
    EXPECT_EQ(publisher.remoteRoot(), "/Web/Sites/travel");
    publisher.setDotMacPublishToSites(false);
    EXPECT_EQ(publisher.remoteRoot(), "/Web/Sites/");
    EXPECT_EQ(publisher.remoteBaseURL(), "http://home.example/member/");
    publisher.setDotMacPublishToPersonalDomain(false);
    EXPECT_EQ(publisher.remoteRoot(), "/Sites/");

    // Stored "deleteSiteFirst" counts only while publishing to a site.
    publisher.setDotMacDeleteSiteFirst(true);
    // Publishing to a site was switched off above, so the flag has no effect yet.
    EXPECT_FALSE(publisher.forcePublishAllPages());

    // A base URL into the member's home page picks the site folder.
    publisher.setDocumentBaseURL(QStringLiteral("http://home.example/member/photos/"));
    EXPECT_EQ(publisher.dotMacPath(), "photos");
    EXPECT_TRUE(publisher.dotMacPublishToSites());
    // The flag set earlier takes effect now, because reading the base URL switched publishing to a
    // site on again.
    EXPECT_TRUE(publisher.forcePublishAllPages());
    // Nothing follows the member's folder, so there is no site name: the path is emptied and
    // publishing to a site goes off.
    publisher.setDocumentBaseURL(QStringLiteral("http://home.example/member/"));
    EXPECT_EQ(publisher.dotMacPath(), "");
    EXPECT_FALSE(publisher.dotMacPublishToSites());

    // A prefix ending in "/" joins without a doubled "/"; the site name is read from
    // the path after the prefix, so a base URL stored doubled still names the site.
    const struct {
        const char *prefix;
        const char *stored;
    } prefixes[] = {{"http://home.example/", "http://home.example//member/photos/"},
                    {"http://home.example/", "http://home.example/member/photos/"},
                    {"http://home.example", "http://home.example//member/photos/"},
                    {"http://home.example/people/", "http://home.example/people/member/photos/"}};
    for (const auto &p : prefixes) {
        SCOPED_TRACE(p.prefix);
        SCOPED_TRACE(p.stored);
        // The prefix has to be in place before the base URL is set, because the site name is read
        // relative to it.
        platform::UserDefaults::standard().setObject(QString::fromLatin1(p.prefix), QMOnlineDiskDefaults::kHomePagePrefix);
        // Emptied first, since "photos" left from the pass before would satisfy the check even if
        // nothing were read.
        publisher.setDotMacPath(QString());
        publisher.setDocumentBaseURL(QString::fromLatin1(p.stored));
        EXPECT_EQ(publisher.dotMacPath(), "photos");
        // One closing slash is cut from the prefix before the member's path is added, so the first
        // three entries all give the same address.
        EXPECT_EQ(publisher.remoteBaseURL(), QString::fromLatin1(p.prefix).chopped(QByteArray(p.prefix).endsWith('/') ? 1 : 0)
                                                 + QStringLiteral("/member/photos/"));
        EXPECT_NO_THROW(publisher.validateFiles({QStringLiteral("index.html")}, site.exportFolder));
    }
    // Puts back the prefix without a closing slash that the test began with.
    platform::UserDefaults::standard().setObject(QStringLiteral("http://home.example"), QMOnlineDiskDefaults::kHomePagePrefix);

    const struct {
        const char *path;
        const char *name;
    } bad[] = {{"", "NoSiteName"}, {"/", "NoSiteName"}, {"a/b", "InvalidSiteNameDotMac"}};
    // A site name is required while publishing to a site, so the switch is set here whatever the
    // loop above left.
    publisher.setDotMacPublishToSites(true);
    for (const auto &b : bad) {
        SCOPED_TRACE(b.path);
        publisher.setDotMacPath(QString::fromLatin1(b.path));
        try {
            // Either call may raise the error. What counts is that the name is refused before an
            // upload, with the localized text as the exception's name.
            publisher.validate();
            publisher.validateFiles({QStringLiteral("index.html")}, site.exportFolder);
            ADD_FAILURE() << "accepted";
        } catch (const platform::Exception &error) {
            EXPECT_EQ(error.name(), T(b.name));
        }
    }
    // This test runs without the fixture, so it has to remove the key from the shared defaults
    // itself.
    platform::UserDefaults::standard().removeObjectForKey(QMOnlineDiskDefaults::kHomePagePrefix);
}

TEST_F(DotMacPublisherServers, ASilentDiskNeverHoldsTheWindowAndEndsInANetworkError)
{
    // Accepts connections and never answers.
    qmtest::FTPTestServer silent(qmtest::FTPTestServer::Fault::NeverGreets);
    ASSERT_TRUE(silent.isReady()) << silent.errorText().toStdString();
    // Replaces the 10 set by the fixture, as the test waits out the time limit; TearDown() removes
    // the key as usual.
    platform::UserDefaults::standard().setObject(2, QStringLiteral("FTPControlTimeout"));
    useDisk(QStringLiteral("http://127.0.0.1:%1/disk").arg(silent.port()), QStringLiteral("member"),
            QStringLiteral("pw"));
    Site site(1);
    QMPublishingController controller(site);
    controller.setPublishingSettings(diskSettings(QStringLiteral("site")));
    auto *publisher = qobject_cast<QMDotMacPublisher *>(controller.publisher());
    ASSERT_NE(publisher, nullptr);
    EXPECT_TRUE(publisher->isFetchingQuota());  // asked on a worker: we are back at once
    ASSERT_TRUE(qmtest::waitUntil([&] { return !publisher->isFetchingQuota(); }));
    // The quota stays unknown; the disk's silence is told by what needs the disk.
    EXPECT_TRUE(env.alerts->shown().empty());
    EXPECT_FALSE(publisher->quotaDisplay().enabled);
    publisher->setMode(QMPublisher::kModeSettings);
    // True means only that the check was started. Its result arrives while waitUntil() waits for
    // isValidating() to turn false.
    EXPECT_TRUE(publisher->defaultButtonPressed());
    ASSERT_TRUE(qmtest::waitUntil([&] { return !publisher->isValidating(); }));
    // Exactly one alert: the quota read failed on the same silence without a word, and only the
    // check that the user asked for reports it.
    ASSERT_EQ(env.alerts->shown().size(), 1u);
    EXPECT_EQ(env.alerts->shown().back().message, QMDotMacErrors::dotMacErrorString(103));
}

TEST_F(DotMacPublisherServers, TheSettingsTestChecksATypedAccountAndClosesOnlyWhenItIsValid)
{
    qmtest::WebDAVTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    // Sets the address alone, without a default account or a keyring entry, so the account can
    // only come from what is typed below.
    platform::UserDefaults::standard().setObject(server.diskURL(), QMOnlineDiskDefaults::kURL);
    Site site(1);
    QMPublishingController controller(site);
    QVariantMap settings = diskSettings(QStringLiteral("site"));
    // toMap() returns a copy, so the altered inner map has to be put back into `settings` before
    // the controller gets it.
    QVariantMap own = settings.value(QStringLiteral("settings")).toMap();
    own.insert(QStringLiteral("useDefault"), false);
    own.insert(QStringLiteral("user"), server.member());
    settings.insert(QStringLiteral("settings"), own);
    controller.setPublishingSettings(settings);
    auto *publisher = qobject_cast<QMDotMacPublisher *>(controller.publisher());
    ASSERT_NE(publisher, nullptr);
    // The typed user has no password yet, and a member name alone does not make an account.
    EXPECT_FALSE(publisher->account().has_value());
    publisher->setMode(QMPublisher::kModeSettings);

    publisher->setDotMacPassword(QStringLiteral("wrong"));
    EXPECT_TRUE(publisher->defaultButtonPressed());
    ASSERT_TRUE(qmtest::waitUntil([&] { return !publisher->isValidating(); }));
    ASSERT_EQ(env.alerts->shown().size(), 1u);
    EXPECT_EQ(env.alerts->shown().back().title, "Invalid Credentials");
    EXPECT_EQ(env.alerts->shown().back().message, QMDotMacErrors::dotMacErrorString(101));
    // The rejected password does not become the account, and the document's settings stay
    // unconfirmed.
    EXPECT_FALSE(publisher->account().has_value());
    EXPECT_FALSE(site.document->publishSettingsConfigured());

    // The same publisher takes the corrected password, so a failed check must not stand in the way
    // of a second one.
    publisher->setDotMacPassword(server.password());
    EXPECT_TRUE(publisher->defaultButtonPressed());
    ASSERT_TRUE(qmtest::waitUntil([&] { return !publisher->isValidating(); }));
    ASSERT_TRUE(publisher->account().has_value());
    EXPECT_EQ(publisher->account()->member, server.member());
    EXPECT_TRUE(site.document->publishSettingsConfigured());
    // Still the one alert from the wrong password; a successful check shows none.
    EXPECT_EQ(env.alerts->shown().size(), 1u);
}
