/*
 * Binds a movie album to its document: it reads and writes two stored forms, makes the editor
 * views, feeds the exporter and applies edits. Both ways of loading build a complete state, hand
 * it to m_album and then have the ids set. Saving and exporting work on snapshots and leave the
 * album as it is. Edits go to m_album first and are broadcast afterwards. A movie is found by path
 * and by file reference; updateFileReferencesRelativeTo restores one from the other once the
 * document's path is known.
 */
#include "QMReelshelfPlugin.h"

#include "QMReelshelfEditor.h"
#include "QMReelshelfExport.h"

#include "FHTemporaryFilenames.h"
#include "FHVavaruvo.h"
#include "QMAlert.h"
#include "QMFileReference.h"
#include "QMMediaExport.h"
#include "QMMovie.h"

#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cmath>
#include <mutex>

namespace {

const QString kAutoplayMovies = QStringLiteral("AutoplayMovies");
const QString kMovies = QStringLiteral("Movies");
const QString kDescription = QStringLiteral("Description");
const QString kTitle = QStringLiteral("Title");

// The index counts from 0 and is the movie's place in the stored list, not its id: the first is
// "Movie0-Thumbnail.jpg".
QString thumbnailFileName(qsizetype index)
{
    return QStringLiteral("Movie%1-Thumbnail.jpg").arg(index);
}

QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Takes the next value of the sequence, so the order of calls matters. An absent or null value
// gives an empty string; another type fails the decoding, with `what` naming the field.
QString decodedString(platform::KeyedUnarchiver &coder, const char *what)
{
    const QVariant value = coder.decodeObject();
    if (value.isValid() && !value.isNull() && value.typeId() != QMetaType::QString)
        coder.failWithReason(QStringLiteral("the album's %1 is not a string").arg(QLatin1String(what)));
    return value.toString();
}

}  // namespace

QMReelshelfPlugin::QMReelshelfPlugin()
    : m_album(std::make_unique<QMReelshelfAlbum>())
{
}

QMReelshelfPlugin::QMReelshelfPlugin(platform::KeyedUnarchiver &coder)
    : QMReelshelfPlugin()
{
    QMReelshelfAlbumState state;
    // Values come without keys and must be read in the order encodeWithCoder writes them:
    // autoplay, movies, description, title, next id.
    state.autoplayMovies = coder.decodeInt() != 0;
    const QVariant movies = coder.decodeObject();
    if (movies.isValid() && !movies.isNull() && movies.typeId() != QMetaType::QVariantList)
        coder.failWithReason(QStringLiteral("the album's movies are not an array"));
    for (const QVariant &entry : movies.toList()) {
        auto movie = platform::objectFromVariant<QMMAPMovieData>(entry);
        // failWithReason must not return here, since the next step dereferences the pointer. One
        // bad entry thus rejects the whole album, whereas readVavaruvoFilling and unarchivedMovies
        // skip it.
        if (!movie)
            coder.failWithReason(QStringLiteral("an entry of the album's movies is not a movie"));
        state.movies.append(*movie);
    }
    state.albumDescription = decodedString(coder, "description");
    state.albumTitle = decodedString(coder, "title");
    // Older archives end here.
    if (coder.containsSequentialValue()) {
        const QVariant next = coder.decodeObject();
        bool ok = next.isValid();
        const qint64 number = next.toLongLong(&ok);
        // A string such as "12" would convert to a number, so the type is checked as well.
        if (!ok || next.typeId() == QMetaType::QString)
            coder.failWithReason(QStringLiteral("the album's next movie id is not a number"));
        state.nextMovieID = number;
    }
    m_album->setState(state);
    // Runs on the state just stored, so nextMovieID has to be in it already.
    m_album->setMovieIDs();
}

QMReelshelfPlugin::~QMReelshelfPlugin()
{
    // The editor refers to this object, so the views are released here, while the members still
    // exist.
    releaseViews();
}

void QMReelshelfPlugin::registerBundleClass()
{
    QMMAPMovieData::registerArchiving();
    QMBundlePlugin::registerBundleClass();
}

QString QMReelshelfPlugin::localized(const QString &key)
{
    return QMPluginBundleString(pluginBundle().get(), key);
}

