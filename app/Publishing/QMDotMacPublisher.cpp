/*
 * Publishes a site to an online disk: keeps the settings, gets the account from the default
 * credentials or a login test, and runs an uploader that reports back as files go up. Pane and
 * publisher are tied both ways: edits call the setters, and settingsChanged and quotaChanged
 * refill the fields. The quota request and the login test run on a detached worker with copied
 * data, and their answers return to the main thread. An account has to be set before publish(),
 * which makes its checks first and then replaces the previous uploader.
 */
#include "QMDotMacPublisher.h"

#include "QMDotMacErrors.h"
#include "QMDotMacUploader.h"
#include "QMDocument.h"
#include "QMErrorReporter.h"
#include "QMKeychain.h"
#include "QMPublishingController.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <QUrl>

namespace {

QString T(const char *key) { return QMPublishingStrings::localized(key); }

const QString kPasswordPlaceholder = QStringLiteral("-------");

QMUploaderSettings uploaderSettings() { return QMUploaderSettings::read(platform::UserDefaults::standard()); }

}  // namespace

// The settings pane: the account, the site folder and the quota.
class QMDotMacPublisherPane : public QWidget {
public:
    explicit QMDotMacPublisherPane(QMDotMacPublisher &publisher) : m_publisher(publisher)
    {
        auto *form = new QFormLayout(this);
        m_useDefault = new QCheckBox(T("DotMacUseDefaultAccount"), this);
        m_user = new QLineEdit(this);
        m_password = new QLineEdit(this);
        m_password->setEchoMode(QLineEdit::Password);
        m_path = new QLineEdit(this);
        m_toSites = new QCheckBox(T("DotMacPublishToSites"), this);
        m_deleteFirst = new QCheckBox(T("DotMacDeleteSiteFirst"), this);
        m_personalDomain = new QCheckBox(T("DotMacPublishToPersonalDomain"), this);
        m_quota = new QProgressBar(this);
        m_quota->setTextVisible(false);
        form->addRow(m_useDefault);
        form->addRow(T("DotMacMemberName"), m_user);
        form->addRow(T("DotMacPassword"), m_password);
        form->addRow(m_toSites);
        form->addRow(T("DotMacSiteName"), m_path);
        form->addRow(m_deleteFirst);
        form->addRow(m_personalDomain);
        form->addRow(T("DotMacQuota"), m_quota);
        refresh();
        connect(m_useDefault, &QCheckBox::toggled, this, [this](bool on) { m_publisher.setDotMacUseDefaultCredentials(on); });
        // textEdited fires for typing but not for setText(), so refresh() can fill the line edits
        // without calling these setters again.
        connect(m_user, &QLineEdit::textEdited, this, [this](const QString &t) { m_publisher.setDotMacUser(t); });
        connect(m_password, &QLineEdit::textEdited, this, [this](const QString &t) { m_publisher.setDotMacPassword(t); });
        connect(m_path, &QLineEdit::textEdited, this, [this](const QString &t) { m_publisher.setDotMacPath(t); });
        connect(m_toSites, &QCheckBox::toggled, this, [this](bool on) { m_publisher.setDotMacPublishToSites(on); });
        connect(m_deleteFirst, &QCheckBox::toggled, this, [this](bool on) { m_publisher.setDotMacDeleteSiteFirst(on); });
        connect(m_personalDomain, &QCheckBox::toggled, this,
                [this](bool on) { m_publisher.setDotMacPublishToPersonalDomain(on); });
        connect(&m_publisher, &QMDotMacPublisher::settingsChanged, this, &QMDotMacPublisherPane::refresh);
        connect(&m_publisher, &QMDotMacPublisher::quotaChanged, this, &QMDotMacPublisherPane::refresh);
    }

    QString passwordText() const { return m_password->text(); }
    QProgressBar *quotaIndicator() const { return m_quota; }

