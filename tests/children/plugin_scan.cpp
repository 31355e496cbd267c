// Runs the launch scan over one folder of built-in plug-in bundles (no themes, no
// user folder) and prints one line per activated plug-in:
//   <bundle folder name> TAB <name> TAB <author> TAB <version>
// in the registry's order. Exit status 0, or 1 when the scan gave no list.
//
//   qm-child-plugin_scan <plug-in folder>

#include "QMThemeInstaller.h"
#include "QMThemeManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <plug-in folder>\n", argv[0]);
        return 2;
    }
    QTemporaryDir user;
    QMThemeInstaller::SearchPaths paths;
    paths.builtInThemes = user.filePath(QStringLiteral("no-themes"));
    paths.builtInPlugins = QFile::decodeName(argv[1]);
    paths.userFolder = user.path();
    paths.scanUserFolder = false;
    QMThemeInstaller::installAllObjects(paths);

    const std::optional<QList<QMPlugin>> plugins = QMThemeManager::plugins();
    if (!plugins)
        return 1;
    for (const QMPlugin &plugin : *plugins) {
        const QString line = QStringList{QFileInfo(plugin.path().value_or(QString())).fileName(),
                                         plugin.name().value_or(QStringLiteral("(none)")),
                                         plugin.author().value_or(QStringLiteral("(none)")),
                                         plugin.version().value_or(QStringLiteral("(none)"))}
                                 .join(QLatin1Char('\t'));
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}
