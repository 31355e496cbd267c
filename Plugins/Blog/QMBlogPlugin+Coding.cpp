// The old archive form of the blog page: 59 values in a fixed order, without keys
// or a version. Old documents are read this way, and a page copy is this form
// written and read back at once.

#include "QMBlogPlugin.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

// A text flag of the first positions is on only when it is exactly "1".
bool exactOneFlag(const QVariant &value)
{
    // Text "1" is on, while "YES", "true" and "01" are off. Values of other kinds follow
    // QVariant::toBool(), so the number 1 is on.
    if (value.metaType().id() == QMetaType::QString)
        return value.toString() == str("1");
    return value.toBool();
}

QVariant orEmpty(const QString &text)
{
    // Tests isNull() because a null and an empty QString compare equal; only the null one is
    // replaced here.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

}  // namespace

// Starts from the default constructor's settings, then takes the values strictly by position on
// the main thread, with the caller waiting. Each next() consumes one slot, so adding, dropping or
// moving a call shifts every later value; encodeWithCoder() must change in step. What a missing
// value means is decided slot by slot: the present helpers keep the default, setOr() stores a
// substitute, and the direct storeValue() calls overwrite in either case.
QMBlogPlugin::QMBlogPlugin(platform::KeyedUnarchiver &coder) : QMBlogPlugin()
{
    platform::MainThread::invokeAndWait([&] {
        // Stays true from before the first store until after the last, so new reads belong between
        // this line and the one that clears it.
        m_initialising = true;
        // A stream that ends early reads the rest as none.
        const auto next = [&]() -> QVariant { return coder.containsSequentialValue() ? coder.decodeObject() : QVariant(); };
        // Stores the value in the kind it was archived with; the two variants below convert it to
        // text or to a flag first.
        const auto present = [&](const QVariant &value, const char *setting) {
            if (value.isValid())
                storeValue(QLatin1String(setting), value);
        };
        const auto presentText = [&](const QVariant &value, const char *setting) {
            if (value.isValid())
                storeValue(QLatin1String(setting), value.toString());
        };
        const auto presentFlag = [&](const QVariant &value, const char *setting) {
            if (value.isValid())
                storeValue(QLatin1String(setting), flagValue(value));
        };
        const auto setOr = [&](const QVariant &value, const char *setting, const QVariant &none) {
            storeValue(QLatin1String(setting), value.isValid() ? value : none);
        };

        // The posts come first in the stream but are only held here. They are built further down,
        // once the categories are in the model, since each post is made with this plugin as its
        // owner.
        const QVariant posts = next();
        // No value at all is accepted and gives a blog without posts; a value of any other kind
        // than a list fails the whole read.
        if (posts.isValid() && posts.metaType().id() != QMetaType::QVariantList)
            coder.failWithReason(QStringLiteral("the blog's posts are not an array"));
        presentText(next(), "rssHomepage");
        presentText(next(), "rssDescription");
        presentText(next(), "rssCreator");
        presentText(next(), "rssCopyright");
        presentText(next(), "rssLanguage");
        if (const QVariant ID = next(); ID.isValid())
            storeValue(str("lastID"), ID.toLongLong());
        // Fills dateSeperator1 to dateSeperator4. The spelling is the stored key, which
        // encodeWithCoder() uses too, so both must agree. The temporary Latin-1 bytes live until
        // the call ends, which is long enough for the helper.
        for (int n = 1; n <= 4; ++n)
            presentText(next(), QStringLiteral("dateSeperator%1").arg(n).toLatin1().constData());
        for (int n = 1; n <= 4; ++n)
            presentText(next(), QStringLiteral("dateModifier%1").arg(n).toLatin1().constData());
        present(next(), "localizeDate");
        // Uses the strict rule instead of presentFlag(): an archived text "true" turns comments
        // off here.
        if (const QVariant on = next(); on.isValid())
            storeValue(str("enableComments"), exactOneFlag(on));
        presentText(next(), "commentsUserName");
        presentFlag(next(), "archivePostsEnabled");
        presentFlag(next(), "archivePostsShowGaps");
        // The archive period is in the stream twice: as a word here, and as a number further on
        // that is read later.
        if (const QVariant word = next(); word.isValid())
            setArchivePostsPeriodString(word.toString());
        if (const QVariant on = next(); on.isValid())
            storeValue(str("enableRSS"), exactOneFlag(on));
        presentText(next(), "rssTitle");
        // The value is ignored but its slot, the 24th, still has to be consumed, or
        // rssFeedLinkName would receive it.
        next();  // podcasting is always on
        storeValue(str("enablePodcasting"), true);
        // Validity is checked before the conversion because toString() on a missing value would
        // give a valid, empty text, and setOr() would then not use the localized name.
        const QVariant feedLink = next();
        setOr(feedLink.isValid() ? QVariant(feedLink.toString()) : QVariant(), "rssFeedLinkName", localized(str("RSSFeedLinkName")));
        const QVariant commentsLink = next();
        setOr(commentsLink.isValid() ? QVariant(commentsLink.toString()) : QVariant(), "rssCommentsLinkName",
              localized(str("RSSCommentLinkName")));
        storeValue(str("showAtLeastPosts"), flagValue(next()));
        // A missing limit converts to 0.
        storeValue(str("showPostLimit"), next().toLongLong());
        // A missing name is stored as no value, which keeps it distinct from a name that is
        // present but empty.
        const QVariant feedName = next();
        storeValue(str("rssCustomFeedFilename"), feedName.isValid() ? QVariant(feedName.toString()) : QVariant());
        if (const QVariant tags = next(); tags.isValid()) {
            QList<QMBlogCustomTag> custom;
            // Elements that do not convert to a custom tag are dropped, and the rest keep their
            // order.
            for (const QVariant &tag : tags.toList())
                if (auto object = platform::objectFromVariant<QMBlogCustomTag>(tag))
                    custom.append(*object);
            m_model.update([&](QMBlogModel &model) { model.settings.channelCustomTags = custom; });
        }
        if (const QVariant stored = next(); stored.isValid()) {
            QList<QMBlogCategoryPtr> categories;
            // Each category is made with the list of those already read, so the archived order
            // matters to categoryWithDictionary().
            for (const QVariant &category : stored.toList())
                categories.append(QMBlogCategory::categoryWithDictionary(category.toMap(), this, categories));
            for (const QMBlogCategoryPtr &category : categories)
                observeCategory(category);
            m_model.update([&](QMBlogModel &model) { model.categories = categories; });
        }
        QList<QMBlogEntryPtr> made;
        const QVariantList dictionaries = posts.toList();
        // One unreadable post does not stop the others: it is noted in m_skipped with its position
        // counted from 1. If the third element is a text, the note reads "post 3: not a
        // dictionary"; a dictionary with a bad value names the key instead.
        for (qsizetype i = 0; i < dictionaries.size(); ++i) {
            QString badKey;
            QMBlogEntryPtr post = dictionaries.at(i).metaType().id() == QMetaType::QVariantMap
                                      ? QMBlogEntry::blogEntryWithDictionary(dictionaries.at(i).toMap(), this, &badKey)
                                      : nullptr;
            if (post)
                made.append(post);
            else
                m_skipped.append(QStringLiteral("post %1: %2").arg(i + 1).arg(
                    badKey.isEmpty() ? QStringLiteral("not a dictionary") : QStringLiteral("value for key \"%1\" of the wrong kind").arg(badKey)));
        }
        m_model.update([&](QMBlogModel &model) { model.posts = made; });

        presentText(next(), "categorySeparator");
        storeValue(str("summarizeEntryRSS"), flagValue(next()));
        // A missing count becomes 1, not the 0 that a plain conversion would give.
        const QVariant count = next();
        storeValue(str("summarizeEntryRSSCount"), count.isValid() ? count.toLongLong() : qint64(1));
        // Missing means on here, unlike for most flags, so the validity check has to come before
        // flagValue().
        const QVariant categoriesOn = next();
        storeValue(str("categoryPostsEnabled"), categoriesOn.isValid() ? flagValue(categoriesOn) : true);
        const QVariant iTunesOn = next();
        // Only a boolean, a number or a text can switch the tags on. A list, a dictionary or a
        // missing value gives off without reaching flagValue().
        const bool answersBool = iTunesOn.metaType().id() == QMetaType::Bool || iTunesOn.metaType().id() == QMetaType::LongLong
                              || iTunesOn.metaType().id() == QMetaType::Double || iTunesOn.metaType().id() == QMetaType::QString;
        storeValue(str("enableCustomiTunesTags"), answersBool && flagValue(iTunesOn));
        if (auto tags = platform::objectFromVariant<QMBlogCustomiTunesTags>(next()))
            m_model.update([&](QMBlogModel &model) { model.settings.channelCustomiTunesTags = *tags; });
        // Runs in the middle of the read: posts, categories and the settings above are in place,
        // while those below still have their defaults. Moving it changes what it sees.
        runRepairs();

        presentFlag(next(), "generatePermalinkPages");
        presentFlag(next(), "generateRssEntriesForMainPageOnly");
        presentFlag(next(), "enablePing");
        // A value that is present but not a list converts to an empty one and replaces the default
        // sites.
        if (const QVariant sites = next(); sites.isValid())
            storeValue(str("pingSettings"), sites.toList());
        presentText(next(), "permalinkLinkName");
        presentFlag(next(), "showCategoryPostCounts");
        presentText(next(), "readMoreLinkName");
        presentFlag(next(), "prependSummaryToPost");
        // Another flag whose absence means on.
        const QVariant smileys = next();
        storeValue(str("enableSmileys"), smileys.isValid() ? flagValue(smileys) : true);
        if (const QVariant period = next(); period.isValid())
            storeValue(str("archivePostsPeriod"), period.toLongLong());
        presentFlag(next(), "tagsEnabled");
        presentFlag(next(), "tagCloudEnabled");
        presentFlag(next(), "showPostCountsForTags");
        presentText(next(), "tagsTitle");
        presentText(next(), "tagsSeparator");
        presentText(next(), "categoryTitle");
        presentFlag(next(), "enableCommentsInline");
        // Checked only now that all four modifiers are stored. A single one unknown to m_dates is
        // enough: with 1 to 3 known and 4 not, setDefaultDateModifiers() is called.
        bool partsKnown = true;
        for (int n = 1; n <= 4; ++n)
            partsKnown = partsKnown && m_dates.contains(dateModifier(n));
        if (!partsKnown)
            setDefaultDateModifiers();

        // A missing or unreadable date falls back to the current time. The last build date is then
        // set from the saved one, so both start out equal.
        const QDateTime built = next().toDateTime();
        setLastSavedBuildDate(built.isValid() ? built : QDateTime::currentDateTime());
        setLastBuildDate(lastSavedBuildDate());
        const QVariant feedURL = next();
        storeValue(str("rssCustomFeedURL"), feedURL.isValid() ? QVariant(feedURL.toString()) : QVariant());
        storeValue(str("enableCustomRSSURL"), flagValue(next()));
        storeValue(str("usePHPForSidebarContent"), flagValue(next()));
        const QVariant separator = next();
        storeValue(str("commentSeparator"), separator.isValid() ? separator.toString() : localized(str("DefaultCommentSeparator")));
        m_initialising = false;
    });
}

