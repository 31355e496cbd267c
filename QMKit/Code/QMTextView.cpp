/*
 * A rich text editor widget on top of QTextEdit that edits styles by reading a range out as an
 * attributed string, changing the attributes of its runs and writing the result back. The style
 * commands go through changeSelectedRuns, which hands its result to replaceSelection or, for
 * selected table cells, writes it cell by cell inside editAsOneStep. Both bracket their edit with
 * selection undo items; undo and redo pick up the selection those items leave in
 * m_pendingSelection. Changes to the document also trigger fixUpAttachments, which runs under the
 * m_fixingUp flag, and a deferred repaint of the tints.
 */
#include "QMTextView.h"

#include "QMMediaAttributes.h"
#include "QMLink.h"
#include "QMStyledText.h"
#include "QMStyledTextDocument.h"
#include "QMTextAttachment.h"
#include "QMTextAttachmentCell.h"
#include "QMWebSafeFonts.h"

#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"

#include <QAbstractTextDocumentLayout>
#include <QAbstractUndoItem>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

using platform::AttributedString;
using platform::Font;

namespace {

// Keys of the archived map on the pasteboard: createMimeDataFromSelection writes both,
// insertFromMimeData reads only the selection.
const QString kSelectionKey = QStringLiteral("selection");
const QString kSelectedRangeKey = QStringLiteral("selected-range");

// What a styled selection from outside may be: small enough to paste at once.
platform::ArchiveLimits pasteboardLimits()
{
    // insertFromMimeData passes these to the unarchiver, since the pasteboard may hold data that
    // another program wrote.
    platform::ArchiveLimits limits;
    limits.maxDepth = 64;
    limits.maxObjects = 200'000;
    limits.maxBytes = 64 * 1024 * 1024;
    limits.maxValues = 2'000'000;
    limits.expandedBytesBase = 128 * 1024 * 1024;
    limits.expandedBytesPerInputByte = 16;
    return limits;
}

// Picture files by extension only (never by their contents): what the image
// library loads.
bool isPictureExtension(const QString &extension)
{
    // Suffixes stand here in lower case and without the dot. PDF is not among them because
    // fixUpAttachments tests for it first and gives it a media type of its own.
    static const QStringList kExtensions{
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("psd"), QStringLiteral("webp"), QStringLiteral("heic"),
        QStringLiteral("jp2"), QStringLiteral("svg"), QStringLiteral("pict"), QStringLiteral("pct")};
    return kExtensions.contains(extension.toLower());
}

// Up to this many paragraphs the whole text is tinted.
constexpr int kWholeTextTintBlocks = 500;

// Stands in for the font of a run that has none, and is what applyThemeDefaultFont sets.
Font defaultFont()
{
    return Font{QStringLiteral("Helvetica"), QStringLiteral("Helvetica"), 12};
}

// A missing attribute yields an invalid variant, whose type is not Font, so it takes the same path
// to the default font as a value of a wrong type. Callers can therefore change size or traits
// without checking first.
Font fontOf(const QVariantMap &attributes)
{
    const QVariant font = attributes.value(platform::kFontAttributeName);
    return font.metaType() == QMetaType::fromType<Font>() ? font.value<Font>() : defaultFont();
}

// Each curly quote is replaced by one straight character, so the text keeps its length and
// positions in it stay valid.
QString straightenedQuotes(QString text)
{
    text.replace(QChar(0x2018), QLatin1Char('\'')).replace(QChar(0x2019), QLatin1Char('\''));
    text.replace(QChar(0x201C), QLatin1Char('"')).replace(QChar(0x201D), QLatin1Char('"'));
    return text;
}

}  // namespace

// Brings back a selection when its command is undone (or redone): one of these
// opens a command's edit block and one closes it.
class QMTextViewSelectionUndo : public QAbstractUndoItem {
public:
    // The item that opens a block is made with onUndo true and holds the selection from before the
    // edit; the closing one is made with false and holds the selection for after a redo. Each
    // stays silent in the other direction, so one undo or redo records one selection.
    QMTextViewSelectionUndo(QMTextView *view, int anchor, int position, bool onUndo)
        : m_view(view), m_selection(anchor, position), m_onUndo(onUndo)
    {
    }
    // The selection is only noted here, because the document is still in the middle of undoing.
    // QMTextView::undo applies it once the text has reached its final state.
    void undo() override
    {
        if (m_onUndo && m_view)
            m_view->m_pendingSelection = m_selection;
    }
    void redo() override
    {
        if (!m_onUndo && m_view)
            m_view->m_pendingSelection = m_selection;
    }

private:
    // The item lives on the document's undo stack and may outlast the view, so the pointer has to
    // turn null by itself.
    QPointer<QMTextView> m_view;
    // Anchor first, then position, so that a selection made backwards comes back with its
    // direction.
    std::pair<int, int> m_selection;
    bool m_onUndo;
};

