/*
 * Tests a document package: a folder with a Contents.plist index, the files it names, and nested
 * packages of the same form. In memory a sandwich has a type, an optional creator and numbered
 * versions, and the filling of a version maps names to source paths, nested sandwiches and
 * dictionary values. freezeToPath writes that tree; thawFromPath reads the index and returns paths
 * into a loading cache, normally in folders named by a UUID kept in an attribute of the stored
 * file. Many tests alter a package or the cache by hand between saving and reading. They share
 * that cache, so its folders are compared before and after.
 */
#include "FHPagedObject.h"
#include "FHTemporaryFilenames.h"
#include "FHUUID.h"
#include "FHVavaruvo.h"
#include "FHVavaruvo_p.h"
#include "Platform/AttributedString.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"
#include "Platform/Xattr.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using qmtest::exists;

namespace {

// Used by the index builders as well as by the sandwiches, so a handmade package and a written one
// carry the same type.
const QString kType = QStringLiteral("com.fernhollow.test.page");
const QString kAttr = QString::fromLatin1(kFHVavaruvoUUIDAttributeName);

struct stat statOf(const QString &path)
{
    // Zero-filled because the result of lstat is not looked at: a missing path gives inode 0 and
    // link count 0. An inode comparison therefore means something only for paths that exist. A
    // link is described itself and not followed.
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Reads the index straight from disk, past the class under test. An index that cannot be read and
// an empty one both come back as an empty map.
QVariantMap readIndex(const QString &package)
{
    const std::optional<QVariant> index = platform::plist::readFile(package + QStringLiteral("/Contents.plist"));
    return index ? index->toMap() : QVariantMap();
}

// Writes an index by hand, so that a test can make packages the normal writer would refuse. The
// package folder is made if needed, but not the entries the index names; a test adds those that
// shall exist. writeFile returns an optional error, hence the negation: true means written.
bool writeIndex(const QString &package, const QVariantMap &index)
{
    QDir().mkpath(package);
    return !platform::plist::writeFile(package + QStringLiteral("/Contents.plist"), index, platform::plist::Format::XML);
}

// The index holds a list of separate variants, one per name. Tests that need a wrong-typed
// element, such as the number 7, build the same kind of list themselves.
QVariantList list(const QStringList &names)
{
    QVariantList result;
    for (const QString &name : names)
        result.append(name);
    return result;
}

// One element of the VavaruvoFillings array. The names are taken as given, so repeated names and
// paths such as "../secret" reach the reader unchanged.
QVariantMap fillingEntry(const QStringList &files, const QStringList &subsandwiches = {}, const QVariantMap &dictionary = {})
{
    return {{QStringLiteral("Files"), list(files)},
            {QStringLiteral("Subsandwiches"), list(subsandwiches)},
            {QStringLiteral("Dictionary"), dictionary}};
}

// A complete index without a creator around the given elements. The position of a filling in the
// list is its version number.
QVariantMap indexWith(const QVariantList &fillings)
{
    return {{QStringLiteral("Type"), kType}, {QStringLiteral("VavaruvoFillings"), fillings}};
}

// DontFollow makes the lookup apply to a link itself, so the attribute of a link's target is not
// mistaken for one of the entry. The result is the raw value, which may have a length other than
// 16.
std::optional<QByteArray> uuidAttribute(const QString &path)
{
    return platform::xattr::get(path, kAttr, platform::xattr::Links::DontFollow);
}

// Names beside `path` that an interrupted or finished save may leave.
QStringList saveLeftovers(const QString &path)
{
    // What this process's saves replaced goes on detached threads.
    platform::DirectorySwap::waitForRemovals();
    // The patterns start with the full last component, so the leftovers of a package named Doc2
    // are not counted for Doc. Hidden entries are listed too, since a document's name may begin
    // with a dot.
    const QFileInfo info(path);
    return QDir(info.path()).entryList({info.fileName() + QStringLiteral(".save-in-progress.*"),
                                        info.fileName() + QStringLiteral(".old.*")},
                                       QDir::AllEntries | QDir::Hidden);
}

// Names in QDir's sorted order, so that two listings of an unchanged cache compare equal.
QStringList cacheFolders()
{
    return QDir(FHVavaruvo::loadingCachePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// Gives a test its own folder and builders for sample content. Stored files carry their UUID in a
// user extended attribute, so where the test folder does not support those the tests are skipped
// instead of failing.
class Vavaruvo : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qmtest::supportsUserXattrs(dir.path()))
            GTEST_SKIP() << "no user extended attributes here";
    }
    // The injected failure is set through a static call and outlives the fixture object; left in
    // place it would make later tests store files without a UUID. gtest runs TearDown also after a
    // failed ASSERT or a skip, so no test has to reset it.
    void TearDown() override { FHVavaruvoTesting::setUUIDAttributeWriteFailure(0); }

    // Puts a source file under src, outside the packages, and returns its path. Callers choose
    // names that differ where the content does, since a sandwich keeps the path and its files are
    // read when it is written.
    QString source(const QString &name, const QByteArray &content)
    {
        QDir().mkpath(dir.file(QStringLiteral("src")));
        const QString path = dir.file(QStringLiteral("src/") + name);
        EXPECT_TRUE(qmtest::writeFile(path, content));
        return path;
    }

    // A page with two files and a nested plug-in sandwich with one more.
    FHVavaruvoPtr samplePage(const QString &tag = QStringLiteral("1"))
    {
        // The plug-in gets no creator and the page gets one, so a single save covers an index with
        // that key and one without it.
        auto plugin = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.fernhollow.test.plugin"));
        plugin->setFiles({{QStringLiteral("archive.as"), source(QStringLiteral("archive-") + tag, "archive " + tag.toUtf8())}}, 0);
        plugin->setDictionary({{QStringLiteral("Count"), qint64(3)}}, 0);

        auto page = FHVavaruvo::vavaruvoWithType(kType, QStringLiteral("Quillmere"));
        // The stored names are the same for every tag, while sources and content differ: tag 1
        // stores "A 1" under A.txt and tag 2 stores "A 2". A test can thus tell from one file
        // which of two saves it is looking at.
        page->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(
                                     {{QStringLiteral("Title"), QStringLiteral("Home ") + tag}},
                                     {{QStringLiteral("b.txt"), source(QStringLiteral("b-") + tag, "b " + tag.toUtf8())},
                                      {QStringLiteral("A.txt"), source(QStringLiteral("A-") + tag, "A " + tag.toUtf8())},
                                      {QStringLiteral("c.txt"), source(QStringLiteral("c-") + tag, "c " + tag.toUtf8())}},
                                     {{QStringLiteral("plugin"), plugin}}),
                                 0);
        return page;
    }

    // The content of every stored file of a read sandwich, by name path.
    static QMap<QString, QByteArray> contents(const FHVavaruvoPtr &vavaruvo, const QString &prefix = QString())
    {
        // Nested sandwiches are entered with their name and a slash as prefix, which gives keys
        // such as "plugin/archive.as". The versions share these keys, so a name held by two
        // versions would appear once, with the content of the later one.
        QMap<QString, QByteArray> result;
        for (const FHVavaruvoFillingPtr &filling : vavaruvo->versions()) {
            const FHVavaruvoFileMap files = filling->files();
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                result.insert(prefix + it.key(), qmtest::readFile(it.value()));
            const FHVavaruvoSubsandwichMap subs = filling->subsandwiches();
            for (auto it = subs.cbegin(); it != subs.cend(); ++it)
                result.insert(contents(it.value(), prefix + it.key() + QLatin1Char('/')));
        }
        return result;
    }

    qmtest::TempDir dir;
};

}  // namespace

// ---- the object model --------------------------------------------------------

TEST(VavaruvoModel, VersionsFillingsCopiesAndDescriptions)
{
    // This test stays in memory. Paths such as /x/f need not exist, because setting files on a
    // sandwich does not look at them.
    auto v = FHVavaruvo::vavaruvoWithType(kType);
    EXPECT_EQ(v->propertyListFormat(), platform::plist::Format::XML);
    EXPECT_EQ(v->nextVersionNumber(), 0);
    // The next free version has no filling yet, and asking for it gives null, not an empty
    // filling.
    EXPECT_EQ(v->vavaruvoFillingForVersion(0), nullptr);
    EXPECT_EQ(v->description(), QStringLiteral("Vavaruvo(Type:'%1', Versions:0)").arg(kType));

    // Beyond the count nothing changes; at the count a filling is appended or made.
    EXPECT_FALSE(v->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFilling(), 1));
    EXPECT_FALSE(v->setDictionary({{QStringLiteral("k"), 1}}, 1));
    EXPECT_EQ(v->nextVersionNumber(), 0);
    EXPECT_TRUE(v->setDictionary({{QStringLiteral("k"), 1}}, 0));
    ASSERT_EQ(v->nextVersionNumber(), 1);
    // Kept as a pointer so that the checks below can tell a filling changed in place from one that
    // was replaced.
    const FHVavaruvoFillingPtr first = v->vavaruvoFillingForVersion(0);
    EXPECT_TRUE(v->setFiles({{QStringLiteral("f"), QStringLiteral("/x/f")}}, 0));
    EXPECT_EQ(v->vavaruvoFillingForVersion(0), first);  // changed in place
    EXPECT_EQ(first->files().size(), 1);
    EXPECT_TRUE(v->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFilling(), 1));
    EXPECT_EQ(v->versions().size(), 2);

    v->setCreator(QStringLiteral("Quillmere"));
    EXPECT_EQ(v->description(), QStringLiteral("Vavaruvo(Type:'%1', Creator:'Quillmere', Versions:2)").arg(kType));
    EXPECT_EQ(first->description(), QStringLiteral("FHVavaruvoFilling(0 subsandwiches, 1 files, 1 keys)"));

    // A copy shares the fillings but has a list of its own, and format 100.
    v->setPropertyListFormat(platform::plist::Format::Binary);
    FHVavaruvoPtr copy = v->copy();
    EXPECT_EQ(copy->propertyListFormat(), platform::plist::Format::XML);
    // The property list format takes no part in equality or in the hash: v is binary at this point
    // and the copy is XML.
    EXPECT_TRUE(*copy == *v);
    EXPECT_EQ(copy->hash(), v->hash());
    copy->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFilling(), 2);
    EXPECT_EQ(v->versions().size(), 2);
    EXPECT_FALSE(*copy == *v);
    // The new value shows through the copy because both lists point to this one filling. Appending
    // a version, as done above, affects the copy alone, since the lists themselves are separate.
    first->setDictionary({{QStringLiteral("k"), 2}});
    EXPECT_EQ(copy->vavaruvoFillingForVersion(0)->dictionary().value(QStringLiteral("k")), 2);

    // Equal by value: the same content in new objects.
    auto twin = FHVavaruvo::vavaruvoWithType(kType, QStringLiteral("Quillmere"));
    twin->setVavaruvoFilling(first->copy(), 0);
    twin->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFilling(), 1);
    EXPECT_TRUE(*twin == *v);
    // Objects that compare equal must hash alike, or a hash container would miss one of them. Here
    // the two share no filling, so the hash has to come from content and not from addresses.
    EXPECT_EQ(twin->hash(), v->hash());
    twin->setCreator(std::nullopt);
    EXPECT_FALSE(*twin == *v);

    // A filling's copy does not own the files; ownership takes part in equality.
    first->setDeleteFilesOnDisposal(true);
    EXPECT_FALSE(first->copy()->deleteFilesOnDisposal());
    EXPECT_FALSE(*first->copy() == *first);
    // Switched off again so that disposing of this filling does not try to delete /x/f.
    first->setDeleteFilesOnDisposal(false);
}

TEST(VavaruvoModel, TypeRegistry)
{
    // The registration is not undone at the end, so the test uses a type string of its own.
    const QString type = QStringLiteral("com.fernhollow.test.registry");
    auto v = FHVavaruvo::vavaruvoWithType(type);
    EXPECT_FALSE(FHVavaruvo::factoryClassForType(type));
    EXPECT_FALSE(FHVavaruvo::createWithVavaruvo(v).isValid());
    FHVavaruvo::setFactoryClass([](const FHVavaruvoPtr &s) { return QVariant(s->type() + QStringLiteral("!")); }, type);
    EXPECT_EQ(FHVavaruvo::createWithVavaruvo(v).toString(), type + QStringLiteral("!"));
    // A second registration for a type replaces the first: the same sandwich now gives the number
    // 2 in place of the string.
    FHVavaruvo::setFactoryClass([](const FHVavaruvoPtr &) { return QVariant(2); }, type);
    EXPECT_EQ(FHVavaruvo::createWithVavaruvo(v).toInt(), 2);
    EXPECT_FALSE(FHVavaruvo::createWithVavaruvo(FHVavaruvo::vavaruvoWithType(QStringLiteral("unknown"))).isValid());
    EXPECT_TRUE(FHVavaruvo::freezeThawDefaultSupportedPathExtensions().isEmpty());
    EXPECT_EQ(FHVavaruvo::vavaruvoWithType(type)->frozenPathExtension(), QString());
    EXPECT_EQ(FHVavaruvo::vavaruvoWithType(type)->className(), QStringLiteral("FHVavaruvo"));
}

