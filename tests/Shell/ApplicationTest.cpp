// The application object's headless parts: defaults and start-up tags, files
// handed over, the services, the window's menus, the open-files limit, and
// revert and close through a real window.

#include "ShellTestSupport.h"

#include "PageTreeModel.h"
#include "QMApplication.h"

#include "FHPagedObject.h"
#include "QMAbstractPlugin.h"
#include "QMDocumentController.h"
#include "QMThemeInstaller.h"

#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTimer>
#include <QPointer>
#include <QUndoCommand>
#include <QSplitter>
#include <QTreeView>
#include <QUrl>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The first test writes, removes and reads this key itself, so that a missing tag and a stored 0
// can be told apart.
const QString kTagKey = QStringLiteral("AppStartBehaviourTag");

// Add-ons go into the user folder of the test program; each test takes its own out.
class ApplicationTest : public ShellTest {
protected:
    // Also runs when an ASSERT has ended the test early. The names are the ones this file's tests
    // install under; a test that installs under another name must add it here, or the add-on stays
    // in the user folder and a later install of the same theme fails because the name is taken.
    void TearDown() override
    {
        // With -f a path that does not exist is no error, so tests that install nothing need no
        // case of their own.
        for (const QString &installed :
             {QMThemeInstaller::applicationSupportFolder() + QStringLiteral("/MY THEME.QMTHEME"),
              QMThemeInstaller::pathToUserPlugins() + QStringLiteral("/Tester.qmplugin"),
              QMThemeInstaller::pathToThemeVariations() + QStringLiteral("/Dusk.qmstyle"),
              QMThemeInstaller::pathToSnippets() + QStringLiteral("/Footer.qmsnippet")})
            QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), installed});
        ShellTest::TearDown();
    }

    // Copies a file or a whole folder under a chosen name, so a test can alter or delete the copy
    // and the source stays as it was. The name matters: the success alerts show it without its
    // extension. A failed copy is recorded, but the path is still returned and the test runs on.
    QString copyOf(const QString &source, const QString &name)
    {
        const QString copy = dir.file(name);
        EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), source, copy}), 0);
        return copy;
    }

    // Documents get an interface without a window by default. Tests that need windows call
    // DocumentWindow::followController before the first document is made or opened.
    QMDocumentController controller{[] { return std::make_shared<MyDocumentHeadlessUserInterface>(); }};
};

// Below its page: a frozen data value as "logo", a plain text as "title".
class ResourceTestPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<ResourceTestPlugin>::shared(); }
    // The last step of a web resource path ends here with the component after the page's ID. An
    // invalid QVariant means there is no such object.
    QVariant objectForPathComponent(const QString &component) const override
    {
        // The wrapper marks the bytes as data that may be served; the text below is found just as
        // well, but is not served.
        if (component == QLatin1String("logo"))
            return QVariant::fromValue(FHFrozenData::pagedObjectWithObject(QByteArray("logo bytes")));
        if (component == QLatin1String("title"))
            return QStringLiteral("A title");
        return QVariant();
    }
};

// Folds each alert into one line, so a single comparison checks the number, the order and the
// wording of all alerts.
QStringList titles(const std::vector<platform::Alert> &alerts)
{
    QStringList result;
    for (const platform::Alert &alert : alerts)
        result.append(alert.title + QStringLiteral(" | ") + alert.message);
    return result;
}

}  // namespace

