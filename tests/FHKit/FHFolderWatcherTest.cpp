/*
 * Runs the folder watcher on a real theme folder in a temporary directory and checks which changes
 * it reports to its delegate. The recorder turns each delegate call into a string, and a slot on
 * the watcher's event stream then moves the collected strings into one list per batch. Tests build
 * a watcher first, change files, and take the batches in the order they came. Most go through a
 * helper that writes a sentinel file after taking a batch, which shows whether the first change
 * was spread over several batches.
 */
#include "FHFolderWatcher.h"

#include "Platform/Log.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// Being a QObject lets the recorder serve as context of the batch connection, so that connection
// ends when the recorder is destroyed.
class Recorder : public QObject, public FHFolderWatcherDelegate {
public:
    QStringList messages;

    void folderWatcherFileInsidePathChanged(FHFolderWatcher *, const QString &path) override
    {
        messages << QStringLiteral("file ") + path;
    }
    void folderWatcherPathChanged(FHFolderWatcher *, const QString &path) override
    {
        messages << QStringLiteral("path ") + path;
    }
};

// The file has to be open before its time can be set. ReadWrite keeps the content, whereas
// WriteOnly alone would truncate the file and so make a second change.
bool setModificationDate(const QString &path, const QDateTime &date)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(date, QFileDevice::FileModificationTime);
}

class FolderWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        contents = dir.file(QStringLiteral("Blue.qmtheme/Contents"));
        ASSERT_TRUE(QDir().mkpath(contents + QStringLiteral("/Resources/Images")));
        ASSERT_TRUE(qmtest::writeFile(contents + QStringLiteral("/Theme.plist"), "<plist/>"));
        themeFolder = dir.file(QStringLiteral("Blue.qmtheme"));
    }

    // Names in `files` are relative to the theme folder, such as "Contents/Theme.plist". The
    // caller owns the watcher and keeps it alive for as long as batches are expected.
    std::unique_ptr<FHFolderWatcher> watch(const QStringList &files)
    {
        auto watcher = std::make_unique<FHFolderWatcher>(themeFolder, files);
        watcher->setDelegate(&recorder);
        // Connected after the watcher's own handler, so the delegate has heard the
        // whole batch when this runs.
        QObject::connect(watcher->eventStream(), &platform::FileEventStream::eventsOccurred, &recorder,
                         [this] { batches.append(std::exchange(recorder.messages, {})); });
        return watcher;
    }

    // The messages of the next batch. Then a change of its own is made beside the
    // theme's contents: its batch must hold it alone, or the change before came in
    // more than one batch.
    QStringList nextMessages()
    {
        // Taken before the sentinel is written, so that the two changes cannot merge into one
        // batch.
        const QStringList batch = takeBatch();
        if (!qmtest::writeFile(themeFolder + QStringLiteral("/.sentinel"), "x"))
            ADD_FAILURE() << "cannot write the sentinel";
        // The sentinel lies directly in the theme folder, so one "path" message for that folder is
        // expected. Batches are taken oldest first, so a leftover of the earlier change would turn
        // up here instead.
        EXPECT_EQ(takeBatch().join(QLatin1Char('\n')).toStdString(), ("path " + themeFolder).toStdString())
            << "a later batch of the same change";
        return batch;
    }

    qmtest::TempDir dir;
    QString themeFolder;
    QString contents;
    Recorder recorder;
    // One entry for each time the event stream signals, in order. An entry is empty when the
    // delegate was told nothing in that batch.
    QList<QStringList> batches;

private:
    QStringList takeBatch()
    {
        // On a timeout the test is marked as failed and an empty list goes back, so takeFirst()
        // never runs on an empty queue.
        if (!qmtest::waitUntil([&] { return !batches.isEmpty(); })) {
            ADD_FAILURE() << "no change was reported";
            return {};
        }
        return batches.takeFirst();
    }
};

}  // namespace

