// Page assets: drops of files and addresses, web-location files (property-list
// data fork, AppleDouble resource fork, damaged and hostile ones), the stored
// forms, and files found again after they moved, live and through a snapshot.

#include "SiteTestSupport.h"

#include "QMPageAsset.h"
#include "QMSiteSnapshot.h"
#include "QMWebLocation.h"

#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

using namespace sitetest;

namespace {

// Collects the names in list order, so that one comparison checks both the content and the order
// of a list of assets.
QStringList names(const QList<QMPageAssetPtr> &assets)
{
    QStringList list;
    for (const QMPageAssetPtr &asset : assets)
        list.append(asset->name());
    return list;
}

// An AppleDouble file whose resource fork holds one "url " resource (and a
// "TEXT" one before it), written independently in Python.
QByteArray appleDoubleWithURL(const QString &address)
{
    // Builds the file from the inside out: resource data, map, fork, then the AppleDouble header.
    // The junk resource takes 4 length bytes plus 4 data bytes, so the "url " one starts at data
    // offset 8. The header takes 26 bytes and its single entry 12, so the fork begins at byte 38.
    // Counts in the map are stored less one, so two types are written as 1.
    const qmtest::ProcessResult made = qmtest::runPython(QStringLiteral(R"(
import struct, sys
address = sys.argv[1].encode('utf-8')
data = struct.pack('>I', 4) + b'junk' + struct.pack('>I', len(address)) + address
# map: header copy (16), next map (4), file ref (2), attributes (2), type list offset, name list offset
types = struct.pack('>H', 1) + b'TEXT' + struct.pack('>HH', 0, 2 + 2 * 8) + b'url ' + struct.pack('>HH', 0, 2 + 2 * 8 + 12)
refs = struct.pack('>hHI I', 128, 0xFFFF, 0, 0) + struct.pack('>hHI I', 256, 0xFFFF, 8, 0)
map_ = bytes(16) + bytes(4) + bytes(2) + bytes(2) + struct.pack('>HH', 28, 28 + len(types) + len(refs)) + types + refs
header_len = 256
fork = struct.pack('>IIII', header_len, header_len + len(data), len(data), len(map_)) + bytes(header_len - 16) + data + map_
entries = 1
offset = 26 + 12 * entries
double = struct.pack('>II', 0x00051607, 0x00020000) + bytes(16) + struct.pack('>H', entries)
double += struct.pack('>III', 2, offset, len(fork)) + fork
sys.stdout.buffer.write(double)
)"), {address});
    // Not a fatal check, because those work by a plain return and cannot be used in a function
    // that returns a value.
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    return made.out;
}

}  // namespace

// Each drop goes in as one block at the given row. The order within it is kept, empty entries are
// skipped, and rows outside the list are pulled to its nearer end.
TEST(PageAsset, DropsInsertInOrderAtTheRow)
{
    qmtest::TempDir dir;
    QStringList files;
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
        files.append(dir.file(QString::fromLatin1(name)));
        ASSERT_TRUE(qmtest::writeFile(files.last(), "x"));
    }
    QMPagePtr page = QMPage::withPlugin(makePlugin(QStringLiteral("p")), nullptr);
    QMPageAttributes &attributes = *page->attributes();
    // The empty address in the middle is left out without ending the drop, so three assets come
    // from four entries.
    QMPageAssetDrops::addURLs(attributes, {QUrl(QStringLiteral("https://x.org/")), QUrl(), QUrl(QStringLiteral("https://y.org/")),
                                           QUrl(QStringLiteral("https://z.org/"))}, 0, QString());
    EXPECT_EQ(names(attributes.externalPageAssets()),
              (QStringList{QStringLiteral("https://x.org/"), QStringLiteral("https://y.org/"), QStringLiteral("https://z.org/")}));

