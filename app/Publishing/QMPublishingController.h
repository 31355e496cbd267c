#pragma once
// Drives the publishes of one site document: the sheet with a tab per publisher,
// the stored settings, preparing a publish and starting the publish export; then,
// once the export ended, selecting the changed files, handing them to the
// selected publisher, showing an activity entry per uploaded path, and telling the
// document when each page and the whole upload are done.
//
// Before an upload starts, the stored manifest entries of the files going up are
// forgotten, so a file cut short is sent again even when its old contents come
// back; a publish to another destination than the stored manifests record (or
// over manifests that record none) is made a publish of the whole site.
//
// It also answers the document's side of publishing: a completed page manifest
// is stored into this controller's document only when it carries the document's
// GUID, and the upload-complete notification is acted on only by the document
// that published.
//
// The controller lives on the main thread. Publishers' per-path reports arrive on
// their upload threads; publishingDidStart and publishingDidEnd always run on the
// main thread (a sender on another thread waits).

#include "QMChangedFileSelection.h"
#include "QMPublisher.h"
#include "QMPublishingNames.h"
#include "QMPublishingSheetInterface.h"

#include "FHActivityInterface.h"
#include "QMPublishingControl.h"

#include "Platform/NotificationCenter.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QMDocument;

// The object of the upload-complete notification.
struct QMPublishedPages {
    QPointer<QObject> document;  // the site document that published
    bool hasList = false;        // false: the whole site was published
    QList<QMPagePtr> pages;
};
Q_DECLARE_METATYPE(QMPublishedPages)

