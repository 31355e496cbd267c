// The header takes qHash(QString) from whoever includes it first.
#include <QSet>

#include "QMDirectoryIndexEntry.h"

#include <gtest/gtest.h>

TEST(QMDirectoryIndexEntry, EqualsEntriesAndStringsWithTheSameNameCaseSensitively)
{
    const auto index = QMDirectoryIndexEntry::directoryIndexEntryWithFilename(QStringLiteral("index.html"));
    // A default entry has an empty name; QString's == doesn't tell null from empty, so either
    // passes.
    EXPECT_EQ(QMDirectoryIndexEntry().filename(), QString());
    EXPECT_TRUE(index == QMDirectoryIndexEntry(QStringLiteral("index.html")));
    EXPECT_TRUE(index == QStringLiteral("index.html"));
    EXPECT_FALSE(index == QStringLiteral("Index.html"));
    EXPECT_FALSE(index == QMDirectoryIndexEntry(QStringLiteral("Index.html")));
    // An entry hashes exactly as its bare name does, in step with the == between entries and
    // strings.
    EXPECT_EQ(qHash(index), qHash(QStringLiteral("index.html")));

    QMDirectoryIndexEntry copy = index;
    copy.setFilename(QStringLiteral("index.php"));
    EXPECT_EQ(index.filename(), QStringLiteral("index.html"));

    // The lookups below use newly built entries, so they succeed through qHash and == on the name,
    // not through object identity.
    const QSet<QMDirectoryIndexEntry> names{index, copy, QMDirectoryIndexEntry(QStringLiteral("index.htm"))};
    EXPECT_TRUE(names.contains(QMDirectoryIndexEntry(QStringLiteral("index.php"))));
    EXPECT_FALSE(names.contains(QMDirectoryIndexEntry(QStringLiteral("INDEX.PHP"))));
}
