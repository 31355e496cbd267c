#include "QMInstance.h"

#include "QMApplication.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QThread>
#include <utility>

namespace {

// Main thread only.
struct Receiver {
    QMDocumentController *controller = nullptr;
    QList<QStringList> pending;
};

Receiver &receiver()
{
    static Receiver shared;
    return shared;
}

// The bus object and its thread, for as long as the application object lives.
QMInstance *g_busObject = nullptr;
QThread *g_busThread = nullptr;

void stopBusObject()
{
    QDBusConnection::sessionBus().unregisterObject(QString::fromLatin1(QMInstance::kObjectPath));
    g_busThread->quit();
    g_busThread->wait();
    delete std::exchange(g_busObject, nullptr);
    delete std::exchange(g_busThread, nullptr);
}

void openNow(const QStringList &paths)
{
    Receiver &state = receiver();
    platform::debugLog(QStringLiteral("Paths handed over: %1").arg(paths.join(QLatin1Char(' '))));
    QMDocumentController *controller = state.controller;
    // Queued: what launches after listen() (behaviours, the first window) comes first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [controller, paths] {
            if (paths.isEmpty())
                QMApplication::raiseWindows(*controller);
            else
                QMApplication::openPaths(paths, *controller);
        },
        Qt::QueuedConnection);
}

// Main thread.
void receive(const QStringList &paths)
{
    if (!receiver().controller) {
        receiver().pending.append(paths);
        return;
    }
    openNow(paths);
}

// What a running instance answered; false when none took the paths.
bool sendPaths(QDBusConnection &bus, const QStringList &paths, bool warnOnFailure)
{
    QStringList absolute;
    for (const QString &path : paths)
        absolute.append(QFileInfo(path).absoluteFilePath());
    QDBusMessage call = QDBusMessage::createMethodCall(kQMApplicationIdentifier, QString::fromLatin1(QMInstance::kObjectPath),
                                                       QStringLiteral("com.fernhollow.quillmere.Instance"),
                                                       QStringLiteral("openPaths"));
    call.setAutoStartService(false);
    call << absolute;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The owner does not answer: better a second instance than lost paths.
        if (warnOnFailure)
            platform::warning(QStringLiteral("Could not hand the launch over to the running instance (%1); running alone")
                                  .arg(reply.errorMessage()));
        return false;
    }
    return true;
}

}  // namespace

bool QMInstance::handOverBeforeLaunch(const QStringList &paths)
{
    // A call needs no application object; owning the name does (its calls are
    // delivered through the event loop), so the claim waits for it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && sendPaths(bus, paths, false);
}

bool QMInstance::handOverToRunningInstance(const QStringList &paths)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object goes up with the name, so a hand-over never finds the name without it.
    if (!g_busObject) {
        g_busThread = new QThread;
        g_busThread->setObjectName(QStringLiteral("QMInstance"));
        g_busObject = new QMInstance;
        g_busObject->moveToThread(g_busThread);
        g_busThread->start();
        qAddPostRoutine(stopBusObject);
    }
    bus.registerObject(QString::fromLatin1(kObjectPath), g_busObject, QDBusConnection::ExportScriptableSlots);
    if (bus.registerService(kQMApplicationIdentifier))
        return false;
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    return sendPaths(bus, paths, true);
}

void QMInstance::listen(QMDocumentController &controller)
{
    receiver().controller = &controller;
    const QList<QStringList> pending = std::exchange(receiver().pending, {});
    for (const QStringList &paths : pending)
        openNow(paths);
}

void QMInstance::openPaths(const QStringList &paths)
{
    // The answer goes as this returns; the main thread may be busy for a while.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [paths] { receive(paths); }, Qt::QueuedConnection);
}
