/*
 * Keeps the settings of a page in one map from key to value and puts typed getters and setters
 * over it. Getters supply a fallback for an absent value; most setters go through store, which
 * encloses the change in key-change calls and moves the layout generation for keys that form
 * paths, and then post a notice. Meta fields and assets sit in the map as shared objects that link
 * back to their owner, so copying a whole map copies them and fixupHeadersAndAssets claims the
 * copies. The class defaults and the apply-to-all rows are shared by the process, each under its
 * own mutex; the map itself has no lock.
 */
#include "QMPageAttributes.h"

#include "QMDocument.h"
#include "QMMediaExport.h"
#include "QMMetaField.h"
#include "QMPage.h"
#include "QMPageAsset.h"
#include "QMPageEncodings.h"
#include "QMSiteLayout.h"

#include "Platform/Bundle.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <algorithm>
#include <limits>
#include <mutex>

const QString kQMPageIDKey = QStringLiteral("ID");
const QString kQMPageEnabledKey = QStringLiteral("Enabled");
const QString kQMPageChangedKey = QStringLiteral("Changed");
const QString kQMPageHiddenKey = QStringLiteral("Hidden");
const QString kQMPageFilenameKey = QStringLiteral("Filename");
const QString kQMPageFilenameExtKey = QStringLiteral("FilenameExt");
const QString kQMPageFoldernameKey = QStringLiteral("Foldername");
const QString kQMPageEncodingKey = QStringLiteral("Encoding");
const QString kQMPageOutputKey = QStringLiteral("Output");
const QString kQMPageHeadersKey = QStringLiteral("Headers");
const QString kQMPageSidebarKey = QStringLiteral("Sidebar");
const QString kQMPageSidebarStyledKey = QStringLiteral("SidebarStyled");
const QString kQMPageSidebarTitleKey = QStringLiteral("SidebarTitle");
const QString kQMPageSidebarModeKey = QStringLiteral("SidebarMode");
const QString kQMPageCreditKey = QStringLiteral("Credit");
const QString kQMPageExpiresKey = QStringLiteral("Expires");
const QString kQMPageExpiryQuantityKey = QStringLiteral("ExpiryQuantity");
const QString kQMPageExpiryUnitKey = QStringLiteral("ExpiryUnit");
const QString kQMPageImageFormatKey = QStringLiteral("ImageFormat");
const QString kQMPageImageQualityKey = QStringLiteral("ImageQuality");
const QString kQMPageLinkTargetKey = QStringLiteral("LinkTarget");
const QString kQMPageXMLDeclKey = QStringLiteral("XMLDecl");
const QString kQMPageExternalAssetsKey = QStringLiteral("ExternalAssets");
const QString kQMPageStyleVariationsKey = QStringLiteral("StyleVariations");
const QString kQMPageStyleVariationsModeKey = QStringLiteral("StyleVariationsMode");
const QString kQMPageColourVariationsKey = QStringLiteral("ColourVariations");
const QString kQMPagePagePrefixKey = QStringLiteral("PagePrefix");
const QString kQMPagePageSuffixKey = QStringLiteral("PageSuffix");
const QString kQMPageLastExportedKey = QStringLiteral("LastExported");
const QString kQMPageMetaFieldsKey = QStringLiteral("MetaFields");

const QString kQMPageDefaultOutput = QStringLiteral("Default");
const QString kQMPageTidiedOutput = QStringLiteral("Tidied");
const QString kQMPageOptimisedOutput = QStringLiteral("Optimised");
// The spelling handed out by output and outputs; the map holds the other one, and setOutput and
// output translate between the two.
const QString kQMPageOptimisedOutputIntl = QStringLiteral("Optimized");
const QString kQMPageExpiryMonthsUnit = QStringLiteral("Months");
const QString kQMPageExpiryWeeksUnit = QStringLiteral("Weeks");
const QString kQMPageExpiryDaysUnit = QStringLiteral("Days");
const QString kQMPageExpiryHoursUnit = QStringLiteral("Hours");
const QString kQMPageExpiryMinutesUnit = QStringLiteral("Minutes");
const QString kQMPageImageFormatOriginal = QStringLiteral("Original");
const QString kQMPageImageFormatJPEG = QStringLiteral("JPEG");
const QString kQMPageImageFormatPNG = QStringLiteral("PNG");
const QString kQMPageImageQualityBest = QStringLiteral("Best");
const QString kQMPageImageQualityHigh = QStringLiteral("High");
const QString kQMPageImageQualityMedium = QStringLiteral("Medium");
const QString kQMPageImageQualityLow = QStringLiteral("Low");

const QString kQMPageAttributeDidChangeNotification = QStringLiteral("com.fernhollow.quillmere.page.attribute.changed");
const QString kQMPageExternalAttributeDidChangeNotification =
    QStringLiteral("com.fernhollow.quillmere.page.externalattribute.changed");
const QString kQMPageChangedDidChangeNotification = QStringLiteral("com.fernhollow.quillmere.page.changed.changed");

