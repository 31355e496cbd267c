/*
 * Takes one document from the publishing sheet through export and upload to the records kept
 * afterwards. startPublishExport asks the document for an export, publishExportComplete picks the
 * changed files and hands them to the publisher, and the publisher's delegate calls then drive the
 * list of operations on the sheet. Finished folders come back as manifests through the
 * notification center and are stored on the main thread, where a later publish compares its
 * destination with them. m_status holds the stage: 0 is ready, 1 is exporting, 2 is export
 * finished or publish ended. Delegate calls may come from the publish thread, so start and end
 * move to the main thread and the operations map has a mutex.
 */
#include "QMPublishingController.h"

#include "QMAlert.h"
#include "QMDocument.h"
#include "QMErrorReporter.h"
#include "QMManifestGenerator.h"
#include "QMNotificationController.h"
#include "QMDotMacPublisher.h"
#include "QMFTPPublisher.h"
#include "QMPage.h"
#include "QMPageAttributes.h"
#include "QMPublishingSheet.h"
#include "QMStringUtilities.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QUrl>

namespace {

// Guards the factory map; whoever calls registry() has to hold it, because the returned reference
// is to the shared map itself.
std::mutex registryMutex;
std::map<QString, QMPublishingController::PublisherFactory> &registry()
{
    // Built at the first call with the two built-in publishers in place, so a later registration
    // under the same identifier replaces the built-in one.
    static std::map<QString, QMPublishingController::PublisherFactory> factories{
        {kFTPMode, [](QMPublishingController *controller) -> std::unique_ptr<QMPublisher> {
             return std::make_unique<QMFTPPublisher>(controller);
         }},
        {kDotMacMode, [](QMPublishingController *controller) -> std::unique_ptr<QMPublisher> {
             return std::make_unique<QMDotMacPublisher>(controller);
         }}};
    return factories;
}

QString T(const char *key) { return QMPublishingStrings::localized(key); }

bool clearChangedOnPublishing()
{
    // Registered YES by the program; a process that registered nothing gets the same.
    const QVariant value = platform::UserDefaults::standard().objectForKey(QMPublishingDefaults::kClearChangedOnPublishing);
    return !value.isValid() || platform::UserDefaults::standard().boolForKey(QMPublishingDefaults::kClearChangedOnPublishing);
}

// False under a plain QCoreApplication, where fonts, icons, beeps and window alerts of
// QApplication must not be used.
bool hasWidgets() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }

}  // namespace

// Without a sheet a QMPublishingSheetState takes its place, so the rest of the class calls m_sheet
// without a null check. The observers are in place before the tabs create the first publishers.
QMPublishingController::QMPublishingController(QMPublishingDocument &document,
                                               std::shared_ptr<QMPublishingSheetInterface> sheet)
    : m_document(&document), m_sheet(sheet ? std::move(sheet) : std::make_shared<QMPublishingSheetState>()),
      m_selection(std::make_shared<QMChangedFileSelection>())
{
    qRegisterMetaType<QMPublishedPages>();
    auto &center = platform::NotificationCenter::defaultCenter();
    m_bytesObserver = center.addObserver(
        kQMPublisherUploadedNotification, {}, [this](const platform::Notification &) { publisherUploadedMoreBytes(); },
        this);
    // The object has to be wrapped as QObject * exactly as QMPublisher::broadcastChanged does, so
    // that the two variants compare equal and other controllers' changes stay out.
    m_settingsObserver = center.addObserver(
        kQMPublisherSettingsChangedNotification, QVariant::fromValue(static_cast<QObject *>(this)),
        [this](const platform::Notification &) { publisherChanged(); }, this);
    // Posted on upload threads: the work moves to the main thread, without waiting.
    QPointer<QMPublishingController> self(this);
    // The queued work can run after this controller is gone. The QPointer is therefore tested
    // inside the main-thread call, not when the notification arrives.
    m_pageCompleteObserver = center.addObserver(
        kQMPublisherPagePublishComplete, {},
        [self](const platform::Notification &note) {
            const QVariantMap manifest = note.object.toMap();
            platform::MainThread::invokeLater([self, manifest] {
                if (self && !manifest.isEmpty())
                    self->pagePublishComplete(manifest);
            });
        },
        this);
    m_uploadCompleteObserver = center.addObserver(
        kQMPublisherUploadComplete, {},
        [self](const platform::Notification &note) {
            const auto published = note.object.value<QMPublishedPages>();
            // Another document's upload posts the same notification, so the document is compared
            // before anything is marked.
            platform::MainThread::invokeLater([self, published] {
                if (self && published.document == &self->document())
                    self->uploadComplete(published);
            });
        },
        this);
    m_sheet->attach(this);
    initialiseTabs();
}

