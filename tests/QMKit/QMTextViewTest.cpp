/*
 * Drives a text view through its editing commands, menu actions, pasteboard and mouse events, and
 * checks the styled text that results. The usual path is to build an AttributedString from runs,
 * load it into a fresh QMTextView, set a selection, act, and compare the view's text, so a lost or
 * stray attribute fails as surely as wrong characters. Plain commands share one table and one
 * test, which also holds them to a single undo step. The application clipboard is shared state, so
 * tests that paste from it fill it or wait for it first. The real-window tests form a suite of
 * their own, outside the fixture and its font setup.
 */
#include "QMLink.h"
#include "QMStyledText.h"
#include "QMStyledTextDocument.h"
#include "QMTextAttachment.h"
#include "QMTextAttachmentCell.h"
#include "QMTextView.h"
#include "QMWebSafeFonts.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QDir>
#include <QProcess>
#include <QWindow>
#include <QTextBlock>
#include <QTextLayout>
#include <QAbstractTextDocumentLayout>
#include <QTextList>
#include <QTextObjectInterface>

#include <gtest/gtest.h>
#include <sstream>

using namespace platform;
using namespace qmtest::styles;

namespace {
// The text and each run's attribute names, kinds and values, for failures.
std::string describe(const AttributedString &text)
{
    std::ostringstream stream;
    std::ostream *out = &stream;
    *out << '"' << text.string().toStdString() << '"';
    for (const AttributedString::Run &run : text.runs()) {
        *out << " [" << run.location << "+" << run.length;
        // A value with no string form, such as a font or paragraph style, converts to an empty
        // string, so the type name is printed beside it. The type name can itself be null, for an
        // invalid value, and the question mark keeps a null pointer out of the stream.
        for (auto it = run.attributes.begin(); it != run.attributes.end(); ++it)
            *out << " " << it.key().toStdString() << ":" << (it.value().metaType().name() ? it.value().metaType().name() : "?")
                 << "=" << it.value().toString().toStdString();
        *out << "]";
    }
    return stream.str();
}
}  // namespace

