/*
 * Runs temporary names, owned paths, UUIDs, extended attributes and pairs against the real file
 * system, and mostly confirms the outcome with lstat and inode numbers instead of asking the code
 * under test. The temporary-name functions supply the items that the ownership tests then hand to
 * FHFilesystemObject, so a fault in the former shows up in the latter too. An item has to exist
 * before an object is built on it, and destroying or walking the objects is what removes the
 * files. The exit list is reached through static calls and shared between objects, so a walk in
 * one test affects any listed object still alive.
 */
#include "FHExtendedAttributesSupport.h"
#include "FHFilesystemObject.h"
#include "FHTemporaryFilenames.h"
#include "FHUUID.h"
#include "Platform/Log.h"
#include "Platform/TempRoot.h"
#include "QMTuple.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TemporaryFilenames;

namespace {

QString root() { return applicationTemporaryDirectoryRootPath(); }

// lstat looks at the path itself, so a symbolic link whose target is gone still counts as
// existing. The encoded name is a temporary that lives until the call returns, which keeps its
// pointer valid.
bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Answers 0 when the path cannot be examined, so two missing paths would compare as equal. Compare
// against a file known to exist, and only within one file system, since inode numbers repeat
// between file systems.
ino_t inode(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The name must be `pattern` with "######" standing for six letters or digits.
void expectName(const FHOptionalString &path, const QString &pattern)
{
    // A failed ASSERT leaves this helper but not the test that called it, so callers must check
    // the optional again before they dereference it.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(QFileInfo(*path).path(), root());
    QString re = QRegularExpression::escape(pattern);
    // escape() puts a backslash before each #, so "doc-######.txt" has become
    // "doc\-\#\#\#\#\#\#\.txt" and turns here into "doc\-[A-Za-z0-9]{6}\.txt".
    re.replace(QStringLiteral("\\#\\#\\#\\#\\#\\#"), QStringLiteral("[A-Za-z0-9]{6}"));
    // Covers an escape() that leaves # alone. When the line above has matched, no run of six #
    // remains and nothing changes.
    re.replace(QStringLiteral("######"), QStringLiteral("[A-Za-z0-9]{6}"));
    // Without the anchors the pattern "######.txt" would also accept "doc-abc123.txt", and a stray
    // prefix would go unnoticed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + re + QStringLiteral("$")).match(QFileInfo(*path).fileName()).hasMatch())
        << QFileInfo(*path).fileName().toStdString() << " vs " << pattern.toStdString();
}

}  // namespace

// ---- temporary names -------------------------------------------------------

TEST(TemporaryFilenames, RootIsPrivateAndInsideTheSystemTemporaryFolder)
{
    const QString path = root();
    EXPECT_TRUE(path.startsWith(platform::TempRoot::systemTemporaryFolder() + QStringLiteral("/com.fernhollow.quillmere-")));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type and the set-id and sticky bits, leaving the permissions:
    // everything for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call must give the same folder, because other tests create an item first and
    // compare its parent with root() afterwards.
    EXPECT_EQ(root(), path);
}

// An empty prefix and an absent one are different inputs. For files and folders an empty prefix
// still brings its hyphen ("-######.rtf") while an absent one does not ("######.png"); for
// pathnames both leave the hyphen out.
TEST(TemporaryFilenames, PrefixAndExtensionRules)
{
    struct Case {
        const char *what;
        FHOptionalString path;
        QString pattern;
        // What must be on disk after the call: the pathname functions just pick a name, while the
        // others also create the item.
        enum { Nothing, File, Directory } made;
    };
    // An absent value, as opposed to QString(""), which is present but empty.
    const FHOptionalString none;
    // The calls run while this list is being built, so all the items exist together before the
    // loop examines the first one.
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
        if (!c.path)
            continue;
        struct stat st;
        const bool made = ::lstat(QFile::encodeName(*c.path).constData(), &st) == 0;
        switch (c.made) {
        case Case::Nothing:
            EXPECT_FALSE(made);
            break;
        case Case::File:
            // st is filled in only when lstat succeeds, so the test has to stop here before
            // reading it.
            ASSERT_TRUE(made);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // The file is created empty, which reserves the name until the caller writes to it.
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
    // The run of X sits in a folder component here; the last component has none.
    EXPECT_FALSE(temporaryFilenameWithTemplate(dir.file(QStringLiteral("XXXXXX/plain"))));

    // Intermediate folders are made for directories.
    const FHOptionalString nested = temporaryDirectoryWithTemplate(dir.file(QStringLiteral("a/b/save-XXXXXX")));
    ASSERT_TRUE(nested);
    // The TempDir starts without a or a/b, so both had to be created on the way to the final
    // folder.
    EXPECT_TRUE(IsDirectory::isDirectory(*nested));
    EXPECT_TRUE(QFileInfo(*nested).fileName().startsWith(QStringLiteral("save-")));

    // Files are not: the open() failure is logged with its error number.
    platform::LogCapture capture;
    const FHOptionalString missing = temporaryFilenameWithTemplate(dir.file(QStringLiteral("nowhere/f-XXXXXX")));
    EXPECT_FALSE(missing);
    // The match stops after "f-" because the six characters that follow differ from run to run.
    EXPECT_TRUE(capture.contains(QStringLiteral("open() for %1/nowhere/f-").arg(dir.path())));
    EXPECT_TRUE(capture.contains(QStringLiteral(" returned %1").arg(ENOENT)));

    // A directory under a file cannot be made.
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("file")), "x"));
    // Drops the messages of the failed open(), so that the next check can be met only by what the
    // folder call logs.
    capture.clear();
    EXPECT_FALSE(temporaryDirectoryWithTemplate(dir.file(QStringLiteral("file/d-XXXXXX"))));
    EXPECT_TRUE(capture.contains(QStringLiteral("-[NSFileManager temporaryDirectoryWithTemplate:extension:] failed: ")));

    // Many names from one template never repeat.
    QSet<QString> names;
    // Each call creates its file and nothing removes it within the loop, so later names are chosen
    // among the earlier ones. The set stores a repeated name once, which would bring its size
    // below 200.
    for (int i = 0; i < 200; ++i) {
        const FHOptionalString made = temporaryFilenameWithTemplate(dir.file(QStringLiteral("many-XXXXXX")), QStringLiteral("x"));
        ASSERT_TRUE(made);
        names.insert(*made);
    }
    EXPECT_EQ(names.size(), 200);
}

