// The site document package: the document sandwich with the site attributes,
// the default page attributes and the pages, written and read back.

#include "MyDocument.h"

#include "QMPluginPlaceholder.h"
#include "QMSiteSupport.h"

#include "QMErrorReporter.h"
#include "QMTheme.h"
#include "QMThemeManager.h"

#include "FHOperation.h"
#include "FHTemporaryFilenames.h"
#include "QMAlert.h"
#include "QMHTMLRendering.h"
#include "QMMediaTransformation.h"
#include "QMWebSnapshot.h"

#include "Platform/Bundle.h"
#include "Platform/Files.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <algorithm>

namespace {

// Decodes as Latin-1, so the literals passed here, mostly dictionary keys, must stay within that
// character set; a UTF-8 literal with other characters would give a different key.
QString str(const char *text)
{
    return QString::fromLatin1(text);
}

// loadOnWorker compares the type of a thawed document with this text exactly, so changing it makes
// documents saved earlier unreadable. The creator is written but not checked on loading.
const QString kDocumentType = QStringLiteral("Quillmere Document");
const QString kDocumentCreator = QStringLiteral("Quillmere");
// The position in these two lists is the number stored in the document: "JPEG" is saved as 1,
// "Medium" as 2. New names belong at the end, since reordering would change what saved documents
// mean.
const QStringList kImageFormats{QStringLiteral("Original"), QStringLiteral("JPEG"), QStringLiteral("PNG")};
const QStringList kImageQualities{QStringLiteral("Best"), QStringLiteral("High"), QStringLiteral("Medium"),
                                  QStringLiteral("Low")};

// Local time without an offset; used for the log lines of a load.
QString now()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

// Reads the timer without stopping it, so one timer can be read several times. 1500000 ns gives
// "0.001500".
QString seconds(const QElapsedTimer &timer)
{
    return QString::number(timer.nsecsElapsed() / 1e9, 'f', 6);
}

}  // namespace

// ---- Writing --------------------------------------------------------------------------

