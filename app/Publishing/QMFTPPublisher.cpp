/*
 * Publishes a list of files to an FTP or SFTP server, tests the login, and keeps the account
 * settings in step with the keyring. The publisher hands each login test or upload to a
 * QMFTPPublishRun, which takes a copy of the connection settings and works on a thread of its own.
 * Per-file callbacks arrive on that thread, while the progress display and the final result go
 * through the main thread, which must therefore keep serving events while it waits for a run. Both
 * sides share one atomic byte counter. A run has to be joined before the publisher lets go of it,
 * which reap() and cancelAndWait() see to.
 */
#include "QMFTPPublisher.h"

#include "QMAlert.h"
#include "QMErrorReporter.h"
#include "QMFTPPublisherPane.h"
#include "QMKeychain.h"
#include "QMNotificationController.h"
#include "QMPublishingController.h"
#include "QMServerAddress.h"
#include "QMStringUtilities.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QThread>
#include <mutex>
#include <thread>
#include <utility>

namespace {

QString T(const char *key) { return QMPublishingStrings::localized(key); }

std::mutex makerMutex;
// Empty until setUploaderMaker() stores something. It returns a reference to shared state, so
// callers hold makerMutex for as long as they use it.
QMFTPPublisher::UploaderMaker &installedMaker()
{
    static QMFTPPublisher::UploaderMaker maker;
    return maker;
}

[[noreturn]] void raiseFTP(const QString &reason)
{
    throw platform::Exception(T("FTPPublishingError"), reason);
}

constexpr qint64 kProgressInterval = 100;  // ms between byte-count posts
constexpr int kDefaultFTPPort = 21;
constexpr int kDefaultSSHPort = 22;

}  // namespace

// One login test or upload run: owned jointly by the publisher and its thread.
class QMFTPPublishRun : public QMUploaderDelegate {
public:
    // Reads the delegate once, here on the caller's thread: a delegate set on the publisher later
    // does not reach a run that already exists.
    QMFTPPublishRun(QMFTPPublisher *publisher, QMFTPConnectionSettings settings)
        : m_publisher(publisher), m_delegate(publisher->delegate()), m_settings(std::move(settings)),
          m_uploaded(publisher->m_uploaded)
    {
    }

