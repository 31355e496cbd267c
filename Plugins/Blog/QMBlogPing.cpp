/*
 * Sends a blog's weblog pings over libcurl and turns the outcome into one alert. pingNow() copies
 * the ping list, site title and base URL out of the plugin, queues a run, and lets a single worker
 * per blog drain that queue. A run hands each directory to the XML-RPC or the form variant; both
 * go through post(), and failures travel up as exceptions until run() converts the first one into
 * the alert text. XML-RPC replies are also parsed with libxml2, since a server can report a
 * failure inside a successful HTTP reply. The alert goes back to the main thread, where it is
 * shown if the plugin still exists.
 */
#include "QMBlogPing.h"

#include "QMBlogFeed.h"
#include "QMBlogPlugin.h"
#include "QMBlogText.h"

#include "QM40Document.h"
#include "QMAlert.h"
#include "QMStringUtilities.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QPointer>
#include <QUrl>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <memory>
#include <mutex>

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

[[noreturn]] void pingError(const QString &reason)
{
    throw platform::Exception(str("Ping Error"), reason);
}

const QString kUnknownError = QStringLiteral("Unknown error pinging service");

// libcurl may deliver a reply in several pieces, so each call appends. Returning any number other
// than the bytes offered would make libcurl abort the transfer with a write error.
size_t collect(char *data, size_t size, size_t count, void *into)
{
    static_cast<QByteArray *>(into)->append(data, qsizetype(size * count));
    return size * count;
}

// One POST; answers the reply's bytes or raises with the transport's reason.
QByteArray post(const QString &address, const QByteArray *body, std::chrono::milliseconds timeout)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        pingError(kUnknownError);
    const QByteArray url = address.toUtf8();
    QByteArray reply;
    // Starts zeroed so that an empty first byte later means libcurl wrote no detail, and
    // curl_easy_strerror() supplies the text instead.
    char error[CURL_ERROR_SIZE] = {};
    curl_slist *headers = nullptr;
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // Keeps libcurl from using signals for its time-outs, which matters because this runs on a
    // worker thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The limit covers the whole transfer, redirects included, not each connection.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // A 301/302/303 keeps the method and body, as the platform's loading did.
    curl_easy_setopt(c, CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
    // libcurl does not copy the body, so *body has to stay alive and unchanged until the transfer
    // ends. Without a body an empty string is set, not null: with a null pointer a POST would take
    // its data from the read callback.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body ? body->constData() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body ? body->size() : 0));
    if (body) {
        headers = curl_slist_append(headers, "Content-Type: text/xml");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The header list must outlive curl_easy_perform(), so it is freed here, and before the checks
    // below, which can throw.
    curl_slist_free_all(headers);
    if (result == CURLE_OPERATION_TIMEDOUT)
        pingError(QMBlogPlugin::localized(str("PingTimedOut")));
    if (result != CURLE_OK) {
        const QString text = QString::fromUtf8(error[0] ? error : curl_easy_strerror(result)).trimmed();
        pingError(text.isEmpty() ? kUnknownError : text);
    }
    // Redirects are followed, so this is the status of the final reply. A 204 passes here and
    // leaves an empty reply for the callers to judge; a 404 raises.
    if (status < 200 || status > 299)
        pingError(QStringLiteral("The server answered with HTTP status %1").arg(status));
    return reply;
}

// The text of the last text node the expression selects; none when it selects none.
std::optional<QString> textContentOfXPath(const char *expression, xmlXPathContextPtr context)
{
    xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression), context);
    std::optional<QString> text;
    if (found && found->nodesetval) {
        // Goes from the end and stops at the first text or CDATA node. For a set of two text nodes
        // "A" and "B" the answer is "B". The content is copied into a QString, so it stays valid
        // after the document is freed.
        for (int i = found->nodesetval->nodeNr - 1; i >= 0 && !text; --i) {
            xmlNodePtr node = found->nodesetval->nodeTab[i];
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
                text = QString::fromUtf8(reinterpret_cast<const char *>(node->content));
        }
    }
    xmlXPathFreeObject(found);
    return text;
}

bool selectsAny(const char *expression, xmlXPathContextPtr context)
{
    // An expression that fails to evaluate gives null and counts as selecting nothing;
    // xmlXPathFreeObject() accepts null.
    xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression), context);
    const bool any = found && found->nodesetval && found->nodesetval->nodeNr > 0;
    xmlXPathFreeObject(found);
    return any;
}

}  // namespace

QMBlogPinger::QMBlogPinger() : m_timeouts{std::chrono::seconds(60), std::chrono::seconds(30)} {}

