/*
 * Uploads files, lists and creates folders over FTP with libcurl. Each operation fills a Request
 * and hands it to perform, which runs it through performOnce, retries in active mode where needed
 * and records the error and the kind of failure. The persistent policy keeps one easy handle, and
 * with it one login, across operations; the per-operation policy uses a new handle each time.
 * Operations call connect first, which also learns the folder that relative paths start from. An
 * upload goes to a temporary name and is renamed once the transfer has succeeded.
 */
#include "QMCurlFTPUploader.h"

#include "QMCurlSupport.h"
#include "QMServerAddress.h"
#include "QMStringUtilities.h"
#include "QMUploaderSettings.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

constexpr int kDefaultFTPPort = 21;

// An empty folder must not turn the name into an absolute path: "" and "a.html" give "a.html", not
// "/a.html".
QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return QMStringUtilities::stripRepeatedPathSeparators(folder + QLatin1Char('/') + name);
}

// Failures after which the control connection cannot be trusted any more; the next
// operation logs in again.
bool connectionLost(CURLcode code)
{
    // The listed codes stand for a refused command or a failed local read, after which the session
    // can go on. Anything else drops the connection, which costs no more than a new login.
    switch (code) {
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_READ_ERROR:
        return false;
    default:
        return true;
    }
}

// Sorts curl's codes into the kinds of failure the caller sees. The last server reply matters only
// for a broken or failed transfer, where the code alone does not tell a refusal from a lost link.
QMUploadFailure failureOf(CURLcode code, long lastReply)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QMUploadFailure::HostNotFound;
    case CURLE_COULDNT_CONNECT:
        return QMUploadFailure::ConnectionRefused;
    case CURLE_OPERATION_TIMEDOUT:
    // This one belongs to active mode: the server did not open the data connection in time.
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return QMUploadFailure::TimedOut;
    case CURLE_LOGIN_DENIED:
        return QMUploadFailure::LoginRefused;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        return QMUploadFailure::ConnectionLost;
    case CURLE_PARTIAL_FILE:
    // With CURLE_UPLOAD_FAILED, a reply of 552 gives Refused, while 0 or 150 gives ConnectionLost.
    case CURLE_UPLOAD_FAILED:
        // Without a refusal from the server, the link broke under the transfer.
        return lastReply >= 400 ? QMUploadFailure::Refused : QMUploadFailure::ConnectionLost;
    default:
        return QMUploadFailure::Refused;
    }
}

// Below 0x20 lie carriage return and line feed, which end an FTP command line; 0x7f is the delete
// character.
bool hasControlCharacter(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

}  // namespace

// Holds the connection and the outcome of the last request. loggedIn, lastReply and errorBuffer
// are overwritten by each request, so they have to be read before the next one.
struct QMCurlFTPUploader::Private {
    enum class Kind { Check, List, Upload, MakeDirectories };

    // Lives on the caller's stack for one perform call. curl gets pointers to it and to what it
    // refers to, so all of that must outlast the transfer.
    struct Request {
        Kind kind = Kind::Check;
        QString path;
        bool folderUrl = false;
        // Makes curl close the connection after this request. It matters only for the persistent
        // policy, since the other one sets this option anyway.
        bool forbidReuse = false;
        // Upload: the mapped file and how far it went.
        const uchar *data = nullptr;
        qint64 size = 0;
        qint64 offset = 0;
        // The total already passed to the delegate, from which the next increment is worked out.
        curl_off_t reported = 0;
        QMUploaderDelegate *delegate = nullptr;
        // Upload: the commands that move the confirmed file over the live one.
        curl_slist *postQuote = nullptr;
        // List: what the server sent.
        QByteArray listing;
    };

    // Set by the constructor; requests read the account and write the last error through it.
    QMCurlFTPUploader *q = nullptr;
    Policy policy = Policy::Persistent;
    QMServerAddress address;
    bool passive = true;
    // Set once the server has refused passive mode and not cleared again, not even by a new
    // connection.
    bool activeFallback = false;
    platform::UserDefaults *defaults = nullptr;
    QMUploaderSettings settings;
    QMCurl::EasyHandle handle;  // persistent policy: the one connection lives here
    bool connected = false;
    // The folder the server reports after login, used as the base for relative paths. connect
    // empties it so that it is learned again.
    QString loginRoot;
    // Counts across reconnects: dropping the connection does not restart the recycling rhythm.
    int uploadCount = 0;
    bool loggedIn = false;  // the last request got past the login
    long lastReply = 0;
    // curl keeps a pointer to this buffer between calls, so it is a member and not a local of
    // performOnce.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Gives string literals because curl stores the pointer as debug data and uses it during the
    // transfer.
    const char *logPrefix() const { return policy == Policy::Persistent ? "FTP " : "FTP(op) "; }
    bool tracing() const { return policy == Policy::PerOperation && settings.loggingEnabled; }
    void trace(const QString &line) const
    {
        if (tracing())
            platform::log(line);
    }

