#pragma once
// One-call modal alerts that answer which button was pressed.
//
// Every alert is informational: the title is its message text and the message its
// informative text (missing texts show empty). Alerts may be called from any
// thread; they are shown on the main thread while the caller waits. What shows
// them is platform::AlertPresenter::current().

#include "Platform/Export.h"
#include <QString>

class TESSARINE_EXPORT QMAlert {
public:
    static constexpr int kDefaultReturn = 1;
    static constexpr int kAlternateReturn = 1002;
    static constexpr int kCancelReturn = 0;

    // OK. 1 for OK; anything else is logged and gives 0.
    static int runInfoAlert(const QString &title, const QString &message);
    // The two given buttons (the alternate left out when its title is empty).
    // 1 for the default, 1002 for the alternate, else 0.
    static int runInfoAlert(const QString &title, const QString &message, const QString &defaultButton,
                            const QString &alternateButton);
    // OK, Cancel. 1 for OK, 0 for Cancel; anything else is logged and gives 0.
    static int runInfoAlertOKCancel(const QString &title, const QString &message);
    // OK, the alternate (left out when its title is empty), Cancel. 1 for OK, 1002
    // for the alternate, 0 for Cancel; anything else is logged and gives 0.
    static int runInfoAlertOKCancelAlternate(const QString &title, const QString &message, const QString &alternate);

    // The framework's texts of "QMAlertOK" and "QMAlertCancel".
    static QString okTitle();
    static QString cancelTitle();
};
