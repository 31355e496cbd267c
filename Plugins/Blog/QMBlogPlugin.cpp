/*
 * Keeps a blog's settings, posts, categories and tag counts in one model, and tells the rest of
 * the program when they change. Reads take a snapshot of m_model and writes go through its
 * update(). storeValue() writes silently, while setValueForKey() and the other setters go on to
 * broadcastPluginChanged(), which stamps the last build date first. While m_initialising is set,
 * as in the constructor and during loading, that call does nothing. snapshot() gathers posts,
 * categories and settings as plain values for saving and linking. After a read, runRepairs() puts
 * IDs and missing tags in order and notes in m_repaired whether it changed something.
 */
#include "QMBlogPlugin.h"

#include "QM40Document.h"
#include "QMStringUtilities.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QSet>
#include <QUuid>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

// What setValueForKey() does after a write: announce it if the value differs, announce it even if
// it is the same, or keep quiet.
enum class Announce { OnChange, Always, Never };

// Settings that setValueForKey() turns into a bool and compares as on or off. A flag missing from
// this set is compared as a raw value, so going from unset to false would count as a change and be
// announced.
const QSet<QString> &flagSettings()
{
    static const QSet<QString> flags{
        str("usePHPForSidebarContent"), str("archivePostsEnabled"), str("archivePostsShowGaps"),
        str("categoryPostsEnabled"), str("generatePermalinkPages"), str("tagsEnabled"), str("tagCloudEnabled"),
        str("showPostCountsForTags"), str("enableSmileys"), str("enableRSS"), str("enablePing"), str("enableComments"),
        str("enableCommentsInline"), str("enablePodcasting"), str("enableCustomiTunesTags"),
        str("generateRssEntriesForMainPageOnly"), str("summarizeEntryRSS"), str("showAtLeastPosts"),
        str("showCategoryPostCounts"), str("prependSummaryToPost"), str("enableCustomRSSURL")};
    return flags;
}

// A name in neither set falls under OnChange, so a new setting needs an entry only if it should
// behave otherwise. The build dates belong under Never, since announcing a change writes the last
// build date itself.
Announce announceRule(const QString &name)
{
    static const QSet<QString> always{str("rssFeedLinkName"), str("rssCommentsLinkName"), str("rssCustomFeedFilename"),
                                      str("rssCustomFeedURL")};
    static const QSet<QString> never{str("lastBuildDate"), str("lastSavedBuildDate"), str("enablePodcasting")};
    if (always.contains(name))
        return Announce::Always;
    if (never.contains(name))
        return Announce::Never;
    return Announce::OnChange;
}

QString usersFullName()
{
    const passwd *entry = getpwuid(getuid());
    if (!entry || !entry->pw_gecos)
        return QString();
    // The account's comment field is a list with commas whose first part is the full name: "Jane
    // Doe,Room 4" gives "Jane Doe". The text is copied out at once because getpwuid() returns a
    // record that later calls may overwrite.
    return QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
}

// A missing bundle, a missing file and an unreadable one all end as an invalid value. Its toMap()
// and toList() are empty, so the callers go without checks of their own. Nothing is cached: each
// call reads the file again.
QVariant bundleResource(const QString &name)
{
    const std::shared_ptr<const platform::Bundle> bundle = QMBlogPlugin::pluginBundle();
    if (!bundle)
        return QVariant();
    const QString path = bundle->pathForResource(name, str("plist"));
    if (path.isEmpty())
        return QVariant();
    return platform::plist::readFile(path).value_or(QVariant());
}

// Our placeholders (no address book here): creator, home page, outside feed, pings.
QVariantMap placeholders()
{
    return bundleResource(str("placeholders")).toMap();
}

// The lock guards rss, which initializeClass() writes and rssStringDictionary() reads.
struct ClassTables {
    std::mutex lock;
    QVariantMap rss;
};

// Made on first use, so it does not depend on the order in which static objects of different files
// are set up.
ClassTables &classTables()
{
    static ClassTables tables;
    return tables;
}

// One counter for all blogs in the process, not one for each plugin, and atomic so that it needs
// no lock.
std::atomic<qint64> g_frozenTexts{0};

}  // namespace

