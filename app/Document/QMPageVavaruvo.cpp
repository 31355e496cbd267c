/*
 * Turns a page with its attributes, styles, plug-in and child pages into a tree of typed
 * vavaruvos, and a stored page back into an object. Writing recurses through vavaruvoForPage,
 * while one write context carries the temporary files and the last error. Reading has two steps:
 * readStoredPage collects dictionaries and bytes, then createPage builds the page from them, with
 * the child pages handed back still unread. A plug-in that cannot be made becomes a placeholder
 * that holds the stored data, so that a later save can write it out again.
 */
#include "QMPageVavaruvo.h"

#include "QMDocument.h"
#include "QMMetaField.h"
#include "QMPageAsset.h"
#include "QMKeyedUnarchiverDelegate.h"
#include "QMPluginPlaceholder.h"
#include "QMSiteSupport.h"

#include "FHHTMLColor.h"
#include "FHTemporaryFilenames.h"
#include "QMAlert.h"
#include "QMStringUtilities.h"
#include "QMStyledText.h"

#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/TypedStream.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <functional>

namespace {

const QString kPageType = QStringLiteral("Page");
const QString kPagesType = QStringLiteral("Pages");
const QString kPageAttributesType = QStringLiteral("Page Attributes");

// A stored plug-in archive larger than this is not read into memory.
constexpr qint64 kMaximumArchiveBytes = qint64(256) << 20;

QString str(const char *text)
{
    return QString::fromLatin1(text);
}

// A null variant counts as absent too, so a key that holds null is left out of the stored
// dictionary just like one that was never set.
bool present(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

// Judged by the text form: the number 0 becomes "0" and is not empty, while a value without a text
// form counts as empty.
bool notEmpty(const QVariant &value)
{
    return present(value) && !value.toString().isEmpty();
}

// The flag picks the class to unwrap, meta fields or page assets. An entry of another class is
// left out silently, so the result can be shorter than the list.
QVariantList objectPropertyLists(const QVariant &list, bool metaFields)
{
    QVariantList result;
    for (const QVariant &entry : list.toList()) {
        if (metaFields) {
            if (auto field = platform::objectFromVariant<QMMetaField>(entry))
                result.append(field->propertyList());
        } else if (auto asset = platform::objectFromVariant<QMPageAsset>(entry)) {
            result.append(asset->propertyList());
        }
    }
    return result;
}

QVariantMap themeStylesForWriting(const QVariant &variations)
{
    QVariantMap result;
    const QVariantMap map = variations.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant &value = it.value();
        if (value.metaType() == QMetaType::fromType<QSet<QString>>()) {
            QStringList members = value.value<QSet<QString>>().values();
            // A set gives its members in no fixed order; sorting them without regard to case turns
            // {"b", "A"} into ["A", "b"] whatever the hash order was.
            std::sort(members.begin(), members.end(),
                      [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
            result.insert(it.key(), QVariant(members).toList());
        } else if (value.metaType() == QMetaType::fromType<QVariantList>()
                   || value.metaType() == QMetaType::fromType<QStringList>()) {
            result.insert(it.key(), value.toList());
        } else {
            // A value of any other type is logged and left out; the save goes on without that
            // entry.
            platform::log(QStringLiteral("styleVariation isn't an NSSet or NSArray: %1")
                              .arg(QString::fromLatin1(value.metaType().name())));
        }
    }
    return result;
}

// An empty result is the sign of failure, a null image included; the caller has to test for it,
// since no error is set here.
QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

// On failure the result is nullopt and `reason`, which must not be null, says why. An empty file
// is no failure: it gives an empty array.
std::optional<QByteArray> readBoundedFile(const QString &path, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return std::nullopt;
    }
    // The size is tested before anything is read. The limit is 256 << 20, or 268435456 bytes, and
    // a file of exactly that size is still accepted.
    if (file.size() > kMaximumArchiveBytes) {
        *reason = QStringLiteral("the file holds %1 bytes, more than the %2 allowed").arg(file.size()).arg(kMaximumArchiveBytes);
        return std::nullopt;
    }
    return file.readAll();
}

QStringList pageArchiveClasses(const QString &storedClassName)
{
    QStringList classes{str("QMPage"), str("QMPageStyles"), str("NSURL"), str("NSColor"), str("NSImage"),
                        str("NSSet"), str("NSMutableSet")};
    classes += platform::AttributedString::archiveClasses();
    // The plug-in's own classes join the list only when its class is installed; an empty or
    // unknown name leaves just the page and styled text classes.
    if (const QMPluginClass *pluginClass = storedClassName.isEmpty() ? nullptr : QMPluginClass::pluginClassNamed(storedClassName)) {
        classes.append(storedClassName);
        classes += pluginClass->archiveClasses();
    }
    return classes;
}

// What a page's stored archive decodes to: its root plug-in, or the plug-in of a
// whole page; a placeholder where the plug-in's class is missing.
struct ArchivedPlugin {
    QMPluginPtr plugin;     // none when even the placeholder could not stand in
    QSet<QString> missing;  // the classes a placeholder stands in for
    QString reason;         // why the first attempt failed
    QList<platform::TypedStream::DroppedValue> dropped;  // left out of a typedstream's styled text
};

// Two kinds of root are accepted: a whole page, whose plug-in is taken (null if it has none), and
// a plug-in by itself. Anything else throws, which pluginFromArchive handles like a failed
// decoding.
QMPluginPtr rootPlugin(const QVariant &root)
{
    if (auto page = platform::objectFromVariant<QMPage>(root))
        return page->plugin();
    if (auto plugin = std::dynamic_pointer_cast<QMPluginProtocol>(platform::objectFromVariant(root)))
        return plugin;
    throw platform::Exception(QStringLiteral("UnarchiveError"), root.isValid() ? QStringLiteral("the archive's root object is no plug-in")
                                                                             : QStringLiteral("the archive has no root object"));
}

// The first attempt substitutes the placeholder for missing plug-in classes; after
// a failure, a second one also for the stored class, whatever it derives from.
ArchivedPlugin pluginFromArchive(const QByteArray &bytes, const QString &storedClassName,
                                 const std::function<void(const QString &)> &firstAttemptFailed)
{
    ArchivedPlugin result;
    const QStringList allowed = pageArchiveClasses(storedClassName);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The empty name of the first attempt forces nothing. Each attempt gets a delegate of its
        // own, so class names gathered before a failure do not leak into the result of the next
        // attempt.
        QMKeyedUnarchiverDelegate delegate(attempt == 0 ? QString() : storedClassName);
        try {
            // An old unkeyed archive is read as the keyed archive of the same objects.
            result.dropped.clear();
            // The conversion stands inside the try block, so a typedstream that cannot be
            // converted uses up an attempt just as a failed decoding does.
            const QByteArray keyed = platform::TypedStream::hasTypedStreamHeader(bytes)
                ? platform::TypedStream::keyedArchiveWithData(bytes, allowed, {}, &result.dropped)
                : bytes;
            const QVariant root = platform::KeyedUnarchiver::unarchiveObjectWithData(
                keyed, allowed, platform::ClassRegistry::shared(), {}, &delegate);
            result.missing = delegate.missing();
            result.plugin = rootPlugin(root);
            return result;
        } catch (const platform::Exception &exception) {
            // Only the first failure is kept and passed on; a second one shows merely as a null
            // plug-in in the result.
            if (attempt == 0) {
                result.reason = exception.reason();
                firstAttemptFailed(exception.reason());
            }
        }
    }
    // Reached only when both attempts threw: `plugin` is still null, and the stored class replaces
    // whatever an attempt had left in `missing`.
    result.missing = {storedClassName};
    return result;
}

// Renames the stored metadata to the keys a class description uses: "Name" becomes "CFBundleName",
// and the text under "URL" becomes a QUrl. An entry that was not stored stays absent instead of
// turning up empty.
QVariantMap descriptionFromMetadata(const QVariantMap &metadata)
{
    QVariantMap description;
    if (metadata.contains(str("Name")))
        description.insert(str("CFBundleName"), metadata.value(str("Name")));
    if (metadata.contains(str("Author")))
        description.insert(str("Author"), metadata.value(str("Author")));
    if (metadata.contains(str("URL")))
        description.insert(str("URL"), QUrl(metadata.value(str("URL")).toString()));
    return description;
}

}  // namespace

