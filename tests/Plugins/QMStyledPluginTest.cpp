// The styled text page: a new page, its stored forms (which body file wins, an
// unreadable body kept, the old positional archive) and its rich-text editor.

#include "PluginTestSupport.h"
#include "SimplePluginTestSupport.h"

#include "QMStyledPlugin.h"

#include "MyDocument.h"
#include "QMPage.h"
#include "StyledTextFixtures.h"

#include "Platform/AlertPresenter.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QDir>
#include <QKeyEvent>
#include <QProcess>
#include <QTextCursor>
#include <QToolButton>

namespace {

using simpleplugins::Broadcasts;

// Registers the styled text page's class before each test and gives the test its own environment
// and folder, so files such as Site.qmsw do not meet between tests.
class Prosepane : public ::testing::Test {
protected:
    void SetUp() override { QMStyledPlugin::registerBundleClass(); }
    PluginTestEnvironment environment;
    qmtest::TempDir dir;
};

// "Plain, bold and linked" with a bold run and a link run.
platform::AttributedString sampleText()
{
    // Positions in this text are used below: "Plain, " covers 0 to 6, "bold" 7 to 10, " and" with
    // its line break 11 to 15, and "linked" 16 to 21, for a length of 22. Changing a word shifts
    // the ranges that other tests select.
    platform::AttributedString text("Plain, ");
    platform::Font bold{"Helvetica-Bold", "Helvetica", 14, true, false};
    text.append("bold", {{platform::kFontAttributeName, QVariant::fromValue(bold)}});
    text.append(" and\n");
    // The link is stored as a plain QUrl, not as a QMLink; the link test needs this form to see an
    // address turned into a QMLink.
    text.append("linked", {{platform::kLinkAttributeName, QUrl("http://example.org/")}});
    return text;
}

// Writes the text to a file that can serve as a sandwich's Body.as and hands back the path for use
// inside an expression. A failed write is recorded, but the path is returned all the same.
QString frozen(const QMStyledTextPtr &text, const QString &path)
{
    platform::Error error;
    EXPECT_TRUE(text->freezeToPath(path, false, &error)) << error.toString().toStdString();
    return path;
}

TEST_F(Prosepane, NewPageBroadcastsOnceAndIsWebSafe)
{
    QStringList seen;
    // Observes before the plug-in exists, because the broadcast comes from its constructor. There
    // is no sender to name yet, so the filter is left empty.
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        kQMPluginChangedNotification, QVariant(), [&](const platform::Notification &) { seen.append("changed"); });
    QMStyledPlugin plugin;
    EXPECT_EQ(seen, QStringList{"changed"});
    EXPECT_TRUE(plugin.makeAllFontsWebSafe());
    auto *editor = qobject_cast<QMStyledPageEditor *>(plugin.userInteractionAndEditingView());
    ASSERT_TRUE(editor);
    // isHidden() reports an explicit hide. isVisible() would be false for any child of a window
    // not shown yet and would prove nothing here.
    EXPECT_TRUE(editor->makeAllFontsWebSafeCheckBox()->isHidden());
    EXPECT_EQ(plugin.optionsAndConfigurationView(), nullptr);
    // No value means the page has no answer, which differs from an empty string or an empty list.
    EXPECT_EQ(plugin.sidebarHTML({}), std::nullopt);
    EXPECT_EQ(plugin.pluginClass().extraFilesNeededInExportFolder({}), std::nullopt);
    // A new page's text is empty, not missing.
    ASSERT_TRUE(plugin.styledText());
    EXPECT_EQ(plugin.styledText()->length(), 0);
}