QVariantMap MyDocument::siteAttributes() const
{
    // Collects the dictionary that loadSiteAttributes reads back. Text and data that are null are
    // left out, while an empty but non-null text is written, so the reader can tell "not set" from
    // "set to nothing". The keys must match those in loadSiteAttributes.
    const QMDocumentModel &m = model();
    QVariantMap attributes;
    auto putText = [&](const char *key, const QString &value) {
        if (!value.isNull())
            attributes.insert(str(key), value);
    };
    auto putData = [&](const char *key, const QByteArray &value) {
        if (!value.isNull())
            attributes.insert(str(key), value);
    };
    putText("TitleText", m.siteTitle());
    putText("GoogleAnalyticsCode", m.siteGoogleAnalyticsCode());
    putText("CopyrightText", m.siteCopyright());
    putText("EmailAddress", m.siteEmail());
    putText("SloganText", m.siteSlogan());
    putText("LogoFilename", m.siteLogoFilename());
    putData("LogoData", m.siteLogoData());
    putText("ContactText", m.siteContactText());
    // When the document's theme could not be found and no other could stand in, loadTheme kept its
    // name. Writing that name back lets the document find its theme again where it is installed.
    if (const QMSiteThemePtr theme = m.siteTheme())
        putText("ThemeName", theme->themeName());
    else
        putText("ThemeName", m_unresolvedThemeName);
    putText("DefaultExportPath", m.siteDefaultExportDestination());
    putText("DefaultPublishPath", m.siteDefaultPublishDestination());
    putText("BaseURL", m.siteBaseURL());
    // These two values live in the site layout, not in the model, and are written even at their
    // defaults.
    attributes.insert(str("CruftlessLinksEnabled"), siteLayout().cruftlessLinks());
    attributes.insert(str("DirectoryIndexFilenames"), QVariant(siteLayout().directoryIndexFilenamesPropertyList()).toList());
    const QVariantMap imageSettings = m.imageExportSettings();
    if (imageSettings.contains(str("Format"))) {
        const QString format = imageSettings.value(str("Format")).toString();
        const qsizetype number = kImageFormats.indexOf(format);
        // An unknown format writes neither key, so the quality is dropped with it. Example: "JPEG"
        // with "Medium" is stored as format 1 and quality 2, while "PNG" is stored as format 2
        // without a quality.
        if (number < 0) {
            platform::warning(QStringLiteral("imageExportFormatString is an unknown value: %1").arg(format));
        } else {
            attributes.insert(str("ImageExportFormat"), qint64(number));
            if (format == str("JPEG") && imageSettings.contains(str("Quality"))) {
                const QString quality = imageSettings.value(str("Quality")).toString();
                const qsizetype qualityNumber = kImageQualities.indexOf(quality);
                if (qualityNumber < 0)
                    platform::warning(QStringLiteral("imageExportQualityString is an unknown value: %1").arg(quality));
                else
                    attributes.insert(str("ImageExportQuality"), qint64(qualityNumber));
            }
        }
    }
    if (!m_publishingSettings.isEmpty())
        attributes.insert(str("PublishingSettings"), m_publishingSettings);
    putData("FavIcon", m.faviconData());
    putData("WebClipIcon", m.webClipIconData());
    putText("UUID", m.guid());
    // Widened to 64 bits for the property list; loading narrows it to 32 bits again.
    attributes.insert(str("ConsolidateCommonFilesMode"), qint64(m.commonFileConsolidationMode()));
    // The flags from here on are written unconditionally. The fallbacks in loadSiteAttributes
    // therefore matter for documents that lack the key.
    attributes.insert(str("TitleTextUsed"), m.useSiteTitle());
    attributes.insert(str("CopyrightTextUsed"), m.useSiteCopyright());
    attributes.insert(str("AddCopyrightMailTo"), m.addCopyrightMailto());
    attributes.insert(str("ObfuscateEmailAddress"), m.obfuscateSiteEmailAddress());
    attributes.insert(str("SloganUsed"), m.useSiteSlogan());
    attributes.insert(str("LogoUsed"), m.useSiteLogo());
    attributes.insert(str("ShowBreadcrumbTrail"), m.showBreadcrumbTrail());
    attributes.insert(str("PreviewAfterExportRelativeToBaseURL"), m.previewAfterExportRelativeToBaseURL());
    attributes.insert(str("FavIconUsed"), m.useFavicon());
    attributes.insert(str("WebClipIconUsed"), m.useWebClipIcon());
    attributes.insert(str("ProcessPHP"), m.processPHP());
    attributes.insert(str("ShowTidiedCode"), m.showTidiedCode());
    attributes.insert(str("PublishingSettingsConfigured"), m.publishSettingsConfigured());
    return attributes;
}

