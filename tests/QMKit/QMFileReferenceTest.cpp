/*
 * Checks that a reference made of a stored path and an opaque alias finds its file again after
 * moves, and that it survives property lists and keyed archives. The tests build the reference
 * while the file is in its first place, because the alias records facts about the file at that
 * moment. They then change the disk and resolve against a base folder. A successful resolution
 * updates the path and the alias inside the reference, while a failed one leaves the reference as
 * it was.
 */
#include "QMFileReference.h"
#include "QMPathUtilities.h"

#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A document folder "Site" with a movie in "Site/media", in a fresh folder.
class FileReferenceTest : public ::testing::Test {
protected:
    // Also called directly by ResolutionCases to rebuild the tree, so it must work when the
    // temporary folder itself is gone; mkpath creates missing parents.
    void SetUp() override
    {
        ASSERT_TRUE(QDir(m_temp.path()).mkpath(QStringLiteral("Site/media")));
        ASSERT_TRUE(qmtest::writeFile(movie(), "not really a movie"));
    }

    QString site() const { return m_temp.file(QStringLiteral("Site")); }
    QString movie() const { return m_temp.file(QStringLiteral("Site/media/movie.mov")); }
    QString at(const QString &relative) const { return m_temp.file(relative); }

    // Moves `from` to `to`, making the folders on the way.
    static void move(const QString &from, const QString &to)
    {
        // QDir::rename doesn't create the target's parent folders. A failed assertion in this
        // helper returns from the helper alone, and the calling test carries on.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
        // Renaming within one file system keeps the inode, which the searches for moved files
        // depend on; copying and deleting would break them.
        ASSERT_TRUE(QDir().rename(from, to)) << from.toStdString() << " -> " << to.toStdString();
    }

    qmtest::TempDir m_temp;
};

}  // namespace

TEST_F(FileReferenceTest, FileMovedInsideTheBaseFolderIsFoundAgain)
{
    QMFileReference reference = QMFileReference::referenceTo(movie(), site());
    ASSERT_FALSE(reference.alias().isEmpty());
    EXPECT_TRUE(reference.pathExists());

    const QString moved = at(QStringLiteral("Site/archive/2008/renamed.mov"));
    move(movie(), moved);
    // pathExists() looks at the stored path and doesn't search, so it stays false until resolving
    // has updated that path.
    EXPECT_FALSE(reference.pathExists());
    EXPECT_EQ(reference.resolveRelativeTo(site()), moved);
    EXPECT_EQ(reference.path(), moved);
    EXPECT_TRUE(reference.pathExists());

    // The fresh alias follows the next move too.
    const QString again = at(QStringLiteral("Site/movie-again.mov"));
    move(moved, again);
    EXPECT_EQ(reference.resolveRelativeTo(site()), again);
}

