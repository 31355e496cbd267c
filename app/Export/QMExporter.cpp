/*
 * Exports a site snapshot as pages, resources and manifests. An entry point creates a Run, plans
 * one PageJob per page in tree order, and runJobs() renders them, on several threads when useful.
 * A page's thread writes what that page alone owns; work on shared files is queued and done by the
 * run's thread in plan order, so the outcome equals that of a one-thread run. An unmerged
 * whole-site export is built in a staging folder and exchanged with the target; other live exports
 * stage entries beside the live ones, swap them in at the end and can put everything back.
 */
#include "QMExporter.h"

#include "QMErrorReporter.h"
#include "QMExportFiles.h"
#include "QMExportStrings.h"
#include "QMJavaScript.h"
#include "QMNavigation.h"
#include "QMPageTemplate.h"
#include "QMSiteSupport.h"
#include "QMStyleVariationExport.h"

#include "FHHTML.h"
#include "FHHTMLPackage.h"
#include "FHHTMLColor.h"
#include "QMAbstractPlugin.h"
#include "QMExportParameters.h"
#include "QMHTMLRendering.h"
#include "QMAlert.h"
#include "QMPage.h"
#include "QMStringUtilities.h"

#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/NotificationCenter.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <sys/stat.h>

using namespace QMExporterModes;
using namespace QMExporterNotifications;
namespace Keys = QMExportParameterKeys;

namespace {

[[noreturn]] void raise(const QString &name, const QString &reason)
{
    throw platform::Exception(name, reason);
}

QString join(const QString &folder, const QString &name)
{
    // Takes the folder first, the reverse of appendPath(). An empty folder gives "/name", an
    // absolute path, which is why runJobs() and carryUserEntries() treat an empty relative folder
    // separately.
    return QMExportFiles::appendPath(name, folder);
}

QString lastComponent(const QString &path)
{
    // Trailing slashes are dropped first, so "a/b/" gives "b" and not an empty string. The root
    // "/" still gives an empty name.
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.section(QLatin1Char('/'), -1);
}

QString folderPart(const QString &path)
{
    // "a/b.html" gives "a", while "b.html" and "/b" give an empty string. The loops that climb
    // from a folder to its parents end on that empty result.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

bool isFolderEmpty(const QString &path)
{
    // Hidden and system entries count as content, so a folder holding just a dot file is not taken
    // for empty.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

bool exists(const QString &path)
{
    struct stat st;
    // Looks at the entry itself: a link whose target is gone still exists here, because it would
    // still be in the way of a rename.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Hidden entries beside live ones that a listed or merging run makes before they
// take the live ones' place. One left by a run that was killed is never published:
// the next run through its folder removes it, and a whole-site run leaves it out.
const QString kStagedPrefix = QStringLiteral(".qm-staged-");

bool isLeftoverOfRun(const QString &name)
{
    // Matches both kinds of names a run makes: ".qm-staged-" entries from Run::stage() and the
    // sidebar scratch folder, and hard links such as ".index.html.qm-kept.XXXXXX" from
    // Run::keep(). Changing either pattern there means changing it here, or leftovers are no
    // longer recognised.
    return name.startsWith(kStagedPrefix)
           || (name.startsWith(QLatin1Char('.')) && name.contains(QLatin1String(".qm-kept.")));
}

// A name a plug-in or a document gives for a file inside a folder of the export.
QString checkedName(const QString &name, const char *exception, const QString &pageTitle)
{
    if (!platform::isRelativePathInside(name))
        raise(QString::fromLatin1(exception),
              QStringLiteral("The page \"%1\" named a file outside its folder: %2").arg(pageTitle, name));
    return name;
}

// The path with the links of its longest existing part resolved.
QString resolvedPath(const QString &path)
{
    // Climbs until a part exists, collecting the rest in the tail. For "/link/new/x", where only
    // "/link" exists and leads to "/real", the tail grows to "/new/x" and the answer is
    // "/real/new/x". This lets a folder that has not been made yet be compared with the document's
    // path.
    QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString tail;
    while (head.size() > 1) {
        const QString real = QFileInfo(head).canonicalFilePath();
        if (!real.isEmpty())
            return QDir::cleanPath(real + tail);
        tail.prepend(QLatin1Char('/') + lastComponent(head));
        head = folderPart(head);
    }
    return QDir::cleanPath(QLatin1Char('/') + tail);
}

// A save replaces the site document's package whole: an export at or inside it
// would be lost, one around it would replace it.
void refuseDocumentPackage(const QMSiteSnapshot &site, const QString &folder)
{
    const QString package = site.site().documentPath;
    if (package.isEmpty())
        return;
    const QString a = resolvedPath(folder);
    const QString b = resolvedPath(package);
    // The added slash compares whole components, so "/a/site2" does not count as inside "/a/site".
    // The root is used as it is, since "//" would be the start of no cleaned path.
    if (a == b || a.startsWith(b + QLatin1Char('/')) || b.startsWith(a == QLatin1String("/") ? a : a + QLatin1Char('/')))
        raise(QStringLiteral("Export Error"),
              QStringLiteral("The folder '%1' is at, inside or around the site document '%2', which a save replaces "
                             "whole. Export into a folder apart from the document.")
                  .arg(folder, package));
}

// The folder an export writes into: a symbolic link at `path` stays, and the
// export goes to the folder it names.
QString realFolder(const QString &path)
{
    struct stat st;
    // The link is resolved before anything else uses the path. Exchanging the link itself would
    // swap the link for the new folder and leave the folder it names unchanged.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        raise(QStringLiteral("Export Error"),
              QStringLiteral("The folder '%1' is a link to '%2', which does not exist")
                  .arg(path, QFileInfo(path).symLinkTarget()));
    return real;
}

// A whole-site export is exchanged with its target by a rename in the target's
// parent, which a mount point refuses (only after all the work): refused first.
void refuseUnexchangeable(const QString &target)
{
    struct stat folder, parent;
    // A target or parent that does not exist yet cannot be a mount point, so there is nothing to
    // refuse.
    if (::stat(QFile::encodeName(target).constData(), &folder) != 0
        || ::stat(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), &parent) != 0)
        return;
    // A different device than the parent marks a mounted file system. The same inode as the parent
    // marks the root folder, which is its own parent.
    if (folder.st_dev != parent.st_dev || folder.st_ino == parent.st_ino)
        raise(QStringLiteral("Export Error"),
              QStringLiteral("The folder '%1' is a mount point, which the export cannot replace with the new site. "
                             "Export into a folder inside it, or merge into it.")
                  .arg(target));
}

// A folder a whole-site export may replace: missing, empty, or holding an earlier
// export, whose manifest sits at its top.
void refuseUnlessEarlierExport(const QString &target)
{
    if (!exists(target))
        return;
    // A plain file is refused as well, since it can neither be empty nor hold a manifest.
    // finishRun() treats a manifest that cannot be written as a failed run for this reason:
    // without it the next export would stop here.
    if (QFileInfo(target).isDir() && (isFolderEmpty(target) || exists(join(target, QMManifestKeys::kFileName))))
        return;
    raise(QStringLiteral("Export Error"),
          QStringLiteral("The folder '%1' is not empty and holds no earlier export").arg(target));
}

// Copies into the new tree every entry of the earlier export's folder that no
// export made: hidden entries, and whatever is neither a folder of the site's
// pages, a page's own or a common folder, nor a file an old manifest lists. Such
// an entry that the new export also made stops the run: neither is given up.
void carryUserEntries(const QMSiteSnapshot &site, const QString &oldTree, const QString &newTree)
{
    // The three sets sort the old tree's entries, all by path relative to its top. A folder in
    // lookInto is searched for entries to keep, madeWhole is passed over with its content, and
    // listed holds single files the old export made. What falls in none of them is copied.
    const QMSiteSnapshot::Layout &layout = site.layout();
    QSet<QString> lookInto;   // folders that hold pages or listed files
    QSet<QString> madeWhole;  // an export's, with all they hold
    QSet<QString> listed;     // files in the old manifests
    for (const QString &common : {layout.commonFilesFolderName, layout.commonThemesFilesFolderPath,
                                  layout.commonPluginsFilesFolderPath, layout.commonAssetsFolderPath,
                                  layout.commonImagesFolderPath})
        if (!common.isEmpty())
            madeWhole.insert(QDir::cleanPath(common));
    madeWhole << QStringLiteral("favicon.ico") << QStringLiteral("apple-touch-icon.png");
    for (qsizetype page = 0; page < qsizetype(site.pages().size()); ++page) {
        // For a page at "a/b/page.html" both "a/b" and "a" are put into lookInto. Without the
        // parents, "a" would look like a folder no export made and would be copied whole, old
        // pages included.
        const QString folder = folderPart(site.pathToPage(page, site.indexPage(), 0, false, false));
        for (QString above = folder; !above.isEmpty(); above = folderPart(above))
            lookInto.insert(above);
        for (const QString &own : {site.pageFilesFolderName(page), site.pageImagesFolderName(page),
                                   site.pageAssetsFolderName(page)})
            madeWhole.insert(folder.isEmpty() ? own : folder + QLatin1Char('/') + own);
    }
    const auto below = [](const QString &folder, const QString &name) {
        return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
    };
    std::function<void(const QString &)> visit = [&](const QString &relative) {
        const QString folder = relative.isEmpty() ? oldTree : join(oldTree, relative);
        // Each visited folder can have its own manifest, with paths relative to that folder, so
        // they are joined with the relative path before they enter the shared sets. This also
        // covers pages that were exported earlier but are no longer part of the site.
        if (const std::optional<QVariantMap> wrapper = QMManifestGenerator::readManifestWrapperFromPath(folder))
            for (const QVariant &manifest : QMManifestAdditions::pages(*wrapper))
                for (const QString &path : QMManifestAdditions::paths(manifest.toMap())) {
                    listed.insert(below(relative, path));
                    for (QString above = folderPart(path); !above.isEmpty(); above = folderPart(above))
                        lookInto.insert(below(relative, above));
                }
        const QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const QString path = below(relative, name);
            const QString from = join(folder, name);
            if (name == QMManifestKeys::kFileName || madeWhole.contains(path) || listed.contains(path)
                || isLeftoverOfRun(name))
                continue;
            struct stat st;
            // Tested without following links: a link to a folder is handled as one entry and is
            // not searched, so the walk cannot leave the old tree or run in circles.
            const bool isFolder = ::lstat(QFile::encodeName(from).constData(), &st) == 0 && S_ISDIR(st.st_mode);
            // A folder with a manifest is searched even when no present page lives there. It held
            // a page once, and only the entries its manifest does not list are to be kept.
            if (isFolder && (lookInto.contains(path) || exists(join(from, QMManifestKeys::kFileName)))) {
                visit(path);
                continue;
            }
            const QString to = join(newTree, path);
            if (exists(to))
                raise(QStringLiteral("Export Error"),
                      QStringLiteral("The folder '%1' holds '%2', which no earlier export made, and the export "
                                     "would replace it")
                          .arg(oldTree, path));
            QMExportFiles::createFolderAtPath(folderPart(to), false);
            // A copy and not a move: the old tree stays complete until the exchange, so a failure
            // at this point costs the user nothing.
            if (const platform::MaybeError error = platform::duplicateItem(from, to))
                raise(QStringLiteral("Export Error"),
                      QStringLiteral("Could not keep '%1' in the new export: %2").arg(from, error->description));
        }
    };
    // Starts at the top with an empty relative path and calls itself for each folder worth
    // searching; std::function is used because a lambda cannot name itself.
    visit(QString());
}

// A page's stored folder and file names, and the path they give it, keep it below
// the run's folder: every component one name, "/" and NUL only where they belong.
void refuseUnsafePlace(const QMSiteSnapshot &site, qsizetype page)
{
    const QMPageSnapshot &p = site.page(page);
    QString folder = p.foldername;
    // One leading slash is accepted in a stored folder name and removed before the check, which
    // would refuse an absolute path.
    if (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    const QString path = site.pathToPage(page, site.indexPage(), 0, false, false);
    // The index page is exempt from the folder check because it is written at the top of the run's
    // folder whatever its folder name says. The file name is tested for "/" separately: "x/y.html"
    // would pass as a relative path but is not one name.
    bool safe = page == site.indexPage() || platform::isRelativePathInside(folder);
    safe = safe && !p.filename.contains(QLatin1Char('/')) && !p.filename.contains(QChar(0))
           && platform::isRelativePathInside(path);
    for (const QString &own : {site.pageFilesFolderName(page), site.pageImagesFolderName(page),
                               site.pageAssetsFolderName(page)})
        safe = safe && platform::isSingleComponent(own);
    if (!safe)
        raise(QStringLiteral("Illegal Page Name"),
              QStringLiteral("The page \"%1\" has a folder or file name that leads outside the export folder: %2")
                  .arg(p.title, path));
}

// The site's tree for the navigation, over the run's snapshot; titles converted once.
class SnapshotNavigation : public QMNavigationSite {
public:
    explicit SnapshotNavigation(const QMSiteSnapshot &site) : m_site(site)
    {
        // Titles are added in page order, so a page's index is also its index in m_titles. They
        // are made before rendering starts and not changed afterwards, which lets the render
        // threads read them without a lock.
        m_titles.reserve(qsizetype(site.pages().size()));
        // Titles keep the author's markup; only a bare "&" would break the page.
        for (const QMPageSnapshot &page : site.pages())
            m_titles.append(QMStringUtilities::convertToEntities(
                QMStringUtilities::stringWithBareAmpersandsEscaped(page.title)));
    }
    QList<qsizetype> topLevel() const override { return m_site.topLevel(); }
    QList<qsizetype> children(qsizetype page) const override { return m_site.page(page).children; }
    qsizetype parent(qsizetype page) const override { return m_site.page(page).parent; }
    qsizetype indexPage() const override { return m_site.indexPage(); }
    bool hidden(qsizetype page) const override { return m_site.page(page).hidden; }
    bool enabled(qsizetype page) const override { return m_site.page(page).enabled; }
    bool opensInNewWindow(qsizetype page) const override { return m_site.page(page).linkOpensInNewWindow; }
    std::optional<QString> externalURL(qsizetype page) const override { return m_site.page(page).externalPageURL; }
    QString buttonTitle(qsizetype page) const override { return m_titles[page]; }
    // Appended without a copy: render threads share these strings.
    void appendButtonTitle(QString &out, qsizetype page) const override { out.append(QStringView(m_titles[page])); }
    QString relativePath(qsizetype target, qsizetype source, qint64 depthCorrection) const override
    {
        return QMSiteSupport::percentEncodedPath(m_site.pathToPage(target, source, depthCorrection, true));
    }

private:
    // A reference, so the snapshot has to outlive this object. Run guarantees it by declaring the
    // site before the navigation: members are destroyed in reverse order.
    const QMSiteSnapshot &m_site;
    QStringList m_titles;
};

QMNavigationTemplates navigationTemplates(const QMThemeRecord &theme)
{
    QMNavigationTemplates t;
    t.list = theme.toolbarList.value_or(QString());
    t.itemNormal = theme.toolbarItemNormal.value_or(QString());
    t.itemCurrent = theme.toolbarItemCurrent.value_or(QString());
    // Handed on as the record has it, without the empty-string default that the other templates
    // get.
    t.itemCurrentAncestor = theme.toolbarItemCurrentAncestor;
    t.breadCrumb = theme.toolbarBreadCrumb.value_or(QString());
    t.breadCrumbItem = theme.toolbarBreadCrumbItem.value_or(QString());
    t.breadCrumbSeparator = theme.toolbarBreadCrumbSeparator.value_or(QString());
    t.supportsRelTag = theme.supportsToolbarRelTag;
    return t;
}

// The site's index file name with the index page's own extension.
QString indexFilename(const QMSiteSnapshot &site)
{
    QString name = site.site().siteIndexFilename;
    if (name.isEmpty())
        name = QStringLiteral("index.html");
    if (site.indexPage() < 0)
        return name;
    const QString extension = site.page(site.indexPage()).filenameExt();
    // The extension is taken from the index page: "index.html" with a page extension of "php"
    // becomes "index.php", and "index" with "html" becomes "index.html". A dot in first place is
    // not the start of an extension, so a name such as ".site" keeps its whole text as the stem.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    if (!extension.isEmpty() && name.mid(stem.size() + 1) != extension)
        name = stem + QLatin1Char('.') + extension;
    return name;
}

// One page file still to be written.
struct Request {
    // Empty for requests that come from the theme and for the page itself; writePageFiles() then
    // places the file in the page's folder.
    QString destination;
    QString path;  // a theme file name (export files, the page template)
    bool isIndex = false;
    bool themeExport = false;  // one of the theme's export files
    // Being set is what makes a request a sub-page, even with an empty map: it gets the theme's
    // page template and links corrected for one folder further down.
    std::optional<QVariantMap> substitutions;
    // Raw bytes, written without any template step. When entireHTML is set too, these bytes win.
    std::optional<QByteArray> contentData;
    std::optional<QString> entireHTML;
};

std::optional<QString> stringValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    // A null value is treated like a missing key, so callers can use value_or() for both.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

}  // namespace

// What the first half of a page's work hands to the second.
struct QMExporter::PageWork {
    // Keeps the theme alive while params holds only a plain pointer to it.
    QMExportThemePtr theme;
    QVariantMap params;
    // At first just the plug-in's requests. writePageFiles() tests whether any exist before it
    // adds the theme's files and the page.
    std::vector<Request> requests;
    QStringList exportedFiles;
    QString content;
    bool entirePage = false;
    bool consolidate = false;
    QString themeCommonFolder;
    QString themeCommonPath;
    QString filesFolderName;
    // The names the template may refer to. A file written under a style's own name replaces the
    // original name here.
    QStringList themeFiles;
    QString styleName;
    bool ownFoldersOnWrite = false;
};

// --- One run ------------------------------------------------------------------------

struct QMExporter::Run {
    // Declared first and so destroyed last; the navigation refers to the snapshot inside it.
    std::shared_ptr<const QMSiteSnapshot> site;
    QString mode;
    QString root;
    QString target;  // the root, or the folder a staging root replaces
    bool preview = false;
    // Files inside a staging folder are flushed once, before the swap.
    bool staging = false;
    QMManifestGenerator manifests{true};
    std::unique_ptr<SnapshotNavigation> navigation;
    // Only the run's thread, as pages commit:
    // common folders filled in this run -> the page ID of their manifest.
    QHash<QString, QString> commonFolders;
    QSet<QString> themeFilesCopied;                  // theme common folders
    QHash<QString, QVariantList> pluginClassFiles;   // plug-in common folder -> list copied
    QHash<QString, QByteArray> commonFilesWritten;   // destination -> bytes
    std::optional<QString> logoWritten;              // common logo destination
    // Page files that only their own page writes as its page, by the page's place in
    // the run: the thread rendering that page writes them at once.
    QHash<QString, size_t> ownPageFiles;
    // Set before each page's shared work. It tells overtaken() that the committing page's own file
    // is already on disk, although in a one-thread run it would be written after the shared work.
    bool committingPageWroteItself = false;

