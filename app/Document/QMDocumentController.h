#pragma once
// The open site documents: New, open by path, Save, Save As, Save To, revert and
// close, with the change count each leaves, and the current document (the one
// whose window is active; plug-ins' requests go to it).
//
// Questions go through the alert interface (QMAlert) and the document's user
// interface (where to save). Main thread only.

#include "MyDocument.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QMDocumentController : public QObject {
    Q_OBJECT
public:
    // Made with a headless user interface for each document unless one is given.
    explicit QMDocumentController(std::function<std::shared_ptr<MyDocumentUserInterface>()> userInterfaceMaker = nullptr);
    ~QMDocumentController() override;

    // The program's controller.
    static QMDocumentController &sharedDocumentController();
    // What gives the documents made from now on their user interface.
    void setUserInterfaceMaker(std::function<std::shared_ptr<MyDocumentUserInterface>()> maker)
    {
        m_userInterfaceMaker = std::move(maker);
    }

    QList<MyDocument *> documents() const;
    MyDocument *currentDocument() const { return m_current; }
    void setCurrentDocument(MyDocument *document);

    // A new untitled site with the new-site settings, unedited.
    MyDocument *newDocument();
    // The document at `path` (the one already open there, else read anew); none,
    // with the error, when it cannot be opened.
    MyDocument *openDocumentAtPath(const QString &path, platform::Error *error = nullptr);

    // Save: to the document's file, or, never saved, where the user chooses.
    // Save As: where the user chooses; the document then lives there. Save To: a
    // copy where the user chooses; the document stays where it was and edited as
    // it was. False when nothing was saved (cancelled or failed, failures reported).
    bool saveDocument(MyDocument &document);
    bool saveDocumentAs(MyDocument &document);
    bool saveDocumentTo(MyDocument &document);

    // Asks, then reads the stored file into a fresh document that takes this one's
    // place; on failure the document keeps its pages and the error is reported.
    // Answers the document now in place (the same when nothing changed).
    MyDocument *revertDocumentToSaved(MyDocument &document);

    // Closes the document, asking first when it has unsaved changes (Save, Don't
    // Save, Cancel). A running export or upload is cancelled and waited for. False
    // when the user kept it open.
    bool closeDocument(MyDocument &document);
    bool closeAllDocuments();

signals:
    void documentAdded(MyDocument *document);
    // `replacement` took `document`'s place (a revert).
    void documentReplaced(MyDocument *document, MyDocument *replacement);
    // The document is about to close (after the user agreed): its window lets go.
    void documentWillClose(MyDocument *document);
    // The document is about to go.
    void documentRemoved(MyDocument *document);

private:
    MyDocument *adopt(std::unique_ptr<MyDocument> document);
    std::unique_ptr<MyDocument> makeDocument() const;
    enum class SaveOperation { Save, SaveAs, SaveTo };
    bool saveTo(MyDocument &document, const QString &path, SaveOperation operation, bool upgradeConfirmed);

    std::function<std::shared_ptr<MyDocumentUserInterface>()> m_userInterfaceMaker;
    std::vector<std::unique_ptr<MyDocument>> m_documents;
    QPointer<MyDocument> m_current;
};
