#pragma once
// The publisher for FTP and SFTP servers (tab "FTP"): the server, account,
// remote root and transfer options, with the password and the key passphrase in
// the user's keyring; a login test on a worker in settings mode; and, when the
// controller hands it the changed files, an upload run on a thread of its own
// through an uploader made for that run.
//
// The keyring is read when stored settings are applied and when the server field
// ends editing, and written only at the user's commits: the settings test, the
// default button in publish mode and closing the sheet. Reading settings never
// writes it, except to take in a password typed into the server field, which is
// kept nowhere else.
//
// A run is an object shared by the publisher and its thread; the thread reports
// per item to the controller (the delegate) and ends with publishingDidEnd on the
// main thread. cancelAndWait() stops it between items and waits, serving the main
// thread's events, so closing a document never freezes the window.

#include "QMFTPUploader.h"
#include "QMPublisher.h"

#include <QPointer>
#include <QSet>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>

class QMFTPPublisherPane;

// What one login test or upload run connects with (a copy taken on the main thread).
struct QMFTPConnectionSettings {
    QString server;
    QString user;      // empty for anonymous
    QString password;  // empty for anonymous
    bool passiveMode = true;
    bool sftp = false;
    bool useCertificate = false;
    QString publicKeyPath;   // may begin with "~"
    QString privateKeyPath;  // may begin with "~"
    QString passphrase;
};

class QMFTPPublisher : public QMPublisher {
    Q_OBJECT
public:
    enum class UploaderKind { SFTP, PersistentFTP, PerOperationFTP };
    using UploaderMaker =
        std::function<std::unique_ptr<QMFTPUploader>(UploaderKind kind, const QMFTPConnectionSettings &settings)>;

    explicit QMFTPPublisher(QMPublishingController *controller, QObject *parent = nullptr);
    ~QMFTPPublisher() override;

    // Makes the uploaders of every later run (null: the program's own).
    static void setUploaderMaker(UploaderMaker maker);
    static UploaderMaker uploaderMaker();
    // The program's uploaders (libcurl FTP in two policies, libssh2 SFTP).
    static UploaderMaker defaultUploaderMaker();

    QString name() const override { return kFTPMode; }
    QWidget *view() override;
    QString defaultButtonTitle() const override;
    bool defaultButtonEnabled() const override { return true; }
    bool defaultButtonPressed() override;
    void cancelButtonPressed() override;
    void setDocumentTitle(const QString &title) override;
    void validate() override;
    void validateFiles(const QStringList &files, const QString &root) override;
    void publish(const QStringList &files, const QString &root) override;
    QVariantMap publisherSettings() const override;
    QVariantMap destination() const override;
    void setPublisherSpecificSettings(const QVariantMap &settings) override;
    void commitCredentials() override;
    quint64 uploaded() const override { return m_uploaded->load(); }
    void cancelAndWait() override;

    // A server and either anonymous login or an account name and a password.
    bool areSettingsConfigured() const;

    // --- Settings (the pane's bindings) -------------------------------------------
    QString server() const { return m_server; }
    // User information typed into the server ("ftp://user:password@host") is taken
    // out: the account goes to its field, the password to the password field and the
    // keyring (a warning when the keyring cannot keep it).
    void setServer(const QString &server);
    QString user() const { return m_user; }
    void setUser(const QString &user);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    bool anonymous() const { return m_anonymous; }
    void setAnonymous(bool anonymous);
    bool saveInKeychain() const { return m_saveInKeychain; }
    void setSaveInKeychain(bool save);
    // Active mode is always available here, so this is the stored flag.
    bool passiveMode() const { return m_passiveMode; }
    void setPassiveMode(bool passive);
    bool sftp() const { return m_sftp; }
    void setSftp(bool sftp) { m_sftp = sftp; }
    bool enablePublicKeyAuthentication() const { return m_enablePublicKeyAuthentication; }
    // Fills missing key paths with the first key pair found under ~/.ssh.
    void setEnablePublicKeyAuthentication(bool enable);
    bool privateKeyPassphraseSaveInKeychain() const { return m_privateKeyPassphraseSaveInKeychain; }
    void setPrivateKeyPassphraseSaveInKeychain(bool save) { m_privateKeyPassphraseSaveInKeychain = save; }
    std::optional<QString> publicKeyPath() const { return m_publicKeyPath; }
    void setPublicKeyPath(const std::optional<QString> &path) { m_publicKeyPath = path; }
    std::optional<QString> privateKeyPath() const { return m_privateKeyPath; }
    void setPrivateKeyPath(const std::optional<QString> &path) { m_privateKeyPath = path; }
    QString privateKeyPassphrase() const { return m_privateKeyPassphrase; }
    void setPrivateKeyPassphrase(const QString &passphrase);

    // Fills the password and passphrase from the keyring as the flags say (reads only).
    void lookupSeverCredentials();
    // The server field ended editing.
    void serverDidEndEditing();
    // Keyring writes; false when the user chose Cancel at the failure alert.
    bool savePasswordInKeychain();
    bool saveCertificatePasswordInKeychain();

    // Why the last run or login test failed (for tests and logs); never a password.
    bool isRunning() const;

    // The "%@/%@" remote path of an item and the folder algorithm's requests, for
    // tests: (name, parent) pairs.
    static QString remotePathFor(const QString &remoteRoot, const QString &relative);

signals:
    void progressChanged(double percent);

private:
    friend class QMFTPPublishRun;
    friend class QMFTPPublisherPane;
    void grabPasswordText();
    // setServer; true when a password was taken out of the server.
    bool takeServerCredentials(const QString &typed);
    QMFTPConnectionSettings connectionSettings() const;
    void upload(const QStringList &files, const QString &root);
    // `failure`: the text to show when no folders came (empty: the general one; null:
    // the user was told already).
    void loginComplete(const std::optional<QStringList> &folders, const QString &failure);
    void showUploaded();
    void resetUploaded();
    void reap();

    QString m_user;
    QString m_password;
    QString m_server;
    bool m_sftp = false;
    bool m_anonymous = false;
    bool m_saveInKeychain = false;
    bool m_passiveMode = true;
    bool m_enablePublicKeyAuthentication = false;
    bool m_privateKeyPassphraseSaveInKeychain = false;
    std::optional<QString> m_publicKeyPath;
    std::optional<QString> m_privateKeyPath;
    QString m_privateKeyPassphrase;
    // The flags as the settings were applied: only a flag the user cleared since
    // then deletes a keyring item.
    bool m_appliedSaveInKeychain = false;
    bool m_appliedPassphraseSave = false;

    std::shared_ptr<std::atomic<quint64>> m_uploaded;
    std::list<std::shared_ptr<class QMFTPPublishRun>> m_runs;
    std::shared_ptr<QMFTPPublishRun> m_currentRun;
    QPointer<QMFTPPublisherPane> m_pane;
};
