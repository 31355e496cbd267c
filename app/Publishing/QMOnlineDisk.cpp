#include "QMOnlineDisk.h"

#include "QMCurlSupport.h"

#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>

namespace {

// A multistatus for one resource is a few kilobytes; anything far larger is not
// an answer we asked for.
constexpr qsizetype kMaxReplyBytes = 1 << 20;

const char kResourceTypeBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/></D:prop></D:propfind>\n";
const char kQuotaBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:quota-available-bytes/><D:quota-used-bytes/></D:prop></D:propfind>\n";

size_t collect(char *data, size_t size, size_t count, void *target)
{
    auto *bytes = static_cast<QByteArray *>(target);
    const size_t n = size * count;
    if (bytes->size() + qsizetype(n) > kMaxReplyBytes)
        return 0;  // aborts the transfer
    bytes->append(data, qsizetype(n));
    return n;
}

size_t readFromFile(char *buffer, size_t size, size_t count, void *file)
{
    const size_t n = std::fread(buffer, 1, size * count, static_cast<FILE *>(file));
    if (n == 0 && std::ferror(static_cast<FILE *>(file)))
        return CURL_READFUNC_ABORT;
    return n;
}

bool isTransportFailure(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return false;
    }
}

bool isDav(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           xmlStrEqual(node->ns->href, BAD_CAST "DAV:") && xmlStrEqual(node->name, BAD_CAST name);
}

const xmlNode *firstDavChild(const xmlNode *parent, const char *name)
{
    for (const xmlNode *child = parent ? parent->children : nullptr; child; child = child->next)
        if (isDav(child, name))
            return child;
    return nullptr;
}

QString textOf(const xmlNode *node)
{
    xmlChar *content = xmlNodeGetContent(node);
    const QString text = content ? QString::fromUtf8(reinterpret_cast<const char *>(content)).trimmed() : QString();
    xmlFree(content);
    return text;
}

std::optional<quint64> numberOf(const xmlNode *node)
{
    bool ok = false;
    const quint64 value = textOf(node).toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

}  // namespace

struct QMOnlineDisk::Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    QByteArray body;
    QString error;
};

QMOnlineDisk::QMOnlineDisk(QMOnlineDiskAccount account, QMUploaderSettings settings)
    : m_account(std::move(account)), m_settings(settings)
{
    QMCurl::ensureGlobalInit();
    m_handle = curl_easy_init();
}

QMOnlineDisk::~QMOnlineDisk()
{
    if (m_handle)
        curl_easy_cleanup(static_cast<CURL *>(m_handle));
}

QString QMOnlineDisk::urlFor(const QString &path, bool folder) const
{
    QMCurl::UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, m_account.diskURL.toUtf8().constData(), 0) != CURLUE_OK)
        return QString();
    // Credentials travel as options only.
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    char *basePath = nullptr;
    QByteArray encoded;
    if (curl_url_get(url.get(), CURLUPART_PATH, &basePath, 0) == CURLUE_OK && basePath) {
        encoded = basePath;
        curl_free(basePath);
    }
    while (encoded.endsWith('/'))
        encoded.chop(1);
    for (const QString &part : QMCurl::pathComponents(path)) {
        const QByteArray utf8 = part.toUtf8();
        char *escaped = curl_easy_escape(nullptr, utf8.constData(), int(utf8.size()));
        if (!escaped)
            return QString();
        encoded += '/';
        encoded += escaped;
        curl_free(escaped);
    }
    if (folder || encoded.isEmpty())
        encoded += '/';
    if (curl_url_set(url.get(), CURLUPART_PATH, encoded.constData(), 0) != CURLUE_OK)
        return QString();
    return QMCurl::urlText(url.get());
}

