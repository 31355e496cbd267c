/*
 * Checks values that are kept in a file: a paged object writes its value to a backing file, reads
 * it back on request, and removes the file along with itself if it owns it. A table of four
 * classes, each with two sample values, puts them through the same checks, and single tests cover
 * what differs. Much of the proof comes from the file system, where inode numbers, link counts and
 * file existence show whether two objects share a file. A replacement fsync counts flushes, and a
 * log capture shows that successful writes stay quiet.
 */
#include "FHFrozenValues.h"
#include "FHPagedObject.h"
#include "FHTemporaryFilenames.h"
#include "FHThawFactory.h"
#include "Platform/AttributedString.h"
#include "Platform/Log.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QRegularExpression>
#include <atomic>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Counts the flushes of files while armed.
std::atomic<bool> g_fsyncArmed{false};
std::atomic<int> g_fsyncCalls{0};

// Defined in the test program, it is found by the dynamic linker ahead of the C library's
// function, so calls from shared libraries arrive here too. Each call is passed on, armed or not.
// Flushes made through another function, such as fdatasync, are not counted.
extern "C" int fsync(int fd)
{
    using Real = int (*)(int);
    // RTLD_NEXT finds the next definition after this one, the real function; calling fsync by name
    // would recurse. The lookup runs once, on first use.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    if (g_fsyncArmed)
        ++g_fsyncCalls;
    return real(fd);
}

namespace {

// The flushes made by `action`.
int flushesOf(const std::function<void()> &action)
{
    // Reset before arming, so the result holds nothing from an earlier call.
    g_fsyncCalls = 0;
    g_fsyncArmed = true;
    action();
    g_fsyncArmed = false;
    return g_fsyncCalls;
}

// Uses lstat, so a symbolic link is described itself and not its target. The result starts zeroed
// and the return code is ignored, so a missing path yields inode 0 and link count 0.
struct stat statOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// A count of 1 shows two things: the file exists, and no other hard link shares its contents.
nlink_t links(const QString &path)
{
    return statOf(path).st_nlink;
}

bool hardLink(const QString &from, const QString &to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Gives the first character attributes that the rest lacks, so a value comes back equal only if
// the ranges are stored, not just one set for the whole text.
platform::AttributedString styled(const QString &text)
{
    platform::AttributedString string(text, {{QStringLiteral("Size"), 12.5}});
    string.setAttributes({{QStringLiteral("Bold"), true}}, 0, 1);
    return string;
}

// Checks the exception's name here and leaves its reason to the caller. Exceptions of other types
// pass through and fail the test, and the fixed text at the end makes a missing exception show up
// as a plain mismatch.
QString raisedReason(const std::function<void()> &action)
{
    try {
        action();
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("GenericException"));
        return e.reason();
    }
    return QStringLiteral("(nothing raised)");
}

// One paged class with two values it holds.
struct Kind {
    // Doubles as the expected className() and as the key by which tests pick the expectations that
    // differ between classes.
    const char *name;
    std::function<FHPagedObjectPtr(const QVariant &)> make;
    // Must differ from `second`, or replacing one by the other would prove nothing.
    QVariant first;
    QVariant second;
};

std::vector<Kind> kinds()
{
    // The archived object goes from a map to a list, so its replacement also changes type. The
    // first byte array is given its length of 11 (5 + 1 + 5), since without it the data would end
    // at the zero byte, after 5.
    return {
        {"FHArchivedObject", [](const QVariant &v) { return FHArchivedObject::pagedObjectWithObject(v); },
         QVariantMap{{QStringLiteral("A"), qint64(1)}}, QVariantList{QStringLiteral("b")}},
        {"FHPagedAttributedString", [](const QVariant &v) { return FHPagedAttributedString::pagedObjectWithObject(v); },
         QVariant::fromValue(styled(QStringLiteral("first"))), QVariant::fromValue(styled(QStringLiteral("second")))},
        {"FHFrozenString", [](const QVariant &v) { return FHFrozenString::pagedObjectWithObject(v); },
         QStringLiteral("first text"), QStringLiteral("second text")},
        {"FHFrozenData", [](const QVariant &v) { return FHFrozenData::pagedObjectWithObject(v); },
         QByteArray("first\0bytes", 11), QByteArray("second bytes")},
    };
}

}  // namespace

