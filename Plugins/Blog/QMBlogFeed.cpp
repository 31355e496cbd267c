/*
 * Builds the text of a blog's RSS feed from one snapshot and the export parameters.
 * feedsForEntries drives the work: it checks the addresses, picks the posts, converts their texts
 * side by side and then appends channel and items to one string in order. User text passes through
 * the escape that fits its place: numeric references for titles and names, url() for addresses,
 * CDATA for post bodies, and a trial parse for custom elements. Podcast copies and alert lines
 * gather in the object on the way and are not cleared, so they are read after the feed was built,
 * and one object serves one feed.
 */
#include "QMBlogFeed.h"

#include "QMBlogExport.h"
#include "QMBlogText.h"

#include "FHHTML.h"
#include "QMAbstractPlugin.h"
#include "QMExportParameters.h"
#include "QMStringUtilities.h"

#include "Platform/Error.h"
#include "Platform/ParallelFor.h"
#include "Platform/PropertyList.h"
#include "Platform/TextAttributes.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace {

namespace Keys = QMExportParameterKeys;
using namespace QMStringUtilities;

QString str(const char *text) { return QString::fromLatin1(text); }

QString param(const QVariantMap &params, const QString &key) { return params.value(key).toString(); }

// Text placed as it is into element content or an attribute value.
QString escaped(const QString &text) { return stringEscapedForXMLElementText(QMBlogFeed::xmlAllowed(text)); }

// Percent-escaping runs before XML escaping: the other way round, the URL escaper would be handed
// entities instead of the address's own characters.
QString url(const QString &text) { return escaped(QMBlogText::urlEscaped(QMBlogFeed::xmlAllowed(text))); }

// Ends the whole export. Failures that should cost only one element go into m_errors instead.
[[noreturn]] void raise(const char *name, const QString &reason)
{
    throw platform::Exception(str(name), reason);
}

// The MIME table, read once; an unreadable resource is tried again.
struct MimeTable {
    // Held for the lookup as well as the read, since exports on different threads share the one
    // table.
    std::mutex lock;
    // Empty until a read succeeds, which is what lets a failed read be repeated by the next call.
    std::optional<QVariantMap> map;
};

MimeTable &mimeTable()
{
    static MimeTable table;
    return table;
}

// Whether the bytes parse, with the feed's namespaces in scope, as exactly one
// element: well-formed and namespace-well-formed, nothing fetched or expanded.
bool parsesAsOneElement(const QString &namespaces, const QString &element)
{
    // The wrapper element carries the feed's prefix declarations. Without them a custom element
    // with a declared prefix such as itunes would fail the namespace check although it is fine
    // inside the feed.
    const QByteArray document = (str("<qmfeed ") + namespaces + QLatin1Char('>') + element + str("</qmfeed>")).toUtf8();
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        return false;
    // No option asks for entity substitution or network access. Errors and warnings are silenced
    // because the caller only needs yes or no and reports in its own words.
    xmlDocPtr doc = xmlCtxtReadMemory(context, document.constData(), int(document.size()), nullptr, "UTF-8",
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Both flags are needed: an undeclared prefix is a namespace error, which leaves the document
    // well-formed in the plain XML sense.
    bool ok = doc && context->wellFormed && context->nsWellFormed;
    if (ok) {
        int elements = 0;
        // Any node that is not an element adds 100, so only a lone element sums to 1. Two elements
        // give 2, and an element followed by text gives 101.
        for (xmlNodePtr node = xmlDocGetRootElement(doc)->children; node; node = node->next)
            elements += node->type == XML_ELEMENT_NODE ? 1 : 100;
        ok = elements == 1;
    }
    // Freeing the context does not free the document it parsed, so each is released by itself,
    // also when the check failed.
    if (doc)
        xmlFreeDoc(doc);
    xmlFreeParserCtxt(context);
    return ok;
}

// Whether the text converts to the same HTML wherever it goes: only links (their
// paths follow the depth) and attachments (their files' folder) depend on where.
bool convertsAlikeAnywhere(const platform::AttributedString &text)
{
    // One run with a link or an attachment is enough to answer false; a text without runs answers
    // true.
    return std::none_of(text.runs().begin(), text.runs().end(), [](const platform::AttributedString::Run &run) {
        return run.attributes.contains(platform::kLinkAttributeName)
               || run.attributes.contains(platform::kAttachmentAttributeName);
    });
}

}  // namespace

