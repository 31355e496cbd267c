/*
 * Tests the lookup that picks a reader by the extension of a path and hands the path to it. The
 * registry is reached through static functions, and the last test leaves its htmld entry in place.
 * A folder whose extension has no reader is tried as a sandwich, a file without one gives an
 * invalid value and no error, and a registered extension wins over what the entry really is.
 */
#include "FHThawFactory.h"

#include "FHPagedObject.h"
#include "FHVavaruvo.h"
#include "Platform/Log.h"
#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(ThawFactory, StartUpRegistry)
{
    const std::pair<const char *, const char *> table[] = {
        {"number", "NSNumber"},  {"bool", "NSNumber"},          {"txt", "NSString"},
        {"data", "NSData"},      {"date", "NSDate"},            {"as", "NSAttributedString"},
        {"nsimage", "NSImage"},  {"plist", "NSPropertyListSerialization"}, {"archive", "FHArchivedObject"},
    };
    for (const auto &[extension, name] : table) {
        const std::optional<FHThawClass> thawClass = FHThawFactory::thawClassForExtension(QLatin1String(extension));
        ASSERT_TRUE(thawClass) << extension;
        EXPECT_EQ(thawClass->name, QLatin1String(name));
    }
    EXPECT_FALSE(FHThawFactory::thawClassForExtension(QString()));
    // Nothing folds the case, so TXT finds no entry although txt has one.
    EXPECT_FALSE(FHThawFactory::thawClassForExtension(QStringLiteral("TXT")));
}

TEST(ThawFactory, PathExtension)
{
    // What counts is the text after the last dot of the last component: "/a/b.tar.gz" gives gz,
    // and the dot in "/a.d/b" belongs to a folder and gives nothing. A trailing slash is ignored,
    // so "/a/b.htmld/" gives htmld, while a trailing dot leaves the extension empty.
    const std::pair<const char *, const char *> table[] = {
        {"/a/b.txt", "txt"}, {"/a/b.tar.gz", "gz"}, {"/a.d/b", ""}, {"/a/b.", ""},
        {"/a/b.htmld/", "htmld"}, {"b.TXT", "TXT"}, {"/a/b", ""},
    };
    for (const auto &[path, extension] : table)
        EXPECT_EQ(FHThawFactory::pathExtension(QLatin1String(path)), QLatin1String(extension)) << path;
}

TEST(ThawFactory, ExtensionsAreComparedExactlyAndUnknownFilesGiveNothing)
{
    qmtest::TempDir dir;
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("x.TXT")), "text"));
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("x.unknown")), "text"));
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("x")), "text"));
    for (const char *name : {"x.TXT", "x.unknown", "x", "missing"}) {
        // A marker value: for a path without a reader the caller's error must stay as it was. An
        // invalid result with an unchanged error thus means "not recognised" and can be told from
        // a read that failed.
        const platform::Error untouched = platform::Error::make(QStringLiteral("untouched"), 1, QString());
        platform::Error error = untouched;
        EXPECT_FALSE(FHThawFactory::thawFromPath(dir.file(QLatin1String(name)), &error).isValid()) << name;
        EXPECT_EQ(error, untouched) << name;
    }
}

TEST(ThawFactory, DirectoriesAreSandwichesUnlessTheirExtensionIsRegistered)
{
    qmtest::TempDir dir;
    FHVavaruvoPtr sandwich = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.example.test"));
    sandwich->setDictionary({{QStringLiteral("Key"), QStringLiteral("Value")}}, 0);
    platform::Error error;
    // The name has no extension, so on reading, the folder falls to the sandwich reader.
    ASSERT_TRUE(sandwich->freezeToPath(dir.file(QStringLiteral("package")), true, &error)) << error.toString().toStdString();
    const QVariant thawed = FHThawFactory::thawFromPath(dir.file(QStringLiteral("package")));
    const FHVavaruvoPtr read = FHFreezingObject<FHVavaruvo>(thawed);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqualToVavaruvo(*sandwich));

    // Named like a string, so read as one, which fails.
    ASSERT_TRUE(QDir().rename(dir.file(QStringLiteral("package")), dir.file(QStringLiteral("package.txt"))));
    error = {};
    EXPECT_FALSE(FHThawFactory::thawFromPath(dir.file(QStringLiteral("package.txt")), &error).isValid());
    // EISDIR shows that the reader for txt was tried on the folder; the sandwich reader would have
    // succeeded, since the content is unchanged since the first read.
    EXPECT_EQ(error.code, EISDIR);

    // A directory that is no sandwich gives nothing.
    ASSERT_TRUE(QDir().mkdir(dir.file(QStringLiteral("empty"))));
    EXPECT_FALSE(FHThawFactory::thawFromPath(dir.file(QStringLiteral("empty"))).isValid());
}

TEST(ThawFactory, ArchiveFileThawsAsArchivedObjectOverThatFile)
{
    qmtest::TempDir dir;
    const QVariantMap value{{QStringLiteral("Text"), QStringLiteral("body")}, {QStringLiteral("Count"), qint64(3)}};
    const QString stored = dir.file(QStringLiteral("stored.archive"));
    {
        // The inner scope drops the original object before the file is read, so the value checked
        // below has to come from disk.
        const auto original = FHArchivedObject::pagedObjectWithObject(value);
        ASSERT_TRUE(original->freezeToPath(stored, false, nullptr));
    }
    {
        const QVariant thawed = FHThawFactory::thawFromPath(stored);
        const auto archived = FHFreezingObject<FHArchivedObject>(thawed);
        ASSERT_TRUE(archived);
        EXPECT_EQ(archived->path(), stored);
        // The thawed object works on the caller's own file, so it must not delete it on disposal.
        // The check after this scope, when the object is gone, shows that the file is still there.
        EXPECT_FALSE(archived->deleteOnDisposal());
        EXPECT_EQ(archived->object(), QVariant(value));
    }
    EXPECT_TRUE(QFile::exists(stored));
}

TEST(ThawFactory, ReplacingARegistrationWarnsAndTheLastWins)
{
    // Builds a reader that ignores the path and returns its own tag, so a thawed value tells which
    // registration was used.
    const auto reader = [](const QString &tag) {
        return FHThawClass{tag, [tag](const QString &, platform::Error *) { return QVariant(tag); },
                           {QStringLiteral("htmld")}};
    };
    qmtest::TempDir dir;
    ASSERT_TRUE(QDir().mkdir(dir.file(QStringLiteral("page.htmld"))));

    FHThawFactory::setThawClass(reader(QStringLiteral("FirstPackage")), QStringLiteral("htmld"));
    // Capturing starts after the first registration, which may itself replace an entry and warn;
    // the single line expected below belongs to the second.
    platform::LogCapture capture;
    FHThawFactory::setThawClass(reader(QStringLiteral("SecondPackage")), QStringLiteral("htmld"));
    const QStringList lines = capture.lines().filter(QStringLiteral("thaw class"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), QStringLiteral("warning: Replacing previous thaw class (FirstPackage) with new class "
                                            "(SecondPackage) for path extension `htmld'"));
    EXPECT_EQ(FHThawFactory::thawClassForExtension(QStringLiteral("htmld"))->name, QStringLiteral("SecondPackage"));
    // page.htmld is an empty folder and no sandwich, so a valid value can only have come from the
    // registered reader.
    EXPECT_EQ(FHThawFactory::thawFromPath(dir.file(QStringLiteral("page.htmld"))), QVariant(QStringLiteral("SecondPackage")));
}
