// A post's fields, the announcements its setters make, its categories by ID
// and its tags.

#include "QMBlogEntry.h"

#include "QMBlogPlugin.h"

#include "FHExtensions.h"

#include <QFileInfo>
#include <QUuid>
#include <sys/stat.h>

namespace QMBlogPodcastOverride {

bool override(const QVariantMap &dictionary)
{
    return QMBlogPlugin::flagValue(dictionary.value(QStringLiteral("override")));
}

QString url(const QVariantMap &dictionary)
{
    return dictionary.value(QStringLiteral("url")).toString();
}

// A missing key, or a value that is no number, gives 0, because toULongLong answers 0 when it
// cannot convert.
quint64 size(const QVariantMap &dictionary)
{
    return dictionary.value(QStringLiteral("size")).toULongLong();
}

QString mimetype(const QVariantMap &dictionary)
{
    return dictionary.value(QStringLiteral("type")).toString();
}

}  // namespace QMBlogPodcastOverride

QMBlogEntry::QMBlogEntry(QMBlogPlugin *plugin) : m_state(std::make_shared<QMBlogEntryState>()), m_plugin(plugin) {}

QMBlogEntryPtr QMBlogEntry::blogEntryWithBlogPlugin(QMBlogPlugin *plugin)
{
    return std::make_shared<QMBlogEntry>(plugin);
}

// Hands out the current state as a snapshot. Changes in update and GUID go into a new state object
// and never into this one, so a caller can read several fields that belong together without
// holding the lock.
QMBlogEntryStatePtr QMBlogEntry::state() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

// A null state becomes a default one, so m_state always points to something. update and GUID
// dereference it without a check and rely on that.
void QMBlogEntry::setState(const QMBlogEntryStatePtr &state)
{
    std::lock_guard lock(m_lock);
    m_state = state ? state : std::make_shared<QMBlogEntryState>();
}

// Copy on write: change edits a copy, which replaces the current state only when it differs.
// Answers whether it did. change runs with m_lock held, so keep it short and limited to the state
// it is given.
bool QMBlogEntry::update(const std::function<void(QMBlogEntryState &)> &change)
{
    std::lock_guard lock(m_lock);
    auto changed = std::make_shared<QMBlogEntryState>(*m_state);
    change(*changed);
    // An edit without effect drops the copy, so the state pointer handed out earlier stays the
    // current one.
    if (*changed == *m_state)
        return false;
    m_state = std::move(changed);
    return true;
}

// Called after update has returned and released m_lock, so listeners can read the post with the
// new value in place. A post without a plugin changes silently.
void QMBlogEntry::announce() const
{
    if (m_plugin)
        m_plugin->broadcastPluginChanged();
}

// Without a plugin the list is empty, so the methods below that take an index treat any index as
// out of range.
QList<QMBlogCategoryPtr> QMBlogEntry::pluginCategories() const
{
    return m_plugin ? m_plugin->categories() : QList<QMBlogCategoryPtr>();
}

// ---- plain accessors -------------------------------------------------------------------

void QMBlogEntry::setStatus(qint32 status) { update([&](QMBlogEntryState &s) { s.status = status; }); }
void QMBlogEntry::setID(qint32 ID) { update([&](QMBlogEntryState &s) { s.ID = ID; }); }

// Makes the GUID on first request and keeps it, even though the method is const. It goes into a
// copy of the state, so a snapshot taken before the call still has none. Code that needs both must
// ask for the GUID first and take the state afterwards.
QString QMBlogEntry::GUID() const
{
    std::lock_guard lock(m_lock);
    if (!m_state->GUID) {
        auto made = std::make_shared<QMBlogEntryState>(*m_state);
        made->GUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_state = std::move(made);
    }
    return *m_state->GUID;
}

// Setting no value is allowed: the next call of GUID() then makes a new one.
void QMBlogEntry::setGUID(const std::optional<QString> &GUID) { update([&](QMBlogEntryState &s) { s.GUID = GUID; }); }
void QMBlogEntry::setPodcast(const std::optional<QString> &path) { update([&](QMBlogEntryState &s) { s.podcast = path; }); }
void QMBlogEntry::setCustomTags(const QList<QMBlogCustomTag> &tags) { update([&](QMBlogEntryState &s) { s.customTags = tags; }); }
void QMBlogEntry::setSummarizeRSSEntry(bool on) { update([&](QMBlogEntryState &s) { s.summarizeRSSEntry = on; }); }

