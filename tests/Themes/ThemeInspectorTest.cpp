// The theme inspector's outline over a theme's style groups, and the changes its
// rows make to the page's (or the site master's) set and colour map.

#include "QMThemeInspectorController.h"
#include "QMThemeManager.h"
#include "ThemeFixtures.h"
#include "ThemeStylesTestSupport.h"

#include "Platform/NotificationCenter.h"
#include "TestSupport.h"

#include <QColorDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace themetest;

namespace {

// The complete theme with two radio groups whose first members are equal dictionaries.
QVariantMap inspectedTheme()
{
    QVariantMap plist = completeTheme("Inspected");
    // QVariantMap and QVariantList are values: each level is taken out as a copy and has to be
    // inserted again below, or the added groups would be lost.
    QVariantMap variations = plist.value("QMStyleVariations").toMap();
    QVariantList groups = variations.value("QMStyleGroups").toList();
    for (const char *name : {"Twin A", "Twin B"}) {
        // The members of both twins are equal in content, so only the group they belong to tells
        // them apart. They have no Enabled key.
        groups.append(QVariantMap{{"GroupName", name},
                                  {"GroupSelectionLimit", 1},
                                  {"GroupMembers", QVariantList{QVariantMap{{"Name", "Same"}, {"Type", "Stylesheet"}},
                                                                QVariantMap{{"Name", "Else"}, {"Type", "Stylesheet"}}}}});
    }
    variations.insert("QMStyleGroups", groups);
    plist.insert("QMStyleVariations", variations);
    return plist;
}

// A notification's contents, copied so that tests can look at them after delivery.
struct Posted {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// Opens an inspector controller on the extended theme through a fake binding, whose flags and
// colour maps the tests read directly, and records the page and site notices.
class ThemeInspector : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_theme = std::make_unique<QMTheme>(writeTheme(m_folder.path(), "Inspected.qmtheme", inspectedTheme(), completeThemeFiles()));
        m_binding.theme = m_theme.get();
        m_controller = std::make_unique<QMThemeInspectorController>(m_binding);
        m_controller->refresh();
        // Observing starts after the first refresh, so m_posted begins with what the test itself
        // causes.
        for (const QString &name : {kQMThemeInspectorControllerPageThemeChanged, kQMThemeInspectorControllerSiteThemeChanged})
            m_tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, {}, [this](const platform::Notification &n) { m_posted.push_back({n.name, n.object, n.userInfo}); }));
    }
    QMThemeInspectorModel &model() { return *m_controller->model(); }
    // Without a member this is the group's own index in column 0; otherwise it is the member's
    // cell below that group, by default in the Enabled column.
    QModelIndex row(int group, int member = -1, int column = QMThemeInspectorModel::EnabledColumn)
    {
        const QModelIndex groupIndex = model().index(group, 0);
        return member < 0 ? groupIndex : model().index(member, column, groupIndex);
    }

    // Members are destroyed in reverse order, so the controller goes before the binding and the
    // theme it was set up with, and the folder goes last.
    qmtest::TempDir m_folder;
    std::unique_ptr<QMTheme> m_theme;
    FakeBinding m_binding;
    std::unique_ptr<QMThemeInspectorController> m_controller;
    std::vector<platform::ObserverToken> m_tokens;
    std::vector<Posted> m_posted;
};

}  // namespace