TEST_F(ApplicationTest, DefaultsAreRegisteredAndAStoredZeroTagBecomesFour)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    struct Case {
        // An invalid QVariant stands for no stored tag at all, which is a different case from a
        // stored 0.
        QVariant storedTag;
        QString legacy;
        int expected;
    };
    // The registered 4 wins over every legacy string; a stored tag other than 0 is kept.
    const Case cases[] = {
        {QVariant(), QString(), 4},
        {qint64(0), QString(), 4},
        {qint64(0), QStringLiteral("Open Untitled document"), 4},
        {QVariant(), QStringLiteral("Choose existing document"), 4},
        {qint64(1), QStringLiteral("Open last document"), 1},
        {qint64(2), QString(), 2},
        {qint64(3), QString(), 3},
    };
    // Each case sets or removes both keys first, so nothing is left over from the case before.
    // Example: with 0 stored and "Open Untitled document" as the legacy text, the answer is 4 and
    // the store then holds 4; with 1 stored, the answer stays 1 whatever the legacy text says.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storedTag.toString().toStdString() + " " + c.legacy.toStdString());
        if (c.storedTag.isValid())
            defaults.setObject(c.storedTag, kTagKey);
        else
            defaults.removeObjectForKey(kTagKey);
        if (c.legacy.isEmpty())
            defaults.removeObjectForKey(QStringLiteral("AppStartBehaviour"));
        else
            defaults.setObject(c.legacy, QStringLiteral("AppStartBehaviour"));
        QMApplication::registerDefaults();
        EXPECT_EQ(QMApplication::openBehaviourTag(), c.expected);
        // A stored 0 is replaced in the store itself, not only answered as 4.
        if (c.storedTag.isValid() && c.storedTag.toLongLong() == 0) {
            // A stored value hides a registered one, so a 0 left in the store would be read here
            // instead of 4.
            EXPECT_EQ(defaults.objectForKey(kTagKey).toLongLong(), 4);
        }
    }
    // Both keys go again, so the last case's tag 3 does not reach later tests.
    defaults.removeObjectForKey(kTagKey);
    defaults.removeObjectForKey(QStringLiteral("AppStartBehaviour"));

    for (const auto &[key, value] :
         {std::pair{"PurgeTemporaryFilesOnStartAndQuit", QVariant(true)}, std::pair{"DisableThemeAnimation", QVariant(false)},
          std::pair{"WarnOnLargeDocuments", QVariant(true)}, std::pair{"ClearChangedOnExporting", QVariant(true)},
          std::pair{"MergeFolders", QVariant(false)}, std::pair{"OptimisePublishing", QVariant(true)},
          std::pair{"ConsolidateCommonFiles", QVariant(true)}, std::pair{"ShowNewsWindow", QVariant(true)},
          std::pair{"BigIconsInSourceList", QVariant(true)}, std::pair{"ThemeZoomValue", QVariant(0.8)}})
        EXPECT_EQ(defaults.objectForKey(QString::fromLatin1(key)), value) << key;

    // Text gives the number 1 or 0, not a bool. A value that is not text, such as 5, gives an
    // invalid QVariant and does not count as "not empty".
    EXPECT_EQ(QMApplication::notEmptyTransformer(QStringLiteral("x")), QVariant(qint64(1)));
    EXPECT_EQ(QMApplication::notEmptyTransformer(QString()), QVariant(qint64(0)));
    EXPECT_FALSE(QMApplication::notEmptyTransformer(qint64(5)).isValid());
}