    bool isDone() const { return m_done.load(); }
    void cancel() { m_cancelled = true; }
    // The publisher lets go: whatever the thread still reports goes nowhere.
    void cut()
    {
        // Waits for a callback in withDelegate() to finish, so no delegate call is under way once
        // this returns.
        std::lock_guard lock(m_linkMutex);
        m_publisher = nullptr;
        m_delegate = nullptr;
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // The thread's lambda holds `self`, so the run cannot vanish under its own thread. The
    // publisher must still join before dropping its reference, because destroying a std::thread
    // that is still joinable ends the program.
    void startUpload(const std::shared_ptr<QMFTPPublishRun> &self, QStringList pages, QString localRoot,
                     QString remoteRoot)
    {
        m_thread = std::thread([self, pages = std::move(pages), localRoot = std::move(localRoot),
                                remoteRoot = std::move(remoteRoot)] {
            self->uploadAsync(pages, localRoot, remoteRoot);
            // Set last, so a true isDone() means only the thread's own exit is left and join()
            // returns almost at once.
            self->m_done = true;
        });
    }

    void startLogin(const std::shared_ptr<QMFTPPublishRun> &self)
    {
        m_thread = std::thread([self] {
            self->loginAsync();
            self->m_done = true;
        });
    }

    // --- QMUploaderDelegate (upload thread) ------------------------------------
    // Bytes count as uploaded only for as long as their file may still arrive: a
    // file that fails takes its bytes back (what went into socket buffers never
    // reached the server).
    void uploadedByteCount(quint64 count) override
    {
        // Keeps this file's share apart from the total. If 300 bytes of a file were counted before
        // it fails, uploadAsync() subtracts exactly those 300 and leaves the earlier files' bytes
        // alone.
        m_fileBytes += count;
        m_uploaded->fetch_add(count);
        // An invalid timer means nothing has been posted yet, so the first report goes out at
        // once. Later ones wait for the interval, which keeps small chunks from flooding the main
        // thread's queue.
        if (!m_sincePost.isValid() || m_sincePost.elapsed() >= kProgressInterval)
            postProgress();
    }
    void uploadFileDidEnd(const QString &remoteLocation, const QString &localPath) override
    {
        // Makes the file's bytes final: with the count back at zero, a later failure can no longer
        // take them back.
        m_fileBytes = 0;
        postProgress();
        withDelegate([&](QMPublisherDelegate &delegate) { delegate.publishingPageDidPublishFile(localPath, remoteLocation); });
    }

private:
    // Runs `f` with the link lock held, so cut() cannot drop the delegate halfway through a call.
    // The mutex is not recursive: `f` must not come back into cut(), publisherOnMain() or
    // withDelegate() of the same run.
    template<class F>
    void withDelegate(F f)
    {
        std::lock_guard lock(m_linkMutex);
        if (m_delegate)
            f(*m_delegate);
    }

    // Copies the weak pointer under the lock and can be called from the run's thread. Off the main
    // thread the result is only tested for null; calls through it belong in a block sent to the
    // main thread, where it is tested again.
    QPointer<QMFTPPublisher> publisherOnMain()
    {
        std::lock_guard lock(m_linkMutex);
        return m_publisher;
    }

    void postProgress()
    {
        // Restarting the timer here means forced posts, such as the one at a file's end, also push
        // back the next timed one.
        m_sincePost.start();
        QPointer<QMFTPPublisher> publisher = publisherOnMain();
        // Does not wait, so a busy main thread does not slow the transfer. showUploaded() reads
        // the counter when it runs, so a late post still shows the current total.
        platform::MainThread::invokeLater([publisher] {
            if (publisher)
                publisher->showUploaded();
        });
    }

    // Chooses the transfer kind, builds the uploader through the installed maker and hooks this
    // run up as its delegate. It returns a usable uploader or throws, never null.
    std::unique_ptr<QMFTPUploader> createFTP()
    {
        QMFTPPublisher::UploaderKind kind;
        if (m_settings.sftp) {
            kind = QMFTPPublisher::UploaderKind::SFTP;
            platform::log(QStringLiteral("Using SSH2 library for ftp transfers"));
        } else {
            auto &defaults = platform::UserDefaults::standard();
            const QVariant useNcFTP = defaults.objectForKey(QMPublishingDefaults::kUseNcFTP);
            // A preference that was never stored counts as yes. Only one explicitly set to false
            // selects the per-operation uploader.
            if (!useNcFTP.isValid() || defaults.boolForKey(QMPublishingDefaults::kUseNcFTP)) {
                kind = QMFTPPublisher::UploaderKind::PersistentFTP;
                platform::log(QStringLiteral("Using NcFTP library for ftp transfers"));
            } else {
                kind = QMFTPPublisher::UploaderKind::PerOperationFTP;
                platform::log(QStringLiteral("Using CFNetwork library for ftp transfers"));
            }
        }
        const auto maker = QMFTPPublisher::uploaderMaker();
        std::unique_ptr<QMFTPUploader> uploader = maker ? maker(kind, m_settings) : nullptr;
        if (!uploader)
            raiseFTP(T("CouldntConnect"));
        // Empty values are not passed on, so for an anonymous login, where connectionSettings()
        // leaves both blank, the uploader keeps its own defaults.
        if (!m_settings.user.isEmpty())
            uploader->setName(m_settings.user);
        if (!m_settings.password.isEmpty())
            uploader->setPassword(m_settings.password);
        uploader->setPassiveMode(m_settings.passiveMode);
        uploader->setDelegate(this);
        return uploader;
    }

    // Makes the folders above the last component of `path`, one level at a time from the top. For
    // "/Sites/blog/a.html" it asks for "Sites" in "/", then "blog" in "/Sites"; "a.html" is left
    // out. Returns false at the first folder that fails.
    bool createRemotePath(const QString &path, QMFTPUploader &ftp)
    {
        // Splitting "/" would leave no named part and nothing would be sent, so the root gets a
        // request of its own.
        if (path == QLatin1String("/"))
            return ftp.createDirectory(std::nullopt, QStringLiteral("/"));
        QString prefix = m_absolute ? QStringLiteral("/") : QString();
        QStringList parts = path.split(QLatin1Char('/'));
        // The last part is a file name or the folder the caller deals with. For a site root of
        // "/Sites/blog" only "Sites" is made here; "blog" follows with the first page below it.
        // With a trailing slash the last part is empty and both are made.
        parts.removeLast();
        for (const QString &part : std::as_const(parts)) {
            if (part.isEmpty())
                continue;
            // The prefix may pick up doubled slashes, as in "//Sites" after the first step of an
            // absolute path. Stripping them gives each folder one key, so the cache recognises it
            // for the next page.
            const QString key = QMStringUtilities::stripRepeatedPathSeparators(prefix + QLatin1Char('/') + part);
            if (!m_directoryCache.contains(key)) {
                if (!ftp.createDirectory(part, QMStringUtilities::stripRepeatedPathSeparators(prefix)))
                    return false;
                // Stored only after success. Pages that share a folder then cost one request for
                // it per run instead of one per page.
                m_directoryCache.insert(key);
            }
            if (!prefix.isEmpty())
                prefix += QLatin1Char('/');
            prefix += part;
        }
        return true;
    }

    // Adds the server's own words in brackets: a step "Upload failed" with the error "disk full"
    // gives "Upload failed (disk full)". Without an uploader or an error text the reason stays as
    // it is.
    QString withServerReason(const QString &reason, const QMFTPUploader *ftp) const
    {
        if (!ftp || ftp->lastError().isEmpty())
            return reason;
        return QStringLiteral("%1 (%2)").arg(reason, ftp->lastError());
    }

    // The step that failed and the cause in words: a failure while connecting or
    // logging in names the login, whatever operation needed it.
    QString failureReason(const QString &step, const QMFTPUploader *ftp) const
    {
        if (!ftp)
            return step;
        // Stays empty for failures without a wording of their own. The raw error text from the
        // uploader is used in its place further down.
        QString cause;
        switch (ftp->lastFailure()) {
        case QMUploadFailure::HostNotFound: cause = T("HostNotFoundCause"); break;
        case QMUploadFailure::ConnectionRefused: cause = T("ConnectionRefusedCause"); break;
        case QMUploadFailure::TimedOut: cause = T("TimedOutCause"); break;
        case QMUploadFailure::LoginRefused: cause = T("LoginRefusedCause"); break;
        case QMUploadFailure::ConnectionLost: cause = T("ConnectionLostCause"); break;
        default: break;
        }
        // Checked before the cause alone, since the connection may first be needed by a folder or
        // file request. The user then reads about the login and the server, not about a folder
        // that was never tried.
        if (ftp->failedAtLogin()) {
            const QString server =
                QMServerAddress::parse(m_settings.server, m_settings.sftp ? kDefaultSSHPort : kDefaultFTPPort).display();
            return T("LoginStepFailedFormat").arg(server, cause.isEmpty() ? ftp->lastError() : cause);
        }
        if (!cause.isEmpty())
            return QStringLiteral("%1: %2").arg(step, cause);
        return withServerReason(step, ftp);
    }

    // Body of the upload thread. The first failure throws, which skips the remaining pages; the
    // code after the catch blocks runs either way, so the connection is closed and the end
    // reported after success, failure and cancelling alike.
    void uploadAsync(const QStringList &pages, const QString &localRoot, const QString &remoteRoot)
    {
        bool failed = false;
        std::unique_ptr<QMFTPUploader> ftp;
        try {
            if (localRoot.isEmpty())
                throw platform::Exception(QStringLiteral("NSInvalidArgumentException"),
                                          QStringLiteral("No local root was provided to the FTP publishing module"));
            // Tests for null, not for empty: an empty root is accepted. The constructor sets the
            // path to a non-null empty string, which passes.
            if (remoteRoot.isNull())
                throw platform::Exception(QStringLiteral("NSInvalidArgumentException"),
                                          QStringLiteral("No remote root was provided to the FTP publishing module"));
            // Must be set before the first createRemotePath(), which starts its prefix from it.
            m_absolute = remoteRoot.startsWith(QLatin1Char('/'));
            m_directoryCache.clear();
            ftp = createFTP();
            if (!createRemotePath(remoteRoot, *ftp)) {
                // For "/" the request serves as the first contact with the server, so its failure
                // is worded as a failed login and not as a missing folder.
                raiseFTP(failureReason(remoteRoot == QLatin1String("/")
                                              ? T("FTPLoginFailed")
                                              : QStringLiteral("%1'%2'").arg(T("FailedToCreateSiteDirectory"), remoteRoot),
                                          ftp.get()));
            }
            for (const QString &relative : pages) {
                // Looked at between entries only: a file already being sent is finished first.
                if (m_cancelled)
                    break;
                const QString remotePath = QMFTPPublisher::remotePathFor(remoteRoot, relative);
                if (!createRemotePath(remotePath, *ftp))
                    raiseFTP(failureReason(
                        QStringLiteral("%1 '%2'").arg(T("FailedToCreateDirectory"), relative), ftp.get()));
                // Splits the path into folder and name: "/Sites/a.html" gives "/Sites" and
                // "a.html". For "/a.html" the slash is at 0 and left(0) would be empty, so that
                // case is spelled out as "/".
                const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
                const QString remoteFolder =
                    slash < 0 ? QString(QLatin1String("")) : (slash == 0 ? QStringLiteral("/") : remotePath.left(slash));
                const QString name = remotePath.mid(slash + 1);
                const QString local =
                    QMStringUtilities::stripRepeatedPathSeparators(localRoot + QLatin1Char('/') + relative);
                const QFileInfo info(local);
                // Comes before publishingPageDidStart, so a missing local file ends the run
                // without a page start that has no matching end or error.
                if (!info.exists())
                    throw platform::Exception(QStringLiteral("NSInvalidArgumentException"),
                                              QStringLiteral("The local file/folder at '%1' doesn't exist").arg(local));
                withDelegate([&](QMPublisherDelegate &delegate) { delegate.publishingPageDidStart(local, relative); });
                // An entry may be a folder itself. createRemotePath() made only its parents, so
                // the folder is made here, and no bytes are counted for it.
                if (info.isDir()) {
                    if (!ftp->createDirectory(name, remoteFolder))
                        raiseFTP(failureReason(
                            QStringLiteral("%1 '%2'").arg(T("FailedToCreateDirectory"), relative), ftp.get()));
                } else if (!ftp->uploadFile(local, remoteFolder)) {
                    // std::exchange zeroes the file's count while handing it over, so the same
                    // bytes cannot be subtracted twice.
                    m_uploaded->fetch_sub(std::exchange(m_fileBytes, 0));
                    postProgress();
                    withDelegate([&](QMPublisherDelegate &delegate) {
                        delegate.publishingPageEncounteredError(local, relative);
                    });
                    raiseFTP(failureReason(QStringLiteral("%1 '%2'").arg(T("FailedToUploadFile"), relative),
                                           ftp.get()));
                }
                withDelegate([&](QMPublisherDelegate &delegate) { delegate.publishingPageDidEnd(local, relative); });
            }
        } catch (const platform::Exception &error) {
            // The alerts are skipped once the publisher has let go of the run, so an abandoned run
            // does not disturb the user.
            failed = true;
            if (publisherOnMain()) {
                QMNotificationController::sharedInstance().sendFtpError();
                // A refused host key has been put to the user already: one alert.
                if (!ftp || ftp->lastFailure() != QMUploadFailure::HostKeyRefused)
                    QMErrorReporter::reportError(error.reason(), T("FTPPublishingError"));
            }
        } catch (const std::exception &error) {
            // These errors are logged without an alert, but the delegate still hears of an
            // unsuccessful end below.
            failed = true;
            platform::log(QStringLiteral("FTP error: %1").arg(QString::fromUtf8(error.what())));
        }
        m_directoryCache.clear();
        ftp.reset();  // closes the connection before the run is reported ended
        // A cancelled run counts as unsuccessful even though no error was raised, and no alert is
        // shown for it.
        const bool success = !failed && !m_cancelled;
        postProgress();
        QPointer<QMFTPPublisher> publisher = publisherOnMain();
        if (!publisher)
            return;
        // Waits for the main thread, so the delegate has heard of the end before m_done turns
        // true. This is why cancelAndWait() must serve events instead of simply joining.
        platform::MainThread::invokeAndWait([this, publisher, success] {
            if (!publisher)
                return;
            // Brings the display to the final total before the delegate learns that the run is
            // over.
            publisher->showUploaded();
            withDelegate([&](QMPublisherDelegate &delegate) { delegate.publishingDidEnd(success, QString()); });
        });
    }

    // Tests the login by listing a folder. Any list, even an empty one, counts as success; a
    // missing one is a failure, and `failure` tells loginComplete() what to show.
    void loginAsync()
    {
        std::optional<QStringList> folders;
        // Empty: the general "could not log in" text; null: the user was told already.
        QString failure(QLatin1String(""));
        try {
            auto ftp = createFTP();
            folders = ftp->listContentsAtPath(QString(QLatin1String("")));
            if (!folders && !ftp->lastError().isEmpty())
                platform::log(QStringLiteral("FTP error: %1").arg(ftp->lastError()));
            // Comes before the failedAtLogin() test: a refused host key may count as a login
            // failure too, and the user would then get a second alert about the same thing.
            if (!folders && ftp->lastFailure() == QMUploadFailure::HostKeyRefused)
                failure = QString();
            else if (!folders && ftp->failedAtLogin())
                failure = failureReason(T("FTPLoginFailed"), ftp.get());
        } catch (const platform::Exception &error) {
            // Leaves `folders` unset and `failure` empty, so loginComplete() shows the general
            // text.
            platform::log(QStringLiteral("FTP error: %1").arg(error.reason()));
        }
        QPointer<QMFTPPublisher> publisher = publisherOnMain();
        if (!publisher)
            return;
        platform::MainThread::invokeAndWait([publisher, folders, failure] {
            if (publisher)
                publisher->loginComplete(folders, failure);
        });
    }

    // Guards m_publisher and m_delegate, which the run's thread reads and cut() clears.
    std::mutex m_linkMutex;
    QPointer<QMFTPPublisher> m_publisher;
    QMPublisherDelegate *m_delegate;
    const QMFTPConnectionSettings m_settings;
    // The publisher's own counter, shared and not copied, so bytes added here show up in
    // showUploaded() without a message being passed.
    std::shared_ptr<std::atomic<quint64>> m_uploaded;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
    // Upload thread only.
    bool m_absolute = false;
    // Normalised paths of the folders already made in this run. It is emptied at the start and end
    // of an upload, since folders may change on the server between runs.
    QSet<QString> m_directoryCache;
    QElapsedTimer m_sincePost;
    quint64 m_fileBytes = 0;  // reported for the file in progress
};

// --- The publisher --------------------------------------------------------------

QMFTPPublisher::QMFTPPublisher(QMPublishingController *controller, QObject *parent)
    : QMPublisher(controller, parent), m_uploaded(std::make_shared<std::atomic<quint64>>(0))
{
    // Empty but not null. For the path the difference matters: it becomes the remote root, and
    // uploadAsync() refuses a null one.
    m_server = m_user = m_password = QString(QLatin1String(""));
    setPath(QString(QLatin1String("")));
    resetUploaded();
}

QMFTPPublisher::~QMFTPPublisher()
{
    // Must come first: the runs' threads report to this object, so they have to end while its
    // members still exist.
    cancelAndWait();
    // A pane placed inside another widget belongs to that parent and is deleted with it. Only one
    // without a parent is ours to delete.
    if (m_pane && !m_pane->parent())
        delete m_pane;
}

void QMFTPPublisher::setUploaderMaker(UploaderMaker maker)
{
    std::lock_guard lock(makerMutex);
    installedMaker() = std::move(maker);
}

// Returns a copy, so the maker itself runs outside the lock and may be replaced meanwhile. Passing
// an empty function to setUploaderMaker() brings the default back.
QMFTPPublisher::UploaderMaker QMFTPPublisher::uploaderMaker()
{
    std::lock_guard lock(makerMutex);
    return installedMaker() ? installedMaker() : defaultUploaderMaker();
}

QString QMFTPPublisher::defaultButtonTitle() const
{
    if (mode() == kModeSettings)
        return T("TestAndSave");
    if (mode() == kModePublish)
        return T("Publish");
    return QString();
}

void QMFTPPublisher::setDocumentTitle(const QString &title)
{
    QMPublisher::setDocumentTitle(title);
    // Removes plain spaces, because validate() refuses a path that contains any: "/My Site"
    // becomes "/MySite". Other white space, such as a tab, is left for validate() to report.
    QString path = this->path();
    path.remove(QLatin1Char(' '));
    setPath(path);
}

// --- Settings ------------------------------------------------------------------

void QMFTPPublisher::setServer(const QString &server)
{
    takeServerCredentials(server);
}

// Splits text typed as a server into the server and any credentials with it, so a password is not
// kept or saved as part of the server name. Returns true only when a password was taken out; a
// user name alone gives false.
bool QMFTPPublisher::takeServerCredentials(const QString &typed)
{
    const QMServerCredentials split = QMServerCredentials::split(typed);
    // Server and user are stored before the password, because the keyring entry below is filed
    // under both.
    if (split.server != m_server) {
        m_server = split.server;
        broadcastChanged();
    }
    if (!split.hadUserInformation)
        return false;
    if (!split.user.isEmpty())
        setUser(split.user);
    if (!split.password)
        return false;
    // The password goes where a password belongs: the field and the keyring.
    setPassword(*split.password);
    setAnonymous(false);
    setSaveInKeychain(true);
    // -1 means the keyring was not tried, as an entry needs both a user and a password. It takes
    // the same warning path as an error from the keyring; the password still works for this
    // session.
    const int status = m_user.isEmpty() || split.password->isEmpty()
                           ? -1
                           : QMKeychain::addInternetPassword(*split.password, m_server, m_user, kSecProtocolTypeFTP);
    if (status != 0)
        platform::warning(QStringLiteral("the password typed into the server field for %1 was taken out of it; the "
                                         "keyring could not keep it (%2), so it lasts only until the program quits")
                              .arg(m_server)
                              .arg(status));
    return true;
}

void QMFTPPublisher::setUser(const QString &user)
{
    // Setting the same value again sends no change message; the other setters with this test
    // follow the same rule.
    if (user == m_user)
        return;
    m_user = user;
    broadcastChanged();
}

void QMFTPPublisher::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    m_password = password;
    // When the text came from the field itself it already matches. Calling setText then would move
    // the cursor and clear the undo history for nothing.
    if (m_pane && m_pane->passwordText() != password)
        m_pane->passwordField->setText(password);
    broadcastChanged();
}