namespace {

// The bold flag has to change the face name and the trait together. Runs are compared by attribute
// value, so a bold trait on the regular face would not equal what the view produces.
QVariantMap sized(double size, bool bold = false)
{
    return font(QStringLiteral("Helvetica"), bold ? QStringLiteral("Helvetica-Bold") : QStringLiteral("Helvetica"), size,
                bold);
}

const QVariantMap kRaw{{kQMTextViewIgnoreFormattingAttributeName, true}};
const QVariantMap kH1{{QStringLiteral("name"), QStringLiteral("Heading 1")}, {QStringLiteral("tag"), QStringLiteral("h1")}};

// The directive and its tool tip belong together: applying markup has to set both, and clearing it
// has to remove both. Removing formatting is different, as it keeps the directive and drops the
// tool tip.
QVariantMap heading()
{
    return {{kQMTextViewMarkupDirectivesAttributeName, kH1}, {kToolTipAttributeName, QStringLiteral("Heading 1")}};
}

QVariantMap attachment()
{
    return {{kAttachmentAttributeName,
             QVariant::fromValue(QMTextAttachment(FileWrapper::regularFile(qmtest::pngBytes(2, 2), QStringLiteral("p.png"))))}};
}

// The first setPosition moves anchor and caret together, the second only the caret, so equal
// positions leave a bare caret. textCursor() returns a copy, and the view sees the change only
// through setTextCursor.
void select(QMTextView &view, int from, int to)
{
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
}

// Gives the anchor first and the caret second, unsorted, so a selection restored in the wrong
// direction counts as different.
std::pair<int, int> selection(const QMTextView &view)
{
    return {view.textCursor().anchor(), view.textCursor().position()};
}

// One row of the command test: the starting text, the selection from anchor to caret in character
// positions, the action, and the whole text expected afterwards, including the runs the action
// must leave alone.
struct Command {
    const char *name;
    AttributedString text;
    int from, to;
    std::function<void(QMTextView &)> run;
    AttributedString expected;
};

// Besides the changed run, many rows hold a neighbour or a kept attribute that shows where a
// command stops. Removing formatting over positions 0 to 6, for instance, drops fonts, colour,
// underline and tool tip, but keeps the markup directive, the raw flag and the attachment.
QList<Command> commandTable()
{
    // This is 13 characters long, and so is the curly version, since each quote is swapped one for
    // one. The range 0 to 13 therefore covers the whole text in both raw HTML rows.
    const QString straight = QStringLiteral("say \"hi\" it's");
    // Size changes are decided run by run. With a change of -12, the 12 point run would reach 0,
    // which is below 1, and stays at 12, while the 20.5 point run goes to 8.5. A change of -11
    // takes 12 to exactly 1, which is still allowed.
    return {
        {"size up", styled({{"ab", sized(12)}, {"cd", sized(12)}}), 0, 2, [](QMTextView &v) { v.changeFontSize(2); },
         styled({{"ab", sized(14)}, {"cd", sized(12)}})},
        {"size down, below 1 left alone", styled({{"ab", sized(12)}, {"cd", sized(20.5)}}), 0, 4,
         [](QMTextView &v) { v.changeFontSize(-12); }, styled({{"ab", sized(12)}, {"cd", sized(8.5)}})},
        {"size down to 1", styled({{"ab", sized(12)}}), 0, 2, [](QMTextView &v) { v.changeFontSize(-11); },
         styled({{"ab", sized(1)}})},
        {"font keeps bold, italic and size", styled({{"ab", sized(14, true)}, {"cd", sized(9)}}), 0, 4,
         [](QMTextView &v) { v.applyFontName(QStringLiteral("Georgia")); },
         styled({{"ab", font(QStringLiteral("Georgia"), QStringLiteral("Georgia-Bold"), 14, true)},
                 {"cd", font(QStringLiteral("Georgia"), QStringLiteral("Georgia"), 9)}})},
        {"theme default font", styled({{"ab", font(QStringLiteral("Georgia"), QStringLiteral("Georgia-Bold"), 30, true)}}),
         0, 2, [](QMTextView &v) { v.applyThemeDefaultFont(nullptr); }, styled({{"ab", sized(12)}})},
        {"remove formatting", styled({{"a", sized(20) + colour(Qt::red) + underline(1)}, {"b", heading() + sized(9)},
                                       {"<i>", kRaw + sized(9)}, {"\uFFFC", attachment() + sized(9)}}),
         0, 6, [](QMTextView &v) { v.removeFormatting(); },
         styled({{"a", {}}, {"b", {{kQMTextViewMarkupDirectivesAttributeName, kH1}}}, {"<i>", kRaw},
                 {"\uFFFC", attachment()}})},
        {"raw HTML on straightens quotes", styled({{"say \u201Chi\u201D it\u2019s", sized(12)}}), 0, 13,
         [](QMTextView &v) { v.toggleIgnoreFormatting(); }, styled({{straight, sized(12) + kRaw}})},
        {"raw HTML off keeps them straight", styled({{straight, sized(12) + kRaw}}), 0, 13,
         [](QMTextView &v) { v.toggleIgnoreFormatting(); }, styled({{straight, sized(12)}})},
        {"markup on", styled({{"ab", sized(12)}}), 0, 2, [](QMTextView &v) { v.applyMarkupDirective(kH1); },
         styled({{"ab", sized(12) + heading()}})},
        {"markup cleared", styled({{"ab", sized(12) + heading()}}), 0, 2,
         [](QMTextView &v) { v.applyMarkupDirective({{QStringLiteral("cleartags"), true}}); }, styled({{"ab", sized(12)}})},
        {"link and its tool tip", styled({{"ab", sized(12)}}), 0, 2,
         [](QMTextView &v) { v.applyLink(QVariant::fromValue(QMLink(QStringLiteral("http://a/"), false))); },
         styled({{"ab", sized(12) + QVariantMap{{kLinkAttributeName, QVariant::fromValue(QMLink(QStringLiteral("http://a/"), false))},
                                                {kToolTipAttributeName, QStringLiteral("http://a/")}}}})},
        {"link removed from part of a run",
         styled({{"abc", sized(12) + QVariantMap{{kLinkAttributeName, QStringLiteral("http://a/")},
                                                  {kToolTipAttributeName, QStringLiteral("http://a/")}}}}),
         0, 1, [](QMTextView &v) { v.removeLink(); },
         styled({{"a", sized(12)}, {"bc", sized(12) + QVariantMap{{kLinkAttributeName, QStringLiteral("http://a/")},
                                                                   {kToolTipAttributeName, QStringLiteral("http://a/")}}}})},
        {"paste as plain text", styled({{"ab", sized(12, true)}}), 1, 1,
         [](QMTextView &v) {
             QApplication::clipboard()->setText(QStringLiteral("XY"));
             // The pasted characters carry no attributes at all, not even a font, so the bold run
             // is split into three: "a", the bare "XY" and "b".
             v.pasteAsPlainText();
         },
         styled({{"a", sized(12, true)}, {"XY", {}}, {"b", sized(12, true)}})},
        {"paste matching the style", styled({{"ab", sized(12, true)}, {"cd", sized(9)}}), 1, 1,
         [](QMTextView &v) {
             QApplication::clipboard()->setText(QStringLiteral("XY"));
             // Here the new characters take the attributes of the run around the caret, so the
             // result is one bold run "aXYb" and not three runs. The 9 point run after it must
             // stay as it was.
             v.pasteAndMatchStyle();
         },
         styled({{"aXYb", sized(12, true)}, {"cd", sized(9)}})},
    };
}

class QMTextViewTest : public ::testing::Test {
protected:
    // Runs once, before the first test of this suite, so the resolver is in place before a test
    // asks for a face such as Georgia-Bold.
    static void SetUpTestSuite() { QMWebSafeFonts::installFaceResolver(); }
};

}  // namespace

