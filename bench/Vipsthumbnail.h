#pragma once
// Starts vipsthumbnail with `args` (its own name first) at libvips concurrency 1,
// the reference the export benchmarks compare against. Answers its pid, or 0.

#include <QByteArray>
#include <QList>
#include <spawn.h>
#include <unistd.h>
#include <vector>

inline pid_t spawnVipsthumbnail(QList<QByteArray> args)
{
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    QList<QByteArray> envStrings{"VIPS_CONCURRENCY=1"};
    for (char **e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith("VIPS_CONCURRENCY="))
            envStrings << QByteArray(*e);
    std::vector<char *> envp;
    for (QByteArray &e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}