// Builds the document sandwich as a tree of objects, pages first, then the default page
// attributes, then the plain files. Null means failure, and saveOnWorker then reports
// context.error, so a step that gives up has to leave its reason there.
FHVavaruvoPtr MyDocument::vavaruvo(QMVavaruvoWriteContext &context)
{
    QVariantMap dictionary{{str("SiteAttributes"), siteAttributes()}};

    const QList<QMPagePtr> topLevel = pages();
    FHVavaruvoSubsandwichMap pageSandwiches;
    QString homePage;
    for (qsizetype i = 0; i < topLevel.size(); ++i) {
        FHVavaruvoPtr page = QMPageVavaruvo::vavaruvoForPage(*topLevel[i], context);
        if (!page)
            return nullptr;
        // The subsandwiches are a map keyed by name, so the order of the pages has to be carried
        // by the name itself. The position passed in counts from 1; readPageLevel gets the order
        // back through sortedNames.
        const QString name = QMPageVavaruvo::orderedName(i + 1, topLevel.size(), topLevel[i]->title());
        pageSandwiches.insert(name, page);
        // The home page is recorded by its ordered name, the same string as its key in the map,
        // because reading compares the two. Only top-level pages are candidates, here as in
        // readPageLevel.
        if (topLevel[i].get() == index())
            homePage = name;
    }
    auto pagesSandwich = FHVavaruvo::vavaruvoWithType(str("Pages"));
    QVariantMap pagesDictionary;
    if (!homePage.isEmpty())
        pagesDictionary.insert(str("HomePage"), homePage);
    // Version 0 is the one that loading asks for, here and for the document itself.
    pagesSandwich->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(pagesDictionary, {}, pageSandwiches), 0);

    // The default attributes are dereferenced unchecked, so they must exist before a save.
    FHVavaruvoPtr defaults = QMPageVavaruvo::vavaruvoForPageAttributes(*defaultPageAttributes(), nullptr, context);
    if (!defaults)
        return nullptr;

    // A copy, never a link: a link would share the installed file with the document.
    FHVavaruvoFileMap files;
    // A bundle without the text is no error and just gives a document without README.txt. A text
    // that is there but cannot be read or copied fails the whole save.
    const QString readme = platform::Bundle::main().pathForResource(str("Vavaruvo-README"), str("txt"));
    if (!readme.isEmpty()) {
        platform::MaybeError readError;
        const std::optional<QByteArray> text = platform::readFile(readme, &readError);
        const QString copy = text ? context.writeFile(*text, str("txt")) : QString();
        if (copy.isEmpty()) {
            // The message is composed before the assignment, so it can still quote the old
            // context.error. That one holds the cause when the copy failed; when reading failed,
            // readError does.
            context.error = platform::Error::make(
                str("Quillmere"), 1,
                QStringLiteral("The file README.txt cannot be saved: %1")
                    .arg(text ? context.error.toString() : readError ? readError->toString() : QString()));
            return nullptr;
        }
        files.insert(str("README.txt"), copy);
    }

    if (!model().documentManifests().isEmpty())
        dictionary.insert(str("PublishingManifest"), model().documentManifests());

    auto document = FHVavaruvo::vavaruvoWithType(kDocumentType, kDocumentCreator);
    document->setVavaruvoFilling(
        FHVavaruvoFilling::vavaruvoFillingWithDictionary(
            dictionary, files, {{str("DefaultPageAttributes"), defaults}, {str("Pages"), pagesSandwich}}),
        0);
    return document;
}

// Renders the index page into a temporary folder and packs the result, with a thumbnail if one can
// be made. The preview is optional, so a failure gives null and a log line at most instead of an
// error for the caller.
FHVavaruvoPtr MyDocument::quickLookVavaruvo()
{
    QMPage *indexPage = index();
    if (!indexPage)
        return nullptr;
    try {
        const std::optional<QString> folder = TemporaryFilenames::temporaryDirectoryWithTemplate(
            TemporaryFilenames::applicationTemporaryDirectoryRootPath() + str("/Quillmere-Saving-QuickLook-XXXXXX"));
        if (!folder)
            return nullptr;
        // Rendering must come before both the listing and the snapshot below: the listing takes
        // whatever it left in the folder, and the snapshot loads Preview.html from there.
        QMHTMLRendering::renderPage(indexPage, *folder, str("Preview.html"), QMExportModePreview, true);
        FHVavaruvoFileMap files;
        const QDir rendered(*folder);
        // Without Hidden and System, entryList would pass over dot files and special entries. A
        // subfolder is added as one entry under its own name.
        for (const QString &name : rendered.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            files.insert(name, rendered.filePath(name));
        const QImage snapshot =
            QMWebSnapshot::imageFromWebPageAtURL(QUrl::fromLocalFile(rendered.filePath(str("Preview.html"))), str("ISO-8859-1"));
        // From here on a failure costs only the thumbnail; the rendered files are still packed.
        if (!snapshot.isNull()) {
            const QImage thumbnail = QMMediaTransformation::transformImageUsingAttributes(
                snapshot, {{str("square"), true}, {str("width"), 512}, {str("height"), 512}});
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            // The image is encoded in memory first, so that the number of bytes written can be
            // checked against the full size before the file is added to the map.
            if (!thumbnail.isNull() && thumbnail.save(&buffer, "JPEG")) {
                const std::optional<QString> path = TemporaryFilenames::temporaryFilenameWithPrefix(str("Thumbnail"), str("jpg"));
                // Without a path this is a QFile with an empty name; the test of path comes first
                // in the condition, so it is not opened then. The file closes at the end of this
                // block, before the sandwich is built from its path.
                QFile file(path.value_or(QString()));
                if (path && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(jpeg) == jpeg.size())
                    files.insert(str("Thumbnail.jpg"), *path);
            }
        }
        if (files.isEmpty())
            return nullptr;
        auto quickLook = FHVavaruvo::vavaruvoWithType(str("Quillmere QuickLook Data"));
        quickLook->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary({}, files, {}), 0);
        return quickLook;
    } catch (const std::exception &exception) {
        platform::log(QStringLiteral("Error trying to generate QuickLook thumbnail/preview: %1").arg(QString::fromUtf8(exception.what())));
    }
    return nullptr;
}