// ---- writing and reading -----------------------------------------------------

TEST_F(Vavaruvo, WritesTheIndexAndReadsItBack)
{
    FHVavaruvoPtr page = samplePage();
    const QString package = dir.file(QStringLiteral("Page"));
    platform::Error error;
    ASSERT_TRUE(page->freezeToPath(package, true, &error)) << error.toString().toStdString();
    EXPECT_TRUE(saveLeftovers(package).isEmpty());

    // The index, as Python's plistlib reads it.
    const qmtest::ProcessResult python = qmtest::runPython(QStringLiteral(
        "import plistlib, sys, json\n"
        "d = plistlib.load(open(sys.argv[1] + '/Contents.plist', 'rb'))\n"
        "print(json.dumps(d, sort_keys=True))\n"), {package});
    // Reading with a second parser shows that the index is an ordinary property list; a writer and
    // a reader sharing one mistake would still agree with each other. sort_keys fixes the order of
    // the printed keys, so the output can be compared as text. The names in Files are listed
    // without regard to case.
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();
    EXPECT_EQ(python.out.trimmed(),
              QByteArray(R"({"Creator": "Quillmere", "Type": "com.fernhollow.test.page", "VavaruvoFillings": [{"Dictionary": )"
                         R"({"Title": "Home 1"}, "Files": ["A.txt", "b.txt", "c.txt"], "Subsandwiches": ["plugin"]}]})"));
    // A missing creator leaves its key out of the index, which the reader turns back into no
    // value. An empty string there would read as a creator.
    EXPECT_FALSE(readIndex(package + QStringLiteral("/plugin")).contains(QStringLiteral("Creator")));

    // Stored files are copies of their own of the sources and carry a 16-byte UUID each.
    const struct stat stored = statOf(package + QStringLiteral("/A.txt"));
    // Another inode than the source's, together with a link count of 1, shows that the stored file
    // is tied neither to its source nor to the loading cache. The cache gets its link with the
    // first read, after which the count is 2.
    EXPECT_NE(stored.st_ino, statOf(page->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("A.txt"))).st_ino);
    EXPECT_EQ(stored.st_nlink, 1u);
    const std::optional<QByteArray> uuidA = uuidAttribute(package + QStringLiteral("/A.txt"));
    const std::optional<QByteArray> uuidB = uuidAttribute(package + QStringLiteral("/b.txt"));
    ASSERT_TRUE(uuidA && uuidB);
    EXPECT_EQ(uuidA->size(), 16);
    // Two files of one save need different UUIDs, since the UUID names the cache folder each is
    // served from.
    EXPECT_NE(*uuidA, *uuidB);

    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type(), kType);
    EXPECT_EQ(read->creator(), QStringLiteral("Quillmere"));
    ASSERT_EQ(read->versions().size(), 1);
    const FHVavaruvoFillingPtr filling = read->vavaruvoFillingForVersion(0);
    EXPECT_EQ(filling->dictionary(), (QVariantMap{{QStringLiteral("Title"), QStringLiteral("Home 1")}}));
    EXPECT_FALSE(filling->deleteFilesOnDisposal());
    const FHVavaruvoFileMap files = filling->files();
    EXPECT_EQ(files.keys(), (QStringList{QStringLiteral("A.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    // Served from the loading cache, in a folder named by the upper-case UUID.
    EXPECT_EQ(files.value(QStringLiteral("A.txt")),
              FHVavaruvo::loadingCachePath() + QLatin1Char('/') + FHUUID::withData(*uuidA)->UUIDString() + QStringLiteral("/A.txt"));
    EXPECT_TRUE(files.value(QStringLiteral("A.txt")).startsWith(
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quillmere/VavaruvoLoadingCache/")));
    EXPECT_EQ(contents(read), (QMap<QString, QByteArray>{{QStringLiteral("A.txt"), "A 1"},
                                                         {QStringLiteral("b.txt"), "b 1"},
                                                         {QStringLiteral("c.txt"), "c 1"},
                                                         {QStringLiteral("plugin/archive.as"), "archive 1"}}));
    const FHVavaruvoPtr plugin = filling->subsandwiches().value(QStringLiteral("plugin"));
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->creator(), std::nullopt);
    EXPECT_EQ(plugin->vavaruvoFillingForVersion(0)->dictionary().value(QStringLiteral("Count")).toLongLong(), 3);

    // Thawed files are not owned: dropping the sandwich keeps them.
    const QString served = files.value(QStringLiteral("A.txt"));
    read.reset();
    EXPECT_TRUE(exists(served));
}

TEST_F(Vavaruvo, EmptyVersionsBinaryFormatAndCaseInsensitiveOrder)
{
    auto empty = FHVavaruvo::vavaruvoWithType(kType);
    platform::Error error;
    const QString package = dir.file(QStringLiteral("Empty"));
    ASSERT_TRUE(empty->freezeToPath(package, false, &error));
    // No versions still means an empty array: the reader refuses an index that lacks the key
    // altogether.
    EXPECT_EQ(readIndex(package).value(QStringLiteral("VavaruvoFillings")), QVariant(QVariantList()));
    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->nextVersionNumber(), 0);
    EXPECT_EQ(read->creator(), std::nullopt);

    // "a" and "A" keep a fixed order among names equal without regard to case.
    auto v = FHVavaruvo::vavaruvoWithType(kType);
    v->setPropertyListFormat(platform::plist::Format::Binary);
    v->setFiles({{QStringLiteral("b"), source(QStringLiteral("1"), "1")},
                 {QStringLiteral("a"), source(QStringLiteral("2"), "2")},
                 {QStringLiteral("C"), source(QStringLiteral("3"), "3")},
                 {QStringLiteral("A"), source(QStringLiteral("4"), "4")}},
                0);
    const QString binary = dir.file(QStringLiteral("Binary"));
    ASSERT_TRUE(v->freezeToPath(binary, true, &error));
    EXPECT_TRUE(qmtest::readFile(binary + QStringLiteral("/Contents.plist")).startsWith("bplist00"));
    const QVariantMap entry = readIndex(binary).value(QStringLiteral("VavaruvoFillings")).toList().value(0).toMap();
    // A plain comparison would give A, C, a, b. The stored order ignores case, which puts C last,
    // and places A before a, so writing the same sandwich twice lists the names alike.
    EXPECT_EQ(entry.value(QStringLiteral("Files")).toStringList(),
              (QStringList{QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("C")}));
    ASSERT_TRUE(FHVavaruvo::thawFromPath(binary, &error));
}

TEST_F(Vavaruvo, ReadingDropsMissingEntriesAndRejectsMalformedIndexes)
{
    const QString package = dir.file(QStringLiteral("Broken"));
    ASSERT_TRUE(writeIndex(package, indexWith({fillingEntry({QStringLiteral("there"), QStringLiteral("gone")},
                                                            {QStringLiteral("nosub")})})));
    // Of the listed names just "there" is put on disk. "gone" and "nosub" have no entry, and each
    // is dropped with a warning of its own while the read as a whole succeeds.
    ASSERT_TRUE(qmtest::writeFile(package + QStringLiteral("/there"), "here"));
    platform::LogCapture capture;
    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->vavaruvoFillingForVersion(0)->files().keys(), QStringList{QStringLiteral("there")});
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: Filename `gone' doesn't exist in sandwich at %1").arg(package)));
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: Subsandwich `nosub' doesn't exist in sandwich at %1").arg(package)));

    // A filling without "Dictionary" reads with an empty one.
    ASSERT_TRUE(writeIndex(package, indexWith({QVariantMap{{QStringLiteral("Files"), QVariantList()}}})));
    read = FHVavaruvo::thawFromPath(package, nullptr);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->vavaruvoFillingForVersion(0)->dictionary().isEmpty());

    // Whatever keeps a package from being read is an error naming the path and the cause.
    const QString emptyFolder = dir.file(QStringLiteral("EmptyFolder"));
    QDir().mkpath(emptyFolder);
    const QString plainFile = dir.file(QStringLiteral("plain"));
    ASSERT_TRUE(qmtest::writeFile(plainFile, "x"));
    const QString index = package + QStringLiteral("/Contents.plist");
    // One package that must be refused. If index is set it is written into the package before the
    // read; if not, non-empty bytes replace the index file; with neither, path leads to something
    // prepared beforehand. cause is the part of the message that tells this case from the others.
    struct Case {
        const char *what;
        std::optional<QVariantMap> index;  // none: `bytes` are written instead
        QByteArray bytes;
        QString path;
        QString cause;
    };
    // The cases that use the shared package overwrite its index in turn. The writing is therefore
    // done in the loop, right before the read; done while the table is built, it would leave the
    // last index for all of them.
    const std::vector<Case> unreadable = {
        {"no Type", QVariantMap{{QStringLiteral("VavaruvoFillings"), QVariantList()}}, {}, package, index + QStringLiteral(" has no \"Type\" string")},
        {"no fillings", QVariantMap{{QStringLiteral("Type"), kType}}, {}, package, QStringLiteral("has no \"VavaruvoFillings\" array")},
        {"Type not a string", QVariantMap{{QStringLiteral("Type"), 3}, {QStringLiteral("VavaruvoFillings"), QVariantList()}}, {}, package,
         QStringLiteral("has no \"Type\" string")},
        {"fillings not an array", QVariantMap{{QStringLiteral("Type"), kType}, {QStringLiteral("VavaruvoFillings"), QVariantMap()}}, {},
         package, QStringLiteral("has no \"VavaruvoFillings\" array")},
        {"not a property list", std::nullopt, "not a property list", package, index + QStringLiteral(" is not a property list")},
        {"not a dictionary", std::nullopt, "<plist><array/></plist>", package, index + QStringLiteral(" is not a dictionary")},
        {"empty folder", std::nullopt, {}, emptyFolder, emptyFolder + QStringLiteral("/Contents.plist: No such file or directory")},
        {"missing", std::nullopt, {}, dir.file(QStringLiteral("nothing")), QStringLiteral("No such file or directory")},
        {"a file", std::nullopt, {}, plainFile, QStringLiteral("it is not a folder")},
        {"no path", std::nullopt, {}, QString(), QStringLiteral("no path is given")},
    };
    for (const Case &c : unreadable) {
        SCOPED_TRACE(c.what);
        if (c.index) {
            ASSERT_TRUE(writeIndex(package, *c.index));
        } else if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(qmtest::writeFile(index, c.bytes));
        }
        platform::Error error;
        EXPECT_EQ(FHVavaruvo::thawFromPath(c.path, &error), nullptr);
        // The message has to name the place as well as the cause, so that a failure deep in a
        // document can be found from its text alone.
        EXPECT_TRUE(error.description.contains(QStringLiteral("Couldn't read ")) && error.description.contains(c.path)
                    && error.description.contains(c.cause))
            << error.toString().toStdString();
        // The code is non-zero even where no system call failed, as with a missing Type, so a
        // caller can rely on the code to see that there was an error.
        EXPECT_NE(error.code, 0);
    }

    // Wrong-typed elements are skipped, the rest is read.
    ASSERT_TRUE(writeIndex(package, indexWith({QStringLiteral("junk"),
                                               QVariantMap{{QStringLiteral("Files"), QVariantList{7, QStringLiteral("there")}},
                                                           {QStringLiteral("Dictionary"), QStringLiteral("junk")}}})));
    read = FHVavaruvo::thawFromPath(package, nullptr);
    ASSERT_TRUE(read);
    // The string element does not count as a version, so the map after it becomes version 0.
    // Within that, the number 7 is skipped and the Dictionary that is a string reads as none.
    ASSERT_EQ(read->nextVersionNumber(), 1);
    EXPECT_EQ(read->vavaruvoFillingForVersion(0)->files().keys(), QStringList{QStringLiteral("there")});
}

