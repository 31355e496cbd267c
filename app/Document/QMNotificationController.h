#pragma once
// The program's desktop notifications: four fixed messages, sent to the
// freedesktop notification service ("org.freedesktop.Notifications" on the session
// bus). Nothing is awaited; a bus or service that is not there is only logged.
//
// Callable from any thread: the call is handed to the main thread.

#include <QDBusConnection>
#include <QString>
#include <optional>

class QMNotificationController {
public:
    // The shared instance, made once.
    static QMNotificationController &sharedInstance();

    void sendExportComplete();   // "ExportComplete"
    void sendPublishComplete();  // "PublishComplete"
    void sendFtpError();         // "PublishError", stays until dismissed
    void sendExportError();      // "ExportError", stays until dismissed

    // Sends over `connection` instead of the session bus (tests); none restores it.
    void setConnection(std::optional<QDBusConnection> connection);

private:
    QMNotificationController() = default;
    void send(const QString &name, bool sticky);

    std::optional<QDBusConnection> m_connection;
};
