#pragma once
// What the publishing controller shows: the sheet with one tab per publisher, its
// default and cancel buttons, the clear-cache button, the busy spinner with its
// text, and the title; the activity panel in place of the tabs during an upload.
//
// The controller drives it on the main thread; the sheet calls the controller's
// onDefaultButton(), onCancelButton(), onClearCacheButton() and selectTab() back.
// QMPublishingSheetState keeps what would be shown, for programs and tests without
// a window.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class FHActivityInterface;
class QMPublisher;
class QMPublishingController;
class QWidget;

class QMPublishingSheetInterface {
public:
    virtual ~QMPublishingSheetInterface() = default;

    // The controller whose actions the sheet sends (not owned); told once.
    virtual void attach(QMPublishingController *) {}

    // Tabs in order: identifier (also the label) and its publisher (may be none),
    // whose view() is the tab's pane.
    virtual void setTabs(const QList<QPair<QString, QMPublisher *>> &tabs) = 0;
    virtual void selectTab(const QString &identifier) = 0;
    virtual QString selectedTab() const = 0;

    // Begins the window-modal sheet on `window` (none: a plain modal dialog).
    virtual void beginSheet(QWidget *window) = 0;
    virtual void endSheet() = 0;
    virtual bool isOnScreen() const = 0;

    virtual void setTitle(const QString &title) = 0;
    virtual void setDefaultButton(const QString &title, bool enabled) = 0;
    virtual void setCancelButtonEnabled(bool enabled) = 0;
    virtual void setClearCacheButtonHidden(bool hidden) = 0;
    // The spinner and the progress text; hidden when not busy.
    virtual void setBusy(bool busy) = 0;
    virtual void setProgressText(const QString &text) = 0;

    // The activity panel's view replaces the tabs; none puts the tabs back.
    virtual void showActivity(FHActivityInterface *activity) = 0;
    virtual bool isActivityViewShown() const = 0;
    // Whether activity entries need pictures (a window shows them).
    virtual bool showsPictures() const { return false; }
};

// Remembers everything, shows nothing.
class QMPublishingSheetState : public QMPublishingSheetInterface {
public:
    void setTabs(const QList<QPair<QString, QMPublisher *>> &tabs) override
    {
        tabIDs.clear();
        for (const auto &tab : tabs)
            tabIDs.append(tab.first);
        if (!tabIDs.contains(selected))
            selected = tabIDs.value(0);
    }
    void selectTab(const QString &identifier) override { selected = identifier; }
    QString selectedTab() const override { return selected; }
    void beginSheet(QWidget *) override { onScreen = true; }
    void endSheet() override { onScreen = false; }
    bool isOnScreen() const override { return onScreen; }
    void setTitle(const QString &text) override { title = text; }
    void setDefaultButton(const QString &text, bool enabled) override
    {
        defaultTitle = text;
        defaultEnabled = enabled;
    }
    void setCancelButtonEnabled(bool enabled) override { cancelEnabled = enabled; }
    void setClearCacheButtonHidden(bool hidden) override { clearCacheHidden = hidden; }
    void setBusy(bool value) override { busy = value; }
    void setProgressText(const QString &text) override { progressText = text; }
    void showActivity(FHActivityInterface *activity) override { activityShown = activity != nullptr; }
    bool isActivityViewShown() const override { return activityShown; }

    QStringList tabIDs;
    QString selected;
    bool onScreen = false;
    QString title;
    QString defaultTitle;
    bool defaultEnabled = true;
    bool cancelEnabled = true;
    bool clearCacheHidden = false;
    bool busy = false;
    QString progressText;
    bool activityShown = false;
};
