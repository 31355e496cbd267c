/*
 * Copies a document's settings, layout names and pages into one constant object that an export can
 * read while the document goes on changing. The make function does all the reading, and the
 * look-ups after it work from the copied entries and the copied layout table. A page is known by
 * its position in outline order, which indexes both of those, and -1 stands for no page. The one
 * path back to the document is an asset found at a new location, which is reported to the live
 * asset on the main thread.
 */
#include "QMSiteSnapshot.h"

#include "QMDocument.h"
#include "QMPage.h"
#include "QMPageAsset.h"
#include "QMSiteSupport.h"

#include "Platform/Error.h"
#include "Platform/MainThread.h"

#include <QFileInfo>
#include <QUrl>

namespace {

QMPageStylesSnapshot stylesOf(const QMPageStyles *styles)
{
    QMPageStylesSnapshot copy;
    // A page may have no styles object; its copy then keeps the values a new snapshot starts with.
    if (!styles)
        return copy;
    copy.customCSS = styles->customCSS();
    copy.customJavaScript = styles->customJavaScript();
    copy.customHeader = styles->customHeader();
    copy.customSiteTitle = styles->customSiteTitle();
    copy.customSlogan = styles->customSlogan();
    copy.customCopyright = styles->customCopyright();
    copy.useCustomSiteTitle = styles->useCustomSiteTitle();
    copy.useCustomSlogan = styles->useCustomSlogan();
    copy.useCustomCopyright = styles->useCustomCopyright();
    copy.useBackgroundColour = styles->useBackgroundColour();
    copy.backgroundColour = styles->backgroundColour();
    copy.useBackgroundImage = styles->useBackgroundImage();
    copy.repeatBackgroundImageX = styles->repeatbackGroundImageX();
    copy.repeatBackgroundImageY = styles->repeatbackGroundImageY();
    copy.backgroundImage = styles->backgroundImage();
    return copy;
}

// The variations the page's theme gets in the attributes' mode, read without
// storing anything (the live page fills in missing entries; a snapshot must not).
void fillVariations(QMPageSnapshot &entry, const QMPageAttributes &attributes, const QMSiteThemePtr &theme)
{
    entry.styleVariationsMode = attributes.styleVariationsMode();
    std::optional<QVariantMap> styles;
    std::optional<QVariantMap> colours;
    // Both look-ups are finished before anything is derived from them. If either throws, the entry
    // is only marked invalid, its flags and colours stay as they were, and make carries on with
    // the next page.
    try {
        styles = attributes.styleVariationsForMode();
        colours = attributes.colourVariationsForMode();
    } catch (const platform::Exception &) {
        entry.variationModeValid = false;
        return;
    }
    // True only in mode 1, when that mode yields a styles map or the page has stored style
    // variations. With mode 1 and neither present it is false, as it is in any other mode.
    entry.variationsFromSiteDefaults =
        entry.styleVariationsMode == 1 && (styles.has_value() || attributes.styleVariations().has_value());
    if (!theme)
        return;
    const QString title = theme->themeTitle();
    // Variations are stored under the theme's title. Testing with contains lets a stored but empty
    // entry win, so a page with all variations switched off does not fall back to the theme's own
    // enabled ones.
    if (styles && styles->contains(title))
        entry.variationFlags = QMSiteSupport::pathSet(styles->value(title));
    else
        entry.variationFlags = theme->styleVariationEnabledPaths();
    // A title with no stored colours gives an invalid variant, which toMap turns into an empty
    // map.
    if (colours)
        entry.colourVariations = colours->value(title).toMap();
}

}  // namespace

// --- Assets ------------------------------------------------------------------------------------

std::optional<QString> QMPageAssetSnapshot::pathWithResolution() const
{
    if (!path)
        return std::nullopt;
    // The stored path is returned unchanged when the file exists, and also when there is no
    // reference or base path to search with. A returned path is therefore no proof that the file
    // is there.
    if (QFileInfo::exists(*path) || !reference || referencePath.isEmpty())
        return path;
    // This method is const, so the search works on a copy and neither the stored reference nor the
    // stored path is updated. Each later call searches again while the old path stays missing.
    QMFileReference copy = *reference;
    const std::optional<QString> found = copy.resolveRelativeTo(referencePath);
    if (!found)
        return std::nullopt;
    // The live asset is changed only on the main thread. The lambda holds its own copies of the
    // asset handle and the path, so it can run after this snapshot is gone, and it does nothing if
    // the asset has been deleted.
    platform::MainThread::invokeLater([asset = asset, moved = *found] {
        if (const std::shared_ptr<QMPageAsset> live = asset.lock())
            live->setUrl(QUrl::fromLocalFile(moved));
    });
    return found;
}

