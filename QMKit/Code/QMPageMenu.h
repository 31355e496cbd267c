#pragma once
// The page menu the link panel offers, as plain items the panel turns into a real
// menu. A level is asked of the document when its menu opens (QM40Document::
// pageMenuItems), so a site of many pages fills only the submenus the user opens.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// One item: a page (its QObject in representedObject), a link dictionary of a
// page's plug-in ({"title", "pageID", "subpageID", "anchorID"}), or a separator.
// `submenu` holds the items below when they are known; `lazySubmenu` says they are
// to be asked of the document with representedObject when the submenu opens.
struct QMPageMenuItem {
    QString title;
    QVariant representedObject;
    bool separator = false;
    QList<QMPageMenuItem> submenu;
    bool lazySubmenu = false;

    bool hasSubmenu() const { return lazySubmenu || !submenu.isEmpty(); }
};
using QMPageMenu = QList<QMPageMenuItem>;
Q_DECLARE_METATYPE(QMPageMenu)