TEST(TemporaryFilenames, WriteToTemporaryFileAndDuplicate)
{
    platform::Error error;
    const FHOptionalString written = WriteToTemporaryFile::writeToTemporaryFile("archive bytes", &error);
    ASSERT_TRUE(written);
    EXPECT_EQ(QFileInfo(*written).path(), root());
    EXPECT_EQ(qmtest::readFile(*written), QByteArray("archive bytes"));

    // Duplication is a hard link on one file system, and refuses an existing destination.
    const QString linked = *temporaryPathname();
    // linked came from temporaryPathname, which creates nothing, so the destination is free for
    // this first call.
    EXPECT_TRUE(DuplicateFile::duplicateItemAtPath(*written, linked, &error));
    // An equal inode number proves a second name for the same file; a copy would have its own.
    EXPECT_EQ(inode(linked), inode(*written));
    // The same call again now finds the destination taken and must report EEXIST instead of
    // replacing it.
    EXPECT_FALSE(DuplicateFile::duplicateItemAtPath(*written, linked, &error));
    EXPECT_EQ(error.code, EEXIST);

    // Across file systems (tmpfs here) it copies, keeping the modification time.
    qmtest::TempDir disk;
    const QString source = disk.file(QStringLiteral("source.bin"));
    ASSERT_TRUE(qmtest::writeFile(source, "payload"));
    if (QDir(QStringLiteral("/dev/shm")).exists()) {
        // The process number keeps test runs going on at the same time from using one another's
        // destination.
        const QString onShm = QStringLiteral("/dev/shm/qm-dup-%1").arg(::getpid());
        const platform::MaybeError failure = DuplicateFile::duplicateItemWithPathsInTuple(QMTupleMake(source, onShm));
        // These calls answer an optional error, so an empty result means success.
        EXPECT_FALSE(failure) << failure->toString().toStdString();
        struct stat a, b;
        ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &a), 0);
        ASSERT_EQ(::stat(QFile::encodeName(onShm).constData(), &b), 0);
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
        // The nanoseconds are compared as well, since a copy that kept whole seconds would pass
        // the check above.
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
        // This file lies outside the TempDir, so it has to be removed by hand.
        QFile::remove(onShm);
    }
    const platform::MaybeError missing =
        DuplicateFile::duplicateItemWithPathsInTuple(QMTupleMake(disk.file(QStringLiteral("gone")), disk.file(QStringLiteral("to"))));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, ENOENT);
    // A pair without a destination must come back as an error, not as a silent success.
    EXPECT_TRUE(DuplicateFile::duplicateItemWithPathsInTuple(QMTupleMake(source, QVariant())));
}

