#pragma once
// Names shared by the publishing controller, the publishers and the document's
// publishing handlers.

#include <QString>

// Publisher identifiers: also the tab identifiers and labels and the stored
// "publisher" value.
inline const QString kFTPMode = QStringLiteral("FTP");
inline const QString kDotMacMode = QStringLiteral(".Mac");

// Object: the publisher; user info {"uploaded", "required"} (unsigned 64-bit).
inline const QString kQMPublisherUploadedNotification = QStringLiteral("kQMPublisherUploadedNotification");
// Object: the publisher's controller.
inline const QString kQMPublisherSettingsChangedNotification =
    QStringLiteral("kQMPublisherSettingsChangedNotification");
// Object: the completed page manifest (QVariantMap).
inline const QString kQMPublisherPagePublishComplete = QStringLiteral("com.fernhollow.quillmere.publish.page.complete");
// Object: QMPublishedPages, the page list of the publish (possibly none).
inline const QString kQMPublisherUploadComplete = QStringLiteral("com.fernhollow.quillmere.publish.upload.complete");

namespace QMPublishingKeys {
inline const QString kPublisher = QStringLiteral("publisher");
inline const QString kSettings = QStringLiteral("settings");
inline const QString kUploaded = QStringLiteral("uploaded");
inline const QString kRequired = QStringLiteral("required");
// The publish request.
inline const QString kPath = QStringLiteral("path");
inline const QString kPages = QStringLiteral("pages");
inline const QString kForcePublishAllPages = QStringLiteral("forcePublishAllPages");
inline const QString kBase = QStringLiteral("base");
}  // namespace QMPublishingKeys

// Where a stored page manifest was published: its "Destination", a dictionary of
// these five keys (strings, the port a number).
namespace QMDestinationKeys {
inline const QString kDestination = QStringLiteral("Destination");
inline const QString kProtocol = QStringLiteral("Protocol");
inline const QString kServer = QStringLiteral("Server");
inline const QString kPort = QStringLiteral("Port");
inline const QString kUser = QStringLiteral("User");
inline const QString kPath = QStringLiteral("Path");
}  // namespace QMDestinationKeys

namespace QMPublishingDefaults {
inline const QString kUseNcFTP = QStringLiteral("UseNcFTP");
inline const QString kFTPLoggingEnabled = QStringLiteral("FTPLoggingEnabled");
inline const QString kClearChangedOnPublishing = QStringLiteral("ClearChangedOnPublishing");
}  // namespace QMPublishingDefaults

// Publishing's user-visible texts, from the program's "Publishing" strings table;
// the key itself when the table lacks it.
namespace QMPublishingStrings {
QString localized(const QString &key);
inline QString localized(const char *key) { return localized(QString::fromLatin1(key)); }
}  // namespace QMPublishingStrings

