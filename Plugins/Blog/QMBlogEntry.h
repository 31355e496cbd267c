#pragma once
// One post of a blog: title, body and summary as styled text, date, draft or
// published, its number and GUID, categories by ID, tags, podcast and feed
// options. A post belongs to one QMBlogPlugin, which it refers to without owning
// it and through which it announces its changes.
//
// Its fields are one immutable state, replaced whole by every setter under the
// post's lock: a save or export reads the state as it was (state()), on any
// thread, while the editor goes on changing the post. Styled texts are shared,
// never copied, between states. Setters run on the main thread.

#include "QMBlogCategory.h"
#include "QMBlogCustomTags.h"

#include "QMFileReference.h"
#include "QMStyledText.h"

#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

class QMBlogPlugin;
class QMBlogEntry;
using QMBlogEntryPtr = std::shared_ptr<QMBlogEntry>;

struct QMBlogEntryState {
    std::optional<QString> title;
    QMStyledTextPtr entry;
    QMStyledTextPtr entrySummary;
    // The stored file a body or summary was read from, while that text is unchanged
    // (a save links it instead of freezing the text again).
    QString storedBodyPath;
    QString storedSummaryPath;
    std::optional<QDateTime> date;
    qint32 status = 0;  // 0 draft, 1 published
    qint32 ID = 0;
    std::optional<QString> GUID;
    bool summarizeRSSEntry = false;
    qint32 summarizeRSSSentenceCount = 0;
    bool overridePermalinkName = false;
    std::optional<QString> overridePermalinkNameText;
    std::optional<QList<qint32>> categoryIDs;
    std::optional<QList<QMBlogTag>> tags;
    std::optional<QString> podcast;
    QList<QMBlogCustomTag> customTags;
    std::optional<QMBlogCustomiTunesTags> itunesTags;
    std::optional<QMFileReference> podcastReference;
    QVariantMap podcastOverride;  // {"override", "url", "size", "type"}
    std::optional<QStringList> movableTypeCategoryNames;

    bool operator==(const QMBlogEntryState &) const = default;
};
using QMBlogEntryStatePtr = std::shared_ptr<const QMBlogEntryState>;

// The podcast override dictionary's fields.
namespace QMBlogPodcastOverride {
bool override(const QVariantMap &dictionary);
QString url(const QVariantMap &dictionary);
quint64 size(const QVariantMap &dictionary);
QString mimetype(const QVariantMap &dictionary);
}  // namespace QMBlogPodcastOverride

class QMBlogEntry : public platform::Archivable {
public:
    static constexpr qint32 kNotFound = 2147483647;
    static inline const QString kArchiveClassName = QStringLiteral("QMBlogEntry");
    // Our keys of the dictionary form: a body or summary held as an HTML package,
    // as a folder file wrapper (older readers ignore them).
    static inline const QString kEntryPackageKey = QStringLiteral("entryPackage");
    static inline const QString kEntrySummaryPackageKey = QStringLiteral("entrySummaryPackage");

    explicit QMBlogEntry(QMBlogPlugin *plugin);
    static QMBlogEntryPtr blogEntryWithBlogPlugin(QMBlogPlugin *plugin);

    // The dictionary form. None, with the log line naming the key, when a value is
    // of the wrong kind; `badKey` then names it.
    static QMBlogEntryPtr blogEntryWithDictionary(const QVariantMap &dictionary, QMBlogPlugin *plugin,
                                                  QString *badKey = nullptr);
    QVariantMap dictionaryForEncoding() const;
    // A new post of the same plug-in from the dictionary form.
    QMBlogEntryPtr mutableCopy() const;

    // The sandwich form.
    static QVariantMap vavaruvoDictionary(const QMBlogEntryState &state);
    static QMBlogEntryPtr createWithVavaruvoDictionary(const QVariantMap &dictionary, const QString &bodyFilename,
                                                       const QString &summaryFilename, QMBlogPlugin *plugin,
                                                       const QString &iTunesImageFilename);

    QMBlogEntryStatePtr state() const;
    // Replaces the state whole, announcing nothing (readers, undo).
    void setState(const QMBlogEntryStatePtr &state);
    QMBlogPlugin *blogPlugin() const { return m_plugin; }

