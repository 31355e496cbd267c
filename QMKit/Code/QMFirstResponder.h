#pragma once
// Menu items that act on whatever widget has the keyboard focus, as items sent to
// the platform's first responder did. An item carries the name of a slot that takes
// the item (`void slot(QAction *)`); triggered, the focused widget gets it. Before a
// menu shows, the focused widget's `bool validateMenuItem(QAction *)` enables each
// such item (and may check it); without a focused widget that has both slots the
// item is disabled. Main thread only.

#include "Platform/Export.h"

#include <QByteArray>

class QAction;
class QMenu;
class QWidget;

namespace QMFirstResponder {

// Gives `item` the slot it sends to the focused widget when triggered.
TESSARINE_EXPORT void setAction(QAction *item, const QByteArray &slot);
// The slot's name; empty for items without one.
TESSARINE_EXPORT QByteArray action(const QAction *item);

// The widget items go to: the one with the keyboard focus, or none.
TESSARINE_EXPORT QWidget *target();
// Calls the item's slot on the target; false when there is no target with that slot.
TESSARINE_EXPORT bool sendAction(QAction *item);
// Enables the item as the target answers; answers that.
TESSARINE_EXPORT bool validateItem(QAction *item);
// Validates every item of the menu that has a slot.
TESSARINE_EXPORT void validateMenu(QMenu *menu);

}  // namespace QMFirstResponder
