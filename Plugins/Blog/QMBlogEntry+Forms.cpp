// A post's stored forms: the dictionary of old archives and copies, and the
// post dictionary of the blog's sandwich.

#include "QMBlogEntry.h"

#include "QMBlogPlugin.h"

#include "FHExtensions.h"
#include "FHTemporaryFilenames.h"
#include "QMStoredClassName.h"

#include "Platform/FileWrapper.h"
#include "Platform/Log.h"

#include <QFile>

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

// Accepts 64-bit integers, doubles and booleans only. A plain int fails, so numbers written into
// the dictionary have to be qint64.
bool isNumber(const QVariant &value)
{
    const int type = value.metaType().id();
    return type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Bool;
}

// Maps the class names of the table in blogEntryWithDictionary to what a QVariant holds. Array
// names with and without "Mutable" mean the same list type. A name without a case of its own must
// match the stored class name exactly.
bool isA(const QVariant &value, const char *expected)
{
    const QString name = QString::fromLatin1(expected);
    if (name == str("NSNumber"))
        return isNumber(value);
    if (name == str("NSArray") || name == str("NSMutableArray"))
        return value.metaType().id() == QMetaType::QVariantList;
    if (name == str("NSMutableDictionary"))
        return value.metaType().id() == QMetaType::QVariantMap;
    return QMStoredClassName(value) == name;
}

// A styled text from an HTML package carried as a folder wrapper; none when it
// cannot be written out or read.
QMStyledTextPtr packageText(const platform::FileWrapper &wrapper)
{
    const FHOptionalString folder = TemporaryFilenames::temporaryDirectory();
    if (!wrapper.isDirectory() || !folder)
        return nullptr;
    const QString path = *folder + QStringLiteral("/Body.htmld");
    // A true result means that writing failed. The caller then keeps whatever text it already had.
    if (wrapper.writeToPath(path))
        return nullptr;
    platform::Error error;
    return QMStyledText::thawFromPath(path, &error);
}

// An empty styled string: no backing file until text is set.
QMStyledTextPtr emptyText() { return std::make_shared<QMStyledText>(); }

// An empty path is normal and gives an empty text, while a file that cannot be read gives null and
// a warning. The caller uses this difference to decide whether to remember the path.
QMStyledTextPtr thawedText(const QString &path)
{
    if (path.isEmpty())
        return emptyText();
    platform::Error error;
    QMStyledTextPtr text = QMStyledText::thawFromPath(path, &error);
    if (!text)
        platform::warning(QStringLiteral("The blog post's text %1 cannot be read: %2").arg(path, error.toString()));
    return text;
}

}  // namespace

// ---- dictionary form --------------------------------------------------------------------