void QMBlogEntry::setSummarizeRSSSentenceCount(qint32 count)
{
    update([&](QMBlogEntryState &s) { s.summarizeRSSSentenceCount = count; });
}

void QMBlogEntry::setItunesTags(const std::optional<QMBlogCustomiTunesTags> &tags)
{
    update([&](QMBlogEntryState &s) { s.itunesTags = tags; });
}

void QMBlogEntry::setPodcastReference(const std::optional<QMFileReference> &reference)
{
    update([&](QMBlogEntryState &s) { s.podcastReference = reference; });
}

void QMBlogEntry::setPodcastOverride(const QVariantMap &override)
{
    update([&](QMBlogEntryState &s) { s.podcastOverride = override; });
}

void QMBlogEntry::setMovableTypeCategoryNames(const std::optional<QStringList> &names)
{
    update([&](QMBlogEntryState &s) { s.movableTypeCategoryNames = names; });
}

// ---- setters that announce --------------------------------------------------------------

void QMBlogEntry::setTitle(const std::optional<QString> &title)
{
    // The result of update is not used, so the announcement goes out even when the title is the
    // same as before.
    update([&](QMBlogEntryState &s) { s.title = title; });
    announce();
}

void QMBlogEntry::setDate(const QDateTime &date)
{
    // An invalid date is ignored and the old one stays, so this setter cannot clear the date.
    if (!date.isValid())
        return;
    const QDateTime calendar = CalendarDateWithDate::calendarDateWithDate(date);
    update([&](QMBlogEntryState &s) { s.date = calendar; });
    // The plugin hears of the date change once the post already holds the converted date, and gets
    // that same converted value. The general broadcast follows after it.
    if (m_plugin)
        m_plugin->blogEntryChangedDate(this, calendar);
    announce();
}

void QMBlogEntry::setOverridePermalinkName(bool on)
{
    update([&](QMBlogEntryState &s) { s.overridePermalinkName = on; });
    announce();
}

void QMBlogEntry::setOverridePermalinkNameText(const std::optional<QString> &text)
{
    update([&](QMBlogEntryState &s) { s.overridePermalinkNameText = text; });
    announce();
}

// Keeps "no list" apart from an empty list, and stores each ID once: 3, 5, 3 leaves one 3 and one
// 5. The category setters below end here and can therefore add an ID without looking for it first.
// Nothing is announced.
void QMBlogEntry::setCategoryIDs(const std::optional<QList<qint32>> &IDs)
{
    std::optional<QList<qint32>> unique;
    if (IDs)
        unique = QMBlogArray::arrayWithoutDuplicateElements(*IDs);
    update([&](QMBlogEntryState &s) { s.categoryIDs = unique; });
}

// Tells the plugin only the difference between the old and the new tags. Going from a, b to b, c
// gives removeTag(a) and addTag(c), while b is not mentioned. The comparison uses sets, so a tag
// listed twice is reported once, but the list itself is stored as given, in its order.
void QMBlogEntry::setTags(const QList<QMBlogTag> &tags)
{
    const QList<QMBlogTag> old = this->tags();
    const QSet<QMBlogTag> oldSet(old.cbegin(), old.cend());
    const QSet<QMBlogTag> newSet(tags.cbegin(), tags.cend());
    if (m_plugin) {
        for (const QMBlogTag &tag : oldSet)
            if (!newSet.contains(tag))
                m_plugin->removeTag(tag);
        for (const QMBlogTag &tag : newSet)
            if (!oldSet.contains(tag))
                m_plugin->addTag(tag);
    }
    update([&](QMBlogEntryState &s) { s.tags = tags; });
    // Lists are compared here, not sets, so a new order or a repeated tag is announced although
    // the plugin had no tag to add or remove.
    if (old != tags)
        announce();
}