QMOnlineDisk::Reply QMOnlineDisk::request(const char *method, const QString &path, bool folder,
                                          const QByteArray &body, const char *depth, const QString &uploadFile)
{
    Reply reply;
    auto *h = static_cast<CURL *>(m_handle);
    const QString url = urlFor(path, folder);
    if (!h || url.isEmpty()) {
        reply.code = CURLE_URL_MALFORMAT;
        reply.error = QStringLiteral("the disk address \"%1\" is not a valid URL").arg(m_account.diskURL);
        return reply;
    }
    FILE *file = nullptr;
    qint64 fileSize = 0;
    if (!uploadFile.isNull()) {
        // Opened before anything is sent: a file that cannot be read never touches
        // the live copy.
        file = std::fopen(QFile::encodeName(uploadFile).constData(), "rb");
        if (!file) {
            reply.code = CURLE_READ_ERROR;
            reply.error = QStringLiteral("could not read %1").arg(uploadFile);
            return reply;
        }
        fileSize = QFileInfo(uploadFile).size();
    }

    curl_easy_reset(h);
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    static const char prefix[] = "WebDAV: ";
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray user = m_account.member.toUtf8();
    const QByteArray password = m_account.password.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(m_settings.connectionTimeout));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     long(file ? m_settings.transferTimeout : m_settings.controlTimeout));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (m_settings.loggingEnabled) {
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, QMCurl::debugCallback);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, static_cast<const void *>(prefix));
    }
    curl_slist *headers = nullptr;
    if (depth)
        headers = curl_slist_append(headers, (QByteArray("Depth: ") + depth).constData());
    if (file) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readFromFile);
        curl_easy_setopt(h, CURLOPT_READDATA, file);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(fileSize));
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
        if (!body.isEmpty()) {
            headers = curl_slist_append(headers, "Content-Type: application/xml; charset=utf-8");
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(body.size()));
        }
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    reply.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    if (reply.code != CURLE_OK)
        reply.error = QMCurl::errorText(reply.code, errorBuffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    if (file)
        std::fclose(file);
    return reply;
}

namespace {

QMOnlineDiskTransaction transactionFor(const char *method, const QString &path, CURLcode code, long status,
                                       const QString &error, bool (*accepted)(long))
{
    QMOnlineDiskTransaction t;
    t.httpStatus = status;
    // An answer the server sent decides, even when the link broke after it.
    if (status > 0 && (code == CURLE_OK || status >= 400)) {
        if (code == CURLE_OK && accepted(status)) {
            t.successful = true;
            return t;
        }
        if (status == 401)
            t.errorType = QMOnlineDisk::kInvalidUserName;
        else if (status == 507 || status == 413)
            t.errorType = QMOnlineDisk::kInsufficientStorage;
        else
            t.errorType = QMOnlineDisk::kUnknownError;
        t.detail = QStringLiteral("%1 %2: the server answered %3").arg(QLatin1String(method), path).arg(status);
    } else {
        t.errorType = isTransportFailure(code) ? QMOnlineDisk::kNetworkError : QMOnlineDisk::kUnknownError;
        t.detail = QStringLiteral("%1 %2: %3").arg(QLatin1String(method), path, error);
    }
    platform::log(QStringLiteral("Online disk: %1").arg(t.detail));
    return t;
}

bool is2xx(long status) { return status >= 200 && status < 300; }
bool is207(long status) { return status == 207; }

}  // namespace

int QMOnlineDisk::validateCredentials()
{
    const Reply reply = request("PROPFIND", QString(), true, kResourceTypeBody, "0", QString());
    if (reply.code == CURLE_OK && reply.status == 207)
        return 1;
    if (reply.status == 401 || reply.status == 403)
        return kInvalidUserName;
    if (reply.code != CURLE_OK && isTransportFailure(reply.code))
        return kNetworkError;
    return kUnknownError;
}

