// The page commands over real documents and the built page plug-ins: new pages'
// IDs, titles and file names, replacing, removing (both buttons) and duplicating,
// each with the change count and the one batch mark it leaves, the confirmations'
// texts, and the add-page pop-up's split between the maker's plug-ins and others.

#include "ShellTestSupport.h"

#include "PageTreeModel.h"

#include "QMAlert.h"
#include "QMThemeManager.h"

#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// Runs the page commands on small sites built in memory and compares the page tree, the change
// count and the alerts afterwards. Most tests start from siteWithChildren, whose settle step gives
// them unmarked pages and a change count of zero, so that whatever is counted later comes from the
// command under test. Alert answers are queued before the command that asks.
class PageCommandsTest : public ShellTest {
protected:
    static const QMPluginClass *pluginClass(const char *name)
    {
        return QMPluginClass::pluginClassNamed(QString::fromLatin1(name));
    }
    // Builds a plug-in record with just a class and a name, enough for the commands that take
    // records. The name is the class name, which the pop-up test later reads back.
    static QMPlugin record(const char *name)
    {
        QMPlugin::Attributes attributes;
        attributes.pluginClass = pluginClass(name);
        attributes.name = QString::fromLatin1(name);
        return QMPlugin(attributes);
    }
    // Lists only the pages it is given and does not go down into children, so passing the
    // document's pages shows the top level alone.
    static QStringList titles(const QList<QMPagePtr> &pages)
    {
        QStringList result;
        for (const QMPagePtr &page : pages)
            result << page->title();
        return result;
    }
    static QString filename(const QMPage *page) { return page->attributes()->filename(); }
    // A site of A, B (with children B1, B2) and C, nothing marked, nothing edited.
    std::unique_ptr<MyDocument> siteWithChildren()
    {
        auto document = newSite({});
        for (const char *title : {"A", "B", "C"})
            document->addPage(makePage(*document, "QMStyledPlugin", QString::fromLatin1(title)), nullptr);
        QMPage *b = document->pages().at(1).get();
        for (const char *title : {"B1", "B2"}) {
            // Each child first joins the top level and is then moved under B, so the finished site
            // has three top-level pages and five in all.
            QMPagePtr child = makePage(*document, "QMStyledPlugin", QString::fromLatin1(title));
            document->addPage(child, nullptr);
            document->reparent(child.get(), b, false);
        }
        settle(*document);
        return document;
    }
    static void settle(MyDocument &document)
    {
        // The flags are cleared before the count, so that anything the marking adds to the count
        // is wiped too. Starting from cleared flags also matters later: a page adds to the count
        // only when its flag goes from off to on.
        document.markAllPagesAsChanged(false);
        document.clearChangeCount();
    }
};