    void refresh()
    {
        // toggled also fires for setChecked(), so the check boxes are muted until this method
        // returns; otherwise a refresh would call the setters, which emit settingsChanged and
        // start another refresh.
        const QSignalBlocker blockers[] = {QSignalBlocker(m_useDefault), QSignalBlocker(m_toSites),
                                           QSignalBlocker(m_deleteFirst), QSignalBlocker(m_personalDomain)};
        m_useDefault->setChecked(m_publisher.dotMacUseDefaultCredentials());
        if (m_user->text() != m_publisher.dotMacUser())
            m_user->setText(m_publisher.dotMacUser());
        if (m_password->text() != m_publisher.dotMacPassword())
            m_password->setText(m_publisher.dotMacPassword());
        if (m_path->text() != m_publisher.dotMacPath())
            m_path->setText(m_publisher.dotMacPath());
        m_toSites->setChecked(m_publisher.dotMacPublishToSites());
        m_deleteFirst->setChecked(m_publisher.dotMacDeleteSiteFirst());
        m_deleteFirst->setEnabled(m_publisher.dotMacPublishToSites());
        m_personalDomain->setChecked(m_publisher.dotMacPublishToPersonalDomain());
        // The clamp to INT_MAX keeps large quotas from overflowing the cast: 10 GiB gives
        // 10485760, while anything from 2 TiB up shows as 2147483647.
        const auto quota = m_publisher.quotaDisplay();
        // Qt's bars take int: the figures are shown in kilobytes.
        m_quota->setRange(0, int(qMin<quint64>(quota.maximum / 1024, INT_MAX)));
        m_quota->setValue(int(qMin<quint64>(quota.value / 1024, INT_MAX)));
        m_quota->setEnabled(quota.enabled);
    }

private:
    QMDotMacPublisher &m_publisher;
    QCheckBox *m_useDefault, *m_toSites, *m_deleteFirst, *m_personalDomain;
    QLineEdit *m_user, *m_password, *m_path;
    QProgressBar *m_quota;
};

QMDotMacPublisher::QMDotMacPublisher(QMPublishingController *controller, QObject *parent)
    : QMPublisher(controller, parent)
{
    m_path = QLatin1String("");
}

QMDotMacPublisher::~QMDotMacPublisher()
{
    // The uploader reports to this object, so it has to have stopped before the members go. The
    // pane holds a reference to the publisher and therefore must not outlive it.
    cancelAndWait();
    m_alive->store(false);
    delete m_pane.data();
}

quint32 QMDotMacPublisher::keyringProtocol() { return 0x68747470; }  // 'http'

QString QMDotMacPublisher::homePagePrefix()
{
    return platform::UserDefaults::standard().stringForKey(QMOnlineDiskDefaults::kHomePagePrefix).value_or(QString());
}

QString QMDotMacPublisher::homePagePrefixWithoutSlash()
{
    QString prefix = homePagePrefix();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    return prefix;
}

QString QMDotMacPublisher::diskURL()
{
    return platform::UserDefaults::standard().stringForKey(QMOnlineDiskDefaults::kURL).value_or(QString());
}

// Needs both a member name and a disk URL in the user defaults. When the keyring has no password
// or cannot answer, the account still comes back, with an empty password: has_value() says that a
// default account is configured, not that it can log in.
std::optional<QMOnlineDiskAccount> QMDotMacPublisher::defaultAccount()
{
    const QString member =
        platform::UserDefaults::standard().stringForKey(QMOnlineDiskDefaults::kDefaultAccount).value_or(QString());
    const QString disk = diskURL();
    if (member.isEmpty() || disk.isEmpty())
        return std::nullopt;
    const auto found = QMKeychain::lookupInternetPasswordForAccount(member, QUrl(disk).host(), keyringProtocol());
    if (found.status == QMKeychainLookup::Status::serviceError)
        platform::log(QStringLiteral("Online disk: the keyring could not answer: %1").arg(found.reason));
    return QMOnlineDiskAccount{disk, member, found.status == QMKeychainLookup::Status::found ? found.password : QString()};
}

// --- The pane and the tab ---------------------------------------------------------

