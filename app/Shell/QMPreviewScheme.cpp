/*
 * Maps preview files to qm-preview URLs and back, and answers the web engine's requests for them.
 * registerScheme has to run first; profile() then installs the handler and the interceptor, and
 * addDocument enters each document under its number in a shared table. A request passes the
 * interceptor, which redirects it if a "+" needs escaping, and reaches requestStarted. There
 * responseForRequest checks the host, the initiator and the path before it opens a file, and the
 * opened file is handed to the job.
 */
#include "QMPreviewScheme.h"

#include "MyDocument.h"

#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QMimeDatabase>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlScheme>
#include <mutex>
#include <unistd.h>

namespace {

const QString kHostPrefix = QStringLiteral("document-");
const QString kIndexHTML = QStringLiteral("index.html");

// Document number -> document, for the handler. Main thread.
QHash<qint64, QPointer<MyDocument>> &documents()
{
    // The pointers are guarded, so the entry of a deleted document reads as null and its requests
    // are answered as not found.
    static QHash<qint64, QPointer<MyDocument>> map;
    return map;
}

bool isPreviewURL(const QUrl &url)
{
    return url.scheme().compare(QMPreviewScheme::kScheme, Qt::CaseInsensitive) == 0;
}

}  // namespace

void QMPreviewScheme::registerScheme()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray name = kScheme.toLatin1();
        // An unknown name yields a scheme with an empty name, so this returns only when the scheme
        // is registered already.
        if (QWebEngineUrlScheme::schemeByName(name).name() == name)
            return;
        QWebEngineUrlScheme scheme(name);
        // A host per document gives each document's pages an origin of their own.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // Not local: its pages must not read file: URLs. Not secure: themes and
        // pages link plain-http resources. Scripts may fetch their own files.
        scheme.setFlags(QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    });
}

QWebEngineProfile *QMPreviewScheme::profile()
{
    static QPointer<QWebEngineProfile> shared;
    // The application object owns the profile and deletes it; the guarded pointer then turns null
    // instead of dangling.
    if (!shared) {
        // No storage name: off the record.
        shared = new QWebEngineProfile(QCoreApplication::instance());
        // A page exported again keeps its URL, so a cached copy would show the old contents.
        shared->setHttpCacheType(QWebEngineProfile::NoCache);
        shared->installUrlSchemeHandler(kScheme.toLatin1(), new QMPreviewSchemeHandler(shared));
        shared->setUrlRequestInterceptor(new QMPreviewRequestInterceptor(shared));
    }
    return shared;
}

void QMPreviewScheme::addDocument(MyDocument &document)
{
    // A document with a number already in the table takes over that entry.
    documents().insert(document.documentNumber(), &document);
}

QString QMPreviewScheme::hostForDocument(qint64 number)
{
    return kHostPrefix + QString::number(number);
}

