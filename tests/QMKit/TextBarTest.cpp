// The text toolbar's parts that stand alone: the button that pops up its menu when
// held, and the toolbar's images.

#include "FHButtonWithMenu.h"
#include "TestSupport.h"

#include "Platform/Bundle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// Sends hand-built mouse events to a small button and counts its clicks, to tell a short click
// from a hold that opens the menu and from a drag off the button. Each test starts with a fresh
// button, menu and count. The image test needs no fixture: it loads each listed PNG by name from
// the framework's bundle and checks its height.
class ButtonWithMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        menu.addAction(QStringLiteral("Entry"));
        button.setPopUpMenu(&menu);
        button.resize(33, 24);
        button.show();
        QObject::connect(&button, &QAbstractButton::clicked, [this] { ++actions; });
    }
    // A test that stops at a failed assertion can leave the menu open; it is closed here before
    // the members are destroyed, the menu ahead of the button.
    void TearDown() override { menu.hide(); }

    void mouse(QEvent::Type type, QPoint at)
    {
        // Qt reports the buttons still held after the event: none on a release, the left one
        // during a drag, although a move names no button as its cause.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        const Qt::MouseButton which = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, button.mapToGlobal(at), which, held, Qt::NoModifier);
        QApplication::sendEvent(&button, &event);
    }

    FHButtonWithMenu button;
    QMenu menu;
    int actions = 0;
    // The button is 33 wide, so x = 10 lies on it and x = 100 at the same height is past its right
    // edge.
    const QPoint inside{10, 10};
    const QPoint outside{100, 10};
};

TEST_F(ButtonWithMenu, ShortClickSendsTheActionOnRelease)
{
    mouse(QEvent::MouseButtonPress, inside);
    EXPECT_TRUE(button.isDown());
    EXPECT_EQ(actions, 0);
    mouse(QEvent::MouseButtonRelease, inside);
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(button.isDown());
    EXPECT_FALSE(button.menuScheduled());
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(ButtonWithMenu, HoldingPopsUpTheMenuAndSendsNoAction)
{
    QElapsedTimer held;
    held.start();
    mouse(QEvent::MouseButtonPress, inside);
    ASSERT_TRUE(qmtest::waitUntil([&] { return menu.isVisible(); }));
    // The 20 ms margin accepts a menu that comes up slightly before the full hold time.
    EXPECT_GE(held.elapsed(), FHButtonWithMenu::kHoldMs - 20);
    mouse(QEvent::MouseButtonRelease, inside);
    EXPECT_EQ(actions, 0);
    menu.hide();
    EXPECT_FALSE(button.isDown());  // the closed menu takes the highlight away
}

TEST_F(ButtonWithMenu, DraggingOffCancelsAndComingBackRearms)
{
    mouse(QEvent::MouseButtonPress, inside);
    mouse(QEvent::MouseMove, outside);
    EXPECT_FALSE(button.isDown());
    EXPECT_FALSE(button.menuScheduled());
    mouse(QEvent::MouseMove, inside);
    EXPECT_TRUE(button.isDown());
    EXPECT_TRUE(button.menuScheduled());
    mouse(QEvent::MouseMove, outside);
    mouse(QEvent::MouseButtonRelease, outside);  // released off the button: nothing
    EXPECT_EQ(actions, 0);
    EXPECT_FALSE(menu.isVisible());
}

TEST(TextBarImages, EveryImageIsOurs)
{
    QStringList names{"Bar", "QMTextBar_AddLink", "QMTextBar_RemoveLink", "QMTextBar_FontsAction",
                      "QMTextBar_List", "QMTextBar_HTML", "QMTextBar_ColourPicker"};
    // Six toggles in two forms add 12 names to the seven above, 19 images in all.
    for (const char *toggle : {"Bold", "Italic", "Underline", "AlignLeft", "AlignCenter", "AlignRight"})
        for (const char *form : {"_Normal", "_Alt"})
            names.append(QStringLiteral("QMTextBar_") + toggle + form);
    for (const QString &name : names) {
        const QString path = platform::Bundle::framework().pathForResource(name, QStringLiteral("png"));
        const QImage image(path);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_EQ(image.height(), 48) << name.toStdString();  // 24 points, drawn at twice the size
    }
}

}  // namespace