QWidget *QMDotMacPublisher::view()
{
    if (!m_pane)
        m_pane = new QMDotMacPublisherPane(*this);
    m_pane->quotaIndicator()->setEnabled(false);
    return m_pane;
}

void QMDotMacPublisher::switchToLoginMode()
{
    setMode(kModeSettings);
    emit defaultButtonChanged();
}

// The first selection decides between the default account and a typed login, unless restored
// settings have already set m_firstSelected. setDotMacUseDefaultCredentials() opens a session for
// an account it newly sets; the last check covers an account that has none yet.
void QMDotMacPublisher::selected()
{
    if (!m_firstSelected) {
        setDotMacUseDefaultCredentials(defaultAccount().has_value());
        if (!m_account)
            switchToLoginMode();
        m_firstSelected = true;
    }
    if (m_account && !m_diskSession)
        createiDiskSession();
}

QString QMDotMacPublisher::defaultButtonTitle() const
{
    switch (m_mode) {
    case kModeSettings: return T("TestAndSave");
    case kModePublish: return T("Publish");
    default: return T("OK");
    }
}

// True means the press was handled, not that publishing began: without an account, login(true)
// returns at once and validateAccountCompleted() starts the export after a successful test. False
// comes from the publish mode when there is no controller or it does not start the export.
bool QMDotMacPublisher::defaultButtonPressed()
{
    if (m_mode == kModeSettings) {
        login(false);
        return true;
    }
    if (m_mode == kModePublish) {
        validate();
        if (!m_account) {
            login(true);
            return true;
        }
        return m_controller && m_controller->startPublishExport();
    }
    return true;
}

void QMDotMacPublisher::cancelButtonPressed()
{
    if (m_uploader)
        m_uploader->cancel();
}

// --- Settings ------------------------------------------------------------------------

void QMDotMacPublisher::setDotMacPath(const QString &path)
{
    const QString value = path.isNull() ? QString(QLatin1String("")) : path;
    if (value == m_path)
        return;
    m_path = value;
    broadcastChanged();
    emit settingsChanged();
}

void QMDotMacPublisher::setDotMacUser(const QString &user)
{
    // Qt's == treats a null and an empty string as equal, so nullness is compared too: going from
    // no user to an empty one counts as a change.
    if (user == m_user && user.isNull() == m_user.isNull())
        return;
    m_user = user;
    broadcastChanged();
    emit settingsChanged();
}

void QMDotMacPublisher::setDotMacPassword(const QString &password)
{
    if (password == m_password && password.isNull() == m_password.isNull())
        return;
    m_password = password;
    broadcastChanged();
    emit settingsChanged();
}

// There is no early return for an unchanged value: the default account is read again on each call,
// so a new member or password is picked up, and setAccount() ignores it when nothing differs.
// Switching off drops the current account.
void QMDotMacPublisher::setDotMacUseDefaultCredentials(bool useDefault)
{
    m_useDefault = useDefault;
    setAccount(useDefault ? defaultAccount() : std::nullopt);
    broadcastChanged();
    emit settingsChanged();
}

void QMDotMacPublisher::setDotMacPublishToSites(bool publishToSites)
{
    if (publishToSites == m_publishToSites)
        return;
    m_publishToSites = publishToSites;
    broadcastChanged();
    emit settingsChanged();
}

void QMDotMacPublisher::setDotMacPublishToPersonalDomain(bool personalDomain)
{
    if (personalDomain == m_usePersonalDomain)
        return;
    m_usePersonalDomain = personalDomain;
    broadcastChanged();
    emit settingsChanged();
}

void QMDotMacPublisher::setDotMacDeleteSiteFirst(bool deleteFirst)
{
    if (deleteFirst == m_deleteSiteFirst)
        return;
    m_deleteSiteFirst = deleteFirst;
    broadcastChanged();
    emit settingsChanged();
}