// --- Pages ---------------------------------------------------------------------------------

QM40Document *QMPageSnapshot::document() const
{
    // Hands out the owning snapshot without its const, as the return type requires. The pointer is
    // not counted, so it is good only while the snapshot lives, and writing through it would alter
    // data that other holders treat as constant.
    return const_cast<QMSiteSnapshot *>(m_owner);
}

// --- The snapshot --------------------------------------------------------------------------

std::shared_ptr<const QMSiteSnapshot> QMSiteSnapshot::make(const QMDocument &document)
{
    std::shared_ptr<QMSiteSnapshot> snapshot(new QMSiteSnapshot);
    const QMDocumentModel &model = document.model();
    const QMSiteLayout &layout = document.siteLayout();
    const QList<QMPagePtr> all = document.allPages();
    // The table and the page list must describe the same outline, because position i is used in
    // both below. The document must not change between these calls.
    snapshot->m_table = document.layoutTable();
    const QMPage *indexPage = document.index();

    Site &site = snapshot->m_site;
    site.uuid = document.UUIDString();
    site.documentPath = document.documentPath();
    site.title = model.siteTitle();
    site.slogan = model.siteSlogan();
    site.copyright = model.siteCopyright();
    site.email = model.siteEmail();
    site.contactText = model.siteContactText();
    site.googleAnalyticsCode = model.siteGoogleAnalyticsCode();
    site.baseURL = document.siteBaseURL();
    site.logoFilename = model.siteLogoFilename();
    site.logoData = model.siteLogoData();
    site.faviconData = model.faviconData();
    site.webClipIconData = model.webClipIconData();
    site.defaultExportDestination = model.siteDefaultExportDestination();
    site.defaultPublishDestination = model.siteDefaultPublishDestination();
    site.imageExportSettings = model.imageExportSettings();
    site.commonFileConsolidationMode = model.commonFileConsolidationMode();
    site.useSiteTitle = model.useSiteTitle();
    site.useSiteCopyright = model.useSiteCopyright();
    site.addCopyrightMailto = model.addCopyrightMailto();
    site.obfuscateSiteEmailAddress = model.obfuscateSiteEmailAddress();
    site.useSiteSlogan = model.useSiteSlogan();
    site.useSiteLogo = model.useSiteLogo();
    site.showBreadcrumbTrail = model.showBreadcrumbTrail();
    site.previewAfterExportRelativeToBaseURL = model.previewAfterExportRelativeToBaseURL();
    site.useFavicon = model.useFavicon();
    site.useWebClipIcon = model.useWebClipIcon();
    site.processPHP = model.processPHP();
    site.theme = document.theme();
    site.siteIndexFilename = document.siteIndexFilename();

    // The folder names come from user defaults, not from the document. Copying them here keeps a
    // preference changed during an export from mixing old and new names.
    Layout &settings = snapshot->m_layout;
    settings.cruftlessLinks = layout.cruftlessLinks();
    settings.directoryIndexFilenames = layout.directoryIndexFilenames();
    settings.pageFilesFolderName = QMSiteLayout::pageFilesFolderName();
    settings.pageImagesFolderName = QMSiteLayout::pageImagesFolderName();
    settings.pageAssetsFolderName = QMSiteLayout::pageAssetsFolderName();
    settings.commonFilesFolderName = QMSiteLayout::commonFilesFolderName();
    settings.commonThemesFilesFolderPath = QMSiteLayout::commonThemesFilesFolderPath();
    settings.commonPluginsFilesFolderPath = QMSiteLayout::commonPluginsFilesFolderPath();
    settings.commonAssetsFolderPath = QMSiteLayout::commonAssetsFolderPath();
    settings.commonImagesFolderPath = QMSiteLayout::commonImagesFolderPath();

    // Sized in full before the loop, because the loop holds a reference to one entry while writing
    // to its parent's, and pageFromUniqueID later hands out addresses of entries. Growing the list
    // afterwards would invalidate them.
    snapshot->m_pages.resize(size_t(all.size()));
    snapshot->m_byID.reserve(all.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QMPage &page = *all[i];
        const QMPageAttributes &attributes = *page.attributes();
        QMPageSnapshot &entry = snapshot->m_pages[size_t(i)];
        entry.m_owner = snapshot.get();
        entry.m_uniqueID = page.uniqueID();
        entry.m_plugin = page.plugin();
        entry.m_imageFormat = attributes.imageFormat();
        entry.m_imageQuality = attributes.imageQuality();
        entry.m_filenameExt = attributes.filenameExt();
        entry.attributeValues = page.attributes()->pageAttributes();
        // When two pages share an ID, the first in outline order keeps it: with the same ID at 3
        // and 7, look-ups give 3.
        if (!snapshot->m_byID.contains(entry.m_uniqueID))
            snapshot->m_byID.insert(entry.m_uniqueID, i);

        entry.index = i;
        entry.parent = page.parent() ? document.layoutIndexOfPage(page.parent()) : -1;
        // Outline order puts a parent before its children, so the parent's entry is already filled
        // in when its depth and enabled state are read here. A top-level page has depth 0, its
        // child 1 and its grandchild 2.
        if (entry.parent >= 0)
            snapshot->m_pages[size_t(entry.parent)].children.append(i);
        else
            snapshot->m_topLevel.append(i);
        entry.hierarchyDepth = entry.parent >= 0 ? snapshot->m_pages[size_t(entry.parent)].hierarchyDepth + 1 : 0;
        // This depth counts the "../" steps from the page up to the site root, unlike
        // hierarchyDepth, which counts levels in the page tree. The two can differ.
        entry.depth = snapshot->m_table.pages()[i].depth;
        entry.isIndex = &page == indexPage;
        if (entry.isIndex)
            snapshot->m_indexPage = i;
        // A plain pointer that does not keep the page alive.
        entry.livePage = all[i].get();

        entry.title = page.title();
        entry.buttonName = page.buttonName();
        entry.type = page.type();
        entry.themeName = page.themeName();
        entry.mostRecentlySelectedStyleName = page.mostRecentlySelectedStyleName();
        entry.theme = page.theme();
        // The parent's value already includes its own ancestors, so one disabled page disables its
        // whole branch, even where a grandchild's own attribute is on.
        entry.enabled = attributes.enabled() && (entry.parent < 0 || snapshot->m_pages[size_t(entry.parent)].enabled);
        entry.hidden = attributes.hidden();
        entry.linkOpensInNewWindow = attributes.linkOpensInNewWindow();
        entry.changed = attributes.changed();
        entry.externalPageURL = page.externalPageURL();
        if (entry.externalPageURL)
            entry.externalPageTarget = page.externalPageTarget();
        entry.manifest = page.manifest();

        entry.filename = attributes.filename();
        entry.filenameNoExt = attributes.filenameNoExt();
        entry.foldername = attributes.foldername();
        entry.foldernameIsAbsolute = entry.foldername.startsWith(QLatin1Char('/'));
        entry.charset = attributes.charset();
        entry.charsetEncoding = attributes.charsetEncoding();
        entry.output = attributes.output();
        entry.outputMode = QMPageAttributes::outputFromOutput(entry.output);
        entry.xmlDecl = attributes.xmlDecl();
        entry.pagePrefix = attributes.pagePrefix();
        entry.pageSuffix = attributes.pageSuffix();
        entry.headersText = attributes.headersText();
        entry.sidebarMode = attributes.sidebarMode();
        entry.sidebar = attributes.sidebar();
        entry.sidebarStyled = attributes.sidebarStyled();
        entry.sidebarTitle = attributes.sidebarTitle();
        // Needs entry.theme, set above, since variations are looked up by the theme's title.
        fillVariations(entry, attributes, entry.theme);
        // The asset itself goes in last, so that pathWithResolution can report a new location to
        // it.
        for (const QMPageAssetPtr &asset : attributes.externalPageAssets())
            entry.assets.append(
                QMPageAssetSnapshot{asset->name(), asset->path(), asset->reference(), asset->referencePath(), asset});
        entry.styles = stylesOf(page.styles().get());
    }
    return snapshot;
}

