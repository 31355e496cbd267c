// Saves a sandwich of 20 pages atomically over the package at argv[1], again and
// again (argv[3] = "0") or once ("1"). Each save has its own round number, which
// the dictionary and every page's file carry, so a reader can tell a complete
// package from a mixed one. The test kills it at random moments.

#include "FHVavaruvo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <package> <work folder> <once: 1|0>\n", argv[0]);
        return 2;
    }
    const QString package = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    const bool once = QByteArray(argv[3]) == "1";
    QDir().mkpath(work);

    for (qint64 round = QDateTime::currentMSecsSinceEpoch() * 1000;; ++round) {
        auto site = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.fernhollow.test.site"));
        FHVavaruvoSubsandwichMap pages;
        QStringList sources;
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("page-%1").arg(i, 2, 10, QLatin1Char('0'));
            const QString source = QStringLiteral("%1/%2-%3.txt").arg(work).arg(round).arg(name);
            QFile file(source);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || file.write(QStringLiteral("round %1 page %2").arg(round).arg(name).toUtf8()) < 0)
                return 3;
            file.close();
            sources.append(source);
            auto page = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.fernhollow.test.page"));
            page->setFiles({{QStringLiteral("text.txt"), source}}, 0);
            page->setDictionary({{QStringLiteral("Index"), qint64(i)}}, 0);
            pages.insert(name, page);
        }
        site->setSubsandwiches(pages, 0);
        site->setDictionary({{QStringLiteral("Round"), round}}, 0);
        platform::Error error;
        if (!site->freezeToPath(package, true, &error)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error.toString()));
            return 1;
        }
        for (const QString &source : sources)
            QFile::remove(source);
        if (once)
            return 0;
    }
}