QMTextView::QMTextView(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(true);
    QMTextAttachmentCells::registerHandler(document());
    // With a zero interval and a single shot, a burst of changes, scrolls and resizes ends in one
    // updateTints when control returns to the event loop.
    m_tintTimer.setSingleShot(true);
    m_tintTimer.setInterval(0);
    connect(&m_tintTimer, &QTimer::timeout, this, &QMTextView::updateTints);
    // Only the added range is examined, as removed text cannot bring in an attachment. The flag
    // keeps the format change made by fixUpAttachments, which signals contentsChange again, from
    // starting another pass.
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
        if (!m_fixingUp)
            fixUpAttachments(position, position + added);
        scheduleTints();
    });
    // Loading a text and fixing up attachments also change the document, so both are kept from
    // being announced as edits by the user.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (!m_fixingUp && !signalsBlocked())
            emit textEdited();
    });
}

AttributedString QMTextView::attributedString() const
{
    return QMStyledTextDocument::text(*document());
}

void QMTextView::setAttributedString(const AttributedString &text)
{
    // Reading a text is no edit: nothing is fixed up or announced.
    m_fixingUp = true;
    // This silences the view's own signals only; the document's signals still reach the lambdas of
    // the constructor, which is why m_fixingUp is set as well. The earlier state is put back
    // rather than false, so that a caller's own blocking survives.
    const bool blocked = blockSignals(true);
    QMStyledTextDocument::setText(*document(), text);
    blockSignals(blocked);
    m_fixingUp = false;
    updateTints();
}

AttributedString QMTextView::selectedAttributedString() const
{
    const QTextCursor cursor = textCursor();
    return QMStyledTextDocument::text(*document(), cursor.selectionStart(), cursor.selectionEnd());
}

// A cursor reports the format of the character before it, so the one at position 4 is read with
// the cursor at 5. The bound is the last valid cursor position; in an empty document, whose
// character count is 1, it is 0.
bool QMTextView::isRawHTMLAt(int position) const
{
    QTextCursor cursor(document());
    cursor.setPosition(std::min(position + 1, document()->characterCount() - 1));
    return cursor.charFormat().property(kQMIgnoreFormattingProperty).toBool();
}

// --- Commands ---------------------------------------------------------------------