TEST_F(ThemeInspector, RowsShowGroupsMembersAndTheirControls)
{
    EXPECT_EQ(m_controller->themeViewTitle()->text(), "Style variations for Inspected Title");
    // Three groups from completeTheme() plus "Twin A" and "Twin B".
    ASSERT_EQ(model().rowCount(), 5);
    // A member of -1 stands for the group row itself. `checked` holds a check state for radio and
    // check-box rows and a colour for the swatch row; for group rows it is not looked at.
    const struct {
        int group, member;
        QString name;
        int kind;
        QVariant checked;  // check state, or the swatch colour
    } rows[] = {
        {0, -1, "Layout", QMThemeInspectorModel::GroupRow, {}},
        {0, 0, "Right", QMThemeInspectorModel::RadioRow, Qt::Checked},  // repaired: the first member on
        {0, 1, "Left", QMThemeInspectorModel::RadioRow, Qt::Unchecked},
        {1, 0, "Back to top", QMThemeInspectorModel::CheckBoxRow, Qt::Checked},
        {2, 0, "Accent", QMThemeInspectorModel::ColourRow, QColor("#336699")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        const QModelIndex name = r.member < 0 ? row(r.group) : row(r.group, r.member, QMThemeInspectorModel::NameColumn);
        // A group row has a cell in the Enabled column too, reached as a sibling of the name cell,
        // and it must report GroupRow as its kind.
        const QModelIndex enabled = r.member < 0 ? row(r.group).siblingAtColumn(1) : row(r.group, r.member);
        EXPECT_EQ(name.data().toString(), r.name);
        EXPECT_EQ(name.data(Qt::FontRole).value<QFont>().bold(), r.member < 0);
        EXPECT_EQ(enabled.data(QMThemeInspectorModel::KindRole).toInt(), r.kind);
        if (r.kind == QMThemeInspectorModel::ColourRow)
            EXPECT_EQ(enabled.data(QMThemeInspectorModel::ColourRole).value<QColor>(), r.checked.value<QColor>());
        else if (r.kind != QMThemeInspectorModel::GroupRow)
            EXPECT_EQ(enabled.data(Qt::CheckStateRole).toInt(), r.checked.toInt());
        EXPECT_FALSE(name.flags() & Qt::ItemIsEditable);
    }
    // A colour stored in the page's map wins over the default.
    m_binding.colours[0] = {{"%colour1%", "#aa0011"}};
    // Compared as colours, so the case of the hex digits does not matter.
    EXPECT_EQ(row(2, 0).data(QMThemeInspectorModel::ColourRole).value<QColor>(), QColor("#AA0011"));

    // Without a page the outline is empty.
    m_binding.theme = nullptr;
    m_controller->refresh();
    EXPECT_EQ(model().rowCount(), 0);
}

// Runs the same edits in mode 0 (page) and mode 1 (site master); the mode decides which flag set
// and colour map change and which notice is posted.
TEST_F(ThemeInspector, ChangesGoToTheSetThePageUsesAndPostItsNotice)
{
    for (const qint64 mode : {0, 1}) {
        SCOPED_TRACE(mode);
        m_binding.mode = mode;
        // Cleared so that both passes start from the theme's defaults and the number of notices
        // counts one pass only.
        m_binding.flags.clear();
        m_binding.colours.clear();
        m_posted.clear();
        const QString notice = mode == 0 ? kQMThemeInspectorControllerPageThemeChanged
                                         : kQMThemeInspectorControllerSiteThemeChanged;

        // Radio: on, and the group's other member off; again keeps it on.
        model().setData(row(0, 1), Qt::Checked, Qt::CheckStateRole);
        // "Layout.Left" has taken the place of "Layout.Right"; the other four paths are the
        // theme's starting state, with the first member on in each twin group.
        EXPECT_EQ(m_binding.flags[mode], (QSet<QString>{"Layout.Left", "Extras.Top", "Colours.Accent", "Twin A.Same", "Twin B.Same"}));
        model().setData(row(0, 1), Qt::Checked, Qt::CheckStateRole);
        EXPECT_TRUE(m_binding.flags[mode].contains("Layout.Left"));
        // Check box: toggles whatever value comes.
        model().setData(row(1, 0), Qt::Checked, Qt::CheckStateRole);
        EXPECT_FALSE(m_binding.flags[mode].contains("Extras.Top"));
        // Equal members of two groups each change their own group.
        model().setData(row(4, 1), Qt::Checked, Qt::CheckStateRole);
        // Row 4 is "Twin B", so "Same" stays on in "Twin A" and gives way to "Else" in "Twin B"
        // alone. Looking members up by content would mix the two groups.
        EXPECT_TRUE(m_binding.flags[mode].contains("Twin A.Same"));
        EXPECT_FALSE(m_binding.flags[mode].contains("Twin B.Same"));
        EXPECT_TRUE(m_binding.flags[mode].contains("Twin B.Else"));
        EXPECT_EQ(row(4, 1).data(Qt::CheckStateRole).toInt(), int(Qt::Checked)) << "the outline was reloaded";

        // A colour from the panel is stored as "#RRGGBB" under the tag.
        m_controller->colorCellClicked(row(2, 0));
        ASSERT_TRUE(m_binding.colourPanel);
        EXPECT_EQ(m_binding.accessory, m_controller->colorPanelAccessoryView());
        // The click loads the row's present colour into the panel. In the second pass this is the
        // default again, as the maps were cleared.
        EXPECT_EQ(m_binding.colourPanel->currentColor(), QColor("#336699"));
        // The alpha of 40 does not reach the stored text: 0a, bc and de become "#0ABCDE".
        m_binding.colourPanel->setCurrentColor(QColor(0x0a, 0xbc, 0xde, 40));
        EXPECT_EQ(m_binding.colours[mode], (QVariantMap{{"%colour1%", "#0ABCDE"}}));
        // The reset after an edit (which reloaded the outline) still knows its row.
        m_controller->resetColourToDefaultThemeColour();
        // A reset stores the theme's default under the tag; the entry is not removed from the map.
        EXPECT_EQ(m_binding.colours[mode], (QVariantMap{{"%colour1%", "#336699"}}));

        // 1 - mode picks the other set, which must still equal the paths the theme enables by
        // default.
        EXPECT_EQ(*m_binding.variationsFlags(1 - mode), m_theme->styleVariationEnabledPaths().value()) << "the other set is untouched";
        // Six changes, one notice each: two radio settings (the repeated one counts too), the
        // check box, the twin's radio, the panel colour and the reset. Opening the colour panel
        // posts nothing.
        ASSERT_EQ(m_posted.size(), 6u);
        for (const Posted &p : m_posted) {
            EXPECT_EQ(p.name, notice);
            EXPECT_EQ(p.object.value<QObject *>(), &m_binding.document);
            EXPECT_TRUE(p.userInfo.isEmpty());
        }
    }
}

// Hands a mouse release straight to the column's delegate, so the click path is tested without
// showing a window or working out where a row is drawn.
TEST_F(ThemeInspector, ClicksOnTheEnabledColumnChangeTheRow)
{
    QTreeView *view = m_controller->themeView();
    auto *column = view->itemDelegateForColumn(QMThemeInspectorModel::EnabledColumn);
    ASSERT_TRUE(column);
    QStyleOptionViewItem option;
    const QPointF at(4, 4);
    // For a release, the button is the one let go, while the set of buttons still held is empty.
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // True means that the delegate took the event. "Extras.Top" starts switched on, so one click
    // turns it off.
    EXPECT_TRUE(column->editorEvent(&release, &model(), option, row(1, 0)));
    EXPECT_FALSE(m_binding.flags[0].contains("Extras.Top"));
    EXPECT_TRUE(column->editorEvent(&release, &model(), option, row(2, 0)));
    // On a colour row the click changes no flag: it remembers the row and brings up the colour
    // panel.
    EXPECT_EQ(m_controller->lastClickedColorCellRow(), row(2, 0));
    EXPECT_TRUE(m_binding.colourPanel);
}

TEST_F(ThemeInspector, ToggleShowsAndHidesThePanel)
{
    // The refresh in SetUp must not have shown the panel; only toggle() does, and a second call
    // hides it again.
    EXPECT_FALSE(m_controller->isVisible());
    m_controller->toggle();
    EXPECT_TRUE(m_controller->isVisible());
    m_controller->toggle();
    EXPECT_FALSE(m_controller->isVisible());
}
