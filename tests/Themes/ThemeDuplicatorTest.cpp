// Duplicating a theme into the user folder: which names the panel takes, the copy
// and its rewritten Theme.plist, and failures that must leave nothing behind.

#include "QMTheme.h"
#include "QMThemeDuplicator.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"
#include "ThemeFixtures.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Files.h"
#include "Platform/PropertyList.h"
#include "TestSupport.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace themetest;

namespace {

// The names in the user folder, hidden ones included and sorted, so that two snapshots compare
// equal just when the same names are there. A leftover whose name starts with a dot shows up as
// well.
QStringList userEntries()
{
    return QDir(QMThemeInstaller::applicationSupportFolder())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Each test gets one registered external theme, "Source", and a scripted alert presenter that
// records alerts in place of the current one. The duplicator, the theme manager and the user
// folder are shared by the whole process, so TearDown has to bring them back to a clean state by
// hand.
class Duplicator : public ::testing::Test {
protected:
    void SetUp() override
    {
        QMThemeManager::reset();
        // setCurrent() answers the presenter it replaces; TearDown needs it to put things back.
        m_previous = platform::AlertPresenter::setCurrent(m_alerts);
        QMap<QString, QByteArray> files = completeThemeFiles();
        m_source = writeTheme(m_folder.path(), "Source.qmtheme", completeTheme("Source"), files);
        QMThemeManager::addExternalThemeAtPath(m_source);
        m_theme = QMThemeManager::themeForName("Source");
        // A fatal failure here makes gtest skip the test body, so no test runs with a null theme.
        ASSERT_TRUE(m_theme);
    }
    void TearDown() override
    {
        platform::AlertPresenter::setCurrent(m_previous);
        // Tests may end with the panel still open, and the shared duplicator would carry it into
        // the next one.
        QMThemeDuplicator::shared().onCancel();
        // The user folder is not part of m_folder, so it is emptied here. A "Fine" or "Folder
        // Only" left behind would count as a taken name later.
        for (const QString &entry : userEntries())
            platform::removeItem(QMThemeInstaller::applicationSupportFolder() + '/' + entry);
        QMThemeManager::reset();
    }

    QMThemeDuplicator &duplicator() { return QMThemeDuplicator::shared(); }

    // shown() keeps growing through a test, so tests with several cases compare against the count
    // before the case.
    std::shared_ptr<platform::ScriptedAlertPresenter> m_alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    std::shared_ptr<platform::AlertPresenter> m_previous;
    qmtest::TempDir m_folder;
    QString m_source;
    QMTheme *m_theme = nullptr;
};

}  // namespace

TEST_F(Duplicator, NamesTakenRefusedAndFine)
{
    // An empty folder without a Theme.plist: its name must count as taken for being on disk, not
    // for being registered.
    QDir().mkpath(QMThemeInstaller::applicationSupportFolder() + "/Folder Only.qmtheme");
    QMThemeDuplicator::duplicateTheme(m_theme);
    EXPECT_TRUE(duplicator().panel()->isVisible());
    // completeTheme("Source") has the English display name "Source Title", to which " Copy" is
    // added; the QMThemeName would have given "Source Copy".
    EXPECT_EQ(duplicator().themeName(), "Source Title Copy") << "proposed from the display title";
    EXPECT_EQ(duplicator().themeStatus(), "");
    EXPECT_TRUE(duplicator().themeNameOK());

    const QString taken = "A theme named \u201c%1\u201d already exists.";
    const QString refused = "\u201c%1\u201d cannot be used as a theme name.";
    // An empty status stands for a name that is accepted. The two long names sit on either side of
    // the 255 bytes Linux file systems usually allow for one name: 247 + 8 for ".qmtheme" is 255
    // and passes, 248 gives 256. The name with a NUL is joined from pieces because a C string
    // literal would end at the NUL.
    const struct Case {
        QString name;
        QString status;  // "%1": the name
    } cases[] = {
        {"Source", taken},            // a registered QMThemeName
        {"Source Title", ""},         // display titles are not compared
        {"Folder Only", taken},       // a folder of that name in the user folder
        {"", refused},
        {".", refused},
        {"..", refused},
        {"a/b", refused},
        {"../Escaped", refused},
        {".Hidden", refused},
        {QString("Nul") + QChar(0) + "Name", refused},
        {QString(248, 'x'), refused},  // 256 bytes with ".qmtheme"
        {QString(247, 'x'), ""},
        {"Fine & Dandy %1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.left(20).toStdString());
        duplicator().setThemeName(c.name);
        // replace() inserts the name as it is, so an empty name gives a message with empty quotes.
        const QString expected = c.status.isEmpty() ? QString() : QString(c.status).replace("%1", c.name);
        EXPECT_EQ(duplicator().themeStatus(), expected);
        EXPECT_EQ(duplicator().statusField()->text(), expected);
        EXPECT_EQ(duplicator().themeNameOK(), c.status.isEmpty());
        if (!c.status.isEmpty()) {
            // OK only beeps: the panel stays and nothing is made or registered.
            const QStringList before = userEntries();
            duplicator().onOK();
            EXPECT_TRUE(duplicator().panel()->isVisible());
            EXPECT_EQ(userEntries(), before);
            EXPECT_TRUE(m_alerts->shown().empty());
        }
    }
    EXPECT_FALSE(QFileInfo::exists(m_folder.path() + "/Escaped.qmtheme"));
}

// Duplicates a theme twice, once with QMThemeDisplayName and once without, and compares the whole
// written plist with the source's.
TEST_F(Duplicator, CopyIsRewrittenAndRegisteredAtOnce)
{
    const struct Case {
        const char *name;
        bool withDisplayNames;
    } cases[] = {{"With Names", true}, {"Without Names", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both passes register the same QMThemeName, so the source theme is removed at the end of
        // a pass; otherwise the next lookup could find the earlier one.
        QVariantMap plist = completeTheme("Plain Source");
        if (!c.withDisplayNames)
            plist.remove("QMThemeDisplayName");
        const QString source = writeTheme(m_folder.path(), QString(c.name) + " Source.qmtheme", plist, completeThemeFiles());
        QMThemeManager::addExternalThemeAtPath(source);
        QMTheme *theme = QMThemeManager::themeForName("Plain Source");
        ASSERT_TRUE(theme);
        QMThemeDuplicator::duplicateTheme(theme);
        duplicator().setThemeName(c.name);
        duplicator().onOK();
        EXPECT_FALSE(duplicator().panel()->isVisible());
        EXPECT_TRUE(m_alerts->shown().empty());

        const QString copy = QMThemeInstaller::applicationSupportFolder() + '/' + c.name + ".qmtheme";
        // A plist that cannot be read becomes an empty map here, which then fails the comparison
        // below.
        const QVariantMap written = platform::plist::readFile(copy + "/Contents/Theme.plist").value_or(QVariant()).toMap();
        QVariantMap expected = plist;
        expected.insert("QMThemeName", c.name);
        expected.insert("QMThemeAuthor", QMThemeDuplicator::usersFullName());
        // The new name replaces the display name in both languages. A source without the key must
        // not gain one.
        if (c.withDisplayNames)
            expected.insert("QMThemeDisplayName", QVariantMap{{"en", c.name}, {"de", c.name}});
        EXPECT_EQ(written, expected) << "every other key, QMThemeShortName among them, unchanged";
        EXPECT_FALSE(QMThemeDuplicator::usersFullName().isEmpty());
        // A file two levels down shows that subfolders are copied with their contents.
        EXPECT_EQ(qmtest::readFile(copy + "/Contents/css/left.css"), qmtest::readFile(source + "/Contents/css/left.css"));
        QMTheme *registered = QMThemeManager::themeForName(c.name);
        ASSERT_TRUE(registered);
        EXPECT_EQ(registered->path(), copy);
        QMThemeManager::removeTheme(theme);
        // No entry starting with a dot may remain beside the finished copy.
        for (const QString &entry : userEntries())
            EXPECT_FALSE(entry.startsWith('.')) << entry.toStdString();
    }
}

TEST_F(Duplicator, FailuresLeaveNothingAndRegisterNothing)
{
    const QString user = QMThemeInstaller::applicationSupportFolder();
    // setUp brings about the failure and answers a guard that undoes it, or null when there is
    // nothing to undo. The order matters: the FIFO stays in the source theme, so the unwritable
    // folder comes first and fails for its own reason.
    const struct Case {
        const char *name;
        std::function<std::unique_ptr<UnwritableFolder>()> setUp;
    } cases[] = {
        {"unwritable user folder", [&] { return std::make_unique<UnwritableFolder>(user); }},
        {"copy failing half-way",
         [&] {
             // A FIFO cannot be copied: the copy fails after some files were written.
             EXPECT_EQ(::mkfifo(QFile::encodeName(m_source + "/Contents/css/zz-pipe").constData(), 0600), 0);
             return std::unique_ptr<UnwritableFolder>();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = userEntries();
        const size_t alerts = m_alerts->shown().size();
        QMThemeDuplicator::duplicateTheme(m_theme);
        duplicator().setThemeName("Failed Copy");
        {
            // The guard lives only for this block: the folder must be writable again before
            // TearDown empties it.
            const std::unique_ptr<UnwritableFolder> locked = c.setUp();
            // If the lock did not take hold, the copy could succeed and the case would prove
            // nothing.
            EXPECT_TRUE(!locked || locked->ok());
            duplicator().onOK();
        }
        EXPECT_EQ(userEntries(), before);
        EXPECT_EQ(QMThemeManager::themeForName("Failed Copy"), nullptr);
        EXPECT_TRUE(duplicator().panel()->isVisible()) << "the panel stays open";
        // Exactly one new alert per case; the assertion also guards the calls to back() below.
        ASSERT_EQ(m_alerts->shown().size(), alerts + 1);
        EXPECT_EQ(m_alerts->shown().back().title, "Duplicating Theme");
        EXPECT_EQ(m_alerts->shown().back().message, "Failed to duplicate theme");
    }
}