    // Folders every page uses (a theme's common folder): made by the first page that
    // needs one, looked at by none after it. Any thread.
    void makeFolderOnce(const QString &path)
    {
        // The lock is held while the folder is made, so a second thread that needs it waits until
        // it exists. If making it raises, the path is not recorded and the next page tries again.
        const std::lock_guard<std::mutex> guard(lock);
        if (foldersMade.contains(path))
            return;
        QMExportFiles::createFolderAtPath(path, false);
        foldersMade.insert(path);
    }
    QSet<QString> foldersMade;

    // Whether a write of `path` for the page at `position` is overtaken, in the
    // one-thread order, by a page writing it as its own page file (the last
    // file its page writes).
    bool overtaken(const QString &path, size_t position) const
    {
        // Suppose the page at position 4 owns a file and the page at position 2 has a shared write
        // for the same path. One thread would write it at 2 and again at 4, so the write from 2 is
        // dropped here. A shared write from position 6 comes after the owner and is carried out.
        // At equal positions it depends on whether the page has already written its file.
        const auto owner = ownPageFiles.constFind(path);
        return owner != ownPageFiles.cend()
               && (*owner > position || (*owner == position && committingPageWroteItself));
    }

    // Listed and merging runs write into the live site. What a page makes as its
    // own (its page file, its files, images and assets folders) is made under a
    // hidden name beside the live entry and takes its place only once every page
    // of the run has succeeded; what pages share is written after that, and a file
    // it replaces is kept aside by a hard link until the run is over. A run that
    // fails or is cancelled puts back everything. Any thread, under the lock.
    bool stageLive = false;
    // One tag for the whole run, so two runs in the same folder do not use each other's names; the
    // counter below separates the entries within the run.
    const QString stagedTag = platform::fillPathTemplate(QStringLiteral("XXXXXX"));
    unsigned stagedCount = 0;
    struct Staged {
        // Threads register entries in whatever order they reach them; the position restores the
        // order of the plan.
        size_t position;  // of the page, in the run
        QString live;
        QString staged;
        // Records what swapInStaged() did to this entry, so that settle() reverses exactly that
        // and leaves entries alone that were never swapped.
        enum class Did { Nothing, Exchanged, Added, Removed } did = Did::Nothing;
    };
    std::vector<Staged> staged;
    // Only the run's thread: the shared work of the committed pages, in order.
    struct Deferred {
        bool wroteItself;
        std::vector<std::function<void(Run &)>> work;
    };
    // Filled by commitPage() and carried out by publishStaged(). Nothing shared is written to the
    // live site while a page can still fail.
    std::vector<Deferred> deferred;

    // A new hidden name beside `live` that takes its place when the run succeeds.
    QString stage(const QString &live, size_t position)
    {
        // Only reserves and records a name; nothing is made on disk. The name lies in the live
        // entry's own folder, so the later rename or exchange stays within one folder. An entry
        // whose staged name is still empty at the end means that the live one is to go.
        const std::lock_guard<std::mutex> guard(lock);
        const QString path =
            join(folderPart(live), QStringLiteral("%1%2-%3").arg(kStagedPrefix, stagedTag).arg(++stagedCount));
        staged.push_back(Staged{position, live, path});
        return path;
    }
    // Puts each staged entry in the place of its live one, in the order of the pages:
    // the old entry is left under the staged name until the run is settled.
    void swapInStaged()
    {
        const std::lock_guard<std::mutex> guard(lock);
        // A stable sort, because the entries of one page share a position and have to keep the
        // order in which the page made them.
        std::stable_sort(staged.begin(), staged.end(),
                         [](const Staged &a, const Staged &b) { return a.position < b.position; });
        for (Staged &entry : staged) {
            const QByteArray live = QFile::encodeName(entry.live);
            const QByteArray made = QFile::encodeName(entry.staged);
            // Four cases: both exist and are exchanged; only the staged one exists and is moved
            // in; only the live one exists and is moved out to the staged name, because the page
            // no longer has anything there; or neither exists and nothing is done.
            const bool there = exists(entry.live), rendered = exists(entry.staged);
            platform::MaybeError error;
            if (there && rendered) {
                error = platform::exchangeItems(entry.staged, entry.live);
                entry.did = Staged::Did::Exchanged;
            } else if (rendered || there) {
                if (::rename(rendered ? made.constData() : live.constData(),
                             rendered ? live.constData() : made.constData())
                    != 0)
                    error = platform::Error::fromErrno(errno, entry.live);
                entry.did = rendered ? Staged::Did::Added : Staged::Did::Removed;
            }
            if (error) {
                // A step that failed must not be reversed later. Entries before this one keep
                // their record, and settle(true) puts them back.
                entry.did = Staged::Did::Nothing;
                raise(QStringLiteral("Export Error"),
                      QStringLiteral("Could not put %1 in place: %2").arg(entry.live, error->description));
            }
        }
    }
    // After the run: what it replaced is put back (restore) or let go, and the
    // staged entries are removed.
    void settle(bool restore)
    {
        deferred.clear();
        // The shared writes came after the swap, so they are undone before it. In the other order
        // a file could be put back into a folder that is no longer in place.
        settleAside(restore);
        std::vector<Staged> entries;
        {
            const std::lock_guard<std::mutex> guard(lock);
            // The list is taken out under the lock and worked through without it. A second call
            // then finds nothing, which lets the entry points call settle(true) after a successful
            // publish.
            entries.swap(staged);
        }
        // Backwards, so that later swaps are undone before the earlier ones they may have built
        // on.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            platform::MaybeError error;
            const QByteArray live = QFile::encodeName(it->live);
            const QByteArray made = QFile::encodeName(it->staged);
            if (restore && it->did == Staged::Did::Exchanged)
                error = platform::exchangeItems(it->staged, it->live);
            else if (restore && it->did == Staged::Did::Added && ::rename(live.constData(), made.constData()) != 0)
                error = platform::Error::fromErrno(errno, it->live);
            else if (restore && it->did == Staged::Did::Removed && ::rename(made.constData(), live.constData()) != 0)
                error = platform::Error::fromErrno(errno, it->staged);
            // What lies under the staged name at this point is not wanted: the new content after a
            // restore, the old content after a success. If putting back failed it is left there,
            // since it may be the last copy.
            if (!error)
                error = platform::removeItem(it->staged);
            // Logged and not raised: this also runs while another failure is being handled, and
            // one entry that cannot be put back must not stop the rest.
            if (error)
                platform::warning(QStringLiteral("Could not %1 %2: %3")
                                      .arg(restore ? QStringLiteral("put back") : QStringLiteral("remove"),
                                           it->staged, error->description));
        }
    }

