/*
 * Keeps observers in buckets by name and calls the matching ones on the posting thread.
 * addObserver() files a numbered Observer in the registry and hands back a token; post() copies
 * the matches out under the registry lock, then calls each one between enter() and leave() with no
 * lock held. Ending an observation goes through stop(), which clears `active`, takes the entry out
 * of the registry and waits until other threads have left the callback. The registry lock and an
 * observer's lock are never held together, so their order cannot cause a deadlock.
 */
#include "Platform/NotificationCenter.h"

#include <QHash>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// One observation. Name, filter and callback never change after creation; the
// rest is guarded by `mutex`.
struct ObserverToken::Observer {
    QString name;
    QVariant filter;
    NotificationCallback callback;
    quint64 sequence = 0;
    // Weak, because the registry already holds the observer and a strong pointer back would form a
    // cycle. A token may thus outlive its center; stop() then skips the removal.
    std::weak_ptr<Registry> registry;

    std::mutex mutex;
    std::condition_variable idle;
    bool active = true;
    // One entry per delivery under way (a thread appears more than once when posts nest).
    std::vector<std::thread::id> runningOn;
    QMetaObject::Connection lifetimeConnection;

    // Checks `active` and records the thread under one lock, so stop() either sees this delivery
    // and waits for it, or came first and the delivery is skipped.
    bool enter()
    {
        std::lock_guard lock(mutex);
        if (!active)
            return false;
        runningOn.push_back(std::this_thread::get_id());
        return true;
    }

    void leave()
    {
        {
            std::lock_guard lock(mutex);
            // Removes a single entry: when deliveries nest on this thread, the outer one must stay
            // recorded.
            runningOn.erase(std::find(runningOn.begin(), runningOn.end(), std::this_thread::get_id()));
        }
        idle.notify_all();
    }

    void stop() noexcept;
};

struct ObserverToken::Registry {
    std::mutex mutex;
    quint64 nextSequence = 1;
    // By name ("" holds the observers of every name), each in the order of adding.
    QHash<QString, std::map<quint64, std::shared_ptr<Observer>>> byName;

    // The caller holds its own shared pointer, so the erase does not destroy the observer, or what
    // its callback captured, under the registry lock.
    void remove(const Observer &observer)
    {
        std::lock_guard lock(mutex);
        auto bucket = byName.find(observer.name);
        if (bucket == byName.end())
            return;
        bucket->erase(observer.sequence);
        if (bucket->empty())
            byName.erase(bucket);
    }
};

void ObserverToken::Observer::stop() noexcept
{
    std::unique_lock lock(mutex);
    // Only the first caller unregisters. Later callers go straight to the wait below, so they too
    // return only when other threads are done.
    if (std::exchange(active, false)) {
        QMetaObject::Connection connection = std::exchange(lifetimeConnection, {});
        lock.unlock();
        if (auto shared = registry.lock())
            shared->remove(*this);
        if (connection)
            QObject::disconnect(connection);
        lock.lock();
    }
    // Deliveries on this thread are further up our own stack; waiting for them would never end.
    const auto self = std::this_thread::get_id();
    idle.wait(lock, [&] {
        return std::all_of(runningOn.begin(), runningOn.end(), [&](std::thread::id id) { return id == self; });
    });
}

ObserverToken::ObserverToken(std::shared_ptr<Observer> observer) : m_observer(std::move(observer)) {}

ObserverToken::~ObserverToken() { reset(); }

ObserverToken::ObserverToken(ObserverToken &&other) noexcept : m_observer(std::move(other.m_observer)) {}

ObserverToken &ObserverToken::operator=(ObserverToken &&other) noexcept
{
    // Without this check a self-move would end the observation and leave the token empty.
    if (this != &other) {
        reset();
        m_observer = std::move(other.m_observer);
    }
    return *this;
}

void ObserverToken::reset()
{
    if (auto observer = std::exchange(m_observer, nullptr))
        observer->stop();
}

