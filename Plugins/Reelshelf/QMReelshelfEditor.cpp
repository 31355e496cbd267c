/*
 * Shows the album as a table, edits captions in place, takes dropped movies, and opens sheets for
 * the album's settings and a movie's poster frame. Changes go to the plug-in or its album; the
 * album's moviesChanged then resets the table model, which loses the selection, so the code that
 * added or moved movies selects those rows afterwards. A drag within one table is a move by row
 * numbers, remembered from mimeData() until dropMimeData(); other drags bring archived movies or
 * file URLs. The poster sheet has its own player, which the editor stops when the sheet ends.
 */
#include "QMReelshelfEditor.h"

#include "QMMAPMovieView.h"
#include "QMReelshelfPlugin.h"

#include "QMAlert.h"
#include "QMMovie.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QSlider>
#include <QToolButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The table that started the running row drag, so a drop knows a move from a copy.
QPointer<const QMReelshelfTableModel> g_dragSource;

QStringList acceptedLocalFiles(const QMimeData *data)
{
    QStringList files;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && QMReelshelfPlugin::acceptsFile(url.toLocalFile()))
            files.append(url.toLocalFile());
    }
    return files;
}

}  // namespace

// ---- table model -------------------------------------------------------------------

const QStringList &QMReelshelfTableModel::columnIdentifiers()
{
    // These strings fix the column order and double as keys for valueForKey(), setValueForKey()
    // and localized(); data() and flags() also compare against them, so a renamed one must change
    // there as well.
    static const QStringList identifiers{QStringLiteral("thumbnail"), QStringLiteral("caption"),
                                         QStringLiteral("movieFilename"), QStringLiteral("movieFileSizeString")};
    return identifiers;
}

QMReelshelfTableModel::QMReelshelfTableModel(QMReelshelfPlugin &plugin, QObject *parent)
    : QAbstractTableModel(parent)
    , m_plugin(plugin)
{
    // Even a caption edit comes back through here as a full reset, because setData() writes to the
    // album and sends no dataChanged of its own.
    connect(&plugin.album(), &QMReelshelfAlbum::moviesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int QMReelshelfTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_plugin.album().count());
}

int QMReelshelfTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnIdentifiers().size());
}

QVariant QMReelshelfTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= columnIdentifiers().size())
        return QVariant();
    const QString key = columnIdentifiers().at(index.column());
    const QMMAPMovieData movie = m_plugin.album().movie(index.row());
    // The thumbnail column has a picture and no text; the other columns have text and no picture.
    if (key == QLatin1String("thumbnail"))
        return role == Qt::DecorationRole ? QVariant(movie.thumbnail) : QVariant();
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return movie.valueForKey(key);
    return QVariant();
}

QVariant QMReelshelfTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= columnIdentifiers().size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return QMReelshelfPlugin::localized(columnIdentifiers().at(section));
}

Qt::ItemFlags QMReelshelfTableModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the table itself and must accept drops too, or nothing could be
    // dropped between or below the rows.
    Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
    if (!index.isValid())
        return flags;
    flags |= Qt::ItemIsDragEnabled;
    if (columnIdentifiers().at(index.column()) == QLatin1String("caption"))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool QMReelshelfTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    // Edits a copy; a value that setValueForKey() turns down leaves the album as it was and sends
    // no broadcast.
    QMMAPMovieData movie = m_plugin.album().movie(index.row());
    if (!movie.setValueForKey(value, columnIdentifiers().at(index.column())))
        return false;
    m_plugin.album().setMovie(index.row(), movie);
    m_plugin.broadcastPluginChanged();
    return true;
}

QStringList QMReelshelfTableModel::mimeTypes() const
{
    return {kQMMAPPboardType, QStringLiteral("text/uri-list")};
}