namespace {

const QString kAttributeEntry = QStringLiteral("attribute");
const QString kDocumentEntry = QStringLiteral("document");
const QString kPageEntry = QStringLiteral("page");
const QString kSelf = QStringLiteral("self");
const QString kExternal = QStringLiteral("external");

// The class-wide defaults, built on first use from any thread.
struct ClassDefaults {
    ClassDefaults();
    std::mutex mutex;
    QVariantMap values;
};

// The mutex is not taken here, so a caller must lock it before touching the values.
ClassDefaults &classDefaults()
{
    static ClassDefaults defaults;
    return defaults;
}

// Keys left out here, such as "Enabled", "Hidden" and "Foldername", are absent from a new page and
// read through the fallback of their getter.
ClassDefaults::ClassDefaults()
{
    // Some values differ from the fallback for an absent key: credit is true here but reads false
    // when missing, and the sidebar mode is 1 here but 0 when missing. A map stored without these
    // keys therefore does not read like a new page.
    values = QVariantMap{
            {kQMPageEncodingKey,
             QMPageEncodings::supportedCharset(QMSiteSupport::localised(QStringLiteral("DefaultEncoding")))},
            {kQMPageOutputKey, kQMPageDefaultOutput},
            {kQMPageCreditKey, true},
            {kQMPageFilenameKey, QString(QLatin1String(""))},
            {kQMPageFilenameExtKey, QStringLiteral("html")},
            {kQMPageHeadersKey, QVariantList()},
            {kQMPageSidebarKey, QString(QLatin1String(""))},
            {kQMPageExpiresKey, false},
            {kQMPageExpiryQuantityKey, qint64(2)},
            {kQMPageExpiryUnitKey, kQMPageExpiryMonthsUnit},
            {kQMPageImageFormatKey, kQMPageImageFormatOriginal},
            {kQMPageImageQualityKey, kQMPageImageQualityHigh},
            {kQMPageExternalAssetsKey, QVariantList()},
            {kQMPageLinkTargetKey, kSelf},
            {kQMPageXMLDeclKey, false},
            {kQMPageSidebarModeKey, qint64(1)},
            {kQMPageStyleVariationsKey, QVariantMap()},
            {kQMPageStyleVariationsModeKey, qint64(0)},
        };
}

// The apply-to-all rows, one list per process.
struct Selection {
    Selection();
    std::mutex mutex;
    QVariantList rows;
};

// As with the class defaults, the rows may be read or changed only while the caller holds the
// mutex.
Selection &selection()
{
    static Selection shared;
    return shared;
}

// The position in the table is the row number that setPageAttributeSelectionRow takes, and the key
// must match the attribute's key exactly, since filterAttributes looks it up. File name and folder
// name start switched off and are filtered out until their rows are enabled.
Selection::Selection()
{
        const struct {
            const char *key;
            const char *name;
            bool enabled;
        } table[] = {
            {"Encoding", "Encoding", true},
            {"Output", "Output Style", true},
            {"Hidden", "Don't Show", true},
            {"XMLDecl", "XML Declaration", true},
            {"Filename", "Filename", false},
            {"Foldername", "Foldername", false},
            {"Headers", "Headers", true},
            {"Sidebar", "HTML Sidebar", true},
            {"SidebarStyled", "Styled Text Sidebar", true},
            {"SidebarTitle", "Sidebar Title", true},
            {"SidebarMode", "Sidebar Mode", true},
            {"Expires", "Expires", true},
            {"ExpiryQuantity", "Expiry Quantity", true},
            {"ExpiryUnit", "Expiry Unit", true},
            {"ImageFormat", "Image Format", true},
            {"ImageQuality", "Image Quality", true},
            {"LinkTarget", "Opens in New Window", true},
            {"Credit", "Credit Quillmere", true},
            {"ExternalAssets", "Page Assets", true},
        };
        for (const auto &row : table)
            rows.append(QMPageAttributes::selectionForPropertyKey(QString::fromLatin1(row.key),
                                                                  QString::fromLatin1(row.name), row.enabled));
}

// The keys page paths are made from: a change moves the layout generation.
bool isLayoutKey(const QString &key)
{
    return key == kQMPageFilenameKey || key == kQMPageFilenameExtKey || key == kQMPageFoldernameKey;
}

// Entries of another class are skipped, and a missing or non-list value gives an empty list. The
// results point to the very objects in the map, so a change made through them changes the stored
// attribute.
template <class T>
QList<std::shared_ptr<T>> objectsOf(const QVariant &list)
{
    QList<std::shared_ptr<T>> objects;
    for (const QVariant &item : list.toList())
        if (auto object = platform::objectFromVariant<T>(item))
            objects.append(object);
    return objects;
}

// The reverse of objectsOf: the list holds the same shared objects, not copies.
template <class T>
QVariantList variantsOf(const QList<std::shared_ptr<T>> &objects)
{
    QVariantList list;
    list.reserve(objects.size());
    for (const auto &object : objects)
        list.append(platform::variantFromObject(object));
    return list;
}

// Qt tells a null string from an empty one; this turns the first into the second, so that the map
// holds a present but empty text.
QString emptyIfNull(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// The refusal to disable the index page has a fixed domain text; the domain of the other errors is
// localised.
platform::Error validationError(int code, const QString &description)
{
    const QString domain = code == kQMValidationIndexPageDisabled ? QStringLiteral("Page Attributes")
                                                                   : QMSiteSupport::localised(QStringLiteral("PageAttributes"));
    return platform::Error::make(domain, code, description);
}

// The address of a site icon: the base URL with one "/" and the file name, or
// "/<name>" without a base URL.
QString iconAddress(const QString &baseURL, const QString &name)
{
    if (baseURL.isEmpty())
        return QLatin1Char('/') + name;
    return baseURL.endsWith(QLatin1Char('/')) ? baseURL + name : baseURL + QLatin1Char('/') + name;
}

}  // namespace

// The page may be null, as it is for a set of defaults. The document is taken from the page once;
// a later change has to arrive through setDocument.
QMPageAttributes::QMPageAttributes(QMPage *page) : m_page(page)
{
    if (page)
        m_document = page->siteDocument();
    m_attributes = defaultPageAttributes();
    fixupHeadersAndAssets();
}

QMPageAttributes::~QMPageAttributes() = default;

// Without a page there is no ID, so filename answers "index.html" for such an object as long as no
// name is stored and foldername answers an empty text.
std::shared_ptr<QMPageAttributes> QMPageAttributes::defaultPageAttributesObject()
{
    return std::make_shared<QMPageAttributes>();
}

// The copy is made while the lock is held, so the values cannot be replaced halfway, and it is
// deep, so that two pages do not share one meta field or asset.
QVariantMap QMPageAttributes::defaultPageAttributes()
{
    ClassDefaults &defaults = classDefaults();
    std::lock_guard lock(defaults.mutex);
    return deepCopy(defaults.values);
}

// Replaces the defaults as a whole: a key missing from the given values is missing for new pages
// too. ID and file name are dropped because they belong to a single page. The copying happens
// before the lock is taken, to hold it briefly.
void QMPageAttributes::setDefaultPageAttributes(const QVariantMap &values)
{
    QVariantMap copy = deepCopy(values);
    copy.remove(kQMPageIDKey);
    copy.remove(kQMPageFilenameKey);
    ClassDefaults &defaults = classDefaults();
    std::lock_guard lock(defaults.mutex);
    defaults.values = copy;
}

QMPage *QMPageAttributes::_page() const
{
    return m_page;
}

void QMPageAttributes::set_page(QMPage *page)
{
    m_page = page;
}

QMDocument *QMPageAttributes::document() const
{
    return m_document;
}

void QMPageAttributes::setDocument(QMDocument *document)
{
    m_document = document;
}

// The empty text for a missing page is what filename, foldername and pageAttributes test for.
QString QMPageAttributes::uniqueID() const
{
    return m_page ? m_page->uniqueID() : QString(QLatin1String(""));
}

// Lists, maps and objects have no text form in QVariant, so for those keys nothing follows the
// equals sign.
QString QMPageAttributes::description() const
{
    QStringList entries;
    for (auto it = m_attributes.constBegin(); it != m_attributes.constEnd(); ++it)
        entries.append(QStringLiteral("%1 = %2").arg(it.key(), it.value().toString()));
    return QStringLiteral("page:%1\ndocument:%2\nchanged since preview:%3\nattributes:%4")
        .arg(m_page ? m_page->title() : QString(),
             m_document ? m_document->UUIDString() : QString(),
             QString::number(m_changedSinceLastPreview ? 1 : 0),
             entries.join(QLatin1String("; ")));
}

// --- The whole dictionary ---------------------------------------------------------

const QVariantMap &QMPageAttributes::pageAttributes()
{
    const QString identifier = uniqueID();
    // The ID belongs to the page, so the map's entry is refreshed just before the map is handed
    // out; without an ID the old entry stays. The insertion is silent, and the caller gets a
    // reference to the live map that later changes show through.
    if (!identifier.isEmpty())
        m_attributes.insert(kQMPageIDKey, identifier);
    return m_attributes;
}

// Takes over a whole new set, dropping keys that are not in it. The deep copy must come before the
// claiming, or the fields and assets of the source would be linked to this object. The method
// posts no attribute notice itself, so telling observers is up to the caller.
void QMPageAttributes::setPageAttributes(const QVariantMap &attributes)
{
    m_attributes = deepCopy(attributes);
    fixupHeadersAndAssets();
    m_changedSinceLastPreview = true;
    // Any of the path keys may have changed with the set, so the generation moves without
    // comparing old and new.
    QMSiteGeneration::layoutChanged();
}

// Merges instead of replacing: keys that are not in the given map keep their values. The
// generation moves once for the whole merge.
void QMPageAttributes::updatePageAttributes(const QVariantMap &attributes)
{
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
        m_attributes.insert(it.key(), deepCopy(it.value()));
    QMSiteGeneration::layoutChanged();
}

// Gives each field and asset its link back to these attributes, through which an asset posts its
// changes. It has to run after the map is filled, because it finds the objects by reading the map.
void QMPageAttributes::fixupHeadersAndAssets()
{
    for (const QMMetaFieldPtr &field : headers())
        field->setAttributes(this);
    for (const QMPageAssetPtr &asset : externalPageAssets())
        asset->setAttributes(this);
}

namespace {

// Meta fields and assets are shared objects; everything else is a value type
// whose copies are already independent.
bool holdsObjects(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<platform::ArchivablePtr>())
        return true;
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        return std::any_of(map.cbegin(), map.cend(), holdsObjects);
    }
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        return std::any_of(list.cbegin(), list.cend(), holdsObjects);
    }
    return false;
}

}  // namespace

