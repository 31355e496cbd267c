/*
 * Builds the dialog's widgets in code and forwards clicks and tab changes to the attached
 * controller, which in turn drives titles, button states and progress through the setters. Until
 * attach() is called, the buttons do nothing. A stack shows either the tabs or the page that holds
 * an activity view, and showActivity() switches between the two. m_identifiers runs parallel to
 * the tab bar, so an index from one is valid in the other. Tab changes made by the code run with
 * signals blocked, so the controller hears only of the user's own choices.
 */
#include "QMPublishingSheet.h"

#include "QMPublishingController.h"

#include "FHActivityInterface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

QMPublishingSheet::QMPublishingSheet(QWidget *parent) : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    m_title = new QLabel(this);
    m_stack = new QStackedWidget(this);
    m_tabs = new QTabWidget(m_stack);
    m_activityHolder = new QWidget(m_stack);
    // A layout built with the holder as parent installs itself there, which is how showActivity()
    // can reach it through layout().
    new QVBoxLayout(m_activityHolder);
    m_stack->addWidget(m_tabs);
    m_stack->addWidget(m_activityHolder);
    m_spinner = new QProgressBar(this);
    m_spinner->setRange(0, 0);  // busy
    m_spinner->setMaximumWidth(80);
    m_progressText = new QLabel(this);
    m_clearCache = new QPushButton(QMPublishingStrings::localized("ClearPublishingCache"), this);
    m_cancel = new QPushButton(QMPublishingStrings::localized("Cancel"), this);
    m_default = new QPushButton(this);
    m_default->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_clearCache);
    buttons->addWidget(m_spinner);
    buttons->addWidget(m_progressText, 1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_default);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_stack, 1);
    layout->addLayout(buttons);
    setBusy(false);

    connect(m_default, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->onDefaultButton();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->onCancelButton();
    });
    connect(m_clearCache, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->onClearCacheButton();
    });
    // The index is -1 when no tab is current, so it is checked before it is used on m_identifiers.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_controller && index >= 0 && index < m_identifiers.size())
            m_controller->tabSelected(m_identifiers.at(index));
    });
}

void QMPublishingSheet::attach(QMPublishingController *controller) { m_controller = controller; }

void QMPublishingSheet::setTabs(const QList<QPair<QString, QMPublisher *>> &tabs)
{
    // Removing and adding pages moves the current index. With signals on, the controller would get
    // tabSelected() calls while the list is half rebuilt.
    const QSignalBlocker block(m_tabs);
    while (m_tabs->count() > 0) {
        // removeTab() takes a page out without deleting it. Panes marked by the property belong to
        // their publishers and are left alone; the unmarked placeholders were made below and are
        // deleted here.
        QWidget *page = m_tabs->widget(0);
        m_tabs->removeTab(0);
        if (page && !page->property("qmPublisherPane").toBool())
            delete page;
    }
    m_identifiers.clear();
    for (const auto &[identifier, publisher] : tabs) {
        QWidget *pane = publisher ? publisher->view() : nullptr;
        if (pane)
            pane->setProperty("qmPublisherPane", true);
        else
            pane = new QWidget;
        m_tabs->addTab(pane, identifier);
        m_identifiers.append(identifier);
    }
}

void QMPublishingSheet::selectTab(const QString &identifier)
{
    // An unknown identifier leaves the current tab as it is.
    const qsizetype index = m_identifiers.indexOf(identifier);
    if (index < 0)
        return;
    const QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(int(index));
}

// With no tabs the current index is -1, and value() then gives an empty string.
QString QMPublishingSheet::selectedTab() const { return m_identifiers.value(m_tabs->currentIndex()); }

void QMPublishingSheet::beginSheet(QWidget *window)
{
    // The controller owns the sheet, so the document window only becomes its
    // transient parent: closing the window never deletes the sheet under it.
    setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    if (window) {
        // Asking for winId() creates the native window. Before the first show(), windowHandle()
        // would otherwise be null and no transient parent could be set.
        winId();
        if (QWindow *handle = windowHandle(); handle && window->window()->windowHandle())
            handle->setTransientParent(window->window()->windowHandle());
    }
    show();
}

void QMPublishingSheet::endSheet() { QDialog::hide(); }

// Escape and the window's close button end up here. With a controller attached the dialog stays
// open until the controller calls endSheet(), so it can first stop what is running.
void QMPublishingSheet::reject()
{
    if (m_controller)
        m_controller->onCancelButton();
    else
        QDialog::reject();
}

void QMPublishingSheet::setTitle(const QString &title) { m_title->setText(title); }

void QMPublishingSheet::setDefaultButton(const QString &title, bool enabled)
{
    m_default->setText(title);
    m_default->setEnabled(enabled);
}

void QMPublishingSheet::setCancelButtonEnabled(bool enabled) { m_cancel->setEnabled(enabled); }

void QMPublishingSheet::setClearCacheButtonHidden(bool hidden) { m_clearCache->setHidden(hidden); }

void QMPublishingSheet::setBusy(bool busy)
{
    m_spinner->setVisible(busy);
    m_progressText->setVisible(busy);
}

void QMPublishingSheet::setProgressText(const QString &text) { m_progressText->setText(text); }

void QMPublishingSheet::showActivity(FHActivityInterface *activity)
{
    // The old view leaves without a parent, so deleting the sheet does not delete it too. The
    // pointer reads null if the view was already destroyed elsewhere.
    if (m_activityView) {
        m_activityHolder->layout()->removeWidget(m_activityView);
        m_activityView->setParent(nullptr);
        m_activityView.clear();
    }
    if (!activity) {
        m_stack->setCurrentWidget(m_tabs);
        return;
    }
    m_activityView = activity->view();
    m_activityHolder->layout()->addWidget(m_activityView);
    m_stack->setCurrentWidget(m_activityHolder);
}

bool QMPublishingSheet::isActivityViewShown() const { return m_stack->currentWidget() == m_activityHolder; }
