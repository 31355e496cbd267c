// The window's sheets and panels over the document's commands: the add-page sheet,
// the image normalisation sheet and the Export All save panel.

#include "DocumentWindow.h"
#include "MyDocument.h"


#include "QMAddPageSheetController.h"
#include "QMImageNormalisationSheet.h"
#include "QMShellStrings.h"

#include "Platform/Log.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>

using QMShellStrings::localized;

namespace {

// Export All names a folder, new or earlier exported: an existing folder is taken,
// not entered.
class ExportPanel : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    void accept() override
    {
        const QStringList chosen = selectedFiles();
        // An existing folder "Site" ends the dialog here, where QFileDialog's own accept would
        // have moved into it and waited for another choice. A name that does not exist yet is not
        // a folder and takes the normal path below.
        if (chosen.size() == 1 && QFileInfo(chosen.first()).isDir()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

}  // namespace

// The sheet is made on first use and then kept, as a child of the window. The connection sits
// inside the same test, so a later call cannot add a second one and have the chosen plug-ins
// handled twice.
QMAddPageSheetController *DocumentWindow::addPageSheetController()
{
    if (!m_addPageSheet) {
        m_addPageSheet = new QMAddPageSheetController(this);
        connect(m_addPageSheet, &QMAddPageSheetController::userSelectedPlugins, this,
                [this](const QList<QMPlugin> &plugins, const QVariant &context) {
                    // The context is whether the current page is being replaced.
                    if (m_document)
                        m_document->userSelectedPlugins(plugins, context.toBool());
                });
    }
    return m_addPageSheet;
}

// The flag goes out with the sheet and comes back as the context of userSelectedPlugins, where it
// tells adding a page from replacing one.
void DocumentWindow::displayAddPageSheet(bool replacing)
{
    addPageSheetController()->displaySheetForDocument(this, replacing);
}

QMImageNormalisationSheet *DocumentWindow::imageNormalisationSheet()
{
    if (!m_normalisationSheet && m_document)
        m_normalisationSheet = new QMImageNormalisationSheet(*m_document, this);
    return m_normalisationSheet;
}

void DocumentWindow::performNormaliseImages()
{
    // With neither a sheet nor a document to make one for, the command does nothing.
    if (QMImageNormalisationSheet *sheet = imageNormalisationSheet())
        sheet->showSheet();
}

// The last parameter works both ways: it sets the check box at first and receives its state at the
// end, even after a cancel. Callers should therefore look at the returned path first, which is
// empty on cancel.
QString DocumentWindow::chooseExportFolder(const QString &directory, const QString &name, bool &useAsDefault)
{
    ExportPanel panel(this, localized("Export"));
    panel.setObjectName(QStringLiteral("exportPanel"));
    // The check box is put into the dialog's own grid layout, which only Qt's widget dialog has.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    // Exporting again to an existing folder is normal here, so the panel does not ask about it.
    panel.setOption(QFileDialog::DontConfirmOverwrite);
    panel.setLabelText(QFileDialog::Accept, localized("Export"));
    if (!directory.isEmpty())
        panel.setDirectory(directory);
    // The name comes after the directory, so it is suggested inside that folder.
    panel.selectFile(name);
    // The accessory: keep the chosen folder as the default export folder.
    auto *remember = new QCheckBox(localized("UseAsDefaultExportFolder"), &panel);
    remember->setObjectName(QStringLiteral("useAsDefaultExportFolder"));
    remember->setChecked(useAsDefault);
    // rowCount() is one past the last row: in a grid of 4 rows and 3 columns the box goes to row 4
    // and spans columns 0 to 2. Without a grid the box still belongs to the panel and its state is
    // still read.
    if (auto *grid = qobject_cast<QGridLayout *>(panel.layout()))
        grid->addWidget(remember, grid->rowCount(), 0, 1, grid->columnCount());
    const bool accepted = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    useAsDefault = remember->isChecked();
    return accepted ? panel.selectedFiles().first() : QString();
}

// Like the commands below, this hands over to the document and does nothing once letGo has cleared
// it.
void DocumentWindow::performExportAll()
{
    if (m_document)
        m_document->exportAllToFolder();
}

void DocumentWindow::performExport()
{
    if (m_document)
        m_document->exportCommand();
}

void DocumentWindow::performPublishAll()
{
    if (m_document)
        m_document->performPublishAll();
}

// No argument is passed here, while the toolbar's publish item also passes on whether the option
// key is down.
void DocumentWindow::performPublish()
{
    if (m_document)
        m_document->performPublish();
}

void DocumentWindow::performClearPublishingCache()
{
    if (m_document)
        m_document->performClearPublishingCache();
}

void DocumentWindow::performShowPublishingSettings()
{
    if (m_document)
        m_document->showPublishingSettings();
}
