// Publishes a synthetic export of many pages to a local FTP server (pyftpdlib),
// then changes one page and publishes again. Prints, for each publish, the time
// to decide what to send, the files and bytes sent, and the total time.
//
//   publish_bench [pages]   (default 10000)

#include "QMAbstractPlugin.h"
#include "QMDocument.h"
#include "QMFTPPublisher.h"
#include "QMKeychain.h"
#include "QMManifestGenerator.h"
#include "QMPage.h"
#include "QMPageAttributes.h"
#include "QMPublishingController.h"
#include "TestPaths.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Log.h"
#include "Platform/PasswordStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

// The least a plugin needs for QMPage::withPlugin to make a page from it; the page's HTML comes
// from writePage, not from here. Q_OBJECT in a .cpp file needs the include of publish_bench.moc at
// the end.
class BenchPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    static std::optional<QString> pluginName() { return QStringLiteral("Bench Page"); }
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<BenchPlugin>::shared(); }
};

// What the publishing controller sees as the document. Nothing is exported on request:
// startPublishExport only answers true, because writePage has already filled the folder, and main
// reports the export as complete itself. The document and folder are public so that main can set
// them up directly.
class BenchSite : public QMPublishingDocument {
public:
    QMDocument &siteDocument() override { return document; }
    bool startPublishExport(const QVariantMap &) override { return true; }
    QString publishDirectory() override { return folder; }
    void hideProgressSheet() override {}
    void performClearPublishingCache() override {}
    QMDocument document;
    QString folder;
};

// Writes one page folder, named by id, with its index.html and the manifest for it. Calling it
// again with another version replaces the page and its manifest and leaves the other folders
// alone. Versions 1 and 2 give files of equal length, so the size alone does not show the change.
void writePage(const QString &root, const QString &id, const QString &guid, int version)
{
    const QString folder = root + QLatin1Char('/') + id;
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/index.html"));
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("<html><body><h1>%1</h1><p>version %2</p>%3</body></html>")
                   .arg(id)
                   .arg(version)
                   .arg(QString(400, QLatin1Char('x')))
                   .toUtf8());
    // Closing writes out what QFile still buffers, so the whole page is on disk before its
    // manifest is made.
    file.close();
    QMManifestGenerator generator;
    generator.generateManifestWithPaths({QStringLiteral("index.html")}, folder, id, guid, true);
}

}  // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the QApplication is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 10000;
    // Holds the server's root, the port file and the export. Declared before the server process
    // and the site, it is destroyed after them.
    QTemporaryDir dir;
    platform::setLogSink([](const QString &) {});
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    platform::PasswordStore::setShared(std::make_shared<platform::MemoryPasswordStore>());

    // The server.
    const QString serverRoot = dir.filePath(QStringLiteral("server"));
    QDir().mkpath(serverRoot);
    const QString portFile = dir.filePath(QStringLiteral("port"));
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QM_SOURCE_DIR "/tests/support/ftp_test_server.py"), QStringLiteral("--root"),
                  serverRoot, QStringLiteral("--port-file"), portFile, QStringLiteral("--password"),
                  QStringLiteral("bench")});
    int port = 0;
    // Waits up to 10 seconds (200 tries of 50 ms) for the port file. A missing or still empty file
    // leaves port at 0, which keeps the loop going.
    for (int i = 0; i < 200 && port == 0; ++i) {
        QThread::msleep(50);
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly))
            port = file.readAll().trimmed().toInt();
    }
    if (port == 0) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    // The same string, port included, serves as the key of the stored password and as the server
    // setting; keep the two equal.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);

    // The site and its export.
    BenchSite site;
    site.folder = dir.filePath(QStringLiteral("QMPublishing"));
    site.document.model().setLoadingDocument(true);
    const QString guid = site.document.UUIDString();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < pages; ++i) {
        auto plugin = std::make_shared<BenchPlugin>();
        // The ID is also the folder name under the export, and the second publish finds its page
        // by this pattern.
        plugin->setUniqueID(QStringLiteral("page%1").arg(i));
        QMPagePtr page = QMPage::withPlugin(plugin, &site.document);
        site.document.tree()->addPage(page, nullptr);
        writePage(site.folder, page->uniqueID(), guid, 1);
    }
    site.document.model().setLoadingDocument(false);
    std::printf("site of %d pages and its export made in %.2f s\n", pages, timer.elapsed() / 1000.0);

    // The settings below carry no password. This entry holds it, and it has to match the one given
    // to the server's --password.
    QMKeychain::addInternetPassword(QStringLiteral("bench"), address, QStringLiteral("user"), kSecProtocolTypeFTP);
    QMPublishingController controller(site);
    controller.setPublishingSettings(QVariantMap{
        {QStringLiteral("publisher"), QStringLiteral("FTP")},
        {QStringLiteral("settings"), QVariantMap{{QStringLiteral("server"), address},
                                                 {QStringLiteral("user"), QStringLiteral("user")},
                                                 {QStringLiteral("path"), QStringLiteral("site")},
                                                 {QStringLiteral("saveInKeychain"), true},
                                                 {QStringLiteral("passiveMode"), true}}}});

    // One publish from start to end: the mode and the document first, then the sheet's default
    // button, then the finished export, which no exporter will report here. The clock covers all
    // of these steps.
    auto run = [&](const char *what) {
        QElapsedTimer total;
        total.start();
        controller.setPublishMode(QMPublishingControl::kPublishMode);
        controller.prepareToPublishDocument(site, {}, false);
        controller.onDefaultButton();
        controller.publishExportComplete(site.folder, true);
        // Printed before the event loop runs, so the decision shows even while a long transfer is
        // still under way.
        std::printf("%s: deciding what to send took %.3f s over %lld files\n", what,
                    controller.lastDecision().milliseconds / 1000.0,
                    static_cast<long long>(controller.lastDecision().listed));
        std::fflush(stdout);
        // The transfer advances only while events are processed, in slices of at most 50 ms, until
        // the controller says it is done.
        while (controller.isPublishing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // A few more rounds deliver events still queued when publishing ended, before the totals
        // are read.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        const quint64 bytes = controller.publisher()->uploaded();
        const auto &decision = controller.lastDecision();
        std::printf("%s: decision %.3f s over %lld files, sent %lld files, %llu bytes, total %.2f s\n", what,
                    decision.milliseconds / 1000.0, static_cast<long long>(decision.listed),
                    static_cast<long long>(decision.selected),
                    static_cast<unsigned long long>(bytes), total.elapsed() / 1000.0);
    };
    run("first publish");
    // Rewrites the middle page, page5000 of 10,000, with the same guid. The controller and the
    // server's folder are kept from the first run, so the second one starts from a site already
    // published.
    writePage(site.folder, QStringLiteral("page%1").arg(pages / 2), guid, 2);
    run("one page changed");
    // Ends the server and waits up to 5 seconds, so that it is gone before its folder is removed.
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}

#include "publish_bench.moc"