QMBlogFeed::QMBlogFeed(QMBlogFeedInputs inputs) : m_in(std::move(inputs))
{
    // The fragments must be loaded first, because declaredNamespaces reads the header fragment.
    // The snapshot is kept as a pointer, so it has to outlive this object.
    m_fragments = QMBlogPlugin::rssStringDictionary();
    m_namespaces = declaredNamespaces();
}

bool QMBlogFeed::flag(const char *name) const
{
    return QMBlogPlugin::flagValue(m_in.shot->settings.values.value(str(name)));
}

QString QMBlogFeed::text(const char *name) const
{
    return m_in.shot->settings.values.value(str(name)).toString();
}

QString QMBlogFeed::declaredNamespaces() const
{
    // Matches prefixed declarations in double quotes only. A default namespace or one in single
    // quotes is not picked up, and custom elements relying on it would be judged without it.
    static const QRegularExpression declaration(str("xmlns:[A-Za-z_][A-Za-z0-9._-]*=\"[^\"]*\""));
    QStringList found;
    for (auto it = declaration.globalMatch(m_fragments.value(str("header")).toString()); it.hasNext();)
        found.append(it.next().captured());
    return found.join(QLatin1Char(' '));
}

// ---- text conversions --------------------------------------------------------------------

QString QMBlogFeed::xmlAllowed(const QString &text)
{
    const qsizetype size = text.size();
    const QChar *units = text.constData();
    qsizetype i = 0;
    // Tells whether the character at a position may stay and sets its width in UTF-16 units: 2 for
    // a surrogate pair, otherwise 1. The width is set for refused units too, so both loops below
    // move on. An unpaired high surrogate has width 1, so the unit after it is judged by itself.
    const auto allowedAt = [&](qsizetype at, qsizetype &width) {
        const char16_t u = units[at].unicode();
        width = 1;
        if (QChar::isHighSurrogate(u)) {
            if (at + 1 < size && QChar::isLowSurrogate(units[at + 1].unicode())) {
                width = 2;
                return true;
            }
            return false;
        }
        if (QChar::isLowSurrogate(u) || u == 0xFFFE || u == 0xFFFF)
            return false;
        return u >= 0x20 || u == 0x9 || u == 0xA || u == 0xD;
    };
    // Most text holds nothing to drop: answer it unchanged.
    qsizetype width = 1;
    while (i < size && allowedAt(i, width))
        i += width;
    if (i == size)
        return text;
    QString out;
    out.reserve(size);
    // Everything before i has passed the check already and is copied in one go; only the rest is
    // examined unit by unit.
    out.append(units, i);
    while (i < size) {
        if (allowedAt(i, width))
            out.append(units + i, width);
        i += width;
    }
    return out;
}

QString QMBlogFeed::numericReferences(const QString &text)
{
    // Forbidden characters are dropped first because XML 1.0 does not allow them as numeric
    // references either.
    return convertToNumericalReferences(xmlAllowed(text), false);
}

QString QMBlogFeed::cdataContent(const QString &text)
{
    QString out = xmlAllowed(text);
    // The end mark is split over two sections. For a]]>b the first section ends after a]] and the
    // next one starts with >b, so a parser reads a]]>b again.
    out.replace(str("]]>"), str("]]]]><![CDATA[>"));
    return out;
}

QString QMBlogFeed::w3cdtfDate(const QDateTime &date)
{
    QString text = QMBlogText::formatDate(date, str("%Y-%m-%dT%H:%M:%S%z"), false);
    // The format ends in an offset such as +0200, while W3CDTF wants +02:00. The colon goes before
    // the last two digits, so the offset must stay at the end of the format.
    text.insert(text.size() - 2, QLatin1Char(':'));
    return text;
}

QString QMBlogFeed::rfc822Date(const QDateTime &date)
{
    return QMBlogText::formatDate(date, str("%a, %d %b %Y %H:%M:%S %z"), false);
}

