// The program's launch, in real processes on a private session bus and the
// offscreen platform. Prints:
// - for the example site and sites of 1,000 and 10,000 styled-text pages, the time
//   from starting the program to its first window shown and the event loop running
//   (the line `--quit-after-launch` logs there), beside the document's open alone in
//   this process (the aim: the window adds under 0.5 s), and the time to the
//   program's exit, which adds closing the document and freeing it;
// - the time from a second launch with a path to its path reaching the first
//   instance (the second exits when the first has taken it; aim: under 0.2 s).
//
// launch_bench [pages...]

#include "BenchSite.h"
#include "MyDocument.h"
#include "QMExportTheme.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"

#include "Platform/AlertPresenter.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

double seconds(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

QString program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/quillmere"); }

// A site of `count` styled-text pages, in sections of ten.
QString makeSite(const QString &folder, int count)
{
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    document.setUpNewSite();
    const QMPluginClass *styled = QMPluginClass::pluginClassNamed(QStringLiteral("QMStyledPlugin"));
    if (!styled) {
        std::fprintf(stderr, "the styled text bundle is not built\n");
        std::exit(1);
    }
    QList<QMPagePtr> top;
    for (int i = 0; i < count; ++i) {
        QMPagePtr page = QMPage::withPluginClass(*styled, &document);
        page->setUniqueID(QStringLiteral("page%1").arg(i));
        page->setTitle(QStringLiteral("Page number %1").arg(i));
        if (i % 10 == 0 || top.isEmpty())
            top.append(page);
        else
            top.last()->addChild(page);
    }
    document.tree()->set_pages(top);
    const QString path = folder + QStringLiteral("/Site%1.qmsw").arg(count);
    platform::Error error;
    if (!document.saveToPath(path, &error)) {
        std::fprintf(stderr, "could not save %s: %s\n", qPrintable(path), qPrintable(error.toString()));
        std::exit(1);
    }
    document.close();
    return path;
}

double openAlone(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    platform::Error error;
    document.readFromPath(path, &error);
    const double took = seconds(timer);
    document.close();
    return took;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    qputenv("QUILLMERE_IGNORE_USER_PLUGINS", "1");
    QTemporaryDir work;
    for (const char *sub : {"config", "data", "cache", "tmp"})
        QDir().mkpath(work.filePath(QString::fromLatin1(sub)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(work.filePath(QStringLiteral("cache"))));
    qputenv("TMPDIR", QFile::encodeName(work.filePath(QStringLiteral("tmp"))));

    // A private bus, so no instance of the user's takes the launches over.
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(10000)) {
        std::fprintf(stderr, "no dbus-daemon\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());

    QApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    QMThemeInstaller::SearchPaths paths = QMThemeInstaller::SearchPaths::standard();
    paths.scanUserFolder = false;
    QMThemeInstaller::installAllObjects(paths);
    QMSiteThemes::setThemeLookup(QMExportTheme::lookupOver(
        [](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));

    QList<QPair<QString, QString>> sites;
    const QString example = work.filePath(QStringLiteral("Example.qmsw"));
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), QStringLiteral(QM_SOURCE_DIR "/examples/Example.qmsw"), example});
    sites.append({QStringLiteral("example"), example});
    for (int count : benchSitePageCounts(argc, argv))
        sites.append({QStringLiteral("%1 pages").arg(count), makeSite(work.path(), count)});

    std::printf("%-14s %12s %14s %12s %10s\n", "site", "open alone", "to the window", "window adds", "to exit");
    for (const auto &[name, path] : sites) {
        const double alone = openAlone(path);
        QElapsedTimer timer;
        timer.start();
        QProcess launch;
        launch.setReadChannel(QProcess::StandardError);
        launch.start(program(), {QStringLiteral("--quit-after-launch"), path});
        // The window's launch line comes once it shows and the event loop runs.
        double windowed = -1;
        QByteArray pending;
        while (windowed < 0 && launch.waitForReadyRead(300000)) {
            pending += launch.readAllStandardError();
            if (pending.contains("\nWindow \"") || pending.startsWith("Window \""))
                windowed = seconds(timer);
        }
        // A launch that asks something (an alert) would wait for a person: it is stopped.
        if (!launch.waitForFinished(300000))
            launch.kill();
        const double exited = seconds(timer);
        std::printf("%-14s %11.3fs %13.3fs %11.3fs %9.3fs%s\n", qPrintable(name), alone, windowed, windowed - alone,
                    exited, launch.exitCode() == 0 && windowed >= 0 ? "" : "  (failed)");
    }

    // The hand-over: the first instance runs, a second one passes a path and exits.
    QProcess first;
    first.start(program(), {});
    QDBusConnection connection = QDBusConnection::sessionBus();
    QElapsedTimer wait;
    wait.start();
    while (!connection.interface()->isServiceRegistered(QStringLiteral("com.fernhollow.quillmere")).value()
           && wait.elapsed() < 60000)
        QThread::msleep(20);
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess second;
        second.start(program(), {example});
        second.waitForFinished(60000);
        std::printf("hand-over %d: %.3fs%s\n", i + 1, seconds(timer), second.exitCode() == 0 ? "" : "  (failed)");
    }
    first.kill();
    first.waitForFinished();
    bus.kill();
    bus.waitForFinished();
    return 0;
}
