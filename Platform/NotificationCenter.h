#pragma once
// Synchronous, thread-safe notifications by name.
//
// Delivery: post() calls every matching observer at once, on the posting thread,
// in the order the observers were added. It works from a snapshot taken when the
// post starts, so observers may add or remove observers, and post again, from
// inside a callback. An exception thrown by a callback leaves post() and skips the
// observers not yet called.
//
// Ending an observation (the token destroyed or reset, or the lifetime object
// destroyed) is thread-safe and guarantees:
//  - the callback is never entered again, also not for a post already under way
//    on this or another thread;
//  - when the call returns, the callback is not running on any other thread
//    (the call waits for such deliveries to end). A delivery on the calling thread
//    itself (the callback ending its own observation, or a nested post) goes on.
// Because of that wait, a callback must not wait for the thread that ends its
// observation: a callback that blocks on the main thread (MainThread::invokeAndWait)
// must not be ended from the main thread while it may run; such callbacks should
// hop with MainThread::invokeLater.
//
// Matching: an empty name matches every name; an invalid object filter matches
// every object. Otherwise the posted object must equal the filter; QObject pointers
// compare by identity, so the filter does not keep the object alive and says
// nothing once it is gone (end the observation with it, e.g. through `lifetime`).

#include "Platform/Export.h"
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace platform {

struct TESSARINE_EXPORT Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

using NotificationCallback = std::function<void(const Notification &)>;

// Keeps one observation alive; move-only. Destroying or resetting it ends the
// observation with the guarantees above.
class TESSARINE_EXPORT ObserverToken {
public:
    ObserverToken() = default;
    ~ObserverToken();
    ObserverToken(ObserverToken &&other) noexcept;
    ObserverToken &operator=(ObserverToken &&other) noexcept;
    ObserverToken(const ObserverToken &) = delete;
    ObserverToken &operator=(const ObserverToken &) = delete;

    void reset();

private:
    friend class NotificationCenter;
    struct Observer;
    struct Registry;
    explicit ObserverToken(std::shared_ptr<Observer> observer);

    std::shared_ptr<Observer> m_observer;
};

class TESSARINE_EXPORT NotificationCenter {
public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // The process-wide center; it lives until the process ends.
    static NotificationCenter &defaultCenter();

    void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});

    // `lifetime`, when given, ends the observation when it is destroyed (at its
    // QObject destructor, i.e. after the destructors of its subclasses ran).
    [[nodiscard]] ObserverToken addObserver(const QString &name, const QVariant &objectFilter,
                                            NotificationCallback callback, QObject *lifetime = nullptr);

private:
    std::shared_ptr<ObserverToken::Registry> m_registry;
};

}  // namespace platform
