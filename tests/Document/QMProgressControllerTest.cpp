// The progress panel as a window-modal dialog, offscreen.

#include "TestSupport.h"

#include "QMProgressController.h"

#include <QDialog>
#include <QMainWindow>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Primes the progress panel with a delay or without one, then checks its window, visibility and
// size through the controller's accessors. A zero delay shows the panel within prime() itself,
// while a longer one leaves it pending until events are processed. The panel is a sheet when its
// window is free, and a window of its own when the window is missing or already has a sheet.
TEST(QMProgressController, ComesUpAsAWindowModalSheetOnItsWindowAndGoesAway)
{
    QMainWindow window;
    window.resize(600, 400);
    window.show();
    QMProgressController progress;
    int cancelled = 0;
    // Set before prime(), so the panel comes up with its cancel button visible.
    progress.setCancelAction([&] { ++cancelled; });
    progress.prime(&window, QStringLiteral("Exporting Harbour Lights..."), 0);
    ASSERT_TRUE(progress.isShowing());
    EXPECT_TRUE(progress.isSheet());
    ASSERT_TRUE(progress.panel());
    EXPECT_TRUE(progress.panel()->isVisible());
    EXPECT_EQ(progress.panel()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(progress.panel()->parentWidget(), &window);
    EXPECT_FALSE(progress.cancelHidden());
    progress.cancelButton()->click();
    EXPECT_EQ(cancelled, 1);

    progress.dismiss();
    EXPECT_FALSE(progress.isShowing());
    // The panel object still exists after dismiss(), hidden, so the test can go on clicking its
    // button.
    EXPECT_FALSE(progress.panel()->isVisible());
    progress.cancelButton()->click();  // the action was forgotten
    EXPECT_EQ(cancelled, 1);
    progress.dismiss();  // twice: nothing
    EXPECT_FALSE(progress.isShowing());
}

TEST(QMProgressController, DismissedBeforeItsDelayItIsNeverShown)
{
    QMProgressController progress;
    progress.prime(nullptr, QStringLiteral("Saving..."), 0.25);
    EXPECT_TRUE(progress.isPending());
    EXPECT_FALSE(progress.isShowing());
    progress.dismiss();
    EXPECT_FALSE(progress.isPending());
    // Well past the delay: still nothing.
    bool shown = false;
    // Waits 600 ms, more than twice the 250 ms delay, so a timer left running would have shown the
    // panel by then.
    qmtest::waitUntil([&] { return (shown = progress.isShowing()); }, std::chrono::milliseconds(600));
    EXPECT_FALSE(shown);

    // The same controller can be primed again after a dismissal.
    progress.prime(nullptr, QStringLiteral("Saving..."), 0.05);
    EXPECT_TRUE(qmtest::waitUntil([&] { return progress.isShowing(); }));
}

TEST(QMProgressController, AWindowWithASheetGetsAFreePanelAndTheCancelButtonCostsExactlyItsHeight)
{
    QMainWindow window;
    window.show();
    QDialog other(&window);
    other.setWindowModality(Qt::WindowModal);
    // This visible window-modal dialog takes the window's place for a sheet, so it has to be shown
    // before prime().
    other.show();

    QMProgressController progress;
    progress.prime(&window, QStringLiteral("Loading..."), 0);
    ASSERT_TRUE(progress.isShowing());
    EXPECT_FALSE(progress.isSheet());
    EXPECT_EQ(progress.panel()->parentWidget(), nullptr);
    // No cancel action: the button is hidden and the panel shorter by its height.
    EXPECT_TRUE(progress.cancelHidden());
    const int shortHeight = progress.panel()->height();
    progress.showCancel();
    EXPECT_EQ(progress.panel()->height(), shortHeight + progress.cancelButton()->height());
    progress.hideCancel();
    EXPECT_EQ(progress.panel()->height(), shortHeight);
    progress.dismiss();
    EXPECT_FALSE(progress.panel()->isVisible());
}

}  // namespace