// Goes through setTags so that the plugin hears of the tag if it is new to the post.
void QMBlogEntry::addTag(const QMBlogTag &tag)
{
    QList<QMBlogTag> list = tags();
    list.append(tag);
    setTags(list);
}

// ---- text -------------------------------------------------------------------------------

namespace {

// No value means either that there is no text or that it is not held as an attributed string. Code
// that must tell these apart, or handle an HTML package, has to look at the styled text in the
// state.
std::optional<platform::AttributedString> textOf(const QMStyledTextPtr &text)
{
    if (!text || !text->isAttributedString())
        return std::nullopt;
    return text->attributedString();
}

}  // namespace

std::optional<platform::AttributedString> QMBlogEntry::entry() const { return textOf(state()->entry); }
std::optional<platform::AttributedString> QMBlogEntry::entrySummary() const { return textOf(state()->entrySummary); }

void QMBlogEntry::setEntry(const platform::AttributedString &text)
{
    // A new value: the old one may be read by a save meanwhile.
    setStyledTextEntry(QMStyledText::styledTextWithAttributedString(text));
}

void QMBlogEntry::setEntrySummary(const platform::AttributedString &text)
{
    setStyledTextEntrySummary(QMStyledText::styledTextWithAttributedString(text));
}

// The stored path names the file the previous text was read from, so it must go when the text is
// replaced. Both change in one update, so no snapshot pairs the new text with the old file.
void QMBlogEntry::setStyledTextEntry(const QMStyledTextPtr &text)
{
    update([&](QMBlogEntryState &s) {
        s.entry = text;
        s.storedBodyPath.clear();
    });
}

void QMBlogEntry::setStyledTextEntrySummary(const QMStyledTextPtr &text)
{
    update([&](QMBlogEntryState &s) {
        s.entrySummary = text;
        s.storedSummaryPath.clear();
    });
}

// ---- derived ----------------------------------------------------------------------------

QString QMBlogEntry::titleOrNoTitle() const
{
    const QString text = title().value_or(QString());
    return text.isEmpty() ? QMBlogPlugin::localized(QStringLiteral("NoTitle")) : text;
}

QString QMBlogEntry::podcastName() const
{
    const QString path = podcast().value_or(QString());
    return path.isEmpty() ? QString(QLatin1String("")) : QFileInfo(path).fileName();
}

// An empty path is tested first, so a post without a podcast answers false without asking the file
// system.
bool QMBlogEntry::podcastExists() const
{
    const QString path = podcast().value_or(QString());
    return !path.isEmpty() && QFileInfo::exists(path);
}

quint64 QMBlogEntry::podcastSize() const
{
    const QString path = podcast().value_or(QString());
    struct stat info {};
    // encodeName turns the path into the bytes the system call expects. The answer 0 covers no
    // podcast, an unreadable path and an empty file alike.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return quint64(info.st_size);
}

// ---- categories -------------------------------------------------------------------------

qint32 QMBlogEntry::indexOfCategoryID(qint32 categoryID, const QList<QMBlogCategoryPtr> &categories)
{
    // The first category with the ID wins, and the result is a position in the list that was
    // passed in, so it is only good for that list.
    for (qsizetype i = 0; i < categories.size(); ++i)
        if (categories.at(i)->categoryID() == categoryID)
            return qint32(i);
    return kNotFound;
}

// Looks the post's IDs up in the blog's current list, in the order of the IDs. With IDs 7, 9, 3
// and a blog that has 1, 3 and 7, the result is categories 7 and 3. The unknown 9 is skipped here
// but stays in the post.
QList<QMBlogCategoryPtr> QMBlogEntry::categories() const
{
    const QList<QMBlogCategoryPtr> all = pluginCategories();
    QList<QMBlogCategoryPtr> found;
    for (qint32 ID : categoryIDs().value_or(QList<qint32>())) {
        const qint32 index = indexOfCategoryID(ID, all);
        if (index != kNotFound)
            found.append(all.at(index));
    }
    return found;
}