TEST_F(Vavaruvo, HostileNamesReadNothingOutsideThePackage)
{
    // Two targets outside the package, a file and a well-formed sandwich. Both could be read if a
    // name led the reader there, so their absence from the result shows that the name was refused
    // and not that nothing was found.
    const QString outside = dir.file(QStringLiteral("secret"));
    ASSERT_TRUE(qmtest::writeFile(outside, "private key"));
    QDir().mkpath(dir.file(QStringLiteral("outsideDir")));
    ASSERT_TRUE(writeIndex(dir.file(QStringLiteral("outsideDir")), indexWith({fillingEntry({})})));

    const QString package = dir.file(QStringLiteral("Hostile"));
    QDir().mkpath(package + QStringLiteral("/folder"));
    // "folder" is a sandwich in itself, so the same entry can be accepted in the list of files as
    // a stored folder and in the list of subsandwiches as a nested package.
    ASSERT_TRUE(writeIndex(package + QStringLiteral("/folder"), indexWith({})));
    ASSERT_TRUE(qmtest::writeFile(package + QStringLiteral("/good"), "good"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(package + QStringLiteral("/link")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file(QStringLiteral("outsideDir"))).constData(),
                        QFile::encodeName(package + QStringLiteral("/dirlink")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(package + QStringLiteral("/pipe")).constData(), 0600), 0);
    // A real folder among the files is an HTML package and is read; links and FIFOs are not.
    const QStringList hostileFiles{QStringLiteral("../secret"), outside, QStringLiteral("."), QStringLiteral(".."),
                                   QStringLiteral("link"), QStringLiteral("dirlink"), QStringLiteral("pipe"),
                                   QStringLiteral("Contents.plist"), QStringLiteral("folder"), QString(),
                                   QStringLiteral("good")};
    // Of these names only "folder" may be read. "good" exists but is a regular file, and "dirlink"
    // reaches a real sandwich, but through a symbolic link.
    const QStringList hostileSubs{QStringLiteral("."), QStringLiteral("../outsideDir"), dir.file(QStringLiteral("outsideDir")),
                                  QStringLiteral("dirlink"), QStringLiteral("good"), QStringLiteral("folder")};
    // A name is one entry: the two lists are read from two indexes.
    ASSERT_TRUE(writeIndex(package, indexWith({fillingEntry(hostileFiles)})));
    // Taken before both reads, so that the count at the end also covers what the second one, with
    // the subsandwich names, might add to the cache.
    const QStringList before = cacheFolders();

    platform::LogCapture capture;
    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->vavaruvoFillingForVersion(0)->files().keys(), (QStringList{QStringLiteral("folder"), QStringLiteral("good")}));
    for (const QString &name : {QStringLiteral("../secret"), outside, QStringLiteral("link"), QStringLiteral("dirlink"),
                                QStringLiteral("pipe"), QStringLiteral("Contents.plist")})
        EXPECT_TRUE(capture.contains(QStringLiteral("warning: Filename `%1' doesn't exist in sandwich at %2").arg(name, package)))
            << name.toStdString();
    ASSERT_TRUE(writeIndex(package, indexWith({fillingEntry({}, hostileSubs)})));
    read = FHVavaruvo::thawFromPath(package, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->vavaruvoFillingForVersion(0)->subsandwiches().keys(), QStringList{QStringLiteral("folder")});
    for (const QString &name : {QStringLiteral("."), QStringLiteral("../outsideDir"), QStringLiteral("dirlink")})
        EXPECT_TRUE(capture.contains(QStringLiteral("warning: Subsandwich `%1' doesn't exist in sandwich at %2").arg(name, package)))
            << name.toStdString();

    // Nothing outside was stamped or copied into the cache.
    EXPECT_FALSE(uuidAttribute(outside));
    // The file names are listed in the first index alone; the second read serves no files and so
    // adds no folder.
    EXPECT_EQ(cacheFolders().size(), before.size() + 2);  // "good" and "folder" only
}

// An index that is a FIFO or a sparse file far larger than memory is not read: no
// hang, no crash, no sandwich.
TEST_F(Vavaruvo, AnIndexThatIsAFifoOrHugeIsNotRead)
{
    const QString fifoPackage = dir.file(QStringLiteral("Fifo"));
    QDir().mkpath(fifoPackage);
    // Opening a FIFO for reading normally blocks until a writer comes. A reader that opened the
    // index without minding its type would hang on the next line, and no assertion would get the
    // chance to fail.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoPackage + QStringLiteral("/Contents.plist")).constData(), 0600), 0);
    EXPECT_EQ(FHVavaruvo::thawFromPath(fifoPackage, nullptr), nullptr);

    const QString hugePackage = dir.file(QStringLiteral("Huge"));
    const QString index = hugePackage + QStringLiteral("/Contents.plist");
    ASSERT_TRUE(writeIndex(hugePackage, indexWith({})));
    // truncate raises the length to 4 TiB, 4 << 40 bytes, without taking up that much disk. The
    // cast makes the shift happen in off_t, since the result does not fit an int. A file system
    // with a lower limit on file sizes refuses, and the test is skipped.
    if (::truncate(QFile::encodeName(index).constData(), off_t(4) << 40) < 0)
        GTEST_SKIP() << "no sparse files of 4 TiB here";
    platform::LogCapture capture;
    EXPECT_EQ(FHVavaruvo::thawFromPath(hugePackage, nullptr), nullptr);
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: %1 is %2 bytes long").arg(index).arg(qint64(4) << 40)));
    // Taken away at once, so that nothing walking the test folder later meets a file of that
    // length.
    QFile::remove(index);
}

TEST_F(Vavaruvo, NestingIsBounded)
{
    // A reader meets a package nested deeper than the bound.
    const QString top = dir.file(QStringLiteral("Deep"));
    QString path = top;
    // With the bound at 64, as the message checked further down shows, levels is 70. The loop
    // writes 70 indexes that name a "d", and the one after it closes the chain, so 71 packages lie
    // one inside another.
    const int levels = FHVavaruvo::kMaximumNestingDepth + 6;
    for (int i = 0; i < levels; ++i) {
        ASSERT_TRUE(writeIndex(path, indexWith({fillingEntry({}, {QStringLiteral("d")})})));
        path += QStringLiteral("/d");
    }
    ASSERT_TRUE(writeIndex(path, indexWith({})));
    platform::LogCapture capture;
    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(top, nullptr);
    ASSERT_TRUE(read);
    // Counts the packages that were read, starting with the top one, by following "d" from version
    // 0 until a package has none. The 64th package is read but its "d" is left out, so a document
    // that is too deep opens cut short and does not fail.
    int depth = 1;
    for (FHVavaruvoPtr v = read; (v = v->vavaruvoFillingForVersion(0) ? v->vavaruvoFillingForVersion(0)->subsandwiches().value(QStringLiteral("d")) : nullptr);)
        ++depth;
    EXPECT_EQ(depth, FHVavaruvo::kMaximumNestingDepth);
    EXPECT_TRUE(capture.contains(QStringLiteral("levels deep; it is not read")));
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: Couldn't thaw subsandwich at `")));

    // A writer refuses to write one, and what was saved stays.
    auto deep = FHVavaruvo::vavaruvoWithType(kType);
    FHVavaruvoPtr inner = deep;
    // Built from the outside in: the new sandwich is put into the previous one as "d", and deep
    // stays the outermost.
    for (int i = 0; i < levels; ++i) {
        auto next = FHVavaruvo::vavaruvoWithType(kType);
        inner->setSubsandwiches({{QStringLiteral("d"), next}}, 0);
        inner = next;
    }
    const QString package = dir.file(QStringLiteral("Written"));
    platform::Error error;
    // A complete package is saved at the place first, so that the refused save has something it
    // could destroy.
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));
    EXPECT_FALSE(deep->freezeToPath(package, true, &error));
    EXPECT_TRUE(error.description.contains(QStringLiteral("nested more than 64 levels deep"))) << error.toString().toStdString();
    EXPECT_EQ(readIndex(package).value(QStringLiteral("Type")).toString(), kType);
    // A.txt is what tells the old package from the refused one, since both have the same type.
    EXPECT_TRUE(exists(package + QStringLiteral("/A.txt")));
    EXPECT_TRUE(saveLeftovers(package).isEmpty());

    // A sandwich that contains itself is the same case.
    auto loop = FHVavaruvo::vavaruvoWithType(kType);
    // The sandwich now holds a pointer to itself through its filling. Following it has no end, so
    // the same depth bound that stops a long chain has to stop the writer here.
    loop->setSubsandwiches({{QStringLiteral("again"), loop}}, 0);
    EXPECT_FALSE(loop->freezeToPath(dir.file(QStringLiteral("Loop")), true, &error));
    // Breaks the cycle of shared pointers; with it in place the reference count would not reach
    // zero and the sandwich would not be freed.
    loop->setSubsandwiches({}, 0);
}

// ---- failures name the entry, and lose nothing ------------------------------

TEST_F(Vavaruvo, AnEntryThatCannotBeWrittenFailsTheWriteAndKeepsTheOldPackage)
{
    const QString package = dir.file(QStringLiteral("Page"));
    platform::Error error;
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));
    const QVariantMap oldIndex = readIndex(package);

    // spoil makes one entry of an otherwise valid page impossible to store. named is text the
    // error must contain, so that a user with a large document can find the entry that stopped the
    // save.
    struct Case {
        const char *what;
        std::function<void(FHVavaruvo &)> spoil;
        QString named;
    };
    const QString gone = dir.file(QStringLiteral("src/gone.jpg"));
    const QString oddFolder = dir.file(QStringLiteral("odd.htmld"));
    const QString fifo = oddFolder + QStringLiteral("/pipe");
    QDir().mkpath(oddFolder);
    ASSERT_TRUE(qmtest::writeFile(oddFolder + QStringLiteral("/index.html"), "x"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The spoils capture by reference and run later, in the loop, on a fresh page for each case.
    // Some replace the files of the existing filling and some go through the sandwich; either way
    // the plug-in stays in place, so the write has more to do than the bad entry.
    const std::vector<Case> cases = {
        {"missing source", [&](FHVavaruvo &v) { v.vavaruvoFillingForVersion(0)->setFiles({{QStringLiteral("photo.jpg"), gone}}); }, gone},
        {"source is a FIFO",
         [&](FHVavaruvo &v) { v.vavaruvoFillingForVersion(0)->setFiles({{QStringLiteral("f"), fifo}}); }, fifo},
        {"folder holding a FIFO",
         [&](FHVavaruvo &v) { v.vavaruvoFillingForVersion(0)->setFiles({{QStringLiteral("odd.htmld"), oddFolder}}); },
         QStringLiteral("odd.htmld")},
        {"file named Contents.plist",
         [&](FHVavaruvo &v) { v.setFiles({{QStringLiteral("Contents.plist"), source(QStringLiteral("x"), "x")}}, 0); },
         QStringLiteral("`Contents.plist'")},
        {"file name with a slash",
         [&](FHVavaruvo &v) { v.setFiles({{QStringLiteral("../escape"), source(QStringLiteral("x"), "x")}}, 0); },
         QStringLiteral("`../escape'")},
        {"missing file in a nested sandwich",
         [&](FHVavaruvo &v) {
             // The map returned here is a copy, but its values are pointers, so the change reaches
             // the very plug-in that the page will write.
             v.vavaruvoFillingForVersion(0)->subsandwiches().value(QStringLiteral("plugin"))->setFiles({{QStringLiteral("a"), gone}}, 0);
         },
         gone},
        {"two versions store one name",
         [&](FHVavaruvo &v) {
             // Versions are separate fillings in memory but share one folder on disk, where the
             // single name "same" would have to hold both "1" and "2".
             v.setFiles({{QStringLiteral("same"), source(QStringLiteral("s1"), "1")}}, 0);
             v.setFiles({{QStringLiteral("same"), source(QStringLiteral("s2"), "2")}}, 1);
         },
         QStringLiteral("/same")},
        {"not a property list",
         [&](FHVavaruvo &v) { v.setDictionary({{QStringLiteral("bad"), QVariant::fromValue(QSize(1, 2))}}, 0); },
         QStringLiteral("Couldn't serialise the contents property list")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The page about to be refused carries tag 2 while the package holds tag 1. A.txt still
        // reading "A 1" after the attempt shows that the old content was not replaced.
        FHVavaruvoPtr page = samplePage(QStringLiteral("2"));
        c.spoil(*page);
        platform::LogCapture capture;
        error = platform::Error();
        EXPECT_FALSE(page->freezeToPath(package, true, &error));
        EXPECT_TRUE(error.description.contains(c.named)) << error.toString().toStdString();
        EXPECT_EQ(readIndex(package), oldIndex);
        EXPECT_EQ(qmtest::readFile(package + QStringLiteral("/A.txt")), QByteArray("A 1"));
        EXPECT_TRUE(saveLeftovers(package).isEmpty()) << saveLeftovers(package).join(QLatin1Char(' ')).toStdString();
        if (QString::fromLatin1(c.what) == QLatin1String("missing source")) {
            EXPECT_TRUE(capture.contains(QStringLiteral("Couldn't duplicate sandwich filling file from %1 to ").arg(gone)));
        }
        // QSize has no property list form. Besides the error, the log has to lead to the value by
        // version and key, here version 0 and `bad'.
        if (QString::fromLatin1(c.what) == QLatin1String("not a property list")) {
            EXPECT_TRUE(capture.contains(QStringLiteral("Couldn't serialise contents property list: ")));
            EXPECT_TRUE(capture.contains(QStringLiteral("Dictionary for version 0:")));
            EXPECT_TRUE(capture.contains(QStringLiteral("Key `bad' (NSString) -> ")));
        }
    }

    // No type: nothing is written.
    FHVavaruvo untyped;
    // A default-constructed sandwich has no type. Its index would be refused on reading, so the
    // write fails and leaves no folder at the place.
    EXPECT_FALSE(untyped.freezeToPath(dir.file(QStringLiteral("Untyped")), true, &error));
    EXPECT_FALSE(exists(dir.file(QStringLiteral("Untyped"))));
}

TEST_F(Vavaruvo, AnAtomicSaveKeepsThePackagePermissions)
{
    const QString package = dir.file(QStringLiteral("Private"));
    platform::Error error;
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));
    // Group and others are kept out as before; the owner keeps full access.
    const std::pair<mode_t, mode_t> cases[] = {{0700, 0700}, {0750, 0750}, {0711, 0711}, {0500, 0700}};
    // before is set on the package by hand and after is expected once it has been saved over. An
    // atomic save puts a new folder in place of the old one, so the mode has to be carried across:
    // 0750 stays 0750, while 0500 gains the owner's write bit and becomes 0700.
    for (const auto &[before, after] : cases) {
        SCOPED_TRACE(before);
        ASSERT_EQ(::chmod(QFile::encodeName(package).constData(), before), 0);
        ASSERT_TRUE(samplePage(QStringLiteral("2"))->freezeToPath(package, true, &error)) << error.toString().toStdString();
        // The mask takes in the set-id and sticky bits, so one added by the save would show as
        // well.
        EXPECT_EQ(statOf(package).st_mode & 07777, after);
        EXPECT_EQ(qmtest::readFile(package + QStringLiteral("/A.txt")), QByteArray("A 2"));
        if (before & S_IWUSR) {  // an old tree its owner cannot write into may stay behind
            EXPECT_TRUE(saveLeftovers(package).isEmpty());
        }
    }
}