QMBlogPinger::QMBlogPinger(Timeouts timeouts) : m_timeouts(timeouts) {}

// Inserts both values as they stand, so the caller must have escaped them for XML. The
// two-argument arg() replaces in one pass, so a "%2" inside the name is not taken for a
// placeholder.
QString QMBlogPinger::makeWeblogPingMessage(const QString &name, const QString &url)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\t<methodCall>\t<methodName>weblogUpdates.ping</methodName>\t\t<params>\t\t\t"
                          "<param><value>%1</value></param>\t\t\t<param><value>%2</value></param>\t\t</params>\t</methodCall>")
        .arg(name, url);
}

QString QMBlogPinger::formPingAddress(const QString &endpoint, const QString &siteTitle, const QString &siteBaseURL)
{
    // These characters stay readable; "&", "=", "#", "?" and "+" are not listed and get encoded,
    // so they cannot end or alter a value. The title "A & B" becomes "A%20%26%20B". All three
    // arguments go into one arg() call because the encoded "%20" would look like a placeholder to
    // a second one.
    const QByteArray keep = ":/@!$'()*,;";
    return QStringLiteral("%1?url=%2&name=%3")
        .arg(endpoint, QString::fromLatin1(QUrl::toPercentEncoding(siteBaseURL, keep)),
             QString::fromLatin1(QUrl::toPercentEncoding(siteTitle, keep)));
}

