// Pages and the page tree: moving children, removing with and without children,
// adding after a page, reparenting under itself, replacing the index page,
// unique IDs, depths and the page menu; all on a small tree.

#include "SiteTestSupport.h"

#include "QMPageTree.h"

#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <map>

using namespace sitetest;

namespace {

// "a(a1,a2(x,y),a3),b,c(c1)" built in a document; index a.
class SmallTree {
public:
    // Builds from the top down, because page() finds an ID only after add() has registered it.
    // Passing nullptr as the page to add after appends, so a comes first and is the index.
    SmallTree()
    {
        for (const char *id : {"a", "b", "c"})
            document.addPage(add(id), nullptr);
        for (const char *id : {"a1", "a2", "a3"})
            page("a")->addChild(add(id));
        for (const char *id : {"x", "y"})
            page("a2")->addChild(add(id));
        page("c")->addChild(add("c1"));
    }

    // The pointer is borrowed from the map, so it stays usable after the page has left the
    // document. An ID that was never registered makes at() throw std::out_of_range.
    QMPage *page(const char *id) { return pages.at(QString::fromLatin1(id)).get(); }
    // Makes and registers a page but doesn't place it in the tree. The cases below rely on this to
    // get a page such as z that the document doesn't contain.
    QMPagePtr add(const char *id)
    {
        QMPagePtr made = makePage(&document, QString::fromLatin1(id));
        // The key is the ID at creation time and isn't updated by setUniqueID(). A page renamed in
        // a test is therefore still found here under its first ID.
        pages[made->uniqueID()] = made;
        return made;
    }
    QString outline() const { return sitetest::outline(document.pages()); }

    // Declared before the map, so it is destroyed after it. Every page is made with a pointer to
    // this document.
    QMDocument document;
    std::map<QString, QMPagePtr> pages;
};

}  // namespace

// The target number counts gaps in the list as it stands before the move. With a1,a2,a3, moving a1
// to 2 means the gap between a2 and a3, which gives a2,a1,a3 once a1 is taken out of its old
// place.
TEST(PageTree, ChildIndexIsADropPosition)
{
    struct Case {
        const char *move;
        quint64 to;
        const char *expected;
    };
    // A number past the end, such as 99, acts like 3, the gap after the last child. For a2, gaps 1
    // and 2 lie on either side of itself, so neither changes the order. The page x is a grandchild
    // of a, and asking a to move it must leave a's own list alone.
    const Case cases[] = {
        {"a1", 2, "a2,a1,a3"}, {"a1", 3, "a2,a3,a1"}, {"a1", 99, "a2,a3,a1"}, {"a3", 0, "a3,a1,a2"},
        {"a2", 1, "a1,a2,a3"}, {"a2", 2, "a1,a2,a3"}, {"x", 0, "a1,a2,a3"},  // not a child
    };
    for (const Case &c : cases) {
        // A fresh tree for each case, so that every expected order starts from a1,a2,a3 and not
        // from the result of the case before.
        SmallTree tree;
        tree.page("a")->setChildIndex(tree.page(c.move), c.to);
        EXPECT_EQ(ids(tree.page("a")->children()).join(QLatin1Char(',')), QString::fromLatin1(c.expected))
            << c.move << " to " << c.to;
    }
}