TEST(PagedObject, BackingFileIsNamedAfterTheClassAndDeletedWithTheObject)
{
    const QString root = TemporaryFilenames::applicationTemporaryDirectoryRootPath();
    // Each class in kinds() needs a row here, as the search below relies on finding one.
    const std::pair<const char *, const char *> extensions[] = {
        {"FHArchivedObject", "archive"}, {"FHPagedAttributedString", "as"}, {"FHFrozenString", "txt"}, {"FHFrozenData", "dat"}};
    for (const Kind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // Declared outside the block so that it can still be checked once the last reference to
        // the object is gone.
        QString path;
        {
            const FHPagedObjectPtr paged = kind.make(kind.first);
            path = paged->path();
            const QString extension = QLatin1String(
                std::find_if(std::begin(extensions), std::end(extensions),
                             [&](const auto &e) { return qstrcmp(e.first, kind.name) == 0; })->second);
            EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(root).absoluteFilePath());
            // With the class name and extension filled in, a name such as
            // FHFrozenString-aB3xY9.txt matches: class, six letters or digits, extension.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1-[A-Za-z0-9]{6}\\.%2$")
                                               .arg(QLatin1String(kind.name), extension))
                            .match(QFileInfo(path).fileName())
                            .hasMatch())
                << path.toStdString();
            EXPECT_EQ(paged->className(), QLatin1String(kind.name));
            EXPECT_EQ(paged->frozenPathExtension(), extension);
            EXPECT_TRUE(paged->deleteOnDisposal());
            EXPECT_EQ(links(path), 1u);
            // Read from the file on every call.
            EXPECT_EQ(paged->object(), kind.first);
            EXPECT_EQ(paged->object(), kind.first);
        }
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST(PagedObject, DeleteObjectRemovesTheFileAndLeavesAnEmptyObject)
{
    const auto paged = FHFrozenString::pagedObjectWithObject(QStringLiteral("text"));
    const QString path = paged->path();
    // The object outlives its file here. Reading and copying then give nothing, while writing
    // raises, and the reason shows the empty path as a gap between "at" and the colon.
    paged->deleteObject();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(paged->path().isEmpty());
    EXPECT_FALSE(paged->object().isValid());
    EXPECT_FALSE(paged->copy());
    EXPECT_TRUE(raisedReason([&] { paged->setObject(QStringLiteral("again")); })
                    .startsWith(QStringLiteral("FHPagedObject couldn't write to file backing store at : ")));
}

// A copy has a backing file of its own, so giving either a new value leaves the other.
TEST(PagedObject, CopyHasItsOwnPathAndReplacingItsValueLeavesTheSource)
{
    for (const Kind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const FHPagedObjectPtr source = kind.make(kind.first);
        const FHPagedObjectPtr copy = source->copy();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->className(), source->className());
        EXPECT_NE(copy->path(), source->path());
        EXPECT_TRUE(copy->deleteOnDisposal());
        // Different inodes rule out a hard link posing as a copy. The objects are unequal even
        // though their values are still the same.
        EXPECT_NE(statOf(copy->path()).st_ino, statOf(source->path()).st_ino);
        EXPECT_FALSE(copy->isEqual(*source));
        EXPECT_EQ(copy->object(), kind.first);

        platform::LogCapture capture;
        copy->setObject(kind.second);
        EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(copy->object(), kind.second);
        EXPECT_EQ(source->object(), kind.first);
        EXPECT_EQ(links(source->path()), 1u);
        EXPECT_EQ(links(copy->path()), 1u);
        EXPECT_FALSE(copy->isEqual(*source));

        const QString copyPath = copy->path();
        copy->deleteObject();
        EXPECT_FALSE(QFile::exists(copyPath));
        EXPECT_TRUE(QFile::exists(source->path()));
    }
}

