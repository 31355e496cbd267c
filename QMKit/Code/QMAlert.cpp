/*
 * Shows modal alerts and turns the index of the pressed button into a fixed result code. Each
 * public alert builds an ordered list of button titles paired with results and passes it to one
 * shared helper. The helper fills in the alert, has the presenter show it on the main thread while
 * the caller waits, and looks the answer up in that same list.
 */
#include "QMAlert.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <vector>

namespace {

struct Choice {
    QString title;
    int result;
};

// Shows the alert and maps the pressed button to its result. An answer that names
// no button gives 0, logged as `unexpectedLine` when one is given.
int run(const QString &title, const QString &message, const std::vector<Choice> &choices, int cancelButton,
        const QString &unexpectedLine)
{
    platform::Alert alert;
    alert.title = title.isNull() ? QString(QLatin1String("")) : title;
    alert.message = message.isNull() ? QString(QLatin1String("")) : message;
    for (const Choice &choice : choices)
        alert.buttons.append(choice.title);
    // The first choice is the default button, so callers must put OK or their own default title
    // first.
    alert.defaultButton = 0;
    alert.cancelButton = cancelButton;

    const std::shared_ptr<platform::AlertPresenter> presenter = platform::AlertPresenter::current();
    const int answer = platform::MainThread::invokeAndWait([presenter, alert] { return presenter->present(alert); });
    // Buttons were appended in list order, so the answer indexes the list directly: for OK,
    // alternate, Cancel, an answer of 1 gives 1002. The sign is tested first because a negative
    // value cast to size_t would become huge.
    if (answer >= 0 && size_t(answer) < choices.size())
        return choices[size_t(answer)].result;
    if (!unexpectedLine.isEmpty())
        platform::log(unexpectedLine.arg(answer));
    return QMAlert::kCancelReturn;
}

const QString kRunInfoAlertUnexpected = QStringLiteral("runInfoAlert returned an unexpected value: %1");

}  // namespace

QString QMAlert::okTitle()
{
    return platform::Bundle::framework().localizedString(QStringLiteral("QMAlertOK"), QStringLiteral("OK"));
}

QString QMAlert::cancelTitle()
{
    return platform::Bundle::framework().localizedString(QStringLiteral("QMAlertCancel"), QStringLiteral("Cancel"));
}

int QMAlert::runInfoAlert(const QString &title, const QString &message)
{
    return run(title, message, {{okTitle(), kDefaultReturn}}, -1, kRunInfoAlertUnexpected);
}

int QMAlert::runInfoAlert(const QString &title, const QString &message, const QString &defaultButton,
                          const QString &alternateButton)
{
    std::vector<Choice> choices{{defaultButton, kDefaultReturn}};
    if (!alternateButton.isEmpty())
        choices.push_back({alternateButton, kAlternateReturn});
    return run(title, message, choices, -1, QString());
}

int QMAlert::runInfoAlertOKCancel(const QString &title, const QString &message)
{
    return run(title, message, {{okTitle(), kDefaultReturn}, {cancelTitle(), kCancelReturn}}, 1,
               kRunInfoAlertUnexpected);
}

int QMAlert::runInfoAlertOKCancelAlternate(const QString &title, const QString &message, const QString &alternate)
{
    std::vector<Choice> choices{{okTitle(), kDefaultReturn}};
    if (!alternate.isEmpty())
        choices.push_back({alternate, kAlternateReturn});
    choices.push_back({cancelTitle(), kCancelReturn});
    // Cancel is added last, so its index follows the list length: 2 with an alternate, 1 without.
    return run(title, message, choices, int(choices.size()) - 1,
               QStringLiteral("runInfoAlertOKCancelAlternate returned an unexpected value: %1"));
}
