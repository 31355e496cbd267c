// The window's export, publish and normalisation commands as the menus reach them
// (by slot name), on real documents with scripted alerts (offscreen).

#include "ShellTestSupport.h"

#include "PageTreeModel.h"
#include "QMAddPageSheetController.h"
#include "QMApplication.h"
#include "QMImageNormalisationSheet.h"

#include "FHVavaruvo.h"
#include "QMAbstractPlugin.h"
#include "QMHTMLHandleMenu.h"
#include "QMMediaAttributes.h"
#include "QMPluginProtocol.h"
#include "QMStyledText.h"
#include "QMTextAttachment.h"

#include "Platform/Bundle.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>
#include <QMenu>
#include <QPushButton>
#include <QBuffer>
#include <QImage>
#include <QTimer>
#include <atomic>

namespace {

// A page type that cannot normalise images.
class NotesTestPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    // The normalisation sheet lists this name, so the sheet test compares its one entry with
    // "Plain Notes".
    static std::optional<QString> pluginName() { return QStringLiteral("Plain Notes"); }
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<NotesTestPlugin>::shared(); }
};

// Drives the commands as a menu does. The alerts double inherited from ShellTest answers each
// question from a queue, so a test adds its answers before it starts the command that asks.
class WindowCommands : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        QMApplication::registerDefaults();
    }
    void TearDown() override
    {
        // The windows go before the base fixture takes down what it set up for them.
        windows.clear();
        ShellTest::TearDown();
    }
    // The fixture owns the window until TearDown. Each one sits behind a unique_ptr, so a returned
    // reference stays valid when a later call makes the vector grow.
    DocumentWindow &windowFor(MyDocument &document)
    {
        windows.push_back(std::make_unique<DocumentWindow>(document));
        return *windows.back();
    }
    // An export outlives the call that starts it. Both conditions are needed: the document must
    // have stopped being busy, and no completion action may still be pending.
    static bool idle(MyDocument &document)
    {
        return qmtest::waitUntil([&] { return !document.busy() && document.pendingExportCompletionActions() == 0; });
    }
    // Calls a slot by name through Qt's meta-object, which finds it only if it is invokable and
    // returns bool. If the lookup fails, the expectation reports the slot's name and the answer
    // stays false, so a misspelt name cannot pass for a refused command.
    static bool invoke(MyDocument &document, const char *slot)
    {
        bool answer = false;
        EXPECT_TRUE(QMetaObject::invokeMethod(&document, slot, Q_RETURN_ARG(bool, answer))) << slot;
        return answer;
    }
    size_t alertCount() const { return alerts->shown().size(); }
    std::vector<std::unique_ptr<DocumentWindow>> windows;
};

