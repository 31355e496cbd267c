// The Document menu, its validation and that of the toolbar, the page commands
// of the window, the page info panel and the page list's bottom bar.

#include "DocumentWindow.h"

#include "PageTableView.h"
#include "PageTreeModel.h"
#include "QMShellImages.h"
#include "QMShellStrings.h"
#include "QMSnippetsWindow.h"

#include "QMThemeManager.h"

#include "Platform/Log.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

using QMShellStrings::localized;
using DocumentMenuValidation::Space;

namespace {

// How an item's command uses the page tree: not at all, as a whole, or on the
// selected page.
enum TreeUse { NoTree = 0, WholeTree = 1, SelectedPage = 2 };
// Dynamic property names: the menu builder writes them on its actions and validateDocumentMenu()
// reads them back. An action without the first reads as 0, which is NoTree, and one without the
// second as an empty slot name.
const char *const kTreeUse = "treeUse";
const char *const kCommandSlot = "commandSlot";

// A format without "%1" still shows the value, appended after a space, and never reaches arg(),
// which would warn about the missing marker. With "Text", "Show %1 Settings" gives "Show Text
// Settings" and "Show" gives "Show Text".
QString filled(const QString &format, const QString &value)
{
    return format.contains(QLatin1String("%1")) ? format.arg(value) : format + QLatin1Char(' ') + value;
}

}  // namespace

// ---- Commands of other parts of the window, by slot name ---------------------------------

bool DocumentWindow::handlesCommand(const char *slot) const
{
    // The meta-object finds methods by full signature, so "performExport" is looked up as
    // "performExport()". A method that needs arguments does not match.
    const QByteArray signature = QByteArray(slot) + "()";
    return metaObject()->indexOfMethod(signature.constData()) >= 0;
}

bool DocumentWindow::sendCommand(const char *slot)
{
    // The bare name is resolved at run time, so a misspelt slot still compiles and shows up only
    // as the warning below. handlesCommand() answers the same question for validation without
    // running anything.
    if (QMetaObject::invokeMethod(this, slot))
        return true;
    platform::warning(QStringLiteral("The window has no command %1").arg(QLatin1String(slot)));
    return false;
}

// ---- The Document menu --------------------------------------------------------------------------

QAction *DocumentWindow::addDocumentCommand(QMenu *menu, const QString &name, int tag, std::function<void()> act)
{
    // The untranslated name serves both as the localisation key and as the object name, so the
    // action can be found in any language, even after validation has changed its text.
    QAction *item = menu->addAction(localized(name));
    item->setObjectName(name);
    // Tag 0 stands for an item without a title rule: nothing is stored, and validation reads the
    // missing data back as 0.
    if (tag)
        item->setData(tag);
    // The document is checked at the moment of triggering, so the callbacks passed in may use
    // m_document without a check of their own. Having the window as context object ends the
    // connection when the window goes.
    connect(item, &QAction::triggered, this, [this, act = std::move(act)] {
        if (m_document)
            act();
    });
    return item;
}