// ---- podcasts ----------------------------------------------------------------------------

bool QMBlogFeed::containsPotentialPodcast(const QMBlogEntryState &post)
{
    // A podcast path is enough by itself. Without one, the override counts only when it is
    // switched on and gives a size, a type or an address. A true answer is no promise of an
    // enclosure, as podcastRss can still fail.
    if (!post.podcast.value_or(QString()).isEmpty())
        return true;
    const QVariantMap &o = post.podcastOverride;
    return QMBlogPodcastOverride::override(o)
        && (QMBlogPodcastOverride::size(o) != 0 || !QMBlogPodcastOverride::mimetype(o).isEmpty()
            || !QMBlogPodcastOverride::url(o).isEmpty());
}

QString QMBlogFeed::enclosureFileName(const QMBlogEntryState &post)
{
    // The post's ID keeps the names apart when two posts use files of the same name. Post 7 with
    // talk.final.mp3 gives podcast_7.mp3, as only the last suffix is taken.
    return QStringLiteral("podcast_%1.%2").arg(post.ID).arg(QFileInfo(post.podcast.value_or(QString())).suffix());
}

std::optional<QString> QMBlogFeed::enclosureMimeType(const QString &resources, const QString &extension)
{
    MimeTable &table = mimeTable();
    // The lock covers the file read, so threads arriving together read the table once. After that
    // the table serves every call, whichever resource folder it names.
    std::lock_guard lock(table.lock);
    if (!table.map) {
        if (const std::optional<QVariant> read = platform::plist::readFile(resources + str("/enclosures.plist")))
            table.map = read->toMap();
    }
    // The caller can't tell a missing table from an unknown extension: both answer nullopt, and
    // podcastRss ends the export on it.
    if (!table.map)
        return std::nullopt;
    const QVariant type = table.map->value(extension.toLower());
    if (!type.isValid() || type.toString().isEmpty())
        return std::nullopt;
    return type.toString();
}

QString QMBlogFeed::podcastRss(const QMBlogEntryState &post, const QVariantMap &params)
{
    const QVariantMap &o = post.podcastOverride;
    const bool override = QMBlogPodcastOverride::override(o);
    const QString podcast = post.podcast.value_or(QString());
    const QString title = post.title.value_or(QString()).isEmpty() ? QMBlogPlugin::localized(str("NoTitle"))
                                                                  : *post.title;

    // A size of 0 stands for not given, both without an override and in one that leaves it out;
    // the file is then measured.
    quint64 length = override ? QMBlogPodcastOverride::size(o) : 0;
    if (length == 0) {
        // Neither a size nor a file is an entry the user must complete, so it ends the export. A
        // file that can't be read, below, costs only this enclosure.
        if (podcast.isEmpty())
            raise("Invalid Enclosure",
                  QStringLiteral("You need to provide a podcast file or a size in the Advanced... panel for entry '%1'")
                      .arg(title));
        struct stat info {};
        // An empty file is treated like an unreadable one. The empty answer also leaves out the
        // post's custom and iTunes elements, while the item itself stays in the feed.
        if (::stat(QFile::encodeName(podcast).constData(), &info) != 0 || info.st_size == 0) {
            m_errors.append(QMBlogPlugin::localized(str("CouldNotReadPodcastAlertMessage")).arg(podcast, title));
            return QString();
        }
        length = quint64(info.st_size);
    }

    // Size, type and address are settled independently, so an override may give one of them and
    // leave the others to the file.
    QString type = override ? QMBlogPodcastOverride::mimetype(o) : QString();
    if (type.isEmpty()) {
        if (podcast.isEmpty())
            raise("Invalid Enclosure",
                  QStringLiteral("You need to provide a podcast file or a mime type in the Advanced... panel for entry '%1'")
                      .arg(title));
        const std::optional<QString> found = enclosureMimeType(m_in.resources, QFileInfo(podcast).suffix());
        if (!found)
            raise("Invalid Enclosure",
                  QStringLiteral("Could not determine the mime type of the podcast at '%1' for entry '%2'").arg(podcast, title));
        type = *found;
    }

    // An address from the override is used as it is and nothing is copied. Otherwise the file gets
    // a name in the page's files folder and the address is put together to match: base, location,
    // files folder, then for example podcast_7.mp3.
    QString address = override ? QMBlogPodcastOverride::url(o) : QString();
    if (address.isEmpty()) {
        // The exporter copies the file into the page's files folder.
        const QString name = enclosureFileName(post);
        m_copies.append(QVariantMap{{str("name"), name}, {str("path"), podcast}});
        address = baseURL(params) + param(params, Keys::kLocation);
        appendForwardSlash(address);
        address += param(params, Keys::kFilesFolderName);
        appendForwardSlash(address);
        address += name;
    }

    // The three values go into one arg call on purpose. With chained calls, a percent escape such
    // as %20 in the address could be taken for a place marker by the next call.
    QString out = QStringLiteral("<enclosure url=\"%1\" length=\"%2\" type=\"%3\"/>")
                      .arg(url(address), QString::number(length), escaped(type));
    // These elements follow the enclosure, so items that reach this point are the only ones to get
    // them.
    appendCustomTags(post.customTags, out);
    if (flag("enableCustomiTunesTags"))
        appendiTunesCustomTags(post.itunesTags.value_or(QMBlogCustomiTunesTags()), out, params,
                               QStringLiteral("podcast_image_%1.png").arg(post.ID));
    return out;
}