// HTML packages ("htmld") are folders that fillings store among their files: they
// are written whole, read whole through the loading cache, and survive saves over
// the document they were read from.
TEST_F(Vavaruvo, FoldersAmongTheFilesAreStoredAndReadWhole)
{
    const QString htmld = dir.file(QStringLiteral("src/Body.htmld"));
    QDir().mkpath(htmld + QStringLiteral("/images/small"));
    const QMap<QString, QByteArray> expected{{QStringLiteral("index.html"), "<p>Body</p>"},
                                             {QStringLiteral("images/a.png"), "a"},
                                             {QStringLiteral("images/small/b.png"), "b"}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        ASSERT_TRUE(qmtest::writeFile(htmld + QLatin1Char('/') + it.key(), it.value()));
    // Maps the files below root to their content, keyed by the path relative to root. Source,
    // stored and served trees lie in different places and can still be compared directly this way.
    const auto tree = [](const QString &root) {
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(QDir(root).relativeFilePath(path), qmtest::readFile(path));
        }
        return files;
    };

    auto page = FHVavaruvo::vavaruvoWithType(kType);
    page->setFiles({{QStringLiteral("Body.htmld"), htmld}, {QStringLiteral("Body.as"), source(QStringLiteral("as"), "styled")}}, 0);
    const QString package = dir.file(QStringLiteral("Prose"));
    platform::Error error;
    ASSERT_TRUE(page->freezeToPath(package, true, &error)) << error.toString().toStdString();
    EXPECT_EQ(readIndex(package).value(QStringLiteral("VavaruvoFillings")).toList().value(0).toMap().value(QStringLiteral("Files")).toStringList(),
              (QStringList{QStringLiteral("Body.as"), QStringLiteral("Body.htmld")}));
    EXPECT_EQ(tree(package + QStringLiteral("/Body.htmld")), expected);

    // Saving once would not be enough: from the second round on, the package being read was itself
    // written from copies in the cache.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error);
        ASSERT_TRUE(read);
        const QString served = read->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("Body.htmld"));
        EXPECT_TRUE(served.startsWith(FHVavaruvo::loadingCachePath() + QLatin1Char('/'))) << served.toStdString();
        EXPECT_EQ(tree(served), expected);
        ASSERT_TRUE(read->freezeToPath(package, true, &error)) << error.toString().toStdString();
        // The served folder is read again after the save, because the package it came from has
        // just been replaced. A copy that depended on the old tree would now be missing or
        // changed.
        EXPECT_EQ(tree(served), expected);
        EXPECT_TRUE(saveLeftovers(package).isEmpty());
    }

    // An unchanged document serves the same copy again and copies nothing.
    const FHVavaruvoFileMap first = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    const QStringList folders = cacheFolders();
    const FHVavaruvoFileMap second = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    EXPECT_EQ(first, second);
    EXPECT_EQ(cacheFolders(), folders);
    // Equal inodes mean that the file served now is the very one served before, and not a new copy
    // with the same content.
    EXPECT_EQ(statOf(second.value(QStringLiteral("Body.htmld")) + QStringLiteral("/index.html")).st_ino,
              statOf(first.value(QStringLiteral("Body.htmld")) + QStringLiteral("/index.html")).st_ino);

    // A folder cannot be stored inside itself.
    auto inside = FHVavaruvo::vavaruvoWithType(kType);
    // The test folder contains the destination, so copying it would run into the tree being
    // written. The save has to notice this and refuse, and must not leave the started folder
    // behind.
    inside->setFiles({{QStringLiteral("Everything"), dir.path()}}, 0);
    EXPECT_FALSE(inside->freezeToPath(dir.file(QStringLiteral("Inside")), true, &error));
    EXPECT_TRUE(error.description.contains(QStringLiteral("cannot be stored inside itself"))) << error.toString().toStdString();
    EXPECT_FALSE(exists(dir.file(QStringLiteral("Inside"))));
}