void DocumentWindow::buildDocumentMenu()
{
    QMenu *menu = new QMenu(localized("DocumentMenu"), menuBar());
    menu->setObjectName(QStringLiteral("documentMenu"));
    m_documentMenu = menu;
    // Binds a command by slot name and keeps that name on the action, so that validation can ask
    // whether the slot exists. The lambda holds only the pointer, so the name must outlive the
    // menu; the calls below pass string literals.
    const auto bySlot = [this](QMenu *into, const QString &name, int tag, const char *slot) {
        QAction *item = addDocumentCommand(into, name, tag, [this, slot] { sendCommand(slot); });
        item->setProperty(kCommandSlot, QByteArray(slot));
        return item;
    };
    // Asked anew at each trigger, so a command acts on the page selected then, not on the one
    // selected when the menu was built. It dereferences m_document and relies on the check in
    // addDocumentCommand().
    const auto current = [this] { return m_document->currentlySelectedPage(); };

    bySlot(menu, QStringLiteral("AddPage"), 0, "displayAddPageSheet")->setProperty(kTreeUse, int(WholeTree));
    addDocumentCommand(menu, QStringLiteral("ReplaceThisPage"), 0, [this, current] { showReplacePagePanel(current()); })
        ->setProperty(kTreeUse, int(SelectedPage));
    addDocumentCommand(menu, QStringLiteral("DuplicateThisPage"), 0, [this, current] {
        m_document->duplicatePage(current());
    })->setProperty(kTreeUse, int(SelectedPage));
    addDocumentCommand(menu, QStringLiteral("RemoveThisPage"), 0, [this, current] {
        m_document->removeSelectedPage(current());
    })->setProperty(kTreeUse, int(SelectedPage));
    menu->addSeparator();
    // For the toggling items the name given here is only the starting title; validation swaps in
    // the matching show or hide text by tag.
    addDocumentCommand(menu, QStringLiteral("GetInfo"), 5000, [this] { togglePageInfo(); });
    addDocumentCommand(menu, QStringLiteral("ShowPluginSettingsFormatString"), 5008, [this] { togglePluginSettings(); });
    addDocumentCommand(menu, QStringLiteral("ShowMediaInspector"), 5002, [this] { toggleMediaInspector(); });
    // There is no media browser here: the item does nothing.
    addDocumentCommand(menu, QStringLiteral("ShowMediaBrowser"), 5003, [] {});
    addDocumentCommand(menu, QStringLiteral("ShowSiteSetup"), 5005, [this] { toggleSiteSetup(); });
    addDocumentCommand(menu, QStringLiteral("ShowSnippets"), 5006, [this] { toggleSnippetsWindow(); });
    addDocumentCommand(menu, QStringLiteral("ShowThemes"), 5001, [this] {
        if (m_hooks.showHideThemeDrawer)
            m_hooks.showHideThemeDrawer();
    });
    menu->addSeparator();
    addDocumentCommand(menu, QStringLiteral("SwitchToPreviewMode"), 5004, [this] {
        // Mode 1 is preview, so both edit (0) and code (2) lead to preview, and only preview leads
        // back to edit.
        if (m_document->interfaceMode() == 1)
            m_document->switchToEditMode();
        else
            m_document->switchToPreviewMode();
    });
    addDocumentCommand(menu, QStringLiteral("ViewCode"), 5007, [this] { m_document->switchToCodeMode(); });
    addDocumentCommand(menu, QStringLiteral("RefreshPreview"), 0, [this] {
        if (m_document->interfaceMode() != 1)
            m_document->switchToPreviewMode();
    });
    menu->addSeparator();
    addDocumentCommand(menu, QStringLiteral("MarkAllPagesChanged"), 0, [this] { m_document->markAllPagesAsChanged(true); });
    addDocumentCommand(menu, QStringLiteral("MarkAllPagesUnchanged"), 0,
                       [this] { m_document->markAllPagesAsChanged(false); });
    bySlot(menu, QStringLiteral("NormaliseImages"), 0, "performNormaliseImages");
    menu->addSeparator();
    bySlot(menu, QStringLiteral("ExportAll"), 7000, "performExportAll");
    bySlot(menu, QStringLiteral("Export"), 7001, "performExport");
    menu->addSeparator();
    bySlot(menu, QStringLiteral("PublishAll"), 7002, "performPublishAll");
    bySlot(menu, QStringLiteral("Publish"), 7003, "performPublish");
    bySlot(menu, QStringLiteral("ClearPublishingCache"), 0, "performClearPublishingCache");
    bySlot(menu, QStringLiteral("PublishingSettings"), 7004, "performShowPublishingSettings");
    addDocumentCommand(menu, QStringLiteral("VisitPublishedWebsite"), 0, [this] { visitPublishedWebsite(); });
    // The state is gathered just before the menu opens, so changes made while it is closed need no
    // update of the actions.
    connect(menu, &QMenu::aboutToShow, this, &DocumentWindow::validateDocumentMenu);
}

DocumentMenuValidation::State DocumentWindow::menuState() const
{
    DocumentMenuValidation::State state;
    // Without a document the defaults stand: no pages, not busy, nothing selected.
    if (!m_document)
        return state;
    const MyDocument &document = *m_document;
    state.hasPages = !document.pages().isEmpty();
    state.busy = document.busy();
    state.mode = document.interfaceMode();
    // A hook that is not set counts as false; calling an empty std::function would throw.
    const auto ask = [](const std::function<bool()> &hook) { return hook && hook(); };
    state.pageInfoVisible = ask(m_hooks.pageInfoPanelVisible);
    state.pageSettingsTabShown = ask(m_hooks.pageInfoPanelShowsPageSettings);
    state.themesDrawerOpen = ask(m_hooks.themesDrawerOpen);
    state.mediaInspectorVisible = ask(m_hooks.mediaInspectorVisible);
    state.siteSetupVisible = ask(m_hooks.siteSetupVisible);
    state.snippetsVisible = QMSnippetsWindow::snippetsWindow()->isVisible();
    if (state.hasPages) {
        // The first changed page answers: no list is made.
        for (const QMPagePtr &page : document.allPages()) {
            if (page->attributes()->changed()) {
                state.someChanged = true;
                break;
            }
        }
    }
    if (QMPage *page = document.currentlySelectedPage()) {
        state.hasSelectedPage = true;
        state.selectedType = page->type();
        state.selectedHasOptionsView = page->hasOptionsAndConfigurationView();
    }
    return state;
}

