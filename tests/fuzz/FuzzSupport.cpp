/*
 * Gives libFuzzer its two entry points: the first makes the private home that emptyFolder()
 * depends on, so it must run before any input does.
 */
#include "FuzzSupport.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qmfuzz {

namespace {
QTemporaryDir *g_home = nullptr;
}

QString emptyFolder(const QString &name)
{
    const QString path = g_home->filePath(name);
    // Clears what an earlier input left, so that results do not depend on the order of inputs.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

}  // namespace qmfuzz

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    using qmfuzz::g_home;
    // Both live until the process ends; libFuzzer exits without returning.
    g_home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/qm-fuzz-XXXXXX"));
    if (!g_home->isValid()) {
        std::fprintf(stderr, "cannot make a private folder: %s\n", qPrintable(g_home->errorString()));
        std::exit(2);
    }
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
        // For "TMPDIR" this gives <home>/TMPDIR, so temporary folders made later are removed with
        // the home.
        const QString dir = g_home->path() + QLatin1Char('/') + QString::fromLatin1(var);
        QDir().mkpath(dir);
        qputenv(var, QFile::encodeName(dir));
    }
    // Deleting the QTemporaryDir removes the folder from disk; an abort skips this and leaves it
    // behind.
    std::atexit([] { delete g_home; });
    new QCoreApplication(*argc, *argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    platform::setLogSink([](const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        // The bytes are not copied and stay valid only during this call.
        qmfuzz::readInput(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const platform::Exception &) {
    }
    return 0;
}