std::optional<QMOnlineDisk::Kind> QMOnlineDisk::kindAt(const QString &path, QMOnlineDiskTransaction *transaction)
{
    const Reply reply = request("PROPFIND", path, false, kResourceTypeBody, "0", QString());
    if (reply.code == CURLE_OK && reply.status == 404) {
        if (transaction)
            *transaction = QMOnlineDiskTransaction{true, 0, reply.status, QString()};
        return Kind::Absent;
    }
    QMOnlineDiskTransaction t = transactionFor("PROPFIND", path, reply.code, reply.status, reply.error, is207);
    std::optional<Kind> kind;
    if (t.successful) {
        const Multistatus parsed = parseMultistatus(reply.body);
        if (parsed.parsed) {
            kind = parsed.collection ? Kind::Collection : Kind::File;
        } else {
            t = QMOnlineDiskTransaction{false, kUnknownError, reply.status,
                                        QStringLiteral("PROPFIND %1: the answer is not a multistatus").arg(path)};
        }
    }
    if (transaction)
        *transaction = t;
    return kind;
}

QMOnlineDiskTransaction QMOnlineDisk::makeCollection(const QString &path)
{
    const Reply reply = request("MKCOL", path, true, QByteArray(), nullptr, QString());
    return transactionFor("MKCOL", path, reply.code, reply.status, reply.error, is2xx);
}

QMOnlineDiskTransaction QMOnlineDisk::put(const QString &localPath, const QString &remotePath)
{
    const Reply reply = request("PUT", remotePath, false, QByteArray(), nullptr, localPath);
    if (reply.code == CURLE_READ_ERROR && reply.status == 0)
        return QMOnlineDiskTransaction{false, kUnknownError, 0, reply.error};
    return transactionFor("PUT", remotePath, reply.code, reply.status, reply.error, is2xx);
}

QMOnlineDiskTransaction QMOnlineDisk::remove(const QString &path)
{
    const Reply reply = request("DELETE", path, false, QByteArray(), nullptr, QString());
    return transactionFor("DELETE", path, reply.code, reply.status, reply.error, is2xx);
}

std::optional<QMOnlineDisk::Quota> QMOnlineDisk::quota(QMOnlineDiskTransaction *transaction)
{
    const Reply reply = request("PROPFIND", QString(), true, kQuotaBody, "0", QString());
    const QMOnlineDiskTransaction t = transactionFor("PROPFIND", QStringLiteral("/"), reply.code, reply.status,
                                                     reply.error, is207);
    if (transaction)
        *transaction = t;
    if (!t.successful)
        return std::nullopt;
    const Multistatus parsed = parseMultistatus(reply.body);
    if (!parsed.available || !parsed.used)
        return std::nullopt;
    return Quota{*parsed.available + *parsed.used, *parsed.used};
}

QMOnlineDisk::Multistatus QMOnlineDisk::parseMultistatus(const QByteArray &xml)
{
    Multistatus result;
    if (xml.isEmpty() || xml.size() > kMaxReplyBytes)
        return result;
    // No network, no entity expansion: the answer is data only.
    xmlDocPtr doc = xmlReadMemory(xml.constData(), int(xml.size()), "multistatus.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return result;
    const xmlNode *root = xmlDocGetRootElement(doc);
    const xmlNode *response = root && isDav(root, "multistatus") ? firstDavChild(root, "response") : nullptr;
    if (response) {
        result.parsed = true;
        for (const xmlNode *propstat = response->children; propstat; propstat = propstat->next) {
            if (!isDav(propstat, "propstat"))
                continue;
            const xmlNode *status = firstDavChild(propstat, "status");
            if (!status || !textOf(status).contains(QLatin1String(" 200")))
                continue;
            const xmlNode *prop = firstDavChild(propstat, "prop");
            for (const xmlNode *p = prop ? prop->children : nullptr; p; p = p->next) {
                if (isDav(p, "resourcetype"))
                    result.collection = result.collection || firstDavChild(p, "collection");
                else if (isDav(p, "quota-available-bytes"))
                    result.available = numberOf(p);
                else if (isDav(p, "quota-used-bytes"))
                    result.used = numberOf(p);
            }
        }
    }
    xmlFreeDoc(doc);
    return result;
}
