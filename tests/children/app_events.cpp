// Starts the application object, throws from a queued slot and from a timer, and
// ends with status 0 when the event loop went on past both.

#include "QMApplication.h"

#include <QTimer>
#include <cstdio>
#include <stdexcept>

class Thrower : public QObject {
    Q_OBJECT
public slots:
    void fail() { throw std::runtime_error("thrown in a slot"); }
};

int main(int argc, char **argv)
{
    QMApplication app(argc, argv);
    Thrower thrower;
    QMetaObject::invokeMethod(&thrower, &Thrower::fail, Qt::QueuedConnection);
    QTimer::singleShot(0, &app, [] { throw std::logic_error("thrown in a timer"); });
    QTimer::singleShot(10, &app, [] {
        std::puts("went on");
        QCoreApplication::quit();
    });
    return app.exec();
}

#include "app_events.moc"