void QMFTPPublisher::setAnonymous(bool anonymous)
{
    if (anonymous == m_anonymous)
        return;
    m_anonymous = anonymous;
    broadcastChanged();
}

void QMFTPPublisher::setSaveInKeychain(bool save)
{
    if (save == m_saveInKeychain)
        return;
    // Changes the wish only. The keyring is brought in line later, by commitCredentials() or the
    // settings button.
    m_saveInKeychain = save;
    broadcastChanged();
}

void QMFTPPublisher::setPassiveMode(bool passive)
{
    if (passive == m_passiveMode)
        return;
    m_passiveMode = passive;
    broadcastChanged();
}

// Turning key login on also looks for the usual key files in ~/.ssh and fills in the paths not yet
// chosen. Turning it off keeps the paths, so they are there when it is turned on again.
void QMFTPPublisher::setEnablePublicKeyAuthentication(bool enable)
{
    m_enablePublicKeyAuthentication = enable;
    if (!enable)
        return;
    // RSA, then DSA; only when neither exists, ed25519, then ECDSA.
    const QStringList order{QStringLiteral("id_rsa"), QStringLiteral("id_dsa"), QStringLiteral("id_ed25519"),
                            QStringLiteral("id_ecdsa")};
    auto fill = [&order](std::optional<QString> &path, const QString &suffix) {
        // A path that is already set wins over a file that is merely found.
        if (path)
            return;
        for (const QString &name : order) {
            const QString candidate = QStringLiteral("~/.ssh/") + name + suffix;
            if (QFileInfo::exists(QMStringUtilities::stringByExpandingTildeInPath(candidate))) {
                // Stored with the tilde; only the existence test uses the expanded form. With
                // id_ed25519 as the only key present, the private path becomes
                // "~/.ssh/id_ed25519".
                path = candidate;
                return;
            }
        }
    };
    fill(m_publicKeyPath, QStringLiteral(".pub"));
    fill(m_privateKeyPath, QString());
}

