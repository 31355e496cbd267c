/*
 * Keeps the album's state in one QMPluginModel and lets changes reach it as functions applied to
 * that state. Every mutator but setState() goes through update(), which compares the movies before
 * and after and emits moviesChanged only when they differ; setState() goes round it and always
 * emits. Getters read from a fresh snapshot, so values that must agree with each other should come
 * from one snapshot() call.
 */
#include "QMReelshelfAlbum.h"

#include <algorithm>

namespace {

// Gives every movie without an id, or with one already taken, the next free id.
void giveIDs(QMReelshelfAlbumState &state, QSet<qint64> taken, QList<QMMAPMovieData> &movies)
{
    // Ids handed out join `taken`, so repeats inside the batch are caught too. With taken {0, 1}
    // and nextMovieID 1, movies with no id, 1 and 5 end up with 2, 3 and 5.
    for (QMMAPMovieData &movie : movies) {
        if (!movie.movieID || taken.contains(*movie.movieID)) {
            while (taken.contains(state.nextMovieID))
                ++state.nextMovieID;
            movie.movieID = state.nextMovieID++;
        }
        taken.insert(*movie.movieID);
    }
}

QSet<qint64> idsOf(const QList<QMMAPMovieData> &movies)
{
    QSet<qint64> ids;
    for (const QMMAPMovieData &movie : movies) {
        if (movie.movieID)
            ids.insert(*movie.movieID);
    }
    return ids;
}

}  // namespace

bool QMReelshelfAlbum::update(const std::function<void(QMReelshelfAlbumState &)> &change)
{
    QList<QMMAPMovieData> before;
    bool moviesChangedNow = false;
    const bool changed = m_model.update([&](QMReelshelfAlbumState &state) {
        before = state.movies;
        change(state);
        moviesChangedNow = !(state.movies == before);
    });
    // Emitted after the model's update has returned, so listeners that read the album back see the
    // finished change. A new title or counter alone emits nothing.
    if (changed && moviesChangedNow)
        emit moviesChanged();
    return changed;
}

QMReelshelfAlbumState QMReelshelfAlbum::snapshot() const
{
    return m_model.snapshot();
}

void QMReelshelfAlbum::setState(const QMReelshelfAlbumState &state)
{
    m_model.update([&state](QMReelshelfAlbumState &current) { current = state; });
    emit moviesChanged();
}

bool QMReelshelfAlbum::autoplayMovies() const
{
    return snapshot().autoplayMovies;
}

QString QMReelshelfAlbum::albumTitle() const
{
    return snapshot().albumTitle;
}

QString QMReelshelfAlbum::albumDescription() const
{
    return snapshot().albumDescription;
}

bool QMReelshelfAlbum::setAutoplayMovies(bool on)
{
    return update([on](QMReelshelfAlbumState &state) { state.autoplayMovies = on; });
}

bool QMReelshelfAlbum::setAlbumTitle(const QString &title)
{
    return update([&title](QMReelshelfAlbumState &state) { state.albumTitle = title; });
}

bool QMReelshelfAlbum::setAlbumDescription(const QString &description)
{
    return update([&description](QMReelshelfAlbumState &state) { state.albumDescription = description; });
}

qsizetype QMReelshelfAlbum::count() const
{
    return snapshot().movies.size();
}

QMMAPMovieData QMReelshelfAlbum::movie(qsizetype row) const
{
    // value() gives a default-constructed movie when the row is out of range.
    return snapshot().movies.value(row);
}

QList<QMMAPMovieData> QMReelshelfAlbum::movies() const
{
    return snapshot().movies;
}

void QMReelshelfAlbum::setMovie(qsizetype row, const QMMAPMovieData &movie)
{
    update([row, &movie](QMReelshelfAlbumState &state) {
        if (row >= 0 && row < state.movies.size())
            state.movies[row] = movie;
    });
}

void QMReelshelfAlbum::insertMovies(qsizetype row, const QList<QMMAPMovieData> &movies)
{
    update([row, &movies](QMReelshelfAlbumState &state) {
        QList<QMMAPMovieData> added = movies;
        giveIDs(state, idsOf(state.movies), added);
        // A row of -1 goes to 0 and a row past the end appends; at + i keeps the order of the
        // batch.
        const qsizetype at = std::clamp<qsizetype>(row, 0, state.movies.size());
        for (qsizetype i = 0; i < added.size(); ++i)
            state.movies.insert(at + i, added.at(i));
    });
}

void QMReelshelfAlbum::removeRows(const QSet<qsizetype> &rows)
{
    QList<qsizetype> sorted(rows.begin(), rows.end());
    // Removing a row shifts those after it, so for {1, 3} row 3 goes first and 1 is still right.
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    update([&sorted](QMReelshelfAlbumState &state) {
        for (qsizetype row : sorted) {
            if (row >= 0 && row < state.movies.size())
                state.movies.removeAt(row);
        }
    });
}

qsizetype QMReelshelfAlbum::moveRows(const QList<qsizetype> &rows, qsizetype dropRow)
{
    // Stays -1 when no given row is valid.
    qsizetype landed = -1;
    update([&](QMReelshelfAlbumState &state) {
        QList<qsizetype> valid;
        for (qsizetype row : rows) {
            if (row >= 0 && row < state.movies.size() && !valid.contains(row))
                valid.append(row);
        }
        if (valid.isEmpty())
            return;
        QList<QMMAPMovieData> moving;
        for (qsizetype row : valid)
            moving.append(state.movies.at(row));
        QList<qsizetype> descending = valid;
        std::sort(descending.begin(), descending.end(), std::greater<>());
        // Each row removed from above the gap moves the gap up by one. For A B C D E with rows 0
        // and 3 and dropRow 2, removing D has no effect on `at`, removing A lowers it to 1, and
        // the result is B A D C E with 1 returned.
        qsizetype at = std::clamp<qsizetype>(dropRow, 0, state.movies.size());
        for (qsizetype row : descending) {
            state.movies.removeAt(row);
            if (row < at)
                --at;
        }
        for (qsizetype i = 0; i < moving.size(); ++i)
            state.movies.insert(at + i, moving.at(i));
        landed = at;
    });
    return landed;
}

qint64 QMReelshelfAlbum::takeNextMovieID()
{
    qint64 taken = 0;
    update([&taken](QMReelshelfAlbumState &state) { taken = state.nextMovieID++; });
    return taken;
}

qint64 QMReelshelfAlbum::nextMovieID() const
{
    return snapshot().nextMovieID;
}

void QMReelshelfAlbum::setMovieIDs()
{
    update([](QMReelshelfAlbumState &state) {
        // All ids are collected first so that a new one cannot match a movie further down. Movies
        // that have an id keep it, duplicates included, unlike in giveIDs().
        QSet<qint64> taken = idsOf(state.movies);
        for (QMMAPMovieData &movie : state.movies) {
            if (!movie.movieID) {
                while (taken.contains(state.nextMovieID))
                    ++state.nextMovieID;
                movie.movieID = state.nextMovieID++;
                taken.insert(*movie.movieID);
            }
        }
    });
}
