// Old single-file documents: the positional list of settings and pages, bare or
// wrapped with its version and the plug-in classes, in a typedstream or a keyed
// archive; and the writer of that format.

#include "MyDocument.h"

#include "QMKeyedUnarchiverDelegate.h"
#include "QMMetaField.h"
#include "QMPageAsset.h"
#include "QMPluginPlaceholder.h"
#include "QMSiteSupport.h"

#include "QMAlert.h"
#include "QMErrorReporter.h"
#include "QMStoredClassName.h"
#include "QMTheme.h"
#include "QMThemeManager.h"

#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/PropertyList.h"
#include "Platform/TypedStream.h"
#include "Platform/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <mutex>

#include <unistd.h>

namespace {

// Literals are read as Latin-1, one character per byte, so text passed here must stay within that
// range; UTF-8 literals with accents would come out as several wrong characters.
QString str(const char *text)
{
    return QString::fromLatin1(text);
}

const QString kInvalidFileFormat = QStringLiteral("Invalid File Format");
const QString kLoadingContext = QStringLiteral("Error loading document contents");
const QString kWarnOnLargeDocuments = QStringLiteral("WarnOnLargeDocuments");
// Old documents are read whole; larger files are refused.
constexpr qint64 kMaximumFileBytes = qint64(256) << 20;

// Ends the read by exception. loadDocumentDataOnWorker catches it and turns it into a
// platform::Error, while a direct caller of loadDocumentDataNewStyle gets the exception itself.
[[noreturn]] void invalid(const QString &reason)
{
    throw platform::Exception(kInvalidFileFormat, reason);
}

QString now()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

// Compares the exact stored type, so a string such as "2" is refused even though QVariant could
// convert it. A Bool passes here, but true converts to 1 and then fails the version check.
bool isNumber(const QVariant &value)
{
    const int type = value.metaType().id();
    return type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Bool;
}

void readWrappedDocumentData(MyDocument &document, const QVariantMap &root, QMMissingPluginsInformation *missing,
                             qint64 *totalPageBytes);

// What the outer list may hold.
QStringList outerArchiveClasses()
{
    // The two registrations come before the list is handed to a decoder, since the list allows
    // both classes by name. The same list serves the typedstream and the keyed archive.
    QMMetaField::registerArchiving();
    QMPageAsset::registerArchiving();
    QStringList classes = platform::AttributedString::archiveClasses();
    classes << str("NSSet") << str("NSMutableSet") << str("NSURL") << str("NSDate") << str("QMMetaField")
            << str("QMPageAsset") << str("QMFileReference");
    return classes;
}

// What a page entry may hold: the page, its styles and plug-in, and their values
// (the classes installed plug-ins archive inside themselves included).
QStringList pageEntryClasses()
{
    // Built once per load, before the page loop, so the archive classes of plug-ins count as they
    // are registered at that moment.
    QStringList classes{str("QMPage"), str("QMPageStyles"), str("NSURL"), str("NSColor"), str("NSImage"),
                        str("NSSet"), str("NSMutableSet")};
    return classes + platform::AttributedString::archiveClasses() + QMPluginClass::registeredArchiveClasses();
}

// Decodes installed plug-in classes (not on any list, as there are as many as
// installed), and stands in a placeholder for missing ones.
class PageEntryDelegate : public QMKeyedUnarchiverDelegate {
public:
    std::optional<QString> cannotDecodeObjectOfClassName(platform::KeyedUnarchiver &unarchiver, const QString &className,
                                                         const QStringList &classes) override
    {
        // A class name is accepted when the decoder expects a plug-in at that place and one of
        // that name is installed. In other cases the base class decides, and the names it collects
        // are read back through missing().
        if (classes.contains(str("QMAbstractPlugin")) && QMPluginClass::pluginClassNamed(className))
            return className;
        return QMKeyedUnarchiverDelegate::cannotDecodeObjectOfClassName(unarchiver, className, classes);
    }
};

// Attribute values as the page attributes keep them: style variations as sets.
QVariantMap attributesFromEntry(QVariantMap attributes)
{
    // The map is taken by value, so the caller's entry stays as it was. Without the style
    // variations key it is returned unchanged; with it, each variation's stored list becomes a
    // path set. attributesForEntry does the reverse when writing.
    const QString key = kQMPageStyleVariationsKey;
    if (attributes.contains(key)) {
        QVariantMap variations;
        const QVariantMap stored = attributes.value(key).toMap();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            variations.insert(it.key(), QVariant::fromValue(QMSiteSupport::pathSet(it.value())));
        attributes.insert(key, variations);
    }
    return attributes;
}

// ... and as the old format stores them: sets as sorted lists.
QVariantMap attributesForEntry(QVariantMap attributes)
{
    const QString key = kQMPageStyleVariationsKey;
    if (attributes.contains(key)) {
        QVariantMap variations;
        const QVariantMap stored = attributes.value(key).toMap();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            // A QSet has no fixed order, so the members are sorted to keep the written list from
            // changing order between saves.
            QStringList members = QMSiteSupport::pathSet(it.value()).values();
            members.sort(Qt::CaseInsensitive);
            // Converts the QStringList to a QVariantList of strings, the list type the rest of the
            // archived array uses.
            variations.insert(it.key(), QVariant(members).toList());
        }
        attributes.insert(key, variations);
    }
    return attributes;
}

}  // namespace