// Takes each table row through do, undo and redo on a new view, so no undo history passes from one
// row to the next.
TEST_F(QMTextViewTest, CommandsChangeTheSelectedRunsAndUndoInOneStep)
{
    for (const Command &command : commandTable()) {
        SCOPED_TRACE(command.name);
        QMTextView view;
        view.setAttributedString(command.text);
        select(view, command.from, command.to);
        command.run(view);
        EXPECT_EQ(view.attributedString(), command.expected)
            << describe(view.attributedString()) << "\n" << describe(command.expected);
        // The table doesn't say where the selection ends up, and a paste may move the caret. It is
        // recorded here so that redo can be held to the same place.
        const std::pair<int, int> after = selection(view);

        view.undo();
        EXPECT_EQ(view.attributedString(), command.text);
        EXPECT_EQ(selection(view), std::make_pair(command.from, command.to));
        // After a single undo nothing may be left to undo. This fails if a command is split into
        // several steps, and also if loading the text was itself recorded as one.
        EXPECT_FALSE(view.document()->isUndoAvailable());
        view.redo();
        EXPECT_EQ(view.attributedString(), command.expected);
        EXPECT_EQ(selection(view), after);
    }
}

// The caret sits between the two letters with nothing selected. The commands must leave the text
// alone and also add no empty undo step, which the user would notice as an undo without effect.
TEST_F(QMTextViewTest, CommandsOnAnEmptySelectionDoNothing)
{
    QMTextView view;
    view.setAttributedString(styled({{"ab", sized(12)}}));
    select(view, 1, 1);
    view.changeFontSize(4);
    view.toggleIgnoreFormatting();
    view.applyLink(QStringLiteral("http://a/"));
    EXPECT_EQ(view.attributedString(), styled({{"ab", sized(12)}}));
    EXPECT_FALSE(view.document()->isUndoAvailable());
}

TEST_F(QMTextViewTest, ListMarkersByTag)
{
    const char *const markers[] = {"{disc}",        "{circle}",      "{square}",      "{decimal}",
                                   "{lower-alpha}", "{upper-alpha}", "{lower-roman}", "{upper-roman}"};
    // Tags count from 1 and the array from 0, hence the shift: tag 4 is compared with entry 3, the
    // decimal marker.
    for (int tag = 1; tag <= 8; ++tag)
        EXPECT_EQ(QMTextView::markerFormatForTag(tag), QString::fromLatin1(markers[tag - 1]));
    // The capture has to exist before the call it listens to. An unknown tag falls back to the
    // disc marker and says so in the log.
    LogCapture log;
    EXPECT_EQ(QMTextView::markerFormatForTag(42), QStringLiteral("{disc}"));
    EXPECT_TRUE(log.contains(QStringLiteral("Found weird tag 42, returning disc")));

    // The selected paragraphs become items, numbered by the list, in one undo step.
    QMTextView view;
    const AttributedString text = styled({{"one\ntwo", sized(12)}});
    view.setAttributedString(text);
    // Positions 1 to 5 start inside "one" and end inside "two". Touching part of a paragraph is
    // enough for the whole of it to become an item.
    select(view, 1, 5);
    view.applyListMarker(4);
    const AttributedString listed = view.attributedString();
    // The markers are real characters in the text, a tab, the number and a tab, so the second
    // paragraph now starts at position 7. Position 8, checked next, is its "2", which shows that
    // the marker carries the list's paragraph style too.
    EXPECT_EQ(listed.string(), QStringLiteral("\t1\tone\n\t2\ttwo"));
    EXPECT_EQ(listed.attribute(kParagraphStyleAttributeName, 8).value<ParagraphStyle>().textLists,
              QList<TextList>{TextList{QStringLiteral("{decimal}")}});
    view.undo();
    EXPECT_EQ(view.attributedString(), text);
    EXPECT_EQ(selection(view), std::make_pair(1, 5));
}

