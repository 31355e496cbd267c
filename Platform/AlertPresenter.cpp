/*
 * Keeps the process's current alert presenter and implements its two kinds, one that shows a
 * QMessageBox and one that replays queued answers. Callers take the presenter from current() and
 * call present(), which answers an index into the alert's buttons or -1. The current presenter
 * sits in a global guarded by a mutex; the lock is held only while the pointer is read or swapped,
 * not while an alert is up.
 */
#include "Platform/AlertPresenter.h"

#include "Platform/Log.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {

std::mutex g_presenterMutex;
std::shared_ptr<AlertPresenter> g_presenter;

}  // namespace

std::shared_ptr<AlertPresenter> AlertPresenter::current()
{
    std::lock_guard lock(g_presenterMutex);
    // Created on first use, and again after setCurrent(nullptr).
    if (!g_presenter)
        g_presenter = std::make_shared<MessageBoxAlertPresenter>();
    // The caller's own reference keeps the presenter alive if another one replaces it during an
    // alert.
    return g_presenter;
}

std::shared_ptr<AlertPresenter> AlertPresenter::setCurrent(std::shared_ptr<AlertPresenter> presenter)
{
    std::lock_guard lock(g_presenterMutex);
    // Null when no presenter has been created yet; handing that null back to setCurrent later
    // still leads to the message box.
    std::shared_ptr<AlertPresenter> previous = std::move(g_presenter);
    g_presenter = std::move(presenter);
    return previous;
}

int MessageBoxAlertPresenter::present(const Alert &alert)
{
    // The cast also fails for a plain QCoreApplication, which cannot show widgets, and when there
    // is no application object.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        warning(QStringLiteral("cannot show the alert \"%1\" without a graphical application").arg(alert.title));
        return -1;
    }
    // On the active window, as its sheet would be.
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Information);
    // Titles and messages carry what users typed (page titles): never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.title);
    box.setInformativeText(alert.message);
    // The informative text has a label of its own that setTextFormat on the box does not reach.
    // setInformativeText creates it, so this lookup has to come after that call.
    if (auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    std::vector<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        const int index = int(i);
        // A button that is both default and cancel gets AcceptRole, yet is still set as the escape
        // button below.
        const QMessageBox::ButtonRole role = index == alert.defaultButton ? QMessageBox::AcceptRole
                                             : index == alert.cancelButton ? QMessageBox::RejectRole
                                                                           : QMessageBox::ActionRole;
        QPushButton *button = box.addButton(alert.buttons.at(i), role);
        if (index == alert.defaultButton)
            box.setDefaultButton(button);
        if (index == alert.cancelButton)
            box.setEscapeButton(button);
        // Kept in the alert's order, because the box may lay buttons out by role in another order;
        // the position here is the answer.
        buttons.push_back(button);
    }
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i])
            return int(i);
    }
    // The box ended without one of the alert's buttons being clicked.
    return -1;
}

ScriptedAlertPresenter::ScriptedAlertPresenter(std::vector<int> answers) : m_answers(answers.begin(), answers.end()) {}

void ScriptedAlertPresenter::addAnswer(int answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

int ScriptedAlertPresenter::present(const Alert &alert)
{
    std::lock_guard lock(m_mutex);
    // Recorded before the answer is looked up, so alerts that get -1 for want of an answer are
    // listed too.
    m_shown.push_back(alert);
    if (m_answers.empty())
        return -1;
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::vector<Alert> ScriptedAlertPresenter::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

}  // namespace platform
