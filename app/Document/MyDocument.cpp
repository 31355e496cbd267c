#include "MyDocument.h"
#include "MyDocument+Export_p.h"

#include "QMPluginPlaceholder.h"
#include "QMSiteSupport.h"

#include "FHOperation.h"
#include "QMAlert.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/UserDefaults.h"

#include <QFileInfo>

namespace {

QString str(const char *text)
{
    return QString::fromLatin1(text);
}

QString localised(const char *key)
{
    return QMSiteSupport::localised(str(key));
}

const QString kDoNotShowSaveFormatUpgradeSheet = QStringLiteral("DoNotShowSaveFormatUpgradeSheet");

// The skipped entries as lines for an alert, at most `limit` of them.
QString skippedLines(const FHVavaruvoSkippedEntries &skipped, qsizetype limit = 20)
{
    QStringList lines;
    for (qsizetype i = 0; i < skipped.size() && i < limit; ++i)
        lines.append(QStringLiteral("%1: %2").arg(skipped[i].path, skipped[i].reason));
    if (skipped.size() > limit)
        lines.append(QStringLiteral("(%1 more)").arg(skipped.size() - limit));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// ---- The default user interface --------------------------------------------------

void MyDocumentUserInterface::showInfo(const QString &title, const QString &message)
{
    QMAlert::runInfoAlert(title, message);
}

bool MyDocumentUserInterface::confirmReplacingIncompleteOriginal(const QString &path, const FHVavaruvoSkippedEntries &skipped)
{
    const QString message = QStringLiteral("Parts of \"%1\" could not be read when it was opened. Saving over it loses "
                                           "them for good:\n\n%2\n\nReplace the original?")
                                .arg(QFileInfo(path).fileName(), skippedLines(skipped));
    return QMAlert::runInfoAlertOKCancel(localised("ReplaceIncompleteDocumentAlertTitle"), message) == QMAlert::kDefaultReturn;
}

QString MyDocumentUserInterface::chooseSaveLocation(const QString &)
{
    return QString();
}

bool MyDocumentUserInterface::showUpgradeNoticeOnOpen(const QString &message, const QString &informative)
{
    QMAlert::runInfoAlert(message, informative);
    return false;
}

bool MyDocumentUserInterface::confirmUpgradeOnSave(const QString &message, const QString &informative)
{
    return QMAlert::runInfoAlertOKCancel(message, informative) == QMAlert::kDefaultReturn;
}

void MyDocumentUserInterface::showActivity(FHActivityInterface &, const QString &) {}

void MyDocumentUserInterface::hideActivity(FHActivityInterface &) {}

void MyDocumentUserInterface::loadURLIntoWebView(const QUrl &) {}

QString MyDocumentUserInterface::chooseExportFolder(const QString &, const QString &, bool &)
{
    return QString();
}

// ---- The document --------------------------------------------------------------------

MyDocument::MyDocument(QObject *parent)
    : QMDocument(parent), m_userInterface(std::make_shared<MyDocumentUserInterface>())
{
    QMPluginPlaceholder::registerClass();
    // A new document's settings that differ from the model's plain defaults.
    model().setObfuscateSiteEmailAddress(true);
    model().setProcessPHP(true);
    initialiseExports();
    // Every edit of the tree shows the page list again.
    QObject::connect(this, &QMDocument::keyDidChange, this, [this](const QString &key) {
        if (key == QStringLiteral("pages") || key == QStringLiteral("allPages"))
            emit pagesReloaded();
    });
}

MyDocument::~MyDocument()
{
    finishExports();
}

void MyDocument::setUserInterface(std::shared_ptr<MyDocumentUserInterface> userInterface)
{
    m_userInterface = userInterface ? std::move(userInterface) : std::make_shared<MyDocumentUserInterface>();
}

void MyDocument::updateChangeCount()
{
    updateChangeCount(ChangeDone);
}

bool MyDocument::readFromPath(const QString &path, platform::Error *error)
{
    const QFileInfo info(path);
    if (info.isFile())
        return readOldDocumentFromPath(path, error);
    if (!info.isDir()) {
        platform::setError(error, platform::Error::make(str("Quillmere"), 1,
                                                        info.exists() ? QStringLiteral("\"%1\" is not a site document package").arg(path)
                                                                      : QStringLiteral("\"%1\" does not exist").arg(path)));
        return false;
    }
    if (!loadFromVavaruvoAtPath(path, error))
        return false;
    setDocumentPath(path);
    m_readPath = QFileInfo(path).absoluteFilePath();
    if (!m_skipped.isEmpty())
        showReadIncompleteAlert(info.fileName());
    loadDocumentDataCompleted();
    return true;
}

void MyDocument::showReadIncompleteAlert(const QString &fileName)
{
    m_userInterface->showInfo(localised("DocumentReadIncompleteAlertTitle"),
                              QStringLiteral("Some parts of \"%1\" could not be read and were left out:\n\n%2\n\n"
                                             "The next save asks before it replaces the original.")
                                  .arg(fileName, skippedLines(m_skipped)));
}

bool MyDocument::saveToPath(const QString &requestedPath, platform::Error *error, bool upgradeConfirmed)
{
    QString path = requestedPath;
    takePublishingSettings();
    commitPendingEdits();
    if (!upgradeConfirmed && !warnUserAboutArchiveUpgradeOnSave()) {
        platform::setError(error, platform::Error::make(str("Quillmere"), 2, str("The save was cancelled")));
        return false;
    }
    const bool replacesIncompleteOriginal =
        !m_skipped.isEmpty() && QFileInfo(path).absoluteFilePath() == m_readPath;
    if (replacesIncompleteOriginal && !m_userInterface->confirmReplacingIncompleteOriginal(path, m_skipped)) {
        path = m_userInterface->chooseSaveLocation(path);
        if (path.isEmpty() || QFileInfo(path).absoluteFilePath() == m_readPath) {
            platform::setError(error, platform::Error::make(str("Quillmere"), 2,
                                                            str("The save was cancelled: the original document was kept")));
            return false;
        }
    }
    if (!saveAsVavaruvoToPath(path, error))
        return false;
    if (QFileInfo(path).absoluteFilePath() == m_readPath)
        m_skipped.clear();
    const bool moved = QFileInfo(path).absoluteFilePath() != QFileInfo(documentPath()).absoluteFilePath();
    setDocumentPath(path);
    model().setDocumentWillBeUpgradedOnSave(false);
    clearChangeCount();
    // After the change count: what a page changes for its new place is saved next time.
    if (moved)
        for (const QMPagePtr &page : allPages())
            if (const QMPluginPtr plugin = page->plugin())
                plugin->documentDidMove();
    return true;
}

void MyDocument::warnUserAboutMissingPlugins(const QMMissingPluginsInformation &missing)
{
    QString message = localised("Some pages in this document use plugins which are not currently installed. A placeholder will be shown instead.");
    QStringList names = missing.names.values();
    names.sort(Qt::CaseInsensitive);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i == 0)
            message += localised(" The missing plugins are:\n\n");
        const QString bundleName = missing.classes.value(names[i]).toMap().value(str("CFBundleName")).toString();
        message += QStringLiteral("%1\n").arg(bundleName.isEmpty() ? names[i] : bundleName);
    }
    m_userInterface->showInfo(localised("Missing Plugins"), message);
}

