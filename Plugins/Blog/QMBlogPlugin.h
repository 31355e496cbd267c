#pragma once
// The blog page: its posts, its categories, the counts of the tags in use and
// some sixty settings that drive the export, the feed, the pings and the editor.
//
// The page's state is one locked model (the post list, the category list, the
// settings and the known tags), changed on the main thread; a save or an export
// reads one snapshot of it (snapshot()), on any thread. Posts are shared objects
// whose fields are an immutable state of their own, so an edit copies the list of
// posts, never a post or its text. Every change of a stored setting announces
// itself, except while the page is being made or read (the initialising flag).
//
// Stored forms: the sandwich "Quillmere Blog Page Data" (QMBlogPlugin+Vavaruvo.cpp)
// and the old positional archive of 59 values (QMBlogPlugin+Coding.cpp).

#include "QMBlogCategory.h"
#include "QMBlogCustomTags.h"
#include "QMBlogEntry.h"
#include "QMBlogPing.h"

#include "QMBundlePlugin.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QMBlogExport;

struct QMBlogSettings {
    // By the setting's name; an absent name is unset.
    QVariantMap values;
    QList<QMBlogCustomTag> channelCustomTags;
    QMBlogCustomiTunesTags channelCustomiTunesTags;
    std::optional<QVariantList> sidebarControl;
    bool operator==(const QMBlogSettings &) const = default;
};

struct QMBlogModel {
    QList<QMBlogEntryPtr> posts;
    QList<QMBlogCategoryPtr> categories;
    QMBlogSettings settings;
    QMap<QString, qint64> knownTags;  // tag name -> posts carrying it
    bool operator==(const QMBlogModel &) const = default;
};

// What a save or an export reads.
struct QMBlogSnapshot {
    QList<QMBlogEntryStatePtr> posts;
    QList<QMBlogCategoryValue> categories;
    QMBlogSettings settings;
};

class QMBlogPlugin : public QMBundlePlugin<QMBlogPlugin> {
    Q_OBJECT
public:
    static inline const QString kVavaruvoType = QStringLiteral("Quillmere Blog Page Data");
    static inline const QString kIconName = QStringLiteral("Icon_Blog_Large");
    static inline const QString kTempFolderName = QStringLiteral("QMBlogPlugin");
    static inline const QString kBundleIdentifier = QStringLiteral("com.fernhollow.quillmere.qmplugin.blog");
    // Positions of the old archive form.
    static constexpr int kArchivePositions = 59;

    QMBlogPlugin();
    // The old archive form (QMBlogPlugin+Coding.cpp); a stream ending early reads
    // the rest as none.
    explicit QMBlogPlugin(platform::KeyedUnarchiver &coder);
    ~QMBlogPlugin() override;

    // Registers the class, the coded classes and the sandwich type.
    static void registerBundleClass();
    // Exactly the classes a blog archive holds.
    static QStringList archiveClasses();
    static bool initializeClass(const std::shared_ptr<const platform::Bundle> &bundle);
    static QString localized(const QString &key);
    // A flag read from a stored value: a text is on only for "1", "yes" and "true"
    // (any letter case); anything else by its boolean value.
    static bool flagValue(const QVariant &value);
    // The bundle's "rss" table.
    static QVariantMap rssStringDictionary();