    NotificationRecorder recorder({kQMPageAttributeDidChangeNotification});
    // Row 2 lies between y and z, so the files land there in their own order. The result counts
    // what was added, 3 of 4 entries, and the whole drop is announced once, not per file.
    EXPECT_EQ(QMPageAssetDrops::addFiles(attributes, {files[0], QString(), files[1], files[2]}, 2, QString()), 3);
    EXPECT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(names(attributes.externalPageAssets()),
              (QStringList{QStringLiteral("https://x.org/"), QStringLiteral("https://y.org/"), QStringLiteral("a.pdf"),
                           QStringLiteral("b.pdf"), QStringLiteral("c.pdf"), QStringLiteral("https://z.org/")}));
    // A row below zero means the start and one past the end means the end. Both files are already
    // in the list, so a second drop of the same file adds another asset.
    QMPageAssetDrops::addFiles(attributes, {files[2]}, -1, QString());
    EXPECT_EQ(attributes.externalPageAssets().first()->name(), QStringLiteral("c.pdf"));
    QMPageAssetDrops::addFiles(attributes, {files[0]}, 99, QString());
    EXPECT_EQ(attributes.externalPageAssets().last()->name(), QStringLiteral("a.pdf"));
    // Dropped assets belong to the page: their changes reach it.
    recorder.clear();
    attributes.externalPageAssets().first()->setName(QStringLiteral("renamed"));
    EXPECT_EQ(recorder.records().size(), 1u);
}

// Reads the address from both kinds of web-location file, then feeds in damaged and odd files that
// must give no address.
TEST(PageAsset, WebLocationFiles)
{
    qmtest::TempDir dir;
    // Today's form: a property list in the data fork.
    const QString modern = dir.file(QStringLiteral("Example.WEBLOC"));
    // The extension is in capitals on purpose: it must be recognised whatever its case.
    ASSERT_TRUE(qmtest::writeFile(modern, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                          "<key>URL</key><string>https://example.org/a</string></dict></plist>"));
    // The classic form: the address in the resource fork, here an AppleDouble companion.
    const QString classic = dir.file(QStringLiteral("Site.webloc"));
    // The file itself is empty, so the address can come just from the companion, which has the
    // same name with "._" in front.
    ASSERT_TRUE(qmtest::writeFile(classic, QByteArray()));
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("._Site.webloc")), appleDoubleWithURL(QStringLiteral("https://example.com/é"))));
    const QString bare = dir.file(QStringLiteral("Bare.webloc"));
    ASSERT_TRUE(qmtest::writeFile(bare, "no address here"));

    const QList<QMPageAssetPtr> assets = QMPageAssetDrops::assetsForFiles({modern, classic, bare}, QString());
    // Three files go in and two assets come out. The one without an address is left out, and no
    // ordinary file asset is made for it.
    ASSERT_EQ(assets.size(), 2);
    EXPECT_EQ(assets[0]->name(), QStringLiteral("Example.WEBLOC"));
    EXPECT_EQ(assets[0]->url().toUrl(), QUrl(QStringLiteral("https://example.org/a")));
    // The asset stands for the address inside the file and not for the file, so it keeps no file
    // reference, though its name is still the file's.
    EXPECT_FALSE(assets[0]->reference().has_value());
    EXPECT_EQ(assets[1]->url().toUrl(), QUrl(QStringLiteral("https://example.com/é")));

    // Damaged companions and files that are no regular files add nothing.
    const QByteArray good = appleDoubleWithURL(QStringLiteral("https://example.com/"));
    QByteArray pointsOut = good;
    // Byte 26 is where the entry starts, and 4 more skip its id, so this is the high byte of the
    // big-endian offset. The offset of 38 (0x26) becomes 0x7F000026.
    pointsOut[26 + 4] = char(0x7F);  // resource-fork entry offset far past the end
    // In order: cut off two bytes into the fork, cut three bytes short in the map at the end, the
    // moved offset, and the first four bytes alone. The last needs its length spelled out, because
    // it begins with a zero byte that would end a C string.
    const QList<QByteArray> damaged{good.left(40), good.left(good.size() - 3), pointsOut, QByteArray("\x00\x05\x16\x07", 4)};
    for (qsizetype i = 0; i < damaged.size(); ++i) {
        // Each damaged companion gets a data file of its own, since the two are matched by name.
        // The index in the failure message tells which kind of damage slipped through.
        const QString name = dir.file(QStringLiteral("d%1.webloc").arg(i));
        ASSERT_TRUE(qmtest::writeFile(name, QByteArray()));
        ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("._d%1.webloc").arg(i)), damaged[i]));
        EXPECT_FALSE(QMWebLocation::grabWeblocResource(name).has_value()) << i;
    }
    const QString fifo = dir.file(QStringLiteral("Pipe.webloc"));
    // Nothing ever opens the writing end of this pipe, so an ordinary open for reading would wait
    // for good.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // A read that blocked on the FIFO would never return.
    EXPECT_FALSE(QMWebLocation::grabWeblocResource(fifo).has_value());
}