// ---- Write context ----------------------------------------------------------------

QMVavaruvoWriteContext::QMVavaruvoWriteContext()
{
    // A constructor cannot return the failure, so an empty folder name records it, and writeFile
    // reports it at the first file.
    m_folder = TemporaryFilenames::temporaryDirectoryWithPrefix(QStringLiteral("Quillmere-Saving")).value_or(QString());
}

QMVavaruvoWriteContext::~QMVavaruvoWriteContext()
{
    // QDir takes an empty path for the working directory, so without this test a context that
    // never got its folder would delete that directory's contents. The removal also takes every
    // file writeFile made, so whoever reads them by path must be done before the context goes.
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

// Returns the path of the new file, or an empty string with `error` set; callers test the path and
// need not set an error of their own.
QString QMVavaruvoWriteContext::writeFile(const QByteArray &bytes, const QString &extension)
{
    if (m_folder.isEmpty()) {
        error = platform::Error::make(QStringLiteral("Quillmere"), 1, QStringLiteral("no temporary folder for saving could be made"));
        return {};
    }
    // The counter moves on with each file and is shared by all pages of the save, so two pages
    // that both write an "archive" file get different names.
    const QString path = QStringLiteral("%1/%2.%3").arg(m_folder).arg(++m_counter).arg(extension);
    QFile file(path);
    // NewOnly makes the open fail if the file exists, so nothing is overwritten. A short write
    // counts as a failure as well, which keeps a truncated file from being stored as page data.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
        error = platform::Error::make(QStringLiteral("Quillmere"), 1,
                                      QStringLiteral("could not write the temporary file %1: %2").arg(path, file.errorString()));
        return {};
    }
    return path;
}