TEST_F(QMTextViewTest, TintsMarkMarkupAndRawHTMLRuns)
{
    QMTextView view;
    view.resize(400, 300);
    view.setAttributedString(styled({{"plain ", sized(12)}, {"head", sized(12) + heading()}, {" <b>", sized(12) + kRaw}}));
    const QList<QTextEdit::ExtraSelection> tints = view.extraSelections();
    // Three runs give two tints, because the plain run gets none. The size is asserted, not merely
    // expected, since the lines below index into the list. The tints must be there as soon as the
    // text is set, without waiting.
    ASSERT_EQ(tints.size(), 2);
    EXPECT_EQ(tints[0].cursor.selectedText(), QStringLiteral("head"));
    EXPECT_EQ(tints[0].format.background().color(), QColor::fromRgbF(0, 1, 0, 0.2f));
    EXPECT_EQ(tints[1].cursor.selectedText(), QStringLiteral(" <b>"));
    EXPECT_EQ(tints[1].format.background().color(), QColor::fromRgbF(1, 0, 0, 0.1f));

    // Recomputed after a change.
    select(view, 0, 5);
    // "plain" becomes a raw run and adds a third tint. The recomputation may come after the
    // command has returned, so the test waits for it while events are handled.
    view.toggleIgnoreFormatting();
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.extraSelections().size() == 3; }));
}

TEST_F(QMTextViewTest, QuotesAreCurledWhileSubstitutionIsOn)
{
    QMTextView view;
    view.show();
    // Sends one key press per character, because the shape of a quote depends on the text already
    // before it. The key code is 0, so the character reaches the view only as the event's text.
    const auto type = [&view](const QString &keys) {
        for (QChar c : keys) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&view, &press);
        }
    };
    type(QStringLiteral("\"it's\" '"));
    // The first double quote has nothing before it and opens; the apostrophe after "t" and the
    // double quote after "s" close; the last single quote follows a space and opens again.
    EXPECT_EQ(view.toPlainText(), QStringLiteral("\u201Cit\u2019s\u201D \u2018"));

    QAction item;
    // The tag in the action's data tells validateMenuItem which item it is looking at. The return
    // value says whether the item is enabled, and the check mark is set on the action as a side
    // effect.
    item.setData(QMTextView::kSmartQuotesTag);
    EXPECT_TRUE(view.validateMenuItem(&item));
    EXPECT_TRUE(item.isChecked());
    view.toggleAutomaticQuoteSubstitution(&item);
    // Validation runs again after the toggle, as a menu does when it opens, so the check mark read
    // below reflects the current setting. The item stays enabled while substitution is off.
    EXPECT_TRUE(view.validateMenuItem(&item));
    EXPECT_FALSE(item.isChecked());
    type(QStringLiteral("\""));
    EXPECT_TRUE(view.toPlainText().endsWith(QLatin1Char('"')));
}

TEST_F(QMTextViewTest, RawHTMLItemIsCheckedOverARawRun)
{
    QMTextView view;
    view.setAttributedString(styled({{"ab", sized(12)}, {"<b>", sized(12) + kRaw}}));
    QAction item;
    item.setData(QMTextView::kRawHTMLTag);
    select(view, 0, 1);
    view.validateMenuItem(&item);
    EXPECT_FALSE(item.isChecked());
    // Covers only part of the raw run, positions 2 to 4 of "<b>", which is enough to check the
    // item.
    select(view, 2, 4);
    view.validateMenuItem(&item);
    EXPECT_TRUE(item.isChecked());
    // Through the menu's way of reaching the focused view.
    item.setData(QVariant());
    bool ok = false;
    QAction rawItem;
    rawItem.setData(QMTextView::kRawHTMLTag);
    // The call goes by name, so the compiler can't notice a renamed method or a changed argument
    // type. invokeMethod then returns false, which is why its result is checked apart from the
    // answer stored in ok.
    EXPECT_TRUE(QMetaObject::invokeMethod(&view, "validateMenuItem", Q_RETURN_ARG(bool, ok), Q_ARG(QAction *, &rawItem)));
    EXPECT_TRUE(ok && rawItem.isChecked());
    QAction markup;
    markup.setData(kH1);
    select(view, 0, 2);
    // The action's data is the directive itself, in the same form the command takes directly. For
    // the font action below, it is the family name.
    EXPECT_TRUE(QMetaObject::invokeMethod(&view, "applyMarkupAttributeToSelection", Q_ARG(QAction *, &markup)));
    EXPECT_EQ(view.attributedString().attribute(kQMTextViewMarkupDirectivesAttributeName, 0).toMap(), kH1);
    QAction georgia;
    georgia.setData(QStringLiteral("Georgia"));
    EXPECT_TRUE(QMetaObject::invokeMethod(&view, "applyWebSafeFont", Q_ARG(QAction *, &georgia)));
    EXPECT_EQ(view.attributedString().attribute(kFontAttributeName, 0).value<Font>().postScriptName, QStringLiteral("Georgia"));
}