// ---- class ------------------------------------------------------------------------------

void QMBlogPlugin::registerBundleClass()
{
    QMBlogCategory::registerArchiving();
    QMBlogTag::registerArchiving();
    QMBlogCustomTag::registerArchiving();
    QMBlogCustomiTunesTags::registerArchiving();
    QMOrderedSet::registerArchiving();
    QMFileReference::registerArchiving();
    QMBundlePlugin::registerBundleClass();
}

QStringList QMBlogPlugin::archiveClasses()
{
    return platform::AttributedString::archiveClasses()
        + QStringList{QMBlogCustomTag::kArchiveClassName, QMBlogCustomiTunesTags::kArchiveClassName,
                      QStringLiteral("QMFileReference"), QMBlogTag::kArchiveClassName};
}

bool QMBlogPlugin::initializeClass(const std::shared_ptr<const platform::Bundle> &bundle)
{
    // The base class goes first, and if it refuses, the RSS table is left as it was.
    if (!QMBundlePlugin::initializeClass(bundle))
        return false;
    // Read before the lock is taken, so that nobody waits for the disk. A missing table still
    // counts as success and leaves an empty map.
    const QVariant rss = bundleResource(str("rss"));
    std::lock_guard lock(classTables().lock);
    classTables().rss = rss.toMap();
    return true;
}

QVariantMap QMBlogPlugin::rssStringDictionary()
{
    std::lock_guard lock(classTables().lock);
    // The map is copied while the lock is held, so the caller can use its copy freely afterwards.
    return classTables().rss;
}

QString QMBlogPlugin::localized(const QString &key)
{
    return QMPluginBundleString(pluginBundle().get(), key);
}

bool QMBlogPlugin::flagValue(const QVariant &value)
{
    // QVariant's own conversion takes a string as true unless it is empty, "0" or "false", so "NO"
    // would read as on. Here a string is on only for "1", "yes" or "true", the words in either
    // case.
    if (value.metaType().id() == QMetaType::QString) {
        const QString text = value.toString();
        return text == str("1") || text.compare(str("yes"), Qt::CaseInsensitive) == 0
            || text.compare(str("true"), Qt::CaseInsensitive) == 0;
    }
    return value.toBool();
}

qint64 QMBlogPlugin::frozenTextCount() { return g_frozenTexts.load(); }

void QMBlogPlugin::countFrozenText() { ++g_frozenTexts; }

// ---- creation ---------------------------------------------------------------------------

