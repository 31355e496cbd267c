/*
 * Builds one shared menu of HTML viewers and keeps the list of extra applications behind it. The
 * first request creates the items from the system's viewers and the stored list, and connects the
 * callbacks; later requests return the same menu with the page swapped in the item data. The extra
 * list lives in memory and reaches the user defaults only through the explicit load and save
 * calls.
 */
#include "QMHTMLHandleMenu.h"

#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>

namespace {

const QString kOtherHandlersKey = QStringLiteral("OtherHTMLHandlers");
const QString kHandlerKey = QStringLiteral("handler");
const QString kPageKey = QStringLiteral("page");

// Main-thread state, made on first use and kept for the process.
QMenu *g_menu = nullptr;
// No value means that there is no list, which differs from an empty list: saving the first removes
// the key, saving the second writes an empty array.
std::optional<QStringList> g_others;

void connectAction(QAction *item, QObject *target, const QMHTMLHandleMenu::Action &action)
{
    if (!action)
        return;
    // The context object ends the connection when it is destroyed, so the callback does not
    // outlive the target.
    QObject::connect(item, &QAction::triggered, target ? target : item, [item, action] { action(item); });
}

}  // namespace

QMenu *QMHTMLHandleMenu::htmlHandlersMenu(const QVariant &page, QObject *target, Action preview, Action other)
{
    if (g_menu) {
        // Without a valid page the items keep the page of the previous request.
        if (page.isValid()) {
            for (QAction *item : g_menu->actions()) {
                if (item->isSeparator())
                    continue;
                // data() returns a copy, so the changed dictionary has to be set again; the
                // handler entry survives.
                QVariantMap dictionary = item->data().toMap();
                dictionary.insert(kPageKey, page);
                item->setData(dictionary);
            }
        }
        return g_menu;
    }

    g_menu = new QMenu();
    const QList<QUrl> installed = installedHTMLHandlers();
    for (const QUrl &application : installed)
        addHandlerMenuItem(g_menu, application, target, page, preview);
    if (!installed.isEmpty())
        g_menu->addSeparator();

    loadOthersArray();
    int added = 0;
    for (const QString &path : g_others.value_or(QStringList())) {
        // A path that no longer exists is left out of the menu but stays in the list.
        if (!QFileInfo::exists(path))
            continue;
        // An application without a display name adds no item, so the menu's size tells whether one
        // was really added.
        const qsizetype before = g_menu->actions().size();
        addHandlerMenuItem(g_menu, QUrl::fromLocalFile(path), target, page, preview);
        if (g_menu->actions().size() > before)
            ++added;
    }
    if (other) {
        // With three installed viewers and no extra ones, the separator after the viewers already
        // precedes "Other..."; a second one here would double it.
        if (added > 0)
            g_menu->addSeparator();
        QAction *item = g_menu->addAction(QStringLiteral("Other..."));
        QVariantMap dictionary;
        if (page.isValid())
            dictionary.insert(kPageKey, page);
        item->setData(dictionary);
        connectAction(item, target, other);
    }
    return g_menu;
}

QList<QUrl> QMHTMLHandleMenu::installedHTMLHandlers()
{
    return platform::Workspace::applicationsForContentType(QStringLiteral("text/html"));
}

void QMHTMLHandleMenu::addHandlerMenuItem(QMenu *menu, const QUrl &application, QObject *target, const QVariant &page,
                                          Action preview)
{
    const QString name = platform::Workspace::displayName(application);
    if (name.isEmpty())
        return;
    QAction *item = menu->addAction(name);
    QVariantMap dictionary{{kHandlerKey, application}};
    if (page.isValid())
        dictionary.insert(kPageKey, page);
    item->setData(dictionary);
    const QIcon icon = platform::Workspace::icon(application);
    if (!icon.isNull())
        item->setIcon(QIcon(icon.pixmap(QSize(16, 16))));
    connectAction(item, target, preview);
}

std::optional<QStringList> QMHTMLHandleMenu::othersArray()
{
    return g_others;
}

void QMHTMLHandleMenu::setOthersArray(const std::optional<QStringList> &others)
{
    g_others = others;
}

void QMHTMLHandleMenu::loadOthersArray()
{
    const std::optional<QVariantList> stored = platform::UserDefaults::standard().arrayForKey(kOtherHandlersKey);
    // Without a stored array the list in memory stays as it is, including one given to
    // setOthersArray().
    if (!stored)
        return;
    QStringList others;
    for (const QVariant &entry : *stored) {
        // Entries that are not strings are dropped, so a later save writes the list without them.
        if (entry.typeId() == QMetaType::QString)
            others.append(entry.toString());
    }
    g_others = others;
}

void QMHTMLHandleMenu::saveOthersArray()
{
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    if (!g_others) {
        defaults.removeObjectForKey(kOtherHandlersKey);
        return;
    }
    QVariantList stored;
    for (const QString &path : *g_others)
        stored.append(path);
    defaults.setObject(stored, kOtherHandlersKey);
}
