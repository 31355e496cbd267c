#pragma once
// The image normalisation sheet of a document window: it lists the page types
// whose plug-in cannot normalise, then runs the document's normaliseImages on the
// main thread, redrawing the running total after each page, and ends with the
// total. Its default button normalises first and confirms after; Cancel ends it
// before. Main thread.

#include <QDialog>
#include <QPointer>

class MyDocument;
class QComboBox;
class QLabel;
class QPushButton;

class QMImageNormalisationSheet : public QDialog {
    Q_OBJECT
public:
    explicit QMImageNormalisationSheet(MyDocument &document, QWidget *parent = nullptr);

    // Starts afresh (before normalising) and opens window-modal.
    void showSheet();

    QPushButton *defaultButton() const { return m_defaultButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QLabel *informationText() const { return m_informationText; }
    QLabel *unsupportedPluginsInformation() const { return m_unsupportedInformation; }
    QComboBox *unsupportedPluginsBox() const { return m_unsupportedBox; }
    // Whether the default button now confirms (normalising has run).
    bool normalised() const { return m_normalised; }

private:
    void imageNormalisationSheetNormalise();

    QPointer<MyDocument> m_document;
    QLabel *m_informationText = nullptr;
    QLabel *m_unsupportedInformation = nullptr;
    QComboBox *m_unsupportedBox = nullptr;
    QPushButton *m_defaultButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    bool m_normalised = false;
};