QMBlogPlugin::QMBlogPlugin()
{
    // Holds back announcements while the defaults go in; setDefaultDateModifiers() below would
    // otherwise send some from a half-built object.
    m_initialising = true;
    storeValue(str("archivePostsEnabled"), true);
    storeValue(str("archivePostsShowGaps"), true);
    storeValue(str("categoryPostsEnabled"), true);
    storeValue(str("archivePostsPeriod"), qint64(0));
    readTables();
    const QVariantMap places = placeholders();
    storeValue(str("rssCreator"), places.value(str("CreatorAddress")).toString());
    storeValue(str("rssHomepage"), places.value(str("HomepageAddress")).toString());
    storeValue(str("rssTitle"), localized(str("MyRSSFeed")));
    storeValue(str("rssDescription"), localized(str("HotNews")));
    storeValue(str("rssFeedLinkName"), localized(str("RSSFeedLinkName")));
    storeValue(str("rssCommentsLinkName"), localized(str("RSSCommentLinkName")));
    // Comes out as the localized word, the current year and the user's name. Without a full name
    // for the account, the text ends after the year and a space.
    storeValue(str("rssCopyright"), QStringLiteral("%1 %2 %3")
                                         .arg(localized(str("Copyright")))
                                         .arg(QDate::currentDate().year())
                                         .arg(usersFullName()));
    storeValue(str("rssLanguage"), localized(str("defaultLanguage")));
    // Holds the next ID to hand out, despite its name: nextID() returns this number and then
    // raises it, so the first post gets 0.
    storeValue(str("lastID"), qint64(0));
    const char *separators[] = {"/", "/", " ", " "};
    for (int n = 1; n <= 4; ++n)
        storeValue(QStringLiteral("dateSeperator%1").arg(n), QString::fromLatin1(separators[n - 1]));
    setDefaultDateModifiers();
    storeValue(str("summarizeEntryRSSCount"), qint64(1));
    storeValue(str("categoryTitle"), localized(str("DefaultCategoryTitle")));
    storeValue(str("categorySeparator"), localized(str("DefaultCategorySeparator")));
    storeValue(str("commentSeparator"), localized(str("DefaultCommentSeparator")));
    storeValue(str("tagsEnabled"), true);
    storeValue(str("tagCloudEnabled"), true);
    storeValue(str("tagsTitle"), localized(str("DefaultTagsTitle")));
    storeValue(str("tagsSeparator"), localized(str("DefaultTagsSeparator")));
    // The none category has to stay first, because fixUpPostIDs() files posts without categories
    // under the first one.
    QList<QMBlogCategoryPtr> categories{QMBlogCategory::noneCategoryWithBlogPlugin(this)};
    for (const QString &name : defaultCategoryNames()) {
        auto category = std::make_shared<QMBlogCategory>(this);
        // Gets the categories made so far together with the name, so the new one is appended only
        // afterwards.
        category->setCategoryName(name, categories);
        categories.append(category);
    }
    for (const QMBlogCategoryPtr &category : categories)
        observeCategory(category);
    m_model.update([&](QMBlogModel &model) { model.categories = categories; });
    // Works on the categories in the model, not on the local list, and so has to follow the update
    // above.
    fixUpCategoryIDs();
    storeValue(str("generatePermalinkPages"), true);
    storeValue(str("enablePing"), false);
    storeValue(str("pingSettings"), defaultPingSettings());
    // One reading of the clock serves both dates, so a new blog starts with them equal.
    const QDateTime now = QDateTime::currentDateTime();
    storeValue(str("lastBuildDate"), now);
    storeValue(str("lastSavedBuildDate"), now);
    storeValue(str("usePHPForSidebarContent"), false);
    m_initialising = false;
}

QMBlogPlugin::~QMBlogPlugin() = default;

void QMBlogPlugin::readTables()
{
    m_dates = bundleResource(str("dates")).toMap();
    m_languages = bundleResource(str("languages")).toMap();
}

QStringList QMBlogPlugin::defaultCategoryNames() const
{
    QStringList names;
    for (const QVariant &name : bundleResource(str("categories")).toList())
        names.append(name.toString());
    return names;
}

QVariantList QMBlogPlugin::defaultPingSettings()
{
    QVariantList sites;
    for (const QVariant &site : placeholders().value(str("PingSites")).toList()) {
        const QVariantMap entry = site.toMap();
        // Builds each site anew with these three keys and fixed types, so other keys in the file
        // are dropped. A missing name or address becomes an empty string, a missing rpc 0.
        sites.append(QVariantMap{{str("name"), entry.value(str("name")).toString()},
                                 {str("url"), entry.value(str("url")).toString()},
                                 {str("rpc"), qint64(entry.value(str("rpc")).toLongLong())}});
    }
    return sites;
}

QVariantList QMBlogPlugin::defaultSidebarControl()
{
    QVariantList list;
    for (const char *name : {"Categories", "Archives", "Tags", "RSS Link", "Comments Link"})
        list.append(QVariantMap{{str("name"), QString::fromLatin1(name)}, {str("enabled"), true}});
    return list;
}

QStringList QMBlogPlugin::languageNames() const
{
    QStringList names = m_languages.keys();
    // The map's own order puts capitals before small letters; this sort mixes them as a reader
    // expects.
    names.sort(Qt::CaseInsensitive);
    return names;
}

QStringList QMBlogPlugin::dateModifiers() const
{
    QStringList names = m_dates.keys();
    names.sort(Qt::CaseInsensitive);
    return names;
}

void QMBlogPlugin::setDefaultDateModifiers()
{
    // Goes through setValueForKey(), so outside loading each part that changes is announced by
    // itself, up to four times in one call.
    for (int n = 1; n <= 4; ++n)
        setValueForKey(QStringLiteral("dateModifier%1").arg(n), localized(QStringLiteral("datemod%1").arg(n)));
}

