// Starts detached work and ends at once, as a program that quits while work still
// runs. Arguments:
//   "app" (runs and quits an application first) or "plain" (no application object);
//   the work: "finishes" (writes "finished" to the marker after 300 ms), "hops"
//   (after 300 ms asks the main thread for the text it writes), or "endless"
//   (never ends; quitting waits 200 ms for it);
//   the marker file.

#include "Platform/MainThread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

void writeMarker(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s app|plain finishes|hops|endless marker\n", argv[0]);
        return 2;
    }
    const QByteArray work = argv[2];
    const QString marker = QFile::decodeName(argv[3]);
    std::optional<QCoreApplication> app;
    if (QByteArray(argv[1]) == "app")
        app.emplace(argc, argv);

    if (work == "endless") {
        platform::MainThread::setDetachedWorkExitBound(std::chrono::milliseconds(200));
        platform::MainThread::detach([] {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        });
    } else {
        const bool hops = work == "hops";
        platform::MainThread::detach([marker, hops] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const QByteArray text =
                hops ? platform::MainThread::invokeAndWait([] { return QByteArray("hopped"); }) : QByteArray("finished");
            writeMarker(marker, text);
        });
    }
    if (app) {
        QTimer::singleShot(0, &*app, &QCoreApplication::quit);
        app->exec();
    }
    return 0;
}