TEST(PagedObject, EqualityFollowsTheFileAndTheClass)
{
    qmtest::TempDir dir;
    const QString file = dir.file(QStringLiteral("text.as"));
    const QString link = dir.file(QStringLiteral("link.as"));
    {
        // The object and its backing file are gone at the end of the block; `file` stays because
        // freezing wrote a separate copy.
        const auto made = FHPagedAttributedString::pagedObjectWithObject(QVariant::fromValue(styled(QStringLiteral("x"))));
        ASSERT_TRUE(made->freezeToPath(file, false, nullptr));
    }
    ASSERT_TRUE(hardLink(file, link));

    // Two names for one inode: equality has to follow the file and not the path text, and objects
    // that are equal must also have equal hashes.
    const auto a = FHPagedAttributedString::pagedObjectWithPath(file, false);
    const auto b = FHPagedAttributedString::pagedObjectWithPath(link, false);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_TRUE(b->isEqual(*a));
    EXPECT_EQ(a->hash(), b->hash());
    // Hash does not change once the value has been read.
    const size_t before = a->hash();
    (void)a->object();
    EXPECT_EQ(a->hash(), before);

    // The receiver's class decides: an archived object takes a paged attributed
    // string over the same file as equal, not the other way round.
    const auto archived = FHArchivedObject::pagedObjectWithPath(file, false);
    EXPECT_TRUE(archived->isEqual(*a));
    EXPECT_FALSE(a->isEqual(*archived));
    const auto frozen = FHFrozenData::pagedObjectWithPath(file, false);
    EXPECT_FALSE(frozen->isEqual(*a));
    EXPECT_FALSE(a->isEqual(*frozen));

    // Separate files with equal content are different objects.
    const auto other = FHPagedAttributedString::pagedObjectWithObject(a->object());
    EXPECT_FALSE(other->isEqual(*a));

    // Not owning: the stored files stay.
    EXPECT_FALSE(a->deleteOnDisposal());
}

TEST(PagedObject, FreezeIsACopyOfItsOwnAndFailuresAreLogged)
{
    qmtest::TempDir dir;
    for (const Kind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const FHPagedObjectPtr paged = kind.make(kind.first);
        // Both modes have to refuse an existing destination, although an atomic write that ends in
        // a rename could simply replace it.
        for (const bool atomically : {false, true}) {
            const QString destination =
                dir.file(QStringLiteral("%1-%2.%3").arg(QLatin1String(kind.name)).arg(atomically).arg(paged->frozenPathExtension()));
            platform::LogCapture capture;
            ASSERT_TRUE(paged->freezeToPath(destination, atomically, nullptr));
            EXPECT_NE(statOf(destination).st_ino, statOf(paged->path()).st_ino);
            EXPECT_EQ(qmtest::readFile(destination), qmtest::readFile(paged->path()));
            EXPECT_TRUE(capture.lines().isEmpty());

            // The destination exists now: the second freeze fails.
            platform::Error error;
            EXPECT_FALSE(paged->freezeToPath(destination, atomically, &error));
            EXPECT_EQ(error.code, EEXIST);
            // The attributed-string class reports the failure through `error` without this log
            // line; the others also log the same error text that the caller receives.
            const QStringList lines = capture.lines().filter(QStringLiteral("copyItemAtPath"));
            if (qstrcmp(kind.name, "FHPagedAttributedString") == 0) {
                EXPECT_TRUE(lines.isEmpty());
            } else {
                ASSERT_EQ(lines.size(), 1);
                EXPECT_EQ(lines.first(), QStringLiteral("FHPagedObject copyItemAtPath failed (%1)").arg(error.toString()));
            }
        }
        // The frozen file reads back through the thaw factory as the value, except
        // for ".dat", which the factory does not know.
        const QString frozen = dir.file(QStringLiteral("%1-0.%2").arg(QLatin1String(kind.name), paged->frozenPathExtension()));
        const QVariant thawed = FHThawFactory::thawFromPath(frozen);
        // An archive thaws to a paged object that still has to be asked for its value, whereas the
        // two text classes thaw straight to the value.
        if (qstrcmp(kind.name, "FHArchivedObject") == 0) {
            EXPECT_EQ(FHFreezingObject<FHArchivedObject>(thawed)->object(), kind.first);
        } else if (qstrcmp(kind.name, "FHFrozenData") != 0) {
            EXPECT_EQ(thawed, kind.first);
        }
    }
}

