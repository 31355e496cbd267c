// The site document package: a document holding every stored value is saved,
// reopened and compared value by value, and saved over itself repeatedly.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"
#include "QMMetaField.h"
#include "QMPageAsset.h"
#include "QMPageVavaruvo.h"
#include "QMPluginPlaceholder.h"

#include "Platform/AttributedString.h"
#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/KeyedArchive.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Builds documents in memory, saves them as packages, opens them again and checks that nothing was
// lost or changed on the way. The main test sends one fully filled document through the helpers:
// the pages are laid out again with the page writer, gathered by unique ID, and compared so that a
// failure names the differing keys. The other tests cover long titles, logos that can't be
// decoded, defaults for missing site attributes, and the naming of page folders. A user interface
// must be set on a document before it reads a package, because progress and messages are recorded
// there.
QVariantList metaFields()
{
    auto field = QMMetaField::metaFieldWithDictionary(
        {{"Type", "name"}, {"Name", "description"}, {"Content", "A \"quoted\" site"}, {"Language", "en"}});
    return {platform::variantFromObject(field)};
}

// Gives one asset with a URL and an empty FileReference. The round trip later reads that URL back
// through externalPageAssets().
QVariantList assets()
{
    auto outside = QMPageAsset::pageAssetFromDictionary(
        {{"Name", "Home"}, {"ID", "asset1"}, {"URL", "https://example.org/x"}, {"FileReference", QVariantMap()}});
    return {platform::variantFromObject(outside)};
}

