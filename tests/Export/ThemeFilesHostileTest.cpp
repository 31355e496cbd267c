// Theme packages made to get files the theme does not hold into a site, or to
// stall or swell an export: links, FIFOs, oversized and sparse files, each made at
// test time. Every case runs as an export (theme files copied once into the common
// folder) and as a preview (copied beside each page, with digests made per page).

#include "ExportTestSupport.h"

#include "QMExporter.h"
#include "QMExportTheme.h"
#include "QMManifestGenerator.h"
#include "QMSiteSnapshot.h"
#include "QMTheme.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace exporttest;

namespace {

const QByteArray kSecret = "-----BEGIN OPENSSH PRIVATE KEY-----";

QByteArray native(const QString &path) { return QFile::encodeName(path); }

bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(native(target).constData(), native(link).constData()) == 0;
}

// A file of `size` bytes that holds data only in its first and last byte.
bool makeSparse(const QString &path, qint64 size)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, "a", 1, 0) == 1 && ::pwrite(fd, "z", 1, size - 1) == 1;
    ::close(fd);
    return ok;
}

qint64 allocatedBytes(const QString &path)
{
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// Every regular file below `folder` (links not followed).
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// One fresh site over the fixture theme, a folder outside it holding a secret, and
// a folder for the output.
struct Scene {
    Scene()
    {
        site = fixtureSite(themes.path());
        site->add(QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("<p>Welcome</p>"));
        site->add(QStringLiteral("about"), QStringLiteral("About"), QStringLiteral("<p>About us</p>"));
        package = themes.path() + QStringLiteral("/Fixture.qmtheme");
        contents = package + QStringLiteral("/Contents");
        QDir().mkpath(outside.file("secret"));
        EXPECT_TRUE(qmtest::writeFile(outside.file("secret/id_rsa"), kSecret + "\n"));
    }

    void useCopyFiles(const QStringList &copyFiles)
    {
        QMThemeRecord record = *QMTheme(package).record();
        record.copyFiles = copyFiles;
        site->document->setTheme(std::make_shared<QMExportTheme>(std::make_shared<QMThemeRecord>(record)));
    }

    // Runs the export on a worker. A run stuck opening or reading a FIFO of the
    // theme is let go by a writer that opens and closes it, and counts as hung.
    bool run(const QString &mode, const QString &target, bool *hung)
    {
        std::atomic<bool> finished{false};
        bool result = false;
        std::thread worker([&] {
            QMExporter exporter(site->document.get());
            result = exporter.exportSite(site->document->makeSnapshot(), {}, target, mode);
            finished = true;
        });
        *hung = !qmtest::waitUntil([&] { return finished.load(); }, std::chrono::seconds(20));
        while (!finished) {
            QDirIterator it(contents, QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const int fd = ::open(native(it.next()).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            qmtest::waitUntil([&] { return finished.load(); }, std::chrono::milliseconds(100));
        }
        worker.join();
        return result;
    }

    qmtest::TempDir themes, outside, out;
    std::unique_ptr<Site> site;
    QString package, contents;
};

const char *const kModes[] = {"export", "preview"};

}  // namespace

// What a theme names must be its own regular files, each and all together of a
// sane size: otherwise the run fails before anything is copied, naming the file.
TEST(HostileInputsThemeFiles, RefusedEntriesFailTheRunNamingThem)
{
    Alerts alerts;
    const qint64 fileCap = QMExportTheme::kMaxCopyFileBytes;
    const struct Case {
        const char *name;
        std::function<bool(Scene &)> arrange;
        QStringList copyFiles;
        const char *reasonPart;
    } cases[] = {
        {"a file reached through a linked folder",
         [](auto &t) { return makeLink(t.outside.file("secret"), t.contents + "/fonts"); },
         {"css", "fonts/id_rsa"}, "fonts/id_rsa"},
        {"a linked folder",
         [](auto &t) { return makeLink(t.outside.file("secret"), t.contents + "/fonts"); }, {"fonts"}, "fonts"},
        {"a linked file",
         [](auto &t) { return makeLink(t.outside.file("secret/id_rsa"), t.contents + "/key.txt"); }, {"key.txt"},
         "key.txt"},
        {"a linked Contents folder",
         [](auto &t) {
             return QDir().rename(t.contents, t.outside.file("Contents")) && makeLink(t.outside.file("Contents"), t.contents);
         },
         {"css"}, "symbolic link"},
        {"a FIFO", [](auto &t) { return ::mkfifo(native(t.contents + "/pipe").constData(), 0600) == 0; }, {"pipe"},
         "pipe"},
        {"a file past the size cap",
         [fileCap](auto &t) { return makeSparse(t.contents + "/huge.bin", fileCap + 1); }, {"huge.bin"}, "huge.bin"},
        {"files past the theme's total cap",
         [fileCap](auto &t) {
             bool ok = true;
             for (qint64 i = 0; i * fileCap <= QMExportTheme::kMaxCopyFilesBytes; ++i)
                 ok = ok && makeSparse(t.contents + QString("/big/%1.bin").arg(i), fileCap);
             return ok;
         },
         {"big"}, "all together"},
    };
    for (const Case &c : cases) {
        for (const char *mode : kModes) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode);
            Scene t;
            QDir().mkpath(t.contents + "/big");
            t.useCopyFiles(c.copyFiles);  // the theme as read before the package changed
            ASSERT_TRUE(c.arrange(t));
            const size_t alertsBefore = alerts.shown().size();
            bool hung = false;
            EXPECT_FALSE(t.run(QString::fromLatin1(mode), t.out.file("site"), &hung));
            EXPECT_FALSE(hung);
            EXPECT_EQ(alerts.shown().size(), alertsBefore + 1);
            const QString message = alerts.shown().size() > alertsBefore ? alerts.shown().back().message : QString();
            EXPECT_TRUE(message.contains(QString::fromLatin1(c.reasonPart))) << message.toStdString();
            for (const QString &file : filesBelow(t.out.path())) {
                EXPECT_FALSE(qmtest::readFile(file).contains(kSecret)) << file.toStdString();
                EXPECT_LT(allocatedBytes(file), qint64(1) << 20) << file.toStdString();
            }
        }
    }
}