// Each case makes one edit on a fresh tree, then checks three things that must stay in step: the
// nested lists, the index page and the parent links.
TEST(PageTree, RemovingAndAddingPages)
{
    struct Case {
        const char *what;
        std::function<void(SmallTree &)> edit;
        const char *expected;
        const char *index;
    };
    // In the expected outlines, pages that lose their parent go to the end of the list the parent
    // was in, not into its old slot. Removing a2 from a1,a2,a3 gives a1,a3,x,y, and removing a
    // from the top level gives b,c,a1,a2,a3, which makes b the first page and so the index.
    const Case cases[] = {
        {"nested page without its children: they end its former parent's list",
         [](SmallTree &t) { t.document.removePage(t.page("a2"), false); }, "a(a1,a3,x,y),b,c(c1)", "a"},
        {"nested page with its children", [](SmallTree &t) { t.document.removePage(t.page("a2"), true); },
         "a(a1,a3),b,c(c1)", "a"},
        {"index page without children: they end the top level, the next page is the index",
         [](SmallTree &t) { t.document.removePage(t.page("a"), false); }, "b,c(c1),a1,a2(x,y),a3", "b"},
        {"top-level page with its children", [](SmallTree &t) { t.document.removePage(t.page("c"), true); },
         "a(a1,a2(x,y),a3),b", "a"},
        {"a page not in the tree changes nothing",
         [](SmallTree &t) { t.document.removePage(t.add("z").get(), false); }, "a(a1,a2(x,y),a3),b,c(c1)", "a"},
        {"added after a child: right after it among its siblings",
         [](SmallTree &t) { t.document.addPage(t.add("n"), t.page("a1")); }, "a(a1,n,a2(x,y),a3),b,c(c1)", "a"},
        {"added after the last child stays last",
         [](SmallTree &t) { t.document.addPage(t.add("n"), t.page("a3")); }, "a(a1,a2(x,y),a3,n),b,c(c1)", "a"},
        {"added after a top-level page",
         [](SmallTree &t) { t.document.addPage(t.add("n"), t.page("a")); }, "a(a1,a2(x,y),a3),n,b,c(c1)", "a"},
        {"added after no page, or one outside the tree: last",
         [](SmallTree &t) { t.document.addPage(t.add("n"), t.add("z").get()); }, "a(a1,a2(x,y),a3),b,c(c1),n", "a"},
        {"moved to the top level: appended",
         [](SmallTree &t) { t.document.tree()->reparent(t.page("x"), nullptr); }, "a(a1,a2(y),a3),b,c(c1),x", "a"},
        {"a top-level page moved to the top level keeps its place",
         [](SmallTree &t) { t.document.tree()->reparent(t.page("b"), nullptr); }, "a(a1,a2(x,y),a3),b,c(c1)",
         "a"},
        {"moved under another page: last of its children, with its own children",
         [](SmallTree &t) { t.document.tree()->reparent(t.page("a2"), t.page("c")); }, "a(a1,a3),b,c(c1,a2(x,y))",
         "a"},
    };
    for (const Case &c : cases) {
        SmallTree tree;
        c.edit(tree);
        EXPECT_EQ(tree.outline(), QString::fromLatin1(c.expected)) << c.what;
        // The null check turns a missing index into an empty ID, so the case fails with its
        // description instead of dereferencing a null pointer.
        EXPECT_EQ(tree.document.index() ? tree.document.index()->uniqueID() : QString(), QString::fromLatin1(c.index))
            << c.what;
        // Every page's parent link agrees with the lists.
        for (const QMPagePtr &page : tree.document.allPages())
            for (const QMPagePtr &child : page->children())
                EXPECT_EQ(child->parent(), page.get()) << c.what;
        // The loop above only reaches pages that are somebody's child. This one catches a page
        // that was moved to the top level but still points to its former parent, as a1 could after
        // a is removed.
        for (const QMPagePtr &page : tree.document.pages())
            EXPECT_EQ(page->parent(), nullptr) << c.what;
    }
}

TEST(PageTree, RemovingTheOnlyPageLeavesNoIndex)
{
    QMDocument document;
    // The test's own pointer keeps the page alive after the document drops it, so the page passed
    // to removePage() can't vanish during the call.
    QMPagePtr only = makePage(&document, QStringLiteral("only"));
    document.addPage(only, nullptr);
    EXPECT_EQ(document.index(), only.get());
    document.removePage(only.get(), false);
    EXPECT_EQ(document.index(), nullptr);
    EXPECT_TRUE(document.allPages().isEmpty());
}

