// The document base and its settings model, and export snapshots: what they copy,
// that later edits leave them alone, and that queries from the export worker are
// answered from them instead of the live pages.

#include "SiteTestSupport.h"

#include "QMDocumentModel.h"
#include "QMPageAsset.h"
#include "QMSiteSnapshot.h"

#include "Platform/Log.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

using namespace sitetest;

// Checks the defaults of a bare model first, then the identity of a document: the first call to
// UUIDString() settles an identifier, the model keeps it as its guid, and later calls give the
// same one back.
TEST(Document, NewModelAndIdentity)
{
    QMDocumentModel model;
    EXPECT_TRUE(model.tree()->pages().isEmpty());
    EXPECT_EQ(model.tree()->index(), nullptr);
    EXPECT_TRUE(model.imageExportSettings().isEmpty());
    EXPECT_TRUE(model.documentManifests().isEmpty());
    EXPECT_EQ(model.commonFileConsolidationMode(), 0);
    EXPECT_FALSE(model.useSiteTitle() || model.loadingDocument() || model.processPHP() || model.useFavicon());
    // A title that was never set is a null string. Comparing it with an empty string would not
    // show this, since Qt counts null and empty strings as equal.
    EXPECT_TRUE(model.siteTitle().isNull());
    EXPECT_FALSE(model.dataFromFile().has_value());

    QMDocument document;
    const QString uuid = document.UUIDString();
    // The pattern is anchored at both ends and takes upper-case hex digits in groups of
    // 8-4-4-4-12. QUuid's default text, which is lower-case and in braces, would fail it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(uuid)
                    .hasMatch())
        << uuid.toStdString();
    EXPECT_EQ(document.UUIDString(), uuid);
    EXPECT_EQ(document.model().guid(), uuid);
    // A guid already in the model wins over making a new one, even in a form the pattern above
    // would reject, so a stored document keeps its identity.
    QMDocument stored;
    stored.model().setGuid(QStringLiteral("kept-as-stored"));
    EXPECT_EQ(stored.UUIDString(), QStringLiteral("kept-as-stored"));

    // What other layers read by key.
    EXPECT_EQ(document.property("tree").value<QObject *>(), document.tree());
    // Looked up by name at run time. If the property were renamed, property() would return an
    // invalid variant and this check would fail, where the compiler would notice nothing.
    document.setSiteTitle(QStringLiteral("My Site"));
    EXPECT_EQ(document.property("siteTitle"), QStringLiteral("My Site"));
}

