/*
 * Exercises temporary names, files and folders, the duplicating of files, and errors made from
 * errno values. Names asked for without a template must lie directly under one root folder, and a
 * table runs them through a shared pattern check; names from a template are made in a test folder
 * instead. Throughout, a pathname reserves nothing on disk, a filename leaves an empty regular
 * file behind, and a directory leaves a folder.
 */
#include "FHTemporaryFilenames.h"

#include "Platform/Log.h"
#include "Platform/TempRoot.h"
#include "QMTuple.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace TemporaryFilenames;
using qmtest::inode;

namespace {

QString root() { return applicationTemporaryDirectoryRootPath(); }

// The name must be `pattern` with "######" standing for six letters or digits.
void expectName(const FHOptionalString &path, const QString &pattern)
{
    // ASSERT_TRUE returns from this helper alone, so the caller goes on and has to test the value
    // itself before using it.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(QFileInfo(*path).path(), root());
    QString re = QRegularExpression::escape(pattern);
    // QRegularExpression::escape puts a backslash before punctuation, so the six signs arrive here
    // as \# each; the second replacement covers an escape that leaves # as it is. "doc-######.txt"
    // becomes doc\-[A-Za-z0-9]{6}\.txt.
    re.replace(QStringLiteral("\\#\\#\\#\\#\\#\\#"), QStringLiteral("[A-Za-z0-9]{6}"));
    re.replace(QStringLiteral("######"), QStringLiteral("[A-Za-z0-9]{6}"));
    // The anchors make the whole name count, so an unexpected prefix or a seventh random character
    // fails the match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + re + QStringLiteral("$")).match(QFileInfo(*path).fileName()).hasMatch())
        << QFileInfo(*path).fileName().toStdString() << " vs " << pattern.toStdString();
}

}  // namespace

TEST(TemporaryFilenames, RootIsPrivateAndInsideTheSystemTemporaryFolder)
{
    const QString path = root();
    EXPECT_TRUE(path.startsWith(platform::TempRoot::systemTemporaryFolder() + QStringLiteral("/com.fernhollow.quillmere-")));
    // lstat does not follow links, so a symbolic link to a folder would fail the S_ISDIR check.
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call has to return the same folder and not make another one.
    EXPECT_EQ(root(), path);
}

TEST(TemporaryFilenames, PrefixAndExtensionRules)
{
    struct Case {
        const char *what;
        FHOptionalString path;
        QString pattern;
        // What lstat must find at the path afterwards; Nothing means that the name was chosen but
        // not created.
        enum { Nothing, File, Directory } made;
    };
    const FHOptionalString none;
    // The calls run while this table is built, so the files and folders exist before the loop
    // looks at them. An empty prefix is not the same as none: for files and folders it still
    // yields the dash, as in "-######.rtf", while none gives "######.png". A pathname drops the
    // dash in both cases.
    const std::vector<Case> cases = {
        {"pathname, empty prefix", temporaryPathnameWithPrefix(QString(""), QStringLiteral("txt")), "######.txt", Case::Nothing},
        {"pathname, no prefix", temporaryPathnameWithPrefix(none, none), "######", Case::Nothing},
        {"pathname, prefix", temporaryPathnameWithPrefix(QStringLiteral("doc"), QStringLiteral("txt")), "doc-######.txt", Case::Nothing},
        {"pathname", temporaryPathname(), "######", Case::Nothing},
        {"filename, empty prefix", temporaryFilenameWithPrefix(QString(""), QStringLiteral("rtf")), "-######.rtf", Case::File},
        {"filename, no prefix keeps extension", temporaryFilenameWithPrefix(none, QStringLiteral("png")), "######.png", Case::File},
        {"filename, prefix", temporaryFilenameWithPrefix(QStringLiteral("page"), none), "page-######", Case::File},
        {"filename", temporaryFilename(), "######", Case::File},
        {"directory, empty prefix", temporaryDirectoryWithPrefix(QString(""), none), "-######", Case::Directory},
        {"directory, prefix and extension", temporaryDirectoryWithPrefix(QStringLiteral("pkg"), QStringLiteral("d")), "pkg-######.d", Case::Directory},
        {"directory", temporaryDirectory(), "######", Case::Directory},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectName(c.path, c.pattern);
        // expectName has already recorded the failure; this keeps the lines below from
        // dereferencing an empty optional.
        if (!c.path)
            continue;
        struct stat st;
        const bool made = ::lstat(QFile::encodeName(*c.path).constData(), &st) == 0;
        switch (c.made) {
        case Case::Nothing:
            EXPECT_FALSE(made);
            break;
        case Case::File:
            ASSERT_TRUE(made);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_size, 0);
            break;
        case Case::Directory:
            ASSERT_TRUE(made);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            break;
        }
    }
}