TEST(PagedObject, ThawingWrapsTheStoredFileWithoutOwningIt)
{
    qmtest::TempDir dir;
    const QString stored = dir.file(QStringLiteral("page.as"));
    const platform::AttributedString value = styled(QStringLiteral("stored text"));
    // Written without a paged object, so thawing starts from a file that no object owns.
    ASSERT_TRUE(FHFreezingValues::freezeToPath(QVariant::fromValue(value), stored, true, nullptr));
    {
        const auto paged = FHPagedAttributedString::thawFromPath(stored, nullptr);
        ASSERT_TRUE(paged);
        EXPECT_EQ(paged->path(), stored);
        EXPECT_FALSE(paged->deleteOnDisposal());
        EXPECT_EQ(paged->object(), QVariant::fromValue(value));
        // Offers the same thawing as data: the supported extensions together with a function,
        // whose result has to be unwrapped with FHFreezingObject.
        const FHThawClass thawClass = FHPagedAttributedString::thawClass();
        EXPECT_EQ(thawClass.freezeThawDefaultSupportedPathExtensions, QStringList{QStringLiteral("as")});
        EXPECT_TRUE(FHFreezingObject<FHPagedAttributedString>(thawClass.thawFromPath(stored, nullptr)));
    }
    EXPECT_TRUE(QFile::exists(stored));
    // Missing files and directories give a null result here, whereas pagedObjectWithPath() raises
    // for a missing path.
    EXPECT_FALSE(FHPagedAttributedString::thawFromPath(dir.file(QStringLiteral("missing.as")), nullptr));
    EXPECT_FALSE(FHArchivedObject::thawFromPath(dir.file(QStringLiteral("missing.archive")), nullptr));
    EXPECT_FALSE(FHArchivedObject::thawFromPath(dir.path(), nullptr));

    // A stored archive of another kind reads as nothing through the attributed-string class.
    const QString other = dir.file(QStringLiteral("other.as"));
    ASSERT_TRUE(FHArchivedObject::pagedObjectWithObject(QVariantList{qint64(1)})->freezeToPath(other, false, nullptr));
    EXPECT_FALSE(FHPagedAttributedString::pagedObjectWithPath(other, false)->object().isValid());
}

// A backing file in the temporary root goes at quit and a save flushes the tree it
// is copied into, so it is written without a flush; a stored file is replaced with one.
TEST(PagedObject, OnlyBackingFilesOutsideTheTemporaryRootAreFlushed)
{
    std::shared_ptr<FHPagedAttributedString> fresh;
    EXPECT_EQ(flushesOf([&] { fresh = FHPagedAttributedString::pagedObjectWithObject(QVariant::fromValue(styled(QStringLiteral("new")))); }), 0);
    EXPECT_EQ(flushesOf([&] { fresh->setObject(QVariant::fromValue(styled(QStringLiteral("newer")))); }), 0);
    EXPECT_EQ(fresh->object(), QVariant::fromValue(styled(QStringLiteral("newer"))));

    qmtest::TempDir dir;
    const QString stored = dir.file(QStringLiteral("page.as"));
    ASSERT_TRUE(fresh->freezeToPath(stored, false, nullptr));
    const auto read = FHPagedAttributedString::thawFromPath(stored, nullptr);
    ASSERT_TRUE(read);
    // At least one, not exactly one: the check leaves open how many flushes a replacement takes.
    EXPECT_GE(flushesOf([&] { read->setObject(QVariant::fromValue(styled(QStringLiteral("stored")))); }), 1);
    EXPECT_EQ(FHPagedAttributedString::thawFromPath(stored, nullptr)->object(), QVariant::fromValue(styled(QStringLiteral("stored"))));
}