// ---- Opening ---------------------------------------------------------------------------

bool MyDocument::readOldDocumentFromPath(const QString &path, platform::Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::setError(error, platform::Error::make(str("Quillmere"), 1,
                                                        QStringLiteral("\"%1\" cannot be read: %2").arg(path, file.errorString())));
        return false;
    }
    // The size is checked before readAll, so an oversized file is never brought into memory. The
    // limit is 268435456 bytes, and a file of exactly that size is still read.
    if (file.size() > kMaximumFileBytes) {
        platform::setError(error, platform::Error::make(str("Quillmere"), 1,
                                                        QStringLiteral("\"%1\" holds %2 bytes, more than the %3 an old document may hold")
                                                            .arg(path)
                                                            .arg(file.size())
                                                            .arg(kMaximumFileBytes)));
        return false;
    }
    const QByteArray data = file.readAll();
    model().setDocumentWillBeUpgradedOnSave(true);
    // The model gets the bytes before decoding starts; if decoding fails they are taken out again,
    // so it does not keep the contents of a document that did not open.
    model().setDataFromFile(data);
    if (!loadDocumentData(data, error)) {
        model().setDataFromFile(std::nullopt);
        return false;
    }
    // Re-typed as a site document package beside the file; never over the file itself.
    const QFileInfo info(path);
    // completeBaseName drops only the last suffix: "site.v2.old" becomes "site.v2.qmsw" in the
    // same folder. A file that already has that name yields its own path, and the document path is
    // then left alone.
    const QString retyped = info.dir().filePath(info.completeBaseName() + str(".qmsw"));
    if (QFileInfo(retyped).absoluteFilePath() != info.absoluteFilePath())
        setDocumentPath(retyped);
    // loadDocumentData has filled m_skipped by now. Its entries come from a decoder that sees
    // bytes and not a path, so those with an empty path are given the file name before the alert
    // shows them.
    if (!m_skipped.isEmpty()) {
        // A save to the old file's own path asks first.
        m_readPath = info.absoluteFilePath();
        for (FHVavaruvoSkippedEntry &entry : m_skipped)
            if (entry.path.isEmpty())
                entry.path = info.fileName();
        showReadIncompleteAlert(info.fileName());
    }
    // Runs on success only and last, once the new path and the skipped entries are in place.
    loadDocumentDataCompleted();
    return true;
}

bool MyDocument::loadDocumentData(const QByteArray &data, platform::Error *error)
{
    // The default is registered once per process, so a user who has never set the preference gets
    // the large-document warning, while a stored choice still wins.
    static std::once_flag registered;
    std::call_once(registered, [] {
        platform::UserDefaults::standard().registerDefaults({{kWarnOnLargeDocuments, true}});
    });
    // The worker writes its results into these locals by reference. They are used only after
    // withActivity has returned the worker's result, and members such as m_skipped are set only
    // when the load succeeded.
    QMMissingPluginsInformation missing;
    qint64 totalPageBytes = 0;
    platform::Error workerError;
    FHVavaruvoSkippedEntries skipped;
    const bool loaded = withActivity(QMSiteSupport::localised(str("LoadingDocument")), [&] {
        return loadDocumentDataOnWorker(data, &workerError, &missing, &totalPageBytes, &skipped);
    });
    if (!loaded) {
        platform::setError(error, workerError);
        return false;
    }
    m_skipped = skipped;
    // In this order, after the read: the large-document alert, the missing plug-ins.
    if (platform::UserDefaults::standard().boolForKey(kWarnOnLargeDocuments) && totalPageBytes > largeDocumentSizeInBytes())
        platform::MainThread::invokeLater([document = QPointer<MyDocument>(this), totalPageBytes] {
            // The alert is queued and may run after the document has been closed. The QPointer is
            // null by then, and the byte count was captured by value, so nothing refers to this
            // call's locals.
            if (document)
                document->alertLargeFile(totalPageBytes);
        });
    if (!missing.isEmpty())
        platform::MainThread::invokeLater([document = QPointer<MyDocument>(this), missing] {
            // Same guard as for the size alert; the missing plug-in information is a copy, because
            // the local one is gone when this runs.
            if (document)
                document->warnUserAboutMissingPlugins(missing);
        });
    return true;
}