// ---- class calls ----------------------------------------------------------------------

std::optional<QVariantList> QMReelshelfPlugin::classExtraFilesNeededInExportFolder(const QVariantMap &)
{
    return QVariantList();
}

QStringList QMReelshelfPlugin::archiveClasses()
{
    return {QMMAPMovieData::kArchiveClassName, QStringLiteral("QMFileReference")};
}

// ---- stored forms ---------------------------------------------------------------------

void QMReelshelfPlugin::readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files)
{
    QMReelshelfAlbumState state;
    // A missing key keeps the state's default instead of turning into false.
    if (dictionary.contains(kAutoplayMovies))
        state.autoplayMovies = dictionary.value(kAutoplayMovies).toBool();
    // Thumbnail files are numbered by the entry's place, also past entries that give no movie.
    const QVariantList entries = dictionary.value(kMovies).toList();
    // With three entries of which the second is unusable, the third still takes
    // "Movie2-Thumbnail.jpg" but becomes the album's row 1.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (std::optional<QMMAPMovieData> movie = QMMAPMovieData::withPropertyList(entries.at(i), files.value(thumbnailFileName(i))))
            state.movies.append(*movie);
    }
    state.albumDescription = dictionary.value(kDescription).toString();
    state.albumTitle = dictionary.value(kTitle).toString();
    m_album->setState(state);
    // Unlike the archive, this form holds no next id, so the state went in with the default one.
    m_album->setMovieIDs();
}

bool QMReelshelfPlugin::writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const
{
    QMReelshelfAlbumState state = m_album->snapshot();
    // References are made afresh for the files that are there, relative to the
    // document once it exists: a movie added before the document had a file has
    // none yet, and an earlier one may not be relative to the document.
    QString base = documentPath().value_or(QString());
    // A document about to be saved for the first time can have a path but no file yet; its
    // references are then made without a base.
    if (!base.isEmpty() && !QFileInfo::exists(base))
        base.clear();
    QVariantList movies;
    for (qsizetype i = 0; i < state.movies.size(); ++i) {
        QMMAPMovieData &movie = state.movies[i];
        // When the file is missing the earlier reference is stored again, as it is what
        // updateFileReferencesRelativeTo needs to find the file later.
        if (!movie.movieFilename.isEmpty() && QFileInfo::exists(movie.movieFilename))
            movie.movieReference = QMFileReference::referenceTo(movie.movieFilename, base);
        // Must follow the new reference, and must add one entry for every movie, also for one
        // without a thumbnail: the index in the thumbnail's name relies on it.
        movies.append(movie.propertyList());
        if (movie.jpgData.isEmpty())
            continue;
        const std::optional<QString> path =
            TemporaryFilenames::temporaryFilenameWithPrefix(kThumbnailFilePrefix, QStringLiteral("jpg"));
        if (!path)
            continue;
        QFile file(*path);
        // A short write counts as a failure too. The partial file is removed below, so only
        // complete thumbnails enter `files`, and saving goes on without this one.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(movie.jpgData) != movie.jpgData.size()) {
            platform::warning(QStringLiteral("Could not write the thumbnail of the movie \"%1\" to %2: %3")
                                  .arg(movie.movieTitle, *path, file.errorString()));
            file.close();
            QFile::remove(*path);
            continue;
        }
        files.insert(thumbnailFileName(i), *path);
    }
    dictionary.insert(kAutoplayMovies, state.autoplayMovies);
    dictionary.insert(kMovies, movies);
    dictionary.insert(kDescription, state.albumDescription);
    dictionary.insert(kTitle, state.albumTitle);
    return true;
}

void QMReelshelfPlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    const QMReelshelfAlbumState state = m_album->snapshot();
    QVariantList movies;
    for (const QMMAPMovieData &movie : state.movies)
        movies.append(platform::variantFromObject(std::make_shared<QMMAPMovieData>(movie)));
    coder.encodeInt(state.autoplayMovies ? 1 : 0);
    coder.encodeObject(QVariant(movies));
    coder.encodeObject(QVariant(state.albumDescription.isNull() ? QString(QLatin1String("")) : state.albumDescription));
    coder.encodeObject(QVariant(state.albumTitle.isNull() ? QString(QLatin1String("")) : state.albumTitle));
    // Has to stay the last value: the decoding constructor treats it as optional, since older
    // archives stop before it.
    coder.encodeObject(QVariant(state.nextMovieID));
}

