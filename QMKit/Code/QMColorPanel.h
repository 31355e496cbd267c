#pragma once
// The program's one colour panel, shared by every window and editor: made on
// first use and kept. Only the theme inspector may hang its accessory view under
// the colours; any other sender takes a left-over accessory away. Main thread.

#include "Platform/Export.h"

#include <QString>

class QColorDialog;
class QWidget;

namespace QMColorPanel {

// The panel, made when first asked for.
TESSARINE_EXPORT QColorDialog *sharedPanel();
TESSARINE_EXPORT bool isVisible();
// Shows and raises the panel; `accessory` is kept only when the sender is
// "QMThemeInspectorController".
TESSARINE_EXPORT QColorDialog *orderFront(const QString &senderClass, QWidget *accessory = nullptr);
TESSARINE_EXPORT void orderOut();

}  // namespace QMColorPanel
