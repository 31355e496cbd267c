#pragma once
// A page's settings for export, kept as a dictionary of attribute keys: file and
// folder name, character set, output style, the lines of its head block, sidebar,
// picture format and quality, link target, enabled/hidden/changed flags, style
// and colour variations and the page's assets. Typed accessors answer defaults
// for absent keys; validators check names the user types; every setter that the
// table of the original marks announces its change with a page notification
// (object: the notification data below, no user information).
//
// Notification data, built in the order "attribute", "document", "page" and ending
// at the first missing value: attributes without a document carry only
// {"attribute"}, a document's default attributes {"attribute", "document"}.
//
// Stored values: strings, booleans, qint64; "Headers" a QVariantList of
// QMMetaField objects and "ExternalAssets" one of QMPageAsset objects (both as
// platform::variantFromObject values); "StyleVariations" theme title ->
// QSet<QString> of "Group.Member" paths; "ColourVariations" theme title -> {colour
// tag -> "#RRGGBB"}; "SidebarStyled" a platform::AttributedString; "LastExported"
// a QDateTime.
//
// Key changes are also told through keyWillChange/keyDidChange (derived keys
// follow: "filenameExt" with "filename", "outputModeIsTidied" with "output",
// "imageFormatSupportsQuality" after "imageFormat").
//
// Main thread. The class-wide tables are built once, safely from any thread.

#include "QMSiteSupport.h"
#include "QMStringUtilities.h"

#include "Platform/AttributedString.h"
#include "Platform/Error.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

class QMDocument;
class QMMetaField;
class QMPage;
class QMPageAsset;
using QMMetaFieldPtr = std::shared_ptr<QMMetaField>;
using QMPageAssetPtr = std::shared_ptr<QMPageAsset>;

// Attribute keys; each value is the key's name.
extern const QString kQMPageIDKey;                 // "ID"
extern const QString kQMPageEnabledKey;            // "Enabled"
extern const QString kQMPageChangedKey;            // "Changed"
extern const QString kQMPageHiddenKey;             // "Hidden"
extern const QString kQMPageFilenameKey;           // "Filename"
extern const QString kQMPageFilenameExtKey;        // "FilenameExt"
extern const QString kQMPageFoldernameKey;         // "Foldername"
extern const QString kQMPageEncodingKey;           // "Encoding"
extern const QString kQMPageOutputKey;             // "Output"
extern const QString kQMPageHeadersKey;            // "Headers"
extern const QString kQMPageSidebarKey;            // "Sidebar"
extern const QString kQMPageSidebarStyledKey;      // "SidebarStyled"
extern const QString kQMPageSidebarTitleKey;       // "SidebarTitle"
extern const QString kQMPageSidebarModeKey;        // "SidebarMode"
extern const QString kQMPageCreditKey;             // "Credit"
extern const QString kQMPageExpiresKey;            // "Expires"
extern const QString kQMPageExpiryQuantityKey;     // "ExpiryQuantity"
extern const QString kQMPageExpiryUnitKey;         // "ExpiryUnit"
extern const QString kQMPageImageFormatKey;        // "ImageFormat"
extern const QString kQMPageImageQualityKey;       // "ImageQuality"
extern const QString kQMPageLinkTargetKey;         // "LinkTarget"
extern const QString kQMPageXMLDeclKey;            // "XMLDecl"
extern const QString kQMPageExternalAssetsKey;     // "ExternalAssets"
extern const QString kQMPageStyleVariationsKey;    // "StyleVariations"
extern const QString kQMPageStyleVariationsModeKey;  // "StyleVariationsMode"
extern const QString kQMPageColourVariationsKey;   // "ColourVariations"
extern const QString kQMPagePagePrefixKey;         // "PagePrefix"
extern const QString kQMPagePageSuffixKey;         // "PageSuffix"
extern const QString kQMPageLastExportedKey;       // "LastExported"
extern const QString kQMPageMetaFieldsKey;         // "MetaFields" (notices only)

// Option values.
extern const QString kQMPageDefaultOutput;         // "Default"
extern const QString kQMPageTidiedOutput;          // "Tidied"
extern const QString kQMPageOptimisedOutput;       // "Optimised"
extern const QString kQMPageOptimisedOutputIntl;   // "Optimized"
extern const QString kQMPageExpiryMonthsUnit;      // "Months"
extern const QString kQMPageExpiryWeeksUnit;       // "Weeks"
extern const QString kQMPageExpiryDaysUnit;        // "Days"
extern const QString kQMPageExpiryHoursUnit;       // "Hours"
extern const QString kQMPageExpiryMinutesUnit;     // "Minutes"
extern const QString kQMPageImageFormatOriginal;   // "Original"
extern const QString kQMPageImageFormatJPEG;       // "JPEG"
extern const QString kQMPageImageFormatPNG;        // "PNG"
extern const QString kQMPageImageQualityBest;      // "Best"
extern const QString kQMPageImageQualityHigh;      // "High"
extern const QString kQMPageImageQualityMedium;    // "Medium"
extern const QString kQMPageImageQualityLow;       // "Low"

