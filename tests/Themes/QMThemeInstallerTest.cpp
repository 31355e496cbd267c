/*
 * Installs plug-ins, themes, styles and snippets into the real application support folder and
 * checks both the answer and what is left on disk. The fixture replaces the current alert
 * presenter with a scripted one, so a test queues the answers before the install that asks for
 * them. Sources are built in a temporary folder, while names that end up in the user folder are
 * noted in m_made and removed in TearDown. The snapshot helper turns a folder tree into comparable
 * text, which lets a test see changes it did not expect.
 */
#include "QMThemeInstaller.h"
#include "ThemeFixtures.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Files.h"
#include "Platform/PropertyList.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace themetest;

namespace {

// Every path below `folder` (hidden ones included) with its size and modification time.
QStringList snapshot(const QString &folder)
{
    QStringList entries;
    // Hidden and system entries are asked for explicitly because QDir leaves them out by default,
    // and leftovers of an install could be hidden.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Folders count as size 0, since the size a file system reports for a folder says nothing
        // about its contents. Their modification time is kept and shows entries being added or
        // removed.
        const QFileInfo info(it.next());
        entries.append(QString("%1 %2 %3").arg(info.filePath()).arg(info.isDir() ? 0 : info.size())
                           .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    // QDirIterator promises no order, so two snapshots can only be compared once sorted.
    entries.sort();
    return entries;
}

// The presenter is process-wide, so the previous one is kept and put back after each test. Names
// in m_made are relative to the user folder, and a folder is removed with its contents.
class Installer : public ::testing::Test {
protected:
    void SetUp() override { m_previous = platform::AlertPresenter::setCurrent(m_alerts); }
    void TearDown() override
    {
        platform::AlertPresenter::setCurrent(m_previous);
        for (const QString &name : m_made)
            platform::removeItem(QMThemeInstaller::applicationSupportFolder() + '/' + name);
    }
    // Remembers a name installed into the user folder, removed after the test.
    QString made(const QString &name)
    {
        m_made.append(name);
        return QMThemeInstaller::applicationSupportFolder() + '/' + name;
    }

    std::shared_ptr<platform::ScriptedAlertPresenter> m_alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    std::shared_ptr<platform::AlertPresenter> m_previous;
    QStringList m_made;
    qmtest::TempDir m_sources;
};

}  // namespace

// A failed or refused install leaves what was installed whole and nothing half-written.
TEST_F(Installer, InstallsNeverLeaveAHalfCopy)
{
    const QString user = QMThemeInstaller::applicationSupportFolder();
    struct Case {
        const char *name;
        std::function<bool()> install;  // answers the install's result; the setup happens inside
        bool expected;
        // Asks for a search for new hidden entries after the install. Visible additions made by
        // the row's setup are accepted.
        bool userFolderUnchanged;
    };
    // The functions run later, one by one in the loop, and capture by reference, so they work on
    // the fixture's members and on the user path above. Rows share one fixture, and what one row
    // installs is still there for the next.
    const Case cases[] = {
        {"plug-in over a copy in a folder that cannot be written",
         [&] {
             const QString installed = copyTestBundle("QMTestPlugin", m_sources.path() + "/v1", "Locked");
             EXPECT_TRUE(QMThemeInstaller::installPlugin(installed));
             made("Locked.qmplugin");
             const QString newer = copyTestBundle("QMTestPlugin", m_sources.path() + "/v2", "Locked");
             // The new version number differs from the installed one, so the install asks a
             // question and needs the answer queued next. The refusal must come from the folder
             // and not from the user.
             editInfoPlist(newer, {{"CFBundleVersion", "1.3"}});
             m_alerts->addAnswer(0);  // OK to the question
             const QStringList before = snapshot(user + "/Locked.qmplugin");
             // The object lives until the function returns, so both the second install and the
             // comparison after it happen while it is in place.
             UnwritableFolder locked(user);
             EXPECT_TRUE(locked.ok()) << "the user folder could not be made unwritable";
             const bool result = QMThemeInstaller::installPlugin(newer);
             EXPECT_EQ(snapshot(user + "/Locked.qmplugin"), before);
             return result;
         },
         false, false},
        {"plug-in over itself",
         [&] {
             const QString bundle = copyTestBundle("QMTestPlugin", m_sources.path() + "/self", "Self");
             EXPECT_TRUE(QMThemeInstaller::installPlugin(bundle));
             made("Self.qmplugin");
             const QStringList before = snapshot(user);
             // The presenter has already collected the alert of the row above, so the count is
             // compared with its value before this install.
             const size_t questions = m_alerts->shown().size();
             const bool result = QMThemeInstaller::installPlugin(user + "/Self.qmplugin");
             EXPECT_EQ(snapshot(user), before);
             EXPECT_EQ(m_alerts->shown().size(), questions) << "no question for the installed copy itself";
             return result;
         },
         true, true},
        {"theme whose name exists",
         [&] {
             // This copy is written straight into the user folder without the installer. The
             // offered theme has another theme name inside but the same folder name, which shows
             // that the folder name decides the clash.
             writeTheme(user, "Taken.qmtheme", minimalTheme("Taken"));
             made("Taken.qmtheme");
             const QString offered = writeTheme(m_sources.path(), "Taken.qmtheme", minimalTheme("Other"));
             return QMThemeInstaller::installTheme(offered);
         },
         false, true},
        {"theme copy that fails half-way",
         [&] {
             const QString offered = writeTheme(m_sources.path(), "Broken.qmtheme", completeTheme("Broken"),
                                                completeThemeFiles());
             // The name is noted before the install, so TearDown clears up even if a partial copy
             // were left.
             made("Broken.qmtheme");
             // A FIFO cannot be copied: the copy fails after some files were written.
             EXPECT_EQ(::mkfifo(QFile::encodeName(offered + "/Contents/css/zz-pipe").constData(), 0600), 0);
             return QMThemeInstaller::installTheme(offered);
         },
         false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the case's own setup, which may install into the user folder.
        const QStringList before = snapshot(user);
        const bool result = c.install();
        EXPECT_EQ(result, c.expected);
        // An entry is reported when its last path part starts with a dot and it was not in the
        // earlier snapshot. The size and time at the end of the text do not disturb this test of
        // the first character.
        if (c.userFolderUnchanged) {
            // Setups that installed something add only that; nothing hidden is left.
            for (const QString &entry : snapshot(user))
                EXPECT_FALSE(entry.section('/', -1).startsWith('.') && !before.contains(entry)) << entry.toStdString();
        }
        // No row may leave a name containing .install- behind, whatever its flag says.
        for (const QString &entry : snapshot(user))
            EXPECT_FALSE(entry.contains(".install-")) << entry.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(user + "/Broken.qmtheme"));
}

TEST_F(Installer, PluginVersionsDecideTheQuestion)
{
    // Only the step from 1.2.1 to 1.2.3 passes without a question. Equal, lower and higher
    // versions each have their own wording, and answering 1 keeps the installed copy.
    const struct Case {
        const char *installed;
        const char *offered;
        const char *question;  // none: no question
        int answer;             // button index: 0 OK, 1 Cancel
        bool replaced;
    } cases[] = {
        {"1.2.1", "1.2.3", nullptr, 0, true},
        {"1.2", "1.2", "The plugin 'Versions.qmplugin' is already installed. Do you want to continue ?", 0, true},
        {"1.3", "1.2", "A more up to date version of the plugin 'Versions.qmplugin' is already installed. Do you want to overwrite it ?", 1, false},
        {"1.2", "1.3", "A older version of the plugin 'Versions.qmplugin' is already installed. Do you want to overwrite it ?", 0, true},
    };
    const QString installed = made("Versions.qmplugin");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " -> " + c.offered);
        // Each row starts with nothing installed, otherwise the first install would meet the copy
        // left by the previous row and could ask a question of its own.
        platform::removeItem(installed);
        // Both versions go into the source folder's name, giving for example a-1.21.3 for 1.2 to
        // 1.3, so the rows never share a source.
        const QString first = copyTestBundle("QMTestPlugin", m_sources.path() + "/a-" + c.installed + c.offered, "Versions");
        editInfoPlist(first, {{"CFBundleVersion", c.installed}});
        ASSERT_TRUE(QMThemeInstaller::installPlugin(first));
        const QString offered = copyTestBundle("QMTestPlugin", m_sources.path() + "/b-" + c.installed + c.offered, "Versions");
        editInfoPlist(offered, {{"CFBundleVersion", c.offered}, {"Marker", c.offered}});
        const size_t shownBefore = m_alerts->shown().size();
        m_alerts->addAnswer(c.answer);
        EXPECT_EQ(QMThemeInstaller::installPlugin(offered), c.replaced);
        const std::vector<platform::Alert> shown = m_alerts->shown();
        if (c.question) {
            // The fatal check also keeps back() from being called on an empty list.
            ASSERT_EQ(shown.size(), shownBefore + 1);
            EXPECT_EQ(shown.back().title, "Install Plugin");
            EXPECT_EQ(shown.back().message, c.question);
        } else {
            EXPECT_EQ(shown.size(), shownBefore);
            // An answer left in the queue would be given to the next row's question. The new
            // presenter starts with an empty list, and the next row takes its count from that.
            m_alerts = std::make_shared<platform::ScriptedAlertPresenter>();  // drop the unused answer
            platform::AlertPresenter::setCurrent(m_alerts);
        }
        const QVariantMap info = platform::plist::readFile(installed + "/Contents/Info.plist").value_or(QVariant()).toMap();
        EXPECT_EQ(info.value("CFBundleVersion").toString(), c.replaced ? c.offered : c.installed);
    }
}