TEST_F(PageCommandsTest, NewPagesTakeFreeIDsNumberedTitlesAndTheirFileNames)
{
    auto document = newSite({});
    const QMPluginClass *styled = pluginClass("QMStyledPlugin");
    // A default extension other than "html" names later pages, never the index page.
    document->defaultPageAttributes()->setPageAttributes(
        [&] {
            // Works on a copy of the current defaults and changes just the extension, because
            // setPageAttributes takes a whole map and the other defaults should stay as they are.
            QVariantMap attributes = document->defaultPageAttributes()->pageAttributes();
            attributes.insert(kQMPageFilenameExtKey, QStringLiteral("php"));
            return attributes;
        }());
    QMPage *first = document->createPageOfPluginClassAndSyncUI(styled);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->uniqueID(), "page0");
    EXPECT_EQ(first->title(), "UntitledPage");
    // The index page keeps "html" although the default extension is now "php"; the second page
    // below shows the default at work.
    EXPECT_EQ(filename(first), "index.html");
    EXPECT_EQ(document->index(), first);
    EXPECT_EQ(document->currentlySelectedPage(), first);

    QMPage *second = document->createPageOfPluginClassAndSyncUI(styled);
    QMPage *third = document->createPageOfPluginClassAndSyncUI(styled);
    EXPECT_EQ(second->uniqueID(), "page1");
    EXPECT_EQ(filename(second), "page1.php");
    // The first page has the plain title without a number, so numbering starts at 2.
    EXPECT_EQ(second->title(), "UntitledPageFormatString 2");
    EXPECT_EQ(third->uniqueID(), "page2");
    EXPECT_EQ(third->title(), "UntitledPageFormatString 3");
    // Each goes after the page that was current.
    EXPECT_EQ(titles(document->pages()), (QStringList{"UntitledPage", "UntitledPageFormatString 2",
                                                      "UntitledPageFormatString 3"}));

    // A freed ID is used again; a sub-page's title is not compared.
    document->removeSheetDidEnd(second, QMAlert::kDefaultReturn);
    // New pages go after the current one, so the selection is set here instead of relying on what
    // the removal left selected.
    document->setCurrentlySelectedPage(third);
    QMPage *again = document->createPageOfPluginClassAndSyncUI(styled);
    // With page0 and page2 in use, page1 is the lowest free ID. The title number 2 is free again
    // for the same reason.
    EXPECT_EQ(again->uniqueID(), "page1");
    EXPECT_EQ(again->title(), "UntitledPageFormatString 2");
    QMPagePtr child = makePage(*document, "QMStyledPlugin", "UntitledPageFormatString 4");
    document->addPage(child, nullptr);
    document->reparent(child.get(), first, false);
    QMPage *fourth = document->createPageOfPluginClassAndSyncUI(styled);
    // The top level holds the plain title and the numbers 2 and 3, so 4 is next. The child already
    // has that very title, but it sits below the first page and does not count.
    EXPECT_EQ(fourth->title(), "UntitledPageFormatString 4");
}

