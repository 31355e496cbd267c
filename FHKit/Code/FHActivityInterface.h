#pragma once
// The activity panel: shows the progress of a set of operations as a strip of their
// pictures (FHActivityView), a capsule progress bar, a progress text with the
// finished and total counts, and a title.
//
// The panel watches every operation handed to it, and every operation those depend
// on, each once. Operations may change on any thread: the panel keeps its counts
// up to date at once (under a lock, without walking the list) and gathers what the
// display must show; one queued call, at most about 30 times a second, then brings
// the widgets up to date and announces the changed keys (keyWillChange and
// keyDidChange, always on the main thread).
//
// Keys announced: "totalNumberOfActivities", "numberOfFinishedActivities", and with
// either of them "localisedProgressText", "allActivitiesFinished",
// "progressBarCurrentValue" and "progressBarMaximumValue"; also
// "localisedActivityTitle".
//
// The panel's logic is in FHActivityInterface.cpp and never touches a widget; the
// widgets (FHActivityPanelView) are made and updated by FHActivityInterface+View.cpp.

#include "Platform/Export.h"
#include "FHOperation.h"
#include "Platform/AttributedString.h"
#include "Platform/Operation.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class FHActivityPanelView;
class FHActivityView;
class FHProgressIndicator;
class QWidget;

// What the panel asks of its owner; every method is optional and the defaults
// answer nothing. Asked on the main thread.
class TESSARINE_EXPORT FHActivityInterfaceDelegate {
public:
    virtual ~FHActivityInterfaceDelegate() = default;
    // A format with two unsigned placeholders, filled with the finished and the
    // total count ("%u", "%lu", "%d" or "%@"; "%1$u" and "%2$u" pick by position).
    virtual std::optional<QString> localisedProgressTextFormatString() { return std::nullopt; }
    virtual std::optional<QString> localisedActivityTitle() { return std::nullopt; }
    virtual std::optional<float> activityInterfaceProgressBarCurrentValue() { return std::nullopt; }
    virtual std::optional<float> activityInterfaceProgressBarMaximumValue() { return std::nullopt; }
    virtual std::optional<QString> activityInterfaceFinishedTaskName() { return std::nullopt; }
    virtual std::optional<platform::AttributedString> activityInterfaceFinishedTaskDetailedAttributedString()
    {
        return std::nullopt;
    }
    virtual std::optional<QString> activityInterfaceFinishedTaskDetailedString() { return std::nullopt; }
    // The user clicked an operation in the strip.
    virtual void didClickOnOperation() {}
};

class TESSARINE_EXPORT FHActivityInterface : public QObject {
    Q_OBJECT

public:
    // The delegate is not owned. A delegate that is also a QObject is dropped when
    // it is destroyed, and when it has a keyDidChange(QString) signal the panel
    // follows its "activityInterfaceProgressBarCurrentValue" and
    // "activityInterfaceProgressBarMaximumValue" through it. Any other delegate must
    // outlive the panel or be let go by uninit().
    explicit FHActivityInterface(FHActivityInterfaceDelegate *delegate = nullptr);
    FHActivityInterface(const QList<platform::OperationPtr> &operations, FHActivityInterfaceDelegate *delegate);
    // Destroy on the main thread (it may own widgets).
    ~FHActivityInterface() override;

    static std::unique_ptr<FHActivityInterface> activityInterfaceWithOperations(
        const QList<platform::OperationPtr> &operations, FHActivityInterfaceDelegate *delegate);
    static std::unique_ptr<FHActivityInterface> activityInterfaceWithDelegate(FHActivityInterfaceDelegate *delegate);

    // Starts watching an operation and, through its dependencies, every operation it
    // depends on (also dependencies added later); each is watched once and gets a
    // cell at the end of the strip. Any thread.
    void observeOperation(const platform::OperationPtr &operation);
    void observeOperations(const QList<platform::OperationPtr> &operations);
    template<class Container>
    void observeOperations(const Container &operations)
    {
        for (const auto &operation : operations)
            observeOperation(operation);
    }

    // Stops watching the operations and the delegate, lets go of the delegate,
    // empties the strip and drops the view (deleting it unless it was placed in
    // another widget). The owner calls it before it lets the panel go.
    void uninit();

    FHActivityInterfaceDelegate *delegate() const;
    // The strip's action: tells the delegate.
    void operationClicked(QObject *sender);
    // Makes the strip highlight and show that operation. Any thread.
    void selectAndScrollToRowForActivityIfNecessary(const platform::OperationPtr &operation);

    // The panel's view (an FHActivityPanelView), made on first request: the title,
    // the strip, the progress bar, the progress text and, once all operations have
    // finished, the finished information. Main thread.
    QWidget *view();
    FHActivityView *activityView();
    FHProgressIndicator *progressIndicator();

    // Counts are exact at once, from any thread.
    unsigned totalNumberOfActivities() const;
    unsigned numberOfFinishedActivities() const;
    bool allActivitiesFinished() const;
    QList<platform::OperationPtr> observedOperations() const;

    // The texts and values ask the delegate: main thread.
    QString localisedProgressText();
    float progressBarCurrentValue();
    float progressBarMaximumValue();
    QString localisedActivityTitle();
    // The closing entry shown when all operations have finished: a fake operation,
    // finished at once, titled by the delegate's finished task name (or
    // "ActivityTasksFinished"); made on first request and kept.
    FHFakeOperationPtr finishedActivityInformation();

    // Announces a change of `key`, re-reading what depends on it. Accepts the keys
    // above and the delegate's "activityInterfaceProgressBarCurrentValue" and
    // "activityInterfaceProgressBarMaximumValue". Any thread.
    void valueChangedForKey(const QString &key);

    // Fills a count format (see FHActivityInterfaceDelegate) with two counts.
    static QString fillCountFormat(const QString &format, unsigned first, unsigned second);

signals:
    void keyWillChange(const QString &key);
    void keyDidChange(const QString &key);

private slots:
    void delegateKeyDidChange(const QString &key);

private:
    struct TESSARINE_NO_EXPORT State;  // FHActivityInterface_p.h

    void flushSoon();
    void flush();
    // The view half (FHActivityInterface+View.cpp): brings the widgets up to date,
    // or lets them go.
    void refreshView(bool changed, const platform::OperationPtr &scrollTarget);
    void updateViewTexts();
    void dropView();

    std::shared_ptr<State> m_state;
    FHActivityInterfaceDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;  // set when the delegate is a QObject
    bool m_delegateIsObject = false;
    FHFakeOperationPtr m_finishedActivityInformation;
    platform::OperationPtr m_scrollTarget;  // the operation the strip was last moved to

    QPointer<FHActivityPanelView> m_view;

    QTimer *m_flushTimer = nullptr;
    QElapsedTimer m_sinceFlush;
};
