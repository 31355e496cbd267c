#pragma once
// A small panel that shows that something lasts: a busy bar, a line of text and
// an optional cancel button. It comes up only when the work lasts longer than the
// delay it was primed with: as a window-modal dialog on the parent window when
// that window shows no other one, otherwise as a free panel centred on the screen.
//
// Main thread only. Without a widget application (tools, child programs) nothing
// is shown; the controller keeps its state all the same.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

class QMProgressController : public QObject {
    Q_OBJECT
public:
    QMProgressController();
    ~QMProgressController() override;

    // The cancel button's action; none hides the button.
    void setCancelAction(std::function<void()> cancel);
    void setMessage(const QString &message);
    QString message() const { return m_message; }
    // Arms the panel: shown at once for a delay of 0 or less, else after `delay` seconds.
    void prime(QWidget *parent, const QString &message, double delay);
    // Puts the panel up (once until dismissed).
    void show();
    // Takes the panel down (or stops a pending show) and forgets the cancel action.
    void dismiss();
    // Shows the panel when the delay has passed and it is not up yet.
    void tickle();
    void showCancel();
    void hideCancel();
    // The cancel button's action.
    void onCancel();

    bool isShowing() const { return m_showing; }
    bool isSheet() const { return m_isSheet; }
    bool cancelHidden() const { return m_cancelHidden; }
    bool isPending() const { return m_timer.isActive(); }
    double delay() const { return m_delay; }
    // The panel (none without a widget application); for the window and tests.
    QDialog *panel() const;
    QPushButton *cancelButton() const { return m_cancelButton; }

private:
    void build();

    std::unique_ptr<QDialog> m_panel;
    QProgressBar *m_bar = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QTimer m_timer;
    QPointer<QWidget> m_parent;
    QElapsedTimer m_start;
    double m_delay = 0;
    bool m_showing = false;
    bool m_cancelHidden = false;
    bool m_isSheet = false;
    std::function<void()> m_cancel;
    QString m_message;
};