TEST(TemporaryFilenames, PosixErrors)
{
    const platform::Error e = FHErrorWithPOSIXErrno(EACCES);
    EXPECT_EQ(e.domain, QStringLiteral("POSIX"));
    EXPECT_EQ(e.code, EACCES);
    EXPECT_EQ(e.description, QStringLiteral("Permission denied"));
    platform::Error out;
    // The error is both returned and stored through the pointer. The null pointer two lines down
    // skips the storing and still gets the returned error.
    EXPECT_EQ(FHErrorSetErrorParameterWithWithPOSIXErrno(ENOSPC, &out).code, ENOSPC);
    EXPECT_EQ(out.code, ENOSPC);
    EXPECT_EQ(FHErrorSetErrorParameterWithWithPOSIXErrno(ENOENT, nullptr).code, ENOENT);
}

// ---- owned paths -----------------------------------------------------------

TEST(FHFilesystemObject, ConstructionFailuresRaiseGenericExceptions)
{
    // The exceptions are caught by hand, not with EXPECT_THROW, because their name and reason are
    // checked too. FAIL reports and leaves the test if the constructor returns normally.
    try {
        FHFilesystemObject object(QStringLiteral("/nonexistent/qm-item"), false);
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
        // This constructor duplicates the first path to the second before taking it over, so a
        // missing source fails in the duplication and the reason names both paths.
        FHFilesystemObject object(QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b"), true);
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("FHFilesystemObject couldn't duplicate /nonexistent/a to /nonexistent/b for copyWithZone:"));
    }
    // Unlike the constructors, the factory functions answer a null path with nullptr and do not
    // throw.
    EXPECT_EQ(FHFilesystemObject::filesystemObjectWithPath(QString(), true), nullptr);
    EXPECT_EQ(FHFilesystemObject::withPathDuplicatingToPath(QString(), QStringLiteral("/x"), true), nullptr);
}

