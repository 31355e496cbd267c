// Links from other pages into the blog: the targets the page menu offers, and
// the file and display name behind a stored sub-page link ID. The file mapper
// runs on the render threads of linking pages, several at once, while the blog
// exports and the user edits: it reads a name table made from one snapshot,
// under a lock, made again when the blog has changed.

#include "QMBlogExport.h"
#include "QMBlogPlugin.h"

#include "FHHTML.h"
#include "QM40Page.h"

#include <QFileInfo>

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

const QString kPermalink = QStringLiteral("permalink:");
const QString kPodcast = QStringLiteral("podcast:");
const QString kCategory = QStringLiteral("category:");
const QString kTag = QStringLiteral("tag:");

// The rest of an ID after its prefix; none unless the ID begins with it and is longer.
std::optional<QString> rest(const QString &subpageID, const QString &prefix)
{
    // A remainder handed back is therefore never empty: "permalink:12" gives "12", while
    // "permalink:" alone gives none and falls through to the callers' last return.
    if (subpageID.size() <= prefix.size() || !subpageID.startsWith(prefix))
        return std::nullopt;
    return subpageID.mid(prefix.size());
}

// Its leading digits as a number; 0 without any.
qint64 leadingInteger(const QString &text)
{
    qsizetype end = 0;
    // isDigit() also accepts digits of other scripts, so the test against 128 keeps the run to 0
    // to 9.
    while (end < text.size() && text.at(end).unicode() < 128 && text.at(end).isDigit())
        ++end;
    // Eighteen digits fit a qint64 whatever they are, so the conversion cannot overflow; a longer
    // run is cut there. "12abc" gives 12, and "abc" or "-5" gives 0.
    return end == 0 ? 0 : text.left(std::min<qsizetype>(end, 18)).toLongLong();
}

}  // namespace

// Filled once by linkTable() and then handed out as const, so readers on other threads can go on
// using their copy of the pointer without the lock while a newer table takes its place.
struct QMBlogPlugin::LinkTable {
    // What the table was made from: it is current while these are the blog's.
    QList<QMBlogEntryStatePtr> posts;
    QList<QMBlogCategoryValue> categories;
    QString extension;

    QHash<qint64, QMBlogEntryStatePtr> postByID;           // the first listed post with the ID
    QHash<qint64, QMBlogCategoryValue> categoryByID;       // the first category with the ID
    QSet<QString> publishedTags;
};

std::shared_ptr<const QMBlogPlugin::LinkTable> QMBlogPlugin::linkTable() const
{
    // Taken before the lock, so that gathering the posts does not hold up other threads. Two
    // threads may bring different snapshots; each still gets a table that matches its own.
    const QMBlogSnapshot shot = snapshot();
    QString extension = str("html");
    // A missing export page, or one whose attributes are of another kind, makes the cast null and
    // leaves "html".
    if (const auto *attributes = dynamic_cast<const FHHTMLPageAttributes *>(pageForExport()))
        extension = attributes->filenameExt();
    std::lock_guard lock(m_linkLock);
    // The lists compare element by element and in order, so moving a post also makes a new table.
    // That matters because the first post or category with an ID wins below.
    if (m_linkTable && m_linkTable->posts == shot.posts && m_linkTable->categories == shot.categories
        && m_linkTable->extension == extension)
        return m_linkTable;
    auto table = std::make_shared<LinkTable>();
    table->posts = shot.posts;
    table->categories = shot.categories;
    table->extension = extension;
    for (const QMBlogEntryStatePtr &post : QMBlogExport::listedPosts(shot.posts)) {
        // insert() would replace an earlier post with the same ID, hence the test first.
        if (!table->postByID.contains(post->ID))
            table->postByID.insert(post->ID, post);
        // A tag carried solely by posts of another status stays out, and both mappers then answer
        // it with an empty string.
        if (post->status == 1)
            for (const QMBlogTag &tag : post->tags.value_or(QList<QMBlogTag>()))
                table->publishedTags.insert(tag.tagName());
    }
    for (const QMBlogCategoryValue &category : shot.categories)
        if (!table->categoryByID.contains(category.categoryID))
            table->categoryByID.insert(category.categoryID, category);
    m_linkTable = table;
    return table;
}

