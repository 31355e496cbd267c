// What a person sees of the window's add-page sheet (icons, filter pop-up,
// description), the three alerts of the Export command and the upload activity
// panel of a publish, on a real X server, saved as screenshots (in
// $QM_SCREENSHOTS, else the build's "screenshots" folder).

#include "ShellTestSupport.h"
#include "TestServers.h"

#include "QMAddPageSheetController.h"
#include "QMApplication.h"

#include "QMKeychain.h"
#include "QMPublishingController.h"

#include "Platform/Bundle.h"
#include "Platform/PasswordStore.h"
#include "Screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QListView>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

using qmtest::grabScreen;

class WindowSheetsRealWindow : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Must follow the base set-up. These tests photograph and compare the text a person reads,
        // not the localisation keys.
        platform::Bundle::setLocalizedStringsAnswerKeys(false);
        QMApplication::registerDefaults();
    }
};

}  // namespace

TEST_F(WindowSheetsRealWindow, AddPageSheet)
{
    auto document = openExample();
    // Declared after the document it refers to, so it is destroyed first.
    DocumentWindow window(*document);
    window.resize(1100, 720);
    window.show();
    // The screenshots are taken from the screen, so the window must really have been drawn before
    // the test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.displayAddPageSheet(false);
    QMAddPageSheetController *sheet = window.addPageSheetController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet->window()));
    // Picks the second entry, since the description is filled in for a selected type.
    sheet->imageBrowserView()->selectionModel()->select(sheet->imageBrowserView()->model()->index(1, 0),
                                                        QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(sheet->pageDescription()->toPlainText().trimmed().isEmpty());
    EXPECT_TRUE(grabScreen(QStringLiteral("add-page-sheet")));
    sheet->popUpButton()->showPopup();
    EXPECT_TRUE(grabScreen(QStringLiteral("add-page-sheet-filter")));
    sheet->popUpButton()->hidePopup();
    sheet->dismissSheet(1);
}

TEST_F(WindowSheetsRealWindow, ExportAlerts)
{
    // With no presenter set, the scripted double is out of the way and each alert has to be closed
    // by the test itself.
    platform::AlertPresenter::setCurrent(nullptr);  // real message boxes
    auto document = openExample();
    DocumentWindow window(*document);
    window.resize(1100, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString file = dir.file("Harbour Export");
    ASSERT_TRUE(qmtest::writeFile(file, "a file"));
    const std::pair<QString, const char *> cases[] = {
        {QString(), "export-alert-no-default"},
        {dir.file("Gone Folder"), "export-alert-missing"},
        {file, "export-alert-not-a-folder"},
    };
    for (const auto &[destination, name] : cases) {
        document->model().setSiteDefaultExportDestination(destination);
        QString text;
        // exportCommand() does not return until its message box is closed. The timer is therefore
        // set first and does its work inside the box's event loop.
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(qmtest::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            // Copied while the box still exists; the checks run after it has gone.
            text = box->text() + "\n" + box->informativeText();
            EXPECT_TRUE(grabScreen(QString::fromLatin1(name)));
            // Closing the box is what lets exportCommand() return; without it the test would hang.
            box->accept();
        });
        EXPECT_FALSE(document->exportCommand());
        EXPECT_TRUE(text.startsWith("Default Export Folder")) << text.toStdString();
        // The first case has no path, so there is nothing quoted to look for.
        if (!destination.isEmpty()) {
            EXPECT_TRUE(text.contains("\"" + destination + "\"")) << text.toStdString();
        }
    }
}

// A publish by FTP from the toolbar's Publish item, with the real publishing sheet:
// its activity once the upload has finished.
TEST_F(WindowSheetsRealWindow, UploadActivityPanel)
{
    // The test's password goes into a keyring in memory and not into the user's own. The previous
    // one is kept so that it can be put back at the end.
    const auto previousKeyring = platform::PasswordStore::setShared(std::make_shared<platform::MemoryPasswordStore>());
    QMPublishingController::install(false);
    {
        // The inner block makes the window, the document and the server go, in that order, before
        // the publishing factory and the keyring are reset below.
        qmtest::FTPTestServer server;
        ASSERT_TRUE(server.isReady()) << server.errorText().toStdString();
        // Filed under the same server and user as the settings below, so that the upload finds the
        // password without asking.
        ASSERT_EQ(QMKeychain::addInternetPassword(server.password(), server.server(), server.user(), kSecProtocolTypeFTP), 0);
        auto document = newSite({"QMStyledPlugin", "QMStyledPlugin", "QMiFramePlugin", "QMMailwellPlugin"});
        document->setDocumentPath(dir.file("Site.qmsw"));
        DocumentWindow window(*document);
        window.resize(1100, 720);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        document->markAllPagesAsChanged(true);
        document->clearChangeCount();
        document->publishingController().setPublishingSettings(
            {{"publisher", "FTP"},
             {"settings", QVariantMap{{"server", server.server()}, {"user", server.user()}, {"path", "site"},
                                      {"saveInKeychain", true}, {"passiveMode", true}, {"sftp", false}}}});
        window.toolbarItem(DocumentWindow::kPublishTag)->trigger();
        // The start is waited for before the end. Waiting only for "not publishing" could succeed
        // at once, before the upload had begun.
        ASSERT_TRUE(qmtest::waitUntil([&] { return document->publishingController().isPublishing(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(qmtest::waitUntil([&] { return !document->publishingController().isPublishing(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(QFileInfo::exists(server.root() + "/site/index.html"));
        // Taken before hide(), while the finished activity is still on the screen.
        EXPECT_TRUE(grabScreen(QStringLiteral("upload-activity-panel")));
        document->publishingController().hide();
    }
    QMPublishingControls::setFactory(nullptr);
    platform::PasswordStore::setShared(previousKeyring);
}
