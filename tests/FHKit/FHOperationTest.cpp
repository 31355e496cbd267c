/*
 * Checks how an operation's flags, errors and warnings become a state text and a status icon, and
 * which changes a fake operation announces while it moves through its states 0, 1 and 2. A key
 * recorder collects the will and did announcements, and each take() is compared with those made
 * since the previous one. Further tests cover the 128 by 128 bitmaps, the shared default picture,
 * use from several threads and the choice of title.
 */
#include "FHOperation.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "OperationKeys.h"

#include <QImageReader>
#include <QObject>
#include <QPainter>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Decodes the file afresh on each call, so the result can equal an operation's image in pixels but
// does not share its cache key. A file that can't be read gives a null image.
QImage frameworkImage(const QString &name, const QString &type)
{
    return QImageReader(platform::Bundle::framework().pathForResource(name, type)).read();
}

QImage icon(const char *name)
{
    return frameworkImage(QStringLiteral("zi_activity_") + QLatin1String(name), QStringLiteral("png"));
}

// Has no base class in common with the operations, so the state text has to come from these
// accessors alone. The table below fills the fields by position: cancelled, finished, executing,
// ready, errors, warnings. Reordering them would change what the rows mean.
struct FakeActivity {
    bool cancelled = false, finished = false, executing = false, ready = false;
    QStringList errorList, warningList;
    bool isCancelled() const { return cancelled; }
    bool isFinished() const { return finished; }
    bool isExecuting() const { return executing; }
    bool isReady() const { return ready; }
    QStringList errors() const { return errorList; }
    QStringList warnings() const { return warningList; }
};

}  // namespace

// ---- state text and status icon ----------------------------------------------------

