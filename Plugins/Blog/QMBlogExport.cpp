/*
 * Turns a snapshot of a blog into the main page's HTML and into sub-pages for archives,
 * categories, tags and single posts, with a sidebar file and the feed beside them. contentHTML
 * empties the temporary folder and builds the main page; extraFiles then calculates the archive
 * and category tables, emits the sub-pages and returns what the folder holds. Both build posts
 * with entryHTML, whose texts come from a cache that convertAhead fills in parallel. Sidebar links
 * read the calculated tables, so these must exist first. Failed writes collect as error lines,
 * while a missing template, base URL or comments user name throws.
 */
#include "QMBlogExport.h"
#include "QMBlogExport_p.h"

#include "QMBlogText.h"

#include "FHHTML.h"
#include "FHHTMLPackage.h"
#include "QMAbstractPlugin.h"
#include "QMExportParameters.h"
#include "QMPageCharset.h"
#include "QMStringUtilities.h"

#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/ParallelFor.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

namespace Keys = QMExportParameterKeys;
using namespace QMStringUtilities;

QString str(const char *text) { return QString::fromLatin1(text); }

// Shared by all exports of the process. The counters are atomic and need no lock; `lock` guards
// `beforeWrite` and `failing`, which a test may set while an export is writing.
struct TestHooks {
    std::atomic<std::uint64_t> conversions{0};
    std::atomic<std::uint64_t> feedNanoseconds{0};
    std::mutex lock;
    std::function<void(const QString &)> beforeWrite;
    QString failing;
};

TestHooks &testHooks()
{
    static TestHooks hooks;
    return hooks;
}

bool yes(const QVariantMap &params, const QString &key)
{
    return params.value(key).toBool();
}

QString param(const QVariantMap &params, const QString &key)
{
    return params.value(key).toString();
}

bool contentOnly(const QVariantMap &params)
{
    return yes(params, Keys::kContentOnlySubpages);
}

bool isSubpage(const QVariantMap &params)
{
    return yes(params, Keys::kSubpage);
}

// Text the author typed keeps its markup; a bare "&" in it would leave the page
// ill-formed.
QString authored(const QString &text)
{
    return stringWithBareAmpersandsEscaped(text);
}

QString ent(const QString &text)
{
    return convertToEntities(authored(text));
}

