#pragma once
// One export of a blog page: what the exporter's calls for the page answer
// (body, extra files, sidebar, head link), from one snapshot of the blog taken
// when the page's export begins and kept until its head link was answered.
//
// Everything the page writes goes into the page's temporary folder: the media of
// the rendered posts and the archive, category, tag and permalink pages, each in
// the page's charset, and the PHP sidebar file. Runs on the exporter's thread
// (a render thread, a worker or the caller of a quick look); reads nothing live
// and never waits for the main thread. Errors that end the export are
// platform::Exception; failures that must not (name clashes, failed writes) are
// collected as alert lines, which the page shows in one alert afterwards.

#include "QMBlogPlugin.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

class QM40Page;

struct QMBlogExportInputs {
    QMBlogSnapshot shot;
    QString uniqueID;
    // The blog's own page (the exporter's snapshot of it during a run).
    const QM40Page *page = nullptr;
    QString siteTitle;
    // The hosted comments service: scheme and host.
    QString commentsService;
    QVariantMap dates;
    QVariantMap languages;
    // The bundle's resource folder.
    QString resources;
    QString tempFolder;
    const std::atomic<bool> *cancelled = nullptr;
};

class QMBlogExport {
public:
    explicit QMBlogExport(QMBlogExportInputs inputs);

    // ---- the host's calls
    // Empties the temporary folder and answers the main page's body; "" for a
    // blog without posts, which touches nothing.
    QString contentHTML(const QVariantMap &params);
    QVariantList extraFiles(const QVariantMap &params);
    QString sidebarHTML(const QVariantMap &params);
    QString staticSidebarHTML(const QVariantMap &params);
    QString pageContentHeaders(const QVariantMap &params);
    // Clashes and failed writes so far, one line each.
    QStringList errors() const;

    // ---- names, shared with the link mapper: each one path component
    // Page type 0 main, 1 archive, 2 permalink, 3 category, 4 tag.
    static QString permalinkFilename(const QMBlogEntryState &post, const QString &extension);
    static QString categoryFilename(const QString &name, const QString &extension);
    static QString tagFilename(const QString &name, const QString &extension);
    static QString archiveFilename(const QDate &bucket, qint64 period, const QString &extension);
    static QString feedFilename(const QString &customName, const QString &uniqueID);
    // The listed posts: by date, newest first, undated ones last.
    static QList<QMBlogEntryStatePtr> listedPosts(const QList<QMBlogEntryStatePtr> &posts);

    // Counts one text converted to HTML, and the time of one feed written, for
    // QMBlogExportTesting.
    static void noteConversion();
    static void noteFeedTime(std::chrono::nanoseconds time);

    // ---- parts, for tests
    QString entryHTML(const QMBlogEntryState &post, const QString &filesFolder, int depth, bool frontPage,
                      int pageType, const QVariantMap &params);
    QString substituteSmileys(const QString &html, const QString &filesFolder, int depth) const;
    QString tagCloudHTML(const QVariantMap &params) const;
    QList<QMBlogEntryStatePtr> mainPagePosts() const;
    QString userConfiguredDate() const;

private:
    struct Bucket {
        QList<QMBlogEntryStatePtr> entries;
        qsizetype index = 0;
    };

    bool flag(const char *name) const;
    QString text(const char *name, const QString &fallback = QString()) const;
    qint64 period() const;
    bool cancelled() const { return m_in.cancelled && m_in.cancelled->load(); }
    bool localizeDates() const;
    QString dateText(const QDateTime &date, const QString &format) const;

    // Post markup.
    QString renderText(const QMBlogEntryState &post, bool summary, int depth, const QVariantMap &params);
    QString convertText(const QMBlogEntryState &post, bool summary, int depth, const QVariantMap &params);
    // A package's main HTML, its files copied into the temporary folder's `folderName`
    // and its references to them pointed there.
    QString packageHTML(const FHHTMLPackagePtr &package, const QString &folderName, int depth, const QVariantMap &params);
    static QString convertedKey(const QMBlogEntryState &post, bool summary, int depth);
    // Converts the texts the posts will show at `depth` on a pool, as many at once
    // as there are processors; the bytes are those of one conversion after another.
    void convertAhead(const QList<QMBlogEntryStatePtr> &posts, int depth, const QVariantMap &params);
    QString thread(const QMBlogEntryState &post) const;
    QString haloScanLoadCommand() const;
    QString tagsLine(const QMBlogEntryState &post, const QVariantMap &params, int depth) const;
    QString subpageFilesFolder(const QVariantMap &params) const;

    // Addresses.
    QString categoryLink(const QMBlogCategoryValue &category, const QVariantMap &params, int depth) const;
    QString tagLink(const QString &tag, const QVariantMap &params, int depth) const;
    QString permalinkLink(const QMBlogEntryState &post, const QVariantMap &params, int depth) const;
    QString feedFilename() const;
    QString rssBaseURL(const QVariantMap &params) const;
    QString absoluteURLToFilesDirectory(const QVariantMap &params) const;
    const QMBlogCategoryValue *category(qint32 ID) const;
    const QMBlogCategoryValue *primaryCategory(const QMBlogEntryState &post) const;

    // Archives.
    QDate bucketFromDate(const QDate &date) const;
    QDate nextBucket(const QDate &bucket) const;
    QString bucketLinkFormat() const;
    QDate mostRecentBucket() const;
    void calculateArchives();
    void calculateCategories();
    QString archiveNavigation(const QDate &bucket, const QVariantMap &params) const;
    QString archiveLinks(const QVariantMap &params) const;
    QString categoryLinks(const QVariantMap &params) const;

    // Sub-pages.
    QString subpageTemplate(const char *kind, const QVariantMap &params) const;
    QString backLink(bool entities) const;
    // Writes the page (or answers its package) and records its name.
    void emitSubpage(const QString &name, const QString &html, const QVariantMap &params, QVariantList &packages,
                     const std::optional<QString> &title = std::nullopt);
    void writeFile(const QString &name, const QByteArray &bytes);
    void noteName(const QString &name);
    void addError(const QString &line);
    // The feed, its podcast copies (answered into `files`) and its PNG images
    // (QMBlogExport+Feed.cpp).
    void writeFeed(const QVariantMap &params, QVariantList &files);
    QString permalinkPageTitle(const QMBlogEntryState &post) const;

    QMBlogExportInputs m_in;
    QList<QMBlogEntryStatePtr> m_listed;
    QHash<qint32, qsizetype> m_categoryByID;
    QString m_designatedFilename;
    QString m_designatedTitle;
    std::map<QDate, Bucket> m_archives;
    QHash<qint32, QList<QMBlogEntryStatePtr>> m_categoryPosts;
    mutable std::optional<QDate> m_mostRecent;
    QSet<QString> m_written;
    // Converted texts by post, text, depth: one conversion per export.
    QHash<QString, QString> m_converted;
    mutable std::mutex m_errorsLock;
    QStringList m_errors;
};
