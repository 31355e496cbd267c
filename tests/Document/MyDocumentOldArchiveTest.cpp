// Old single-file documents open in every form: typedstream of either byte order
// and keyed archive, the positional list bare or wrapped. The fixtures are written
// by tests/Document/make-old-documents.py with our own typedstream writer and
// Python's plistlib; only the page entries come from the C++ archiver.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"
#include "QMDocumentController.h"
#include "QMMetaField.h"
#include "QMPageAsset.h"
#include "QMPluginPlaceholder.h"

#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// The page's archive with its plug-in's class renamed, as another program with
// other plug-ins would have written it.
QByteArray renamedPluginClass(const QByteArray &archive, const QString &name, const QStringList &superclasses)
{
    // A keyed archive is itself a property list whose "$objects" array holds the objects and class
    // descriptions, which refer to one another by position. Editing a description in place
    // therefore renames the class without disturbing any reference to it.
    QVariantMap root = platform::plist::read(archive, nullptr, nullptr, true)->toMap();
    QVariantList objects = root.value(QStringLiteral("$objects")).toList();
    for (QVariant &object : objects) {
        QVariantMap map = object.toMap();
        if (map.value(QStringLiteral("$classname")) == QStringLiteral("ArchiveTestPlugin")) {
            map.insert(QStringLiteral("$classname"), name);
            // "$classes" runs from the class itself up through its superclasses. With
            // QMAbstractPlugin in that chain a reader can tell that an unknown class is a plug-in;
            // with an empty chain it can't, and the two renamed entries differ in just this.
            map.insert(QStringLiteral("$classes"), QVariant(QStringList{name} + superclasses).toList());
            map.remove(QStringLiteral("$classversions"));
            // The map is a copy of the list's element, so the change has to be stored back through
            // the loop's reference.
            object = map;
        }
    }
    // The list was copied out of the root as well; without this the edited descriptions would be
    // lost when writing.
    root.insert(QStringLiteral("$objects"), objects);
    return platform::plist::write(root, platform::plist::Format::Binary, true);
}

// Builds the old documents afresh for a test: page archives made here go to numbered files, a
// Python script turns them into fixtures, and the tests open those by name. The raw entries stay
// in memory for comparing bytes later.
class OldDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        MyDocument source;
        // The order matters, because the loop below picks entries 4 and 5 by number and the tests
        // compare with entry 4. The fourth page repeats the ID "about" on purpose, to show how a
        // duplicate is loaded, and the last has a null ID.
        const QList<QMPagePtr> pages{
            makeArchivePage(source, QStringLiteral("Home"), QStringLiteral("home")),
            makeArchivePage(source, QStringLiteral("About"), QStringLiteral("about")),
            makeArchivePage(source, QStringLiteral("Team"), QStringLiteral("team")),
            makeArchivePage(source, QStringLiteral("About again"), QStringLiteral("about")),
            makeArchivePage(source, QStringLiteral("Gone"), QStringLiteral("gone")),
            makeArchivePage(source, QStringLiteral("Stranger"), QStringLiteral("stranger")),
            makeArchivePage(source, QStringLiteral("Nameless"), QString()),
        };
        QDir().mkpath(m_dir.file(QStringLiteral("entries")));
        for (qsizetype i = 0; i < pages.size(); ++i) {
            QByteArray entry = platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(pages[i]));
            // Gone becomes a page whose plug-in is missing but known to be a plug-in, so it should
            // load with a placeholder that keeps this archive.
            if (i == 4)
                entry = renamedPluginClass(entry, QStringLiteral("QMGonePlugin"), {QStringLiteral("QMAbstractPlugin")});
            // Stranger names no superclass at all, so nothing marks it as a plug-in; its page is
            // expected to be left out and reported in an alert.
            if (i == 5)
                entry = renamedPluginClass(entry, QStringLiteral("QMStranger"), {});
            entries.append(entry);
            // The file name is the entry's number from 0 to 6, and the script is given the folder
            // rather than a list of files.
            ASSERT_TRUE(qmtest::writeFile(m_dir.file(QStringLiteral("entries/%1").arg(i)), entry));
        }
        QDir().mkpath(m_dir.file(QStringLiteral("out")));
        QFile script(qmtest::sourcePath(QStringLiteral("tests/Document/make-old-documents.py")));
        ASSERT_TRUE(script.open(QIODevice::ReadOnly));
        const qmtest::ProcessResult made =
            qmtest::runPython(QString::fromUtf8(script.readAll()),
                              {qmtest::sourcePath(QStringLiteral("tests/support")), m_dir.file(QStringLiteral("entries")),
                               m_dir.file(QStringLiteral("out"))});
        // A fatal failure in SetUp keeps the test body from running, so the tests may take the
        // fixtures for granted.
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }

    // Fixtures live in "out", while path() names files directly in the temporary folder, so what a
    // test saves there doesn't mix with the script's output.
    QString fixture(const QString &name) const { return m_dir.file(QStringLiteral("out/") + name); }
    QString path(const QString &name) const { return m_dir.file(name); }

    DocumentTestEnvironment environment;
    QList<QByteArray> entries;