qsizetype QMSiteSnapshot::pageWithUniqueID(const QString &uniqueID) const
{
    return m_byID.value(uniqueID, -1);
}

// A page linking to itself starts from its bare file name, so "news/today.html" becomes
// "today.html". Every other case, including the index page linking to itself, starts from the path
// below the site root.
QString QMSiteSnapshot::pathToPage(qsizetype target, qsizetype source, qint64 depthCorrection, bool relative,
                                   bool cruftlessLinks) const
{
    if (target < 0 || target >= qsizetype(m_pages.size()))
        return QString();
    const QString &path = target != m_indexPage && target == source ? m_pages[size_t(target)].filename
                                                                     : m_table.pages()[target].rootPath;
    const bool toItselfOrFromIndex = target == source || source == m_indexPage;
    // No levels are climbed for a link to the page itself, from the index page, or from a negative
    // source, which counts as the site root. Otherwise a source at depth 2 passes 2 to finishPath.
    // A source that is not negative must be a valid position.
    const qint64 sourceDepth = !toItselfOrFromIndex && source >= 0 ? m_pages[size_t(source)].depth : 0;
    return QMSiteLayout::finishPath(path, toItselfOrFromIndex, sourceDepth, depthCorrection, relative, cruftlessLinks,
                                    m_layout.directoryIndexFilenames);
}

