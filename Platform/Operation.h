#pragma once
// A unit of work with observable state: cancelled, executing, finished, ready, and
// the operations it depends on.
//
// Every state change is announced by keyWillChange(key) before and keyDidChange(key)
// after the change, on the thread that makes it ("isCancelled", "isExecuting",
// "isFinished", "isReady", "dependencies"). Observers that touch widgets connect
// queued or hop to the main thread themselves.
//
// The state is atomic and the dependency list is under a lock, so every method may
// be called from any thread. Operations are shared (OperationPtr); an operation made
// on a worker thread is handed to the main thread's affinity, so it may outlive the
// thread that made it. There is no queue: the caller runs start().

#include "Platform/Export.h"
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

class Operation;
using OperationPtr = std::shared_ptr<Operation>;

class TESSARINE_EXPORT Operation : public QObject {
    Q_OBJECT

public:
    Operation();
    ~Operation() override;
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    bool isCancelled() const { return m_cancelled.load(); }
    virtual bool isExecuting() const { return m_executing.load(); }
    virtual bool isFinished() const { return m_finished.load(); }
    // True when every dependency has finished.
    virtual bool isReady() const;
    // Whether the operation runs its work elsewhere and reports its own state.
    virtual bool isConcurrent() const { return false; }

    QList<OperationPtr> dependencies() const;
    // A dependency is held strongly; adding one twice, or the operation itself, does
    // nothing. Announces "dependencies", and "isReady" when readiness changes; a
    // dependency that finishes later announces "isReady" here too.
    void addDependency(const OperationPtr &operation);
    void removeDependency(const OperationPtr &operation);

    // Runs main() between the executing and finished announcements, once; a
    // cancelled operation goes straight to finished without running main(). An
    // exception from main() still leaves the operation finished, and is rethrown.
    virtual void start();
    virtual void main() {}
    // Sets the cancelled flag (announcing "isCancelled") once.
    virtual void cancel();

    // "<ClassName: 0x...>".
    virtual QString description() const;

    // Announces a change of `key`: keyWillChange then keyDidChange.
    void valueChangedForKey(const QString &key);
    void willChangeValueForKey(const QString &key) { emit keyWillChange(key); }
    void didChangeValueForKey(const QString &key) { emit keyDidChange(key); }

    static const QString kIsCancelledKey;
    static const QString kIsExecutingKey;
    static const QString kIsFinishedKey;
    static const QString kIsReadyKey;
    static const QString kDependenciesKey;

signals:
    void keyWillChange(const QString &key);
    void keyDidChange(const QString &key);

private:
    void dependencyChanged(const QString &key);

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_executing{false};
    std::atomic<bool> m_finished{false};
    mutable std::mutex m_dependenciesMutex;
    QList<OperationPtr> m_dependencies;
};

}  // namespace platform