    // A file a shared write replaces whole (by rename): a hard link keeps the old one.
    struct Aside {
        QString live;
        QString kept;  // empty: nothing was there
    };
    // In the order of the writes. A path can occur several times, once for each shared write to
    // it.
    std::vector<Aside> aside;
    // Called right before a shared write. The write replaces the file by a rename, so the old
    // content lives on under the second name without being copied. A write that changed the file
    // in place would change the kept one too.
    void keep(const QString &path)
    {
        Aside entry{path, QString()};
        const QByteArray live = QFile::encodeName(path);
        struct stat st;
        // When nothing is at the path the entry is still recorded, with an empty kept name.
        // Undoing then means removing the new file.
        if (::lstat(live.constData(), &st) == 0) {
            const QString pattern =
                join(folderPart(path), QStringLiteral(".%1.qm-kept.XXXXXX").arg(lastComponent(path)));
            platform::MaybeError error;
            // A folder cannot be hard-linked, so the run stops here with a clear reason instead of
            // failing in link().
            if (S_ISDIR(st.st_mode))
                error = platform::Error::fromErrno(EISDIR, path);
            // link() refuses a name already in use, so no test is needed beforehand. EEXIST leads
            // to another random name, up to 100 tries; other errors end the loop.
            for (int attempt = 0; attempt < 100 && !error && entry.kept.isEmpty(); ++attempt) {
                const QString candidate = platform::fillPathTemplate(pattern);
                if (::link(live.constData(), QFile::encodeName(candidate).constData()) == 0)
                    entry.kept = candidate;
                else if (errno != EEXIST)
                    error = platform::Error::fromErrno(errno, path);
            }
            if (entry.kept.isEmpty())
                raise(QStringLiteral("Export Error"),
                      QStringLiteral("Could not keep %1 until the export is complete: %2")
                          .arg(path, error ? error->description : QString()));
        }
        const std::lock_guard<std::mutex> guard(lock);
        aside.push_back(std::move(entry));
    }
    void settleAside(bool restore)
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Backwards matters when two pages wrote the same file: the first entry holds the original
        // and the second holds the first page's version. Undoing the second and then the first
        // ends with the original.
        for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
            platform::MaybeError error;
            if (restore) {
                // The new file is removed first; where nothing was there before, that is all there
                // is to do. Otherwise the kept link gets its old name back.
                error = platform::removeItem(it->live);
                if (!error && !it->kept.isEmpty()
                    && ::rename(QFile::encodeName(it->kept).constData(), QFile::encodeName(it->live).constData()) != 0)
                    error = platform::Error::fromErrno(errno, it->kept);
            } else if (!it->kept.isEmpty()) {
                error = platform::removeItem(it->kept);
            }
            if (error)
                platform::warning(QStringLiteral("Could not %1 %2: %3")
                                      .arg(restore ? QStringLiteral("put back") : QStringLiteral("remove"),
                                           it->kept.isEmpty() ? it->live : it->kept, error->description));
        }
        aside.clear();
    }

    // Read by the threads that render pages: filled on first use under the lock.
    std::mutex lock;
    // One value is enough, as a run has one site and so one logo. A picture that cannot be read is
    // stored as 0 by 0, so it is not examined again for each page.
    std::optional<QSize> logoSize;
    QHash<QString, QString> themeTexts;              // theme folder + name -> text
    QHash<QString, QStringList> expandedThemeFiles;  // theme folder -> copy files

    QString themeText(const QMExportTheme &theme, const QString &name)
    {
        // The newline keeps folder and name apart, so two different pairs do not run together into
        // the same key.
        const QString key = theme.folder() + QLatin1Char('\n') + name;
        {
            const std::lock_guard<std::mutex> guard(lock);
            const auto found = themeTexts.constFind(key);
            if (found != themeTexts.cend())
                return *found;
        }
        // Read without the lock, so that one slow file does not hold up threads that want others.
        // Two threads may read the same file; the first to store it wins, and both get that
        // string.
        const QString text = theme.readText(name);
        const std::lock_guard<std::mutex> guard(lock);
        auto found = themeTexts.constFind(key);  // another thread may have read it meanwhile
        if (found == themeTexts.cend())
            found = themeTexts.insert(key, text);
        return *found;
    }
    QStringList themeFiles(const QMExportTheme &theme)
    {
        const std::lock_guard<std::mutex> guard(lock);
        auto found = expandedThemeFiles.constFind(theme.folder());
        // Expanding opens and checks each theme file, so the lock is held throughout and other
        // threads wait for the one result. If it raises, nothing is stored.
        if (found == expandedThemeFiles.cend())
            found = expandedThemeFiles.insert(theme.folder(), theme.copyFilesExpanded());
        return *found;
    }
    QSize logoSizeOf(const QByteArray &data)
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!logoSize) {
            QBuffer buffer;
            buffer.setData(data);
            QImageReader reader(&buffer);
            // The reader takes the size from the picture's header without decoding it. An invalid
            // size becomes 0 by 0, which also marks the value as known.
            logoSize = reader.size().isValid() ? reader.size() : QSize(0, 0);
        }
        return *logoSize;
    }
};

// One page of a run. The plan fills the first fields; the thread that renders
// the page fills the rest; the run's thread then commits it, in the plan's order.
struct QMExporter::PageJob {
    // Set by renderPage(), so stage() and write() can be used only from then on.
    Run *run = nullptr;
    qsizetype page = -1;
    // Relative to the run's root while planning; runJobs() turns it into a full path before a page
    // is rendered.
    QString folder;
    QString name;
    // The index in the plan. It decides who writes last when several pages touch the same file.
    size_t position = 0;
    bool ownsPageFile = false;  // no other page of the run has the same page file
    bool wroteItself = false;   // and its thread wrote it

    // Lets commitPage() post the start notification for a page that failed halfway, but not for
    // one whose folder could not even be made.
    bool started = false;  // got as far as announcing the page
    bool skipped = false;  // an offsite page the theme links to itself
    bool manifest = false;
    // Folders only this page writes into: its own files, images and assets.
    QStringList privateFolders;
    std::optional<std::pair<QString, QString>> missingFilesAlert;
    // Work on files and folders that other pages may touch too, kept in the order
    // a one-thread run does it, so that the last writer is the same.
    std::vector<std::function<void(Run &)>> shared;
    // Manifest entries of files left for the commit, by full path; the page's
    // manifest is made from them and the files already written.
    QHash<QString, QVariantMap> pending;
    QVariantMap pageManifest;
    std::vector<QMPageExportResult> results;
    // An exception must not leave a render thread. It is stored here and raised again on the run's
    // thread when the page's turn comes, so the first failing page in plan order is the one
    // reported.
    std::exception_ptr error;

    // Live entries of this page and where the run makes them (Run::stage).
    QHash<QString, QString> staged;

    bool isPrivate(const QString &path) const
    {
        // The stored folders end with a slash, so "/s/p_files/" does not match a file in
        // "/s/p_files2/".
        for (const QString &folder : privateFolders)
            if (path.startsWith(folder))
                return true;
        return false;
    }
    // A new staged entry for the live one at `live`.
    QString stage(const QString &live)
    {
        // Recorded twice: in the run for the swap, and here so that placeOf() can redirect this
        // page's writes.
        const QString path = run->stage(live, position);
        staged.insert(live, path);
        return path;
    }
    // Where the page writes what belongs at `path` in the live site.
    QString placeOf(const QString &path) const
    {
        // With "/s/p_files" staged as "/s/.qm-staged-T-1", the path "/s/p_files/a.png" becomes
        // "/s/.qm-staged-T-1/a.png". The slash test leaves "/s/p_files2/a.png" alone. Paths that
        // are not staged come back unchanged, so callers can use this in each kind of run.
        for (auto it = staged.cbegin(); it != staged.cend(); ++it) {
            if (path == it.key())
                return it.value();
            if (path.startsWith(it.key()) && path.at(it.key().size()) == QLatin1Char('/'))
                return it.value() + path.mid(it.key().size());
        }
        return path;
    }
    // Written now when only this page writes there, else when the page commits.
    void write(QByteArray data, const QString &destination, bool flush, const char *errorName,
               bool pageFile = false)
    {
        // A path is the page's own when it lies in one of its private folders, or when it is the
        // page file and no other page of the run has the same one. Anything else might be written
        // by a second page and has to wait for its turn.
        const bool own = isPrivate(destination) || (pageFile && ownsPageFile);
        // The manifest takes the entry from the bytes: nothing reads the file back.
        pending.insert(destination, QMManifestGenerator::entryForBytes(data));
        // The data is moved into the closure, so the manifest entry above has to be made first.
        // The caught exception is raised again under the caller's name with its reason kept.
        auto writeTo = [data = std::move(data), flush, errorName](const QString &path) {
            try {
                QMExportFiles::writeDataToFile(data, path, flush);
            } catch (const platform::Exception &error) {
                raise(QString::fromLatin1(errorName), error.reason());
            }
        };
        if (own) {
            wroteItself = wroteItself || (pageFile && ownsPageFile);
            // Files in a private folder are covered by the staged folder above them. The page file
            // has no such folder and needs an entry of its own, made at its first write.
            if (run->stageLive && !isPrivate(destination) && !staged.contains(destination))
                stage(destination);
            writeTo(placeOf(destination));
        } else {
            // Everything is captured by value, since the job may have been cleared by the time
            // this runs. The Run is passed in when the work is done, not captured.
            shared.push_back([writeTo = std::move(writeTo), destination, position = position](Run &run) {
                if (run.overtaken(destination, position))
                    return;
                // After the overtaken test, so a write that is dropped leaves no kept link behind.
                if (run.stageLive)
                    run.keep(destination);
                writeTo(destination);
            });
        }
    }
};

QMExporter::QMExporter(QObject *document) : m_document(document) {}
QMExporter::~QMExporter() = default;

void QMExporter::post(const QString &name, const QVariant &object) const
{
    platform::NotificationCenter::defaultCenter().post(name, object);
}

QVariant QMExporter::pageObject(const QMSiteSnapshot &site, qsizetype page) const
{
    // Observers have to accept two forms: the live page object while there is one, otherwise the
    // page's unique ID as text.
    const QMPageSnapshot &p = site.page(page);
    if (QObject *live = p.livePage.data())
        return QVariant::fromValue(live);
    return p.uniqueID();
}

bool QMExporter::createFolder(const QString &path, bool purge)
{
    // The same work as createFolderAtPath(), for callers that want a yes or no; the reason of the
    // failure is lost.
    try {
        QMExportFiles::createFolderAtPath(path, purge);
        return true;
    } catch (const platform::Exception &) {
        return false;
    }
}

int QMExporter::contentPackageType(const QVariant &content)
{
    // Tells what a plug-in returned: 2 for a whole HTML text, 3 for raw data, 1 for substitutions
    // that include "content", 4 for a file to copy, 0 for anything else. The order of the tests
    // decides when several keys are present: a map with "path" and "contentdata" is a 3, not a 4.
    if (content.metaType().id() != QMetaType::QVariantMap)
        return 0;
    const QVariantMap package = content.toMap();
    if (package.contains(QStringLiteral("entirehtml")))
        return 2;
    if (package.contains(QStringLiteral("contentdata")))
        return 3;
    if (package.value(QStringLiteral("substitutions")).toMap().contains(QStringLiteral("content")))
        return 1;
    if (package.contains(QStringLiteral("path")))
        return 4;
    return 0;
}

// --- Entry points ---------------------------------------------------------------------

// A cancel that comes before the first run starts (the worker may not have begun
// yet) still stops it; only a later run on the same exporter starts afresh.
void QMExporter::beginRun()
{
    if (m_ranBefore)
        m_cancelled.store(false);
    m_ranBefore = true;
}

