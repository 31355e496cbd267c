#include "FHHTMLPackage+Web.h"
#include "FHHTMLPackage_p.h"
#include "QMWebScript_p.h"

#include "FHTemporaryFilenames.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QPointer>
#include <QSet>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineUrlScheme>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using FHHTMLPackagePrivate::kIndexName;
using FHHTMLPackagePrivate::OpenFailure;
using FHHTMLPackagePrivate::openInsidePackage;

namespace {

// The package named by the first component of a package URL's path.
FHHTMLPackagePtr packageOfURL(const QUrl &url)
{
    if (!FHHTMLPackageURLProtocol::canInitWithRequest(url))
        return nullptr;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')))
        return nullptr;
    const std::optional<FHUUID> uuid = FHUUID::withString(path.mid(1).section(QLatin1Char('/'), 0, 0));
    return uuid ? FHHTMLPackage::packageForUUID(*uuid) : nullptr;
}

}  // namespace

void FHHTMLPackage::registerURLScheme()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray name = FHHTMLPackageURLProtocolScheme().toLatin1();
        if (QWebEngineUrlScheme::schemeByName(name).name() == name)
            return;
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        // No flags: as a local scheme its pages could show file: URLs, and as a
        // secure one plain-http images in a package would be upgraded or blocked.
        // Requests from pages of other schemes are refused by the handler.
        scheme.setFlags({});
        QWebEngineUrlScheme::registerScheme(scheme);
    });
}

// MARK: - Serving

FHHTMLPackageURLProtocol::FHHTMLPackageURLProtocol(QObject *parent) : QWebEngineUrlSchemeHandler(parent) {}

bool FHHTMLPackageURLProtocol::canInitWithRequest(const QUrl &url)
{
    return url.scheme().compare(FHHTMLPackageURLProtocolScheme(), Qt::CaseInsensitive) == 0;
}

void FHHTMLPackageURLProtocol::installOnProfile(QWebEngineProfile *profile)
{
    if (!profile)
        return;
    const QByteArray scheme = FHHTMLPackageURLProtocolScheme().toLatin1();
    if (profile->urlSchemeHandler(scheme))
        return;
    profile->installUrlSchemeHandler(scheme, new FHHTMLPackageURLProtocol(profile));
}

FHHTMLPackageURLProtocol::Response FHHTMLPackageURLProtocol::responseForRequest(const QUrl &url, const QUrl &initiator)
{
    Response response;
    if (!canInitWithRequest(url)) {
        response.error = QWebEngineUrlRequestJob::UrlInvalid;
        return response;
    }
    // Only the program itself (no initiator) and pages of this scheme may read
    // packages; a web page must not reach the user's files through them.
    if (!initiator.isEmpty() && !canInitWithRequest(initiator)) {
        response.error = QWebEngineUrlRequestJob::RequestDenied;
        return response;
    }
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    if (!FH_VERIFY(encodedPath.startsWith(QLatin1Char('/')))) {
        response.error = QWebEngineUrlRequestJob::UrlInvalid;
        return response;
    }
    // Split before decoding, so that an encoded "/" cannot make a component.
    QStringList components;
    for (const QString &part : encodedPath.mid(1).split(QLatin1Char('/')))
        components.append(QUrl::fromPercentEncoding(part.toUtf8()));
    const std::optional<FHUUID> uuid = FHUUID::withString(components.takeFirst());
    const FHHTMLPackagePtr package = uuid ? FHHTMLPackage::packageForUUID(*uuid) : nullptr;
    if (!package)
        return response;  // UrlNotFound
    if (components.isEmpty() || components.last().isEmpty()) {
        if (!components.isEmpty())
            components.removeLast();
        components.append(kIndexName);
    }
    response.resourcePath = components.join(QLatin1Char('/'));
    OpenFailure failure;
    const int descriptor = openInsidePackage(package->path(), components, &failure);
    if (descriptor < 0) {
        response.error = failure == OpenFailure::Denied ? QWebEngineUrlRequestJob::RequestDenied
                                                        : QWebEngineUrlRequestJob::UrlNotFound;
        return response;
    }
    auto body = std::make_unique<QFile>();
    if (!body->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return response;
    }
    static const QMimeDatabase database;
    QByteArray type = database.mimeTypeForFile(components.last(), QMimeDatabase::MatchExtension).name().toLatin1();
    // The kit writes and reads a package's pages as UTF-8.
    if (type == "text/html" || type == "application/xhtml+xml")
        type += "; charset=utf-8";
    response.error = QWebEngineUrlRequestJob::NoError;
    response.mimeType = type;
    response.body = std::move(body);
    return response;
}

