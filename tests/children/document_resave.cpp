// Opens the site document at argv[1] and saves it to argv[2]: exit status 0, or
// 1 with one line naming what failed. With a third argument "repeat" it saves
// again and again until it is killed (the crash-safety test does that).

#include "MyDocument.h"

#include "Platform/AlertPresenter.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <document> <save path> [repeat]\n", argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    const bool repeat = argc == 4 && QByteArray(argv[3]) == "repeat";

    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    platform::Error error;
    if (!document.readFromPath(source, &error)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(error.toString().simplified()));
        return 1;
    }
    do {
        if (!document.saveToPath(target, &error)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error.toString().simplified()));
            return 1;
        }
    } while (repeat);
    return 0;
}