bool MyDocument::loadDocumentDataOnWorker(const QByteArray &data, platform::Error *error,
                                          QMMissingPluginsInformation *missing, qint64 *totalPageBytes,
                                          FHVavaruvoSkippedEntries *skipped)
{
    model().setLoadingDocument(true);
    // Clears the loading flag in its destructor, so the flag is reset on the normal return, on the
    // error return and when an exception of another type passes through.
    struct LoadingFlag {
        QMDocumentModel &model;
        ~LoadingFlag() { model.setLoadingDocument(false); }
    } loadingFlag{model()};
    const QStringList allowed = outerArchiveClasses();
    try {
        QVariant root;
        // The format is told from the leading bytes and not from the file name; data without the
        // typedstream header is taken to be a keyed archive.
        if (platform::TypedStream::hasTypedStreamHeader(data)) {
            QList<platform::TypedStream::DroppedValue> dropped;
            root = platform::TypedStream::unarchiveObjectWithData(data, allowed, platform::ClassRegistry::shared(), {},
                                                                  &dropped);
            model().setDocumentWillBeUpgradedOnSave(true);
            // The file itself is named by the caller.
            for (const platform::TypedStream::DroppedValue &value : std::as_const(dropped))
                skipped->append({QString(), QStringLiteral("an attachment (%1) in styled text could not be read (offset %2)")
                                                .arg(value.className, QString::number(value.offset))});
        } else {
            root = platform::KeyedUnarchiver::unarchiveObjectWithData(data, allowed);
        }
        // A list at the root is the bare form, which has no plug-in class information to pass on,
        // hence the empty map. A map is the wrapped form, and another type is refused.
        if (root.metaType().id() == QMetaType::QVariantList) {
            loadDocumentDataOldStyle(root.toList(), {}, totalPageBytes);
            model().setDocumentWillBeUpgradedOnSave(true);
        } else if (root.metaType().id() == QMetaType::QVariantMap) {
            readWrappedDocumentData(*this, root.toMap(), missing, totalPageBytes);
        } else {
            invalid(QStringLiteral("The root object in the file was an unexpected type (%1)").arg(QMStoredClassName(root)));
        }
    } catch (const platform::Exception &exception) {
        // Nothing was read when the root could not be; otherwise what was read stays.
        const QString text = QStringLiteral("%1: %2").arg(exception.name(), exception.reason());
        platform::log(QStringLiteral("%1: %2").arg(kLoadingContext, text));
        platform::setError(error, platform::Error::make(str("Quillmere"), 1, text));
        return false;
    }
    return true;
}

namespace {

// The wrapped form read into `document`; `totalPageBytes` gets the size of its page
// entries, as the bare list gives it, for the large-document check.
void readWrappedDocumentData(MyDocument &document, const QVariantMap &root, QMMissingPluginsInformation *missing,
                             qint64 *totalPageBytes)
{
    // An absent key gives an invalid QVariant, which is not a number, so a file without "Version"
    // fails here with the type message. Version, then Document are checked before the document is
    // touched.
    const QVariant version = root.value(str("Version"));
    if (!isNumber(version))
        invalid(QStringLiteral("The Version object in the file was an unexpected type (%1)").arg(QMStoredClassName(version)));
    if (version.toLongLong() != 2)
        invalid(QStringLiteral("The version of the file is unsupported (%1)").arg(version.toLongLong()));
    const QVariant list = root.value(str("Document"));
    if (list.metaType().id() != QMetaType::QVariantList)
        invalid(QStringLiteral("The Document object in the file was an unexpected type (%1)").arg(QMStoredClassName(list)));
    // Reduced to the classes that are not installed, so that placeholders receive information only
    // for plug-ins that are truly absent.
    const QVariantMap classes = MyDocument::missingDocumentPluginClassInformation(root.value(str("PluginClasses")).toMap());
    const QSet<QString> names = document.loadDocumentDataOldStyle(list.toList(), classes, totalPageBytes);
    // `names` holds the classes the page entries asked for and did not find, while `classes` may
    // also list ones that no page uses. The result is left untouched when nothing was missing, and
    // the caller may pass null.
    if (missing && !names.isEmpty()) {
        missing->names = names;
        missing->classes = classes;
    }
}

}  // namespace