// Builds the whole document before anything is written to the target, so a failed build leaves the
// file at the path as it was. The log line gives the time of both halves.
bool MyDocument::saveOnWorker(const QString &path, platform::Error *error)
{
    QElapsedTimer timer;
    timer.start();
    // The file map of the document holds paths handed out by this context, so it stays in scope
    // until freezeToPath has returned.
    QMVavaruvoWriteContext context;
    const FHFakeOperationPtr operation =
        startOperation(QMSiteSupport::localised(str("SavingVavaruvoSiteAttributesOperation")));
    // The operation is finished before the result is looked at, so it also ends when building
    // failed. startOperation may answer none, hence the test.
    FHVavaruvoPtr document = vavaruvo(context);
    if (operation)
        operation->finish();
    if (!document) {
        platform::setError(error, context.error);
        return false;
    }
    // Taken as text before the timer is started again, because the same timer then measures the
    // writing.
    const QString built = seconds(timer);
    timer.start();
    const bool written = document->freezeToPath(path, true, error);
    platform::log(QStringLiteral("Document saving time: %1 to build, %2 to write").arg(built, seconds(timer)));
    return written;
}

bool MyDocument::saveAsVavaruvoToPath(const QString &path, platform::Error *error)
{
    // The work fills a local error, which is copied to the caller's only on failure; a successful
    // save leaves the caller's error alone.
    platform::Error workerError;
    const bool saved = withActivity(QFileInfo(path).completeBaseName(), [&] { return saveOnWorker(path, &workerError); });
    if (!saved) {
        platform::setError(error, workerError);
        return false;
    }
    return true;
}

// ---- Reading --------------------------------------------------------------------------

void MyDocument::setSiteLogoData(const QByteArray &data)
{
    // Null and empty data both clear the logo. A null array is stored rather than the empty one
    // passed in, because siteAttributes leaves out null data only.
    if (data.isEmpty()) {
        model().setSiteLogoData(QByteArray());
        model().setSiteLogo(QImage());
        // During a load the logo is being restored, not edited, so the pages are not marked as
        // changed.
        if (!loadingDocument())
            markAllPagesAsChanged();
        return;
    }
    const QImage image = QImage::fromData(data);
    if (image.isNull()) {
        // Kept so that a save writes it back; nothing shows or exports it.
        platform::log(QStringLiteral("setSiteLogoData threw exception (probably corrupt logo): the data is no image that can be read"));
        const QString root = TemporaryFilenames::applicationTemporaryDirectoryRootPath();
        const QString inspection = root + str("/Quillmere-MaybeCorruptSiteLogo.image");
        QFile copy(inspection);
        // With an empty root the path would point at the top of the file system, so the root is
        // tested before the file is opened.
        if (!root.isEmpty() && copy.open(QIODevice::WriteOnly | QIODevice::Truncate) && copy.write(data) == data.size())
            platform::log(QStringLiteral("Wrote logo data to %1 for further human inspection").arg(inspection));
        // Loading calls this method from its worker, and the alert belongs on the main thread. The
        // load waits here until the call returns.
        platform::MainThread::invokeAndWait([&] {
            userInterface().showInfo(QMSiteSupport::localised(str("LogoDataCorruptAlertTitle")),
                                     QMSiteSupport::localised(str("LogoDataCorruptAlertMessage")));
        });
    }
    model().setSiteLogoData(data);
    // For unreadable data this stores a null image beside the kept bytes, so code that needs a
    // picture must test the image, not the data.
    model().setSiteLogo(image);
    if (!loadingDocument())
        markAllPagesAsChanged();
}