// Two entry points are tried. The tree's reparent() logs its refusal and leaves the outline
// unchanged, and the document's reparent() must refuse the same kind of move as well as moving the
// index page.
TEST(PageTree, PagesAreNeverMovedUnderThemselves)
{
    platform::LogCapture log;
    // The three targets are the page itself, a child and a grandchild, so a check of the direct
    // parent alone would not pass.
    for (const char *under : {"a", "a2", "x"}) {
        SmallTree tree;
        tree.document.tree()->reparent(tree.page("a"), tree.page(under));
        EXPECT_EQ(tree.outline(), QStringLiteral("a(a1,a2(x,y),a3),b,c(c1)")) << under;
        EXPECT_TRUE(log.contains(QStringLiteral("Attempt to add a page to its own child"))) << under;
        // Without this, the message from one round would satisfy the check in the next.
        log.clear();

        // Here a2 is moved, since a is the index and would be refused for that reason instead.
        // Moving a2 under a would be no cycle, as a is already its parent, so that round uses x.
        // The comparison goes through std::string to compare text rather than pointers.
        tree.document.reparent(tree.page("a2"), tree.page(under == std::string("a") ? "x" : under), false);
        EXPECT_EQ(tree.outline(), QStringLiteral("a(a1,a2(x,y),a3),b,c(c1)")) << under;
    }
    SmallTree tree;
    tree.document.reparent(tree.page("a"), tree.page("b"), false);
    EXPECT_TRUE(log.contains(QStringLiteral("attempt to make index page the child of another page")));
    EXPECT_EQ(tree.outline(), QStringLiteral("a(a1,a2(x,y),a3),b,c(c1)"));

    // The manifest is set first so that the last check can't pass merely because the page never
    // had one. With true as the third argument, the move is expected to leave the page without a
    // manifest.
    tree.page("b")->setManifest(QVariantMap{{QStringLiteral("f"), 1}});
    tree.document.reparent(tree.page("b"), tree.page("c"), true);
    EXPECT_EQ(tree.outline(), QStringLiteral("a(a1,a2(x,y),a3),c(c1,b)"));
    EXPECT_FALSE(tree.page("b")->manifest().has_value());
}

TEST(PageTree, ReplacingAPage)
{
    SmallTree tree;
    // A nested page with children: the new page takes its place and its children.
    QMPagePtr n = tree.add("n");
    // The new page already has a child of its own, which shows the order after the replacement:
    // its own n1 first, then the adopted x and y.
    n->addChild(tree.add("n1"));
    tree.document.replacePage(tree.page("a2"), n);
    EXPECT_EQ(tree.outline(), QStringLiteral("a(a1,n(n1,x,y),a3),b,c(c1)"));
    // Both links around the new page are checked, up to the parent it was put under and down from
    // a child it took over.
    EXPECT_EQ(n->parent(), tree.page("a"));
    EXPECT_EQ(tree.page("x")->parent(), n.get());

    // The index page: the new page becomes the index and takes its file name.
    EXPECT_EQ(tree.page("a")->attributes()->filename(), QStringLiteral("index.html"));
    QMPagePtr home = tree.add("home");
    tree.document.replacePage(tree.page("a"), home);
    EXPECT_EQ(tree.document.index(), home.get());
    EXPECT_EQ(home->attributes()->filename(), QStringLiteral("index.html"));
    // The replaced page must give up index.html, or two pages would claim the index file name.
    EXPECT_EQ(tree.page("a")->attributes()->filename(), QStringLiteral("a.html"));
    EXPECT_EQ(tree.outline(), QStringLiteral("home(a1,n(n1,x,y),a3),b,c(c1)"));

    EXPECT_THROW(tree.document.tree()->replacePage(nullptr, n), platform::Exception);
    // A try block is used here because the reason text is checked too. FAIL() is reached only if
    // nothing was thrown.
    try {
        tree.document.tree()->replacePage(tree.page("b"), nullptr);
        FAIL();
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("The replacement page must not be nil."));
    }
    // Both rejected calls must leave the tree as it was, with no half-finished replacement.
    EXPECT_EQ(tree.outline(), QStringLiteral("home(a1,n(n1,x,y),a3),b,c(c1)"));
}