private:
    qmtest::TempDir m_dir;
};

// Lists the given level alone, in order; children are checked by a call of their own.
QStringList ids(const QList<QMPagePtr> &pages)
{
    QStringList result;
    for (const QMPagePtr &page : pages)
        result.append(page->uniqueID());
    return result;
}

// Everything the fixture's site holds, as this document shows it.
void expectFixtureSite(MyDocument &document, const QList<QByteArray> &entries)
{
    // Shared by the tests that open an old file and those that reopen a saved one, so equal
    // results mean that nothing checked here was lost on the way. A fatal assertion leaves this
    // function but not the calling test, which goes on with its next statement.
    const QMDocumentModel &m = document.model();
    EXPECT_EQ(document.siteTitle(), QStringLiteral("My Site"));
    EXPECT_EQ(document.siteCopyright(), QStringLiteral("(c) Me"));
    ASSERT_TRUE(document.theme());
    EXPECT_EQ(document.theme()->themeName(), QStringLiteral("Harbour"));

    // The entry of a page whose class is neither installed nor a plug-in is left
    // out; the duplicate keeps its page under an ID of its own; tree entries put
    // Team under About and make Home the index; the order is the stored one.
    EXPECT_EQ(ids(document.pages()), (QStringList{QStringLiteral("page0"), QStringLiteral("home"), QStringLiteral("about"),
                                                 QStringLiteral("gone")}));
    // The first page stored under "about" keeps the ID. The later one, titled "About again", is
    // given "page0" instead, so looking up either ID has just one answer.
    QMPage *about = document.pageForUniqueID(QStringLiteral("about"));
    ASSERT_TRUE(about);
    EXPECT_EQ(about->title(), QStringLiteral("About"));
    EXPECT_EQ(ids(about->children()), QStringList{QStringLiteral("team")});
    EXPECT_EQ(document.pageForUniqueID(QStringLiteral("page0"))->title(), QStringLiteral("About again"));
    ASSERT_TRUE(document.index());
    EXPECT_EQ(document.index()->uniqueID(), QStringLiteral("home"));

    QMPage *gone = document.pageForUniqueID(QStringLiteral("gone"));
    ASSERT_TRUE(gone);
    auto placeholder = std::dynamic_pointer_cast<QMPluginPlaceholder>(gone->plugin());
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->missingClassName(), QStringLiteral("QMGonePlugin"));
    // The placeholder must hold the entry's exact bytes, since saving has to give back a page that
    // this program can't decode.
    EXPECT_EQ(placeholder->archive(), entries.at(4));

    EXPECT_EQ(m.siteEmail(), QStringLiteral("me@example.com"));
    EXPECT_EQ(m.siteSlogan(), QStringLiteral("All aboard"));
    EXPECT_EQ(m.siteLogoFilename(), QStringLiteral("logo.png"));
    EXPECT_TRUE(m.useSiteLogo());
    EXPECT_FALSE(m.addCopyrightMailto());
    EXPECT_EQ(m.siteLogoData(), QByteArray("this is not an image"));  // kept, though it shows nothing
    EXPECT_TRUE(m.siteLogo().isNull());
    EXPECT_EQ(m.siteDefaultExportDestination(), QStringLiteral("/tmp/export"));
    EXPECT_EQ(m.siteDefaultPublishDestination(), QStringLiteral("/tmp/publish"));

    QMPage *home = document.pageForUniqueID(QStringLiteral("home"));
    ASSERT_TRUE(home);
    EXPECT_EQ(home->attributes()->pageAttributes().value(kQMPageFilenameKey).toString(), QStringLiteral("start.html"));
    const QVariantList headers = home->attributes()->pageAttributes().value(kQMPageHeadersKey).toList();
    ASSERT_EQ(headers.size(), 1);
    // The header comes back as a real QMMetaField object and not as a plain map, so its class has
    // to be known to the unarchiver.
    auto field = platform::objectFromVariant<QMMetaField>(headers.first());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->name(), QStringLiteral("keywords"));
    EXPECT_EQ(field->content(), QStringLiteral("boats, harbour"));
    // Variations are kept by theme name, here for "Harbour", the theme the site uses. They are
    // compared as a set because their order carries no meaning.
    EXPECT_EQ(home->attributes()->pageAttributes().value(kQMPageStyleVariationsKey).toMap().value(QStringLiteral("Harbour"))
                  .value<QSet<QString>>(),
              (QSet<QString>{QStringLiteral("Colour.Blue"), QStringLiteral("Font.Serif")}));
    EXPECT_EQ(about->attributes()->pageAttributes().value(kQMPageFoldernameKey).toString(), QStringLiteral("about-us"));
    EXPECT_TRUE(about->attributes()->pageAttributes().value(kQMPageHiddenKey).toBool());
    // The encoding belongs to the document's default attributes, not to one page, so it is looked
    // up there rather than on Home or About.
    EXPECT_EQ(document.defaultPageAttributes()->pageAttributes().value(kQMPageEncodingKey).toString(), QStringLiteral("utf-8"));
    const QVariantList assets = about->pageAssets().value(QStringLiteral("ExternalAssets")).toList();
    ASSERT_EQ(assets.size(), 1);
    auto asset = platform::objectFromVariant<QMPageAsset>(assets.first());
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->name(), QStringLiteral("Leaflet"));
    EXPECT_EQ(asset->assetID(), QStringLiteral("asset1"));

    EXPECT_TRUE(document.useSiteTitle());
    EXPECT_FALSE(document.useSiteCopyright());
    EXPECT_TRUE(document.useSiteSlogan());
    EXPECT_EQ(document.siteContactText(), QStringLiteral("Write to us"));
    EXPECT_EQ(m.imageExportSettings().value(QStringLiteral("Format")).toString(), QStringLiteral("JPEG"));
    EXPECT_EQ(document.publishingSettings().value(QStringLiteral("publisher")).toString(), QStringLiteral("FTP"));
    EXPECT_TRUE(m.showBreadcrumbTrail());
    // The four-entries test shows that this flag, processPHP and showTidiedCode have the opposite
    // values by default. A reader that passed over these entries would therefore fail here.
    EXPECT_FALSE(m.obfuscateSiteEmailAddress());
    EXPECT_EQ(m.siteBaseURL(), QStringLiteral("http://example.com"));
    EXPECT_TRUE(m.useFavicon());
    EXPECT_EQ(m.faviconData(), QByteArray("ICO"));
    EXPECT_TRUE(m.documentManifests().contains(QStringLiteral("qm:theme:Harbour")));
    EXPECT_EQ(m.guid(), QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001"));
    EXPECT_EQ(m.commonFileConsolidationMode(), 2);
    EXPECT_TRUE(m.previewAfterExportRelativeToBaseURL());
    EXPECT_FALSE(m.processPHP());
    EXPECT_TRUE(m.showTidiedCode());
    EXPECT_FALSE(m.publishSettingsConfigured());
}

