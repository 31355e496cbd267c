/*
 * Builds a menu from a bundled property list, where each directive becomes an item that sends one
 * shared action to the focused widget and carries its own directive as data.
 */
#include "QMMarkupAttributes.h"

#include "QMFirstResponder.h"
#include "QMMarkupDirective.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QAction>
#include <QMenu>

QMenu *QMMarkupAttributes::setupMarkupMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const platform::Bundle &kit = platform::Bundle::framework();
    const QString path = kit.pathForResource(QStringLiteral("markup"), QStringLiteral("plist"));
    platform::MaybeError error;
    // An empty path skips the read and joins the unreadable file in the warning below, so the
    // caller gets an empty menu, not null.
    const std::optional<QVariant> list = path.isEmpty() ? std::nullopt : platform::plist::readFile(path, &error);
    if (!list || list->metaType().id() != QMetaType::QVariantList) {
        platform::warning(QStringLiteral("The markup list \"%1\" could not be read").arg(path));
        return menu;
    }
    for (const QVariant &entry : list->toList()) {
        const QVariantMap directive = entry.toMap();
        // A "separator" that is false falls through and becomes an ordinary item.
        if (directive.value(QStringLiteral("separator")).toBool()) {
            menu->addSeparator();
            continue;
        }
        const QString name = QMMarkupDirective::name(directive);
        QAction *item = menu->addAction(kit.localizedString(name));
        item->setData(directive);
        QMFirstResponder::setAction(item, "applyMarkupAttributeToSelection");
    }
    return menu;
}