std::optional<QString> QMBlogPlugin::internalPageLinkFileMapper(const QString &subpageID) const
{
    const std::shared_ptr<const LinkTable> table = linkTable();
    // The names the writers give, without the page's extension (the link adds it).
    const auto stem = [&](const QString &name) {
        // With the extension "html", "x.html" becomes "x". The test for an empty extension matters
        // because the suffix would then be a lone dot and cut names that end in one.
        const QString suffix = QLatin1Char('.') + table->extension;
        return !table->extension.isEmpty() && name.endsWith(suffix) ? name.chopped(suffix.size()) : name;
    };
    if (const std::optional<QString> number = rest(subpageID, kPermalink)) {
        // value() gives a null pointer for an unknown ID, and the result is then an engaged but
        // empty string, as for the other failures here.
        if (const QMBlogEntryStatePtr post = table->postByID.value(leadingInteger(*number)))
            return QMBlogExport::permalinkFilename(*post, QString());
        return QString();
    }
    if (const std::optional<QString> number = rest(subpageID, kPodcast)) {
        const QMBlogEntryStatePtr post = table->postByID.value(leadingInteger(*number));
        if (!post || post->podcast.value_or(QString()).isEmpty())
            return QString();
        // Post 7 with "show.mp3" gives "podcast_7.mp3". The suffix stays on, unlike the page names
        // that pass through stem().
        return QStringLiteral("podcast_%1.%2").arg(post->ID).arg(QFileInfo(*post->podcast).suffix());
    }
    if (const std::optional<QString> number = rest(subpageID, kCategory)) {
        const auto it = table->categoryByID.constFind(leadingInteger(*number));
        if (it == table->categoryByID.constEnd())
            return QString();
        return stem(QMBlogExport::categoryFilename(it->name, table->extension));
    }
    if (const std::optional<QString> name = rest(subpageID, kTag)) {
        if (!table->publishedTags.contains(*name))
            return QString();
        return stem(QMBlogExport::tagFilename(*name, table->extension));
    }
    return QString();
}

std::optional<QString> QMBlogPlugin::internalPageLinkNameMapper(const QString &subpageID) const
{
    const std::shared_ptr<const LinkTable> table = linkTable();
    if (const std::optional<QString> number = rest(subpageID, kPermalink)) {
        // Tests the prefixes in the same order as the file mapper and looks in the same kind of
        // table, so an ID means the same post in both. An unset title and an empty one both show
        // the localized "NoTitle".
        if (const QMBlogEntryStatePtr post = table->postByID.value(leadingInteger(*number)))
            return post->title.value_or(QString()).isEmpty() ? localized(str("NoTitle")) : *post->title;
        return QString();
    }
    if (const std::optional<QString> number = rest(subpageID, kPodcast)) {
        if (const QMBlogEntryStatePtr post = table->postByID.value(leadingInteger(*number)))
            return QStringLiteral("Podcast '%1'").arg(QFileInfo(post->podcast.value_or(QString())).fileName());
        return QString();
    }
    if (const std::optional<QString> number = rest(subpageID, kCategory)) {
        const auto it = table->categoryByID.constFind(leadingInteger(*number));
        return it == table->categoryByID.constEnd() ? QString() : it->name;
    }
    if (const std::optional<QString> name = rest(subpageID, kTag))
        return table->publishedTags.contains(*name) ? *name : QString();
    return QString();
}

std::optional<QVariantList> QMBlogPlugin::internalPageLinks() const
{
    const QMBlogSnapshot shot = snapshot();
    // None at all, rather than an empty list, when permalink pages are switched off.
    if (!flagValue(shot.settings.values.value(str("generatePermalinkPages"))))
        return std::nullopt;
    const QString pageID = uniqueID();
    const auto record = [&](const QString &title, const QString &subpageID, const QString &anchorID) {
        return QVariantMap{{str("title"), title},
                           {str("pageID"), pageID},
                           {str("subpageID"), subpageID},
                           {str("anchorID"), anchorID}};
    };
    QVariantList links;
    QList<QString> tags;
    QSet<QString> seen;
    for (const QMBlogEntryStatePtr &post : QMBlogExport::listedPosts(shot.posts)) {
        if (post->status == 0)
            continue;
        const QString title = post->title.value_or(QString()).isEmpty() ? localized(str("NoTitle")) : *post->title;
        // Post 7 gets the sub-page ID "permalink:7" and the anchor "postid:7". The sub-page IDs
        // made here must keep the prefixes the two mappers test for.
        QVariantMap entry = record(title, kPermalink + QString::number(post->ID), QStringLiteral("postid:%1").arg(post->ID));
        const QString podcast = post->podcast.value_or(QString());
        // Looks at the disk, so the podcast child is offered only if its file exists at the time
        // of the call.
        if (!podcast.isEmpty() && QFileInfo(podcast).isFile())
            entry.insert(str("children"),
                         QVariantList{record(QStringLiteral("Podcast '%1'").arg(QFileInfo(podcast).fileName()),
                                             kPodcast + QString::number(post->ID),
                                             QStringLiteral("postid:%1").arg(post->ID))});
        links.append(entry);
        // seen drops repeated names, while tags keeps the order of first appearance, which a QSet
        // would lose.
        for (const QMBlogTag &tag : post->tags.value_or(QList<QMBlogTag>()))
            if (!seen.contains(tag.tagName())) {
                seen.insert(tag.tagName());
                tags.append(tag.tagName());
            }
    }
    for (const QMBlogCategoryValue &category : shot.categories) {
        const QString ID = kCategory + QString::number(category.categoryID);
        links.append(record(localized(str("CategoryLinkMenuItemFormatString")).arg(category.name), ID, ID));
    }
    for (const QString &tag : tags)
        links.append(record(localized(str("TagLinkMenuItemFormatString")).arg(tag), kTag + tag, kTag + tag));
    return links;
}