void QMTextView::replaceSelection(const AttributedString &replacement)
{
    // With anchor 9 and position 4, a replacement of three characters ends up selected from 4 to
    // 7. Undo brings back anchor 9 and position 4, redo selects 4 to 7 again. The new selection
    // runs forward whatever the direction of the old one, and relies on insertText leaving the
    // cursor behind the inserted text.
    QTextCursor cursor = textCursor();
    const int anchor = cursor.anchor();
    const int position = cursor.position();
    const int from = cursor.selectionStart();
    cursor.beginEditBlock();
    // Both items must lie inside the edit block: outside it they would be undo steps of their own
    // and would no longer travel with the text change.
    document()->appendUndoItem(new QMTextViewSelectionUndo(this, anchor, position, true));
    QMStyledTextDocument::insertText(cursor, replacement);
    const int to = cursor.position();
    document()->appendUndoItem(new QMTextViewSelectionUndo(this, from, to, false));
    cursor.endEditBlock();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

// Calls the change once for each run of the selection, with copies of its attributes and text that
// it may alter, and rebuilds the text from the results. Without a selection it does nothing;
// commands that should then affect typing go through changeSelectedRunsOrTypingAttributes.
void QMTextView::changeSelectedRuns(const std::function<void(QVariantMap &, QString &)> &change)
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    const auto changedText = [&change](const AttributedString &selected) {
        AttributedString changed;
        for (const AttributedString::Run &run : selected.runs()) {
            QVariantMap attributes = run.attributes;
            QString text = selected.string().mid(run.location, run.length);
            change(attributes, text);
            changed.append(text, attributes);
        }
        return changed;
    };
    // True when several table cells are selected. Replacing from selection start to end would then
    // run across cell borders.
    if (cursor.hasComplexSelection()) {
        // Selected cells are changed each within itself, so that the table stays.
        int firstRow = 0, rows = 0, firstColumn = 0, columns = 0;
        cursor.selectedTableCells(&firstRow, &rows, &firstColumn, &columns);
        QTextTable *table = cursor.currentTable();
        editAsOneStep([&](QTextCursor &) {
            for (int row = firstRow; row < firstRow + rows; ++row)
                for (int column = firstColumn; column < firstColumn + columns; ++column) {
                    const QTextTableCell cell = table->cellAt(row, column);
                    // For a merged cell, cellAt returns the same cell at every place it covers. A
                    // cell at row 1, column 1 that spans two columns also comes back for column 2,
                    // where this test skips it, so it is changed only once.
                    if (cell.row() != row || cell.column() != column)
                        continue;
                    // The positions are asked for in each round, after the earlier cells were
                    // edited, so they fit the document even if a change altered the length of a
                    // text. They enclose the content of the cell without its border.
                    const AttributedString selected =
                        QMStyledTextDocument::text(*document(), cell.firstPosition(), cell.lastPosition());
                    const AttributedString changed = changedText(selected);
                    if (changed == selected)
                        continue;
                    QTextCursor inCell(document());
                    inCell.setPosition(cell.firstPosition());
                    inCell.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
                    QMStyledTextDocument::insertText(inCell, changed);
                }
        });
        return;
    }
    const AttributedString selected = selectedAttributedString();
    const AttributedString changed = changedText(selected);
    // An unchanged result leaves the document alone, so no empty step lands on the undo stack.
    if (changed == selected)
        return;
    replaceSelection(changed);
}

// Each run moves from its own size, so mixed sizes keep their differences; a run without a font
// starts from 12.
void QMTextView::changeFontSize(double delta)
{
    changeSelectedRuns([delta](QVariantMap &attributes, QString &) {
        Font font = fontOf(attributes);
        const double size = font.pointSize + delta;
        // The size is cut to a whole number for the test: 1.5 with a delta of -1 gives 0.5, which
        // counts as 0, and the run keeps its old size. The return leaves only this run, the others
        // are still changed.
        if (qint64(size) < 1)
            return;
        font.pointSize = size;
        attributes.insert(platform::kFontAttributeName, QVariant::fromValue(font));
    });
}

// Size, bold and italic are carried over from each run and only the family changes. The PostScript
// name has to match the traits, so the face for that combination is looked up; if none is known,
// the given name is used as it is.
void QMTextView::applyFontName(const QString &postScriptName)
{
    changeSelectedRuns([&postScriptName](QVariantMap &attributes, QString &) {
        const Font old = fontOf(attributes);
        Font font = Font::fromPostScriptName(postScriptName, old.pointSize);
        font.bold = old.bold;
        font.italic = old.italic;
        font.postScriptName = QMWebSafeFonts::postScriptNameForFace(postScriptName, old.bold, old.italic)
                                  .value_or(postScriptName);
        attributes.insert(platform::kFontAttributeName, QVariant::fromValue(font));
    });
}

// The bits are tested one by one, so a mask may change bold and italic together, and a trait
// without a bit stays as it was. The removing masks come after the adding ones and win if both are
// set. The face name is looked up last because it depends on the final traits.
void QMTextView::addFontTrait(int traitMask)
{
    constexpr int kUnboldMask = 4;
    constexpr int kUnitalicMask = 0x1000000;
    const auto change = [traitMask](QVariantMap &attributes, QString &) {
        Font font = fontOf(attributes);
        if (traitMask & Font::kBoldTrait)
            font.bold = true;
        if (traitMask & kUnboldMask)
            font.bold = false;
        if (traitMask & Font::kItalicTrait)
            font.italic = true;
        if (traitMask & kUnitalicMask)
            font.italic = false;
        font.postScriptName = QMWebSafeFonts::postScriptNameForFace(font.postScriptName, font.bold, font.italic)
                                  .value_or(font.postScriptName);
        attributes.insert(platform::kFontAttributeName, QVariant::fromValue(font));
    };
    changeSelectedRunsOrTypingAttributes(change);
}