TEST_F(FolderWatcher, StyleSheetWrittenInASubFolderIsOneCoalescedChange)
{
    const auto watcher = watch({QStringLiteral("Contents/Theme.plist")});
    const QString sheet = contents + QStringLiteral("/Resources/style.css");
    // A burst, as a theme editor saving file by file makes it.
    ASSERT_TRUE(qmtest::writeFile(sheet, "body { color: %colour1%; }"));
    // The create, the rewrite and the append below all happen before the test waits, so they
    // should collapse into one message.
    ASSERT_TRUE(qmtest::writeFile(sheet, "body { color: %colour2%; }"));
    QFile append(sheet);
    ASSERT_TRUE(append.open(QIODevice::Append));
    append.write("p { margin: 0; }");
    append.close();

    // The message names the folder, not style.css, because the sheet is not among the files given
    // to watch().
    EXPECT_EQ(nextMessages(), QStringList{QStringLiteral("path ") + contents + QStringLiteral("/Resources")});
}

TEST_F(FolderWatcher, WatchedFileIsReportedOnlyWhenItsDateMovesForward)
{
    const QString plist = contents + QStringLiteral("/Theme.plist");
    const QDateTime start = QFileInfo(plist).lastModified();
    const auto watcher = watch({QStringLiteral("Contents/Theme.plist")});
    // The watcher holds the last known date for each file under its relative name, starting with
    // the date found at construction.
    EXPECT_EQ(watcher->filesToWatch().value(QStringLiteral("Contents/Theme.plist")), start);

    const QDateTime later = start.addSecs(60);
    ASSERT_TRUE(setModificationDate(plist, later));
    // The file message comes before the message for its folder, and the comparison fixes that
    // order.
    EXPECT_EQ(nextMessages(),
              (QStringList{QStringLiteral("file ") + plist, QStringLiteral("path ") + contents}));
    EXPECT_EQ(watcher->filesToWatch().value(QStringLiteral("Contents/Theme.plist")), later);

    // Going back by 60 seconds still changes the folder, but the date is older than the recorded
    // one, so no "file" message is sent.
    ASSERT_TRUE(setModificationDate(plist, start));
    EXPECT_EQ(nextMessages(), QStringList{QStringLiteral("path ") + contents});

    // A removed file has no newer date either, so again just the folder is reported.
    ASSERT_TRUE(QFile::remove(plist));
    EXPECT_EQ(nextMessages(), QStringList{QStringLiteral("path ") + contents});
}

TEST_F(FolderWatcher, FileMissingAtStartIsNeverReportedAndNewFoldersAreWatched)
{
    const auto watcher = watch({QStringLiteral("Contents/Missing.plist"), QStringLiteral("Contents/Theme.plist")});
    // A listed file that does not exist at construction is left out of the map, which is why
    // creating it further down gives no "file" message.
    EXPECT_EQ(watcher->filesToWatch().keys(), QStringList{QStringLiteral("Contents/Theme.plist")});

    const QString fresh = contents + QStringLiteral("/Fresh");
    ASSERT_TRUE(QDir().mkpath(fresh + QStringLiteral("/Deeper")));
    // Written before the new folders can be watched: the folders themselves are reported.
    ASSERT_TRUE(qmtest::writeFile(fresh + QStringLiteral("/Deeper/early.css"), "p {}"));
    ASSERT_TRUE(qmtest::writeFile(contents + QStringLiteral("/Missing.plist"), "<plist/>"));
    const QStringList first = nextMessages();
    // Membership is tested instead of the whole list, because the batch may name other new folders
    // too, such as Fresh itself.
    EXPECT_TRUE(first.contains(QStringLiteral("path ") + contents)) << first.join('\n').toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("path ") + fresh + QStringLiteral("/Deeper")))
        << first.join('\n').toStdString();
    for (const QString &message : first)
        EXPECT_FALSE(message.startsWith(QStringLiteral("file "))) << message.toStdString();

    // Folders made after the start are watched as well.
    ASSERT_TRUE(qmtest::writeFile(fresh + QStringLiteral("/Deeper/print.css"), "@media print {}"));
    EXPECT_EQ(nextMessages(), QStringList{QStringLiteral("path ") + fresh + QStringLiteral("/Deeper")});
}

