// The theme panels over a real document: the site master's defaults, the inspector
// opened by the window's command, its changes reaching the page or the master and
// marking pages, and a saved style applied to the current page.

#include "ShellTestSupport.h"

#include "QMExportTheme.h"
#include "QMPage.h"
#include "QMPageAttributes.h"
#include "QMSiteSupport.h"
#include "QMThemeDocumentBinding.h"
#include "QMThemeInspectorController.h"
#include "QMThemeManager.h"
#include "QMThemeVariationController.h"

#include "Platform/NotificationCenter.h"
#include "Platform/PropertyList.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTreeView>

namespace {

// Drives the theme inspector and the style selector over a real document, window and page. A
// change made in the inspector's model is stored in the page's own attributes or in the site's
// defaults, depending on the page's variations mode; it is then announced by a notification, and
// the page ends up marked as changed. Applying a style sets the page's flags, colours and style
// name together. Tests call windowWithTheme first, since it fills the document and window members
// that the rest relies on.
class ThemeStylesWindowTest : public ShellTest {
protected:
    // A new site of one page whose site theme is `themeName`, in a window, page selected.
    DocumentWindow &windowWithTheme(const QString &themeName)
    {
        document = newSite();
        document->setTheme(QMSiteThemes::themeForName(themeName));
        window = std::make_unique<DocumentWindow>(*document);
        // The inspector and the style selector act on the selected page, so without this they
        // would have none.
        window->selectPage(document->pages().first().get());
        return *window;
    }
    void TearDown() override
    {
        // The window was built on a reference to the document, so it has to go first. Both go
        // before the base tear-down, which would otherwise run while they were still alive.
        window.reset();
        document.reset();
        ShellTest::TearDown();
    }
    QSet<QString> stored(const QMPageAttributesPtr &attributes)
    {
        // Reads what is stored without asking the document for its flags, because
        // defaultSiteVariationsFlags stores the theme's defaults as it answers and would disturb
        // the comparison. The key is the theme's title, so this serves the Harbour tests alone.
        return QMSiteSupport::pathSet(attributes->styleVariations().value_or(QVariantMap()).value(QStringLiteral("Harbour")));
    }

    std::unique_ptr<MyDocument> document;
    std::unique_ptr<DocumentWindow> window;
};

QAction *styleItem(QMenu *menu, const QString &displayName)
{
    // Matches the "displayName" property and not the visible text. Without a match the result is
    // null, which the caller has to check.
    for (QAction *item : menu->actions())
        if (item->property("displayName").toString() == displayName)
            return item;
    return nullptr;
}

}  // namespace

TEST_F(ThemeStylesWindowTest, DefaultSiteVariationsStartAsTheThemesOwn)
{
    for (const QString name : {QStringLiteral("Harbour"), QStringLiteral("Plain")}) {
        SCOPED_TRACE(name.toStdString());
        std::unique_ptr<MyDocument> site = newSite({});
        site->setTheme(QMSiteThemes::themeForName(name));
        const QMTheme *theme = QMThemeManager::themeForName(name);
        ASSERT_TRUE(theme);
        const QString title = theme->themeTitle().value();
        // A theme that declares no enabled paths counts as having an empty set.
        const QSet<QString> expected = theme->styleVariationEnabledPaths().value_or(QSet<QString>());
        // Must come before the first call to defaultSiteVariationsFlags, because that call stores
        // the entry this line expects to be absent.
        EXPECT_FALSE(site->defaultPageAttributes()->styleVariations().value_or(QVariantMap()).contains(title));
        EXPECT_EQ(site->defaultSiteVariationsFlags(), expected);
        // The optional is dereferenced without a check, which relies on the call above having
        // stored a map.
        EXPECT_TRUE(site->defaultPageAttributes()->styleVariations()->contains(title)) << "stored";
        EXPECT_EQ(site->defaultSiteVariationsFlags(), expected) << "a second call answers the same set";
        EXPECT_EQ(site->defaultSiteColourVariations(), QVariantMap());
        // Even an empty set of colours is stored under the title, so having an entry does not mean
        // that a colour was changed.
        EXPECT_TRUE(site->defaultPageAttributes()->colourVariations()->contains(title));
    }
}

