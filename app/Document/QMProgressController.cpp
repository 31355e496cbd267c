/*
 * Shows a small progress panel once work has lasted longer than a given delay, and takes it away
 * again. prime() sets the message and starts the delay; the timer or tickle(), whichever comes
 * first, leads to show(), and dismiss() ends either the wait or the display. The cancel action has
 * to be set before the panel appears, since show() decides from it whether there is a button, and
 * dismiss() forgets it. Without a widget application there is no panel, but the showing state is
 * still tracked.
 */
#include "QMProgressController.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr int kWidth = 420;
constexpr int kMargin = 16;
constexpr int kTextHeight = 20;
constexpr int kBarHeight = 20;
constexpr int kButtonHeight = 32;

bool hasWidgets()
{
    // Creating a widget without a QApplication aborts the program, so a console or plain GUI
    // application, or no application object at all, counts as having no widgets.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// Whether `window` already shows a window-modal dialog other than `ours`.
bool hasSheet(QWidget *window, const QDialog *ours)
{
    for (const QDialog *dialog : window->findChildren<QDialog *>())
        if (dialog != ours && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            return true;
    return false;
}

}  // namespace

QMProgressController::QMProgressController()
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QMProgressController::show);
    if (hasWidgets())
        build();
}

QMProgressController::~QMProgressController()
{
    m_timer.stop();
    // The panel may be a child of the parent window; it goes with us.
    if (m_panel)
        m_panel->hide();
}

void QMProgressController::build()
{
    m_panel = std::make_unique<QDialog>();
    m_panel->setObjectName(QStringLiteral("Progress"));
    m_panel->setWindowTitle(QCoreApplication::applicationName());
    m_text = new QLabel(m_panel.get());
    m_text->setGeometry(kMargin, kMargin, kWidth - 2 * kMargin, kTextHeight);
    m_bar = new QProgressBar(m_panel.get());
    m_bar->setGeometry(kMargin, kMargin + kTextHeight + 8, kWidth - 2 * kMargin, kBarHeight);
    m_bar->setTextVisible(false);
    m_cancelButton = new QPushButton(QObject::tr("Cancel"), m_panel.get());
    // The rows add up to 16 + 20 + 8 + 20 + 8 = 72 for the top of the button, and 72 + 32 + 16 =
    // 120 for the height of the panel.
    const int buttonTop = kMargin + kTextHeight + 8 + kBarHeight + 8;
    m_cancelButton->setGeometry(kWidth - kMargin - 100, buttonTop, 100, kButtonHeight);
    connect(m_cancelButton, &QPushButton::clicked, this, &QMProgressController::onCancel);
    m_panel->setFixedSize(kWidth, buttonTop + kButtonHeight + kMargin);
    // Escape and closing the panel do not end the work: only the cancel action does.
    m_panel->setWindowFlag(Qt::WindowCloseButtonHint, false);
}

QDialog *QMProgressController::panel() const
{
    return m_panel.get();
}

void QMProgressController::setCancelAction(std::function<void()> cancel)
{
    m_cancel = std::move(cancel);
}

void QMProgressController::setMessage(const QString &message)
{
    m_message = message;
    if (m_text)
        m_text->setText(message);
}

void QMProgressController::prime(QWidget *parent, const QString &message, double delay)
{
    m_parent = parent;
    m_delay = delay;
    // Ends the wait of an earlier prime(), which could otherwise bring the panel up before the new
    // delay is over.
    m_timer.stop();
    setMessage(message);
    if (delay <= 0) {
        show();
        return;
    }
    m_start.start();
    // The delay is in seconds and the timer takes milliseconds: 0.5 becomes 500.
    m_timer.start(int(delay * 1000));
}

void QMProgressController::show()
{
    if (m_showing)
        return;
    m_showing = true;
    // When tickle() got here first the timer is still running.
    m_timer.stop();
    if (m_cancel)
        showCancel();
    else
        hideCancel();
    if (!m_panel)
        return;
    // A range of 0 to 0 makes the bar a busy indicator, as the amount of work is not known.
    m_bar->setRange(0, 0);
    QWidget *parent = m_parent ? m_parent->window() : nullptr;
    // A window that already has a sheet does not get a second one; the panel then floats on its
    // own, centred on the primary screen.
    if (!parent || hasSheet(parent, m_panel.get())) {
        m_isSheet = false;
        // Reparenting hides the panel, so it has to come before the show call. The modality set
        // next also takes effect only on a hidden window.
        m_panel->setParent(nullptr, Qt::Dialog);
        m_panel->setWindowModality(Qt::NonModal);
        if (QScreen *screen = QGuiApplication::primaryScreen())
            m_panel->move(screen->availableGeometry().center() - m_panel->rect().center());
        m_panel->show();
        m_panel->raise();
        m_panel->activateWindow();
    } else {
        m_isSheet = true;
        m_panel->setParent(parent, Qt::Dialog | Qt::Sheet);
        m_panel->setWindowModality(Qt::WindowModal);
        m_panel->open();
    }
}

void QMProgressController::dismiss()
{
    m_cancel = nullptr;
    // Also calls off a panel that was primed but has not appeared yet.
    m_timer.stop();
    if (!m_showing)
        return;
    m_showing = false;
    if (m_panel) {
        m_panel->hide();
        m_bar->setRange(0, 1);
    }
}

void QMProgressController::tickle()
{
    // The timer can fire only while the event loop runs, so busy work calls this to have the clock
    // checked directly. With a delay of 0.5, a call after 300 ms does nothing and one after 500 ms
    // shows the panel.
    if (!m_showing && m_start.isValid() && m_start.elapsed() >= qint64(m_delay * 1000))
        show();
}

void QMProgressController::hideCancel()
{
    if (m_cancelHidden)
        return;
    m_cancelHidden = true;
    if (!m_panel)
        return;
    m_cancelButton->hide();
    // Takes the button's 32 off the height, 120 to 88, and showCancel() adds it back. The flag
    // lets each change happen once; repeated calls would otherwise keep shrinking the panel.
    m_panel->setFixedSize(m_panel->width(), m_panel->height() - m_cancelButton->height());
}

void QMProgressController::showCancel()
{
    if (!m_cancelHidden)
        return;
    m_cancelHidden = false;
    if (!m_panel)
        return;
    m_cancelButton->show();
    m_panel->setFixedSize(m_panel->width(), m_panel->height() + m_cancelButton->height());
}

void QMProgressController::onCancel()
{
    if (m_cancel) {
        // The action may dismiss us, which forgets it.
        const std::function<void()> cancel = m_cancel;
        // The panel stays up until dismiss() is called; a click does not close it by itself.
        cancel();
    }
}