// One open document counts the updates while add-ons are handed over one by one. The expected
// texts are the keys of the localised strings, with the add-on's name between them; the next test
// switches to the real wording.
TEST_F(ApplicationTest, AddOnsHandedOverInstallWithTheirAlertAndUpdateEveryDocument)
{
    MyDocument *document = controller.newDocument();
    int themeUpdates = 0;
    QObject::connect(document, &MyDocument::themesChanged, [&] { ++themeUpdates; });

    // The extension is in capitals on purpose: the theme must be recognised regardless of case,
    // keep its name on disk, and appear as "MY THEME" in the alert.
    const QString theme = copyOf(qmtest::sourcePath(QStringLiteral("Resources/Themes/Plain.qmtheme")),
                                 QStringLiteral("MY THEME.QMTHEME"));
    const QString plugin = copyOf(qmtest::testBundlePath(QStringLiteral("QMTestPlugin.qmplugin")),
                                  QStringLiteral("Tester.qmplugin"));
    const QString style = dir.file(QStringLiteral("Dusk.qmstyle"));
    const QString snippet = dir.file(QStringLiteral("Footer.qmsnippet"));
    // One empty element is content enough for a style or a snippet file to be installed.
    ASSERT_TRUE(qmtest::writeFile(style, "<style/>"));
    ASSERT_TRUE(qmtest::writeFile(snippet, "<snippets/>"));

    struct Case {
        QString path;
        // An alert without a scripted answer may still be shown, as the theme's is. The plug-in
        // needs 0 for Install; its second 0 is for the success alert.
        std::vector<int> answers;  // button indexes, in the order asked
        QStringList alerts;        // title | message
        // True stands for exactly one themesChanged signal, not for at least one.
        bool updates;
    };
    // Has no extension yet; each failing case adds its own, so the kind is recognised and only the
    // source is absent.
    const QString missing = dir.file(QStringLiteral("gone"));
    const Case cases[] = {
        {theme, {}, {QStringLiteral("Theme Installed | TheTheme \"MY THEME\" InstallSuccessful")}, true},
        // The plug-in is named with its version first; Install is the default button.
        {plugin, {0, 0},
         {QStringLiteral("InstallPluginQuestion | InstallPluginQuestionInformative"),
          QStringLiteral("Plugin Installed | ThePlugin \"Tester\" InstallSuccessful")},
         true},
        {style, {}, {QStringLiteral("Theme Style Installed | TheThemeStyle \"Dusk\" ThemeStyleInstallSuccessful")}, true},
        {snippet, {}, {QStringLiteral("Snippet Installed | CodeSnippet \"Footer\" CodeSnippetInstallSuccessful")}, true},
        // Failures: handled, but no alert and no update.
        {missing + QStringLiteral(".qmtheme"), {}, {}, false},
        {missing + QStringLiteral(".qmplugin"), {0}, {QStringLiteral("InstallPluginQuestion | InstallPluginQuestionInformative")}, false},
        {missing + QStringLiteral(".QMStyle"), {}, {}, false},
        {missing + QStringLiteral(".qmsnippet"), {}, {}, false},
        // Installing the same theme again fails: the name is taken.
        {theme, {}, {}, false},
    };
    // The order counts: the last case hands over the theme again and fails only because the first
    // case has installed it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A new presenter for each case, so shown() holds this case's alerts alone and no unused
        // answer carries over.
        alerts = std::make_shared<platform::ScriptedAlertPresenter>(c.answers);
        platform::AlertPresenter::setCurrent(alerts);
        themeUpdates = 0;
        // True means that the path was taken as an add-on, not that the installation worked: the
        // failing cases return true as well.
        EXPECT_TRUE(QMApplication::openFile(c.path, controller));
        EXPECT_EQ(titles(alerts->shown()), c.alerts);
        EXPECT_EQ(themeUpdates, c.updates ? 1 : 0);
    }
    // Themes and plug-ins are folders, styles and snippets single files, so each is checked for
    // its own kind.
    EXPECT_TRUE(QFileInfo(QMThemeInstaller::applicationSupportFolder() + QStringLiteral("/MY THEME.QMTHEME")).isDir());
    EXPECT_TRUE(QFileInfo(QMThemeInstaller::pathToThemeVariations() + QStringLiteral("/Dusk.qmstyle")).isFile());
    EXPECT_TRUE(QFileInfo(QMThemeInstaller::pathToSnippets() + QStringLiteral("/Footer.qmsnippet")).isFile());
    EXPECT_TRUE(QFileInfo(QMThemeInstaller::pathToUserPlugins() + QStringLiteral("/Tester.qmplugin/Contents/Info.plist")).isFile());
}

TEST_F(ApplicationTest, CancellingThePluginQuestionInstallsNothing)
{
    // This name is missing from the list in TearDown because the test expects nothing to be
    // installed under it.
    const QString plugin = copyOf(qmtest::testBundlePath(QStringLiteral("QMTestPlugin.qmplugin")),
                                  QStringLiteral("Declined.qmplugin"));
    // The program's own texts: the question names the plug-in and its version.
    platform::Bundle::setLocalizedStringsAnswerKeys(false);
    // The index counts from the left: Install is 0 and Cancel is 1, as the button list below
    // confirms.
    alerts->addAnswer(1);  // Cancel
    // A declined plug-in still counts as handled, so the caller does not go on to open it as a
    // site.
    EXPECT_TRUE(QMApplication::openFile(plugin, controller));
    ASSERT_EQ(alerts->shown().size(), 1u);
    // The name comes from the plug-in itself, not from its file: the copy is called "Declined",
    // the question says "QMTestPlugin".
    EXPECT_EQ(alerts->shown()[0].title, QStringLiteral("Install the plug-in \u201cQMTestPlugin\u201d, version 1.2?"));
    EXPECT_EQ(alerts->shown()[0].buttons, (QStringList{QStringLiteral("Install"), QStringLiteral("Cancel")}));
    EXPECT_FALSE(qmtest::exists(QMThemeInstaller::pathToUserPlugins() + QStringLiteral("/Declined.qmplugin")));
}