QMPublishingController::~QMPublishingController()
{
    // Running publishes are stopped first, while this object can still answer as their delegate. A
    // publish thread waiting in publishingDidEnd for the main thread gets served during
    // cancelAndWait; destroying the observers or publishers before that would pull them from under
    // a live run.
    for (auto &[identifier, publisher] : m_publishers)
        publisher->cancelAndWait();
    m_pageCompleteObserver.reset();
    m_uploadCompleteObserver.reset();
    m_bytesObserver.reset();
    m_settingsObserver.reset();
    if (m_activity)
        m_activity->uninit();
    m_publishers.clear();
}

void QMPublishingController::registerPublisherClass(const QString &identifier, PublisherFactory factory)
{
    // Publishers already made are kept by publisherForMode, so a new factory affects just the
    // controllers that have not yet created that identifier.
    std::lock_guard lock(registryMutex);
    registry()[identifier] = std::move(factory);
}

void QMPublishingController::install(bool headless)
{
    // In headless mode the null sheet is passed on, and the constructor supplies the sheet state
    // object instead.
    QMPublishingControls::setFactory([headless](QMPublishingDocument &document) {
        std::shared_ptr<QMPublishingSheetInterface> sheet;
        if (!headless)
            sheet = std::make_shared<QMPublishingSheet>();
        return std::unique_ptr<QMPublishingControl>(new QMPublishingController(document, std::move(sheet)));
    });
}

QMDocument &QMPublishingController::document() const { return m_document->siteDocument(); }

// --- Publishers and tabs --------------------------------------------------------------

void QMPublishingController::initialiseTabs()
{
    QList<QPair<QString, QMPublisher *>> tabs;
    for (const QString &identifier : {kFTPMode, kDotMacMode})
        tabs.append({identifier, publisherForMode(identifier)});
    m_sheet->setTabs(tabs);
    // Until this is set tabSelected returns at once, so a tab change raised while the sheet builds
    // its tabs does nothing.
    m_tabsInitialised = true;
    m_sheet->selectTab(kFTPMode);
    m_currentPublisher = publisherForMode(kFTPMode);
}

// Publishers are made on first request and then kept for the controller's life, so their fields
// survive a change of tabs. An identifier without a factory gives null, which callers have to
// expect.
QMPublisher *QMPublishingController::publisherForMode(const QString &identifier)
{
    auto found = m_publishers.find(identifier);
    if (found == m_publishers.end()) {
        PublisherFactory factory;
        {
            // The lock covers copying the factory and no more. The factory runs unlocked, so a
            // publisher's constructor may use the registry without blocking on a mutex this thread
            // holds.
            std::lock_guard lock(registryMutex);
            auto maker = registry().find(identifier);
            if (maker != registry().end())
                factory = maker->second;
        }
        if (!factory)
            return nullptr;
        found = m_publishers.emplace(identifier, factory(this)).first;
        connect(found->second.get(), &QMPublisher::defaultButtonChanged, this,
                &QMPublishingController::refreshDefaultButton);
    }
    // Set at each lookup, so the publisher reports to this controller even if its delegate was
    // changed in between.
    found->second->setDelegate(this);
    return found->second.get();
}

// Hands the stored settings to the publisher the first time it is selected, and just to the one
// they were stored for. Once takenSettings() is true they are not applied again, since that would
// overwrite what the user has typed in the pane.
QMPublisher *QMPublishingController::selectedPublisher()
{
    QMPublisher *publisher = publisherForMode(m_sheet->selectedTab());
    if (publisher && m_settings && m_settings->value(QMPublishingKeys::kPublisher).toString() == publisher->name()
        && !publisher->takenSettings())
        publisher->setPublisherSettings(m_settings->value(QMPublishingKeys::kSettings).toMap());
    return publisher;
}

void QMPublishingController::tabSelected(const QString &identifier)
{
    if (!m_tabsInitialised || identifier == m_sheet->selectedTab())
        return;
    // The old publisher is told before m_currentPublisher is replaced below.
    if (m_currentPublisher)
        m_currentPublisher->deselected();
    m_sheet->selectTab(identifier);
    m_currentPublisher = selectedPublisher();
    if (m_currentPublisher) {
        // The title goes in before selected(), because setDocumentTitle turns an empty path into
        // "/" and the publisher should have its path when it is shown.
        m_currentPublisher->setDocumentTitle(document().siteTitle());
        m_currentPublisher->selected();
    }
    refreshDefaultButton();
}

QVariantMap QMPublishingController::publishingSettings()
{
    QMPublisher *publisher = selectedPublisher();
    if (!publisher)
        return m_settings.value_or(QVariantMap());  // keep what a missing publisher stored
    // Settings without a publisher name could not be matched to a publisher later, so an empty map
    // is returned.
    if (publisher->name().isEmpty())
        return QVariantMap();
    return QVariantMap{{QMPublishingKeys::kPublisher, publisher->name()},
                       {QMPublishingKeys::kSettings, publisher->publisherSettings()}};
}