// An empty extension adds no dot, so "post" stays "post" and does not become "post.".
QString withExtension(const QString &stem, const QString &extension)
{
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

// The name's one path component under the name rule, with room for the extension.
bool fitsAsName(const QString &name, const QString &extension)
{
    return platform::isSingleComponent(name) && withExtension(name, extension).toUtf8().size() <= 255;
}

// Smiley texts, read once per process; an unreadable resource is tried again.
struct Smileys {
    // Guards both fields below, since several exports may ask for the table at once.
    std::mutex lock;
    bool read = false;
    QList<std::pair<QString, QVariantMap>> table;  // longest text first
};

Smileys &smileys()
{
    static Smileys shared;
    return shared;
}

// The first call that finds entries fixes the table for the whole process, whatever folder later
// calls pass. The list is returned by value, so callers go through it without holding the lock.
QList<std::pair<QString, QVariantMap>> smileyTable(const QString &resources)
{
    Smileys &shared = smileys();
    std::lock_guard lock(shared.lock);
    if (!shared.read) {
        const std::optional<QVariant> read = platform::plist::readFile(resources + str("/smileys.plist"));
        const QVariantMap table = read ? read->toMap() : QVariantMap();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (!it.key().isEmpty())
                shared.table.append({it.key(), it.value().toMap()});
        // substituteSmileys takes the first entry that matches, so a longer text has to come
        // before a shorter one that begins it: with ":-" ahead of ":-)", the longer one would
        // never be found.
        std::stable_sort(shared.table.begin(), shared.table.end(),
                         [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
        // An empty table leaves the flag false, which makes the next call read the resource again.
        shared.read = !shared.table.isEmpty();
    }
    return shared.table;
}

// The image address depends on where the page lies. With a folder the image is taken from there;
// without one, the main page (depth 0) falls back to "files" and a sub-page (depth 1) expects the
// image beside itself. A depth above 1 is logged and treated as 1.
QString smileyLink(const QString &image, const QString &alt, QString folder, int depth)
{
    if (depth > 1) {
        platform::log(QStringLiteral("Unexpected value of depthCorrection (%1) - using 1").arg(depth));
        depth = 1;
    }
    if (folder.isEmpty() && depth <= 0)
        folder = str("files");
    // All values go in through one arg() call, so a "%2" that happens to be in the folder name is
    // not taken for a place marker.
    if (!folder.isEmpty())
        return QStringLiteral("<img class=\"blog-image-smiley\" src=\"%1/%2.png\" width=\"21\" height=\"21\" alt=\"%3\" "
                              "border=\"0\" />")
            .arg(QMBlogText::attribute(folder), image, QMBlogText::attribute(alt));
    return QStringLiteral("<img class=\"blog-image-smiley\" src=\"%1.png\" width=\"21\" height=\"21\" alt=\"%2\" border=\"0\" />")
        .arg(image, QMBlogText::attribute(alt));
}

}  // namespace

// ---- test hooks --------------------------------------------------------------------------

void QMBlogExportTesting::setBeforeWrite(std::function<void(const QString &name)> hook)
{
    std::lock_guard lock(testHooks().lock);
    testHooks().beforeWrite = std::move(hook);
}

void QMBlogExportTesting::setFailingName(const QString &name)
{
    std::lock_guard lock(testHooks().lock);
    testHooks().failing = name;
}

std::uint64_t QMBlogExportTesting::conversions()
{
    return testHooks().conversions.load();
}

std::uint64_t QMBlogExportTesting::feedNanoseconds()
{
    return testHooks().feedNanoseconds.load();
}

void QMBlogExport::noteConversion()
{
    // Conversions run on the worker threads of convertAhead, so this increment has to stay atomic.
    ++testHooks().conversions;
}

void QMBlogExport::noteFeedTime(std::chrono::nanoseconds time)
{
    testHooks().feedNanoseconds += std::uint64_t(time.count());
}

// ---- names -------------------------------------------------------------------------------

QString QMBlogExport::permalinkFilename(const QMBlogEntryState &post, const QString &extension)
{
    // The author's own name comes first. One without a suffix gets the page extension, so "hello"
    // becomes "hello.html"; one with a suffix stays as typed, and whatever follows the last dot
    // counts as a suffix, so "notes.old" is left alone.
    const QString custom = post.overridePermalinkNameText.value_or(QString());
    if (!custom.isEmpty()) {
        const bool hasExtension = !QFileInfo(custom).suffix().isEmpty();
        const QString name = hasExtension ? custom : withExtension(custom, extension);
        // A stored name that is no single file name counts as unset.
        if (platform::isSingleComponent(name) && name.toUtf8().size() <= 255)
            return name;
    }
    // GUID and number together make the default name, for instance the GUID followed by "-7.html"
    // for post 7. Links and files both get their name from this function, so they agree as long as
    // neither builds it elsewhere.
    return withExtension(QStringLiteral("%1-%2").arg(post.GUID.value_or(QString())).arg(post.ID), extension);
}

QString QMBlogExport::categoryFilename(const QString &name, const QString &extension)
{
    return safeFileName(str("category-") + stringEscapedForLowercaseFilename(name), extension);
}

QString QMBlogExport::tagFilename(const QString &name, const QString &extension)
{
    return safeFileName(str("tag-") + stringEscapedForLowercaseFilename(name), extension);
}

QString QMBlogExport::archiveFilename(const QDate &bucket, qint64 period, const QString &extension)
{
    // Period 0 stands for weeks, 2 for years and any other value for months. The label is made
    // without localizing, whatever the localizeDate setting says, so the file name does not change
    // with it; the visible labels go through dateText and do.
    const QString format = period == 0 ? str("%d %B %Y") : period == 2 ? str("%Y") : str("%b %Y");
    const QString label = QMBlogText::formatDate(bucket.startOfDay(), format, false);
    return safeFileName(str("archive-") + stringEscapedForLowercaseFilename(label), extension);
}

QString QMBlogExport::feedFilename(const QString &customName, const QString &uniqueID)
{
    // A custom name that is no single file name, or is too long, is dropped in favour of the
    // blog's unique ID. The suffix test then completes the name: "news" becomes "news.xml", while
    // "news.rss" is kept.
    QString name = fitsAsName(customName, QString()) ? customName : QString();
    if (name.isEmpty())
        name = uniqueID;
    return QFileInfo(name).suffix().isEmpty() ? name + str(".xml") : name;
}

QList<QMBlogEntryStatePtr> QMBlogExport::listedPosts(const QList<QMBlogEntryStatePtr> &posts)
{
    QList<QMBlogEntryStatePtr> listed = posts;
    // Newest first, with undated posts after all dated ones. Two undated posts compare as equal,
    // which keeps the ordering consistent for the sort, and the stable sort leaves them in their
    // given order.
    std::stable_sort(listed.begin(), listed.end(), [](const QMBlogEntryStatePtr &a, const QMBlogEntryStatePtr &b) {
        if (!a->date || !b->date)
            return a->date.has_value() && !b->date.has_value();
        return *a->date > *b->date;
    });
    return listed;
}

// ---- set-up ------------------------------------------------------------------------------

QMBlogExport::QMBlogExport(QMBlogExportInputs inputs) : m_in(std::move(inputs))
{
    m_listed = listedPosts(m_in.shot.posts);
    // If two categories share an ID, the first one in the list is the one found by category().
    for (qsizetype i = 0; i < m_in.shot.categories.size(); ++i)
        if (!m_categoryByID.contains(m_in.shot.categories.at(i).categoryID))
            m_categoryByID.insert(m_in.shot.categories.at(i).categoryID, i);
}

bool QMBlogExport::flag(const char *name) const
{
    return QMBlogPlugin::flagValue(m_in.shot.settings.values.value(str(name)));
}

QString QMBlogExport::text(const char *name, const QString &fallback) const
{
    const QVariant value = m_in.shot.settings.values.value(str(name));
    // The fallback stands in only for a setting that is absent. One stored as an empty string
    // stays empty, and callers rely on that to hide a link whose name was cleared.
    return value.isValid() ? value.toString() : fallback;
}

qint64 QMBlogExport::period() const
{
    return m_in.shot.settings.values.value(str("archivePostsPeriod")).toLongLong();
}

bool QMBlogExport::localizeDates() const
{
    return flag("localizeDate");
}

QString QMBlogExport::dateText(const QDateTime &date, const QString &format) const
{
    return QMBlogText::formatDate(date, format, localizeDates());
}

QString QMBlogExport::userConfiguredDate() const
{
    // The format is put together from up to four pairs of modifier and separator: each
    // dateModifier setting is looked up in m_in.dates and its dateSeperator text follows. A
    // missing setting or unknown modifier adds nothing, so fewer than four parts need no special
    // case.
    QString format;
    for (int n = 1; n <= 4; ++n) {
        const QString modifier = m_in.shot.settings.values.value(QStringLiteral("dateModifier%1").arg(n)).toString();
        format += m_in.dates.value(modifier).toString();
        format += m_in.shot.settings.values.value(QStringLiteral("dateSeperator%1").arg(n)).toString();
    }
    return format;
}

QStringList QMBlogExport::errors() const
{
    std::lock_guard lock(m_errorsLock);
    return m_errors;
}

void QMBlogExport::addError(const QString &line)
{
    // packageHTML reports copy failures from the worker threads of convertAhead, so lines may
    // arrive from several threads at once.
    std::lock_guard lock(m_errorsLock);
    m_errors.append(line);
}

const QMBlogCategoryValue *QMBlogExport::category(qint32 ID) const
{
    // Answers null for an ID that no category has, which a post may still carry. The pointer leads
    // into m_in.shot.categories and stays good only while that list is left unchanged.
    const auto it = m_categoryByID.constFind(ID);
    return it == m_categoryByID.constEnd() ? nullptr : &m_in.shot.categories.at(*it);
}

const QMBlogCategoryValue *QMBlogExport::primaryCategory(const QMBlogEntryState &post) const
{
    // Looks at the first ID alone. If that one is unknown or is the none category the answer is
    // null, even when later IDs name real categories; entryHTML then leaves out the post's whole
    // category line.
    const QList<qint32> IDs = post.categoryIDs.value_or(QList<qint32>());
    const QMBlogCategoryValue *found = IDs.isEmpty() ? nullptr : category(IDs.first());
    return found && !found->isNone ? found : nullptr;
}

// ---- main page ---------------------------------------------------------------------------

QList<QMBlogEntryStatePtr> QMBlogExport::mainPagePosts() const
{
    // Three outcomes are possible. With archives on and showAtLeastPosts set, the newest posts up
    // to showPostLimit are taken: of 12 published posts and a limit of 5, the first 5. With
    // archives on otherwise, the posts of the most recent bucket are taken. With archives off,
    // every published post stays on the main page. The order of m_listed, newest first, is kept
    // throughout.
    QList<QMBlogEntryStatePtr> published;
    for (const QMBlogEntryStatePtr &post : m_listed)
        if (post->status != 0)
            published.append(post);
    const qint64 limit = m_in.shot.settings.values.value(str("showPostLimit")).toLongLong();
    if (flag("archivePostsEnabled") && flag("showAtLeastPosts") && limit > 0)
        return published.mid(0, limit);
    if (flag("archivePostsEnabled")) {
        const QDate recent = mostRecentBucket();
        QList<QMBlogEntryStatePtr> inBucket;
        // A post without a date belongs to no bucket and so does not appear in this mode.
        for (const QMBlogEntryStatePtr &post : published)
            if (post->date && bucketFromDate(post->date->date()) == recent)
                inBucket.append(post);
        return inBucket;
    }
    return published;
}

QString QMBlogExport::contentHTML(const QVariantMap &params)
{
    if (m_in.shot.posts.isEmpty())
        return QString(QLatin1String(""));
    // The folder is emptied before anything is converted, because the conversions below put their
    // media into it. For the same reason this function has to run before extraFiles, which clears
    // nothing and returns the whole content of the folder. An item that cannot be removed is
    // reported and the export goes on.
    for (const QString &entry : QMAbstractPlugin::directoryContents(m_in.tempFolder)) {
        if (const platform::MaybeError error = platform::removeItem(entry))
            addError(QMBlogPlugin::localized(str("CouldNotWriteExportFileAlertMessage"))
                         .arg(QFileInfo(entry).fileName(), error->toString()));
    }
    QString html = haloScanLoadCommand();
    const QString files = params.value(Keys::kPluginCommonPath).toString();
    const QList<QMBlogEntryStatePtr> posts = mainPagePosts();
    // Converts the texts side by side first; the loop below then finds them in the cache and only
    // joins the markup in order.
    convertAhead(posts, 0, params);
    for (const QMBlogEntryStatePtr &post : posts) {
        // A cancelled export returns the posts joined so far, so the caller has to look at the
        // cancellation itself and not at the text.
        if (cancelled())
            break;
        html += entryHTML(*post, files, 0, true, 0, params);
    }
    return html;
}

// ---- extra files -------------------------------------------------------------------------

QString QMBlogExport::subpageFilesFolder(const QVariantMap &params) const
{
    // Finds the shared images as seen from a sub-page, which lies one folder below the main page.
    // Without a common path that is "../files"; a relative path such as "common" becomes
    // "../common"; an absolute one is used as it is.
    if (!params.contains(Keys::kPluginCommonPath))
        return str("../files");
    const QString common = param(params, Keys::kPluginCommonPath);
    if (yes(params, Keys::kCommonPathsRelative))
        return str("../") + common;
    // Not consolidating: the shared images lie beside the sub-pages.
    if (!yes(params, Keys::kCommonPathsAbsolute))
        return QString();
    return common;
}

// Builds everything apart from the main page. A preview gets no sub-pages and no feed, though it
// may still get the sidebar file. Cancellation is looked at between steps and gives an empty list,
// while files written up to then stay in the temporary folder. With no posts at all nothing is
// done.
QVariantList QMBlogExport::extraFiles(const QVariantMap &params)
{
    if (m_in.shot.posts.isEmpty())
        return {};
    const bool preview = param(params, Keys::kMode) == QLatin1String("preview");
    const QString files = subpageFilesFolder(params);
    // Kept for backLink and archiveNavigation, which link from the sub-pages to the main page by
    // this name and title.
    m_designatedFilename = param(params, Keys::kName);
    m_designatedTitle = param(params, Keys::kTitle);
    QMAbstractPlugin::_createFolder(m_in.tempFolder);
    // Both tables have to be ready before the first page: the archive loop and writeFeed go
    // through m_archives, and the sidebar takes its archive and category links from the two.
    calculateArchives();
    calculateCategories();

    QVariantList packages;
    const QString extension = param(params, Keys::kFilenameExt);
    if (!preview) {
        // All sub-pages show posts at depth 1, so one conversion of each text serves the archive,
        // category, tag and permalink pages as well as the feed.
        convertAhead(m_listed, 1, params);
        if (flag("archivePostsEnabled")) {
            const QDate recent = mostRecentBucket();
            for (const auto &[bucket, record] : m_archives) {
                if (cancelled())
                    return {};
                // The most recent bucket is already shown in full on the main page. With
                // showAtLeastPosts the main page stops at a number of posts instead, so that
                // bucket may need a page for the rest. Buckets without posts are in the table for
                // the sidebar's gaps and get no page.
                if ((bucket == recent && !flag("showAtLeastPosts")) || record.entries.isEmpty())
                    continue;
                QList<QMBlogEntryStatePtr> posts = record.entries;
                // The dates are read without a check because calculateArchives puts only dated
                // posts into a bucket. Anyone adding undated posts there has to change this
                // comparison too.
                std::stable_sort(posts.begin(), posts.end(), [](const auto &a, const auto &b) { return *a->date > *b->date; });
                QString entries;
                for (const QMBlogEntryStatePtr &post : posts)
                    entries += entryHTML(*post, files, 1, false, 1, params);
                const QString date = ent(dateText(bucket.startOfDay(), bucketLinkFormat()));
                // The posts go in last, so that a post whose text contains a placeholder such as
                // "%blog_archive_title%" is shown as written and not filled in. The category, tag
                // and permalink pages keep the same order.
                QString page = subpageTemplate("Archive", params);
                page.replace(str("%blog_archive_haloscan%"), flag("enableComments") ? haloScanLoadCommand() : QString());
                page.replace(str("%blog_archive_title%"), date);
                page.replace(str("%blog_archive_date%"), date);
                page.replace(str("%blog_archive_links%"), ent(archiveNavigation(bucket, params)));
                page.replace(str("%blog_archive_entries%"), entries);
                emitSubpage(archiveFilename(bucket, period(), extension), page, params, packages);
            }
        }
        if (cancelled())
            return {};
        if (flag("categoryPostsEnabled")) {
            for (const QMBlogCategoryValue &category : m_in.shot.categories) {
                if (category.isNone || category.name.isEmpty())
                    continue;
                QString entries;
                for (const QMBlogEntryStatePtr &post : m_listed)
                    if (post->status != 0 && post->categoryIDs.value_or(QList<qint32>()).contains(category.categoryID))
                        entries += entryHTML(*post, files, 1, false, 3, params);
                // A category whose posts are all drafts gets no page. categoryLinks shows such a
                // category as plain text, so no link leads to the missing file.
                if (entries.isEmpty())
                    continue;
                QString page = subpageTemplate("Category", params);
                page.replace(str("%blog_category_haloscan%"), flag("enableComments") ? haloScanLoadCommand() : QString());
                page.replace(str("%blog_category_title%"), ent(category.name));
                page.replace(str("%blog_category_name%"), ent(category.name));
                page.replace(str("%blog_category_links%"), backLink(true));
                page.replace(str("%blog_category_entries%"), entries);
                emitSubpage(categoryFilename(category.name, extension), page, params, packages);
            }
        }
        if (cancelled())
            return {};
        if (flag("tagsEnabled")) {
            // Walking m_listed keeps the posts of each tag newest first, and the map puts the tag
            // pages in a fixed order by name.
            std::map<QString, QList<QMBlogEntryStatePtr>> tags;
            for (const QMBlogEntryStatePtr &post : m_listed)
                for (const QMBlogTag &tag : post->tags.value_or(QList<QMBlogTag>()))
                    tags[tag.tagName()].append(post);
            for (const auto &[tag, posts] : tags) {
                if (cancelled())
                    return {};
                QStringList entries;
                for (const QMBlogEntryStatePtr &post : posts)
                    entries.append(entryHTML(*post, files, 1, false, 4, params));
                QString page = subpageTemplate("Tag", params);
                page.replace(str("%blog_tag_haloscan%"), flag("enableComments") ? haloScanLoadCommand() : QString());
                // Tag names are escaped as plain text, unlike category names and titles, in which
                // the author's own markup is kept.
                page.replace(str("%blog_tag_title%"), stringEscapedForHTMLElementText(tag));
                page.replace(str("%blog_tag_name%"), stringEscapedForHTMLElementText(tag));
                page.replace(str("%blog_tag_links%"), backLink(false));
                page.replace(str("%blog_tag_entries%"), entries.join(QLatin1Char('\n')));
                emitSubpage(tagFilename(tag, extension), page, params, packages);
            }
        }
        if (cancelled())
            return {};
        if (flag("generatePermalinkPages")) {
            for (const QMBlogEntryStatePtr &post : m_listed) {
                if (cancelled())
                    return {};
                // Drafts have to be skipped here: entryHTML would return nothing for one, but a
                // page around it would still be written.
                if (post->status == 0)
                    continue;
                QString page = subpageTemplate("Permalink", params);
                page.replace(str("%blog_permalink_haloscan%"), flag("enableComments") ? haloScanLoadCommand() : QString());
                page.replace(str("%blog_permalink_title%"), ent(post->title.value_or(QString())));
                page.replace(str("%blog_permalink_entries%"), entryHTML(*post, files, 1, false, 2, params));
                emitSubpage(permalinkFilename(*post, extension), page, params, packages, permalinkPageTitle(*post));
            }
        }
    }
    if (cancelled())
        return {};
    QVariantList feedFiles;
    // Comes after the sub-pages because the feed reuses their converted texts. Its name is also
    // checked against the names the pages have already taken.
    if (!preview && flag("enableRSS"))
        writeFeed(params, feedFiles);

    if (flag("usePHPForSidebarContent")) {
        const QString name = str("sidebar-content.html");
        // A sidebar file already in the folder is kept, so a further run without clearing neither
        // builds it again nor reports its name as a clash.
        if (!QFileInfo::exists(QDir(m_in.tempFolder).filePath(name))) {
            // The copy is marked as a sub-page because sub-pages include this file, and its links
            // must be relative to them. The static form is asked for directly: sidebarHTML would
            // answer with the include command, and the file would then include itself.
            QVariantMap subpage = params;
            subpage.insert(Keys::kSubpage, true);
            // The file is included by PHP: nothing in it may open PHP code.
            QString sidebar = staticSidebarHTML(subpage);
            sidebar.replace(str("<?"), str("&lt;?"));
            noteName(name);
            const QString charset = QMPageCharset::pageCharset(params);
            if (const std::optional<QByteArray> bytes = QMPageCharset::encodeWithReferences(sidebar, charset))
                writeFile(name, *bytes);
            else
                addError(QMBlogPlugin::localized(str("CouldNotWriteExportFileAlertMessage"))
                             .arg(name, QStringLiteral("No converter for the charset %1").arg(charset)));
        }
    }

    // The packages and podcast copies come first, then each item in the folder, which takes in the
    // media that contentHTML's conversions left there as well as the files written here.
    QVariantList result = packages + feedFiles;
    for (const QString &path : QMAbstractPlugin::directoryContents(m_in.tempFolder))
        result.append(path);
    return result;
}

void QMBlogExport::noteName(const QString &name)
{
    // A clash is reported but not prevented. Two categories whose names give the same file name
    // both reach writeFile, and the later page replaces the earlier one.
    if (m_written.contains(name))
        addError(QMBlogPlugin::localized(str("SubpageNameClashAlertMessage")).arg(name));
    m_written.insert(name);
}

// Failures become error lines and nothing is thrown, so one file that cannot be written does not
// stop the others.
void QMBlogExport::writeFile(const QString &name, const QByteArray &bytes)
{
    std::function<void(const QString &)> beforeWrite;
    bool fail = false;
    {
        // The hook is copied under the lock and called after it is released. A hook that calls one
        // of the test setters would otherwise wait for a lock its own thread holds.
        std::lock_guard lock(testHooks().lock);
        beforeWrite = testHooks().beforeWrite;
        fail = !testHooks().failing.isEmpty() && testHooks().failing == name;
    }
    if (beforeWrite)
        beforeWrite(name);
    platform::MaybeError error;
    // Imitates a full disk for the chosen name without touching the folder, so the rest of the
    // path runs as for a real error.
    if (fail)
        error = platform::Error::fromErrno(ENOSPC, name);
    else if (const QString path = QDir(m_in.tempFolder).filePath(name); QFileInfo::exists(path))
        error = platform::writeFileAtomically(path, bytes);
    else
        // The temporary folder is scratch that the exporter copies from: a new file
        // there needs no flush of its own.
        error = platform::writeNewFile(path, bytes);
    if (error)
        addError(QMBlogPlugin::localized(str("CouldNotWriteExportFileAlertMessage")).arg(name, error->toString()));
}

// A page leaves in one of two ways. In content-only mode it becomes a package for the host and
// nothing is written; otherwise it is encoded in the page's charset and written to the temporary
// folder. `title` matters only in the first case, where it overrides the host's page title.
void QMBlogExport::emitSubpage(const QString &name, const QString &html, const QVariantMap &params,
                               QVariantList &packages, const std::optional<QString> &title)
{
    noteName(name);
    if (contentOnly(params)) {
        QVariantMap package = QMAbstractPlugin::contentOnlySubpageWithHTML(html, name);
        if (title) {
            QVariantMap substitutions = package.value(QMContentPackageKeys::kSubstitutions).toMap();
            // The host puts the value into the page as it stands, as it does its own escaped title.
            substitutions.insert(Keys::kTitle, ent(*title));
            package.insert(QMContentPackageKeys::kSubstitutions, substitutions);
        }
        packages.append(package);
        return;
    }
    const QString charset = QMPageCharset::pageCharset(params);
    const std::optional<QByteArray> bytes = QMPageCharset::encodeWithReferences(html, charset);
    // Without a converter the page is left out and reported under its name; the remaining pages
    // are still tried.
    if (!bytes) {
        addError(QMBlogPlugin::localized(str("CouldNotWriteExportFileAlertMessage"))
                     .arg(name, QStringLiteral("No converter for the charset %1").arg(charset)));
        return;
    }
    writeFile(name, *bytes);
}

QString QMBlogExport::subpageTemplate(const char *kind, const QVariantMap &params) const
{
    const bool only = contentOnly(params);
    // The kind makes the resource's name: "Archive" gives BlogArchiveTemplate.html, or
    // BlogArchiveTemplateContentOnly.html when only the content is wanted. An unreadable and an
    // empty template are treated alike and throw, since no sub-page of that kind could be built.
    const QString name = QStringLiteral("Blog%1Template%2.html").arg(str(kind), only ? str("ContentOnly") : QString());
    const std::optional<QByteArray> bytes = platform::readFile(QDir(m_in.resources).filePath(name));
    QString page = bytes ? QString::fromUtf8(*bytes) : QString();
    if (page.isEmpty())
        throw platform::Exception(str("NSInternalInconsistencyException"),
                                  QStringLiteral("Blog %1 %2template is missing")
                                      .arg(str(kind).toLower(), only ? str("content-only ") : QString()));
    // A content-only template goes back untouched, without the theme and charset being filled in.
    if (only)
        return page;
    QMAbstractPlugin::updatePageTemplate(page, params, 1);
    page.replace(str("%charset%"), QMPageCharset::pageCharset(params), Qt::CaseInsensitive);
    return page;
}

QString QMBlogExport::backLink(bool entities) const
{
    // Sub-pages lie one folder below the main page, hence the "../".
    return QStringLiteral("<a href=\"../%1\">%2</a>")
        .arg(QMBlogText::attribute(m_designatedFilename),
             entities ? ent(m_designatedTitle) : stringEscapedForHTMLElementText(m_designatedTitle));
}

// Joins post title, category names and site title, leaving out what is empty. "Trip" in Travel and
// Food on the site "Home" gives "Trip | Travel, Food | Home"; without a post title it begins with
// "Travel, Food". IDs without a category are passed over. The result is not escaped here:
// emitSubpage does that.
QString QMBlogExport::permalinkPageTitle(const QMBlogEntryState &post) const
{
    QString title = post.title.value_or(QString());
    bool first = true;
    for (qint32 ID : post.categoryIDs.value_or(QList<qint32>())) {
        const QMBlogCategoryValue *found = category(ID);
        if (!found)
            continue;
        // The first category is set off from the title with a bar and later ones with a comma.
        // `first` changes only once a category is found, so an unknown ID at the front does not
        // cost the bar.
        title += first ? (title.isEmpty() ? QString() : str(" | ")) : str(", ");
        title += found->name;
        first = false;
    }
    if (!m_in.siteTitle.isEmpty()) {
        if (!title.isEmpty())
            title += str(" | ");
        title += m_in.siteTitle;
    }
    return title;
}

// ---- sidebar and head --------------------------------------------------------------------

QString QMBlogExport::sidebarHTML(const QVariantMap &params)
{
    // Sub-pages then share the single sidebar-content.html that extraFiles writes. The main page
    // gets its sidebar in full even with this setting, because its links need the files folder in
    // front.
    if (isSubpage(params) && flag("usePHPForSidebarContent"))
        return str("<?php include(\"sidebar-content.html\"); ?>");
    return staticSidebarHTML(params);
}

// Goes through the enabled items in their stored order and adds the separator after each block it
// prints. An item that is enabled here still prints nothing when its own feature is off. Without a
// stored order the plug-in's default is used.
QString QMBlogExport::staticSidebarHTML(const QVariantMap &params)
{
    const QVariantList control =
        m_in.shot.settings.sidebarControl.value_or(QMBlogPlugin::defaultSidebarControl());
    // Disabled items are taken out first, so that looking at the next element below finds the next
    // enabled item; a disabled one between the feed and comments links must not keep them apart.
    QList<QVariantMap> enabled;
    for (const QVariant &entry : control)
        if (QMBlogPlugin::flagValue(entry.toMap().value(str("enabled"))))
            enabled.append(entry.toMap());
    const QString separator = text("sidebarSeparator", QString());
    QString html;
    bool feedBlockOpen = false;
    for (qsizetype i = 0; i < enabled.size(); ++i) {
        const QString name = enabled.at(i).value(str("name")).toString();
        const bool commentsNext = i + 1 < enabled.size()
                                  && enabled.at(i + 1).value(str("name")).toString() == QLatin1String("Comments Link");
        if (name == QLatin1String("Categories")) {
            if (!flag("categoryPostsEnabled"))
                continue;
            html += str("<div id=\"blog-categories\">") + categoryLinks(params) + str("</div>") + separator;
        } else if (name == QLatin1String("Tags")) {
            if (!flag("tagsEnabled") || !flag("tagCloudEnabled"))
                continue;
            html += tagCloudHTML(params) + separator;
        } else if (name == QLatin1String("Archives")) {
            if (!flag("archivePostsEnabled"))
                continue;
            html += str("<div id=\"blog-archives\">") + archiveLinks(params) + str("</div>") + separator;
        } else if (name == QLatin1String("RSS Link")) {
            if (!flag("enableRSS"))
                continue;
            QString address;
            // The author's own feed address wins. Otherwise the feed lies beside the sub-pages, so
            // they need the bare name, while the main page puts the files folder in front, as in
            // "files/blog.xml".
            if (flag("enableCustomRSSURL"))
                address = text("rssCustomFeedURL");
            else if (isSubpage(params))
                address = feedFilename();
            else
                address = param(params, Keys::kFilesFolderName) + QLatin1Char('/') + feedFilename();
            html += str("<div id=\"blog-rss-feeds\">");
            html += QStringLiteral("<a class=\"blog-rss-link\" href=\"%1\" rel=\"alternate\" type=\"application/rss+xml\" "
                                   "title=\"%2\">%3</a><br />")
                        .arg(QMBlogText::attribute(QMBlogText::urlEscaped(address)),
                             QMBlogText::attribute(text("rssTitle")), authored(text("rssFeedLinkName")));
            // The comments feed link shares the block only when it comes right after.
            if (commentsNext) {
                // Leaves the div open for the next pass of the loop. That pass is certain to be
                // the Comments Link branch, which closes it whether or not it prints a link.
                feedBlockOpen = true;
            } else {
                html += str("</div>");
            }
            html += separator;
        } else if (name == QLatin1String("Comments Link")) {
            const bool comments = flag("enableComments");
            if (comments && !text("rssCommentsLinkName").isEmpty())
                html += QStringLiteral("<a class=\"blog-comments-rss-link\" href=\"%1\">%2</a>")
                            .arg(QMBlogText::attribute(
                                     m_in.commentsService + str("/members/rss.php?user=")
                                     + QMBlogText::percentEncodedUnreserved(text("commentsUserName"))),
                                 authored(text("rssCommentsLinkName")));
            // Stands outside the test for comments on purpose: with comments turned off, the div
            // opened by the feed link still has to be closed.
            if (feedBlockOpen) {
                html += str("</div>");
                feedBlockOpen = false;
            }
            if (flag("enableRSS") || comments)
                html += separator;
        }
    }
    return html;
}

// Puts the feed into the page head. A custom address is used even when the blog's own feed is off.
// The own feed needs a full address, so in that case a missing base URL throws; with both settings
// off the head gets nothing.
QString QMBlogExport::pageContentHeaders(const QVariantMap &params)
{
    QString address;
    if (flag("enableCustomRSSURL"))
        address = text("rssCustomFeedURL");
    else if (flag("enableRSS"))
        address = absoluteURLToFilesDirectory(params) + feedFilename();
    else
        return QString(QLatin1String(""));
    return QStringLiteral("<link rel=\"alternate\" type=\"application/rss+xml\" title=\"%1\" href=\"%2\" />")
        .arg(QMBlogText::attribute(text("rssTitle")), QMBlogText::attribute(QMBlogText::urlEscaped(address)));
}

QString QMBlogExport::feedFilename() const
{
    // "blog.xml" applies only while the setting was never stored. Stored but empty, the name falls
    // back to the unique ID.
    return feedFilename(text("rssCustomFeedFilename", str("blog.xml")), m_in.uniqueID);
}

QString QMBlogExport::rssBaseURL(const QVariantMap &params) const
{
    QString base = param(params, Keys::kBase);
    // A feed is read outside the site, where relative links mean nothing, so a missing base ends
    // the export with a message for the user.
    if (base.isEmpty())
        throw platform::Exception(str("Base URL Required"), QMBlogPlugin::localized(str("BlogURLRequired")));
    appendForwardSlash(base);
    return base;
}

QString QMBlogExport::absoluteURLToFilesDirectory(const QVariantMap &params) const
{
    // Base, page location and files folder are joined in that order, with a slash made sure of
    // after each join.
    QString url = rssBaseURL(params) + param(params, Keys::kLocation);
    appendForwardSlash(url);
    url += param(params, Keys::kFilesFolderName);
    appendForwardSlash(url);
    return url;
}

// ---- addresses ---------------------------------------------------------------------------

QString QMBlogExport::categoryLink(const QMBlogCategoryValue &category, const QVariantMap &params, int depth) const
{
    const QString name = categoryFilename(category.name, param(params, Keys::kFilenameExt));
    // From the main page the link goes through the files folder, as in "files/category-news.html".
    // From a sub-page, or for markup meant for one (depth 1), the target is a neighbour and the
    // bare name is enough.
    if (!isSubpage(params) && depth <= 0)
        return param(params, Keys::kFilesFolderName) + QLatin1Char('/') + name;
    return name;
}

QString QMBlogExport::tagLink(const QString &tag, const QVariantMap &params, int depth) const
{
    const QString name = tagFilename(tag, param(params, Keys::kFilenameExt));
    if (!isSubpage(params) && depth <= 0)
        return param(params, Keys::kFilesFolderName) + QLatin1Char('/') + name;
    return name;
}

QString QMBlogExport::permalinkLink(const QMBlogEntryState &post, const QVariantMap &params, int depth) const
{
    const QString name = permalinkFilename(post, param(params, Keys::kFilenameExt));
    if (!isSubpage(params) && depth == 0)
        return param(params, Keys::kFilesFolderName) + QLatin1Char('/') + name;
    return name;
}

QString QMBlogExport::categoryLinks(const QVariantMap &params) const
{
    QString html;
    for (const QMBlogCategoryValue &category : m_in.shot.categories) {
        if (category.isNone || category.name.isEmpty())
            continue;
        const qsizetype count = m_categoryPosts.value(category.categoryID).size();
        // A category without published posts has no page, so its name is shown without a link.
        // With showCategoryPostCounts a linked one reads "News (3)".
        if (count == 0) {
            html += QStringLiteral("<div class=\"blog-category-link-disabled\">%1</div>").arg(authored(category.name));
            continue;
        }
        const QString label =
            authored(flag("showCategoryPostCounts") ? QStringLiteral("%1 (%2)").arg(category.name).arg(count) : category.name);
        html += QStringLiteral("<a href=\"%1\" class=\"blog-category-link-enabled\">%2</a><br />")
                    .arg(QMBlogText::attribute(categoryLink(category, params, 0)), label);
    }
    return html;
}

void QMBlogExport::calculateCategories()
{
    // Cleared first, because a second extraFiles would otherwise add each post again and double
    // the counts in the sidebar.
    m_categoryPosts.clear();
    for (const QMBlogCategoryValue &category : m_in.shot.categories) {
        if (category.isNone || category.name.isEmpty())
            continue;
        for (const QMBlogEntryStatePtr &post : m_listed)
            if (post->status != 0 && post->categoryIDs.value_or(QList<qint32>()).contains(category.categoryID))
                m_categoryPosts[category.categoryID].append(post);
    }
}

// ---- tag cloud ---------------------------------------------------------------------------

QString QMBlogExport::tagCloudHTML(const QVariantMap &params) const
{
    // Drafts count for this test but not for the cloud itself. If only drafts have tags the result
    // is an empty list element, and if no post has any the result is no markup at all.
    bool anyKnown = false;
    std::map<QString, qint64> counts;
    for (const QMBlogEntryStatePtr &post : m_listed) {
        const QList<QMBlogTag> tags = post->tags.value_or(QList<QMBlogTag>());
        anyKnown = anyKnown || !tags.isEmpty();
        if (post->status == 1)
            for (const QMBlogTag &tag : tags)
                ++counts[tag.tagName()];
    }
    if (!anyKnown)
        return QString(QLatin1String(""));
    QList<std::pair<QString, qint64>> pairs(counts.begin(), counts.end());
    // The most used tags come first, as the groups below are cut from this order. Ties go by name,
    // so equal counts give the same cloud on each export.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second)
            return a.second > b.second;
        return QMBlogText::compareNaturally(a.first, b.first) < 0;
    });
    // Ten groups of about equal size, counted in single precision.
    QList<std::pair<QString, unsigned>> grouped;
    // Groups are cut by rank, not by count. With 25 tags the step is 2.5 and a new group starts at
    // positions 0, 3, 5, 8, 10 and so on, giving groups of 3 and 2 in turn. With 4 tags the step
    // is 0.4, each position passes the threshold, and the tags land in groups 1 to 4.
    const float step = float(pairs.size()) / 10.0f;
    float threshold = 0;
    unsigned group = 0;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        if (float(i) >= threshold) {
            threshold += step;
            ++group;
        }
        grouped.append({pairs.at(i).first, group});
    }
    // Once the sizes are settled the cloud is shown by name, so this order must not be applied
    // before the grouping.
    std::stable_sort(grouped.begin(), grouped.end(),
                     [](const auto &a, const auto &b) { return QMBlogText::compareNaturally(a.first, b.first) < 0; });
    QString items;
    for (const auto &[tag, number] : grouped)
        items += QStringLiteral("<li><a href=\"%1\" title=\"%2\" class=\"blog-tag-size-%3\" rel=\"tag\">%4</a></li>\n")
                     .arg(QMBlogText::attribute(tagLink(tag, params, 0)), stringEscapedForHTMLAttribute(tag))
                     .arg(11 - number)
                     .arg(stringEscapedForHTMLElementText(tag));
    return QStringLiteral("<ul class=\"blog-tag-cloud\">%1</ul>\n").arg(items);
}

