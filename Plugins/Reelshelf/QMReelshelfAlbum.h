#pragma once
// The movie album's state: title, description, autoplay, the movies in page
// order and the next movie id. The editor changes it on the main thread; an
// export reads a snapshot, taken under the album's lock, on its own thread.

#include "QMMAPMovieData.h"

#include "QMBundlePlugin.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

struct QMReelshelfAlbumState {
    bool autoplayMovies = false;
    QString albumTitle;
    QString albumDescription;
    QList<QMMAPMovieData> movies;
    qint64 nextMovieID = 0;
    bool operator==(const QMReelshelfAlbumState &) const = default;
};

class QMReelshelfAlbum : public QObject {
    Q_OBJECT
public:
    QMReelshelfAlbumState snapshot() const;
    // Replaces everything (reading a stored album).
    void setState(const QMReelshelfAlbumState &state);

    bool autoplayMovies() const;
    QString albumTitle() const;
    QString albumDescription() const;
    // Each answers whether the value changed.
    bool setAutoplayMovies(bool on);
    bool setAlbumTitle(const QString &title);
    bool setAlbumDescription(const QString &description);

    qsizetype count() const;
    QMMAPMovieData movie(qsizetype row) const;
    QList<QMMAPMovieData> movies() const;
    void setMovie(qsizetype row, const QMMAPMovieData &movie);
    // Inserts at `row` (clamped to the table); a movie whose id is already in the
    // album, or that has none, gets the next id.
    void insertMovies(qsizetype row, const QList<QMMAPMovieData> &movies);
    // Removes the rows, from the highest down.
    void removeRows(const QSet<qsizetype> &rows);
    // Moves the rows (in their order) to the gap above `dropRow` as it was before
    // the move; answers the row where the first of them landed.
    qsizetype moveRows(const QList<qsizetype> &rows, qsizetype dropRow);

    // Answers the next id and counts on.
    qint64 takeNextMovieID();
    qint64 nextMovieID() const;
    // Gives every movie without an id the next id, in table order.
    void setMovieIDs();

signals:
    // Movies were added, removed, moved or replaced, or the whole state was set.
    void moviesChanged();

private:
    // Applies the change; emits moviesChanged when the movies differ afterwards.
    bool update(const std::function<void(QMReelshelfAlbumState &)> &change);

    QMPluginModel<QMReelshelfAlbumState> m_model;
};