TEST(PagedObject, FrozenDataKeepsTheExtensionOfItsFile)
{
    qmtest::TempDir dir;
    const QString stored = dir.file(QStringLiteral("photo.png"));
    // The first byte lies above 0x7F and is not valid UTF-8 on its own, so a detour of the data
    // through text would be noticed.
    ASSERT_TRUE(qmtest::writeFile(stored, "\x89PNG fake"));
    const auto data = FHFrozenData::pagedObjectWithPath(stored, false);
    EXPECT_EQ(data->pathExtension(), QStringLiteral("png"));
    EXPECT_EQ(data->frozenPathExtension(), QStringLiteral("png"));
    EXPECT_EQ(data->object(), QVariant(QByteArray("\x89PNG fake")));
    // The copy's name joins two sources: the class name as prefix, and the extension of the source
    // file in place of the default "dat".
    const FHPagedObjectPtr copy = data->copy();
    EXPECT_TRUE(copy->path().endsWith(QLatin1String(".png")));
    EXPECT_TRUE(QFileInfo(copy->path()).fileName().startsWith(QLatin1String("FHFrozenData-")));
    EXPECT_EQ(copy->object(), data->object());

    EXPECT_EQ(FHFrozenData::pagedObjectWithObject(QByteArray("x"))->pathExtension(), QStringLiteral("dat"));
}

// A frozen object reads its file back as the kind of value last written into it.
TEST(PagedObject, FrozenObjectReadsBackTheKindLastWritten)
{
    // The text "7" and the number 7 look alike when printed. The thaw class tells them apart, and
    // a copy has to take that knowledge along.
    const auto text = FHFrozenString::pagedObjectWithObject(QStringLiteral("7"));
    EXPECT_EQ(text->thawObjectClass()->name, QStringLiteral("NSString"));
    EXPECT_EQ(text->object(), QVariant(QStringLiteral("7")));

    text->setObject(qint64(7));
    EXPECT_EQ(text->thawObjectClass()->name, QStringLiteral("NSNumber"));
    EXPECT_EQ(text->object(), QVariant(qint64(7)));
    EXPECT_EQ(text->copy()->object(), QVariant(qint64(7)));

    // Stands for 07:08:09.010 UTC; the 10 milliseconds would be lost in a format cut to whole
    // seconds.
    const QDateTime when(QDate(2023, 5, 6), QTime(7, 8, 9, 10), Qt::UTC);
    text->setObject(when);
    EXPECT_EQ(text->object().toDateTime(), when);

    // A paged value is frozen as a copy of its own file: one link, so the link-count
    // check stays quiet, also for a path with "%" in it.
    const auto archived = FHArchivedObject::pagedObjectWithObject(QVariantMap{{QStringLiteral("k"), qint64(2)}});
    platform::LogCapture capture;
    text->setObject(FHFreezingValue(archived));
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(links(text->path()), 1u);
    EXPECT_EQ(links(archived->path()), 1u);
    const auto readBack = FHFreezingObject<FHArchivedObject>(text->object());
    ASSERT_TRUE(readBack);
    // Unequal because the object read back refers to a different file, although the values match.
    EXPECT_FALSE(readBack->isEqual(*archived));
    EXPECT_EQ(readBack->object(), archived->object());

    qmtest::TempDir dir;
    // If this path were put into a format string that is then filled again with arg(), its own %1
    // and %3 would be replaced, giving a wrong path or message.
    const QString odd = dir.file(QStringLiteral("50%1 off %3.txt"));
    ASSERT_TRUE(qmtest::writeFile(odd, "x"));
    const auto oddText = FHFrozenString::pagedObjectWithPath(odd, false);
    capture.clear();
    oddText->setObject(FHFreezingValue(archived));
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(links(odd), 1u);
    EXPECT_EQ(FHFreezingObject<FHArchivedObject>(oddText->object())->object(), archived->object());
}