// ---- archives ----------------------------------------------------------------------------

QDate QMBlogExport::bucketFromDate(const QDate &date) const
{
    // A bucket is known by its first day. Weeks begin on Sunday: Qt numbers Monday 1 to Sunday 7,
    // so the remainder moves a Wednesday back 3 days and a Sunday not at all. Months and years
    // begin on their first day.
    switch (period()) {
    case 0: return date.addDays(-(date.dayOfWeek() % 7));
    case 2: return QDate(date.year(), 1, 1);
    default: return QDate(date.year(), date.month(), 1);
    }
}

QDate QMBlogExport::nextBucket(const QDate &bucket) const
{
    // Has to step by the same unit as bucketFromDate, from one first day to the next. If the two
    // disagreed, the loop in calculateArchives would make buckets that no post falls into.
    switch (period()) {
    case 0: return bucket.addDays(7);
    case 2: return bucket.addYears(1);
    default: return bucket.addMonths(1);
    }
}

QString QMBlogExport::bucketLinkFormat() const
{
    switch (period()) {
    case 0: return str("%d %B %Y");
    case 2: return str("%Y");
    default: return str("%b %Y");
    }
}

QDate QMBlogExport::mostRecentBucket() const
{
    // The answer is kept for the life of the export, so every page treats the same bucket as the
    // main page's, even if the date changes meanwhile in a blog without dated posts.
    if (m_mostRecent)
        return *m_mostRecent;
    std::optional<QDateTime> latest;
    for (const QMBlogEntryStatePtr &post : m_in.shot.posts)
        if (post->status != 0 && post->date && (!latest || *post->date > *latest))
            latest = post->date;
    // Without a published, dated post the bucket of today is used, so callers always get a valid
    // date to compare with.
    m_mostRecent = bucketFromDate(latest ? latest->date() : QDate::currentDate());
    return *m_mostRecent;
}