// Rows outside the album are left out without notice; the others keep the order of `rows`. The
// archive holds a list even for a single row.
QByteArray QMReelshelfPlugin::archivedMovies(const QList<qsizetype> &rows) const
{
    QVariantList movies;
    for (qsizetype row : rows) {
        if (row >= 0 && row < m_album->count())
            movies.append(platform::variantFromObject(std::make_shared<QMMAPMovieData>(m_album->movie(row))));
    }
    return platform::KeyedArchiver::archivedDataWithRootObject(QVariant(movies));
}

QList<QMMAPMovieData> QMReelshelfPlugin::unarchivedMovies(const QByteArray &data)
{
    QString reason;
    const std::optional<QVariant> root = platform::KeyedUnarchiver::unarchiveObjectWithData(data, archiveClasses(), &reason);
    // Unreadable data comes back as an empty list, the same as data that holds no movies; only the
    // log tells them apart.
    if (!root) {
        platform::warning(QStringLiteral("Dropped movies could not be read: %1").arg(reason));
        return {};
    }
    QList<QMMAPMovieData> movies;
    for (const QVariant &entry : root->toList()) {
        if (auto movie = platform::objectFromVariant<QMMAPMovieData>(entry))
            movies.append(*movie);
    }
    return movies;
}

// ---- views ----------------------------------------------------------------------------

QWidget *QMReelshelfPlugin::userInteractionAndEditingView()
{
    if (!m_editor)
        m_editor = new QMReelshelfEditor(*this);
    return m_editor;
}

QWidget *QMReelshelfPlugin::optionsAndConfigurationView()
{
    if (!m_optionsView) {
        // The editor builds the options view, so it has to exist first, even if it is not shown.
        userInteractionAndEditingView();
        m_optionsView = m_editor->makeOptionsView();
    }
    return m_optionsView;
}

void QMReelshelfPlugin::releaseViews()
{
    // A page may go on another thread than its views live on.
    for (QWidget *view : {m_optionsView.data(), static_cast<QWidget *>(m_editor.data())}) {
        // A widget may be deleted only on its own thread; from another one, deleteLater leaves the
        // work to that thread's event loop. The options view comes first, so deleting the editor
        // cannot take it away before its turn.
        if (view && view->thread() == QThread::currentThread())
            delete view;
        else if (view)
            view->deleteLater();
    }
}

// ---- export ---------------------------------------------------------------------------

std::optional<QString> QMReelshelfPlugin::tempFilesDirectory() const
{
    return QMAbstractPlugin::tempFilesDirectory(kTempFolderName);
}

QVariant QMReelshelfPlugin::contentHTML(const QVariantMap &params)
{
    const std::optional<QString> folder = tempFilesDirectory();
    if (!folder)
        throw platform::Exception(QStringLiteral("Export Error"),
                                  QStringLiteral("No folder for the movie album's files could be made"));
    // Empties the folder of an earlier export's files. As extraFilesNeededInExportFolder writes
    // into the same folder, contentHTML has to run before it; the other way round, the files just
    // listed would be deleted.
    for (const QString &entry : directoryContents(*folder)) {
        if (const platform::MaybeError error = platform::removeItem(entry))
            throw platform::Exception(QStringLiteral("Export Error"), error->toString());
    }
    return QMReelshelfExport::contentHTML(m_album->snapshot(), uniqueID(), params);
}

std::optional<QVariantList> QMReelshelfPlugin::extraFilesNeededInExportFolder(const QVariantMap &params)
{
    const std::optional<QString> folder = tempFilesDirectory();
    if (!folder)
        throw platform::Exception(QStringLiteral("Export Error"),
                                  QStringLiteral("No folder for the movie album's files could be made"));
    return QMReelshelfExport::extraFiles(m_album->snapshot(), uniqueID(), *folder, params);
}

