// The feed's part of a blog page's export: the feed file, the podcasts it links
// to (copied by the exporter) and the podcast images as PNG.

#include "QMBlogExport.h"
#include "QMBlogFeed.h"

#include "QM40Page.h"
#include "QMExportParameters.h"
#include "QMQTExport.h"

#include "Platform/Error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

}  // namespace

// Runs near the end of extraFiles, because it reads what the earlier steps left behind: the
// archive buckets and the post texts converted for depth 1. It adds the podcast copies to `files`,
// while the feed itself goes into the temporary folder through writeFile.
void QMBlogExport::writeFeed(const QVariantMap &params, QVariantList &files)
{
    QElapsedTimer timer;
    timer.start();
    // The guard reports the time on every way out, including the early return and an exception
    // from an image.
    const auto timed = qScopeGuard([&] { noteFeedTime(std::chrono::nanoseconds(timer.nsecsElapsed())); });
    const QString extension = params.value(QMExportParameterKeys::kFilenameExt).toString();
    QMBlogFeedInputs inputs;
    inputs.shot = &m_in.shot;
    inputs.uniqueID = m_in.uniqueID;
    inputs.page = m_in.page;
    inputs.pageTitle = m_in.page ? m_in.page->pageTitle() : QString();
    inputs.tempFolder = m_in.tempFolder;
    inputs.resources = m_in.resources;
    inputs.languages = m_in.languages;
    for (const QMBlogEntryStatePtr &post : mainPagePosts())
        inputs.mainPagePosts.insert(post->ID);
    // Only the archive pages this export writes.
    const QDate recent = mostRecentBucket();
    for (const auto &[bucket, record] : m_archives) {
        // The same test as in extraFiles, so no post is given the name of an archive page that is
        // not written.
        if (bucket == recent && !flag("showAtLeastPosts"))
            continue;
        for (const QMBlogEntryStatePtr &post : record.entries)
            inputs.archiveNames.insert(post->ID, archiveFilename(bucket, period(), extension));
    }

    // Every listed post's full text was converted for its sub-pages.
    for (const QMBlogEntryStatePtr &post : m_in.shot.posts)
        if (const auto it = m_converted.constFind(convertedKey(*post, false, 1)); it != m_converted.constEnd())
            inputs.convertedTexts.insert(post.get(), *it);

    QMBlogFeed feed(std::move(inputs));
    const QString name = feedFilename();
    const QString text = feed.feedsForEntries(params);
    // Feed errors become export errors, and the feed is still written.
    for (const QString &line : feed.errors())
        addError(line);
    noteName(name);
    writeFile(name, text.toUtf8());
    files += feed.podcastCopies();

    if (!flag("enableCustomiTunesTags"))
        return;
    // Empty data means no image was set and is skipped. A failed conversion throws and so ends the
    // export, unlike a failed writeFile, which adds an error line and goes on.
    const auto writeImage = [&](const QByteArray &data, const QString &imageName) {
        if (data.isEmpty())
            return;
        noteName(imageName);
        const std::unique_ptr<QMQTExport> exporter = QMQTExport::exporterWithData(data);
        exporter->setFormat(QMQTExport::kFormatPNG);
        exporter->setDestination(QDir(m_in.tempFolder).filePath(imageName));
        if (exporter->exportImage() != 0)
            throw platform::Exception(str("Failed to write podcast image"),
                                      QMBlogPlugin::localized(str("CouldNotWritePodcastImage")).arg(imageName));
    };
    writeImage(m_in.shot.settings.channelCustomiTunesTags.imageData, str("podcast_channel.png"));
    // Drafts are left out. The name has to agree with QMBlogEntry::podcastImageName(): post 7
    // gives podcast_image_7.png.
    for (const QMBlogEntryStatePtr &post : m_in.shot.posts)
        if (post->status != 0 && post->itunesTags)
            writeImage(post->itunesTags->imageData, QStringLiteral("podcast_image_%1.png").arg(post->ID));
}
