/*
 * Runs a unit of work once and announces each state change with a signal before and one after it.
 * start() moves the flags from executing to finished around main(), and a dependency's
 * "isFinished" signals are passed on as "isReady" by the operations that wait for it. The signals
 * are sent with the dependency lock released, because a directly connected observer may call
 * isReady() or dependencies(), which take that same lock. start() does not look at isReady(), so
 * running things in order is up to the caller.
 */
#include "Platform/Operation.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {

const QString Operation::kIsCancelledKey = QStringLiteral("isCancelled");
const QString Operation::kIsExecutingKey = QStringLiteral("isExecuting");
const QString Operation::kIsFinishedKey = QStringLiteral("isFinished");
const QString Operation::kIsReadyKey = QStringLiteral("isReady");
const QString Operation::kDependenciesKey = QStringLiteral("dependencies");

Operation::Operation()
{
    // Operations are often made on worker threads that end before them.
    if (QCoreApplication *app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

Operation::~Operation() = default;

bool Operation::isReady() const
{
    std::lock_guard lock(m_dependenciesMutex);
    // An empty list counts as ready. isFinished() is virtual and runs under the lock here, so an
    // override must not ask this operation for its dependencies.
    for (const OperationPtr &dependency : m_dependencies) {
        if (!dependency->isFinished())
            return false;
    }
    return true;
}

QList<OperationPtr> Operation::dependencies() const
{
    std::lock_guard lock(m_dependenciesMutex);
    return m_dependencies;
}

void Operation::addDependency(const OperationPtr &operation)
{
    if (!operation || operation.get() == this)
        return;
    {
        std::lock_guard lock(m_dependenciesMutex);
        if (m_dependencies.contains(operation))
            return;
    }
    willChangeValueForKey(kIsReadyKey);
    willChangeValueForKey(kDependenciesKey);
    {
        std::lock_guard lock(m_dependenciesMutex);
        m_dependencies.append(operation);
    }
    // Direct: readiness is announced on the thread that finishes the dependency.
    connect(operation.get(), &Operation::keyWillChange, this,
            [this](const QString &key) {
                if (key == kIsFinishedKey)
                    willChangeValueForKey(kIsReadyKey);
            },
            Qt::DirectConnection);
    connect(operation.get(), &Operation::keyDidChange, this, &Operation::dependencyChanged, Qt::DirectConnection);
    didChangeValueForKey(kDependenciesKey);
    // Sent after the connections are made, so it also covers a dependency that finished before
    // they were in place.
    didChangeValueForKey(kIsReadyKey);
}

void Operation::removeDependency(const OperationPtr &operation)
{
    if (!operation)
        return;
    {
        std::lock_guard lock(m_dependenciesMutex);
        if (!m_dependencies.contains(operation))
            return;
    }
    willChangeValueForKey(kIsReadyKey);
    willChangeValueForKey(kDependenciesKey);
    // Drops both connections made in addDependency(), the lambda included, because `this` is its
    // context object.
    disconnect(operation.get(), nullptr, this, nullptr);
    {
        std::lock_guard lock(m_dependenciesMutex);
        m_dependencies.removeAll(operation);
    }
    didChangeValueForKey(kDependenciesKey);
    didChangeValueForKey(kIsReadyKey);
}

void Operation::dependencyChanged(const QString &key)
{
    if (key == kIsFinishedKey)
        didChangeValueForKey(kIsReadyKey);
}

void Operation::start()
{
    // The exchange lets one caller through even when two threads call start() together.
    if (m_started.exchange(true))
        return;
    if (isCancelled()) {
        willChangeValueForKey(kIsFinishedKey);
        m_finished.store(true);
        didChangeValueForKey(kIsFinishedKey);
        return;
    }
    willChangeValueForKey(kIsExecutingKey);
    m_executing.store(true);
    didChangeValueForKey(kIsExecutingKey);

    std::exception_ptr error;
    try {
        main();
    } catch (...) {
        // Kept until the flags and announcements are done, so that observers learn of the end
        // before the caller gets the exception.
        error = std::current_exception();
    }

    willChangeValueForKey(kIsFinishedKey);
    willChangeValueForKey(kIsExecutingKey);
    // Cleared before m_finished is set, so the two flags are never true at the same moment.
    m_executing.store(false);
    m_finished.store(true);
    didChangeValueForKey(kIsExecutingKey);
    didChangeValueForKey(kIsFinishedKey);
    if (error)
        std::rethrow_exception(error);
}

void Operation::cancel()
{
    // A separate flag from m_cancelled: this one picks the single caller that announces, while
    // m_cancelled must change only between the two signals. A main() already running is not
    // interrupted and has to check isCancelled() itself.
    if (m_cancelRequested.exchange(true))
        return;
    willChangeValueForKey(kIsCancelledKey);
    m_cancelled.store(true);
    didChangeValueForKey(kIsCancelledKey);
}

QString Operation::description() const
{
    // For a plain Operation at address 4096 this gives "<platform::Operation: 0x1000>".
    return QStringLiteral("<%1: 0x%2>")
        .arg(QString::fromLatin1(metaObject()->className()))
        .arg(reinterpret_cast<quintptr>(this), 0, 16);
}

void Operation::valueChangedForKey(const QString &key)
{
    willChangeValueForKey(key);
    didChangeValueForKey(key);
}

}  // namespace platform