QVariantMap QMDotMacPublisher::publisherSettings() const
{
    return QVariantMap{
        {QStringLiteral("path"), m_path.isNull() ? QString(QLatin1String("")) : m_path},
        {QStringLiteral("user"), m_user.isNull() ? QString(QLatin1String("")) : m_user},
        {QStringLiteral("useDefault"), m_useDefault},
        {QStringLiteral("publishToSites"), m_publishToSites},
        {QStringLiteral("deleteSiteFirst"), m_deleteSiteFirst},
        {QStringLiteral("publishToPersonalDomain"), m_usePersonalDomain},
    };
}

void QMDotMacPublisher::setPublisherSpecificSettings(const QVariantMap &settings)
{
    setDotMacPath(settings.value(QStringLiteral("path")).toString());
    setDotMacUser(settings.value(QStringLiteral("user")).toString());
    setDotMacUseDefaultCredentials(settings.value(QStringLiteral("useDefault")).toBool());
    setDotMacPublishToSites(settings.value(QStringLiteral("publishToSites")).toBool());
    setDotMacDeleteSiteFirst(settings.value(QStringLiteral("deleteSiteFirst")).toBool());
    setDotMacPublishToPersonalDomain(settings.value(QStringLiteral("publishToPersonalDomain")).toBool());
    // Restored settings count as a choice already made, so the first selected() must not replace
    // them with what defaultAccount() finds.
    m_firstSelected = true;
}

// --- Account and quota ---------------------------------------------------------------

void QMDotMacPublisher::setAccount(const std::optional<QMOnlineDiskAccount> &account)
{
    const auto same = [](const std::optional<QMOnlineDiskAccount> &a, const std::optional<QMOnlineDiskAccount> &b) {
        return a.has_value() == b.has_value() &&
               (!a || (a->diskURL == b->diskURL && a->member == b->member && a->password == b->password));
    };
    if (same(account, m_account))
        return;
    // What was learned about the previous account is cleared first, so its free space is not held
    // against the new one. m_account has to be stored before createiDiskSession(), which copies
    // it.
    destroyTransaction();
    m_diskSession = false;
    m_available = 0;
    setRequired(0);
    setQuotaAvailable(0, 0, false);
    m_account = account;
    if (m_account) {
        createiDiskSession();
        setDotMacUser(m_account->member);
        setDotMacPassword(kPasswordPlaceholder);
    } else {
        setDotMacUser(QString());
        setDotMacPassword(QString());
    }
}

void QMDotMacPublisher::createiDiskSession()
{
    if (!m_account)
        return;
    // Asked on a worker under the time-outs: an unreachable disk never freezes the
    // window. A newer account or request makes an older answer stale.
    m_diskSession = true;
    // m_diskSession is true while the answer is pending and stays so after a failed one, so
    // selecting the tab again does not ask a second time; setAccount() clears it. If request 2
    // starts before request 1 has answered, the number 1 no longer matches and that answer is
    // dropped.
    const int generation = ++m_quotaGeneration;
    m_fetchingQuota = true;
    if (m_controller)
        m_controller->startProgressIndicator(T("FetchingQuota"));
    // The worker gets copies of the account and settings and touches no member; the guarded
    // pointer is tested back on the main thread, where it is null if the publisher is gone.
    QPointer<QMDotMacPublisher> self(this);
    const QMOnlineDiskAccount account = *m_account;
    const QMUploaderSettings settings = uploaderSettings();
    platform::MainThread::detach([self, account, settings, generation] {
        QMOnlineDisk disk(account, settings);
        QMOnlineDiskTransaction transaction;
        const auto quota = disk.quota(&transaction);
        platform::MainThread::invokeLater([self, quota, transaction, generation] {
            if (!self || generation != self->m_quotaGeneration)
                return;
            self->m_fetchingQuota = false;
            if (self->m_controller)
                self->m_controller->stopProgressIndicator();
            if (!transaction.successful) {
                // The quota only informs: it stays unknown, and what keeps the disk from
                // answering is reported once, by the test or the publish that needs it.
                platform::log(QStringLiteral(".Mac Publishing: Transaction failed: trasaction=%1, result=%2, error type=%3")
                                  .arg(QStringLiteral("quota"), transaction.detail)
                                  .arg(transaction.errorType));
                return;
            }
            self->successQuota(quota);
        });
    });
}