void QMPublishingController::setPublishingSettings(const QVariantMap &settings)
{
    // m_settings is optional, so the first call passes even with an empty map; later calls with
    // equal settings do nothing.
    if (m_settings && *m_settings == settings)
        return;
    m_settings = settings;
    if (!settings.contains(QMPublishingKeys::kPublisher))
        return;
    const QString identifier = settings.value(QMPublishingKeys::kPublisher).toString();
    // The settings stay in m_settings, but the selected tab and the current publisher are left as
    // they are.
    if (identifier != kFTPMode && identifier != kDotMacMode) {
        platform::log(QStringLiteral("No publisher with identifier '%1'").arg(identifier));
        return;
    }
    // Taking stored settings is no edit of the document.
    const bool ignoring = m_ignorePublisherChanges;
    m_ignorePublisherChanges = true;
    m_sheet->selectTab(identifier);
    m_currentPublisher = selectedPublisher();
    // The former value is put back instead of false, so a caller that had already switched change
    // tracking off keeps it off.
    m_ignorePublisherChanges = ignoring;
}

void QMPublishingController::publisherChanged()
{
    if (!m_ignorePublisherChanges)
        document().updateChangeCount();
}

// The FTP publisher judges its own fields. For others the document's flag decides, which
// publishingDidEnd sets after a success.
bool QMPublishingController::areSettingsConfigured()
{
    const QVariantMap settings = publishingSettings();
    if (settings.value(QMPublishingKeys::kPublisher).toString() == kFTPMode) {
        if (auto *ftp = qobject_cast<QMFTPPublisher *>(selectedPublisher()))
            return ftp->areSettingsConfigured();
    }
    return document().publishSettingsConfigured();
}

void QMPublishingController::setPublishMode(int mode)
{
    m_publishMode = mode;
    refreshDefaultButton();
}

// --- The sheet --------------------------------------------------------------------

QString QMPublishingController::defaultButtonTitle() const
{
    // The status is tested before the mode, because at 2 onDefaultButton closes the sheet
    // whichever mode is set.
    if (m_status == 2)
        return T("PublishingFinishedButtonTitle");
    if (m_publishMode == QMPublishingControl::kSettingsMode)
        return T("TestAndSave");
    if (m_publishMode == QMPublishingControl::kPublishMode)
        return T("Publish");
    return QString();
}

void QMPublishingController::refreshDefaultButton()
{
    // The button is disabled in one case: the sheet is on screen and an upload is running.
    m_sheet->setDefaultButton(defaultButtonTitle(), !m_sheet->isOnScreen() || !m_publishing);
}

void QMPublishingController::defaultButtonStateChanged() { refreshDefaultButton(); }

// Switches the sheet between busy and idle. m_status must be up to date before the call, since
// both the button title and the state of the cancel button are derived from it.
void QMPublishingController::configurePublisherStatusArea(bool busy)
{
    m_sheet->setClearCacheButtonHidden(busy);
    m_sheet->setBusy(busy);
    m_sheet->setDefaultButton(defaultButtonTitle(), !busy);
    if (busy) {
        startProgressIndicator(QString());
        // Cleared when work begins and not when it ends, so that after a cancelled upload the
        // activity text can still say that it was cancelled.
        m_didCancel = false;
    } else {
        m_sheet->setCancelButtonEnabled(m_status != 2);
    }
}

void QMPublishingController::startProgressIndicator(const QString &text)
{
    m_sheet->setBusy(true);
    m_sheet->setProgressText(text);
}

void QMPublishingController::stopProgressIndicator()
{
    m_sheet->setBusy(false);
    m_sheet->setProgressText(QString());
}

// May be called from the publish thread. The text is queued without waiting, and the controller is
// checked again once the main thread gets to it.
void QMPublishingController::setProgressText(const QString &text)
{
    platform::MainThread::invokeLater([self = QPointer<QMPublishingController>(this), text] {
        if (self)
            self->m_sheet->setProgressText(text);
    });
}

void QMPublishingController::updatePagesToPublishDisplay()
{
    if (m_pages.size() == 1) {
        m_sheet->setTitle(T("Publishing1Page"));
        return;
    }
    // An empty m_pages stands for the whole site, so the count then comes from the document: no
    // list and a site of 12 pages gives 12, a list of 3 gives 3.
    const qsizetype count = m_pages.isEmpty() ? document().allPages().size() : m_pages.size();
    m_sheet->setTitle(QStringLiteral("%1 %2 %3").arg(T("Publishing")).arg(count).arg(T("Pages")));
}

// m_status is left alone, so after a login that failed at status 0 the default button starts
// another attempt.
void QMPublishingController::loginCompletedInFailure() { configurePublisherStatusArea(false); }

void QMPublishingController::reportException(const platform::Exception &error)
{
    QMErrorReporter::reportError(error.reason(), error.name());
}

// --- Preparing and starting --------------------------------------------------------