// Runs a site export and reports its outcome by notifications and the return value. A
// platform::Exception is caught here, so a failed run restores the live files, posts the error and
// answers false. A run that was cancelled, or that could not exchange the folders, ends normally
// with the end notification but also answers false. The caller thus sees true only for a complete
// export.
bool QMExporter::exportSite(std::shared_ptr<const QMSiteSnapshot> site, const QList<qsizetype> &pages,
                            const QString &path, const QString &mode)
{
    beginRun();
    m_success = false;
    m_results.clear();
    const QVariant document = QVariant::fromValue(m_document.data());
    post(kSiteExportDidStart, document);

    m_run = std::make_unique<Run>();
    m_run->site = std::move(site);
    m_run->mode = mode;
    m_run->preview = mode == kPreview;
    bool done = false;
    try {
        // The path is made absolute and cleaned, because later checks compare it as text. An empty
        // path stays empty, so exportSiteInner() can refuse it.
        done = exportSiteInner(*m_run, pages, path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    } catch (const platform::Exception &error) {
        // Restored before anyone is told, so observers of the error find the folder as it was
        // before the run.
        m_run->settle(true);
        post(kSiteExportError, document);
        QMErrorReporter::reportError(error.reason(), QMExportStrings::localized("ExceptionWhileExporting"));
        m_run.reset();
        return false;
    }
    m_run->settle(true);  // nothing is left once the run has published
    m_run.reset();
    if (m_cancelled.load())
        post(kExportCancelled, document);
    post(kSiteExportDidEnd, document);
    m_success = done;
    return m_success && !m_cancelled.load();
}

// Exports one page, with its sub-pages if asked, into an existing site below `root`. `path` is the
// page's folder and must be the root or lie below it. In the export and publish modes the work is
// staged and swapped in at the end; in other modes files are written in place. There is no start
// or end notification for the run, only those of the single pages.
bool QMExporter::exportPage(std::shared_ptr<const QMSiteSnapshot> site, qsizetype page, const QString &path,
                            const QString &root, const QString &name, bool includingChildren, const QString &mode)
{
    beginRun();
    m_success = false;
    m_results.clear();
    m_run = std::make_unique<Run>();
    m_run->site = std::move(site);
    m_run->mode = mode;
    m_run->preview = mode == kPreview;
    m_run->root = QDir::cleanPath(root);
    // A preview is not staged: its files are written directly, and a failure leaves what was
    // already written.
    m_run->stageLive = mode == kExport || mode == kPublish;
    m_run->navigation = std::make_unique<SnapshotNavigation>(*m_run->site);
    try {
        if (path.isEmpty() || root.isEmpty())
            raise(QStringLiteral("Export Error"), QStringLiteral("No folder was given to export the page to"));
        refuseDocumentPackage(*m_run->site, m_run->root);
        const QString folder = QDir::cleanPath(path);
        // Compared after cleaning, so ".." in the given path has already been resolved. The slash
        // keeps "/out2" from passing for a folder below "/out".
        if (folder != m_run->root && !folder.startsWith(m_run->root + QLatin1Char('/')))
            raise(QStringLiteral("Illegal Page Name"),
                  QStringLiteral("The page \"%1\" would be exported to %2, outside %3")
                      .arg(m_run->site->page(page).title, folder, m_run->root));
        if (!platform::isSingleComponent(name))
            raise(QStringLiteral("Illegal Page Name"),
                  QStringLiteral("The page \"%1\" cannot be written under the name %2")
                      .arg(m_run->site->page(page).title, name));
        std::vector<PageJob> jobs;
        // Cuts the root and its slash off: with root "/out" the folder "/out/a" gives "a". When
        // both are equal the result is empty, which runJobs() reads as the root itself.
        planPageTree(*m_run, page, folder.mid(m_run->root.size() + 1), name, includingChildren, jobs);
        runJobs(*m_run, jobs);
        // After a cancel a staged run publishes nothing. Its entries are still recorded, and the
        // settle(true) below removes them, so the live site stays as it was.
        if (!m_run->stageLive)
            finishRun(*m_run);
        else if (!m_cancelled.load())
            publishStaged(*m_run);
    } catch (const platform::Exception &error) {
        m_run->settle(true);
        post(kPageExportError, pageObject(*m_run->site, page));
        QMErrorReporter::reportError(error.reason(), QStringLiteral("Exception while exporting page"));
        m_run.reset();
        return false;
    }
    m_run->settle(true);  // nothing is left once the run has published
    m_run.reset();
    m_success = true;
    return m_success && !m_cancelled.load();
}

// --- The site run -------------------------------------------------------------------------

bool QMExporter::exportSiteInner(Run &run, const QList<qsizetype> &listed, const QString &requested)
{
    // Everything that can be refused is refused before the first file is written: destination,
    // document package, earlier content, then the plan. After that the pages are rendered into
    // either a staging folder or the live target, and the last step makes the result visible.
    // False means cancelled or not exchanged; other failures raise.
    const QMSiteSnapshot &site = *run.site;
    run.navigation = std::make_unique<SnapshotNavigation>(site);
    // An empty list stands for the whole site, planned from the top-level pages down. Listed pages
    // are exported alone, without their sub-pages.
    const bool wholeSite = listed.isEmpty();
    const QList<qsizetype> pages = wholeSite ? site.topLevel() : listed;
    // An empty destination would put the site at the file system's root.
    if (requested.isEmpty())
        raise(QStringLiteral("Export Error"), QStringLiteral("No folder was given to export the site to"));
    const QString target = realFolder(requested);
    refuseDocumentPackage(site, target);

    // Never write over a folder that holds anything but an earlier export.
    const bool replacing = run.mode == kExport && !m_mergeFolders;
    if (replacing)
        refuseUnlessEarlierExport(target);

    // The plan comes before anything is written: a page it refuses leaves no trace.
    const qsizetype index = site.indexPage();
    std::vector<PageJob> jobs;
    for (qsizetype page : pages) {
        if (page == index) {
            // The index page goes to the top of the export under the site's index file name,
            // whatever folder and file name are stored for it.
            planPageTree(run, page, QString(), indexFilename(site), wholeSite, jobs);
            continue;
        }
        planPageTree(run, page, folderPart(site.pathToPage(page, index, 0, false, false)), site.page(page).filename,
                     wholeSite, jobs);
    }

    QString staging;
    // Only an unmerged whole-site run may replace the target, because only then does the new tree
    // hold everything that belongs there.
    if (wholeSite && !m_mergeFolders) {
        refuseUnexchangeable(target);
        QMExportFiles::createFolderAtPath(QFileInfo(target).absolutePath(), false);
        const QString pattern = join(QFileInfo(target).absolutePath(), QStringLiteral(".Quillmere-Export.XXXXXX"));
        int error = 0;
        for (int attempt = 0; attempt < 100 && staging.isEmpty(); ++attempt) {
            const QString candidate = platform::fillPathTemplate(pattern) + QStringLiteral(".noindex");
            error = 0;
            // mkdir both tests and claims the name in one step, so two exports into the same
            // parent cannot get the same folder. A name in use leads to the next try; any other
            // error would repeat itself, so the loop ends.
            if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0)
                staging = candidate;
            else if ((error = errno) != EEXIST)
                break;
        }
        // The new site is made beside the target: without a folder there, nothing is rendered.
        if (staging.isEmpty())
            raise(QStringLiteral("Could not create folder"),
                  QStringLiteral("The export makes the new site in a folder beside '%1' and then exchanges the two, "
                                 "but could not create one in %2: %3. Export into a folder whose parent you can "
                                 "write, or merge into this one.")
                      .arg(target, QFileInfo(target).absolutePath(),
                           QString::fromLocal8Bit(std::strerror(error ? error : EEXIST))));
        // The pages see only the staging folder as their root. The real target is kept for the
        // exchange and for naming folders in error messages.
        run.root = staging;
        run.target = target;
        run.staging = true;
        run.manifests.setFreshTree(staging);
    } else {
        run.root = target;
        // Pages go into a site that is in use, so the export and publish modes stage each page's
        // entries beside the live ones.
        run.stageLive = run.mode == kExport || run.mode == kPublish;
        QMExportFiles::createFolderAtPath(target, false);
    }

    runJobs(run, jobs);

    if (!m_cancelled.load()) {
        const QMSiteSnapshot::Site &settings = site.site();
        if (settings.useFavicon && !settings.faviconData.isEmpty()) {
            try {
                QMExportFiles::writeDataToFile(settings.faviconData, join(run.root, QStringLiteral("favicon.ico")));
            } catch (const platform::Exception &error) {
                raise(QStringLiteral("Error Writing Site Favicon"), error.reason());
            }
        }
        if (settings.useWebClipIcon && !settings.webClipIconData.isEmpty()) {
            try {
                QMExportFiles::writeDataToFile(settings.webClipIconData,
                                               join(run.root, QStringLiteral("apple-touch-icon.png")));
            } catch (const platform::Exception &error) {
                raise(QStringLiteral("Error Writing WebClip icon"), error.reason());
            }
        }
    }

    if (staging.isEmpty()) {
        // Pages a cancel leaves as they were keep their manifests as they were too.
        if (!run.stageLive)
            finishRun(run);
        else if (!m_cancelled.load())
            publishStaged(run);
        return true;
    }
    if (m_cancelled.load()) {
        // The partial site is of no use: the target stays as it was.
        if (const platform::MaybeError error = platform::removeItem(staging))
            platform::warning(QStringLiteral("Could not remove the staging folder %1: %2")
                                  .arg(staging, error->description));
        return false;
    }
    // Manifests are written while the new tree is still in staging. If one cannot be written, the
    // run raises before the target has been touched.
    finishRun(run);
    // The folder may have changed during the run. What the earlier export did not
    // make goes into the new tree, so the exchange replaces only the export.
    if (replacing && exists(target)) {
        // The order is needed: the folder is checked again, then the user's entries are copied,
        // then the trees are exchanged. Entries copied after the exchange would be missing from
        // the live site for a while.
        refuseUnlessEarlierExport(target);
        carryUserEntries(site, target, staging);
    }
    // A failed exchange is shown to the user and answered with false instead of an exception, so
    // exportSite() posts the normal end and not the error. The text is captured by reference,
    // which works because the call waits for the main thread.
    if (const platform::MaybeError error = platform::DirectorySwap::swap(staging, target)) {
        const QString text = error->description;
        platform::MainThread::invokeAndWait(
            [&text] { QMAlert::runInfoAlert(QMExportStrings::localized("SiteExportFailed"), text); });
        return false;
    }
    return true;
}

// Every page of a listed or merging run has succeeded: the staged entries take
// the place of the live ones, then the pages' shared work and the manifests are
// written. A failure raises, and the entry point puts everything back.
void QMExporter::publishStaged(Run &run)
{
    // First the pages' own entries, then the shared work in plan order. overtaken() counts on the
    // page files being in place already when it drops a shared write.
    run.swapInStaged();
    for (Run::Deferred &page : run.deferred) {
        run.committingPageWroteItself = page.wroteItself;
        for (const std::function<void(Run &)> &work : page.work)
            work(run);
    }
    run.deferred.clear();
    finishRun(run);
    // From here on there is no way back: the old entries and kept links are removed. The lists are
    // empty afterwards, so the settle(true) in the entry point has nothing to undo.
    run.settle(false);
}

void QMExporter::finishRun(Run &run)
{
    const QString guid = run.site->UUIDString();
    // Common folders belong to no page, so their manifests carry a marker such as "qm:theme:" with
    // the theme's short name where a page's manifest has the page ID.
    for (auto it = run.commonFolders.cbegin(); it != run.commonFolders.cend(); ++it)
        run.manifests.generateManifestForPath(it.key(), it.value(), guid, m_optimisePublishing);
    // A folder without its manifest would be refused as an earlier export, and
    // published in full: the run has failed (a staging run before its exchange).
    QStringList failed = run.manifests.flush(!run.staging);
    // In a staging run the failed paths lie in a folder the user has never seen. The root's part
    // is replaced: staging folder + "/blog" is reported as target + "/blog".
    for (QString &folder : failed)
        if (run.staging && folder.startsWith(run.root))
            folder = run.target + folder.mid(run.root.size());  // where it would have been
    if (!failed.isEmpty())
        raise(QStringLiteral("Error Writing Manifest"),
              QStringLiteral("Could not write the publishing manifest (%1) in %2")
                  .arg(QMManifestKeys::kFileName, failed.join(QStringLiteral(", "))));
}

// Adds the page and then its sub-pages, parents first. This order is the order in which pages are
// committed, and so decides which page wins when two write the same shared file.
void QMExporter::planPageTree(Run &run, qsizetype page, const QString &folder, const QString &name,
                              bool includingChildren, std::vector<PageJob> &jobs) const
{
    const QMSiteSnapshot &site = *run.site;
    // Comes before the test for disabled pages, so a name that leads outside stops the export even
    // on a page that would not be written.
    refuseUnsafePlace(site, page);
    // A disabled page takes its whole branch out of the plan, since its children are never
    // reached. A preview includes both.
    if (!site.page(page).enabled && !run.preview)
        return;
    PageJob job;
    job.page = page;
    job.folder = folder;
    job.name = name;
    jobs.push_back(std::move(job));
    if (!includingChildren)
        return;
    // Children get their folder from their own path and not from the parent's folder, so the tree
    // on disk follows pathToPage().
    for (qsizetype child : site.page(page).children) {
        planPageTree(run, child, folderPart(site.pathToPage(child, site.indexPage(), 0, false, false)),
                     site.page(child).filename, true, jobs);
    }
}

namespace {

// Threads that render the pages of one run ahead of the run's thread, which
// commits them in order. A page is handed out only while it is fewer than
// `window` pages ahead of the last commit, which bounds the memory held.
class RenderPool {
public:
    RenderPool(size_t jobs, int threads, std::function<void(size_t)> render)
        : m_done(jobs, 0), m_window(size_t(threads) * 4), m_render(std::move(render))
    {
        // Started in the constructor's body, after all members are initialised, as a thread begins
        // to use them at once.
        for (int i = 0; i < threads; ++i) {
            std::unique_ptr<QThread> thread(QThread::create([this] { work(); }));
            thread->setObjectName(QStringLiteral("Export page %1").arg(i + 1));
            thread->start();
            m_threads.push_back(std::move(thread));
        }
    }
    ~RenderPool()
    {
        {
            // The flag is set under the mutex, so a thread cannot test it, miss the change and
            // then sleep through the notification. Threads in the middle of a page finish it
            // before wait() returns.
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_workable.notify_all();
        for (const std::unique_ptr<QThread> &thread : m_threads)
            thread->wait();
    }
    void waitFor(size_t job)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Relies on each job being marked done in the end, also one whose rendering was skipped by
        // a cancel or failed. A missing mark would block the run's thread for good.
        m_rendered.wait(lock, [&] { return m_done[job] != 0; });
    }
    void committed(size_t count)
    {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_committed = count;
        }
        m_workable.notify_one();  // one more page may be handed out
    }

private:
    void work()
    {
        for (;;) {
            size_t job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // A thread wakes when the pool stops, when no jobs are left, or when the next job
                // is inside the window. With 4 threads the window is 16: after 3 commits, jobs up
                // to index 18 are handed out and job 19 waits. The mark of the last commit moves
                // the window on.
                m_workable.wait(lock, [&] {
                    return m_stop || m_next >= m_done.size() || m_next < m_committed + m_window;
                });
                if (m_stop || m_next >= m_done.size())
                    return;
                job = m_next++;
            }
            // Runs without the lock, so pages are rendered in parallel. The function must not
            // raise, since nothing in the thread would catch it; renderPage() stores exceptions in
            // the job.
            m_render(job);
            {
                const std::lock_guard<std::mutex> guard(m_mutex);
                m_done[job] = 1;
            }
            m_rendered.notify_one();  // only the run's thread waits for pages
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_workable;
    std::condition_variable m_rendered;
    std::vector<char> m_done;
    // Jobs are handed out in plan order. The page the run's thread waits for has therefore already
    // been started, or is the next in line.
    size_t m_next = 0;
    size_t m_committed = 0;
    bool m_stop = false;
    // Four pages for each thread. If it were 0, no page would ever be handed out and waitFor()
    // would not return.
    const size_t m_window;
    std::function<void(size_t)> m_render;
    std::vector<std::unique_ptr<QThread>> m_threads;
};

}  // namespace

