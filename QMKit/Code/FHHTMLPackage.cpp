#include "FHHTMLPackage.h"

#include "FHTemporaryFilenames.h"
#include "FHThawFactory.h"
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

namespace {

const QString kIndexName = QStringLiteral("index.html");

// UUID → package. Holds no package alive: an entry whose package is being
// destroyed can no longer be locked, and the destructor removes it. Never
// destroyed, so packages that outlive static destruction can still leave it.
struct Registry {
    struct Entry {
        const FHHTMLPackage *package = nullptr;
        std::weak_ptr<FHHTMLPackage> weak;
    };
    std::mutex mutex;
    QHash<QUuid, Entry> entries;
};

Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}

void enterInRegistry(const FHHTMLPackagePtr &package, const FHUUID &uuid)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.insert(uuid.qUuid(), {package.get(), package});
}

void removeFromRegistry(const FHHTMLPackage *package, const FHUUID &uuid)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.entries.find(uuid.qUuid());
    // Another package may have taken the UUID since; its entry stays.
    if (found != r.entries.end() && found->package == package)
        r.entries.erase(found);
}

bool lstatPath(const QString &path, struct stat *info)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

// Raises unless `path` is a folder holding a regular file "index.html".
void checkPackageFolder(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        platform::raiseGeneric(QStringLiteral("FHHTMLPackage initialised with non-directory path: %1").arg(path));
    if (!lstatPath(path + QLatin1Char('/') + kIndexName, &info) || !S_ISREG(info.st_mode))
        platform::raiseGeneric(
            QStringLiteral("FHHTMLPackage initialised with HTML directory at %1 that doesn't contain an index.html file")
                .arg(path));
}

enum class OpenFailure { None, NotFound, Denied };

// Opens the regular file named by `components` below `root`, following no
// symbolic link on the way (one is a denial, as is a "." or ".." component).
// Answers the descriptor, or -1 with the reason in `failure`.
int openInsidePackage(const QString &root, const QStringList &components, OpenFailure *failure)
{
    *failure = OpenFailure::NotFound;
    if (components.isEmpty())
        return -1;
    for (const QString &component : components) {
        // An empty component (from "//") is simply not found.
        if (!component.isEmpty() && !platform::isSingleComponent(component)) {
            *failure = OpenFailure::Denied;
            return -1;
        }
    }
    int directory = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return -1;
    const auto classify = [&](const QByteArray &name) {
        struct stat info;
        if (::fstatat(directory, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            *failure = OpenFailure::Denied;
    };
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        const QByteArray name = QFile::encodeName(components.at(i));
        const int next = ::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            classify(name);
            ::close(directory);
            return -1;
        }
        ::close(directory);
        directory = next;
    }
    const QByteArray name = QFile::encodeName(components.last());
    // Non-blocking, so that a FIFO put into a package cannot stall the open.
    const int file = ::openat(directory, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        classify(name);
        ::close(directory);
        return -1;
    }
    ::close(directory);
    struct stat info;
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        return -1;
    }
    ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
    *failure = OpenFailure::None;
    return file;
}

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

QString FHHTMLPackageURLProtocolScheme() { return QStringLiteral("x-htmlpackage"); }

// MARK: - Package

FHHTMLPackage::FHHTMLPackage(const FHFilesystemObjectPtr &resourcesDirectory, const FHUUID &uuid)
    : m_resourcesDirectory(resourcesDirectory), m_uuid(uuid)
{
}

FHHTMLPackage::~FHHTMLPackage() { removeFromRegistry(this, m_uuid); }

FHHTMLPackagePtr FHHTMLPackage::make(const FHFilesystemObjectPtr &resourcesDirectory, const FHUUID &uuid)
{
    if (!resourcesDirectory)
        platform::raiseGeneric(QStringLiteral("FHHTMLPackage initialised with non-directory path: (null)"));
    checkPackageFolder(resourcesDirectory->path());
    FHHTMLPackagePtr package(new FHHTMLPackage(resourcesDirectory, uuid));
    enterInRegistry(package, uuid);
    return package;
}

