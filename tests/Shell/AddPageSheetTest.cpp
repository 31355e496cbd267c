// The add-page sheet over plug-ins of two makers: the pop-up, the search over names
// and authors, the selection kept by index, the records handed back in index
// order, the plug-in images and a description that loads nothing from outside.

#include "ShellTestSupport.h"

#include "QMAddPageSheetController.h"

#include "QMAbstractPlugin.h"
#include "QMImageBrowserItemDelegate.h"
#include "QMImageBrowserPluginWrapper.h"

#include "Platform/Bundle.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

namespace {

// Page types named and made by the test; the icon is `side` pixels square.
template <int N>
class TestType : public QMAbstractPlugin {
public:
    static inline QString name, author;
    static inline int side = 0;
    static std::optional<QString> pluginName() { return name; }
    static std::optional<QString> pluginAuthor() { return author; }
    static std::optional<QString> pluginDescription() { return QStringLiteral("Made by %1.").arg(author); }
    static QImage pluginIcon()
    {
        if (side == 0)
            return QImage();
        QImage icon(side, side, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        return icon;
    }
};
class TestType0 : public TestType<0> {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<TestType0>::shared(); }
};
class TestType1 : public TestType<1> {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<TestType1>::shared(); }
};
class TestType2 : public TestType<2> {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<TestType2>::shared(); }
};
class TestType3 : public TestType<3> {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<TestType3>::shared(); }
};

template <class T>
QMPlugin record(const QString &name, const QString &author, int iconSide = 0)
{
    T::name = name;
    T::author = author;
    T::side = iconSide;
    QMPlugin::Attributes attributes;
    attributes.pluginClass = &QMPluginClassOf<T>::shared();
    attributes.name = name;
    attributes.author = author;
    attributes.version = QStringLiteral("2.1");
    attributes.path = QStringLiteral("/plugins/%1.qmplugin").arg(name);
    return QMPlugin(attributes);
}

class AddPageSheet : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Registry order; the last one's author differs from the maker's only in case.
        plugins = {record<TestType0>("Blog Page", "Fernhollow Software", 256), record<TestType1>("Map Frame", "Harbour Works", 64),
                   record<TestType2>("Photo Album", "Fernhollow Software"), record<TestType3>("Fern Gallery", "fernhollow software")};
        sheet = std::make_unique<QMAddPageSheetController>(nullptr, plugins);
        QObject::connect(sheet.get(), &QMAddPageSheetController::userSelectedPlugins, sheet.get(),
                         [this](const QList<QMPlugin> &chosen, const QVariant &context) {
                             results.append({names(chosen), context});
                         });
    }
    static QStringList names(const QList<QMPlugin> &chosen)
    {
        QStringList list;
        for (const QMPlugin &plugin : chosen)
            list << plugin.name().value_or(QString());
        return list;
    }
    QStringList shown() const
    {
        QStringList list;
        for (const QMImageBrowserPluginWrapper &item : sheet->shownItems())
            list << item.imageTitle();
        return list;
    }
    QList<int> selected() const
    {
        QList<int> rows;
        for (const QModelIndex &index : sheet->imageBrowserView()->selectionModel()->selectedIndexes())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // As a click and shift-clicks make it: the new selection replaces the old at once.
    void select(const QList<int> &rows)
    {
        QItemSelection chosen;
        for (int row : rows) {
            const QModelIndex index = sheet->imageBrowserView()->model()->index(row, 0);
            chosen.select(index, index);
        }
        sheet->imageBrowserView()->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    }
    void filter(int tag, const QString &text)
    {
        sheet->popUpButton()->setCurrentIndex(sheet->popUpButton()->findData(tag));
        sheet->searchField()->setText(text);
    }

    QList<QMPlugin> plugins;
    std::unique_ptr<QMAddPageSheetController> sheet;
    QList<std::pair<QStringList, QVariant>> results;
};

