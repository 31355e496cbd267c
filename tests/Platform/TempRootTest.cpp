/*
 * Checks how a process gets, keeps and clears its own temporary folder, working on real
 * directories under a throwaway base. The folder's name is built from the base, an identifier and
 * the process id. path() makes it on the first successful call and then keeps answering the same
 * one, or takes a suffixed name when something unfit holds the plain one. Owner, mode and a file
 * lock decide what may be used or purged, so the tests plant entries that differ in these points.
 * The umask and TMPDIR belong to the whole process, so the tests that change them put them back.
 */
#include "Platform/TempRoot.h"

#include "Platform/Log.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <atomic>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using qmtest::exists;

namespace {

const QString kTestIdentifier = QStringLiteral("com.fernhollow.quillmere-test");

// Uses lstat so that a symbolic link is described itself and not its target. When the call fails,
// the expectation records it and the caller gets a zeroed struct instead of garbage.
struct stat lstatOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// With base /b and process id 42 this gives /b/com.fernhollow.quillmere-test-42. The base must
// come without a trailing slash, or the result would hold two.
QString expectedRoot(const QString &base)
{
    return base + QLatin1Char('/') + kTestIdentifier + QLatin1Char('-') + QString::number(qint64(::getpid()));
}

void expectPrivateDirectory(const QString &path)
{
    const struct stat st = lstatOf(path);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path.toStdString();
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so 01700 fails
    // just as 0755 does.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << path.toStdString();
    EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace

TEST(TempRoot, MadePrivateAndRemembered)
{
    qmtest::TempDir base;
    // Under this mask 0700 shrinks to 0500, so a root that still ends up 0700 shows that its mode
    // does not hang on the umask. path() has to be called before the mask is restored, because
    // that call makes the folder.
    const mode_t mask = ::umask(0277);  // would strip the owner's bits from a plain mkdir
    // The base is passed with a trailing slash, while the expected path has a single one.
    TempRoot root(base.path() + QStringLiteral("/"), kTestIdentifier);
    const QString path = root.path();
    ::umask(mask);
    EXPECT_EQ(path, expectedRoot(base.path()));
    expectPrivateDirectory(path);
    EXPECT_EQ(root.path(), path);
    EXPECT_EQ(root.madePath(), path);

    // An existing private root of ours (made earlier in this process) is used as is.
    TempRoot again(base.path(), kTestIdentifier);
    EXPECT_EQ(again.path(), path);
}

// Each kind takes the very name the root would use. path() must then move to a suffixed name and
// leave the planted entry as it was.
TEST(TempRoot, PlantedEntriesAreNotUsed)
{
    enum Kind { Foreign, WrongMode, Symlink, File };
    for (const Kind kind : {Foreign, WrongMode, Symlink, File}) {
        SCOPED_TRACE(int(kind));
        qmtest::TempDir base;
        const QString planted = expectedRoot(base.path());
        const QByteArray native = QFile::encodeName(planted);
        switch (kind) {
        case Foreign:
            ASSERT_EQ(::mkdir(native.constData(), 0700), 0);
            if (::chown(native.constData(), 65534, 65534) != 0) {
                GTEST_SKIP() << "cannot give a folder to another user";
            }
            break;
        case WrongMode:
            ASSERT_EQ(::mkdir(native.constData(), 0700), 0);
            // mkdir's mode is reduced by the umask, so chmod sets the unfit mode exactly.
            ASSERT_EQ(::chmod(native.constData(), 0755), 0);
            break;
        case Symlink: {
            // The link's target is a private folder of our own, so a check that followed the link
            // would accept it. Being a link is the one thing wrong here.
            const QByteArray elsewhere = QFile::encodeName(base.file(QStringLiteral("elsewhere")));
            ASSERT_EQ(::mkdir(elsewhere.constData(), 0700), 0);
            ASSERT_EQ(::symlink(elsewhere.constData(), native.constData()), 0);
            break;
        }
        case File:
            ASSERT_TRUE(qmtest::writeFile(planted, "x"));
            break;
        }
        const struct stat before = lstatOf(planted);

        TempRoot root(base.path(), kTestIdentifier);
        const QString path = root.path();
        EXPECT_TRUE(path.startsWith(planted + QLatin1Char('-'))) << path.toStdString();
        // Seven more characters are the hyphen checked above and six that make the name unique,
        // the shape of "-999992-AbC123" in the purge test.
        EXPECT_EQ(path.size(), planted.size() + 7);
        expectPrivateDirectory(path);
        const struct stat after = lstatOf(planted);
        // The same inode, mode and owner as before show that the planted entry was neither
        // replaced nor repaired.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
}

TEST(TempRoot, UnusableFolderGivesNoRootWithAWarningAndRetries)
{
    qmtest::TempDir dir;
    const QString base = dir.file(QStringLiteral("not-yet"));
    TempRoot root(base, kTestIdentifier);
    {
        LogCapture capture;
        // Never the shared folder itself: callers fail instead of writing there.
        EXPECT_EQ(root.path(), QString());
        // The whole list is compared, so the failed call must log exactly this one line and
        // nothing beside it.
        EXPECT_EQ(capture.lines(),
                  QStringList{QStringLiteral("warning: -applicationTemporaryDirectoryRootPath Couldn't create temporary "
                                             "application directory at %1 (No such file or directory), returning "
                                             "NSTemporaryDirectory() instead")
                                  .arg(expectedRoot(base))});
    }
    EXPECT_TRUE(root.madePath().isEmpty());
    // A failure is not remembered: once the base exists, the same object makes its root on the
    // next call.
    ASSERT_TRUE(QDir().mkdir(base));
    EXPECT_EQ(root.path(), expectedRoot(base));
}

TEST(TempRoot, PurgeTakesOnlyUnlockedRootsOfOurs)
{
    qmtest::TempDir base;
    const auto entry = [&](const char *name) { return base.file(kTestIdentifier + QLatin1String(name)); };
    const auto makeDir = [](const QString &path, mode_t mode) {
        EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), mode), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    // dead, deadPrivate and link are the three that must go, which gives the count of 3 below. The
    // others are spared for different reasons: live is locked, open has mode 0755, other has no
    // process id in its name, and starting carries the id of the parent process, which is running.
    const QString dead = entry("-999991"), deadPrivate = entry("-999992-AbC123"), live = entry("-999993"),
                  open = entry("-999994"), link = entry("-999995"), other = entry("-tools"), target = base.file("target");
    makeDir(dead, 0700);
    // The nested folder means a plain rmdir of the root would fail, so the purge has to remove the
    // tree.
    ASSERT_TRUE(QDir().mkpath(dead + QStringLiteral("/sub")));
    makeDir(deadPrivate, 0700);
    makeDir(live, 0700);
    // A process that runs but has not locked its root yet (it is made a moment before).
    const QString starting = base.file(kTestIdentifier + QLatin1Char('-') + QString::number(qint64(::getppid())));
    makeDir(starting, 0700);
    makeDir(open, 0755);
    makeDir(other, 0700);
    makeDir(target, 0700);
    ASSERT_TRUE(qmtest::writeFile(target + QStringLiteral("/kept"), "x"));
    // A link inside a dead root, and a planted root that is a link: neither is followed.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dead + QStringLiteral("/sub/out")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    // A running instance holds its root locked.
    const int lock = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    // An flock lock belongs to one open of the folder, so it conflicts with a second open even
    // inside this process. It must stay held until the purge has run.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    TempRoot root(base.path(), kTestIdentifier);
    // Making our own root first puts it among the candidates, and the purge must pass over it.
    const QString own = root.path();
    // Starts as true so that the check below proves purgeStaleRoots() wrote to it.
    bool failed = true;
    EXPECT_EQ(root.purgeStaleRoots(&failed), 3);
    EXPECT_FALSE(failed);
    ::close(lock);

    EXPECT_FALSE(exists(dead));
    EXPECT_FALSE(exists(deadPrivate));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    for (const QString &kept : {live, starting, open, other, own, target + QStringLiteral("/kept")})
        EXPECT_TRUE(exists(kept)) << kept.toStdString();

    // Our own root is locked against another instance's purge.
    const int probe = ::open(QFile::encodeName(own).constData(), O_RDONLY | O_DIRECTORY);
    // LOCK_NB makes the attempt return at once; without it, the test would hang on the lock that
    // root holds.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}

TEST(TempRoot, FirstUseFromManyThreadsMakesOneRoot)
{
    qmtest::TempDir base;
    TempRoot root(base.path(), kTestIdentifier);
    std::atomic<bool> go{false};
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves. The answers are read after the joins.
    std::vector<QString> answers(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] {
            // Threads wait here until all sixteen exist, which makes their first calls to path()
            // overlap as far as possible.
            while (!go)
                std::this_thread::yield();
            answers[i] = root.path();
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    for (const QString &answer : answers)
        EXPECT_EQ(answer, expectedRoot(base.path()));
    // Equal answers alone would not reveal an extra suffixed folder left by a losing thread, so
    // the entries of the base are counted, hidden ones included.
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 1);
}

TEST(TempRoot, RemovalRunsDetachedAndOnlyWhenMade)
{
    qmtest::TempDir base;
    TempRoot unused(base.path(), kTestIdentifier);
    {
        LogCapture capture;
        // path() was never called on this object, so there is no root to remove and nothing may be
        // logged.
        unused.spawnRemoval();
        EXPECT_TRUE(capture.lines().isEmpty());
    }

    TempRoot root(base.path(), kTestIdentifier);
    const QString path = root.path();
    // The spaces would split the path if the removal passed it unquoted through a shell.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/work with spaces/sub")));
    ASSERT_TRUE(qmtest::writeFile(path + QStringLiteral("/work with spaces/sub/one"), "x"));
    // "quillmere.debug=true" would name the debug lines of a category "quillmere".
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.debug.debug=true"));
    {
        LogCapture capture;
        root.spawnRemoval();
        EXPECT_TRUE(capture.contains(QStringLiteral("Spawned rm task: ")));
    }
    QLoggingCategory::setFilterRules(QString());
    // Removal runs in another process and may end after spawnRemoval() returns, so the test polls
    // for the folder to vanish.
    EXPECT_TRUE(qmtest::waitUntil([&] { return !exists(path); }));
    EXPECT_TRUE(exists(base.path()));
}

TEST(TempRoot, SystemTemporaryFolder)
{
    const QByteArray saved = qgetenv("TMPDIR");
    // qgetenv answers an empty value both for an unset and for an empty variable, so whether it
    // was set is noted separately. If it was not, the unset below already leaves things as they
    // were.
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", "/var/tmp/");
    EXPECT_EQ(TempRoot::systemTemporaryFolder(), QStringLiteral("/var/tmp"));
    qunsetenv("TMPDIR");
    EXPECT_EQ(TempRoot::systemTemporaryFolder(), QStringLiteral("/tmp"));
    if (had)
        qputenv("TMPDIR", saved);
}
