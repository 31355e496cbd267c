// The blog page's sandwich "Quillmere Blog Page Data": one filling whose
// dictionary holds the settings and the post dictionaries, and whose files are
// the posts' bodies, summaries and podcast images, numbered by the post's place.

#include "QMBlogPlugin.h"

#include "FHCurrentError.h"
#include "FHTemporaryFilenames.h"
#include "QMStringUtilities.h"

#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

// Texts written when set, read back into the setting of the same row.
const std::pair<const char *, const char *> kTexts[] = {
    {"RSSLanguage", "rssLanguage"},
    {"RSSDescription", "rssDescription"},
    {"RSSCreator", "rssCreator"},
    {"RSSCopyrightText", "rssCopyright"},
    {"RSSTitleText", "rssTitle"},
    {"CommentsUserName", "commentsUserName"},
    {"RSSFeedLinkText", "rssFeedLinkName"},
    {"CommentsRSSFeedText", "rssCommentsLinkName"},
    {"RSSCustomFeedFilename", "rssCustomFeedFilename"},
    {"CategoriesTitleText", "categoryTitle"},
    {"CategoriesSeparatorText", "categorySeparator"},
    {"CommentSeparatorText", "commentSeparator"},
    {"SidebarSeparator", "sidebarSeparator"},
    {"PermalinkText", "permalinkLinkName"},
    {"ReadMoreText", "readMoreLinkName"},
    {"TagsTitleText", "tagsTitle"},
    {"TagsSeparatorText", "tagsSeparator"},
};

// Flags written always.
const std::pair<const char *, const char *> kFlags[] = {
    {"ShowCategoryPostCounts", "showCategoryPostCounts"},
    {"EnableSmileys", "enableSmileys"},
    {"EnableRSS", "enableRSS"},
    {"EnablePing", "enablePing"},
    {"EnableComments", "enableComments"},
    {"EnableCommentsInline", "enableCommentsInline"},
    {"EnablePodcasting", "enablePodcasting"},
    {"ArchivePostsEnabled", "archivePostsEnabled"},
    {"ArchivePostsShowGaps", "archivePostsShowGaps"},
    {"GeneratePermalinkPages", "generatePermalinkPages"},
    {"EnableCustomiTunesTags", "enableCustomiTunesTags"},
    {"GenerateRSSEntriesForMainPageOnly", "generateRssEntriesForMainPageOnly"},
    {"CategoriesEnabled", "categoryPostsEnabled"},
    {"PrependSummaryToPost", "prependSummaryToPost"},
    {"TagsEnabled", "tagsEnabled"},
    {"TagCloudEnabled", "tagCloudEnabled"},
    {"ShowTagPostCounts", "showPostCountsForTags"},
    {"UsePHPForSidebarContent", "usePHPForSidebarContent"},
};

// The format is used as a printf format, so it must hold exactly one conversion, for an unsigned
// long. Given one that pads to three digits, position 7 and "Body.as" make "007-Body.as". Writer
// and reader both build their file names here, and these match only if both start from the same
// number of entries.
QString numbered(const QString &format, qsizetype position, const QString &name)
{
    return QString::asprintf(format.toLatin1().constData(), (unsigned long)position) + QLatin1Char('-') + name;
}

// The bytes in a new temporary file; none (with the error set) when they cannot be written.
FHOptionalString writeTemporaryData(const QByteArray &bytes, const QString &prefix)
{
    const FHOptionalString path = TemporaryFilenames::temporaryFilenameWithPrefix(prefix, str("data"));
    if (!path) {
        FHErrorSetError(platform::Error::make(str("Quillmere"), 0, QStringLiteral("No temporary file for %1").arg(prefix)));
        return std::nullopt;
    }
    QFile file(*path);
    // QFile buffers what it is given, so a full disk may not show until flush(); testing it here
    // keeps a short file from passing as a good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        // The message is composed before close() and remove(), which can reset the file's error
        // text.
        FHErrorSetError(platform::Error::make(str("Quillmere"), 0,
                                              QStringLiteral("%1 cannot be written: %2").arg(*path, file.errorString())));
        file.close();
        // Removes what was written so far, so that a failed call leaves no partial file behind.
        QFile::remove(*path);
        return std::nullopt;
    }
    return path;
}

}  // namespace