namespace QMPageVavaruvo {

QString orderedName(qsizetype number, qsizetype count, const QString &title)
{
    // The number is padded to the width of the count so that sorting by text gives the page order:
    // page 3 of 12 gets "03-", which sorts before "10-", where a bare "3-" would sort after it.
    const QString prefix = QStringLiteral("%1-").arg(QString::number(number).rightJustified(QString::number(count).size(), QLatin1Char('0')));
    // The escaped title is ASCII, so characters are bytes.
    const QString escaped = QMStringUtilities::stringEscapedForFilename(title);
    // The prefix is never cut, only the title: with "03-" in front, 252 of the 255 bytes are left
    // for it. Two equal titles still give different names because their numbers differ.
    return prefix + escaped.left(std::max<qsizetype>(0, 255 - prefix.size()));
}

// Recovers the order that orderedName put into the names, since the map is keyed by name. The
// stable sort leaves names that differ only in case in the order keys() gave them.
QStringList sortedNames(const FHVavaruvoSubsandwichMap &subsandwiches)
{
    QStringList names = subsandwiches.keys();
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

// ---- Page attributes ----------------------------------------------------------------

FHVavaruvoPtr vavaruvoForPageAttributes(QMPageAttributes &attributes, const QMPageStyles *styles,
                                        QMVavaruvoWriteContext &context)
{
    QVariantMap dictionary;
    FHVavaruvoFileMap files;
    auto value = [&](const QString &key) { return attributes.storedValue(key); };
    // An absent value gets no entry at all. On reading, only entries that exist are passed on, so
    // a new page keeps its default for the rest.
    auto copyPresent = [&](const QString &key, const QString &stored) {
        if (present(value(key)))
            dictionary.insert(stored, value(key));
    };
    copyPresent(kQMPageEnabledKey, str("Enabled"));
    copyPresent(kQMPageHiddenKey, str("Hidden"));
    copyPresent(kQMPageChangedKey, str("Changed"));
    copyPresent(kQMPageColourVariationsKey, str("ColourStyles"));
    copyPresent(kQMPageCreditKey, str("CreditQuillmere"));
    copyPresent(kQMPageEncodingKey, str("TextEncoding"));
    // These two may be stored only for a page that expires: attributeValuesFromVavaruvo takes the
    // presence of either one as the expiry flag, so writing them regardless would switch expiry on
    // at the next load.
    if (attributes.expires()) {
        copyPresent(kQMPageExpiryQuantityKey, str("ExpiryQuantity"));
        copyPresent(kQMPageExpiryUnitKey, str("ExpiryUnit"));
    }
    copyPresent(kQMPageFilenameKey, str("IndexFilename"));
    copyPresent(kQMPageFilenameExtKey, str("FilenameExtension"));
    // An empty folder name is left out, unlike the index file name above, which is stored as soon
    // as it is present, even when empty.
    if (notEmpty(value(kQMPageFoldernameKey)))
        dictionary.insert(str("FolderName"), value(kQMPageFoldernameKey));
    const QVariantList metaTags = objectPropertyLists(value(kQMPageHeadersKey), true);
    if (!metaTags.isEmpty())
        dictionary.insert(str("MetaTags"), metaTags);
    copyPresent(kQMPageImageFormatKey, str("ImageFormat"));
    copyPresent(kQMPageImageQualityKey, str("ImageQuality"));
    copyPresent(kQMPageLinkTargetKey, str("DefaultLinkTarget"));
    copyPresent(kQMPageOutputKey, str("OutputFormat"));
    if (notEmpty(value(kQMPageSidebarKey)))
        dictionary.insert(str("SidebarPlain"), value(kQMPageSidebarKey));
    copyPresent(kQMPageSidebarModeKey, str("SidebarEnabled"));
    copyPresent(kQMPageSidebarTitleKey, str("SidebarTitle"));
    // Mode 0 is stored as true and any other mode as false. Reading turns true into 0 and false
    // into 1, so the two sides must be changed together.
    dictionary.insert(str("HasCustomThemeStyle"), attributes.styleVariationsMode() == 0);
    dictionary.insert(str("OutputXMLDeclaration"), attributes.xmlDecl());
    const QVariantMap themeStyles = themeStylesForWriting(value(kQMPageStyleVariationsKey));
    if (!themeStyles.isEmpty())
        dictionary.insert(str("ThemeStyles"), themeStyles);
    const QVariantList assets = objectPropertyLists(value(kQMPageExternalAssetsKey), false);
    if (!assets.isEmpty())
        dictionary.insert(str("ExternalAssets"), assets);
    if (styles) {
        const std::pair<const char *, QString> texts[] = {
            {"CustomCSS", styles->customCSS()},           {"CustomJavaScript", styles->customJavaScript()},
            {"CustomHeader", styles->customHeader()},     {"CustomSiteTitle", styles->customSiteTitle()},
            {"CustomSlogan", styles->customSlogan()},     {"CustomCopyright", styles->customCopyright()},
        };
        // Skipping empty texts loses nothing, because applyPageStylesFromVavaruvo reads a missing
        // entry as an empty text. The flags after the loop are written whatever their value.
        for (const auto &[key, text] : texts)
            if (!text.isEmpty())
                dictionary.insert(str(key), text);
        dictionary.insert(str("CustomSiteTitleUsed"), styles->useCustomSiteTitle());
        dictionary.insert(str("CustomSloganUsed"), styles->useCustomSlogan());
        dictionary.insert(str("CustomCopyrightUsed"), styles->useCustomCopyright());
    }
    if (notEmpty(value(kQMPagePagePrefixKey)))
        dictionary.insert(str("CustomDocTypePrefix"), value(kQMPagePagePrefixKey));
    if (notEmpty(value(kQMPagePageSuffixKey)))
        dictionary.insert(str("CustomDocTypeSuffix"), value(kQMPagePageSuffixKey));
    copyPresent(kQMPageLastExportedKey, str("LastExported"));
    if (styles) {
        dictionary.insert(str("BackgroundColourUsed"), styles->useBackgroundColour());
        dictionary.insert(str("BackgroundImageUsed"), styles->useBackgroundImage());
        dictionary.insert(str("BackgroundImageRepeatX"), styles->repeatbackGroundImageX());
        dictionary.insert(str("BackgroundImageRepeatY"), styles->repeatbackGroundImageY());
        // No entry stands for no colour: the reader turns the missing text back into an invalid
        // QColor.
        if (styles->backgroundColour().isValid())
            dictionary.insert(str("BackgroundColour"), HTMLColor::htmlColorString(styles->backgroundColour()));
        if (!styles->backgroundImage().isNull()) {
            const QByteArray png = pngBytes(styles->backgroundImage());
            const QString path = png.isEmpty() ? QString() : context.writeFile(png, str("png"));
            // An empty path has two causes. When the image gave no PNG bytes, writeFile was never
            // called and the error has to be set here; otherwise writeFile has set it already.
            if (path.isEmpty()) {
                if (png.isEmpty())
                    context.error = platform::Error::make(str("Quillmere"), 1, str("the background image cannot be written as PNG"));
                return nullptr;
            }
            files.insert(str("BackgroundImage.png"), path);
        }
    }
    // The plain sidebar text went into the dictionary above; the styled one goes into a file of
    // its own, and only when it holds text.
    const QVariant sidebar = value(kQMPageSidebarStyledKey);
    if (sidebar.metaType() == QMetaType::fromType<platform::AttributedString>()
        && !sidebar.value<platform::AttributedString>().string().isEmpty()) {
        try {
            QMStyledTextPtr styled = QMStyledText::styledTextWithAttributedString(sidebar.value<platform::AttributedString>());
            // The map receives only a path, so the context is given the styled text object behind
            // it to hold on to.
            context.keep(styled);
            files.insert(str("Sidebar.as"), styled->path());
        } catch (const platform::Exception &exception) {
            context.error = platform::Error::make(str("Quillmere"), 1, QStringLiteral("the styled sidebar cannot be written: %1").arg(exception.reason()));
            return nullptr;
        }
    }
    auto vavaruvo = FHVavaruvo::vavaruvoWithType(kPageAttributesType);
    // The filling is set under version 0, the one version the reading functions here ask for.
    vavaruvo->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(dictionary, files, {}), 0);
    return vavaruvo;
}

// A null vavaruvo, or one without a version 0, is read as an empty dictionary; the result then
// holds nothing but an empty map of colour variations.
QVariantMap attributeValuesFromVavaruvo(const FHVavaruvoPtr &vavaruvo)
{
    const FHVavaruvoFillingPtr filling = vavaruvo ? vavaruvo->vavaruvoFillingForVersion(0) : nullptr;
    const QVariantMap dictionary = filling ? filling->dictionary() : QVariantMap();
    const FHVavaruvoFileMap files = filling ? filling->files() : FHVavaruvoFileMap();
    // Stored name -> attribute key of the values taken over as they are.
    static const QHash<QString, QString> kCopied{
        {str("Enabled"), kQMPageEnabledKey},
        {str("Hidden"), kQMPageHiddenKey},
        {str("Changed"), kQMPageChangedKey},
        {str("CreditQuillmere"), kQMPageCreditKey},
        {str("TextEncoding"), kQMPageEncodingKey},
        {str("ExpiryQuantity"), kQMPageExpiryQuantityKey},
        {str("ExpiryUnit"), kQMPageExpiryUnitKey},
        {str("IndexFilename"), kQMPageFilenameKey},
        {str("FilenameExtension"), kQMPageFilenameExtKey},
        {str("FolderName"), kQMPageFoldernameKey},
        {str("ImageFormat"), kQMPageImageFormatKey},
        {str("ImageQuality"), kQMPageImageQualityKey},
        {str("DefaultLinkTarget"), kQMPageLinkTargetKey},
        {str("OutputFormat"), kQMPageOutputKey},
        {str("SidebarPlain"), kQMPageSidebarKey},
        {str("SidebarEnabled"), kQMPageSidebarModeKey},
        {str("SidebarTitle"), kQMPageSidebarTitleKey},
        {str("OutputXMLDeclaration"), kQMPageXMLDeclKey},
        {str("CustomDocTypePrefix"), kQMPagePagePrefixKey},
        {str("CustomDocTypeSuffix"), kQMPagePageSuffixKey},
        {str("LastExported"), kQMPageLastExportedKey},
    };
    // One pass over what is stored rather than a look-up per known name.
    QVariantMap collected;
    // A name that is not in the table is passed over here; those that need converting, such as
    // "MetaTags" or "ThemeStyles", are picked up one by one below.
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        if (const auto key = kCopied.constFind(it.key()); key != kCopied.cend())
            collected.insert(*key, it.value());
    // The flag itself is not stored but derived: a dictionary with just "ExpiryQuantity" makes the
    // page expire, and no unit is passed on.
    if (dictionary.contains(str("ExpiryQuantity")) || dictionary.contains(str("ExpiryUnit")))
        collected.insert(kQMPageExpiresKey, true);

    QVariantMap colours;
    const QVariantMap storedColours = dictionary.value(str("ColourStyles")).toMap();
    for (auto it = storedColours.cbegin(); it != storedColours.cend(); ++it)
        colours.insert(it.key(), it.value().toMap());
    // Set even when nothing was stored, unlike the theme styles further down, which are passed on
    // only when there are some.
    collected.insert(kQMPageColourVariationsKey, colours);

    if (dictionary.contains(str("MetaTags"))) {
        QVariantList headers;
        for (const QVariant &entry : dictionary.value(str("MetaTags")).toList())
            headers.append(platform::variantFromObject(QMMetaField::metaFieldWithDictionary(entry.toMap())));
        collected.insert(kQMPageHeadersKey, headers);
    }
    if (files.contains(str("Sidebar.as"))) {
        platform::Error error;
        QMStyledTextPtr styled = QMStyledText::thawFromPath(files.value(str("Sidebar.as")), &error);
        // Reading can fail in two ways, a null result with `error` filled in or an exception from
        // attributedString(). Both end in a warning, and the page loads without its styled
        // sidebar.
        try {
            if (styled)
                collected.insert(kQMPageSidebarStyledKey, QVariant::fromValue(styled->attributedString()));
            else
                platform::warning(QStringLiteral("The styled sidebar %1 could not be read: %2").arg(files.value(str("Sidebar.as")), error.toString()));
        } catch (const platform::Exception &exception) {
            platform::warning(QStringLiteral("The styled sidebar could not be read: %1").arg(exception.reason()));
        }
    }
    // Reverses the write side: true gives mode 0, false gives mode 1. Without the entry no mode is
    // passed on, so the default stays.
    if (dictionary.contains(str("HasCustomThemeStyle")))
        collected.insert(kQMPageStyleVariationsModeKey, qint64(dictionary.value(str("HasCustomThemeStyle")).toBool() ? 0 : 1));
    QVariantMap themeStyles;
    const QVariantMap storedThemeStyles = dictionary.value(str("ThemeStyles")).toMap();
    for (auto it = storedThemeStyles.cbegin(); it != storedThemeStyles.cend(); ++it)
        themeStyles.insert(it.key(), QVariant::fromValue(QMSiteSupport::pathSet(it.value())));
    if (!themeStyles.isEmpty())
        collected.insert(kQMPageStyleVariationsKey, themeStyles);
    if (dictionary.contains(str("ExternalAssets"))) {
        QVariantList assets;
        // An entry that yields no asset is skipped, so that one unusable entry does not cost the
        // page the others.
        for (const QVariant &entry : dictionary.value(str("ExternalAssets")).toList())
            if (QMPageAssetPtr asset = QMPageAsset::pageAssetFromDictionary(entry.toMap()))
                assets.append(platform::variantFromObject(asset));
        collected.insert(kQMPageExternalAssetsKey, assets);
    }
    return collected;
}

// Sets each style property whether or not it was stored. A missing entry gives an empty text,
// false, an invalid colour or a null image, so nothing `styles` held in these properties before
// survives the call.
void applyPageStylesFromVavaruvo(const FHVavaruvoPtr &vavaruvo, QMPageStyles &styles)
{
    const FHVavaruvoFillingPtr filling = vavaruvo ? vavaruvo->vavaruvoFillingForVersion(0) : nullptr;
    const QVariantMap dictionary = filling ? filling->dictionary() : QVariantMap();
    const FHVavaruvoFileMap files = filling ? filling->files() : FHVavaruvoFileMap();
    auto text = [&](const char *key) { return dictionary.value(str(key)).toString(); };
    auto flag = [&](const char *key) { return dictionary.value(str(key)).toBool(); };
    styles.set_customCSS(text("CustomCSS"));
    styles.set_customJavaScript(text("CustomJavaScript"));
    styles.set_customHeader(text("CustomHeader"));
    styles.set_customSiteTitle(text("CustomSiteTitle"));
    styles.set_customSlogan(text("CustomSlogan"));
    styles.set_customCopyright(text("CustomCopyright"));
    // The flags' setters announce only a change, and pages are not watched while loading.
    styles.setUseCustomSiteTitle(flag("CustomSiteTitleUsed"));
    styles.setUseCustomSlogan(flag("CustomSloganUsed"));
    styles.setUseCustomCopyright(flag("CustomCopyrightUsed"));
    styles.setUseBackgroundColour(flag("BackgroundColourUsed"));
    styles.setUseBackgroundImage(flag("BackgroundImageUsed"));
    styles.setRepeatbackGroundImageX(flag("BackgroundImageRepeatX"));
    styles.setRepeatbackGroundImageY(flag("BackgroundImageRepeatY"));
    const QString colour = text("BackgroundColour");
    styles.set_backgroundColour(colour.isEmpty() ? QColor() : QColor(colour));
    QImage image;
    // A file that cannot be read leaves the image null and costs only a warning; the flag that
    // says the image is used keeps its stored value.
    if (files.contains(str("BackgroundImage.png")) && !image.load(files.value(str("BackgroundImage.png")), "PNG"))
        platform::warning(QStringLiteral("The page background image %1 could not be read").arg(files.value(str("BackgroundImage.png"))));
    styles.set_backgroundImage(image);
}

// ---- Pages ------------------------------------------------------------------------------

FHVavaruvoPtr vavaruvoForPage(const QMPage &page, QMVavaruvoWriteContext &context)
{
    // Puts the page's title around the reason and returns null, so a caller can return the result
    // directly. Where the reason comes from context.error, its text is taken before the error is
    // replaced here.
    auto fail = [&](const QString &reason) -> FHVavaruvoPtr {
        context.error = platform::Error::make(str("Quillmere"), 1,
                                              QStringLiteral("The page \"%1\" cannot be saved: %2").arg(page.title(), reason));
        return nullptr;
    };
    const QMPluginPtr plugin = page.plugin();
    if (!plugin)
        return fail(str("it has no plug-in"));
    const QMPluginClass &pluginClass = plugin->pluginClass();

    // A placeholder writes back only what was stored, never its own class's texts.
    const auto placeholder = std::dynamic_pointer_cast<QMPluginPlaceholder>(plugin);
    QVariantMap metadata;
    // The condition groups as (archivingName() or placeholder): a name kept from the archive wins,
    // the class's own name is the fallback, and a placeholder without a kept name writes none.
    // Author and homepage follow the same rule.
    if (auto name = plugin->archivingName() || placeholder ? plugin->archivingName() : pluginClass.pluginName())
        metadata.insert(str("Name"), *name);
    if (auto author = plugin->archivingAuthor() || placeholder ? plugin->archivingAuthor() : pluginClass.pluginAuthor())
        metadata.insert(str("Author"), *author);
    const QUrl homepage = plugin->archivingHomepageURL().isValid() || placeholder ? plugin->archivingHomepageURL()
                                                                                  : pluginClass.pluginHomepageURL();
    if (homepage.isValid())
        metadata.insert(str("URL"), homepage.toString());

    QVariantMap dictionary;
    if (!page.title().isEmpty())
        dictionary.insert(str("PageTitle"), page.title());
    if (!page.uniqueID().isEmpty())
        dictionary.insert(str("ID"), page.uniqueID());
    // This is the name createPage looks the plug-in up by. The class's own name is stored only
    // when the plug-in gives no archiving name.
    dictionary.insert(str("PluginClassName"), plugin->archivingClassName().value_or(pluginClass.className()));
    if (!metadata.isEmpty())
        dictionary.insert(str("PluginMetadata"), metadata);
    if (page.manifest())
        dictionary.insert(str("PublishingManifest"), *page.manifest());

    FHVavaruvoSubsandwichMap subsandwiches;
    FHVavaruvoFileMap files;
    // The attributes come first and are required: if their image or sidebar cannot be written, the
    // page fails before its plug-in is asked for data.
    FHVavaruvoPtr attributes = vavaruvoForPageAttributes(*page.attributes(), page.styles().get(), context);
    if (!attributes)
        return fail(context.error.toString());
    subsandwiches.insert(str("PageAttributes"), attributes);

    // The data comes from the first source that has any: the plug-in's own vavaruvo, archive bytes
    // it still holds, or a new archive of the object. A placeholder with neither of the first two
    // is saved without data; archiving it would store the placeholder's class in place of the
    // missing plug-in.
    if (FHVavaruvoPtr data = plugin->vavaruvo()) {
        subsandwiches.insert(str("Data"), data);
    } else if (std::optional<QByteArray> bytes = plugin->archivingData()) {
        const QString path = context.writeFile(*bytes, str("archive"));
        if (path.isEmpty())
            return fail(context.error.toString());
        files.insert(str("Data.archive"), path);
    } else if (!placeholder) {
        QByteArray bytes;
        try {
            // A plug-in that cannot be archived at all throws here on purpose, to end in the same
            // alert and failure as one whose archiving goes wrong.
            auto archivable = std::dynamic_pointer_cast<platform::Archivable>(plugin);
            if (!archivable)
                throw platform::Exception(str("ArchiveError"), QStringLiteral("the class %1 cannot be archived").arg(pluginClass.className()));
            bytes = platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(archivable));
        } catch (const platform::Exception &exception) {
            QMAlert::runInfoAlert(
                QMSiteSupport::localised(str("PluginThrewExceptionWhileSavingAlertTitleFormatString")).replace(str("%@"), page.title()),
                QMSiteSupport::localised(str("PluginThrewExceptionWhileSavingAlertMessageFormatString"))
                    .replace(str("%@"), pluginClass.className()).replace(str("%@"), exception.reason()));
            return fail(QStringLiteral("its plug-in %1 cannot be archived: %2").arg(pluginClass.className(), exception.reason()));
        }
        const QString path = context.writeFile(bytes, str("archive"));
        if (path.isEmpty())
            return fail(context.error.toString());
        files.insert(str("Data.archive"), path);
    }