    // ---- plain accessors
    qint32 status() const { return state()->status; }
    void setStatus(qint32 status);
    qint32 ID() const { return state()->ID; }
    void setID(qint32 ID);
    // Made (a 36-character UUID) on the first read of a post without one.
    QString GUID() const;
    void setGUID(const std::optional<QString> &GUID);
    std::optional<QString> podcast() const { return state()->podcast; }
    void setPodcast(const std::optional<QString> &path);
    QList<QMBlogCustomTag> customTags() const { return state()->customTags; }
    void setCustomTags(const QList<QMBlogCustomTag> &tags);
    bool summarizeRSSEntry() const { return state()->summarizeRSSEntry; }
    void setSummarizeRSSEntry(bool on);
    qint32 summarizeRSSSentenceCount() const { return state()->summarizeRSSSentenceCount; }
    void setSummarizeRSSSentenceCount(qint32 count);
    std::optional<QMBlogCustomiTunesTags> itunesTags() const { return state()->itunesTags; }
    void setItunesTags(const std::optional<QMBlogCustomiTunesTags> &tags);
    std::optional<QMFileReference> podcastReference() const { return state()->podcastReference; }
    void setPodcastReference(const std::optional<QMFileReference> &reference);
    QVariantMap podcastOverride() const { return state()->podcastOverride; }
    void setPodcastOverride(const QVariantMap &override);
    std::optional<QStringList> movableTypeCategoryNames() const { return state()->movableTypeCategoryNames; }
    void setMovableTypeCategoryNames(const std::optional<QStringList> &names);
    std::optional<QString> overridePermalinkNameText() const { return state()->overridePermalinkNameText; }
    std::optional<QList<qint32>> categoryIDs() const { return state()->categoryIDs; }
    QList<QMBlogTag> tags() const { return state()->tags.value_or(QList<QMBlogTag>()); }
    std::optional<QDateTime> date() const { return state()->date; }
    std::optional<QString> title() const { return state()->title; }
    bool overridePermalinkName() const { return state()->overridePermalinkName; }

    // ---- setters that announce
    void setTitle(const std::optional<QString> &title);
    // A date becomes a calendar date in the system zone; an invalid one is ignored.
    void setDate(const QDateTime &date);
    void setOverridePermalinkName(bool on);
    void setOverridePermalinkNameText(const std::optional<QString> &text);
    // Without duplicates, the first kept.
    void setCategoryIDs(const std::optional<QList<qint32>> &IDs);
    // Counts the tags gained and lost with the plug-in; announces when the list differs.
    void setTags(const QList<QMBlogTag> &tags);
    void addTag(const QMBlogTag &tag);

    // ---- text
    std::optional<platform::AttributedString> entry() const;
    std::optional<platform::AttributedString> entrySummary() const;
    void setEntry(const platform::AttributedString &text);
    void setEntrySummary(const platform::AttributedString &text);
    void setEntryString(const QString &text) { setEntry(platform::AttributedString(text)); }
    void setEntrySummaryString(const QString &text) { setEntrySummary(platform::AttributedString(text)); }
    QMStyledTextPtr styledTextEntry() const { return state()->entry; }
    QMStyledTextPtr styledTextEntrySummary() const { return state()->entrySummary; }
    void setStyledTextEntry(const QMStyledTextPtr &text);
    void setStyledTextEntrySummary(const QMStyledTextPtr &text);

    // ---- derived
    QString titleOrNoTitle() const;
    bool isDraft() const { return status() == 0; }
    QString podcastName() const;
    bool podcastExists() const;
    quint64 podcastSize() const;
    QString podcastImageName() const { return QStringLiteral("podcast_image_%1.png").arg(ID()); }

    // ---- categories (positions in the plug-in's list)
    QList<QMBlogCategoryPtr> categories() const;
    // None when nothing but the none category remains.
    std::optional<QList<QMBlogCategoryPtr>> categoriesWithoutNone() const;
    void setCategories(const QList<QMBlogCategoryPtr> &categories);
    QString categoryNames() const;
    qint32 categoryIndex() const;
    void setCategoryIndex(qint64 index);
    void addCategoryIndex(qint64 index);
    void deleteCategoryIndex(qint64 index);
    bool belongsToCategoryIndex(qint64 index) const;
    QMBlogCategoryPtr categoryObjectForCategories(const QList<QMBlogCategoryPtr> &categories) const;
    static qint32 indexOfCategoryID(qint32 categoryID, const QList<QMBlogCategoryPtr> &categories);

    // Without a path the post drops its podcast reference; with one, a set podcast
    // is referenced relative to it.
    void updatePodcastReferenceRelativeTo(const QString &documentPath);

    // One unkeyed object: the dictionary form.
    QString archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

private:
    // Applies `change` to a copy of the state and keeps it; answers whether it differs.
    bool update(const std::function<void(QMBlogEntryState &)> &change);
    void announce() const;
    QList<QMBlogCategoryPtr> pluginCategories() const;

    mutable std::mutex m_lock;
    mutable QMBlogEntryStatePtr m_state;
    QMBlogPlugin *m_plugin = nullptr;
};