// Reads an already decoded root by the same route as a file, but without the size total. Errors
// leave as platform::Exception, since nothing here catches them.
void MyDocument::loadDocumentDataNewStyle(const QVariantMap &root, QMMissingPluginsInformation *missing)
{
    readWrappedDocumentData(*this, root, missing, nullptr);
}

// Keys are plug-in class names and values their information dictionaries, as
// documentPluginClassInformation writes them. Entries whose class is installed are dropped.
QVariantMap MyDocument::missingDocumentPluginClassInformation(const QVariantMap &classes)
{
    QVariantMap result;
    for (auto it = classes.cbegin(); it != classes.cend(); ++it)
        if (!QMPluginClass::pluginClassNamed(it.key()))
            result.insert(it.key(), it.value());
    return result;
}

// Positions depend on the page count a. With a = 3: fixed settings at 0 to 9, tree entries at 10
// to 12, export and publish destinations at 13 and 14, page attributes at 15 to 17, defaults at
// 18, assets at 20 to 22, and the remaining settings from 23. saveDocumentOldStyleArray writes the
// same layout, so a change to one needs the same change in the other.
QSet<QString> MyDocument::loadDocumentDataOldStyle(const QVariantList &list, const QVariantMap &missingPluginClasses,
                                                   qint64 *totalPageBytes)
{
    QElapsedTimer timer;
    timer.start();
    platform::log(QStringLiteral("Document loading start date: %1").arg(now()));
    // Entries 0 to 3 must exist, and a shorter list is refused. Later entries are optional, since
    // a list may end early; they are reached through `has` and `flag`. `text` does no range check
    // of its own, so call it only after `has`.
    auto required = [&](qsizetype position) -> const QVariant & {
        if (position >= list.size())
            invalid(QStringLiteral("The Document object in the file has %1 entries; entry %2 is missing").arg(list.size()).arg(position));
        return list.at(position);
    };
    auto has = [&](qsizetype position) { return position < list.size(); };
    auto text = [&](qsizetype position) { return list.at(position).toString(); };
    auto flag = [&](qsizetype position, bool absent) { return has(position) ? list.at(position).toBool() : absent; };

    setSiteTitle(required(0).toString());
    setSiteCopyright(required(1).toString());

    // The theme: the name stored in the theme folder, else the folder's name.
    const QString themePath = required(2).toString();
    // The pages are checked before loadTheme runs, so a list with a wrong pages entry does not
    // change the theme.
    const QVariant pagesValue = required(3);
    if (pagesValue.metaType().id() != QMetaType::QVariantList)
        invalid(QStringLiteral("The pages in the file are an unexpected type (%1)").arg(QMStoredClassName(pagesValue)));
    // When no name can be read at the path, the last path part without its suffix is used:
    // "Plain.qmtheme" gives "Plain", which matches what the writer stores.
    QString themeName = QMTheme::themeNameAtPath(themePath).value_or(QString());
    if (themeName.isEmpty())
        themeName = QFileInfo(themePath).completeBaseName();
    loadTheme(themeName);

    // Pages, decoded (with their plug-ins) on the main thread, each with its own delegate.
    const QVariantList entries = pagesValue.toList();
    // This counts stored entries, not pages that decoded. Later positions are computed from it, so
    // a page that fails to load does not shift the settings behind it.
    const qsizetype pageCount = entries.size();
    QSet<QString> missing;
    qint64 total = 0;
    // New pages are appended to the top-level pages the document already has, and their IDs are
    // reserved so that a loaded page cannot take one of them.
    QList<QMPagePtr> topLevel = platform::MainThread::invokeAndWait([this] { return pages(); });
    QSet<QString> ids;
    for (const QMPagePtr &page : topLevel)
        ids.insert(page->uniqueID());
    const QStringList allowed = pageEntryClasses();
    for (qsizetype i = 0; i < pageCount; ++i) {
        const QByteArray bytes = entries.at(i).toByteArray();
        // A fresh delegate for each entry keeps its missing() names tied to this one page, which
        // lets the placeholder below be given the right class name.
        PageEntryDelegate delegate;
        try {
            // Thrown inside the loop's own try, so a bad entry is reported and skipped and the
            // remaining pages still load.
            if (entries.at(i).metaType().id() != QMetaType::QByteArray)
                throw platform::Exception(kInvalidFileFormat, QStringLiteral("page entry %1 is a %2, not data").arg(i).arg(QMStoredClassName(entries.at(i))));
            QMPagePtr page = platform::MainThread::invokeAndWait([&] {
                const QVariant root = platform::KeyedUnarchiver::unarchiveObjectWithData(
                    bytes, allowed, platform::ClassRegistry::shared(), {}, &delegate);
                QMPagePtr decoded = platform::objectFromVariant<QMPage>(root);
                if (!decoded)
                    throw platform::Exception(kInvalidFileFormat, QStringLiteral("page entry %1 holds a %2, not a page").arg(i).arg(QMStoredClassName(root)));
                return decoded;
            });
            platform::log(QStringLiteral("Finished loading page %1 (size:%2)").arg(page->title()).arg(bytes.size()));
            // Adds the archived size, and only for entries that decoded. This sum is what the
            // large-document check compares with its threshold.
            total += bytes.size();
            if (auto placeholder = std::dynamic_pointer_cast<QMPluginPlaceholder>(page->plugin())) {
                // The whole entry, so that the page is written back unchanged.
                placeholder->setArchive(bytes);
                if (!delegate.missing().isEmpty()) {
                    // The class name and its information are kept on the placeholder so that
                    // documentPluginClassInformation can write them out again. For a bare list the
                    // information is an empty map.
                    const QString name = *delegate.missing().cbegin();
                    placeholder->setMissingClassName(name);
                    placeholder->setMissingClassInfo(missingPluginClasses.value(name).toMap());
                }
            }
            page->setDocument(this);
            // A page without an ID is named after its position, so entry 4 becomes "4". This comes
            // before the duplicate check, because that name may already be taken.
            if (page->uniqueID().isEmpty())
                page->setUniqueID(QString::number(i));
            if (ids.contains(page->uniqueID())) {
                // Both pages stay; the later one gets an ID of its own, and what names
                // the ID keeps naming the first.
                platform::log(QStringLiteral("Page has duplicate id %1").arg(page->uniqueID()));
                // Takes the lowest free number: with "home", "page0" and "page1" in use, a second
                // "home" becomes "page2".
                qint64 n = 0;
                while (ids.contains(QStringLiteral("page%1").arg(n)))
                    ++n;
                page->setUniqueID(QStringLiteral("page%1").arg(n));
            }
            ids.insert(page->uniqueID());
            topLevel.append(page);
        } catch (const platform::Exception &exception) {
            QMErrorReporter::reportError(QStringLiteral("%1: %2").arg(exception.name(), exception.reason()), kLoadingContext);
        }
        // Stands after the catch so that a plug-in class missing from a page that failed to load
        // is still reported to the user.
        missing.unite(delegate.missing());
    }
    // The pages go in as one flat top-level list within a single change notification. They must be
    // in the tree before the tree entries are read, because readOldTreeEntry looks them up by ID
    // and moves them under their parents.
    platform::MainThread::invokeAndWait([&] {
        willChangeValueForKey(str("pages"));
        tree()->set_pages(topLevel);
        didChangeValueForKey(str("pages"));
    });
    platform::log(QStringLiteral("Total size of pages: %1").arg(total));
    if (totalPageBytes)
        *totalPageBytes = total;

    QMDocumentModel &m = model();
    // A missing entry leaves the model's present value alone and does not mark the document as
    // changed.
    auto setText = [&](qsizetype position, void (QMDocumentModel::*setter)(const QString &)) {
        if (has(position)) {
            (m.*setter)(text(position));
            updateChangeCount();
        }
    };
    setText(4, &QMDocumentModel::setSiteEmail);
    setText(5, &QMDocumentModel::setSiteSlogan);
    setText(6, &QMDocumentModel::setSiteLogoFilename);
    if (has(7))
        m.setUseSiteLogo(flag(7, false));
    if (has(8))
        m.setAddCopyrightMailto(flag(8, false));
    if (has(9)) {
        // Empty data skips the TIFF check but is still set, so an empty entry replaces a logo the
        // document had.
        const QByteArray logo = list.at(9).toByteArray();
        if (!logo.isEmpty())
            checkAndWarnIfTIFF(logo, true);
        setSiteLogoData(logo);
    }

    // The tree entries are applied first, then the index page is chosen, then the pages are
    // ordered. The fallback needs the finished tree, since pages().first() must be a page that
    // stayed at top level, and reorderPages follows once the saved indexes have been set.
    if (list.size() > 10) {
        platform::MainThread::invokeAndWait([&] {
            for (qsizetype i = 0; i < pageCount && has(10 + i); ++i)
                readOldTreeEntry(text(10 + i));
            if (!index() && !pages().isEmpty()) {
                platform::log(str("No site index was specified so setting the first page"));
                setIndex(pages().first().get());
            }
            reorderPages();
        });
    }

    // `a` is the same count as pageCount, kept short for the position sums below.
    const qsizetype a = pageCount;
    setText(10 + a, &QMDocumentModel::setSiteDefaultExportDestination);
    setText(11 + a, &QMDocumentModel::setSiteDefaultPublishDestination);
    // Attribute and asset entries name their page by "ID".
    auto forEachEntry = [&](qsizetype first, const std::function<void(QMPage &, const QVariantMap &)> &apply) {
        for (qsizetype i = 0; i < a && has(first + i); ++i) {
            const QVariantMap entry = list.at(first + i).toMap();
            const QString id = entry.value(str("ID")).toString();
            if (id.isEmpty())
                continue;
            QMPage *page = pageForUniqueID(id);
            if (!page) {
                platform::log(QStringLiteral("Could not locate page with id %1").arg(id));
                continue;
            }
            apply(*page, entry);
        }
    };
    platform::MainThread::invokeAndWait([&] {
        forEachEntry(12 + a, [&](QMPage &page, const QVariantMap &entry) {
            // The document is set after the attributes, on the object the page holds once they
            // have been assigned.
            page.setPageAttributes(attributesFromEntry(entry));
            page.attributes()->setDocument(this);
        });
        if (has(12 + 2 * a)) {
            // Starts from the default attributes object and updates it with the stored values.
            // Position 13 + 2a, directly behind this entry, is not read.
            QMPageAttributesPtr defaults = QMPageAttributes::defaultPageAttributesObject();
            defaults->setDocument(this);
            defaults->updatePageAttributes(attributesFromEntry(list.at(12 + 2 * a).toMap()));
            setDefaultPageAttributes(defaults);
        }
        forEachEntry(14 + 2 * a, [](QMPage &page, const QVariantMap &entry) {
            // Only the external assets are handed over; "ID" served to find the page and is left
            // out.
            page.setPageAssets(QVariantMap{{str("ExternalAssets"), entry.value(str("ExternalAssets"))}});
        });
    });

    // First position behind the asset entries: 23 for three pages, 14 for none. Offsets 4, 8 to
    // 11, 18, 21, 22, 24 and 25 are passed over here, though the writer fills them to keep the
    // others in place.
    const qsizetype t = 3 * a + 14;
    if (has(t))
        setUseSiteTitle(flag(t, false));
    if (has(t + 1))
        setUseSiteCopyright(flag(t + 1, false));
    if (has(t + 2))
        setUseSiteSlogan(flag(t + 2, false));
    if (has(t + 3))
        setSiteContactText(text(t + 3));
    if (has(t + 5))
        setImageExportSettings(list.at(t + 5).toMap());
    if (has(t + 6))
        setPublishingSettings(list.at(t + 6).toMap());
    if (has(t + 7))
        m.setShowBreadcrumbTrail(flag(t + 7, false));
    m.setObfuscateSiteEmailAddress(flag(t + 12, true));
    setSiteBaseURL(has(t + 13) ? text(t + 13) : QString());
    m.setUseFavicon(flag(t + 14, false));
    m.setFaviconData(has(t + 15) ? list.at(t + 15).toByteArray() : QByteArray());
    m.setDocumentManifests(has(t + 16) ? list.at(t + 16).toMap() : QVariantMap());
    m.setGuid(has(t + 17) ? text(t + 17) : QString());
    m.setCommonFileConsolidationMode(has(t + 19) ? qint32(list.at(t + 19).toLongLong()) : 0);
    m.setPreviewAfterExportRelativeToBaseURL(flag(t + 20, false));
    m.setProcessPHP(flag(t + 23, true));
    m.setShowTidiedCode(flag(t + 26, false));
    // Set regardless of the list, so a document read from this format begins with its publish
    // settings marked as not configured.
    setPublishSettingsConfigured(false);
    platform::log(QStringLiteral("Document loading end date: %1").arg(now()));
    platform::log(QStringLiteral("Document loading time: %1").arg(QString::number(timer.nsecsElapsed() / 1e9, 'f', 6)));
    return missing;
}

