/*
 * Starts the program, keeps it running and shuts it down. run() first puts defaults, handlers and
 * registries in place, then installs themes and plug-ins, and only after that opens documents,
 * since reading one relies on all of these. didFinishLaunching() applies the stored start
 * behaviour and makes sure that at least one document was asked for; exec() then runs until
 * quitWhenLastDocumentCloses() or a command ends it. willTerminate() closes the documents before
 * it removes temporary files. Exceptions from event handlers are logged in notify(), others in the
 * terminate handler.
 */
#include "QMApplication.h"

#include "DocumentWindow.h"
#include "FHVavaruvo.h"
#include "QMAbstractPlugin.h"
#include "QMDocumentController.h"
#include "QMExportTheme.h"
#include "QMInstance.h"
#include "QMPublishingController.h"
#include "QMShellImages.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"
#include "QMWebSafeFonts.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/TempRoot.h"
#include "Platform/UserDefaults.h"
#include "Platform/ValueTransformer.h"

#include <QDir>
#include <QIcon>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace {

const QString kStartBehaviourTagKey = QStringLiteral("AppStartBehaviourTag");
const QString kPurgeKey = QStringLiteral("PurgeTemporaryFilesOnStartAndQuit");
constexpr rlim_t kWantedOpenFiles = 384;

std::function<void()> &newsWindowHook()
{
    // A local static is built on first use, so the hook can be set at any time, even during static
    // initialisation. The reference serves for both setting and calling it.
    static std::function<void()> hook;
    return hook;
}

// What a handler threw, for the log.
QString describeCurrentException()
{
    // Rethrows the exception being handled to learn its type. Call it only inside a catch block: a
    // bare throw with nothing in flight ends the program.
    try {
        throw;
    } catch (const std::exception &e) {
        return QStringLiteral("%1: %2").arg(QString::fromLatin1(typeid(e).name()), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("an unknown exception");
    }
}

}  // namespace

QMApplication::QMApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quillmere"));
    setOrganizationDomain(QStringLiteral("fernhollow.com"));
    setDesktopFileName(kQMApplicationIdentifier);
    // The installed icon, else ours from the resources (a build tree, no theme).
    setWindowIcon(QIcon::fromTheme(kQMApplicationIdentifier, QMShellImages::icon(QStringLiteral("ApplicationIcon.png"))));
    // Documents, not windows, keep the program running (quitWhenLastDocumentCloses).
    setQuitOnLastWindowClosed(false);
}

QMApplication::~QMApplication() = default;

void QMApplication::registerDefaults()
{
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.registerDefaults(QVariantMap{
        {kStartBehaviourTagKey, qint64(kDoNothing)},
        {kPurgeKey, true},
        {QStringLiteral("UseNcFTP"), true},
        {QStringLiteral("DisableThemeAnimation"), false},
        {QStringLiteral("WarnOnLargeDocuments"), true},
        {QStringLiteral("ClearChangedOnExporting"), true},
        {QStringLiteral("ClearChangedOnPublishing"), true},
        {QStringLiteral("BigIconsInSourceList"), true},
        {QStringLiteral("MergeFolders"), false},
        {QStringLiteral("OptimisePublishing"), true},
        {QStringLiteral("ConsolidateCommonFiles"), true},
        {QStringLiteral("ShowNewsWindow"), true},
        {QStringLiteral("ThemeZoomValue"), 0.8},
    });
    // A stored 0 is rewritten as kDoNothing, because openBehaviourTag() takes 0 to mean that no
    // tag is set and would go on to the older text setting.
    const QVariant stored = defaults.objectForKey(kStartBehaviourTagKey);
    if (stored.isValid() && stored.toLongLong() == 0) {
        defaults.setObject(qint64(kDoNothing), kStartBehaviourTagKey);
        defaults.synchronize();
    }
}

int QMApplication::openBehaviourTag()
{
    // A tag other than 0 wins. Otherwise the older setting, stored as a phrase, is translated; an
    // absent or unknown phrase means kDoNothing.
    const qint64 tag = platform::UserDefaults::standard().integerForKey(kStartBehaviourTagKey);
    if (tag != 0)
        return int(tag);
    const QString legacy = platform::UserDefaults::standard().objectForKey(QStringLiteral("AppStartBehaviour")).toString();
    if (legacy == QLatin1String("Open Untitled document"))
        return kOpenUntitled;
    if (legacy == QLatin1String("Choose existing document"))
        return kOpenPanel;
    if (legacy == QLatin1String("Open last document"))
        return kOpenLastDocument;
    return kDoNothing;
}