void FHHTMLPackageURLProtocol::requestStarted(QWebEngineUrlRequestJob *job)
{
    Response response = responseForRequest(job->requestUrl(), job->initiator());
    if (response.error != QWebEngineUrlRequestJob::NoError) {
        platform::debugLog(QStringLiteral("x-htmlpackage request for %1 (from %2) not served: %3")
                               .arg(job->requestUrl().toString(), job->initiator().toString())
                               .arg(int(response.error)));
        job->fail(response.error);
        return;
    }
    // The engine reads the file on its own thread for as long as the job lives.
    QFile *body = response.body.release();
    connect(job, &QObject::destroyed, body, &QObject::deleteLater);
    job->reply(response.mimeType, body);
}

// MARK: - Web pages

namespace {

// Pages being loaded with a package, holding the package alive meanwhile.
// Main thread only.
QHash<QWebEnginePage *, FHHTMLPackagePtr> &loadingMap()
{
    static QHash<QWebEnginePage *, FHHTMLPackagePtr> map;
    return map;
}

const char *const kBodySourceScript = R"JS(
    var root = document.documentElement;
    var source = root;
    if (root) {
        for (var i = 0; i < root.childNodes.length; ++i) {
            if (root.childNodes[i].nodeName.toLowerCase() === 'body') {
                source = root.childNodes[i];
                break;
            }
        }
    }
)JS";

QString innerHTMLScript()
{
    return QStringLiteral("(function () {%1 return source ? source.innerHTML : null; })()")
        .arg(QLatin1String(kBodySourceScript));
}

// Like innerHTMLScript(), but on a copy of the body whose data: images get file
// names (not among `taken`) as their src; answers {html, images: [[name, url]]}.
QString captureScript(const QStringList &taken)
{
    const QString takenJSON = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(taken)).toJson(QJsonDocument::Compact));
    return QStringLiteral(R"JS((function () {%1
        if (!source) return null;
        var taken = {};
        %2.forEach(function (name) { taken[name.toLowerCase()] = true; });
        var copy = source.cloneNode(true);
        var images = [];
        var counter = 0;
        var nodes = copy.getElementsByTagName('img');
        for (var i = 0; i < nodes.length; ++i) {
            var src = nodes[i].getAttribute('src') || '';
            var match = /^data:([^;,]*)/i.exec(src);
            if (!match) continue;
            var subtype = (match[1].split('/')[1] || '').toLowerCase();
            var extension = {jpeg: 'jpg', 'svg+xml': 'svg'}[subtype] || subtype.replace(/[^a-z0-9]/g, '') || 'img';
            var name;
            do { name = 'image-' + (++counter) + '.' + extension; } while (taken[name]);
            taken[name] = true;
            nodes[i].setAttribute('src', name);
            images.push([name, src]);
        }
        return {html: copy.innerHTML, images: images};
    })())JS")
        .arg(QLatin1String(kBodySourceScript), takenJSON);
}

