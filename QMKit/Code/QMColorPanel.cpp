/*
 * Keeps one QColorDialog and at most one accessory in function-local QPointers, which turn null by
 * themselves once the object is deleted. orderFront() settles the accessory before it shows the
 * dialog; isVisible() and orderOut() look at the pointer directly, so asking or hiding does not
 * create a dialog.
 */
#include "QMColorPanel.h"

#include <QColorDialog>
#include <QLayout>
#include <QPointer>

namespace {

QPointer<QColorDialog> &panel()
{
    static QPointer<QColorDialog> shared;
    return shared;
}

// The accessory, as the theme inspector sets it.
QPointer<QWidget> &accessoryView()
{
    static QPointer<QWidget> accessory;
    return accessory;
}

}  // namespace

namespace QMColorPanel {

QColorDialog *sharedPanel()
{
    QPointer<QColorDialog> &shared = panel();
    if (!shared) {
        shared = new QColorDialog;
        shared->setOption(QColorDialog::NoButtons);
        shared->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    return shared;
}

bool isVisible()
{
    return panel() && panel()->isVisible();
}

QColorDialog *orderFront(const QString &senderClass, QWidget *accessory)
{
    QColorDialog *shared = sharedPanel();
    QPointer<QWidget> &current = accessoryView();
    const bool fromInspector = senderClass == QLatin1String("QMThemeInspectorController");
    // The inspector passing null, or the accessory already in place, changes nothing.
    if (fromInspector && accessory && accessory != current) {
        // Deleting the old accessory also takes it out of the layout. The dialog then owns the new
        // one.
        delete current.data();
        accessory->setParent(shared);
        shared->layout()->addWidget(accessory);
        current = accessory;
    } else if (!fromInspector && current) {
        // Left by the theme inspector; no other sender keeps it.
        delete current.data();
    }
    shared->show();
    shared->raise();
    return shared;
}

void orderOut()
{
    if (panel())
        panel()->hide();
}

}  // namespace QMColorPanel
