/*
 * Works out where pages and their resource folders go in the exported site, and finds the page
 * that belongs to a given path. QMLayoutTable::build computes the paths of all given pages in one
 * go and files them in look-up maps; the table's queries speak in row numbers, which QMSiteLayout
 * has the document translate to pages. Links are made without the table, from rootPath and
 * finishPath. The link settings are guarded by a mutex, and changing them, a page folder name or a
 * plug-in raises the layout generation.
 */
#include "QMSiteLayout.h"

#include "QMDocument.h"
#include "QMPage.h"
#include "QMSiteSupport.h"

#include "QMPluginProtocol.h"

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <algorithm>

// These strings are the names under which the settings are stored; with a changed string the
// values already stored would no longer be found.
const QString kImagesFolderNameKey = QStringLiteral("Images Folder Name");
const QString kFilesFolderNameKey = QStringLiteral("Files Folder Name");
const QString kAssetsFolderNameKey = QStringLiteral("Assets Folder Name");
const QString kCommonFilesFolderNameKey = QStringLiteral("Common Files Folder Name");
const QString kThemeFilesFolderPathKey = QStringLiteral("Common Theme Files Folder Path");
const QString kPluginFilesFolderPathKey = QStringLiteral("Common Plugin Files Folder Path");
const QString kAssetsFilesFolderPathKey = QStringLiteral("Common Assets Files Folder Path");
const QString kImagesFilesFolderPathKey = QStringLiteral("Common Images Files Folder Path");

namespace {

// The common files live under this fixed name whatever the defaults say.
const QString kFixedCommonFolder = QStringLiteral("qm_common");

QString folderDefault(const QString &key, const QString &fallback)
{
    // Registering here as well as in the constructor makes the static folder functions work before
    // any layout exists.
    QMSiteLayout::registerDefaults();
    const std::optional<QString> stored = platform::UserDefaults::standard().stringForKey(key);
    // An empty stored name counts as none, since a resource folder without a name would fall
    // together with the page's own folder.
    return stored && !stored->isEmpty() ? *stored : fallback;
}

}  // namespace

// --- The table ----------------------------------------------------------------------------

