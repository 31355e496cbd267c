#pragma once
// The navigation menu and the breadcrumb trail of a page, built from the theme's
// text-toolbar templates over the site's tree.
//
// Titles are converted to entities (the author's markup kept); links are escaped
// for the attribute they land in. Each item template is filled in one pass, so a
// title or link that happens to contain a placeholder stays as written.

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// What the navigation reads of a site; pages are indices.
class QMNavigationSite {
public:
    virtual ~QMNavigationSite() = default;
    virtual QList<qsizetype> topLevel() const = 0;
    virtual QList<qsizetype> children(qsizetype page) const = 0;
    virtual qsizetype parent(qsizetype page) const = 0;  // -1 at the top level
    virtual qsizetype indexPage() const = 0;             // -1 when none
    virtual bool hidden(qsizetype page) const = 0;
    virtual bool enabled(qsizetype page) const = 0;  // itself and every ancestor
    virtual bool opensInNewWindow(qsizetype page) const = 0;
    virtual std::optional<QString> externalURL(qsizetype page) const = 0;
    // The page's title converted to entities ("" without a title).
    virtual QString buttonTitle(qsizetype page) const = 0;
    // Appends buttonTitle(page) to `out`. A site that keeps its titles appends them
    // as they are: no copy of a title is shared between pages built side by side.
    virtual void appendButtonTitle(QString &out, qsizetype page) const { out.append(QStringView(buttonTitle(page))); }
    // The site layout's relative link from `source` to `target`.
    virtual QString relativePath(qsizetype target, qsizetype source, qint64 depthCorrection) const = 0;
};

struct QMNavigationTemplates {
    QString list, itemNormal, itemCurrent;
    std::optional<QString> itemCurrentAncestor;
    QString breadCrumb, breadCrumbItem, breadCrumbSeparator;
    bool supportsRelTag = false;
};

namespace QMNavigation {

inline constexpr qint64 kFullExpansion = 1024;

// `"` `&` `<` `>` as entities: what an attribute value needs.
QString escapedForAttribute(const QString &text);
// The same appended to `out`.
void appendEscapedForAttribute(QString &out, QStringView text);

// The menu for `page`, or "" when no item shows. Raises "InvalidTheme" (localized)
// naming the first of the list, current-item and normal-item templates that is
// empty.
QString toolbarCode(const QMNavigationSite &site, const QMNavigationTemplates &templates, qsizetype page,
                    qint64 expandToDepth, const QString &mode, qint64 depthCorrection);
// The trail from the index page down to `page`; "" when the theme has no trail.
QString breadcrumbCode(const QMNavigationSite &site, const QMNavigationTemplates &templates, qsizetype page,
                       qint64 depthCorrection);

}  // namespace QMNavigation
