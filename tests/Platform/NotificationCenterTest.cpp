/*
 * Drives the notification center from outside: observers are added with a name filter, an object
 * filter and a callback, posts are made, and what the callbacks wrote into local counters and
 * vectors is compared with what was expected. The returned token owns the observation, so much of
 * the code turns on when a token is reset, moved, reassigned or outlived, and whether a callback
 * still runs afterwards. Later tests post from inside callbacks, throw from them, and add, post
 * and reset on several threads at once. The tests build a center of their own, except the last,
 * which uses the shared default one.
 */
#include "Platform/NotificationCenter.h"

#include "TestSupport.h"

#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

const QString kA = QStringLiteral("com.fernhollow.quillmere.test.a");
const QString kB = QStringLiteral("com.fernhollow.quillmere.test.b");

}  // namespace

TEST(NotificationCenter, DeliversOnThePostingThreadWithNameObjectAndUserInfo)
{
    NotificationCenter center;
    // The callback runs on whichever thread posts, so both vectors are guarded. The checks below
    // read them without the lock because join() orders the worker's writes before them.
    std::mutex mutex;
    std::vector<QThread *> threads;
    std::vector<Notification> received;
    ObserverToken token = center.addObserver(kA, {}, [&](const Notification &n) {
        std::lock_guard lock(mutex);
        threads.push_back(QThread::currentThread());
        received.push_back(n);
    });

    const QVariantMap info{{QStringLiteral("progress"), 0.5}};
    center.post(kA, QStringLiteral("main"), info);
    QThread *workerThread = nullptr;
    // Qt adopts a plain std::thread when currentThread() is called on it. The pointer is saved for
    // comparison and not dereferenced, since the adopted object need not outlive the thread.
    std::thread worker([&] {
        workerThread = QThread::currentThread();
        center.post(kA, QStringLiteral("worker"));
    });
    worker.join();

    // Stops the test on a mismatch, because the lines below index both vectors at 0 and 1.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(threads[0], QThread::currentThread());
    EXPECT_EQ(threads[1], workerThread);
    EXPECT_NE(workerThread, QThread::currentThread());
    EXPECT_EQ(received[0].name, kA);
    EXPECT_EQ(received[0].object, QVariant(QStringLiteral("main")));
    EXPECT_EQ(received[0].userInfo, info);
    EXPECT_EQ(received[1].object, QVariant(QStringLiteral("worker")));
    EXPECT_TRUE(received[1].userInfo.isEmpty());
}

TEST(NotificationCenter, NameAndObjectFilters)
{
    NotificationCenter center;
    QObject first;
    QTimer second;  // a QObject subclass: stored in the variant under its own type
    std::vector<QString> calls;
    // Builds a callback that logs its label. The label is captured by value because the parameter
    // is gone by the time the callback runs; calls is shared by reference.
    auto record = [&](const char *who) { return [&calls, who](const Notification &) { calls.push_back(QLatin1String(who)); }; };

    // Holding the tokens keeps the observations alive until the test ends. The expected lists
    // below follow this order of registration.
    std::vector<ObserverToken> tokens;
    tokens.push_back(center.addObserver(kA, {}, record("a-any")));
    // A null name places no limit on the name, so this observer also hears the post named "other".
    tokens.push_back(center.addObserver(QString(), {}, record("all")));
    tokens.push_back(center.addObserver(kA, QVariant::fromValue(&first), record("a-first")));
    tokens.push_back(center.addObserver(kA, QVariant::fromValue(&second), record("a-second")));
    tokens.push_back(center.addObserver(kA, QStringLiteral("x"), record("a-x")));
    tokens.push_back(center.addObserver(kB, {}, record("b-any")));

    struct Case {
        QString name;
        QVariant object;
        std::vector<QString> expected;
    };
    // Both filters must match for a delivery. Posting kB with &first reaches "all" and "b-any" but
    // not "a-first", whose object fits and whose name does not.
    const std::vector<Case> cases = {
        {kA, {}, {"a-any", "all"}},
        {kA, QVariant::fromValue(&first), {"a-any", "all", "a-first"}},
        // Identity, whatever pointer type the variant carries.
        {kA, QVariant::fromValue(static_cast<QObject *>(&second)), {"a-any", "all", "a-second"}},
        {kA, QStringLiteral("x"), {"a-any", "all", "a-x"}},
        {kA, QStringLiteral("y"), {"a-any", "all"}},
        {kA, QVariantMap{{QStringLiteral("page"), 1}}, {"a-any", "all"}},
        {kB, QVariant::fromValue(&first), {"all", "b-any"}},
        {QStringLiteral("other"), QStringLiteral("x"), {"all"}},
    };
    for (const Case &c : cases) {
        calls.clear();
        center.post(c.name, c.object);
        // Comparing whole vectors checks the order of delivery and the absence of extra calls, not
        // just who was reached.
        EXPECT_EQ(calls, c.expected) << c.name.toStdString() << " " << c.object.typeName();
    }
}

