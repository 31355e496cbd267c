/*
 * Writes small themes to disk, opens them with QMTheme and checks which style variations are
 * selected by default. The three helpers build the property list entries and the expected sets, in
 * which a variation is written as group name, dot, member name. The first test compares the
 * theme's answer with the cached property list, and the second looks members up through the
 * theme's own group objects.
 */
#include "QMTheme.h"
#include "ThemeFixtures.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace themetest;

namespace {

// The file name is the lower-case member name, so member("A", false) lists a.css and is switched
// off.
QVariantMap member(const QString &name, bool enabled)
{
    return {{"Name", name}, {"Type", "Stylesheet"}, {"Files", QVariantList{name.toLower() + ".css"}}, {"Enabled", enabled}};
}

// An invalid limit leaves GroupSelectionLimit out altogether, which is different from writing 0.
// The row without a limit passes {} for this.
QVariantMap group(const QString &name, const QVariant &limit, const QVariantList &members)
{
    QVariantMap g{{"GroupName", name}, {"GroupMembers", members}};
    if (limit.isValid())
        g.insert("GroupSelectionLimit", limit);
    return g;
}

// A set is used because the order of the enabled paths does not matter.
QSet<QString> paths(std::initializer_list<const char *> list)
{
    QSet<QString> set;
    for (const char *path : list)
        set.insert(QString::fromUtf8(path));
    return set;
}

}  // namespace

// The default selection after the repair of each kind of group.
TEST(QMStyleVariations, DefaultSelectionIsRepaired)
{
    const struct Case {
        const char *name;
        QVariantMap group;
        QSet<QString> enabled;
    } cases[] = {
        {"radio, all off: first on", group("R", 1, {member("A", false), member("B", false)}), paths({"R.A"})},
        {"radio, second on: unchanged", group("R", 1, {member("A", false), member("B", true)}), paths({"R.B"})},
        {"radio, two on: unchanged", group("R", 1, {member("A", true), member("B", true)}), paths({"R.A", "R.B"})},
        {"check boxes, all off: first on", group("C", 0, {member("A", false), member("B", false)}), paths({"C.A"})},
        {"check boxes without a limit, third on: first too",
         group("C", {}, {member("A", false), member("B", false), member("D", true)}), paths({"C.A", "C.D"})},
        {"check boxes, first marked off by the theme: on anyway", group("C", 2, {member("A", false)}), paths({"C.A"})},
        {"no members: left alone", group("E", 1, {}), paths({})},
    };
    // Each row gets its own folder and theme, so no property list cached for an earlier path can
    // answer for it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qmtest::TempDir dir;
        QVariantMap plist = minimalTheme("S");
        plist.insert("QMStyleVariations", QVariantMap{{"QMStyleGroups", QVariantList{c.group}}});
        const QString path = writeTheme(dir.path(), "S.qmtheme", plist);
        QMTheme theme(path);
        EXPECT_EQ(theme.styleVariationEnabledPaths(), c.enabled);
        // Every reader of the cached property list sees the same selection.
        const QVariantList members = QMTheme::themePropertiesAtPath(path)
                                         ->value("QMStyleVariations").toMap().value("QMStyleGroups").toList()
                                         .first().toMap().value("GroupMembers").toList();
        const QString groupName = c.group.value("GroupName").toString();
        // In the first row the file says Enabled false for A, but the value read here must be
        // true, since the repair is made in the cached list. With no members the loop does
        // nothing.
        for (const QVariant &m : members) {
            const QString path = groupName + "." + m.toMap().value("Name").toString();
            EXPECT_EQ(m.toMap().value("Enabled").toBool(), c.enabled.contains(path)) << path.toStdString();
        }
    }
}

TEST(QMStyleVariations, MembersAreKnownByIdentity)
{
    qmtest::TempDir dir;
    QMTheme theme(writeTheme(dir.path(), "Complete.qmtheme", completeTheme("Complete"), completeThemeFiles()));
    const QMStyleVariationsPtr groups = theme.styleVariationGroups();
    ASSERT_TRUE(groups);
    // The fatal check protects the at() calls below, which reach up to index 2.
    ASSERT_EQ(groups->groups().size(), 3u);
    const QMStyleVariationGroup &layout = groups->groups().at(0);
    EXPECT_TRUE(layout.isRadio());
    EXPECT_EQ(layout.members.at(1)->files, QStringList{"css/left.css"});
    EXPECT_EQ(theme.variationPathForMember(layout.members.at(1).get()), "Layout.Left");
    // The copy has equal contents at another address and gets no path, so callers must pass the
    // pointer held by the theme's groups.
    const QMStyleVariationMember copy = *layout.members.at(1);
    EXPECT_EQ(theme.variationPathForMember(&copy), std::nullopt);

    const QMStyleVariationMember &colour = *groups->groups().at(2).members.at(0);
    EXPECT_EQ(colour.type, "Colour");
    EXPECT_EQ(colour.tag, "%colour1%");
    EXPECT_EQ(colour.defaultColour, "#336699");
    // One member of each of the three groups is on.
    EXPECT_EQ(theme.styleVariationEnabledPaths(), paths({"Layout.Right", "Extras.Top", "Colours.Accent"}));

    QMTheme plain(writeTheme(dir.path(), "P.qmtheme", minimalTheme("P")));
    EXPECT_EQ(plain.styleVariationEnabledPaths(), std::nullopt);  // none, not an empty set
}