TEST_F(WindowCommands, ExportNeedsAUsableDefaultFolderAndSaysWhy)
{
    auto document = openExample();
    windowFor(*document);
    const QString file = dir.file("a-file");
    ASSERT_TRUE(qmtest::writeFile(file, "not a folder"));
    const QString missing = dir.file("gone");
    // One row for each way the default can be unusable: not set, nothing at the path, and a
    // regular file at the path. The messages are localisation keys with the quoted path between
    // them, because the strings answer their keys in this test.
    const struct {
        QString destination;
        QString message;
    } cases[] = {
        {QString(), "SetDefaultExport"},
        {missing, QStringLiteral("TheFolderAt \"%1\" SwitchToSiteSetup").arg(missing)},
        {file, QStringLiteral("TheObjectAt \"%1\" SwitchToSiteSetup").arg(file)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        document->model().setSiteDefaultExportDestination(c.destination);
        // The list of shown alerts keeps growing through the loop, so each case measures its own
        // increase. With one alert per case, the third goes from 2 to 3 if the list began empty.
        const size_t before = alertCount();
        EXPECT_FALSE(invoke(*document, "exportCommand"));
        // The one alert, before any other question.
        ASSERT_EQ(alertCount(), before + 1);
        EXPECT_EQ(alerts->shown().back().title, "DefaultExportDestination");
        EXPECT_EQ(alerts->shown().back().message, c.message);
        EXPECT_FALSE(document->busy());
    }
    // A refusal must leave the disk alone: the missing folder is not created on the way, and the
    // file that stands where a folder should be keeps its content.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(qmtest::readFile(file), "not a folder");
}

TEST_F(WindowCommands, ExportWritesThePagesAtTheirSitePathsAndAPressDuringTheRunChangesNothing)
{
    auto document = newSite({"QMStyledPlugin", "QMStyledPlugin"});
    windowFor(*document);
    const QString destination = dir.file("export");
    QDir().mkpath(destination);
    document->model().setSiteDefaultExportDestination(destination);
    document->markAllPagesAsChanged(true);  // never saved: the question with "DontSave"
    // A counter and not a flag, so that a second run started by the second press would show up as
    // 2. It is declared before the token, whose observer refers to it, and is therefore destroyed
    // after it.
    std::atomic<int> ended{0};
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("com.fernhollow.quillmere.export.site.end"), {}, [&](const platform::Notification &) { ++ended; });

    alerts->addAnswer(1);  // "DontSave"
    ASSERT_TRUE(invoke(*document, "exportCommand"));
    ASSERT_FALSE(alerts->shown().empty());
    EXPECT_EQ(alerts->shown().back().message, "HasNotBeenSaved");
    // The command has returned true, yet the export is still running. The second press below
    // depends on this overlap, so nothing that runs the event loop may come in between.
    ASSERT_TRUE(document->busy());
    // Pressed again meanwhile: refused at once, no question, no second run.
    const size_t before = alertCount();
    EXPECT_FALSE(invoke(*document, "exportCommand"));
    ASSERT_EQ(alertCount(), before + 1);
    EXPECT_EQ(alerts->shown().back().title, "Site Export Error");
    EXPECT_EQ(alerts->shown().back().message, "An export is already in progress. Please wait until it is complete.");

    ASSERT_TRUE(idle(*document));
    // The end notification is waited for separately, as the document being idle does not by itself
    // prove that the observer has been called. Only then is the exact count checked.
    ASSERT_TRUE(qmtest::waitUntil([&] { return ended.load() > 0; }));
    EXPECT_EQ(ended.load(), 1);
    EXPECT_TRUE(QFileInfo::exists(destination + "/.qmmanifest.plist"));
    for (const QMPagePtr &page : document->allPages()) {
        SCOPED_TRACE(page->title().toStdString());
        // An external page has no exported file to look for, but its changed mark is checked below
        // like that of the others.
        if (!page->isExternalPage()) {
            EXPECT_TRUE(QFileInfo::exists(document->pageLocationInDefaultExportLocation(page.get())))
                << document->pageLocationInDefaultExportLocation(page.get()).toStdString();
        }
        EXPECT_FALSE(page->attributes()->changed());
    }
    // The refusal of the second press was the last alert, so the first run ended without a message
    // of its own.
    EXPECT_EQ(alertCount(), before + 1);
}