QMimeData *QMReelshelfTableModel::mimeData(const QModelIndexList &indexes) const
{
    // A selected row arrives as one index per column, so repeats are dropped; sorting makes the
    // movies travel in table order whatever order they were selected in.
    QList<qsizetype> rows;
    for (const QModelIndex &index : indexes) {
        if (index.isValid() && !rows.contains(index.row()))
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    auto *data = new QMimeData;
    data->setData(kQMMAPPboardType, m_plugin.archivedMovies(rows));
    m_draggedRows = rows;
    g_dragSource = this;
    return data;
}

Qt::DropActions QMReelshelfTableModel::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions QMReelshelfTableModel::supportedDragActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

bool QMReelshelfTableModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &parent) const
{
    // A valid parent means a drop onto a row; only the gaps between rows and the space below them
    // take one.
    if (!data || parent.isValid())
        return false;
    if (data->hasFormat(kQMMAPPboardType))
        return true;
    return !acceptedLocalFiles(data).isEmpty();
}

bool QMReelshelfTableModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                         const QModelIndex &parent)
{
    if (action == Qt::IgnoreAction || !canDropMimeData(data, action, row, column, parent))
        return false;
    const int dropRow = row < 0 ? rowCount() : row;
    if (data->hasFormat(kQMMAPPboardType)) {
        int first = dropRow;
        int count = 0;
        // Both must hold: the drag began in this table and its rows have not been used yet. They
        // are cleared before the move so that a second drop cannot repeat it.
        if (g_dragSource == this && !m_draggedRows.isEmpty()) {
            const QList<qsizetype> rows = m_draggedRows;
            m_draggedRows.clear();
            g_dragSource = nullptr;
            first = int(m_plugin.album().moveRows(rows, dropRow));
            count = int(rows.size());
        } else {
            const QList<QMMAPMovieData> movies = QMReelshelfPlugin::unarchivedMovies(data->data(kQMMAPPboardType));
            if (movies.isEmpty())
                return false;
            m_plugin.album().insertMovies(dropRow, movies);
            count = int(movies.size());
        }
        if (const std::optional<QString> path = m_plugin.documentPath(); path && !path->isEmpty())
            m_plugin.updateFileReferencesRelativeTo(*path);
        m_plugin.broadcastPluginChanged();
        // Comes after the album change, whose model reset would otherwise wipe the selection the
        // editor makes on this signal.
        emit moviesDropped(first, count);
        return true;
    }
    const int added = m_plugin.addMovieFiles(acceptedLocalFiles(data), dropRow, true);
    if (added > 0)
        emit moviesDropped(dropRow, added);
    return added > 0;
}

// ---- sheets --------------------------------------------------------------------------