// Takes assets through their dictionary and archive forms: an outside address, an entry that names
// nothing usable, and a file.
TEST(PageAsset, StoredForms)
{
    // An outside address: no reference, red, kept by its "URL".
    auto outside = std::make_shared<QMPageAsset>();
    // Set so that the missing reference below comes from the address being a web address, and not
    // from the lack of a document path, which has the same effect.
    outside->setReferencePath(QStringLiteral("/tmp"));
    outside->setName(QStringLiteral("Home"));
    outside->setUrl(QUrl(QStringLiteral("https://example.org/x?y=1")));
    EXPECT_FALSE(outside->reference().has_value());
    EXPECT_FALSE(outside->exists());
    EXPECT_EQ(outside->color(), QColor(Qt::red));
    const QVariantMap list = outside->propertyList();
    // The key is written even without a reference, as an empty map, and an unset ID as an empty
    // string. Reading it back therefore has to rely on the URL.
    EXPECT_EQ(list.value(QStringLiteral("FileReference")), QVariantMap());
    EXPECT_EQ(list.value(QStringLiteral("ID")), QString(QLatin1String("")));
    const QMPageAssetPtr restored = QMPageAsset::pageAssetFromDictionary(list);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->url().toUrl(), QUrl(QStringLiteral("https://example.org/x?y=1")));
    EXPECT_EQ(restored->name(), QStringLiteral("Home"));

    platform::LogCapture log;
    // The same empty reference, but this time with no URL to fall back on. The result is null, and
    // the log names the asset and its ID so that a user can tell which one was lost.
    EXPECT_EQ(QMPageAsset::pageAssetFromDictionary({{QStringLiteral("Name"), QStringLiteral("Gone")},
                                                    {QStringLiteral("ID"), QStringLiteral("7")},
                                                    {QStringLiteral("FileReference"), QVariantMap()}}),
              nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "warning: The page asset named `Gone' (ID=7) could not be created because it has an invalid property list for "
        "its file reference")));

    // A file reference: the URL is the reference's path.
    const QMPageAssetPtr file = QMPageAsset::pageAssetFromDictionary(
        {{QStringLiteral("Name"), QStringLiteral("doc")},
         {QStringLiteral("FileReference"), QVariantMap{{QStringLiteral("Path"), QStringLiteral("/data/doc.pdf")}}}});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path(), QStringLiteral("/data/doc.pdf"));
    EXPECT_EQ(file->referencePath(), QStringLiteral("/data/doc.pdf"));
    // The path already sits in the file reference, so the address is not stored a second time.
    EXPECT_FALSE(file->propertyList().contains(QStringLiteral("URL")));

    // The archived form.
    QMPageAsset::registerArchiving();
    // The dictionary above had no ID, so one is set here to show that the archive carries it.
    file->setAssetID(QStringLiteral("A1"));
    // Three class names are passed because the archive holds more than the asset: its file
    // reference and its address are objects too.
    const auto decoded = platform::objectFromVariant<QMPageAsset>(platform::KeyedUnarchiver::unarchiveObjectWithData(
        platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(file)),
        {QStringLiteral("QMPageAsset"), QStringLiteral("QMFileReference"), QStringLiteral("NSURL")}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->propertyList(), file->propertyList());
    // Compared separately, because the property list leaves out the address of an asset that has a
    // file reference.
    EXPECT_EQ(decoded->url(), file->url());
}