// The real save panel: its box is what keeps the chosen folder as the default.
TEST_F(WindowCommands, TheExportAllPanelKeepsTheFolderAsDefaultOnlyWithItsBoxTicked)
{
    auto document = newSite({"QMStyledPlugin", "QMStyledPlugin"});
    document->setDocumentPath(dir.file("Site.qmsw"));  // as if saved: no question first
    DocumentWindow &window = windowFor(*document);
    // The pages must count as changed while the document itself counts as unedited. Marking comes
    // first, so that any edit it records is wiped by clearing the change count.
    document->markAllPagesAsChanged(true);
    document->clearChangeCount();
    const QString earlier = dir.file("exports/earlier");
    QDir().mkpath(earlier);
    document->model().setSiteDefaultExportDestination(earlier);
    // The unticked round must come first: the second round then sees whether the panel still
    // proposes "earlier" or has wrongly taken over "unticked".
    for (const bool tick : {false, true}) {
        SCOPED_TRACE(tick);
        const QString chosen = dir.file(tick ? "exports/ticked" : "exports/unticked");
        QString startedIn, proposed;
        // The command blocks while the panel is open, so the panel has to be operated from inside
        // its event loop. The timer is set beforehand and fires once that loop runs.
        QTimer::singleShot(0, &window, [&] {
            auto *panel = window.findChild<QFileDialog *>(QStringLiteral("exportPanel"));
            ASSERT_TRUE(panel);
            startedIn = panel->directory().absolutePath();
            // This is the object name that Qt's own file dialog gives its name field; a native
            // platform dialog would have no such child.
            proposed = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            auto *box = panel->findChild<QCheckBox *>(QStringLiteral("useAsDefaultExportFolder"));
            ASSERT_TRUE(box);
            box->setChecked(tick);
            panel->selectFile(chosen);
            // QFileDialog declares accept() as protected, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(panel, "accept");
        });
        ASSERT_TRUE(invoke(*document, "exportAllToFolder"));
        ASSERT_TRUE(idle(*document));
        // The default folder is split in two: for "exports/earlier" the panel opens in "exports"
        // and proposes "earlier" as the name.
        EXPECT_EQ(startedIn, dir.file("exports"));
        EXPECT_EQ(proposed, "earlier");  // the unticked choice did not become the default
        QStringList said;
        for (const platform::Alert &alert : alerts->shown())
            said << alert.title + ": " + alert.message;
        EXPECT_TRUE(QFileInfo::exists(chosen + "/.qmmanifest.plist"))
            << said.join("\n").toStdString() << "\n" << QDir(dir.file("exports")).entryList().join(" ").toStdString();
        EXPECT_EQ(document->siteDefaultExportDestination(), tick ? chosen : earlier);
        // An export clears the changed marks of the pages, so they are set again to give the next
        // round the same start.
        document->markAllPagesAsChanged(true);
        document->clearChangeCount();
    }
}

TEST_F(WindowCommands, TheNormalisationSheetListsEachTypeThatCannotOnceAndNormalisesOnItsButton)
{
    // The class must be registered before newSite() can make pages from the name
    // "NotesTestPlugin".
    QMPluginClassOf<NotesTestPlugin>::registerClass();
    // The first site has two pages of the unsupported type, which must give one entry and not two.
    // The second has none, so the list must be empty and hidden.
    for (const QStringList &classes : {QStringList{"QMStyledPlugin", "NotesTestPlugin", "QMReelshelfPlugin", "NotesTestPlugin"},
                                       QStringList{"QMStyledPlugin", "QMReelshelfPlugin"}}) {
        SCOPED_TRACE(classes.join(" ").toStdString());
        auto document = newSite(classes);
        DocumentWindow &window = windowFor(*document);
        ASSERT_TRUE(QMetaObject::invokeMethod(&window, "performNormaliseImages"));
        QMImageNormalisationSheet *sheet = window.imageNormalisationSheet();
        ASSERT_TRUE(sheet && sheet->isVisible());
        const bool unsupported = classes.contains("NotesTestPlugin");
        EXPECT_EQ(sheet->unsupportedPluginsBox()->count(), unsupported ? 1 : 0);
        // isVisibleTo() asks whether the box itself is hidden within the sheet, whatever the state
        // of the windows above it.
        EXPECT_EQ(sheet->unsupportedPluginsBox()->isVisibleTo(sheet), unsupported);
        if (unsupported) {
            EXPECT_EQ(sheet->unsupportedPluginsBox()->itemText(0), "Plain Notes");
            EXPECT_EQ(sheet->unsupportedPluginsBox()->currentIndex(), 0);
        }
        EXPECT_EQ(sheet->unsupportedPluginsInformation()->text(),
                  unsupported ? "NormalisingImagesUnsupportedPlugins" : "NormalisingImagesAllPluginsSupported");
        EXPECT_EQ(sheet->defaultButton()->text(), "NormalisingImagesDefaultButtonTextForNormalise");
        EXPECT_TRUE(sheet->informationText()->text().isEmpty());

        // One button has two roles. The first click normalises before it returns, which is why the
        // document is already idle on the next lines, and turns the button into OK while the sheet
        // stays open.
        sheet->defaultButton()->click();
        EXPECT_TRUE(sheet->normalised());
        EXPECT_FALSE(document->normalisingImages());
        EXPECT_EQ(sheet->defaultButton()->text(), "NormalisingImagesDefaultButtonTextForOK");
        // With strings answering their keys, the format string has no place for a number, so the
        // count of images cannot be checked here. The large document test below reads the real
        // text for that.
        EXPECT_EQ(sheet->informationText()->text(), "NormalisingImagesFinishedFormatString");
        EXPECT_TRUE(sheet->isVisible());
        sheet->defaultButton()->click();  // now OK: ends the sheet, normalises nothing more
        EXPECT_FALSE(sheet->isVisible());

        // Opened again it starts before normalising; Cancel ends it.
        window.performNormaliseImages();
        // The window keeps one sheet and shows it again, so the pointer from the first opening
        // still holds and the finished state must have been reset.
        EXPECT_FALSE(sheet->normalised());
        sheet->cancelButton()->click();
        EXPECT_FALSE(sheet->isVisible());
    }
}

