// The movie album's editor, offscreen: the table edits captions, takes dropped
// files and moved rows, removes after asking, and the sheets change the album.

#include "MovieClip.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMMAPMovieView.h"
#include "QMReelshelfEditor.h"
#include "QMReelshelfPlugin.h"

#include "Platform/NotificationCenter.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Only the title is set and every other field keeps its default, so the tests tell these movies
// apart by title alone.
QMMAPMovieData named(const QString &title)
{
    QMMAPMovieData movie;
    movie.movieTitle = title;
    return movie;
}

// Titles come out in album order, so one list comparison checks both which movies are present and
// where they stand.
QStringList titles(const QMReelshelfPlugin &plugin)
{
    QStringList result;
    for (const QMMAPMovieData &movie : plugin.album().movies())
        result.append(movie.movieTitle);
    return result;
}

// Each test starts with an album of a, b, c and d, its editor and table model, and a running count
// of change notifications sent for this plugin.
class ReelshelfEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        QMReelshelfPlugin::registerBundleClass();
        plugin = std::make_shared<QMReelshelfPlugin>();
        // The movies go in before the observer is registered, so filling the album cannot count as
        // a change.
        plugin->album().insertMovies(0, {named("a"), named("b"), named("c"), named("d")});
        editor = static_cast<QMReelshelfEditor *>(plugin->userInteractionAndEditingView());
        model = editor->tableModel();
        // The plugin is given as the sender, so notifications about another plugin, such as the
        // second album in the copy test, are not counted.
        token = platform::NotificationCenter::defaultCenter().addObserver(
            kQMPluginChangedNotification, QVariant::fromValue(static_cast<QObject *>(plugin.get())),
            [this](const platform::Notification &) { ++changes; });
    }

    // Declared first, so it is constructed before the plugin and destroyed after it.
    PluginTestEnvironment environment;
    qmtest::TempDir dir;
    std::shared_ptr<QMReelshelfPlugin> plugin;
    QMReelshelfEditor *editor = nullptr;
    QMReelshelfTableModel *model = nullptr;
    // Members are destroyed in reverse order, so the token goes before the plugin whose address it
    // was registered with.
    platform::ObserverToken token;
    int changes = 0;
};

}  // namespace