void QMBlogPinger::runRPCPingSettings(const QString &endpoint, const QString &siteTitle, const QString &siteBaseURL) const
{
    if (siteTitle.isEmpty())
        pingError(str("No site name has been set in the document"));
    if (siteBaseURL.isEmpty())
        pingError(str("No site base url has been set in the document"));
    QString base = siteBaseURL;
    QMStringUtilities::appendForwardSlash(base);
    // Applied from the inside out, with the XML escape last so that URL escaping never sees the
    // entities it produces.
    const QString url = QMStringUtilities::stringEscapedForXMLElementText(QMBlogText::urlEscaped(QMBlogFeed::xmlAllowed(base)));
    // Held in a named variable because post() gives libcurl only a pointer to these bytes.
    const QByteArray body = makeWeblogPingMessage(QMBlogFeed::numericReferences(siteTitle), url).toUtf8();

    const QByteArray reply = post(endpoint, &body, m_timeouts.rpc);
    if (reply.isEmpty())
        pingError(kUnknownError);

    // Checks that the linked libxml2 fits the headers. The parse options below keep it from
    // loading anything over the network and from printing its messages.
    LIBXML_TEST_VERSION
    xmlDocPtr doc = xmlReadMemory(reply.constData(), int(reply.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        pingError(str("Failed to parse response from server"));
    // With a context, exactly one of these two gets set. Results are copied out and raised only
    // after the context and document are freed, because pingError() throws and would skip the raw
    // libxml2 frees.
    std::optional<QString> failure;
    std::optional<QString> thanks;
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (context) {
        if (selectsAny("/methodResponse/fault", context)) {
            // XML-RPC allows a string with or without a <string> element, so the typed form is
            // tried first and the bare value second.
            std::optional<QString> fault = textContentOfXPath(
                "/methodResponse/fault/value/struct/member[name='faultString']/value/string/text()", context);
            if (!fault)
                fault = textContentOfXPath("/methodResponse/fault/value/struct/member[name='faultString']/value/text()",
                                           context);
            failure = fault && !fault->trimmed().isEmpty() ? *fault : kUnknownError;
        } else {
            // A missing flag counts as success, as does " 0 " after trimming; any other text, such
            // as "1", is a failure explained by the message.
            const std::optional<QString> flag = textContentOfXPath(
                "/methodResponse/params/param/value/struct/member[name='flerror']/value/boolean/text()", context);
            const std::optional<QString> message = textContentOfXPath(
                "/methodResponse/params/param/value/struct/member[name='message']/value/string/text()", context);
            if (flag && flag->trimmed() != QLatin1String("0"))
                failure = message && !message->isEmpty() ? *message : kUnknownError;
            else
                thanks = message.value_or(QString());
        }
        xmlXPathFreeContext(context);
    }
    xmlFreeDoc(doc);
    if (!context)
        pingError(kUnknownError);
    if (failure)
        pingError(*failure);
    // Reached only with a context and no failure, so thanks holds a value, perhaps an empty one.
    // An unusual message is just logged: the ping still counts as done.
    if (thanks->isEmpty())
        platform::log(QStringLiteral("No thanks in: %1").arg(QString::fromUtf8(reply)));
    else if (!thanks->startsWith(QLatin1String("Thanks for the ping")))
        platform::warning(QStringLiteral("XML-RPC ping reply has thanks message of %1").arg(*thanks));
}

void QMBlogPinger::runGETPingSettings(const QString &endpoint, const QString &siteTitle, const QString &siteBaseURL) const
{
    // A null body makes this a POST with nothing in it; the values travel in the address. Any
    // non-empty 2xx reply is accepted without looking at its content.
    const QByteArray reply = post(formPingAddress(endpoint, siteTitle, siteBaseURL), nullptr, m_timeouts.form);
    if (reply.isEmpty())
        pingError(str("No data was returned from the server"));
}

void QMBlogPinger::runPingSettings(const QVariantMap &directory, const QString &siteTitle, const QString &siteBaseURL) const
{
    const QString endpoint = directory.value(str("url")).toString();
    if (endpoint.isEmpty())
        pingError(str("The directory url was missing or empty"));
    // A missing "rpc" converts to 0 and selects the form ping; 1, "1" or true selects XML-RPC.
    if (directory.value(str("rpc")).toLongLong() != 0)
        runRPCPingSettings(endpoint, siteTitle, siteBaseURL);
    else
        runGETPingSettings(endpoint, siteTitle, siteBaseURL);
}

QMBlogPinger::Alert QMBlogPinger::run(const QVariantList &directories, const QString &siteTitle,
                                      const QString &siteBaseURL) const
{
    // If the second of three directories fails, the first stays pinged and the third is not
    // contacted. An empty list reports success.
    for (const QVariant &entry : directories) {
        const QVariantMap directory = entry.toMap();
        try {
            runPingSettings(directory, siteTitle, siteBaseURL);
        } catch (const platform::Exception &error) {
            QString name = directory.value(str("name")).toString();
            if (name.isEmpty())
                name = str("Unknown Directory");
            return {QStringLiteral("Ping failed for blog '%1'").arg(name), error.reason()};
        } catch (const std::exception &error) {
            return {QStringLiteral("Ping failed for blog '%1'").arg(directory.value(str("name")).toString()),
                    QString::fromUtf8(error.what())};
        }
    }
    return {str("Success"), str("Directories sucessfully pinged")};
}

// ---- the blog's side ---------------------------------------------------------------------

void QMBlogPlugin::postPublishActions()
{
    platform::log(str("postPublishActions"));
    // The setting governs only pings after publishing; pingNow() does not look at it.
    if (flag(str("enablePing")))
        pingNow();
}

void QMBlogPlugin::pingNow()
{
    // Everything the run needs is copied here, on the caller's thread, so the worker does not read
    // the document or settings.
    const QVariantList directories = pingSettings();
    QString title, base;
    if (const QM40Document *doc = document()) {
        title = doc->siteTitle();
        base = doc->siteBaseURL();
    }
    // The run shares ownership, so a later setPinger() cannot destroy the pinger under it.
    const std::shared_ptr<const QMBlogPinger> pinger = m_pinger;
    QPointer<QMBlogPlugin> self(this);
    auto run = [self, pinger, directories, title, base] {
        if (!self)
            return;
        const QMBlogPinger::Alert alert = pinger->run(directories, title, base);
        platform::MainThread::invokeLater([self, alert] {
            if (self)
                QMAlert::runInfoAlert(alert.message, alert.informative);
        });
    };
    // Runs of one blog go one after another, in the order they were asked for, so
    // their alerts come in that order: one worker drains the blog's queue.
    const std::shared_ptr<PingQueue> queue = m_pingQueue;
    {
        std::lock_guard lock(queue->lock);
        // Queueing and the draining check share one lock, so either the current worker picks this
        // run up or a new one is started, never both.
        queue->runs.push_back(std::move(run));
        if (queue->draining)
            return;
        queue->draining = true;
    }
    platform::MainThread::detach([queue] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(queue->lock);
                // The flag is cleared under the same lock that found the queue empty. Were the
                // lock released in between, a run queued at that moment would see draining still
                // true and be left without a worker.
                if (queue->runs.empty()) {
                    queue->draining = false;
                    return;
                }
                next = std::move(queue->runs.front());
                queue->runs.pop_front();
            }
            // Called outside the lock, so pingNow() never waits for a directory to answer.
            next();
        }
    });
}

// Affects later pingNow() calls; runs already queued keep the pinger they captured.
void QMBlogPlugin::setPinger(std::shared_ptr<const QMBlogPinger> pinger)
{
    m_pinger = std::move(pinger);
}
