// The window's view mode, the reaction to a new current page, the current media
// and the dormant editing map of the preview. The window follows the signals.

#include "MyDocument+Export_p.h"

#include "QMPluginPlaceholder.h"

#include "QMPluginProtocol.h"
#include "QMThemeManager.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

namespace {

constexpr int kEditMode = 0;
constexpr int kPreviewMode = 1;
constexpr int kCodeMode = 2;
constexpr int kSetupMode = 3;

}  // namespace

void MyDocument::setInterfaceMode(int mode)
{
    // The cast folds two range checks into one: -1 wraps to 4294967295 and fails the comparison
    // just as 4 does. A refused mode leaves the current one in place and announces nothing.
    if (unsigned(mode) > unsigned(kSetupMode)) {
        platform::log(QStringLiteral("Unknown selectedItem %1").arg(mode));
        return;
    }
    // Stored before the notification and the signal go out, so a receiver that asks the document
    // already finds the new mode. Setting the current mode again is not filtered and announces it
    // once more.
    m_interfaceMode = mode;
    platform::NotificationCenter::defaultCenter().post(
        kQMDocumentViewDidSwitchTabs, QVariant::fromValue(static_cast<QObject *>(this)),
        {{kQMDocumentViewDidSwitchTabsUserInfoKeyMode, QVariant::fromValue(uint(mode))}});
    emit interfaceModeChanged(mode);
}

void MyDocument::switchToEditMode()
{
    setInterfaceMode(kEditMode);
}

void MyDocument::switchToPreviewMode()
{
    platform::log(QStringLiteral("Load the Site Preview..."));
    updateWebView();
    setInterfaceMode(kPreviewMode);
}

void MyDocument::switchToCodeMode()
{
    FH_ASSERT(m_interfaceMode <= kCodeMode, QStringLiteral("That's unpossible!"));
    // A second call works as a toggle: from preview (1) the first call stores 1 and enters code
    // mode (2), and the next one goes back to 1.
    if (m_interfaceMode == kCodeMode) {
        setInterfaceMode(m_previouslySelectedItem);
        return;
    }
    QMPage *page = currentlySelectedPage();
    // Only a page changed since its last preview is exported for its source. Clearing the flag
    // spares an unchanged page another export when the user returns to code mode.
    if (page && page->attributes()->changedSinceLastPreview()) {
        updateWebView(QMExporterModes::kViewSourceCode);
        page->attributes()->setChangedSinceLastPreview(false);
    }
    // Has to precede setInterfaceMode, which overwrites m_interfaceMode; afterwards the toggle
    // would lead back to code mode itself.
    m_previouslySelectedItem = m_interfaceMode;
    setInterfaceMode(kCodeMode);
}

// Only asks for the panel; m_interfaceMode keeps its value, so the mode underneath stays current.
void MyDocument::switchToSetupMode()
{
    emit setupPanelRequested();
}

void MyDocument::pageTableSelectionDidChange(QMPage *page)
{
    // Selecting the shown page again must not deselect and reselect its plug-in, clear the current
    // media or reload the preview.
    if (page == currentlySelectedPage())
        return;
    const bool hasPages = !pages().isEmpty();
    const bool missingPlugin = page && std::dynamic_pointer_cast<QMPluginPlaceholder>(page->plugin()) != nullptr;
    updatePageInspectorForCurrentPage();
    // The view switch: the old page's plug-in lets go before the new one is shown.
    if (QMPage *old = currentlySelectedPage())
        if (const QMPluginPtr plugin = old->plugin())
            plugin->pluginWasDeselected();
    setCurrentlySelectedPage(hasPages ? page : nullptr);
    emit currentPageChanged(currentlySelectedPage(), hasPages && page, !missingPlugin);
    if (QMPage *current = currentlySelectedPage())
        if (const QMPluginPtr plugin = current->plugin())
            plugin->pluginWasSelected();
    // The current media belonged to the page just left; an invalid variant stands for none.
    setCurrentMedia(QVariant());
    emit errorsPanelRefreshRequested(nullptr);
    emit themeInspectorRefreshRequested();
    if (m_watchCurrentThemeFiles && page)
        watchTheme(page->theme());
    switch (m_interfaceMode) {
    case kPreviewMode:
        updateWebView();
        break;
    case kCodeMode:
        if (page && page->attributes()->changedSinceLastPreview())
            updateWebView();
        break;
    case kSetupMode:
        switchToEditMode();
        break;
    default:
        break;
    }
}

void MyDocument::setCurrentMedia(const QVariant &media)
{
    // Clearing what is already clear emits nothing, but setting valid media emits even when it
    // equals the current one.
    if (!media.isValid() && !m_currentMedia.isValid())
        return;
    m_currentMedia = media;
    emit currentMediaChanged();
}

int MyDocument::pageTableRowHeight()
{
    return platform::UserDefaults::standard().boolForKey(QStringLiteral("BigIconsInSourceList")) ? 36 : 20;
}

// Matches the whole path, so only the text nodes of the two page header headings are editable: the
// path ending in "h1.#text" gives "setSiteTitle:". Other paths give an empty string, which the
// observer of edited content ignores.
QString MyDocument::domPathToSelector(const QString &path)
{
    static const QString header = QStringLiteral("#document.html.body.div(container).div(pageHeader).");
    if (path == header + QStringLiteral("h1.#text"))
        return QStringLiteral("setSiteTitle:");
    if (path == header + QStringLiteral("h2.#text"))
        return QStringLiteral("setSiteSlogan:");
    return QString();
}
