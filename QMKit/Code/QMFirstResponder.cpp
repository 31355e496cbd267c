/*
 * Routes menu items to the focused widget by slot name. The name is kept as a dynamic property on
 * the item. Sending and validating both look up the focused widget afresh, so the receiver is
 * decided at that moment and not in setAction().
 */
#include "QMFirstResponder.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QWidget>

namespace {

const char *const kActionProperty = "QMFirstResponderAction";

// Asks the meta-object, so the method must be a slot or invokable taking exactly a QAction*;
// inherited ones count.
bool answers(const QObject *target, const QByteArray &slot)
{
    return target->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(slot + "(QAction*)")) >= 0;
}

}  // namespace

namespace QMFirstResponder {

void setAction(QAction *item, const QByteArray &slot)
{
    // Read before the property is overwritten: an item that already had a slot keeps its
    // connection, which looks up the new name when triggered.
    const bool connected = !action(item).isEmpty();
    item->setProperty(kActionProperty, slot);
    if (!connected)
        QObject::connect(item, &QAction::triggered, item, [item] { sendAction(item); });
}

QByteArray action(const QAction *item)
{
    return item->property(kActionProperty).toByteArray();
}

QWidget *target()
{
    return QApplication::focusWidget();
}

bool sendAction(QAction *item)
{
    const QByteArray slot = action(item);
    QWidget *widget = target();
    if (slot.isEmpty() || !widget || !answers(widget, slot))
        return false;
    return QMetaObject::invokeMethod(widget, slot.constData(), Q_ARG(QAction *, item));
}

bool validateItem(QAction *item)
{
    QWidget *widget = target();
    bool enabled = false;
    if (widget && answers(widget, action(item)) && answers(widget, "validateMenuItem"))
        QMetaObject::invokeMethod(widget, "validateMenuItem", Q_RETURN_ARG(bool, enabled), Q_ARG(QAction *, item));
    item->setEnabled(enabled);
    return enabled;
}

void validateMenu(QMenu *menu)
{
    for (QAction *item : menu->actions()) {
        if (!action(item).isEmpty())
            validateItem(item);
    }
}

}  // namespace QMFirstResponder