void DocumentWindow::validateDocumentMenu()
{
    const DocumentMenuValidation::State state = menuState();
    for (QAction *item : m_documentMenu->actions()) {
        if (item->isSeparator())
            continue;
        // An item without a slot name calls its member function directly and therefore counts as
        // handled.
        const QByteArray slot = item->property(kCommandSlot).toByteArray();
        bool standard = slot.isEmpty() || handlesCommand(slot.constData());
        // WholeTree only needs a tree that is not busy; SelectedPage needs a selected page as
        // well. The builder sets this property on untagged items, so the result goes straight to
        // setEnabled() below.
        if (const int use = item->property(kTreeUse).toInt())
            standard = standard && DocumentMenuValidation::treeCommandEnabled(state, use == SelectedPage);
        const int tag = item->data().toInt();
        if (!tag) {
            item->setEnabled(standard);
            continue;
        }
        const DocumentMenuValidation::Result result = DocumentMenuValidation::validate(Space::Menu, tag, state, standard);
        if (!result.titleKey.isEmpty()) {
            const QString title = localized(result.titleKey);
            // Without a selected page the type is the placeholder's key.
            const QString argument = state.hasSelectedPage ? result.titleArgument : localized(result.titleArgument);
            // The test looks at the unlocalised argument: plain titles carry none and are shown as
            // they are, and only format titles are filled. With no title key the text stays
            // untouched, so an item switched off for lack of pages keeps its last title.
            item->setText(result.titleArgument.isEmpty() ? title : filled(title, argument));
        }
        item->setEnabled(result.enabled);
    }
}

// Tagged actions go through the same rules as the menu, but in the Toolbar space and with a
// standard answer of true, so for them only the page test can switch an item off. The page list's
// buttons carry no tags here and take their state from the tree rules directly.
void DocumentWindow::validateToolbar()
{
    // Only what the toolbar's items read.
    DocumentMenuValidation::State state;
    if (m_document) {
        state.hasPages = !m_document->pages().isEmpty();
        state.busy = m_document->busy();
        state.hasSelectedPage = m_document->currentlySelectedPage() != nullptr;
    }
    for (QAction *item : std::as_const(m_toolbarItems)) {
        const int tag = item->data().toInt();
        if (tag)
            item->setEnabled(DocumentMenuValidation::validate(Space::Toolbar, tag, state, true).enabled);
    }
    const bool editable = DocumentMenuValidation::treeCommandEnabled(state, false);
    m_addPageButton->setEnabled(editable);
    m_removePageButton->setEnabled(editable && state.hasSelectedPage);
    m_actionButton->setEnabled(!state.busy && state.hasSelectedPage);
}

// ---- Panels ------------------------------------------------------------------------------------------

void DocumentWindow::showPageInfoPanel(QMPage *page, int mode)
{
    // The panel describes a page, so without a document or pages the request is dropped before any
    // mode or selection changes.
    if (!m_document || m_document->pages().isEmpty())
        return;
    // The requested page is selected before the panel opens: edit mode first, then the row, then
    // the document is told. A null page, or one already selected, leaves both mode and selection
    // alone.
    if (page && page != m_document->currentlySelectedPage()) {
        m_document->switchToEditMode();
        selectPage(page);
        m_document->pageTableSelectionDidChange(page);
    }
    // Emitted before the panel hook and regardless of whether one is set, so listeners get the
    // request either way.
    emit m_document->themeInspectorRefreshRequested();
    if (m_hooks.showPageInfoPanel)
        m_hooks.showPageInfoPanel(mode);
}

void DocumentWindow::hidePageInfoPanel()
{
    if (m_hooks.hidePageInfoPanel)
        m_hooks.hidePageInfoPanel();
}

void DocumentWindow::togglePageInfo()
{
    // The panel's own visibility decides, so no separate flag can fall out of step when it is
    // closed some other way.
    if (m_hooks.pageInfoPanelVisible && m_hooks.pageInfoPanelVisible())
        hidePageInfoPanel();
    else
        showPageInfoPanel(m_document->currentlySelectedPage(), 2);
}

void DocumentWindow::togglePluginSettings()
{
    const DocumentMenuValidation::State state = menuState();
    // Hides only when the panel is open on the page settings tab; open on another tab, it is asked
    // to show again with mode 0. DocumentMenuValidation picks the "Hide" title by the same test,
    // so title and action agree.
    if (state.pageInfoVisible && state.pageSettingsTabShown)
        hidePageInfoPanel();
    else
        showPageInfoPanel(m_document->currentlySelectedPage(), 0);
}