// Answers whether the named theme itself was found, not whether the document now has a theme. If
// the name is empty or unknown, the first installed theme that resolves is used instead.
bool MyDocument::loadTheme(const QString &themeName)
{
    QMSiteThemePtr theme = themeName.isEmpty() ? nullptr : QMSiteThemes::themeForName(themeName);
    const bool found = bool(theme);
    if (!found) {
        QMErrorReporter::reportError(
            QStringLiteral("%1 '%2'.").arg(QMSiteSupport::localised(str("CoundNotLocateTheme")), themeName),
            str("Could not find theme"));
        // The list of installed themes is fetched on the main thread; the search through it runs
        // on the calling thread.
        const QList<QMTheme *> installed = platform::MainThread::invokeAndWait([] { return QMThemeManager::themes(); });
        for (QMTheme *candidate : installed)
            if ((theme = QMSiteThemes::themeForName(candidate->themeName().value_or(QString()))))
                break;
        // Also set when no replacement was found. The document then counts as modified although
        // the user has not edited it.
        model().setForcedDocumentModification(true);
        model().setForcedThemeSelectionChange(true);
    }
    // The name is kept only when no theme at all could be set. Once a replacement stands in, the
    // next save writes the replacement's name.
    m_unresolvedThemeName = theme ? QString() : themeName;
    setTheme(theme);
    return found;
}

// Applies a stored dictionary in one of two ways. A setting guarded by has() keeps its present
// value when the key is absent; one set without the guard falls back to the default given at its
// call.
void MyDocument::loadSiteAttributes(const QVariantMap &attributes)
{
    QMDocumentModel &m = model();
    auto has = [&](const char *key) { return attributes.contains(str(key)); };
    auto text = [&](const char *key) { return attributes.value(str(key)).toString(); };
    // The second argument matters only for unguarded calls; after a has() test it cannot be
    // reached.
    auto flag = [&](const char *key, bool absent) { return has(key) ? attributes.value(str(key)).toBool() : absent; };
    // Goes to the model's setter rather than the document's own. For the logo file name this
    // matters: MyDocument::setSiteLogoFilename would also read the named file and take its bytes
    // as the logo data.
    auto setModel = [&](const char *key, auto setter) {
        if (has(key)) {
            (m.*setter)(text(key));
            updateChangeCount();
        }
    };
    QElapsedTimer timer;
    timer.start();
    if (has("TitleText"))
        setSiteTitle(text("TitleText"));
    if (has("GoogleAnalyticsCode"))
        setSiteGoogleAnalyticsCode(text("GoogleAnalyticsCode"));
    if (has("CopyrightText"))
        setSiteCopyright(text("CopyrightText"));
    QElapsedTimer themeTimer;
    themeTimer.start();
    // Called even without a stored name. text() then gives an empty string, which loadTheme
    // handles as a theme that was not found.
    loadTheme(text("ThemeName"));
    platform::log(QStringLiteral("Time to load theme: %1").arg(seconds(themeTimer)));
    setModel("EmailAddress", &QMDocumentModel::setSiteEmail);
    setModel("SloganText", &QMDocumentModel::setSiteSlogan);
    setModel("LogoFilename", &QMDocumentModel::setSiteLogoFilename);
    if (has("LogoUsed"))
        m.setUseSiteLogo(flag("LogoUsed", false));
    if (has("AddCopyrightMailTo"))
        m.setAddCopyrightMailto(flag("AddCopyrightMailTo", false));
    const QByteArray logo = attributes.value(str("LogoData")).toByteArray();
    if (!logo.isEmpty())
        checkAndWarnIfTIFF(logo, true);
    // Not guarded: a dictionary without LogoData clears the logo. Only data that is present is
    // checked for TIFF beforehand.
    setSiteLogoData(logo);
    setModel("DefaultExportPath", &QMDocumentModel::setSiteDefaultExportDestination);
    setModel("DefaultPublishPath", &QMDocumentModel::setSiteDefaultPublishDestination);
    if (has("TitleTextUsed"))
        setUseSiteTitle(flag("TitleTextUsed", false));
    if (has("CopyrightTextUsed"))
        setUseSiteCopyright(flag("CopyrightTextUsed", false));
    if (has("SloganUsed"))
        setUseSiteSlogan(flag("SloganUsed", false));
    if (has("ContactText"))
        setSiteContactText(text("ContactText"));
    // A stored number names one of `names`; any other number gives the first, with the warning.
    auto applyNamed = [&](const char *key, const QStringList &names, const QString &warning, const char *setting) {
        if (!has(key))
            return;
        // With the four qualities, 2 gives "Medium", while 7 or -1 logs the warning and gives
        // "Best". The range test is repeated below because the warning does not end the function.
        const qint64 number = attributes.value(str(key)).toLongLong();
        if (number < 0 || number >= names.size())
            platform::warning(warning.arg(number));
        m.setImageExportSetting(str(setting), number >= 0 && number < names.size() ? names[number] : names.first());
    };
    applyNamed("ImageExportFormat", kImageFormats, QStringLiteral("Encountered unknown number %1 for ImageExportFormat key"),
               "Format");
    applyNamed("ImageExportQuality", kImageQualities,
               QStringLiteral("Encountered unknown number %1 for ImageExportQuality key, assuming Best quality"), "Quality");
    if (has("PublishingSettings"))
        m_publishingSettings = attributes.value(str("PublishingSettings")).toMap();
    // Set on the model, since the document's own setter refreshes a showing preview at once, even
    // during a load.
    if (has("ShowBreadcrumbTrail"))
        m.setShowBreadcrumbTrail(flag("ShowBreadcrumbTrail", false));
    // Absent means on, as for ProcessPHP below; the other flags read without a guard default to
    // off.
    m.setObfuscateSiteEmailAddress(flag("ObfuscateEmailAddress", true));
    if (has("BaseURL"))
        setSiteBaseURL(text("BaseURL"));
    m.setUseFavicon(flag("FavIconUsed", false));
    m.setUseWebClipIcon(flag("WebClipIconUsed", false));
    if (has("FavIcon"))
        m.setFaviconData(attributes.value(str("FavIcon")).toByteArray());
    if (has("WebClipIcon"))
        m.setWebClipIconData(attributes.value(str("WebClipIcon")).toByteArray());
    if (has("UUID"))
        m.setGuid(text("UUID"));
    m.setCommonFileConsolidationMode(qint32(attributes.value(str("ConsolidateCommonFilesMode"), 0).toLongLong()));
    m.setPreviewAfterExportRelativeToBaseURL(flag("PreviewAfterExportRelativeToBaseURL", false));
    m.setProcessPHP(flag("ProcessPHP", true));
    m.setShowTidiedCode(flag("ShowTidiedCode", false));
    m.setPublishSettingsConfigured(flag("PublishingSettingsConfigured", false));
    siteLayout().setCruftlessLinks(flag("CruftlessLinksEnabled", false));
    // An absent key hands over an empty list, so the layout setter has to cope with one.
    siteLayout().setDirectoryIndexFilenamesPropertyList(attributes.value(str("DirectoryIndexFilenames")).toList());
    platform::log(QStringLiteral("Time to load site attributes: %1").arg(seconds(timer)));
}