    // With a login folder of "/home/web", "site" becomes "/home/web/site", while "/site" stays as
    // it is. The per-operation policy learns no login folder and passes paths on, apart from
    // repeated separators.
    QString resolve(const QString &path) const
    {
        if (path.startsWith(QLatin1Char('/')) || policy == Policy::PerOperation || loginRoot.isEmpty())
            return QMStringUtilities::stripRepeatedPathSeparators(path);
        return joinPath(loginRoot, path);
    }

    // Hands curl the next piece of the mapped file. With 100000 bytes and room for 65536, the
    // calls give 65536, then 34464, then 0, which curl takes as the end. The test on n also keeps
    // memcpy away from the null data of an empty file.
    static size_t readCallback(char *buffer, size_t size, size_t count, void *userData)
    {
        auto *r = static_cast<Request *>(userData);
        const qint64 room = qint64(size * count);
        const qint64 n = std::min(room, r->size - r->offset);
        if (n > 0) {
            std::memcpy(buffer, r->data + r->offset, size_t(n));
            r->offset += n;
        }
        return size_t(n);
    }

    // Returning fewer bytes than offered makes curl abort with a write error, after which a
    // persistent connection is dropped. The size is tested before appending, so the listing can
    // pass 64 MiB by one chunk.
    static size_t writeCallback(char *data, size_t size, size_t count, void *userData)
    {
        auto *r = static_cast<Request *>(userData);
        // A listing is names only; a server that never stops is cut off.
        if (r->listing.size() > 64 * 1024 * 1024)
            return 0;
        r->listing.append(data, qsizetype(size * count));
        return size * count;
    }

    // Called once the connection is up and logged in, before the request itself.
    static int prerequestCallback(void *userData, char *, char *, int, int)
    {
        // perform passes the inverse to setFailure, and listContentsAtPath uses the flag to tell a
        // failed login from a refused folder.
        static_cast<Private *>(userData)->loggedIn = true;
        return CURL_PREREQFUNC_OK;
    }

