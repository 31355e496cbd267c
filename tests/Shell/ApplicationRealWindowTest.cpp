// What a person sees of the application's commands, on a real X server: the File
// menu, the Open dialog, an add-on's alert, the plug-in question and the Revert
// alert, each saved as a screenshot (in $QM_SCREENSHOTS, else the build's
// "screenshots" folder) and checked for what it shows.

#include "ShellTestSupport.h"

#include "QMApplication.h"

#include "QMDocumentController.h"
#include "QMThemeInstaller.h"

#include "Platform/Bundle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTextEdit>
#include <QTest>
#include <QTimer>

namespace {

// Opens real windows, menus and dialogs on a copy of the example site, saves a picture of the
// screen for each and compares the texts shown. Dialogs that block their caller go through one
// helper, which queues the inspection first, then runs the command and returns the texts it
// collected once the dialog is dismissed. Menus and the text view do not block, so the tests wait
// for them and grab the screen directly. The pictures land in one folder, created on demand.
QString screenshotFolder()
{
    const QString folder = qEnvironmentVariableIsSet("QM_SCREENSHOTS") ? qEnvironmentVariable("QM_SCREENSHOTS")
                                                                        : qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return folder;
}

bool grabScreen(const QString &name)
{
    // Window 0 stands for the whole screen, so menus and dialogs, which are windows of their own,
    // are in the picture. A failed save comes back as false.
    return QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// While the modal widget that `run` opens is up: its texts and a screenshot, then
// it is dismissed (as Escape would).
QStringList whileModal(const QString &name, const std::function<void()> &run)
{
    QStringList texts;
    // Must be queued before run(), which does not return while the modal widget is up; the timer
    // fires inside that widget's own event loop, possibly before it is active, hence the wait.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(qmtest::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        QTest::qWait(300);  // painted
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // Callers rely on this order: 0 is the main text, 1 the informative text, then the
            // button labels. For anything but a message box the list stays empty.
            texts << box->text() << box->informativeText();
            for (QAbstractButton *button : box->buttons())
                texts << button->text();
        }
        EXPECT_TRUE(grabScreen(name));
        // Ending the dialog is what lets run() return; without it the test would hang here.
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    });
    run();
    return texts;
}

class ApplicationRealWindow : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The tests compare the wording a person reads, so lookups must not answer with keys.
        platform::Bundle::setLocalizedStringsAnswerKeys(false);
        // Real message boxes.
        platform::AlertPresenter::setCurrent(nullptr);
    }
    QMDocumentController controller{[] { return std::make_shared<MyDocumentHeadlessUserInterface>(); }};
};

}  // namespace

TEST_F(ApplicationRealWindow, FileMenuDialogsAndAlertsAsShown)
{
    const QString site = dir.file(QStringLiteral("Example.qmsw"));
    // Works on a copy, so edits leave the example untouched; execute() gives the exit code, or a
    // negative number if cp could not run.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), site}), 0);
    DocumentWindow::followController(controller);
    MyDocument *document = controller.openDocumentAtPath(site);
    ASSERT_TRUE(document);
    DocumentWindow *window = DocumentWindow::windowForDocument(document);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    QMenu *file = window->menuBar()->findChild<QMenu *>(QStringLiteral("fileMenu"));
    window->menuBar()->setActiveAction(file->menuAction());
    ASSERT_TRUE(qmtest::waitUntil([&] { return file->isVisible(); }));
    QTest::qWait(300);
    EXPECT_TRUE(grabScreen(QStringLiteral("file-menu")));
    file->hide();

    whileModal(QStringLiteral("open-dialog"), [&] { EXPECT_TRUE(DocumentWindow::runOpenPanel(window).isEmpty()); });

    const QString style = dir.file(QStringLiteral("Evening.qmstyle"));
    ASSERT_TRUE(qmtest::writeFile(style, "<style/>"));
    const QStringList installed = whileModal(QStringLiteral("addon-alert"), [&] { QMApplication::openFile(style, controller); });
    EXPECT_EQ(installed.value(0), QStringLiteral("Theme Style Installed"));
    EXPECT_TRUE(installed.value(1).contains(QStringLiteral("\"Evening\""))) << installed.value(1).toStdString();
    QFile::remove(QMThemeInstaller::pathToThemeVariations() + QStringLiteral("/Evening.qmstyle"));

    const QString plugin = dir.file(QStringLiteral("Tester.qmplugin"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::testBundlePath(QStringLiteral("QMTestPlugin.qmplugin")), plugin}), 0);
    const QStringList question = whileModal(QStringLiteral("plugin-question"), [&] { QMApplication::openFile(plugin, controller); });
    // The file was copied as Tester.qmplugin, yet the question names QMTestPlugin: the name shown
    // comes from the plug-in, not from its file name.
    EXPECT_TRUE(question.value(0).contains(QStringLiteral("QMTestPlugin")) && question.value(0).contains(QStringLiteral("1.2")));
    EXPECT_TRUE(question.contains(QStringLiteral("Install")) && question.contains(QStringLiteral("Cancel")));
    // Dismissing the question counts as a refusal, so nothing may have been copied.
    EXPECT_FALSE(qmtest::exists(QMThemeInstaller::pathToUserPlugins() + QStringLiteral("/Tester.qmplugin")));

    document->setSiteTitle(QStringLiteral("Edited"));
    const QStringList revert = whileModal(QStringLiteral("revert-alert"), [&] { controller.revertDocumentToSaved(*document); });
    EXPECT_EQ(revert.value(0), QStringLiteral("Revert"));
    EXPECT_TRUE(revert.value(1).endsWith(QStringLiteral("has been edited.  Are you sure you want to undo changes?")));

    // The dismissed Revert alert left the title edit in place; clearing the count lets the
    // documents close without a question about unsaved changes.
    document->clearChangeCount();
    EXPECT_TRUE(controller.closeAllDocuments());
}

// The example site's home page in edit mode, in the kit's text view, with a word
// typed into it (build/screenshots/styled-page-edit-mode.png).
TEST_F(ApplicationRealWindow, StyledTextPageInEditModeAsShown)
{
    const QString site = dir.file(QStringLiteral("Example.qmsw"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), site}), 0);
    DocumentWindow::followController(controller);
    MyDocument *document = controller.openDocumentAtPath(site);
    ASSERT_TRUE(document);
    DocumentWindow *window = DocumentWindow::windowForDocument(document);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTextEdit *editor = nullptr;
    ASSERT_TRUE(qmtest::waitUntil([&] {
        // The view may appear only after the window does, so the search repeats until a visible
        // one turns up. Matching by class name needs no header for it.
        for (QTextEdit *text : window->findChildren<QTextEdit *>())
            if (text->isVisible() && text->inherits("QMTextView"))
                editor = text;
        return editor != nullptr;
    }));
    editor->setFocus();
    QTest::keyClicks(editor, "Tide ");
    QTest::qWait(300);  // painted
    EXPECT_TRUE(grabScreen(QStringLiteral("styled-page-edit-mode")));
    // Keys typed into the widget must reach the document as an edit, not just show on screen.
    EXPECT_TRUE(document->isDocumentEdited());
}