TEST(PagedObject, ExceptionReasons)
{
    qmtest::TempDir dir;
    const QString file = dir.file(QStringLiteral("plain"));
    ASSERT_TRUE(qmtest::writeFile(file, "x"));
    // A path is enough to create an object of the base class, since the extension and the file
    // format matter only once a value has to be stored or read.
    const FHPagedObjectPtr abstract = FHPagedObject::pagedObjectWithPath(file, false);

    // Creating from a value fails before anything is written, at the extension needed to name the
    // backing file.
    EXPECT_EQ(raisedReason([] { FHPagedObject::pagedObjectWithObject(QStringLiteral("x")); }),
              QStringLiteral("+preferredExtension invoked for abstract FHPagedObject class"));
    EXPECT_EQ(raisedReason([&] { abstract->object(); }),
              QStringLiteral("Attempt to invoke -readObjectFromPath: method on an abstract FHPagedObject class"));
    EXPECT_EQ(raisedReason([&] { abstract->setObject(QStringLiteral("x")); }),
              QStringLiteral("Attempt to invoke -writeObject:toPath:error: method on an abstract FHPagedObject class"));
    EXPECT_EQ(raisedReason([] { FHFrozenString::pagedObjectWithPath(QString(), false); }),
              QStringLiteral("Cannot initialise an empty FHPagedObject; use -initWithObject: or "
                             "-initWithPath:deleteOnDisposal: instead"));
    EXPECT_EQ(raisedReason([&] { FHArchivedObject::pagedObjectWithPath(dir.file(QStringLiteral("missing")), false); }),
              QStringLiteral("Attempt to initialise FHFilesystemObject with a non-existent path: %1")
                  .arg(dir.file(QStringLiteral("missing"))));
    EXPECT_EQ(QFile(file).size(), 1);
}

TEST(PagedObject, AFailedWriteRaisesAndKeepsThePreviousValue)
{
    // A kit object cannot be put into a keyed archive.
    const auto archived = FHArchivedObject::pagedObjectWithObject(QStringLiteral("kept"));
    const QString path = archived->path();
    // Holds a paged object and not its text, which is what makes archiving fail; a plain string,
    // as in the line that creates `archived`, is accepted.
    const QVariant unarchivable = FHFreezingValue(FHFrozenString::pagedObjectWithObject(QStringLiteral("x")));
    const QString reason = raisedReason([&] { archived->setObject(unarchivable); });
    EXPECT_TRUE(reason.startsWith(QStringLiteral("FHPagedObject couldn't write to file backing store at %1: ").arg(path)))
        << reason.toStdString();
    // object() reads the file, so this shows that the failed write left its contents alone.
    EXPECT_EQ(archived->object(), QVariant(QStringLiteral("kept")));

    // A value that cannot be frozen at all.
    const auto frozen = FHFrozenString::pagedObjectWithObject(QStringLiteral("kept"));
    EXPECT_TRUE(raisedReason([&] { frozen->setObject(QVariant::fromValue(QPoint(1, 2))); })
                    .startsWith(QStringLiteral("FHPagedObject couldn't write to file backing store at ")));
    EXPECT_EQ(frozen->object(), QVariant(QStringLiteral("kept")));
    // The pattern matches the backing file's full name followed by a dot and more, so the backing
    // file itself is not in the listing.
    EXPECT_EQ(QDir(QFileInfo(frozen->path()).absolutePath())
                  .entryList({QFileInfo(frozen->path()).fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
              QStringList());  // no scratch file left behind

    // Made from a value that cannot be written: nothing is left in the root.
    const QString root = TemporaryFilenames::applicationTemporaryDirectoryRootPath();
    // Compared with an earlier listing rather than with an empty one, because `archived` is still
    // alive and has its own file there.
    const QStringList before = QDir(root).entryList({QStringLiteral("FHArchivedObject-*")}, QDir::Files);
    EXPECT_TRUE(raisedReason([&] { FHArchivedObject::pagedObjectWithObject(unarchivable); })
                    .startsWith(QStringLiteral("FHPagedObject couldn't write to file backing store at ")));
    EXPECT_EQ(QDir(root).entryList({QStringLiteral("FHArchivedObject-*")}, QDir::Files), before);
}
