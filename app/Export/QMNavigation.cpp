/*
 * Builds a page's menu and its breadcrumb trail by splitting theme templates at their placeholders
 * and writing the values between the pieces. toolbarCode checks the templates, sets up one Builder
 * and starts a recursion: appendItem fills an item and, at its sub-item placeholder, may call
 * appendSubList, which calls appendItem for the children. breadcrumbCode collects pages from the
 * current one upwards and writes them in reverse. Templates are split before any value goes in, so
 * inserted titles and links are not searched for placeholders.
 */
#include "QMNavigation.h"

#include "QMExportStrings.h"
#include "QMMultiPatternReplace.h"

#include "Platform/Error.h"

#include <optional>

namespace QMNavigation {

namespace {

using TextSearch::MultiPatternSearchData;
using TextSearch::SplitText;

// The values are positions in the list itemKeys() builds, because a split template reports a key
// by its position. Reordering one without the other would swap, say, links and titles. CrumbKey
// and crumbKeys() are tied in the same way.
enum ItemKey { kURL, kRel, kTitle, kSubitems };
enum CrumbKey { kCrumbURL, kCrumbTitle, kCrumbSeparator };

const MultiPatternSearchData &itemKeys()
{
    // Built on the first call and only read afterwards; C++ makes the first initialisation of a
    // local static thread-safe.
    static const MultiPatternSearchData data(
        {QStringLiteral("%url%"), QStringLiteral("%rel%"), QStringLiteral("%title%"), QStringLiteral("%subitems%")});
    return data;
}

const MultiPatternSearchData &crumbKeys()
{
    static const MultiPatternSearchData data(
        {QStringLiteral("%url%"), QStringLiteral("%title%"), QStringLiteral("%separator%")});
    return data;
}

const MultiPatternSearchData &listKeys()
{
    static const MultiPatternSearchData data({QStringLiteral("%items%")});
    return data;
}

// Fills the list template around what `appendItems` appends, straight into `out`;
// appends nothing when there are no items.
template <typename AppendItems>
void appendList(QString &out, const SplitText &list, AppendItems &&appendItems)
{
    // Without %items% the callback would never run, so the items are built aside just to learn
    // whether there are any; the template is then copied unchanged.
    if (list.occurrences(0) == 0) {
        QString items;
        appendItems(items);
        if (!items.isEmpty())
            list.appendFilled(out, [](QString &, qsizetype) {});
        return;
    }
    // Text in front of %items% is written before it is known whether an item shows, so the old
    // length is kept to cut back to. If `out` held 40 characters and no item appears, it ends at
    // 40 again.
    const qsizetype start = out.size();
    std::optional<bool> any;
    list.appendFilled(out, [&](QString &o, qsizetype) {
        const qsizetype before = o.size();
        appendItems(o);
        if (!any)
            any = o.size() > before;
    });
    // Set by now, because the template holds at least one %items%.
    if (!*any)
        out.truncate(start);
}

// Each template is split at its placeholders once per menu; the items are then
// written one after the other into the menu's text.
struct Builder {
    const QMNavigationSite &site;
    const QMNavigationTemplates &templates;
    qsizetype current;
    bool preview;
    qint64 correction;
    // The SplitText members must stay below `templates`: members are initialised in order of
    // declaration, and these initialisers read it.
    SplitText list{templates.list, listKeys()};
    SplitText itemNormal{templates.itemNormal, itemKeys()};
    SplitText itemCurrent{templates.itemCurrent, itemKeys()};
    std::optional<SplitText> itemCurrentAncestor =
        templates.itemCurrentAncestor ? std::optional<SplitText>(std::in_place, *templates.itemCurrentAncestor, itemKeys())
                                      : std::nullopt;

    // The walk starts at the parent, so a page is not its own ancestor; appendItem tests for the
    // current page separately.
    bool descendsFrom(qsizetype page, qsizetype ancestor) const
    {
        for (qsizetype p = site.parent(page); p >= 0; p = site.parent(p)) {
            if (p == ancestor)
                return true;
        }
        return false;
    }

    QString link(qsizetype page) const
    {
        // The same two conditions gate rel "external" in appendItem. In a preview, or with a theme
        // lacking rel support, the link stays the site's relative path.
        if (templates.supportsRelTag && !preview) {
            if (std::optional<QString> external = site.externalURL(page))
                return *external;
        }
        return site.relativePath(page, current, correction);
    }

