#pragma once
// Shows informational alerts and answers which button was pressed.
//
// The process has one current presenter: a QMessageBox presenter unless another
// was set. Tests set a ScriptedAlertPresenter, which answers without showing
// anything. Callers hop to the main thread before presenting (QMAlert does).

#include "Platform/Export.h"
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct TESSARINE_EXPORT Alert {
    QString title;    // the message text
    QString message;  // the informative text
    QStringList buttons;
    int defaultButton = 0;  // index into buttons, chosen by Return
    int cancelButton = -1;  // index chosen by Escape, or -1
};

class TESSARINE_EXPORT AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Runs the alert modally; answers the index of the pressed button, or -1 when
    // the alert ended without one.
    virtual int present(const Alert &alert) = 0;

    static std::shared_ptr<AlertPresenter> current();
    // Makes `presenter` current (null restores the message box); answers the previous one.
    static std::shared_ptr<AlertPresenter> setCurrent(std::shared_ptr<AlertPresenter> presenter);
};

// A modal QMessageBox with the Information icon. Main thread only; without a
// QApplication nothing can be shown and the answer is -1.
class TESSARINE_EXPORT MessageBoxAlertPresenter : public AlertPresenter {
public:
    int present(const Alert &alert) override;
};

// Answers queued results in order (then -1) and records every alert it was asked
// to show.
class TESSARINE_EXPORT ScriptedAlertPresenter : public AlertPresenter {
public:
    explicit ScriptedAlertPresenter(std::vector<int> answers = {});
    void addAnswer(int answer);
    int present(const Alert &alert) override;
    std::vector<Alert> shown() const;

private:
    mutable std::mutex m_mutex;
    std::deque<int> m_answers;
    std::vector<Alert> m_shown;
};

}  // namespace platform