// The two overloads call each other, so objects nested in lists and maps are reached at any depth.
QVariant QMPageAttributes::deepCopy(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<platform::ArchivablePtr>()) {
        if (auto field = platform::objectFromVariant<QMMetaField>(value))
            return platform::variantFromObject(field->copy());
        if (auto asset = platform::objectFromVariant<QMPageAsset>(value))
            return platform::variantFromObject(asset->copy());
        // An archivable object that is neither a meta field nor an asset is passed on as it is and
        // stays shared between both maps.
        return value;
    }
    if (value.typeId() == QMetaType::QVariantMap)
        return deepCopy(value.toMap());
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list;
        const QVariantList source = value.toList();
        list.reserve(source.size());
        for (const QVariant &item : source)
            list.append(deepCopy(item));
        return list;
    }
    // Everything else is a value type.
    return value;
}

QVariantMap QMPageAttributes::deepCopy(const QVariantMap &dictionary)
{
    // Plain values are shared: the maps copy themselves on the first change.
    if (!std::any_of(dictionary.cbegin(), dictionary.cend(), holdsObjects))
        return dictionary;
    // One object anywhere inside is enough to rebuild the map. From {"Output": "Default",
    // "Headers": [field]} the copy gets an equal "Output" and a new list with a new field.
    QVariantMap copy;
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
        copy.insert(it.key(), deepCopy(it.value()));
    return copy;
}

// --- Notifications --------------------------------------------------------------

QVariantMap QMPageAttributes::notificationData(const QString &attributeKey) const
{
    QVariantMap data;
    if (attributeKey.isEmpty())
        return data;
    data.insert(kAttributeEntry, attributeKey);
    // The page is added only after the document, so a notice without "document" has no "page"
    // either, even if the page is known.
    if (!m_document)
        return data;
    data.insert(kDocumentEntry, QMSiteSupport::objectValue(m_document));
    if (!m_page)
        return data;
    data.insert(kPageEntry, QMSiteSupport::objectValue(m_page));
    return data;
}

// The general notice. The setters for enabled, hidden, file name, folder name and link target post
// the external one instead, and setChanged has a notification of its own, so an observer must
// subscribe to the right one.
void QMPageAttributes::postAttributeChangedNotification(const QString &attributeKey)
{
    platform::NotificationCenter::defaultCenter().post(kQMPageAttributeDidChangeNotification,
                                                       notificationData(attributeKey));
}

void QMPageAttributes::postExternalAttributeChangedNotification(const QString &attributeKey)
{
    platform::NotificationCenter::defaultCenter().post(kQMPageExternalAttributeDidChangeNotification,
                                                       notificationData(attributeKey));
}

// --- Storage ----------------------------------------------------------------------

QVariant QMPageAttributes::value(const QString &key) const
{
    return m_attributes.value(key);
}

// An absent key gives a null string. The getters for prefix and suffix pass that on, while those
// for the sidebar turn it into an empty text.
QString QMPageAttributes::stringValue(const QString &key) const
{
    return m_attributes.value(key).toString();
}

// The fallback is used both for a missing key and for a key that holds an invalid value.
bool QMPageAttributes::boolValue(const QString &key, bool absent) const
{
    const auto it = m_attributes.constFind(key);
    return it == m_attributes.constEnd() || !it->isValid() ? absent : it->toBool();
}

qint64 QMPageAttributes::integerValue(const QString &key, qint64 absent) const
{
    const auto it = m_attributes.constFind(key);
    return it == m_attributes.constEnd() || !it->isValid() ? absent : it->toLongLong();
}

// The one path by which setters change the map with key observers informed. It neither compares
// with the old value nor posts an attribute notice; both are left to the setter.
void QMPageAttributes::store(const QString &key, const QVariant &newValue)
{
    willChangeValueForKey(key);
    m_attributes.insert(key, newValue);
    // The generation moves before observers hear of the change, so one that works out paths in
    // response already finds the new generation.
    if (isLayoutKey(key))
        QMSiteGeneration::layoutChanged();
    didChangeValueForKey(key);
}

