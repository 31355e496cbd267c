/*
 * Runs a tool button from raw left-button events and one single-shot timer. A press starts the
 * timer through schedule(), and its timeout leads to displayPopUpMenu(), which sets m_menuShown so
 * that the later release sends no action. A release that comes first stops the timer and emits the
 * signals by hand, since left presses are not passed on to QToolButton.
 */
#include "FHButtonWithMenu.h"

#include <QMenu>
#include <QMouseEvent>

namespace {
// Whether the pointer was over the held button at the last move; shared by all
// such buttons, as only one is held at a time.
bool pointerInside = true;
}  // namespace

FHButtonWithMenu::FHButtonWithMenu(QWidget *parent) : QToolButton(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kHoldMs);
    connect(&m_timer, &QTimer::timeout, this, &FHButtonWithMenu::displayPopUpMenu);
}

void FHButtonWithMenu::setPopUpMenu(QMenu *menu)
{
    // A replaced menu must no longer clear the highlight when it hides.
    if (m_menu)
        disconnect(m_menu, nullptr, this, nullptr);
    m_menu = menu;
    if (m_menu)
        connect(m_menu, &QMenu::aboutToHide, this, [this] { setDown(false); });
}

void FHButtonWithMenu::schedule()
{
    setDown(true);
    m_timer.start();
}

void FHButtonWithMenu::displayPopUpMenu()
{
    m_timer.stop();
    // The QPointer turns null when the menu is destroyed, so a late timeout shows nothing.
    if (!m_menu)
        return;
    m_menuShown = true;
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

void FHButtonWithMenu::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QToolButton::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_menuShown = false;
    pointerInside = true;
    schedule();
}

void FHButtonWithMenu::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || m_menuShown)
        return;
    const bool inside = rect().contains(event->position().toPoint());
    // Crossing the edge is what counts: moves within the button do not restart the hold time.
    if (inside && !pointerInside) {
        schedule();
    } else if (!inside && pointerInside) {
        setDown(false);
        m_timer.stop();
    }
    pointerInside = inside;
}

void FHButtonWithMenu::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QToolButton::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    m_timer.stop();
    setDown(false);
    // The menu took this press.
    if (m_menuShown)
        return;
    if (rect().contains(event->position().toPoint())) {
        emit actionSent(event->position());
        emit clicked(isChecked());
    }
}
