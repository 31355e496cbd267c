#pragma once
// The blog's RSS 2.0 feed: channel, one item per listed post, podcast enclosures
// with their iTunes elements and the custom elements the user added.
//
// Reads one export snapshot and the export parameters; writes nothing itself but
// the post texts' media (into the page's temporary folder). Podcast files are
// answered as copies for the exporter ({"name", "path"}), so each is copied once.
// The text is well-formed XML for any input: characters XML 1.0 forbids are
// dropped, custom elements that would break the feed are left out and reported.
// Runs on the exporter's thread. Failures that end the page's export are
// platform::Exception with the feed's names; the others are alert lines.

#include "QMBlogPlugin.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QM40Page;

struct QMBlogFeedInputs {
    const QMBlogSnapshot *shot = nullptr;
    QString uniqueID;
    // The blog's own page, its title for items without a category.
    const QM40Page *page = nullptr;
    QString pageTitle;
    QString tempFolder;
    QString resources;
    QVariantMap languages;
    // Posts the main page shows, and the archive page each archived post is on.
    QSet<qint32> mainPagePosts;
    QHash<qint32, QString> archiveNames;
    // The full texts the sub-pages converted, by post. A text with neither links
    // nor attachments converts alike for the feed, so the feed takes it as it is.
    QHash<const QMBlogEntryState *, QString> convertedTexts;
};

class QMBlogFeed {
public:
    explicit QMBlogFeed(QMBlogFeedInputs inputs);

    // feedsForEntries: the whole feed of the snapshot's posts, in stored order.
    QString feedsForEntries(const QVariantMap &params);
    // {"name", "path"} of each podcast the feed links to as a copy.
    QVariantList podcastCopies() const { return m_copies; }
    QStringList errors() const { return m_errors; }

    // ---- parts
    // Without the characters XML 1.0 forbids: C0 controls but tab, LF and CR,
    // unpaired surrogates, U+FFFE and U+FFFF.
    static QString xmlAllowed(const QString &text);
    // Numeric references per code point for all but the feed's safe characters.
    static QString numericReferences(const QString &text);
    // The inside of one CDATA section, however many "]]>" the text holds.
    static QString cdataContent(const QString &text);
    static QString w3cdtfDate(const QDateTime &date);
    static QString rfc822Date(const QDateTime &date);
    static bool containsPotentialPodcast(const QMBlogEntryState &post);
    static QString enclosureFileName(const QMBlogEntryState &post);
    // The type for the lower-cased extension from the bundle's "enclosures" table.
    static std::optional<QString> enclosureMimeType(const QString &resources, const QString &extension);
    static QString iTunesCategoryTags(const QStringList &names);

    void appendCustomTags(const QList<QMBlogCustomTag> &tags, QString &out);
    void appendiTunesCustomTags(const QMBlogCustomiTunesTags &tags, QString &out, const QVariantMap &params,
                                const QString &imageName) const;
    QString podcastRss(const QMBlogEntryState &post, const QVariantMap &params);

private:
    bool flag(const char *name) const;
    QString text(const char *name) const;
    QString baseURL(const QVariantMap &params) const;
    QString itemText(const QMBlogEntryState &post, const QVariantMap &params) const;
    QString itemLink(const QMBlogEntryState &post, const QVariantMap &params) const;
    QString declaredNamespaces() const;

    QMBlogFeedInputs m_in;
    QVariantMap m_fragments;
    QString m_namespaces;
    QVariantList m_copies;
    QStringList m_errors;
};
