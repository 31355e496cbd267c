// What windows, bindings and plug-ins ask of the application.

#include "QMApplication.h"

#include "FHKeyValueUtilities.h"
#include "FHPagedObject.h"
#include "QMColorPanel.h"
#include "QMDocumentController.h"
#include "QMHTMLRendering.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QDesktopServices>
#include <QUrl>

QMDocument *QMApplication::objectForPathComponent(const QString &component, const QMDocumentController &controller)
{
    // Compares the full UUID text exactly; without a match the result is null, which the path root
    // below turns into an invalid variant.
    for (MyDocument *document : controller.documents())
        if (document->UUIDString() == component)
            return document;
    return nullptr;
}

namespace {

// The application as the root of object paths.
class ApplicationPathRoot : public FHObjectPathing {
public:
    // Keeps a reference, so the controller must outlive this object; it is used as a temporary
    // within a single lookup.
    explicit ApplicationPathRoot(const QMDocumentController &controller) : m_controller(controller) {}
    QVariant objectForPathComponent(const QString &component) const override
    {
        QMDocument *document = QMApplication::objectForPathComponent(component, m_controller);
        // The cast makes the variant hold a plain QObject pointer rather than one of the
        // document's own type.
        return document ? QVariant::fromValue(static_cast<QObject *>(document)) : QVariant();
    }

private:
    const QMDocumentController &m_controller;
};

}  // namespace

QByteArray QMApplication::dataForWebResourceURL(const QUrl &url, const QMDocumentController &controller)
{
    // Object paths have no leading slash: "/ID/rest" becomes "ID/rest", where ID is the UUID that
    // picks the document.
    QString path = url.path();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    const QVariant found = ObjectPathSupport::objectForPath(ApplicationPathRoot(controller), path);
    // value() gives a null pointer when the path led nowhere or to something other than frozen
    // data, and the answer is then empty.
    const auto data = found.value<std::shared_ptr<FHFrozenData>>();
    return data ? QMWebResourceSupport::webResourceData(*data) : QByteArray();
}

bool QMApplication::hasActiveDocument(const QMDocumentController &controller)
{
    return controller.currentDocument() != nullptr;
}

QColorDialog *QMApplication::orderFrontColorPanel(const QString &senderClass, QWidget *accessory)
{
    return QMColorPanel::orderFront(senderClass, accessory);
}

QString QMApplication::addressForCommand(const QString &key)
{
    // This address is the user's own setting; other keys are looked up in the program's localised
    // strings.
    if (key == QLatin1String("visitHostingPage"))
        return platform::UserDefaults::standard().objectForKey(QStringLiteral("HostingPageURL")).toString();
    return platform::Bundle::main().localizedString(key, QString());
}

void QMApplication::openAddress(const QString &key)
{
    // An address that is not set yields an empty URL, and the command then does nothing.
    const QUrl url(addressForCommand(key));
    if (url.isEmpty())
        return;
    if (!QDesktopServices::openUrl(url))
        platform::warning(QStringLiteral("Could not open %1").arg(url.toString()));
}

void QMApplication::changeFont()
{
    // Carries no value; whoever observes the notification applies the font change.
    platform::NotificationCenter::defaultCenter().post(kQMChangeFontNotification, QVariant());
}