void QMExporter::runJobs(Run &run, std::vector<PageJob> &jobs)
{
    for (PageJob &job : jobs)
        job.folder = job.folder.isEmpty() ? run.root : join(run.root, job.folder);
    // This has to happen before the first render: a later sweep would also match the staged
    // entries this run is making.
    if (run.stageLive) {
        // What a killed run left beside the live entries goes before anything is made.
        QSet<QString> folders;
        for (const PageJob &job : jobs)
            folders.insert(job.folder);
        for (const QString &folder : std::as_const(folders))
            for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                              | QDir::NoDotAndDotDot))
                if (isLeftoverOfRun(name))
                    if (const platform::MaybeError error = platform::removeItem(join(folder, name)))
                        raise(QStringLiteral("Export Error"),
                              QStringLiteral("Could not remove %1, left by an earlier export: %2")
                                  .arg(join(folder, name), error->description));
    }
    // Counts how many pages claim the same file. Where two do, neither owns it: both write it as
    // shared work, and the later page in the plan wins.
    QHash<QString, size_t> pageFiles;  // page file -> pages that have it
    for (const PageJob &job : jobs)
        ++pageFiles[join(job.folder, job.name)];
    for (size_t i = 0; i < jobs.size(); ++i) {
        PageJob &job = jobs[i];
        job.position = i;
        const QString pageFile = join(job.folder, job.name);
        job.ownsPageFile = pageFiles.value(pageFile) == 1;
        // Completed before rendering begins and only read from then on, so overtaken() needs no
        // lock.
        if (job.ownsPageFile)
            run.ownPageFiles.insert(pageFile, i);
    }
    int threads = m_renderThreads > 0 ? m_renderThreads : QThread::idealThreadCount();
    // There are never more threads than pages. For an empty plan the result is 0, which takes the
    // simple loop below, and that loop then does nothing.
    threads = int(std::min<size_t>(size_t(std::max(threads, 1)), jobs.size()));
    if (threads <= 1) {
        // Each page is rendered and committed before the next begins. This is the order the
        // threaded path reproduces.
        for (PageJob &job : jobs) {
            if (m_cancelled.load())
                break;
            renderPage(run, job);
            commitPage(run, job);
            // Frees the page's content, results and closures at once. What is needed later has
            // been moved out by commitPage().
            job = PageJob();
        }
        return;
    }
    // The pool is declared after the jobs and refers to them. When a commit raises or a cancel
    // leaves the loop, its destructor waits for the threads, so none still writes to a job after
    // this function has returned.
    RenderPool pool(jobs.size(), threads, [this, &run, &jobs](size_t job) {
        if (!m_cancelled.load())
            renderPage(run, jobs[job]);
    });
    for (size_t i = 0; i < jobs.size(); ++i) {
        pool.waitFor(i);
        // A page not yet committed when the cancel came is left out, as if the
        // cancel had come before it started.
        if (m_cancelled.load())
            break;
        commitPage(run, jobs[i]);
        jobs[i] = PageJob();  // its bytes are written: let them go
        pool.committed(i + 1);
    }
}

void QMExporter::renderPage(Run &run, PageJob &job)
{
    job.run = &run;
    try {
        // The folder is shared with other pages, so it is made without purging. In a staging run
        // it is expected to be new, which saves looking at it first.
        QMExportFiles::createFolderAtPath(job.folder, false, run.staging);
        exportOnePage(run, job);
    } catch (...) {
        // Everything is caught, not just platform::Exception: an exception leaving a thread
        // function would end the program.
        job.error = std::current_exception();
    }
}

void QMExporter::commitPage(Run &run, PageJob &job)
{
    const QMSiteSnapshot &site = *run.site;
    const QMPageSnapshot &page = site.page(job.page);
    const QVariant pageObject = this->pageObject(site, job.page);
    // The start is posted now and not when rendering began, so observers get the notifications one
    // page at a time and in plan order.
    if (job.started) {
        platform::log(QStringLiteral("Exporting page %1").arg(page.title));
        post(kPageExportDidStart, pageObject);
    }
    // Raised after the start notification and before any shared work. A failing page therefore has
    // a start but no end, and none of its shared files are written.
    if (job.error)
        std::rethrow_exception(job.error);
    if (!job.skipped) {
        if (job.missingFilesAlert) {
            // Not a structured binding: clang before 16 cannot capture one.
            const std::pair<QString, QString> &alert = *job.missingFilesAlert;
            // The call waits until the user has closed the alert, and later pages are not
            // committed meanwhile.
            platform::MainThread::invokeAndWait([&alert] { QMAlert::runInfoAlert(alert.first, alert.second); });
        }
        if (run.stageLive) {
            // In a live run the shared work is only stored, with the page's flag, since a later
            // page may still fail. Otherwise it is done right away.
            run.deferred.push_back(Run::Deferred{job.wroteItself, std::move(job.shared)});
        } else {
            run.committingPageWroteItself = job.wroteItself;
            for (const std::function<void(Run &)> &work : job.shared)
                work(run);
        }
        for (QMPageExportResult &result : job.results) {
            // With a handler set, results are handed over one by one and not collected, so a
            // caller that uses them directly keeps little in memory.
            if (m_resultHandler)
                m_resultHandler(std::move(result));
            else
                m_results.push_back(std::move(result));
        }
        // Added on the run's thread in page order; the manifest generator is not touched by the
        // render threads.
        if (job.manifest)
            run.manifests.addPageManifest(job.pageManifest, job.folder, page.uniqueID());
        if (m_cancelled.load())
            post(kExportCancelled, QVariant::fromValue(m_document.data()));
    }
    post(kPageExportDidEnd, pageObject);
}

// --- One page ---------------------------------------------------------------------------