// "a/b/c:index" (a's descendants by unique ID, c's saved index), with ":*" after the
// index on the site index page's entry.
void MyDocument::readOldTreeEntry(const QString &entry)
{
    // "home/about/team:2" puts about under home and team under about, then gives team the saved
    // index 2. The first colon ends the path and slashes part the IDs, so an ID holding either
    // character cannot be found through such an entry.
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    const QString path = colon < 0 ? entry : entry.left(colon);
    const QStringList fields = colon < 0 ? QStringList() : entry.mid(colon + 1).split(QLatin1Char(':'));
    const QStringList ids = path.split(QLatin1Char('/'));
    // Without its root page the whole entry is dropped, and the pages it names stay where they
    // are.
    QMPage *first = pageForUniqueID(ids.first());
    if (!first) {
        platform::log(QStringLiteral("Could not locate root page with id %1").arg(ids.first()));
        return;
    }
    QMPage *parent = first;
    for (qsizetype i = 1; i < ids.size(); ++i) {
        QMPage *page = pageForUniqueID(ids.at(i));
        if (!page) {
            platform::log(QStringLiteral("Could not locate page with id %1").arg(ids.at(i)));
            // The parent stays the last page found, so in "a/b/c" with b missing, c is placed
            // under a.
            continue;
        }
        reparent(page, parent, false);
        parent = page;
    }
    // An entry without an index, or with one that is not a number, gives -1.
    bool ok = false;
    const int saved = fields.isEmpty() ? -1 : fields.first().toInt(&ok);
    parent->setSavedIndex(ok ? saved : -1);
    if (fields.size() > 1 && fields.at(1) == QLatin1String("*"))
        setIndex(first);
}