FHHTMLPackagePtr FHHTMLPackage::HTMLPackageWithFilesystemObject(const FHFilesystemObjectPtr &resourcesDirectory)
{
    return make(resourcesDirectory, FHUUID());
}

FHHTMLPackagePtr FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(const QString &path)
{
    // Checked before duplicating, so that nothing is copied for a folder that is
    // no package and the message names the caller's path.
    checkPackageFolder(path);
    const FHFilesystemObject source(path, false);
    return HTMLPackageWithFilesystemObject(source.copy());
}

FHHTMLPackagePtr FHHTMLPackage::emptyHTMLPackage()
{
    static std::mutex mutex;
    static QString folder;
    static FHHTMLPackagePtr *shared = nullptr;  // kept until the process ends
    std::lock_guard lock(mutex);
    if (folder.isEmpty()) {
        const FHOptionalString made = TemporaryFilenames::temporaryDirectoryWithPrefix(QStringLiteral("FHHTMLPackageEmpty"));
        if (!made)
            platform::raiseGeneric(QStringLiteral("FHHTMLPackage couldn't make the folder of the empty package"));
        folder = *made;
    }
    QFile index(folder + QLatin1Char('/') + kIndexName);
    if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate))
        platform::warning(QStringLiteral("FHHTMLPackage couldn't empty %1: %2").arg(index.fileName(), index.errorString()));
    index.close();
    if (!shared)
        shared = new FHHTMLPackagePtr(make(std::make_shared<FHFilesystemObject>(folder, true), FHUUID::nullUUID()));
    return *shared;
}

FHHTMLPackagePtr FHHTMLPackage::packageForUUID(const FHUUID &uuid)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.entries.constFind(uuid.qUuid());
    return found == r.entries.cend() ? nullptr : found->weak.lock();
}

