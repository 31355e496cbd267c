#pragma once
// Captured messages and the hops that perform them on another thread.
//
// An FHMessage is a call bound to its receiver and arguments, ready to be performed
// later, once or several times, on this thread or another. Its arguments are held by
// value; a plain receiver pointer is not owned (the caller keeps the receiver alive
// until the message has been performed), while a QObject receiver is watched, so a
// message whose receiver has gone fails with an exception instead of touching freed
// memory.
//
// The hops are the platform's (Platform/MainThread.h). Each delivers the message's
// result in its own C++ type (std::monostate for void), always finishes, and carries
// an exception thrown by the message back to the caller that waits for it; work that
// nobody waits for logs what it throws. A background hop keeps the main thread's
// event loop running while it waits, so user input, timers and main-thread hops that
// the worker issues are served meanwhile; what the user may do in that time is for
// the caller to decide (a document makes its window modal), the hop re-enters nothing
// by itself.

#include "Platform/Export.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace FHMessageDetail {

// The class name of a receiver for log lines: a QObject's meta-object class name,
// else the demangled C++ type name.
TESSARINE_EXPORT QString demangledTypeName(const std::type_info &type);

template<class T>
QString receiverClassName(const T *receiver)
{
    if constexpr (std::is_base_of_v<QObject, T>) {
        if (receiver)
            return QString::fromLatin1(receiver->metaObject()->className());
    }
    return demangledTypeName(typeid(T));
}

[[noreturn]] TESSARINE_EXPORT void receiverGone(const QString &className);

// Calls `method` on `receiver` with the arguments it takes: both, or only the first
// when the method takes one (the two-argument hops pass two either way).
template<class T, class M, class A, class B>
decltype(auto) invokeWithOneOrTwo(T *receiver, M method, A &a, B &b)
{
    if constexpr (std::is_invocable_v<M, T *, A &, B &>)
        return std::invoke(method, receiver, a, b);
    else
        return std::invoke(method, receiver, a);
}

// A receiver pointer that notices when a QObject receiver is destroyed.
template<class T>
class ReceiverRef {
public:
    explicit ReceiverRef(T *receiver) : m_receiver(receiver), m_className(receiverClassName(receiver))
    {
        if constexpr (std::is_base_of_v<QObject, T>)
            m_watch = const_cast<std::remove_const_t<T> *>(receiver);
    }
    T *get() const
    {
        if constexpr (std::is_base_of_v<QObject, T>) {
            if (!m_watch)
                receiverGone(m_className);
        }
        return m_receiver;
    }
    const QString &className() const { return m_className; }

private:
    T *m_receiver;
    QString m_className;
    QPointer<QObject> m_watch;
};

}  // namespace FHMessageDetail

template<class R>
class FHMessage {
public:
    using Result = R;

    // A message made of any callable with no parameters returning R. The class name
    // is what log lines name as the receiver.
    template<class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FHMessage> && std::is_invocable_r_v<R, F &>)
    explicit FHMessage(F call, QString receiverClassName = QStringLiteral("FHMessage"))
        : m_call(std::make_shared<const std::function<R()>>(std::move(call))),
          m_receiverClassName(std::move(receiverClassName))
    {
    }

    // Captures `method` sent to `receiver` with `args` (copied).
    template<class T, class M, class... A>
    static FHMessage capture(T *receiver, M method, A... args)
    {
        FHMessageDetail::ReceiverRef<T> ref(receiver);
        QString name = ref.className();
        return FHMessage(
            [ref, method, ... args = std::move(args)]() -> R {
                if constexpr (std::is_void_v<R>)
                    std::invoke(method, ref.get(), args...);
                else
                    return std::invoke(method, ref.get(), args...);
            },
            std::move(name));
    }

    // Performs the message on the current thread.
    R perform() const { return (*m_call)(); }
    R operator()() const { return perform(); }

    const QString &receiverClassName() const { return m_receiverClassName; }

private:
    std::shared_ptr<const std::function<R()>> m_call;
    QString m_receiverClassName;
};

template<class F>
FHMessage(F) -> FHMessage<std::invoke_result_t<F &>>;
template<class F>
FHMessage(F, QString) -> FHMessage<std::invoke_result_t<F &>>;

// Captures `method` sent to `receiver` with `args`, deducing the result type.
template<class T, class M, class... A>
auto FHCaptureMessage(T *receiver, M method, A... args)
{
    using R = std::invoke_result_t<M, T *, const A &...>;
    return FHMessage<R>::capture(receiver, method, std::move(args)...);
}