void QMPublishingController::prepareToPublishDocument(QMPublishingDocument &publishingDocument,
                                                      const QList<QMPagePtr> &pages, bool showPublishingSheet)
{
    // Resets the controller for a new round. An empty page list means the whole site.
    m_document = &publishingDocument;
    m_pages = pages;
    // Selecting the publisher and giving it a title and base URL can make it announce changes.
    // They are no edits by the user, so the document is not marked as changed until the flag is
    // cleared below.
    m_ignorePublisherChanges = true;
    updatePagesToPublishDisplay();
    // Comes before configurePublisherStatusArea, which would otherwise keep the cancel button
    // disabled and the title of a finished publish.
    m_status = 0;
    configurePublisherStatusArea(false);
    m_currentPublisher = selectedPublisher();
    // A snapshot of the settings before the user edits them; startPublishExport uses it to notice
    // a switch to another publisher.
    m_originalSettings = m_settings.value_or(QVariantMap());
    refreshDefaultButton();
    if (showPublishingSheet && !m_sheet->isOnScreen())
        m_sheet->beginSheet(document().window());
    if (m_currentPublisher) {
        m_currentPublisher->setDocumentTitle(document().siteTitle());
        m_currentPublisher->setDocumentBaseURL(document().siteBaseURL());
        m_currentPublisher->selected();
    }
    m_ignorePublisherChanges = false;
    // An activity still shown is kept, since the sheet was given a plain pointer to it.
    if (m_activity && !m_sheet->isActivityViewShown()) {
        m_activity->uninit();
        m_activity.reset();
    }
}

void QMPublishingController::onDefaultButton()
{
    try {
        QMPublisher *publisher = selectedPublisher();
        if (!publisher)
            return;
        // The publisher gets the mode before the press, so that it can tell a settings test from a
        // publish.
        publisher->setMode(m_publishMode);
        if (m_status == 0) {
            // True means work has begun and the sheet goes busy. False ends the round through
            // publishingDidEnd, which sets m_status to 2, so the next press closes the sheet.
            if (publisher->defaultButtonPressed()) {
                configurePublisherStatusArea(true);
            } else {
                m_sheet->setCancelButtonEnabled(true);
                publishingDidEnd(false, QString());
            }
        } else {
            hide();
        }
    } catch (const platform::Exception &error) {
        // Returns the sheet to idle before the error is shown, so the user can correct the
        // settings and go on.
        configurePublisherStatusArea(false);
        reportException(error);
    }
}

bool QMPublishingController::startPublishExport()
{
    QMPublisher *publisher = selectedPublisher();
    if (!publisher)
        return false;
    // Three things make the whole site go out: the publisher demands it, the stored settings
    // belong to another publisher (stored "FTP", now ".Mac"), or a stored manifest records another
    // destination. A document with no stored publisher is not forced by the second test.
    bool force = publisher->forcePublishAllPages();
    const QString storedPublisher = m_originalSettings.value(QMPublishingKeys::kPublisher).toString();
    if (!storedPublisher.isEmpty() && storedPublisher != publisher->name())
        force = true;
    // Tested last and skipped when force is already set, because it may walk through the manifests
    // of the whole site.
    if (!force && publishedElsewhere(publisher->destination())) {
        platform::log(QStringLiteral("The site was published to another destination: every page is published"));
        force = true;
    }
    configurePublisherStatusArea(true);
    if (force) {
        // Emptying the list turns this into a publish of the whole site. It also makes
        // publishingDidEnd report that there is no page list, so uploadComplete leaves the marking
        // to pagePublishComplete.
        m_pages.clear();
        updatePagesToPublishDisplay();
    }
    QVariantList pages;
    // The request carries plain QObject pointers; the shared pointers in m_pages keep the pages
    // alive meanwhile.
    for (const QMPagePtr &page : std::as_const(m_pages))
        pages.append(QVariant::fromValue(static_cast<QObject *>(page.get())));
    QVariantMap request{{QMPublishingKeys::kPath, publisher->path()},
                        {QMPublishingKeys::kPages, pages},
                        {QMPublishingKeys::kForcePublishAllPages, force}};
    if (const auto base = publisher->baseURL())
        request.insert(QMPublishingKeys::kBase, *base);
    // Set before the document is called. If the export finishes inside that call,
    // publishExportComplete has already set 2, and a later assignment of 1 would undo it.
    m_status = 1;
    refreshDefaultButton();
    return m_document->startPublishExport(request);
}

// --- Cancel, clear cache, close ----------------------------------------------------

void QMPublishingController::onCancelButton()
{
    // m_publishing becomes true in publishingDidStart, so during the export a cancel just closes
    // the sheet. During an upload the sheet stays open and the publisher is asked to stop;
    // publishingDidEnd then finishes the round.
    if (!m_publishing) {
        hide();
        return;
    }
    m_sheet->setProgressText(QStringLiteral("Cancelling..."));
    // Set before the activity is told to read its text again, because
    // localisedProgressTextFormatString chooses the text by this flag.
    m_didCancel = true;
    if (m_activity)
        m_activity->valueChangedForKey(QStringLiteral("localisedProgressText"));
    if (m_currentPublisher)
        m_currentPublisher->cancelButtonPressed();
}

void QMPublishingController::onClearCacheButton()
{
    if (!m_publishing && m_document)
        m_document->performClearPublishingCache();
}

