#pragma once
// The styled text page: one styled text, rendered by the kit into the page body.
//
// The text lives in a locked model: the value read or last made (a styled string
// in a backing file, or an HTML package), and what the user typed since, kept in
// memory until an export or a save makes a value of it. The editor is a plain
// rich-text editor over the model; text it cannot show (an HTML package) is kept
// as it is. A body read from a sandwich is written back as the same file until the
// page's text changes, so a body that cannot be read is kept, not lost.
//
// Typing announces the change at once, but the editor's text is made into a styled
// string only when typing pauses, and always before a save or an export reads it.

#include "QMBundlePlugin.h"
#include "QMLinkPanel.h"
#include "QMStyledText.h"
#include "QMStyledTextView.h"
#include "QMTextView.h"
#include "QMTextViewPluginClient.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <mutex>
#include <optional>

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

// The page's editor: the kit's styled-text view over the model's text.
class QMStyledPageEditor : public QWidget, public QMStyledTextViewDelegate, public QMLinkPanelDelegate {
    Q_OBJECT
public:
    // How long typing pauses before the text is converted.
    static constexpr int kPauseMilliseconds = 1000;

    explicit QMStyledPageEditor(QMStyledPlugin &plugin, QWidget *parent = nullptr);
    ~QMStyledPageEditor() override;
    QMStyledTextView *styledTextView() const { return m_view; }
    QMTextView *textEdit() const { return m_text; }
    // The link panel while one was asked for.
    QMLinkPanel *linkPanel() const { return m_linkPanel; }
    QCheckBox *makeAllFontsWebSafeCheckBox() const { return m_webSafe; }
    // Shows the model's text.
    void refresh();
    // Hands what was typed since the last time to the plug-in (a whole-text conversion).
    void commitText();
    bool hasPendingText() const { return m_pending; }

    QMAbstractPlugin *pluginForProsepaneView(QMStyledTextView *view) override;
    void panelCompletedWithLink(const QMLink &link) override;

private:
    void presentLinkPanel(const QMLink &link);

    QMStyledPlugin &m_plugin;
    QMStyledTextView *m_view = nullptr;
    QMTextView *m_text = nullptr;
    QPointer<QMLinkPanel> m_linkPanel;
    QCheckBox *m_webSafe = nullptr;
    QTimer m_pause;
    bool m_pending = false;
};

class QMStyledPlugin : public QMBundlePlugin<QMStyledPlugin, QMTextViewPluginClient> {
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
    // On the main thread, what the editor holds is committed first.
    QMStyledPageModel model() const;
    void commitPendingEdits() override;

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
    bool answersNormaliseImages() const override { return true; }

    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

private:
    friend class QMStyledPageEditor;
    // What the editor converted after a pause (its change was announced while typing).
    void keepEditedText(const platform::AttributedString &text);
    // The editor's pending text into the model, when called on the main thread.
    void commitEditor() const;
    // The model's styled string (typed or read); none for a package or no text.
    static std::optional<platform::AttributedString> editableText(const QMStyledPageModel &model);

    mutable QMPluginModel<QMStyledPageModel> m_model;
    QPointer<QMStyledPageEditor> m_editor;
    // The string renderForPage() read to find that it needs no files, handed to the
    // contentHTML() call that follows for the same text, so export reads each
    // page's text once.
    struct ReadForContent {
        QMStyledTextPtr text;
        platform::AttributedString string;
    };
    std::mutex m_readForContentLock;
    std::optional<ReadForContent> m_readForContent;
};