// ---- custom and iTunes elements ----------------------------------------------------------

void QMBlogFeed::appendCustomTags(const QList<QMBlogCustomTag> &tags, QString &out)
{
    // Elements without a name or a value are skipped silently; those that would break the feed are
    // skipped with an alert line.
    for (const QMBlogCustomTag &tag : tags) {
        const QString name = xmlAllowed(tag.tag());
        const QString value = xmlAllowed(tag.value());
        if (name.isEmpty() || value.isEmpty())
            continue;
        const QString attributes = xmlAllowed(tag.attributes());
        const QString open = attributes.isEmpty() ? name : name + QLatin1Char(' ') + attributes;
        // Name and attributes are tried first as an empty element, without the value. If this
        // fails, no escaping of the value could help, so the element is left out.
        if (!parsesAsOneElement(m_namespaces, QLatin1Char('<') + open + str("/>"))) {
            m_errors.append(QMBlogPlugin::localized(str("CustomFeedElementLeftOutAlertMessage")).arg(name));
            continue;
        }
        // The value may hold markup of its own and is kept raw if the whole still parses as one
        // element. Q & A does not parse and goes in escaped, as does a value that closes the
        // element and opens a second one.
        const QString raw = QStringLiteral("<%1>%2</%3>").arg(open, value, name);
        out += parsesAsOneElement(m_namespaces, raw)
                   ? raw
                   : QStringLiteral("<%1>%2</%3>").arg(open, stringEscapedForXMLElementText(value), name);
    }
}

// Nests each category in the one before it. Arts,Food gives an Arts element around a Food element;
// with Arts and an empty second name, the Arts element has no content.
QString QMBlogFeed::iTunesCategoryTags(const QStringList &names)
{
    if (names.isEmpty())
        return QString();
    if (names.size() == 1)
        return names.first().isEmpty() ? QString()
                                       : QStringLiteral("<itunes:category text=\"%1\"/>").arg(numericReferences(names.first()));
    return QStringLiteral("<itunes:category text=\"%1\">%2</itunes:category>")
        .arg(numericReferences(names.first()), iTunesCategoryTags(names.mid(1)));
}

