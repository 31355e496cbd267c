/*
 * Turns host, port and remote path into libcurl URLs, and libcurl's debug output and error codes
 * into text for the log. makeUrl builds the handle part by part and gives null at the first part
 * libcurl refuses; urlText reads a finished handle back. debugCallback cuts the conversation into
 * lines and passes each through maskedLine, so masking happens before a line reaches the log.
 */
#include "QMCurlSupport.h"

#include "Platform/Log.h"

#include <mutex>

namespace QMCurl {

void ensureGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QStringList pathComponents(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

UrlHandle makeUrl(const char *scheme, const QString &urlHost, int port, const QString &path, bool folder)
{
    UrlHandle url(curl_url());
    if (!url)
        return nullptr;
    if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme, 0) != CURLUE_OK)
        return nullptr;
    if (urlHost.isEmpty() || curl_url_set(url.get(), CURLUPART_HOST, urlHost.toUtf8().constData(), 0) != CURLUE_OK)
        return nullptr;
    if (curl_url_set(url.get(), CURLUPART_PORT, QByteArray::number(port).constData(), 0) != CURLUE_OK)
        return nullptr;

    // Each component is escaped alone, so "/" inside a name cannot happen and "%"
    // or "#" in exported names stays literal.
    QByteArray encoded = "/";
    // The absolute folder path "/a b/c" becomes "/%2Fa%20b/c/", the relative one "a b/c" becomes
    // "/a%20b/c/".
    if (path.startsWith(QLatin1Char('/')))
        encoded += "%2F";
    const QStringList parts = pathComponents(path);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray utf8 = parts[i].toUtf8();
        // The result is libcurl's own memory, so it is copied into the path first and then given
        // back through curl_free.
        char *escaped = curl_easy_escape(nullptr, utf8.constData(), int(utf8.size()));
        if (!escaped)
            return nullptr;
        if (i > 0)
            encoded += '/';
        encoded += escaped;
        curl_free(escaped);
    }
    if (folder && !encoded.endsWith('/'))
        encoded += '/';
    if (curl_url_set(url.get(), CURLUPART_PATH, encoded.constData(), 0) != CURLUE_OK)
        return nullptr;
    return url;
}

QString urlText(CURLU *url)
{
    char *text = nullptr;
    if (!url || curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        return QString();
    const QString result = QString::fromUtf8(text);
    curl_free(text);
    return result;
}

QString maskedLine(const QByteArray &line)
{
    QByteArray text = line;
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    const QByteArray upper = text.toUpper();
    if (upper.startsWith("PASS ") || upper == "PASS")
        return QStringLiteral("PASS ********");
    // The header's name stays readable: only what follows the colon is replaced, and the prefix
    // test guarantees that a colon is there.
    if (upper.startsWith("AUTHORIZATION:") || upper.startsWith("PROXY-AUTHORIZATION:")) {
        const qsizetype colon = text.indexOf(':');
        return QString::fromUtf8(text.left(colon + 1)) + QStringLiteral(" ********");
    }
    return QString::fromUtf8(text);
}

int debugCallback(CURL *, curl_infotype type, char *data, size_t size, void *prefix)
{
    const char *marker = nullptr;
    switch (type) {
    case CURLINFO_TEXT:
        marker = "* ";
        break;
    case CURLINFO_HEADER_IN:
        marker = "< ";
        break;
    case CURLINFO_HEADER_OUT:
        marker = "> ";
        break;
    default:
        return 0;  // payload is not logged
    }
    const QString lead = QString::fromUtf8(prefix ? static_cast<const char *>(prefix) : "") + QString::fromLatin1(marker);
    // libcurl hands over `size` bytes without a closing NUL, and one chunk can hold several lines.
    // It is split before masking because maskedLine looks only at the start of what it gets.
    const QByteArray chunk(data, qsizetype(size));
    for (const QByteArray &line : chunk.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        platform::log(lead + maskedLine(line));
    }
    return 0;
}

QString errorText(CURLcode code, const char *errorBuffer)
{
    if (errorBuffer && *errorBuffer)
        return QString::fromUtf8(errorBuffer).trimmed();
    return QString::fromUtf8(curl_easy_strerror(code));
}

}  // namespace QMCurl
