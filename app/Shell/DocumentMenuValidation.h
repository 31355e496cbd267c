#pragma once
// What the Document menu's items and the toolbar's items show and whether they
// are enabled, as one pure function of the item's tag and what the window and its
// document are showing. The window gathers the state when a menu is about to show
// and when the toolbar is refreshed; nothing here reads a widget.
//
// Menu tags: 5000 page info, 5001 themes drawer, 5002 media inspector, 5003 media
// browser, 5004 edit or preview, 5005 site setup, 5006 snippets, 5007 code, 5008
// plug-in settings; 7000 Export All, 7001 Export, 7002 Publish All, 7003 Publish,
// 7004 Publishing Settings. Toolbar tags: 6002 publish, 6003 edit, 6004 preview,
// 6005 code, 6006 page info, 6007 page settings (6008 unused). The two are
// separate spaces: the same number means different items in each.

#include <QString>
#include <QUrl>

namespace DocumentMenuValidation {

enum class Space { Menu, Toolbar };

struct State {
    bool hasPages = false;  // top-level pages
    bool busy = false;      // an export reads the tree
    int mode = 0;           // 0 edit, 1 preview, 2 code
    bool pageInfoVisible = false;
    bool pageSettingsTabShown = false;  // the page info panel's "pageSettings" tab
    bool themesDrawerOpen = false;
    bool mediaInspectorVisible = false;
    bool siteSetupVisible = false;
    bool snippetsVisible = false;
    bool someChanged = false;  // a page is marked changed
    bool hasSelectedPage = false;
    QString selectedType;  // the selected page's plug-in type
    bool selectedHasOptionsView = false;
};

struct Result {
    // Empty: the title is left as it is.
    QString titleKey;
    // The value a format key is filled with ("%1"); empty for plain keys.
    QString titleArgument;
    bool enabled = false;
};

// `standard` is the inherited answer: whether the window handles the item's command.
Result validate(Space space, int tag, const State &state, bool standard);

// Commands that edit the page tree (add, replace, duplicate, remove, make home
// page): off while busy, and those acting on a page need one selected.
bool treeCommandEnabled(const State &state, bool needsPage);

// The address "Visit published website" opens: the base URL when it is an http
// or https address, else none (and a warning line).
QUrl visitableWebsiteURL(const QString &baseURL);

}  // namespace DocumentMenuValidation