    // curl reports running totals, but the delegate is given increments: totals of 1000, 1000 and
    // 2500 yield 1000, nothing and 1500. A return value other than 0 would abort the transfer.
    static int progressCallback(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
    {
        auto *r = static_cast<Request *>(userData);
        if (uploaded > r->reported) {
            const quint64 delta = quint64(uploaded - r->reported);
            r->reported = uploaded;
            if (r->delegate)
                r->delegate->uploadedByteCount(delta);
        }
        return 0;
    }

    CURL *prepareHandle()
    {
        if (policy == Policy::PerOperation || !handle) {
            // Also reached under the persistent policy at first use and after dropConnection, when
            // no handle is left.
            handle.reset(curl_easy_init());
        } else {
            // Options go, the live connection (and its working folder) stays.
            curl_easy_reset(handle.get());
        }
        return handle.get();
    }

    // Makes a single attempt. All options are set anew because prepareHandle has cleared them or
    // created a new handle.
    CURLcode performOnce(Request &r)
    {
        CURL *h = prepareHandle();
        if (!h)
            return CURLE_OUT_OF_MEMORY;
        QMCurl::UrlHandle url = QMCurl::makeUrl("ftp", address.urlHost(), address.port, r.path, r.folderUrl);
        if (!url) {
            platform::log(QStringLiteral("FTP: Failed to create url for path %1").arg(r.path));
            return CURLE_URL_MALFORMAT;
        }
        // curl may fail without writing a text, and the message of an earlier request must not be
        // shown then.
        errorBuffer[0] = 0;
        // curl does not copy the URL handle, so url has to live until the transfer is over.
        curl_easy_setopt(h, CURLOPT_CURLU, url.get());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(settings.connectionTimeout));
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(settings.controlTimeout));
        // Together with the next option: a transfer slower than one byte per second for
        // transferTimeout seconds is given up. There is no limit on the total time, so large files
        // may take long.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(settings.transferTimeout));
        // This option takes milliseconds, the setting is in seconds: 30 becomes 30000.
        curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, long(settings.controlTimeout) * 1000L);
        if (!q->m_name.isEmpty()) {
            // curl copies string options, so the temporary UTF-8 arrays may go at the end of the
            // statement.
            curl_easy_setopt(h, CURLOPT_USERNAME, q->m_name.toUtf8().constData());
            curl_easy_setopt(h, CURLOPT_PASSWORD, q->m_password.toUtf8().constData());
        }
        // Setting this option selects active mode; "-" lets curl use the machine's default
        // address.
        if (!passive || activeFallback)
            curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
        // Making folders needs one change of folder per path part, so that each missing level can
        // be created in turn. Other requests change to the whole folder at once, which is also
        // where the rename commands with their bare names then run.
        curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD,
                         long(r.kind == Kind::MakeDirectories ? CURLFTPMETHOD_MULTICWD : CURLFTPMETHOD_SINGLECWD));
        if (policy == Policy::PerOperation) {
            curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        } else {
            // Tunnelling makes an HTTP proxy pass the FTP session through instead of turning it
            // into HTTP requests. The empty string switches proxies off, including those named in
            // environment variables.
            if (settings.useNetworkProxySettings)
                curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
            else
                curl_easy_setopt(h, CURLOPT_PROXY, "");
            if (r.forbidReuse)
                curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        }
        if (settings.loggingEnabled) {
            curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
            curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &QMCurl::debugCallback);
            curl_easy_setopt(h, CURLOPT_DEBUGDATA, const_cast<char *>(logPrefix()));
        }
        // Must be cleared before each attempt, since the callback can only set it.
        loggedIn = false;
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Private::prerequestCallback);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
        switch (r.kind) {
        case Kind::Check:
            // With a folder URL and no body, curl logs in and changes to the folder but transfers
            // nothing, so success shows that the folder can be entered.
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
            break;
        case Kind::MakeDirectories:
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
            // If creating a folder fails, curl tries to enter it once more, so a folder made by
            // another connection in the meantime is no error.
            curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
            break;
        case Kind::List:
            // Asks for bare names rather than a detailed listing, whose format differs between
            // servers.
            curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 1L);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Private::writeCallback);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
            break;
        case Kind::Upload:
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_APPEND, 0L);
            // Binary transfer: text mode could change line endings and with them the file's size.
            curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &Private::readCallback);
            curl_easy_setopt(h, CURLOPT_READDATA, &r);
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(r.size));
            // curl does not call the progress function unless this is switched off.
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Private::progressCallback);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &r);
            // curl runs these commands only after a successful transfer.
            curl_easy_setopt(h, CURLOPT_POSTQUOTE, r.postQuote);
            break;
        }
        const CURLcode code = curl_easy_perform(h);
        const char *entry = nullptr;
        // Taken from the first request after connect has emptied loginRoot and kept from then on,
        // so relative paths keep their base.
        if (policy == Policy::Persistent && loginRoot.isEmpty()
            && curl_easy_getinfo(h, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry)
            loginRoot = QString::fromUtf8(entry);
        // Zero stands for no reply, so a request that never reached the server does not inherit an
        // old code.
        lastReply = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &lastReply);
        // The easy handle must not keep pointing at this request's URL and buffers.
        curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
        if (policy == Policy::PerOperation)
            handle.reset();
        return code;
    }

    // Runs a request; a server that refuses both passive commands gets the same
    // request once more in active mode, which then stays on.
    CURLcode perform(Request &r)
    {
        // The account goes into USER and PASS lines: a line break in it (from a
        // document, say) would add commands of its own.
        if (hasControlCharacter(q->m_name) || hasControlCharacter(q->m_password)) {
            q->m_lastError = QStringLiteral("The account name or password holds a control character");
            q->setFailure(QMUploadFailure::Refused, true);
            return CURLE_LOGIN_DENIED;
        }
        // The per-operation policy has no connect step that reads the settings, so changed
        // settings apply from the next operation.
        if (policy == Policy::PerOperation)
            settings = QMUploaderSettings::read(*defaults);
        CURLcode code = performOnce(r);
        if (code == CURLE_FTP_WEIRD_PASV_REPLY && passive && !activeFallback) {
            platform::log(QStringLiteral("FTP: passive mode refused by %1, using active mode").arg(address.display()));
            activeFallback = true;
            // The second attempt has to send the file from its beginning and collect the listing
            // afresh. The refusal came before a data connection existed, so no bytes have been
            // reported twice.
            r.offset = 0;
            r.reported = 0;
            r.listing.clear();
            code = performOnce(r);
        }
        if (code == CURLE_OK) {
            q->m_lastError.clear();
            q->setFailure(QMUploadFailure::None, false);
        } else {
            q->setFailure(failureOf(code, lastReply), !loggedIn);
            QString text = QMCurl::errorText(code, errorBuffer);
            // Adds the reply code unless the text already contains it, so 550 does not appear
            // twice.
            if (lastReply >= 400 && !text.contains(QString::number(lastReply)))
                text += QStringLiteral(" (server reply %1)").arg(lastReply);
            q->m_lastError = text;
            if (policy == Policy::Persistent && connectionLost(code))
                dropConnection();
        }
        return code;
    }

    // The live connection belongs to the handle, so releasing the handle closes it. Clearing
    // connected makes the next operation log in through connect.
    void dropConnection()
    {
        handle.reset();
        connected = false;
    }
};