// Flattens the page tree depth first into `read`, each entry holding the position of its parent,
// or -1 at the top level. Example: A with child B, followed by C, gives A (-1), B (0), C (-1), and
// a HomePage naming C sets indexPage to 2. A parent thus stands before its children.
bool MyDocument::readPageLevel(const FHVavaruvoPtr &pagesSandwich, qsizetype parent, quint64 &pageIndex,
                               QList<PageToMake> &read, qsizetype *indexPage, QString *failure)
{
    // No sandwich or no version 0 means no pages at this level. That ends the recursion at a page
    // without children and lets a document without "Pages" load as empty.
    const FHVavaruvoFillingPtr filling = pagesSandwich ? pagesSandwich->vavaruvoFillingForVersion(0) : nullptr;
    if (!filling)
        return true;
    const FHVavaruvoSubsandwichMap subsandwiches = filling->subsandwiches();
    const QString homePage = filling->dictionary().value(str("HomePage")).toString();
    const QString operationFormat = QMSiteSupport::localised(str("LoadingPageFormatString"));
    for (const QString &name : QMPageVavaruvo::sortedNames(subsandwiches)) {
        // The counter is shared by the whole recursion, so the numbers run on across levels in
        // reading order.
        std::optional<QMPageVavaruvo::QMStoredPage> stored =
            QMPageVavaruvo::readStoredPage(subsandwiches.value(name), pageIndex++, failure);
        if (!stored)
            return false;
        stored->archiveName = name + str("/Data.archive");
        // The localised text uses "%@" as its placeholder, so it is filled by replace, on a copy
        // because replace works in place. The operation stays open until loadOnWorker has made the
        // page.
        FHFakeOperationPtr operation =
            startOperation(QString(operationFormat).replace(str("%@"), stored->dictionary.value(str("PageTitle")).toString()));
        // Both must be taken before the append: the stored page is moved from there, and the size
        // before it is the position this page will get.
        const FHVavaruvoPtr children = stored->childPages;
        const qsizetype position = read.size();
        read.append({std::move(*stored), parent, std::move(operation)});
        if (parent < 0 && !homePage.isEmpty() && name == homePage)
            *indexPage = position;
        if (!readPageLevel(children, position, pageIndex, read, indexPage, failure))
            return false;
    }
    return true;
}