// Searches the whole list, so other alerts may have been shown before or after the wanted one.
bool alertTitled(const std::vector<platform::Alert> &alerts, const QString &title)
{
    return std::any_of(alerts.begin(), alerts.end(), [&](const platform::Alert &alert) { return alert.title == title; });
}

}  // namespace

TEST_F(OldDocuments, EveryFormOpensWithItsPagesTreeAndSettings)
{
    // The expectations are the same for the four forms; the wrapped ones differ just in the notice
    // about missing plug-ins, checked at the end of the loop.
    for (const char *form : {"typedstream-positional", "typedstream-wrapped", "keyed-positional", "keyed-wrapped"}) {
        SCOPED_TRACE(form);
        const bool wrapped = QByteArray(form).endsWith("wrapped");
        auto ui = std::make_shared<ScriptedDocumentUserInterface>();
        MyDocument document;
        document.setUserInterface(ui);
        platform::Error error;
        ASSERT_TRUE(document.readFromPath(fixture(QLatin1String(form)), &error)) << error.toString().toStdString();
        // Lets events still queued after the load be handled before the document, the notices and
        // the alerts are looked at.
        QCoreApplication::processEvents();
        expectFixtureSite(document, entries);
        EXPECT_TRUE(document.model().documentWillBeUpgradedOnSave());
        // The document already goes by a new name with ".qmsw" added, so an ordinary save is not
        // aimed at the old file.
        EXPECT_EQ(document.documentPath(), fixture(QLatin1String(form)) + QStringLiteral(".qmsw"));
        // The corrupt logo is announced; the stranger's entry is reported.
        EXPECT_TRUE(std::any_of(ui->infos.begin(), ui->infos.end(), [](const auto &info) {
            return info.first == QStringLiteral("LogoDataCorruptAlertTitle");
        }));
        EXPECT_TRUE(alertTitled(environment.alerts->shown(), QStringLiteral("Error loading document contents")));
        // Only the wrapped form names the missing plug-ins, by their stored names.
        const auto missingAlert = std::find_if(ui->infos.begin(), ui->infos.end(),
                                               [](const auto &info) { return info.first == QStringLiteral("Missing Plugins"); });
        // Compares two truth values, so a bare form that shows the notice fails just as a wrapped
        // form without it does.
        EXPECT_EQ(missingAlert != ui->infos.end(), wrapped);
        // The expectation above doesn't stop the test, so the iterator is checked again before it
        // is dereferenced.
        if (wrapped && missingAlert != ui->infos.end()) {
            // "Gone Pages" is the display name stored in the file for QMGonePlugin; the class
            // isn't installed, so the name can't come from the plug-in itself.
            EXPECT_TRUE(missingAlert->second.contains(QStringLiteral("Gone Pages"))) << missingAlert->second.toStdString();
        }
    }
}

