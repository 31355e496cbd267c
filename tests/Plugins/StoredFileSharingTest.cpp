// Copies of a site document share no file data: after Save, Save As and Save To,
// every stored file of styled text pages ("Body.as") is a file of its own, linked
// from the loading cache at most. Only a save over the document keeps its own
// unchanged files.

#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMStyledPlugin.h"

#include "FHTemporaryFilenames.h"
#include "FHVavaruvo.h"
#include "MyDocument.h"
#include "QMDocumentController.h"
#include "QMPage.h"

#include "Platform/Files.h"

#include <QDirIterator>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class ChosenLocation : public MyDocumentUserInterface {
public:
    QString chooseSaveLocation(const QString &) override { return location; }
    QString location;
};

struct stat lstatOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// The regular files below `root` (sorted paths).
QStringList filesBelow(const QString &root, const QString &name = QString())
{
    QStringList files;
    QDirIterator it(root, name.isEmpty() ? QStringList() : QStringList{name}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

// The pages' bodies in page order ("1-First", "2-Second").
QStringList bodies(const QString &package) { return filesBelow(package, "Body.as"); }

// No two documents (nor the temporary files) share a file: every file below the
// roots has one name outside the loading cache at most. A cache entry is a link of
// the stored file it was read from, and no file has a name beyond those seen.
void expectNoSharedData(const QStringList &roots, const char *step)
{
    SCOPED_TRACE(step);
    const QString cache = FHVavaruvo::loadingCachePath() + QLatin1Char('/');
    QMap<QPair<quint64, quint64>, QStringList> names;
    QMap<QPair<quint64, quint64>, nlink_t> links;
    for (const QString &root : roots)
        for (const QString &file : filesBelow(root)) {
            const struct stat st = lstatOf(file);
            const QPair<quint64, quint64> key(st.st_dev, st.st_ino);
            names[key].append(file);
            links[key] = st.st_nlink;
        }
    EXPECT_FALSE(names.isEmpty());
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const auto outside = std::count_if(it.value().cbegin(), it.value().cend(),
                                           [&](const QString &name) { return !name.startsWith(cache); });
        EXPECT_LE(outside, 1) << it.value().join(", ").toStdString() << " share their data";
        EXPECT_EQ(links.value(it.key()), nlink_t(it.value().size())) << it.value().join(", ").toStdString();
    }
}

quint64 inodeOf(const QString &path) { return lstatOf(path).st_ino; }

class StoredFileSharing : public ::testing::Test {
protected:
    void SetUp() override { QMStyledPlugin::registerBundleClass(); }
    PluginTestEnvironment environment;
    qmtest::TempDir dir;
};

TEST_F(StoredFileSharing, CopiesAndTheLoadingCacheHaveFilesOfTheirOwn)
{
    const QString original = dir.file("Site.qmsw");
    const QString copy = dir.file("Copy.qmsw");
    const QString moved = dir.file("Moved.qmsw");
    const QString cache = FHVavaruvo::loadingCachePath();
    const QString temporary = TemporaryFilenames::applicationTemporaryDirectoryRootPath();
    platform::Error error;
    {
        MyDocument document;
        document.setTheme(QMSiteThemes::themeForName("Plain"));
        QMPage *after = nullptr;
        for (const QString &title : {QStringLiteral("First"), QStringLiteral("Second")}) {
            auto plugin = std::make_shared<QMStyledPlugin>();
            plugin->setEditedText(platform::AttributedString(title + " page text"));
            plugin->setUniqueID(title);
            QMPagePtr page = QMPage::withPlugin(plugin, &document);
            page->setTitle(title);
            document.addPage(page, after);
            after = page.get();
        }
        ASSERT_TRUE(document.saveToPath(original, &error)) << error.toString().toStdString();
    }

    auto ui = std::make_shared<ChosenLocation>();
    QMDocumentController controller{[ui] { return ui; }};
    MyDocument *document = controller.openDocumentAtPath(original, &error);
    ASSERT_TRUE(document) << error.toString().toStdString();
    ASSERT_EQ(bodies(original).size(), 2);
    expectNoSharedData({original, cache, temporary}, "opened: the loading cache");

    // Saved over itself with the second page edited: the first page's stored file
    // stays (the old tree is gone), the second gets a new one.
    const QStringList before = bodies(original);
    const quint64 firstBefore = inodeOf(before[0]);
    const quint64 secondBefore = inodeOf(before[1]);
    auto second = std::dynamic_pointer_cast<QMStyledPlugin>(document->pageForUniqueID("Second")->plugin());
    ASSERT_TRUE(second);
    second->setEditedText(platform::AttributedString("Second page, edited"));
    ASSERT_TRUE(controller.saveDocument(*document));
    platform::DirectorySwap::waitForRemovals();
    ASSERT_EQ(bodies(original).size(), 2);
    EXPECT_EQ(inodeOf(bodies(original)[0]), firstBefore);
    EXPECT_NE(inodeOf(bodies(original)[1]), secondBefore);
    expectNoSharedData({original, cache, temporary}, "saved over itself");

    ui->location = copy;
    ASSERT_TRUE(controller.saveDocumentTo(*document));
    EXPECT_EQ(document->documentPath(), original);
    expectNoSharedData({original, copy, cache, temporary}, "Save To");

    ui->location = moved;
    ASSERT_TRUE(controller.saveDocumentAs(*document));
    EXPECT_EQ(document->documentPath(), moved);
    expectNoSharedData({original, copy, moved, cache, temporary}, "Save As");

    // Saved over itself where it now lives: the unchanged page's stored file stays.
    const quint64 movedFirst = inodeOf(bodies(moved)[0]);
    ASSERT_TRUE(controller.saveDocument(*document));
    platform::DirectorySwap::waitForRemovals();
    ASSERT_EQ(bodies(moved).size(), 2);
    EXPECT_EQ(inodeOf(bodies(moved)[0]), movedFirst);
    expectNoSharedData({original, copy, moved, cache, temporary}, "Save As, then saved over itself");

    // Each copy reads back as saved, through a cache of its own.
    for (const QString &path : {copy, moved}) {
        MyDocument reopened;
        reopened.setUserInterface(std::make_shared<MyDocumentUserInterface>());
        ASSERT_TRUE(reopened.readFromPath(path, &error)) << error.toString().toStdString();
        auto read = std::dynamic_pointer_cast<QMStyledPlugin>(reopened.pageForUniqueID("Second")->plugin());
        ASSERT_TRUE(read && read->styledText());
        EXPECT_EQ(read->styledText()->attributedString().string(), "Second page, edited");
    }
    expectNoSharedData({original, copy, moved, cache, temporary}, "copies opened");
}

}  // namespace