// The bytes of a data: URL; none when it is not one.
std::optional<QByteArray> decodeDataURL(const QString &url)
{
    if (!url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    const QString header = url.mid(5, comma - 5);
    const QByteArray payload = QByteArray::fromPercentEncoding(url.mid(comma + 1).toLatin1());
    if (header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return QByteArray::fromBase64(payload);
    return payload;
}

// Writes one file of a captured page below `folder`. Paths that are absolute or
// hold an empty, "." or ".." component are refused: the file must stay inside.
bool writeResource(const QByteArray &data, const QString &folder, const QString &relativePath)
{
    if (!platform::isRelativePathInside(relativePath)) {
        platform::log(
            QStringLiteral("-[FHHTMLPackage initWithWebDataSource:] encountered subresource with absolute URL: %1")
                .arg(relativePath));
        return false;
    }
    if (data.isEmpty())
        platform::verifyFailed("[resourceData length] > 0", __func__, __FILE__, __LINE__);
    const QString fullPath = folder + QLatin1Char('/') + relativePath;
    const bool written = QDir().mkpath(QFileInfo(fullPath).path()) && !platform::writeNewFile(fullPath, data);
    if (!written)
        platform::log(QStringLiteral("-[FHHTMLPackage initWithWebDataSource:] couldn't write resource data (length %1) "
                                     "with relative pathname of %2 to %3")
                          .arg(data.size())
                          .arg(relativePath, fullPath));
    return written;
}

// The package whose page `page` shows, if it is one.
FHHTMLPackagePtr packageShownIn(QWebEnginePage *page)
{
    if (const FHHTMLPackagePtr loading = loadingMap().value(page))
        return loading;
    return packageOfURL(page->url());
}

}  // namespace

FHHTMLPackagePtr FHHTMLPackage::HTMLPackageWithWebPage(QWebEnginePage *page)
{
    if (!platform::MainThread::isCurrent())
        return platform::MainThread::invokeAndWait([page] { return HTMLPackageWithWebPage(page); });
    if (!page)
        return nullptr;
    FH_VERIFY(!FHHTMLPackageSupport::isLoadingHTMLPackage(page));
    const FHHTMLPackagePtr shown = packageShownIn(page);
    const QString shownRoot = shown ? shown->path() : QString();
    QStringList taken;
    if (!shownRoot.isEmpty())
        taken = QDir(shownRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);

    const QVariantMap captured = QMWebScript::run(page, captureScript(taken)).toMap();
    const FHOptionalString folder =
        TemporaryFilenames::temporaryDirectoryWithPrefix(QStringLiteral("FHHTMLPackageFromWebDataSource"));
    if (!folder)
        return nullptr;
    if (!writeResource(captured.value(QStringLiteral("html")).toString().toUtf8(), *folder, kIndexName)) {
        platform::removeItem(*folder);
        return nullptr;
    }
    bool allWritten = true;
    if (!shownRoot.isEmpty()) {
        const QDir root(shownRoot);
        QDirIterator it(shownRoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            const QString relative = root.relativeFilePath(entry);
            const QFileInfo info = it.fileInfo();
            if (relative == kIndexName || info.isSymLink())
                continue;  // links are not followed out of a package
            if (info.isDir())
                allWritten = QDir().mkpath(*folder + QLatin1Char('/') + relative) && allWritten;
            else if (const std::optional<QByteArray> data = shown->dataForResourceAtPath(relative))
                allWritten = writeResource(*data, *folder, relative) && allWritten;
        }
    }
    for (const QVariant &image : captured.value(QStringLiteral("images")).toList()) {
        const QVariantList pair = image.toList();
        if (pair.size() != 2)
            continue;
        const std::optional<QByteArray> data = decodeDataURL(pair.at(1).toString());
        allWritten = writeResource(data.value_or(QByteArray()), *folder, pair.at(0).toString()) && allWritten;
    }
    if (!allWritten) {
        platform::removeItem(*folder);
        return nullptr;
    }
    // The fresh folder is the package's own already; no second duplicate needed.
    return HTMLPackageWithFilesystemObject(std::make_shared<FHFilesystemObject>(*folder, true));
}

void FHHTMLPackageSupport::loadHTMLPackage(QWebEnginePage *page, const FHHTMLPackagePtr &package)
{
    if (!platform::MainThread::isCurrent()) {
        platform::MainThread::invokeAndWait([page, package] { loadHTMLPackage(page, package); });
        return;
    }
    if (!page || !package)
        return;
    FHHTMLPackageURLProtocol::installOnProfile(page->profile());
    const QUrl url = package->baseURL().resolved(QUrl(kIndexName));

    struct State {
        QEventLoop loop;
        bool started = false;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    loadingMap().insert(page, package);
    // Ends the wait and lets go of the package once this load is over (or the
    // page or its renderer went away).
    auto connections = std::make_shared<QList<QMetaObject::Connection>>();
    const auto finished = [state, page, connections] {
        loadingMap().remove(page);
        for (const QMetaObject::Connection &connection : *connections)
            QObject::disconnect(connection);
        state->done = true;
        state->loop.quit();
    };
    // A page that moves on while it loads (a script, a refresh) ends its load
    // under the address it moved to, and a load that interrupts another may
    // never report its start; the ends of other loads before this one are not
    // its end.
    const QString base = package->baseURL().toString();
    connections->append(QObject::connect(
        page, &QWebEnginePage::loadingChanged, page, [url, base, state, finished](const QWebEngineLoadingInfo &info) {
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                state->started = state->started || info.url() == url;
            else if (state->started || info.url().toString().startsWith(base, Qt::CaseInsensitive))
                finished();
        }));
    connections->append(QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page, finished));
    connections->append(QObject::connect(page, &QObject::destroyed, finished));

    page->load(url);
    platform::log(QStringLiteral("Load HTML string started!"));
    if (!state->done) {
        platform::log(QStringLiteral("Still loading..."));
        state->loop.exec();
    }
}

std::optional<QString> FHHTMLPackageSupport::innerHTMLString(QWebEnginePage *page)
{
    if (!platform::MainThread::isCurrent())
        return platform::MainThread::invokeAndWait([page] { return innerHTMLString(page); });
    if (!page)
        return std::nullopt;
    const QVariant value = QMWebScript::run(page, innerHTMLScript());
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

FHHTMLPackagePtr FHHTMLPackageSupport::HTMLPackage(QWebEnginePage *page)
{
    return FHHTMLPackage::HTMLPackageWithWebPage(page);
}

bool FHHTMLPackageSupport::isLoadingHTMLPackage(QWebEnginePage *page)
{
    if (!platform::MainThread::isCurrent())
        return platform::MainThread::invokeAndWait([page] { return isLoadingHTMLPackage(page); });
    return loadingMap().contains(page);
}