QMBlogEntryPtr QMBlogEntry::blogEntryWithDictionary(const QVariantMap &given, QMBlogPlugin *plugin, QString *badKey)
{
    // Worked on as a copy, because a styled title is replaced by its plain text before the types
    // are checked.
    QVariantMap dictionary = given;
    auto post = blogEntryWithBlogPlugin(plugin);
    // Collected apart from the post and put in as a whole further down, so a dictionary that is
    // refused leaves nothing half set and the plugin hears nothing of it.
    QMBlogEntryState state;
    // A present value of another kind: the log line and no post.
    auto check = [&](const QString &key, const char *expected) {
        // A missing key passes, so no key is required. Only a value that is present with the wrong
        // type refuses the dictionary.
        const QVariant value = dictionary.value(key);
        if (!value.isValid() || isA(value, expected))
            return true;
        platform::log(QStringLiteral("Dictionary has incorrect type for key %1 (type is %2, should be %3): %4 (%5)")
                          .arg(key, QMStoredClassName(value), QLatin1String(expected), dictionary.value(str("title")).toString(),
                               dictionary.value(str("date")).toDateTime().toString(Qt::ISODate)));
        if (badKey)
            *badKey = key;
        return false;
    };
    const QVariant title = dictionary.value(str("title"));
    // Has to come before the type check: the table asks for a plain string, so a styled title
    // would otherwise refuse the whole post.
    if (title.metaType() == QMetaType::fromType<platform::AttributedString>()) {
        const QString plain = title.value<platform::AttributedString>().string();
        const QVariant body = dictionary.value(str("entry"));
        platform::log(QStringLiteral("Coverting title (%1, %2) from NSAttributedString to NSString: %3")
                          .arg(plain, dictionary.value(str("date")).toDateTime().toString(Qt::ISODate),
                               body.metaType() == QMetaType::fromType<platform::AttributedString>()
                                   ? body.value<platform::AttributedString>().string()
                                   : QString()));
        dictionary.insert(str("title"), plain);
    }
    // The order matters only for errors: checking stops at the first wrong type, and that key is
    // the one logged and returned in badKey.
    static const QList<std::pair<const char *, const char *>> kinds{
        {"title", "NSString"},
        {"entry", "NSAttributedString"},
        {"entrySummary", "NSAttributedString"},
        {"entryPackage", "NSFileWrapper"},
        {"entrySummaryPackage", "NSFileWrapper"},
        {"date", "NSDate"},
        {"status", "NSNumber"},
        {"id", "NSNumber"},
        {"guid", "NSString"},
        {"summarizeRSSEntry", "NSNumber"},
        {"summarizeRSSSentenceCount", "NSNumber"},
        {"categoryIndex", "NSNumber"},
        {"overridePermalinkName", "NSNumber"},
        {"overridePermalinkNameText", "NSString"},
        {"podcast", "NSString"},
        {"customTags", "NSMutableArray"},
        {"itunesTags", "QMBlogCustomiTunesTags"},
        {"podcastReference", "QMFileReference"},
        {"podcastOverride", "NSMutableDictionary"},
        {"categoryIDs", "NSArray"},
        {"tags", "NSArray"},
        {"tagsDictionary", "NSArray"},
    };
    for (const auto &[key, kind] : kinds)
        if (!check(QLatin1String(key), kind))
            return nullptr;

    auto has = [&](const char *key) { return dictionary.contains(QLatin1String(key)) && dictionary.value(QLatin1String(key)).isValid(); };
    auto value = [&](const char *key) { return dictionary.value(QLatin1String(key)); };
    if (has("title"))
        state.title = value("title").toString();
    if (has("entry"))
        state.entry = QMStyledText::styledTextWithAttributedString(value("entry").value<platform::AttributedString>());
    // Read after "entry", so a package wins when both are present. If it cannot be unpacked, the
    // text from "entry" stays.
    if (has("entryPackage"))
        if (QMStyledTextPtr text = packageText(value("entryPackage").value<platform::FileWrapper>()))
            state.entry = text;
    if (has("entrySummary"))
        state.entrySummary = QMStyledText::styledTextWithAttributedString(value("entrySummary").value<platform::AttributedString>());
    if (has("entrySummaryPackage"))
        if (QMStyledTextPtr text = packageText(value("entrySummaryPackage").value<platform::FileWrapper>()))
            state.entrySummary = text;
    if (has("date"))
        state.date = CalendarDateWithDate::calendarDateWithDate(value("date").toDateTime());
    // Stored inverted: 0 (or nothing) is a published post.
    state.status = value("status").toLongLong() == 0 ? 1 : 0;
    // A missing number reads as 0, here and for the sentence count.
    state.ID = qint32(value("id").toLongLong());
    if (has("guid"))
        state.GUID = value("guid").toString();
    state.summarizeRSSEntry = QMBlogPlugin::flagValue(value("summarizeRSSEntry"));
    state.summarizeRSSSentenceCount = qint32(value("summarizeRSSSentenceCount").toLongLong());
    state.overridePermalinkName = QMBlogPlugin::flagValue(value("overridePermalinkName"));
    if (has("overridePermalinkNameText"))
        state.overridePermalinkNameText = value("overridePermalinkNameText").toString();
    if (has("podcast"))
        state.podcast = value("podcast").toString();
    if (has("customTags")) {
        // An element that is not a custom tag is skipped and the others are kept.
        for (const QVariant &element : value("customTags").toList())
            if (auto tag = platform::objectFromVariant<QMBlogCustomTag>(element))
                state.customTags.append(*tag);
    }
    // No test for the key is needed: when nothing can be converted, the tags stay unset.
    if (auto tags = platform::objectFromVariant<QMBlogCustomiTunesTags>(value("itunesTags")))
        state.itunesTags = *tags;
    if (has("podcastReference"))
        state.podcastReference = value("podcastReference").value<QMFileReference>();
    if (has("podcastOverride"))
        state.podcastOverride = value("podcastOverride").toMap();
    // Must come before the category and tag setters below. They change the state the post already
    // holds, and a later setState would wipe out what they stored.
    post->setState(std::make_shared<QMBlogEntryState>(state));
    // A missing index reads as 0 and so picks the blog's first category. An index beyond the
    // blog's list is ignored by the setter.
    post->setCategoryIndex(value("categoryIndex").toLongLong());
    // One ID is taken from the position above, in the reading blog.
    const QVariantList IDs = value("categoryIDs").toList();
    // Two or more IDs, such as 4 and 9, replace the category chosen by position. A list with only
    // 4 is passed over, so the post gets the category at the stored position even if it has
    // another ID in this blog.
    if (IDs.size() >= 2) {
        QList<qint32> list;
        for (const QVariant &ID : IDs)
            list.append(qint32(ID.toLongLong()));
        post->setCategoryIDs(list);
    }
    if (has("tags")) {
        QList<QMBlogTag> tags;
        for (const QVariant &element : value("tags").toList())
            if (auto tag = platform::objectFromVariant<QMBlogTag>(element))
                tags.append(*tag);
        // Goes through the setter, not the state, so that the plugin hears of the tags.
        post->setTags(tags);
    }
    if (has("tagsDictionary")) {
        // With both keys present this one wins. Clearing first makes setTags take the tags read
        // above back out of the plugin, and those added below are then all reported as new.
        post->setTags({});
        QList<QMBlogTag> tags;
        for (const QVariant &element : value("tagsDictionary").toList())
            tags.append(QMBlogTag::tagWithDictionary(element.toMap()));
        post->setTags(tags);
    }
    return post;
}