// ---- settings ---------------------------------------------------------------------------

QVariant QMBlogPlugin::storedValue(const QString &name) const
{
    return m_model.snapshot().settings.values.value(name);
}

// Writes without converting or announcing, which suits loading and the build dates. An invalid
// value removes the key, and the getters' fallbacks then apply again.
void QMBlogPlugin::storeValue(const QString &name, const QVariant &value) const
{
    m_model.update([&](QMBlogModel &model) {
        if (value.isValid())
            model.settings.values.insert(name, value);
        else
            model.settings.values.remove(name);
    });
}

void QMBlogPlugin::setValueForKey(const QString &name, const QVariant &value)
{
    QVariant stored = value;
    const bool isFlag = flagSettings().contains(name);
    // The string "YES" is stored as true, for example. An invalid value is passed on unconverted,
    // as it means removal.
    if (isFlag && value.isValid())
        stored = flagValue(value);
    bool changed = false;
    // The old value is compared inside the update that replaces it. Setting an unset flag to false
    // stores the key, yet changed stays false, so nothing is announced.
    m_model.update([&](QMBlogModel &model) {
        const QVariant old = model.settings.values.value(name);
        // An unset flag reads as off.
        changed = isFlag ? flagValue(old) != flagValue(stored) : old != stored;
        if (stored.isValid())
            model.settings.values.insert(name, stored);
        else
            model.settings.values.remove(name);
    });
    const Announce rule = announceRule(name);
    // Waits until update() has returned, because the announcement writes the build date with an
    // update of its own.
    if (rule == Announce::Always || (rule == Announce::OnChange && changed))
        broadcastPluginChanged();
}

QString QMBlogPlugin::stringOrEmpty(const QVariant &value, const QString &fallback)
{
    // An empty string that was stored counts as a value and is returned as it is; the fallback
    // serves unset names only.
    return value.isValid() ? value.toString() : fallback;
}

QString QMBlogPlugin::commentsUserName() const { return stringOrEmpty(storedValue(str("commentsUserName")), str("")); }
QString QMBlogPlugin::sidebarSeparator() const { return stringOrEmpty(storedValue(str("sidebarSeparator")), str("")); }
QString QMBlogPlugin::rssFeedLinkName() const { return stringOrEmpty(storedValue(str("rssFeedLinkName")), str("")); }
QString QMBlogPlugin::rssCommentsLinkName() const { return stringOrEmpty(storedValue(str("rssCommentsLinkName")), str("")); }
QString QMBlogPlugin::rssCustomFeedFilename() const
{
    return stringOrEmpty(storedValue(str("rssCustomFeedFilename")), str("blog.xml"));
}
QString QMBlogPlugin::rssCustomFeedURL() const
{
    return stringOrEmpty(storedValue(str("rssCustomFeedURL")), placeholders().value(str("CustomFeedAddress")).toString());
}
QString QMBlogPlugin::categoryTitle() const { return stringOrEmpty(storedValue(str("categoryTitle")), str("")); }
QString QMBlogPlugin::categorySeparator() const { return stringOrEmpty(storedValue(str("categorySeparator")), str("")); }
QString QMBlogPlugin::commentSeparator() const { return stringOrEmpty(storedValue(str("commentSeparator")), str("")); }
QString QMBlogPlugin::permalinkLinkName() const
{
    return stringOrEmpty(storedValue(str("permalinkLinkName")), localized(str("PermalinkName")));
}
QString QMBlogPlugin::readMoreLinkName() const
{
    return stringOrEmpty(storedValue(str("readMoreLinkName")), localized(str("ReadMoreName")));
}

QString QMBlogPlugin::archivePostsPeriodString() const
{
    // The counterpart of setArchivePostsPeriodString(): 0, 1 and 2 have words, and another stored
    // number gives an empty string.
    switch (archivePostsPeriod()) {
    case 0:
        return str("Week");
    case 1:
        return str("Month");
    case 2:
        return str("Year");
    default:
        return str("");
    }
}

void QMBlogPlugin::setArchivePostsPeriodString(const QString &word)
{
    // An unknown word is taken as a month: "Day" stores 1, which reads back as "Month".
    setValueForKey(str("archivePostsPeriod"), qint64(word == str("Week") ? 0 : word == str("Year") ? 2 : 1));
}