// Answers no value instead of an empty list when nothing but "none" categories, or nothing at all,
// is left.
std::optional<QList<QMBlogCategoryPtr>> QMBlogEntry::categoriesWithoutNone() const
{
    QList<QMBlogCategoryPtr> found = categories();
    found.removeIf([](const QMBlogCategoryPtr &category) { return category->isNone(); });
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

void QMBlogEntry::setCategories(const QList<QMBlogCategoryPtr> &categories)
{
    QList<qint32> IDs;
    for (const QMBlogCategoryPtr &category : categories)
        if (category)
            IDs.append(category->categoryID());
    // No IDs and an empty list count as equal here, so passing an empty list to a post without IDs
    // leaves them unset.
    if (IDs != categoryIDs().value_or(QList<qint32>()))
        setCategoryIDs(IDs);
}

QString QMBlogEntry::categoryNames() const
{
    const QList<QMBlogCategoryPtr> found = categories();
    // Only a lone "none" category gives an empty text. Next to others its name is joined in like
    // theirs.
    if (found.isEmpty() || (found.size() == 1 && found.first()->isNone()))
        return QString(QLatin1String(""));
    QStringList names;
    for (const QMBlogCategoryPtr &category : found)
        names.append(category->categoryName());
    return names.join(QMBlogPlugin::localized(QStringLiteral("CategorySeparator")));
}

// Only the first ID counts. A post without IDs answers 0, the first position, whereas an ID the
// blog does not have answers kNotFound.
qint32 QMBlogEntry::categoryIndex() const
{
    const QList<qint32> IDs = categoryIDs().value_or(QList<qint32>());
    if (IDs.isEmpty())
        return 0;
    return indexOfCategoryID(IDs.first(), pluginCategories());
}

// Replaces the post's categories with the single one at this position of the blog's list. An index
// outside the list changes nothing.
void QMBlogEntry::setCategoryIndex(qint64 index)
{
    const QList<QMBlogCategoryPtr> all = pluginCategories();
    if (index < 0 || index >= all.size())
        return;
    setCategoryIDs(QList<qint32>{all.at(index)->categoryID()});
}

void QMBlogEntry::addCategoryIndex(qint64 index)
{
    const QList<QMBlogCategoryPtr> all = pluginCategories();
    if (index < 0 || index >= all.size())
        return;
    QList<qint32> IDs = categoryIDs().value_or(QList<qint32>());
    IDs.append(all.at(index)->categoryID());
    setCategoryIDs(IDs);
}

// Removing the last ID leaves an empty list, not an unset one.
void QMBlogEntry::deleteCategoryIndex(qint64 index)
{
    const QList<QMBlogCategoryPtr> all = pluginCategories();
    if (index < 0 || index >= all.size())
        return;
    QList<qint32> IDs = categoryIDs().value_or(QList<qint32>());
    IDs.removeAll(all.at(index)->categoryID());
    setCategoryIDs(IDs);
}

bool QMBlogEntry::belongsToCategoryIndex(qint64 index) const
{
    const QList<QMBlogCategoryPtr> all = pluginCategories();
    if (index < 0 || index >= all.size())
        return false;
    return categoryIDs().value_or(QList<qint32>()).contains(all.at(index)->categoryID());
}

// The index comes from the plugin's list but is applied to the given one, so both must be in the
// same order. A post without IDs has index 0 and gets the first category, unless that is a "none"
// category.
QMBlogCategoryPtr QMBlogEntry::categoryObjectForCategories(const QList<QMBlogCategoryPtr> &categories) const
{
    const qint32 index = categoryIndex();
    if (index < 0 || index >= categories.size() || categories.at(index)->isNone())
        return nullptr;
    return categories.at(index);
}

// The reference is made relative to the document, so it needs the document's path and is dropped
// when there is none. With a document but no podcast, the reference held so far stays.
void QMBlogEntry::updatePodcastReferenceRelativeTo(const QString &documentPath)
{
    if (documentPath.isEmpty()) {
        setPodcastReference(std::nullopt);
        return;
    }
    const QString path = podcast().value_or(QString());
    if (!path.isEmpty())
        setPodcastReference(QMFileReference::referenceTo(path, documentPath));
}