// The first selected character decides for the whole selection, so a mixed selection becomes
// uniform. The cursor stands one past the selection start because it reports the format of the
// character before it. Without a selection, the typing format decides.
void QMTextView::toggleUnderline()
{
    const QTextCursor cursor = textCursor();
    QTextCursor first(document());
    first.setPosition(cursor.hasSelection() ? cursor.selectionStart() + 1 : cursor.position());
    const bool underlined = (cursor.hasSelection() ? first.charFormat() : currentCharFormat()).fontUnderline();
    changeSelectedRunsOrTypingAttributes([underlined](QVariantMap &attributes, QString &) {
        if (underlined)
            attributes.remove(platform::kUnderlineStyleAttributeName);
        else
            attributes.insert(platform::kUnderlineStyleAttributeName, qint64(1));
    });
}

// Without a selection the typing format is turned into attributes, changed and turned back, so the
// same change function serves both cases. The text it receives is then an empty dummy that is
// thrown away, so only changes to attributes take effect.
void QMTextView::changeSelectedRunsOrTypingAttributes(const std::function<void(QVariantMap &, QString &)> &change)
{
    if (textCursor().hasSelection()) {
        changeSelectedRuns(change);
        return;
    }
    QVariantMap attributes = QMStyledTextDocument::attributesForCharFormat(*document(), currentCharFormat());
    QString none;
    change(attributes, none);
    setCurrentCharFormat(QMStyledTextDocument::charFormatForAttributes(*document(), attributes));
}

void QMTextView::removeFormatting()
{
    changeSelectedRuns([](QVariantMap &attributes, QString &) {
        QVariantMap kept;
        // What is content or markup rather than looks survives: without its attachment attribute,
        // an attachment character would lose its file. Everything else goes, links and tool tips
        // included.
        for (const QString &name : {platform::kAttachmentAttributeName, kQMTextViewIgnoreFormattingAttributeName,
                                    kQMTextViewMarkupDirectivesAttributeName})
            if (attributes.contains(name))
                kept.insert(name, attributes.value(name));
        attributes = kept;
    });
}

// The first selected character decides the direction for all runs. Switching on also straightens
// curly quotes; switching off does not curl them again, so toggling twice need not give back the
// same text, though undo does.
void QMTextView::toggleIgnoreFormatting()
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    if (isRawHTMLAt(cursor.selectionStart())) {
        changeSelectedRuns([](QVariantMap &attributes, QString &) {
            attributes.remove(kQMTextViewIgnoreFormattingAttributeName);
        });
    } else {
        changeSelectedRuns([](QVariantMap &attributes, QString &text) {
            attributes.insert(kQMTextViewIgnoreFormattingAttributeName, true);
            text = straightenedQuotes(text);
        });
    }
}

void QMTextView::applyMarkupDirective(const QVariantMap &directive)
{
    const bool clear = directive.contains(QStringLiteral("cleartags"));
    changeSelectedRuns([&](QVariantMap &attributes, QString &) {
        if (clear) {
            // The tool tip goes only where a directive was really removed, so one that belongs to
            // a plain link stays.
            if (attributes.remove(kQMTextViewMarkupDirectivesAttributeName))
                attributes.remove(platform::kToolTipAttributeName);
            return;
        }
        attributes.insert(kQMTextViewMarkupDirectivesAttributeName, directive);
        attributes.insert(platform::kToolTipAttributeName, directive.value(QStringLiteral("name")).toString());
    });
}

// The tool tip is the link's name for a QMLink and the string form of the value otherwise. Links
// and markup directives share the tool tip attribute, so the one applied last shows.
void QMTextView::applyLink(const QVariant &link)
{
    QString name;
    if (link.metaType() == QMetaType::fromType<QMLink>())
        name = link.value<QMLink>().name();
    else
        name = link.toString();
    changeSelectedRuns([&](QVariantMap &attributes, QString &) {
        attributes.insert(platform::kLinkAttributeName, link);
        attributes.insert(platform::kToolTipAttributeName, name);
    });
}

void QMTextView::removeLink()
{
    changeSelectedRuns([](QVariantMap &attributes, QString &) {
        attributes.remove(platform::kLinkAttributeName);
        attributes.remove(platform::kToolTipAttributeName);
    });
}