void QMBlogExport::calculateArchives()
{
    m_archives.clear();
    std::optional<QDate> earliest, latest;
    for (const QMBlogEntryStatePtr &post : m_in.shot.posts) {
        if (post->status == 0 || !post->date)
            continue;
        const QDate day = post->date->date();
        earliest = !earliest || day < *earliest ? day : *earliest;
        latest = !latest || day > *latest ? day : *latest;
    }
    // Without any published, dated post the table stays empty, and there are no archive pages or
    // links.
    if (!earliest)
        return;
    const QDate last = bucketFromDate(*latest);
    qsizetype index = 0;
    // Every bucket from the earliest to the latest gets a record, with or without posts, so that
    // archiveLinks can show the gaps. Posts in January and March of one year give three monthly
    // records, indexed 0, 1 and 2, with February's empty.
    for (QDate bucket = bucketFromDate(*earliest); bucket <= last; bucket = nextBucket(bucket))
        m_archives[bucket].index = index++;
    const qint64 limit = flag("showAtLeastPosts") ? m_in.shot.settings.values.value(str("showPostLimit")).toLongLong() : 0;
    qint64 passed = 0;
    for (const QMBlogEntryStatePtr &post : m_in.shot.posts) {
        if (post->status == 0)
            continue;
        if (limit > 0 && passed < limit) {
            ++passed;
            continue;
        }
        // An undated post belongs to no bucket and appears on no archive page; its category, tag
        // and permalink pages can still show it.
        if (post->date)
            m_archives[bucketFromDate(post->date->date())].entries.append(post);
    }
}