// An old single-file document of a few kilobytes counts as large once the memory
// size is made small: answering "Normalise" opens the sheet, whose button shrinks
// the JPEG that a styled page shows at half its size.
TEST_F(WindowCommands, NormaliseOnTheLargeDocumentAlertOpensTheSheetWhichShrinksTheOversizedJPEG)
{
    QImage photo(240, 160, QImage::Format_RGB32);
    // A busy pattern compresses badly, so the JPEG is big enough for its shrinking to show in the
    // document's size. The pixel at x 10, y 20, for example, gets red 330 % 256 = 74, green 200
    // and blue 310 % 256 = 54.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x * 31) % 256));
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    ASSERT_TRUE(photo.save(&jpeg, "JPG", 95));
    QMTextAttachment attachment(platform::FileWrapper::regularFile(jpeg.data(), QStringLiteral("Photo.jpg")));
    // Half scale shows the 240 by 160 photo at 120 by 80, a quarter of its pixels. That surplus is
    // what normalising can remove.
    attachment.setMediaAttribute(QMMediaAttributes::kScale, 0.5);
    platform::AttributedString text;
    text.append(QStringLiteral("The harbour: "), {});
    // U+FFFC is the object replacement character: the text needs one real character to carry the
    // attachment attribute.
    text.append(QString(QChar(0xFFFC)), {{platform::kAttachmentAttributeName, QVariant::fromValue(attachment)}});
    const QString body = dir.file("Body.as");
    platform::Error error;
    ASSERT_TRUE(QMStyledText::styledTextWithAttributedString(text)->freezeToPath(body, true, &error))
        << error.toString().toStdString();
    // The page's data is built by hand: the frozen text is filed under "Body.as", and the plug-in
    // then makes its page from it.
    const FHVavaruvoPtr sandwich = FHVavaruvo::vavaruvoWithType(QStringLiteral("Quillmere Styled Text Page Data"));
    sandwich->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary({}, {{QStringLiteral("Body.as"), body}}, {}), 0);
    const QMPluginClass *styled = QMPluginClass::pluginClassNamed(QStringLiteral("QMStyledPlugin"));
    ASSERT_TRUE(styled);
    auto source = newSite({});
    QMPagePtr page = QMPage::withPlugin(styled->createWithVavaruvo(sandwich), source.get());
    page->setUniqueID(QStringLiteral("harbour"));
    page->setTitle(QStringLiteral("Harbour"));
    ASSERT_TRUE(source->addPage(page, nullptr));
    // Kept for two uses: it is the old single-file document to be read, and its size is what the
    // normalised document is measured against.
    const QByteArray before = source->saveDocumentData();
    const QString path = dir.file("Large.qm");
    ASSERT_TRUE(qmtest::writeFile(path, before));
    // Shows that the document is small in itself, so the alert can only come from the altered
    // memory size.
    ASSERT_LT(before.size(), 64 * 1024);

    MyDocument::setPhysicalMemoryProvider([] { return qint64(-250); });  // a threshold of 0 bytes
    auto document = std::make_unique<MyDocument>();
    document->setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    const bool read = document->readOldDocumentFromPath(path, &error);
    // The provider is shared by all documents, so it is put back before the assertion below can
    // leave the test.
    MyDocument::setPhysicalMemoryProvider(nullptr);
    ASSERT_TRUE(read) << error.toString().toStdString();
    const size_t shownAfterReading = alerts->shown().size();
    DocumentWindow &window = windowFor(*document);  // answers the alert queued by the read
    // The alert comes up while the wait below runs the event loop, so an answer added here is
    // still in time.
    alerts->addAnswer(0);                           // "Normalise"
    ASSERT_TRUE(qmtest::waitUntil([&] { return window.imageNormalisationSheet()->isVisible(); }))
        << shownAfterReading << " alerts while reading, " << alerts->shown().size() << " in all";
    EXPECT_EQ(alerts->shown().back().title, "LargeDocumentAlertTitle");
    QMImageNormalisationSheet *sheet = window.imageNormalisationSheet();
    EXPECT_EQ(sheet->unsupportedPluginsBox()->count(), 0);

    // The real text is needed from here on, because only it contains the number of images.
    platform::Bundle::setLocalizedStringsAnswerKeys(false);
    sheet->defaultButton()->click();
    EXPECT_EQ(sheet->informationText()->text(), "Finished: 1 images normalised.");
    const QByteArray after = document->saveDocumentData();
    // The saved document must lose more than half the JPEG's size. If the photo took 20000 bytes,
    // the document would have to become over 10000 bytes smaller.
    EXPECT_LT(after.size(), before.size() - jpeg.size() / 2) << before.size() << " -> " << after.size();
    // Nothing more to shrink.
    EXPECT_EQ(document->normaliseImages(), 0u);
}