QString QMSiteSnapshot::pathToPage(qsizetype target, qsizetype source, qint64 depthCorrection, bool relative) const
{
    return pathToPage(target, source, depthCorrection, relative, m_layout.cruftlessLinks);
}

QString QMSiteSnapshot::pathToRootFromPage(qsizetype page) const
{
    return page < 0 || page >= qsizetype(m_pages.size()) ? QString() : QMSiteLayout::pathToRoot(m_pages[size_t(page)].depth);
}

// Gives the page's own name from the table, which may carry the file name as a prefix, rather than
// the plain folder name in the layout settings. A position out of range gives a null string.
QString QMSiteSnapshot::pageFilesFolderName(qsizetype page) const
{
    return page < 0 || page >= m_table.pages().size() ? QString() : m_table.pages()[page].filesFolderName;
}

QString QMSiteSnapshot::pageImagesFolderName(qsizetype page) const
{
    return page < 0 || page >= m_table.pages().size() ? QString() : m_table.pages()[page].imagesFolderName;
}

QString QMSiteSnapshot::pageAssetsFolderName(qsizetype page) const
{
    return page < 0 || page >= m_table.pages().size() ? QString() : m_table.pages()[page].assetsFolderName;
}

bool QMSiteSnapshot::pageOccupiesSharedFolder(qsizetype page) const
{
    return m_table.occupiesSharedFolder(page);
}

qsizetype QMSiteSnapshot::pageFromIndexFilePath(const QString &path, const QString &base) const
{
    // With base "/site", the path "/site/news/a.html" is looked up as "news/a.html". A path
    // outside the base gives -1 without a look-up.
    const std::optional<QString> rest = QMSiteLayout::restOfPath(path, base);
    return rest ? m_table.pageWithRootPath(*rest, m_layout.cruftlessLinks) : -1;
}

// Unlike pageFromIndexFilePath, this also accepts a path under a page's files folder, and it takes
// no account of the cruftless setting.
qsizetype QMSiteSnapshot::pageFromPath(const QString &path, const QString &base) const
{
    const std::optional<QString> rest = QMSiteLayout::restOfPath(path, base);
    return rest ? m_table.pageOwningPath(*rest) : -1;
}

QList<qsizetype> QMSiteSnapshot::folderNameCollisions(qsizetype page) const
{
    return m_table.collisions(page);
}

std::optional<QString> QMSiteSnapshot::fileNameOrSaveToFileName() const
{
    // A document without a path gives no value instead of an empty string.
    if (m_site.documentPath.isEmpty())
        return std::nullopt;
    return m_site.documentPath;
}

// The pointer leads into the snapshot's own list, so the caller must keep the snapshot alive while
// using it and must not modify the entry.
QM40Page *QMSiteSnapshot::pageFromUniqueID(const QString &uniqueID) const
{
    const qsizetype found = pageWithUniqueID(uniqueID);
    return found < 0 ? nullptr : const_cast<QMPageSnapshot *>(&m_pages[size_t(found)]);
}

// The map holds the page IDs under "to" and "from" and the depth correction under "correction"; a
// missing correction counts as 0. An ID that matches no page gives no value.
std::optional<QString> QMSiteSnapshot::pathFromPage(const QVariantMap &fromToCorrection, bool cruftlessLinks) const
{
    const qsizetype to = pageWithUniqueID(fromToCorrection.value(QStringLiteral("to")).toString());
    const qsizetype from = pageWithUniqueID(fromToCorrection.value(QStringLiteral("from")).toString());
    if (to < 0 || from < 0)
        return std::nullopt;
    // Encoding comes last, on the finished relative path, because page look-ups and path building
    // work with unencoded names.
    return QMSiteSupport::percentEncodedPath(
        pathToPage(to, from, fromToCorrection.value(QStringLiteral("correction")).toLongLong(), true, cruftlessLinks));
}

// An unknown ID gives no value, which callers can tell apart from a name.
std::optional<QString> QMSiteSnapshot::pageFilesFolderName(const QString &uniqueID) const
{
    const qsizetype found = pageWithUniqueID(uniqueID);
    if (found < 0)
        return std::nullopt;
    return pageFilesFolderName(found);
}