QMCurlFTPUploader::QMCurlFTPUploader(const QString &server, Policy policy)
    : QMFTPUploader(server), d(std::make_unique<Private>())
{
    // curl's global setup has to precede the first handle; no connection is opened yet.
    QMCurl::ensureGlobalInit();
    d->q = this;
    d->policy = policy;
    d->address = QMServerAddress::parse(server, kDefaultFTPPort);
    d->defaults = &platform::UserDefaults::standard();
    d->settings = QMUploaderSettings::read(*d->defaults);
    // The server as typed may carry "user:password@".
    d->trace(QStringLiteral("-[QMCFFTPUploader initWithServer]: %1").arg(QMServerCredentials::split(server).server));
}

QMCurlFTPUploader::~QMCurlFTPUploader()
{
    disconnect();
}

QMCurlFTPUploader::Policy QMCurlFTPUploader::policy() const
{
    return d->policy;
}

// Null selects the standard defaults. Only the pointer is kept, so the object must outlive its use
// by this uploader.
void QMCurlFTPUploader::setUserDefaults(platform::UserDefaults *defaults)
{
    d->defaults = defaults ? defaults : &platform::UserDefaults::standard();
    d->settings = QMUploaderSettings::read(*d->defaults);
}

// Applies from the next request and leaves an earlier fallback to active mode in force.
void QMCurlFTPUploader::setPassiveMode(bool passive)
{
    d->passive = passive;
    d->trace(QStringLiteral("-[QMCFFTPUploader setPassiveMode]: %1").arg(int(passive)));
}

bool QMCurlFTPUploader::passiveMode() const
{
    return d->passive;
}

// passiveMode still answers the setting after a fallback; this tells what is really in use.
bool QMCurlFTPUploader::fellBackToActiveMode() const
{
    return d->activeFallback;
}

int QMCurlFTPUploader::capabilities() const
{
    return d->policy == Policy::Persistent ? 1 : 0;
}

// Stays false under the per-operation policy. Otherwise it tells the state after the last request
// and does not ask the server.
bool QMCurlFTPUploader::isConnected() const
{
    return d->connected;
}

QString QMCurlFTPUploader::loginRoot() const
{
    return d->loginRoot;
}

// Logs in by a check of the server's starting folder. Calling it again while connected costs
// nothing, so operations call it first without asking whether it is needed.
bool QMCurlFTPUploader::connect()
{
    if (d->policy == Policy::PerOperation)
        return true;
    if (d->connected)
        return true;
    d->settings = QMUploaderSettings::read(*d->defaults);
    d->loginRoot.clear();
    Private::Request r;
    r.kind = Private::Kind::Check;
    r.path = QString();
    r.folderUrl = true;
    const CURLcode code = d->perform(r);
    if (code != CURLE_OK) {
        platform::log(QStringLiteral("FTPOpenHost: %1").arg(m_lastError));
        d->dropConnection();
        return false;
    }
    // Without this folder, relative paths could not be resolved, so a login that does not yield it
    // counts as failed.
    if (d->loginRoot.isEmpty()) {
        m_lastError = QStringLiteral("The server did not tell its current folder");
        setFailure(QMUploadFailure::Refused, true);
        platform::log(QStringLiteral("FTPGetCWD: %1").arg(m_lastError));
        d->dropConnection();
        return false;
    }
    d->connected = true;
    return true;
}

void QMCurlFTPUploader::disconnect()
{
    d->dropConnection();
}