std::optional<QString> QMReelshelfPlugin::sidebarHTML(const QVariantMap &)
{
    return QString(QLatin1String(""));
}

// ---- document -------------------------------------------------------------------------

void QMReelshelfPlugin::setDocument(QM40Document *document)
{
    QMAbstractPlugin::setDocument(document);
    const std::optional<QString> path = document ? document->fileNameOrSaveToFileName() : std::nullopt;
    // Only remembers whether something was recovered; documentWasLoaded broadcasts it once loading
    // is over.
    if (path && !path->isEmpty())
        m_filesRecoveredOnLoad = updateFileReferencesRelativeTo(*path);
}

void QMReelshelfPlugin::documentWasLoaded()
{
    // The document may learn its file only after its pages were made.
    if (!m_filesRecoveredOnLoad) {
        if (const std::optional<QString> path = documentPath(); path && !path->isEmpty())
            m_filesRecoveredOnLoad = updateFileReferencesRelativeTo(*path);
    }
    if (m_filesRecoveredOnLoad)
        broadcastPluginChanged();
}

// Works on a copy and stores it only if a movie changed. A movie whose referenced file is still
// there is left alone, a lost file is searched through its reference, and a path without a
// reference gets one.
bool QMReelshelfPlugin::updateFileReferencesRelativeTo(const QString &basePath)
{
    if (basePath.isEmpty())
        return false;
    QMReelshelfAlbumState state = m_album->snapshot();
    bool changed = false;
    for (QMMAPMovieData &movie : state.movies) {
        if (movie.movieReference) {
            if (movie.movieFilename.isEmpty() || !QFileInfo::exists(movie.movieFilename)) {
                // When this fails, path and reference stay as they were, so a later call can try
                // again.
                if (std::optional<QString> found = movie.movieReference->resolveRelativeTo(basePath)) {
                    movie.movieFilename = *found;
                    changed = true;
                } else {
                    platform::log(QStringLiteral("Couldn't relocate the file at '%1'")
                                      .arg(movie.movieFilename.isEmpty() ? movie.movieReference->path() : movie.movieFilename));
                }
            }
        } else if (!movie.movieFilename.isEmpty()) {
            movie.movieReference = QMFileReference::referenceTo(movie.movieFilename, basePath);
            changed = true;
        }
    }
    if (changed)
        m_album->setState(state);
    return changed;
}

// ---- editing --------------------------------------------------------------------------

const QStringList &QMReelshelfPlugin::acceptedPathExtensions()
{
    static const QStringList extensions{
        QStringLiteral("mov"),   QStringLiteral("mp3"),   QStringLiteral("mp4"),   QStringLiteral("mpg"),
        QStringLiteral("mpeg"),  QStringLiteral("mpg2"),  QStringLiteral("mpg3"),  QStringLiteral("mpg4"),
        QStringLiteral("mpeg2"), QStringLiteral("mpeg3"), QStringLiteral("mpeg4"), QStringLiteral("au"),
        QStringLiteral("wav"),   QStringLiteral("sfil"),  QStringLiteral("aif"),   QStringLiteral("aiff"),
        QStringLiteral("avi"),   QStringLiteral("3gp"),   QStringLiteral("m4v")};
    return extensions;
}

bool QMReelshelfPlugin::acceptsFile(const QString &path)
{
    // Judges by name alone: "Clip.MOV" passes as "mov". Whether the content can be used shows only
    // in readFile.
    return acceptedPathExtensions().contains(QMMediaExport::pathExtension(path).toLower());
}