// Links an archive page to the main page and to its neighbours among the buckets that have posts.
// Gaps are stepped over: with posts in January and March, the January page links straight to
// March.
QString QMBlogExport::archiveNavigation(const QDate &bucket, const QVariantMap &params) const
{
    QList<QDate> withPosts;
    for (auto it = m_archives.rbegin(); it != m_archives.rend(); ++it)
        if (!it->second.entries.isEmpty())
            withPosts.append(it->first);
    const qsizetype at = withPosts.indexOf(bucket);
    if (at < 0)
        return QString();
    const QDate recent = mostRecentBucket();
    const QString extension = param(params, Keys::kFilenameExt);
    QString html = QStringLiteral("<a href=\"../%1\">%2</a>")
                       .arg(QMBlogText::attribute(m_designatedFilename), ent(m_designatedTitle));
    // The list runs from newest to oldest, so the newer neighbour is printed before the older one.
    // The most recent bucket is passed over, and the link to the main page leads to it.
    for (const qsizetype neighbour : {at - 1, at + 1}) {
        if (neighbour < 0 || neighbour >= withPosts.size() || withPosts.at(neighbour) == recent)
            continue;
        const QDate other = withPosts.at(neighbour);
        html += QStringLiteral(" | <a href=\"%1\">%2</a>")
                    .arg(archiveFilename(other, period(), extension), dateText(other.startOfDay(), bucketLinkFormat()));
    }
    return html;
}

