/*
 * Runs the file functions on real temporary folders and checks both their results and what they
 * leave on disk. Failures that are hard to cause are made with a size limit, FIFOs, planted links
 * and this program's own rename(), renameat2() and open(), which pass calls on to the C library
 * unless a test has armed a fault. That state is global, so it must be armed just around the call
 * under test and disarmed before the checks. Trees come from makeTree() or makeSourceTree() and
 * are judged by treeGeneration() or describeTree(). The swap tests rely on a tree carrying one
 * generation in all its files, which tells old, new and incomplete apart.
 */
#include "Platform/Files.h"
#include "Platform/Log.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using qmtest::exists;

// ---- rename fault injection ------------------------------------------------
// The library's renames go through these while a test arms them, so the swap's
// rare failure paths (a rename failing halfway) can be driven for real.

namespace {
// Atomic because the replaced functions can be called from any thread, including the ones the
// library starts.
std::atomic<bool> g_renameArmed{false};
// Counts the rename() calls made while armed, including those let through, and keeps its value
// after disarming until the next RenameFaults.
std::atomic<int> g_renameCalls{0};
std::atomic<unsigned> g_renameFailures{0};  // bit n: the (n+1)th rename fails with EIO
std::atomic<int> g_exchangeErrno{0};         // non-zero: renameat2 fails with this

// Arms the faults for one scope. Let it end before checking results, so that later renames are
// real and uncounted.
class RenameFaults {
public:
    RenameFaults(unsigned failingRenames, int exchangeErrno = 0)
    {
        // The flag is set last, so a rename on another thread cannot meet a half-written setup.
        g_renameCalls = 0;
        g_renameFailures = failingRenames;
        g_exchangeErrno = exchangeErrno;
        g_renameArmed = true;
    }
    ~RenameFaults() { g_renameArmed = false; }
};
}  // namespace

// The noexcept matches the C library's own declaration, which a redefinition in C++ has to agree
// with.
extern "C" int rename(const char *from, const char *to) noexcept
{
    using Real = int (*)(const char *, const char *);
    // RTLD_NEXT finds the definition after this one. Calling rename() by name would come straight
    // back here.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "rename"));
    // The counter moves on only while armed, because && stops at the flag. With the mask 1u << 1,
    // the first call tests bit 0 and goes through, and the second tests bit 1 and fails. The mask
    // has 32 bits, so an armed scope must stay within 32 renames.
    if (g_renameArmed && (g_renameFailures & (1u << g_renameCalls++))) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

// Records the mode of every file the library creates while armed.
std::atomic<bool> g_openArmed{false};
// Guards g_createdModes, since files may be created on several threads at once.
std::mutex g_openMutex;
std::vector<mode_t> g_createdModes;

// Takes the place of the C library's open() for the program, and changes nothing about the call
// but the note it may make of the mode.
extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    // The third argument is there only when the caller creates a file; reading it otherwise would
    // be undefined.
    if (flags & O_CREAT) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
        if (g_openArmed) {
            std::lock_guard lock(g_openMutex);
            // This is the mode asked for, before the umask. The test that reads the list has to
            // take the umask off itself.
            g_createdModes.push_back(mode);
        }
    }
    using Real = int (*)(const char *, int, ...);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags) noexcept
{
    using Real = int (*)(int, const char *, int, const char *, unsigned);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat2"));
    // Fails each call while armed, whatever its flags, and leaves the rename counter alone. The
    // number of plain renames therefore shows whether the fallback was used.
    if (g_renameArmed && g_exchangeErrno != 0) {
        errno = g_exchangeErrno;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

namespace {

// Describes a link itself, not what it points to. If lstat() fails, the test is marked failed and
// goes on with a zeroed struct.
struct stat lstatOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Hidden and System entries are included so that dot files, FIFOs and dangling links show up;
// without them a leftover temporary could go unnoticed.
QStringList entries(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Sorted again by plain string comparison, so the expected lists do not depend on the locale.
    names.sort();
    return names;
}

void setTimes(const QString &path, time_t seconds, long nanoseconds)
{
    // Sets access and modification time alike. The flag below makes this work on a link itself,
    // which matters for dangling ones.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A small tree whose every file says which generation it belongs to.
void makeTree(const QString &dir, const QByteArray &generation)
{
    // A failed ASSERT in a helper returns from the helper alone; the test that called it carries
    // on, already marked as failed.
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/sub")));
    for (const char *name : {"one", "two", "sub/three"})
        ASSERT_TRUE(qmtest::writeFile(dir + QLatin1Char('/') + QLatin1String(name), generation));
}

// The generation the tree at `dir` holds in full, or empty when it is incomplete.
QByteArray treeGeneration(const QString &dir)
{
    // The names must match exactly, so an extra entry counts as incomplete just as a missing one
    // does.
    if (entries(dir) != QStringList({QStringLiteral("one"), QStringLiteral("sub"), QStringLiteral("two")}))
        return {};
    const QByteArray one = qmtest::readFile(dir + QStringLiteral("/one"));
    // An empty file also gives an empty result, so a generation must have some text to be
    // recognised.
    if (one.isEmpty() || qmtest::readFile(dir + QStringLiteral("/two")) != one
        || qmtest::readFile(dir + QStringLiteral("/sub/three")) != one)
        return {};
    return one;
}

}  // namespace

// ---- writeFileAtomically -------------------------------------------------------

TEST(WriteFileAtomically, ReplacesTheFileAndLeavesOtherLinksAlone)
{
    qmtest::TempDir dir;
    const QString target = dir.file(QStringLiteral("Contents.plist"));
    const QString otherName = dir.file(QStringLiteral("linked"));
    ASSERT_TRUE(qmtest::writeFile(target, "old content"));
    // Both names now share one inode. Writing into the file in place would change "linked" too, so
    // its old content below shows that the target was replaced by a new file.
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(otherName).constData()), 0);

    EXPECT_EQ(writeFileAtomically(target, "new"), std::nullopt);
    EXPECT_EQ(qmtest::readFile(target), QByteArray("new"));
    EXPECT_EQ(qmtest::readFile(otherName), QByteArray("old content"));
    EXPECT_EQ(lstatOf(target).st_nlink, 1u);
    // Just the two names: the temporary file has been renamed away.
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("Contents.plist"), QStringLiteral("linked")}));

    // A new file gets the mode asked for, less the umask.
    const mode_t mask = ::umask(022);
    // A umask of 022 takes write permission from group and others. 0640 grants them none, so it
    // stays 0640.
    EXPECT_EQ(writeFileAtomically(dir.file(QStringLiteral("fresh")), "x", 0640), std::nullopt);
    EXPECT_EQ(lstatOf(dir.file(QStringLiteral("fresh"))).st_mode & 0777, 0640u);
    // Empty data still creates the file. With no mode given, the result under this umask must be
    // 0644.
    EXPECT_EQ(writeFileAtomically(dir.file(QStringLiteral("plain")), QByteArray()), std::nullopt);
    EXPECT_EQ(lstatOf(dir.file(QStringLiteral("plain"))).st_mode & 0777, 0644u);
    ::umask(mask);
}

