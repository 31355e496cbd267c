/*
 * Prepares the process and each test for work on windows, then makes the documents the tests open.
 * The suite step installs plug-ins and themes once, and the per-test step swaps process-wide
 * settings in and out again. newSite depends on the suite step, since makePage looks up its page
 * classes by name among the installed ones. Both document makers hand back a document with a
 * headless user interface that already observes notifications.
 */
#include "ShellTestSupport.h"

#include "QMExportTheme.h"
#include "QMPluginProtocol.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"

#include "Platform/Bundle.h"

#include <QProcess>

void ShellTest::SetUpTestSuite()
{
    // GoogleTest calls this for every suite built on the fixture, so the static flag keeps a
    // second suite in the same process from installing again.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Every window holds the preview's web view; it starts only with these here
    // (as run-gtest sets them for the web-view suites).
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    }
    QMThemeInstaller::SearchPaths paths = QMThemeInstaller::SearchPaths::standard();
    paths.builtInPlugins = qmtest::pluginsPath();
    paths.scanUserFolder = false;
    QMThemeInstaller::installAllObjects(paths);
    QMSiteThemes::setThemeLookup(
        QMExportTheme::lookupOver([](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));
}

void ShellTest::SetUp()
{
    alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    // setCurrent hands back the presenter it replaces, which TearDown puts back.
    m_previousAlerts = platform::AlertPresenter::setCurrent(alerts);
    QMSlideStack::setAnimationsEnabled(false);
    platform::Bundle::setLocalizedStringsAnswerKeys(true);
}

void ShellTest::TearDown()
{
    platform::AlertPresenter::setCurrent(m_previousAlerts);
    platform::Bundle::setLocalizedStringsAnswerKeys(false);
}

std::unique_ptr<MyDocument> ShellTest::openExample()
{
    const QString copy = dir.file(QStringLiteral("Example.qmsw"));
    // A second call in one test reads the same copy again, with whatever was saved into it.
    if (!QFileInfo::exists(copy)) {
        EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), copy}), 0);
    }
    auto document = std::make_unique<MyDocument>();
    document->setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    platform::Error error;
    EXPECT_TRUE(document->readFromPath(copy, &error)) << error.toString().toStdString();
    document->observeNotifications();
    return document;
}

QMPagePtr ShellTest::makePage(MyDocument &document, const QString &pluginClass, const QString &title)
{
    const QMPluginClass *found = QMPluginClass::pluginClassNamed(pluginClass);
    // EXPECT rather than ASSERT, as ASSERT compiles only in functions returning void; the caller
    // gets a null page instead.
    EXPECT_TRUE(found) << pluginClass.toStdString();
    if (!found)
        return nullptr;
    QMPagePtr page = QMPage::withPluginClass(*found, &document);
    EXPECT_TRUE(page) << pluginClass.toStdString();
    if (page) {
        page->setUniqueID(document.createUniquePageID());
        page->setTitle(title);
    }
    return page;
}

std::unique_ptr<MyDocument> ShellTest::newSite(const QStringList &pluginClasses)
{
    auto document = std::make_unique<MyDocument>();
    document->setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    document->setUpNewSite();
    document->observeNotifications();
    for (const QString &pluginClass : pluginClasses)
        if (QMPagePtr page = makePage(*document, pluginClass, pluginClass))
            document->addPage(page, nullptr);
    // Cleared last, so the pages just added don't count as unsaved changes.
    document->clearChangeCount();
    return document;
}