void QMDotMacPublisher::successQuota(const std::optional<QMOnlineDisk::Quota> &quota)
{
    if (!quota) {
        // The server does not tell: the quota is unknown and nothing is checked.
        setQuotaAvailable(0, 0, false);
        return;
    }
    setQuotaAvailable(quota->quota, quota->used, true);
    // Both figures are unsigned, so a disk over its quota (1000 allowed, 1200 used) has to give 0
    // and not wrap round to a huge number. The comparison includes equality: with 0 available,
    // even a required size of 0 is reported.
    m_available = quota->quota > quota->used ? quota->quota - quota->used : 0;
    if (required() >= m_available)
        QMErrorReporter::reportError(QMDotMacErrors::dotMacErrorString(QMOnlineDisk::kInsufficientStorage),
                                     T("InsufficientStorage"));
}

void QMDotMacPublisher::setQuotaAvailable(quint64 quota, quint64 used, bool known)
{
    m_quotaDisplay = QuotaDisplay{known, used, quota};
    emit quotaChanged();
}

// Builds an account from the default credentials or the typed fields and tests it on a worker;
// without one, nothing is started. The tested account reaches setAccount() only in
// validateAccountCompleted(), so a failed test leaves m_account as it was.
void QMDotMacPublisher::login(bool publish)
{
    if (m_pane)
        setDotMacPassword(m_pane->passwordText());
    std::optional<QMOnlineDiskAccount> account;
    if (m_useDefault) {
        account = defaultAccount();
    } else if (!m_user.isEmpty() && !diskURL().isEmpty()) {
        account = QMOnlineDiskAccount{diskURL(), m_user, m_password};
    }
    if (!account)
        return;
    m_validating = true;
    QPointer<QMDotMacPublisher> self(this);
    const QMUploaderSettings settings = uploaderSettings();
    platform::MainThread::detach([self, account = *account, settings, publish] {
        // Starts as a failure, so that an exception, caught here because it must not leave the
        // worker, is reported as an unknown error.
        int result = QMOnlineDisk::kUnknownError;
        try {
            QMOnlineDisk disk(account, settings);
            result = disk.validateCredentials();
        } catch (...) {
            platform::log(QStringLiteral(".Mac Publishing: Account validation failed"));
        }
        platform::MainThread::invokeLater([self, account, publish, result] {
            if (self)
                self->validateAccountCompleted(account, publish, result);
        });
    });
    if (m_controller)
        m_controller->startProgressIndicator(T("Validating"));
}

void QMDotMacPublisher::validateAccountCompleted(const QMOnlineDiskAccount &account, bool publish, int result)
{
    m_validating = false;
    if (m_controller)
        m_controller->stopProgressIndicator();
    if (result != 1) {
        QMErrorReporter::reportError(QMDotMacErrors::dotMacErrorString(result), QStringLiteral("Invalid Credentials"));
        return;
    }
    // Has to come before the export, since publish() throws when m_account is empty. A plain test
    // reports success to the delegate with an empty URL, because nothing was published.
    setAccount(account);
    if (publish) {
        if (m_controller)
            m_controller->startPublishExport();
    } else if (m_delegate) {
        m_delegate->publishingDidEnd(true, QString());
        m_delegate->hide();
    }
}

// --- Validation and URLs -----------------------------------------------------------------

void QMDotMacPublisher::validate()
{
    QMPublisher::validate();
    if (m_publishToSites && (m_path.isEmpty() || m_path == QLatin1String("/")))
        throw platform::Exception(T("NoSiteName"), T("SpecifySiteName"));
}

void QMDotMacPublisher::validateFiles(const QStringList &files, const QString &root)
{
    QMPublisher::validateFiles(files, root);
    // Stricter than validate(): "a/b" passes there but is refused here, because the name has to
    // stay a single folder under Sites.
    if (m_publishToSites && m_path.contains(QLatin1Char('/')))
        throw platform::Exception(T("InvalidSiteNameDotMac"), T("NoForwardSlashes"));
    if (remoteRoot().isEmpty())
        throw platform::Exception(T("NoSiteSpecified"), T("NameSiteForiDisk"));
}