TEST_F(Prosepane, StoredFormsRoundTrip)
{
    auto plugin = std::make_shared<QMStyledPlugin>();
    plugin->setEditedText(sampleText());
    // Set away from its default of true, so that a stored form that lost the flag would be noticed
    // on reading.
    plugin->setMakeAllFontsWebSafe(false);
    const FHVavaruvoPtr sandwich = plugin->vavaruvo();
    ASSERT_TRUE(sandwich);
    EXPECT_EQ(sandwich->type(), "Quillmere Styled Text Page Data");
    EXPECT_EQ(sandwich->vavaruvoFillingForVersion(0)->dictionary(), (QVariantMap{{"EnforceWebSafeFonts", false}}));
    // Plain text with attributes goes into a single archive file; the package form Body.htmld is
    // not written beside it.
    EXPECT_EQ(sandwich->vavaruvoFillingForVersion(0)->files().keys(), QStringList{"Body.as"});

    const auto reopened = saveAndReopen(plugin, dir.file("Site.qmsw"));
    ASSERT_TRUE(reopened);
    auto read = std::dynamic_pointer_cast<QMStyledPlugin>(reopened->pages().first()->plugin());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->makeAllFontsWebSafe());
    ASSERT_TRUE(read->styledText());
    EXPECT_EQ(read->styledText()->attributedString(), sampleText());

    // The same page by its second route, a keyed archive without a document. The allowed classes
    // are those of the attributed text plus the plug-in itself.
    platform::KeyedArchiver archiver;
    archiver.encodeObject(platform::variantFromObject(plugin), "root");
    QStringList classes = platform::AttributedString::archiveClasses();
    classes << "QMStyledPlugin";
    const auto decoded = platform::objectFromVariant<QMStyledPlugin>(
        platform::KeyedUnarchiver::unarchiveObjectWithData(archiver.encodedData(), classes));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->makeAllFontsWebSafe());
    EXPECT_EQ(decoded->styledText()->attributedString(), sampleText());
}

TEST_F(Prosepane, SandwichBodies)
{
    // Both bodies are valid but hold different content, so the test can tell which one was read.
    const QString as = frozen(QMStyledText::styledTextWithAttributedString(sampleText()), dir.file("text.as"));
    QDir().mkpath(dir.file("page.htmld"));
    qmtest::writeFile(dir.file("page.htmld/index.html"), "<p>From the package</p>");
    auto sandwich = FHVavaruvo::vavaruvoWithType("Quillmere Styled Text Page Data");

    // Both bodies: the package is read; without the key the flag stays set.
    sandwich->setFiles({{"Body.as", as}, {"Body.htmld", dir.file("page.htmld")}}, 0);
    auto read = std::dynamic_pointer_cast<QMStyledPlugin>(QMStyledPlugin::createWithVavaruvo(sandwich));
    ASSERT_TRUE(read->styledText());
    EXPECT_TRUE(read->styledText()->isHTMLPackage());
    EXPECT_TRUE(read->makeAllFontsWebSafe());

    // A body that cannot be read is written back as it was.
    qmtest::writeFile(dir.file("broken.as"), "not an archive");
    // Replaces the file map, so the package from the first part is gone and the unreadable body is
    // the one candidate left.
    sandwich->setFiles({{"Body.as", dir.file("broken.as")}}, 0);
    sandwich->setDictionary({{"EnforceWebSafeFonts", false}}, 0);
    read = std::dynamic_pointer_cast<QMStyledPlugin>(QMStyledPlugin::createWithVavaruvo(sandwich));
    EXPECT_FALSE(read->makeAllFontsWebSafe());
    const FHVavaruvoPtr written = read->vavaruvo();
    ASSERT_TRUE(written);
    const FHVavaruvoFileMap files = written->vavaruvoFillingForVersion(0)->files();
    ASSERT_EQ(files.keys(), QStringList{"Body.as"});
    // Compared byte by byte: the page cannot interpret this body, so keeping the user's data means
    // handing back the same bytes.
    EXPECT_EQ(qmtest::readFile(files.value("Body.as")), "not an archive");
    // Until the user types.
    read->setEditedText(platform::AttributedString("new"));
    EXPECT_EQ(read->styledText()->attributedString(), platform::AttributedString("new"));
}