TEST_F(AddPageSheet, FilterAndSearchGiveTheListsInRegistryOrder)
{
    ASSERT_TRUE(sheet->window());
    EXPECT_EQ(sheet->window()->objectName(), "AddPageSheet");
    const struct {
        int tag;
        const char *text;
        QStringList expected;
    } cases[] = {
        {0, "", {"Blog Page", "Map Frame", "Photo Album", "Fern Gallery"}},
        {1, "", {"Blog Page", "Photo Album"}},
        {2, "", {"Map Frame", "Fern Gallery"}},
        {7, "", {"Blog Page", "Map Frame", "Photo Album", "Fern Gallery"}},  // any other tag: all
        {1, "FERNHOLLOW", {"Blog Page", "Photo Album"}},                     // the author is searched
        {0, "fern", {"Blog Page", "Photo Album", "Fern Gallery"}},
        {2, "harbour", {"Map Frame"}},
        {0, "al", {"Photo Album", "Fern Gallery"}},
        {1, "nothing like it", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 '%2'").arg(c.tag).arg(c.text).toStdString());
        if (c.tag == 7)
            sheet->popUpButton()->addItem(QStringLiteral("other"), 7);
        filter(c.tag, QString::fromUtf8(c.text));
        EXPECT_EQ(shown(), c.expected);
        EXPECT_EQ(sheet->imageBrowserView()->model()->rowCount(), c.expected.size());
        // Never without a selection while there are cells; nothing to confirm without.
        EXPECT_EQ(selected().isEmpty(), c.expected.isEmpty());
        EXPECT_EQ(sheet->okButton()->isEnabled(), !c.expected.isEmpty());
    }
}

TEST_F(AddPageSheet, ConfirmingHandsTheSelectionBackInIndexOrderAndEveryDismissalClearsTheSearch)
{
    sheet->displaySheetForDocument(nullptr, false);
    EXPECT_EQ(selected(), QList<int>{0});  // the first cell when opened without a selection

    // Chosen from the last to the first: handed back in index order.
    select({3});
    for (int row : {0, 2})
        sheet->imageBrowserView()->selectionModel()->select(sheet->imageBrowserView()->model()->index(row, 0),
                                                            QItemSelectionModel::Select);
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].first, (QStringList{"Blog Page", "Photo Album", "Fern Gallery"}));
    EXPECT_EQ(results[0].second, QVariant(false));
    EXPECT_FALSE(sheet->window()->isVisible());

    // Re-filtering keeps the indexes; an index past the list falls back to the first cell.
    sheet->displaySheetForDocument(nullptr, true);
    select({1});
    filter(2, QString());
    EXPECT_EQ(selected(), QList<int>{1});
    filter(2, QStringLiteral("gallery"));
    EXPECT_EQ(selected(), QList<int>{0});
    // Cancel hands nothing back and clears the search; the pop-up keeps its choice.
    sheet->dismissSheet(1);
    EXPECT_EQ(results.size(), 1);
    EXPECT_TRUE(sheet->searchField()->text().isEmpty());
    EXPECT_EQ(shown(), (QStringList{"Map Frame", "Fern Gallery"}));

    // A double click confirms as the button does, with the context it was opened with.
    sheet->displaySheetForDocument(nullptr, true);
    select({1});
    const QModelIndex cell = sheet->imageBrowserView()->model()->index(1, 0);
    emit sheet->imageBrowserView()->doubleClicked(cell);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[1].first, QStringList{"Fern Gallery"});
    EXPECT_EQ(results[1].second, QVariant(true));

    // A search matching nothing leaves nothing to confirm.
    sheet->displaySheetForDocument(nullptr, false);
    sheet->searchField()->setText(QStringLiteral("xyz"));
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    sheet->dismissSheet(0);
    EXPECT_EQ(results.size(), 2);
}

TEST_F(AddPageSheet, CellsShowTheirOwnIconOnlyFrom128PointsAndTheVersion)
{
    const QImage fallback = QMImageBrowserPluginWrapper::defaultPluginIcon();
    ASSERT_FALSE(fallback.isNull());
    EXPECT_EQ(fallback.size(), QSize(128, 128));
    const QList<QMImageBrowserPluginWrapper> &items = sheet->allItems();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].imageRepresentation().size(), QSize(256, 256));  // its own
    EXPECT_EQ(items[1].imageRepresentation(), fallback);                 // too small
    EXPECT_EQ(items[2].imageRepresentation(), fallback);                 // none
    EXPECT_EQ(items[0].imageSubtitle(), "Version 2.1");
    EXPECT_EQ(items[0].imageUID(), "/plugins/Blog Page.qmplugin");
    ASSERT_TRUE(sheet->window());
    EXPECT_EQ(sheet->imageBrowserView()->viewMode(), QListView::IconMode);
    auto *delegate = qobject_cast<QMImageBrowserItemDelegate *>(sheet->imageBrowserView()->itemDelegate());
    ASSERT_TRUE(delegate);
    EXPECT_EQ(delegate->sizeHint({}, {}), QSize(110, 110));
}

// The template's description, filled in; nothing is fetched from the network or
// from files outside the description's own folder.
TEST_F(AddPageSheet, TheDescriptionIsLocalHTMLThatLoadsNothingFromOutside)
{
    ASSERT_TRUE(sheet->window());
    select({1});
    QMLocalHTMLBrowser *description = sheet->pageDescription();
    EXPECT_TRUE(description->toPlainText().contains("Made by Harbour Works.")) << description->toPlainText().toStdString();
    const auto [html, base] = QMAddPageSheetController::descriptionForPlugin(plugins[1]);
    EXPECT_TRUE(base.endsWith("PluginDescriptionTemplate/template.html")) << base.toStdString();
    EXPECT_FALSE(html.contains("%plugin_description%"));

    const QString folder = dir.file("description");
    QDir().mkpath(folder);
    ASSERT_TRUE(qmtest::writeFile(folder + "/logo.png", qmtest::pngBytes(4, 4)));
    ASSERT_TRUE(qmtest::writeFile(dir.file("secret.png"), qmtest::pngBytes(4, 4)));
    description->setLocalHTML("<p>local</p>", folder + "/index.html");
    EXPECT_TRUE(description->loadResource(QTextDocument::ImageResource, QUrl("logo.png")).isValid());
    for (const char *outside : {"http://127.0.0.1:9/logo.png", "../secret.png", "file:///etc/passwd"})
        EXPECT_FALSE(description->loadResource(QTextDocument::ImageResource, QUrl(outside)).isValid()) << outside;
    EXPECT_FALSE(description->openLinks());
}

}  // namespace

#include "AddPageSheetTest.moc"
