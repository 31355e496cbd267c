// The site layout on the seven-page site: exported places, relative links with
// depth corrections, cruftless forms, look-ups by exported path, shared folders
// and collisions, answered alike by the live document and by an export snapshot.

#include "SiteTestSupport.h"

#include "QMPageAttributes.h"
#include "QMSiteLayout.h"
#include "QMSiteSnapshot.h"

#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace sitetest;

namespace {

// index "home" (index.html); about "about"/index.html; team under about
// "team"/index.html; downloads "/downloads"/list.html; old under downloads
// "old"/page.html; contact "/"/contact.php; deep "/a/b"/x.html.
class SevenPageSite {
public:
    // Parents come before their sub-pages, since page("about") must already be registered when
    // team is added. The first page added becomes the index, which is why home has to lead.
    SevenPageSite()
    {
        add(QStringLiteral("home"), nullptr, QString(), QString());
        add(QStringLiteral("about"), nullptr, QStringLiteral("about"), QStringLiteral("index.html"));
        add(QStringLiteral("team"), page("about"), QStringLiteral("team"), QStringLiteral("index.html"));
        add(QStringLiteral("downloads"), nullptr, QStringLiteral("/downloads"), QStringLiteral("list.html"));
        add(QStringLiteral("old"), page("downloads"), QStringLiteral("old"), QStringLiteral("page.html"));
        add(QStringLiteral("contact"), nullptr, QStringLiteral("/"), QStringLiteral("contact.php"));
        add(QStringLiteral("deep"), nullptr, QStringLiteral("/a/b"), QStringLiteral("x.html"));
    }

    // Throws std::out_of_range for an ID the constructor did not add. The pointer belongs to the
    // fixture and lives as long as it does.
    QMPage *page(const char *id) const { return m_pages.at(QString::fromLatin1(id)).get(); }

    QMDocument document;

private:
    void add(const QString &id, QMPage *parent, const QString &folder, const QString &file)
    {
        QMPagePtr page = makePage(&document, id);
        // Every page first goes to the end of the top level, and a sub-page is then moved under
        // its parent by the document, the same route the page tree tests use.
        document.addPage(page, nullptr);
        if (parent)
            document.reparent(page.get(), parent, false);
        // A null string means the page keeps the name it already has, which differs from setting
        // an empty one. Home relies on this to keep its index file name.
        if (!folder.isNull())
            page->attributes()->setFoldername(folder);
        if (!file.isNull())
            page->attributes()->setFilename(file);
        m_pages[id] = page;
    }