// Writes the form that blogEntryWithDictionary reads, for archives and for mutableCopy. A key
// added or changed here needs the matching change there, including its entry in the type table.
QVariantMap QMBlogEntry::dictionaryForEncoding() const
{
    // Must be asked for before the snapshot is taken. If the post has no GUID yet, this call makes
    // one and installs a new state, and an earlier snapshot would not show it.
    const QString guid = GUID();
    // The fields below come from this one snapshot, so a setter running meanwhile cannot mix old
    // and new values. categoryIndex() is the exception, as it asks the post itself.
    const QMBlogEntryStatePtr s = state();
    QVariantMap dictionary;
    if (s->title)
        dictionary.insert(str("title"), *s->title);
    // A text held as an HTML package travels as its folder, under our own key.
    const auto putText = [&](const QMStyledTextPtr &text, const char *key, const char *packageKey) {
        if (!text)
            return;
        if (text->isHTMLPackage()) {
            if (std::optional<platform::FileWrapper> folder = platform::FileWrapper::fromPath(text->path()))
                dictionary.insert(QLatin1String(packageKey), QVariant::fromValue(*folder));
        } else if (text->isAttributedString()) {
            dictionary.insert(QLatin1String(key), QVariant::fromValue(text->attributedString()));
        }
    };
    putText(s->entry, "entry", "entryPackage");
    putText(s->entrySummary, "entrySummary", "entrySummaryPackage");
    if (s->date)
        dictionary.insert(str("date"), *s->date);
    // The reverse of the reader's rule: 1 is written as 0 and read as 1, and 0 is written as 1 and
    // read as 0. Any other status is written as 0 too, so a 2 would come back as 1.
    dictionary.insert(str("status"), qint64(s->status == 0 ? 1 : 0));
    // The casts to qint64 are needed: the reader's type check accepts 64-bit integers but not a
    // plain int, and one wrong number refuses the whole post.
    dictionary.insert(str("id"), qint64(s->ID));
    dictionary.insert(str("guid"), guid);
    dictionary.insert(str("summarizeRSSEntry"), s->summarizeRSSEntry);
    dictionary.insert(str("summarizeRSSSentenceCount"), qint64(s->summarizeRSSSentenceCount));
    // The position in the blog's list, from which the reader takes the category when there are
    // fewer than two IDs.
    dictionary.insert(str("categoryIndex"), qint64(categoryIndex()));
    dictionary.insert(str("overridePermalinkName"), s->overridePermalinkName);
    if (s->overridePermalinkNameText)
        dictionary.insert(str("overridePermalinkNameText"), *s->overridePermalinkNameText);
    if (s->podcast)
        dictionary.insert(str("podcast"), *s->podcast);
    QVariantList custom;
    for (const QMBlogCustomTag &tag : s->customTags)
        custom.append(platform::variantFromObject(std::make_shared<QMBlogCustomTag>(tag)));
    // Written even when the list is empty, unlike the optional fields around it.
    dictionary.insert(str("customTags"), custom);
    if (s->itunesTags)
        dictionary.insert(str("itunesTags"), platform::variantFromObject(std::make_shared<QMBlogCustomiTunesTags>(*s->itunesTags)));
    if (s->podcastReference)
        dictionary.insert(str("podcastReference"), QVariant::fromValue(*s->podcastReference));
    if (!s->podcastOverride.isEmpty())
        dictionary.insert(str("podcastOverride"), s->podcastOverride);
    // Unset IDs leave the key out, while an empty list is written as an empty list.
    if (s->categoryIDs) {
        QVariantList IDs;
        for (qint32 ID : *s->categoryIDs)
            IDs.append(qint64(ID));
        dictionary.insert(str("categoryIDs"), IDs);
    }
    QVariantList tags;
    for (const QMBlogTag &tag : s->tags.value_or(QList<QMBlogTag>()))
        tags.append(tag.dictionaryForEncoding());
    // Tags go out under this key only. "tags", which the reader also understands, is not written
    // here.
    dictionary.insert(str("tagsDictionary"), tags);
    return dictionary;
}