    // Tested for null, not for empty: an empty but non-null name is stored and set again on
    // reading, while null means there is none. The button name is treated alike, but an empty
    // theme name is left out.
    if (!page.mostRecentlySelectedStyleName().isNull())
        dictionary.insert(str("MostRecentlySelectedStyleName"), page.mostRecentlySelectedStyleName());
    if (!page.buttonName().isNull())
        dictionary.insert(str("BrowserTitle"), page.buttonName());
    if (!page.themeName().isEmpty())
        dictionary.insert(str("CustomThemeName"), page.themeName());

    const QList<QMPagePtr> children = page.children();
    if (!children.isEmpty()) {
        FHVavaruvoSubsandwichMap childSandwiches;
        for (qsizetype i = 0; i < children.size(); ++i) {
            // The recursion shares one context. A child that fails ends the whole save, and null
            // is returned without calling fail(), so that the error still names the child and not
            // each page above it.
            FHVavaruvoPtr child = vavaruvoForPage(*children[i], context);
            if (!child)
                return nullptr;
            // Numbers start at 1, so the second of ten children gets a key that begins with "02-".
            // The key is the only place where the order of the children is stored.
            childSandwiches.insert(orderedName(i + 1, children.size(), children[i]->title()), child);
        }
        auto pages = FHVavaruvo::vavaruvoWithType(kPagesType);
        pages->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary({}, {}, childSandwiches), 0);
        subsandwiches.insert(str("ChildPages"), pages);
    }

    auto vavaruvo = FHVavaruvo::vavaruvoWithType(kPageType);
    vavaruvo->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(dictionary, files, subsandwiches), 0);
    return vavaruvo;
}