void QMBlogPlugin::setLastBuildDate(const QDateTime &date) { storeValue(str("lastBuildDate"), date); }
void QMBlogPlugin::setLastSavedBuildDate(const QDateTime &date) { storeValue(str("lastSavedBuildDate"), date); }

QList<QMBlogCustomTag> QMBlogPlugin::channelCustomTags() const { return m_model.snapshot().settings.channelCustomTags; }

void QMBlogPlugin::setChannelCustomTags(const QList<QMBlogCustomTag> &tags)
{
    if (m_model.update([&](QMBlogModel &model) { model.settings.channelCustomTags = tags; }))
        broadcastPluginChanged();
}

QMBlogCustomiTunesTags QMBlogPlugin::channelCustomiTunesTags() const
{
    return m_model.snapshot().settings.channelCustomiTunesTags;
}

void QMBlogPlugin::setChannelCustomiTunesTags(const QMBlogCustomiTunesTags &tags)
{
    if (m_model.update([&](QMBlogModel &model) { model.settings.channelCustomiTunesTags = tags; }))
        broadcastPluginChanged();
}

QVariantList QMBlogPlugin::sidebarControl() const
{
    // Only a list that was never stored, or was set back to none, gives the default. A stored
    // empty list stays empty; storedSidebarControl() lets a caller tell the cases apart.
    return storedSidebarControl().value_or(defaultSidebarControl());
}

std::optional<QVariantList> QMBlogPlugin::storedSidebarControl() const { return m_model.snapshot().settings.sidebarControl; }

void QMBlogPlugin::setSidebarControl(const std::optional<QVariantList> &control)
{
    if (m_model.update([&](QMBlogModel &model) { model.settings.sidebarControl = control; }))
        broadcastPluginChanged();
}

// ---- announcements ----------------------------------------------------------------------

void QMBlogPlugin::broadcastPluginChanged()
{
    // Returns before the date is stamped, so loading a blog does not alter its last build date.
    if (m_initialising)
        return;
    // Stored before the base class passes the news on, so whoever reacts already sees the new
    // date. It is stored silently, or this method would call itself without end.
    setLastBuildDate(QDateTime::currentDateTime());
    QMBundlePlugin::broadcastPluginChanged();
}

std::optional<QString> QMBlogPlugin::overrideFileExtension() const
{
    if (flag(str("usePHPForSidebarContent")))
        return str("php");
    return std::nullopt;
}

void QMBlogPlugin::setDocument(QM40Document *document)
{
    QMBundlePlugin::setDocument(document);
    const std::optional<QString> path = document ? document->fileNameOrSaveToFileName() : std::nullopt;
    // A null document and one that has no file name yet both stop here, since there is no path to
    // relate the podcast references to.
    if (!path || path->isEmpty())
        return;
    for (const QMBlogEntryPtr &post : blogEntries())
        post->updatePodcastReferenceRelativeTo(*path);
}

void QMBlogPlugin::documentWasLoaded()
{
    // The podcast paths mended below belong to loading and are not to be announced as edits.
    m_initialising = true;
    const std::optional<QString> path = documentPath();
    for (const QMBlogEntryPtr &post : blogEntries()) {
        std::optional<QMFileReference> reference = post->podcastReference();
        // Leaves a post alone if it has no reference, no podcast path, or a podcast that is still
        // found at its stored path. The search is for files that have moved.
        if (!reference || post->podcast().value_or(QString()).isEmpty() || post->podcastExists())
            continue;
        if (std::optional<QString> found = reference->resolveRelativeTo(path.value_or(QString()))) {
            post->setPodcast(*found);
            // reference is a local copy that was used for the search, so it is put back on the
            // post along with the path found.
            post->setPodcastReference(reference);
            m_repaired = true;
        }
    }
    m_initialising = false;
}

