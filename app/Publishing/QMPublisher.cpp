/*
 * Keeps the state that publishers share in a usable form: a remote path, the settings applied last
 * and the number of bytes to send. The checks on the site path and the file names end either
 * quietly or in a platform::Exception with localized texts, so a caller needs a catch around them.
 * The byte total may be read from another thread while a publish runs, which is why it is atomic.
 */
#include "QMPublisher.h"
#include "QMPublishingController.h"

#include "QMStringUtilities.h"

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QFileInfo>

QString QMPublishingStrings::localized(const QString &key)
{
    return platform::Bundle::main().localizedString(key, {}, QStringLiteral("Publishing"));
}

QMPublisher::QMPublisher(QMPublishingController *controller, QObject *parent)
    : QObject(parent), m_controller(controller)
{
}

QMPublisher::~QMPublisher() = default;

void QMPublisher::setPath(const QString &path)
{
    // A null string is stored as an empty, non-null one.
    m_path = path.isNull() ? QString(QLatin1String("")) : path;
}

void QMPublisher::setDocumentTitle(const QString &)
{
    if (m_path.isEmpty())
        setPath(QStringLiteral("/"));
}

void QMPublisher::setMode(int mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit defaultButtonChanged();
}

void QMPublisher::setPublisherSettings(const QVariantMap &settings)
{
    // With nothing applied yet the comparison is skipped, so even an empty first map reaches the
    // subclass.
    if (m_settings && *m_settings == settings)
        return;
    m_settings = settings;
    setPublisherSpecificSettings(settings);
    m_takenSettings = true;
}

void QMPublisher::broadcastChanged()
{
    platform::NotificationCenter::defaultCenter().post(
        kQMPublisherSettingsChangedNotification,
        QVariant::fromValue(static_cast<QObject *>(m_controller)));
}

void QMPublisher::raiseNamed(const char *nameKey, const char *subjectKey, const QString &subject)
{
    throw platform::Exception(QMPublishingStrings::localized(nameKey),
                              QStringLiteral("%1 '%2' %3")
                                  .arg(QMPublishingStrings::localized(subjectKey), subject,
                                       QMPublishingStrings::localized("MayNotPublishCorrectly")));
}

void QMPublisher::validate()
{
    if (m_path.isEmpty()) {
        setPath(QStringLiteral("/"));
        return;
    }
    setPath(m_path.trimmed());
    if (m_path == QLatin1String("/"))
        return;
    // The whole path is checked but the message names its last part: "/site/my page" is reported
    // as "my page".
    if (!QMStringUtilities::validWebFilename(m_path))
        raiseNamed("InvalidSiteName", "TheSiteName", m_path.section(QLatin1Char('/'), -1));
}

void QMPublisher::validateFiles(const QStringList &files, const QString &root)
{
    if (files.isEmpty() || root.isEmpty())
        return;
    for (const QString &file : files) {
        if (!QMStringUtilities::validWebFilename(file))
            raiseNamed("InvalidFileName", "TheFilename", file.section(QLatin1Char('/'), -1));
    }
}

void QMPublisher::countFileSizes(const QStringList &files, const QString &root)
{
    quint64 total = 0;
    for (const QString &file : files) {
        const QFileInfo info(root + QLatin1Char('/') + file);  // follows links
        if (info.exists() && info.isFile())
            total += quint64(info.size());
    }
    // Stored once at the end, so a reader of required() on another thread does not see a partial
    // sum.
    m_required.store(total);
}