TEST(WriteFileAtomically, APrivateFileIsNeverOpenToOthersWhileReplaced)
{
    qmtest::TempDir dir;
    const QString target = dir.file(QStringLiteral("private.plist"));
    ASSERT_TRUE(qmtest::writeFile(target, "secret 1"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);

    // Anyone who opens the temporary while it is readable keeps reading it after a
    // later chmod, so it must be private from its creation on.
    const mode_t mask = ::umask(022);
    {
        std::lock_guard lock(g_openMutex);
        g_createdModes.clear();
    }
    // Armed around the one call, so files the test itself creates are not recorded.
    g_openArmed = true;
    const MaybeError error = writeFileAtomically(target, "secret 2");
    g_openArmed = false;
    ::umask(mask);
    ASSERT_EQ(error, std::nullopt);

    std::lock_guard lock(g_openMutex);
    // Without this, the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(g_createdModes.empty());
    // What remains after the umask and 077 are applied is what group and others could do. A mode
    // of 0600 leaves 0, while 0644 leaves 044 and fails.
    for (const mode_t mode : g_createdModes)
        EXPECT_EQ(mode & ~mode_t(022) & 077, 0u) << std::oct << mode;
    // The replacement takes over the old file's mode instead of the default for a new one.
    EXPECT_EQ(lstatOf(target).st_mode & 0777, 0600u);
    EXPECT_EQ(qmtest::readFile(target), QByteArray("secret 2"));
}

TEST(WriteFileAtomically, FailedWriteKeepsTheOldFileAndNoTemporary)
{
    qmtest::TempDir dir;
    const QString target = dir.file(QStringLiteral("data"));
    ASSERT_TRUE(qmtest::writeFile(target, "old content"));

    // A file size limit makes the write stop short, as a full disk does (even for root).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // write() fail with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The 100000
    // bytes below run past 4096, so the write fails partway.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked only once the limit and the handler are restored, since a
    // failing ASSERT would leave the test with both still in force.
    const MaybeError error = writeFileAtomically(target, QByteArray(100000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, QStringLiteral("POSIX"));
    EXPECT_EQ(error->code, EFBIG);
    // The message names the file the caller asked for, not the temporary one the write failed on.
    EXPECT_EQ(error->description, target + QStringLiteral(": File too large"));
    EXPECT_EQ(qmtest::readFile(target), QByteArray("old content"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("data")});
}

TEST(WriteFileAtomically, UnwritablePlacesFailNamingThePath)
{
    qmtest::TempDir dir;
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("plain")), "p"));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("folder/inside"))));

    struct Case {
        QString path;
        int code;
    };
    // The first two fail before a temporary can exist. The last gets as far as the rename, so it
    // also tests that the temporary is removed.
    const Case cases[] = {
        {dir.file(QStringLiteral("plain/child")), ENOTDIR},  // the parent is a file
        {dir.file(QStringLiteral("missing/child")), ENOENT},
        {dir.file(QStringLiteral("folder")), EISDIR},  // the rename cannot replace a directory
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const MaybeError error = writeFileAtomically(c.path, "bytes");
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, c.code);
        EXPECT_TRUE(error->description.startsWith(c.path + QStringLiteral(": ")));
    }
    // The failures changed nothing: the file keeps its content, the folder its entry, and no
    // temporary is left beside them.
    EXPECT_EQ(qmtest::readFile(dir.file(QStringLiteral("plain"))), QByteArray("p"));
    EXPECT_EQ(entries(dir.file(QStringLiteral("folder"))), QStringList{QStringLiteral("inside")});
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("folder"), QStringLiteral("plain")}));
}

// ---- readFile ------------------------------------------------------------------