namespace {

qint64 systemMemoryInMegabytes()
{
    // sysconf returns -1 for a value it cannot supply; the result is then 0, which leaves the
    // threshold at its base of 25 megabytes. The cast to qint64 comes before the multiplication so
    // that a 32-bit long cannot overflow.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize / 1048576 : 0;
}

// Returns a reference to one shared function, so setPhysicalMemoryProvider can replace it by
// assignment. It is created on first use and starts with the system's own value.
std::function<qint64()> &physicalMemoryProvider()
{
    static std::function<qint64()> provider = systemMemoryInMegabytes;
    return provider;
}

}  // namespace

void MyDocument::setPhysicalMemoryProvider(std::function<qint64()> provider)
{
    // An empty function restores the system value; stored as it is, it would throw
    // std::bad_function_call when the threshold is next computed.
    physicalMemoryProvider() = provider ? std::move(provider) : std::function<qint64()>(systemMemoryInMegabytes);
}

qint64 MyDocument::largeDocumentSizeInBytesForMemory(qint64 megabytes)
{
    // A tenth of the memory plus 25, cut to whole megabytes: 8192 gives 844.2, so 844 megabytes or
    // 884998144 bytes.
    const auto thresholdMegabytes = qint64(float(megabytes) / 10.0f + 25.0f);
    return thresholdMegabytes * 1048576;
}