TEST_F(QMTextViewTest, TakePictureInsertsAnImageAttachment)
{
    qmtest::TempDir dir;
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("shot.png")), qmtest::pngBytes(60, 40)));
    QMTextView view;
    view.show();
    view.setAttributedString(styled({{"ab", sized(12)}}));
    select(view, 1, 1);
    QAction item;
    item.setData(QMTextView::kTakePictureTag);
    EXPECT_TRUE(view.validateMenuItem(&item));
    view.takePicture(&item);
    QFileDialog *dialog = view.pictureDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(qmtest::waitUntil([&] { return dialog->isVisible(); }));
    // While the dialog is open the item is disabled, so a second one can't be started. Waiting for
    // the dialog to become visible first makes this check meaningful.
    EXPECT_FALSE(view.validateMenuItem(&item));
    // Emitting the signal stands in for a person choosing the file, and close() then ends the
    // dialog. The item becoming valid again marks the end of the exchange before the text is
    // examined.
    emit dialog->fileSelected(dir.file(QStringLiteral("shot.png")));
    dialog->close();
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.validateMenuItem(&item); }));

    const AttributedString text = view.attributedString();
    // The picture is one object replacement character at the caret, between "a" and "b", so its
    // attributes are found at position 1.
    ASSERT_EQ(text.string(), QStringLiteral("a\uFFFCb"));
    const QVariant value = text.attribute(kAttachmentAttributeName, 1);
    ASSERT_EQ(value.metaType(), QMetaType::fromType<QMTextAttachment>());
    const QMTextAttachment picture = value.value<QMTextAttachment>();
    EXPECT_EQ(picture.mediaAttributes().value(QStringLiteral("type")).toLongLong(), 1);
    EXPECT_EQ(picture.mediaAttributes().value(QStringLiteral("originalwidth")).toLongLong(), 60);
    // The view lays the picture out by its cell (40 high, with the cell border round it).
    EXPECT_GE(view.document()->firstBlock().layout()->lineAt(0).height(), 44.0);
}

TEST_F(QMTextViewTest, PlainAttachmentsComingInAreFixedUpByExtension)
{
    QMTextView view;
    // Builds an attachment of the plain type. The bytes are the same for each name, even the .jpeg
    // one, so only the extension can account for a difference in the outcome.
    const auto plain = [](const char *name) {
        return QVariantMap{{kAttachmentAttributeName,
                            QVariant::fromValue(TextAttachment{FileWrapper::regularFile("%PDF-", QString::fromLatin1(name))})}};
    };
    // Read texts keep what they hold; only what comes in is fixed up.
    view.setAttributedString(styled({{"\uFFFC", plain("old.pdf")}}));
    QTextCursor cursor = view.textCursor();
    // Moving to the end puts the new attachments at positions 1 to 3, after the one loaded with
    // the text at position 0.
    cursor.movePosition(QTextCursor::End);
    QMStyledTextDocument::insertText(cursor, styled({{"\uFFFC", plain("doc.PDF")}, {"\uFFFC", plain("notes.txt")},
                                                     {"\uFFFC", plain("pic.jpeg")}}));
    const AttributedString text = view.attributedString();
    EXPECT_EQ(text.attribute(kAttachmentAttributeName, 0).metaType(), QMetaType::fromType<TextAttachment>());
    ASSERT_EQ(text.attribute(kAttachmentAttributeName, 1).metaType(), QMetaType::fromType<QMTextAttachment>());
    // The capital letters in "doc.PDF" make no difference to the match. The .txt attachment at
    // position 2 has no special handling and stays plain.
    EXPECT_EQ(text.attribute(kAttachmentAttributeName, 1).value<QMTextAttachment>().mediaAttributes().value(QStringLiteral("type")), 3);
    EXPECT_EQ(text.attribute(kAttachmentAttributeName, 2).metaType(), QMetaType::fromType<TextAttachment>());
    EXPECT_EQ(text.attribute(kAttachmentAttributeName, 3).value<QMTextAttachment>().mediaAttributes().value(QStringLiteral("type")), 1);
}