void QMExporter::exportOnePage(Run &run, PageJob &job)
{
    // Gathers everything one page needs: folders, parameters for the plug-in, its content, and the
    // files of plug-in, theme and assets. It may run on any render thread at the same time as
    // other pages. Files in the page's own folders are copied here; those in folders other pages
    // use are put into job.shared. The rest is handed to writePageFiles().
    const QMSiteSnapshot &site = *run.site;
    const QMSiteSnapshot::Site &settings = site.site();
    const QMSiteSnapshot::Layout &layout = site.layout();
    const qsizetype index = job.page;
    const QString &folder = job.folder;
    const QString &name = job.name;
    const QMPageSnapshot &page = site.page(index);
    job.started = true;

    const auto theme = std::dynamic_pointer_cast<const QMExportTheme>(page.theme);
    // The cast also gives null for another implementation of the theme interface, which has no
    // record to read templates from.
    if (!theme)
        raise(QStringLiteral("No Theme"), QStringLiteral("No theme has been selected"));
    const QMThemeRecord &record = theme->record();

    // The theme's toolbar links straight to the external address, so no page file is needed. The
    // job still posts its start and end.
    if (page.isExternalPage() && record.supportsToolbarRelTag && !run.preview) {
        job.skipped = true;
        return;
    }

    // Folders.
    const QString filesFolderName = site.pageFilesFolderName(index);
    const QString imagesFolderName = site.pageImagesFolderName(index);
    const QString assetsFolderName = site.pageAssetsFolderName(index);
    const QString filesFolder = join(folder, filesFolderName);
    // An empty name is left out: joined with the folder it would make the whole page folder
    // private, and files shared with other pages would be written out of order.
    for (const QString &own : {filesFolderName, imagesFolderName, assetsFolderName})
        if (!own.isEmpty())
            job.privateFolders.append(join(folder, own) + QLatin1Char('/'));
    const bool consolidate = m_consolidate && (!run.preview || m_previewInPlace);
    // In a fresh tree whose empty folders are removed at the end, a page's own
    // folders are made only by what is written into them.
    const bool ownFoldersOnWrite = run.staging && !run.stageLive && consolidate;
    // Made afresh, or added to when merging; in a listed or merging run beside the
    // live folder (a copy of it when merging).
    const auto makeOwnFolder = [&](const QString &live) {
        // Writing a file makes its folder anyway. Nothing is staged on this path, because it is
        // used only in a fresh staging tree.
        if (ownFoldersOnWrite)
            return;
        if (!run.stageLive) {
            QMExportFiles::createFolderAtPath(live, !m_mergeFolders, run.staging);
            return;
        }
        // Staged even if nothing will be written into it. When the empty folder is removed at the
        // end, the missing staged entry makes swapInStaged() take the old live folder away too.
        const QString made = job.stage(live);
        if (m_mergeFolders && QMExportFiles::isDirectory(live)) {
            if (const platform::MaybeError error = platform::duplicateItem(live, made))
                raise(QStringLiteral("Could not create folder"),
                      QStringLiteral("Could not copy %1 to %2: %3").arg(live, made, error->description));
        } else {
            // Starts empty, so files of an earlier export that the page no longer has disappear
            // with the swap.
            QMExportFiles::createFolderAtPath(made, false);
        }
    };
    makeOwnFolder(filesFolder);
    makeOwnFolder(join(folder, imagesFolderName));

    const QString pathToRoot = site.pathToRootFromPage(index);
    QString themeCommonFolder, pluginCommonFolder, themeCommonPath, pluginCommonPath, themeShortName;
    const QMPluginPtr plugin = page.plugin();
    if (!plugin)
        raise(QStringLiteral("Invalid Page Content"), QStringLiteral("The page \"%1\" is empty").arg(page.title));
    // An empty short name is treated as none. The plug-in then has no common folder, and its class
    // files go beside the page even when consolidating.
    std::optional<QString> pluginShortName = plugin->shortName();
    if (pluginShortName && pluginShortName->isEmpty())
        pluginShortName.reset();
    if (pluginShortName && !platform::isSingleComponent(*pluginShortName))
        raise(QStringLiteral("Invalid Files"),
              QStringLiteral("The plug-in's short name \"%1\" cannot name a folder").arg(*pluginShortName));
    if (consolidate) {
        // Refused before the common folder is made: such a theme has no way to point its links at
        // files outside the page's folder.
        if (!record.supportsPathTo)
            raise(QMExportStrings::localized("UnsupportedTheme"),
                  QStringLiteral("%1 \"%2\" %3")
                      .arg(QMExportStrings::localized("TheTheme"), theme->themeName(),
                           QMExportStrings::localized("DoesNotSupport")));
        themeShortName = theme->shortName();
        // Two forms of the same place: themeCommonFolder is where the files lie on disk,
        // themeCommonPath is how this page links to them. With a root path of "../" and
        // "common/T", style 0 gives "../common/T" and style 1 gives "/common/T".
        const QString themeCommon = join(layout.commonThemesFilesFolderPath, themeShortName);
        themeCommonFolder = join(run.root, themeCommon);
        run.makeFolderOnce(themeCommonFolder);
        themeCommonPath = QMExportFiles::consolidatedPath(themeCommon, m_consolidatedPathsStyle, pathToRoot, m_baseURL);
        if (pluginShortName) {
            // Only the names are worked out. The folder itself is made by the shared step below,
            // which may have to empty it first.
            const QString pluginCommon = join(layout.commonPluginsFilesFolderPath, *pluginShortName);
            pluginCommonFolder = join(run.root, pluginCommon);
            pluginCommonPath =
                QMExportFiles::consolidatedPath(pluginCommon, m_consolidatedPathsStyle, pathToRoot, m_baseURL);
        }
    } else {
        // Without consolidation the plug-in's class files lie among the page's own files, so links
        // to them go there.
        pluginCommonPath = filesFolderName;
    }

    // Export parameters.
    const QString exportTitle = !page.buttonName.isEmpty() ? page.buttonName : page.title;
    QString styleName = page.mostRecentlySelectedStyleName;
    // A custom or missing style has no name of its own, so the page's ID is used. The name becomes
    // part of style file names in a folder many pages share; two pages with different custom
    // colours would otherwise overwrite each other's file.
    if (styleName.isEmpty() || styleName == QMExportStrings::localized("CustomVariationMenuItem"))
        styleName = page.uniqueID();
    const QVariantList variations =
        page.variationModeValid ? QMStyleVariationExport::styleVariationFiles(record.styleVariations.get(),
                                                                              page.variationFlags)
                                : QVariantList();
    QVariantMap params;
    params.insert(Keys::kPath, folder);
    params.insert(Keys::kName, name);
    params.insert(Keys::kTitle, exportTitle);
    params.insert(Keys::kLocation, folderPart(site.pathToPage(index, site.indexPage(), 0, true, false)));
    params.insert(Keys::kMode, run.mode);
    params.insert(Keys::kFilesFolderName, filesFolderName);
    params.insert(Keys::kImagesFolderName, imagesFolderName);
    params.insert(Keys::kAssetsFolderName, assetsFolderName);
    params.insert(Keys::kAttributes, page.attributeValues);
    // QVariant needs a plain QObject pointer, hence the cast. It does not own the theme, which
    // stays alive through the shared pointer in this function and in PageWork.
    params.insert(Keys::kTheme, QVariant::fromValue(static_cast<QObject *>(const_cast<QMExportTheme *>(theme.get()))));
    params.insert(Keys::kIndex, settings.siteIndexFilename);
    params.insert(Keys::kThemeCommonPath, themeCommonPath);
    params.insert(Keys::kPluginCommonPath, pluginCommonPath);
    // At most one of the two is true, and neither is without consolidation; a plug-in that finds
    // both false has its files beside the page.
    params.insert(Keys::kCommonPathsRelative, consolidate && m_consolidatedPathsStyle == 0);
    params.insert(Keys::kCommonPathsAbsolute, consolidate && m_consolidatedPathsStyle != 0);
    params.insert(Keys::kVariations, variations);
    params.insert(Keys::kCustomCSS, page.styles.customCSS);
    params.insert(Keys::kCustomJavaScript, page.styles.customJavaScript);
    params.insert(Keys::kCustomHeader, page.styles.customHeader);
    params.insert(Keys::kContentOnlySubpages, record.supportsContentOnlySubPages);
    params.insert(Keys::kPageCharset, page.charset);
    if (!m_baseURL.isEmpty())
        params.insert(Keys::kBase, m_baseURL);
    params.insert(Keys::kFilenameExt, page.filenameExt());
    params.insert(Keys::kStyleName, styleName);
    params.insert(Keys::kStyleVariationMode, page.styleVariationsMode);
    if (m_quickLook)
        params.insert(Keys::kQuickLook, true);

    // Content. A plug-in that renders a package gives its main HTML, and the
    // package's resources join the page's extra files.
    QVariant content;
    QVariantList extraFiles;
    // Its files are copied below; the package goes with them.
    std::optional<FHHTMLPackagePtr> rendered = plugin->renderForPage(QMExportParameters(params));
    // No value means that the plug-in does not render packages and is asked for its HTML instead.
    // A value holding a null package is different: content stays unset, and the page is refused as
    // empty below.
    if (rendered) {
        if (*rendered) {
            if (const std::optional<QString> html = (*rendered)->HTMLForMainResource())
                content = *html;
            // Folders are copied whole, so only the top level is listed.
            const QString packageFolder = QDir::cleanPath((*rendered)->path());
            for (const QString &file : (*rendered)->subresourcesFullPathFilenames())
                if (QFileInfo(file).absolutePath() == packageFolder)
                    extraFiles.append(file);
        }
    } else {
        content = plugin->contentHTML(params);
    }
    // A page whose text is empty but not null passes this test; only missing content is an error.
    if (!content.isValid() || content.isNull())
        raise(QStringLiteral("Invalid Page Content"), QStringLiteral("The page \"%1\" is empty").arg(exportTitle));
    std::vector<Request> requests;
    QStringList exportedFiles;
    QString pageContent;
    bool entirePage = false;
    const int kind = contentPackageType(content);
    if (kind == 1 || kind == 2 || kind == 3) {
        const QVariantMap package = content.toMap();
        // Without a name of its own the content is written under the page's file name.
        QString fileName = stringValue(package, QStringLiteral("name")).value_or(QString());
        if (fileName.isEmpty())
            fileName = name;
        Request request;
        request.destination = join(folder, checkedName(fileName, "Invalid Page Content", exportTitle));
        request.isIndex = true;
        if (package.contains(QStringLiteral("contentdata")))
            request.contentData = package.value(QStringLiteral("contentdata")).toByteArray();
        if (package.contains(QStringLiteral("entirehtml")))
            request.entireHTML = package.value(QStringLiteral("entirehtml")).toString();
        if (request.contentData || request.entireHTML)
            requests.push_back(std::move(request));
        // Tells writePageFiles() not to add the theme's page template as a request, since the
        // plug-in's content stands in for the page.
        entirePage = true;
    } else if (content.metaType().id() == QMetaType::QVariantMap) {
        // What is left here is a map that names just a file, or none of the known keys; neither
        // can be the content of a page.
        raise(QStringLiteral("Invalid Page Content"), QStringLiteral("The page \"%1\" is empty").arg(exportTitle));
    } else {
        pageContent = content.toString();
    }

    // The page's extra files.
    QStringList missing;
    // Resources of a rendered package come first, then the plug-in's additional files. Both are
    // handled by the same loop.
    extraFiles += plugin->extraFilesNeededInExportFolder(params).value_or(QVariantList());
    for (const QVariant &item : std::as_const(extraFiles)) {
        if (item.metaType().id() == QMetaType::QVariantMap) {
            const QVariantMap package = item.toMap();
            QString fileName = stringValue(package, QStringLiteral("name")).value_or(QString());
            if (fileName.isEmpty())
                fileName = name;
            checkedName(fileName, "Invalid Files", exportTitle);
            const int packageKind = contentPackageType(item);
            if (packageKind == 1 || packageKind == 2 || packageKind == 3) {
                const QString destination = stringValue(package, QStringLiteral("destination")).value_or(QString());
                QString target = filesFolder;
                if (destination.startsWith(QLatin1Char('/')))
                    target = destination;
                else if (!destination.isEmpty())
                    target = join(run.root, checkedName(destination, "Invalid Files", exportTitle));
                Request request;
                request.destination = join(target, fileName);
                // Marks the request as a sub-page: it is filled into the theme's page template
                // with these values in place of the page's.
                if (packageKind == 1)
                    request.substitutions = package.value(QStringLiteral("substitutions")).toMap();
                if (package.contains(QStringLiteral("contentdata")))
                    request.contentData = package.value(QStringLiteral("contentdata")).toByteArray();
                if (package.contains(QStringLiteral("entirehtml")))
                    request.entireHTML = package.value(QStringLiteral("entirehtml")).toString();
                // Listed by its path in the live site although it is not written yet. The list is
                // used for the manifest, and addExportedFile() drops what lies outside the page's
                // folder or is hidden.
                QMExportFiles::addExportedFile(request.destination, folder, exportedFiles);
                requests.push_back(std::move(request));
            } else {
                const QString source = stringValue(package, QStringLiteral("path")).value_or(QString());
                if (source.isEmpty())
                    raise(QStringLiteral("Invalid Files"),
                          QStringLiteral("The page \"%1\" returned an empty page file location").arg(exportTitle));
                const QString destination = join(filesFolder, fileName);
                // Copied at once because only this page uses the folder. The copy goes to the
                // staged place, while the live path is the one listed.
                QMExportFiles::copyFile(source, job.placeOf(destination), false);
                QMExportFiles::addExportedFile(destination, folder, exportedFiles);
            }
        } else if (item.metaType().id() == QMetaType::QString) {
            const QString source = item.toString();
            // A missing file does not stop the page. All missing ones are collected, so the user
            // gets a single message for the page.
            if (!exists(source)) {
                missing.append(source);
                continue;
            }
            const QString destination = join(filesFolder, lastComponent(source));
            QMExportFiles::copyFile(source, job.placeOf(destination), false);
            QMExportFiles::addExportedFile(destination, folder, exportedFiles);
        } else {
            raise(QStringLiteral("Invalid Files"),
                  QStringLiteral("The page \"%1\" returned an invalid type of page file").arg(exportTitle));
        }
    }
    if (!missing.isEmpty()) {
        const QString title = QMExportStrings::localized("MissingFilesAlertTitle");
        const QString message = QMExportStrings::localized("MissingFilesAlertMessageFormatString")
                                    .arg(page.type, missing.join(QLatin1Char('\n')));
        // Only stored here; commitPage() shows it, so a page dropped by a cancel shows nothing.
        job.missingFilesAlert.emplace(title, message);
    }

    // The plug-in class's files: once per run into its common folder, else beside
    // the page.
    const QVariantList classFiles = plugin->pluginClass().extraFilesNeededInExportFolder(params).value_or(QVariantList());
    // Copied into `place`, the folder where `target` is made; answers their paths in `target`.
    const auto copyClassFiles = [classFiles, exportTitle](const QString &target, const QString &place) {
        // `target` is the path the files will have, `place` the folder they are copied into now.
        // They differ only while the folder is staged.
        QStringList copied;
        for (const QVariant &item : classFiles) {
            QString source, destination;
            if (item.metaType().id() == QMetaType::QVariantMap) {
                source = item.toMap().value(QStringLiteral("path")).toString();
                destination = join(target, checkedName(item.toMap().value(QStringLiteral("name")).toString(),
                                                       "Invalid Files", exportTitle));
            } else if (item.metaType().id() == QMetaType::QString) {
                source = item.toString();
                destination = join(target, lastComponent(source));
            } else {
                raise(QStringLiteral("Invalid Files"),
                      QStringLiteral("The page \"%1\" returned an invalid type of plugin file").arg(exportTitle));
            }
            // Swaps the front of the path: with target "/s/p_files" and place "/s/.qm-staged-T-1",
            // the destination "/s/p_files/a.js" is written to "/s/.qm-staged-T-1/a.js".
            QMExportFiles::copyFile(source, place + destination.mid(target.size()), false);
            copied.append(destination);
        }
        return copied;
    };
    // The folder name is empty when the run does not consolidate or the plug-in has no short name.
    // The files folder belongs to the page, so the copy can be made right away.
    if (pluginCommonFolder.isEmpty()) {
        for (const QString &destination : copyClassFiles(filesFolder, job.placeOf(filesFolder)))
            QMExportFiles::addExportedFile(destination, folder, exportedFiles);
    } else {
        job.shared.push_back([copyClassFiles, classFiles, pluginCommonFolder, merge = m_mergeFolders,
                              marker = QStringLiteral("qm:plugin:") + *pluginShortName](Run &run) {
            // The list is compared, not just the folder, since a plug-in may ask for other files
            // depending on the page's parameters. The same list is copied once per run; a
            // different one goes through the copy again.
            const auto done = run.pluginClassFiles.constFind(pluginCommonFolder);
            if (done != run.pluginClassFiles.cend() && *done == classFiles)
                return;
            QMExportFiles::createFolderAtPath(pluginCommonFolder, !merge);
            copyClassFiles(pluginCommonFolder, pluginCommonFolder);
            run.pluginClassFiles.insert(pluginCommonFolder, classFiles);
            // Without class files the folder gets no manifest.
            if (!classFiles.isEmpty())
                run.commonFolders.insert(pluginCommonFolder, marker);
        });
    }

    // The theme's files: into the common folder once per run, else beside the page.
    if (record.folder.isEmpty())
        raise(QStringLiteral("Invalid Theme"), QStringLiteral("Cannot locate theme with name %1").arg(theme->themeTitle()));
    QStringList themeFiles = run.themeFiles(*theme);
    if (consolidate) {
        // The first page committed for this theme copies the files for all others. The folder is
        // entered in commonFolders at the same time, so that finishRun() writes its manifest.
        job.shared.push_back([theme, themeFiles, themeCommonFolder,
                              marker = QStringLiteral("qm:theme:") + themeShortName](Run &run) {
            if (run.themeFilesCopied.contains(themeCommonFolder))
                return;
            for (const QString &file : themeFiles)
                theme->copyFile(file, join(themeCommonFolder, file));
            run.themeFilesCopied.insert(themeCommonFolder);
            run.commonFolders.insert(themeCommonFolder, marker);
        });
    } else {
        // The page's manifest is put together on this thread, before the copies are made. The
        // entries are therefore taken from the theme's originals, whose bytes the copies will
        // have.
        for (const QString &file : themeFiles) {
            QMExportFiles::addExportedFile(join(folder, file), folder, exportedFiles);
            job.pending.insert(join(folder, file), theme->manifestEntry(file));
        }
        // Several pages can lie in the same folder and bring the same theme files, so the copies
        // wait for the commit. A file that a page writes as its own page file is left out where
        // that page comes later.
        job.shared.push_back([theme, themeFiles, folder, position = job.position](Run &run) {
            for (const QString &file : themeFiles)
                if (!run.overtaken(join(folder, file), position))
                    theme->copyFile(file, join(folder, file));
        });
    }

    // Assets.
    if (!page.assets.isEmpty()) {
        const QString assetsFolder = join(folder, assetsFolderName);
        makeOwnFolder(assetsFolder);
        for (const QMPageAssetSnapshot &asset : page.assets) {
            const std::optional<QString> source = asset.pathWithResolution();
            // An asset without a usable file is logged and left out; the page is still exported.
            if (!source) {
                platform::log(QStringLiteral("Couldn't copy asset: %1").arg(asset.name));
                continue;
            }
            const QString destination = join(assetsFolder, lastComponent(*source));
            QMExportFiles::copyFile(*source, job.placeOf(destination), false);
            QMExportFiles::addExportedFile(destination, folder, exportedFiles);
        }
    }

    // Filled by position, so the order has to match the fields of PageWork. Several neighbours are
    // plain strings, and two of them swapped would still compile.
    PageWork work{theme,         std::move(params),  std::move(requests), std::move(exportedFiles),
                  pageContent,   entirePage,         consolidate,         themeCommonFolder,
                  themeCommonPath, filesFolderName,  std::move(themeFiles), styleName, ownFoldersOnWrite};
    writePageFiles(run, job, work);
}

// --- The page's files --------------------------------------------------------------------