// Follows two separate effects of a site setting: the document's change counter goes up, and the
// pages are marked as changed. Loading suppresses the second effect but not the first.
TEST(Document, SiteSettingsCountChangesAndMarkPages)
{
    QMDocument document;
    QMPagePtr page = makePage(&document, QStringLiteral("p"));
    document.addPage(page, nullptr);
    // Cleared after the page was added, so that a set flag further down can be put down to the
    // setting and not to the setup.
    page->attributes()->setChanged(false);
    // The later checks are relative to this value, so it does not matter how many changes the
    // setup itself has counted.
    const qint64 before = document.changeCount();

    document.setSiteCopyright(QStringLiteral("(c) me"));
    EXPECT_EQ(document.changeCount(), before + 1);
    EXPECT_TRUE(page->attributes()->changed());
    // Setting the string that the document just returned is no change: the counter stays at before
    // + 1.
    const QString same = document.siteCopyright();
    document.setSiteCopyright(same);
    EXPECT_EQ(document.changeCount(), before + 1);

    page->attributes()->setChanged(false);
    document.model().setLoadingDocument(true);
    document.setUseSiteTitle(true);
    EXPECT_EQ(document.changeCount(), before + 2);
    EXPECT_FALSE(page->attributes()->changed());
    document.model().setLoadingDocument(false);

    // A null string goes in and an empty, non-null one comes out. The isNull() check is the one
    // that proves it, because the equality check would hold for a null string too.
    document.setSiteBaseURL(QString());
    EXPECT_EQ(document.siteBaseURL(), QString(QLatin1String("")));
    EXPECT_FALSE(document.siteBaseURL().isNull());

    // The capture has to exist before the call it listens to. setPages() on a document is refused
    // with a log message, and the one page added above stays in place.
    platform::LogCapture log;
    document.setPages({});
    EXPECT_TRUE(log.contains(QStringLiteral("setPages: called on QMDocument illegally")));
    EXPECT_EQ(document.pages().size(), 1);

    // Paths the window asks for.
    document.model().setSiteDefaultExportDestination(QStringLiteral("/srv/site"));
    QMPagePtr other = makePage(&document, QStringLiteral("other"));
    document.addPage(other, nullptr);
    // With this on, a link to an index file ends at its folder: from other/other.html up to the
    // page at the site's root gives "../". The worker test below leaves it off and gets
    // "../index.html".
    document.siteLayout().setCruftlessLinks(true);
    // The destination folder is joined with the page's own folder and file name. The file name
    // stays in this path even with cruftless links on, as it names a file on disk and not a link.
    EXPECT_EQ(document.pageLocationInDefaultExportLocation(other.get()), QStringLiteral("/srv/site/other/other.html"));
    EXPECT_EQ(document.pathFromPageTo(QStringLiteral("other"), QStringLiteral("p")), QStringLiteral("../"));
    // An unknown page identifier gives no value at all, which a caller can tell apart from an
    // empty path.
    EXPECT_EQ(document.pathFromPageTo(QStringLiteral("other"), QStringLiteral("nope")), std::nullopt);
    // The site-wide index name ignores the page's extension and stays index.html, while the name
    // worked out for this page follows it and becomes index.php.
    page->attributes()->setFilenameExt(QStringLiteral("php"));
    EXPECT_EQ(document.siteIndexFilename(), QStringLiteral("index.html"));
    EXPECT_EQ(document.siteIndexFilenameOverriddenForPage(page.get()), QStringLiteral("index.php"));

    // The index page is always a top-level page.
    QMPagePtr child = makePage(&document, QStringLiteral("c"));
    page->addChild(child);
    // The child sits below page, so asking for it as the index leaves page, the top-level one
    // above it, as the answer.
    document.setIndex(child.get());
    EXPECT_EQ(document.index(), page.get());
}