QMLayoutTable QMLayoutTable::build(const QList<std::shared_ptr<QMPage>> &pages, const QMDocument &document)
{
    QMLayoutTable table;
    const QMSiteLayout &layout = document.siteLayout();
    // The index names and folder names are read once for the whole table, so that all rows follow
    // the same settings and the loops take no lock.
    const QMDirectoryIndexSet indexNames = layout.directoryIndexFilenames();
    const QMPage *index = document.index();
    const QString files = QMSiteLayout::pageFilesFolderName();
    const QString images = QMSiteLayout::pageImagesFolderName();
    const QString assets = QMSiteLayout::pageAssetsFolderName();

    table.m_pages.reserve(pages.size());
    // Row i describes pages[i]: no page is skipped, because callers translate between rows and
    // pages by position.
    for (const std::shared_ptr<QMPage> &page : pages) {
        const QMPageAttributes *attributes = page->attributes();
        Page entry;
        const bool isIndex = page.get() == index;
        entry.rootPath = isIndex ? document.siteIndexFilenameOverriddenForPage(page.get())
                                 : QMSiteLayout::rootPath(page.get(), document);
        // With `relative` false no "../" is added, so this is the link form seen from the root:
        // "about/index.html" is filed as "about/", a bare "index.html" as "./".
        entry.rootPathCruftless = QMSiteLayout::finishPath(entry.rootPath, isIndex, 0, 0, false, true, indexNames);
        entry.folder = QMSiteSupport::deletingLastPathComponent(entry.rootPath);
        entry.filenameNoExt = attributes->filenameNoExt();
        entry.foldernameIsAbsolute = attributes->foldernameIsAbsolute();
        entry.depth = page->depth();
        entry.unsafe = QMSiteLayout::namesLeaveFolder(attributes->foldername(), attributes->filename());
        // Counts the pages that export into the same folder, with the empty string standing for
        // the site root.
        table.m_folderCount[entry.folder] += 1;
        table.m_pages.append(entry);
    }
    // A second pass, because the prefix depends on the final folder counts. "about/a.html" and
    // "about/b.html" make a count of 2 for "about", so their folders become "a_files" and
    // "b_files"; a page alone there gets plain "files".
    for (qsizetype i = 0; i < table.m_pages.size(); ++i) {
        Page &entry = table.m_pages[i];
        const bool prefixed = entry.foldernameIsAbsolute || table.m_folderCount.value(entry.folder) > 1;
        entry.filesFolderName = QMSiteLayout::prefixedFolderName(entry.filenameNoExt, files, prefixed);
        entry.imagesFolderName = QMSiteLayout::prefixedFolderName(entry.filenameNoExt, images, prefixed);
        entry.assetsFolderName = QMSiteLayout::prefixedFolderName(entry.filenameNoExt, assets, prefixed);
        // Keeps all pages with this path, in page order, so that collisions can list them; the
        // cruftless map below keeps only the first.
        table.m_byRootPath[entry.rootPath].append(i);
        if (!table.m_byRootPathCruftless.contains(entry.rootPathCruftless))
            table.m_byRootPathCruftless.insert(entry.rootPathCruftless, i);
        // When several pages have the same files folder, the first in page order owns the paths in
        // it.
        const QString filesPrefix = QMSiteSupport::joinPath(entry.folder, entry.filesFolderName);
        if (!table.m_byFilesPrefix.contains(filesPrefix))
            table.m_byFilesPrefix.insert(filesPrefix, i);
        // Bounds the search in pageOwningPath, which has no need to try longer prefixes than this.
        table.m_longestFilesPrefix = std::max(table.m_longestFilesPrefix, filesPrefix.size());
        // A set, so that a page is filed once per folder even when two of the three folder names
        // are set to the same text.
        QSet<QString> folders{filesPrefix, QMSiteSupport::joinPath(entry.folder, entry.imagesFolderName),
                              QMSiteSupport::joinPath(entry.folder, entry.assetsFolderName)};
        for (const QString &folder : folders)
            table.m_byResourceFolder[folder].append(i);
    }
    // A page whose folder is at or below another page's resource folder: emptying
    // that folder for the other page's export takes this page with it.
    for (qsizetype i = 0; i < table.m_pages.size(); ++i) {
        QStringView folder = table.m_pages[i].folder;
        // Tries the folder and then its parents: "a/files/x", "a/files", "a". A page in
        // "a/files/x" is thus found to lie inside the files folder of a page in "a". The site root
        // ends the walk.
        while (!folder.isEmpty()) {
            const auto owners = table.m_byResourceFolder.constFind(folder.toString());
            if (owners != table.m_byResourceFolder.cend())
                for (qsizetype owner : *owners)
                    if (owner != i) {
                        // Recorded both ways, so that either page reports the other. The same pair
                        // can be entered more than once; collisions removes the repeats.
                        table.m_nested[i].append(owner);
                        table.m_nested[owner].append(i);
                    }
            const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
            folder = slash < 0 ? QStringView() : folder.left(slash);
        }
    }
    return table;
}

qsizetype QMLayoutTable::pageWithRootPath(const QString &rest, bool cruftless) const
{
    // The rest has to be in the same form as the map's keys. -1 means that no page has this path.
    if (cruftless)
        return m_byRootPathCruftless.value(rest, -1);
    const auto it = m_byRootPath.constFind(rest);
    // A list exists only once a row was appended to it, so first() is valid, and it is the
    // earliest page.
    return it == m_byRootPath.constEnd() ? -1 : it->first();
}

qsizetype QMLayoutTable::pageOwningPath(const QString &rest) const
{
    // Common files belong to no single page, so they are turned away before any look-up.
    if (rest.startsWith(kFixedCommonFolder))
        return -1;
    qsizetype best = pageWithRootPath(rest, false);
    // Looks up each leading part of the path instead of comparing with all pages. For
    // "about/files/x.css" (17 characters) and a longest prefix of 11, lengths 1 to 11 are tried,
    // and "about/files" matches at 11.
    const qsizetype longest = std::min(rest.size(), m_longestFilesPrefix);
    for (qsizetype length = 1; length <= longest; ++length) {
        const auto it = m_byFilesPrefix.constFind(rest.left(length));
        // Among a page with exactly this path and the owners of matching files folders, the
        // earliest in page order wins.
        if (it != m_byFilesPrefix.constEnd() && (best < 0 || *it < best))
            best = *it;
    }
    return best;
}