TEST(PageTree, LookUpsIdentityAndDepth)
{
    SmallTree tree;
    QMDocument &document = tree.document;
    // Depth first, parent before children: x and y follow a2 directly and come before a3.
    EXPECT_EQ(ids(document.allPages()).join(QLatin1Char(',')), QStringLiteral("a,a1,a2,x,y,a3,b,c,c1"));
    EXPECT_EQ(document.pageForUniqueID(QStringLiteral("y")), tree.page("y"));
    EXPECT_EQ(document.pageForUniqueID(QStringLiteral("nope")), nullptr);
    EXPECT_EQ(tree.page("y")->position(), QStringLiteral("a/a2/y"));
    // Depth counts the ancestors, here a2 and a, so a top-level page has depth 0.
    EXPECT_EQ(tree.page("y")->hierarchyDepth(), 2);
    EXPECT_TRUE(tree.page("a")->containsPage(tree.page("y")));
    // containsPage() counts the page itself, while isDescendedFrom() does not. Code that swaps one
    // for the other changes the answer for equal pages.
    EXPECT_TRUE(tree.page("a")->containsPage(tree.page("a")));
    EXPECT_FALSE(tree.page("a")->isDescendedFrom(tree.page("a")));
    EXPECT_TRUE(tree.page("y")->isDescendedFrom(tree.page("a")));

    // The page itself before its descendants, a child's subtree before the next child.
    tree.page("a1")->setUniqueID(QStringLiteral("dup"));
    // Two pages now share an ID. The search meets a1 before it enters a2's subtree, so a1 wins
    // both from the page and from the document.
    tree.page("x")->setUniqueID(QStringLiteral("dup"));
    EXPECT_EQ(tree.page("a")->pageFromUniqueID(QStringLiteral("dup")), tree.page("a1"));
    EXPECT_EQ(document.pageForUniqueID(QStringLiteral("dup")), tree.page("a1"));
    tree.page("y")->setUniqueID(QStringLiteral("why"));
    // A look-up by ID has to follow renames, so the old ID must stop matching as soon as the new
    // one is set.
    EXPECT_EQ(document.pageForUniqueID(QStringLiteral("y")), nullptr);
    EXPECT_EQ(document.pageForUniqueID(QStringLiteral("why")), tree.page("y"));

    // Unique IDs: the smallest free "page<n>".
    tree.page("b")->setUniqueID(QStringLiteral("page0"));
    tree.page("c1")->setUniqueID(QStringLiteral("page2"));
    // With page0 and page2 taken the gap at 1 is used. Once c takes page1, 0 to 2 are all in use
    // and the next result is page3.
    EXPECT_EQ(document.createUniquePageID(), QStringLiteral("page1"));
    tree.page("c")->setUniqueID(QStringLiteral("page1"));
    EXPECT_EQ(document.createUniquePageID(), QStringLiteral("page3"));

    // Object paths: top-level pages from the document, children from their parent.
    EXPECT_EQ(document.objectForPathComponent(QStringLiteral("a")).value<QObject *>(), tree.page("a"));
    // Only one level is searched at a time, so a nested page is not reachable from the document by
    // its ID alone.
    EXPECT_FALSE(document.objectForPathComponent(QStringLiteral("a2")).isValid());
    EXPECT_EQ(tree.page("a")->objectForPathComponent(QStringLiteral("a2")).value<QObject *>(), tree.page("a2"));
}

TEST(PageTree, PathDepthFollowsFolders)
{
    // One tree serves all the cases, so folders set by earlier cases stay in force and the order
    // of the cases matters.
    SmallTree tree;
    struct Case {
        const char *page;
        const char *folder;
        qint64 depth;
    };
    // a is the index page: depth 0 whatever its folder.
    const Case cases[] = {
        {"a", "deep/er", 0}, {"b", "/", 0}, {"b", "two/parts/", 2}, {"c", "one/two", 2},
        {"c1", "three", 3},  {"c1", "/x/y", 2}, {"a2", "sub", 1},  {"x", "leaf", 2},
    };
    // A relative folder adds its parts to the parent's depth, and a leading slash starts again
    // from the root. So c1 in "three" is 2 for c's "one/two" plus 1, which is 3, but in "/x/y" it
    // is 2. For a2 in "sub" the index parent adds 0, giving 1, and x in "leaf" then gets 2. Empty
    // parts from outer slashes don't count.
    for (const Case &c : cases) {
        tree.page(c.page)->attributes()->setFoldername(QString::fromLatin1(c.folder));
        EXPECT_EQ(tree.page(c.page)->pathDepth(), c.depth) << c.page << " " << c.folder;
    }
}