namespace {

bool isQObjectPointer(const QVariant &value)
{
    return value.metaType().flags().testFlag(QMetaType::PointerToQObject);
}

bool objectMatches(const QVariant &filter, const QVariant &object)
{
    if (!filter.isValid())
        return true;
    // QObject pointers are brought to one type before comparing, so a subclass pointer equals a
    // QObject pointer to the same object. A null pointer is still a valid filter and matches only
    // a posted null QObject pointer.
    const bool filterIsQObject = isQObjectPointer(filter);
    if (filterIsQObject || isQObjectPointer(object))
        return filterIsQObject && isQObjectPointer(object) && filter.value<QObject *>() == object.value<QObject *>();
    return filter == object;
}

}  // namespace

NotificationCenter::NotificationCenter() : m_registry(std::make_shared<ObserverToken::Registry>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never destroyed: worker threads and static tokens may still reach it at exit.
    static NotificationCenter *const center = new NotificationCenter;
    return *center;
}

void NotificationCenter::post(const QString &name, const QVariant &object, const QVariantMap &userInfo)
{
    using Observer = ObserverToken::Observer;
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
        // Held only while the snapshot is built, since callbacks may add or remove observers and
        // that takes this lock again.
        std::lock_guard lock(m_registry->mutex);
        const auto named = m_registry->byName.constFind(name);
        // For an empty name both lookups would find the same bucket and deliver twice, so the
        // second one is left out.
        const auto any = name.isEmpty() ? m_registry->byName.constEnd() : m_registry->byName.constFind(QString());
        const std::map<quint64, std::shared_ptr<Observer>> none;
        const auto &first = named == m_registry->byName.constEnd() ? none : *named;
        const auto &second = any == m_registry->byName.constEnd() ? none : *any;
        // Merge the two buckets by sequence so that delivery follows the order of adding.
        auto a = first.begin();
        auto b = second.begin();
        while (a != first.end() || b != second.end()) {
            // With named observers 1 and 4 and an any-name observer 2, this takes 1, then 2, then
            // 4.
            const bool takeA = b == second.end() || (a != first.end() && a->first < b->first);
            const std::shared_ptr<Observer> &observer = takeA ? (a++)->second : (b++)->second;
            if (objectMatches(observer->filter, object))
                snapshot.push_back(observer);
        }
    }
    if (snapshot.empty())
        return;

    const Notification notification{name, object, userInfo};
    for (const std::shared_ptr<Observer> &observer : snapshot) {
        if (!observer->enter())
            continue;
        // Runs leave() also when the callback throws; otherwise a stop() on another thread would
        // wait forever.
        struct Leave {
            Observer &observer;
            ~Leave() { observer.leave(); }
        } leave{*observer};
        observer->callback(notification);
    }
}

ObserverToken NotificationCenter::addObserver(const QString &name, const QVariant &objectFilter,
                                              NotificationCallback callback, QObject *lifetime)
{
    auto observer = std::make_shared<ObserverToken::Observer>();
    observer->name = name;
    observer->filter = objectFilter;
    observer->callback = std::move(callback);
    observer->registry = m_registry;
    {
        std::lock_guard lock(m_registry->mutex);
        observer->sequence = m_registry->nextSequence++;
        m_registry->byName[name].emplace(observer->sequence, observer);
    }
    if (lifetime) {
        // Direct connection: `destroyed` runs the stop on the destroying thread.
        const std::weak_ptr<ObserverToken::Observer> weak = observer;
        // Captures a weak pointer, so the connection does not keep the observer alive after its
        // token is gone.
        QMetaObject::Connection connection = QObject::connect(lifetime, &QObject::destroyed, [weak] {
            if (auto strong = weak.lock())
                strong->stop();
        });
        std::lock_guard lock(observer->mutex);
        // The observation may already have been stopped, before there was a connection for stop()
        // to drop; then it is dropped here.
        if (observer->active)
            observer->lifetimeConnection = std::move(connection);
        else
            QObject::disconnect(connection);
    }
    return ObserverToken(std::move(observer));
}

}  // namespace platform
