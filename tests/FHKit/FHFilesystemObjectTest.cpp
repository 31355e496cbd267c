/*
 * Tests the object that stands for a file or folder and may own it, using real files in the
 * temporary folder. Ownership is the flag given at creation or set later, and an owning object
 * removes its item when the last pointer to it goes. Owners from creation are also kept on a
 * process-wide exit list, which deleteObjectsOnExitList() walks. The remaining tests cover
 * equality by path or inode, and copies that get a file of their own.
 */
#include "FHFilesystemObject.h"

#include "FHTemporaryFilenames.h"
#include "Platform/Log.h"
#include "Platform/TempRoot.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TemporaryFilenames;
using qmtest::exists;
using qmtest::inode;

TEST(FHFilesystemObject, ConstructionFailuresRaiseGenericExceptions)
{
    try {
        FHFilesystemObject object(QStringLiteral("/nonexistent/qm-item"), false);
        // Reached only if the constructor did not throw; FAIL also leaves the test at once.
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("GenericException"));
        EXPECT_EQ(e.reason(), QStringLiteral("Attempt to initialise FHFilesystemObject with a non-existent path: /nonexistent/qm-item"));
    }
    try {
        FHFilesystemObject object;
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Cannot initialise an FHFilesystemObject without a path; use "
                                             "-initWithPath:deleteOnDisposal: instead"));
    }
    try {
        // This constructor duplicates the first path to the second, so a missing source makes it
        // throw.
        FHFilesystemObject object(QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b"), true);
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("FHFilesystemObject couldn't duplicate /nonexistent/a to /nonexistent/b for copyWithZone:"));
    }
    // The factories answer a null path with a null pointer, whereas the constructor without a path
    // throws.
    EXPECT_EQ(FHFilesystemObject::filesystemObjectWithPath(QString(), true), nullptr);
    EXPECT_EQ(FHFilesystemObject::withPathDuplicatingToPath(QString(), QStringLiteral("/x"), true), nullptr);
}

TEST(FHFilesystemObject, OwnershipDecidesDeletion)
{
    const QString owned = *temporaryFilename();
    const QString borrowed = *temporaryFilename();
    const QString folder = *temporaryDirectory();
    // A file inside the folder makes sure that an owned folder is removed with its contents, since
    // a plain rmdir would fail here.
    ASSERT_TRUE(qmtest::writeFile(folder + QStringLiteral("/inner"), "x"));
    {
        auto a = FHFilesystemObject::filesystemObjectWithPath(owned, true);
        auto b = FHFilesystemObject::filesystemObjectWithPath(borrowed, false);
        auto c = FHFilesystemObject::filesystemObjectWithPath(folder, true);
        EXPECT_EQ(a->path(), owned);
        EXPECT_TRUE(a->deleteOnDisposal());
    }
    EXPECT_FALSE(exists(owned));
    EXPECT_TRUE(exists(borrowed));
    EXPECT_FALSE(exists(folder));

    auto d = FHFilesystemObject::filesystemObjectWithPath(borrowed, false);
    // On an object that does not own its item this just forgets the path; the file stays on disk.
    d->deleteObject();
    EXPECT_TRUE(d->path().isEmpty());
    EXPECT_TRUE(exists(borrowed));

    // Owning something outside the temporary folder is accepted with a warning.
    qmtest::TempDir dir;
    const QString outside = dir.file(QStringLiteral("outside.txt"));
    ASSERT_TRUE(qmtest::writeFile(outside, "x"));
    platform::LogCapture capture;
    auto e = FHFilesystemObject::filesystemObjectWithPath(outside, true);
    // The test folder may itself lie inside the system temporary folder, and then no warning is
    // due.
    if (!outside.startsWith(platform::TempRoot::systemTemporaryFolder() + QLatin1Char('/'))) {
        EXPECT_TRUE(capture.contains(QStringLiteral("warning: FHFilesystemObject initialised with deleteOnDisposal:YES for a "
                                                    "non-temporary path of %1").arg(QDir::cleanPath(outside))));
    }
    e.reset();
    EXPECT_FALSE(exists(outside));
}

