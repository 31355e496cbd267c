// The page list's context menu, its "Preview" submenu of HTML viewers, and the
// double-click on a row's icon.

#include "DocumentWindow.h"
#include "PageTableView.h"
#include "PageTreeModel.h"
#include "QMShellStrings.h"

#include "MyDocument.h"

#include "QMHTMLHandleMenu.h"

#include "Platform/Workspace.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>

using QMShellStrings::localized;

namespace {

// Dynamic property names set on a menu item: the two titles it switches between, and whether the
// alternate one is showing now. Only items with an alternate title take part in the switch.
const char *const kAlternateTitle = "alternateTitle";
const char *const kPrimaryTitle = "primaryTitle";
const char *const kAlternateShown = "alternateShown";
// Measured in pixels from the left edge of the row's visual rectangle, boundary included: a row
// that starts at x = 20 takes icon double-clicks up to x = 58.
constexpr int kIconColumnWidth = 38;

QString filledWithTitle(const char *key, const QString &title)
{
    // A translated text without "%1" still names the page, because the title is appended after a
    // space: "Delete" with "News" gives "Delete News".
    const QString format = localized(key);
    return format.contains(QLatin1String("%1")) ? format.arg(title) : format + QLatin1Char(' ') + title;
}

}  // namespace

// Null while the view has no model or one that is not a PageTreeModel, so the result has to be
// tested or guarded before use.
MyDocument *PageTableView::document() const
{
    auto *pages = qobject_cast<PageTreeModel *>(model());
    return pages ? &pages->document() : nullptr;
}

// Hands out a reference to one function-local object, so assigning to the result replaces the
// chooser for every view at once.
std::function<QString()> &PageTableView::otherHandlerChooser()
{
    static std::function<QString()> chooser = [] {
        return QFileDialog::getOpenFileName(nullptr, localized("Other"), QStringLiteral("/usr/share/applications"),
                                            QStringLiteral("*.desktop"));
    };
    return chooser;
}

// Returns false for an empty path, which is what a cancelled chooser gives, and for a path already
// listed. Paths are compared as plain text, so one file reached by two different paths counts as
// two entries.
bool PageTableView::addOtherHTMLHandler(const QString &path)
{
    if (path.isEmpty())
        return false;
    // The list is set back as a whole further down, so the stored entries have to be loaded before
    // the new one is appended.
    QMHTMLHandleMenu::loadOthersArray();
    QStringList others = QMHTMLHandleMenu::othersArray().value_or(QStringList());
    if (others.contains(path))
        return false;
    others.append(path);
    QMHTMLHandleMenu::setOthersArray(others);
    QMHTMLHandleMenu::saveOthersArray();
    return true;
}

void PageTableView::setAlternatesShown(QMenu *menu, bool shown)
{
    for (QAction *item : menu->actions()) {
        const QString alternate = item->property(kAlternateTitle).toString();
        if (alternate.isEmpty())
            continue;
        item->setText(shown ? alternate : item->property(kPrimaryTitle).toString());
        // The Export and Publish items read this flag when triggered. Setting it together with the
        // text keeps what the item says and what it does the same.
        item->setProperty(kAlternateShown, shown);
    }
}

// Sees the keys of a context menu because menuForPage installs the view as that menu's event
// filter. A press shows the alternates and a release restores the primary titles.
bool PageTableView::eventFilter(QObject *watched, QEvent *event)
{
    // The open menu follows the Alt key.
    if (auto *menu = qobject_cast<QMenu *>(watched);
        menu && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Alt || key->key() == Qt::Key_AltGr) {
            setAlternatesShown(menu, event->type() == QEvent::KeyPress);
            // Returning false passes the key on, so the menu still does its own Alt handling.
            return false;
        }
    }
    return QTreeView::eventFilter(watched, event);
}

QMenu *PageTableView::menuForRow(const QModelIndex &index)
{
    auto *pages = qobject_cast<PageTreeModel *>(model());
    QMPage *page = pages ? pages->pageAt(index) : nullptr;
    return page ? menuForPage(page) : nullptr;
}

