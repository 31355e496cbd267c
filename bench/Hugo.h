#pragma once
// Building a site with Hugo, the static site generator the benchmarks compare an
// export with: the same pages written as a Hugo site, built with its default
// parallelism into "<site>/public". Debian's `hugo` is installed for benchmarks
// only; without it the benchmarks print where its input is.

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <cstdio>
#include <unistd.h>

// The wall time of one build of the site in `folder`, in seconds; -1 when hugo is
// not installed. Files still being written back are flushed first, so the build
// does not pay for an earlier run's.
inline double runHugo(const QString &folder)
{
    const QString hugo = QStandardPaths::findExecutable(QStringLiteral("hugo"));
    if (hugo.isEmpty())
        return -1;
    ::sync();
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(hugo, {QStringLiteral("--quiet"), QStringLiteral("-d"), folder + QStringLiteral("/public")});
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "hugo failed: %s\n", process.readAllStandardError().constData());
    return double(timer.nsecsElapsed()) / 1e9;
}