// Fills the document with a value for every site attribute and a tree three levels deep.
void fillDocument(MyDocument &document)
{
    // A reference, so the setters called on the model directly and those called on the document
    // fill the same document.
    QMDocumentModel &m = document.model();
    document.setSiteTitle("Harbour Lights");
    document.setSiteGoogleAnalyticsCode("UA-1");
    document.setSiteCopyright("© 2026");
    m.setSiteEmail("me@example.org");
    m.setSiteSlogan("Slogan");
    m.setSiteLogoFilename("logo.png");
    QImage logo(4, 4, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it gives the PNG defined content.
    logo.fill(Qt::red);
    QByteArray png;
    {
        // The buffer writes straight into png. It must be open before the image is saved, and the
        // block ends its life before png is handed on.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        logo.save(&buffer, "PNG");
    }
    document.setSiteLogoData(png);
    document.setSiteContactText("Contact us");
    document.setTheme(QMSiteThemes::themeForName("Harbour"));
    m.setSiteDefaultExportDestination("/tmp/export");
    m.setSiteDefaultPublishDestination("ftp://example.org/site");
    document.setSiteBaseURL("https://example.org/");
    document.siteLayout().setCruftlessLinks(true);
    document.siteLayout().setDirectoryIndexFilenamesPropertyList({"index.html", "index.php"});
    m.setImageExportSettings({{"Format", "JPEG"}, {"Quality", "Medium"}});
    document.setPublishingSettings({{"publisher", "FTP"}, {"settings", QVariantMap{{"host", "example.org"}}}});
    m.setFaviconData("icon-bytes");
    m.setWebClipIconData("clip-bytes");
    m.setGuid("0A1B2C3D-0000-4000-8000-000000000001");
    m.setCommonFileConsolidationMode(2);
    document.setUseSiteTitle(true);
    document.setUseSiteCopyright(true);
    m.setAddCopyrightMailto(true);
    // False is deliberate here and for setProcessPHP below: both load as true when their keys are
    // absent, so only a value that was really stored can come back as false.
    m.setObfuscateSiteEmailAddress(false);
    document.setUseSiteSlogan(true);
    m.setUseSiteLogo(true);
    m.setShowBreadcrumbTrail(true);
    m.setPreviewAfterExportRelativeToBaseURL(true);
    m.setUseFavicon(true);
    m.setUseWebClipIcon(true);
    m.setProcessPHP(false);
    m.setShowTidiedCode(true);
    m.setPublishSettingsConfigured(true);
    m.setDocumentManifests({{"qm:theme:Harbour", QVariantMap{{"style.css", QVariantList{1, "abc"}}}}});
    document.defaultPageAttributes()->setPagePrefix("<!-- prefix -->");
    document.defaultPageAttributes()->setCredit(false);

    QMPagePtr home = makeSandwichPage(document, "Home", "home");
    QMPagePtr about = makeArchivePage(document, "About us", "about");
    QMPagePtr team = makeSandwichPage(document, "Café", "team");
    QMPagePtr deep = makeSandwichPage(document, "Deep", "deep");
    // Stands for a page whose plugin isn't installed. Its archive bytes and class details have to
    // survive saving although no real plugin can interpret them.
    auto placeholder = QMPluginPlaceholder::createWithVavaruvo(nullptr);
    placeholder->setArchive("kept archive bytes");
    placeholder->setMissingClassName("QMBlogPlugin");
    placeholder->setMissingClassInfo({{"CFBundleName", "Blog"}, {"Author", "Someone"}, {"URL", QUrl("https://example.org/blog")}});
    // The page is found by this ID too: the round trip looks up "blog" and gets the page holding
    // this placeholder.
    placeholder->setUniqueID("blog");
    QMPagePtr blog = QMPage::withPlugin(placeholder, &document);
    blog->setTitle("Blog");

    // Only this page gets values for nearly everything; the other pages keep what they were made
    // with, so set and unset attributes both go through the save.
    QMPageAttributes &a = *about->attributes();
    a.setEnabled(false);
    a.setHidden(true);
    a.setChanged(true);
    a.setColourVariations({{"Harbour Theme", QVariantMap{{"Tint", "#112233"}}}});
    a.setEncoding("Western (ISO Latin 1)");
    a.setExpires(true);
    a.setExpiryQuantity(3);
    a.setExpiryUnit("Weeks");
    a.setFilename("about.php");
    a.setFoldername("about-us");
    a.updatePageAttributes({{kQMPageHeadersKey, metaFields()}, {kQMPageExternalAssetsKey, assets()}});
    a.setImageFormat("PNG");
    a.setImageQuality("Low");
    a.setLinkOpensInNewWindow(true);
    a.setOutput("Tidied");
    a.setSidebar("plain sidebar");
    a.setSidebarMode(1);
    a.setSidebarTitle("Side");
    a.setSidebarStyled(platform::AttributedString("styled sidebar"));
    a.setXmlDecl(true);
    // QVariant has no constructor for a QSet, so the set has to be wrapped with fromValue.
    a.setStyleVariations({{"Harbour Theme", QVariant::fromValue(QSet<QString>{"Colour.Blue", "Font.Serif"})}});
    a.setStyleVariationsMode(0);
    a.setPagePrefix("<!-- p -->");
    a.setPageSuffix("<!-- s -->");
    // A fixed moment in UTC keeps the stored date independent of the clock and time zone of the
    // machine.
    a.setLastExported(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    QMPageStyles &s = *about->styles();
    s.setCustomCSS("body {}");
    s.setCustomJavaScript("var x;");
    s.setCustomHeader("<meta>");
    s.setCustomSiteTitle("Other title");
    s.setCustomSlogan("Other slogan");
    s.setCustomCopyright("Other copyright");
    s.setUseCustomSiteTitle(true);
    s.setUseCustomSlogan(true);
    s.setUseCustomCopyright(true);
    s.setUseBackgroundColour(true);
    s.set_backgroundColour(QColor("#336699"));
    s.setUseBackgroundImage(true);
    s.setRepeatbackGroundImageX(true);
    s.setRepeatbackGroundImageY(true);
    // Width and height differ, so the later size check would also notice them being swapped.
    QImage background(3, 2, QImage::Format_ARGB32);
    background.fill(Qt::blue);
    s.set_backgroundImage(background);
    about->setButtonName("About");
    about->setThemeName("Plain");
    about->setMostRecentlySelectedStyleName("Blue");
    about->setManifest(QVariantMap{{"about.php", QVariantList{12, "d41d8cd9"}}});

    // The second argument of addPage is a neighbour, not a parent: the long title test passes page
    // "a" there and finds both pages in pages(). So home, about and blog are at the top level, and
    // addChild builds the depth: about, then team, then deep.
    document.addPage(home, nullptr);
    document.addPage(about, home.get());
    document.addPage(blog, about.get());
    about->addChild(team);
    team->addChild(deep);
    document.setIndex(home.get());
}

// What a page stores, by unique ID, as the writer lays it out: comparing these
// compares every stored value of every page.
QMap<QString, QVariantMap> storedPages(MyDocument &document)
{
    QMap<QString, QVariantMap> stored;
    QMVavaruvoWriteContext context;
    for (const QMPagePtr &page : document.allPages()) {
        FHVavaruvoPtr sandwich = QMPageVavaruvo::vavaruvoForPage(*page, context);
        EXPECT_TRUE(sandwich) << context.error.toString().toStdString();
        // A page that can't be laid out is left out after the failure is recorded, so the
        // remaining pages are still compared. Its absence then shows up in the page count or in
        // differences().
        if (!sandwich)
            continue;
        const FHVavaruvoFillingPtr filling = sandwich->vavaruvoFillingForVersion(0);
        // Page attributes are a package nested inside the page's own. The writer must always
        // supply "PageAttributes", since the result is used without a check.
        const FHVavaruvoFillingPtr attributes = filling->subsandwiches().value("PageAttributes")->vavaruvoFillingForVersion(0);
        // Read attributes always hold colour variations, so a page that had none
        // writes an empty dictionary from its second save on.
        QVariantMap attributeDictionary = attributes->dictionary();
        if (!attributeDictionary.contains("ColourStyles"))
            attributeDictionary.insert("ColourStyles", QVariantMap());
        // The child count together with each child's own parent ID pins down the shape of the
        // tree. A top-level page has an empty parent.
        QVariantMap entry{{"dictionary", filling->dictionary()},
                          {"attributes", attributeDictionary},
                          {"parent", page->parent() ? page->parent()->uniqueID() : QString()},
                          {"children", qint64(page->countChildren())}};
        // File contents are stored rather than paths, so two documents can match wherever their
        // files lie. The different prefixes here and below keep an attribute file from replacing a
        // page file of the same name.
        for (const auto &[name, path] : attributes->files().asKeyValueRange())
            entry.insert("attribute file " + name, qmtest::readFile(path));
        for (const auto &[name, path] : filling->files().asKeyValueRange())
            entry.insert("file " + name, qmtest::readFile(path));
        stored.insert(page->uniqueID(), entry);
    }
    return stored;
}

// The keys whose values differ, for a readable failure.
QStringList differences(const QMap<QString, QVariantMap> &a, const QMap<QString, QVariantMap> &b)
{
    QStringList keys;
    // Joining both key lists finds pages present on one side only; value() then gives an empty map
    // for the other side. Shared keys are visited twice, which is why duplicates are removed at
    // the end.
    for (const QString &id : a.keys() + b.keys()) {
        const QVariantMap x = a.value(id), y = b.value(id);
        for (const QString &key : x.keys() + y.keys()) {
            if (x.value(key) == y.value(key))
                continue;
            // The type of the first side decides how detailed the result is. A differing map is
            // opened one level, giving for example "about/attributes/ColourStyles". If the page is
            // missing from the first side, the value there is invalid and the result is the
            // shorter "about/attributes".
            if (x.value(key).metaType() == QMetaType::fromType<QVariantMap>()) {
                const QVariantMap xm = x.value(key).toMap(), ym = y.value(key).toMap();
                for (const QString &inner : xm.keys() + ym.keys())
                    if (xm.value(inner) != ym.value(inner))
                        keys.append(QStringLiteral("%1/%2/%3").arg(id, key, inner));
            } else {
                keys.append(id + "/" + key);
            }
        }
    }
    keys.removeDuplicates();
    return keys;
}

// GoogleTest builds a new fixture for each test, so no test sees another's environment or
// directory. Members are destroyed in reverse order, so the directory goes before the environment.
class DocumentRoundTrip : public ::testing::Test {
protected:
    DocumentTestEnvironment environment;
    qmtest::TempDir dir;
};

// Saves the filled document once, then opens and saves the same package three times. Each opened
// document is compared with the original in memory, not with the previous round, so small losses
// can't add up unnoticed.
TEST_F(DocumentRoundTrip, EveryValueComesBackAndRepeatedSavesKeepEveryFile)
{
    MyDocument original;
    fillDocument(original);
    const QString path = dir.file("Site.qmsw");
    platform::Error error;
    ASSERT_TRUE(original.saveToPath(path, &error)) << error.toString().toStdString();
    const QMap<QString, QVariantMap> expectedPages = storedPages(original);
    // Home, about, blog, team and deep. Stopping here keeps a page that failed to lay out from
    // weakening the comparisons below.
    ASSERT_EQ(expectedPages.size(), 5);

    QMap<QString, QByteArray> firstFiles;
    // Round 0 reads what the original wrote; rounds 1 and 2 read what a reopened document wrote.
    for (int round = 0; round < 3; ++round) {
        MyDocument reopened;
        auto ui = std::make_shared<ScriptedDocumentUserInterface>();
        reopened.setUserInterface(ui);
        ASSERT_TRUE(reopened.readFromPath(path, &error)) << error.toString().toStdString();
        EXPECT_TRUE(reopened.skippedEntries().isEmpty());
        EXPECT_EQ(reopened.siteAttributes(), original.siteAttributes());
        EXPECT_EQ(reopened.model().documentManifests(), original.model().documentManifests());
        EXPECT_EQ(reopened.defaultPageAttributes()->pagePrefix(), "<!-- prefix -->");
        EXPECT_FALSE(reopened.defaultPageAttributes()->credit());
        EXPECT_EQ(differences(storedPages(reopened), expectedPages).join(", ").toStdString(), "");
        ASSERT_TRUE(reopened.index());
        EXPECT_EQ(reopened.index()->uniqueID(), "home");
        // Filling the model while reading must not count as an edit by the user.
        EXPECT_FALSE(reopened.isDocumentEdited());
        // The panel showed the thaw and every page, all finished.
        ASSERT_EQ(ui->activityCounts.size(), 1);
        // One step for the thaw plus five pages makes 6, and the two equal numbers mean that none
        // was left open.
        EXPECT_EQ(ui->activityCounts[0], qMakePair(6u, 6u));
        EXPECT_EQ(ui->activityTitles[0], "LoadingVavaruvoPanelTitleFormatString");

        // Spot checks through the typed accessors.
        QMPage *about = reopened.pageForUniqueID("about");
        ASSERT_TRUE(about);
        EXPECT_TRUE(about->attributes()->expires());
        EXPECT_EQ(about->attributes()->expiryQuantity(), 3);
        EXPECT_EQ(about->attributes()->sidebarStyled().string(), "styled sidebar");
        EXPECT_EQ(about->attributes()->externalPageAssets().value(0)->url().toUrl(), QUrl("https://example.org/x"));
        EXPECT_EQ(about->styles()->backgroundColour(), QColor("#336699"));
        EXPECT_EQ(about->styles()->backgroundImage().size(), QSize(3, 2));
        EXPECT_EQ(std::dynamic_pointer_cast<ArchiveTestPlugin>(about->plugin())->text, "archived About us");
        EXPECT_EQ(reopened.pageForUniqueID("deep")->parent()->parent(), about);
        // Exactly 1: the plugin was loaded from the package, and not a second time.
        EXPECT_EQ(std::dynamic_pointer_cast<SandwichTestPlugin>(reopened.pageForUniqueID("deep")->plugin())->loadedCount, 1);
        auto placeholder = std::dynamic_pointer_cast<QMPluginPlaceholder>(reopened.pageForUniqueID("blog")->plugin());
        ASSERT_TRUE(placeholder);
        EXPECT_EQ(placeholder->archive(), "kept archive bytes");
        // The text uses "Blog", as given under CFBundleName, and not the class name
        // "QMBlogPlugin".
        EXPECT_EQ(placeholder->placeholderString(), "Missing plugin of type 'Blog'");
        // The message may arrive after readFromPath has returned, so the test waits for it before
        // counting.
        EXPECT_TRUE(qmtest::waitUntil([&] { return !ui->infos.isEmpty(); }));
        ASSERT_EQ(ui->infos.size(), 1);
        EXPECT_EQ(ui->infos[0].first, "Missing Plugins");
        EXPECT_TRUE(ui->infos[0].second.endsWith("Blog\n"));

        // Saved over itself: the package keeps every file, byte for byte.
        ASSERT_TRUE(reopened.saveToPath(path, &error)) << error.toString().toStdString();
        // The baseline is taken after round 0's save, not after the original's, because a reopened
        // page may write an empty colour variation dictionary that the original didn't have. From
        // then on the files have to stay identical.
        const QMap<QString, QByteArray> files = packageFiles(path);
        if (round == 0)
            firstFiles = files;
        else
            EXPECT_EQ(files, firstFiles);
    }
    EXPECT_TRUE(firstFiles.contains("Contents.plist"));
    // The read-me is a copy of the program's, never a link to it.
    const QString readme = platform::Bundle::main().pathForResource("Vavaruvo-README", "txt");
    ASSERT_FALSE(readme.isEmpty());
    EXPECT_EQ(firstFiles.value("README.txt"), qmtest::readFile(readme));
    struct stat stored {}, resource {};
    ASSERT_EQ(::stat(QFile::encodeName(path + "/README.txt").constData(), &stored), 0);
    ASSERT_EQ(::stat(QFile::encodeName(readme).constData(), &resource), 0);
    // stat follows symbolic links, and a hard link shares its inode number, so either kind of link
    // would make these two equal.
    EXPECT_NE(stored.st_ino, resource.st_ino);
    // Replaced packages may still be being deleted after a save returns. Listing the directory
    // without waiting could show leftovers beside Site.qmsw.
    platform::DirectorySwap::waitForRemovals();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Site.qmsw"});
}

// Uses 80 Cyrillic letters as the title. Folder names escape such characters as four hex digits,
// as "Café" becomes "Caf00E9", so the full name would need 320 characters plus its number. It has
// to be shortened on disk while the title itself comes back whole.
TEST_F(DocumentRoundTrip, LongNonLatinTitlesStayWithinTheNameLimit)
{
    MyDocument document;
    document.setTheme(QMSiteThemes::themeForName("Plain"));
    const QString title = QString(80, QChar(0x0416));
    document.addPage(makeSandwichPage(document, title, "a"), nullptr);
    document.addPage(makeSandwichPage(document, title, "b"), document.pageForUniqueID("a"));
    const QString path = dir.file("Long.qmsw");
    platform::Error error;
    ASSERT_TRUE(document.saveToPath(path, &error)) << error.toString().toStdString();
    const QStringList names = QDir(path + "/Pages").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Both pages have the same title, so their folders must still get separate names.
    ASSERT_EQ(names.size(), 2);
    // File systems commonly limit a name to 255 bytes, hence the count of UTF-8 bytes instead of
    // QString characters.
    for (const QString &name : names)
        EXPECT_LE(name.toUtf8().size(), 255);
    MyDocument reopened;
    reopened.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    ASSERT_TRUE(reopened.readFromPath(path, &error));
    ASSERT_EQ(reopened.pages().size(), 2);
    EXPECT_EQ(reopened.pages()[0]->uniqueID(), "a");
    EXPECT_EQ(reopened.pages()[1]->title(), title);
}

// A logo that can't be decoded gives no image and a message to the user, but its bytes must
// outlast two saves unchanged.
TEST_F(DocumentRoundTrip, UndecodableAndTIFFLogosAreKept)
{
    // The length is needed because of the embedded null: 4 bytes up to and including it, plus 18
    // of text, make 22. Without it the array would end after "II*" and lose part of the TIFF
    // signature.
    const QByteArray tiff("II*\0 not really a TIFF", 22);
    for (const QByteArray &logo : {QByteArray("not an image at all"), tiff}) {
        MyDocument document;
        document.setTheme(QMSiteThemes::themeForName("Plain"));
        document.model().setSiteLogoData(logo);
        const QString path = dir.file("Logo.qmsw");
        platform::Error error;
        ASSERT_TRUE(document.saveToPath(path, &error)) << error.toString().toStdString();

        MyDocument reopened;
        auto ui = std::make_shared<ScriptedDocumentUserInterface>();
        reopened.setUserInterface(ui);
        ASSERT_TRUE(reopened.readFromPath(path, &error));
        EXPECT_EQ(reopened.model().siteLogoData(), logo);
        EXPECT_TRUE(reopened.model().siteLogo().isNull());
        QStringList titles;
        for (const auto &[title, message] : ui->infos)
            titles.append(title);
        // Data that starts like a TIFF gets the message about the format first, then the one about
        // corrupt data; other data gets only the second.
        if (logo == tiff)
            EXPECT_EQ(titles, QStringList({"TIFF Format Logo", "LogoDataCorruptAlertTitle"}));
        else
            EXPECT_EQ(titles, QStringList{"LogoDataCorruptAlertTitle"});
        // This save comes from a document that never had a decoded logo, so it shows that the raw
        // bytes are written back and not an encoded image.
        ASSERT_TRUE(reopened.saveToPath(path, &error));
        MyDocument again;
        again.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
        ASSERT_TRUE(again.readFromPath(path, &error));
        EXPECT_EQ(again.model().siteLogoData(), logo);
        // Both passes use the same path; removing the package lets the second logo start without
        // the first one's files.
        QDir(path).removeRecursively();
    }
}

TEST_F(DocumentRoundTrip, AbsentAndUnknownSiteAttributesGetTheirDefaults)
{
    MyDocument document;
    // These values are the opposite of what is expected after loading, so the checks pass only if
    // loading resets attributes whose keys are absent.
    document.siteLayout().setDirectoryIndexFilenamesPropertyList({"index.html"});
    document.model().setObfuscateSiteEmailAddress(false);
    document.model().setProcessPHP(false);
    document.model().setUseFavicon(true);
    // 7 and 9 match no known format or quality, so the settings fall back to "Original" and
    // "Best".
    document.loadSiteAttributes({{"ThemeName", "Plain"}, {"ImageExportFormat", 7}, {"ImageExportQuality", 9}});
    EXPECT_EQ(document.imageExportSettings(), (QVariantMap{{"Format", "Original"}, {"Quality", "Best"}}));
    EXPECT_TRUE(document.model().obfuscateSiteEmailAddress());
    EXPECT_TRUE(document.model().processPHP());
    EXPECT_FALSE(document.model().useFavicon());
    EXPECT_TRUE(document.siteLayout().directoryIndexFilenamesPropertyList().isEmpty());
    EXPECT_EQ(document.theme()->themeName(), "Plain");
    EXPECT_FALSE(document.model().forcedThemeSelectionChange());

    // A theme that is not installed: the first installed one stands in (none
    // here), the choice is marked as forced, and the stored name is written back.
    document.loadSiteAttributes({{"ThemeName", "Gone"}});
    EXPECT_FALSE(document.theme());
    EXPECT_TRUE(document.model().forcedThemeSelectionChange());
    EXPECT_EQ(document.siteAttributes().value("ThemeName"), "Gone");
    // Only JPEG stores a quality.
    document.model().setImageExportSettings({{"Format", "PNG"}, {"Quality", "Low"}});
    EXPECT_FALSE(document.siteAttributes().contains("ImageExportQuality"));
}

// The arguments are position, total and title. The position is padded to the width of the total,
// so 3 of 12 gives "03"; a space becomes a hyphen, and é (U+00E9) becomes "00E9".
TEST(DocumentNames, OrderedNamesPadAndEscape)
{
    EXPECT_EQ(QMPageVavaruvo::orderedName(1, 1, "About us"), "1-About-us");
    EXPECT_EQ(QMPageVavaruvo::orderedName(1, 1, "Café"), "1-Caf00E9");
    EXPECT_EQ(QMPageVavaruvo::orderedName(3, 12, "x"), "03-x");
    FHVavaruvoSubsandwichMap map;
    // Names go in from last to first, with "b" for odd and "A" for even positions, so neither
    // insertion order nor the titles give the right sequence. Only the names matter here, so the
    // values can be null.
    for (int i = 12; i >= 1; --i)
        map.insert(QMPageVavaruvo::orderedName(i, 12, i % 2 ? "b" : "A"), nullptr);
    const QStringList sorted = QMPageVavaruvo::sortedNames(map);
    // Padding is what makes the numbers sort correctly as text: "02" comes before "10", while a
    // bare "2" would come after it.
    EXPECT_EQ(sorted.first(), "01-b");
    EXPECT_EQ(sorted.last(), "12-A");
}

}  // namespace
