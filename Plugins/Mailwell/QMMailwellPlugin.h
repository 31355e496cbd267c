#pragma once
// The contact form page: an ordered list of form fields, a destination address,
// header, footer and sent-message texts and the button and required-field texts.
// It exports as a PHP page that keeps the visitor's entries in the session, with
// "mailer.php" beside it in the files folder, which checks and mails a post.
//
// State is a QMMailwellForm under the model's lock: the editor changes it on the
// main thread (every change that differs broadcasts a plug-in change), export
// calls on the exporter's thread read a copy.

#include "QMBundlePlugin.h"
#include "QMMailwellForm.h"

#include <QPointer>
#include <QWidget>

class QMMailwellPlugin : public QMBundlePlugin<QMMailwellPlugin> {
    Q_OBJECT
public:
    static inline const QString kVavaruvoType = QStringLiteral("Quillmere Contact Form Data");
    static inline const QString kIconName = QStringLiteral("Icon_Contact_Form");
    static inline const QString kTempFolderName = QStringLiteral("QMMailwellPlugin");

    // A new page's form: the default texts, four required fields (name, address,
    // subject, message) and the user's address as destination.
    QMMailwellPlugin();
    // The positional archive of old documents and page copies.
    explicit QMMailwellPlugin(platform::KeyedUnarchiver &coder);
    ~QMMailwellPlugin() override;

    // The bundle's text for `key` (the key itself when there is none).
    static QString localized(const QString &key);
    // "EMAIL" from the environment when it holds an address, else a placeholder.
    static QString defaultDestination();
    // A field as the editor adds it: "<UntitledElement> <number>:", a text field, optional.
    static QMMailwellField untitledField(qsizetype number);

    QMMailwellForm form() const { return m_form.snapshot(); }
    // Applies the change; broadcasts a plug-in change when the form differs.
    void updateForm(const std::function<void(QMMailwellForm &)> &change);
    void setForm(const QMMailwellForm &form);

    // --- Stored forms -------------------------------------------------------------

    void readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files);
    bool writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const;
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

    // --- Export ---------------------------------------------------------------------

    // The form page. Empties the plug-in folder and writes the header's and
    // footer's pictures into it.
    QVariant contentHTML(const QVariantMap &params) override;
    // Writes mailer.php (and the sent message's pictures) into the plug-in folder
    // and lists every entry of it.
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) override;
    std::optional<QString> pageContentPrefix(const QVariantMap &params) override;
    std::optional<QString> overrideFileExtension() const override;
    bool cancelExport() override { return true; }
    std::optional<quint64> normaliseImages() override;
    bool answersNormaliseImages() const override { return true; }

    // The plug-in folder of this page.
    std::optional<QString> tempFilesDirectory() const;

    // --- Views ----------------------------------------------------------------------

    QWidget *userInteractionAndEditingView() override;
    QWidget *optionsAndConfigurationView() override;

private:
    QString exportText(const platform::AttributedString &text, const QVariantMap &params, const QString &folder,
                       const QString &part) const;

    QMPluginModel<QMMailwellForm> m_form;
    QPointer<QWidget> m_editor;
    QPointer<QWidget> m_options;
};