TEST(TemporaryFilenames, TemplatesAndFailures)
{
    qmtest::TempDir dir;
    // Not a template: no name.
    EXPECT_FALSE(temporaryPathnameWithTemplate(dir.file(QStringLiteral("plain"))));
    // The X's stand in a folder name and not at the end of the last component, so this is no
    // template either.
    EXPECT_FALSE(temporaryFilenameWithTemplate(dir.file(QStringLiteral("XXXXXX/plain"))));

    // Intermediate folders are made for directories.
    const FHOptionalString nested = temporaryDirectoryWithTemplate(dir.file(QStringLiteral("a/b/save-XXXXXX")));
    ASSERT_TRUE(nested);
    EXPECT_TRUE(IsDirectory::isDirectory(*nested));
    EXPECT_TRUE(QFileInfo(*nested).fileName().startsWith(QStringLiteral("save-")));

    // Files are not: the open() failure is logged with its error number.
    platform::LogCapture capture;
    const FHOptionalString missing = temporaryFilenameWithTemplate(dir.file(QStringLiteral("nowhere/f-XXXXXX")));
    EXPECT_FALSE(missing);
    // The six characters that replaced the X's are unknown to the test, so the expected text stops
    // at the dash.
    EXPECT_TRUE(capture.contains(QStringLiteral("open() for %1/nowhere/f-").arg(dir.path())));
    EXPECT_TRUE(capture.contains(QStringLiteral(" returned %1").arg(ENOENT)));

    // A directory under a file cannot be made.
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("file")), "x"));
    capture.clear();
    EXPECT_FALSE(temporaryDirectoryWithTemplate(dir.file(QStringLiteral("file/d-XXXXXX"))));
    EXPECT_TRUE(capture.contains(QStringLiteral("-[NSFileManager temporaryDirectoryWithTemplate:extension:] failed: ")));

    // Many names from one template never repeat.
    QSet<QString> names;
    for (int i = 0; i < 200; ++i) {
        const FHOptionalString made = temporaryFilenameWithTemplate(dir.file(QStringLiteral("many-XXXXXX")), QStringLiteral("x"));
        ASSERT_TRUE(made);
        names.insert(*made);
    }
    // The files made stay in place during the loop; one repeated path would leave the set with
    // fewer than 200 names.
    EXPECT_EQ(names.size(), 200);
}

TEST(TemporaryFilenames, WriteToTemporaryFileAndDuplicate)
{
    platform::Error error;
    const FHOptionalString written = WriteToTemporaryFile::writeToTemporaryFile("archive bytes", &error);
    ASSERT_TRUE(written);
    EXPECT_EQ(QFileInfo(*written).path(), root());
    EXPECT_EQ(qmtest::readFile(*written), QByteArray("archive bytes"));

    // A duplicate is a file of its own, also on one file system, and refuses an
    // existing destination.
    const QString duplicate = *temporaryPathname();
    // temporaryPathname just picks a name, so the destination does not exist yet and this first
    // duplication can succeed. The same call further down finds it taken and reports EEXIST.
    EXPECT_TRUE(DuplicateFile::duplicateItemAtPath(*written, duplicate, &error));
    // Different inode numbers rule out a hard link, whose content would be shared with the
    // original.
    EXPECT_NE(inode(duplicate), inode(*written));
    EXPECT_EQ(qmtest::readFile(duplicate), QByteArray("archive bytes"));
    EXPECT_FALSE(DuplicateFile::duplicateItemAtPath(*written, duplicate, &error));
    EXPECT_EQ(error.code, EEXIST);

    // Across file systems (tmpfs here) it copies, keeping the modification time.
    qmtest::TempDir disk;
    const QString source = disk.file(QStringLiteral("source.bin"));
    ASSERT_TRUE(qmtest::writeFile(source, "payload"));
    if (QDir(QStringLiteral("/dev/shm")).exists()) {
        // The process id keeps test runs that overlap from meeting at one name in the shared
        // folder.
        const QString onShm = QStringLiteral("/dev/shm/qm-dup-%1").arg(::getpid());
        // The tuple holds the source first and the destination second; an empty result means
        // success, the reverse of the bool that duplicateItemAtPath returns.
        const platform::MaybeError failure = DuplicateFile::duplicateItemWithPathsInTuple(QMTupleMake(source, onShm));
        EXPECT_FALSE(failure) << failure->toString().toStdString();
        struct stat a, b;
        ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &a), 0);
        ASSERT_EQ(::stat(QFile::encodeName(onShm).constData(), &b), 0);
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
        // Nanoseconds count as well: a copy that restored whole seconds alone would fail here.
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
        QFile::remove(onShm);
    }
    const platform::MaybeError missing =
        DuplicateFile::duplicateItemWithPathsInTuple(QMTupleMake(disk.file(QStringLiteral("gone")), disk.file(QStringLiteral("to"))));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, ENOENT);
    // An invalid QVariant in place of the destination has to come back as an error.
    EXPECT_TRUE(DuplicateFile::duplicateItemWithPathsInTuple(QMTupleMake(source, QVariant())));
}

TEST(TemporaryFilenames, PosixErrors)
{
    const platform::Error e = FHErrorWithPOSIXErrno(EACCES);
    EXPECT_EQ(e.domain, QStringLiteral("POSIX"));
    EXPECT_EQ(e.code, EACCES);
    EXPECT_EQ(e.description, QStringLiteral("Permission denied"));
    platform::Error out;
    // The error is returned and also stored through the pointer.
    EXPECT_EQ(FHErrorSetErrorParameterWithWithPOSIXErrno(ENOSPC, &out).code, ENOSPC);
    EXPECT_EQ(out.code, ENOSPC);
    // With a null pointer the storing is skipped and the returned error is still complete.
    EXPECT_EQ(FHErrorSetErrorParameterWithWithPOSIXErrno(ENOENT, nullptr).code, ENOENT);
}