// Used for the page prefix and suffix, from which no path is made, so the layout generation stays
// as it is.
void QMPageAttributes::remove(const QString &key)
{
    willChangeValueForKey(key);
    m_attributes.remove(key);
    didChangeValueForKey(key);
}

bool QMPageAttributes::isIndexPage() const
{
    return m_page && m_page->isIndex();
}

std::optional<QString> QMPageAttributes::overrideExtension() const
{
    // The local shared pointer keeps the plug-in alive during the call, even if the page is given
    // another one meanwhile.
    const QMPluginPtr plugin = m_page ? m_page->plugin() : nullptr;
    return plugin ? plugin->overrideFileExtension() : std::nullopt;
}

// Null without a document; the callers that follow mode 1 test for that.
std::shared_ptr<QMPageAttributes> QMPageAttributes::documentDefaults() const
{
    return m_document ? m_document->defaultPageAttributes() : nullptr;
}

// --- Single attributes ------------------------------------------------------------

bool QMPageAttributes::enabled() const
{
    // Absent means enabled, unlike the other switches, because the built-in defaults carry no
    // "Enabled" entry.
    return boolValue(kQMPageEnabledKey, true);
}

void QMPageAttributes::setEnabled(bool newValue)
{
    if (newValue == enabled())
        return;
    // The test comes after the comparison on purpose of effect: a request to disable an enabled
    // index page gets this far, stores true again and posts, so observers read the unchanged state
    // afresh.
    if (isIndexPage())
        newValue = true;
    store(kQMPageEnabledKey, newValue);
    postExternalAttributeChangedNotification(kQMPageEnabledKey);
}

// Answers the name in effect, not the stored one. With the ID "p3" an empty name gives "p3.html",
// "about" gives "about.html" and "about.php" stays. The plug-in's extension is applied last and so
// wins over the user's; the stored "FilenameExt" is not consulted.
QString QMPageAttributes::filename() const
{
    QString name = stringValue(kQMPageFilenameKey);
    if (name.isEmpty()) {
        const QString identifier = uniqueID();
        name = (identifier.isEmpty() ? QStringLiteral("index") : identifier) + QLatin1String(".html");
    } else if (QMMediaExport::pathExtension(name).isEmpty()) {
        name += QLatin1String(".html");
    }
    if (const std::optional<QString> extension = overrideExtension())
        name = QMMediaExport::adjustImagePath(name, *extension);
    return name;
}

