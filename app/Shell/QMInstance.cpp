#include "QMInstance.h"

#include "QMApplication.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <utility>

QMInstance *QMInstance::shared()
{
    static QMInstance *instance = new QMInstance(QCoreApplication::instance());
    return instance;
}

bool QMInstance::handOverToRunningInstance(const QStringList &paths)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object goes up with the name, so a hand-over never finds the name without it.
    bus.registerObject(QString::fromLatin1(kObjectPath), shared(), QDBusConnection::ExportScriptableSlots);
    if (bus.registerService(kQMApplicationIdentifier))
        return false;
    bus.unregisterObject(QString::fromLatin1(kObjectPath));

    QStringList absolute;
    for (const QString &path : paths)
        absolute.append(QFileInfo(path).absoluteFilePath());
    QDBusMessage call = QDBusMessage::createMethodCall(kQMApplicationIdentifier, QString::fromLatin1(kObjectPath),
                                                       QStringLiteral("com.fernhollow.quillmere.Instance"),
                                                       QStringLiteral("openPaths"));
    call << absolute;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The owner does not answer: better a second instance than lost paths.
        platform::warning(QStringLiteral("Could not hand the launch over to the running instance (%1); running alone")
                              .arg(reply.errorMessage()));
        return false;
    }
    return true;
}

void QMInstance::listen(QMDocumentController &controller)
{
    QMInstance *instance = shared();
    instance->m_controller = &controller;
    const QList<QStringList> pending = std::exchange(instance->m_pending, {});
    for (const QStringList &paths : pending)
        instance->openPaths(paths);
}

void QMInstance::openPaths(const QStringList &paths)
{
    if (!m_controller) {
        m_pending.append(paths);
        return;
    }
    platform::debugLog(QStringLiteral("Paths handed over: %1").arg(paths.join(QLatin1Char(' '))));
    // After the reply: an alert shown for a path must not keep the other launch waiting.
    QMetaObject::invokeMethod(
        this,
        [this, paths] {
            if (paths.isEmpty())
                QMApplication::raiseWindows(*m_controller);
            else
                QMApplication::openPaths(paths, *m_controller);
        },
        Qt::QueuedConnection);
}