    std::map<QString, QMPagePtr> m_pages;
};

// What a layout answers, asked of the live document or of a snapshot alike.
struct LayoutAnswers {
    // Pages are named by ID and missing pages are reported as "nil", so one set of expectations
    // can be run against page pointers in the document and against indexes in a snapshot.
    std::function<QString(const char *target, const char *source, qint64 correction, bool relative, bool cruftless)> path;
    std::function<qint64(const char *page)> depth;
    std::function<QString(const char *page)> pathToRoot;
    std::function<QString(const QString &path, const QString &base)> pageFromIndexFilePath;
    std::function<QString(const QString &path)> pageFromPath;
    std::function<bool(const char *page)> sharedFolder;
    std::function<QString(const char *page)> filesFolder;
};

// The lambdas reach the document and the layout through references into site, so the answers are
// valid only while site lives. They see later changes to the site, because nothing is copied out
// of it beforehand.
LayoutAnswers liveAnswers(SevenPageSite &site)
{
    QMDocument &document = site.document;
    const QMSiteLayout &layout = document.siteLayout();
    auto idOf = [](const QMPage *page) { return page ? page->uniqueID() : QStringLiteral("nil"); };
    // The lambdas fill the fields of LayoutAnswers by position. pathToRoot and filesFolder have
    // the same signature, so swapping those two would still compile and only show up as wrong
    // answers. The helper idOf is a local object and must be captured by copy, or it would dangle
    // after the return.
    return {
        [&](const char *target, const char *source, qint64 correction, bool relative, bool cruftless) {
            return layout.pathToPage(site.page(target), site.page(source), document, correction, relative, cruftless);
        },
        [&](const char *page) { return layout.correctedPageDepth(site.page(page), document); },
        [&](const char *page) { return layout.pathToRootFromPage(site.page(page), document); },
        [&, idOf](const QString &path, const QString &base) {
            return idOf(layout.pageFromIndexFilePath(path, base, document));
        },
        [&, idOf](const QString &path) { return idOf(layout.pageFromPath(path, QString(), document)); },
        [&](const char *page) { return layout.pageOccupiesSharedFolder(site.page(page), document); },
        [&](const char *page) { return document.pageFilesFolderName(QString::fromLatin1(page)).value_or(QString()); },
    };
}

// Each lambda holds a copy of the shared pointer, through at and idOf as well, so the snapshot
// stays alive as long as the answers do and the caller may pass a temporary.
LayoutAnswers snapshotAnswers(const std::shared_ptr<const QMSiteSnapshot> &snapshot)
{
    auto at = [snapshot](const char *id) { return snapshot->pageWithUniqueID(QString::fromLatin1(id)); };
    // A snapshot refers to pages by index, and a negative index means that no page was found.
    auto idOf = [snapshot](qsizetype index) {
        return index < 0 ? QStringLiteral("nil") : snapshot->page(index).uniqueID();
    };
    return {
        [=](const char *target, const char *source, qint64 correction, bool relative, bool cruftless) {
            return snapshot->pathToPage(at(target), at(source), correction, relative, cruftless);
        },
        [=](const char *page) { return snapshot->page(at(page)).depth; },
        [=](const char *page) { return snapshot->pathToRootFromPage(at(page)); },
        [=](const QString &path, const QString &base) { return idOf(snapshot->pageFromIndexFilePath(path, base)); },
        [=](const QString &path) { return idOf(snapshot->pageFromPath(path, QString())); },
        [=](const char *page) { return snapshot->pageOccupiesSharedFolder(at(page)); },
        [=](const char *page) { return snapshot->pageFilesFolderName(at(page)); },
    };
}

// Runs the same expectations for both settings of cruftless links. The paths asked for below pass
// their own cruftless flag, so only the look-up by index file path may differ between the two
// runs.
void expectSevenPageLayout(const LayoutAnswers &a, bool cruftlessOn)
{
    const char *all[] = {"home", "about", "team", "downloads", "old", "contact", "deep"};
    QStringList rootPaths;
    QList<qint64> depths;
    for (const char *page : all) {
        // With the relative flag off, the source page has no influence and the result is the place
        // below the site root.
        rootPaths.append(a.path(page, "home", 0, false, false));
        depths.append(a.depth(page));
    }
    EXPECT_EQ(rootPaths.join(QLatin1Char(' ')),
              QStringLiteral("index.html about/index.html about/team/index.html downloads/list.html "
                             "downloads/old/page.html contact.php a/b/x.html"));
    // Depth counts the folders of the exported place: team is "about" plus "team", so 2, deep is 2
    // by its absolute "/a/b" alone, and contact in "/" is 0 like the index page.
    EXPECT_EQ(depths, (QList<qint64>{0, 1, 2, 1, 2, 0, 2}));

    // The number of "../" is the source's depth plus the correction, and never below zero. From
    // old at depth 2, a correction of 1 gives three. From team at depth 2, -1 leaves one and -5
    // leaves none. A page linking to itself gets just its file name, or "./" when the cruftless
    // form would otherwise be empty.
    struct Case {
        const char *target;
        const char *source;
        qint64 correction;
        bool relative;
        bool cruftless;
        const char *expected;
    };
    const Case cases[] = {
        {"downloads", "team", 0, true, false, "../../downloads/list.html"},
        {"home", "team", 0, true, false, "../../index.html"},
        {"home", "team", 0, true, true, "../../"},
        {"about", "home", 0, true, true, "about/"},
        {"about", "home", 0, true, false, "about/index.html"},
        {"about", "about", 0, true, false, "index.html"},
        {"about", "about", 0, true, true, "./"},
        {"home", "home", 0, true, false, "index.html"},
        {"home", "home", 0, true, true, "./"},
        {"about", "contact", 0, true, false, "about/index.html"},
        {"team", "old", 1, true, false, "../../../about/team/index.html"},
        {"deep", "team", -1, true, false, "../a/b/x.html"},
        {"downloads", "team", -5, true, false, "downloads/list.html"},
        {"downloads", "team", 3, false, false, "downloads/list.html"},
        // Relative to the site root, correction ignored, cruftless form kept.
        {"team", "deep", 2, false, true, "about/team/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(a.path(c.target, c.source, c.correction, c.relative, c.cruftless), QString::fromLatin1(c.expected))
            << c.source << " -> " << c.target << " correction " << c.correction;

    EXPECT_EQ(a.pathToRoot("team"), QStringLiteral("../../"));
    // At depth 0 the way to the root is an empty string, not "./", so it can be put straight in
    // front of a path.
    EXPECT_EQ(a.pathToRoot("contact"), QString());
    EXPECT_EQ(a.pathToRoot("home"), QString());

    if (!cruftlessOn) {
        EXPECT_EQ(a.pageFromIndexFilePath(QStringLiteral("/Users/x/Site/about/index.html"), QStringLiteral("/Users/x/Site")),
                  QStringLiteral("about"));
        // The same file under an unrelated base is not a page of this site, even though the end of
        // the path matches.
        EXPECT_EQ(a.pageFromIndexFilePath(QStringLiteral("/Users/x/Site/about/index.html"), QStringLiteral("/Other")),
                  QStringLiteral("nil"));
    } else {
        // With cruftless links on, pages are matched by their shortened form. The full path with
        // index.html therefore finds nothing, while "about/" finds about and "./" finds the index
        // page.
        EXPECT_EQ(a.pageFromIndexFilePath(QStringLiteral("/Users/x/Site/about/index.html"), QStringLiteral("/Users/x/Site")),
                  QStringLiteral("nil"));
        EXPECT_EQ(a.pageFromIndexFilePath(QStringLiteral("about/"), QString()), QStringLiteral("about"));
        EXPECT_EQ(a.pageFromIndexFilePath(QStringLiteral("./"), QString()), QStringLiteral("home"));
    }
    // A file inside a page's resource folder leads back to the page that owns it: list.html owns
    // list_files.
    EXPECT_EQ(a.pageFromPath(QStringLiteral("downloads/list_files/a.pdf")), QStringLiteral("downloads"));
    EXPECT_EQ(a.pageFromPath(QStringLiteral("about/files/b.jpg")), QStringLiteral("about"));
    // The path also lies below about's folder, but the page exported to exactly this place must
    // win over the one further up.
    EXPECT_EQ(a.pageFromPath(QStringLiteral("about/team/index.html")), QStringLiteral("team"));
    // Home sits at the site root, yet files in the common folder must not be credited to it.
    EXPECT_EQ(a.pageFromPath(QStringLiteral("qm_common/themes/x.css")), QStringLiteral("nil"));

    // Home and contact are both exported to the root folder, so each shares it with the other.
    // Team lies in about/team, one folder further down, so about still has its own folder to
    // itself.
    EXPECT_TRUE(a.sharedFolder("contact"));
    EXPECT_TRUE(a.sharedFolder("home"));
    EXPECT_FALSE(a.sharedFolder("about"));
    // The plain name "files" needs both an index file name and a folder of the page's own.
    // Downloads is alone in its folder but exports list.html, and home exports index.html but
    // shares the root, so both put their base name in front.
    EXPECT_EQ(a.filesFolder("about"), QStringLiteral("files"));
    EXPECT_EQ(a.filesFolder("downloads"), QStringLiteral("list_files"));
    EXPECT_EQ(a.filesFolder("contact"), QStringLiteral("contact_files"));
    EXPECT_EQ(a.filesFolder("home"), QStringLiteral("index_files"));
}

}  // namespace

TEST(SiteLayout, SevenPageSiteLiveAndInSnapshots)
{
    SevenPageSite site;
    expectSevenPageLayout(liveAnswers(site), false);
    expectSevenPageLayout(snapshotAnswers(site.document.makeSnapshot()), false);

    // The switch is made on the document's layout, and a new snapshot is taken for the last run so
    // that it carries the changed setting.
    site.document.siteLayout().setCruftlessLinks(true);
    expectSevenPageLayout(liveAnswers(site), true);
    expectSevenPageLayout(snapshotAnswers(site.document.makeSnapshot()), true);
}

TEST(SiteLayout, CruftlessLinksDropOnlyTheDirectoryIndexNames)
{
    SevenPageSite site;
    QMDocument &document = site.document;
    const QMSiteLayout &layout = document.siteLayout();
    // The directory index names are compared with case, so INDEX.HTML stays in the link although
    // index.html would be dropped. The name default.html isn't among the names in force here, so
    // it stays too.
    site.page("team")->attributes()->setFilename(QStringLiteral("INDEX.HTML"));
    site.page("about")->attributes()->setFilename(QStringLiteral("default.html"));
    EXPECT_EQ(layout.pathToPage(site.page("team"), site.page("home"), document, true, true),
              QStringLiteral("about/team/INDEX.HTML"));
    EXPECT_EQ(layout.pathToPage(site.page("about"), site.page("home"), document, true, true),
              QStringLiteral("about/default.html"));

    site.page("about")->attributes()->setFilename(QStringLiteral("index.html"));
    // With an empty list no file name counts as a directory index, so even a cruftless link to
    // about spells out index.html.
    document.siteLayout().setDirectoryIndexFilenamesPropertyList({});
    EXPECT_EQ(layout.pathToPage(site.page("about"), site.page("home"), document, true, true),
              QStringLiteral("about/index.html"));
    EXPECT_TRUE(layout.directoryIndexFilenamesPropertyList().isEmpty());

    document.siteLayout().setDirectoryIndexFilenamesPropertyList(
        {QStringLiteral("index.php"), QStringLiteral("Default.htm"), QStringLiteral("index.html")});
    // The names come back sorted, not in the order they were set, so callers can't use the list to
    // express a preference.
    EXPECT_EQ(layout.directoryIndexFilenamesPropertyList(),
              (QStringList{QStringLiteral("Default.htm"), QStringLiteral("index.html"), QStringLiteral("index.php")}));
}

TEST(SiteLayout, AnswersFollowRenamesAndMoves)
{
    SevenPageSite site;
    QMDocument &document = site.document;
    const QMSiteLayout &layout = document.siteLayout();
    // Asking once before the changes matters: if the layout kept answers from this call, the
    // look-ups after the rename would expose them as outdated.
    EXPECT_EQ(layout.pageFromPath(QStringLiteral("about/team/index.html"), QString(), document), site.page("team"));

    site.page("about")->attributes()->setFoldername(QStringLiteral("who"));
    // Only about was renamed, but team's place is built from its parent's folder, so its path
    // changes along with it and the old one must find nothing.
    EXPECT_EQ(layout.pageFromPath(QStringLiteral("who/team/index.html"), QString(), document), site.page("team"));
    EXPECT_EQ(layout.pageFromPath(QStringLiteral("about/team/index.html"), QString(), document), nullptr);

    // Moved to the top level, team keeps its relative folder name, which now counts from the site
    // root and gives team/index.html.
    document.reparent(site.page("team"), nullptr, false);
    EXPECT_EQ(layout.pageFromPath(QStringLiteral("team/index.html"), QString(), document), site.page("team"));
    // about now shares nothing; team is alone in its folder too.
    EXPECT_FALSE(layout.pageOccupiesSharedFolder(site.page("team"), document));
}

TEST(SiteLayout, ReservedNamesAndFolderDefaults)
{
    // Upper and lower case make no difference. "files", "images" and "assets" are reserved as
    // whole names, while "qm_" reserves any name that starts with it. So "file" and "image" are
    // free, and "my_qm_" is too because the prefix is not at its start.
    for (const char *name : {"Files", "IMAGES", "assets", "qm_stuff", "QM_x"})
        EXPECT_TRUE(QMSiteLayout::isReservedFolderName(QString::fromLatin1(name))) << name;
    for (const char *name : {"file", "my_qm_", "image"})
        EXPECT_FALSE(QMSiteLayout::isReservedFolderName(QString::fromLatin1(name))) << name;

    // These defaults are shared by the whole process, so each test that sets a key has to remove
    // it again at the end or later tests would see changed folder names.
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    EXPECT_EQ(QMSiteLayout::commonThemesFilesFolderPath(), QStringLiteral("qm_common/themes"));
    defaults.setObject(QStringLiteral("shared"), kCommonFilesFolderNameKey);
    defaults.setObject(QString(QLatin1String("")), kThemeFilesFolderPathKey);
    EXPECT_EQ(QMSiteLayout::commonThemesFilesFolderPath(), QStringLiteral("shared/themes"));
    // The changed common folder name reaches the themes path only. The plug-ins path is expected
    // to keep qm_common.
    EXPECT_EQ(QMSiteLayout::commonPluginsFilesFolderPath(), QStringLiteral("qm_common/plugins"));

    // Only the literal common folder is left out of the pages' paths.
    SevenPageSite site;
    const QMSiteLayout &layout = site.document.siteLayout();
    EXPECT_EQ(layout.pageFromPath(QStringLiteral("qm_common/x.css"), QString(), site.document), nullptr);
    // Removed only now, because the look-up above has to run while the common folder is still set
    // to another name.
    defaults.removeObjectForKey(kCommonFilesFolderNameKey);
    defaults.removeObjectForKey(kThemeFilesFolderPathKey);
}

TEST(SiteLayout, FilesFolderNameFollowsTheDefaults)
{
    SevenPageSite site;
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setObject(QStringLiteral("stuff"), kFilesFolderNameKey);
    // The default replaces just the last part of the name. Downloads exports list.html and gets
    // list_stuff, while about, with a folder of its own and index.html, uses plain "stuff".
    EXPECT_EQ(site.document.pageFilesFolderName(QStringLiteral("downloads")), QStringLiteral("list_stuff"));
    // The look-up from a path to its page has to use the same default, or files exported under the
    // new name could not be traced to about.
    EXPECT_EQ(site.document.siteLayout().pageFromPath(QStringLiteral("about/stuff/x.png"), QString(), site.document),
              site.page("about"));
    defaults.removeObjectForKey(kFilesFolderNameKey);
    // The same document answers with the old name again, so the default must be read when asked
    // and not kept from an earlier call.
    EXPECT_EQ(site.document.pageFilesFolderName(QStringLiteral("downloads")), QStringLiteral("list_files"));
}

// What the export preflight lists: pages exported to one place or into one
// resource folder, and pages whose stored names would leave their folder.
TEST(SiteLayout, FolderNameCollisions)
{
    SevenPageSite site;
    QMDocument &document = site.document;
    // Gives the IDs of the pages found, joined by commas. No result and an empty list both become
    // an empty string, so the checks can't tell the two apart.
    auto collisions = [&](const char *page) {
        QStringList list;
        for (QMPage *found : QMSiteLayout::folderNameCollisions(site.page(page), document).value_or(QList<QMPage *>()))
            list.append(found->uniqueID());
        return list.join(QLatin1Char(','));
    };
    // The untouched site must be free of collisions, so that every hit below comes from the change
    // made just before it. This also shows that sharing the root folder, as home and contact do,
    // is no collision by itself.
    for (const char *page : {"home", "about", "team", "downloads", "old", "contact", "deep"})
        EXPECT_EQ(collisions(page), QString()) << page;

    // Same place: deep moves onto downloads' file.
    site.page("deep")->attributes()->setFoldername(QStringLiteral("/downloads"));
    site.page("deep")->attributes()->setFilename(QStringLiteral("list.html"));
    // Collisions are reported from both sides, so it doesn't matter which of the two pages is
    // asked.
    EXPECT_EQ(collisions("deep"), QStringLiteral("downloads"));
    EXPECT_EQ(collisions("downloads"), QStringLiteral("deep"));

    // Same files folder: list.php beside list.html.
    site.page("deep")->attributes()->setFilename(QStringLiteral("list.php"));
    // The exported files now differ, but both base names are "list", so each page would use
    // downloads/list_files.
    EXPECT_EQ(collisions("deep"), QStringLiteral("downloads"));

    // A page folder at or below another page's files, images or assets folder:
    // its files would land among that page's, which empties its folders.
    site.page("deep")->attributes()->setFilename(QStringLiteral("x.html"));
    // The owner depends on how its resource folders are named. About uses plain files, images and
    // assets, while downloads uses list_files. The folder "/about/images/2008" shows that lying
    // deeper inside such a folder counts as well.
    for (const char *folder : {"/about/files", "/about/images/2008", "/about/assets", "/downloads/list_files"}) {
        site.page("deep")->attributes()->setFoldername(QString::fromLatin1(folder));
        const char *owner = QByteArray(folder).startsWith("/about") ? "about" : "downloads";
        EXPECT_EQ(collisions("deep"), QString::fromLatin1(owner)) << folder;
        EXPECT_EQ(collisions(owner), QStringLiteral("deep")) << folder;
    }
    // A sub-page placed below its parent's files folder by its relative name.
    site.page("deep")->attributes()->setFoldername(QStringLiteral("/a/b"));
    // Deep has just been moved away, so about can only be reported because of team, whose relative
    // "files" becomes about/files.
    site.page("team")->attributes()->setFoldername(QStringLiteral("files"));
    EXPECT_EQ(collisions("team"), QStringLiteral("about"));
    site.page("team")->attributes()->setFoldername(QStringLiteral("team"));
    // Folder names are compared part by part: "filesx" begins with "files" but is another folder,
    // so nothing is reported.
    site.page("deep")->attributes()->setFoldername(QStringLiteral("/about/filesx"));
    EXPECT_EQ(collisions("deep"), QString());

    const QChar nul(0);
    // Each pair has one fault: a "." or ".." part in the folder, a slash in the file name, or a
    // NUL character in either. Such a page is reported as colliding with itself, which needs no
    // second page.
    const QList<QPair<QString, QString>> unsafe{
        {QStringLiteral(".."), QStringLiteral("x.html")},
        {QStringLiteral("/a/../../etc"), QStringLiteral("x.html")},
        {QStringLiteral("a/./b"), QStringLiteral("x.html")},
        {QStringLiteral("ok"), QStringLiteral("a/b.html")},
        {QStringLiteral("ok") + nul + QStringLiteral("x"), QStringLiteral("x.html")},
        {QStringLiteral("ok"), QStringLiteral("x") + nul + QStringLiteral(".html")},
    };
    for (const auto &[folder, file] : unsafe) {
        // Both names are set in every round, so nothing from the previous pair can cause the hit.
        // When a check fails, the printed name ends at its NUL character, because qPrintable()
        // yields a C string.
        site.page("deep")->attributes()->setFoldername(folder);
        site.page("deep")->attributes()->setFilename(file);
        EXPECT_EQ(collisions("deep"), QStringLiteral("deep")) << qPrintable(folder) << " " << qPrintable(file);
    }
}