QVariant QMApplication::notEmptyTransformer(const QVariant &value)
{
    // Anything but a string gives an invalid variant, not 0, so "no text value" stays distinct
    // from "empty text".
    if (value.typeId() != QMetaType::QString)
        return QVariant();
    return qint64(value.toString().isEmpty() ? 0 : 1);
}

void QMApplication::installTerminateHandler()
{
    std::set_terminate([] {
        // Inside a terminate handler current_exception() still yields the uncaught exception. It
        // is rethrown within a try so that describeCurrentException() has one to examine.
        if (std::exception_ptr pending = std::current_exception()) {
            try {
                std::rethrow_exception(pending);
            } catch (...) {
                platform::log(QStringLiteral("Uncaught exception: %1").arg(describeCurrentException()));
            }
        } else {
            platform::log(QStringLiteral("Terminated without an exception"));
        }
        // A terminate handler must not return.
        std::abort();
    });
}

bool QMApplication::notify(QObject *receiver, QEvent *event)
{
    // Qt's event loop is not made for exceptions passing through it, so they stop here. The event
    // counts as not handled and the program goes on.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        platform::log(QStringLiteral("Exception in an event handler of %1 (event %2): %3")
                          .arg(receiver ? QString::fromLatin1(receiver->metaObject()->className()) : QStringLiteral("nothing"),
                               QString::number(event ? int(event->type()) : 0), describeCurrentException()));
        return false;
    }
}

rlim_t QMApplication::raisedOpenFilesLimit(rlim_t soft, rlim_t hard)
{
    // The target is 384, or the hard limit if that is lower, and the soft limit never goes down.
    // Soft 256 with hard 4096 gives 384; soft 256 with hard 300 gives 300; soft 1024 stays 1024.
    const rlim_t wanted = hard == RLIM_INFINITY ? kWantedOpenFiles : std::min(kWantedOpenFiles, hard);
    return soft == RLIM_INFINITY || soft >= wanted ? soft : wanted;
}

void QMApplication::raiseOpenFilesLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fprintf(stderr, "setrlimit() failed: %s\n", std::strerror(errno));
        return;
    }
    const rlim_t raised = raisedOpenFilesLimit(limit.rlim_cur, limit.rlim_max);
    if (raised == limit.rlim_cur)
        return;
    // Only the soft limit changes, which a process may raise up to its hard limit without
    // privileges.
    limit.rlim_cur = raised;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::fprintf(stderr, "setrlimit() failed: %s\n", std::strerror(errno));
}

void QMApplication::purgeTemporaryFiles()
{
    // The same preference governs the purge at launch and the one at quitting.
    if (!platform::UserDefaults::standard().boolForKey(kPurgeKey))
        return;
    bool failed = false;
    const int removed = platform::TempRoot::shared().purgeStaleRoots(&failed);
    // Logged also when there was nothing to remove.
    if (failed || removed == 0)
        platform::log(QStringLiteral("Failed to purge application temporary files"));
}

void QMApplication::setNewsWindowHook(std::function<void()> hook)
{
    newsWindowHook() = std::move(hook);
}

void QMApplication::quitWhenLastDocumentCloses(QMDocumentController &controller)
{
    // The controller is also the context object, so neither the slot nor a pending timer runs
    // after it is gone. Because of the delay, closing the last document and opening another in the
    // same turn of the event loop does not quit.
    QObject::connect(&controller, &QMDocumentController::documentRemoved, &controller, [&controller] {
        // Told before the document leaves the list: look once it has.
        QTimer::singleShot(0, &controller, [&controller] {
            if (controller.documents().isEmpty())
                QCoreApplication::quit();
        });
    });
}

