/*
 * Tests how a publish picks the exported files that need uploading and when a page counts as
 * published. select() lists the export and compares it with the manifests stored on the site's
 * pages; completeAll() then reports paths as uploaded and stores each manifest that comes back,
 * which the next selection compares with. Completion works on what the selection before it left
 * pending, so the tests export, select and complete in that order.
 */
#include "PublishingTestSupport.h"

#include "QMChangedFileSelection.h"
#include "QMManifestGenerator.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace pubtest;

namespace {

struct ChangedFileSelection : ::testing::Test {
    qmtest::TempDir dir;
    Site site{3};
    QMChangedFileSelection selection;

    void SetUp() override { site.exportFolder = dir.file(QStringLiteral("QMPublishing")); }

    QStringList select()
    {
        // Lists the folder afresh on each call, so files written or removed since the last
        // selection count.
        return selection.selectChangedFiles(QMChangedFileSelection::listUploadableFiles(site.exportFolder),
                                            site.exportFolder, *site.document);
    }
    // Completes every path of `files` and stores what completed, as the document does.
    QStringList completeAll(const QStringList &files)
    {
        QStringList completed;
        for (const QString &file : files) {
            // A path may complete no page, so the result is walked as a list. The selection wants
            // the full path, while `files` holds paths relative to the export folder.
            for (const QVariantMap &manifest : selection.completePath(site.exportFolder + QLatin1Char('/') + file)) {
                const QString id = QMManifestAdditions::pageID(manifest);
                completed.append(id);
                // Without this the next select() would take the page's files for unpublished and
                // send them again.
                site.document->pageForUniqueID(id)->setManifest(manifest);
            }
        }
        return completed;
    }
};

}  // namespace

TEST_F(ChangedFileSelection, FirstPublishSendsEverythingAndCompletesEachPageOnItsLastFile)
{
    site.writeWholeExport(1);
    qmtest::writeFile(site.exportFolder + QStringLiteral("/stray.txt"), "no manifest lists me");
    QDir().mkpath(site.exportFolder + QStringLiteral("/.hidden"));
    qmtest::writeFile(site.exportFolder + QStringLiteral("/.hidden/x.html"), "never listed");

    const QStringList upload = select();
    // Seven files: the stray one first, then two for each of the three pages.
    EXPECT_EQ(upload, QStringList({"stray.txt", "page0/index.html", "page0/photo.jpg", "page1/index.html",
                                   "page1/photo.jpg", "page2/index.html", "page2/photo.jpg"}));
    // page0 completes with its second file only; the stray file completes nothing.
    EXPECT_TRUE(completeAll({"stray.txt", "page0/index.html"}).isEmpty());
    EXPECT_EQ(completeAll({"page0/photo.jpg"}), QStringList{"page0"});
    // mid(3) skips the stray file and both files of page0, which completed above.
    EXPECT_EQ(completeAll(upload.mid(3)), QStringList({"page1", "page2"}));

    // Nothing changed since: only the stray file goes again.
    site.writeWholeExport(1);
    EXPECT_EQ(select(), QStringList{"stray.txt"});

    // One changed file of one page: only it, and the page completes with it.
    site.writeExport({{"page1",
                       {{"index.html", "<p>page 1 edited</p>"}, {"photo.jpg", QByteArray(101, 'b')}}}});
    const QStringList changed = select();
    // photo.jpg matches its stored digest, so only index.html joins the stray file.
    EXPECT_EQ(changed, QStringList({"stray.txt", "page1/index.html"}));
    EXPECT_EQ(completeAll(changed), QStringList{"page1"});
}