void QMPublishingController::hide()
{
    stopProgressIndicator();
    // Read before endSheet, which changes the answer. Credentials are committed just when this
    // call really closed a sheet.
    const bool wasShown = m_sheet->isOnScreen();
    if (wasShown)
        m_sheet->endSheet();
    if (wasShown && m_currentPublisher)
        m_currentPublisher->commitCredentials();
    // Copies what the publisher's pane now holds into m_settings, so a later
    // prepareToPublishDocument starts from it.
    setPublishingSettings(publishingSettings());
    // This takes the activity off the sheet; the object itself lives on until the next preparation
    // or upload replaces it.
    if (m_sheet->isActivityViewShown() && !m_publishing)
        m_sheet->showActivity(nullptr);
}

// --- After the export: changed files ---------------------------------------------

void QMPublishingController::publishExportComplete(const QString &publishingFolder, bool success)
{
    // The export is over at this point whether it succeeded or not; a failed one just closes the
    // sheet.
    m_status = 2;
    refreshDefaultButton();
    if (!success) {
        hide();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    QStringList manifestFolders;
    const QStringList files = QMChangedFileSelection::listUploadableFiles(publishingFolder, &manifestFolders);
    // Recorded with 0 files to upload in case the function returns early, and again once the
    // selection is made: 40 files listed and 3 changed ends as 40, 3 and the milliseconds for both
    // steps.
    m_lastDecision = {files.size(), 0, timer.elapsed()};
    if (files.isEmpty()) {
        configurePublisherStatusArea(false);
        QMAlert::runInfoAlert(QStringLiteral("No Changed Pages"),
                              QStringLiteral("There were no changed pages to publish. You can mark all pages for "
                                             "publishing using the \"Mark All Pages as Changed\" command in the "
                                             "File menu"));
        return;
    }
    // The local root of this upload: iconForPath builds file paths on it and publishingPageDidEnd
    // tests paths against it.
    m_publishingRoot = QMStringUtilities::stripRepeatedPathSeparators(publishingFolder);
    auto selection = std::make_shared<QMChangedFileSelection>();
    if (QMPublisher *publisher = m_currentPublisher ? m_currentPublisher : selectedPublisher())
        selection->setDestination(publisher->destination());
    const QStringList upload = selection->selectChangedFiles(files, publishingFolder, document(), manifestFolders);
    // Has to be in place before publish() starts, because publishingPageDidEnd uses it for each
    // finished file and may run on the publish thread.
    m_selection = selection;
    // The cached page pointers belong to the previous upload; pages may have been deleted or moved
    // since.
    m_folderPages.clear();
    m_lastDecision = {files.size(), upload.size(), timer.elapsed()};
    if (upload.isEmpty()) {
        configurePublisherStatusArea(false);
        QMAlert::runInfoAlert(QStringLiteral("No Files to Publish"),
                              QStringLiteral("No files appear to have changed since you last published and so no "
                                             "files were uploaded"));
        return;
    }
    QMPublisher *publisher = m_currentPublisher ? m_currentPublisher : selectedPublisher();
    if (!publisher)
        return;
    if (!publisher->preflight(upload, publishingFolder)) {
        platform::log(QStringLiteral("Files to publish were unacceptable to the publisher module"));
        return;
    }
    // Comes after preflight, so a refused publish leaves the manifests as they are, and before
    // publish(), so the stale entries are gone even when the upload then fails or is cancelled.
    forgetStoredEntries(selection->staleEntries());
    try {
        // The catch sees what publish() throws on this thread; an exception on the publish thread
        // would not arrive here.
        publisher->publish(upload, publishingFolder);
    } catch (const platform::Exception &error) {
        configurePublisherStatusArea(false);
        reportException(error);
    }
}

// True as soon as one stored manifest does not match the destination. A publisher that names no
// destination gives false, and so does a site with nothing stored.
bool QMPublishingController::publishedElsewhere(const QVariantMap &destination)
{
    if (destination.isEmpty())
        return false;
    // A manifest that records no destination counts as published elsewhere: sending
    // the whole site once is the safe side.
    const auto elsewhere = [&](const QVariant &manifest) {
        const QVariantMap stored = manifest.toMap();
        // An empty manifest tells nothing about an earlier publish and is not counted.
        return !stored.isEmpty() && !QMChangedFileSelection::publishedTo(stored, destination);
    };
    for (const QMPagePtr &page : document().allPages())
        if (const auto manifest = page->manifest(); manifest && elsewhere(*manifest))
            return true;
    const QVariantMap documentManifests = document().model().documentManifests();
    return std::any_of(documentManifests.cbegin(), documentManifests.cend(), elsewhere);
}

// The keys are manifest ids, the values the relative paths whose digests are dropped. Ids that
// match neither a document manifest nor a page with a manifest are skipped.
void QMPublishingController::forgetStoredEntries(const QHash<QString, QStringList> &entries)
{
    QMDocument &site = document();
    // Works on a copy and returns it: digests for "a.html" and "b.css" with "b.css" to forget
    // leave "a.html", and the manifest's other keys are kept.
    const auto without = [](QVariantMap manifest, const QStringList &paths) {
        QVariantMap digests = manifest.take(QMManifestKeys::kPageDigests).toMap();
        for (const QString &path : paths)
            digests.remove(path);
        manifest.insert(QMManifestKeys::kPageDigests, digests);
        return manifest;
    };
    QVariantMap documentManifests = site.model().documentManifests();
    bool documentChanged = false;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        // Document folders and pages share one id space here, so a small manifest holding just the
        // id is used to ask which kind it is.
        if (QMManifestAdditions::isDocumentManifest({{QMManifestKeys::kPageID, it.key()}})) {
            const auto stored = documentManifests.find(it.key());
            if (stored != documentManifests.end()) {
                *stored = without(stored->toMap(), it.value());
                documentChanged = true;
            }
        } else if (QMPage *page = site.pageForUniqueID(it.key()); page && page->manifest()) {
            page->setManifest(without(*page->manifest(), it.value()));
        }
    }
    // The document manifests are edited in a local copy and written back once, and not at all if
    // none was touched.
    if (documentChanged)
        site.model().setDocumentManifests(documentManifests);
}