TEST_F(OldDocuments, SavedInTheCurrentFormatTheyReopenEqual)
{
    // One form of each archive kind, and one bare and one wrapped list, are enough here, because
    // the test above shows that the four load alike.
    for (const char *form : {"typedstream-wrapped", "keyed-positional"}) {
        SCOPED_TRACE(form);
        MyDocument document;
        document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());  // agrees to the upgrade
        platform::Error error;
        ASSERT_TRUE(document.readFromPath(fixture(QLatin1String(form)), &error)) << error.toString().toStdString();
        const QString saved = path(QLatin1String(form) + QStringLiteral(".qmsw"));
        ASSERT_TRUE(document.saveToPath(saved, &error)) << error.toString().toStdString();
        // Once written in the current format the document has nothing left to upgrade, so a second
        // save would not ask.
        EXPECT_FALSE(document.model().documentWillBeUpgradedOnSave());

        MyDocument reopened;
        reopened.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
        ASSERT_TRUE(reopened.readFromPath(saved, &error)) << error.toString().toStdString();
        // The same checks as after the first load, including the placeholder's bytes: the
        // undecodable page has to survive the change of format too.
        expectFixtureSite(reopened, entries);
    }
}

TEST_F(OldDocuments, TheFirstSaveAsksAboutTheUpgradeBeforeWhereAndCancelKeepsTheOldFile)
{
    // Records the order of the questions; the upgrade answer is scripted.
    struct AskingInterface : ScriptedDocumentUserInterface {
        QString chooseSaveLocation(const QString &suggested) override
        {
            asked.append(QStringLiteral("where"));
            // Notes the question first and leaves the answer to the base class, which is scripted
            // through chosenLocation.
            return ScriptedDocumentUserInterface::chooseSaveLocation(suggested);
        }
        bool confirmUpgradeOnSave(const QString &, const QString &) override
        {
            asked.append(QStringLiteral("upgrade"));
            return upgrade;
        }
        QStringList asked;
        // Starts as a refusal, so the first save in the test is the cancelled one.
        bool upgrade = false;
    };
    auto asking = std::make_shared<AskingInterface>();
    // The controller takes a function that supplies the interface. Returning the same object lets
    // the test script the answers and read the record while the controller holds the document.
    QMDocumentController controller{[asking] { return asking; }};
    const QString old = fixture(QStringLiteral("keyed-wrapped"));
    // The old file's bytes are taken before anything is opened, to be compared after the cancelled
    // save and again after the completed one.
    const QByteArray stored = qmtest::readFile(old);
    MyDocument *document = controller.openDocumentAtPath(old);
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->model().documentWillBeUpgradedOnSave());
    asking->chosenLocation = path(QStringLiteral("Upgraded.qmsw"));

    // Cancel: nothing asked after, nothing written, the next Save asks again.
    EXPECT_FALSE(controller.saveDocument(*document));
    // "where" is missing from the list: a refused upgrade must end the save before the user is
    // asked for a location.
    EXPECT_EQ(asking->asked, QStringList{QStringLiteral("upgrade")});
    EXPECT_TRUE(document->model().documentWillBeUpgradedOnSave());
    EXPECT_FALSE(qmtest::exists(asking->chosenLocation));
    // Neither the location scripted above nor the ".qmsw" name the document goes by while open may
    // have been created.
    EXPECT_FALSE(qmtest::exists(document->documentPath()));
    EXPECT_EQ(qmtest::readFile(old), stored);

    asking->upgrade = true;
    // Forgets the cancelled round, so the next comparison shows the order within one save.
    asking->asked.clear();
    ASSERT_TRUE(controller.saveDocument(*document));
    EXPECT_EQ(asking->asked, (QStringList{QStringLiteral("upgrade"), QStringLiteral("where")}));
    EXPECT_FALSE(document->model().documentWillBeUpgradedOnSave());
    // The document moves to the chosen location, and its upgrade flag falls in the same save.
    EXPECT_EQ(document->documentPath(), asking->chosenLocation);
    EXPECT_EQ(qmtest::readFile(old), stored);
    MyDocument reopened;
    reopened.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    platform::Error error;
    ASSERT_TRUE(reopened.readFromPath(asking->chosenLocation, &error)) << error.toString().toStdString();
    expectFixtureSite(reopened, entries);
    // The document pointer came from the controller and isn't used after this point.
    controller.closeAllDocuments();
}

