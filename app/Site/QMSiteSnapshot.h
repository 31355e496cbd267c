#pragma once
// An immutable copy of what an export, a preview or a publish reads of a site:
// the tree, every page's titles, attributes (with its head block), styles, assets,
// theme and variations, the site settings, the layout settings and folder names,
// and the layout table with every page's exported place.
//
// Made on the main thread in time linear in the site (QMDocument::makeSnapshot);
// afterwards any thread may read it without locks. Pages are addressed by their
// position in outline order. Plug-in instances are shared with the live pages:
// plug-ins answer the export calls themselves.
//
// The snapshot is also the document and the pages the kit sees on the worker:
// QMSiteSnapshot answers QM40Document and each QMPageSnapshot answers QM40Page and
// FHHTMLPageAttributes, so links and files folders resolve without the live model.

#include "QMPageAttributes.h"
#include "QMSiteLayout.h"
#include "QMSiteTheme.h"

#include "FHHTML.h"
#include "QM40Document.h"
#include "QM40Page.h"
#include "QMFileReference.h"
#include "QMPluginProtocol.h"
#include "QMStringUtilities.h"

#include "Platform/AttributedString.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

class QMDocument;
class QMPage;
class QMPageAsset;
class QMSiteSnapshot;

struct QMPageAssetSnapshot {
    QString name;
    std::optional<QString> path;
    std::optional<QMFileReference> reference;
    QString referencePath;
    std::weak_ptr<QMPageAsset> asset;

    // As QMPageAsset::pathWithResolution, without changing the asset here: a file
    // found again through its alias is handed to the live asset on the main thread.
    std::optional<QString> pathWithResolution() const;
};

struct QMPageStylesSnapshot {
    QString customCSS;
    QString customJavaScript;
    QString customHeader;
    QString customSiteTitle;
    QString customSlogan;
    QString customCopyright;
    bool useCustomSiteTitle = false;
    bool useCustomSlogan = false;
    bool useCustomCopyright = false;
    bool useBackgroundColour = false;
    QColor backgroundColour;
    bool useBackgroundImage = false;
    bool repeatBackgroundImageX = false;
    bool repeatBackgroundImageY = false;
    QImage backgroundImage;
};

class QMPageSnapshot : public QM40Page, public FHHTMLPageAttributes {
public:
    // --- What the kit asks -----------------------------------------------------------
    QM40Document *document() const override;
    QString uniqueID() const override { return m_uniqueID; }
    std::shared_ptr<QMPluginProtocol> plugin() const override { return m_plugin; }
    QString pageTitle() const override { return title; }
    QString imageFormat() const override { return m_imageFormat; }
    QString imageQuality() const override { return m_imageQuality; }
    QString filenameExt() const override { return m_filenameExt; }

    // --- Place in the site ------------------------------------------------------------
    qsizetype index = -1;   // position in outline order
    qsizetype parent = -1;  // -1 at the top level
    QList<qsizetype> children;
    qint64 hierarchyDepth = 0;
    qint64 depth = 0;
    bool isIndex = false;
    // The live page: for the main thread only (to store export results).
    QPointer<QMPage> livePage;

    // --- Page -----------------------------------------------------------------------
    QString title;
    QString buttonName;
    QString type;
    QString themeName;
    QString mostRecentlySelectedStyleName;
    QMSiteThemePtr theme;
    bool enabled = true;
    bool hidden = false;
    bool linkOpensInNewWindow = false;
    bool changed = false;
    std::optional<QString> externalPageURL;
    std::optional<QString> externalPageTarget;
    bool isExternalPage() const { return externalPageURL.has_value(); }
    std::optional<QVariantMap> manifest;

    // --- Attributes -------------------------------------------------------------------
    // The whole attribute dictionary, as plug-ins get it among the export parameters.
    QVariantMap attributeValues;
    QString filename;
    QString filenameNoExt;
    QString foldername;
    bool foldernameIsAbsolute = false;
    QString charset;
    QMStringEncoding charsetEncoding = QMStringEncoding::ISOLatin1;
    QString output;
    int outputMode = 0;  // QMPageAttributes::outputFromOutput
    bool xmlDecl = false;
    QString pagePrefix;
    QString pageSuffix;
    QString headersText;
    qint64 sidebarMode = 0;
    QString sidebar;
    platform::AttributedString sidebarStyled;
    QString sidebarTitle;
    qint64 styleVariationsMode = 0;
    // False when the stored mode is neither 0 nor 1 (the variations are then empty).
    bool variationModeValid = true;
    QSet<QString> variationFlags;
    bool variationsFromSiteDefaults = false;
    QVariantMap colourVariations;
    QList<QMPageAssetSnapshot> assets;
    QMPageStylesSnapshot styles;

private:
    friend class QMSiteSnapshot;
    const QMSiteSnapshot *m_owner = nullptr;
    QString m_uniqueID;
    QMPluginPtr m_plugin;
    QString m_imageFormat;
    QString m_imageQuality;
    QString m_filenameExt;
};

