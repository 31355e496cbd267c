/*
 * Names the application, shows its main window and runs the event loop until the application
 * quits.
 */
#include "QMApplication.h"

#include "Platform/Log.h"

#include <QMainWindow>
#include <QTimer>

QMApplication::QMApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quillmere"));
    setOrganizationDomain(QStringLiteral("fernhollow.com"));
    registerDefaults();
}

void QMApplication::registerDefaults() {}

int QMApplication::run()
{
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillmere"));
    window.resize(900, 600);
    window.show();
    // The zero timer fires once exec() is running; a quit() called before that would have no
    // effect.
    if (arguments().contains(QStringLiteral("--quit-after-launch")))
        QTimer::singleShot(0, this, &QCoreApplication::quit);
    return exec();
}
