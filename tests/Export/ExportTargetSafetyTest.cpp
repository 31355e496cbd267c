// What an export may touch: nothing outside its target, whatever a document's
// stored names say, and in the target nothing but what an earlier export made.
// The documents and folders are made here, at test time.

#include "ExportTestSupport.h"

#include "QMExporter.h"
#include "QMSiteSnapshot.h"

#include "Platform/PropertyList.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <iostream>

#include <cstring>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace exporttest;

namespace {

QString read(const QString &path)
{
    return QString::fromUtf8(qmtest::readFile(path));
}

// Writes the file, making its folders first.
bool put(const QString &path, const QByteArray &bytes)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && qmtest::writeFile(path, bytes);
}

// While it lives, the calling thread works without the capabilities that let root
// write anywhere, so that permission bits apply to it as to any user.
class WithoutOverride {
public:
    WithoutOverride()
    {
        if (::geteuid() != 0) {
            m_ok = true;
            return;
        }
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_ok = m_dropped = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutOverride()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = false;
    bool m_dropped = false;
};

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The live entries below `folder`: listing() less what a run makes beside them.
QMap<QString, QString> liveListing(const QString &folder)
{
    QMap<QString, QString> live = listing(folder);
    live.removeIf([](const auto &entry) { return entry.key().contains(QLatin1String(".qm-staged-")); });
    return live;
}

// A page that lets a test look at the export while the page is being rendered.
class ObservedPlugin : public ExportTestPlugin {
public:
    QVariant contentHTML(const QVariantMap &params) override
    {
        if (whileRendering)
            whileRendering(*this);
        return ExportTestPlugin::contentHTML(params);
    }
    std::function<void(ObservedPlugin &)> whileRendering;
};

class HostileInputsExportTargets : public ::testing::Test {
public:
    void SetUp() override
    {
        site = fixtureSite(themes.path());
        home = site->add(QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("<p>Welcome</p>"));
        about = site->add(QStringLiteral("about"), QStringLiteral("About"), QStringLiteral("<p>About us</p>"));
        team = site->add(QStringLiteral("team"), QStringLiteral("Team"), QStringLiteral("<p>The team</p>"),
                         about.get());
        target = out.file(QStringLiteral("deep/site"));
    }

    bool run(const QList<qsizetype> &pages = {}, bool merge = false, const QString &mode = QStringLiteral("export"))
    {
        QMExporter exporter(site->document.get());
        exporter.setMergeFolders(merge);
        exporter.setRenderThreads(threads);
        current = &exporter;
        return exporter.exportSite(site->document->makeSnapshot(), pages, target, mode);
    }

    void TearDown() override
    {
        for (const QString &mount : mounts)
            ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
        mounts.clear();
    }

