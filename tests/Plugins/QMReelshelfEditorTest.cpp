// The movie album's editor, offscreen: the table edits captions, takes dropped
// files and moved rows, removes after asking, and the sheets change the album.

#include "MovieClip.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMReelshelfEditor.h"
#include "QMReelshelfPlugin.h"

#include "Platform/NotificationCenter.h"

#include <QCheckBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

QMMAPMovieData named(const QString &title)
{
    QMMAPMovieData movie;
    movie.movieTitle = title;
    return movie;
}

QStringList titles(const QMReelshelfPlugin &plugin)
{
    QStringList result;
    for (const QMMAPMovieData &movie : plugin.album().movies())
        result.append(movie.movieTitle);
    return result;
}

class ReelshelfEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        QMReelshelfPlugin::registerBundleClass();
        plugin = std::make_shared<QMReelshelfPlugin>();
        plugin->album().insertMovies(0, {named("a"), named("b"), named("c"), named("d")});
        editor = static_cast<QMReelshelfEditor *>(plugin->userInteractionAndEditingView());
        model = editor->tableModel();
        token = platform::NotificationCenter::defaultCenter().addObserver(
            kQMPluginChangedNotification, QVariant::fromValue(static_cast<QObject *>(plugin.get())),
            [this](const platform::Notification &) { ++changes; });
    }

    PluginTestEnvironment environment;
    qmtest::TempDir dir;
    std::shared_ptr<QMReelshelfPlugin> plugin;
    QMReelshelfEditor *editor = nullptr;
    QMReelshelfTableModel *model = nullptr;
    platform::ObserverToken token;
    int changes = 0;
};

}  // namespace

TEST_F(ReelshelfEditor, CaptionsAreEditedInTheTable)
{
    ASSERT_EQ(model->rowCount(), 4);
    const int caption = int(QMReelshelfTableModel::columnIdentifiers().indexOf("caption"));
    EXPECT_TRUE(model->flags(model->index(1, caption)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(1, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->setData(model->index(1, caption), "Harbour", Qt::EditRole));
    EXPECT_EQ(titles(*plugin), (QStringList{"a", "Harbour", "c", "d"}));
    EXPECT_EQ(model->data(model->index(1, caption), Qt::DisplayRole), "Harbour");
    EXPECT_EQ(changes, 1);
}

TEST_F(ReelshelfEditor, RowsMoveWithinTheTableAndCopyIntoAnother)
{
    // Row 0 dropped below row 2 lands between the old rows 2 and 3.
    QMimeData *dragged = model->mimeData({model->index(0, 1)});
    EXPECT_TRUE(model->canDropMimeData(dragged, Qt::MoveAction, 3, -1, QModelIndex()));
    // Only between rows.
    EXPECT_FALSE(model->canDropMimeData(dragged, Qt::MoveAction, -1, -1, model->index(1, 1)));
    ASSERT_TRUE(model->dropMimeData(dragged, Qt::MoveAction, 3, -1, QModelIndex()));
    EXPECT_EQ(titles(*plugin), (QStringList{"b", "c", "a", "d"}));
    EXPECT_EQ(changes, 1);
    // The moved row is selected.
    EXPECT_EQ(editor->tableView()->selectionModel()->selectedRows().value(0).row(), 2);
    EXPECT_TRUE(editor->removeMoviesButton()->isEnabled());

    // Into another album the rows are copied, and take ids of their own.
    auto other = std::make_shared<QMReelshelfPlugin>();
    other->album().insertMovies(0, {named("x")});
    auto *otherEditor = static_cast<QMReelshelfEditor *>(other->userInteractionAndEditingView());
    QMimeData *copied = model->mimeData({model->index(0, 1), model->index(1, 1)});
    ASSERT_TRUE(otherEditor->tableModel()->dropMimeData(copied, Qt::CopyAction, 1, -1, QModelIndex()));
    EXPECT_EQ(titles(*other), (QStringList{"x", "b", "c"}));
    EXPECT_EQ(titles(*plugin), (QStringList{"b", "c", "a", "d"}));
    QSet<qint64> ids;
    for (const QMMAPMovieData &movie : other->album().movies())
        ids.insert(movie.movieID.value_or(-1));
    EXPECT_EQ(ids, (QSet<qint64>{0, 1, 2}));
    delete dragged;
    delete copied;
}

TEST_F(ReelshelfEditor, DroppedFilesAreAddedAtTheDropRow)
{
    const QString upper = dir.file("HARBOUR.MOV");
    ASSERT_TRUE(QFile::copy(movieclip::sharedClip(), upper));
    qmtest::writeFile(dir.file("notes.txt"), "text");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(dir.file("notes.txt")), QUrl::fromLocalFile(upper)});
    QMimeData others;
    others.setUrls({QUrl::fromLocalFile(dir.file("notes.txt"))});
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
    environment.alerts->addAnswer(1);  // Cancel
    editor->removeButton();
    EXPECT_EQ(titles(*plugin).size(), 4);
    const auto shown = environment.alerts->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "RemoveAlbums");
    EXPECT_EQ(shown[0].message, "");
    EXPECT_EQ(shown[0].buttons, (QStringList{"Remove", "Cancel"}));

    editor->tableView()->selectionModel()->select(model->index(3, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    environment.alerts->addAnswer(0);  // Remove
    editor->removeButton();
    EXPECT_EQ(titles(*plugin), (QStringList{"a", "c"}));
    EXPECT_FALSE(editor->removeMoviesButton()->isEnabled());
    EXPECT_EQ(changes, 1);
}

TEST_F(ReelshelfEditor, TheSetupSheetAppliesWhatChanged)
{
    int settingsRequests = 0;
    platform::ObserverToken request = platform::NotificationCenter::defaultCenter().addObserver(
        kQMPluginPageSettingsRequestNotification, QVariant::fromValue(static_cast<QObject *>(plugin.get())),
        [&settingsRequests](const platform::Notification &) { ++settingsRequests; });
    plugin->applyAlbumSetup("Films", "About them", false);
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
    sheet = editor->albumSetupSheet();
    ASSERT_TRUE(sheet);
    sheet->autoplayCheckBox->setChecked(true);
    sheet->titleField->setText("Harbour Films");
    sheet->accept();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(plugin->album().albumTitle(), "Harbour Films");
    EXPECT_EQ(plugin->album().albumDescription(), "About them");
    EXPECT_TRUE(plugin->album().autoplayMovies());
}

TEST_F(ReelshelfEditor, ThePosterSheetSetsTheFrameAtTheSlidersTime)
{
    const QString clip = dir.file("clip.mov");
    ASSERT_TRUE(QFile::copy(movieclip::sharedClip(), clip));
    ASSERT_EQ(plugin->addMovieFiles({clip}, 0, false), 1);
    const QByteArray before = plugin->album().movie(0).jpgData;
    changes = 0;

    editor->movieTableDoubleClicked(model->index(0, 1));
    QMReelshelfPosterSheet *sheet = editor->thumbnailSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->slider->maximum(), plugin->album().movie(0).movieDuration);
    EXPECT_EQ(sheet->currentTime(), plugin->album().movie(0).movieTime);
    sheet->setCurrentTime(850);
    sheet->accept();
    EXPECT_EQ(changes, 1);
    const QMMAPMovieData movie = plugin->album().movie(0);
    EXPECT_EQ(movie.movieTime, 850);
    EXPECT_NE(movie.jpgData, before);
    EXPECT_NEAR(QImage::fromData(movie.jpgData).pixelColor(5, 5).lightness(), movieclip::greyOfFrame(9), 8);
}
