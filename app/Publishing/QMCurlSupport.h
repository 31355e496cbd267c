#pragma once
// What every libcurl client of the program shares: one global initialisation,
// URLs built through libcurl's URL API (never by pasting strings), and a debug log
// that never shows a password.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include <curl/curl.h>

namespace QMCurl {

// curl_global_init, once per process; safe from any thread.
void ensureGlobalInit();

struct EasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
struct UrlDeleter {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The remote path's components, empty ones dropped ("a//b/" -> a, b).
QStringList pathComponents(const QString &path);

// A URL for `scheme`://host:port/ followed by the escaped components of `path`. An
// absolute FTP path starts with "%2F" so that the server resolves it from "/"; a
// relative one from the login folder. `folder` adds a trailing "/" (a folder URL).
// Null when the host is not a valid host name.
UrlHandle makeUrl(const char *scheme, const QString &urlHost, int port, const QString &path, bool folder);

// The URL as text, for log lines (it never carries credentials).
QString urlText(CURLU *url);

// A CURLOPT_DEBUGFUNCTION that logs the conversation through platform::log with
// the arguments of PASS and the value of Authorization headers masked. Set
// CURLOPT_DEBUGDATA to a `const char *` prefix for each line.
int debugCallback(CURL *handle, curl_infotype type, char *data, size_t size, void *prefix);

// One line of the conversation as it may be logged.
QString maskedLine(const QByteArray &line);

// The error text of a failed transfer: the error buffer when filled, else libcurl's
// text for the code.
QString errorText(CURLcode code, const char *errorBuffer);

}  // namespace QMCurl