class QMSiteSnapshot : public QM40Document {
public:
    struct Site {
        QString uuid;
        QString documentPath;
        QString title;
        QString slogan;
        QString copyright;
        QString email;
        QString contactText;
        QString googleAnalyticsCode;
        QString baseURL;
        QString logoFilename;
        QByteArray logoData;
        QByteArray faviconData;
        QByteArray webClipIconData;
        QString defaultExportDestination;
        QString defaultPublishDestination;
        QVariantMap imageExportSettings;
        qint32 commonFileConsolidationMode = 0;
        bool useSiteTitle = false;
        bool useSiteCopyright = false;
        bool addCopyrightMailto = false;
        bool obfuscateSiteEmailAddress = false;
        bool useSiteSlogan = false;
        bool useSiteLogo = false;
        bool showBreadcrumbTrail = false;
        bool previewAfterExportRelativeToBaseURL = false;
        bool useFavicon = false;
        bool useWebClipIcon = false;
        bool processPHP = false;
        QMSiteThemePtr theme;
        QString siteIndexFilename;
    };
    struct Layout {
        bool cruftlessLinks = false;
        QMDirectoryIndexSet directoryIndexFilenames;
        QString pageFilesFolderName;
        QString pageImagesFolderName;
        QString pageAssetsFolderName;
        QString commonFilesFolderName;
        QString commonThemesFilesFolderPath;
        QString commonPluginsFilesFolderPath;
        QString commonAssetsFolderPath;
        QString commonImagesFolderPath;
    };

    // Main thread.
    static std::shared_ptr<const QMSiteSnapshot> make(const QMDocument &document);

    QMSiteSnapshot(const QMSiteSnapshot &) = delete;
    QMSiteSnapshot &operator=(const QMSiteSnapshot &) = delete;

    const Site &site() const { return m_site; }
    const Layout &layout() const { return m_layout; }
    const std::vector<QMPageSnapshot> &pages() const { return m_pages; }
    const QMPageSnapshot &page(qsizetype index) const { return m_pages[size_t(index)]; }
    const QList<qsizetype> &topLevel() const { return m_topLevel; }
    qsizetype indexPage() const { return m_indexPage; }
    // The first page in outline order with that ID; -1 when none.
    qsizetype pageWithUniqueID(const QString &uniqueID) const;
    const QMLayoutTable &table() const { return m_table; }

    // --- Paths (the site layout's, from the table) ----------------------------------
    QString pathToPage(qsizetype target, qsizetype source, qint64 depthCorrection, bool relative,
                       bool cruftlessLinks) const;
    QString pathToPage(qsizetype target, qsizetype source, qint64 depthCorrection, bool relative) const;
    QString pathToRootFromPage(qsizetype page) const;
    QString pageFilesFolderName(qsizetype page) const;
    QString pageImagesFolderName(qsizetype page) const;
    QString pageAssetsFolderName(qsizetype page) const;
    bool pageOccupiesSharedFolder(qsizetype page) const;
    qsizetype pageFromIndexFilePath(const QString &path, const QString &base) const;
    qsizetype pageFromPath(const QString &path, const QString &base) const;
    QList<qsizetype> folderNameCollisions(qsizetype page) const;

    // --- QM40Document --------------------------------------------------------------
    QWidget *window() const override { return nullptr; }
    QString UUIDString() const override { return m_site.uuid; }
    std::optional<QString> fileNameOrSaveToFileName() const override;
    QM40Page *pageFromUniqueID(const QString &uniqueID) const override;
    std::optional<QString> pathFromPage(const QVariantMap &fromToCorrection, bool cruftlessLinks) const override;
    std::optional<QString> pageFilesFolderName(const QString &uniqueID) const override;
    QString siteTitle() const override { return m_site.title; }
    QString siteBaseURL() const override { return m_site.baseURL; }

private:
    QMSiteSnapshot() = default;

    Site m_site;
    Layout m_layout;
    std::vector<QMPageSnapshot> m_pages;
    QList<qsizetype> m_topLevel;
    qsizetype m_indexPage = -1;
    QHash<QString, qsizetype> m_byID;
    QMLayoutTable m_table;
};
