#pragma once
// The offer to sign up for an online-disk membership: one window for the whole
// program, shown at most once per run and never when the user default
// "InhibitDotMacSignupOffer" is set.

#include <QPointer>
#include <QString>

class QDialog;

class QMDotMacSignupController {
public:
    // The shared controller, made by the first call; later identifiers are ignored.
    static QMDotMacSignupController &controllerWithApplicationID(const QString &applicationID);

    // Shows the offer (centred, in front) unless it was shown in this run or the
    // user asked never to see it.
    void signUp();
    // The window's sign-up action: closes the offer and hands the request on.
    void onSignUp();

    QString appID() const { return m_appID; }
    void setAppID(const QString &appID) { m_appID = appID; }
    QDialog *window() const { return m_window; }
    // Whether the offer was shown in this run.
    static bool wasShown();

private:
    explicit QMDotMacSignupController(const QString &applicationID);
    QPointer<QDialog> m_window;
    QString m_appID;
};