TEST(NotificationCenter, DictionaryFilterMatchesEqualDictionary)
{
    NotificationCenter center;
    int calls = 0;
    const QVariantMap page{{QStringLiteral("page"), QStringLiteral("P1")}};
    ObserverToken token = center.addObserver(kA, page, [&](const Notification &) { ++calls; });
    // This map is built separately from the filter, so a match means the contents were compared.
    // The second post differs in the value alone and must not count.
    center.post(kA, QVariantMap{{QStringLiteral("page"), QStringLiteral("P1")}});
    center.post(kA, QVariantMap{{QStringLiteral("page"), QStringLiteral("P2")}});
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, TokenEndsObservation)
{
    NotificationCenter center;
    int a = 0, b = 0, c = 0;
    ObserverToken first = center.addObserver(kA, {}, [&](const Notification &) { ++a; });
    ObserverToken second = center.addObserver(kA, {}, [&](const Notification &) { ++b; });
    {
        ObserverToken scoped = center.addObserver(kA, {}, [&](const Notification &) { ++c; });
        center.post(kA);
    }
    // The scoped token was destroyed with its block, so this post raises a and b to 2 and leaves c
    // at 1.
    center.post(kA);
    EXPECT_EQ(c, 1);

    ObserverToken moved = std::move(first);  // still observing through the new owner
    center.post(kA);
    EXPECT_EQ(a, 3);
    moved.reset();
    // A second reset on a token that is already empty must do nothing.
    moved.reset();
    center.post(kA);
    EXPECT_EQ(a, 3);

    second = center.addObserver(kB, {}, [&](const Notification &) { ++b; });  // the old observation ends
    // The assignment dropped the kA observation, so b stays at 4 here and reaches 5 with the kB
    // post.
    center.post(kA);
    center.post(kB);
    EXPECT_EQ(b, 5);  // four posts of kA, then one of kB
}

TEST(NotificationCenter, TokenOutlivingItsCenter)
{
    int calls = 0;
    // Declared outside the block so that it is destroyed after the center it came from.
    ObserverToken token;
    {
        NotificationCenter center;
        token = center.addObserver(kA, {}, [&](const Notification &) { ++calls; });
        center.post(kA);
    }
    // The center is gone by now, so ending the observation has to work without it.
    token.reset();
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, LifetimeObjectEndsObservation)
{
    NotificationCenter center;
    int calls = 0;
    // Allocated by hand so the test decides when the lifetime object dies, which is between the
    // two posts.
    auto *owner = new QObject;
    ObserverToken token = center.addObserver(kA, {}, [&](const Notification &) { ++calls; }, owner);
    center.post(kA);
    delete owner;
    center.post(kA);
    EXPECT_EQ(calls, 1);
    token.reset();  // after the lifetime already ended it

    // A token reset before its lifetime object goes leaves nothing behind to fire.
    QObject longLived;
    ObserverToken early = center.addObserver(kA, {}, [&](const Notification &) { ++calls; }, &longLived);
    early.reset();
    center.post(kA);
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalled)
{
    NotificationCenter center;
    std::vector<QString> calls;
    // Declared before the first observer because that callback captures it by reference; it is
    // filled in afterwards, before the first post.
    ObserverToken second;
    ObserverToken first = center.addObserver(kA, {}, [&](const Notification &) {
        calls.push_back(QStringLiteral("first"));
        second.reset();
    });
    second = center.addObserver(kA, {}, [&](const Notification &) { calls.push_back(QStringLiteral("second")); });
    center.post(kA);
    center.post(kA);
    // Both observers were registered when the first post began, yet "second" is missing: a removal
    // takes effect even for a delivery already under way. The second post adds the other "first".
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("first")}));
}