std::optional<qint64> QMPreviewScheme::documentNumberOfURL(const QUrl &url)
{
    if (!isPreviewURL(url))
        return std::nullopt;
    const QString host = url.host();
    if (!host.startsWith(kHostPrefix, Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    const qint64 number = host.mid(kHostPrefix.size()).toLongLong(&ok);
    // The number is written back and compared, so each document has one host spelling:
    // "document-007" parses as 7 but does not equal "document-7" and is refused.
    if (!ok || hostForDocument(number).compare(host, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return number;
}

std::optional<QUrl> QMPreviewScheme::previewURLForFile(const QUrl &fileURL, const QString &previewDirectory,
                                                       qint64 documentNumber)
{
    if (!fileURL.isLocalFile() || previewDirectory.isEmpty())
        return std::nullopt;
    // Cleaning resolves ".." before the comparison, so "/p/../x" is seen as "/x", outside "/p". It
    // also drops a trailing "/" from the folder.
    const QString root = QDir::cleanPath(previewDirectory);
    const QString path = QDir::cleanPath(fileURL.toLocalFile());
    // The added "/" keeps a sibling out: "/tmp/preview2/a" starts with "/tmp/preview" but is not
    // inside it.
    if (path != root && !path.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    QUrl url;
    url.setScheme(kScheme);
    url.setHost(hostForDocument(documentNumber));
    // With the root "/p", the file "/p/blog/a.html" gives "/blog/a.html". DecodedMode takes the
    // name literally, so a "%" in it is escaped rather than read as the start of an escape.
    url.setPath(path.mid(root.size()).isEmpty() ? QStringLiteral("/") : path.mid(root.size()), QUrl::DecodedMode);
    return url;
}

std::optional<QString> QMPreviewScheme::relativePath(const QUrl &url, qint64 documentNumber)
{
    // An empty optional equals no number, so this refuses foreign URLs as well as those of other
    // documents.
    if (documentNumberOfURL(url) != documentNumber)
        return std::nullopt;
    // Split before decoding, so that an encoded "/" cannot make a component.
    const QString encoded = url.path(QUrl::FullyEncoded);
    QStringList components;
    // "/blog//./a%20b.html" gives "blog/a b.html", and "/" gives "". The checks run on the decoded
    // component, so "a%2Fb" is refused because it decodes to a name holding "/".
    for (const QString &part : encoded.split(QLatin1Char('/'))) {
        const QString component = QUrl::fromPercentEncoding(part.toUtf8());
        if (component.isEmpty() || component == QLatin1String("."))
            continue;
        if (component == QLatin1String("..") || component.contains(QLatin1Char('/')) || component.contains(QChar(0)))
            return std::nullopt;
        components.append(component);
    }
    QString path = components.join(QLatin1Char('/'));
    // The trailing "/" vanished with the empty last component. It is put back because
    // responseForRequest uses it to tell a folder from a file.
    if (!path.isEmpty() && encoded.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QByteArray QMPreviewScheme::mimeTypeForPath(const QString &path)
{
    static const QMimeDatabase database;
    const QString name = path.section(QLatin1Char('/'), -1);
    // Previews of PHP pages are read as the HTML they mostly are.
    if (name.endsWith(QLatin1String(".php"), Qt::CaseInsensitive))
        return QByteArrayLiteral("text/html");
    // MatchExtension goes by the name alone; the file is not opened to guess its type.
    return database.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().toLatin1();
}

QUrl QMPreviewScheme::plusEscapedURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!isPreviewURL(url) && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return url;
    QString encoded = url.toString(QUrl::FullyEncoded);
    if (!encoded.contains(QLatin1Char('+')))
        return url;
    // "a+b" becomes "a%2Bb". The result holds no "+", so a second pass returns it unchanged, which
    // keeps the interceptor from redirecting forever.
    encoded.replace(QLatin1Char('+'), QLatin1String("%2B"));
    return QUrl(encoded, QUrl::StrictMode);
}

QMPreviewScheme::Response QMPreviewScheme::responseForRequest(const QUrl &url, const QUrl &initiator,
                                                              const std::function<QString(qint64)> &previewFolderOf)
{
    Response response;
    const std::optional<qint64> number = documentNumberOfURL(url);
    // The response starts out as UrlNotFound, so every early return below is a refusal.
    if (!number)
        return response;
    // The program itself, or a page of the same document's preview; a page of
    // another document or of the web reads nothing here.
    if (!initiator.isEmpty() && documentNumberOfURL(initiator) != number)
        return response;
    std::optional<QString> path = relativePath(url, *number);
    const QString folder = previewFolderOf(*number);
    if (!path || folder.isEmpty())
        return response;
    // "" becomes "index.html" and "blog/" becomes "blog/index.html".
    if (path->isEmpty() || path->endsWith(QLatin1Char('/')))
        path->append(kIndexHTML);
    // No link is followed below the folder, so nothing leads out of it.
    const int descriptor = platform::openFileInside(folder, *path);
    if (descriptor < 0)
        return response;
    auto body = std::make_unique<QFile>();
    // AutoCloseHandle gives the descriptor to the QFile only if open succeeds; on failure it is
    // still ours and has to be closed here.
    if (!body->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return response;
    }
    // NoError is set only once the body is open, and requestStarted relies on that when it takes
    // the body without a null check.
    response.error = QWebEngineUrlRequestJob::NoError;
    response.mimeType = mimeTypeForPath(*path);
    response.body = std::move(body);
    return response;
}

void QMPreviewSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    QMPreviewScheme::Response response =
        QMPreviewScheme::responseForRequest(job->requestUrl(), job->initiator(), [](qint64 number) {
            // The folder is looked up anew for each request, so a change of the document's preview
            // directory takes effect at once.
            const QPointer<MyDocument> document = documents().value(number);
            return document ? document->previewDirectory() : QString();
        });
    if (response.error != QWebEngineUrlRequestJob::NoError) {
        platform::debugLog(QStringLiteral("qm-preview request for %1 (from %2) not served")
                               .arg(job->requestUrl().toString(), job->initiator().toString()));
        job->fail(response.error);
        return;
    }
    // The engine reads the file for as long as the job lives.
    QFile *body = response.body.release();
    // Ownership has left the unique_ptr, so this connection is what frees the file. It is made
    // before the reply, while the job surely exists.
    connect(job, &QObject::destroyed, body, &QObject::deleteLater);
    job->reply(response.mimeType, body);
}

void QMPreviewRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    const QUrl escaped = QMPreviewScheme::plusEscapedURL(url);
    // Only a changed URL is redirected. The redirected request comes through here again, compares
    // equal and goes on.
    if (escaped.toString(QUrl::FullyEncoded) != url.toString(QUrl::FullyEncoded))
        info.redirect(escaped);
}