class QMPublishingController : public QObject,
                               public QMPublishingControl,
                               public QMPublisherDelegate,
                               public FHActivityInterfaceDelegate {
    Q_OBJECT
public:
    using PublisherFactory = std::function<std::unique_ptr<QMPublisher>(QMPublishingController *)>;

    explicit QMPublishingController(QMPublishingDocument &document,
                                    std::shared_ptr<QMPublishingSheetInterface> sheet = nullptr);
    ~QMPublishingController() override;

    // Publishers by identifier; "FTP" is built in. A tab whose identifier has no
    // registered maker has no publisher.
    static void registerPublisherClass(const QString &identifier, PublisherFactory factory);
    // Installs the controller as every new document's (QMPublishingControls), each
    // with a sheet of its own: a QMPublishingSheet window, or with `headless` none.
    static void install(bool headless = false);

    QMPublishingDocument &publishingDocument() const { return *m_document; }
    QMDocument &document() const;
    QMPublishingSheetInterface &sheet() const { return *m_sheet; }

    // --- QMPublishingControl ------------------------------------------------------
    int publishMode() const override { return m_publishMode; }
    void setPublishMode(int mode) override;
    bool areSettingsConfigured() override;
    void prepareToPublishDocument(QMPublishingDocument &document, const QList<QMPagePtr> &pages,
                                  bool showPublishingSheet) override;
    void onDefaultButton() override;
    QVariantMap publishingSettings() override;
    void setPublishingSettings(const QVariantMap &settings) override;
    void publishExportComplete(const QString &publishingFolder, bool success) override;
    bool isPublishing() const override { return m_publishing; }
    void cancelPublishing() override { onCancelButton(); }
    void hide() override;

    void showSheetForDocument(QMPublishingDocument &document, const QList<QMPagePtr> &pages)
    {
        prepareToPublishDocument(document, pages, true);
    }
    void onCancelButton();
    void onClearCacheButton();
    // The user chose another tab.
    void tabSelected(const QString &identifier);

    // --- Called by publishers ---------------------------------------------------
    bool startPublishExport();
    void loginCompletedInFailure();
    void startProgressIndicator(const QString &text);
    void stopProgressIndicator();
    void defaultButtonStateChanged();

    QMPublisher *publisherForMode(const QString &identifier);
    QMPublisher *selectedPublisher();
    QMPublisher *publisher() const { return m_currentPublisher; }
    int status() const { return m_status; }
    QString defaultButtonTitle() const;
    const QList<QMPagePtr> &pages() const { return m_pages; }
    QString publishingRoot() const { return m_publishingRoot; }
    const QMChangedFileSelection &selection() const { return *m_selection; }
    FHActivityInterface *activityInterface() const { return m_activity.get(); }
    // What the last export's end decided: files listed, files selected, and how
    // long listing and comparing took.
    struct Decision {
        qsizetype listed = 0;
        qsizetype selected = 0;
        qint64 milliseconds = 0;
    };
    const Decision &lastDecision() const { return m_lastDecision; }

    // --- QMPublisherDelegate ----------------------------------------------------
    void publishingDidStart(const QStringList &relativePaths) override;
    void publishingDidEnd(bool success, const QString &location) override;
    void setProgressText(const QString &text) override;
    void publishingPageDidStart(const QString &localPath, const QString &relativePath) override;
    void publishingPageEncounteredError(const QString &localPath, const QString &relativePath) override;
    void publishingPageDidPublishFile(const QString &localFile, const QString &remote) override;
    void publishingPageDidEnd(const QString &localPath, const QString &relativePath) override;

    // --- FHActivityInterfaceDelegate ---------------------------------------------
    std::optional<QString> localisedProgressTextFormatString() override;
    std::optional<QString> localisedActivityTitle() override;
    std::optional<float> activityInterfaceProgressBarCurrentValue() override;
    std::optional<float> activityInterfaceProgressBarMaximumValue() override;
    std::optional<QString> activityInterfaceFinishedTaskName() override;
    std::optional<platform::AttributedString> activityInterfaceFinishedTaskDetailedAttributedString() override;
    void didClickOnOperation() override;

    // The document's side: store a completed manifest when it is this document's;
    // stamp the published pages at the end of this controller's upload.
    void pagePublishComplete(const QVariantMap &manifest);
    void uploadComplete(const QMPublishedPages &published);

signals:
    void keyDidChange(const QString &key);

private:
    void initialiseTabs();
    void configurePublisherStatusArea(bool busy);
    void updatePagesToPublishDisplay();
    void publisherChanged();
    void publisherUploadedMoreBytes();
    void refreshDefaultButton();
    void reportException(const platform::Exception &error);
    // Whether any stored manifest of the document was published to another place
    // than `destination` (or to a place it does not record).
    bool publishedElsewhere(const QVariantMap &destination);
    // Drops these entries (page ID -> paths) from the stored manifests.
    void forgetStoredEntries(const QHash<QString, QStringList> &entries);
    QImage iconForPath(const QString &relativePath);
    void reportSystemActivity();

    QMPublishingDocument *m_document;
    std::shared_ptr<QMPublishingSheetInterface> m_sheet;
    std::map<QString, std::unique_ptr<QMPublisher>> m_publishers;
    QMPublisher *m_currentPublisher = nullptr;
    QList<QMPagePtr> m_pages;
    std::optional<QVariantMap> m_settings;
    QVariantMap m_originalSettings;
    QString m_publishingRoot;
    std::shared_ptr<QMChangedFileSelection> m_selection;

    std::unique_ptr<FHActivityInterface> m_activity;
    mutable std::mutex m_operationsMutex;
    QHash<QString, FHFakeOperationPtr> m_remotePathToOperationMap;
    FHFakeOperationPtr m_publishingFinishedOperation;

    int m_publishMode = QMPublishingControl::kSettingsMode;
    int m_status = 0;
    std::atomic<bool> m_publishing{false};
    std::atomic<bool> m_didCancel{false};
    bool m_uploadStarted = false;
    bool m_ignorePublisherChanges = false;
    bool m_tabsInitialised = false;

    Decision m_lastDecision;
    QHash<QString, QImage> m_iconCache;  // plug-in class or file suffix -> icon
    QHash<QString, QMPage *> m_folderPages;
    qint64 m_lastActivityReport = 0;

    platform::ObserverToken m_bytesObserver;
    platform::ObserverToken m_settingsObserver;
    platform::ObserverToken m_pageCompleteObserver;
    platform::ObserverToken m_uploadCompleteObserver;
};