TEST(NotificationCenter, ObserverEndingItselfThenPostingAgain)
{
    NotificationCenter center;
    int calls = 0;
    // Has to exist before the lambda that captures it, hence the separate assignment.
    ObserverToken self;
    self = center.addObserver(kA, {}, [&](const Notification &) {
        ++calls;
        self.reset();     // does not wait for itself
        center.post(kA);  // and is not entered again
    });
    // This post raises calls to 1, the callback ends its own observation, and the nested post
    // finds nobody. The second outer post finds nobody either.
    center.post(kA);
    center.post(kA);
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, PostingFromInsideACallback)
{
    NotificationCenter center;
    std::vector<QString> calls;
    ObserverToken outer = center.addObserver(kA, {}, [&](const Notification &) {
        calls.push_back(QStringLiteral("a"));
        center.post(kB);
    });
    // Kept outside the callback so the late observer stays registered. With a local token it would
    // be removed at once, and its absence from calls would prove nothing.
    ObserverToken added;
    ObserverToken inner = center.addObserver(kB, {}, [&](const Notification &) {
        calls.push_back(QStringLiteral("b"));
        // Added during delivery: not part of this post's snapshot.
        added = center.addObserver(kB, {}, [&](const Notification &) { calls.push_back(QStringLiteral("late")); });
    });
    // Trace: kA logs "a" and posts kB, which logs "b" and registers "late" while the kB post is
    // still running. Both posts end without "late".
    center.post(kA);
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(NotificationCenter, CallbackExceptionLeavesPostAndObservationUsable)
{
    NotificationCenter center;
    int calls = 0;
    ObserverToken token = center.addObserver(kA, {}, [&](const Notification &) {
        // The count goes up before the throw, so the failed call counts as well: one failure and
        // one normal call give 2.
        if (++calls == 1)
            throw std::runtime_error("observer failed");
    });
    // The exception passes through post() to the code that posted.
    EXPECT_THROW(center.post(kA), std::runtime_error);
    center.post(kA);
    token.reset();  // would wait forever if the failed delivery were still counted
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, EndingFromAnotherThreadWaitsForARunningCallback)
{
    NotificationCenter center;
    // These flags order three threads: entered says the callback is running, release lets it
    // finish, and resetReturned marks the moment reset() came back.
    std::atomic<bool> entered{false}, release{false}, resetReturned{false};
    std::atomic<int> calls{0};
    std::atomic<bool> calledAfterReset{false};
    ObserverToken token = center.addObserver(kA, {}, [&](const Notification &) {
        if (resetReturned)
            calledAfterReset = true;
        ++calls;
        entered = true;
        qmtest::waitUntil([&] { return release.load(); });
        // Still inside the callback: the reset on the other thread must not have returned.
        if (resetReturned)
            calledAfterReset = true;
    });

    std::thread poster([&] { center.post(kA); });
    // The remover must not start before the callback is running, or reset() would have nothing to
    // wait for.
    ASSERT_TRUE(qmtest::waitUntil([&] { return entered.load(); }));
    std::thread remover([&] {
        token.reset();
        resetReturned = true;
    });
    // Gives the remover time to reach reset(). If that thread starts late the check still holds,
    // so a slow machine does not make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(resetReturned.load());
    // Must come before remover.join(): the remover waits for the callback, and the callback waits
    // for this flag.
    release = true;
    remover.join();
    poster.join();
    EXPECT_TRUE(resetReturned.load());

    // A post made after the reset must not reach the callback, so calls stays at 1.
    std::thread again([&] { center.post(kA); });
    again.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(calledAfterReset.load());
}

TEST(NotificationCenter, ConcurrentAddRemovePostStress)
{
    NotificationCenter center;
    constexpr int kThreads = 4;
    constexpr int kRounds = 1500;
    std::atomic<int> violations{0};
    std::atomic<long> deliveries{0};

    // Observers shared between threads: any thread may end any of them.
    struct Shared {
        std::mutex mutex;
        std::vector<ObserverToken> tokens;
    } shared;

    auto body = [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
            // Shared ownership, captured by value, keeps the flag valid for as long as the
            // callback itself exists.
            auto stopped = std::make_shared<std::atomic<bool>>(false);
            // Rounds 0, 3, 6 and so on observe all names, so they also receive the kB posts; the
            // other rounds observe kA.
            ObserverToken own = center.addObserver(round % 3 ? kA : QString(), {}, [&, stopped](const Notification &) {
                if (*stopped)
                    ++violations;
                ++deliveries;
            });
            // The thread's index is the posted object, so the shared observers below hear posts
            // from the thread whose index they were added with.
            center.post(kA, index);
            {
                std::lock_guard lock(shared.mutex);
                shared.tokens.push_back(center.addObserver(kA, index, [&](const Notification &) { ++deliveries; }));
                // Erasing a token can wait for a callback running on another thread, here with the
                // mutex held. The callbacks do not take this mutex, so that wait can end; keep it
                // so.
                if (shared.tokens.size() > 8)
                    shared.tokens.erase(shared.tokens.begin());  // ends another thread's observation
            }
            center.post(kB);
            // The flag is set directly after reset() returns. A callback that starts later, on
            // this thread or another, sees it and counts as a violation.
            own.reset();
            *stopped = true;
            center.post(kA, index);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(body, i);
    for (std::thread &t : threads)
        t.join();
    shared.tokens.clear();

    EXPECT_EQ(violations.load(), 0);
    // A round's own observer hears at least the first kA post, which makes 4 * 1500 = 6000. The
    // 500 rounds per thread that observe all names also hear their kB post, so the total must be
    // higher.
    EXPECT_GT(deliveries.load(), kThreads * kRounds);
}

TEST(NotificationCenter, DefaultCenterIsOneInstance)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    // The default center outlives this test, so the token has to end the observation before the
    // captured counter goes out of scope.
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(kA, {}, [&](const Notification &) { ++calls; });
    NotificationCenter::defaultCenter().post(kA);
    EXPECT_EQ(calls, 1);
}