// A failed connection or login gives no value. If the folder itself cannot be listed, the
// per-operation policy raises "FTP Error", while the persistent one gives an empty list and leaves
// the reason in m_lastError.
std::optional<QStringList> QMCurlFTPUploader::listContentsAtPath(const QString &path)
{
    d->trace(QStringLiteral("-[QMCFFTPUploader listContentsAtPath]: path=%1").arg(path));
    if (!connect())
        return std::nullopt;
    Private::Request r;
    r.kind = Private::Kind::List;
    r.path = d->resolve(path);
    r.folderUrl = true;
    const CURLcode code = d->perform(r);
    if (code != CURLE_OK) {
        if (!d->loggedIn)
            return std::nullopt;
        if (d->policy == Policy::PerOperation) {
            platform::log(QStringLiteral("Failed to open ftp read stream %1, %2").arg(long(code)).arg(int(d->lastReply)));
            throw platform::Exception(QStringLiteral("FTP Error"),
                                      QStringLiteral("Couldn't read directory listing for path %1").arg(path));
        }
        platform::log(QStringLiteral("FTPListToMemory: path=%1, path (utf8)=%2, error=%3").arg(path, r.path, m_lastError));
        return QStringList();
    }
    QStringList names;
    // Lines may end in "\n" or "\r\n": "a.html\r\nimg\r\n" gives "a.html" and "img", and the empty
    // rest after the last break is left out.
    for (QByteArray line : r.listing.split('\n')) {
        while (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            names.append(QString::fromUtf8(line));
    }
    return names;
}

// Sends the file under a temporary name and has it renamed on the server within the same request,
// so visitors do not meet a half-written page. The delegate hears of the end only after both have
// succeeded.
bool QMCurlFTPUploader::uploadFile(const QString &localPath, const QString &remoteFolder)
{
    d->trace(QStringLiteral("-[QMCFFTPUploader uploadFile]: path=%1, toFolder=%2").arg(localPath, remoteFolder));
    if (!connect())
        return false;
    const bool persistent = d->policy == Policy::Persistent;
    const QString name = QFileInfo(localPath).fileName();
    // Serves the log messages; the request itself goes to the temporary path below.
    const QString destination = joinPath(d->resolve(remoteFolder), name);
    const QString temporary = temporaryNameFor(name);

    QFile file(localPath);
    Private::Request r;
    r.kind = Private::Kind::Upload;
    r.path = joinPath(d->resolve(remoteFolder), temporary);
    r.delegate = m_delegate;
    // The names go into command lines: a line break would add commands of its own.
    if (hasControlCharacter(name)) {
        m_lastError = QStringLiteral("The file name '%1' holds a control character").arg(name);
        platform::log(QStringLiteral("FTP: Couldn't read contents of file %1").arg(localPath));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = QStringLiteral("Couldn't read the file at '%1' (%2)").arg(localPath, file.errorString());
        setFailure(QMUploadFailure::Refused, false);
        if (persistent)
            platform::log(QStringLiteral("FTPPutOneFile3: folder=%1, source=%2, destination=%3, error=%4")
                              .arg(remoteFolder, localPath, destination, m_lastError));
        else
            platform::log(QStringLiteral("FTP: Couldn't read contents of file %1").arg(localPath));
        return false;
    }
    r.size = file.size();
    // An empty file cannot be mapped. Its data stays null and readCallback reports the end at
    // once. For other files the mapping lasts as long as the QFile, which outlives the transfer.
    if (r.size > 0) {
        r.data = file.map(0, r.size);
        if (!r.data) {
            m_lastError = QStringLiteral("Couldn't read the file at '%1' (%2)").arg(localPath, file.errorString());
            setFailure(QMUploadFailure::Refused, false);
            platform::log(QStringLiteral("FTP: Couldn't read contents of file %1").arg(localPath));
            return false;
        }
    }
    d->trace(QStringLiteral("-[QMCFFTPUploader uploadFile]: remotePath=%1").arg(destination));

    // Recycling: the connection goes after uploads 1, n+1, 2n+1, ..., failed ones included.
    bool recycle = false;
    if (persistent && d->settings.recycleCount > 0) {
        // The count before this upload decides: with a recycleCount of 3, the values 0, 3 and 6
        // match, which are uploads 1, 4 and 7.
        const int earlier = d->uploadCount++;
        recycle = earlier % d->settings.recycleCount == 0;
    }
    r.forbidReuse = recycle;
    // Run after the server confirmed the transfer, in the folder the file went to:
    // the live file is replaced only by a whole one.
    curl_slist *list = curl_slist_append(nullptr, (QStringLiteral("RNFR ") + temporary).toUtf8().constData());
    // Owns the list until the function returns, because curl keeps a pointer to it instead of a
    // copy. Appending to a non-empty list leaves its head in place, so list stays valid.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> commands(list, &curl_slist_free_all);
    if (!list || !curl_slist_append(list, (QStringLiteral("RNTO ") + name).toUtf8().constData())) {
        m_lastError = QStringLiteral("Out of memory");
        return false;
    }
    r.postQuote = list;
    const CURLcode code = d->perform(r);
    // forbidReuse has closed the connection on curl's side; this clears connected too, so the next
    // operation logs in again.
    if (recycle)
        d->dropConnection();
    // A refused rename also arrives here as a failed request, so the upload is not taken for done.
    if (code != CURLE_OK) {
        if (persistent)
            platform::log(QStringLiteral("FTPPutOneFile3: folder=%1, source=%2, destination=%3, error=%4")
                              .arg(remoteFolder, localPath, destination, m_lastError));
        else
            platform::log(QStringLiteral("FTP: Failed to write file data from %1 (%2, %3)")
                              .arg(localPath).arg(long(code)).arg(int(d->lastReply)));
        return false;
    }
    // The server confirmed the whole file; what the meter did not see yet went too.
    if (r.reported < r.size && m_delegate)
        m_delegate->uploadedByteCount(quint64(r.size - r.reported));
    // Comes after the remaining bytes were reported, so the delegate has the full file size by the
    // time it hears of the end.
    if (m_delegate)
        m_delegate->uploadFileDidEnd(remoteFolder, localPath);
    return true;
}

// Creates the folder together with missing parents. A folder that already exists is simply
// entered, so repeating the call succeeds. Without a name, the parent path itself is the folder to
// create.
bool QMCurlFTPUploader::createDirectory(const std::optional<QString> &name, const QString &parent)
{
    d->trace(QStringLiteral("-[QMCFFTPUploader createDirectory]: name=%1, atPath=%2").arg(name.value_or(QString()), parent));
    const bool noName = !name || name->isEmpty();
    if (noName && parent == QLatin1String("/")) {
        // The connection check: the per-operation policy has nothing to check.
        return d->policy == Policy::PerOperation ? true : connect();
    }
    if (!connect())
        return false;
    const QString target = noName ? d->resolve(parent) : joinPath(d->resolve(parent), *name);
    Private::Request r;
    r.kind = Private::Kind::MakeDirectories;
    r.path = target;
    r.folderUrl = true;
    const CURLcode code = d->perform(r);
    if (code != CURLE_OK) {
        platform::log(QStringLiteral("FTPMkdir: name=%1, path=%2, destination=%3, error=%4")
                          .arg(name.value_or(QString()), parent, target, m_lastError));
        return false;
    }
    return true;
}

bool QMCurlFTPUploader::deleteObjectAtPath(const QString &)
{
    if (d->policy == Policy::Persistent)
        platform::log(QStringLiteral("deleteObjectAtPath not implemented"));
    return false;
}

// The persistent policy checks a folder by changing into it. A file, or anything under the
// per-operation policy, is looked up by name in its parent's listing, so an exception from that
// listing passes through.
bool QMCurlFTPUploader::objectExists(const QString &path, bool isDirectory)
{
    d->trace(QStringLiteral("-[QMCFFTPUploader objectExists]: path=%1, isDirectory=%2").arg(path).arg(int(isDirectory)));
    if (d->policy == Policy::Persistent && isDirectory) {
        if (!connect())
            return false;
        Private::Request r;
        r.kind = Private::Kind::Check;
        r.path = d->resolve(path);
        r.folderUrl = true;
        return d->perform(r) == CURLE_OK;
    }
    // A file: its name in the parent folder's listing.
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The path "/" has no parts and no parent to list, so this route answers false.
    if (parts.isEmpty())
        return false;
    const QString last = parts.takeLast();
    QString parent = parts.join(QLatin1Char('/'));
    // Splitting lost the leading slash, and without it resolve would take the parent as relative:
    // "/site/img/a.png" has to give "/site/img".
    if (path.startsWith(QLatin1Char('/')))
        parent.prepend(QLatin1Char('/'));
    const std::optional<QStringList> names = listContentsAtPath(parent);
    // A listing that could not be fetched counts as not found.
    return names && names->contains(last);
}