std::optional<QString> FHHTMLPackage::HTMLForMainResource() const
{
    const std::optional<QByteArray> bytes = dataForResourceAtPath(kIndexName);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::optional<QByteArray> FHHTMLPackage::dataForResourceAtPath(const QString &relativePath) const
{
    if (relativePath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    OpenFailure failure;
    const int descriptor = openInsidePackage(path(), relativePath.split(QLatin1Char('/')), &failure);
    if (descriptor < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

QStringList FHHTMLPackage::subresourcesFullPathFilenames() const
{
    const QString root = path();
    if (root.isEmpty())
        return {};
    const QString index = root + QLatin1Char('/') + kIndexName;
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (entry != index)
            paths.append(entry);
    }
    return paths;
}

QString FHHTMLPackage::path() const
{
    const FHFilesystemObjectPtr directory = resourcesDirectory();
    return directory ? directory->path() : QString();
}

QUrl FHHTMLPackage::baseURL() const
{
    return QUrl(QStringLiteral("%1:/%2/").arg(FHHTMLPackageURLProtocolScheme(), UUID().UUIDString()));
}

FHUUID FHHTMLPackage::UUID() const
{
    std::lock_guard lock(m_mutex);
    return m_uuid;
}

void FHHTMLPackage::setUUID(const FHUUID &uuid)
{
    const FHHTMLPackagePtr self = weak_from_this().lock();
    // The field and the registry change together, so that calls on several
    // threads cannot leave the package registered under a UUID it no longer has.
    Registry &r = registry();
    std::lock_guard registryLock(r.mutex);
    std::lock_guard lock(m_mutex);
    const auto found = r.entries.find(m_uuid.qUuid());
    if (found != r.entries.end() && found->package == this)
        r.entries.erase(found);
    m_uuid = uuid;
    if (self)
        r.entries.insert(uuid.qUuid(), {this, self});
}

FHFilesystemObjectPtr FHHTMLPackage::resourcesDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_resourcesDirectory;
}

void FHHTMLPackage::setResourcesDirectory(const FHFilesystemObjectPtr &resourcesDirectory)
{
    std::lock_guard lock(m_mutex);
    m_resourcesDirectory = resourcesDirectory;
}

FHHTMLPackagePtr FHHTMLPackage::copy() const
{
    const QString source = path();
    const FHOptionalString destination =
        TemporaryFilenames::temporaryPathnameWithPrefix(QStringLiteral("HTMLPackage"), QStringLiteral("htmld"));
    if (source.isEmpty() || !destination)
        platform::raiseGeneric(QStringLiteral("FHFilesystemObject couldn't duplicate %1 to %2 for copyWithZone:")
                                   .arg(source.isEmpty() ? QStringLiteral("(null)") : source, QStringLiteral("(null)")));
    return HTMLPackageWithFilesystemObject(FHFilesystemObject::withPathDuplicatingToPath(source, *destination, true));
}

bool FHHTMLPackage::isEqualToHTMLPackage(const FHHTMLPackage &other) const
{
    if (this == &other)
        return true;
    const FHFilesystemObjectPtr mine = resourcesDirectory();
    const FHFilesystemObjectPtr theirs = other.resourcesDirectory();
    if (!mine || !theirs || !mine->isEqualToFilesystemObject(*theirs))
        return false;
    return UUID() == other.UUID();
}

size_t FHHTMLPackage::hash() const
{
    const FHFilesystemObjectPtr directory = resourcesDirectory();
    return (directory ? directory->hash() : 0) + UUID().hash();
}

bool FHHTMLPackage::freezeToPath(const QString &path, bool, platform::Error *error)
{
    return DuplicateFile::duplicateItemAtPath(this->path(), path, error);
}

FHHTMLPackagePtr FHHTMLPackage::thawFromPath(const QString &path, platform::Error *error)
{
    try {
        return HTMLPackageWithHTMLDirectoryAtPath(path);
    } catch (const platform::Exception &exception) {
        platform::setError(error, platform::Error::make(exception.name(), 0, exception.reason()));
        return nullptr;
    }
}

FHThawClass FHHTMLPackage::thawClass()
{
    return {QStringLiteral("FHHTMLPackage"),
            [](const QString &path, platform::Error *error) { return FHFreezingValue(thawFromPath(path, error)); },
            freezeThawDefaultSupportedPathExtensions()};
}

namespace {
// The package kind joins the thaw factory when the library is loaded.
const bool kRegisteredAtLoad = [] {
    for (const QString &extension : FHHTMLPackage::freezeThawDefaultSupportedPathExtensions())
        FHThawFactory::setThawClass(FHHTMLPackage::thawClass(), extension);
    return true;
}();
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

// Runs `script` in the page and waits for its value (invalid when the page or
// its renderer went away first). Main thread.
QVariant runScript(QWebEnginePage *page, const QString &script)
{
    struct State {
        QEventLoop loop;
        QVariant value;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    const auto finish = [state] {
        state->done = true;
        state->loop.quit();
    };
    QObject context;
    QObject::connect(page, &QObject::destroyed, &context, finish);
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &context, finish);
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [state](const QVariant &value) {
        state->value = value;
        state->done = true;
        state->loop.quit();
    });
    if (!state->done)
        state->loop.exec();
    return state->value;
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
    const QStringList components = relativePath.split(QLatin1Char('/'));
    for (const QString &component : components) {
        if (!platform::isSingleComponent(component)) {
            platform::log(
                QStringLiteral("-[FHHTMLPackage initWithWebDataSource:] encountered subresource with absolute URL: %1")
                    .arg(relativePath));
            return false;
        }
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

    const QVariantMap captured = runScript(page, captureScript(taken)).toMap();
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
    const QVariant value = runScript(page, innerHTMLScript());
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