TEST_F(ApplicationTest, OtherPathsOpenAsSiteDocuments)
{
    const QString site = copyOf(qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), QStringLiteral("Example.qmsw"));
    const QString notASite = dir.file(QStringLiteral("notes.txt"));
    ASSERT_TRUE(qmtest::writeFile(notASite, "not a site"));
    const QString unreadable = dir.file(QStringLiteral("nowhere.qmsw"));

    // False tells the caller that the path is no add-on.
    EXPECT_FALSE(QMApplication::openFile(site, controller));
    // Four paths give one document and two errors. A failing path does not stop the ones after it,
    // and the errors keep the order of the paths, which is why shown[1] below belongs to
    // "nowhere.qmsw".
    QMApplication::openPaths({site, notASite, unreadable, site}, controller);
    // The site once (a second hand-over finds it open); the others fail with an error shown.
    ASSERT_EQ(controller.documents().size(), 1);
    EXPECT_EQ(controller.documents().first()->documentPath(), site);
    EXPECT_EQ(controller.documents().first()->pages().size(), 7);
    const std::vector<platform::Alert> shown = alerts->shown();
    ASSERT_EQ(shown.size(), 2u);
    for (const platform::Alert &alert : shown)
        EXPECT_EQ(alert.title, QStringLiteral("Error opening document"));
    EXPECT_TRUE(shown[1].message.contains(QStringLiteral("nowhere.qmsw"))) << shown[1].message.toStdString();
}