TEST_F(FileReferenceTest, ResolutionCases)
{
    struct Case {
        const char *name;
        // Changes the disk after the reference to Site/media/movie.mov was made;
        // answers the base to resolve against.
        std::function<QString()> change;
        bool keepPath;  // false: a reference that holds the alias only
        QString expected;  // relative to the temporary folder; empty for none
    };
    // The lambdas run later, in the loop, after the reference has been made. In the last row the
    // movie still sits at its recorded absolute path, yet a base folder that doesn't exist gives
    // no result.
    const Case cases[] = {
        {"unchanged", [&] { return site(); }, true, "Site/media/movie.mov"},
        {"relative: document folder moved with its media",
         [&] {
             // The old absolute path is gone, but media/movie.mov still holds relative to the new
             // base, giving Moved/Site/media/movie.mov.
             move(site(), at(QStringLiteral("Moved/Site")));
             return at(QStringLiteral("Moved/Site"));
         },
         true, "Moved/Site/media/movie.mov"},
        {"absolute: the document moved, the movie stayed",
         [&] {
             // The new base is empty, so the relative route finds nothing. The reference has no
             // stored path in this row, so the absolute location must come from the alias.
             QDir().mkpath(at(QStringLiteral("Elsewhere")));
             return at(QStringLiteral("Elsewhere"));
         },
         false, "Site/media/movie.mov"},
        {"inode: moved within the original folder's tree",
         [&] {
             move(movie(), at(QStringLiteral("Site/media/old/movie.mov")));
             return site();
         },
         true, "Site/media/old/movie.mov"},
        {"inode: at the depth limit", [&] {
             // Three folders below Site is still found.
             move(movie(), at(QStringLiteral("Site/a/b/c/movie.mov")));
             return site();
         },
         true, "Site/a/b/c/movie.mov"},
        {"inode: below the depth limit", [&] {
             // Five folders below Site is too deep, so the file counts as missing even though it
             // exists.
             move(movie(), at(QStringLiteral("Site/a/b/c/d/e/movie.mov")));
             return site();
         },
         true, ""},
        {"missing: deleted", [&] {
             QFile::remove(movie());
             return site();
         },
         true, ""},
        {"same inode, but another file: renamed and rewritten through a second link",
         [&] {
             // The second link must be made before the first name is removed, or the inode would
             // be freed. The inode number then still matches while name and content differ, and
             // that match alone must not be accepted.
             const QString link = at(QStringLiteral("Site/other.txt"));
             EXPECT_EQ(::link(QFile::encodeName(movie()).constData(), QFile::encodeName(link).constData()), 0);
             QFile::remove(movie());
             qmtest::writeFile(link, "something else entirely");
             return site();
         },
         true, ""},
        {"base folder gone", [&] { return at(QStringLiteral("NoSuchSite")); }, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows leave moved or deleted files behind, so the tree is rebuilt for each row.
        QDir(m_temp.path()).removeRecursively();
        SetUp();
        QMFileReference reference = QMFileReference::referenceTo(movie(), site());
        // Drops the path, so a hit can come from the alias alone.
        if (!c.keepPath)
            reference = *QMFileReference::referenceWithDictionary({{QStringLiteral("Alias"), reference.alias()}});
        // Taken before the disk changes, to prove that a failed resolution alters neither path nor
        // alias.
        const QMFileReference before = reference;
        const QString base = c.change();
        const std::optional<QString> resolved = reference.resolveRelativeTo(base);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(resolved, std::nullopt);
            EXPECT_EQ(reference, before);  // unchanged when nothing is found
        } else {
            EXPECT_EQ(resolved, at(c.expected));
            EXPECT_EQ(reference.path(), at(c.expected));
        }
    }
}