// --- The upload ------------------------------------------------------------------

QImage QMPublishingController::iconForPath(const QString &relativePath)
{
    if (!hasWidgets() || !m_sheet->showsPictures())
        return QImage();
    // The last part is cut off: "blog/files/a.png" gives "blog/files", and "index.html" gives an
    // empty string for the root.
    const QString folder = relativePath.section(QLatin1Char('/'), 0, -2);
    auto known = m_folderPages.constFind(folder);
    // The page is looked up once per folder, and a null result is cached too, so a folder without
    // a page does not repeat the search for each file.
    QMPage *page = known != m_folderPages.constEnd()
                       ? *known
                       : m_folderPages.insert(folder, document().siteLayout().pageFromPath(relativePath, QString(),
                                                                                            document())).value();
    if (page && page->plugin()) {
        // The prefixes keep the two kinds of key apart in one cache: a plugin type "png" and a
        // file suffix "png" do not collide.
        const QString key = QStringLiteral("plugin:") + page->type();
        auto cached = m_iconCache.constFind(key);
        if (cached != m_iconCache.constEnd())
            return *cached;
        return *m_iconCache.insert(key, page->icon());
    }
    const QFileInfo file(m_publishingRoot + QLatin1Char('/') + relativePath);
    // Lower case lets "JPG" and "jpg" share one icon.
    const QString key = QStringLiteral("suffix:") + file.suffix().toLower();
    auto cached = m_iconCache.constFind(key);
    if (cached != m_iconCache.constEnd())
        return *cached;
    // Created at first use, after the check for a widget application above, because file icons
    // need one.
    static QFileIconProvider provider;
    return *m_iconCache.insert(key, provider.icon(file).pixmap(128, 128).toImage());
}

void QMPublishingController::publishingDidStart(const QStringList &relativePaths)
{
    if (!platform::MainThread::isCurrent()) {
        // The publish thread waits here, so the map and the activity are complete before it
        // reports its first file.
        platform::MainThread::invokeAndWait([this, relativePaths] { publishingDidStart(relativePaths); });
        return;
    }
    QList<platform::OperationPtr> operations;
    operations.reserve(relativePaths.size() + 1);
    {
        std::lock_guard lock(m_operationsMutex);
        // Operations of an earlier upload must go, or a path with the same name could reach an old
        // one.
        m_remotePathToOperationMap.clear();
        const QString format = T("PublishingActivityUploadingFormatString");
        for (const QString &path : relativePaths) {
            // A translation without "%1" still shows the file: "Uploading" becomes "Uploading
            // index.html". Calling arg() on it would lose the name.
            auto operation = FHFakeOperation::fakeOperationWithLocalizedDescription(
                format.contains(QLatin1String("%1")) ? format.arg(path.section(QLatin1Char('/'), -1))
                                                     : format + QLatin1Char(' ') + path.section(QLatin1Char('/'), -1));
            const QImage image = iconForPath(path);
            if (!image.isNull())
                operation->setImageDescription(image);
            else
                platform::debugLog(QStringLiteral("warning: operation %1 has no image").arg(path));
            // The key is the relative path exactly as the publisher listed it, since the page
            // callbacks look operations up by that string.
            m_remotePathToOperationMap.insert(path, operation);
            operations.append(operation);
        }
        m_publishingFinishedOperation =
            FHFakeOperation::fakeOperationWithLocalizedDescription(T("PublishingTasksFinished"));
        if (auto detail = activityInterfaceFinishedTaskDetailedAttributedString())
            m_publishingFinishedOperation->setLocalizedDetailedDescription(*detail);
        // Added last, so it closes the list; publishingDidEnd finishes it, not a file callback.
        operations.append(m_publishingFinishedOperation);
    }
    if (m_activity)
        m_activity->uninit();
    m_activity = FHActivityInterface::activityInterfaceWithOperations(operations, this);
    m_sheet->showActivity(m_activity.get());
    // The document's progress sheet is taken down before this one opens on the same window.
    if (!m_sheet->isOnScreen()) {
        m_document->hideProgressSheet();
        m_sheet->beginSheet(document().window());
    }
    m_publishing = true;
    // Lets publishingDidEnd tell a real upload from a round that ended without one, such as a
    // settings test.
    m_uploadStarted = true;
    configurePublisherStatusArea(true);
}

