#pragma once
// The abstract publisher: one per publishing method, made and owned by the
// publishing controller and shown as one tab of its sheet. It holds what every
// publisher shares (controller, delegate, remote site path, stored settings, the
// byte counts of the current publish), gives every operation a harmless default,
// validates the site path and the file names, and announces settings changes.
//
// Publishers live on the main thread; a publish runs on a thread of its own that
// reports through QMPublisherDelegate.

#include "QMPublishingNames.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <optional>

class QMPublishingController;
class QWidget;

// What a publisher reports during a publish (the controller answers it). Paths
// are named by what they hold; which thread sends what is the publisher's.
class QMPublisherDelegate {
public:
    virtual ~QMPublisherDelegate() = default;
    // The relative paths to upload, in upload order.
    virtual void publishingDidStart(const QStringList &relativePaths) = 0;
    virtual void publishingDidEnd(bool success, const QString &location) = 0;
    virtual void setProgressText(const QString &) {}
    virtual void publishingPageDidStart(const QString &localPath, const QString &relativePath) = 0;
    virtual void publishingPageEncounteredError(const QString &localPath, const QString &relativePath) = 0;
    // A file arrived (`remote`: the remote folder or file it went to).
    virtual void publishingPageDidPublishFile(const QString &localFile, const QString &remote) = 0;
    virtual void publishingPageDidEnd(const QString &localPath, const QString &relativePath) = 0;
    // A settings test succeeded: the sheet closes.
    virtual void hide() {}
};

class QMPublisher : public QObject {
    Q_OBJECT
public:
    enum Mode { kModeSettings = 1, kModePublish = 2 };

    explicit QMPublisher(QMPublishingController *controller, QObject *parent = nullptr);
    ~QMPublisher() override;

    QMPublishingController *controller() const { return m_controller; }
    QMPublisherDelegate *delegate() const { return m_delegate; }
    void setDelegate(QMPublisherDelegate *delegate) { m_delegate = delegate; }

    // The settings pane; none by default.
    virtual QWidget *view() { return nullptr; }
    // The tab identifier ("FTP", ".Mac"); "" here.
    virtual QString name() const { return QString(); }

    // The remote site folder; "" when unset.
    QString path() const { return m_path; }
    virtual void setPath(const QString &path);
    // An empty path becomes "/".
    virtual void setDocumentTitle(const QString &title);
    virtual void setDocumentBaseURL(const QString &) {}
    virtual bool forcePublishAllPages() const { return false; }
    // The site URL this publisher serves from; none when it does not fix it.
    virtual std::optional<QString> baseURL() const { return std::nullopt; }
    // Where a publish with the current settings goes (QMDestinationKeys); empty
    // when the publisher does not say. Stored manifests record it, and a publish
    // to another destination sends the whole site.
    virtual QVariantMap destination() const { return QVariantMap(); }

    virtual bool preflight(const QStringList &, const QString &) { return true; }
    virtual void publish(const QStringList &, const QString &) {}
    virtual void selected() {}
    virtual void deselected() {}
    // Whether work was started.
    virtual bool defaultButtonPressed() { return false; }
    virtual void cancelButtonPressed() {}
    virtual QString defaultButtonTitle() const { return QString(); }
    virtual bool defaultButtonEnabled() const { return false; }
    int mode() const { return m_mode; }
    virtual void setMode(int mode);

    // The publisher's own settings (never a password).
    virtual QVariantMap publisherSettings() const { return QVariantMap(); }
    // Applies stored settings unless they equal the ones last applied.
    void setPublisherSettings(const QVariantMap &settings);
    virtual void setPublisherSpecificSettings(const QVariantMap &) {}
    bool takenSettings() const { return m_takenSettings; }
    // The user closed the sheet or pressed the default button in publish mode:
    // keep the credentials as the settings say (keyring writes happen only here
    // and at a settings test). Nothing by default.
    virtual void commitCredentials() {}

    // Posts the settings-changed notification with the controller as object.
    void broadcastChanged();

    // Raise platform::Exception (localized name and reason) on failure.
    virtual void validate();
    virtual void validateFiles(const QStringList &files, const QString &root);
    // required = the sizes of root + "/" + file, following links; unreadable
    // files add nothing.
    void countFileSizes(const QStringList &files, const QString &root);

    quint64 required() const { return m_required.load(); }
    void setRequired(quint64 required) { m_required.store(required); }
    virtual quint64 uploaded() const { return 0; }

    // Stops a running publish and waits for its thread, serving the main thread's
    // events meanwhile; afterwards the run touches nothing of this publisher.
    virtual void cancelAndWait() {}

signals:
    // The default button's title or enabled state may have changed.
    void defaultButtonChanged();

protected:
    // The "%@ '%@' %@" validation failure.
    [[noreturn]] static void raiseNamed(const char *nameKey, const char *subjectKey, const QString &subject);

    QMPublishingController *m_controller = nullptr;
    QMPublisherDelegate *m_delegate = nullptr;
    std::atomic<quint64> m_required{0};
    QString m_path;
    std::optional<QVariantMap> m_settings;
    bool m_takenSettings = false;
    int m_mode = kModeSettings;
};