TEST_F(ReelshelfEditor, CaptionsAreEditedInTheTable)
{
    ASSERT_EQ(model->rowCount(), 4);
    // The column is looked up by identifier, so the test does not depend on where the caption
    // column stands.
    const int caption = int(QMReelshelfTableModel::columnIdentifiers().indexOf("caption"));
    EXPECT_TRUE(model->flags(model->index(1, caption)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(1, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->setData(model->index(1, caption), "Harbour", Qt::EditRole));
    EXPECT_EQ(titles(*plugin), (QStringList{"a", "Harbour", "c", "d"}));
    EXPECT_EQ(model->data(model->index(1, caption), Qt::DisplayRole), "Harbour");
    // One edit must give exactly one notification.
    EXPECT_EQ(changes, 1);
}

TEST_F(ReelshelfEditor, RowsMoveWithinTheTableAndCopyIntoAnother)
{
    // Row 0 dropped below row 2 lands between the old rows 2 and 3.
    QMimeData *dragged = model->mimeData({model->index(0, 1)});
    // A drop row with an invalid parent means the gap above that row, counted before anything
    // moves. Gap 3 is the one between c and d.
    EXPECT_TRUE(model->canDropMimeData(dragged, Qt::MoveAction, 3, -1, QModelIndex()));
    // Only between rows.
    EXPECT_FALSE(model->canDropMimeData(dragged, Qt::MoveAction, -1, -1, model->index(1, 1)));
    ASSERT_TRUE(model->dropMimeData(dragged, Qt::MoveAction, 3, -1, QModelIndex()));
    // Taking a out of row 0 shifts the rows after it up by one, so the drop at 3 ends at row 2.
    EXPECT_EQ(titles(*plugin), (QStringList{"b", "c", "a", "d"}));
    EXPECT_EQ(changes, 1);
    // The moved row is selected.
    EXPECT_EQ(editor->tableView()->selectionModel()->selectedRows().value(0).row(), 2);
    EXPECT_TRUE(editor->removeMoviesButton()->isEnabled());

    // Into another album the rows are copied, and take ids of their own.
    auto other = std::make_shared<QMReelshelfPlugin>();
    other->album().insertMovies(0, {named("x")});
    auto *otherEditor = static_cast<QMReelshelfEditor *>(other->userInteractionAndEditingView());
    // After the move, rows 0 and 1 hold b and c, and these are the titles expected in the other
    // album.
    QMimeData *copied = model->mimeData({model->index(0, 1), model->index(1, 1)});
    ASSERT_TRUE(otherEditor->tableModel()->dropMimeData(copied, Qt::CopyAction, 1, -1, QModelIndex()));
    EXPECT_EQ(titles(*other), (QStringList{"x", "b", "c"}));
    EXPECT_EQ(titles(*plugin), (QStringList{"b", "c", "a", "d"}));
    QSet<qint64> ids;
    // A movie without an id would show up as -1, and two movies sharing an id would shrink the
    // set, so comparing with 0, 1 and 2 catches both.
    for (const QMMAPMovieData &movie : other->album().movies())
        ids.insert(movie.movieID.value_or(-1));
    EXPECT_EQ(ids, (QSet<qint64>{0, 1, 2}));
    // The model's mimeData() hands its result to the caller, and dropMimeData() does not take it
    // over.
    delete dragged;
    delete copied;
}

TEST_F(ReelshelfEditor, DroppedFilesAreAddedAtTheDropRow)
{
    // The upper-case extension checks that movie files are recognised whatever the case of their
    // suffix.
    const QString upper = dir.file("HARBOUR.MOV");
    ASSERT_TRUE(QFile::copy(movieclip::sharedClip(), upper));
    qmtest::writeFile(dir.file("notes.txt"), "text");
    QMimeData files;
    // The text file comes first, so skipping it must neither stop the movie behind it from being
    // added nor shift it from row 1.
    files.setUrls({QUrl::fromLocalFile(dir.file("notes.txt")), QUrl::fromLocalFile(upper)});
    QMimeData others;
    others.setUrls({QUrl::fromLocalFile(dir.file("notes.txt"))});
    // With no movie among the files, the drop is refused while still hovering.
    EXPECT_FALSE(model->canDropMimeData(&others, Qt::CopyAction, 1, -1, QModelIndex()));
    ASSERT_TRUE(model->dropMimeData(&files, Qt::CopyAction, 1, -1, QModelIndex()));
    EXPECT_EQ(titles(*plugin), (QStringList{"a", "HARBOUR.MOV", "b", "c", "d"}));
    EXPECT_TRUE(environment.alerts->shown().empty());
    EXPECT_EQ(model->rowCount(), 5);
}

TEST_F(ReelshelfEditor, RemovingAsksFirst)
{
    editor->tableView()->selectRow(1);
    EXPECT_TRUE(editor->removeMoviesButton()->isEnabled());
    // Answers are indexes into the button list checked below, and must be queued before the call
    // that shows the alert.
    environment.alerts->addAnswer(1);  // Cancel
    editor->removeButton();
    EXPECT_EQ(titles(*plugin).size(), 4);
    const auto shown = environment.alerts->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "RemoveAlbums");
    EXPECT_EQ(shown[0].message, "");
    EXPECT_EQ(shown[0].buttons, (QStringList{"Remove", "Cancel"}));

    // Row 1 is still selected after the cancel, so this makes the selection rows 1 and 3. Removing
    // b must not shift the second removal off d.
    editor->tableView()->selectionModel()->select(model->index(3, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    environment.alerts->addAnswer(0);  // Remove
    editor->removeButton();
    EXPECT_EQ(titles(*plugin), (QStringList{"a", "c"}));
    // Nothing is left selected after the removal, so there is nothing for the button to act on.
    EXPECT_FALSE(editor->removeMoviesButton()->isEnabled());
    // The cancelled attempt counts for nothing, and removing two rows counts as one change.
    EXPECT_EQ(changes, 1);
}

TEST_F(ReelshelfEditor, TheSetupSheetAppliesWhatChanged)
{
    int settingsRequests = 0;
    platform::ObserverToken request = platform::NotificationCenter::defaultCenter().addObserver(
        kQMPluginPageSettingsRequestNotification, QVariant::fromValue(static_cast<QObject *>(plugin.get())),
        [&settingsRequests](const platform::Notification &) { ++settingsRequests; });
    plugin->applyAlbumSetup("Films", "About them", false);
    // Only changes made through the sheet should count from here, not the setup call above.
    changes = 0;

    editor->albumSetupButton();
    QMReelshelfSetupSheet *sheet = editor->albumSetupSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(settingsRequests, 1);
    EXPECT_EQ(sheet->titleField->text(), "Films");
    EXPECT_EQ(sheet->descriptionView->toPlainText(), "About them");
    EXPECT_FALSE(sheet->autoplayCheckBox->isChecked());
    sheet->accept();  // unchanged
    EXPECT_EQ(changes, 0);

    editor->albumSetupButton();
    // The sheet is fetched again after reopening, as the earlier pointer belongs to the sheet
    // already accepted.
    sheet = editor->albumSetupSheet();
    ASSERT_TRUE(sheet);
    sheet->autoplayCheckBox->setChecked(true);
    sheet->titleField->setText("Harbour Films");
    sheet->accept();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(plugin->album().albumTitle(), "Harbour Films");
    // The description was not touched in the sheet and must survive the other two edits.
    EXPECT_EQ(plugin->album().albumDescription(), "About them");
    EXPECT_TRUE(plugin->album().autoplayMovies());
}

namespace {

// The clip's frame n is shown from n / 10 s and is flat grey greyOfFrame(n).
int frameNumberOf(const QImage &frame)
{
    // The frame is one flat grey, so a single pixel stands for all of it.
    const int grey = frame.pixelColor(5, 5).lightness();
    int nearest = 0;
    for (int n = 1; n < 10; ++n) {
        // The closest grey wins, which leaves room for small shifts from decoding or JPEG
        // compression. The result is 0 to 9 for whatever image is passed in.
        if (std::abs(movieclip::greyOfFrame(n) - grey) < std::abs(movieclip::greyOfFrame(nearest) - grey))
            nearest = n;
    }
    return nearest;
}

class ReelshelfPosterSheet : public ReelshelfEditor {
protected:
    void SetUp() override
    {
        // The base SetUp() has to be called by hand, as it creates the plugin and editor used
        // below.
        ReelshelfEditor::SetUp();
        const QString clip = dir.file("clip.mov");
        ASSERT_TRUE(QFile::copy(movieclip::sharedClip(), clip));
        ASSERT_EQ(plugin->addMovieFiles({clip}, 0, false), 1);
        // Taken after the clip is added at row 0 and before the sheet opens, as the reference for
        // what cancelling must leave alone and setting must change.
        before = plugin->album().movie(0);
        changes = 0;
        editor->movieTableDoubleClicked(model->index(0, 1));
        sheet = editor->thumbnailSheet();
        ASSERT_TRUE(sheet);
        // Seeking finishes later, through the event loop, so the tests may not look at the frame
        // until it is done.
        ASSERT_TRUE(qmtest::waitUntil([&] { return !sheet->movieView->isSeeking(); }));
    }

    // Moves the slider as a person lets it go, and waits for the frame.
    void slideTo(int time)
    {
        sheet->setCurrentTime(time);
        ASSERT_TRUE(qmtest::waitUntil([&] { return !sheet->movieView->isSeeking(); }));
    }

    QMMAPMovieData before;
    // A QPointer turns null when the sheet is deleted, which lets a test check that it is gone.
    QPointer<QMReelshelfPosterSheet> sheet;
};

}  // namespace

TEST_F(ReelshelfPosterSheet, OpensAtThePosterTimeAndSeeksToTheNearestFrame)
{
    EXPECT_EQ(sheet->slider->maximum(), before.movieDuration);
    EXPECT_EQ(sheet->currentTime(), before.movieTime);  // 300: frame 3
    EXPECT_EQ(frameNumberOf(sheet->movieView->currentFrame()), 3);
    // Frames start every 100 ms and the nearest start wins: 340 goes back to frame 3, 360 on to
    // frame 4, and 1000, past the last start at 900, stays on frame 9.
    for (const auto &[time, frame] : {std::pair{0, 0}, {340, 3}, {360, 4}, {849, 8}, {1000, 9}}) {
        slideTo(time);
        EXPECT_EQ(frameNumberOf(sheet->movieView->currentFrame()), frame) << "slider at " << time;
        // The sheet reports the start of the frame shown, not the time asked for, so 360 reads
        // back as 400.
        EXPECT_EQ(sheet->currentTime(), frame * 100) << "slider at " << time;
    }
}

TEST_F(ReelshelfPosterSheet, PlayShowsLaterFramesAndPauseHoldsOne)
{
    QMMAPMovieView *player = sheet->movieView;
    EXPECT_FALSE(sheet->playButton->icon().availableSizes().isEmpty());
    EXPECT_FALSE(sheet->pauseButton->icon().availableSizes().isEmpty());
    slideTo(0);
    sheet->playButton->click();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FALSE(sheet->playButton->isEnabled());
    // At least 3 rather than exactly 3, as playback may pass a frame between two polls.
    ASSERT_TRUE(qmtest::waitUntil([&] { return frameNumberOf(player->currentFrame()) >= 3; }));
    // The player counts in seconds and the slider in milliseconds.
    EXPECT_EQ(sheet->slider->value(), qRound(player->currentTime() * 1000));  // the slider follows
    sheet->pauseButton->click();
    EXPECT_FALSE(player->isPlaying());
    const qint64 shown = player->framesShown();
    const double time = player->currentTime();
    // Frames decoded before the pause are not shown after it.
    for (int k = 0; k < 20; ++k)
        QCoreApplication::processEvents();
    EXPECT_EQ(player->framesShown(), shown);
    EXPECT_EQ(player->currentTime(), time);
    // Played to the end, it stops on the last frame.
    sheet->playButton->click();
    ASSERT_TRUE(qmtest::waitUntil([&] { return !player->isPlaying(); }));
    EXPECT_EQ(frameNumberOf(player->currentFrame()), 9);
}

TEST_F(ReelshelfPosterSheet, SetStoresTheFrameShownAndCancelStoresNothing)
{
    slideTo(720);
    editor->tSCancelButton();
    EXPECT_FALSE(editor->thumbnailSheet());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(plugin->album().movie(0).movieTime, before.movieTime);
    EXPECT_EQ(plugin->album().movie(0).jpgData, before.jpgData);
    // Checked without waiting, so the worker must have ended by the time the cancel call returns.
    EXPECT_EQ(QMMAPMovieView::runningWorkers(), 0);

    editor->movieTableDoubleClicked(model->index(0, 1));
    sheet = editor->thumbnailSheet();
    ASSERT_TRUE(sheet);
    slideTo(720);
    editor->tSSetButton();
    EXPECT_FALSE(editor->thumbnailSheet());
    EXPECT_EQ(changes, 1);
    const QMMAPMovieData movie = plugin->album().movie(0);
    // 720 shows frame 7, which starts at 700, and that start is what gets stored.
    EXPECT_EQ(movie.movieTime, 700);
    EXPECT_EQ(movie.movieTimeScale, before.movieTimeScale);
    EXPECT_EQ(movie.movieDuration, before.movieDuration);
    EXPECT_NE(movie.jpgData, before.jpgData);
    // The stored JPEG and the thumbnail in memory are separate fields, so each is checked for the
    // new frame.
    EXPECT_EQ(frameNumberOf(QImage::fromData(movie.jpgData)), 7);
    EXPECT_EQ(frameNumberOf(movie.thumbnail), 7);
    EXPECT_EQ(model->data(model->index(0, 0), Qt::DecorationRole).isNull(), false);
    EXPECT_EQ(QMMAPMovieView::runningWorkers(), 0);
}

TEST_F(ReelshelfPosterSheet, ClosingTheSheetOrTheDocumentDuringPlaybackEndsThePlayersThread)
{
    // Returns once a frame beyond those already shown has arrived, so the worker is really
    // delivering when the test closes things. It reads the sheet member on each call and so also
    // works on the reopened sheet.
    auto playing = [&] {
        sheet->playButton->click();
        const qint64 shown = sheet->movieView->framesShown();
        return qmtest::waitUntil([&] { return sheet->movieView->framesShown() > shown; });
    };
    ASSERT_TRUE(playing());
    EXPECT_EQ(QMMAPMovieView::runningWorkers(), 1);
    sheet->close();
    EXPECT_EQ(QMMAPMovieView::runningWorkers(), 0);
    EXPECT_FALSE(editor->thumbnailSheet());
    EXPECT_EQ(changes, 0);

    editor->movieTableDoubleClicked(model->index(0, 1));
    sheet = editor->thumbnailSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(playing());
    // The sheet is left open and playing, so releasing the views has to end the thread and delete
    // the sheet by itself.
    plugin->releaseViews();  // as the document closes
    EXPECT_FALSE(sheet);
    EXPECT_EQ(QMMAPMovieView::runningWorkers(), 0);
}

namespace {

// On a real X server: the poster-frame sheet over the test clip in a small window,
// for a person to compare with the sheet's layout (build/screenshots/poster-frame-sheet.png).
class ReelshelfPosterSheetRealWindow : public ReelshelfEditor {};

TEST_F(ReelshelfPosterSheetRealWindow, SheetScreenshot)
{
    const QString clip = dir.file("clip.mov");
    ASSERT_TRUE(QFile::copy(movieclip::sharedClip(), clip));
    ASSERT_EQ(plugin->addMovieFiles({clip}, 0, false), 1);
    QWidget window;
    window.resize(520, 420);
    auto *layout = new QVBoxLayout(&window);
    // The layout makes the window the editor's parent until the end of the test.
    layout->addWidget(editor);
    window.show();
    editor->movieTableDoubleClicked(model->index(0, 1));
    QPointer<QMReelshelfPosterSheet> sheet = editor->thumbnailSheet();
    ASSERT_TRUE(sheet);
    sheet->setCurrentTime(500);
    // The window handle is null until a native window exists, and a window not yet exposed has
    // nothing on screen to capture.
    ASSERT_TRUE(qmtest::waitUntil([&] {
        return !sheet->movieView->isSeeking() && sheet->windowHandle() && sheet->windowHandle()->isExposed();
    }));
    const QString folder = qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    const QString shot = folder + QStringLiteral("/poster-frame-sheet.png");
    sheet->repaint();
    // The capture runs in another process, so the X server must have handled the drawing requests
    // before it starts.
    QGuiApplication::sync();
    // ImageMagick's import captures the whole root window. A tool that cannot be started gives a
    // negative result and fails here too.
    EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}), 0);
    EXPECT_GT(QFileInfo(shot).size(), 0);
    editor->tSCancelButton();
    layout->removeWidget(editor);
    // Removing the editor from the layout does not change its parent. Without this, the window
    // would delete the editor when it goes out of scope.
    editor->setParent(nullptr);
}

}  // namespace
