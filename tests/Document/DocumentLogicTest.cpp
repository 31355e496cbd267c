// The logic behind the document window, headless: site settings, page-tree edits
// and queries, the page copy, the notification handlers with two documents open,
// view modes, edits refused while an export reads the tree, theme file watching.
// Texts answer their keys.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"
#include "QMDocumentController.h"
#include "QMExportTheme.h"
#include "QMExporter.h"
#include "QMPluginProtocol.h"
#include "QMTextAttachment.h"
#include "QMTheme.h"
#include "QMThemeManager.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Records each emission of one signal with its arguments.
class Spy {
public:
    // The argument types are deduced from the signal, and each must fit in a QVariant. The
    // connection has m_context as its receiver, so it ends with the spy and the captured `this` is
    // not called afterwards. A signal without arguments adds an empty list, which still counts in
    // size().
    template <class Sender, class... Args>
    Spy(Sender *sender, void (Sender::*signal)(Args...))
    {
        QObject::connect(sender, signal, &m_context,
                         [this](Args... args) { m_calls.append(QVariantList{QVariant::fromValue(args)...}); });
    }
    qsizetype size() const { return m_calls.size(); }
    const QVariantList &at(qsizetype i) const { return m_calls.at(i); }
    // Needs at least one recorded emission; QList::last may not be called on an empty list.
    const QVariantList &last() const { return m_calls.last(); }

private:
    QObject m_context;
    QList<QVariantList> m_calls;
};

// A page type that answers image normalisation with a count of its own.
class NormalisingTestPlugin : public SandwichTestPlugin {
public:
    // Both answers are unset until a test sets them, and an unset one is passed on as no answer,
    // which is not the same as a count of 0 or a plain false.
    std::optional<quint64> normaliseImages() override { return count; }
    std::optional<bool> wantsAsyncExport() const override { return async; }
    std::optional<quint64> count;
    std::optional<bool> async;
};

// The title serves as the unique ID unchanged, so such a page is found as "One", while pages from
// makeDocument are found by the lower-cased title.
QMPagePtr makeNormalisingPage(MyDocument &document, const QString &title, std::optional<quint64> count)
{
    auto plugin = std::make_shared<NormalisingTestPlugin>();
    plugin->count = count;
    plugin->setUniqueID(title);
    QMPagePtr page = QMPage::withPlugin(plugin, &document);
    page->setTitle(title);
    return page;
}

// Makes the order of a page list comparable in one expectation.
QStringList titles(const QList<QMPagePtr> &pages)
{
    QStringList list;
    for (const QMPagePtr &page : pages)
        list << page->title();
    return list;
}

// Adds up the flags as 0 or 1 over allPages(), so child pages count as well as those at the top
// level.
qsizetype changedCount(const MyDocument &document)
{
    qsizetype count = 0;
    for (const QMPagePtr &page : document.allPages())
        count += page->attributes()->changed();
    return count;
}

// Each test starts with four unchanged top-level pages, A to D, with the IDs "a" to "d". The
// scripted user interface records the messages shown, so no window is needed.
class DocumentLogic : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A process-wide switch, set before the document is made and put back in TearDown, since
        // it would otherwise stay on for the tests that follow.
        platform::Bundle::setLocalizedStringsAnswerKeys(true);
        document = makeDocument({"A", "B", "C", "D"});
    }
    void TearDown() override { platform::Bundle::setLocalizedStringsAnswerKeys(false); }

    // A document with top-level pages of those titles (IDs the lower-cased titles),
    // observing as its window does, unchanged and not edited.
    std::unique_ptr<MyDocument> makeDocument(const QStringList &pageTitles)
    {
        // The pages are added before the document starts to observe, and settle then clears what
        // adding them left behind, so a test's counts begin at zero.
        auto made = std::make_unique<MyDocument>();
        made->setUserInterface(ui);
        for (const QString &title : pageTitles)
            made->addPage(makeArchivePage(*made, title, title.toLower()), nullptr);
        made->observeNotifications();
        settle(*made);
        return made;
    }
    // The order matters: an observing document counts a page whose flag changes, so the flags are
    // cleared first and the count last. The other way round, clearing the flags could leave a
    // count behind.
    static void settle(MyDocument &d)
    {
        d.markAllPagesAsChanged(false);
        d.clearChangeCount();
    }
    // A borrowed pointer: the document owns the page. Look it up again after `document` is
    // replaced, as the reorder cases do.
    QMPage *page(const QString &id) const { return document->pageForUniqueID(id); }

    // Members are destroyed in reverse order, so the document goes first, while the user interface
    // and the environment it ran in still exist.
    DocumentTestEnvironment environment;
    std::shared_ptr<ScriptedDocumentUserInterface> ui = std::make_shared<ScriptedDocumentUserInterface>();
    std::unique_ptr<MyDocument> document;
};

}  // namespace

