#pragma once
// One page of a site: it owns the instance of the page plug-in that supplies its
// content, its titles, attributes and styles, its place in the page tree (an
// ordered list of children, a weak link to its parent), the name of its own
// theme, its last published manifest and the results of its last export.
//
// Pages are QObjects owned through QMPagePtr: the tree's top-level list and each
// page's children list hold them; the parent link and the document link are weak.
// A page has no identifier of its own: its unique ID is its plug-in's, and it
// records itself for its plug-in in the plug-in-to-page map.
//
// Changes are announced with the page notifications of QMPageAttributes.h, whose
// object is notificationData(): {"document", "page", "attribute"}, built in that
// order and ending at the first missing value (no document: {}). Key changes are
// also told through keyWillChange/keyDidChange, with the derived keys:
// "tidiedHTML", "untidiedHTML", "untidiedAttributedHTML", "tidiedAttributedHTML"
// follow "errorsAndWarnings" (the last two also their HTML), "theme" and
// "theme.themeTitle" follow "themeName".
//
// Main thread, except the export results, which a worker may write through the
// silent "_" setters (they are guarded). The exporter reads pages through a
// QMSiteSnapshot, never the live page.

#include "QMPageAttributes.h"
#include "QMPageStyles.h"
#include "QMSiteTheme.h"

#include "FHHTML.h"
#include "FHKeyValueUtilities.h"
#include "QM40Page.h"
#include "QMPluginProtocol.h"

#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

class QMDocument;
class QMPage;
class QWidget;
using QMPagePtr = std::shared_ptr<QMPage>;