    // ---- stored forms
    void readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files);
    bool writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const;
    QString archiveClassName() const override { return QStringLiteral("QMBlogPlugin"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    // What the last read left out: one line per post (or value) not taken.
    QStringList skippedOnRead() const { return m_skipped; }
    // Whether the repairs after the last read changed anything.
    bool repaired() const { return m_repaired; }
    // Styled texts frozen by the saves so far (unchanged ones are linked).
    static qint64 frozenTextCount();
    static void countFrozenText();

    // ---- host
    std::optional<QString> overrideFileExtension() const override;
    std::optional<QString> shortName() const override { return QStringLiteral("blog"); }
    void setDocument(QM40Document *document) override;
    void documentWasLoaded() override;
    // Moves the last build date, then announces; nothing while initialising.
    void broadcastPluginChanged() override;
    void commitPendingEdits() override {}

    QMBlogSnapshot snapshot() const;

    // ---- export (QMBlogPlugin+Export.cpp): one snapshot per page export, from
    // contentHTML() to pageContentHeaders(), on the exporter's thread.
    static std::optional<QVariantList> classExtraFilesNeededInExportFolder(const QVariantMap &params);
    QVariant contentHTML(const QVariantMap &params) override;
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) override;
    std::optional<QString> sidebarHTML(const QVariantMap &params) override;
    std::optional<QString> pageContentHeaders(const QVariantMap &params) override;
    bool cancelExport() override;
    // The hosted comments service (scheme and host): the plug-in default
    // "CommentsServiceAddress", empty while unset.
    QString commentsServiceAddress() const;
    // The blog's posts with a GUID each, as one export reads them.
    QMBlogSnapshot exportSnapshot() const;

    // ---- weblog pings (QMBlogPing.cpp): the list, the site title and base URL are
    // read here, on the main thread; the directories are pinged on a worker and
    // the run's alert comes back to the main thread.
    void postPublishActions() override;
    void pingNow();
    // Tests shorten the time-outs with a pinger of their own.
    void setPinger(std::shared_ptr<const QMBlogPinger> pinger);

    // ---- links into the blog (QMBlogPlugin+InternalLinks.cpp)
    std::optional<QVariantList> internalPageLinks() const override;
    // Any thread: answered from a name table kept under a lock.
    std::optional<QString> internalPageLinkFileMapper(const QString &subpageID) const override;
    std::optional<QString> internalPageLinkNameMapper(const QString &subpageID) const override;
    bool isInitialising() const { return m_initialising; }

    // ---- posts and tags
    QList<QMBlogEntryPtr> blogEntries() const;
    // Appends the posts in one change.
    void addBlogEntries(const QList<QMBlogEntryPtr> &posts);
    // Gives the posts, in order, the next post IDs and appends them, in one change.
    void addBlogEntriesWithNextIDs(const QList<QMBlogEntryPtr> &posts);
    void setBlogEntries(const QList<QMBlogEntryPtr> &posts);
    void blogEntryChangedDate(QMBlogEntry *post, const QDateTime &date);
    QMap<QString, qint64> knownTags() const;
    void addTag(const QMBlogTag &tag);
    void removeTag(const QMBlogTag &tag);
    QVariantList knownTagsArray() const;

    // ---- categories and numbering
    QList<QMBlogCategoryPtr> categories() const;
    // Stored without duplicates; announces when the list differs.
    void setCategories(const QList<QMBlogCategoryPtr> &categories);
    qint32 nextID();
    qint32 nextCategoryID() const;
    // 32 lower-case hexadecimal digits: the MD5 of a fresh UUID's text.
    static std::optional<QString> guid();
    bool fixUpPostIDs();
    bool fixUpiTunesTags();
    bool fixUpCategoryIDs();
    QStringList defaultCategoryNames() const;

    // ---- tables
    QVariantMap dates() const { return m_dates; }
    QVariantMap languages() const { return m_languages; }
    QStringList languageNames() const;
    QStringList dateModifiers() const;
    void setDefaultDateModifiers();
    static QVariantList defaultPingSettings();
    static QVariantList defaultSidebarControl();

    // ---- settings: the stored value (invalid while unset) and the setter by name,
    // which stores and announces by the setting's rule.
    QVariant storedValue(const QString &name) const;
    void setValueForKey(const QString &name, const QVariant &value);

    QString rssTitle() const { return storedValue(QStringLiteral("rssTitle")).toString(); }
    QString rssDescription() const { return storedValue(QStringLiteral("rssDescription")).toString(); }
    QString rssCreator() const { return storedValue(QStringLiteral("rssCreator")).toString(); }
    QString rssCopyright() const { return storedValue(QStringLiteral("rssCopyright")).toString(); }
    QString rssLanguage() const { return storedValue(QStringLiteral("rssLanguage")).toString(); }
    QString rssHomepage() const { return storedValue(QStringLiteral("rssHomepage")).toString(); }
    qint64 lastID() const { return storedValue(QStringLiteral("lastID")).toLongLong(); }
    QString dateSeperator(int n) const { return storedValue(QStringLiteral("dateSeperator%1").arg(n)).toString(); }
    QString dateModifier(int n) const { return storedValue(QStringLiteral("dateModifier%1").arg(n)).toString(); }
    QVariant localizeDate() const { return storedValue(QStringLiteral("localizeDate")); }
    QString commentsUserName() const;
    QString sidebarSeparator() const;
    bool flag(const QString &name) const { return flagValue(storedValue(name)); }
    qint64 archivePostsPeriod() const { return storedValue(QStringLiteral("archivePostsPeriod")).toLongLong(); }
    QString archivePostsPeriodString() const;
    void setArchivePostsPeriodString(const QString &word);
    bool enablePodcasting() const { return true; }
    qint64 summarizeEntryRSSCount() const { return storedValue(QStringLiteral("summarizeEntryRSSCount")).toLongLong(); }
    qint64 showPostLimit() const { return storedValue(QStringLiteral("showPostLimit")).toLongLong(); }
    QString rssFeedLinkName() const;
    QString rssCommentsLinkName() const;
    QString rssCustomFeedFilename() const;
    QString rssCustomFeedURL() const;
    QString categoryTitle() const;
    QString categorySeparator() const;
    QString commentSeparator() const;
    QString tagsTitle() const { return storedValue(QStringLiteral("tagsTitle")).toString(); }
    QString tagsSeparator() const { return storedValue(QStringLiteral("tagsSeparator")).toString(); }
    QString permalinkLinkName() const;
    QString readMoreLinkName() const;
    QVariantList pingSettings() const { return storedValue(QStringLiteral("pingSettings")).toList(); }
    QDateTime lastBuildDate() const { return storedValue(QStringLiteral("lastBuildDate")).toDateTime(); }
    void setLastBuildDate(const QDateTime &date);
    QDateTime lastSavedBuildDate() const { return storedValue(QStringLiteral("lastSavedBuildDate")).toDateTime(); }
    void setLastSavedBuildDate(const QDateTime &date);

    QList<QMBlogCustomTag> channelCustomTags() const;
    void setChannelCustomTags(const QList<QMBlogCustomTag> &tags);
    QMBlogCustomiTunesTags channelCustomiTunesTags() const;
    void setChannelCustomiTunesTags(const QMBlogCustomiTunesTags &tags);
    // The default list (new on every read) while unset.
    QVariantList sidebarControl() const;
    std::optional<QVariantList> storedSidebarControl() const;
    void setSidebarControl(const std::optional<QVariantList> &control);

private:
    friend class QMBlogEntry;
    friend struct QMBlogReading;
    // Stores without announcing.
    void storeValue(const QString &name, const QVariant &value) const;
    void observeCategory(const QMBlogCategoryPtr &category);
    void readTables();
    void setInitialising(bool on) { m_initialising = on; }
    void runRepairs();
    // The model's posts' states, for writers.
    static QString stringOrEmpty(const QVariant &value, const QString &fallback);

    std::shared_ptr<QMBlogExport> currentExport(bool begin, const QVariantMap &params);
    void reportExportErrors(const QStringList &errors) const;
    struct LinkTable;
    std::shared_ptr<const LinkTable> linkTable() const;

    mutable QMPluginModel<QMBlogModel> m_model;
    std::atomic<bool> m_exportCancelled{false};
    std::mutex m_exportLock;
    // By exporting thread: a preview and an export may run at once.
    QHash<Qt::HANDLE, std::shared_ptr<QMBlogExport>> m_exports;
    mutable std::mutex m_linkLock;
    mutable std::shared_ptr<const LinkTable> m_linkTable;
    QVariantMap m_dates;
    QVariantMap m_languages;
    std::atomic<bool> m_initialising{false};
    bool m_repaired = false;
    QStringList m_skipped;
    std::shared_ptr<const QMBlogPinger> m_pinger = std::make_shared<const QMBlogPinger>();
    struct PingQueue {
        std::mutex lock;
        std::deque<std::function<void()>> runs;
        bool draining = false;
    };
    std::shared_ptr<PingQueue> m_pingQueue = std::make_shared<PingQueue>();
};