TEST_F(FileReferenceTest, ReferencesWithoutUsableAlias)
{
    // A well-formed property list whose "Absolute" entry names an existing file. It still must not
    // resolve: that key alone doesn't make a usable alias.
    const QByteArray foreign = platform::plist::write(QVariantMap{{QStringLiteral("Absolute"), movie()}},
                                                      platform::plist::Format::Binary);
    // The garbage bytes are given with their length, 9, because a C string would end at the
    // leading zero byte.
    struct Case {
        const char *name;
        QVariantMap dictionary;
    } const cases[] = {
        {"no alias, path gone", {{"Path", at("gone.mov")}}},
        {"empty alias", {{"Path", at("gone.mov")}, {"Alias", QByteArray()}}},
        {"not a property list", {{"Alias", QByteArray("\x00\x01garbage", 9)}}},
        {"another system's alias data", {{"Alias", foreign}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QMFileReference> reference = QMFileReference::referenceWithDictionary(c.dictionary);
        // Reading accepts an unusable alias without complaint; the trouble shows when resolving,
        // as an empty optional.
        ASSERT_TRUE(reference.has_value());
        EXPECT_FALSE(reference->pathExists());
        EXPECT_EQ(reference->resolveRelativeTo(site()), std::nullopt);
    }
    // An alias needs both an existing target and, if one is given, an existing base. referenceTo()
    // still returns a reference in such a case, with an empty alias.
    EXPECT_EQ(QMPathUtilities::aliasForPathRelativeTo(at("gone.mov"), site()), std::nullopt);
    EXPECT_EQ(QMPathUtilities::aliasForPathRelativeTo(movie(), at("NoSuchSite")), std::nullopt);
    EXPECT_FALSE(QMFileReference::referenceTo(at("gone.mov"), site()).alias().size());
}

TEST_F(FileReferenceTest, AliasWithoutBaseResolvesByAbsolutePath)
{
    const std::optional<QByteArray> alias = QMPathUtilities::aliasForPathRelativeTo(movie());
    ASSERT_TRUE(alias.has_value());
    const auto record = platform::plist::read(*alias);
    ASSERT_TRUE(record.has_value());
    // Without a base there is nothing to measure from, so the record leaves out "Relative".
    EXPECT_FALSE(record->toMap().contains(QStringLiteral("Relative")));
    EXPECT_EQ(QMPathUtilities::resolveAliasRelativeTo(*alias), movie());
    // The file is found one folder deeper although no base was given at either step.
    move(movie(), at(QStringLiteral("Site/media/sub/movie.mov")));
    EXPECT_EQ(QMPathUtilities::resolveAliasRelativeTo(*alias), at(QStringLiteral("Site/media/sub/movie.mov")));
}

TEST_F(FileReferenceTest, PropertyListForms)
{
    const QMFileReference reference = QMFileReference::referenceTo(movie(), site());
    const QVariantMap plist = reference.propertyList();
    EXPECT_EQ(plist.value(QStringLiteral("Path")), QVariant(movie()));
    EXPECT_EQ(plist.value(QStringLiteral("Alias")), QVariant(reference.alias()));
    EXPECT_EQ(QMFileReference::referenceWithDictionary(plist), reference);

    const QVariantMap empty = QMFileReference().propertyList();
    // The type is checked as well as the text, because a missing key would also read as an empty
    // string. Both keys are written even for an empty reference, with typed values that a property
    // list can hold.
    EXPECT_EQ(empty.value(QStringLiteral("Path")).typeId(), QMetaType::QString);
    EXPECT_EQ(empty.value(QStringLiteral("Path")).toString(), QString());
    EXPECT_EQ(empty.value(QStringLiteral("Alias")).typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(platform::plist::validate(empty) == std::nullopt);

    // With neither key there is no reference at all, while an alias without a path is enough for
    // one.
    EXPECT_EQ(QMFileReference::referenceWithDictionary({}), std::nullopt);
    const auto aliasOnly = QMFileReference::referenceWithDictionary({{QStringLiteral("Alias"), reference.alias()}});
    ASSERT_TRUE(aliasOnly.has_value());
    EXPECT_TRUE(aliasOnly->path().isEmpty());
    EXPECT_FALSE(aliasOnly->pathExists());
    EXPECT_EQ(aliasOnly->alias(), reference.alias());
}

TEST_F(FileReferenceTest, KeyedArchiveRoundTrip)
{
    // Has to come before the archiver meets a QMFileReference, which it can't encode unregistered.
    QMFileReference::registerArchiving();
    const QMFileReference reference = QMFileReference::referenceTo(movie(), site());
    const QByteArray data = platform::KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(reference));
    const QVariant back = platform::KeyedUnarchiver::unarchiveObjectWithData(data, {QStringLiteral("QMFileReference")});
    // Guards the next line: value() on a variant of another type would quietly give a default
    // reference.
    ASSERT_EQ(back.metaType(), QMetaType::fromType<QMFileReference>());
    EXPECT_EQ(back.value<QMFileReference>(), reference);

    // The two values are sequential: the path, then the alias.
    const QVariantList objects = platform::plist::read(data)->toMap().value(QStringLiteral("$objects")).toList();
    // The archive keeps its objects in one flat list, so the path is looked for among all entries
    // rather than at a fixed index.
    bool sawPath = false;
    for (const QVariant &object : objects)
        sawPath = sawPath || object.toString() == movie();
    EXPECT_TRUE(sawPath);
    bool sequential = false;
    for (const QVariant &object : objects) {
        const QVariantMap map = object.toMap();
        // Both keys must sit in the same map. Finding "$0" in one object and "$1" in another would
        // not show two values stored in sequence.
        sequential = sequential || (map.contains(QStringLiteral("$0")) && map.contains(QStringLiteral("$1")));
    }
    EXPECT_TRUE(sequential);

    const QByteArray empty = platform::KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(QMFileReference()));
    EXPECT_EQ(platform::KeyedUnarchiver::unarchiveObjectWithData(empty, {QStringLiteral("QMFileReference")}).value<QMFileReference>(), QMFileReference());
}
