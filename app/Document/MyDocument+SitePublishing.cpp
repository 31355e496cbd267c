// Starting a publish from the document: confirm, check the folders, prepare the
// publishing controller and, when it asks, export the site into the private
// publishing folder and hand that folder to the controller.

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"

#include "QMAlert.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/TempRoot.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QGuiApplication>

using QMDocumentStrings::localized;

namespace {

// Whether the base URL is under the online disk's home-page prefix (a setting;
// none set: never).
bool isOnHomePageHost(const QString &baseURL)
{
    const QString prefix =
        platform::UserDefaults::standard().stringForKey(QMOnlineDiskDefaults::kHomePagePrefix).value_or(QString());
    // Every string starts with an empty one, so without the first test a missing setting would
    // match any base URL.
    return !prefix.isEmpty() && baseURL.startsWith(prefix, Qt::CaseInsensitive);
}

}  // namespace

void MyDocument::showPublishingSettings()
{
    m_publishingController->prepareToPublishDocument(*this, {}, true);
}

bool MyDocument::showPublishingController(bool confirm, bool showPublishingSettings)
{
    // Declining the question or failing the folder check returns false, and publishSite then does
    // not press the controller's button.
    if (confirm && !confirmChangedPagesWithUser(true, true))
        return false;
    if (!preflightSiteStructure())
        return false;
    // When everything is published the list stays empty; the controller gets explicit pages only
    // for a publish of changes.
    const QList<QMPagePtr> pages = m_publishAll ? QList<QMPagePtr>() : changedPages();
    m_publishingController->prepareToPublishDocument(*this, pages, showPublishingSettings);
    return true;
}

void MyDocument::publishSite(bool confirm)
{
    m_publishingController->setPublishMode(QMPublishingControl::kPublishMode);
    if (m_publishingController->areSettingsConfigured()) {
        // With settings in place the publish starts at once. Otherwise the controller is opened on
        // its settings and the user starts it from there.
        if (showPublishingController(confirm, false))
            m_publishingController->onDefaultButton();
    } else {
        showPublishingController(confirm, true);
    }
}

bool MyDocument::optionKeyDown()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

int MyDocument::promptForClearPublishingCache()
{
    return QMAlert::runInfoAlertOKCancelAlternate(localized("PublishSite"), localized("DoYouWantToClearPublishingCache"),
                                                 localized("DontClearCache"));
}

void MyDocument::performPublish(bool optionKey)
{
    if (optionKey) {
        // Passing true on means the option key also brings up the cache question, which a plain
        // publish of everything skips.
        performPublishAll(true);
        return;
    }
    m_publishAll = false;
    publishSite(true);
}

void MyDocument::performPublishAll(bool optionKey)
{
    if (optionKey) {
        const int answer = promptForClearPublishingCache();
        if (answer == QMAlert::kDefaultReturn)
            clearPublishingCache();
        else if (answer != QMAlert::kAlternateReturn)
            return;
    }
    // Set before publishSite, because showPublishingController reads it there and
    // startPublishExport later copies it to m_exportAll.
    m_publishAll = true;
    publishSite(true);
}

void MyDocument::publishPageToDefaultLocation(QMPage *page, bool andChildren)
{
    if (!page)
        return;
    QList<QMPagePtr> pages;
    // The walk turns the raw pointer into the tree's shared one; a page that is not in the tree
    // adds nothing.
    for (const QMPagePtr &candidate : allPages())
        if (candidate.get() == page)
            pages.append(candidate);
    if (andChildren)
        pages.append(page->allChildren().value_or(QList<QMPagePtr>()));
    m_publishingController->setPublishMode(QMPublishingControl::kPublishMode);
    const bool configured = m_publishingController->areSettingsConfigured();
    m_publishingController->prepareToPublishDocument(*this, pages, !configured);
    if (configured)
        m_publishingController->onDefaultButton();
}