// Writes the 59 values in exactly the order the constructor above reads them. The stream holds no
// keys, so a slot out of place would be read as another setting without any error.
void QMBlogPlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // Posts, tags, categories and everything read through value() come from this one snapshot, so
    // they belong to the same state of the blog.
    const QMBlogModel model = m_model.snapshot();
    const QVariantMap &values = model.settings.values;
    const auto value = [&](const char *setting) { return values.value(QLatin1String(setting)); };
    // Also called for a setting that has no value: the invalid QVariant takes up the slot, and the
    // reader's isValid() checks treat an empty slot as missing.
    const auto put = [&](const QVariant &stored) { coder.encodeObject(stored); };

    QVariantList posts;
    for (const QMBlogEntryPtr &post : model.posts)
        posts.append(post->dictionaryForEncoding());
    put(posts);
    put(value("rssHomepage"));
    put(value("rssDescription"));
    put(value("rssCreator"));
    put(value("rssCopyright"));
    put(value("rssLanguage"));
    put(value("lastID"));
    for (int n = 1; n <= 4; ++n)
        put(values.value(QStringLiteral("dateSeperator%1").arg(n)));
    for (int n = 1; n <= 4; ++n)
        put(values.value(QStringLiteral("dateModifier%1").arg(n)));
    put(value("localizeDate"));
    put(flag(str("enableComments")));
    put(value("commentsUserName"));
    put(flag(str("archivePostsEnabled")));
    put(flag(str("archivePostsShowGaps")));
    put(archivePostsPeriodString());
    put(flag(str("enableRSS")));
    put(value("rssTitle"));
    // Fills the podcasting slot, whose content the reader discards.
    put(true);
    put(orEmpty(rssFeedLinkName()));
    put(orEmpty(rssCommentsLinkName()));
    put(flag(str("showAtLeastPosts")));
    put(showPostLimit());
    put(rssCustomFeedFilename());
    QVariantList custom;
    // variantFromObject() is given a shared object, so each tag is copied into one;
    // objectFromVariant() reverses this on reading.
    for (const QMBlogCustomTag &tag : model.settings.channelCustomTags)
        custom.append(platform::variantFromObject(std::make_shared<QMBlogCustomTag>(tag)));
    put(custom);
    QVariantList categories;
    for (const QMBlogCategoryPtr &category : model.categories)
        categories.append(category->dictionaryForEncoding());
    put(categories);
    put(orEmpty(categorySeparator()));
    put(flag(str("summarizeEntryRSS")));
    put(summarizeEntryRSSCount());
    put(flag(str("categoryPostsEnabled")));
    put(flag(str("enableCustomiTunesTags")));
    put(platform::variantFromObject(std::make_shared<QMBlogCustomiTunesTags>(model.settings.channelCustomiTunesTags)));
    put(flag(str("generatePermalinkPages")));
    put(flag(str("generateRssEntriesForMainPageOnly")));
    put(flag(str("enablePing")));
    put(value("pingSettings"));
    put(permalinkLinkName());
    put(flag(str("showCategoryPostCounts")));
    put(readMoreLinkName());
    put(flag(str("prependSummaryToPost")));
    put(flag(str("enableSmileys")));
    put(archivePostsPeriod());
    put(flag(str("tagsEnabled")));
    put(flag(str("tagCloudEnabled")));
    put(flag(str("showPostCountsForTags")));
    put(value("tagsTitle"));
    put(value("tagsSeparator"));
    put(value("categoryTitle"));
    put(flag(str("enableCommentsInline")));
    // The reader takes this slot as the last saved build date and derives the last build date from
    // it.
    put(value("lastBuildDate"));
    put(rssCustomFeedURL());
    put(flag(str("enableCustomRSSURL")));
    put(flag(str("usePHPForSidebarContent")));
    put(orEmpty(commentSeparator()));
}