// Lists the buckets newest first, leaving out the most recent one while the main page shows it in
// full. Buckets without posts appear as plain text if archivePostsShowGaps is set and are
// otherwise omitted.
QString QMBlogExport::archiveLinks(const QVariantMap &params) const
{
    const QDate recent = mostRecentBucket();
    const QString extension = param(params, Keys::kFilenameExt);
    QString html;
    for (auto it = m_archives.rbegin(); it != m_archives.rend(); ++it) {
        if (it->first == recent && !flag("showAtLeastPosts"))
            continue;
        const QString label = dateText(it->first.startOfDay(), bucketLinkFormat());
        if (!it->second.entries.isEmpty()) {
            QString href = archiveFilename(it->first, period(), extension);
            if (!isSubpage(params))
                href = param(params, Keys::kFilesFolderName) + QLatin1Char('/') + href;
            html += QStringLiteral("<a class=\"blog-archive-link-enabled\" href=\"%1\">%2</a><br />")
                        .arg(QMBlogText::attribute(href), label);
        } else if (flag("archivePostsShowGaps")) {
            html += QStringLiteral("<div class=\"blog-archive-link-disabled\">%1</div>").arg(label);
        }
    }
    return html;
}

// ---- post markup -------------------------------------------------------------------------

QString QMBlogExport::thread(const QMBlogEntryState &post) const
{
    // The comment service gets this text as the name of the post's thread. It is made from the
    // post's number and the blog's unique ID, so a change to either gives the post a new, empty
    // thread.
    return QStringLiteral("qm_unique_entry_id_%1_%2").arg(post.ID).arg(stringEscapedForFilename(m_in.uniqueID));
}

QString QMBlogExport::haloScanLoadCommand() const
{
    if (!flag("enableComments"))
        return QString(QLatin1String(""));
    const QString user = text("commentsUserName");
    // contentHTML asks for this command before it converts any post, so a missing user name stops
    // the export early with a message.
    if (user.isEmpty())
        throw platform::Exception(str("Invalid Haloscan Username"), QMBlogPlugin::localized(str("InvalidHaloScanUserName")));
    return QStringLiteral("<script type=\"text/javascript\" src=\"%1\"></script>")
        .arg(QMBlogText::attribute(m_in.commentsService + str("/load/") + QMBlogText::percentEncodedUnreserved(user)));
}

