#pragma once
// The styled-text editor: a QTextEdit over a QTextDocument that QMStyledTextDocument
// fills from, and reads back into, a styled string.
//
// Commands act on a non-empty selection, run by run, each as one edit block of the
// document's undo stack; undoing one restores the replaced text and the selection.
// Markup runs are tinted green and raw-HTML runs red (extra selections over the
// shown part of the text, made again after a change or a scroll). A plain
// attachment that comes into the text (paste, a picture taken) becomes a
// QMTextAttachment when it is an image or a PDF; only the changed range is looked at.
// Quotes typed are curled while automatic quote substitution is on (not in raw HTML).
//
// The pasteboard carries "kQMStyledTextPasteBoardType": a keyed archive of
// {"selection": styled string, "selected-range": "{location, length}"} (a bare
// styled string is accepted too). Pasting reads it with the styled-text classes
// only and within bounds; anything else logs "Unarchived object is not an
// attributed string: <reason>" and the plain text is pasted instead.
//
// The Format menu's items reach the focused view by slot name with the item as
// argument; validateMenuItem() answers for them by their tags. Main thread.

#include "Platform/AttributedString.h"
#include "Platform/Export.h"

#include <QFileDialog>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <optional>

class QAction;
class QMListInspector;
class QMTableInspector;
class QTextTable;

inline const QString kQMStyledTextPasteBoardType = QStringLiteral("kQMStyledTextPasteBoardType");

class TESSARINE_EXPORT QMTextView : public QTextEdit {
    Q_OBJECT
public:
    // Menu tags (the main menu's).
    static constexpr int kRawHTMLTag = 6001;
    static constexpr int kFontMenuTag = 6002;
    static constexpr int kMarkupMenuTag = 6003;
    static constexpr int kSmartQuotesTag = 6005;
    static constexpr int kTakePictureTag = 6050;

    explicit QMTextView(QWidget *parent = nullptr);

    // The shown text as a styled string (a whole-text conversion), and setting it
    // (clears the undo history).
    platform::AttributedString attributedString() const;
    void setAttributedString(const platform::AttributedString &text);
    platform::AttributedString selectedAttributedString() const;

    bool automaticQuoteSubstitutionEnabled() const { return m_smartQuotes; }
    void setAutomaticQuoteSubstitutionEnabled(bool on) { m_smartQuotes = on; }

    // --- Commands on the selection ------------------------------------------------
    // Font size + delta; a run whose new size truncates below 1 is left alone.
    void changeFontSize(double delta);
    // The face of `postScriptName` in each run's bold, italic and size.
    void applyFontName(const QString &postScriptName);
    // The font manager's trait masks: 2 bold, 4 not bold, 1 italic, 0x1000000 not
    // italic. Without a selection the typing attributes change.
    void addFontTrait(int traitMask);
    // Underlines the selection unless its first character is underlined, then
    // removes it (the typing attributes without a selection).
    void toggleUnderline();
    void removeFormatting();
    // Raw HTML on (quotes straightened) or, when the selection starts in raw HTML, off.
    void toggleIgnoreFormatting();
    void applyMarkupDirective(const QVariantMap &directive);  // "cleartags" removes
    // Makes the selected paragraphs a list with the marker of `tag` (1-8).
    void applyListMarker(qint64 tag);
    // A table of empty cells at the selection's start (its text stays), the cursor
    // in its first cell; none when the cursor is in a table already.
    QTextTable *insertTable(int rows, int columns);
    // Runs `change` on the table the cursor is in, as one undoable edit that keeps
    // the selection; false when the cursor is in none. The table is stored afresh
    // from what it shows from then on.
    bool changeCurrentTable(const std::function<void(QTextTable &table)> &change);
    // The link (a QMLink, or an address) and its tool tip (the link's name).
    void applyLink(const QVariant &link);
    void removeLink();
    void pasteAsPlainText();
    void pasteAndMatchStyle();
    // The picture file at `path` as a plain attachment at the selection.
    bool insertPictureFile(const QString &path);

    // The marker format of a list tag; another tag logs "Found weird tag %ld,
    // returning disc" and gives "{disc}".
    static QString markerFormatForTag(qint64 tag);

    QFileDialog *pictureDialog() const { return m_pictureDialog; }
    // The view's list and table dialogs, once shown.
    QMListInspector *listInspector() const;
    QMTableInspector *tableInspector() const;

    // The pasteboard's side of copy and paste (public for drags and tests).
    QMimeData *createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    bool isRawHTMLAt(int position) const;

public slots:
    // The Format menu's items.
    void applyWebSafeFont(QAction *sender);
    void applyThemeDefaultFont(QAction *sender);
    void applyMarkupAttributeToSelection(QAction *sender);
    void applyIgnoreFormattingToSelection(QAction *sender);
    void toggleAutomaticQuoteSubstitution(QAction *sender);
    void takePicture(QAction *sender);
    // The view's own list and table dialogs (made on first use, then kept).
    void orderFrontListInspector(QAction *sender);
    void orderFrontTableInspector(QAction *sender);
    Q_INVOKABLE bool validateMenuItem(QAction *item);
    // Undo and redo that bring back a command's selection.
    void undo();
    void redo();

signals:
    // After a command, a paste or typing changed the text (once per edit).
    void textEdited();
    // A click (not a drag) on the link or the attachment at `index`; a double click
    // on an attachment.
    void linkClicked(int index);
    void attachmentClicked(int index);
    void attachmentDoubleClicked(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class QMTextViewSelectionUndo;
    // Replaces the selection by `change` applied to its runs, as one undoable edit
    // that keeps the selection.
    void changeSelectedRuns(const std::function<void(QVariantMap &attributes, QString &text)> &change);
    void changeSelectedRunsOrTypingAttributes(const std::function<void(QVariantMap &attributes, QString &text)> &change);
    void replaceSelection(const platform::AttributedString &replacement);
    // Runs `edit` as one undoable edit that brings the selection back on undo.
    void editAsOneStep(const std::function<void(QTextCursor &cursor)> &edit);
    void fixUpAttachments(int from, int to);
    void scheduleTints();
    void updateTints();
    void applyPendingSelection();
    // The attachment character under `point`, else -1.
    int attachmentAt(const QPoint &point) const;

    bool m_smartQuotes = true;
    bool m_fixingUp = false;
    std::optional<std::pair<int, int>> m_pendingSelection;  // anchor, position
    QTimer m_tintTimer;
    QPointer<QFileDialog> m_pictureDialog;
    QPointer<QMListInspector> m_listInspector;
    QPointer<QMTableInspector> m_tableInspector;
};