void QMExporter::writePageFiles(Run &run, PageJob &job, PageWork &work)
{
    // Second half of a page: builds the values for the template tags, turns each request into
    // bytes and hands them to job.write(), then makes the page's manifest. The requests are worked
    // through in a fixed order with the page itself last, which the rule for overtaken writes
    // depends on. `work` is changed on the way: params, file lists and requests all grow.
    const QMSiteSnapshot &site = *run.site;
    const QMSiteSnapshot::Site &settings = site.site();
    const qsizetype index = job.page;
    const QString &folder = job.folder;
    const QString &name = job.name;
    const QMPageSnapshot &page = site.page(index);
    const QMThemeRecord &record = work.theme->record();
    QMPluginProtocol &plugin = *page.plugin();
    const QMNavigationTemplates navigation = navigationTemplates(record);

    // Site values.
    QString footer = settings.useSiteCopyright ? settings.copyright : QString();
    QString siteTitle;
    if (settings.useSiteTitle) {
        // Null and empty differ here: a title that was never set is an error, while an empty one
        // is accepted.
        if (settings.title.isNull())
            raise(QStringLiteral("Invalid Site Title"), QStringLiteral("The title of the current site should be set"));
        siteTitle = settings.title;
    }
    const QString email = settings.addCopyrightMailto ? settings.email : QString();
    const QString contactText = settings.contactText.isEmpty() ? QStringLiteral("Contact Me") : settings.contactText;
    const QString mailto = QStringLiteral("mailto:") + email;
    QString contactLink;
    // The link starts with a harmless "#" and a script puts the address in, so the address does
    // not stand in the page as plain text. The element ID has to be the same in both parts.
    if (settings.obfuscateSiteEmailAddress)
        contactLink = QStringLiteral("<a href=\"#\" id=\"qm_email_contact\">%1</a>").arg(contactText)
                      + QMJavaScript::obsfuscatedHrefElementRewriterScriptWithHref(
                          mailto, QStringLiteral("qm_email_contact"));
    else
        contactLink = QStringLiteral("<a href=\"%1\">%2</a>").arg(QMNavigation::escapedForAttribute(mailto), contactText);
    QString slogan = settings.useSiteSlogan ? settings.slogan : QString();
    if (settings.useSiteCopyright && settings.addCopyrightMailto && email.size() > 1)
        footer = footer.size() > 1 ? footer + QLatin1Char(' ') + contactLink : contactLink;

    // One level below the page's own depth is opened, so its direct children show: a page at depth
    // 1 expands to 2.
    const qint64 expand = record.toolbarAlwaysDisplayFullNavigation ? QMNavigation::kFullExpansion
                                                                     : page.hierarchyDepth + 1;
    const QString toolbar = QMNavigation::toolbarCode(*run.navigation, navigation, index, expand, run.mode, 0);
    // At this point the requests are only the plug-in's. The test has to stay above the lines that
    // add the theme's files, or the second toolbar would be made for pages without sub-pages as
    // well.
    const QString subToolbar = work.requests.empty()
                                   ? QString()
                                   : QMNavigation::toolbarCode(*run.navigation, navigation, index, expand, run.mode, 1);
    const QString breadcrumb = settings.showBreadcrumbTrail
                                   ? QMNavigation::breadcrumbCode(*run.navigation, navigation, index, 0)
                                   : QString();
    // Only files one folder down use the deeper trail: made when the first asks.
    std::optional<QString> subBreadcrumbMade;
    const auto subBreadcrumb = [&]() -> const QString & {
        // Made at most once, even when the trail is empty; the empty optional means not asked yet.
        if (!subBreadcrumbMade)
            subBreadcrumbMade = breadcrumb.isEmpty()
                                    ? QString()
                                    : QMNavigation::breadcrumbCode(*run.navigation, navigation, index, 1);
        return *subBreadcrumbMade;
    };

    QString sidebar, subSidebar;
    // Mode 0 is a plain text, mode 1 a styled one that may hold pictures. In other modes both
    // sidebars stay empty.
    if (page.sidebarMode == 0) {
        sidebar = subSidebar = QMStringUtilities::stringWithBareAmpersandsEscaped(page.sidebar);
    } else if (page.sidebarMode == 1) {
        // The styled sidebar's pictures go through a scratch folder into the files
        // folder; pages sharing a folder may do this at the same time.
        // An empty sidebar has no pictures, and most pages have one.
        const bool pictures = page.sidebarStyled.length() > 0;
        // The page's ID keeps pages in the same folder apart. A live run uses the staged prefix,
        // so that a scratch folder left by a killed run is recognised and removed by the next one.
        const QString scratch =
            run.stageLive ? join(folder, kStagedPrefix + run.stagedTag + QStringLiteral("-sidebar-") + page.uniqueID())
                          : join(folder, QStringLiteral("qm_tmp_sidebar-") + page.uniqueID());
        try {
            if (pictures)
                QMExportFiles::createFolderAtPath(scratch, false);
        } catch (const platform::Exception &) {
            raise(QStringLiteral("Export Error"),
                  QStringLiteral("Could not create a temporary folder folder for the sidebar images"));
        }
        FHHTML converter = QMAbstractPlugin::exporterWithParams(work.params);
        const QMExportMode mode = QMExportModeEnumFromExportModeString(run.mode);
        const QString prefix = page.uniqueID() + QStringLiteral("_sidebar");
        sidebar = converter.exportAttributedString(page.sidebarStyled, scratch, scratch, prefix,
                                                   QStringLiteral("%content%"), QStringLiteral("content"), &page, 0,
                                                   mode);
        // Sub-pages lie one folder further down, so the text is converted a second time with 1 in
        // place of 0. Without requests from the plug-in that costly step is saved.
        subSidebar = work.requests.empty()
                         ? sidebar
                         : converter.exportAttributedString(page.sidebarStyled, scratch, QString(), prefix,
                                                            QStringLiteral("%content%"), QStringLiteral("content"),
                                                            &page, 1, mode);
        if (pictures) {
            const QDir scratchDir(scratch);
            QDirIterator files(scratch, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString file = files.next();
                // The path below the scratch folder is kept, so a picture in a subfolder ends up
                // in the same subfolder of the files folder. The page's ID is in the picture names
                // through the prefix.
                const QString destination =
                    join(join(folder, work.filesFolderName), scratchDir.relativeFilePath(file));
                QMExportFiles::copyFile(file, job.placeOf(destination), true);
                QMExportFiles::addExportedFile(destination, folder, work.exportedFiles);
            }
            (void)platform::removeItem(scratch);
        }
    }

    const QString pluginSidebar = plugin.sidebarHTML(work.params).value_or(QString());
    // The order matters: the first sidebar is made without the flag, the second with it. It stays
    // set, so the plug-in calls further down get it too.
    work.params.insert(Keys::kSubpage, true);
    const QString subPluginSidebar = plugin.sidebarHTML(work.params).value_or(QString());

    QString styleVariations;
    for (const QVariant &variation : work.params.value(Keys::kVariations).toList()) {
        const QVariantMap entry = variation.toMap();
        const QString type = entry.value(QStringLiteral("Type")).toString();
        for (const QVariant &file : entry.value(QStringLiteral("Files")).toList()) {
            // With pathto support the name is left as a tag, which the template step turns into
            // the right link for each file. Otherwise it is written as it stands.
            const QString href = record.supportsPathTo ? QStringLiteral("%pathto(%1)%").arg(file.toString())
                                                       : QMNavigation::escapedForAttribute(file.toString());
            if (type == QLatin1String("Stylesheet"))
                styleVariations += QStringLiteral(
                                       "<link rel=\"stylesheet\" type=\"text/css\" media=\"screen\" href=\"%1\" />\n\t\t")
                                       .arg(href);
            else if (type == QLatin1String("Javascript"))
                styleVariations +=
                    QStringLiteral("<script type=\"text/javascript\" src=\"%1\"></script>\n\t\t").arg(href);
            else {
                platform::log(QStringLiteral("Unknown style variation type '%1'").arg(type));
                // Leaves only the files of this variation, since they all share the unknown type;
                // the next variation is still handled.
                break;
            }
        }
    }
    const QString pluginHeader = plugin.pageContentHeaders(work.params).value_or(QString());

    const QMPageStylesSnapshot &styles = page.styles;
    QString userStyles;
    // The background rule comes before the custom CSS, so an equal rule in the author's text
    // overrides it.
    if (styles.useBackgroundColour && styles.backgroundColour.isValid())
        userStyles = QStringLiteral("body { background-color:%1; }").arg(HTMLColor::htmlColorString(styles.backgroundColour));
    userStyles += styles.customCSS;
    if (!userStyles.isEmpty())
        userStyles = QStringLiteral("<style type=\"text/css\" media=\"all\">") + userStyles + QStringLiteral("</style>");
    const QString userScript =
        styles.customJavaScript.isEmpty()
            ? QString()
            : QStringLiteral("<script type=\"text/javascript\">\n\t\t\t ") + styles.customJavaScript
                  + QStringLiteral(" \n\t\t</script>");
    if (styles.useCustomSiteTitle && settings.useSiteTitle)
        siteTitle = styles.customSiteTitle;
    if (styles.useCustomSlogan && settings.useSiteSlogan)
        slogan = styles.customSlogan;
    // Replaces the whole footer, with the contact link added above, because it comes after that
    // step.
    if (styles.useCustomCopyright && settings.useSiteCopyright)
        footer = styles.customCopyright;

    const QString logoName = exportLogo(run, job, work.filesFolderName, work.consolidate);
    const QSize logoSize = settings.useSiteLogo ? run.logoSizeOf(settings.logoData) : QSize();
    // Reserved characters and "%" are left alone, so an address that is already encoded is not
    // encoded twice: "a%20b" stays, while a plain space becomes "%20".
    const QString baseURL =
        m_baseURL.isEmpty()
            ? QString()
            : QString::fromLatin1(QUrl::toPercentEncoding(m_baseURL, QByteArrayLiteral(":/?#[]@!$&'()*+,;=%~")));

    // The values common to all files of the page. Tags without a value are listed with an empty
    // text, and "logo" is filled in later because its path depends on the file.
    TextSearch::Replacements table = {
        // Titles, site title, slogan and footer are the author's markup: only a bare "&" is escaped.
        {QStringLiteral("title"), QMStringUtilities::convertToEntities(QMStringUtilities::stringWithBareAmpersandsEscaped(
                                      work.params.value(Keys::kTitle).toString()))},
        {QStringLiteral("content"), QMStringUtilities::convertToEntities(work.content)},
        {QStringLiteral("footer"),
         QMStringUtilities::convertToEntities(QMStringUtilities::stringWithBareAmpersandsEscaped(footer))},
        {QStringLiteral("site_title"),
         QMStringUtilities::convertToEntities(QMStringUtilities::stringWithBareAmpersandsEscaped(siteTitle))},
        // The address is text from the settings: escaped for the element text and
        // the href attribute themes put it in.
        {QStringLiteral("email"), QMStringUtilities::convertToEntities(QMStringUtilities::stringEscapedForHTMLElementText(email))},
        {QStringLiteral("mailto"), QMNavigation::escapedForAttribute(mailto)},
        {QStringLiteral("site_slogan"),
         QMStringUtilities::convertToEntities(QMStringUtilities::stringWithBareAmpersandsEscaped(slogan))},
        {QStringLiteral("toolbar"), QMStringUtilities::convertToEntities(toolbar)},
        {QStringLiteral("breadcrumb"), QMStringUtilities::convertToEntities(breadcrumb)},
        {QStringLiteral("sidebar"), QMStringUtilities::convertToEntities(sidebar)},
        {QStringLiteral("sidebar_title"),
         QMStringUtilities::convertToEntities(QMStringUtilities::stringWithBareAmpersandsEscaped(page.sidebarTitle))},
        {QStringLiteral("plugin_sidebar"), QMStringUtilities::convertToEntities(pluginSidebar)},
        {QStringLiteral("header"), QMStringUtilities::convertToEntities(page.headersText)},
        {QStringLiteral("plugin_header"), QMStringUtilities::convertToEntities(pluginHeader)},
        {QStringLiteral("style_variations"), styleVariations},
        {QStringLiteral("user_styles"), userStyles},
        {QStringLiteral("user_javascript"), userScript},
        {QStringLiteral("user_header"), styles.customHeader},
        {QStringLiteral("last_published"), QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)},
        {QStringLiteral("alignment"), QString()},
        {QStringLiteral("footer_alignment"), QString()},
        {QStringLiteral("bgimage"), QString()},
        {QStringLiteral("base_url"), baseURL},
        {QStringLiteral("logo"), QString()},
    };
    const auto setValue = [](TextSearch::Replacements &values, const QString &key, const QString &value) {
        // Replaces an existing key and appends only a new one, so each key occurs once and a
        // plug-in's value really takes the place of the page's.
        for (auto &[k, v] : values)
            if (k == key) {
                v = value;
                return;
            }
        values.append({key, value});
    };

    // Requests: the plug-in's, the theme's export files, then the page itself.
    if (!record.html || record.html->isEmpty())
        raise(QStringLiteral("Invalid Theme"), QStringLiteral("The current theme contains no html"));
    // These come after the plug-in's files and before the page. The page template is added last,
    // so the page file is the last thing its page writes.
    for (const QString &file : record.exportFiles.value_or(QStringList())) {
        Request request;
        request.path = file;
        request.themeExport = true;
        work.requests.push_back(std::move(request));
    }
    if (!work.entirePage) {
        Request request;
        request.path = *record.html;
        request.isIndex = true;
        work.requests.push_back(std::move(request));
    }

    const QVariantMap colours =
        record.styleVariations
            ? QMStyleVariationExport::styleVariationColours(record.styleVariations.get(), page.colourVariations,
                                                            work.theme->themeName())
            : QVariantMap();
    const bool pageManifest = run.mode == kExport || run.mode == kPublish;
    for (Request &request : work.requests) {
        // A copy for each request: what one sub-page sets must not show up in the next file.
        TextSearch::Replacements values = table;
        QString templateCode;
        qint64 correction = 0;
        // Raw data and whole HTML are tested first, so a request that also has substitutions skips
        // the theme's template.
        const bool subpage = request.substitutions.has_value();
        if (request.contentData || request.entireHTML) {
            if (request.destination.isEmpty())
                raise(QStringLiteral("Invalid Page Information"),
                      QStringLiteral("The page provided no path to export a file to"));
        } else if (subpage) {
            if (request.destination.isEmpty())
                raise(QStringLiteral("Invalid Page Information"),
                      QStringLiteral("The page provided no path to export a file to"));
            templateCode = run.themeText(*work.theme, *record.html);
            if (templateCode.isEmpty())
                raise(QStringLiteral("Invalid Page Template"), QStringLiteral("The page template of the current theme is empty"));
            // The plug-in's own values are set after these two and can replace them. Breadcrumb
            // and sidebar are set further down and win over the plug-in's.
            setValue(values, QStringLiteral("toolbar"), QMStringUtilities::convertToEntities(subToolbar));
            setValue(values, QStringLiteral("plugin_sidebar"), QMStringUtilities::convertToEntities(subPluginSidebar));
            for (auto it = request.substitutions->cbegin(); it != request.substitutions->cend(); ++it)
                if (!it.key().isEmpty())
                    setValue(values, it.key(), it.value().toString());
            // The file lies one folder below the page, so relative links need one more "../".
            correction = 1;
        } else if (!request.path.isEmpty()) {
            templateCode = run.themeText(*work.theme, request.path);
            if (templateCode.isEmpty())
                raise(QStringLiteral("Invalid Page Template"), QStringLiteral("The page template of the current theme is empty"));
        } else {
            platform::log(QStringLiteral("The exporter was given an invalid export package. Neither a file path nor a "
                                         "substitution dictionary was provided."));
            continue;
        }
        // Common files are reached by absolute paths in the absolute styles.
        const qint64 commonCorrection =
            work.consolidate && settings.commonFileConsolidationMode != 0 ? 0 : correction;

        QByteArray data;
        bool haveData = false;
        // Goes out byte for byte: no tags, colours or logo are put in, as it need not be text at
        // all.
        if (request.contentData) {
            data = *request.contentData;
            haveData = true;
        } else {
            if (request.entireHTML)
                templateCode = *request.entireHTML;
            // Worked out for each file because of the "../" parts. With a correction of 1 and the
            // folder "../images", the picture is reached through "../../images".
            if (settings.useSiteLogo) {
                const QString logoFolder =
                    work.consolidate ? QMExportFiles::consolidatedPath(site.layout().commonImagesFolderPath,
                                                                       m_consolidatedPathsStyle,
                                                                       site.pathToRootFromPage(index), m_baseURL)
                                     : work.filesFolderName;
                setValue(values, QStringLiteral("logo"),
                         QStringLiteral("<img src=\"%1%2/%3\" width=\"%4\" height=\"%5\" alt=\"Site logo\"/>")
                             .arg(QStringLiteral("../").repeated(commonCorrection), logoFolder,
                                  QMNavigation::escapedForAttribute(logoName))
                             .arg(logoSize.width())
                             .arg(logoSize.height()));
            }
            // Sub-pages live one folder down: their links get the deeper trail and sidebar.
            if (subpage) {
                if (!subBreadcrumb().isEmpty())
                    setValue(values, QStringLiteral("breadcrumb"), subBreadcrumb());
                setValue(values, QStringLiteral("sidebar"), subSidebar);
            } else {
                // Left for whole HTML files of the plug-in that are not the page itself. The page
                // and the theme's files keep the trail as seen from the page's folder.
                if (!request.isIndex && !request.themeExport && !subBreadcrumb().isEmpty())
                    setValue(values, QStringLiteral("breadcrumb"), subBreadcrumb());
                if (correction > 0)
                    setValue(values, QStringLiteral("sidebar"), subSidebar);
            }
            QMStyleVariationExport::substituteColourTags(colours, templateCode, work.theme->themeName());

            for (const QString &file : record.colourTagFiles.value_or(QStringList())) {
                // The page template is one of the files with colour tags in some themes; it has
                // just been filled as templateCode and is not written out as a file.
                if (file == *record.html)
                    continue;
                // A copy of the shared text. Putting the colours in changes only this copy, so the
                // stored original serves the next page with other colours.
                QString text = run.themeText(*work.theme, file);
                QMStyleVariationExport::substituteColourTags(colours, text, work.theme->themeName());
                QString fileName = file;
                // In this mode each style gets a file of its own. For "css/colours.css" the base
                // name has 11 characters with the dot at 7, so the stem is the first 15 - 11 + 7 =
                // 11 characters, "css/colours", and the style name goes between it and ".css".
                if (page.styleVariationsMode == 0) {
                    const QString base = lastComponent(file);
                    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
                    const QString stem = dot > 0 ? file.left(file.size() - base.size() + dot) : file;
                    const QString extension = dot > 0 ? base.mid(dot) : QString();
                    fileName = stem + QLatin1Char('-') + QMStringUtilities::stringEscapedForLowercaseFilename(work.styleName) + extension;
                    // The original name is taken out and the new one added below, and the
                    // template's tag is changed to match. If only one of them changed, the link
                    // would lead to a file that is not there.
                    work.themeFiles.removeAll(file);
                    templateCode.replace(QStringLiteral("%pathto(%1)%").arg(file),
                                         QStringLiteral("%pathto(%1)%").arg(fileName));
                }
                if (!work.themeFiles.contains(fileName))
                    work.themeFiles.append(fileName);
                const QString destination = join(work.consolidate ? work.themeCommonFolder : folder, fileName);
                // A consolidated file belongs to the common folder's manifest and not to the
                // page's, so the page records nothing for it.
                if (!work.consolidate)
                    job.pending.insert(destination, QMManifestGenerator::entryForBytes(text.toUtf8()));
                job.shared.push_back([bytes = text.toUtf8(), destination, consolidate = work.consolidate,
                                      position = job.position](Run &run) {
                    // Many pages make the same common file. Equal bytes are written once,
                    // different bytes replace the earlier ones, so the last page in the plan
                    // decides, as with one thread.
                    if ((consolidate && run.commonFilesWritten.value(destination) == bytes)
                        || run.overtaken(destination, position))
                        return;
                    QMExportFiles::writeDataToFile(bytes, destination, !run.staging);
                    if (consolidate)
                        run.commonFilesWritten.insert(destination, bytes);
                });
                if (!work.consolidate)
                    QMExportFiles::addExportedFile(destination, folder, work.exportedFiles);
            }

            // This mode wants the content alone, without the theme around it. It is taken from the
            // list because a sub-page may have replaced it.
            if (run.mode == kConvertingForWebViewDOM) {
                QString bare;
                for (const auto &[key, value] : values)
                    if (key == QLatin1String("content"))
                        bare = value;
                data = bare.toUtf8();
                haveData = true;
            } else {
                QMPageTemplateInput input;
                input.templateCode = templateCode;
                input.substitutions = values;
                input.supportsPathTo = record.supportsPathTo;
                input.themeFiles = work.themeFiles;
                input.themeCommonFiles = work.themeCommonPath;
                input.themeCommonFilesCorrection = commonCorrection;
                input.consolidate = work.consolidate;
                input.previewMode = run.preview;
                input.pageTitle = page.title;
                input.charset = page.charset.isEmpty() ? QStringLiteral("iso-8859-1") : page.charset;
                input.encoding = page.charsetEncoding;
                // The page's own name: a preview writes every page as "index.html".
                input.filename = page.filename;
                input.outputMode = page.outputMode;
                input.pagePrefix = page.pagePrefix;
                input.pluginPrefix = plugin.pageContentPrefix(work.params);
                input.analyticsCode = settings.googleAnalyticsCode;
                input.processPHP = settings.processPHP && m_runsPHPInPreview;
                // The template step can watch this flag and give up. Then there is no result,
                // haveData stays false and the file is skipped.
                input.cancelled = &m_cancelled;
                if (std::optional<QMPageTemplateResult> result = QMPageTemplate::process(input)) {
                    data = std::move(result->data);
                    haveData = true;
                    // Results are kept for the page itself, not for sub-pages or theme files.
                    if (request.isIndex)
                        job.results.push_back(QMPageExportResult{index, std::move(result->untidiedHTML),
                                                                 std::move(result->tidiedHTML),
                                                                 std::move(result->errorsAndWarnings)});
                }
            }
        }

        QString destination = request.destination;
        if (destination.isEmpty()) {
            // A theme's export file loses its folder: "extra/feed.xml" is written as "feed.xml"
            // beside the page.
            const QString fileName = request.isIndex ? name : lastComponent(request.path);
            if (fileName.isEmpty())
                raise(QStringLiteral("Illegal Page Name"), QStringLiteral("The page name was empty"));
            destination = join(folder, fileName);
        }
        if (!haveData)
            continue;  // cancelled meanwhile
        // The page itself is the last file its page writes there.
        job.write(std::move(data), destination, !run.staging, "Error Writing Page Contents",
                  request.isIndex && request.destination.isEmpty() && destination == join(folder, name));
        QMExportFiles::addExportedFile(destination, folder, work.exportedFiles);
    }

    // Only real exports have manifests; a preview is never compared with an earlier publish.
    job.manifest = pageManifest;
    // The page's files still lie under their staged names, so reading them by their live path
    // would find the old ones or nothing. Entries are made from the staged places but stored under
    // the live paths.
    if (pageManifest && !job.staged.isEmpty()) {
        // What is staged is read where it was made.
        QStringList listed;
        for (const QString &path : std::as_const(work.exportedFiles)) {
            const QString full = folder + QLatin1Char('/') + path;
            const QString place = job.placeOf(full);
            if (place != full && !job.pending.contains(full)) {
                // Folders copied as a whole are in the list too, but an entry describes a single
                // file, so they are taken out.
                if (QMExportFiles::isDirectory(place))
                    continue;
                job.pending.insert(full, QMManifestGenerator::entryForFile(place));
            }
            listed.append(path);
        }
        work.exportedFiles = listed;
    }
    // The lookup supplies entries for files that are not on disk yet or lie elsewhere. An empty
    // answer leaves the file to the generator.
    if (pageManifest)
        job.pageManifest = QMManifestGenerator::pageManifestWithPaths(
            work.exportedFiles, folder, page.uniqueID(), site.UUIDString(),
            [&job](const QString &path) -> std::optional<QVariantMap> {
                const auto found = job.pending.constFind(path);
                return found == job.pending.cend() ? std::nullopt : std::optional<QVariantMap>(*found);
            });
    // Empty folders are removed at their staged place. That is more than tidying: without a staged
    // folder, swapInStaged() moves the old live folder away. Where folders are made only on
    // writing, there are no empty ones.
    if (work.consolidate && !work.ownFoldersOnWrite) {
        QMExportFiles::deleteFolderAtPathIfEmpty(job.placeOf(join(folder, work.filesFolderName)));
        QMExportFiles::deleteFolderAtPathIfEmpty(job.placeOf(join(folder, site.pageImagesFolderName(index))));
        QMExportFiles::deleteFolderAtPathIfEmpty(job.placeOf(join(folder, site.pageAssetsFolderName(index))));
    }
}

