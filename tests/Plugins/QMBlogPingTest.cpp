// Weblog pings against a real XML-RPC directory on 127.0.0.1
// (tests/support/ping_test_server.py): the alert each kind of reply gives, the
// requests as the directory receives them, and a run on a worker that leaves the
// main thread free and brings its alerts back in order.

#include "BlogTestSupport.h"
#include "ExportTestSupport.h"
#include "PluginTestSupport.h"
#include "TestServers.h"
#include "TestSupport.h"

#include "QMBlogPing.h"
#include "QMBlogPlugin.h"

#include "QMDocument.h"
#include "QMTheme.h"

#include "Platform/Log.h"

#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

QString str(const char *text) { return QString::fromUtf8(text); }

QVariantMap directory(const QString &name, const QString &url, int rpc = 1)
{
    QVariantMap entry{{"url", url}, {"rpc", rpc}};
    if (!name.isEmpty())
        entry.insert("name", name);
    return entry;
}

const QMBlogPinger::Timeouts kShort{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};

}  // namespace

class BlogPingServers : public BlogFixture {};

// Each kind of reply gives its alert; a run stops at the first failure.
TEST_F(BlogPingServers, RepliesGiveTheirAlerts)
{
    qmtest::PingTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    const QMBlogPinger pinger(kShort);
    const auto failed = [](const char *name, const QString &reason) {
        return QMBlogPinger::Alert{QStringLiteral("Ping failed for blog '%1'").arg(str(name)), reason};
    };
    const QMBlogPinger::Alert success{str("Success"), str("Directories sucessfully pinged")};
    struct Case {
        QVariantMap directory;
        QMBlogPinger::Alert alert;
    };
    const QList<Case> cases{
        {directory("D", server.url(str("/RPC2"))), success},
        {directory("D", server.url(str("/odd-thanks"))), success},
        {directory("D", server.url(str("/flerror"))), failed("D", str("Your weblog is not listed"))},
        {directory("D", server.url(str("/flerror-bare"))), failed("D", str("Unknown error pinging service"))},
        {directory("D", server.url(str("/fault"))), failed("D", str("Directory is down for maintenance"))},
        {directory("D", server.url(str("/untyped-fault"))), failed("D", str("Untyped trouble"))},
        {directory("D", server.url(str("/http500"))), failed("D", str("The server answered with HTTP status 500"))},
        {directory("D", server.url(str("/not-xml"))), failed("D", str("Failed to parse response from server"))},
        {directory("D", server.url(str("/slow?delay=4"))), failed("D", QMBlogPlugin::localized(str("PingTimedOut")))},
        {directory("F", server.url(str("/form")), 0), success},
        {directory("F", server.url(str("/form-empty")), 0), failed("F", str("No data was returned from the server"))},
        {directory("", server.url(str("/fault"))), failed("Unknown Directory", str("Directory is down for maintenance"))},
        {directory("E", str("")), failed("E", str("The directory url was missing or empty"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.directory.value("url").toString().toStdString());
        EXPECT_EQ(pinger.run({c.directory}, str("Site"), str("http://example.org/")), c.alert);
    }
    // A redirect to another scheme is a failure with curl's reason, not a success.
    const QMBlogPinger::Alert redirected = pinger.run({directory("R", server.url(str("/to-ftp")))}, str("Site"), str("http://x/"));
    EXPECT_EQ(redirected.message, str("Ping failed for blog 'R'"));
    EXPECT_FALSE(redirected.informative.isEmpty());
    EXPECT_NE(redirected.informative, str("Unknown error pinging service"));

    // The second of three fails: the third is never asked.
    const qsizetype before = server.requests().size();
    EXPECT_EQ(pinger.run({directory("A", server.url(str("/RPC2"))), directory("B", server.url(str("/flerror"))),
                          directory("C", server.url(str("/RPC2")))},
                         str("Site"), str("http://example.org/")),
              failed("B", str("Your weblog is not listed")));
    EXPECT_EQ(server.requests().size(), before + 2);
    EXPECT_EQ(pinger.run({}, str("Site"), str("http://example.org/")), success);
}

// What the directory receives: the exact XML-RPC body with the title as numeric
// references and the address escaped for XML, and a form ping whose title is one
// parameter however many "&" and "=" it holds.
TEST_F(BlogPingServers, RequestsArriveAsSent)
{
    qmtest::PingTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    const QMBlogPinger pinger(kShort);
    pinger.runRPCPingSettings(server.url(str("/RPC2")), str("Ann's Café <1>"), str("http://example.org/a&b/ü"));
    pinger.runGETPingSettings(server.url(str("/form")), str("A&name=B"), str("http://example.org/?x=1&y"));
    const QList<QJsonObject> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.at(0).value("type").toString(), str("text/xml"));
    EXPECT_EQ(requests.at(0).value("body").toString(),
              str("<?xml version=\"1.0\"?>\t<methodCall>\t<methodName>weblogUpdates.ping</methodName>\t\t<params>\t\t\t"
                  "<param><value>Ann&#x27;s Caf&#xe9; &#x3c;1&#x3e;</value></param>\t\t\t"
                  "<param><value>http://example.org/a&amp;b/%C3%BC/</value></param>\t\t</params>\t</methodCall>"));
    const QUrlQuery query(requests.at(1).value("query").toString());
    ASSERT_EQ(query.queryItems().size(), 2) << requests.at(1).value("query").toString().toStdString();
    EXPECT_EQ(query.queryItemValue(str("name"), QUrl::FullyDecoded), str("A&name=B"));
    EXPECT_EQ(query.queryItemValue(str("url"), QUrl::FullyDecoded), str("http://example.org/?x=1&y"));
}

// After publishing, the blog pings on a worker: the main thread keeps running while
// the directory delays, each run's alert comes back to it, in the order of the runs,
// and nothing is pinged with pings off.
TEST_F(BlogPingServers, PingsRunOffTheMainThreadAndAlertInOrder)
{
    qmtest::PingTestServer server;
    ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
    const QStringList themes = exporttest::builtInThemePackages();
    ASSERT_FALSE(themes.isEmpty());
    QMTheme theme(themes.first());
    exporttest::Site site(QMExportTheme::fromTheme(theme));
    auto blog = std::make_shared<QMBlogPlugin>();
    site.addPlugin(str("blog"), str("Blog"), blog);
    site.document->setSiteTitle(str("Ann's Café"));
    site.document->setSiteBaseURL(str("http://example.org/site"));
    QMBlogPlugin &plugin = *blog;
    plugin.setPinger(std::make_shared<const QMBlogPinger>(QMBlogPinger::Timeouts{std::chrono::seconds(10), std::chrono::seconds(10)}));

    plugin.setValueForKey(str("pingSettings"), QVariantList{directory("Slow", server.url(str("/slow?delay=1")))});
    plugin.postPublishActions();
    EXPECT_TRUE(server.requests().isEmpty());  // ping is off

    plugin.setValueForKey(str("enablePing"), true);
    environment.alerts->addAnswer(0);
    environment.alerts->addAnswer(0);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    plugin.postPublishActions();
    plugin.setValueForKey(str("pingSettings"), QVariantList{directory("Listed", server.url(str("/flerror")))});
    plugin.pingNow();
    ASSERT_TRUE(qmtest::waitUntil([&] { return environment.alerts->shown().size() == 2; }));
    EXPECT_GE(ticks, 10);
    const std::vector<platform::Alert> shown = environment.alerts->shown();
    EXPECT_EQ(shown.at(0).title, str("Success"));
    EXPECT_EQ(shown.at(0).message, str("Directories sucessfully pinged"));
    EXPECT_EQ(shown.at(1).title, str("Ping failed for blog 'Listed'"));
    EXPECT_EQ(shown.at(1).message, str("Your weblog is not listed"));

    const QList<QJsonObject> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests.at(0).value("body").toString().contains(str("<value>Ann&#x27;s Caf&#xe9;</value>")));
    EXPECT_TRUE(requests.at(0).value("body").toString().contains(str("<value>http://example.org/site/</value>")));
}