TEST_F(Prosepane, OldArchivesRead)
{
    QStringList classes = platform::AttributedString::archiveClasses() + QMStyledPlugin::archiveClasses();
    classes << "QMStyledPlugin";
    // A Python expression for the archive helper: a text storage with the string and an empty
    // attribute dictionary. "False" below is likewise Python's spelling.
    const QString storage = "O({'$class': CLS('NSTextStorage', ['NSMutableAttributedString', 'NSAttributedString']), "
                            "'NSString': O('Old text'), "
                            "'NSAttributes': O({'$class': CLS('NSDictionary', []), 'NS.keys': [], 'NS.objects': []})})";
    // The values are positional. With two, the second is the web-safe flag; with the text alone,
    // the flag takes its default of true.
    for (const auto &[values, flag] : {std::pair{QStringList{storage, "False"}, false}, {QStringList{storage}, true}}) {
        const QByteArray archive = simpleplugins::oldArchive("QMStyledPlugin", {"QMTextViewPluginClient", "QMAbstractPlugin"},
                                                             values, dir);
        const auto plugin = platform::objectFromVariant<QMStyledPlugin>(
            platform::KeyedUnarchiver::unarchiveObjectWithData(archive, classes));
        ASSERT_TRUE(plugin);
        EXPECT_EQ(plugin->makeAllFontsWebSafe(), flag);
        EXPECT_EQ(plugin->styledText()->attributedString().string(), "Old text");
    }
}