QString QMBlogExport::tagsLine(const QMBlogEntryState &post, const QVariantMap &params, int depth) const
{
    const QList<QMBlogTag> tags = post.tags.value_or(QList<QMBlogTag>());
    // A post without tags gets no line at all, not even the "tagsTitle" text.
    if (tags.isEmpty())
        return QString();
    QStringList links;
    for (const QMBlogTag &tag : tags)
        links.append(QStringLiteral("<a href=\"%1\" title=\"%2\" rel=\"tag\">%3</a>")
                         .arg(QMBlogText::attribute(tagLink(tag.tagName(), params, depth)),
                              stringEscapedForHTMLAttribute(tag.tagName()), stringEscapedForHTMLElementText(tag.tagName())));
    return QStringLiteral("<p class=\"blog-entry-tags\">%1%2</p>")
        .arg(stringEscapedForHTMLElementText(text("tagsTitle")),
             links.join(stringEscapedForHTMLElementText(text("tagsSeparator"))));
}

// Converts one text without looking at the cache or storing into it. It runs on worker threads
// through convertAhead, so it must not touch m_converted; renderText and convertAhead do the
// storing on the calling thread. A missing text, or one of neither known kind, gives an empty
// string.
QString QMBlogExport::convertText(const QMBlogEntryState &post, bool summary, int depth, const QVariantMap &params)
{
    const QMStyledTextPtr &styled = summary ? post.entrySummary : post.entry;
    if (!styled || (!styled->isAttributedString() && !styled->isHTMLPackage()))
        return QString();
    noteConversion();
    const QString entryKey = QStringLiteral("blog_entry%1").arg(post.ID);
    // The prefix names the text's media, or the folder of a package. Body and summary of post 7
    // get "..._blog_entry7" and "..._blog_entry7_summary", so the two do not overwrite each
    // other's files.
    const QString prefix = summary ? QStringLiteral("%1_%2_summary").arg(m_in.uniqueID, entryKey)
                                   : QStringLiteral("%1_%2").arg(m_in.uniqueID, entryKey);
    if (styled->isHTMLPackage())
        return packageHTML(styled->htmlPackage(), prefix, depth, params);
    FHHTML exporter = QMAbstractPlugin::exporterWithParams(params);
    return exporter.exportAttributedString(styled->attributedString(), m_in.tempFolder,
                                           depth == 1 ? QString(QLatin1String("")) : m_in.tempFolder, prefix,
                                           QLatin1Char('%') + entryKey + QLatin1Char('%'), entryKey, m_in.page, depth,
                                           QMExportModeEnumFromExportModeString(param(params, Keys::kMode)));
}