QMReelshelfSetupSheet::QMReelshelfSetupSheet(QWidget *parent)
    : QDialog(parent)
    , titleField(new QLineEdit(this))
    , descriptionView(new QPlainTextEdit(this))
    , autoplayCheckBox(new QCheckBox(QMReelshelfPlugin::localized(QStringLiteral("AutoplayMovies")), this))
{
    // The sheet only holds the fields: albumSetupButton() fills them before opening and reads them
    // once the sheet is accepted.
    setWindowModality(Qt::WindowModal);
    descriptionView->setTabChangesFocus(true);
    auto *form = new QFormLayout;
    form->addRow(QMReelshelfPlugin::localized(QStringLiteral("AlbumTitle")), titleField);
    form->addRow(QMReelshelfPlugin::localized(QStringLiteral("AlbumDescription")), descriptionView);
    form->addRow(QString(), autoplayCheckBox);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

namespace {

// A freedesktop theme image; from the Adwaita theme when the desktop's theme lacks it
// (without a desktop Qt looks only in "hicolor", and maybe not in the system's folders).
QIcon themeImage(const QString &name)
{
    const QIcon themed = QIcon::fromTheme(name);
    // fromTheme() may hand back an icon without pictures, which its empty size list gives away.
    if (!themed.availableSizes().isEmpty())
        return themed;
    QIcon icon;
    QStringList roots = QIcon::themeSearchPaths();
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        roots.append(data + QStringLiteral("/icons"));
    for (const QString &root : roots) {
        const QDir theme(root + QStringLiteral("/Adwaita"));
        // Each size folder that has the file adds its picture, so the icon can choose the best
        // fit; with none found the icon is empty and the button has no picture.
        for (const QString &size : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString file = theme.filePath(size + QStringLiteral("/legacy/") + name + QStringLiteral(".png"));
            if (QFileInfo::exists(file))
                icon.addFile(file);
        }
    }
    return icon;
}

}  // namespace

// Slider positions and poster times count units of 1/m_timeScale second, while the player works in
// seconds: at a scale of 600, position 1500 is 2.5 s. A scale of 0 or less is replaced, since the
// conversions divide by it.
QMReelshelfPosterSheet::QMReelshelfPosterSheet(const QString &moviePath, qint32 timeScale, qint32 duration, qint32 time,
                                               QWidget *parent)
    : QDialog(parent)
    , movieView(new QMMAPMovieView(this))
    , slider(new QSlider(Qt::Horizontal, this))
    , playButton(new QToolButton(this))
    , pauseButton(new QToolButton(this))
    , setButton(new QPushButton(QMReelshelfPlugin::localized(QStringLiteral("SetPosterFrame")), this))
    , cancelButton(new QPushButton(QMReelshelfPlugin::localized(QStringLiteral("Cancel")), this))
    , m_timeScale(timeScale > 0 ? timeScale : QMMAPMovieData::kNewMovieTimeScale)
{
    setWindowModality(Qt::WindowModal);
    movieView->setMinimumSize(320, 240);
    playButton->setIcon(themeImage(QStringLiteral("media-playback-start")));
    pauseButton->setIcon(themeImage(QStringLiteral("media-playback-pause")));
    slider->setRange(0, std::max(0, duration));
    // Seeks once the slider is let go.
    slider->setTracking(false);
    connect(slider, &QSlider::valueChanged, this, [this](int value) { movieView->seek(double(value) / m_timeScale); });
    // While playing, the frames move the slider. After a seek they do not, so the slider stays
    // where it was put even when the nearest frame lies a little off.
    connect(movieView, &QMMAPMovieView::frameShown, this, [this](double seconds) {
        if (!movieView->isPlaying())
            return;
        // An unblocked setValue() would emit valueChanged, and the seek that starts would stop the
        // playing.
        const QSignalBlocker still(slider);
        slider->setValue(int(std::lround(seconds * m_timeScale)));
    });
    connect(playButton, &QToolButton::clicked, movieView, &QMMAPMovieView::play);
    connect(pauseButton, &QToolButton::clicked, movieView, &QMMAPMovieView::pause);
    auto updateButtons = [this](bool playing) {
        playButton->setEnabled(!playing);
        pauseButton->setEnabled(playing);
    };
    connect(movieView, &QMMAPMovieView::playingChanged, this, updateButtons);
    updateButtons(false);
    setButton->setDefault(true);

    auto *controls = new QHBoxLayout;
    controls->addWidget(playButton);
    controls->addWidget(pauseButton);
    controls->addWidget(slider, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(setButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(movieView, 1);
    layout->addLayout(controls);
    layout->addLayout(buttons);
    // A movie that does not open leaves the view empty; seek() then does nothing and currentTime()
    // answers the slider's value.
    movieView->setMovie(moviePath);
    // At the poster time.
    const QSignalBlocker still(slider);
    // A time past the end, such as 5000 with a duration of 3000, goes to 3000, and the inner max
    // keeps the upper bound from falling below the lower.
    slider->setValue(std::clamp(time, 0, std::max(0, duration)));
    // Sought by hand because the slider is blocked, and because a value of 0 would be no change
    // and emit nothing anyway. It overrides the seek to 0 from setMovie().
    movieView->seek(double(slider->value()) / m_timeScale);
}

// The frame found may lie beside the slider's position: with a scale of 600 and the slider at
// 1500, a frame at 2.48 s answers 1488. Until that frame arrives the player still holds the
// earlier one, so the slider answers.
qint32 QMReelshelfPosterSheet::currentTime() const
{
    // The frame shown, once the player shows the slider's frame.
    if (!movieView->hasMovie() || movieView->isSeeking() || movieView->currentFrame().isNull())
        return slider->value();
    return qint32(std::lround(movieView->currentTime() * m_timeScale));
}

void QMReelshelfPosterSheet::setCurrentTime(qint32 time)
{
    slider->setValue(time);
}

// ---- editor --------------------------------------------------------------------------

QMReelshelfEditor::QMReelshelfEditor(QMReelshelfPlugin &plugin, QWidget *parent)
    : QWidget(parent)
    , m_plugin(plugin)
    , m_model(new QMReelshelfTableModel(plugin, this))
    , m_table(new QTableView(this))
    , m_removeButton(new QPushButton(QMReelshelfPlugin::localized(QStringLiteral("Remove")), this))
{
    m_table->setModel(m_model);
    m_table->verticalHeader()->setDefaultSectionSize(60);
    m_table->verticalHeader()->hide();
    m_table->setIconSize(QSize(80, 60));
    m_table->setWordWrap(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setDragEnabled(true);
    m_table->setAcceptDrops(true);
    m_table->setDropIndicatorShown(true);
    m_table->setDragDropMode(QAbstractItemView::DragDrop);
    m_table->setDefaultDropAction(Qt::MoveAction);
    // Rows are inserted between others and not written over, to match canDropMimeData().
    m_table->setDragDropOverwriteMode(false);
    // Double click is left out because it opens the poster sheet.
    m_table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_table->horizontalHeader()->setStretchLastSection(true);
    connect(m_table, &QTableView::doubleClicked, this, &QMReelshelfEditor::movieTableDoubleClicked);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &QMReelshelfEditor::selectionChanged);
    // A reset clears the selection without a selectionChanged signal, so the Remove button needs
    // this one too.
    connect(m_model, &QAbstractItemModel::modelReset, this, &QMReelshelfEditor::selectionChanged);
    connect(m_model, &QMReelshelfTableModel::moviesDropped, this, &QMReelshelfEditor::selectRows);

    auto *add = new QPushButton(QMReelshelfPlugin::localized(QStringLiteral("Add")), this);
    auto *setup = new QPushButton(QMReelshelfPlugin::localized(QStringLiteral("AlbumSetup")), this);
    connect(add, &QPushButton::clicked, this, &QMReelshelfEditor::addButton);
    connect(m_removeButton, &QPushButton::clicked, this, &QMReelshelfEditor::removeButton);
    connect(setup, &QPushButton::clicked, this, &QMReelshelfEditor::albumSetupButton);
    m_removeButton->setEnabled(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(m_removeButton);
    buttons->addStretch(1);
    buttons->addWidget(setup);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
}

// Deleting the sheet takes its child player with it, whose destructor joins the decoding thread;
// with no sheet open the delete does nothing.
QMReelshelfEditor::~QMReelshelfEditor()
{
    // The sheet belongs to the document window; its player stops with the editor.
    delete m_posterSheet;
}

QWidget *QMReelshelfEditor::makeOptionsView()
{
    auto *view = new QWidget;
    auto *setup = new QPushButton(QMReelshelfPlugin::localized(QStringLiteral("AlbumSetup")), view);
    connect(setup, &QPushButton::clicked, this, &QMReelshelfEditor::albumSetupButton);
    auto *layout = new QVBoxLayout(view);
    layout->addWidget(setup);
    layout->addStretch(1);
    return view;
}

void QMReelshelfEditor::selectionChanged()
{
    m_removeButton->setEnabled(m_table->selectionModel() && m_table->selectionModel()->hasSelection());
}

void QMReelshelfEditor::selectRows(int first, int count)
{
    QItemSelection selection;
    // With first 2 and count 3 this takes rows 2 to 4, stopping at the table's end. Each range
    // spans all columns, as selectedRows() lists only rows selected whole.
    for (int row = first; row < first + count && row < m_model->rowCount(); ++row)
        selection.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount() - 1));
    if (selection.isEmpty())
        return;
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_table->scrollTo(m_model->index(first + count - 1, 0));
}

void QMReelshelfEditor::addButton()
{
    QStringList patterns;
    // Both cases are listed, such as *.mov *.MOV, for file dialogs that match case.
    for (const QString &extension : QMReelshelfPlugin::acceptedPathExtensions())
        patterns.append(QStringLiteral("*.%1 *.%2").arg(extension, extension.toUpper()));
    auto *dialog = new QFileDialog(m_plugin.documentWindow() ? m_plugin.documentWindow() : window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(QMReelshelfPlugin::localized(QStringLiteral("Movies")), patterns.join(QLatin1Char(' '))));
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList &files) {
        // Taken before adding: the old row count is the first new row, provided that row -1
        // appends.
        const int before = m_model->rowCount();
        const int added = m_plugin.addMovieFiles(files, -1, false);
        if (added > 0)
            selectRows(before, added);
    });
    dialog->open();
}