TEST_F(Prosepane, EditorKeepsWhatItCannotShow)
{
    QMStyledPlugin plugin;
    platform::AttributedString text = sampleText();
    // A paragraph style and a markup attribute the editor does not show.
    text.addAttribute(kQMTextViewMarkupDirectivesAttributeName, QVariantMap{{"name", "Code"}, {"tag", "code"}}, 0, 5);
    plugin.setEditedText(text);
    auto *editor = qobject_cast<QMStyledPageEditor *>(plugin.userInteractionAndEditingView());
    ASSERT_TRUE(editor);
    // Shown and read back unchanged.
    EXPECT_EQ(editor->textEdit()->attributedString(), text);

    Broadcasts broadcasts(plugin);
    // Works on the document directly, without the view having focus or being shown; the editor
    // picks up the change all the same.
    QTextCursor cursor(editor->textEdit()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText("!");
    EXPECT_EQ(broadcasts.take(), QStringList{"changed"});
    platform::AttributedString expected = text;
    // Typed text takes on the attributes of the character before it, so the exclamation mark
    // becomes part of the link.
    expected.append("!", text.attributesAtIndex(text.length() - 1));
    // Reading the styled text straight after typing already includes the new character, without
    // waiting for a pause.
    EXPECT_EQ(plugin.styledText()->attributedString(), expected);

    // Making the first word bold gives it a bold font and keeps its markup.
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // Merging sets the weight and leaves the other properties of the format alone. Replacing the
    // format would drop what carries the markup attribute.
    cursor.mergeCharFormat(bold);
    const platform::AttributedString edited = plugin.styledText()->attributedString();
    const QVariantMap first = edited.attributesAtIndex(0);
    EXPECT_TRUE(first.value(platform::kFontAttributeName).value<platform::Font>().bold);
    EXPECT_EQ(first.value(kQMTextViewMarkupDirectivesAttributeName), text.attribute(kQMTextViewMarkupDirectivesAttributeName, 0));
    // Position 7 starts the next run and lies outside the selection, so it has to be untouched.
    EXPECT_EQ(edited.attributesAtIndex(7), text.attributesAtIndex(7));
}

// Text without attachments is handed to the exporter as HTML in memory, the same
// HTML the package of the folder route holds; text with attachments, and an HTML
// page, still come as a package with their files.
TEST_F(Prosepane, OnlyTextWithFilesIsRenderedThroughAFolder)
{
    const QMExportParameters parameters(QVariantMap{{QMExportParameterKeys::kMode, "export"}, {QMExportParameterKeys::kFilesFolderName, "files"}});
    const platform::TextAttachment picture{platform::FileWrapper::regularFile(qmtest::pngBytes(8, 8), "fern.png")};
    platform::AttributedString withPicture = sampleText();
    // An attachment is a placeholder character in the text whose attribute holds the file; without
    // the attribute there would be nothing to export.
    withPicture.append(QString(QChar(platform::kAttachmentCharacter)),
                       {{platform::kAttachmentAttributeName, QVariant::fromValue(picture)}});
    platform::AttributedString listed;
    listed.append("one\ntwo\n", qmtest::styles::list({"{disc}"}));

    // The empty text is included because it must give an empty page's HTML as a string, not count
    // as missing.
    for (const platform::AttributedString &text : {sampleText(), listed, platform::AttributedString()}) {
        SCOPED_TRACE(text.string().toStdString());
        QMStyledPlugin plugin;
        plugin.setEditedText(text);
        // No value tells the exporter that no folder is needed; the HTML then comes from
        // contentHTML(). The two calls complement each other: where one gives a result, the other
        // gives none.
        EXPECT_EQ(plugin.renderForPage(parameters), std::nullopt);
        const FHHTMLPackagePtr package = QMHTMLRenderingSupport::renderWithPage(text, nullptr, parameters);
        ASSERT_TRUE(package);
        const QVariant html = plugin.contentHTML(parameters.dictionary());
        // Checked before the conversion, because toString() on an invalid variant gives an empty
        // string and could match by accident for the empty text.
        ASSERT_EQ(html.metaType().id(), QMetaType::QString);
        EXPECT_EQ(html.toString(), package->HTMLForMainResource());
    }

    QMStyledPlugin plugin;
    plugin.setEditedText(withPicture);
    const std::optional<FHHTMLPackagePtr> rendered = plugin.renderForPage(parameters);
    ASSERT_TRUE(rendered && *rendered);
    EXPECT_EQ((*rendered)->subresourcesFullPathFilenames().size(), 1);
    EXPECT_NE((*rendered)->HTMLForMainResource().value_or(QString()).indexOf("<img"), -1);
    // The content is in the package, so the in-memory route has to stay out of it.
    EXPECT_FALSE(plugin.contentHTML(parameters.dictionary()).isValid());

    // Feeds the rendered package back as the page's own body. An HTML page takes the folder route
    // and comes through with its main document unchanged.
    plugin.setProsepane(QMStyledText::styledTextWithHTMLPackage(*rendered));
    const std::optional<FHHTMLPackagePtr> page = plugin.renderForPage(parameters);
    ASSERT_TRUE(page && *page);
    EXPECT_EQ((*page)->HTMLForMainResource(), (*rendered)->HTMLForMainResource());
    EXPECT_FALSE(plugin.contentHTML(parameters.dictionary()).isValid());
}

// Export asks whether the page needs a folder, then for its HTML: the text read for
// the first call serves the second only while the page still holds that text.
TEST_F(Prosepane, ContentIsTheTextHeldWhenItIsAskedFor)
{
    const QMExportParameters parameters(QVariantMap{{QMExportParameterKeys::kMode, "export"}, {QMExportParameterKeys::kFilesFolderName, "files"}});
    // The expected HTML is rendered straight from the text, past the plug-in, so nothing the
    // plug-in keeps between calls can influence it.
    auto html = [&](const platform::AttributedString &text) {
        return QMHTMLRenderingSupport::renderWithPage(text, nullptr, parameters)->HTMLForMainResource();
    };
    QMStyledPlugin plugin;
    const QString body = frozen(QMStyledText::styledTextWithAttributedString(sampleText()), dir.path() + "/Body.as");
    // The text comes from a body file this time, so the first export call is what has to read it.
    plugin.readVavaruvoFilling({}, {{"Body.as", body}});
    EXPECT_EQ(plugin.renderForPage(parameters), std::nullopt);
    EXPECT_EQ(plugin.contentHTML(parameters.dictionary()).toString(), html(sampleText()));

    const platform::AttributedString typed("Typed after the first call");
    // Leaves the sample text read for this call behind. The edit that follows must make it
    // invalid, or the export would contain the old text.
    EXPECT_EQ(plugin.renderForPage(parameters), std::nullopt);
    plugin.setEditedText(typed);
    EXPECT_EQ(plugin.contentHTML(parameters.dictionary()).toString(), html(typed));
    // Asked alone, the HTML still comes from the text.
    EXPECT_EQ(plugin.contentHTML(parameters.dictionary()).toString(), html(typed));
}

// Typing announces each keystroke once and converts nothing; the text is converted
// when typing pauses, or before a save or an export reads it.
TEST_F(Prosepane, TypingIsConvertedOnPauseAndBeforeItIsRead)
{
    QMStyledPlugin plugin;
    plugin.setEditedText(sampleText());
    auto *editor = qobject_cast<QMStyledPageEditor *>(plugin.userInteractionAndEditingView());
    ASSERT_TRUE(editor);
    // Created after setEditedText() and the editor, so their broadcasts do not count.
    Broadcasts broadcasts(plugin);
    QTextCursor cursor(editor->textEdit()->document());
    cursor.movePosition(QTextCursor::End);
    for (const char *key : {"a", "b", "c"})
        cursor.insertText(QString::fromLatin1(key));
    EXPECT_EQ(broadcasts.take(), (QStringList{"changed", "changed", "changed"}));
    EXPECT_TRUE(editor->hasPendingText());

    platform::AttributedString expected = sampleText();
    // The sample ends in a link, so the typed letters carry the link's attributes.
    expected.append("abc", expected.attributesAtIndex(expected.length() - 1));
    // Waits for the pause itself. Asking for styledText() here would convert the text early and
    // leave the pause untested, which is why the model is read directly below.
    EXPECT_TRUE(qmtest::waitUntil([&] { return !editor->hasPendingText(); }));
    EXPECT_EQ(plugin.model().edited, expected);
    // The keystrokes were announced as they came; converting them later changes nothing for
    // observers and stays silent.
    EXPECT_TRUE(broadcasts.take().isEmpty());

    cursor.insertText("d");
    // Converts at once, without waiting for the pause. A save or an export goes this way when
    // typing has just ended.
    plugin.commitPendingEdits();
    EXPECT_FALSE(editor->hasPendingText());
    expected.append("d", expected.attributesAtIndex(expected.length() - 1));
    EXPECT_EQ(plugin.model().edited, expected);
}

TEST_F(Prosepane, LinkButtonsFollowTheSelectionAndApplyLinks)
{
    auto alerts = std::make_shared<platform::ScriptedAlertPresenter>(std::vector<int>{0});
    // The presenter is shared by the process, so the previous one is put back at the end of the
    // test.
    const auto previous = platform::AlertPresenter::setCurrent(alerts);
    QMStyledPlugin plugin;
    plugin.setEditedText(sampleText());
    auto *editor = qobject_cast<QMStyledPageEditor *>(plugin.userInteractionAndEditingView());
    ASSERT_TRUE(editor);
    QToolButton add, remove;
    plugin.setAddAndRemoveLinkButtons(&add, &remove);
    QMTextView &view = *editor->textEdit();
    EXPECT_FALSE(add.isEnabled());

    // No selection (the command's shortcut still reaches it): the alert, and no panel.
    QList<QMLink> requested;
    // Collects the requests in place of a panel, so the test can see which link the panel would
    // open with and answer for it.
    QObject::connect(&plugin, &QMTextViewPluginClient::linkPanelRequested, [&](const QMLink &link) { requested.append(link); });
    // Called directly because the button is disabled without a selection, and a click on it would
    // do nothing.
    plugin.onAddLink();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].title, "Apply Link");
    EXPECT_EQ(alerts->shown()[0].message, "Please select some text before applying a link.");
    EXPECT_TRUE(requested.isEmpty());

    QTextCursor cursor = view.textCursor();
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    // Remove is enabled by the selection as such: the selected "Plain" has no link yet.
    EXPECT_TRUE(add.isEnabled() && remove.isEnabled());
    // The click remembers positions 0 to 5 and asks for the panel; the link itself is applied
    // later by panelCompletedWithLink().
    add.click();
    ASSERT_EQ(requested.size(), 1);
    QMLink link("http://fern/", false);
    link.setName("Fern");
    // The panel's result lands on the remembered range, whatever is selected now.
    cursor.setPosition(1);
    view.setTextCursor(cursor);
    EXPECT_FALSE(add.isEnabled() || remove.isEnabled());
    Broadcasts broadcasts(plugin);
    plugin.panelCompletedWithLink(link);
    EXPECT_TRUE(broadcasts.take().contains("changed"));
    platform::AttributedString text = plugin.styledText()->attributedString();
    // Position 4 is the last letter of the remembered range and 5 the first character after it, so
    // the pair fixes the end of the link. The link's name is stored beside it as a tool tip.
    EXPECT_EQ(text.attribute(platform::kLinkAttributeName, 4).value<QMLink>(), link);
    EXPECT_EQ(text.attribute(platform::kToolTipAttributeName, 0).toString(), "Fern");
    EXPECT_FALSE(text.attribute(platform::kLinkAttributeName, 5).isValid());

    // A click on a plain address asks for a new QMLink over the whole link.
    const int linked = int(view.toPlainText().indexOf("linked"));
    // "linked" starts at 16, so this clicks its third letter. The selection has to grow to the
    // whole word, so that the panel's result replaces the link and not a part of it.
    EXPECT_TRUE(plugin.clickedOnLink(linked + 2));
    ASSERT_EQ(requested.size(), 2);
    EXPECT_EQ(requested.last(), QMLink("http://example.org/", false));
    EXPECT_EQ(view.textCursor().selectedText(), "linked");
    // Position 6 is the space after "Plain,", outside both links, so the click is not taken.
    EXPECT_FALSE(plugin.clickedOnLink(0 + 6));
    platform::AlertPresenter::setCurrent(previous);
}