TEST_F(Installer, StylesAndSnippets)
{
    const QString style = m_sources.file("Harbour - Mine.qmstyle");
    ASSERT_TRUE(qmtest::writeFile(style, "<plist/>"));
    // The folder is noted instead of the single file, so everything in it goes after the test.
    m_made.append("Theme Styles");
    EXPECT_TRUE(QMThemeInstaller::installStyle(style));
    EXPECT_TRUE(QFileInfo::exists(QMThemeInstaller::pathToThemeVariations() + "/Harbour - Mine.qmstyle"));
    EXPECT_FALSE(QMThemeInstaller::installStyle(style));  // the name is taken

    const QString snippet = m_sources.file("greeting.qmsnippet");
    ASSERT_TRUE(qmtest::writeFile(snippet, "hello"));
    m_made.append("Snippets");
    EXPECT_TRUE(QMThemeInstaller::installSnippet(snippet));
    // The source is changed so that an overwrite would show up as different text in the installed
    // snippet.
    ASSERT_TRUE(qmtest::writeFile(snippet, "changed"));
    EXPECT_TRUE(QMThemeInstaller::installSnippet(snippet));  // present: YES, left as it was
    EXPECT_EQ(qmtest::readFile(QMThemeInstaller::pathToSnippets() + "/greeting.qmsnippet"), "hello");

    const QString theme = writeTheme(m_sources.path(), "Fresh.qmtheme", minimalTheme("Fresh"));
    made("Fresh.qmtheme");
    EXPECT_TRUE(QMThemeInstaller::installTheme(theme));
    EXPECT_TRUE(QFileInfo::exists(QMThemeInstaller::applicationSupportFolder() + "/Fresh.qmtheme/Contents/Theme.plist"));
}

