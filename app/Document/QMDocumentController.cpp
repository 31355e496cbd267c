#include "QMDocumentController.h"

#include "QMDocumentStrings.h"

#include "QMAlert.h"
#include "QMErrorReporter.h"

#include <QFileInfo>

using QMDocumentStrings::localized;

namespace {

QString suggestedName(const MyDocument &document)
{
    const QString path = document.documentPath();
    return path.isEmpty() ? document.siteTitle() + QStringLiteral(".qmsw") : path;
}

}  // namespace

QMDocumentController::QMDocumentController(std::function<std::shared_ptr<MyDocumentUserInterface>()> userInterfaceMaker)
    : m_userInterfaceMaker(std::move(userInterfaceMaker))
{
}

QMDocumentController::~QMDocumentController()
{
    for (const std::unique_ptr<MyDocument> &document : m_documents)
        document->close();
}

QMDocumentController &QMDocumentController::sharedDocumentController()
{
    static QMDocumentController controller;
    return controller;
}

QList<MyDocument *> QMDocumentController::documents() const
{
    QList<MyDocument *> list;
    for (const std::unique_ptr<MyDocument> &document : m_documents)
        list.append(document.get());
    return list;
}

void QMDocumentController::setCurrentDocument(MyDocument *document)
{
    m_current = document;
}

std::unique_ptr<MyDocument> QMDocumentController::makeDocument() const
{
    auto document = std::make_unique<MyDocument>();
    document->setUserInterface(m_userInterfaceMaker ? m_userInterfaceMaker()
                                                    : std::make_shared<MyDocumentHeadlessUserInterface>());
    return document;
}

MyDocument *QMDocumentController::adopt(std::unique_ptr<MyDocument> document)
{
    MyDocument *added = document.get();
    added->observeNotifications();
    m_documents.push_back(std::move(document));
    m_current = added;
    emit documentAdded(added);
    return added;
}

MyDocument *QMDocumentController::newDocument()
{
    std::unique_ptr<MyDocument> document = makeDocument();
    document->setUpNewSite();
    return adopt(std::move(document));
}

MyDocument *QMDocumentController::openDocumentAtPath(const QString &path, platform::Error *error)
{
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (const std::unique_ptr<MyDocument> &open : m_documents)
        if (!open->documentPath().isEmpty() && QFileInfo(open->documentPath()).absoluteFilePath() == wanted) {
            m_current = open.get();
            return open.get();
        }
    std::unique_ptr<MyDocument> document = makeDocument();
    if (!document->readFromPath(path, error))
        return nullptr;
    return adopt(std::move(document));
}

bool QMDocumentController::saveTo(MyDocument &document, const QString &path, SaveOperation operation,
                                  bool upgradeConfirmed)
{
    if (path.isEmpty())
        return false;
    document.cleanupWebViewUpdateTimer();
    document.beginSaveOperation(path, operation != SaveOperation::Save);
    platform::Error error;
    bool saved = false;
    if (operation != SaveOperation::SaveTo) {
        saved = document.saveToPath(path, &error, upgradeConfirmed);
    } else {
        // A copy: the document stays where it was, as edited as it was.
        document.takePublishingSettings();
        saved = document.saveAsVavaruvoToPath(path, &error);
    }
    document.endSaveOperation();
    if (!saved)
        QMErrorReporter::reportError(error.toString(), localized("Error saving document"));
    return saved;
}

bool QMDocumentController::saveDocument(MyDocument &document)
{
    if (document.documentPath().isEmpty() || document.model().documentWillBeUpgradedOnSave())
        return saveDocumentAs(document);
    return saveTo(document, document.documentPath(), SaveOperation::Save, false);
}

bool QMDocumentController::saveDocumentAs(MyDocument &document)
{
    // An old document is asked about first; Cancel saves nothing and keeps it old.
    document.cleanupWebViewUpdateTimer();
    if (!document.warnUserAboutArchiveUpgradeOnSave())
        return false;
    return saveTo(document, document.userInterface().chooseSaveLocation(suggestedName(document)), SaveOperation::SaveAs,
                  true);
}

bool QMDocumentController::saveDocumentTo(MyDocument &document)
{
    return saveTo(document, document.userInterface().chooseSaveLocation(suggestedName(document)), SaveOperation::SaveTo,
                  false);
}

MyDocument *QMDocumentController::revertDocumentToSaved(MyDocument &document)
{
    const QString path = document.documentPath();
    if (path.isEmpty())
        return &document;
    const QString message = QStringLiteral("%1 has been edited.  Are you sure you want to undo changes?").arg(document.displayName());
    if (QMAlert::runInfoAlert(QStringLiteral("Revert"), message, QStringLiteral("Revert"), QStringLiteral("Cancel")) != QMAlert::kDefaultReturn)
        return &document;
    document.cleanupWebViewUpdateTimer();
    std::unique_ptr<MyDocument> fresh = makeDocument();
    fresh->setUserInterface(document.userInterfacePointer());
    platform::Error error;
    if (!fresh->readFromPath(path, &error)) {
        QMErrorReporter::reportError(error.toString(), QStringLiteral("Error opening document"));
        return &document;
    }
    fresh->setDocumentWindow(document.window());
    for (std::unique_ptr<MyDocument> &slot : m_documents)
        if (slot.get() == &document) {
            std::unique_ptr<MyDocument> old = std::move(slot);
            MyDocument *replacement = fresh.get();
            fresh->observeNotifications();
            slot = std::move(fresh);
            if (m_current == old.get())
                m_current = replacement;
            emit documentReplaced(old.get(), replacement);
            old->close();
            return replacement;
        }
    return &document;
}

bool QMDocumentController::closeDocument(MyDocument &document)
{
    document.cleanupWebViewUpdateTimer();
    if (document.isDocumentEdited()) {
        const int answer = QMAlert::runInfoAlertOKCancelAlternate(
            QMDocumentStrings::localized("SaveChangesFormat").arg(document.displayName()),
            localized("SaveChangesInformative"), localized("DontSave"));
        if (answer == QMAlert::kCancelReturn)
            return false;
        if (answer == QMAlert::kDefaultReturn && !saveDocument(document))
            return false;
    }
    emit documentWillClose(&document);
    document.close();
    for (auto it = m_documents.begin(); it != m_documents.end(); ++it)
        if (it->get() == &document) {
            emit documentRemoved(&document);
            std::unique_ptr<MyDocument> gone = std::move(*it);
            m_documents.erase(it);
            if (m_current == gone.get())
                m_current = m_documents.empty() ? nullptr : m_documents.back().get();
            return true;
        }
    return true;
}

bool QMDocumentController::closeAllDocuments()
{
    while (!m_documents.empty())
        if (!closeDocument(*m_documents.back()))
            return false;
    return true;
}