void QMFTPPublisher::setPrivateKeyPassphrase(const QString &passphrase)
{
    m_privateKeyPassphrase = passphrase;
    if (m_pane && m_pane->passphraseText() != passphrase)
        m_pane->passphraseField->setText(passphrase);
}

// Leaves out the password and the key passphrase on purpose of storage: those two go to the
// keyring, and only the flags that say so are in the map.
QVariantMap QMFTPPublisher::publisherSettings() const
{
    return QVariantMap{
        {QStringLiteral("path"), path()},
        {QStringLiteral("user"), m_user},
        {QStringLiteral("server"), m_server},
        {QStringLiteral("publicKeyPath"), m_publicKeyPath.value_or(QString(QLatin1String("")))},
        {QStringLiteral("privateKeyPath"), m_privateKeyPath.value_or(QString(QLatin1String("")))},
        {QStringLiteral("anonymous"), m_anonymous},
        {QStringLiteral("saveInKeychain"), m_saveInKeychain},
        {QStringLiteral("passiveMode"), m_passiveMode},
        {QStringLiteral("sftp"), m_sftp},
        {QStringLiteral("enablePublicKeyAuthentication"), m_enablePublicKeyAuthentication},
        {QStringLiteral("privateKeyPassphraseSaveInKeychain"), m_privateKeyPassphraseSaveInKeychain},
    };
}