void QMReelshelfEditor::removeButton()
{
    QList<int> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        rows.append(index.row());
    if (rows.isEmpty())
        return;
    const int answer = QMAlert::runInfoAlert(QMReelshelfPlugin::localized(QStringLiteral("RemoveAlbums")), QString(),
                                             QMReelshelfPlugin::localized(QStringLiteral("Remove")),
                                             QMReelshelfPlugin::localized(QStringLiteral("Cancel")));
    if (answer != QMAlert::kDefaultReturn)
        return;
    m_plugin.removeMovies(QSet<qsizetype>(rows.begin(), rows.end()));
}

void QMReelshelfEditor::albumSetupButton()
{
    // One sheet at a time. Nothing below sets m_setupSheet to null, so the member has to clear
    // itself when the sheet is deleted on closing.
    if (m_setupSheet)
        return;
    m_setupSheet = new QMReelshelfSetupSheet(m_plugin.documentWindow() ? m_plugin.documentWindow() : window());
    m_setupSheet->setAttribute(Qt::WA_DeleteOnClose);
    const QMReelshelfAlbum &album = m_plugin.album();
    m_setupSheet->titleField->setText(album.albumTitle());
    m_setupSheet->descriptionView->setPlainText(album.albumDescription());
    m_setupSheet->autoplayCheckBox->setChecked(album.autoplayMovies());
    // Cancel changes nothing, as the fields are read only here. The lambda keeps its own pointer
    // to the sheet that was accepted.
    connect(m_setupSheet, &QDialog::accepted, this, [this, sheet = m_setupSheet] {
        m_plugin.applyAlbumSetup(sheet->titleField->text(), sheet->descriptionView->toPlainText(),
                                 sheet->autoplayCheckBox->isChecked());
    });
    m_plugin.broadcastPluginSettingsRequest();
    m_setupSheet->open();
}