TEST_F(OldDocuments, TheOldWriterWritesWhatTheReaderReadsAndKeepsMissingPluginEntries)
{
    MyDocument document;
    document.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(fixture(QStringLiteral("keyed-wrapped")), &error)) << error.toString().toStdString();
    // Produces the old single-file form as bytes in memory, without touching a path or asking
    // about the upgrade.
    const QByteArray written = document.saveDocumentData();
    // Unpacked without a document, so that the outer dictionary itself can be checked. The names
    // given are the classes, beyond plain values, passed to the unarchiver for this content.
    const QVariantMap root = platform::KeyedUnarchiver::unarchiveObjectWithData(written, {QStringLiteral("QMMetaField"),
                                                                                          QStringLiteral("QMPageAsset"),
                                                                                          QStringLiteral("QMFileReference"),
                                                                                          QStringLiteral("NSURL")})
                                 .toMap();
    EXPECT_EQ(root.value(QStringLiteral("Version")).toLongLong(), 2);
    const QVariantList entriesWritten = root.value(QStringLiteral("Document")).toList().value(3).toList();
    // Home, About, Team, the duplicate and Gone make five. Team counts here although it is a
    // child, as the entries form a flat list, and Stranger was dropped on loading.
    ASSERT_EQ(entriesWritten.size(), 5);
    // The placeholder's page goes back byte for byte, with its class's description.
    EXPECT_TRUE(entriesWritten.contains(QVariant(entries.at(4))));
    // The description is filed under the class name. It has to be written again because a later
    // reader without the plug-in finds the name to show nowhere else.
    EXPECT_EQ(root.value(QStringLiteral("PluginClasses")).toMap().value(QStringLiteral("QMGonePlugin")).toMap()
                  .value(QStringLiteral("CFBundleName")).toString(),
              QStringLiteral("Gone Pages"));

    const QString rewritten = path(QStringLiteral("rewritten"));
    ASSERT_TRUE(qmtest::writeFile(rewritten, written));
    MyDocument reopened;
    reopened.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    ASSERT_TRUE(reopened.readFromPath(rewritten, &error)) << error.toString().toStdString();
    // allPages() takes in nested pages, so Team is compared too, as is the ID "page0" given to the
    // duplicate on the first load.
    EXPECT_EQ(ids(reopened.allPages()), ids(document.allPages()));
    EXPECT_EQ(reopened.index()->uniqueID(), QStringLiteral("home"));
    EXPECT_EQ(reopened.pageForUniqueID(QStringLiteral("about"))->pageAssets().value(QStringLiteral("ExternalAssets")).toList().size(), 1);
    EXPECT_EQ(reopened.model().guid(), document.model().guid());
    EXPECT_TRUE(reopened.model().previewAfterExportRelativeToBaseURL());
    EXPECT_FALSE(reopened.model().processPHP());
    EXPECT_TRUE(reopened.model().showTidiedCode());
}