TEST_F(ChangedFileSelection, StoredManifestsOfOtherVersionsOrAlgorithms)
{
    site.writeWholeExport(1, 1);
    const QStringList first = select();
    completeAll(first);
    const QVariantMap stored = *site.page(0)->manifest();

    struct Case {
        const char *name;
        std::function<QVariantMap(QVariantMap)> alter;
        // The export holds one page with two files: 2 means everything goes, 0 that nothing does.
        qsizetype expectedUploads;
    } cases[] = {
        {"version 1 is migrated and compared", [](QVariantMap m) { m.insert("Version", 1); return m; }, 0},
        {"a later version sends everything", [](QVariantMap m) { m.insert("Version", 4); return m; }, 2},
        {"version 2 cannot be migrated", [](QVariantMap m) { m.insert("Version", 2); return m; }, 2},
        {"another digest algorithm", [](QVariantMap m) { m.insert("DigestAlgorithm", "SHA1"); return m; }, 2},
    };
    for (const Case &c : cases) {
        // Each case alters the manifest of the first publish, and the export stays as it was, so
        // an upload can only come from the altered entry.
        site.page(0)->setManifest(c.alter(stored));
        EXPECT_EQ(select().size(), c.expectedUploads) << c.name;
    }
}

TEST_F(ChangedFileSelection, AFileUnchangedForAnotherPageDoesNotHoldAPageBack)
{
    // Two pages share one folder and one picture; page1 was published with it.
    const QString folder = site.exportFolder + QStringLiteral("/shared");
    QDir().mkpath(folder);
    qmtest::writeFile(folder + QStringLiteral("/a.html"), "a");
    qmtest::writeFile(folder + QStringLiteral("/b.html"), "b");
    qmtest::writeFile(folder + QStringLiteral("/pic.png"), "picture");
    QMManifestGenerator generator;
    generator.generateManifestWithPaths({"b.html", "pic.png"}, folder, "page1", site.document->UUIDString(), true);
    // Stored straight from the disk, as if page1 had already been published.
    site.page(1)->setManifest(QMManifestAdditions::pages(*QMManifestGenerator::readManifestWrapperFromPath(folder))
                                  .value("page1")
                                  .toMap());
    generator.generateManifestWithPaths({"a.html", "pic.png"}, folder, "page0", site.document->UUIDString(), true);

    const QStringList upload = select();
    EXPECT_EQ(upload, QStringList{"shared/a.html"});
    // pic.png is never uploaded in this run, so a page0 that waited for it would never complete.
    EXPECT_EQ(completeAll(upload), QStringList{"page0"});
}

TEST_F(ChangedFileSelection, ALastPendingPathWithoutAFileDoesNotHoldThePageBack)
{
    site.writeWholeExport(1, 1);
    // Makes both files of page0 pending; the picture goes missing only after that.
    select();
    QFile::remove(site.exportFolder + QStringLiteral("/page0/photo.jpg"));
    EXPECT_EQ(completeAll({"page0/index.html"}), QStringList{"page0"});
}

TEST_F(ChangedFileSelection, ManifestsThatDoNotFitTheSiteStopThePublish)
{
    // The site has page0 to page2, so there is no page to store this manifest on.
    site.writeExport({{"page7", {{"index.html", "orphan"}}}});
    try {
        select();
        FAIL() << "no exception";
    } catch (const platform::Exception &error) {
        EXPECT_EQ(error.name(), "Publishing Error");
        EXPECT_TRUE(error.reason().contains("does not correspond to a page in the site")) << error.reason().toStdString();
    }

    qmtest::TempDir other;
    // A fresh folder, so that the orphan of page7 cannot raise its error again.
    site.exportFolder = other.path();
    QMManifestGenerator generator;
    // Version, algorithm and page are all acceptable, which leaves the empty digest table as the
    // reason for the error, although index.html lies in the folder.
    QVariantMap manifest{{"Version", 3}, {"DigestAlgorithm", "MD5"}, {"PageID", "page0"}, {"PageDigests", QVariantMap()}};
    QDir().mkpath(other.file("page0"));
    qmtest::writeFile(other.file("page0/index.html"), "x");
    generator.writeManifest(QMManifestGenerator::embedManifestInWrapper(manifest), other.file("page0"));
    try {
        select();
        FAIL() << "no exception";
    } catch (const platform::Exception &error) {
        EXPECT_EQ(error.reason(), QStringLiteral("The manifest for the page at \"%1\" contains no files").arg(other.file("page0")));
    }
}
