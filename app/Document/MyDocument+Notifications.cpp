// The document's answers to the exporter's notifications. They arrive on the
// export thread; what touches the document or its pages moves to the main thread
// without waiting. Each acts only for this document's own runs and pages.

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"
#include "QMNotificationController.h"

#include "QMPluginProtocol.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/UserDefaults.h"

#include <QDateTime>

void MyDocument::observeNotifications()
{
    if (!m_export->observers.empty())
        return;
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    const QVariant self = QVariant::fromValue(static_cast<QObject *>(this));
    const QPointer<MyDocument> guard(this);
    // The exporter names the page by its live QMPage, or by its unique ID.
    const auto ownPage = [guard](const QVariant &object) -> QMPage * {
        if (!guard)
            return nullptr;
        if (auto *page = qobject_cast<QMPage *>(object.value<QObject *>()))
            return page->document() == static_cast<QM40Document *>(guard.data()) ? page : nullptr;
        return object.metaType().id() == QMetaType::QString ? guard->pageForUniqueID(object.toString()) : nullptr;
    };
    auto &observers = m_export->observers;

    // One desktop notification per export, sent only by the document that exported.
    observers.push_back(center.addObserver(QMExporterNotifications::kSiteExportDidEnd, self, [](const platform::Notification &) {
        QMNotificationController::sharedInstance().sendExportComplete();
    }));
    observers.push_back(center.addObserver(QMExporterNotifications::kSiteExportError, self, [](const platform::Notification &) {
        QMNotificationController::sharedInstance().sendExportError();
    }));
    observers.push_back(center.addObserver(QMExporterNotifications::kPageExportDidStart, {}, [guard, ownPage](const platform::Notification &n) {
        const QVariant object = n.object;
        platform::MainThread::invokeLater([guard, ownPage, object] {
            if (QMPage *page = ownPage(object))
                guard->setProgressMessage(QMDocumentStrings::localized("ExportingPage").arg(page->title()));
        });
    }));
    // A plug-in's progress while its page exports: "<page title>: <message>".
    observers.push_back(center.addObserver(kQMPluginExportStatusNotification, {}, [guard](const platform::Notification &n) {
        const QVariantMap status = n.object.toMap();
        const QPointer<QObject> plugin(status.value(QStringLiteral("plugin")).value<QObject *>());
        const QString message = status.value(QStringLiteral("message")).toString();
        platform::MainThread::invokeLater([guard, plugin, message] {
            if (!guard || !plugin)
                return;
            if (QMPage *page = guard->pageFromPlugin(dynamic_cast<QMPluginProtocol *>(plugin.data())))
                guard->setProgressMessage(QStringLiteral("%1: %2").arg(page->title(), message));
        });
    }));
    observers.push_back(center.addObserver(QMExporterNotifications::kPageExportError, {}, [guard, ownPage](const platform::Notification &n) {
        const QVariant object = n.object;
        platform::MainThread::invokeLater([ownPage, object] {
            if (QMPage *page = ownPage(object))
                platform::log(QStringLiteral("pageExportError: %1").arg(page->title()));
        });
    }));
    observers.push_back(center.addObserver(QMExporterNotifications::kPageExportDidEnd, {}, [guard, ownPage](const platform::Notification &n) {
        const QVariant object = n.object;
        // The mode of the run that exported the page, read while it runs.
        const QString mode = guard ? guard->exportMode() : QString();
        platform::MainThread::invokeLater([ownPage, object, mode] {
            QMPage *page = ownPage(object);
            if (!page)
                return;
            if (mode == QMExporterModes::kExport
                && platform::UserDefaults::standard().boolForKey(QStringLiteral("ClearChangedOnExporting"))) {
                page->attributes()->setLastExported(QDateTime::currentDateTime());
                page->attributes()->setChanged(false);
            }
        });
    }));
}