// Links inside a copied folder are left out, FIFOs there too, and a sparse file
// is copied with its holes: the run succeeds.
TEST(HostileInputsThemeFiles, LinksAndFIFOsBelowACopiedFolderAreLeftOutAndHolesStayHoles)
{
    Alerts alerts;
    const qint64 size = qint64(64) << 20;
    for (const char *mode : kModes) {
        SCOPED_TRACE(mode);
        Scene t;
        ASSERT_TRUE(makeLink(t.outside.file("secret/id_rsa"), t.contents + "/css/key.css"));
        ASSERT_EQ(::mkfifo(native(t.contents + "/css/zz-pipe").constData(), 0600), 0);
        ASSERT_TRUE(makeSparse(t.contents + "/images/sparse.bin", size));
        if (allocatedBytes(t.contents + "/images/sparse.bin") >= size)
            GTEST_SKIP() << "the file system here keeps no holes";
        const QString target = t.out.file("site");
        bool hung = false;
        ASSERT_TRUE(t.run(QString::fromLatin1(mode), target, &hung));
        EXPECT_FALSE(hung);
        int copies = 0;
        for (const QString &file : filesBelow(target)) {
            EXPECT_FALSE(qmtest::readFile(file).contains(kSecret)) << file.toStdString();
            EXPECT_FALSE(file.endsWith("/key.css") || file.endsWith("/zz-pipe")) << file.toStdString();
            if (!file.endsWith("/images/sparse.bin"))
                continue;
            ++copies;
            EXPECT_EQ(QFileInfo(file).size(), size);
            EXPECT_LT(allocatedBytes(file), qint64(1) << 20) << file.toStdString();
            const QByteArray bytes = qmtest::readFile(file);
            EXPECT_TRUE(bytes.startsWith('a') && bytes.endsWith('z') && bytes.count('\0') == size - 2);
        }
        EXPECT_EQ(copies, std::string(mode) == "export" ? 1 : 2);
    }
}

// A digest reads regular files only: a FIFO counts as unreadable at once, whether
// named or open, instead of waiting for a writer for good.
TEST(HostileInputsThemeFiles, DigestsNeverWaitOnAFIFO)
{
    qmtest::TempDir dir;
    const QString fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    std::atomic<bool> finished{false};
    quint64 size = 1;
    QByteArray digest;
    std::thread worker([&] {
        digest = QMManifestGenerator::md5(fifo, &size);
        finished = true;
    });
    const bool inTime = qmtest::waitUntil([&] { return finished.load(); }, std::chrono::seconds(20));
    while (!finished) {  // let a stuck reader go
        const int fd = ::open(native(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        qmtest::waitUntil([&] { return finished.load(); }, std::chrono::milliseconds(100));
    }
    worker.join();
    EXPECT_TRUE(inTime);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(digest, QMManifestGenerator::md5(dir.file("missing"), nullptr));
}