TEST(FHFilesystemObject, OwnershipDecidesDeletion)
{
    const QString owned = *temporaryFilename();
    const QString borrowed = *temporaryFilename();
    const QString folder = *temporaryDirectory();
    // The folder is given content so that deleting it has to work recursively; a plain rmdir would
    // fail on it.
    ASSERT_TRUE(qmtest::writeFile(folder + QStringLiteral("/inner"), "x"));
    {
        // The three pointers go out of scope at the closing brace, and it is their destruction
        // that deletes the two owned items.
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
    // On an object that does not own its item, deleteObject gives up the path but leaves the file
    // in place.
    d->deleteObject();
    EXPECT_TRUE(d->path().isEmpty());
    EXPECT_TRUE(exists(borrowed));

    // Owning something outside the temporary folder is accepted with a warning.
    qmtest::TempDir dir;
    const QString outside = dir.file(QStringLiteral("outside.txt"));
    ASSERT_TRUE(qmtest::writeFile(outside, "x"));
    platform::LogCapture capture;
    auto e = FHFilesystemObject::filesystemObjectWithPath(outside, true);
    // Where the TempDir itself lies under the system temporary folder, no warning is due and the
    // check is left out.
    if (!outside.startsWith(platform::TempRoot::systemTemporaryFolder() + QLatin1Char('/'))) {
        EXPECT_TRUE(capture.contains(QStringLiteral("warning: FHFilesystemObject initialised with deleteOnDisposal:YES for a "
                                                    "non-temporary path of %1").arg(QDir::cleanPath(outside))));
    }
    // The warning does not weaken ownership: dropping the last pointer still deletes the file.
    e.reset();
    EXPECT_FALSE(exists(outside));
}

// Being on the exit list is settled when the object is created. Switching deleteOnDisposal on
// later makes the destructor delete the file, but the walk at quit passes it by.
TEST(FHFilesystemObject, QuitDeletesOnlyWhatWasOwnedFromCreation)
{
    const QString ownedFromStart = *temporaryFilename();
    const QString ownedLater = *temporaryFilename();
    auto a = FHFilesystemObject::filesystemObjectWithPath(ownedFromStart, true);
    auto b = FHFilesystemObject::filesystemObjectWithPath(ownedLater, false);
    b->setDeleteOnDisposal(true);

    FHFilesystemObject::deleteObjectsOnExitList();
    EXPECT_FALSE(exists(ownedFromStart));
    // The walk clears the path along with the file, so the later destruction of a has nothing left
    // to delete.
    EXPECT_TRUE(a->path().isEmpty());
    EXPECT_TRUE(exists(ownedLater));
    EXPECT_EQ(b->path(), ownedLater);

    // The flag set after creation takes effect here, in ordinary destruction.
    b.reset();
    EXPECT_FALSE(exists(ownedLater));
}

TEST(FHFilesystemObject, ExitListSurvivesObjectsMadeAndDroppedOnManyThreads)
{
    // Taken as a baseline because the list is shared and need not be empty when this test starts.
    const size_t before = FHFilesystemObject::exitListCount();
    std::atomic<int> finished{0};
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                const FHOptionalString path = temporaryFilename();
                // The returned pointer is a temporary that dies at the end of the condition, so
                // each object joins and leaves the list at once, possibly while the main thread is
                // walking it.
                if (path && FHFilesystemObject::filesystemObjectWithPath(*path, true))
                    ++made;
            }
            ++finished;
        });
    int walks = 0;
    // Walks as long as some thread is still making objects. The second condition forces at least
    // one walk even if the threads finish before the loop starts.
    while (finished < 6 || walks == 0) {
        FHFilesystemObject::deleteObjectsOnExitList();
        ++walks;
    }
    for (std::thread &thread : threads)
        thread.join();
    // Six threads with 150 objects each give 900, so neither a name nor an object may fail to be
    // made. The count is read after the joins, when it can no longer change.
    EXPECT_EQ(made, 900);
    EXPECT_EQ(FHFilesystemObject::exitListCount(), before);
}

TEST(FHFilesystemObject, EqualityByPathOrInodeAndAgreeingHash)
{
    const QString file = *temporaryFilename();
    const QString link = *temporaryPathname();
    // Gives one file two names, so a and b below differ in path but share an inode.
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    const QString other = *temporaryFilename();

    auto a = FHFilesystemObject::filesystemObjectWithPath(file, true);
    auto b = FHFilesystemObject::filesystemObjectWithPath(link, false);
    auto c = FHFilesystemObject::filesystemObjectWithPath(other, true);
    auto samePath = FHFilesystemObject::filesystemObjectWithPath(file, false);
    EXPECT_TRUE(*a == *b);
    // Equal objects need equal hashes, and these two have different paths, so the hash must not
    // depend on the path alone.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_TRUE(*a == *samePath);
    EXPECT_EQ(a->hash(), samePath->hash());
    EXPECT_FALSE(*a == *c);
    // b does not own its item, so the extra name is removed by hand; a and c delete theirs on
    // destruction.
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
    // The copy takes the extension of the original but not its "photo" prefix.
    expectName(copied, QStringLiteral("TemporaryFile-######.jpg"));
    EXPECT_TRUE(copy->deleteOnDisposal());
    // Both names lie in the temporary root, so the duplicate is a hard link. That is also why copy
    // and original compare equal below.
    EXPECT_EQ(inode(copied), inode(file));
    EXPECT_TRUE(*copy == *original);
    // Deleting the copy removes one name of the shared file; the original name keeps the content.
    copy.reset();
    EXPECT_FALSE(exists(copied));
    EXPECT_TRUE(exists(file));

    // Once the path has been given up there is nothing to duplicate, and copy() answers nullptr
    // instead of throwing.
    original->deleteObject();
    EXPECT_EQ(original->copy(), nullptr);
}