// Every setter of the site settings: which count a change, which mark every page,
// while loading and not; the same value again does nothing.
TEST_F(DocumentLogic, SiteSettingSettersCountAndMarkAsTheirTableSays)
{
    // `counts` means that the setter itself adds one unsaved change; `marks` means that it flags
    // every page as changed. The two are independent, and the table holds all four combinations.
    struct Case {
        const char *name;
        std::function<void(MyDocument &)> set;
        bool counts;
        bool marks;
    };
    // Another text than the one stored.
    const auto other = [](const QString &current) { return current == "one" ? QStringLiteral("two") : QStringLiteral("one"); };
    // Each entry derives its new value from the current one, by toggling, adding one or choosing
    // the other text. The table runs twice on the same document, and a fixed value would be no
    // change the second time.
    const std::vector<Case> cases{
        {"siteTitle", [other](MyDocument &d) { d.setSiteTitle(other(d.siteTitle())); }, true, true},
        {"useSiteTitle", [](MyDocument &d) { d.setUseSiteTitle(!d.useSiteTitle()); }, true, true},
        {"siteSlogan", [other](MyDocument &d) { d.setSiteSlogan(other(d.siteSlogan())); }, true, true},
        {"useSiteSlogan", [](MyDocument &d) { d.setUseSiteSlogan(!d.useSiteSlogan()); }, true, true},
        {"siteCopyright", [other](MyDocument &d) { d.setSiteCopyright(other(d.siteCopyright())); }, true, true},
        {"useSiteCopyright", [](MyDocument &d) { d.setUseSiteCopyright(!d.useSiteCopyright()); }, true, true},
        {"siteEmail", [other](MyDocument &d) { d.setSiteEmail(other(d.siteEmail())); }, true, true},
        {"siteContactText", [other](MyDocument &d) { d.setSiteContactText(other(d.siteContactText())); }, true, true},
        {"addCopyrightMailto", [](MyDocument &d) { d.setAddCopyrightMailto(!d.addCopyrightMailto()); }, true, true},
        {"obfuscateSiteEmailAddress", [](MyDocument &d) { d.setObfuscateSiteEmailAddress(!d.obfuscateSiteEmailAddress()); }, true, false},
        {"siteGoogleAnalyticsCode", [other](MyDocument &d) { d.setSiteGoogleAnalyticsCode(other(d.siteGoogleAnalyticsCode())); }, true, true},
        {"siteBaseURL", [other](MyDocument &d) { d.setSiteBaseURL(other(d.siteBaseURL())); }, true, true},
        {"siteDefaultExportDestination", [other](MyDocument &d) { d.setSiteDefaultExportDestination(other(d.siteDefaultExportDestination())); }, true, true},
        {"siteDefaultPublishDestination", [other](MyDocument &d) { d.setSiteDefaultPublishDestination(other(d.siteDefaultPublishDestination())); }, true, true},
        {"showBreadcrumbTrail", [](MyDocument &d) { d.setShowBreadcrumbTrail(!d.showBreadcrumbTrail()); }, true, true},
        {"previewAfterExportRelativeToBaseURL",
         [](MyDocument &d) { d.setPreviewAfterExportRelativeToBaseURL(!d.previewAfterExportRelativeToBaseURL()); }, true, false},
        {"commonFileConsolidationMode", [](MyDocument &d) { d.setCommonFileConsolidationMode(d.commonFileConsolidationMode() + 1); }, true, true},
        {"processPHP", [](MyDocument &d) { d.setProcessPHP(!d.processPHP()); }, true, false},
        {"useSiteLogo", [](MyDocument &d) { d.setUseSiteLogo(!d.useSiteLogo()); }, true, true},
        {"imageExportFormat", [](MyDocument &d) { d.setImageExportFormat(d.imageExportFormat() == "PNG" ? "JPEG" : "PNG"); }, true, false},
        {"imageExportQuality", [](MyDocument &d) { d.setImageExportQuality(d.imageExportQuality() == "Low" ? "High" : "Low"); }, true, false},
        {"watchCurrentThemeFiles", [](MyDocument &d) { d.setWatchCurrentThemeFiles(!d.watchCurrentThemeFiles()); }, true, false},
        {"showTidiedCode", [](MyDocument &d) { d.setShowTidiedCode(!d.showTidiedCode()); }, false, false},
        {"useAsDefaultExportFolder", [](MyDocument &d) { d.setUseAsDefaultExportFolder(!d.useAsDefaultExportFolder()); }, false, false},
        {"siteLogoData (marks, no count)", [](MyDocument &d) { d.setSiteLogoData(d.model().siteLogoData().isEmpty() ? QByteArray("GIF89a") : QByteArray()); }, false, true},
    };
    const qsizetype pageCount = document->allPages().size();
    for (const bool loading : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (loading ? " while loading" : ""));
            // Clears the flags of the case before. A page already flagged does not change its flag
            // again, so without this the per-page count would come out too low.
            settle(*document);
            document->model().setLoadingDocument(loading);
            c.set(*document);
            // Loading is on for the setter alone; the settling of the next round runs with
            // notifications heeded again.
            document->model().setLoadingDocument(false);
            // With four pages, siteTitle gives 1 + 4 = 5 changes, processPHP gives 1 and
            // siteLogoData gives 4. While loading no page is marked, yet the setter's own change
            // still counts, so siteTitle gives 1.
            const bool marked = c.marks && !loading;
            // The per-page handler's count: once per page whose flag changed.
            EXPECT_EQ(document->unsavedChanges(), (c.counts ? 1 : 0) + (marked ? pageCount : 0));
            EXPECT_EQ(changedCount(*document), marked ? pageCount : 0);
        }
    }
    // The same value again does nothing; for the base URL, the same text in a new string.
    settle(*document);
    document->setSiteTitle(document->siteTitle());
    // The round trip through UTF-8 makes a string with its own storage, so the setter has to
    // compare contents to see that nothing changed.
    document->setSiteBaseURL(QString::fromUtf8(document->siteBaseURL().toUtf8()));
    EXPECT_EQ(document->unsavedChanges(), 0);
    EXPECT_EQ(changedCount(*document), 0);

    // A fresh model's texts are empty strings, never none.
    MyDocument fresh;
    // Qt tells a null QString from an empty one, and isEmpty() is true for both, hence the second
    // check on each text.
    for (const QString &text : {fresh.siteTitle(), fresh.siteSlogan(), fresh.siteCopyright(), fresh.siteEmail(),
                                fresh.siteGoogleAnalyticsCode(), fresh.siteBaseURL(), fresh.siteLogoFilename()}) {
        EXPECT_TRUE(text.isEmpty());
        EXPECT_FALSE(text.isNull());
    }

    // Manifests of common folders: none removes that key only.
    settle(*document);
    // Three changes are counted: two manifests stored and one removed. Clearing them all adds
    // none, so the count is still 3 at the end.
    document->setManifestForKey(QVariantMap{{"pageID", "qm:theme"}}, "qm:theme");
    document->setManifestForKey(QVariantMap{{"pageID", "qm:plugin"}}, "qm:plugin");
    document->setManifestForKey(std::nullopt, "qm:theme");
    EXPECT_EQ(document->model().documentManifests().keys(), QStringList{"qm:plugin"});
    EXPECT_EQ(document->unsavedChanges(), 3);
    document->clearDocumentManifests();
    EXPECT_FALSE(document->manifestForKey("qm:plugin"));
    EXPECT_EQ(document->unsavedChanges(), 3);

    // Image export settings go through the format and quality setters.
    settle(*document);
    // Takes both values from one map under the keys "Format" and "Quality". As with the single
    // setters, no page is marked.
    document->setImageExportSettings({{"Format", "Original"}, {"Quality", "Best"}});
    EXPECT_TRUE(document->imageExportFormatIsOriginal());
    EXPECT_EQ(document->imageExportQuality(), "Best");
    EXPECT_EQ(changedCount(*document), 0);
}