TEST(PageAsset, TypedPathsAndUnsavedDocuments)
{
    auto typed = std::make_shared<QMPageAsset>();
    typed->setReferencePath(QStringLiteral("/tmp"));
    // Set as typed text, not as a QUrl. path() expands the tilde to the home folder, while the
    // reference and the displayed address keep it as the user wrote it.
    typed->setUrl(QStringLiteral("~/nowhere/x.pdf"));
    EXPECT_EQ(typed->path(), QDir::homePath() + QStringLiteral("/nowhere/x.pdf"));
    ASSERT_TRUE(typed->reference().has_value());
    EXPECT_EQ(typed->reference()->path(), QStringLiteral("~/nowhere/x.pdf"));
    EXPECT_EQ(typed->displayUrl(), QStringLiteral("~/nowhere/x.pdf"));

    // Without a reference path (a new document) no reference is kept, and a missing
    // file still counts as there.
    auto unsaved = std::make_shared<QMPageAsset>();
    unsaved->setUrl(QUrl::fromLocalFile(QStringLiteral("/no/such/file.pdf")));
    EXPECT_FALSE(unsaved->reference().has_value());
    // There is no such file, yet it counts as present, because without a reference there is
    // nothing to check against.
    EXPECT_TRUE(unsaved->exists());
    // Its address survives a save, and a reference is made once the document has a path.
    const QMPageAssetPtr reread = QMPageAsset::pageAssetFromDictionary(unsaved->propertyList());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->path(), QStringLiteral("/no/such/file.pdf"));
}

// Moves one file twice. The first move is found through a snapshot on a worker, the second
// directly on the main thread, and each must end with the asset holding the new path.
TEST(PageAsset, MovedFilesAreFoundAgain)
{
    qmtest::TempDir dir;
    const QString documentPath = dir.file(QStringLiteral("Site.qmsw"));
    ASSERT_TRUE(QDir().mkpath(documentPath));
    const QString original = dir.file(QStringLiteral("report.pdf"));
    ASSERT_TRUE(qmtest::writeFile(original, "%PDF"));

    QMDocument document;
    // The same path goes to the document and to the drop below. With a document path the asset
    // keeps a reference, which is what finding a moved file depends on.
    document.setDocumentPath(documentPath);
    QMPagePtr page = makePage(&document, QStringLiteral("p"));
    document.addPage(page, nullptr);
    QMPageAssetDrops::addFiles(*page->attributes(), {original}, 0, documentPath);
    const QMPageAssetPtr asset = page->attributes()->externalPageAssets().first();
    ASSERT_TRUE(asset->reference().has_value());
    // Copied before the address is set again, to show that giving the asset its own address
    // neither replaces the reference nor posts a change.
    const std::optional<QMFileReference> reference = asset->reference();
    NotificationRecorder recorder({kQMPageAttributeDidChangeNotification});
    asset->setUrl(asset->url());
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_EQ(asset->reference(), reference);

    // Through a snapshot on a worker: the file is found there, the asset changes on
    // the main thread.
    const QString moved = dir.file(QStringLiteral("report-2008.pdf"));
    // Moved before the snapshot is made and without telling the asset, so the snapshot starts out
    // from the old path as well.
    ASSERT_TRUE(QFile::rename(original, moved));
    const auto snapshot = document.makeSnapshot();
    std::optional<QString> found;
    std::thread worker([&] { found = snapshot->page(0).assets.first().pathWithResolution(); });
    worker.join();
    EXPECT_EQ(found, moved);
    // Checked before any event is processed. The worker already has the new path, but the live
    // asset must not have been touched from its thread.
    EXPECT_EQ(asset->path(), original);
    // The change waits in the main thread's event queue, so events have to be processed for it to
    // arrive. The loop stops once the path is right, and the limit of 100 rounds turns a lost
    // change into a failed check instead of a hang.
    for (int i = 0; i < 100 && asset->path() != moved; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(asset->path(), moved);
    EXPECT_FALSE(recorder.records().empty());

    // Live, on the main thread.
    const QString movedAgain = dir.file(QStringLiteral("final.pdf"));
    ASSERT_TRUE(QFile::rename(moved, movedAgain));
    // On the main thread the asset takes over the new path within the call, so no events need
    // processing before the next check.
    EXPECT_EQ(asset->pathWithResolution(), movedAgain);
    EXPECT_EQ(asset->path(), movedAgain);
    EXPECT_TRUE(asset->exists());
    // Deleted, not moved, so there is nothing left to find. This asset has a reference, so unlike
    // the one from an unsaved document it is reported as missing and shown in red.
    ASSERT_TRUE(QFile::remove(movedAgain));
    EXPECT_FALSE(asset->exists());
    EXPECT_EQ(asset->color(), QColor(Qt::red));
}
