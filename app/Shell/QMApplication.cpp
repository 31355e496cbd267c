#include "QMApplication.h"

#include "DocumentWindow.h"
#include "FHVavaruvo.h"
#include "QMDocumentController.h"
#include "QMExportTheme.h"
#include "QMPublishingController.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"
#include "QMWebSafeFonts.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QFileInfo>
#include <QTimer>

QMApplication::QMApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quillmere"));
    setOrganizationDomain(QStringLiteral("fernhollow.com"));
    registerDefaults();
    // Fonts named only by PostScript name in stored text get their family and traits from our table.
    QMWebSafeFonts::installFaceResolver();
    // Documents find their themes in the registry, as the records the exporter reads.
    QMSiteThemes::setThemeLookup(QMExportTheme::lookupOver(
        [](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));
    // Every document publishes through its own controller and sheet.
    QMPublishingController::install();
}

void QMApplication::registerDefaults()
{
    // The application's own table; subsystems add their keys when they are first used.
    platform::UserDefaults::standard().registerDefaults(QVariantMap{
        {QStringLiteral("UseNcFTP"), true},
        {QStringLiteral("ClearChangedOnPublishing"), true},
    });
}

int QMApplication::run()
{
    // Cached copies of files that no document links any more; before any document opens.
    FHVavaruvo::pruneLoadingCache();
    // Themes and plug-ins: built-in ones, then the user's; every plug-in bundle found
    // is activated, which registers its page types, before any document is read.
    QMThemeInstaller::installAllObjects();

    // Every document gets its window; questions asked while one is read go through alerts.
    QMDocumentController &controller = QMDocumentController::sharedDocumentController();
    controller.setUserInterfaceMaker([] { return std::make_shared<MyDocumentUserInterface>(); });
    DocumentWindow::followController(controller);

    // Site documents named on the command line are opened once the plug-ins are in.
    for (const QString &path : arguments().mid(1)) {
        if (path.startsWith(QLatin1Char('-')))
            continue;
        platform::Error error;
        if (!controller.openDocumentAtPath(path, &error))
            platform::log(QStringLiteral("Could not open %1: %2").arg(path, error.description));
    }
    // Without a window the program offers no way to go on: a new untitled site.
    if (controller.documents().isEmpty())
        controller.newDocument();

    if (arguments().contains(QStringLiteral("--quit-after-launch")))
        QTimer::singleShot(0, this, [this] {
            // What a launch check reads: each window as it came up.
            for (MyDocument *document : QMDocumentController::sharedDocumentController().documents())
                if (DocumentWindow *window = DocumentWindow::windowForDocument(document))
                    platform::log(window->launchDescription());
            quit();
        });
    const int status = exec();
    // Documents own widgets (sheets, panels): they go while the application still exists.
    QMDocumentController::sharedDocumentController().closeAllDocuments();
    return status;
}

void QMApplication::togglePageTableIconSize()
{
    platform::NotificationCenter::defaultCenter().post(kQMUserIconSizeDidChangeNotification,
                                                       QVariant::fromValue(static_cast<QObject *>(this)));
}
