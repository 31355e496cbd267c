// Exports the site document at argv[1] into the folder argv[2] in one of the
// modes "export", "merge" (export, merging folders), "listed" (export of every
// page, each without its sub-pages, straight into the folder) or "publish".
// Further arguments are theme packages to install first. Then the built-in themes,
// the plug-in bundles of the build and (unless QUILLMERE_IGNORE_USER_PLUGINS is set)
// the user's folder are installed as the program installs its own at launch, so
// every page opens as its own page type. Exit status 0, or 1 with one line
// naming what failed.
//
//   qm-child-export <document> <folder> <mode> [theme package...]

#include "MyDocument.h"
#include "QMExportTheme.h"
#include "QMExporter.h"
#include "QMSiteSnapshot.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"

#include "Platform/AlertPresenter.h"

#include <QCoreApplication>
#include <cstdio>
#include "BuildPaths.h"

namespace {

class HeadlessInterface : public MyDocumentUserInterface {
public:
    void showInfo(const QString &, const QString &) override {}
    bool confirmReplacingIncompleteOriginal(const QString &, const FHVavaruvoSkippedEntries &) override { return false; }
    bool showUpgradeNoticeOnOpen(const QString &, const QString &) override { return false; }
    bool confirmUpgradeOnSave(const QString &, const QString &) override { return true; }
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList modes{"export", "merge", "listed", "publish"};
    if (argc < 4 || !modes.contains(QString::fromLatin1(argv[3]))) {
        std::fprintf(stderr, "usage: %s <document> <folder> export|merge|listed|publish [theme package...]\n", argv[0]);
        return 2;
    }
    const QString mode = QString::fromLatin1(argv[3]);
    auto alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    platform::AlertPresenter::setCurrent(alerts);

    for (int i = 4; i < argc; ++i)
        QMThemeManager::registerObjectAtPath(QString::fromLocal8Bit(argv[i]), false);
    // The bundles are where the build puts them, not beside this program.
    QMThemeInstaller::SearchPaths paths = QMThemeInstaller::SearchPaths::standard();
    paths.builtInPlugins = qmtest::pluginsPath();
    QMThemeInstaller::installAllObjects(paths);
    QMSiteThemes::setThemeLookup(
        QMExportTheme::lookupOver([](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));

    MyDocument document;
    document.setUserInterface(std::make_shared<HeadlessInterface>());
    platform::Error error;
    if (!document.readFromPath(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(error.toString().simplified()));
        return 1;
    }

    const std::shared_ptr<const QMSiteSnapshot> site = document.makeSnapshot();
    document.setExportSnapshot(site);
    QList<qsizetype> pages;
    if (mode == QLatin1String("listed"))
        for (qsizetype i = 0; i < qsizetype(site->pages().size()); ++i)
            pages.append(i);
    QMExporter exporter(&document);
    exporter.setMergeFolders(mode == QLatin1String("merge"));
    exporter.setBaseURL(document.siteBaseURL());
    const bool done = exporter.exportSite(site, pages, QString::fromLocal8Bit(argv[2]),
                                          mode == QLatin1String("publish") ? QStringLiteral("publish")
                                                                           : QStringLiteral("export"));
    document.setExportSnapshot(nullptr);
    if (!done) {
        const std::vector<platform::Alert> shown = alerts->shown();
        std::fprintf(stderr, "export failed: %s\n",
                     shown.empty() ? "cancelled" : qPrintable(shown.back().message.simplified()));
        return 1;
    }
    return 0;
}