// Tags count from 1 and the table from 0: tag 4 reads entry 3, {decimal}. A tag outside 1 to 8 is
// logged and treated as a disc.
QString QMTextView::markerFormatForTag(qint64 tag)
{
    static const char *const kMarkers[] = {"{disc}",        "{circle}",      "{square}",      "{decimal}",
                                           "{lower-alpha}", "{upper-alpha}", "{lower-roman}", "{upper-roman}"};
    if (tag >= 1 && tag <= 8)
        return QString::fromLatin1(kMarkers[tag - 1]);
    platform::log(QStringLiteral("Found weird tag %1, returning disc").arg(tag));
    return QStringLiteral("{disc}");
}

void QMTextView::applyListMarker(qint64 tag)
{
    const QString marker = markerFormatForTag(tag);
    QTextListFormat format;
    format.setStyle(QMStyledTextDocument::listStyleForMarkerFormat(marker));
    format.setIndent(1);
    format.setProperty(kQMTextListsProperty, QVariantList{QVariant::fromValue(platform::TextList{marker})});
    editAsOneStep([&](QTextCursor &at) {
        // An existing list is reformatted as a whole, including items outside the selection;
        // otherwise the selected paragraphs become a new list.
        if (QTextList *list = at.currentList())
            list->setFormat(format);
        else
            at.createList(format);
    });
}

// Runs the edit inside one undo step. The edit gets a copy of the view's cursor, so moving it does
// not move the visible selection. Both undo items hold the selection from before the edit, which
// redo may therefore find beyond the end of a shortened text; applyPendingSelection clamps it.
void QMTextView::editAsOneStep(const std::function<void(QTextCursor &)> &edit)
{
    QTextCursor cursor = textCursor();
    const int anchor = cursor.anchor();
    const int position = cursor.position();
    cursor.beginEditBlock();
    document()->appendUndoItem(new QMTextViewSelectionUndo(this, anchor, position, true));
    edit(cursor);
    document()->appendUndoItem(new QMTextViewSelectionUndo(this, anchor, position, false));
    cursor.endEditBlock();
}

void QMTextView::pasteAsPlainText()
{
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    // The text goes in without any attributes, whereas pasteAndMatchStyle gives it those of the
    // typing format.
    replaceSelection(AttributedString(text));
}

void QMTextView::pasteAndMatchStyle()
{
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    replaceSelection(AttributedString(text, QMStyledTextDocument::attributesForCharFormat(*document(), currentCharFormat())));
}

bool QMTextView::insertPictureFile(const QString &path)
{
    platform::MaybeError error;
    const std::optional<platform::FileWrapper> file = platform::FileWrapper::fromPath(path, &error);
    if (!file) {
        platform::warning(QStringLiteral("The picture %1 cannot be read: %2").arg(path, error ? error->toString() : QString()));
        return false;
    }
    QVariantMap attributes = QMStyledTextDocument::attributesForCharFormat(*document(), currentCharFormat());
    // Otherwise a picture inserted within a link would become part of that link.
    attributes.remove(platform::kLinkAttributeName);
    attributes.insert(platform::kAttachmentAttributeName, QVariant::fromValue(platform::TextAttachment{*file}));
    QTextCursor cursor = textCursor();
    // The picture is a single attachment character that carries the file. Its insertion signals
    // contentsChange, and fixUpAttachments then sets the media type from the file name.
    QMStyledTextDocument::insertText(cursor, AttributedString(QString(QChar(platform::kAttachmentCharacter)), attributes));
    setTextCursor(cursor);
    return true;
}

// --- Menu items -------------------------------------------------------------------

void QMTextView::applyWebSafeFont(QAction *sender)
{
    if (!sender)
        return;
    const QString title = sender->data().toString();
    // The font title is read from the action's data, not its visible text. A title that yields no
    // font name changes nothing.
    if (const std::optional<QString> name = QMWebSafeFonts::fontNameFromTitle(title)) {
        if (*name == QLatin1String("Theme Default"))
            applyThemeDefaultFont(sender);
        else
            applyFontName(*name);
    }
}

void QMTextView::applyThemeDefaultFont(QAction *)
{
    changeSelectedRuns([](QVariantMap &attributes, QString &) {
        attributes.insert(platform::kFontAttributeName, QVariant::fromValue(defaultFont()));
    });
}