// --- Pasteboard -------------------------------------------------------------------

TEST_F(QMTextViewTest, CopyAndPasteCarryTheRunsAndTheLink)
{
    const QVariantMap linked{{kLinkAttributeName, QVariant::fromValue(QMLink(QStringLiteral("http://a/"), false))},
                             {kToolTipAttributeName, QStringLiteral("http://a/")}};
    QMTextView source;
    source.setAttributedString(styled({{"xx", sized(9)}, {"bold", sized(14, true)}, {"link", sized(12) + linked}}));
    select(source, 2, 10);
    std::unique_ptr<QMimeData> data(source.createMimeDataFromSelection());
    ASSERT_TRUE(data->hasFormat(kQMStyledTextPasteBoardType));
    // The archive's root is a dictionary that holds the selected range besides the text. The range
    // is written as location and length, so positions 2 to 10 become {2, 8}.
    const QVariant root = KeyedUnarchiver::unarchiveObjectWithData(data->data(kQMStyledTextPasteBoardType),
                                                                   AttributedString::archiveClasses());
    EXPECT_EQ(root.toMap().value(QStringLiteral("selected-range")).toString(), QStringLiteral("{2, 8}"));

    QMTextView target;
    target.setAttributedString(styled({{"[]", sized(12)}}));
    select(target, 1, 1);
    // The data is handed straight to the target, so this test neither needs nor changes the system
    // clipboard.
    target.insertFromMimeData(data.get());
    EXPECT_EQ(target.attributedString(),
              styled({{"[", sized(12)}, {"bold", sized(14, true)}, {"link", sized(12) + linked}, {"]", sized(12)}}));

    // A bare styled string is taken too.
    QMimeData bare;
    // Here the archive's root is the styled string itself, without the surrounding dictionary, and
    // it must be accepted in that form as well.
    bare.setData(kQMStyledTextPasteBoardType, AttributedString(QStringLiteral("Z"), sized(7)).archive());
    select(target, 0, 0);
    target.insertFromMimeData(&bare);
    EXPECT_EQ(target.attributedString().attributedSubstring(0, 1), styled({{"Z", sized(7)}}));
}

namespace {

// A reference inside a keyed archive: the number is an index into its $objects list.
QVariant uid(quint64 n)
{
    return QVariant::fromValue(plist::Uid{n});
}

// Writes an archive by hand, which allows object graphs that the normal archiver would not
// produce. The root is fixed at index 1, so callers put "$null" at index 0 and their outermost
// object next.
QByteArray keyedArchive(const QVariantList &objects)
{
    return plist::write(QVariantMap{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                                    {QStringLiteral("$version"), qint64(100000)},
                                    {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
                                    {QStringLiteral("$objects"), objects}},
                        plist::Format::Binary, true);
}

QVariantMap classInfo(const QString &name)
{
    return {{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), QVariantList{name, QStringLiteral("NSObject")}}};
}

}  // namespace

