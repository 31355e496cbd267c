#include "QMNavigation.h"

#include "QMExportStrings.h"
#include "QMMultiPatternReplace.h"

#include "Platform/Error.h"

namespace QMNavigation {

namespace {

const TextSearch::MultiPatternSearchData &itemKeys()
{
    static const TextSearch::MultiPatternSearchData data(
        {QStringLiteral("%url%"), QStringLiteral("%rel%"), QStringLiteral("%title%"), QStringLiteral("%subitems%")});
    return data;
}

const TextSearch::MultiPatternSearchData &crumbKeys()
{
    static const TextSearch::MultiPatternSearchData data(
        {QStringLiteral("%url%"), QStringLiteral("%title%"), QStringLiteral("%separator%")});
    return data;
}

const TextSearch::MultiPatternSearchData &listKeys()
{
    static const TextSearch::MultiPatternSearchData data({QStringLiteral("%items%")});
    return data;
}

struct Builder {
    const QMNavigationSite &site;
    const QMNavigationTemplates &templates;
    qsizetype current;
    bool preview;
    qint64 correction;

    bool descendsFrom(qsizetype page, qsizetype ancestor) const
    {
        for (qsizetype p = site.parent(page); p >= 0; p = site.parent(p)) {
            if (p == ancestor)
                return true;
        }
        return false;
    }

    // The item of one page, or nothing when it is hidden or disabled.
    std::optional<QString> item(qsizetype page, qint64 depth, bool topLevel) const
    {
        if (site.hidden(page) || !site.enabled(page))
            return std::nullopt;
        QString rel = QStringLiteral("self");
        QString link;
        const std::optional<QString> external = site.externalURL(page);
        if (templates.supportsRelTag && !preview) {
            link = external ? *external : site.relativePath(page, current, correction);
            if (site.opensInNewWindow(page))
                rel = QStringLiteral("external");
        } else {
            link = site.relativePath(page, current, correction);
        }
        const bool onPath = page == current || descendsFrom(current, page);
        const QString &tmpl = page == current                                  ? templates.itemCurrent
                              : onPath && templates.itemCurrentAncestor        ? *templates.itemCurrentAncestor
                                                                               : templates.itemNormal;
        QString subitems;
        if (depth == kFullExpansion)
            subitems = subList(page, kFullExpansion);
        else if (depth > 0 && onPath)
            subitems = subList(page, topLevel ? depth : depth - 1);
        return TextSearch::replaceSubstrings(
            tmpl, itemKeys(), {escapedForAttribute(link), rel, site.buttonTitle(page), subitems}, false);
    }

    QString wrap(const QString &items) const
    {
        return items.isEmpty() ? QString() : TextSearch::replaceSubstrings(templates.list, listKeys(), {items}, false);
    }

    QString subList(qsizetype parent, qint64 depth) const
    {
        if (depth <= 0 && parent != current)
            return {};
        QString items;
        for (qsizetype child : site.children(parent)) {
            if (const std::optional<QString> text = item(child, depth, false))
                items += *text;
        }
        return wrap(items);
    }
};

[[noreturn]] void invalidTheme(const char *element)
{
    throw platform::Exception(QMExportStrings::localized("InvalidTheme"),
                              QStringLiteral("The current theme does not contain a %1 element").arg(QLatin1String(element)));
}

}  // namespace

QString escapedForAttribute(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        default: out += c;
        }
    }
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
    const Builder builder{site, templates, page, mode == QLatin1String("preview"), depthCorrection};
    QString items;
    for (qsizetype top : site.topLevel()) {
        if (const std::optional<QString> text = builder.item(top, expandToDepth, true))
            items += *text;
    }
    return builder.wrap(items);
}

QString breadcrumbCode(const QMNavigationSite &site, const QMNavigationTemplates &templates, qsizetype page,
                       qint64 depthCorrection)
{
    if (templates.breadCrumb.isEmpty() || templates.breadCrumbItem.isEmpty())
        return {};
    QStringList items;
    bool jumped = false;  // to the index page, once: the walk then ends even in a broken tree
    for (qsizetype p = page; p >= 0;) {
        items.prepend(TextSearch::replaceSubstrings(
            templates.breadCrumbItem, crumbKeys(),
            {escapedForAttribute(site.relativePath(p, page, depthCorrection)), site.buttonTitle(p),
             templates.breadCrumbSeparator},
            false));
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
    return TextSearch::replaceSubstrings(templates.breadCrumb, listKeys(), {items.join(QString())}, false);
}

}  // namespace QMNavigation