void QMFTPPublisher::setPublisherSpecificSettings(const QVariantMap &settings)
{
    auto flag = [&settings](const char *key) { return settings.value(QLatin1String(key)).toBool(); };
    // Tells a missing key from an empty value: a missing one leaves the current path alone.
    auto optionalText = [&settings](const char *key) -> std::optional<QString> {
        if (!settings.contains(QLatin1String(key)))
            return std::nullopt;
        return settings.value(QLatin1String(key)).toString();
    };
    setPath(settings.value(QStringLiteral("path")).toString());
    setUser(settings.value(QStringLiteral("user")).toString());
    // Runs after setUser(), so a user name contained in the server text replaces the stored one.
    const bool passwordInServer = takeServerCredentials(settings.value(QStringLiteral("server")).toString());
    // The split has just turned anonymous off and saving on. Without passwordInServer the stored
    // flags would undo that.
    setAnonymous(flag("anonymous") && !passwordInServer);
    setSaveInKeychain(flag("saveInKeychain") || passwordInServer);
    setPassiveMode(flag("passiveMode"));
    setSftp(flag("sftp"));
    // Comes before the stored paths are applied, so they replace whatever the search in ~/.ssh
    // filled in.
    setEnablePublicKeyAuthentication(flag("enablePublicKeyAuthentication"));
    setPrivateKeyPassphraseSaveInKeychain(flag("privateKeyPassphraseSaveInKeychain"));
    if (auto path = optionalText("publicKeyPath"))
        setPublicKeyPath(path);
    if (auto path = optionalText("privateKeyPath"))
        setPrivateKeyPath(path);
    // The baseline for commitCredentials(): it shows whether saving was on before the user changed
    // anything.
    m_appliedSaveInKeychain = m_saveInKeychain;
    m_appliedPassphraseSave = m_privateKeyPassphraseSaveInKeychain;
    // Needs the user, the server and both save flags, so it runs after all of them are set.
    lookupSeverCredentials();
    if (m_pane)
        m_pane->reload();
}