qint64 MyDocument::largeDocumentSizeInBytes()
{
    return largeDocumentSizeInBytesForMemory(physicalMemoryProvider()());
}

void MyDocument::alertLargeFile(qint64 totalBytes)
{
    // Both placeholders are replaced, so a translation may use either. The size is cut to whole
    // megabytes.
    const QString message = QMSiteSupport::localised(str("LargeDocumentAlertMessageFormatString"))
                                .replace(str("%ld"), QString::number(totalBytes / 1048576))
                                .replace(str("%d"), QString::number(totalBytes / 1048576));
    const int answer = QMAlert::runInfoAlert(QMSiteSupport::localised(str("LargeDocumentAlertTitle")), message,
                                             QMSiteSupport::localised(str("LargeDocumentAlertNormaliseButtonText")),
                                             QMSiteSupport::localised(str("LargeDocumentAlertDontNormaliseButtonText")));
    // The default button opens the image normalisation sheet; another answer leaves the document
    // as it is.
    if (answer == QMAlert::kDefaultReturn)
        m_userInterface->showImageNormalisationSheet();
}

// ---- Writing ---------------------------------------------------------------------------

QVariantList MyDocument::saveDocumentOldStyleArray() const
{
    const QMDocumentModel &m = model();
    // This one list drives the page entries, tree entries, attributes and assets, which gives the
    // four runs equal length. The reader computes later positions from the number of page entries
    // and depends on that.
    const QList<QMPagePtr> all = allPages();
    QVariantList list;
    list << m.siteTitle() << m.siteCopyright();
    const QMSiteThemePtr theme = m.siteTheme();
    list << (theme ? theme->themeName() + str(".qmtheme") : QString());
    QVariantList entries;
    for (const QMPagePtr &page : all) {
        // A placeholder cannot be encoded as the plug-in it stands for, so the bytes kept at load
        // are written back. Without them the exception ends the whole save, which prevents a file
        // that silently lacks the page.
        if (auto placeholder = std::dynamic_pointer_cast<QMPluginPlaceholder>(page->plugin())) {
            if (placeholder->archive().isEmpty())
                throw platform::Exception(str("ArchiveError"),
                                          QStringLiteral("The page \"%1\" stands for a missing plug-in whose data the old format cannot hold")
                                              .arg(page->title()));
            entries << placeholder->archive();
        } else {
            entries << platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(page));
        }
    }
    // Wrapped in a QVariant so that the pages take up one position; streaming a list straight into
    // a list would append its elements one by one.
    list << QVariant(entries);
    list << m.siteEmail() << m.siteSlogan() << m.siteLogoFilename();
    list << qint64(m.useSiteLogo()) << qint64(m.addCopyrightMailto());
    list << QVariant(m.siteLogoData().isNull() ? QByteArray("") : m.siteLogoData());
    for (const QMPagePtr &page : all) {
        QString entry = page->position();
        // The number is the place among siblings: the third child of a page, or the third
        // top-level page, gets ":2". The reader keeps it as the saved index.
        qsizetype sibling = 0;
        if (QMPage *parent = page->parent())
            sibling = parent->children().indexOf(page);
        else
            sibling = pages().indexOf(page);
        entry += QStringLiteral(":%1").arg(sibling);
        if (page.get() == index())
            entry += str(":*");
        list << entry;
    }
    list << m.siteDefaultExportDestination() << m.siteDefaultPublishDestination();
    for (const QMPagePtr &page : all)
        list << attributesForEntry(page->attributes()->pageAttributes());
    // Without defaults an empty map is written, because leaving the entry out would move
    // everything behind it by one.
    list << (defaultPageAttributes() ? attributesForEntry(defaultPageAttributes()->pageAttributes()) : QVariantMap());
    // Fills position 13 + 2a, which loadDocumentDataOldStyle passes over.
    list << qint64(2);
    for (const QMPagePtr &page : all) {
        QVariantMap assets = page->pageAssets();
        // The reader finds the page of an asset entry by this key and skips entries that lack it.
        assets.insert(str("ID"), page->uniqueID());
        list << assets;
    }
    list << m.useSiteTitle() << m.useSiteCopyright() << m.useSiteSlogan() << m.siteContactText() << siteIndexFilename();
    list << m.imageExportSettings() << publishingSettings() << m.showBreadcrumbTrail();
    list << false << true << true << QString();
    list << m.obfuscateSiteEmailAddress() << m.siteBaseURL() << m.useFavicon();
    list << QVariant(m.faviconData().isNull() ? QByteArray("") : m.faviconData());
    list << m.documentManifests() << UUIDString() << true << qint64(m.commonFileConsolidationMode());
    list << m.previewAfterExportRelativeToBaseURL() << QString() << true << m.processPHP() << QString() << true
         << m.showTidiedCode();
    // Texts that are null are written as empty texts.
    for (QVariant &value : list)
        if (value.metaType().id() == QMetaType::QString && value.toString().isNull())
            value = QString(str(""));
    return list;
}