// A negative row appends. `fromDrop` selects fixed alert texts in place of localized ones. Returns
// how many movies went in, which can be fewer than the paths given.
int QMReelshelfPlugin::addMovieFiles(const QStringList &paths, qsizetype row, bool fromDrop)
{
    const QString ok = fromDrop ? QStringLiteral("OK") : localized(QStringLiteral("OK"));
    qsizetype insertAt = row < 0 ? m_album->count() : row;
    int added = 0;
    for (const QString &path : paths) {
        if (!acceptsFile(path))
            continue;
        const QMMAPMovieData::Reading reading = QMMAPMovieData::readFile(path);
        const QString name = lastComponent(path);
        // In the failing cases `continue` moves the loop to the next path, so one bad file does
        // not stop the rest.
        switch (reading.failure) {
        case QMMAPMovieData::Failure::None:
            break;
        case QMMAPMovieData::Failure::CannotOpen:
            QMAlert::runInfoAlert(fromDrop ? QStringLiteral("Could not open file!") : localized(QStringLiteral("CouldNotOpenFile")),
                                  QStringLiteral("The file \"%1\" is in an unknown format.").arg(name), ok, QString());
            continue;
        case QMMAPMovieData::Failure::NoVideo:
            QMAlert::runInfoAlert(fromDrop ? QStringLiteral("Could not display movie!") : localized(QStringLiteral("CouldNotDisplayMovie")),
                                  QStringLiteral("The file \"%1\" does not contain video data.").arg(name), ok, QString());
            continue;
        case QMMAPMovieData::Failure::NoThumbnail:
            if (fromDrop)
                QMAlert::runInfoAlert(QStringLiteral("Could not generate thumbnail!"),
                                      QStringLiteral("File: %1\nQuickTime error code: %2").arg(name).arg(reading.errorCode), ok, QString());
            else
                QMAlert::runInfoAlert(localized(QStringLiteral("CouldNotGenerateThumbnail")),
                                      QStringLiteral("QuickTime error code: %1").arg(reading.errorCode), ok, QString());
            continue;
        }
        // The position moves on only after an insertion, which keeps the given order without gaps:
        // a good, a bad and a good file dropped at row 2 fill rows 2 and 3.
        m_album->insertMovies(insertAt++, {*reading.movie});
        ++added;
    }
    if (added > 0) {
        if (const std::optional<QString> path = documentPath(); path && !path->isEmpty())
            updateFileReferencesRelativeTo(*path);
        broadcastPluginChanged();
    }
    return added;
}

bool QMReelshelfPlugin::setPosterTime(qsizetype row, qint32 time)
{
    if (row < 0 || row >= m_album->count())
        return false;
    QMMAPMovieData movie = m_album->movie(row);
    // The scale divides the time below, so it must be above zero. A movie without one gets the
    // scale of new movies, its duration in seconds is converted to it, and `time` is read in it as
    // well.
    if (movie.movieTimeScale <= 0) {
        movie.movieTimeScale = QMMAPMovieData::kNewMovieTimeScale;
        movie.movieDuration = qint32(std::llround(QMMovie::duration(movie.movieFilename) * QMMAPMovieData::kNewMovieTimeScale));
    }
    int errorCode = 0;
    // Time units become seconds: time 1500 at a scale of 600 asks for the frame at 2.5 seconds.
    const std::optional<QMMAPMovieData::Thumbnail> made =
        QMMAPMovieData::generateThumbnail(movie.movieFilename, double(time) / movie.movieTimeScale, &errorCode);
    // `movie` is a copy, so a failure leaves the album untouched, a newly set scale included.
    if (!made) {
        QMAlert::runInfoAlert(QStringLiteral("Could not generate thumbnail!"),
                              QStringLiteral("QuickTime error code: %1").arg(errorCode), QStringLiteral("OK"), QString());
        return false;
    }
    movie.thumbnail = made->thumbnail;
    movie.jpgData = made->jpgData;
    movie.movieTime = time;
    m_album->setMovie(row, movie);
    broadcastPluginChanged();
    return true;
}

bool QMReelshelfPlugin::applyAlbumSetup(const QString &title, const QString &description, bool autoplay)
{
    bool changed = m_album->setAlbumTitle(title);
    // The setter stands left of `||` so that it runs even when an earlier one has reported a
    // change.
    changed = m_album->setAlbumDescription(description) || changed;
    changed = m_album->setAutoplayMovies(autoplay) || changed;
    if (changed)
        broadcastPluginChanged();
    return changed;
}

void QMReelshelfPlugin::removeMovies(const QSet<qsizetype> &rows)
{
    if (rows.isEmpty())
        return;
    // All rows go in one call, since removing them singly would shift the rows behind.
    m_album->removeRows(rows);
    broadcastPluginChanged();
}