bool QMFTPPublisher::areSettingsConfigured() const
{
    if (m_server.isEmpty())
        return false;
    return m_anonymous || (!m_user.isEmpty() && !m_password.isEmpty());
}

// --- Keyring ------------------------------------------------------------------------

void QMFTPPublisher::lookupSeverCredentials()
{
    if (m_user.isEmpty())
        return;
    if (m_saveInKeychain) {
        const auto found = QMKeychain::lookupInternetPasswordForAccount(m_user, m_server, kSecProtocolTypeFTP);
        if (found.status == QMKeychainLookup::Status::found && !found.password.isEmpty()) {
            setPassword(found.password);
            setAnonymous(false);
        } else if (found.status == QMKeychainLookup::Status::serviceError) {
            platform::warning(QStringLiteral("the keyring could not be read: %1").arg(found.reason));
        }
    }
    if (m_privateKeyPassphraseSaveInKeychain) {
        const auto found = QMKeychain::lookupInternetPasswordForAccount(m_user, m_server, kSecProtocolTypeSSH);
        if (found.status == QMKeychainLookup::Status::found && !found.password.isEmpty())
            setPrivateKeyPassphrase(found.password);
    }
}

void QMFTPPublisher::serverDidEndEditing()
{
    // Skipped for an anonymous login, since finding a password would switch anonymous off.
    if (!m_anonymous && !m_server.isEmpty())
        lookupSeverCredentials();
    if (m_pane)
        m_pane->reload();
}

// True means carry on: the password was saved, there was none to save, or saving failed and the
// user chose to go on anyway.
bool QMFTPPublisher::savePasswordInKeychain()
{
    if (m_password.isEmpty())
        return true;
    const int status = QMKeychain::addInternetPassword(m_password, m_server, m_user, kSecProtocolTypeFTP);
    if (status == 0)
        return true;
    return QMAlert::runInfoAlertOKCancel(
               QStringLiteral("Keychain Error"),
               QStringLiteral("Failed to save the current credentials in the Keychain (%1)").arg(status))
           == QMAlert::kDefaultReturn;
}

bool QMFTPPublisher::saveCertificatePasswordInKeychain()
{
    const int status =
        QMKeychain::addInternetPassword(m_privateKeyPassphrase, m_server, m_user, kSecProtocolTypeSSH);
    if (status == 0)
        return true;
    return QMAlert::runInfoAlertOKCancel(
               QStringLiteral("Keychain Error"),
               QStringLiteral("Failed to save the current ssh credentials in the Keychain (%1)").arg(status))
           == QMAlert::kDefaultReturn;
}

