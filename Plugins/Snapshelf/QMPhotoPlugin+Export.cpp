// The export run: the gallery body, one page per picture and the pictures
// themselves, rendered by a pool of workers into the page's temporary folder,
// whose entries are the page's extra files. Runs on whichever thread asks (a
// render thread of the exporter, a preview's worker, the quick-look caller) and
// never waits for the main thread: the model is copied under its lock, and only
// progress, the error alert and nothing else go to the main thread.

#include "QMPhotoExport.h"
#include "QMPhotoPlugin.h"
#include "QMPhotoResources.h"
#include "iPhotoImageCell.h"

#include "QMAlert.h"
#include "QMExportParameters.h"
#include "QMHTMLRendering.h"
#include "QMPageCharset.h"

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/ParallelFor.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <thread>

namespace {

// Name carried by the exceptions that the job code throws; perform() and linkCached() catch them,
// so they do not leave the run.
const QString kExportErrorName = QStringLiteral("Photo Plugin Export");

// Guards the function held by pageWriter(). Both are function-local statics, so they are built on
// first use, and C++ makes that initialization thread-safe.
std::mutex &pageWriterLock()
{
    static std::mutex lock;
    return lock;
}

std::function<platform::MaybeError(const QString &, const QByteArray &)> &pageWriter()
{
    static std::function<platform::MaybeError(const QString &, const QByteArray &)> writer;
    return writer;
}

platform::MaybeError writeImagePage(const QString &path, const QByteArray &bytes)
{
    // The writer is copied under the lock and called after the lock is released. A slow write
    // therefore blocks nobody, and replacing the writer meanwhile cannot destroy the function that
    // is running.
    std::function<platform::MaybeError(const QString &, const QByteArray &)> writer;
    {
        std::lock_guard lock(pageWriterLock());
        writer = pageWriter();
    }
    // The temporary folder is made again by every run; the exporter flushes what it publishes.
    return writer ? writer(path, bytes) : platform::writeFileAtomically(path, bytes, 0666, platform::Durability::Unflushed);
}

// Image jobs of every album page rendering at once share the processors: a
// page takes what is free and runs its jobs itself when nothing is.
class JobBudget {
public:
    // Hands out up to `wanted` slots without ever waiting: with 3 free and 5 wanted it gives 3,
    // with none free it gives 0. `wanted` must not be negative, because std::clamp needs its lower
    // bound to be no greater than its upper one.
    int take(int wanted)
    {
        std::lock_guard lock(m_lock);
        const int taken = std::clamp(m_free, 0, wanted);
        m_free -= taken;
        return taken;
    }
    // Every slot taken must come back here exactly once. A missed return shrinks the budget for
    // the rest of the process, and a double one lets more workers run than there are processors.
    void give(int count)
    {
        std::lock_guard lock(m_lock);
        m_free += count;
    }

private:
    std::mutex m_lock;
    int m_free = platform::scheduledProcessors();
};

JobBudget &jobBudget()
{
    static JobBudget budget;
    return budget;
}

// What a job reads of its picture, copied when the run starts.
struct Job {
    iPhotoImagePtr image;
    QString caption;
    QString path;
    bool movie = false;
    // Filled for movies only; runJob() copies this file, while for a picture it uses `path`.
    QString originalPath;
    QRectF bounds;
    // Compared with "jpeg" to decide whether the file can be copied as it is; an unset format
    // compares unequal and so leads to a render.
    std::optional<QString> format;
    QString thumbnailFileName;
    QString fullImageFileName;
};

// Removes the entries of the plug-in's own temporary folder, and nothing else.
void purgeTemporaryFolder(const std::optional<QString> &folder)
{
    // Deletion needs all checks to pass: both folders known and non-empty, the folder below the
    // root, and its last component equal to the plug-in's own folder name. cleanPath resolves ".."
    // first, so a path cannot start with the root and still lead out of it.
    const std::optional<QString> root = QMAbstractPlugin::qmTempFilesDirectory();
    if (!folder || folder->isEmpty() || !root || root->isEmpty())
        return;
    const QString own = QDir::cleanPath(*folder);
    // The slash added to the root matters: without it a root "/tmp/a" would also match
    // "/tmp/ab/...".
    if (!own.startsWith(QDir::cleanPath(*root) + QLatin1Char('/')) || QFileInfo(own).fileName() != QMPhotoPlugin::kTempFolderName)
        return;
    for (const QString &entry : QMAbstractPlugin::directoryContents(own)) {
        // A failed removal is logged and the loop goes on, so one stuck entry does not keep the
        // others.
        if (const platform::MaybeError error = platform::removeItem(entry))
            platform::log(QStringLiteral("Photo Album: Couldn't remove '%1': %2").arg(entry, error->toString()));
    }
}

// Returns an empty string when the bundle, the resource or a readable file is lacking;
// contentHTML() tests for that and reports an error for each page that needed the template.
QString bundleTemplate(const QString &name)
{
    const std::shared_ptr<const platform::Bundle> bundle = QMPhotoResources::bundle();
    if (!bundle)
        return QString();
    const QString path = bundle->pathForResource(name, QStringLiteral("html"));
    if (path.isEmpty())
        return QString();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// The writer is shared by all instances of the plug-in in the process. Passing an empty function
// restores the default atomic write.
void QMPhotoPlugin::setImagePageWriter(std::function<platform::MaybeError(const QString &, const QByteArray &)> writer)
{
    std::lock_guard lock(pageWriterLock());
    pageWriter() = std::move(writer);
}

platform::MaybeError QMPhotoPlugin::writeExportFile(const QString &path, const QByteArray &bytes)
{
    return writeImagePage(path, bytes);
}

// ---- one run --------------------------------------------------------------------------

struct QMPhotoPlugin::ExportRun {
    // The run owns its copy of the model state, so later edits do not reach it, but it holds the
    // plug-in by reference and must not outlive it.
    ExportRun(QMPhotoPlugin &owner, State copied) : plugin(owner), state(std::move(copied)) {}

    QMPhotoPlugin &plugin;
    State state;
    // Empty when there is no temporary folder; pages then count as errors and the job queue is
    // cleared instead of run.
    QString folder;
    float cell = 128.0f;
    qint32 compressorQuality = 768;
    bool thumbnails = true;  // the slideshow shows full images only
    bool cachedOnly = false;  // a quick look: nothing is rendered

    std::mutex lock;  // the queue, the counters and the collected errors
    std::vector<Job> queue;
    // Set before jobs run and only read by the workers, which is why perform() can use it without
    // the lock. A quick look lowers it to the number of pictures it found.
    int total = 0;
    int finished = 0;
    int errors = 0;
    QString errorText;

    // Called by workers as well as by the page loop. The reason is logged outside the lock, then
    // added as a line of its own to the text that the final alert shows; `errors` picks the
    // singular or plural wording.
    void addError(const QString &reason, const QString &logFormat = QStringLiteral("Photo Album: Exception while exporting images - %1"))
    {
        platform::log(logFormat.arg(reason));
        std::lock_guard guard(lock);
        errorText += reason + QLatin1Char('\n');
        ++errors;
    }

    // A copy of the author's file (never a link to it).
    void copyInto(const QString &from, const QString &name, const QString &failure) const
    {
        // copyItem() returns an error value, so a true result means the copy failed.
        if (platform::copyItem(from, QDir(folder).filePath(name)))
            throw platform::Exception(kExportErrorName, failure);
    }

    // `failure` needs two places: %1 takes the caption and %2 the reason. Both go into one arg()
    // call, which replaces them in a single pass, so a caption that itself contains "%2" stays
    // intact. `cachedOnly` is passed on inverted, as the cache's permission to render.
    std::optional<std::vector<QString>> renders(const Job &job, const std::vector<QMPhotoCache::Request> &requests,
                                                const QString &failure,
                                                const std::function<void(const std::vector<QString> &)> &whileHeld = {}) const
    {
        try {
            return plugin.cache().cacheEntriesForImage(*job.image, requests, state.highQualityScaling, whileHeld, !cachedOnly);
        } catch (const platform::Exception &e) {
            throw platform::Exception(kExportErrorName, failure.arg(job.caption, e.reason().isEmpty() ? QStringLiteral("Unknown error") : e.reason()));
        }
    }

    // Renders (or finds) the renditions and links each into the folder under its
    // name while the cache holds them, so a clear on the main thread waits.
    void linkRenders(const Job &job, const std::vector<QMPhotoCache::Request> &requests, const QString &renderFailure,
                     const QStringList &names)
    {
        // Counts the links made so far, and after a failure is also the index of the name that
        // failed. Requests and names are paired by position, so both lists must have the same
        // order and length.
        qsizetype linked = 0;
        const auto made = renders(job, requests, renderFailure, [&](const std::vector<QString> &files) {
            if (files.size() != size_t(names.size()))
                return;
            // duplicateItem() returns an error value, so the loop advances on success and stops at
            // the first failure.
            while (linked < names.size()
                   && !platform::duplicateItem(files[size_t(linked)], QDir(folder).filePath(names[linked])))
                ++linked;
        });
        // Must come before `linked` is judged: with missing or miscounted renditions the callback
        // linked nothing, and the fault then lies in the rendering, not in the copying.
        if (!made || made->size() != size_t(names.size()))
            throw platform::Exception(kExportErrorName, renderFailure.arg(job.caption, QStringLiteral("Unknown error")));
        if (linked == names.size())
            return;
        // Takes back the links already made, so a failed job leaves no half set behind. With names
        // {thumb, full} and a failure on the second, `linked` is 1: the thumbnail is removed and
        // names[1] selects the message about the image.
        for (qsizetype i = 0; i < linked; ++i)
            QFile::remove(QDir(folder).filePath(names[i]));
        throw platform::Exception(kExportErrorName,
                                  names[linked] == job.thumbnailFileName ? QStringLiteral("Error exporting image thumbnail for %1 (failed to copy image)").arg(job.caption)
                                              : QStringLiteral("Error exporting image %1 (failed to copy image)").arg(job.caption));
    }

    // Puts one picture's files into the folder by one of three routes: a movie is copied beside
    // its thumbnail, an unaltered JPEG is copied byte for byte, and anything else is rendered.
    // Failures leave as exceptions. It changes no member of the run, so several workers can be in
    // it at once.
    void runJob(const Job &job)
    {
        // Only the size counts from here on; the origin is dropped so that the fitting starts at
        // (0, 0).
        const QRectF bounds(QPointF(), job.bounds.size());
        const QRectF cellRect(0, 0, cell, cell);
        const QRectF thumbnail = state.squareThumbnails ? iPhotoImageCell::imageRectForSquare(bounds, cellRect)
                                                        : iPhotoImageCell::imageRect(bounds, cellRect);
        std::vector<QMPhotoCache::Request> requests{{thumbnail.size(), state.squareThumbnails}};
        const QString thumbnailFailure = QStringLiteral("Error exporting image thumbnail for %1 (%2)");
        if (job.movie) {
            if (thumbnails)
                linkRenders(job, requests, thumbnailFailure, {job.thumbnailFileName});
            copyInto(job.originalPath, job.fullImageFileName,
                     QStringLiteral("Error exporting movie %1 (failed to copy movie)").arg(job.caption));
            return;
        }
        const QSizeF box = QMPhotoExport::pageBox(job.bounds, state.maxSizeEnabled, state.maxSizeWidth, state.maxSizeHeight);
        // The author's file can go out unchanged only if nothing would alter it: no effective
        // maximum size, the top compressor quality and JPEG as the source. A maximum size with a
        // zero side counts as off here, just as it does in pageBox().
        const bool byteCopy = !(state.maxSizeEnabled && state.maxSizeWidth > 0 && state.maxSizeHeight > 0)
                              && compressorQuality == 1024 && job.format == QLatin1String("jpeg");
        if (byteCopy) {
            if (thumbnails)
                linkRenders(job, requests, thumbnailFailure, {job.thumbnailFileName});
            copyInto(job.path, job.fullImageFileName, QStringLiteral("Error exporting image %1 (failed to copy image)").arg(job.caption));
            return;
        }
        // The picture is fitted into the same box that contentHTML() uses for the page's width and
        // height. Change both together, or the markup and the file will differ in size.
        const QMPhotoCache::Request full{iPhotoImageCell::imageRectUsingImageSize(bounds.size(), QRectF(QPointF(), box)).size(), false};
        if (!thumbnails) {
            linkRenders(job, {full}, QStringLiteral("Error exporting image: %1 (%2)"), {job.fullImageFileName});
            return;
        }
        // Both renditions from one decode.
        requests.push_back(full);
        // The names follow the order of `requests`, thumbnail first and full image second, because
        // linkRenders() pairs them by index.
        linkRenders(job, requests, QStringLiteral("Error exporting image: %1 (%2)"), {job.thumbnailFileName, job.fullImageFileName});
    }

    // Links what the cache holds of the job's renditions (a quick look); false when
    // it holds not all of them, which is no error.
    bool linkCached(const Job &job)
    {
        // With `cachedOnly` set the cache is told not to render, so an absent rendition surfaces
        // as an exception from runJob(). It is turned into false and not recorded as an error.
        try {
            runJob(job);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }

    // Runs one job and counts it; false once the run is cancelled.
    bool perform(const Job &job)
    {
        // Cancelling is checked between jobs: one already running is finished, and false makes the
        // caller's loop stop. A failed job returns true, so the remaining ones still run.
        if (plugin.m_cancelExport.load())
            return false;
        bool succeeded = true;
        try {
            runJob(job);
        } catch (const platform::Exception &e) {
            addError(e.reason());
            succeeded = false;
        } catch (const std::exception &e) {
            addError(QString::fromUtf8(e.what()));
            succeeded = false;
        }
        int count;
        {
            // The count is taken under the lock, so each job gets its own number. Failed jobs
            // count too but send no progress text: if the second of three fails, the texts say 1
            // and 3.
            std::lock_guard guard(lock);
            count = ++finished;
        }
        if (succeeded && !plugin.m_cancelExport.load())
            plugin.updateProgressSheet(QStringLiteral("%1 %2 %3 %4...")
                                           .arg(localized(QStringLiteral("Completed")))
                                           .arg(count)
                                           .arg(localized(QStringLiteral("out of")))
                                           .arg(total));
        return true;
    }

    // The newest job first, as the Part's queue hands them out; the oldest for a
    // page that runs its jobs itself, in list order.
    std::optional<Job> take(bool oldest = false)
    {
        std::lock_guard guard(lock);
        if (queue.empty())
            return std::nullopt;
        // Taking from the back is cheap for a vector; taking the oldest shifts the rest forward,
        // which keeps list order for the page that works alone.
        const auto at = oldest ? queue.begin() : queue.end() - 1;
        Job job = std::move(*at);
        queue.erase(at);
        return job;
    }

    qsizetype queued()
    {
        std::lock_guard guard(lock);
        return qsizetype(queue.size());
    }

    void runJobs()
    {
        // The upper limit of workers: 8 processors and 3 jobs give 3. It is 0 when multiprocessing
        // is off, and grow() then never starts a thread. The queue is read without the lock
        // because no worker exists yet.
        const int wanted = state.enableMPSupport ? std::min<int>(platform::scheduledProcessors(), int(queue.size())) : 0;
        std::vector<std::thread> workers;
        // Each worker loops until the queue is empty or the run is cancelled.
        const auto work = [this] {
            while (const std::optional<Job> job = take()) {
                if (!perform(*job))
                    break;
            }
        };
        // Takes the free slots for workers; only started workers keep theirs.
        const auto grow = [&] {
            // Below 2 a thread would gain nothing, since the calling thread can do the work
            // itself.
            if (wanted < 2 || int(workers.size()) >= wanted)
                return;
            // Bounded by the jobs still queued as well, because the calling thread may have worked
            // off some since the last attempt.
            const int taken = jobBudget().take(std::min<int>(wanted - int(workers.size()), int(queued())));
            for (int i = 0; i < taken; ++i) {
                try {
                    workers.emplace_back(work);
                } catch (const std::system_error &) {
                    // Returns the slots that got no thread. If 4 were taken and the second start
                    // fails, `i` is 1 and 3 go back; the first stays with its running worker and
                    // is returned after the join.
                    jobBudget().give(taken - i);
                    break;
                }
            }
        };
        grow();
        // Without a slot the page runs its jobs itself, and takes slots that other
        // pages give back as it goes, so their workers do not sit idle at the end.
        while (workers.empty()) {
            // Once grow() has started a worker the loop ends, and this thread takes no more jobs
            // but waits for the workers.
            const std::optional<Job> job = take(true);
            if (!job || !perform(*job))
                break;
            grow();
        }
        // The workers use this object and it lives on the caller's stack, so they must all have
        // ended before the method returns.
        for (std::thread &worker : workers)
            worker.join();
        // Returned after the join, so the slots are not offered to other pages while these threads
        // still run. When no worker was started this gives back 0.
        jobBudget().give(int(workers.size()));
    }
};

// ---- the host's calls -----------------------------------------------------------------

bool QMPhotoPlugin::cancelExport()
{
    // Only raises a flag and does not wait: the workers notice it before their next job, and
    // contentHTML() still returns its body.
    m_cancelExport = true;
    return true;
}

// Merges texts from many workers into at most one waiting call on the main thread. If 5, 6 and 7
// arrive before that call runs, only 7 is shown, and the main thread is not flooded.
void QMPhotoPlugin::updateProgressSheet(const QString &text)
{
    {
        std::lock_guard guard(m_progressLock);
        const bool queued = m_pendingProgress.has_value();
        m_pendingProgress = text;
        // A call is already waiting and will pick up the text just stored.
        if (queued)
            return;
    }
    // The plug-in may be deleted before the main thread gets to the call; the QPointer is then
    // null and nothing is sent.
    QPointer<QMPhotoPlugin> self(this);
    platform::MainThread::invokeLater([self] {
        if (!self)
            return;
        std::optional<QString> latest;
        {
            std::lock_guard guard(self->m_progressLock);
            // Swapping also empties the pending text, so the next update queues a new call. The
            // broadcast follows after the lock is released, so workers need not wait for it.
            latest.swap(self->m_pendingProgress);
        }
        if (latest)
            self->broadcastPluginExportStatus(*latest, 0.0f);
    });
}

// Gives the enabled pictures in the author's arrangement, or in album order if there is none. The
// position in this list becomes the number in the file names, so export and link mapping must both
// use this method.
QList<iPhotoImagePtr> QMPhotoPlugin::selectedImagesOf(const State &state)
{
    const QList<iPhotoImagePtr> arranged =
        state.arrangedImages ? *state.arrangedImages
                             : (state.selectedAlbum ? state.selectedAlbum->images() : QList<iPhotoImagePtr>());
    QList<iPhotoImagePtr> enabled;
    for (const iPhotoImagePtr &image : arranged) {
        if (image && image->enabled())
            enabled.append(image);
    }
    return enabled;
}

QVariant QMPhotoPlugin::contentHTML(const QVariantMap &params)
{
    ExportRun run(*this, snapshot());
    const State &state = run.state;
    const QList<iPhotoImagePtr> images = selectedImagesOf(state);
    const std::optional<QString> folder = tempDirectory();
    run.total = int(images.size());
    // A feed slideshow needs no picture of the album, so for it an empty selection is no reason to
    // stop.
    if (run.total == 0 && !(state.albumOutputSyle == 1 && state.slideshowUseFlickr)) {
        // What an earlier run left there is no longer selected.
        purgeTemporaryFolder(folder);
        return QString();
    }
    // Must precede any linking or writing: what is in the folder afterwards is returned by
    // extraFilesNeededInExportFolder() as this page's files.
    purgeTemporaryFolder(folder);
    run.folder = folder.value_or(QString());
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QString pageName = params.value(QMExportParameterKeys::kName).toString();
    platform::log(QStringLiteral("Photo Album: Export started %1").arg(pageName));
    // Clears a cancel left from an earlier run, before any job can look at the flag.
    m_cancelExport = false;
    run.compressorQuality = QMPhotoExport::compressorQuality(state.exportQuality);
    m_cache->setQuality(run.compressorQuality);
    // A scale of 0.5 gives 128; zero or a negative scale falls back to that value.
    run.cell = 256.0f * (state.scale > 0 ? state.scale : 0.5f);

    // Every picture's header once, all at once: its box and format are read below.
    platform::parallelFor(size_t(images.size()), [&](std::size_t i) { images[qsizetype(i)]->imageDescription(); });

    // The names and navigation of every picture.
    const QString uid = uniqueID();
    const QString extension = QMExportParams::exportFilenameExtension(params).value_or(QStringLiteral("html"));
    QStringList pageNames;
    std::vector<Job> jobs;
    // A slideshow of the feed uses no picture of the album.
    const bool feed = state.albumOutputSyle == 1 && state.slideshowUseFlickr;
    for (qsizetype i = 0; i < (feed ? 0 : images.size()); ++i) {
        const iPhotoImagePtr &image = images[i];
        Job job;
        job.image = image;
        job.caption = image->caption();
        job.path = image->path();
        job.movie = image->isMovie();
        if (job.movie) {
            // This exception is not collected like a job's error: it leaves contentHTML() and ends
            // the export before any page is written.
            const std::optional<QString> original = image->originalPath();
            if (!original || original->isEmpty())
                throw platform::Exception(QStringLiteral("Couldn't find movie"),
                                          QStringLiteral("iPhoto contained no information about the location of the movie '%1'")
                                              .arg(job.caption.isEmpty() ? QStringLiteral("Unknown Movie") : job.caption));
            job.originalPath = *original;
            // suffix() is what follows the last dot, so "clip.final.mov" gives "mov"; a name
            // without one gets "mov" as well.
            QString suffix = QFileInfo(*original).suffix();
            job.fullImageFileName = QMPhotoExport::fileName(uid, i, QStringLiteral("full"), suffix.isEmpty() ? QStringLiteral("mov") : suffix);
        } else {
            job.fullImageFileName = QMPhotoExport::fileName(uid, i, QStringLiteral("full"), QStringLiteral("jpg"));
        }
        job.thumbnailFileName = QMPhotoExport::fileName(uid, i, QStringLiteral("thumb"), QStringLiteral("jpg"));
        job.bounds = image->bounds();
        job.format = image->format();
        // `pageNames` and `jobs` share their index throughout; whatever filters one must filter
        // the other.
        pageNames.append(QMPhotoExport::fileName(uid, i, QStringLiteral("full"), extension));
        jobs.push_back(std::move(job));
    }

    // A quick look renders nothing and starts no worker: only the pictures whose
    // renders are cached appear, under their usual names.
    const bool quickLook = QMExportParams::boolValue(params, QMExportParameterKeys::kQuickLook);
    if (quickLook) {
        run.cachedOnly = true;
        std::vector<Job> shown;
        QStringList shownNames;
        for (size_t i = 0; i < jobs.size(); ++i) {
            // The names were made before this filter, so they keep their numbers: if only the
            // first and third pictures are cached, the pages are 1000 and 1002, and their
            // navigation links them directly.
            if (!run.folder.isEmpty() && run.linkCached(jobs[i])) {
                shown.push_back(std::move(jobs[i]));
                shownNames.append(pageNames[qsizetype(i)]);
            }
        }
        jobs = std::move(shown);
        pageNames = shownNames;
        run.total = int(jobs.size());
    }

    // EXIF of every picture at once, before any page is made.
    std::vector<std::optional<QVariantMap>> exif(jobs.size());
    if (state.showExifTags && state.albumOutputSyle == 0) {
        // Each pass writes only its own element of a vector that is already full size, so no lock
        // is needed. Movies keep an unset value.
        platform::parallelFor(jobs.size(), [&](std::size_t i) {
            if (!jobs[i].movie)
                exif[i] = QMPhotoEXIF::exifValuesForPath(jobs[i].path);
        });
    }

    QString body;
    if (state.albumOutputSyle == 0) {
        const iPhotoLibraryAlbumPtr album = state.selectedAlbum;
        body = QMPhotoExport::galleryHead(album ? album->name() : QString(), album ? album->comments() : QString());
        const QString title = params.value(QMExportParameterKeys::kTitle).toString();
        const QMPhotoExport::Navigation texts{pageName, state.homeLinkIsParentsName ? title : state.homeLink,
                                              state.previousLink, state.nextLink};
        const QString charset = QMPageCharset::pageCharset(params);
        const QString xmlDecl = QMPhotoExport::xmlDeclaration(params);
        QString photoTemplate = bundleTemplate(QStringLiteral("PhotoTemplate"));
        QString movieTemplate = bundleTemplate(QStringLiteral("MovieTemplate"));
        // The style sheets are put in once per template, not once per page. An empty template is
        // left empty, since the page loop recognizes a lacking one by that.
        if (!photoTemplate.isEmpty())
            updatePageTemplate(photoTemplate, params, 1);
        if (!movieTemplate.isEmpty())
            updatePageTemplate(movieTemplate, params, 1);
        const QString filesFolder = QMExportParams::exportFilesFolderName(params).value_or(QString());
        for (size_t i = 0; i < jobs.size(); ++i) {
            const Job &job = jobs[i];
            const iPhotoImage &image = *job.image;
            const QString display = image.displayString();
            // Aggregate initialization: the values must follow the order of the fields in
            // Thumbnail, several of which share a type and would be swapped without a compiler
            // error.
            QMPhotoExport::Thumbnail thumbnail{filesFolder, pageNames[qsizetype(i)], job.thumbnailFileName, job.caption,
                                               display, job.bounds, run.cell, state.squareThumbnails, state.showCaptionsMode};
            body += QMPhotoExport::thumbnailBlock(thumbnail);

            QMPhotoExport::ImagePage page;
            page.pageTemplate = job.movie ? movieTemplate : photoTemplate;
            if (page.pageTemplate.isEmpty()) {
                platform::log(QStringLiteral("No content generated for %1").arg(pageNames[qsizetype(i)]));
                run.addError(QStringLiteral("No content generated for %1").arg(pageNames[qsizetype(i)]));
                continue;
            }
            page.movie = job.movie;
            page.imageName = job.fullImageFileName;
            if (state.showExifTags && !job.movie)
                page.exif = QMPhotoExport::exifBlock(state.exifKeys, exif[i], state.showMissingExifTags);
            page.albumName = album ? album->name() : QString();
            // Modes 1 and 3 put the caption on the image page; the gallery receives the mode
            // itself and decides on its own.
            page.caption = state.showCaptionsMode == 1 || state.showCaptionsMode == 3 ? display : QString();
            const QSizeF box = QMPhotoExport::pageBox(job.bounds, state.maxSizeEnabled, state.maxSizeWidth, state.maxSizeHeight);
            // A movie's shown size is fitted to the thumbnail cell, while its embed uses the page
            // box set below; a picture is fitted to the page box.
            const QRectF shown = job.movie
                                     ? iPhotoImageCell::imageRect(QRectF(QPointF(), job.bounds.size()), QRectF(0, 0, run.cell, run.cell))
                                     : iPhotoImageCell::imageRectUsingImageSize(job.bounds.size(), QRectF(QPointF(), box));
            // Cut, not rounded: 341.33 becomes 341.
            page.width = int(shown.width());
            page.height = int(shown.height());
            page.movieWidth = int(box.width());
            page.movieHeight = int(box.height());
            page.navigation = QMPhotoExport::navigationLinks(texts, pageNames, qsizetype(i));
            page.xmlDeclaration = xmlDecl;
            page.charset = charset;
            const QString text = QMPhotoExport::imagePage(page);
            // UTF-8 bytes are used when the text could not be encoded in the page's charset.
            const QByteArray bytes = QMPageCharset::encodeWithReferences(text, charset).value_or(text.toUtf8());
            const QString pagePath = QDir(run.folder).filePath(pageNames[qsizetype(i)]);
            // writeImagePage() returns an error value, so true means failure. The picture is then
            // not queued, as its page does not exist.
            if (run.folder.isEmpty() || writeImagePage(pagePath, bytes)) {
                run.addError(QStringLiteral("Error exporting html %1").arg(pageNames[qsizetype(i)]));
                continue;
            }
            // linkCached() has already put a quick look's files in place, so the queue stays empty
            // and runJobs() ends at once.
            if (!quickLook)
                run.queue.push_back(job);
        }
        if (run.folder.isEmpty()) {
            run.queue.clear();
        } else {
            run.runJobs();
        }
        body += QMPhotoExport::galleryTail();
    } else if (state.albumOutputSyle == 1) {
        std::vector<QMPhotoSlideshow::Image> shown;
        for (const Job &job : jobs) {
            if (m_cancelExport.load())
                break;
            shown.push_back({job.fullImageFileName, job.image->displayString(), job.caption});
            run.queue.push_back(job);
        }
        // Set before runJobs(), because the workers read it without a lock.
        run.thumbnails = false;
        // Slideshow errors join the same count and text as the job errors, but are logged with
        // their own wording.
        body = exportSlideshowAlbum(state, params, run.folder, shown, [&run](const QString &reason) {
            run.addError(reason, QStringLiteral("Photo Album: Exception while generating slideshow - %1"));
        });
        if (run.folder.isEmpty()) {
            run.queue.clear();
        } else {
            run.runJobs();
        }
    } else {
        platform::log(QStringLiteral("Photo Album: Invalid album output style %1").arg(state.albumOutputSyle));
    }

    if (state.persistentPhotoCache && !quickLook)
        m_cache->flush();
    platform::log(QStringLiteral("Photo Album: Export ended %1 (%2 seconds)")
                      .arg(pageName, QString::number(started.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0, 'f', 2)));
    // A cancelled run shows no alert, even if errors were collected before the cancel.
    if (m_cancelExport.load()) {
        platform::log(QStringLiteral("Photo Album: Export was cancelled"));
    } else if (run.errors > 0) {
        const QString message = run.errors == 1
                                    ? QStringLiteral("There was one error during the export:\n\n%1").arg(run.errorText)
                                    : QStringLiteral("There were %1 errors during the export:\n\n%2").arg(run.errors).arg(run.errorText);
        // The message is captured by value: the call may run after this method has returned and
        // `run` is gone.
        platform::MainThread::invokeLater([message] { QMAlert::runInfoAlert(QStringLiteral("Photo Export Errors"), message); });
    }
    return body;
}

std::optional<QVariantList> QMPhotoPlugin::extraFilesNeededInExportFolder(const QVariantMap &)
{
    const std::optional<QString> folder = tempDirectory();
    if (!folder)
        return QVariantList();
    QStringList entries = directoryContents(*folder);
    // Sorted by UTF-8 bytes, so the order depends neither on the locale nor on how the folder
    // lists its entries.
    std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    QVariantList files;
    for (const QString &entry : entries)
        files.append(entry);
    return files;
}

// ---- internal links -------------------------------------------------------------------

std::optional<QVariantList> QMPhotoPlugin::internalPageLinks() const
{
    const State state = snapshot();
    if (!state.selectedAlbum)
        return QVariantList();
    // A ":" in the album's identifier would be taken for the separator by imageFromFullResLink(),
    // so "a:b" is written as "a_b".
    const QString album = state.selectedAlbum->albumID2().toString().replace(QLatin1Char(':'), QLatin1Char('_'));
    QVariantList links;
    for (const iPhotoImagePtr &image : selectedImagesOf(state)) {
        links.append(QVariantMap{{QStringLiteral("pageID"), uniqueID()},
                                 {QStringLiteral("title"), image->displayString()},
                                 {QStringLiteral("subpageID"), QStringLiteral("fullres:%1:%2").arg(album, image->imageIDOrPath())}});
    }
    return links;
}

// Finds the picture behind a "fullres:<album>:<picture>" link, or returns null. It searches
// disabled pictures too; whoever needs an exported page must check that separately.
iPhotoImagePtr QMPhotoPlugin::imageFromFullResLink(const QString &subpageID, const State &state)
{
    static const QLatin1String prefix("fullres:");
    if (!subpageID.startsWith(prefix) || !state.selectedAlbum)
        return nullptr;
    // Only the first ":" separates: a user file's path may hold more.
    const QString rest = subpageID.mid(prefix.size());
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return nullptr;
    const QString albumPart = rest.left(colon);
    const QString imagePart = rest.mid(colon + 1);
    const QList<iPhotoImagePtr> images =
        state.arrangedImages ? *state.arrangedImages : state.selectedAlbum->images();
    const quint64 id = imagePart.toULongLong();
    // Both parts must be non-zero numbers for a search by ID. "fullres:7:42" looks for ID 42,
    // while "fullres:0:/a/b:c.jpg" looks for the path "/a/b:c.jpg".
    const bool byID = albumPart.toLongLong() != 0 && id != 0;
    for (const iPhotoImagePtr &image : images) {
        if (byID ? image->imageID() == id : image->path() == imagePart)
            return image;
    }
    return nullptr;
}

std::optional<QString> QMPhotoPlugin::internalPageLinkFileMapper(const QString &subpageID) const
{
    const State state = snapshot();
    const iPhotoImagePtr image = imageFromFullResLink(subpageID, state);
    // The picture and its position come from the same snapshot, so an edit in between cannot shift
    // the number. Position 3 gives "<uid>-1003-full", the base of the name contentHTML() writes; a
    // disabled or unknown picture gives -1 and so an empty string.
    const qsizetype position = image ? selectedImagesOf(state).indexOf(image) : -1;
    if (position < 0)
        return QString();
    return QMPhotoExport::imagePageBase(uniqueID(), position);
}

std::optional<QString> QMPhotoPlugin::internalPageLinkNameMapper(const QString &subpageID) const
{
    // Needs no position, so a disabled picture still yields its title; an unresolved link yields
    // an empty string.
    const iPhotoImagePtr image = imageFromFullResLink(subpageID, snapshot());
    return image ? image->displayString() : QString();
}