// Gives nullopt, with `failure` set, only when an archive file is listed but cannot be read.
// Everything else that is absent stays null or empty in the record and is dealt with by
// createPage.
std::optional<QMStoredPage> readStoredPage(const FHVavaruvoPtr &vavaruvo, quint64 pageIndex, QString *failure)
{
    QMStoredPage stored;
    stored.pageIndex = pageIndex;
    // Without a filling the record holds just the page index, and createPage makes an untitled
    // placeholder page from it.
    const FHVavaruvoFillingPtr filling = vavaruvo ? vavaruvo->vavaruvoFillingForVersion(0) : nullptr;
    if (!filling)
        return stored;
    stored.dictionary = filling->dictionary();
    const FHVavaruvoFileMap files = filling->files();
    const FHVavaruvoSubsandwichMap subsandwiches = filling->subsandwiches();
    stored.data = subsandwiches.value(str("Data"));
    stored.attributes = subsandwiches.value(str("PageAttributes"));
    stored.childPages = subsandwiches.value(str("ChildPages"));
    // Data in vavaruvo form wins, and the archive file is then not even opened. This is the same
    // preference vavaruvoForPage has when it writes.
    if (!stored.data && files.contains(str("Data.archive"))) {
        QString reason;
        stored.archive = readBoundedFile(files.value(str("Data.archive")), &reason);
        if (!stored.archive) {
            *failure = QStringLiteral("The plug-in data of the page \"%1\" could not be read: %2")
                           .arg(stored.dictionary.value(str("PageTitle")).toString(), reason);
            return std::nullopt;
        }
    }
    stored.attributeValues = attributeValuesFromVavaruvo(stored.attributes);
    return stored;
}