bool QMLayoutTable::occupiesSharedFolder(qsizetype page) const
{
    // A row outside the table, such as -1 for a page not found, counts as not shared.
    return page >= 0 && page < m_pages.size() && m_folderCount.value(m_pages[page].folder) > 1;
}

QList<qsizetype> QMLayoutTable::collisions(qsizetype page) const
{
    if (page < 0 || page >= m_pages.size())
        return {};
    const Page &entry = m_pages[page];
    // Gathers pages with the same path, pages sharing one of the three resource folders, and pages
    // nested in one another's folders. One page can qualify several times, hence the set.
    QSet<qsizetype> found;
    for (qsizetype other : m_byRootPath.value(entry.rootPath))
        found.insert(other);
    for (const QString &folder : {QMSiteSupport::joinPath(entry.folder, entry.filesFolderName),
                                  QMSiteSupport::joinPath(entry.folder, entry.imagesFolderName),
                                  QMSiteSupport::joinPath(entry.folder, entry.assetsFolderName)})
        for (qsizetype other : m_byResourceFolder.value(folder))
            found.insert(other);
    for (qsizetype other : m_nested.value(page))
        found.insert(other);
    // The page meets itself in the maps above, so it is removed first. It is put back only for its
    // own bad names, so finding it in its own list means just that.
    found.remove(page);
    if (entry.unsafe)
        found.insert(page);
    QList<qsizetype> list(found.begin(), found.end());
    // The set has no fixed order; sorting gives page order and the same result on each call.
    std::sort(list.begin(), list.end());
    return list;
}

// --- The layout ---------------------------------------------------------------------------

QMSiteLayout::QMSiteLayout(QMDocument *document)
    : m_document(document), m_directoryIndexFilenames(standardDirectoryIndexFilenames())
{
    // Also installs the observers that raise the layout generation, so they are in place before
    // this layout is used.
    registerDefaults();
}

std::unique_ptr<QMSiteLayout> QMSiteLayout::siteLayoutWithDocument(QMDocument *document)
{
    return std::make_unique<QMSiteLayout>(document);
}

QMDirectoryIndexSet QMSiteLayout::standardDirectoryIndexFilenames()
{
    return {QMDirectoryIndexEntry(QStringLiteral("index.html")), QMDirectoryIndexEntry(QStringLiteral("index.htm")),
            QMDirectoryIndexEntry(QStringLiteral("index.php"))};
}

bool QMSiteLayout::cruftlessLinks() const
{
    std::lock_guard lock(m_mutex);
    return m_cruftlessLinks;
}

void QMSiteLayout::setCruftlessLinks(bool cruftless)
{
    {
        std::lock_guard lock(m_mutex);
        m_cruftlessLinks = cruftless;
    }
    // Raised after the lock is released, so that whatever reacts to it can read the setting
    // without meeting a held lock. It is raised even when the value stays the same.
    QMSiteGeneration::layoutChanged();
}

QMDirectoryIndexSet QMSiteLayout::directoryIndexFilenames() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, which the caller can go through while another thread
    // replaces the names.
    return m_directoryIndexFilenames;
}

void QMSiteLayout::setDirectoryIndexFilenames(const QMDirectoryIndexSet &names)
{
    {
        std::lock_guard lock(m_mutex);
        m_directoryIndexFilenames = names;
    }
    QMSiteGeneration::layoutChanged();
}

