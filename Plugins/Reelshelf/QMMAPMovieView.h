#pragma once
// The poster-frame sheet's player: plays a movie's frames without sound, pauses,
// and seeks to the frame nearest a time. Frames are decoded on a worker thread of
// the view's own and shown on the main thread; stopping the view (clear, another
// movie, its end) stops the worker and joins it.

#include <QImage>
#include <QWidget>
#include <atomic>
#include <memory>

class QMMAPMovieView : public QWidget {
    Q_OBJECT
public:
    explicit QMMAPMovieView(QWidget *parent = nullptr);
    ~QMMAPMovieView() override;

    // Opens the movie and shows its first frame once decoded; false when it does not open.
    bool setMovie(const QString &path);
    // Stops the worker and forgets the movie.
    void clear();
    bool hasMovie() const;

    void play();
    void pause();
    bool isPlaying() const { return m_playing; }
    // Pauses and shows the frame nearest `seconds`.
    void seek(double seconds);
    // A seek whose frame is not shown yet.
    bool isSeeking() const { return m_seeking; }

    // The time of the frame shown, in seconds, and the frame.
    double currentTime() const { return m_time; }
    QImage currentFrame() const { return m_frame; }
    qint64 framesShown() const { return m_framesShown; }
    double duration() const { return m_duration; }
    double frameRate() const { return m_frameRate; }

    // The movie's natural size fitted into the bounds (aspect kept, centred), or the bounds.
    QRectF movieRect() const;

    // Worker threads of all views that have not ended.
    static int runningWorkers();

signals:
    void frameShown(double seconds);
    void playingChanged(bool playing);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Worker;
    void showFrame(const QImage &frame, double seconds, quint64 generation);
    void ended(quint64 generation);
    void setPlaying(bool playing);

    std::shared_ptr<Worker> m_worker;
    QImage m_frame;
    QSizeF m_natural;
    double m_time = 0;
    double m_duration = 0;
    double m_frameRate = 0;
    qint64 m_framesShown = 0;
    bool m_playing = false;
    bool m_atEnd = false;
    bool m_seeking = false;
};