TEST_F(DocumentLogic, TheBreadcrumbTrailAndTidiedCodeTellTheWindow)
{
    // Two identical calls follow, and one emission of each signal is expected: the second call
    // finds the value already set. The setting is no edit of the site, so the change count stays
    // 0.
    Spy binding(document.get(), &MyDocument::codeViewBindingChanged);
    Spy errors(document.get(), &MyDocument::errorsPanelRefreshRequested);
    document->setShowTidiedCode(true);
    document->setShowTidiedCode(true);
    ASSERT_EQ(binding.size(), 1);
    EXPECT_TRUE(binding.at(0).at(0).toBool());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(document->unsavedChanges(), 0);

    // A TIFF logo warns and keeps the previous file name.
    qmtest::TempDir dir;
    const QString tiff = dir.file("logo.tiff");
    // The length is passed because the signature contains a zero byte; without it QByteArray would
    // stop there and keep just "II*", one byte short of a TIFF signature.
    ASSERT_TRUE(qmtest::writeFile(tiff, QByteArray("II*\0rest", 8)));
    // Written straight to the model, so that a name is in place without a logo having been loaded.
    document->model().setSiteLogoFilename("/kept/logo.png");
    document->setSiteLogo(tiff);
    EXPECT_EQ(document->siteLogoFilename(), "/kept/logo.png");
    ASSERT_EQ(ui->infos.size(), 1);
    EXPECT_EQ(ui->infos.first().first, "TIFF Format Logo");
    EXPECT_EQ(ui->infos.first().second, "SiteLogo");
    const QString gif = dir.file("logo.gif");
    ASSERT_TRUE(qmtest::writeFile(gif, QByteArray("GIF89a")));
    // A format that is accepted replaces both parts, the file name and the stored bytes.
    document->setSiteLogo(gif);
    EXPECT_EQ(document->siteLogoFilename(), gif);
    EXPECT_EQ(document->model().siteLogoData(), QByteArray("GIF89a"));
    // Three bytes are one short of the big-endian signature and pass without a warning. With all
    // four the check answers true, and the second argument adds another paragraph to the message
    // after a blank line.
    EXPECT_FALSE(document->checkAndWarnIfTIFF(QByteArray("MM\0", 3), false));
    EXPECT_TRUE(document->checkAndWarnIfTIFF(QByteArray("MM\0*", 4), true));
    EXPECT_EQ(ui->infos.last().second, "SiteLogo\n\nAddOriginalLogo");
}

TEST_F(DocumentLogic, ANewSiteTakesItsBaseURLFromTheOnlineDiskMember)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    // The prefix without an account is not enough and leaves the base URL empty. With the account
    // "walker" the address is the prefix, a slash, the name and a closing slash. Setting up a new
    // site does not leave it edited.
    defaults.setObject(QStringLiteral("https://homepage.example.org"), QStringLiteral("OnlineDiskHomePagePrefix"));
    MyDocument without;
    without.setUpNewSite();
    EXPECT_EQ(without.siteBaseURL(), "");
    defaults.setObject(QStringLiteral("walker"), QStringLiteral("OnlineDiskDefaultAccount"));
    MyDocument with;
    with.setUpNewSite();
    EXPECT_EQ(with.siteBaseURL(), "https://homepage.example.org/walker/");
    EXPECT_FALSE(with.isDocumentEdited());
    // Both keys are taken out again, so that new sites in later tests do not find them.
    defaults.removeObjectForKey(QStringLiteral("OnlineDiskDefaultAccount"));
    defaults.removeObjectForKey(QStringLiteral("OnlineDiskHomePagePrefix"));
}

TEST_F(DocumentLogic, TopLevelReordersAndReparentRefusals)
{
    // The index is a position in the list as it was before the move. A moved to 3 goes in front of
    // D, which stood there, and ends at position 2 once its old place closes up. An index past the
    // end, such as 99, means last, and C moved to its own place 2 succeeds without changing the
    // order.
    struct Reorder {
        const char *page;
        quint64 index;
        QStringList order;
    };
    for (const Reorder &r : std::vector<Reorder>{{"a", 3, {"B", "C", "A", "D"}},
                                                  {"d", 0, {"D", "A", "B", "C"}},
                                                  {"b", 99, {"A", "C", "D", "B"}},
                                                  {"c", 2, {"A", "B", "C", "D"}}}) {
        SCOPED_TRACE(r.page);
        // A new document for each case, so that one move does not alter the starting order of the
        // next; the page is looked up afterwards, in the new document.
        document = makeDocument({"A", "B", "C", "D"});
        EXPECT_TRUE(document->setRootPageIndex(page(r.page), r.index));
        EXPECT_EQ(titles(document->pages()), r.order);
    }

    // Reparenting: the index page and a page under its own child are refused.
    document = makeDocument({"A", "B", "C", "D"});
    // These pointers stay good to the end of the test, because the document is not replaced again.
    QMPage *a = page("a");
    QMPage *b = page("b");
    QMPage *c = page("c");
    ASSERT_EQ(document->index(), a);
    platform::LogCapture log;
    EXPECT_FALSE(document->reparent(a, b, true));
    EXPECT_TRUE(log.contains("-[MyDocument(Private) com_qmxp_reparent:parent:clearManifest:] - attempt to make index page the child of another page"));
    // The manifest gives the third argument something to act on: passed as true, it drops the
    // manifest of the moved page.
    b->setManifest(QVariantMap{{"pageID", "b"}});
    EXPECT_TRUE(document->reparent(b, c, true));
    EXPECT_FALSE(b->manifest());
    // B is now a child of C, so putting C under B would close a loop in the tree. The refusal is
    // logged and the tree stays as it was.
    EXPECT_FALSE(document->reparent(c, b, false));
    EXPECT_TRUE(log.contains("- attempt to add a page to its own child"));
    EXPECT_FALSE(document->reparent(b, c, true));  // already there
    EXPECT_EQ(titles(document->pages()), (QStringList{"A", "C", "D"}));
    EXPECT_EQ(b->parent(), c);
    // A page not at the top level keeps its place; children reorder among themselves.
    EXPECT_FALSE(document->setRootPageIndex(b, 0));
    // D joins after B, so the children read B, D; moving D to 0 turns them round. The call before
    // it shows that setRootPageIndex refuses a page that has a parent.
    document->reparent(page("d"), c, false);
    EXPECT_TRUE(document->setChildIndex(page("d"), 0));
    EXPECT_EQ(titles(c->children()), (QStringList{"D", "B"}));
    Spy reloaded(document.get(), &MyDocument::pagesReloaded);
    // A null parent means the top level, where the page is added at the end. D stays under C and
    // is therefore missing from the top-level titles. The move and the removal below each reload
    // the list once.
    EXPECT_TRUE(document->reparent(b, nullptr, false));
    EXPECT_EQ(titles(document->pages()), (QStringList{"A", "C", "B"}));
    EXPECT_EQ(reloaded.size(), 1);
    EXPECT_TRUE(document->removePage(b, true));
    EXPECT_EQ(reloaded.size(), 2);
}