void QMTextView::applyMarkupAttributeToSelection(QAction *sender)
{
    if (sender)
        applyMarkupDirective(sender->data().toMap());
}

void QMTextView::applyIgnoreFormattingToSelection(QAction *)
{
    toggleIgnoreFormatting();
}

void QMTextView::toggleAutomaticQuoteSubstitution(QAction *)
{
    m_smartQuotes = !m_smartQuotes;
}

void QMTextView::takePicture(QAction *)
{
    if (m_pictureDialog)
        return;
    auto *dialog = new QFileDialog(this, tr("Choose a Picture"));
    dialog->setObjectName(QStringLiteral("pictureDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(tr("Pictures (*.jpg *.jpeg *.png *.gif *.tif *.tiff *.bmp *.psd *.webp *.pdf)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_pictureDialog = dialog;
    // open() returns at once, so the picture is inserted when the dialog reports a file;
    // cancelling reports none and leaves the text untouched.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) { insertPictureFile(path); });
    dialog->open();
}

// Returns whether the item is enabled and sets the check marks on the way. The raw HTML mark looks
// at the selection start, the same place toggleIgnoreFormatting decides by, so a checked item
// means that the command will switch it off.
bool QMTextView::validateMenuItem(QAction *item)
{
    if (!item)
        return false;
    switch (item->data().toInt()) {
    case kRawHTMLTag:
        item->setCheckable(true);
        item->setChecked(isRawHTMLAt(textCursor().selectionStart()));
        return true;
    case kSmartQuotesTag:
        item->setCheckable(true);
        item->setChecked(m_smartQuotes);
        return true;
    case kTakePictureTag:
        return !(m_pictureDialog && m_pictureDialog->isVisible());
    default:
        return true;
    }
}

// --- Undo -------------------------------------------------------------------------

void QMTextView::undo()
{
    // Cleared first, so that a step without selection items, such as plain typing, does not bring
    // back a selection left from an earlier one.
    m_pendingSelection.reset();
    QTextEdit::undo();
    applyPendingSelection();
}

void QMTextView::redo()
{
    m_pendingSelection.reset();
    QTextEdit::redo();
    applyPendingSelection();
}

void QMTextView::applyPendingSelection()
{
    if (!m_pendingSelection)
        return;
    // The last valid cursor position is one less than the character count: with a count of 10, a
    // stored position of 12 becomes 9.
    const int last = document()->characterCount() - 1;
    QTextCursor cursor(document());
    cursor.setPosition(std::clamp(m_pendingSelection->first, 0, last));
    cursor.setPosition(std::clamp(m_pendingSelection->second, 0, last), QTextCursor::KeepAnchor);
    m_pendingSelection.reset();
    setTextCursor(cursor);
}

// --- Typing -----------------------------------------------------------------------

void QMTextView::keyPressEvent(QKeyEvent *event)
{
    // Left to QTextEdit, the key would undo the text without bringing back the selection.
    if (event == QKeySequence::Undo) {
        undo();
        return;
    }
    if (event == QKeySequence::Redo) {
        redo();
        return;
    }
    const QString typed = event->text();
    if (m_smartQuotes && !isReadOnly() && (typed == QLatin1String("'") || typed == QLatin1String("\""))
        && !currentCharFormat().property(kQMIgnoreFormattingProperty).toBool()) {
        QTextCursor cursor = textCursor();
        const int at = cursor.selectionStart();
        // The typed quote replaces the selection, so the character before its start decides. At
        // the start of the document there is none and the null character counts as opening. After
        // a space a double quote becomes 0x201C; the apostrophe in "it's" follows a letter and
        // becomes 0x2019.
        const QChar before = at > 0 ? document()->characterAt(at - 1) : QChar();
        // Opening after the start, a space or an opening bracket or quote.
        const bool opening = before.isNull() || before.isSpace() || before == QChar::ParagraphSeparator
                             || QStringLiteral("([{<\u2018\u201C").contains(before);
        const bool single = typed == QLatin1String("'");
        const QChar curled = single ? QChar(opening ? 0x2018 : 0x2019) : QChar(opening ? 0x201C : 0x201D);
        cursor.insertText(QString(curled));
        setTextCursor(cursor);
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// Returns the position of the attachment under a viewport point, or -1. The scroll offsets turn
// the point into document coordinates: with the text scrolled down by 300, a y of 20 is looked up
// at 320.
int QMTextView::attachmentAt(const QPoint &point) const
{
    // The character under the point itself, as the link under it is found.
    const QPointF inDocument(point.x() + horizontalScrollBar()->value(), point.y() + verticalScrollBar()->value());
    const int index = document()->documentLayout()->hitTest(inDocument, Qt::ExactHit);
    if (index < 0 || document()->characterAt(index) != QChar(platform::kAttachmentCharacter))
        return -1;
    QTextCursor cursor(document());
    cursor.setPosition(index + 1);
    // The character alone does not prove an attachment, so its format must carry one too. The
    // cursor stands behind the character to read that format.
    return cursor.charFormat().hasProperty(kQMTextAttachmentProperty) ? index : -1;
}

void QMTextView::mouseReleaseEvent(QMouseEvent *event)
{
    // Read before the base class handles the release, since that can clear the selection.
    // Releasing after a drag that selected text thus does not count as a click.
    const bool click = event->button() == Qt::LeftButton && !textCursor().hasSelection();
    QTextEdit::mouseReleaseEvent(event);
    if (!click)
        return;
    // Attachments come before links, so a linked attachment reports only attachmentClicked.
    if (const int attachment = attachmentAt(event->position().toPoint()); attachment >= 0) {
        emit attachmentClicked(attachment);
        return;
    }
    const QPoint point = event->position().toPoint();
    if (!anchorAt(point).isEmpty()) {
        const QPointF inDocument(point.x() + horizontalScrollBar()->value(), point.y() + verticalScrollBar()->value());
        const int index = document()->documentLayout()->hitTest(inDocument, Qt::ExactHit);
        if (index >= 0)
            emit linkClicked(index);
    }
}

void QMTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base class does not see this double click, so no word gets selected. The releases around
    // it still pass through mouseReleaseEvent, so a receiver can get attachmentClicked as well.
    if (const int attachment = attachmentAt(event->position().toPoint()); attachment >= 0) {
        emit attachmentDoubleClicked(attachment);
        return;
    }
    QTextEdit::mouseDoubleClickEvent(event);
}

// --- Pasteboard -------------------------------------------------------------------

QMimeData *QMTextView::createMimeDataFromSelection() const
{
    // The text edit's own data lists only its own formats: its flavours are copied.
    const std::unique_ptr<QMimeData> own(QTextEdit::createMimeDataFromSelection());
    auto *data = new QMimeData;
    for (const QString &format : own->formats())
        data->setData(format, own->data(format));
    const QTextCursor cursor = textCursor();
    const AttributedString selection = selectedAttributedString();
    // The range is written as start and length, not start and end: three characters selected from
    // position 5 give {5, 3}.
    const QString range = QStringLiteral("{%1, %2}").arg(cursor.selectionStart()).arg(selection.length());
    // If archiving fails, the copy still succeeds with the flavours already gathered.
    try {
        data->setData(kQMStyledTextPasteBoardType,
                      platform::KeyedArchiver::archivedDataWithRootObject(
                          QVariantMap{{kSelectionKey, QVariant::fromValue(selection)}, {kSelectedRangeKey, range}}));
    } catch (const platform::Exception &error) {
        platform::warning(QStringLiteral("The selection cannot be copied with its styles: %1").arg(error.reason()));
    }
    return data;
}

bool QMTextView::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasFormat(kQMStyledTextPasteBoardType) || QTextEdit::canInsertFromMimeData(source);
}

void QMTextView::insertFromMimeData(const QMimeData *source)
{
    if (!source->hasFormat(kQMStyledTextPasteBoardType)) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    std::optional<AttributedString> text;
    try {
        const QVariant root = platform::KeyedUnarchiver::unarchiveObjectWithData(
            source->data(kQMStyledTextPasteBoardType), AttributedString::archiveClasses(),
            platform::ClassRegistry::shared(), pasteboardLimits());
        // Accepts a map with the selection under its key as well as a bare attributed string. A
        // map without the key gives an invalid variant, which fails the type test below and is
        // logged as nil.
        const QVariant selection = root.metaType().id() == QMetaType::QVariantMap ? root.toMap().value(kSelectionKey) : root;
        if (selection.metaType() == QMetaType::fromType<AttributedString>())
            text = selection.value<AttributedString>();
        else
            platform::log(QStringLiteral("Unarchived object is not an attributed string: %1")
                              .arg(QString::fromLatin1(selection.metaType().name() ? selection.metaType().name() : "nil")));
    } catch (const platform::Exception &error) {
        platform::log(QStringLiteral("Unarchived object is not an attributed string: %1").arg(error.reason()));
    }
    // Styled data that cannot be used falls back to the plain text offered beside it, which is
    // then left selected. If there is none, the document stays as it is.
    if (!text) {
        if (source->hasText())
            replaceSelection(AttributedString(source->text()));
        return;
    }
    QTextCursor cursor = textCursor();
    QMStyledTextDocument::insertText(cursor, *text);
    setTextCursor(cursor);
}

// --- Attachments and tints --------------------------------------------------------

void QMTextView::fixUpAttachments(int from, int to)
{
    QTextCursor cursor(document());
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() + fragment.length() <= from || fragment.position() >= to)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const QVariant stored = format.property(kQMTextAttachmentProperty);
            // Only attachments still in the plain platform type are handled. A fixed one is stored
            // as QMTextAttachment, a different type, so later passes skip it.
            if (stored.metaType() != QMetaType::fromType<platform::TextAttachment>())
                continue;
            const platform::FileWrapper file = stored.value<platform::TextAttachment>().fileWrapper;
            QString name = file.preferredFilename();
            if (name.isEmpty())
                name = file.filename();
            const QString extension = QFileInfo(name).suffix().toLower();
            int type = QMMediaAttributes::kMediaTypeNone;
            // PDF first, by the name's extension only.
            if (extension == QLatin1String("pdf"))
                type = QMMediaAttributes::kMediaTypePDF;
            else if (isPictureExtension(extension))
                type = QMMediaAttributes::kMediaTypeImage;
            else
                continue;
            QMTextAttachment attachment(file);
            attachment.setMediaType(type);
            QTextCharFormat fixed = format;
            fixed.setProperty(kQMTextAttachmentProperty, QVariant::fromValue(attachment));
            fixed.setObjectType(kQMTextAttachmentObjectType);
            m_fixingUp = true;
            // Joining the previous edit block puts the fix into the same undo step as the
            // insertion, so that a single undo takes back both.
            cursor.joinPreviousEditBlock();
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(fixed);
            cursor.endEditBlock();
            m_fixingUp = false;
        }
    }
}