TEST_F(OldDocuments, FourEntriesSetOnlyWhatTheyHoldAndTheRestTakesItsDefaults)
{
    MyDocument document;
    document.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    // Both values are set before reading to tell two cases apart: the e-mail address has its own
    // place in the list and stays when that place is absent, while the GUID is among the settings
    // that fall back to a default.
    document.model().setSiteEmail(QStringLiteral("kept@example.com"));
    document.model().setGuid(QStringLiteral("OLD"));
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(fixture(QStringLiteral("four-entries")), &error)) << error.toString().toStdString();
    EXPECT_EQ(document.siteTitle(), QStringLiteral("Four"));
    EXPECT_EQ(document.theme()->themeName(), QStringLiteral("Plain"));
    // A page without an ID gets the number of its entry.
    EXPECT_EQ(ids(document.pages()), QStringList{QStringLiteral("0")});
    EXPECT_EQ(document.index()->uniqueID(), QStringLiteral("0"));  // the completion makes the first page the index
    EXPECT_EQ(document.model().siteEmail(), QStringLiteral("kept@example.com"));
    EXPECT_TRUE(document.model().obfuscateSiteEmailAddress());
    EXPECT_TRUE(document.model().siteBaseURL().isEmpty());
    // "OLD" must not survive: keeping it would give the newly read document the identity of the
    // earlier one.
    EXPECT_TRUE(document.model().guid().isEmpty());
    EXPECT_TRUE(document.model().processPHP());
    EXPECT_FALSE(document.model().showTidiedCode());
    EXPECT_TRUE(document.model().documentWillBeUpgradedOnSave());
}

TEST_F(OldDocuments, TreeEntriesPassOverUnknownPagesAndNameTheIndexByTheirFirstPage)
{
    MyDocument document;
    document.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(fixture(QStringLiteral("tree-entries")), &error)) << error.toString().toStdString();
    // "home/nothing/about:1:*" puts About under Home past the unknown page and makes
    // Home the index; "x/team:2" names no known first page and changes nothing, so
    // Team keeps no stored position and comes first.
    EXPECT_EQ(ids(document.pages()), (QStringList{QStringLiteral("team"), QStringLiteral("home")}));
    QMPage *home = document.pageForUniqueID(QStringLiteral("home"));
    ASSERT_TRUE(home);
    EXPECT_EQ(ids(home->children()), QStringList{QStringLiteral("about")});
    EXPECT_EQ(home->children().first()->savedIndex(), 1);
    // Home is the index because it is the first page of the starred path; About, the last, is
    // merely the page being placed.
    EXPECT_EQ(document.index(), home);
}