    // The item of one page; nothing when it is hidden or disabled.
    void appendItem(QString &out, qsizetype page, qint64 depth, bool topLevel) const
    {
        // Returning here drops the whole subtree too, since children are reached only through
        // their parent's item.
        if (site.hidden(page) || !site.enabled(page))
            return;
        const bool onPath = page == current || descendsFrom(current, page);
        const SplitText &tmpl = page == current                       ? itemCurrent
                                : onPath && itemCurrentAncestor ? *itemCurrentAncestor
                                                                      : itemNormal;
        tmpl.appendFilled(out, [&](QString &o, qsizetype key) {
            switch (key) {
            case kURL:
                appendEscapedForAttribute(o, link(page));
                break;
            case kRel:
                o.append(templates.supportsRelTag && !preview && site.opensInNewWindow(page)
                             ? QLatin1String("external")
                             : QLatin1String("self"));
                break;
            case kTitle:
                site.appendButtonTitle(o, page);
                break;
            case kSubitems:
                // kFullExpansion is passed down unchanged and opens each branch; a smaller depth
                // opens only the path to the current page. The top level hands its depth on whole,
                // lower levels one less. With expandToDepth 1, a top page on the path lists its
                // children at depth 1; a child on the path then asks for its own list at depth 0,
                // which appendSubList grants only if that child is the current page.
                if (depth == kFullExpansion)
                    appendSubList(o, page, kFullExpansion);
                else if (depth > 0 && onPath)
                    appendSubList(o, page, topLevel ? depth : depth - 1);
                break;
            }
        });
    }

    void appendSubList(QString &out, qsizetype parent, qint64 depth) const
    {
        if (depth <= 0 && parent != current)
            return;
        const QList<qsizetype> children = site.children(parent);
        appendList(out, list, [&](QString &o) {
            for (qsizetype child : children)
                appendItem(o, child, depth, false);
        });
    }
};

[[noreturn]] void invalidTheme(const char *element)
{
    throw platform::Exception(QMExportStrings::localized("InvalidTheme"),
                              QStringLiteral("The current theme does not contain a %1 element").arg(QLatin1String(element)));
}

}  // namespace

// Copies unescaped stretches whole, `run` marking where the pending one starts. For `a&b`, the `&`
// at 1 flushes `a`, writes its entity and sets `run` to 2; the last append adds `b`. Input must be
// raw text: an entity already in it gets its `&` escaped again. Single quotes pass through, so the
// result suits a double-quoted attribute.
void appendEscapedForAttribute(QString &out, QStringView text)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QLatin1String entity;
        switch (text[i].unicode()) {
        case u'&': entity = QLatin1String("&amp;"); break;
        case u'"': entity = QLatin1String("&quot;"); break;
        case u'<': entity = QLatin1String("&lt;"); break;
        case u'>': entity = QLatin1String("&gt;"); break;
        default: continue;
        }
        out.append(text.mid(run, i - run));
        out.append(entity);
        run = i + 1;
    }
    out.append(text.mid(run));
}

QString escapedForAttribute(const QString &text)
{
    QString out;
    out.reserve(text.size());
    appendEscapedForAttribute(out, text);
    return out;
}

QString toolbarCode(const QMNavigationSite &site, const QMNavigationTemplates &templates, qsizetype page,
                    qint64 expandToDepth, const QString &mode, qint64 depthCorrection)
{
    if (templates.list.isEmpty())
        invalidTheme("QMToolbarList");
    if (templates.itemCurrent.isEmpty())
        invalidTheme("QMToolbarItemCurrent");
    if (templates.itemNormal.isEmpty())
        invalidTheme("QMToolbarItemNormal");
    // Built only after the checks above, so no template is split for a theme that is refused.
    const Builder builder{site, templates, page, mode == QLatin1String("preview"), depthCorrection};
    const QList<qsizetype> topLevel = site.topLevel();
    QString out;
    out.reserve(topLevel.size() * (builder.itemNormal.literalLength() + 64));
    appendList(out, builder.list, [&](QString &o) {
        for (qsizetype top : topLevel)
            builder.appendItem(o, top, expandToDepth, true);
    });
    return out;
}

QString breadcrumbCode(const QMNavigationSite &site, const QMNavigationTemplates &templates, qsizetype page,
                       qint64 depthCorrection)
{
    if (templates.breadCrumb.isEmpty() || templates.breadCrumbItem.isEmpty())
        return {};
    QList<qsizetype> trail;  // from the page up
    bool jumped = false;  // to the index page, once: the walk then ends even in a broken tree
    // Page 5 under page 2, with index page 0 outside that branch, gives 5, 2, 0 and is written as
    // 0, 2, 5. If the walk already ends at the index page, it is not added twice; an index of -1
    // ends the loop.
    for (qsizetype p = page; p >= 0;) {
        trail.append(p);
        const qsizetype up = site.parent(p);
        if (up >= 0) {
            p = up;
        } else if (p != site.indexPage() && !jumped) {
            p = site.indexPage();
            jumped = true;
        } else {
            p = -1;
        }
    }
    const SplitText item(templates.breadCrumbItem, crumbKeys());
    QString items;
    for (auto it = trail.crbegin(); it != trail.crend(); ++it) {
        item.appendFilled(items, [&](QString &o, qsizetype key) {
            switch (key) {
            case kCrumbURL: appendEscapedForAttribute(o, site.relativePath(*it, page, depthCorrection)); break;
            case kCrumbTitle: site.appendButtonTitle(o, *it); break;
            case kCrumbSeparator: o.append(QStringView(templates.breadCrumbSeparator)); break;
            }
        });
    }
    // Not recursive, so a title in `items` that contains %items% stays as written.
    return TextSearch::replaceSubstrings(templates.breadCrumb, listKeys(), {items}, false);
}

}  // namespace QMNavigation
