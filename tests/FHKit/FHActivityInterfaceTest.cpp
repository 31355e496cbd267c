/*
 * Drives the activity panel with fake operations whose state the tests change by hand, and checks
 * its counts, texts, progress bar, image strip and delegate calls. The counts are read directly
 * after a change, while labels and strip catch up through the event loop, so display checks go
 * through qmtest::waitUntil. Announcements records the keys the panel signals, and
 * PublishingDelegate plays an owner that supplies its own texts and values. Tests usually finish
 * with uninit(), which ends the watching and lets go of the view and the delegate.
 */
#include "FHActivityInterface.h"
#include "FHActivityView.h"
#include "FHOperation.h"
#include "TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Labels are found by object name. A missing one yields a marker text containing that name, so the
// comparison fails readably instead of dereferencing null.
QString labelText(QWidget *view, const char *name)
{
    auto *label = view->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

// isVisible() is true only when the parents are shown as well, so the view needs show() before
// this can return true. A missing label reads as hidden.
bool labelVisible(QWidget *view, const char *name)
{
    auto *label = view->findChild<QLabel *>(QLatin1String(name));
    return label && label->isVisible();
}

FHFakeOperationPtr fake(const QString &title)
{
    return FHFakeOperation::fakeOperationWithLocalizedDescription(title);
}

// Both lists point to the same operations, so a test can drive them through its own vector while
// the panel watches.
QList<platform::OperationPtr> asOperations(const std::vector<FHFakeOperationPtr> &operations)
{
    QList<platform::OperationPtr> list;
    for (const FHFakeOperationPtr &op : operations)
        list.append(op);
    return list;
}

// Every key the panel announces, with whether it came on the main thread.
struct Announcements {
    QStringList keys;
    // Atomic because an announcement made on a worker thread would run the slot there.
    std::atomic<int> offMain{0};
    QMetaObject::Connection connection;
    explicit Announcements(FHActivityInterface &panel)
    {
        // A direct connection runs the slot in the emitting thread. An automatic one would be
        // queued to the panel's thread, and an announcement from the wrong thread would go
        // unnoticed.
        connection = QObject::connect(
            &panel, &FHActivityInterface::keyDidChange, &panel,
            [this](const QString &key) {
                if (QThread::currentThread() != qApp->thread())
                    ++offMain;
                keys.append(key);
            },
            Qt::DirectConnection);
    }
    // The slot captures this, so the connection must end before the recorder does. Tests declare
    // the recorder after the panel, which means it is destroyed first.
    ~Announcements() { QObject::disconnect(connection); }
};

// Being a QObject lets it signal changes to the panel. The tests alter its fields directly, and
// such a change reaches the display only after it is announced. Q_OBJECT in a source file is also
// why the moc output is included at the end.
class PublishingDelegate : public QObject, public FHActivityInterfaceDelegate {
    Q_OBJECT

public:
    // Numbered markers pick their count by position: 1 is the finished count, 2 the total.
    QString format = QStringLiteral("%1$u/%2$u done");
    // 250 of 1000 cannot be mistaken for the operation counts, so a check can tell which source
    // the progress bar used.
    float uploaded = 250;
    float required = 1000;
    int clicks = 0;

    std::optional<QString> localisedProgressTextFormatString() override { return format; }
    std::optional<QString> localisedActivityTitle() override { return QStringLiteral("Publishing Example Site"); }
    std::optional<float> activityInterfaceProgressBarCurrentValue() override { return uploaded; }
    std::optional<float> activityInterfaceProgressBarMaximumValue() override { return required; }
    std::optional<QString> activityInterfaceFinishedTaskName() override { return QStringLiteral("Published"); }
    std::optional<QString> activityInterfaceFinishedTaskDetailedString() override
    {
        return QStringLiteral("See it online");
    }
    void didClickOnOperation() override { ++clicks; }

signals:
    void keyDidChange(const QString &key);
};

// Sends only a press, with the point in the widget's own coordinates. sendEvent() delivers before
// it returns, so the effect can be checked at once and the event may live on the stack.
void click(QWidget *widget, const QPointF &point)
{
    QMouseEvent press(QEvent::MouseButtonPress, point, widget->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

}  // namespace

// Zero of zero counts as finished. Without a delegate the panel falls back to its own texts, its
// title is empty, and the bar runs from 0 to 0.
TEST(FHActivityInterface, EmptyPanelCountsNothingAsAllFinished)
{
    auto panel = FHActivityInterface::activityInterfaceWithDelegate(nullptr);
    EXPECT_EQ(panel->totalNumberOfActivities(), 0u);
    EXPECT_EQ(panel->numberOfFinishedActivities(), 0u);
    EXPECT_TRUE(panel->allActivitiesFinished());
    EXPECT_EQ(panel->localisedProgressText(), QStringLiteral("0 of 0 tasks finished"));
    EXPECT_EQ(panel->progressBarCurrentValue(), 0.0f);
    EXPECT_EQ(panel->progressBarMaximumValue(), 0.0f);
    EXPECT_EQ(panel->localisedActivityTitle(), QString());

    const FHFakeOperationPtr information = panel->finishedActivityInformation();
    EXPECT_EQ(information->localizedDescription(), QStringLiteral("All tasks finished"));
    EXPECT_TRUE(information->isFinished());
    EXPECT_EQ(information->localizedDetailedDescription().string(), QString());
    // Asking again returns the same object, not a new one.
    EXPECT_EQ(panel->finishedActivityInformation(), information);
}

// Plain markers take the next unused count in order, and numbered ones choose theirs. An unknown
// marker such as %s stays as written and uses up nothing, so "%s then %u" gives "%s then 3". A
// third %@ finds no count left and also stays.
TEST(FHActivityInterface, CountFormatsAreFilledWithFinishedThenTotal)
{
    struct Row {
        const char *format;
        const char *text;
    };
    const Row rows[] = {
        {"%u of %u", "3 of 7"},
        {"%lu/%lu", "3/7"},
        {"%2$u to go after %1$u", "7 to go after 3"},
        {"100%% of %d", "100% of 3"},
        {"%@ %@ %@", "3 7 %@"},
        {"%s then %u", "%s then 3"},
        {"trailing %", "trailing %"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(FHActivityInterface::fillCountFormat(QString::fromLatin1(row.format), 3, 7),
                  QString::fromLatin1(row.text))
            << row.format;
}

TEST(FHActivityInterface, ShowsAMixOfRunningFinishedAndFailedOperations)
{
    std::vector<FHFakeOperationPtr> ops;
    for (const char *name : {"index.html", "about.html", "style.css", "photo.jpg", "movie.mov", "feed.xml",
                             "contact.php", "blog.html", "logo.png"})
        ops.push_back(fake(QString::fromLatin1(name)));
    auto panel = FHActivityInterface::activityInterfaceWithOperations(asOperations(ops), nullptr);
    Announcements announced(*panel);

    QWidget *view = panel->view();
    view->resize(720, 440);
    view->show();

    // Three uploaded, two under way, one failed, one cancelled, two waiting.
    for (int i : {0, 1, 2}) {
        // Finishing after a start mirrors a normal upload; these three supply the plain successes
        // in the count.
        ops[size_t(i)]->start();
        ops[size_t(i)]->finish();
    }
    ops[3]->start();
    ops[4]->start();
    ops[4]->addWarningString(QStringLiteral("slow server"));
    ops[5]->start();
    ops[5]->addErrorString(QStringLiteral("Failed to upload file"));
    ops[5]->finish();
    ops[6]->cancel();

    // Failed and cancelled operations count as finished: 3 uploaded + 1 failed + 1 cancelled = 5
    // of 9.
    EXPECT_EQ(panel->totalNumberOfActivities(), 9u);
    EXPECT_EQ(panel->numberOfFinishedActivities(), 5u);
    EXPECT_FALSE(panel->allActivitiesFinished());
    // The counts above are already exact, but the label is updated later, so it has to be waited
    // for.
    ASSERT_TRUE(qmtest::waitUntil([&] { return labelText(view, "progressText") == QStringLiteral("5 of 9 tasks finished"); }))
        << labelText(view, "progressText").toStdString();
    // There is no delegate to give a title, and the closing information stays hidden while
    // anything is unfinished.
    EXPECT_FALSE(labelVisible(view, "title"));
    EXPECT_FALSE(labelVisible(view, "finishedInformation"));
    EXPECT_EQ(panel->progressIndicator()->doubleValue(), 5.0);
    EXPECT_EQ(panel->progressIndicator()->maxValue(), 9.0);
    EXPECT_TRUE(announced.keys.contains(QStringLiteral("numberOfFinishedActivities")));
    EXPECT_TRUE(announced.keys.contains(QStringLiteral("localisedProgressText")));
    EXPECT_EQ(announced.offMain, 0);

    // The strip holds every operation and has moved to the one changed last.
    FHActivityView *strip = panel->activityView();
    EXPECT_EQ(strip->operationImageCount(), 9);
    // Operation 6 was cancelled after all other changes, so the strip rests on its cell.
    EXPECT_EQ(strip->highlightedOperationImage(), 6);
    EXPECT_EQ(strip->descriptionText(), QStringLiteral("contact.php"));
    // A cancelled operation says so, and an error text turns a finished one into "Error". A
    // warning alone leaves a running operation "In Progress".
    EXPECT_EQ(ops[6]->localisedState(), QStringLiteral("Cancelled"));
    EXPECT_EQ(ops[5]->localisedState(), QStringLiteral("Error"));
    EXPECT_EQ(ops[4]->localisedState(), QStringLiteral("In Progress"));

    // Painting works: the highlighted picture lies in the middle of the strip and
    // the capsule shows its filled part.
    QImage shot(view->size(), QImage::Format_ARGB32);
    // Magenta marks pixels that nothing painted, which the checks below can then recognise.
    shot.fill(Qt::magenta);
    view->render(&shot);
    // The cell rectangle is in strip coordinates, while the picture covers the whole view, so it
    // is shifted by the strip's position.
    const QRectF image = strip->imageRectOfCell(6).translated(strip->mapTo(view, QPoint(0, 0)));
    ASSERT_TRUE(QRectF(shot.rect()).contains(image.center()));
    EXPECT_NEAR(image.center().x(), strip->mapTo(view, QPoint(0, 0)).x() + strip->width() / 2.0, 1.0);
    EXPECT_NE(shot.pixel(image.center().toPoint()), qRgb(0, 0, 0));
    EXPECT_NE(shot.pixel(image.center().toPoint()), qRgb(255, 0, 255));
    // Twenty pixels from the left end at half height falls inside the filled five ninths of the
    // bar.
    const QPoint capsule = panel->progressIndicator()->mapTo(view, QPoint(20, panel->progressIndicator()->height() / 2));
    EXPECT_EQ(shot.pixel(capsule), qRgb(255, 255, 255));

    // Everything ends: the closing information shows.
    for (const FHFakeOperationPtr &op : ops)
        op->finish();
    // finish() was also called on operations that had already ended, and the count still stops at
    // 9: ending twice is not counted twice.
    ASSERT_TRUE(qmtest::waitUntil([&] { return labelText(view, "progressText") == QStringLiteral("9 of 9 tasks finished"); }));
    EXPECT_TRUE(panel->allActivitiesFinished());
    EXPECT_TRUE(labelVisible(view, "finishedInformation"));
    EXPECT_EQ(labelText(view, "finishedInformation"), QStringLiteral("All tasks finished"));
    panel->uninit();
}

// The dependencies form a diamond: site needs both pages, and both pages need the same image. The
// image must be watched only once although two paths lead to it.
TEST(FHActivityInterface, WatchesDependenciesOnceAndFollowsTheLastChange)
{
    auto site = fake(QStringLiteral("site"));
    auto pageA = fake(QStringLiteral("page A"));
    auto pageB = fake(QStringLiteral("page B"));
    auto image = fake(QStringLiteral("image"));
    site->addDependency(pageA);
    site->addDependency(pageB);
    pageA->addDependency(image);
    pageB->addDependency(image);

    auto panel = FHActivityInterface::activityInterfaceWithDelegate(nullptr);
    FHActivityView *strip = panel->activityView();
    // Handing over site brings in everything below it, so handing over page B next adds nothing.
    panel->observeOperation(site);
    panel->observeOperation(pageB);
    // Each once, every operation before its dependencies.
    const QList<platform::OperationPtr> expected{site, pageA, image, pageB};
    EXPECT_EQ(panel->observedOperations(), expected);

    // The first cell is highlighted at once; later ones do not move the strip.
    ASSERT_TRUE(qmtest::waitUntil([&] { return strip->operationImageCount() == 4; }));
    EXPECT_EQ(strip->highlightedOperationImage(), 0);
    EXPECT_EQ(strip->descriptionText(), QStringLiteral("site"));

    // A dependency added later is watched and gets a cell at the end.
    auto late = fake(QStringLiteral("late"));
    pageB->addDependency(late);
    // The new dependency counts immediately; only its cell has to wait for the display.
    EXPECT_EQ(panel->totalNumberOfActivities(), 5u);
    ASSERT_TRUE(qmtest::waitUntil([&] { return strip->operationImageCount() == 5; }));
    // Gaining a dependency is a change of page B, whose cell is 3, so the strip goes there and not
    // to the new cell 4.
    EXPECT_EQ(strip->highlightedOperationImage(), 3) << "the strip follows the operation that changed";

    late->start();
    ASSERT_TRUE(qmtest::waitUntil([&] { return strip->highlightedOperationImage() == 4; }));
    EXPECT_EQ(strip->descriptionText(), QStringLiteral("late"));
    EXPECT_NEAR(strip->imageRectOfCell(4).center().x(), strip->width() / 2.0, 1.0);

    // An operation finished before it was handed over counts at once.
    auto done = fake(QStringLiteral("done"));
    // It ends before the panel can see any change, so its state has to be read when it is handed
    // over.
    done->finish();
    panel->observeOperation(done);
    EXPECT_EQ(panel->numberOfFinishedActivities(), 1u);

    // The strip can also be moved on request, without any change in the operation; page A has cell
    // 1.
    panel->selectAndScrollToRowForActivityIfNecessary(pageA);
    ASSERT_TRUE(qmtest::waitUntil([&] { return strip->highlightedOperationImage() == 1; }));
    panel->uninit();
}

// Four workers hand over and run 500 operations each while the main thread shows them. No change
// may be lost or counted twice, so the totals must come to exactly 2000.
TEST(FHActivityInterface, CountsStayExactWhileWorkersHandOverAndDriveOperations)
{
    auto panel = FHActivityInterface::activityInterfaceWithDelegate(nullptr);
    Announcements announced(*panel);
    QWidget *view = panel->view();
    view->resize(640, 400);
    view->show();

    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because each worker needs its own number after the loop has moved
        // on. The panel is captured by reference and must outlive the workers, which the joins
        // below ensure.
        workers.emplace_back([&panel, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto op = fake(QStringLiteral("file %1-%2").arg(t).arg(i));
                // Watching begins before start(), so the panel meets start and end as changes
                // while other workers are adding theirs.
                panel->observeOperation(op);
                op->start();
                // One in ten is cancelled instead, 200 in all, and these must count as finished
                // too.
                if (i % 10 == 0)
                    op->cancel();
                else
                    op->finish();
            }
        });
    }
    // The main thread keeps serving its loop meanwhile, as the program does.
    qmtest::waitUntil([&] { return panel->numberOfFinishedActivities() == kThreads * kPerThread; });
    // Joining first makes the counts final before they are compared, whatever the wait above
    // returned.
    for (std::thread &worker : workers)
        worker.join();

    EXPECT_EQ(panel->totalNumberOfActivities(), unsigned(kThreads * kPerThread));
    EXPECT_EQ(panel->numberOfFinishedActivities(), unsigned(kThreads * kPerThread));
    ASSERT_TRUE(qmtest::waitUntil([&] { return labelText(view, "progressText") == QStringLiteral("2000 of 2000 tasks finished"); }));
    EXPECT_EQ(panel->activityView()->operationImageCount(), kThreads * kPerThread);
    // State changes happen on the workers, yet every announcement must arrive on the main thread.
    EXPECT_EQ(announced.offMain, 0);
    // Coalesced: far fewer announcements than state changes.
    EXPECT_LT(announced.keys.count(QStringLiteral("numberOfFinishedActivities")), kThreads * kPerThread);
    panel->uninit();
}

// A panel made on a worker thread still brings its display up to date for changes
// that follow each other closely (those wait for the coalescing timer).
TEST(FHActivityInterface, PanelMadeOnAWorkerShowsQuickSuccessiveChanges)
{
    auto first = fake(QStringLiteral("index.html"));
    auto second = fake(QStringLiteral("about.html"));
    std::unique_ptr<FHActivityInterface> panel;
    // The worker has ended before the panel is used, so anything still tied to that thread would
    // have no event loop to serve it.
    std::thread([&] { panel = FHActivityInterface::activityInterfaceWithOperations({first, second}, nullptr); }).join();
    // The panel must therefore have been moved to the main thread, where its timers and queued
    // calls can run.
    ASSERT_EQ(panel->thread(), qApp->thread());
    QWidget *view = panel->view();

    first->finish();
    ASSERT_TRUE(qmtest::waitUntil([&] { return labelText(view, "progressText") == QStringLiteral("1 of 2 tasks finished"); }));
    // This follows as soon as the first change is displayed, so its update is the one that may
    // have to wait.
    second->finish();
    EXPECT_TRUE(qmtest::waitUntil([&] { return labelText(view, "progressText") == QStringLiteral("2 of 2 tasks finished"); }))
        << labelText(view, "progressText").toStdString();
    panel->uninit();
}

// Covers the delegate in both directions: the panel reads texts and values from it, and passes
// clicks on to it.
TEST(FHActivityInterface, DelegateSuppliesTextsAndValuesAndHearsClicks)
{
    PublishingDelegate delegate;
    auto first = fake(QStringLiteral("index.html"));
    auto second = fake(QStringLiteral("about.html"));
    auto panel = FHActivityInterface::activityInterfaceWithOperations({first, second}, &delegate);
    QWidget *view = panel->view();
    view->resize(720, 440);
    view->show();
    first->finish();

    ASSERT_TRUE(qmtest::waitUntil([&] { return labelText(view, "progressText") == QStringLiteral("1/2 done"); }));
    EXPECT_EQ(labelText(view, "title"), QStringLiteral("Publishing Example Site"));
    // The bar shows the delegate's 250 of 1000, not the 1 of 2 finished operations.
    EXPECT_EQ(panel->progressIndicator()->doubleValue(), 250.0);
    EXPECT_EQ(panel->progressIndicator()->maxValue(), 1000.0);

    // The delegate announces its byte counts; the panel re-reads them.
    Announcements announced(*panel);
    // Setting the field is not noticed by itself; the signal names the value that the panel must
    // read again.
    delegate.uploaded = 600;
    emit delegate.keyDidChange(QStringLiteral("activityInterfaceProgressBarCurrentValue"));
    ASSERT_TRUE(qmtest::waitUntil([&] { return panel->progressIndicator()->doubleValue() == 600.0; }));
    // The delegate's key is translated into the panel's own, and no other key is announced along
    // with it.
    EXPECT_EQ(announced.keys, QStringList{QStringLiteral("progressBarCurrentValue")});

    // The owner announces a new progress text.
    delegate.format = QStringLiteral("Cancelled after %u of %u");
    // Here the change is reported to the panel directly, without a signal from the delegate. The
    // unnumbered markers again receive finished, then total.
    panel->valueChangedForKey(QStringLiteral("localisedProgressText"));
    ASSERT_TRUE(qmtest::waitUntil([&] { return labelText(view, "progressText") == QStringLiteral("Cancelled after 1 of 2"); }));

    // The closing information can be read before everything has finished, and it takes both of its
    // texts from the delegate.
    const FHFakeOperationPtr information = panel->finishedActivityInformation();
    EXPECT_EQ(information->localizedDescription(), QStringLiteral("Published"));
    EXPECT_EQ(information->localizedDetailedDescription().string(), QStringLiteral("See it online"));

    // Clicks on a picture or its mirror reach the delegate; the background does not.
    FHActivityView *strip = panel->activityView();
    const QRectF image = strip->imageRectOfCell(strip->highlightedOperationImage());
    click(strip, image.center());
    // The picture's lower edge is half its height below the centre, so 0.6 lands a tenth of the
    // height inside the mirror image.
    click(strip, image.center() + QPointF(0, image.height() * 0.6));
    EXPECT_EQ(delegate.clicks, 2);
    // Three pixels from the top, and then 40 pixels to the right of the picture, are both
    // background, so the count stays at 2.
    click(strip, QPointF(strip->width() / 2.0, 3));
    click(strip, QPointF(image.right() + 40, image.center().y()));
    EXPECT_EQ(delegate.clicks, 2);

    panel->uninit();
    // After uninit() the panel no longer refers to the delegate.
    EXPECT_EQ(panel->delegate(), nullptr);
}

// The panel must notice when its delegate is destroyed; keeping the old pointer would make the
// next text request use freed memory.
TEST(FHActivityInterface, DelegateThatGoesAwayLeavesTheDefaults)
{
    auto delegate = std::make_unique<PublishingDelegate>();
    auto panel = FHActivityInterface::activityInterfaceWithOperations({fake(QStringLiteral("x"))}, delegate.get());
    EXPECT_EQ(panel->localisedProgressText(), QStringLiteral("0/1 done"));
    delegate.reset();
    EXPECT_EQ(panel->delegate(), nullptr);
    EXPECT_EQ(panel->localisedProgressText(), QStringLiteral("0 of 1 tasks finished"));
    // The maximum is now the number of operations, 1, in place of the delegate's 1000.
    EXPECT_EQ(panel->progressBarMaximumValue(), 1.0f);
}

TEST(FHActivityInterface, UninitStopsWatchingAndDropsTheView)
{
    auto op = fake(QStringLiteral("page"));
    auto panel = FHActivityInterface::activityInterfaceWithOperations({op}, nullptr);
    // QPointer turns null when the widget is destroyed, which makes the deletion observable.
    QPointer<QWidget> view = panel->view();
    panel->uninit();
    // Carries out pending deferred deletions now, without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());

    Announcements announced(*panel);
    // Neither the end of a watched operation nor a newly offered one may register any more: the
    // finished count stays 0 and the total stays 1.
    op->finish();
    panel->observeOperation(fake(QStringLiteral("more")));
    // Lets queued updates arrive, so the empty key list also covers announcements that would have
    // come late.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->numberOfFinishedActivities(), 0u);
    EXPECT_EQ(panel->totalNumberOfActivities(), 1u);
    EXPECT_TRUE(announced.keys.isEmpty());
}

#include "FHActivityInterfaceTest.moc"