TEST_F(DocumentLogic, QueriesAndImageNormalisation)
{
    // These pages have their titles as IDs, apart from "plain". It is the one page without the
    // normalising plug-in, and it stands between the others so that it has to be passed over.
    document = makeDocument({});
    document->addPage(makeNormalisingPage(*document, "One", 3), nullptr);
    document->addPage(makeSandwichPage(*document, "Plain", "plain"), nullptr);
    document->addPage(makeNormalisingPage(*document, "Two", 0), nullptr);
    document->addPage(makeNormalisingPage(*document, "Three", 4), nullptr);
    document->pageForUniqueID("plain")->setThemeName("Harbour");
    // An empty theme name does not count as a custom theme, so the answer is 1 although two pages
    // were given a name.
    document->pageForUniqueID("Two")->setThemeName("");
    EXPECT_EQ(document->countPagesWithCustomThemes(), 1);

    // A null class name matches every page. Otherwise a page matches by its plug-in's class or a
    // base class of it.
    EXPECT_EQ(document->pagesOfClass(QString()).size(), 4);
    const QVariantList archived = document->pagesOfClass("SandwichTestPlugin");
    ASSERT_EQ(archived.size(), 4);  // the normalising pages are sandwich pages too
    // Each result is a map with the page as a QObject pointer under "page", in the order of the
    // document.
    EXPECT_EQ(archived.first().toMap().value("enabled"), true);
    EXPECT_EQ(qobject_cast<QMPage *>(archived.first().toMap().value("page").value<QObject *>())->title(), "One");
    EXPECT_TRUE(document->pagesOfClass("ArchiveTestPlugin").isEmpty());

    // A document without pages answers true and this one false. Three of its pages have a plug-in
    // whose answer is unset, which does not amount to a yes.
    EXPECT_FALSE(document->pluginsWantAsync());
    EXPECT_TRUE(makeDocument({})->pluginsWantAsync());

    // The callback receives the running total, not the count of the page: 3, then 3 + 0 = 3, then
    // 3 + 4 = 7. A page that reports 0 still makes a call, while the plain one makes none, hence
    // three calls for four pages.
    std::vector<quint64> totals;
    bool flagDuringRun = false;
    EXPECT_EQ(document->normaliseImages([&](quint64 total) {
        totals.push_back(total);
        // Read inside the callback, since the flag is set only while the run lasts and is down
        // again when the call returns.
        flagDuringRun = document->normalisingImages();
    }), 7u);
    EXPECT_EQ(totals, (std::vector<quint64>{3, 3, 7}));
    EXPECT_TRUE(flagDuringRun);
    EXPECT_FALSE(document->normalisingImages());

    // Attributes to all pages but one; the default page information never renames.
    settle(*document);
    QMPage *one = document->pageForUniqueID("One");
    one->attributes()->setFilename("first.html");
    // Setting the file name is itself an edit, so the document is settled again before the changes
    // are counted.
    settle(*document);
    Spy reloaded(document.get(), &MyDocument::pagesReloaded);
    // The excepted page keeps its own folder name, yet it is marked with the rest, so all four
    // count as changed. The list reloads once for the whole batch.
    document->applyAttributesToAllPages({{"Foldername", "shared"}}, one);
    EXPECT_EQ(reloaded.size(), 1);
    EXPECT_NE(one->attributes()->storedValue("Foldername"), "shared");
    EXPECT_EQ(document->pageForUniqueID("plain")->attributes()->storedValue("Foldername"), "shared");
    EXPECT_EQ(changedCount(*document), 4);
    // The default now has a file name of its own; applying it must leave "first.html" in place.
    document->defaultPageAttributes()->setFilename("default.html");
    document->applyDefaultPageInfoToAllPages();
    EXPECT_EQ(one->attributes()->storedValue("Filename"), "first.html");
}

TEST_F(DocumentLogic, APageCopyIsDetachedWithAFreshIDAndPlainFileNames)
{
    // B gets something of each kind before it is copied: names that the copy must drop, values
    // that it must keep, and a child that must stay behind.
    QMPage *b = page("b");
    b->attributes()->setFilename("walks.php");
    b->attributes()->setFilenameExt("php");
    b->attributes()->updatePageAttributes({{"Foldername", "walks"}, {"Keywords", "coast"}});
    b->setManifest(QVariantMap{{"pageID", "b"}});
    b->setThemeName("Harbour");
    b->addChild(makeArchivePage(*document, "Child", "child"));
    // The copy goes to a second document, to show that the new ID and the owner come from the
    // target and not from the source.
    auto other = makeDocument({"X"});

    const QMPagePtr copy = MyDocument::duplicatePage(b, *other, "Copy of B");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), "Copy of B");
    EXPECT_EQ(copy->uniqueID(), "page0");  // the target's first free ID
    EXPECT_EQ(copy->document(), static_cast<QM40Document *>(other.get()));
    // The copy has its document set but is in no page list: it has no parent, and the target still
    // holds its one page. Placing it in the tree is left to the caller.
    EXPECT_FALSE(copy->parent());
    EXPECT_EQ(copy->countChildren(), 0);
    EXPECT_EQ(other->allPages().size(), 1);
    EXPECT_EQ(copy->themeName(), "Harbour");
    EXPECT_EQ(copy->manifest(), b->manifest());
    // The content is the same but the plug-in object is another one, so editing the copy does not
    // reach the source.
    EXPECT_EQ(std::static_pointer_cast<ArchiveTestPlugin>(copy->plugin())->text, "archived B");
    EXPECT_NE(copy->plugin(), b->plugin());
    const QVariantMap attributes = copy->attributes()->pageAttributes();
    // The file and folder names are absent, not empty, and the extension is back to "html"
    // although B uses "php". Keywords name no file and are kept. The last check shows that B lost
    // nothing by being copied.
    EXPECT_FALSE(attributes.contains("Filename"));
    EXPECT_FALSE(attributes.contains("Foldername"));
    EXPECT_EQ(attributes.value("FilenameExt"), "html");
    EXPECT_EQ(attributes.value("Keywords"), "coast");
    EXPECT_EQ(b->attributes()->storedValue("Filename"), "walks.php");
}