// What a hop that may not run its work answers: none when it did not run, else the
// result (std::monostate for void).
template<class R>
using FHHopResult = std::optional<platform::MainThread::detail::Stored<R>>;

namespace PerformOnMainThreadHigherOrderMessaging {

// Performs the message on the current thread.
template<class R>
R performMessage(const FHMessage<R> &message)
{
    return message.perform();
}

// Performs the message on the main thread and waits for its result; on the main
// thread it runs at once. An exception from the message is rethrown here.
template<class R>
R performOnMainThread(const FHMessage<R> &message)
{
    return platform::MainThread::invokeAndWait([message]() -> R { return message.perform(); });
}

// Performs the message on the main thread, waiting for it or not; no result. An
// exception from a message that is waited for is rethrown here, else logged.
template<class R>
void performOnMainThread(const FHMessage<R> &message, bool waitUntilDone)
{
    if (waitUntilDone)
        platform::MainThread::invokeAndWait([message] { message.perform(); });
    else
        platform::MainThread::invokeLater([message] { message.perform(); });
}

// Main thread only: performs the message on a new thread while the main thread keeps
// serving its event loop, and answers the result. Called from another thread it logs
// and answers none without performing anything. An exception from the message is
// rethrown here.
template<class R>
FHHopResult<R> performOnBackgroundThread(const FHMessage<R> &message)
{
    if (!platform::MainThread::isCurrent()) {
        platform::log(QStringLiteral("-[%1 performOnBackgroundThread:] called from non-main thread; returning nil")
                          .arg(message.receiverClassName()));
        return std::nullopt;
    }
    return platform::MainThread::runInBackground([message]() -> R { return message.perform(); });
}

// Performs the message on a new detached thread and returns at once; an exception
// from the message is logged.
template<class R>
void detachNewThreadSelector(const FHMessage<R> &message)
{
    platform::MainThread::detach([message] { message.perform(); });
}

}  // namespace PerformOnMainThreadHigherOrderMessaging

// Hops for a method of a receiver with one or two arguments, held by value until the
// call is done. The two-argument forms pass the second argument only to methods that
// take one.
namespace PerformOnMainThread {

template<class T, class M, class A>
auto performSelectorOnMainThread(T *target, M method, A object)
{
    FHMessageDetail::ReceiverRef<T> ref(target);
    return platform::MainThread::invokeAndWait(
        [ref, method, object = std::move(object)]() mutable { return std::invoke(method, ref.get(), object); });
}

template<class T, class M, class A, class B>
auto performSelectorOnMainThread(T *target, M method, A object1, B object2)
{
    FHMessageDetail::ReceiverRef<T> ref(target);
    return platform::MainThread::invokeAndWait([ref, method, a = std::move(object1), b = std::move(object2)]() mutable {
        return FHMessageDetail::invokeWithOneOrTwo(ref.get(), method, a, b);
    });
}

// Answers the result when waiting, none when not.
template<class T, class M, class A, class B>
auto performSelectorOnMainThread(T *target, M method, A object1, B object2, bool waitUntilDone)
{
    FHMessageDetail::ReceiverRef<T> ref(target);
    auto work = [ref, method, a = std::move(object1), b = std::move(object2)]() mutable {
        return FHMessageDetail::invokeWithOneOrTwo(ref.get(), method, a, b);
    };
    using R = decltype(work());
    FHHopResult<R> result;
    if (!waitUntilDone) {
        platform::MainThread::invokeLater(std::move(work));
    } else if constexpr (std::is_void_v<R>) {
        platform::MainThread::invokeAndWait(std::move(work));
        result.emplace();
    } else {
        result.emplace(platform::MainThread::invokeAndWait(std::move(work)));
    }
    return result;
}

// Main thread only, as PerformOnMainThreadHigherOrderMessaging::performOnBackgroundThread.
template<class T, class M, class A, class B>
auto performSelectorOnBackgroundThread(T *target, M method, A object1, B object2)
{
    FHMessageDetail::ReceiverRef<T> ref(target);
    auto work = [ref, method, a = std::move(object1), b = std::move(object2)]() mutable {
        return FHMessageDetail::invokeWithOneOrTwo(ref.get(), method, a, b);
    };
    using R = decltype(work());
    if (!platform::MainThread::isCurrent()) {
        platform::log(QStringLiteral("-performSelectorOnBackgroundThread called from non-main thread; returning nil"));
        return FHHopResult<R>();
    }
    return FHHopResult<R>(platform::MainThread::runInBackground(std::move(work)));
}

}  // namespace PerformOnMainThread