// Brings the keyring in line with the settings: saves what should be kept and deletes what should
// no longer be. Anonymous logins have nothing to file, and without a user name there is no entry
// to address.
void QMFTPPublisher::commitCredentials()
{
    grabPasswordText();
    if (m_anonymous || m_user.isEmpty())
        return;
    // Deletes only when saving was on at the last commit. Going from on to off removes the entry;
    // off and still off leaves the keyring alone, including an entry stored by something else.
    if (m_saveInKeychain)
        savePasswordInKeychain();
    else if (m_appliedSaveInKeychain)
        QMKeychain::deleteInternetPasswordForAccount(m_user, m_server, kSecProtocolTypeFTP);
    // With saving on but key login or SFTP off, neither branch applies, and a passphrase saved
    // earlier stays.
    if (m_privateKeyPassphraseSaveInKeychain && m_sftp && m_enablePublicKeyAuthentication)
        saveCertificatePasswordInKeychain();
    else if (!m_privateKeyPassphraseSaveInKeychain && m_appliedPassphraseSave)
        QMKeychain::deleteInternetPasswordForAccount(m_user, m_server, kSecProtocolTypeSSH);
    m_appliedSaveInKeychain = m_saveInKeychain;
    m_appliedPassphraseSave = m_privateKeyPassphraseSaveInKeychain;
}

// --- Validation --------------------------------------------------------------------

void QMFTPPublisher::validate()
{
    QMPublisher::validate();
    for (const QChar c : path()) {
        if (c.isSpace()) {
            throw platform::Exception(T("InvalidSitePath"), T("NoWhitespaceCharacters"));
        }
    }
}

void QMFTPPublisher::validateFiles(const QStringList &files, const QString &root)
{
    QMPublisher::validateFiles(files, root);
    if (m_server.isEmpty())
        throw platform::Exception(T("InvalidFTPServer"), T("NoFTPServer"));
    if (m_anonymous)
        return;
    if (m_user.isEmpty())
        throw platform::Exception(T("InvalidFTPCredentials"), T("NoAccountName"));
    // A key may take the place of the password, so SFTP needs only the user name.
    if (m_sftp)
        return;
    if (m_password.isEmpty())
        throw platform::Exception(T("InvalidFTPCredentials"), T("NoAccountPassword"));
}

// --- The default button ----------------------------------------------------------

QMFTPConnectionSettings QMFTPPublisher::connectionSettings() const
{
    QMFTPConnectionSettings settings;
    settings.server = m_server;
    if (!m_anonymous) {
        settings.user = m_user;
        settings.password = m_password;
    }
    settings.passiveMode = m_passiveMode;
    settings.sftp = m_sftp;
    settings.useCertificate = m_enablePublicKeyAuthentication;
    settings.publicKeyPath = m_publicKeyPath.value_or(QString());
    settings.privateKeyPath = m_privateKeyPath.value_or(QString());
    settings.passphrase = m_privateKeyPassphrase;
    return settings;
}

bool QMFTPPublisher::defaultButtonPressed()
{
    grabPasswordText();
    // Throws on a bad path before the keyring or the server is touched.
    validate();
    if (mode() == kModeSettings) {
        if (!m_anonymous) {
            if (m_saveInKeychain) {
                // The user chose not to go on without saving, so no login test is started.
                if (!savePasswordInKeychain())
                    return true;
            } else {
                QMKeychain::deleteInternetPasswordForAccount(m_user, m_server, kSecProtocolTypeFTP);
            }
            if (m_sftp && m_enablePublicKeyAuthentication && m_privateKeyPassphraseSaveInKeychain)
                saveCertificatePasswordInKeychain();
            m_appliedSaveInKeychain = m_saveInKeychain;
            m_appliedPassphraseSave = m_privateKeyPassphraseSaveInKeychain;
        }
        reap();
        auto run = std::make_shared<QMFTPPublishRun>(this, connectionSettings());
        // Not made the current run, so cancelButtonPressed() does not reach a login test.
        m_runs.push_back(run);
        run->startLogin(run);
        return true;
    }
    if (mode() == kModePublish) {
        // Saves the credentials before the export is started.
        commitCredentials();
        if (m_controller)
            m_controller->startPublishExport();
    }
    return true;
}

// Runs on the main thread at the end of a login test. `folders` decides between success and
// failure; its contents are not used.
void QMFTPPublisher::loginComplete(const std::optional<QStringList> &folders, const QString &failure)
{
    if (folders) {
        try {
            // The settings can be edited while the test runs, so the path is checked again before
            // the pane closes.
            validate();
        } catch (const platform::Exception &error) {
            QMErrorReporter::reportError(error.reason(), error.name());
            if (m_controller)
                m_controller->loginCompletedInFailure();
            return;
        }
        if (m_delegate) {
            m_delegate->publishingDidEnd(true, QString());
            m_delegate->hide();
        }
        return;
    }
    // Null means the user has already seen an alert, empty asks for the general text, and anything
    // else is shown as it is.
    if (!failure.isNull())
        QMErrorReporter::reportError(failure.isEmpty() ? T("CouldntConnect") : failure, T("FTPLoginFailed"));
    if (m_controller)
        m_controller->loginCompletedInFailure();
}