// Writes only the elements that have a value. Being const it can't record alert lines, so a value
// it refuses raises and ends the export; what was already appended to the output is then lost with
// it.
void QMBlogFeed::appendiTunesCustomTags(const QMBlogCustomiTunesTags &tags, QString &out, const QVariantMap &params,
                                        const QString &imageName) const
{
    if (!tags.author.isEmpty())
        out += QStringLiteral("<itunes:author>%1</itunes:author>").arg(numericReferences(tags.author));
    if (!tags.ownerName.isEmpty() || !tags.ownerEmail.isEmpty()) {
        out += str("<itunes:owner>");
        if (!tags.ownerName.isEmpty())
            out += QStringLiteral("<itunes:name>%1</itunes:name>").arg(numericReferences(tags.ownerName));
        if (!tags.ownerEmail.isEmpty()) {
            // Accepts printable ASCII only, from the space up to the tilde. It checks characters,
            // not the form of an address.
            const bool ascii = std::all_of(tags.ownerEmail.begin(), tags.ownerEmail.end(),
                                           [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
            if (!ascii)
                raise("Invalid Owner Email",
                      QStringLiteral("The podcast owner email '%1' contains invalid characters. It should be a valid email "
                                     "address.")
                          .arg(tags.ownerEmail));
            out += QStringLiteral("<itunes:email>%1</itunes:email>").arg(url(tags.ownerEmail));
        }
        out += str("</itunes:owner>");
    }
    if (!tags.category.isEmpty()) {
        // The parts are not trimmed, so a space after the comma stays in the second name. Three
        // parts, as in a,b,c, are refused.
        const QStringList parts = tags.category.split(QLatin1Char(','));
        if (parts.size() > 2)
            raise("Invalid Category",
                  QStringLiteral("The category listing '%1' cannot contain more than two items separated by a ','")
                      .arg(tags.category));
        out += iTunesCategoryTags(parts);
    }
    if (!tags.keywords.isEmpty()) {
        // A keyword passes if the conversion to numeric references leaves it unchanged. This is
        // why the list can be written below without converting it again.
        for (const QString &keyword : tags.keywords.split(QLatin1Char(',')))
            if (convertToNumericalReferences(keyword, false) != keyword)
                raise("Invalid Keyword",
                      QStringLiteral("The keyword '%1' cannot contain any international or non-alphanumeric characters")
                          .arg(keyword));
        out += QStringLiteral("<itunes:keywords>%1</itunes:keywords>").arg(tags.keywords);
    }
    if (!tags.subtitle.isEmpty())
        out += QStringLiteral("<itunes:subtitle>%1</itunes:subtitle>").arg(numericReferences(tags.subtitle));
    if (!tags.summary.isEmpty())
        out += QStringLiteral("<itunes:summary>%1</itunes:summary>").arg(numericReferences(tags.summary));
    if (!tags.imageData.isEmpty()) {
        const QString location = param(params, Keys::kLocation);
        const QString files = param(params, Keys::kFilesFolderName);
        // An empty location has its own pattern, because the general one would put two slashes
        // between the base and the files folder.
        const QString image = location.isEmpty() ? QStringLiteral("%1%2/%3").arg(baseURL(params), files, imageName)
                                                 : QStringLiteral("%1%2/%3/%4").arg(baseURL(params), location, files, imageName);
        out += QStringLiteral("<itunes:image href=\"%1\" />").arg(url(image));
    }
    // Written only when set; a podcast that is not explicit gets no element at all.
    if (tags.isExplicit)
        out += str("<itunes:explicit>yes</itunes:explicit>");
    if (tags.block)
        out += str("<itunes:block/>");
}

// ---- the feed ----------------------------------------------------------------------------

QString QMBlogFeed::baseURL(const QVariantMap &params) const
{
    // Feed addresses must be absolute, so an empty base ends the export. The slash added here lets
    // callers append a path directly.
    QString base = param(params, Keys::kBase);
    if (base.isEmpty())
        raise("Base URL Required", QMBlogPlugin::localized(str("BlogURLRequired")));
    appendForwardSlash(base);
    return base;
}

QString QMBlogFeed::itemText(const QMBlogEntryState &post, const QVariantMap &params) const
{
    // The summary is made from the plain text, so this branch converts nothing to HTML and writes
    // no media. A count of 0 or less gives an empty text.
    if (flag("summarizeEntryRSS")) {
        if (!post.entry || !post.entry->isAttributedString())
            return QString();
        QString plain = post.entry->attributedString().string();
        // U+FFFC is the character that holds an attachment's place in the string; left in, it
        // would show up in the summary.
        plain.remove(QChar(0xFFFC));
        const qint64 count = m_in.shot->settings.values.value(str("summarizeEntryRSSCount")).toLongLong();
        const std::optional<QString> summary = count > 0 ? summarizeToSentences(plain, unsigned(count)) : std::nullopt;
        return summary ? convertToEntities(*summary) : QString();
    }
    if (!post.entry || !post.entry->isAttributedString())
        return QString();
    // The key is the post's address in memory, so a text is found only if the sub-pages worked on
    // the same post objects. Texts with links or attachments are converted again even when found,
    // as their HTML fits the sub-page and not the feed.
    if (const auto it = m_in.convertedTexts.constFind(&post);
        it != m_in.convertedTexts.constEnd() && convertsAlikeAnywhere(post.entry->attributedString()))
        return *it;
    // Counted only here, after the early answers, so that a reused text is not counted as a
    // conversion.
    QMBlogExport::noteConversion();
    const QString tag = QStringLiteral("blog_entry%1").arg(post.ID);
    // The image folder is an absolute address, since a feed is read away from the site and
    // relative paths would lead nowhere.
    QString images = baseURL(params) + param(params, Keys::kLocation);
    appendForwardSlash(images);
    images += param(params, Keys::kFilesFolderName) + QLatin1Char('/');
    // Each call has its own exporter because several run at once. The post's ID in the names
    // passed below keeps their media files apart.
    FHHTML exporter = QMAbstractPlugin::exporterWithParams(params);
    return exporter.exportAttributedString(post.entry->attributedString(), m_in.tempFolder, images,
                                           QStringLiteral("%1_%2").arg(m_in.uniqueID, tag),
                                           QLatin1Char('%') + tag + QLatin1Char('%'), tag, m_in.page, 0,
                                           QMExportModeEnumFromExportModeString(param(params, Keys::kMode)));
}

// Chooses the page where the post can be read: its permalink page, else the archive page it is on,
// else the main page. The order matters when permalink and archive pages are both switched on.
QString QMBlogFeed::itemLink(const QMBlogEntryState &post, const QVariantMap &params) const
{
    const QString files = param(params, Keys::kFilesFolderName);
    QString relative;
    if (flag("generatePermalinkPages")) {
        relative = files + QLatin1Char('/') + QMBlogExport::permalinkFilename(post, param(params, Keys::kFilenameExt));
    } else if (const auto it = m_in.archiveNames.constFind(post.ID);
               flag("archivePostsEnabled") && it != m_in.archiveNames.constEnd()) {
        relative = files + QLatin1Char('/') + *it;
    } else {
        // Reached also with archives switched on, for a post that has no archive page recorded.
        relative = param(params, Keys::kName);
        if (relative.isEmpty())
            relative = str("index");
    }
    QString address = baseURL(params) + param(params, Keys::kLocation);
    appendForwardSlash(address);
    return QStringLiteral("%1#unique-entry-id-%2").arg(QMBlogText::urlEscaped(address + relative)).arg(post.ID);
}

QString QMBlogFeed::feedsForEntries(const QVariantMap &params)
{
    // Both addresses are checked before any text is converted, so a missing one ends the export
    // before the feed has written media. It also means baseURL will not raise inside the parallel
    // loop.
    const QString base = baseURL(params);
    if (param(params, Keys::kIndex).isEmpty())
        raise("Base URL Required", QMBlogPlugin::localized(str("BaseURLRequired")));
    const QList<QMBlogEntryStatePtr> &posts = m_in.shot->posts;

    QList<QMBlogEntryStatePtr> items;
    const bool mainOnly = flag("generateRssEntriesForMainPageOnly");
    // Posts of status 0 are left out in either mode. The rest keep their stored order; nothing is
    // sorted here.
    for (const QMBlogEntryStatePtr &post : posts)
        if (post->status != 0 && (!mainOnly || m_in.mainPagePosts.contains(post->ID)))
            items.append(post);
    // The item texts are converted side by side: each post's media have names of their own.
    QStringList texts(items.size());
    platform::parallelFor(size_t(items.size()), [&](std::size_t i) { texts[qsizetype(i)] = itemText(*items.at(qsizetype(i)), params); });

    // An estimate to avoid repeated growth: 4096 for the channel and 1024 around each text. Two
    // texts of 500 characters reserve 7144. A longer feed still works, the string just grows.
    qsizetype reserve = 4096;
    for (const QString &text : texts)
        reserve += text.size() + 1024;
    QString feed;
    feed.reserve(reserve);

    // Escaped once for its uses as element content and inside the mailto attribute below.
    const QString creator = escaped(text("rssCreator"));
    feed += m_fragments.value(str("header")).toString();
    feed += str("<title>") + numericReferences(text("rssTitle")) + str("</title>");
    feed += str("<link>") + url(base + param(params, Keys::kIndex)) + str("</link>");
    feed += str("<description>") + numericReferences(text("rssDescription")) + str("</description>");
    feed += str("<dc:language>") + escaped(m_in.languages.value(text("rssLanguage")).toString()) + str("</dc:language>");
    feed += str("<dc:creator>") + creator + str("</dc:creator>");
    feed += str("<dc:rights>") + numericReferences(text("rssCopyright")) + str("</dc:rights>");
    // The first post's date; an undated first post gives way to the first dated one.
    std::optional<QDateTime> channelDate;
    // The assignment is the test: the loop stops at the first post that has a date. If none has
    // one, the value ends empty and the last build date takes its place.
    for (const QMBlogEntryStatePtr &post : posts)
        if ((channelDate = post->date))
            break;
    const QDateTime lastBuild = m_in.shot->settings.values.value(str("lastBuildDate")).toDateTime();
    feed += str("<dc:date>") + w3cdtfDate(channelDate.value_or(lastBuild)) + str("</dc:date>");
    feed += m_fragments.value(str("generator")).toString();
    feed += str("<admin:errorReportsTo rdf:resource=\"mailto:") + creator + str("\" />");
    feed += m_fragments.value(str("updating")).toString();
    feed += str("<lastBuildDate>") + rfc822Date(lastBuild) + str("</lastBuildDate>");
    appendCustomTags(m_in.shot->settings.channelCustomTags, feed);
    if (flag("enableCustomiTunesTags"))
        appendiTunesCustomTags(m_in.shot->settings.channelCustomiTunesTags, feed, params, str("podcast_channel.png"));

    // The first category with an ID wins over later duplicates. The pointers lead into the
    // snapshot's list, which stays unchanged while the feed is built.
    QHash<qint32, const QMBlogCategoryValue *> categories;
    for (const QMBlogCategoryValue &category : m_in.shot->categories)
        if (!categories.contains(category.categoryID))
            categories.insert(category.categoryID, &category);
    const QString subject = str("<dc:subject>") + numericReferences(m_in.pageTitle) + str("</dc:subject>");
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QMBlogEntryState &post = *items.at(i);
        feed += str("<item><title>") + numericReferences(post.title.value_or(QString())) + str("</title>");
        feed += str("<dc:creator>") + creator + str("</dc:creator>");
        const QList<qint32> IDs = post.categoryIDs.value_or(QList<qint32>());
        // The first ID in the post's list decides. No IDs, an ID without a category and the none
        // category all lead to the page title as subject.
        const QMBlogCategoryValue *primary = IDs.isEmpty() ? nullptr : categories.value(IDs.first());
        if (primary && !primary->isNone)
            feed += str("<category>") + numericReferences(primary->name) + str("</category>");
        else
            feed += subject;
        if (post.date)
            feed += str("<dc:date>") + w3cdtfDate(*post.date) + str("</dc:date>");
        // The link is also the item's guid, by which feed readers recognise a post. If itemLink
        // answers another address, readers may show old posts as new.
        const QString link = escaped(itemLink(post, params));
        feed += str("<link>") + link + str("</link><guid isPermaLink=\"true\">") + link + str("</guid>");
        feed += str("<content:encoded><![CDATA[") + cdataContent(texts.at(i)) + str("]]></content:encoded>");
        // Raises for an incomplete entry, which discards the whole feed, and answers an empty text
        // for an unreadable file, which leaves the item without an enclosure.
        if (containsPotentialPodcast(post))
            feed += podcastRss(post, params);
        feed += str("</item>");
    }
    feed += m_fragments.value(str("footer")).toString();
    return feed;
}