// Trouble with the plug-in data does not fail the page, it only changes which plug-in the page
// gets. `skipped` may be null, and attachments dropped from styled text are then not listed.
QMPagePtr createPage(const QMStoredPage &stored, QMDocument *document, QMMissingPluginsInformation &missing,
                     FHVavaruvoSkippedEntries *skipped)
{
    const QVariantMap &dictionary = stored.dictionary;
    const QVariantMap metadata = dictionary.value(str("PluginMetadata")).toMap();
    const QString className = dictionary.value(str("PluginClassName")).toString();
    const QString title = dictionary.value(str("PageTitle")).toString();
    const QVariantMap description = descriptionFromMetadata(metadata);
    const FHVavaruvoPtr &data = stored.data;
    const std::optional<QByteArray> &archive = stored.archive;

    QMPluginPtr made;
    QSet<QString> missingClasses;
    if (data) {
        const QVariant created = FHVavaruvo::createWithVavaruvo(data);
        // The creation can give an object of any kind, so only a variant that holds exactly a
        // QMPluginPtr is taken. Anything else leaves `made` null and leads to the placeholder
        // below.
        if (created.metaType() == QMetaType::fromType<QMPluginPtr>())
            made = created.value<QMPluginPtr>();
        if (!made)
            platform::warning(QStringLiteral("Couldn't find plugin with classname %1 (initialised by sandwich), using placeholder plugin").arg(className));
    } else if (archive) {
        ArchivedPlugin decoded = pluginFromArchive(*archive, className, [&](const QString &reason) {
            platform::log(QStringLiteral("Exception thrown while loading page `%1' (plugin name=%2, plugin class=%3): %4; "
                                         "using plugin placeholder instead")
                              .arg(title, metadata.value(str("Name")).toString(), className, reason));
        });
        made = decoded.plugin;
        missingClasses = decoded.missing;
        if (skipped && made)
            for (const platform::TypedStream::DroppedValue &value : std::as_const(decoded.dropped))
                skipped->append({stored.archiveName,
                                 QStringLiteral("an attachment (%1) in styled text of the page \"%2\" could not be read "
                                                "(offset %3)")
                                     .arg(value.className, title, QString::number(value.offset))});
        // A placeholder that came out of the decoding is empty, so it is dropped in favour of a
        // new one, made below, that gets the original bytes and the stored description.
        if (std::dynamic_pointer_cast<QMPluginPlaceholder>(made) || !made) {
            platform::warning(QStringLiteral("Couldn't find plugin with classname %1 (initialised by archive), using placeholder plugin").arg(className));
            made = nullptr;
        }
    } else {
        platform::warning(QStringLiteral("The page `%1' holds no plug-in data, using placeholder plugin").arg(title));
    }
    if (!made) {
        // The kept data and the stored description go back out unchanged.
        auto placeholder = QMPluginPlaceholder::createWithVavaruvo(data);
        if (archive)
            placeholder->setArchive(*archive);
        // The set has no order; sorting makes the choice of the first name the same on each load.
        QStringList substituted = missingClasses.values();
        substituted.sort();
        // The stored class is named if it is among the missing ones or none are known, otherwise
        // the first missing one in order. With "Foo" stored and "Zed" and "Bar" missing, the
        // placeholder names "Bar".
        const QString missingName = missingClasses.contains(className) || substituted.isEmpty() ? className : substituted.first();
        placeholder->setMissingClassName(missingName);
        placeholder->setMissingClassInfo(description);
        for (const QString &name : std::as_const(substituted))
            missing.names.insert(name);
        // The description belongs to the stored class, so only that class gets an entry in
        // `classes`, while the other missing ones are listed by name alone. A page stored without
        // a class name adds nothing here.
        if (!className.isEmpty()) {
            missing.names.insert(className);
            missing.classes.insert(className, description);
        }
        made = placeholder;
    }
    QMPagePtr page = QMPage::withPlugin(made, document);
    // Title, button name and manifest are set only when an entry exists, so a page stored without
    // one keeps what it was created with.
    if (dictionary.contains(str("PageTitle")))
        page->setTitle(title);
    if (dictionary.contains(str("BrowserTitle")))
        page->setButtonName(dictionary.value(str("BrowserTitle")).toString());
    if (dictionary.contains(str("PublishingManifest")))
        page->setManifest(dictionary.value(str("PublishingManifest")).toMap());
    // The new page's own attributes hold the defaults already: they take the stored values.
    const QMPageAttributesPtr attributes = page->sharedAttributes();
    attributes->setDocument(document);
    attributes->updatePageAttributes(stored.attributeValues);
    page->setPageAttributesFromQMPageAttributes(attributes);
    // Runs even when the page has no stored attributes; the styles are then reset to empty values.
    applyPageStylesFromVavaruvo(stored.attributes, *page->styles());
    const QString uniqueID = dictionary.value(str("ID")).toString();
    // A page stored without an ID gets one from its index, so index 7 gives "page7". The caller
    // has to pass a different index for each page, or two such pages would share an ID.
    page->setUniqueID(uniqueID.isEmpty() ? QStringLiteral("page%1").arg(stored.pageIndex) : uniqueID);
    if (dictionary.contains(str("MostRecentlySelectedStyleName")))
        page->setMostRecentlySelectedStyleName(dictionary.value(str("MostRecentlySelectedStyleName")).toString());
    if (dictionary.contains(str("CustomThemeName")))
        page->setThemeName(dictionary.value(str("CustomThemeName")).toString());
    return page;
}

QMPagePtr createPageWithVavaruvo(const FHVavaruvoPtr &vavaruvo, quint64 pageIndex, QMDocument *document,
                                 QMMissingPluginsInformation &missing, QString *failure)
{
    // Files are read on the caller's thread, which leaves only the building of objects to the main
    // thread. Null is returned here just when `failure` has been set.
    const std::optional<QMStoredPage> stored = readStoredPage(vavaruvo, pageIndex, failure);
    if (!stored)
        return nullptr;
    // The call waits for the main thread to finish, which is what allows the lambda to use
    // `stored` and `missing` by reference.
    return platform::MainThread::invokeAndWait([&] { return createPage(*stored, document, missing); });
}

}  // namespace QMPageVavaruvo