// Builds the menu from the state of the page at this moment; titles and the choice of items do not
// follow later changes. The menu is a child of the view, so one that is never shown or deleted
// lives as long as the view.
QMenu *PageTableView::menuForPage(QMPage *page)
{
    MyDocument *doc = document();
    if (!doc || !page || doc->busy())
        return nullptr;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pageContextMenu"));
    // The menu may stay open while the document closes or the page is deleted. These pointers then
    // turn null and a triggered item does nothing.
    const QPointer<MyDocument> guard(doc);
    const QPointer<QMPage> target(page);
    const QString title = page->title();
    // Every item carries its page; each acts only while document and page live.
    const auto add = [&](const QString &name, const QString &text, std::function<void(MyDocument &, QMPage *)> act) {
        QAction *item = menu->addAction(text);
        item->setObjectName(name);
        item->setData(QVariant::fromValue(static_cast<QObject *>(page)));
        // An empty action leaves the item unconnected. addWithAlternate uses this, since its
        // handler needs the finished item to read the Alt state from.
        if (act)
            connect(item, &QAction::triggered, menu, [guard, target, act] {
                if (guard && target)
                    act(*guard, target);
            });
        return item;
    };
    // The window is looked up when an item is triggered, not when the menu is built, so no window
    // pointer is kept that could go stale.
    const auto window = [](MyDocument &document) { return DocumentWindow::windowForDocument(&document); };

    add(QStringLiteral("PageInspector"), localized("PageInspector"), [window](MyDocument &d, QMPage *p) {
        if (DocumentWindow *w = window(d))
            w->showPageInfoPanel(p, 0);
    });
    menu->addSeparator();
    add(QStringLiteral("DuplicatePage"), filledWithTitle("DuplicatePage", title),
        [](MyDocument &d, QMPage *p) { d.duplicatePage(p); });
    add(QStringLiteral("ReplacePageMenu"), filledWithTitle("ReplacePageMenu", title), [window](MyDocument &d, QMPage *p) {
        if (DocumentWindow *w = window(d))
            w->showReplacePagePanel(p);
        else
            d.showReplacePagePanel(p);
    });
    add(QStringLiteral("DeletePageMenu"), filledWithTitle("DeletePageMenu", title),
        [](MyDocument &d, QMPage *p) { d.removeSelectedPage(p); });
    menu->addSeparator();
    const bool external = page->isExternalPage();
    // Only an enabled, internal, top-level page that is not yet the index can become the home
    // page. This agrees with PageTreeModel::validateDrop, which refuses to put the index page
    // under another page.
    if (!external && page != doc->index() && page->enabled() && !page->parent())
        add(QStringLiteral("MakeHomePage"), localized("MakeHomePage"), [](MyDocument &d, QMPage *p) { d.setIndex(p); });
    if (page->attributes()->changed())
        add(QStringLiteral("MarkPageUnchanged"), localized("MarkPageUnchanged"),
            [](MyDocument &, QMPage *p) { p->attributes()->setChanged(false); });
    else
        add(QStringLiteral("MarkPageChanged"), localized("MarkPageChanged"),
            [](MyDocument &, QMPage *p) { p->attributes()->setChanged(true); });
    // An external page gets no export, publish or preview items.
    if (external)
        return menu;

    // A disabled page skips this block but still gets the "Preview" submenu below.
    if (page->enabled()) {
        menu->addSeparator();
        const bool children = page->countChildren() > 0;
        // With Alt held the item acts on the page with its sub-pages.
        const auto addWithAlternate = [&](const char *key, const char *alternateKey,
                                          void (MyDocument::*act)(QMPage *, bool)) {
            QAction *item = add(QString::fromLatin1(key), localized(key), {});
            // Without sub-pages the alternate title stays unset, so setAlternatesShown passes the
            // item over and its flag reads as false.
            if (children) {
                item->setProperty(kPrimaryTitle, localized(key));
                item->setProperty(kAlternateTitle, localized(alternateKey));
            }
            connect(item, &QAction::triggered, menu, [guard, target, item, act] {
                if (guard && target)
                    ((*guard).*act)(target, item->property(kAlternateShown).toBool());
            });
        };
        addWithAlternate("ExportPage", "ExportPages", &MyDocument::exportPageToDefaultLocation);
        addWithAlternate("PublishPage", "PublishPages", &MyDocument::publishPageToDefaultLocation);
        menu->installEventFilter(this);
        // Alt may already be down when the menu opens, and then no key press arrives to switch the
        // titles. This has to follow the two items, as it only reaches actions already in the
        // menu.
        setAlternatesShown(menu, QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
    }

    menu->addSeparator();
    if (QMenu *preview = htmlHandlersMenu(page, menu)) {
        QAction *item = menu->addMenu(preview);
        item->setText(localized("Preview"));
        item->setObjectName(QStringLiteral("Preview"));
    }
    return menu;
}

QMenu *PageTableView::htmlHandlersMenu(QMPage *page, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("previewMenu"));
    const QPointer<MyDocument> guard(document());
    const QVariant pageValue = QVariant::fromValue(static_cast<QObject *>(page));
    // Expects the item's data to be a map with the page under "page" and the application's URL
    // under "handler"; with no page in it, nothing is previewed.
    const QMHTMLHandleMenu::Action preview = [guard](QAction *item) {
        const QVariantMap chosen = item->data().toMap();
        auto *target = qobject_cast<QMPage *>(chosen.value(QStringLiteral("page")).value<QObject *>());
        const QUrl handler = chosen.value(QStringLiteral("handler")).toUrl();
        if (guard && target)
            guard->previewPageInExternalHandler(target, handler.toLocalFile());
    };
    // Shared by both loops below, so a user's application is left out when an installed one
    // already has its name; the first to come wins.
    QSet<QString> names;
    // One item per name: two desktop files may name the same application.
    const auto addHandler = [&](const QUrl &application) {
        const QString name = platform::Workspace::displayName(application);
        if (name.isEmpty() || names.contains(name))
            return false;
        names.insert(name);
        QMHTMLHandleMenu::addHandlerMenuItem(menu, application, menu, pageValue, preview);
        return true;
    };
    bool any = false;
    // The compound assignment calls addHandler for every application, whereas a short-circuiting
    // "or" would stop after the first one added.
    for (const QUrl &application : QMHTMLHandleMenu::installedHTMLHandlers())
        any |= addHandler(application);
    if (any)
        menu->addSeparator();
    QMHTMLHandleMenu::loadOthersArray();
    any = false;
    // A file that no longer exists is only left out of this menu; its path stays in the stored
    // list.
    for (const QString &path : QMHTMLHandleMenu::othersArray().value_or(QStringList()))
        if (QFileInfo::exists(path))
            any |= addHandler(QUrl::fromLocalFile(path));
    if (any)
        menu->addSeparator();
    QAction *other = menu->addAction(localized("Other"));
    other->setObjectName(QStringLiteral("Other"));
    other->setData(QVariantMap{{QStringLiteral("page"), pageValue}});
    // A new application shows in the next menu; nothing is previewed now.
    connect(other, &QAction::triggered, menu, [] { addOtherHTMLHandler(otherHandlerChooser()()); });
    return menu;
}

void PageTableView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = menuForRow(indexAt(event->pos()));
    if (!menu)
        return;
    // popup() returns at once while the menu is still open, so the menu has to delete itself on
    // closing instead of being deleted here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void PageTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    auto *pages = qobject_cast<PageTreeModel *>(model());
    const QModelIndex index = indexAt(event->position().toPoint());
    QMPage *page = pages ? pages->pageAt(index) : nullptr;
    // The row's icon column (from where its indented row starts) opens the page
    // inspector; further right the name is edited.
    if (page && event->position().x() <= visualRect(index).left() + kIconColumnWidth) {
        if (DocumentWindow *window = DocumentWindow::windowForDocument(document()))
            window->showPageInfoPanel(page, 0);
        // Returning without the base class keeps the same double-click from also starting to edit
        // the name.
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}