QStringList QMSiteLayout::directoryIndexFilenamesPropertyList() const
{
    QStringList names;
    for (const QMDirectoryIndexEntry &entry : directoryIndexFilenames())
        names.append(entry.filename());
    // Sorted without regard to case, so that the list does not depend on the order within the set.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

// Replaces the whole set, skipping values that are not strings. An empty list leaves no index
// names, so cruftless links then keep their filenames.
void QMSiteLayout::setDirectoryIndexFilenamesPropertyList(const QVariantList &names)
{
    QMDirectoryIndexSet entries;
    for (const QVariant &name : names)
        if (name.typeId() == QMetaType::QString)
            entries.insert(QMDirectoryIndexEntry(name.toString()));
    setDirectoryIndexFilenames(entries);
}

// --- Paths ------------------------------------------------------------------------------------

QString QMSiteLayout::rootPath(const QMPage *target, const QMDocument &document)
{
    const QMPage *index = document.index();
    // The index page lies at the site root under its own filename; its folder name and ancestors
    // are not looked at.
    if (target == index)
        return document.siteIndexFilenameOverriddenForPage(target);
    const QMPageAttributes *attributes = target->attributes();
    const QString folder = attributes->foldername();
    QString path = QMSiteSupport::joinPath(folder, attributes->filename());
    // An absolute folder skips the ancestors: "/shop" with "item.html" gives "/shop/item.html",
    // returned without the slash as "shop/item.html".
    if (folder.startsWith(QLatin1Char('/')))
        return path.mid(1);
    // Puts the ancestors' folders in front, nearest first: "x.html" in "b" below a page with
    // folder "a" becomes "b/x.html", then "a/b/x.html". The walk stops at the index page, whose
    // folder adds nothing.
    for (const QMPage *ancestor = target->parent(); ancestor && ancestor != index; ancestor = ancestor->parent()) {
        const QString ancestorFolder = ancestor->attributes()->foldername();
        path = QMSiteSupport::joinPath(ancestorFolder, path);
        // An absolute ancestor places everything below it from the site root.
        if (ancestorFolder.startsWith(QLatin1Char('/')))
            return path.mid(1);
    }
    return path;
}

QString QMSiteLayout::pathToRoot(qint64 depth)
{
    // Depth 2 gives "../../". Zero or less gives an empty string that is not null.
    return depth > 0 ? QStringLiteral("../").repeated(depth) : QString(QLatin1String(""));
}

// Puts the steps up to the root in front and, for cruftless links, takes an index filename off the
// end. A source depth of 2 and a correction of 1 make three steps, so "about/index.html" becomes
// "../../../about/". A link to the page itself or from the index page counts only the correction,
// as no folder has to be left.
QString QMSiteLayout::finishPath(QStringView from, bool toItselfOrFromIndex, qint64 sourceDepth, qint64 depthCorrection,
                                 bool relative, bool cruftless, const QMDirectoryIndexSet &indexNames)
{
    // Built in a string of its own: pages exported side by side never share (and
    // count references to) the strings of the site's tables.
    const qint64 levels = relative ? (toItselfOrFromIndex ? 0 : sourceDepth) + depthCorrection : 0;
    QString path;
    // A negative correction can bring the levels below zero; the reserve is clamped, and the loop
    // then adds nothing.
    path.reserve(qsizetype(std::max<qint64>(levels, 0)) * 3 + from.size());
    for (qint64 i = 0; i < levels; ++i)
        path.append(QLatin1String("../"));
    path.append(from);
    if (cruftless && indexNames.contains(QMDirectoryIndexEntry(QMSiteSupport::lastPathComponent(path)))) {
        QString rest = QMSiteSupport::deletingLastPathComponent(path);
        // An empty link would mean the current document, filename included, so the folder itself
        // is written as "./".
        if (rest.isEmpty())
            return QStringLiteral("./");
        // The closing slash marks the link as a folder, and it is the form in which the table
        // files cruftless paths.
        if (!rest.endsWith(QLatin1Char('/')))
            rest += QLatin1Char('/');
        return rest;
    }
    return path;
}

QString QMSiteLayout::pathToPage(const QMPage *target, const QMPage *source, const QMDocument &document,
                                 qint64 depthCorrection, bool relative, bool cruftless) const
{
    if (!target)
        return QString();
    const QMPage *index = document.index();
    QString path;
    // Tested before the link to itself, so that the index page gets its overriding filename in
    // both cases.
    if (target == index)
        path = document.siteIndexFilenameOverriddenForPage(target);
    else if (target == source)
        path = target->attributes()->filename();
    else
        path = rootPath(target, document);
    // The index page is exported at the root whatever its depth in the outline, so links from it
    // need no steps up.
    const bool toItselfOrFromIndex = target == source || source == index;
    // Without a source the link counts as made from the root. From a page at depth 1,
    // "about/a.html" becomes "../about/a.html".
    const qint64 sourceDepth = source && !toItselfOrFromIndex ? source->depth() : 0;
    return finishPath(path, toItselfOrFromIndex, sourceDepth, depthCorrection, relative, cruftless,
                      directoryIndexFilenames());
}

QString QMSiteLayout::pathToPage(const QMPage *target, const QMPage *source, const QMDocument &document,
                                 qint64 depthCorrection, bool relative) const
{
    return pathToPage(target, source, document, depthCorrection, relative, cruftlessLinks());
}

// The type of the fourth argument chooses the overload: a bool is `relative`, as here, while a
// qint64 is the depth correction.
QString QMSiteLayout::pathToPage(const QMPage *target, const QMPage *source, const QMDocument &document, bool relative,
                                 bool cruftless) const
{
    return pathToPage(target, source, document, 0, relative, cruftless);
}

QString QMSiteLayout::pathToPage(const QMPage *target, const QMPage *source, const QMDocument &document,
                                 bool relative) const
{
    return pathToPage(target, source, document, 0, relative, cruftlessLinks());
}

QString QMSiteLayout::pathToRootFromPage(const QMPage *page, const QMDocument &document) const
{
    // A null page has depth 0, which gives an empty path.
    return pathToRoot(correctedPageDepth(page, document));
}

qint64 QMSiteLayout::correctedPageDepth(const QMPage *page, const QMDocument &) const
{
    return page ? page->depth() : 0;
}

QString QMSiteLayout::pageName(const QMPage *page)
{
    return page ? page->attributes()->filenameNoExt() : QString();
}

std::optional<QString> QMSiteLayout::restOfPath(const QString &path, const QString &base)
{
    // A null base accepts any path; otherwise a path that does not begin with the base is reported
    // as outside, which differs from an empty rest.
    if (!base.isNull() && !path.startsWith(base))
        return std::nullopt;
    QString rest = path.mid(base.size());
    // Table keys have no leading slash: "/site/about/a.html" with base "/site" leaves
    // "/about/a.html", then "about/a.html".
    if (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return rest;
}

// --- Look-ups -------------------------------------------------------------------------------

QMPage *QMSiteLayout::pageFromIndexFilePath(const QString &path, const QString &base, const QMDocument &document) const
{
    const std::optional<QString> rest = restOfPath(path, base);
    if (!rest)
        return nullptr;
    // Matches the page's own path only, in the form that links currently have: with cruftless
    // links on, "about/" is found and "about/index.html" is not, as long as that is an index name.
    return document.pageAtLayoutIndex(document.layoutTable().pageWithRootPath(*rest, cruftlessLinks()));
}

QMPage *QMSiteLayout::pageFromPath(const QString &path, const QString &base, const QMDocument &document) const
{
    const std::optional<QString> rest = restOfPath(path, base);
    if (!rest)
        return nullptr;
    // Unlike pageFromIndexFilePath, this compares full filenames whatever the link setting, and it
    // also finds the page for a path in its files folder.
    return document.pageAtLayoutIndex(document.layoutTable().pageOwningPath(*rest));
}

bool QMSiteLayout::pageOccupiesSharedFolder(const QMPage *page, const QMDocument &document) const
{
    return document.layoutTable().occupiesSharedFolder(document.layoutIndexOfPage(page));
}

bool QMSiteLayout::pageNameClashes(const QMPage *, const QMDocument &) const
{
    return false;
}

std::optional<QList<QMPage *>> QMSiteLayout::folderNameCollisions(const QMPage *page, const QMDocument &document)
{
    QList<QMPage *> pages;
    for (qsizetype index : document.layoutTable().collisions(document.layoutIndexOfPage(page)))
        pages.append(document.pageAtLayoutIndex(index));
    // No collision is reported as no value, so a list that is returned has at least one page.
    if (pages.isEmpty())
        return std::nullopt;
    return pages;
}

bool QMSiteLayout::isReservedFolderName(const QString &name)
{
    // Compares with the built-in names, not the configured ones, and ignores case: "Images" and
    // "QM_data" are both reserved.
    const QString lowered = name.toLower();
    return lowered == QLatin1String("files") || lowered == QLatin1String("images") || lowered == QLatin1String("assets")
        || lowered.startsWith(QLatin1String("qm_"));
}

bool QMSiteLayout::hasDotComponent(const QString &name)
{
    // Compares whole components, so "a/../b" is caught while "a..b" passes.
    for (const QStringView component : QStringView(name).split(QLatin1Char('/')))
        if (component == QLatin1String(".") || component == QLatin1String(".."))
            return true;
    return false;
}

bool QMSiteLayout::namesLeaveFolder(const QString &foldername, const QString &filename)
{
    // A folder name may have slashes, since it can span several levels; a filename may not, as
    // that would place the page in another folder. A null character is refused because file
    // functions that take C strings end the path there.
    return hasDotComponent(foldername) || foldername.contains(QChar(0)) || filename.contains(QLatin1Char('/'))
        || filename.contains(QChar(0));
}

// --- Folder names -----------------------------------------------------------------------------

void QMSiteLayout::registerDefaults()
{
    static std::once_flag once;
    // Runs once per process, and callers on other threads wait until it is done. Nothing in here
    // may call folderDefault or a folder name function, since those come back to this call and
    // would wait for themselves.
    std::call_once(once, [] {
        platform::UserDefaults::standard().registerDefaults({
            {kImagesFolderNameKey, QStringLiteral("images")},
            {kFilesFolderNameKey, QStringLiteral("files")},
            {kAssetsFolderNameKey, QStringLiteral("assets")},
            {kCommonFilesFolderNameKey, QStringLiteral("qm_common")},
            {kThemeFilesFolderPathKey, QStringLiteral("qm_common/themes")},
            {kPluginFilesFolderPathKey, QStringLiteral("qm_common/plugins")},
            {kAssetsFilesFolderPathKey, QStringLiteral("qm_common/assets")},
            {kImagesFilesFolderPathKey, QStringLiteral("qm_common/images")},
        });
        // Folder names, and plug-ins (which may change a page's extension), move
        // the layout generation, so cached tables are made again.
        QObject::connect(&platform::UserDefaults::standard(), &platform::UserDefaults::changed,
                         [](const QString &key) {
                             // Only these three names enter the table. The common folder settings
                             // do not, so changing them leaves cached tables valid.
                             if (key == kFilesFolderNameKey || key == kImagesFolderNameKey || key == kAssetsFolderNameKey)
                                 QMSiteGeneration::layoutChanged();
                         });
        // Static, so that the token, and with it the observation, lasts beyond this call.
        static platform::ObserverToken pluginChanges = platform::NotificationCenter::defaultCenter().addObserver(
            kQMPluginChangedNotification, QVariant(), [](const platform::Notification &) {
                QMSiteGeneration::layoutChanged();
            });
    });
}

QString QMSiteLayout::pageImagesFolderName()
{
    return folderDefault(kImagesFolderNameKey, QStringLiteral("images"));
}

QString QMSiteLayout::pageFilesFolderName()
{
    return folderDefault(kFilesFolderNameKey, QStringLiteral("files"));
}

QString QMSiteLayout::pageAssetsFolderName()
{
    return folderDefault(kAssetsFolderNameKey, QStringLiteral("assets"));
}

QString QMSiteLayout::commonFilesFolderName()
{
    // This name can be configured, whereas pageOwningPath tests for the fixed one.
    return folderDefault(kCommonFilesFolderNameKey, kFixedCommonFolder);
}

QString QMSiteLayout::commonThemesFilesFolderPath()
{
    // The path built from the common folder name is used only when nothing, or an empty text, is
    // found under this setting's own key. The three functions below work the same way.
    return folderDefault(kThemeFilesFolderPathKey,
                         QMSiteSupport::joinPath(commonFilesFolderName(), QStringLiteral("themes")));
}

QString QMSiteLayout::commonPluginsFilesFolderPath()
{
    return folderDefault(kPluginFilesFolderPathKey,
                         QMSiteSupport::joinPath(commonFilesFolderName(), QStringLiteral("plugins")));
}

QString QMSiteLayout::commonAssetsFolderPath()
{
    return folderDefault(kAssetsFilesFolderPathKey,
                         QMSiteSupport::joinPath(commonFilesFolderName(), QStringLiteral("assets")));
}

QString QMSiteLayout::commonImagesFolderPath()
{
    return folderDefault(kImagesFilesFolderPathKey,
                         QMSiteSupport::joinPath(commonFilesFolderName(), QStringLiteral("images")));
}

QString QMSiteLayout::prefixedFolderName(const QString &filenameNoExt, const QString &folder, bool prefixed)
{
    // "a" and "files" give "a_files". Both values go in with one arg call, so a filename that
    // itself contains "%2" is left as it is.
    return prefixed ? QStringLiteral("%1_%2").arg(filenameNoExt, folder) : folder;
}