TEST_F(Vavaruvo, ASymlinkedSourceIsStoredAsTheFileItself)
{
    const QString target = source(QStringLiteral("real.txt"), "real");
    const QString link = dir.file(QStringLiteral("src/link.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    auto v = FHVavaruvo::vavaruvoWithType(kType);
    v->setFiles({{QStringLiteral("f.txt"), link}}, 0);
    platform::Error error;
    const QString package = dir.file(QStringLiteral("Linked"));
    ASSERT_TRUE(v->freezeToPath(package, true, &error)) << error.toString().toStdString();
    // statOf does not follow links, so a link copied as a link would fail the next check. Such an
    // entry would also be lost on the next read, since the reader drops links it finds in a
    // package.
    const struct stat stored = statOf(package + QStringLiteral("/f.txt"));
    EXPECT_TRUE(S_ISREG(stored.st_mode));
    EXPECT_EQ(qmtest::readFile(package + QStringLiteral("/f.txt")), QByteArray("real"));
    EXPECT_EQ(FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files().size(), 1);
}

TEST_F(Vavaruvo, InPlaceWritesOnlyIntoAnEmptyFolder)
{
    platform::Error error;
    const QString fresh = dir.file(QStringLiteral("Fresh"));
    ASSERT_TRUE(samplePage()->freezeToPath(fresh, false, &error));
    // Four files: three of the page itself and one in its plug-in.
    EXPECT_EQ(contents(FHVavaruvo::thawFromPath(fresh, nullptr)).size(), 4);

    // Over itself, in place: refused, and nothing changes.
    const QVariantMap index = readIndex(fresh);
    EXPECT_FALSE(samplePage(QStringLiteral("2"))->freezeToPath(fresh, false, &error));
    // An in-place write has no finished new tree to swap in, so a failure halfway through a filled
    // folder would leave a mix of two saves. A folder with content is refused with ENOTEMPTY
    // before its entries change.
    EXPECT_EQ(error.code, ENOTEMPTY);
    EXPECT_TRUE(error.description.contains(fresh));
    EXPECT_EQ(readIndex(fresh), index);
    EXPECT_EQ(qmtest::readFile(fresh + QStringLiteral("/A.txt")), QByteArray("A 1"));

    const QString empty = dir.file(QStringLiteral("Empty"));
    QDir().mkpath(empty);
    EXPECT_TRUE(samplePage()->freezeToPath(empty, false, &error));

    // A failed in-place write leaves the place as it was.
    const QString failed = dir.file(QStringLiteral("Failed"));
    FHVavaruvoPtr bad = samplePage();
    // This replaces the three good files by one that does not exist. There was nothing at the
    // destination before, so leaving the place as it was means that no folder is there afterwards.
    bad->setFiles({{QStringLiteral("x"), dir.file(QStringLiteral("gone"))}}, 0);
    EXPECT_FALSE(bad->freezeToPath(failed, false, &error));
    EXPECT_FALSE(exists(failed));
}

// ---- saving over itself and the loading cache --------------------------------

TEST_F(Vavaruvo, SavingOverItselfKeepsEveryFileAndTheCacheIsReused)
{
    const QString package = dir.file(QStringLiteral("Site"));
    platform::Error error;
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));
    // The files are read through the cache, so this line also fills it for the rounds that follow.
    const QMap<QString, QByteArray> expected = contents(FHVavaruvo::thawFromPath(package, nullptr));
    ASSERT_EQ(expected.size(), 4);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error);
        ASSERT_TRUE(read);
        // The files of read lie in the loading cache and not in the package. The old tree can
        // therefore be swapped out and removed without taking away the sources of this save.
        ASSERT_TRUE(read->freezeToPath(package, true, &error)) << error.toString().toStdString();
        EXPECT_TRUE(saveLeftovers(package).isEmpty());
        read.reset();
        FHVavaruvoPtr again = FHVavaruvo::thawFromPath(package, &error);
        ASSERT_TRUE(again);
        EXPECT_EQ(contents(again), expected);
        EXPECT_EQ(again->vavaruvoFillingForVersion(0)->files().keys(),
                  (QStringList{QStringLiteral("A.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    }

    // Two opens of an unchanged document: the same cache paths, the same entries, no
    // new ones; each entry is a link of the stored file, not a copy.
    const FHVavaruvoFileMap first = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    QMap<QString, ino_t> copies;
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        copies.insert(it.key(), statOf(it.value()).st_ino);
    const QStringList folders = cacheFolders();
    const FHVavaruvoFileMap second = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    EXPECT_EQ(first, second);
    EXPECT_EQ(cacheFolders(), folders);
    for (auto it = second.cbegin(); it != second.cend(); ++it) {
        EXPECT_EQ(statOf(it.value()).st_ino, copies.value(it.key()));
        // Cache entry and stored file are one inode with two names. This needs the cache and the
        // package on the same volume, because a hard link cannot cross volumes; there the entry is
        // a copy.
        EXPECT_EQ(statOf(it.value()).st_ino, statOf(package + QLatin1Char('/') + it.key()).st_ino);
        // One name in the package and one in the cache. A third would come from an old tree that
        // was not removed or from a second cache folder for the same file.
        EXPECT_EQ(statOf(it.value()).st_nlink, 2u);
        EXPECT_TRUE(it.value().startsWith(FHVavaruvo::loadingCachePath()));
    }
}

// A save over a package links its own stored files that still hold what the
// sandwich's files hold (the old tree goes away); every other save, and every file
// that changed, gets a copy of its own.
TEST_F(Vavaruvo, OnlyASaveOverThePackageKeepsItsOwnUnchangedFiles)
{
    const QString package = dir.file(QStringLiteral("Site"));
    const QString elsewhere = dir.file(QStringLiteral("Elsewhere"));
    // Inode numbers of the four stored files, by their path in the package. The same number before
    // and after a save means that the file was linked into the new tree; a different one means
    // that it was copied.
    const auto inodes = [](const QString &where) {
        QMap<QString, ino_t> result;
        for (const QString &name : {QStringLiteral("A.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                                    QStringLiteral("plugin/archive.as")})
            result.insert(name, statOf(where + QLatin1Char('/') + name).st_ino);
        return result;
    };
    platform::Error error;
    FHVavaruvoPtr page = samplePage();
    ASSERT_TRUE(page->freezeToPath(package, true, &error)) << error.toString().toStdString();
    const QMap<QString, ino_t> written = inodes(package);

    // Saved over itself from the same files: every stored file stays.
    ASSERT_TRUE(page->freezeToPath(package, true, &error)) << error.toString().toStdString();
    EXPECT_TRUE(saveLeftovers(package).isEmpty());
    EXPECT_EQ(inodes(package), written);

    // Read (served from the cache's links) and saved over itself: the same; the old
    // tree's names are gone, the package's and the cache's stay.
    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->freezeToPath(package, true, &error)) << error.toString().toStdString();
    EXPECT_TRUE(saveLeftovers(package).isEmpty());
    EXPECT_EQ(inodes(package), written);
    // While the new tree was being built, the old one added a further name to these inodes. It is
    // removed on another thread, and saveLeftovers above waited for that, so the counts are
    // settled here.
    for (const QString &name : written.keys())
        EXPECT_EQ(statOf(package + QLatin1Char('/') + name).st_nlink, 2u) << name.toStdString();

    // Saved elsewhere: copies, and the package keeps its own.
    ASSERT_TRUE(read->freezeToPath(elsewhere, true, &error)) << error.toString().toStdString();
    // Compared with the inodes of the whole package: a file shared between two documents would let
    // a change made in place to one show in the other.
    for (const ino_t inode : inodes(elsewhere))
        EXPECT_FALSE(inodes(package).values().contains(inode));

    // A stored file replaced since (by another file renamed over it, as writers do)
    // is not linked: what was read is copied anew; one source stored under two
    // names gives two files.
    const QString stored = package + QStringLiteral("/b.txt");
    // This renames a new file over b.txt, so the name gets another inode while the cache entry
    // still holds the old one with "b 1". The result is an optional error, hence ASSERT_FALSE.
    ASSERT_FALSE(platform::writeFileAtomically(stored, "b 1 changed"));
    FHVavaruvoFileMap files = read->vavaruvoFillingForVersion(0)->files();
    // A.txt and d.txt now have the same source. Linking both to the stored A.txt would make them
    // one file under two names, where a later change in place to one would alter the other, so one
    // of them has to be copied.
    files.insert(QStringLiteral("d.txt"), files.value(QStringLiteral("A.txt")));
    read->setFiles(files, 0);
    ASSERT_TRUE(read->freezeToPath(package, true, &error)) << error.toString().toStdString();
    const QMap<QString, ino_t> after = inodes(package);
    EXPECT_EQ(after.value(QStringLiteral("A.txt")), written.value(QStringLiteral("A.txt")));
    // The inode that b.txt had at first is still in use by the cache, so its number cannot have
    // been given to the new file by chance, and the comparison can be relied on.
    EXPECT_NE(after.value(QStringLiteral("b.txt")), written.value(QStringLiteral("b.txt")));
    EXPECT_EQ(qmtest::readFile(package + QStringLiteral("/b.txt")), QByteArray("b 1"));
    EXPECT_NE(statOf(package + QStringLiteral("/d.txt")).st_ino, after.value(QStringLiteral("A.txt")));
    EXPECT_EQ(qmtest::readFile(package + QStringLiteral("/d.txt")), QByteArray("A 1"));
}

// Pages are renumbered when one is removed ("02-b" becomes "01-b"), so a path into
// the old package names another page's file after the save. Paged values read from
// a document live on the loading cache's copies and keep their own content.
TEST_F(Vavaruvo, PagedValuesReadFromADocumentSurviveARenumberingSave)
{
    QDir().mkpath(dir.file(QStringLiteral("src")));
    // Freezes a text into a source file of its own and returns a page that stores it as Body.as.
    // Both pages use that same name inside, so in the package their texts are told apart by the
    // page folder alone.
    const auto pageWithText = [&](const QString &tag) {
        auto page = FHVavaruvo::vavaruvoWithType(kType);
        const auto text = FHPagedAttributedString::pagedObjectWithObject(
            QVariant::fromValue(platform::AttributedString(QStringLiteral("text of ") + tag)));
        const QString frozen = dir.file(QStringLiteral("src/") + tag + QStringLiteral(".as"));
        EXPECT_TRUE(text->freezeToPath(frozen, false, nullptr));
        page->setFiles({{QStringLiteral("Body.as"), frozen}}, 0);
        return page;
    };
    const QString package = dir.file(QStringLiteral("Site"));
    auto site = FHVavaruvo::vavaruvoWithType(kType);
    site->setSubsandwiches({{QStringLiteral("01-a"), pageWithText(QStringLiteral("a"))},
                            {QStringLiteral("02-b"), pageWithText(QStringLiteral("b"))}},
                           0);
    platform::Error error;
    ASSERT_TRUE(site->freezeToPath(package, true, &error)) << error.toString().toStdString();

    const FHVavaruvoPtr opened = FHVavaruvo::thawFromPath(package, nullptr);
    ASSERT_TRUE(opened);
    const FHVavaruvoSubsandwichMap pages = opened->vavaruvoFillingForVersion(0)->subsandwiches();
    const auto textOf = [](const FHVavaruvoPtr &page) {
        return FHPagedAttributedString::thawFromPath(page->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("Body.as")), nullptr);
    };
    // Both values are thawed before the save, but their text is first asked for after it. If it is
    // loaded that late, it has to come from a path the save did not touch.
    const auto a = textOf(pages.value(QStringLiteral("01-a")));
    const auto b = textOf(pages.value(QStringLiteral("02-b")));
    ASSERT_TRUE(a && b);

    // Page a is removed; b moves up and is saved from the path it was read from.
    auto renumbered = FHVavaruvo::vavaruvoWithType(kType);
    renumbered->setSubsandwiches({{QStringLiteral("01-b"), pages.value(QStringLiteral("02-b"))}}, 0);
    ASSERT_TRUE(renumbered->freezeToPath(package, true, &error)) << error.toString().toStdString();
    // Page a is no longer in the package at all, yet its text is still available from the copy in
    // the cache. A path into the package would have found nothing there, and for b the same kind
    // of path would have vanished with the folder "02-b".
    EXPECT_EQ(a->object().value<platform::AttributedString>().string(), QStringLiteral("text of a"));
    EXPECT_EQ(b->object().value<platform::AttributedString>().string(), QStringLiteral("text of b"));

    // And the next save still stores what b holds.
    ASSERT_TRUE(renumbered->freezeToPath(package, true, &error)) << error.toString().toStdString();
    const FHVavaruvoPtr reopened = FHVavaruvo::thawFromPath(package, nullptr);
    ASSERT_TRUE(reopened);
    const auto stored = textOf(reopened->vavaruvoFillingForVersion(0)->subsandwiches().value(QStringLiteral("01-b")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->object().value<platform::AttributedString>().string(), QStringLiteral("text of b"));
}

TEST_F(Vavaruvo, StaleCacheCopiesAreRemadeAndUnstampedFilesGetAUUID)
{
    const QString package = dir.file(QStringLiteral("Doc"));
    platform::Error error;
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));
    const QString stored = package + QStringLiteral("/A.txt");
    const QString cached = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("A.txt"));

    // A copy with another date (as a copy from another volume could be) is stale.
    QFile::remove(cached);
    // The entry was removed first because it is a hard link of the stored file: writing into it
    // would have changed the document as well. Name and UUID folder now fit, and the date set
    // below is what gives the copy away as stale.
    ASSERT_TRUE(qmtest::writeFile(cached, "stale"));
    const struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(cached).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
    const FHVavaruvoFileMap files = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    EXPECT_EQ(files.value(QStringLiteral("A.txt")), cached);
    EXPECT_EQ(qmtest::readFile(cached), QByteArray("A 1"));
    // The stale copy was replaced by a link of the stored file under the same path, so paths
    // handed out earlier lead to the right content again.
    EXPECT_EQ(statOf(cached).st_ino, statOf(stored).st_ino);

    // A stored file without the attribute gets one in place, then is cached by it.
    ASSERT_FALSE(platform::xattr::remove(stored, kAttr));
    // Reading a package can write to it: the stored file itself receives the new attribute. The
    // cache path is then expected under the value found on the file, which shows that the same
    // UUID was used for both.
    const FHVavaruvoFileMap restamped = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    const std::optional<QByteArray> uuid = uuidAttribute(stored);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(restamped.value(QStringLiteral("A.txt")),
              FHVavaruvo::loadingCachePath() + QLatin1Char('/') + FHUUID::withData(*uuid)->UUIDString() + QStringLiteral("/A.txt"));

    // A value of another length counts as none.
    ASSERT_FALSE(platform::xattr::set(stored, kAttr, "short"));
    // "short" has five bytes, and an identifier is made from exactly 16. The value is replaced by
    // a new one and not extended or kept.
    FHVavaruvo::thawFromPath(package, nullptr);
    EXPECT_EQ(uuidAttribute(stored)->size(), 16);
}

TEST_F(Vavaruvo, ACacheCopyOnAnotherVolumeKeepsTheDateAndIsReused)
{
    const QString shm = QStringLiteral("/dev/shm");
    struct stat shmStat, diskStat;
    // Different device numbers mean different volumes, between which hard links cannot be made.
    // Without such a second volume a cache entry would be a link again and the copying would not
    // be tested.
    if (::stat(QFile::encodeName(shm).constData(), &shmStat) < 0 || ::stat(QFile::encodeName(dir.path()).constData(), &diskStat) < 0
        || shmStat.st_dev == diskStat.st_dev)
        GTEST_SKIP() << "no second volume";
    const QString package = dir.file(QStringLiteral("Doc"));
    platform::Error error;
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));

    QTemporaryDir cacheHome(shm + QStringLiteral("/qm-cache-XXXXXX"));
    ASSERT_TRUE(cacheHome.isValid());
    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    // The cache location follows this variable, so the two reads below use a cache in /dev/shm
    // while the package stays on disk. The old value is put back before the checks, whose results
    // no longer depend on it.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    const FHVavaruvoFileMap first = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    const QString copy = first.value(QStringLiteral("A.txt"));
    const struct stat copied = statOf(copy);
    const FHVavaruvoFileMap second = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    qputenv("XDG_CACHE_HOME", previous);

    EXPECT_TRUE(copy.startsWith(cacheHome.path() + QStringLiteral("/Quillmere/VavaruvoLoadingCache/"))) << copy.toStdString();
    EXPECT_NE(copied.st_ino, statOf(package + QStringLiteral("/A.txt")).st_ino);
    // The date decides whether a cache entry is current. The copy has to carry that of the stored
    // file down to the nanosecond, or the next open would take it for stale and copy again.
    EXPECT_EQ(copied.st_mtim.tv_sec, statOf(package + QStringLiteral("/A.txt")).st_mtim.tv_sec);
    EXPECT_EQ(copied.st_mtim.tv_nsec, statOf(package + QStringLiteral("/A.txt")).st_mtim.tv_nsec);
    EXPECT_EQ(second, first);
    EXPECT_EQ(statOf(copy).st_ino, copied.st_ino);  // not copied again
    EXPECT_EQ(qmtest::readFile(copy), QByteArray("A 1"));
}