// Gives the pages settings that differ from the defaults, takes a snapshot, then edits the live
// item. An old value read from the snapshot below therefore proves a copy and not a shared
// reference.
TEST(Snapshot, CopiesWhatTheExportReads)
{
    // The set holds the variation the theme brings with it. The item page never sets a variation
    // of its own, so finding Group.One in its entry shows that the snapshot took it from the
    // theme.
    auto theme = std::make_shared<TestTheme>(QStringLiteral("T"), QStringLiteral("Theme"),
                                             QSet<QString>{QStringLiteral("Group.One")});
    QMDocument document;
    document.setTheme(theme);
    document.setSiteTitle(QStringLiteral("Site"));
    QMPagePtr home = makePage(&document, QStringLiteral("home"));
    QMPagePtr news = makePage(&document, QStringLiteral("news"));
    document.addPage(home, nullptr);
    document.addPage(news, nullptr);
    QMPagePtr item = makePage(&document, QStringLiteral("item"));
    news->addChild(item);
    // The parent is switched off, not the item. The item's entry must still come out as disabled,
    // because the snapshot works in the state of the pages above it.
    news->attributes()->setEnabled(false);
    item->attributes()->setEncoding(QStringLiteral("Unicode (UTF-8)"));
    // The live page keeps colours per theme, keyed by the theme's name. The snapshot picks the map
    // for the theme in use, so its entry is asked for "bg" directly.
    item->attributes()->setColourVariations({{QStringLiteral("Theme"), QVariantMap{{QStringLiteral("bg"), QStringLiteral("#ffffff")}}}});
    item->styles()->setCustomCSS(QStringLiteral("h1{}"));
    item->setButtonName(QStringLiteral("Item"));
    QMPageAssetDrops::addURLs(*item->attributes(), {QUrl(QStringLiteral("https://example.org/"))}, 0, QString());

    const auto snapshot = document.makeSnapshot();
    // Live edits after the snapshot do not reach it.
    item->setTitle(QStringLiteral("Renamed"));
    item->attributes()->setFoldername(QStringLiteral("moved"));
    item->styles()->setCustomCSS(QStringLiteral("changed"));

    // Fatal on failure, because the checks below index into this list and would read past its end
    // if pages were missing.
    ASSERT_EQ(snapshot->pages().size(), 3u);
    // Pages lie in one flat list, here home 0, news 1 and item 2, and refer to each other by
    // position. So the item's parent is 1 and the children of news are {2}.
    EXPECT_EQ(snapshot->topLevel(), (QList<qsizetype>{0, 1}));
    EXPECT_EQ(snapshot->indexPage(), 0);
    EXPECT_EQ(snapshot->site().title, QStringLiteral("Site"));
    const QMPageSnapshot &entry = snapshot->page(snapshot->pageWithUniqueID(QStringLiteral("item")));
    EXPECT_EQ(entry.title, QStringLiteral("item"));
    EXPECT_EQ(entry.buttonName, QStringLiteral("Item"));
    EXPECT_EQ(entry.parent, 1);
    EXPECT_EQ(snapshot->page(1).children, QList<qsizetype>{2});
    EXPECT_EQ(entry.hierarchyDepth, 1);
    EXPECT_FALSE(entry.enabled);
    // The live page stores the display name "Unicode (UTF-8)". The snapshot has already turned it
    // into the charset name, and the header text uses the same one.
    EXPECT_EQ(entry.charset, QStringLiteral("utf-8"));
    EXPECT_TRUE(entry.headersText.contains(QStringLiteral("charset=utf-8")));
    EXPECT_EQ(entry.foldername, QStringLiteral("item"));
    // The path joins the folders from the root down: news, then item, then the file name. Had the
    // later folder change reached the snapshot, it would read news/moved/item.html.
    EXPECT_EQ(snapshot->table().pages()[2].rootPath, QStringLiteral("news/item/item.html"));
    EXPECT_EQ(entry.styles.customCSS, QStringLiteral("h1{}"));
    EXPECT_EQ(entry.theme, theme);
    EXPECT_EQ(entry.variationFlags, QSet<QString>{QStringLiteral("Group.One")});
    EXPECT_EQ(entry.colourVariations.value(QStringLiteral("bg")), QStringLiteral("#ffffff"));
    ASSERT_EQ(entry.assets.size(), 1);
    EXPECT_EQ(entry.assets[0].name, QStringLiteral("https://example.org/"));
    // This asset is a web address, so there is no file to look for and no path to return.
    EXPECT_FALSE(entry.assets[0].pathWithResolution().has_value());
    // Making the snapshot stored nothing in the live page.
    EXPECT_FALSE(item->attributes()->styleVariations()->contains(QStringLiteral("Theme")));
}