void QMTextView::scheduleTints()
{
    m_tintTimer.start();
}

void QMTextView::scrollContentsBy(int dx, int dy)
{
    QTextEdit::scrollContentsBy(dx, dy);
    // In a long text only the visible part is tinted, so paragraphs that scroll into view need a
    // new pass; a resize can uncover more of them too.
    scheduleTints();
}

void QMTextView::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    scheduleTints();
}

void QMTextView::updateTints()
{
    // In a long text only the shown part is looked at.
    int first = 0;
    int last = document()->characterCount();
    if (isVisible() && document()->blockCount() > kWholeTextTintBlocks) {
        first = cursorForPosition(QPoint(0, 0)).position();
        last = cursorForPosition(QPoint(viewport()->width(), viewport()->height())).position();
    }
    QList<ExtraSelection> tints;
    const QColor markup = QColor::fromRgbF(0, 1, 0, 0.2f);
    const QColor raw = QColor::fromRgbF(1, 0, 0, 0.1f);
    for (QTextBlock block = document()->findBlock(first); block.isValid() && block.position() <= last;
         block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const bool isMarkup = format.hasProperty(kQMMarkupDirectivesProperty);
            const bool isRaw = format.property(kQMIgnoreFormattingProperty).toBool();
            if (!isMarkup && !isRaw)
                continue;
            ExtraSelection tint;
            tint.cursor = QTextCursor(document());
            tint.cursor.setPosition(fragment.position());
            tint.cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            // A run that is both raw and marked up gets the raw colour.
            tint.format.setBackground(isRaw ? raw : markup);
            tints.append(tint);
        }
    }
    // Extra selections are painted over the text without changing its formats, so the tints enter
    // neither the undo stack nor the text read back. The call replaces the whole earlier list,
    // which also clears tints that no longer apply.
    setExtraSelections(tints);
}
