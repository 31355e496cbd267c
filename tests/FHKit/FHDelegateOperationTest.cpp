/*
 * Runs operations that call a method on a QObject delegate by name, and compares the calls the
 * delegate recorded with the expected ones. Loader appends a line of text per call, which shows
 * both the method picked and the arguments as they arrived. The results are read straight after
 * start(), so the tests rely on the action running before start() returns.
 */
#include "FHOperation.h"

#include "Platform/Log.h"

#include <QObject>
#include <gtest/gtest.h>

namespace {

// Q_INVOKABLE registers the methods with the meta-object, which is what lets them be found by name
// at run time. Q_OBJECT in a .cpp file also needs the .moc include at the end.
class Loader : public QObject {
    Q_OBJECT

public:
    QStringList calls;
    Q_INVOKABLE void load() { calls.append(QStringLiteral("load()")); }
    Q_INVOKABLE void loadPage(const QString &name) { calls.append(QStringLiteral("loadPage(%1)").arg(name)); }
    Q_INVOKABLE void loadPages(const QString &name, int count)
    {
        calls.append(QStringLiteral("loadPages(%1,%2)").arg(name).arg(count));
    }
    // Taking a QVariant lets a value arrive without conversion to a concrete parameter type.
    Q_INVOKABLE void remember(const QVariant &value) { calls.append(QStringLiteral("remember(%1)").arg(value.toString())); }
    // The non-void result is deliberate: it triggers the report about return types tested below.
    Q_INVOKABLE int count()
    {
        calls.append(QStringLiteral("count()"));
        return 3;
    }
};

}  // namespace

TEST(FHDelegateOperation, PassesTheLeadingGivenArgumentsToTheAction)
{
    struct Row {
        QByteArray action;
        QVariant first, second;
        QVariantList arguments;
        QString call;
    };
    // The action may be a bare name or a full signature. In the signature row the operation still
    // holds the string "9", and the conversion to int happens for the call, which records
    // loadPages(x,9).
    const Row rows[] = {
        {"load", {}, {}, {}, QStringLiteral("load()")},
        // A missing first argument drops the second as well.
        {"load", {}, QStringLiteral("b"), {}, QStringLiteral("load()")},
        {"loadPage", QStringLiteral("a"), {}, {QStringLiteral("a")}, QStringLiteral("loadPage(a)")},
        {"loadPages", QStringLiteral("a"), 7, {QStringLiteral("a"), 7}, QStringLiteral("loadPages(a,7)")},
        {"loadPages(QString,int)", QStringLiteral("x"), QStringLiteral("9"), {QStringLiteral("x"), QStringLiteral("9")},
         QStringLiteral("loadPages(x,9)")},
        {"remember", 42, {}, {42}, QStringLiteral("remember(42)")},
    };
    for (const Row &row : rows) {
        // A fresh Loader per row keeps calls down to the one entry that row expects.
        Loader loader;
        auto op = FHDelegateOperation::operationWithDelegate(&loader, row.action, row.first, row.second);
        EXPECT_EQ(op->actionArguments(), row.arguments) << row.call.toStdString();
        op->start();
        EXPECT_EQ(loader.calls, QStringList{row.call});
        EXPECT_TRUE(op->isFinished());
    }

    // The arguments may be set after the operation was made.
    Loader loader;
    // An operation built directly has no arguments yet; they are taken from actionArguments when
    // it starts.
    FHDelegateOperation later(&loader, "loadPage");
    later.setActionArguments({QStringLiteral("late")});
    later.start();
    EXPECT_EQ(loader.calls, QStringList{QStringLiteral("loadPage(late)")});
}

TEST(FHDelegateOperation, MissingPiecesCallNothingAndBadActionsAreLogged)
{
    platform::LogCapture log;
    Loader loader;
    // A missing delegate or an empty action is a silent no-op, unlike an action name the delegate
    // does not have, which is logged.
    FHDelegateOperation(nullptr, "load").start();
    FHDelegateOperation(&loader, QByteArray()).start();
    EXPECT_TRUE(loader.calls.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());

    FHDelegateOperation missing(&loader, "unload");
    missing.start();
    // The operation must finish even when nothing could be called, or whatever waits for it would
    // never go on.
    EXPECT_TRUE(missing.isFinished());
    EXPECT_TRUE(loader.calls.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("FHDelegateOperation's delegate <Loader: 0x")));
    EXPECT_TRUE(log.contains(QStringLiteral(" doesn't respond to selector unload")));

    // A result is reported, then dropped; the call still happens.
    log.clear();
    FHDelegateOperation counting(&loader, "count");
    counting.start();
    EXPECT_EQ(loader.calls, QStringList{QStringLiteral("count()")});
    EXPECT_TRUE(log.contains(QStringLiteral(" action count returns non-void type (type encoding of `int')")));

    // The delegate is not owned: once it is gone nothing is called.
    auto gone = std::make_unique<Loader>();
    FHDelegateOperation orphan(gone.get(), "load");
    gone.reset();
    // The operation notices the destruction by itself: delegate() turns null instead of dangling,
    // so start() is still allowed.
    EXPECT_EQ(orphan.delegate(), nullptr);
    orphan.start();
    EXPECT_TRUE(orphan.isFinished());
}

#include "FHDelegateOperationTest.moc"
