#pragma once
// The application object: defaults, launch and quit order, files handed to the
// program, and the services the windows and plug-ins ask of the application.
//
// Launch (run): defaults, the purge of stale temporary roots and a fresh
// per-process folder, the scan of themes and plug-ins, the paths of the command
// line, then the open-files limit, the start-up behaviour and the
// incompatible-themes warning. The program quits when its last document window
// closes; at quit the documents close, the purge runs again and the per-process
// folder goes. Nothing thrown crosses the event loop: notify() and the terminate
// handler log it. Main thread.
//
// The static parts answer the same questions without an application object, so
// they are tested headless.

#include <QApplication>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <sys/resource.h>

class MyDocument;
class QColorDialog;
class QMDocument;
class QMDocumentController;
class QUrl;
class QWidget;

inline const QString kQMApplicationIdentifier = QStringLiteral("com.fernhollow.quillmere");
// Object: none. Font actions that reach no text view.
inline const QString kQMChangeFontNotification = QStringLiteral("com.fernhollow.quillmere.notification.changefont");

class QMApplication : public QApplication {
    Q_OBJECT
public:
    // Start-up behaviours ("AppStartBehaviourTag").
    enum StartBehaviour { kOpenUntitled = 1, kOpenPanel = 2, kOpenLastDocument = 3, kDoNothing = 4 };

    QMApplication(int &argc, char **argv);
    ~QMApplication() override;
    int run();

    // Logs what a handler threw, and goes on.
    bool notify(QObject *receiver, QEvent *event) override;

    // --- Launch ------------------------------------------------------------------------
    // Every default of the application; a stored tag of 0 becomes 4 and is written.
    static void registerDefaults();
    // The tag when not 0, else the legacy string's behaviour.
    static int openBehaviourTag();
    // "QMNotEmptyTransformer": 1 for a non-empty string, 0 for an empty one, nothing
    // for any other value.
    static QVariant notEmptyTransformer(const QVariant &value);
    // Logs an exception that reached std::terminate before the program ends.
    static void installTerminateHandler();
    // The soft open-files limit raised to 384 (never above the hard limit, never
    // lowered); on failure "setrlimit() failed" goes to standard error.
    static void raiseOpenFilesLimit();
    static rlim_t raisedOpenFilesLimit(rlim_t soft, rlim_t hard);
    // The purge of stale temporary roots, when "PurgeTemporaryFilesOnStartAndQuit" is on.
    static void purgeTemporaryFiles();
    // The program ends once the controller's last document has closed (after its
    // close prompt); panels and other windows do not keep it running.
    static void quitWhenLastDocumentCloses(QMDocumentController &controller);
    // What shows the news window when "ShowNewsWindow" is set, at the end of the
    // launch (the news window sets it); nothing until then.
    static void setNewsWindowHook(std::function<void()> hook);

    // --- Files handed over -----------------------------------------------------------------
    // Installs a theme, plug-in, theme style or snippet (by extension, any case) and
    // answers true for those four kinds, installed or not; false for anything else.
    static bool openFile(const QString &path, QMDocumentController &controller);
    // Add-ons are installed; any other path opens as a site document (errors logged).
    static void openPaths(const QStringList &paths, QMDocumentController &controller);
    // The windows of the documents come to the front.
    static void raiseWindows(QMDocumentController &controller);

    // --- Services ------------------------------------------------------------------------
    static QString applicationIdentifier() { return kQMApplicationIdentifier; }
    // The open document whose UUID string is `component`, else none.
    static QMDocument *objectForPathComponent(const QString &component, const QMDocumentController &controller);
    static bool hasActiveDocument(const QMDocumentController &controller);
    // What the object named by the URL's path (its leading "/" dropped), walked from
    // the open documents down, serves to web views: the data of a frozen data value;
    // empty for anything else or nothing. Nothing sends it.
    static QByteArray dataForWebResourceURL(const QUrl &url, const QMDocumentController &controller);
    // The one shared colour panel (the kit's QMColorPanel, which editors reach
    // too); `accessory` is shown only when the sender is
    // "QMThemeInspectorController", and taken away otherwise.
    static QColorDialog *orderFrontColorPanel(const QString &senderClass, QWidget *accessory = nullptr);
    // The address of a Help command ("URLOnlineManual", …; "visitHostingPage" for the
    // hosting page's setting "HostingPageURL"); empty disables the item.
    static QString addressForCommand(const QString &key);
    static void openAddress(const QString &key);
    // Font actions that reach no text view post kQMChangeFontNotification.
    static void changeFont();

public slots:
    // The page lists take their row height from "BigIconsInSourceList" again.
    void togglePageTableIconSize();

private:
    void didFinishLaunching();
    void willTerminate();
};