TEST(ReadFile, ReadsRegularFilesOnlyAndFailsWithAnError)
{
    qmtest::TempDir dir;
    const QString file = dir.file(QStringLiteral("file"));
    // The length is given explicitly so that a zero byte is part of the content. All eight bytes
    // must come back, which text handling would cut short.
    ASSERT_TRUE(qmtest::writeFile(file, QByteArray("\x00content", 8)));
    ASSERT_TRUE(QFile::link(file, dir.file(QStringLiteral("link"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(QStringLiteral("fifo"))).constData(), 0600), 0);
    EXPECT_EQ(readFile(file), QByteArray("\x00content", 8));
    // Links are followed unless the caller passes false, as the first case below does.
    EXPECT_EQ(readFile(dir.file(QStringLiteral("link"))), QByteArray("\x00content", 8));

    // A file far larger than memory costs nothing on disk when it is sparse; it is
    // refused whatever the kernel would grant.
    const QString huge = dir.file(QStringLiteral("huge"));
    ASSERT_TRUE(qmtest::writeFile(huge, "x"));
    // off_t(4) << 40 is 4 TiB, held as a single hole. Some file systems refuse that size; the case
    // then gets code 0 and the loop skips it.
    const bool sparse = ::truncate(QFile::encodeName(huge).constData(), off_t(4) << 40) == 0;

    const struct {
        QString path;
        bool followLinks;
        int code;
    } cases[] = {
        {dir.file(QStringLiteral("link")), false, ELOOP},
        {dir.path(), true, EISDIR},
        {dir.file(QStringLiteral("fifo")), true, EINVAL},  // would block until a writer came
        {dir.file(QStringLiteral("absent")), true, ENOENT},
        {huge, true, sparse ? ENOMEM : 0},
    };
    for (const auto &c : cases) {
        if (c.code == 0)
            continue;
        SCOPED_TRACE(c.path.toStdString());
        MaybeError error;
        // Failure gives nullopt, which keeps it distinct from an empty file, and fills in the
        // error with the path in front.
        EXPECT_EQ(readFile(c.path, &error, c.followLinks), std::nullopt);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, c.code);
        EXPECT_TRUE(error->description.startsWith(c.path + QStringLiteral(": "))) << error->description.toStdString();
    }
}

// ---- copyItem, duplicateItem -----------------------------------------------

namespace {

QString readLink(const QString &path)
{
    char target[4096];
    // readlink() does not end the text with a zero byte, so the returned length decides where the
    // target stops. On failure the result is empty.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(target, n));
}

// Every entry under `root` with what a copy must keep.
QStringList describeTree(const QString &root, const QString &relative = QString())
{
    // Lines hold paths relative to the root, so the descriptions of two trees in different places
    // can be compared directly. The root itself appears as ".".
    QStringList lines;
    const QString path = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    const struct stat st = lstatOf(path);
    // The mode is printed in octal with its file type bits, so a regular file of mode 0640 reads
    // 100640 and a changed type shows as well.
    QString line = QStringLiteral("%1 mode=%2 mtime=%3.%4")
                       .arg(relative.isEmpty() ? QStringLiteral(".") : relative)
                       .arg(st.st_mode, 0, 8)
                       .arg(qint64(st.st_mtim.tv_sec))
                       .arg(qint64(st.st_mtim.tv_nsec));
    // A link is described by its target text. A regular file is described by its first 32 bytes,
    // as up to 64 hex digits, with the size right after: "hello" gives bytes=68656c6c6f5.
    if (S_ISLNK(st.st_mode))
        line += QStringLiteral(" -> ") + readLink(path);
    else if (S_ISREG(st.st_mode))
        line += QStringLiteral(" bytes=") + QString::fromLatin1(qmtest::readFile(path).toHex().left(64))
            + QString::number(st.st_size);
    lines << line;
    // The test uses the link's own mode, so a link to a folder is not entered and cannot lead out
    // of the tree or round in circles.
    if (S_ISDIR(st.st_mode))
        for (const QString &name : entries(path))
            lines += describeTree(root, relative.isEmpty() ? name : relative + QLatin1Char('/') + name);
    return lines;
}

// Builds the tree the copy tests use: an empty file, a large one, a folder without write
// permission, three kinds of link, and modes and times that differ from the defaults.
void makeSourceTree(const QString &src)
{
    ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/sub/deeper")));
    ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/readonly")));
    ASSERT_TRUE(qmtest::writeFile(src + QStringLiteral("/text"), "hello"));
    ASSERT_TRUE(qmtest::writeFile(src + QStringLiteral("/sub/deeper/empty"), QByteArray()));
    // The 17 bytes past 3 MiB make the last chunk of a copy a partial one, and random bytes keep
    // shifted data from looking right.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(QRandomGenerator::global()->bounded(256));
    ASSERT_TRUE(qmtest::writeFile(src + QStringLiteral("/sub/big"), big));
    ASSERT_TRUE(qmtest::writeFile(src + QStringLiteral("/readonly/kept"), "k"));
    // The links are a relative one, an absolute one leading out of the tree, and one whose target
    // does not exist. All three must be kept as text.
    ASSERT_TRUE(QFile::link(QStringLiteral("text"), src + QStringLiteral("/relative-link")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), src + QStringLiteral("/sub/outside-link")));
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), src + QStringLiteral("/dangling")));

    ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/text")).constData(), 0640), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/sub/big")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/sub")).constData(), 0750), 0);
    long nanoseconds = 123456789;
    // Times are set once all entries exist, because creating something in a folder changes the
    // folder's time. They go up by 1000 ns per entry, from 123457789 for "text", so a time put on
    // the wrong entry shows.
    for (const char *name : {"text", "sub/big", "sub/deeper/empty", "readonly/kept", "relative-link",
                             "sub/outside-link", "dangling", "sub/deeper", "sub", "readonly"})
        setTimes(src + QLatin1Char('/') + QLatin1String(name), 1000000000, nanoseconds += 1000);
    // Done last, since without write permission an ordinary user could not have put "kept" in the
    // folder. Its owner can still set times.
    ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/readonly")).constData(), 0555), 0);
    setTimes(src, 1100000000, 5);
}

}  // namespace