TEST_F(ThemeStylesWindowTest, ToggleOpensTheInspectorOnHarboursGroupsAndNeverHidesIt)
{
    DocumentWindow &w = windowWithTheme(QStringLiteral("Harbour"));
    // Watches for the pane request, which must be sent on every toggle, even when the inspector is
    // already open; two rounds therefore count two.
    QSignalSpy pane(&w, &DocumentWindow::themeStylesPaneRequested);
    for (int i = 0; i < 2; ++i) {
        w.performToggleThemesDrawer();
        EXPECT_TRUE(w.themeInspectorController()->isVisible());
    }
    EXPECT_EQ(pane.count(), 2);
    // Reached from the theme views through the binding as well.
    w.themeBinding().toggleThemesDrawer();
    EXPECT_TRUE(w.themeInspectorController()->isVisible());
    QMThemeInspectorModel *model = w.themeInspectorController()->model();
    ASSERT_GE(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Layout"));
}

TEST_F(ThemeStylesWindowTest, InspectorChangesReachThePageOrTheMasterAndMarkPages)
{
    DocumentWindow &w = windowWithTheme(QStringLiteral("Harbour"));
    QMPage *page = document->pages().first().get();
    QMThemeInspectorController *inspector = w.themeInspectorController();
    // Fills the model although the inspector is never opened in this test.
    inspector->refresh();
    QMThemeInspectorModel *model = inspector->model();
    // "Extras" is a check-box group; its first member is on by default.
    const QModelIndex extras = model->index(1, 0);
    ASSERT_EQ(extras.data().toString(), QStringLiteral("Extras"));
    const QModelIndex rounded = model->index(0, QMThemeInspectorModel::EnabledColumn, extras);
    const QString path = QStringLiteral("Extras.Rounded corners");
    // Both observers write here by reference, so it is declared ahead of their tokens and outlives
    // them.
    std::vector<platform::Notification> seen;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kQMThemeInspectorControllerPageThemeChanged, {}, [&](const platform::Notification &n) { seen.push_back(n); });
    auto siteToken = platform::NotificationCenter::defaultCenter().addObserver(
        kQMThemeInspectorControllerSiteThemeChanged, {}, [&](const platform::Notification &n) { seen.push_back(n); });

    // Mode 0 keeps changes with the page and mode 1 with the site's defaults; each round expects
    // one place to change and the other to stay as it was.
    for (const qint64 mode : {0, 1}) {
        SCOPED_TRACE(mode);
        page->attributes()->setStyleVariationsMode(mode);
        // Reset after setting the mode, so that a mark found at the end of the round comes from
        // the inspector's change and not from the set-up or the round before.
        page->attributes()->setChanged(false);
        seen.clear();
        const QMPageAttributesPtr target = mode == 0 ? page->sharedAttributes() : document->defaultPageAttributes();
        const QMPageAttributesPtr other = mode == 0 ? document->defaultPageAttributes() : page->sharedAttributes();
        const QSet<QString> otherBefore = stored(other);
        // Read after the mode is set, as the page's current flags depend on it.
        const bool wasOn = page->currentVariationsFlags().contains(path);
        // The write acts as a click and flips the row whatever value is passed: if the path was
        // on, writing Checked takes it out of the stored set. That is why the checks expect the
        // opposite of wasOn and not simply "on".
        model->setData(rounded, Qt::Checked, Qt::CheckStateRole);
        EXPECT_EQ(stored(target).contains(path), !wasOn);
        EXPECT_EQ(page->currentVariationsFlags().contains(path), !wasOn) << "the page reads what was changed";
        EXPECT_EQ(stored(other), otherBefore);
        // One change must send exactly one notification, named for the place that was written,
        // with the document as its object.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].name, mode == 0 ? kQMThemeInspectorControllerPageThemeChanged
                                          : kQMThemeInspectorControllerSiteThemeChanged);
        EXPECT_EQ(seen[0].object.value<QObject *>(), static_cast<QObject *>(document.get()));
        // The mark may arrive later through the event loop, so it is waited for and not read at
        // once.
        EXPECT_TRUE(qmtest::waitUntil([&] { return page->attributes()->changed(); })) << "the page is marked";
    }

    // A colour is stored for the mode in use under its tag.
    page->attributes()->setStyleVariationsMode(0);
    // The colours are the model's last group, so they are found from the end, whatever number of
    // groups comes before.
    const QModelIndex colours = model->index(model->rowCount() - 1, 0);
    const QModelIndex accent = model->index(0, QMThemeInspectorModel::EnabledColumn, colours);
    ASSERT_EQ(accent.data(QMThemeInspectorModel::KindRole).toInt(), QMThemeInspectorModel::ColourRow);
    model->setData(accent, QColor(1, 2, 255), QMThemeInspectorModel::ColourRole);
    // Each component becomes two upper-case hex digits: 1 gives 01, 2 gives 02 and 255 gives FF.
    // The key is the colour's tag, not its label.
    EXPECT_EQ(page->currentColourVariations().value(QStringLiteral("%colour1%")), QStringLiteral("#0102FF"));
}

TEST_F(ThemeStylesWindowTest, HarboursDarkStyleAppliesToThePage)
{
    DocumentWindow &w = windowWithTheme(QStringLiteral("Harbour"));
    QMPage *page = document->pages().first().get();
    QMThemeVariationController *styles = w.themeVariationController();
    // Called directly because the menu is never opened here, and its style items are looked up
    // straight afterwards.
    styles->themeStylesSelectorMenuNeedsUpdate();
    QAction *dark = styleItem(styles->selectorMenu(), QStringLiteral("Dark"));
    ASSERT_TRUE(dark);
    dark->trigger();
    // The action carries its whole style as a map, so the expected values come from the menu item
    // itself and the test need not repeat Harbour's settings.
    const QVariantMap style = dark->data().toMap();
    const QStringList selections = style.value(QStringLiteral("Selections")).toStringList();
    // The sets must be equal, so a flag the page had before and the style does not select would
    // fail here: a style replaces the earlier choice and does not add to it.
    EXPECT_EQ(page->currentVariationsFlags(), QSet<QString>(selections.begin(), selections.end()));
    EXPECT_EQ(page->currentColourVariations(), style.value(QStringLiteral("Colours")).toMap());
    EXPECT_EQ(page->mostRecentlySelectedStyleName(), QStringLiteral("Dark"));
    EXPECT_TRUE(qmtest::waitUntil([&] { return page->attributes()->changed(); }));
}
