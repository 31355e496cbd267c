/*
 * Turns four fixed events into Notify calls on the session bus. The public senders pass a message
 * name and a sticky flag to send(), which looks the texts up on the caller's thread and queues the
 * D-Bus call on the main thread. m_connection is touched on the main thread only, so replacing it
 * from another thread needs no lock.
 */
#include "QMNotificationController.h"

#include "QMDocumentStrings.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

QMNotificationController &QMNotificationController::sharedInstance()
{
    static QMNotificationController instance;
    return instance;
}

void QMNotificationController::sendExportComplete()
{
    send(QStringLiteral("ExportComplete"), false);
}

void QMNotificationController::sendPublishComplete()
{
    send(QStringLiteral("PublishComplete"), false);
}

void QMNotificationController::sendFtpError()
{
    send(QStringLiteral("PublishError"), true);
}

void QMNotificationController::sendExportError()
{
    send(QStringLiteral("ExportError"), true);
}

void QMNotificationController::setConnection(std::optional<QDBusConnection> connection)
{
    platform::MainThread::invokeAndWait([&] { m_connection = std::move(connection); });
}

void QMNotificationController::send(const QString &name, bool sticky)
{
    // The name is the stem of both keys: "ExportComplete" gives "ExportCompleteTitle" and
    // "ExportCompleteDescription".
    const QString title = QMDocumentStrings::localized(name + QStringLiteral("Title"));
    const QString body = QMDocumentStrings::localized(name + QStringLiteral("Description"));
    platform::MainThread::invokeLater([this, name, title, body, sticky] {
        const QDBusConnection connection = m_connection.value_or(QDBusConnection::sessionBus());
        if (!connection.isConnected()) {
            platform::log(QStringLiteral("Desktop notification '%1' not sent: no session bus").arg(name));
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
        // Notify takes its arguments by position and type: uint 0 replaces no earlier
        // notification, and the final int is the timeout, 0 for never and -1 for the server's
        // default.
        call << QStringLiteral("Quillmere") << uint(0) << QString() << title << body << QStringList() << hints
             << int(sticky ? 0 : -1);
        // The watcher has no parent and outlives this lambda, so it has to delete itself once the
        // reply is in.
        auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [name](QDBusPendingCallWatcher *done) {
            const QDBusPendingReply<uint> reply = *done;
            if (reply.isError())
                platform::log(QStringLiteral("Desktop notification '%1' not sent: %2").arg(name, reply.error().message()));
            done->deleteLater();
        });
    });
}