TEST_F(DocumentLogic, ModesRecordZeroToTwoAndPostOncePerSwitch)
{
    // The object given to the observer limits it to posts about this document. Modes are collected
    // in order, so a missing or doubled post shows up in the comparison.
    QList<uint> posted;
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        kQMDocumentViewDidSwitchTabs, QVariant::fromValue(static_cast<QObject *>(document.get())),
        [&](const platform::Notification &n) { posted << n.userInfo.value(kQMDocumentViewDidSwitchTabsUserInfoKeyMode).toUInt(); });
    Spy setup(document.get(), &MyDocument::setupPanelRequested);

    // From mode 0 the first call goes to 2 and remembers 0; the second leaves the code view for
    // the remembered mode. The setup request asks for its panel and leaves the mode at 0. The four
    // switches together post 2, 0 and 0.
    document->switchToCodeMode();
    EXPECT_EQ(document->interfaceMode(), 2);
    EXPECT_EQ(document->previouslySelectedItem(), 0);
    document->switchToCodeMode();
    EXPECT_EQ(document->interfaceMode(), 0);
    document->switchToSetupMode();
    EXPECT_EQ(document->interfaceMode(), 0);
    EXPECT_EQ(setup.size(), 1);
    document->switchToEditMode();
    EXPECT_EQ(posted, (QList<uint>{2, 0, 0}));

    platform::LogCapture log;
    // A mode out of range is logged and refused: the mode stays 0 and nothing is posted.
    document->setInterfaceMode(4);
    EXPECT_TRUE(log.contains("Unknown selectedItem 4"));
    EXPECT_EQ(document->interfaceMode(), 0);
    EXPECT_EQ(posted.size(), 3);
    // Mode 3 can be set directly, but switching to the code view from it raises an exception.
    // ADD_FAILURE catches the case in which the call returns normally.
    document->setInterfaceMode(3);
    try {
        document->switchToCodeMode();
        ADD_FAILURE() << "no assertion";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.reason(), "That's unpossible!");
    }
}

TEST_F(DocumentLogic, ANewCurrentPageSwitchesPluginsAndTellsThePanels)
{
    Spy current(document.get(), &MyDocument::currentPageChanged);
    Spy inspector(document.get(), &MyDocument::pageInspectorRefreshRequested);
    Spy themes(document.get(), &MyDocument::themeInspectorRefreshRequested);
    // Gives the selection change something to forget, since a new page must not keep the media
    // chosen in the last one.
    document->setCurrentMedia(QVariant::fromValue(QMTextAttachment()));
    document->pageTableSelectionDidChange(page("b"));
    // Selecting the same page again must be silent: the counts below expect one emission from the
    // two calls.
    document->pageTableSelectionDidChange(page("b"));
    ASSERT_EQ(current.size(), 1);
    EXPECT_EQ(current.at(0).at(0).value<QMPage *>(), page("b"));
    EXPECT_TRUE(current.at(0).at(1).toBool());
    EXPECT_TRUE(current.at(0).at(2).toBool());
    EXPECT_EQ(document->currentlySelectedPage(), page("b"));
    EXPECT_FALSE(document->currentMedia().isValid());
    EXPECT_EQ(inspector.size(), 1);
    EXPECT_EQ(themes.size(), 1);
    // Setup returns to editing when the selection changes.
    document->setInterfaceMode(3);
    document->pageTableSelectionDidChange(nullptr);
    EXPECT_EQ(document->interfaceMode(), 0);
    // The second argument is true when a page is selected and false here, where the selection was
    // cleared.
    EXPECT_FALSE(current.last().at(1).toBool());
}