// Links inside a theme would carry what they point at (a key, a whole home folder)
// into every site that uses the installed copy: they are left out.
TEST_F(Installer, ThemeLinksAreLeftOut)
{
    ASSERT_TRUE(qmtest::writeFile(m_sources.file("id_rsa"), "secret"));
    QDir().mkpath(m_sources.file("private"));
    const QString theme = writeTheme(m_sources.path(), "Linked.qmtheme", minimalTheme("Linked"));
    // One link points to a file and the other to a folder, because a copy could treat the two
    // differently.
    ASSERT_EQ(::symlink(QFile::encodeName(m_sources.file("id_rsa")).constData(),
                        QFile::encodeName(theme + "/Contents/key.css").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(m_sources.file("private")).constData(),
                        QFile::encodeName(theme + "/Contents/fonts").constData()), 0);
    const QString installed = made("Linked.qmtheme");
    // Links do not make the install fail, unlike the FIFO in the half-way row; the rest of the
    // theme arrives.
    EXPECT_TRUE(QMThemeInstaller::installTheme(theme));
    EXPECT_TRUE(QFileInfo::exists(installed + "/Contents/Theme.plist"));
    EXPECT_FALSE(qmtest::exists(installed + "/Contents/key.css"));
    EXPECT_FALSE(qmtest::exists(installed + "/Contents/fonts"));
}
