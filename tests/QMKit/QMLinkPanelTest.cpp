// The link panel: address completion, choosing pages, sub-pages and assets, Apply
// and Cancel on a copy, and a page menu that fills only the submenus opened.

#include "QM40Document.h"
#include "QM40Page.h"
#include "QMAbstractPlugin.h"
#include "QMLinkPanel.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>
#include <deque>

namespace {

class LinkPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<LinkPlugin>::shared(); }
    // Gives three different answers: nullopt when this plug-in doesn't map sub-pages, an empty
    // string when it does but doesn't know the ID, and a name for "entry-7".
    std::optional<QString> internalPageLinkNameMapper(const QString &subpageID) const override
    {
        if (!mapsSubpages)
            return std::nullopt;
        return subpageID == QLatin1String("entry-7") ? QStringLiteral("Seventh entry") : QString();
    }
    bool mapsSubpages = false;
};

// A page that returns fixed values, each with its own plug-in. It keeps a plain pointer to the
// document, which holds the pages by value and so outlives them.
class LinkPage : public QObject, public QM40Page {
    Q_OBJECT
    Q_INTERFACES(QM40Page)
public:
    LinkPage(QM40Document *document, const QString &uniqueID, const QString &title)
        : m_document(document), m_uniqueID(uniqueID), m_title(title)
    {
        // Member initializers run before the constructor body, so the plug-in already exists here.
        // It carries the same ID as its page.
        m_plugin->setUniqueID(uniqueID);
    }
    QM40Document *document() const override { return m_document; }
    QString uniqueID() const override { return m_uniqueID; }
    std::shared_ptr<QMPluginProtocol> plugin() const override { return m_plugin; }
    QString pageTitle() const override { return m_title; }
    QVariantList linkAssets() const override { return assets; }

    QM40Document *m_document;
    QString m_uniqueID;
    QString m_title;
    std::shared_ptr<LinkPlugin> m_plugin = std::make_shared<LinkPlugin>();
    QVariantList assets;
};

// Sections of pages, "s<i>" with children "s<i>p<j>"; one level answered per call.
class LinkSite : public QObject, public QM40Document {
    Q_OBJECT
    Q_INTERFACES(QM40Document)
public:
    // Each section is followed directly by its children: LinkSite(3, 4) gives s0, s0p0 to s0p3, s1
    // and so on, 15 pages in all.
    LinkSite(int sections, int pagesPerSection)
    {
        for (int i = 0; i < sections; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            auto &section = pages.emplace_back(this, id, QStringLiteral("Section %1").arg(i));
            for (int j = 0; j < pagesPerSection; ++j)
                pages.emplace_back(this, id + QStringLiteral("p%1").arg(j), QStringLiteral("Page %1.%2").arg(i).arg(j));
            (void)section;
        }
        m_perSection = pagesPerSection;
        // The index holds addresses of the elements in pages, so it is filled once the list is
        // complete, and pages must not be removed afterwards.
        for (LinkPage &page : pages)
            byID.insert(page.uniqueID(), &page);
    }
    QWidget *window() const override { return nullptr; }
    QString UUIDString() const override { return QStringLiteral("A0A0A0A0-0000-4000-8000-000000000000"); }
    // An unknown ID gives a null pointer, the default of QHash::value(). The panel test with the
    // href "gone" relies on this.
    QM40Page *pageFromUniqueID(const QString &uniqueID) const override { return byID.value(uniqueID); }
    // An invalid parent asks for the sections, a section for its children. A parent that is valid
    // but no LinkPage gives an empty list, though the call is still counted.
    QMPageMenu pageMenuItems(const QVariant &parent) const override
    {
        ++levelsAsked;
        QMPageMenu items;
        // An invalid variant yields a null object, which qobject_cast passes through as null.
        const auto *section = qobject_cast<LinkPage *>(parent.value<QObject *>());
        if (!parent.isValid()) {
            for (const LinkPage &page : pages)
                if (!page.uniqueID().contains(QLatin1Char('p')))
                    items.append({page.pageTitle(), QVariant::fromValue<QObject *>(const_cast<LinkPage *>(&page)),
                                  false, {}, m_perSection > 0});
        } else if (section) {
            // The "p" in the prefix keeps sections apart: "s1p" matches s1p0 but not s10p0, which
            // matters once there are more than ten sections.
            for (const LinkPage &page : pages)
                if (page.uniqueID().startsWith(section->uniqueID() + QLatin1Char('p')))
                    items.append({page.pageTitle(), QVariant::fromValue<QObject *>(const_cast<LinkPage *>(&page))});
            // This untitled entry and the sub-page entry after it are the two extra items that a
            // section's menu has beyond its pages.
            items.append({QString(), QVariant(), true});
            // The target is a map instead of a page object. It names the section as the page and
            // adds the sub-page and anchor within it.
            items.append({QStringLiteral("Seventh entry"),
                          QVariantMap{{"title", "Seventh entry"}, {"pageID", section->uniqueID()},
                                      {"subpageID", "entry-7"}, {"anchorID", "top"}}});
        }
        return items;
    }

