#pragma once
// The menu of applications that can open an HTML file, for choosing the browser
// that previews a page.
//
// The menu is made once per process (main thread) and kept; later requests only
// put their page into the items. Each application's item holds as data the
// dictionary {"handler": the application's file URL, "page": the page} (without
// "page" when none is given); "Other..." holds {"page": the page}, or nothing.
// Actions get the triggered item and find both there; platform::Workspace::openFile
// then starts the chosen application with the page's file.

#include "Platform/Export.h"
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class QObject;

class TESSARINE_EXPORT QMHTMLHandleMenu {
public:
    using Action = std::function<void(QAction *item)>;

    // The process-wide menu: the system's HTML viewers, a separator, the existing
    // applications of the user default "OtherHTMLHandlers", and, when `other` is
    // given, a separator (only after such applications) and "Other...". Actions
    // are called while `target` (when given) lives. `page` is invalid for none.
    static QMenu *htmlHandlersMenu(const QVariant &page, QObject *target, Action preview, Action other = Action());

    // The desktop files of the applications that view HTML, leaving out those on
    // removable volumes.
    static QList<QUrl> installedHTMLHandlers();

    // Appends the item for `application` to `menu`: titled with its display name
    // (no item when that is empty), with its 16 x 16 icon when it has one.
    static void addHandlerMenuItem(QMenu *menu, const QUrl &application, QObject *target, const QVariant &page,
                                   Action preview);

    // The user-added applications (paths of desktop files or executables); none
    // when there is no list.
    static std::optional<QStringList> othersArray();
    static void setOthersArray(const std::optional<QStringList> &others);
    // Replaces the list by the one under "OtherHTMLHandlers" when the user defaults
    // hold one.
    static void loadOthersArray();
    // Writes the list under "OtherHTMLHandlers", or removes the key when there is none.
    static void saveOthersArray();
};