// A viewer of "text/html" installed in a data folder of XDG_DATA_DIRS (read by GIO
// when first asked, so set before): the preview menu lists it once, and it is
// started with the page exported alone as "index.html", as a URI.
TEST_F(WindowCommands, PreviewListsTheViewerOfTheDataFoldersOnceAndStartsItWithTheExportedPage)
{
    const QString data = dir.file("data");
    const QString applications = data + "/applications";
    ASSERT_TRUE(QDir().mkpath(applications));
    // The script writes the number of its arguments and then each argument on its own line. It
    // writes to a temporary name and renames at the end, so the test, which waits for the final
    // name, never reads a half-written file.
    const QString script = dir.file("record-argument");
    const QString recorded = dir.file("argument");
    ASSERT_TRUE(qmtest::writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                                              .arg(recorded).toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString desktop = applications + "/qm-data-dirs-viewer.desktop";
    ASSERT_TRUE(qmtest::writeFile(desktop, QStringLiteral("[Desktop Entry]\nType=Application\nName=QM Data Dirs Viewer\n"
                                                          "MimeType=text/html;\nExec=%1 %u\n").arg(script).toUtf8()));
    // GIO looks up the handlers of a type in this cache, so the desktop entry alone would not be
    // enough to tie it to "text/html".
    ASSERT_TRUE(qmtest::writeFile(applications + "/mimeinfo.cache", "[MIME Cache]\ntext/html=qm-data-dirs-viewer.desktop;\n"));
    // The test's folder goes in front and the earlier value stays behind it. If the variable was
    // unset, the standard default is written out, as setting it would otherwise hide the system's
    // folders.
    qputenv("XDG_DATA_DIRS", (data + ":" + qEnvironmentVariable("XDG_DATA_DIRS", "/usr/local/share:/usr/share")).toUtf8());

    auto document = openExample();
    windowFor(*document);
    QMPage *page = document->pageForUniqueID(QStringLiteral("lighthouse"));
    ASSERT_TRUE(page);
    QList<QAction *> viewers;
    QMenu *menu = QMHTMLHandleMenu::htmlHandlersMenu(QVariant::fromValue(static_cast<QObject *>(page)), document.get(),
                                                     [&](QAction *item) {
                                                         // Each item carries a map with its page and the URL
                                                         // of the viewer's desktop file, which is passed on
                                                         // as a local path.
                                                         const QVariantMap chosen = item->data().toMap();
                                                         document->previewPageInExternalHandler(
                                                             qobject_cast<QMPage *>(chosen.value("page").value<QObject *>()),
                                                             chosen.value("handler").toUrl().toLocalFile());
                                                     });
    ASSERT_TRUE(menu);
    for (QAction *item : menu->actions())
        if (item->text() == "QM Data Dirs Viewer")
            viewers.append(item);
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers.first()->data().toMap().value("handler").toUrl(), QUrl::fromLocalFile(desktop));

    viewers.first()->trigger();
    ASSERT_TRUE(idle(*document));
    // The viewer is a process of its own and may still be running when the document is idle, so
    // its record is waited for as well.
    ASSERT_TRUE(qmtest::waitUntil([&] { return QFileInfo::exists(recorded); }));
    // The path is compared as text below, so doubled separators and the like are removed first.
    const QString exported = QDir::cleanPath(document->previewDirectory() + "index.html");
    EXPECT_TRUE(QFileInfo::exists(exported));
    // One argument naming the file: GIO hands the page's URI over, and gives a "%u"
    // application a local file's path.
    const QStringList lines = QString::fromUtf8(qmtest::readFile(recorded)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "1");
    // fromUserInput() accepts a plain path as well as a file URI, so the check holds for either
    // form.
    EXPECT_EQ(QUrl::fromUserInput(lines[1]).toLocalFile(), exported);
}

