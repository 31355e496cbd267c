#include "FuzzSupport.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace qmfuzz {

namespace {
QTemporaryDir *g_home = nullptr;
}

void initialize(int *argc, char ***argv)
{
    // Both live until the process ends; libFuzzer exits without returning.
    g_home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/qm-fuzz-XXXXXX"));
    if (!g_home->isValid()) {
        std::fprintf(stderr, "cannot make a private folder: %s\n", qPrintable(g_home->errorString()));
        std::exit(2);
    }
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
        const QString dir = g_home->path() + QLatin1Char('/') + QString::fromLatin1(var);
        QDir().mkpath(dir);
        qputenv(var, QFile::encodeName(dir));
    }
    std::atexit([] { delete g_home; });
    new QCoreApplication(*argc, *argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    platform::setLogSink([](const QString &) {});
}

QString emptyFolder(const QString &name)
{
    const QString path = g_home->filePath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

void read(const std::function<void()> &work)
{
    try {
        work();
    } catch (const platform::Exception &) {
    }
}

}  // namespace qmfuzz