TEST(CopyItem, KeepsModesTimesAndLinksThroughTheTree)
{
    qmtest::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    makeSourceTree(src);
    const QString dst = dir.file(QStringLiteral("dst"));

    ASSERT_EQ(copyItem(src, dst), std::nullopt);
    // To match, a copy has to fill a folder before giving it its mode and time: 0555 would block
    // an ordinary user, and each new entry would alter the time.
    EXPECT_EQ(describeTree(dst), describeTree(src));
    // Different inodes mean a real copy, where duplicateItem() would have made a hard link.
    EXPECT_NE(lstatOf(dst + QStringLiteral("/text")).st_ino, lstatOf(src + QStringLiteral("/text")).st_ino);
    EXPECT_TRUE(S_ISLNK(lstatOf(dst + QStringLiteral("/sub/outside-link")).st_mode));

    // A single file and a single link.
    ASSERT_EQ(copyItem(src + QStringLiteral("/text"), dir.file(QStringLiteral("one-file"))), std::nullopt);
    EXPECT_EQ(describeTree(dir.file(QStringLiteral("one-file"))), describeTree(src + QStringLiteral("/text")));
    // Its data is its own, a reflink's too: writing it in place leaves the source.
    {
        // ReadWrite does not truncate, so the five bytes are written over the existing ones in
        // place. Data shared with the source would change there too.
        QFile copy(dir.file(QStringLiteral("one-file")));
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
        ASSERT_EQ(copy.write("HELLO"), 5);
    }
    EXPECT_EQ(qmtest::readFile(src + QStringLiteral("/text")), QByteArray("hello"));
    ASSERT_EQ(copyItem(src + QStringLiteral("/dangling"), dir.file(QStringLiteral("one-link"))), std::nullopt);
    EXPECT_EQ(describeTree(dir.file(QStringLiteral("one-link"))), describeTree(src + QStringLiteral("/dangling")));
}

TEST(CopyItem, CanLeaveOutTheLinksInsideAFolder)
{
    qmtest::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    makeSourceTree(src);
    QStringList withoutLinks;
    for (const QString &line : describeTree(src))
        if (!line.contains(QStringLiteral(" -> ")))  // how a link is described
            withoutLinks.append(line);
    // Makes sure that the filter found exactly the three links of makeSourceTree(), so the
    // comparisons below do leave something out.
    ASSERT_EQ(withoutLinks.size(), describeTree(src).size() - 3);

    // Listed when asked for, else each logged.
    QStringList skipped{QStringLiteral("earlier")};
    ASSERT_EQ(copyItem(src, dir.file(QStringLiteral("listed")), SymbolicLinks::Skip, &skipped), std::nullopt);
    EXPECT_EQ(describeTree(dir.file(QStringLiteral("listed"))), withoutLinks);
    // The order in which links are met is not promised, so the list is sorted. The paths are
    // relative to the folder being copied.
    skipped.sort();
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("dangling"), QStringLiteral("earlier"), QStringLiteral("relative-link"),
                                    QStringLiteral("sub/outside-link")}));
    LogCapture capture;
    // With no list passed, the link must be reported in the log instead, by its full path.
    ASSERT_EQ(duplicateItem(src, dir.file(QStringLiteral("logged")), SymbolicLinks::Skip), std::nullopt);
    EXPECT_EQ(describeTree(dir.file(QStringLiteral("logged"))), withoutLinks);
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: \"%1/sub/outside-link\" is a symbolic link, which is not followed; left out").arg(src)));

    // A link given to be copied is an error, not an empty success.
    const MaybeError error = copyItem(src + QStringLiteral("/dangling"), dir.file(QStringLiteral("one-link")), SymbolicLinks::Skip);
    // Skipping applies to links inside a folder. When the item itself is a link there would be
    // nothing to create, so ELOOP is returned.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ELOOP);
    EXPECT_FALSE(exists(dir.file(QStringLiteral("one-link"))));
}