QVariantMap MyDocument::documentPluginClassInformation() const
{
    // Keyed by class name, so pages that share a plug-in produce one entry.
    QVariantMap information;
    const std::optional<QList<QMPlugin>> installed = QMThemeManager::plugins();
    for (const QMPagePtr &page : allPages()) {
        const QMPluginPtr plugin = page->plugin();
        if (!plugin)
            continue;
        if (auto placeholder = std::dynamic_pointer_cast<QMPluginPlaceholder>(plugin)) {
            // Information that came with the file is passed on unchanged, so a document saved
            // where the plug-in is absent still describes it for the next reader.
            if (!placeholder->missingClassName().isEmpty() && !placeholder->missingClassInfo().isEmpty())
                information.insert(placeholder->missingClassName(), placeholder->missingClassInfo());
            continue;
        }
        for (const QMPlugin &candidate : installed.value_or(QList<QMPlugin>())) {
            // A plug-in is matched by class name, and one without a path is skipped because its
            // Info.plist could not be located.
            if (!candidate.factory() || candidate.factory()->className() != plugin->pluginClass().className() || !candidate.path())
                continue;
            const std::optional<QVariant> info = platform::plist::readFile(*candidate.path() + str("/Contents/Info.plist"));
            // The entry is stored under the bundle's principal class. A property list that cannot
            // be read, or that names no such class, adds nothing.
            const QString principal = info ? info->toMap().value(str("NSPrincipalClass")).toString() : QString();
            if (!principal.isEmpty())
                information.insert(principal, info->toMap());
        }
    }
    return information;
}

QByteArray MyDocument::saveDocumentData() const
{
    // 2 is the one version readWrappedDocumentData accepts, and the three keys are those it looks
    // up. An exception from saveDocumentOldStyleArray passes through to the caller, so no partial
    // data is returned.
    const QVariantMap root{{str("Version"), qint64(2)},
                           {str("Document"), saveDocumentOldStyleArray()},
                           {str("PluginClasses"), documentPluginClassInformation()}};
    return platform::KeyedArchiver::archivedDataWithRootObject(root);
}