// With the path "Trip" this gives "/Web/Sites/Trip" for a personal domain and "/Sites/Trip"
// otherwise. When not publishing to a site folder, the path is ignored and the Sites folder itself
// is the target.
QString QMDotMacPublisher::remoteRoot() const
{
    if (m_usePersonalDomain)
        return m_publishToSites ? QStringLiteral("/Web/Sites/%1").arg(m_path) : QStringLiteral("/Web/Sites/");
    return m_publishToSites ? QStringLiteral("/Sites/%1").arg(m_path) : QStringLiteral("/Sites/");
}

// Before an account is set, the stored disk URL and the typed user are used; without a host or
// member the map is empty. Scheme and host are lowercased and a port the URL lacks is filled in
// (443 for https, otherwise 80), so spellings that differ only in these give the same destination.
QVariantMap QMDotMacPublisher::destination() const
{
    using namespace QMDestinationKeys;
    const QUrl disk(m_account ? m_account->diskURL : diskURL());
    const QString member = m_account ? m_account->member : m_user;
    if (!disk.isValid() || disk.host().isEmpty() || member.isEmpty())
        return QVariantMap();
    const QString scheme = disk.scheme().toLower();
    return QVariantMap{{kProtocol, scheme},
                       {kServer, disk.host().toLower()},
                       {kPort, disk.port(scheme == QLatin1String("https") ? 443 : 80)},
                       {kUser, member},
                       {kPath, disk.path() + remoteRoot()}};
}