TEST(CopyItem, CopiesAcrossFileSystems)
{
    // /dev/shm is a tmpfs: the kernel copy refuses to cross to it, the read/write path takes over.
    qmtest::TempDir dir;
    struct stat shm;
    // With both folders on one device nothing would be crossed, so the test is skipped instead of
    // passing without meaning.
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == lstatOf(dir.path()).st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    QTemporaryDir other(QStringLiteral("/dev/shm/qm-copy-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString src = dir.file(QStringLiteral("src"));
    makeSourceTree(src);
    const QString dst = other.filePath(QStringLiteral("dst"));
    ASSERT_EQ(copyItem(src, dst), std::nullopt);
    EXPECT_EQ(describeTree(dst), describeTree(src));
    // A hard link cannot cross file systems, so duplicateItem() has to fall back to copying here
    // and keep mode and time as copyItem() does.
    ASSERT_EQ(duplicateItem(src + QStringLiteral("/text"), other.filePath(QStringLiteral("dup"))), std::nullopt);
    EXPECT_EQ(describeTree(other.filePath(QStringLiteral("dup"))), describeTree(src + QStringLiteral("/text")));
}

// A sparse file (a planted one may claim gigabytes it does not use) is copied
// with its holes, on one file system and across to another, whole or opened.
TEST(CopyItem, HolesStayHoles)
{
    qmtest::TempDir dir;
    const QString src = dir.file(QStringLiteral("sparse"));
    // 8 MiB in size, with data just at the start and at the 4 MiB mark; the rest is holes.
    const qint64 size = qint64(8) << 20;
    {
        const int fd = ::open(QFile::encodeName(src).constData(), O_WRONLY | O_CREAT, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, size / 2), 6);
        ASSERT_EQ(::ftruncate(fd, size), 0);  // ends in a hole
        ::close(fd);
    }
    // st_blocks counts units of 512 bytes whatever the file system's block size. If that reaches
    // the full size, no holes were kept and there is nothing to test.
    if (lstatOf(src).st_blocks * 512 >= size)
        GTEST_SKIP() << "the file system here keeps no holes";
    QTemporaryDir other(QStringLiteral("/dev/shm/qm-sparse-XXXXXX"));
    // The name "opened" picks the way through openFileInside() and copyOpenFile() in the loop; the
    // other copies go through copyItem().
    QStringList copies{dir.file(QStringLiteral("copy")), dir.file(QStringLiteral("opened"))};
    if (other.isValid())
        copies.append(other.filePath(QStringLiteral("copy")));
    for (const QString &copy : copies) {
        SCOPED_TRACE(copy.toStdString());
        if (copy.endsWith(QStringLiteral("opened"))) {
            const int fd = openFileInside(dir.path(), QStringLiteral("sparse"));
            ASSERT_GE(fd, 0);
            EXPECT_EQ(copyOpenFile(fd, src, copy), std::nullopt);
            ::close(fd);
        } else {
            ASSERT_EQ(copyItem(src, copy), std::nullopt);
        }
        EXPECT_EQ(lstatOf(copy).st_size, size);
        // A quarter of the size is 2 MiB: ample for the blocks around the two pieces of data, far
        // too little if the holes were written out as zeros.
        EXPECT_LT(lstatOf(copy).st_blocks * 512, size / 4);
        EXPECT_EQ(lstatOf(copy).st_mode & 0777, 0640u);
        // Holes read as zeros, so the contents must agree over the full 8 MiB.
        EXPECT_EQ(qmtest::readFile(copy), qmtest::readFile(src));
    }
}

// Opening inside a folder never passes a link, whichever component it is.
TEST(OpenFileInside, RefusesLinksAndAnythingButRegularFiles)
{
    qmtest::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("real/sub"))));
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("real/sub/file")), "x"));
    ASSERT_EQ(::symlink("real", QFile::encodeName(dir.file(QStringLiteral("link"))).constData()), 0);
    ASSERT_EQ(::symlink("sub/file", QFile::encodeName(dir.file(QStringLiteral("real/file-link"))).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(QStringLiteral("real/pipe"))).constData(), 0600), 0);
    // The last path leads to the same file as the first, but its ".." is refused with EINVAL
    // before that matters. A link gives ELOOP in the middle of a path as well as at its end.
    const struct {
        const char *relative;
        int code;
    } cases[] = {{"real/sub/file", 0}, {"link/sub/file", ELOOP}, {"real/file-link", ELOOP},
                 {"real/pipe", EINVAL}, {"real/sub", EISDIR}, {"real/sub/file/x", ENOTDIR}, {"real/../real/sub/file", EINVAL}};
    for (const auto &c : cases) {
        MaybeError error;
        const int fd = openFileInside(dir.path(), QString::fromLatin1(c.relative), &error);
        // Code 0 stands for success. The caller owns the descriptor and closes it; on failure the
        // error must carry the expected code.
        EXPECT_EQ(fd >= 0, c.code == 0) << c.relative;
        if (fd >= 0)
            ::close(fd);
        else
            EXPECT_EQ(error ? error->code : 0, c.code) << c.relative;
    }
}