void QMPublishingController::publishingDidEnd(bool success, const QString &location)
{
    if (!platform::MainThread::isCurrent()) {
        // The publish thread is held until the controller has settled, so it cannot go on while
        // the state is half updated.
        platform::MainThread::invokeAndWait([this, success, location] { publishingDidEnd(success, location); });
        return;
    }
    FHFakeOperationPtr finished;
    {
        // The pointer is copied under the lock and finish() is called outside it, so whatever
        // finish() sets off may take the mutex itself.
        std::lock_guard lock(m_operationsMutex);
        finished = m_publishingFinishedOperation;
    }
    if (finished && !finished->isFinished())
        finished->finish();
    m_status = 2;
    // Cleared before the activity reads its text again: with m_didCancel set the text now changes
    // from cancelling to cancelled.
    m_publishing = false;
    if (m_activity)
        m_activity->valueChangedForKey(QStringLiteral("localisedProgressText"));
    configurePublisherStatusArea(false);
    stopProgressIndicator();
    // Only a publish that succeeded counts: a failed or cancelled one marks nothing.
    if (success) {
        document().setPublishSettingsConfigured(true);
        if (m_uploadStarted) {
            // The second field is false for a publish of the whole site, where m_pages is empty.
            QMPublishedPages published{&document(), !m_pages.isEmpty(), m_pages};
            platform::NotificationCenter::defaultCenter().post(kQMPublisherUploadComplete,
                                                               QVariant::fromValue(published));
        }
    }
    m_uploadStarted = false;
    if (hasWidgets()) {
        if (m_publishMode == QMPublishingControl::kPublishMode)
            QApplication::beep();
        if (QWidget *window = document().window())
            QApplication::alert(window);
    }
}

void QMPublishingController::publishingPageDidStart(const QString &, const QString &relativePath)
{
    std::lock_guard lock(m_operationsMutex);
    // The lookup gives null for a path that was not announced in publishingDidStart, and such a
    // report is ignored.
    if (auto operation = m_remotePathToOperationMap.value(relativePath))
        operation->start();
}

void QMPublishingController::publishingPageEncounteredError(const QString &, const QString &relativePath)
{
    std::lock_guard lock(m_operationsMutex);
    // Adds the message without finishing the operation; that is left to publishingPageDidEnd.
    if (auto operation = m_remotePathToOperationMap.value(relativePath))
        operation->addErrorString(T("FailedToUploadFile"));
}

void QMPublishingController::publishingPageDidPublishFile(const QString &, const QString &) { reportSystemActivity(); }

void QMPublishingController::reportSystemActivity()
{
    // Keeps the screen saver away during a long upload; at most every 30 s, and an
    // absent service is ignored.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // With a report sent at 0 s, a file finished at 10 s sends nothing and one at 31 s sends the
    // next.
    if (now - m_lastActivityReport < 30000)
        return;
    // Noted before the connection is tested, so without a session bus the next attempt also waits
    // 30 s.
    m_lastActivityReport = now;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The pending reply is dropped on purpose: the upload does not wait for it and an error goes
    // unnoticed.
    bus.asyncCall(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                 QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                 QStringLiteral("org.freedesktop.ScreenSaver"),
                                                 QStringLiteral("SimulateUserActivity")));
}

void QMPublishingController::publishingPageDidEnd(const QString &localPath, const QString &relativePath)
{
    {
        // The lock ends with this block, so the notifications below are posted without it and
        // their observers may use the map.
        std::lock_guard lock(m_operationsMutex);
        if (auto operation = m_remotePathToOperationMap.value(relativePath))
            operation->finish();
    }
    if (!localPath.startsWith(m_publishingRoot))
        return;
    // Finishing one file can complete no manifest or several. Each one is announced at once, not
    // at the end of the upload, so folders completed before a later cancel keep their record.
    const auto completed = m_selection->completePath(localPath);
    for (const QVariantMap &manifest : completed)
        platform::NotificationCenter::defaultCenter().post(kQMPublisherPagePublishComplete, manifest);
}

void QMPublishingController::publisherUploadedMoreBytes()
{
    // Both values are announced, as the panel reads them from the publisher's uploaded() and
    // required() when told.
    emit keyDidChange(QStringLiteral("activityInterfaceProgressBarCurrentValue"));
    emit keyDidChange(QStringLiteral("activityInterfaceProgressBarMaximumValue"));
}

// --- The activity panel ----------------------------------------------------------

