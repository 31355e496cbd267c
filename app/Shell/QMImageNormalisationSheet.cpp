/*
 * Drives one dialog through two stages that share m_normalised. showSheet() resets the stage,
 * fills the plug-in list and opens the dialog; the first click on the default button runs the
 * normalising and sets the flag, and the second accepts. The constructor builds the widgets once,
 * so whatever changes between showings must be reset in showSheet().
 */
#include "QMImageNormalisationSheet.h"

#include "QMShellStrings.h"

#include "MyDocument.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using QMShellStrings::localized;

QMImageNormalisationSheet::QMImageNormalisationSheet(MyDocument &document, QWidget *parent)
    : QDialog(parent, Qt::Sheet), m_document(&document)
{
    setObjectName(QStringLiteral("imageNormalisationPanel"));
    setWindowTitle(localized("NormalisingImagesTitle"));
    setWindowModality(Qt::WindowModal);

    auto *explanation = new QLabel(localized("NormalisingImagesExplanation"), this);
    explanation->setWordWrap(true);
    m_unsupportedInformation = new QLabel(this);
    m_unsupportedInformation->setObjectName(QStringLiteral("imageNormalisationUnsupportedPluginsInformation"));
    m_unsupportedInformation->setWordWrap(true);
    m_unsupportedBox = new QComboBox(this);
    m_unsupportedBox->setObjectName(QStringLiteral("imageNormalisationUnsupportedPluginsBox"));
    m_informationText = new QLabel(this);
    m_informationText->setObjectName(QStringLiteral("imageNormalisationInformationText"));
    // Reserves two lines of text, so the label keeps that height while it is still empty.
    m_informationText->setMinimumHeight(m_informationText->fontMetrics().height() * 2);

    auto *buttons = new QDialogButtonBox(this);
    // Added without a text because the label depends on the stage: showSheet() and the normalise
    // step set it.
    m_defaultButton = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    m_defaultButton->setObjectName(QStringLiteral("imageNormalisationDefaultButton"));
    m_defaultButton->setDefault(true);
    m_cancelButton = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    // Listens to the button itself, not to the box's accepted signal, because the first click must
    // leave the dialog open.
    connect(m_defaultButton, &QPushButton::clicked, this, [this] {
        if (m_normalised)
            accept();
        else
            imageNormalisationSheetNormalise();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(m_unsupportedInformation);
    layout->addWidget(m_unsupportedBox);
    layout->addWidget(m_informationText);
    layout->addStretch();
    layout->addWidget(buttons);
    resize(440, 220);
}

void QMImageNormalisationSheet::showSheet()
{
    m_normalised = false;
    m_defaultButton->setText(localized("NormalisingImagesDefaultButtonTextForNormalise"));
    m_defaultButton->setEnabled(true);
    m_cancelButton->setEnabled(true);
    m_informationText->clear();
    // Emptied first, or a second showing would list the names twice.
    m_unsupportedBox->clear();
    const QStringList unsupported = m_document ? m_document->pluginsNamesNotSupportingImageNormalisation() : QStringList();
    m_unsupportedBox->addItems(unsupported);
    if (m_unsupportedBox->count() > 0) {
        m_unsupportedInformation->setText(localized("NormalisingImagesUnsupportedPlugins"));
        m_unsupportedBox->setCurrentIndex(0);
        m_unsupportedBox->show();
    } else {
        m_unsupportedInformation->setText(localized("NormalisingImagesAllPluginsSupported"));
        m_unsupportedBox->hide();
    }
    // open() returns at once, so the caller learns the outcome from the dialog's signals and not
    // from this call.
    open();
}

// Runs to the end before it returns; the flag is set only after normaliseImages() has come back,
// so until then the sheet counts as not normalised.
void QMImageNormalisationSheet::imageNormalisationSheetNormalise()
{
    if (!m_document)
        return;
    m_defaultButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    // The plug-ins work on this thread: the total is drawn after each page, and only
    // drawing is let through meanwhile.
    const quint64 total = m_document->normaliseImages([this](quint64 sofar) {
        // The localized text needs a %1 marker for arg() to fill: with 12 so far, 12 takes its
        // place.
        m_informationText->setText(localized("NormalisingImagesProgressTextFormatString").arg(sofar));
        // repaint() draws immediately, whereas update() would wait for an event loop that this
        // thread has not yet returned to.
        m_informationText->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    m_normalised = true;
    m_defaultButton->setText(localized("NormalisingImagesDefaultButtonTextForOK"));
    m_defaultButton->setEnabled(true);
    m_cancelButton->setEnabled(true);
    // Uses the returned total rather than the last progress value, so the text is right even if no
    // progress was reported.
    m_informationText->setText(localized("NormalisingImagesFinishedFormatString").arg(total));
}
