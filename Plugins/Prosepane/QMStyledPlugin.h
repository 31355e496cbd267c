#pragma once
// The styled text page: one styled text, rendered by the kit into the page body.
//
// The text lives in a locked model: the value read or last made (a styled string
// in a backing file, or an HTML package), and what the user typed since, kept in
// memory until an export or a save makes a value of it. The editor is a plain
// rich-text editor over the model; text it cannot show (an HTML package) is kept
// as it is. A body read from a sandwich is written back as the same file until the
// page's text changes, so a body that cannot be read is kept, not lost.

#include "QMBundlePlugin.h"
#include "QMStyledText.h"

#include <QPointer>
#include <QTextEdit>
#include <QWidget>

class QCheckBox;
class QMStyledPlugin;

struct QMStyledPageModel {
    QMStyledTextPtr text;
    std::optional<platform::AttributedString> edited;
    bool makeAllFontsWebSafe = false;
    // The body file the text was read from, while the text is unchanged: its name
    // in the sandwich and its path.
    QString storedName;
    QString storedPath;
    bool operator==(const QMStyledPageModel &) const = default;
};

// The rich-text editor: styled strings shown as character formats, each run's
// own attributes carried along so that what the editor cannot show (paragraph
// styles, attachments, markup) survives editing the text around it.
class QMStyledPageEditor : public QWidget {
    Q_OBJECT
public:
    explicit QMStyledPageEditor(QMStyledPlugin &plugin, QWidget *parent = nullptr);
    QTextEdit *textEdit() const { return m_text; }
    QCheckBox *makeAllFontsWebSafeCheckBox() const { return m_webSafe; }
    // Shows the model's text.
    void refresh();

    static void setDocumentText(QTextEdit &edit, const platform::AttributedString &text);
    static platform::AttributedString documentText(const QTextEdit &edit);

private:
    QMStyledPlugin &m_plugin;
    QTextEdit *m_text = nullptr;
    QCheckBox *m_webSafe = nullptr;
    bool m_refreshing = false;
};

class QMStyledPlugin : public QMBundlePlugin<QMStyledPlugin> {
    Q_OBJECT
public:
    static inline const QString kVavaruvoType = QStringLiteral("Quillmere Styled Text Page Data");
    static inline const QString kIconName = QStringLiteral("Icon_Prosepane_Large");

    QMStyledPlugin();
    // Old archives: the text, then the flag (true when missing).
    explicit QMStyledPlugin(platform::KeyedUnarchiver &coder);
    ~QMStyledPlugin() override;

    // Old archives hold the editor's text storage.
    static QStringList archiveClasses();
    static void registerBundleClass();

    // The page's text as a value; none when a stored body could not be read and
    // nothing replaced it. Raises "GenericException" when typed text cannot be kept.
    QMStyledTextPtr styledText() const;
    // The page's text becomes `text` (none: no text).
    void setProsepane(const QMStyledTextPtr &text);
    // What the user typed.
    void setEditedText(const platform::AttributedString &text);
    bool makeAllFontsWebSafe() const { return m_model.snapshot().makeAllFontsWebSafe; }
    void setMakeAllFontsWebSafe(bool safe);
    QMStyledPageModel model() const { return m_model.snapshot(); }

    // Sandwich: "EnforceWebSafeFonts" and the body file "Body.htmld" or "Body.as".
    void readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files);
    bool writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const;

    QWidget *userInteractionAndEditingView() override;
    // A package for text with attachments or an HTML page; other text is rendered
    // in memory by contentHTML().
    std::optional<std::shared_ptr<FHHTMLPackage>> renderForPage(const QMExportParameters &params) override;
    QVariant contentHTML(const QVariantMap &params) override;
    bool cancelExport() override { return true; }
    // Re-encodes oversized pictures of the text; answers how many.
    std::optional<quint64> normaliseImages() override;

    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

private:
    // The model's styled string (typed or read); none for a package or no text.
    static std::optional<platform::AttributedString> editableText(const QMStyledPageModel &model);

    mutable QMPluginModel<QMStyledPageModel> m_model;
    QPointer<QMStyledPageEditor> m_editor;
};