TEST_F(ApplicationTest, TheLargeDocumentThresholdFollowsTheMemorySize)
{
    // The values fit 25 MB plus a tenth of the memory, cut to whole megabytes. Example: 1,024
    // gives 25 + 102.4 = 127.4, so 127 MB, and 127 * 1,048,576 = 133,169,152. For 40,960 it is 25
    // + 4,096 = 4,121 MB, more than an unsigned 32-bit number can hold.
    const std::pair<qint64, qint64> cases[] = {
        {512, 79'691'776}, {1'024, 133'169'152}, {2'048, 240'123'904}, {4'096, 455'081'984},
        // Past 32 bits: no wrap.
        {40'960, 4'321'181'696},
    };
    for (const auto &[megabytes, bytes] : cases)
        EXPECT_EQ(MyDocument::largeDocumentSizeInBytesForMemory(megabytes), bytes) << megabytes;
    // With a memory size of 0 only the fixed part of 25 MB remains.
    MyDocument::setPhysicalMemoryProvider([] { return qint64(0); });
    EXPECT_EQ(MyDocument::largeDocumentSizeInBytes(), 25 * 1'048'576);
    // The provider is set on the class and would outlast this test. With nullptr the machine's
    // real memory counts again, which puts the threshold above the fixed part.
    MyDocument::setPhysicalMemoryProvider(nullptr);
    EXPECT_GT(MyDocument::largeDocumentSizeInBytes(), 25 * 1'048'576);
}

TEST_F(ApplicationTest, ServicesAnswerForTheOpenDocuments)
{
    EXPECT_FALSE(QMApplication::hasActiveDocument(controller));
    // Two documents, so that a lookup which simply took the first or the newest would fail one of
    // the checks below.
    MyDocument *first = controller.newDocument();
    MyDocument *second = controller.newDocument();
    EXPECT_TRUE(QMApplication::hasActiveDocument(controller));
    EXPECT_EQ(QMApplication::objectForPathComponent(second->UUIDString(), controller), second);
    EXPECT_EQ(QMApplication::objectForPathComponent(first->UUIDString(), controller), first);
    EXPECT_EQ(QMApplication::objectForPathComponent(QStringLiteral("NO-SUCH-UUID"), controller), nullptr);
    EXPECT_EQ(QMApplication::applicationIdentifier(), QStringLiteral("com.fernhollow.quillmere"));

    // Web resources: the path walks from the documents down to a plug-in's frozen data.
    QMPagePtr page = QMPage::withPluginClass(QMPluginClassOf<ResourceTestPlugin>::shared(), second);
    ASSERT_TRUE(page);
    // A fixed ID, because it is written out as a component of the paths below.
    page->setUniqueID(QStringLiteral("home"));
    second->addPage(page, nullptr);
    // Three slashes leave the host empty and make the UUID the first path component. As a host it
    // would be turned into lower case by QUrl and might no longer match.
    const QString root = QStringLiteral("qm-resource:///") + second->UUIDString();
    const std::pair<QString, QByteArray> resources[] = {
        {root + QStringLiteral("/home/logo"), "logo bytes"},
        {root + QStringLiteral("/home/title"), ""},  // not a frozen data value
        {root + QStringLiteral("/home/missing"), ""},
        {root + QStringLiteral("/nobody/logo"), ""},
        {QStringLiteral("qm-resource:///NO-SUCH-UUID/home/logo"), ""},
    };
    // Whichever step fails, the document, the page or the object, the answer is the same empty
    // data, and no step raises an alert or an error of its own here.
    for (const auto &[url, data] : resources)
        EXPECT_EQ(QMApplication::dataForWebResourceURL(QUrl(url), controller), data) << url.toStdString();
}

TEST_F(ApplicationTest, TheColourPanelKeepsItsAccessoryOnlyForTheThemeInspector)
{
    // The QPointer becomes null when the widget is deleted, so the checks below can tell a deleted
    // accessory from one that is merely hidden.
    QPointer<QWidget> accessory = new QWidget;
    // The panel becomes the accessory's parent and so its owner; the test never deletes it.
    QColorDialog *panel = QMApplication::orderFrontColorPanel(QStringLiteral("QMThemeInspectorController"), accessory);
    EXPECT_EQ(accessory->parentWidget(), panel);
    // The inspector again keeps it; any other sender takes it away.
    EXPECT_EQ(QMApplication::orderFrontColorPanel(QStringLiteral("QMThemeInspectorController")), panel);
    EXPECT_TRUE(accessory);
    // The deletion is immediate: no event loop runs between this call and the check after it.
    EXPECT_EQ(QMApplication::orderFrontColorPanel(QStringLiteral("QMSiteSettingsController")), panel);
    EXPECT_FALSE(accessory);
    panel->hide();
}

TEST_F(ApplicationTest, TheOpenFilesLimitIsOnlyRaised)
{
    struct Case {
        rlim_t soft, hard, expected;
    };
    // Soft limit, hard limit, expected soft limit. 200 is raised to 384; 1024 is above that
    // already and stays; with a hard limit of 300 the raise stops at 300.
    for (const Case &c : {Case{200, 4096, 384}, Case{1024, 4096, 1024}, Case{200, 300, 300}}) {
        SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard));
        // In a child process: the limits are the process's own.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on every path. A normal return would run the remaining
        // tests a second time, and a normal exit would run the parent's clean-up in the child.
        if (child == 0) {
            struct rlimit limit {c.soft, c.hard};
            // Exit code 2 means the starting limits could not be set, 1 means the result was
            // wrong, 0 means it was right. The hard limit must come out unchanged.
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(2);
            QMApplication::raiseOpenFilesLimit();
            ::getrlimit(RLIMIT_NOFILE, &limit);
            ::_exit(limit.rlim_cur == c.expected && limit.rlim_max == c.hard ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code means something only if the child ended by itself and not by a signal.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST_F(ApplicationTest, TheWindowMenusCarryTheApplicationsCommandsAndTags)
{
    // Declared before the window, so that the window, which refers to the document, is destroyed
    // first.
    std::unique_ptr<MyDocument> document = newSite();
    DocumentWindow window(*document);
    QStringList menus;
    // Object names are compared because they do not depend on the language of the titles.
    for (QAction *action : window.menuBar()->actions())
        menus.append(action->menu()->objectName());
    EXPECT_EQ(menus, (QStringList{QStringLiteral("fileMenu"), QStringLiteral("editMenu"), QStringLiteral("formatMenu"),
                                  QStringLiteral("documentMenu"), QStringLiteral("helpMenu")}));
    for (const char *name : {"New", "Open", "Close", "Save", "SaveAs", "SaveTo", "Revert", "Quit", "Cut", "Copy", "Paste",
                             "SelectAll", "Preferences"})
        EXPECT_TRUE(window.menuItem(QString::fromLatin1(name))) << name;

    QMenu *format = window.menuBar()->findChild<QMenu *>(QStringLiteral("formatMenu"));
    EXPECT_EQ(format->menuAction()->data().toInt(), 6004);
    // The order is checked too. An item without a tag, a separator for instance, would appear in
    // the list as 0.
    QList<int> tags;
    for (QAction *action : format->actions())
        tags.append(action->data().toInt());
    EXPECT_EQ(tags, (QList<int>{6002, 6003, 6001, 6005, 6050}));

    // An address command without an address is off.
    EXPECT_TRUE(window.menuItem(QStringLiteral("help"))->isEnabled());
    EXPECT_FALSE(window.menuItem(QStringLiteral("visitHostingPage"))->isEnabled());
}

TEST_F(ApplicationTest, RevertInAWindowShowsTheStoredPagesInTheSameWindowAndADamagedFileKeepsThem)
{
    const QString site = copyOf(qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), QStringLiteral("Example.qmsw"));
    // Must come before the document is opened, since the window is made for it at that point.
    DocumentWindow::followController(controller);
    MyDocument *document = controller.openDocumentAtPath(site);
    ASSERT_TRUE(document);
    // Page edits wait for the preview export that a selection starts.
    const auto idle = [&] { return qmtest::waitUntil([&] { return !controller.documents().value(0)->busy(); }); };
    const qsizetype stored = document->pages().size();
    ASSERT_GE(stored, 2);
    const QPointer<DocumentWindow> window = DocumentWindow::windowForDocument(document);
    ASSERT_TRUE(window);
    window->setGeometry(QRect(40, 60, 900, 600));
    auto *split = qobject_cast<QSplitter *>(window->centralWidget());
    ASSERT_TRUE(split);
    // The sizes are read back afterwards because the splitter may fit the requested ones to the
    // space it has.
    split->setSizes({300, 600});
    const QList<int> sizes = split->sizes();
    const QRect geometry = window->geometry();
    // The page object goes with the old document; the ID is what finds the same page in the
    // reloaded one.
    const QString secondID = document->pages().at(1)->uniqueID();
    window->selectPage(document->pages().at(1).get());
    ASSERT_TRUE(idle());
    document->addPage(makePage(*document, QStringLiteral("QMStyledPlugin"), QStringLiteral("Extra")), nullptr);
    document->setSiteTitle(QStringLiteral("Edited"));
    ASSERT_TRUE(document->isDocumentEdited());

    // When the controller deletes the old document the window has already moved on.
    const QPointer<MyDocument> old = document;
    bool movedBeforeDeletion = false;
    // When destroyed is emitted the MyDocument part is already gone, so the pointer serves only as
    // a key for the lookup. Three things must hold by then: no window is registered for the old
    // document, the window is alive, and its page tree shows the controller's new document.
    QObject::connect(document, &QObject::destroyed, [&] {
        movedBeforeDeletion = !DocumentWindow::windowForDocument(document) && window
                              && &window->pageTreeModel()->document() == controller.documents().value(0);
    });
    // The answer has to be in place before the trigger, which asks the question and does the whole
    // revert before it returns.
    alerts->addAnswer(0);  // Revert
    window->menuItem(QStringLiteral("Revert"))->trigger();
    ASSERT_EQ(controller.documents().size(), 1);
    // From here on the first pointer dangles; the document must be fetched anew after each revert.
    MyDocument *reverted = controller.documents().first();
    EXPECT_FALSE(old);
    EXPECT_TRUE(movedBeforeDeletion);
    EXPECT_EQ(alerts->shown().front().title, QStringLiteral("Revert"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(reverted->pages().size(), stored);
    EXPECT_FALSE(reverted->isDocumentEdited());

    // The same window, as it was, over the stored pages.
    ASSERT_TRUE(window);
    EXPECT_EQ(DocumentWindow::windowForDocument(reverted), window.data());
    EXPECT_EQ(reverted->window(), window.data());
    // The cast gives the address of the window's interface part, which need not equal the address
    // of the window object.
    EXPECT_EQ(&reverted->userInterface(), static_cast<MyDocumentUserInterface *>(window.data()));
    EXPECT_EQ(window->geometry(), geometry);
    EXPECT_EQ(split->sizes(), sizes);
    EXPECT_EQ(window->pageTreeModel()->rowCount(window->pageTreeModel()->headingIndex()), stored);
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(window->shownPage(), reverted->pageForUniqueID(secondID));
    EXPECT_TRUE(window->launchDescription().contains(QStringLiteral("editor shown")));

    // Its views, undo and title follow the replacement.
    QAction *undo = window->menuBar()->findChild<QMenu *>(QStringLiteral("editMenu"))->actions().value(0);
    // The command does nothing itself, but pushing it moves the undo index from 0 to 1, which is
    // enough to enable Undo and mark the window as modified. Undoing it brings both back.
    reverted->undoManager().push(new QUndoCommand(QStringLiteral("Step")));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(window->isWindowModified());
    undo->trigger();
    EXPECT_EQ(reverted->undoManager().index(), 0);
    EXPECT_FALSE(window->isWindowModified());
    window->toolbarItem(DocumentWindow::kCodeTag)->trigger();
    EXPECT_EQ(window->editPreviewCodeView()->currentWidget(), window->codeView());
    EXPECT_EQ(window->codeView()->toPlainText(), reverted->pageForUniqueID(secondID)->untidiedHTML());
    window->toolbarItem(DocumentWindow::kEditTag)->trigger();
    ASSERT_TRUE(idle());

    // A selected page the stored file does not have gives way to the first.
    const QMPagePtr extra = makePage(*reverted, QStringLiteral("QMStyledPlugin"), QStringLiteral("Extra"));
    reverted->addPage(extra, nullptr);
    // The page is selected but was never saved, so its ID finds nothing after the revert.
    window->selectPage(extra.get());
    ASSERT_TRUE(idle());
    alerts->addAnswer(0);
    window->menuItem(QStringLiteral("Revert"))->trigger();
    reverted = controller.documents().first();
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->shownPage(), reverted->pages().first().get());
    EXPECT_EQ(window->pageTreeModel()->rowCount(window->pageTreeModel()->headingIndex()), stored);

    // Over a damaged file the pages stay, and the error is shown.
    reverted->addPage(makePage(*reverted, QStringLiteral("QMStyledPlugin"), QStringLiteral("Extra")), nullptr);
    // The site is a folder; a plain file takes its place at the same path, so reading fails
    // although the path exists.
    QDir(site).removeRecursively();
    ASSERT_TRUE(qmtest::writeFile(site, "damaged"));
    alerts->addAnswer(0);
    window->menuItem(QStringLiteral("Revert"))->trigger();
    ASSERT_EQ(controller.documents().size(), 1);
    // The same object must still be there: the old document is given up only once the stored one
    // has been read.
    EXPECT_EQ(controller.documents().first(), reverted);
    EXPECT_EQ(DocumentWindow::windowForDocument(reverted), window.data());
    EXPECT_EQ(reverted->pages().size(), stored + 1);
    EXPECT_EQ(window->pageTreeModel()->rowCount(window->pageTreeModel()->headingIndex()), stored + 1);
    EXPECT_EQ(alerts->shown().back().title, QStringLiteral("Error opening document"));

    // Clears the edited mark, so that closing does not ask a question for which no answer is
    // scripted.
    reverted->clearChangeCount();
    EXPECT_TRUE(controller.closeAllDocuments());
}

TEST_F(ApplicationTest, SaveAsThroughTheWindowsDialogThenCloseAndReopenGivesTheSameSite)
{
    DocumentWindow::followController(controller);
    MyDocument *document = controller.newDocument();
    for (const char *title : {"First", "Second", "Third"})
        ASSERT_TRUE(document->addPage(makePage(*document, QStringLiteral("QMStyledPlugin"), QString::fromLatin1(title)), nullptr));
    // The theme's name comes first, then one row of ID and title per page. Three pages give four
    // rows, hence the size() - 1 for the row count further down.
    const auto describe = [](MyDocument &site) {
        QStringList rows{site.theme() ? site.theme()->themeName() : QStringLiteral("no theme")};
        for (const QMPagePtr &page : site.pages())
            rows.append(page->uniqueID() + QLatin1Char(' ') + page->title());
        return rows;
    };
    const QStringList before = describe(*document);
    ASSERT_TRUE(document->isDocumentEdited());

    // The window's own save dialog, answered as a person would.
    const QString site = dir.file(QStringLiteral("site.qmsw"));
    // Queued before the trigger because the dialog runs its own event loop inside it, and that
    // loop is what fires this timer.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(qmtest::waitUntil([] { return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()); }));
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            dialog->selectFile(site);
            // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept();
        }
    });
    DocumentWindow::windowForDocument(document)->menuItem(QStringLiteral("SaveAs"))->trigger();
    EXPECT_EQ(document->documentPath(), site);
    EXPECT_FALSE(document->isDocumentEdited());
    DocumentWindow::windowForDocument(document)->menuItem(QStringLiteral("Close"))->trigger();
    // The document may leave the controller only after the window's close has been processed, so
    // the loop runs until the list is empty.
    ASSERT_TRUE(qmtest::waitUntil([&] { return controller.documents().isEmpty(); }));

    MyDocument *reopened = controller.openDocumentAtPath(site);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(describe(*reopened), before);
    EXPECT_FALSE(reopened->isDocumentEdited());
    DocumentWindow *window = DocumentWindow::windowForDocument(reopened);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pageTreeModel()->rowCount(window->pageTreeModel()->headingIndex()), before.size() - 1);
    // Neither saving, nor closing the saved document, nor reopening it may have asked or reported
    // anything.
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_TRUE(controller.closeAllDocuments());
}