TEST_F(QMTextViewTest, HostilePasteboardArchivesAreRefusedInBoundedTime)
{
    // A class outside the list.
    const QByteArray foreign = keyedArchive({QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(2)}},
                                             classInfo(QStringLiteral("NSTask"))});
    // Arrays nested far deeper than any text.
    QVariantList deepObjects{QStringLiteral("$null")};
    const int depth = 5000;
    // Object i + 1 holds just a reference to object i + 2: the array at index 1 points to 2, and
    // so on up to index 5000, which ends the chain by pointing to "$null" at 0. The class entry
    // they share follows at 5001.
    for (int i = 0; i < depth; ++i)
        deepObjects.append(QVariantMap{{QStringLiteral("$class"), uid(depth + 1)},
                                       {QStringLiteral("NS.objects"), QVariantList{i + 1 < depth ? uid(i + 2) : uid(0)}}});
    deepObjects.append(classInfo(QStringLiteral("NSArray")));
    // One array referring to a shared array a huge number of times, which refers to it again.
    const int fan = 100'000;
    // The outer array names object 2 100,000 times, and object 2 names the string at index 3 just
    // as often. Some 200,000 stored references thus stand for ten billion visits if shared objects
    // are expanded again at each mention.
    QVariantList wide;
    for (int i = 0; i < fan; ++i)
        wide.append(uid(2));
    QVariantList inner;
    for (int i = 0; i < fan; ++i)
        inner.append(uid(3));
    const QByteArray huge = keyedArchive({QStringLiteral("$null"),
                                          QVariantMap{{QStringLiteral("$class"), uid(4)}, {QStringLiteral("NS.objects"), wide}},
                                          QVariantMap{{QStringLiteral("$class"), uid(4)}, {QStringLiteral("NS.objects"), inner}},
                                          QStringLiteral("x"), classInfo(QStringLiteral("NSArray"))});
    // Well formed, but not a styled string.
    const QByteArray other = KeyedArchiver::archivedDataWithRootObject(QVariantList{QStringLiteral("text")});

    const struct {
        const char *name;
        QByteArray data;
    } cases[] = {{"foreign class", foreign}, {"deep nesting", keyedArchive(deepObjects)}, {"huge count", huge},
                 {"not a styled string", other}, {"not an archive", QByteArray("garbage")}};
    // For each archive the view must log the refusal and fall back on the plain text offered
    // beside it. A new view and a new log capture per case keep an earlier message from satisfying
    // a later check.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QMTextView view;
        view.setAttributedString(styled({{"ab", sized(12)}}));
        select(view, 1, 1);
        QMimeData data;
        data.setData(kQMStyledTextPasteBoardType, c.data);
        data.setText(QStringLiteral("P"));
        LogCapture log;
        view.insertFromMimeData(&data);
        EXPECT_TRUE(log.contains(QStringLiteral("Unarchived object is not an attributed string: ")));
        // The plain text goes in without styles.
        EXPECT_EQ(view.attributedString(), styled({{"a", sized(12)}, {"P", {}}, {"b", sized(12)}}));
    }
}

// On a real X server: another program holds the clipboard with a styled selection.
TEST(QMTextViewRealWindow, PasteFromAnotherInstanceCarriesTheRunsAndTheLink)
{
    QProcess child;
    child.start(qmtest::childProgram(QStringLiteral("styled_copy")), {});
    ASSERT_TRUE(child.waitForStarted());
    // Also stops waiting when the child has ended, so a child that fails early is reported by the
    // next line instead of by a timeout.
    ASSERT_TRUE(qmtest::waitUntil([&] { return child.canReadLine() || child.state() != QProcess::Running; }));
    ASSERT_EQ(child.readLine().trimmed(), "copied");
    // The child's message and the clipboard change travel by different routes, so "copied" may be
    // read before this process sees the new clipboard contents.
    ASSERT_TRUE(qmtest::waitUntil(
        [] { return QApplication::clipboard()->mimeData()->hasFormat(kQMStyledTextPasteBoardType); }));

    QMTextView view;
    view.show();
    view.paste();
    QMLink link(QStringLiteral("http://example.org/harbour"), false);
    // A named link shows its name as the tool tip, where the unnamed links in the other tests show
    // their address.
    link.setName(QStringLiteral("Harbour"));
    EXPECT_EQ(view.attributedString(),
              styled({{"bold", font(QStringLiteral("Georgia"), QStringLiteral("Georgia-Bold"), 18, true)},
                      {" link", QVariantMap{{kLinkAttributeName, QVariant::fromValue(link)},
                                            {kToolTipAttributeName, QStringLiteral("Harbour")}}}}));
    // The child is told to finish only after the paste, because under X11 the owner of a selection
    // delivers the data on request and has to be running until then.
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(10000));
}

