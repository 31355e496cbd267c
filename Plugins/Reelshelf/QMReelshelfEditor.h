#pragma once
// The movie album's editor: the movie table (thumbnail, caption, file, size)
// with add and remove buttons, row drags and file drops; the album set-up sheet
// (title, description, autoplay) and the poster-frame sheet (a frame chosen with
// a slider). Widgets over the album model; every change goes through the plug-in.

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QMMAPMovieView;
class QTableView;
class QMReelshelfPlugin;

// The pasteboard type of dragged movie rows.
inline const QString kQMMAPPboardType = QStringLiteral("QMMAPPboardType");

class QMReelshelfTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Column identifiers name the movie's keys.
    static const QStringList &columnIdentifiers();

    explicit QMReelshelfTableModel(QMReelshelfPlugin &plugin, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    // Only between rows: movie rows (moved within this table, copied from
    // another) and files of which at least one is accepted.
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

signals:
    // A drop put `count` movies in place from row `first` on.
    void moviesDropped(int first, int count);

private:
    QMReelshelfPlugin &m_plugin;
    mutable QList<qsizetype> m_draggedRows;
};

class QMReelshelfSetupSheet : public QDialog {
    Q_OBJECT
public:
    explicit QMReelshelfSetupSheet(QWidget *parent);
    QLineEdit *titleField;
    QPlainTextEdit *descriptionView;
    QCheckBox *autoplayCheckBox;
};

// The poster-frame sheet: the movie in a player with play and pause, and a slider
// (in the movie's time-scale units) that seeks and follows the playing movie.
class QMReelshelfPosterSheet : public QDialog {
    Q_OBJECT
public:
    QMReelshelfPosterSheet(const QString &moviePath, qint32 timeScale, qint32 duration, qint32 time, QWidget *parent);
    // The time shown, in time-scale units.
    qint32 currentTime() const;
    void setCurrentTime(qint32 time);
    QMMAPMovieView *movieView;
    QSlider *slider;
    QToolButton *playButton;
    QToolButton *pauseButton;
    QPushButton *setButton;
    QPushButton *cancelButton;

private:
    qint32 m_timeScale;
};

class QMReelshelfEditor : public QWidget {
    Q_OBJECT
public:
    explicit QMReelshelfEditor(QMReelshelfPlugin &plugin, QWidget *parent = nullptr);
    ~QMReelshelfEditor() override;

    QWidget *makeOptionsView();

    QTableView *tableView() const { return m_table; }
    QMReelshelfTableModel *tableModel() const { return m_model; }
    QPushButton *removeMoviesButton() const { return m_removeButton; }

    // The actions of the buttons and the table.
    void addButton();
    void removeButton();
    void albumSetupButton();
    void movieTableDoubleClicked(const QModelIndex &index);
    // The poster-frame sheet's buttons: Set stores the frame shown as the poster;
    // both stop the player, close the sheet and clear it.
    void tSSetButton();
    void tSCancelButton();
    // The open sheets (none when closed).
    QMReelshelfSetupSheet *albumSetupSheet() const { return m_setupSheet; }
    QMReelshelfPosterSheet *thumbnailSheet() const { return m_posterSheet; }

private:
    void selectionChanged();
    void selectRows(int first, int count);

    QMReelshelfPlugin &m_plugin;
    QMReelshelfTableModel *m_model;
    QTableView *m_table;
    QPushButton *m_removeButton;
    QPointer<QMReelshelfSetupSheet> m_setupSheet;
    QPointer<QMReelshelfPosterSheet> m_posterSheet;
    int m_posterRow = -1;
};
