#pragma once
// Operations as the activity panel shows them: a title, a longer styled text, a
// picture, error and warning messages, a state text and a status icon.
//
// FHFakeOperation stands for work done elsewhere (a loading step, an uploaded file)
// and is moved through its states by hand; FHDelegateOperation calls one method of
// a delegate object when it runs.
//
// Threads: every getter and setter may be called from any thread (texts, picture
// and message lists are under a lock, states are atomic), so uploaders and loaders
// drive operations from their own threads while the panel reads them on the main
// thread. State changes are announced on the thread that makes them.

#include "Platform/Export.h"
#include "Platform/AttributedString.h"
#include "Platform/Operation.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <atomic>
#include <memory>
#include <mutex>

// What the panel asks of an activity.
class TESSARINE_EXPORT FHActivityViewing {
public:
    virtual ~FHActivityViewing() = default;
    virtual bool isFinished() const = 0;
    virtual bool isExecuting() const = 0;
};

class FHOperation;
class FHFakeOperation;
class FHDelegateOperation;
using FHOperationPtr = std::shared_ptr<FHOperation>;
using FHFakeOperationPtr = std::shared_ptr<FHFakeOperation>;
using FHDelegateOperationPtr = std::shared_ptr<FHDelegateOperation>;

class TESSARINE_EXPORT FHOperation : public platform::Operation, public FHActivityViewing {
    Q_OBJECT

public:
    // Side of the square bitmap that CGImageDescription() makes.
    static constexpr int kImageBitmapSize = 128;

    FHOperation();
    explicit FHOperation(const QString &localizedDescription);
    static FHOperationPtr descriptiveOperationWithLocalizedDescription(const QString &localizedDescription);

    bool isFinished() const override { return platform::Operation::isFinished(); }
    bool isExecuting() const override { return platform::Operation::isExecuting(); }

    // The title shown under the operation's picture.
    QString localizedDescription() const;
    void setLocalizedDescription(const QString &text);
    platform::AttributedString localizedDetailedDescription() const;
    void setLocalizedDetailedDescription(const platform::AttributedString &text);

    // The picture shown in the panel: the framework's "quillmere4" image until one
    // is set; setting a null image goes back to it. A null result means that the
    // default image could not be read.
    QImage imageDescription() const;
    void setImageDescription(const QImage &image);

    QStringList errors() const;
    void addErrorString(const QString &text);
    QStringList warnings() const;
    void setWarnings(const QStringList &warnings);
    void addWarningString(const QString &text);

    // "Cancelled", "Error", "Warning", "Finished", "In Progress", "Ready" or
    // "Waiting": the first that applies, in that order.
    QString localisedState() const;
    // The same for anything that answers isCancelled(), isFinished(), isExecuting(),
    // isReady(), errors() and warnings().
    template<class Activity>
    static QString localisedStateForActivity(const Activity &activity)
    {
        return localisedStateFor(activity.isCancelled(), activity.isFinished(), activity.isExecuting(),
                                 activity.isReady(), !activity.errors().isEmpty(), !activity.warnings().isEmpty());
    }
    static QString localisedStateFor(bool cancelled, bool finished, bool executing, bool ready, bool hasErrors,
                                     bool hasWarnings);

    // The error, warning, success or in-progress icon, or a null image while the
    // operation is ready or waiting. The four icons are read once and shared.
    QImage statusIcon() const;

    // A new kImageBitmapSize square bitmap of the picture, stretched over it, without
    // alpha; fully transparent when there is no picture.
    QImage CGImageDescription() const;
    static QImage bitmapForImage(const QImage &image);

    // "[title (state)]".
    QString description() const override;

private:
    mutable std::mutex m_mutex;
    QString m_localizedDescription;
    platform::AttributedString m_localizedDetailedDescription;
    QImage m_imageDescription;  // null: the default image
    QStringList m_errors;
    QStringList m_warnings;
};

// Driven by hand: state 0 (not started) -> start() -> 1 (executing) -> finish() ->
// 2 (finished). The state only moves forward; cancel() moves it to 2 from any state.
// It is meant to be driven from one thread at a time; drivers racing on it never
// move it back.
class TESSARINE_EXPORT FHFakeOperation : public FHOperation {
    Q_OBJECT

public:
    enum State { NotStarted = 0, Executing = 1, Finished = 2 };

    FHFakeOperation();
    explicit FHFakeOperation(const QString &localizedDescription);
    static FHFakeOperationPtr fakeOperationWithLocalizedDescription(const QString &localizedDescription);

    int fakeOperationState() const { return m_state.load(); }
    bool isExecuting() const override { return m_state.load() == Executing; }
    bool isFinished() const override { return m_state.load() == Finished; }
    bool isConcurrent() const override { return true; }

    // Runs main() at once on the calling thread.
    void start() override;
    // 0 -> 1, announcing "isExecuting".
    void main() override;
    // -> 2, announcing "isFinished" around "isExecuting".
    void finish();
    // Cancels once: appends "Cancelled" to the errors and moves to 2 without
    // announcing "isFinished" or "isExecuting", then announces "isCancelled". The
    // state is set first so that observers of "isCancelled" already see the
    // operation finished.
    void cancel() override;

private:
    std::atomic<int> m_claimed{NotStarted};  // the furthest state a driver has begun to enter
    std::atomic<int> m_state{NotStarted};
    std::atomic<bool> m_cancelRequested{false};
};

// Calls `action`, a method of `delegate` (a slot or an invokable method, named by
// its name or its full signature), with the arguments in order when it runs. The
// delegate is not owned; once it is destroyed the operation calls nothing.
class TESSARINE_EXPORT FHDelegateOperation : public FHOperation {
    Q_OBJECT

public:
    // Arguments are the leading valid ones: an invalid first argument drops the
    // second as well.
    explicit FHDelegateOperation(QObject *delegate = nullptr, const QByteArray &action = {},
                                 const QVariant &firstArgument = {}, const QVariant &secondArgument = {});
    static FHDelegateOperationPtr operationWithDelegate(QObject *delegate, const QByteArray &action = {},
                                                        const QVariant &firstArgument = {},
                                                        const QVariant &secondArgument = {});

    QObject *delegate() const;
    QByteArray action() const;
    QVariantList actionArguments() const;

    void setDelegate(QObject *delegate, const QByteArray &action);
    void setDelegate(QObject *delegate, const QByteArray &action, const QVariant &firstArgument,
                     const QVariant &secondArgument);
    void setActionArguments(const QVariantList &arguments);

    // Without delegate or action: nothing. A delegate without the method: a log
    // line, a stop in an attached debugger, nothing called. A method with a result:
    // a log line and a stop in an attached debugger, then the call, result dropped.
    void main() override;

private:
    mutable std::mutex m_delegateMutex;
    QPointer<QObject> m_delegate;
    QByteArray m_action;
    QVariantList m_actionArguments;
};

// Every operation's title: an FHOperation's stored title, else its description().
namespace FHOperationViewingSupport {
TESSARINE_EXPORT QString localizedDescription(const platform::Operation &operation);
}