int QMApplication::run()
{
    registerDefaults();
    platform::setValueTransformer(QStringLiteral("QMNotEmptyTransformer"), &QMApplication::notEmptyTransformer);
    installTerminateHandler();
    purgeTemporaryFiles();
    // The per-process folder starts empty.
    if (const std::optional<QString> folder = QMAbstractPlugin::appTempFilesDirectory()) {
        QDir(*folder).removeRecursively();
        QMAbstractPlugin::appTempFilesDirectory();
    }
    // Fonts named only by PostScript name in stored text get their family and traits from our table.
    QMWebSafeFonts::installFaceResolver();
    // Documents find their themes in the registry, as the records the exporter reads.
    QMSiteThemes::setThemeLookup(QMExportTheme::lookupOver(
        [](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));
    // Every document publishes through its own controller and sheet.
    QMPublishingController::install();

    // Cached copies of files that no document links any more; before any document opens.
    FHVavaruvo::pruneLoadingCache();
    // Themes and plug-ins: built-in ones, then the user's; every plug-in bundle found
    // is activated, which registers its page types, before any document is read.
    QMThemeInstaller::installAllObjects();

    // Every document gets its window; questions asked while one is read go through alerts.
    QMDocumentController &controller = QMDocumentController::sharedDocumentController();
    // The maker, the window follower and the quit rule must be in place before openPaths(), or the
    // first documents would be created without them.
    controller.setUserInterfaceMaker([] { return std::make_shared<MyDocumentUserInterface>(); });
    DocumentWindow::followController(controller);
    quitWhenLastDocumentCloses(controller);

    QStringList paths;
    // Skips the program's own name and leaves out options: "--quit-after-launch a.site" yields
    // just "a.site".
    for (const QString &argument : arguments().mid(1))
        if (!argument.startsWith(QLatin1Char('-')))
            paths.append(argument);
    openPaths(paths, controller);
    QMInstance::listen(controller);
    // Applies only when no file was named. The panel and last-document behaviours wait for
    // didFinishLaunching(), whose closing check then finds this document and adds no second one.
    if (paths.isEmpty() && openBehaviourTag() == kOpenUntitled)
        controller.newDocument();
    didFinishLaunching();

    // A zero timer fires once exec() is running; quit() called before that would have no effect.
    if (arguments().contains(QStringLiteral("--quit-after-launch")))
        QTimer::singleShot(0, this, [this] {
            // What a launch check reads: each window as it came up.
            for (MyDocument *document : QMDocumentController::sharedDocumentController().documents())
                if (DocumentWindow *window = DocumentWindow::windowForDocument(document))
                    platform::log(window->launchDescription());
            quit();
        });
    const int status = exec();
    willTerminate();
    return status;
}

void QMApplication::didFinishLaunching()
{
    raiseOpenFilesLimit();
    // The hook is tested first because calling an empty std::function throws.
    if (newsWindowHook() && platform::UserDefaults::standard().boolForKey(QStringLiteral("ShowNewsWindow")))
        newsWindowHook()();
    QMDocumentController &controller = QMDocumentController::sharedDocumentController();
    const int tag = openBehaviourTag();
    // The open panel waits for the user, so a launch that is meant to quit by itself skips it.
    if (tag == kOpenPanel && !arguments().contains(QStringLiteral("--quit-after-launch"))) {
        const QString path = DocumentWindow::runOpenPanel(nullptr);
        if (!path.isEmpty())
            openPaths({path}, controller);
    } else if (tag == kOpenLastDocument) {
        const QString last = platform::UserDefaults::standard().objectForKey(QStringLiteral("Last Document Path")).toString();
        // A last document that has been moved or cannot be read is passed over silently instead of
        // raising an error at launch.
        if (!last.isEmpty() && QFileInfo(last).isReadable())
            openPaths({last}, controller);
    }
    QMThemeManager::showIncompatibleThemesWarningIfNecessary();
    // Linux has no menu bar without a window: a launch that ends with none offers a new site.
    if (controller.documents().isEmpty())
        controller.newDocument();
}

void QMApplication::willTerminate()
{
    // Documents own widgets (sheets, panels): they go while the application still exists.
    QMDocumentController::sharedDocumentController().closeAllDocuments();
    // Comes after the documents are closed, so that none is still open when its temporary files
    // go.
    purgeTemporaryFiles();
    if (const std::optional<QString> folder = QMAbstractPlugin::appTempFilesDirectory())
        QDir(*folder).removeRecursively();
}

void QMApplication::togglePageTableIconSize()
{
    // Changes no setting here; observers of the notification adjust the icon size, with the
    // application given as the posted object.
    platform::NotificationCenter::defaultCenter().post(kQMUserIconSizeDidChangeNotification,
                                                       QVariant::fromValue(static_cast<QObject *>(this)));
}
