#pragma once
// The publisher for the member's online disk (tab ".Mac"): chooses the member
// account (the default one from the settings, its password in the keyring, or a
// typed name and password), checks it on a worker, shows the disk's quota (fetched
// on a worker, never blocking the window), works out the remote folder and the
// site's URL, and hands each publish to a QMDotMacUploader.
//
// The disk's address, the home-page URL prefix and the default member name are
// the user defaults "OnlineDiskURL", "OnlineDiskHomePagePrefix" and
// "OnlineDiskDefaultAccount".

#include "QMFTPUploader.h"
#include "QMOnlineDisk.h"
#include "QMPublisher.h"
#include "QMPublishingControl.h"

#include <QPointer>
#include <atomic>
#include <memory>
#include <optional>

class QMDotMacUploader;
class QMDotMacPublisherPane;

class QMDotMacPublisher : public QMPublisher, public QMUploaderDelegate {
    Q_OBJECT
public:
    explicit QMDotMacPublisher(QMPublishingController *controller, QObject *parent = nullptr);
    ~QMDotMacPublisher() override;

    static QString applicationID() { return QStringLiteral("QMXP"); }
    // The account set up in the settings, with its password from the keyring; none
    // when no default member or no disk address is set.
    static std::optional<QMOnlineDiskAccount> defaultAccount();
    // 'http': the keyring protocol of the default account's password.
    static quint32 keyringProtocol();

    // --- QMPublisher ---------------------------------------------------------------
    QString name() const override { return kDotMacMode; }
    QWidget *view() override;
    void selected() override;
    bool defaultButtonPressed() override;
    void cancelButtonPressed() override;
    QString defaultButtonTitle() const override;
    bool defaultButtonEnabled() const override { return true; }
    void setPath(const QString &path) override { setDotMacPath(path); }
    void setDocumentBaseURL(const QString &url) override;
    bool forcePublishAllPages() const override { return dotMacDeleteSiteFirst(); }
    std::optional<QString> baseURL() const override { return remoteBaseURL(); }
    QVariantMap destination() const override;
    void validate() override;
    void validateFiles(const QStringList &files, const QString &root) override;
    void publish(const QStringList &files, const QString &root) override;
    QVariantMap publisherSettings() const override;
    void setPublisherSpecificSettings(const QVariantMap &settings) override;
    quint64 uploaded() const override { return m_uploaded.load(); }
    void cancelAndWait() override;

    // --- Settings (the pane's bindings) ------------------------------------------
    QString dotMacPath() const { return m_path; }
    void setDotMacPath(const QString &path);
    QString dotMacUser() const { return m_user; }
    void setDotMacUser(const QString &user);
    QString dotMacPassword() const { return m_password; }
    void setDotMacPassword(const QString &password);
    bool dotMacUseDefaultCredentials() const { return m_useDefault; }
    void setDotMacUseDefaultCredentials(bool useDefault);
    bool dotMacPublishToSites() const { return m_publishToSites; }
    void setDotMacPublishToSites(bool publishToSites);
    bool dotMacPublishToPersonalDomain() const { return m_usePersonalDomain; }
    void setDotMacPublishToPersonalDomain(bool personalDomain);
    bool dotMacDeleteSiteFirst() const { return m_publishToSites && m_deleteSiteFirst; }
    void setDotMacDeleteSiteFirst(bool deleteFirst);

    // --- Account, quota, URLs -------------------------------------------------------
    const std::optional<QMOnlineDiskAccount> &account() const { return m_account; }
    void setAccount(const std::optional<QMOnlineDiskAccount> &account);
    // Checks the typed or default account on a worker; on success publishes
    // (`publish`) or ends the settings test.
    void login(bool publish);
    bool isValidating() const { return m_validating; }
    bool isFetchingQuota() const { return m_fetchingQuota; }
    bool isRunning() const;

    struct QuotaDisplay {
        bool enabled = false;  // false: the quota is unknown
        quint64 value = 0;     // used
        quint64 maximum = 0;   // quota
    };
    QuotaDisplay quotaDisplay() const { return m_quotaDisplay; }
    quint64 available() const { return m_available; }

    QString remoteRoot() const;
    QString remoteBaseURL() const;
    QString remoteURL() const;
    static QString homePagePrefix();
    // The prefix as the URLs are joined to it: trailing "/" dropped.
    static QString homePagePrefixWithoutSlash();
    static QString diskURL();

    // --- QMUploaderDelegate (the uploader's thread) ------------------------------------
    void uploadDidStart(const QStringList &relativePaths) override;
    void uploadDidEnd(bool succeeded) override;
    void uploadPageDidStart(const QString &relativePath, const QString &localRoot) override;
    void uploadPageDidEnd(const QString &relativePath, const QString &localRoot) override;
    void uploadFileDidEnd(const QString &remoteLocation, const QString &localPath) override;

signals:
    void quotaChanged();
    void settingsChanged();

private:
    friend class QMDotMacPublisherPane;
    void switchToLoginMode();
    void createiDiskSession();
    void destroyTransaction() { ++m_quotaGeneration; }
    void successQuota(const std::optional<QMOnlineDisk::Quota> &quota);
    void validateAccountCompleted(const QMOnlineDiskAccount &account, bool publish, int result);
    void setQuotaAvailable(quint64 quota, quint64 used, bool known);
    void showUploaded();
    void releaseUploader();

    QString m_user;
    QString m_password;
    std::optional<QMOnlineDiskAccount> m_account;
    std::unique_ptr<QMDotMacUploader> m_uploader;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    quint64 m_available = 0;
    std::atomic<quint64> m_uploaded{0};
    QuotaDisplay m_quotaDisplay;
    int m_quotaGeneration = 0;
    bool m_useDefault = true;
    bool m_publishToSites = true;
    bool m_deleteSiteFirst = false;
    bool m_firstSelected = false;
    bool m_usePersonalDomain = false;
    bool m_validating = false;
    bool m_fetchingQuota = false;
    bool m_diskSession = false;  // the quota was asked for with the current account
    QPointer<QMDotMacPublisherPane> m_pane;
};