// ---- writing ----------------------------------------------------------------------------

bool QMBlogPlugin::writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const
{
    // Stored unannounced, so that the default goes out as the setting.
    if (!storedValue(str("permalinkLinkName")).isValid())
        storeValue(str("permalinkLinkName"), localized(str("PermalinkName")));
    // Taken after the store above, so that the default link name is in this copy. Posts,
    // categories and settings below all come from it, so an edit made to the model's lists or
    // settings meanwhile does not mix into the save.
    const QMBlogSnapshot shot = snapshot();
    const QVariantMap &values = shot.settings.values;
    // The padding follows the number of posts. Each post adds one entry to the list, so the reader
    // gets the same format from the length of "Entries".
    const QString format = QMStringUtilities::formatStringZeroPaddedForUnsignedInteger((unsigned long)shot.posts.size());

    // A text stored as a file: the unchanged file read last (linked), else frozen anew.
    const auto storeText = [&](const QMStyledTextPtr &text, const QString &storedPath, const QString &name,
                               qsizetype position) -> bool {
        // An empty text counts as success but adds no file; on reading, its path is then simply
        // empty.
        if (!text || text->length() == 0)
            return true;
        const FHOptionalString path = TemporaryFilenames::temporaryPathname();
        if (!path) {
            FHErrorSetError(platform::Error::make(str("Quillmere"), 0, str("No temporary name for a blog post's text")));
            return false;
        }
        // Copying spares freezing the text again and needs nothing but the stored path. If that
        // file has gone, control falls through and the text in memory is frozen instead.
        if (!storedPath.isEmpty() && QFileInfo::exists(storedPath)) {
            if (const platform::MaybeError failure = platform::duplicateItem(storedPath, *path)) {
                FHErrorSetError(*failure);
                return false;
            }
            // The copy keeps the suffix of the file it came from, so a body read as "3-Body.htmld"
            // goes out under that ending again, which the reader looks for.
            files.insert(numbered(format, position, name + QLatin1Char('.') + QFileInfo(storedPath).suffix()), *path);
            return true;
        }
        const QString extension = text->frozenPathExtension();
        platform::Error error;
        // An empty extension stops the test before freezeToPath() runs, so error is still blank in
        // that case; that is why the branch below makes its own message for it and passes on error
        // only for a failed freeze.
        if (extension.isEmpty() || !text->freezeToPath(*path, false, &error)) {
            FHErrorSetError(extension.isEmpty() ? platform::Error::make(str("Quillmere"), 0,
                                                                        QStringLiteral("Post %1's text cannot be written").arg(position))
                                                : error);
            return false;
        }
        // Counts only texts frozen anew; those copied from a stored file returned earlier.
        countFrozenText();
        files.insert(numbered(format, position, name + QLatin1Char('.') + extension), *path);
        return true;
    };

    QVariantList entries;
    entries.reserve(shot.posts.size());
    for (qsizetype i = 0; i < shot.posts.size(); ++i) {
        const QMBlogEntryState &post = *shot.posts.at(i);
        // File numbers start at 1, not 0, and the reader counts the same way.
        const qsizetype position = i + 1;
        // Added for each post, even one with no text or image, so that a post's place in "Entries"
        // and the number in its file names stay in step.
        entries.append(QMBlogEntry::vavaruvoDictionary(post));
        try {
            // A body that fails ends the save before the summary is tried. On false, files may
            // already hold items of earlier posts, while dictionary has no "Entries" yet, so the
            // caller must not use either as a finished result.
            if (!storeText(post.entry, post.storedBodyPath, str("Body"), position)
                || !storeText(post.entrySummary, post.storedSummaryPath, str("Summary"), position))
                return false;
        } catch (const platform::Exception &exception) {
            // A thrown exception becomes the same outcome as an ordinary failure: the error is set
            // and false returned.
            FHErrorSetError(platform::Error::make(exception.name(), 0, exception.reason()));
            return false;
        }
        if (post.itunesTags && !post.itunesTags->imageData.isEmpty()) {
            // A post's image that cannot be written costs only a warning, and the save goes on.
            // The channel's image further down is treated more strictly and fails the whole save.
            if (const FHOptionalString image = writeTemporaryData(post.itunesTags->imageData, str("Blog-ITunesImage")))
                files.insert(numbered(format, position, str("ITunesImage.data")), *image);
            else
                platform::warning(QStringLiteral("The podcast image of the blog post \"%1\" is left out of this save")
                                      .arg(post.title.value_or(QString())));
        }
    }
    dictionary.insert(str("Entries"), entries);

    // A setting that is present but empty is still written, so a text the user cleared comes back
    // cleared. One that is absent leaves no key, and the reader then keeps the value it has.
    for (const auto &[key, setting] : kTexts)
        if (values.contains(QLatin1String(setting)))
            dictionary.insert(QLatin1String(key), values.value(QLatin1String(setting)).toString());
    dictionary.insert(str("LastID"), values.value(str("lastID"), qint64(0)).toLongLong());
    for (int n = 1; n <= 4; ++n) {
        const QString separator = values.value(QStringLiteral("dateSeperator%1").arg(n)).toString();
        if (!separator.isEmpty())
            dictionary.insert(QStringLiteral("DateSeparatorText%1").arg(n), separator);
        // The setting holds a name, a key of m_dates, while the file gets the code filed under
        // that name. Reading turns it round again. A name the table does not know is left out.
        const QVariant part = values.value(QStringLiteral("dateModifier%1").arg(n));
        if (part.isValid() && m_dates.contains(part.toString()))
            dictionary.insert(QStringLiteral("DateModifier%1").arg(n), m_dates.value(part.toString()).toString());
    }
    if (values.contains(str("localizeDate")))
        dictionary.insert(str("LocaliseDate"), values.value(str("localizeDate")));
    dictionary.insert(str("ArchivePostsPeriod"), values.value(str("archivePostsPeriod")).toLongLong());
    // No separate key records that the custom address is switched on: the reader takes the
    // presence of "RSSCustomFeedURL" as the switch. Writing the address while the flag is off
    // would therefore turn it on at the next load.
    if (flagValue(values.value(str("enableCustomRSSURL"))) && values.contains(str("rssCustomFeedURL")))
        dictionary.insert(str("RSSCustomFeedURL"), values.value(str("rssCustomFeedURL")).toString());
    // Here too the key's presence stands for the flag; the reader sets showAtLeastPosts when it
    // finds "ShowPostLimit".
    if (flagValue(values.value(str("showAtLeastPosts"))))
        dictionary.insert(str("ShowPostLimit"), values.value(str("showPostLimit")).toLongLong());
    if (!shot.settings.channelCustomTags.isEmpty()) {
        QVariantList tags;
        for (const QMBlogCustomTag &tag : shot.settings.channelCustomTags)
            tags.append(tag.propertyList());
        dictionary.insert(str("ChannelCustomTags"), tags);
    }
    QVariantList categories;
    // The none category is not stored, because the reader makes a new one itself and puts it
    // first.
    for (const QMBlogCategoryValue &category : shot.categories)
        if (!category.isNone)
            categories.append(QVariantMap{{str("Name"), category.name}, {str("ID"), qint64(category.categoryID)}});
    dictionary.insert(str("Categories"), categories);
    // Written only while the flag is on, since finding the count switches summarizeEntryRSS on at
    // reading.
    if (flagValue(values.value(str("summarizeEntryRSS"))))
        dictionary.insert(str("SummariseEntryRSSCount"), values.value(str("summarizeEntryRSSCount")).toLongLong());
    // With no stored list the key stays away, and sidebarControl() goes on answering with its
    // default after a reload.
    if (shot.settings.sidebarControl)
        dictionary.insert(str("SidebarControl"), *shot.settings.sidebarControl);
    if (values.contains(str("pingSettings")))
        dictionary.insert(str("PingSites"), values.value(str("pingSettings")));
    // An unset flag yields an invalid value, which flagValue() reads as off, so it goes out as an
    // explicit false.
    for (const auto &[key, setting] : kFlags)
        dictionary.insert(QLatin1String(key), flagValue(values.value(QLatin1String(setting))));
    if (const std::optional<QVariantMap> iTunes = shot.settings.channelCustomiTunesTags.propertyList())
        dictionary.insert(str("CustomITunesTags"), *iTunes);
    for (const auto &[key, setting] : {std::pair{"LastSavedBuildDate", "lastSavedBuildDate"}, {"LastBuildDate", "lastBuildDate"}})
        if (values.contains(QLatin1String(setting)))
            dictionary.insert(QLatin1String(key), values.value(QLatin1String(setting)));

    if (!shot.settings.channelCustomiTunesTags.imageData.isEmpty()) {
        const FHOptionalString image = writeTemporaryData(shot.settings.channelCustomiTunesTags.imageData,
                                                          str("QMBlogPlugin-ITunesImage"));
        // By now dictionary is almost complete and files may hold the posts' items, yet the result
        // is still a failure.
        if (!image)
            return false;
        files.insert(str("DefaultITunesImage.data"), *image);
    }
    return true;
}