QString QMBlogExport::packageHTML(const FHHTMLPackagePtr &package, const QString &folderName, int depth,
                                  const QVariantMap &params)
{
    if (!package)
        return QString();
    const QString html = package->HTMLForMainResource().value_or(QString());
    // The package's files go into a folder of the post's own beside the sub-pages
    // (several posts may have a "image1.png"); a body shown at two depths is copied once.
    const QString packageFolder = QDir::cleanPath(package->path());
    // Two jobs of one run differ in post or in body and summary, so they work on different
    // folders. That is what allows the test for an existing folder without a lock.
    const QString target = QDir(m_in.tempFolder).filePath(folderName);
    if (!QFileInfo::exists(target)) {
        if (!QDir().mkpath(target))
            addError(QMBlogPlugin::localized(str("CouldNotWriteExportFileAlertMessage"))
                         .arg(folderName, QStringLiteral("Could not create folder")));
        for (const QString &file : package->subresourcesFullPathFilenames()) {
            // Files in deeper folders of the package are passed over, because each copy lands
            // directly in the target under its bare name.
            if (QFileInfo(file).absolutePath() != packageFolder)
                continue;
            const QString name = QFileInfo(file).fileName();
            if (const platform::MaybeError error =
                    platform::copyItem(file, QDir(target).filePath(name), platform::SymbolicLinks::Skip)) {
                addError(QMBlogPlugin::localized(str("CouldNotWriteExportFileAlertMessage"))
                             .arg(folderName + QLatin1Char('/') + name, error->toString()));
            }
        }
    }
    // References to the package's own files are relative to its folder; they now
    // lie in the post's folder, beside the sub-pages and in the main page's files folder.
    const QString files = param(params, Keys::kFilesFolderName);
    // From a sub-page the folder is a neighbour, as in "x_blog_entry7/"; from the main page it
    // lies in the files folder, as in "files/x_blog_entry7/".
    const QString base = (depth == 1 || files.isEmpty() ? QString() : files + QLatin1Char('/')) + folderName + QLatin1Char('/');
    // Group 4 holds a value in double quotes and group 5 one in single quotes. A value without
    // quotes is not matched and stays as it is.
    static const QRegularExpression reference(QStringLiteral("\\b(src|href)(\\s*=\\s*)(\"([^\"]*)\"|'([^']*)')"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    for (auto it = reference.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // For an empty value both groups have length 0, so the quote character itself has to
        // decide which one applies.
        const bool doubleQuoted = match.capturedLength(4) > 0 || html.at(match.capturedStart(3)) == QLatin1Char('"');
        const QString value = doubleQuoted ? match.captured(4) : match.captured(5);
        // A query or fragment is cut off for the file test only. For "notes.html#top" the file
        // notes.html is looked for, while the whole value goes into the output.
        const QString path = value.section(QRegularExpression(QStringLiteral("[?#]")), 0, 0);
        // Full addresses, pure anchors and names without a file in the package are left as
        // written. Skipping needs no copying: `last` does not move, so the passage goes out with
        // the next piece or with the tail.
        if (!platform::isRelativePathInside(path) || !QFileInfo(QDir(packageFolder).filePath(path)).isFile()
            || path == QLatin1String("index.html"))
            continue;
        const qsizetype valueStart = match.capturedStart(doubleQuoted ? 4 : 5);
        out += QStringView(html).mid(last, valueStart - last);
        out += base + value;
        last = valueStart + value.size();
    }
    out += QStringView(html).mid(last);
    return out;
}

QString QMBlogExport::convertedKey(const QMBlogEntryState &post, bool summary, int depth)
{
    // The key holds the address of the state object, so it is good only while that object lives;
    // m_in.shot keeps the posts alive for the whole export. Two states with equal content have
    // different keys. writeFeed looks up bodies under this same key.
    return QStringLiteral("%1/%2/%3").arg(quintptr(&post)).arg(summary).arg(depth);
}

QString QMBlogExport::renderText(const QMBlogEntryState &post, bool summary, int depth, const QVariantMap &params)
{
    // The usual case is a hit from convertAhead; anything not planned there is converted now. The
    // cache is read and filled without a lock, so this must not be called from the parallel jobs.
    const QString key = convertedKey(post, summary, depth);
    if (const auto it = m_converted.constFind(key); it != m_converted.constEnd())
        return *it;
    const QString html = convertText(post, summary, depth, params);
    m_converted.insert(key, html);
    return html;
}

// Works out which texts entryHTML will ask for, converts them in parallel and puts them into the
// cache. A text missed here still appears, since renderText converts it when needed, only without
// the gain from running in parallel.
void QMBlogExport::convertAhead(const QList<QMBlogEntryStatePtr> &posts, int depth, const QVariantMap &params)
{
    struct Job {
        QMBlogEntryStatePtr post;
        bool summary = false;
        QString key;
        QString html;
    };
    const bool permalinks = flag("generatePermalinkPages");
    std::vector<Job> jobs;
    QSet<QString> planned;
    const auto plan = [&](const QMBlogEntryStatePtr &post, bool summary) {
        const QString key = convertedKey(*post, summary, depth);
        // The first test leaves out texts from earlier runs and the second repeats within this
        // one. Without the second, a post's body could be converted twice at the same time into
        // the same media files.
        if (!m_converted.contains(key) && !planned.contains(key)) {
            planned.insert(key);
            jobs.push_back({post, summary, key, QString()});
        }
    };
    for (const QMBlogEntryStatePtr &post : posts) {
        if (post->status == 0)
            continue;
        // The same condition by which entryHTML shows the summary with a "read more" link. If one
        // changes, the other has to follow, or the wrong text is prepared.
        const bool readMore = permalinks && post->entrySummary && post->entrySummary->length() > 0;
        plan(post, readMore);
        // A permalink page shows the full body even where the lists show the summary, and may put
        // the summary above it. A post with a summary can therefore need two conversions at depth
        // 1.
        if (depth == 1 && permalinks) {
            plan(post, false);
            if (flag("prependSummaryToPost") && post->entrySummary)
                plan(post, true);
        }
    }
    // Each post's media have names of their own, so conversions may run side by side.
    platform::parallelFor(jobs.size(), [&](std::size_t i) {
        // Each job writes only its own element, and the vector no longer grows at this point, so
        // the jobs need no lock. The cache is filled after all have finished.
        Job &job = jobs[i];
        job.html = convertText(*job.post, job.summary, depth, params);
    });
    for (const Job &job : jobs)
        m_converted.insert(job.key, job.html);
}

// Builds the markup of one post for every kind of page. `pageType` is 0 for the main page, 1 for
// an archive, 2 for a permalink page, 3 for a category and 4 for a tag. A draft gives an empty
// string, which callers that join posts without testing the status rely on.
QString QMBlogExport::entryHTML(const QMBlogEntryState &post, const QString &filesFolder, int depth, bool frontPage,
                                int pageType, const QVariantMap &params)
{
    if (post.status == 0)
        return QString(QLatin1String(""));
    const QString title = ent(post.title.value_or(QString()));
    QString html = QStringLiteral("<div id=\"unique-entry-id-%1\" class=\"blog-entry\">").arg(post.ID);
    const bool permalinks = flag("generatePermalinkPages");
    const QString permalink = permalinks ? QMBlogText::attribute(permalinkLink(post, params, depth)) : QString();

    html += str("<h1 class=\"blog-entry-title\">");
    // On its own permalink page the title is plain text, as a link would only lead back to the
    // same page.
    if (permalinks && pageType != 2)
        html += QStringLiteral("<a href=\"%1\" class=\"blog-permalink\">%2</a>").arg(permalink, title);
    else
        html += title;
    html += str("</h1>");

    html += str("<div class=\"blog-entry-date\">");
    if (post.date)
        html += dateText(*post.date, userConfiguredDate());
    // Category pages leave the line out. Elsewhere the first category decides whether the line
    // appears; once it does, all of the post's known categories are listed, not just that one.
    if (flag("categoryPostsEnabled") && pageType != 3 && primaryCategory(post)
        && !primaryCategory(post)->name.isEmpty()) {
        html += authored(text("categoryTitle"));
        bool first = true;
        for (qint32 ID : post.categoryIDs.value_or(QList<qint32>())) {
            const QMBlogCategoryValue *found = category(ID);
            if (!found)
                continue;
            // The separator goes in front of each category but the first one found, so an unknown
            // ID leaves no stray separator.
            html += QStringLiteral("<span class=\"blog-entry-category\">%1<a href=\"%2\">%3</a></span>")
                        .arg(first ? QString() : ent(text("categorySeparator")),
                             QMBlogText::attribute(categoryLink(*found, params, depth)), ent(found->name));
            first = false;
        }
    }
    html += str("</div>");

    const bool hasSummary = post.entrySummary && post.entrySummary->length() > 0;
    // Only the permalink page puts the summary above the body; the lists show one or the other.
    if (pageType == 2 && flag("prependSummaryToPost") && post.entrySummary)
        html += str("<div class=\"blog-entry-summary\">") + renderText(post, true, depth, params) + str("</div>");

    html += str("<div class=\"blog-entry-body\">");
    // The summary replaces the body only where there is a permalink page to read on. Without those
    // pages the full body is shown, since the rest would otherwise be out of reach.
    const bool readMore = permalinks && (frontPage || pageType == 1 || pageType == 3 || pageType == 4) && hasSummary;
    if (readMore) {
        html += renderText(post, true, depth, params);
        html += QStringLiteral("<span class=\"blog-read-more\"><a href=\"%1\">%2</a></span>")
                    .arg(permalink, authored(text("readMoreLinkName", QMBlogPlugin::localized(str("ReadMoreName")))));
    } else {
        html += renderText(post, false, depth, params);
    }
    if (flag("tagsEnabled"))
        html += tagsLine(post, params, depth);

    const QString user = QMBlogText::percentEncodedUnreserved(text("commentsUserName"));
    const QString threadID = thread(post);
    // Inline comments belong to the permalink page. Other pages, and permalink pages without the
    // inline setting, get the links that open the comments, provided enableComments is on.
    if (pageType == 2 && flag("enableCommentsInline")) {
        html += QStringLiteral("<div class=\"blog-entry-comments-inline\"><script src=\"%1\" type=\"text/javascript\"> "
                               "</script></div>")
                    .arg(QMBlogText::attribute(m_in.commentsService + str("/comments/") + user + QLatin1Char('/')
                                               + threadID + str("/?m=1")));
    } else if (flag("enableComments")) {
        html += QStringLiteral("<div class=\"blog-entry-comments\"><a class=\"blog-comment-link\" "
                               "href=\"javascript:HaloScan('%1');\"><script type=\"text/javascript\">postCount('%1');"
                               "</script></a>%2<a class=\"blog-trackback-link\" href=\"javascript:HaloScanTB('%1');\">"
                               "<script type=\"text/javascript\">postCountTB('%1'); </script></a></div>")
                    .arg(threadID, authored(text("commentSeparator")));
    }
    html += str("</div></div>");
    // Smileys are replaced last, over the finished markup, so titles, categories and tags are
    // covered along with the text.
    return substituteSmileys(html, filesFolder, depth);
}

QString QMBlogExport::substituteSmileys(const QString &html, const QString &filesFolder, int depth) const
{
    if (!flag("enableSmileys"))
        return html;
    const QList<std::pair<QString, QVariantMap>> table = smileyTable(m_in.resources);
    if (table.isEmpty())
        return html;
    // One pass over the text outside tags, comments, scripts and style sheets.
    QString out;
    out.reserve(html.size());
    const qsizetype length = html.size();
    qsizetype i = 0;
    // Copies everything from the current position through `end` unchanged. If `end` is missing,
    // the rest of the page is copied and the scan is over, so an unclosed comment or script is
    // never altered halfway.
    const auto skipTo = [&](const QString &end, bool caseless) {
        const qsizetype found = html.indexOf(end, i, caseless ? Qt::CaseInsensitive : Qt::CaseSensitive);
        const qsizetype stop = found < 0 ? length : found + end.size();
        out += QStringView(html).mid(i, stop - i);
        i = stop;
    };
    while (i < length) {
        const QChar c = html.at(i);
        if (c == QLatin1Char('<')) {
            const QStringView rest = QStringView(html).mid(i);
            // Comments, scripts and style sheets are tested before ordinary tags because they may
            // hold a ">" of their own. Ending them there would open the rest of a script to
            // replacement.
            if (rest.startsWith(QLatin1String("<!--"))) {
                skipTo(str("-->"), false);
            } else if (rest.startsWith(QLatin1String("<script"), Qt::CaseInsensitive)) {
                skipTo(str("</script>"), true);
            } else if (rest.startsWith(QLatin1String("<style"), Qt::CaseInsensitive)) {
                skipTo(str("</style>"), true);
            } else {
                skipTo(str(">"), false);
            }
            continue;
        }
        bool matched = false;
        // The table is sorted longest first, so the first match is the longest one at this
        // position. The image goes straight to `out` and is not scanned again, so a smiley text
        // inside its alt attribute is not replaced in turn.
        for (const auto &[smiley, entry] : table) {
            if (QStringView(html).mid(i).startsWith(smiley)) {
                out += smileyLink(entry.value(str("image")).toString(), entry.value(str("alttag")).toString(),
                                  filesFolder, depth);
                i += smiley.size();
                matched = true;
                break;
            }
        }
        if (!matched)
            out += html.at(i++);
    }
    return out;
}