// ---- UUIDs -----------------------------------------------------------------

TEST(FHUUID, StringsDataAndTheNullIdentifier)
{
    const FHUUID a;
    const QString s = a.UUIDString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")).match(s).hasMatch());
    EXPECT_EQ(a.description(), s);
    // The string and data factories return optionals. An empty optional differs from any value, so
    // a failed parse fails these comparisons too.
    EXPECT_EQ(FHUUID::withString(s.toLower()), a);
    EXPECT_EQ(FHUUID::withData(a.UUIDData()), a);
    EXPECT_EQ(FHUUID::withString(s)->hash(), a.hash());
    EXPECT_FALSE(a == FHUUID());
    EXPECT_NE(UUIDString(), UUIDString());

    const QByteArray bytes = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    // The bytes appear in the string in storage order, with no swapping: the first four, 00 11 22
    // 33, become the first group.
    EXPECT_EQ(FHUUID::withData(bytes)->UUIDString(), QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_EQ(FHUUID::withString(QStringLiteral("00112233-4455-6677-8899-aabbccddeeff"))->UUIDData(), bytes);

    // The length must be exactly 16 bytes; here 15 and then 17 are refused.
    EXPECT_FALSE(FHUUID::withData(bytes.left(15)));
    EXPECT_FALSE(FHUUID::withData(bytes + "x"));
    EXPECT_FALSE(FHUUID::withString(QStringLiteral("not a uuid")));

    // Compares addresses: both calls must return the same shared object, not equal copies.
    EXPECT_EQ(&FHUUID::nullUUID(), &FHUUID::nullUUID());
    EXPECT_EQ(FHUUID::nullUUID().UUIDString(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(FHUUID::withString(QStringLiteral("00000000-0000-0000-0000-000000000000")), FHUUID::nullUUID());
}

// ---- extended attributes ---------------------------------------------------

TEST(FHExtendedAttributesSupport, ReadAndWriteDictionaries)
{
    qmtest::TempDir dir;
    if (!qmtest::supportsUserXattrs(dir.path()))
        GTEST_SKIP() << "no user extended attributes here";
    const QString file = dir.file(QStringLiteral("f"));
    ASSERT_TRUE(qmtest::writeFile(file, "x"));
    platform::Error error;

    // A file without attributes gives a map that is present but empty. A missing map is kept for
    // failures, as with the absent file further down.
    const std::optional<QVariantMap> none = FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(file, false, &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());

    platform::LogCapture capture;
    // The number is there to be skipped with a warning while the call still succeeds. The last
    // value starts with a zero byte, so its length of 2 is given; without it the array would end
    // at that zero.
    const QVariantMap attributes{{QStringLiteral("one"), QByteArray("1")},
                                 {QStringLiteral("number"), 42},
                                 {QStringLiteral("two"), QByteArray("\x00\x01", 2)}};
    EXPECT_TRUE(FHExtendedAttributesSupport::setExtendedAttributes(attributes, file, &error));
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: Skipping non-NSData value in extended attributes dictionary: 42")));
    const std::optional<QVariantMap> read = FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(file, false, &error);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (QVariantMap{{QStringLiteral("one"), QByteArray("1")}, {QStringLiteral("two"), QByteArray("\x00\x01", 2)}}));

    // A final link is followed only when asked.
    const QString link = dir.file(QStringLiteral("link"));
    // The target is relative and resolves against the folder holding the link, so it reaches the
    // file f made above.
    ASSERT_EQ(::symlink("f", QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(link, true, &error), read);
    const std::optional<QVariantMap> ofLink = FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(link, false, &error);
    ASSERT_TRUE(ofLink);
    EXPECT_TRUE(ofLink->isEmpty());

    EXPECT_FALSE(FHExtendedAttributesSupport::extendedAttributesOfItemAtPath(dir.file(QStringLiteral("gone")), false, &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(FHExtendedAttributesSupport::setExtendedAttributes({{QStringLiteral("a"), QByteArray("1")}},
                                                                    dir.file(QStringLiteral("gone")), &error));
    EXPECT_EQ(error.code, ENOENT);
}

// ---- pairs -----------------------------------------------------------------

TEST(QMTuple, EqualityOrderingHashAndDescription)
{
    const QMTuple a = QMTupleMake(1, QStringLiteral("x"));
    EXPECT_TRUE(a == QMTuple::tupleWithFirstElement(qint64(1), QStringLiteral("x")));
    // The int and the qint64 compare equal, so their pairs have to hash alike as well.
    EXPECT_EQ(a.hash(), QMTupleMake(qint64(1), QStringLiteral("x")).hash());
    EXPECT_FALSE(a == QMTupleMake(1, QStringLiteral("y")));

    const QMTuple missing = QMTupleMake(QVariant(), QStringLiteral("x"));
    // A pair with a null element is not equal even to itself, so a search by equality would not
    // find it.
    EXPECT_FALSE(missing == missing);
    EXPECT_FALSE(missing == QMTupleMake(QVariant(), QStringLiteral("x")));

    struct Case {
        QMTuple left, right;
        int expected;
    };
    // The first elements decide and the second ones break ties: ("b", 1) comes after ("a", 9)
    // although 1 is less than 9. A null sorts before 0, and 2.5 against 2 gives 1, so fractions
    // are not cut off.
    const std::vector<Case> cases = {
        {QMTupleMake(1, QStringLiteral("x")), QMTupleMake(1, QStringLiteral("y")), -1},
        {QMTupleMake(2, QStringLiteral("a")), QMTupleMake(10, QStringLiteral("a")), -1},  // numerically, not as text
        {QMTupleMake(2.5, 0), QMTupleMake(2, 0), 1},
        {QMTupleMake(QStringLiteral("b"), 1), QMTupleMake(QStringLiteral("a"), 9), 1},
        {QMTupleMake(QStringLiteral("B"), 1), QMTupleMake(QStringLiteral("a"), 1), -1},  // QString::compare: by code unit
        {QMTupleMake(3, 3), QMTupleMake(qint64(3), 3.0), 0},
        {QMTupleMake(QVariant(), 1), QMTupleMake(0, 1), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left.description().toStdString() + " vs " + c.right.description().toStdString());
        EXPECT_EQ(c.left.compare(c.right), c.expected);
        // Swapping the sides must flip the sign, which a consistent sort order depends on.
        EXPECT_EQ(c.right.compare(c.left), -c.expected);
    }

    EXPECT_EQ(QMTupleMake(QStringLiteral("/a"), QStringLiteral("/b")).description(), QStringLiteral("(/a, /b)"));
    EXPECT_EQ(QMTupleMake(QVariant(), 7).description(), QStringLiteral("((null), 7)"));
    // The second element's hash goes into the total as a plain sum, so taking out one qHash and
    // adding another gives the hash of the changed pair. The arithmetic is unsigned, so a
    // subtraction that wraps does no harm.
    EXPECT_EQ(a.hash(), QMTupleMake(1, QString()).hash() - qHash(QString()) + qHash(QStringLiteral("x")));
}