// Two documents open: each handler acts for its own pages only, except the theme
// list (both) and a media change naming a document (both forget their media).
TEST_F(DocumentLogic, HandlersActOnlyForTheirOwnDocument)
{
    // IDs are unlike those of the first document, and both observe the same notification centre,
    // so a handler that fails to check ownership shows up in the counts of `other`.
    auto other = makeDocument({"X", "Y"});
    QMPage *b = page("b");
    QMPage *x = other->pageForUniqueID("x");
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    const auto asObject = [](QObject *object) { return QVariant::fromValue(object); };
    // Both documents are settled before a step, so that its counts come from that step alone.
    const auto reset = [&] {
        settle(*document);
        settle(*other);
    };

    // plug-in changed: the page and one more change (its handler counts the flag).
    reset();
    // The notification's object is the plug-in, from which the handler has to find the page.
    // dynamic_cast is used because the plug-in's interface pointer is not itself a QObject
    // pointer. Two changes are expected: the handler's own and that of the page flag.
    center.post(kQMPluginChangedNotification, asObject(dynamic_cast<QObject *>(b->plugin().get())));
    EXPECT_TRUE(b->attributes()->changed());
    EXPECT_EQ(document->unsavedChanges(), 2);
    EXPECT_EQ(other->unsavedChanges(), 0);
    EXPECT_EQ(changedCount(*other), 0);

    // invert: every other page, one row signal.
    reset();
    Spy rows(document.get(), &MyDocument::pageRowsChanged);
    // The page named is the one left unmarked. The other three flags count one each and the
    // handler adds one, 4 in all, but the rows are announced together in a single signal.
    center.post(kQMPluginChangedInvertNotification, asObject(dynamic_cast<QObject *>(b->plugin().get())));
    EXPECT_FALSE(b->attributes()->changed());
    EXPECT_EQ(changedCount(*document), 3);
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(document->unsavedChanges(), 3 + 1);
    EXPECT_EQ(changedCount(*other), 0);

    // a page attribute: its row and its document only; the folder name drops the manifest.
    reset();
    Spy row(document.get(), &MyDocument::pageRowChanged);
    Spy sidebar(document.get(), &MyDocument::pageSidebarModeChanged);
    b->attributes()->setSidebarMode(1);
    EXPECT_TRUE(b->attributes()->changed());
    // At least one, because setting the attribute and raising the page's changed flag can each
    // report the row.
    EXPECT_GE(row.size(), 1);
    EXPECT_EQ(sidebar.size(), 1);
    EXPECT_EQ(other->unsavedChanges(), 0);
    reset();
    b->setManifest(QVariantMap{{"pageID", "b"}});
    x->setManifest(QVariantMap{{"pageID", "x"}});
    // A folder name affects more than its own page: all four pages are marked, although B alone
    // loses its manifest. X keeps its manifest because it belongs to the other document.
    b->attributes()->setFoldername("walks");
    EXPECT_FALSE(b->manifest());
    EXPECT_TRUE(x->manifest());
    EXPECT_EQ(changedCount(*document), 4);
    EXPECT_EQ(changedCount(*other), 0);
    // While loading, page notifications are ignored.
    reset();
    // The flag is raised while loading is on, and no unsaved change may come of it.
    document->model().setLoadingDocument(true);
    b->attributes()->setChanged(true);
    document->model().setLoadingDocument(false);
    EXPECT_EQ(document->unsavedChanges(), 0);

    // style: the page's own document.
    reset();
    // Posted for a page of the other document, so this time the first document is the one that
    // must stay untouched.
    center.post(kQMPageStyleDidChangeNotification, asObject(x));
    EXPECT_TRUE(x->attributes()->changed());
    EXPECT_EQ(changedCount(*document), 0);

    // theme list: both documents.
    Spy themesHere(document.get(), &MyDocument::themesChanged);
    Spy themesThere(other.get(), &MyDocument::themesChanged);
    // Posted without an object, so it concerns every observing document.
    center.post(kQMThemeManagerThemeListChanged);
    EXPECT_EQ(themesHere.size(), 1);
    EXPECT_EQ(themesThere.size(), 1);

    // the theme inspector: the current page, or the pages following the site's variations.
    reset();
    // Each document has a current page of its own; the notification names the first document, so X
    // must stay unmarked even though it is current in the other.
    document->setCurrentlySelectedPage(b);
    other->setCurrentlySelectedPage(x);
    center.post(kQMThemeInspectorControllerPageThemeChanged, asObject(document.get()));
    EXPECT_TRUE(b->attributes()->changed());
    EXPECT_FALSE(x->attributes()->changed());
    reset();
    // C and X both follow the site's variations, one in each document. Setting the mode marks the
    // pages, hence the second reset before the post. C alone is then marked: A, B and D were not
    // set to follow, and X belongs to a document that was not named.
    page("c")->attributes()->setStyleVariationsMode(1);
    x->attributes()->setStyleVariationsMode(1);
    reset();
    center.post(kQMThemeInspectorControllerSiteThemeChanged, asObject(document.get()));
    EXPECT_EQ(changedCount(*document), 1);
    EXPECT_TRUE(page("c")->attributes()->changed());
    EXPECT_EQ(changedCount(*other), 0);

    // media: a document as object clears both; the double click shows the inspector.
    const QVariant attachment = QVariant::fromValue(QMTextAttachment());
    document->setCurrentMedia(attachment);
    other->setCurrentMedia(attachment);
    Spy media(document.get(), &MyDocument::mediaInspectorRequested);
    // Here the object is the attachment itself, and the document whose current media it is asks
    // for the inspector.
    center.post(kQMPluginDoubleClickedMediaNotification, attachment);
    EXPECT_EQ(media.size(), 1);
    // Names the other document, yet the first forgets its media too; unlike the handlers above,
    // this one does not compare the document with its own.
    center.post(kQMMediaChangedNotification, asObject(other.get()));
    EXPECT_FALSE(document->currentMedia().isValid());
    EXPECT_FALSE(other->currentMedia().isValid());

    // page settings request: select the page, then the plug-in settings pane.
    Spy select(other.get(), &MyDocument::selectPageRequested);
    Spy pane(other.get(), &MyDocument::pluginSettingsPaneRequested);
    Spy paneHere(document.get(), &MyDocument::pluginSettingsPaneRequested);
    center.post(kQMPluginPageSettingsRequestNotification, asObject(dynamic_cast<QObject *>(x->plugin().get())));
    ASSERT_EQ(select.size(), 1);
    EXPECT_EQ(select.at(0).at(0).value<QMPage *>(), x);
    EXPECT_EQ(pane.size(), 1);
    EXPECT_EQ(paneHere.size(), 0);

    // the edited preview node sets the site title of its document.
    center.post(kMyDocumentEditingDelegateContentDidChange,
                QVariantMap{{"document", asObject(other.get())},
                            {"path", "#document.html.body.div(container).div(pageHeader).h1.#text"},
                            {"value", "Edited"}});
    EXPECT_EQ(other->siteTitle(), "Edited");
    EXPECT_NE(document->siteTitle(), "Edited");

    // the icon size: both lists take the row height again.
    Spy height(document.get(), &MyDocument::rowHeightChanged);
    center.post(kQMUserIconSizeDidChangeNotification);
    ASSERT_EQ(height.size(), 1);
    // The signal carries the new height, the same value that the static function gives.
    EXPECT_EQ(height.at(0).at(0).toInt(), MyDocument::pageTableRowHeight());
}

// Runs on the example site with the built-in Plain theme, so that exports and
// previews really run.
class DocumentLogicOnExample : public ::testing::Test {
protected:
    // Runs once for all tests of the class, because the theme registry is static and outlives each
    // test. Registration is completed after the last theme has been added.
    static void SetUpTestSuite()
    {
        QMThemeManager::registerObjectAtPath(qmtest::sourcePath(QStringLiteral("Resources/Themes/Plain.qmtheme")), false);
        QMThemeManager::registrationComplete();
    }
    void SetUp() override
    {
        platform::Bundle::setLocalizedStringsAnswerKeys(true);
        // In place before the site is read, so that theme names looked up from then on are
        // resolved through QMThemeManager.
        QMSiteThemes::setThemeLookup(QMExportTheme::lookupOver(
            [](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));
        const QString copy = dir.file("Example.qmsw");
        // A site is a folder, hence the recursive copy. The tests work on the copy, so nothing
        // they do is written to the example itself, and it disappears with the temporary folder.
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), copy}), 0);
        document = std::make_unique<MyDocument>();
        document->setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
        platform::Error error;
        ASSERT_TRUE(document->readFromPath(copy, &error)) << error.toString().toStdString();
        // Observing begins after the read, so that loading the pages is not taken for edits.
        document->observeNotifications();
    }
    void TearDown() override
    {
        // An export may still be reading the tree, so the document is destroyed only once it is
        // idle. TearDown also runs after a failed SetUp, when there may be no document yet.
        if (document) {
            EXPECT_TRUE(qmtest::waitUntil([this] { return !document->busy(); }));
        }
        document.reset();
        platform::Bundle::setLocalizedStringsAnswerKeys(false);
    }

    DocumentTestEnvironment environment;
    qmtest::TempDir dir;
    std::unique_ptr<MyDocument> document;
};