// On a real X server, for a person to compare with the editor's tints: a styled
// page in the editor with a markup run (green) and a raw-HTML run (red), selected
// nowhere (build/screenshots/text-view-tints.png).
TEST(QMTextViewRealWindow, StyledPageWithMarkupAndRawHTMLTintsScreenshot)
{
    QMTextView view;
    view.resize(640, 360);
    const QVariantMap title = font(QStringLiteral("Georgia"), QStringLiteral("Georgia-Bold"), 24, true) + paragraph(TextAlignment::Center);
    const QVariantMap body = font(QStringLiteral("Verdana"), QStringLiteral("Verdana"), 13);
    view.setAttributedString(styled({
        {"Harbour walks\n", title},
        {"The coast path leaves the harbour at ", body},
        {"low tide", body + colour(QColor(0, 90, 160)) + underline(1)},
        {" and follows the cliffs.\n", body},
        {"A heading by markup", body + heading()},
        {"\n", body},
        {"<em>raw HTML kept as typed</em>", body + kRaw},
        {"\n", body},
        {"\t\u2022\tLighthouse loop\n", body + list({"{disc}"})},
        {"\t\u2022\tCafé stops", body + list({"{disc}"})},
    }));
    view.show();
    // windowHandle() is null until the native window exists, so it is tested first. Both waits
    // come before the picture is taken, so that it shows a laid-out page with its two tints.
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.extraSelections().size() == 2; }));
    const QString folder = qmtest::binaryPath(QStringLiteral("screenshots"));
    // Saving an image doesn't create missing folders, so the folder is made first.
    QDir().mkpath(folder);
    const QString shot = folder + QStringLiteral("/text-view-tints.png");
    view.repaint();
    QGuiApplication::sync();
    EXPECT_TRUE(view.grab().save(shot));
}

namespace {
// Attachments as 20-point squares, in place of the cells.
class SquareCells : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // A fixed size keeps the attachment's place in the line independent of its image and cell,
    // which makes the click positions predictable. Nothing needs to be drawn for that.
    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &) override { return {20, 20}; }
    void drawObject(QPainter *, const QRectF &, QTextDocument *, int, const QTextFormat &) override {}
};
}  // namespace

TEST_F(QMTextViewTest, ClicksOnLinksAndAttachmentsAreReported)
{
    QMTextView view;
    SquareCells cells;
    // Replaces the handler for attachment objects before the text is set, so the layout measures
    // them with these squares. The layout looks up the handler's interface through Qt's
    // meta-object system, hence the Q_OBJECT and Q_INTERFACES macros and the moc file included at
    // the end.
    view.document()->documentLayout()->registerHandler(kQMTextAttachmentObjectType, &cells);
    view.resize(400, 200);
    view.setAttributedString(styled({{"plain ", sized(12)}, {"linked", sized(12) + QVariantMap{{kLinkAttributeName, QStringLiteral("http://a/")}}},
                                     {"\uFFFC", attachment()}}));
    view.show();
    ASSERT_TRUE(qmtest::waitUntil([&] { return view.isVisible(); }));
    QList<int> links, pictures, doubled;
    QObject::connect(&view, &QMTextView::linkClicked, [&](int index) { links.append(index); });
    QObject::connect(&view, &QMTextView::attachmentClicked, [&](int index) { pictures.append(index); });
    QObject::connect(&view, &QMTextView::attachmentDoubleClicked, [&](int index) { doubled.append(index); });
    // Takes the midpoint between the caret before the character and the caret after it. This holds
    // only while both are on the same line, which the 400 pixel width allows for this short text.
    const auto centreOf = [&](int index) {
        QTextCursor cursor(view.document());
        cursor.setPosition(index);
        const QRect left = view.cursorRect(cursor);
        cursor.setPosition(index + 1);
        return QPoint((left.x() + view.cursorRect(cursor).x()) / 2, left.center().y());
    };
    // The events go to the viewport, which receives the mouse in a scroll area and whose
    // coordinates cursorRect uses. On release the list of held buttons is empty, as it would be
    // with a real mouse.
    const auto click = [&](QEvent::Type type, const QPoint &point) {
        QMouseEvent press(QEvent::MouseButtonPress, point, view.viewport()->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &press);
        QMouseEvent release(type, point, view.viewport()->mapToGlobal(point), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &release);
    };
    click(QEvent::MouseButtonRelease, centreOf(8));
    click(QEvent::MouseButtonRelease, centreOf(2));
    // Position 8 lies in "linked", which spans 6 to 11, and position 2 in the plain text. A single
    // entry after both clicks shows that the plain one reported no link.
    EXPECT_EQ(links, QList<int>{8});
    click(QEvent::MouseButtonRelease, centreOf(12));
    EXPECT_EQ(pictures, QList<int>{12});
    // The attachment at position 12 gets a double-click event on its own, without a press and
    // release before it, and this alone must trigger the double-click signal once.
    QMouseEvent twice(QEvent::MouseButtonDblClick, centreOf(12), view.viewport()->mapToGlobal(centreOf(12)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &twice);
    EXPECT_EQ(doubled, QList<int>{12});
}

#include "QMTextViewTest.moc"