TEST(CopyItem, RefusesAnExistingDestinationAndLeavesNothingAfterAFailure)
{
    qmtest::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    makeTree(src, "g1");
    const QString existing = dir.file(QStringLiteral("existing"));
    // The existing tree has its own generation, so merged or overwritten files would show in
    // treeGeneration() below.
    makeTree(existing, "mine");

    MaybeError error = copyItem(src, existing);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, EEXIST);
    // The message names the destination, which is what stood in the way. When the source is
    // missing, as further down, it names the source.
    EXPECT_EQ(error->description, existing + QStringLiteral(": File exists"));
    EXPECT_EQ(treeGeneration(existing), QByteArray("mine"));
    error = copyItem(src + QStringLiteral("/one"), existing + QStringLiteral("/two"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, EEXIST);
    EXPECT_EQ(treeGeneration(existing), QByteArray("mine"));

    // Something that is neither file, directory nor link stops the copy, which is then undone.
    ASSERT_EQ(::mkfifo(QFile::encodeName(src + QStringLiteral("/sub/pipe")).constData(), 0600), 0);
    error = copyItem(src, dir.file(QStringLiteral("copy")));
    ASSERT_TRUE(error.has_value());
    // The error names the entry that could not be copied, deep in the tree, not just the folder
    // that was asked for.
    EXPECT_TRUE(error->description.contains(QStringLiteral("sub/pipe"))) << error->description.toStdString();
    EXPECT_FALSE(exists(dir.file(QStringLiteral("copy"))));

    error = copyItem(dir.file(QStringLiteral("absent")), dir.file(QStringLiteral("copy")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_EQ(error->description, dir.file(QStringLiteral("absent")) + QStringLiteral(": No such file or directory"));
}

TEST(DuplicateItem, LinksFilesAndCopiesTheRest)
{
    qmtest::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    makeTree(src, "g1");
    ASSERT_TRUE(QFile::link(QStringLiteral("one"), src + QStringLiteral("/link")));

    ASSERT_EQ(duplicateItem(src + QStringLiteral("/one"), dir.file(QStringLiteral("linked"))), std::nullopt);
    // The same inode under both names: the file was linked and its data not copied.
    EXPECT_EQ(lstatOf(dir.file(QStringLiteral("linked"))).st_ino, lstatOf(src + QStringLiteral("/one")).st_ino);

    ASSERT_EQ(duplicateItem(src, dir.file(QStringLiteral("tree"))), std::nullopt);
    EXPECT_EQ(treeGeneration(dir.file(QStringLiteral("tree"))), QByteArray());  // it has the extra link
    // treeGeneration() cannot vouch for this tree because of the link in it, so a file in the
    // subfolder is read directly.
    EXPECT_EQ(qmtest::readFile(dir.file(QStringLiteral("tree/sub/three"))), QByteArray("g1"));
    EXPECT_TRUE(S_ISLNK(lstatOf(dir.file(QStringLiteral("tree/link"))).st_mode));

    ASSERT_EQ(duplicateItem(src + QStringLiteral("/link"), dir.file(QStringLiteral("link-copy"))), std::nullopt);
    EXPECT_TRUE(S_ISLNK(lstatOf(dir.file(QStringLiteral("link-copy"))).st_mode));

    // An existing destination is refused here too, as by copyItem(), and is not replaced.
    const MaybeError error = duplicateItem(src + QStringLiteral("/two"), dir.file(QStringLiteral("linked")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, EEXIST);
    EXPECT_EQ(qmtest::readFile(dir.file(QStringLiteral("linked"))), QByteArray("g1"));
}

TEST(ExchangeItems, SwapsAFileAndAFolderAndChangesNothingWhenOneIsMissing)
{
    qmtest::TempDir dir;
    const QString file = dir.file(QStringLiteral("page.html"));
    const QString folder = dir.file(QStringLiteral("files"));
    makeTree(folder, "g1");
    ASSERT_TRUE(qmtest::writeFile(file, "page"));

    // The variables keep their old meaning while the contents trade places: afterwards the path in
    // "folder" is a file and the one in "file" is a tree.
    ASSERT_EQ(exchangeItems(file, folder), std::nullopt);
    EXPECT_EQ(qmtest::readFile(folder), QByteArray("page"));
    EXPECT_EQ(treeGeneration(file), QByteArray("g1"));

    const MaybeError error = exchangeItems(dir.file(QStringLiteral("absent")), folder);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_EQ(qmtest::readFile(folder), QByteArray("page"));
    // The failed exchange neither created the absent name nor moved the other item.
    EXPECT_EQ(entries(dir.path()), QStringList({QStringLiteral("files"), QStringLiteral("page.html")}));
}

TEST(RemoveItem, RemovesTreesWithoutFollowingLinks)
{
    qmtest::TempDir dir;
    makeTree(dir.file(QStringLiteral("kept")), "k");
    makeTree(dir.file(QStringLiteral("gone")), "g");
    // The link points at the tree that must survive. A removal that followed it would empty
    // "kept".
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("kept")), dir.file(QStringLiteral("gone/link"))));
    EXPECT_EQ(removeItem(dir.file(QStringLiteral("gone"))), std::nullopt);
    EXPECT_FALSE(exists(dir.file(QStringLiteral("gone"))));
    EXPECT_EQ(treeGeneration(dir.file(QStringLiteral("kept"))), QByteArray("k"));
    // Removing something that is not there counts as success, so cleanup can be repeated.
    EXPECT_EQ(removeItem(dir.file(QStringLiteral("gone"))), std::nullopt);
}

// ---- isSingleComponent -----------------------------------------------------------

TEST(IsSingleComponent, AcceptsOnlyOneName)
{
    // Just "." and ".." are special among names made of dots, so "..." is accepted, and a
    // backslash is an ordinary character. The last name is built with its length, as its zero
    // character would otherwise end it; such a name would be cut short in a system call.
    const struct {
        QString name;
        bool accepted;
    } cases[] = {
        {QStringLiteral("Contents.plist"), true},
        {QStringLiteral("..."), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("a b\\c"), true},
        {QStringLiteral("\u00e9t\u00e9"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../x"), false},
        {QStringLiteral("/abs"), false},
        {QStringLiteral("a/"), false},
        {QStringLiteral("a/b"), false},
        {QString::fromUtf16(u"a\0b", 3), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isSingleComponent(c.name), c.accepted) << c.name.toStdString();
}

// ---- DirectorySwap ---------------------------------------------------------------

class DirectorySwapTest : public ::testing::TestWithParam<DirectorySwap::Method> {};

// Runs each TEST_P below once per method, so the exchange and the two renames must give the same
// visible results.
INSTANTIATE_TEST_SUITE_P(Methods, DirectorySwapTest,
                         ::testing::Values(DirectorySwap::Method::Automatic, DirectorySwap::Method::TwoRenames),
                         [](const auto &info) {
                             // Test names must be unique and made of letters and digits. Another
                             // method added to the list needs its own name here, since any other
                             // value is called TwoRenames.
                             return info.param == DirectorySwap::Method::Automatic ? "Automatic" : "TwoRenames";
                         });

TEST_P(DirectorySwapTest, PutsTheNewTreeInPlaceAndLeavesNothingBeside)
{
    qmtest::TempDir dir;
    const QString target = dir.file(QStringLiteral("Site.qm"));
    makeTree(target, "old");
    makeTree(dir.file(QStringLiteral("new")), "new");

    ASSERT_EQ(DirectorySwap::swap(dir.file(QStringLiteral("new")), target, GetParam()), std::nullopt);
    EXPECT_EQ(treeGeneration(target), QByteArray("new"));
    // The old tree is already gone when swap() returns; no wait is needed here, unlike after
    // commit() in the next test.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Site.qm")});

    // Nothing at the target yet: a plain move.
    makeTree(dir.file(QStringLiteral("newer")), "newer");
    ASSERT_EQ(DirectorySwap::swap(dir.file(QStringLiteral("newer")), dir.file(QStringLiteral("Fresh.qm")), GetParam()),
              std::nullopt);
    EXPECT_EQ(treeGeneration(dir.file(QStringLiteral("Fresh.qm"))), QByteArray("newer"));
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("Fresh.qm"), QStringLiteral("Site.qm")}));
}

