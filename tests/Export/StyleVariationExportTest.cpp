// Style-variation files, colour maps and colour tags of a page.

#include "QMStyleVariationExport.h"

#include "Platform/Error.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Name and Type are inserted last and so replace any such keys in extra.
QVariantMap member(const char *name, const char *type, QVariantMap extra = {})
{
    extra.insert("Name", name);
    extra.insert("Type", type);
    return extra;
}

// Puts the members into a single group G, which is why the tests select them as G.wide or G.c1.
// The folder is static and lasts until the program ends, so the files outlive the returned object;
// each call writes the same three again.
std::shared_ptr<const QMStyleVariations> groups(const QVariantList &members)
{
    static qmtest::TempDir dir;
    const QString folder = dir.file("T.qmtheme");
    QDir().mkpath(folder + "/Contents");
    for (const char *file : {"w1.css", "w2.css", "a.js"})
        qmtest::writeFile(folder + "/Contents/" + file, "x");
    QVariant value = QVariantMap{{"QMStyleGroups", QVariantList{QVariantMap{{"GroupName", "G"},
                                                                            {"GroupSelectionLimit", 0},
                                                                            {"GroupMembers", members}}}}};
    // Works on the property list in place, so it has to come before the variations are built from
    // it.
    QMStyleVariations::repairDefaultSelection(value);
    return QMStyleVariations::fromPropertyList(value, folder, "en");
}

// Returns the exception's name, not its reason. An empty string means that nothing was raised.
QString raised(const std::function<void()> &call)
{
    try {
        call();
    } catch (const platform::Exception &e) {
        return e.name();
    }
    return {};
}

}  // namespace

TEST(StyleVariationExport, FilesAndColours)
{
    // The type is written both as colour and Colour, and both must count. %colour1% and %colour10%
    // begin alike, so a search that stopped at the shorter beginning would mix them up.
    const auto theme = groups({member("wide", "Stylesheet", {{"Files", QVariantList{"w1.css", "w2.css"}}}),
                               member("js", "Javascript", {{"Files", QVariantList{"a.js"}}}),
                               member("c1", "colour", {{"Tag", "%colour1%"}, {"DefaultColour", "#102030"}}),
                               member("c10", "Colour", {{"Tag", "%colour10%"}, {"DefaultColour", "#FFFFFF"}})});
    ASSERT_TRUE(theme);
    const QVariantList files = QMStyleVariationExport::styleVariationFiles(theme.get(), {"G.wide", "G.c1"});
    // The js member is not selected and is therefore missing from the list.
    ASSERT_EQ(files.size(), 2);  // the colour member carries no files, but is listed
    EXPECT_EQ(files[0].toMap().value("Files").toStringList(), QStringList({"w1.css", "w2.css"}));

    // Disabled colour members still give their colour; the page's own wins.
    const QVariantMap colours =
        QMStyleVariationExport::styleVariationColours(theme.get(), {{"%colour10%", "#000080"}}, "T");
    EXPECT_EQ(colours, QVariantMap({{"%colour1%", "#102030"}, {"%colour10%", "#000080"}}));

    QString css = "a{color:%colour1%} b{color:%colour10%} c{color:%colour1 * 0.5%} d{}";
    QMStyleVariationExport::substituteColourTags(colours, css, "T");
    // A factor scales each channel by itself: 10, 20 and 30 in hex times 0.5 give 08, 10 and 18.
    // The longer %colour10% gets its own value, not that of %colour1%.
    EXPECT_EQ(css, "a{color:#102030} b{color:#000080} c{color:#081018} d{}");
    QString none = "no tags";
    QMStyleVariationExport::substituteColourTags(colours, none, "T");
    EXPECT_EQ(none, "no tags");

    // The tag is never closed by a second percent sign, which raises and does not leave the text
    // as it was.
    QString open = "x %colour1 y";
    EXPECT_EQ(raised([&] { QMStyleVariationExport::substituteColourTags(colours, open, "T"); }),
              "Colour tag has an incorrect prefix");
    // The tag starts like %colour1% but is neither a known tag nor a factor, and it raises under a
    // different name.
    QString unknown = "%colour1x%";
    EXPECT_EQ(raised([&] { QMStyleVariationExport::substituteColourTags(colours, unknown, "T"); }), "Export Error");
}

TEST(StyleVariationExport, BadColourMembers)
{
    // The variations are held by a temporary pointer that lives until the whole call has returned,
    // so passing its get() is fine here.
    EXPECT_EQ(raised([] {
                  QMStyleVariationExport::styleVariationColours(groups({member("c", "Colour")}).get(), {}, "T");
              }),
              "Colour style has no tag");
    // A tag spelled color, without the u, is refused even though it has both percent signs.
    EXPECT_EQ(raised([] {
                  QMStyleVariationExport::styleVariationColours(
                      groups({member("c", "Colour", {{"Tag", "%color1%"}})}).get(), {}, "T");
              }),
              "Colour tag has an incorrect prefix");
}
