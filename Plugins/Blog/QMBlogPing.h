#pragma once
// Weblog pings: tells each directory of the blog's ping list, in list order, that
// the site has changed, by XML-RPC "weblogUpdates.ping" or by a form request, and
// stops at the first failure.
//
// A pinger reads only what it is given (the list, the site title and base URL,
// taken on the main thread) and blocks while a directory answers, up to its
// time-out, so it runs on a worker thread. A failure of one directory is a
// platform::Exception named "Ping Error" (or "Base URL Required"); run() turns it
// into the alert the user sees. Any thread; one pinger may serve many runs.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>

class QMBlogPinger {
public:
    struct Timeouts {
        std::chrono::milliseconds rpc;
        std::chrono::milliseconds form;
    };
    struct Alert {
        QString message;
        QString informative;
        bool operator==(const Alert &) const = default;
    };

    // 60 s for an XML-RPC directory, 30 s for a form directory.
    QMBlogPinger();
    explicit QMBlogPinger(Timeouts timeouts);

    // Pings the directories in order and answers the one alert of the run: the
    // first failure, or "Success".
    Alert run(const QVariantList &directories, const QString &siteTitle, const QString &siteBaseURL) const;

    // One directory ({"name", "url", "rpc"}); raises on failure.
    void runPingSettings(const QVariantMap &directory, const QString &siteTitle, const QString &siteBaseURL) const;
    void runRPCPingSettings(const QString &endpoint, const QString &siteTitle, const QString &siteBaseURL) const;
    void runGETPingSettings(const QString &endpoint, const QString &siteTitle, const QString &siteBaseURL) const;

    static QString makeWeblogPingMessage(const QString &name, const QString &url);
    // The form ping's address: the two values percent-encoded as query components.
    static QString formPingAddress(const QString &endpoint, const QString &siteTitle, const QString &siteBaseURL);

private:
    Timeouts m_timeouts;
};