TEST_F(PageCommandsTest, EachCommandCountsOneChangeAndMarksEveryPageInOneBatch)
{
    // One command with the top-level titles it should leave. Commands that ask a question queue
    // their own answer through the presenter they are handed.
    struct Case {
        const char *name;
        std::function<void(MyDocument &, platform::ScriptedAlertPresenter &)> run;
        QStringList topLevel;
    };
    // Finds a page by title at any level and gives null when there is none. The cases need it
    // because every one runs on a new site, so no page pointer can be kept from outside.
    const auto page = [](MyDocument &d, const char *title) -> QMPage * {
        for (const QMPagePtr &p : d.allPages())
            if (p->title() == QLatin1String(title))
                return p.get();
        return nullptr;
    };
    const Case cases[] = {
        {"add",
         [](MyDocument &d, platform::ScriptedAlertPresenter &) {
             // With A current, the new page must land between A and B.
             d.setCurrentlySelectedPage(d.pages().first().get());
             d.addPageToDocument(record("QMStyledPlugin"));
         },
         {"A", "UntitledPage", "B", "C"}},
        {"duplicate", [page](MyDocument &d, platform::ScriptedAlertPresenter &) { d.duplicatePage(page(d, "B")); },
         {"A", "B", "Copy B", "C"}},
        {"replace",
         [page](MyDocument &d, platform::ScriptedAlertPresenter &) {
             d.setCurrentlySelectedPage(page(d, "B"));
             // The list has one record, so the selected page is replaced and nothing is added; B
             // keeps its title in the expected list.
             d.userSelectedPlugins({record("QMiFramePlugin")}, true);
         },
         {"A", "B", "C"}},
        {"remove with sub-pages",
         [page](MyDocument &d, platform::ScriptedAlertPresenter &alerts) {
             alerts.addAnswer(0);  // OK
             d.removeSelectedPage(page(d, "B"));
         },
         {"A", "C"}},
        {"remove just this page",
         [page](MyDocument &d, platform::ScriptedAlertPresenter &alerts) {
             alerts.addAnswer(1);  // "JustThisPage"
             d.removeSelectedPage(page(d, "B"));
         },
         {"A", "C", "B1", "B2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new site for every case keeps the counts independent, and the spy made after it sees
        // none of the signals from building the site.
        auto document = siteWithChildren();
        QSignalSpy marks(document.get(), &MyDocument::pageRowsChanged);
        c.run(*document, *alerts);
        EXPECT_EQ(titles(document->pages()), c.topLevel);
        // One change of the command, then one per page whose flag the mark set
        // (the change count's rule for marked pages).
        const qint64 pageCount = document->allPages().size();
        // The page count is taken after the command. Adding leaves 6 pages and so 7 changes,
        // replacing 5 and 6, removing B with its children 2 and 3, and removing B alone 4 and 5.
        EXPECT_EQ(document->unsavedChanges(), 1 + pageCount);
        // Marking page by page would give the same flags and the same count; only the number of
        // signals shows that it was one batch.
        EXPECT_EQ(marks.count(), 1);
        for (const QMPagePtr &p : document->allPages())
            EXPECT_TRUE(p->attributes()->changed()) << p->title().toStdString();
    }
}

TEST_F(PageCommandsTest, RemovingAsksWithTheRightButtonsAndKeepsOrderAndTheIndexName)
{
    auto document = siteWithChildren();
    QMPage *a = document->pages().at(0).get();
    QMPage *b = document->pages().at(1).get();
    ASSERT_EQ(document->index(), a);

    // Cancel changes nothing.
    alerts->addAnswer(2);
    // The queued answer is a button's index: here 0 is OK, 1 is "JustThisPage" and 2 is Cancel.
    document->removeSelectedPage(b);
    // The last alert shown is the one this command raised. It is copied, since later removals show
    // more alerts.
    const platform::Alert asked = alerts->shown().back();
    EXPECT_EQ(asked.title, "PermanentlyRemove 'B' AndSubPages");
    EXPECT_EQ(asked.message, "CannotUndo");
    EXPECT_TRUE(asked.buttons.contains(QMAlert::okTitle()));
    EXPECT_TRUE(asked.buttons.contains("JustThisPage"));
    EXPECT_EQ(document->allPages().size(), 5);
    EXPECT_EQ(document->unsavedChanges(), 0);

    // "JustThisPage": the children move up to the top level, in order.
    alerts->addAnswer(1);
    document->removeSelectedPage(b);
    // B1 and B2 go to the end, after C, and not into the place that B had.
    EXPECT_EQ(titles(document->pages()), (QStringList{"A", "C", "B1", "B2"}));

    // The index page: the first page left takes "index.html"; a page without
    // sub-pages is asked about without "JustThisPage".
    alerts->addAnswer(0);
    // A has no children, so the question has another title and one button fewer, while OK is still
    // answer 0.
    document->removeSelectedPage(a);
    EXPECT_EQ(alerts->shown().back().title, "PermanentlyRemove 'A' FromYourWebsite");
    EXPECT_FALSE(alerts->shown().back().buttons.contains("JustThisPage"));
    ASSERT_EQ(titles(document->pages()), (QStringList{"C", "B1", "B2"}));
    EXPECT_EQ(document->index()->title(), "C");
    EXPECT_EQ(filename(document->index()), "index.html");
    // The removed page cannot stay selected, so the selection passes to the new index page.
    EXPECT_EQ(document->currentlySelectedPage(), document->index());

    // The last pages go: nothing is selected.
    for (int i = 0; i < 3; ++i) {
        // C, B1 and B2 are left and each removal asks once, so one OK is queued per round. Taking
        // the first page every time removes the index page in each round, down to an empty site.
        alerts->addAnswer(0);
        document->removeSelectedPage(document->pages().first().get());
    }
    EXPECT_TRUE(document->allPages().isEmpty());
    EXPECT_EQ(document->currentlySelectedPage(), nullptr);
}

TEST_F(PageCommandsTest, ReplacingKeepsIdentityPlaceAndChildren)
{
    auto document = siteWithChildren();
    QMPage *a = document->pages().at(0).get();
    QMPage *b = document->pages().at(1).get();
    // The ID is copied now because b is replaced below; from then on the old pointer is only
    // compared and not followed.
    const QString id = b->uniqueID();

    // The confirmation names the page; Cancel replaces nothing.
    alerts->addAnswer(1);
    // This question has two buttons, so Cancel is answer 1 here and not 2 as in the removal of a
    // page with sub-pages.
    EXPECT_FALSE(document->showReplacePagePanel(b));
    EXPECT_EQ(alerts->shown().back().title, "ReplacePage 'B' InYourWebsite");
    alerts->addAnswer(0);
    // The panel call only asks and selects the page. The replacement itself happens in
    // userSelectedPlugins, which acts on the selected page.
    EXPECT_TRUE(document->showReplacePagePanel(b));
    EXPECT_EQ(document->currentlySelectedPage(), b);

    // With the second argument true the first record replaces the selected page and the next one
    // is added as a new page.
    document->userSelectedPlugins({record("QMiFramePlugin"), record("QMStyledPlugin")}, true);
    QMPage *replaced = document->pages().at(1).get();
    EXPECT_NE(replaced, b);
    EXPECT_EQ(replaced->plugin()->pluginClass().className(), "QMiFramePlugin");
    EXPECT_EQ(replaced->uniqueID(), id);
    EXPECT_EQ(replaced->title(), "B");
    // The file name follows from the kept ID, so an ID of "page1" would give "page1.html".
    EXPECT_EQ(filename(replaced), id + ".html");
    EXPECT_EQ(titles(replaced->children()), (QStringList{"B1", "B2"}));
    // The second record added a page after it.
    EXPECT_EQ(titles(document->pages()), (QStringList{"A", "B", "UntitledPage", "C"}));

    // The index page stays the index page, named "index.html".
    document->setCurrentlySelectedPage(a);
    // Page a is still valid, because only B has been replaced so far. This call goes straight to
    // the replacement, so no answer is queued.
    document->replacePageInDocument(record("QMiFramePlugin"));
    EXPECT_EQ(document->index(), document->pages().first().get());
    EXPECT_EQ(document->index()->plugin()->pluginClass().className(), "QMiFramePlugin");
    EXPECT_EQ(filename(document->index()), "index.html");
}

TEST_F(PageCommandsTest, ADuplicateGoesRightAfterWithoutChildrenOrNames)
{
    auto document = siteWithChildren();
    QMPage *b = document->pages().at(1).get();
    // B gets a folder name first, so that its absence from the copy means something.
    b->attributes()->setFoldername(QStringLiteral("walks"));
    QMPage *copy = document->duplicatePage(b);
    ASSERT_TRUE(copy);
    EXPECT_EQ(titles(document->pages()), (QStringList{"A", "B", "Copy B", "C"}));
    EXPECT_EQ(copy->countChildren(), 0);
    // The five pages of the site hold page0 to page4, which makes page5 the lowest free ID.
    EXPECT_EQ(copy->uniqueID(), "page5");
    // Looks for the keys themselves, since a copy that stored an empty name would differ from one
    // that has none. The extension, in contrast, is carried as a stored value.
    EXPECT_FALSE(copy->attributes()->pageAttributes().contains(kQMPageFoldernameKey));
    EXPECT_FALSE(copy->attributes()->pageAttributes().contains(kQMPageFilenameKey));
    EXPECT_EQ(copy->attributes()->storedValue(kQMPageFilenameExtKey), "html");
    EXPECT_EQ(document->currentlySelectedPage(), copy);
}

TEST_F(PageCommandsTest, TreeCommandsChangeNothingWhileAnExportReadsTheTree)
{
    auto document = siteWithChildren();
    // Creating the exporter is enough to make the document busy; no files need to be written for
    // this test.
    document->createExporter();
    ASSERT_TRUE(document->busy());
    EXPECT_FALSE(document->createPageOfPluginClassAndSyncUI(pluginClass("QMStyledPlugin")));
    EXPECT_FALSE(document->duplicatePage(document->pages().first().get()));
    // OK is queued so that a removal that got as far as asking would go through and show up in the
    // page count below.
    alerts->addAnswer(0);
    document->removeSelectedPage(document->pages().first().get());
    document->destroyExporter();
    EXPECT_EQ(document->allPages().size(), 5);
    EXPECT_EQ(document->unsavedChanges(), 0);
}

// A plug-in class of another maker: only its class calls matter here.
class OtherMakersClass : public QMPluginClass {
public:
    // The author is optional because a plug-in that names no maker is a case of its own in the
    // test.
    explicit OtherMakersClass(std::optional<QString> author) : m_author(std::move(author)) {}
    QString className() const override { return QStringLiteral("OtherMakersPlugin"); }
    QStringList superclassNames() const override { return {}; }
    bool initializeClass(const std::shared_ptr<const platform::Bundle> &) const override { return true; }
    std::optional<QString> pluginName() const override { return QStringLiteral("Other"); }
    std::optional<QString> pluginAuthor() const override { return m_author; }
    QImage pluginIcon() const override { return QImage(); }
    std::optional<QString> pluginDescription() const override { return std::nullopt; }
    bool hasHTMLDescription() const override { return false; }
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &) const override { return std::nullopt; }
    // The test only sorts records of this class into groups and adds no page from them, so no
    // plug-in has to be made.
    QMPluginPtr create(QM40Document *) const override { return nullptr; }

private:
    std::optional<QString> m_author;
};

TEST_F(PageCommandsTest, TheAddPagePopUpPutsOtherMakersUnderThirdParty)
{
    // The records hold plain pointers to these two objects, which are declared first so that they
    // outlive the records and the entries.
    const OtherMakersClass someoneElse(QStringLiteral("Fernhollow Software Ltd")), nobody(std::nullopt);
    // Does what record does, but takes the class object itself, as these classes are not looked up
    // by name.
    const auto withClass = [](const QMPluginClass *pluginClass, const char *name) {
        QMPlugin::Attributes attributes;
        attributes.pluginClass = pluginClass;
        attributes.name = QString::fromLatin1(name);
        return QMPlugin(attributes);
    };
    // Own and foreign records alternate, so the two expected lists also show that each group keeps
    // the order of the input. The default QMPlugin has neither class nor name.
    const MyDocument::AddPageMenuEntries entries = MyDocument::addPageMenuEntries(
        {withClass(&someoneElse, "Else"), record("QMStyledPlugin"), withClass(&nobody, "Nobody"), QMPlugin(),
         record("QMiFramePlugin")});
    QStringList own, others;
    for (const QMPlugin &p : entries.ownPlugins)
        own << p.name().value_or(QString());
    for (const QMPlugin &p : entries.thirdParty)
        others << p.name().value_or(QString());
    EXPECT_EQ(own, (QStringList{"QMStyledPlugin", "QMiFramePlugin"}));
    // A missing author and a missing class both count as another maker. The empty string is the
    // nameless record, through value_or.
    EXPECT_EQ(others, (QStringList{"Else", "Nobody", ""}));

    // With only the maker's plug-ins installed the window's pop-up has no "Third
    // Party"; its items add pages of their type.
    auto document = newSite({});
    DocumentWindow window(*document);
    QMenu *popup = window.addPagePopupMenu();
    const QList<QMPlugin> installed = QMThemeManager::plugins().value_or(QList<QMPlugin>());
    ASSERT_FALSE(installed.isEmpty());
    // One item for each plug-in and no more leaves no room for a submenu or a separator, and lets
    // the first item be matched with the first record below.
    ASSERT_EQ(popup->actions().size(), installed.size());
    for (QAction *item : popup->actions())
        EXPECT_NE(item->text(), "Third Party");
    popup->actions().first()->trigger();
    ASSERT_EQ(document->pages().size(), 1);
    EXPECT_EQ(document->pages().first()->plugin()->pluginClass().className(), installed.first().factory()->className());
    // An unknown name is refused and must not leave a half-made page behind, hence the count after
    // it.
    EXPECT_FALSE(document->addPageViaMenu(QStringLiteral("No such plug-in")));
    EXPECT_EQ(document->pages().size(), 1);
}

}  // namespace