TEST_F(ApplicationTest, ClosingTheLastWindowAsksAboutAnEditedDocumentThenEndsTheProgram)
{
    // Keeps Qt from ending the loop by itself, so that an exit with 0 can only come from the rule
    // set up by quitWhenLastDocumentCloses.
    qApp->setQuitOnLastWindowClosed(false);
    DocumentWindow::followController(controller);
    QMApplication::quitWhenLastDocumentCloses(controller);
    MyDocument *first = controller.newDocument();
    MyDocument *second = controller.newDocument();
    second->setSiteTitle(QStringLiteral("Edited"));

    int status = -1;
    // Runs once exec() below has started, since a quit request made before that would have no
    // effect.
    QTimer::singleShot(0, [&] {
        // The unedited document closes without a question; both alerts counted at the end belong
        // to the second one.
        DocumentWindow::windowForDocument(first)->close();
        DocumentWindow *window = DocumentWindow::windowForDocument(second);
        alerts->addAnswer(2);  // Cancel: the window stays, the program runs on
        window->menuItem(QStringLiteral("Close"))->trigger();
        EXPECT_TRUE(window->isVisible());
        alerts->addAnswer(1);  // Don't Save
        // The final close gets its own turn of the event loop. The window pointer is captured by
        // value because the outer function has returned by then.
        QTimer::singleShot(0, [window] { window->menuItem(QStringLiteral("Close"))->trigger(); });
    });
    QTimer guard;
    // If the program does not end by itself, the loop stops after 20 seconds with 7, and the
    // status check fails instead of the test hanging.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(20000);
    status = QCoreApplication::exec();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(controller.documents().isEmpty());
    EXPECT_EQ(alerts->shown().size(), 2u);
}

#include "ApplicationTest.moc"