// While an export or a preview run reads the tree, every edit is refused and
// changes nothing: the tree, the change count, the marks.
TEST_F(DocumentLogicOnExample, EditsAreRefusedWhileAnExportOrAPreviewRuns)
{
    const QList<QMPagePtr> all = document->allPages();
    ASSERT_GE(all.size(), 3);
    QMPage *first = document->pages().at(0).get();
    QMPage *second = document->pages().at(1).get();
    // Writes the tree as one text, so that a single comparison covers order, parents, marks, index
    // page and change count. A changed page p under q reads "p<q:changed"; at the top level the
    // part after the sign begins with the colon.
    const auto state = [&] {
        QStringList lines;
        for (const QMPagePtr &page : document->allPages())
            lines << QStringLiteral("%1<%2:%3").arg(page->uniqueID(), page->parent() ? page->parent()->uniqueID() : "",
                                                    page->attributes()->changed() ? "changed" : "");
        return QStringLiteral("%1|%2|%3").arg(lines.join(","), document->index()->uniqueID()).arg(document->unsavedChanges());
    };
    // Both entries start work that goes on after they return. The second reads the tree for a
    // preview of one page, and edits must be refused during it just as during a full export.
    const std::vector<std::function<void()>> runs{
        [&] {
            document->setExportAll(true);
            document->exportSiteToPath(dir.file("site"), {}, QMExporterModes::kExport);
        },
        [&] { document->previewPageAndLoad(second); },
    };
    // Pages made before the run: a new page's title is news to its document.
    const QMPagePtr added = makeArchivePage(*document, "New", "new");
    const QMPagePtr replacement = makeArchivePage(*document, "Other", "other");
    for (const auto &run : runs) {
        // The run before must have ended, or the new one could not start from a clean state. Marks
        // and count are cleared here so that `before` is taken from known values.
        ASSERT_TRUE(qmtest::waitUntil([this] { return !document->busy(); }));
        document->markAllPagesAsChanged(false);
        document->clearChangeCount();
        run();
        // Without a run in progress the refusals below would prove nothing, so the test stops
        // here. The edits follow at once, with no waiting in between, while the document is still
        // busy.
        ASSERT_TRUE(document->busy());
        EXPECT_FALSE(document->canEditPageTree());
        const QString before = state();
        platform::LogCapture log;
        EXPECT_FALSE(document->addPage(added, first));
        EXPECT_FALSE(document->replacePage(second, replacement));
        EXPECT_FALSE(document->removePage(second, true));
        EXPECT_FALSE(document->reparent(second, first, true));
        EXPECT_FALSE(document->setRootPageIndex(second, 0));
        EXPECT_FALSE(document->setIndex(second));
        // The child case needs a first page with children; for a site without any it is skipped.
        if (QMPage *child = first->children().isEmpty() ? nullptr : first->children().first().get()) {
            EXPECT_FALSE(document->setChildIndex(child, 5));
        }
        // Copying only reads the source page, but it is refused as well and returns null.
        EXPECT_FALSE(MyDocument::duplicatePage(second, *document, "Copy"));
        EXPECT_EQ(state(), before);
        EXPECT_TRUE(log.contains("the pages cannot change while the site is being exported"));
    }
    ASSERT_TRUE(qmtest::waitUntil([this] { return !document->busy(); }));
    EXPECT_TRUE(document->canEditPageTree());
    // The same move that was refused during the run succeeds now, so the refusals came from the
    // run and not from the arguments.
    EXPECT_TRUE(document->setRootPageIndex(second, 0));
}

// Entering the code view exports in "viewSourceCode" only when the page changed
// since its last preview; leaving it returns to the preview without exporting.
TEST_F(DocumentLogicOnExample, TheCodeToggleExportsOnlyAChangedPage)
{
    QMPage *page = document->pages().at(1).get();
    document->pageTableSelectionDidChange(page);
    // The flag is raised by hand before each of the two switches, so that each has a reason to
    // export.
    page->attributes()->setChangedSinceLastPreview(true);
    document->switchToPreviewMode();
    EXPECT_EQ(document->exportMode(), "preview");
    ASSERT_TRUE(qmtest::waitUntil([this] { return !document->busy(); }));
    page->attributes()->setChangedSinceLastPreview(true);
    document->switchToCodeMode();
    EXPECT_EQ(document->exportMode(), "viewSourceCode");
    // Already cleared when the switch returns, before the export has been waited for. That is why
    // the last switch of this test finds the page unchanged.
    EXPECT_FALSE(page->attributes()->changedSinceLastPreview());
    ASSERT_TRUE(qmtest::waitUntil([this] { return !document->busy(); }));
    // The code view was entered from the preview, so this toggle goes back to mode 1, and no
    // export starts.
    document->switchToCodeMode();
    EXPECT_EQ(document->interfaceMode(), 1);
    EXPECT_FALSE(document->busy());
    document->switchToCodeMode();
    EXPECT_EQ(document->interfaceMode(), 2);
    EXPECT_FALSE(document->busy());  // unchanged since the last preview
}

// The errors panel hears of each page exported, for that page's document only.
TEST_F(DocumentLogicOnExample, AnExportedPageRefreshesItsErrorsPanel)
{
    // The other document observes the same notifications and owns no page of the example, so it
    // must stay silent.
    MyDocument other;
    other.observeNotifications();
    Spy errors(document.get(), &MyDocument::errorsPanelRefreshRequested);
    Spy otherErrors(&other, &MyDocument::errorsPanelRefreshRequested);
    QMPage *page = document->pages().at(1).get();
    document->previewPageAndLoad(page);
    // Waits for the signal as well as for the end of the run, so that the first emission can be
    // read below.
    ASSERT_TRUE(qmtest::waitUntil([&] { return !document->busy() && errors.size() >= 1; }));
    EXPECT_EQ(errors.at(0).at(0).value<QMPage *>(), page);
    EXPECT_EQ(otherErrors.size(), 0);
}

