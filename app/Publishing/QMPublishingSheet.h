/*
 * Declares the Qt dialog through which the controller shows its state, reached by way of the
 * abstract sheet interface. Calls come in through the overrides, and user actions go back through
 * m_controller. The raw widget pointers are children in the dialog's Qt object tree and live as
 * long as it does, while the two QPointer members refer to objects that may disappear earlier.
 */
#pragma once
// The publishing sheet as a window-modal dialog: a tab per publisher, the title,
// the spinner with its text, and the clear-cache, cancel and default buttons. The
// activity panel's view takes the tabs' place during an upload.

#include "QMPublishingSheetInterface.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QMPublishingController;

class QMPublishingSheet : public QDialog, public QMPublishingSheetInterface {
    Q_OBJECT
public:
    explicit QMPublishingSheet(QWidget *parent = nullptr);

    void attach(QMPublishingController *controller) override;

    void setTabs(const QList<QPair<QString, QMPublisher *>> &tabs) override;
    void selectTab(const QString &identifier) override;
    QString selectedTab() const override;
    void beginSheet(QWidget *window) override;
    void endSheet() override;
    bool isOnScreen() const override { return isVisible(); }
    void setTitle(const QString &title) override;
    void setDefaultButton(const QString &title, bool enabled) override;
    void setCancelButtonEnabled(bool enabled) override;
    void setClearCacheButtonHidden(bool hidden) override;
    void setBusy(bool busy) override;
    void setProgressText(const QString &text) override;
    void showActivity(FHActivityInterface *activity) override;
    bool isActivityViewShown() const override;
    bool showsPictures() const override { return true; }

    // The accessors from here to spinner() lend out widgets the dialog still owns; callers must
    // not delete them.
    QTabWidget *tabs() const { return m_tabs; }
    QPushButton *defaultButton() const { return m_default; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *clearCacheButton() const { return m_clearCache; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *progressLabel() const { return m_progressText; }
    QProgressBar *spinner() const { return m_spinner; }

protected:
    // Overridden so that Escape counts as pressing Cancel.
    void reject() override;

private:
    // Turns null when the controller is destroyed, and the button handlers then do nothing.
    QPointer<QMPublishingController> m_controller;
    // One identifier per tab, in tab order; setTabs() refills it together with the tabs.
    QStringList m_identifiers;
    QLabel *m_title;
    QStackedWidget *m_stack;
    QTabWidget *m_tabs;
    QWidget *m_activityHolder;
    // The view now in the activity page, or null while the tabs are shown.
    QPointer<QWidget> m_activityView;
    QProgressBar *m_spinner;
    QLabel *m_progressText;
    QPushButton *m_clearCache;
    QPushButton *m_cancel;
    QPushButton *m_default;
};