TEST_F(OldDocuments, DamagedOuterFormsFailNamingWhatIsWrong)
{
    // Pairs a fixture with a fragment of the expected message. The fragments give the offending
    // version, type or entry number, so an error raised for another reason doesn't pass.
    const struct {
        const char *name;
        const char *reason;
    } cases[] = {
        {"version-3", "The version of the file is unsupported (3)"},
        {"version-text", "The Version object in the file was an unexpected type (NSString)"},
        {"document-not-list", "The Document object in the file was an unexpected type (NSString)"},
        {"root-string", "The root object in the file was an unexpected type (NSString)"},
        {"three-entries", "entry 3 is missing"},
        {"short-header", "not a keyed archive"},  // 12 bytes: read as a keyed archive
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for every case, so an empty path afterwards can't be the work of an
        // earlier one.
        MyDocument document;
        document.setUserInterface(std::make_shared<ScriptedDocumentUserInterface>());
        platform::Error error;
        // "three-entries" holds positions 0 to 2, so the page entries at position 3 are the first
        // thing found missing; four entries are the least that loads.
        EXPECT_FALSE(document.readFromPath(fixture(QLatin1String(c.name)), &error));
        EXPECT_TRUE(error.toString().contains(QLatin1String(c.reason))) << error.toString().toStdString();
        // A failed read must leave the document without a path, as if it had not been opened.
        EXPECT_TRUE(document.documentPath().isEmpty());
    }
}

TEST(OldDocumentPictures, PicturesLeftOutOfATypedStreamAreListedAndShown)
{
    DocumentTestEnvironment environment;
    qmtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("Old Site"));
    // The slogan has four characters in two runs: three for "Hi " and one for U+FFFC, the
    // character that stands in for an attachment. That second run carries an NSTextAttachment
    // without content. The list itself has six positions, with an empty page list at 3 and the
    // slogan at 5.
    const qmtest::ProcessResult made = qmtest::runPython(QStringLiteral(R"PY(
import sys
sys.path.insert(0, sys.argv[1])
from typedstream import *
attachment = Obj([("NSTextAttachment", 0), ("NSObject", 0)], [("@", [None])])
slogan = AttributedString("Hi \ufffc", [(3, {}), (1, {"NSAttachment": attachment})])
open(sys.argv[2], "wb").write(Writer().archive(["My Site", "(c) Me", "/nowhere/Plain.theme", [], "me@example.org", slogan]))
)PY"),
                                                         {qmtest::sourcePath(QStringLiteral("tests/support")), path});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    struct AgreeingInterface : ScriptedDocumentUserInterface {
        // The save at the end asks about the upgrade and stops unless the answer is yes.
        bool confirmUpgradeOnSave(const QString &, const QString &) override { return true; }
    };
    auto ui = std::make_shared<AgreeingInterface>();
    MyDocument document;
    document.setUserInterface(ui);
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(path, &error)) << error.toString().toStdString();
    EXPECT_EQ(document.siteTitle(), QStringLiteral("My Site"));
    const FHVavaruvoSkippedEntries skipped = document.skippedEntries();
    // The attachment is skipped rather than failing the load. For a single-file document the
    // skipped entry's path is the file's own name, since there is no folder inside it to point to.
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].path, QStringLiteral("Old Site"));
    EXPECT_TRUE(skipped[0].reason.contains(QStringLiteral("NSTextAttachment"))) << skipped[0].reason.toStdString();
    // One picture leads to exactly one notice, which names the skipped class to the user.
    ASSERT_EQ(ui->infos.size(), 1);
    EXPECT_TRUE(ui->infos[0].second.contains(QStringLiteral("NSTextAttachment")));
    // The document is re-typed beside the old file, which a save never replaces.
    const QByteArray original = qmtest::readFile(path);
    // The old name has no extension, so "Old Site" becomes "Old Site.qmsw" in the same folder, and
    // both files can exist side by side.
    EXPECT_EQ(document.documentPath(), path + QStringLiteral(".qmsw"));
    ASSERT_TRUE(document.saveToPath(document.documentPath(), &error)) << error.toString().toStdString();
    EXPECT_EQ(qmtest::readFile(path), original);
}