// Theme files watched with real inotify: a burst of "Theme.plist" writes is one
// re-read and one refresh; a template in a sub-folder refreshes without a re-read;
// watching off drops the watcher.
TEST_F(DocumentLogicOnExample, WatchedThemeFilesRefreshOnceForABurst)
{
    const QString folder = dir.file("themes/Watched.qmtheme");
    const QString plist = folder + "/Contents/Theme.plist";
    // Writes a complete theme description with the version 1.n, so that the version read back
    // tells which write was seen last. The only place marker for arg() is %1; %items% and %title%
    // have no digit after the sign and pass through unchanged.
    const auto writePlist = [&](int n) {
        return qmtest::writeFile(plist, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                                       "<key>QMThemeName</key><string>Watched</string>"
                                                       "<key>QMTemplateHTML</key><string>index.html</string>"
                                                       "<key>QMTextToolbar</key><dict><key>QMToolbarList</key><string>&lt;ul&gt;%items%&lt;/ul&gt;</string>"
                                                       "<key>QMToolbarItemNormal</key><string>&lt;li&gt;%title%&lt;/li&gt;</string>"
                                                       "<key>QMToolbarItemCurrent</key><string>&lt;li&gt;%title%&lt;/li&gt;</string></dict>"
                                                       "<key>QMVersion</key><string>1.%1</string></dict></plist>\n")
                                            .arg(n)
                                            .toUtf8());
    };
    // The folder, the description and the templates all exist before the theme is registered,
    // since registering reads them.
    ASSERT_TRUE(QDir().mkpath(folder + "/Contents/templates"));
    ASSERT_TRUE(writePlist(0));
    ASSERT_TRUE(qmtest::writeFile(folder + "/Contents/index.html", "<html>%content%</html>"));
    ASSERT_TRUE(qmtest::writeFile(folder + "/Contents/templates/page.html", "<p/>"));
    QMThemeManager::registerObjectAtPath(folder, true);
    QMThemeManager::registrationComplete();
    ASSERT_TRUE(QMThemeManager::themeForName("Watched"));

    document->setWatchCurrentThemeFiles(true);
    // Held so that the document can return to its first theme before "Watched" is removed from the
    // registry.
    const QMSiteThemePtr previous = document->theme();
    document->setTheme(QMSiteThemes::themeForName("Watched"));
    ASSERT_TRUE(document->currentThemeFileWatcher());
    // The preview shows, with no page selected: each refresh logs one line.
    document->setInterfaceMode(1);
    // Capture begins after the theme and the mode are set, so their own log lines do not enter the
    // counts.
    platform::LogCapture log;
    // Counts the captured lines that contain the fragment. The two texts below stand for the two
    // effects: a refresh of the preview and a second reading of the description.
    const auto count = [&](const QString &fragment) {
        qsizetype n = 0;
        for (const QString &line : log.lines())
            n += line.contains(fragment);
        return n;
    };
    const QString refreshed = "updateWebView: doesn't appear to be a currently selected page";
    const QString reread = "Theme.plist for Watched changed, re-reading...";

    // Five writes in a row, with no wait between them. They have to be gathered into one re-read
    // and one refresh, and nothing may be left pending afterwards. Version 1.5 shows that the
    // re-read came after the last write and not after the first.
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(writePlist(i));
    ASSERT_TRUE(qmtest::waitUntil([&] { return count(refreshed) >= 1; }));
    EXPECT_EQ(count(reread), 1);
    EXPECT_EQ(count(refreshed), 1);
    EXPECT_FALSE(document->themeRefreshPending());
    EXPECT_EQ(QMThemeManager::themeForName("Watched")->version(), "1.5");

    // Starts both counts from zero again, as the lines of the burst would otherwise satisfy the
    // wait at once.
    log.clear();
    ASSERT_TRUE(qmtest::writeFile(folder + "/Contents/templates/page.html", "<p>changed</p>"));
    ASSERT_TRUE(qmtest::waitUntil([&] { return count(refreshed) >= 1; }));
    EXPECT_EQ(count(reread), 0);

    document->setWatchCurrentThemeFiles(false);
    EXPECT_FALSE(document->currentThemeFileWatcher());
    document->setTheme(previous);
    // With watching off, a change of theme must not create a new watcher.
    EXPECT_FALSE(document->currentThemeFileWatcher());
    // Last, after the document has gone back to its earlier theme, so that the theme in use is not
    // the one removed.
    QMThemeManager::removeTheme(QMThemeManager::themeForName("Watched"));
}

// A base URL under the online disk's home-page prefix is questioned when the site
// is published elsewhere; another base URL is not.
TEST_F(DocumentLogicOnExample, ABaseURLUnderTheHomePagePrefixIsQuestionedWhenPublishingElsewhere)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setObject(QStringLiteral("https://homepage.example.org"), QStringLiteral("OnlineDiskHomePagePrefix"));
    // The host is written with capitals that the prefix does not have, so the comparison has to
    // ignore case to recognise it.
    document->setSiteBaseURL("https://HomePage.example.org/walker/");
    // Queued before the call, because the alert is answered while startPublishExport runs. The
    // refusal returns false, and no export has been started.
    environment.alerts->addAnswer(0);  // the default button cancels
    EXPECT_FALSE(document->startPublishExport({{"pages", QVariantList()}}));
    ASSERT_EQ(environment.alerts->shown().size(), 1u);
    EXPECT_EQ(environment.alerts->shown().back().message, "SiteBaseURLIsDotMacURLWhenNotPublishingToDotMac");
    EXPECT_FALSE(document->busy());

    document->setSiteBaseURL("https://walks.example.org/");
    // No answer is queued for this call, and none is needed: the number of alerts shown stays at
    // 1. The export it starts is waited for in TearDown.
    EXPECT_TRUE(document->startPublishExport({{"pages", QVariantList()}}));
    EXPECT_EQ(environment.alerts->shown().size(), 1u);
    defaults.removeObjectForKey(QStringLiteral("OnlineDiskHomePagePrefix"));
}