QMBlogSnapshot QMBlogPlugin::snapshot() const
{
    // The lists and the settings come from one copy of the model. The state of each post and
    // category is read afterwards, one after the other, through the shared pointers in that copy.
    const QMBlogModel model = m_model.snapshot();
    QMBlogSnapshot shot;
    shot.posts.reserve(model.posts.size());
    for (const QMBlogEntryPtr &post : model.posts)
        shot.posts.append(post->state());
    for (const QMBlogCategoryPtr &category : model.categories)
        shot.categories.append(category->value());
    shot.settings = model.settings;
    return shot;
}

// ---- posts and tags ---------------------------------------------------------------------

QList<QMBlogEntryPtr> QMBlogPlugin::blogEntries() const { return m_model.snapshot().posts; }

void QMBlogPlugin::addBlogEntries(const QList<QMBlogEntryPtr> &posts)
{
    if (posts.isEmpty())
        return;
    // Takes the posts with the IDs they already have; addBlogEntriesWithNextIDs() is the way in
    // for posts that still need one.
    m_model.update([&](QMBlogModel &model) { model.posts.append(posts); });
    broadcastPluginChanged();
}

void QMBlogPlugin::addBlogEntriesWithNextIDs(const QList<QMBlogEntryPtr> &posts)
{
    if (posts.isEmpty())
        return;
    // The IDs, the raised counter and the longer list go in with one update, so no reader sees one
    // without the others. With lastID at 5, three posts get 5, 6 and 7, and 8 is stored.
    m_model.update([&](QMBlogModel &model) {
        qint64 next = model.settings.values.value(str("lastID")).toLongLong();
        for (const QMBlogEntryPtr &post : posts)
            post->setID(qint32(next++));
        model.settings.values.insert(str("lastID"), next);
        model.posts.append(posts);
    });
    broadcastPluginChanged();
}

void QMBlogPlugin::setBlogEntries(const QList<QMBlogEntryPtr> &posts)
{
    if (m_model.update([&](QMBlogModel &model) { model.posts = posts; }))
        broadcastPluginChanged();
}

void QMBlogPlugin::blogEntryChangedDate(QMBlogEntry *, const QDateTime &)
{
    // The editor re-sorts its list here (not while initialising).
}

QMap<QString, qint64> QMBlogPlugin::knownTags() const { return m_model.snapshot().knownTags; }

void QMBlogPlugin::addTag(const QMBlogTag &tag)
{
    // Indexing a name not yet there creates it with 0, so its first use counts as 1.
    m_model.update([&](QMBlogModel &model) { ++model.knownTags[tag.tagName()]; });
    broadcastPluginChanged();
}

void QMBlogPlugin::removeTag(const QMBlogTag &tag)
{
    m_model.update([&](QMBlogModel &model) {
        auto it = model.knownTags.find(tag.tagName());
        if (it == model.knownTags.end())
            return;
        // The last use takes the entry out, so tags with a count of zero do not linger in the
        // list. A name that is not known changes nothing, but the announcement below is sent all
        // the same.
        if (--it.value() <= 0)
            model.knownTags.erase(it);
    });
    broadcastPluginChanged();
}

QVariantList QMBlogPlugin::knownTagsArray() const
{
    QVariantList array;
    const QMap<QString, qint64> tags = knownTags();
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        array.append(QVariantMap{{str("name"), it.key()}, {str("count"), quint64(it.value())}});
    return array;
}

// ---- categories and numbering ------------------------------------------------------------

QList<QMBlogCategoryPtr> QMBlogPlugin::categories() const { return m_model.snapshot().categories; }

void QMBlogPlugin::setCategories(const QList<QMBlogCategoryPtr> &categories)
{
    QList<QMBlogCategoryPtr> unique;
    for (const QMBlogCategoryPtr &category : categories) {
        // Of categories that isEqual() holds to be the same, the first is kept and the order is
        // otherwise preserved. Each is compared with all those kept, which is fine for short
        // lists.
        const bool seen = std::any_of(unique.cbegin(), unique.cend(),
                                      [&](const QMBlogCategoryPtr &other) { return other->isEqual(*category); });
        if (!seen)
            unique.append(category);
    }
    for (const QMBlogCategoryPtr &category : unique)
        observeCategory(category);
    if (m_model.update([&](QMBlogModel &model) { model.categories = unique; }))
        broadcastPluginChanged();
}