// Works on the stored name and cuts at the first dot, so "notes.en.html" gives "notes". Without a
// stored name the answer is the ID.
QString QMPageAttributes::filenameNoExt() const
{
    const QString name = stringValue(kQMPageFilenameKey);
    if (name.isEmpty())
        return uniqueID();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// Derived from the name in effect, so an extension imposed by the plug-in shows here.
QString QMPageAttributes::filenameExt() const
{
    return emptyIfNull(QMMediaExport::pathExtension(filename()));
}

void QMPageAttributes::setFilename(const QString &name)
{
    const QString newValue = emptyIfNull(name);
    // The comparison is with the name in effect: when "about" is stored, setting "about.html"
    // changes nothing. Setting an empty text drops the user's name and returns to the one made
    // from the ID.
    if (newValue == filename())
        return;
    // The extension is derived from the file name, so its observers need the same before and after
    // calls around the change.
    willChangeValueForKey(QStringLiteral("filenameExt"));
    store(kQMPageFilenameKey, newValue);
    didChangeValueForKey(QStringLiteral("filenameExt"));
    // Observers of the folder name refresh with the file name.
    willChangeValueForKey(QStringLiteral("foldername"));
    didChangeValueForKey(QStringLiteral("foldername"));
    postExternalAttributeChangedNotification(kQMPageFilenameKey);
}

void QMPageAttributes::setFilenameExt(const QString &extension)
{
    store(kQMPageFilenameExtKey, emptyIfNull(extension));
}

// Keeps the stored extension and the file name in step. Since filename answers the name in effect,
// a page that had no name of its own can end up with one stored.
void QMPageAttributes::setTemplateFilenameExt(const QString &extension)
{
    setFilenameExt(extension);
    const QString name = filename();
    if (!name.isEmpty())
        setFilename(QMMediaExport::adjustImagePath(name, extension));
}

QString QMPageAttributes::filenameExtSetBy() const
{
    return QMSiteSupport::localised(overrideExtension() ? QStringLiteral("FilenameExtSetByPlugin")
                                                        : QStringLiteral("FilenameExtSetByFilename"));
}

// The index page has no folder, whatever is stored for it; another page without a stored folder
// name uses its ID.
QString QMPageAttributes::foldername() const
{
    if (isIndexPage())
        return QString(QLatin1String(""));
    const QString name = stringValue(kQMPageFoldernameKey);
    return name.isEmpty() ? uniqueID() : name;
}

void QMPageAttributes::setFoldername(const QString &name)
{
    const QString newValue = emptyIfNull(name);
    // Compared with the folder in effect, so setting the page's own ID while nothing is stored
    // leaves the map untouched. For the index page an empty name is already the current answer.
    if (newValue == foldername())
        return;
    store(kQMPageFoldernameKey, newValue);
    postExternalAttributeChangedNotification(kQMPageFoldernameKey);
}

bool QMPageAttributes::foldernameIsAbsolute() const
{
    return foldername().startsWith(QLatin1Char('/'));
}

QString QMPageAttributes::charset() const
{
    return QMPageEncodings::supportedCharset(stringValue(kQMPageEncodingKey));
}

QMStringEncoding QMPageAttributes::charsetEncoding() const
{
    return QMPageEncodings::stringEncodingForCharset(charset());
}

// The map holds the charset, whereas encoding and setEncoding speak in display names; charset and
// charsetEncoding serve callers that need the technical forms.
QString QMPageAttributes::encoding() const
{
    return QMPageEncodings::displayStringForCharset(charset());
}

void QMPageAttributes::setEncoding(const QString &displayName)
{
    store(kQMPageEncodingKey, QMPageEncodings::charsetForDisplayString(emptyIfNull(displayName)));
    postAttributeChangedNotification(kQMPageEncodingKey);
}

QString QMPageAttributes::output() const
{
    const QString stored = stringValue(kQMPageOutputKey);
    return stored == kQMPageOptimisedOutput ? kQMPageOptimisedOutputIntl : stored;
}

void QMPageAttributes::setOutput(const QString &newOutput)
{
    QString stored = emptyIfNull(newOutput);
    // Both spellings are accepted, and the one from the outputs list is translated back before
    // storing, so saved pages hold a single form.
    if (stored == kQMPageOptimisedOutputIntl)
        stored = kQMPageOptimisedOutput;
    // Whether the output is tidied follows from the stored value, so the derived key is announced
    // around the change.
    willChangeValueForKey(QStringLiteral("outputModeIsTidied"));
    store(kQMPageOutputKey, stored);
    didChangeValueForKey(QStringLiteral("outputModeIsTidied"));
    postAttributeChangedNotification(kQMPageOutputKey);
}

bool QMPageAttributes::outputModeIsTidied() const
{
    return output() == kQMPageTidiedOutput;
}

QList<QMMetaFieldPtr> QMPageAttributes::headers() const
{
    return objectsOf<QMMetaField>(value(kQMPageHeadersKey));
}

// The fields are claimed after store, since fixupHeadersAndAssets reads them back from the map,
// and before the notice, so observers find them linked.
void QMPageAttributes::setHeaders(const QList<QMMetaFieldPtr> &newHeaders)
{
    store(kQMPageHeadersKey, variantsOf(newHeaders));
    fixupHeadersAndAssets();
    postAttributeChangedNotification(kQMPageHeadersKey);
}

QString QMPageAttributes::sidebar() const
{
    return emptyIfNull(stringValue(kQMPageSidebarKey));
}

void QMPageAttributes::setSidebar(const QString &text)
{
    store(kQMPageSidebarKey, emptyIfNull(text));
    postAttributeChangedNotification(kQMPageSidebarKey);
}

// Writes past store: observers of the key hear nothing, while those of the page notice do. Use
// setSidebar when key observers must follow.
void QMPageAttributes::_setSidebar(const QString &text)
{
    m_attributes.insert(kQMPageSidebarKey, emptyIfNull(text));
    postAttributeChangedNotification(kQMPageSidebarKey);
}

platform::AttributedString QMPageAttributes::sidebarStyled() const
{
    // An absent value gives a default-constructed, empty attributed string.
    return value(kQMPageSidebarStyledKey).value<platform::AttributedString>();
}

void QMPageAttributes::setSidebarStyled(const platform::AttributedString &text)
{
    store(kQMPageSidebarStyledKey, QVariant::fromValue(text));
    postAttributeChangedNotification(kQMPageSidebarStyledKey);
}

// The styled counterpart of _setSidebar, with the same silence towards key observers.
void QMPageAttributes::_setSidebarStyled(const platform::AttributedString &text)
{
    m_attributes.insert(kQMPageSidebarStyledKey, QVariant::fromValue(text));
    postAttributeChangedNotification(kQMPageSidebarStyledKey);
}

qint64 QMPageAttributes::sidebarMode() const
{
    return integerValue(kQMPageSidebarModeKey, 0);
}

void QMPageAttributes::setSidebarMode(qint64 mode)
{
    store(kQMPageSidebarModeKey, mode);
    postAttributeChangedNotification(kQMPageSidebarModeKey);
}

QString QMPageAttributes::sidebarTitle() const
{
    return emptyIfNull(stringValue(kQMPageSidebarTitleKey));
}

void QMPageAttributes::setSidebarTitle(const QString &title)
{
    store(kQMPageSidebarTitleKey, emptyIfNull(title));
    postAttributeChangedNotification(kQMPageSidebarTitleKey);
}

bool QMPageAttributes::credit() const
{
    return boolValue(kQMPageCreditKey, false);
}

void QMPageAttributes::setCredit(bool newValue)
{
    store(kQMPageCreditKey, newValue);
    postAttributeChangedNotification(kQMPageCreditKey);
}

bool QMPageAttributes::expires() const
{
    return boolValue(kQMPageExpiresKey, false);
}

void QMPageAttributes::setExpires(bool newValue)
{
    store(kQMPageExpiresKey, newValue);
    postAttributeChangedNotification(kQMPageExpiresKey);
}

qint64 QMPageAttributes::expiryQuantity() const
{
    return integerValue(kQMPageExpiryQuantityKey, 0);
}

void QMPageAttributes::setExpiryQuantity(qint64 quantity)
{
    store(kQMPageExpiryQuantityKey, quantity);
    postAttributeChangedNotification(kQMPageExpiryQuantityKey);
}

QString QMPageAttributes::expiryUnit() const
{
    // Only an absent value becomes months. A stored empty text is returned as it is, and
    // expiryUnitInSeconds then counts it as single seconds.
    const QVariant stored = value(kQMPageExpiryUnitKey);
    return stored.isValid() ? stored.toString() : kQMPageExpiryMonthsUnit;
}

void QMPageAttributes::setExpiryUnit(const QString &unit)
{
    store(kQMPageExpiryUnitKey, emptyIfNull(unit));
    postAttributeChangedNotification(kQMPageExpiryUnitKey);
}

bool QMPageAttributes::changed() const
{
    return boolValue(kQMPageChangedKey, false);
}

// Leaves early when nothing changes, so repeated edits to a page already marked as changed do not
// post again.
void QMPageAttributes::setChanged(bool newValue)
{
    if (newValue == changed())
        return;
    store(kQMPageChangedKey, newValue);
    platform::NotificationCenter::defaultCenter().post(kQMPageChangedDidChangeNotification,
                                                       notificationData(kQMPageChangedKey));
    m_changedSinceLastPreview = true;
}

QDateTime QMPageAttributes::lastExported() const
{
    // The date is invalid for a page that has no stored export date.
    return value(kQMPageLastExportedKey).toDateTime();
}

void QMPageAttributes::setLastExported(const QDateTime &date)
{
    store(kQMPageLastExportedKey, date);
    postAttributeChangedNotification(kQMPageLastExportedKey);
}

bool QMPageAttributes::hidden() const
{
    return boolValue(kQMPageHiddenKey, false);
}

void QMPageAttributes::setHidden(bool newValue)
{
    store(kQMPageHiddenKey, newValue);
    postExternalAttributeChangedNotification(kQMPageHiddenKey);
}

bool QMPageAttributes::xmlDecl() const
{
    return boolValue(kQMPageXMLDeclKey, false);
}

void QMPageAttributes::setXmlDecl(bool newValue)
{
    // Unlike most of the plain switches here, this one stays silent when the value is already the
    // one in effect.
    if (newValue == xmlDecl())
        return;
    store(kQMPageXMLDeclKey, newValue);
    postAttributeChangedNotification(kQMPageXMLDeclKey);
}

QString QMPageAttributes::imageFormat() const
{
    const QVariant stored = value(kQMPageImageFormatKey);
    return stored.isValid() ? stored.toString() : kQMPageImageFormatOriginal;
}

void QMPageAttributes::setImageFormat(const QString &format)
{
    store(kQMPageImageFormatKey, format.isEmpty() ? kQMPageImageFormatOriginal : format);
    postAttributeChangedNotification(kQMPageImageFormatKey);
    // Quality applies to JPEG alone, so observers of that derived answer are told to read it
    // again. The format is already stored by now, so the pair serves as a refresh and does not
    // enclose the change.
    willChangeValueForKey(QStringLiteral("imageFormatSupportsQuality"));
    didChangeValueForKey(QStringLiteral("imageFormatSupportsQuality"));
}

bool QMPageAttributes::imageFormatSupportsQuality() const
{
    return imageFormat() == kQMPageImageFormatJPEG;
}

QString QMPageAttributes::imageQuality() const
{
    const QVariant stored = value(kQMPageImageQualityKey);
    return stored.isValid() ? stored.toString() : kQMPageImageQualityHigh;
}

void QMPageAttributes::setImageQuality(const QString &quality)
{
    // An empty choice is stored as the default quality, so the map does not end up with a blank
    // one.
    store(kQMPageImageQualityKey, quality.isEmpty() ? kQMPageImageQualityHigh : quality);
    postAttributeChangedNotification(kQMPageImageQualityKey);
}

// Any stored target other than "external", including none, means the same window.
bool QMPageAttributes::linkOpensInNewWindow() const
{
    return stringValue(kQMPageLinkTargetKey) == kExternal;
}

void QMPageAttributes::setLinkOpensInNewWindow(bool opens)
{
    store(kQMPageLinkTargetKey, opens ? kExternal : kSelf);
    postExternalAttributeChangedNotification(kQMPageLinkTargetKey);
}

QList<QMPageAssetPtr> QMPageAttributes::externalPageAssets() const
{
    return objectsOf<QMPageAsset>(value(kQMPageExternalAssetsKey));
}

// Stores the list as given. The assets must already be claimed with setAttributes, as insertAssets
// does, for their later changes to be announced.
void QMPageAttributes::setExternalPageAssets(const QList<QMPageAssetPtr> &assets)
{
    store(kQMPageExternalAssetsKey, variantsOf(assets));
    postAttributeChangedNotification(kQMPageExternalAssetsKey);
}

std::optional<QVariantMap> QMPageAttributes::styleVariations() const
{
    // No value at all differs from an empty map: the first means that nothing was ever chosen, the
    // second that the choice is empty.
    const QVariant stored = value(kQMPageStyleVariationsKey);
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return stored.toMap();
}

void QMPageAttributes::setStyleVariations(const QVariantMap &variations)
{
    store(kQMPageStyleVariationsKey, variations);
    postAttributeChangedNotification(kQMPageStyleVariationsKey);
}

qint64 QMPageAttributes::styleVariationsMode() const
{
    return integerValue(kQMPageStyleVariationsModeKey, 0);
}

// The document refreshes its inspector after the mode is stored, so it reads the variations of the
// new mode.
void QMPageAttributes::setStyleVariationsMode(qint64 mode)
{
    store(kQMPageStyleVariationsModeKey, mode);
    if (m_document)
        m_document->updatePageInspectorForCurrentPage();
    postAttributeChangedNotification(kQMPageStyleVariationsModeKey);
}

std::optional<QVariantMap> QMPageAttributes::colourVariations() const
{
    const QVariant stored = value(kQMPageColourVariationsKey);
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return stored.toMap();
}

// Posts no attribute notice, which lets setColourVariations write into the document's defaults and
// then announce the change once, for the page that made it.
void QMPageAttributes::storeColourVariations(const QVariantMap &variations)
{
    store(kQMPageColourVariationsKey, variations);
}

// The mode decides where the colours go: 0 keeps them on this page, 1 writes them to the
// document's defaults, which all pages in mode 1 read. In mode 1 without a document nothing is
// stored. Another mode throws before anything is stored or posted.
void QMPageAttributes::setColourVariations(const QVariantMap &variations)
{
    const qint64 mode = styleVariationsMode();
    if (mode == 0) {
        storeColourVariations(variations);
    } else if (mode == 1) {
        if (const std::shared_ptr<QMPageAttributes> defaults = documentDefaults())
            defaults->storeColourVariations(variations);
    } else {
        throw platform::Exception(
            QStringLiteral("Invalid Colour Variations"),
            QStringLiteral("The page \"%1\" does not have a valid colour variation mode").arg(m_page ? m_page->title() : QString()));
    }
    postAttributeChangedNotification(kQMPageColourVariationsKey);
}

// The reading side of the same rule: mode 0 answers from this page, mode 1 from the document's
// defaults, or none without a document. Callers must be ready for the exception on another mode.
std::optional<QVariantMap> QMPageAttributes::styleVariationsForMode() const
{
    switch (styleVariationsMode()) {
    case 0: return styleVariations();
    case 1: {
        const std::shared_ptr<QMPageAttributes> defaults = documentDefaults();
        return defaults ? defaults->styleVariations() : std::nullopt;
    }
    default:
        throw platform::Exception(
            QStringLiteral("Invalid Style Variations"),
            QStringLiteral("The page \"%1\" does not have a valid style variation mode").arg(m_page ? m_page->title() : QString()));
    }
}

// Goes by the style variation mode as well; there is no separate mode for colours.
std::optional<QVariantMap> QMPageAttributes::colourVariationsForMode() const
{
    switch (styleVariationsMode()) {
    case 0: return colourVariations();
    case 1: {
        const std::shared_ptr<QMPageAttributes> defaults = documentDefaults();
        return defaults ? defaults->colourVariations() : std::nullopt;
    }
    default:
        throw platform::Exception(
            QStringLiteral("Invalid Colour Variations"),
            QStringLiteral("The page \"%1\" does not have a valid colour variation mode").arg(m_page ? m_page->title() : QString()));
    }
}

QString QMPageAttributes::pagePrefix() const
{
    return stringValue(kQMPagePagePrefixKey);
}

void QMPageAttributes::setPagePrefix(const QString &prefix)
{
    // Null takes the entry out of the map, while an empty text is stored as a value, so "no
    // prefix" and "an empty prefix" remain distinct.
    if (prefix.isNull())
        remove(kQMPagePagePrefixKey);
    else
        store(kQMPagePagePrefixKey, prefix);
    postAttributeChangedNotification(kQMPagePagePrefixKey);
}

QString QMPageAttributes::pageSuffix() const
{
    return stringValue(kQMPagePageSuffixKey);
}

void QMPageAttributes::setPageSuffix(const QString &suffix)
{
    // The same distinction as for the prefix.
    if (suffix.isNull())
        remove(kQMPagePageSuffixKey);
    else
        store(kQMPagePageSuffixKey, suffix);
    postAttributeChangedNotification(kQMPagePageSuffixKey);
}

// --- Lists and indexes --------------------------------------------------------------

const QStringList &QMPageAttributes::outputs()
{
    // The order is part of the contract: setOutputIndex picks by position, and outputFromOutput
    // returns the same numbers, 0 for default, 1 for tidied and 2 for optimised.
    static const QStringList list{kQMPageDefaultOutput, kQMPageTidiedOutput, kQMPageOptimisedOutputIntl};
    return list;
}

const QStringList &QMPageAttributes::expiryUnits()
{
    static const QStringList list{kQMPageExpiryMonthsUnit, kQMPageExpiryWeeksUnit, kQMPageExpiryDaysUnit,
                                  kQMPageExpiryHoursUnit, kQMPageExpiryMinutesUnit};
    return list;
}

const QStringList &QMPageAttributes::imageFormats()
{
    static const QStringList list{kQMPageImageFormatOriginal, kQMPageImageFormatJPEG, kQMPageImageFormatPNG};
    return list;
}

const QStringList &QMPageAttributes::imageQualities()
{
    static const QStringList list{kQMPageImageQualityBest, kQMPageImageQualityHigh, kQMPageImageQualityMedium,
                                  kQMPageImageQualityLow};
    return list;
}

const QStringList &QMPageAttributes::encodings()
{
    return QMPageEncodings::availableEncodingDisplayStrings();
}

// Keeps the order and length, so a position in the translated list is valid as an index into the
// original one.
QStringList QMPageAttributes::localisedStringArray(const QStringList &strings)
{
    QStringList localisedStrings;
    for (const QString &string : strings)
        localisedStrings.append(QMSiteSupport::localised(string));
    return localisedStrings;
}

void QMPageAttributes::setOutputIndex(qsizetype index)
{
    // An index outside the list, such as the -1 of an empty selection, leaves the attribute alone.
    // The other index setters do the same.
    if (index >= 0 && index < outputs().size())
        setOutput(outputs()[index]);
}

void QMPageAttributes::setExpiryUnitIndex(qsizetype index)
{
    if (index >= 0 && index < expiryUnits().size())
        setExpiryUnit(expiryUnits()[index]);
}

void QMPageAttributes::setImageFormatIndex(qsizetype index)
{
    if (index >= 0 && index < imageFormats().size())
        setImageFormat(imageFormats()[index]);
}

void QMPageAttributes::setImageQualityIndex(qsizetype index)
{
    if (index >= 0 && index < imageQualities().size())
        setImageQuality(imageQualities()[index]);
}

int QMPageAttributes::outputFromOutput(const QString &name)
{
    if (name == kQMPageDefaultOutput)
        return 0;
    if (name == kQMPageOptimisedOutput || name == kQMPageOptimisedOutputIntl)
        return 2;
    // Tidied is not tested by name; it shares this answer with every unknown text.
    return 1;
}

qint64 QMPageAttributes::expiryUnitInSeconds(const QString &unit)
{
    if (unit == kQMPageExpiryMonthsUnit)
        return 2678400;
    // A month was counted as 31 days, 31 x 86400 = 2678400; a week is 7 x 86400 = 604800.
    if (unit == kQMPageExpiryWeeksUnit)
        return 604800;
    if (unit == kQMPageExpiryDaysUnit)
        return 86400;
    if (unit == kQMPageExpiryHoursUnit)
        return 3600;
    if (unit == kQMPageExpiryMinutesUnit)
        return 60;
    return 1;
}

// Keeps the result between 0 and 2147483648, one more than the largest signed 32-bit number. 2
// months give 5356800; 802 months would give 2148076800 and are cut to 2147483648; a negative
// quantity gives 0.
qint64 QMPageAttributes::maxAgeSeconds(qint64 quantity, const QString &unit)
{
    constexpr qint64 kLongest = std::numeric_limits<qint32>::max();
    qint64 product = 0;
    // The unit is a positive number of seconds, so when the product does not fit 64 bits the sign
    // of the quantity tells in which direction it ran over.
    if (__builtin_mul_overflow(quantity, expiryUnitInSeconds(unit), &product))
        return quantity < 0 ? 0 : kLongest + 1;
    if (product < 0)
        return 0;
    return product > kLongest ? kLongest + 1 : product;
}

// --- Validation -------------------------------------------------------------------

bool QMPageAttributes::validateEnabled(bool &proposal, platform::Error *error) const
{
    if (proposal || !isIndexPage())
        return true;
    // The proposal is corrected as well as refused, so the caller can put the permitted value back
    // into its control.
    proposal = true;
    platform::setError(error, validationError(kQMValidationIndexPageDisabled,
                                              QStringLiteral("You cannot disable the site index page")));
    return false;
}

bool QMPageAttributes::validateFilename(QString &proposal, platform::Error *error) const
{
    if (proposal.isEmpty())
        return true;
    // Completes the proposal in place, "about" to "about.html", before the check, so that the
    // check sees the name with its extension. An empty name was accepted above because filename
    // then falls back to the ID.
    if (QMMediaExport::pathExtension(proposal).isEmpty())
        proposal += QLatin1String(".html");
    if (proposal.contains(QLatin1Char('/')) || !QMStringUtilities::validWebFilename(proposal)) {
        platform::setError(error, validationError(kQMValidationFileNameCharacters,
                                                  QMSiteSupport::localised(QStringLiteral("FileNamesLessThan31Chars"))));
        return false;
    }
    if (const std::optional<QString> extension = overrideExtension())
        proposal = QMMediaExport::adjustImagePath(proposal, *extension);
    return true;
}

bool QMPageAttributes::validateFoldername(QString &proposal, platform::Error *error) const
{
    if (proposal.isEmpty())
        return true;
    // Every component of an absolute name: "/walks/files" would put the page among
    // the files of the page in "walks".
    for (const QString &component : proposal.toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Lower-casing makes the comparison ignore letter case, and the message shows the
        // component in that form. A name without slashes is a single component and is tested here
        // too.
        if (QMSiteLayout::isReservedFolderName(component)) {
            platform::setError(error, validationError(kQMValidationReservedFolderName,
                                                      QStringLiteral("%1'%2' %3")
                                                          .arg(QMSiteSupport::localised(QStringLiteral("TheName")), component,
                                                               QMSiteSupport::localised(QStringLiteral("ReservedFolderName")))));
            return false;
        }
    }
    // A slash is allowed only in an absolute name: "/walks/day" goes on to the checks below,
    // "walks/day" is refused. A lone "/" has no components and is accepted at once.
    if (proposal.contains(QLatin1Char('/'))) {
        if (proposal == QLatin1String("/"))
            return true;
        if (!proposal.startsWith(QLatin1Char('/'))) {
            platform::setError(error, validationError(kQMValidationAbsoluteFolderName,
                                                      QMSiteSupport::localised(QStringLiteral("AbsoluteFolderName"))));
            return false;
        }
    }
    // "." and ".." would place the page outside its folder, or outside the site.
    if (QMSiteLayout::hasDotComponent(proposal) || !QMStringUtilities::validWebFilename(proposal)) {
        platform::setError(error, validationError(kQMValidationFolderNameCharacters,
                                                  QMSiteSupport::localised(QStringLiteral("FolderNameLessThan31Chars"))));
        return false;
    }
    return true;
}

// --- Head block -------------------------------------------------------------------

QString QMPageAttributes::headersText() const
{
    // Builds the block in a fixed order: the page's own fields, charset, robots, generator, expiry
    // and icons. The line end is not added after a field, whose text is used exactly as it comes.
    static const QString kLineEnd = QStringLiteral("\n\t\t");
    QString text;
    bool robots = false;
    for (const QMMetaFieldPtr &field : headers()) {
        text += field->text();
        // A field of that name in any letter case suppresses the standard robots line further
        // down, so the page does not carry two.
        if (field->name().toLower() == QLatin1String("robots"))
            robots = true;
    }
    text += QStringLiteral("<meta http-equiv=\"content-type\" content=\"text/html; charset=%1\" />").arg(charset())
        + kLineEnd;
    if (!robots)
        text += QStringLiteral("<meta name=\"robots\" content=\"all\" />") + kLineEnd;
    if (credit()) {
        text += QStringLiteral("<meta name=\"generator\" content=\"Quillmere\" />") + kLineEnd;
        text += QStringLiteral("<meta name=\"generatorversion\" content=\"%1\" />")
                    .arg(QMSiteSupport::escapedForAttributeKeepingReferences(generatorVersion()))
            + kLineEnd;
    }
    // With the built-in quantity and unit, 2 months, the line reads max-age=5356800.
    if (expires())
        text += QStringLiteral("<meta http-equiv=\"Cache-Control\" content=\"max-age=%1, must-revalidate\" />")
                    .arg(maxAgeSeconds(expiryQuantity(), expiryUnit()))
            + kLineEnd;
    const QString baseURL = m_document ? m_document->siteBaseURL() : QString();
    if (m_document && m_document->useFavicon()) {
        // Escaped because the base URL ends up inside an attribute value. Without a base URL the
        // address is "/favicon.ico".
        const QString icon =
            QMSiteSupport::escapedForAttributeKeepingReferences(iconAddress(baseURL, QStringLiteral("favicon.ico")));
        text += QStringLiteral("<link rel=\"icon\" href=\"%1\" type=\"image/x-icon\" />").arg(icon) + kLineEnd;
        text += QStringLiteral("<link rel=\"shortcut icon\" href=\"%1\" type=\"image/x-icon\" />").arg(icon) + kLineEnd;
    }
    if (m_document && m_document->useWebClipIcon()) {
        const QString icon = QMSiteSupport::escapedForAttributeKeepingReferences(
            iconAddress(baseURL, QStringLiteral("apple-touch-icon.png")));
        text += QStringLiteral("<link rel=\"apple-touch-icon\" href=\"%1\" />").arg(icon) + kLineEnd;
    }
    return text;
}

QString QMPageAttributes::generatorVersion()
{
    static std::mutex mutex;
    static QString found;
    std::lock_guard lock(mutex);
    // Only a version that was found is remembered. After a failure the next call looks again and
    // logs again, and answers "Unknown" until then.
    if (!found.isEmpty())
        return found;
    const QString version = platform::Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    if (version.isEmpty()) {
        platform::log(QStringLiteral("Couldn't locate Quillmere's bundle: %1").arg(platform::Bundle::main().bundlePath()));
        return QStringLiteral("Unknown");
    }
    found = version;
    return found;
}

// --- Apply to all pages -----------------------------------------------------------

QVariantList QMPageAttributes::pageAttributeSelection()
{
    Selection &shared = selection();
    std::lock_guard lock(shared.mutex);
    // Hands out a copy, so editing the result has no effect on the shared rows; changes go through
    // setPageAttributeSelectionRow.
    return shared.rows;
}

void QMPageAttributes::setPageAttributeSelectionRow(qsizetype row, bool enabled)
{
    Selection &shared = selection();
    std::lock_guard lock(shared.mutex);
    // The range is tested under the lock, against the same list that is then changed; a row
    // outside it is ignored.
    if (row < 0 || row >= shared.rows.size())
        return;
    // toMap gives a copy, so the changed entry has to be written back into the list.
    QVariantMap entry = shared.rows[row].toMap();
    entry.insert(QStringLiteral("enabled"), enabled);
    shared.rows[row] = entry;
}

QVariantMap QMPageAttributes::selectionForPropertyKey(const QString &key, const QString &name, bool enabled)
{
    return QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("name"), name}, {QStringLiteral("enabled"), enabled}};
}

// Reduces the map in place and returns that same map. Attributes without a row are dropped like
// those with a disabled one: with "Output" enabled and "Filename" disabled, {"ID", "Output",
// "Filename"} becomes {"Output"}. Enabled keys that the map lacks are not added, so merging the
// result with updatePageAttributes leaves them alone on the receiving page.
QVariantMap &QMPageAttributes::filterAttributes(QVariantMap &attributes, const QVariantList &rows)
{
    QVariantMap kept;
    for (const QVariant &row : rows) {
        const QVariantMap entry = row.toMap();
        const QString key = entry.value(QStringLiteral("key")).toString();
        if (entry.value(QStringLiteral("enabled")).toBool() && attributes.contains(key))
            kept.insert(key, attributes.value(key));
    }
    attributes = kept;
    return attributes;
}