TEST(FHFilesystemObject, QuitDeletesOnlyWhatWasOwnedFromCreation)
{
    const QString ownedFromStart = *temporaryFilename();
    const QString ownedLater = *temporaryFilename();
    auto a = FHFilesystemObject::filesystemObjectWithPath(ownedFromStart, true);
    auto b = FHFilesystemObject::filesystemObjectWithPath(ownedLater, false);
    // Setting the flag later makes the object delete on disposal but does not put it on the exit
    // list, so the walk below must pass it by.
    b->setDeleteOnDisposal(true);

    FHFilesystemObject::deleteObjectsOnExitList();
    EXPECT_FALSE(exists(ownedFromStart));
    // The walk also clears the path, so the object, which is still alive, no longer refers to the
    // deleted file.
    EXPECT_TRUE(a->path().isEmpty());
    EXPECT_TRUE(exists(ownedLater));
    EXPECT_EQ(b->path(), ownedLater);

    b.reset();
    EXPECT_FALSE(exists(ownedLater));
}

TEST(FHFilesystemObject, ExitListSurvivesObjectsMadeAndDroppedOnManyThreads)
{
    // Other objects may already be on the list, so the end is compared with this count and not
    // with zero.
    const size_t before = FHFilesystemObject::exitListCount();
    std::atomic<int> finished{0};
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                const FHOptionalString path = temporaryFilename();
                // The object is a temporary that dies at the end of the condition, so joining and
                // leaving the list both race with the walks on the main thread.
                if (path && FHFilesystemObject::filesystemObjectWithPath(*path, true))
                    ++made;
            }
            ++finished;
        });
    int walks = 0;
    // The second condition guarantees one walk even if all six threads finish before the loop is
    // reached.
    while (finished < 6 || walks == 0) {
        FHFilesystemObject::deleteObjectsOnExitList();
        ++walks;
    }
    for (std::thread &thread : threads)
        thread.join();
    // 6 threads times 150 rounds make 900, so no creation may fail because of a concurrent walk.
    EXPECT_EQ(made, 900);
    EXPECT_EQ(FHFilesystemObject::exitListCount(), before);
}

TEST(FHFilesystemObject, EqualityByPathOrInodeAndAgreeingHash)
{
    const QString file = *temporaryFilename();
    const QString link = *temporaryPathname();
    // A hard link gives the same inode a second name. The link call needs a name that does not
    // exist yet, hence temporaryPathname() and not temporaryFilename(), which creates the file.
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    const QString other = *temporaryFilename();

    auto a = FHFilesystemObject::filesystemObjectWithPath(file, true);
    auto b = FHFilesystemObject::filesystemObjectWithPath(link, false);
    auto c = FHFilesystemObject::filesystemObjectWithPath(other, true);
    auto samePath = FHFilesystemObject::filesystemObjectWithPath(file, false);
    EXPECT_TRUE(*a == *b);
    // Objects that compare equal must hash alike, even when only the inode matches, or hashed
    // containers would treat them as different.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_TRUE(*a == *samePath);
    EXPECT_EQ(a->hash(), samePath->hash());
    EXPECT_FALSE(*a == *c);
    // Nobody owns this second name, so it has to be removed by hand.
    QFile::remove(link);
}

TEST(FHFilesystemObject, CopyDuplicatesToAnOwnedTemporaryNameWithTheSameExtension)
{
    const QString file = *temporaryFilenameWithPrefix(QStringLiteral("photo"), QStringLiteral("jpg"));
    ASSERT_TRUE(qmtest::writeFile(file, "jpeg"));
    auto original = FHFilesystemObject::filesystemObjectWithPath(file, false);
    FHFilesystemObjectPtr copy = original->copy();
    ASSERT_TRUE(copy);
    const QString copied = copy->path();
    EXPECT_EQ(QFileInfo(copied).path(), applicationTemporaryDirectoryRootPath());
    // The copy gets a generated name of its own: the "photo" prefix is dropped and just the
    // extension is carried over.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^TemporaryFile-[A-Za-z0-9]{6}\\.jpg$")).match(QFileInfo(copied).fileName()).hasMatch())
        << copied.toStdString();
    EXPECT_TRUE(copy->deleteOnDisposal());
    // A file of its own: writing either never changes the other.
    EXPECT_NE(inode(copied), inode(file));
    EXPECT_EQ(qmtest::readFile(copied), QByteArray("jpeg"));
    // Equality goes by path or inode and not by content, so a copy with identical bytes is still a
    // different object.
    EXPECT_FALSE(*copy == *original);
    copy.reset();
    EXPECT_FALSE(exists(copied));
    EXPECT_TRUE(exists(file));

    // Once the path has been cleared there is nothing left to duplicate, and copy() returns null
    // instead of throwing.
    original->deleteObject();
    EXPECT_EQ(original->copy(), nullptr);
}