void QMBlogPlugin::observeCategory(const QMBlogCategoryPtr &category)
{
    category->setBlogPlugin(this);
    // A change made directly on a category thus counts as a change of the blog. During loading it
    // is silenced by m_initialising.
    category->addCategoryObserver(this, [this](QMBlogCategory *) { broadcastPluginChanged(); });
}

qint32 QMBlogPlugin::nextID()
{
    const qint64 current = lastID();
    // With 12 stored, this returns 12 and leaves 13. The write is announced like other settings
    // unless the plugin is initialising.
    setValueForKey(str("lastID"), current + 1);
    return qint32(current);
}

qint32 QMBlogPlugin::nextCategoryID() const
{
    // Starting from 0 makes the lowest result 1, which leaves 0 to mean that no ID has been given.
    // Gaps are not filled: 1, 2 and 5 lead to 6.
    qint32 highest = 0;
    for (const QMBlogCategoryPtr &category : categories())
        highest = std::max(highest, category->categoryID());
    return highest + 1;
}

std::optional<QString> QMBlogPlugin::guid()
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The uniqueness comes from the random UUID; the digest gives it the form of 32 hexadecimal
    // digits. A digest that is missing or not 16 bytes long gives none, so callers must allow for
    // that.
    const std::optional<QByteArray> digest = MD5_Checksum::md5Checksum(uuid);
    if (!digest || digest->size() != 16) {
        platform::log(str("-[guid] returning nil !"));
        return std::nullopt;
    }
    return QString::fromLatin1(digest->toHex());
}

bool QMBlogPlugin::fixUpPostIDs()
{
    bool changed = false;
    const QList<QMBlogCategoryPtr> all = categories();
    QSet<qint32> seen;
    for (const QMBlogEntryPtr &post : blogEntries()) {
        // Gives a post without categories the first one, which after the constructor or a read of
        // stored categories is the none category.
        if (post->categoryIDs().value_or(QList<qint32>()).isEmpty() && !all.isEmpty()) {
            post->setCategoryIDs(QList<qint32>{all.first()->categoryID()});
            changed = true;
        }
        const qint32 ID = post->ID();
        // The first post with an ID keeps it and later ones are renumbered, in line with the link
        // table, where the first also wins.
        if (!seen.contains(ID)) {
            seen.insert(ID);
            continue;
        }
        // nextID() may return a number already met, so it is asked again until one is free. For
        // posts 3, 4, 3 with lastID 4, the third post is offered 4, which is taken, then gets 5,
        // and lastID ends at 6. A later post that already has the new number is renumbered in its
        // turn.
        qint32 replacement = nextID();
        while (seen.contains(replacement))
            replacement = nextID();
        post->setID(replacement);
        seen.insert(replacement);
        platform::log(QStringLiteral("Blog Plugin: Replaced duplicate ID '%1' with '%2'").arg(ID).arg(replacement));
        changed = true;
    }
    return changed;
}

bool QMBlogPlugin::fixUpiTunesTags()
{
    bool changed = false;
    for (const QMBlogEntryPtr &post : blogEntries())
        if (!post->itunesTags()) {
            post->setItunesTags(QMBlogCustomiTunesTags::tags());
            changed = true;
        }
    return changed;
}

bool QMBlogPlugin::fixUpCategoryIDs()
{
    bool changed = false;
    for (const QMBlogCategoryPtr &category : categories())
        if (category->categoryID() == 0) {
            // Each ID is set before the next is worked out, as nextCategoryID() looks at the
            // categories as they stand. IDs 0, 0 and 4 become 5, 6 and 4.
            category->setCategoryID(nextCategoryID());
            changed = true;
        }
    return changed;
}

void QMBlogPlugin::runRepairs()
{
    // The results are kept apart so that all three repairs run. Joined directly with ||, the first
    // that changed something would keep the rest from being called.
    const bool posts = fixUpPostIDs();
    const bool iTunes = fixUpiTunesTags();
    const bool categoryIDs = fixUpCategoryIDs();
    if (posts || iTunes || categoryIDs)
        m_repaired = true;
}

QM_PLUGIN_BUNDLE_ENTRY(QMBlogPlugin)