// Page notifications.
extern const QString kQMPageAttributeDidChangeNotification;          // "com.fernhollow.quillmere.page.attribute.changed"
extern const QString kQMPageExternalAttributeDidChangeNotification;  // "com.fernhollow.quillmere.page.externalattribute.changed"
extern const QString kQMPageChangedDidChangeNotification;            // "com.fernhollow.quillmere.page.changed.changed"

// Validation error codes.
enum QMPageAttributesValidationError {
    kQMValidationIndexPageDisabled = 1,
    kQMValidationFolderNameCharacters = 2,
    kQMValidationReservedFolderName = 3,
    kQMValidationFileNameCharacters = 4,
    kQMValidationAbsoluteFolderName = 5,
};

class QMPageAttributes : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled)
    Q_PROPERTY(QString filename READ filename WRITE setFilename)
    Q_PROPERTY(QString filenameNoExt READ filenameNoExt)
    Q_PROPERTY(QString filenameExt READ filenameExt WRITE setFilenameExt)
    Q_PROPERTY(QString foldername READ foldername WRITE setFoldername)
    Q_PROPERTY(QString charset READ charset)
    Q_PROPERTY(QString encoding READ encoding WRITE setEncoding)
    Q_PROPERTY(QString output READ output WRITE setOutput)
    Q_PROPERTY(QString sidebar READ sidebar WRITE setSidebar)
    Q_PROPERTY(QString sidebarTitle READ sidebarTitle WRITE setSidebarTitle)
    Q_PROPERTY(qint64 sidebarMode READ sidebarMode WRITE setSidebarMode)
    Q_PROPERTY(bool credit READ credit WRITE setCredit)
    Q_PROPERTY(bool expires READ expires WRITE setExpires)
    Q_PROPERTY(qint64 expiryQuantity READ expiryQuantity WRITE setExpiryQuantity)
    Q_PROPERTY(QString expiryUnit READ expiryUnit WRITE setExpiryUnit)
    Q_PROPERTY(bool changed READ changed WRITE setChanged)
    Q_PROPERTY(bool hidden READ hidden WRITE setHidden)
    Q_PROPERTY(bool xmlDecl READ xmlDecl WRITE setXmlDecl)
    Q_PROPERTY(QString imageFormat READ imageFormat WRITE setImageFormat)
    Q_PROPERTY(bool imageFormatSupportsQuality READ imageFormatSupportsQuality)
    Q_PROPERTY(QString imageQuality READ imageQuality WRITE setImageQuality)
    Q_PROPERTY(bool linkOpensInNewWindow READ linkOpensInNewWindow WRITE setLinkOpensInNewWindow)
    Q_PROPERTY(qint64 styleVariationsMode READ styleVariationsMode WRITE setStyleVariationsMode)