// ---- reading ----------------------------------------------------------------------------

void QMBlogPlugin::readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files)
{
    // Keeps broadcastPluginChanged() quiet until the end. The repairs, the date defaults and the
    // observed categories can all reach it from here, and each call would otherwise stamp a new
    // last build date on a blog that was merely opened.
    m_initialising = true;
    m_skipped.clear();
    auto has = [&](const char *key) { return dictionary.contains(QLatin1String(key)); };
    auto value = [&](const char *key) { return dictionary.value(QLatin1String(key)); };
    // This helper and the two after it leave a setting alone when its key is missing, so the value
    // from the constructor stands. They store without announcing.
    auto text = [&](const char *key, const char *setting) {
        if (has(key))
            storeValue(QLatin1String(setting), value(key).toString());
    };
    auto flag = [&](const char *key, const char *setting) {
        if (has(key))
            storeValue(QLatin1String(setting), flagValue(value(key)));
    };
    auto number = [&](const char *key, const char *setting) {
        if (has(key))
            storeValue(QLatin1String(setting), value(key).toLongLong());
    };

    text("RSSDescription", "rssDescription");
    text("RSSCreator", "rssCreator");
    text("RSSCopyrightText", "rssCopyright");
    text("RSSLanguage", "rssLanguage");
    // Must be in place before runRepairs(), which takes replacement post IDs from this number.
    number("LastID", "lastID");
    for (int n = 1; n <= 4; ++n) {
        const QString separator = QStringLiteral("DateSeparatorText%1").arg(n);
        if (dictionary.contains(separator))
            storeValue(QStringLiteral("dateSeperator%1").arg(n), dictionary.value(separator).toString());
    }
    for (int n = 1; n <= 4; ++n) {
        const QString key = QStringLiteral("DateModifier%1").arg(n);
        if (!dictionary.contains(key))
            continue;
        // A code the table lacks is kept as it is, so that the check below resets all four.
        const QString code = dictionary.value(key).toString();
        QString name = code;
        // m_dates leads from name to code, so the way back is a search. If two names share a code,
        // the first in key order is taken.
        for (auto it = m_dates.cbegin(); it != m_dates.cend(); ++it)
            if (it.value().toString() == code) {
                name = it.key();
                break;
            }
        storeValue(QStringLiteral("dateModifier%1").arg(n), name);
    }
    if (has("LocaliseDate"))
        storeValue(str("localizeDate"), value("LocaliseDate"));
    flag("EnableComments", "enableComments");
    text("CommentsUserName", "commentsUserName");
    flag("ArchivePostsEnabled", "archivePostsEnabled");
    flag("ArchivePostsShowGaps", "archivePostsShowGaps");
    flag("EnableRSS", "enableRSS");
    text("RSSTitleText", "rssTitle");
    // Switched on for each blog read, whatever the file's "EnablePodcasting" holds.
    storeValue(str("enablePodcasting"), true);
    text("RSSFeedLinkText", "rssFeedLinkName");
    text("CommentsRSSFeedText", "rssCommentsLinkName");
    if (has("ShowPostLimit")) {
        storeValue(str("showPostLimit"), value("ShowPostLimit").toLongLong());
        storeValue(str("showAtLeastPosts"), true);
    }
    text("RSSCustomFeedFilename", "rssCustomFeedFilename");
    if (has("ChannelCustomTags")) {
        QList<QMBlogCustomTag> tags;
        for (const QVariant &tag : value("ChannelCustomTags").toList())
            tags.append(QMBlogCustomTag::customTagWithPropertyList(tag));
        if (!tags.isEmpty())
            m_model.update([&](QMBlogModel &model) { model.settings.channelCustomTags = tags; });
    }

    if (has("Categories")) {
        // The none category goes first, and that place counts: fixUpPostIDs() gives a post without
        // categories the first one in the list.
        QList<QMBlogCategoryPtr> categories{QMBlogCategory::noneCategoryWithBlogPlugin(this)};
        for (const QVariant &stored : value("Categories").toList()) {
            // One malformed category is noted and passed over; the others still load.
            if (stored.metaType().id() != QMetaType::QVariantMap) {
                m_skipped.append(QStringLiteral("a category that is not a dictionary"));
                continue;
            }
            // Receives the categories read so far along with the stored dictionary, so the order
            // of the loop is part of the input.
            categories.append(QMBlogCategory::createFromDictionary(stored.toMap(), this, categories));
        }
        for (const QMBlogCategoryPtr &category : categories)
            observeCategory(category);
        // Replaces the default categories the constructor made. A file without the key keeps
        // those.
        m_model.update([&](QMBlogModel &model) { model.categories = categories; });
    }

    if (has("Entries")) {
        const QVariantList entries = value("Entries").toList();
        // Uses the count of all stored entries, including any that are skipped below, because the
        // writer counted them all when it named the files.
        const QString format = QMStringUtilities::formatStringZeroPaddedForUnsignedInteger((unsigned long)entries.size());
        const auto file = [&](qsizetype position, const char *name) {
            return files.value(numbered(format, position, QLatin1String(name)));
        };
        QList<QMBlogEntryPtr> posts;
        posts.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // Follows the stored place, not the number of posts made. If the second of three
            // entries is skipped, the third still looks for file 3.
            const qsizetype position = i + 1;
            if (entries.at(i).metaType().id() != QMetaType::QVariantMap) {
                m_skipped.append(QStringLiteral("post %1: not a dictionary").arg(position));
                continue;
            }
            // A text may have been saved in either form; "Body.as" is preferred and "Body.htmld"
            // tried only if there is none. With neither, the path stays empty.
            QString body = file(position, "Body.as");
            if (body.isEmpty())
                body = file(position, "Body.htmld");
            QString summary = file(position, "Summary.as");
            if (summary.isEmpty())
                summary = file(position, "Summary.htmld");
            posts.append(QMBlogEntry::createWithVavaruvoDictionary(entries.at(i).toMap(), body, summary, this,
                                                                    file(position, "ITunesImage.data")));
        }
        // Appends, unlike the categories above, so posts already in the model stay ahead of those
        // read.
        m_model.update([&](QMBlogModel &model) { model.posts.append(posts); });
    }

    text("CategoriesSeparatorText", "categorySeparator");
    number("SummariseEntryRSSCount", "summarizeEntryRSSCount");
    if (has("SummariseEntryRSSCount"))
        storeValue(str("summarizeEntryRSS"), true);
    flag("CategoriesEnabled", "categoryPostsEnabled");
    // A file without the key turns categories on, rather than keeping the current value as flag()
    // alone would.
    if (!has("CategoriesEnabled"))
        storeValue(str("categoryPostsEnabled"), true);
    flag("EnableCustomiTunesTags", "enableCustomiTunesTags");
    const QString imagePath = files.value(str("DefaultITunesImage.data"));
    // Either part is enough: tags without an image, or an image without tags. If the image file
    // cannot be opened, image stays empty and the tags are still taken.
    if (has("CustomITunesTags") || !imagePath.isEmpty()) {
        QByteArray image;
        if (!imagePath.isEmpty()) {
            QFile imageFile(imagePath);
            if (imageFile.open(QIODevice::ReadOnly))
                image = imageFile.readAll();
        }
        const QMBlogCustomiTunesTags tags = QMBlogCustomiTunesTags::iTunesTagsWithPropertyList(value("CustomITunesTags"), image);
        m_model.update([&](QMBlogModel &model) { model.settings.channelCustomiTunesTags = tags; });
    }

    // Runs once posts, categories and the last ID are all in the model, since the repairs read
    // them from there and not from the dictionary.
    runRepairs();

    flag("GeneratePermalinkPages", "generatePermalinkPages");
    flag("GenerateRSSEntriesForMainPageOnly", "generateRssEntriesForMainPageOnly");
    flag("EnablePing", "enablePing");
    if (has("PingSites"))
        storeValue(str("pingSettings"), value("PingSites").toList());
    text("PermalinkText", "permalinkLinkName");
    flag("ShowCategoryPostCounts", "showCategoryPostCounts");
    text("ReadMoreText", "readMoreLinkName");
    flag("PrependSummaryToPost", "prependSummaryToPost");
    // A missing key means on, so the flag() helper does not fit here.
    storeValue(str("enableSmileys"), has("EnableSmileys") ? flagValue(value("EnableSmileys")) : true);
    number("ArchivePostsPeriod", "archivePostsPeriod");
    flag("TagsEnabled", "tagsEnabled");
    flag("TagCloudEnabled", "tagCloudEnabled");
    flag("ShowTagPostCounts", "showPostCountsForTags");
    text("TagsTitleText", "tagsTitle");
    text("TagsSeparatorText", "tagsSeparator");
    text("CategoriesTitleText", "categoryTitle");
    flag("EnableCommentsInline", "enableCommentsInline");
    // Files of this system hold them; the old program wrote them without reading them back.
    if (has("SidebarControl"))
        m_model.update([&](QMBlogModel &model) { model.settings.sidebarControl = value("SidebarControl").toList(); });
    text("SidebarSeparator", "sidebarSeparator");

    bool partsKnown = true;
    for (int n = 1; n <= 4; ++n)
        partsKnown = partsKnown && m_dates.contains(dateModifier(n));
    // A single unknown part resets all four. The defaults go through setValueForKey(), which would
    // announce each change if m_initialising were not set.
    if (!partsKnown)
        setDefaultDateModifiers();

    const QDateTime saved = value("LastSavedBuildDate").toDateTime();
    // The saved date comes first because the next one falls back on it. With neither in the file,
    // both end up as the same current time.
    setLastSavedBuildDate(saved.isValid() ? saved : QDateTime::currentDateTime());
    const QDateTime built = value("LastBuildDate").toDateTime();
    setLastBuildDate(built.isValid() ? built : lastSavedBuildDate());

    // The address switches its own flag on, the counterpart of the writer leaving it out while the
    // flag is off.
    if (has("RSSCustomFeedURL")) {
        storeValue(str("rssCustomFeedURL"), value("RSSCustomFeedURL").toString());
        storeValue(str("enableCustomRSSURL"), true);
    }
    // Stored without testing for the key, so a file that lacks it turns the flag off.
    storeValue(str("usePHPForSidebarContent"), flagValue(value("UsePHPForSidebarContent")));
    text("CommentSeparatorText", "commentSeparator");
    if (!has("CommentSeparatorText"))
        storeValue(str("commentSeparator"), localized(str("DefaultCommentSeparator")));
    // Reached on each path through the method, as nothing returns earlier. A return added above
    // would have to clear the flag as well, or later edits would go unannounced.
    m_initialising = false;
}