    qmtest::TempDir themes, out;
    std::unique_ptr<Site> site;
    QMPagePtr home, about, team;
    QString target;
    QString real;  // the folder a linked target names
    QStringList mounts;
    std::unique_ptr<WithoutOverride> restricted;
    int threads = 1;
    QMExporter *current = nullptr;  // the run under way
    Alerts alerts;
};

// A stored folder or file name that leads out of the target fails every kind of
// run before anything is written, naming the page; the folder it points at keeps
// its files.
TEST_F(HostileInputsExportTargets, StoredNamesThatLeaveTheTargetAreRefusedByEveryRun)
{
    struct Names {
        const char *name;
        QString folder;
        QString file;
    };
    const std::vector<Names> names{
        {"parent folders", QStringLiteral("../../victim"), QStringLiteral("about.html")},
        {"parent folders below an absolute folder", QStringLiteral("/../../victim"), QStringLiteral("about.html")},
        {"empty component", QStringLiteral("walks//about"), QStringLiteral("about.html")},
        {"NUL in the folder", QStringLiteral("vic") + QChar(0) + QStringLiteral("tim"), QStringLiteral("about.html")},
        {"slash in the file name", QStringLiteral("about"), QStringLiteral("../../../victim/about.html")},
        {"NUL in the file name", QStringLiteral("about"), QStringLiteral("about") + QChar(0) + QStringLiteral(".html")},
    };
    struct Entry {
        const char *name;
        std::function<bool(HostileInputsExportTargets &)> run;
    };
    const std::vector<Entry> entries{
        {"whole site", [](HostileInputsExportTargets &t) { return t.run(); }},
        {"whole site merged", [](HostileInputsExportTargets &t) { return t.run({}, true); }},
        {"listed pages", [](HostileInputsExportTargets &t) { return t.run({t.site->position(t.about)}); }},
        {"publish", [](HostileInputsExportTargets &t) { return t.run({}, false, QStringLiteral("publish")); }},
        {"single page at its stored place",
         [](HostileInputsExportTargets &t) {
             QMExporter exporter(t.site->document.get());
             const QString root = t.target;
             return exporter.exportPage(t.site->document->makeSnapshot(), t.site->position(t.about),
                                        QDir::cleanPath(root + QLatin1Char('/') + t.about->attributes()->foldername()),
                                        root, QStringLiteral("about.html"), true, QStringLiteral("export"));
         }},
        {"preview at the preview root",
         [](HostileInputsExportTargets &t) {
             QMExporter exporter(t.site->document.get());
             return exporter.exportPage(t.site->document->makeSnapshot(), t.site->position(t.about), t.target,
                                        t.target, QStringLiteral("index.html"), false, QStringLiteral("preview"));
         }},
    };
    const QString victim = out.file(QStringLiteral("victim"));
    for (const Names &n : names) {
        for (const Entry &e : entries) {
            SCOPED_TRACE(std::string(n.name) + ", " + e.name);
            for (const char *folder : {"files", "images", "about_files", "about_images"})
                ASSERT_TRUE(put(victim + "/" + folder + "/keep.txt", "mine"));
            about->attributes()->setFoldername(n.folder);
            about->attributes()->setFilename(n.file);
            const size_t alertsBefore = alerts.shown().size();
            Recorder recorder;
            EXPECT_FALSE(e.run(*this));
            for (const char *folder : {"files", "images", "about_files", "about_images"})
                EXPECT_EQ(read(victim + "/" + folder + "/keep.txt"), "mine") << folder;
            EXPECT_EQ(recorder.names().count("site.error") + recorder.names().count("page.error"), 1)
                << recorder.names().join(' ').toStdString();
            EXPECT_FALSE(recorder.names().contains("page.start"));
            ASSERT_EQ(alerts.shown().size(), alertsBefore + 1);
            EXPECT_TRUE(alerts.shown().back().message.contains("\"About\"")) << alerts.shown().back().message.toStdString();
            // Nothing was written: no target, no staging folder beside it.
            EXPECT_EQ(entriesOf(out.file("deep")), QStringList()) << entriesOf(out.file("deep")).join(' ').toStdString();
            QDir(victim).removeRecursively();
        }
    }
}

// One kind of target each: prepared after an earlier export into it, then exported
// over as a whole site. A refused run leaves every entry as it was; a run that
// goes ahead replaces only what the earlier export made.
struct TargetCase {
    const char *name;
    // Answers why the case cannot be made here (the case is then skipped), else "".
    std::function<QString(HostileInputsExportTargets &)> arrange;
    const char *refusal;  // part of the error; none: the run succeeds
    std::function<void(HostileInputsExportTargets &)> check;
};

void expectUserEntries(HostileInputsExportTargets &t, const QString &folder)
{
    EXPECT_EQ(read(folder + "/.git/HEAD"), "ref: refs/heads/main\n");
    EXPECT_EQ(read(folder + "/.htaccess"), "Options -Indexes\n");
    EXPECT_EQ(read(folder + "/CNAME"), "fern.example\n");
    EXPECT_EQ(read(folder + "/downloads/guide.pdf"), "%PDF");
    EXPECT_EQ(read(folder + "/Old Site.qmsw/Contents/Data.plist"), "<plist/>");
    EXPECT_EQ(read(folder + "/about/notes.txt"), "draft");
    // The new export, with the team page moved: its old folder went with the old export.
    EXPECT_TRUE(read(folder + "/home.html").contains("Welcome back"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/about/crew/team.html"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/about/team"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/gone.html"));
    (void)t;
}

void addUserEntries(const QString &folder)
{
    put(folder + "/.git/HEAD", "ref: refs/heads/main\n");
    put(folder + "/.htaccess", "Options -Indexes\n");
    put(folder + "/CNAME", "fern.example\n");
    put(folder + "/downloads/guide.pdf", "%PDF");
    put(folder + "/Old Site.qmsw/Contents/Data.plist", "<plist/>");
    put(folder + "/about/notes.txt", "draft");
}

TEST_F(HostileInputsExportTargets, TheTargetTable)
{
    const std::vector<TargetCase> cases{
        {"the user's entries beside an earlier export",
         [](HostileInputsExportTargets &t) {
             EXPECT_TRUE(t.run());
             addUserEntries(t.target);
             // An exported file of a page the site no longer has.
             put(t.target + "/gone.html", "old page");
             QVariantMap wrapper = platform::plist::readFile(t.target + "/.qmmanifest.plist")->toMap();
             QVariantMap pages = wrapper.value("Pages").toMap();
             pages.insert("gone", QVariantMap{{"PageDigests", QVariantMap{{"gone.html", QVariantMap()}}}});
             wrapper.insert("Pages", pages);
             platform::plist::writeFile(t.target + "/.qmmanifest.plist", wrapper, platform::plist::Format::XML);
             t.team->attributes()->setFoldername(QStringLiteral("crew"));
             t.site->plugin(t.home).content = QStringLiteral("<p>Welcome back</p>");
             return QString();
         },
         nullptr, [](HostileInputsExportTargets &t) { expectUserEntries(t, t.target); }},
        {"a stale manifest in a sub-folder of other work",
         [](HostileInputsExportTargets &t) {
             put(t.target + "/thesis.tex", "work");
             put(t.target + "/about/.qmmanifest.plist", "<plist/>");
             return QString();
         },
         "holds no earlier export", {}},
        {"a file of the user's where the new export writes one",
         [](HostileInputsExportTargets &t) {
             EXPECT_TRUE(t.run());
             put(t.target + "/news/news.html", "mine");
             t.site->add(QStringLiteral("news"), QStringLiteral("News"), QStringLiteral("<p>News</p>"));
             return QString();
         },
         "news/news.html", {}},
        {"a symbolic link to an earlier export",
         [](HostileInputsExportTargets &t) {
             t.real = QFileInfo(t.target).absolutePath() + "/real site";
             const QString link = t.target;
             t.target = t.real;
             EXPECT_TRUE(t.run());
             t.target = link;
             EXPECT_TRUE(QFile::link(t.real, link));
             t.site->plugin(t.home).content = QStringLiteral("<p>Welcome back</p>");
             return QString();
         },
         nullptr,
         [](HostileInputsExportTargets &t) {
             EXPECT_TRUE(QFileInfo(t.target).isSymLink());
             EXPECT_EQ(QFileInfo(t.target).symLinkTarget(), t.real);
             EXPECT_TRUE(read(t.real + "/home.html").contains("Welcome back"));
             EXPECT_EQ(entriesOf(QFileInfo(t.target).absolutePath()), (QStringList{"real site", "site"}));
         }},
        {"a mount point",
         [](HostileInputsExportTargets &t) {
             QDir().mkpath(t.target);
             if (::mount("tmpfs", QFile::encodeName(t.target).constData(), "tmpfs", 0, "size=4m") != 0)
                 return QStringLiteral("no tmpfs can be mounted here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
             t.mounts.append(t.target);
             return QString();
         },
         "mount point", {}},
        {"a folder whose parent cannot be written",
         [](HostileInputsExportTargets &t) {
             EXPECT_TRUE(t.run());
             t.restricted = std::make_unique<WithoutOverride>();
             if (!t.restricted->ok())
                 return QStringLiteral("the permission override of root cannot be dropped here");
             QFile::setPermissions(QFileInfo(t.target).absolutePath(), QFile::ReadOwner | QFile::ExeOwner);
             return QString();
         },
         "Permission denied", {}},
        {"the site document's package",
         [](HostileInputsExportTargets &t) {
             put(t.target + "/Contents/Data.plist", "<plist/>");
             t.site->document->setDocumentPath(t.target);
             return QString();
         },
         "site document", {}},
        {"a folder inside the site document's package",
         [](HostileInputsExportTargets &t) {
             t.site->document->setDocumentPath(t.target);
             t.target += "/Export";
             put(t.target + "/index.html", "");
             put(t.target + "/.qmmanifest.plist", "");
             return QString();
         },
         "site document", {}},
        {"an earlier export that holds the site document",
         [](HostileInputsExportTargets &t) {
             EXPECT_TRUE(t.run());
             put(t.target + "/Fern.qmsw/Contents/Data.plist", "<plist/>");
             t.site->document->setDocumentPath(t.target + "/Fern.qmsw");
             return QString();
         },
         "site document", {}},
    };
    const QString top = target;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TargetCase &c = cases[i];
        SCOPED_TRACE(c.name);
        SetUp();
        target = out.file(QStringLiteral("case%1/site").arg(i));
        const QString skip = c.arrange(*this);
        if (!skip.isEmpty()) {
            restricted.reset();
            std::cout << "[ SKIPPED  ] " << c.name << ": " << skip.toStdString() << std::endl;
            continue;
        }
        const QMap<QString, QString> before = listing(target);
        const size_t alertsBefore = alerts.shown().size();
        Recorder recorder;
        const bool done = run();
        restricted.reset();
        QFile::setPermissions(QFileInfo(target).absolutePath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (c.refusal) {
            EXPECT_FALSE(done);
            EXPECT_EQ(recorder.names().count("site.error"), 1);
            ASSERT_EQ(alerts.shown().size(), alertsBefore + 1);
            EXPECT_TRUE(alerts.shown().back().message.contains(QString::fromUtf8(c.refusal)))
                << alerts.shown().back().message.toStdString();
            EXPECT_EQ(listing(target), before);
        } else {
            EXPECT_TRUE(done);
            EXPECT_EQ(alerts.shown().size(), alertsBefore)
                << (alerts.shown().empty() ? std::string() : alerts.shown().back().message.toStdString());
            c.check(*this);
        }
    }
    target = top;
}

// The folder is looked at again just before the exchange: work put there during
// the run is not replaced.
TEST_F(HostileInputsExportTargets, TheEarlierExportIsCheckedAgainBeforeTheExchange)
{
    ASSERT_TRUE(run());
    Recorder recorder;
    recorder.onEvent = [this](const QString &name) {
        if (name != "page.end" || QFileInfo::exists(target + "/thesis.tex"))
            return;
        QFile::remove(target + "/.qmmanifest.plist");
        put(target + "/thesis.tex", "work");
    };
    EXPECT_FALSE(run());
    EXPECT_EQ(read(target + "/thesis.tex"), "work");
    EXPECT_TRUE(QFileInfo::exists(target + "/home.html"));
    EXPECT_TRUE(alerts.shown().back().message.contains("holds no earlier export"));
}

// Listed and merging runs write into the live site: when a page fails (here a
// movie that can no longer be read), every page of the run is left as it was,
// its files folder included, at any number of threads.
TEST_F(HostileInputsExportTargets, AFailedListedOrMergingRunLeavesEveryPageAsItWas)
{
    const QString movie = out.file("clip.mov");
    ASSERT_TRUE(put(movie, "movie"));
    site->plugin(about).extraFiles = QVariantList{QVariantMap{{"name", "clip.mov"}, {"path", movie}}};
    ASSERT_TRUE(run());
    ASSERT_EQ(read(target + "/about/files/clip.mov"), "movie");
    const QMap<QString, QString> before = listing(target);
    const QStringList topBefore = entriesOf(target), aboutBefore = entriesOf(target + "/about");
    QFile::remove(movie);
    site->plugin(home).content = QStringLiteral("<p>changed</p>");
    site->plugin(team).content = QStringLiteral("<p>changed</p>");
    struct Run {
        const char *name;
        QList<qsizetype> pages;
        bool merge;
    };
    const QList<qsizetype> listed{site->position(home), site->position(about), site->position(team)};
    for (const Run &r : {Run{"listed", listed, false}, Run{"listed merging", listed, true}, Run{"merging", {}, true}}) {
        for (int count : {1, 4}) {
            SCOPED_TRACE(std::string(r.name) + " with threads: " + std::to_string(count));
            threads = count;
            EXPECT_FALSE(run(r.pages, r.merge));
            EXPECT_EQ(listing(target), before);
            EXPECT_EQ(entriesOf(target), topBefore);
            EXPECT_EQ(entriesOf(target + "/about"), aboutBefore);
        }
    }
    // A cancel after the first page has been written puts it back too.
    ASSERT_TRUE(put(movie, "new movie"));
    {
        Recorder recorder;
        recorder.onEvent = [this](const QString &name) {
            if (name == "page.end")
                current->cancel();
        };
        threads = 1;
        EXPECT_FALSE(run(listed));
        EXPECT_EQ(listing(target), before);
    }
    // Once the movie is back, the same run replaces what it made.
    EXPECT_TRUE(run(listed));
    EXPECT_EQ(read(target + "/about/files/clip.mov"), "new movie");
    EXPECT_TRUE(read(target + "/home.html").contains("<p>changed</p>"));
    EXPECT_EQ(listing(target).keys(), before.keys());
}

// A listed or merging run makes each page beside the live one and puts it in place
// only once every page has succeeded: while a later page renders, and after it
// fails, the live site is as it was. What a killed run left beside the live
// entries never reaches the site.
TEST_F(HostileInputsExportTargets, TheLiveSiteChangesOnlyWhenEveryPageOfTheRunHasSucceeded)
{
    auto observed = std::make_shared<ObservedPlugin>();
    observed->content = QStringLiteral("<p>News</p>");
    const QMPagePtr news = site->addPlugin(QStringLiteral("news"), QStringLiteral("News"), observed);
    const QString movie = out.file("clip.mov");
    ASSERT_TRUE(put(movie, "movie"));
    site->plugin(about).extraFiles = QVariantList{QVariantMap{{"name", "clip.mov"}, {"path", movie}}};
    ASSERT_TRUE(run());
    const QMap<QString, QString> before = listing(target);
    ASSERT_TRUE(before.contains("about/files/clip.mov"));

    ASSERT_TRUE(put(movie, "new movie"));
    site->plugin(home).content = QStringLiteral("<p>changed</p>");
    site->plugin(about).content = QStringLiteral("<p>changed</p>");
    const QList<qsizetype> listed{site->position(home), site->position(about), site->position(news)};
    struct Run {
        const char *name;
        QList<qsizetype> pages;
        bool merge;
    };
    for (const Run &r : {Run{"listed", listed, false}, Run{"listed merging", listed, true}, Run{"merging", {}, true}}) {
        for (int count : {1, 4}) {
            SCOPED_TRACE(std::string(r.name) + " with threads: " + std::to_string(count));
            threads = count;
            std::optional<QMap<QString, QString>> seen;
            observed->whileRendering = [&](ObservedPlugin &page) {
                seen = liveListing(target);
                page.content = QVariant();  // the page fails
            };
            EXPECT_FALSE(run(r.pages, r.merge));
            ASSERT_TRUE(seen);
            EXPECT_EQ(*seen, before);
            EXPECT_EQ(listing(target), before);
        }
    }

    // Hidden entries a killed run left beside the live ones.
    ASSERT_TRUE(put(target + "/about/.qm-staged-Ab12Cd-1/clip.mov", "half"));
    ASSERT_TRUE(put(target + "/about/.qm-staged-Ab12Cd-2", "half a page"));
    ASSERT_TRUE(put(target + "/about/.about.html.qm-kept.Ef34Gh", "old page"));
    threads = 1;
    observed->whileRendering = [&](ObservedPlugin &page) {
        EXPECT_EQ(liveListing(target + "/about").value("files/clip.mov"), before.value("about/files/clip.mov"));
        page.content = QStringLiteral("<p>News</p>");
    };
    EXPECT_TRUE(run(listed));
    EXPECT_EQ(read(target + "/about/files/clip.mov"), "new movie");
    EXPECT_TRUE(read(target + "/about/about.html").contains("<p>changed</p>"));
    for (const QString &name : entriesOf(target + "/about"))
        EXPECT_TRUE(!name.startsWith('.') || name == ".qmmanifest.plist") << name.toStdString();
    EXPECT_EQ(listing(target).keys(), before.keys());

    // A whole-site run leaves them out of the new tree.
    ASSERT_TRUE(put(target + "/.qm-staged-Ab12Cd-3", "half a page"));
    ASSERT_TRUE(put(target + "/about/.qm-staged-Ab12Cd-4/x", "half"));
    observed->whileRendering = nullptr;
    EXPECT_TRUE(run());
    EXPECT_EQ(listing(target).keys(), before.keys());
}

// A manifest that cannot be written fails the run: a whole-site run before the
// exchange, so the target keeps the earlier export; a listed run reports it. (A
// file of the home page makes a folder where the about folder's manifest goes.)
TEST_F(HostileInputsExportTargets, AManifestThatCannotBeWrittenFailsTheRun)
{
    ASSERT_TRUE(run());
    const QMap<QString, QString> before = listing(target);
    site->plugin(home).extraFiles = QVariantList{QVariantMap{
        {"name", ".qmmanifest.plist/trap"}, {"destination", "about"}, {"contentdata", QByteArray("x")}}};
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "whole site");
        if (listed)
            QFile::remove(target + "/about/.qmmanifest.plist");
        Recorder recorder;
        EXPECT_FALSE(run(listed ? QList<qsizetype>{site->position(home), site->position(about)} : QList<qsizetype>{}));
        EXPECT_EQ(recorder.names().count("site.error"), 1);
        ASSERT_FALSE(alerts.shown().empty());
        EXPECT_TRUE(alerts.shown().back().message.contains(target + "/about")) << alerts.shown().back().message.toStdString();
        if (!listed) {
            EXPECT_EQ(listing(target), before);
        }
    }
}

}  // namespace