public:
    // The class defaults (a fresh deep copy), the preview flag set; the document
    // taken from the page when one is given.
    explicit QMPageAttributes(QMPage *page = nullptr);
    ~QMPageAttributes() override;

    // --- Class-wide defaults -----------------------------------------------------

    // New attributes without a page: a document's default page attributes.
    static std::shared_ptr<QMPageAttributes> defaultPageAttributesObject();
    // A deep copy of the class-wide default dictionary.
    static QVariantMap defaultPageAttributes();
    // Replaces the class-wide defaults by a copy without "ID" and "Filename".
    static void setDefaultPageAttributes(const QVariantMap &defaults);

    QMPage *_page() const;
    void set_page(QMPage *page);
    QMDocument *document() const;
    void setDocument(QMDocument *document);
    // The page's unique ID; empty without a page.
    QString uniqueID() const;
    QString description() const;

    // --- The whole dictionary ----------------------------------------------------

    // The live dictionary, after storing a non-empty unique ID under "ID".
    const QVariantMap &pageAttributes();
    // A deep copy of `attributes` (new meta fields and assets, claimed), the preview
    // flag set. Posts nothing.
    void setPageAttributes(const QVariantMap &attributes);
    // Copies of the given keys' values replace those stored; other keys stay.
    // Meta fields and assets are copied without owner. Posts nothing.
    void updatePageAttributes(const QVariantMap &attributes);
    // Claims every meta field in "Headers" and every asset in "ExternalAssets".
    void fixupHeadersAndAssets();
    // The stored value of one key (invalid when absent).
    QVariant storedValue(const QString &key) const { return m_attributes.value(key); }
    // A copy whose meta fields and assets are new objects without owner.
    static QVariant deepCopy(const QVariant &value);
    static QVariantMap deepCopy(const QVariantMap &dictionary);

    // --- Notifications -----------------------------------------------------------

    QVariantMap notificationData(const QString &attributeKey) const;
    void postAttributeChangedNotification(const QString &attributeKey);
    void postExternalAttributeChangedNotification(const QString &attributeKey);

    // --- Single attributes -------------------------------------------------------

    bool enabled() const;
    // Nothing when equal; the document's index page stays enabled. Announces E "Enabled".
    void setEnabled(bool enabled);
    void setEnabledYES() { setEnabled(true); }

    // "Filename"; empty: the unique ID (or "index") with ".html"; no extension:
    // ".html" appended; a plug-in's overrideFileExtension() replaces the extension.
    QString filename() const;
    // "Filename" up to its first "."; the unique ID when there is none.
    QString filenameNoExt() const;
    QString filenameExt() const;
    void setFilename(const QString &filename);
    void setFilenameExt(const QString &extension);
    QString templateFilenameExt() const { return filenameExt(); }
    void setTemplateFilenameExt(const QString &extension);
    QString filenameExtSetBy() const;

    // "" for the index page; else "Foldername" when not empty; else the unique ID.
    QString foldername() const;
    void setFoldername(const QString &foldername);
    bool foldernameIsAbsolute() const;

    QString charset() const;
    QMStringEncoding charsetEncoding() const;
    QString encoding() const;
    void setEncoding(const QString &displayName);

    // "Default", "Tidied" or "Optimized" (the stored "Optimised" as shown).
    QString output() const;
    void setOutput(const QString &output);
    bool outputModeIsTidied() const;

    QList<QMMetaFieldPtr> headers() const;
    void setHeaders(const QList<QMMetaFieldPtr> &headers);

    QString sidebar() const;
    void setSidebar(const QString &sidebar);
    void _setSidebar(const QString &sidebar);
    platform::AttributedString sidebarStyled() const;
    void setSidebarStyled(const platform::AttributedString &sidebar);
    void _setSidebarStyled(const platform::AttributedString &sidebar);
    qint64 sidebarMode() const;
    void setSidebarMode(qint64 mode);
    QString sidebarTitle() const;
    void setSidebarTitle(const QString &title);

    bool credit() const;
    void setCredit(bool credit);
    bool expires() const;
    void setExpires(bool expires);
    qint64 expiryQuantity() const;
    void setExpiryQuantity(qint64 quantity);
    QString expiryUnit() const;
    void setExpiryUnit(const QString &unit);

    bool changed() const;
    // Nothing when equal; else stores, posts kQMPageChangedDidChangeNotification
    // ("Changed") and sets the preview flag.
    void setChanged(bool changed);
    bool changedSinceLastPreview() const { return m_changedSinceLastPreview; }
    void setChangedSinceLastPreview(bool changed) { m_changedSinceLastPreview = changed; }
    QDateTime lastExported() const;
    void setLastExported(const QDateTime &date);
    bool hidden() const;
    void setHidden(bool hidden);
    // The stored "XMLDecl" (absent: false).
    bool xmlDecl() const;
    void setXmlDecl(bool xmlDecl);

    QString imageFormat() const;
    void setImageFormat(const QString &format);
    bool imageFormatSupportsQuality() const;
    QString imageQuality() const;
    void setImageQuality(const QString &quality);
    bool linkOpensInNewWindow() const;
    void setLinkOpensInNewWindow(bool opens);

    QList<QMPageAssetPtr> externalPageAssets() const;
    void setExternalPageAssets(const QList<QMPageAssetPtr> &assets);

    // Theme title -> enabled variation paths; none when absent.
    std::optional<QVariantMap> styleVariations() const;
    void setStyleVariations(const QVariantMap &variations);
    qint64 styleVariationsMode() const;
    void setStyleVariationsMode(qint64 mode);
    // Theme title -> {tag -> colour}; none when absent.
    std::optional<QVariantMap> colourVariations() const;
    // Stores where the mode says: here in mode 0, in the document's default
    // attributes in mode 1; another mode throws "Invalid Colour Variations".
    void setColourVariations(const QVariantMap &variations);
    // Replace the stored dictionaries without announcing (a page filling in its
    // theme's defaults, as changing the dictionary in place did).
    void replaceStyleVariations(const QVariantMap &variations) { m_attributes.insert(kQMPageStyleVariationsKey, variations); }
    void replaceColourVariations(const QVariantMap &variations) { m_attributes.insert(kQMPageColourVariationsKey, variations); }
    // The page's own (mode 0) or the document defaults' (mode 1) dictionaries;
    // another mode throws "Invalid Style Variations" / "Invalid Colour Variations".
    std::optional<QVariantMap> styleVariationsForMode() const;
    std::optional<QVariantMap> colourVariationsForMode() const;

    // Null when absent; a null value removes the key.
    QString pagePrefix() const;
    void setPagePrefix(const QString &prefix);
    QString pageSuffix() const;
    void setPageSuffix(const QString &suffix);

    // --- Lists and indexes for the inspector -------------------------------------

    static const QStringList &outputs();
    static const QStringList &expiryUnits();
    static const QStringList &imageFormats();
    static const QStringList &imageQualities();
    static const QStringList &encodings();
    static QStringList localisedStringArray(const QStringList &strings);
    qsizetype outputIndex() const { return outputs().indexOf(output()); }
    void setOutputIndex(qsizetype index);
    qsizetype expiryUnitIndex() const { return expiryUnits().indexOf(expiryUnit()); }
    void setExpiryUnitIndex(qsizetype index);
    qsizetype imageFormatIndex() const { return imageFormats().indexOf(imageFormat()); }
    void setImageFormatIndex(qsizetype index);
    qsizetype imageQualityIndex() const { return imageQualities().indexOf(imageQuality()); }
    void setImageQualityIndex(qsizetype index);

    // "Default" 0, "Tidied" 1, "Optimised"/"Optimized" 2, anything else 1.
    static int outputFromOutput(const QString &output);
    // "Months" 2678400, "Weeks" 604800, "Days" 86400, "Hours" 3600, "Minutes" 60, else 1.
    static qint64 expiryUnitInSeconds(const QString &unit);
    // The number written for max-age: quantity times unit, in 64 bits; above
    // 2147483647 it is 2147483648 (an expiry too long to count, never a past one),
    // below 0 it is 0.
    static qint64 maxAgeSeconds(qint64 quantity, const QString &unit);

    // --- Validation (the proposal may be replaced in place) ----------------------

    bool validateEnabled(bool &proposal, platform::Error *error) const;
    bool validateFilename(QString &proposal, platform::Error *error) const;
    bool validateFoldername(QString &proposal, platform::Error *error) const;

    // --- Head block --------------------------------------------------------------

    QString headersText() const;
    // The application's "CFBundleVersion"; "Unknown" (and a log line) while the
    // bundle cannot be found.
    static QString generatorVersion();

    // --- Apply to all pages ------------------------------------------------------

    // Rows {"key", "name", "enabled"}; one list per process, ticks kept.
    static QVariantList pageAttributeSelection();
    static void setPageAttributeSelectionRow(qsizetype row, bool enabled);
    static QVariantMap selectionForPropertyKey(const QString &key, const QString &name, bool enabled);
    // Keeps only the keys of ticked rows that the dictionary holds; answers it.
    static QVariantMap &filterAttributes(QVariantMap &attributes, const QVariantList &selection);

    // Key-change announcements (see the file comment).
    void willChangeValueForKey(const QString &key) { emit keyWillChange(key); }
    void didChangeValueForKey(const QString &key) { emit keyDidChange(key); }

signals:
    void keyWillChange(const QString &key);
    void keyDidChange(const QString &key);

private:
    QVariant value(const QString &key) const;
    QString stringValue(const QString &key) const;
    bool boolValue(const QString &key, bool absent) const;
    qint64 integerValue(const QString &key, qint64 absent) const;
    // Stores when there is a dictionary, announcing the key to observers.
    void store(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool isIndexPage() const;
    std::optional<QString> overrideExtension() const;
    std::shared_ptr<QMPageAttributes> documentDefaults() const;
    void storeColourVariations(const QVariantMap &variations);

    QVariantMap m_attributes;
    QPointer<QMPage> m_page;
    QPointer<QMDocument> m_document;
    bool m_changedSinceLastPreview = true;
};

using QMPageAttributesPtr = std::shared_ptr<QMPageAttributes>;

