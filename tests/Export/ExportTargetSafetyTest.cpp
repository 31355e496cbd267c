// What an export may touch: nothing outside its target, whatever a document's
// stored names say, and in the target nothing but what an earlier export made.
// The documents and folders are made here, at test time.

#include "ExportTestSupport.h"

#include "QMExporter.h"
#include "QMSiteSnapshot.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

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

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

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
        return exporter.exportSite(site->document->makeSnapshot(), pages, target, mode);
    }

    qmtest::TempDir themes, out;
    std::unique_ptr<Site> site;
    QMPagePtr home, about, team;
    QString target;
    int threads = 1;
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

}  // namespace
