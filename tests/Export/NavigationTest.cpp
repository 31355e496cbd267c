// Navigation menu and breadcrumb trail over a small tree:
//   index, a(a1(x), a2), h (hidden, with child h1), d (disabled), o (offsite, new window)

#include "QMNavigation.h"

#include "Platform/Error.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A page is known everywhere by its index in FakeSite::pages, and parent is such an index too. The
// default of -1 marks a top-level page.
struct Page {
    QString title;
    qsizetype parent = -1;
    bool hidden = false, enabled = true, newWindow = false;
    std::optional<QString> url;
};

class FakeSite : public QMNavigationSite {
public:
    // The order of the calls fixes the page numbers, which the expected strings below spell out,
    // so a new page belongs at the end.
    FakeSite()
    {
        add("index", -1);  // 0
        add("a", -1);      // 1
        add("a1", 1);      // 2
        add("x & y", 2);   // 3
        add("a2", 1);      // 4
        add("h", -1).hidden = true;  // 5
        add("h1", 5);                // 6
        add("d", -1).enabled = false;  // 7
        // The reference points into the vector and holds only until the next push_back, which may
        // move the pages. Finish with one page before adding another.
        Page &o = add("o", -1);        // 8
        o.url = QStringLiteral("http://e.org/?a=1&b=\"2\"");
        o.newWindow = true;
    }
    Page &add(const char *title, qsizetype parent)
    {
        pages.push_back({QString::fromUtf8(title), parent});
        return pages.back();
    }
    QList<qsizetype> topLevel() const override { return children(-1); }
    // Hidden and disabled pages are returned as well, in the order they were added, so leaving h
    // and d out of the menu is up to the code under test.
    QList<qsizetype> children(qsizetype page) const override
    {
        QList<qsizetype> out;
        for (qsizetype i = 0; i < qsizetype(pages.size()); ++i)
            if (pages[size_t(i)].parent == page)
                out.append(i);
        return out;
    }
    qsizetype parent(qsizetype page) const override { return pages[size_t(page)].parent; }
    qsizetype indexPage() const override { return 0; }
    bool hidden(qsizetype page) const override { return pages[size_t(page)].hidden; }
    bool enabled(qsizetype page) const override { return pages[size_t(page)].enabled; }
    bool opensInNewWindow(qsizetype page) const override { return pages[size_t(page)].newWindow; }
    std::optional<QString> externalURL(qsizetype page) const override { return pages[size_t(page)].url; }
    QString buttonTitle(qsizetype page) const override { return pages[size_t(page)].title; }
    // The path spells out its own arguments: source first, then target, then correction. A link
    // from page 1 to page 2 with correction 0 becomes 1-2+0, so a swapped or lost argument shows
    // in the output.
    QString relativePath(qsizetype target, qsizetype source, qint64 correction) const override
    {
        return QStringLiteral("%1-%2+%3").arg(source).arg(target).arg(correction);
    }
    std::vector<Page> pages;
};

// Each template has its own bracket or mark, so the result shows which one was used and how the
// lists nest. Without withAncestor, itemCurrentAncestor keeps its default and ancestors fall back
// to itemNormal.
QMNavigationTemplates templates(bool withAncestor)
{
    QMNavigationTemplates t;
    t.list = "[%items%]";
    t.itemNormal = "(%title%|%url%|%rel%%subitems%)";
    t.itemCurrent = "(*%title%%subitems%)";
    if (withAncestor)
        t.itemCurrentAncestor = "(^%title%%subitems%)";
    t.breadCrumb = "<%items%>";
    t.breadCrumbItem = "%separator%{%title%:%url%}";
    t.breadCrumbSeparator = "/";
    t.supportsRelTag = true;
    return t;
}

}  // namespace

TEST(Navigation, MenuExpansionAndTemplates)
{
    FakeSite site;
    using QMNavigation::toolbarCode;
    const QMNavigationTemplates plain = templates(false), ancestors = templates(true);
    // The address comes out with & and the quotes escaped, while the title "x & y" below stays as
    // it is.
    const QString offsite = "(o|http://e.org/?a=1&amp;b=&quot;2&quot;|external)";
    // A top-level page with its own depth: its children are listed, nothing deeper.
    EXPECT_EQ(toolbarCode(site, plain, 1, 1, "export", 0),
              "[(index|1-0+0|self)(*a[(a1|1-2+0|self)(a2|1-4+0|self)])" + offsite + "]");
    // Deeper page: the branch to it, level by level; ancestors use their own template.
    EXPECT_EQ(toolbarCode(site, ancestors, 3, 3, "export", 1),
              "[(index|3-0+1|self)(^a[(^a1[(*x & y)])(a2|3-4+1|self)])"
              "(o|http://e.org/?a=1&amp;b=&quot;2&quot;|external)]");
    // Without an ancestor template, a is written as a normal item although page 3 lies below it.
    // The first 38 characters are enough to show that its sublist still opens.
    EXPECT_EQ(toolbarCode(site, plain, 3, 3, "export", 0).left(38), "[(index|3-0+0|self)(a|3-1+0|self[(a1|3");
    // Full expansion lists every visible page; preview links offsite pages by path, rel self.
    EXPECT_EQ(toolbarCode(site, plain, 0, QMNavigation::kFullExpansion, "preview", 0),
              "[(*index)(a|0-1+0|self[(a1|0-2+0|self[(x & y|0-3+0|self)])(a2|0-4+0|self)])(o|0-8+0|self)]");

    // Nothing visible: no list at all.
    for (Page &page : site.pages)
        page.hidden = true;
    EXPECT_EQ(toolbarCode(site, plain, 0, 1, "export", 0), "");

    // Missing templates, in the Part's order.
    for (auto [field, element] : {std::pair{&QMNavigationTemplates::list, "QMToolbarList"},
                                  {&QMNavigationTemplates::itemCurrent, "QMToolbarItemCurrent"},
                                  {&QMNavigationTemplates::itemNormal, "QMToolbarItemNormal"}}) {
        // A fresh copy for each round leaves just one template missing. All pages are still hidden
        // here, so the error must come even when there is nothing to list.
        QMNavigationTemplates broken = plain;
        broken.*field = QString();
        try {
            toolbarCode(site, broken, 0, 1, "export", 0);
            ADD_FAILURE() << element;
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.reason(), QStringLiteral("The current theme does not contain a %1 element").arg(element));
        }
    }
}

TEST(Navigation, Breadcrumb)
{
    FakeSite site;
    const QMNavigationTemplates t = templates(false);
    // The index page's own trail names it once. The separator stands before the first item too,
    // because it is part of the item template.
    EXPECT_EQ(QMNavigation::breadcrumbCode(site, t, 0, 0), "</{index:0-0+0}>");
    // Page a has no parent, yet its trail starts at the index page.
    EXPECT_EQ(QMNavigation::breadcrumbCode(site, t, 1, 0), "</{index:1-0+0}/{a:1-1+0}>");
    EXPECT_EQ(QMNavigation::breadcrumbCode(site, t, 3, 1), "</{index:3-0+1}/{a:3-1+1}/{a1:3-2+1}/{x & y:3-3+1}>");
    QMNavigationTemplates none = t;
    // Unlike the menu, a missing breadcrumb template gives an empty string and no exception.
    none.breadCrumb.clear();
    EXPECT_EQ(QMNavigation::breadcrumbCode(site, none, 3, 0), "");
    // A title holding a placeholder is not filled in.
    site.pages[1].title = "%url%";
    EXPECT_EQ(QMNavigation::breadcrumbCode(site, t, 1, 0), "</{index:1-0+0}/{%url%:1-1+0}>");
}