TEST_F(Vavaruvo, WithoutUserAttributesFilesAreStillStoredAndCached)
{
    // From here on, writing the UUID attribute fails with the error of a volume that does not
    // support it. Both the save and the later reads are affected, until TearDown resets it.
    FHVavaruvoTesting::setUUIDAttributeWriteFailure(EOPNOTSUPP);
    platform::LogCapture capture;
    const QString package = dir.file(QStringLiteral("NoXattr"));
    platform::Error error;
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: couldn't set extended attributes properly on ")));
    EXPECT_EQ(readIndex(package).value(QStringLiteral("VavaruvoFillings")).toList().value(0).toMap().value(QStringLiteral("Files")).toStringList().size(), 3);
    const QString stored = package + QStringLiteral("/A.txt");
    EXPECT_FALSE(uuidAttribute(stored));

    capture.clear();
    const FHVavaruvoFileMap first = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: Couldn't retroactively set UUID extended attribute on sandwich file path %1, "
                                                "using in-place (error=").arg(stored)));
    const QString served = first.value(QStringLiteral("A.txt"));
    EXPECT_TRUE(served.startsWith(FHVavaruvo::loadingCachePath() + QLatin1Char('/'))) << served.toStdString();
    // Even without a UUID the file is not served from inside the package: the path lies in the
    // cache and is a link of the stored file.
    EXPECT_EQ(statOf(served).st_ino, statOf(stored).st_ino);
    // A second read arrives at the same paths, although there is no stored UUID by which they
    // could be found.
    EXPECT_EQ(FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files(), first);

    // After a save, the served copies still hold what was read, not the new package's entries.
    FHVavaruvoPtr other = samplePage(QStringLiteral("2"));
    ASSERT_TRUE(other->freezeToPath(package, true, &error));
    EXPECT_EQ(qmtest::readFile(served), QByteArray("A 1"));
    const FHVavaruvoFileMap after = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files();
    // The saved file is a new one and needs a cache path of its own. Had the old path been reused,
    // a sandwich opened before the save would have found its content changed from "A 1" to "A 2".
    EXPECT_NE(after.value(QStringLiteral("A.txt")), served);
    EXPECT_EQ(qmtest::readFile(after.value(QStringLiteral("A.txt"))), QByteArray("A 2"));
}

TEST_F(Vavaruvo, CopyDuplicatingFilesOwnsItsDuplicates)
{
    FHVavaruvoPtr page = samplePage();
    FHVavaruvoPtr copy = page->copyDuplicatingFiles();
    ASSERT_EQ(copy->nextVersionNumber(), 1);
    EXPECT_EQ(copy->type(), kType);
    EXPECT_EQ(copy->creator(), QStringLiteral("Quillmere"));
    const FHVavaruvoFillingPtr original = page->vavaruvoFillingForVersion(0);
    FHVavaruvoFillingPtr duplicate = copy->vavaruvoFillingForVersion(0);
    EXPECT_TRUE(duplicate->deleteFilesOnDisposal());
    // Nested sandwiches are shared and not copied: both maps hold the same pointer, so a change to
    // the plug-in shows in the page and in its copy.
    EXPECT_EQ(duplicate->subsandwiches().value(QStringLiteral("plugin")), original->subsandwiches().value(QStringLiteral("plugin")));
    EXPECT_EQ(duplicate->dictionary(), original->dictionary());
    const FHVavaruvoFileMap files = duplicate->files();
    ASSERT_EQ(files.size(), 3);
    const QString folder = QFileInfo(files.first()).path();
    EXPECT_EQ(QFileInfo(folder).path(), TemporaryFilenames::applicationTemporaryDirectoryRootPath());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("FHKitTests-")));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_EQ(qmtest::readFile(it.value()), qmtest::readFile(original->files().value(it.key())));

    platform::LogCapture capture;
    original->setFiles({{QStringLiteral("gone"), dir.file(QStringLiteral("gone"))}});
    // A file that cannot be duplicated is logged and left out, and the copy is still made. This
    // differs from a save, where the same missing file makes the whole write fail.
    EXPECT_TRUE(original->copyDuplicatingFiles()->files().isEmpty());
    EXPECT_TRUE(capture.contains(QStringLiteral("-[FHVavaruvoFilling copyDuplicatingFiles: couldn't duplicate file from %1 to ")
                                     .arg(dir.file(QStringLiteral("gone")))));

    // The files belong to the filling and not to the sandwich. duplicate still points to that
    // filling, so they stay until that last reference is dropped below.
    copy.reset();
    EXPECT_TRUE(exists(files.first()));  // still held here
    duplicate.reset();
    for (const QString &path : files)
        EXPECT_FALSE(exists(path));
    // Disposal takes away the files the filling owns, but neither the folder that held them nor
    // the sources they were made from.
    EXPECT_TRUE(exists(folder));
    EXPECT_TRUE(exists(dir.file(QStringLiteral("src/A-1"))));
}

TEST_F(Vavaruvo, PruningRemovesOnlyOldUnlinkedCacheFolders)
{
    const QString package = dir.file(QStringLiteral("Pruned"));
    platform::Error error;
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));
    const QString served = FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("A.txt"));
    const QString root = FHVavaruvo::loadingCachePath();
    // Three folders are added beside the one that serves A.txt. orphan will be old and holds a
    // file with no other name, recent holds the same but stays young, and linked will be old while
    // its file is also in the package. Only orphan meets both conditions for removal, age and no
    // link from outside.
    const QString orphan = root + QLatin1Char('/') + FHUUID().UUIDString();
    const QString recent = root + QLatin1Char('/') + FHUUID().UUIDString();
    // Earlier versions cached a file anew under each UUID a save gave it.
    const QString linked = root + QLatin1Char('/') + FHUUID().UUIDString() + QStringLiteral("/A.txt");
    QDir().mkpath(orphan);
    QDir().mkpath(recent);
    QDir().mkpath(QFileInfo(linked).path());
    ASSERT_TRUE(qmtest::writeFile(orphan + QStringLiteral("/f"), "x"));
    ASSERT_TRUE(qmtest::writeFile(recent + QStringLiteral("/f"), "x"));
    ASSERT_EQ(::link(QFile::encodeName(package + QStringLiteral("/A.txt")).constData(), QFile::encodeName(linked).constData()), 0);
    // UTIME_OMIT leaves the access time alone, and the modification time goes back 31 days, 31 *
    // 86400 = 2678400 seconds. It is the folder's own date that is set, and after the files were
    // put in, because adding an entry renews it.
    const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 31 * 86400, 0}};
    for (const QString &folder : {orphan, QFileInfo(served).path(), QFileInfo(linked).path()})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), old, 0), 0);

    // At least one and not exactly one: the cache is shared, and folders left from elsewhere may
    // come due in the same call.
    EXPECT_GE(FHVavaruvo::pruneLoadingCache(), 1);
    EXPECT_FALSE(exists(orphan));
    EXPECT_TRUE(exists(recent));
    EXPECT_TRUE(exists(served));  // the document still links them
    EXPECT_TRUE(exists(linked));

    // Serving a cached file keeps its folder young.
    EXPECT_EQ(FHVavaruvo::thawFromPath(package, nullptr)->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("A.txt")), served);
    // The folder is made old once more, so that the next read has to renew its date itself.
    // Without that, the check below would find it 31 days old, far outside the hour it allows.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(QFileInfo(served).path()).constData(), old, 0), 0);
    FHVavaruvo::thawFromPath(package, nullptr);
    EXPECT_GT(statOf(QFileInfo(served).path()).st_mtim.tv_sec, ::time(nullptr) - 3600);
}

// Earlier versions linked cache entries to the document's files, and every save
// stamped the same file anew, so the next open cached it under a second folder: the
// cache may hold two links of one file. Once the document is gone, both go.
TEST_F(Vavaruvo, PruningRemovesFilesLinkedOnlyFromTheCache)
{
    const QString package = dir.file(QStringLiteral("Gone"));
    platform::Error error;
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));
    const QString root = FHVavaruvo::loadingCachePath();
    const QString firstCopy = root + QLatin1Char('/') + FHUUID().UUIDString() + QStringLiteral("/A.txt");
    const QString secondCopy = root + QLatin1Char('/') + FHUUID().UUIDString() + QStringLiteral("/A.txt");
    // No read has cached this package, so after the loop the stored A.txt has three names: one in
    // the document and one in each of these two folders.
    for (const QString &copy : {firstCopy, secondCopy}) {
        QDir().mkpath(QFileInfo(copy).path());
        ASSERT_EQ(::link(QFile::encodeName(package + QStringLiteral("/A.txt")).constData(), QFile::encodeName(copy).constData()), 0);
    }

    const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 31 * 86400, 0}};
    // ASSERT_EQ returns without a value, so the lambda has to return void, and a failure leaves
    // the lambda and not the test. It is called again before the second pruning so that both
    // folders are old at that moment, whatever the first one did to their dates.
    const auto age = [&] {
        for (const QString &copy : {firstCopy, secondCopy})
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(QFileInfo(copy).path()).constData(), old, 0), 0);
    };

    // While the document links the file, its folders stay however old they are.
    age();
    FHVavaruvo::pruneLoadingCache();
    EXPECT_TRUE(exists(firstCopy));
    EXPECT_TRUE(exists(secondCopy));

    // The document is deleted (and the sources it was made from): nothing else needs them.
    ASSERT_FALSE(platform::removeItem(package));
    ASSERT_FALSE(platform::removeItem(dir.file(QStringLiteral("src"))));
    age();
    // With the document gone the link count is still 2, because each folder holds one name of the
    // file. A test for a count of 1 would keep both folders forever, so the links found within the
    // cache have to be set against the count.
    EXPECT_GE(FHVavaruvo::pruneLoadingCache(), 2);
    EXPECT_FALSE(exists(QFileInfo(firstCopy).path()));
    EXPECT_FALSE(exists(QFileInfo(secondCopy).path()));
}

// ---- what a read leaves out is reported --------------------------------------

TEST_F(Vavaruvo, WhatAReadLeavesOutIsListedAndAnEmptyTypeIsAType)
{
    // One index with sound entries and several kinds of bad ones: a missing name, a name leading
    // out of the package, a number, a FIFO, an unreadable nested package, and a Creator,
    // Dictionary and Files of the wrong type. The second map has no usable files but still counts
    // as version 1, and its problem is reported under that number.
    const QString package = dir.file(QStringLiteral("Partial"));
    ASSERT_TRUE(writeIndex(package, {{QStringLiteral("Type"), kType},
                                     {QStringLiteral("Creator"), 7},
                                     {QStringLiteral("VavaruvoFillings"),
                                      QVariantList{QVariantMap{{QStringLiteral("Files"), QVariantList{QStringLiteral("there"), QStringLiteral("gone"),
                                                                                                      QStringLiteral("../up"), 7, QStringLiteral("pipe")}},
                                                               {QStringLiteral("Subsandwiches"),
                                                                QVariantList{QStringLiteral("blank"), QStringLiteral("broken"), QStringLiteral("nosub")}},
                                                               {QStringLiteral("Dictionary"), QStringLiteral("junk")}},
                                                   QVariantMap{{QStringLiteral("Files"), QStringLiteral("junk")}}}}}));
    ASSERT_TRUE(qmtest::writeFile(package + QStringLiteral("/there"), "here"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(package + QStringLiteral("/pipe")).constData(), 0600), 0);
    // "" is a type: only a missing one is an error.
    ASSERT_TRUE(writeIndex(package + QStringLiteral("/blank"), {{QStringLiteral("Type"), QStringLiteral("")},
                                                                 {QStringLiteral("VavaruvoFillings"), QVariantList{fillingEntry({})}}}));
    QDir().mkpath(package + QStringLiteral("/broken"));
    ASSERT_TRUE(qmtest::writeFile(package + QStringLiteral("/broken/Contents.plist"), "garbage"));

    platform::Error error;
    // Filled beforehand with an entry of no meaning. It must be gone from the names checked below,
    // which shows that a read replaces the caller's list and does not add to it.
    FHVavaruvoSkippedEntries skipped{{QStringLiteral("stale"), QString()}};
    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error, &skipped);
    ASSERT_TRUE(read) << error.toString().toStdString();
    EXPECT_EQ(read->creator(), std::nullopt);
    const FHVavaruvoFillingPtr filling = read->vavaruvoFillingForVersion(0);
    EXPECT_EQ(filling->files().keys(), QStringList{QStringLiteral("there")});
    EXPECT_EQ(filling->subsandwiches().keys(), QStringList{QStringLiteral("blank")});
    const FHVavaruvoPtr blank = filling->subsandwiches().value(QStringLiteral("blank"));
    EXPECT_EQ(blank->type(), QString());
    // A null QString compares equal to an empty one, so the line above would also pass for a
    // missing type. This check tells the two apart, and the save further down depends on the
    // difference, since it refuses a sandwich without a type.
    EXPECT_FALSE(blank->type().isNull());

    // The map makes the check independent of the order of the reports, but it keeps one reason per
    // path. Contents.plist has three, so those are gathered in a list of their own below.
    QMap<QString, QString> reasons;
    for (const FHVavaruvoSkippedEntry &entry : std::as_const(skipped))
        reasons.insert(entry.path, entry.reason);
    // The keys come out sorted: the dots, the digit, the capital, then the small letters. The
    // number in the list of files is reported under its text, "7".
    EXPECT_EQ(reasons.keys(), (QStringList{QStringLiteral("../up"), QStringLiteral("7"), QStringLiteral("Contents.plist"),
                                           QStringLiteral("broken"), QStringLiteral("gone"), QStringLiteral("nosub"),
                                           QStringLiteral("pipe")}));
    EXPECT_EQ(reasons.value(QStringLiteral("gone")), QStringLiteral("No such file or directory"));
    EXPECT_EQ(reasons.value(QStringLiteral("pipe")), QStringLiteral("it is not a regular file or folder"));
    EXPECT_TRUE(reasons.value(QStringLiteral("broken")).contains(package + QStringLiteral("/broken/Contents.plist is not a property list")));
    QStringList indexProblems;
    for (const FHVavaruvoSkippedEntry &entry : std::as_const(skipped))
        if (entry.path == QLatin1String("Contents.plist"))
            indexProblems.append(entry.reason);
    EXPECT_EQ(indexProblems, (QStringList{QStringLiteral("\"Creator\" is not a string"),
                                          QStringLiteral("\"Dictionary\" of version 0 is not a dictionary"),
                                          QStringLiteral("\"Files\" of version 1 is not an array")}));

    // The sandwich of type "" is written back as it was read.
    const QString saved = dir.file(QStringLiteral("Saved"));
    ASSERT_TRUE(read->freezeToPath(saved, true, &error)) << error.toString().toStdString();
    EXPECT_EQ(readIndex(saved + QStringLiteral("/blank")).value(QStringLiteral("Type")), QVariant(QStringLiteral("")));
    FHVavaruvoSkippedEntries again;
    ASSERT_TRUE(FHVavaruvo::thawFromPath(saved, &error, &again));
    // The entries that could not be read were not taken into the sandwich, so the package written
    // from it has no gaps to report.
    EXPECT_TRUE(again.isEmpty());

    // A failed read lists nothing.
    EXPECT_FALSE(FHVavaruvo::thawFromPath(package + QStringLiteral("/broken"), &error, &again));
    EXPECT_TRUE(again.isEmpty());
}