// --- The site logo ---------------------------------------------------------------------

QString QMExporter::exportLogo(Run &run, PageJob &job, const QString &filesFolderName, bool consolidate)
{
    // Writes the logo, or queues the write, and answers its name as a link needs it. The name on
    // disk and the name in the link can differ, because only the latter is percent-encoded: "my
    // logo.png" is stored so and linked as "my%20logo.png".
    const QString &folder = job.folder;
    const QMSiteSnapshot::Site &settings = run.site->site();
    QString fileName = settings.logoFilename;
    bool ascii = true;
    for (QChar c : fileName)
        ascii = ascii && c.unicode() < 0x80;
    // A name with other than ASCII characters gives an empty link name, which selects the
    // replacement name below.
    QString urlName =
        fileName.isEmpty() || !ascii ? QString() : QString::fromLatin1(QUrl::toPercentEncoding(fileName, "/"));
    // Without a logo nothing is written or checked; the name is still answered.
    if (!settings.useSiteLogo)
        return lastComponent(urlName);
    if (settings.logoData.isEmpty())
        raise(QMExportStrings::localized("InvalidLogo"), QMExportStrings::localized("NoLogoProvided"));
    if (fileName.isEmpty())
        raise(QMExportStrings::localized("InvalidLogoFilename"), QMExportStrings::localized("LogoFileNameMissing"));
    if (urlName.isEmpty()) {
        // A name such as "größe.png" becomes "qmsitelogo.png". The extension is needed to keep the
        // file's type, so a name without a dot cannot be replaced and stops the page.
        const QStringList parts = fileName.split(QLatin1Char('.'));
        if (parts.size() < 2)
            raise(QMExportStrings::localized("InvalidLogoFilename"),
                  QStringLiteral("%1 %2").arg(QMExportStrings::localized("CouldntDetermineFileExtension"), fileName));
        fileName = urlName = QStringLiteral("qmsitelogo.%1").arg(parts.last());
        platform::log(QStringLiteral("The site logo filename wasn't specified or cannot be made into a legal URL. The "
                                     "name \"%1\" will be used instead.")
                          .arg(fileName));
    }
    // Only the last part names the file, so a stored "img/logo.png" is written as "logo.png"
    // directly in the logo's folder.
    const QString last = lastComponent(fileName);
    if (!platform::isSingleComponent(last))
        raise(QMExportStrings::localized("InvalidLogoFilename"),
              QStringLiteral("%1 %2").arg(QMExportStrings::localized("LogoFileNameMissing"), fileName));
    // The common images folder belongs to all pages and is addressed by its live path. The page's
    // own folder may be staged, so that path goes through placeOf().
    const QString destination =
        consolidate ? join(join(run.root, run.site->layout().commonImagesFolderPath), last)
                    : job.placeOf(join(join(folder, filesFolderName), last));
    // Data and path are captured by value, as the shared case runs after this function has
    // returned.
    const auto writeLogo = [data = settings.logoData, destination] {
        try {
            QMExportFiles::writeDataToFile(data, destination);
        } catch (const platform::Exception &) {
            raise(QMExportStrings::localized("SiteExportFailed"),
                  QStringLiteral("%1 %2").arg(QMExportStrings::localized("CouldntWriteLogo"), destination));
        }
    };
    // The page's files folder is private, so the logo can be written at once. In the common folder
    // the first committed page writes it, and the others find the same destination recorded and
    // leave it.
    if (!consolidate) {
        writeLogo();
    } else {
        job.shared.push_back([writeLogo, destination](Run &run) {
            if (run.logoWritten == destination)
                return;
            writeLogo();
            run.logoWritten = destination;
        });
    }
    return lastComponent(urlName);
}
