// What windows, bindings and plug-ins ask of the application.

#include "QMApplication.h"

#include "FHKeyValueUtilities.h"
#include "FHPagedObject.h"
#include "QMDocumentController.h"
#include "QMHTMLRendering.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QLayout>
#include <QUrl>

namespace {

// The colour panel's accessory, as the theme inspector sets it.
QPointer<QWidget> &colorPanelAccessory()
{
    static QPointer<QWidget> accessory;
    return accessory;
}

}  // namespace

QMDocument *QMApplication::objectForPathComponent(const QString &component, const QMDocumentController &controller)
{
    for (MyDocument *document : controller.documents())
        if (document->UUIDString() == component)
            return document;
    return nullptr;
}

namespace {

// The application as the root of object paths.
class ApplicationPathRoot : public FHObjectPathing {
public:
    explicit ApplicationPathRoot(const QMDocumentController &controller) : m_controller(controller) {}
    QVariant objectForPathComponent(const QString &component) const override
    {
        QMDocument *document = QMApplication::objectForPathComponent(component, m_controller);
        return document ? QVariant::fromValue(static_cast<QObject *>(document)) : QVariant();
    }

private:
    const QMDocumentController &m_controller;
};

}  // namespace

QByteArray QMApplication::dataForWebResourceURL(const QUrl &url, const QMDocumentController &controller)
{
    QString path = url.path();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    const QVariant found = ObjectPathSupport::objectForPath(ApplicationPathRoot(controller), path);
    const auto data = found.value<std::shared_ptr<FHFrozenData>>();
    return data ? QMWebResourceSupport::webResourceData(*data) : QByteArray();
}

bool QMApplication::hasActiveDocument(const QMDocumentController &controller)
{
    return controller.currentDocument() != nullptr;
}

QColorDialog *QMApplication::orderFrontColorPanel(const QString &senderClass, QWidget *accessory)
{
    static QPointer<QColorDialog> panel;
    if (!panel) {
        panel = new QColorDialog;
        panel->setOption(QColorDialog::NoButtons);
        panel->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    QPointer<QWidget> &current = colorPanelAccessory();
    const bool fromInspector = senderClass == QLatin1String("QMThemeInspectorController");
    if (fromInspector && accessory && accessory != current) {
        delete current.data();
        accessory->setParent(panel);
        panel->layout()->addWidget(accessory);
        current = accessory;
    } else if (!fromInspector && current) {
        // Left by the theme inspector; no other sender keeps it.
        delete current.data();
    }
    panel->show();
    panel->raise();
    return panel;
}

QString QMApplication::addressForCommand(const QString &key)
{
    if (key == QLatin1String("visitHostingPage"))
        return platform::UserDefaults::standard().objectForKey(QStringLiteral("HostingPageURL")).toString();
    return platform::Bundle::main().localizedString(key, QString());
}

void QMApplication::openAddress(const QString &key)
{
    const QUrl url(addressForCommand(key));
    if (url.isEmpty())
        return;
    if (!QDesktopServices::openUrl(url))
        platform::warning(QStringLiteral("Could not open %1").arg(url.toString()));
}

void QMApplication::changeFont()
{
    platform::NotificationCenter::defaultCenter().post(kQMChangeFontNotification, QVariant());
}
