#pragma once
// A button that pops up its menu when held: a press highlights it and schedules the
// menu after half a second; a release over the button before then cancels the menu
// and sends the action (clicked) instead. Dragging off the button removes the
// highlight and cancels the menu; coming back highlights it and schedules the menu
// again. Once the menu is up it takes the release; closing it removes the
// highlight. Main thread.

#include "Platform/Export.h"

#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <QMenu>

class TESSARINE_EXPORT FHButtonWithMenu : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 500;

    explicit FHButtonWithMenu(QWidget *parent = nullptr);

    // The menu held open; not owned.
    void setPopUpMenu(QMenu *menu);
    QMenu *popUpMenu() const { return m_menu; }
    // The menu is scheduled to pop up.
    bool menuScheduled() const { return m_timer.isActive(); }

    // Pops the menu up below the button.
    void displayPopUpMenu();

signals:
    // The release that sent the action: its position in the button.
    void actionSent(const QPointF &position);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void schedule();

    QPointer<QMenu> m_menu;
    QTimer m_timer;
    bool m_pressed = false;
    bool m_menuShown = false;
};