void MyDocument::loadDocumentDataCompleted()
{
    model().setDataFromFile(std::nullopt);
    m_publishingController->setPublishingSettings(m_publishingSettings);
    if (!index() && !pages().isEmpty())
        setIndex(pages().first().get());
    emit pagesReloaded();
    for (const QMPagePtr &page : allPages())
        if (const QMPluginPtr plugin = page->plugin())
            plugin->documentWasLoaded();
    // Cleared after the plug-ins' calls, which may edit; a replaced theme leaves the
    // document changed, so that saving records it.
    if (!model().forcedDocumentModification())
        clearChangeCount();
    warnUserAboutArchiveUpgradeOnOpen();
}

void MyDocument::warnUserAboutArchiveUpgradeOnOpen()
{
    if (!model().documentWillBeUpgradedOnSave())
        return;
    if (platform::UserDefaults::standard().boolForKey(kDoNotShowSaveFormatUpgradeSheet))
        return;
    if (m_userInterface->showUpgradeNoticeOnOpen(localised("SaveFormatUpgrade"), localised("SaveFormatUpgradeDescription1")))
        platform::UserDefaults::standard().setObject(true, kDoNotShowSaveFormatUpgradeSheet);
}

bool MyDocument::warnUserAboutArchiveUpgradeOnSave()
{
    if (!model().documentWillBeUpgradedOnSave())
        return true;
    return m_userInterface->confirmUpgradeOnSave(localised("SaveFormatUpgrade"), localised("SaveFormatUpgradeDescription2"));
}

bool MyDocument::checkAndWarnIfTIFF(const QByteArray &data, bool extendedWarning)
{
    if (data.size() <= 3 || !(data.startsWith(QByteArray("II*\0", 4)) || data.startsWith(QByteArray("MM\0*", 4))))
        return false;
    QString message = localised("SiteLogo");
    if (extendedWarning)
        message = QStringLiteral("%1\n\n%2").arg(message, localised("AddOriginalLogo"));
    platform::MainThread::invokeAndWait([&] { m_userInterface->showInfo(str("TIFF Format Logo"), message); });
    return true;
}

bool MyDocument::withActivity(const QString &title, const std::function<bool()> &work)
{
    if (!platform::MainThread::isCurrent())
        return work();
    FHActivityInterface activity;
    m_activity = &activity;
    m_userInterface->showActivity(activity, title);
    const bool result = platform::MainThread::runInBackground([&] { return work(); }).value_or(false);
    m_userInterface->hideActivity(activity);
    activity.uninit();
    m_activity = nullptr;
    return result;
}

FHFakeOperationPtr MyDocument::startOperation(const QString &description)
{
    if (!m_activity)
        return nullptr;
    FHFakeOperationPtr operation = FHFakeOperation::fakeOperationWithLocalizedDescription(description);
    m_activity->observeOperation(operation);
    operation->start();
    return operation;
}
