// Themes come from outside: file names that leave the package, and symbolic links
// inside it, must never lead to a file outside the package being opened.

#include "QMTheme.h"
#include "ThemeFixtures.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace themetest;

namespace {

// Records every open of an entry in a folder (the folder's own entries only).
class OpenWatch {
public:
    explicit OpenWatch(const QString &folder)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(m_fd); }
    bool valid() const { return m_fd >= 0; }
    // The names opened or read since the watch began.
    QStringList opened() const
    {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                names.append(event->len ? QString::fromUtf8(event->name) : QStringLiteral("(folder)"));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_fd = -1;
};

}  // namespace

TEST(HostileTheme, NamesLeavingThePackageAndLinksAreRefused)
{
    qmtest::TempDir dir;
    const QString outside = dir.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(qmtest::writeFile(outside + "/secret.txt", "secret"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(outside + "/pipe").constData(), 0600), 0);

    const QString nul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.css");
    const struct Case {
        const char *name;
        QString file;
    } cases[] = {
        {"parent folder", "../x"},
        {"absolute", "/etc/passwd"},
        {"absolute, outside", outside + "/secret.txt"},
        {"climbing out", "a/../../b"},
        {"through the folder above Contents", "../../outside/secret.txt"},
        {"NUL inside", nul},
        {"link to a file outside", "link.txt"},
        {"link to a FIFO outside", "pipe.js"},
        {"through a linked folder", "linked/secret.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap plist = minimalTheme("H");
        plist.insert("QMTemplateHTML", c.file);
        plist.insert("QMTemplateJS", c.file);
        plist.insert("QMThemeImage", c.file);
        plist.insert("QMCopyFiles", QVariantList{"styles.css", c.file});
        plist.insert("QMExportFiles", QVariantList{c.file});
        plist.insert("QMColourTagCSSFiles", QVariantList{c.file});
        plist.insert("QMStyleVariations",
                     QVariantMap{{"QMStyleGroups",
                                  QVariantList{QVariantMap{{"GroupName", "G"},
                                                           {"GroupMembers", QVariantList{QVariantMap{
                                                                                {"Name", "M"}, {"Type", "Stylesheet"},
                                                                                {"Files", QVariantList{c.file}}}}}}}}});
        // Binary, which can carry a NUL inside a string.
        const QString path = dir.path() + "/H.qmtheme";
        platform::removeItem(path);
        ASSERT_TRUE(QDir().mkpath(path + "/Contents"));
        ASSERT_FALSE(platform::plist::writeFile(path + "/Contents/Theme.plist", plist, platform::plist::Format::Binary));
        ASSERT_TRUE(QFile::link(outside + "/secret.txt", path + "/Contents/link.txt"));
        ASSERT_TRUE(QFile::link(outside + "/pipe", path + "/Contents/pipe.js"));
        ASSERT_TRUE(QFile::link(outside, path + "/Contents/linked"));

        OpenWatch watch(outside);
        ASSERT_TRUE(watch.valid());
        platform::LogCapture log;
        // Setup and the reads must not block: were the FIFO opened for reading, they would.
        // Names of links inside the package pass the name check; reading them is refused.
        const bool nameInside = !c.file.contains("..") && !c.file.startsWith('/') && !c.file.contains(QChar(u'\0'));
        auto done = std::async(std::launch::async, [&] {
            QMTheme theme(path);
            EXPECT_EQ(theme.html(), nameInside ? std::optional<QString>(c.file) : std::nullopt);
            EXPECT_EQ(theme.javascript(), std::nullopt);  // the script is read at setup
            // A refused name is left out; a link's name is a colour-tag file here, so it goes too.
            EXPECT_EQ(theme.copyFiles(), QStringList{"styles.css"});
            EXPECT_EQ(theme.exportFiles(), nameInside ? QStringList{c.file} : QStringList());
            EXPECT_TRUE(theme.preview().load().isNull());
            EXPECT_EQ(theme.readElement(c.file), std::nullopt);
            EXPECT_EQ(theme.themeElementNameToFullPath(c.file).has_value(), nameInside);
            const QMStyleVariationsPtr groups = theme.styleVariationGroups();
            ASSERT_TRUE(groups);
            EXPECT_EQ(groups->groups().at(0).members.at(0)->files.size(), nameInside ? 1 : 0);
        });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Release a reader stuck on the FIFO before failing.
            const int writer = ::open(QFile::encodeName(outside + "/pipe").constData(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
            done.wait();
            FAIL() << "reading the theme blocked";
        }
        EXPECT_TRUE(log.contains("warning: ")) << log.lines().join('\n').toStdString();
        EXPECT_EQ(watch.opened(), QStringList()) << "a file outside the package was opened";
    }
}

TEST(HostileTheme, LinkedPropertyListIsNotRead)
{
    qmtest::TempDir dir;
    const QString outside = dir.path() + "/outside";
    writeTheme(outside, "Real.qmtheme", minimalTheme("Real"));
    const QString path = dir.path() + "/Linked.qmtheme";
    ASSERT_TRUE(QDir().mkpath(path + "/Contents"));
    ASSERT_TRUE(QFile::link(outside + "/Real.qmtheme/Contents/Theme.plist", path + "/Contents/Theme.plist"));
    platform::LogCapture log;
    EXPECT_EQ(QMTheme::themeNameAtPath(path), std::nullopt);
    EXPECT_TRUE(log.contains("warning: "));
}