// As the run command does: the example site's home page opens in the editor, a
// word typed is announced, and saving (with the word still pending in
// the editor) keeps it.
TEST_F(Prosepane, TypedTextOfTheExampleSiteSurvivesASave)
{
    const QString site = dir.file("Example.qmsw");
    // Works on a copy, since saving would change the example in the source tree. The document is a
    // folder, hence the recursive copy.
    ASSERT_EQ(QProcess::execute("cp", {"-R", qmtest::sourcePath("examples/Example.qmsw"), site}), 0);
    platform::Error error;
    {
        MyDocument document;
        document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
        ASSERT_TRUE(document.readFromPath(site, &error)) << error.toString().toStdString();
        QMPage *home = document.pages().first().get();
        auto *plugin = dynamic_cast<QMStyledPlugin *>(home->plugin().get());
        ASSERT_TRUE(plugin);
        auto *editor = qobject_cast<QMStyledPageEditor *>(plugin->userInteractionAndEditingView());
        ASSERT_TRUE(editor);
        const QString shown = editor->textEdit()->toPlainText();
        EXPECT_FALSE(shown.isEmpty());
        Broadcasts broadcasts(*plugin);
        QTextCursor cursor(editor->textEdit()->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(" Tide tables.");
        EXPECT_EQ(broadcasts.take(), QStringList{"changed"});
        // The save has to meet unconverted text. If the editor had converted it by now, the test
        // would pass without showing that saving commits it.
        EXPECT_TRUE(editor->hasPendingText());
        ASSERT_TRUE(document.saveToPath(site, &error)) << error.toString().toStdString();
    }
    MyDocument reopened;
    reopened.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    ASSERT_TRUE(reopened.readFromPath(site, &error)) << error.toString().toStdString();
    auto *plugin = dynamic_cast<QMStyledPlugin *>(reopened.pages().first()->plugin().get());
    ASSERT_TRUE(plugin);
    EXPECT_TRUE(plugin->styledText()->attributedString().string().endsWith(" Tide tables."));
}

// A link made through the toolbar and the link panel on the example's home page
// survives File > Save and reopening; Cancel on a later panel changes nothing.
TEST_F(Prosepane, ALinkMadeThroughTheLinkPanelSurvivesASave)
{
    const QString site = dir.file("Example.qmsw");
    ASSERT_EQ(QProcess::execute("cp", {"-R", qmtest::sourcePath("examples/Example.qmsw"), site}), 0);
    platform::Error error;
    {
        MyDocument document;
        document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
        ASSERT_TRUE(document.readFromPath(site, &error)) << error.toString().toStdString();
        auto *plugin = dynamic_cast<QMStyledPlugin *>(document.pages().first()->plugin().get());
        ASSERT_TRUE(plugin);
        auto *editor = qobject_cast<QMStyledPageEditor *>(plugin->userInteractionAndEditingView());
        ASSERT_TRUE(editor);
        QMTextView &view = *editor->textEdit();
        QTextCursor cursor(view.document());
        cursor.setPosition(0);
        cursor.setPosition(4, QTextCursor::KeepAnchor);
        // Set on the view and not just on the document, because the link buttons follow the view's
        // selection.
        view.setTextCursor(cursor);
        QAbstractButton *add = editor->styledTextView()->addLinkButton();
        ASSERT_TRUE(add->isEnabled());
        add->click();
        QMLinkPanel *panel = editor->linkPanel();
        ASSERT_TRUE(panel && panel->isVisible());
        EXPECT_TRUE(panel->creatingLink());
        panel->urlField()->setText("www.fern.example");
        panel->onApply();
        EXPECT_FALSE(panel->isVisible());

        // A click on the new link shows it; Cancel after a change keeps it as it was.
        EXPECT_TRUE(plugin->clickedOnLink(1));
        EXPECT_EQ(panel->currentLink().href(), "http://www.fern.example");
        panel->urlField()->setText("http://elsewhere.example/");
        // Changes the target as well as the address, so that Cancel has two edits to discard.
        panel->setCurrentTargetIndex(QMLinkPanel::kNewWindow);
        panel->onCancel();
        ASSERT_TRUE(document.saveToPath(site, &error)) << error.toString().toStdString();
    }
    MyDocument reopened;
    reopened.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    ASSERT_TRUE(reopened.readFromPath(site, &error)) << error.toString().toStdString();
    auto *plugin = dynamic_cast<QMStyledPlugin *>(reopened.pages().first()->plugin().get());
    ASSERT_TRUE(plugin);
    const platform::AttributedString text = plugin->styledText()->attributedString();
    const QMLink link = text.attribute(platform::kLinkAttributeName, 0).value<QMLink>();
    EXPECT_EQ(link.href(), "http://www.fern.example");
    // The address alone would not show whether the new-window choice leaked through Cancel; the
    // relation is checked for that.
    EXPECT_NE(link.rel(), "external");
    // The link covered positions 0 to 3, so 3 still carries it and 4 does not.
    EXPECT_EQ(text.attribute(platform::kLinkAttributeName, 3).value<QMLink>(), link);
    EXPECT_FALSE(text.attribute(platform::kLinkAttributeName, 4).isValid());
}

}  // namespace