void QMReelshelfEditor::movieTableDoubleClicked(const QModelIndex &index)
{
    if (!index.isValid() || m_posterSheet)
        return;
    const int row = index.row();
    const QMMAPMovieData movie = m_plugin.album().movie(row);
    if (movie.movieFilename.isEmpty() || !QMMovie::canOpen(movie.movieFilename))
        return;
    m_posterSheet = new QMReelshelfPosterSheet(movie.movieFilename, movie.movieTimeScale, movie.movieDuration,
                                               movie.movieTime, m_plugin.documentWindow() ? m_plugin.documentWindow() : window());
    m_posterSheet->setAttribute(Qt::WA_DeleteOnClose);
    // Kept until the sheet ends, for tSSetButton() to know which movie gets the time.
    m_posterRow = row;
    connect(m_posterSheet->setButton, &QPushButton::clicked, this, &QMReelshelfEditor::tSSetButton);
    connect(m_posterSheet->cancelButton, &QPushButton::clicked, this, &QMReelshelfEditor::tSCancelButton);
    // Escape or the window's close button rejects the dialog without a click on Cancel, and the
    // player must stop then too.
    connect(m_posterSheet, &QDialog::rejected, this, &QMReelshelfEditor::tSCancelButton);
    m_posterSheet->open();
}

void QMReelshelfEditor::tSSetButton()
{
    if (!m_posterSheet)
        return;
    // Pausing outdates frames still on their way, so the frame shown and the time read next belong
    // together.
    m_posterSheet->movieView->pause();
    // On failure the plug-in shows the thumbnail alert.
    m_plugin.setPosterTime(m_posterRow, m_posterSheet->currentTime());
    // Closes the sheet in the same way as Cancel. It must come last, since clear() sets the
    // player's time back to 0.
    tSCancelButton();
}

void QMReelshelfEditor::tSCancelButton()
{
    QMReelshelfPosterSheet *sheet = m_posterSheet;
    if (!sheet)
        return;
    // Set to null before close(), which rejects a visible dialog and so calls this slot again; the
    // second call finds no sheet and returns.
    m_posterSheet = nullptr;
    m_posterRow = -1;
    // Joins the decoding thread now; the sheet itself is deleted later, when control is back in
    // the event loop.
    sheet->movieView->clear();
    sheet->close();
}