TEST_P(DirectorySwapTest, WorkingDirectoryBesideTheTarget)
{
    qmtest::TempDir dir;
    const QString target = dir.file(QStringLiteral("Site.qm"));
    makeTree(target, "old");
    {
        DirectorySwap swap(target, GetParam());
        // prepare() has to succeed before workingPath() is used, as it creates the folder there.
        ASSERT_EQ(swap.prepare(), std::nullopt);
        const QString working = swap.workingPath();
        EXPECT_TRUE(working.startsWith(target + QStringLiteral(".save-in-progress."))) << working.toStdString();
        // The suffix ".save-in-progress." has 18 characters, which leaves 6 to tell one working
        // directory from another.
        EXPECT_EQ(working.size(), target.size() + 24);
        EXPECT_TRUE(S_ISDIR(lstatOf(working).st_mode));
        // The folder is replaced by another at the same path, so commit() has to go by the name
        // and not by the folder prepare() made.
        QDir(working).removeRecursively();
        makeTree(working, "new");
        ASSERT_EQ(swap.commit(), std::nullopt);
        // The path is cleared once the tree has moved, so the object no longer lays claim to a
        // working directory.
        EXPECT_TRUE(swap.workingPath().isEmpty());
    }
    // The replaced tree goes on a detached thread.
    DirectorySwap::waitForRemovals();
    EXPECT_EQ(treeGeneration(target), QByteArray("new"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Site.qm")});

    // Abandoned before commit: the working directory goes, the target stays.
    {
        // Leaving this scope without commit() is the way to give up: the destructor must remove
        // the folder with the half-written file in it.
        DirectorySwap swap(target, GetParam());
        ASSERT_EQ(swap.prepare(), std::nullopt);
        ASSERT_TRUE(qmtest::writeFile(swap.workingPath() + QStringLiteral("/half"), "h"));
    }
    EXPECT_EQ(treeGeneration(target), QByteArray("new"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Site.qm")});
}

TEST_P(DirectorySwapTest, AFailedSwapKeepsTheOldTree)
{
    qmtest::TempDir dir;
    const QString target = dir.file(QStringLiteral("Site.qm"));
    makeTree(target, "old");

    // The new tree is missing.
    MaybeError error = DirectorySwap::swap(dir.file(QStringLiteral("absent")), target, GetParam());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_TRUE(error->description.contains(dir.file(QStringLiteral("absent"))));
    EXPECT_EQ(treeGeneration(target), QByteArray("old"));

    // The first rename (or the exchange) fails.
    makeTree(dir.file(QStringLiteral("new")), "new");
    {
        // Covers both methods at once: the error number makes the exchange fail, and bit 0 makes
        // the first plain rename fail.
        RenameFaults faults(1u, EIO);
        error = DirectorySwap::swap(dir.file(QStringLiteral("new")), target, GetParam());
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, EIO);
    EXPECT_EQ(treeGeneration(target), QByteArray("old"));
    // The new tree is gone as well. A failed swap that leaves the old tree in place does not hand
    // the new one back, so callers cannot retry with it.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Site.qm")});
}

TEST(DirectorySwap, FallsBackToTwoRenamesWhereExchangeIsUnsupported)
{
    // Either code can mean that the exchange is not available, so both must lead to the fallback
    // and not to an error.
    for (const int unsupported : {EINVAL, ENOSYS}) {
        qmtest::TempDir dir;
        const QString target = dir.file(QStringLiteral("Site.qm"));
        makeTree(target, "old");
        makeTree(dir.file(QStringLiteral("new")), "new");
        int renames = 0;
        {
            // The mask 0 lets the plain renames succeed, but they are still counted while armed.
            RenameFaults faults(0u, unsupported);
            EXPECT_EQ(DirectorySwap::swap(dir.file(QStringLiteral("new")), target), std::nullopt);
            renames = g_renameCalls;
        }
        // One rename moves the old tree aside and one moves the new tree in. A count of 0 would
        // mean the fallback was not taken.
        EXPECT_EQ(renames, 2);
        EXPECT_EQ(treeGeneration(target), QByteArray("new"));
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Site.qm")});
    }
}

TEST(DirectorySwap, SecondRenameFailingPutsTheOldTreeBack)
{
    qmtest::TempDir dir;
    const QString target = dir.file(QStringLiteral("Site.qm"));
    makeTree(target, "old");
    makeTree(dir.file(QStringLiteral("new")), "new");
    MaybeError error;
    {
        // Bit 1 stands for the second rename, the one that moves the new tree in. The old tree is
        // aside by then, and a third rename, let through, brings it back.
        RenameFaults faults(1u << 1);
        error = DirectorySwap::swap(dir.file(QStringLiteral("new")), target, DirectorySwap::Method::TwoRenames);
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, EIO);
    EXPECT_EQ(error->description,
              QStringLiteral("Couldn't move %1 to %2: Input/output error").arg(dir.file(QStringLiteral("new")), target));
    EXPECT_EQ(treeGeneration(target), QByteArray("old"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Site.qm")});
}

TEST(DirectorySwap, FailedPutBackKeepsBothCopiesAndNamesThem)
{
    qmtest::TempDir dir;
    const QString target = dir.file(QStringLiteral("Site.qm"));
    // Named like a working directory, so that the sorted listing below has a known second entry.
    const QString newTree = dir.file(QStringLiteral("Site.qm.save-in-progress.abcdef"));
    makeTree(target, "old");
    makeTree(newTree, "new");
    MaybeError error;
    {
        // The mask is 6, bits 1 and 2: moving the new tree in fails, and so does putting the old
        // one back. Nothing is left at the target.
        RenameFaults faults((1u << 1) | (1u << 2));
        error = DirectorySwap::swap(newTree, target, DirectorySwap::Method::TwoRenames);
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, EIO);

    const QStringList names = entries(dir.path());
    // Here neither tree may be deleted, unlike after a failure that could be undone, because the
    // target is empty and these are the only copies.
    ASSERT_EQ(names.size(), 2);
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("Site.qm.old."))) << names[0].toStdString();
    EXPECT_EQ(names[1], QStringLiteral("Site.qm.save-in-progress.abcdef"));
    const QString old = dir.file(names[0]);
    // ".old." has 5 characters, followed by 6 that vary.
    EXPECT_EQ(old.size(), target.size() + 11);
    EXPECT_EQ(treeGeneration(old), QByteArray("old"));
    EXPECT_EQ(treeGeneration(newTree), QByteArray("new"));
    // The user has to find both trees by hand, so the message must give both paths in full. The
    // character after each path shows that it was not cut short.
    EXPECT_TRUE(error->description.contains(old + QLatin1Char('.'))) << error->description.toStdString();
    EXPECT_TRUE(error->description.contains(newTree + QStringLiteral(" and"))) << error->description.toStdString();
}

TEST(DirectorySwap, TargetAlwaysHoldsACompleteGenerationWhenTheWriterIsKilled)
{
    qmtest::TempDir dir;
    const QString target = dir.file(QStringLiteral("Site.qm"));
    makeTree(target, "generation 0\n");
    // A fixed seed gives the same delays in each run, though where the kill lands still depends on
    // the machine.
    QRandomGenerator random(20240611);
    long generation = 0;
    int completedSwaps = 0;
    int interruptedSwaps = 0;

    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Three rounds in four use the exchange; rounds 3, 7 and so on up to 39 use the two
        // renames, which makes ten of the forty.
        const bool exchange = round % 4 != 3;
        // Leftovers of the last round are allowed; clear them so each round is judged alone.
        for (const QString &name : entries(dir.path())) {
            if (name != QStringLiteral("Site.qm")) {
                ASSERT_EQ(removeItem(dir.file(name)), std::nullopt);
            }
        }

        QProcess child;
        // The child gets the number after the last one found, so the generations keep rising from
        // round to round.
        child.start(qmtest::childProgram(QStringLiteral("directory-swap")),
                    {target, exchange ? QStringLiteral("exchange") : QStringLiteral("renames"),
                     QString::number(generation + 1)});
        // The first output shows that the child is running, so the delay is not spent on starting
        // it.
        ASSERT_TRUE(child.waitForReadyRead(10000)) << child.readAllStandardError().toStdString();
        // Waits from 0 to 39999 microseconds, so that kills fall at different points of a swap.
        QThread::usleep(random.bounded(40000));
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        // CrashExit confirms that the signal ended the child. One that stopped by itself would not
        // have been interrupted at all.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
        // A swap the kill cut short leaves its working or previous tree beside the target.
        if (entries(dir.path()) != QStringList{QStringLiteral("Site.qm")})
            ++interruptedSwaps;

        QByteArray found = treeGeneration(target);
        // An absent target is accepted for the two renames alone, which have a moment with nothing
        // in place. The exchange has none, and a target that exists but is incomplete fails either
        // way.
        if (found.isEmpty() && !exchange && !exists(target)) {
            // Killed between the two renames: the previous tree waits, whole, beside it.
            QStringList olds = entries(dir.path()).filter(QStringLiteral("Site.qm.old."));
            ASSERT_EQ(olds.size(), 1);
            found = treeGeneration(dir.file(olds[0]));
            ASSERT_FALSE(found.isEmpty());
            // Puts the tree back as a user would, so that the next round starts with a target. No
            // fault is armed, so this rename is real.
            ASSERT_EQ(::rename(QFile::encodeName(dir.file(olds[0])).constData(), QFile::encodeName(target).constData()),
                      0);
        }
        ASSERT_FALSE(found.isEmpty()) << "incomplete tree at the target: " << entries(target).join(u' ').toStdString();
        ASSERT_TRUE(found.startsWith("generation "));
        // "generation " has 11 characters, so "generation 7\n" leaves "7\n", which trims to 7.
        const long now = found.mid(11).trimmed().toLong();
        // Equal is allowed, as the kill may come before the first swap is done. A lower number
        // would mean that an older tree had come back.
        ASSERT_GE(now, generation);
        // Going from 5 to 9 adds 4, which counts on the child numbering its trees one by one.
        completedSwaps += int(now - generation);
        generation = now;
    }
    // With no finished swap in forty rounds, the checks above would have looked at the starting
    // tree alone.
    EXPECT_GT(completedSwaps, 0);
    // Else nothing here would have shown what a killed swap leaves.
    EXPECT_GT(interruptedSwaps, 0);
}