// With the prefix "base", the member "user" and the path "Trip" the result is "base/user/Trip/",
// or "base/user/" when not publishing to a site folder. A path with a leading slash gets no second
// one, and the last check guarantees the trailing slash.
QString QMDotMacPublisher::remoteBaseURL() const
{
    QString url = homePagePrefixWithoutSlash() + QLatin1Char('/') + (m_account ? m_account->member : m_user);
    if (!m_path.startsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    if (m_publishToSites)
        url += m_path;
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

QString QMDotMacPublisher::remoteURL() const
{
    QString url = remoteBaseURL();
    const QString index = m_controller ? m_controller->document().siteIndexFilename() : QStringLiteral("index.html");
    // A folder URL conventionally serves index.html, so only a different index name is added:
    // "base/user/Trip/" stays as it is, while home.html gives "base/user/Trip/home.html".
    if (index != QLatin1String("index.html")) {
        if (!url.endsWith(QLatin1Char('/')))
            url += QLatin1Char('/');
        url += index;
    }
    return url;
}

// The reverse of remoteBaseURL(): "base/user/Trip/" leaves "/user/Trip/" after the prefix, hence
// the parts "user" and "Trip" and the path "Trip". The member is skipped, not adopted. A URL
// without a site part gives an empty path and, if a path was set before, turns publishing to a
// site folder off.
void QMDotMacPublisher::setDocumentBaseURL(const QString &url)
{
    const QString prefix = homePagePrefixWithoutSlash();
    if (prefix.isEmpty() || !url.startsWith(prefix))
        return;
    // The path after the prefix is member, then site; empty parts come from a "/"
    // doubled by an earlier prefix ending in "/".
    const QString rest = url.mid(prefix.size());
    // Refuses a prefix that matches only the beginning of a longer name, as "base" does in
    // "basement/user".
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        return;
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString sitePath = parts.mid(1).join(QLatin1Char('/'));
    if (sitePath != m_path) {
        setDotMacPath(sitePath);
        setDotMacPublishToSites(!sitePath.isEmpty());
    }
}

// --- Publishing ----------------------------------------------------------------------------

bool QMDotMacPublisher::isRunning() const { return m_uploader && m_uploader->isRunning(); }

// An empty list returns without telling the delegate anything. The checks throw before the
// previous uploader is touched, so a refused publish leaves it as it was.
void QMDotMacPublisher::publish(const QStringList &files, const QString &root)
{
    if (files.isEmpty())
        return;
    validate();
    validateFiles(files, root);
    countFileSizes(files, root);
    if (!m_account)
        throw platform::Exception(T("NoSiteSpecified"), QMDotMacErrors::dotMacErrorString(QMOnlineDisk::kInvalidUserName));
    releaseUploader();
    m_uploader = std::make_unique<QMDotMacUploader>(std::make_shared<QMOnlineDisk>(*m_account, uploaderSettings()));
    m_uploader->setDelegate(this);
    // Reset only after releaseUploader(), because callbacks of the old run can still add to the
    // count while it winds down. uploadFiles() comes last, when the delegate and the count are
    // ready for its callbacks.
    m_uploaded = 0;
    showUploaded();
    if (m_controller)
        m_controller->startProgressIndicator(T("PublishingProgress"));
    m_uploader->uploadFiles(files, root, remoteRoot(), dotMacDeleteSiteFirst());
}

// Cancels and then blocks until the uploader has stopped, since it calls back into this object
// while it runs. On the main thread the wait keeps handling events, so the window responds and
// work queued for that thread can run; another thread just sleeps in steps of 10 ms.
void QMDotMacPublisher::releaseUploader()
{
    if (!m_uploader)
        return;
    m_uploader->cancel();
    while (m_uploader->isRunning()) {
        if (platform::MainThread::isCurrent() && QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        else
            QThread::msleep(10);
    }
    m_uploader.reset();
}

void QMDotMacPublisher::cancelAndWait() { releaseUploader(); }

void QMDotMacPublisher::showUploaded()
{
    const quint64 uploaded = m_uploaded.load();
    const quint64 required = this->required();
    platform::NotificationCenter::defaultCenter().post(
        kQMPublisherUploadedNotification, QVariant::fromValue(static_cast<QObject *>(this)),
        {{QMPublishingKeys::kUploaded, QVariant::fromValue(uploaded)},
         {QMPublishingKeys::kRequired, QVariant::fromValue(required)}});
}

void QMDotMacPublisher::uploadDidStart(const QStringList &relativePaths)
{
    if (m_delegate)
        m_delegate->publishingDidStart(relativePaths);
}

void QMDotMacPublisher::uploadPageDidStart(const QString &relativePath, const QString &localRoot)
{
    if (m_delegate)
        m_delegate->publishingPageDidStart(
            localRoot.isEmpty() ? QString() : localRoot + QLatin1Char('/') + relativePath, relativePath);
}

void QMDotMacPublisher::uploadFileDidEnd(const QString &remoteLocation, const QString &localPath)
{
    if (m_delegate)
        m_delegate->publishingPageDidPublishFile(localPath, remoteLocation);
}

void QMDotMacPublisher::uploadPageDidEnd(const QString &relativePath, const QString &localRoot)
{
    // The site folder's own entry has no local side and adds nothing.
    const QString localPath = localRoot.isEmpty() ? QString() : localRoot + QLatin1Char('/') + relativePath;
    if (!localPath.isEmpty()) {
        const QFileInfo info(localPath);
        // exists() follows links, so a link with a missing target needs the second test. A link
        // counts as 0 bytes, and a file that has vanished adds nothing.
        if (info.exists() || info.isSymLink()) {
            m_uploaded += quint64(info.isSymLink() ? 0 : info.size());
            QPointer<QMDotMacPublisher> self(this);
            // The total is read when the queued call runs, not here, so files of 300 and 200 bytes
            // that end close together may give two notifications that both say 500.
            platform::MainThread::invokeLater([self] {
                if (self)
                    self->showUploaded();
            });
        }
    }
    if (m_delegate)
        m_delegate->publishingPageDidEnd(localPath, relativePath);
}

void QMDotMacPublisher::uploadDidEnd(bool succeeded)
{
    // The URL is passed for a failed upload too. The uploader is not released here because it is
    // the caller; the next publish() or the destructor does that.
    if (m_delegate)
        m_delegate->publishingDidEnd(succeeded, remoteURL());
}