class QMPage : public QObject,
               public QM40Page,
               public FHHTMLPageAttributes,
               public FHObjectPathing,
               public platform::Archivable {
    Q_OBJECT
    Q_INTERFACES(QM40Page)
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(QString _title READ title)
    Q_PROPERTY(QString buttonName READ buttonName WRITE setButtonName)
    Q_PROPERTY(QString themeName READ themeName WRITE setThemeName)
    Q_PROPERTY(QString type READ type)
    Q_PROPERTY(QVariant plugin READ pluginValue)
    Q_PROPERTY(QObject *attributes READ attributesObject)
    Q_PROPERTY(QObject *document READ documentObject)
    Q_PROPERTY(QVariant errorsAndWarnings READ errorsAndWarningsValue)
    Q_PROPERTY(QString untidiedHTML READ untidiedHTML)
    Q_PROPERTY(QString tidiedHTML READ tidiedHTML)

public:
    ~QMPage() override;

    // A page for a new instance of the class (made with the document when the
    // class can). None when the class makes no instance.
    static QMPagePtr withPluginClass(const QMPluginClass &pluginClass, QMDocument *document);
    // The designated way: none for a none plug-in. The page records itself for the
    // plug-in, takes the document, an empty children list, class-default
    // attributes, an empty manifest, new styles, no own theme and the localised
    // "ThemeDefaultMenuItem" as the last style name.
    static QMPagePtr withPlugin(const QMPluginPtr &plugin, QMDocument *document);
    // A page without plug-in, children list or document: the first step of reading.
    static QMPagePtr emptyPage();
    // The archived form ("title", "plugin", "uniqueID", "manifest", "buttonName",
    // "styles", "themeName", "mostRecentlySelectedStyleName"), decoded on the main
    // thread (the caller waits); no children list, no document.
    static QMPagePtr withCoder(platform::KeyedUnarchiver &coder);

    // --- Plug-in and identity ------------------------------------------------------

    std::shared_ptr<QMPluginProtocol> plugin() const override;
    void setPlugin(const QMPluginPtr &plugin);
    QString uniqueID() const override;
    // Gives the plug-in the ID and tells cached look-ups; the one way to change
    // the ID of a page in a tree.
    void setUniqueID(const QString &uniqueID);
    QM40Document *document() const override;
    QMDocument *siteDocument() const;
    // Stores the document, gives the plug-in its window and the document, gives the
    // attributes the document and refreshes the assets' reference paths.
    void setDocument(QMDocument *document);
    QMPage *realPage() { return this; }
    // The plug-in class's name (the page type shown to the user); "" when none.
    QString type() const;
    QImage icon() const;
    QWidget *view() const;
    bool hasOptionsAndConfigurationView() const;
    void unloadPluginOnDocumentClose();
    // Takes the plug-in's editing view off the screen, when it is on one.
    void removeViewFromScreen();

    // --- Titles and theme ----------------------------------------------------------

    // "" when none.
    QString title() const;
    QString pageTitle() const override { return title(); }
    QVariantList linkAssets() const override;
    // None becomes ""; announces E (without attribute) only when the text changes.
    void setTitle(const QString &title);
    // Null when none.
    QString buttonName() const { return m_buttonName; }
    // Stores any value that is not the one held (equal text held elsewhere counts)
    // and announces E.
    void setButtonName(const QString &buttonName);
    // Null when none.
    QString themeName() const { return m_themeName; }
    // None becomes ""; announces A (without attribute) when the name changes (a
    // stored none differs from "").
    void setThemeName(const QString &themeName);
    bool pageUsesDefaultSiteTheme() const;
    // The installed theme of the page's own name, else the document's site theme.
    QMSiteThemePtr theme() const;
    QString mostRecentlySelectedStyleName() const { return m_mostRecentlySelectedStyleName; }
    void setMostRecentlySelectedStyleName(const QString &name) { m_mostRecentlySelectedStyleName = name; }
    // The enabled variation paths for the page's theme in the attributes' current
    // mode, storing the theme's defaults under its title when missing.
    // `fromSiteDefaults` is set when the answer is the document defaults'.
    // Throws what the attributes throw for an invalid mode.
    QSet<QString> currentVariationsFlags(bool *fromSiteDefaults = nullptr);
    // Colour tag -> "#RRGGBB" for the page's theme in the current mode, made empty
    // when missing.
    QVariantMap currentColourVariations();

    // --- Attributes, styles, assets, manifest ------------------------------------

    QMPageAttributes *attributes() const { return m_attributes.get(); }
    QMPageAttributesPtr sharedAttributes() const { return m_attributes; }
    void setPageAttributes(const QVariantMap &attributes);
    void setPageAttributesFromQMPageAttributes(const QMPageAttributesPtr &attributes);
    QMPageStylesPtr styles() const;
    void setStyles(const QMPageStylesPtr &styles);
    // None when never published (or cleared).
    std::optional<QVariantMap> manifest() const { return m_manifest; }
    void setManifest(const std::optional<QVariantMap> &manifest) { m_manifest = manifest; }
    // {"ExternalAssets": the attributes' assets}.
    QVariantMap pageAssets() const;
    void setPageAssets(const QVariantMap &assets);
    void updateAssetsReferencePath();
    QVariantMap notificationData(const QString &attributeKey) const;

    // --- Tree links ----------------------------------------------------------------

    QMPage *parent() const { return m_parent; }
    void setParent(QMPage *parent);
    // Empty when the page has no children list.
    QList<QMPagePtr> children() const { return m_children.value_or(QList<QMPagePtr>()); }
    bool hasChildrenList() const { return m_children.has_value(); }
    void addChild(const QMPagePtr &page);
    void addChildren(const QList<QMPagePtr> &pages);
    // Removes the page wherever it is in this page's subtree; without
    // `andChildren` its children move to the end of the children it was removed from.
    void removeChild(QMPage *page, bool andChildren);
    // Puts `replacement` at the direct child's position; false when `page` is not one.
    bool replaceChild(const QMPage *page, const QMPagePtr &replacement);
    // Orders the direct children by their saved indexes (stable).
    void sortChildrenBySavedIndex();
    qsizetype countChildren() const { return m_children ? m_children->size() : 0; }
    // -1 when the page is not a direct child.
    qsizetype childIndex(const QMPage *page) const;
    // Moves a direct child to the drop position `index` (counted before the move).
    void setChildIndex(QMPage *page, quint64 index);
    // Every descendant, depth first in outline order; none without a children list.
    std::optional<QList<QMPagePtr>> allChildren() const;
    void appendAllChildren(QList<QMPagePtr> &pages) const;
    QMPage *pageFromUniqueID(const QString &uniqueID);
    bool containsPage(const QMPage *page) const;
    bool isDescendedFrom(const QMPage *page) const;
    bool isIndex() const;
    // The unique IDs from the top-level ancestor down, joined with "/".
    QString position() const;
    qint64 pathDepth() const;
    qint64 depth() const { return pathDepth(); }
    qint64 hierarchyDepth() const;
    qint32 savedIndex() const { return m_savedIndex; }
    void setSavedIndex(qint32 index) { m_savedIndex = index; }
    // A child page (as QObject *) whose unique ID is the component, else the
    // plug-in's answer.
    QVariant objectForPathComponent(const QString &component) const override;

    // --- External pages and enabled state ------------------------------------------

    bool isExternalPage() const;
    std::optional<QString> externalPageURL() const;
    // "self" for a missing or empty target; none without a content URL.
    std::optional<QString> externalPageTarget() const;
    // The page's own Enabled and that of every ancestor.
    bool enabled() const;

    // --- Export results ------------------------------------------------------------

    std::optional<QVariantList> errorsAndWarnings() const;
    void setErrorsAndWarnings(const std::optional<QVariantList> &list);
    void resetErrorsAndWarnings_();
    void resetErrorsAndWarnings();
    void appendErrorsAndWarnings_(const QVariantList &records);
    void appendErrorsAndWarnings(const QVariantList &records);
    QString untidiedHTML() const;
    void setUntidiedHTML_(const QString &html);
    void setUntidiedHTML(const QString &html);
    QString tidiedHTML() const;
    void setTidiedHTML_(const QString &html);
    void setTidiedHTML(const QString &html);
    std::optional<platform::AttributedString> untidiedAttributedHTML() const;
    std::optional<platform::AttributedString> tidiedAttributedHTML() const;

    // --- What the kit reads of a page ----------------------------------------------

    QString imageFormat() const override;
    QString imageQuality() const override;
    QString filenameExt() const override;

    // --- Key-change announcements ----------------------------------------------

    // Tells observers of the key and of the keys derived from it.
    void willChangeValueForKey(const QString &key);
    void didChangeValueForKey(const QString &key);

    QString archiveClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    // Registers "QMPage" and the classes a page's archive holds.
    static void registerArchiving();

signals:
    void keyWillChange(const QString &key);
    void keyDidChange(const QString &key);

private:
    QMPage();
    QVariant pluginValue() const;
    QObject *attributesObject() const { return m_attributes.get(); }
    QObject *documentObject() const;
    QVariant errorsAndWarningsValue() const;
    void postExternalAttributeChanged();
    void postAttributeChanged();
    void recordForPlugin();
    QString result(QString QMPage::*field) const;
    void storeResult(QString QMPage::*field, const QString &html);
    void announceResult(QString QMPage::*field, const QString &key, const QString &html);
    std::optional<platform::AttributedString> attributedResult(QString QMPage::*field) const;
    void adopt(const QMPagePtr &child);

    QPointer<QMDocument> m_document;
    QString m_title;
    QString m_buttonName;
    mutable std::mutex m_pluginMutex;
    QMPluginPtr m_plugin;
    QPointer<QMPage> m_parent;
    std::optional<QList<QMPagePtr>> m_children;
    QMPageStylesPtr m_styles;
    std::optional<QVariantMap> m_manifest;
    QMPageAttributesPtr m_attributes;
    QString m_themeName;
    QString m_mostRecentlySelectedStyleName;
    qint32 m_savedIndex = -1;

    mutable std::mutex m_resultsMutex;
    std::optional<QVariantList> m_errorsAndWarnings;
    QString m_untidiedHTML;
    QString m_tidiedHTML;
};