TEST(FHOperationState, StateTextTakesTheFirstRuleThatApplies)
{
    const QStringList e{QStringLiteral("boom")};
    const QStringList w{QStringLiteral("hmm")};
    struct Row {
        FakeActivity activity;
        const char *state;
    };
    // Several rows also set facts that must lose. The first is finished and has both lists, yet
    // reads "Cancelled"; the third has an error and a warning and reads "Error". Errors do not
    // count before the end: the "In Progress" and "Ready" rows carry one and ignore it.
    const Row rows[] = {
        {{true, true, false, true, e, w}, "Cancelled"},
        {{true, false, false, false, {}, {}}, "Cancelled"},
        {{false, true, false, true, e, w}, "Error"},
        {{false, true, false, true, {}, w}, "Warning"},
        {{false, true, false, true, {}, {}}, "Finished"},
        {{false, false, true, true, e, w}, "In Progress"},
        {{false, false, false, true, e, {}}, "Ready"},
        {{false, false, false, false, {}, {}}, "Waiting"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(FHOperation::localisedStateForActivity(row.activity), QLatin1String(row.state)) << row.state;
}

TEST(FHOperationState, IconsAndTextsAlongAFakeOperationsLife)
{
    const QImage error = icon("error"), warning = icon("warning"), ok = icon("ok"), progress = icon("inprogress");
    // Two null images compare equal, so an unreadable icon would let a comparison pass without
    // proving anything.
    ASSERT_FALSE(error.isNull());
    ASSERT_FALSE(warning.isNull());

    auto op = FHFakeOperation::fakeOperationWithLocalizedDescription(QStringLiteral("index.html"));
    EXPECT_EQ(op->fakeOperationState(), 0);
    EXPECT_TRUE(op->isReady());
    EXPECT_TRUE(op->isConcurrent());
    EXPECT_EQ(op->description(), QStringLiteral("[index.html (Ready)]"));
    EXPECT_TRUE(op->statusIcon().isNull());

    op->start();
    EXPECT_EQ(op->localisedState(), QStringLiteral("In Progress"));
    EXPECT_EQ(op->statusIcon(), progress);
    // A warning shows at once, while the text still says the work goes on.
    op->addWarningString(QStringLiteral("slow"));
    EXPECT_EQ(op->localisedState(), QStringLiteral("In Progress"));
    EXPECT_EQ(op->statusIcon(), warning);
    // An error outranks the warning in the icon before the operation ends too.
    op->addErrorString(QStringLiteral("Failed"));
    EXPECT_EQ(op->statusIcon(), error);

    op->finish();
    EXPECT_EQ(op->description(), QStringLiteral("[index.html (Error)]"));
    EXPECT_EQ(op->errors(), QStringList{QStringLiteral("Failed")});

    auto clean = FHFakeOperation::fakeOperationWithLocalizedDescription(QStringLiteral("a.css"));
    clean->finish();
    EXPECT_EQ(clean->localisedState(), QStringLiteral("Finished"));
    EXPECT_EQ(clean->statusIcon(), ok);
    // The icons are read once and shared by every operation.
    FHFakeOperation other;
    other.finish();
    // Equal pixels would not be enough: the cache keys match when both images are copies of one
    // loaded image, while two separate reads would give two keys.
    EXPECT_EQ(clean->statusIcon().cacheKey(), other.statusIcon().cacheKey());
}

// ---- fake operation state changes -----------------------------------------------------

TEST(FHFakeOperation, AnnouncesEachStateChangeInOrderAndOnlyMovesForward)
{
    FHFakeOperation op(QStringLiteral("page"));
    qmtest::OperationKeys keys(op);

    op.start();
    EXPECT_EQ(keys.take(), (QStringList{QStringLiteral("will isExecuting"), QStringLiteral("did isExecuting")}));
    EXPECT_EQ(op.fakeOperationState(), 1);
    EXPECT_TRUE(op.isExecuting());
    EXPECT_FALSE(op.isFinished());

    op.finish();
    // The announcements nest: the isFinished pair encloses the isExecuting pair, so both flags are
    // announced as one change from 1 to 2.
    EXPECT_EQ(keys.take(), (QStringList{QStringLiteral("will isFinished"), QStringLiteral("will isExecuting"),
                                        QStringLiteral("did isExecuting"), QStringLiteral("did isFinished")}));
    EXPECT_EQ(op.fakeOperationState(), 2);
    EXPECT_FALSE(op.isExecuting());
    EXPECT_TRUE(op.isFinished());

    // Nothing moves it back, and repeating a step announces nothing.
    op.start();
    op.main();
    op.finish();
    EXPECT_TRUE(keys.take().isEmpty());
    EXPECT_EQ(op.fakeOperationState(), 2);

    // Finished without being started: straight from 0 to 2.
    FHFakeOperation unstarted;
    qmtest::OperationKeys unstartedKeys(unstarted);
    unstarted.finish();
    EXPECT_EQ(unstarted.fakeOperationState(), 2);
    EXPECT_EQ(unstartedKeys.take().size(), 4);
}

TEST(FHFakeOperation, CancelledOperationIsFinishedWithAnErrorBeforeObserversHear)
{
    FHFakeOperation op(QStringLiteral("upload"));
    bool finishedWhenAnnounced = false;
    QStringList errorsWhenAnnounced;
    // Declared after the captured variables and so destroyed before them, which cuts the
    // connection while they still exist. As it belongs to this thread, the lambda runs inside
    // cancel() and sees the state at the moment of the announcement.
    QObject context;
    QObject::connect(&op, &platform::Operation::keyDidChange, &context, [&](const QString &key) {
        if (key == platform::Operation::kIsCancelledKey) {
            finishedWhenAnnounced = op.isFinished();
            errorsWhenAnnounced = op.errors();
        }
    });
    qmtest::OperationKeys keys(op);

    // The second call must be silent and add no second "Cancelled" error. Cancelling takes the
    // state from 0 to 2 without announcing isFinished, so observers have to learn of the end
    // through isCancelled.
    op.cancel();
    op.cancel();
    EXPECT_EQ(keys.take(), (QStringList{QStringLiteral("will isCancelled"), QStringLiteral("did isCancelled")}));
    EXPECT_TRUE(finishedWhenAnnounced);
    EXPECT_EQ(errorsWhenAnnounced, QStringList{QStringLiteral("Cancelled")});
    EXPECT_EQ(op.errors(), QStringList{QStringLiteral("Cancelled")});
    EXPECT_EQ(op.localisedState(), QStringLiteral("Cancelled"));
    EXPECT_EQ(op.statusIcon(), icon("error"));
    EXPECT_EQ(op.fakeOperationState(), 2);
    EXPECT_FALSE(op.isExecuting());
}

TEST(FHFakeOperation, WaitsForDependenciesFinishedOnAnotherThread)
{
    auto upload = FHFakeOperation::fakeOperationWithLocalizedDescription(QStringLiteral("upload"));
    auto login = FHFakeOperation::fakeOperationWithLocalizedDescription(QStringLiteral("login"));
    qmtest::OperationKeys keys(*upload);
    // The repeated dependency is ignored: one entry in the list and one set of announcements.
    upload->addDependency(login);
    upload->addDependency(login);
    EXPECT_EQ(upload->dependencies().size(), 1);
    EXPECT_EQ(keys.take(), (QStringList{QStringLiteral("will isReady"), QStringLiteral("will dependencies"),
                                        QStringLiteral("did dependencies"), QStringLiteral("did isReady")}));
    EXPECT_FALSE(upload->isReady());
    EXPECT_EQ(upload->localisedState(), QStringLiteral("Waiting"));
    EXPECT_TRUE(upload->statusIcon().isNull());

    // The thread holds its own reference to login, and join() orders its writes before the reads
    // below. The test runs no event loop, so the readiness announcement has to be delivered on the
    // finishing thread, not queued.
    std::thread([login] {
        login->start();
        login->finish();
    }).join();
    EXPECT_EQ(keys.take(), (QStringList{QStringLiteral("will isReady"), QStringLiteral("did isReady")}));
    EXPECT_TRUE(upload->isReady());
    EXPECT_EQ(upload->description(), QStringLiteral("[upload (Ready)]"));
}

// ---- bitmaps ------------------------------------------------------------------------------

TEST(FHOperationBitmap, PictureIsStretchedOverAnOpaqueSquareAndNoPictureIsClear)
{
    QImage picture(32, 16, QImage::Format_ARGB32);
    {
        // The two fills cover all 32 by 16 pixels, which start out uninitialised. The block ends
        // the painter before the image is handed on.
        QPainter painter(&picture);
        painter.fillRect(0, 0, 16, 16, Qt::red);
        painter.fillRect(16, 0, 16, 16, Qt::blue);
    }
    FHOperation op(QStringLiteral("photo"));
    op.setImageDescription(picture);
    const QImage bitmap = op.CGImageDescription();
    EXPECT_EQ(bitmap.size(), QSize(128, 128));
    EXPECT_FALSE(bitmap.hasAlphaChannel());
    // Stretched: each half of the picture covers half of the square, top to bottom.
    EXPECT_EQ(QColor(bitmap.pixel(20, 2)), QColor(Qt::red));
    // Width grows by 4 and height by 8, so the colours meet at x = 64; x = 20 comes from source
    // column 5 and x = 108 from column 27. With its proportions kept and centred, the picture
    // would fill just rows 32 to 95, and the checks at rows 2 and 125 would fail.
    EXPECT_EQ(QColor(bitmap.pixel(20, 125)), QColor(Qt::red));
    EXPECT_EQ(QColor(bitmap.pixel(108, 64)), QColor(Qt::blue));

    const QImage clear = FHOperation::bitmapForImage(QImage());
    EXPECT_EQ(clear.size(), QSize(128, 128));
    EXPECT_TRUE(clear.hasAlphaChannel());
    // Gathers 361 samples, 19 in each direction from 0 to 126, into one result, so a failure is
    // reported once.
    bool allClear = true;
    for (int y = 0; y < clear.height(); y += 7)
        for (int x = 0; x < clear.width(); x += 7)
            allClear = allClear && qAlpha(clear.pixel(x, y)) == 0;
    EXPECT_TRUE(allClear);
}

TEST(FHOperationBitmap, OperationsShareTheDefaultPictureUntilGivenTheirOwn)
{
    FHFakeOperation first, second;
    const QImage defaultPicture = first.imageDescription();
    ASSERT_FALSE(defaultPicture.isNull()) << "the framework's default picture is readable";
    EXPECT_EQ(defaultPicture, frameworkImage(QStringLiteral("quillmere4"), QStringLiteral("icns")));
    EXPECT_EQ(second.imageDescription().cacheKey(), defaultPicture.cacheKey());

    QImage own(8, 8, QImage::Format_RGB32);
    own.fill(Qt::green);
    second.setImageDescription(own);
    EXPECT_EQ(second.imageDescription(), own);
    // A null picture goes back to the default.
    second.setImageDescription(QImage());
    EXPECT_EQ(second.imageDescription().cacheKey(), defaultPicture.cacheKey());
    EXPECT_EQ(first.CGImageDescription().size(), QSize(128, 128));
}

// ---- threads ------------------------------------------------------------------------------

TEST(FHOperationThreads, WorkersDriveOperationsWhileTheMainThreadReadsThem)
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 150;
    std::vector<FHFakeOperationPtr> operations;
    for (int i = 0; i < kThreads * kPerThread; ++i)
        operations.push_back(FHFakeOperation::fakeOperationWithLocalizedDescription(QString::number(i)));

    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the rest is shared by reference.
        // Worker 2, for example, takes operations 300 to 449. The vector is complete before the
        // first thread starts and does not change afterwards, so the operations themselves are
        // what the threads contend for.
        workers.emplace_back([&, t] {
            for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
                const FHFakeOperationPtr &op = operations[size_t(i)];
                op->start();
                op->addWarningString(QStringLiteral("retry"));
                op->setLocalizedDescription(QStringLiteral("file %1").arg(i));
                if (i % 3 == 0)
                    op->addErrorString(QStringLiteral("Failed"));
                op->finish();
            }
            ++done;
        });
    }
    // Read everything the panel reads while the workers write; at least one pass,
    // as on two cores the workers may be done before the first.
    qsizetype reads = 0;
    do {
        for (const FHFakeOperationPtr &op : operations) {
            reads += op->description().size() + op->warnings().size();
            (void)op->statusIcon();
        }
    } while (done.load() < kThreads);
    // Needed although the counter has reached 6: a worker raises it before its thread ends, and
    // destroying a std::thread that was not joined ends the program.
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_GT(reads, 0);
    for (size_t i = 0; i < operations.size(); ++i) {
        const FHFakeOperationPtr &op = operations[i];
        EXPECT_TRUE(op->isFinished());
        EXPECT_EQ(op->warnings().size(), 1);
        // Follows the workers' rule: every third operation got an error on top of its warning, and
        // the error decides the text.
        EXPECT_EQ(op->localisedState(), i % 3 == 0 ? QStringLiteral("Error") : QStringLiteral("Warning"));
    }
}

// ---- titles -------------------------------------------------------------------------------

TEST(FHOperationViewingSupport, TitleIsTheStoredOneElseTheGeneralDescription)
{
    // Has no title of its own, so the general description, which starts with "<", must be used.
    struct Plain : platform::Operation {
        void main() override {}
    } plain;
    EXPECT_TRUE(FHOperationViewingSupport::localizedDescription(plain).startsWith(QStringLiteral("<")));
    EXPECT_EQ(FHOperationViewingSupport::localizedDescription(FHOperation(QStringLiteral("Saving"))),
              QStringLiteral("Saving"));
}