// Copies by writing the dictionary and reading it back, so the copy keeps the GUID. Reading runs
// the tag setter, so the same plugin gets addTag for the copy's tags. Paths of stored text files
// are not in the dictionary and do not carry over. The result is null if the reader refuses the
// dictionary.
QMBlogEntryPtr QMBlogEntry::mutableCopy() const
{
    return blogEntryWithDictionary(dictionaryForEncoding(), m_plugin);
}

void QMBlogEntry::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeObject(QVariant(dictionaryForEncoding()));
}

// ---- sandwich form ----------------------------------------------------------------------

QVariantMap QMBlogEntry::vavaruvoDictionary(const QMBlogEntryState &s)
{
    // Works on a given state and not on the post, so a save can pass a snapshot while the post
    // goes on changing. Texts and the podcast image are not included: createWithVavaruvoDictionary
    // takes them as files of their own.
    QVariantMap dictionary;
    if (s.title)
        dictionary.insert(str("Title"), *s.title);
    if (s.date)
        dictionary.insert(str("Posted"), *s.date);
    // Stored as it is, not inverted like "status" in the dictionary form. The two forms must not
    // be mixed up.
    dictionary.insert(str("PublishStatus"), qint64(s.status));
    dictionary.insert(str("ID"), qint64(s.ID));
    // Only a GUID that already exists is written, since a state cannot make one. For a post to
    // keep its GUID, GUID() has to be called before the snapshot is taken.
    if (s.GUID)
        dictionary.insert(str("GUID"), *s.GUID);
    // The key does two jobs: its presence means that summarizing is on, its value is the count. A
    // count of 0 is therefore still written, and the count is not kept while summarizing is off.
    if (s.summarizeRSSEntry)
        dictionary.insert(str("SummariseRSSSentenceCount"), qint64(s.summarizeRSSSentenceCount));
    if (s.categoryIDs && !s.categoryIDs->isEmpty()) {
        QVariantList IDs;
        for (qint32 ID : *s.categoryIDs)
            IDs.append(qint64(ID));
        dictionary.insert(str("CategoryIDs"), IDs);
    }
    // Presence is the switch here as well. With the override on but no text set, an empty text is
    // written so that the switch survives. With it off, the text is not saved.
    if (s.overridePermalinkName)
        dictionary.insert(str("CustomPermalinkFilename"), s.overridePermalinkNameText.value_or(QString(QLatin1String(""))));
    if (s.podcast)
        dictionary.insert(str("PodcastFilename"), *s.podcast);
    if (s.podcastReference)
        dictionary.insert(str("PodcastReference"), s.podcastReference->propertyList());
    if (!s.podcastOverride.isEmpty())
        dictionary.insert(str("PodcastOverride"), s.podcastOverride);
    // propertyList answers nothing when the texts are empty, no duration is set and both flags are
    // off. The key is then left out even if there is an image, which the reader makes up for.
    if (s.itunesTags)
        if (std::optional<QVariantMap> list = s.itunesTags->propertyList())
            dictionary.insert(str("ITunesCustomTags"), *list);
    if (s.tags && !s.tags->isEmpty()) {
        QVariantList names;
        // Only the names are stored, and the reader builds the tags from them again.
        for (const QMBlogTag &tag : *s.tags)
            names.append(tag.tagName());
        dictionary.insert(str("Tags"), names);
    }
    if (!s.customTags.isEmpty()) {
        QVariantList custom;
        for (const QMBlogCustomTag &tag : s.customTags)
            custom.append(tag.propertyList());
        dictionary.insert(str("CustomTags"), custom);
    }
    return dictionary;
}