void QMFTPPublisher::cancelButtonPressed()
{
    // Only sets a flag and returns at once. The run stops by itself and reports an unsuccessful
    // end.
    if (m_currentRun)
        m_currentRun->cancel();
}

// --- Publishing -------------------------------------------------------------------

QVariantMap QMFTPPublisher::destination() const
{
    using namespace QMDestinationKeys;
    // The uploaders' default ports: 22 for SFTP, 21 for FTP.
    const QMServerAddress address = QMServerAddress::parse(m_server, m_sftp ? 22 : 21);
    // Gives different spellings of one place the same result: "/Sites//blog/" becomes
    // "/Sites/blog". The length test keeps "/" from being cut down to nothing.
    QString folder = QMStringUtilities::stripRepeatedPathSeparators(path());
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return QVariantMap{{kProtocol, m_sftp ? QStringLiteral("sftp") : QStringLiteral("ftp")},
                       {kServer, address.host.toLower()},
                       {kPort, address.port},
                       {kUser, m_anonymous ? QString() : m_user},
                       {kPath, folder}};
}

QString QMFTPPublisher::remotePathFor(const QString &remoteRoot, const QString &relative)
{
    // The slash is added in every case and doubles are removed afterwards: "/Sites/" and "a.html"
    // give "/Sites/a.html".
    return QMStringUtilities::stripRepeatedPathSeparators(remoteRoot + QLatin1Char('/') + relative);
}

void QMFTPPublisher::publish(const QStringList &files, const QString &root)
{
    if (files.isEmpty())
        return;
    // Both checks throw, so bad settings or files end here before the delegate hears of a start or
    // a thread exists.
    validate();
    validateFiles(files, root);
    countFileSizes(files, root);
    upload(files, root);
}

void QMFTPPublisher::upload(const QStringList &files, const QString &root)
{
    // Called before the thread starts, so it precedes every per-page callback.
    if (m_delegate)
        m_delegate->publishingDidStart(files);
    resetUploaded();
    reap();
    auto run = std::make_shared<QMFTPPublishRun>(this, connectionSettings());
    m_runs.push_back(run);
    m_currentRun = run;
    // The path is passed by value; changing it later does not redirect this upload.
    run->startUpload(run, files, root, path());
}

// Counts login tests as well as uploads.
bool QMFTPPublisher::isRunning() const
{
    for (const auto &run : m_runs)
        if (!run->isDone())
            return true;
    return false;
}

// Clears out finished runs without blocking on active ones. It is called before each new run,
// which keeps the list from growing.
void QMFTPPublisher::reap()
{
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        if ((*it)->isDone()) {
            (*it)->join();
            if (*it == m_currentRun)
                m_currentRun.reset();
            it = m_runs.erase(it);
        } else {
            ++it;
        }
    }
}

void QMFTPPublisher::cancelAndWait()
{
    // Flags every run before waiting for any, so they wind down side by side. A login test does
    // not look at the flag, so it is waited out until its listing ends.
    for (const auto &run : m_runs)
        run->cancel();
    // The threads may wait for the main thread (alerts, the end of the run): keep
    // serving its events while they finish.
    const bool onMain = platform::MainThread::isCurrent() && QCoreApplication::instance();
    while (isRunning()) {
        // Handlers run in here, among them the end-of-run blocks that the threads are waiting for;
        // a plain join on the main thread would lock both sides. The 50 ms limit lets isRunning()
        // be checked again regularly.
        if (onMain)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        else
            QThread::msleep(10);
    }
    for (const auto &run : m_runs) {
        run->join();
        // After the join no thread is left to report. Cutting also clears the pointers of a run
        // that someone else still holds.
        run->cut();
    }
    m_runs.clear();
    m_currentRun.reset();
}

// --- Progress ---------------------------------------------------------------------

void QMFTPPublisher::resetUploaded()
{
    m_uploaded->store(0);
    showUploaded();
}

void QMFTPPublisher::showUploaded()
{
    const quint64 uploaded = m_uploaded->load();
    const quint64 required = this->required();
    // Percent from 0 to 100: 250 of 1000 bytes gives 25. With nothing required it stays at 0,
    // which avoids dividing by zero.
    emit progressChanged(required == 0 ? 0.0 : 100.0 * double(uploaded) / double(required));
    platform::NotificationCenter::defaultCenter().post(
        kQMPublisherUploadedNotification, QVariant::fromValue(static_cast<QObject *>(this)),
        {{QMPublishingKeys::kUploaded, QVariant::fromValue(uploaded)},
         {QMPublishingKeys::kRequired, QVariant::fromValue(required)}});
}

// --- The pane ----------------------------------------------------------------------

QWidget *QMFTPPublisher::view()
{
    // Built on first use and kept. The mode is set only then, so asking for the view again does
    // not change it.
    if (!m_pane) {
        m_pane = new QMFTPPublisherPane(*this);
        setMode(kModeSettings);
    }
    return m_pane;
}

// Takes over what is typed in the two secret fields, so saving and logging in use the latest text.
// Without a pane the stored values stand.
void QMFTPPublisher::grabPasswordText()
{
    if (!m_pane)
        return;
    setPassword(m_pane->passwordText());
    setPrivateKeyPassphrase(m_pane->passphraseText());
}