std::optional<QString> QMPublishingController::localisedProgressTextFormatString()
{
    if (m_publishing && m_didCancel)
        return T("PublishingActivityProgressTextCancellingFormatString");
    // Reached with m_didCancel set just when the upload has stopped, because the test above has
    // already taken the running case.
    if (m_didCancel)
        return T("PublishingActivityProgressTextCancelledFormatString");
    return T("PublishingActivityProgressTextFormatString");
}

std::optional<QString> QMPublishingController::localisedActivityTitle()
{
    return T("PublishingActivityTitleFormatString").arg(document().siteTitle());
}

std::optional<float> QMPublishingController::activityInterfaceProgressBarCurrentValue()
{
    // A float holds whole numbers exactly up to 16,777,216, so larger byte counts are rounded,
    // which does not show on a progress bar.
    return m_currentPublisher ? float(m_currentPublisher->uploaded()) : 0.0f;
}

std::optional<float> QMPublishingController::activityInterfaceProgressBarMaximumValue()
{
    return m_currentPublisher ? float(m_currentPublisher->required()) : 0.0f;
}

std::optional<QString> QMPublishingController::activityInterfaceFinishedTaskName()
{
    return T("PublishingTasksFinished");
}

std::optional<platform::AttributedString> QMPublishingController::activityInterfaceFinishedTaskDetailedAttributedString()
{
    const QString format = T("PublishingTasksFinishedDetailedInformationFormatString");
    const QFont system = hasWidgets() ? QApplication::font() : QFont();
    platform::Font font;
    font.familyName = system.family();
    // pointSizeF() is -1 for a font whose size was set in pixels, so 13 is used then.
    font.pointSize = system.pointSizeF() > 0 ? system.pointSizeF() : 13;
    font.bold = true;
    const QVariantMap attributes{{platform::kFontAttributeName, QVariant::fromValue(font)},
                                 {platform::kForegroundColorAttributeName, QColor(Qt::white)}};
    const qsizetype at = format.indexOf(QLatin1String("%@"));
    // A text without the placeholder is shown whole and carries no link.
    if (at < 0)
        return platform::AttributedString(format, attributes);
    const QString url = document().siteBaseURL();
    QVariantMap linked = attributes;
    linked.insert(platform::kLinkAttributeName, QUrl(url));
    linked.insert(platform::kForegroundColorAttributeName, QColor::fromRgbF(0.9f, 1.0f, 0.2f, 1.0f));
    platform::AttributedString text(format.left(at), attributes);
    text.append(url, linked);
    // Skips the two characters of the placeholder: in "Visit %@ now" it stands at 6, so the parts
    // are "Visit ", the linked URL and " now" from position 8.
    text.append(format.mid(at + 2), attributes);
    return text;
}

void QMPublishingController::didClickOnOperation()
{
    const QString url = document().siteBaseURL();
    if (!url.isEmpty() && !QDesktopServices::openUrl(QUrl(url)))
        platform::log(QStringLiteral("Couldn't open url %1").arg(url));
}

// --- The document's side -------------------------------------------------------------

void QMPublishingController::pagePublishComplete(const QVariantMap &manifest)
{
    using namespace QMManifestAdditions;
    // Runs on the main thread for each announced manifest, including those of other documents'
    // uploads. The document's UUID decides whether anything is stored.
    QMDocument &site = document();
    const QString uuid = site.UUIDString();
    const bool ours = guid(manifest).compare(uuid, Qt::CaseInsensitive) == 0;
    if (isDocumentManifest(manifest)) {
        platform::log(QStringLiteral("document folder %1 complete").arg(pageID(manifest)));
        if (ours) {
            QVariantMap manifests = site.model().documentManifests();
            // A document folder belongs to no page, so its manifest is kept in the document model
            // under its id and replaces the previous one.
            manifests.insert(pageID(manifest), manifest);
            site.model().setDocumentManifests(manifests);
        }
        return;
    }
    QMPage *page = site.pageForUniqueID(pageID(manifest));
    // The page may have been deleted while its files were being sent.
    if (!page || !ours)
        return;
    platform::log(QStringLiteral("pagePublishComplete '%1'").arg(page->title()));
    // Stored whatever the preference below says, since the next publish needs it to judge
    // destinations; the preference governs the changed mark and the export time.
    page->setManifest(manifest);
    if (clearChangedOnPublishing()) {
        page->attributes()->setLastExported(QDateTime::currentDateTime());
        page->attributes()->setChanged(false);
    }
    if (auto plugin = page->plugin())
        plugin->postPublishActions();
}

// Marks the pages the user chose to publish once the whole upload has succeeded. This also reaches
// listed pages that completed no manifest in this run. For a publish of the whole site there is no
// list and nothing is done here.
void QMPublishingController::uploadComplete(const QMPublishedPages &published)
{
    if (!clearChangedOnPublishing() || !published.hasList)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QMPagePtr &page : published.pages) {
        // Pages already marked by pagePublishComplete are no longer changed, so they keep the time
        // set there.
        if (page && page->attributes() && page->attributes()->changed()) {
            page->attributes()->setLastExported(now);
            page->attributes()->setChanged(false);
        }
    }
    QMNotificationController::sharedInstance().sendPublishComplete();
}