TEST_F(FolderWatcher, FoldersMadeWhileTheKernelDroppedEventsAreWatchedAfterwards)
{
    const auto watcher = watch({QStringLiteral("Contents/Theme.plist")});
    // Nothing reads the events meanwhile, so the kernel's queue overflows.
    qsizetype queueLimit = qmtest::readFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events")).trimmed().toLongLong();
    // A limit that cannot be read or parsed comes out as 0, and the loop would then fill nothing,
    // so 16384 is used instead.
    if (queueLimit <= 0)
        queueLimit = 16384;
    const QByteArray scratch = QFile::encodeName(contents + QStringLiteral("/scratch"));
    // Creating and unlinking give different events in turn. inotify merges an event only with an
    // identical one just before it, so every round adds to the queue.
    for (qsizetype i = 0; i < queueLimit; ++i) {
        const int fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::unlink(scratch.constData()), 0);
    }
    // Made once the queue is full, so the events for these folders are lost and the watcher has to
    // find them by looking through the tree.
    const QString late = contents + QStringLiteral("/Late");
    ASSERT_TRUE(QDir().mkpath(late + QStringLiteral("/Inner")));
    const QStringList first = nextMessages();
    // Lost events are reported as a change of the theme folder itself, since no smaller place is
    // known.
    EXPECT_TRUE(first.contains(QStringLiteral("path ") + themeFolder)) << first.join('\n').toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("path ") + late + QStringLiteral("/Inner")))
        << first.join('\n').toStdString();

    // A normal single message for Inner shows that the folder has a watch of its own after the
    // overflow.
    ASSERT_TRUE(qmtest::writeFile(late + QStringLiteral("/Inner/print.css"), "@media print {}"));
    EXPECT_EQ(nextMessages(), QStringList{QStringLiteral("path ") + late + QStringLiteral("/Inner")});
}

TEST_F(FolderWatcher, DelegateDestroyedWhileWatchingGetsNothing)
{
    auto gone = std::make_unique<Recorder>();
    // Built directly and not through watch(), which would install the fixture's recorder as the
    // delegate.
    FHFolderWatcher watcher(themeFolder, {QStringLiteral("Contents/Theme.plist")});
    watcher.setDelegate(gone.get());
    EXPECT_EQ(watcher.delegate(), gone.get());
    gone.reset();
    // The watcher does not own its delegate, and it gives null once the delegate is destroyed.
    EXPECT_EQ(watcher.delegate(), nullptr);

    // With no delegate left, the stream's own signal is the one sign that the change was handled.
    int delivered = 0;
    QObject::connect(watcher.eventStream(), &platform::FileEventStream::eventsOccurred, [&] { ++delivered; });
    ASSERT_TRUE(setModificationDate(contents + QStringLiteral("/Theme.plist"), QDateTime::currentDateTime().addSecs(60)));
    EXPECT_TRUE(qmtest::waitUntil([&] { return delivered > 0; }));
    // The date is still taken, so the file is not reported again later.
    EXPECT_GT(watcher.filesToWatch().value(QStringLiteral("Contents/Theme.plist")), QDateTime::currentDateTime());
}

TEST_F(FolderWatcher, MissingFolderIsAWarningNotAFailure)
{
    // The capture has to exist before the watcher, because the warning is logged while the watcher
    // is being built.
    platform::LogCapture capture;
    FHFolderWatcher watcher(dir.file(QStringLiteral("Nowhere")), {QStringLiteral("Contents/Theme.plist")});
    EXPECT_TRUE(watcher.filesToWatch().isEmpty());
    ASSERT_TRUE(watcher.eventStream()->startError().has_value());
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: changes in \"") + dir.file(QStringLiteral("Nowhere"))));
}