// Rebuilds a post from its dictionary and the files next to it. An empty file name means that
// there is no such file. Text and image files that cannot be read are logged and the post is still
// made, so the result is never null.
QMBlogEntryPtr QMBlogEntry::createWithVavaruvoDictionary(const QVariantMap &dictionary, const QString &bodyFilename,
                                                         const QString &summaryFilename, QMBlogPlugin *plugin,
                                                         const QString &iTunesImageFilename)
{
    auto post = blogEntryWithBlogPlugin(plugin);
    QMBlogEntryState state;
    state.entry = thawedText(bodyFilename);
    // The path is remembered only when the text was really read from it. An empty text made for an
    // empty path has no file behind it.
    if (state.entry && !bodyFilename.isEmpty())
        state.storedBodyPath = bodyFilename;
    state.entrySummary = thawedText(summaryFilename);
    if (state.entrySummary && !summaryFilename.isEmpty())
        state.storedSummaryPath = summaryFilename;
    auto has = [&](const char *key) { return dictionary.contains(QLatin1String(key)); };
    auto value = [&](const char *key) { return dictionary.value(QLatin1String(key)); };
    if (has("Title"))
        state.title = value("Title").toString();
    // A missing or unreadable date leaves the post without one.
    if (value("Posted").toDateTime().isValid())
        state.date = CalendarDateWithDate::calendarDateWithDate(value("Posted").toDateTime());
    state.status = qint32(value("PublishStatus").toLongLong());
    state.ID = qint32(value("ID").toLongLong());
    if (has("GUID"))
        state.GUID = value("GUID").toString();
    // The counterpart of the writer's rule: the presence of the key turns summarizing on, whatever
    // the count is.
    if (has("SummariseRSSSentenceCount")) {
        state.summarizeRSSSentenceCount = qint32(value("SummariseRSSSentenceCount").toLongLong());
        state.summarizeRSSEntry = true;
    }
    if (has("CategoryIDs")) {
        QList<qint32> IDs;
        for (const QVariant &ID : value("CategoryIDs").toList())
            IDs.append(qint32(ID.toLongLong()));
        // Set directly, since the state is not in the post yet, so the duplicates that
        // setCategoryIDs would drop are dropped here. IDs are not checked against the blog;
        // categories() skips unknown ones later.
        state.categoryIDs = QMBlogArray::arrayWithoutDuplicateElements(IDs);
    }
    // An empty text still turns the override on, as the writer stores one when no text was set.
    if (has("CustomPermalinkFilename")) {
        state.overridePermalinkNameText = value("CustomPermalinkFilename").toString();
        state.overridePermalinkName = true;
    }
    QByteArray image;
    if (!iTunesImageFilename.isEmpty()) {
        QFile file(iTunesImageFilename);
        // A failure here costs only the image: the warning is logged and the other podcast tags
        // are still read.
        if (file.open(QIODevice::ReadOnly))
            image = file.readAll();
        else
            platform::warning(QStringLiteral("The blog post's podcast image %1 cannot be read: %2")
                                  .arg(iTunesImageFilename, file.errorString()));
    }
    // The image file alone is enough. Tags that hold nothing but an image write no property list,
    // so testing only for the key would lose the image on loading.
    if (has("ITunesCustomTags") || !iTunesImageFilename.isEmpty())
        state.itunesTags = QMBlogCustomiTunesTags::iTunesTagsWithPropertyList(value("ITunesCustomTags"), image);
    if (has("PodcastFilename"))
        state.podcast = value("PodcastFilename").toString();
    // A reference that cannot be rebuilt is left unset, and the plain path in podcast is not
    // affected.
    if (has("PodcastReference"))
        if (std::optional<QMFileReference> reference = QMFileReference::referenceWithDictionary(value("PodcastReference").toMap()))
            state.podcastReference = *reference;
    if (has("PodcastOverride"))
        state.podcastOverride = value("PodcastOverride").toMap();
    // An element that is not a dictionary becomes an empty tag instead of being skipped, so the
    // number of tags stays the same.
    for (const QVariant &tag : value("CustomTags").toList())
        state.customTags.append(QMBlogCustomTag::customTagWithPropertyList(tag));
    // Put in place before the tags, because setTags works on the state the post holds and setState
    // would overwrite its result.
    post->setState(std::make_shared<QMBlogEntryState>(state));
    if (has("Tags")) {
        QList<QMBlogTag> tags;
        for (const QVariant &name : value("Tags").toList())
            tags.append(QMBlogTag(name.toString()));
        // The post has no tags at this point, so setTags reports each different tag to the plugin
        // as new.
        post->setTags(tags);
    }
    return post;
}
