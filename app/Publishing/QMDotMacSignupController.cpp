/*
 * Builds a single dialog up front and shows it on request, with a process-wide flag recording that
 * it has appeared. Construction wires both buttons; signUp consults the flag and the user default
 * before showing, and onSignUp hides the dialog and logs the request. Hiding keeps the dialog
 * alive for the controller.
 */
#include "QMDotMacSignupController.h"

#include "QMPublishingNames.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <atomic>

namespace {
std::atomic<bool> offerShown{false};
}

QMDotMacSignupController &QMDotMacSignupController::controllerWithApplicationID(const QString &applicationID)
{
    // The controller is made on the heap and never deleted, so the dialog's handlers can keep
    // using its this pointer until the program ends.
    static QMDotMacSignupController *shared = new QMDotMacSignupController(applicationID);
    return *shared;
}

QMDotMacSignupController::QMDotMacSignupController(const QString &applicationID) : m_appID(applicationID)
{
    auto *window = new QDialog;
    window->setWindowTitle(QMPublishingStrings::localized("DotMacSignUpTitle"));
    auto *layout = new QVBoxLayout(window);
    auto *text = new QLabel(QMPublishingStrings::localized("DotMacSignUpText"), window);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(window);
    QPushButton *signUpButton = buttons->addButton(QMPublishingStrings::localized("DotMacSignUpButton"),
                                                   QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    QObject::connect(signUpButton, &QPushButton::clicked, window, [this] { onSignUp(); });
    // Close has the reject role, so the button box reports it as rejected; the sign-up button is
    // wired through its own clicked signal.
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::hide);
    m_window = window;
}

bool QMDotMacSignupController::wasShown() { return offerShown.load(); }

void QMDotMacSignupController::signUp()
{
    if (offerShown.load() || platform::UserDefaults::standard().boolForKey(QStringLiteral("InhibitDotMacSignupOffer")))
        return;
    if (!m_window)
        return;
    // Sizing comes first because the centring below works from the frame's dimensions.
    m_window->adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    offerShown = true;
}

void QMDotMacSignupController::onSignUp()
{
    if (m_window)
        m_window->hide();
    // The online disk offers no sign-up service: the request ends here.
    platform::log(QStringLiteral("Online disk: sign-up requested for %1; the disk has no sign-up service").arg(m_appID));
}