// Add Page through the sheet: the styled-text type chosen and confirmed gives the
// row "UntitledPage", selected, with its editor in the plug-in area.
TEST_F(WindowCommands, AddPageWithTheStyledTextTypeAddsTheSelectedUntitledPageWithItsEditor)
{
    auto document = newSite({});
    DocumentWindow &window = windowFor(*document);
    window.show();
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "displayAddPageSheet", Q_ARG(bool, false)));
    QMAddPageSheetController *sheet = window.addPageSheetController();
    ASSERT_TRUE(sheet->window()->isVisible());
    int row = -1;
    // The type is found by class name because its place in the list depends on which plug-ins are
    // registered. If it is absent, row stays -1 and the assertion stops the test.
    for (int i = 0; i < sheet->shownItems().size(); ++i)
        if (sheet->shownItems()[i].plugin().factory()->className() == "QMStyledPlugin")
            row = i;
    ASSERT_GE(row, 0);
    // ClearAndSelect replaces whatever the sheet had selected on opening, so exactly this type is
    // confirmed.
    sheet->imageBrowserView()->selectionModel()->select(sheet->imageBrowserView()->model()->index(row, 0),
                                                        QItemSelectionModel::ClearAndSelect);
    sheet->okButton()->click();
    ASSERT_EQ(document->pages().size(), 1);
    QMPage *page = document->pages().first().get();
    EXPECT_EQ(page->title(), "UntitledPage");
    EXPECT_EQ(window.shownPage(), page);
    const QModelIndexList rows = window.pageTable()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    // The table's selection is translated back into a page through the tree model, which proves
    // that the selected row belongs to the new page.
    EXPECT_EQ(window.pageTreeModel()->pageAt(rows.first()), page);
    ASSERT_TRUE(page->view());
    EXPECT_EQ(page->view()->parentWidget(), window.pluginArea());
    EXPECT_TRUE(page->view()->isVisible());
}

}  // namespace

#include "WindowCommandsTest.moc"