// The answer is written into a link: each folder and file name percent-encoded, the separators kept.
TEST(Snapshot, PathsBetweenPagesAreEncodedForLinks)
{
    // Asks the same question twice, first on the main thread and then on a worker with a snapshot
    // set, so that both routes must encode in the same way.
    QMDocument document;
    QMPagePtr home = makePage(&document, QStringLiteral("home"));
    QMPagePtr about = makePage(&document, QStringLiteral("about"));
    document.addPage(home, nullptr);
    document.addPage(about, nullptr);
    about->attributes()->setFoldername(QStringLiteral("a?b #\u00e9"));
    about->attributes()->setFilename(QStringLiteral("50%.html"));
    const QVariantMap fromHome{{QStringLiteral("from"), QStringLiteral("home")}, {QStringLiteral("to"), QStringLiteral("about")}};
    // Worked through: "?" becomes %3F, the space %20, "#" %23, and "é" its two UTF-8 bytes %C3%A9.
    // The percent sign in 50%.html becomes %25, and the slash between folder and file stays.
    const QString encoded = QStringLiteral("a%3Fb%20%23%C3%A9/50%25.html");
    EXPECT_EQ(document.pathFromPage(fromHome, false), encoded);
    document.setExportSnapshot(document.makeSnapshot());
    std::optional<QString> path;
    std::thread worker([&] { path = document.pathFromPage(fromHome, false); });
    // Joining comes before reading path, which the worker writes through a reference. It also
    // makes sure that the worker is finished before the snapshot is taken away.
    worker.join();
    EXPECT_EQ(path, encoded);
    document.setExportSnapshot(nullptr);
}

TEST(Snapshot, WorkerQueriesAreAnsweredFromTheSnapshot)
{
    QMDocument document;
    QMPagePtr home = makePage(&document, QStringLiteral("home"));
    QMPagePtr about = makePage(&document, QStringLiteral("about"));
    document.addPage(home, nullptr);
    document.addPage(about, nullptr);
    about->attributes()->setImageFormat(QStringLiteral("PNG"));
    document.setExportSnapshot(document.makeSnapshot());
    // Changed after the snapshot was made, so an answer containing "later" can come from the live
    // model but not from the snapshot.
    about->attributes()->setFoldername(QStringLiteral("later"));

    // The worker stores its answers in these locals, and the checks run on the main thread after
    // the join. A fatal check inside the lambda would leave just the lambda and let the test go
    // on.
    QM40Page *found = nullptr;
    std::optional<QString> path;
    std::optional<QString> filesFolder;
    QString format;
    QM40Document *pageDocument = nullptr;
    std::thread worker([&] {
        found = document.pageFromUniqueID(QStringLiteral("about"));
        path = document.pathFromPage({{QStringLiteral("from"), QStringLiteral("about")},
                                      {QStringLiteral("to"), QStringLiteral("home")},
                                      {QStringLiteral("correction"), 0}},
                                     false);
        filesFolder = document.pageFilesFolderName(QStringLiteral("about"));
        // The page found is asked for its attributes through a cast on the page itself. If the
        // cast failed, format would stay empty and the PNG check below would report it.
        if (const auto *attributes = dynamic_cast<const FHHTMLPageAttributes *>(found))
            format = attributes->imageFormat();
        pageDocument = found ? found->document() : nullptr;
    });
    worker.join();
    ASSERT_TRUE(found);
    // The type shows where the answer came from: a live page would carry the right identifier as
    // well, but is no QMPageSnapshot.
    EXPECT_NE(dynamic_cast<QMPageSnapshot *>(found), nullptr);
    EXPECT_EQ(found->uniqueID(), QStringLiteral("about"));
    EXPECT_EQ(path, QStringLiteral("../index.html"));
    EXPECT_EQ(filesFolder, QStringLiteral("files"));
    EXPECT_EQ(format, QStringLiteral("PNG"));
    // The page names the snapshot as its document, so code that goes on from a page to its
    // document stays within the copied data.
    EXPECT_EQ(pageDocument, document.exportSnapshot().get());

    // The main thread keeps the live model.
    EXPECT_EQ(document.pageFromUniqueID(QStringLiteral("about")), about.get());
    // The snapshot is still set at this point, yet the new folder name appears. So the calling
    // thread decides which model answers, not the mere presence of a snapshot.
    EXPECT_EQ(document.pathFromPage({{QStringLiteral("from"), QStringLiteral("home")},
                                     {QStringLiteral("to"), QStringLiteral("about")}},
                                    false),
              QStringLiteral("later/about.html"));
    document.setExportSnapshot(nullptr);
}