TEST(PageTree, EnabledNeedsEveryAncestor)
{
    SmallTree tree;
    EXPECT_TRUE(tree.page("y")->enabled());
    tree.page("a2")->attributes()->setEnabled(false);
    EXPECT_FALSE(tree.page("y")->enabled());
    // A sibling of the disabled page is not affected, as only the chain of ancestors counts.
    EXPECT_TRUE(tree.page("a1")->enabled());
    tree.page("a2")->attributes()->setEnabled(true);
    tree.page("y")->attributes()->setEnabled(false);
    EXPECT_FALSE(tree.page("y")->enabled());
    // The index page cannot be switched off.
    tree.page("a")->attributes()->setEnabled(false);
    EXPECT_TRUE(tree.page("a")->attributes()->enabled());
}

TEST(PageTree, PageMenu)
{
    SmallTree tree;
    // The links are nested one level deeper than the menu shows. Expected is a2[x y - Entry[Sub]]:
    // child pages, a separator, then the links, with Deeper cut off and the untitled entries left
    // out.
    pluginOf(*tree.page("a2"))->links = QVariantList{
        QVariantMap{{QStringLiteral("title"), QStringLiteral("Entry")},
                    {QStringLiteral("children"),
                     QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Sub")},
                                              {QStringLiteral("children"),
                                               QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Deeper")}}}}},
                                  QVariantMap{{QStringLiteral("title"), QString()}}}}},
        QVariantMap{{QStringLiteral("title"), QString()}}};
    // This page has links but no child pages, so its submenu must not begin with a separator.
    pluginOf(*tree.page("b"))->links =
        QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Only link")}}};

    // Written as a std::function because the lambda calls itself through the captured name.
    // Submenus appear in brackets after their title, so one string shows both order and nesting.
    std::function<QString(const QMPageMenu &)> render = [&](const QMPageMenu &menu) {
        QStringList items;
        for (const QMPageMenuItem &item : menu) {
            QString text = item.separator ? QStringLiteral("-") : item.title;
            if (!item.submenu.isEmpty())
                text += QLatin1Char('[') + render(item.submenu) + QLatin1Char(']');
            items.append(text);
        }
        return items.join(QLatin1Char(' '));
    };
    const QMPageMenu menu = tree.document.tree()->property("pageMenu").value<QMPageMenu>();
    EXPECT_EQ(render(menu), QStringLiteral("a[a1 a2[x y - Entry[Sub]] a3] b[Only link] c[c1]"));
    EXPECT_EQ(menu[0].submenu[1].representedObject.value<QObject *>(), tree.page("a2"));
    EXPECT_TRUE(QMPageTree().pageMenu().isEmpty());

    // One level at a time, as the link panel asks the document: the top level
    // leaves children for later, and opening every submenu gives the same items.
    const QMPageMenu top = tree.document.pageMenuItems(QVariant());
    EXPECT_TRUE(top[0].lazySubmenu && top[0].submenu.isEmpty());
    EXPECT_FALSE(top[1].lazySubmenu);  // a plug-in's links alone come at once
    // Takes the level by value and returns the filled copy, so top stays unopened. The fetch has
    // to come before the recursion, because fetched items can be lazy themselves, as a2 is inside
    // a.
    std::function<QMPageMenu(QMPageMenu)> openAll = [&](QMPageMenu level) {
        for (QMPageMenuItem &item : level) {
            if (item.lazySubmenu)
                item.submenu = tree.document.pageMenuItems(item.representedObject);
            item.submenu = openAll(item.submenu);
        }
        return level;
    };
    EXPECT_EQ(render(openAll(top)), render(menu));
}
