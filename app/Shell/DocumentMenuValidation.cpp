/*
 * Decides titles and enabled states for tagged menu and toolbar items from a snapshot of the
 * window's state. Menu tags pass two switches: the first answers early for page-dependent items
 * when there are no pages, the second picks the title key and the enabled state. Toolbar tags get
 * only an enabled state. Title keys are returned untranslated, so the caller has to localise them
 * and fill in the argument.
 */
#include "DocumentMenuValidation.h"

#include "Platform/Log.h"

namespace DocumentMenuValidation {

namespace {

Result titled(const char *key, bool enabled)
{
    return Result{QString::fromLatin1(key), QString(), enabled};
}

Result validateMenu(int tag, const State &state, bool standard)
{
    // Without pages these are off and keep their title.
    switch (tag) {
    case 5000:
    case 5002:
    case 5003:
    case 5004:
    case 5007:
    case 7000:
    case 7001:
    case 7002:
    case 7003:
        if (!state.hasPages)
            return Result{QString(), QString(), false};
        break;
    default:
        break;
    }
    switch (tag) {
    case 5000:
        return titled(state.pageInfoVisible ? "HideInfo" : "GetInfo", standard);
    case 5001:
        return titled(state.themesDrawerOpen ? "HideThemes" : "ShowThemes", standard);
    case 5002:
        return titled(state.mediaInspectorVisible ? "HideMediaInspector" : "ShowMediaInspector", standard);
    case 5003:
        // There is no media browser on this platform: it never shows.
        return titled("ShowMediaBrowser", standard);
    case 5004:
        return titled(state.mode == 1 ? "SwitchToEditMode" : "SwitchToPreviewMode", standard);
    case 5005:
        return titled(state.siteSetupVisible ? "HideSiteSetup" : "ShowSiteSetup", standard);
    case 5006:
        return titled(state.snippetsVisible ? "HideSnippets" : "ShowSnippets", standard);
    case 5007:
        return titled(state.mode == 2 ? "HideCode" : "ViewCode", standard);
    case 5008: {
        // The argument is either a real plug-in type or a placeholder key; the caller needs
        // hasSelectedPage to know which of the two it must localise.
        const QString type = state.hasSelectedPage ? state.selectedType : QStringLiteral("NoPluginSelectedNamePlaceholder");
        // Hiding stays possible whatever is selected, while showing needs a selected page with an
        // options view.
        if (state.pageInfoVisible && state.pageSettingsTabShown)
            return Result{QStringLiteral("HidePluginSettingsFormatString"), type, true};
        return Result{QStringLiteral("ShowPluginSettingsFormatString"), type,
                      state.hasSelectedPage && state.selectedHasOptionsView};
    }
    case 7001:
    case 7003:
        // Reached only with pages, because the first switch has already answered otherwise.
        return Result{QString(), QString(), state.someChanged};
    case 7004:
        return Result{QString(), QString(), true};
    default:
        return Result{QString(), QString(), standard};
    }
}

}  // namespace

Result validate(Space space, int tag, const State &state, bool standard)
{
    if (space == Space::Menu)
        return validateMenu(tag, state, standard);
    if (tag >= 6002 && tag <= 6008 && !state.hasPages)
        return Result{QString(), QString(), false};
    return Result{QString(), QString(), standard};
}

bool treeCommandEnabled(const State &state, bool needsPage)
{
    return !state.busy && (!needsPage || state.hasSelectedPage);
}

QUrl visitableWebsiteURL(const QString &baseURL)
{
    const QUrl url(baseURL.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return url;
    platform::warning(QStringLiteral("The published website \"%1\" is not an http or https address; nothing is opened")
                          .arg(baseURL));
    return QUrl();
}

}  // namespace DocumentMenuValidation