void DocumentWindow::toggleMediaInspector()
{
    // Each hook is checked on its own, since one being set says nothing about the others. Without
    // the visibility hook the inspector counts as hidden and the command tries to show it.
    if (m_hooks.mediaInspectorVisible && m_hooks.mediaInspectorVisible()) {
        if (m_hooks.hideMediaInspector)
            m_hooks.hideMediaInspector();
    } else if (m_hooks.showMediaInspector) {
        m_hooks.showMediaInspector();
    }
}

void DocumentWindow::toggleSiteSetup()
{
    if (!(m_hooks.siteSetupVisible && m_hooks.siteSetupVisible())) {
        if (m_hooks.showSiteSetup)
            m_hooks.showSiteSetup();
        return;
    }
    // The ending hook runs first, so the preview is updated only after it has returned.
    if (m_hooks.endSiteSetup)
        m_hooks.endSiteSetup(1);
    // The settings may change what the preview shows.
    if (m_document->interfaceMode() == 1)
        m_document->updateWebView();
}

void DocumentWindow::toggleSnippetsWindow()
{
    QMSnippetsWindow *window = QMSnippetsWindow::snippetsWindow();
    if (window->isVisible()) {
        window->close();
        return;
    }
    // raise() follows because showing a window does not by itself put it above its siblings.
    window->show();
    window->raise();
}

void DocumentWindow::visitPublishedWebsite()
{
    // A refused address comes back as an empty URL and has already been logged, so the warning
    // below is left for a failed launch.
    const QUrl url = DocumentMenuValidation::visitableWebsiteURL(m_document->siteBaseURL());
    if (!url.isEmpty() && !QDesktopServices::openUrl(url))
        platform::warning(QStringLiteral("Could not open %1").arg(url.toString()));
}

// ---- Page commands of the window ------------------------------------------------------------------

void DocumentWindow::showReplacePagePanel(QMPage *page)
{
    // The document has the first say: when it answers false, no sheet follows. Otherwise the sheet
    // is invoked by name with true, whereas the AddPage item invokes the same name without an
    // argument.
    if (!m_document || !m_document->showReplacePagePanel(page))
        return;
    // The add-page sheet follows, replacing the page just selected.
    if (!QMetaObject::invokeMethod(this, "displayAddPageSheet", Q_ARG(bool, true)))
        platform::warning(QStringLiteral("The window has no add-page sheet to replace the page with"));
}

void DocumentWindow::setUpAddPageButtonPopupMenu()
{
    // Clearing first lets this run again to rebuild the menu without doubling its entries.
    m_addPagePopup->clear();
    const QList<QMPlugin> plugins = QMThemeManager::plugins().value_or(QList<QMPlugin>());
    const MyDocument::AddPageMenuEntries entries = MyDocument::addPageMenuEntries(plugins);
    const auto addItem = [this](QMenu *menu, const QMPlugin &record) {
        const QString title = record.name().value_or(QString());
        // A record without a factory yields a null image and still gets its entry, only without an
        // icon. Icons are fitted into 32 by 32 with their proportions kept, so 64 by 32 becomes 32
        // by 16.
        const QImage image = record.factory() ? record.factory()->pluginIcon() : QImage();
        QAction *item = menu->addAction(title);
        if (!image.isNull())
            item->setIcon(QIcon(QPixmap::fromImage(image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
        // The title is captured by value, because the record belongs to a list local to this
        // method that is gone when the item is triggered. The document may be gone by then too,
        // hence the check.
        connect(item, &QAction::triggered, this, [this, title] {
            if (m_document)
                m_document->addPageViaMenu(title);
        });
    };
    for (const QMPlugin &record : entries.ownPlugins)
        addItem(m_addPagePopup, record);
    // Returning here keeps an empty submenu from appearing when there are no third-party plug-ins.
    if (entries.thirdParty.isEmpty())
        return;
    QMenu *others = m_addPagePopup->addMenu(QMShellImages::icon(QStringLiteral("qm4_plugin.icns")),
                                            QStringLiteral("Third Party"));
    others->menuAction()->setObjectName(QStringLiteral("Third Party"));
    for (const QMPlugin &record : entries.thirdParty)
        addItem(others, record);
}

QMenu *DocumentWindow::actionButtonMenu()
{
    // Only the first of the selected rows decides the menu. With nothing selected the result is
    // null, which the caller has to handle.
    const QModelIndexList selected = m_pageTable->selectionModel()->selectedRows(PageTreeModel::NameColumn);
    if (selected.isEmpty())
        return nullptr;
    // The cast is unchecked, so m_pageTable must really be a PageTableView; any other class here
    // would be undefined behaviour.
    return static_cast<PageTableView *>(m_pageTable)->menuForRow(selected.first());
}