// Thaws the package, applies the site settings, reads the pages into a flat list and then builds
// the page objects on the main thread. False means failure with `error` filled in; by the time the
// pages are read, the site settings are already in the model.
bool MyDocument::loadOnWorker(const QString &path, platform::Error *error, FHVavaruvoSkippedEntries *skipped,
                              QMMissingPluginsInformation *missing)
{
    QElapsedTimer total;
    total.start();
    platform::log(QStringLiteral("Document loading start date: %1").arg(now()));
    model().setLoadingDocument(true);
    const FHFakeOperationPtr defrosting = startOperation(QMSiteSupport::localised(str("DefrostingVavaruvo")));
    platform::log(QStringLiteral("Thaw start date: %1").arg(now()));
    QElapsedTimer thaw;
    thaw.start();
    FHVavaruvoPtr document = FHVavaruvo::thawFromPath(path, error, skipped);
    platform::log(QStringLiteral("Thaw time: %1").arg(seconds(thaw)));
    QElapsedTimer afterThaw;
    afterThaw.start();
    // Clears the loading flag on every way out from here, early returns included, and so only
    // after the pages have been put into the tree.
    struct LoadingFlag {
        QMDocumentModel &model;
        ~LoadingFlag() { model.setLoadingDocument(false); }
    } loadingFlag{model()};
    if (!document)
        return false;
    // Checked before anything is applied, so a package of another type leaves the site settings
    // untouched.
    if (document->type() != kDocumentType) {
        platform::setError(error, platform::Error::make(str("Quillmere"), 1,
                                                        QStringLiteral("\"%1\" is no site document: its type is \"%2\"")
                                                            .arg(path, document->type())));
        return false;
    }
    FHVavaruvoFillingPtr filling = document->vavaruvoFillingForVersion(0);
    if (!filling) {
        platform::setError(error, platform::Error::make(str("Quillmere"), 1,
                                                        QStringLiteral("\"%1\" holds no version 0 of the site document").arg(path)));
        return false;
    }
    const QVariantMap dictionary = filling->dictionary();
    // Not const, because the map is moved into the clean-up work at the end.
    FHVavaruvoSubsandwichMap subsandwiches = filling->subsandwiches();
    if (dictionary.contains(str("SiteAttributes"))) {
        platform::log(QStringLiteral("Loading site attributes"));
        loadSiteAttributes(dictionary.value(str("SiteAttributes")).toMap());
    }
    if (dictionary.contains(str("PublishingManifest")))
        model().setDocumentManifests(dictionary.value(str("PublishingManifest")).toMap());
    if (subsandwiches.contains(str("DefaultPageAttributes"))) {
        // The values are decoded on this thread; only creating and installing the attributes
        // object hops to the main thread. The object gets its document before the values are
        // applied.
        const QVariantMap values = QMPageVavaruvo::attributeValuesFromVavaruvo(subsandwiches.value(str("DefaultPageAttributes")));
        platform::MainThread::invokeAndWait([&] {
            QMPageAttributesPtr defaults = QMPageAttributes::defaultPageAttributesObject();
            defaults->setDocument(this);
            defaults->updatePageAttributes(values);
            setDefaultPageAttributes(defaults);
        });
    }
    if (defrosting)
        defrosting->finish();
    platform::log(QStringLiteral("Pages loading start date: %1 (time so far: %2)").arg(now(), seconds(total)));
    QElapsedTimer pagesTimer;
    pagesTimer.start();
    QList<PageToMake> read;
    qsizetype indexPage = -1;
    quint64 pageIndex = 0;
    QString failure;
    // The whole tree is read before the first page object is made, so an unreadable page leaves
    // the document's page tree unchanged.
    if (!readPageLevel(subsandwiches.value(str("Pages")), -1, pageIndex, read, &indexPage, &failure)) {
        platform::setError(error, platform::Error::make(str("Quillmere"), 1, failure));
        return false;
    }
    // Pages are made on the main thread a batch per hop, so that it keeps serving
    // its events in between; the tree is put together at once, announced once.
    constexpr qsizetype kPagesPerHop = 200;
    QList<QMPagePtr> made;
    made.reserve(read.size());
    for (qsizetype first = 0; first < read.size(); first += kPagesPerHop) {
        platform::MainThread::invokeAndWait([&] {
            for (qsizetype i = first; i < std::min(read.size(), first + kPagesPerHop); ++i) {
                // One entry is appended per stored page, so made[i] belongs to read[i]. Parents
                // and the index page are looked up by that position, so no page may be skipped
                // here.
                made.append(QMPageVavaruvo::createPage(read[i].stored, this, *missing, skipped));
                // Drops the stored form as soon as the page exists, so the two are not held in
                // full side by side.
                read[i].stored = {};
            }
        });
        for (qsizetype i = first; i < std::min(read.size(), first + kPagesPerHop); ++i)
            if (read[i].operation)
                read[i].operation->finish();
    }
    platform::MainThread::invokeAndWait([&] {
        // Starts from the pages already in the document, so loaded top-level pages are added after
        // them.
        QList<QMPagePtr> topLevel = pages();
        for (qsizetype i = 0; i < read.size(); ++i) {
            // Every page has been made by now, so the parent is there to look up. Going through
            // the list in reading order also keeps siblings in their stored order.
            if (read[i].parent >= 0)
                made[read[i].parent]->addChild(made[i]);
            else
                topLevel.append(made[i]);
        }
        willChangeValueForKey(str("pages"));
        tree()->set_pages(topLevel);
        didChangeValueForKey(str("pages"));
        // Follows set_pages, so the index page is already in the tree when it is chosen. Without a
        // stored home page the index is left as it is.
        if (indexPage >= 0)
            setIndex(made[indexPage].get());
    });
    // The pages keep what they use of the thawed tree; freeing the rest, thousands
    // of small maps, is no part of the open.
    read.clear();
    // The handles are moved, not copied, so this function does not hold on to them while the
    // detached work lets go of the parts, the outer document last.
    platform::MainThread::detach([document = std::move(document), filling = std::move(filling),
                                  subsandwiches = std::move(subsandwiches)]() mutable {
        subsandwiches.clear();
        filling.reset();
        document.reset();
    });
    platform::log(QStringLiteral("Pages loading time: %1").arg(seconds(pagesTimer)));
    // The second figure starts right after the thaw, so it covers settings and pages without the
    // unpacking.
    platform::log(QStringLiteral("Document loading time: %1 (minus thaw time: %2)").arg(seconds(total), seconds(afterThaw)));
    return true;
}

bool MyDocument::loadFromVavaruvoAtPath(const QString &path, platform::Error *error)
{
    // These outlive the work below, which fills them through pointers; they are used only after a
    // successful load.
    FHVavaruvoSkippedEntries skipped;
    QMMissingPluginsInformation missing;
    platform::Error workerError;
    const QString title = QMSiteSupport::localised(str("LoadingVavaruvoPanelTitleFormatString"))
                              .replace(str("%@"), QFileInfo(path).completeBaseName());
    const bool loaded = withActivity(title, [&] { return loadOnWorker(path, &workerError, &skipped, &missing); });
    if (!loaded) {
        platform::setError(error, workerError);
        return false;
    }
    // Replaced only on success, so a failed load keeps the earlier list.
    m_skipped = skipped;
    if (!missing.isEmpty())
        platform::MainThread::invokeLater([document = QPointer<MyDocument>(this), missing] {
            if (document)
                document->warnUserAboutMissingPlugins(missing);
        });
    return true;
}