bool MyDocument::startPublishExport(const QVariantMap &request)
{
    // Refused before anything is queued or the publishing folder is touched.
    refuseWhenBusy();
    warnIfBaseURLNeeded();

    QList<QMPagePtr> pages;
    // An entry may be a page object or a page's unique ID as a string. Either way it is looked up
    // among the document's pages, and one that matches none is dropped.
    for (const QVariant &value : request.value(QStringLiteral("pages")).toList()) {
        QMPage *page = qobject_cast<QMPage *>(value.value<QObject *>());
        if (!page && value.metaType().id() == QMetaType::QString)
            page = pageForUniqueID(value.toString());
        for (const QMPagePtr &candidate : allPages())
            if (candidate.get() == page)
                pages.append(candidate);
    }

    const QString title = localized("SiteBaseURL");
    if (request.contains(QStringLiteral("base"))) {
        const QString base = request.value(QStringLiteral("base")).toString();
        // The controller may publish to another address than the one stored. Going on stores the
        // new base URL and drops the page selection, so exportSiteToPath chooses the pages itself.
        if (base != siteBaseURL()) {
            if (QMAlert::runInfoAlertOKCancel(title, localized("DifferentPublishURL")) != QMAlert::kDefaultReturn)
                return false;
            setSiteBaseURL(base);
            pages.clear();
        }
    } else if (isOnHomePageHost(siteBaseURL())) {
        // Cancel is the default button here, so only the alternate answer, Continue, lets the
        // publish go on.
        if (QMAlert::runInfoAlert(title, localized("SiteBaseURLIsDotMacURLWhenNotPublishingToDotMac"),
                                  localized("CancelButtonText"), localized("ContinueButtonText"))
            != QMAlert::kAlternateReturn)
            return false;
    }
    // Marking comes before the selection is dropped, so the fallback to changed pages finds the
    // whole site marked.
    if (request.value(QStringLiteral("forcePublishAllPages")).toBool()) {
        markAllPagesAsChanged(true);
        clearPublishingCache();
        platform::log(QStringLiteral("Cleared publishing cache"));
        pages.clear();
    }

    const QString folder = publishDirectory();
    const QString root = platform::TempRoot::shared().madePath();
    // The folder is about to be deleted with all it holds, so it must lie strictly below the
    // temporary root. The added slash matters: with root "/tmp/a", both "/tmp/ab" and "/tmp/a"
    // itself are refused.
    if (folder.isEmpty() || root.isEmpty() || !QDir::cleanPath(folder).startsWith(QDir::cleanPath(root) + QLatin1Char('/')))
        throw platform::Exception(QStringLiteral("Publishing Error"), QStringLiteral("The publishing folder could not be made"));
    // Queued ahead of exportSiteToPath's own completion action, which that call appends later.
    appendExportCompletionAction(QStringLiteral("com_qmxp_publishSiteExportStageComplete:"), QVariant(), true);
    QDir(folder).removeRecursively();
    // Asked for again because the folder has just been removed; an empty answer is turned into an
    // exception below.
    const QString fresh = publishDirectory();
    // exportSiteToPath looks only at m_exportAll, so the publish choice has to be carried over
    // first.
    m_exportAll = m_publishAll;
    try {
        if (fresh.isEmpty())
            throw platform::Exception(QStringLiteral("Publishing Error"), QStringLiteral("The publishing folder could not be made"));
        exportSiteToPath(fresh, pages, QMExporterModes::kPublish);
    } catch (...) {
        // A run that failed to start must not leave its stage-complete action queued, or it would
        // still be waiting when another export is begun.
        resetExportCompletionActions();
        throw;
    }
    m_export->publishStarted = true;
    return true;
}

void MyDocument::publishSiteExportStageComplete(const QVariantMap &completion)
{
    reportingErrors(QStringLiteral("Publishing Error"), [&] {
        // A completion without a "success" entry reads as false, so the controller is told of a
        // failure.
        m_publishingController->publishExportComplete(publishDirectory(), completion.value(QStringLiteral("success")).toBool());
    });
}

void MyDocument::clearPublishingCache()
{
    // Both kinds of manifest go, those of the pages and those of the document; the plug-ins are
    // told about their media only after that.
    for (const QMPagePtr &page : allPages())
        page->setManifest(std::nullopt);
    model().setDocumentManifests(QVariantMap());
    for (const QMPagePtr &page : allPages())
        if (const QMPluginPtr plugin = page->plugin())
            plugin->allMediaAttributesChanged();
    updateChangeCount(ChangeDone);
}

void MyDocument::takePublishingSettings()
{
    // The controller is read on the main thread only. Called from elsewhere, this leaves the
    // settings taken earlier in place.
    if (platform::MainThread::isCurrent())
        m_publishingSettings = m_publishingController->publishingSettings();
}