    // A deque builds its elements in place and never moves them when growing at the end. Pages are
    // QObjects, which can't be copied or moved, and byID needs their addresses to stay valid.
    std::deque<LinkPage> pages;
    QHash<QString, LinkPage *> byID;
    // Counts the calls to pageMenuItems(), which is const, hence mutable. The tests use it to
    // prove that menus are filled only on demand.
    mutable int levelsAsked = 0;

private:
    int m_perSection = 0;
};

// Records the links it is handed in order of arrival, so a test can check both their content and
// that no call was made.
class Delegate : public QMLinkPanelDelegate {
public:
    void panelCompletedWithLink(const QMLink &link) override { completed.append(link); }
    QList<QMLink> completed;
};

// Builds a small site and ties the page s0p0 to its plug-in before each test. Panels are local to
// the test bodies, so they are gone before TearDown() runs.
class LinkPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = site.byID.value(QStringLiteral("s0p0"));
        SetQMPageForPlugin(page, page->m_plugin);
    }
    // Clears the tie while the page still exists; the site and its pages are destroyed only after
    // this.
    void TearDown() override { SetQMPageForPlugin(nullptr, page->m_plugin); }

    // Looks the menu up by its object name. The result is null when the pop-up has no menu or no
    // such submenu.
    QMenu *pagesMenu(QMLinkPanel &panel)
    {
        QMenu *menu = panel.schemePopUp()->menu();
        return menu ? menu->findChild<QMenu *>(QStringLiteral("pagesMenu")) : nullptr;
    }
    // Sends the signal that Qt emits before showing a menu, which makes the panel fill it without
    // a window appearing. A submenu must pass through here before item() can find anything in it.
    static QMenu *open(QMenu *menu)
    {
        emit menu->aboutToShow();
        return menu;
    }
    // Returns the first action whose text matches exactly, or null. Callers use the result
    // unchecked, so a wrong title or an unopened menu ends in a null dereference.
    static QAction *item(QMenu *menu, const QString &title)
    {
        for (QAction *action : menu->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    LinkSite site{3, 4};
    LinkPage *page = nullptr;
    Delegate delegate;
};

TEST(LinkPanelURL, CompletionRules)
{
    const struct {
        const char *typed, *completed;
    } cases[] = {
        {"www.example.com", "http://www.example.com"},
        {"www.example.com/a?b=c", "http://www.example.com/a?b=c"},
        {"http://www.example.com", "http://www.example.com"},
        {"https://www.example.com", "https://www.example.com"},
        {"example.com/page.html", "example.com/page.html"},
        {"someone@example.com", "mailto:someone@example.com"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"http://user@example.com/", "http://user@example.com/"},
        {"../files/report.pdf", "../files/report.pdf"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMLinkPanel::processURLText(QString::fromUtf8(c.typed)), QString::fromUtf8(c.completed)) << c.typed;
}

TEST_F(LinkPanel, NewLinkAppliedAsTyped)
{
    // The panel gets a bare pointer; the page's shared pointer keeps the plug-in alive for the
    // whole test.
    QMLinkPanel panel(&delegate, page->m_plugin.get());
    panel.presentPanelWithLink(std::nullopt);
    EXPECT_TRUE(panel.creatingLink());
    EXPECT_TRUE(panel.urlField()->isEnabled());
    panel.urlField()->setText(QStringLiteral("www.example.com"));
    panel.setCurrentTargetIndex(QMLinkPanel::kNewWindow);
    panel.onApply();
    ASSERT_EQ(delegate.completed.size(), 1);
    EXPECT_EQ(delegate.completed.first().href(), "http://www.example.com");
    // Choosing the new window is stored in the link as the rel value "external".
    EXPECT_EQ(delegate.completed.first().rel(), "external");
    EXPECT_FALSE(delegate.completed.first().internal());
    EXPECT_FALSE(panel.isVisible());

    // A new link applied without typing still reaches the delegate.
    panel.presentPanelWithLink(std::nullopt);
    panel.onApply();
    ASSERT_EQ(delegate.completed.size(), 2);
    EXPECT_EQ(delegate.completed.last().href(), "");
}

TEST_F(LinkPanel, CancelAfterChangesLeavesTheLinkAsItWas)
{
    QMLink link(QStringLiteral("http://old.example/"), false);
    link.setTitle(QStringLiteral("Old"));
    link.setRel(QStringLiteral("nofollow"));
    // Starts from the attributes already present and adds one, so that setting the map back
    // doesn't drop the others.
    link.setAttributes([&] {
        QVariantMap attributes = link.attributes();
        attributes.insert(QStringLiteral("class"), QStringLiteral("plain"));
        return attributes;
    }());
    link.setAnchor(QStringLiteral("kept"));
    // A copy taken before presenting, against which both the panel's link and the caller's link
    // are compared after Cancel.
    const QMLink before = link;

    QMLinkPanel panel(&delegate, page->m_plugin.get());
    panel.presentPanelWithLink(link);
    EXPECT_EQ(panel.savedAttributes(), before.attributes());
    EXPECT_EQ(panel.currentTargetIndex(), QMLinkPanel::kSameWindow);  // "nofollow" is not a new window
    // Every kind of edit: a page chosen, the target, a sub-page, the attribute table.
    QMenu *section = open(item(open(pagesMenu(panel)), "Section 1")->menu());
    // This sub-page entry carries a map as its target, so both the internal flag and the sub-page
    // ID must change.
    item(section, "Seventh entry")->trigger();
    EXPECT_TRUE(panel.currentLink().internal());
    EXPECT_EQ(panel.currentLink().subpageID(), "entry-7");
    panel.setCurrentTargetIndex(QMLinkPanel::kNewWindow);
    panel.onToggleCustomLinkAttributes();
    QTableWidget *table = panel.customAttributesTable();
    // Has to stop the test on an empty table, since item(0, 1) would then be null.
    ASSERT_GT(table->rowCount(), 0);
    table->item(0, 1)->setText(QStringLiteral("changed"));
    // Proves that the edits reached the panel's link; without it, the comparisons after Cancel
    // could pass because nothing had changed.
    EXPECT_NE(panel.currentLink(), before);

    panel.onCancel();
    EXPECT_TRUE(delegate.completed.isEmpty());
    EXPECT_EQ(panel.currentLink(), before);
    // The caller's own link must be untouched as well, since the panel edits a copy.
    EXPECT_EQ(link, before);

    // Presented again, the same link shows as it was and applies as nothing new.
    panel.presentPanelWithLink(link);
    EXPECT_EQ(panel.urlField()->text(), "http://old.example/");
    EXPECT_EQ(panel.currentLinkIndex(), QMLinkPanel::kURLIndex);
    // An existing link applied unchanged is not reported, whereas a new link is reported even when
    // its address is empty.
    panel.onApply();
    EXPECT_TRUE(delegate.completed.isEmpty());
}

TEST_F(LinkPanel, ChoosingPagesSubpagesAndAssets)
{
    // The first address is a QUrl and the others are strings, so both forms are covered. The
    // second asset lacks a name and the third an address.
    page->assets = {QVariantMap{{"name", "Report"}, {"url", QUrl("http://files.example/report.pdf")}},
                    QVariantMap{{"name", ""}, {"url", "http://files.example/nameless"}},
                    QVariantMap{{"name", "No address"}, {"url", ""}}};
    // Switched on for the plug-in of s1, the page the link points to, and not for the plug-in the
    // panel was opened with.
    site.byID.value("s1")->m_plugin->mapsSubpages = true;
    QMLinkPanel panel(&delegate, page->m_plugin.get());
    panel.presentPanelWithLink(QMLink(QStringLiteral("http://x.example/"), false));

    // A page: internal, its ID, its title as name, title attribute and field.
    item(open(item(open(pagesMenu(panel)), "Section 2")->menu()), "Page 2.3")->trigger();
    EXPECT_TRUE(panel.currentLink().internal());
    EXPECT_EQ(panel.currentLink().href(), "s2p3");
    EXPECT_EQ(panel.currentLink().name(), "Page 2.3");
    EXPECT_EQ(panel.currentLink().title(), "Page 2.3");
    EXPECT_EQ(panel.urlField()->text(), "Page 2.3");
    // The field shows a page title here, not an address, so it must not be editable.
    EXPECT_FALSE(panel.urlField()->isEnabled());
    EXPECT_EQ(panel.currentLinkIndex(), QMLinkPanel::kPageIndex);

    // "URL" makes it an address again.
    panel.schemeSelected(panel.schemePopUp()->menu()->actions().first());
    EXPECT_FALSE(panel.currentLink().internal());
    EXPECT_EQ(panel.currentLink().asset(), 0);
    EXPECT_TRUE(panel.urlField()->isEnabled());

    // Only the asset with a name and an address is offered.
    QMenu *assets = nullptr;
    // The submenu that isn't the pages menu is taken as the asset menu, so this works only while
    // the pop-up has no third submenu.
    for (QAction *action : panel.schemePopUp()->menu()->actions())
        if (action->menu() && action->menu() != pagesMenu(panel))
            assets = action->menu();
    ASSERT_TRUE(assets);
    ASSERT_EQ(assets->actions().size(), 1);
    assets->actions().first()->trigger();
    EXPECT_EQ(panel.currentLink().href(), "http://files.example/report.pdf");
    // Asset numbers start at 1, because 0 stands for no asset, as checked after switching back to
    // an address.
    EXPECT_EQ(panel.currentLink().asset(), 1);
    EXPECT_EQ(panel.currentLinkIndex(), QMLinkPanel::kAssetIndex);
    panel.onApply();
    ASSERT_EQ(delegate.completed.size(), 1);
    EXPECT_EQ(delegate.completed.first().name(), "Report");

    // A sub-page link shows the page title and the plug-in's name for the entry.
    QMLink entry(QStringLiteral("s1"), true);
    entry.setSubpageID(QStringLiteral("entry-7"));
    panel.presentPanelWithLink(entry);
    EXPECT_EQ(panel.urlField()->text(), "Section 1:Seventh entry");
    // The page s1 exists but its plug-in returns an empty name for "entry-8", so only the part
    // after the colon becomes the missing text.
    entry.setSubpageID(QStringLiteral("entry-8"));
    panel.presentPanelWithLink(entry);
    EXPECT_EQ(panel.urlField()->text(), "Section 1:Missing Page !");
    // No page has this ID, so the missing text replaces the whole field, page title included.
    entry.setHref(QStringLiteral("gone"));
    panel.presentPanelWithLink(entry);
    EXPECT_EQ(panel.urlField()->text(), "Missing Page !");
}

TEST_F(LinkPanel, TargetSwitchRemovesOnlyExternal)
{
    QMLinkPanel panel(&delegate, page->m_plugin.get());
    QMLink link(QStringLiteral("http://x.example/"), false);
    link.setRel(QStringLiteral("nofollow"));
    panel.presentPanelWithLink(link);
    // Choosing the same window when the link isn't "external" must leave other rel values alone.
    panel.setCurrentTargetIndex(QMLinkPanel::kSameWindow);
    EXPECT_EQ(panel.currentLink().rel(), "nofollow");
    panel.setCurrentTargetIndex(QMLinkPanel::kNewWindow);
    // The new value replaces "nofollow" instead of being added to it, so the old value is lost.
    EXPECT_EQ(panel.currentLink().rel(), "external");
    EXPECT_EQ(panel.targetPopUp()->currentIndex(), QMLinkPanel::kNewWindow);
    panel.setCurrentTargetIndex(QMLinkPanel::kSameWindow);
    // Going back removes the value entirely and doesn't restore "nofollow". A null string is
    // demanded here, so an empty one would fail.
    EXPECT_TRUE(panel.currentLink().rel().isNull());
}

TEST(LinkPanelPageMenu, TenThousandPagesFillOnlyTheSubmenuOpened)
{
    // 100 sections with 99 children each make 100 x 100 = 10000 pages.
    LinkSite site(100, 99);  // 100 sections of 1 + 99 pages
    LinkPage *page = site.byID.value(QStringLiteral("s0"));
    // This test doesn't use the fixture, so it ties the page to its plug-in itself and clears the
    // tie at the end.
    SetQMPageForPlugin(page, page->m_plugin);
    // No delegate is needed, as the test never applies a link.
    QMLinkPanel panel(nullptr, page->m_plugin.get());
    panel.presentPanelWithLink(std::nullopt);
    EXPECT_EQ(site.levelsAsked, 0);  // presenting fills nothing

    QMenu *pages = panel.schemePopUp()->menu()->findChild<QMenu *>(QStringLiteral("pagesMenu"));
    ASSERT_TRUE(pages);
    emit pages->aboutToShow();
    EXPECT_EQ(site.levelsAsked, 1);
    ASSERT_EQ(pages->actions().size(), 100);
    // Each section already has a submenu to open, but an empty one, so no second level has been
    // asked for yet.
    for (QAction *section : pages->actions())
        EXPECT_TRUE(section->menu() && section->menu()->actions().isEmpty());

    QMenu *opened = pages->actions().at(42)->menu();
    emit opened->aboutToShow();
    emit opened->aboutToShow();  // again: already filled
    // One call for the sections and one for the opened submenu; the repeated signal must add
    // neither a call nor duplicate items.
    EXPECT_EQ(site.levelsAsked, 2);
    EXPECT_EQ(opened->actions().size(), 99 + 2);
    int filled = 0;
    // Counts the submenus that have entries, to show that opening one section didn't fill its
    // neighbours.
    for (QAction *section : pages->actions())
        filled += section->menu()->actions().isEmpty() ? 0 : 1;
    EXPECT_EQ(filled, 1);
    SetQMPageForPlugin(nullptr, page->m_plugin);
}

}  // namespace

#include "QMLinkPanelTest.moc"