// A name belongs to one entry; the index of a damaged or hand-made package may list
// it again (as a file and a subsandwich, in two versions, twice in one list). Every
// save of what was read would then fail, and a subsandwich listed twice at every
// level would be read a number of times exponential in the depth.
TEST_F(Vavaruvo, ANameListedAgainIsReadOnceAndReported)
{
    const QString package = dir.file(QStringLiteral("Twice"));
    // "both" is a folder with an index of its own, so it could serve as a stored folder or as a
    // subsandwich. Nothing about the entry decides between the two; the order of the listings has
    // to.
    QDir().mkpath(package + QStringLiteral("/both"));
    ASSERT_TRUE(writeIndex(package + QStringLiteral("/both"), indexWith({fillingEntry({})})));
    ASSERT_TRUE(qmtest::writeFile(package + QStringLiteral("/f"), "f"));
    // "f" is listed twice in version 0 and once in version 1, that is 2 more times than needed;
    // "both" is listed as a file and as a subsandwich, 1 more time. These are the numbers in the
    // reports below.
    ASSERT_TRUE(writeIndex(package, indexWith({fillingEntry({QStringLiteral("f"), QStringLiteral("both"), QStringLiteral("f")},
                                                            {QStringLiteral("both")}),
                                               fillingEntry({QStringLiteral("f")})})));
    platform::LogCapture capture;
    FHVavaruvoSkippedEntries skipped;
    platform::Error error;
    FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error, &skipped);
    ASSERT_TRUE(read);
    // The first listing wins: "both" is the stored folder, not the subsandwich.
    EXPECT_EQ(read->vavaruvoFillingForVersion(0)->files().keys(), (QStringList{QStringLiteral("both"), QStringLiteral("f")}));
    EXPECT_TRUE(read->vavaruvoFillingForVersion(0)->subsandwiches().isEmpty());
    // Version 1 loses its one file but stays as an empty version, so the numbering of versions
    // does not shift.
    EXPECT_TRUE(read->vavaruvoFillingForVersion(1)->files().isEmpty());
    EXPECT_EQ(skipped, (FHVavaruvoSkippedEntries{
                           {QStringLiteral("both"), QStringLiteral("it is listed 1 more times; only its first listing is read")},
                           {QStringLiteral("f"), QStringLiteral("it is listed 2 more times; only its first listing is read")}}));
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: `f' is listed 2 more times in sandwich at %1; only its first listing is read").arg(package)));
    // Two versions holding "f" would make this save fail. Now that the name is held once it
    // succeeds, and the index it writes has no repeats left.
    ASSERT_TRUE(read->freezeToPath(package, true, &error)) << error.toString().toStdString();
    ASSERT_TRUE(FHVavaruvo::thawFromPath(package, &error, &skipped));
    EXPECT_TRUE(skipped.isEmpty());

    // Thirty levels, each listing its one subsandwich twice.
    const QString deep = dir.file(QStringLiteral("Deep"));
    QString path = deep;
    // Following both listings at each level would read the innermost package 2^30 times, more than
    // a thousand million. Read once per name, there are 31 packages and one report for each of the
    // 30 that list "d" twice.
    for (int level = 0; level < 30; ++level) {
        ASSERT_TRUE(writeIndex(path, indexWith({fillingEntry({}, {QStringLiteral("d"), QStringLiteral("d")})})));
        path += QStringLiteral("/d");
    }
    ASSERT_TRUE(writeIndex(path, indexWith({})));
    read = FHVavaruvo::thawFromPath(deep, &error, &skipped);
    ASSERT_TRUE(read);
    EXPECT_EQ(skipped.size(), 30);
    // The repeats of a nested package are reported before those of the package around it. The
    // first path therefore has thirty parts, d/d/ and so on, and the last is the "d" of the top
    // package.
    EXPECT_EQ(skipped.first().path, QStringList(30, QStringLiteral("d")).join(QLatin1Char('/')));
    EXPECT_EQ(skipped.last().path, QStringLiteral("d"));
}

// Siblings are read side by side: what each leaves out is still reported in the
// order a reading from the top meets it (a sibling's own gaps before the next
// sibling's, a subsandwich that cannot be read right after its own), and each
// serves its own file, whatever thread read it.
TEST_F(Vavaruvo, SiblingsReadSideBySideReportInReadingOrder)
{
    const QString top = dir.file(QStringLiteral("Siblings"));
    QStringList names;
    FHVavaruvoSkippedEntries expected;
    // With 64 siblings there is enough work for several threads to be busy at once. The number is
    // padded to two digits, s00 to s63, so that sorting by name gives the order of the numbers.
    for (int i = 0; i < 64; ++i) {
        const QString name = QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0'));
        names.append(name);
        const QString package = top + QLatin1Char('/') + name;
        QDir().mkpath(package + QStringLiteral("/inner"));
        ASSERT_TRUE(qmtest::writeFile(package + QStringLiteral("/own"), name.toUtf8()));
        ASSERT_TRUE(writeIndex(package, indexWith({fillingEntry({QStringLiteral("own"), QStringLiteral("gone")},
                                                                {QStringLiteral("inner")})})));
        expected.append({name + QStringLiteral("/gone"), QStringLiteral("No such file or directory")});
        // Every third inner package has a broken index.
        if (i % 3 == 0) {
            ASSERT_TRUE(qmtest::writeFile(package + QStringLiteral("/inner/Contents.plist"), "garbage"));
            // An empty reason is a mark for the comparison below: the real text names the index
            // file, so there a part of it is looked for instead of the whole.
            expected.append({name + QStringLiteral("/inner"), QString()});
        } else {
            ASSERT_TRUE(writeIndex(package + QStringLiteral("/inner"), indexWith({fillingEntry({QStringLiteral("lost")})})));
            expected.append({name + QStringLiteral("/inner/lost"), QStringLiteral("No such file or directory")});
        }
    }
    ASSERT_TRUE(writeIndex(top, indexWith({fillingEntry({}, names)})));

    platform::Error error;
    FHVavaruvoSkippedEntries skipped;
    const FHVavaruvoPtr read = FHVavaruvo::thawFromPath(top, &error, &skipped);
    ASSERT_TRUE(read) << error.toString().toStdString();
    ASSERT_EQ(skipped.size(), expected.size());
    // Compared by position and not as a set, because the order is what reading in parallel could
    // upset. For s00 it is "s00/gone" then "s00/inner", for s01 "s01/gone" then "s01/inner/lost".
    for (qsizetype i = 0; i < skipped.size(); ++i) {
        EXPECT_EQ(skipped[i].path, expected[i].path) << i;
        if (expected[i].reason.isEmpty())
            EXPECT_TRUE(skipped[i].reason.contains(QStringLiteral("is not a property list"))) << skipped[i].reason.toStdString();
        else
            EXPECT_EQ(skipped[i].reason, expected[i].reason) << i;
    }
    const FHVavaruvoSubsandwichMap siblings = read->vavaruvoFillingForVersion(0)->subsandwiches();
    ASSERT_EQ(siblings.keys(), names);
    for (const QString &name : std::as_const(names)) {
        const FHVavaruvoFillingPtr filling = siblings.value(name)->vavaruvoFillingForVersion(0);
        EXPECT_EQ(qmtest::readFile(filling->files().value(QStringLiteral("own"))), name.toUtf8());
        // mid(1) drops the letter and toInt reads base 10: s07 gives 7, 7 % 3 is 1, so its inner
        // package was readable and is present; s09 gives 0 and has none.
        EXPECT_EQ(filling->subsandwiches().contains(QStringLiteral("inner")), name.mid(1).toInt() % 3 != 0) << name.toStdString();
    }
}

// Each index is small (one name, listed again and again, is stored once in a binary
// list); together they list more than one read may.
TEST_F(Vavaruvo, AReadIsBoundedInWhatItListsAltogether)
{
    const QString top = dir.file(QStringLiteral("Top"));
    const QStringList parts{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    ASSERT_TRUE(writeIndex(top, indexWith({fillingEntry({}, parts)})));
    // A third of the limit plus one: a single part stays below the limit, and three together pass
    // it whatever the division rounds off. Were the limit 9, a part would list 4 names and the
    // three 12.
    const QVariantList names(FHVavaruvo::kMaximumEntriesPerRead / 3 + 1, QStringLiteral("x"));
    for (const QString &part : parts) {
        const QString package = top + QLatin1Char('/') + part;
        QDir().mkpath(package);
        ASSERT_TRUE(qmtest::writeFile(package + QStringLiteral("/x"), "x"));
        ASSERT_FALSE(platform::plist::writeFile(package + QStringLiteral("/Contents.plist"),
                                                indexWith({QVariantMap{{QStringLiteral("Files"), names}}}), platform::plist::Format::Binary));
        // Keeps the index of a part below 4 MiB, so that the refusal further down comes from the
        // sum of the listings and not from the size of a file.
        ASSERT_LT(QFileInfo(package + QStringLiteral("/Contents.plist")).size(), 4 << 20);
    }
    platform::Error error;
    FHVavaruvoSkippedEntries skipped;
    ASSERT_TRUE(FHVavaruvo::thawFromPath(top + QStringLiteral("/a"), &error, &skipped)) << error.toString().toStdString();
    // Part a alone can be read, and its many repeats of "x" are summed up in a single report.
    EXPECT_EQ(skipped.size(), 1);
    EXPECT_EQ(FHVavaruvo::thawFromPath(top, &error, &skipped), nullptr);
    EXPECT_EQ(error.description, QStringLiteral("Couldn't read the sandwich at %1: its indexes list more than %2 fillings, files and subsandwiches")
                                     .arg(top).arg(FHVavaruvo::kMaximumEntriesPerRead));
    // The list still held the report of the read before; a read that fails has to clear it.
    EXPECT_TRUE(skipped.isEmpty());
}

// Symbolic links inside a stored folder are neither stored nor served: a document
// from elsewhere could otherwise carry a link to any file of the user's into the
// loading cache, the next save and every later copy.
TEST_F(Vavaruvo, SymbolicLinksInsideStoredFoldersAreLeftOutAndReported)
{
    const QString secret = dir.file(QStringLiteral("secret"));
    ASSERT_TRUE(qmtest::writeFile(secret, "private"));
    // Plants two kinds of link, one to an existing file outside the folder and one whose target
    // does not exist. index.html is a regular file beside them and has to survive in the copies.
    const auto plantLinks = [&](const QString &folder) {
        QDir().mkpath(folder + QStringLiteral("/images"));
        EXPECT_TRUE(qmtest::writeFile(folder + QStringLiteral("/index.html"), "<p>x</p>"));
        EXPECT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(folder + QStringLiteral("/images/a.png")).constData()), 0);
        EXPECT_EQ(::symlink("nowhere", QFile::encodeName(folder + QStringLiteral("/dangling")).constData()), 0);
    };
    // Collects the links below root. QDir::System is needed for the dangling one, which Qt counts
    // among the system entries and would otherwise leave out of the listing.
    const auto linksIn = [](const QString &root) {
        QStringList links;
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QFileInfo(it.next()).isSymLink())
                links.append(it.filePath());
        return links;
    };

    // A package made elsewhere holds them.
    const QString package = dir.file(QStringLiteral("Foreign"));
    plantLinks(package + QStringLiteral("/Body.htmld"));
    ASSERT_TRUE(writeIndex(package, indexWith({fillingEntry({QStringLiteral("Body.htmld")})})));
    for (int open = 0; open < 2; ++open) {  // the second is served from the cache
        SCOPED_TRACE(open);
        platform::LogCapture capture;
        FHVavaruvoSkippedEntries skipped;
        platform::Error error;
        FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error, &skipped);
        ASSERT_TRUE(read);
        // The same two reports are expected from both opens. The cached folder holds no links, so
        // the second open cannot learn about them from what it serves.
        EXPECT_EQ(skipped, (FHVavaruvoSkippedEntries{
                               {QStringLiteral("Body.htmld/dangling"), QStringLiteral("it is a symbolic link, which is not followed")},
                               {QStringLiteral("Body.htmld/images/a.png"), QStringLiteral("it is a symbolic link, which is not followed")}}));
        EXPECT_TRUE(capture.contains(QStringLiteral("warning: \"%1/Body.htmld/dangling\" is a symbolic link, which is not followed; left out").arg(package)));
        const QString served = read->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("Body.htmld"));
        EXPECT_TRUE(served.startsWith(FHVavaruvo::loadingCachePath()));
        EXPECT_TRUE(exists(served + QStringLiteral("/index.html")));
        EXPECT_TRUE(linksIn(served).isEmpty());
        const QString saved = dir.file(QStringLiteral("Saved%1").arg(open));
        ASSERT_TRUE(read->freezeToPath(saved, true, &error)) << error.toString().toStdString();
        EXPECT_TRUE(linksIn(saved).isEmpty());
    }

    // A folder given to a sandwich, and a filling's duplicates, leave them out too.
    const QString source = dir.file(QStringLiteral("src/Made.htmld"));
    plantLinks(source);
    auto page = FHVavaruvo::vavaruvoWithType(kType);
    page->setFiles({{QStringLiteral("Made.htmld"), source}}, 0);
    platform::LogCapture capture;
    platform::Error error;
    // A link in a stored folder is logged and left out while the save succeeds. A FIFO in such a
    // folder, by contrast, makes the save fail.
    ASSERT_TRUE(page->freezeToPath(dir.file(QStringLiteral("Made")), true, &error)) << error.toString().toStdString();
    EXPECT_TRUE(linksIn(dir.file(QStringLiteral("Made"))).isEmpty());
    EXPECT_TRUE(exists(dir.file(QStringLiteral("Made/Made.htmld/index.html"))));
    EXPECT_TRUE(capture.contains(QStringLiteral("warning: \"%1/images/a.png\" is a symbolic link, which is not followed; left out").arg(source)));
    const FHVavaruvoPtr duplicate = page->copyDuplicatingFiles();
    EXPECT_TRUE(linksIn(duplicate->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("Made.htmld"))).isEmpty());
}

// ---- a save killed at any moment -------------------------------------------

// A killed save leaves its working folder beside the document. The next save of
// that document removes such folders, unless a save still running holds them.
TEST_F(Vavaruvo, ASaveRemovesTheWorkingFoldersOfKilledSaves)
{
    const QString package = dir.file(QStringLiteral("Doc"));
    platform::Error error;
    ASSERT_TRUE(samplePage()->freezeToPath(package, true, &error));
    // Makes a half-written tree, as a save killed midway would leave it, under the given name
    // beside the document.
    const auto plant = [&](const QString &name) {
        const QString path = dir.file(name);
        QDir().mkpath(path + QStringLiteral("/plugin"));
        EXPECT_TRUE(qmtest::writeFile(path + QStringLiteral("/plugin/archive.as"), "half"));
        return path;
    };
    // What goes is a folder named like the document, followed by ".save-in-progress." and exactly
    // six letters or digits.
    const QStringList stale{plant(QStringLiteral("Doc.save-in-progress.a1B2c3")), plant(QStringLiteral("Doc.save-in-progress.ZZZZZZ"))};
    // Near misses that must stay: five and seven characters instead of six, a dash among them,
    // documents whose names are longer or shorter by a character, and an ".old." folder. The
    // regular file made next has a fitting name but is no folder.
    const QStringList kept{plant(QStringLiteral("Doc.save-in-progress.a1B2c")), plant(QStringLiteral("Doc.save-in-progress.a1B2c3d")),
                           plant(QStringLiteral("Doc.save-in-progress.a1-2c3")), plant(QStringLiteral("Doc2.save-in-progress.a1B2c3")),
                           plant(QStringLiteral("Do.save-in-progress.a1B2c3")), plant(QStringLiteral("Doc.old.a1B2c3"))};
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("Doc.save-in-progress.file00")), "a file"));
    // A save in progress in another process holds its folder locked.
    const QString running = plant(QStringLiteral("Doc.save-in-progress.RUNNIN"));
    const int lock = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // A flock belongs to the open file and not to the process. An attempt by the save below, which
    // opens the folder anew, therefore conflicts with this one although both run in one process,
    // and the test can play the part of another program.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    ASSERT_TRUE(samplePage(QStringLiteral("2"))->freezeToPath(package, true, &error)) << error.toString().toStdString();
    // The waiting comes before the lock is released: closing the descriptor while folders are
    // still being removed on other threads could let the running one pass for a leftover.
    platform::DirectorySwap::waitForRemovals();
    ::close(lock);
    for (const QString &path : stale)
        EXPECT_FALSE(exists(path)) << path.toStdString();
    for (const QString &path : kept + QStringList{running, dir.file(QStringLiteral("Doc.save-in-progress.file00"))})
        EXPECT_TRUE(exists(path)) << path.toStdString();
    EXPECT_EQ(qmtest::readFile(package + QStringLiteral("/A.txt")), QByteArray("A 2"));

    // Once that save has gone, its folder is a leftover like the others.
    ASSERT_TRUE(samplePage(QStringLiteral("3"))->freezeToPath(package, true, &error));
    platform::DirectorySwap::waitForRemovals();
    EXPECT_FALSE(exists(running));
}


TEST_F(Vavaruvo, ASaveKilledAtAnyMomentLeavesACompletePackage)
{
    const QString package = dir.file(QStringLiteral("Crash"));
    const QString work = dir.file(QStringLiteral("crash-src"));
    // The saving is done by a separate program, so that SIGKILL can strike at an arbitrary point
    // without ending the test. Started with 1 as its last argument it is expected to finish by
    // itself, with 0 to go on until it is killed.
    const QString child = qmtest::childProgram(QStringLiteral("vavaruvo_saver"));
    ASSERT_TRUE(QFileInfo(child).isExecutable());

    // Reads the package and compares the round in its top dictionary with the text of the 20
    // pages. A save writes one round throughout, so a page from another round would mean a mix of
    // two saves. Returns the round, or -1 with a recorded failure if the package cannot be read.
    const auto check = [&](const char *when) -> qint64 {
        SCOPED_TRACE(when);
        FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, nullptr);
        if (!read) {
            ADD_FAILURE() << "no package";
            return -1;
        }
        const FHVavaruvoFillingPtr filling = read->vavaruvoFillingForVersion(0);
        const qint64 round = filling->dictionary().value(QStringLiteral("Round")).toLongLong();
        const FHVavaruvoSubsandwichMap pages = filling->subsandwiches();
        EXPECT_EQ(pages.size(), 20);
        for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
            const FHVavaruvoFileMap files = it.value()->vavaruvoFillingForVersion(0)->files();
            EXPECT_EQ(qmtest::readFile(files.value(QStringLiteral("text.txt"))),
                      QStringLiteral("round %1 page %2").arg(round).arg(it.key()).toUtf8());
        }
        return round;
    };

    // The first save is complete before any is interrupted.
    QProcess first;
    first.start(child, {package, work, QStringLiteral("1")});
    ASSERT_TRUE(first.waitForFinished(20000));
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    check("first");

    QSet<qint64> rounds;
    int interrupted = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // Names of working folders this saver did not make.
        const QStringList before = saveLeftovers(package);
        // Folders left by earlier rounds are set aside. Counting them would end the wait below at
        // once, before this child had begun to save, and would count rounds as interrupted that
        // were not.
        const auto ownLeftovers = [&] {
            QStringList names = saveLeftovers(package);
            names.removeIf([&](const QString &name) { return before.contains(name); });
            return names;
        };
        QProcess saver;
        saver.start(child, {package, work, QStringLiteral("0")});
        ASSERT_TRUE(saver.waitForStarted());
        // Killed once its saves are under way, at a random moment of one.
        ASSERT_TRUE(qmtest::waitUntil([&] { return !ownLeftovers().isEmpty() || saver.state() != QProcess::Running; }));
        // The wait also ends when the child stops by itself, so its state is checked; a child that
        // had already exited would make this round prove nothing.
        ASSERT_EQ(saver.state(), QProcess::Running) << saver.readAllStandardError().toStdString();
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(0, 60000)));
        ::kill(pid_t(saver.processId()), SIGKILL);
        // Once the child has been waited for, it can no longer change the folder, so the leftovers
        // listed next are final.
        saver.waitForFinished();
        // A save the kill cut short leaves its working folder behind.
        if (!ownLeftovers().isEmpty())
            ++interrupted;
        // Whatever moment the kill hit, the package must read as one whole save, be it the one
        // before or the one just finished.
        rounds.insert(check("after kill"));
    }
    // Else nothing here would have shown what a killed save leaves.
    EXPECT_GT(interrupted, 0);
    // Recorded and not asserted, because the number of different rounds seen depends on timing.
    RecordProperty("distinct_saves_seen", int(rounds.size()));
    RecordProperty("interrupted_saves", interrupted);

    // The next complete save clears what the killed ones left.
    QProcess last;
    last.start(child, {package, work, QStringLiteral("1")});
    ASSERT_TRUE(last.waitForFinished(20000));
    ASSERT_EQ(last.exitCode(), 0) << last.readAllStandardError().toStdString();
    check("last");
    // Narrowed to working folders, since a save does not clear ".old." folders it finds, as the
    // Doc.old case above shows.
    const QStringList working = saveLeftovers(package).filter(QStringLiteral(".save-in-progress."));
    EXPECT_TRUE(working.isEmpty()) << working.join(QLatin1Char(' ')).toStdString();
}

TEST(StoredText, SandwichIndexHoldingTextXmlCannotCarryIsSavedAndReadBackUnchanged)
{
    // U+000B is what a pasted line break often is; U+0000 only binary lists carry.
    const QString pasted = QStringLiteral("Line\vbreak");
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    qmtest::TempDir dir;
    // The text with the vertical tab serves as a value and as a key, because both have to survive;
    // the value with the NUL stands under that key.
    const QVariantMap dictionary{{QStringLiteral("Title"), pasted}, {pasted, withNul}};
    const FHVavaruvoPtr page = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.fernhollow.test.page"));
    ASSERT_TRUE(page->setDictionary(dictionary, 0));
    const QString package = dir.file(QStringLiteral("Page"));
    platform::Error error;
    ASSERT_TRUE(page->freezeToPath(package, true, &error)) << error.description.toStdString();
    ASSERT_TRUE(page->freezeToPath(package, true, &error)) << error.description.toStdString();  // and again

    const QString index = package + QStringLiteral("/Contents.plist");
    // The sandwich still has its default format, XML. The file is binary all the same, because the
    // writer changes the form when the text could not be carried in XML.
    EXPECT_TRUE(qmtest::readFile(index).startsWith("bplist00"));
    qmtest::expectPythonReadsPlist(index, R"({'Type': 'com.fernhollow.test.page', 'VavaruvoFillings': [{'Dictionary': )"
                             R"({'Title': 'Line\x0bbreak', 'Line\x0bbreak': 'a\x00b'}, 'Files': [], 'Subsandwiches': []}]})");
    const FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error);
    ASSERT_TRUE(read) << error.description.toStdString();
    // The comparison is with the original dictionary, so a character dropped or replaced on the
    // way out or back would fail it.
    EXPECT_EQ(read->vavaruvoFillingForVersion(0)->dictionary(), dictionary);
}
